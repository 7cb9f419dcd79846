// The optimizer object: lifecycle, munge hooks, bounds, objective and
// constraint records.
#include <zefra.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Unset bounds and the default stop value are infinite, with the sign depending on the side or the
// sense of optimization.
const double kInf = std::numeric_limits<double>::infinity();

// The three zero callbacks are only stored, since no test here runs an optimization. What counts
// is that they are non-null and have the right signature.
double zero_function(unsigned, const double *, double *, void *) { return 0; }
void zero_batch(unsigned m, double *r, unsigned, const double *, void *) {
    for (unsigned i = 0; i < m; ++i) r[i] = 0;
}
void zero_mfunction(unsigned m, double *r, unsigned, const double *, double *, void *) {
    for (unsigned i = 0; i < m; ++i) r[i] = 0;
}

// Building a std::string from a null pointer is undefined, so a missing message becomes "". Tests
// that must prove there is no message call zefra_get_errmsg directly and compare with nullptr.
std::string errmsg(zefra_opt opt) {
    const char *m = zefra_get_errmsg(opt);
    return m ? m : "";
}

// Records every pointer handed to the munge hooks.
std::vector<void *> destroyed;
// Globals, because record_destroy and record_copy receive nothing but the pointer itself. Tests
// compare whole vectors, so the order of the calls is checked along with their number.
std::vector<void *> copied;
// Frees nothing, which lets tests hand over addresses of local ints and even have the same address
// released several times.
void *record_destroy(void *p) {
    destroyed.push_back(p);
    return nullptr;
}
// Returns the same address, so an object and its copy share the pointer.
void *record_copy(void *p) {
    copied.push_back(p);
    return p;
}
// The push comes before the test, so the size includes the current call: the first call sees 1 and
// returns p, the second sees 2 and returns null, as does each later one until the vector is
// cleared.
void *refuse_second_copy(void *p) {
    copied.push_back(p);
    return copied.size() >= 2 ? nullptr : p;
}

// The recording vectors outlive a single test, so they are emptied before each one. A test that
// inspects them needs TEST_F with this fixture; a plain TEST would start with leftovers.
class Munge : public ::testing::Test {
  protected:
    void SetUp() override {
        destroyed.clear();
        copied.clear();
    }
};

TEST(Lifecycle, CreateRejectsInvalidIds) {
    zefra_opt opt = zefra_create(ZEFRA_GN_AGS, 0);
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(zefra_get_dimension(opt), 0u);
    EXPECT_EQ(zefra_get_algorithm(opt), ZEFRA_GN_AGS);
    EXPECT_EQ(zefra_get_lower_bounds(opt, nullptr), ZEFRA_SUCCESS);  // n = 0 takes null
    zefra_destroy(opt);
    // 44 has to lie outside the valid ids. If algorithms are added, this value must move up, and
    // the masks in AcceptanceByAlgorithm need bits for the new ids.
    EXPECT_EQ(zefra_create(static_cast<zefra_algorithm>(44), 2), nullptr);
    EXPECT_EQ(zefra_create(static_cast<zefra_algorithm>(-1), 2), nullptr);
    zefra_destroy(nullptr);
    EXPECT_EQ(zefra_copy(nullptr), nullptr);
}

TEST(Lifecycle, FreshObjectDefaults) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
    double lb[3], ub[3];
    ASSERT_EQ(zefra_get_lower_bounds(opt, lb), ZEFRA_SUCCESS);
    ASSERT_EQ(zefra_get_upper_bounds(opt, ub), ZEFRA_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lb[i], -kInf);
        EXPECT_EQ(ub[i], kInf);
    }
    EXPECT_EQ(zefra_get_stopval(opt), -kInf);
    EXPECT_EQ(zefra_get_maxeval(opt), 0);
    EXPECT_EQ(zefra_get_errmsg(opt), nullptr);
    // With three coordinates a null output array is an error, unlike the zero-dimensional object
    // in CreateRejectsInvalidIds.
    EXPECT_EQ(zefra_get_lower_bounds(opt, nullptr), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);
}

