"""The command line, ``python -m zefra``: a run whose objective other programs evaluate.

    python -m zefra start  PROBLEM JOURNAL            a new run; prints the first points
    python -m zefra ask    PROBLEM JOURNAL            prints the points to evaluate next
    python -m zefra tell   PROBLEM JOURNAL [FILE...]  records their values
    python -m zefra result PROBLEM JOURNAL            prints the outcome of a finished run

PROBLEM is a JSON file: ``{"method": "LN_BOBYQA", "x0": [0, 0], "bounds": [[-5, 5], [-5,
null]], "options": {"maxeval": 200, "xtol_rel": 1e-6}, "seed": 1, "constraints": [{"type":
"ineq", "size": 1}]}`` (only ``method`` and ``x0`` are required; the options are
:func:`zefra.minimize`'s). It is data only: nothing in it is run. The points come out as
JSON lines ``{"i": 0, "x": [...]}``; the values go in as JSON lines ``{"x": [...], "f":
value}`` (with ``"c": [...]`` when the problem has constraints, SciPy's signs, and
``"grad"``/``"cgrad"`` when the line of ``ask`` says ``"gradient": true``), from the files
named or standard input, in any order: each is matched to its point by ``x``, exactly.

Every state is in the journal: any of these commands may be killed at any moment, and the
next one carries on. Exit status: 0, 1 on an error (the message on standard error), 3 from
``result`` while the run is not over.
"""
from __future__ import annotations

import argparse
import fcntl
import json
import math
import os
import sys
import warnings
from typing import Any, Dict, Iterable, List, Optional, Sequence, TextIO

import numpy as np

from ._asktell import AskTell

__all__ = ["main"]

PROBLEM_LIMIT = 1 << 20  # bytes: a problem file is a few lines
_PROBLEM_KEYS = {"method", "x0", "bounds", "options", "seed", "constraints"}


class CommandError(Exception):
    """An error the command reports in one line and exit status 1."""


def _reject_constant(name: str) -> float:
    raise CommandError("NaN and Infinity are not numbers here (write null for no bound)")


def _number(v: Any, what: str) -> float:
    if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
        raise CommandError("%s must be a finite number, not %s" % (what, json.dumps(v)))
    return float(v)


def load_problem(path: str) -> Dict[str, Any]:
    """The problem file, checked: AskTell's arguments."""
    try:
        with open(path, "rb") as f:
            text = f.read(PROBLEM_LIMIT + 1)
    except OSError as e:
        raise CommandError("cannot read the problem file %s: %s" % (path, e.strerror))
    if len(text) > PROBLEM_LIMIT:
        raise CommandError("the problem file %s is larger than %d bytes" % (path, PROBLEM_LIMIT))
    try:
        p = json.loads(text.decode("utf-8"), parse_constant=_reject_constant)
    except (UnicodeDecodeError, ValueError) as e:
        raise CommandError("the problem file %s is not JSON: %s" % (path, e))
    if not isinstance(p, dict):
        raise CommandError("the problem file holds a JSON object")
    unknown = set(p) - _PROBLEM_KEYS
    if unknown:
        raise CommandError("the problem file has unknown keys: %s (it takes %s)" % (
            ", ".join(sorted(unknown)), ", ".join(sorted(_PROBLEM_KEYS))))
    for key in ("method", "x0"):
        if key not in p:
            raise CommandError("the problem file needs %r" % key)
    if not isinstance(p["method"], str):
        raise CommandError("'method' is an algorithm's name, such as \"LN_BOBYQA\"")
    if not isinstance(p["x0"], list) or not p["x0"]:
        raise CommandError("'x0' is a list of numbers")
    x0 = [_number(v, "x0[%d]" % i) for i, v in enumerate(p["x0"])]
    bounds = p.get("bounds")
    if bounds is not None:
        if not isinstance(bounds, list) or len(bounds) != len(x0) or not all(
                isinstance(b, list) and len(b) == 2 for b in bounds):
            raise CommandError("'bounds' is a list of one [min, max] pair per variable "
                               "(null for no bound)")
        bounds = [tuple(None if v is None else _number(v, "a bound") for v in b) for b in bounds]
    options = p.get("options") or {}
    if not isinstance(options, dict):
        raise CommandError("'options' is a JSON object of minimize's options")
    options = dict(options)
    if "seed" in p:
        if isinstance(p["seed"], bool) or not isinstance(p["seed"], int) or p["seed"] < 0:
            raise CommandError("'seed' is a non-negative integer")
        options["seed"] = p["seed"]
    return {"method": p["method"], "x0": x0, "bounds": bounds, "options": options,
            "constraints": p.get("constraints") or []}


def open_run(problem: Dict[str, Any], journal: str) -> AskTell:
    with warnings.catch_warnings():
        # a misspelt option would otherwise be a warning lost in a job's log
        warnings.filterwarnings("error", message="Unknown solver options")
        try:
            return AskTell(problem["method"], problem["x0"], bounds=problem["bounds"],
                           constraints=problem["constraints"], options=problem["options"],
                           journal=journal)
        except (ValueError, TypeError, RuntimeWarning) as e:
            raise CommandError(str(e))


def _run_call(run: AskTell, what: str, *args: Any) -> Any:
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message="Unknown solver options")
        try:
            return getattr(run, what)(*args)
        except (ValueError, RuntimeError, RuntimeWarning) as e:
            raise CommandError(str(e))


def _point_lines(run: AskTell, points: np.ndarray) -> Iterable[str]:
    extra: Dict[str, Any] = {}
    if run.needs_gradient:
        extra["gradient"] = True
    if run.needs_constraints:
        extra["constraints"] = run.n_constraints
    for i, x in enumerate(points):
        yield json.dumps(dict({"i": i, "x": [float(v) for v in x]}, **extra))


