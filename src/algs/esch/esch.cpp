// ESCH: a (μ+λ) evolutionary strategy (C. H. da Silva Santos). Each
// generation builds the offspring by one-point crossover of two random
// parents, replaces a tenth of all offspring coordinates by truncated Cauchy
// draws, evaluates the offspring, and keeps the best of parents and
// offspring together as the next parents.

#include "algs/esch/esch.h"
#include "support/batch.h"
#include "support/population.h"

#include <zefra/algorithms.h>
#include <zefra/random.h>
#include <zefra/rescale.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace zefra::esch_impl {
namespace {

// Ascending fitness with NaN after every number, so that members with
// undefined values are dropped first.
int compare_fitness(void *, const void *a, const void *b) {
    return zefra::support::compare_nan_last(static_cast<const esch_member *>(a)->fitness,
                                            static_cast<const esch_member *>(b)->fitness);
}

class Esch {
public:
    Esch(unsigned n, zefra_func f, void *f_data, const double *lb, const double *ub, double *x,
         double *minf, zefra_stopping *stop, unsigned np, unsigned no)
        : n_(n), f_(f), f_data_(f_data), lb_(lb), ub_(ub), x_(x), minf_(minf), stop_(stop),
          np_(np), no_(no),
          pool_(static_cast<std::size_t>(np + no) * n),
          merged_(static_cast<std::size_t>(np) + no) {
        // parents_ and offspring_ are views into merged_; their buffers are
        // carved from the pool in member order.
        for (std::size_t k = 0; k < merged_.size(); ++k) merged_[k] = {pool_.data() + k * n_, 0};
    }

    zefra_result run() {
        for (unsigned k = 0; k < np_; ++k) randomize(merged_[k]);
        std::copy(x_, x_ + n_, parent(0).x);
        for (unsigned k = 0; k < no_; ++k) randomize(offspring(k));
        const zefra_result parents_result = evaluate_members(0, np_);
        if (parents_result != ZEFRA_SUCCESS) return parents_result;
        for (;;) {
            crossover();
            mutate();
            const zefra_result r = evaluate_members(np_, no_);
            if (r != ZEFRA_SUCCESS) return r;
            // Parents and offspring already lie in merged_ in that order:
            // sorting it is the selection.
            zefra_qsort_r(merged_.data(), merged_.size(), sizeof(esch_member), nullptr,
                          compare_fitness);
        }
    }

private:
    esch_member &parent(unsigned k) { return merged_[k]; }
    esch_member &offspring(unsigned k) { return merged_[np_ + k]; }

    void randomize(esch_member &e) {
        for (unsigned j = 0; j < n_; ++j) e.x[j] = cauchy_coordinate(lb_[j], ub_[j]);
    }

    // Evaluates count members of merged_ from first on, in order: the parents
    // once at the start, the offspring in every generation. No member's
    // place depends on another's value, so with a batch evaluator they all go
    // to it in one call before their values are taken in order.
    zefra_result evaluate_members(unsigned first, unsigned count) {
        if (support::has_batch(stop_)) batch_members(first, count);
        for (unsigned k = 0; k < count; ++k) {
            const zefra_result r = evaluate(merged_[first + k], k);
            if (r != ZEFRA_SUCCESS) return r;
        }
        return ZEFRA_SUCCESS;
    }

    // The members' points, gathered in order (selection leaves their buffers
    // anywhere in the pool), to the batch evaluator.
    void batch_members(unsigned first, unsigned count) {
        batch_.clear();
        try {
            points_.resize(static_cast<std::size_t>(count) * n_);
        } catch (const std::bad_alloc &) {
            return;  // then every member is evaluated on its own
        }
        for (unsigned k = 0; k < count; ++k) {
            const double *xk = merged_[first + k].x;
            std::copy(xk, xk + n_, points_.data() + static_cast<std::size_t>(k) * n_);
        }
        batch_.evaluate(stop_, n_, points_.data(), count);
    }

