"""zefra.minimize: the library's algorithms in the shape of scipy.optimize.minimize."""
from __future__ import annotations

import inspect
import sys
import time
import warnings
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _journal, _lowlevel, _options, _workers, _zefra
from ._optimizer import Algorithm, CallMode, Optimizer, Result, _algorithm_id, result_message

__all__ = ["minimize", "OptimizeResult", "approx_gradient", "SCIPY_METHODS",
           "SCIPY_WITHOUT_COUNTERPART"]

EPS = float(np.finfo(float).eps)


class OptimizeResult(dict):
    """The outcome of :func:`minimize`, as SciPy's ``OptimizeResult``: a dict whose keys
    are attributes too (``x``, ``fun``, ``success``, ``status``, ``message``, ``nit``,
    ``jac``, ``nfev``, ``njev``, ``maxcv``, ``method``, and ``history`` when asked for;
    :func:`minimize` says what each holds), printed as SciPy prints its own.
    """

    def __getattr__(self, name: str) -> Any:
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    __setattr__ = dict.__setitem__  # type: ignore[assignment]
    __delattr__ = dict.__delitem__  # type: ignore[assignment]

    def __repr__(self) -> str:
        try:  # SciPy's own layout, when SciPy is there
            from scipy.optimize import OptimizeResult as ScipyResult
        except ImportError:
            ScipyResult = None
        if ScipyResult is not None:
            return ScipyResult.__repr__(self)
        if not self:
            return self.__class__.__name__ + "()"
        width = max(map(len, self.keys())) + 1
        lines = []
        for k, v in self.items():
            text = repr(v) if not isinstance(v, dict) else "{%s}" % ", ".join(v.keys())
            text = text.replace("\n", "\n" + " " * (width + 2))
            lines.append(k.rjust(width) + ": " + text)
        return "\n".join(lines)

    def __dir__(self) -> List[str]:
        return list(self.keys())


# ---------------------------------------------------------------------------------------
# Finite differences

def _steps(x: NDArray[np.float64], kind: str, abs_step: Any, rel_step: Any) -> NDArray[np.float64]:
    if abs_step is not None:
        h = np.broadcast_to(np.asarray(abs_step, dtype=float), x.shape).copy()
    else:
        if rel_step is None:
            rel_step = EPS ** (1 / 3) if kind == "3-point" else EPS ** 0.5
        sign = np.where(x >= 0, 1.0, -1.0)
        h = np.asarray(rel_step, dtype=float) * sign * np.maximum(1.0, np.abs(x))
    # a step the arithmetic represents exactly
    h = (x + h) - x
    h[h == 0] = EPS ** 0.5
    return h


def approx_gradient(f: Callable[[NDArray[np.float64]], Any], x: NDArray[np.float64], f0: Any,
                    kind: str = "2-point", abs_step: Any = None, rel_step: Any = None,
                    lb: Optional[NDArray[np.float64]] = None,
                    ub: Optional[NDArray[np.float64]] = None) -> NDArray[np.float64]:
    """Finite-difference gradient (or Jacobian, rows = components of ``f``) at ``x``.

    Step rules, as SciPy's ``approx_derivative``: ``h_i = r * sign(x_i) * max(1, |x_i|)``
    with ``r = sqrt(eps)`` for "2-point" and ``eps**(1/3)`` for "3-point" (``eps`` =
    2.2e-16), or ``rel_step`` when given, or the absolute step ``abs_step`` (SciPy's
    ``eps`` option). "2-point" is the forward difference, taken backward when ``x + h``
    would leave the bounds; "3-point" is the central difference, replaced by the one-sided
    three-point formula where ``x - h`` or ``x + h`` would leave the bounds; "cs" is the
    complex step (``f`` must accept complex input).
    """
    x = np.asarray(x, dtype=float)
    n = x.size
    f0 = np.asarray(f0, dtype=float)
    jac = np.empty((f0.size, n))
    lb = np.full(n, -np.inf) if lb is None else lb
    ub = np.full(n, np.inf) if ub is None else ub
    h = _steps(x, kind, abs_step, rel_step)
    for i in range(n):
        hi = h[i]
        if kind == "cs":
            xc = x.astype(complex)
            xc[i] += 1j * hi
            jac[:, i] = np.imag(np.asarray(f(xc))).reshape(-1) / hi
            continue
        xp = x.copy()
        if kind == "3-point":
            if x[i] - hi >= lb[i] and x[i] + hi <= ub[i]:
                xp[i] = x[i] + hi
                xm = x.copy()
                xm[i] = x[i] - hi
                d = (np.asarray(f(xp), dtype=float) - np.asarray(f(xm), dtype=float)) / (2 * hi)
            else:
                s = 1.0 if x[i] + 2 * hi <= ub[i] else -1.0
                xp[i] = x[i] + s * hi
                x2 = x.copy()
                x2[i] = x[i] + 2 * s * hi
                d = (-3 * f0 + 4 * np.asarray(f(xp), dtype=float)
                     - np.asarray(f(x2), dtype=float)) / (2 * s * hi)
        else:
            s = 1.0 if x[i] + hi <= ub[i] else -1.0
            xp[i] = x[i] + s * hi
            d = (np.asarray(f(xp), dtype=float) - f0) / (s * hi)
        jac[:, i] = np.reshape(d, -1)
    return jac[0] if f0.ndim == 0 else jac


# ---------------------------------------------------------------------------------------
# Methods

