// Batch evaluation in BOBYQA: the 2n + 1 first points go to the batch
// evaluator in one call, also where the start sits on a bound and the second
// step along a coordinate is doubled away from it, and where the two points
// along a coordinate swap by their values; the run asks for exactly the
// serial run's points.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <vector>

#include "common/batch_log.h"

using zefra_test::expect_same_run_and_points;
using zefra_test::LoggedRun;
using zefra_test::run_logged;

namespace {

// Falls along -x1 from the start (so the two points along x1 swap).
const auto bowl = zefra_test::quartic_bowl;

TEST(BobyqaBatch, FirstSetInOneCallWithTheStartOnABound) {
    const std::vector<double> x0 = {-1, 0.2, -0.4};  // x0 on its lower bound
    const double rho = 0.5;
    auto make = [rho] {
        zefra_opt opt = zefra_create(ZEFRA_LN_BOBYQA, 3);
        zefra_set_lower_bounds1(opt, -2);
        zefra_set_lower_bound(opt, 0, -1);
        zefra_set_upper_bounds1(opt, 2);
        zefra_set_initial_step1(opt, rho);
        zefra_set_xtol_rel(opt, 1e-8);
        return opt;
    };
    const LoggedRun serial = run_logged(make, bowl, x0, false);
    const LoggedRun batched = run_logged(make, bowl, x0, true);
    expect_same_run_and_points(serial, batched);
    EXPECT_EQ(serial.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(serial.numevals, 76);
    EXPECT_EQ(serial.f, 0.0053793107095893751);

    ASSERT_EQ(batched.log.batch_sizes, std::vector<unsigned>{7});
    const std::vector<double> &set = batched.log.batches[0];
    // Along x0: rho, then 2 rho (both away from the bound); along x1 and x2:
    // rho, then -rho.
    const double steps[7][3] = {{0, 0, 0},     {rho, 0, 0},  {0, rho, 0}, {0, 0, rho},
                                {2 * rho, 0, 0}, {0, -rho, 0}, {0, 0, -rho}};
    for (int k = 0; k < 7; ++k)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(set[k * 3 + i], x0[i] + steps[k][i], 1e-15)
                << "point " << k << " coordinate " << i;
}

}  // namespace
