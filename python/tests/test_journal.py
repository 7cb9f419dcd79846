"""Journals from Python: a run killed (SIGKILL, from here) at several evaluations and
started again with its journal ends as the run that was never interrupted, serially, with
a pool of two processes and on a Dask cluster; read_journal reads what the library wrote,
drops a torn tail and refuses damage; another problem's journal is refused."""
import json
import os
import signal
import struct
import subprocess
import sys
import time
import zlib

import numpy as np
import pytest

import zefra
from longrun_problems import (PROBLEMS, Counted, calls_made, minimize_kwargs, rosen,
                              subprocess_env)

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, "journal_child.py")
TIMEOUT = 120  # seconds for one process of a test: the runs take well under one


def run_child(tmp_path, name, journal, where=("serial",), kill_at=None):
    """The child's result; or, with kill_at, kills it (and its pool) once the objective
    has been called kill_at times in all, and returns None."""
    calls, out = str(tmp_path / "calls"), str(tmp_path / "out.json")
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.Popen([sys.executable, CHILD, name, str(journal), calls, out, *where],
                         env=subprocess_env(), stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        if kill_at is None:
            assert p.wait(TIMEOUT) == 0
            with open(out) as f:
                return json.load(f)
        deadline = time.monotonic() + TIMEOUT
        while calls_made(calls) < kill_at:
            assert p.poll() is None, "the run ended before its evaluation %d" % kill_at
            assert time.monotonic() < deadline
            time.sleep(0.0005)
        os.killpg(p.pid, signal.SIGKILL)
        p.wait(TIMEOUT)
        assert not os.path.exists(out)
        return None
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def reference(name, tmp_path):
    """The uninterrupted run, here, and the number of its objective calls."""
    calls = str(tmp_path / "reference_calls")
    kwargs = minimize_kwargs(name)
    kwargs["fun"] = Counted(calls, pause=0)
    res = zefra.minimize(**kwargs)
    return {"x": [v.hex() for v in res.x], "fun": float(res.fun).hex(), "status": res.status,
            "nfev": res.nfev}, calls_made(calls)


def kill_and_resume(tmp_path, name, fractions, where=("serial",)):
    ref, ref_calls = reference(name, tmp_path)
    journal = tmp_path / "run.journal"
    for k in fractions:
        run_child(tmp_path, name, journal, where, kill_at=max(1, int(k * ref_calls)))
        assert zefra.read_journal(journal).result is None  # killed inside the run
    res = run_child(tmp_path, name, journal, where)
    assert res == ref
    return ref_calls, calls_made(str(tmp_path / "calls"))


@pytest.mark.parametrize("name", sorted(PROBLEMS))
def test_killed_serial_runs_resume_as_the_uninterrupted_run(tmp_path, name):
    ref_calls, calls = kill_and_resume(tmp_path, name, (0.1, 0.45, 0.8))
    # each kill costs at most the call in flight
    assert ref_calls <= calls <= ref_calls + 3


@pytest.mark.parametrize("name", ["stochastic", "global"])
def test_killed_pool_runs_resume_as_the_uninterrupted_run(tmp_path, name):
    kill_and_resume(tmp_path, name, (0.3, 0.7), where=("pool",))


@pytest.fixture
def dask_cluster(monkeypatch):
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("PYTHONPATH", subprocess_env()["PYTHONPATH"])  # the workers import the tests
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, host="127.0.0.1")
    try:
        yield cluster.scheduler_address
    finally:
        cluster.close(timeout=30)


def test_killed_dask_runs_resume_as_the_uninterrupted_run(tmp_path, dask_cluster):
    kill_and_resume(tmp_path, "stochastic", (0.3, 0.7), where=("dask", dask_cluster))


# ---------------------------------------------------------------------------------------
# The file

def problem(name="local_free", maxeval=None):
    kwargs = minimize_kwargs(name)
    if maxeval:
        kwargs["options"]["maxeval"] = maxeval
    return kwargs


def journal_of(tmp_path, name="local_free", maxeval=None, **kwargs):
    path = tmp_path / ("%s.journal" % name)
    return path, zefra.minimize(journal=path, **problem(name, maxeval), **kwargs)


