"""zefra.minimize: the library's algorithms in the shape of scipy.optimize.minimize."""
from __future__ import annotations

import inspect
import sys
import time
import warnings
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _journal, _lowlevel, _workers, _zefra
from ._optimizer import Algorithm, Optimizer, Result, _algorithm_id, result_message

__all__ = ["minimize", "OptimizeResult", "approx_gradient"]

EPS = float(np.finfo(float).eps)


class OptimizeResult(dict):
    """The outcome of :func:`minimize`, as SciPy's ``OptimizeResult``.

    Attributes: ``x`` (best point), ``fun`` (its value), ``nfev`` (calls of ``fun``,
    finite-difference ones included), ``njev`` (gradients computed), ``status`` (the
    library's result code, see :class:`zefra.Result`), ``success`` (``status > 0``),
    ``message``, ``constraint_violation`` (largest violation of a constraint at ``x``, 0
    when feasible), ``method``, and ``history`` (``{"fun": values, "x": points}`` of every
    evaluation) when ``history=True``.
    """

    def __getattr__(self, name: str) -> Any:
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    __setattr__ = dict.__setitem__  # type: ignore[assignment]
    __delattr__ = dict.__delitem__  # type: ignore[assignment]

    def __repr__(self) -> str:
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
# Options

# SciPy's names beside the library's own.
_SCIPY_NAMES = {"maxiter": "maxeval", "maxfev": "maxeval", "maxfun": "maxeval",
                "ftol": "ftol_rel", "fatol": "ftol_abs", "xtol": "xtol_rel",
                "xatol": "xtol_abs", "rhobeg": "initial_step"}
_LIBRARY_NAMES = {"maxeval", "maxtime", "stopval", "ftol_rel", "ftol_abs", "xtol_rel",
                  "xtol_abs", "x_weights", "population", "vector_storage", "initial_step",
                  "params", "local_method", "local_options", "seed", "disp", "eps",
                  "finite_diff_rel_step", "constraint_tol", "maxeval_local"}
_TOLERANCES = ("ftol_rel", "ftol_abs", "xtol_rel", "xtol_abs")


def _normalize_options(options: Optional[Dict[str, Any]]) -> Dict[str, Any]:
    out: Dict[str, Any] = {}
    unknown = []
    for key, value in (options or {}).items():
        name = _SCIPY_NAMES.get(key, key)
        if name not in _LIBRARY_NAMES:
            unknown.append(key)
            continue
        out[name] = value
    if unknown:
        warnings.warn("Unknown solver options: %s" % ", ".join(sorted(unknown)), RuntimeWarning,
                      stacklevel=3)
    return out


def _needs_gradient(method: Algorithm, local: Optional[Algorithm]) -> bool:
    if method.name[1:2] == "D":
        return True
    return local is not None and local.name[1:2] == "D"


