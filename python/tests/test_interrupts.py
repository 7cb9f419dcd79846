"""Runs that end from outside: a dead pool worker, Ctrl-C."""
import multiprocessing
import os
import signal

import numpy as np
import pytest

import zefra

BOX = [(-5.0, 10.0), (0.0, 15.0)]


def branin(x):
    return float((x[1] - 5.1 / (4 * np.pi ** 2) * x[0] ** 2 + 5 / np.pi * x[0] - 6) ** 2
                 + 10 * (1 - 1 / (8 * np.pi)) * np.cos(x[0]) + 10)


def dying(how, parent):
    def f(x):
        if x[0] > 2.0 and os.getpid() != parent:
            if how == "kill":
                os.kill(os.getpid(), signal.SIGKILL)
            os._exit(3)
        return branin(x)
    return f


@pytest.mark.parametrize("how,words", [("kill", "was killed by SIGKILL"),
                                       ("exit", "exited with code 3")])
def test_a_dead_pool_worker_ends_the_run_naming_it(sigint_raises, how, words):
    with pytest.raises(zefra.WorkerDiedError, match=r"worker \d of the pool \(pid \d+\) "
                       + words) as e:
        zefra.minimize(dying(how, os.getpid()), [0.0, 0.0], method="GN_ORIG_DIRECT",
                       bounds=BOX, workers=4, options={"maxeval": 200})
    assert e.value.exitcode == (-signal.SIGKILL if how == "kill" else 3)
    assert multiprocessing.active_children() == []


def interrupting(after, parent=None):
    """An objective that presses Ctrl-C (SIGINT to the caller) at its call `after`."""
    calls = []

    def f(x):
        calls.append(branin(x))
        if len(calls) == after:
            os.kill(parent or os.getpid(), signal.SIGINT)
        return calls[-1]
    return f, calls


def test_ctrl_c_keeps_the_best_point(sigint_raises):
    f, calls = interrupting(40)
    with pytest.raises(KeyboardInterrupt) as e:
        zefra.minimize(f, [1.0, 1.0], method="LN_NELDERMEAD", bounds=BOX)
    res = e.value.result
    assert res.status == zefra.Result.FORCED_STOP and not res.success
    assert res.nfev == 40 and res.fun == min(calls) == e.value.fun
    assert branin(res.x) == res.fun and np.array_equal(res.x, e.value.x)


def test_ctrl_c_during_a_pool_run_leaves_no_process(sigint_raises):
    f, _ = interrupting(3, parent=os.getpid())  # counted in each worker: the third point
    with pytest.raises(KeyboardInterrupt) as e:
        zefra.minimize(f, [1.0, 1.0], method="GN_ORIG_DIRECT", bounds=BOX, workers=2,
                       options={"maxeval": 500})
    assert e.value.result.nfev < 500
    assert multiprocessing.active_children() == []


def test_a_ctrl_c_that_reaches_a_worker_is_left_to_the_caller(sigint_raises):
    # a terminal's Ctrl-C goes to every process of the group: the workers ignore it
    parent = os.getpid()

    def f(x):
        if os.getpid() != parent:
            os.kill(os.getpid(), signal.SIGINT)
        return branin(x)
    pooled = zefra.minimize(f, [1.0, 1.0], method="GN_ORIG_DIRECT", bounds=BOX, workers=2,
                            options={"maxeval": 100})
    serial = zefra.minimize(branin, [1.0, 1.0], method="GN_ORIG_DIRECT", bounds=BOX,
                            options={"maxeval": 100})
    assert pooled.x.tobytes() == serial.x.tobytes() and pooled.nfev == serial.nfev
