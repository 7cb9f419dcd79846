// BOBYQA through the public interface: known optima, bounds respected at
// every evaluation, the stopping conditions and the argument errors.

#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/algorithms.h>
#include <zefra/support.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An objective with its bounds: counts its calls and records any evaluation
// outside the bounds.
struct Problem {
    double (*value)(unsigned n, const double *x, const Problem &p) = nullptr;
    std::vector<double> lb, ub;  // empty: unbounded
    int calls = 0;
    int outside = 0;     // evaluations outside [lb, ub]
    int nan_after = -1;  // >= 0: return NaN from this call on
    int force_at = -1;   // force a stop at this call
    zefra_opt opt = nullptr;
    std::vector<double> last;  // last evaluated point
    double best = kInf;        // least value returned
    std::vector<double> best_x;                // where it was returned
    std::vector<std::vector<double>> history;  // every evaluated point
};

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto &p = *static_cast<Problem *>(data);
    EXPECT_EQ(grad, nullptr);
    ++p.calls;
    for (unsigned i = 0; i < n; ++i) {
        if (!p.lb.empty() && !(x[i] >= p.lb[i])) ++p.outside;
        if (!p.ub.empty() && !(x[i] <= p.ub[i])) ++p.outside;
    }
    p.last.assign(x, x + n);
    p.history.push_back(p.last);
    if (p.force_at >= 0 && p.calls == p.force_at) zefra_force_stop(p.opt);
    if (p.nan_after >= 0 && p.calls > p.nan_after) return kNaN;
    const double f = p.value(n, x, p);
    if (f < p.best) {
        p.best = f;
        p.best_x = p.last;
    }
    return f;
}

// The extended Rosenbrock function (independent pairs), minimum 0 at x = 1;
// its standard start is (-1.2, 1, -1.2, 1, ...).
double rosenbrock(unsigned n, const double *x, const Problem &) {
    double f = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        f += 100 * a * a + b * b;
    }
    return f;
}

// Convex quadratic with distinct curvatures, minimum at x_i = 0.1 (i + 1).
double quadratic(unsigned n, const double *x, const Problem &) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double t = x[i] - 0.1 * (i + 1);
        f += (1 + i) * t * t;
    }
    for (unsigned i = 0; i + 1 < n; ++i) f += 0.5 * (x[i] - 0.1 * (i + 1)) * (x[i + 1] - 0.1 * (i + 2));
    return f;
}

// Smooth, not quadratic: log-cosh and quartic terms with a coupling, minimum 0
// at x_i = 1 / (i + 1).
double smooth_centre(unsigned i) { return 1.0 / (1 + i); }
double smooth(unsigned n, const double *x, const Problem &) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double t = x[i] - smooth_centre(i);
        f += std::log(std::cosh(2 * t)) + 0.1 * t * t * t * t;
        if (i + 1 < n) {
            const double u = t - (x[i + 1] - smooth_centre(i + 1));
            f += 0.05 * u * u;
        }
    }
    return f;
}

// A quadratic's fourth root: the model's view degrades near the minimum
// until the interpolation set has to be rebuilt.
double root_quadratic(unsigned n, const double *x, const Problem &) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) f += (1 + i) * (x[i] - 0.1 * i) * (x[i] - 0.1 * i);
    return std::sqrt(std::sqrt(f));
}

// Minimum on the bounds of [-1, 1]^n: pulled towards +2 on even coordinates,
// towards -3 on odd ones.
double outside_target(unsigned i) { return i % 2 == 0 ? 2.0 : -3.0; }
double bound_quadratic(unsigned n, const double *x, const Problem &) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double t = x[i] - outside_target(i);
        f += (1 + 0.5 * i) * t * t;
    }
    return f;
}

// The result of one run.
struct Outcome {
    zefra_result result;
    std::vector<double> x;
    double f;
    int numevals;
    std::string errmsg;
};

