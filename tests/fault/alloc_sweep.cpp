// Allocation-failure sweep. The allocator (malloc, calloc, realloc, free and
// the global operator new/delete) is interposed here, forwarding to the C
// library, with a countdown that fails the k-th allocation. For every object
// operation and every algorithm this build runs, k = 1, 2, 3, ... until a run
// completes without reaching its countdown; each run must end with a defined
// result (OUT_OF_MEMORY or FAILURE when the failure reached it), leave the
// optimizer usable, and leak nothing: after destroy the number of live
// allocations is back where it started.
//
// Plain program (no test framework, which would allocate in between); it
// prints one line per failure and a closing "N passed, M failed".
#include "common/algorithm_cases.h"

#include <zefra.h>

#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

long live_allocations = 0;  // allocations not yet freed
long countdown = -1;        // allocations left before the failing one (-1: off)
bool countdown_reached = false;

bool fail_this_allocation() {
    if (countdown < 0) return false;
    if (countdown == 0) {
        countdown = -1;
        countdown_reached = true;
        return true;
    }
    --countdown;
    return false;
}

}  // namespace

extern "C" {

void *malloc(size_t size) {
    if (fail_this_allocation()) return nullptr;
    void *p = __libc_malloc(size);
    if (p) ++live_allocations;
    return p;
}

void *calloc(size_t count, size_t size) {
    if (fail_this_allocation()) return nullptr;
    void *p = __libc_calloc(count, size);
    if (p) ++live_allocations;
    return p;
}

void *realloc(void *old, size_t size) {
    if (fail_this_allocation()) return nullptr;
    void *p = __libc_realloc(old, size);
    if (p && !old) ++live_allocations;
    if (!p && old && size == 0) --live_allocations;
    return p;
}

void free(void *p) {
    if (p) --live_allocations;
    __libc_free(p);
}

}  // extern "C"

void *operator new(size_t size) {
    void *p = malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return malloc(size ? size : 1);
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

namespace {

int passed = 0, failed = 0;

void report_failure(const char *what, long k, const char *detail, long value) {
    std::printf("FAIL %s, allocation %ld: %s (%ld)\n", what, k, detail, value);
    ++failed;
}

// One sweep: operation(k-th allocation fails) must return true when its
// outcome is acceptable; the sweep ends when a run no longer reaches its
// countdown.
template <typename Operation>
void sweep(const char *what, Operation operation) {
    constexpr long kMaxAllocations = 20000;
    for (long k = 0; k < kMaxAllocations; ++k) {
        const long live_before = live_allocations;
        countdown_reached = false;
        countdown = k;
        const bool ok = operation();
        countdown = -1;
        const long leaked = live_allocations - live_before;
        if (!ok) report_failure(what, k, "unacceptable outcome", 0);
        else if (leaked != 0) report_failure(what, k, "live allocations changed by", leaked);
        else ++passed;
        if (!countdown_reached) {
            std::printf("%-26s %ld allocations failed in turn\n", what, k);
            return;
        }
    }
    report_failure(what, kMaxAllocations, "sweep did not finish", 0);
}

double sphere(unsigned n, const double *x, double *grad, void *) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        s += x[i] * x[i];
        if (grad) grad[i] = 2 * x[i];
    }
    return s;
}

