"""Runs SciPy's minimize methods and its global methods on the shared test set
through ctypes.

    drive_scipy.py LIB run SOLVER BUDGET_FACTOR PROBLEM...
    drive_scipy.py LIB global SOLVER BUDGET_FACTOR SEED PROBLEM...
    drive_scipy.py LIB scale SOLVER N MAXEVAL MAXTIME [box]

SOLVER is a minimize method (L-BFGS-B) or one of the global methods
differential_evolution, dual_annealing and shgo, which run in the problem's box
with their defaults and the seed (shgo is deterministic and runs its default
single iteration); the budget ends a run at BUDGET_FACTOR * (n + 1)
evaluations. With "box", the scaling problem is solved in the box that
drive_native uses (-2 <= x <= 0.5 on the odd coordinates, -2 <= x <= 2 on the
even ones). For SLSQP the scaling record counts the SQP iterations (SciPy's
iteration callback).

LIB is the test set built as a shared library. Prints one JSON object per run,
in the same form as drive_native. The time per evaluation it reports includes
the Python layer between SciPy and the C objective (ctypes call, array
conversion): that is what a SciPy user pays too.
"""
import ctypes as C
import json
import math
import sys
import time
import warnings

import numpy as np
from scipy.optimize import BFGS, Bounds, NonlinearConstraint, differential_evolution, dual_annealing, minimize, shgo

warnings.filterwarnings("ignore")

DP = C.POINTER(C.c_double)
LIB = C.CDLL(sys.argv[1])
for name, res, args in [
    ("zp_find", C.c_int, [C.c_char_p]), ("zp_name", C.c_char_p, [C.c_int]), ("zp_family", C.c_char_p, [C.c_int]),
    ("zp_n", C.c_int, [C.c_int]), ("zp_mi", C.c_int, [C.c_int]), ("zp_me", C.c_int, [C.c_int]),
    ("zp_fstar", C.c_double, [C.c_int]), ("zp_has_bounds", C.c_int, [C.c_int]),
    ("zp_open", C.c_void_p, [C.c_int, C.c_int]), ("zp_close", None, [C.c_void_p]), ("zp_dim", C.c_int, [C.c_void_p]),
    ("zp_start", None, [C.c_void_p, DP]), ("zp_lower", None, [C.c_void_p, DP]), ("zp_upper", None, [C.c_void_p, DP]),
    ("zp_f", C.c_double, [C.c_void_p, DP, DP]), ("zp_c", C.c_double, [C.c_void_p, C.c_int, DP, DP]),
    ("zp_call", None, [C.c_void_p, DP, DP, DP]), ("zp_violation", C.c_double, [C.c_void_p, DP]),
    ("zp_value", C.c_double, [C.c_void_p, DP]), ("zp_nevals", C.c_long, [C.c_void_p]),
    ("zp_user_time", C.c_double, [C.c_void_p]), ("zp_f0", C.c_double, [C.c_void_p]),
    ("zp_best", C.c_double, [C.c_void_p]), ("zp_trace_len", C.c_int, [C.c_void_p]),
    ("zp_trace_eval", C.c_long, [C.c_void_p, C.c_int]), ("zp_trace_value", C.c_double, [C.c_void_p, C.c_int]),
]:
    fn = getattr(LIB, name)
    fn.restype = res
    fn.argtypes = args

BOUNDS = {"Nelder-Mead", "Powell", "L-BFGS-B", "TNC", "SLSQP", "trust-constr", "COBYLA"}
CONSTRAINTS = {"COBYLA", "SLSQP", "trust-constr"}
GRADIENT = {"L-BFGS-B", "BFGS", "TNC", "SLSQP", "trust-constr"}
GLOBAL = {"differential_evolution", "dual_annealing", "shgo"}


class Budget(Exception):
    pass


def ptr(a):
    return a.ctypes.data_as(DP)


