// The observer: it sees every value the run receives, in order, at the
// caller's point and with the caller's sign, with the best value so far; it
// may stop the run; its data follows the munge hooks. And the counts of the
// run's objective values by class.
#include "interface/optimizer.h"

#include <zefra.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

struct Received {
    std::vector<double> x;
    double f;
    double best_f;  // observer only
};

// What the callbacks of one run share.
struct Log {
    std::vector<Received> objective;  // every value the caller's callbacks returned, in order
    std::vector<Received> observed;
    int stop_at = 0;  // observer: force stop at this call (1-based), 0 never
    zefra_opt opt = nullptr;
    bool maximize = false;
};

// -|x - c|^2 maximized or |x - c|^2 minimized, c = (0.3, -0.7, 1.1, ...).
double shifted_value(unsigned n, const double *x, bool maximize) {
    double v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = x[i] - (0.3 + i * 0.4 - (i % 2) * 1.4);
        v += (i + 1) * d * d;
    }
    return maximize ? -v : v;
}

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *log = static_cast<Log *>(data);
    if (grad) {
        for (unsigned i = 0; i < n; ++i) {
            const double d = x[i] - (0.3 + i * 0.4 - (i % 2) * 1.4);
            grad[i] = (log->maximize ? -2.0 : 2.0) * (i + 1) * d;
        }
    }
    const double f = shifted_value(n, x, log->maximize);
    log->objective.push_back({std::vector<double>(x, x + n), f, 0});
    return f;
}

void batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    for (unsigned k = 0; k < m; ++k) result[k] = objective(n, x + k * n, nullptr, data);
}

void observer(unsigned n, const double *x, double f, double best_f, void *data) {
    auto *log = static_cast<Log *>(data);
    log->observed.push_back({std::vector<double>(x, x + n), f, best_f});
    if (log->stop_at > 0 && static_cast<int>(log->observed.size()) == log->stop_at)
        zefra_force_stop(log->opt);
}

double constraint(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = 1;
        grad[1] = 1;
        grad[2] = 0;
    }
    return x[0] + x[1] - 0.2;
}

