// The constrained linear least-squares solver behind the SLSQP subproblem
// (after Lawson and Hanson, "Solving Least Squares Problems", and Kraft's
// SLSQP): Householder and Givens transformations, non-negative least squares,
// least-distance programming, inequality- and equality-constrained least
// squares, and the conversion of the factored quadratic model into
// least-squares form.
#include <algorithm>
#include <cmath>

#include "algs/slsqp/slsqp.h"

namespace slsqp_detail {

namespace {

// Pivot test factor of the non-negative least-squares solver.
constexpr double kNnlsDependence = 0.01;
// Column-norm refresh factor of the rank-revealing solver.
constexpr double kNormRefresh = 0.001;
// Growth of a diagonal entry above which the factor update switches formula.
constexpr double kLdlSwitch = 4.0;

// Dot product of n entries of x (stride incx) and y (stride incy), summed in order.
double dot(int n, const double *x, int incx, const double *y, int incy) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i * incx] * y[i * incy];
    return sum;
}

// True when the n entries of x (stride incx) are all zero.
bool is_zero_row(int n, const double *x, int incx) {
    for (int i = 0; i < n; ++i)
        if (x[i * incx] != 0.0) return false;
    return true;
}

// Euclidean norm of n entries of x (stride incx), scaled against overflow.
double norm2(int n, const double *x, int incx = 1) {
    double scale = 0.0;
    double ssq = 1.0;
    for (int i = 0; i < n; ++i) {
        const double xi = x[i * incx];
        if (xi == 0.0) continue;
        const double a = std::fabs(xi);
        if (scale < a) {
            ssq = 1.0 + ssq * (scale / a) * (scale / a);
            scale = a;
        } else {
            ssq += (a / scale) * (a / scale);
        }
    }
    return scale * std::sqrt(ssq);
}

// Givens rotation (c, s) that maps (a, b) to (r, 0); r takes the sign of the
// entry of larger magnitude.
void givens(double a, double b, double &c, double &s, double &r) {
    const double absa = std::fabs(a);
    const double absb = std::fabs(b);
    const double roe = absa > absb ? a : b;
    const double scale = absa > absb ? absa : absb;
    if (scale == 0.0) {
        c = 1.0;
        s = 0.0;
        r = 0.0;
        return;
    }
    const double ta = a / scale;
    const double tb = b / scale;
    r = (roe < 0 ? -scale : scale) * std::sqrt(ta * ta + tb * tb);
    c = a / r;
    s = b / r;
}

// Applies the rotation (c, s) to the pairs (x[i*incx], y[i*incy]).
void rotate(int n, double *x, int incx, double *y, int incy, double c, double s) {
    for (int i = 0; i < n; ++i) {
        const double xi = x[i * incx];
        const double yi = y[i * incy];
        x[i * incx] = c * xi + s * yi;
        y[i * incy] = c * yi - s * xi;
    }
}

// Offset of column i (its diagonal place) in a packed n × n lower triangle.
inline int packed_diagonal(int n, int i) { return i * n - i * (i - 1) / 2; }

}  // namespace

void slsqp_householder(int mode, int lpivot, int l1, int m, double *u, int iue, double &up,
                       double *c, int ice, int icv, int ncv) {
    if (lpivot < 0 || lpivot >= l1 || l1 >= m) return;
    double &pivot = u[lpivot * iue];
    double cl = std::fabs(pivot);  // scale, then the new pivot value
    if (mode == 1) {
        for (int j = l1; j < m; ++j) cl = std::max(std::fabs(u[j * iue]), cl);
        if (cl <= 0.0) return;
        double sm = (pivot / cl) * (pivot / cl);
        for (int j = l1; j < m; ++j) sm += (u[j * iue] / cl) * (u[j * iue] / cl);
        cl *= std::sqrt(sm);
        if (pivot > 0.0) cl = -cl;
        up = pivot - cl;
        pivot = cl;
    } else if (cl <= 0.0) {
        return;
    }
    if (ncv <= 0) return;
    const double b = up * pivot;  // negative for a proper transformation
    if (b >= 0.0) return;
    for (int k = 0; k < ncv; ++k) {
        double *cv = c + k * icv;
        double sm = cv[lpivot * ice] * up;
        for (int i = l1; i < m; ++i) sm += cv[i * ice] * u[i * iue];
        if (sm == 0.0) continue;
        sm /= b;
        cv[lpivot * ice] += sm * up;
        for (int i = l1; i < m; ++i) cv[i * ice] += sm * u[i * iue];
    }
}

