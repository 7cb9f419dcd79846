// The optimization driver and the legacy single-call interface, run end to
// end with Nelder-Mead (and the bounds check of MMA).
#include <zefra.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Stands for "no limit" in these tests: +inf is the stop value expected of a maximizing optimizer,
// and -kInf is passed to the legacy calls to switch their stop value off.
const double kInf = std::numeric_limits<double>::infinity();

// A null message becomes "", because building a std::string from a null pointer is undefined. Null
// and empty then look alike, so tests that must see the null itself call zefra_get_errmsg
// directly.
std::string errmsg(zefra_opt opt) {
    const char *m = zefra_get_errmsg(opt);
    return m ? m : "";
}

// An objective that records every point it is given.
struct Recorder {
    // One copy per call, so the size also serves as the call count that the tests compare with
    // zefra_get_numevals.
    std::vector<std::vector<double>> points;
    zefra_opt stop_at_call_of = nullptr;  // force-stop this optimizer ...
    size_t stop_at = 0;                   // ... at this call (1-based)
};

// The sum of (x[i] - 0.5)^2, with its minimum 0 where every coordinate is 0.5. A coordinate fixed
// at 2 adds 1.5^2 = 2.25 to that. With n = 0 it records an empty point and returns 0.
double shifted_sphere(unsigned n, const double *x, double *grad, void *data) {
    auto *r = static_cast<Recorder *>(data);
    r->points.emplace_back(x, x + n);
    // The point is stored before this comparison, which makes stop_at 1-based and includes the
    // stopping call in points. The value is still computed and returned after the stop is
    // requested.
    if (r->stop_at_call_of && r->points.size() == r->stop_at) zefra_force_stop(r->stop_at_call_of);
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        s += (x[i] - 0.5) * (x[i] - 0.5);
        if (grad) grad[i] = 2 * (x[i] - 0.5);
    }
    return s;
}

// Peaks at 0 for x = 1. The gradient argument is ignored, so it suits derivative-free methods
// alone. The data pointer must be an int counter.
double negative_parabola(unsigned, const double *x, double *, void *data) {
    ++*static_cast<int *>(data);
    return -(x[0] - 1) * (x[0] - 1);
}

// The refusals carry two texts: a missing objective or result pointer is reported under
// "zefra_optimize", a missing point under "zefra_optimize_" with a trailing underscore. The
// strings are compared exactly, so the two must stay distinct.
TEST(Driver, NullArguments) {
    double x[1] = {0}, f = 0;
    // With no optimizer there is no object to ask for a message, so the result code is all that
    // can be checked.
    EXPECT_EQ(zefra_optimize(nullptr, x, &f), ZEFRA_INVALID_ARGS);
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 1);
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS);  // no objective
    EXPECT_EQ(errmsg(opt), "NULL args to zefra_optimize");
    Recorder rec;
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    EXPECT_EQ(zefra_optimize(opt, x, nullptr), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "NULL args to zefra_optimize");
    EXPECT_EQ(zefra_optimize(opt, nullptr, &f), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "NULL args to zefra_optimize_");
    EXPECT_TRUE(rec.points.empty());
    zefra_destroy(opt);
}

TEST(Driver, MaximizationReturnsTheMaximumAndRestoresTheOptimizer) {
    int calls = 0;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 1);
    zefra_set_max_objective(opt, negative_parabola, &calls);
    zefra_set_xtol_rel(opt, 1e-10);
    zefra_set_ftol_abs(opt, 1e-14);
    double x[1] = {-3}, f = 0;
    const zefra_result r = zefra_optimize(opt, x, &f);
    EXPECT_GT(r, 0);
    EXPECT_NEAR(x[0], 1, 1e-4);
    EXPECT_NEAR(f, 0, 1e-8);
    EXPECT_LE(f, 0);  // the maximum, not its negation
    // A stop value left negated by the run would show here as -inf.
    EXPECT_EQ(zefra_get_stopval(opt), kInf);
    EXPECT_EQ(zefra_get_numevals(opt), calls);

    // A failing maximization reports -inf and leaves everything as it was.
    zefra_set_upper_bounds1(opt, 0);
    // 5 lies above the new upper bound 0, while the lower bound was never set and is printed as
    // -inf in the message.
    x[0] = 5;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "bounds 0 fail -inf <= 5 <= 0");
    EXPECT_EQ(f, -kInf);
    EXPECT_EQ(zefra_get_stopval(opt), kInf);
    // A valid start must work again on the same optimizer. With x <= 0 the best point is the bound
    // itself, where the value is -(0 - 1)^2 = -1; a sign left flipped by the failed run would send
    // the search the other way.
    x[0] = -1;
    EXPECT_GT(zefra_optimize(opt, x, &f), 0);
    EXPECT_NEAR(x[0], 0, 1e-6);  // the bound
    EXPECT_NEAR(f, -1, 1e-10);
    zefra_destroy(opt);
}

