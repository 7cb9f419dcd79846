"""Overhead of the Python package per evaluation.

1. zefra.minimize against scipy.optimize.minimize on the same Python objective and
   method class: the library time per evaluation, that is (wall time of the run - time
   spent inside the objective) / evaluations. The objective times itself; the cost of that
   timing wrapper (measured in a loop) is subtracted too, so what remains is what the
   optimizer and its Python layer add per evaluation, which a Python user pays.
2. A C-speed objective (a ctypes function pointer) through zefra.Optimizer against the
   same objective through the C interface (called here with ctypes, one call per run):
   wall time per evaluation, the two runs taken in turn. The objective's cost is the same
   on both sides, so the ratio is that of the library through the extension to the C
   library; the cases at n = 10 and 200 (--extension) are the ones the extension's
   build is judged by (target <= 1.05 at n = 200).

The extension measured is the one Python imports: the build tree's (linked to
libzefra.so) with PYTHONPATH as below, or the installed wheel's (the library compiled
into the extension by python/setup.py) when run by the wheel's interpreter:

    .venv/bin/python bench/python/bench_python.py --extension

Run from the repository after building (Debian's interpreter, which has NumPy and SciPy):

    PYTHONPATH=build/release/python ZEFRA_LIBRARY=build/release/libzefra.so \\
        /usr/bin/python3 bench/python/bench_python.py [--quick] [--json FILE]

Every run is repeated (after one untimed run) and the fastest repeat counts.
"""
import argparse
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import scipy.optimize

import zefra

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
clock = time.perf_counter_ns


class Timed:
    """A Python objective that measures its own time and counts its calls."""

    def __init__(self, fun):
        self.fun, self.ns, self.calls = fun, 0, 0

    def __call__(self, x):
        t = clock()
        v = self.fun(x)
        self.ns += clock() - t
        self.calls += 1
        return v


def wrapper_cost_ns(fun, x, calls=20000):
    """What the timing wrapper adds to one call beyond the time it measures inside."""
    best = float("inf")
    for _ in range(5):
        f = Timed(fun)
        t = clock()
        for _ in range(calls):
            f(x)
        best = min(best, (clock() - t - f.ns) / calls)
    return best


def rosen(x):
    return float(np.sum(100.0 * (x[1:] - x[:-1] ** 2) ** 2 + (1 - x[:-1]) ** 2))


def rosen_der(x):
    g = np.zeros_like(x)
    g[:-1] = -400 * x[:-1] * (x[1:] - x[:-1] ** 2) - 2 * (1 - x[:-1])
    g[1:] += 200 * (x[1:] - x[:-1] ** 2)
    return g


def with_grad(x):
    return rosen(x), rosen_der(x)


def best_of(run, repeats):
    run()
    return min(run() for _ in range(repeats))


def python_pair(name, n, zefra_call, scipy_call, repeats):
    """Library time per evaluation (µs) of both, and the evaluations of each run."""
    fun = with_grad if "jac_true" in name else rosen
    x0 = np.where(np.arange(n) % 2 == 0, -1.2, 1.0)
    overhead = wrapper_cost_ns(fun, x0)

    def measure(call):
        def once():
            f = Timed(fun)
            t = clock()
            call(f)
            wall = clock() - t
            return (wall - f.ns - f.calls * overhead) / 1000 / max(1, f.calls), f.calls
        results = [once() for _ in range(repeats + 1)][1:]
        return min(results, key=lambda r: r[0])

    z, zn = measure(zefra_call)
    s, sn = measure(scipy_call)
    return {"case": name, "n": n, "zefra_us": z, "scipy_us": s, "zefra_evals": zn,
            "scipy_evals": sn, "ratio": z / s}


