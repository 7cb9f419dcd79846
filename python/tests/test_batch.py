"""Batch evaluation: zefra.minimize with workers and vectorized, and the optimizer's batch
objective. Every run must be the serial run: the same x, value, status, evaluation count and
history, whether or not the method hands over sets of points."""
import concurrent.futures
import multiprocessing
import os
import signal

import numpy as np
import pytest

import zefra
from zefra import Result
from problems import rosen

HERE = os.path.dirname(os.path.abspath(__file__))
BRANIN_BOX = [(-5.0, 10.0), (0.0, 15.0)]


def branin(x):
    a, b, c, r, s, t = 1.0, 5.1 / (4 * np.pi ** 2), 5 / np.pi, 6.0, 10.0, 1 / (8 * np.pi)
    return float(a * (x[1] - b * x[0] ** 2 + c * x[0] - r) ** 2 + s * (1 - t) * np.cos(x[0]) + s)


def branin_grad(x):
    a, b, c, r, s, t = 1.0, 5.1 / (4 * np.pi ** 2), 5 / np.pi, 6.0, 10.0, 1 / (8 * np.pi)
    u = x[1] - b * x[0] ** 2 + c * x[0] - r
    return np.array([2 * a * u * (c - 2 * b * x[0]) - s * (1 - t) * np.sin(x[0]), 2 * a * u])


class RowLog:
    """A vectorized objective that logs the number of rows of every call."""

    def __init__(self, fun):
        self.fun, self.rows = fun, []

    def __call__(self, points):
        assert points.ndim == 2
        self.rows.append(points.shape[0])
        return [self.fun(p) for p in points]


GLOBAL = dict(x0=[1.0, 2.0], fun=branin, bounds=BRANIN_BOX)
LOCAL = dict(x0=[-1.2, 1.0, 0.5], fun=rosen, bounds=None)
# Every method that hands sets to a batch evaluator, on a problem of its kind.
METHODS = [
    ("GN_DIRECT", GLOBAL, {}), ("GN_DIRECT_L", GLOBAL, {}), ("GN_DIRECT_L_RAND", GLOBAL, {}),
    ("GN_DIRECT_NOSCAL", GLOBAL, {}), ("GN_DIRECT_L_NOSCAL", GLOBAL, {}),
    ("GN_DIRECT_L_RAND_NOSCAL", GLOBAL, {}), ("GN_ORIG_DIRECT", GLOBAL, {}),
    ("GN_ORIG_DIRECT_L", GLOBAL, {}), ("GN_CRS2_LM", GLOBAL, {}), ("GN_ISRES", GLOBAL, {}),
    ("GN_ESCH", GLOBAL, {}), ("GN_MLSL", GLOBAL, {}), ("GN_MLSL_LDS", GLOBAL, {}),
    ("GD_MLSL_LDS", GLOBAL, {"jac": branin_grad}),
    ("G_MLSL_LDS", GLOBAL, {"options": {"local_method": "LN_NELDERMEAD",
                                        "local_options": {"xtol_rel": 1e-6}}}),
    ("G_MLSL", GLOBAL, {"options": {"local_method": "LN_BOBYQA",
                                    "local_options": {"xtol_rel": 1e-6}}}),
    ("LN_NELDERMEAD", LOCAL, {}), ("LN_SBPLX", LOCAL, {}), ("LN_COBYLA", LOCAL, {}),
    ("LN_NEWUOA", LOCAL, {}), ("LN_NEWUOA_BOUND", LOCAL, {}), ("LN_BOBYQA", LOCAL, {}),
    ("AUGLAG", LOCAL, {"options": {"local_method": "LN_NELDERMEAD"},
                       "constraints": {"type": "ineq", "fun": lambda x: 1 - x[0]}}),
]


