// Batch evaluation in NEWUOA: the 2n + 1 first points (the origin and a step
// along each coordinate and back) go to the batch evaluator in one call; the
// run asks for exactly the serial run's points.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <vector>

#include "common/batch_log.h"

using zefra_test::expect_same_run_and_points;
using zefra_test::LoggedRun;
using zefra_test::run_logged;

namespace {

const auto bowl = zefra_test::quartic_bowl;

class NewuoaBatch : public ::testing::TestWithParam<zefra_algorithm> {};

TEST_P(NewuoaBatch, FirstSetInOneCall) {
    const zefra_algorithm id = GetParam();
    const std::vector<double> x0 = {0.3, 0.2, -0.4};
    const double rho = 0.5;
    auto make = [id, rho] {
        zefra_opt opt = zefra_create(id, 3);
        zefra_set_lower_bounds1(opt, -2);
        zefra_set_upper_bounds1(opt, 2);
        zefra_set_initial_step1(opt, rho);
        zefra_set_xtol_rel(opt, 1e-8);
        return opt;
    };
    const LoggedRun serial = run_logged(make, bowl, x0, false);
    const LoggedRun batched = run_logged(make, bowl, x0, true);
    expect_same_run_and_points(serial, batched);
    EXPECT_EQ(serial.result, ZEFRA_SUCCESS);
    const bool bounded = id == ZEFRA_LN_NEWUOA_BOUND;
    EXPECT_EQ(serial.numevals, bounded ? 62 : 70);
    EXPECT_EQ(serial.f, bounded ? 0.0053793107095893838 : 0.0053793107095893716);

    ASSERT_EQ(batched.log.batch_sizes, std::vector<unsigned>{7});
    const std::vector<double> &set = batched.log.batches[0];
    for (int k = 0; k < 7; ++k)
        for (int i = 0; i < 3; ++i) {
            double expected = x0[i];
            if (k >= 1 && k <= 3 && i == k - 1) expected += rho;
            if (k >= 4 && i == k - 4) expected += -rho;
            EXPECT_EQ(set[k * 3 + i], expected) << "point " << k << " coordinate " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Ids, NewuoaBatch,
                         ::testing::Values(ZEFRA_LN_NEWUOA, ZEFRA_LN_NEWUOA_BOUND));

}  // namespace
