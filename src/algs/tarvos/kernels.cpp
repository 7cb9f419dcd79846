// Vector and dense-matrix kernels of the limited-memory methods, in the
// by-reference calling style of the family (see zefra/tarvos.h).
#include <zefra/tarvos.h>

#include <cmath>
#include <cstring>

namespace {

// The bound itself counts as fixed: with a negative job, codes -4 to -1 still take part and -5
// does not.
constexpr int kFixedActive = -5;  // codes at or below this mark a fixed variable

// Whether component i takes part in a masked operation with selector job.
inline bool selected(const int *ix, int i, int job) {
    // Job 0 returns before ix is read, which is what lets the unmasked kernels below pass a null
    // ix.
    if (job == 0) return true;
    // A positive job drops every negative code, so a component with code -3 is left out for job 1
    // but kept for job -1.
    if (job > 0) return ix[i] >= 0;
    return ix[i] > kFixedActive;
}

// Column j (zero-based) of an n x m matrix stored column after column.
inline double *column(double *a, int n, int j) {
    // Both factors are widened before the product, because j * n can exceed the range of int while
    // the matrix still fits in memory.
    return a + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
}
inline const double *column(const double *a, int n, int j) {
    return a + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
}

// Sum of the selected x[i] y[i], in four interleaved partial sums so that
// long vectors are not bound by the latency of one running sum.
template <typename Select>
double dot_selected(int n, const double *x, const double *y, Select keep) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    // Whole groups of four go here and the remainder goes to s0 below: n = 10 takes groups at 0
    // and 4, then components 8 and 9. With n <= 0 neither loop runs and the sum is 0.
    for (; i + 4 <= n; i += 4) {
        // An unselected component adds 0.0 instead of its product, so a NaN or infinity stored
        // there does not reach the sum.
        s0 += keep(i) ? x[i] * y[i] : 0.0;
        s1 += keep(i + 1) ? x[i + 1] * y[i + 1] : 0.0;
        s2 += keep(i + 2) ? x[i + 2] * y[i + 2] : 0.0;
        s3 += keep(i + 3) ? x[i + 3] * y[i + 3] : 0.0;
    }
    for (; i < n; ++i) s0 += keep(i) ? x[i] * y[i] : 0.0;
    // The grouping is part of the numerical result: another order of these additions can change
    // the last bits.
    return (s0 + s1) + (s2 + s3);
}

// The job is resolved once here, so each lambda gets its own loop without a test of job per
// component. The conditions must stay the same as those in selected() and masked_dir.
double masked_dot(int n, const double *x, const double *y, const int *ix, int job) {
    if (job == 0) return dot_selected(n, x, y, [](int) { return true; });
    if (job > 0) return dot_selected(n, x, y, [ix](int i) { return ix[i] >= 0; });
    return dot_selected(n, x, y, [ix](int i) { return ix[i] > kFixedActive; });
}

// z[i] = y[i] + a x[i] where selected, z[i] kept elsewhere (branch free).
template <typename Select>
void dir_selected(int n, double a, const double *x, const double *y, double *z, Select keep) {
    for (int i = 0; i < n; ++i) {
        // The new value depends on component i alone and is formed before z[i] is written, so z
        // may be the same array as x or y. The matrix kernels below rely on this when they update
        // in place.
        const double updated = y[i] + a * x[i];
        z[i] = keep(i) ? updated : z[i];
    }
}

void masked_dir(int n, double a, const double *x, const double *y, double *z, const int *ix,
                int job) {
    if (job == 0) {
        for (int i = 0; i < n; ++i) z[i] = y[i] + a * x[i];
    } else if (job > 0) {
        dir_selected(n, a, x, y, z, [ix](int i) { return ix[i] >= 0; });
    } else {
        dir_selected(n, a, x, y, z, [ix](int i) { return ix[i] > kFixedActive; });
    }
}

}  // namespace