void slsqp_ldl_rank1(int n, double *L, double *z, double sigma, double *w) {
    if (sigma == 0.0) return;
    double t = 1.0 / sigma;
    int ij = 0;  // running position in the packed factors
    if (sigma < 0.0) {
        // Negative update: w = L⁻¹z, then the running t values, so that the
        // updated D stays positive.
        for (int i = 0; i < n; ++i) w[i] = z[i];
        for (int i = 0; i < n; ++i) {
            const double v = w[i];
            t += v * v / L[ij];
            for (int j = i + 1; j < n; ++j) {
                ++ij;
                w[j] -= v * L[ij];
            }
            ++ij;
        }
        if (t >= 0.0) t = kEpmach / sigma;
        for (int i = 0; i < n; ++i) {
            const int j = n - 1 - i;
            ij -= i + 1;
            const double u = w[j];
            w[j] = t;
            t -= u * u / L[ij];
        }
    }
    for (int i = 0; i < n; ++i) {
        const double v = z[i];
        const double delta = v / L[ij];
        const double tp = sigma < 0.0 ? w[i] : t + delta * v;
        const double alpha = tp / t;
        L[ij] *= alpha;
        if (i == n - 1) return;
        const double beta = delta / tp;
        if (alpha > kLdlSwitch) {
            const double gamma = t / tp;
            for (int j = i + 1; j < n; ++j) {
                ++ij;
                const double u = L[ij];
                L[ij] = gamma * u + beta * z[j];
                z[j] -= v * u;
            }
        } else {
            for (int j = i + 1; j < n; ++j) {
                ++ij;
                z[j] -= v * L[ij];
                L[ij] += beta * z[j];
            }
        }
        ++ij;
        t = tp;
    }
}