def _apply_settings(opt: Optimizer, o: Dict[str, Any], n: int, tol: Optional[float]) -> None:
    if tol is not None:
        o.setdefault("xtol_rel", tol)
        o.setdefault("ftol_rel", tol)
    if not any(k in o for k in _TOLERANCES):
        o["xtol_rel"] = 1e-8
    if "maxeval" not in o and "maxtime" not in o:
        o["maxeval"] = 1000 * (n + 1)
    for name in ("stopval", "ftol_rel", "ftol_abs", "xtol_rel"):
        if name in o:
            getattr(opt, "set_" + name)(float(o[name]))
    if "xtol_abs" in o:
        opt.set_xtol_abs(o["xtol_abs"])
    if "x_weights" in o:
        opt.set_x_weights(o["x_weights"])
    if "maxeval" in o:
        opt.set_maxeval(int(o["maxeval"]))
    if "maxtime" in o:
        opt.set_maxtime(float(o["maxtime"]))
    if "population" in o:
        opt.set_population(int(o["population"]))
    if "vector_storage" in o:
        opt.set_vector_storage(int(o["vector_storage"]))
    if "initial_step" in o:
        opt.set_initial_step(o["initial_step"])
    for name, value in (o.get("params") or {}).items():
        opt.set_param(name, value)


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

    - ``method``: an algorithm (``"LN_BOBYQA"``, ``zefra.Algorithm.LD_SLSQP``, or an id).
    - ``jac``: a function returning the gradient, ``True`` when ``fun`` returns ``(f, g)``,
      or ``"2-point"``/``"3-point"``/``"cs"``; ``None`` means "2-point" finite differences
      when the method uses gradients (see :func:`approx_gradient` for the step rules).
    - ``bounds``: a sequence of ``(min, max)`` pairs (None for no bound) or a
      ``scipy.optimize.Bounds``. A start outside them is moved inside, with a warning.
    - ``constraints``: dicts ``{"type": "ineq" | "eq", "fun", "jac", "args"}`` with SciPy's
      convention (``ineq`` means ``fun(x) >= 0``), ``NonlinearConstraint`` or
      ``LinearConstraint``; converted to the library's ``c(x) <= 0``. A method that takes no
      constraints of a kind raises ``ValueError``.
    - ``tol``: sets ``xtol_rel`` and ``ftol_rel`` unless given in ``options``.
    - ``callback``: called after each evaluation that improves the best value, as
      ``callback(intermediate_result)`` (an :class:`OptimizeResult` with ``x``, ``fun``,
      ``nfev``) when its one parameter has that name, else ``callback(xk)``. Returning True
      or raising ``StopIteration`` stops the run (status FORCED_STOP).
    - ``options``: the library's names (``maxeval``, ``maxtime``, ``stopval``, ``ftol_rel``,
      ``ftol_abs``, ``xtol_rel``, ``xtol_abs``, ``x_weights``, ``population``,
      ``vector_storage``, ``initial_step``, ``params`` (a dict of named parameters),
      ``local_method`` and ``local_options`` (for AUGLAG, MLSL and other methods with a
      subordinate optimizer), ``seed``, ``constraint_tol``) and SciPy's where they apply:
      ``maxiter``/``maxfev``/``maxfun`` (the evaluation budget: the library counts
      evaluations, not iterations), ``ftol`` (``ftol_rel``), ``fatol`` (``ftol_abs``),
      ``xtol`` (``xtol_rel``), ``xatol`` (``xtol_abs``), ``rhobeg`` (``initial_step``),
      ``eps`` (absolute finite-difference step), ``finite_diff_rel_step`` and ``disp``
      (a progress line about once a second: evaluations, best value, elapsed time; then a
      summary). Without any tolerance, ``xtol_rel = 1e-8``; without ``maxeval`` or
      ``maxtime``, ``maxeval = 1000 * (n + 1)``.
    - ``progress=True``: a progress bar against ``maxeval`` (or ``maxtime``), drawn with
      tqdm when it is installed, else as a plain line on standard error.
    - ``history=True``: ``result.history`` holds every evaluated value and point; see
      :func:`zefra.plot.convergence`.

    Expensive objectives, evaluated concurrently (as ``workers`` and ``vectorized`` of
    ``scipy.optimize.differential_evolution``):

    - ``workers``: 1 (the default) evaluates ``fun`` here, one point at a time; -1 or a
      number above 1 makes a ``multiprocessing`` pool of that many processes (-1: one per
      core) for this call and closes it at the end; a map-like callable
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

    ``journal``: a path (or a :class:`zefra.Journal`). The run records every value it
    receives in that file before it uses it; called again with the same journal (after the
    process was killed, say), it replays the recorded values without calling ``fun`` and
    goes on where the record ends, with the same ``x``, ``fun``, ``status`` and ``nfev`` as
    a run that was never interrupted. A journal of another problem or other settings is
    refused with ``ValueError``, naming what differs. With a journal, ``nfev`` is the
    library's count of the values the method received (finite-difference steps are not
    counted), ``history`` is read back from the journal (see :func:`zefra.read_journal`),
    and the callback, ``disp`` and ``progress`` see only the values computed live.

    An exception raised by ``fun``, a constraint or the callback stops the run and
    propagates; so does ``KeyboardInterrupt``. Invalid arguments raise ``ValueError``.
    """
    x0 = np.atleast_1d(np.asarray(x0, dtype=float)).reshape(-1).copy()
    n = x0.size
    o = _normalize_options(options)
    algorithm = Algorithm(_algorithm_id(method))
    local = Algorithm(_algorithm_id(o["local_method"])) if "local_method" in o else None
    want_gradient = _needs_gradient(algorithm, local)

    if "seed" in o:
        _zefra.srand(int(o["seed"]))

    lb = ub = None
    if bounds is not None:
        lb, ub = _bounds_arrays(bounds, n)
        if np.any(lb > ub):
            raise ValueError("a lower bound is above its upper bound")
        clipped = np.clip(x0, lb, ub)
        if not np.array_equal(clipped, x0, equal_nan=True):
            warnings.warn("Initial guess is not within the specified bounds", RuntimeWarning,
                          stacklevel=2)
            x0 = clipped
    fd = {"eps": o.get("eps"), "rel": o.get("finite_diff_rel_step"), "lb": lb, "ub": ub}

    counts = {"nfev": 0, "njev": 0}
    lowlevel = _lowlevel.resolve(fun) is not None
    if lowlevel and args:
        raise ValueError("args do not apply to a low-level objective (use its user data)")
    if not (jac is None or jac is True or jac is False or callable(jac)
            or jac in ("2-point", "3-point", "cs")):
        raise ValueError("jac must be a function, True, None, '2-point', '3-point' or 'cs'")
    evaluator = None
    point_fun, point_args, point_jac = fun, tuple(args), jac
    serial = _workers.is_serial(workers)
    if vectorized and not serial:
        warnings.warn("the 'workers' keyword has overridden the 'vectorized' keyword",
                      UserWarning, stacklevel=2)
        vectorized = False
    if vectorized or not serial:
        if lowlevel:
            raise ValueError("workers and vectorized take a Python fun, not a C-speed one")
        if vectorized and jac is True:
            raise ValueError("with vectorized=True, fun returns values only: give jac as a "
                             "function of one point")
        evaluator = _workers.make_evaluator(fun, tuple(args), workers, vectorized, jac is True)
        point_fun, point_args = evaluator.one, ()
        if callable(jac):
            point_jac = lambda x, jac=jac, args=tuple(args): jac(x, *args)  # noqa: E731
    try:
        fd_counted = False
        if lowlevel:
            call = (fun, _LIBRARY, (), None)
        elif jac is True:
            call = (point_fun, _WITH_GRAD, point_args, None)
        elif not want_gradient:
            call = (point_fun, _VALUE, point_args, None)
        elif callable(jac):
            call = (point_fun, _SEPARATE, point_args, point_jac)
        else:
            call = (_fd_objective(point_fun, point_args, jac, counts, fd), _LIBRARY, (), None)
            fd_counted = True

        opt = Optimizer(algorithm, n)
        opt._core.set_objective(call[0], False, None, call[1], call[2], call[3])
        if evaluator is not None:
            opt._core.set_batch_objective(evaluator.batch)
        if lb is not None:
            opt.set_lower_bounds(lb)
            opt.set_upper_bounds(ub)
        _apply_settings(opt, o, n, tol)
        if journal is not None:
            journal = _journal.as_journal(journal)
            journal.attach(opt._core)
        if local is not None:
            lopt = Optimizer(local, n)
            lo = dict(o.get("local_options") or {})
            for name in ("ftol_rel", "ftol_abs", "xtol_rel"):
                if name in lo:
                    getattr(lopt, "set_" + name)(float(lo[name]))
            if "xtol_abs" in lo:
                lopt.set_xtol_abs(lo["xtol_abs"])
            if "maxeval" in lo:
                lopt.set_maxeval(int(lo["maxeval"]))
            opt.set_local_optimizer(lopt)

        ineq, eq = _convert_constraints(constraints, x0, fd) if constraints else ([], [])
        ctol = float(o.get("constraint_tol", 0.0))
        for c in ineq:
            opt.add_inequality_mconstraint(c, np.full(c.rows.size, ctol))
        for c in eq:
            opt.add_equality_mconstraint(c, np.full(c.rows.size, ctol))

        disp = bool(o.get("disp", False))
        monitor = None
        if disp or progress or callback is not None:
            monitor = _Monitor(algorithm.name, disp, progress, callback, opt.get_maxeval(),
                               opt.get_maxtime())
        opt._core.set_watch(history, monitor, callback is not None,
                            monitor.interval if monitor else 0.0)

        try:
            x, f, status = opt._core.run(x0)
        except BaseException:
            if journal is not None:
                _journal.forget_interruption(journal.path)
            raise
        finally:
            opt._core.set_watch(False, None, False, 0.0)
        if fd_counted:
            nfev, njev = counts["nfev"], counts["njev"]
        else:
            nfev, njev = opt._core.get_counts()
        nfev += opt._core.get_batch_counts()[2]  # the batches' values the method used
        if journal is not None:
            nfev = opt.numevals  # the replayed values too
        message = result_message(status)
        if status == Result.FORCED_STOP and callback is not None:
            message = "FORCED_STOP: the callback asked the run to stop"
        elif opt.message:
            message += " (%s)" % opt.message
        if monitor is not None:
            monitor.close(nfev, f, message)

        violation = 0.0
        for c in ineq:
            violation = max(violation, float(np.max(c.values(x), initial=0.0)))
        for c in eq:
            violation = max(violation, float(np.max(np.abs(c.values(x)), initial=0.0)))

        result = OptimizeResult(x=x, fun=f, status=int(status), success=bool(status > 0),
                                message=message, nfev=nfev, njev=njev,
                                constraint_violation=violation, method=algorithm.name)
        if history and journal is not None:
            record = _journal.read_journal(journal.path)
            result.history = {"fun": record.fun[:nfev], "x": record.x[:nfev]}
        elif history:
            result.history = opt._core.get_history()
        return result
    finally:
        if evaluator is not None:
            evaluator.close(sys.exc_info()[0] is not None)


# How the extension calls the objective (see Callback::Mode in the extension).
_LIBRARY, _VALUE, _WITH_GRAD, _SEPARATE = 0, 1, 2, 3


def _fd_objective(fun: Callable[..., Any], args: Tuple[Any, ...], jac: Any,
                  counts: Dict[str, int], fd: Dict[str, Any]) -> Callable[..., float]:
    """The library's f(x, grad) over fun(x, *args), with finite-difference gradients."""
    kind = jac if jac in ("2-point", "3-point", "cs") else "2-point"

    def counted(z: NDArray[np.float64]) -> Any:
        counts["nfev"] += 1
        return fun(z, *args)

    def f(x: NDArray[np.float64], grad: NDArray[np.float64]) -> float:
        counts["nfev"] += 1
        value = fun(x, *args)
        if grad.size:
            counts["njev"] += 1
            grad[:] = approx_gradient(counted, x, value, kind, fd["eps"], fd["rel"], fd["lb"],
                                      fd["ub"])
        return value
    return f
