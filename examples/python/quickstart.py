"""First steps with the zefra Python package: a SciPy-style minimize, a constrained
problem in SciPy's convention, and the library's optimizer object.

Run from the repository after building (Debian's interpreter):
    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/quickstart.py
"""
import numpy as np

import zefra


def rosen(x):
    return 100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2


# A derivative-free method, as scipy.optimize.minimize would be called.
res = zefra.minimize(rosen, [-1.2, 1.0], method="LN_BOBYQA", options={"xtol_rel": 1e-10})
print(res.x, res.fun, res.nfev)  # [1. 1.] ~0 and the evaluations used

# A gradient-based method with SciPy's constraint convention (ineq means fun(x) >= 0).
res = zefra.minimize(lambda x: x @ x, [2.0, 2.0], method="LD_SLSQP", jac=lambda x: 2 * x,
                     constraints={"type": "ineq", "fun": lambda x: x[0] + x[1] - 1})
print(res.x, res.status, res.message)  # [0.5 0.5]

# The optimizer object of the C interface: f(x, grad) fills grad in place when asked.
def f(x, grad):
    if grad.size:
        grad[:] = 2 * (x - [3, -1])
    return float(np.sum((x - [3, -1]) ** 2))


opt = zefra.Optimizer(zefra.Algorithm.LD_LBFGS, 2)
opt.set_min_objective(f)
opt.lower_bounds = [0, 0]
opt.upper_bounds = [2, 2]
opt.xtol_rel = 1e-10
x = opt.optimize([1, 1])
print(x, opt.last_value, opt.last_result.name, opt.numevals)  # [2. 0.] at the box corner