int slsqp_nonneg_lsq(double *A, int mda, int m, int n, double *b, double *x, double &rnorm,
                     double *wdual, double *z, int *index) {
    if (m <= 0 || n <= 0) return kModeBadDimensions;
    int iter = 0;
    const int itmax = 3 * n;
    for (int i = 0; i < n; ++i) index[i] = i;
    int iz1 = 0;            // first position of the free set in index
    const int iz2 = n - 1;  // last position of the free set
    int nsetp = 0;          // size of the positive set (positions 0..nsetp-1 of index)
    std::fill(x, x + n, 0.0);
    auto col = [&](int j) { return A + static_cast<std::ptrdiff_t>(j) * mda; };

    // The active-set iteration; returns the final mode.
    auto iterate = [&]() -> int {
        for (;;) {  // loop A: add the most promising free column
            if (iz1 > iz2 || nsetp >= m) return kModeOk;
            for (int iz = iz1; iz <= iz2; ++iz) {
                const int j = index[iz];
                wdual[j] = dot(m - nsetp, col(j) + nsetp, 1, b + nsetp, 1);
            }
            bool added = false;
            int iz = 0;  // position of the column tried
            int j = 0;   // the column tried
            double up = 0.0;
            for (;;) {
                double wmax = 0.0;
                int izmax = -1;
                for (int k = iz1; k <= iz2; ++k) {
                    const int jk = index[k];
                    if (wdual[jk] > wmax) {
                        wmax = wdual[jk];
                        izmax = k;
                    }
                }
                if (izmax < 0) break;
                iz = izmax;
                j = index[iz];
                // A column that is (nearly) dependent on the positive set, or
                // whose coefficient would not be positive, is rejected.
                const double asave = col(j)[nsetp];
                slsqp_householder(1, nsetp, nsetp + 1, m, col(j), 1, up, z, 1, 1, 0);
                const double unorm = norm2(nsetp, col(j));
                const double t = kNnlsDependence * std::fabs(col(j)[nsetp]);
                if ((unorm + t) - unorm > 0.0) {
                    std::copy(b, b + m, z);
                    slsqp_householder(2, nsetp, nsetp + 1, m, col(j), 1, up, z, 1, 1, 1);
                    if (z[nsetp] / col(j)[nsetp] > 0.0) {
                        added = true;
                        break;
                    }
                }
                col(j)[nsetp] = asave;
                wdual[j] = 0.0;
            }
            if (!added) return kModeOk;

            // Move column j into the positive set.
            std::copy(z, z + m, b);
            index[iz] = index[iz1];
            index[iz1] = j;
            ++iz1;
            ++nsetp;
            for (int jz = iz1; jz <= iz2; ++jz) {
                slsqp_householder(2, nsetp - 1, nsetp, m, col(j), 1, up, col(index[jz]), 1, mda, 1);
            }
            for (int i = nsetp; i < m; ++i) col(j)[i] = 0.0;
            wdual[j] = 0.0;

            for (;;) {  // loop B: the least-squares solution on the positive set
                for (int ip = nsetp - 1; ip >= 0; --ip) {
                    if (ip != nsetp - 1) {
                        const double *a = col(index[ip + 1]);
                        for (int i = 0; i <= ip; ++i) z[i] -= z[ip + 1] * a[i];
                    }
                    z[ip] /= col(index[ip])[ip];
                }
                if (++iter > itmax) return kModeNnlsIterations;
                // Step towards z as far as x stays non-negative.
                double alpha = 1.0;
                int jj = -1;
                for (int ip = 0; ip < nsetp; ++ip) {
                    if (z[ip] > 0.0) continue;
                    const int l = index[ip];
                    const double t = -x[l] / (z[ip] - x[l]);
                    if (t <= alpha) {
                        alpha = t;
                        jj = ip;
                    }
                }
                for (int ip = 0; ip < nsetp; ++ip) {
                    const int l = index[ip];
                    x[l] = (1.0 - alpha) * x[l] + alpha * z[ip];
                }
                if (jj < 0) break;  // back to loop A

                // Remove position jj, then every further one whose x is not positive.
                for (;;) {
                    const int i = index[jj];
                    x[i] = 0.0;
                    for (int jp = jj + 1; jp < nsetp; ++jp) {
                        const int ii = index[jp];
                        index[jp - 1] = ii;
                        double c = 1.0;
                        double s = 0.0;
                        double r = 0.0;
                        givens(col(ii)[jp - 1], col(ii)[jp], c, s, r);
                        rotate(n, A + (jp - 1), mda, A + jp, mda, c, s);
                        col(ii)[jp - 1] = r;
                        col(ii)[jp] = 0.0;
                        rotate(1, b + (jp - 1), 1, b + jp, 1, c, s);
                    }
                    --nsetp;
                    --iz1;
                    index[iz1] = i;
                    if (nsetp <= 0) return kModeNnlsIterations;
                    jj = -1;
                    for (int ip = 0; ip < nsetp; ++ip) {
                        if (x[index[ip]] <= 0.0) {
                            jj = ip;
                            break;
                        }
                    }
                    if (jj < 0) break;
                }
                std::copy(b, b + m, z);
            }
        }
    };
    const int mode = iterate();
    // Residual norm over the rows below the positive set (none when it spans
    // all m rows).
    rnorm = nsetp < m ? norm2(m - nsetp, b + nsetp) : 0.0;
    if (nsetp >= m) std::fill(wdual, wdual + n, 0.0);
    return mode;
}

