"""zefra.Optimizer: the library's optimizer object, as in its C interface."""
from __future__ import annotations

import enum
import warnings
from typing import Any, Callable, Dict, Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _zefra

__all__ = ["Algorithm", "Result", "Optimizer", "CallMode", "ZefraWarning",
           "RoundoffLimitedWarning", "ForcedStopWarning", "algorithm_name", "result_message"]

CallMode = _zefra.CallMode


Algorithm = enum.IntEnum(  # type: ignore[misc]
    "Algorithm",
    [(_zefra.algorithm_to_string(i), i) for i in range(_zefra.NUM_ALGORITHMS)],
    module=__name__)
Algorithm.__doc__ = ("The algorithm ids of the library: ``Algorithm.LN_BOBYQA`` is id 34. The "
                     "prefix tells the class: G global or L local, N derivative-free or D "
                     "gradient-based.")


class Result(enum.IntEnum):
    """The library's result codes: failures are negative, successes positive."""
    FAILURE = -1
    INVALID_ARGS = -2
    OUT_OF_MEMORY = -3
    ROUNDOFF_LIMITED = -4
    FORCED_STOP = -5
    SUCCESS = 1
    STOPVAL_REACHED = 2
    FTOL_REACHED = 3
    XTOL_REACHED = 4
    MAXEVAL_REACHED = 5
    MAXTIME_REACHED = 6


_RESULT_TEXT = {
    Result.FAILURE: "the method failed",
    Result.INVALID_ARGS: "invalid arguments",
    Result.OUT_OF_MEMORY: "out of memory",
    Result.ROUNDOFF_LIMITED: "rounding errors prevented further progress",
    Result.FORCED_STOP: "the run was stopped by a force-stop request",
    Result.SUCCESS: "optimization terminated successfully",
    Result.STOPVAL_REACHED: "an objective value at least as good as the stop value was found",
    Result.FTOL_REACHED: "the objective tolerance was met",
    Result.XTOL_REACHED: "the x tolerance was met",
    Result.MAXEVAL_REACHED: "the evaluation budget was used up",
    Result.MAXTIME_REACHED: "the time budget was used up",
}


def result_message(code: int) -> str:
    """A sentence for a result code, prefixed with its name ("XTOL_REACHED: ...")."""
    try:
        r = Result(code)
    except ValueError:
        return "unknown result %d" % code
    return "%s: %s" % (r.name, _RESULT_TEXT[r])


def algorithm_name(algorithm: Union["Algorithm", str, int]) -> str:
    """The long descriptive name of an algorithm."""
    return _zefra.algorithm_name(_algorithm_id(algorithm))


def _algorithm_id(algorithm: Union["Algorithm", str, int]) -> int:
    if isinstance(algorithm, str):
        a = _zefra.algorithm_from_string(algorithm)
        if a < 0:
            raise ValueError("unknown algorithm name %r" % algorithm)
        return a
    return int(algorithm)


class ZefraWarning(UserWarning):
    """A run ended without meeting its stopping criterion but with a usable best point.

    ``x`` and ``fun`` are the best point and value, ``result`` the result code.
    """

    def __init__(self, message: str, x: Optional[NDArray[np.float64]] = None,
                 fun: float = float("nan"), result: int = 0) -> None:
        super().__init__(message)
        self.x = x
        self.fun = fun
        self.result = result


class RoundoffLimitedWarning(ZefraWarning):
    """ROUNDOFF_LIMITED: rounding errors stopped the progress; the best point is kept."""


class ForcedStopWarning(ZefraWarning):
    """FORCED_STOP: the run was stopped by a force-stop request; the best point is kept."""


ObjectiveFunction = Callable[[NDArray[np.float64], NDArray[np.float64]], float]
VectorFunction = Callable[[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]], None]


