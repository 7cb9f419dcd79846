"""The options of zefra.minimize: one table for the top level and ``local_options``.

Each row names an option (with SciPy's names for it), says where it may stand (the top
level, ``local_options``, or both), which methods read it, and how it is stored in an
:class:`~zefra.Optimizer`. An option the chosen method does not read gives a
:class:`UnusedOptionWarning`; an unknown name gives one too (SciPy warns the same way);
an option that has no meaning for a subordinate optimizer raises ``ValueError`` when it
stands in ``local_options``.
"""
from __future__ import annotations

import warnings
from typing import Any, Callable, Dict, NamedTuple, Optional, Tuple

from ._optimizer import Algorithm, Optimizer

__all__ = ["UnusedOptionWarning", "OPTIONS", "parse", "warn_unused", "apply"]


class UnusedOptionWarning(RuntimeWarning):
    """An option that the run does not read (unknown, or not read by the method)."""


A = Algorithm
POPULATION = {A.GN_CRS2_LM, A.GN_MLSL, A.GD_MLSL, A.GN_MLSL_LDS, A.GD_MLSL_LDS, A.G_MLSL,
              A.G_MLSL_LDS, A.GN_ISRES, A.GN_ESCH, A.GD_STOGO_RAND}
LIMITED_MEMORY = {A.LD_LBFGS, A.LD_VAR1, A.LD_VAR2, A.LD_TNEWTON, A.LD_TNEWTON_RESTART,
                  A.LD_TNEWTON_PRECOND, A.LD_TNEWTON_PRECOND_RESTART}
STEPPING = {A.LN_PRAXIS, A.LN_COBYLA, A.LN_NEWUOA, A.LN_NEWUOA_BOUND, A.LN_NELDERMEAD,
            A.LN_SBPLX, A.LN_BOBYQA}
# the methods that run a subordinate optimizer of the caller's choice
COMPOSITE = {A.GN_MLSL, A.GD_MLSL, A.GN_MLSL_LDS, A.GD_MLSL_LDS, A.G_MLSL, A.G_MLSL_LDS,
             A.LN_AUGLAG, A.LD_AUGLAG, A.LN_AUGLAG_EQ, A.LD_AUGLAG_EQ, A.AUGLAG, A.AUGLAG_EQ}
del A


class Context(NamedTuple):
    """What decides whether an option is read: the method (and its local one), and
    whether the run takes finite differences or has constraints."""
    algorithm: Algorithm
    local: Optional[Algorithm]
    differences: bool
    constrained: bool


def _always(c: Context) -> bool:
    return True


def _steps(c: Context) -> bool:
    # a composite hands its initial steps down to its local optimizer
    return c.algorithm in STEPPING or (c.algorithm in COMPOSITE and c.local in STEPPING)


def _composite(c: Context) -> bool:
    return c.algorithm in COMPOSITE


class Option(NamedTuple):
    name: str
    scipy: Tuple[str, ...]        # SciPy's names for the same setting
    local: bool                   # may stand in local_options too
    used: Callable[[Context], bool]
    store: Optional[Callable[[Optimizer, Any], None]]  # None: minimize reads it itself


def _setter(name: str, convert: Callable[[Any], Any] = float) -> Callable[[Optimizer, Any], None]:
    def store(opt: Optimizer, value: Any) -> None:
        getattr(opt, "set_" + name)(convert(value))
    return store


def _params(opt: Optimizer, value: Dict[str, float]) -> None:
    for name, v in value.items():
        opt.set_param(name, v)


def _keep(value: Any) -> Any:
    return value


OPTIONS = [
    Option("maxeval", ("maxiter", "maxfev", "maxfun"), True, _always, _setter("maxeval", int)),
    Option("maxtime", (), True, _always, _setter("maxtime")),
    Option("stopval", (), True, _always, _setter("stopval")),
    Option("ftol_rel", ("ftol",), True, _always, _setter("ftol_rel")),
    Option("ftol_abs", ("fatol",), True, _always, _setter("ftol_abs")),
    Option("xtol_rel", ("xtol",), True, _always, _setter("xtol_rel")),
    Option("xtol_abs", ("xatol",), True, _always, _setter("xtol_abs", _keep)),
    Option("x_weights", (), True, _always, _setter("x_weights", _keep)),
    Option("population", (), True, lambda c: c.algorithm in POPULATION,
           _setter("population", int)),
    Option("vector_storage", (), True, lambda c: c.algorithm in LIMITED_MEMORY,
           _setter("vector_storage", int)),
    Option("initial_step", ("rhobeg",), True, _steps, _setter("initial_step", _keep)),
    Option("params", (), True, _always, _params),
    Option("local_method", (), False, _composite, None),
    Option("local_options", (), False, _composite, None),
    Option("maxeval_local", (), False, _composite, None),
    Option("seed", (), False, _always, None),
    Option("disp", (), False, _always, None),
    Option("eps", (), False, lambda c: c.differences, None),
    Option("finite_diff_rel_step", (), False, lambda c: c.differences, None),
    Option("constraint_tol", ("catol",), False, lambda c: c.constrained, None),
]
_BY_NAME = {o.name: o for o in OPTIONS}
_ALIASES = {alias: o.name for o in OPTIONS for alias in o.scipy}

# the stopping tests minimize fills in when the caller gives none
TOLERANCES = ("ftol_rel", "ftol_abs", "xtol_rel", "xtol_abs")


def parse(options: Optional[Dict[str, Any]], local: bool = False,
          renames: Optional[Dict[str, str]] = None) -> Dict[str, Any]:
    """The options under the library's names. ``renames`` maps SciPy's names that a
    method alias gives another meaning (SLSQP's ``ftol`` is an absolute test)."""
    out: Dict[str, Any] = {}
    unknown = []
    for key, value in (options or {}).items():
        name = (renames or {}).get(key) or _ALIASES.get(key, key)
        row = _BY_NAME.get(name)
        if row is None:
            unknown.append(key)
            continue
        if local and not row.local:
            raise ValueError("option %r does not apply to the local optimizer: give it at the "
                             "top level of options" % key)
        if name in out:
            raise ValueError("option %r is given twice (as %r too)" % (name, key))
        out[name] = value
    if unknown:
        warnings.warn("Unknown solver options%s: %s" % (" in local_options" if local else "",
                                                        ", ".join(sorted(unknown))),
                      UnusedOptionWarning, stacklevel=4)
    return out


def warn_unused(o: Dict[str, Any], context: Context, local: bool = False) -> None:
    """A warning naming every option of ``o`` that the run will not read."""
    unused = sorted(k for k in o if not _BY_NAME[k].used(context))
    if unused:
        warnings.warn("%s not read by %s: %s" % (
            "Options in local_options" if local else "Options", context.algorithm.name,
            ", ".join(unused)), UnusedOptionWarning, stacklevel=4)


def apply(opt: Optimizer, o: Dict[str, Any]) -> None:
    """Stores the options that are settings of the optimizer, in the table's order."""
    for row in OPTIONS:
        if row.name in o and row.store is not None:
            row.store(opt, o[row.name])