void slsqp_rank_lsq(double *A, int mda, int m, int n, double *B, int mdb, int nb, double tau,
                    int &krank, double *rnorm, double *h, double *g, int *ip) {
    const int ldiag = std::min(m, n);
    krank = 0;
    if (ldiag <= 0) return;
    auto a = [&](int i, int j) -> double & { return A[i + static_cast<std::ptrdiff_t>(j) * mda]; };
    double hmax = 0.0;  // largest squared column norm at the last refresh
    for (int j = 0; j < ldiag; ++j) {
        int lmax = j;
        bool refresh = j == 0;
        if (j > 0) {
            for (int l = j; l < n; ++l) {
                h[l] -= a(j - 1, l) * a(j - 1, l);
                if (h[l] > h[lmax]) lmax = l;
            }
            refresh = (hmax + kNormRefresh * h[lmax]) - hmax <= 0.0;
        }
        if (refresh) {
            lmax = j;
            for (int l = j; l < n; ++l) {
                h[l] = 0.0;
                for (int i = j; i < m; ++i) h[l] += a(i, l) * a(i, l);
                if (h[l] > h[lmax]) lmax = l;
            }
            hmax = h[lmax];
        }
        ip[j] = lmax;
        if (lmax != j) {
            for (int i = 0; i < m; ++i) std::swap(a(i, j), a(i, lmax));
            h[lmax] = h[j];
        }
        const int next = std::min(j + 1, n - 1);
        slsqp_householder(1, j, j + 1, m, &a(0, j), 1, h[j], &a(0, next), 1, mda, n - j - 1);
        slsqp_householder(2, j, j + 1, m, &a(0, j), 1, h[j], B, 1, mdb, nb);
    }

    int k = 0;  // pseudo-rank
    while (k < ldiag && std::fabs(a(k, k)) > tau) ++k;
    for (int jb = 0; jb < nb; ++jb) rnorm[jb] = norm2(m - k, B + jb * mdb + k);
    if (k == 0) {
        for (int jb = 0; jb < nb; ++jb) std::fill(B + jb * mdb, B + jb * mdb + n, 0.0);
        return;
    }
    if (k < n) {
        // Reduce the first k rows to triangular form from the right.
        for (int i = k - 1; i >= 0; --i) {
            slsqp_householder(1, i, k, n, &a(i, 0), mda, g[i], A, mda, 1, i);
        }
    }
    for (int jb = 0; jb < nb; ++jb) {
        double *bc = B + jb * mdb;
        for (int i = k - 1; i >= 0; --i) {
            const int j = std::min(i + 1, n - 1);
            bc[i] = (bc[i] - dot(k - i - 1, &a(i, j), mda, bc + j, 1)) / a(i, i);
        }
        if (k < n) {
            std::fill(bc + k, bc + n, 0.0);
            for (int i = 0; i < k; ++i) {
                slsqp_householder(2, i, k, n, &a(i, 0), mda, g[i], bc, 1, mdb, 1);
            }
        }
        for (int j = ldiag - 1; j >= 0; --j) {
            if (ip[j] != j) std::swap(bc[ip[j]], bc[j]);
        }
    }
    krank = k;
}

