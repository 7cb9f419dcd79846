// Golub-Reinsch singular value decomposition of a square matrix, computing
// only the right singular vectors, and the descending sort of the new axes.
#include "algs/praxis/praxis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zefra_praxis {

namespace {

// QR sweeps allowed for one singular value before its superdiagonal entry is
// declared negligible.
constexpr int kMaxSweepsPerValue = 30;

// sqrt(a^2 + b^2) without destructive overflow or underflow.
double hyp(double a, double b) {
    const double big = std::max(std::fabs(a), std::fabs(b));
    const double little = std::min(std::fabs(a), std::fabs(b));
    if (big == 0) return 0;
    const double r = little / big;
    return big * std::sqrt(1 + r * r);
}

// Column-major view of the n x n matrix being decomposed.
class Square {
public:
    Square(double *a, int n) : a_(a), n_(static_cast<std::size_t>(n)) {}
    double &operator()(int i, int j) const {
        return a_[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n_];
    }
    void negate_column(int j) const {
        for (std::size_t i = 0; i < n_; ++i) (*this)(static_cast<int>(i), j) = -(*this)(static_cast<int>(i), j);
    }

private:
    double *a_;
    std::size_t n_;
};

// Householder reduction of a to upper bidiagonal form: q gets the diagonal, e
// the superdiagonal (e[0] = 0); a keeps the right-hand transformations in its
// rows. Returns the largest |q[i]| + |e[i]|, the scale of the convergence test.
double bidiagonalize(int n, double tol, const Square &a, double *q, double *e) {
    double g = 0;      // last Householder pivot
    double scale = 0;  // largest |q[i]| + |e[i]|
    for (int i = 0; i < n; ++i) {
        // Left transformation: zero column i below the diagonal.
        e[i] = g;
        double s = 0;
        for (int j = i; j < n; ++j) s += a(j, i) * a(j, i);
        if (s < tol) {
            g = 0;
        } else {
            const double f = a(i, i);
            g = f >= 0 ? -std::sqrt(s) : std::sqrt(s);
            const double hh = f * g - s;
            a(i, i) = f - g;
            for (int j = i + 1; j < n; ++j) {
                double r = 0;
                for (int k = i; k < n; ++k) r += a(k, i) * a(k, j);
                r /= hh;
                for (int k = i; k < n; ++k) a(k, j) += r * a(k, i);
            }
        }
        q[i] = g;
        // Right transformation: zero row i beyond the superdiagonal.
        s = 0;
        for (int j = i + 1; j < n; ++j) s += a(i, j) * a(i, j);
        if (s < tol || i == n - 1) {
            g = 0;
        } else {
            const double f = a(i, i + 1);
            g = f >= 0 ? -std::sqrt(s) : std::sqrt(s);
            const double hh = f * g - s;
            a(i, i + 1) = f - g;
            for (int j = i + 1; j < n; ++j) e[j] = a(i, j) / hh;
            for (int j = i + 1; j < n; ++j) {
                double r = 0;
                for (int k = i + 1; k < n; ++k) r += a(j, k) * a(i, k);
                for (int k = i + 1; k < n; ++k) a(j, k) += r * e[k];
            }
        }
        scale = std::max(scale, std::fabs(q[i]) + std::fabs(e[i]));
    }
    return scale;
}

// Overwrites a with the product of the right-hand transformations.
void accumulate_right(int n, const Square &a, const double *e) {
    a(n - 1, n - 1) = 1;
    double g = e[n - 1];  // superdiagonal entry of the row being accumulated
    for (int i = n - 2; i >= 0; --i) {
        const int l = i + 1;
        if (g != 0) {
            const double hh = a(i, l) * g;
            for (int j = l; j < n; ++j) a(j, i) = a(i, j) / hh;
            for (int j = l; j < n; ++j) {
                double r = 0;
                for (int k = l; k < n; ++k) r += a(i, k) * a(k, j);
                for (int k = l; k < n; ++k) a(k, j) += r * a(k, i);
            }
        }
        for (int j = l; j < n; ++j) {
            a(i, j) = 0;
            a(j, i) = 0;
        }
        a(i, i) = 1;
        g = e[i];
    }
}

// Cancels e[l] when q[l-1] is negligible, by rotations from the left (which
// do not touch the right singular vectors).
void cancel_superdiagonal(int l, int k, double eps, double *q, double *e) {
    double c = 0, s = 1;  // rotation cosine and sine
    for (int i = l; i <= k; ++i) {
        const double f = s * e[i];
        e[i] = c * e[i];
        if (std::fabs(f) <= eps) break;
        double g = q[i];
        double hh = hyp(f, g);
        q[i] = hh;
        if (hh == 0) {
            g = 1;
            hh = 1;
        }
        c = g / hh;
        s = -f / hh;
    }
}

// One implicitly shifted QR sweep over the bidiagonal block l..k, applying
// the right rotations to the columns of a.
void qr_sweep(int n, int l, int k, const Square &a, double *q, double *e) {
    // Shift from the bottom 2 x 2 minor.
    double x = q[l];
    double y = q[k - 1];
    double z = q[k];
    double g = e[k - 1];
    double hh = e[k];
    double f = ((y - z) * (y + z) + (g - hh) * (g + hh)) / (2 * hh * y);
    g = std::sqrt(f * f + 1);
    const double w = f >= 0 ? f + g : f - g;
    f = ((x - z) * (x + z) + hh * (y / w - hh)) / x;

    double c = 1, s = 1;  // rotation cosine and sine
    for (int i = l + 1; i <= k; ++i) {
        g = e[i];
        y = q[i];
        hh = s * g;
        g = c * g;
        z = hyp(f, hh);
        e[i - 1] = z;
        if (z == 0) {
            f = 1;
            z = 1;
        }
        c = f / z;
        s = hh / z;
        f = x * c + g * s;
        g = -x * s + g * c;
        hh = y * s;
        y = y * c;
        for (int j = 0; j < n; ++j) {
            const double left = a(j, i - 1);
            const double right = a(j, i);
            a(j, i - 1) = left * c + right * s;
            a(j, i) = -left * s + right * c;
        }
        z = hyp(f, hh);
        q[i - 1] = z;
        if (z == 0) {
            f = 1;
            z = 1;
        }
        c = f / z;
        s = hh / z;
        f = c * g + s * y;
        x = -s * g + c * y;
    }
    e[l] = 0;
    e[k] = f;
    q[k] = x;
}

// Diagonalizes the bidiagonal form, from the last singular value up.
void diagonalize(int n, double eps, const Square &a, double *q, double *e) {
    for (int k = n - 1; k >= 0; --k) {
        for (int sweep = 1;; ++sweep) {
            int l = k;  // first row of the unreduced block ending at k
            if (sweep > kMaxSweepsPerValue) {
                // Give up on this value: its superdiagonal counts as zero.
                e[k] = 0;
            } else {
                bool cancel = false;
                for (; l > 0; --l) {
                    if (std::fabs(e[l]) <= eps) break;
                    if (std::fabs(q[l - 1]) <= eps) {
                        cancel = true;
                        break;
                    }
                }
                if (cancel) cancel_superdiagonal(l, k, eps, q, e);
            }
            if (l == k) {
                if (q[k] < 0) {
                    q[k] = -q[k];
                    a.negate_column(k);
                }
                break;
            }
            qr_sweep(n, l, k, a, q, e);
        }
    }
}

}  // namespace

void praxis_svd(int n, double tol, double machep, double *a, double *q, double *e) {
    if (n < 1) return;
    const Square m(a, n);
    if (n == 1) {
        q[0] = a[0];
        a[0] = 1;
        return;
    }
    const double scale = bidiagonalize(n, tol, m, q, e);
    accumulate_right(n, m, e);
    diagonalize(n, machep * scale, m, q, e);
}

void praxis_sort_axes(int n, double *d, double *v) {
    const std::size_t rows = static_cast<std::size_t>(n);
    for (int i = 0; i + 1 < n; ++i) {
        int k = i;         // position of the largest entry so far
        double s = d[i];   // its value
        for (int j = i + 1; j < n; ++j)
            if (d[j] > s) {
                k = j;
                s = d[j];
            }
        if (k == i) continue;
        d[k] = d[i];
        d[i] = s;
        std::swap_ranges(v + static_cast<std::size_t>(i) * rows,
                         v + static_cast<std::size_t>(i + 1) * rows,
                         v + static_cast<std::size_t>(k) * rows);
    }
}

}  // namespace zefra_praxis
