// SLSQP entry: evaluates the objective and the constraints for the SQP
// iteration, keeps the best point seen and decides when to stop.
#include "algs/slsqp/slsqp.h"

#include <zefra/algorithms.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace slsqp_detail;

// Consecutive trial points of one line search whose merit value is not
// finite before the run gives up: the step has then shrunk to about 1e-8 of
// the subproblem's step without finding a point where the problem is defined.
constexpr int kMaxNonFiniteTrials = 10;
// Factor applied to the tolerances when the iteration finds no descent direction.
constexpr double kLooseTolerance = 10;
// A point whose first-order conditions hold to the subproblem's own rank
// tolerance (relative to the terms they balance) is as converged as the
// arithmetic of the subproblem can tell.
constexpr double kFirstOrderTolerance = kRankTolerance;

bool all_finite(std::size_t count, const double *v) {
    return std::all_of(v, v + count, [](double e) { return std::isfinite(e); });
}

class SlsqpRun {
public:
    SlsqpRun(unsigned n, zefra_func f, void *f_data, unsigned m, zefra_constraint *fc, unsigned p,
             zefra_constraint *h, const double *lb, const double *ub, double *x, double *minf,
             zefra_stopping *stop)
        : n_(static_cast<int>(n)),
          f_(f),
          f_data_(f_data),
          m_(m),
          fc_(fc),
          p_(p),
          h_(h),
          lb_(lb),
          ub_(ub),
          x_(x),
          minf_(minf),
          stop_(stop) {}

    zefra_result run();

private:
    bool allocate();
    std::optional<zefra_result> evaluate(bool with_gradient);
    std::optional<zefra_result> evaluate_records(unsigned count, const zefra_constraint *records,
                                                 bool equality, bool with_gradient, int &row);
    void record_best();
    void record_iterate();
    bool linearization_finite() const;
    zefra_result no_descent_result();
    double first_order_residual() const;
    bool meets_first_order_conditions() const {
        return first_order_residual() <= kFirstOrderTolerance;
    }
    void explain_rejected_iterate();
    std::optional<zefra_result> serve(int mode, int &request);

    // Problem.
    int n_;
    zefra_func f_;
    void *f_data_;
    unsigned m_;
    zefra_constraint *fc_;
    unsigned p_;
    zefra_constraint *h_;
    const double *lb_, *ub_;
    double *x_;
    double *minf_;
    zefra_stopping *stop_;

    // Sizes.
    int meq_ = 0;    // equality rows P
    int mrows_ = 0;  // all constraint rows M
    int la_ = 1;     // leading dimension of A, max(M, 1)

    // Working memory.
    std::vector<double> block_;
    std::vector<int> iwork_;
    double *A_ = nullptr;  // Jacobian, la × (n+1): equality gradients, minus inequality gradients
    double *c_ = nullptr;  // constraint values: h(x), then −fc(x)
    double *g_ = nullptr;  // objective gradient (n+1)
    double *xcur_ = nullptr;     // point of the last evaluation
    double *xprev_ = nullptr;    // last accepted iterate
    std::vector<double> xprev2_; // the distinct accepted point before it
    double *scratch_ = nullptr;  // gradients of one constraint record
    SqpState st_;

    // Last evaluation and the record of the best point.
    double fcur_ = HUGE_VAL;
    double fprev_ = HUGE_VAL;
    double fprev2_ = HUGE_VAL;   // value at xprev2 (+inf until there are two accepted points)
    double fstart_ = HUGE_VAL;   // value at the start, the first accepted point
    bool feasible_cur_ = false;
    double infeasibility_cur_ = 0;
    bool feasible_ = false;
    double infeasibility_ = HUGE_VAL;
};

