"""Problems of the journal, ask/tell and command-line tests: one per family of methods,
each with the SciPy-style constraints minimize takes and their declared shapes for
ask/tell. Importable by the processes the tests start (and by pool workers)."""
import os

import numpy as np

from problems import rosen, rosen_der as rosen_grad  # noqa: F401 (used by the long-run tests)


def disc(x):  # ineq: inside the disc of radius 1.2 (SciPy's sign: >= 0 holds); the
    # minimum of rosen, (1, 1, 1), lies outside it
    return np.array([1.44 - x[0] ** 2 - x[1] ** 2])


def disc_jac(x):
    return np.array([[-2 * x[0], -2 * x[1], 0.0]])


def plane(x):  # eq: x0 + x1 + x2 = 1
    return np.array([x[0] + x[1] + x[2] - 1.0])


def plane_jac(x):
    return np.array([[1.0, 1.0, 1.0]])


BOX = [(-2.0, 2.0)] * 3
X0 = [0.5, -0.5, 0.25]
# name: (method, options, constraint kinds, gradient)
PROBLEMS = {
    "local_free": ("LN_BOBYQA", {"maxeval": 120}, (), False),
    "gradient": ("LD_LBFGS", {"maxeval": 60}, (), True),
    "constrained": ("LN_COBYLA", {"maxeval": 120}, ("ineq",), False),
    "constrained_gradient": ("LD_SLSQP", {"maxeval": 60}, ("ineq", "eq"), True),
    "global": ("GN_ORIG_DIRECT", {"maxeval": 150}, (), False),
    "stochastic": ("GN_ISRES", {"maxeval": 150, "seed": 7}, (), False),
    "composite": ("G_MLSL_LDS", {"maxeval": 150, "seed": 3, "local_method": "LN_BOBYQA",
                                 "local_options": {"xtol_rel": 1e-4}}, (), False),
    "composite_constrained": ("AUGLAG", {"maxeval": 150, "local_method": "LN_NELDERMEAD"},
                              ("ineq",), False),
}
_FUNCTIONS = {"ineq": (disc, disc_jac), "eq": (plane, plane_jac)}


def minimize_kwargs(name):
    """minimize's arguments for a problem (fun included)."""
    method, options, kinds, gradient = PROBLEMS[name]
    kw = dict(fun=rosen, x0=X0, method=method, bounds=BOX, options=dict(options))
    if gradient:
        kw["jac"] = rosen_grad
    if kinds:
        kw["constraints"] = [dict(type=k, fun=_FUNCTIONS[k][0], jac=_FUNCTIONS[k][1])
                             for k in kinds]
    return kw


def asktell_kwargs(name):
    method, options, kinds, gradient = PROBLEMS[name]
    return dict(method=method, x0=X0, bounds=BOX, options=dict(options),
                constraints=[{"type": k} for k in kinds])


def answers(name, x):
    """What a request at x is told: value, constraint values, gradient, their Jacobian."""
    _, _, kinds, gradient = PROBLEMS[name]
    c = np.concatenate([_FUNCTIONS[k][0](x) for k in kinds]) if kinds else None
    cg = np.vstack([_FUNCTIONS[k][1](x) for k in kinds]) if kinds and gradient else None
    return rosen(x), c, (rosen_grad(x) if gradient else None), cg


class Counted:
    """rosen that leaves a byte in a file at each call (the calls of every process, pool
    workers and cluster workers included, add up in one file) and takes a little time, so
    that a process killed after k calls is killed inside a run."""

    def __init__(self, calls, pause=0.002):
        self.calls, self.pause = calls, pause

    def __call__(self, x):
        import time
        fd = os.open(self.calls, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, b".")
        finally:
            os.close(fd)
        time.sleep(self.pause)
        return rosen(x)


def calls_made(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def subprocess_env():
    """The environment of the processes a test starts: they import this folder's modules and
    the zefra package the test imported."""
    import zefra
    here = os.path.dirname(os.path.abspath(__file__))
    package = os.path.dirname(os.path.dirname(os.path.abspath(zefra.__file__)))
    path = [here, package] + [os.path.abspath(p) for p in
                              os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(path))