// A gap between the bounds that is above zero but below the smallest normal double (about
// 2.2e-308) is closed by moving the bound being set. An upper bound of 1e-320 over a lower bound
// of 0 becomes 0, while 1e-300 is a normal number and stays.
TEST(Bounds, SnappingOfSubnormalGaps) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 1);
    zefra_set_lower_bound(opt, 0, 0);
    zefra_set_upper_bound(opt, 0, 1e-320);
    double ub = -1;
    zefra_get_upper_bounds(opt, &ub);
    EXPECT_EQ(ub, 0.0);  // snapped onto the lower bound
    zefra_set_upper_bound(opt, 0, 1e-300);
    zefra_get_upper_bounds(opt, &ub);
    EXPECT_EQ(ub, 1e-300);
    zefra_set_lower_bounds1(opt, 1e-300 - 1e-320);  // lower moves onto upper
    double lb = 0;
    zefra_get_lower_bounds(opt, &lb);
    EXPECT_EQ(lb, 1e-300);
    // The lower bound goes to -infinity first, because -1e300 would otherwise lie below it.
    zefra_set_lower_bounds1(opt, -kInf);
    zefra_set_upper_bounds1(opt, -1e300);
    zefra_get_upper_bounds(opt, &ub);
    EXPECT_EQ(ub, -1e300);  // no snapping against an infinite bound
    zefra_destroy(opt);
}

// Each of the six setters stores its own side and moves that side, never the
// other one, onto a bound a subnormal away; the singular form only touches
// its coordinate.
TEST(Bounds, EverySetterSnapsTheSideItStores) {
    // Groups the three setter forms of one side, so that a single loop body can test both sides;
    // the flag selects which getter result is the stored side.
    struct Side {
        bool lower;
        zefra_result (*set_array)(zefra_opt, const double *);
        zefra_result (*set_all)(zefra_opt, double);
        zefra_result (*set_one)(zefra_opt, int, double);
    } sides[] = {
        {true, zefra_set_lower_bounds, zefra_set_lower_bounds1, zefra_set_lower_bound},
        {false, zefra_set_upper_bounds, zefra_set_upper_bounds1, zefra_set_upper_bound},
    };
    enum Form { kArray, kAll, kOne };
    for (const Side &side : sides) {
        for (Form form : {kArray, kAll, kOne}) {
            // A new object for each of the six combinations starts with infinite bounds. The side
            // not under test is then fixed at 0 on both coordinates.
            zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
            (side.lower ? zefra_set_upper_bounds1 : zefra_set_lower_bounds1)(opt, 0);
            // The sign keeps the bounds in order: a lower bound goes just below 0, an upper bound
            // just above it. Only the size of the gap can then trigger the snap.
            const double v = side.lower ? -1e-320 : 1e-320;
            const double both[2] = {v, v};
            // The singular form writes index 1 only, which leaves index 0 to show whether it
            // touched anything else.
            const zefra_result r = form == kArray ? side.set_array(opt, both)
                                   : form == kAll ? side.set_all(opt, v)
                                                  : side.set_one(opt, 1, v);
            ASSERT_EQ(r, ZEFRA_SUCCESS) << side.lower << form;
            double lb[2], ub[2];
            zefra_get_lower_bounds(opt, lb);
            zefra_get_upper_bounds(opt, ub);
            const double *stored = side.lower ? lb : ub, *other = side.lower ? ub : lb;
            const double untouched = side.lower ? -kInf : kInf;
            // For the singular lower setter the expected result is lb = {-inf, 0} and ub = {0, 0}.
            // Had the wrong side moved, ub[1] would be -1e-320 and the check on the other side
            // would fail.
            EXPECT_EQ(stored[0], form == kOne ? untouched : 0.0) << side.lower << form;
            EXPECT_EQ(stored[1], 0.0) << side.lower << form;
            EXPECT_EQ(other[0], 0.0) << side.lower << form;
            EXPECT_EQ(other[1], 0.0) << side.lower << form;
            zefra_destroy(opt);
        }
    }
}