    // Evaluates member e, the k-th of its set (its value may come from the
    // batch), and keeps the best; ZEFRA_SUCCESS means go on.
    zefra_result evaluate(esch_member &e, unsigned k) {
        e.fitness = batch_.value_or_evaluate(k, f_, f_data_, n_, e.x);
        ++*stop_->nevals;
        if (e.fitness < *minf_) {
            *minf_ = e.fitness;
            std::copy(e.x, e.x + n_, x_);
        }
        if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
        if (*minf_ < stop_->stopval) return ZEFRA_STOPVAL_REACHED;
        if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
        if (zefra_stop_time(stop_)) return ZEFRA_MAXTIME_REACHED;
        return ZEFRA_SUCCESS;
    }

    // One-point crossover: coordinates before the cut from parent p1, the
    // rest from parent p2.
    void crossover() {
        for (unsigned k = 0; k < no_; ++k) {
            const unsigned p1 = static_cast<unsigned>(zefra_iurand(static_cast<int>(np_)));
            const unsigned p2 = static_cast<unsigned>(zefra_iurand(static_cast<int>(np_)));
            const unsigned cut = static_cast<unsigned>(zefra_iurand(static_cast<int>(n_)));
            double *child = offspring(k).x;
            const double *a = parent(p1).x, *b = parent(p2).x;
            std::copy(a, a + cut, child);
            std::copy(b + cut, b + n_, child + cut);
        }
    }

    // Replaces a tenth of all offspring coordinates (at least one) by
    // random ones.
    void mutate() {
        const unsigned long long total = static_cast<unsigned long long>(no_) * n_;
        const unsigned long long count = total < kMutationRatio ? 1 : total / kMutationRatio;
        for (unsigned long long i = 0; i < count; ++i) {
            const unsigned k = static_cast<unsigned>(zefra_iurand(static_cast<int>(no_)));
            const unsigned j = static_cast<unsigned>(zefra_iurand(static_cast<int>(n_)));
            offspring(k).x[j] = cauchy_coordinate(lb_[j], ub_[j]);
        }
    }

    const unsigned n_;
    const zefra_func f_;
    void *const f_data_;
    const double *const lb_, *const ub_;
    double *const x_;     // best point evaluated (the caller's x)
    double *const minf_;  // its value
    zefra_stopping *const stop_;
    const unsigned np_;  // parents
    const unsigned no_;  // offspring
    std::vector<double> pool_;          // coordinates of all members
    std::vector<esch_member> merged_;   // parents, then offspring
    std::vector<double> points_;        // the points of a batch, row after row
    support::BatchedSet batch_;         // their values (none without a batch evaluator)
};

}  // namespace
}  // namespace zefra::esch_impl

extern "C" {

ZEFRA_EXPORT zefra_result chevolutionarystrategy(unsigned n, zefra_func f, void *f_data,
                                                 const double *lb, const double *ub, double *x,
                                                 double *minf, zefra_stopping *stop, unsigned np,
                                                 unsigned no) {
    using namespace zefra::esch_impl;
    if (np == 0) np = kDefaultParents;
    if (no == 0) no = kDefaultOffspring;
    // The random indices are drawn as ints.
    if (n == 0 || n > INT_MAX || np > INT_MAX || no > INT_MAX) {
        zefra_stop_msg(stop, "esch cannot handle %u variables, %u parents and %u offspring", n,
                       np, no);
        return ZEFRA_INVALID_ARGS;
    }
    for (unsigned j = 0; j < n; ++j) {
        if (!std::isfinite(ub[j] - lb[j])) {
            zefra_stop_msg(stop, "esch requires a finite search region");
            return ZEFRA_INVALID_ARGS;
        }
    }
    try {
        Esch run(n, f, f_data, lb, ub, x, minf, stop, np, no);
        return run.run();
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
