// ISRES: the improved stochastic ranking evolution strategy of Runarsson and
// Yao (2005) for bound-constrained problems with nonlinear inequality and
// equality constraints. Each generation evaluates the whole population,
// ranks it (by objective value when every member is feasible, by stochastic
// ranking of value and penalty otherwise), rebuilds the non-survivors by
// log-normal self-adaptive Gaussian mutation of the survivors, and moves the
// survivors by a differential step towards member 0.

#include "algs/isres/isres.h"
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

namespace zefra::isres_impl {
namespace {

// Members with undefined objective values rank last.
using zefra::support::compare_nan_last;

int compare_ranks_by_value(void *thunk, const void *a, const void *b) {
    const auto *value = static_cast<const double *>(thunk);
    return compare_nan_last(value[*static_cast<const int *>(a)], value[*static_cast<const int *>(b)]);
}

// The problem as the entry received it.
struct Problem {
    int n;
    zefra_func f;
    void *f_data;
    int m;                  // inequality constraint records
    zefra_constraint *fc;
    int p;                  // equality constraint records
    zefra_constraint *h;
    const double *lb, *ub;
    zefra_stopping *stop;
};

// One run of the strategy: the population, its steps and the best record.
class Isres {
public:
    Isres(const Problem &pb, int population, double *x, double *minf)
        : pb_(pb), n_(static_cast<std::size_t>(pb.n)), population_(population),
          mu_(survivor_count(population)), x_(x), minf_(minf),
          tau_(1 / std::sqrt(2 * std::sqrt(static_cast<double>(pb.n)))),
          tau_prime_(1 / std::sqrt(2.0 * pb.n)) {
        const std::size_t np = static_cast<std::size_t>(population);
        const unsigned scratch = std::max(zefra_max_constraint_dim(pb.m, pb.fc),
                                          zefra_max_constraint_dim(pb.p, pb.h));
        constraint_values_.resize(scratch);
        block_.resize(2 * np * n_ + 2 * np + n_);
        steps_ = block_.data();
        members_ = steps_ + np * n_;
        member_value_ = members_ + np * n_;
        member_penalty_ = member_value_ + np;
        de_base_ = member_penalty_ + np;
        rank_order_.resize(np);
        sigma_max_.resize(n_);
        for (std::size_t j = 0; j < n_; ++j)
            sigma_max_[j] = (pb.ub[j] - pb.lb[j]) / std::sqrt(static_cast<double>(pb.n));
    }

    zefra_result run() {
        initialize_population();
        for (;;) {
            const zefra_result r = evaluate_generation();
            if (r != ZEFRA_SUCCESS) return r;
            rank_population();
            mutate_non_survivors();
            vary_survivors();
        }
    }

private:
    double *step(std::size_t k) { return steps_ + k * n_; }
    double *member(std::size_t k) { return members_ + k * n_; }

    void initialize_population() {
        for (int k = 0; k < population_; ++k) {
            double *s = step(k), *xk = member(k);
            for (std::size_t j = 0; j < n_; ++j) {
                s[j] = sigma_max_[j];
                xk[j] = zefra_urand(pb_.lb[j], pb_.ub[j]);
            }
        }
        std::copy(x_, x_ + n_, member(0));
    }

    // Adds the penalty of one constraint record at xk; false on a forced stop.
    // A NaN component counts as an infinite violation.
    bool add_penalty(const zefra_constraint &c, const double *xk, bool equality, double &penalty,
                     bool &feasible) {
        zefra_eval_constraint(constraint_values_.data(), nullptr, &c, pb_.n, xk);
        if (zefra_stop_forced(pb_.stop)) return false;
        for (unsigned i = 0; i < c.m; ++i) {
            const double g = constraint_values_[i];
            if (std::isnan(g)) {
                feasible = false;
                penalty = HUGE_VAL;
                continue;
            }
            const double violation = equality ? std::fabs(g) : g;
            if (violation > c.tol[i]) feasible = false;
            const double excess = equality ? g : std::max(g, 0.0);
            penalty += excess * excess;
        }
        return true;
    }

