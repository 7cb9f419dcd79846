// Hostile callbacks for every algorithm this build runs: non-finite values,
// overflow, NaN gradients and force-stop requests. Each run must return a
// defined result within its budgets, with a finite point.
#include "common/algorithm_cases.h"

#include <zefra.h>
#include <zefra/support.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using zefra_test::Callbacks;
using zefra_test::Mode;

constexpr int kMaxeval = 300;
constexpr double kMaxtime = 5;
// Time a run may take past its budget before it counts as ignoring it.
constexpr double kTimeSlack = 2;

struct Outcome {
    zefra_result result;
    Callbacks cb;
    double x[2];
    double f;
    double seconds;
    int numevals;
};

Outcome run_case(int id, Mode mode, int stop_at = 0) {
    Outcome o{};
    zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), 2);
    o.cb.mode = mode;
    o.cb.opt = opt;
    o.cb.stop_at = stop_at;
    zefra_test::configure(opt, id, &o.cb, kMaxeval, kMaxtime);
    o.x[0] = 0.9;
    o.x[1] = 0.2;
    const double t0 = zefra_seconds();
    o.result = zefra_optimize(opt, o.x, &o.f);
    o.seconds = zefra_seconds() - t0;
    o.numevals = zefra_get_numevals(opt);
    zefra_destroy(opt);
    return o;
}

// The evaluations a run may make with a budget of kMaxeval. The original
// DIRECT checks its budget after each iteration (one iteration may sample
// many points), and extends it as long as it has found no feasible point.
int evaluation_allowance(int id, Mode mode) {
    if (id != ZEFRA_GN_ORIG_DIRECT && id != ZEFRA_GN_ORIG_DIRECT_L) return kMaxeval;
    return mode == Mode::NanAlways ? std::numeric_limits<int>::max() : kMaxeval + kMaxeval / 2;
}

std::string describe(int id, Mode mode) {
    return std::string(zefra_algorithm_to_string(static_cast<zefra_algorithm>(id))) + " mode " +
           std::to_string(static_cast<int>(mode));
}

class Hostile : public ::testing::TestWithParam<int> {};

TEST_P(Hostile, EveryCallbackModeEndsWithADefinedResult) {
    const int id = GetParam();
    if (!zefra_test::available(id)) GTEST_SKIP() << "not in this build";
    for (Mode mode : {Mode::Plain, Mode::NanAlways, Mode::NanSometimes, Mode::InfOutsideRegion,
                      Mode::MinusInfOnce, Mode::Overflow, Mode::NanGradient}) {
        const Outcome o = run_case(id, mode);
        const std::string what = describe(id, mode);
        EXPECT_TRUE(zefra_test::is_result(o.result)) << what << ": result " << o.result;
        EXPECT_NE(o.result, ZEFRA_INVALID_ARGS) << what;
        EXPECT_LE(o.cb.evaluations, evaluation_allowance(id, mode)) << what;
        // PRAXIS also counts the points outside the box that its wrapper
        // answers without calling the objective.
        if (id == ZEFRA_LN_PRAXIS)
            EXPECT_GE(o.numevals, o.cb.evaluations) << what;
        else
            EXPECT_LE(o.numevals, o.cb.evaluations) << what;
        EXPECT_LT(o.seconds, kMaxtime + kTimeSlack) << what;
        EXPECT_TRUE(std::isfinite(o.x[0]) && std::isfinite(o.x[1]))
            << what << ": x = (" << o.x[0] << ", " << o.x[1] << ")";
        // A run that never saw a finite value cannot report one.
        if (o.cb.finite_values == 0 && o.cb.evaluations > 0) {
            EXPECT_FALSE(std::isfinite(o.f)) << what << ": f = " << o.f;
        }
        if (mode == Mode::NanAlways) {
            EXPECT_EQ(o.cb.finite_values, 0) << what;
        }
    }
}

TEST_P(Hostile, ForceStopFromTheObjective) {
    const int id = GetParam();
    if (!zefra_test::available(id)) GTEST_SKIP() << "not in this build";
    const Outcome plain = run_case(id, Mode::Plain);
    for (int k : {1, 10}) {
        if (plain.cb.evaluations < k + 1) continue;  // the run ends before evaluation k
        const Outcome o = run_case(id, Mode::ForceStop, k);
        const std::string what = describe(id, Mode::ForceStop) + " at " + std::to_string(k);
        EXPECT_EQ(o.result, ZEFRA_FORCED_STOP) << what;
        // The request is seen before the next batch of evaluations ends.
        EXPECT_LE(o.cb.evaluations, k + 2 * 2 + 2) << what;
        EXPECT_TRUE(std::isfinite(o.x[0]) && std::isfinite(o.x[1])) << what;
    }
}

std::string id_name(const ::testing::TestParamInfo<int> &info) {
    return zefra_algorithm_to_string(static_cast<zefra_algorithm>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllIds, Hostile, ::testing::Range(0, static_cast<int>(ZEFRA_NUM_ALGORITHMS)),
                         id_name);

}  // namespace
