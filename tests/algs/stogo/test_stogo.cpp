// StoGO through the public interface: known global optima, the budgets and
// the stop value with exact evaluation counts, reproducibility of the
// randomized variant, non-finite values and gradients, fixed variables,
// maximization, the progress lines and allocation failures.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/stogo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "problems.h"

namespace {

using stogo_test::Problem;
using stogo_test::Recorder;
using stogo_test::TestFunction;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rastrigin in 2-D on a box whose midpoint sits in a non-global basin.
double rastrigin(const double *x, double *grad) {
    // The constant is 10 per coordinate and cancels the cosine terms at the origin: 20 - 10 - 10 =
    // 0, the minimum given in optimum_cases().
    double f = 20;
    for (int i = 0; i < 2; ++i) {
        f += x[i] * x[i] - 10 * std::cos(2 * M_PI * x[i]);
        if (grad) grad[i] = 2 * x[i] + 20 * M_PI * std::sin(2 * M_PI * x[i]);
    }
    return f;
}

std::vector<TestFunction> optimum_cases() {
    std::vector<TestFunction> cases = stogo_test::standard_functions();
    // The box is lopsided on purpose: its midpoint is (0.9, 0.9), beside the local minimum near
    // (1, 1), so one descent from the middle does not reach the origin. Keep this entry last,
    // because TimeBudgetEndsTheSearch picks it with back().
    cases.push_back({"Rastrigin", 2, rastrigin, {-3.3, -3.3}, {5.1, 5.1}, 0.0});
    return cases;
}

struct OptimumCase {
    zefra_algorithm algorithm;
    TestFunction t;
};

// Crosses the two algorithms with the six functions, giving 12 cases. The plain cases come first.
std::vector<OptimumCase> both_variants() {
    std::vector<OptimumCase> cases;
    for (zefra_algorithm a : {ZEFRA_GD_STOGO, ZEFRA_GD_STOGO_RAND})
        for (const TestFunction &t : optimum_cases()) cases.push_back({a, t});
    return cases;
}

class StogoKnownOptimum : public ::testing::TestWithParam<OptimumCase> {};

// There is no stopping test besides maxeval, so the search must go on after it has found the
// optimum and spend all 1500 evaluations. That is why the count is compared with equality.
TEST_P(StogoKnownOptimum, ReachesTheGlobalMinimumUsingExactlyTheBudgetInsideTheBox) {
    const OptimumCase c = GetParam();
    Problem p(c.algorithm, c.t);
    const int maxeval = 1500;
    zefra_set_maxeval(p.opt, maxeval);
    // Fixes the random sequence, so that a failure of the randomized variant can be repeated.
    zefra_srand(7);
    EXPECT_EQ(p.run(), ZEFRA_MAXEVAL_REACHED);
    // The tolerance is relative for large minima and absolute below magnitude 1: about 1e-3 for
    // Shekel5 (-10.1532), but 1e-4 for Branin (0.397887) and for Rastrigin, whose minimum of 0
    // would make a purely relative tolerance vanish.
    EXPECT_NEAR(p.f, c.t.fmin, 1e-4 * std::max(1.0, std::fabs(c.t.fmin)));
    // The evaluation that uses up the budget is made and counted, then the search ends.
    EXPECT_EQ(zefra_get_numevals(p.opt), maxeval);
    EXPECT_EQ(p.rec.calls, maxeval);
    EXPECT_EQ(p.rec.outside, 0);
    EXPECT_EQ(p.rec.without_gradient, 0);
    // The value returned is the objective at the point returned.
    std::vector<double> g(c.t.n);
    // Exact equality is meant: evaluating the same function again at the same point gives the same
    // bits, so a difference means that x and f come from different evaluations.
    EXPECT_EQ(p.f, c.t.f(p.x.data(), g.data()));
}

INSTANTIATE_TEST_SUITE_P(Functions, StogoKnownOptimum, ::testing::ValuesIn(both_variants()),
                         [](const auto &info) {
                             // The prefix keeps the names unique, since each function occurs once
                             // per algorithm: PlainBranin and RandBranin.
                             return std::string(info.param.algorithm == ZEFRA_GD_STOGO ? "Plain"
                                                                                       : "Rand") +
                                    info.param.t.name;
                         });

// Returns the table entry with its box and minimum, unlike stogo_test::branin, which is the bare
// objective. It relies on Branin being first in standard_functions().
TestFunction branin() { return stogo_test::standard_functions()[0]; }

TEST(Stogo, StopValueEndsTheSearchRightAfterTheMinimizerBelowIt) {
    Problem p(ZEFRA_GD_STOGO, branin());
    // Only about 1.3e-5 above the minimum 0.397887, so a point has to be very close to a global
    // minimizer to pass.
    zefra_set_stopval(p.opt, 0.3979);
    // A backstop far above the expected cost: if the stop value were ignored, the run would end
    // with ZEFRA_MAXEVAL_REACHED and fail the test instead of running on.
    zefra_set_maxeval(p.opt, 100000);
    EXPECT_EQ(p.run(), ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(p.f, 0.3979);
    EXPECT_LT(zefra_get_numevals(p.opt), 100);
    EXPECT_EQ(zefra_get_numevals(p.opt), p.rec.calls);
    // No evaluation follows the converged local search that went below stopval,
    // even though the box still had sample points left.
    EXPECT_EQ(p.rec.points.back(), p.x);
    EXPECT_EQ(p.rec.values.back(), p.f);
}

TEST(Stogo, TimeBudgetEndsTheSearch) {
    Problem p(ZEFRA_GD_STOGO, optimum_cases().back());
    // No evaluation limit is set, so the clock alone can end this run.
    zefra_set_maxtime(p.opt, 0.05);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.run(), ZEFRA_MAXTIME_REACHED);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower limit shows that the search did not give up early. The upper one is 20 times the
    // budget, to leave room for a slow or loaded machine.
    EXPECT_GE(elapsed, 0.05);
    EXPECT_LT(elapsed, 1.0);
    EXPECT_EQ(zefra_get_numevals(p.opt), p.rec.calls);
    EXPECT_NEAR(p.f, 0.0, 1e-4);
}

TEST(Stogo, ForceStopFromTheObjectiveEndsTheSearch) {
    // Carries the optimizer handle along with the counter, because the objective has to call
    // zefra_force_stop on the very optimizer that is running it.
    struct Data {
        zefra_opt opt;
        int calls;
    } data{zefra_create(ZEFRA_GD_STOGO, 2), 0};
    auto f = [](unsigned, const double *x, double *g, void *d) {
        Data &s = *static_cast<Data *>(d);
        // The request is made inside call 37, which still returns its value and is counted. The
        // expected total of 37 therefore means that no further call follows.
        if (++s.calls == 37) zefra_force_stop(s.opt);
        return stogo_test::six_hump_camel(x, g);
    };
    const double lb[2] = {-3, -2}, ub[2] = {3, 2};
    zefra_set_min_objective(data.opt, f, &data);
    zefra_set_lower_bounds(data.opt, lb);
    zefra_set_upper_bounds(data.opt, ub);
    double x[2] = {0, 0}, v = 0;
    // No budget: only the request ends the run. The midpoint is a stationary
    // point, so a minimizer is known by then.
    EXPECT_EQ(zefra_optimize(data.opt, x, &v), ZEFRA_FORCED_STOP);
    EXPECT_EQ(data.calls, 37);
    EXPECT_EQ(zefra_get_numevals(data.opt), 37);
    zefra_destroy(data.opt);
}

TEST(Stogo, RandomizedVariantIsReproducibleAfterSeeding) {
    auto run = [](std::vector<std::vector<double>> &points, std::vector<double> &x) {
        Problem p(ZEFRA_GD_STOGO_RAND, stogo_test::standard_functions()[3]);
        zefra_set_maxeval(p.opt, 400);
        // Seeding inside the lambda restarts the random sequence for each run. Seeded once
        // outside, the second run would continue where the first one stopped and sample other
        // points.
        zefra_srand(7);
        EXPECT_EQ(p.run(), ZEFRA_MAXEVAL_REACHED);
        // Copied out because p and its recorder are destroyed when the lambda returns.
        points = p.rec.points;
        x = p.x;
        return p.f;
    };
    std::vector<std::vector<double>> points1, points2;
    std::vector<double> x1, x2;
    const double f1 = run(points1, x1);
    const double f2 = run(points2, x2);
    // Compared without tolerance: the same seed has to reproduce every bit, including the order of
    // the evaluated points.
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(points1, points2);
}

// The first sample points of one box, in evaluation order: each local search
// starts with an evaluation at its sample point, so a flat objective (zero
// gradient, every search ends after one evaluation) shows the samples.
std::vector<std::vector<double>> first_samples(zefra_algorithm a, int population, int count) {
    // The sides have different lengths, 2 and 1, so that swapped coordinates or a wrong scaling
    // would show in the samples.
    TestFunction flat{"Flat", 2,
                      [](const double *, double *g) {
                          if (g) g[0] = g[1] = 0;
                          return 1.0;
                      },
                      {0, 0},
                      {2, 1},
                      1.0};
    Problem p(a, flat);
    // A population of 0 here means that the library default is left in place.
    if (population > 0) zefra_set_population(p.opt, static_cast<unsigned>(population));
    // With one evaluation per sample, the budget equals the number of samples recorded.
    zefra_set_maxeval(p.opt, count);
    zefra_srand(3);
    EXPECT_EQ(p.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(p.f, 1.0);
    return p.rec.points;
}

TEST(Stogo, PlainVariantSamplesTheMidpointThenTheRegularPointsBackwards) {
    // After the midpoint come pairs shifted by 0.3 of the side length, lower point first and last
    // coordinate first: 0.5 -+ 0.3 * 1 gives 0.2 and 0.8, then 1 -+ 0.3 * 2 gives 0.4 and 1.6.
    const std::vector<std::vector<double>> expected = {
        {1, 0.5}, {1, 0.2}, {1, 0.8}, {0.4, 0.5}, {1.6, 0.5}};
    const auto points = first_samples(ZEFRA_GD_STOGO, 0, 5);
    // Has to be an ASSERT: the loop below uses the same index for expected, which holds five
    // points.
    ASSERT_EQ(points.size(), 5u);
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_NEAR(points[k][0], expected[k][0], 1e-15) << k;
        EXPECT_NEAR(points[k][1], expected[k][1], 1e-15) << k;
    }
}

TEST(Stogo, RandomizedVariantSamplesTheMidpointThenRandomPoints) {
    // Default population 2n = 4: one regular point (the midpoint) and 4 random ones.
    auto points = first_samples(ZEFRA_GD_STOGO_RAND, 0, 5);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[0], (std::vector<double>{1, 0.5}));
    for (size_t k = 1; k < 5; ++k) {
        // Both coordinates must differ from the midpoint's. A regular point moves just one
        // coordinate and keeps the other, so it would fail one of these two checks.
        EXPECT_NE(points[k][0], 1.0);
        EXPECT_NE(points[k][1], 0.5);
    }
    // A population above 2n + 1 leaves no regular point at all.
    points = first_samples(ZEFRA_GD_STOGO_RAND, 6, 6);
    for (const auto &x : points) EXPECT_FALSE(x[0] == 1.0 && x[1] == 0.5);
}

