"""The process pool of ``zefra.minimize(..., workers=k)``.

Each worker is a process of its own with a pipe to the caller. The caller waits on the
pipes and on the processes' sentinels together, so that a worker that dies (killed,
``os._exit``, a crash in compiled code) is seen at once and the run fails with
:class:`WorkerDiedError` naming it, instead of waiting for an answer that never comes.
The workers ignore SIGINT: Ctrl-C reaches the caller, which ends them.
"""
from __future__ import annotations

import multiprocessing
import signal
import traceback
from multiprocessing.connection import wait
from typing import Any, Callable, List, Optional

__all__ = ["WorkerDiedError", "Pool"]


class WorkerDiedError(RuntimeError):
    """A worker process of the pool ended while it held a point to evaluate.

    ``worker`` is its index in the pool, ``pid`` its process id, ``exitcode`` its exit
    status (negative: the signal that ended it).
    """

    def __init__(self, worker: int, pid: Optional[int], exitcode: Optional[int]) -> None:
        if exitcode is not None and exitcode < 0:
            try:
                how = "was killed by %s" % signal.Signals(-exitcode).name
            except ValueError:
                how = "was killed by signal %d" % -exitcode
        else:
            how = "exited with code %s" % exitcode
        super().__init__("worker %d of the pool (pid %s) %s while evaluating a point"
                         % (worker, pid, how))
        self.worker, self.pid, self.exitcode = worker, pid, exitcode


class _RemoteError(Exception):
    """An exception of ``fun`` on a worker that could not be sent back as itself."""


def _serve(conn: Any, fun: Callable[[Any], Any]) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    while True:
        try:
            task = conn.recv()
        except EOFError:
            return
        if task is None:
            return
        index, x = task
        try:
            reply = (index, True, fun(x))
        except BaseException as e:  # sent back to the caller, which raises it
            reply = (index, False, e)
        try:
            conn.send(reply)
        except Exception:
            conn.send((index, False, _RemoteError("".join(traceback.format_exception(
                type(reply[2]), reply[2], reply[2].__traceback__)))))


class Pool:
    """``processes`` workers evaluating ``fun`` (given once, when they start: with the
    fork start method nothing is pickled, so lambdas and closures work too)."""

    def __init__(self, fun: Callable[[Any], Any], processes: Optional[int]) -> None:
        context = multiprocessing.get_context()
        count = processes or context.cpu_count()
        self._conns: List[Any] = []
        self._procs: List[Any] = []
        try:
            for _ in range(count):
                parent, child = context.Pipe()
                p = context.Process(target=_serve, args=(child, fun), daemon=True)
                p.start()
                child.close()
                self._conns.append(parent)
                self._procs.append(p)
        except BaseException:
            self.close(failed=True)
            raise

    def map(self, points: List[Any]) -> List[Any]:
        """``fun`` at every point, in the order of the points."""
        results: List[Any] = [None] * len(points)
        pending = iter(enumerate(points))
        busy = {}  # worker -> index of the point it holds
        error: Optional[BaseException] = None

        def give(worker: int) -> None:
            task = next(pending, None)
            if task is not None:
                try:
                    self._conns[worker].send(task)
                except OSError:  # it has died since its last answer
                    self._procs[worker].join()
                    raise WorkerDiedError(worker, self._procs[worker].pid,
                                          self._procs[worker].exitcode) from None
                busy[worker] = task[0]

        for w in range(len(self._conns)):
            give(w)
        while busy:
            sentinels = {self._procs[w].sentinel: w for w in busy}
            ready = wait([self._conns[w] for w in busy] + list(sentinels))
            for obj in ready:
                w = sentinels[obj] if obj in sentinels else self._conns.index(obj)
                if w not in busy:
                    continue
                conn = self._conns[w]
                try:
                    # a dead worker's pipe reads as its end: EOFError
                    if obj in sentinels and not conn.poll():
                        raise EOFError
                    index, ok, value = conn.recv()
                except (EOFError, OSError):
                    self._procs[w].join()
                    raise WorkerDiedError(w, self._procs[w].pid,
                                          self._procs[w].exitcode) from None
                del busy[w]
                if ok:
                    results[index] = value
                elif error is None:
                    error = value
                if error is None:
                    give(w)
        if error is not None:
            raise error
        return results

    def close(self, failed: bool = False) -> None:
        """Ends the workers: asks them to stop after a clean run, terminates them after a
        failure (they may still be computing); in both cases waits for every one."""
        for conn, p in zip(self._conns, self._procs):
            if not failed and p.is_alive():
                try:
                    conn.send(None)
                except OSError:
                    pass
            else:
                p.terminate()
        for p in self._procs:
            p.join(timeout=5 if not failed else None)
            if p.is_alive():
                p.kill()
                p.join()
        for conn in self._conns:
            conn.close()
        self._conns, self._procs = [], []
