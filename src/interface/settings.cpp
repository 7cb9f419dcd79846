// Optimizer settings: stopping values, x tolerances and weights, force stop,
// the local optimizer, initial steps and named parameters.
#include "interface/optimizer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Checks, stores and hands back the values that steer a run, all kept in the zefra_opt_s record.
// The setters broadly share one order: null handle, refusal while the optimizer runs, validation,
// allocation, then the write, so a refused value leaves the stored one as it was. Setting the
// force stop is the exception, because it has to reach a running optimizer. The optional arrays of
// n entries stay null until first set, and until then the getters supply 0, 1 or a computed step
// without allocating. A run's driver stores default steps through store_default_initial_step,
// which skips the running check.
constexpr size_t kMaxParamNameBytes = 1024;

// Allocates an n-array filled with `fill` into *slot when it is absent.
bool ensure_array(double **slot, unsigned n, double fill) {
    // An existing array is reused without a size check, which holds because n never changes after
    // creation.
    if (*slot) return true;
    // Callers deal with n = 0 before coming here: malloc(0) may return null, which would be
    // reported as out of memory.
    double *a = static_cast<double *>(std::malloc(sizeof(double) * n));
    if (!a) return false;
    for (unsigned i = 0; i < n; ++i) a[i] = fill;
    *slot = a;
    return true;
}

// Length of name when it is below the limit, or kMaxParamNameBytes when it is not.
size_t param_name_length(const char *name) {
    // The terminator must lie within the first 1024 bytes. A 1023-byte name gives 1023 and passes;
    // a 1024-byte name gives 1024, the value that callers refuse.
    const void *end = std::memchr(name, '\0', kMaxParamNameBytes);
    return end ? static_cast<size_t>(static_cast<const char *>(end) - name) : kMaxParamNameBytes;
}

// Linear search by exact, case-sensitive name. The result points into opt->params, so it must not
// be kept across zefra_set_param, whose realloc may move the array.
const zefra_param *find_param(const zefra_opt opt, const char *name) {
    if (!opt || !name || param_name_length(name) >= kMaxParamNameBytes) return nullptr;
    for (unsigned i = 0; i < opt->nparams; ++i)
        if (std::strcmp(opt->params[i].name, name) == 0) return &opt->params[i];
    return nullptr;
}

// The default initial step of one coordinate for the point value x.
double default_step(double lb, double ub, double x) {
    // Infinity stands for "no candidate yet", so any finite candidate below wins the comparison.
    double step = HUGE_VAL;
    // With two finite bounds the step starts at a quarter of their distance and then shrinks if x
    // is close to a bound. For lb = 0, ub = 10, x = 1 it starts at 2.5; the distance 1 to lb is
    // smaller, so it ends as 0.75 and x - step stays inside.
    if (!zefra_isinf(ub) && !zefra_isinf(lb) && ub > lb && (ub - lb) * 0.25 < step)
        step = (ub - lb) * 0.25;
    if (!zefra_isinf(ub) && ub > x && ub - x < step) step = (ub - x) * 0.75;
    if (!zefra_isinf(lb) && x > lb && x - lb < step) step = (x - lb) * 0.75;
    // Still infinite here means that x is not strictly inside any finite bound. The signed factor
    // 1.1 then steps across the nearer bound: with only ub = 2 and x = 5 the step is -3.3, which
    // leads to 1.7.
    if (zefra_isinf(step)) {
        if (!zefra_isinf(ub) && std::fabs(ub - x) < std::fabs(step)) step = (ub - x) * 1.1;
        if (!zefra_isinf(lb) && std::fabs(x - lb) < std::fabs(step)) step = (x - lb) * 1.1;
    }
    // Without a usable bound the size of x sets the scale, sign included: x = 3 gives 3. When x is
    // 0 or infinite the next line falls back to 1, so the result is not zero.
    if (zefra_isinf(step) || zefra_istiny(step)) step = x;
    if (zefra_isinf(step) || step == 0) step = 1;
    return step;
}

// What the double getters return for a null handle. set_number refuses NaN, so this cannot be
// mistaken for a value stored through it.
constexpr double kNeutral = NAN;

using zefra_internal::refused_while_running;

// A plain setter: no range check, the message is cleared.
template <typename T>
zefra_result set_field(zefra_opt opt, T zefra_opt_s::*field, T value) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    // Tested before the message is touched, because during a run the message belongs to that run.
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    opt->*field = value;
    return ZEFRA_SUCCESS;
}

