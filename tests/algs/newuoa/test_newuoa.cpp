// NEWUOA (ids 26 and 27) through the public interface, and its entry
// function called directly: known optima, bounds respected at every
// evaluation, the stopping conditions, the returned point and the argument
// errors.

#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/algorithms.h>
#include <zefra/support.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An objective with optional bounds; counts its calls, records evaluations
// outside the bounds and the least value returned.
struct Problem {
    double (*value)(unsigned n, const double *x) = nullptr;
    std::vector<double> lb, ub;  // empty: no bounds checked
    int calls = 0;
    int outside = 0;           // evaluations outside [lb, ub]
    int nan_from = -1;         // >= 1: NaN from this call on
    int nan_every = 0;         // > 0: NaN at every call that is a multiple of it
    int force_at = -1;         // force a stop at this call
    zefra_opt opt = nullptr;
    double best = kInf;        // least finite value returned
    std::vector<double> best_x;
};

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto &p = *static_cast<Problem *>(data);
    EXPECT_EQ(grad, nullptr);
    ++p.calls;
    for (unsigned i = 0; i < n; ++i) {
        if (!p.lb.empty() && !(x[i] >= p.lb[i])) ++p.outside;
        if (!p.ub.empty() && !(x[i] <= p.ub[i])) ++p.outside;
    }
    if (p.force_at >= 0 && p.calls == p.force_at) zefra_force_stop(p.opt);
    if (p.nan_from >= 1 && p.calls >= p.nan_from) return kNaN;
    if (p.nan_every > 0 && p.calls % p.nan_every == 0) return kNaN;
    const double f = p.value(n, x);
    if (f < p.best) {
        p.best = f;
        p.best_x.assign(x, x + n);
    }
    return f;
}

// The extended Rosenbrock function (independent pairs), minimum 0 at x = 1.
double rosenbrock(unsigned n, const double *x) {
    double f = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        f += 100 * a * a + b * b;
    }
    return f;
}

// A convex quadratic with coupled variables, minimum 0 at x_i = 1 + i/10.
double quadratic(unsigned n, const double *x) {
    double f = 0, prev = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double e = x[i] - (1 + 0.1 * i);
        f += (1 + i) * e * e + 0.5 * e * prev;
        prev = e;
    }
    return f;
}

// Separable quadratic, minimum 0 at x_i = 2 (outside the test box [-1, 1]).
double shifted_sphere(unsigned n, const double *x) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) f += (x[i] - 2) * (x[i] - 2) * (1 + i);
    return f;
}

struct Outcome {
    zefra_result result;
    std::vector<double> x;
    double f;
    int numevals;
    std::string errmsg;
};

// Configures an optimizer for `p`, lets `setup` adjust it, and runs it from x0.
template <class Setup>
Outcome run(zefra_algorithm alg, Problem &p, std::vector<double> x0, Setup setup) {
    const unsigned n = static_cast<unsigned>(x0.size());
    zefra_opt opt = zefra_create(alg, n);
    p.opt = opt;
    zefra_set_min_objective(opt, objective, &p);
    if (!p.lb.empty()) zefra_set_lower_bounds(opt, p.lb.data());
    if (!p.ub.empty()) zefra_set_upper_bounds(opt, p.ub.data());
    setup(opt);
    Outcome o{};
    o.x = x0;
    o.result = zefra_optimize(opt, o.x.data(), &o.f);
    o.numevals = zefra_get_numevals(opt);
    const char *msg = zefra_get_errmsg(opt);
    o.errmsg = msg ? msg : "";
    zefra_destroy(opt);
    return o;
}

Outcome run(zefra_algorithm alg, Problem &p, std::vector<double> x0) {
    return run(alg, p, x0, [](zefra_opt) {});
}

// ---- Known optima -------------------------------------------------------

double ones(unsigned) { return 1; }
double ramp(unsigned i) { return 1 + 0.1 * i; }
// The minimum of the Rosenbrock pairs within x_i <= 0.5: (0.5, 0.25).
double rosenbrock_capped(unsigned i) { return i % 2 == 0 ? 0.5 : 0.25; }

struct OptimumCase {
    const char *name;
    zefra_algorithm alg;
    double (*value)(unsigned, const double *);
    unsigned n;
    double start;        // every coordinate (Rosenbrock from 0: -1.2, 1, -1.2, ...)
    double lb, ub;       // bounds of every coordinate for id 27
    double fstar;        // the minimum
    double (*xstar)(unsigned i);  // the minimizer
    double xerr;         // accepted distance from it, per coordinate
};

class KnownOptimum : public ::testing::TestWithParam<OptimumCase> {};

