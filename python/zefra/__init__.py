"""Zefra: nonlinear optimization, local and global, with or without derivatives.

Two ways in:

- :func:`minimize`, in the shape of ``scipy.optimize.minimize``::

      import zefra
      res = zefra.minimize(lambda x: (x[0] - 1) ** 2 + (x[1] - 2) ** 2, [0, 0],
                           method="LN_BOBYQA")
      res.x, res.fun, res.nfev

- :class:`Optimizer`, the library's optimizer object as in its C interface, with
  objectives ``f(x, grad)`` on NumPy arrays.

The algorithms are listed in :class:`Algorithm`; :func:`srand` seeds the calling thread's
random generator so that the stochastic ones repeat their runs.
"""
from __future__ import annotations

from typing import Tuple

from . import _zefra, plot, scipy_methods
from ._asktell import AskTell
from ._journal import Journal, JournalError, read_journal
from ._lowlevel import CFunction
from ._minimize import OptimizeResult, approx_gradient, minimize
from ._optimizer import (Algorithm, CallMode, ForcedStopWarning, Optimizer, Result,
                         RoundoffLimitedWarning, ZefraWarning, algorithm_name, result_message)
from ._options import UnusedOptionWarning
from ._pool import WorkerDiedError

__all__ = ["CFunction", "Algorithm", "Result", "Optimizer", "CallMode", "minimize",
           "OptimizeResult", "approx_gradient", "ZefraWarning", "RoundoffLimitedWarning",
           "ForcedStopWarning", "UnusedOptionWarning", "WorkerDiedError", "algorithm_name",
           "result_message", "srand", "srand_time", "version", "__version__", "plot",
           "scipy_methods", "AskTell", "Journal", "JournalError", "read_journal"]


def srand(seed: int) -> None:
    """Seed the calling thread's random generator: later runs on this thread repeat."""
    _zefra.srand(int(seed))


def srand_time() -> None:
    """Seed the calling thread's random generator from the clock."""
    _zefra.srand_time()


def version() -> Tuple[int, int, int]:
    """The library version as (major, minor, patch)."""
    return _zefra.version()


__version__ = "%d.%d.%d" % _zefra.version()