bool SlsqpRun::allocate() {
    const unsigned pm = zefra_count_constraints(p_, h_);
    const unsigned mi = zefra_count_constraints(m_, fc_);
    const std::size_t cdim =
        std::max(zefra_max_constraint_dim(m_, fc_), zefra_max_constraint_dim(p_, h_));
    // Every index of the solver must fit in an int.
    constexpr std::size_t kMaxDimension = 46340;
    constexpr std::size_t kMaxRows = INT_MAX / 8;
    if (static_cast<std::size_t>(n_) > kMaxDimension || std::size_t{pm} + mi > kMaxRows ||
        pm > kMaxRows) {
        return false;
    }
    meq_ = static_cast<int>(pm);
    mrows_ = static_cast<int>(pm + mi);
    la_ = std::max(mrows_, 1);

    const std::size_t n = static_cast<std::size_t>(n_);
    const std::size_t M = static_cast<std::size_t>(mrows_);
    const std::size_t P = static_cast<std::size_t>(meq_);
    const std::size_t np = n + 1;
    const std::size_t mineq = M - P + 2 * np;
    // The documented size of the work array, and what the solver lays out in it.
    const std::size_t lw = (3 * np + M) * (np + 1) + (np - std::min(P, np) + 1) * (mineq + 2) +
                           2 * mineq + (np + mineq) * (np - std::min(P, np)) + 2 * P + np * n / 2 +
                           2 * M + 3 * n + 4 * np + 1;
    const std::size_t lw_used = std::max(lw, slsqp_work_size(mrows_, meq_, n_));
    const std::size_t la = static_cast<std::size_t>(la_);
    const std::size_t total = la * np + M + np + 2 * n + n * cdim + lw_used;
    if (total > static_cast<std::size_t>(INT_MAX) || cdim > kMaxRows) return false;
    const std::size_t lj = std::max(mineq, slsqp_int_work_size(mrows_, meq_, n_));

    block_.assign(total, 0.0);
    iwork_.assign(lj, 0);
    A_ = block_.data();
    c_ = A_ + la * np;
    g_ = c_ + M;
    xcur_ = g_ + np;
    xprev_ = xcur_ + n;
    scratch_ = xprev_ + n;
    slsqp_bind_state(st_, mrows_, meq_, n_, scratch_ + n * cdim, iwork_.data());
    return true;
}

// Evaluates the records of one kind into rows row.. of c (and A).
std::optional<zefra_result> SlsqpRun::evaluate_records(unsigned count,
                                                       const zefra_constraint *records,
                                                       bool equality, bool with_gradient,
                                                       int &row) {
    const std::size_t n = static_cast<std::size_t>(n_);
    for (unsigned r = 0; r < count; ++r) {
        const zefra_constraint &rec = records[r];
        double *values = c_ + row;
        zefra_eval_constraint(values, with_gradient ? scratch_ : nullptr, &rec, n_, xcur_);
        if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
        for (unsigned k = 0; k < rec.m; ++k) {
            const double value = values[k];
            // A NaN value counts as infinitely infeasible.
            const double violation = std::isnan(value) ? HUGE_VAL
                                     : equality        ? std::fabs(value)
                                                       : value;
            infeasibility_cur_ = std::max(infeasibility_cur_, violation);
            if (!(violation <= rec.tol[k])) feasible_cur_ = false;
            if (with_gradient) {
                const double sign = equality ? 1.0 : -1.0;
                for (std::size_t j = 0; j < n; ++j) {
                    A_[row + k + j * static_cast<std::size_t>(la_)] = sign * scratch_[k * n + j];
                }
            }
            if (!equality) values[k] = -value;
        }
        row += static_cast<int>(rec.m);
    }
    return std::nullopt;
}

// Objective and constraints at xcur. The constraints are skipped when the
// objective is not finite.
std::optional<zefra_result> SlsqpRun::evaluate(bool with_gradient) {
    fcur_ = f_(n_, xcur_, with_gradient ? g_ : nullptr, f_data_);
    ++*stop_->nevals;
    if (zefra_stop_forced(stop_)) {
        fcur_ = HUGE_VAL;
        return ZEFRA_FORCED_STOP;
    }
    feasible_cur_ = true;
    infeasibility_cur_ = 0;
    if (!std::isfinite(fcur_)) return std::nullopt;
    int row = 0;
    if (auto r = evaluate_records(p_, h_, true, with_gradient, row)) return r;
    return evaluate_records(m_, fc_, false, with_gradient, row);
}

// Feasible points come first, the lowest objective among them; until one is
// found, the least infeasible point (the lower objective on a tie).
void SlsqpRun::record_best() {
    if (!std::isfinite(fcur_)) return;
    bool better;
    if (feasible_cur_) {
        better = !feasible_ || fcur_ < *minf_;
    } else {
        better = !feasible_ && (infeasibility_cur_ < infeasibility_ ||
                                (infeasibility_cur_ == infeasibility_ && fcur_ < *minf_));
    }
    if (!better) return;
    *minf_ = fcur_;
    std::copy(xcur_, xcur_ + n_, x_);
    infeasibility_ = infeasibility_cur_;
    feasible_ = feasible_cur_;
}

// The data of a new subproblem: objective, gradient, constraint values and Jacobian.
bool SlsqpRun::linearization_finite() const {
    if (!std::isfinite(fcur_) || !all_finite(static_cast<std::size_t>(n_), g_)) return false;
    if (!all_finite(static_cast<std::size_t>(mrows_), c_)) return false;
    for (int j = 0; j < n_; ++j) {
        if (!all_finite(static_cast<std::size_t>(mrows_), A_ + static_cast<std::size_t>(j) * la_))
            return false;
    }
    return true;
}

