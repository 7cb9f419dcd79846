"""Shared fixtures: the C library through ctypes (the reference for bit-identical runs)
and a small library of C-speed objectives."""
import ctypes
import os
import signal
import shutil
import subprocess

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

FUNC = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_uint, ctypes.POINTER(ctypes.c_double),
                        ctypes.POINTER(ctypes.c_double), ctypes.c_void_p)
MFUNC = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.POINTER(ctypes.c_double), ctypes.c_uint,
                         ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                         ctypes.c_void_p)


class CInterface:
    """Runs through the library's C interface directly, with ctypes."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.zefra_create.restype = ctypes.c_void_p
        lib.zefra_create.argtypes = [ctypes.c_int, ctypes.c_uint]
        lib.zefra_destroy.argtypes = [ctypes.c_void_p]
        for name in ("zefra_set_min_objective", "zefra_add_inequality_constraint",
                     "zefra_add_equality_constraint"):
            getattr(lib, name).argtypes = [ctypes.c_void_p, FUNC, ctypes.c_void_p] + (
                [ctypes.c_double] if "constraint" in name else [])
        for name in ("zefra_set_lower_bounds", "zefra_set_upper_bounds"):
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        for name in ("zefra_set_xtol_rel", "zefra_set_ftol_rel"):
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_double]
        lib.zefra_set_maxeval.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.zefra_set_population.argtypes = [ctypes.c_void_p, ctypes.c_uint]
        lib.zefra_get_numevals.argtypes = [ctypes.c_void_p]
        lib.zefra_optimize.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                                       ctypes.POINTER(ctypes.c_double)]
        lib.zefra_srand.argtypes = [ctypes.c_ulong]
        lib.zefra_get_errmsg.argtypes = [ctypes.c_void_p]
        lib.zefra_get_errmsg.restype = ctypes.c_char_p
        self.lib = lib
        self.message = None  # the optimizer's message after the last run

    def run(self, algorithm, f, x0, lb=None, ub=None, xtol_rel=0.0, maxeval=0, seed=None,
            ineq=(), population=0):
        """(x, f, result, numevals) of one run; f and the constraints as f(x, grad)."""
        lib = self.lib
        n = len(x0)
        opt = lib.zefra_create(int(algorithm), n)
        arr = ctypes.c_double * n

        def wrap(fn):
            def c_fn(n, x, grad, data):
                xa = np.ctypeslib.as_array(x, (n,)).copy()
                g = np.zeros(n) if grad else np.zeros(0)
                v = fn(xa, g)
                if grad:
                    for i in range(n):
                        grad[i] = g[i]
                return v
            return FUNC(c_fn)

        keep = [wrap(f)] + [wrap(c) for c in ineq]
        try:
            lib.zefra_set_min_objective(opt, keep[0], None)
            for c in keep[1:]:
                assert lib.zefra_add_inequality_constraint(opt, c, None, 0.0) == 1
            if lb is not None:
                lib.zefra_set_lower_bounds(opt, arr(*lb))
                lib.zefra_set_upper_bounds(opt, arr(*ub))
            lib.zefra_set_xtol_rel(opt, xtol_rel)
            lib.zefra_set_maxeval(opt, maxeval)
            if population:
                lib.zefra_set_population(opt, population)
            if seed is not None:
                lib.zefra_srand(seed)
            x = arr(*x0)
            fv = ctypes.c_double()
            r = lib.zefra_optimize(opt, x, ctypes.byref(fv))
            m = lib.zefra_get_errmsg(opt)
            self.message = m.decode() if m else None
            return np.array(list(x)), fv.value, r, lib.zefra_get_numevals(opt)
        finally:
            lib.zefra_destroy(opt)


@pytest.fixture(scope="session")
def c_interface():
    path = os.environ.get("ZEFRA_LIBRARY")
    if not path:
        pytest.skip("ZEFRA_LIBRARY (path of libzefra.so) is not set")
    return CInterface(path)


@pytest.fixture(scope="session")
def c_objectives(tmp_path_factory):
    """ctypes handle of objectives.c, built by the build (ZEFRA_TEST_OBJECTIVES) or here."""
    path = os.environ.get("ZEFRA_TEST_OBJECTIVES")
    if not path:
        cc = shutil.which("cc") or shutil.which("gcc")
        if not cc:
            pytest.skip("no C compiler for the C-speed objectives")
        path = str(tmp_path_factory.mktemp("objectives") / "objectives.so")
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        subprocess.run([cc, "-O2", "-ffp-contract=off", "-shared", "-fPIC", "-o", path,
                        os.path.join(HERE, "objectives.c")], check=True, env=env)
    lib = ctypes.CDLL(path)
    for name in ("shifted_sphere", "counted_sphere", "interrupting"):
        fn = getattr(lib, name)
        fn.restype = ctypes.c_double
        fn.argtypes = [ctypes.c_uint, ctypes.POINTER(ctypes.c_double),
                       ctypes.POINTER(ctypes.c_double), ctypes.c_void_p]
    return lib


HANG_GUARD = 120  # seconds: only there so that a regression fails instead of hanging


@pytest.fixture
def sigint_raises():
    """Ctrl-C as an interactive interpreter has it, even when the suite runs in the
    background with SIGINT ignored; and an alarm that ends a hung test."""
    old = signal.signal(signal.SIGINT, signal.default_int_handler)

    def hung(signum, frame):
        raise AssertionError("the run hung")
    old_alarm = signal.signal(signal.SIGALRM, hung)
    signal.alarm(HANG_GUARD)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, old_alarm)
    signal.signal(signal.SIGINT, old)
