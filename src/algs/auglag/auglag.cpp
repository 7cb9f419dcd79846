// Augmented Lagrangian method: the constraints are folded into the objective
// as quadratic penalties of the shifted violations, the penalized problem is
// minimized by a subsidiary optimizer, and the multipliers and the penalty
// weight are updated from the constraint values at its result.
//
// With a batch evaluator in the run, the subsidiary optimizer gets one of the
// penalized problem: the objective values of its batch come from the run's
// batch evaluator and the penalties are added point by point, so that a
// subsidiary method that batches its sets runs as it does serially.
#include "algs/auglag/auglag.h"
#include "support/batch.h"

#include <zefra/algorithms.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

extern "C" {
ZEFRA_EXPORT int auglag_verbose = 0;
}

namespace zefra::auglag {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMultiplierBound = 1e20;  // |lambda| and mu never exceed this
constexpr double kRhoFloor = 1e-6;         // smallest initial penalty weight
constexpr double kRhoCeiling = 10;         // largest initial penalty weight, and the default
constexpr double kRhoGrowth = 10;          // rho grows by this factor when ICM stalls
constexpr double kIcmProgress = 0.5;       // ICM must fall below this fraction of its last value

// Constraint measures at one point.
struct Assessment {
    double penalty = 0;    // sum of |h_k| and of the positive parts of fc_k
    bool feasible = true;  // every component within its tolerance
    double icm = 0;        // infeasibility measure that drives the rho update
    bool has_nan = false;  // some constraint component was NaN
};

// Evaluates every record of the list at x without gradient and calls
// visit(value, tolerance, component index) for each component, the index
// running over all components of the list. Returns false as soon as a forced
// stop is seen after a record.
template <typename Visit>
bool visit_components(int count, const zefra_constraint *records, auglag_state &s, unsigned n,
                      const double *x, Visit visit) {
    unsigned ii = 0;  // running component index
    for (int i = 0; i < count; ++i) {
        const zefra_constraint &c = records[i];
        zefra_eval_constraint(s.restmp, nullptr, &c, n, x);
        if (zefra_stop_forced(s.stop)) return false;
        for (unsigned k = 0; k < c.m; ++k) visit(s.restmp[k], c.tol[k], ii++);
    }
    return true;
}

// Adds rho/2 * e^2 (and its gradient) for one record's component values,
// e being value + multiplier/rho; inequalities count only where e > 0.
double add_penalty(const zefra_constraint &c, const auglag_state &s, const double *multiplier,
                   bool inequality, unsigned n, double *grad) {
    double sum = 0;
    for (unsigned k = 0; k < c.m; ++k) {
        const double e = s.restmp[k] + multiplier[k] / s.rho;  // shifted violation
        if (inequality && !(e > 0)) continue;
        sum += 0.5 * s.rho * e * e;
        if (grad) {
            const double *row = s.gradtmp + static_cast<std::size_t>(k) * n;
            for (unsigned j = 0; j < n; ++j) grad[j] += s.rho * e * row[j];
        }
    }
    return sum;
}

void print_multipliers(const char *label, const double *v, unsigned count) {
    std::printf("%s", label);
    for (unsigned i = 0; i < count; ++i) std::printf(" %g", v[i]);
}

// Hands the penalized problem to the subsidiary optimizer: objective,
// bounds, stop value and, with only_eq, the inequality records as real
// constraints.
zefra_result configure_subsidiary(zefra_opt sub, auglag_state &s, const double *lb,
                                  const double *ub, bool penalized, int m,
                                  const zefra_constraint *fc, bool only_eq) {
    zefra_result ret = zefra_set_min_objective(sub, auglag_penalized_objective, &s);
    if (ret < 0) return ret;
    if ((ret = zefra_set_lower_bounds(sub, lb)) < 0) return ret;
    if ((ret = zefra_set_upper_bounds(sub, ub)) < 0) return ret;
    if ((ret = zefra_set_stopval(sub, penalized ? -kInf : s.stop->stopval)) < 0) return ret;
    if ((ret = zefra_remove_inequality_constraints(sub)) < 0) return ret;
    if ((ret = zefra_remove_equality_constraints(sub)) < 0) return ret;
    if (!only_eq) return ZEFRA_SUCCESS;
    for (int i = 0; i < m; ++i) {
        const zefra_constraint &c = fc[i];
        ret = c.f ? zefra_add_inequality_constraint(sub, c.f, c.f_data, c.tol[0])
                  : zefra_add_inequality_mconstraint(sub, c.m, c.mf, c.f_data, c.tol);
        if (ret < 0) return ret;
    }
    return ZEFRA_SUCCESS;
}

// Keeps the subsidiary optimizer's explanation of a failure as the run's own.
void adopt_message(const zefra_stopping *stop, zefra_opt sub) {
    if (const char *msg = zefra_get_errmsg(sub)) zefra_stop_msg(stop, "%s", msg);
}

class AugmentedLagrangian {
public:
    AugmentedLagrangian(int n, zefra_func f, void *f_data, int m, const zefra_constraint *fc, int p,
                        const zefra_constraint *h, zefra_stopping *stop, bool only_eq)
        : n_(static_cast<unsigned>(n)) {
        s_.f = f;
        s_.f_data = f_data;
        s_.m = only_eq ? 0 : m;
        s_.mm = zefra_count_constraints(static_cast<unsigned>(s_.m), fc);
        s_.fc = fc;
        s_.p = p;
        s_.pp = zefra_count_constraints(static_cast<unsigned>(p), h);
        s_.h = h;
        s_.rho = 1;
        s_.stop = stop;
        const unsigned cdim =  // largest record among the penalized ones
            std::max(zefra_max_constraint_dim(static_cast<unsigned>(s_.m), fc),
                     zefra_max_constraint_dim(static_cast<unsigned>(p), h));
        const std::size_t cd = cdim;
        work_.assign(n_ + cd * (1 + n_) + s_.pp + s_.mm, 0.0);
        xcur_ = work_.data();
        s_.restmp = xcur_ + n_;
        s_.gradtmp = s_.restmp + cd;
        s_.lambda = s_.gradtmp + cd * n_;
        s_.mu = s_.lambda + s_.pp;
    }

