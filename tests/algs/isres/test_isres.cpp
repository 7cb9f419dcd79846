// Tests of ISRES (ZEFRA_GN_ISRES), through the public interface and by
// direct calls of isres_minimize.
#include <gtest/gtest.h>
#include <zefra/algorithms.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "algs/isres/isres.h"
#include "problems.h"

using namespace evotest;

namespace {

constexpr zefra_algorithm ISRES = ZEFRA_GN_ISRES;

// ---------------------------------------------------------------------------
// Known optima of the standard box-constrained problems.

struct OptimumCase {
    const char *problem;
    int maxeval;
};

class KnownOptimum : public ::testing::TestWithParam<OptimumCase> {};

// ISRES has no local refinement: after these budgets the best member sits
// within 1e-4 of the minimum on every seed tried for the 2- and 3-variable
// problems. Shekel 5 has a narrow global basin that ISRES finds on about
// six seeds in ten at this budget; seed 7 is one of them.
TEST_P(KnownOptimum, IsReachedWithinTheBudget) {
    const OptimumCase &c = GetParam();
    for (const Problem &p : standard_problems()) {
        if (std::string(p.name) != c.problem) continue;
        Objective obj;
        Settings s;
        s.maxeval = c.maxeval;
        const Outcome out = run(ISRES, p, obj, s);
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_NEAR(out.f, p.fstar, 1e-4);
        EXPECT_EQ(out.f, p.value(out.x.data()));
        EXPECT_EQ(out.numevals, c.maxeval);
        EXPECT_EQ(obj.calls, c.maxeval);
        EXPECT_FALSE(obj.outside_box);
        return;
    }
    FAIL() << "no problem " << c.problem;
}

INSTANTIATE_TEST_SUITE_P(Standard, KnownOptimum,
                         ::testing::Values(OptimumCase{"Branin", 10000},
                                           OptimumCase{"SixHumpCamel", 10000},
                                           OptimumCase{"GoldsteinPrice", 10000},
                                           OptimumCase{"Hartmann3", 10000},
                                           OptimumCase{"Shekel5", 20000}),
                         [](const ::testing::TestParamInfo<OptimumCase> &i) {
                             return std::string(i.param.problem);
                         });

// ---------------------------------------------------------------------------
// Constrained problems.

// Problem g11 of the stochastic-ranking test suite (Runarsson and Yao):
// min x0^2 + (x1 - 1)^2 subject to x1 - x0^2 = 0 on [-1, 1]^2, f* = 0.75 at
// (±1/√2, 1/2). With the equality relaxed to |h| <= 1e-4, as in the
// publications, a point within the tolerance can lie below f* by up to the
// multiplier (1) times the tolerance, so the value must land in
// [0.75 − 1e-4, 0.75 + 1e-4]; ten seeds all ended in [0.74990, 0.74998].
TEST(IsresConstrained, G11ReachesThePublishedOptimumWithinItsTolerance) {
    const Problem p{"g11",
                    [](const double *x) { return x[0] * x[0] + (x[1] - 1) * (x[1] - 1); },
                    {-1, -1},
                    {1, 1},
                    {0.5, -0.5},
                    0.75};
    std::vector<Constraint> eq{{[](const double *x) { return x[1] - x[0] * x[0]; }, 1e-4}};
    Objective obj;
    Settings s;
    s.maxeval = 20000;
    s.equalities = &eq;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_LE(std::fabs(eq[0].value(out.x.data())), eq[0].tol);
    EXPECT_NEAR(out.f, p.fstar, 1e-4 + 1e-9);
    // The value is flat to second order around the minimizers.
    EXPECT_NEAR(std::fabs(out.x[0]), std::sqrt(0.5), 1e-2);
    EXPECT_NEAR(out.x[1], 0.5, 1e-2);
    EXPECT_FALSE(obj.outside_box);
}

// min x subject to x = 0.5 (within 0.01) on [0, 1], starting at x = 0: the
// start has the lowest value of all but violates the equality only. A
// feasible member must replace it although its value is worse.
TEST(IsresConstrained, FeasibleMemberReplacesABestThatViolatesOnlyAnEquality) {
    const Problem p{"line", [](const double *x) { return x[0]; }, {0}, {1}, {0}, 0.5};
    std::vector<Constraint> eq{{[](const double *x) { return x[0] - 0.5; }, 0.01}};
    Objective obj;
    Settings s;
    s.maxeval = 2000;
    s.equalities = &eq;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_LE(std::fabs(out.x[0] - 0.5), 0.01);
    EXPECT_NEAR(out.f, 0.49, 1e-3);
}

// While the best violates an inequality, members of lower penalty are
// accepted whatever their value: min −x subject to x <= 0.2 on [0, 1] from
// the infeasible start x = 1 ends feasible near x = 0.2.
TEST(IsresConstrained, InequalityInfeasibleStartEndsFeasible) {
    const Problem p{"ray", [](const double *x) { return -x[0]; }, {0}, {1}, {1}, -0.2};
    std::vector<Constraint> ineq{{[](const double *x) { return x[0] - 0.2; }, 0}};
    Objective obj;
    Settings s;
    s.maxeval = 3000;
    s.inequalities = &ineq;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_LE(out.x[0], 0.2);
    EXPECT_NEAR(out.f, -0.2, 1e-3);
}

// A constraint that answers NaN counts as violated: min x on [0, 1] with a
// constraint that is NaN for x < 0.5 and 0.5 − x otherwise.
TEST(IsresConstrained, NanConstraintCountsAsViolated) {
    const Problem p{"nan-left", [](const double *x) { return x[0]; }, {0}, {1}, {1}, 0.5};
    std::vector<Constraint> ineq{
        {[](const double *x) { return x[0] < 0.5 ? kNaN : 0.5 - x[0]; }, 0}};
    Objective obj;
    Settings s;
    s.maxeval = 2000;
    s.inequalities = &ineq;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_GE(out.x[0], 0.5);
    EXPECT_NEAR(out.f, 0.5, 1e-3);
}

// Infeasible everywhere (x + 0.5 <= 0 on [0, 1]) with a stop value above
// every value and penalty: neither stopval nor the objective tolerance may
// end the run with an infeasible point.
TEST(IsresConstrained, InfeasibleMembersNeverReachTheStopValue) {
    const Problem p{"infeasible", [](const double *x) { return x[0]; }, {0}, {1}, {0.5}, 0};
    std::vector<Constraint> ineq{{[](const double *x) { return x[0] + 0.5; }, 0}};
    Objective obj;
    Settings s;
    s.maxeval = 500;
    s.stopval = 10;
    s.inequalities = &ineq;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(out.numevals, 500);
    EXPECT_NEAR(out.x[0], 0, 1e-2);  // towards the least violation
}

// ---------------------------------------------------------------------------
// Result codes, counts and reproducibility.

Problem camel() {
    return standard_problems()[1];
}

TEST(IsresStopping, StopValueEndsAtTheFirstFeasibleMemberBelowIt) {
    Objective obj;
    Settings s;
    s.stopval = -1.0;
    s.maxeval = 100000;
    const Outcome out = run(ISRES, camel(), obj, s);
    EXPECT_EQ(out.result, ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(out.f, -1.0);
    EXPECT_EQ(out.numevals, obj.calls);
    EXPECT_LT(obj.calls, 100000);
    // The member that ended the run was the last evaluated.
    Objective replay;
    replay.keep_points = true;
    const Outcome again = run(ISRES, camel(), replay, s);
    EXPECT_EQ(again.x, replay.points.back());
}

TEST(IsresStopping, ForceStopEndsAtTheRequestingEvaluation) {
    for (int k : {1, 37, 150}) {
        Objective obj;
        obj.force_stop_at = k;
        Settings s;
        s.maxeval = 10000;
        const Outcome out = run(ISRES, camel(), obj, s);
        EXPECT_EQ(out.result, ZEFRA_FORCED_STOP) << k;
        EXPECT_EQ(out.numevals, k);
        EXPECT_EQ(obj.calls, k);
        // The requesting evaluation is not accepted: at k = 1 nothing is,
        // and the start comes back with its value.
        if (k == 1) {
            EXPECT_EQ(out.f, camel().value(camel().x0.data()));
            EXPECT_EQ(out.x, camel().x0);
        } else {
            EXPECT_TRUE(std::isfinite(out.f)) << k;
        }
    }
}

TEST(IsresStopping, MaxtimeEndsTheRun) {
    Objective obj;
    Settings s;
    s.maxtime = 0.05;
    const double t0 = zefra_seconds();
    const Outcome out = run(ISRES, camel(), obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXTIME_REACHED);
    EXPECT_LT(zefra_seconds() - t0, 2.0);
    EXPECT_EQ(out.numevals, obj.calls);
}

TEST(IsresStopping, ToleranceResultsNeverFireOnTheFirstAcceptedMember) {
    // ftol_abs so large that any second accepted member satisfies it.
    Objective obj;
    Settings s;
    s.ftol_abs = 1e300;
    s.maxeval = 1000;
    const Outcome out = run(ISRES, camel(), obj, s);
    EXPECT_EQ(out.result, ZEFRA_FTOL_REACHED);
    EXPECT_GT(out.numevals, 1);
    // The same with an x tolerance that any move satisfies.
    Objective obj2;
    Settings sx;
    sx.xtol_rel = 1e300;
    sx.maxeval = 1000;
    const Outcome outx = run(ISRES, camel(), obj2, sx);
    EXPECT_EQ(outx.result, ZEFRA_XTOL_REACHED);
    EXPECT_GT(outx.numevals, 1);
}

TEST(IsresStopping, ConvergesOnRelativeObjectiveTolerance) {
    Objective obj;
    Settings s;
    s.ftol_rel = 1e-10;
    s.maxeval = 200000;
    const Outcome out = run(ISRES, camel(), obj, s);
    EXPECT_EQ(out.result, ZEFRA_FTOL_REACHED);
    EXPECT_NEAR(out.f, -1.0316285, 1e-4);
    EXPECT_EQ(out.numevals, obj.calls);
}

TEST(IsresStopping, SameSeedGivesBitIdenticalRuns) {
    std::vector<Constraint> ineq{{[](const double *x) { return x[0] + x[1] - 0.5; }, 1e-6}};
    Objective a, b;
    a.keep_points = b.keep_points = true;
    Settings s;
    s.maxeval = 3000;
    s.inequalities = &ineq;
    const Outcome ra = run(ISRES, camel(), a, s);
    const Outcome rb = run(ISRES, camel(), b, s);
    EXPECT_EQ(ra.result, rb.result);
    EXPECT_EQ(ra.x, rb.x);
    EXPECT_EQ(ra.f, rb.f);
    EXPECT_EQ(a.points, b.points);
    // The start point is member 0 of the first generation.
    EXPECT_EQ(a.points.front(), camel().x0);
}

TEST(IsresStopping, PopulationSettingAndProcessDefaultArePassedOn) {
    // The population shows in the second generation: with population P the
    // first P points are the random start members, and member 0 of the
    // second generation differs from the start.
    const unsigned saved = zefra_stochastic_population;
    Objective a, b;
    a.keep_points = b.keep_points = true;
    Settings s;
    s.maxeval = 300;
    s.population = 25;
    run(ISRES, camel(), a, s);
    s.population = 0;
    zefra_stochastic_population = 25;
    run(ISRES, camel(), b, s);
    zefra_stochastic_population = saved;
    EXPECT_EQ(a.points, b.points);
    Objective c;
    c.keep_points = true;
    s.population = 26;
    run(ISRES, camel(), c, s);
    ASSERT_EQ(c.points.size(), a.points.size());
    // The first 25 random members are the same draws, then the runs part.
    for (int k = 0; k < 25; ++k) EXPECT_EQ(a.points[k], c.points[k]) << k;
    EXPECT_NE(a.points[25], c.points[25]);
}

// ---------------------------------------------------------------------------
// Non-finite values and steps.

TEST(IsresNonFinite, NanObjectiveEndsOnTheBudgetWithNothingAccepted) {
    Problem p = camel();
    p.value = [](const double *) { return kNaN; };
    Objective obj;
    Settings s;
    s.maxeval = 700;
    s.ftol_rel = 1e-6;
    s.xtol_rel = 1e-6;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_FAILURE);  // the budget ended with nothing found
    EXPECT_EQ(out.numevals, 700);
    EXPECT_EQ(out.f, kInf);
    EXPECT_EQ(out.x, p.x0);
    EXPECT_FALSE(obj.outside_box);
}

TEST(IsresNonFinite, NanAtTheStartDoesNotBlockLaterMembers) {
    // NaN at the start and at every third call, camel elsewhere.
    Problem p = camel();
    int calls = 0;
    p.value = [&calls](const double *x) {
        ++calls;
        return (calls == 1 || calls % 3 == 0) ? kNaN : six_hump_camel(x);
    };
    Objective obj;
    Settings s;
    s.maxeval = 10000;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(out.f, -1.0316285, 1e-3);
}

TEST(IsresNonFinite, InfiniteValuesEndOnANamedCondition) {
    Problem p = camel();
    p.value = [](const double *x) { return x[0] > 0 ? kInf : -kInf; };
    Objective obj;
    Settings s;
    s.maxeval = 500;
    s.ftol_rel = 1e-6;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(out.f, -kInf);
    EXPECT_LE(out.x[0], 0);
}

TEST(IsresNonFinite, HugeBoxKeepsEveryPointInside) {
    const Problem p{"huge", [](const double *x) { return std::fabs(x[0]) + std::fabs(x[1]); },
                    {-1e300, -1e300}, {1e300, 1e300}, {0, 0}, 0};
    Objective obj;
    Settings s;
    s.maxeval = 2000;
    const Outcome out = run(ISRES, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_FALSE(obj.outside_box);
    EXPECT_EQ(out.f, 0);  // the start stays best
}

TEST(IsresNonFinite, MutationDrawStaysInTheBoxForAnyStep) {
    using zefra::isres_impl::mutated_coordinate;
    using zefra::isres_impl::mutated_step;
    zefra_srand(7);
    struct Case {
        double centre, sigma, lb, ub, fallback;  // fallback: result when no draw lands
    };
    const Case cases[] = {
        {0.3, kNaN, 0, 1, 0.3},   {0.3, kInf, 0, 1, 0.3},  {0.3, -kInf, 0, 1, 0.3},
        {kNaN, 0.1, 0, 1, 0},     {2.0, 0.0, 0, 1, 1},     {-3.0, 1e-300, 0, 1, 0},
        {0.3, 1e308, 0, 1, 0.3},  {0.5, 1e308, 0.5, 0.5, 0.5},
    };
    for (const Case &c : cases) {
        const double v = mutated_coordinate(c.centre, c.sigma, c.lb, c.ub);
        EXPECT_EQ(v, c.fallback) << c.centre << " " << c.sigma;
    }
    // A finite step lands inside the box by drawing.
    for (int i = 0; i < 1000; ++i) {
        const double v = mutated_coordinate(0.99, 0.5, 0, 1);
        EXPECT_TRUE(v >= 0 && v <= 1);
    }
    // A NaN or overflowing step is capped at the maximal step.
    EXPECT_EQ(mutated_step(kNaN, 0, 1, 0.25), 0.25);
    EXPECT_EQ(mutated_step(1e308, 1e3, 1, 0.25), 0.25);
    EXPECT_EQ(mutated_step(0.1, 0, 0, 0.25), 0.1);
}

// ---------------------------------------------------------------------------
// Direct calls: argument checks and small populations.

struct DirectRun {
    zefra_result result;
    double minf;
    int nevals;
    std::string msg;
};

DirectRun direct(int n, const double *lb, const double *ub, double *x, int population,
                 int maxeval, Objective &obj) {
    int nevals = 0;
    char *msg = nullptr;
    zefra_stopping stop = make_stop(static_cast<unsigned>(n), &nevals, &msg, maxeval);
    DirectRun r{};
    obj.n = static_cast<unsigned>(n);
    r.result = isres_minimize(n, Objective::call, &obj, 0, nullptr, 0, nullptr, lb, ub, x, &r.minf,
                              &stop, population);
    r.nevals = nevals;
    r.msg = msg ? msg : "";
    std::free(msg);
    return r;
}

TEST(IsresDirect, RejectsBadPopulationAndUnboundedRegions) {
    Objective obj;
    obj.value = six_hump_camel;
    double x[2] = {0, 0};
    const double lb[2] = {-3, -2}, ub[2] = {3, 2};
    DirectRun r = direct(2, lb, ub, x, -3, 100, obj);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(r.msg, "population -3 is too small");
    EXPECT_EQ(r.minf, kInf);
    const double inf_ub[2] = {3, kInf};
    r = direct(2, lb, inf_ub, x, 0, 100, obj);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(r.msg, "isres requires a finite search region");
    // A box whose width overflows is rejected the same way.
    const double wide_lb[2] = {-1e308, -2}, wide_ub[2] = {1e308, 2};
    r = direct(2, wide_lb, wide_ub, x, 0, 100, obj);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(r.msg, "isres requires a finite search region");
    EXPECT_EQ(obj.calls, 0);
}

TEST(IsresDirect, PopulationOfOneRemutatesItsSingleMember) {
    Objective obj;
    obj.value = six_hump_camel;
    obj.keep_points = true;
    double x[2] = {1, 1};
    const double lb[2] = {-3, -2}, ub[2] = {3, 2};
    const DirectRun r = direct(2, lb, ub, x, 1, 3000, obj);
    EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(r.nevals, 3000);
    EXPECT_EQ(obj.points[0], (std::vector<double>{1, 1}));
    EXPECT_NE(obj.points[1], obj.points[0]);
    EXPECT_LT(r.minf, six_hump_camel(obj.points[0].data()));
    EXPECT_EQ(r.minf, six_hump_camel(x));
}

TEST(IsresDirect, FixedCoordinateStaysAtItsBound) {
    Objective obj;
    obj.value = [](const double *x) { return (x[0] - 0.2) * (x[0] - 0.2) + x[1]; };
    obj.keep_points = true;
    double x[2] = {0.9, 0.25};
    const double lb[2] = {0, 0.25}, ub[2] = {1, 0.25};
    const DirectRun r = direct(2, lb, ub, x, 0, 2000, obj);
    EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
    for (const auto &pt : obj.points) ASSERT_EQ(pt[1], 0.25);
    EXPECT_NEAR(x[0], 0.2, 1e-3);
}

TEST(IsresDirect, SurvivorCountIsASeventhRoundedUp) {
    using zefra::isres_impl::survivor_count;
    EXPECT_EQ(survivor_count(1), 1);
    EXPECT_EQ(survivor_count(7), 1);
    EXPECT_EQ(survivor_count(8), 2);
    EXPECT_EQ(survivor_count(60), 9);
    EXPECT_EQ(survivor_count(140), 20);
}

#if defined(__SANITIZE_ADDRESS__)
#define ZEFRA_TEST_HUGE_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEFRA_TEST_HUGE_ALLOCATION 0
#endif
#endif
#ifndef ZEFRA_TEST_HUGE_ALLOCATION
#define ZEFRA_TEST_HUGE_ALLOCATION 1
#endif

TEST(IsresDirect, UnallocatablePopulationIsOutOfMemory) {
    if (!ZEFRA_TEST_HUGE_ALLOCATION) GTEST_SKIP() << "the sanitizer allocator aborts instead";
    Objective obj;
    obj.value = six_hump_camel;
    std::vector<double> lb(4096, 0), ub(4096, 1), x(4096, 0.5);
    const DirectRun r = direct(4096, lb.data(), ub.data(), x.data(), 2000000000, 10, obj);
    EXPECT_EQ(r.result, ZEFRA_OUT_OF_MEMORY);
    EXPECT_EQ(obj.calls, 0);
}

}  // namespace
