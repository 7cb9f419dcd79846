"""The library's algorithms as methods of ``scipy.optimize.minimize``.

Every algorithm is here under its short name, as a callable that SciPy accepts as a
custom ``method``::

    import scipy.optimize, zefra
    res = scipy.optimize.minimize(fun, x0, method=zefra.scipy_methods.LN_BOBYQA)

so that code that hands a ``method`` through to SciPy runs Zefra without a change. The
call goes to :func:`zefra.minimize` with the same arguments (SciPy passes its ``options``
as keywords; ``workers``, ``vectorized``, ``progress`` and ``history`` may be among them)
and returns SciPy's own ``OptimizeResult`` with the fields ``zefra.minimize`` fills.
"""
from __future__ import annotations

import warnings
from typing import Any, Callable, Optional

from ._minimize import minimize
from ._optimizer import Algorithm
from ._options import UnusedOptionWarning

__all__ = ["ScipyMethod"] + [a.name for a in Algorithm]

# keywords of zefra.minimize that SciPy can only pass among the options
_KEYWORDS = ("workers", "vectorized", "progress", "history")


class ScipyMethod:
    """One algorithm as a custom method of ``scipy.optimize.minimize``."""

    def __init__(self, algorithm: Algorithm) -> None:
        self.algorithm = algorithm
        self.__name__ = algorithm.name
        self.__doc__ = ("%s as a method of scipy.optimize.minimize (see zefra.minimize)."
                        % algorithm.name)

    def __repr__(self) -> str:
        return "zefra.scipy_methods.%s" % self.algorithm.name

    def __call__(self, fun: Callable[..., Any], x0: Any, args: Any = (), jac: Any = None,
                 hess: Any = None, hessp: Any = None, bounds: Any = None, constraints: Any = (),
                 callback: Optional[Callable[..., Any]] = None, tol: Optional[float] = None,
                 **options: Any) -> Any:
        from scipy.optimize import OptimizeResult

        if hess is not None or hessp is not None:
            warnings.warn("%s does not use a Hessian: hess and hessp are not read"
                          % self.algorithm.name, UnusedOptionWarning, stacklevel=3)
        keywords = {k: options.pop(k) for k in _KEYWORDS if k in options}
        res = minimize(fun, x0, args, self.algorithm, jac, bounds=bounds,
                       constraints=constraints or (), tol=tol, callback=callback,
                       options=options, **keywords)
        return OptimizeResult(res)


for _a in Algorithm:
    globals()[_a.name] = ScipyMethod(_a)
del _a
