#!/usr/bin/python3
"""SLSQP's time per iteration beside SciPy's SLSQP, in one process.

Both solve the extended Rosenbrock function at n = 100, 300 and 1000, without
bounds and inside the box [-2, 2]^n, for 20 iterations (SciPy: maxiter; here:
the run is stopped by a force stop at the 21st gradient evaluation, one per
iteration on this problem). Both call the same numpy objective and gradient,
so the difference is the library's own time. This library is loaded through
ctypes; pass its path (default: build/release/libzefra.so).

usage: bench/slsqp_vs_scipy.py [PATH_TO_LIBZEFRA ...]
"""
import ctypes
import sys
import time

import numpy as np
from scipy.optimize import minimize

ITERATIONS = 20
REPEATS = 2


def rosenbrock(x):
    a = x[1::2] - x[0::2] ** 2
    b = 1 - x[0::2]
    return float(np.sum(100 * a * a + b * b))


def rosenbrock_grad(x):
    g = np.zeros_like(x)
    a = x[1::2] - x[0::2] ** 2
    b = 1 - x[0::2]
    g[0::2] = -400 * x[0::2] * a - 2 * b
    g[1::2] = 200 * a
    return g


def start(n):
    x = np.ones(n)
    x[0::2] = -1.2
    return x


FUNC = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_uint, ctypes.POINTER(ctypes.c_double),
                        ctypes.POINTER(ctypes.c_double), ctypes.c_void_p)


def load(path):
    lib = ctypes.CDLL(path)
    lib.zefra_create.restype = ctypes.c_void_p
    lib.zefra_create.argtypes = [ctypes.c_int, ctypes.c_uint]
    lib.zefra_destroy.argtypes = [ctypes.c_void_p]
    lib.zefra_set_min_objective.argtypes = [ctypes.c_void_p, FUNC, ctypes.c_void_p]
    lib.zefra_set_lower_bounds1.argtypes = [ctypes.c_void_p, ctypes.c_double]
    lib.zefra_set_upper_bounds1.argtypes = [ctypes.c_void_p, ctypes.c_double]
    lib.zefra_force_stop.argtypes = [ctypes.c_void_p]
    lib.zefra_optimize.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                                   ctypes.POINTER(ctypes.c_double)]
    lib.zefra_algorithm_from_string.restype = ctypes.c_int
    lib.zefra_algorithm_from_string.argtypes = [ctypes.c_char_p]
    return lib


def zefra_time(lib, n, bounded):
    opt = lib.zefra_create(lib.zefra_algorithm_from_string(b"LD_SLSQP"), n)
    grads = [0]

    def objective(n_, x, grad, _):
        xs = np.ctypeslib.as_array(x, shape=(n_,))
        if grad:
            grads[0] += 1
            if grads[0] > ITERATIONS + 1:
                lib.zefra_force_stop(opt)
            np.ctypeslib.as_array(grad, shape=(n_,))[:] = rosenbrock_grad(xs)
        return rosenbrock(xs)

    cb = FUNC(objective)
    lib.zefra_set_min_objective(opt, cb, None)
    if bounded:
        lib.zefra_set_lower_bounds1(opt, -2.0)
        lib.zefra_set_upper_bounds1(opt, 2.0)
    best = float("inf")
    for _ in range(REPEATS):
        grads[0] = 0
        x = (ctypes.c_double * n)(*start(n))
        f = ctypes.c_double(0)
        t = time.perf_counter()
        lib.zefra_optimize(opt, x, ctypes.byref(f))
        best = min(best, time.perf_counter() - t)
    lib.zefra_destroy(opt)
    return best / ITERATIONS


def scipy_time(n, bounded):
    bounds = [(-2.0, 2.0)] * n if bounded else None
    best = float("inf")
    for _ in range(REPEATS):
        t = time.perf_counter()
        r = minimize(rosenbrock, start(n), jac=rosenbrock_grad, method="SLSQP", bounds=bounds,
                     options={"maxiter": ITERATIONS, "ftol": 0.0})
        best = min(best, (time.perf_counter() - t) / r.nit)
    return best


if __name__ == "__main__":
    paths = sys.argv[1:] or ["build/release/libzefra.so"]
    libs = [load(p) for p in paths]
    print("| n | bounds | SciPy SLSQP ms/iteration | " +
          " | ".join(f"{p} ms/iteration (ratio)" for p in paths) + " |", flush=True)
    print("|---|---|---|" + "---|" * len(paths))
    for n in (100, 300, 1000):
        for bounded in (False, True):
            s = scipy_time(n, bounded)
            cells = []
            for lib in libs:
                z = zefra_time(lib, n, bounded)
                cells.append(f"{1e3 * z:.3f} ({z / s:.2f}×)")
            print(f"| {n} | {'[-2, 2]' if bounded else 'none'} | {1e3 * s:.3f} | " +
                  " | ".join(cells) + " |", flush=True)
