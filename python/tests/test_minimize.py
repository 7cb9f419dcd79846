"""zefra.minimize: SciPy's calling conventions over the library."""
import builtins
import ctypes
import warnings

import numpy as np
import pytest

import zefra
from zefra import Result
from problems import rosen, rosen_der

scipy_optimize = pytest.importorskip("scipy.optimize")


# ---------------------------------------------------------------------------------------
# Methods, gradients and args

@pytest.mark.parametrize("method", ["LN_BOBYQA", "LN_NELDERMEAD", "LN_SBPLX", "LD_LBFGS",
                                    "LD_SLSQP", "LD_TNEWTON", "LD_MMA"])
def test_rosenbrock_from_the_standard_start(method):
    res = zefra.minimize(rosen, [-1.2, 1.0], method=method, jac=rosen_der,
                         options={"xtol_rel": 1e-10, "maxeval": 20000})
    assert res.success and res.status > 0
    assert res.x == pytest.approx([1, 1], abs=1e-4)
    assert res.fun == rosen(res.x)
    assert res.method == method and res.nfev > 10


def test_gradient_forms_give_the_same_run():
    def with_grad(x, scale):
        return rosen(x) * scale, rosen_der(x) * scale

    runs = [
        zefra.minimize(lambda x, s: rosen(x) * s, [-1.2, 1], (2.0,), "LD_LBFGS",
                       jac=lambda x, s: rosen_der(x) * s),
        zefra.minimize(with_grad, [-1.2, 1], (2.0,), "LD_LBFGS", jac=True),
    ]
    assert runs[0].x.tobytes() == runs[1].x.tobytes()
    assert runs[0].nfev == runs[1].nfev == runs[0].njev
    assert runs[0].x == pytest.approx([1, 1], abs=1e-5)


@pytest.mark.parametrize("kind,tol", [("2-point", 1e-6), ("3-point", 1e-9), ("cs", 1e-13)])
def test_finite_difference_gradients_against_exact_ones(kind, tol):
    x = np.array([-1.2, 1.0, 0.7, 2.5])
    f = (lambda z: np.sum(100.0 * (z[1:] - z[:-1] ** 2) ** 2 + (1 - z[:-1]) ** 2)) \
        if kind == "cs" else rosen
    g = zefra.approx_gradient(f, x, f(x), kind)
    exact = rosen_der(x)
    assert np.max(np.abs(g - exact)) / np.max(np.abs(exact)) < tol


@pytest.mark.parametrize("kind", ["2-point", "3-point"])
def test_finite_differences_stay_inside_the_bounds(kind):
    seen = []

    def f(z):
        seen.append(z.copy())
        return float(np.sum(z ** 3))

    x = np.array([1.0, 0.0])
    g = zefra.approx_gradient(f, x, f(x), kind, lb=np.array([-1.0, 0.0]),
                              ub=np.array([1.0, 1.0]))
    assert g == pytest.approx([3, 0], abs=1e-5)
    pts = np.array(seen)
    assert np.all(pts[:, 0] <= 1) and np.all(pts[:, 1] >= 0)


def test_finite_difference_steps_follow_scipy():
    # 2-point forward step sqrt(eps) * max(1, |x|): the same as scipy's approx_derivative
    x = np.array([3.0, -0.5, 0.0])
    ours = zefra.approx_gradient(rosen, x, rosen(x), "2-point")
    theirs = scipy_optimize.approx_fprime(x, rosen, np.sqrt(np.finfo(float).eps)
                                          * np.maximum(1, np.abs(x)) * np.where(x >= 0, 1, -1))
    assert ours == pytest.approx(theirs, rel=1e-6)
    steps = zefra.approx_gradient(lambda z: z[0], np.array([4.0]), 4.0, abs_step=0.5)
    assert steps[0] == 1.0
    # the steps themselves: at 0, z^2 forward gives h, z^3 central gives h^2
    eps = np.finfo(float).eps
    h2 = zefra.approx_gradient(lambda z: z[0] ** 2, np.array([0.0]), 0.0, "2-point")[0]
    h3 = zefra.approx_gradient(lambda z: z[0] ** 3, np.array([0.0]), 0.0, "3-point")[0]
    assert h2 == pytest.approx(eps ** 0.5, rel=1e-12)
    assert h3 == pytest.approx(eps ** (2 / 3), rel=1e-12)
    # relative to |x| beyond 1, and with the sign of x
    points = []
    zefra.approx_gradient(lambda z: points.append(z[0]) or 0.0, np.array([-4.0]), 0.0)
    assert points[0] + 4 == pytest.approx(-4 * eps ** 0.5, rel=1e-6)