    auglag_state &state() { return s_; }
    bool penalized() const { return s_.p > 0 || s_.m > 0; }

    zefra_result run(zefra_opt sub, double *x, double *minf);

private:
    zefra_result optimize_subproblem(zefra_opt sub, double *fcur, int maxeval, double maxtime);
    bool assess_start(Assessment &a, double &con2);
    bool update_multipliers(Assessment &a);
    bool record_if_better(const Assessment &a, double fcur, double *x, double *minf,
                          zefra_result &stop_result);
    zefra_result remaining_budget(int &maxeval, double &maxtime) const;
    void print_start() const;
    void print_iteration(const Assessment &a) const;

    unsigned n_;                  // number of variables
    auglag_state s_{};            // the penalized subproblem
    std::vector<double> work_;    // xcur, restmp, gradtmp, lambda, mu
    double *xcur_ = nullptr;      // current point of the outer iteration
    double minf_penalty_ = kInf;  // penalty of the recorded point
    bool minf_feasible_ = false;  // feasibility of the recorded point
    int iteration_ = 0;           // outer iterations done
    PenalizedBatch batch_{&s_, 0};  // the subsidiary optimizer's batch evaluator's data
};

// Constraint measures at the starting point. con2 is the sum of squared
// violations. Returns false on a forced stop.
bool AugmentedLagrangian::assess_start(Assessment &a, double &con2) {
    con2 = 0;
    auto equality = [&](double hk, double tol, unsigned) {
        a.penalty += std::fabs(hk);
        a.feasible = a.feasible && std::fabs(hk) <= tol;
        con2 += hk * hk;
    };
    auto inequality = [&](double fk, double tol, unsigned) {
        a.penalty += std::max(fk, 0.0);
        a.feasible = a.feasible && fk <= tol;
        if (fk > 0) con2 += fk * fk;
    };
    return visit_components(s_.p, s_.h, s_, n_, xcur_, equality) &&
           visit_components(s_.m, s_.fc, s_, n_, xcur_, inequality);
}

// First-order multiplier update at xcur; also measures penalty, feasibility
// and ICM there. Returns false on a forced stop.
bool AugmentedLagrangian::update_multipliers(Assessment &a) {
    const double rho = s_.rho;
    auto equality = [&](double hk, double tol, unsigned i) {
        if (std::isnan(hk)) a.has_nan = true;
        s_.lambda[i] =
            std::min(std::max(s_.lambda[i] + rho * hk, -kMultiplierBound), kMultiplierBound);
        a.penalty += std::fabs(hk);
        a.feasible = a.feasible && std::fabs(hk) <= tol;
        a.icm = std::max(a.icm, std::fabs(hk));
    };
    auto inequality = [&](double fk, double tol, unsigned i) {
        if (std::isnan(fk)) a.has_nan = true;
        a.icm = std::max(a.icm, std::fabs(std::max(fk, -s_.mu[i] / rho)));  // with the old mu
        s_.mu[i] = std::min(std::max(0.0, s_.mu[i] + rho * fk), kMultiplierBound);
        a.penalty += std::max(fk, 0.0);
        a.feasible = a.feasible && fk <= tol;
    };
    return visit_components(s_.p, s_.h, s_, n_, xcur_, equality) &&
           visit_components(s_.m, s_.fc, s_, n_, xcur_, inequality);
}

// Records xcur when it beats the recorded point: any feasible point beats an
// infeasible one, a feasible one beats a feasible one by a lower objective or
// a lower penalty, an infeasible one beats an infeasible one by a lower
// penalty. A feasible point is tested against the stop value and the
// tolerances first (against the point it replaces); returns true with
// stop_result set when one of them holds.
bool AugmentedLagrangian::record_if_better(const Assessment &a, double fcur, double *x,
                                           double *minf, zefra_result &stop_result) {
    const bool better =
        (a.feasible && (!minf_feasible_ || a.penalty < minf_penalty_ || fcur < *minf)) ||
        (!minf_feasible_ && a.penalty < minf_penalty_);
    if (!better) return false;
    bool done = false;
    if (a.feasible) {
        if (fcur < s_.stop->stopval) {
            stop_result = ZEFRA_STOPVAL_REACHED;
            done = true;
        } else if (zefra_stop_ftol(s_.stop, fcur, *minf)) {
            stop_result = ZEFRA_FTOL_REACHED;
            done = true;
        } else if (zefra_stop_x(s_.stop, xcur_, x)) {
            stop_result = ZEFRA_XTOL_REACHED;
            done = true;
        }
    }
    *minf = fcur;
    minf_penalty_ = a.penalty;
    minf_feasible_ = a.feasible;
    std::copy(xcur_, xcur_ + n_, x);
    return done;
}

// What is left of the outer budgets for the next subsidiary run (0 where the
// outer run has no budget). A penalized run keeps one evaluation back for the
// objective at the subsidiary result. Returns SUCCESS, or the stop result
// when a budget is used up: the subsidiary optimizer reads a limit <= 0 as
// "no limit", so an exhausted budget must end the run here.
zefra_result AugmentedLagrangian::remaining_budget(int &maxeval, double &maxtime) const {
    const zefra_stopping &st = *s_.stop;
    maxeval = 0;
    maxtime = 0;
    if (st.maxeval > 0) {
        const long long left =
            static_cast<long long>(st.maxeval) - *st.nevals - (penalized() ? 1 : 0);
        if (left <= 0) return ZEFRA_MAXEVAL_REACHED;
        maxeval = static_cast<int>(left);
    }
    if (st.maxtime > 0) {
        maxtime = st.maxtime - (zefra_seconds() - st.start_time);
        if (!(maxtime > 0)) return ZEFRA_MAXTIME_REACHED;
    }
    return ZEFRA_SUCCESS;
}

void AugmentedLagrangian::print_start() const {
    std::printf("auglag: initial rho=%g\n", s_.rho);
    print_multipliers("auglag initial lambda=", s_.lambda, s_.pp);
    print_multipliers("\nauglag initial mu = ", s_.mu, s_.mm);
    std::printf("\n");
}

void AugmentedLagrangian::print_iteration(const Assessment &a) const {
    std::printf("auglag %d: ICM=%g (%sfeasible), rho=%g\n", iteration_, a.icm,
                a.feasible ? "" : "not ", s_.rho);
    print_multipliers("auglag lambda=", s_.lambda, s_.pp);
    std::printf("\nauglag %d: mu = ", iteration_);
    print_multipliers("", s_.mu, s_.mm);
    std::printf("\n");
}

// One subsidiary run from xcur. Values of its batches that it did not use
// (a stop inside a batch) leave the count as the serial run leaves it.
zefra_result AugmentedLagrangian::optimize_subproblem(zefra_opt sub, double *fcur, int maxeval,
                                                      double maxtime) {
    const int before = *s_.stop->nevals;
    batch_.counted = 0;
    const zefra_result ret = zefra_optimize_limited(sub, xcur_, fcur, maxeval, maxtime);
    if (batch_.counted > 0) {
        const int counted = *s_.stop->nevals - before;
        const int used = zefra_get_numevals(sub);
        if (counted > used) *s_.stop->nevals = before + used;
    }
    return ret;
}

zefra_result AugmentedLagrangian::run(zefra_opt sub, double *x, double *minf) {
    zefra_stopping *stop = s_.stop;
    std::copy(x, x + n_, xcur_);
    *minf = kInf;
    // The subsidiary run's batches, with a batch evaluator in the run; else
    // none, whatever the subsidiary optimizer was given.
    // The subsidiary optimizer's own setting comes back after the run.
    const bool batched = zefra::support::has_batch(stop);
    const zefra::support::LentBatchObjective lent(
        sub, {batched ? auglag_penalized_batch : nullptr, batched ? &batch_ : nullptr});
    double fcur = kInf;  // objective at xcur

    if (penalized()) {
        ++*stop->nevals;
        fcur = s_.f(n_, xcur_, nullptr, s_.f_data);
        if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
        Assessment a;
        double con2 = 0;  // sum of squared violations at the start
        if (!assess_start(a, con2)) return ZEFRA_FORCED_STOP;
        *minf = fcur;
        minf_penalty_ = a.penalty;
        minf_feasible_ = a.feasible;
        // fmin/fmax keep rho finite when the start values are NaN.
        s_.rho = con2 > 0 ? std::fmax(kRhoFloor, std::fmin(kRhoCeiling, 2 * std::fabs(fcur) / con2))
                          : kRhoCeiling;
    }
    if (auglag_verbose) print_start();

    double icm = kInf;  // infeasibility measure of the last outer iteration
    for (;;) {
        const double prev_icm = icm;
        int sub_maxeval = 0;
        double sub_maxtime = 0;
        const zefra_result budget = remaining_budget(sub_maxeval, sub_maxtime);
        if (budget != ZEFRA_SUCCESS) return budget;

        const zefra_result ret = optimize_subproblem(sub, &fcur, sub_maxeval, sub_maxtime);
        if (auglag_verbose) std::printf("auglag: subopt return code %d\n", ret);
        // A subproblem limited by roundoff still ends at its best point, from
        // which the multipliers are updated as after any other stop. Without
        // penalties the subproblem is the whole problem, and its result the
        // run's.
        if (ret < 0 && (ret != ZEFRA_ROUNDOFF_LIMITED || !penalized())) return ret;

        // Without penalties the subproblem's value is the objective itself.
        if (penalized()) {
            ++*stop->nevals;
            fcur = s_.f(n_, xcur_, nullptr, s_.f_data);
            if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
        }
        if (auglag_verbose) std::printf("auglag: fcur = %g\n", fcur);

        Assessment a;
        if (!update_multipliers(a)) return ZEFRA_FORCED_STOP;
        icm = a.icm;
        if (icm > kIcmProgress * prev_icm) s_.rho *= kRhoGrowth;

        ++iteration_;
        if (auglag_verbose) print_iteration(a);

        zefra_result stop_result = ZEFRA_SUCCESS;
        if (record_if_better(a, fcur, x, minf, stop_result)) return stop_result;

        if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
        if (zefra_stop_evals(stop)) return ZEFRA_MAXEVAL_REACHED;
        if (zefra_stop_time(stop)) return ZEFRA_MAXTIME_REACHED;

        // A NaN constraint value poisons the multipliers, and an overflowed
        // rho leaves nothing to gain: neither lets the iteration go on.
        if (a.has_nan) {
            zefra_stop_msg(stop, "constraint value is NaN at the subsidiary optimizer's result");
            return ZEFRA_FAILURE;
        }
        if (!std::isfinite(s_.rho)) return ZEFRA_ROUNDOFF_LIMITED;

        if (icm == 0) return ZEFRA_FTOL_REACHED;
    }
}

}  // namespace