def records(data):
    """(offset, size) of each record after the magic."""
    at, out = 8, []
    while at < len(data):
        (size,) = struct.unpack_from("<I", data, at)
        out.append((at, 12 + size))
        at += 12 + size
    return out


def test_read_journal_is_the_runs_history(tmp_path):
    for name in ("local_free", "global", "constrained"):
        ref = zefra.minimize(history=True, **minimize_kwargs(name))
        path, res = journal_of(tmp_path, name, history=True)
        record = zefra.read_journal(path)
        assert record.x.tobytes() == ref.history["x"].tobytes()
        assert record.fun.tobytes() == ref.history["fun"].tobytes()
        assert res.history["x"].tobytes() == ref.history["x"].tobytes()
        assert record.result == dict(record.result, status=ref.status, nfev=ref.nfev,
                                     fun=ref.fun)
        assert record.result["x"].tobytes() == ref.x.tobytes()
        assert [float.fromhex(v) for v in record.header["x0"].split()] == \
            minimize_kwargs(name)["x0"]


def test_a_torn_tail_is_dropped_and_damage_refused(tmp_path):
    path, ref = journal_of(tmp_path, maxeval=40)
    data = path.read_bytes()
    last_value = records(data)[-2]  # the last record is the end of the run
    head = data[:last_value[0]]
    # the process killed while writing its last record: 5 bytes of it reached the file
    path.write_bytes(head + data[last_value[0]:last_value[0] + 5])
    record = zefra.read_journal(path)
    assert record.dropped == 5 and record.nfev == 39 and record.result is None
    res = zefra.minimize(journal=path, **problem(maxeval=40))
    assert (res.x.tobytes(), res.fun, res.nfev) == (ref.x.tobytes(), ref.fun, ref.nfev)

    at = records(data)[3][0] + 20  # a byte inside a value of record 3 (the header is 0)
    flipped = data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1:]
    path.write_bytes(flipped)
    with pytest.raises(zefra.JournalError, match=r"damaged: record 3 \(at byte %d\) does not "
                       "match its checksum" % (at - 20)):
        zefra.read_journal(path)
    with pytest.raises(ValueError, match="damaged"):
        zefra.minimize(journal=path, **problem(maxeval=40))


def rewrite_format(data, version):
    at, size = records(data)[0]
    body = data[at + 8:at + size - 4].replace(b"zefra-journal 1\n",
                                             b"zefra-journal %d\n" % version, 1)
    frame = struct.pack("<II", len(body), ~len(body) & 0xffffffff) + body + \
        struct.pack("<I", zlib.crc32(body))
    return data[:at] + frame + data[at + size:]


def test_files_that_are_not_this_runs_journal(tmp_path):
    path, _ = journal_of(tmp_path, maxeval=30)
    kwargs = problem(maxeval=30)
    for change, what in [({"bounds": [(-2.0, 2.0), (-2.0, 2.0), (-2.0, 3.0)]}, "upper_bounds"),
                         ({"options": {"maxeval": 31}}, "maxeval"),
                         ({"x0": [0.5, -0.5, 0.3]}, "x0")]:
        with pytest.raises(ValueError, match="the journal %s was written for another problem "
                           "or other settings: its %s differ" % (path, what)):
            zefra.minimize(journal=path, **dict(kwargs, **change))
    other = tmp_path / "other"
    other.write_bytes(rewrite_format(path.read_bytes(), 9))
    with pytest.raises(zefra.JournalError, match="in format 9; this release reads format 1"):
        zefra.read_journal(other)
    with pytest.raises(ValueError, match="in format 9; this library reads format 1"):
        zefra.minimize(journal=other, **kwargs)
    other.write_text("x0,f\n1,2\n")
    with pytest.raises(zefra.JournalError, match="is not a journal"):
        zefra.read_journal(other)
    with pytest.raises(ValueError, match="not a journal"):
        zefra.minimize(journal=other, **kwargs)


