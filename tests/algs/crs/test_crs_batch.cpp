// CRS2 with a batch evaluator: the initial population goes to it in one call,
// the trials one by one to the objective, with the serial run's points in the
// serial order.
#include <gtest/gtest.h>

#include <zefra.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/serial_and_batched.h"

namespace {

using batched_runs::SerialAndBatched;
using global_test::Problem;

constexpr unsigned kPopulation = 30;  // the default for n = 2

TEST(CrsBatch, InitialPopulationGoesToTheBatchEvaluatorInOneCall) {
    const SerialAndBatched runs(ZEFRA_GN_CRS2_LM, global_test::find("Branin"),
                                [](Problem &p) { zefra_set_maxeval(p.opt, 200); });
    EXPECT_EQ(runs.serial_result, ZEFRA_MAXEVAL_REACHED);
    runs.expect_same_outcome();
    EXPECT_EQ(runs.log.sizes, std::vector<unsigned>{kPopulation});
    runs.expect_serial_points_then(0);
    EXPECT_EQ(runs.batched->rec.calls, 200 - static_cast<int>(kPopulation));
}

// The stop value reached by the population's j-th point ends the run there:
// the rest of the batch was computed in vain and is not counted.
TEST(CrsBatch, StopValueInsideThePopulationCountsOnlyThePointsUsed) {
    const global_test::TestFunction branin = global_test::find("Branin");
    Problem probe(ZEFRA_GN_CRS2_LM, branin);
    zefra_set_maxeval(probe.opt, kPopulation);
    zefra_srand(2026);
    ASSERT_EQ(probe.run(), ZEFRA_MAXEVAL_REACHED);
    const double stopval = std::nextafter(probe.f, HUGE_VAL);  // the population's best value
    const SerialAndBatched runs(ZEFRA_GN_CRS2_LM, branin,
                                [stopval](Problem &p) { zefra_set_stopval(p.opt, stopval); });
    EXPECT_EQ(runs.serial_result, ZEFRA_STOPVAL_REACHED);
    runs.expect_same_outcome();
    const int used = zefra_get_numevals(runs.serial->opt);
    ASSERT_LT(used, static_cast<int>(kPopulation));
    EXPECT_EQ(runs.log.sizes, std::vector<unsigned>{kPopulation});
    runs.expect_serial_points_then(kPopulation - used);
    EXPECT_EQ(runs.batched->rec.calls, 0);
}

}  // namespace

namespace {

TEST(CrsBatch, AllocationFailuresEndCleanly) {
    batched_runs::expect_allocation_failures_end_cleanly(
        ZEFRA_GN_CRS2_LM, [](zefra_opt o) { zefra_set_maxeval(o, 60); });
}

}  // namespace