    // Evaluates every member in index order; ZEFRA_SUCCESS means go on.
    // Every member's place is known before any value: with a batch evaluator
    // the whole generation goes to it in one call, and its values are taken
    // in index order as the serial run computes them (the constraints are
    // still evaluated point by point).
    zefra_result evaluate_generation() {
        all_feasible_ = true;
        if (support::has_batch(pb_.stop))
            generation_values_.evaluate(pb_.stop, static_cast<unsigned>(pb_.n), members_,
                                        static_cast<unsigned>(population_));
        for (int k = 0; k < population_; ++k) {
            double *xk = member(k);
            ++*pb_.stop->nevals;
            const double v = generation_values_.value_or_evaluate(
                static_cast<unsigned>(k), pb_.f, pb_.f_data, static_cast<unsigned>(pb_.n), xk);
            member_value_[k] = v;
            if (zefra_stop_forced(pb_.stop)) return ZEFRA_FORCED_STOP;
            double penalty = 0;
            bool feasible = true;
            for (int c = 0; c < pb_.m; ++c)
                if (!add_penalty(pb_.fc[c], xk, false, penalty, feasible)) return ZEFRA_FORCED_STOP;
            const double ineq_penalty = penalty;
            for (int c = 0; c < pb_.p; ++c)
                if (!add_penalty(pb_.h[c], xk, true, penalty, feasible)) return ZEFRA_FORCED_STOP;
            member_penalty_[k] = penalty;

            const zefra_result r = consider_as_best(xk, v, penalty, ineq_penalty, feasible);
            if (r != ZEFRA_SUCCESS) return r;
            if (zefra_stop_forced(pb_.stop)) return ZEFRA_FORCED_STOP;
            if (zefra_stop_evals(pb_.stop)) return ZEFRA_MAXEVAL_REACHED;
            if (zefra_stop_time(pb_.stop)) return ZEFRA_MAXTIME_REACHED;
            if (penalty > 0) all_feasible_ = false;
        }
        return ZEFRA_SUCCESS;
    }

    // Accepts member xk as the new best when it is no worse; returns the
    // stopping result it triggers, or ZEFRA_SUCCESS.
    zefra_result consider_as_best(const double *xk, double v, double penalty, double ineq_penalty,
                                  bool feasible) {
        const double counted_penalty = feasible ? 0 : penalty;  // penalty the best record keeps
        // A NaN value is never the best: it would block every later
        // comparison. A feasible member always replaces an infeasible best,
        // also when only equalities made the best infeasible.
        const bool accept = !std::isnan(v) && (penalty <= best_penalty_ || feasible) &&
                            (v <= *minf_ || best_ineq_penalty_ > 0 ||
                             (feasible && best_penalty_ > 0)) &&
                            (counted_penalty != best_penalty_ || v != *minf_);
        if (!accept) return ZEFRA_SUCCESS;
        if (v < pb_.stop->stopval && feasible) {
            std::copy(xk, xk + n_, x_);
            *minf_ = v;
            return ZEFRA_STOPVAL_REACHED;
        }
        zefra_result r = ZEFRA_SUCCESS;
        if (std::isinf(*minf_))
            r = ZEFRA_SUCCESS;
        // The penalty change is judged by the tolerances only: a penalty
        // below the objective's stop value means nothing.
        else if (zefra_stop_f(pb_.stop, v, *minf_) &&
                 zefra_stop_ftol(pb_.stop, counted_penalty, best_penalty_))
            r = ZEFRA_FTOL_REACHED;
        else if (zefra_stop_x(pb_.stop, xk, x_))
            r = ZEFRA_XTOL_REACHED;
        std::copy(xk, xk + n_, x_);
        *minf_ = v;
        best_penalty_ = counted_penalty;
        best_ineq_penalty_ = feasible ? 0 : ineq_penalty;
        return r;
    }

    void rank_population() {
        for (int k = 0; k < population_; ++k) rank_order_[k] = k;
        if (all_feasible_) {
            zefra_qsort_r(rank_order_.data(), rank_order_.size(), sizeof(int), member_value_,
                          compare_ranks_by_value);
        } else if (population_ > 1) {
            stochastic_ranking();
        }
    }

    // Bubble sweeps over adjacent pairs, comparing by value with probability
    // 0.45 (always when both are feasible) and by penalty otherwise.
    void stochastic_ranking() {
        for (int sweep = 0; sweep < population_; ++sweep) {
            bool swapped = false;
            for (int j = 0; j + 1 < population_; ++j) {
                const double u = zefra_urand(0, 1);
                int &a = rank_order_[j], &b = rank_order_[j + 1];
                const bool by_value = u < kObjectiveRankingProbability ||
                                      (member_penalty_[a] == 0 && member_penalty_[b] == 0);
                const int order = by_value ? compare_nan_last(member_value_[a], member_value_[b])
                                           : compare_nan_last(member_penalty_[a], member_penalty_[b]);
                if (order > 0) {
                    std::swap(a, b);
                    swapped = true;
                }
            }
            if (!swapped) break;
        }
    }