def python_cases(quick):
    budget = 500 if quick else 2000
    cases = []
    for n in ((2, 10) if quick else (2, 10, 50)):
        x0 = np.where(np.arange(n) % 2 == 0, -1.2, 1.0)
        cases.append((
            "Nelder-Mead: LN_NELDERMEAD vs Nelder-Mead", n,
            lambda f, x0=x0: zefra.minimize(f, x0, method="LN_NELDERMEAD",
                                            options={"maxeval": budget, "xtol_rel": 0}),
            lambda f, x0=x0: scipy.optimize.minimize(
                f, x0, method="Nelder-Mead",
                options={"maxfev": budget, "maxiter": budget, "xatol": 0, "fatol": 0})))
        cases.append((
            "L-BFGS (jac=True, jac_true): LD_LBFGS vs L-BFGS-B", n,
            lambda f, x0=x0: zefra.minimize(f, x0, method="LD_LBFGS", jac=True,
                                            options={"maxeval": budget, "xtol_rel": 0}),
            lambda f, x0=x0: scipy.optimize.minimize(
                f, x0, method="L-BFGS-B", jac=True,
                options={"maxfun": budget, "maxiter": budget, "ftol": 0, "gtol": 0})))
        cases.append((
            "SLSQP (jac=True, jac_true): LD_SLSQP vs SLSQP", n,
            lambda f, x0=x0: zefra.minimize(f, x0, method="LD_SLSQP", jac=True,
                                            options={"maxeval": budget, "xtol_rel": 0}),
            lambda f, x0=x0: scipy.optimize.minimize(
                f, x0, method="SLSQP", jac=True, options={"maxiter": budget, "ftol": 0})))
        cases.append((
            "COBYLA: LN_COBYLA vs COBYLA", n,
            lambda f, x0=x0: zefra.minimize(f, x0, method="LN_COBYLA",
                                            options={"maxeval": budget, "xtol_rel": 0}),
            lambda f, x0=x0: scipy.optimize.minimize(
                f, x0, method="COBYLA", options={"maxiter": budget, "tol": 0})))
        cases.append((
            "Powell/PRAXIS: LN_PRAXIS vs Powell", n,
            lambda f, x0=x0: zefra.minimize(f, x0, method="LN_PRAXIS",
                                            options={"maxeval": budget, "xtol_rel": 0}),
            lambda f, x0=x0: scipy.optimize.minimize(
                f, x0, method="Powell",
                options={"maxfev": budget, "maxiter": budget, "xtol": 0, "ftol": 0})))
    return cases


# ---------------------------------------------------------------------------------------
# C-speed objective against the C interface

def objectives_library():
    path = os.environ.get("ZEFRA_TEST_OBJECTIVES")
    if not path:
        cc = shutil.which("cc") or shutil.which("gcc")
        path = os.path.join(tempfile.mkdtemp(), "objectives.so")
        subprocess.run([cc, "-O2", "-ffp-contract=off", "-shared", "-fPIC", "-o", path,
                        os.path.join(ROOT, "python", "tests", "objectives.c")], check=True)
    lib = ctypes.CDLL(path)
    fn = lib.rosenbrock
    fn.restype = ctypes.c_double
    fn.argtypes = [ctypes.c_uint, ctypes.POINTER(ctypes.c_double),
                   ctypes.POINTER(ctypes.c_double), ctypes.c_void_p]
    return fn


def c_interface():
    path = os.environ.get("ZEFRA_LIBRARY", os.path.join(ROOT, "build", "release", "libzefra.so"))
    lib = ctypes.CDLL(path)
    vp = ctypes.c_void_p
    lib.zefra_create.restype = vp
    lib.zefra_create.argtypes = [ctypes.c_int, ctypes.c_uint]
    lib.zefra_destroy.argtypes = [vp]
    lib.zefra_set_min_objective.argtypes = [vp, vp, vp]
    lib.zefra_set_lower_bounds1.argtypes = [vp, ctypes.c_double]
    lib.zefra_set_upper_bounds1.argtypes = [vp, ctypes.c_double]
    lib.zefra_set_maxeval.argtypes = [vp, ctypes.c_int]
    lib.zefra_get_numevals.argtypes = [vp]
    lib.zefra_optimize.argtypes = [vp, ctypes.POINTER(ctypes.c_double),
                                   ctypes.POINTER(ctypes.c_double)]
    lib.zefra_srand.argtypes = [ctypes.c_ulong]
    return lib