int slsqp_least_distance(const double *G, int lg, int mg, int n, const double *h, double *x,
                         double &xnorm, double *w, int *jw) {
    if (n <= 0) return kModeBadDimensions;
    std::fill(x, x + n, 0.0);
    xnorm = 0.0;
    if (mg == 0) return kModeOk;

    // Dual problem: non-negative least squares on the (n+1) × mg matrix whose
    // column j is (row j of G, h_j), with the right side (0, …, 0, 1).
    const int n1 = n + 1;
    double *a = w;            // n1 × mg
    double *b = a + n1 * mg;  // right side (n1)
    double *z = b + n1;       // scratch (n1)
    double *y = z + n1;       // dual solution (mg)
    double *wdual = y + mg;   // dual vector of the dual (mg)
    for (int j = 0; j < mg; ++j) {
        for (int i = 0; i < n; ++i) a[i + j * n1] = G[j + i * lg];
        a[n + j * n1] = h[j];
    }
    std::fill(b, b + n, 0.0);
    b[n] = 1.0;
    double rnorm = 0.0;
    int mode = slsqp_nonneg_lsq(a, n1, n1, mg, b, y, rnorm, wdual, z, jw);
    if (mode != kModeOk) return mode;
    if (rnorm <= 0.0) return kModeIncompatible;
    double fac = 1.0 - dot(mg, h, 1, y, 1);
    if ((1.0 + fac) - 1.0 <= 0.0) return kModeIncompatible;
    fac = 1.0 / fac;
    for (int j = 0; j < n; ++j) x[j] = fac * dot(mg, G + j * lg, 1, y, 1);
    xnorm = norm2(n, x);
    for (int i = 0; i < mg; ++i) w[i] = fac * y[i];  // multipliers
    return kModeOk;
}

int slsqp_ineq_lsq(double *E, double *f, double *G, double *h, int le, int me, int lg, int mg,
                   int n, double *x, double &xnorm, double *w, int *jw) {
    auto e = [&](int i, int j) -> double & { return E[i + j * le]; };
    auto gm = [&](int i, int j) -> double & { return G[i + j * lg]; };
    // QR factors of E, applied to f.
    for (int i = 0; i < n; ++i) {
        const int next = std::min(i + 1, n - 1);
        double up = 0.0;
        slsqp_householder(1, i, i + 1, me, &e(0, i), 1, up, &e(0, next), 1, le, n - i - 1);
        slsqp_householder(2, i, i + 1, me, &e(0, i), 1, up, f, 1, 1, 1);
    }
    // Transform G and h into a least-distance problem. A row that is exactly
    // zero (the bound row of an infinite bound) stays zero: its products with
    // E and f are all zero, so only the divisions, which give the zeros their
    // signs, are made, and h keeps its value.
    const bool f_finite = std::all_of(f, f + n, [](double v) { return std::isfinite(v); });
    for (int i = 0; i < mg; ++i) {
        const bool zero_row = f_finite && is_zero_row(n, &gm(i, 0), lg);
        for (int j = 0; j < n; ++j) {
            if (std::fabs(e(j, j)) < kEpmach) return kModeSingularObjective;
            const double sum = zero_row ? 0.0 : dot(j, &gm(i, 0), lg, &e(0, j), 1);
            gm(i, j) = (gm(i, j) - sum) / e(j, j);
        }
        if (!zero_row) h[i] -= dot(n, &gm(i, 0), lg, f, 1);
    }
    int mode = slsqp_least_distance(G, lg, mg, n, h, x, xnorm, w, jw);
    if (mode != kModeOk) return mode;
    // Back to the original variables.
    for (int i = 0; i < n; ++i) x[i] += f[i];
    for (int i = n - 1; i >= 0; --i) {
        const int j = std::min(i + 1, n - 1);
        x[i] = (x[i] - dot(n - i - 1, &e(i, j), le, x + j, 1)) / e(i, i);
    }
    const double t = me > n ? norm2(me - n, f + n) : 0.0;
    xnorm = std::sqrt(xnorm * xnorm + t * t);
    return mode;
}

std::size_t slsqp_eq_lsq_work_size(int mc, int me, int mg, int n) {
    const std::size_t l = n > mc ? static_cast<std::size_t>(n - mc) : 0;
    const std::size_t umc = static_cast<std::size_t>(mc);
    const std::size_t ume = static_cast<std::size_t>(me);
    const std::size_t umg = static_cast<std::size_t>(mg);
    return umc + (l + 1) * (umg + 2) + 2 * umg  // multipliers and the least-distance space
           + umc                                // Householder scalars of C
           + ume * l + std::max(ume, l)         // reduced E and f
           + umg * l;                           // reduced G
}