class _Method(NamedTuple):
    algorithm: Algorithm
    defaults: Dict[str, Any]  # SciPy's defaults for the method, where they differ from ours
    renames: Dict[str, str]   # SciPy's option names that mean something else for the method
    tol: Tuple[str, ...]      # what the tol argument sets


_OWN = ({}, {}, ("xtol_rel", "ftol_rel"))

# SciPy's names for the methods that Zefra runs as published (the README says why for
# each). SLSQP's ftol is the absolute change of f between iterates (Kraft's acc), and
# COBYLA calls a point feasible within catol = 2e-4, as in SciPy.
SCIPY_METHODS = {
    "nelder-mead": _Method(Algorithm.LN_NELDERMEAD, *_OWN),
    "cobyla": _Method(Algorithm.LN_COBYLA, {"constraint_tol": 2e-4}, {}, ("xtol_rel",)),
    "slsqp": _Method(Algorithm.LD_SLSQP, {"ftol_abs": 1e-6}, {"ftol": "ftol_abs"},
                     ("ftol_abs",)),
}
# SciPy's methods that Zefra has no published counterpart of
SCIPY_WITHOUT_COUNTERPART = ("powell", "cg", "bfgs", "newton-cg", "l-bfgs-b", "tnc",
                             "cobyqa", "trust-constr", "dogleg", "trust-ncg", "trust-exact",
                             "trust-krylov")


def _method(method: Union[Algorithm, str, int]) -> _Method:
    if isinstance(method, str):
        key = method.lower()
        if key in SCIPY_METHODS:
            return SCIPY_METHODS[key]
        if key in SCIPY_WITHOUT_COUNTERPART:
            raise ValueError("SciPy's method %r has no counterpart in Zefra: choose one of "
                             "the library's algorithms (zefra.Algorithm)" % method)
    return _Method(Algorithm(_algorithm_id(method)), *_OWN)


def _needs_gradient(method: Algorithm, local: Optional[Algorithm]) -> bool:
    if method.name[1:2] == "D":
        return True
    return local is not None and local.name[1:2] == "D"


# The methods whose normal end is their budget: a global search has no test that tells
# it found the optimum, so MAXEVAL_REACHED and MAXTIME_REACHED end it as planned.
def _ends_on_budget(algorithm: Algorithm) -> bool:
    return algorithm.name.startswith("G")


_CONVERGED = (Result.SUCCESS, Result.STOPVAL_REACHED, Result.FTOL_REACHED, Result.XTOL_REACHED)
_BUDGET = (Result.MAXEVAL_REACHED, Result.MAXTIME_REACHED)


# ---------------------------------------------------------------------------------------
# Bounds and constraints

def _bounds_arrays(bounds: Any, n: int) -> Tuple[NDArray[np.float64], NDArray[np.float64]]:
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):  # scipy.optimize.Bounds
        lb = np.broadcast_to(np.asarray(bounds.lb, dtype=float), (n,)).copy()
        ub = np.broadcast_to(np.asarray(bounds.ub, dtype=float), (n,)).copy()
        return lb, ub
    pairs = list(bounds)
    if len(pairs) != n:
        raise ValueError("bounds must have one (min, max) pair per variable")
    lb = np.array([-np.inf if p[0] is None else p[0] for p in pairs], dtype=float)
    ub = np.array([np.inf if p[1] is None else p[1] for p in pairs], dtype=float)
    return lb, ub


class _Cached:
    """A vector function and its Jacobian at the last point asked for."""

    def __init__(self, fun: Callable[..., Any], jac: Any, args: Sequence[Any],
                 fd: Dict[str, Any]) -> None:
        self.fun, self.jac, self.args, self.fd = fun, jac, tuple(args), fd
        self._x: Optional[bytes] = None
        self._v: Any = None
        self._jx: Optional[bytes] = None
        self._j: Any = None

    def value(self, x: NDArray[np.float64]) -> NDArray[np.float64]:
        key = x.tobytes()
        if key != self._x:
            self._v = np.atleast_1d(np.asarray(self.fun(x, *self.args), dtype=float)).reshape(-1)
            self._x = key
        return self._v

    def jacobian(self, x: NDArray[np.float64]) -> NDArray[np.float64]:
        key = x.tobytes()
        if key != self._jx:
            m = self.value(x).size
            if callable(self.jac):
                j = self.jac(x, *self.args)
                j = j.toarray() if hasattr(j, "toarray") else np.asarray(j, dtype=float)
            else:
                kind = self.jac if self.jac in ("2-point", "3-point", "cs") else "2-point"
                f = lambda z: np.atleast_1d(np.asarray(self.fun(z, *self.args)))  # noqa: E731
                j = approx_gradient(f, x, self.value(x), kind, self.fd.get("eps"),
                                    self.fd.get("rel"), self.fd.get("lb"), self.fd.get("ub"))
            self._j = np.asarray(j, dtype=float).reshape(m, x.size)
            self._jx = key
        return self._j


class _LibraryConstraint:
    """Rows of one SciPy constraint in the library's form c(x) <= 0 or c(x) = 0:
    c = sign * (fun(x)[rows] - offset)."""

    def __init__(self, source: _Cached, rows: NDArray[np.intp], sign: NDArray[np.float64],
                 offset: NDArray[np.float64]) -> None:
        self.source, self.rows, self.sign, self.offset = source, rows, sign, offset

    def values(self, x: NDArray[np.float64]) -> NDArray[np.float64]:
        return self.sign * (self.source.value(x)[self.rows] - self.offset)

    def __call__(self, result: NDArray[np.float64], x: NDArray[np.float64],
                 grad: NDArray[np.float64]) -> None:
        result[:] = self.values(x)
        if grad.size:
            grad[:] = self.sign[:, None] * self.source.jacobian(x)[self.rows]