double nan_value(unsigned n, const double *, double *g, void *) {
    // The gradient is finite here, so the value alone is bad. nan_gradient is the reverse case.
    // These objectives write g without a null check and so need a caller that always passes a
    // gradient array.
    for (unsigned i = 0; i < n; ++i) g[i] = 1;
    return kNaN;
}
double nan_gradient(unsigned n, const double *x, double *g, void *) {
    for (unsigned i = 0; i < n; ++i) g[i] = kNaN;
    return x[0];
}
double infinite_value(unsigned n, const double *x, double *g, void *) {
    // A finite gradient that belongs to a bowl at the origin, so only the value gives the search
    // nothing to use.
    for (unsigned i = 0; i < n; ++i) g[i] = 2 * x[i];
    return kInf;
}
double nan_at_the_origin_side(unsigned, const double *x, double *g, void *) {
    // NaN on the left third, a quadratic bowl at (2, 1) elsewhere.
    if (x[0] < 0) {
        g[0] = g[1] = kNaN;
        return kNaN;
    }
    g[0] = 2 * (x[0] - 2);
    g[1] = 2 * (x[1] - 1);
    return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1);
}

struct NonFiniteCase {
    const char *name;
    zefra_func f;
    zefra_result expected;
};

class StogoNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// Objectives that never give a finite value together with a finite gradient must end in
// ZEFRA_FAILURE. The one that is bad in just part of the box must still find its minimum and use
// up the budget.
TEST_P(StogoNonFinite, EndsAtTheBudgetWithTheCountsAgreeing) {
    const NonFiniteCase c = GetParam();
    zefra_opt opt = zefra_create(ZEFRA_GD_STOGO, 2);
    int calls = 0;
    struct Counted {
        zefra_func f;
        // Points to the local counter of the test, which outlives the zefra_optimize call.
        int *calls;
    } data{c.f, &calls};
    zefra_set_min_objective(
        opt,
        [](unsigned n, const double *x, double *g, void *d) {
            Counted &k = *static_cast<Counted *>(d);
            ++*k.calls;
            return k.f(n, x, g, nullptr);
        },
        &data);
    // The side is 9 long and NaN covers x[0] < 0, which is 3 of 9. The midpoint (1.5, 1.5) lies in
    // the good part.
    const double lb[2] = {-3, -3}, ub[2] = {6, 6};
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_maxeval(opt, 2000);
    double x[2] = {0, 0}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), c.expected);
    EXPECT_EQ(zefra_get_numevals(opt), calls);
    // An upper limit rather than equality, since a failing run may end before the budget is spent.
    EXPECT_LE(calls, 2000);
    if (c.expected == ZEFRA_MAXEVAL_REACHED) {
        EXPECT_NEAR(x[0], 2, 1e-3);
        EXPECT_NEAR(x[1], 1, 1e-3);
    }
    zefra_destroy(opt);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StogoNonFinite,
    ::testing::Values(NonFiniteCase{"NaNValue", nan_value, ZEFRA_FAILURE},
                      NonFiniteCase{"NaNGradient", nan_gradient, ZEFRA_FAILURE},
                      NonFiniteCase{"InfiniteValue", infinite_value, ZEFRA_FAILURE},
                      NonFiniteCase{"NaNRegion", nan_at_the_origin_side, ZEFRA_MAXEVAL_REACHED}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Stogo, FixedVariableIsEliminatedAndTheGradientStillReachesTheObjective) {
    // Branin in (x0, x2) with a fixed middle coordinate that must stay at 4.
    auto f = [](unsigned n, const double *x, double *g, void *d) {
        // The objective still sees the full three-variable vector, although the search itself
        // works on the two free ones.
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(x[1], 4.0);
        ++*static_cast<int *>(d);
        const double y[2] = {x[0], x[2]};
        double gy[2];
        const double v = stogo_test::branin(y, g ? gy : nullptr);
        if (g) {
            g[0] = gy[0];
            // The value does not depend on x[1], so its derivative is zero. The Branin derivatives
            // go to slots 0 and 2, matching how y was built.
            g[1] = 0;
            g[2] = gy[1];
        }
        return v;
    };
    int calls = 0;
    zefra_opt opt = zefra_create(ZEFRA_GD_STOGO, 3);
    // Equal lower and upper bounds of 4 are what makes the middle variable fixed.
    const double lb[3] = {-5, 4, 0}, ub[3] = {10, 4, 15};
    zefra_set_min_objective(opt, f, &calls);
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_maxeval(opt, 500);
    double x[3] = {0, 4, 0}, v = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &v), ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(v, 0.397887, 1e-5);
    EXPECT_EQ(x[1], 4.0);
    EXPECT_EQ(calls, 500);
    EXPECT_EQ(zefra_get_numevals(opt), 500);
    zefra_destroy(opt);
}

