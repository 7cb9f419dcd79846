// Optimizer settings: tolerances, weights, force stop, local optimizer,
// initial steps and named parameters.
#include <zefra.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Drives the optimizer's settings through the C interface: a test creates a zefra_opt, sets
// values, reads them back and checks the result code and, on many refusals, the error text. The
// local optimizer tests go further and run AUGLAG on a small quadratic, because what the owner
// stored can only be seen from how its runs behave. They share two file-level variables:
// owner_calls, which auglag_run resets before each run, and counts, which must point at a live
// LocalCounts before a munge hook can run.
const double kInf = std::numeric_limits<double>::infinity();

// A std::string cannot be built from a null pointer, so a null message is replaced here. A check
// that must see the null itself calls zefra_get_errmsg directly.
std::string errmsg(zefra_opt opt) {
    const char *m = zefra_get_errmsg(opt);
    return m ? m : "";
}

TEST(Settings, PlainValuesAreStoredAsGiven) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    // Nothing is clamped or refused here: a negative tolerance, a relative tolerance above 1 and a
    // negative evaluation limit all come back unchanged.
    zefra_set_ftol_rel(opt, -1);
    zefra_set_ftol_abs(opt, 2);
    zefra_set_xtol_rel(opt, 3);
    zefra_set_maxeval(opt, -7);
    zefra_set_maxtime(opt, 1.5);
    zefra_set_population(opt, 9);
    zefra_set_vector_storage(opt, 4);
    EXPECT_EQ(zefra_get_ftol_rel(opt), -1);
    EXPECT_EQ(zefra_get_ftol_abs(opt), 2);
    EXPECT_EQ(zefra_get_xtol_rel(opt), 3);
    EXPECT_EQ(zefra_get_maxeval(opt), -7);
    EXPECT_EQ(zefra_get_maxtime(opt), 1.5);
    EXPECT_EQ(zefra_get_population(opt), 9u);
    EXPECT_EQ(zefra_get_vector_storage(opt), 4u);
    EXPECT_EQ(zefra_get_numevals(opt), 0);
    zefra_destroy(opt);
    // On a null handle the setter reports an error, while getters have only their return value to
    // signal with: NaN for a double, 0 for an int. The NaN needs isnan because it compares unequal
    // even to itself.
    EXPECT_EQ(zefra_set_maxeval(nullptr, 1), ZEFRA_INVALID_ARGS);
    EXPECT_TRUE(std::isnan(zefra_get_ftol_rel(nullptr)));
    EXPECT_EQ(zefra_get_maxeval(nullptr), 0);
}

TEST(Settings, ToleranceAndWeightArrays) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
    double w[3], tol[3];
    // These are ASSERTs because w and tol are uninitialised; after a failed getter the loop would
    // read indeterminate values.
    ASSERT_EQ(zefra_get_x_weights(opt, w), ZEFRA_SUCCESS);
    ASSERT_EQ(zefra_get_xtol_abs(opt, tol), ZEFRA_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w[i], 1);
        EXPECT_EQ(tol[i], 0);
    }
    EXPECT_EQ(zefra_set_x_weights1(opt, -1), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid negative weight");
    // Negative zero is not less than zero, so it passes the check for negative weights. It also
    // sets all three weights to zero, the state that the failed array setter below must leave
    // alone.
    EXPECT_EQ(zefra_set_x_weights1(opt, -0.0), ZEFRA_SUCCESS);
    const double bad[3] = {1, -2, 3};
    EXPECT_EQ(zefra_set_x_weights(opt, bad), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid negative weight");
    zefra_get_x_weights(opt, w);
    EXPECT_EQ(w[1], 0.0);  // the failed setter changed nothing
    EXPECT_EQ(zefra_get_x_weights(opt, nullptr), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid NULL weights");
    EXPECT_EQ(zefra_get_xtol_abs(opt, nullptr), ZEFRA_INVALID_ARGS);
    // Unlike the weights getter, this refusal leaves no text, and the "invalid NULL weights"
    // message from before is gone as well.
    EXPECT_EQ(zefra_get_errmsg(opt), nullptr);
    const double t[3] = {1, 2, 3};
    EXPECT_EQ(zefra_set_xtol_abs(opt, t), ZEFRA_SUCCESS);
    zefra_get_xtol_abs(opt, tol);
    EXPECT_EQ(tol[2], 3);
    zefra_set_xtol_abs1(opt, 0.5);
    zefra_get_xtol_abs(opt, tol);
    EXPECT_EQ(tol[0], 0.5);
    zefra_destroy(opt);

    zefra_opt empty = zefra_create(ZEFRA_LN_COBYLA, 0);
    EXPECT_EQ(zefra_set_xtol_abs1(empty, 1), ZEFRA_SUCCESS);
    // With dimension 0 there is no element to read, so a null array is accepted.
    EXPECT_EQ(zefra_set_x_weights(empty, nullptr), ZEFRA_SUCCESS);
    zefra_destroy(empty);
}

TEST(Settings, ForceStopTravelsDownTheChain) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 1);
    EXPECT_EQ(zefra_set_force_stop(opt, 7), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_force_stop(opt), 7);
    // This call takes no value and stores 1, replacing the 7 set above.
    EXPECT_EQ(zefra_force_stop(opt), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_force_stop(opt), 1);
    EXPECT_EQ(zefra_force_stop(nullptr), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);
}

