// Runs of one configured optimizer with and without a batch evaluator, with
// the log of every point the run asked for: the objective's points and the
// batches' points, in the order they were asked for. A method that batches
// only sets of points whose places depend on no value evaluates, batch or
// not, the same points in the same order.
#ifndef ZEFRA_TEST_COMMON_BATCH_LOG_H
#define ZEFRA_TEST_COMMON_BATCH_LOG_H

#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace zefra_test {

// The three-variable test objectives of the local methods' batch tests: a
// quadratic bowl, and a bowl with a coupling term and a quartic one.
inline double quadratic_bowl(const double *x) {
    return (x[0] - 1) * (x[0] - 1) + 2 * (x[1] + 0.5) * (x[1] + 0.5) +
           (x[2] - x[0]) * (x[2] - x[0]);
}
inline double quartic_bowl(const double *x) {
    return (x[0] - 1) * (x[0] - 1) + 2 * (x[1] + 0.5) * (x[1] + 0.5) +
           std::pow(x[2] - x[0] * x[1], 2) + 0.1 * std::pow(x[0] + x[2], 4);
}
// The constraint x0 + x1 + x2 <= 1 of the constrained ones.
inline double plane(unsigned, const double *x, double *, void *) { return x[0] + x[1] + x[2] - 1; }

struct BatchLog {
    std::function<double(const double *x)> value;
    std::vector<std::vector<double>> points;  // every point asked for, in order
    std::vector<std::vector<double>> batches; // each batch's points, row after row
    std::vector<unsigned> batch_sizes;
    int objective_calls = 0;

    static double objective(unsigned n, const double *x, double *grad, void *data) {
        auto *log = static_cast<BatchLog *>(data);
        EXPECT_EQ(grad, nullptr);
        ++log->objective_calls;
        log->points.emplace_back(x, x + n);
        return log->value(x);
    }

    static void batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
        auto *log = static_cast<BatchLog *>(data);
        log->batch_sizes.push_back(m);
        log->batches.emplace_back(x, x + static_cast<std::size_t>(m) * n);
        for (unsigned k = 0; k < m; ++k) {
            log->points.emplace_back(x + k * n, x + (k + 1) * n);
            result[k] = log->value(x + k * n);
        }
    }
};

struct LoggedRun {
    zefra_result result = ZEFRA_FAILURE;
    double f = 0;
    std::vector<double> x;
    int numevals = 0;
    BatchLog log;
};

// Runs the optimizer that make() returns (bounds, tolerances and the like
// already set) on value from x0 as a minimization, with the batch evaluator
// when batched.
inline LoggedRun run_logged(const std::function<zefra_opt()> &make,
                            const std::function<double(const double *)> &value,
                            const std::vector<double> &x0, bool batched) {
    LoggedRun run;
    run.log.value = value;
    zefra_opt opt = make();
    zefra_set_min_objective(opt, BatchLog::objective, &run.log);
    if (batched) zefra_set_batch_objective(opt, BatchLog::batch, &run.log);
    run.x = x0;
    run.result = zefra_optimize(opt, run.x.data(), &run.f);
    run.numevals = zefra_get_numevals(opt);
    zefra_destroy(opt);
    return run;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The batched run ends as the serial run does: result, count, point, value.
inline void expect_same_outcome(const LoggedRun &serial, const LoggedRun &batched) {
    EXPECT_EQ(batched.result, serial.result);
    EXPECT_EQ(batched.numevals, serial.numevals);
    EXPECT_TRUE(same_bits(batched.f, serial.f)) << batched.f << " vs " << serial.f;
    ASSERT_EQ(batched.x.size(), serial.x.size());
    for (std::size_t i = 0; i < serial.x.size(); ++i)
        EXPECT_TRUE(same_bits(batched.x[i], serial.x[i])) << "x[" << i << "]";
}

// The batched run ends as the serial run does and asked for the serial run's
// points in their order; only the tail of its last batch may be left over (a
// stop inside that batch).
inline void expect_same_run_and_points(const LoggedRun &serial, const LoggedRun &batched) {
    expect_same_outcome(serial, batched);
    const std::vector<std::vector<double>> &s = serial.log.points, &b = batched.log.points;
    ASSERT_GE(b.size(), s.size());
    const std::size_t left_over = b.size() - s.size();
    EXPECT_TRUE(left_over == 0 ||
                (!batched.log.batch_sizes.empty() && left_over < batched.log.batch_sizes.back()))
        << left_over << " points asked for beyond the serial run's";
    for (std::size_t k = 0; k < s.size(); ++k) {
        ASSERT_EQ(b[k].size(), s[k].size());
        for (std::size_t i = 0; i < s[k].size(); ++i)
            ASSERT_TRUE(same_bits(b[k][i], s[k][i])) << "point " << k << " coordinate " << i;
    }
    if (serial.log.batch_sizes.empty()) {
        EXPECT_EQ(static_cast<int>(s.size()), serial.log.objective_calls);
    }
}

}  // namespace zefra_test

#endif  // ZEFRA_TEST_COMMON_BATCH_LOG_H