namespace {

// Adds the penalty terms at x to the objective value L (gradients into grad
// when not null); stops adding at a forced stop.
double add_penalties(auglag_state &s, unsigned n, const double *x, double L, double *grad) {
    double *g = grad ? s.gradtmp : nullptr;  // record gradients, when wanted
    const double *lambda = s.lambda;
    for (int i = 0; i < s.p; ++i) {
        const zefra_constraint &c = s.h[i];
        zefra_eval_constraint(s.restmp, g, &c, n, x);
        if (zefra_stop_forced(s.stop)) return L;
        L += add_penalty(c, s, lambda, false, n, grad);
        lambda += c.m;
    }
    const double *mu = s.mu;
    for (int i = 0; i < s.m; ++i) {
        const zefra_constraint &c = s.fc[i];
        zefra_eval_constraint(s.restmp, g, &c, n, x);
        if (zefra_stop_forced(s.stop)) return L;
        L += add_penalty(c, s, mu, true, n, grad);
        mu += c.m;
    }
    return L;
}

}  // namespace

double auglag_penalized_objective(unsigned n, const double *x, double *grad, void *data) {
    auglag_state &s = *static_cast<auglag_state *>(data);
    const double L = s.f(n, x, grad, s.f_data);  // the penalized value
    ++*s.stop->nevals;
    if (zefra_stop_forced(s.stop)) return L;
    return add_penalties(s, n, x, L, grad);
}

