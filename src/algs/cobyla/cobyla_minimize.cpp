// The COBYLA entry of the optimize driver: it rescales the variables so that
// the initial step is the same in every direction, turns inequalities,
// equalities and finite bounds into core constraints c(x) >= 0, runs the core
// and maps its point back into the caller's coordinates and bounds.
// With a batch evaluator in the run the core's first set goes to it in one
// call; the core then takes its values in order and has only the constraints
// evaluated at those points.
#include "algs/cobyla/cobyla.h"
#include "support/batch.h"

#include <zefra/algorithms.h>
#include <zefra/cobyla.h>
#include <zefra/rescale.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

struct FreeDeleter {
    void operator()(double *p) const { std::free(p); }
};
using MallocArray = std::unique_ptr<double[], FreeDeleter>;

// Number of core constraints: inequality components, twice the equality
// components, and one per finite bound.
std::size_t count_core_constraints(unsigned n, unsigned m, const zefra_constraint *fc,
                                   unsigned p, const zefra_constraint *h, const double *lb,
                                   const double *ub) {
    std::size_t count = zefra_count_constraints(m, fc);
    count += 2 * static_cast<std::size_t>(zefra_count_constraints(p, h));
    for (unsigned j = 0; j < n; ++j) {
        if (!zefra_isinf(lb[j])) ++count;
        if (!zefra_isinf(ub[j])) ++count;
    }
    return count;
}

// The tolerance of every core constraint, in the layout of the constraint vector.
void fill_tolerances(unsigned m, const zefra_constraint *fc, unsigned p,
                     const zefra_constraint *h, double *tol) {
    std::size_t k = 0;
    for (unsigned i = 0; i < m; ++i)
        for (unsigned j = 0; j < fc[i].m; ++j) tol[k++] = fc[i].tol[j];
    for (unsigned i = 0; i < p; ++i)
        for (int copy = 0; copy < 2; ++copy)
            for (unsigned j = 0; j < h[i].m; ++j) tol[k++] = h[i].tol[j];
    // The bound components keep tolerance 0.
}

// The point handed to the objective for the core's x: clamped onto the core's
// box and unscaled.
void user_point(const cobyla_eval_state &state, unsigned n, const double *x, double *xtmp) {
    const double *lb = state.lb, *ub = state.ub;
    for (unsigned j = 0; j < n; ++j) {
        if (x[j] < lb[j])
            xtmp[j] = lb[j];
        else if (x[j] > ub[j])
            xtmp[j] = ub[j];
        else
            xtmp[j] = x[j];
    }
    zefra_unscale(n, state.scale, xtmp, xtmp);
}

// The core's first set, in user coordinates, to the run's batch evaluator:
// the values it gives, as many as the budget leaves.
unsigned batch_start_set(int n, int count, const double *points, double *values, void *data) {
    const auto &state = *static_cast<const cobyla_eval_state *>(data);
    const unsigned nu = static_cast<unsigned>(n), cu = static_cast<unsigned>(count);
    std::vector<double> user;
    try {
        user.resize(static_cast<std::size_t>(cu) * nu);
    } catch (const std::bad_alloc &) {
        return 0;  // the points are evaluated one by one
    }
    for (unsigned k = 0; k < cu; ++k)
        user_point(state, nu, points + static_cast<std::size_t>(k) * nu,
                   &user[static_cast<std::size_t>(k) * nu]);
    return zefra_batch_values(state.stop, cu, nu, user.data(), values);
}

// The core's callback at x: the objective's value (given, or else evaluated
// at the user point), then the core constraints; 1 when a force stop ends the
// evaluation.
int evaluate_core_point(int n, const double *x, const double *given_f, double *f, double *cval,
                        const cobyla_eval_state *state) {
    const unsigned nu = static_cast<unsigned>(n);
    const double *lb = state->lb, *ub = state->ub;
    double *xtmp = state->xtmp;
    user_point(*state, nu, x, xtmp);

    const zefra_stopping *stop = state->stop;
    auto forced = [stop] { return stop && zefra_stop_forced(stop); };
    *f = given_f ? *given_f : state->f(nu, xtmp, nullptr, state->f_data);
    if (forced()) return 1;
    std::size_t k = 0;
    for (unsigned i = 0; i < state->m_orig; ++i) {
        const zefra_constraint &c = state->fc[i];
        zefra_eval_constraint(cval + k, nullptr, &c, nu, xtmp);
        if (forced()) return 1;
        for (unsigned j = 0; j < c.m; ++j) cval[k + j] = -cval[k + j];
        k += c.m;
    }
    for (unsigned i = 0; i < state->p; ++i) {
        const zefra_constraint &c = state->h[i];
        zefra_eval_constraint(cval + k, nullptr, &c, nu, xtmp);
        if (forced()) return 1;
        for (unsigned j = 0; j < c.m; ++j) cval[k + c.m + j] = -cval[k + j];
        k += 2 * static_cast<std::size_t>(c.m);
    }
    for (unsigned j = 0; j < nu; ++j) {
        if (!zefra_isinf(lb[j])) cval[k++] = x[j] - lb[j];
        if (!zefra_isinf(ub[j])) cval[k++] = ub[j] - x[j];
    }
    return 0;
}

