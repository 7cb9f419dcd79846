// Batch evaluation through the augmented Lagrangian: the subsidiary method's
// sets reach the run's batch evaluator with the penalties added point by
// point; the subsidiary optimizer's own batch evaluator is set aside for the
// run and given back; values of a set that a stopped subsidiary run did not
// use leave the count as the serial run leaves it.
#include <gtest/gtest.h>
#include <zefra.h>
#include <zefra/algorithms.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "interface/optimizer.h"

#include "common/batch_log.h"

using zefra_test::expect_same_outcome;
using zefra_test::expect_same_run_and_points;
using zefra_test::LoggedRun;
using zefra_test::run_logged;

namespace {

const auto bowl = zefra_test::quadratic_bowl;

using zefra_test::plane;
double sphere(unsigned, const double *x, double *, void *) {
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - 2;
}

// A batch evaluator that must never be called: the local optimizer's own,
// for its own objective, not the penalized one.
struct Foreign {
    int calls = 0;
};

void foreign_batch(unsigned m, double *result, unsigned, const double *, void *data) {
    ++static_cast<Foreign *>(data)->calls;
    for (unsigned k = 0; k < m; ++k) result[k] = 0;
}

zefra_opt make_auglag(zefra_algorithm id, zefra_algorithm local_id, Foreign *foreign) {
    zefra_opt opt = zefra_create(id, 3);
    zefra_set_lower_bounds1(opt, -2);
    zefra_set_upper_bounds1(opt, 2);
    zefra_add_inequality_constraint(opt, plane, nullptr, 1e-8);
    zefra_add_equality_constraint(opt, sphere, nullptr, 1e-8);
    zefra_set_xtol_rel(opt, 1e-8);
    zefra_set_maxeval(opt, 3000);
    zefra_opt local = zefra_create(local_id, 3);
    zefra_set_xtol_rel(local, 1e-8);
    zefra_set_initial_step1(local, 0.5);
    if (foreign) zefra_set_batch_objective(local, foreign_batch, foreign);
    zefra_set_local_optimizer(opt, local);
    zefra_destroy(local);
    return opt;
}

struct Pair {
    zefra_algorithm id, local;
    zefra_result result;  // the serial run's result, count and value
    int numevals;
    double f;
};

void PrintTo(const Pair &p, std::ostream *os) {
    *os << p.id << " around " << zefra_algorithm_name(p.local);
}

class AuglagBatch : public ::testing::TestWithParam<Pair> {};

// The same run and the same points, batch or not; the run reaches the
// constrained minimum.
TEST_P(AuglagBatch, SubsidiarySetsPassThrough) {
    const Pair p = GetParam();
    const std::vector<double> x0 = {0.5, -0.5, 0.5};
    auto make = [p] { return make_auglag(p.id, p.local, nullptr); };
    const LoggedRun serial = run_logged(make, bowl, x0, false);
    const LoggedRun batched = run_logged(make, bowl, x0, true);
    expect_same_run_and_points(serial, batched);
    EXPECT_EQ(serial.result, p.result);
    EXPECT_EQ(serial.numevals, p.numevals);
    EXPECT_EQ(serial.f, p.f);
    EXPECT_GT(batched.log.batch_sizes.size(), 1u);
    EXPECT_LE(plane(3, serial.x.data(), nullptr, nullptr), 1e-6);
    EXPECT_NEAR(sphere(3, serial.x.data(), nullptr, nullptr), 0, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Ids, AuglagBatch,
                         ::testing::Values(Pair{ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD,
                                                ZEFRA_MAXEVAL_REACHED, 3000, 0.11264163571352008},
                                           Pair{ZEFRA_AUGLAG, ZEFRA_LN_COBYLA, ZEFRA_XTOL_REACHED,
                                                1691, 0.11264166709659501},
                                           Pair{ZEFRA_AUGLAG_EQ, ZEFRA_LN_COBYLA,
                                                ZEFRA_XTOL_REACHED, 1294, 0.11264166856109148}));

// The local optimizer's own batch evaluator is for its own objective: it is
// never called on the penalized problem, with or without the run's batch
// evaluator.
TEST(AuglagBatchSetting, LocalOptimizersOwnBatchIsNeverCalled) {
    const std::vector<double> x0 = {0.5, -0.5, 0.5};
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "with a batch evaluator" : "without");
        Foreign foreign;
        const LoggedRun plain = run_logged(
            [] { return make_auglag(ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, nullptr); }, bowl, x0,
            batched);
        const LoggedRun run = run_logged(
            [&foreign] { return make_auglag(ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, &foreign); }, bowl,
            x0, batched);
        expect_same_run_and_points(plain, run);
        EXPECT_EQ(foreign.calls, 0);
    }
}