// Counts the calls of a local optimizer's own callbacks and the user data
// its munge hooks hand over.
struct LocalCounts {
    // The callbacks reach these two counters through their user data. Both must stay 0, since a
    // call would mean that the stored copy kept something of the caller's own problem.
    int objective_calls = 0, constraint_calls = 0;
    int copied = 0, released = 0;
};
// A munge hook receives only the data pointer, which may be null, so it finds its counters through
// this variable. Tests set it before they install the hooks and clear it after the optimizers are
// destroyed.
LocalCounts *counts = nullptr;

double counted_objective(unsigned, const double *, double *, void *data) {
    ++static_cast<LocalCounts *>(data)->objective_calls;
    return 0;
}
double counted_constraint(unsigned, const double *, double *, void *data) {
    ++static_cast<LocalCounts *>(data)->constraint_calls;
    return 1;  // never satisfied
}
void *count_copy(void *p) {
    // Null pointers are counted too, so an exact expected count also shows that the hook was not
    // run for data that was never set. The same pointer is returned: original and copy share one
    // LocalCounts, and nobody owns it.
    ++counts->copied;
    return p;
}
void *count_release(void *p) {
    // Only non-null data counts as released. Nothing is freed, as the data lives on the test's
    // stack.
    if (p) ++counts->released;
    return p;
}

// The owner's problem: a quadratic with its minimum at (0.3, -0.2).
int owner_calls = 0;
double owner_objective(unsigned, const double *x, double *grad, void *) {
    ++owner_calls;
    // A derivative-free algorithm may pass a null grad, so it is written only on request.
    if (grad) {
        grad[0] = 2 * (x[0] - 0.3);
        grad[1] = 2 * (x[1] + 0.2);
    }
    return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] + 0.2) * (x[1] + 0.2);
}

// Evaluations of an AUGLAG run on the owner's problem with opt's local optimizer.
int auglag_run(zefra_opt opt, double *f) {
    // The reset makes the result the count of this run alone. With the same starting point each
    // time, counts from different runs can be compared.
    owner_calls = 0;
    double x[2] = {0.9, 0.9};
    // Positive results are the successful ones. EXPECT is used since gtest's ASSERT macros only
    // work in functions returning void.
    EXPECT_GT(zefra_optimize(opt, x, f), 0);
    return owner_calls;
}

