// ISRES with a batch evaluator: every generation goes to it in one call, the
// whole population, with the serial run's points in the serial order; the
// constraints are still evaluated point by point.
#include <gtest/gtest.h>

#include <zefra.h>

#include <cmath>
#include <vector>

#include "common/serial_and_batched.h"

namespace {

using batched_runs::SerialAndBatched;
using global_test::Problem;

int constraint_calls = 0;

// x0 + x1 <= 5: part of Branin's box is infeasible.
double sum_at_most_five(unsigned, const double *x, double *, void *) {
    ++constraint_calls;
    return x[0] + x[1] - 5;
}

struct GenerationCase {
    const char *name;
    bool constrained;
    int maxeval;
    std::vector<unsigned> sizes;  // population 60 (the default for n = 2)
};

TEST(IsresBatch, EveryGenerationGoesToTheBatchEvaluatorInOneCall) {
    const GenerationCase cases[] = {
        {"box only", false, 200, {60, 60, 60, 20}},
        {"with an inequality", true, 150, {60, 60, 30}},
    };
    for (const GenerationCase &c : cases) {
        SCOPED_TRACE(c.name);
        constraint_calls = 0;
        const SerialAndBatched runs(ZEFRA_GN_ISRES, global_test::find("Branin"), [&c](Problem &p) {
            zefra_set_maxeval(p.opt, c.maxeval);
            if (c.constrained)
                zefra_add_inequality_constraint(p.opt, sum_at_most_five, nullptr, 0);
        });
        EXPECT_EQ(runs.serial_result, ZEFRA_MAXEVAL_REACHED);
        runs.expect_same_outcome();
        EXPECT_EQ(runs.log.sizes, c.sizes);
        runs.expect_serial_points_then(0);
        EXPECT_EQ(runs.batched->rec.calls, 0);
        EXPECT_EQ(constraint_calls, c.constrained ? 2 * c.maxeval : 0);
    }
}

// A feasible member below the stop value ends the run inside its generation.
TEST(IsresBatch, StopValueInsideAGenerationCountsOnlyTheMembersUsed) {
    const global_test::TestFunction branin = global_test::find("Branin");
    const SerialAndBatched runs(ZEFRA_GN_ISRES, branin,
                                [](Problem &p) { zefra_set_stopval(p.opt, 1.0); });
    EXPECT_EQ(runs.serial_result, ZEFRA_STOPVAL_REACHED);
    runs.expect_same_outcome();
    const unsigned used = static_cast<unsigned>(zefra_get_numevals(runs.serial->opt));
    const unsigned generations = (used + 59) / 60;
    ASSERT_NE(used % 60, 0u);
    EXPECT_EQ(runs.log.sizes, std::vector<unsigned>(generations, 60));
    runs.expect_serial_points_then(60 * generations - used);
    EXPECT_LT(runs.batched->f, 1.0);
}

}  // namespace

namespace {

TEST(IsresBatch, AllocationFailuresEndCleanly) {
    batched_runs::expect_allocation_failures_end_cleanly(
        ZEFRA_GN_ISRES, [](zefra_opt o) { zefra_set_maxeval(o, 150); });
}

}  // namespace
