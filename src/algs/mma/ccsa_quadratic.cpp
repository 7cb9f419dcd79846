// Conservative convex separable approximation with quadratic models
// (Svanberg 2002): around the accepted point x, the objective and each
// constraint are replaced by their linearization plus a penalty
// rho * sum (dx_j / sigma_j)^2 / 2 inside the trust box of half-widths sigma.
// Without preconditioners the model problem is solved through its dual, in
// closed form per coordinate; with a preconditioner (a Hessian-vector
// product) the model gains dx' H dx / 2 and is solved in the primal by a
// second subordinate optimizer.  Inner iterations raise the penalty weights
// until the models are conservative at the trial point.
#include "algs/mma/mma.h"

#include <zefra/algorithms.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

extern "C" {
ZEFRA_EXPORT unsigned ccsa_verbose = 0;
}

namespace {

using namespace zefra_mma;

// In a finite box the trust half-width never falls below this fraction of its width.
constexpr double kSigmaFloor = 1e-8;

// What the dual function and the preconditioned model read and write: the
// state MMA's dual has, and the preconditioners with their scratch.
struct ccsa_dual_state : mma_dual_state {
    zefra_precond pre;    // objective preconditioner, or null
    void *pre_data;       // its user data (the objective's)
    const zefra_precond *prec;  // per-component constraint preconditioners, or null entries
    void *const *prec_data;     // their user data (the owning record's)
    double *dx;           // scratch: the step x' - x
    double *hdx;          // scratch: H times the step
};

// Value of the quadratic model of a function with value f0 and gradient d
// at x, penalty weight r and preconditioner P, at the point xp (its
// gradient into grad when non-null).  A coordinate with sigma = 0 is fixed
// and carries no penalty.
double ccsa_model_value(const ccsa_dual_state &d, const double *xp, double f0, const double *grad0,
                        double r, zefra_precond P, void *P_data, double *grad) {
    const unsigned n = d.n;
    double value = f0;
    for (unsigned j = 0; j < n; ++j) {
        const double dx = xp[j] - d.x[j];
        d.dx[j] = dx;
        const double sigma2 = d.sigma[j] * d.sigma[j];
        value += grad0[j] * dx;
        if (sigma2 != 0) value += 0.5 * r * dx * dx / sigma2;
        if (grad) grad[j] = grad0[j] + (sigma2 != 0 ? r * dx / sigma2 : 0.0);
    }
    if (P) {
        P(n, d.x, d.dx, d.hdx, P_data);
        for (unsigned j = 0; j < n; ++j) {
            value += 0.5 * d.dx[j] * d.hdx[j];
            if (grad) grad[j] += d.hdx[j];
        }
    }
    return value;
}

// The Lagrangian dual of the model problem without preconditioners at
// multipliers y, negated for the dual optimizer; its gradient is -gcval.
double ccsa_dual_objective(unsigned M, const double *y, double *grad, void *data) {
    auto *d = static_cast<ccsa_dual_state *>(data);
    ++d->count;
    const unsigned n = d->n;
    d->gval = d->fval;
    d->wval = 0;
    // The objective value is a constant offset of the dual; a non-finite one
    // (a NaN or infinite objective at x) would hide the dual's shape from
    // the dual optimizer, which then spends its whole budget on every solve.
    double val = zefra_isfinite(d->fval) ? d->fval : 0.0;  // the Lagrangian of the models at xcur
    double u = d->rho;      // total penalty weight of the Lagrangian
    // An inactive multiplier (y_i = 0) contributes nothing, not even the NaN
    // of a constraint that has no value at x.
    for (unsigned i = 0; i < M; ++i) {
        d->gcval[i] = d->fcval[i];
        if (y[i] == 0) continue;
        val += y[i] * d->fcval[i];
        u += d->rhoc[i] * y[i];
    }
    for (unsigned j = 0; j < n; ++j) {
        const double sigma = d->sigma[j];
        const double xj = d->x[j];
        if (sigma == 0) {
            d->xcur[j] = xj;
            continue;
        }
        const double sigma2 = sigma * sigma;
        double v = d->dfdx[j];  // gradient of the Lagrangian along j
        for (unsigned i = 0; i < M; ++i)
            if (y[i] != 0) v += d->dfcdx[static_cast<std::size_t>(i) * n + j] * y[i];
        double dx = -sigma2 * v / u;
        // A NaN step (from a NaN gradient) leaves the coordinate where it is.
        if (std::isnan(dx)) dx = 0;
        if (std::fabs(dx) > sigma) dx = std::copysign(sigma, dx);
        double xc = xj + dx;
        if (xc > d->ub[j])
            xc = d->ub[j];
        else if (xc < d->lb[j])
            xc = d->lb[j];
        d->xcur[j] = xc;
        dx = xc - xj;
        if (dx == 0) continue;  // every term below vanishes
        const double c = 0.5 * dx * dx / sigma2;
        val += v * dx + u * c;
        d->gval += d->dfdx[j] * dx + d->rho * c;
        d->wval += c;
        for (unsigned i = 0; i < M; ++i)
            d->gcval[i] += d->dfcdx[static_cast<std::size_t>(i) * n + j] * dx + d->rhoc[i] * c;
    }
    if (grad && M > 0)
        for (unsigned i = 0; i < M; ++i) grad[i] = -d->gcval[i];
    return -val;
}

// Objective of the preconditioned subproblem: the objective's model.
double ccsa_precond_objective(unsigned, const double *xp, double *grad, void *data) {
    auto *d = static_cast<ccsa_dual_state *>(data);
    ++d->count;
    return ccsa_model_value(*d, xp, d->fval, d->dfdx, d->rho, d->pre, d->pre_data, grad);
}

// Constraints of the preconditioned subproblem: component i is the model of
// constraint component i, its gradient in row i.
void ccsa_precond_constraints(unsigned M, double *result, unsigned n, const double *xp,
                              double *grad, void *data) {
    auto *d = static_cast<ccsa_dual_state *>(data);
    for (unsigned i = 0; i < M; ++i)
        result[i] = ccsa_model_value(*d, xp, d->fcval[i], d->dfcdx + static_cast<std::size_t>(i) * n,
                                     d->rhoc[i], d->prec[i], d->prec_data[i],
                                     grad ? grad + static_cast<std::size_t>(i) * n : nullptr);
}

// The sum of the weighted squared steps of the models at xp.
double model_weight(const ccsa_dual_state &d, const double *xp) {
    double w = 0;
    for (unsigned j = 0; j < d.n; ++j) {
        if (d.sigma[j] == 0) continue;
        const double dx = xp[j] - d.x[j];
        w += 0.5 * dx * dx / (d.sigma[j] * d.sigma[j]);
    }
    return w;
}

struct opt_deleter {
    void operator()(zefra_opt o) const { zefra_destroy(o); }
};
using owned_opt = std::unique_ptr<zefra_opt_s, opt_deleter>;

// Builds the optimizer of the preconditioned subproblem from the dual
// optimizer's algorithm, f tolerances and evaluation budget.
zefra_result make_precond_optimizer(unsigned n, unsigned M, zefra_opt dual_opt,
                                    ccsa_dual_state *state, const zefra_stopping *stop,
                                    owned_opt &pre_opt) {
    pre_opt.reset(zefra_create(zefra_get_algorithm(dual_opt), n));
    if (!pre_opt) {
        zefra_stop_msg(stop, "failure creating precond. optimizer");
        return ZEFRA_FAILURE;
    }
    zefra_opt o = pre_opt.get();
    zefra_result r = zefra_set_min_objective(o, ccsa_precond_objective, state);
    if (r >= 0) r = zefra_add_inequality_mconstraint(o, M, ccsa_precond_constraints, state, nullptr);
    if (r >= 0) r = zefra_set_ftol_rel(o, zefra_get_ftol_rel(dual_opt));
    if (r >= 0) r = zefra_set_ftol_abs(o, zefra_get_ftol_abs(dual_opt));
    if (r >= 0) r = zefra_set_maxeval(o, zefra_get_maxeval(dual_opt));
    return r;
}


// What distinguishes CCSA's iterations: the quadratic models, solved
// through their dual or, with preconditioners, in the primal; and constraint
// values that are NaN, which count as violated and as not conservative and
// make the increase of every weight the largest.  A feasible run never
// becomes infeasible again.
struct ccsa_method {
    static constexpr const char *name = "CCSA";
    static constexpr const char *dual_iterations = "iters";
    static constexpr double sigma_floor = kSigmaFloor;
    static constexpr const char *inner_rhoc_indent = kIndent16;

