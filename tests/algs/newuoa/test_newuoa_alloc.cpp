// Allocation failures inside a bounded NEWUOA run. The C allocator is
// interposed in this program (forwarding to the C library) with a countdown
// that fails one allocation; every failure a run meets, in the run itself or
// in its MMA subproblems, must end it with OUT_OF_MEMORY and a message, leak
// nothing, and leave the optimizer usable. Sanitizer runtimes own the
// allocator, so the test runs in plain builds only.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZEFRA_TEST_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEFRA_TEST_OWN_ALLOCATOR 0
#endif
#endif
#ifndef ZEFRA_TEST_OWN_ALLOCATOR
#define ZEFRA_TEST_OWN_ALLOCATOR 1
#endif

#if ZEFRA_TEST_OWN_ALLOCATOR

namespace {
long g_live = 0;        // allocations not yet freed
long g_countdown = -1;  // allocations left before the failing one (-1: off)
bool g_reached = false; // the failing allocation happened
long g_count = 0;       // allocations since the last arming

bool fail_now() {
    ++g_count;
    if (g_countdown < 0) return false;
    if (g_countdown == 0) {
        g_countdown = -1;
        g_reached = true;
        return true;
    }
    --g_countdown;
    return false;
}
}  // namespace

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t size) {
    if (fail_now()) return nullptr;
    void *p = __libc_malloc(size);
    if (p) ++g_live;
    return p;
}
void *calloc(size_t count, size_t size) {
    if (fail_now()) return nullptr;
    void *p = __libc_calloc(count, size);
    if (p) ++g_live;
    return p;
}
void *realloc(void *old, size_t size) {
    if (fail_now()) return nullptr;
    void *p = __libc_realloc(old, size);
    if (p && !old) ++g_live;
    return p;
}
void free(void *p) {
    if (p) --g_live;
    __libc_free(p);
}
}  // extern "C"

namespace {

double bowl(unsigned, const double *x, double *, void *) {
    return (x[0] - 1.5) * (x[0] - 1.5) + 3 * (x[1] - 0.25) * (x[1] - 0.25);
}

struct Outcome {
    zefra_result result;
    std::string message;
    bool reached;
    long leaked;
    long allocations;
    zefra_result next;  // the result of an undisturbed run right after
};

// One run of a configured optimizer with allocation k of the run failing
// (k < 0: none).
Outcome run_failing(zefra_opt opt, long k) {
    double x[2] = {0.2, -0.4}, f = 0;
    const long live_before = g_live;
    g_reached = false;
    g_count = 0;
    g_countdown = k;
    const zefra_result r = zefra_optimize(opt, x, &f);
    g_countdown = -1;
    const long allocations = g_count;
    // Copied without allocating, so that the count of live blocks is the library's.
    char message[256] = "";
    if (const char *msg = zefra_get_errmsg(opt)) std::snprintf(message, sizeof message, "%s", msg);
    const bool reached = g_reached;
    // An undisturbed run releases the message; then nothing may be left over.
    double x2[2] = {0.2, -0.4};
    const zefra_result again = zefra_optimize(opt, x2, &f);
    const long leaked = g_live - live_before;
    return {r, message, reached, leaked, allocations, again};
}

TEST(NewuoaBoundAllocation, EveryFailureEndsOutOfMemoryWithAMessage) {
    zefra_opt opt = zefra_create(ZEFRA_LN_NEWUOA_BOUND, 2);
    zefra_set_min_objective(opt, bowl, nullptr);
    zefra_set_lower_bounds1(opt, -1);
    zefra_set_upper_bounds1(opt, 1);
    zefra_set_xtol_rel(opt, 1e-3);
    zefra_set_maxeval(opt, 12);
    const Outcome base = run_failing(opt, -1);
    ASSERT_GT(base.result, 0);
    ASSERT_GT(base.allocations, 0);
    for (long k = 0; k <= base.allocations; ++k) {
        const Outcome out = run_failing(opt, k);
        if (!out.reached) break;
        EXPECT_EQ(out.result, ZEFRA_OUT_OF_MEMORY) << "allocation " << k << ": " << out.message;
        EXPECT_FALSE(out.message.empty()) << "allocation " << k;
        EXPECT_EQ(out.leaked, 0) << "allocation " << k;
        EXPECT_EQ(out.next, base.result) << "after allocation " << k;
    }
    zefra_destroy(opt);
}

}  // namespace

#endif  // ZEFRA_TEST_OWN_ALLOCATOR