// A setter of a number that must not be NaN (any other value has a meaning:
// a tolerance or budget of zero or below is not used).
zefra_result set_number(zefra_opt opt, double zefra_opt_s::*field, double value,
                        const char *name) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    // The old message is already cleared, so the caller finds either this text or none. The field
    // keeps its previous value.
    if (std::isnan(value)) {
        zefra_set_errmsg(opt, "%s is NaN", name);
        return ZEFRA_INVALID_ARGS;
    }
    opt->*field = value;
    return ZEFRA_SUCCESS;
}

// The first NaN among values[0..n-1] or n when there is none; a message
// names it.
bool refuse_nan(zefra_opt opt, const double *values, unsigned n, const char *name) {
    // Stops at the first NaN: for {1, NaN, NaN} the message names index 1. With n = 0 nothing is
    // read, so values may then be null.
    for (unsigned i = 0; i < n; ++i) {
        if (std::isnan(values[i])) {
            zefra_set_errmsg(opt, "%s %u is NaN", name, i);
            return true;
        }
    }
    return false;
}

// Scalar counterpart of refuse_nan, with no index in the message. True means the message is set
// and the caller has only to return its error.
bool refuse_nan1(zefra_opt opt, double value, const char *name) {
    if (!std::isnan(value)) return false;
    zefra_set_errmsg(opt, "%s is NaN", name);
    return true;
}

}  // namespace

// The caller must pass a non-null opt and either own the run or have made the running check. Steps
// stored earlier are overwritten.
zefra_result zefra_internal::store_default_initial_step(zefra_opt opt, const double *x) {
    if (!x) return ZEFRA_INVALID_ARGS;
    // Must come before the loop and the allocation: at n = 0 the bound arrays are null.
    if (opt->n == 0) return ZEFRA_SUCCESS;
    if (!ensure_array(&opt->dx, opt->n, 1.0)) return ZEFRA_OUT_OF_MEMORY;
    for (unsigned i = 0; i < opt->n; ++i) opt->dx[i] = default_step(opt->lb[i], opt->ub[i], x[i]);
    return ZEFRA_SUCCESS;
}

extern "C" {

// Infinite values pass, as NaN alone is refused.
zefra_result zefra_set_stopval(zefra_opt opt, double v) { return set_number(opt, &zefra_opt_s::stopval, v, "stopval"); }
zefra_result zefra_set_ftol_rel(zefra_opt opt, double v) { return set_number(opt, &zefra_opt_s::ftol_rel, v, "ftol_rel"); }
zefra_result zefra_set_ftol_abs(zefra_opt opt, double v) { return set_number(opt, &zefra_opt_s::ftol_abs, v, "ftol_abs"); }
zefra_result zefra_set_xtol_rel(zefra_opt opt, double v) { return set_number(opt, &zefra_opt_s::xtol_rel, v, "xtol_rel"); }
// An int cannot be NaN, so the plain setter is enough; zero or below means no limit.
zefra_result zefra_set_maxeval(zefra_opt opt, int v) { return set_field(opt, &zefra_opt_s::maxeval, v); }
zefra_result zefra_set_maxtime(zefra_opt opt, double v) { return set_number(opt, &zefra_opt_s::maxtime, v, "maxtime"); }
zefra_result zefra_set_population(zefra_opt opt, unsigned v) { return set_field(opt, &zefra_opt_s::population, v); }
zefra_result zefra_set_vector_storage(zefra_opt opt, unsigned v) {
    return set_field(opt, &zefra_opt_s::vector_storage, v);
}

// These scalar getters leave the message alone, so reading a setting does not wipe out an error
// text.
double zefra_get_stopval(const zefra_opt opt) { return opt ? opt->stopval : kNeutral; }
double zefra_get_ftol_rel(const zefra_opt opt) { return opt ? opt->ftol_rel : kNeutral; }
double zefra_get_ftol_abs(const zefra_opt opt) { return opt ? opt->ftol_abs : kNeutral; }
double zefra_get_xtol_rel(const zefra_opt opt) { return opt ? opt->xtol_rel : kNeutral; }
// A null handle gives 0, which for this field also reads as "no limit".
int zefra_get_maxeval(const zefra_opt opt) { return opt ? opt->maxeval : 0; }
int zefra_get_numevals(const zefra_opt opt) { return opt ? opt->numevals : 0; }
double zefra_get_maxtime(const zefra_opt opt) { return opt ? opt->maxtime : kNeutral; }
unsigned zefra_get_population(const zefra_opt opt) { return opt ? opt->population : 0; }
unsigned zefra_get_vector_storage(const zefra_opt opt) { return opt ? opt->vector_storage : 0; }

// The whole input is validated before the copy, so a NaN in the last entry still leaves all old
// tolerances in place. A null tol is accepted only when n = 0.
zefra_result zefra_set_xtol_abs(zefra_opt opt, const double *tol) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    if (opt->n > 0 && !tol) return ZEFRA_INVALID_ARGS;
    if (opt->n > 0 && refuse_nan(opt, tol, opt->n, "xtol_abs")) return ZEFRA_INVALID_ARGS;
    if (opt->n > 0 && !ensure_array(&opt->xtol_abs, opt->n, 0.0)) return ZEFRA_OUT_OF_MEMORY;
    if (opt->n > 0) std::memcpy(opt->xtol_abs, tol, sizeof(double) * opt->n);
    return ZEFRA_SUCCESS;
}