// The same fixed coordinate is treated in two ways: MMA checks its start value 5 against [2, 2]
// and refuses it, while COBYLA drops the coordinate first, so the next bad one is reported
// instead.
TEST(Driver, BoundsCheckMessages) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LD_MMA, 3);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    const double lb[3] = {0, 2, 0}, ub[3] = {1, 2, 1};
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    double x[3] = {0.5, 5, 0.5}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "bounds 1 fail 2 <= 5 <= 2");
    // Coordinate 1 now has lower bound 3 above upper bound 2, so no start can satisfy both; x[1] =
    // 2 meets the upper bound and fails the lower one.
    const double crossed[3] = {0, 3, 0};
    zefra_set_lower_bounds(opt, crossed);
    x[1] = 2;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "bounds 1 fail 3 <= 2 <= 2");
    EXPECT_TRUE(rec.points.empty());
    zefra_destroy(opt);

    // Under elimination the message names the caller's coordinate.
    opt = zefra_create(ZEFRA_LN_COBYLA, 3);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    // y[1] = 5 would fail too, but that coordinate is fixed and not checked. y[2] = 3 is the
    // second free coordinate, index 1 once the fixed one is gone, yet the message must say 2.
    double y[3] = {0.5, 5, 3};
    EXPECT_EQ(zefra_optimize(opt, y, &f), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "bounds 2 fail 0 <= 3 <= 1");
    // The fixed value is written over the caller's 5 even though the run was refused, while the
    // offending y[2] stays as it was given.
    EXPECT_EQ(y[1], 2.0);  // expanded back
    EXPECT_EQ(y[2], 3.0);
    EXPECT_TRUE(rec.points.empty());
    zefra_destroy(opt);
}

// Constraint callbacks that record the dimension and points they are given.
struct ConstraintLog {
    // Gets an entry from all three kinds of constraint, so one loop in the test can check the
    // dimension of every call.
    std::vector<unsigned> dimensions;
    std::vector<double> fixed_values;  // x[1] of every call
    int scalar_calls = 0, vector_calls = 0, equality_calls = 0;
};

void log_call(ConstraintLog *log, unsigned n, const double *x) {
    log->dimensions.push_back(n);
    // x[1] is the fixed coordinate only in the full three-dimensional point; in a reduced point of
    // two it would be the caller's x2.
    if (n == 3) log->fixed_values.push_back(x[1]);
}

// x0 + x2 >= 1.2
double sum_at_least(unsigned n, const double *x, double *, void *data) {
    auto *log = static_cast<ConstraintLog *>(data);
    ++log->scalar_calls;
    log_call(log, n, x);
    // The last coordinate is addressed as n - 1, here and in the next two callbacks, so a reduced
    // point would still be read within its length and the test would fail on the logged dimension.
    return 1.2 - x[0] - x[n - 1];
}

// x0 <= 0.9 and x2 <= 0.9 (inactive at the optimum)
void both_below(unsigned m, double *result, unsigned n, const double *x, double *, void *data) {
    auto *log = static_cast<ConstraintLog *>(data);
    ++log->vector_calls;
    log_call(log, n, x);
    // Component 0 limits the first coordinate and any other component the last one; the test
    // registers it with m = 2.
    for (unsigned i = 0; i < m; ++i) result[i] = x[i == 0 ? 0 : n - 1] - 0.9;
}

// x0 = x2
double equal_ends(unsigned n, const double *x, double *, void *data) {
    auto *log = static_cast<ConstraintLog *>(data);
    ++log->equality_calls;
    log_call(log, n, x);
    return x[0] - x[n - 1];
}