    // A NaN value violates its constraint.
    static bool violates(double fci, double tol) { return !(fci <= tol); }

    ccsa_dual_state &dd;
    zefra_opt pre_opt;  // the preconditioned optimizer, or null without preconditioners
    double *primal_lb;  // its bounds: the trust box within the bounds
    double *primal_ub;

    zefra_result solve_subproblem(run_state &run) {
        ccsa_work &w = run.w;
        zefra_result r;
        if (!pre_opt) {
            {
                verbosity_silencer quiet(ccsa_verbose);
                r = run_subordinate(run.dual_opt, w.y, run.stop);
            }
            if (ends_run(r)) return r;
            ccsa_dual_objective(run.M, w.y, nullptr, &dd);
            return r;
        }
        const unsigned n = run.n;
        for (unsigned j = 0; j < n; ++j) {
            primal_lb[j] = std::max(run.lb[j], run.x[j] - w.sigma[j]);
            primal_ub[j] = std::min(run.ub[j], run.x[j] + w.sigma[j]);
            w.xcur[j] = run.x[j];
        }
        r = zefra_set_lower_bounds(pre_opt, primal_lb);
        if (r >= 0) r = zefra_set_upper_bounds(pre_opt, primal_ub);
        if (r < 0) return r;
        {
            verbosity_silencer quiet(ccsa_verbose);
            r = run_subordinate(pre_opt, w.xcur, run.stop);
        }
        if (ends_run(r)) return r;
        dd.gval = ccsa_precond_objective(n, w.xcur, nullptr, &dd);
        ccsa_precond_constraints(run.M, w.gcval, n, w.xcur, nullptr, &dd);
        dd.wval = model_weight(dd, w.xcur);
        return r;
    }