def run(method, problem, extra, maxeval=200, vectorized=False, **kw):
    """The result of one minimize call, and the rows of each call of a vectorized fun."""
    options = dict(extra.get("options", {}), seed=5, maxeval=maxeval)
    fun = RowLog(problem["fun"]) if vectorized else problem["fun"]
    kwargs = {k: v for k, v in extra.items() if k != "options"}
    res = zefra.minimize(fun, problem["x0"], method=method, bounds=problem["bounds"],
                         options=options, history=True, vectorized=vectorized, **kwargs, **kw)
    return res, (fun.rows if vectorized else None)


def library_batches(method, problem, maxeval=200):
    """Whether the library hands sets of more than one point of this method to a batch
    objective."""
    opt = zefra.Optimizer(method, len(problem["x0"]))
    sizes = [0]

    def f(x, grad):
        if grad.size:
            grad[:] = branin_grad(x)
        return problem["fun"](x)

    opt.set_min_objective(f)
    opt.set_batch_objective(lambda points: sizes.append(len(points))
                            or [problem["fun"](p) for p in points])
    if problem["bounds"]:
        opt.lower_bounds, opt.upper_bounds = np.transpose(problem["bounds"])
    opt.maxeval = maxeval
    if method.startswith("G_MLSL") or method == "AUGLAG":
        opt.local_optimizer = zefra.Optimizer("LN_NELDERMEAD", opt.dimension)
    zefra.srand(5)
    opt.optimize(problem["x0"])
    return max(sizes) > 1


# The tree DIRECT plans the divisions of a whole pass in one set and uses the values of a
# division it skips in a later pass: its history holds the serial run's evaluations in the
# order of the sets, not always in the order of use.
TREE_DIRECT = {"GN_DIRECT", "GN_DIRECT_L", "GN_DIRECT_L_RAND", "GN_DIRECT_NOSCAL",
               "GN_DIRECT_L_NOSCAL", "GN_DIRECT_L_RAND_NOSCAL"}


def history_rows(res, in_order):
    rows = np.column_stack([res.history["fun"], res.history["x"]])
    return rows.tobytes() if in_order else sorted(map(bytes, rows))


def assert_same_run(res, serial, in_order=True):
    assert (res.x.tobytes(), res.fun, res.status, res.nfev) == \
        (serial.x.tobytes(), serial.fun, serial.status, serial.nfev)
    assert history_rows(res, in_order) == history_rows(serial, in_order)


@pytest.mark.parametrize("method,problem,extra", METHODS, ids=[m[0] for m in METHODS])
def test_workers_and_vectorized_runs_are_the_serial_run(method, problem, extra):
    serial, _ = run(method, problem, extra)
    assert serial.nfev == serial.history["fun"].size > 0
    in_order = method not in TREE_DIRECT
    assert_same_run(run(method, problem, extra, workers=2)[0], serial, in_order)
    vectorized, rows = run(method, problem, extra, vectorized=True)
    assert_same_run(vectorized, serial, in_order)
    # every value came from fun, the sets in one call each where the library batches them
    assert (max(rows) > 1) == library_batches(method, problem)
    assert sum(rows) >= serial.nfev
    if serial.status == Result.MAXEVAL_REACHED and in_order:
        assert sum(rows) == serial.nfev  # no set holds more points than the budget has left


# ---------------------------------------------------------------------------------------
# Stops inside a set

ISRES_GENERATION = 60  # ISRES's default population on two variables: 20 (n + 1)


@pytest.mark.parametrize("options,status,nfev", [
    ({"maxeval": 130}, Result.MAXEVAL_REACHED, 130),  # the third generation cut to 10 points
    ({"maxeval": 1000, "stopval": 0.5}, Result.STOPVAL_REACHED, 379),
], ids=["budget", "stopval"])
def test_a_stop_inside_a_set_leaves_the_rest_unused(options, status, nfev):
    extra = {"options": {k: v for k, v in options.items() if k != "maxeval"}}
    serial, _ = run("GN_ISRES", GLOBAL, extra, maxeval=options["maxeval"])
    assert (serial.status, serial.nfev) == (status, nfev)
    vectorized, rows = run("GN_ISRES", GLOBAL, extra, maxeval=options["maxeval"],
                           vectorized=True)
    assert_same_run(vectorized, serial)
    if not library_batches("GN_ISRES", GLOBAL):
        assert rows == [1] * nfev
    elif status == Result.MAXEVAL_REACHED:
        assert rows == [ISRES_GENERATION, ISRES_GENERATION, 10]
    else:  # the stop value is reached in the seventh generation: its end was in vain
        assert rows == [ISRES_GENERATION] * 7 and sum(rows) > vectorized.nfev


