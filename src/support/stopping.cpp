// Stopping tests, the per-thread timer, constraint helpers, message formatting
// and floating-point classification.
#include <zefra/support.h>

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kLargestFinite = 1.7976931348623157e308;
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// The largest message buffer tried when the formatter fails without telling
// the length it needs.
constexpr size_t kMaxGuessedMessage = 64 * 1024;

// Weighted sum of |u[i] - v[i]| (the difference norm of the relative x test).
double weighted_difference(unsigned n, const double *w, const double *u, const double *v) {
    double sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = std::fabs(u[i] - v[i]);
        sum = w ? std::fma(w[i], d, sum) : sum + d;
    }
    return sum;
}

// Weighted sum of |u[i]| (the size norm of the relative x test).
double weighted_size(unsigned n, const double *w, const double *u) {
    double sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double a = std::fabs(u[i]);
        sum = w ? std::fma(w[i], a, sum) : sum + a;
    }
    return sum;
}

// The absolute part of the x tests: every |delta_i| below its tolerance.
template <typename Delta>
int absolute_x_test(const zefra_stopping *s, Delta delta) {
    if (!s->xtol_abs) return 0;
    for (unsigned i = 0; i < s->n; ++i)
        if (std::fabs(delta(i)) >= s->xtol_abs[i]) return 0;
    return 1;
}

struct ThreadTimer {
    int started = 0;
    long start_sec = 0;
    long start_usec = 0;
};
thread_local ThreadTimer thread_timer;

}  // namespace