void auglag_penalized_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto &b = *static_cast<PenalizedBatch *>(data);
    auglag_state &s = *b.state;
    const std::size_t nn = n;
    zefra::support::batch_or_evaluate(s.stop, m, n, x, result, s.f, s.f_data);
    // Each point counted as the serial objective counts it; the points the
    // subsidiary run does not reach are taken back after it.
    for (unsigned k = 0; k < m; ++k) {
        ++*s.stop->nevals;
        ++b.counted;
        if (zefra_stop_forced(s.stop)) continue;
        result[k] = add_penalties(s, n, x + k * nn, result[k], nullptr);
    }
}

}  // namespace zefra::auglag

extern "C" {

zefra_result auglag_minimize(int n, zefra_func f, void *f_data, int m, zefra_constraint *fc, int p,
                             zefra_constraint *h, const double *lb, const double *ub, double *x,
                             double *minf, zefra_stopping *stop, zefra_opt sub_opt, int only_eq) {
    using zefra::auglag::AugmentedLagrangian;
    if (zefra_get_dimension(sub_opt) != static_cast<unsigned>(n)) {
        zefra_stop_msg(stop, "dimension mismatch in local optimizer");
        return ZEFRA_INVALID_ARGS;
    }
    try {
        AugmentedLagrangian al(n, f, f_data, m, fc, p, h, stop, only_eq != 0);
        zefra_result result = zefra::auglag::configure_subsidiary(
            sub_opt, al.state(), lb, ub, al.penalized(), m, fc, only_eq != 0);
        if (result < 0)
            zefra::auglag::adopt_message(stop, sub_opt);
        else
            result = al.run(sub_opt, x, minf);
        // The subsidiary optimizer outlives this run's state: leave it no
        // pointer to it.
        zefra_set_min_objective(sub_opt, nullptr, nullptr);
        return result;
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