// No descent direction. The iteration then sits at its last accepted point
// and has nothing new to compare it with, so the convergence test is made,
// with tenfold looser tolerances, between the last two distinct accepted
// points (the start counts as the first). When that test fails, the step the
// subproblem proposes decides: a step of exactly zero at a feasible point
// meets the first-order conditions exactly (a vertex of the box reached in
// one step) and is a success; a step within the tenfold x tolerance is
// convergence in x. Otherwise, or at an infeasible point, the run is limited
// by roundoff, unless the first-order conditions hold at the point to the
// accuracy of the subproblem: that is convergence.
zefra_result SlsqpRun::no_descent_result() {
    if (!feasible_cur_) return ZEFRA_ROUNDOFF_LIMITED;
    const double ftol_rel = stop_->ftol_rel;
    const double ftol_abs = stop_->ftol_abs;
    const double xtol_rel = stop_->xtol_rel;
    stop_->ftol_rel *= kLooseTolerance;
    stop_->ftol_abs *= kLooseTolerance;
    stop_->xtol_rel *= kLooseTolerance;
    zefra_result result = ZEFRA_ROUNDOFF_LIMITED;
    if (std::isfinite(fprev2_) && zefra_stop_ftol(stop_, fprev_, fprev2_)) {
        result = ZEFRA_FTOL_REACHED;
    } else if (std::isfinite(fprev2_) && zefra_stop_x(stop_, xprev_, xprev2_.data())) {
        result = ZEFRA_XTOL_REACHED;
    } else if (std::all_of(st_.s, st_.s + n_, [](double si) { return si == 0.0; })) {
        result = ZEFRA_SUCCESS;
    } else if (zefra_stop_dx(stop_, xprev_, st_.s)) {
        result = ZEFRA_XTOL_REACHED;
    } else if (meets_first_order_conditions()) {
        result = ZEFRA_SUCCESS;
    }
    stop_->ftol_rel = ftol_rel;
    stop_->ftol_abs = ftol_abs;
    stop_->xtol_rel = xtol_rel;
    return result;
}

// How far the last linearization is from the first-order conditions, as a
// fraction of the size of the terms they balance: with the multipliers r of
// the last subproblem, the Lagrangian gradient v = g - Aᵀr must vanish in the
// free coordinates and point into the box at an active bound, the
// inequality multipliers must not be negative and must vanish where their
// constraint is inactive. Infinite when the point is not feasible.
double SlsqpRun::first_order_residual() const {
    if (!feasible_cur_ || !linearization_finite()) return HUGE_VAL;
    const std::size_t la = static_cast<std::size_t>(la_);
    double residual = 0;
    for (int i = 0; i < n_; ++i) {
        double v = g_[i], scale = std::fabs(g_[i]);
        for (int j = 0; j < mrows_; ++j) {
            const double term = A_[j + static_cast<std::size_t>(i) * la] * st_.r[j];
            v -= term;
            scale += std::fabs(term);
        }
        // The part of v an active bound absorbs (its multiplier); a bound is
        // active within the accuracy the conditions are held to.
        const double reach = kFirstOrderTolerance * std::max(1.0, std::fabs(xcur_[i]));
        if (xcur_[i] - lb_[i] <= reach) v = std::min(v, 0.0);
        if (ub_[i] - xcur_[i] <= reach) v = std::max(v, 0.0);
        residual = std::max(residual, std::fabs(v) / std::max(scale, 1.0));
    }
    for (int j = meq_; j < mrows_; ++j) {
        const double rj = st_.r[j];
        const double size = std::max(std::fabs(rj), 1.0);
        residual = std::max(residual, std::max(-rj, 0.0) / size);
        // (c_j >= 0 at a feasible point: the complementarity product)
        residual = std::max(residual, std::fabs(rj) * std::max(c_[j], 0.0) /
                                          std::max(std::fabs(fcur_), 1.0));
    }
    return residual;
}

// A run that converged on iterates that miss a constraint's tolerance
// returns its best feasible point, an earlier one: the message says why.
void SlsqpRun::explain_rejected_iterate() {
    if (!feasible_ || feasible_cur_ || !std::isfinite(infeasibility_cur_)) return;
    if (std::equal(xcur_, xcur_ + n_, x_)) return;
    zefra_stop_msg(stop_,
                   "the final iterate was rejected for a constraint violation of %g (above the "
                   "constraint's tolerance): x is the best feasible point found; a tolerance "
                   "above the rounding of the constraint (such as 1e-8) accepts the iterates",
                   infeasibility_cur_);
}