@pytest.mark.parametrize("method,problem,threshold", [
    ("GN_ISRES", GLOBAL, 9.0),      # on a value of a generation, before a better one
    ("LN_NELDERMEAD", LOCAL, 1.0),  # on a step of its own, after the initial simplex
])
def test_a_callback_stop(method, problem, threshold):
    def watcher(seen):
        def callback(intermediate_result):
            seen.append((intermediate_result.nfev, intermediate_result.fun))
            return intermediate_result.fun < threshold
        return callback

    serial_seen, seen = [], []
    serial, _ = run(method, problem, {}, maxeval=1000, callback=watcher(serial_seen))
    res, rows = run(method, problem, {}, maxeval=1000, vectorized=True,
                    callback=watcher(seen))
    assert serial.status == res.status == Result.FORCED_STOP
    assert "callback" in res.message
    assert seen == serial_seen and seen[-1][1] < threshold  # the same values, in order
    assert res.history["fun"].size == res.nfev
    assert res.history["fun"][:serial.nfev].tobytes() == serial.history["fun"].tobytes()
    if method == "GN_ISRES" and library_batches(method, problem):
        # the stop asked for on the 11th value takes effect at the first point of the
        # second generation, which then holds one point only; the callback is not called
        # again, not even for the better 15th value the run has used
        assert serial.nfev == seen[-1][0] == 11
        assert res.nfev == ISRES_GENERATION + 1 and rows == [ISRES_GENERATION, 1]
        assert res.fun == res.history["fun"].min() < seen[-1][1]
    else:
        assert_same_run(res, serial)


# ---------------------------------------------------------------------------------------
# Errors

def raising_branin(x):
    if x[0] > 8:
        raise ArithmeticError("outside the model at x0 = %g" % x[0])
    return branin(x)


def raising_rows(points):
    return [raising_branin(p) for p in points]


@pytest.mark.parametrize("how", ["pool", "executor", "vectorized"])
def test_an_exception_on_a_worker_reaches_the_caller(how):
    with concurrent.futures.ThreadPoolExecutor(2) as executor:
        kw = {"pool": {"workers": 2}, "executor": {"workers": executor.map},
              "vectorized": {"vectorized": True}}[how]
        fun = raising_rows if how == "vectorized" else raising_branin
        with pytest.raises(ArithmeticError, match="outside the model at x0 = (8|9)"):
            zefra.minimize(fun, [1.0, 2.0], method="GN_ISRES", bounds=BRANIN_BOX,
                           options={"seed": 5, "maxeval": 500}, **kw)
    assert multiprocessing.active_children() == []  # the pool of the call is gone


def test_arguments_that_do_not_fit(c_objectives):
    kw = dict(method="GN_ISRES", bounds=BRANIN_BOX, options={"maxeval": 20})
    for workers in (0, -2, "many", True, 1.5):
        with pytest.raises(ValueError, match="workers must be"):
            zefra.minimize(branin, [1.0, 2.0], workers=workers, **kw)
    with pytest.raises(ValueError, match="C-speed"):
        zefra.minimize(c_objectives.shifted_sphere, [1.0, 2.0], vectorized=True, **kw)
    with pytest.raises(ValueError, match="jac as a function"):
        zefra.minimize(branin, [1.0, 2.0], vectorized=True, jac=True, **kw)
    with pytest.raises(ValueError, match=r"per row of its .m, n. argument: (1|20) rows, 2 values"):
        zefra.minimize(lambda p: [0.0, 0.0], [1.0, 2.0], vectorized=True, **kw)
    with pytest.warns(UserWarning, match="'workers' keyword has overridden the 'vectorized'"):
        res = zefra.minimize(branin, [1.0, 2.0], workers=2, vectorized=True, **kw)
    assert res.nfev == 20


