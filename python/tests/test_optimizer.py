"""zefra.Optimizer: the C interface's optimizer from Python."""
import ctypes
import operator
import os
import signal
import subprocess
import sys
import threading
import time
import traceback
import warnings

import numpy as np
import pytest

import zefra
from zefra import Algorithm, Result

CENTRE = np.array([0.3, -0.2])


def quadratic(x, grad):
    if grad.size:
        grad[:] = 2 * (x - CENTRE)
    return float(np.sum((x - CENTRE) ** 2))


def sphere_in_order(x, grad):
    """sum (x_i - 1)^2 in index order: the same arithmetic as objectives.c."""
    s = 0.0
    for i, v in enumerate(x):
        d = v - 1.0
        s += d * d
        if grad.size:
            grad[i] = 2 * d
    return s


NEEDS_LOCAL = {"AUGLAG", "AUGLAG_EQ", "G_MLSL", "G_MLSL_LDS"}
# accuracy each class reaches on the quadratic within 4000 evaluations
LOOSE = {"GN_ISRES": 1e-3, "GN_ESCH": 5e-3, "GN_AGS": 5e-3}


@pytest.mark.parametrize("algorithm", [a for a in Algorithm if a.name != "LD_LBFGS_VERLUND"],
                         ids=lambda a: a.name)
def test_every_algorithm_finds_the_minimum_of_a_bounded_quadratic(algorithm):
    opt = zefra.Optimizer(algorithm, 2)
    opt.set_min_objective(quadratic)
    opt.lower_bounds = -1
    opt.upper_bounds = 1
    opt.xtol_rel = 1e-8
    opt.maxeval = 4000
    if algorithm.name in NEEDS_LOCAL:
        local = zefra.Optimizer("LD_LBFGS", 2)
        local.xtol_rel = 1e-8
        opt.local_optimizer = local
    zefra.srand(7)
    x = opt.optimize([0.5, 0.5])
    assert opt.last_result > 0
    assert np.max(np.abs(x - CENTRE)) < LOOSE.get(algorithm.name, 1e-4)
    assert opt.last_value == pytest.approx(quadratic(x, np.zeros(0)), abs=0)
    assert 0 < opt.numevals <= 4000


def test_the_rejected_verlund_id_is_a_value_error():
    opt = zefra.Optimizer(Algorithm.LD_LBFGS_VERLUND, 2)
    opt.set_min_objective(quadratic)
    with pytest.raises(ValueError):
        opt.optimize([0, 0])
    assert opt.last_result == Result.INVALID_ARGS


@pytest.mark.parametrize("algorithm", [Algorithm.LN_BOBYQA, "LN_BOBYQA", 34])
def test_algorithm_as_enum_name_or_id(algorithm):
    opt = zefra.Optimizer(algorithm, 3)
    assert opt.algorithm is Algorithm.LN_BOBYQA and opt.dimension == 3
    assert "BOBYQA" in opt.get_algorithm_name()


@pytest.mark.parametrize("algorithm", ["ln_bobyqa", "", 44, -1])
def test_unknown_algorithms_are_value_errors(algorithm):
    with pytest.raises(ValueError, match="unknown algorithm"):
        zefra.Optimizer(algorithm, 2)


def test_c_interface_errors_are_value_errors_with_the_optimizer_message():
    opt = zefra.Optimizer("LN_COBYLA", 2)
    opt.set_min_objective(quadratic)
    opt.lower_bounds = [0, 0]
    opt.upper_bounds = [1, 1]
    with pytest.raises(ValueError, match=r"^bounds 1 fail 0 <= 5 <= 1$"):
        opt.optimize([0.5, 5])
    glob = zefra.Optimizer("GN_DIRECT", 2)
    glob.set_min_objective(quadratic)
    with pytest.raises(ValueError, match="finite domain required for global algorithm"):
        glob.optimize([0, 0])
    with pytest.raises(ValueError, match="zero step size"):
        opt.set_initial_step(0)
    with pytest.raises(ValueError, match="invalid negative weight"):
        opt.set_x_weights([1, -1])
    with pytest.raises(ValueError, match="2 entries"):
        opt.set_lower_bounds([0, 0, 0])
    with pytest.raises(ValueError, match="x0 must have 2 entries"):
        opt.optimize([0])


