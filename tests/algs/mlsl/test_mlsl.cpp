// MLSL through the public interface: global minima of multimodal problems
// with derivative-free and gradient local searches, the local optimizer
// rules, force stop inside a local search, budgets and evaluation counts,
// the stop value reached by a local search, determinism of the Sobol
// variants and of seeded runs, failing local searches and NaN values.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/algorithms.h>
#include <zefra/support.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/global_problems.h"

namespace {

using global_test::Problem;
using global_test::TestFunction;

using global_test::find;

// Gives s a local optimizer of algorithm a with a relative x tolerance.
void use_local(Problem &s, zefra_algorithm a, double xtol_rel = 1e-8) {
    zefra_opt local = zefra_create(a, zefra_get_dimension(s.opt));
    zefra_set_xtol_rel(local, xtol_rel);
    ASSERT_EQ(zefra_set_local_optimizer(s.opt, local), ZEFRA_SUCCESS);
    zefra_destroy(local);
}

struct OptimumCase {
    zefra_algorithm mlsl;
    zefra_algorithm local;
    const char *function;
};

std::string case_name(const OptimumCase &c) {
    return "Id" + std::to_string(static_cast<int>(c.mlsl)) + "Local" +
           std::to_string(static_cast<int>(c.local)) + c.function;
}

class MlslKnownOptimum : public ::testing::TestWithParam<OptimumCase> {};

TEST_P(MlslKnownOptimum, FindsTheGlobalMinimumCountingEveryLocalEvaluation) {
    const OptimumCase c = GetParam();
    const TestFunction t = find(c.function);
    Problem s(c.mlsl, t);
    use_local(s, c.local);
    zefra_set_maxeval(s.opt, 3000);
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(s.f, t.fmin, 1e-5 * std::fabs(t.fmin));
    EXPECT_EQ(s.rec.calls, 3000);
    EXPECT_EQ(zefra_get_numevals(s.opt), 3000);
    EXPECT_EQ(s.rec.outside, 0);
    EXPECT_EQ(s.f, s.rec.best);
    EXPECT_EQ(t.f(s.x.data(), nullptr), s.f);
    const bool gradient_local = c.local == ZEFRA_LD_LBFGS || c.local == ZEFRA_LD_MMA;
    if (gradient_local) {
        EXPECT_GT(s.rec.gradient_calls, 0);  // the local searches get the gradient request
    } else {
        EXPECT_EQ(s.rec.gradient_calls, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Multimodal, MlslKnownOptimum,
    ::testing::Values(OptimumCase{ZEFRA_GN_MLSL, ZEFRA_LN_NELDERMEAD, "SixHumpCamel"},
                      OptimumCase{ZEFRA_GN_MLSL, ZEFRA_LN_BOBYQA, "Shekel5"},
                      OptimumCase{ZEFRA_GN_MLSL_LDS, ZEFRA_LN_NELDERMEAD, "Hartmann3"},
                      OptimumCase{ZEFRA_GN_MLSL_LDS, ZEFRA_LN_NELDERMEAD, "Branin"},
                      OptimumCase{ZEFRA_GD_MLSL, ZEFRA_LD_LBFGS, "SixHumpCamel"},
                      OptimumCase{ZEFRA_GD_MLSL_LDS, ZEFRA_LD_MMA, "Shekel5"},
                      OptimumCase{ZEFRA_G_MLSL, ZEFRA_LN_SBPLX, "GoldsteinPrice"},
                      OptimumCase{ZEFRA_G_MLSL_LDS, ZEFRA_LD_LBFGS, "Shekel5"}),
    [](const auto &info) { return case_name(info.param); });

TEST(Mlsl, GenericVariantsNeedALocalOptimizer) {
    for (zefra_algorithm a : {ZEFRA_G_MLSL, ZEFRA_G_MLSL_LDS}) {
        Problem s(a, find("SixHumpCamel"));
        zefra_set_maxeval(s.opt, 100);
        EXPECT_EQ(s.run(), ZEFRA_INVALID_ARGS);
        EXPECT_EQ(s.errmsg(), "local optimizer must be specified for G_MLSL");
        EXPECT_EQ(s.rec.calls, 0);
    }
}

// Without a local optimizer the variants use the default ones (COBYLA, MMA)
// with the tolerance floor, and find the camel's minimum.
TEST(Mlsl, DefaultLocalOptimizers) {
    for (zefra_algorithm a : {ZEFRA_GN_MLSL, ZEFRA_GD_MLSL, ZEFRA_GN_MLSL_LDS, ZEFRA_GD_MLSL_LDS}) {
        Problem s(a, find("SixHumpCamel"));
        zefra_set_maxeval(s.opt, 2000);
        zefra_srand(7);
        EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED) << a;
        EXPECT_NEAR(s.f, -1.0316285, 1e-6) << a;
        EXPECT_EQ(s.rec.calls, 2000) << a;
        EXPECT_EQ(s.rec.outside, 0) << a;
        const bool gradient = a == ZEFRA_GD_MLSL || a == ZEFRA_GD_MLSL_LDS;
        EXPECT_EQ(s.rec.gradient_calls > 0, gradient) << a;
    }
}

// A force stop raised inside the objective while a local search runs stops
// that search at once and ends the whole run.
TEST(Mlsl, ForceStopInsideALocalSearchEndsTheRun) {
    for (zefra_algorithm local : {ZEFRA_LN_NELDERMEAD, ZEFRA_LN_BOBYQA}) {
        Problem s(ZEFRA_GN_MLSL, find("SixHumpCamel"));
        use_local(s, local);
        s.rec.force_at = 20;  // the first 5 evaluations are samples, then a local search runs
        zefra_srand(7);
        EXPECT_EQ(s.run(), ZEFRA_FORCED_STOP) << local;
        EXPECT_EQ(s.rec.calls, 20) << local;
        EXPECT_EQ(zefra_get_numevals(s.opt), 20);
        EXPECT_EQ(s.f, s.rec.best);  // x holds the best point evaluated
        EXPECT_EQ(global_test::six_hump_camel(s.x.data(), nullptr), s.f);
    }
}

TEST(Mlsl, ForceStopWhileSamplingEndsTheRunAtOnce) {
    Problem s(ZEFRA_GN_MLSL, find("SixHumpCamel"));
    use_local(s, ZEFRA_LN_NELDERMEAD);
    s.rec.force_at = 3;
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_FORCED_STOP);
    EXPECT_EQ(s.rec.calls, 3);
}

// A local search that reaches the stop value ends the run with its point.
TEST(Mlsl, StopValueReachedByALocalSearch) {
    Problem s(ZEFRA_GN_MLSL, find("SixHumpCamel"));
    use_local(s, ZEFRA_LN_NELDERMEAD);
    zefra_set_stopval(s.opt, -1.0316);
    zefra_set_maxeval(s.opt, 5000);
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(s.f, -1.0316);
    EXPECT_EQ(global_test::six_hump_camel(s.x.data(), nullptr), s.f);
    EXPECT_EQ(zefra_get_numevals(s.opt), s.rec.calls);
    EXPECT_LT(s.rec.calls, 5000);
}

TEST(Mlsl, TimeBudget) {
    Problem s(ZEFRA_GN_MLSL_LDS, find("Hartmann3"));
    use_local(s, ZEFRA_LN_NELDERMEAD);
    zefra_set_maxtime(s.opt, 0.1);
    EXPECT_EQ(s.run(), ZEFRA_MAXTIME_REACHED);
    EXPECT_EQ(zefra_get_numevals(s.opt), s.rec.calls);
    EXPECT_NEAR(s.f, -3.86278, 1e-4);
}

// The Sobol variants draw no random numbers: any seed gives the same run.
TEST(Mlsl, SobolVariantsAreDeterministic) {
    for (zefra_algorithm a : {ZEFRA_GN_MLSL_LDS, ZEFRA_GD_MLSL_LDS}) {
        std::vector<double> history[2], x[2];
        for (int k = 0; k < 2; ++k) {
            Problem s(a, find("Shekel5"));
            use_local(s, a == ZEFRA_GN_MLSL_LDS ? ZEFRA_LN_NELDERMEAD : ZEFRA_LD_LBFGS);
            zefra_set_maxeval(s.opt, 800);
            zefra_srand(k + 11);
            EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
            history[k] = s.rec.history;
            x[k] = s.x;
        }
        EXPECT_EQ(history[0], history[1]) << a;
        EXPECT_EQ(x[0], x[1]) << a;
    }
}

TEST(Mlsl, SameSeedGivesBitIdenticalRuns) {
    std::vector<double> history[2];
    for (int k = 0; k < 2; ++k) {
        Problem s(ZEFRA_GN_MLSL, find("Branin"));
        use_local(s, ZEFRA_LN_NELDERMEAD);
        zefra_set_maxeval(s.opt, 800);
        zefra_srand(7);
        EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
        history[k] = s.rec.history;
    }
    EXPECT_EQ(history[0], history[1]);
}

// In one dimension the critical distance is 0: every examined sample not yet
// minimized starts a search, and the global minimum of a wavy function is found.
TEST(Mlsl, OneDimension) {
    TestFunction t{"Wavy", 1,
                   [](const double *x, double *) {
                       return std::sin(3 * x[0]) + 0.1 * (x[0] - 1) * (x[0] - 1);
                   },
                   -6, 6, {}, {}, 0};
    Problem s(ZEFRA_GN_MLSL, t);
    use_local(s, ZEFRA_LN_NELDERMEAD);
    zefra_set_maxeval(s.opt, 1500);
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    double grid_min = HUGE_VAL;  // the least value on a fine grid
    for (int i = 0; i <= 120000; ++i) {
        const double x = -6 + 1e-4 * i;
        grid_min = std::fmin(grid_min, t.f(&x, nullptr));
    }
    EXPECT_LE(s.f, grid_min + 1e-9);
    EXPECT_NEAR(s.x[0], 1.5584, 1e-3);
    EXPECT_EQ(s.rec.outside, 0);
}

// A local search that fails ends the run with its result; x keeps the best
// sample evaluated.
TEST(Mlsl, FailingLocalSearchEndsTheRunWithItsResult) {
    Problem s(ZEFRA_G_MLSL, find("SixHumpCamel"));
    use_local(s, ZEFRA_LD_LBFGS_VERLUND);  // not available: INVALID_ARGS
    zefra_set_maxeval(s.opt, 1000);
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(s.rec.calls, 5);  // the starting point and one batch of 4 samples
    EXPECT_EQ(s.f, s.rec.best);
    EXPECT_EQ(s.x, s.rec.best_x);
}

TEST(Mlsl, PopulationRule) {
    {
        // 10 samples per batch: the first failing search comes after 11 samples.
        Problem s(ZEFRA_G_MLSL, find("SixHumpCamel"));
        use_local(s, ZEFRA_LD_LBFGS_VERLUND);
        zefra_set_population(s.opt, 10);
        EXPECT_EQ(s.run(), ZEFRA_INVALID_ARGS);
        EXPECT_EQ(s.rec.calls, 11);
    }
    {
        // The driver passes at least 1; a direct call may not.
        const TestFunction t = find("SixHumpCamel");
        global_test::Recorder rec;
        rec.f = t.f;
        rec.lb = global_test::lower(t);
        rec.ub = global_test::upper(t);
        int nevals = 0;
        char *message = nullptr;
        zefra_stopping stop{};
        stop.n = 2;
        stop.stopval = -HUGE_VAL;
        stop.nevals = &nevals;
        stop.stop_msg = &message;
        double x[2] = {0, 0}, f = 0;
        EXPECT_EQ(mlsl_minimize(2, global_test::recorded, &rec, rec.lb.data(), rec.ub.data(), x,
                                &f, &stop, nullptr, -3, 0),
                  ZEFRA_INVALID_ARGS);
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, "population -3 is too small");
        EXPECT_EQ(rec.calls, 0);
        std::free(message);
    }
}

// NaN values: the samples with NaN sort last and the run ends on its budget.
TEST(Mlsl, NanValuesEndOnTheBudget) {
    for (bool everywhere : {true, false}) {
        Problem s(ZEFRA_GN_MLSL_LDS, find("SixHumpCamel"));
        use_local(s, ZEFRA_LN_NELDERMEAD);
        if (everywhere)
            s.rec.nan_from = 1;
        else
            s.rec.nan_in_left_half = true;  // the minimum at x_0 = 0.0898 remains
        zefra_set_maxeval(s.opt, 1000);
        const zefra_result r = s.run();
        // Without a single number the budget ends in a failure.
        EXPECT_EQ(r, everywhere ? ZEFRA_FAILURE : ZEFRA_MAXEVAL_REACHED) << everywhere;
        EXPECT_EQ(zefra_get_numevals(s.opt), s.rec.calls);
        if (everywhere) {
            EXPECT_TRUE(std::isnan(s.f));
        } else {
            EXPECT_NEAR(s.f, -1.0316285, 1e-6);
        }
    }
}

}  // namespace