# ---------------------------------------------------------------------------------------
# The optimizer's batch objective

def isres_optimizer(maximize, batch):
    opt = zefra.Optimizer("GN_ISRES", 2)
    sign = -1.0 if maximize else 1.0
    f = lambda x, grad: sign * branin(x)  # noqa: E731
    opt.set_max_objective(f) if maximize else opt.set_min_objective(f)
    if batch is not None:
        opt.set_batch_objective(batch)
    opt.lower_bounds, opt.upper_bounds = np.transpose(BRANIN_BOX)
    opt.maxeval = 250
    return opt


@pytest.mark.parametrize("maximize", [False, True])
def test_the_batch_objective_gives_the_serial_run(maximize):
    sign = -1.0 if maximize else 1.0
    calls = []

    def batch(points):
        calls.append(points.shape)
        return [sign * branin(p) for p in points]  # the objective as it is, not negated

    runs = []
    for opt in (isres_optimizer(maximize, None), isres_optimizer(maximize, batch),
                isres_optimizer(maximize, batch).copy()):
        zefra.srand(11)
        x = opt.optimize([1.0, 2.0])
        runs.append((x.tobytes(), opt.last_value, opt.last_result, opt.numevals))
    assert runs[0] == runs[1] == runs[2]
    assert runs[0][2] == Result.MAXEVAL_REACHED and runs[0][3] == 250
    if library_batches("GN_ISRES", GLOBAL):
        # four generations and the budget's last 10 points, by the optimizer and its copy
        assert calls == ([(ISRES_GENERATION, 2)] * 4 + [(10, 2)]) * 2
    else:
        assert calls == []


def test_batch_objective_errors():
    opt = isres_optimizer(False, lambda points: [1.0])
    if library_batches("GN_ISRES", GLOBAL):
        with pytest.raises(ValueError, match="must return 60 values, not 1"):
            opt.optimize([1.0, 2.0])
        opt.set_batch_objective(lambda points: 1 / 0)
        with pytest.raises(ZeroDivisionError):
            opt.optimize([1.0, 2.0])
    opt.set_batch_objective(None)
    opt.optimize([1.0, 2.0])
    assert opt._core.get_batch_counts() == (0, 0, 0) and opt.numevals == 250
    with pytest.raises(TypeError, match="callable"):
        opt.set_batch_objective(3)


# ---------------------------------------------------------------------------------------
# A Dask cluster of several worker processes, started and stopped here

DASK_SECONDS = 120


def test_a_dask_local_cluster_gives_the_serial_runs(monkeypatch):
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        pytest.fail("the Dask test needs dask.distributed (Debian: python3-distributed)")

    def out_of_time(signum, frame):
        raise TimeoutError("the Dask cluster test took more than %d s" % DASK_SECONDS)

    # the workers import this file's functions: they find it on their path
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        [HERE] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    previous = signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(DASK_SECONDS)
    try:
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            assert len(client.scheduler_info()["workers"]) == 2
            for method in ("GN_ISRES", "GN_ORIG_DIRECT"):
                serial, _ = run(method, GLOBAL, {}, maxeval=150)
                assert_same_run(run(method, GLOBAL, {}, maxeval=150, workers=client)[0], serial)
            with pytest.raises(ArithmeticError, match="outside the model"):
                zefra.minimize(raising_branin, [1.0, 2.0], method="GN_ISRES",
                               bounds=BRANIN_BOX, options={"seed": 5}, workers=client)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