TEST_P(KnownOptimum, ReachesTheMinimumWithTheCountsAgreeing) {
    const OptimumCase &c = GetParam();
    Problem p;
    p.value = c.value;
    std::vector<double> x0(c.n, c.start);
    if (c.value == rosenbrock && c.start == 0)
        for (unsigned i = 0; i < c.n; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1;
    if (c.alg == ZEFRA_LN_NEWUOA_BOUND) {
        p.lb.assign(c.n, c.lb);
        p.ub.assign(c.n, c.ub);
    }
    const Outcome o = run(c.alg, p, x0, [&](zefra_opt opt) {
        zefra_set_xtol_rel(opt, 1e-10);
        zefra_set_maxeval(opt, 20000);
    });
    // The run ends on the x tolerance, or earlier once the model predicts no
    // decrease (a model that fits to rounding at the minimum).
    EXPECT_TRUE(o.result == ZEFRA_XTOL_REACHED || o.result == ZEFRA_SUCCESS)
        << c.name << ": " << o.result;
    EXPECT_NEAR(o.f, c.fstar, 1e-10) << c.name;
    for (unsigned i = 0; i < c.n; ++i) EXPECT_NEAR(o.x[i], c.xstar(i), c.xerr) << c.name << i;
    EXPECT_EQ(o.numevals, p.calls) << c.name;
    EXPECT_EQ(o.f, c.value(c.n, o.x.data())) << c.name << ": minf is the value at x";
    EXPECT_EQ(o.f, p.best) << c.name << ": the best value seen is returned";
    EXPECT_EQ(p.outside, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Problems, KnownOptimum,
    ::testing::Values(
        OptimumCase{"rosenbrock2", ZEFRA_LN_NEWUOA, rosenbrock, 2, 0, 0, 0, 0, ones, 1e-5},
        OptimumCase{"rosenbrock10", ZEFRA_LN_NEWUOA, rosenbrock, 10, 0, 0, 0, 0, ones, 1e-5},
        OptimumCase{"quadratic8", ZEFRA_LN_NEWUOA, quadratic, 8, 0, 0, 0, 0, ramp, 1e-6},
        OptimumCase{"rosenbrock2_bound", ZEFRA_LN_NEWUOA_BOUND, rosenbrock, 2, 0, -5, 5, 0, ones,
                    1e-5},
        // Every pair ends on the bound x_i = 0.5.
        OptimumCase{"rosenbrock10_capped", ZEFRA_LN_NEWUOA_BOUND, rosenbrock, 10, 0.1, -2, 0.5,
                    1.25, rosenbrock_capped, 1e-6}),
    [](const ::testing::TestParamInfo<OptimumCase> &info) { return info.param.name; });

// The optimum of id 27 lies on the bounds; every evaluation stays inside,
// also from a start on a bound, where the first points would leave the box.
TEST(NewuoaBound, ActiveBoundsReachedWithEveryEvaluationInside) {
    for (double start : {0.0, 1.0, -1.0}) {
        Problem p;
        p.value = shifted_sphere;
        p.lb = {-1, -1, -1, 0.5};
        p.ub = {1, 1, 3, 4};
        const Outcome o = run(ZEFRA_LN_NEWUOA_BOUND, p, {start, start, start, 1.0},
                              [](zefra_opt opt) { zefra_set_xtol_rel(opt, 1e-10); });
        EXPECT_GT(o.result, 0) << "start " << start;
        EXPECT_EQ(p.outside, 0) << "start " << start;
        EXPECT_NEAR(o.x[0], 1, 1e-7);
        EXPECT_NEAR(o.x[1], 1, 1e-7);
        EXPECT_NEAR(o.x[2], 2, 1e-5);
        EXPECT_NEAR(o.x[3], 2, 1e-5);
        EXPECT_NEAR(o.f, 1 + 2, 1e-8);
        EXPECT_EQ(o.numevals, p.calls);
    }
}

// ---- Cost compared with Nelder-Mead -------------------------------------

TEST(Newuoa, FewerEvaluationsThanNelderMeadOnASmoothQuadratic) {
    auto evaluations = [](zefra_algorithm alg) {
        Problem p;
        p.value = quadratic;
        const Outcome o = run(alg, p, std::vector<double>(6, 0.0), [](zefra_opt opt) {
            zefra_set_stopval(opt, 1e-8);
            zefra_set_maxeval(opt, 50000);
        });
        EXPECT_EQ(o.result, ZEFRA_STOPVAL_REACHED) << zefra_algorithm_to_string(alg);
        return o.numevals;
    };
    const int newuoa = evaluations(ZEFRA_LN_NEWUOA);
    const int bounded = evaluations(ZEFRA_LN_NEWUOA_BOUND);
    const int nelder_mead = evaluations(ZEFRA_LN_NELDERMEAD);
    EXPECT_LT(newuoa, nelder_mead);
    EXPECT_LT(bounded, nelder_mead);
    EXPECT_LT(newuoa, 150);  // 13 for the first model, then a few per dimension
}

// With bounds far from the minimum, the bounded variant follows about the
// same path as the plain one: its steps come from MMA subproblems, but the
// factor updates must stay exact for steps shorter than their radius.
TEST(NewuoaBound, InactiveBoundsCostAboutAsMuchAsNoBounds) {
    auto evaluations = [](zefra_algorithm alg) {
        Problem p;
        p.value = quadratic;
        p.lb.assign(6, -5);
        p.ub.assign(6, 5);
        const Outcome o = run(alg, p, std::vector<double>(6, 0.0),
                              [](zefra_opt opt) { zefra_set_xtol_rel(opt, 1e-8); });
        EXPECT_GT(o.result, 0) << zefra_algorithm_to_string(alg);
        EXPECT_LT(o.f, 1e-13) << zefra_algorithm_to_string(alg);
        return o.numevals;
    };
    const int plain = evaluations(ZEFRA_LN_NEWUOA);
    const int bounded = evaluations(ZEFRA_LN_NEWUOA_BOUND);
    EXPECT_LT(bounded, plain + plain / 2) << "plain " << plain;
}

// ---- Stopping -----------------------------------------------------------

class Stopping : public ::testing::TestWithParam<zefra_algorithm> {};

TEST_P(Stopping, MaxevalEndsAfterExactlyThatManyEvaluations) {
    for (int maxeval : {1, 3, 40}) {
        Problem p;
        p.value = rosenbrock;
        const Outcome o = run(GetParam(), p, {-1.2, 1, 0.5},
                              [&](zefra_opt opt) { zefra_set_maxeval(opt, maxeval); });
        EXPECT_EQ(o.result, ZEFRA_MAXEVAL_REACHED) << maxeval;
        EXPECT_EQ(o.numevals, maxeval);
        EXPECT_EQ(p.calls, maxeval);
        EXPECT_EQ(o.f, p.best) << maxeval;
        EXPECT_EQ(o.x, p.best_x) << maxeval;
    }
}

TEST_P(Stopping, StopvalEndsAtTheFirstValueBelowIt) {
    Problem p;
    p.value = quadratic;
    const Outcome o = run(GetParam(), p, {0, 0, 0}, [](zefra_opt opt) {
        zefra_set_stopval(opt, 1e-3);
        zefra_set_maxeval(opt, 5000);
    });
    EXPECT_EQ(o.result, ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(o.f, 1e-3);
    EXPECT_EQ(o.f, quadratic(3, o.x.data()));
    EXPECT_EQ(o.numevals, p.calls);
    // Only the last evaluation is below the stop value.
    EXPECT_EQ(o.f, p.best);
}

TEST_P(Stopping, ForceStopFromTheObjective) {
    for (int at : {1, 4, 25}) {
        Problem p;
        p.value = rosenbrock;
        p.force_at = at;
        const Outcome o = run(GetParam(), p, {-1.2, 1, 0.5});
        EXPECT_EQ(o.result, ZEFRA_FORCED_STOP) << at;
        EXPECT_EQ(p.calls, at);  // no evaluation after the request
        EXPECT_EQ(o.numevals, at);
        EXPECT_EQ(o.f, p.best) << at;
        EXPECT_EQ(o.x, p.best_x) << at;
    }
}

TEST_P(Stopping, FtolOnAnImprovement) {
    Problem p;
    p.value = quadratic;
    const Outcome o = run(GetParam(), p, {0, 0, 0}, [](zefra_opt opt) {
        zefra_set_ftol_abs(opt, 1e-6);
        zefra_set_maxeval(opt, 5000);
    });
    EXPECT_EQ(o.result, ZEFRA_FTOL_REACHED);
    EXPECT_LT(o.f, 1e-3);
    EXPECT_EQ(o.f, p.best);
}

// NaN values end the run within its budget, without a hang, and the best
// finite point comes back.
TEST_P(Stopping, NanValuesEndTheRunWithTheBestFinitePoint) {
    for (int from : {1, 2, 9, 30}) {
        Problem p;
        p.value = quadratic;
        p.nan_from = from;
        const Outcome o = run(GetParam(), p, {0, 0, 0});  // no budget at all
        EXPECT_EQ(o.result, ZEFRA_ROUNDOFF_LIMITED) << from;
        EXPECT_EQ(p.calls, from) << from;
        if (from == 1) {
            EXPECT_TRUE(std::isnan(o.f));
            EXPECT_EQ(o.x, std::vector<double>(3, 0.0));
        } else {
            EXPECT_EQ(o.f, p.best) << from;
            EXPECT_EQ(o.x, p.best_x) << from;
        }
    }
    Problem p;
    p.value = quadratic;
    p.nan_every = 3;
    const Outcome o = run(GetParam(), p, {0, 0, 0});
    EXPECT_EQ(o.result, ZEFRA_ROUNDOFF_LIMITED);
    EXPECT_EQ(o.f, p.best);
}

INSTANTIATE_TEST_SUITE_P(BothIds, Stopping,
                         ::testing::Values(ZEFRA_LN_NEWUOA, ZEFRA_LN_NEWUOA_BOUND),
                         [](const ::testing::TestParamInfo<zefra_algorithm> &info) {
                             return std::string(zefra_algorithm_to_string(info.param));
                         });

// ---- Arguments ----------------------------------------------------------

TEST(Newuoa, OneVariableIsRejectedWithItsMessage) {
    for (zefra_algorithm alg : {ZEFRA_LN_NEWUOA, ZEFRA_LN_NEWUOA_BOUND}) {
        Problem p;
        p.value = quadratic;
        const Outcome o = run(alg, p, {0.5});
        EXPECT_EQ(o.result, ZEFRA_INVALID_ARGS);
        EXPECT_EQ(o.errmsg, "dimension 1 must be >= 2");
        EXPECT_EQ(p.calls, 0);
    }
    // Two of three variables fixed by equal bounds leave one.
    Problem p;
    p.value = quadratic;
    p.lb = {0, 1, 2};
    p.ub = {0, 3, 2};
    const Outcome o = run(ZEFRA_LN_NEWUOA_BOUND, p, {0, 2, 2});
    EXPECT_EQ(o.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(o.errmsg, "dimension 1 must be >= 2");
}

// ---- The entry function called directly ---------------------------------

struct Direct {
    int nevals = 0;
    int force = 0;
    char *msg = nullptr;
    zefra_stopping stop{};
    explicit Direct(unsigned n) {
        stop.n = n;
        stop.stopval = -kInf;
        stop.xtol_rel = 1e-10;
        stop.nevals = &nevals;
        stop.force_stop = &force;
        stop.stop_msg = &msg;
    }
    ~Direct() { std::free(msg); }
};

double plain_quadratic(unsigned n, const double *x, void *data) {
    ++*static_cast<int *>(data);
    return quadratic(n, x);
}

TEST(NewuoaEntry, EveryAdmissibleNumberOfPointsSolvesAQuadratic) {
    const int n = 4;
    for (int npt : {n + 2, 2 * n + 1, (n + 1) * (n + 2) / 2}) {
        Direct run(n);
        int calls = 0;
        std::vector<double> x(n, 0.0);
        double minf = 0;
        const zefra_result r = newuoa(n, npt, x.data(), nullptr, nullptr, 0.5, &run.stop, &minf,
                                      plain_quadratic, &calls);
        EXPECT_TRUE(r == ZEFRA_XTOL_REACHED || r == ZEFRA_SUCCESS) << npt << ": " << r;
        EXPECT_LT(minf, 1e-14) << npt;
        EXPECT_EQ(run.nevals, calls) << npt;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], 1 + 0.1 * i, 1e-6) << npt;
    }
}

TEST(NewuoaEntry, ArgumentErrors) {
    struct Case {
        int n, npt;
        double rhobeg;
        const char *msg;
    };
    for (const Case &c : {Case{1, 3, 1, "dimension 1 must be >= 2"},
                          Case{3, 4, 1, "invalid # of interpolation conditions 4"},
                          Case{3, 11, 1, "invalid # of interpolation conditions 11"},
                          Case{3, 7, kInf, "invalid initial step inf"},
                          Case{3, 7, kNaN, "invalid initial step nan"}}) {
        Direct run(static_cast<unsigned>(c.n));
        int calls = 0;
        std::vector<double> x(static_cast<size_t>(c.n), 0.25);
        double minf = 7;
        EXPECT_EQ(newuoa(c.n, c.npt, x.data(), nullptr, nullptr, c.rhobeg, &run.stop, &minf,
                         plain_quadratic, &calls),
                  ZEFRA_INVALID_ARGS);
        ASSERT_NE(run.msg, nullptr);
        EXPECT_STREQ(run.msg, c.msg);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(x, std::vector<double>(static_cast<size_t>(c.n), 0.25));
    }
}

TEST(NewuoaEntry, ForceStopBeforeTheFirstEvaluationKeepsTheStart) {
    Direct run(3);
    run.force = 1;
    int calls = 0;
    std::vector<double> x = {0.1, 0.2, 0.3};
    double minf = 0;
    EXPECT_EQ(newuoa(3, 7, x.data(), nullptr, nullptr, 1, &run.stop, &minf, plain_quadratic,
                     &calls),
              ZEFRA_FORCED_STOP);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(x, (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ(minf, kInf);
}

}  // namespace