int slsqp_eq_lsq(double *C, double *d, double *E, double *f, double *G, double *h, int lc, int mc,
                 int le, int me, int lg, int mg, int n, double *x, double &xnorm, double *w,
                 int *jw) {
    if (mc > n) return kModeBadDimensions;
    const int l = n - mc;  // variables left after eliminating the equalities
    auto cm = [&](int i, int j) -> double & { return C[i + j * lc]; };
    // Layout of w: multipliers (mc + mg; the inequality part doubles as the
    // least-distance space), Householder scalars, reduced E, f and G.
    double *up = w + mc + (l + 1) * (mg + 2) + 2 * mg;
    double *e2 = up + mc;
    double *f2 = e2 + me * l;
    double *g2 = f2 + std::max(me, l);

    // Triangularize C from the right and apply the factors to E and G.
    for (int i = 0; i < mc; ++i) {
        const int next = std::min(i + 1, lc - 1);
        slsqp_householder(1, i, i + 1, n, &cm(i, 0), lc, up[i], &cm(next, 0), lc, 1, mc - i - 1);
        slsqp_householder(2, i, i + 1, n, &cm(i, 0), lc, up[i], E, le, 1, me);
        slsqp_householder(2, i, i + 1, n, &cm(i, 0), lc, up[i], G, lg, 1, mg);
    }
    // Solve C·x = d for the first mc variables.
    for (int i = 0; i < mc; ++i) {
        if (std::fabs(cm(i, i)) < kEpmach) return kModeSingularEquality;
        x[i] = (d[i] - dot(i, &cm(i, 0), lc, x, 1)) / cm(i, i);
    }
    int mode = kModeOk;
    std::fill(w + mc, w + mc + mg, 0.0);
    if (mc < n) {
        for (int i = 0; i < me; ++i) f2[i] = f[i] - dot(mc, E + i, le, x, 1);
        for (int i = 0; i < me; ++i) {
            for (int k = 0; k < l; ++k) e2[i + k * me] = E[i + (mc + k) * le];
        }
        for (int i = 0; i < mg; ++i) {
            for (int k = 0; k < l; ++k) g2[i + k * mg] = G[i + (mc + k) * lg];
        }
        if (mg == 0) {
            // Plain least squares in the remaining variables.
            int krank = 0;
            slsqp_rank_lsq(e2, me, me, l, f2, std::max(me, l), 1, kRankTolerance, krank, &xnorm, w,
                           w + l, jw);
            std::copy(f2, f2 + l, x + mc);
            if (krank != l) return kModeRankDeficient;
        } else {
            for (int i = 0; i < mg; ++i) h[i] -= dot(mc, G + i, lg, x, 1);
            mode = slsqp_ineq_lsq(e2, f2, g2, h, me, me, mg, mg, l, x + mc, xnorm, w + mc, jw);
            if (mc == 0) return mode;
            const double t = norm2(mc, x);
            xnorm = std::sqrt(xnorm * xnorm + t * t);
            if (mode != kModeOk) return mode;
        }
    }
    // Residuals, the solution in the original variables and the equality multipliers.
    for (int i = 0; i < me; ++i) f[i] = dot(n, E + i, le, x, 1) - f[i];
    for (int i = 0; i < mc; ++i) {
        d[i] = dot(me, E + i * le, 1, f, 1) - dot(mg, G + i * lg, 1, w + mc, 1);
    }
    for (int i = mc - 1; i >= 0; --i) {
        slsqp_householder(2, i, i + 1, n, &cm(i, 0), lc, up[i], x, 1, 1, 1);
    }
    for (int i = mc - 1; i >= 0; --i) {
        const int j = std::min(i + 1, lc - 1);
        w[i] = (d[i] - dot(mc - i - 1, &cm(j, i), 1, w + j, 1)) / cm(i, i);
    }
    return mode;
}