// xcur is a new accepted iterate: it becomes xprev, and the accepted point
// before it (the start, for the first iterate) becomes xprev2 unless the two
// are the same point.
void SlsqpRun::record_iterate() {
    const double fbefore = std::isfinite(fprev_) ? fprev_ : fstart_;
    const bool distinct = fcur_ != fbefore || !std::equal(xcur_, xcur_ + n_, xprev_);
    if (distinct) {
        std::copy(xprev_, xprev_ + n_, xprev2_.begin());
        fprev2_ = fbefore;
    }
    std::copy(xcur_, xcur_ + n_, xprev_);
    fprev_ = fcur_;
}

// Carries out the iteration's request, or turns its final status into a result.
std::optional<zefra_result> SlsqpRun::serve(int mode, int &request) {
    switch (mode) {
        case kModeEvaluateAll:
        case kModeOk:
            if (st_.nonfinite_trials >= kMaxNonFiniteTrials) return ZEFRA_ROUNDOFF_LIMITED;
            if (!all_finite(static_cast<std::size_t>(n_), xcur_)) return ZEFRA_ROUNDOFF_LIMITED;
            request = mode;
            return evaluate(mode == kModeEvaluateAll);
        case kModeGradients: {
            const bool have_gradients = request == kModeEvaluateAll;
            request = mode;
            if (have_gradients) return std::nullopt;
            return evaluate(true);
        }
        case kModeConverged:
            return ZEFRA_SUCCESS;
        case kModeNoDescent:
            return no_descent_result();
        case kModeSingularObjective:
        case kModeSingularEquality:
        case kModeRankDeficient:
            return meets_first_order_conditions() ? ZEFRA_SUCCESS : ZEFRA_ROUNDOFF_LIMITED;
        case kModeNnlsIterations:
        case kModeIncompatible:
        case kModeIterationLimit:
            zefra_stop_msg(stop_, "bug: more than iter SQP iterations");
            return ZEFRA_FAILURE;
        default:
            zefra_stop_msg(stop_, "bug: workspace is too small");
            return ZEFRA_INVALID_ARGS;
    }
}

zefra_result SlsqpRun::run() {
    *minf_ = HUGE_VAL;
    if (!allocate()) return ZEFRA_OUT_OF_MEMORY;
    std::copy(x_, x_ + n_, xcur_);
    std::copy(x_, x_ + n_, xprev_);
    xprev2_.assign(x_, x_ + n_);

    int request = 0;  // the request the last evaluation served
    int mode = 0;     // the iteration's last status
    std::optional<zefra_result> result = evaluate(true);
    if (!result) fstart_ = fcur_;
    while (!result) {
        record_best();
        std::optional<zefra_result> converged;
        if (request == kModeGradients) {
            if (std::isfinite(fprev_)) {
                if (zefra_stop_ftol(stop_, fcur_, fprev_)) {
                    converged = ZEFRA_FTOL_REACHED;
                } else if (zefra_stop_x(stop_, xcur_, xprev_)) {
                    converged = ZEFRA_XTOL_REACHED;
                }
            }
            record_iterate();
        }
        if (zefra_stop_evals(stop_)) {
            result = ZEFRA_MAXEVAL_REACHED;
        } else if (zefra_stop_time(stop_)) {
            result = ZEFRA_MAXTIME_REACHED;
        } else if (feasible_ && *minf_ < stop_->stopval) {
            result = ZEFRA_STOPVAL_REACHED;
        } else if (converged) {
            result = converged;
        } else if ((request == 0 || request == kModeGradients) && !linearization_finite()) {
            // A new subproblem needs finite values and gradients.
            result = ZEFRA_ROUNDOFF_LIMITED;
        } else {
            mode =
                slsqp_iterate(mrows_, meq_, la_, n_, xcur_, lb_, ub_, fcur_, c_, g_, A_, mode, st_);
            result = serve(mode, request);
        }
    }

    if (*result > 0) explain_rejected_iterate();
    if (*minf_ == HUGE_VAL) {  // no finite value was recorded
        if (std::isinf(fcur_)) {
            *minf_ = fprev_;
            std::copy(xprev_, xprev_ + n_, x_);
        } else {
            *minf_ = fcur_;
            std::copy(xcur_, xcur_ + n_, x_);
        }
    }
    return *result;
}

}  // namespace

extern "C" ZEFRA_EXPORT zefra_result zefra_slsqp(unsigned n, zefra_func f, void *f_data, unsigned m,
                                                 zefra_constraint *fc, unsigned p,
                                                 zefra_constraint *h, const double *lb,
                                                 const double *ub, double *x, double *minf,
                                                 zefra_stopping *stop) {
    try {
        SlsqpRun run(n, f, f_data, m, fc, p, h, lb, ub, x, minf, stop);
        return run.run();
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (...) {
        return ZEFRA_FAILURE;
    }
}
