// The optimization driver: argument checks, maximization wrappers, the
// elimination of fixed variables, the stopping record, and the dispatch of
// each algorithm id to its entry function with the arguments it expects.
#include "interface/journal.h"
#include "interface/optimizer.h"
#include "interface/tap.h"

#include "support/batch.h"

#include <zefra/algorithms.h>
#include <zefra/direct_original.h>
#include <zefra/random.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

extern "C" {
ZEFRA_EXPORT zefra_algorithm zefra_local_search_alg_deriv = ZEFRA_LD_MMA;
ZEFRA_EXPORT zefra_algorithm zefra_local_search_alg_nonderiv = ZEFRA_LN_COBYLA;
ZEFRA_EXPORT int zefra_local_search_maxeval = -1;
ZEFRA_EXPORT unsigned zefra_stochastic_population = 0;
}

namespace {

// ---------------------------------------------------------------------------
// Maximization: algorithms only minimize, so a maximized objective is negated.

struct max_wrap_data {
    zefra_func f;
    zefra_precond pre;
    void *f_data;
    zefra_bfunc bf;
    void *bf_data;
};

double negated_objective(unsigned n, const double *x, double *grad, void *data) {
    const auto *d = static_cast<const max_wrap_data *>(data);
    const double v = d->f(n, x, grad, d->f_data);
    if (grad)
        for (unsigned i = 0; i < n; ++i) grad[i] = -grad[i];
    return -v;
}

void negated_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    const auto *d = static_cast<const max_wrap_data *>(data);
    d->bf(m, result, n, x, d->bf_data);
    for (unsigned i = 0; i < m; ++i) result[i] = -result[i];
}

void negated_precond(unsigned n, const double *x, const double *v, double *vpre, void *data) {
    const auto *d = static_cast<const max_wrap_data *>(data);
    d->pre(n, x, v, vpre, d->f_data);
    for (unsigned i = 0; i < n; ++i) vpre[i] = -vpre[i];
}

// ---------------------------------------------------------------------------
// What tells apart the algorithm ids, in particular those that share an entry
// function: each id's dispatch row (below) carries a set of these flags.

enum RowFlag : unsigned {
    kFiniteDomain = 1u << 0,     // global algorithm: every bound must be finite
    kEliminated = 1u << 1,       // runs on a copy without the fixed variables
    kDerivative = 1u << 2,       // uses the gradient (a composite: its default local optimizer)
    kNeedsLocal = 1u << 3,       // the caller must give the local optimizer
    kQuasiRandom = 1u << 4,      // MLSL: Sobol points instead of pseudo-random ones
    kEqualityOnly = 1u << 5,     // augmented Lagrangian: only equalities in the penalty
    kBounded = 1u << 6,          // NEWUOA: the variant that keeps to the bounds
    kRandomized = 1u << 7,       // StoGO: with random trial points
    kUnscaled = 1u << 8,         // DIRECT on the caller's box, not the unit cube
    kRestarting = 1u << 9,       // truncated Newton: restarts with the gradient
    kPreconditioned = 1u << 10,  // truncated Newton: preconditioned
};

struct Run;

struct DispatchRow {
    zefra_result (*run)(Run &);  // null: not available in this build
    unsigned flags;              // RowFlag bits
    int variant;                 // the entry function's own variant number, where it takes one
    bool has(RowFlag f) const { return (flags & f) != 0; }
};

// ---------------------------------------------------------------------------
// Elimination of fixed variables (lb[i] == ub[i]) for the algorithms that
// cannot cope with them (the rows with kEliminated): they run on a
// reduced copy of the optimizer.

struct elim_data {
    zefra_func f;
    zefra_mfunc mf;
    zefra_bfunc bf;
    void *f_data;
    unsigned n;          // the full dimension
    double *x;           // shared scratch point of n entries
    double *grad;        // scratch gradient (StoGO only), or null
    const double *lb, *ub;
};

// The caller's point of a reduced point xs, into full (n entries).
void expand_into(const elim_data *d, const double *xs, double *full) {
    for (unsigned i = 0, j = 0; i < d->n; ++i) full[i] = d->lb[i] == d->ub[i] ? d->lb[i] : xs[j++];
}

void expand_point(const elim_data *d, const double *xs) { expand_into(d, xs, d->x); }

double elim_objective(unsigned, const double *xs, double *gs, void *data) {
    const auto *d = static_cast<const elim_data *>(data);
    expand_point(d, xs);
    if (gs && d->grad) {
        const double v = d->f(d->n, d->x, d->grad, d->f_data);
        for (unsigned i = 0, j = 0; i < d->n; ++i)
            if (d->lb[i] != d->ub[i]) gs[j++] = d->grad[i];
        return v;
    }
    return d->f(d->n, d->x, nullptr, d->f_data);
}

// A batch of reduced points, expanded to the caller's dimension. Without
// memory for the whole batch the points go one at a time.
void elim_batch(unsigned m, double *result, unsigned free_count, const double *xs, void *data) {
    const auto *d = static_cast<const elim_data *>(data);
    std::vector<double> expanded;
    try {
        expanded.resize(static_cast<size_t>(m) * d->n);
    } catch (const std::bad_alloc &) {
        for (unsigned k = 0; k < m; ++k) {
            expand_point(d, xs + static_cast<size_t>(k) * free_count);
            d->bf(1, result + k, d->n, d->x, d->f_data);
        }
        return;
    }
    for (unsigned k = 0; k < m; ++k)
        expand_into(d, xs + static_cast<size_t>(k) * free_count,
                    &expanded[static_cast<size_t>(k) * d->n]);
    d->bf(m, result, d->n, expanded.data(), d->f_data);
}

void elim_mconstraint(unsigned m, double *result, unsigned, const double *xs, double *,
                      void *data) {
    const auto *d = static_cast<const elim_data *>(data);
    expand_point(d, xs);
    d->mf(m, result, d->n, d->x, nullptr, d->f_data);
}

// Everything the reduced copy borrows for one run; released by its destructor.
struct Elimination {
    zefra_opt copy = nullptr;
    std::vector<double> x, grad;
    std::vector<elim_data> wrappers;
    std::vector<unsigned> caller_index;  // the caller's index of each reduced coordinate
    ~Elimination() { zefra_destroy(copy); }
};

template <typename T>
void compact(T *a, const double *lb, const double *ub, unsigned n) {
    if (!a) return;
    for (unsigned i = 0, j = 0; i < n; ++i)
        if (lb[i] != ub[i]) a[j++] = a[i];
}

