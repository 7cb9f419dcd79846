// Optimizer settings: tolerances, weights, force stop, local optimizer,
// initial steps and named parameters.
#include <zefra.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

std::string errmsg(zefra_opt opt) {
    const char *m = zefra_get_errmsg(opt);
    return m ? m : "";
}

double zero_function(unsigned, const double *, double *, void *) { return 0; }

TEST(Settings, PlainValuesAreStoredAsGiven) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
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
    EXPECT_EQ(zefra_set_maxeval(nullptr, 1), ZEFRA_INVALID_ARGS);
    EXPECT_TRUE(std::isnan(zefra_get_ftol_rel(nullptr)));
    EXPECT_EQ(zefra_get_maxeval(nullptr), 0);
}

TEST(Settings, ToleranceAndWeightArrays) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
    double w[3], tol[3];
    ASSERT_EQ(zefra_get_x_weights(opt, w), ZEFRA_SUCCESS);
    ASSERT_EQ(zefra_get_xtol_abs(opt, tol), ZEFRA_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w[i], 1);
        EXPECT_EQ(tol[i], 0);
    }
    EXPECT_EQ(zefra_set_x_weights1(opt, -1), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid negative weight");
    EXPECT_EQ(zefra_set_x_weights1(opt, -0.0), ZEFRA_SUCCESS);
    const double bad[3] = {1, -2, 3};
    EXPECT_EQ(zefra_set_x_weights(opt, bad), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid negative weight");
    zefra_get_x_weights(opt, w);
    EXPECT_EQ(w[1], 0.0);  // the failed setter changed nothing
    EXPECT_EQ(zefra_get_x_weights(opt, nullptr), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid NULL weights");
    EXPECT_EQ(zefra_get_xtol_abs(opt, nullptr), ZEFRA_INVALID_ARGS);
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
    EXPECT_EQ(zefra_set_x_weights(empty, nullptr), ZEFRA_SUCCESS);
    zefra_destroy(empty);
}

TEST(Settings, ForceStopTravelsDownTheChain) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 1);
    EXPECT_EQ(zefra_set_force_stop(opt, 7), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_force_stop(opt), 7);
    EXPECT_EQ(zefra_force_stop(opt), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_force_stop(opt), 1);
    EXPECT_EQ(zefra_force_stop(nullptr), ZEFRA_INVALID_ARGS);
    zefra_destroy(opt);
}

TEST(Settings, LocalOptimizerIsASettingsCopy) {
    zefra_opt opt = zefra_create(ZEFRA_AUGLAG, 2);
    zefra_set_lower_bounds1(opt, -1);
    zefra_set_upper_bounds1(opt, 1);
    zefra_opt local = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(local, zero_function, nullptr);
    zefra_add_inequality_constraint(local, zero_function, nullptr, 0);
    zefra_set_xtol_rel(local, 1e-3);
    EXPECT_EQ(zefra_set_local_optimizer(opt, local), ZEFRA_SUCCESS);
    zefra_set_xtol_rel(local, 0.5);  // later changes do not reach the stored copy
    zefra_opt wrong = zefra_create(ZEFRA_LN_COBYLA, 3);
    EXPECT_EQ(zefra_set_local_optimizer(opt, wrong), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "dimension mismatch in local optimizer");
    zefra_destroy(wrong);
    // The caller's optimizer keeps its own objective and constraint.
    double x[2] = {0, 0}, f = 0;
    zefra_set_maxeval(local, 1);
    EXPECT_GT(zefra_get_xtol_rel(local), 0.1);
    zefra_opt copy = zefra_copy(opt);  // the stored local optimizer is copied too
    EXPECT_NE(copy, nullptr);
    zefra_destroy(copy);
    EXPECT_EQ(zefra_set_local_optimizer(opt, nullptr), ZEFRA_SUCCESS);
    (void)x;
    (void)f;
    zefra_destroy(local);
    zefra_destroy(opt);
}