std::size_t slsqp_qp_work_size(int m, int meq, int nv) {
    const std::size_t unv = static_cast<std::size_t>(nv);
    const std::size_t umeq = static_cast<std::size_t>(meq);
    const int m1 = m - meq + 2 * nv;
    const std::size_t um1 = static_cast<std::size_t>(m1);
    return unv * unv + unv      // E and f
           + umeq * unv + umeq  // C and d
           + um1 * unv + um1    // G and h
           + slsqp_eq_lsq_work_size(meq, nv, m1, nv);
}

int slsqp_qp_subproblem(int m, int meq, int nv, int nl, int la, const double *L, const double *g,
                        const double *A, const double *c, const double *xl, const double *xu,
                        double *s, double *y, double *w, int *jw) {
    const bool relaxed = nl != nv * (nv + 1) / 2 + 1;  // last variable relaxes the constraints
    const int nr = relaxed ? nv - 1 : nv;              // variables of the model L·D·Lᵀ
    const int mineq = m - meq;
    const int m1 = mineq + 2 * nv;  // inequality rows, then lower- and upper-bound rows
    double *E = w;                  // nv × nv
    double *f = E + nv * nv;        // nv
    double *C = f + nv;             // meq × nv
    double *d = C + meq * nv;       // meq
    double *G = d + meq;            // m1 × nv
    double *h = G + m1 * nv;        // m1
    double *work = h + m1;

    // E upper triangular with EᵀE = L·D·Lᵀ, and f with Eᵀf = −g.
    std::fill(E, E + nv * nv, 0.0);
    for (int i = 0; i < nr; ++i) {
        const int di = packed_diagonal(nr, i);
        const double delta = std::sqrt(L[di]);
        E[i + i * nv] = delta;
        for (int k = i + 1; k < nr; ++k) E[i + k * nv] = delta * L[di + (k - i)];
        f[i] = (g[i] - dot(i, E + i * nv, 1, f, 1)) / delta;
    }
    if (relaxed) {
        E[(nv - 1) + (nv - 1) * nv] = L[nl - 1];
        f[nv - 1] = 0.0;
    }
    for (int i = 0; i < nv; ++i) f[i] = -f[i];

    for (int i = 0; i < meq; ++i) {
        for (int j = 0; j < nv; ++j) C[i + j * meq] = A[i + j * la];
        d[i] = -c[i];
    }
    for (int i = 0; i < mineq; ++i) {
        for (int j = 0; j < nv; ++j) G[i + j * m1] = A[meq + i + j * la];
        h[i] = -c[meq + i];
    }
    // Bound rows; an infinite bound gives a zero row that never constrains.
    for (int i = 0; i < nv; ++i) {
        const int lo = mineq + i;
        const int hi = mineq + nv + i;
        for (int j = 0; j < nv; ++j) {
            G[lo + j * m1] = 0.0;
            G[hi + j * m1] = 0.0;
        }
        if (std::isfinite(xl[i])) {
            G[lo + i * m1] = 1.0;
            h[lo] = xl[i];
        } else {
            h[lo] = 0.0;
        }
        if (std::isfinite(xu[i])) {
            G[hi + i * m1] = -1.0;
            h[hi] = -xu[i];
        } else {
            h[hi] = 0.0;
        }
    }

    double xnorm = 0.0;
    const int mode = slsqp_eq_lsq(C, d, E, f, G, h, std::max(1, meq), meq, nv, nv, m1, m1, nv, s,
                                  xnorm, work, jw);
    if (mode == kModeOk) {
        std::copy(work, work + m, y);
        std::copy(work + m, work + m + nr, y + m);
        std::copy(work + m + nv, work + m + nv + nr, y + m + nr);
        for (int i = 0; i < nv; ++i) {
            if (s[i] < xl[i]) s[i] = xl[i];
            if (s[i] > xu[i]) s[i] = xu[i];
        }
    }
    return mode;
}

}  // namespace slsqp_detail
