// The method of moving asymptotes (Svanberg 2002, the globally convergent
// CCSA variant): around the accepted point x, the objective and each
// constraint are replaced by a convex separable approximation valid in a
// trust box of half-widths sigma; the approximate problem is solved through
// its dual by a subordinate optimizer, and inner iterations raise the
// penalty weights rho until the approximation is conservative at the trial.
#include "algs/mma/mma.h"

#include <zefra/algorithms.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

extern "C" {
ZEFRA_EXPORT unsigned mma_verbose = 0;
}

namespace {

using namespace zefra_mma;

// In a finite box the trust half-width never falls below this fraction of its width.
constexpr double kSigmaFloor = 0.01;

// The Lagrangian dual of the approximate problem at multipliers y, negated
// so that the dual optimizer minimizes it; its gradient is -gcval.
double mma_dual_objective(unsigned M, const double *y, double *grad, void *data) {
    auto *d = static_cast<mma_dual_state *>(data);
    ++d->count;
    const unsigned n = d->n;
    d->gval = d->fval;
    d->wval = 0;
    // The objective value is a constant offset of the dual; a non-finite one
    // (a NaN or infinite objective at x) would hide the dual's shape from
    // the dual optimizer, which then spends its whole budget on every solve.
    double val = zefra_isfinite(d->fval) ? d->fval : 0.0;  // the Lagrangian of the approximations at xcur
    for (unsigned i = 0; i < M; ++i) {
        d->gcval[i] = std::isnan(d->fcval[i]) ? 0.0 : d->fcval[i];
        val += y[i] * d->gcval[i];
    }
    for (unsigned j = 0; j < n; ++j) {
        const double sigma = d->sigma[j];
        const double xj = d->x[j];
        if (sigma == 0) {
            d->xcur[j] = xj;
            continue;
        }
        const double sigma2 = sigma * sigma;
        double u = d->dfdx[j];  // gradient of the Lagrangian along j
        double v = std::fabs(d->dfdx[j]) * sigma + 0.5 * d->rho;  // its curvature weight
        for (unsigned i = 0; i < M; ++i) {
            // NaN constraints and inactive multipliers contribute nothing.
            if (std::isnan(d->fcval[i]) || y[i] == 0) continue;
            const double dfc = d->dfcdx[static_cast<std::size_t>(i) * n + j];
            u += y[i] * dfc;
            v += y[i] * (std::fabs(dfc) * sigma + 0.5 * d->rhoc[i]);
        }
        u *= sigma2;
        const double ratio = u / (v * sigma);
        double dx = (u / v) / (-1 - std::sqrt(std::fabs(1 - ratio * ratio)));
        // A NaN step (from a NaN gradient) leaves the coordinate where it is.
        if (std::isnan(dx)) dx = 0;
        double xc = xj + dx;
        if (xc > d->ub[j])
            xc = d->ub[j];
        else if (xc < d->lb[j])
            xc = d->lb[j];
        if (xc > xj + 0.9 * sigma)
            xc = xj + 0.9 * sigma;
        else if (xc < xj - 0.9 * sigma)
            xc = xj - 0.9 * sigma;
        d->xcur[j] = xc;
        dx = xc - xj;
        if (dx == 0) continue;  // every term below vanishes
        const double dx2 = dx * dx;
        const double denom = 1 / (sigma2 - dx2);
        val += (u * dx + v * dx2) * denom;
        d->gval += (d->dfdx[j] * sigma2 * dx + (std::fabs(d->dfdx[j]) * sigma + 0.5 * d->rho) * dx2) *
                   denom;
        d->wval += 0.5 * dx2 * denom;
        for (unsigned i = 0; i < M; ++i) {
            if (std::isnan(d->fcval[i])) continue;
            const double dfc = d->dfcdx[static_cast<std::size_t>(i) * n + j];
            d->gcval[i] +=
                (dfc * sigma2 * dx + (std::fabs(dfc) * sigma + 0.5 * d->rhoc[i]) * dx2) * denom;
        }
    }
    if (grad && M > 0)
        for (unsigned i = 0; i < M; ++i) grad[i] = -d->gcval[i];
    return -val;
}

// What distinguishes MMA's iterations: the moving-asymptote dual, and
// constraint values that are NaN, which are ignored.  A component without a
// value at x joins the conservativeness test only once a value of it has
// been accepted, and its violation at an accepted trial makes the run
// infeasible again.
struct mma_method {
    static constexpr const char *name = "MMA";
    static constexpr const char *dual_iterations = "iterations";
    static constexpr double sigma_floor = kSigmaFloor;
    static constexpr const char *inner_rhoc_indent = kIndent17;

