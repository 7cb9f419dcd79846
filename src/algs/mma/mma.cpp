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

zefra_result mma_run(unsigned n, zefra_func f, void *f_data, unsigned m, zefra_constraint *fc,
                     const double *lb, const double *ub, double *x, double *minf,
                     zefra_stopping *stop, zefra_opt dual_opt, int inner_maxeval,
                     unsigned verbose) {
    verbose = effective_verbosity(mma_verbose, verbose);
    const unsigned M = zefra_count_constraints(m, fc);  // constraint components
    if (!dual_opt) return ZEFRA_INVALID_ARGS;
    if (zefra_get_dimension(dual_opt) != M) {
        zefra_stop_msg(stop, "dual optimizer has wrong dimension %d != %d",
                       static_cast<int>(zefra_get_dimension(dual_opt)), static_cast<int>(M));
        return ZEFRA_INVALID_ARGS;
    }

    ccsa_work w(n, M);
    const std::vector<double> tol = component_tolerances(m, fc);
    start_run(w, n, M, lb, ub);
    double rho = 1;  // objective penalty weight

    if (!evaluate_start(n, f, f_data, m, fc, x, w, stop, minf)) return ZEFRA_FORCED_STOP;
    double fval = *minf;  // objective at the accepted point
    double fcur = fval;   // objective at the trial point

    // A start within the constraints' tolerances is feasible, as any trial
    // point within them is: otherwise a start that misses a constraint by a
    // rounding error trades objective for exact feasibility.
    bool feasible = true;       // every constraint at x is <= its tolerance (NaN ignored)
    double infeasibility = 0;   // largest constraint value at x, at least 0
    for (unsigned i = 0; i < M; ++i) {
        if (w.fcval[i] > tol[i]) feasible = false;
        if (w.fcval[i] > infeasibility) infeasibility = w.fcval[i];
    }
    if (!feasible)
        for (unsigned i = 0; i < M; ++i) w.dual_ub[i] = kInfeasibleDualBound;

    mma_dual_state dd{0,     n,    x,      lb,      ub,  w.sigma, w.dfdx, w.dfcdx,
                      fval,  rho,  w.fcval, w.rhoc, w.xcur, 0.0,   0.0,    w.gcval};
    zefra_result r = configure_dual(dual_opt, mma_dual_objective, &dd, w.dual_lb, w.dual_ub);
    if (r < 0) return r;
    if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;

    for (unsigned k = 1;; ++k) {  // outer iterations
        const double fprev = fcur;
        r = budget_or_stopval(stop, feasible, *minf);
        if (r != ZEFRA_SUCCESS) return r;
        if (k > 1) std::copy(w.xprev, w.xprev + n, w.xprevprev);
        std::copy(w.xcur, w.xcur + n, w.xprev);

        for (int inner = 0;;) {  // inner iterations
            dd.rho = rho;
            dd.fval = fval;
            dd.count = 0;
            {
                verbosity_silencer quiet(mma_verbose);
                r = run_subordinate(dual_opt, w.y, stop);
            }
            if (ends_run(r)) return r;
            mma_dual_objective(M, w.y, nullptr, &dd);
            if (verbose) {
                std::printf("MMA dual converged in %d iterations to g=%g:\n", dd.count, dd.gval);
                for (unsigned i = 0; i < std::min(verbose, M); ++i)
                    std::printf("    MMA y[%u]=%g, gc[%u]=%g\n", i, w.y[i], i, w.gcval[i]);
            }

            fcur = f(n, w.xcur, w.dfdx_cur, f_data);
            ++*stop->nevals;
            if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
            bool inner_done = dd.gval >= fcur;  // the approximations were conservative
            if (!evaluate_constraints(m, fc, n, w.xcur, w.fcval_cur, w.dfcdx_cur, stop))
                return ZEFRA_FORCED_STOP;
            bool feasible_cur = true;       // the trial meets every tolerance
            bool new_infeasible = false;    // a constraint NaN at x is violated at the trial
            double infeasibility_cur = 0;   // largest constraint value at the trial, at least 0
            for (unsigned i = 0; i < M; ++i) {
                const double fci = w.fcval_cur[i];
                if (std::isnan(fci)) continue;
                if (fci > tol[i]) feasible_cur = false;
                if (!std::isnan(w.fcval[i])) {
                    if (w.gcval[i] < fci) inner_done = false;
                } else if (fci > 0) {
                    new_infeasible = true;
                }
                if (fci > infeasibility_cur) infeasibility_cur = fci;
            }

            ++inner;
            inner_done = inner_done || (inner_maxeval > 0 && inner == inner_maxeval);

            if ((improves(fcur, *minf) && (inner_done || feasible_cur || !feasible)) ||
                (!feasible && infeasibility_cur < infeasibility)) {
                if (verbose && !feasible_cur) std::printf("MMA - using infeasible point?\n");
                fval = *minf = fcur;
                infeasibility = infeasibility_cur;
                accept_trial(w, n, M, x);
                if (infeasibility_cur == 0) {
                    if (!feasible) {
                        leave_infeasible_phase(M, w.dual_ub, w.y);
                        r = zefra_set_upper_bounds(dual_opt, w.dual_ub);
                        if (r < 0) return r;
                    }
                    feasible = true;
                } else if (new_infeasible) {
                    feasible = false;
                }
            }

            if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
            r = budget_or_stopval(stop, feasible, *minf);
            if (r != ZEFRA_SUCCESS) return r;
            if (inner_done) break;

            // Raise the penalties of the approximations that were not conservative.
            bool raised = false;  // some penalty weight grew
            if (fcur > dd.gval || std::isnan(fcur) || std::isnan(dd.gval)) {
                const double next = raised_penalty(rho, fcur - dd.gval, dd.wval);
                raised = raised || next > rho;
                rho = next;
            }
            for (unsigned i = 0; i < M; ++i) {
                const double fci = w.fcval_cur[i];
                if (std::isnan(fci) || !(fci > w.gcval[i])) continue;
                const double next = raised_penalty(w.rhoc[i], fci - w.gcval[i], dd.wval);
                raised = raised || next > w.rhoc[i];
                w.rhoc[i] = next;
            }
            if (verbose) {
                std::printf("MMA inner iteration: rho -> %g\n", rho);
                print_rhoc("MMA", kIndent17, verbose, M, w.rhoc);
            }
            // No weight can grow any further: another solve would repeat this trial.
            if (!raised) break;
        }

        r = end_outer_iteration("MMA", k, n, M, lb, ub, fcur, fprev, kSigmaFloor, verbose, stop,
                                rho, w);
        if (r != ZEFRA_SUCCESS) return r;
    }
}

}  // namespace

extern "C" {

zefra_result mma_minimize(unsigned n, zefra_func f, void *f_data, unsigned m,
                          zefra_constraint *fc, const double *lb, const double *ub, double *x,
                          double *minf, zefra_stopping *stop, zefra_opt dual_opt,
                          int inner_maxeval, unsigned verbose) {
    try {
        return mma_run(n, f, f_data, m, fc, lb, ub, x, minf, stop, dual_opt, inner_maxeval,
                       verbose);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