def test_finite_difference_evaluations_are_counted():
    res = zefra.minimize(rosen, [-1.2, 1.0], method="LD_LBFGS", jac="2-point")
    lib_evals = res.nfev // 3  # each evaluation with a gradient costs 1 + n calls
    assert res.nfev == 3 * lib_evals and res.njev == lib_evals
    assert res.x == pytest.approx([1, 1], abs=1e-4)
    res3 = zefra.minimize(rosen, [-1.2, 1.0], method="LD_LBFGS", jac="3-point")
    assert res3.nfev == 5 * res3.njev


# ---------------------------------------------------------------------------------------
# Bounds and constraints in SciPy's convention

def test_bounds_as_pairs_and_as_a_bounds_object():
    f = lambda x: float((x[0] - 3) ** 2 + (x[1] + 3) ** 2)  # noqa: E731
    pairs = zefra.minimize(f, [0, 0], bounds=[(None, 1), (-1, None)])
    obj = zefra.minimize(f, [0, 0], bounds=scipy_optimize.Bounds([-np.inf, -1], [1, np.inf]))
    assert pairs.x == pytest.approx([1, -1], abs=1e-7)
    assert obj.x.tobytes() == pairs.x.tobytes()
    with pytest.warns(RuntimeWarning, match="not within the specified bounds"):
        clipped = zefra.minimize(f, [5, 0], bounds=[(None, 1), (-1, None)])
    assert clipped.x == pytest.approx([1, -1], abs=1e-7)
    with pytest.raises(ValueError, match="one .min, max. pair per variable"):
        zefra.minimize(f, [0, 0], bounds=[(0, 1)])


CIRCLE_PROBLEMS = [
    # min x0^2 + x1^2 with x0 + x1 >= 1: (0.5, 0.5); a reversed sign gives (0, 0)
    ("dict ineq", {"type": "ineq", "fun": lambda x: x[0] + x[1] - 1,
                   "jac": lambda x: np.array([1.0, 1.0])}, [0.5, 0.5]),
    ("dict eq with args", {"type": "eq", "fun": lambda x, c: x[0] - c, "args": (0.25,)},
     [0.25, 0.0]),
    ("nonlinear lower", scipy_optimize.NonlinearConstraint(lambda x: x[0] + x[1], 1, np.inf),
     [0.5, 0.5]),
    ("nonlinear upper", scipy_optimize.NonlinearConstraint(lambda x: -x[0] - x[1], -np.inf, -1),
     [0.5, 0.5]),
    ("nonlinear interval", scipy_optimize.NonlinearConstraint(
        lambda x: [x[0], x[1]], [0.2, 0.3], [0.8, 0.9]), [0.2, 0.3]),
    ("nonlinear equal", scipy_optimize.NonlinearConstraint(lambda x: x[0] * x[1], 0.5, 0.5),
     [np.sqrt(0.5), np.sqrt(0.5)]),
    ("linear", scipy_optimize.LinearConstraint([[1, 2]], 2, np.inf), [0.4, 0.8]),
]


@pytest.mark.parametrize("method", ["LD_SLSQP", "LN_COBYLA"])
@pytest.mark.parametrize("name,constraint,expected", CIRCLE_PROBLEMS,
                         ids=[p[0] for p in CIRCLE_PROBLEMS])
def test_scipy_constraint_convention(method, name, constraint, expected):
    res = zefra.minimize(lambda x: float(x @ x), [2.0, 2.0], method=method,
                         jac=lambda x: 2 * x, constraints=constraint,
                         options={"xtol_rel": 1e-10})
    # SLSQP may end a converged run on a linear constraint as ROUNDOFF_LIMITED
    assert res.success or res.status == Result.ROUNDOFF_LIMITED, res.message
    assert res.x == pytest.approx(expected, abs=1e-6)
    assert res.maxcv < 1e-8


