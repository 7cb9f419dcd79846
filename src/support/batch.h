// Batch evaluation of a set of points whose places do not depend on each
// other's values. Every method does it the same way: it builds its set, the
// set is evaluated (with a batch evaluator in the run in one call, else or
// beyond the values the batch gave point by point), and the method takes the
// values in the order of its serial run, counting and testing each as it
// would a fresh evaluation, so that a run is the same with and without a
// batch evaluator. The one exception is a method that runs a subordinate
// optimizer (MLSL, the augmented Lagrangian): it lends the subordinate a
// batch evaluator of its own (LentBatchObjective), and the subordinate's sets
// then follow the same way. Private to the library.
#ifndef ZEFRA_SUPPORT_BATCH_H
#define ZEFRA_SUPPORT_BATCH_H

#include <zefra.h>
#include <zefra/support.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace zefra::support {

// Hands all count points (row after row) to the run's batch evaluator, for a
// method whose serial run evaluates the whole set even beyond its budget; a
// slot the evaluator leaves unwritten reads as NaN.
inline void batch_whole_set(const zefra_stopping *stop, unsigned count, unsigned n,
                            const double *points, double *values) {
    std::fill(values, values + count, std::nan(""));
    stop->batch(count, values, n, points, stop->batch_data);
}

class BatchedSet {
public:
    // Hands count points of n coordinates (point i at points + i * stride) to
    // the run's batch evaluator, as many as the budget has left. Without a
    // batch evaluator (or memory for the packed copy) it holds no values, and
    // the algorithm evaluates every point itself.
    unsigned evaluate(const zefra_stopping *stop, unsigned n, const double *points,
                      unsigned count, std::size_t stride) {
        held_ = 0;
        if (!stop->batch || count == 0) return 0;
        try {
            values_.resize(count);
            const double *packed = points;
            if (stride != n && n > 0) {
                packed_.resize(static_cast<std::size_t>(count) * n);
                for (unsigned i = 0; i < count; ++i)
                    std::memcpy(&packed_[static_cast<std::size_t>(i) * n], points + i * stride,
                                sizeof(double) * n);
                packed = packed_.data();
            }
            held_ = zefra_batch_values(stop, count, n, packed, values_.data());
        } catch (const std::bad_alloc &) {
            held_ = 0;
        }
        return held_;
    }

    // Contiguous points (stride n).
    unsigned evaluate(const zefra_stopping *stop, unsigned n, const double *points,
                      unsigned count) {
        return evaluate(stop, n, points, count, n);
    }

    // Whether the batch gave the value of point i of the set.
    bool has(unsigned i) const { return i < held_; }
    double value(unsigned i) const { return values_[i]; }

    // The value of point i (at x): the batch's, or f's when the batch did not
    // give it.
    double value_or_evaluate(unsigned i, zefra_func f, void *f_data, unsigned n,
                             const double *x) const {
        return has(i) ? values_[i] : f(n, x, nullptr, f_data);
    }

    // Forgets the values (the set is used up).
    void clear() { held_ = 0; }

private:
    std::vector<double> packed_, values_;
    unsigned held_ = 0;
};

// Fills the values of m points (row after row) for a subordinate optimizer's
// batch evaluator: the run's batch evaluator gives those the budget has left,
// the objective the rest (a batch holds real values only).
inline void batch_or_evaluate(const zefra_stopping *stop, unsigned m, unsigned n, const double *x,
                              double *result, zefra_func f, void *f_data) {
    const unsigned given = zefra_batch_values(stop, m, n, x, result);
    for (unsigned k = given; k < m; ++k)
        result[k] = f(n, x + static_cast<std::size_t>(k) * n, nullptr, f_data);
}

// Whether the run has a batch evaluator: algorithms that must gather a set's
// points before evaluating them do so only then, keeping the serial run as it
// is.
inline bool has_batch(const zefra_stopping *stop) { return stop->batch != nullptr; }

// A batch evaluator and its user data as an optimizer holds them (bf null:
// none).
struct BatchObjective {
    zefra_bfunc bf;
    void *bf_data;
};

// Gives opt the batch evaluator b and returns the one it held, without the
// munge hooks (neither is the caller's to release or copy): for a method that
// lends its own run's evaluator to a subordinate optimizer and later gives
// the previous one back the same way.
BatchObjective exchange_batch_objective(zefra_opt opt, BatchObjective b);

// Lends a subordinate optimizer a batch evaluator for the lifetime of the
// object, giving it back its previous one after.
class LentBatchObjective {
public:
    LentBatchObjective(zefra_opt opt, BatchObjective b)
        : opt_(opt), previous_(exchange_batch_objective(opt, b)) {}
    ~LentBatchObjective() { exchange_batch_objective(opt_, previous_); }
    LentBatchObjective(const LentBatchObjective &) = delete;
    LentBatchObjective &operator=(const LentBatchObjective &) = delete;

private:
    zefra_opt opt_;
    BatchObjective previous_;
};

}  // namespace zefra::support

#endif