// Registers a scalar inequality, a vector inequality and an equality, since each kind has its own
// callback or registration call and must be handed the full point with x[1] = 2.
TEST(Driver, EliminationWrapsEveryConstraint) {
    Recorder rec;
    ConstraintLog log;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    const double lb[3] = {0, 2, 0}, ub[3] = {1, 2, 1};
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    ASSERT_EQ(zefra_add_inequality_constraint(opt, sum_at_least, &log, 0), ZEFRA_SUCCESS);
    ASSERT_EQ(zefra_add_inequality_mconstraint(opt, 2, both_below, &log, nullptr), ZEFRA_SUCCESS);
    ASSERT_EQ(zefra_add_equality_constraint(opt, equal_ends, &log, 1e-10), ZEFRA_SUCCESS);
    zefra_set_xtol_rel(opt, 1e-10);
    double x[3] = {0.1, 2, 0.3}, f = 0;
    EXPECT_GT(zefra_optimize(opt, x, &f), 0);
    EXPECT_GT(log.scalar_calls, 0);
    EXPECT_GT(log.vector_calls, 0);
    EXPECT_GT(log.equality_calls, 0);
    for (unsigned n : log.dimensions) ASSERT_EQ(n, 3u);  // the caller's full point
    for (double v : log.fixed_values) ASSERT_EQ(v, 2.0);
    // x0 = x2 and x0 + x2 >= 1.2 push both ends from 0.5 to 0.6, so f = 0.1^2 + 1.5^2 + 0.1^2 =
    // 2.27.
    EXPECT_NEAR(x[0], 0.6, 1e-6);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_NEAR(x[2], 0.6, 1e-6);
    EXPECT_NEAR(f, 2.27, 1e-9);
    zefra_destroy(opt);
}

TEST(Driver, EliminationKeepsTheStepsOfTheFreeCoordinates) {
    // Nelder-Mead's first simplex steps once along each free coordinate by
    // its own initial step; the step of the fixed coordinate is dropped.
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    zefra_set_lower_bound(opt, 1, 2);
    zefra_set_upper_bound(opt, 1, 2);
    // The free steps are exact binary fractions, so the points below can be compared with ==: 4 +
    // 0.125 = 4.125 and -3 + 0.375 = -2.625. The 77 would be easy to spot if it were applied to a
    // free coordinate.
    const double dx[3] = {0.125, 77, 0.375};
    ASSERT_EQ(zefra_set_initial_step(opt, dx), ZEFRA_SUCCESS);
    // Three evaluations cover the start and one step along each of the two free coordinates, and
    // end the run before the simplex moves.
    zefra_set_maxeval(opt, 3);
    double x[3] = {4, 2, -3}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_MAXEVAL_REACHED);
    ASSERT_EQ(rec.points.size(), 3u);
    EXPECT_EQ(rec.points[0], (std::vector<double>{4, 2, -3}));
    EXPECT_EQ(rec.points[1], (std::vector<double>{4.125, 2, -3}));
    EXPECT_EQ(rec.points[2], (std::vector<double>{4, 2, -2.625}));
    double stored[3];
    zefra_get_initial_step(opt, x, stored);  // the caller's steps are untouched
    EXPECT_EQ(stored[1], 77);
    EXPECT_EQ(stored[2], 0.375);
    zefra_destroy(opt);
}

// Maximizing f with the preconditioner H of f (negative definite) must run
// exactly as minimizing -f with -H.
struct Trace {
    std::vector<std::vector<double>> points;
    double sign;  // +1: the maximized form, -1: the minimized form
};

// Both forms go through this one function, with sign flipping value and gradient together. The
// peak of the maximized form is 0 at (1, -0.5).
double concave(unsigned n, const double *x, double *grad, void *data) {
    auto *t = static_cast<Trace *>(data);
    t->points.emplace_back(x, x + n);
    const double d0 = x[0] - 1, d1 = x[1] + 0.5;
    if (grad) {
        grad[0] = t->sign * -2 * d0;
        grad[1] = t->sign * -6 * d1;
    }
    return t->sign * -(d0 * d0 + 3 * d1 * d1 + 0.5 * d0 * d0 * d0 * d0);
}

// Writes the product of diag(-2, -6) and v, times sign, into vpre; no matrix is formed. It gets
// the same data pointer as the objective, so the sign always agrees between the two.
void concave_hessian(unsigned, const double *, const double *v, double *vpre, void *data) {
    const auto *t = static_cast<const Trace *>(data);
    vpre[0] = t->sign * -2 * v[0];
    vpre[1] = t->sign * -6 * v[1];
}