def _convert_constraints(constraints: Any, x0: NDArray[np.float64], fd: Dict[str, Any]
                         ) -> Tuple[List[_LibraryConstraint], List[_LibraryConstraint]]:
    """SciPy's constraints (ineq means fun(x) >= 0) as the library's (fc(x) <= 0)."""
    if isinstance(constraints, dict) or not isinstance(constraints, (list, tuple)):
        constraints = [constraints]
    ineq: List[_LibraryConstraint] = []
    eq: List[_LibraryConstraint] = []
    for c in constraints:
        if isinstance(c, dict):
            kind = c.get("type")
            if kind not in ("ineq", "eq"):
                raise ValueError("constraint type must be 'ineq' or 'eq', not %r" % (kind,))
            if "fun" not in c:
                raise ValueError("a constraint needs 'fun'")
            src = _Cached(c["fun"], c.get("jac"), c.get("args", ()), fd)
            m = src.value(x0).size
            rows = np.arange(m)
            if kind == "eq":
                eq.append(_LibraryConstraint(src, rows, np.ones(m), np.zeros(m)))
            else:
                ineq.append(_LibraryConstraint(src, rows, -np.ones(m), np.zeros(m)))
            continue
        if hasattr(c, "A") and hasattr(c, "lb"):  # LinearConstraint
            a = c.A.toarray() if hasattr(c.A, "toarray") else np.atleast_2d(np.asarray(c.A, float))
            src = _Cached(lambda x, a=a: a @ x, lambda x, a=a: a, (), fd)
        elif hasattr(c, "fun") and hasattr(c, "lb"):  # NonlinearConstraint
            src = _Cached(c.fun, getattr(c, "jac", None), (), fd)
        else:
            raise TypeError("constraints must be dicts, NonlinearConstraint or LinearConstraint")
        m = src.value(x0).size
        lb = np.broadcast_to(np.asarray(c.lb, dtype=float), (m,))
        ub = np.broadcast_to(np.asarray(c.ub, dtype=float), (m,))
        is_eq = lb == ub
        rows = np.flatnonzero(is_eq)
        if rows.size:
            eq.append(_LibraryConstraint(src, rows, np.ones(rows.size), lb[rows]))
        lo = np.flatnonzero(~is_eq & np.isfinite(lb))
        hi = np.flatnonzero(~is_eq & np.isfinite(ub))
        if lo.size or hi.size:
            rows = np.concatenate([lo, hi])
            sign = np.concatenate([-np.ones(lo.size), np.ones(hi.size)])
            offset = np.concatenate([lb[lo], ub[hi]])
            ineq.append(_LibraryConstraint(src, rows, sign, offset))
    return ineq, eq


class _Constraints:
    """The caller's constraints, added to the optimizer with the tolerance ``tol``, and
    the largest violation at a point."""

    def __init__(self, opt: Optimizer, constraints: Any, x0: NDArray[np.float64],
                 fd: Dict[str, Any], tol: float) -> None:
        self.ineq, self.eq = _convert_constraints(constraints, x0, fd) if constraints else ([], [])
        self.tol = tol
        for c in self.ineq:
            opt.add_inequality_mconstraint(c, np.full(c.rows.size, tol))
        for c in self.eq:
            opt.add_equality_mconstraint(c, np.full(c.rows.size, tol))

    def violation(self, x: NDArray[np.float64]) -> Tuple[float, bool]:
        """(largest violation at x, whether each constraint holds within its tolerance)."""
        v = 0.0
        for c in self.ineq:
            v = max(v, float(np.max(c.values(x), initial=0.0)))
        for c in self.eq:
            v = max(v, float(np.max(np.abs(c.values(x)), initial=0.0)))
        return v, not v > self.tol


# ---------------------------------------------------------------------------------------
# Watching a run

def _new_style_callback(callback: Callable[..., Any]) -> bool:
    try:
        params = inspect.signature(callback).parameters
    except (TypeError, ValueError):
        return False
    return list(params) == ["intermediate_result"]


