"""Where zefra.minimize evaluates ``fun`` when it is given ``workers`` or ``vectorized``.

An evaluator has two entry points: ``batch(points)`` computes the values of the m rows of
an (m, n) array at once (the library's batch objective), and ``one(x)`` returns ``fun``'s
result at one point, for the evaluations a method makes one by one. Both go the same way,
so that every evaluation of ``fun`` happens in the same place (the pool, the cluster, the
vectorized call).
"""
from __future__ import annotations

import operator
from typing import Any, Callable, Iterable, List, Optional, Sequence, Tuple

import numpy as np
from numpy.typing import NDArray

from ._pool import Pool

__all__ = ["make_evaluator", "is_dask_client", "is_serial"]


def is_serial(workers: Any) -> bool:
    """workers=1: everything in the calling process, one point at a time."""
    if isinstance(workers, bool):
        return False
    try:
        return operator.index(workers) == 1
    except TypeError:
        return False


class Evaluate:
    """``fun(x, *args)`` as a function of the point alone; picklable when ``fun`` and
    ``args`` are, so that process pools and clusters can run it."""

    def __init__(self, fun: Callable[..., Any], args: Tuple[Any, ...]) -> None:
        self.fun, self.args = fun, args

    def __call__(self, x: NDArray[np.float64]) -> Any:
        return self.fun(x, *self.args)


def is_dask_client(workers: Any) -> bool:
    """A ``dask.distributed.Client``, recognised by its methods (distributed need not be
    installed for the test)."""
    return all(callable(getattr(workers, name, None)) for name in ("submit", "map", "gather"))


def _values(results: Iterable[Any], with_grad: bool, m: int) -> NDArray[np.float64]:
    if with_grad:  # jac=True: fun returns (value, gradient)
        results = [r[0] for r in results]
    values = np.asarray(list(results), dtype=float).reshape(-1)
    if values.size != m:
        raise ValueError("fun must return one value per point: %d points, %d values"
                         % (m, values.size))
    return values


class Vectorized:
    """``fun`` takes the (m, n) array of a batch, rows being points, and returns m values;
    a point evaluated alone is a (1, n) array."""

    def __init__(self, fun: Callable[..., Any], args: Tuple[Any, ...]) -> None:
        self.fun, self.args = fun, args

    def _call(self, points: NDArray[np.float64]) -> NDArray[np.float64]:
        m = points.shape[0]
        values = np.asarray(self.fun(points, *self.args), dtype=float).reshape(-1)
        if values.size != m:
            raise ValueError("with vectorized=True, fun must return one value per row of its "
                             "(m, n) argument: %d rows, %d values" % (m, values.size))
        return values

    def batch(self, points: NDArray[np.float64]) -> NDArray[np.float64]:
        return self._call(points)

    def one(self, x: NDArray[np.float64]) -> float:
        return float(self._call(x.reshape(1, -1))[0])

    def close(self, failed: bool = False) -> None:
        pass


class Mapped:
    """Every point through a map: ``mapper(func, points)`` returns ``func``'s results in
    the order of the points."""

    def __init__(self, mapper: Callable[[Callable[..., Any], List[Any]], Iterable[Any]],
                 func: Callable[..., Any], with_grad: bool,
                 closer: Optional[Callable[[bool], None]] = None) -> None:
        self.mapper, self.func, self.with_grad, self.closer = mapper, func, with_grad, closer

    def batch(self, points: NDArray[np.float64]) -> NDArray[np.float64]:
        rows = [p.copy() for p in points]
        return _values(self.mapper(self.func, rows), self.with_grad, len(rows))

    def one(self, x: NDArray[np.float64]) -> Any:
        (result,) = list(self.mapper(self.func, [x.copy()]))
        return result

    def close(self, failed: bool = False) -> None:
        if self.closer is not None:
            self.closer(failed)
            self.closer = None


def _pool_evaluator(fun: Callable[..., Any], args: Tuple[Any, ...], processes: Optional[int],
                    with_grad: bool) -> Mapped:
    pool = Pool(Evaluate(fun, args), processes)
    return Mapped(lambda func, rows: pool.map(rows), None, with_grad, pool.close)  # type: ignore


def _dask_evaluator(client: Any, fun: Callable[..., Any], args: Tuple[Any, ...],
                    with_grad: bool) -> Mapped:
    def mapper(func: Callable[..., Any], rows: Sequence[Any]) -> List[Any]:
        # pure=False: every point is a task of its own, even when two points are equal
        futures = client.map(func, rows, pure=False)
        try:
            return client.gather(futures)
        except BaseException:
            client.cancel(futures)
            raise

    return Mapped(mapper, Evaluate(fun, args), with_grad)


def make_evaluator(fun: Callable[..., Any], args: Tuple[Any, ...], workers: Any,
                   vectorized: bool, with_grad: bool) -> Any:
    """The evaluator for minimize's ``workers`` and ``vectorized`` (not both)."""
    if vectorized:
        return Vectorized(fun, args)
    if is_dask_client(workers):
        return _dask_evaluator(workers, fun, args, with_grad)
    if callable(workers):
        return Mapped(lambda func, rows: workers(func, rows), Evaluate(fun, args), with_grad)
    try:
        count = operator.index(workers)
    except TypeError:
        count = 0
    if isinstance(workers, bool) or not (count == -1 or count > 1):
        raise ValueError("workers must be 1, -1 (all cores), a number of processes, a "
                         "map-like callable workers(func, iterable) or a "
                         "dask.distributed.Client, not %r" % (workers,))
    return _pool_evaluator(fun, args, None if count == -1 else count, with_grad)