TEST(Stogo, MaximizesTheNegatedObjective) {
    zefra_opt opt = zefra_create(ZEFRA_GD_STOGO, 2);
    auto f = [](unsigned, const double *x, double *g, void *) {
        const double v = stogo_test::six_hump_camel(x, g);
        // The gradient changes sign along with the value, because a maximized objective supplies
        // the gradient of the function it returns.
        if (g) g[0] = -g[0], g[1] = -g[1];
        return -v;
    };
    const double lb[2] = {-3, -2}, ub[2] = {3, 2};
    zefra_set_max_objective(opt, f, nullptr);
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_maxeval(opt, 500);
    double x[2] = {0, 0}, v = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &v), ZEFRA_MAXEVAL_REACHED);
    // The result comes back in the caller's sign: the maximum of the negated camel function is
    // +1.0316285.
    EXPECT_NEAR(v, 1.0316285, 1e-6);
    zefra_destroy(opt);
}

TEST(Stogo, InfiniteBoxIsRejectedBeforeAnyEvaluation) {
    TestFunction t = branin();
    // One infinite bound is enough for rejection; the other three stay finite.
    t.ub[1] = kInf;
    Problem p(ZEFRA_GD_STOGO, t);
    EXPECT_EQ(p.run(), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(p.rec.calls, 0);
}

TEST(Stogo, CountersAdvanceWithEveryCountedEvaluation) {
    Problem p(ZEFRA_GD_STOGO, branin());
    zefra_set_maxeval(p.opt, 300);
    // The counters are globals that earlier runs may have advanced, so the test compares
    // differences and not absolute values.
    const int fc = FC, gc = GC;
    EXPECT_EQ(p.run(), ZEFRA_MAXEVAL_REACHED);
    // The evaluation that exhausts the budget is not passed on to the counters.
    EXPECT_EQ(FC - fc, 299);
    EXPECT_EQ(GC - gc, 299);
    EXPECT_EQ(MacEpsilon, 2.220446049250313e-16);
}

TEST(Stogo, PrintsProgressOnlyWhenVerbose) {
    for (int verbose : {0, 1}) {
        Problem p(ZEFRA_GD_STOGO, branin());
        zefra_set_maxeval(p.opt, 60);
        stogo_verbose = verbose;
        ::testing::internal::CaptureStdout();
        const zefra_result r = p.run();
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Reset right after the run, since the flag is global and would make later tests print.
        // The capture is also closed by then, so failure messages reach the real output.
        stogo_verbose = 0;
        EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
        if (!verbose) {
            EXPECT_EQ(out, "");
            continue;
        }
        // Each fragment is searched for on its own; neither their order nor the printed numbers
        // are checked.
        for (const char *line :
             {"Found a candidate, x=[", " F=", " FC=",
              "The program has run out of time or function evaluations\n",
              "\n*** Inner loop completed ***\n", "Number of outer iterations : ",
              "Number of unexplored boxes : ", "Number of boxes in garbage : ",
              "Number of elements in SolSet : ", "Number of function evaluations : ",
              "Number of gradient evaluations : "})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

TEST(Stogo, AllocationFailureEndsTheRunWithoutLeaks) {
    auto f = [](unsigned, const double *x, double *g, void *) { return stogo_test::branin(x, g); };
    const double lb[2] = {-5, 0}, ub[2] = {10, 15};
    int failures = 0;
    // Tries 134 positions for the failing allocation (1, 4, ..., 400), so that failures strike at
    // many different stages of the run.
    for (int k = 1; k <= 400; k += 3) {
        zefra_opt opt = zefra_create(ZEFRA_GD_STOGO, 2);
        zefra_set_min_objective(opt, f, nullptr);
        zefra_set_lower_bounds(opt, lb);
        zefra_set_upper_bounds(opt, ub);
        zefra_set_maxeval(opt, 100);
        double x[2] = {0, 0}, v = 0;
        // Taken after the optimizer is set up, so its own blocks appear in both counts and any
        // difference comes from zefra_optimize.
        const long live = zefra_test::live_blocks();
        zefra_test::fail_allocation(k);
        const zefra_result r = zefra_optimize(opt, x, &v);
        // Read before the hook is set back, and the hook is set back before the checks, so that
        // the test framework's own allocations are not the ones to fail.
        const bool failed = zefra_test::allocation_failed();
        zefra_test::fail_allocation(0);
        EXPECT_EQ(zefra_test::live_blocks(), live) << k;
        zefra_destroy(opt);
        if (failed) {
            ++failures;
            EXPECT_TRUE(r == ZEFRA_FAILURE || r == ZEFRA_OUT_OF_MEMORY) << k;
        } else {
            // Reached when the run makes fewer than k allocations: nothing fails, and the result
            // has to be the normal one.
            EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED) << k;
            EXPECT_NEAR(v, 0.397887, 1e-5);
        }
    }
    // Guards against a test that passes without testing anything: more than 100 of the 134 runs
    // must really have met a failed allocation.
    EXPECT_GT(failures, 100);
}

}  // namespace
