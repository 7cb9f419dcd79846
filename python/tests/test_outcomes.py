"""What zefra.minimize says about a run: success, status, message, the result's fields,
the budget with finite differences, SciPy's names and SciPy calling Zefra."""
import warnings

import numpy as np
import pytest

import zefra
from zefra import Result
from problems import rosen, rosen_der

scipy_optimize = pytest.importorskip("scipy.optimize")


def sphere(x):
    return float(x @ x)


def hs071(x):
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]


def hs071_grad(x):
    return np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1,
                     x[0] * (x[0] + x[1] + x[2])])


HS071 = dict(x0=[1, 5, 5, 1], bounds=[(1, 5)] * 4,
             constraints=[{"type": "ineq", "fun": lambda x: np.prod(x) - 25},
                          {"type": "eq", "fun": lambda x: x @ x - 40}])
# x0 >= 3 and x0 <= 2: no point satisfies both
INFEASIBLE = dict(x0=[0.0, 0.0],
                  constraints=[{"type": "ineq", "fun": lambda x: x[0] - 3},
                               {"type": "ineq", "fun": lambda x: 2 - x[0]}])
ROSEN50 = dict(x0=np.zeros(50))

# (name, fun, problem, method, jac, options, status, success, words, maxcv, SciPy's method)
CASES = [
    ("HS071 SLSQP", hs071, HS071, "LD_SLSQP", hs071_grad, None, Result.FTOL_REACHED, True,
     "objective tolerance", (0, 1e-8), "SLSQP"),
    ("HS071 SciPy's SLSQP", hs071, HS071, "SLSQP", hs071_grad, None, Result.FTOL_REACHED,
     True, "objective tolerance", (0, 1e-8), "SLSQP"),
    ("HS071 augmented Lagrangian", hs071, HS071, "LD_AUGLAG", hs071_grad,
     {"local_method": "LD_LBFGS"}, Result.XTOL_REACHED, True, "x tolerance", (0, 1e-8), None),
    ("HS071 COBYLA", hs071, HS071, "LN_COBYLA", None, None, Result.XTOL_REACHED, True,
     "x tolerance", (0, 1e-8), None),
    ("infeasible SLSQP", sphere, INFEASIBLE, "LD_SLSQP", None, None, Result.FTOL_REACHED,
     False, "constraints could not be satisfied: largest violation 1", (1 - 1e-9, 1), "SLSQP"),
    ("infeasible COBYLA", sphere, INFEASIBLE, "COBYLA", None, None, Result.XTOL_REACHED,
     False, "constraints could not be satisfied: largest violation 0.5 (tolerance 0.0002)",
     (0.5, 0.5), "COBYLA"),
    ("inactive constraint, zero tolerance", sphere,
     dict(x0=[1.0, 1.0], constraints={"type": "ineq", "fun": lambda x: x[0] + 5}),
     "LN_COBYLA", None, {"constraint_tol": 0}, Result.XTOL_REACHED, True, "x tolerance",
     (0, 0), None),
    ("stop value", sphere, dict(x0=[1.0, 1.0]), "LN_NELDERMEAD", None, {"stopval": 1e-3},
     Result.STOPVAL_REACHED, True, "stop value", (0, 0), None),
    ("infeasible augmented Lagrangian", sphere, INFEASIBLE, "LN_AUGLAG", None,
     {"local_method": "LN_BOBYQA"}, Result.MAXEVAL_REACHED, False,
     "constraints could not be satisfied", (0.5, 1), None),
    ("Rosenbrock n=50 out of budget", rosen, ROSEN50, "Nelder-Mead", None,
     {"maxfev": 5000}, Result.MAXEVAL_REACHED, False, "before the method met its tolerances",
     (0, 0), "Nelder-Mead"),
    ("sphere with differences", sphere, dict(x0=[1.0, 2.0]), "SLSQP", None, None,
     Result.FTOL_REACHED, True, "objective tolerance", (0, 0), "SLSQP"),
    ("Rosenbrock, line search on differences", rosen, dict(x0=[-1.2, 1.0]), "LD_LBFGS", None,
     None, Result.FAILURE, False, "line search failed: the gradient may be inaccurate",
     (0, 0), None),
    ("global method on its budget", rosen, dict(x0=[0.0, 0.0], bounds=[(-2, 2)] * 2),
     "GN_CRS2_LM", None, {"maxeval": 400, "seed": 1}, Result.MAXEVAL_REACHED, True,
     "budget was used up", (0, 0), None),
    ("composite global method on its budget", rosen, dict(x0=[0.5, 0.5], bounds=[(-2, 2)] * 2),
     "G_MLSL", None, {"local_method": "LN_BOBYQA", "maxeval": 300, "seed": 2},
     Result.MAXEVAL_REACHED, True, "budget was used up", (0, 0), None),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_outcome_table_against_scipy(case):
    name, fun, problem, method, jac, options, status, success, words, cv, theirs = case
    problem = dict(problem)
    x0 = problem.pop("x0")
    res = zefra.minimize(fun, x0, method=method, jac=jac, options=options, **problem)
    assert (res.status, res.success) == (status, success), (name, res.message)
    assert words in res.message, (name, res.message)
    assert cv[0] <= res.maxcv <= cv[1], (name, res.maxcv)
    assert "generic failure" not in res.message
    if theirs is not None:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ref = scipy_optimize.minimize(fun, x0, method=theirs, jac=jac, options=options and
                                          {"maxfev": options["maxfev"]}, **problem)
        assert bool(ref.success) == res.success, (name, ref.message)
        if res.success:
            assert res.fun == pytest.approx(ref.fun, rel=1e-6, abs=1e-10)


def test_a_converged_point_has_its_fields():
    res = zefra.minimize(rosen, [-1.2, 1.0], method="LD_LBFGS", jac=rosen_der)
    assert res.success and res.x == pytest.approx([1, 1], abs=1e-6)
    # the gradient the run computed at x, not a later one
    assert np.array_equal(res.jac, rosen_der(res.x)) and res.njev == res.nfev
    assert 0 < res.nit < res.nfev and res.maxcv == 0.0
    # with differences: a gradient of the run, within the difference's accuracy
    fd = zefra.minimize(rosen, [-1.2, 1.0], method="LD_MMA")
    assert fd.jac == pytest.approx(rosen_der(fd.x), abs=1e-5)
    # derivative-free: no jac, as in SciPy
    assert "jac" not in zefra.minimize(rosen, [-1.2, 1.0], method="LN_BOBYQA")


def test_the_result_prints_as_scipy_prints_its_own():
    res = zefra.minimize(hs071, method="LD_SLSQP", jac=hs071_grad, **HS071)
    assert repr(res) == repr(scipy_optimize.OptimizeResult(res))
    assert list(res)[:6] == ["message", "success", "status", "fun", "x", "nit"]


# ---------------------------------------------------------------------------------------
# Finite differences within the budget

@pytest.mark.parametrize("method,kind,maxeval", [
    ("LD_SLSQP", "2-point", 100), ("LD_SLSQP", "3-point", 101), ("LD_LBFGS", "2-point", 57),
    ("LD_MMA", "3-point", 90), ("LD_TNEWTON", "2-point", 80)])
def test_every_call_of_fun_counts_against_the_budget(method, kind, maxeval):
    calls = []

    def f(x):
        calls.append(1)
        return float(np.sum((x - np.arange(3)) ** 2) * (1 + x[0] ** 2))

    options = {"maxeval": maxeval, "xtol_rel": 1e-15}
    res = zefra.minimize(f, [5.0, 5.0, 5.0], method=method, jac=kind, options=options)
    assert len(calls) == res.nfev <= maxeval
    assert res.status == Result.MAXEVAL_REACHED and not res.success
    assert "finite differences' included" in res.message
    assert res.fun == min(f(res.x), res.fun)  # the value at x, not a stopping value


@pytest.mark.parametrize("options,step", [
    ({}, np.sqrt(np.finfo(float).eps) * 3.0),    # relative, |x| > 1
    ({"finite_diff_rel_step": 1e-4}, 3e-4),
    ({"eps": 1e-3}, 1e-3),                        # absolute, SciPy's eps
])
def test_the_difference_step_follows_scipys_rule(options, step):
    points = []

    def f(x):
        points.append(x.copy())
        return sphere(x)
    zefra.minimize(f, [3.0, 0.0], method="LD_LBFGS", options=dict(maxeval=3, **options))
    # the first gradient: x0, then one step per coordinate (at 0: the floor, max(1, |x|))
    assert points[1][0] - 3.0 == pytest.approx(step, rel=1e-6)
    assert points[2][1] == pytest.approx(step / 3.0 if "eps" not in options else step, rel=1e-6)


def test_scipy_slsqp_on_the_sphere_with_differences_stops_as_scipy_does():
    ours = zefra.minimize(sphere, [1.0, 2.0], method="SLSQP")
    theirs = scipy_optimize.minimize(sphere, [1.0, 2.0], method="SLSQP")
    assert theirs.success and theirs.nfev == 7
    # the same method and stop: a handful of evaluations, pinned; the library's name too
    assert (ours.status, ours.nfev, ours.njev) == (Result.FTOL_REACHED, 18, 5)
    own = zefra.minimize(sphere, [1.0, 2.0], method="LD_SLSQP")
    assert own.x.tobytes() == ours.x.tobytes() and own.nfev == 18
    assert ours.fun < 1e-17
    # the step at 0 is SciPy's: sqrt(eps) * max(1, |x|)
    assert ours.jac == pytest.approx(2 * ours.x + np.sqrt(np.finfo(float).eps), abs=1e-12)


def test_scipy_slsqp_takes_scipys_ftol_as_the_absolute_change_of_f():
    ours = zefra.minimize(rosen, [-1.2, 1.0], method="SLSQP", jac=rosen_der)
    theirs = scipy_optimize.minimize(rosen, [-1.2, 1.0], method="SLSQP", jac=rosen_der)
    assert (ours.status, ours.nfev) == (Result.FTOL_REACHED, 58)
    assert ours.fun == pytest.approx(7.5478013375e-11, rel=1e-8)
    # Kraft's method both: with the test one decade looser, SciPy's very iterate
    loose = zefra.minimize(rosen, [-1.2, 1.0], method="SLSQP", jac=rosen_der,
                           options={"ftol": 1e-5})
    assert theirs.success and loose.fun == pytest.approx(theirs.fun, rel=1e-9)


# ---------------------------------------------------------------------------------------
# SciPy's names, and SciPy calling Zefra

def test_scipy_names_run_the_same_method():
    for scipy_name, ours in [("Nelder-Mead", "LN_NELDERMEAD"), ("cobyla", "LN_COBYLA")]:
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # SciPy's defaults are no option of the caller's
            a = zefra.minimize(rosen, [-1.2, 1.0], method=scipy_name)
        b = zefra.minimize(rosen, [-1.2, 1.0], method=ours)
        assert a.x.tobytes() == b.x.tobytes() and a.nfev == b.nfev and a.method == ours
    with pytest.raises(ValueError, match="'L-BFGS-B' has no counterpart"):
        zefra.minimize(rosen, [0.0, 0.0], method="L-BFGS-B")


def test_scipy_minimize_runs_zefra_methods():
    ours = zefra.minimize(hs071, method="LD_SLSQP", jac=hs071_grad, **HS071)
    theirs = scipy_optimize.minimize(hs071, method=zefra.scipy_methods.LD_SLSQP,
                                     jac=hs071_grad, **HS071)
    assert isinstance(theirs, scipy_optimize.OptimizeResult)
    assert theirs.x.tobytes() == ours.x.tobytes()
    assert (theirs.success, theirs.status, theirs.nfev, theirs.maxcv) == \
        (ours.success, ours.status, ours.nfev, ours.maxcv)
    # jac=True (SciPy memoizes it), bounds as a Bounds object, SciPy's option names
    res = scipy_optimize.minimize(lambda x: (rosen(x), rosen_der(x)), [-1.2, 1.0], jac=True,
                                  method=zefra.scipy_methods.LD_LBFGS,
                                  bounds=scipy_optimize.Bounds([-2, -2], [2, 2]))
    assert res.success and res.x == pytest.approx([1, 1], abs=1e-6)
    res = scipy_optimize.minimize(rosen, [-1.2, 1.0], method=zefra.scipy_methods.LN_BOBYQA,
                                  options={"maxfev": 25})
    assert (res.status, res.nfev, res.success) == (Result.MAXEVAL_REACHED, 25, False)


# ---------------------------------------------------------------------------------------
# Options

def test_an_option_that_is_not_read_warns_or_raises():
    with pytest.warns(zefra.UnusedOptionWarning, match="not read by LN_BOBYQA: population"):
        zefra.minimize(sphere, [1.0], method="LN_BOBYQA", options={"population": 5})
    with pytest.warns(zefra.UnusedOptionWarning, match="not read by LN_NELDERMEAD: eps"):
        zefra.minimize(sphere, [1.0], method="LN_NELDERMEAD", options={"eps": 1e-3})
    box = {"bounds": [(-2, 2)] * 2}
    with pytest.warns(zefra.UnusedOptionWarning, match="local_options not read by LD_LBFGS: "
                                                       "initial_step"):
        zefra.minimize(sphere, [1.0, 1.0], method="G_MLSL", **box, options={
            "local_method": "LD_LBFGS", "local_options": {"initial_step": 0.1}, "maxeval": 50})
    with pytest.warns(zefra.UnusedOptionWarning, match="in local_options: gtol"):
        zefra.minimize(sphere, [1.0, 1.0], method="G_MLSL", **box, options={
            "local_method": "LN_BOBYQA", "local_options": {"gtol": 1}, "maxeval": 50})
    with pytest.raises(ValueError, match="'seed' does not apply to the local optimizer"):
        zefra.minimize(sphere, [1.0, 1.0], method="G_MLSL", **box, options={
            "local_method": "LN_BOBYQA", "local_options": {"seed": 1}})
    with pytest.raises(ValueError, match="need local_method"):
        zefra.minimize(sphere, [1.0, 1.0], method="GN_MLSL", **box, options={"maxeval_local": 5})


def test_local_options_reach_the_local_optimizer():
    box = {"bounds": [(-2, 2)] * 2}

    def run(**extra):
        res = zefra.minimize(rosen, [0.5, 0.5], method="G_MLSL", **box,
                             options=dict(local_method="LN_BOBYQA", maxeval=300, seed=4,
                                          **extra))
        return res.x.tobytes(), res.nit

    # the same local budget given either way gives the same run, unlike no local budget
    a = run(maxeval_local=7)
    assert a == run(local_options={"maxeval": 7}) != run()
    assert run(local_options={"xtol_rel": 1e-2}) != run(local_options={"xtol_rel": 1e-12})


# ---------------------------------------------------------------------------------------
# Hostile input: the C library's verdict, translated, never replaced

def nan_everywhere(x, grad):
    return float("nan")


def sphere_or_nan(x, grad):
    if grad.size:
        grad[:] = 2 * x
    return float(x @ x)


# (method, objective, x0): a NaN objective on a box, a NaN in the start
HOSTILE = [(m, nan_everywhere, [0.5, 0.5]) for m in
           ("LN_NELDERMEAD", "LN_SBPLX", "LN_COBYLA", "LD_LBFGS")] + \
          [(m, sphere_or_nan, [float("nan"), 0.5]) for m in
           ("LN_COBYLA", "LN_BOBYQA", "LD_SLSQP", "LD_LBFGS")]


@pytest.mark.parametrize("method,f,x0", HOSTILE,
                         ids=["%s-%s" % (c[0], c[1].__name__) for c in HOSTILE])
def test_python_sees_the_c_librarys_codes_and_messages(c_interface, method, f, x0):
    lb, ub = [-1.0, -1.0], [1.0, 1.0]
    _, cf, code, cn = c_interface.run(zefra.Algorithm[method], f, x0, lb, ub, xtol_rel=1e-8,
                                      maxeval=200)
    c_message = c_interface.message
    opt = zefra.Optimizer(method, 2)
    opt.set_min_objective(f)
    opt.lower_bounds, opt.upper_bounds = lb, ub
    opt.xtol_rel, opt.maxeval = 1e-8, 200
    if code == Result.INVALID_ARGS:
        with pytest.raises(ValueError) as e:
            opt.run(x0)
        assert str(e.value) == (c_message or "invalid argument")
        return
    _, f_py, code_py = opt.run(x0)
    assert code_py == code and opt.numevals == cn
    assert opt.message == c_message
    assert f_py == cf or (np.isnan(f_py) and np.isnan(cf))
    # minimize keeps the code; its message carries the library's words
    def gradient(x):
        g = np.zeros(2)
        f(x, g)
        return g
    res = zefra.minimize(lambda x: f(x, np.zeros(0)), x0, method=method, bounds=list(zip(lb, ub)),
                         jac=gradient if method.startswith("LD") else None,
                         options={"xtol_rel": 1e-8, "maxeval": 200})
    assert res.status == code
    if c_message:
        assert c_message in res.message
    if code < 0:
        assert not res.success