def test_a_failure_is_a_runtime_error_with_the_message():
    opt = zefra.Optimizer("LD_MMA", 2)
    opt.set_min_objective(quadratic)
    opt.set_param("dual_algorithm", 99)  # no such algorithm: the dual optimizer fails
    with pytest.raises(RuntimeError, match="^failed creating dual optimizer$"):
        opt.optimize([1, 1])
    assert opt.last_result == Result.FAILURE


def test_a_rejected_constraint_raises_at_once():
    opt = zefra.Optimizer("LN_BOBYQA", 2)
    with pytest.raises(ValueError, match="invalid algorithm for constraints"):
        opt.add_inequality_constraint(quadratic)
    cobyla = zefra.Optimizer("LN_COBYLA", 2)
    with pytest.raises(ValueError, match="negative constraint tolerance"):
        cobyla.add_inequality_constraint(quadratic, -1)
    with pytest.raises(ValueError, match="too many equality constraints"):
        cobyla.add_equality_mconstraint(lambda r, x, g: None, [0, 0, 0])
    with pytest.raises(TypeError):
        cobyla.add_inequality_constraint(42)


def test_out_of_memory_is_a_memory_error():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer runtime needs more address space than the limit")
    code = ("import resource, zefra\n"
            "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
            "try:\n    zefra.Optimizer('LN_BOBYQA', 2**31)\n"
            "except MemoryError:\n    print('MemoryError')\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60)
    assert out.stdout.strip() == "MemoryError", out.stderr


def test_constrained_problem_with_scalar_and_vector_constraints_and_settings():
    # min x0 + x1 with x0^2 + x1^2 <= 1 (scalar) and x0 >= -0.6 (vector): (-0.6, -0.8)
    opt = zefra.Optimizer("LD_SLSQP", 2)
    opt.set_min_objective(lambda x, g: (g.__setitem__(slice(None), 1.0) if g.size else None,
                                        float(x[0] + x[1]))[1])

    def disc(x, grad):
        if grad.size:
            grad[:] = 2 * x
        return float(x @ x - 1)

    def halfplane(result, x, grad):
        result[0] = -0.6 - x[0]
        if grad.size:
            grad[0, :] = [-1, 0]

    opt.add_inequality_constraint(disc, 1e-10)
    opt.add_inequality_mconstraint(halfplane, [1e-10])
    opt.xtol_rel = 1e-10
    assert opt.xtol_rel == 1e-10
    x = opt.optimize([0.1, 0.1])
    assert x == pytest.approx([-0.6, -0.8], abs=1e-7)
    assert opt.last_result in (Result.XTOL_REACHED, Result.FTOL_REACHED)
    opt.remove_inequality_constraints()
    opt.lower_bounds = [-2, -2]
    opt.upper_bounds = [2, 2]
    assert list(opt.optimize([0.1, 0.1])) == [-2, -2]


def test_maximization_and_named_parameters_and_copy():
    opt = zefra.Optimizer("LN_NELDERMEAD", 1)
    opt.set_max_objective(lambda x, g: float(-(x[0] - 1) ** 2))
    opt.xtol_rel = 1e-10
    opt.stopval = 5.0
    opt.set_param("magic", 3)
    assert opt.params == {"magic": 3.0} and opt.has_param("magic")
    assert opt.get_param("other", 7) == 7
    twin = opt.copy()
    x = opt.optimize([0])
    assert x[0] == pytest.approx(1, abs=1e-8) and opt.last_value == pytest.approx(0, abs=1e-15)
    assert opt.stopval == 5.0
    assert list(twin.optimize([0])) == list(x) and twin.numevals == opt.numevals
    assert twin.params == {"magic": 3.0}


def test_an_exception_in_the_objective_stops_the_run_and_is_reraised_with_traceback():
    calls = []

    def failing(x, grad):
        calls.append(x)
        if len(calls) == 5:
            raise ZeroDivisionError("from the objective")
        return quadratic(x, grad)

    opt = zefra.Optimizer("LN_NELDERMEAD", 2)
    opt.set_min_objective(failing)
    opt.xtol_rel = 1e-10
    with pytest.raises(ZeroDivisionError, match="from the objective") as info:
        opt.optimize([0, 0])
    assert len(calls) == 5 and opt.numevals == 5  # the run stopped at the exception
    assert "failing" in "".join(traceback.format_tb(info.value.__traceback__))
    # the optimizer is usable afterwards
    calls.clear()
    opt.set_min_objective(quadratic)
    assert opt.optimize([0, 0]) == pytest.approx(CENTRE, abs=1e-6)


@pytest.mark.parametrize("where", ["objective", "constraint", "vector constraint", "precond"])
def test_exceptions_from_every_kind_of_callback(where):
    def boom(*args):
        raise KeyError(where)

    if where == "precond":
        opt = zefra.Optimizer("LD_CCSAQ", 2)
        opt.set_precond_min_objective(quadratic, boom)
    else:
        opt = zefra.Optimizer("LN_COBYLA", 2)
        opt.set_min_objective(boom if where == "objective" else quadratic)
        if where == "constraint":
            opt.add_inequality_constraint(boom)
        elif where == "vector constraint":
            opt.add_equality_mconstraint(boom, [0])
    opt.xtol_rel = 1e-8
    with pytest.raises(KeyError, match=where):
        opt.optimize([0.5, 0.5])


def test_no_callback_runs_after_an_exception():
    constraint_calls = []

    def objective(x, grad):
        raise ValueError("first evaluation")

    def constraint(x, grad):
        constraint_calls.append(x)
        return -1.0

    opt = zefra.Optimizer("LN_COBYLA", 2)
    opt.set_min_objective(objective)
    opt.add_inequality_constraint(constraint)
    opt.add_inequality_mconstraint(lambda r, x, g: constraint_calls.append(x), [0])
    with pytest.raises(ValueError, match="first evaluation"):
        opt.optimize([0.5, 0.5])
    assert constraint_calls == [] and opt.numevals == 1


def test_keyboard_interrupt_from_a_callback_stops_the_run():
    calls = [0]

    def interrupted(x, grad):
        calls[0] += 1
        if calls[0] == 3:
            raise KeyboardInterrupt
        return quadratic(x, grad)

    opt = zefra.Optimizer("LN_SBPLX", 2)
    opt.set_min_objective(interrupted)
    opt.xtol_rel = 1e-12
    with pytest.raises(KeyboardInterrupt):
        opt.optimize([0, 0])
    assert calls[0] == 3


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
def test_ctrl_c_stops_a_long_run_of_a_python_objective(sigint_raises):
    calls = [0]

    def objective(x, grad):
        calls[0] += 1
        if calls[0] == 200:
            os.kill(os.getpid(), signal.SIGINT)  # as Ctrl-C
        return 1.0  # flat: the run would take the whole budget

    opt = zefra.Optimizer("GN_CRS2_LM", 2)
    opt.set_min_objective(objective)
    opt.lower_bounds, opt.upper_bounds = -1, 1
    opt.maxeval = 10 ** 7
    with pytest.raises(KeyboardInterrupt):
        opt.optimize([0, 0])
    assert 200 <= calls[0] <= 201


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
def test_ctrl_c_during_a_run_whose_objective_runs_no_python_code(sigint_raises):
    # A builtin objective runs no bytecode, so only the extension can see the signal.
    opt = zefra.Optimizer("GN_CRS2_LM", 2)
    opt.set_objective_call(operator.itemgetter(0), zefra.CallMode.VALUE)  # fun(x)
    opt.lower_bounds, opt.upper_bounds = -1, 1
    opt.maxeval = 10 ** 8

    def interrupt_once_running():
        while opt.numevals < 1000:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    killer = threading.Thread(target=interrupt_once_running)
    killer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            opt.optimize([0, 0])
    finally:
        killer.join(timeout=60)
    assert 1000 <= opt.numevals < 10 ** 7


def test_ctrl_c_stops_a_long_run_of_a_c_speed_objective(c_objectives, sigint_raises):
    calls = ctypes.c_long(0)
    opt = zefra.Optimizer("GN_CRS2_LM", 2)
    opt.set_min_objective(zefra.CFunction(c_objectives.interrupting, ctypes.pointer(calls)))
    opt.lower_bounds, opt.upper_bounds = -1, 1
    opt.maxeval = 10 ** 8
    with pytest.raises(KeyboardInterrupt):
        opt.optimize([0, 0])
    # polled once per 1024 evaluations
    assert 5000 <= calls.value <= 5000 + 1024


def test_force_stop_warns_with_the_best_point():
    opt = zefra.Optimizer("LN_NELDERMEAD", 2)
    calls = [0]

    def stopping(x, grad):
        calls[0] += 1
        if calls[0] == 30:
            opt.force_stop()
        return quadratic(x, grad)

    opt.set_min_objective(stopping)
    opt.xtol_rel = 1e-12
    with pytest.warns(zefra.ForcedStopWarning) as record:
        x = opt.optimize([0, 0])
    assert opt.last_result == Result.FORCED_STOP and calls[0] == 30
    w = record[0].message
    assert list(w.x) == list(x) and w.fun == opt.last_value and w.result == -5
    calls[0] = 0
    with warnings.catch_warnings():
        warnings.simplefilter("error", zefra.ZefraWarning)
        with pytest.raises(zefra.ForcedStopWarning) as info:
            opt.optimize([0, 0])
    assert list(info.value.x) == list(x)


@pytest.mark.parametrize("change,message", [
    (lambda opt, x: opt.optimize(x), "already running"),
    (lambda opt, x: opt.set_min_objective(quadratic), "only force_stop"),
    (lambda opt, x: opt.remove_inequality_constraints(), "only force_stop"),
    (lambda opt, x: setattr(opt, "lower_bounds", -1), "only force_stop"),
    (lambda opt, x: setattr(opt, "xtol_rel", 1e-3), "only force_stop"),
    (lambda opt, x: opt.copy(), "only force_stop"),
])
def test_a_running_optimizer_takes_no_changes(change, message):
    opt = zefra.Optimizer("LN_COBYLA", 2)
    opt.set_min_objective(lambda x, g: float(change(opt, x) is None))
    opt.add_inequality_constraint(quadratic)
    with pytest.raises(RuntimeError, match=message):
        opt.optimize([0, 0])
    assert opt.numevals == 1


# ---------------------------------------------------------------------------------------
# Against the C interface: the same run, bit for bit

SAME_RUNS = [
    ("LN_BOBYQA", None, 0),
    ("LN_NELDERMEAD", None, 0),
    ("LD_LBFGS", None, 0),
    ("GN_CRS2_LM", 11, 500),
    ("GN_ISRES", 12, 500),
    ("GN_ESCH", 13, 500),
    ("GN_DIRECT_L_RAND", 14, 300),
]


@pytest.mark.parametrize("name,seed,maxeval", SAME_RUNS, ids=[r[0] for r in SAME_RUNS])
def test_bit_identical_to_the_c_interface(c_interface, name, seed, maxeval):
    lb, ub = [-2.0, -1.5, -1.0], [2.0, 2.5, 3.0]
    x0 = [0.25, 0.5, -0.75]
    cx, cf, cr, cn = c_interface.run(Algorithm[name], sphere_in_order, x0, lb, ub,
                                     xtol_rel=1e-9, maxeval=maxeval, seed=seed)
    opt = zefra.Optimizer(name, 3)
    opt.set_min_objective(sphere_in_order)
    opt.lower_bounds, opt.upper_bounds = lb, ub
    opt.xtol_rel, opt.maxeval = 1e-9, maxeval
    if seed is not None:
        zefra.srand(seed)
    x = opt.optimize(x0)
    assert (opt.last_result, opt.numevals) == (cr, cn)
    assert x.tobytes() == np.array(cx).tobytes() and opt.last_value == cf


def test_bit_identical_to_the_c_interface_with_a_constraint(c_interface):
    def fc(x, grad):
        if grad.size:
            grad[:] = [-1.0, -1.0]
        return 1.0 - x[0] - x[1]

    cx, cf, cr, cn = c_interface.run(Algorithm.LN_COBYLA, sphere_in_order, [3.0, 0.0],
                                     xtol_rel=1e-10, ineq=[fc])
    opt = zefra.Optimizer("LN_COBYLA", 2)
    opt.set_min_objective(sphere_in_order)
    opt.add_inequality_constraint(fc)
    opt.xtol_rel = 1e-10
    x = opt.optimize([3.0, 0.0])
    assert (opt.last_result, opt.numevals) == (cr, cn) and cn > 20
    assert x.tobytes() == np.array(cx).tobytes() and opt.last_value == cf


# ---------------------------------------------------------------------------------------
# C-speed objectives

@pytest.mark.parametrize("algorithm", ["LN_BOBYQA", "LD_LBFGS", "GN_CRS2_LM"])
def test_a_c_function_pointer_gives_the_run_of_the_same_python_objective(c_objectives,
                                                                         algorithm):
    def run(f):
        opt = zefra.Optimizer(algorithm, 3)
        opt.set_min_objective(f)
        opt.lower_bounds, opt.upper_bounds = -3, 3
        opt.xtol_rel, opt.maxeval = 1e-10, 2000
        zefra.srand(5)
        x = opt.optimize([0.5, -0.5, 2.0])
        return x.tobytes(), opt.last_value, opt.last_result, opt.numevals

    c_run = run(c_objectives.shifted_sphere)
    assert c_run == run(sphere_in_order)
    assert c_run[1] < 1e-12


def test_low_level_callable_with_user_data(c_objectives):
    scipy = pytest.importorskip("scipy")
    calls = ctypes.c_long(0)
    fn = c_objectives.counted_sphere
    llc = scipy.LowLevelCallable(fn, ctypes.cast(ctypes.pointer(calls), ctypes.c_void_p))
    opt = zefra.Optimizer("LN_NELDERMEAD", 2)
    opt.set_min_objective(llc)
    opt.xtol_rel = 1e-10
    x = opt.optimize([0, 0])
    assert x == pytest.approx([1, 1], abs=1e-8)
    assert calls.value == opt.numevals > 50
    bad = scipy.LowLevelCallable(fn, None, "double (double)")
    with pytest.raises(ValueError, match="signature"):
        opt.set_min_objective(bad)


def test_a_ctypes_function_without_a_double_result_is_rejected(c_objectives):
    fn = ctypes.CDLL(None).abs  # restype c_int
    with pytest.raises(ValueError, match="c_double"):
        zefra.Optimizer("LN_NELDERMEAD", 2).set_min_objective(fn)


# ---------------------------------------------------------------------------------------
# Threads

def test_two_optimizers_on_two_threads_give_their_serial_runs():
    def run(seed, out):
        opt = zefra.Optimizer("GN_ISRES", 2)
        opt.set_min_objective(sphere_in_order)
        opt.lower_bounds, opt.upper_bounds = -3, 3
        opt.maxeval = 3000
        zefra.srand(seed)  # the generator is per thread
        x = opt.optimize([0, 0])
        out[seed] = (x.tobytes(), opt.last_value, opt.numevals)

    serial = {}
    run(1, serial)
    run(2, serial)
    threaded = {}
    threads = [threading.Thread(target=run, args=(s, threaded)) for s in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert threaded == serial
    assert serial[1] != serial[2]