void sweep_object_operations() {
    sweep("create+configure", [] {
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
        if (!opt) return true;
        zefra_set_min_objective(opt, sphere, nullptr);
        const zefra_result a = zefra_add_inequality_constraint(opt, sphere, nullptr, 0);
        const zefra_result b = zefra_add_equality_constraint(opt, sphere, nullptr, 0);
        const zefra_result c = zefra_set_xtol_abs1(opt, 1e-6);
        const zefra_result d = zefra_set_x_weights1(opt, 2);
        const zefra_result e = zefra_set_initial_step1(opt, 0.5);
        const zefra_result p = zefra_set_param(opt, "inner_maxeval", 3);
        bool ok = true;
        for (zefra_result r : {a, b, c, d, e, p})
            ok = ok && (r == ZEFRA_SUCCESS || r == ZEFRA_OUT_OF_MEMORY);
        zefra_destroy(opt);
        return ok;
    });
    // A source rich in owned arrays, built once without failures.
    zefra_opt source = zefra_create(ZEFRA_AUGLAG, 2);
    zefra_set_min_objective(source, sphere, nullptr);
    for (int i = 0; i < 5; ++i) zefra_add_inequality_constraint(source, sphere, nullptr, i);
    zefra_add_equality_constraint(source, sphere, nullptr, 0);
    zefra_set_param(source, "a", 1);
    zefra_set_param(source, "b", 2);
    zefra_set_xtol_abs1(source, 1);
    zefra_set_x_weights1(source, 1);
    zefra_set_initial_step1(source, 1);
    zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_local_optimizer(source, local);
    sweep("copy", [source] {
        zefra_opt copy = zefra_copy(source);
        zefra_destroy(copy);
        return true;
    });
    sweep("set_local_optimizer", [local] {
        // The optimizer and its previous local optimizer are built without
        // failures; a failing setter must leave that one in place, so that
        // the run still has a local optimizer.
        const long k = countdown;
        countdown = -1;
        zefra_opt opt = zefra_create(ZEFRA_AUGLAG, 2);
        zefra_opt previous = zefra_create(ZEFRA_LN_COBYLA, 2);
        zefra_set_min_objective(opt, sphere, nullptr);
        zefra_set_lower_bounds1(opt, -1);
        zefra_set_upper_bounds1(opt, 1);
        zefra_set_maxeval(opt, 30);
        zefra_set_local_optimizer(opt, previous);
        zefra_destroy(previous);
        countdown_reached = false;
        countdown = k;
        const zefra_result r = zefra_set_local_optimizer(opt, local);
        const bool reached = countdown_reached;
        countdown = -1;
        double x[2] = {0.5, 0.5}, f = 0;
        const zefra_result run = zefra_optimize(opt, x, &f);
        zefra_destroy(opt);
        countdown_reached = reached;
        return (r == ZEFRA_SUCCESS || r == ZEFRA_OUT_OF_MEMORY) && run > 0;
    });
    sweep("set_param+add_constraint", [] {
        zefra_opt opt = zefra_create(ZEFRA_LD_SLSQP, 2);
        if (!opt) return true;
        bool ok = true;
        for (const char *name : {"first", "second", "third"}) {
            const zefra_result r = zefra_set_param(opt, name, 3);
            ok = ok && (r == ZEFRA_SUCCESS || r == ZEFRA_OUT_OF_MEMORY);
        }
        for (int i = 0; i < 4; ++i) {
            const zefra_result r = zefra_add_inequality_constraint(opt, sphere, nullptr, 0);
            ok = ok && (r == ZEFRA_SUCCESS || r == ZEFRA_OUT_OF_MEMORY);
        }
        zefra_destroy(opt);
        return ok;
    });
    zefra_destroy(local);
    zefra_destroy(source);
}

bool acceptable(zefra_result r, zefra_result baseline) {
    return r == baseline || r == ZEFRA_OUT_OF_MEMORY || r == ZEFRA_FAILURE ||
           (zefra_test::is_result(r) && r != ZEFRA_INVALID_ARGS);
}