struct Settings {
    double xtol_rel = 1e-10;
    double ftol_rel = 0;
    double ftol_abs = 0;
    int maxeval = 0;
    double stopval = -kInf;
    std::vector<double> dx;  // empty: the default step
};

// Settings of a run to the x tolerance, within maxeval (0: none), from steps dx.
Settings to_xtol(double xtol_rel, int maxeval = 0, std::vector<double> dx = {}) {
    Settings s;
    s.xtol_rel = xtol_rel;
    s.maxeval = maxeval;
    s.dx = std::move(dx);
    return s;
}

Outcome run(zefra_algorithm alg, Problem &p, std::vector<double> x, const Settings &s = {}) {
    const unsigned n = static_cast<unsigned>(x.size());
    zefra_opt opt = zefra_create(alg, n);
    EXPECT_NE(opt, nullptr);
    p.opt = opt;
    zefra_set_min_objective(opt, objective, &p);
    if (!p.lb.empty()) zefra_set_lower_bounds(opt, p.lb.data());
    if (!p.ub.empty()) zefra_set_upper_bounds(opt, p.ub.data());
    zefra_set_xtol_rel(opt, s.xtol_rel);
    if (s.ftol_rel > 0) zefra_set_ftol_rel(opt, s.ftol_rel);
    if (s.ftol_abs > 0) zefra_set_ftol_abs(opt, s.ftol_abs);
    if (s.maxeval > 0) zefra_set_maxeval(opt, s.maxeval);
    zefra_set_stopval(opt, s.stopval);
    if (!s.dx.empty()) zefra_set_initial_step(opt, s.dx.data());
    Outcome out;
    out.f = kNaN;
    out.result = zefra_optimize(opt, x.data(), &out.f);
    out.x = x;
    out.numevals = zefra_get_numevals(opt);
    const char *msg = zefra_get_errmsg(opt);
    out.errmsg = msg ? msg : "";
    zefra_destroy(opt);
    p.opt = nullptr;
    return out;
}

Problem make(double (*value)(unsigned, const double *, const Problem &), unsigned n, double lb,
             double ub) {
    Problem p;
    p.value = value;
    p.lb.assign(n, lb);
    p.ub.assign(n, ub);
    return p;
}

// ---------------------------------------------------------------------------
// Known optima

TEST(BobyqaOptima, RosenbrockTwoVariables) {
    Problem p = make(rosenbrock, 2, -kInf, kInf);
    const Outcome r = run(ZEFRA_LN_BOBYQA, p, {-1.2, 1.0}, to_xtol(1e-12, 0, {0.5, 0.5}));
    EXPECT_GT(r.result, 0) << zefra_result_to_string(r.result);
    EXPECT_LT(r.f, 1e-8);
    EXPECT_NEAR(r.x[0], 1, 1e-4);
    EXPECT_NEAR(r.x[1], 1, 1e-4);
    EXPECT_EQ(r.numevals, p.calls);
    std::printf("[ bobyqa ] Rosenbrock n=2: %d evaluations, f = %g\n", r.numevals, r.f);
}