TEST(Bounds, ArraySettersAndErrors) {
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    // Coordinate 0 has a subnormal gap and coordinate 1 a gap of 1, so one array call must snap
    // the first upper bound to 0 and leave the second at 6.
    const double lb[2] = {0, 5}, ub[2] = {1e-320, 6};
    EXPECT_EQ(zefra_set_lower_bounds(opt, lb), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_upper_bounds(opt, ub), ZEFRA_SUCCESS);
    double got[2];
    zefra_get_upper_bounds(opt, got);
    EXPECT_EQ(got[0], 0.0);
    EXPECT_EQ(got[1], 6.0);
    EXPECT_EQ(zefra_set_lower_bounds(opt, nullptr), ZEFRA_INVALID_ARGS);
    // Valid indices are 0 and 1 here, so 2 is the first one past the end; -1 covers the signed
    // parameter's other side.
    EXPECT_EQ(zefra_set_lower_bound(opt, 2, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid bound index");
    EXPECT_EQ(zefra_set_upper_bound(opt, -1, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid bound index");
    EXPECT_EQ(zefra_set_upper_bound(opt, 1, 7), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_errmsg(opt), nullptr);  // a successful call clears the message
    EXPECT_EQ(zefra_set_lower_bounds1(nullptr, 0), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);
}

// An infinite stop value flips with the sense, +infinity for maximizing and -infinity for
// minimizing, so that it never triggers. A finite value set by the user, 5 here, survives changes
// of objective in both directions.
TEST(Objective, StopValueFollowsTheSense) {
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 1);
    EXPECT_EQ(zefra_set_max_objective(opt, zero_function, nullptr), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_stopval(opt), kInf);
    EXPECT_EQ(zefra_set_min_objective(opt, zero_function, nullptr), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_stopval(opt), -kInf);
    zefra_set_stopval(opt, 5);
    zefra_set_max_objective(opt, zero_function, nullptr);
    EXPECT_EQ(zefra_get_stopval(opt), 5);
    zefra_set_precond_min_objective(opt, zero_function, nullptr, nullptr);
    EXPECT_EQ(zefra_get_stopval(opt), 5);
    EXPECT_EQ(zefra_set_min_objective(nullptr, zero_function, nullptr), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);
}

TEST(Constraints, AcceptanceByAlgorithm) {
    zefra_opt mma = zefra_create(ZEFRA_LD_MMA, 2);
    EXPECT_EQ(zefra_add_equality_constraint(mma, zero_function, nullptr, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(mma), "invalid algorithm for constraints");
    EXPECT_EQ(zefra_add_inequality_constraint(mma, zero_function, nullptr, 0), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_errmsg(mma), nullptr);
    zefra_destroy(mma);

    // Which ids take inequality and equality constraints.
    const unsigned long long inequality = (1ULL << 6) | (1ULL << 7) | (1ULL << 24) | (1ULL << 25) |
                                          (0xFULL << 30) | (7ULL << 35) | (3ULL << 40) |
                                          (1ULL << 43);
    // Bit i stands for algorithm id i, and this set is contained in the inequality set. Id 40, for
    // example, is in both, while 41 takes inequalities only. The ULL suffix is needed because the
    // shifts go beyond 32 bits.
    const unsigned long long equality = (1ULL << 25) | (0xFULL << 30) | (7ULL << 35) | (1ULL << 40);
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id) {
        // Two dimensions leave room for the one equality constraint, so a refusal below comes from
        // the algorithm and not from the count limit.
        zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), 2);
        const bool ineq_ok = (inequality >> id) & 1, eq_ok = (equality >> id) & 1;
        EXPECT_EQ(zefra_add_inequality_constraint(opt, zero_function, nullptr, 0) == ZEFRA_SUCCESS,
                  ineq_ok)
            << id;
        EXPECT_EQ(zefra_add_equality_constraint(opt, zero_function, nullptr, 0) == ZEFRA_SUCCESS,
                  eq_ok)
            << id;
        zefra_destroy(opt);
    }
}

// The limit applies to the total number of equality components, which may not exceed the
// dimension. A vector constraint counts with its m, so in two dimensions either two scalars or one
// vector of 2 fills it.
TEST(Constraints, EqualityCountAndShapeChecks) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    EXPECT_EQ(zefra_add_equality_constraint(opt, zero_function, nullptr, 0), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_add_equality_constraint(opt, zero_function, nullptr, 0), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_add_equality_constraint(opt, zero_function, nullptr, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "too many equality constraints");
    // Removing the constraints also resets the count; without that the vector of 2 below would not
    // fit.
    zefra_remove_equality_constraints(opt);
    EXPECT_EQ(zefra_add_equality_mconstraint(opt, 3, zero_mfunction, nullptr, nullptr),
              ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "too many equality constraints");
    EXPECT_EQ(zefra_add_equality_mconstraint(opt, 2, zero_mfunction, nullptr, nullptr),
              ZEFRA_SUCCESS);
    // A count that would wrap the sum: one stored component plus 2^32 - 1.
    zefra_remove_equality_constraints(opt);
    // In 32 bits, 1 + 4294967295 gives 0, which would pass a plain "sum <= 2" test. The refused
    // call must also leave the count at 1, so that the one-component constraint after it still
    // fits.
    ASSERT_EQ(zefra_add_equality_constraint(opt, zero_function, nullptr, 0), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_add_equality_mconstraint(opt, 0xFFFFFFFFu, zero_mfunction, nullptr, nullptr),
              ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "too many equality constraints");
    EXPECT_EQ(zefra_add_equality_mconstraint(opt, 1, zero_mfunction, nullptr, nullptr),
              ZEFRA_SUCCESS);

    // Shape: a missing callback is invalid without a message.
    EXPECT_EQ(zefra_add_inequality_constraint(opt, nullptr, nullptr, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(zefra_get_errmsg(opt), nullptr);
    EXPECT_EQ(zefra_add_inequality_mconstraint(opt, 2, nullptr, nullptr, nullptr),
              ZEFRA_INVALID_ARGS);

    // Tolerances: -0.0 passes, anything below zero does not.
    const double negative_zero[2] = {-0.0, 0};
    // The negative value sits in the second slot, so checking just the first tolerance would miss
    // it.
    const double tiny_negative[2] = {0, -1e-300};
    EXPECT_EQ(zefra_add_inequality_mconstraint(opt, 2, zero_mfunction, nullptr, negative_zero),
              ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_add_inequality_mconstraint(opt, 2, zero_mfunction, nullptr, tiny_negative),
              ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "negative constraint tolerance");
    EXPECT_EQ(zefra_add_inequality_constraint(opt, zero_function, nullptr, -1), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "negative constraint tolerance");
    EXPECT_EQ(zefra_remove_inequality_constraints(nullptr), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);
}

// Inequality constraints have no limit tied to the dimension: 100 fit on a one-dimensional object.
// The loop index doubles as the tolerance, which is never negative.
TEST(Constraints, ManyRecordsGrowTheArray) {
    zefra_opt opt = zefra_create(ZEFRA_LD_SLSQP, 1);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(zefra_add_inequality_constraint(opt, zero_function, nullptr, i), ZEFRA_SUCCESS);
    zefra_opt copy = zefra_copy(opt);
    ASSERT_NE(copy, nullptr);
    // The original goes first, so a copy that shared its constraint array would be using released
    // memory when it is destroyed in turn.
    zefra_destroy(opt);
    zefra_destroy(copy);
}

// A vector constraint with zero components succeeds even without a callback and even for LBFGS,
// which refuses real constraints. Nothing is stored, so its data is released during the call. Two
// algorithms with two calls each give the four recorded tokens.
TEST_F(Munge, EmptyVectorConstraintIsAcceptedAndReleased) {
    int token = 0;
    for (zefra_algorithm a : {ZEFRA_LD_LBFGS, ZEFRA_LN_COBYLA}) {
        zefra_opt opt = zefra_create(a, 2);
        zefra_set_munge(opt, record_destroy, record_copy);
        EXPECT_EQ(zefra_add_inequality_mconstraint(opt, 0, nullptr, &token, nullptr), ZEFRA_SUCCESS);
        EXPECT_EQ(zefra_add_equality_mconstraint(opt, 0, nullptr, &token, nullptr), ZEFRA_SUCCESS);
        // Clearing the hooks keeps zefra_destroy from adding entries, so the recorded ones must
        // come from the two add calls.
        zefra_set_munge(opt, nullptr, nullptr);
        zefra_destroy(opt);
    }
    EXPECT_EQ(destroyed, (std::vector<void *>{&token, &token, &token, &token}));
    // The zero count is accepted even with a null object, whereas a count of 1 makes the null
    // object an error.
    EXPECT_EQ(zefra_add_inequality_mconstraint(nullptr, 0, nullptr, &token, nullptr),
              ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_add_inequality_mconstraint(nullptr, 1, zero_mfunction, &token, nullptr),
              ZEFRA_INVALID_ARGS);
}

// Handing data to an add call gives up ownership even when the call fails, so a caller with a
// destroy hook must not release it again. The check precedes zefra_destroy, which would record
// further entries.
TEST_F(Munge, RejectedConstraintDataIsReleasedAtOnce) {
    int token = 0;
    zefra_opt opt = zefra_create(ZEFRA_LD_LBFGS, 2);
    zefra_set_munge(opt, record_destroy, nullptr);
    EXPECT_EQ(zefra_add_inequality_constraint(opt, zero_function, &token, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(destroyed, (std::vector<void *>{&token}));
    zefra_destroy(opt);
}

TEST_F(Munge, DestroyReleasesEveryPointerOnce) {
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_munge(opt, record_destroy, record_copy);
    zefra_set_min_objective(opt, zero_function, &a);
    zefra_add_inequality_constraint(opt, zero_function, &b, 0);
    zefra_add_inequality_constraint(opt, zero_function, nullptr, 0);
    zefra_add_equality_constraint(opt, zero_function, &c, 0);
    zefra_set_batch_objective(opt, zero_batch, &e);
    zefra_set_batch_objective(opt, zero_batch, &d);  // releases &e
    destroyed.clear();  // setting the objective released the old (null) data
    // The old pointer is released before the new one is kept, without comparing them. With a hook
    // that really frees, setting the same pointer again would leave the object holding freed
    // memory.
    zefra_set_batch_objective(opt, zero_batch, &d);  // even when it is the same pointer
    EXPECT_EQ(destroyed, (std::vector<void *>{&d}));
    destroyed.clear();
    zefra_destroy(opt);
    // Release order is objective, inequalities in the order added, equalities, then batch data.
    // The null belongs to the second inequality: a destroy hook must accept null.
    EXPECT_EQ(destroyed, (std::vector<void *>{&a, &b, nullptr, &c, &d}));
}

TEST_F(Munge, ObjectiveReplacementReleasesTheOldData) {
    int a = 0, b = 0;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 1);
    zefra_set_munge(opt, record_destroy, nullptr);
    zefra_set_min_objective(opt, zero_function, &a);
    zefra_set_min_objective(opt, zero_function, &a);  // even when it is the same pointer
    zefra_set_max_objective(opt, zero_function, &b);
    // Each setter releases what was stored before it: first the initial null, then &a twice. &b is
    // still held at this point.
    EXPECT_EQ(destroyed, (std::vector<void *>{nullptr, &a, &a}));
    zefra_set_munge(opt, nullptr, nullptr);
    zefra_destroy(opt);
}

TEST_F(Munge, CopyIsIndependentAndMungesData) {
    int a = 0, b = 0, c = 0;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, zero_function, &a);
    zefra_set_batch_objective(opt, zero_batch, &c);
    zefra_add_inequality_constraint(opt, zero_function, &b, 0.5);
    zefra_add_inequality_constraint(opt, zero_function, nullptr, 0.25);
    zefra_set_param(opt, "inner_maxeval", 3);
    zefra_set_xtol_abs1(opt, 1e-3);
    zefra_set_x_weights1(opt, 2);
    zefra_set_initial_step1(opt, 0.5);
    zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_local_optimizer(opt, local);
    // The local optimizer can be destroyed right away because the outer object keeps its own copy
    // of it.
    zefra_destroy(local);
    // No destroy hook is set, so both objects can hold the same addresses and be destroyed without
    // a release being recorded.
    zefra_set_munge(opt, nullptr, record_copy);

    zefra_opt copy = zefra_copy(opt);
    ASSERT_NE(copy, nullptr);
    // Copying visits the batch data before the constraints, whereas destruction releases it last.
    EXPECT_EQ(copied, (std::vector<void *>{&a, &c, &b}));  // null pointers are not munged
    // Changing the original after the copy shows that the bounds are not shared: the copy must
    // still report -infinity.
    zefra_set_lower_bound(opt, 0, -1);
    double lb[2];
    zefra_get_lower_bounds(copy, lb);
    EXPECT_EQ(lb[0], -kInf);
    // The fallback argument 0 differs from the stored 3, so a parameter lost in copying would
    // show.
    EXPECT_EQ(zefra_get_param(copy, "inner_maxeval", 0), 3);
    double tol[2], w[2], dx[2];
    const double x[2] = {0, 0};
    zefra_get_xtol_abs(copy, tol);
    zefra_get_x_weights(copy, w);
    zefra_get_initial_step(copy, x, dx);
    EXPECT_EQ(tol[1], 1e-3);
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(dx[1], 0.5);
    zefra_destroy(opt);
    zefra_destroy(copy);
}

// The hook accepts &a and returns null for &b, and a null result for non-null data makes the whole
// copy fail. The original still owns both pointers, so discarding the partial copy must not pass
// &a to the destroy hook.
TEST_F(Munge, FailedCopyReleasesNoUserData) {
    int a = 0, b = 0;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, zero_function, &a);
    zefra_add_inequality_constraint(opt, zero_function, &b, 0);
    zefra_set_munge(opt, record_destroy, refuse_second_copy);
    EXPECT_EQ(zefra_copy(opt), nullptr);
    EXPECT_TRUE(destroyed.empty());
    zefra_set_munge(opt, nullptr, nullptr);
    zefra_destroy(opt);
}

// Unlike the copy hooks, this one takes a second argument, the pointer given to zefra_munge_data.
// Returning it makes each visited slot hold that same address.
void *tag_pointer(void *p, void *data) {
    copied.push_back(p);
    return data;
}

// The stored local optimizer never uses a batch evaluator of its own (the
// composite methods lend it theirs): its copy of the data is released at once.
TEST_F(Munge, LocalOptimizerCopyReleasesItsBatchData) {
    int d = 0;
    zefra_opt opt = zefra_create(ZEFRA_G_MLSL, 2);
    zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_munge(local, record_destroy, record_copy);
    zefra_set_batch_objective(local, zero_batch, &d);
    // Drops whatever the setup recorded, so both lists show only what zefra_set_local_optimizer
    // does.
    copied.clear();
    destroyed.clear();
    ASSERT_EQ(zefra_set_local_optimizer(opt, local), ZEFRA_SUCCESS);
    EXPECT_EQ(copied, (std::vector<void *>{&d}));  // the null objective data is not copied
    EXPECT_EQ(destroyed, (std::vector<void *>{nullptr, &d}));
    zefra_set_munge(local, nullptr, nullptr);
    zefra_destroy(local);
    zefra_destroy(opt);
}

TEST_F(Munge, MungeDataRewritesEveryPointer) {
    int a = 0, b = 0, c = 0, replacement = 0;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, zero_function, &a);
    zefra_add_inequality_constraint(opt, zero_function, nullptr, 0);
    zefra_add_equality_constraint(opt, zero_function, &b, 0);
    // Successful calls such as the bound setters clear the message; zefra_munge_data must leave it
    // alone.
    zefra_set_errmsg(opt, "kept");
    zefra_munge_data(opt, tag_pointer, &replacement);
    // Null constraint data is visited here, although zefra_copy skips it.
    EXPECT_EQ(copied, (std::vector<void *>{&a, nullptr, &b}));
    EXPECT_EQ(errmsg(opt), "kept");
    // The batch evaluator's data is rewritten too once there is one.
    zefra_set_batch_objective(opt, zero_batch, &c);
    copied.clear();
    zefra_munge_data(opt, tag_pointer, &replacement);
    // The first three slots already hold the replacement from the earlier pass; &c is new and
    // comes last.
    EXPECT_EQ(copied, (std::vector<void *>{&replacement, &replacement, &replacement, &c}));
    // The hook is installed only now, so the list holds just the releases made by zefra_destroy:
    // four slots, each rewritten to the replacement.
    zefra_set_munge(opt, record_destroy, nullptr);
    zefra_destroy(opt);
    EXPECT_EQ(destroyed, (std::vector<void *>{&replacement, &replacement, &replacement,
                                              &replacement}));
}

TEST(ErrorMessage, FormattedAndCleared) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 1);
    // The setter returns the formatted text, and the getter must then report the same text from
    // the object.
    EXPECT_STREQ(zefra_set_errmsg(opt, "value %d of %s", 3, "x"), "value 3 of x");
    EXPECT_EQ(errmsg(opt), "value 3 of x");
    zefra_unset_errmsg(opt);
    EXPECT_EQ(zefra_get_errmsg(opt), nullptr);
    // Both message functions tolerate a null object, and the getter answers with null.
    zefra_unset_errmsg(nullptr);
    EXPECT_EQ(zefra_get_errmsg(nullptr), nullptr);
    zefra_destroy(opt);
}

}  // namespace