// The subsidiary optimizer has its own batch setting back after the run.
TEST(AuglagBatchSetting, SubsidiaryOptimizerGetsItsSettingBack) {
    zefra_opt sub = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
    zefra_set_xtol_rel(sub, 1e-8);
    Foreign foreign;
    zefra_set_batch_objective(sub, foreign_batch, &foreign);
    zefra_test::BatchLog log;
    log.value = bowl;
    int nevals = 0;
    zefra_stopping stop{};
    stop.n = 3;
    stop.stopval = -HUGE_VAL;
    stop.xtol_rel = 1e-8;
    stop.nevals = &nevals;
    stop.maxeval = 500;
    stop.batch = zefra_test::BatchLog::batch;
    stop.batch_data = &log;
    double tol = 1e-8;
    zefra_constraint fc{1, plane, nullptr, nullptr, nullptr, &tol};
    const double lb[3] = {-2, -2, -2}, ub[3] = {2, 2, 2};
    double x[3] = {0.5, -0.5, 0.5}, minf = 0;
    const zefra_result r =
        auglag_minimize(3, zefra_test::BatchLog::objective, &log, 1, &fc, 0, nullptr, lb, ub, x,
                        &minf, &stop, sub, 0);
    EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(nevals, 500);
    EXPECT_FALSE(log.batch_sizes.empty());
    EXPECT_EQ(foreign.calls, 0);
    EXPECT_EQ(sub->bf, foreign_batch);
    EXPECT_EQ(sub->bf_data, &foreign);
    zefra_destroy(sub);
}

// A force stop requested by the batch evaluator: the penalties of the
// batch's points are not computed (no constraint is evaluated after it), and
// the run ends with FORCED_STOP.
struct StopInBatch {
    zefra_opt opt = nullptr;
    bool stopped = false;
    int constraint_calls_after = 0;
};

double watched_plane(unsigned n, const double *x, double *grad, void *data) {
    auto *s = static_cast<StopInBatch *>(data);
    if (s->stopped) ++s->constraint_calls_after;
    return plane(n, x, grad, nullptr);
}

double plain_bowl(unsigned, const double *x, double *, void *) { return bowl(x); }

void stopping_batch(unsigned m, double *result, unsigned, const double *x, void *data) {
    auto *s = static_cast<StopInBatch *>(data);
    for (unsigned k = 0; k < m; ++k) result[k] = bowl(x + 3 * k);
    zefra_force_stop(s->opt);
    s->stopped = true;
}

TEST(AuglagBatchStop, NoPenaltyComputedAfterAForceStopFromTheBatch) {
    StopInBatch s;
    zefra_opt opt = zefra_create(ZEFRA_AUGLAG, 3);
    s.opt = opt;
    zefra_set_lower_bounds1(opt, -2);
    zefra_set_upper_bounds1(opt, 2);
    zefra_add_inequality_constraint(opt, watched_plane, &s, 1e-8);
    zefra_set_min_objective(opt, plain_bowl, nullptr);
    zefra_set_batch_objective(opt, stopping_batch, &s);
    zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
    zefra_set_local_optimizer(opt, local);
    zefra_destroy(local);
    double x[3] = {0.5, -0.5, 0.5}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_FORCED_STOP);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.constraint_calls_after, 0);
    // The starting point, then the subsidiary run's first value.
    EXPECT_EQ(zefra_get_numevals(opt), 2);
    zefra_destroy(opt);
}

// NEWUOA's first subsidiary run ends inside its first set at a NaN (roundoff
// limited: the objective is NaN the first time it is asked for x0 > 0.9), and
// the augmented Lagrangian goes on to convergence: the batched values that
// run did not use are not counted, so the run ends as the serial one does.
TEST(AuglagBatchCount, UnusedValuesOfAStoppedSubsidiaryRunAreNotCounted) {
    const std::vector<double> x0 = {0.5, -0.5, 0.5};
    auto run = [&x0](bool batched) {
        bool nan_given = false;
        auto value = [&nan_given](const double *x) {
            if (x[0] > 0.9 && !nan_given) {
                nan_given = true;
                return static_cast<double>(NAN);
            }
            return bowl(x);
        };
        auto make = [] { return make_auglag(ZEFRA_AUGLAG, ZEFRA_LN_NEWUOA, nullptr); };
        return run_logged(make, value, x0, batched);
    };
    const LoggedRun serial = run(false);
    const LoggedRun batched = run(true);
    expect_same_outcome(serial, batched);
    EXPECT_EQ(serial.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(serial.numevals, 982);
    ASSERT_FALSE(batched.log.batch_sizes.empty());
    EXPECT_EQ(batched.log.batch_sizes[0], 7u);
    // The first subsidiary run used two of its seven values.
    EXPECT_EQ(batched.log.points.size(), serial.log.points.size() + 5);
}

}  // namespace