def run(method, p, n_req, budget, tight, maxtime, quiet=False, seed=None, box=False):
    S = LIB.zp_open(p, n_req)
    n = LIB.zp_dim(S)
    mi, me = LIB.zp_mi(p), LIB.zp_me(p)
    bounded = bool(LIB.zp_has_bounds(p))
    rec = {"status": "ok", "result": "", "message": "", "final_f": None, "x": None}
    x0 = np.empty(n)
    lb = np.empty(n)
    ub = np.empty(n)
    LIB.zp_start(S, ptr(x0))
    LIB.zp_lower(S, ptr(lb))
    LIB.zp_upper(S, ptr(ub))
    if box:  # the scaling problem in drive_native's box
        bounded = True
        lb[:] = -2.0
        ub[:] = 2.0
        ub[0::2] = 0.5
    fx0 = LIB.zp_value(S, ptr(x0))
    supported = (not (mi or me) or method in CONSTRAINTS) and (not bounded or method in BOUNDS | GLOBAL)
    if method in GLOBAL:
        supported = bounded and not (mi or me)
    iterations = [0]
    t0 = time.perf_counter()
    if supported:
        g = np.empty(n)
        deadline = t0 + maxtime if maxtime > 0 else math.inf

        def guard():
            if LIB.zp_nevals(S) >= budget or time.perf_counter() > deadline:
                raise Budget()

        def f(x):
            guard()
            x = np.ascontiguousarray(x, dtype=float)
            return LIB.zp_f(S, ptr(x), None)

        def fg(x):
            guard()
            x = np.ascontiguousarray(x, dtype=float)
            v = LIB.zp_f(S, ptr(x), ptr(g))
            return v, g.copy()

        mc = mi + me
        cbuf = np.empty(max(mc, 1))
        jbuf = np.empty((max(mc, 1), n))

        def cvals(x):
            x = np.ascontiguousarray(x, dtype=float)
            LIB.zp_call(S, ptr(x), ptr(cbuf), None)
            return cbuf[:mc].copy()

        def cjac(x):
            x = np.ascontiguousarray(x, dtype=float)
            LIB.zp_call(S, ptr(x), ptr(cbuf), ptr(jbuf))
            return jbuf[:mc].copy()

        kw = {}
        cons = []
        if method == "trust-constr":
            if mc:
                lo = np.r_[np.full(mi, -np.inf), np.zeros(me)]
                cons = [NonlinearConstraint(cvals, lo, np.zeros(mc), jac=cjac, hess=BFGS())]
            kw["hess"] = BFGS()
        elif method == "SLSQP":
            if mi:
                cons.append({"type": "ineq", "fun": lambda x: -cvals(x)[:mi], "jac": lambda x: -cjac(x)[:mi]})
            if me:
                cons.append({"type": "eq", "fun": lambda x: cvals(x)[mi:], "jac": lambda x: cjac(x)[mi:]})
        elif method == "COBYLA":
            if mi:
                cons.append({"type": "ineq", "fun": lambda x: -cvals(x)[:mi]})
            if me:  # an equality as two inequalities
                cons.append({"type": "ineq", "fun": lambda x: cvals(x)[mi:]})
                cons.append({"type": "ineq", "fun": lambda x: -cvals(x)[mi:]})
            for j in range(n):  # this SciPy's COBYLA takes bounds as constraints
                if np.isfinite(lb[j]):
                    cons.append({"type": "ineq", "fun": lambda x, j=j: x[j] - lb[j]})
                if np.isfinite(ub[j]):
                    cons.append({"type": "ineq", "fun": lambda x, j=j: ub[j] - x[j]})
        if bounded and method in BOUNDS and method != "COBYLA":
            kw["bounds"] = Bounds(lb, ub)
        if cons:
            kw["constraints"] = cons
        t = tight
        opts = {
            "Nelder-Mead": {"xatol": 1e-12 * t, "fatol": 1e-15 * t, "maxfev": budget, "maxiter": budget},
            "Powell": {"xtol": 1e-12 * t, "ftol": 1e-15 * t, "maxfev": budget, "maxiter": budget},
            "COBYLA": {"tol": 1e-12 * t if t else 1e-300, "maxiter": budget},
            "SLSQP": {"ftol": 1e-15 * t, "maxiter": budget},
            "L-BFGS-B": {"ftol": 1e-15 * t, "gtol": 1e-12 * t, "maxfun": budget, "maxiter": budget},
            "BFGS": {"gtol": 1e-12 * t, "maxiter": budget},
            "TNC": {"ftol": 1e-15 * t, "xtol": 1e-14 * t, "gtol": 1e-12 * t, "maxfun": budget},
            "trust-constr": {"gtol": 1e-12 * t, "xtol": 1e-14 * t, "maxiter": budget},
        }.get(method, {})
        if method == "SLSQP":
            kw["callback"] = lambda xk: iterations.__setitem__(0, iterations[0] + 1)
        try:
            if method in GLOBAL:
                box_ = list(zip(lb, ub))
                if method == "differential_evolution":
                    r = differential_evolution(f, box_, seed=seed, maxiter=10**9)
                elif method == "dual_annealing":
                    r = dual_annealing(f, box_, seed=seed, maxfun=budget)
                else:
                    r = shgo(f, box_)
            elif method in GRADIENT:
                r = minimize(fg, x0, jac=True, method=method, options=opts, **kw)
            else:
                r = minimize(f, x0, method=method, options=opts, **kw)
            rec["result"] = str(r.message)
            rec["final_f"] = float(r.fun) if np.ndim(r.fun) == 0 else None
            rec["x"] = np.ascontiguousarray(r.x, dtype=float)
        except Budget:
            rec["result"] = "budget"
        except Exception as e:  # a peer's failure is a result of the comparison
            rec["result"] = "exception"
            rec["message"] = repr(e)[:200]
    else:
        rec["status"] = "unsupported"
    wall = time.perf_counter() - t0
    viol = None
    if rec["x"] is not None:
        viol = LIB.zp_violation(S, ptr(rec["x"]))
    T = LIB.zp_trace_len(S)
    trace = [[LIB.zp_trace_eval(S, k), LIB.zp_trace_value(S, k)] for k in range(T)]

    def num(v):
        return v if v is not None and math.isfinite(v) else None

    out = {
        "mode": ("global" if seed is not None else "problem") if tight else "scaling", "solver": "scipy:" + method,
        "problem": LIB.zp_name(p).decode(), "family": LIB.zp_family(p).decode(), "n": n,
        "fstar": num(LIB.zp_fstar(p)), "status": rec["status"], "result": rec["result"], "message": rec["message"],
        "nevals": LIB.zp_nevals(S), "wall": wall, "user": LIB.zp_user_time(S), "f0": num(LIB.zp_f0(S)),
        "fx0": num(fx0), "best": num(LIB.zp_best(S)), "final_f": num(rec["final_f"]), "final_viol": num(viol),
        "trace": trace if tight else trace[-1:],
    }
    if seed is not None:
        out["seed"] = seed
    if not tight:
        out["box"] = box
        if method == "SLSQP":
            out["iterations"] = iterations[0]
    LIB.zp_close(S)
    if not quiet:
        print(json.dumps(out), flush=True)
    return out