// Checks what the owner takes from a local optimizer: its algorithm and tolerances, but not its
// objective, bounds or later changes. The evidence is the number of owner evaluations and the
// final f.
TEST(Settings, LocalOptimizerIsAStrippedSettingsCopy) {
    LocalCounts c;
    counts = &c;
    zefra_opt opt = zefra_create(ZEFRA_AUGLAG, 2);
    zefra_set_min_objective(opt, owner_objective, nullptr);
    zefra_set_lower_bounds1(opt, -1);
    zefra_set_upper_bounds1(opt, 1);
    zefra_set_maxeval(opt, 2000);
    zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_min_objective(local, counted_objective, &c);
    zefra_set_lower_bounds1(local, 0.5);  // the owner's bounds replace these
    zefra_set_upper_bounds1(local, 0.6);
    zefra_set_xtol_rel(local, 1e-3);
    // The release hook comes first and the copy hook second.
    zefra_set_munge(local, count_release, count_copy);
    ASSERT_EQ(zefra_set_local_optimizer(opt, local), ZEFRA_SUCCESS);
    // The stored copy gave up the objective data it had munged on copy.
    EXPECT_EQ(c.copied, 1);
    EXPECT_EQ(c.released, 1);

    double f1 = 0, f2 = 0, f3 = 0;
    const int evals_loose = auglag_run(opt, &f1);
    // In the local box [0.5, 0.6] the best point would be (0.5, 0.5) with f = 0.04 + 0.49 = 0.53,
    // so a value below 1e-5 proves that the owner's bounds were used.
    EXPECT_LT(f1, 1e-5);  // inside the owner's box, not the local one's
    EXPECT_EQ(c.objective_calls, 0);

    // Later changes to the caller's optimizer do not reach the stored copy.
    zefra_set_xtol_rel(local, 1e-12);
    EXPECT_EQ(auglag_run(opt, &f2), evals_loose);
    // Exact equality is intended: unchanged settings and the same start must repeat the same
    // sequence of points.
    EXPECT_EQ(f2, f1);
    // Setting it again does: tighter local searches take more evaluations.
    ASSERT_EQ(zefra_set_local_optimizer(opt, local), ZEFRA_SUCCESS);
    const int evals_tight = auglag_run(opt, &f3);
    EXPECT_GT(evals_tight, evals_loose);
    EXPECT_LE(f3, f1);

    zefra_opt wrong = zefra_create(ZEFRA_LN_COBYLA, 3);
    // The local optimizer has dimension 3 and the owner 2. The refusal must come before the stored
    // copy is touched, which the run below confirms by repeating evals_tight.
    EXPECT_EQ(zefra_set_local_optimizer(opt, wrong), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "dimension mismatch in local optimizer");
    zefra_destroy(wrong);
    EXPECT_EQ(auglag_run(opt, &f3), evals_tight);  // the stored one was kept

    // Null is a valid argument that removes the stored optimizer; the error appears only when
    // AUGLAG is run without one.
    EXPECT_EQ(zefra_set_local_optimizer(opt, nullptr), ZEFRA_SUCCESS);
    double x[2] = {0.9, 0.9};
    EXPECT_EQ(zefra_optimize(opt, x, &f3), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "local optimizer must be specified for AUGLAG");
    // With the hooks cleared, destroying local cannot call count_release.
    zefra_set_munge(local, nullptr, nullptr);
    zefra_destroy(local);
    zefra_destroy(opt);
    counts = nullptr;
}

TEST(Settings, LocalOptimizerLosesItsConstraints) {
    // The caller's local optimizer has an inequality that no point satisfies:
    // the stored copy drops it, so the local searches never evaluate it.
    LocalCounts c;
    counts = &c;
    zefra_opt opt = zefra_create(ZEFRA_AUGLAG, 2);
    zefra_set_min_objective(opt, owner_objective, nullptr);
    zefra_set_maxeval(opt, 2000);
    zefra_opt local = zefra_create(ZEFRA_LN_COBYLA, 2);
    ASSERT_EQ(zefra_add_inequality_constraint(local, counted_constraint, &c, 0), ZEFRA_SUCCESS);
    ASSERT_EQ(zefra_add_equality_constraint(local, counted_constraint, &c, 0), ZEFRA_SUCCESS);
    zefra_set_xtol_rel(local, 1e-8);
    zefra_set_munge(local, count_release, count_copy);
    ASSERT_EQ(zefra_set_local_optimizer(opt, local), ZEFRA_SUCCESS);
    // One copy for each of the two constraints, although both point at the same c. The objective
    // was never set and adds nothing to the count.
    EXPECT_EQ(c.copied, 2);
    EXPECT_EQ(c.released, 2);
    double f = 0;
    auglag_run(opt, &f);
    EXPECT_LT(f, 1e-8);
    EXPECT_EQ(c.constraint_calls, 0);
    zefra_set_munge(local, nullptr, nullptr);
    zefra_destroy(local);
    zefra_destroy(opt);
    counts = nullptr;
}

