// The Fortran-77 interface: every operation as a subroutine whose first
// argument receives the result, scalars by reference, optimizer handles as a
// pointer to a 64-bit integer. Each subroutine is exported under the names
// Fortran compilers produce: name_, name__ (for names with an underscore),
// name and NAME.
#include "interface/optimizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using handle = int64_t;

// A Fortran scalar function: subroutine f(val, n, x, grad, need_gradient, f_data).
typedef void (*fortran_func)(double *val, const int *n, const double *x, double *grad,
                             const int *need_gradient, void *f_data);
// A Fortran vector constraint: subroutine fc(m, result, n, x, grad, need_gradient, f_data).
typedef void (*fortran_mfunc)(const int *m, double *result, const int *n, const double *x,
                              double *grad, const int *need_gradient, void *f_data);

// A Fortran batch evaluator: subroutine bf(m, result, n, x, bf_data), x(n, m)
// holding one point per column and result(m) receiving their values.
typedef void (*fortran_bfunc)(const int *m, double *result, const int *n, const double *x,
                              void *f_data);

// Carries a Fortran procedure and its data argument through the single void pointer of the C
// callbacks. Of f, mf and bf one is filled per record, and the others stay null. The adapter
// registered with a record must match the filled pointer, since the adapters call it unchecked.
// Records are copied with memcpy and released with free, so the struct has to stay plain data.
struct fortran_callback_data {
    fortran_func f;
    fortran_mfunc mf;
    void *f_data;
    fortran_bfunc bf;  // batch evaluator records only
};

// Turns the 64-bit integer a Fortran program holds back into the optimizer pointer. A null
// reference gives a null optimizer, as does a handle of 0, so the C functions see the same null
// argument in both cases. The step through intptr_t brings the value to pointer width.
zefra_opt get_handle(const handle *h) {
    return h ? reinterpret_cast<zefra_opt>(static_cast<intptr_t>(*h)) : nullptr;
}
// The inverse of get_handle. A null optimizer is stored as 0, which a Fortran caller can test
// after zef_create or zef_copy.
void put_handle(handle *h, zefra_opt opt) { *h = static_cast<handle>(reinterpret_cast<intptr_t>(opt)); }

// The library calls this in C form with the record as data. The dimension and the gradient flag go
// on as addresses of locals, since Fortran takes its arguments by reference, and the value comes
// back through val, which starts at 0 in case the subroutine leaves it unset. Objectives and
// scalar constraints both use this adapter.
double fortran_objective(unsigned n, const double *x, double *grad, void *data) {
    const auto *d = static_cast<const fortran_callback_data *>(data);
    // 1 when a gradient is wanted, 0 otherwise. In the second case grad goes on as null, so the
    // Fortran side must test the flag before it touches the array.
    const int need_gradient = grad != nullptr;
    const int nn = static_cast<int>(n);
    double val = 0;
    d->f(&val, &nn, x, grad, &need_gradient, d->f_data);
    return val;
}

// The same adapter with a signed n, for the callbacks that zefrac_ passes to
// zefra_minimize_constrained. As n is already an int, its own address can be handed on without a
// copy.
double fortran_objective_old(int n, const double *x, double *grad, void *data) {
    const auto *d = static_cast<const fortran_callback_data *>(data);
    const int need_gradient = grad != nullptr;
    double val = 0;
    d->f(&val, &n, x, grad, &need_gradient, d->f_data);
    return val;
}

// Adapter for vector constraints: the subroutine fills result itself, so nothing is returned. The
// gradient of one component takes n consecutive entries, which Fortran sees as one column of
// grad(n, m).
void fortran_mconstraint(unsigned m, double *result, unsigned n, const double *x, double *grad,
                         void *data) {
    const auto *d = static_cast<const fortran_callback_data *>(data);
    const int need_gradient = grad != nullptr;
    const int mm = static_cast<int>(m), nn = static_cast<int>(n);
    d->mf(&mm, result, &nn, x, grad, &need_gradient, d->f_data);
}

// Adapter for batches. The points lie one after another in x, which is already Fortran's column
// order: with n = 3 the second point starts at x[3], that is x(1, 2).
void fortran_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    const auto *d = static_cast<const fortran_callback_data *>(data);
    const int mm = static_cast<int>(m), nn = static_cast<int>(n);
    d->bf(&mm, result, &nn, x, d->f_data);
}