TEST(Driver, MaximizationNegatesThePreconditioner) {
    Trace maximized{{}, 1}, minimized{{}, -1};
    for (Trace *t : {&maximized, &minimized}) {
        zefra_opt opt = zefra_create(ZEFRA_LD_CCSAQ, 2);
        if (t->sign > 0)
            zefra_set_precond_max_objective(opt, concave, concave_hessian, t);
        else
            zefra_set_precond_min_objective(opt, concave, concave_hessian, t);
        zefra_set_lower_bounds1(opt, -3);
        zefra_set_upper_bounds1(opt, 3);
        // A fixed budget keeps both traces short; the two runs must then agree in length as well
        // as in points.
        zefra_set_maxeval(opt, 25);
        double x[2] = {-2, 2}, f = 0;
        EXPECT_GT(zefra_optimize(opt, x, &f), 0);
        EXPECT_NEAR(x[0], 1, 1e-3);
        EXPECT_NEAR(x[1], -0.5, 1e-3);
        zefra_destroy(opt);
    }
    // Exact equality is intended: multiplying by 1 or -1 does not round, so the two forms differ
    // in sign alone and any other difference in the path is a failure.
    EXPECT_EQ(maximized.points, minimized.points);
}

// Reads the budgets of the optimizer being run, from inside the run.
struct BudgetProbe {
    zefra_opt opt;
    // The expected values in the table are zero or more, so a -1 left here shows that the
    // objective was never called.
    int maxeval_seen = -1;
    double maxtime_seen = -1;
};

// Queries the caller's optimizer from inside the objective, because the narrowed budgets are gone
// once the run returns. Later calls overwrite earlier ones.
double probe_budgets(unsigned n, const double *x, double *, void *data) {
    auto *p = static_cast<BudgetProbe *>(data);
    p->maxeval_seen = zefra_get_maxeval(p->opt);
    p->maxtime_seen = zefra_get_maxtime(p->opt);
    double s = 0;
    for (unsigned i = 0; i < n; ++i) s += x[i] * x[i];
    return s;
}

TEST(Driver, OptimizeLimitedNarrowsBothBudgetsForTheRun) {
    struct Case {
        int stored_maxeval;
        double stored_maxtime;
        int maxeval;
        double maxtime;
        int run_maxeval;
        double run_maxtime;
    } cases[] = {
        {1000, 100, 50, 3, 50, 3},   // tighter arguments win
        {40, 2, 50, 3, 40, 2},       // looser ones do not
        {0, 0, 50, 3, 50, 3},        // no stored budget: the argument
        {40, 2, 0, 0, 40, 2},        // zero keeps the stored one
        {-1, -1, 0, 0, 0, 0},        // nothing stored, nothing given
    };
    for (const Case &c : cases) {
        zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 1);
        BudgetProbe probe{opt};
        zefra_set_min_objective(opt, probe_budgets, &probe);
        zefra_set_maxeval(opt, c.stored_maxeval);
        zefra_set_maxtime(opt, c.stored_maxtime);
        // The last row has no budget in force, so this tolerance is what ends its run.
        zefra_set_xtol_rel(opt, 1e-3);
        double x[1] = {1}, f = 0;
        zefra_optimize_limited(opt, x, &f, c.maxeval, c.maxtime);
        EXPECT_EQ(probe.maxeval_seen, c.run_maxeval) << c.stored_maxeval << " " << c.maxeval;
        EXPECT_EQ(probe.maxtime_seen, c.run_maxtime) << c.stored_maxtime << " " << c.maxtime;
        EXPECT_EQ(zefra_get_maxeval(opt), c.stored_maxeval);
        EXPECT_EQ(zefra_get_maxtime(opt), c.stored_maxtime);
        zefra_destroy(opt);
    }
}

// The start x[1] = 5 lies outside [2, 2] and must be replaced by 2 in every point the objective
// sees and in the result.
TEST(Driver, FixedCoordinateIsEliminatedAndRestored) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    const double lb[3] = {0, 2, 0}, ub[3] = {1, 2, 1};
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_xtol_rel(opt, 1e-8);
    double x[3] = {0.1, 5, 0.9}, f = 0;  // the fixed start value is not checked
    const zefra_result r = zefra_optimize(opt, x, &f);
    EXPECT_GT(r, 0);
    ASSERT_FALSE(rec.points.empty());
    for (const auto &p : rec.points) {
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[1], 2.0);
    }
    EXPECT_EQ(x[1], 2.0);
    EXPECT_NEAR(x[0], 0.5, 1e-5);
    EXPECT_NEAR(x[2], 0.5, 1e-5);
    // The free coordinates reach 0.5 and add nothing; what remains is the fixed one's (2 - 0.5)^2
    // = 2.25.
    EXPECT_NEAR(f, 2.25, 1e-9);
    // The count is read from the caller's optimizer, so evaluations made on the reduced problem
    // must be carried back to it.
    EXPECT_EQ(zefra_get_numevals(opt), static_cast<int>(rec.points.size()));
    zefra_destroy(opt);
}

