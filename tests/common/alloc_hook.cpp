// Replacement of the global operator new/delete for allocation-failure tests.
#include "common/alloc_hook.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Atomic, so that a test whose callbacks allocate on threads of their own
// (a threaded batch evaluator) counts without a data race.
namespace {
std::atomic<int> fail_at{0};      // operator new call that fails, counted from the arming (0: none)
std::atomic<int> calls{0};        // operator new calls since the arming
std::atomic<bool> failed{false};  // the armed failure happened
std::atomic<long> live{0};        // blocks alive
}  // namespace

namespace zefra_test {
void fail_allocation(int k) {
    fail_at = k;
    calls = 0;
    failed = false;
}
bool allocation_failed() { return failed; }
int calls_since_arm() { return calls; }
long live_blocks() { return live; }
}  // namespace zefra_test

void *operator new(std::size_t size) {
    const int call = ++calls;
    const int armed = fail_at.load();
    if (armed > 0 && call == armed) {
        fail_at = 0;
        failed = true;
        throw std::bad_alloc();
    }
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    ++live;
    return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept {
    if (!p) return;
    --live;
    std::free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
// The nothrow forms go through the same counting (the standard library's
// temporary buffers use them), so that every block is released by the
// allocator that gave it.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept {
    return operator new(size, t);
}
void operator delete(void *p, const std::nothrow_t &) noexcept { operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { operator delete(p); }