    // Rebuilds the members ranked μ and below from the survivors, parent
    // k mod μ for rank k.
    void mutate_non_survivors() {
        for (int k = mu_; k < population_; ++k) {
            const std::size_t r = rank_order_[k];       // member overwritten
            const std::size_t s = rank_order_[k % mu_];  // its parent
            const double tau_prime_z = tau_prime_ * zefra_nrand(0, 1);
            double *step_r = step(r), *step_s = step(s), *xr = member(r), *xs = member(s);
            for (std::size_t j = 0; j < n_; ++j) {
                step_r[j] = mutated_step(step_s[j], tau_prime_z, tau_, sigma_max_[j]);
                xr[j] = mutated_coordinate(xs[j], step_r[j], pb_.lb[j], pb_.ub[j]);
                step_r[j] = step_s[j] + kStepSmoothing * (step_r[j] - step_s[j]);
            }
        }
    }

    // Differential variation of the survivors towards member 0 (taken by
    // index), with a mutation for the last survivor and for steps that leave
    // the box.
    void vary_survivors() {
        std::copy(member(0), member(0) + n_, de_base_);
        for (int k = 0; k < mu_; ++k) {
            const std::size_t r = rank_order_[k];
            const double tau_prime_z = tau_prime_ * zefra_nrand(0, 1);
            double *step_r = step(r), *xr = member(r);
            const bool has_next = k + 1 < mu_;
            const double *next = has_next ? member(k + 1) : nullptr;  // row k+1 by index
            for (std::size_t j = 0; j < n_; ++j) {
                const double xi = xr[j];  // coordinate before the change
                if (has_next) xr[j] = xi + kDifferentialStep * (de_base_[j] - next[j]);
                if (!has_next || !inside(xr[j], pb_.lb[j], pb_.ub[j])) {
                    const double sigma_old = step_r[j];
                    const double sigma = mutated_step(sigma_old, tau_prime_z, tau_, sigma_max_[j]);
                    xr[j] = mutated_coordinate(xi, sigma, pb_.lb[j], pb_.ub[j]);
                    step_r[j] = sigma_old + kStepSmoothing * (sigma - sigma_old);
                }
            }
        }
    }

    const Problem &pb_;
    const std::size_t n_;
    const int population_;
    const int mu_;            // survivors μ
    double *const x_;         // best point accepted (the caller's x)
    double *const minf_;      // its value
    const double tau_;        // per-coordinate learning rate 1/√(2√n)
    const double tau_prime_;  // per-member learning rate 1/√(2n)
    std::vector<double> constraint_values_;  // scratch of one constraint record
    support::BatchedSet generation_values_;  // the batch's values of a generation (or none)
    std::vector<double> block_;  // steps, members, values, penalties, de_base
    std::vector<double> sigma_max_;  // initial and maximal step per coordinate
    std::vector<int> rank_order_;    // member indices, best first after ranking
    double *steps_ = nullptr, *members_ = nullptr, *member_value_ = nullptr;
    double *member_penalty_ = nullptr, *de_base_ = nullptr;
    double best_penalty_ = HUGE_VAL;       // penalty of the best (0 when feasible)
    double best_ineq_penalty_ = HUGE_VAL;  // its inequality part (0 when feasible)
    bool all_feasible_ = true;             // no member of the generation has a penalty
};

}  // namespace
}  // namespace zefra::isres_impl

extern "C" {

ZEFRA_EXPORT zefra_result isres_minimize(int n, zefra_func f, void *f_data, int m,
                                         zefra_constraint *fc, int p, zefra_constraint *h,
                                         const double *lb, const double *ub, double *x,
                                         double *minf, zefra_stopping *stop, int population) {
    using namespace zefra::isres_impl;
    *minf = HUGE_VAL;
    if (population == 0) {
        const long long by_dimension = kPopulationPerDimension * (static_cast<long long>(n) + 1);
        if (by_dimension > INT_MAX) return ZEFRA_OUT_OF_MEMORY;  // no such population fits
        population = static_cast<int>(by_dimension);
    }
    if (population < 1) {
        zefra_stop_msg(stop, "population %d is too small", population);
        return ZEFRA_INVALID_ARGS;
    }
    if (n < 1) {
        zefra_stop_msg(stop, "isres requires at least one variable");
        return ZEFRA_INVALID_ARGS;
    }
    for (int j = 0; j < n; ++j) {
        // A box whose width overflows is as unbounded as an infinite one.
        if (std::isinf(lb[j]) || std::isinf(ub[j]) || std::isinf(ub[j] - lb[j])) {
            zefra_stop_msg(stop, "isres requires a finite search region");
            return ZEFRA_INVALID_ARGS;
        }
    }
    try {
        const Problem pb{n, f, f_data, m, fc, p, h, lb, ub, stop};
        Isres run(pb, population, x, minf);
        return run.run();
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