// Munge hooks of every optimizer created here: the adapter records belong to
// the optimizer that holds them.
void *free_record(void *p) {
    // free accepts a null pointer, so a slot without a record does no harm here.
    std::free(p);
    return nullptr;
}
// Gives a copied optimizer a record of its own, so that destroying one of the two does not free
// what the other still uses. The copy is shallow: both records refer to the same f_data. Returns
// null when memory is short.
void *copy_record(void *p) {
    auto *copy = static_cast<fortran_callback_data *>(std::malloc(sizeof(fortran_callback_data)));
    if (copy) std::memcpy(copy, p, sizeof(fortran_callback_data));
    return copy;
}

// Makes the record for one registration; the caller owns it until the library has accepted it. It
// comes from malloc, not new, because free_record releases it with free. The batch pointer starts
// null and is filled in by zef_set_batch_objective_. Returns null when memory is short.
fortran_callback_data *new_record(fortran_func f, fortran_mfunc mf, void *f_data) {
    auto *r = static_cast<fortran_callback_data *>(std::malloc(sizeof(fortran_callback_data)));
    if (r) *r = {f, mf, f_data, nullptr};
    return r;
}

// After a registration failed, the record is freed unless the optimizer's
// destroy hook already released it.
void release_rejected(zefra_opt opt, zefra_result r, fortran_callback_data *record) {
    // Results from zero up are successes: the optimizer now holds the record, and freeing it would
    // leave the callback with a dangling pointer.
    if (r >= 0) return;
    // Freed here for a null handle, or for an optimizer whose destroy hook is something other than
    // free_record. Where the hook is free_record, a second free would corrupt the heap.
    if (!opt || opt->munge_on_destroy != free_record) std::free(record);
}

// Shared path of the scalar registrations: wrap f and its data in a record, let reg hand the
// record to a C function, and settle from the result who owns it. Callers pass a lambda as reg,
// which picks the C function and can capture further arguments such as a tolerance. info receives
// the C result code, or ZEFRA_OUT_OF_MEMORY without reg having run.
template <typename Register>
void register_scalar(int *info, const handle *h, fortran_func f, void *f_data, Register reg) {
    zefra_opt opt = get_handle(h);
    fortran_callback_data *record = new_record(f, nullptr, f_data);
    if (!record) {
        *info = ZEFRA_OUT_OF_MEMORY;
        return;
    }
    const zefra_result r = reg(opt, record);
    // The record must not be touched after this point, since on failure it is gone.
    release_rejected(opt, r, record);
    *info = r;
}

// The same path for vector constraints. The count is checked first, because it arrives signed and
// goes on as unsigned; reg receives the converted count along with the record.
template <typename Register>
void register_vector(int *info, const handle *h, const int *m, fortran_mfunc fc, void *fc_data,
                     Register reg) {
    // Without this check, -1 would become 4294967295 components in the cast below.
    if (*m < 0) {
        *info = ZEFRA_INVALID_ARGS;
        return;
    }
    // No components means nothing to register: the call succeeds before a record is made and
    // before the handle is looked at.
    if (*m == 0) {
        *info = ZEFRA_SUCCESS;
        return;
    }
    zefra_opt opt = get_handle(h);
    fortran_callback_data *record = new_record(nullptr, fc, fc_data);
    if (!record) {
        *info = ZEFRA_OUT_OF_MEMORY;
        return;
    }
    const zefra_result r = reg(opt, static_cast<unsigned>(*m), record);
    release_rejected(opt, r, record);
    *info = r;
}

}  // namespace