TEST(BobyqaOptima, RosenbrockTenVariables) {
    Problem p = make(rosenbrock, 10, -kInf, kInf);
    std::vector<double> x0(10);
    for (int i = 0; i < 10; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1.0;
    const Outcome r = run(ZEFRA_LN_BOBYQA, p, x0, to_xtol(1e-12, 20000, std::vector<double>(10, 0.5)));
    EXPECT_GT(r.result, 0) << zefra_result_to_string(r.result);
    EXPECT_LT(r.f, 1e-8);
    for (double xi : r.x) EXPECT_NEAR(xi, 1, 1e-3);
    EXPECT_EQ(r.numevals, p.calls);
    // After many origin shifts, the point returned is still the one evaluated.
    EXPECT_EQ(r.f, p.best);
    EXPECT_EQ(r.x, p.best_x);
    std::printf("[ bobyqa ] Rosenbrock n=10: %d evaluations, f = %g\n", r.numevals, r.f);
}

TEST(BobyqaOptima, TwentyVariableSmoothProblem) {
    Problem p = make(smooth, 20, -2, 3);
    const Outcome r = run(ZEFRA_LN_BOBYQA, p, std::vector<double>(20, -1.0), to_xtol(1e-8, 20000));
    EXPECT_GT(r.result, 0) << zefra_result_to_string(r.result);
    EXPECT_LT(r.f, 1e-10);
    for (unsigned i = 0; i < 20; ++i) EXPECT_NEAR(r.x[i], smooth_centre(i), 1e-4);
    EXPECT_EQ(p.outside, 0);
    EXPECT_EQ(r.numevals, p.calls);
    std::printf("[ bobyqa ] smooth n=20: %d evaluations, f = %g\n", r.numevals, r.f);
}

// The minimum lies on the bounds: the result is exactly on them, with and
// without rescaled steps, and no evaluation leaves the box.
TEST(BobyqaOptima, MinimumOnTheBounds) {
    const std::vector<std::vector<double>> steps = {{}, {0.3, 0.05, 0.2, 0.4, 0.1}};
    for (const auto &dx : steps) {
        Problem p = make(bound_quadratic, 5, -1, 1);
        const Outcome r = run(ZEFRA_LN_BOBYQA, p, {0.9, -0.5, 0.0, 0.7, -0.95}, to_xtol(1e-10, 0, dx));
        EXPECT_GT(r.result, 0) << zefra_result_to_string(r.result);
        for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(r.x[i], i % 2 == 0 ? 1.0 : -1.0) << i;
        double fmin = 0;
        for (unsigned i = 0; i < 5; ++i) fmin += (1 + 0.5 * i) * (i % 2 == 0 ? 1.0 : 4.0);
        EXPECT_DOUBLE_EQ(r.f, fmin);
        EXPECT_EQ(p.outside, 0);
        EXPECT_EQ(r.numevals, p.calls);
    }
}

// Bounds respected on every evaluation, on a Rosenbrock valley cut by a tight
// box whose optimum is at the corner, with unequal steps and a start on the
// upper bound.
TEST(BobyqaBounds, EveryEvaluationInsideTheBox) {
    Problem p;
    p.value = rosenbrock;
    p.lb = {-0.3, 0.1, -2.0, -1.0};
    p.ub = {0.4, 0.25, 0.5, 2.0};
    const Outcome r = run(ZEFRA_LN_BOBYQA, p, {0.4, 0.2, -1.9, 1.0}, to_xtol(1e-10, 3000, {0.1, 0.03, 0.6, 0.4}));
    EXPECT_GT(r.result, 0) << zefra_result_to_string(r.result);
    EXPECT_EQ(p.outside, 0);
    EXPECT_GT(p.calls, 30);
    EXPECT_EQ(r.x[0], 0.4);
    EXPECT_EQ(r.x[2], 0.5);
    EXPECT_NEAR(r.x[1], 0.16, 1e-5);
    EXPECT_NEAR(r.x[3], 0.25, 1e-5);
    EXPECT_DOUBLE_EQ(r.f, p.best);
}

// ---------------------------------------------------------------------------
// Evaluation counts against Nelder-Mead

TEST(BobyqaCost, FewerEvaluationsThanNelderMead) {
    struct Case {
        const char *name;
        double (*value)(unsigned, const double *, const Problem &);
        unsigned n;
    } cases[] = {{"quadratic", quadratic, 8}, {"smooth", smooth, 8}};
    for (const Case &c : cases) {
        Settings s;
        s.xtol_rel = 0;
        s.stopval = 1e-8;  // both methods stop at the same accuracy
        s.maxeval = 200000;
        Problem pb = make(c.value, c.n, -5, 5);
        const Outcome b = run(ZEFRA_LN_BOBYQA, pb, std::vector<double>(c.n, 2.0), s);
        ASSERT_EQ(b.result, ZEFRA_STOPVAL_REACHED) << c.name;
        Problem pn = make(c.value, c.n, -5, 5);
        const Outcome nm = run(ZEFRA_LN_NELDERMEAD, pn, std::vector<double>(c.n, 2.0), s);
        // Both runs must reach the stop value: a failed comparison run is a
        // failure, not a reason to compare with anything else.
        ASSERT_EQ(nm.result, ZEFRA_STOPVAL_REACHED) << c.name;
        std::printf("[ bobyqa ] %s n=%u to f < 1e-8: BOBYQA %d evaluations, Nelder-Mead %d\n",
                    c.name, c.n, b.numevals, nm.numevals);
        EXPECT_LT(b.numevals, nm.numevals) << c.name;
        EXPECT_LT(b.numevals, 200) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Stopping conditions

TEST(BobyqaStops, ExactResultCodes) {
    struct Case {
        const char *name;
        Settings s;
        int force_at;
        zefra_result expected;
        int evals;  // expected evaluation count, or -1
    };
    Settings maxeval_main, maxeval_first, stopval, ftol, forced;
    maxeval_main.maxeval = 40;
    maxeval_first.maxeval = 3;  // inside the first model of 2n + 1 = 5 points
    stopval.stopval = 1e-3;
    ftol.xtol_rel = 0;
    ftol.ftol_abs = 1e-6;
    const Case cases[] = {
        {"maxeval in the main iteration", maxeval_main, -1, ZEFRA_MAXEVAL_REACHED, 40},
        {"maxeval in the first model", maxeval_first, -1, ZEFRA_MAXEVAL_REACHED, 3},
        {"stopval", stopval, -1, ZEFRA_STOPVAL_REACHED, -1},
        {"ftol", ftol, -1, ZEFRA_FTOL_REACHED, -1},
        {"force stop in the main iteration", forced, 30, ZEFRA_FORCED_STOP, 30},
        {"force stop in the first model", forced, 2, ZEFRA_FORCED_STOP, 2},
    };
    for (const Case &c : cases) {
        Problem p = make(rosenbrock, 2, -5, 5);
        p.force_at = c.force_at;
        const Outcome r = run(ZEFRA_LN_BOBYQA, p, {-1.2, 1.0}, c.s);
        EXPECT_EQ(r.result, c.expected) << c.name << ": " << zefra_result_to_string(r.result);
        EXPECT_EQ(r.numevals, p.calls) << c.name;
        if (c.evals >= 0) {
            EXPECT_EQ(r.numevals, c.evals) << c.name;
        }
        // The point returned is the best one evaluated, with its value.
        EXPECT_EQ(r.f, p.best) << c.name;
        EXPECT_EQ(r.x, p.best_x) << c.name;
        if (c.expected == ZEFRA_STOPVAL_REACHED) {
            EXPECT_LT(r.f, 1e-3);
        }
    }
}

// A run ending on the x tolerance reports success (or the x tolerance when a
// last short step was evaluated), at the optimum.
TEST(BobyqaStops, XToleranceEndsTheRun) {
    Problem p = make(quadratic, 4, -5, 5);
    const Outcome r = run(ZEFRA_LN_BOBYQA, p, {1, 1, 1, 1}, to_xtol(1e-6));
    EXPECT_TRUE(r.result == ZEFRA_SUCCESS || r.result == ZEFRA_XTOL_REACHED)
        << zefra_result_to_string(r.result);
    for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(r.x[i], 0.1 * (i + 1), 1e-5);
    EXPECT_EQ(r.f, p.best);
}

// NaN values end the run on a named condition with the best finite point, at
// the start, inside the first model and in the main iteration.
TEST(BobyqaStops, NotANumberEndsTheRunWithTheBestFinitePoint) {
    for (int nan_after : {0, 3, 8, 40}) {
        Problem p = make(rosenbrock, 2, -5, 5);
        p.nan_after = nan_after;
        const Outcome r = run(ZEFRA_LN_BOBYQA, p, {-1.2, 1.0});
        EXPECT_EQ(r.result, ZEFRA_ROUNDOFF_LIMITED) << nan_after;
        EXPECT_EQ(p.calls, nan_after + 1) << nan_after;
        EXPECT_EQ(r.numevals, p.calls);
        EXPECT_EQ(p.outside, 0);
        if (nan_after == 0) {
            EXPECT_TRUE(std::isnan(r.f));
            EXPECT_EQ(r.x, (std::vector<double>{-1.2, 1.0}));
        } else {
            EXPECT_EQ(r.f, p.best) << nan_after;
            EXPECT_EQ(r.x, p.best_x) << nan_after;
        }
    }
}

// ---------------------------------------------------------------------------
// Argument errors

TEST(BobyqaErrors, MessagesThroughTheInterface) {
    {
        // Steps 1e-300 and 1e300 make a scale factor overflow.
        Problem p = make(rosenbrock, 2, -kInf, kInf);
        Settings s;
        s.dx = {1e-300, 1e300};
        const Outcome r = run(ZEFRA_LN_BOBYQA, p, {-1.2, 1.0}, s);
        EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
        EXPECT_EQ(r.errmsg, "invalid scaling inf of dimension 1: possible over/underflow?");
        EXPECT_EQ(r.x, (std::vector<double>{-1.2, 1.0}));
        EXPECT_EQ(p.calls, 0);
    }
    {
        // A box of width 0.5 cannot hold steps of 0.5 on both sides.
        Problem p = make(rosenbrock, 2, -kInf, kInf);
        p.lb = {-2, 0};
        p.ub = {2, 0.5};
        Settings s;
        s.dx = {0.5, 0.5};
        const Outcome r = run(ZEFRA_LN_BOBYQA, p, {-1.2, 0.2}, s);
        EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
        EXPECT_EQ(r.errmsg, "insufficient space between the bounds: 0.5 - 0 < 1");
        EXPECT_EQ(p.calls, 0);
    }
}

// The entry called directly with a filled stopping record.
struct Direct {
    int nevals = 0;
    int force = 0;
    char *msg = nullptr;
    zefra_stopping stop{};
    explicit Direct(unsigned n) {
        stop.n = n;
        stop.stopval = -kInf;
        stop.xtol_rel = 1e-8;
        stop.nevals = &nevals;
        stop.start_time = zefra_seconds();
        stop.force_stop = &force;
        stop.stop_msg = &msg;
    }
    ~Direct() { std::free(msg); }
    Direct(const Direct &) = delete;
    Direct &operator=(const Direct &) = delete;
};

TEST(BobyqaErrors, NumberOfSamplingPoints) {
    const int n = 3;
    struct Case {
        int npt;
        bool accepted;
    } cases[] = {{n + 1, false}, {n + 2, true}, {(n + 1) * (n + 2) / 2, true}, {(n + 1) * (n + 2) / 2 + 1, false}};
    for (const Case &c : cases) {
        Problem p = make(quadratic, n, -3, 3);
        Direct d(n);
        std::vector<double> x = {1, -1, 2}, dx(n, 0.5);
        double minf = kNaN;
        const zefra_result r = bobyqa(n, c.npt, x.data(), p.lb.data(), p.ub.data(), dx.data(),
                                      &d.stop, &minf, objective, &p);
        if (c.accepted) {
            EXPECT_GT(r, 0) << c.npt << ": " << zefra_result_to_string(r);
            for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], 0.1 * (i + 1), 1e-5) << c.npt;
            EXPECT_EQ(d.nevals, p.calls);
            EXPECT_EQ(p.outside, 0);
        } else {
            EXPECT_EQ(r, ZEFRA_INVALID_ARGS) << c.npt;
            ASSERT_NE(d.msg, nullptr);
            EXPECT_STREQ(d.msg, "invalid number of sampling points");
            EXPECT_EQ(p.calls, 0);
            EXPECT_EQ(x, (std::vector<double>{1, -1, 2}));
        }
    }
}

// The evaluation counter keeps counting from its value at entry.
TEST(BobyqaDirect, CounterContinuesFromItsEntryValue) {
    Problem p = make(rosenbrock, 2, -5, 5);
    Direct d(2);
    d.nevals = 100;
    d.stop.maxeval = 130;
    std::vector<double> x = {-1.2, 1.0}, dx = {0.5, 0.5};
    double minf = kNaN;
    const zefra_result r = bobyqa(2, 5, x.data(), p.lb.data(), p.ub.data(), dx.data(), &d.stop,
                                  &minf, objective, &p);
    EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(p.calls, 30);
    EXPECT_EQ(d.nevals, 130);
    EXPECT_EQ(minf, p.best);
}

// The first model: a start within rhobeg of a bound is moved rhobeg inside it,
// a start on a bound stays there, and from the upper bound the first steps go
// downward.
TEST(BobyqaDirect, FirstPointsFitInTheBox) {
    Problem p = make(quadratic, 2, 0, 2);
    Direct d(2);
    d.stop.maxeval = 5;
    std::vector<double> x = {0.1, 2.0}, dx = {0.5, 0.5};
    double minf = kNaN;
    bobyqa(2, 5, x.data(), p.lb.data(), p.ub.data(), dx.data(), &d.stop, &minf, objective, &p);
    const std::vector<std::vector<double>> expected = {
        {0.5, 2.0}, {1.0, 2.0}, {0.5, 1.5}, {0.0, 2.0}, {0.5, 1.0}};
    EXPECT_EQ(p.history, expected);
}

// With npt = n + 3 and no x tolerance the run goes on until rounding forces
// rebuilds of the interpolation set (around evaluation 1684 of this run);
// stops that fire before, inside and after them return the best point.
TEST(BobyqaDirect, StopsAroundTheRescueReturnTheBestPoint) {
    const int n = 5, npt = 8;
    for (int maxeval : {1680, 1685, 1686, 1688, 1690, 1693, 5000}) {
        Problem p = make(root_quadratic, n, -2, 2);
        Direct d(n);
        d.stop.xtol_rel = 0;
        d.stop.maxeval = maxeval;
        std::vector<double> x(n, -1.2), dx(n, 0.5);
        double minf = kNaN;
        const zefra_result r = bobyqa(n, npt, x.data(), p.lb.data(), p.ub.data(), dx.data(),
                                      &d.stop, &minf, objective, &p);
        if (maxeval < 5000) {
            EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED) << maxeval;
            EXPECT_EQ(p.calls, maxeval);
        } else {
            EXPECT_EQ(r, ZEFRA_ROUNDOFF_LIMITED);
            EXPECT_LT(p.calls, maxeval);
        }
        EXPECT_EQ(d.nevals, p.calls);
        EXPECT_EQ(minf, p.best) << maxeval;
        EXPECT_EQ(x, p.best_x) << maxeval;
        EXPECT_LT(minf, 1e-30);
        EXPECT_EQ(p.outside, 0);
    }
}

// A zero or infinite first step is refused before any evaluation.
TEST(BobyqaErrors, UnusableInitialStep) {
    for (double step : {0.0, kInf}) {
        Problem p = make(quadratic, 2, -kInf, kInf);
        Direct d(2);
        std::vector<double> x = {0.3, 0.3}, dx(2, step);
        double minf = kNaN;
        const zefra_result r = bobyqa(2, 5, x.data(), p.lb.data(), p.ub.data(), dx.data(),
                                      &d.stop, &minf, objective, &p);
        EXPECT_EQ(r, ZEFRA_INVALID_ARGS) << step;
        EXPECT_EQ(p.calls, 0) << step;
        EXPECT_EQ(x, (std::vector<double>{0.3, 0.3}));
        ASSERT_NE(d.msg, nullptr);
        EXPECT_EQ(std::string(d.msg).rfind("invalid initial step", 0), 0u) << d.msg;
    }
}

}  // namespace
