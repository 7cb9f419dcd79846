// The stopping tests over the record every algorithm reads: objective and x
// tolerances, the evaluation and time budgets, and the force-stop request.
#include <zefra/support.h>

#include <algorithm>
#include <cmath>

namespace {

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
    // Without tolerances this part is off. A tolerance of 0 fails even for an unchanged
    // coordinate, because 0 >= 0 returns 0.
    if (!s->xtol_abs) return 0;
    for (unsigned i = 0; i < s->n; ++i)
        if (std::fabs(delta(i)) >= s->xtol_abs[i]) return 0;
    return 1;
}

}  // namespace

extern "C" {

int zefra_stop_ftol(const zefra_stopping *s, double f, double oldf) {
    // An infinite oldf is no basis for convergence: with f and oldf both +infinity, the equality
    // test at the end would otherwise report a stop.
    if (zefra_isinf(oldf)) return 0;
    const double d = std::fabs(f - oldf);
    if (d < s->ftol_abs) return 1;
    // Relative to the mean size of the two values: f = 99, oldf = 101 and ftol_rel = 0.05 give 2 <
    // 200 * 0.05 * 0.5 = 5, a stop.
    if (d < ((std::fabs(f) + std::fabs(oldf)) * s->ftol_rel) * 0.5) return 1;
    // Two equal zeros give 0 < 0 above, so equality needs its own test; ftol_rel = 0 keeps it off.
    return s->ftol_rel > 0 && f == oldf;
}

int zefra_stop_f(const zefra_stopping *s, double f, double oldf) {
    return f <= s->stopval || zefra_stop_ftol(s, f, oldf);
}

int zefra_stop_x(const zefra_stopping *s, const double *x, const double *oldx) {
    // With null weights, x = (3, 4), oldx = (3, 3.9) and xtol_rel = 0.02 the test is 0.1 < 0.02 *
    // 7 = 0.14, a stop.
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
        // The offset cancels in the difference but not in the size, so both are taken after
        // mapping back; with limits 10 and 20, 0.25 stands for 12.5.
        const double d = std::fabs(sc(i, xs[i]) - sc(i, oldxs[i]));
        const double a = std::fabs(sc(i, xs[i]));
        diff = w ? std::fma(w[i], d, diff) : diff + d;
        size = w ? std::fma(w[i], a, size) : size + a;
    }
    if (diff < s->xtol_rel * size) return 1;
    return absolute_x_test(s, [&](unsigned i) { return sc(i, xs[i]) - sc(i, oldxs[i]); });
}

int zefra_stop_evals(const zefra_stopping *s) {
    // Zero or less means no limit, and nevals is then not dereferenced.
    return s->maxeval > 0 && *s->nevals >= s->maxeval;
}

int zefra_stop_time_(double start, double maxtime) {
    // start must come from zefra_seconds on the same thread, since each thread counts from its own
    // origin.
    return maxtime > 0 && zefra_seconds() - start >= maxtime;
}

int zefra_stop_time(const zefra_stopping *s) { return zefra_stop_time_(s->start_time, s->maxtime); }

int zefra_stop_evalstime(const zefra_stopping *stop) {
    return zefra_stop_evals(stop) || zefra_stop_time(stop);
}

int zefra_stop_forced(const zefra_stopping *stop) {
    return stop->force_stop && *stop->force_stop;
}

unsigned zefra_batch_values(const zefra_stopping *s, unsigned k, unsigned n, const double *x,
                            double *values) {
    if (!s->batch || k == 0) return 0;
    if (s->maxeval > 0) {
        const int left = s->maxeval - *s->nevals;
        if (left <= 0) return 0;
        if (static_cast<unsigned>(left) < k) k = static_cast<unsigned>(left);
    }
    // A slot the evaluator leaves unwritten reads as a failed evaluation,
    // never as a value.
    std::fill(values, values + k, std::nan(""));
    s->batch(k, values, n, x, s->batch_data);
    return k;
}

}  // extern "C"
