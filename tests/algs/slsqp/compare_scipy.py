#!/usr/bin/python3
"""Compare the points SLSQP evaluates with those of SciPy's SLSQP.

SciPy's minimize(method="SLSQP") wraps Kraft's Fortran SLSQP, an
independent implementation of the same published method. Both evaluate the
objective at the start and at every line-search trial point; this library
evaluates it once more (with the gradient) at an accepted point that was not
the first trial, so consecutive repeats are dropped before the comparison.

usage: compare_scipy.py PATH_TO_LIBZEFRA
Exit 0 when the sequences agree, 1 when they differ, 77 (skipped) when
SciPy is not installed.
"""
import ctypes
import math
import sys

try:
    import numpy as np
    from scipy.optimize import minimize
except ImportError:
    print("SciPy not found (Debian package python3-scipy): comparison skipped")
    sys.exit(77)

LIB = ctypes.CDLL(sys.argv[1])
FUNC = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_uint, ctypes.POINTER(ctypes.c_double),
                        ctypes.POINTER(ctypes.c_double), ctypes.c_void_p)
LIB.zefra_create.restype = ctypes.c_void_p
LIB.zefra_create.argtypes = [ctypes.c_int, ctypes.c_uint]
LIB.zefra_destroy.argtypes = [ctypes.c_void_p]
LIB.zefra_set_min_objective.argtypes = [ctypes.c_void_p, FUNC, ctypes.c_void_p]
for name in ("zefra_set_lower_bounds", "zefra_set_upper_bounds"):
    getattr(LIB, name).argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
for name in ("zefra_add_inequality_constraint", "zefra_add_equality_constraint"):
    getattr(LIB, name).argtypes = [ctypes.c_void_p, FUNC, ctypes.c_void_p, ctypes.c_double]
for name in ("zefra_set_xtol_rel", "zefra_set_ftol_rel"):
    getattr(LIB, name).argtypes = [ctypes.c_void_p, ctypes.c_double]
LIB.zefra_set_maxeval.argtypes = [ctypes.c_void_p, ctypes.c_int]
LIB.zefra_optimize.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                               ctypes.POINTER(ctypes.c_double)]
LIB.zefra_algorithm_from_string.restype = ctypes.c_int
LIB.zefra_algorithm_from_string.argtypes = [ctypes.c_char_p]
LD_SLSQP = LIB.zefra_algorithm_from_string(b"LD_SLSQP")


# Each problem: objective and gradient, constraints as (kind, value, gradient)
# with kind "eq" (h(x) = 0) or "ineq" (c(x) >= 0, SciPy's sign), bounds, start.
def hs071():
    f = lambda x: x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]
    g = lambda x: [x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1,
                   x[0] * (x[0] + x[1] + x[2])]
    cons = [("eq", lambda x: sum(v * v for v in x) - 40, lambda x: [2 * v for v in x]),
            ("ineq", lambda x: x[0] * x[1] * x[2] * x[3] - 25,
             lambda x: [x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3],
                        x[0] * x[1] * x[2]])]
    return "HS071", f, g, cons, [1.0] * 4, [5.0] * 4, [1.0, 5.0, 5.0, 1.0]


def hs035():
    f = lambda x: (9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] ** 2 + 2 * x[1] ** 2 +
                   x[2] ** 2 + 2 * x[0] * x[1] + 2 * x[0] * x[2])
    g = lambda x: [-8 + 4 * x[0] + 2 * x[1] + 2 * x[2], -6 + 4 * x[1] + 2 * x[0],
                   -4 + 2 * x[2] + 2 * x[0]]
    cons = [("ineq", lambda x: 3 - x[0] - x[1] - 2 * x[2], lambda x: [-1.0, -1.0, -2.0])]
    return "HS035", f, g, cons, [0.0] * 3, [math.inf] * 3, [0.5, 0.5, 0.5]


def rosenbrock_circle():
    # Rosenbrock's function inside the disc x1² + x2² <= 1.5, unbounded variables.
    f = lambda x: 100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2
    g = lambda x: [-400 * x[0] * (x[1] - x[0] ** 2) - 2 * (1 - x[0]), 200 * (x[1] - x[0] ** 2)]
    cons = [("ineq", lambda x: 1.5 - x[0] ** 2 - x[1] ** 2, lambda x: [-2 * x[0], -2 * x[1]])]
    return "RosenbrockDisc", f, g, cons, [-math.inf] * 2, [math.inf] * 2, [-1.2, 1.0]


