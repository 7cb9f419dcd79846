// Tests of the Nelder-Mead simplex (ZEFRA_LN_NELDERMEAD and its core).
#include <gtest/gtest.h>
#include <zefra/algorithms.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "common/alloc_hook.h"
#include "problems.h"

using namespace nmtest;
using namespace zefra_test;

namespace {

// Runs the simplex minimiser two ways and checks its results, evaluation counts and messages. Most
// tests fill an Objective and a Settings, pass them to run(), which drives the public interface,
// and inspect the Outcome. The rest call the entry functions directly with a record from
// make_stop(), so they must set obj.n, the counter and the starting value themselves. Several
// tests compare doubles with exact equality on purpose: the reported value must be the objective
// at the returned point, bit for bit.
constexpr zefra_algorithm NM = ZEFRA_LN_NELDERMEAD;

// A stopping record for direct calls of the entry functions.
zefra_stopping make_stop(unsigned n, int *nevals, char **msg) {
    // Value-initialisation zeroes every field not set below, so the function tolerances and the
    // budget start switched off. Only the relative x tolerance can end a run unless the test
    // changes the record.
    zefra_stopping s{};
    s.n = n;
    s.stopval = -kInf;
    s.xtol_rel = 1e-8;
    // The record keeps only the pointer, so the caller's counter must outlive the run and start at
    // 0 for the count checks to hold.
    s.nevals = nevals;
    s.stop_msg = msg;
    return s;
}

// ---------------------------------------------------------------------------
// The first simplex at the bounds: a one-variable run stopped after its
// second evaluation, which is the first vertex built from x and its step.

struct FirstVertexCase {
    // Printed as the parameter's description when a case fails; it plays no part in the check.
    const char *what;
    double x, lb, ub, step;
    double vertex;  // where the first vertex must land
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const FirstVertexCase &c, std::ostream *os) {
    *os << c.what;
}

class FirstVertex : public ::testing::TestWithParam<FirstVertexCase> {};

TEST_P(FirstVertex, LandsWhereTheBoundRulesPutIt) {
    const FirstVertexCase &c = GetParam();
    Objective obj;
    obj.keep_points = true;
    obj.value = [](const double *x) { return x[0] * x[0]; };
    Settings s;
    s.lb = {c.lb};
    s.ub = {c.ub};
    s.step = {c.step};
    // Evaluation 1 is the starting point and evaluation 2 the first vertex, so a budget of 2 stops
    // the run before any reflection can add points.
    s.maxeval = 2;
    const Outcome out = run(NM, obj, {c.x}, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    ASSERT_EQ(obj.points.size(), 2u);
    EXPECT_EQ(obj.points[0][0], c.x);
    // Compared within a few units in the last place, because sums such as 0.2 + 0.3 or 0.05 + 0.5
    // are rounded; the starting point above must arrive unchanged.
    EXPECT_DOUBLE_EQ(obj.points[1][0], c.vertex);
    EXPECT_EQ(out.numevals, 2);
}

// Worked cases: from 1 with step 0.5, 1.5 is out and the step turns back to 0.5. From 0.95 with
// step 1, 1.95 is out, the turned step gives -0.05, and the vertex stops at 0. From 0.05 with step
// -1, both -0.95 and 1.05 are out, so the vertex goes halfway to the farther bound: 0.05 + 0.95 /
// 2 = 0.525. From 0.96 with step -10 the farther bound is 0, giving 0.48.
INSTANTIATE_TEST_SUITE_P(
    BoundRules, FirstVertex,
    ::testing::Values(
        FirstVertexCase{"interior", 0.2, -5, 5, 0.3, 0.5},
        FirstVertexCase{"at the upper bound the step turns back", 1, -5, 1, 0.5, 0.5},
        FirstVertexCase{"beyond a far upper bound it stops at the bound", 0.5, 0, 1, 0.8, 1},
        FirstVertexCase{"below a near lower bound the step turns forward", 0.05, 0, 1, -0.5, 0.55},
        FirstVertexCase{"below a far lower bound it stops at the bound", 0.5, 0, 1, -2, 0},
        FirstVertexCase{"turned back past the lower bound it stops there", 0.95, 0, 1, 1, 0},
        FirstVertexCase{"no room either way: halfway to the farther bound (upper)", 0.05, 0, 1, -1,
                        0.525},
        FirstVertexCase{"no room either way: halfway to the farther bound (lower)", 0.96, 0, 1, -10,
                        0.48}));

TEST(NelderMead, LaterVerticesStepFromTheBestPointSoFar) {
    Objective obj;
    obj.keep_points = true;
    // The values are 1 at (0, 0), 0 at (1, 0) and 1 at (1, 1). Had the second vertex stepped from
    // the start instead, the third point would be (0, 1).
    obj.value = [](const double *x) { return (x[0] - 1) * (x[0] - 1) + x[1] * x[1]; };
    Settings s;
    s.step = {1, 1};
    s.maxeval = 3;
    const Outcome out = run(NM, obj, {0, 0}, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    ASSERT_EQ(obj.points.size(), 3u);
    EXPECT_EQ(obj.points[1], (std::vector<double>{1, 0}));
    EXPECT_EQ(obj.points[2], (std::vector<double>{1, 1}));  // from (1, 0), the better vertex
    EXPECT_EQ(out.x, (std::vector<double>{1, 0}));
    EXPECT_EQ(out.f, 0);
}

TEST(NelderMead, TooSmallStepFailsWithItsMessage) {
    Objective obj;
    obj.value = [](const double *x) { return x[0] * x[0] + x[1] * x[1]; };
    Settings s;
    // 1 + 1e-20 rounds to exactly 1 in double precision, so the first vertex would coincide with
    // the start and the simplex would have no extent in dimension 0. Only the start, with value 1
    // + 4 = 5, is evaluated before the failure.
    s.step = {1e-20, 1};
    const Outcome out = run(NM, obj, {1, 2}, s);
    EXPECT_EQ(out.result, ZEFRA_FAILURE);
    EXPECT_EQ(out.errmsg,
              "starting step size led to simplex that was too small in dimension 0: 1 is too "
              "close to x[0]=1");
    EXPECT_EQ(out.numevals, 1);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.x, (std::vector<double>{1, 2}));
    EXPECT_EQ(out.f, 5);
}

// A step that is not finite builds no simplex: after the starting point both
// simplex methods refuse it, say which step is wrong and return the start.
TEST(NelderMead, NonFiniteInitialStepIsRefused) {
    for (zefra_algorithm alg : {NM, ZEFRA_LN_SBPLX}) {
        for (double bad : {kInf, -kInf}) {  // (the setter refuses a NaN step)
            Objective obj;
            obj.value = [](const double *x) { return x[0] * x[0] + x[1] * x[1]; };
            Settings s;
            // Only the second entry is bad, so the message must name dimension 1, counted from 0;
            // a check that looked at the first step alone would miss it.
            s.step = {0.5, bad};
            s.xtol_rel = 1e-8;
            const Outcome out = run(alg, obj, {1, 2}, s);
            const std::string shown = std::isnan(bad) ? "nan" : bad > 0 ? "inf" : "-inf";
            EXPECT_EQ(out.result, ZEFRA_INVALID_ARGS) << zefra_algorithm_to_string(alg) << shown;
            EXPECT_EQ(out.errmsg, "invalid initial step " + shown + " of dimension 1");
            EXPECT_EQ(out.calls, 1);
            EXPECT_EQ(out.x, (std::vector<double>{1, 2}));
            EXPECT_EQ(out.f, 5);
        }
    }
}

// ---------------------------------------------------------------------------
// Known minima.

TEST(NelderMead, RosenbrockFromTheClassicStart) {
    Objective obj;
    obj.value = [](const double *x) { return rosenbrock(2, x); };
    Settings s;
    s.xtol_rel = 1e-10;
    const Outcome out = run(NM, obj, {-1.2, 1}, s);
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_LT(out.f, 1e-8);
    EXPECT_NEAR(out.x[0], 1, 1e-4);
    EXPECT_NEAR(out.x[1], 1, 1e-4);
    EXPECT_EQ(out.numevals, out.calls);
    // Exact equality ties the returned value to the returned point; a value taken from one vertex
    // and coordinates from another would fail here.
    EXPECT_EQ(out.f, rosenbrock(2, out.x.data()));
}

TEST(NelderMead, MinimumOnABound) {
    // The unconstrained minimum (2, -3) lies outside the box; the constrained
    // one is the corner (1, -1).
    Objective obj;
    obj.value = [](const double *x) {
        return (x[0] - 2) * (x[0] - 2) + (x[1] + 3) * (x[1] + 3) + x[0] * x[1];
    };
    Settings s;
    s.lb = {-1, -1};
    s.ub = {1, 1};
    s.xtol_rel = 1e-10;
    const Outcome out = run(NM, obj, {0, 0}, s);
    EXPECT_TRUE(out.result == ZEFRA_XTOL_REACHED || out.result == ZEFRA_FTOL_REACHED) << out.result;
    // The slope at (1, -1) is (-3, 5), so the objective still falls outwards across both bounds.
    // The coordinates must therefore end on the bounds themselves, not merely near them.
    EXPECT_EQ(out.x[0], 1);
    EXPECT_EQ(out.x[1], -1);
    // The three terms at the corner: (1 - 2)^2 = 1, (-1 + 3)^2 = 4 and 1 * -1 = -1.
    EXPECT_DOUBLE_EQ(out.f, 1 + 4 - 1);
    EXPECT_EQ(out.numevals, out.calls);
}

TEST(NelderMead, RosenbrockOnTheBoundYAtMostHalf) {
    // The quick-start problem: the minimum lies on the bound y = 0.5.
    Objective obj;
    obj.value = [](const double *x) { return rosenbrock(2, x); };
    Settings s;
    s.lb = {-2, -1};
    s.ub = {2, 0.5};
    s.xtol_rel = 1e-10;
    s.maxeval = 5000;
    const Outcome out = run(NM, obj, {-1.2, 0.3}, s);
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(out.x[1], 0.5);
    // With y held at 0.5 the objective is 100 (0.5 - x^2)^2 + (1 - x)^2. Its minimiser lies
    // slightly above sqrt(0.5), about 0.70711, because the second term pulls x towards 1.
    EXPECT_NEAR(out.x[0], 0.70855950, 1e-6);
    EXPECT_NEAR(out.f, 0.0853605110, 1e-9);
    EXPECT_EQ(out.numevals, out.calls);
}

TEST(NelderMead, MaximizesThroughTheDriver) {
    Objective obj;
    obj.value = [](const double *x) { return -(x[0] - 1) * (x[0] - 1); };
    Settings s;
    s.maximize = true;
    s.xtol_rel = 1e-10;
    const Outcome out = run(NM, obj, {-3}, s);
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(out.x[0], 1, 1e-6);
    // The value must come back in the caller's sign: the objective is never positive, so a result
    // left negated would be above 0 unless it were exactly 0. The lower limit matches the x
    // tolerance, since (1e-6)^2 = 1e-12.
    EXPECT_LE(out.f, 0);
    EXPECT_GT(out.f, -1e-12);
    EXPECT_EQ(out.numevals, out.calls);
}

// ---------------------------------------------------------------------------
// Stopping conditions, with exact evaluation counts.

TEST(NelderMead, StopValueIsAStrictBound) {
    Objective obj;
    obj.value = [](const double *x) { return x[0] * x[0]; };
    Settings s;
    s.step = {1};
    s.maxeval = 10;
    // The start is already the minimum, so no later point can pass the test either and the run
    // must use its whole budget of 10.
    s.stopval = 0;  // f(0) = 0 is not below it
    Outcome out = run(NM, obj, {0}, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(out.numevals, 10);
    EXPECT_EQ(out.calls, 10);
    EXPECT_EQ(out.f, 0);

    // A fresh Objective restarts the call counter at 0; reusing the first would carry its 10 calls
    // into the comparison with numevals.
    Objective obj2;
    obj2.value = obj.value;
    s.stopval = 0.5;
    // 0 means no limit, which leaves the stop value as the intended end of this run. It starts at
    // f(3) = 9 and still uses the step of 1 set above.
    s.maxeval = 0;
    out = run(NM, obj2, {3}, s);
    EXPECT_EQ(out.result, ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(out.f, 0.5);
    EXPECT_EQ(out.f, out.x[0] * out.x[0]);
    EXPECT_EQ(out.numevals, out.calls);
}

TEST(NelderMead, EvaluationBudgetIsExact) {
    Objective obj;
    obj.value = [](const double *x) { return rosenbrock(3, x); };
    Settings s;
    s.maxeval = 37;
    const Outcome out = run(NM, obj, {-1, 2, 0}, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(out.numevals, 37);
    EXPECT_EQ(out.calls, 37);
    // The result is the best point so far, not the 37th evaluated, so it is checked against its
    // own coordinates.
    EXPECT_EQ(out.f, rosenbrock(3, out.x.data()));
}

TEST(NelderMead, ForceStopFromTheObjective) {
    Objective obj;
    // The lambda captures the Objective it is stored in, to read the counter and the optimizer
    // that run() puts there. The counter is raised before the value is computed, so 12 means the
    // twelfth evaluation is in progress; it is still counted, and no thirteenth follows.
    obj.value = [&obj](const double *x) {
        if (obj.calls == 12) zefra_force_stop(obj.opt);
        return rosenbrock(2, x);
    };
    const Outcome out = run(NM, obj, {-1.2, 1}, Settings{});
    EXPECT_EQ(out.result, ZEFRA_FORCED_STOP);
    EXPECT_EQ(out.numevals, 12);
    EXPECT_EQ(out.calls, 12);
}

TEST(NelderMead, FunctionToleranceStops) {
    Objective obj;
    obj.value = [](const double *x) {
        // The minimum value is 1 rather than 0, so a relative tolerance on f has a nonzero size to
        // be measured against.
        return 1 + (x[0] - 2) * (x[0] - 2) + 3 * (x[1] - 0.3) * (x[1] - 0.3);
    };
    Settings s;
    s.ftol_rel = 1e-12;
    const Outcome out = run(NM, obj, {0.1, 1.7}, s);
    EXPECT_EQ(out.result, ZEFRA_FTOL_REACHED);
    EXPECT_NEAR(out.f, 1, 1e-10);
    EXPECT_EQ(out.numevals, out.calls);
}

// ---------------------------------------------------------------------------
// Objectives that return NaN or infinities: every run ends by itself on a
// named condition, and the result is the best number seen.

struct BadValueCase {
    const char *what;
    double (*f)(const double *x);
    // Also false where finite values exist but the best one may be -inf, as in the last two such
    // rows of the table; the value checks are then skipped.
    bool finite_best;  // some finite value is reachable
};

double always_nan(const double *) {
    return kNaN;
}
// NaN near the start point (-0.25, 0.5) used below, a bowl elsewhere.
double nan_at_the_start(const double *x) {
    // The NaN square reaches 0.1 to each side of the start. The default first step of 0.25 leaves
    // it, landing on (0, 0.5) with the finite value 1 + 0.25 = 1.25.
    if (std::fabs(x[0] + 0.25) < 0.1 && std::fabs(x[1] - 0.5) < 0.1) return kNaN;
    return (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1);
}
double inf_outside_disc(const double *x) {
    const double r2 = x[0] * x[0] + x[1] * x[1];
    // Inside the disc the minimum is -0.25 at (0.5, 0). The start has r2 = 0.3125 and the value
    // 0.5625, so the run begins on the finite side.
    return r2 > 1 ? kInf : r2 - x[0];
}
double always_inf(const double *) {
    return kInf;
}
double unbounded_below(const double *x) {
    return x[0] + x[1];
}
double minus_inf_at_a_point(const double *x) {
    // The start's value is finite, 0.3125; -inf appears only in the strip 0.9 < x[0] < 1.1, which
    // a run may or may not enter.
    return x[0] > 0.9 && x[0] < 1.1 ? -kInf : x[0] * x[0] + x[1] * x[1];
}
double constant(const double *) {
    return 3;
}

void PrintTo(const BadValueCase &c, std::ostream *os) {
    *os << c.what;
}

const BadValueCase kBadValues[] = {
    {"always NaN", always_nan, false},
    {"NaN at the start, finite elsewhere", nan_at_the_start, true},
    {"+inf outside a disc", inf_outside_disc, true},
    {"always +inf", always_inf, false},
    {"unbounded below", unbounded_below, false},
    {"-inf at a point", minus_inf_at_a_point, false},
    {"constant", constant, true},
};

class BadValues : public ::testing::TestWithParam<std::tuple<zefra_algorithm, BadValueCase>> {};

TEST_P(BadValues, EndOnANamedCondition) {
    const zefra_algorithm alg = std::get<0>(GetParam());
    const BadValueCase &c = std::get<1>(GetParam());
    Objective obj;
    obj.value = c.f;
    // Empty settings give no tolerance and no budget, so the run has to end by itself. A hang
    // trips the guard in Objective, whose forced stop is not a named condition and fails the next
    // check.
    const Outcome out = run(alg, obj, {-0.25, 0.5}, Settings{});  // default steps (0.25, 0.5)
    EXPECT_TRUE(named_condition(out.result)) << c.what << ": " << out.result;
    EXPECT_EQ(out.numevals, out.calls) << c.what;
    if (c.finite_best) {
        // Needed besides the equality below, which an infinite result could satisfy because inf ==
        // inf.
        EXPECT_TRUE(std::isfinite(out.f)) << c.what;
        EXPECT_EQ(out.f, c.f(out.x.data())) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(NanAndInfinity, BadValues,
                         ::testing::Combine(::testing::Values(ZEFRA_LN_NELDERMEAD, ZEFRA_LN_SBPLX),
                                            ::testing::ValuesIn(kBadValues)));

TEST(NelderMead, NanStartGivesWayToTheMinimum) {
    Objective obj;
    obj.value = nan_at_the_start;
    Settings s;
    // The first vertex is (0.25, 0.5) with the value 0.8125. Every ordered comparison with NaN is
    // false, so a plain "less than the best" test would never replace the starting value; the run
    // must still move on from it.
    s.step = {0.5, 0.5};
    s.xtol_rel = 1e-10;
    const Outcome out = run(NM, obj, {-0.25, 0.5}, s);
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_LT(out.f, 1e-12);
    EXPECT_NEAR(out.x[0], 1, 1e-6);
    EXPECT_NEAR(out.x[1], 1, 1e-6);
}

// ---------------------------------------------------------------------------
// Direct calls: the core's contract and allocation failures.

TEST(NelderMeadCore, UsesTheGivenValueAndReportsTheSpread) {
    // *minf is taken as f(x) without evaluating x again; psi > 0 ends on the
    // simplex-shrink test.
    Objective obj;
    // Objective::call checks this against the n it receives, and run() is not there to fill it in.
    // The opt pointer stays null too, so the hang guard cannot stop a direct call.
    obj.n = 2;
    obj.keep_points = true;
    obj.value = [](const double *x) { return x[0] * x[0] + 10 * x[1] * x[1]; };
    int nevals = 0;
    zefra_stopping stop = make_stop(2, &nevals, nullptr);
    // Turning the x tolerance off leaves the 0.25 passed below as the intended cause of the
    // x-tolerance result.
    stop.xtol_rel = 0;
    const double lb[] = {-kInf, -kInf}, ub[] = {kInf, kInf}, step[] = {1, 1};
    double x[] = {2, 1};
    // f(2, 1) = 4 + 10. This must agree with x, because the core takes it on trust and the first
    // evaluation is already a new vertex.
    double minf = 14;
    double fdiff = 0;
    // The size is (n + 1)^2 + 2n doubles: 9 + 4 for two variables here, and 4 + 2 for the
    // one-variable test below.
    std::vector<double> scratch(3 * 3 + 2 * 2);
    const zefra_result r = nldrmd_minimize_(2, Objective::call, &obj, lb, ub, x, &minf, step, &stop,
                                            0.25, scratch.data(), &fdiff);
    EXPECT_EQ(r, ZEFRA_XTOL_REACHED);
    ASSERT_FALSE(obj.points.empty());
    EXPECT_EQ(obj.points[0], (std::vector<double>{3, 1}));  // the first vertex, not x
    EXPECT_EQ(nevals, obj.calls);
    EXPECT_LT(minf, 14);
    // Calls the stored function directly, bypassing the counter, so the check adds no evaluation.
    EXPECT_EQ(minf, obj.value(x));
    EXPECT_GE(fdiff, 0);
    EXPECT_LT(fdiff, 14);
}

TEST(NelderMeadCore, StopValueAtTheStartEvaluatesNothing) {
    Objective obj;
    obj.n = 1;
    obj.value = [](const double *x) { return x[0]; };
    int nevals = 0;
    zefra_stopping stop = make_stop(1, &nevals, nullptr);
    // The given value -1 is already below 0, so the core must return before it builds a simplex.
    stop.stopval = 0;
    const double lb[] = {-kInf}, ub[] = {kInf}, step[] = {1};
    double x[] = {-1}, minf = -1, fdiff = 0;
    double scratch[4 + 2];
    EXPECT_EQ(nldrmd_minimize_(1, Objective::call, &obj, lb, ub, x, &minf, step, &stop, 0, scratch,
                               &fdiff),
              ZEFRA_STOPVAL_REACHED);
    EXPECT_EQ(obj.calls, 0);
    // With no simplex there is no spread to report; the variable began at 0, so infinity shows
    // that the core wrote it.
    EXPECT_EQ(fdiff, kInf);
}

TEST(NelderMeadCore, NoVariablesEndsAtOnce) {
    Objective obj;
    obj.n = 0;
    obj.value = [](const double *) { return 4.0; };
    for (auto entry : {nldrmd_minimize, sbplx_minimize}) {
        int nevals = 0;
        zefra_stopping stop = make_stop(0, &nevals, nullptr);
        double x = 0, minf = 0;
        // One double stands in for the bounds, the point and the step, since with n = 0 there are
        // no elements to read. The value starts at 0 and must become 4, which shows that these
        // entries evaluate the start themselves, unlike the core.
        EXPECT_EQ(entry(0, Objective::call, &obj, &x, &x, &x, &minf, &x, &stop),
                  ZEFRA_XTOL_REACHED);
        EXPECT_EQ(nevals, 1);
        EXPECT_EQ(minf, 4);
    }
}

TEST(NelderMeadAllocation, FailingScratchGivesOutOfMemoryAndLeaksNothing) {
    Objective obj;
    obj.n = 3;
    obj.value = [](const double *x) { return rosenbrock(3, x); };
    int nevals = 0;
    zefra_stopping stop = make_stop(3, &nevals, nullptr);
    const double lb[] = {-kInf, -kInf, -kInf}, ub[] = {kInf, kInf, kInf}, step[] = {1, 1, 1};
    double x[] = {0, 0, 0}, minf = 0;
    // Taken after the Objective and its function are set up, so that the difference covers the
    // minimiser's own blocks alone.
    const long live = live_blocks();
    fail_allocation(1);
    const zefra_result r = nldrmd_minimize(3, Objective::call, &obj, lb, ub, x, &minf, step, &stop);
    // Read before disarming, because fail_allocation() restarts the count. The checks come after
    // disarming so that allocations made by the test framework neither fail nor get counted.
    const int allocations = calls_since_arm();
    fail_allocation(0);
    EXPECT_EQ(r, ZEFRA_OUT_OF_MEMORY);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(live_blocks(), live);
    EXPECT_EQ(nevals, 1);  // the starting point only
    // At the origin each of the two chained terms is 100 * 0 + 1, so the start's value of 2 is
    // kept although the run failed.
    EXPECT_EQ(minf, 2);
}

TEST(NelderMeadAllocation, ScratchTooLargeToAddressGivesOutOfMemory) {
    Objective obj;
    // By the scratch formula, (INT_MAX + 1)^2 is 2^62 doubles, or 2^65 bytes, which overflows a
    // 64-bit size. The request must be refused rather than wrap to a small block.
    obj.n = static_cast<unsigned>(INT_MAX);
    // Ignores its argument, and points are not kept, because x has one element although n claims
    // INT_MAX. The bounds and step are single values too, so the refusal has to come before they
    // are walked.
    obj.value = [](const double *) { return 1.0; };
    int nevals = 0;
    zefra_stopping stop = make_stop(1, &nevals, nullptr);
    double x = 0, minf = 0;
    const double bound = 0, step = 1;
    EXPECT_EQ(
        nldrmd_minimize(INT_MAX, Objective::call, &obj, &bound, &bound, &x, &minf, &step, &stop),
        ZEFRA_OUT_OF_MEMORY);
    EXPECT_EQ(nevals, 1);
}

}  // namespace