def main():
    mode, method = sys.argv[2], sys.argv[3].split(":")[-1]
    if mode == "run":
        factor = int(sys.argv[4])
        for name in sys.argv[5:]:
            p = LIB.zp_find(name.encode())
            n = LIB.zp_n(p)
            run(method, p, 0, 20, 1, 60, quiet=True)  # untimed: first-call costs
            # deterministic runs: repeat a short one, keep the fastest
            best, t0 = None, time.perf_counter()
            for rep in range(5):
                out = run(method, p, 0, factor * (n + 1), 1, 60, quiet=True)
                if best is None or out["wall"] - out["user"] < best["wall"] - best["user"]:
                    best = out
                if time.perf_counter() - t0 > 0.2:
                    break
            print(json.dumps(best), flush=True)
    elif mode == "global":
        factor, seed = int(sys.argv[4]), int(sys.argv[5])
        for name in sys.argv[6:]:
            p = LIB.zp_find(name.encode())
            print(json.dumps(run(method, p, 0, factor * (LIB.zp_n(p) + 1), 1, 60, quiet=True, seed=seed)), flush=True)
    elif mode == "scale":
        n, maxeval, maxtime = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
        box = len(sys.argv) > 7 and sys.argv[7] == "box"
        run(method, LIB.zp_find(b"SCAL_Rosenbrock"), n, 3, 0, maxtime, quiet=True, box=box)
        run(method, LIB.zp_find(b"SCAL_Rosenbrock"), n, maxeval, 0, maxtime, box=box)


if __name__ == "__main__":
    main()