def hs006():
    # A nonlinear equality from a start where it is violated: the merit
    # function's penalty weights decide the line searches.
    f = lambda x: (1 - x[0]) ** 2
    g = lambda x: [-2 * (1 - x[0]), 0.0]
    cons = [("eq", lambda x: 10 * (x[1] - x[0] ** 2), lambda x: [-20 * x[0], 10.0])]
    return "HS006", f, g, cons, [-math.inf] * 2, [math.inf] * 2, [-1.2, 1.0]


def octic():
    # The first step is about 1e14 long: line searches up to their trial limit.
    f = lambda x: sum(v ** 8 for v in x) / 8
    g = lambda x: [v ** 7 for v in x]
    return "Octic", f, g, [], [-math.inf] * 2, [math.inf] * 2, [100.0, -60.0]


def zefra_points(name, f, g, cons, lb, ub, x0):
    n = len(x0)
    points = []
    keep = []  # the callbacks must outlive the run

    def objective(n_, x, grad, _):
        xs = [x[i] for i in range(n_)]
        points.append(xs)
        if grad:
            for i, v in enumerate(g(xs)):
                grad[i] = v
        return f(xs)

    opt = LIB.zefra_create(LD_SLSQP, n)
    cb = FUNC(objective)
    keep.append(cb)
    LIB.zefra_set_min_objective(opt, cb, None)
    arr = ctypes.c_double * n
    LIB.zefra_set_lower_bounds(opt, arr(*lb))
    LIB.zefra_set_upper_bounds(opt, arr(*ub))
    for kind, c, cg in cons:
        sign = 1.0 if kind == "eq" else -1.0  # this library asks for c(x) <= 0

        def constraint(n_, x, grad, _, c=c, cg=cg, sign=sign):
            xs = [x[i] for i in range(n_)]
            if grad:
                for i, v in enumerate(cg(xs)):
                    grad[i] = sign * v
            return sign * c(xs)

        ccb = FUNC(constraint)
        keep.append(ccb)
        add = LIB.zefra_add_equality_constraint if kind == "eq" else \
            LIB.zefra_add_inequality_constraint
        add(opt, ccb, None, 1e-10)
    LIB.zefra_set_xtol_rel(opt, 1e-14)
    LIB.zefra_set_maxeval(opt, 200)
    x = arr(*x0)
    fmin = ctypes.c_double(0)
    LIB.zefra_optimize(opt, x, ctypes.byref(fmin))
    LIB.zefra_destroy(opt)
    return points


def scipy_points(name, f, g, cons, lb, ub, x0):
    points = []

    def fun(x):
        points.append(list(x))
        return f(list(x))

    constraints = [{"type": kind, "fun": (lambda x, c=c: c(list(x))),
                    "jac": (lambda x, cg=cg: np.array(cg(list(x))))} for kind, c, cg in cons]
    bounds = [(None if math.isinf(l) else l, None if math.isinf(u) else u)
              for l, u in zip(lb, ub)]
    minimize(fun, np.array(x0), jac=lambda x: np.array(g(list(x))), method="SLSQP",
             bounds=bounds, constraints=constraints,
             options={"ftol": 0.0, "maxiter": 200})
    return points


def distinct(points):
    out = []
    for p in points:
        if not out or p != out[-1]:
            out.append(p)
    return out


# The first points agree to rounding; later ones drift apart as rounding
# differences (the order of sums) are amplified.
EXACT_PREFIX = 10
TIGHT, LOOSE = 1e-12, 1e-6


def compare(problem):
    name = problem[0]
    ours = distinct(zefra_points(*problem))
    theirs = distinct(scipy_points(*problem))
    count = min(len(ours), len(theirs))
    ok = count >= min(EXACT_PREFIX, len(ours), len(theirs))
    worst_prefix = worst = 0.0
    for k in range(count):
        diff = max(abs(a - b) / max(1.0, abs(b)) for a, b in zip(ours[k], theirs[k]))
        if k < EXACT_PREFIX:
            worst_prefix = max(worst_prefix, diff)
        worst = max(worst, diff)
    ok = ok and worst_prefix <= TIGHT and worst <= LOOSE
    print(f"{name}: {len(ours)} distinct points here, {len(theirs)} in SciPy, {count} compared; "
          f"largest relative difference {worst_prefix:.2e} over the first {EXACT_PREFIX}, "
          f"{worst:.2e} over all: {'agree' if ok else 'DIFFER'}")
    return ok


if __name__ == "__main__":
    results = [compare(p()) for p in (hs071, hs035, rosenbrock_circle, hs006, octic)]
    sys.exit(0 if all(results) else 1)