// The constraints at a point of the first set whose value f the batch gave.
int start_set_constraints(int n, int, const double *x, double f, double *cval,
                          cobyla_eval_state *state) {
    double value;
    return evaluate_core_point(n, x, &f, &value, cval, state);
}

zefra_result run(unsigned n, zefra_func f, void *f_data, unsigned m, zefra_constraint *fc,
                 unsigned p, zefra_constraint *h, const double *lb, const double *ub, double *x,
                 double *minf, zefra_stopping *stop, const double *dx) {
    MallocArray s(zefra_compute_rescaling(n, dx));
    if (!s) return ZEFRA_OUT_OF_MEMORY;
    for (unsigned i = 0; i < n; ++i)
        if (s[i] == 0 || !zefra_isfinite(s[i])) {
            zefra_stop_msg(stop, "invalid scaling %g of dimension %d: possible over/underflow?",
                           s[i], static_cast<int>(i));
            return ZEFRA_INVALID_ARGS;
        }
    // The first step is the trust radius in every (rescaled) direction.
    const double rhobeg = std::fabs(dx[0] / s[0]);
    if (!(rhobeg > 0) || !zefra_isfinite(rhobeg)) {
        zefra_stop_msg(stop, "invalid initial step %g of dimension %d", dx[0], 0);
        return ZEFRA_INVALID_ARGS;
    }

    MallocArray lbs(zefra_new_rescaled(n, s.get(), lb));
    MallocArray ubs(zefra_new_rescaled(n, s.get(), ub));
    if (!lbs || !ubs) return ZEFRA_OUT_OF_MEMORY;
    zefra_reorder_bounds(static_cast<int>(n), lbs.get(), ubs.get());
    std::vector<double> xtmp(n);

    double rhoend = stop->xtol_rel * rhobeg;
    if (stop->xtol_abs)
        for (unsigned j = 0; j < n; ++j)
            rhoend = std::fmax(rhoend, stop->xtol_abs[j] / std::fabs(s[j]));

    const std::size_t mc = count_core_constraints(n, m, fc, p, h, lbs.get(), ubs.get());
    if (mc > static_cast<std::size_t>(INT_MAX) || n > static_cast<unsigned>(INT_MAX))
        return ZEFRA_OUT_OF_MEMORY;
    std::vector<double> con_tol(mc, 0.0);
    fill_tolerances(m, fc, p, h, con_tol.data());

    cobyla_eval_state state{f,         f_data,    m,        fc,     p,      h, xtmp.data(),
                            lbs.get(), ubs.get(), con_tol.data(), s.get(), stop};
    zefra_rescale(n, s.get(), x, x);
    const zefra_cobyla::StartSet start{batch_start_set, start_set_constraints, &state};
    const zefra_result result = zefra_cobyla::cobyla_run(
        static_cast<int>(n), static_cast<int>(mc), x, minf, rhobeg, rhoend, stop, lbs.get(),
        ubs.get(), 0, cobyla_eval_adapter, &state,
        zefra::support::has_batch(stop) ? &start : nullptr);
    zefra_unscale(n, s.get(), x, x);
    for (unsigned j = 0; j < n; ++j) {
        if (x[j] < lb[j]) x[j] = lb[j];
        if (x[j] > ub[j]) x[j] = ub[j];
    }
    return result;
}

}  // namespace

extern "C" {

ZEFRA_EXPORT int cobyla_eval_adapter(int n, int, const double *x, double *f, double *cval,
                                     void *state_ptr) {
    return evaluate_core_point(n, x, nullptr, f, cval,
                               static_cast<const cobyla_eval_state *>(state_ptr));
}

ZEFRA_EXPORT zefra_result cobyla_minimize(unsigned n, zefra_func f, void *f_data, unsigned m,
                                          zefra_constraint *fc, unsigned p, zefra_constraint *h,
                                          const double *lb, const double *ub, double *x,
                                          double *minf, zefra_stopping *stop,
                                          const double *dx) {
    if (!f || !x || !minf || !stop || (n > 0 && (!lb || !ub || !dx))) return ZEFRA_INVALID_ARGS;
    if (n == 0) {
        // A single point: its value is the answer.
        if (stop && stop->nevals) *stop->nevals = 1;
        *minf = f(0, x, nullptr, f_data);
        return ZEFRA_SUCCESS;
    }
    try {
        return run(n, f, f_data, m, fc, p, h, lb, ub, x, minf, stop, dx);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