extern "C" {

int zefra_isinf(double x) { return std::fabs(x) == HUGE_VAL; }
int zefra_isfinite(double x) { return std::fabs(x) <= kLargestFinite; }
int zefra_istiny(double x) {
    if (x == 0.0) return 1;
    return std::fabs(x) < kSmallestNormal;  // false for NaN and infinities
}
int zefra_isnan(double x) { return x != x; }

int zefra_stop_ftol(const zefra_stopping *s, double f, double oldf) {
    if (zefra_isinf(oldf)) return 0;
    const double d = std::fabs(f - oldf);
    if (d < s->ftol_abs) return 1;
    if (d < ((std::fabs(f) + std::fabs(oldf)) * s->ftol_rel) * 0.5) return 1;
    return s->ftol_rel > 0 && f == oldf;
}

int zefra_stop_f(const zefra_stopping *s, double f, double oldf) {
    return f <= s->stopval || zefra_stop_ftol(s, f, oldf);
}

int zefra_stop_x(const zefra_stopping *s, const double *x, const double *oldx) {
    if (weighted_difference(s->n, s->x_weights, x, oldx) <
        s->xtol_rel * weighted_size(s->n, s->x_weights, x))
        return 1;
    return absolute_x_test(s, [&](unsigned i) { return x[i] - oldx[i]; });
}

int zefra_stop_dx(const zefra_stopping *s, const double *x, const double *dx) {
    double step = 0;
    for (unsigned i = 0; i < s->n; ++i) {
        const double a = std::fabs(dx[i]);
        step = s->x_weights ? std::fma(s->x_weights[i], a, step) : step + a;
    }
    if (step < s->xtol_rel * weighted_size(s->n, s->x_weights, x)) return 1;
    return absolute_x_test(s, [&](unsigned i) { return dx[i]; });
}

int zefra_stop_xs(const zefra_stopping *s, const double *xs, const double *oldxs,
                  const double *scale_min, const double *scale_max) {
    if (!scale_min || !scale_max) return zefra_stop_x(s, xs, oldxs);
    auto sc = [&](unsigned i, double u) {
        return std::fma(u, scale_max[i] - scale_min[i], scale_min[i]);
    };
    const double *w = s->x_weights;
    double diff = 0, size = 0;
    for (unsigned i = 0; i < s->n; ++i) {
        const double d = std::fabs(sc(i, xs[i]) - sc(i, oldxs[i]));
        const double a = std::fabs(sc(i, xs[i]));
        diff = w ? std::fma(w[i], d, diff) : diff + d;
        size = w ? std::fma(w[i], a, size) : size + a;
    }
    if (diff < s->xtol_rel * size) return 1;
    return absolute_x_test(s, [&](unsigned i) { return sc(i, xs[i]) - sc(i, oldxs[i]); });
}

int zefra_stop_evals(const zefra_stopping *s) {
    return s->maxeval > 0 && *s->nevals >= s->maxeval;
}

int zefra_stop_time_(double start, double maxtime) {
    return maxtime > 0 && zefra_seconds() - start >= maxtime;
}

int zefra_stop_time(const zefra_stopping *s) { return zefra_stop_time_(s->start_time, s->maxtime); }

int zefra_stop_evalstime(const zefra_stopping *stop) {
    return zefra_stop_evals(stop) || zefra_stop_time(stop);
}

int zefra_stop_forced(const zefra_stopping *stop) {
    return stop->force_stop && *stop->force_stop;
}

double zefra_seconds(void) {
    ThreadTimer &t = thread_timer;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (!t.started) {
        t.started = 1;
        t.start_sec = tv.tv_sec;
        t.start_usec = tv.tv_usec;
    }
    return std::fma(static_cast<double>(tv.tv_usec - t.start_usec), 1e-6,
                    static_cast<double>(tv.tv_sec - t.start_sec));
}

unsigned long zefra_time_seed(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<unsigned long>(static_cast<long long>(tv.tv_sec) ^
                                      static_cast<long long>(tv.tv_usec));
}

unsigned zefra_count_constraints(unsigned p, const zefra_constraint *c) {
    unsigned count = 0;
    for (unsigned i = 0; i < p; ++i) count += c[i].m;
    return count;
}

unsigned zefra_max_constraint_dim(unsigned p, const zefra_constraint *c) {
    unsigned largest = 0;
    for (unsigned i = 0; i < p; ++i)
        if (c[i].m > largest) largest = c[i].m;
    return largest;
}

void zefra_eval_constraint(double *result, double *grad, const zefra_constraint *c, unsigned n,
                           const double *x) {
    if (c->f)
        result[0] = c->f(n, x, grad, c->f_data);
    else
        c->mf(c->m, result, n, x, grad, c->f_data);
}

char *zefra_vsprintf(char *p, const char *format, va_list ap) {
    size_t size = std::strlen(format) + 128;
    char *buf = static_cast<char *>(std::realloc(p, size));
    if (!buf) {
        // Out of memory: keep whatever buffer the caller had, truncated to
        // nothing, so that the message slot stays a valid string or null.
        if (p) p[0] = '\0';
        return p;
    }
    for (;;) {
        va_list aq;
        va_copy(aq, ap);
        const int len = std::vsnprintf(buf, size, format, aq);
        va_end(aq);
        if (len >= 0 && static_cast<size_t>(len) < size) return buf;
        // A negative length says only that formatting failed: with a C
        // library that reports truncation so, a bigger buffer helps; when the
        // text itself cannot be formatted (a wide character the locale cannot
        // encode) none does, so the guessing stops at kMaxGuessedMessage.
        if (len < 0 && size >= kMaxGuessedMessage) {
            buf[size - 1] = '\0';  // what was formatted before the failure
            return buf;
        }
        const size_t grown = len < 0 ? (size * 3) / 2 : static_cast<size_t>(len) + 1;
        char *bigger = static_cast<char *>(std::realloc(buf, grown));
        if (!bigger) {
            // Keep the truncated text: a usable message beats none.
            buf[size - 1] = '\0';
            return buf;
        }
        buf = bigger;
        size = grown;
    }
}

void zefra_stop_msg(const zefra_stopping *s, const char *format, ...) {
    if (!s->stop_msg) return;
    va_list ap;
    va_start(ap, format);
    *s->stop_msg = zefra_vsprintf(*s->stop_msg, format, ap);
    va_end(ap);
}

}  // extern "C"