zefra_result zefra_set_xtol_abs1(zefra_opt opt, double tol) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    // Tested before the dimension, so NaN is refused even when n = 0.
    if (refuse_nan1(opt, tol, "xtol_abs")) return ZEFRA_INVALID_ARGS;
    if (opt->n == 0) return ZEFRA_SUCCESS;
    if (!ensure_array(&opt->xtol_abs, opt->n, 0.0)) return ZEFRA_OUT_OF_MEMORY;
    for (unsigned i = 0; i < opt->n; ++i) opt->xtol_abs[i] = tol;
    return ZEFRA_SUCCESS;
}

zefra_result zefra_get_xtol_abs(const zefra_opt opt, double *tol) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    zefra_internal::clear_message_unless_running(opt);
    if (opt->n > 0 && !tol) return ZEFRA_INVALID_ARGS;
    // An absent array means that all tolerances are 0; it is not created just to be read.
    for (unsigned i = 0; i < opt->n; ++i) tol[i] = opt->xtol_abs ? opt->xtol_abs[i] : 0.0;
    return ZEFRA_SUCCESS;
}

zefra_result zefra_set_x_weights(zefra_opt opt, const double *w) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    if (opt->n == 0) return ZEFRA_SUCCESS;
    if (!w) return ZEFRA_INVALID_ARGS;
    if (refuse_nan(opt, w, opt->n, "weight")) return ZEFRA_INVALID_ARGS;
    // NaN has to be ruled out before this loop, since NaN < 0 is false and would pass. A weight of
    // zero is accepted.
    for (unsigned i = 0; i < opt->n; ++i) {
        if (w[i] < 0) {
            zefra_set_errmsg(opt, "invalid negative weight");
            return ZEFRA_INVALID_ARGS;
        }
    }
    if (!ensure_array(&opt->x_weights, opt->n, 1.0)) return ZEFRA_OUT_OF_MEMORY;
    std::memcpy(opt->x_weights, w, sizeof(double) * opt->n);
    return ZEFRA_SUCCESS;
}

zefra_result zefra_set_x_weights1(zefra_opt opt, double w) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    if (refuse_nan1(opt, w, "weight")) return ZEFRA_INVALID_ARGS;
    if (w < 0) {
        zefra_set_errmsg(opt, "invalid negative weight");
        return ZEFRA_INVALID_ARGS;
    }
    // Cleared only once the value is accepted; a refused one has put its own text in the message.
    zefra_unset_errmsg(opt);
    if (opt->n == 0) return ZEFRA_SUCCESS;
    if (!ensure_array(&opt->x_weights, opt->n, 1.0)) return ZEFRA_OUT_OF_MEMORY;
    for (unsigned i = 0; i < opt->n; ++i) opt->x_weights[i] = w;
    return ZEFRA_SUCCESS;
}

zefra_result zefra_get_x_weights(const zefra_opt opt, double *w) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (opt->n > 0 && !w) {
        zefra_set_errmsg(opt, "invalid NULL weights");
        return ZEFRA_INVALID_ARGS;
    }
    zefra_internal::clear_message_unless_running(opt);
    // An absent array stands for weights of 1, the same value that ensure_array fills in when the
    // setters create it.
    for (unsigned i = 0; i < opt->n; ++i) w[i] = opt->x_weights ? opt->x_weights[i] : 1.0;
    return ZEFRA_SUCCESS;
}

