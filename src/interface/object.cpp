// The optimizer object: lifecycle, error message, objective, bounds and
// constraints.
#include "interface/journal.h"
#include "interface/optimizer.h"
#include "support/batch.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

using zefra_internal::in_set;

namespace {

// One bit per algorithm: bit k is set when the algorithm whose enum value is k accepts inequality
// constraints, and add_constraint tests it with in_set. The constant must be 1ULL, since a plain
// int shift would overflow for the larger enum values; the scheme holds for values up to 63.
constexpr unsigned long long kInequalityAlgorithms =
    (1ULL << ZEFRA_GN_ORIG_DIRECT) | (1ULL << ZEFRA_GN_ORIG_DIRECT_L) | (1ULL << ZEFRA_LD_MMA) |
    (1ULL << ZEFRA_LN_COBYLA) | (1ULL << ZEFRA_LN_AUGLAG) | (1ULL << ZEFRA_LD_AUGLAG) |
    (1ULL << ZEFRA_LN_AUGLAG_EQ) | (1ULL << ZEFRA_LD_AUGLAG_EQ) | (1ULL << ZEFRA_GN_ISRES) |
    (1ULL << ZEFRA_AUGLAG) | (1ULL << ZEFRA_AUGLAG_EQ) | (1ULL << ZEFRA_LD_SLSQP) |
    (1ULL << ZEFRA_LD_CCSAQ) | (1ULL << ZEFRA_GN_AGS);
// A subset of the mask above: the ORIG_DIRECT pair, MMA, CCSAQ and AGS take inequalities but are
// refused here. A new algorithm that handles both kinds has to be entered in both masks.
constexpr unsigned long long kEqualityAlgorithms =
    (1ULL << ZEFRA_LN_COBYLA) | (1ULL << ZEFRA_LN_AUGLAG) | (1ULL << ZEFRA_LD_AUGLAG) |
    (1ULL << ZEFRA_LN_AUGLAG_EQ) | (1ULL << ZEFRA_LD_AUGLAG_EQ) | (1ULL << ZEFRA_GN_ISRES) |
    (1ULL << ZEFRA_AUGLAG) | (1ULL << ZEFRA_AUGLAG_EQ) | (1ULL << ZEFRA_LD_SLSQP);

// Gives one user data pointer back through the caller's destroy hook, if one is set. Null is
// passed on as it is, so call sites where the hook should not see null test the pointer
// themselves.
void munge_destroyed(zefra_opt opt, void *data) {
    if (opt->munge_on_destroy) opt->munge_on_destroy(data);
}

// The two sides of the box, which the bound setters and getters share.
enum class Side { Lower, Upper };

// Both arrays are null when n is 0, so callers must not read or write through the result in that
// case.
double *side_of(zefra_opt opt, Side side) { return side == Side::Lower ? opt->lb : opt->ub; }

const char *side_name(Side side) { return side == Side::Lower ? "lower" : "upper"; }

// The first NaN among values[0..n-1] or n when there is none.
unsigned first_nan(const double *values, unsigned n) {
    // With n = 0 the loop does not run and values is not touched, so a null array is acceptable
    // then and the result 0 equals n, meaning no NaN.
    for (unsigned i = 0; i < n; ++i)
        if (std::isnan(values[i])) return i;
    return n;
}

// Two bounds closer than the smallest normal double become exactly equal, so
// that the driver's fixed-variable test can use ==: the side just stored, in
// coordinates first..last-1, moves onto the other.
void snap(zefra_opt opt, Side side, unsigned first, unsigned last) {
    for (unsigned i = first; i < last; ++i) {
        // The strict comparison comes first, so equal infinities are not subtracted (which would
        // give NaN) and crossed bounds such as lb = 2, ub = 1 stay as they were given. With lb = 0
        // and ub = 1e-310 the gap is subnormal: after a lower-bound call lb becomes 1e-310, after
        // an upper-bound call ub becomes 0.
        const bool apart = opt->lb[i] < opt->ub[i] && zefra_istiny(opt->ub[i] - opt->lb[i]);
        if (!apart) continue;
        if (side == Side::Lower)
            opt->lb[i] = opt->ub[i];
        else
            opt->ub[i] = opt->lb[i];
    }
}

// Validates the whole array before storing any of it, so a refused call leaves the old bounds
// intact. The running test precedes the clearing of the message because a run in progress may be
// using that message.
zefra_result set_bounds(zefra_opt opt, Side side, const double *values) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    if (opt->n > 0 && !values) return ZEFRA_INVALID_ARGS;
    const unsigned bad = first_nan(values, opt->n);
    if (bad < opt->n) {
        zefra_set_errmsg(opt, "%s bound %u is NaN", side_name(side), bad);
        return ZEFRA_INVALID_ARGS;
    }
    // The guard matters for n = 0, where both the stored array and values may be null and memcpy
    // must not be given them.
    if (opt->n > 0) std::memcpy(side_of(opt, side), values, sizeof(double) * opt->n);
    snap(opt, side, 0, opt->n);
    return ZEFRA_SUCCESS;
}

