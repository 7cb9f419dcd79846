// Batch evaluation in COBYLA: only the starting point and its step along the
// first coordinate go to the batch evaluator (every later vertex steps from
// the better of the points before it); the run asks for exactly the serial
// run's points, constraints evaluated at each.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <vector>

#include "common/batch_log.h"

using zefra_test::expect_same_run_and_points;
using zefra_test::LoggedRun;
using zefra_test::run_logged;

namespace {

const auto bowl = zefra_test::quadratic_bowl;

using zefra_test::plane;

TEST(CobylaBatch, StartingPointAndFirstStepInOneCall) {
    const std::vector<double> x0 = {0.5, 0.5, 0.5};
    auto make = [] {
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
        zefra_set_lower_bounds1(opt, -2);
        zefra_set_upper_bounds1(opt, 2);
        zefra_add_inequality_constraint(opt, plane, nullptr, 1e-10);
        zefra_set_initial_step1(opt, 0.25);
        zefra_set_xtol_rel(opt, 1e-8);
        return opt;
    };
    const LoggedRun serial = run_logged(make, bowl, x0, false);
    const LoggedRun batched = run_logged(make, bowl, x0, true);
    expect_same_run_and_points(serial, batched);
    EXPECT_EQ(serial.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(serial.numevals, 117);
    EXPECT_EQ(serial.f, 0.045454545454545435);

    ASSERT_EQ(batched.log.batch_sizes, std::vector<unsigned>{2});
    const std::vector<double> &set = batched.log.batches[0];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(set[i], x0[i]);
    EXPECT_DOUBLE_EQ(set[3], x0[0] + 0.25);
    EXPECT_EQ(set[4], x0[1]);
    EXPECT_EQ(set[5], x0[2]);
}

}  // namespace