struct Case {
    const char *name;
    zefra_algorithm algorithm;
    bool maximize;
    bool fixed;       // x1 fixed at 0.5 (eliminated by the derivative-free ids)
    bool batched;     // with a batch evaluator
    bool constrained; // x0 + x1 <= 0.2
    zefra_algorithm local;  // the composite's local method, or ZEFRA_NO_ALGORITHM
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

class ObserverSequence : public ::testing::TestWithParam<Case> {};

// Runs the case with log as the callbacks' and the observer's data.
zefra_result run_case(const Case &c, Log &log, double *x, double *f) {
    const unsigned n = 3;
    zefra_opt opt = zefra_create(c.algorithm, n);
    log.opt = opt;
    log.maximize = c.maximize;
    (c.maximize ? zefra_set_max_objective : zefra_set_min_objective)(opt, objective, &log);
    zefra_set_lower_bounds1(opt, -2);
    zefra_set_upper_bounds1(opt, 2);
    if (c.fixed) {
        zefra_set_lower_bound(opt, 1, 0.5);
        zefra_set_upper_bound(opt, 1, 0.5);
    }
    if (c.batched) zefra_set_batch_objective(opt, batch, &log);
    if (c.constrained) zefra_add_inequality_constraint(opt, constraint, nullptr, 1e-8);
    if (c.local != ZEFRA_NO_ALGORITHM) {
        zefra_opt local = zefra_create(c.local, n);
        zefra_set_xtol_rel(local, 1e-6);
        zefra_set_local_optimizer(opt, local);
        zefra_destroy(local);
    }
    zefra_srand(7);
    zefra_set_xtol_rel(opt, 1e-6);
    zefra_set_maxeval(opt, 400);
    zefra_set_observer(opt, observer, &log);
    x[0] = 0.1;
    x[1] = 0.5;
    x[2] = -0.2;
    const zefra_result r = zefra_optimize(opt, x, f);
    zefra_destroy(opt);
    return r;
}

// The observer's sequence is the caller's sequence of values, bit for bit,
// and best_f is the running best in the caller's sense.
TEST_P(ObserverSequence, SeesEveryValueInOrderWithTheCallersSign) {
    const Case &c = GetParam();
    Log log;
    double x[3], f;
    const zefra_result r = run_case(c, log, x, &f);
    ASSERT_GT(r, 0) << zefra_result_to_string(r);
    ASSERT_GE(log.objective.size(), 6u);
    ASSERT_EQ(log.observed.size(), log.objective.size());
    double best = NAN;
    for (size_t k = 0; k < log.objective.size(); ++k) {
        const Received &o = log.observed[k], &e = log.objective[k];
        ASSERT_EQ(0, std::memcmp(o.x.data(), e.x.data(), sizeof(double) * 3)) << "call " << k;
        ASSERT_EQ(o.f, e.f) << "call " << k;
        if (c.fixed) {
            ASSERT_EQ(o.x[1], 0.5);
        }
        if (std::isnan(best) || (c.maximize ? e.f > best : e.f < best)) best = e.f;
        ASSERT_EQ(o.best_f, best) << "call " << k;
    }
    // The run's answer is one of the values observed, the best one when
    // unconstrained.
    if (!c.constrained) {
        EXPECT_EQ(f, log.observed.back().best_f);
    }
}

const Case kCases[] = {
    {"NelderMeadMinimized", ZEFRA_LN_NELDERMEAD, false, false, false, false, ZEFRA_NO_ALGORITHM},
    {"CobylaMaximizedFixed", ZEFRA_LN_COBYLA, true, true, false, false, ZEFRA_NO_ALGORITHM},
    {"LbfgsMaximizedFixed", ZEFRA_LD_LBFGS, true, true, false, false, ZEFRA_NO_ALGORITHM},
    {"CrsBatchedMaximizedFixed", ZEFRA_GN_CRS2_LM, true, true, true, false, ZEFRA_NO_ALGORITHM},
    {"IsresBatchedConstrained", ZEFRA_GN_ISRES, false, false, true, true, ZEFRA_NO_ALGORITHM},
    {"AuglagConstrained", ZEFRA_AUGLAG, false, false, false, true, ZEFRA_LN_BOBYQA},
    {"MlslBatched", ZEFRA_G_MLSL_LDS, false, false, true, false, ZEFRA_LN_NELDERMEAD},
};

INSTANTIATE_TEST_SUITE_P(Runs, ObserverSequence, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A force stop from the observer ends the run at that value, serial or in a
// batch (which then acts as a stop at the batch's first point).
TEST(Observer, ForceStopEndsTheRunAtThatValue) {
    for (bool batched : {false, true}) {
        Log log;
        log.stop_at = 25;
        double x[3], f;
        const Case c{"", ZEFRA_GN_CRS2_LM, false, false, batched, false, ZEFRA_NO_ALGORITHM};
        EXPECT_EQ(ZEFRA_FORCED_STOP, run_case(c, log, x, &f)) << batched;
        // The batched run's first batch is the initial population of 10(n + 1).
        EXPECT_EQ(log.objective.size(), batched ? 40u : 25u);
    }
}

int destroyed = 0, copied = 0;
void *count_destroy(void *p) {
    if (p) ++destroyed;
    return p;
}
void *count_copy(void *p) {
    ++copied;
    return p;
}

// The observer's data follows the munge hooks like the batch evaluator's; a
// null observer removes it, and copies keep it.
TEST(Observer, DataFollowsTheMungeHooksAndNullRemoves) {
    Log log, other;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_min_objective(opt, objective, nullptr);
    zefra_set_munge(opt, count_destroy, count_copy);
    destroyed = copied = 0;
    EXPECT_EQ(ZEFRA_SUCCESS, zefra_set_observer(opt, observer, &log));
    EXPECT_EQ(ZEFRA_SUCCESS, zefra_set_observer(opt, observer, &other));
    EXPECT_EQ(destroyed, 1);  // log's data given up
    zefra_opt copy = zefra_copy(opt);
    EXPECT_EQ(copied, 1);
    zefra_set_observer(copy, nullptr, nullptr);
    EXPECT_EQ(destroyed, 2);
    zefra_set_munge(copy, nullptr, nullptr);
    zefra_set_min_objective(copy, objective, &log);
    zefra_set_maxeval(copy, 20);
    double x[2] = {1, 1}, f;
    EXPECT_EQ(ZEFRA_MAXEVAL_REACHED, zefra_optimize(copy, x, &f));
    EXPECT_TRUE(log.observed.empty());
    EXPECT_EQ(log.objective.size(), 20u);
    zefra_destroy(copy);
    zefra_destroy(opt);
    EXPECT_EQ(destroyed, 3);  // other's, by the original
    EXPECT_EQ(ZEFRA_INVALID_ARGS, zefra_set_observer(nullptr, observer, nullptr));
}

// Values by class: NaN, +inf, -inf and finite, batch values included.
double classes(unsigned, const double *x, double *, void *data) {
    auto *calls = static_cast<int *>(data);
    const int k = (*calls)++;
    if (k < 3) return NAN;
    if (k == 5) return HUGE_VAL;
    return x[0] * x[0] + x[1] * x[1];
}
void classes_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    for (unsigned k = 0; k < m; ++k)
        result[k] = k == 0 ? -HUGE_VAL : classes(n, x + k * n, nullptr, data);
}

TEST(EvaluationCounts, CountTheRunsValuesByClass) {
    int calls = 0;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_min_objective(opt, classes, &calls);
    zefra_set_maxeval(opt, 30);
    double x[2] = {1, 1}, f;
    EXPECT_EQ(ZEFRA_MAXEVAL_REACHED, zefra_optimize(opt, x, &f));
    const zefra_internal::EvaluationCounts &c = opt->evaluation_counts;
    EXPECT_EQ(c.nan, 3u);
    EXPECT_EQ(c.plus_inf, 1u);
    EXPECT_EQ(c.minus_inf, 0u);
    EXPECT_EQ(c.finite, 26u);
    EXPECT_EQ(c.total(), 30u);
    EXPECT_EQ(c.best_f, f);

    // A new run starts from zero; a batch's values count, the unused ones too.
    calls = 0;
    zefra_opt crs = zefra_create(ZEFRA_GN_CRS2_LM, 2);
    zefra_set_min_objective(crs, classes, &calls);
    zefra_set_batch_objective(crs, classes_batch, &calls);
    zefra_set_lower_bounds1(crs, -1);
    zefra_set_upper_bounds1(crs, 1);
    zefra_set_maxeval(crs, 50);
    zefra_srand(3);
    EXPECT_EQ(ZEFRA_MAXEVAL_REACHED, zefra_optimize(crs, x, &f));
    const zefra_internal::EvaluationCounts &b = crs->evaluation_counts;
    EXPECT_EQ(b.minus_inf, 1u);
    EXPECT_EQ(b.nan, 3u);
    EXPECT_EQ(b.total(), 50u);
    EXPECT_EQ(b.best_f, -HUGE_VAL);
    zefra_destroy(crs);
    zefra_destroy(opt);
}

}  // namespace