def test_constraint_violation_is_reported():
    res = zefra.minimize(lambda x: float(x @ x), [2.0, 2.0], method="LN_COBYLA",
                         constraints={"type": "ineq", "fun": lambda x: x[0] - 1},
                         options={"maxeval": 3})
    assert res.status == Result.MAXEVAL_REACHED and res.nfev == 3
    assert res.maxcv == max(0.0, 1 - res.x[0])
    res = zefra.minimize(lambda x: float(x @ x), [2.0, 2.0], method="LN_COBYLA",
                         constraints={"type": "eq", "fun": lambda x: x[1] + 1},
                         options={"maxeval": 3})
    assert res.maxcv == abs(res.x[1] + 1) > 0.1


def test_a_method_without_constraints_raises():
    with pytest.raises(ValueError, match="invalid algorithm for constraints"):
        zefra.minimize(rosen, [0, 0], method="LN_BOBYQA",
                       constraints={"type": "ineq", "fun": lambda x: x[0]})
    with pytest.raises(ValueError, match="'ineq' or 'eq'"):
        zefra.minimize(rosen, [0, 0], method="LN_COBYLA",
                       constraints={"type": "le", "fun": lambda x: x[0]})


def hs071(x):
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]


def hs071_grad(x):
    return np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1,
                     x[0] * (x[0] + x[1] + x[2])])


HS071_CONSTRAINTS = [
    {"type": "ineq", "fun": lambda x: np.prod(x) - 25,
     "jac": lambda x: np.array([x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3],
                                x[0] * x[1] * x[2]])},
    {"type": "eq", "fun": lambda x: np.sum(x ** 2) - 40, "jac": lambda x: 2 * x},
]


def test_hs071_slsqp_against_scipy_slsqp():
    x0, bounds = [1, 5, 5, 1], [(1, 5)] * 4
    ours = zefra.minimize(hs071, x0, method="LD_SLSQP", jac=hs071_grad, bounds=bounds,
                          constraints=HS071_CONSTRAINTS, options={"ftol_rel": 1e-12})
    theirs = scipy_optimize.minimize(hs071, x0, method="SLSQP", jac=hs071_grad, bounds=bounds,
                                     constraints=HS071_CONSTRAINTS, options={"ftol": 1e-12})
    assert ours.success and theirs.success
    assert ours.x == pytest.approx(theirs.x, abs=1e-6)
    assert ours.fun == pytest.approx(theirs.fun, rel=1e-10)
    assert ours.fun == pytest.approx(17.0140173, abs=1e-6)
    assert ours.maxcv < 1e-8


# ---------------------------------------------------------------------------------------
# Options, callbacks and watching a run

def test_scipy_option_names_beside_the_library_ones():
    res = zefra.minimize(rosen, [-1.2, 1], method="LN_NELDERMEAD", options={"maxiter": 37})
    assert res.status == Result.MAXEVAL_REACHED and res.nfev == 37
    res = zefra.minimize(rosen, [-1.2, 1], method="LN_NELDERMEAD", options={"maxfev": 12})
    assert res.nfev == 12
    loose = zefra.minimize(rosen, [-1.2, 1], method="LN_NELDERMEAD", options={"xatol": 1e-2})
    tight = zefra.minimize(rosen, [-1.2, 1], method="LN_NELDERMEAD", options={"xatol": 1e-9})
    assert loose.status == tight.status == Result.XTOL_REACHED and loose.nfev < tight.nfev
    stop = zefra.minimize(rosen, [-1.2, 1], method="LN_NELDERMEAD", options={"stopval": 1.0})
    assert stop.status == Result.STOPVAL_REACHED and stop.fun <= 1.0
    with pytest.warns(RuntimeWarning, match="Unknown solver options: gtol"):
        zefra.minimize(rosen, [-1.2, 1], options={"gtol": 1e-3})


def test_tol_and_default_budget():
    res = zefra.minimize(lambda x: 1.0, [0.0, 0.0], method="GN_CRS2_LM",
                         bounds=[(-1, 1), (-1, 1)], tol=1e-300)
    assert res.status == Result.MAXEVAL_REACHED and res.nfev == 3000  # 1000 (n + 1)


def test_seed_option_repeats_a_stochastic_run():
    runs = [zefra.minimize(rosen, [0, 0], method="GN_ISRES", bounds=[(-2, 2)] * 2,
                           options={"seed": 3, "maxeval": 500}) for _ in range(2)]
    assert runs[0].x.tobytes() == runs[1].x.tobytes()