// Builds the reduced copy; false when memory runs out. An algorithm that uses
// the gradient gets the gradient of the free coordinates.
bool build_elimination(zefra_opt opt, const DispatchRow &row, unsigned free_count,
                       Elimination &e) {
    const unsigned n = opt->n;
    const zefra_munge saved_copy_hook = opt->munge_on_copy;
    opt->munge_on_copy = nullptr;
    e.copy = zefra_internal::copy_record(opt);
    opt->munge_on_copy = saved_copy_hook;
    if (!e.copy) return false;
    zefra_opt c = e.copy;
    // The copy shares the caller's user data: it must never release it, also
    // when what follows fails and the copy is destroyed.
    c->munge_on_destroy = c->munge_on_copy = nullptr;
    try {
        e.x.assign(n, 0.0);
        if (row.has(kDerivative)) e.grad.assign(n, 0.0);
        e.wrappers.reserve(2 + c->m + c->p);
        e.caller_index.reserve(free_count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (unsigned i = 0; i < n; ++i)
        if (opt->lb[i] != opt->ub[i]) e.caller_index.push_back(i);
    c->n = free_count;
    compact(c->lb, opt->lb, opt->ub, n);
    compact(c->ub, opt->lb, opt->ub, n);
    compact(c->xtol_abs, opt->lb, opt->ub, n);
    compact(c->x_weights, opt->lb, opt->ub, n);
    compact(c->dx, opt->lb, opt->ub, n);

    double *grad = e.grad.empty() ? nullptr : e.grad.data();
    e.wrappers.push_back(
        {opt->f, nullptr, nullptr, opt->f_data, n, e.x.data(), grad, opt->lb, opt->ub});
    c->f = elim_objective;
    c->f_data = &e.wrappers.back();
    if (opt->bf) {
        e.wrappers.push_back(
            {nullptr, nullptr, opt->bf, opt->bf_data, n, e.x.data(), nullptr, opt->lb, opt->ub});
        c->bf = elim_batch;
        c->bf_data = &e.wrappers.back();
    }
    auto wrap_records = [&](unsigned count, zefra_constraint *records) {
        for (unsigned i = 0; i < count; ++i) {
            zefra_constraint &r = records[i];
            e.wrappers.push_back(
                {r.f, r.mf, nullptr, r.f_data, n, e.x.data(), nullptr, opt->lb, opt->ub});
            if (r.f) r.f = elim_objective;
            if (r.mf) r.mf = elim_mconstraint;
            r.f_data = &e.wrappers.back();
        }
    };
    wrap_records(c->m, c->fc);
    wrap_records(c->p, c->h);
    return true;
}

void expand_result(const zefra_opt opt, double *x) {
    const unsigned n = opt->n;
    unsigned j = 0;
    for (unsigned i = 0; i < n; ++i) j += opt->lb[i] != opt->ub[i];
    for (unsigned i = n; i-- > 1;) x[i] = opt->lb[i] == opt->ub[i] ? opt->lb[i] : x[--j];
    if (n > 0 && opt->lb[0] == opt->ub[0]) x[0] = opt->lb[0];
}

// ---------------------------------------------------------------------------
// Objective adapters handed to particular entry functions.

// PRAXIS sees +inf outside the box and for non-finite values.
double bounded_objective(int n, const double *x, void *data) {
    const auto *opt = static_cast<const zefra_opt_s *>(data);
    for (int i = 0; i < n; ++i)
        if (x[i] < opt->lb[i] || x[i] > opt->ub[i]) return HUGE_VAL;
    const double v = opt->f(static_cast<unsigned>(n), x, nullptr, opt->f_data);
    return zefra_isfinite(v) ? v : HUGE_VAL;
}

double plain_objective(unsigned n, const double *x, void *data) {
    const auto *opt = static_cast<const zefra_opt_s *>(data);
    return opt->f(n, x, nullptr, opt->f_data);
}

// What the objective of the list-based DIRECT and its batch hook share: the
// optimizer and the run's stopping record.
struct DirectObjective {
    zefra_opt opt;
    const zefra_stopping *stop;
};

// The flag of the list-based DIRECT for the objective's value v at x,
// counting the evaluation: 1 for a non-finite value or a violated inequality
// constraint, else 0. A force stop ends the constraint checks.
int direct_point_flag(zefra_opt opt, unsigned n, const double *x, double v) {
    ++opt->numevals;
    int flag = zefra_isfinite(v) ? 0 : 1;
    if (zefra_get_force_stop(opt)) return flag;
    auto *scratch = static_cast<double *>(opt->work);
    for (unsigned i = 0; i < opt->m && flag == 0; ++i) {
        zefra_eval_constraint(scratch, nullptr, &opt->fc[i], n, x);
        if (zefra_get_force_stop(opt)) return flag;
        for (unsigned k = 0; k < opt->fc[i].m; ++k)
            if (!(scratch[k] <= 0)) flag = 1;  // NaN counts as violated
    }
    return flag;
}

// The batch hook of the list-based DIRECT: the points go to the batch
// evaluator all together, also those beyond the budget, since the method
// finishes its iteration (the serial run evaluates them too); then each
// point's flag, in order, up to a force stop.
int direct_batch_of_centres(int m, int n, const double *x, double *values, int *flags,
                            void *data) {
    const auto *d = static_cast<const DirectObjective *>(data);
    const unsigned count = static_cast<unsigned>(m), nu = static_cast<unsigned>(n);
    zefra::support::batch_whole_set(d->stop, count, nu, x, values);
    for (unsigned k = 0; k < count; ++k) {
        flags[k] = direct_point_flag(d->opt, nu, x + static_cast<std::size_t>(k) * nu, values[k]);
        if (zefra_get_force_stop(d->opt)) return static_cast<int>(k + 1);
    }
    return m;
}

// Objective of the list-based DIRECT: flags non-finite values and points
// that violate an inequality constraint.
double direct_constrained_objective(int n, const double *x, int *undefined_flag,
                                                     void *data) {
    zefra_opt opt = static_cast<DirectObjective *>(data)->opt;
    const unsigned nu = static_cast<unsigned>(n);
    const double v = opt->f(nu, x, nullptr, opt->f_data);
    *undefined_flag = direct_point_flag(opt, nu, x, v);
    return v;
}

// Result of the list-based DIRECT in the library's codes.
zefra_result map_direct_result(int code, zefra_opt opt) {
    switch (code) {
    case 1: case 2: return ZEFRA_MAXEVAL_REACHED;
    case 3: return ZEFRA_STOPVAL_REACHED;
    case 4: case 5: return ZEFRA_XTOL_REACHED;
    case 6: return ZEFRA_MAXTIME_REACHED;
    case -102: return ZEFRA_FORCED_STOP;
    case -101: return ZEFRA_INVALID_ARGS;
    case -100: return ZEFRA_OUT_OF_MEMORY;
    case -1: zefra_set_errmsg(opt, "invalid bounds for DIRECT"); return ZEFRA_INVALID_ARGS;
    case -2: zefra_set_errmsg(opt, "maxeval too big for DIRECT"); return ZEFRA_INVALID_ARGS;
    case -3: zefra_set_errmsg(opt, "init failed for DIRECT"); return ZEFRA_FAILURE;
    case -4: zefra_set_errmsg(opt, "sample-points failed for DIRECT"); return ZEFRA_FAILURE;
    case -5: zefra_set_errmsg(opt, "sample failed for DIRECT"); return ZEFRA_FAILURE;
    case -6:
        zefra_set_errmsg(opt, "DIRECT could not go on: too many boxes to divide at once or too "
                              "many size levels; x holds the best point found");
        return ZEFRA_FAILURE;
    default: return ZEFRA_SUCCESS;
    }
}

// The smallest absolute initial step (+inf when n = 0).
zefra_result min_initial_step(zefra_opt opt, const double *x, double *step) {
    const bool computed = opt->dx == nullptr;
    if (computed && zefra_internal::store_default_initial_step(opt, x) < 0) return ZEFRA_OUT_OF_MEMORY;
    *step = HUGE_VAL;
    for (unsigned i = 0; i < opt->n; ++i)
        if (std::fabs(opt->dx[i]) < *step) *step = std::fabs(opt->dx[i]);
    if (computed) {
        std::free(opt->dx);
        opt->dx = nullptr;
    }
    return ZEFRA_SUCCESS;
}

unsigned population_rule(const zefra_opt opt, unsigned d) {
    if (opt->population) return opt->population;
    if (zefra_stochastic_population) return zefra_stochastic_population;
    return d;
}

// ---------------------------------------------------------------------------
// Dispatch.

struct Run {
    zefra_opt opt;
    double *x;
    double *minf;
    zefra_stopping *stop;
    const DispatchRow &row;  // the id's row: what its runner passes on
};

// Calls body(dx) with the optimizer's initial steps; default steps computed
// here live only for the run.
template <typename Body>
zefra_result with_step_array(Run &r, Body body) {
    zefra_opt opt = r.opt;
    const bool computed = opt->dx == nullptr;
    if (computed && zefra_internal::store_default_initial_step(opt, r.x) < 0) {
        zefra_set_errmsg(opt, "failed to allocate initial step");
        return ZEFRA_OUT_OF_MEMORY;
    }
    const zefra_result result = body(opt->dx);
    if (computed) {
        std::free(opt->dx);
        opt->dx = nullptr;
    }
    return result;
}

// A population for the entry functions that take it as an int.
int population_as_int(unsigned population) {
    return population > 2147483647u ? 2147483647 : static_cast<int>(population);
}

// A named parameter used as an integer: truncated toward zero, clamped to
// the int range (a NaN reads as 0).
int as_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// A named parameter used as an unsigned: truncated toward zero and clamped;
// NaN and values below zero read as `below_range`.
unsigned as_unsigned(double v, unsigned below_range) {
    if (std::isnan(v) || v <= -1.0) return below_range;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(v < 0 ? 0.0 : v);
}

zefra_result run_praxis(Run &r) {
    double step;
    if (min_initial_step(r.opt, r.x, &step) < 0) return ZEFRA_OUT_OF_MEMORY;
    return praxis_(static_cast<int>(r.opt->n), r.x, bounded_objective, r.opt, r.stop, r.minf,
                   zefra_get_param(r.opt, "t0_tol", 0), 2.220446049250313e-16, step);
}

zefra_result run_lbfgs(Run &r) {
    zefra_opt o = r.opt;
    return tarvos_plis(static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf, r.stop,
                       static_cast<int>(o->vector_storage));
}

zefra_result run_var(Run &r) {
    zefra_opt o = r.opt;
    return tarvos_plip(static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf, r.stop,
                       static_cast<int>(o->vector_storage), r.row.variant);
}

zefra_result run_tnewton(Run &r) {
    zefra_opt o = r.opt;
    const int restart = r.row.has(kRestarting) ? 2 : 1;
    const int precondition = r.row.has(kPreconditioned) ? 2 : 1;
    return tarvos_pnet(static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf, r.stop,
                       static_cast<int>(o->vector_storage), restart, precondition);
}

// Field v of the optimizer's local_opt when there is one, else d.
template <typename T>
T local_or(const zefra_opt opt, T zefra_opt_s::*field, T d) {
    return opt->local_opt ? opt->local_opt->*field : d;
}

// The dual optimizer of MMA and CCSA, configured from the dual_ parameters.
template <typename Body>
zefra_result with_dual_optimizer(Run &r, Body body) {
    zefra_opt o = r.opt;
    // A value that names no algorithm (negative, too large, NaN) makes
    // creating the dual fail.
    const zefra_algorithm algorithm = zefra_internal::algorithm_from_index(as_unsigned(
        zefra_get_param(o, "dual_algorithm",
                        local_or(o, &zefra_opt_s::algorithm, zefra_local_search_alg_deriv)),
        ZEFRA_NUM_ALGORITHMS));
    zefra_opt dual = zefra_create(algorithm, zefra_count_constraints(o->m, o->fc));
    if (!dual) {
        zefra_set_errmsg(o, "failed creating dual optimizer");
        return algorithm == ZEFRA_NUM_ALGORITHMS ? ZEFRA_FAILURE : ZEFRA_OUT_OF_MEMORY;
    }
    zefra_set_ftol_rel(dual, zefra_get_param(o, "dual_ftol_rel",
                                             local_or(o, &zefra_opt_s::ftol_rel, 1e-14)));
    zefra_set_ftol_abs(dual, zefra_get_param(o, "dual_ftol_abs",
                                             local_or(o, &zefra_opt_s::ftol_abs, 0.0)));
    zefra_set_xtol_rel(dual, zefra_get_param(o, "dual_xtol_rel", 0));
    if (zefra_set_xtol_abs1(dual, zefra_get_param(o, "dual_xtol_abs", 0)) == ZEFRA_OUT_OF_MEMORY) {
        zefra_destroy(dual);
        zefra_set_errmsg(o, "failed configuring dual optimizer");
        return ZEFRA_OUT_OF_MEMORY;
    }
    zefra_set_maxeval(dual, as_int(zefra_get_param(
                                o, "dual_maxeval",
                                static_cast<double>(local_or(o, &zefra_opt_s::maxeval, 100000)))));
    const int inner_maxeval = as_int(zefra_get_param(o, "inner_maxeval", 0));
    const unsigned verbosity = as_unsigned(zefra_get_param(o, "verbosity", 0), 0);
    const zefra_result result = body(dual, inner_maxeval, verbosity);
    zefra_destroy(dual);
    return result;
}

zefra_result run_mma(Run &r) {
    zefra_opt o = r.opt;
    return with_dual_optimizer(r, [&](zefra_opt dual, int inner_maxeval, unsigned verbosity) {
        return mma_minimize(o->n, o->f, o->f_data, o->m, o->fc, o->lb, o->ub, r.x, r.minf, r.stop,
                            dual, inner_maxeval, verbosity);
    });
}

zefra_result run_ccsaq(Run &r) {
    zefra_opt o = r.opt;
    return with_dual_optimizer(r, [&](zefra_opt dual, int inner_maxeval, unsigned verbosity) {
        return ccsa_quadratic_minimize(o->n, o->f, o->f_data, o->m, o->fc, o->pre, o->lb, o->ub,
                                       r.x, r.minf, r.stop, dual, inner_maxeval, verbosity);
    });
}

zefra_result run_cobyla(Run &r) {
    zefra_opt o = r.opt;
    return with_step_array(r, [&](const double *dx) {
        return cobyla_minimize(o->n, o->f, o->f_data, o->m, o->fc, o->p, o->h, o->lb, o->ub, r.x,
                               r.minf, r.stop, dx);
    });
}

zefra_result run_newuoa(Run &r) {
    zefra_opt o = r.opt;
    double step;
    if (min_initial_step(o, r.x, &step) < 0) {
        zefra_set_errmsg(o, "failed to allocate initial step");
        return ZEFRA_OUT_OF_MEMORY;
    }
    const bool bounded = r.row.has(kBounded);
    const int n = static_cast<int>(o->n);
    return newuoa(n, 2 * n + 1, r.x, bounded ? o->lb : nullptr, bounded ? o->ub : nullptr, step,
                  r.stop, r.minf, plain_objective, o);
}

zefra_result run_neldermead(Run &r) {
    zefra_opt o = r.opt;
    return with_step_array(r, [&](const double *dx) {
        return nldrmd_minimize(static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf,
                               dx, r.stop);
    });
}

zefra_result run_sbplx(Run &r) {
    zefra_opt o = r.opt;
    return with_step_array(r, [&](const double *dx) {
        return sbplx_minimize(static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf,
                              dx, r.stop);
    });
}

zefra_result run_bobyqa(Run &r) {
    zefra_opt o = r.opt;
    return with_step_array(r, [&](const double *dx) {
        const int n = static_cast<int>(o->n);
        return bobyqa(n, 2 * n + 1, r.x, o->lb, o->ub, dx, r.stop, r.minf, o->f, o->f_data);
    });
}

zefra_result run_slsqp(Run &r) {
    zefra_opt o = r.opt;
    return zefra_slsqp(o->n, o->f, o->f_data, o->m, o->fc, o->p, o->h, o->lb, o->ub, r.x, r.minf,
                       r.stop);
}

// A default local optimizer of dimension n with the optimizer's tolerances.
zefra_opt default_local_optimizer(const zefra_opt o, zefra_algorithm algorithm) {
    zefra_opt local = zefra_create(algorithm, o->n);
    if (!local) return nullptr;
    zefra_set_ftol_rel(local, o->ftol_rel);
    zefra_set_ftol_abs(local, o->ftol_abs);
    zefra_set_xtol_rel(local, o->xtol_rel);
    if (o->xtol_abs && zefra_set_xtol_abs(local, o->xtol_abs) < 0) {
        zefra_destroy(local);
        return nullptr;
    }
    zefra_set_maxeval(local, zefra_local_search_maxeval);
    return local;
}

// Runs body(local) with the caller's local optimizer or a default one, linked
// into the force-stop chain for the duration of the call.
template <typename Body, typename Prepare>
zefra_result with_local_optimizer(Run &r, zefra_algorithm default_algorithm, Prepare prepare,
                                  Body body) {
    zefra_opt o = r.opt;
    const bool created = o->local_opt == nullptr;
    zefra_opt local = created ? default_local_optimizer(o, default_algorithm) : o->local_opt;
    if (!local) {
        zefra_set_errmsg(o, "failed to create local_opt");
        return ZEFRA_FAILURE;
    }
    if (o->dx && zefra_set_initial_step(local, o->dx) < 0) {
        if (created) zefra_destroy(local);
        return ZEFRA_OUT_OF_MEMORY;
    }
    prepare(local);
    o->force_stop_child = local;
    const zefra_result result = body(local);
    o->force_stop_child = nullptr;
    if (created) zefra_destroy(local);
    return result;
}

zefra_result run_auglag(Run &r) {
    zefra_opt o = r.opt;
    if (r.row.has(kNeedsLocal) && !o->local_opt) {
        zefra_set_errmsg(o, "local optimizer must be specified for AUGLAG");
        return ZEFRA_INVALID_ARGS;
    }
    const int only_eq = r.row.has(kEqualityOnly);
    return with_local_optimizer(
        r, r.row.has(kDerivative) ? zefra_local_search_alg_deriv : zefra_local_search_alg_nonderiv,
        [](zefra_opt) {},
        [&](zefra_opt local) {
            return auglag_minimize(static_cast<int>(o->n), o->f, o->f_data,
                                   static_cast<int>(o->m), o->fc, static_cast<int>(o->p), o->h,
                                   o->lb, o->ub, r.x, r.minf, r.stop, local, only_eq);
        });
}

zefra_result run_cdirect(Run &r) {
    zefra_opt o = r.opt;
    const double magic_eps = zefra_get_param(o, "magic_eps", 0);
    return (r.row.has(kUnscaled) ? cdirect_unscaled : cdirect)(
        static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf, r.stop, magic_eps,
        r.row.variant);
}

zefra_result run_direct_original(Run &r) {
    zefra_opt o = r.opt;
    const unsigned scratch = zefra_max_constraint_dim(o->m, o->fc);
    if (scratch > 0) {
        o->work = std::malloc(sizeof(double) * scratch);
        if (!o->work) return ZEFRA_OUT_OF_MEMORY;
    }
    DirectObjective objective{o, r.stop};
    const direct_batch_hook batch =
        zefra::support::has_batch(r.stop) ? direct_batch_of_centres : nullptr;
    const int code = direct_optimize_batched(
        direct_constrained_objective, batch, &objective, static_cast<int>(o->n), o->lb, o->ub,
        r.x, r.minf, o->maxeval, -1, r.stop->start_time, o->maxtime,
        zefra_get_param(o, "magic_eps", 0),
        zefra_get_param(o, "magic_eps_abs", 0), std::pow(o->xtol_rel, static_cast<double>(o->n)),
        zefra_get_param(o, "sigma_reltol", -1), &o->force_stop, o->stopval,
        zefra_get_param(o, "fglobal_reltol", 0), nullptr, r.row.variant);
    std::free(o->work);
    o->work = nullptr;
    return map_direct_result(code, o);
}

zefra_result run_crs(Run &r) {
    zefra_opt o = r.opt;
    return crs_minimize(static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf, r.stop,
                        population_as_int(population_rule(o, 0)), 0);
}

zefra_result run_isres(Run &r) {
    zefra_opt o = r.opt;
    return isres_minimize(static_cast<int>(o->n), o->f, o->f_data, static_cast<int>(o->m), o->fc,
                          static_cast<int>(o->p), o->h, o->lb, o->ub, r.x, r.minf, r.stop,
                          population_as_int(population_rule(o, 0)));
}

zefra_result run_esch(Run &r) {
    zefra_opt o = r.opt;
    const unsigned np = population_rule(o, 0);
    const double scaled = np * 1.5;  // offspring: one and a half times the parents
    const unsigned no = scaled >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(scaled);
    return chevolutionarystrategy(o->n, o->f, o->f_data, o->lb, o->ub, r.x, r.minf, r.stop, np,
                                  no);
}

zefra_result run_stogo(Run &r) {
    zefra_opt o = r.opt;
    const int n = static_cast<int>(o->n);
    const int nrandom =
        r.row.has(kRandomized) ? population_as_int(population_rule(o, 2 * o->n)) : 0;
    const int found = stogo_minimize(n, o->f, o->f_data, r.x, r.minf, o->lb, o->ub, r.stop, nrandom);
    // StoGO only tells whether it found a minimizer; what ended the search
    // is named as every other algorithm names it.
    if (zefra_stop_forced(r.stop)) return ZEFRA_FORCED_STOP;
    if (!found) {
        zefra_set_errmsg(o, "StoGO found no minimizer inside its boxes in %d evaluations",
                         o->numevals);
        return ZEFRA_FAILURE;
    }
    if (*r.minf < r.stop->stopval) return ZEFRA_STOPVAL_REACHED;
    if (zefra_stop_evals(r.stop)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(r.stop)) return ZEFRA_MAXTIME_REACHED;
    return ZEFRA_SUCCESS;
}

zefra_result run_ags(Run &r) {
    zefra_opt o = r.opt;
    return ags_minimize(o->n, o->f, o->f_data, o->m, o->fc, r.x, r.minf, o->lb, o->ub, r.stop);
}

bool is_mlsl(zefra_algorithm a) { return a >= ZEFRA_GN_MLSL && a <= ZEFRA_GD_MLSL_LDS; }

zefra_result run_mlsl(Run &r) {
    zefra_opt o = r.opt;
    if (r.row.has(kNeedsLocal) && !o->local_opt) {
        zefra_set_errmsg(o, "local optimizer must be specified for G_MLSL");
        return ZEFRA_INVALID_ARGS;
    }
    const bool derivative = r.row.has(kDerivative);
    zefra_algorithm local_algorithm =
        derivative ? zefra_local_search_alg_deriv : zefra_local_search_alg_nonderiv;
    if (is_mlsl(local_algorithm)) local_algorithm = derivative ? ZEFRA_LD_MMA : ZEFRA_LN_COBYLA;
    const int lds = r.row.has(kQuasiRandom);
    // Without any tolerance the local searches would never end: give them a floor.
    auto tolerance_floor = [o](zefra_opt local) {
        if (local->ftol_rel > 0 || local->ftol_abs > 0 || local->xtol_rel > 0) return;
        bool all_abs_positive = o->xtol_abs != nullptr;
        for (unsigned i = 0; all_abs_positive && i < o->n; ++i)
            all_abs_positive = o->xtol_abs[i] > 0;
        if (all_abs_positive) return;
        zefra_set_ftol_rel(local, 1e-15);
        zefra_set_xtol_rel(local, 1e-7);
    };
    return with_local_optimizer(r, local_algorithm, tolerance_floor, [&](zefra_opt local) {
        return mlsl_minimize(static_cast<int>(o->n), o->f, o->f_data, o->lb, o->ub, r.x, r.minf,
                             r.stop, local, population_as_int(population_rule(o, 0)), lds);
    });
}

// The variant numbers the entry functions take.
constexpr int kDirect = 0, kDirectL = 13, kDirectLRandomized = 16;  // cdirect
constexpr int kOriginalDirect = 0, kOriginalDirectL = 1;            // direct_optimize's method
constexpr int kRankOne = 1, kRankTwo = 2;                           // tarvos_plip's method

// One row per algorithm id.
const DispatchRow kDispatch[ZEFRA_NUM_ALGORITHMS] = {
    /* 0  GN_DIRECT */ {run_cdirect, kFiniteDomain | kEliminated, kDirect},
    /* 1  GN_DIRECT_L */ {run_cdirect, kFiniteDomain | kEliminated, kDirectL},
    /* 2  GN_DIRECT_L_RAND */ {run_cdirect, kFiniteDomain | kEliminated, kDirectLRandomized},
    /* 3  GN_DIRECT_NOSCAL */ {run_cdirect, kFiniteDomain | kEliminated | kUnscaled, kDirect},
    /* 4  GN_DIRECT_L_NOSCAL */ {run_cdirect, kFiniteDomain | kEliminated | kUnscaled, kDirectL},
    /* 5  GN_DIRECT_L_RAND_NOSCAL */
    {run_cdirect, kFiniteDomain | kEliminated | kUnscaled, kDirectLRandomized},
    /* 6  GN_ORIG_DIRECT */ {run_direct_original, kFiniteDomain | kEliminated, kOriginalDirect},
    /* 7  GN_ORIG_DIRECT_L */ {run_direct_original, kFiniteDomain | kEliminated, kOriginalDirectL},
    /* 8  GD_STOGO */ {run_stogo, kFiniteDomain | kEliminated | kDerivative, 0},
    /* 9  GD_STOGO_RAND */ {run_stogo, kFiniteDomain | kEliminated | kDerivative | kRandomized, 0},
    /* 10 LD_LBFGS_VERLUND */ {nullptr, kDerivative, 0},
    /* 11 LD_LBFGS */ {run_lbfgs, kDerivative, 0},
    /* 12 LN_PRAXIS */ {run_praxis, kEliminated, 0},
    /* 13 LD_VAR1 */ {run_var, kDerivative, kRankOne},
    /* 14 LD_VAR2 */ {run_var, kDerivative, kRankTwo},
    /* 15 LD_TNEWTON */ {run_tnewton, kDerivative, 0},
    /* 16 LD_TNEWTON_RESTART */ {run_tnewton, kDerivative | kRestarting, 0},
    /* 17 LD_TNEWTON_PRECOND */ {run_tnewton, kDerivative | kPreconditioned, 0},
    /* 18 LD_TNEWTON_PRECOND_RESTART */
    {run_tnewton, kDerivative | kPreconditioned | kRestarting, 0},
    /* 19 GN_CRS2_LM */ {run_crs, kFiniteDomain | kEliminated, 0},
    /* 20 GN_MLSL */ {run_mlsl, kFiniteDomain, 0},
    /* 21 GD_MLSL */ {run_mlsl, kFiniteDomain | kDerivative, 0},
    /* 22 GN_MLSL_LDS */ {run_mlsl, kFiniteDomain | kQuasiRandom, 0},
    /* 23 GD_MLSL_LDS */ {run_mlsl, kFiniteDomain | kDerivative | kQuasiRandom, 0},
    /* 24 LD_MMA */ {run_mma, kDerivative, 0},
    /* 25 LN_COBYLA */ {run_cobyla, kEliminated, 0},
    /* 26 LN_NEWUOA */ {run_newuoa, kEliminated, 0},
    /* 27 LN_NEWUOA_BOUND */ {run_newuoa, kEliminated | kBounded, 0},
    /* 28 LN_NELDERMEAD */ {run_neldermead, kEliminated, 0},
    /* 29 LN_SBPLX */ {run_sbplx, kEliminated, 0},
    /* 30 LN_AUGLAG */ {run_auglag, 0, 0},
    /* 31 LD_AUGLAG */ {run_auglag, kDerivative, 0},
    /* 32 LN_AUGLAG_EQ */ {run_auglag, kEqualityOnly, 0},
    /* 33 LD_AUGLAG_EQ */ {run_auglag, kDerivative | kEqualityOnly, 0},
    /* 34 LN_BOBYQA */ {run_bobyqa, kEliminated, 0},
    /* 35 GN_ISRES */ {run_isres, kFiniteDomain | kEliminated, 0},
    /* 36 AUGLAG */ {run_auglag, kNeedsLocal, 0},
    /* 37 AUGLAG_EQ */ {run_auglag, kNeedsLocal | kEqualityOnly, 0},
    /* 38 G_MLSL */ {run_mlsl, kFiniteDomain | kNeedsLocal, 0},
    /* 39 G_MLSL_LDS */ {run_mlsl, kFiniteDomain | kNeedsLocal | kQuasiRandom, 0},
    /* 40 LD_SLSQP */ {run_slsqp, kDerivative, 0},
    /* 41 LD_CCSAQ */ {run_ccsaq, kDerivative, 0},
    /* 42 GN_ESCH */ {run_esch, kFiniteDomain | kEliminated, 0},
    /* 43 GN_AGS */ {run_ags, kFiniteDomain | kEliminated, 0},
};

// The run on the optimizer that is actually optimized (the reduced copy or
// the caller's optimizer itself). For the reduced copy, caller_index gives
// the caller's index of each coordinate, so that messages name it.
zefra_result zefra_optimize_(zefra_opt opt, double *x, double *opt_f,
                             const unsigned *caller_index = nullptr) {
    if (!x) {
        zefra_set_errmsg(opt, "NULL args to zefra_optimize_");
        return ZEFRA_INVALID_ARGS;
    }
    zefra_set_force_stop(opt, 0);
    opt->force_stop_child = nullptr;
    const unsigned n = opt->n;
    if (n == 0) {
        // Nothing to optimize: one evaluation, and the count says so (rather
        // than keeping the count of an earlier run).
        *opt_f = opt->f(0, x, nullptr, opt->f_data);
        opt->numevals = 1;
        return ZEFRA_SUCCESS;
    }
    *opt_f = HUGE_VAL;
    zefra_srand_time_default();
    for (unsigned i = 0; i < n; ++i) {
        if (std::isnan(x[i])) {
            zefra_set_errmsg(opt, "starting point %u is NaN",
                             caller_index ? caller_index[i] : i);
            return ZEFRA_INVALID_ARGS;
        }
        if (opt->lb[i] > opt->ub[i] || x[i] < opt->lb[i] || x[i] > opt->ub[i]) {
            const unsigned shown = caller_index ? caller_index[i] : i;
            zefra_set_errmsg(opt, "bounds %d fail %g <= %g <= %g", static_cast<int>(shown),
                             opt->lb[i], x[i], opt->ub[i]);
            return ZEFRA_INVALID_ARGS;
        }
    }
    opt->numevals = 0;
    zefra_stopping stop;
    stop.n = n;
    stop.stopval = opt->stopval;
    stop.ftol_rel = opt->ftol_rel;
    stop.ftol_abs = opt->ftol_abs;
    stop.xtol_rel = opt->xtol_rel;
    stop.xtol_abs = opt->xtol_abs;
    stop.x_weights = opt->x_weights;
    stop.nevals = &opt->numevals;
    stop.maxeval = opt->maxeval;
    stop.maxtime = opt->maxtime;
    stop.start_time = zefra_seconds();
    stop.force_stop = &opt->force_stop;
    stop.stop_msg = &opt->errmsg;
    stop.batch = opt->bf;
    stop.batch_data = opt->bf_data;

    const unsigned id = static_cast<unsigned>(opt->algorithm);
    if (id >= ZEFRA_NUM_ALGORITHMS) return ZEFRA_INVALID_ARGS;
    const DispatchRow &row = kDispatch[id];
    if (!row.run) return ZEFRA_INVALID_ARGS;
    if (row.has(kFiniteDomain)) {
        for (unsigned i = 0; i < n; ++i) {
            if (zefra_isinf(opt->ub[i] - opt->lb[i])) {
                zefra_set_errmsg(opt, "finite domain required for global algorithm");
                return ZEFRA_INVALID_ARGS;
            }
        }
    }
    Run run{opt, x, opt_f, &stop, row};
    return row.run(run);
}

// The optimize call that owns opt for one run: no other optimize call on it
// (from a callback or another thread) starts until this one ends.
class RunClaim {
  public:
    explicit RunClaim(zefra_opt opt) : opt_(opt) {
        int idle = 0;
        owned_ = opt->run_state.running.compare_exchange_strong(idle, 1);
        if (owned_)
            opt->run_state.refused.store(0);
        else
            opt->run_state.refused.store(1);
    }
    ~RunClaim() {
        if (owned_) opt_->run_state.running.store(0);
    }
    RunClaim(const RunClaim &) = delete;
    RunClaim &operator=(const RunClaim &) = delete;
    bool owned() const { return owned_; }

  private:
    zefra_opt opt_;
    bool owned_;
};

zefra_result optimize_owned(zefra_opt opt, double *x, double *opt_f) {
    zefra_unset_errmsg(opt);
    if (!opt_f || !opt->f) {
        zefra_set_errmsg(opt, "NULL args to zefra_optimize");
        return ZEFRA_INVALID_ARGS;
    }
    const zefra_func saved_f = opt->f;
    void *const saved_f_data = opt->f_data;
    const zefra_precond saved_pre = opt->pre;
    const int maximize = opt->maximize;
    const zefra_bfunc saved_bf = opt->bf;
    void *const saved_bf_data = opt->bf_data;
    max_wrap_data wrap{saved_f, saved_pre, saved_f_data, saved_bf, saved_bf_data};
    if (maximize) {
        opt->f = negated_objective;
        opt->f_data = &wrap;
        if (saved_pre) opt->pre = negated_precond;
        if (saved_bf) {
            opt->bf = negated_batch;
            opt->bf_data = &wrap;
        }
        opt->stopval = -opt->stopval;
        opt->maximize = 0;
    }

    unsigned free_count = 0;
    for (unsigned i = 0; i < opt->n; ++i) free_count += opt->lb[i] != opt->ub[i];
    zefra_result result;
    const unsigned id = static_cast<unsigned>(opt->algorithm);
    if (free_count < opt->n && id < ZEFRA_NUM_ALGORITHMS && kDispatch[id].has(kEliminated)) {
        Elimination e;
        if (!build_elimination(opt, kDispatch[id], free_count, e)) {
            zefra_set_errmsg(opt, "failure allocating elim_opt");
            result = ZEFRA_OUT_OF_MEMORY;
        } else {
            if (x) compact(x, opt->lb, opt->ub, opt->n);
            opt->force_stop_child = e.copy;
            result = zefra_optimize_(e.copy, x, opt_f, e.caller_index.data());
            opt->numevals = e.copy->numevals;
            std::free(opt->errmsg);
            opt->errmsg = e.copy->errmsg;
            e.copy->errmsg = nullptr;
            if (x) expand_result(opt, x);
            opt->force_stop_child = nullptr;
        }
    } else {
        result = zefra_optimize_(opt, x, opt_f);
    }

    if (maximize) {
        opt->maximize = maximize;
        opt->stopval = -opt->stopval;
        opt->f = saved_f;
        opt->f_data = saved_f_data;
        opt->pre = saved_pre;
        opt->bf = saved_bf;
        opt->bf_data = saved_bf_data;
        *opt_f = -*opt_f;
    }
    return result;
}

// ---------------------------------------------------------------------------
// What the caller is told: the outermost run's code promises only what the
// values and gradients its tap received bear out.

// Runs of the library's own subordinate optimizers (dual problems, local
// searches) happen inside a run on the same thread; their outer method reads
// their codes, so only the outermost run is watched and checked.
thread_local unsigned t_nested_runs = 0;

struct NestedRun {
    const bool outermost = t_nested_runs == 0;
    NestedRun() { ++t_nested_runs; }
    ~NestedRun() { --t_nested_runs; }
    NestedRun(const NestedRun &) = delete;
    NestedRun &operator=(const NestedRun &) = delete;
};

using zefra_internal::EvaluationCounts;

// Values of the worst class: +inf when minimizing, -inf when maximizing.
unsigned long long worst_values(const EvaluationCounts &c, int maximize) {
    return maximize ? c.minus_inf : c.plus_inf;
}

// A failure whose cause is the callbacks' values (as the run's tap counted
// them), with the words for it.
void explain_unusable_values(zefra_opt opt, const EvaluationCounts &c, double f, int maximize) {
    const unsigned long long values = c.total();
    const char *worst = maximize ? "-inf" : "+inf";
    if (values == 0)
        zefra_set_errmsg(opt, "the run ended before the objective was evaluated");
    else if (values == 1 && c.nan == 1)
        zefra_set_errmsg(opt, "the objective returned NaN at the only point evaluated");
    else if (values == 1 && worst_values(c, maximize) == 1)
        zefra_set_errmsg(opt, "the objective returned %s at the only point evaluated", worst);
    else if (c.nan == values)
        zefra_set_errmsg(opt,
                         "the objective returned NaN at every one of the %llu points evaluated",
                         values);
    else if (c.nan + worst_values(c, maximize) == values)
        zefra_set_errmsg(opt,
                         "the objective returned NaN or %s at every one of the %llu points "
                         "evaluated",
                         worst, values);
    else if (std::isnan(f))
        zefra_set_errmsg(opt,
                         "the objective's value at the returned point is NaN (%llu of the %llu "
                         "values were NaN)",
                         c.nan, values);
    else
        zefra_set_errmsg(opt,
                         "no point with a finite value that meets the constraints was found in "
                         "%llu evaluations (the best value is %s)",
                         values, worst);
}

// A positive code promises a usable point: a NaN best value, or +inf while
// minimizing (-inf while maximizing), is a failure whatever ended the run; a
// method's own failure code stays, with words for it when it has none. A
// gradient that was never finite fails the run too, with a message that
// names it.
zefra_result truthful_outcome(zefra_opt opt, zefra_result result, double *x, double *f,
                              const zefra_internal::Tap &tap) {
    if (result == ZEFRA_INVALID_ARGS || result == ZEFRA_OUT_OF_MEMORY) return result;
    const EvaluationCounts &c = tap.counts();
    const unsigned n = opt->n;
    const int maximize = opt->maximize;
    const double best_infinity = maximize ? HUGE_VAL : -HUGE_VAL;
    const double worst = -best_infinity;
    const bool unusable = std::isnan(*f) || *f == worst;
    const double best_value = tap.best_value();
    // A stopped run returns a point with its value: the best one evaluated
    // when every point counts, else at least the start's value when the run
    // stopped before it kept any point.
    if (result == ZEFRA_FORCED_STOP) {
        if (!unusable) return result;
        if (!std::isnan(best_value) && best_value != worst) {
            std::copy(tap.best_point(), tap.best_point() + n, x);
            *f = best_value;
        } else if (c.total() > 0 && std::equal(tap.first_point(), tap.first_point() + n, x)) {
            *f = tap.first_value();
        }
        return result;
    }
    // Without constraints, a point where the objective is -inf (+inf when
    // maximizing) is the best there is: it meets any stop value, and a
    // method that took the value for a failed evaluation does not hide it.
    if (best_value == best_infinity && *f != best_infinity) {
        std::copy(tap.best_point(), tap.best_point() + n, x);
        *f = best_infinity;
        zefra_unset_errmsg(opt);
        return ZEFRA_STOPVAL_REACHED;
    }
    if (c.gradients > 0 && c.bad_gradients == c.gradients) {
        zefra_set_errmsg(opt,
                         "the gradient had a NaN or infinite component (component %u) at every "
                         "one of the %llu points where it was asked for",
                         c.bad_component, c.gradients);
        return result < 0 ? result : ZEFRA_FAILURE;
    }
    if (unusable) {
        // Values that never were numbers are the cause, whatever the method
        // made of them; otherwise a method's own explanation stands.
        const bool never_a_number =
            c.finite + (maximize ? c.plus_inf : c.minus_inf) == 0 && c.total() > 0;
        if (result > 0 || !opt->errmsg || never_a_number) explain_unusable_values(opt, c, *f, maximize);
        return result < 0 ? result : ZEFRA_FAILURE;
    }
    // A convergence test that compared no numbers proves nothing: more
    // values than a simplex has vertices, none of them a number, ended the run.
    const bool converged = result == ZEFRA_SUCCESS || result == ZEFRA_FTOL_REACHED ||
                           result == ZEFRA_XTOL_REACHED;
    if (converged && c.unusable_run > static_cast<unsigned long long>(n) + 1) {
        zefra_set_errmsg(opt,
                         "the objective returned NaN or %s at each of the last %llu points "
                         "evaluated: the run ended on %s without comparing numbers; x is the "
                         "best point found",
                         maximize ? "-inf" : "+inf", c.unusable_run, zefra_result_to_string(result));
        return ZEFRA_FAILURE;
    }
    // A failure without words after values that were not numbers (a
    // roundoff limit names its own cause).
    if (result == ZEFRA_FAILURE && !opt->errmsg && c.finite < c.total())
        zefra_set_errmsg(opt,
                         "the run ended (%s) after the objective returned NaN or an infinite "
                         "value at %llu of the %llu points evaluated",
                         zefra_result_to_string(result), c.total() - c.finite, c.total());
    return result;
}

// The run of a claimed optimizer, checked when it is the outermost one.
zefra_result checked_run(zefra_opt opt, double *x, double *opt_f, const zefra_internal::Tap &tap) {
    const NestedRun nesting;
    const zefra_result result = optimize_owned(opt, x, opt_f);
    if (!nesting.outermost || !x) return result;
    return truthful_outcome(opt, result, x, opt_f, tap);
}

// The run with its evaluation tap (and journal): every callback of the caller
// goes through the tap, innermost (under the negation and the elimination);
// its counts, replayed values included, tell the outcome.
zefra_result optimize_claimed(zefra_opt opt, double *x, double *opt_f) {
    if (!opt_f || !opt->f) return optimize_owned(opt, x, opt_f);  // refused there
    zefra_unset_errmsg(opt);
    if (opt->pending) opt->pending->count = 0;
    std::unique_ptr<zefra_internal::Journal> journal;
    if (opt->journal_path && x) {
        zefra_result refused;
        journal = zefra_internal::Journal::open(opt, x, &refused);
        if (!journal) return refused;
    }
    zefra_internal::Tap tap(opt, journal.get());
    if (!tap.ok()) {
        *opt_f = HUGE_VAL;  // no value was computed
        zefra_set_errmsg(opt, "failure allocating the evaluation tap");
        return ZEFRA_OUT_OF_MEMORY;
    }
    const zefra_result result = checked_run(opt, x, opt_f, tap);
    return journal ? journal->finish(result, x, *opt_f) : result;
}

}  // namespace

extern "C" {

zefra_result zefra_optimize(zefra_opt opt, double *x, double *opt_f) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    const RunClaim claim(opt);
    if (!claim.owned()) return ZEFRA_INVALID_ARGS;
    return optimize_claimed(opt, x, opt_f);
}

zefra_result zefra_optimize_limited(zefra_opt opt, double *x, double *minf, int maxeval,
                                    double maxtime) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    const RunClaim claim(opt);
    if (!claim.owned()) return ZEFRA_INVALID_ARGS;
    const int saved_maxeval = opt->maxeval;
    const double saved_maxtime = opt->maxtime;
    if (saved_maxeval <= 0 || (maxeval > 0 && maxeval < saved_maxeval)) opt->maxeval = maxeval;
    if (saved_maxtime <= 0 || (maxtime > 0 && maxtime < saved_maxtime)) opt->maxtime = maxtime;
    const zefra_result result = optimize_claimed(opt, x, minf);
    opt->maxeval = saved_maxeval;
    opt->maxtime = saved_maxtime;
    return result;
}

}  // extern "C"