    static trial_check check_trial(const run_state &run, bool objective_conservative) {
        const ccsa_work &w = run.w;
        trial_check t;
        t.conservative = objective_conservative;
        for (unsigned i = 0; i < run.M; ++i) {
            const double fci = w.fcval_cur[i];
            if (violates(fci, run.tol[i])) t.feasible = false;
            if (!(w.gcval[i] >= fci)) t.conservative = false;
            if (fci > t.infeasibility) t.infeasibility = fci;
        }
        return t;
    }

    // A NaN anywhere at the trial also shrinks the whole step.
    static std::optional<double> objective_shortfall(const run_state &run) {
        const double fcur = run.fcur, gval = run.dd.gval;
        bool nan_trial = std::isnan(fcur) || std::isnan(gval);
        for (unsigned i = 0; i < run.M; ++i)
            nan_trial = nan_trial || std::isnan(run.w.fcval_cur[i]) || std::isnan(run.w.gcval[i]);
        if (fcur > gval || nan_trial) return nan_trial ? NAN : fcur - gval;
        return std::nullopt;
    }

    static std::optional<double> constraint_shortfall(double fci, double gci) {
        const double excess = fci - gci;
        if (!(excess > 0) && !std::isnan(excess)) return std::nullopt;
        return excess;
    }
};

zefra_result ccsa_run(unsigned n, zefra_func f, void *f_data, unsigned m, zefra_constraint *fc,
                      zefra_precond pre, const double *lb, const double *ub, double *x,
                      double *minf, zefra_stopping *stop, zefra_opt dual_opt, int inner_maxeval,
                      unsigned verbose) {
    verbose = effective_verbosity(ccsa_verbose, verbose);
    const unsigned M = zefra_count_constraints(m, fc);  // constraint components
    const zefra_result checked = check_dual_optimizer(dual_opt, M, stop);
    if (checked != ZEFRA_SUCCESS) return checked;

    ccsa_work w(n, M);
    const std::vector<double> tol = component_tolerances(m, fc);
    std::vector<zefra_precond> prec;  // preconditioner of each component's record
    std::vector<void *> prec_data;    // user data of each component's record
    prec.reserve(M);
    prec_data.reserve(M);
    bool preconditioned = pre != nullptr;
    for (unsigned r = 0; r < m; ++r)
        for (unsigned c = 0; c < fc[r].m; ++c) {
            prec.push_back(fc[r].pre);
            prec_data.push_back(fc[r].f_data);
            preconditioned = preconditioned || fc[r].pre != nullptr;
        }
    std::vector<double> scratch(preconditioned ? 4 * static_cast<std::size_t>(n) : 0);
    double *step = scratch.data();
    double *hstep = preconditioned ? step + n : nullptr;
    double *primal_lb = preconditioned ? step + 2 * static_cast<std::size_t>(n) : nullptr;
    double *primal_ub = preconditioned ? step + 3 * static_cast<std::size_t>(n) : nullptr;

    ccsa_dual_state dd{{0, n, x, lb, ub, w.sigma, w.dfdx, w.dfcdx, 0.0, 1.0, w.fcval, w.rhoc,
                        w.xcur, 0.0, 0.0, w.gcval},
                       pre, f_data, prec.data(), prec_data.data(), step, hstep};
    owned_opt pre_opt;
    zefra_result r;
    if (preconditioned) {
        r = make_precond_optimizer(n, M, dual_opt, &dd, stop, pre_opt);
        if (r < 0) return r;
    }

    start_run(w, n, M, lb, ub);
    const double rho = 1;  // objective penalty weight

    if (!evaluate_start(n, f, f_data, m, fc, x, w, stop, minf)) return ZEFRA_FORCED_STOP;
    const double fval = *minf;  // objective at the accepted point

    // classify_start sets feasible and infeasibility from the start's constraint values.
    run_state run{n, f, f_data, m, fc, M, lb, ub, tol.data(), x, minf, stop, dual_opt,
                  inner_maxeval, verbose, w, dd, rho, fval, fval, true, 0.0};
    classify_start<ccsa_method>(run);
    r = configure_dual(dual_opt, ccsa_dual_objective, &dd, w.dual_lb, w.dual_ub);
    if (r < 0) return r;
    if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;

    ccsa_method method{dd, pre_opt.get(), primal_lb, primal_ub};
    return outer_iterations(method, run);
}

}  // namespace

extern "C" {

zefra_result ccsa_quadratic_minimize(unsigned n, zefra_func f, void *f_data, unsigned m,
                                     zefra_constraint *fc, zefra_precond pre, const double *lb,
                                     const double *ub, double *x, double *minf,
                                     zefra_stopping *stop, zefra_opt dual_opt, int inner_maxeval,
                                     unsigned verbose) {
    return out_of_memory_guarded([&] {
        return ccsa_run(n, f, f_data, m, fc, pre, lb, ub, x, minf, stop, dual_opt,
                        inner_maxeval, verbose);
    });
}

}  // extern "C"