def lowlevel_cases(quick):
    budget = 20000 if quick else 100000
    return [("LN_NELDERMEAD", 2, budget), ("LN_NELDERMEAD", 20, budget),
            ("LN_SBPLX", 10, budget), ("LD_LBFGS", 2, budget), ("LD_LBFGS", 1000, 500),
            ("GN_CRS2_LM", 4, budget), ("GN_DIRECT_L", 3, budget // 4),
            ("GN_ISRES", 4, budget)]


def lowlevel_pair(lib, fn, algorithm, n, budget, repeats):
    address = ctypes.cast(fn, ctypes.c_void_p).value
    a = int(zefra.Algorithm[algorithm])
    x0 = np.where(np.arange(n) % 2 == 0, -1.2, 1.0)

    def c_run():
        opt = lib.zefra_create(a, n)
        lib.zefra_set_min_objective(opt, address, None)
        lib.zefra_set_lower_bounds1(opt, -5.0)
        lib.zefra_set_upper_bounds1(opt, 5.0)
        lib.zefra_set_maxeval(opt, budget)
        x = (ctypes.c_double * n)(*x0)
        f = ctypes.c_double()
        lib.zefra_srand(1)
        t = clock()
        lib.zefra_optimize(opt, x, ctypes.byref(f))
        wall = clock() - t
        evals = lib.zefra_get_numevals(opt)
        lib.zefra_destroy(opt)
        return wall / evals, evals

    def py_run():
        opt = zefra.Optimizer(algorithm, n)
        opt.set_min_objective(fn)
        opt.lower_bounds, opt.upper_bounds = -5.0, 5.0
        opt.maxeval = budget
        zefra.srand(1)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t = clock()
            opt.optimize(x0)
            wall = clock() - t
        return wall / opt.numevals, opt.numevals

    c_times, py_times = [], []
    for _ in range(repeats + 1):  # in turn, so that both see the same machine
        c_times.append(c_run())
        py_times.append(py_run())
    c_ns, c_evals = min(c_times[1:])
    p_ns, p_evals = min(py_times[1:])
    return {"algorithm": algorithm, "n": n, "c_ns": c_ns, "python_ns": p_ns, "evals": c_evals,
            "same_evals": c_evals == p_evals, "ratio": p_ns / c_ns}


def extension_cases(quick):
    """The extension against the C library at n = 10 and 200 (budgets for runs of about
    0.1-2 s)."""
    scale = 5 if quick else 1
    return [("LN_NELDERMEAD", 10, 200000 // scale), ("LN_NELDERMEAD", 200, 50000 // scale),
            ("LD_LBFGS", 10, 50000 // scale), ("LD_LBFGS", 200, 5000 // scale),
            ("LN_COBYLA", 10, 50000 // scale), ("LN_COBYLA", 200, 1500 // scale)]


def algorithm_alone_us(fn, method, n, budget, repeats):
    x0 = np.where(np.arange(n) % 2 == 0, -1.2, 1.0)
    best = float("inf")
    for _ in range(repeats + 1):
        t = clock()
        res = zefra.minimize(fn, x0, method=method, options={"maxeval": budget, "xtol_rel": 0})
        best = min(best, (clock() - t) / 1000 / res.nfev)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="smaller budgets, fewer repeats")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--extension", action="store_true",
                        help="only the C-speed objective at n = 10 and 200")
    args = parser.parse_args()
    repeats = 3 if args.quick else 7
    fn = objectives_library()
    lib = c_interface()
    if args.extension:
        return lowlevel_table(lib, fn, extension_cases(args.quick), repeats, args.json)

    print("## Python objective: library time per evaluation (µs), zefra.minimize vs "
          "scipy.optimize.minimize\n")
    print("| Method | n | zefra | SciPy | ratio | evaluations (zefra / SciPy) | "
          "zefra's algorithm alone |")
    print("|---|---|---|---|---|---|---|")
    py_rows = []
    for name, n, zc, sc in python_cases(args.quick):
        row = python_pair(name, n, zc, sc, repeats)
        row["alone_us"] = algorithm_alone_us(fn, name.split(": ")[1].split(" vs ")[0], n,
                                             500 if args.quick else 2000, repeats)
        py_rows.append(row)
        print("| %s | %d | %.2f | %.2f | %.2f | %d / %d | %.2f |" % (
            name.replace(" (jac=True, jac_true)", " (jac=True)"), n, row["zefra_us"],
            row["scipy_us"], row["ratio"], row["zefra_evals"], row["scipy_evals"],
            row["alone_us"]), flush=True)
    print("\nzefra's algorithm alone: the same method and budget through zefra.minimize on the "
          "same function compiled to C (wall time per evaluation): what the algorithm itself "
          "costs, without Python.")

    return lowlevel_table(lib, fn, lowlevel_cases(args.quick), repeats, args.json, py_rows)


def lowlevel_table(lib, fn, cases, repeats, json_path, py_rows=()):
    print("\n## C-speed objective: wall time per evaluation (µs), zefra.Optimizer with a ctypes "
          "function pointer vs the C interface\n")
    print("| Algorithm | n | Python package | C interface | ratio | evaluations |")
    print("|---|---|---|---|---|---|")
    ll_rows = []
    for algorithm, n, budget in cases:
        row = lowlevel_pair(lib, fn, algorithm, n, budget, repeats)
        ll_rows.append(row)
        print("| %s | %d | %.3f | %.3f | %.3f | %d%s |" % (
            algorithm, n, row["python_ns"] / 1000, row["c_ns"] / 1000, row["ratio"],
            row["evals"], "" if row["same_evals"] else " (differ!)"), flush=True)
    if json_path:
        with open(json_path, "w") as f:
            json.dump({"python": list(py_rows), "lowlevel": ll_rows}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