// Has no running check on purpose: a callback may call it to end the run it is part of. A val of 0
// withdraws the stop by the same route.
zefra_result zefra_set_force_stop(zefra_opt opt, int val) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    // Follows the chain of subordinate optimizers, so that the one currently at work sees the
    // value too and not just the outermost record.
    for (zefra_opt o = opt; o; o = o->force_stop_child) {
        zefra_unset_errmsg(o);
        o->force_stop = val;
    }
    return ZEFRA_SUCCESS;
}

zefra_result zefra_force_stop(zefra_opt opt) { return zefra_set_force_stop(opt, 1); }

int zefra_get_force_stop(const zefra_opt opt) { return opt ? opt->force_stop : 0; }

// Stores a private copy of `local`; the caller keeps ownership of the handle passed in. Passing
// null removes the stored one.
zefra_result zefra_set_local_optimizer(zefra_opt opt, const zefra_opt local) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    if (!local) {
        zefra_destroy(opt->local_opt);
        opt->local_opt = nullptr;
        return ZEFRA_SUCCESS;
    }
    // The outer bounds are written into the copy below, so both records must have the same n.
    if (local->n != opt->n) {
        zefra_set_errmsg(opt, "dimension mismatch in local optimizer");
        return ZEFRA_INVALID_ARGS;
    }
    // Tested here so that the reason ends up in opt's message, where the caller of this function
    // looks for it.
    if (local->run_state.running.load()) {
        zefra_set_errmsg(opt, "the local optimizer is running");
        return ZEFRA_INVALID_ARGS;
    }
    // Copy before releasing the stored one: `local` may be the optimizer
    // itself, whose stored local optimizer the copy then duplicates, and a
    // failed copy must leave the previous local optimizer in place.
    zefra_opt copy = zefra_copy(local);
    if (!copy) return ZEFRA_OUT_OF_MEMORY;
    zefra_destroy(opt->local_opt);
    opt->local_opt = copy;
    // The copy serves as a holder of settings: bounds come from the outer problem as they are now,
    // while constraints and objective are dropped. Bounds set on opt later do not reach it through
    // this function.
    zefra_set_lower_bounds(copy, opt->lb);
    zefra_set_upper_bounds(copy, opt->ub);
    zefra_remove_inequality_constraints(copy);
    zefra_remove_equality_constraints(copy);
    zefra_set_min_objective(copy, nullptr, nullptr);
    // The composite methods give the local optimizer a batch evaluator of
    // their own: a stored one would never be used.
    zefra_set_batch_objective(copy, nullptr, nullptr);
    // The caller's observer sees every value of the outer run already.
    zefra_set_observer(copy, nullptr, nullptr);
    // Whatever stop value came along from `local`, the stored optimizer starts without one.
    copy->force_stop = 0;
    copy->munge_on_copy = copy->munge_on_destroy = nullptr;
    return ZEFRA_SUCCESS;
}

zefra_result zefra_set_initial_step(zefra_opt opt, const double *dx) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    // Null forgets the stored steps, after which zefra_get_initial_step computes defaults from its
    // x again.
    if (!dx) {
        std::free(opt->dx);
        opt->dx = nullptr;
        return ZEFRA_SUCCESS;
    }
    if (refuse_nan(opt, dx, opt->n, "initial step")) return ZEFRA_INVALID_ARGS;
    // A step of zero would not move its coordinate, so one such entry refuses the whole array.
    // Negative steps are allowed; default_step can produce them as well.
    for (unsigned i = 0; i < opt->n; ++i) {
        if (dx[i] == 0) {
            zefra_set_errmsg(opt, "zero step size");
            return ZEFRA_INVALID_ARGS;
        }
    }
    if (opt->n == 0) return ZEFRA_SUCCESS;
    if (!ensure_array(&opt->dx, opt->n, 1.0)) return ZEFRA_OUT_OF_MEMORY;
    std::memcpy(opt->dx, dx, sizeof(double) * opt->n);
    return ZEFRA_SUCCESS;
}

zefra_result zefra_set_initial_step1(zefra_opt opt, double dx) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    // Both value checks come before the n = 0 exit, so NaN and zero are refused in every
    // dimension.
    if (refuse_nan1(opt, dx, "initial step")) return ZEFRA_INVALID_ARGS;
    if (dx == 0) {
        zefra_set_errmsg(opt, "zero step size");
        return ZEFRA_INVALID_ARGS;
    }
    if (opt->n == 0) return ZEFRA_SUCCESS;
    if (!ensure_array(&opt->dx, opt->n, 1.0)) return ZEFRA_OUT_OF_MEMORY;
    for (unsigned i = 0; i < opt->n; ++i) opt->dx[i] = dx;
    return ZEFRA_SUCCESS;
}