TEST(Settings, OptimizerAsItsOwnLocalOptimizer) {
    // The stored local optimizer is copied before it is replaced.
    zefra_opt opt = zefra_create(ZEFRA_AUGLAG, 2);
    zefra_set_min_objective(opt, owner_objective, nullptr);
    zefra_set_maxeval(opt, 500);
    zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_xtol_rel(local, 1e-8);
    ASSERT_EQ(zefra_set_local_optimizer(opt, local), ZEFRA_SUCCESS);
    zefra_destroy(local);
    // The argument owns the very optimizer that this call replaces. Freeing the old one before
    // copying would make the copy read freed memory.
    ASSERT_EQ(zefra_set_local_optimizer(opt, opt), ZEFRA_SUCCESS);
    // Now AUGLAG runs AUGLAG locally, which runs Nelder-Mead.
    double f = 0;
    auglag_run(opt, &f);
    EXPECT_LT(f, 1e-6);
    zefra_destroy(opt);
}

TEST(Settings, InitialSteps) {
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    EXPECT_EQ(zefra_set_initial_step1(opt, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "zero step size");
    const double with_zero[2] = {1, 0};
    // One zero component is enough to refuse the whole array.
    EXPECT_EQ(zefra_set_initial_step(opt, with_zero), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "zero step size");
    const double steps[2] = {-0.5, 2};
    // Negative steps are legal and keep their sign.
    EXPECT_EQ(zefra_set_initial_step(opt, steps), ZEFRA_SUCCESS);
    const double x[2] = {0, 0};
    double dx[2];
    zefra_get_initial_step(opt, x, dx);
    EXPECT_EQ(dx[0], -0.5);
    EXPECT_EQ(dx[1], 2);
    // Null discards the stored steps, so the next query computes them from x again.
    EXPECT_EQ(zefra_set_initial_step(opt, nullptr), ZEFRA_SUCCESS);
    zefra_get_initial_step(opt, x, dx);
    EXPECT_EQ(dx[0], 1);  // no finite bound, x = 0
    EXPECT_EQ(zefra_set_default_initial_step(opt, nullptr), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);

    zefra_opt empty = zefra_create(ZEFRA_LN_NELDERMEAD, 0);
    EXPECT_EQ(zefra_set_initial_step1(empty, 3), ZEFRA_SUCCESS);
    zefra_destroy(empty);
}

TEST(Settings, DefaultStepRule) {
    // other: a second point whose default step differs
    struct Case {
        // The step is the smallest positive value among a quarter of the box width and three
        // quarters of the distance to each finite bound; without one it is x, or 1 if x is 0. In
        // the last row the box has no width and x = 5 lies above ub, so only the distance to lb
        // counts: 0.75 * 5 = 3.75.
        double lb, ub, x, step, other, other_step;
    } cases[] = {
        {0, 1, 0.5, 0.25, 0.9, 0.075},    // a quarter of the box
        {0, 10, 9, 0.75, 5, 2.5},         // three quarters of the distance to the near bound
        {-kInf, kInf, 3, 3, 7, 7},        // no finite bound: the point itself
        {-kInf, kInf, 0, 1, 7, 7},        // ... or 1 at the origin
        {-kInf, 5, 5, 5, 3, 1.5},         // on its only finite bound
        {-kInf, 5, 4, 0.75, 3, 1.5},
        {2, kInf, 7, 3.75, 3, 0.75},
        {0, 0, 0, 1, 5, 3.75},
    };
    for (const Case &c : cases) {
        zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 1);
        zefra_set_lower_bounds1(opt, c.lb);
        zefra_set_upper_bounds1(opt, c.ub);
        double dx = 0;
        ASSERT_EQ(zefra_get_initial_step(opt, &c.x, &dx), ZEFRA_SUCCESS);
        // A few units in the last place are tolerated, since 1 - 0.9 is not exactly 0.1 in binary.
        EXPECT_DOUBLE_EQ(dx, c.step) << "lb=" << c.lb << " ub=" << c.ub << " x=" << c.x;
        // Asking does not leave steps stored: asking again for another point
        // gives that point's steps. Setting the default does store them.
        double again = 0;
        ASSERT_EQ(zefra_get_initial_step(opt, &c.other, &again), ZEFRA_SUCCESS);
        EXPECT_DOUBLE_EQ(again, c.other_step) << "lb=" << c.lb << " ub=" << c.ub;
        ASSERT_EQ(zefra_set_default_initial_step(opt, &c.x), ZEFRA_SUCCESS);
        double stored = 0;
        zefra_get_initial_step(opt, &c.other, &stored);
        // In the first row the default is stored for x = 0.5, so asking about 0.9 now gives 0.25
        // instead of 0.075. This works only while step and other_step differ in each row.
        EXPECT_DOUBLE_EQ(stored, c.step);
        zefra_destroy(opt);
    }
}

