"""Journals of runs: the settings handed to an optimizer, and the reader of the file.

A journal (see docs/journal.md) is the file in which a run records every value it
receives; a run started again with the same journal replays them and goes on. This module
reads it in pure Python: the framing, the per-record CRC-32, the header's text and the
records of values, so that a finished or running journal is also the run's history.
"""
from __future__ import annotations

import os
import struct
import zlib
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np
from numpy.typing import NDArray

__all__ = ["Journal", "JournalContents", "JournalError", "read_journal"]

MAGIC = b"ZEFRAJNL"
FORMAT = 1  # the format this reader knows (the header's "zefra-journal" line)
_FRAME = struct.Struct("<II")  # size of type and payload, its complement
_CRC = struct.Struct("<I")
# Owners of a function record.
_OBJECTIVE, _INEQUALITY, _EQUALITY = 0, 1, 2
_WITH_GRADIENT, _WITH_CONSTRAINTS = 1, 2


class JournalError(ValueError):
    """A file that is not a journal, in a format this release does not read, or damaged
    before its last record."""


class Journal:
    """A journal for :func:`zefra.minimize`'s ``journal=`` (a path alone is the same as
    ``Journal(path)``): ``sync=True`` syncs each record to disk before its value is used, so
    that the record survives the machine losing power, not only the process being killed
    (at the cost of one disk sync per evaluation)."""

    def __init__(self, path: Union[str, "os.PathLike[str]"], sync: bool = False,
                 *, _ask: bool = False) -> None:
        self.path = os.fspath(path)
        if not self.path:
            raise ValueError("the journal's path is empty")
        self.sync = bool(sync)
        self._ask = _ask
        self._core: Any = None  # the optimizer of the last run that used it

    def attach(self, core: Any) -> None:
        """Gives the journal to an optimizer (the extension's) before its run."""
        core.set_journal(self.path)
        core.set_journal_sync(self.sync)
        core.set_journal_ask(self._ask)
        self._core = core

    def pending(self) -> Tuple[NDArray[np.float64], int]:
        """The points an ask-mode run waits for ((0, n) when none) and the request's flags."""
        return self._core.get_pending()

    def tell(self, values: NDArray[np.float64], gradient: Optional[NDArray[np.float64]],
             constraints: Optional[NDArray[np.float64]],
             constraint_gradients: Optional[NDArray[np.float64]]) -> None:
        """Appends the values of the pending request to the journal."""
        self._core.tell(values, gradient, constraints, constraint_gradients)

    def __repr__(self) -> str:
        return "zefra.Journal(%r%s)" % (self.path, ", sync=True" if self.sync else "")


def as_journal(journal: Any) -> Journal:
    """minimize's ``journal=``: a path or a :class:`Journal`."""
    if isinstance(journal, Journal):
        return journal
    if isinstance(journal, (str, bytes, os.PathLike)):
        return Journal(os.fsdecode(journal))
    raise TypeError("journal must be a path or a zefra.Journal, not %r" % (journal,))


# ---------------------------------------------------------------------------------------
# Reading

class JournalContents:
    """What :func:`read_journal` found in a journal.

    - ``x`` (k, n) and ``fun`` (k,): every objective value the run received, in order,
      with the point it was asked at (the caller's values: not negated for a maximization;
      a batch's values all, also those a stop inside the set left unused).
    - ``header``: the settings that decide the run, ``{key: text}`` (``"algorithm"``,
      ``"n"``, ``"lower_bounds"``, ...; numbers in C99 hexadecimal form, exact).
    - ``result``: ``None`` while the run has not ended, else ``{"status", "nfev", "fun",
      "x"}`` of its end.
    - ``dropped``: the bytes of a torn last record (the process killed while writing it),
      which a resumed run drops; 0 for a journal written to its end.
    - ``constraint_x``, ``constraint_values``: the points at which all the constraints'
      values were told to an ask-mode run, and those values (the library's form,
      ``c(x) <= 0``, the inequalities first).
    """

    def __init__(self) -> None:
        self.header: Dict[str, str] = {}
        self.n = 0
        self.result: Optional[Dict[str, Any]] = None
        self.dropped = 0
        self._x: List[NDArray[np.float64]] = []
        self._f: List[NDArray[np.float64]] = []
        self._cx: List[NDArray[np.float64]] = []
        self._cv: List[NDArray[np.float64]] = []
        self._gx: List[NDArray[np.float64]] = []
        self._gv: List[NDArray[np.float64]] = []

    @property
    def x(self) -> NDArray[np.float64]:
        return np.concatenate(self._x).reshape(-1, self.n) if self._x else np.empty((0, self.n))

    @property
    def fun(self) -> NDArray[np.float64]:
        return np.concatenate(self._f) if self._f else np.empty(0)

    @property
    def constraint_x(self) -> NDArray[np.float64]:
        return np.array(self._cx).reshape(len(self._cx), self.n)

    @property
    def constraint_values(self) -> List[NDArray[np.float64]]:
        return list(self._cv)

    @property
    def gradients(self) -> Tuple[NDArray[np.float64], List[NDArray[np.float64]]]:
        """The points at which the objective's gradient was told to an ask-mode run, and the
        gradients."""
        return np.array(self._gx).reshape(len(self._gx), self.n), list(self._gv)

    @property
    def nfev(self) -> int:
        """The number of objective values recorded."""
        return sum(f.size for f in self._f)

    def __repr__(self) -> str:
        return "<zefra journal: %s, n=%d, %d values, %s>" % (
            self.header.get("algorithm", "?"), self.n, self.nfev,
            "running" if self.result is None else "ended with status %d" % self.result["status"])


