// The per-thread wall-clock timer and the clock-based seed.
#include <zefra/support.h>

#include "support/clock_hook.h"

#include <sys/time.h>

#include <cmath>

namespace {

// Measures wall-clock seconds from the calling thread's first reading, and mixes the current
// seconds and microseconds into a seed. The origin and the optional hook are both thread_local, so
// only readings taken on one thread may be subtracted from each other.
struct ThreadTimer {
    int started = 0;
    long start_sec = 0;
    long start_usec = 0;
};
thread_local ThreadTimer thread_timer;
thread_local zefra_internal::ClockHook *clock_hook = nullptr;

}  // namespace

zefra_internal::ClockHook *zefra_internal::exchange_clock_hook(ClockHook *hook) {
    ClockHook *previous = clock_hook;
    clock_hook = hook;
    return previous;
}

extern "C" {

double zefra_seconds(void) {
    ThreadTimer &t = thread_timer;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (!t.started) {
        t.started = 1;
        t.start_sec = tv.tv_sec;
        t.start_usec = tv.tv_usec;
    }
    // The microsecond difference may be negative: from 10.9 s to 12.1 s gives 2 - 0.8 = 1.2.
    const double seconds = std::fma(static_cast<double>(tv.tv_usec - t.start_usec), 1e-6,
                                    static_cast<double>(tv.tv_sec - t.start_sec));
    return clock_hook ? clock_hook->seconds(seconds) : seconds;
}

unsigned long zefra_time_seed(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<unsigned long>(static_cast<long long>(tv.tv_sec) ^
                                      static_cast<long long>(tv.tv_usec));
}

}  // extern "C"
