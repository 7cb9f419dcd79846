// The per-thread wall-clock timer and the clock-based seed.
#include <zefra/support.h>

#include <sys/time.h>

#include <cmath>

namespace {

struct ThreadTimer {
    int started = 0;
    long start_sec = 0;
    long start_usec = 0;
};
thread_local ThreadTimer thread_timer;

}  // namespace

extern "C" {

double zefra_seconds(void) {
    ThreadTimer &t = thread_timer;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The first call on a thread sets its origin and so returns 0.
    if (!t.started) {
        t.started = 1;
        t.start_sec = tv.tv_sec;
        t.start_usec = tv.tv_usec;
    }
    // The microsecond difference may be negative and still adds up: from 10.9 s to 12.1 s it is 2
    // - 0.8 = 1.2.
    return std::fma(static_cast<double>(tv.tv_usec - t.start_usec), 1e-6,
                    static_cast<double>(tv.tv_sec - t.start_sec));
}

unsigned long zefra_time_seed(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // XOR lets the fast-changing microseconds alter the low bits of the seconds.
    return static_cast<unsigned long>(static_cast<long long>(tv.tv_sec) ^
                                      static_cast<long long>(tv.tv_usec));
}

}  // extern "C"