class _Monitor:
    """Progress lines (disp), a progress bar (progress) and the user's callback, all fed by
    the extension on each improvement and at a steady rate."""

    DISP_INTERVAL = 1.0
    BAR_INTERVAL = 0.1

    def __init__(self, method: str, disp: bool, progress: bool, callback: Any,
                 maxeval: int, maxtime: float) -> None:
        self.method, self.disp, self.callback = method, disp, callback
        self.new_style = callback is not None and _new_style_callback(callback)
        self.start = time.monotonic()
        self.last_disp = self.start
        self.bar: Any = None
        self.plain_bar = False
        self.maxeval, self.maxtime = maxeval, maxtime
        if progress:
            total = maxeval if maxeval > 0 else (maxtime if maxtime > 0 else None)
            self.bar_unit = "eval" if maxeval > 0 else "s"
            try:
                from tqdm.auto import tqdm  # type: ignore
                self.bar = tqdm(total=total, unit=self.bar_unit, desc=method, leave=True)
            except ImportError:
                self.plain_bar = True
                self.bar_total = total

    @property
    def interval(self) -> float:
        if self.bar is not None or self.plain_bar:
            return self.BAR_INTERVAL
        return self.DISP_INTERVAL if self.disp else 0.0

    def _bar_position(self, nfev: int) -> float:
        return nfev if self.bar_unit == "eval" else round(time.monotonic() - self.start, 1)

    def __call__(self, nfev: int, best: float, x: NDArray[np.float64], improved: bool) -> bool:
        now = time.monotonic()
        if self.bar is not None:
            pos = self._bar_position(nfev)
            self.bar.update(pos - self.bar.n)
            self.bar.set_postfix(best="%.6g" % best, refresh=False)
        elif self.plain_bar:
            self._plain_line(nfev, best)
        if self.disp and now - self.last_disp >= self.DISP_INTERVAL:
            self.last_disp = now
            print("%s: %d evaluations, best f = %.10g, %.1f s" % (
                self.method, nfev, best, now - self.start), flush=True)
        if improved and self.callback is not None:
            try:
                if self.new_style:
                    r = self.callback(intermediate_result=OptimizeResult(x=x, fun=best, nfev=nfev))
                else:
                    r = self.callback(x)
            except StopIteration:
                return True
            return bool(r)
        return False

    def _plain_line(self, nfev: int, best: float) -> None:
        width = 30
        if self.bar_total:
            frac = min(1.0, self._bar_position(nfev) / self.bar_total)
            bar = "#" * int(frac * width)
            text = "\r%s [%-*s] %3d%% %d evals, best %.6g" % (
                self.method, width, bar, int(frac * 100), nfev, best)
        else:
            text = "\r%s %d evals, best %.6g" % (self.method, nfev, best)
        sys.stderr.write(text)
        sys.stderr.flush()

    def close(self, nfev: int, best: float, message: str) -> None:
        if self.bar is not None:
            if self.bar_unit == "eval":
                self.bar.update(nfev - self.bar.n)
            self.bar.close()
        elif self.plain_bar:
            self._plain_line(nfev, best)
            sys.stderr.write("\n")
        if self.disp:
            print("%s: %s\n         Current function value: %.10g\n         Function evaluations: "
                  "%d\n         Time: %.3f s" % (self.method, message, best, nfev,
                                                 time.monotonic() - self.start), flush=True)


# ---------------------------------------------------------------------------------------