TEST(Settings, NamedParameters) {
    zefra_opt opt = zefra_create(ZEFRA_LD_MMA, 2);
    EXPECT_EQ(zefra_set_param(opt, "inner_maxeval", 5), ZEFRA_SUCCESS);
    // Setting a name again overwrites its value, so two names are counted below and 6 is read
    // back.
    EXPECT_EQ(zefra_set_param(opt, "inner_maxeval", 6), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_param(opt, "verbosity", 1), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_num_params(opt), 2u);
    EXPECT_STREQ(zefra_nth_param(opt, 0), "inner_maxeval");
    EXPECT_STREQ(zefra_nth_param(opt, 1), "verbosity");
    EXPECT_EQ(zefra_nth_param(opt, 2), nullptr);
    EXPECT_EQ(zefra_get_param(opt, "inner_maxeval", 0), 6);
    // Names are case-sensitive, and an unknown one yields the default passed as the last argument.
    EXPECT_EQ(zefra_get_param(opt, "Inner_maxeval", -1), -1);
    EXPECT_EQ(zefra_has_param(opt, "verbosity"), 1);
    EXPECT_EQ(zefra_has_param(opt, "dual_algorithm"), 0);

    // With its terminator the longer name needs 1025 bytes and the other exactly 1024, the two
    // sides of the limit.
    const std::string longest(1023, 'a'), too_long(1024, 'a');
    EXPECT_EQ(zefra_set_param(opt, longest.c_str(), 1), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_param(opt, too_long.c_str(), 1), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "parameter name must be < 1024 bytes");
    // Looking up an overlong name is no error; it simply counts as not set.
    EXPECT_EQ(zefra_get_param(opt, too_long.c_str(), 42), 42);
    EXPECT_EQ(zefra_has_param(opt, too_long.c_str()), 0);
    EXPECT_EQ(zefra_set_param(opt, nullptr, 1), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid NULL parameter name");
    EXPECT_EQ(zefra_set_param(opt, "x", 1), ZEFRA_SUCCESS);
    EXPECT_EQ(errmsg(opt), "invalid NULL parameter name");  // set_param keeps the message
    // The two early names, the 1023-character one and "x"; refused calls add no entry.
    EXPECT_EQ(zefra_num_params(opt), 4u);
    EXPECT_EQ(zefra_num_params(nullptr), 0u);
    EXPECT_EQ(zefra_get_param(nullptr, "x", 3), 3);
    zefra_destroy(opt);
}

}  // namespace