extern "C" {

double tarvos_mxvmax__(const int *n, const double *x) {
    // An empty vector gives 0.
    double largest = 0;
    for (int i = 0; i < *n; ++i) {
        const double a = std::fabs(x[i]);
        if (std::isnan(a)) return a;  // a NaN component must not pass for a small one
        if (a > largest) largest = a;
    }
    return largest;
}

void tarvos_mxvine__(const int *n, int *ix) {
    // Negative codes lose their sign, after which these components are selected under any job; -3
    // becomes 3.
    for (int i = 0; i < *n; ++i) ix[i] = std::abs(ix[i]);
}

double tarvos_mxvdot__(const int *n, const double *x, const double *y) {
    return masked_dot(*n, x, y, nullptr, 0);
}

void tarvos_mxvcop__(const int *n, const double *x, double *y) {
    // The count is tested before the conversion to size_t, where a negative n would become a huge
    // length. memmove also allows the two ranges to overlap.
    if (*n > 0 && x != y) std::memmove(y, x, static_cast<std::size_t>(*n) * sizeof(double));
}

void tarvos_mxvneg__(const int *n, const double *x, double *y) {
    for (int i = 0; i < *n; ++i) y[i] = -x[i];
}

void tarvos_mxvset__(const int *n, const double *a, double *x) {
    for (int i = 0; i < *n; ++i) x[i] = *a;
}

void tarvos_mxvscl__(const int *n, const double *a, const double *x, double *y) {
    for (int i = 0; i < *n; ++i) y[i] = *a * x[i];
}

void tarvos_mxvdif__(const int *n, const double *x, const double *y, double *z) {
    for (int i = 0; i < *n; ++i) z[i] = x[i] - y[i];
}

void tarvos_mxvdir__(const int *n, const double *a, const double *x, const double *y, double *z) {
    masked_dir(*n, *a, x, y, z, nullptr, 0);
}

void tarvos_mxvlin__(const int *n, const double *a, const double *x, const double *b,
                     const double *y, double *z) {
    for (int i = 0; i < *n; ++i) z[i] = *a * x[i] + *b * y[i];
}

// Leaves the old y in x and the difference in y: x = 5, y = 3 becomes x = 3, y = 2. The old y[i]
// needs a temporary because it is overwritten before x receives it.
void tarvos_mxvsav__(const int *n, double *x, double *y) {
    for (int i = 0; i < *n; ++i) {
        const double saved = y[i];
        y[i] = x[i] - saved;
        x[i] = saved;
    }
}

double tarvos_mxudot__(const int *n, const double *x, const double *y, const int *ix,
                       const int *job) {
    return masked_dot(*n, x, y, ix, *job);
}

void tarvos_mxudir__(const int *n, const double *a, const double *x, const double *y, double *z,
                     const int *ix, const int *job) {
    masked_dir(*n, *a, x, y, z, ix, *job);
}

void tarvos_mxucop__(const int *n, const double *x, double *y, const int *ix, const int *job) {
    // Unselected components are set to zero here, whereas tarvos_mxudir__ leaves them as they were
    // in z.
    for (int i = 0; i < *n; ++i) y[i] = selected(ix, i, *job) ? x[i] : 0.0;
}

void tarvos_mxuneg__(const int *n, const double *x, double *y, const int *ix, const int *job) {
    for (int i = 0; i < *n; ++i) y[i] = selected(ix, i, *job) ? -x[i] : 0.0;
}

void tarvos_mxuzer__(const int *n, double *x, const int *ix, const int *job) {
    // Only zero or nonzero matters for job here: any nonzero value clears every component with a
    // negative code, including codes -4 to -1 that a negative job selects elsewhere.
    if (*job == 0) return;
    for (int i = 0; i < *n; ++i)
        if (ix[i] < 0) x[i] = 0;
}

void tarvos_mxdcmd__(const int *n, const int *m, const double *a, const double *x,
                     const double *alf, const double *y, double *z) {
    // Forms z = alf y + A x by scaling first and then adding one column at a time. y may be z, but
    // x must not overlap z, since x[j] is still read after z has changed.
    tarvos_mxvscl__(n, alf, y, z);
    for (int j = 0; j < *m; ++j) masked_dir(*n, x[j], column(a, *n, j), z, z, nullptr, 0);
}

void tarvos_mxdcmu__(const int *n, const int *m, double *a, const double *alf, const double *x,
                     const double *y) {
    // Adds alf x y' to A in place, column j receiving x times the single weight alf y[j].
    for (int j = 0; j < *m; ++j) {
        double *aj = column(a, *n, j);
        masked_dir(*n, *alf * y[j], x, aj, aj, nullptr, 0);
    }
}

void tarvos_mxdcmv__(const int *n, const int *m, double *a, const double *alf, const double *x,
                     const double *y, const double *bet, const double *u, const double *v) {
    for (int j = 0; j < *m; ++j) {
        double *aj = column(a, *n, j);
        const double wx = *alf * y[j];  // weight of x in column j
        const double wu = *bet * v[j];  // weight of u in column j
        // Both rank-one terms are added in one pass over the column, so A is read and written once
        // for the rank-two update.
        for (int i = 0; i < *n; ++i) aj[i] = aj[i] + wx * x[i] + wu * u[i];
    }
}

void tarvos_mxdrmm__(const int *n, const int *m, const double *a, const double *x, double *y) {
    // Forms y = A' x, one dot product per column; with m = 0 y is not touched.
    for (int j = 0; j < *m; ++j) y[j] = masked_dot(*n, column(a, *n, j), x, nullptr, 0);
}

void tarvos_mxdrsu__(const int *n, const int *m, double *a, double *b, double *u) {
    // With fewer than two columns there is nothing to move, and m - 1 must not go negative before
    // it is converted to size_t below.
    if (*m <= 1) return;
    if (*n > 0) {
        const std::size_t bytes =
            static_cast<std::size_t>(*m - 1) * static_cast<std::size_t>(*n) * sizeof(double);
        // Source and target overlap by all but one column, hence memmove. With m = 3, columns 0
        // and 1 move to 1 and 2, the old column 2 is lost, and column 0 keeps its old values until
        // the caller overwrites it.
        std::memmove(column(a, *n, 1), a, bytes);
        std::memmove(column(b, *n, 1), b, bytes);
    }
    std::memmove(u + 1, u, static_cast<std::size_t>(*m - 1) * sizeof(double));
}

void tarvos_mxdrcb__(const int *n, const int *m, const double *a, const double *b,
                     const double *u, double *v, double *x, const int *ix, const int *job) {
    // First half of the two-loop recursion, from column 0 upwards. Each v[k] is computed from x as
    // already reduced by the earlier columns, so the order matters, and v must be kept for
    // tarvos_mxdrcf__.
    for (int k = 0; k < *m; ++k) {
        v[k] = u[k] * masked_dot(*n, column(a, *n, k), x, ix, *job);
        masked_dir(*n, -v[k], column(b, *n, k), x, x, ix, *job);
    }
}

void tarvos_mxdrcf__(const int *n, const int *m, const double *a, const double *b,
                     const double *u, const double *v, double *x, const int *ix, const int *job) {
    // Second half, in the reverse column order and with a and b exchanged; it needs the v left by
    // tarvos_mxdrcb__ for the same columns. For n = m = 1 with a = 2, b = 4, u = 1/8 and x = 8,
    // the first half gives v = 2 and x = 0, and this one gives w = 2 and x = 4, which is 8 times
    // a/b.
    for (int k = *m - 1; k >= 0; --k) {
        const double w = v[k] - u[k] * masked_dot(*n, column(b, *n, k), x, ix, *job);
        masked_dir(*n, w, column(a, *n, k), x, x, ix, *job);
    }
}

}  // extern "C"
