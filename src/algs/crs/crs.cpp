// Controlled random search with local mutation (CRS2-LM).
//
// A population of N points spread over the box is kept sorted by value in a
// red-black tree. Each trial reflects one randomly chosen population point
// through the centroid of the best point and n - 1 other random points; a
// trial better than the worst point replaces it. A failed reflection is
// followed by one local-mutation step near the best point before a fresh
// reflection is drawn.
#include <zefra/algorithms.h>
#include <zefra/random.h>
#include <zefra/rbtree.h>
#include <zefra/support.h>

#include "support/batch.h"
#include "support/population.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kPopulationPerDimension = 10;  // default N = 10 (n + 1)

using zefra::support::OwnedTree;
using zefra::support::precedes_nan_last;
using zefra::support::SobolPtr;

// Population rows [f, x...] by value, NaN values after every number (so the
// tree keeps a total order and a NaN row is always the first to go), ties
// broken by row address.
int compare_rows(zefra_rb_key k1, zefra_rb_key k2) {
    if (const int by_value = zefra::support::compare_nan_last(k1[0], k2[0])) return by_value;
    return k1 < k2 ? -1 : (k1 > k2 ? 1 : 0);
}

class Crs2 {
public:
    Crs2(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
         zefra_stopping *stop, int N)
        : n_(n), f_(f), f_data_(f_data), lb_(lb), ub_(ub), stop_(stop), N_(N),
          ps_(static_cast<std::size_t>(n + 1) * (static_cast<std::size_t>(N) + 1)) {}

    zefra_result run(double *x, double *minf, int lds);

private:
    double *row(int i) { return ps_.data() + static_cast<std::size_t>(i) * (n_ + 1); }
    int row_index(const double *r) const {
        return static_cast<int>((r - ps_.data()) / (n_ + 1));
    }
    double *trial() { return row(N_); }  // the trial point p

    double evaluate(double *r) {
        r[0] = f_(static_cast<unsigned>(n_), r + 1, nullptr, f_data_);
        ++*stop_->nevals;
        return r[0];
    }
    // Row i of the initial population takes its value from the batch when
    // the batch gave one.
    double evaluate_initial(int i, const zefra::support::BatchedSet &batch) {
        double *r = row(i);
        r[0] = batch.value_or_evaluate(static_cast<unsigned>(i), f_, f_data_,
                                       static_cast<unsigned>(n_), r + 1);
        ++*stop_->nevals;
        return r[0];
    }
    void clamp(double *p) const {
        for (int k = 0; k < n_; ++k) {
            if (p[k] > ub_[k])
                p[k] = ub_[k];
            else if (p[k] < lb_[k])
                p[k] = lb_[k];
        }
    }
    zefra_result initial_population(double *x, int lds);
    zefra_result batched_initial_population(double *x, zefra_sobol sobol);
    zefra_result file_initial(double *r);
    void random_trial(const double *best);
    void local_mutation(const double *best);
    zefra_result budget_result() const {
        if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
        if (zefra_stop_time(stop_)) return ZEFRA_MAXTIME_REACHED;
        return ZEFRA_SUCCESS;
    }
    // The stopping tests after each evaluation of the initial population.
    zefra_result initial_result(double value) const {
        if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
        if (value < stop_->stopval) return ZEFRA_STOPVAL_REACHED;
        return budget_result();
    }

    int n_;
    zefra_func f_;
    void *f_data_;
    const double *lb_, *ub_;
    zefra_stopping *stop_;
    int N_;                   // population size
    std::vector<double> ps_;  // N + 1 rows [f, x]: the population, then the trial point
    OwnedTree tree_{compare_rows};
};

// Evaluates the starting point and N - 1 points spread over the box.
// Throws std::bad_alloc when a tree node cannot be allocated.
zefra_result Crs2::initial_population(double *x, int lds) {
    SobolPtr sobol;
    if (lds) {
        sobol.reset(zefra_sobol_create(static_cast<unsigned>(n_)));
        if (sobol) zefra_sobol_skip(sobol.get(), static_cast<unsigned>(N_), trial() + 1);
    }
    if (zefra::support::has_batch(stop_)) return batched_initial_population(x, sobol.get());
    zefra_result result = ZEFRA_SUCCESS;
    for (int i = 0; i < N_ && result == ZEFRA_SUCCESS; ++i) {
        double *r = row(i);
        if (i == 0)
            std::copy(x, x + n_, r + 1);
        else
            zefra::support::draw_point(sobol.get(), n_, lb_, ub_, r + 1);
        evaluate(r);
        result = file_initial(r);
    }
    return result;
}

// No point of the initial population depends on a value: all N are drawn
// first (in the serial order) and go to the batch evaluator in one call; the
// values are then filed and tested one by one as the serial run does.
zefra_result Crs2::batched_initial_population(double *x, zefra_sobol sobol) {
    std::copy(x, x + n_, row(0) + 1);
    for (int i = 1; i < N_; ++i) zefra::support::draw_point(sobol, n_, lb_, ub_, row(i) + 1);
    zefra::support::BatchedSet batch;
    batch.evaluate(stop_, static_cast<unsigned>(n_), row(0) + 1, static_cast<unsigned>(N_),
                   static_cast<std::size_t>(n_) + 1);
    zefra_result result = ZEFRA_SUCCESS;
    for (int i = 0; i < N_ && result == ZEFRA_SUCCESS; ++i) {
        evaluate_initial(i, batch);
        result = file_initial(row(i));
    }
    return result;
}