@pytest.mark.parametrize("style", ["new", "legacy", "StopIteration"])
def test_a_callback_that_stops_the_run(style):
    seen = []
    nfev = []

    if style == "new":
        def callback(intermediate_result):
            seen.append(intermediate_result.fun)
            nfev.append(intermediate_result.nfev)
            return intermediate_result.fun < 1.0
    elif style == "legacy":
        def callback(xk):
            seen.append(rosen(xk))
            return seen[-1] < 1.0
    else:
        def callback(intermediate_result):
            seen.append(intermediate_result.fun)
            if intermediate_result.fun < 1.0:
                raise StopIteration

    res = zefra.minimize(rosen, [-1.2, 1.0], method="LN_NELDERMEAD", callback=callback)
    assert res.status == Result.FORCED_STOP and not res.success
    assert "callback" in res.message
    assert seen == sorted(seen, reverse=True) and len(set(seen)) == len(seen)  # improvements
    assert seen[-1] < 1.0 <= seen[-2]
    assert res.nfev == 63  # the run ends at the evaluation the callback saw last
    assert nfev == [] or nfev[-1] == res.nfev


def test_an_exception_in_fun_propagates_from_minimize():
    def fun(x):
        if x[0] > 0.5:
            raise ArithmeticError("outside the model")
        return rosen(x)

    with pytest.raises(ArithmeticError, match="outside the model"):
        zefra.minimize(fun, [0.0, 0.0], method="LN_BOBYQA")
    with pytest.raises(KeyboardInterrupt):
        zefra.minimize(fun, [0.0, 0.0], callback=lambda xk: (_ for _ in ()).throw(
            KeyboardInterrupt))


def test_history_and_convergence_plot():
    res = zefra.minimize(rosen, [-1.2, 1.0], method="LN_BOBYQA", history=True)
    h = res.history
    assert h["fun"].shape == (res.nfev,) and h["x"].shape == (res.nfev, 2)
    assert h["fun"][0] == rosen(np.array([-1.2, 1.0])) and h["fun"].min() == res.fun
    assert all(rosen(x) == f for x, f in zip(h["x"][:20], h["fun"][:20]))
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots()
    zefra.plot.convergence(res, ax=ax)
    line = ax.get_lines()[0]
    assert list(line.get_ydata()) == list(np.minimum.accumulate(h["fun"]))
    assert ax.get_yscale() == "log"
    plt.close(fig)
    with pytest.raises(ValueError, match="history=True"):
        zefra.plot.convergence(zefra.minimize(rosen, [0, 0]))


def test_disp_prints_progress_and_a_summary(capsys):
    zefra.minimize(rosen, [-1.2, 1.0], method="LN_NELDERMEAD", options={"disp": True})
    out = capsys.readouterr().out
    assert "LN_NELDERMEAD: XTOL_REACHED" in out and "Function evaluations:" in out


def test_progress_bar_with_and_without_tqdm(capsys, monkeypatch):
    res = zefra.minimize(rosen, [-1.2, 1.0], method="LN_NELDERMEAD", progress=True,
                         options={"maxeval": 100})
    assert res.nfev == 100
    real_import = builtins.__import__

    def no_tqdm(name, *args, **kwargs):
        if name.startswith("tqdm"):
            raise ImportError(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_tqdm)
    capsys.readouterr()
    zefra.minimize(rosen, [-1.2, 1.0], method="LN_NELDERMEAD", progress=True,
                   options={"maxeval": 100})
    err = capsys.readouterr().err
    assert "100% 100 evals" in err and err.endswith("\n")


def test_result_prints_like_scipy():
    text = repr(zefra.minimize(rosen, [-1.2, 1.0]))
    assert "    fun:" in text and "success: True" in text and "message:" in text


def test_low_level_objective_through_minimize(c_objectives):
    res = zefra.minimize(c_objectives.shifted_sphere, [0.0, 3.0, -2.0], method="LD_LBFGS")
    assert res.x == pytest.approx([1, 1, 1], abs=1e-8) and res.success
    calls = ctypes.c_long(0)
    res = zefra.minimize(zefra.CFunction(c_objectives.counted_sphere, ctypes.pointer(calls)),
                         [0.0, 0.0], method="LN_NELDERMEAD", history=True)
    assert calls.value == res.nfev == res.history["fun"].size
    with pytest.raises(ValueError, match="args"):
        zefra.minimize(c_objectives.shifted_sphere, [0.0], args=(1,))