// The stored steps, or the default steps for x; the record is not changed,
// so a callback may ask during a run.
zefra_result zefra_get_initial_step(const zefra_opt opt, const double *x, double *dx) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    zefra_internal::clear_message_unless_running(opt);
    if (opt->n == 0) return ZEFRA_SUCCESS;
    if (!dx) return ZEFRA_INVALID_ARGS;
    // Stored steps win, and x is not looked at; it may be null in this case.
    if (opt->dx) {
        std::memcpy(dx, opt->dx, sizeof(double) * opt->n);
        return ZEFRA_SUCCESS;
    }
    if (!x) return ZEFRA_INVALID_ARGS;
    // For bounds 0 and 10 and x = 5 this gives 2.5. The result goes to the caller's array only, so
    // another x gives fresh steps on the next call.
    for (unsigned i = 0; i < opt->n; ++i) dx[i] = default_step(opt->lb[i], opt->ub[i], x[i]);
    return ZEFRA_SUCCESS;
}

// The guarded form for callers outside a run. Steps set explicitly before are replaced.
zefra_result zefra_set_default_initial_step(zefra_opt opt, const double *x) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    return zefra_internal::store_default_initial_step(opt, x);
}

zefra_result zefra_set_param(zefra_opt opt, const char *name, double val) {
    if (!name) {
        if (opt) zefra_set_errmsg(opt, "invalid NULL parameter name");
        return ZEFRA_INVALID_ARGS;
    }
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    const size_t len = param_name_length(name);
    if (len >= kMaxParamNameBytes) {
        zefra_set_errmsg(opt, "parameter name must be < 1024 bytes");
        return ZEFRA_INVALID_ARGS;
    }
    // Every parameter the methods read is a number; none gives NaN a meaning.
    if (std::isnan(val)) {
        zefra_set_errmsg(opt, "parameter %s is NaN", name);
        return ZEFRA_INVALID_ARGS;
    }
    // A known name is updated in place and keeps its position, so names stay unique and indices
    // stay stable.
    for (unsigned i = 0; i < opt->nparams; ++i) {
        if (std::strcmp(opt->params[i].name, name) == 0) {
            opt->params[i].val = val;
            return ZEFRA_SUCCESS;
        }
    }
    // Both allocations are made before the record's count changes, so running out of memory leaves
    // the parameter list as it was.
    char *name_copy = static_cast<char *>(std::malloc(len + 1));
    if (!name_copy) return ZEFRA_OUT_OF_MEMORY;
    // The extra byte is the terminator, which strcmp in the searches relies on.
    std::memcpy(name_copy, name, len + 1);
    auto *grown = static_cast<zefra_param *>(
        std::realloc(opt->params, sizeof(zefra_param) * (opt->nparams + 1)));
    // A failed realloc leaves the old array valid and still owned by the record, so only the new
    // name is released.
    if (!grown) {
        std::free(name_copy);
        return ZEFRA_OUT_OF_MEMORY;
    }
    // Stored at once, because the old pointer is no longer valid after a successful realloc.
    opt->params = grown;
    opt->params[opt->nparams].name = name_copy;
    opt->params[opt->nparams].val = val;
    // Raised after the new entry is filled, so that nparams covers complete entries only.
    ++opt->nparams;
    return ZEFRA_SUCCESS;
}

// The default is also returned for a null handle, a null name and a name that is too long.
double zefra_get_param(const zefra_opt opt, const char *name, double defaultval) {
    const zefra_param *p = find_param(opt, name);
    return p ? p->val : defaultval;
}

// Tells an absent parameter from one whose stored value happens to equal the caller's default.
int zefra_has_param(const zefra_opt opt, const char *name) { return find_param(opt, name) != nullptr; }

unsigned zefra_num_params(const zefra_opt opt) { return opt ? opt->nparams : 0; }

// Indices follow the order in which names were first set. The string belongs to the record and
// must not be freed; adding parameters may move the entries but not the strings they point to.
const char *zefra_nth_param(const zefra_opt opt, unsigned n) {
    if (!opt || n >= opt->nparams) return nullptr;
    return opt->params[n].name;
}

}  // extern "C"