TEST(Driver, EveryCoordinateFixedMeansOneEvaluation) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    zefra_set_lower_bounds1(opt, 1.5);
    zefra_set_upper_bounds1(opt, 1.5);
    double x[2] = {7, -7}, f = 0;
    // With no free coordinate left there is nothing to search, and the start (7, -7) gives way to
    // the bounds. The single value is 1^2 + 1^2 = 2, which is exact in binary.
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_SUCCESS);
    ASSERT_EQ(rec.points.size(), 1u);
    EXPECT_EQ(rec.points[0], (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(zefra_get_numevals(opt), 1);
    EXPECT_EQ(x[0], 1.5);
    EXPECT_EQ(x[1], 1.5);
    EXPECT_EQ(f, 2.0);
    zefra_destroy(opt);
}

TEST(Driver, ForceStopReachesTheReducedCopy) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    zefra_set_lower_bound(opt, 1, 3);
    zefra_set_upper_bound(opt, 1, 3);
    // The objective stops the optimizer the caller holds, while the search runs on a copy without
    // coordinate 1, so the request has to be passed on to that copy.
    rec.stop_at_call_of = opt;
    rec.stop_at = 5;
    double x[2] = {10, 3}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_FORCED_STOP);
    // Exactly five points: the search must not evaluate again after the call that asked for the
    // stop.
    EXPECT_EQ(rec.points.size(), 5u);
    EXPECT_EQ(zefra_get_force_stop(opt), 1);
    EXPECT_EQ(x[1], 3.0);
    // The next run starts with the flag cleared on the copy it runs.
    rec.stop_at_call_of = nullptr;
    // The caller's flag still reads 1 at this point; ending on the budget instead of a forced stop
    // shows that the old request does not carry over.
    zefra_set_maxeval(opt, 20);
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_MAXEVAL_REACHED);
    zefra_destroy(opt);
}

TEST(Driver, DefaultStepsLiveOnlyForTheRun) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 1);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    zefra_set_maxeval(opt, 10);
    double x[1] = {4}, f = 0;
    zefra_optimize(opt, x, &f);
    // Far from the start 4 of the run, so a step kept from that run would differ from the one
    // computed here.
    const double probe = 100;
    double dx = 0;
    zefra_get_initial_step(opt, &probe, &dx);
    EXPECT_EQ(dx, 100);  // computed for the probe, so nothing was left stored
    zefra_destroy(opt);
}

TEST(Driver, ZeroDimensionEvaluatesOnce) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 0);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    // Starts at 1 so that the final 0, the empty sum, proves the value was written. The dummy
    // gives the call a point pointer that is not null.
    double f = 1;
    double dummy = 0;
    EXPECT_EQ(zefra_optimize(opt, &dummy, &f), ZEFRA_SUCCESS);
    EXPECT_EQ(rec.points.size(), 1u);
    EXPECT_EQ(zefra_get_numevals(opt), 1);
    EXPECT_EQ(f, 0);
    zefra_destroy(opt);
}