// The one-value form: a single NaN test covers all coordinates, and the message therefore carries
// no index. zefra_create uses it to set the initial infinite bounds.
zefra_result set_bounds1(zefra_opt opt, Side side, double value) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    if (std::isnan(value)) {
        zefra_set_errmsg(opt, "%s bound is NaN", side_name(side));
        return ZEFRA_INVALID_ARGS;
    }
    double *bounds = side_of(opt, side);
    for (unsigned i = 0; i < opt->n; ++i) bounds[i] = value;
    snap(opt, side, 0, opt->n);
    return ZEFRA_SUCCESS;
}

zefra_result set_bound(zefra_opt opt, Side side, int i, double value) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    // The sign is tested before the cast, since -1 would otherwise turn into a huge unsigned
    // number. With n = 0 no index is valid.
    if (i < 0 || static_cast<unsigned>(i) >= opt->n) {
        zefra_set_errmsg(opt, "invalid bound index");
        return ZEFRA_INVALID_ARGS;
    }
    if (std::isnan(value)) {
        zefra_set_errmsg(opt, "%s bound %d is NaN", side_name(side), i);
        return ZEFRA_INVALID_ARGS;
    }
    const unsigned k = static_cast<unsigned>(i);
    side_of(opt, side)[k] = value;
    // Only coordinate k changed, so the range k..k+1 is enough; the other pairs were snapped when
    // they were stored.
    snap(opt, side, k, k + 1);
    return ZEFRA_SUCCESS;
}

// Reading is allowed during a run, unlike setting: the call is not refused, and it merely leaves
// the message alone while the optimizer runs. The values returned are those after snapping, so
// they can differ from what the caller set by less than the smallest normal double.
zefra_result get_bounds(const zefra_opt opt, Side side, double *values) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    zefra_internal::clear_message_unless_running(opt);
    if (opt->n > 0 && !values) return ZEFRA_INVALID_ARGS;
    if (opt->n > 0) std::memcpy(values, side_of(opt, side), sizeof(double) * opt->n);
    return ZEFRA_SUCCESS;
}

// The copy comes from malloc and is released with std::free. Null means out of memory to the
// callers, which is why they test src for null before calling.
double *duplicate_doubles(const double *src, unsigned n) {
    double *copy = static_cast<double *>(std::malloc(sizeof(double) * n));
    if (copy) std::memcpy(copy, src, sizeof(double) * n);
    return copy;
}

// Frees just the tolerance arrays that the records own; the array of records is left to the
// caller. A null tol is harmless, which copy_records relies on when it stops part way.
void release_tolerances(unsigned count, zefra_constraint *records) {
    for (unsigned i = 0; i < count; ++i) std::free(records[i].tol);
}

