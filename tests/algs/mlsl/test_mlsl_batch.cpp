// MLSL with a batch evaluator: each sampling phase's points go to it in one
// call, and the local searches hand their sets on to it through MLSL's
// counting, with the serial run's points in the serial order and its count.
#include <gtest/gtest.h>

#include <zefra.h>

#include <algorithm>
#include <vector>

#include "common/serial_and_batched.h"

namespace {

using batched_runs::SerialAndBatched;
using global_test::Problem;

constexpr unsigned kSamples = 10;    // samples per iteration
constexpr unsigned kLocalSet = 30;   // the local CRS2's initial population (n = 2)

// A local optimizer of algorithm a for p, with at most local_maxeval evaluations.
void use_local(Problem &p, zefra_algorithm a, int local_maxeval,
               zefra_bfunc local_bf = nullptr, void *local_bf_data = nullptr) {
    zefra_opt local = zefra_create(a, zefra_get_dimension(p.opt));
    zefra_set_xtol_rel(local, 1e-6);
    zefra_set_maxeval(local, local_maxeval);
    if (local_bf) zefra_set_batch_objective(local, local_bf, local_bf_data);
    zefra_set_local_optimizer(p.opt, local);
    zefra_destroy(local);
}

// PRAXIS needs each value before its next point, so every batch is a
// sampling phase; the first holds the starting point too.
TEST(MlslBatch, EachSamplingPhaseGoesToTheBatchEvaluatorInOneCall) {
    for (zefra_algorithm id : {ZEFRA_G_MLSL, ZEFRA_G_MLSL_LDS}) {
        SCOPED_TRACE(zefra_algorithm_name(id));
        const SerialAndBatched runs(id, global_test::find("SixHumpCamel"), [](Problem &p) {
            zefra_set_population(p.opt, kSamples);
            zefra_set_maxeval(p.opt, 300);
            use_local(p, ZEFRA_LN_PRAXIS, 25);
        });
        EXPECT_EQ(runs.serial_result, ZEFRA_MAXEVAL_REACHED);
        runs.expect_same_outcome();
        runs.expect_serial_points_then(0);
        ASSERT_GE(runs.log.sizes.size(), 3u);
        std::vector<unsigned> phases(runs.log.sizes.size() - 1, kSamples);
        phases[0] = kSamples + 1;
        EXPECT_TRUE(std::equal(phases.begin(), phases.end(), runs.log.sizes.begin()));
        EXPECT_LE(runs.log.sizes.back(), kSamples);
        EXPECT_EQ(runs.batched->rec.calls + static_cast<int>(runs.batched_points()), 300);
    }
}

// A starting point below the stop value ends the run at its first value: the
// first sampling phase in its batch was computed in vain and is not counted.
TEST(MlslBatch, StartingPointBelowTheStopValueCountsOneEvaluation) {
    const SerialAndBatched runs(ZEFRA_GN_MLSL_LDS, global_test::find("SixHumpCamel"),
                                [](Problem &p) {
                                    zefra_set_population(p.opt, kSamples);
                                    zefra_set_stopval(p.opt, 1.0);  // f(0, 0) = 0
                                });
    EXPECT_EQ(runs.batched_result, ZEFRA_STOPVAL_REACHED);
    runs.expect_same_outcome();
    EXPECT_EQ(zefra_get_numevals(runs.batched->opt), 1);
    EXPECT_EQ(runs.log.sizes, std::vector<unsigned>{kSamples + 1});
    runs.expect_serial_points_then(kSamples);
}

void configure_with_local_crs(Problem &p) {
    zefra_set_population(p.opt, kSamples);
    zefra_set_maxeval(p.opt, 400);
    use_local(p, ZEFRA_GN_CRS2_LM, 40);
}

// A local CRS2 hands its initial population to the run's batch evaluator.
TEST(MlslBatch, LocalSearchesHandTheirSetsOnToTheRunsBatchEvaluator) {
    const SerialAndBatched runs(ZEFRA_G_MLSL, global_test::find("Branin"),
                                configure_with_local_crs);
    EXPECT_EQ(runs.serial_result, ZEFRA_MAXEVAL_REACHED);
    runs.expect_same_outcome();
    runs.expect_serial_points_then(0);
    const auto local_sets = std::count(runs.log.sizes.begin(), runs.log.sizes.end(), kLocalSet);
    EXPECT_GE(local_sets, 2);
    EXPECT_EQ(runs.log.sizes.front(), kSamples + 1);
    for (unsigned m : runs.log.sizes) EXPECT_TRUE(m <= kSamples + 1 || m == kLocalSet) << m;
    EXPECT_EQ(runs.batched->rec.calls + static_cast<int>(runs.batched_points()), 400);
}

// A force stop from a local search's batch (the second search's) ends that
// search after its first point, and the run's count keeps only that point of
// the batch.
TEST(MlslBatch, ForceStopInsideALocalSearchsBatchCountsOnlyItsFirstPoint) {
    const global_test::TestFunction branin = global_test::find("Branin");
    const SerialAndBatched probe(ZEFRA_G_MLSL, branin, configure_with_local_crs);
    const auto first_local =
        std::find(probe.log.sizes.begin(), probe.log.sizes.end(), kLocalSet) - probe.log.sizes.begin();
    const auto second_local =
        std::find(probe.log.sizes.begin() + first_local + 1, probe.log.sizes.end(), kLocalSet) -
        probe.log.sizes.begin();
    ASSERT_LT(second_local, static_cast<long>(probe.log.sizes.size()));
    const int call = static_cast<int>(second_local) + 1;
    // The batched run finds the count at the stop; the serial one stops there.
    SerialAndBatched counted(ZEFRA_G_MLSL, branin, configure_with_local_crs, -1, call);
    ASSERT_GT(counted.log.numevals_at_force, 0);
    const SerialAndBatched runs(ZEFRA_G_MLSL, branin, configure_with_local_crs,
                                counted.log.numevals_at_force + 1, call);
    EXPECT_EQ(runs.batched_result, ZEFRA_FORCED_STOP);
    runs.expect_same_outcome();
    EXPECT_EQ(zefra_get_numevals(runs.batched->opt), runs.log.numevals_at_force + 1);
    runs.expect_serial_points_then(kLocalSet - 1);
}

int foreign_batch_calls = 0;
void foreign_batch(unsigned, double *, unsigned, const double *, void *) { ++foreign_batch_calls; }

// A batch evaluator the local optimizer brought along is never called: the
// local searches evaluate through MLSL's counting, with or without the run's
// batch evaluator.
TEST(MlslBatch, TheLocalOptimizersOwnBatchEvaluatorIsNotUsed) {
    foreign_batch_calls = 0;
    const SerialAndBatched runs(ZEFRA_G_MLSL, global_test::find("Branin"), [](Problem &p) {
        zefra_set_population(p.opt, kSamples);
        zefra_set_maxeval(p.opt, 400);
        use_local(p, ZEFRA_GN_CRS2_LM, 40, foreign_batch, nullptr);
    });
    EXPECT_EQ(foreign_batch_calls, 0);
    EXPECT_EQ(runs.serial_result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(runs.serial->rec.calls, 400);
    runs.expect_same_outcome();
    runs.expect_serial_points_then(0);
}

}  // namespace

namespace {

TEST(MlslBatch, AllocationFailuresEndCleanly) {
    batched_runs::expect_allocation_failures_end_cleanly(ZEFRA_GN_MLSL_LDS, [](zefra_opt o) {
        zefra_set_population(o, kSamples);
        zefra_set_maxeval(o, 80);
    });
}

}  // namespace