def _doubles(payload: bytes, at: int, count: int) -> Tuple[NDArray[np.float64], int]:
    end = at + 8 * count
    if end > len(payload):
        raise struct.error("record too short")
    return np.frombuffer(payload, dtype="<f8", count=count, offset=at).copy(), end


def _read_header(contents: JournalContents, text: str, path: str) -> None:
    lines = text.splitlines()
    first = lines[0].split() if lines else []
    if len(first) != 2 or first[0] != "zefra-journal" or not first[1].isdigit():
        raise JournalError("%s is not a journal: its header does not name the format" % path)
    if int(first[1]) != FORMAT:
        raise JournalError("the journal %s is in format %s; this release reads format %d"
                           % (path, first[1], FORMAT))
    for line in lines[1:]:
        key, _, value = line.partition(" ")
        contents.header.setdefault(key, value)
    try:
        contents.n = int(contents.header["n"])
    except (KeyError, ValueError):
        raise JournalError("the journal %s is damaged: its header has no dimension" % path)


def _read_values(contents: JournalContents, kind: bytes, p: bytes) -> None:
    n = contents.n
    if kind == b"F":
        owner, flags, _index, m, rn = struct.unpack_from("<BBIII", p)
        x, at = _doubles(p, 14, rn)
        values, at = _doubles(p, at, m)
        if owner == _OBJECTIVE:
            contents._x.append(x)
            contents._f.append(values)
    elif kind == b"B":
        m, rn = struct.unpack_from("<II", p)
        x, at = _doubles(p, 8, m * rn)
        values, at = _doubles(p, at, m)
        contents._x.append(x)
        contents._f.append(values)
    elif kind == b"A":
        rn, mc, flags = struct.unpack_from("<IIB", p)
        x, at = _doubles(p, 9, rn)
        f, at = _doubles(p, at, 1)
        if flags & _WITH_GRADIENT:
            g, at = _doubles(p, at, rn)
            contents._gx.append(x)
            contents._gv.append(g)
        contents._x.append(x)
        contents._f.append(f)
        if flags & _WITH_CONSTRAINTS:
            c, at = _doubles(p, at, mc)
            contents._cx.append(x)
            contents._cv.append(c)
    elif kind == b"E":
        status, nfev, rn = struct.unpack_from("<iiI", p)
        (f,) = struct.unpack_from("<d", p, 12)
        x, _ = _doubles(p, 20, rn)
        contents.result = {"status": status, "nfev": nfev, "fun": f, "x": x}
    if kind in (b"F", b"B", b"A") and n and (x.size % n):
        raise struct.error("a point of another dimension")


def read_journal(path: Union[str, "os.PathLike[str]"]) -> JournalContents:
    """The evaluated points and values of a journal, finished or still being written.

    Every record's CRC-32 is checked; a torn last record (the process killed while writing
    it) is dropped, as a resumed run drops it. A journal whose first run was killed before
    its header was written holds nothing yet (``n`` is 0). A file that is not a journal, one in a
    format this release does not read, or one damaged before its last record raises
    :class:`JournalError`. The file is only read (a running run may go on writing it).
    """
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read()
    contents = JournalContents()
    if len(data) < len(MAGIC) and MAGIC.startswith(data):
        return contents  # its first run was killed as it began: nothing recorded
    if data[:len(MAGIC)] != MAGIC:
        raise JournalError("%s is not a journal" % path)
    at, number = len(MAGIC), 0
    while at < len(data):
        body = _record_at(data, at, path, number)
        if body is None:
            contents.dropped = len(data) - at
            break
        kind, payload = body[:1], body[1:]
        try:
            if number == 0:
                if kind != b"H":
                    raise JournalError("%s is not a journal: it has no header" % path)
                _read_header(contents, payload.decode("ascii", "replace"), path)
            else:
                _read_values(contents, kind, payload)
        except struct.error:
            raise JournalError("the journal %s is damaged: record %d is too short for what it "
                               "holds" % (path, number)) from None
        number += 1
        at += 12 + len(body)
    return contents  # without a whole header: killed as its first run began


def _record_at(data: bytes, at: int, path: str, number: int) -> Optional[bytes]:
    """The type and payload of the record at ``at``; None for a torn tail (a record cut
    short, or a last record whose checksum fails, or zeros to the end of the file)."""
    left = len(data) - at
    if left < 8:
        return None
    size, check = _FRAME.unpack_from(data, at)
    if check != (~size & 0xffffffff) or size == 0:
        if not data[at:].strip(b"\0"):
            return None
        raise JournalError("the journal %s is damaged: record %d (at byte %d) has no valid "
                           "frame" % (path, number, at))
    if left < 12 or size > left - 12:
        return None
    body = data[at + 8:at + 8 + size]
    if zlib.crc32(body) != _CRC.unpack_from(data, at + 8 + size)[0]:
        if at + 12 + size == len(data):
            return None
        raise JournalError("the journal %s is damaged: record %d (at byte %d) does not match "
                           "its checksum" % (path, number, at))
    return body