def minimize(fun: Any, x0: ArrayLike, args: Tuple[Any, ...] = (),
             method: Union[Algorithm, str, int] = "LN_BOBYQA", jac: Any = None, *,
             bounds: Any = None, constraints: Any = (), tol: Optional[float] = None,
             callback: Optional[Callable[..., Any]] = None,
             options: Optional[Dict[str, Any]] = None, progress: bool = False,
             history: bool = False, workers: Any = 1, vectorized: bool = False,
             journal: Any = None) -> OptimizeResult:
    """Minimize ``fun(x, *args)`` from ``x0`` with one of the library's algorithms.

    The call has the shape of ``scipy.optimize.minimize``:

    - ``method``: an algorithm (``"LN_BOBYQA"``, ``zefra.Algorithm.LD_SLSQP``, or an id),
      or SciPy's name of a method the library runs as published: ``"Nelder-Mead"``
      (LN_NELDERMEAD), ``"COBYLA"`` (LN_COBYLA, feasible within ``catol`` = 2e-4),
      ``"SLSQP"`` (LD_SLSQP, with SciPy's ``ftol`` = 1e-6 as the absolute change of f).
    - ``jac``: a function returning the gradient, ``True`` when ``fun`` returns ``(f, g)``,
      or ``"2-point"``/``"3-point"``/``"cs"``; ``None`` means "2-point" finite differences
      when the method uses gradients (see :func:`approx_gradient` for the step rules).
    - ``bounds``: a sequence of ``(min, max)`` pairs (None for no bound) or a
      ``scipy.optimize.Bounds``. A start outside them is moved inside, with a warning.
    - ``constraints``: dicts ``{"type": "ineq" | "eq", "fun", "jac", "args"}`` with SciPy's
      convention (``ineq`` means ``fun(x) >= 0``), ``NonlinearConstraint`` or
      ``LinearConstraint``; converted to the library's ``c(x) <= 0``. A method that takes no
      constraints of a kind raises ``ValueError``.
    - ``tol``: sets ``xtol_rel`` and ``ftol_rel`` unless given in ``options`` (with
      ``"SLSQP"``: ``ftol``).
    - ``callback``: called after each evaluation that improves the best value, as
      ``callback(intermediate_result)`` (an :class:`OptimizeResult` with ``x``, ``fun``,
      ``nfev``) when its one parameter has that name, else ``callback(xk)``. Returning True
      or raising ``StopIteration`` stops the run (status FORCED_STOP).
    - ``options``: the library's names (``maxeval``, ``maxtime``, ``stopval``, ``ftol_rel``,
      ``ftol_abs``, ``xtol_rel``, ``xtol_abs``, ``x_weights``, ``population``,
      ``vector_storage``, ``initial_step``, ``params`` (a dict of named parameters),
      ``local_method`` and ``local_options`` (for AUGLAG, MLSL and other methods with a
      subordinate optimizer; ``local_options`` takes every option that is a setting of
      the optimizer), ``maxeval_local`` (the local runs' budget), ``seed``,
      ``constraint_tol`` (every constraint's tolerance, 1e-8 unless given)) and SciPy's
      where they apply:
      ``maxiter``/``maxfev``/``maxfun`` (the evaluation budget: the library counts
      evaluations, not iterations), ``ftol`` (``ftol_rel``), ``fatol`` (``ftol_abs``),
      ``xtol`` (``xtol_rel``), ``xatol`` (``xtol_abs``), ``rhobeg`` (``initial_step``),
      ``catol`` (``constraint_tol``),
      ``eps`` (absolute finite-difference step), ``finite_diff_rel_step`` and ``disp``
      (a progress line about once a second: evaluations, best value, elapsed time; then a
      summary). Without any tolerance, ``xtol_rel = 1e-8`` (LD_SLSQP: and SciPy's
      ``ftol_abs = 1e-6``, or a run at an optimum f = 0 never ends); without ``maxeval`` or
      ``maxtime``, ``maxeval = 1000 * (n + 1)``. An unknown option, or one the method
      does not read, gives a :class:`zefra.UnusedOptionWarning`; a top-level-only option
      in ``local_options`` raises ``ValueError``. Every call of ``fun``, the finite
      differences' included, counts against ``maxeval``.
    - ``progress=True``: a progress bar against ``maxeval`` (or ``maxtime``), drawn with
      tqdm when it is installed, else as a plain line on standard error.
    - ``history=True``: ``result.history`` holds every evaluated value and point; see
      :func:`zefra.plot.convergence`.

    Expensive objectives, evaluated concurrently (as ``workers`` and ``vectorized`` of
    ``scipy.optimize.differential_evolution``):

    - ``workers``: 1 (the default) evaluates ``fun`` here, one point at a time; -1 or a
      number above 1 makes a pool of that many processes (-1: one per core) for this
      call and closes it at the end (a worker that dies raises
      :class:`zefra.WorkerDiedError`, which names it); a map-like callable
      ``workers(func, iterable)`` such as ``multiprocessing.Pool.map`` or
      ``concurrent.futures.Executor.map`` evaluates through it; a
      ``dask.distributed.Client`` evaluates on its cluster (``client.map`` and
      ``client.gather``), so that the same call runs on a ``LocalCluster`` or on many
      machines. Through a map-like callable or a client, ``fun`` and ``args`` must be
      picklable (a function defined at the top of a module); a pool of this call's own, on
      a system that forks, also runs lambdas and closures.
    - ``vectorized=True``: ``fun(points, *args)`` receives an (m, n) array, one point per
      **row**, and returns m values. (``differential_evolution`` passes the transposed
      (n, m) array, one point per column.) Given with ``workers``, ``workers`` wins and
      ``vectorized`` is ignored, with a warning, as in SciPy.

    The methods that choose several points before they need any of their values (the
    original and the tree DIRECT, CRS2's initial population, MLSL's samples, ISRES's and
    ESCH's generations, the initial simplex or interpolation set of Nelder-Mead, Sbplx,
    COBYLA, NEWUOA and BOBYQA) hand such a set over at once: the points are evaluated
    concurrently and the values used in the serial order, so ``x``, ``fun``, ``status``
    and ``nfev`` are exactly those of the run with ``workers=1``. The other points go the
    same way one at a time (a one-point map, or a (1, n) array), so every value of ``fun``
    is computed where the batches are; a gradient function ``jac`` and the constraints
    are evaluated here, never in batches. A set never holds more points than the budget
    has left; when the run stops inside a set (stop value, time, callback), the rest of
    it was computed in vain: ``nfev`` and ``history`` count only the values the method
    used. The callback sees those values in the serial order, once the method has used
    the set; a stop it asks for on a value of a set takes effect at the method's next
    evaluation (the first point of its next set), so that run has the stopping value
    and the values used after it.

    ``fun`` may also be a C-speed function (``scipy.LowLevelCallable``, a ctypes function
    pointer or a capsule) with the C signature
    ``double f(unsigned n, const double *x, double *grad, void *data)``; the run then calls
    it without the interpreter (``args`` and ``jac`` do not apply: it fills ``grad`` itself
    when ``grad`` is not NULL).

    The result (:class:`OptimizeResult`): ``x``, ``fun``, ``success``, ``status`` (the
    library's result code, :class:`zefra.Result`), ``message`` (the reason in words),
    ``nfev`` (every call of ``fun``), ``njev`` (gradients computed), ``nit`` (evaluations
    that improved the best value: the library does not report its methods' iteration
    counters), ``jac`` (gradient-based methods: the gradient at ``x``), ``maxcv`` (the
    largest constraint violation at ``x``, 0 without constraints) and ``method``.
    ``success`` is SciPy's: True when the run ended on its convergence test or the stop
    value (SUCCESS, STOPVAL_REACHED, FTOL_REACHED, XTOL_REACHED), or on its budget
    (MAXEVAL_REACHED, MAXTIME_REACHED) for a global method, whose normal end that is; and
    in every case only when ``x`` satisfies each constraint within its tolerance.

    ``journal``: a path (or a :class:`zefra.Journal`). The run records every value it
    receives in that file before it uses it; called again with the same journal (after the
    process was killed, say), it replays the recorded values without calling ``fun`` and
    goes on where the record ends, with the same ``x``, ``fun``, ``status`` and ``nfev`` as
    a run that was never interrupted. A journal of another problem or other settings is
    refused with ``ValueError``, naming what differs. With a journal, ``nfev`` is the
    library's count of the values the method received (finite-difference steps are not
    counted), ``history`` is read back from the journal (see :func:`zefra.read_journal`),
    and the callback, ``disp`` and ``progress`` see only the values computed live. An
    exception that ends the run (Ctrl-C included) leaves the journal as it was before the
    call that raised, so that the next run goes on from there.

    An exception raised by ``fun``, a constraint or the callback stops the run and
    propagates. ``KeyboardInterrupt`` (Ctrl-C) propagates too, carrying the run so far as
    ``e.result`` (an :class:`OptimizeResult` with the best point and value) and ``e.x``,
    ``e.fun``. Invalid arguments raise ``ValueError``.
    """
    chosen = _method(method)
    x0 = np.atleast_1d(np.asarray(x0, dtype=float)).reshape(-1).copy()
    o = _options.parse(options, renames=chosen.renames)
    local = Algorithm(_algorithm_id(o["local_method"])) if "local_method" in o else None
    if "seed" in o:
        _zefra.srand(int(o["seed"]))
    x0, lb, ub = _start_in_bounds(x0, bounds)
    fd = {"eps": o.get("eps"), "rel": o.get("finite_diff_rel_step"), "lb": lb, "ub": ub}
    objective = _Objective(fun, args, jac, _needs_gradient(chosen.algorithm, local), workers,
                           vectorized, fd)
    context = _options.Context(chosen.algorithm, local, objective.differences, bool(constraints))
    _options.warn_unused(o, context)
    for name, value in chosen.defaults.items():  # SciPy's defaults for an aliased method
        o.setdefault(name, value)
    try:
        opt = Optimizer(chosen.algorithm, x0.size)
        if lb is not None:
            opt.set_lower_bounds(lb)
            opt.set_upper_bounds(ub)
        _settings(opt, o, tol, chosen)
        _local_optimizer(opt, o, local, context)
        if journal is not None:
            journal = _journal.as_journal(journal)
            journal.attach(opt._core)
        objective.install(opt)
        ctol = float(o.get("constraint_tol", 1e-8))
        cons = _Constraints(opt, constraints, x0, fd, ctol)
        monitor = _watch(opt, chosen.algorithm, o, callback, progress, history)
        x, f, status = _run(opt, x0, objective, chosen.algorithm)
        result = _result(opt, x, f, status, chosen.algorithm, objective, cons, callback)
        if journal is not None:
            result.nfev = opt.numevals  # the replayed values too
        if monitor is not None:
            monitor.close(result.nfev, f, result.message)
        if history and journal is not None:
            record = _journal.read_journal(journal.path)
            result.history = {"fun": record.fun[:result.nfev], "x": record.x[:result.nfev]}
        elif history:
            result.history = opt.history
        return result
    finally:
        objective.close(sys.exc_info()[0] is not None)