void sweep_algorithm(int id) {
    // The result of an undisturbed run.
    zefra_test::Callbacks base_cb;
    zefra_opt base = zefra_create(static_cast<zefra_algorithm>(id), 2);
    zefra_test::configure(base, id, &base_cb, 40, 0);
    double bx[2] = {0.9, 0.2}, bf = 0;
    zefra_srand(1);  // the stochastic methods repeat their run
    const zefra_result baseline = zefra_optimize(base, bx, &bf);
    zefra_destroy(base);

    const char *name = zefra_algorithm_to_string(static_cast<zefra_algorithm>(id));
    sweep(name, [id, baseline] {
        // The optimizer is built without failures; the countdown covers the run.
        const long k = countdown;
        countdown = -1;
        zefra_test::Callbacks cb;
        zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), 2);
        if (!opt || !zefra_test::configure(opt, id, &cb, 40, 0)) {
            zefra_destroy(opt);
            return false;
        }
        countdown_reached = false;
        countdown = k;
        double x[2] = {0.9, 0.2}, f = 0;
        zefra_srand(1);
        const zefra_result r = zefra_optimize(opt, x, &f);
        const bool reached = countdown_reached;
        countdown = -1;
        bool ok = acceptable(r, baseline);
        if (!reached) ok = ok && r == baseline;
        // Still usable: an undisturbed run gives the undisturbed result.
        double x2[2] = {0.9, 0.2}, f2 = 0;
        cb = zefra_test::Callbacks();
        zefra_srand(1);
        ok = ok && zefra_optimize(opt, x2, &f2) == baseline;
        zefra_destroy(opt);
        countdown_reached = reached;
        return ok;
    });
}

// User data releases by munge_on_destroy, as a language wrapper counts them.
int releases = 0;
void *count_release(void *p) {
    ++releases;
    return p;
}
void *share_on_copy(void *p) { return p; }

// The problem of sweep_algorithm in three variables, the last one fixed
// (lb = ub), with the constraints its class takes and munge hooks: the
// eliminating algorithms run on a reduced copy that shares the user data, so
// no run, failing or not, may release any of it.
void sweep_algorithm_with_fixed_coordinate(int id) {
    auto build = [id](zefra_test::Callbacks *cb) {
        zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), 3);
        if (!opt) return opt;
        const bool ok = zefra_test::configure(opt, id, cb, 40, 0) &&
                        zefra_set_lower_bound(opt, 2, 0.5) == ZEFRA_SUCCESS &&
                        zefra_set_upper_bound(opt, 2, 0.5) == ZEFRA_SUCCESS;
        if (!ok) {
            zefra_destroy(opt);
            return static_cast<zefra_opt>(nullptr);
        }
        zefra_set_munge(opt, count_release, share_on_copy);
        return opt;
    };
    zefra_test::Callbacks base_cb;
    zefra_opt base = build(&base_cb);
    double bx[3] = {0.9, 0.2, 0.5}, bf = 0;
    zefra_srand(1);
    const zefra_result baseline = zefra_optimize(base, bx, &bf);
    zefra_set_munge(base, nullptr, nullptr);
    zefra_destroy(base);

    std::string what = std::string(zefra_algorithm_to_string(static_cast<zefra_algorithm>(id))) +
                       " fixed x2";
    sweep(what.c_str(), [&build, baseline] {
        const long k = countdown;
        countdown = -1;
        zefra_test::Callbacks cb;
        zefra_opt opt = build(&cb);
        if (!opt) return false;
        releases = 0;
        countdown_reached = false;
        countdown = k;
        double x[3] = {0.9, 0.2, 0.5}, f = 0;
        zefra_srand(1);
        const zefra_result r = zefra_optimize(opt, x, &f);
        const bool reached = countdown_reached;
        countdown = -1;
        bool ok = acceptable(r, baseline) && releases == 0 && x[2] == 0.5;
        if (!reached) ok = ok && r == baseline;
        double x2[3] = {0.9, 0.2, 0.5}, f2 = 0;
        cb = zefra_test::Callbacks();
        zefra_srand(1);
        ok = ok && zefra_optimize(opt, x2, &f2) == baseline && releases == 0;
        zefra_set_munge(opt, nullptr, nullptr);
        zefra_destroy(opt);
        countdown_reached = reached;
        return ok;
    });
}

}  // namespace

int main() {
    sweep_object_operations();
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id) {
        if (!zefra_test::available(id)) continue;
        sweep_algorithm(id);
        sweep_algorithm_with_fixed_coordinate(id);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