class Optimizer:
    """One optimizer of the library, as ``zefra_opt`` in the C interface.

    ``Optimizer(algorithm, n)`` takes the algorithm as a :class:`Algorithm`, its short name
    (``"LN_BOBYQA"``) or its id, and the dimension ``n``.

    Functions take NumPy arrays: the objective and scalar constraints are ``f(x, grad)``
    returning a float, where ``grad.size == 0`` when no gradient is wanted and otherwise
    ``grad`` must be filled in place (``grad[:] = ...``); vector constraints are
    ``c(result, x, grad)`` filling ``result`` (m values) and, when ``grad.size > 0``, the
    m x n array ``grad``. The objective may instead be a C-speed function (see
    :mod:`zefra._lowlevel`); it then runs without the interpreter.

    Errors are exceptions: an invalid argument or setting raises ``ValueError`` with the
    optimizer's message, running out of memory ``MemoryError``, a generic failure
    ``RuntimeError``. A rejected constraint raises at once. An exception raised in a
    callback (including ``KeyboardInterrupt`` from Ctrl-C) stops the run and is re-raised
    by :meth:`optimize` with its traceback; a ``KeyboardInterrupt`` carries the best point
    and value found before it as ``e.x`` and ``e.fun``.

    ROUNDOFF_LIMITED and FORCED_STOP are not errors here: the run has a best point, which
    :meth:`optimize` returns, and it issues a :class:`RoundoffLimitedWarning` or
    :class:`ForcedStopWarning` carrying that point (``w.x``, ``w.fun``). A force stop is
    usually asked for on purpose, and a run limited by rounding has usually converged as
    far as it can. To get exceptions instead, turn the warnings into errors:
    ``warnings.simplefilter("error", zefra.ZefraWarning)``; the raised warning still
    carries the point.

    An optimizer must not run on two threads at once; distinct optimizers may. The GIL is
    released during a run and taken back for each Python callback.
    """

    def __init__(self, algorithm: Union[Algorithm, str, int], n: int,
                 *, _core: Any = None) -> None:
        self._core = _core if _core is not None else _zefra.Optimizer(algorithm, int(n))

    # -- identity -------------------------------------------------------------------------
    @property
    def algorithm(self) -> Algorithm:
        """The algorithm of this optimizer."""
        return Algorithm(self._core.algorithm)

    @property
    def dimension(self) -> int:
        """The dimension n."""
        return self._core.dimension

    def get_algorithm(self) -> Algorithm:
        """The algorithm of this optimizer."""
        return self.algorithm

    def get_dimension(self) -> int:
        """The dimension n."""
        return self.dimension

    def get_algorithm_name(self) -> str:
        """The long descriptive name of the algorithm."""
        return _zefra.algorithm_name(self._core.algorithm)

    def __repr__(self) -> str:
        return "zefra.Optimizer(%s, %d)" % (self.algorithm.name, self.dimension)

    def copy(self) -> "Optimizer":
        """A deep copy, with the same functions and settings."""
        return Optimizer(0, 0, _core=self._core.copy())

    __copy__ = copy

    # -- objective and constraints --------------------------------------------------------
    def set_min_objective(self, f: Any, pre: Optional[Callable[..., None]] = None) -> None:
        """Minimize ``f(x, grad)``. ``pre(x, v, vpre)``, if given, stores H(x) v in ``vpre``."""
        self._core.set_objective(f, False, pre)

    def set_max_objective(self, f: Any, pre: Optional[Callable[..., None]] = None) -> None:
        """Maximize ``f(x, grad)``."""
        self._core.set_objective(f, True, pre)

    def set_precond_min_objective(self, f: Any, pre: Callable[..., None]) -> None:
        """Minimize ``f`` with the Hessian-vector preconditioner ``pre(x, v, vpre)``."""
        self._core.set_objective(f, False, pre)

    def set_precond_max_objective(self, f: Any, pre: Callable[..., None]) -> None:
        """Maximize ``f`` with the Hessian-vector preconditioner ``pre(x, v, vpre)``."""
        self._core.set_objective(f, True, pre)

    def set_objective_call(self, fun: Any, mode: "CallMode", args: Any = (),
                           jac: Optional[Callable[..., Any]] = None,
                           maximize: bool = False) -> None:
        """Minimize (or maximize) a Python ``fun`` called in SciPy's conventions, as
        ``mode`` (a :class:`CallMode`) says, with the extra arguments ``args``; ``jac``
        is the gradient function of ``CallMode.SEPARATE``. The optimizer calls ``fun``
        directly, with no Python wrapper between."""
        self._core.set_objective(fun, bool(maximize), None, mode, tuple(args), jac)

    @property
    def call_counts(self) -> Tuple[int, int]:
        """(calls of the objective, gradients it computed) in the last run, batches
        apart."""
        return self._core.get_counts()

    @property
    def batch_counts(self) -> Tuple[int, int, int]:
        """(calls of the batch objective, points it computed, values the method used) in
        the last run."""
        return self._core.get_batch_counts()

    @property
    def last_gradient(self) -> Optional[Tuple[NDArray[np.float64], NDArray[np.float64]]]:
        """(x, gradient) of the last gradient the objective computed in the last run (the
        objective's own, not a finite difference taken inside it), or None."""
        return self._core.get_last_gradient()

    @property
    def improvements(self) -> int:
        """How many evaluations of the last run improved the best value so far."""
        return self._core.get_improvements()

    def watch(self, history: bool = False, monitor: Optional[Callable[..., bool]] = None,
              on_improvement: bool = False, interval: float = 0.0) -> None:
        """Watch the next runs: ``history`` keeps every evaluated point and value
        (:attr:`history`); ``monitor(nfev, best_f, best_x, improved)`` is called on each
        improvement of the best value (``on_improvement``) and/or every ``interval``
        seconds, and stops the run (FORCED_STOP) when it returns True."""
        self._core.set_watch(bool(history), monitor, bool(on_improvement), float(interval))

    @property
    def history(self) -> Dict[str, NDArray[np.float64]]:
        """``{"fun": values, "x": points}`` of every evaluation of the last watched run."""
        return self._core.get_history()

    def run(self, x0: ArrayLike, maxeval: int = 0, maxtime: float = 0.0
            ) -> Tuple[NDArray[np.float64], float, int]:
        """Run from ``x0`` and return ``(x, f, code)`` with the library's result code, as
        the C interface does: no warning, and an exception only for INVALID_ARGS,
        OUT_OF_MEMORY or an exception of a callback. ``maxeval``/``maxtime`` > 0 tighten
        the budgets for this run. A ``KeyboardInterrupt`` raised during the run carries
        the best point found before it: ``e.x`` and ``e.fun``."""
        return self._core.run(x0, int(maxeval), float(maxtime))

    def set_batch_objective(self, bf: Optional[Callable[[NDArray[np.float64]], ArrayLike]]
                            ) -> None:
        """Evaluate sets of points at once: ``bf(points)`` receives an (m, n) array, one
        point per row, and returns the objective's m values there (as the objective
        defines it, not negated for a maximization), computed however it likes (processes,
        a cluster). ``None`` removes it.

        The methods that choose several points before they need any of their values hand
        such a set to ``bf``, never more points than the budget has left, and use the
        values in the serial order: the run is the same as without ``bf``. The objective
        is still required: every other point, and every point whose gradient is needed,
        goes to it. When a stop condition falls inside a set, the rest of it was computed
        in vain; :attr:`numevals` counts the values used. An exception raised by ``bf``
        stops the run and is re-raised by :meth:`optimize`.
        """
        self._core.set_batch_objective(bf)

    def add_inequality_constraint(self, fc: ObjectiveFunction, tol: float = 0.0,
                                  pre: Optional[Callable[..., None]] = None) -> None:
        """Add the constraint ``fc(x, grad) <= tol``; raises ValueError when rejected."""
        self._core.add_constraint(False, fc, float(tol), pre)

    def add_equality_constraint(self, h: ObjectiveFunction, tol: float = 0.0,
                                pre: Optional[Callable[..., None]] = None) -> None:
        """Add the constraint ``|h(x, grad)| <= tol``; raises ValueError when rejected."""
        self._core.add_constraint(True, h, float(tol), pre)

    def add_inequality_mconstraint(self, c: VectorFunction, tol: ArrayLike) -> None:
        """Add ``len(tol)`` constraints ``c(result, x, grad)``, result[i] <= tol[i]."""
        t = np.asarray(tol, dtype=float).reshape(-1)
        self._core.add_mconstraint(False, t.size, c, t)

    def add_equality_mconstraint(self, c: VectorFunction, tol: ArrayLike) -> None:
        """Add ``len(tol)`` constraints ``c(result, x, grad)``, |result[i]| <= tol[i]."""
        t = np.asarray(tol, dtype=float).reshape(-1)
        self._core.add_mconstraint(True, t.size, c, t)

    def remove_inequality_constraints(self) -> None:
        """Remove every inequality constraint."""
        self._core.remove_constraints(False)

    def remove_equality_constraints(self) -> None:
        """Remove every equality constraint."""
        self._core.remove_constraints(True)

    # -- bounds ---------------------------------------------------------------------------
    @property
    def lower_bounds(self) -> NDArray[np.float64]:
        """The n lower bounds (set from an array or one number for all)."""
        return self._core.get_bounds(False)

    @lower_bounds.setter
    def lower_bounds(self, lb: ArrayLike) -> None:
        self._core.set_bounds(False, lb)

    @property
    def upper_bounds(self) -> NDArray[np.float64]:
        """The n upper bounds (set from an array or one number for all)."""
        return self._core.get_bounds(True)

    @upper_bounds.setter
    def upper_bounds(self, ub: ArrayLike) -> None:
        self._core.set_bounds(True, ub)

    def set_lower_bounds(self, lb: ArrayLike) -> None:
        """Set the lower bounds (an array, or one number for all)."""
        self._core.set_bounds(False, lb)

    def set_upper_bounds(self, ub: ArrayLike) -> None:
        """Set the upper bounds (an array, or one number for all)."""
        self._core.set_bounds(True, ub)

    def get_lower_bounds(self) -> NDArray[np.float64]:
        """The lower bounds."""
        return self._core.get_bounds(False)

    def get_upper_bounds(self) -> NDArray[np.float64]:
        """The upper bounds."""
        return self._core.get_bounds(True)

    # -- stopping criteria ----------------------------------------------------------------
    def _scalar_property(name: str, doc: str) -> property:  # type: ignore[misc]
        def get(self: "Optimizer") -> Any:
            return getattr(self._core, "get_" + name)()

        def set_(self: "Optimizer", value: Any) -> None:
            getattr(self._core, "set_" + name)(value)
        return property(get, set_, doc=doc)

    stopval = _scalar_property("stopval", "Stop once an objective value this good is found.")
    ftol_rel = _scalar_property("ftol_rel", "Relative objective tolerance (<= 0: off).")
    ftol_abs = _scalar_property("ftol_abs", "Absolute objective tolerance (<= 0: off).")
    xtol_rel = _scalar_property("xtol_rel", "Relative x tolerance (<= 0: off).")
    xtol_abs = _scalar_property("xtol_abs", "Absolute x tolerances (an array, or one number).")
    x_weights = _scalar_property("x_weights", "Weights of the relative x test.")
    maxeval = _scalar_property("maxeval", "Evaluation budget (<= 0: none).")
    maxtime = _scalar_property("maxtime", "Time budget in seconds (<= 0: none).")
    population = _scalar_property("population", "Population of stochastic algorithms (0: default).")
    vector_storage = _scalar_property("vector_storage",
                                      "Stored vectors of limited-memory algorithms (0: default).")
    force_stop_value = _scalar_property("force_stop", "The force-stop value.")
    del _scalar_property

    def set_stopval(self, v: float) -> None:
        """Stop once an objective value this good is found."""
        self._core.set_stopval(v)

    def get_stopval(self) -> float:
        """The stop value."""
        return self._core.get_stopval()

    def set_ftol_rel(self, tol: float) -> None:
        """Relative objective tolerance (<= 0: off)."""
        self._core.set_ftol_rel(tol)

    def get_ftol_rel(self) -> float:
        """Relative objective tolerance."""
        return self._core.get_ftol_rel()

    def set_ftol_abs(self, tol: float) -> None:
        """Absolute objective tolerance (<= 0: off)."""
        self._core.set_ftol_abs(tol)

    def get_ftol_abs(self) -> float:
        """Absolute objective tolerance."""
        return self._core.get_ftol_abs()

    def set_xtol_rel(self, tol: float) -> None:
        """Relative x tolerance (<= 0: off)."""
        self._core.set_xtol_rel(tol)

    def get_xtol_rel(self) -> float:
        """Relative x tolerance."""
        return self._core.get_xtol_rel()

    def set_xtol_abs(self, tol: ArrayLike) -> None:
        """Absolute x tolerances (an array, or one number for all)."""
        self._core.set_xtol_abs(tol)

    def get_xtol_abs(self) -> NDArray[np.float64]:
        """Absolute x tolerances."""
        return self._core.get_xtol_abs()

    def set_x_weights(self, w: ArrayLike) -> None:
        """Non-negative weights of the relative x test (an array, or one number)."""
        self._core.set_x_weights(w)

    def get_x_weights(self) -> NDArray[np.float64]:
        """Weights of the relative x test."""
        return self._core.get_x_weights()

    def set_maxeval(self, maxeval: int) -> None:
        """Evaluation budget (<= 0: none)."""
        self._core.set_maxeval(int(maxeval))

    def get_maxeval(self) -> int:
        """Evaluation budget."""
        return self._core.get_maxeval()

    def set_maxtime(self, maxtime: float) -> None:
        """Time budget in seconds (<= 0: none)."""
        self._core.set_maxtime(float(maxtime))

    def get_maxtime(self) -> float:
        """Time budget in seconds."""
        return self._core.get_maxtime()

    def force_stop(self) -> None:
        """Ask the running optimization to stop (call it from inside a callback)."""
        self._core.force_stop()

    def set_force_stop(self, value: int) -> None:
        """Set the force-stop value (nonzero stops the running optimization)."""
        self._core.set_force_stop(int(value))

    def get_force_stop(self) -> int:
        """The force-stop value."""
        return self._core.get_force_stop()

    # -- algorithm settings ---------------------------------------------------------------
    def set_local_optimizer(self, local: "Optimizer") -> None:
        """Store a settings copy of ``local`` as the subordinate optimizer."""
        self._core.set_local_optimizer(local._core)

    local_optimizer = property(None, set_local_optimizer,
                               doc="The subordinate (local or dual) optimizer (write-only).")

    def set_population(self, pop: int) -> None:
        """Population of stochastic algorithms (0: the algorithm's default)."""
        self._core.set_population(int(pop))

    def get_population(self) -> int:
        """Population setting."""
        return self._core.get_population()

    def set_vector_storage(self, dim: int) -> None:
        """Stored vectors of limited-memory algorithms (0: default)."""
        self._core.set_vector_storage(int(dim))

    def get_vector_storage(self) -> int:
        """Vector-storage setting."""
        return self._core.get_vector_storage()

    def set_initial_step(self, dx: Optional[ArrayLike]) -> None:
        """Initial steps (an array, one nonzero number, or None to forget them)."""
        self._core.set_initial_step(dx)

    def get_initial_step(self, x: ArrayLike) -> NDArray[np.float64]:
        """The initial steps at ``x`` (the default ones when none are stored)."""
        return self._core.get_initial_step(x)

    def set_default_initial_step(self, x: ArrayLike) -> None:
        """Store the default initial steps for the point ``x``."""
        self._core.set_default_initial_step(x)

    initial_step = property(None, set_initial_step, doc="The initial steps (write-only).")

    def set_param(self, name: str, value: float) -> None:
        """Set a named numeric parameter of the algorithm."""
        self._core.set_param(name, float(value))

    def get_param(self, name: str, default: float = float("nan")) -> float:
        """The value of a named parameter, or ``default`` when it is not set."""
        return self._core.get_param(name, default)

    def has_param(self, name: str) -> bool:
        """Whether a parameter of that name is set."""
        return self._core.has_param(name)

    @property
    def params(self) -> Dict[str, float]:
        """The named parameters set, in the order first set."""
        return self._core.get_params()

    # -- journal --------------------------------------------------------------------------
    def set_journal(self, path: Optional[Any], sync: bool = False) -> None:
        """Record the runs' values in the journal ``path`` (None: no journal), and replay
        them when a run starts again with that file; see :func:`zefra.minimize`'s
        ``journal``. ``sync=True`` syncs each record to disk before its value is used.
        Copies of the optimizer do not share the journal."""
        self._core.set_journal(path)
        self._core.set_journal_sync(bool(sync) and path is not None)

    def get_journal(self) -> Optional[str]:
        """The journal's path, or None."""
        return self._core.get_journal()

    # -- running --------------------------------------------------------------------------
    def optimize(self, x0: ArrayLike) -> NDArray[np.float64]:
        """Run the optimization from ``x0`` and return the best point.

        The best value is :attr:`last_value`, the result code :attr:`last_result`, the
        number of evaluations :attr:`numevals`.
        """
        x, f, r = self._run(x0)
        self._raise_or_warn(x, f, r)
        return x

    def _run(self, x0: ArrayLike, maxeval: int = 0, maxtime: float = 0.0) -> Any:
        return self._core.run(x0, maxeval, maxtime)

    def optimize_limited(self, x0: ArrayLike, maxeval: int = 0,
                         maxtime: float = 0.0) -> NDArray[np.float64]:
        """:meth:`optimize` under tighter evaluation and time budgets (<= 0 keeps the stored)."""
        x, f, r = self._run(x0, int(maxeval), float(maxtime))
        self._raise_or_warn(x, f, r)
        return x

    def _raise_or_warn(self, x: NDArray[np.float64], f: float, r: int) -> None:
        if r == Result.FAILURE:
            raise RuntimeError(self.message or result_message(r))
        if r in (Result.ROUNDOFF_LIMITED, Result.FORCED_STOP):
            cls = RoundoffLimitedWarning if r == Result.ROUNDOFF_LIMITED else ForcedStopWarning
            text = result_message(r)
            if self.message:
                text += " (%s)" % self.message
            warnings.warn(cls(text, x.copy(), f, r), stacklevel=3)

    @property
    def last_value(self) -> float:
        """The objective value of the best point of the last run."""
        return self._core._last_value

    def last_optimum_value(self) -> float:
        """The objective value of the best point of the last run."""
        return self._core._last_value

    @property
    def last_result(self) -> Result:
        """The result code of the last run (0 before any)."""
        r = self._core._last_result
        return Result(r) if r else r

    def last_optimize_result(self) -> Result:
        """The result code of the last run."""
        return self.last_result

    @property
    def numevals(self) -> int:
        """The number of objective evaluations of the last run."""
        return self._core.get_numevals()

    def get_numevals(self) -> int:
        """The number of objective evaluations of the last run."""
        return self._core.get_numevals()

    @property
    def message(self) -> Optional[str]:
        """The optimizer's last error message, or None."""
        return self._core.get_message()

    def get_errmsg(self) -> Optional[str]:
        """The optimizer's last error message, or None."""
        return self._core.get_message()