# ---------------------------------------------------------------------------------------
# The steps of minimize

def _start_in_bounds(x0: NDArray[np.float64], bounds: Any
                     ) -> Tuple[NDArray[np.float64], Any, Any]:
    if bounds is None:
        return x0, None, None
    lb, ub = _bounds_arrays(bounds, x0.size)
    if np.any(lb > ub):
        raise ValueError("a lower bound is above its upper bound")
    clipped = np.clip(x0, lb, ub)
    if not np.array_equal(clipped, x0, equal_nan=True):
        warnings.warn("Initial guess is not within the specified bounds", RuntimeWarning,
                      stacklevel=3)
        x0 = clipped
    return x0, lb, ub


def _settings(opt: Optimizer, o: Dict[str, Any], tol: Optional[float], chosen: _Method) -> None:
    if tol is not None:
        for name in chosen.tol:
            o.setdefault(name, tol)
    if not any(k in o for k in _options.TOLERANCES):
        o["xtol_rel"] = 1e-8
        # SLSQP also stops, as SciPy's, when f changes by less than 1e-6 between iterates:
        # the relative tests alone never end a run whose optimum is at 0 with f = 0
        if chosen.algorithm == Algorithm.LD_SLSQP:
            o["ftol_abs"] = SCIPY_METHODS["slsqp"].defaults["ftol_abs"]
    if "maxeval" not in o and "maxtime" not in o:
        o["maxeval"] = 1000 * (opt.dimension + 1)
    _options.apply(opt, o)


def _local_optimizer(opt: Optimizer, o: Dict[str, Any], local: Optional[Algorithm],
                     context: "_options.Context") -> None:
    if local is None:
        if "local_options" in o or "maxeval_local" in o:
            raise ValueError("local_options and maxeval_local need local_method")
        return
    lo = _options.parse(o.get("local_options"), local=True)
    if "maxeval_local" in o:
        if "maxeval" in lo:
            raise ValueError("give the local budget once: maxeval_local or "
                             "local_options['maxeval']")
        lo["maxeval"] = o["maxeval_local"]
    _options.warn_unused(lo, context._replace(algorithm=local, local=None), local=True)
    lopt = Optimizer(local, opt.dimension)
    _options.apply(lopt, lo)
    opt.set_local_optimizer(lopt)


def _watch(opt: Optimizer, algorithm: Algorithm, o: Dict[str, Any], callback: Any,
           progress: bool, history: bool) -> Optional["_Monitor"]:
    disp = bool(o.get("disp", False))
    monitor = None
    if disp or progress or callback is not None:
        monitor = _Monitor(algorithm.name, disp, progress, callback, opt.get_maxeval(),
                           opt.get_maxtime())
    opt.watch(history, monitor, callback is not None, monitor.interval if monitor else 0.0)
    return monitor