// The implementations, under their first linkage name (name_). The aliases
// follow at the end of the file, generated from one list.
extern "C" {

// Creates an optimizer and stores its handle. There is no info argument, so failure shows as a
// handle of 0: for a negative n, which the cast to unsigned would turn into a huge dimension, and
// when zefra_create returns null.
ZEFRA_EXPORT void zef_create_(handle *opt, const int *algorithm, const int *n) {
    if (*n < 0) {
        put_handle(opt, nullptr);
        return;
    }
    zefra_opt o = zefra_create(zefra_internal::algorithm_from_index(*algorithm),
                               static_cast<unsigned>(*n));
    // The hooks are installed before the caller gets the handle, hence before a record can be
    // registered. Records are duplicated and freed through them, and release_rejected looks at the
    // destroy hook to decide who frees a refused record.
    if (o) zefra_set_munge(o, free_record, copy_record);
    put_handle(opt, o);
}
// A null result of zefra_copy is stored as a handle of 0. The copy's callback records come from
// copy_record, the hook set in zef_create_.
ZEFRA_EXPORT void zef_copy_(handle *opt_new, const handle *opt) {
    put_handle(opt_new, zefra_copy(get_handle(opt)));
}
// The handle is read, not reset: the Fortran variable keeps its old value, which must not be used
// after the call.
ZEFRA_EXPORT void zef_destroy_(const handle *opt) { zefra_destroy(get_handle(opt)); }
ZEFRA_EXPORT void zef_optimize_(int *info, const handle *opt, double *x, double *optf) {
    *info = zefra_optimize(get_handle(opt), x, optf);
}

// Registers fortran_objective as the C callback with the record as its data; the library does not
// see the Fortran subroutine itself.
ZEFRA_EXPORT void zef_set_min_objective_(int *info, const handle *opt, fortran_func f,
                                         void *f_data) {
    register_scalar(info, opt, f, f_data, [](zefra_opt o, fortran_callback_data *r) {
        return zefra_set_min_objective(o, fortran_objective, r);
    });
}
// Differs from the minimizing form in the C function alone. The adapter does not change the sign
// of the values; maximizing is left to the library.
ZEFRA_EXPORT void zef_set_max_objective_(int *info, const handle *opt, fortran_func f,
                                         void *f_data) {
    register_scalar(info, opt, f, f_data, [](zefra_opt o, fortran_callback_data *r) {
        return zefra_set_max_objective(o, fortran_objective, r);
    });
}

// Written out instead of using register_scalar, because the subroutine has the batch type and
// belongs in another field of the record. The ownership steps are the same.
ZEFRA_EXPORT void zef_set_batch_objective_(int *info, const handle *opt, fortran_bfunc bf,
                                           void *bf_data) {
    zefra_opt o = get_handle(opt);
    // A null evaluator goes on as null, without a record. Wrapping it would register
    // fortran_batch, which calls bf unchecked.
    if (!bf) {
        *info = zefra_set_batch_objective(o, nullptr, nullptr);
        return;
    }
    fortran_callback_data *record = new_record(nullptr, nullptr, bf_data);
    if (!record) {
        *info = ZEFRA_OUT_OF_MEMORY;
        return;
    }
    // Has to come before the registration, so that the record is complete once the library can use
    // it.
    record->bf = bf;
    const zefra_result r = zefra_set_batch_objective(o, fortran_batch, record);
    release_rejected(o, r, record);
    *info = r;
}

// The journal's path is a CHARACTER argument: its length comes after the
// other arguments, and trailing blanks are not part of it; a blank path
// removes the journal.
ZEFRA_EXPORT void zef_set_journal_(int *info, const handle *opt, const char *path,
                                   size_t path_length) {
    while (path_length > 0 && path[path_length - 1] == ' ') --path_length;
    // Inner blanks survive the loop above: "my run.jnl" followed by two blanks arrives with length
    // 12 and leaves it with 10.
    if (path_length == 0) {
        *info = zefra_set_journal(get_handle(opt), nullptr);
        return;
    }
    // A Fortran string has no terminator and the C function needs one, hence a copy with one byte
    // more.
    char *text = static_cast<char *>(std::malloc(path_length + 1));
    if (!text) {
        *info = ZEFRA_OUT_OF_MEMORY;
        return;
    }
    std::memcpy(text, path, path_length);
    text[path_length] = '\0';
    *info = zefra_set_journal(get_handle(opt), text);
    // zefra_set_journal keeps a copy of its own, so the temporary can go whatever the result.
    std::free(text);
}

ZEFRA_EXPORT void zef_set_journal_sync_(int *info, const handle *opt, const int *sync) {
    *info = zefra_set_journal_sync(get_handle(opt), *sync);
}

// The enumerator comes back as a plain integer. In the other direction integers pass through
// algorithm_from_index, as in zef_create_.
ZEFRA_EXPORT void zef_get_algorithm_(int *algorithm, const handle *opt) {
    *algorithm = zefra_get_algorithm(get_handle(opt));
}
ZEFRA_EXPORT void zef_get_dimension_(int *n, const handle *opt) {
    *n = static_cast<int>(zefra_get_dimension(get_handle(opt)));
}

ZEFRA_EXPORT void zef_get_lower_bounds_(int *info, const handle *opt, double *lb) {
    *info = zefra_get_lower_bounds(get_handle(opt), lb);
}
ZEFRA_EXPORT void zef_set_lower_bounds_(int *info, const handle *opt, const double *lb) {
    *info = zefra_set_lower_bounds(get_handle(opt), lb);
}
// The forms ending in 1 take one scalar for the whole vector, so it is dereferenced here, while
// zef_set_lower_bounds_ hands the address on as an array of n entries.
ZEFRA_EXPORT void zef_set_lower_bounds1_(int *info, const handle *opt, const double *lb) {
    *info = zefra_set_lower_bounds1(get_handle(opt), *lb);
}
ZEFRA_EXPORT void zef_get_upper_bounds_(int *info, const handle *opt, double *ub) {
    *info = zefra_get_upper_bounds(get_handle(opt), ub);
}
ZEFRA_EXPORT void zef_set_upper_bounds_(int *info, const handle *opt, const double *ub) {
    *info = zefra_set_upper_bounds(get_handle(opt), ub);
}
ZEFRA_EXPORT void zef_set_upper_bounds1_(int *info, const handle *opt, const double *ub) {
    *info = zefra_set_upper_bounds1(get_handle(opt), *ub);
}

ZEFRA_EXPORT void zef_remove_inequality_constraints_(int *info, const handle *opt) {
    *info = zefra_remove_inequality_constraints(get_handle(opt));
}
// Scalar constraints go through fortran_objective too, since their callback has the same form as
// an objective.
ZEFRA_EXPORT void zef_add_inequality_constraint_(int *info, const handle *opt, fortran_func fc,
                                                 void *fc_data, const double *tol) {
    // The tolerance is captured by value, so the lambda needs nothing from the caller's variable.
    const double t = *tol;
    register_scalar(info, opt, fc, fc_data, [t](zefra_opt o, fortran_callback_data *r) {
        return zefra_add_inequality_constraint(o, fortran_objective, r, t);
    });
}
// tol is an array here, with one tolerance per component, so the pointer itself is captured. The
// lambda runs before register_vector returns, while the caller's array is still there.
ZEFRA_EXPORT void zef_add_inequality_mconstraint_(int *info, const handle *opt, const int *m,
                                                  fortran_mfunc fc, void *fc_data,
                                                  const double *tol) {
    register_vector(info, opt, m, fc, fc_data,
                    [tol](zefra_opt o, unsigned mm, fortran_callback_data *r) {
                        return zefra_add_inequality_mconstraint(o, mm, fortran_mconstraint, r, tol);
                    });
}
ZEFRA_EXPORT void zef_remove_equality_constraints_(int *info, const handle *opt) {
    *info = zefra_remove_equality_constraints(get_handle(opt));
}
// h is the constraint subroutine here, not a handle; otherwise this mirrors the inequality form.
ZEFRA_EXPORT void zef_add_equality_constraint_(int *info, const handle *opt, fortran_func h,
                                               void *h_data, const double *tol) {
    const double t = *tol;
    register_scalar(info, opt, h, h_data, [t](zefra_opt o, fortran_callback_data *r) {
        return zefra_add_equality_constraint(o, fortran_objective, r, t);
    });
}
// As with inequalities, register_vector settles the special counts: m = 0 succeeds with nothing
// registered, and m < 0 gives ZEFRA_INVALID_ARGS.
ZEFRA_EXPORT void zef_add_equality_mconstraint_(int *info, const handle *opt, const int *m,
                                                fortran_mfunc h, void *h_data, const double *tol) {
    register_vector(info, opt, m, h, h_data,
                    [tol](zefra_opt o, unsigned mm, fortran_callback_data *r) {
                        return zefra_add_equality_mconstraint(o, mm, fortran_mconstraint, r, tol);
                    });
}

// These getters return the value through the first argument, where the setters put their result
// code, so they have no argument left to report an error.
ZEFRA_EXPORT void zef_get_stopval_(double *v, const handle *opt) { *v = zefra_get_stopval(get_handle(opt)); }
ZEFRA_EXPORT void zef_get_ftol_rel_(double *v, const handle *opt) { *v = zefra_get_ftol_rel(get_handle(opt)); }
ZEFRA_EXPORT void zef_get_ftol_abs_(double *v, const handle *opt) { *v = zefra_get_ftol_abs(get_handle(opt)); }
ZEFRA_EXPORT void zef_get_xtol_rel_(double *v, const handle *opt) { *v = zefra_get_xtol_rel(get_handle(opt)); }
ZEFRA_EXPORT void zef_get_maxtime_(double *v, const handle *opt) { *v = zefra_get_maxtime(get_handle(opt)); }

ZEFRA_EXPORT void zef_set_stopval_(int *info, const handle *opt, const double *v) { *info = zefra_set_stopval(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_ftol_rel_(int *info, const handle *opt, const double *v) { *info = zefra_set_ftol_rel(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_ftol_abs_(int *info, const handle *opt, const double *v) { *info = zefra_set_ftol_abs(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_xtol_rel_(int *info, const handle *opt, const double *v) { *info = zefra_set_xtol_rel(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_maxtime_(int *info, const handle *opt, const double *v) { *info = zefra_set_maxtime(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_xtol_abs1_(int *info, const handle *opt, const double *v) { *info = zefra_set_xtol_abs1(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_x_weights1_(int *info, const handle *opt, const double *v) { *info = zefra_set_x_weights1(get_handle(opt), *v); }

ZEFRA_EXPORT void zef_get_xtol_abs_(int *info, const handle *opt, double *a) { *info = zefra_get_xtol_abs(get_handle(opt), a); }
ZEFRA_EXPORT void zef_set_xtol_abs_(int *info, const handle *opt, const double *a) { *info = zefra_set_xtol_abs(get_handle(opt), a); }
ZEFRA_EXPORT void zef_get_x_weights_(int *info, const handle *opt, double *a) { *info = zefra_get_x_weights(get_handle(opt), a); }
ZEFRA_EXPORT void zef_set_x_weights_(int *info, const handle *opt, const double *a) { *info = zefra_set_x_weights(get_handle(opt), a); }
ZEFRA_EXPORT void zef_set_initial_step_(int *info, const handle *opt, const double *a) { *info = zefra_set_initial_step(get_handle(opt), a); }
ZEFRA_EXPORT void zef_set_default_initial_step_(int *info, const handle *opt, const double *x) { *info = zefra_set_default_initial_step(get_handle(opt), x); }
ZEFRA_EXPORT void zef_set_initial_step1_(int *info, const handle *opt, const double *dx) { *info = zefra_set_initial_step1(get_handle(opt), *dx); }
ZEFRA_EXPORT void zef_get_initial_step_(int *info, const handle *opt, const double *x, double *dx) {
    *info = zefra_get_initial_step(get_handle(opt), x, dx);
}

ZEFRA_EXPORT void zef_get_maxeval_(int *v, const handle *opt) { *v = zefra_get_maxeval(get_handle(opt)); }
ZEFRA_EXPORT void zef_get_numevals_(int *v, const handle *opt) { *v = zefra_get_numevals(get_handle(opt)); }
ZEFRA_EXPORT void zef_get_force_stop_(int *v, const handle *opt) { *v = zefra_get_force_stop(get_handle(opt)); }
// The library's value is unsigned; it is cast to the signed integer that Fortran has.
ZEFRA_EXPORT void zef_get_population_(int *v, const handle *opt) { *v = static_cast<int>(zefra_get_population(get_handle(opt))); }
ZEFRA_EXPORT void zef_get_vector_storage_(int *v, const handle *opt) { *v = static_cast<int>(zefra_get_vector_storage(get_handle(opt))); }

ZEFRA_EXPORT void zef_set_maxeval_(int *info, const handle *opt, const int *v) { *info = zefra_set_maxeval(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_force_stop_(int *info, const handle *opt, const int *v) { *info = zefra_set_force_stop(get_handle(opt), *v); }
ZEFRA_EXPORT void zef_set_population_(int *info, const handle *opt, const int *v) { *info = zefra_set_population(get_handle(opt), static_cast<unsigned>(*v)); }
ZEFRA_EXPORT void zef_set_vector_storage_(int *info, const handle *opt, const int *v) { *info = zefra_set_vector_storage(get_handle(opt), static_cast<unsigned>(*v)); }

ZEFRA_EXPORT void zef_force_stop_(int *info, const handle *opt) { *info = zefra_force_stop(get_handle(opt)); }
// subroutine zef_get_errmsg(msg, opt): the message, blank-padded (or cut) to
// the length of msg, which the compiler passes after the arguments; all
// blanks when there is none.
ZEFRA_EXPORT void zef_get_errmsg_(char *msg, const handle *opt, size_t msg_length) {
    const char *text = zefra_get_errmsg(get_handle(opt));
    // With a message of 30 characters, a msg of 20 gives used = 20 and no padding, and a msg of 80
    // gives 30 characters and 50 blanks. No terminator is written, as a Fortran string carries its
    // length separately.
    const size_t used = text ? std::min(std::strlen(text), msg_length) : 0;
    if (used > 0) std::memcpy(msg, text, used);
    std::memset(msg + used, ' ', msg_length - used);
}
ZEFRA_EXPORT void zef_set_local_optimizer_(int *info, const handle *opt, const handle *local_opt) {
    *info = zefra_set_local_optimizer(get_handle(opt), get_handle(local_opt));
}

// The single-call form: the whole problem comes in the arguments and no handle is involved. The
// callback records live for the length of the call, the objective's on the stack and the
// constraints' in one allocated array, so the munge hooks play no part. info holds the result of
// the minimization, or an error code set before it starts.
ZEFRA_EXPORT void zefrac_(int *info, const int *algorithm, const int *n, fortran_func f,
                          void *f_data, const int *m, fortran_func fc, char *fc_data,
                          char *fc_second_datum, const double *lb, const double *ub, double *x,
                          double *minf, const double *minf_max, const double *ftol_rel,
                          const double *ftol_abs, const double *xtol_rel, const double *xtol_abs,
                          const int *have_xtol_abs, const int *maxeval, const double *maxtime) {
    // Refused before the records are set up: a negative count would skip the allocation and reach
    // the library with null records.
    if (*m < 0) {
        *info = ZEFRA_INVALID_ARGS;
        return;
    }
    fortran_callback_data objective{f, nullptr, f_data, nullptr};
    fortran_callback_data *records = nullptr;
    // With m = 0 records stays null, and free accepts that at the end. zefram_ relies on this
    // branch being skipped, since it passes null constraint arguments.
    if (*m > 0) {
        records = static_cast<fortran_callback_data *>(
            std::malloc(sizeof(fortran_callback_data) * static_cast<size_t>(*m)));
        if (!records) {
            *info = ZEFRA_OUT_OF_MEMORY;
            return;
        }
        // The caller passes the addresses of the first two data elements, and their distance in
        // bytes gives the step. With fc_data at 1000 and fc_second_datum at 1016, datum is 16 and
        // the third constraint gets 1032. With m = 1 the step is multiplied by 0 and has no
        // effect.
        const ptrdiff_t datum = fc_second_datum - fc_data;
        // The constraints share one subroutine and differ in their data. The size of a record is
        // passed to the library below, so that it can step from one record to the next.
        for (int i = 0; i < *m; ++i) records[i] = {fc, nullptr, fc_data + i * datum, nullptr};
    }
    *info = zefra_minimize_constrained(
        zefra_internal::algorithm_from_index(*algorithm), *n, fortran_objective_old, &objective, *m,
        fortran_objective_old, records, sizeof(fortran_callback_data), lb, ub, x, minf, *minf_max,
        *ftol_rel, *ftol_abs, *xtol_rel, *have_xtol_abs ? xtol_abs : nullptr, *maxeval, *maxtime);
    std::free(records);
}

// The unconstrained form runs zefrac_ with a count of 0. The count needs a variable, because
// zefrac_ takes it by address.
ZEFRA_EXPORT void zefram_(int *info, const int *algorithm, const int *n, fortran_func f,
                          void *f_data, const double *lb, const double *ub, double *x,
                          double *minf, const double *minf_max, const double *ftol_rel,
                          const double *ftol_abs, const double *xtol_rel, const double *xtol_abs,
                          const int *have_xtol_abs, const int *maxeval, const double *maxtime) {
    const int m = 0;
    zefrac_(info, algorithm, n, f, f_data, &m, nullptr, nullptr, nullptr, lb, ub, x, minf,
            minf_max, ftol_rel, ftol_abs, xtol_rel, xtol_abs, have_xtol_abs, maxeval, maxtime);
}

// A negative seed wraps around in the conversion and still gives a defined value: -1 becomes the
// largest unsigned long.
ZEFRA_EXPORT void zefsr_(const int *seed) { zefra_srand(static_cast<unsigned long>(*seed)); }
ZEFRA_EXPORT void zefsrt_() { zefra_srand_time(); }
ZEFRA_EXPORT void zefrav_(int *major, int *minor, int *patch) { zefra_version(major, minor, patch); }
// The algorithms are fetched into enum variables first, because an int pointer cannot stand in for
// a zefra_algorithm pointer. maxeval already has the right type and is written directly.
ZEFRA_EXPORT void zefgls_(int *deriv, int *nonderiv, int *maxeval) {
    zefra_algorithm d, nd;
    zefra_get_local_search_algorithm(&d, &nd, maxeval);
    *deriv = d;
    *nonderiv = nd;
}
ZEFRA_EXPORT void zefsls_(const int *deriv, const int *nonderiv, const int *maxeval) {
    zefra_set_local_search_algorithm(zefra_internal::algorithm_from_index(*deriv),
                                     zefra_internal::algorithm_from_index(*nonderiv), *maxeval);
}
ZEFRA_EXPORT void zefgsp_(int *population) { *population = zefra_get_stochastic_population(); }
ZEFRA_EXPORT void zefssp_(const int *population) { zefra_set_stochastic_population(*population); }

}  // extern "C"

// The other linkage names of every subroutine: the same function under
// name (plain), NAME (upper case) and, for names with an underscore, name__.
#define ZEF_ALIAS(impl, name) \
    extern "C" ZEFRA_EXPORT decltype(impl) name __attribute__((alias(#impl)));
// The alias target is the implementation, lower with one underscore. The pasting is done before
// ZEF_ALIAS turns its argument into a string, so zefsr gives "zefsr_". That string matches the
// symbol because the implementations are extern "C" and their names are not mangled.
#define ZEF_NAMES(lower, upper) \
    ZEF_ALIAS(lower##_, lower)  \
    ZEF_ALIAS(lower##_, upper)
#define ZEF_NAMES_UNDERSCORED(lower, upper) \
    ZEF_NAMES(lower, upper)                 \
    ZEF_ALIAS(lower##_, lower##__)

// A subroutine needs an entry here besides its definition: the first one exports zef_create,
// ZEF_CREATE and zef_create__ next to zef_create_. Without an entry, just the form name_ can be
// linked. An alias needs its target defined in the same translation unit, so the list cannot move
// to another one. The macros supply the semicolons.
ZEF_NAMES_UNDERSCORED(zef_create, ZEF_CREATE)
ZEF_NAMES_UNDERSCORED(zef_copy, ZEF_COPY)
ZEF_NAMES_UNDERSCORED(zef_destroy, ZEF_DESTROY)
ZEF_NAMES_UNDERSCORED(zef_optimize, ZEF_OPTIMIZE)
ZEF_NAMES_UNDERSCORED(zef_set_min_objective, ZEF_SET_MIN_OBJECTIVE)
ZEF_NAMES_UNDERSCORED(zef_set_max_objective, ZEF_SET_MAX_OBJECTIVE)
ZEF_NAMES_UNDERSCORED(zef_set_batch_objective, ZEF_SET_BATCH_OBJECTIVE)
ZEF_NAMES_UNDERSCORED(zef_set_journal, ZEF_SET_JOURNAL)
ZEF_NAMES_UNDERSCORED(zef_set_journal_sync, ZEF_SET_JOURNAL_SYNC)
ZEF_NAMES_UNDERSCORED(zef_get_algorithm, ZEF_GET_ALGORITHM)
ZEF_NAMES_UNDERSCORED(zef_get_dimension, ZEF_GET_DIMENSION)
ZEF_NAMES_UNDERSCORED(zef_get_lower_bounds, ZEF_GET_LOWER_BOUNDS)
ZEF_NAMES_UNDERSCORED(zef_set_lower_bounds, ZEF_SET_LOWER_BOUNDS)
ZEF_NAMES_UNDERSCORED(zef_set_lower_bounds1, ZEF_SET_LOWER_BOUNDS1)
ZEF_NAMES_UNDERSCORED(zef_get_upper_bounds, ZEF_GET_UPPER_BOUNDS)
ZEF_NAMES_UNDERSCORED(zef_set_upper_bounds, ZEF_SET_UPPER_BOUNDS)
ZEF_NAMES_UNDERSCORED(zef_set_upper_bounds1, ZEF_SET_UPPER_BOUNDS1)
ZEF_NAMES_UNDERSCORED(zef_remove_inequality_constraints, ZEF_REMOVE_INEQUALITY_CONSTRAINTS)
ZEF_NAMES_UNDERSCORED(zef_add_inequality_constraint, ZEF_ADD_INEQUALITY_CONSTRAINT)
ZEF_NAMES_UNDERSCORED(zef_add_inequality_mconstraint, ZEF_ADD_INEQUALITY_MCONSTRAINT)
ZEF_NAMES_UNDERSCORED(zef_remove_equality_constraints, ZEF_REMOVE_EQUALITY_CONSTRAINTS)
ZEF_NAMES_UNDERSCORED(zef_add_equality_constraint, ZEF_ADD_EQUALITY_CONSTRAINT)
ZEF_NAMES_UNDERSCORED(zef_add_equality_mconstraint, ZEF_ADD_EQUALITY_MCONSTRAINT)
ZEF_NAMES_UNDERSCORED(zef_get_stopval, ZEF_GET_STOPVAL)
ZEF_NAMES_UNDERSCORED(zef_get_ftol_rel, ZEF_GET_FTOL_REL)
ZEF_NAMES_UNDERSCORED(zef_get_ftol_abs, ZEF_GET_FTOL_ABS)
ZEF_NAMES_UNDERSCORED(zef_get_xtol_rel, ZEF_GET_XTOL_REL)
ZEF_NAMES_UNDERSCORED(zef_get_maxtime, ZEF_GET_MAXTIME)
ZEF_NAMES_UNDERSCORED(zef_set_stopval, ZEF_SET_STOPVAL)
ZEF_NAMES_UNDERSCORED(zef_set_ftol_rel, ZEF_SET_FTOL_REL)
ZEF_NAMES_UNDERSCORED(zef_set_ftol_abs, ZEF_SET_FTOL_ABS)
ZEF_NAMES_UNDERSCORED(zef_set_xtol_rel, ZEF_SET_XTOL_REL)
ZEF_NAMES_UNDERSCORED(zef_set_maxtime, ZEF_SET_MAXTIME)
ZEF_NAMES_UNDERSCORED(zef_set_xtol_abs1, ZEF_SET_XTOL_ABS1)
ZEF_NAMES_UNDERSCORED(zef_set_x_weights1, ZEF_SET_X_WEIGHTS1)
ZEF_NAMES_UNDERSCORED(zef_get_xtol_abs, ZEF_GET_XTOL_ABS)
ZEF_NAMES_UNDERSCORED(zef_set_xtol_abs, ZEF_SET_XTOL_ABS)
ZEF_NAMES_UNDERSCORED(zef_get_x_weights, ZEF_GET_X_WEIGHTS)
ZEF_NAMES_UNDERSCORED(zef_set_x_weights, ZEF_SET_X_WEIGHTS)
ZEF_NAMES_UNDERSCORED(zef_set_initial_step, ZEF_SET_INITIAL_STEP)
ZEF_NAMES_UNDERSCORED(zef_set_default_initial_step, ZEF_SET_DEFAULT_INITIAL_STEP)
ZEF_NAMES_UNDERSCORED(zef_set_initial_step1, ZEF_SET_INITIAL_STEP1)
ZEF_NAMES_UNDERSCORED(zef_get_initial_step, ZEF_GET_INITIAL_STEP)
ZEF_NAMES_UNDERSCORED(zef_get_maxeval, ZEF_GET_MAXEVAL)
ZEF_NAMES_UNDERSCORED(zef_get_numevals, ZEF_GET_NUMEVALS)
ZEF_NAMES_UNDERSCORED(zef_get_force_stop, ZEF_GET_FORCE_STOP)
ZEF_NAMES_UNDERSCORED(zef_get_population, ZEF_GET_POPULATION)
ZEF_NAMES_UNDERSCORED(zef_get_vector_storage, ZEF_GET_vector_storage)
ZEF_NAMES_UNDERSCORED(zef_set_maxeval, ZEF_SET_MAXEVAL)
ZEF_NAMES_UNDERSCORED(zef_set_force_stop, ZEF_SET_FORCE_STOP)
ZEF_NAMES_UNDERSCORED(zef_set_population, ZEF_SET_POPULATION)
ZEF_NAMES_UNDERSCORED(zef_set_vector_storage, ZEF_SET_vector_storage)
ZEF_NAMES_UNDERSCORED(zef_force_stop, ZEF_FORCE_STOP)
ZEF_NAMES_UNDERSCORED(zef_get_errmsg, ZEF_GET_ERRMSG)
ZEF_NAMES_UNDERSCORED(zef_set_local_optimizer, ZEF_SET_LOCAL_OPTIMIZER)
ZEF_NAMES(zefrac, ZEFRAC)
ZEF_NAMES(zefram, ZEFRAM)
ZEF_NAMES(zefsr, ZEFSR)
ZEF_NAMES(zefsrt, ZEFSRT)
ZEF_NAMES(zefrav, ZEFRAV)
ZEF_NAMES(zefgls, ZEFGLS)
ZEF_NAMES(zefsls, ZEFSLS)
ZEF_NAMES(zefgsp, ZEFGSP)
ZEF_NAMES(zefssp, ZEFSSP)