def test_a_second_process_is_refused(tmp_path):
    journal = tmp_path / "run.journal"
    calls = str(tmp_path / "calls")
    p = subprocess.Popen([sys.executable, CHILD, "local_free", str(journal), calls,
                          str(tmp_path / "out.json"), "serial"], env=subprocess_env(),
                         stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        while calls_made(calls) < 5:
            assert p.poll() is None and time.monotonic() < deadline
            time.sleep(0.001)
        with pytest.raises(ValueError, match="the journal %s is in use by another run"
                           % journal):
            zefra.minimize(journal=journal, **minimize_kwargs("local_free"))
    finally:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def test_optimizer_set_journal_and_sync(tmp_path):
    path = tmp_path / "opt.journal"
    results = []
    for sync in (True, False):  # the second run replays the first, synced or not
        opt = zefra.Optimizer("LN_SBPLX", 2)
        opt.set_min_objective(lambda x, grad: rosen(x))
        opt.maxeval = 50
        opt.set_journal(path, sync=sync)
        assert opt.get_journal() == str(path) and opt.copy().get_journal() is None
        results.append((opt.optimize([-1.2, 1.0]).tobytes(), opt.last_value, opt.numevals))
    assert results[0] == results[1] and results[0][2] == 50
    assert zefra.read_journal(path).nfev == 50
    opt.set_journal(None)
    assert opt.get_journal() is None


def test_plot_from_a_journal(tmp_path):
    pytest.importorskip("matplotlib")
    path, ref = journal_of(tmp_path, maxeval=60, history=True)
    ax = zefra.plot.convergence(zefra.read_journal(path))
    y = ax.lines[0].get_ydata()
    assert y.tobytes() == np.fmin.accumulate(ref.history["fun"]).tobytes()
    assert y.size == 60 and y[-1] == ref.fun
    assert ax.lines[0].get_label() == "LN_BOBYQA"
    ax2 = zefra.plot.convergence(str(path))
    assert ax2.lines[-1].get_ydata().tobytes() == y.tobytes()


class RaisesAt:
    def __init__(self, k, error):
        self.k, self.error, self.calls = k, error, 0

    def __call__(self, x):
        self.calls += 1
        if self.calls == self.k:
            raise self.error
        return rosen(x)


@pytest.mark.parametrize("name,error", [("local_free", KeyboardInterrupt()),
                                        ("constrained", RuntimeError("the licence server"))])
def test_an_exception_leaves_a_journal_that_resumes(tmp_path, name, error):
    """Ctrl-C or an error in the objective is not the caller's stop: the run resumes past
    it, while a stop the callback asked for is part of the run and replays."""
    path = tmp_path / "run.journal"
    ref = zefra.minimize(**minimize_kwargs(name))
    with pytest.raises(type(error)):
        zefra.minimize(journal=path, **dict(minimize_kwargs(name), fun=RaisesAt(12, error)))
    assert zefra.read_journal(path).nfev == 11 and zefra.read_journal(path).result is None
    res = zefra.minimize(journal=path, **minimize_kwargs(name))
    assert (res.x.tobytes(), res.fun, res.status, res.nfev) == \
        (ref.x.tobytes(), ref.fun, ref.status, ref.nfev)

    stopped = tmp_path / "stopped.journal"
    seen = []
    stop = lambda xk: seen.append(1) or len(seen) == 3  # noqa: E731
    first = zefra.minimize(journal=stopped, callback=stop, **minimize_kwargs(name))
    again = zefra.minimize(journal=stopped, **minimize_kwargs(name))
    assert first.status == again.status == zefra.Result.FORCED_STOP
    assert again.nfev == first.nfev < ref.nfev


def test_an_exception_in_an_optimizer_run_leaves_a_journal_that_resumes(tmp_path):
    path = tmp_path / "opt.journal"
    f = RaisesAt(7, KeyboardInterrupt)

    def run(fun):
        opt = zefra.Optimizer("LN_NELDERMEAD", 2)
        opt.set_min_objective(lambda x, grad: fun(x))
        opt.maxeval = 40
        opt.set_journal(path)
        x = opt.optimize([-1.2, 1.0])
        return x.tobytes(), opt.last_value, opt.numevals

    with pytest.raises(KeyboardInterrupt):
        run(f)
    resumed = run(rosen)
    path.unlink()
    assert resumed == run(rosen) and resumed[2] == 40