TEST(Driver, OptimizeLimitedRestoresTheStoredBudgets) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    zefra_set_maxeval(opt, 1000);
    zefra_set_maxtime(opt, 100);
    // Starts far from the minimum and sets no tolerance, so the evaluation budget is what ends
    // both runs.
    double x[2] = {30, -20}, f = 0;
    // The time argument 0 leaves the stored 100 in force, while 50 narrows the stored 1000.
    EXPECT_EQ(zefra_optimize_limited(opt, x, &f, 50, 0), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(zefra_get_numevals(opt), 50);
    EXPECT_EQ(rec.points.size(), 50u);
    EXPECT_EQ(zefra_get_maxeval(opt), 1000);
    EXPECT_EQ(zefra_get_maxtime(opt), 100);
    EXPECT_EQ(zefra_get_errmsg(opt), nullptr);
    // Zero keeps the stored budget in force.
    zefra_set_maxeval(opt, 30);
    // The recorder still holds the first run's 50 points, and x holds its result. Both are reset
    // so that the count and the start are those of a new run.
    rec.points.clear();
    x[0] = 30;
    x[1] = -20;
    EXPECT_EQ(zefra_optimize_limited(opt, x, &f, 0, 0), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(rec.points.size(), 30u);
    EXPECT_EQ(zefra_optimize_limited(nullptr, x, &f, 1, 1), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);
}

TEST(Driver, AlgorithmsNotInThisBuildAnswerInvalidArgs) {
    const zefra_algorithm unavailable[] = {ZEFRA_LD_LBFGS_VERLUND};
    for (zefra_algorithm a : unavailable) {
        Recorder rec;
        zefra_opt opt = zefra_create(a, 2);
        zefra_set_min_objective(opt, shifted_sphere, &rec);
        zefra_set_lower_bounds1(opt, -1);
        zefra_set_upper_bounds1(opt, 1);
        double x[2] = {0, 0}, f = 0;
        EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS) << a;
        // Reads the raw pointer, as the errmsg helper would turn null into "" and hide the
        // difference between no message and an empty one.
        EXPECT_EQ(zefra_get_errmsg(opt), nullptr) << a;
        EXPECT_TRUE(rec.points.empty()) << a;
        zefra_destroy(opt);
    }
}

TEST(Driver, GlobalAlgorithmsNeedAFiniteBoxFirst) {
    Recorder rec;
    // G_MLSL also lacks a local optimizer here, so its first answer shows that the box is checked
    // before the local optimizer is.
    for (zefra_algorithm a : {ZEFRA_GN_DIRECT, ZEFRA_G_MLSL}) {
        zefra_opt opt = zefra_create(a, 2);
        zefra_set_min_objective(opt, shifted_sphere, &rec);
        zefra_set_lower_bounds1(opt, -1);
        zefra_set_upper_bound(opt, 1, 1);  // coordinate 0 stays unbounded above
        double x[2] = {0, 0}, f = 0;
        EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS) << a;
        EXPECT_EQ(errmsg(opt), "finite domain required for global algorithm") << a;
        zefra_set_upper_bounds1(opt, 1);
        // With the box finite, the missing local optimizer becomes the reported error. DIRECT is
        // not run a second time, so the shared recorder must stay empty.
        if (a == ZEFRA_G_MLSL) {
            EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS);
            EXPECT_EQ(errmsg(opt), "local optimizer must be specified for G_MLSL");
        }
        zefra_destroy(opt);
    }
    EXPECT_TRUE(rec.points.empty());
}

TEST(Driver, OutOfRangeNamedParametersAreClamped) {
    Recorder rec;
    zefra_opt opt = zefra_create(ZEFRA_LD_MMA, 2);
    zefra_set_min_objective(opt, shifted_sphere, &rec);
    zefra_set_maxeval(opt, 30);
    zefra_set_param(opt, "verbosity", -5);        // reads as 0: nothing printed
    zefra_set_param(opt, "inner_maxeval", 1e300);  // the largest int
    // NaN has no nearest valid value, so it is refused when it is set, unlike the out-of-range
    // numbers above, which are accepted and limited.
    EXPECT_EQ(zefra_set_param(opt, "dual_maxeval", std::nan("")), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "parameter dual_maxeval is NaN");
    double x[2] = {2, 2}, f = 0;
    // Captures the output of the run to prove that verbosity -5 prints nothing; the capture must
    // be ended before the test goes on.
    testing::internal::CaptureStdout();
    const zefra_result r = zefra_optimize(opt, x, &f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(r, 0);
    EXPECT_NEAR(x[0], 0.5, 1e-3);
    // Not every parameter is clamped: an algorithm number that names nothing makes the run fail
    // with ZEFRA_FAILURE, not with ZEFRA_INVALID_ARGS.
    zefra_set_param(opt, "dual_algorithm", -1);  // no such algorithm
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_FAILURE);
    EXPECT_EQ(errmsg(opt), "failed creating dual optimizer");
    zefra_destroy(opt);
}

// Uses the legacy signature, with a signed int dimension. Its minimum is 0 at 0.25 in every
// coordinate. The data pointer must be an int counter, also where the function stands in as a
// constraint.
double legacy_sphere(int n, const double *x, double *grad, void *data) {
    ++*static_cast<int *>(data);
    double s = 0;
    for (int i = 0; i < n; ++i) {
        s += (x[i] - 0.25) * (x[i] - 0.25);
        if (grad) grad[i] = 2 * (x[i] - 0.25);
    }
    return s;
}

