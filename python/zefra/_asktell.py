"""zefra.AskTell: a run whose values the caller supplies, point set by point set.

The run is the library's own: each :meth:`AskTell.ask` runs the method again in the
journal's ask mode, which replays every value told so far from the journal and stops at
the first request the journal cannot answer; :meth:`AskTell.tell` appends the values of
that request to the journal. Every state is in the journal, so a new ``AskTell`` on the
same journal (in another process, after a crash) carries on where the last one stopped.
"""
from __future__ import annotations

import os
import shutil
import tempfile
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _journal
from ._minimize import OptimizeResult, minimize
from ._optimizer import Algorithm, _algorithm_id

__all__ = ["AskTell"]

# The flags of a pending request (zefra_pending_flag).
_BATCH, _GRADIENT, _CONSTRAINTS = 1, 2, 4


def _never(*args: Any) -> Any:
    raise RuntimeError("an ask/tell run evaluates nothing itself")


def _never_map(func: Any, rows: Any) -> Any:
    raise RuntimeError("an ask/tell run evaluates nothing itself")


class _Constraint:
    """One declared constraint of an ask/tell problem: ``size`` components of SciPy's
    ``ineq`` (``c(x) >= 0``) or ``eq`` (``c(x) = 0``) kind. Its function, called by
    :func:`minimize` to size the constraint and to measure the violation at the end,
    returns the values told at that point."""

    def __init__(self, kind: str, size: int, start: int, told: Dict[bytes, NDArray[np.float64]]
                 ) -> None:
        self.kind, self.size, self.start, self.told = kind, size, start, told

    def __call__(self, x: NDArray[np.float64]) -> NDArray[np.float64]:
        values = self.told.get(np.asarray(x, dtype=float).tobytes())
        if values is None:
            return np.zeros(self.size)
        return values[self.start:self.start + self.size]


def _declared_constraints(constraints: Any) -> List[Tuple[str, int]]:
    if isinstance(constraints, dict):
        constraints = [constraints]
    out = []
    for c in constraints or ():
        if not isinstance(c, dict) or c.get("type") not in ("ineq", "eq"):
            raise ValueError("an ask/tell constraint is a dict {'type': 'ineq' | 'eq', 'size': m}")
        unknown = set(c) - {"type", "size"}
        if unknown:
            raise ValueError("an ask/tell constraint takes 'type' and 'size', not %s (its values "
                             "are told)" % ", ".join(sorted(unknown)))
        size = c.get("size", 1)
        if isinstance(size, bool) or not isinstance(size, (int, np.integer)) or size < 1:
            raise ValueError("a constraint's 'size' must be a positive integer, not %r" % (size,))
        out.append((c["type"], int(size)))
    return out