    // A NaN value violates nothing.
    static bool violates(double fci, double tol) { return fci > tol; }

    static zefra_result solve_subproblem(run_state &run) {
        zefra_result r;
        {
            verbosity_silencer quiet(mma_verbose);
            r = run_subordinate(run.dual_opt, run.w.y, run.stop);
        }
        if (ends_run(r)) return r;
        mma_dual_objective(run.M, run.w.y, nullptr, &run.dd);
        return r;
    }

    static trial_check check_trial(const run_state &run, bool objective_conservative) {
        const ccsa_work &w = run.w;
        trial_check t;
        t.conservative = objective_conservative;
        for (unsigned i = 0; i < run.M; ++i) {
            const double fci = w.fcval_cur[i];
            if (std::isnan(fci)) continue;
            if (violates(fci, run.tol[i])) t.feasible = false;
            if (!std::isnan(w.fcval[i])) {
                if (w.gcval[i] < fci) t.conservative = false;
            } else if (fci > 0) {
                t.new_infeasible = true;
            }
            if (fci > t.infeasibility) t.infeasibility = fci;
        }
        return t;
    }

    static std::optional<double> objective_shortfall(const run_state &run) {
        const double fcur = run.fcur, gval = run.dd.gval;
        if (fcur > gval || std::isnan(fcur) || std::isnan(gval)) return fcur - gval;
        return std::nullopt;
    }

    static std::optional<double> constraint_shortfall(double fci, double gci) {
        if (std::isnan(fci) || !(fci > gci)) return std::nullopt;
        return fci - gci;
    }
};

zefra_result mma_run(unsigned n, zefra_func f, void *f_data, unsigned m, zefra_constraint *fc,
                     const double *lb, const double *ub, double *x, double *minf,
                     zefra_stopping *stop, zefra_opt dual_opt, int inner_maxeval,
                     unsigned verbose) {
    verbose = effective_verbosity(mma_verbose, verbose);
    const unsigned M = zefra_count_constraints(m, fc);  // constraint components
    const zefra_result checked = check_dual_optimizer(dual_opt, M, stop);
    if (checked != ZEFRA_SUCCESS) return checked;

    ccsa_work w(n, M);
    const std::vector<double> tol = component_tolerances(m, fc);
    start_run(w, n, M, lb, ub);
    const double rho = 1;  // objective penalty weight

    if (!evaluate_start(n, f, f_data, m, fc, x, w, stop, minf)) return ZEFRA_FORCED_STOP;
    const double fval = *minf;  // objective at the accepted point

    mma_dual_state dd{0,     n,    x,      lb,      ub,  w.sigma, w.dfdx, w.dfcdx,
                      fval,  rho,  w.fcval, w.rhoc, w.xcur, 0.0,   0.0,    w.gcval};
    // classify_start sets feasible and infeasibility from the start's constraint values.
    run_state run{n, f, f_data, m, fc, M, lb, ub, tol.data(), x, minf, stop, dual_opt,
                  inner_maxeval, verbose, w, dd, rho, fval, fval, true, 0.0};
    classify_start<mma_method>(run);
    const zefra_result r = configure_dual(dual_opt, mma_dual_objective, &dd, w.dual_lb, w.dual_ub);
    if (r < 0) return r;
    if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;

    mma_method method;
    return outer_iterations(method, run);
}

}  // namespace

extern "C" {

zefra_result mma_minimize(unsigned n, zefra_func f, void *f_data, unsigned m,
                          zefra_constraint *fc, const double *lb, const double *ub, double *x,
                          double *minf, zefra_stopping *stop, zefra_opt dual_opt,
                          int inner_maxeval, unsigned verbose) {
    return out_of_memory_guarded([&] {
        return mma_run(n, f, f_data, m, fc, lb, ub, x, minf, stop, dual_opt, inner_maxeval,
                       verbose);
    });
}

}  // extern "C"
