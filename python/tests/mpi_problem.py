"""The problem the MPI test runs, on the pool and serially (importable by the pool's ranks)."""
import numpy as np

import zefra

# Methods that hand sets to the evaluator (a generation, DIRECT's centres, the simplex)
METHODS = ("GN_ISRES", "GN_ORIG_DIRECT", "LN_NELDERMEAD")


def styblinski_tang(x):
    return float(0.5 * np.sum(x ** 4 - 16 * x ** 2 + 5 * x))


def run_method(method, workers=1):
    return zefra.minimize(styblinski_tang, [1.0, -1.0, 0.5], method=method,
                          bounds=[(-5, 5)] * 3, options={"maxeval": 300, "seed": 11},
                          workers=workers)