// Shared by the four objective setters. The optimizer takes over f_data, and the data of the
// previous objective goes to the destroy hook before its pointer is overwritten.
zefra_result set_objective(zefra_opt opt, zefra_func f, zefra_precond pre, void *f_data,
                           int maximize) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    munge_destroyed(opt, opt->f_data);
    opt->f = f;
    opt->f_data = f_data;
    opt->pre = pre;
    opt->maximize = maximize;
    // An infinite stopval means no stopping value, and its sign must suit the direction, or the
    // run would count as having reached it at once. A new optimizer has -infinity; setting a
    // maximum objective turns it into +infinity, and a later minimum objective turns it back. A
    // finite value set by the caller is kept.
    if (!maximize && zefra_isinf(opt->stopval) && opt->stopval > 0) opt->stopval = -HUGE_VAL;
    if (maximize && zefra_isinf(opt->stopval) && opt->stopval < 0) opt->stopval = HUGE_VAL;
    return ZEFRA_SUCCESS;
}

// Appends one record: the tolerance copy and the growth of the array. The
// caller has done the algorithm, count, shape and tolerance checks.
zefra_result store_constraint(unsigned *count, unsigned *capacity, zefra_constraint **records,
                              unsigned m, zefra_func f, zefra_mfunc mf, zefra_precond pre,
                              void *f_data, const double *tol) {
    // Allocated before the array grows, so that a failure here changes nothing in the optimizer.
    // calloc makes the tolerances 0 when the caller passes a null tol.
    double *tol_copy = static_cast<double *>(std::calloc(m, sizeof(double)));
    if (!tol_copy) return ZEFRA_OUT_OF_MEMORY;
    if (tol) std::memcpy(tol_copy, tol, sizeof(double) * m);

    const unsigned new_count = *count + 1;
    // Growth leaves room for later records: the first one gives capacity 2, the third (new_count =
    // 3 > 2) gives 6, the seventh gives 14.
    if (new_count > *capacity) {
        const unsigned new_capacity = 2 * new_count;
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // valid; *records, the count and the capacity then still describe it.
        auto *grown = static_cast<zefra_constraint *>(
            std::realloc(*records, sizeof(zefra_constraint) * new_capacity));
        if (!grown) {
            std::free(tol_copy);
            return ZEFRA_OUT_OF_MEMORY;
        }
        *records = grown;
        *capacity = new_capacity;
    }
    // The new record lies past the current count until all its fields are set, and the count is
    // raised last. From then on the record owns tol_copy, and f_data is released through the
    // destroy hook.
    zefra_constraint &c = (*records)[*count];
    c.m = m;
    c.f = f;
    c.mf = mf;
    c.pre = pre;
    c.f_data = f_data;
    c.tol = tol_copy;
    *count = new_count;
    return ZEFRA_SUCCESS;
}

// A null tol stands for all zeros and has no NaN. This test has to run before has_negative, since
// NaN < 0 is false and would slip through there.
bool has_nan(const double *tol, unsigned m) { return tol && first_nan(tol, m) < m; }

bool has_negative(const double *tol, unsigned m) {
    if (!tol) return false;
    for (unsigned k = 0; k < m; ++k)
        if (tol[k] < 0) return true;
    return false;
}

enum class Kind { Inequality, Equality };

