// CRS2 with local mutation through the public interface: known global
// optima, the population rule and its errors, the initial sampling, the
// stopping conditions with exact evaluation counts, reproducibility and
// NaN objective values.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/random.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/global_problems.h"

namespace {

using global_test::Problem;
using global_test::TestFunction;

using global_test::find;

// A sphere around 0.3 in every coordinate, for n = 10.
double sphere10(const double *x, double *) {
    double s = 0;
    for (int i = 0; i < 10; ++i) s += (x[i] - 0.3) * (x[i] - 0.3);
    return s;
}

class CrsKnownOptimum : public ::testing::TestWithParam<TestFunction> {};

TEST_P(CrsKnownOptimum, ReachesTheGlobalMinimumWithinTheBudgetInsideTheBox) {
    const TestFunction t = GetParam();
    Problem s(ZEFRA_GN_CRS2_LM, t);
    // Shekel's global basin is narrow: the default population of 50 finds it
    // in about two runs of three, a larger one more often.
    if (std::string(t.name) == "Shekel5") zefra_set_population(s.opt, 200);
    const int maxeval = 4000 * static_cast<int>(t.n);
    zefra_set_maxeval(s.opt, maxeval);
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(s.f, t.fmin, 1e-4 * std::max(1.0, std::fabs(t.fmin)));
    EXPECT_EQ(s.rec.calls, maxeval);
    EXPECT_EQ(zefra_get_numevals(s.opt), maxeval);
    EXPECT_EQ(s.rec.outside, 0);
    EXPECT_EQ(s.f, s.rec.best);  // the best point evaluated is the one returned
    EXPECT_EQ(s.x, s.rec.best_x);
}

INSTANTIATE_TEST_SUITE_P(Standard, CrsKnownOptimum,
                         ::testing::ValuesIn(global_test::standard_functions()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Crs, PopulationBelowDimensionPlusOneIsRejected) {
    struct Case {
        unsigned population;
        zefra_result expected;
        const char *message;
    };
    const Case cases[] = {
        {2, ZEFRA_INVALID_ARGS, "population 2 should be >= dimension + 1 = 3"},
        {3, ZEFRA_MAXEVAL_REACHED, ""},
    };
    for (const Case &c : cases) {
        Problem s(ZEFRA_GN_CRS2_LM, find("Branin"));
        zefra_set_population(s.opt, c.population);
        zefra_set_maxeval(s.opt, 100);
        EXPECT_EQ(s.run(), c.expected) << c.population;
        EXPECT_EQ(s.errmsg(), c.message);
        EXPECT_EQ(s.rec.calls, c.expected == ZEFRA_INVALID_ARGS ? 0 : 100);
    }
}

// The initial population is the starting point and N - 1 uniform points drawn
// coordinate by coordinate; N defaults to 10 (n + 1), so for n = 3 the 41st
// evaluation is the first trial.
TEST(Crs, DefaultPopulationIsStartThenUniformPoints) {
    Problem s(ZEFRA_GN_CRS2_LM, find("Hartmann3"));
    zefra_set_maxeval(s.opt, 41);
    const std::vector<double> start = s.x;
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    ASSERT_EQ(s.rec.history.size(), 41u * 4);

    zefra_srand(7);
    std::vector<double> expected(start);
    for (int i = 1; i < 41; ++i)
        for (int j = 0; j < 3; ++j) expected.push_back(zefra_urand(0, 1));
    for (int i = 0; i < 41; ++i) {
        const std::vector<double> got(s.rec.history.begin() + 4 * i,
                                      s.rec.history.begin() + 4 * i + 3);
        const std::vector<double> want(expected.begin() + 3 * i, expected.begin() + 3 * i + 3);
        if (i < 40)
            EXPECT_EQ(got, want) << "point " << i;
        else
            EXPECT_NE(got, want) << "the 41st point must be a trial";
    }
}

// With maxeval below the population the run ends while sampling, with the
// best of the points evaluated.
TEST(Crs, BudgetSpentDuringInitializationKeepsTheBestSample) {
    TestFunction t{"Sphere10", 10, sphere10, -1, 2, {}, {}, 0};
    Problem s(ZEFRA_GN_CRS2_LM, t);
    zefra_set_maxeval(s.opt, 50);
    zefra_srand(3);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(s.rec.calls, 50);
    EXPECT_EQ(zefra_get_numevals(s.opt), 50);
    EXPECT_EQ(s.f, s.rec.best);
    EXPECT_EQ(s.x, s.rec.best_x);
}

TEST(Crs, ABestStartingPointIsKept) {
    TestFunction t = find("SixHumpCamel");
    Problem s(ZEFRA_GN_CRS2_LM, t);
    s.x = {0.0898, -0.7126};  // near the global minimum
    const std::vector<double> start = s.x;
    const double f0 = global_test::six_hump_camel(start.data(), nullptr);
    zefra_set_population(s.opt, 5);
    zefra_set_maxeval(s.opt, 5);
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(s.x, start);
    EXPECT_EQ(s.f, f0);
}

// Each stopping condition with its exact result and the evaluations counted.
TEST(Crs, StoppingConditions) {
    struct Case {
        const char *name;
        void (*configure)(zefra_opt);
        zefra_result expected;
    };
    const Case cases[] = {
        {"stopval", [](zefra_opt o) { zefra_set_stopval(o, 0.5); }, ZEFRA_STOPVAL_REACHED},
        {"ftol_rel", [](zefra_opt o) { zefra_set_ftol_rel(o, 1e-3); }, ZEFRA_FTOL_REACHED},
        {"ftol_abs", [](zefra_opt o) { zefra_set_ftol_abs(o, 1e-3); }, ZEFRA_FTOL_REACHED},
        {"xtol_rel", [](zefra_opt o) { zefra_set_xtol_rel(o, 1e-3); }, ZEFRA_XTOL_REACHED},
        {"maxeval", [](zefra_opt o) { zefra_set_maxeval(o, 777); }, ZEFRA_MAXEVAL_REACHED},
        {"maxtime", [](zefra_opt o) { zefra_set_maxtime(o, 0.05); }, ZEFRA_MAXTIME_REACHED},
    };
    for (const Case &c : cases) {
        Problem s(ZEFRA_GN_CRS2_LM, find("Branin"));
        c.configure(s.opt);
        zefra_srand(7);
        EXPECT_EQ(s.run(), c.expected) << c.name;
        EXPECT_EQ(zefra_get_numevals(s.opt), s.rec.calls) << c.name;
        EXPECT_EQ(s.f, s.rec.best) << c.name;
        if (c.expected == ZEFRA_STOPVAL_REACHED) {
            EXPECT_LT(s.f, 0.5);
        }
        if (c.expected == ZEFRA_MAXEVAL_REACHED) {
            EXPECT_EQ(s.rec.calls, 777);
        }
    }
}

// A force stop ends the run at the very evaluation that asked for it, during
// the initial sampling as during the trials.
TEST(Crs, ForceStopEndsTheRunAtOnce) {
    for (int at : {5, 200}) {
        Problem s(ZEFRA_GN_CRS2_LM, find("GoldsteinPrice"));
        s.rec.force_at = at;
        zefra_srand(7);
        EXPECT_EQ(s.run(), ZEFRA_FORCED_STOP) << at;
        EXPECT_EQ(s.rec.calls, at);
        EXPECT_EQ(zefra_get_numevals(s.opt), at);
        EXPECT_EQ(s.f, s.rec.best);
    }
}

TEST(Crs, SameSeedGivesBitIdenticalRuns) {
    std::vector<double> history[2], x[2];
    double f[2];
    for (int k = 0; k < 2; ++k) {
        Problem s(ZEFRA_GN_CRS2_LM, find("Hartmann3"));
        zefra_set_maxeval(s.opt, 600);
        zefra_srand(7);
        s.run();
        history[k] = s.rec.history;
        x[k] = s.x;
        f[k] = s.f;
    }
    EXPECT_EQ(history[0], history[1]);
    EXPECT_EQ(x[0], x[1]);
    EXPECT_EQ(f[0], f[1]);
}

// NaN values sort after every number, so NaN rows are replaced first: a NaN
// half of the box does not keep the run from the minimum in the other half,
// and a NaN-only objective ends on its budget.
TEST(Crs, NanValuesEndOnANamedCondition) {
    {
        Problem s(ZEFRA_GN_CRS2_LM, find("Branin"));
        s.rec.nan_in_left_half = true;  // x_0 < 2.5: the minima at x_0 = 3.14 and 9.42 remain
        zefra_set_stopval(s.opt, 0.397887 + 1e-4);
        zefra_set_maxeval(s.opt, 20000);
        zefra_srand(7);
        EXPECT_EQ(s.run(), ZEFRA_STOPVAL_REACHED);
        EXPECT_LT(s.f, 0.397887 + 1e-4);
        EXPECT_GE(s.x[0], 2.5);
    }
    {
        // NaN from the 10th call on, after the starting point.
        Problem s(ZEFRA_GN_CRS2_LM, find("Branin"));
        s.rec.nan_from = 10;
        zefra_set_maxeval(s.opt, 300);
        zefra_srand(7);
        EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
        EXPECT_EQ(s.rec.calls, 300);
        EXPECT_EQ(s.f, s.rec.best);
    }
    {
        Problem s(ZEFRA_GN_CRS2_LM, find("Branin"));
        s.rec.nan_from = 1;
        zefra_set_maxtime(s.opt, 0.05);
        zefra_srand(7);
        EXPECT_EQ(s.run(), ZEFRA_FAILURE);  // the time ran out with no number found
        EXPECT_TRUE(std::isnan(s.f));
    }
}

TEST(Crs, InfiniteBoxIsRejected) {
    Problem s(ZEFRA_GN_CRS2_LM, find("Branin"));
    zefra_set_upper_bound(s.opt, 1, HUGE_VAL);
    EXPECT_EQ(s.run(), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(s.errmsg(), "finite domain required for global algorithm");
    EXPECT_EQ(s.rec.calls, 0);
}

}  // namespace
