"""Plots of runs (needs matplotlib)."""
from __future__ import annotations

import os
from typing import Any, Optional

import numpy as np

__all__ = ["convergence", "best_so_far"]


def best_so_far(values: Any) -> np.ndarray:
    """The running minimum of a sequence of objective values (NaN values are skipped)."""
    v = np.asarray(values, dtype=float)
    return np.fmin.accumulate(v) if v.size else v


def _algorithm_name(algorithm_id: Optional[str]) -> Optional[str]:
    from ._optimizer import Algorithm
    try:
        return Algorithm(int(algorithm_id or "")).name
    except ValueError:
        return None


def convergence(result: Any, ax: Optional[Any] = None, label: Optional[str] = None,
                log: Optional[bool] = None) -> Any:
    """Draw the best value found so far against the number of evaluations.

    ``result`` is what :func:`zefra.minimize` returned with ``history=True``, a journal
    (its path, or what :func:`zefra.read_journal` returned: a finished or a running run)
    or a sequence of values. ``log`` chooses a logarithmic value axis (default: when every
    best value is positive). Returns the matplotlib axes.
    """
    import matplotlib.pyplot as plt

    from ._journal import JournalContents, read_journal

    if isinstance(result, (str, os.PathLike)):
        result = read_journal(result)
    if isinstance(result, JournalContents):
        values, name = result.fun, label or _algorithm_name(result.header.get("algorithm"))
    elif hasattr(result, "get") and result.get("history") is not None:
        values = result["history"]["fun"]
        name = label or result.get("method")
    elif hasattr(result, "get") and "fun" in result and not np.isscalar(result["fun"]):
        values, name = result["fun"], label
    elif hasattr(result, "get"):
        raise ValueError("the result has no history: run minimize(..., history=True)")
    else:
        values, name = result, label
    best = best_so_far(values)
    if ax is None:
        ax = plt.gca()
    ax.plot(np.arange(1, best.size + 1), best, label=name)
    if log is None:
        log = best.size > 0 and bool(np.all(best[np.isfinite(best)] > 0))
    if log:
        ax.set_yscale("log")
    ax.set_xlabel("evaluations")
    ax.set_ylabel("best value so far")
    if name:
        ax.legend()
    return ax