// Common path of the six add functions. Once past the running test, data belongs to the optimizer
// whatever the outcome: either a stored record holds it or the destroy hook gets it, so the caller
// must not release it after an error. With a null opt there is no hook to call and data stays with
// the caller.
zefra_result add_constraint(zefra_opt opt, Kind kind, bool vector, unsigned m, zefra_func f,
                            zefra_mfunc mf, zefra_precond pre, void *data, const double *tol) {
    // A running optimizer keeps its records, and the data stays the caller's.
    if (opt && zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    if (opt) zefra_unset_errmsg(opt);
    // An empty vector constraint succeeds without a record, so its data is released right away.
    // This comes before the null test and the algorithm test: m = 0 succeeds even with a null opt
    // or an algorithm that takes no constraints.
    if (vector && m == 0) {
        if (opt) munge_destroyed(opt, data);
        return ZEFRA_SUCCESS;
    }
    if (!opt) return ZEFRA_INVALID_ARGS;
    zefra_result r;
    const bool equality = kind == Kind::Equality;
    // The order of the checks decides which message the caller sees. For the equality limit, take
    // n = 3 with 2 components stored: adding m = 2 fails as 2 > 1, while m = 1 still fits. The
    // limit counts components, not records, so a vector constraint of 3 weighs as much as three
    // scalar ones.
    if (!in_set(equality ? kEqualityAlgorithms : kInequalityAlgorithms, opt->algorithm)) {
        zefra_set_errmsg(opt, "invalid algorithm for constraints");
        r = ZEFRA_INVALID_ARGS;
    } else if (equality && m > opt->n - zefra_count_constraints(opt->p, opt->h)) {
        // (the stored equality components never exceed n, so n - stored
        // cannot wrap, where stored + m could)
        zefra_set_errmsg(opt, "too many equality constraints");
        r = ZEFRA_INVALID_ARGS;
    } else if ((f && mf) || (f && m != 1) || (!f && !mf)) {
        r = ZEFRA_INVALID_ARGS;
    } else if (has_nan(tol, m)) {
        zefra_set_errmsg(opt, "constraint tolerance %u is NaN", first_nan(tol, m));
        r = ZEFRA_INVALID_ARGS;
    } else if (has_negative(tol, m)) {
        zefra_set_errmsg(opt, "negative constraint tolerance");
        r = ZEFRA_INVALID_ARGS;
    } else if (equality) {
        r = store_constraint(&opt->p, &opt->p_alloc, &opt->h, m, f, mf, pre, data, tol);
    } else {
        r = store_constraint(&opt->m, &opt->m_alloc, &opt->fc, m, f, mf, pre, data, tol);
    }
    // Error codes are negative, so this covers the failed checks as well as running out of memory
    // in store_constraint, which leaves data untouched on failure.
    if (r < 0) munge_destroyed(opt, data);
    return r;
}

// Serves both kinds through pointers to the count, capacity and array. The hook reads each
// record's f_data and the tolerances hang on the records, so the array itself is freed last; the
// fields are then reset so that a later add starts from an empty array.
zefra_result remove_constraints(zefra_opt opt, unsigned *count, unsigned *capacity,
                                zefra_constraint **records) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    for (unsigned i = 0; i < *count; ++i) munge_destroyed(opt, (*records)[i].f_data);
    release_tolerances(*count, *records);
    std::free(*records);
    *records = nullptr;
    *count = *capacity = 0;
    return ZEFRA_SUCCESS;
}