def _print_points(run: AskTell, out: TextIO) -> None:
    points = _run_call(run, "ask")
    for line in _point_lines(run, points):
        out.write(line + "\n")
    out.flush()
    if not points.shape[0]:
        print("zefra: the run is over (%s): see 'result'" % run.result.message, file=sys.stderr)


def _read_items(f: TextIO, source: str, lines: List[Dict[str, Any]]) -> None:
    for number, text in enumerate(f, 1):
        if not text.strip():
            continue
        where = "%s, line %d" % (source, number)
        try:
            item = json.loads(text)
        except ValueError as e:
            raise CommandError("%s is not JSON: %s" % (where, e))
        if not isinstance(item, dict) or "x" not in item or "f" not in item:
            raise CommandError('%s: a value is {"x": [...], "f": value}' % where)
        item["_where"] = where
        lines.append(item)


def _value_lines(sources: Sequence[str]) -> List[Dict[str, Any]]:
    lines: List[Dict[str, Any]] = []
    for source in sources or ["-"]:
        if source == "-":
            _read_items(sys.stdin, "standard input", lines)
            continue
        try:
            with open(source, encoding="utf-8") as f:
                _read_items(f, source, lines)
        except OSError as e:
            raise CommandError("cannot read %s: %s" % (source, e.strerror))
    return lines


def _floats(v: Any, where: str, what: str) -> np.ndarray:
    try:
        a = np.asarray(v, dtype=float)
    except (TypeError, ValueError):
        raise CommandError("%s: %s must be numbers" % (where, what))
    return a


def tell(run: AskTell, sources: Sequence[str]) -> int:
    points = _run_call(run, "ask")
    if not points.shape[0]:
        raise CommandError("the run is over: it needs no more values")
    by_point: Dict[bytes, Dict[str, Any]] = {}
    for item in _value_lines(sources):
        x = _floats(item["x"], item["_where"], "x").reshape(-1)
        if x.size != run.n or not any(x.tobytes() == p.tobytes() for p in points):
            raise CommandError("%s: the run does not wait for a value at this x (run 'ask' "
                               "for the points it waits for)" % item["_where"])
        by_point[x.tobytes()] = item
    missing = [i for i, p in enumerate(points) if p.tobytes() not in by_point]
    if missing:
        raise CommandError("no value for %d of the %d points asked (i = %s): nothing recorded"
                           % (len(missing), points.shape[0], ", ".join(map(str, missing[:10]))))
    items = [by_point[p.tobytes()] for p in points]
    # null: the evaluation failed (the method gets NaN, as from an objective)
    values = [math.nan if item["f"] is None else _number(item["f"], "%s: f" % item["_where"])
              for item in items]
    one = items[0]  # constraints and gradients are asked one point at a time
    extra = [_floats(one[key], one["_where"], key) if key in one else None
             for key in ("c", "grad", "cgrad")]
    _run_call(run, "tell", values, *extra)
    return len(values)


def result_text(run: AskTell) -> str:
    r = run.result
    return json.dumps({"x": [float(v) for v in r.x], "fun": float(r.fun), "status": r.status,
                       "success": r.success, "message": r.message, "nfev": r.nfev,
                       "maxcv": r.maxcv,
                       "x_hex": [float(v).hex() for v in r.x], "fun_hex": float(r.fun).hex()})


def _lock(path: str) -> Any:
    """Serializes the commands on one problem: the journal's ask and tell see one state."""
    f = open(path, "rb")
    fcntl.flock(f.fileno(), fcntl.LOCK_EX)
    return f


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m zefra", description=(
        "A run whose objective other programs evaluate: the points go out as JSON lines, "
        "their values come back as JSON lines, and every state is in the journal."))
    sub = parser.add_subparsers(dest="command", required=True)
    for name, text in (("start", "start a new run and print the first points"),
                       ("ask", "print the points whose values the run needs next"),
                       ("tell", "record the values of the points asked"),
                       ("result", "print the outcome of a finished run")):
        p = sub.add_parser(name, help=text, description=text)
        p.add_argument("problem", help="the problem file (JSON)")
        p.add_argument("journal", help="the run's journal")
        if name == "tell":
            p.add_argument("values", nargs="*", help="files of JSON lines (default, or -: "
                                                     "standard input)")
    args = parser.parse_args(argv)
    try:
        problem = load_problem(args.problem)
        journal = args.journal
        if os.path.isdir(journal):
            raise CommandError("the journal %s is a folder" % journal)
        lock = _lock(args.problem)
        try:
            if args.command == "start":
                try:  # a new, empty file; never another run's journal
                    os.close(os.open(journal, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
                except FileExistsError:
                    raise CommandError("the journal %s exists: 'ask' carries its run on"
                                       % journal)
                except OSError as e:
                    raise CommandError("cannot create the journal %s: %s" % (journal, e.strerror))
            elif not os.path.exists(journal):
                raise CommandError("no journal %s: 'start' makes one" % journal)
            run = open_run(problem, journal)
            if args.command in ("start", "ask"):
                _print_points(run, sys.stdout)
            elif args.command == "tell":
                count = tell(run, args.values)
                print("zefra: recorded %d value%s" % (count, "" if count == 1 else "s"),
                      file=sys.stderr)
            else:
                if _run_call(run, "ask").shape[0]:
                    print("zefra: the run is not over: it waits for %d point(s)"
                          % run.ask().shape[0], file=sys.stderr)
                    return 3
                print(result_text(run))
        finally:
            lock.close()
    except CommandError as e:
        print("zefra: error: %s" % e, file=sys.stderr)
        return 1
    return 0
