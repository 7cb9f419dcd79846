// A batch evaluator for the tests of the methods that hand sets of points to
// one: it evaluates through a global_test::Recorder's function and appends
// every point and value to the recorder's history, so that the history of a
// batched run lists its points in the order the run handed them over (by
// batch or by single evaluation), and it notes the size of every call. Also
// the serial run and the batched run of one case, side by side.
#ifndef ZEFRA_TESTS_SERIAL_AND_BATCHED_H
#define ZEFRA_TESTS_SERIAL_AND_BATCHED_H

#include "common/alloc_hook.h"
#include "common/global_problems.h"
#include <zefra.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace batched_runs {

struct BatchLog {
    global_test::Recorder *rec = nullptr;
    std::vector<unsigned> sizes;  // points per call, in call order
    int force_in_call = 0;        // force a stop in this call (1-based; 0: never)
    int numevals_at_force = -1;   // the run's count when it did
};

inline void logged_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto &b = *static_cast<BatchLog *>(data);
    b.sizes.push_back(m);
    for (unsigned k = 0; k < m; ++k) {
        const double *xk = x + static_cast<std::size_t>(k) * n;
        result[k] = b.rec->f(xk, nullptr);
        b.rec->history.insert(b.rec->history.end(), xk, xk + n);
        b.rec->history.push_back(result[k]);
    }
    if (b.force_in_call == static_cast<int>(b.sizes.size())) {
        b.numevals_at_force = zefra_get_numevals(b.rec->opt);
        zefra_force_stop(b.rec->opt);
    }
}

// One case run twice from the same seed: serially and with the logging batch
// evaluator. configure sets both optimizers up alike; the serial objective
// may force a stop at a call (1-based), the batch evaluator in a call.
struct SerialAndBatched {
    std::unique_ptr<global_test::Problem> serial, batched;
    BatchLog log;
    zefra_result serial_result = ZEFRA_FAILURE, batched_result = ZEFRA_FAILURE;

    SerialAndBatched(zefra_algorithm a, const global_test::TestFunction &t,
                     const std::function<void(global_test::Problem &)> &configure,
                     int serial_force_at = -1, int batch_force_in_call = 0,
                     unsigned seed = 2026)
        : serial(new global_test::Problem(a, t)), batched(new global_test::Problem(a, t)) {
        configure(*serial);
        configure(*batched);
        serial->rec.force_at = serial_force_at;
        log.rec = &batched->rec;
        log.force_in_call = batch_force_in_call;
        zefra_set_batch_objective(batched->opt, logged_batch, &log);
        zefra_srand(seed);
        serial_result = serial->run();
        zefra_srand(seed);
        batched_result = batched->run();
    }

    // The same result, value, point and count, bit for bit.
    void expect_same_outcome() const {
        EXPECT_EQ(batched_result, serial_result);
        EXPECT_EQ(zefra_get_numevals(batched->opt), zefra_get_numevals(serial->opt));
        EXPECT_EQ(std::memcmp(&batched->f, &serial->f, sizeof(double)), 0)
            << batched->f << " vs " << serial->f;
        EXPECT_EQ(batched->x, serial->x);
    }

    // The batched run handed over the serial run's points in the serial order;
    // extra (the values computed in vain after a stop inside a batch) more
    // points follow.
    void expect_serial_points_then(std::size_t extra) const {
        const std::vector<double> &s = serial->rec.history, &b = batched->rec.history;
        const std::size_t stride = serial->x.size() + 1;
        ASSERT_EQ(b.size(), s.size() + extra * stride);
        EXPECT_TRUE(std::equal(s.begin(), s.end(), b.begin()));
    }

    unsigned batched_points() const {
        unsigned total = 0;
        for (unsigned m : log.sizes) total += m;
        return total;
    }
};

// Branin without allocating (for the allocation-failure sweep), one point or
// a batch of them.
inline double plain_branin(unsigned, const double *x, double *grad, void *) {
    return global_test::branin(x, grad);
}
inline void plain_branin_batch(unsigned m, double *result, unsigned n, const double *x, void *) {
    for (unsigned k = 0; k < m; ++k) result[k] = global_test::branin(x + k * n, nullptr);
}

struct PlainOutcome {
    zefra_result result = ZEFRA_FAILURE;
    double f = 0;
    double x[2] = {2.5, 7.5};
    int numevals = 0;
};

// One run of algorithm a on Branin (configure adds the settings), with the
// batch evaluator when with_batch, failing the k-th allocation when k > 0.
inline PlainOutcome plain_run(zefra_algorithm a, const std::function<void(zefra_opt)> &configure,
                              bool with_batch, int k, bool *failed = nullptr) {
    PlainOutcome o;
    zefra_opt opt = zefra_create(a, 2);
    const double lb[2] = {-5, 0}, ub[2] = {10, 15};
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_min_objective(opt, plain_branin, nullptr);
    if (with_batch) zefra_set_batch_objective(opt, plain_branin_batch, nullptr);
    configure(opt);
    zefra_srand(2026);
    zefra_test::fail_allocation(k);
    o.result = zefra_optimize(opt, o.x, &o.f);
    if (failed) *failed = zefra_test::allocation_failed();
    zefra_test::fail_allocation(0);
    o.numevals = zefra_get_numevals(opt);
    zefra_destroy(opt);
    return o;
}

// Every allocation of a batched run made to fail in turn: the run either ends
// with OUT_OF_MEMORY or, where the batch had no memory, evaluates its points
// one by one and ends as the serial run does; nothing leaks.
inline void expect_allocation_failures_end_cleanly(
    zefra_algorithm a, const std::function<void(zefra_opt)> &configure) {
    const PlainOutcome serial = plain_run(a, configure, false, 0);
    int same_as_serial = 0;
    for (int k = 1;; ++k) {
        const long live = zefra_test::live_blocks();
        bool failed = false;
        const PlainOutcome o = plain_run(a, configure, true, k, &failed);
        EXPECT_EQ(zefra_test::live_blocks(), live) << "allocation " << k;
        if (!failed) {
            // Past the last allocation: the run itself is the serial one.
            EXPECT_EQ(o.result, serial.result);
            EXPECT_EQ(o.numevals, serial.numevals);
            break;
        }
        if (o.result == ZEFRA_OUT_OF_MEMORY) continue;
        ++same_as_serial;
        EXPECT_EQ(o.result, serial.result) << "allocation " << k;
        EXPECT_EQ(o.numevals, serial.numevals) << "allocation " << k;
        EXPECT_EQ(std::memcmp(&o.f, &serial.f, sizeof(double)), 0) << "allocation " << k;
        EXPECT_EQ(std::memcmp(o.x, serial.x, sizeof o.x), 0) << "allocation " << k;
    }
    EXPECT_GT(same_as_serial, 0) << "no allocation failure fell back to the serial evaluation";
}

}  // namespace batched_runs

#endif