def _run(opt: Optimizer, x0: NDArray[np.float64], objective: "_Objective",
         algorithm: Algorithm) -> Tuple[NDArray[np.float64], float, int]:
    try:
        return opt.run(x0)
    except KeyboardInterrupt as e:
        x, f = getattr(e, "x", None), getattr(e, "fun", float("nan"))
        nfev, njev = objective.counts(opt)
        e.result = OptimizeResult(  # type: ignore[attr-defined]
            message="interrupted (KeyboardInterrupt): x is the best point found before it",
            success=False, status=int(Result.FORCED_STOP), fun=f, x=x, nit=opt.improvements,
            nfev=nfev, njev=njev, method=algorithm.name)
        raise
    finally:
        opt.watch(False, None, False, 0.0)


# What FAILURE means for a family of methods when the method gives no message itself.
_LINE_SEARCH = {Algorithm.LD_LBFGS, Algorithm.LD_VAR1, Algorithm.LD_VAR2, Algorithm.LD_TNEWTON,
                Algorithm.LD_TNEWTON_RESTART, Algorithm.LD_TNEWTON_PRECOND,
                Algorithm.LD_TNEWTON_PRECOND_RESTART}


def _message(opt: Optimizer, status: int, algorithm: Algorithm, objective: "_Objective",
             callback: Any) -> str:
    if objective.exhausted and status == Result.MAXEVAL_REACHED:
        return (result_message(status) + " (every call of fun counts, the finite "
                "differences' included)")
    if status == Result.FORCED_STOP and callback is not None:
        return "FORCED_STOP: the callback asked the run to stop"
    text = result_message(status)
    if opt.message:
        return text + " (%s)" % opt.message
    if status == Result.FAILURE:
        if algorithm in _LINE_SEARCH:
            why = "the line search failed: the gradient may be inaccurate"
            if objective.differences:
                why += " (it is taken by finite differences: try jac='3-point' or an exact jac)"
        else:
            why = "the method could not go on from its last point"
        return "FAILURE: " + why
    if status in _BUDGET and not _ends_on_budget(algorithm):
        return text + " before the method met its tolerances"
    return text


def _result(opt: Optimizer, x: NDArray[np.float64], f: float, status: int,
            algorithm: Algorithm, objective: "_Objective", cons: "_Constraints",
            callback: Any) -> OptimizeResult:
    if objective.exhausted and status in (Result.FORCED_STOP, Result.FAILURE):
        # our own stop, on the budget that fun's calls used up (a method that does not
        # tell a forced stop from its own failure ends FAILURE on it)
        status = int(Result.MAXEVAL_REACHED)
    message = _message(opt, status, algorithm, objective, callback)
    maxcv, feasible = cons.violation(x)
    ended_well = status in _CONVERGED or (status in _BUDGET and _ends_on_budget(algorithm))
    if not feasible:
        message = ("the constraints could not be satisfied: largest violation %.3g "
                   "(tolerance %g); %s" % (maxcv, cons.tol, message))
    jac = objective.gradient_at(opt, x)
    nfev, njev = objective.counts(opt)
    result = OptimizeResult(message=message, success=bool(ended_well and feasible),
                            status=int(status), fun=f, x=x, nit=opt.improvements)
    if jac is not None:
        result.jac = jac
    result.update(nfev=nfev, njev=njev, maxcv=maxcv, method=algorithm.name)
    return result


# ---------------------------------------------------------------------------------------
# The objective: where fun is evaluated, and what that cost