TEST(Legacy, SingleCallMinimize) {
    int calls = 0;
    const double lb[2] = {-1, -1}, ub[2] = {1, 1};
    double x[2] = {0.9, -0.9}, f = 0;
    const zefra_result r = zefra_minimize(ZEFRA_LN_NELDERMEAD, 2, legacy_sphere, &calls, lb, ub,
                                          x, &f, -kInf, 0, 0, 1e-10, nullptr, 0, 0);
    EXPECT_GT(r, 0);
    EXPECT_NEAR(x[0], 0.25, 1e-6);
    EXPECT_NEAR(x[1], 0.25, 1e-6);
    EXPECT_GT(calls, 0);
    // The valid ids run from 0 to 43, so 44 is the first number that names no algorithm.
    EXPECT_EQ(zefra_minimize(static_cast<zefra_algorithm>(44), 2, legacy_sphere, &calls, lb, ub,
                             x, &f, -kInf, 0, 0, 0, nullptr, 0, 0),
              ZEFRA_INVALID_ARGS);
    // The legacy dimension is signed, so a negative one can reach the library and must be refused,
    // not converted to a huge unsigned count.
    EXPECT_EQ(zefra_minimize(ZEFRA_LN_NELDERMEAD, -1, legacy_sphere, &calls, lb, ub, x, &f, -kInf,
                             0, 0, 0, nullptr, 0, 0),
              ZEFRA_INVALID_ARGS);
    // A budget is honoured, and the stop value acts.
    calls = 0;
    x[0] = 0.9;
    x[1] = -0.9;
    EXPECT_EQ(zefra_minimize(ZEFRA_LN_NELDERMEAD, 2, legacy_sphere, &calls, lb, ub, x, &f, -kInf,
                             0, 0, 0, nullptr, 7, 0),
              ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(calls, 7);
    // x is not reset, so this run goes on from the point the 7-call run left.
    EXPECT_EQ(zefra_minimize(ZEFRA_LN_NELDERMEAD, 2, legacy_sphere, &calls, lb, ub, x, &f, 0.5,
                             0, 0, 0, nullptr, 0, 0),
              ZEFRA_STOPVAL_REACHED);
    EXPECT_LE(f, 0.5);
}

TEST(Legacy, ConstraintsNeedAnAlgorithmThatTakesThem) {
    int calls = 0, data[2] = {0, 0};
    const double lb[2] = {-1, -1}, ub[2] = {1, 1};
    double x[2] = {0, 0}, f = 0;
    // The constraint data is an int array with a stride of sizeof(int), one counter per
    // constraint. The refusal has to come before the objective is called at all.
    EXPECT_EQ(zefra_minimize_constrained(ZEFRA_LD_LBFGS, 2, legacy_sphere, &calls, 2,
                                         legacy_sphere, data, sizeof(int), lb, ub, x, &f, -kInf,
                                         0, 0, 0, nullptr, 0, 0),
              ZEFRA_INVALID_ARGS);
    EXPECT_EQ(calls, 0);
    // COBYLA does take constraints, so it is the negative count -1 that is refused here.
    EXPECT_EQ(zefra_minimize_econstrained(ZEFRA_LN_COBYLA, 2, legacy_sphere, &calls, -1, nullptr,
                                          nullptr, 0, 0, nullptr, nullptr, 0, lb, ub, x, &f, -kInf,
                                          0, 0, 0, nullptr, 0, 0, 0, 0),
              ZEFRA_INVALID_ARGS);
}

// Legacy constraint data: one element per constraint.
struct LegacyDatum {
    // Counted per element, so a wrong stride through the array would show as counts that do not
    // match the objective's.
    int calls;
    int last_n;
    double bound;
};

// x[0] >= bound, written as bound - x[0] <= 0.
double legacy_at_least(int n, const double *x, double *grad, void *data) {
    auto *d = static_cast<LegacyDatum *>(data);
    ++d->calls;
    d->last_n = n;
    if (grad)
        for (int i = 0; i < n; ++i) grad[i] = i == 0 ? -1 : 0;
    // The constraint holds where this is <= 0: with bound 0.1 and x[0] = 0.3 it gives -0.2.
    return d->bound - x[0];
}

// x[0] + x[1] = bound.
double legacy_sum_is(int n, const double *x, double *grad, void *data) {
    auto *d = static_cast<LegacyDatum *>(data);
    ++d->calls;
    d->last_n = n;
    if (grad)
        for (int i = 0; i < n; ++i) grad[i] = i < 2 ? 1 : 0;
    return x[0] + x[1] - d->bound;
}

TEST(Legacy, EachConstraintGetsItsOwnDatumAndTheEqualityTolerance) {
    int calls = 0;
    LegacyDatum at_least[3] = {{0, 0, -0.5}, {0, 0, 0.1}, {0, 0, -2}};
    LegacyDatum sum_is[1] = {{0, 0, 2}};
    const double lb[2] = {-3, -3}, ub[2] = {3, 3};
    // At the start (0.3, 0.3) every inequality holds and |x0 + x1 - 2| = 1.4:
    // feasible within an equality tolerance of 1.5, so the stop value is met
    // by the first point; with tolerance 1 it is not.
    for (double htol : {1.5, 1.0}) {
        // The counters are compared with one another after each run, so they must start again from
        // zero together.
        calls = 0;
        for (LegacyDatum &d : at_least) d.calls = 0;
        sum_is[0].calls = 0;
        double x[2] = {0.3, 0.3}, f = 0;
        // The stop value is 0.01, and the start gives 2 * 0.05^2 = 0.005, already below it. What
        // decides is whether the point counts as feasible.
        const zefra_result r = zefra_minimize_econstrained(
            ZEFRA_LN_COBYLA, 2, legacy_sphere, &calls, 3, legacy_at_least, at_least,
            sizeof(LegacyDatum), 1, legacy_sum_is, sum_is, sizeof(LegacyDatum), lb, ub, x, &f,
            0.01, 0, 0, 1e-10, nullptr, 0, htol, 200, 0);
        if (htol > 1.4) {
            EXPECT_EQ(r, ZEFRA_STOPVAL_REACHED);
            EXPECT_EQ(calls, 1);
            EXPECT_NEAR(f, 0.005, 1e-15);
        } else {
            // Within a tolerance of 1, x0 + x1 must be at least 1, where the objective is at least
            // 2 * 0.25^2 = 0.125. The stop value 0.01 is then out of reach at any feasible point.
            EXPECT_NE(r, ZEFRA_STOPVAL_REACHED);
            EXPECT_GT(calls, 1);
        }
        for (const LegacyDatum &d : at_least) {
            EXPECT_EQ(d.calls, calls);  // every constraint at every point, with its own datum
            EXPECT_EQ(d.last_n, 2);
        }
        EXPECT_EQ(sum_is[0].calls, calls);
        EXPECT_EQ(sum_is[0].last_n, 2);
    }
}

// Works on state shared by the whole process: it expects the defaults to be untouched when it
// starts and puts them back, as later tests in the same process would see a change.
TEST(Legacy, ProcessWideDefaults) {
    zefra_algorithm deriv, nonderiv;
    int maxeval;
    zefra_get_local_search_algorithm(&deriv, &nonderiv, &maxeval);
    EXPECT_EQ(deriv, ZEFRA_LD_MMA);
    EXPECT_EQ(nonderiv, ZEFRA_LN_COBYLA);
    EXPECT_EQ(maxeval, -1);
    zefra_set_local_search_algorithm(ZEFRA_LD_LBFGS, ZEFRA_LN_NELDERMEAD, 50);
    // The setter must also show in the exported variables, which callers can read without the
    // getter.
    EXPECT_EQ(zefra_local_search_alg_deriv, ZEFRA_LD_LBFGS);
    EXPECT_EQ(zefra_local_search_alg_nonderiv, ZEFRA_LN_NELDERMEAD);
    EXPECT_EQ(zefra_local_search_maxeval, 50);
    zefra_set_local_search_algorithm(deriv, nonderiv, maxeval);

    EXPECT_EQ(zefra_get_stochastic_population(), 0);
    // A negative population is stored as 0 and not wrapped into a large number; the exported
    // variable is unsigned.
    zefra_set_stochastic_population(-5);
    EXPECT_EQ(zefra_get_stochastic_population(), 0);
    zefra_set_stochastic_population(12);
    EXPECT_EQ(zefra_stochastic_population, 12u);
    zefra_set_stochastic_population(0);
}

}  // namespace
