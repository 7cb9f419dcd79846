// AGS (ZEFRA_GN_AGS) on global test problems and constrained problems with
// known optima, through the public interface.
#include "ags_fixture.h"

#include <algorithm>
#include <memory>

using namespace agstest;

namespace {

// ---------------------------------------------------------------------------
// The global set: the search alone comes within a few 1e-4 of the minimum on
// three of them after 5000 trials (Goldstein-Price's narrow valley takes
// longer); the local refinement then polishes the best point within the same
// budget.

struct GlobalCase {
    const char *name;
    double search_tolerance;  // after the search alone, 5000 trials
};

class GlobalSet : public ::testing::TestWithParam<GlobalCase> {};

TEST_P(GlobalSet, SearchAloneEndsOnTheBudgetNearTheMinimum) {
    const Problem &p = global_problem(GetParam().name);
    Recorder rec;
    Settings s;
    s.maxeval = 5000;
    const Outcome out = run(p, rec, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(out.f, p.fstar, GetParam().search_tolerance);
    EXPECT_GE(out.f, p.fstar - 1e-5);
    EXPECT_EQ(out.f, p.value(out.x.data()));
    EXPECT_EQ(out.numevals, 5000);
    EXPECT_EQ(rec.calls, 5000);
    EXPECT_FALSE(rec.outside_box);
}

TEST_P(GlobalSet, LocalRefinementReachesTheMinimumWithinTheSameBudget) {
    const Problem &p = global_problem(GetParam().name);
    ScopedSetting<int> refine(ags_refine_loc, 1);
    Recorder rec;
    Settings s;
    s.maxeval = 5000;
    const Outcome out = run(p, rec, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(out.f, p.fstar, 2e-4 * (1 + std::fabs(p.fstar)));
    EXPECT_EQ(out.f, p.value(out.x.data()));
    EXPECT_EQ(out.numevals, rec.calls);
    EXPECT_LE(rec.calls, 5000);
    EXPECT_FALSE(rec.outside_box);
}

INSTANTIATE_TEST_SUITE_P(Standard, GlobalSet,
                         ::testing::Values(GlobalCase{"Branin", 1e-3}, GlobalCase{"SixHumpCamel", 2e-3},
                                           GlobalCase{"GoldsteinPrice", 0.1},
                                           GlobalCase{"Hartmann3", 1e-3}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Inequality constraints.

struct ConstrainedCase {
    Problem problem;
    std::vector<double> xstar;
};

std::vector<ConstrainedCase> constrained_cases() {
    const double r = 1 / std::sqrt(2.0);
    return {
        // A linear objective on the unit disc: the minimum is on the circle.
        {{"LinearOnDisc", [](const double *x) { return x[0] + x[1]; }, {-2, -2}, {2, 2},
          -std::sqrt(2.0), {[](const double *x) { return x[0] * x[0] + x[1] * x[1] - 1; }}},
         {-r, -r}},
        // Bracken-McCormick: two active constraints meet at (1, 1).
        {{"TwoActive", [](const double *x) { return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1); },
          {-3, -3}, {3, 3}, 1.0,
          {[](const double *x) { return x[0] * x[0] - x[1]; },
           [](const double *x) { return x[0] + x[1] - 2; }}},
         {1, 1}},
    };
}

class Constrained : public ::testing::TestWithParam<size_t> {};

TEST_P(Constrained, FeasibleOptimumIsReached) {
    const ConstrainedCase c = constrained_cases()[GetParam()];
    const Problem &p = c.problem;
    for (int refine : {0, 1}) {
        ScopedSetting<int> setting(ags_refine_loc, refine);
        Recorder rec;
        Settings s;
        s.maxeval = 5000;
        const Outcome out = run(p, rec, s);
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED) << refine;
        for (const Value &g : p.constraints) EXPECT_LE(g(out.x.data()), 0.0) << refine;
        EXPECT_NEAR(out.f, p.fstar, 5e-3) << refine;
        EXPECT_NEAR(out.x[0], c.xstar[0], 0.1) << refine;
        EXPECT_NEAR(out.x[1], c.xstar[1], 0.1) << refine;
        EXPECT_EQ(out.f, p.value(out.x.data()));
        // Infeasible trials do not reach the objective.
        EXPECT_EQ(out.numevals, rec.calls);
        EXPECT_LT(rec.calls, 5000);
        EXPECT_FALSE(rec.outside_box);
    }
}

INSTANTIATE_TEST_SUITE_P(Problems, Constrained, ::testing::Values(0u, 1u));

const char *const kResolutionMessage =
    "AGS reached the resolution of its curve: an interval is shorter than the cell side 2^-12 "
    "of the evolvent";

// Without a budget the search ends once the curve is resolved around the
// minimum: intervals shorter than the cell side of the evolvent hold no new
// images.
TEST(AgsResolution, UnlimitedRunEndsOnTheCurveResolution) {
    ScopedSetting<int> density(evolvent_density, 10);
    const Problem &p = global_problem("Branin");
    Recorder rec;
    const Outcome out = run(p, rec, Settings{});
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(out.errmsg, "AGS reached the resolution of its curve: an interval is shorter than "
                          "the cell side 2^-10 of the evolvent");
    EXPECT_NEAR(out.f, p.fstar, 1e-3);
    EXPECT_EQ(out.numevals, rec.calls);
    EXPECT_LT(rec.calls, 100000);
}

// g06 of the CEC 2006 set: the feasible region is a thin crescent, so the
// trials crowd at its edge and the curve is resolved there early. Only a run
// without an evaluation or time budget stops at that resolution; a budgeted
// run goes on to its budget.
TEST(AgsResolution, OnlyRunsWithoutABudgetStopAtTheCurveResolution) {
    auto trials = std::make_shared<int>(0);
    const Problem g06{"g06",
                      [](const double *x) { return std::pow(x[0] - 10, 3) + std::pow(x[1] - 20, 3); },
                      {13, 0},
                      {100, 100},
                      -6961.81388,
                      {[trials](const double *x) {
                           ++*trials;
                           return 100 - (x[0] - 5) * (x[0] - 5) - (x[1] - 5) * (x[1] - 5);
                       },
                       [](const double *x) {
                           return (x[0] - 6) * (x[0] - 6) + (x[1] - 5) * (x[1] - 5) - 82.81;
                       }}};

    Recorder unlimited_rec;
    const Outcome unlimited = run(g06, unlimited_rec, Settings{});
    EXPECT_EQ(unlimited.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(unlimited.errmsg, kResolutionMessage);
    EXPECT_EQ(*trials, 664);
    EXPECT_EQ(unlimited.numevals, 21);
    EXPECT_EQ(unlimited.f, g06.value(unlimited.x.data()));
    EXPECT_NEAR(unlimited.f, -6717.968385, 1e-6);

    *trials = 0;
    Recorder budget_rec;
    Settings budget;
    budget.maxeval = 20000;
    const Outcome budgeted = run(g06, budget_rec, budget);
    EXPECT_EQ(budgeted.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(budgeted.errmsg, "");
    EXPECT_EQ(*trials, 20000);
    EXPECT_LE(budgeted.f, unlimited.f);

    // A time budget alone keeps the run going too: here a force stop after
    // 50 more evaluations ends it.
    Recorder timed_rec;
    timed_rec.force_stop_at = unlimited.numevals + 50;
    Settings timed;
    timed.maxtime = 1e6;
    const Outcome timed_out = run(g06, timed_rec, timed);
    EXPECT_EQ(timed_out.result, ZEFRA_FORCED_STOP);
    EXPECT_EQ(timed_out.numevals, unlimited.numevals + 50);
}

TEST(AgsResolution, LengthToleranceEndsTheRunEarly) {
    const Problem &p = global_problem("SixHumpCamel");
    Recorder coarse_rec, fine_rec;
    Outcome coarse, fine;
    {
        ScopedSetting<double> eps(ags_eps, 0.05);
        coarse = run(p, coarse_rec, Settings{});
    }
    {
        ScopedSetting<double> eps(ags_eps, 0.01);
        fine = run(p, fine_rec, Settings{});
    }
    EXPECT_EQ(coarse.result, ZEFRA_SUCCESS);
    EXPECT_EQ(fine.result, ZEFRA_SUCCESS);
    EXPECT_LT(coarse_rec.calls, fine_rec.calls);
    EXPECT_LE(fine.f, coarse.f);
    EXPECT_NEAR(fine.f, p.fstar, 0.05);
}

}  // namespace