// Duplicates the constraint records of one kind into the copy (capacity = count).
bool copy_records(zefra_opt copy, unsigned count,
                  const zefra_constraint *src, unsigned *dst_count, unsigned *dst_capacity,
                  zefra_constraint **dst) {
    // Leaves *dst null and the capacity 0, as copy_record set them.
    if (count == 0) return true;
    *dst = static_cast<zefra_constraint *>(std::malloc(sizeof(zefra_constraint) * count));
    if (!*dst) {
        *dst_count = 0;
        return false;
    }
    *dst_capacity = count;
    // The plain copy brings over the source's tol pointers. They are cleared before anything can
    // fail, since cleaning up the copy would otherwise free the tolerances of the source.
    std::memcpy(*dst, src, sizeof(zefra_constraint) * count);
    for (unsigned i = 0; i < count; ++i) (*dst)[i].tol = nullptr;
    if (copy->munge_on_copy) {
        for (unsigned i = 0; i < count; ++i) {
            // Null data needs no copy and is skipped, so a null returned by the hook can be read
            // as a failure.
            if (!(*dst)[i].f_data) continue;
            (*dst)[i].f_data = copy->munge_on_copy((*dst)[i].f_data);
            if (!(*dst)[i].f_data) return false;
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        if (!src[i].tol) continue;
        (*dst)[i].tol = duplicate_doubles(src[i].tol, src[i].m);
        if (!(*dst)[i].tol) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Returns null for an unknown algorithm or when memory runs out. The cast to unsigned lets one
// comparison reject negative values too.
zefra_opt zefra_create(zefra_algorithm algorithm, unsigned n) {
    if (static_cast<unsigned>(algorithm) >= ZEFRA_NUM_ALGORITHMS) return nullptr;
    // Zeroed memory gives null pointers and zero counts, so zefra_destroy can be called on an
    // optimizer that is only partly built.
    auto *opt = static_cast<zefra_opt>(std::calloc(1, sizeof(struct zefra_opt_s)));
    if (!opt) return nullptr;
    opt->algorithm = algorithm;
    opt->n = n;
    opt->stopval = -HUGE_VAL;
    if (n > 0) {
        // Zeroed as well, because the first setter below already compares the new lower bounds
        // with ub in snap, before ub has been given its own values.
        opt->lb = static_cast<double *>(std::calloc(n, sizeof(double)));
        opt->ub = static_cast<double *>(std::calloc(n, sizeof(double)));
        if (!opt->lb || !opt->ub) {
            zefra_destroy(opt);
            return nullptr;
        }
        zefra_set_lower_bounds1(opt, -HUGE_VAL);
        zefra_set_upper_bounds1(opt, HUGE_VAL);
    }
    return opt;
}

// Accepts null, which also ends the recursion into local_opt. The destroy hook runs first, while
// the constraint arrays that hold the data pointers still exist.
void zefra_destroy(zefra_opt opt) {
    if (!opt) return;
    if (opt->munge_on_destroy) {
        // The data of the objective and of the constraints is passed even when null, so the
        // caller's hook has to accept null; the batch and observer data is passed only when set.
        opt->munge_on_destroy(opt->f_data);
        for (unsigned i = 0; i < opt->m; ++i) opt->munge_on_destroy(opt->fc[i].f_data);
        for (unsigned i = 0; i < opt->p; ++i) opt->munge_on_destroy(opt->h[i].f_data);
        if (opt->bf_data) opt->munge_on_destroy(opt->bf_data);
        if (opt->observer_data) opt->munge_on_destroy(opt->observer_data);
    }
    release_tolerances(opt->m, opt->fc);
    release_tolerances(opt->p, opt->h);
    for (unsigned i = 0; i < opt->nparams; ++i) std::free(opt->params[i].name);
    std::free(opt->params);
    std::free(opt->lb);
    std::free(opt->ub);
    std::free(opt->xtol_abs);
    std::free(opt->x_weights);
    std::free(opt->fc);
    std::free(opt->h);
    zefra_destroy(opt->local_opt);
    std::free(opt->dx);
    std::free(opt->work);
    std::free(opt->errmsg);
    std::free(opt->journal_path);
    // Released with delete, not free, since the pending request is a C++ object with a vector
    // inside; the rest of the optimizer uses the C allocation functions.
    delete opt->pending;
    std::free(opt);
}

// A running optimizer's callbacks are the run's wrappers: it is copied only
// by the run itself (the reduced copy of the elimination).
zefra_opt zefra_copy(const zefra_opt opt) {
    if (!opt || zefra_internal::refused_while_running(opt)) return nullptr;
    return zefra_internal::copy_record(opt);
}

}  // extern "C"

// Starts from a shallow copy and then replaces each owned pointer by a deep one. It does not test
// for a run, unlike zefra_copy, so the run itself can call it. Scalar settings and function
// pointers come over with the struct.
zefra_opt zefra_internal::copy_record(const zefra_opt opt) {
    if (!opt) return nullptr;
    auto *copy = static_cast<zefra_opt>(std::malloc(sizeof(struct zefra_opt_s)));
    if (!copy) return nullptr;
    *copy = *opt;
    // Until they are cleared, these pointers are those of opt. All of it has to happen before the
    // first possible failure, because zefra_destroy on the copy would free the arrays of the
    // original.
    copy->lb = copy->ub = nullptr;
    copy->fc = copy->h = nullptr;
    copy->m_alloc = copy->p_alloc = 0;
    copy->m = copy->p = 0;  // counts follow the arrays as they are filled
    copy->local_opt = nullptr;
    copy->dx = copy->xtol_abs = copy->x_weights = nullptr;
    copy->work = nullptr;
    copy->errmsg = nullptr;
    copy->force_stop_child = nullptr;
    copy->params = nullptr;
    copy->nparams = 0;
    copy->journal_path = nullptr;  // a journal belongs to one optimizer
    copy->pending = nullptr;

    auto fail = [copy]() -> zefra_opt {
        // At a failure some data pointers in the copy may still be those of the original, so the
        // destroy hook is removed first; otherwise the caller's live data would be released.
        copy->munge_on_destroy = nullptr;
        zefra_destroy(copy);
        return nullptr;
    };

    // Without a copy hook the data pointer is shared by both optimizers. With one, the copy gets
    // its own data, and null from the hook counts as a failure.
    if (copy->munge_on_copy && copy->f_data) {
        copy->f_data = copy->munge_on_copy(copy->f_data);
        if (!copy->f_data) return fail();
    }
    if (copy->munge_on_copy && copy->bf_data) {
        copy->bf_data = copy->munge_on_copy(copy->bf_data);
        if (!copy->bf_data) return fail();
    }
    if (copy->munge_on_copy && copy->observer_data) {
        copy->observer_data = copy->munge_on_copy(copy->observer_data);
        if (!copy->observer_data) return fail();
    }
    const unsigned n = opt->n;
    if (n > 0) {
        copy->lb = duplicate_doubles(opt->lb, n);
        copy->ub = duplicate_doubles(opt->ub, n);
        if (!copy->lb || !copy->ub) return fail();
        if (opt->xtol_abs && !(copy->xtol_abs = duplicate_doubles(opt->xtol_abs, n)))
            return fail();
        if (opt->x_weights && !(copy->x_weights = duplicate_doubles(opt->x_weights, n)))
            return fail();
    }
    // The counts are set as soon as the array exists so that a failure part
    // way releases exactly what was built.
    if (opt->m) {
        // copy_records resets this to 0 if the array cannot be allocated, so zefra_destroy does
        // not walk a null array.
        copy->m = opt->m;
        if (!copy_records(copy, opt->m, opt->fc, &copy->m, &copy->m_alloc, &copy->fc))
            return fail();
    }
    if (opt->p) {
        copy->p = opt->p;
        if (!copy_records(copy, opt->p, opt->h, &copy->p, &copy->p_alloc, &copy->h))
            return fail();
    }
    if (opt->nparams) {
        // The names start out null, so zefra_destroy can free a list that was filled only in part,
        // although nparams already has its full value.
        copy->params = static_cast<zefra_param *>(std::calloc(opt->nparams, sizeof(zefra_param)));
        if (!copy->params) return fail();
        copy->nparams = opt->nparams;
        for (unsigned i = 0; i < opt->nparams; ++i) {
            const size_t len = std::strlen(opt->params[i].name);
            copy->params[i].name = static_cast<char *>(std::malloc(len + 1));
            if (!copy->params[i].name) return fail();
            std::memcpy(copy->params[i].name, opt->params[i].name, len + 1);
            copy->params[i].val = opt->params[i].val;
        }
    }
    // The recursion uses the hooks stored in the local optimizer, not those of the outer one.
    if (opt->local_opt && !(copy->local_opt = copy_record(opt->local_opt))) return fail();
    if (opt->dx && !(copy->dx = duplicate_doubles(opt->dx, n))) return fail();
    return copy;
}

extern "C" {

// Data already stored is not touched; the new hooks apply from the next release or copy, so they
// must suit the pointers the optimizer holds by then. During a run nothing changes, and with no
// result code the refusal shows only through zefra_get_errmsg.
void zefra_set_munge(zefra_opt opt, zefra_munge munge_on_destroy, zefra_munge munge_on_copy) {
    if (!opt || zefra_internal::refused_while_running(opt)) return;
    opt->munge_on_destroy = munge_on_destroy;
    opt->munge_on_copy = munge_on_copy;
}

// Replaces each stored data pointer by what munge returns for it, with data handed through as the
// second argument. The objective and constraint pointers are passed even when null; batch and
// observer data only when their function is set. The destroy hook is not called for the old
// pointers.
void zefra_munge_data(zefra_opt opt, zefra_munge2 munge, void *data) {
    if (!opt || !munge || zefra_internal::refused_while_running(opt)) return;
    opt->f_data = munge(opt->f_data, data);
    for (unsigned i = 0; i < opt->m; ++i) opt->fc[i].f_data = munge(opt->fc[i].f_data, data);
    for (unsigned i = 0; i < opt->p; ++i) opt->h[i].f_data = munge(opt->h[i].f_data, data);
    if (opt->bf) opt->bf_data = munge(opt->bf_data, data);
    if (opt->observer) opt->observer_data = munge(opt->observer_data, data);
}

// Independent of the ordinary objective, whose f and f_data stay in place. The previous batch data
// is released first, so passing the same pointer again while a destroy hook is set would store
// data that was just released.
zefra_result zefra_set_batch_objective(zefra_opt opt, zefra_bfunc bf, void *bf_data) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    if (opt->bf_data) munge_destroyed(opt, opt->bf_data);
    opt->bf = bf;
    opt->bf_data = bf_data;
    return ZEFRA_SUCCESS;
}

// The optimizer takes over data as with the objective: it is released when the observer is
// replaced or the optimizer destroyed.
zefra_result zefra_set_observer(zefra_opt opt, zefra_observer observer, void *data) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    if (zefra_internal::refused_while_running(opt)) return ZEFRA_INVALID_ARGS;
    zefra_unset_errmsg(opt);
    if (opt->observer_data) munge_destroyed(opt, opt->observer_data);
    opt->observer = observer;
    opt->observer_data = data;
    return ZEFRA_SUCCESS;
}

// The old buffer is handed to zefra_vsprintf and replaced by the pointer it returns, so a pointer
// obtained earlier from zefra_get_errmsg must not be used after this call.
const char *zefra_set_errmsg(zefra_opt opt, const char *format, ...) {
    if (!opt) return nullptr;
    va_list ap;
    va_start(ap, format);
    opt->errmsg = zefra_vsprintf(opt->errmsg, format, ap);
    va_end(ap);
    return opt->errmsg;
}

// The pointer is reset after the free so that a second call, or zefra_destroy, does not free it
// twice.
void zefra_unset_errmsg(zefra_opt opt) {
    if (!opt) return;
    std::free(opt->errmsg);
    opt->errmsg = nullptr;
}

// After a refused call during a run this returns a fixed message, because the refusal leaves
// errmsg alone. Otherwise the string belongs to the optimizer and lasts until the message is next
// set or cleared; the caller must copy it to keep it.
const char *zefra_get_errmsg(zefra_opt opt) {
    if (!opt) return nullptr;
    if (opt->run_state.running.load() && opt->run_state.refused.load())
        return zefra_internal::kRunningMessage;
    return opt->errmsg;
}

zefra_result zefra_set_min_objective(zefra_opt opt, zefra_func f, void *f_data) {
    return set_objective(opt, f, nullptr, f_data, 0);
}
zefra_result zefra_set_max_objective(zefra_opt opt, zefra_func f, void *f_data) {
    return set_objective(opt, f, nullptr, f_data, 1);
}
zefra_result zefra_set_precond_min_objective(zefra_opt opt, zefra_func f, zefra_precond pre,
                                             void *f_data) {
    return set_objective(opt, f, pre, f_data, 0);
}
zefra_result zefra_set_precond_max_objective(zefra_opt opt, zefra_func f, zefra_precond pre,
                                             void *f_data) {
    return set_objective(opt, f, pre, f_data, 1);
}

zefra_result zefra_set_lower_bounds(zefra_opt opt, const double *lb) {
    return set_bounds(opt, Side::Lower, lb);
}
zefra_result zefra_set_upper_bounds(zefra_opt opt, const double *ub) {
    return set_bounds(opt, Side::Upper, ub);
}
zefra_result zefra_set_lower_bounds1(zefra_opt opt, double lb) {
    return set_bounds1(opt, Side::Lower, lb);
}
zefra_result zefra_set_upper_bounds1(zefra_opt opt, double ub) {
    return set_bounds1(opt, Side::Upper, ub);
}
zefra_result zefra_set_lower_bound(zefra_opt opt, int i, double lb) {
    return set_bound(opt, Side::Lower, i, lb);
}
zefra_result zefra_set_upper_bound(zefra_opt opt, int i, double ub) {
    return set_bound(opt, Side::Upper, i, ub);
}
zefra_result zefra_get_lower_bounds(const zefra_opt opt, double *lb) {
    return get_bounds(opt, Side::Lower, lb);
}
zefra_result zefra_get_upper_bounds(const zefra_opt opt, double *ub) {
    return get_bounds(opt, Side::Upper, ub);
}

zefra_result zefra_add_inequality_constraint(zefra_opt opt, zefra_func fc, void *fc_data,
                                             double tol) {
    // The address of the parameter is enough, since store_constraint copies the tolerance before
    // this function returns.
    return add_constraint(opt, Kind::Inequality, false, 1, fc, nullptr, nullptr, fc_data, &tol);
}
zefra_result zefra_add_precond_inequality_constraint(zefra_opt opt, zefra_func fc,
                                                     zefra_precond pre, void *fc_data,
                                                     double tol) {
    return add_constraint(opt, Kind::Inequality, false, 1, fc, nullptr, pre, fc_data, &tol);
}
zefra_result zefra_add_inequality_mconstraint(zefra_opt opt, unsigned m, zefra_mfunc fc,
                                              void *fc_data, const double *tol) {
    // The flag true marks the vector form, in which m = 0 is a valid empty constraint and a null
    // tol means zero tolerances.
    return add_constraint(opt, Kind::Inequality, true, m, nullptr, fc, nullptr, fc_data, tol);
}
zefra_result zefra_add_equality_constraint(zefra_opt opt, zefra_func h, void *h_data, double tol) {
    return add_constraint(opt, Kind::Equality, false, 1, h, nullptr, nullptr, h_data, &tol);
}
zefra_result zefra_add_precond_equality_constraint(zefra_opt opt, zefra_func h,
                                                   zefra_precond pre, void *h_data, double tol) {
    return add_constraint(opt, Kind::Equality, false, 1, h, nullptr, pre, h_data, &tol);
}
zefra_result zefra_add_equality_mconstraint(zefra_opt opt, unsigned m, zefra_mfunc h,
                                            void *h_data, const double *tol) {
    return add_constraint(opt, Kind::Equality, true, m, nullptr, h, nullptr, h_data, tol);
}

zefra_result zefra_remove_inequality_constraints(zefra_opt opt) {
    // Tested here as well as in remove_constraints, because the member addresses in the next call
    // must not be formed from a null pointer.
    if (!opt) return ZEFRA_INVALID_ARGS;
    return remove_constraints(opt, &opt->m, &opt->m_alloc, &opt->fc);
}
zefra_result zefra_remove_equality_constraints(zefra_opt opt) {
    if (!opt) return ZEFRA_INVALID_ARGS;
    return remove_constraints(opt, &opt->p, &opt->p_alloc, &opt->h);
}

zefra_algorithm zefra_get_algorithm(const zefra_opt opt) {
    return opt ? opt->algorithm : ZEFRA_NO_ALGORITHM;
}
unsigned zefra_get_dimension(const zefra_opt opt) { return opt ? opt->n : 0; }

}  // extern "C"

// Every setter asks this before it changes anything. Besides answering, it notes the refusal in
// run_state, which makes zefra_get_errmsg report it. opt must not be null, so callers test that
// first.
bool zefra_internal::refused_while_running(zefra_opt opt) {
    if (!opt->run_state.running.load()) return false;
    opt->run_state.refused.store(1);
    return true;
}

// For getters, which are permitted during a run: outside one they clear the old message as setters
// do, and inside one they leave it, without noting a refusal.
void zefra_internal::clear_message_unless_running(zefra_opt opt) {
    if (!opt->run_state.running.load()) zefra_unset_errmsg(opt);
}

// MLSL lends its local optimizer the run's batch evaluator this way.
zefra::support::BatchObjective zefra::support::exchange_batch_objective(zefra_opt opt,
                                                                        BatchObjective b) {
    // A plain swap with no hook call and no running test, so it works in the middle of a run and
    // ownership of the data does not move. The caller has to put the returned pair back before the
    // optimizer is destroyed or its batch objective replaced, or the destroy hook would get the
    // lent data.
    const BatchObjective previous{opt->bf, opt->bf_data};
    opt->bf = b.bf;
    opt->bf_data = b.bf_data;
    return previous;
}