class _Objective:
    """How one minimize call evaluates ``fun``: here (one of the optimizer's calling modes,
    or finite differences over it), in batches (workers, vectorized) or as a C-speed
    function; its counts, and the gradient at the end."""

    def __init__(self, fun: Any, args: Any, jac: Any, want_gradient: bool, workers: Any,
                 vectorized: bool, fd: Dict[str, Any]) -> None:
        if not (jac is None or jac is True or jac is False or callable(jac)
                or jac in ("2-point", "3-point", "cs")):
            raise ValueError("jac must be a function, True, None, '2-point', '3-point' or 'cs'")
        self.lowlevel = _lowlevel.resolve(fun)
        if self.lowlevel is not None and args:
            raise ValueError("args do not apply to a low-level objective (use its user data)")
        self.fun, self.args, self.jac, self.fd = fun, tuple(args), jac, fd
        self.want_gradient = want_gradient
        self.evaluator = None
        self.point_fun, self.point_args, self.point_jac = fun, self.args, jac
        serial = _workers.is_serial(workers)
        if vectorized and not serial:
            warnings.warn("the 'workers' keyword has overridden the 'vectorized' keyword",
                          UserWarning, stacklevel=4)
            vectorized = False
        if vectorized or not serial:
            if self.lowlevel is not None:
                raise ValueError("workers and vectorized take a Python fun, not a C-speed one")
            if vectorized and jac is True:
                raise ValueError("with vectorized=True, fun returns values only: give jac as "
                                 "a function of one point")
            self.evaluator = _workers.make_evaluator(fun, self.args, workers, vectorized,
                                                     jac is True)
            self.point_fun, self.point_args = self.evaluator.one, ()
            if callable(jac):
                self.point_jac = lambda x, jac=jac, args=self.args: jac(x, *args)  # noqa: E731
        self.differences = (want_gradient and self.lowlevel is None and jac is not True
                            and not callable(jac))
        self.diff: Optional[_Differences] = None
        self.extra = (0, 0)  # calls of fun and jac made after the run, for result.jac

    @property
    def exhausted(self) -> bool:
        return self.diff is not None and self.diff.exhausted

    def install(self, opt: Optimizer) -> None:
        if self.lowlevel is not None:
            opt.set_objective_call(self.fun, CallMode.LIBRARY)
        elif self.jac is True:
            opt.set_objective_call(self.point_fun, CallMode.WITH_GRAD, self.point_args)
        elif not self.want_gradient:
            opt.set_objective_call(self.point_fun, CallMode.VALUE, self.point_args)
        elif callable(self.jac):
            opt.set_objective_call(self.point_fun, CallMode.SEPARATE, self.point_args,
                                   self.point_jac)
        else:
            self.diff = _Differences(self.point_fun, self.point_args, self.jac, self.fd, opt)
            opt.set_objective_call(self.diff, CallMode.LIBRARY)
        if self.evaluator is not None:
            opt.set_batch_objective(self.evaluator.batch)

    def counts(self, opt: Optimizer) -> Tuple[int, int]:
        """(nfev, njev): every call of fun, batches included, and the gradients."""
        if self.diff is not None:
            nfev, njev = self.diff.nfev, self.diff.njev
        else:
            nfev, njev = opt.call_counts
        nfev += opt.batch_counts[2]  # the batches' values the method used
        return nfev + self.extra[0], njev + self.extra[1]

    def gradient_at(self, opt: Optimizer, x: NDArray[np.float64]) -> Optional[NDArray[np.float64]]:
        """The gradient at x for a gradient-based method (None for the others)."""
        if not self.want_gradient:
            return None
        if self.diff is not None:
            return self.diff.gradient_at(x)
        kept = opt.last_gradient
        if kept is not None and np.array_equal(kept[0], x):
            return kept[1]
        # not computed at x during the run: once more, counted with the run's calls
        if self.lowlevel is not None:
            g = np.zeros(x.size)
            address, data, _ = self.lowlevel
            _lowlevel.call(address, data, x.copy(), g)
            self.extra = (self.extra[0] + 1, self.extra[1] + 1)
        elif self.jac is True:
            g = np.asarray(self.point_fun(x.copy(), *self.point_args)[1], dtype=float)
            self.extra = (self.extra[0] + 1, self.extra[1] + 1)
        else:
            g = np.asarray(self.point_jac(x.copy(), *self.point_args), dtype=float)
            self.extra = (self.extra[0], self.extra[1] + 1)
        return g.reshape(x.size)

    def close(self, failed: bool) -> None:
        if self.evaluator is not None:
            self.evaluator.close(failed)


# The value an objective gives the library once it has stopped the run itself: large
# enough that no method takes the point, finite so that none trips.
_STOPPING_VALUE = float(np.finfo(float).max)


class _Differences:
    """The library's f(x, grad) over fun(x, *args), with finite-difference gradients, and
    within the evaluation budget: each call of fun counts against it, and a point whose
    gradient would go beyond it ends the run (reported as MAXEVAL_REACHED)."""

    KEEP = 4  # gradients remembered, for result.jac at the best point

    def __init__(self, fun: Callable[..., Any], args: Tuple[Any, ...], jac: Any,
                 fd: Dict[str, Any], opt: Optimizer) -> None:
        self.fun, self.args, self.fd, self.opt = fun, args, fd, opt
        self.kind = jac if jac in ("2-point", "3-point", "cs") else "2-point"
        n = opt.dimension
        self.per_gradient = 2 * n if self.kind == "3-point" else n
        self.budget = opt.get_maxeval()
        self.nfev = self.njev = 0
        self.exhausted = False
        self.gradients: Dict[bytes, NDArray[np.float64]] = {}

    def _affordable(self, calls: int) -> bool:
        return self.budget <= 0 or self.nfev + calls <= self.budget

    def _stop(self) -> None:
        self.exhausted = True
        self.opt.force_stop()

    def call(self, z: NDArray[np.float64]) -> Any:
        self.nfev += 1
        return self.fun(z, *self.args)

    def gradient(self, x: NDArray[np.float64], value: Any) -> NDArray[np.float64]:
        g = approx_gradient(self.call, x, value, self.kind, self.fd["eps"], self.fd["rel"],
                            self.fd["lb"], self.fd["ub"])
        self.njev += 1
        if len(self.gradients) >= self.KEEP:
            self.gradients.pop(next(iter(self.gradients)))
        self.gradients[x.tobytes()] = g
        return g

    def __call__(self, x: NDArray[np.float64], grad: NDArray[np.float64]) -> float:
        if not self._affordable(1):
            self._stop()
            return _STOPPING_VALUE
        value = self.call(x)
        if grad.size:
            if not self._affordable(self.per_gradient):
                self._stop()
                grad[:] = 0.0
                return value
            grad[:] = self.gradient(x, value)
        return value

    def gradient_at(self, x: NDArray[np.float64]) -> Optional[NDArray[np.float64]]:
        """The gradient at x: one taken during the run, else a new one when the budget
        has room for it (with its value), else None."""
        g = self.gradients.get(x.tobytes())
        if g is not None:
            return g
        if not self._affordable(1 + self.per_gradient):
            return None
        return self.gradient(x, self.call(x))
