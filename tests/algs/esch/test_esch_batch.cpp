// ESCH with a batch evaluator: the parents go to it once in one call, then
// every generation's offspring in one call each, with the serial run's points
// in the serial order.
#include <gtest/gtest.h>

#include <zefra.h>

#include <vector>

#include "common/serial_and_batched.h"

namespace {

using batched_runs::SerialAndBatched;
using global_test::Problem;

// 40 parents and 60 offspring: the driver's default.
TEST(EschBatch, ParentsOnceThenEachGenerationsOffspringInOneCall) {
    const SerialAndBatched runs(ZEFRA_GN_ESCH, global_test::find("SixHumpCamel"),
                                [](Problem &p) { zefra_set_maxeval(p.opt, 230); });
    EXPECT_EQ(runs.serial_result, ZEFRA_MAXEVAL_REACHED);
    runs.expect_same_outcome();
    EXPECT_EQ(runs.log.sizes, (std::vector<unsigned>{40, 60, 60, 60, 10}));
    runs.expect_serial_points_then(0);
    EXPECT_EQ(runs.batched->rec.calls, 0);
}

TEST(EschBatch, StopValueInsideAGenerationCountsOnlyTheOffspringUsed) {
    const SerialAndBatched runs(ZEFRA_GN_ESCH, global_test::find("SixHumpCamel"),
                                [](Problem &p) { zefra_set_stopval(p.opt, -1.03); });
    EXPECT_EQ(runs.serial_result, ZEFRA_STOPVAL_REACHED);
    runs.expect_same_outcome();
    const int used = zefra_get_numevals(runs.serial->opt);
    ASSERT_GT(used, 40);
    ASSERT_NE((used - 40) % 60, 0);
    const unsigned generations = static_cast<unsigned>(used - 40 + 59) / 60;
    std::vector<unsigned> sizes(generations + 1, 60);
    sizes[0] = 40;
    EXPECT_EQ(runs.log.sizes, sizes);
    runs.expect_serial_points_then(40 + 60 * generations - static_cast<unsigned>(used));
    EXPECT_LT(runs.batched->f, -1.03);
}

}  // namespace

namespace {

TEST(EschBatch, AllocationFailuresEndCleanly) {
    batched_runs::expect_allocation_failures_end_cleanly(
        ZEFRA_GN_ESCH, [](zefra_opt o) { zefra_set_maxeval(o, 150); });
}

}  // namespace