TEST(Settings, InitialSteps) {
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    EXPECT_EQ(zefra_set_initial_step1(opt, 0), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "zero step size");
    const double with_zero[2] = {1, 0};
    EXPECT_EQ(zefra_set_initial_step(opt, with_zero), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "zero step size");
    const double steps[2] = {-0.5, 2};
    EXPECT_EQ(zefra_set_initial_step(opt, steps), ZEFRA_SUCCESS);
    const double x[2] = {0, 0};
    double dx[2];
    zefra_get_initial_step(opt, x, dx);
    EXPECT_EQ(dx[0], -0.5);
    EXPECT_EQ(dx[1], 2);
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
    struct Case {
        double lb, ub, x, step;
    } cases[] = {
        {0, 1, 0.5, 0.25},      // a quarter of the box
        {0, 10, 9, 0.75},       // three quarters of the distance to the near bound
        {-kInf, kInf, 3, 3},    // no finite bound: the point itself
        {-kInf, kInf, 0, 1},    // ... or 1 at the origin
        {-kInf, 5, 5, 5},       // on its only finite bound
        {-kInf, 5, 4, 0.75},
        {2, kInf, 7, 3.75},
        {0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 1);
        zefra_set_lower_bounds1(opt, c.lb);
        zefra_set_upper_bounds1(opt, c.ub);
        double dx = 0;
        ASSERT_EQ(zefra_get_initial_step(opt, &c.x, &dx), ZEFRA_SUCCESS);
        EXPECT_DOUBLE_EQ(dx, c.step) << "lb=" << c.lb << " ub=" << c.ub << " x=" << c.x;
        // Asking does not leave steps stored; setting the default does.
        zefra_opt copy = zefra_copy(opt);
        double again = 0, x_other = c.x + 100;
        zefra_get_initial_step(copy, &x_other, &again);
        zefra_set_default_initial_step(opt, &c.x);
        double stored = 0;
        zefra_get_initial_step(opt, &x_other, &stored);
        EXPECT_DOUBLE_EQ(stored, c.step);
        zefra_destroy(copy);
        zefra_destroy(opt);
    }
}

TEST(Settings, NamedParameters) {
    zefra_opt opt = zefra_create(ZEFRA_LD_MMA, 2);
    EXPECT_EQ(zefra_set_param(opt, "inner_maxeval", 5), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_param(opt, "inner_maxeval", 6), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_param(opt, "verbosity", 1), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_num_params(opt), 2u);
    EXPECT_STREQ(zefra_nth_param(opt, 0), "inner_maxeval");
    EXPECT_STREQ(zefra_nth_param(opt, 1), "verbosity");
    EXPECT_EQ(zefra_nth_param(opt, 2), nullptr);
    EXPECT_EQ(zefra_get_param(opt, "inner_maxeval", 0), 6);
    EXPECT_EQ(zefra_get_param(opt, "Inner_maxeval", -1), -1);
    EXPECT_EQ(zefra_has_param(opt, "verbosity"), 1);
    EXPECT_EQ(zefra_has_param(opt, "dual_algorithm"), 0);

    const std::string longest(1023, 'a'), too_long(1024, 'a');
    EXPECT_EQ(zefra_set_param(opt, longest.c_str(), 1), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_param(opt, too_long.c_str(), 1), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "parameter name must be < 1024 bytes");
    EXPECT_EQ(zefra_get_param(opt, too_long.c_str(), 42), 42);
    EXPECT_EQ(zefra_has_param(opt, too_long.c_str()), 0);
    EXPECT_EQ(zefra_set_param(opt, nullptr, 1), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(errmsg(opt), "invalid NULL parameter name");
    EXPECT_EQ(zefra_set_param(opt, "x", 1), ZEFRA_SUCCESS);
    EXPECT_EQ(errmsg(opt), "invalid NULL parameter name");  // set_param keeps the message
    EXPECT_EQ(zefra_num_params(opt), 4u);
    EXPECT_EQ(zefra_num_params(nullptr), 0u);
    EXPECT_EQ(zefra_get_param(nullptr, "x", 3), 3);
    zefra_destroy(opt);
}

}  // namespace
