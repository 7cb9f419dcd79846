// Per-coordinate rescaling: algorithms that want every variable to move on
// the same scale work in coordinates xs[i] = x[i] / s[i], where s makes every
// initial step the size of the first one. A null s means "no rescaling".

#include <zefra/rescale.h>

#include <cstdlib>
#include <utility>

namespace {

double *new_doubles(unsigned n) {
    return static_cast<double *>(std::malloc(sizeof(double) * n));
}

// Steps are "all equal" when every consecutive pair compares exactly equal.
bool all_steps_equal(unsigned n, const double *dx) {
    for (unsigned i = 1; i < n; ++i)
        if (!(dx[i] == dx[i - 1]))
            return false;
    return true;
}

} // namespace

ZEFRA_EXPORT double *zefra_compute_rescaling(unsigned n, const double *dx) {
    double *s = new_doubles(n);
    if (!s)
        return nullptr;
    for (unsigned i = 0; i < n; ++i)
        s[i] = 1.0;
    if (n > 1 && !all_steps_equal(n, dx))
        for (unsigned i = 1; i < n; ++i)
            s[i] = dx[i] / dx[0];
    return s;
}

ZEFRA_EXPORT void zefra_rescale(unsigned n, const double *s, const double *x, double *xs) {
    // Element by element, so xs may be x itself.
    if (!s) {
        for (unsigned i = 0; i < n; ++i)
            xs[i] = x[i];
        return;
    }
    for (unsigned i = 0; i < n; ++i)
        xs[i] = x[i] / s[i];
}

ZEFRA_EXPORT void zefra_unscale(unsigned n, const double *s, const double *x, double *xs) {
    if (!s) {
        for (unsigned i = 0; i < n; ++i)
            xs[i] = x[i];
        return;
    }
    for (unsigned i = 0; i < n; ++i)
        xs[i] = x[i] * s[i];
}

ZEFRA_EXPORT double *zefra_new_rescaled(unsigned n, const double *s, const double *x) {
    double *xs = new_doubles(n);
    if (!xs)
        return nullptr;
    zefra_rescale(n, s, x, xs);
    return xs;
}

ZEFRA_EXPORT void zefra_reorder_bounds(int n, double *lb, double *ub) {
    for (int i = 0; i < n; ++i)
        if (lb[i] > ub[i])
            std::swap(lb[i], ub[i]);
}