class AskTell:
    """A run of ``method`` from ``x0`` whose objective (and constraint) values the caller
    computes however it likes: ``ask()`` gives the points, ``tell()`` takes their values::

        run = zefra.AskTell("LN_BOBYQA", [0, 0], bounds=[(-5, 5)] * 2)
        while not run.done:
            X = run.ask()
            run.tell([f(x) for x in X])
        run.result.x, run.result.fun

    - ``method``, ``x0``, ``bounds`` and ``options`` are :func:`zefra.minimize`'s (set
      ``options["seed"]`` for a stochastic method, or the run picks one from the clock and
      keeps it in the journal).
    - ``constraints``: a sequence of ``{"type": "ineq" | "eq", "size": m}`` (``size``
      defaults to 1), with SciPy's convention: ``ineq`` means ``c(x) >= 0``. Their values
      at a point are told with the objective's, all constraints' components in one row in
      the order declared.
    - ``journal``: the journal's path. A journal that does not exist starts the run; one
      that does carries it on, so a process killed at any moment loses nothing that was
      told. Without one, the run keeps a journal in a temporary folder of its own, removed
      by :meth:`close`.

    ``ask()`` returns an (m, n) array: one point, or the m points of a set the method
    chooses before it needs any of their values (see :func:`zefra.minimize`'s
    ``workers``; a problem with constraints is asked one point at a time, so that each
    point's objective and constraints are told together); asked again before ``tell``, the
    same points. Once the run is over it
    returns a (0, n) array. ``tell(values, constraints=None, gradient=None,
    constraint_gradients=None)`` takes the m objective values; for a one-point request
    also the constraints' values (when the problem has constraints: ``needs_constraints``)
    and, for a gradient-based method (``needs_gradient``), the objective's gradient and
    the constraints' Jacobian (rows: the components). ``done`` tells whether the run is
    over, ``result`` is then the :class:`OptimizeResult` that :func:`zefra.minimize` gives
    on the same problem: the points asked and the result are that run's, bit for bit.

    A time budget (``maxtime``) counts the method's own time only: the evaluations happen
    between the library's runs, outside its clock.

    Each ``ask`` replays the journal from its start (in the library, without Python
    calls), so a run of N evaluations costs about N**2 / 2 replayed evaluations: made for
    objectives that take far longer than that, not for cheap ones.
    """

    _tmpdir: Optional[str] = None  # a journal folder of the run's own

    def __init__(self, method: Union[Algorithm, str, int], x0: ArrayLike, *,
                 bounds: Any = None, constraints: Any = (),
                 options: Optional[Dict[str, Any]] = None,
                 journal: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
        self.method = Algorithm(_algorithm_id(method))
        self.x0 = np.atleast_1d(np.asarray(x0, dtype=float)).reshape(-1).copy()
        self.n = self.x0.size
        self.bounds = bounds
        self.options = dict(options or {})
        self._told: Dict[bytes, NDArray[np.float64]] = {}  # constraint values by point
        self._grads: Dict[bytes, NDArray[np.float64]] = {}  # gradients by point
        self._declared = _declared_constraints(constraints)
        self._constraints: List[Dict[str, Any]] = []
        start = 0
        for kind, size in self._declared:
            self._constraints.append({"type": kind,
                                      "fun": _Constraint(kind, size, start, self._told)})
            start += size
        self.n_constraints = start
        local = self.options.get("local_method")
        self._gradient = self.method.name[1:2] == "D" or (
            local is not None and Algorithm(_algorithm_id(local)).name[1:2] == "D")
        if journal is None:
            self._tmpdir = tempfile.mkdtemp(prefix="zefra-asktell-")
            journal = os.path.join(self._tmpdir, "run.journal")
        self.journal = os.fspath(journal)
        self._pending: Optional[NDArray[np.float64]] = None
        self._flags = 0
        self._result: Optional[OptimizeResult] = None
        self._waiting: Optional[_journal.Journal] = None  # holds the optimizer that waits
        self._size = 0  # the journal's size when the points were asked
        self._load_told_constraints()

    # -- the run -----------------------------------------------------------------------
    def _load_told_constraints(self) -> None:
        """The constraint values and gradients a journal holds, for the violation and the
        gradient that the result reports."""
        if not (self.n_constraints or self._gradient) or not os.path.exists(self.journal):
            return
        record = _journal.read_journal(self.journal)
        for x, c in zip(record.constraint_x, record.constraint_values):
            self._told[x.tobytes()] = self._scipy_constraints(c)
        for x, g in zip(*record.gradients):
            self._grads[x.tobytes()] = g

    def _told_gradient(self, x: NDArray[np.float64]) -> NDArray[np.float64]:
        """minimize's ``jac``, asked for the gradient at the result's x: the one told there."""
        return self._grads.get(np.asarray(x, dtype=float).tobytes(), np.full(self.n, np.nan))

    def _step(self) -> None:
        """Runs the method as far as the journal goes: to its end, or to a request."""
        waiting = _journal.Journal(self.journal, _ask=True)
        kwargs: Dict[str, Any] = {}
        if self._gradient:
            kwargs["jac"] = self._told_gradient
        if not self._constraints:
            # the sets of points the method chooses at once are asked at once; with
            # constraints every point is asked alone, its constraints' values with its own
            kwargs["workers"] = _never_map
        res = minimize(_never, self.x0, method=self.method, bounds=self.bounds,
                       constraints=self._constraints, options=self.options, journal=waiting,
                       **kwargs)
        points, flags = waiting.pending()
        if points.shape[0]:
            self._pending, self._flags, self._waiting = points, flags, waiting
            self._size = os.path.getsize(self.journal)
        else:
            self._result = res

    def _advance(self) -> None:
        if self._pending is None and self._result is None:
            self._step()

    @property
    def done(self) -> bool:
        """Whether the run is over (then :attr:`result` holds its outcome)."""
        self._advance()
        return self._result is not None

    @property
    def result(self) -> OptimizeResult:
        """The outcome, once :attr:`done`; before that a ``RuntimeError``."""
        self._advance()
        if self._result is None:
            raise RuntimeError("the run is not over: it waits for the values of %d point(s)"
                               % self._pending.shape[0])  # type: ignore[union-attr]
        return self._result

    @property
    def needs_gradient(self) -> bool:
        """Whether the pending request wants the gradients too."""
        self._advance()
        return bool(self._flags & _GRADIENT) and self._pending is not None

    @property
    def needs_constraints(self) -> bool:
        """Whether the pending request wants the constraints' values too."""
        self._advance()
        return bool(self._flags & _CONSTRAINTS) and self._pending is not None

    def ask(self) -> NDArray[np.float64]:
        """The points whose values the run needs next, an (m, n) array ((0, n) when over)."""
        self._advance()
        if self._pending is None:
            return np.empty((0, self.n))
        return self._pending.copy()

    def tell(self, values: ArrayLike, constraints: Optional[ArrayLike] = None,
             gradient: Optional[ArrayLike] = None,
             constraint_gradients: Optional[ArrayLike] = None) -> None:
        """The values at the points of the last :meth:`ask`, in their order."""
        self._advance()
        if self._pending is None:
            raise RuntimeError("the run is over: it needs no more values")
        m = self._pending.shape[0]
        f = np.asarray(values, dtype=float).reshape(-1)
        if f.size != m:
            raise ValueError("tell needs one value per point asked: %d points, %d values"
                             % (m, f.size))
        lib_c = lib_cg = g = None
        if self._flags & _CONSTRAINTS:
            if constraints is None:
                raise ValueError("the run waits for the constraints' values too (%d of them)"
                                 % self.n_constraints)
            c = np.asarray(constraints, dtype=float).reshape(-1)
            if c.size != self.n_constraints:
                raise ValueError("the problem has %d constraint components, %d values given"
                                 % (self.n_constraints, c.size))
            lib_c = self._library_constraints(c)
            self._told[self._pending[0].tobytes()] = c.copy()
        elif constraints is not None:
            raise ValueError("the run does not ask for constraint values here")
        if self._flags & _GRADIENT:
            if gradient is None:
                raise ValueError("the run waits for the objective's gradient too")
            g = np.asarray(gradient, dtype=float).reshape(-1)
            if g.size != self.n:
                raise ValueError("the gradient needs %d components, not %d" % (self.n, g.size))
            self._grads[self._pending[0].tobytes()] = g.copy()
            if self._flags & _CONSTRAINTS:
                if constraint_gradients is None:
                    raise ValueError("the run waits for the constraints' gradients too")
                cg = np.asarray(constraint_gradients, dtype=float)
                if cg.size != self.n_constraints * self.n:
                    raise ValueError("the constraints' gradients are a (%d, %d) array"
                                     % (self.n_constraints, self.n))
                lib_cg = self._library_constraints(cg.reshape(self.n_constraints, self.n))
        assert self._waiting is not None
        if os.path.getsize(self.journal) != self._size:
            # another process told these values, or moved the run on
            self._pending, self._flags, self._waiting = None, 0, None
            raise RuntimeError("the journal %s changed since these points were asked: ask "
                               "again" % self.journal)
        self._waiting.tell(f, g, lib_c, lib_cg)
        self._pending, self._flags, self._waiting = None, 0, None

    # -- the constraints' two conventions ----------------------------------------------
    def _signs_and_order(self) -> Tuple[NDArray[np.float64], NDArray[np.intp]]:
        """The library takes c(x) <= 0, the inequalities first: the told row's sign and
        order in the library's vector."""
        sign, ineq, eq = [], [], []
        start = 0
        for kind, size in self._declared:
            rows = list(range(start, start + size))
            (ineq if kind == "ineq" else eq).extend(rows)
            start += size
        for kind, size in self._declared:
            sign.extend([-1.0 if kind == "ineq" else 1.0] * size)
        return np.asarray(sign), np.asarray(ineq + eq, dtype=np.intp)

    def _library_constraints(self, c: NDArray[np.float64]) -> NDArray[np.float64]:
        sign, order = self._signs_and_order()
        signed = c * (sign if c.ndim == 1 else sign[:, None])
        return np.ascontiguousarray(signed[order])

    def _scipy_constraints(self, lib: NDArray[np.float64]) -> NDArray[np.float64]:
        sign, order = self._signs_and_order()
        c = np.empty(self.n_constraints)
        c[order] = lib
        return c * sign

    # -- lifetime ----------------------------------------------------------------------
    def close(self) -> None:
        """Removes the temporary journal of a run that was given none."""
        if self._tmpdir is not None:
            shutil.rmtree(self._tmpdir, ignore_errors=True)
            self._tmpdir = None

    def __enter__(self) -> "AskTell":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def __repr__(self) -> str:
        state = ("over" if self._result is not None else
                 "waiting for %d point(s)" % self._pending.shape[0] if self._pending is not None
                 else "not started")
        return "zefra.AskTell(%s, n=%d, journal=%r: %s)" % (self.method.name, self.n,
                                                           self.journal, state)