// Files an evaluated row of the initial population and applies the stopping
// tests. Throws std::bad_alloc when a tree node cannot be allocated.
zefra_result Crs2::file_initial(double *r) {
    if (!zefra_rb_tree_insert(tree_.get(), r)) throw std::bad_alloc();
    return initial_result(r[0]);
}

// p = 2 G - x_r: G the centroid of the best point and n - 1 random rows, x_r
// one further random row; the n rows are distinct, drawn in increasing row
// order by sequential selection sampling, and the best row is never drawn.
void Crs2::random_trial(const double *best) {
    double *p = trial() + 1;
    std::copy(best + 1, best + 1 + n_, p);
    const int i0 = row_index(best);
    const int jn = zefra_iurand(n_);  // which drawn row is reflected
    int drawn = 0;                    // rows used so far
    auto use_row = [&](int i) {
        const double *xi = row(i) + 1;
        if (drawn++ == jn) {
            const double reflection = -0.5 * n_;
            for (int k = 0; k < n_; ++k) p[k] = std::fma(reflection, xi[k], p[k]);
        } else {
            for (int k = 0; k < n_; ++k) p[k] += xi[k];
        }
    };
    auto skip_best = [i0](int i) { return i == i0 ? i + 1 : i; };

    int Nleft = N_ - 1;          // rows still available
    int nleft = n_;              // rows still to draw
    int Nfree = Nleft - nleft;   // rows that may still be passed over
    int i = skip_best(0);
    while (nleft > 1) {
        double q = static_cast<double>(Nfree) / Nleft;  // chance of passing row i over
        const double v = zefra_urand(0, 1);
        while (q > v) {
            i = skip_best(i + 1);
            --Nfree;
            --Nleft;
            q = q * Nfree / Nleft;
        }
        use_row(i);
        i = skip_best(i + 1);
        --Nleft;
        --nleft;
    }
    i = skip_best(i + zefra_iurand(Nleft));
    use_row(i);

    const double scale = 2.0 / n_;
    for (int k = 0; k < n_; ++k) p[k] *= scale;
    clamp(p);
}

// Moves p towards (and past) the best point by a random fraction per coordinate.
void Crs2::local_mutation(const double *best) {
    double *p = trial() + 1;
    for (int i = 0; i < n_; ++i) {
        const double w = zefra_urand(0, 1);
        p[i] = std::fma(-w, p[i], best[1 + i] * (1 + w));
    }
    clamp(p);
}

zefra_result Crs2::run(double *x, double *minf, int lds) {
    zefra_result result = initial_population(x, lds);
    zefra_rb_tree *t = tree_.get();
    const double *best = zefra_rb_tree_min(t)->k;
    *minf = best[0];
    std::copy(best + 1, best + 1 + n_, x);

    double *p = trial();
    while (result == ZEFRA_SUCCESS) {
        best = zefra_rb_tree_min(t)->k;
        zefra_rb_node *worst = zefra_rb_tree_max(t);
        random_trial(best);
        bool mutation_allowed = true;
        for (;;) {
            evaluate(p);
            if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
            if (precedes_nan_last(p[0], worst->k[0])) break;
            result = budget_result();
            if (result != ZEFRA_SUCCESS) return result;
            if (mutation_allowed) {
                local_mutation(best);
                mutation_allowed = false;
            } else {
                random_trial(best);
                mutation_allowed = true;
            }
        }
        std::copy(p, p + n_ + 1, worst->k);
        zefra_rb_tree_resort(t, worst);

        best = zefra_rb_tree_min(t)->k;
        if (precedes_nan_last(best[0], *minf)) {
            if (best[0] < stop_->stopval)
                result = ZEFRA_STOPVAL_REACHED;
            else if (zefra_stop_f(stop_, best[0], *minf))
                result = ZEFRA_FTOL_REACHED;
            else if (zefra_stop_x(stop_, best + 1, x))
                result = ZEFRA_XTOL_REACHED;
            *minf = best[0];
            std::copy(best + 1, best + 1 + n_, x);
        }
        // The budgets also bound runs in which every trial is accepted.
        const zefra_result budget = budget_result();
        if (budget != ZEFRA_SUCCESS) result = budget;
    }
    return result;
}

}  // namespace

extern "C" {

ZEFRA_EXPORT zefra_result crs_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                       const double *ub, double *x, double *minf,
                                       zefra_stopping *stop, int population, int lds) {
    const int N = population ? population : kPopulationPerDimension * (n + 1);
    if (N < n + 1) {
        zefra_stop_msg(stop, "population %d should be >= dimension + 1 = %d", N, n + 1);
        return ZEFRA_INVALID_ARGS;
    }
    try {
        Crs2 crs(n, f, f_data, lb, ub, stop, N);
        return crs.run(x, minf, lds);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
