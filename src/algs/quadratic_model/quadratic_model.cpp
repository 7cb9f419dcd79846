// The routines of the quadratic model of least change.
#include "algs/quadratic_model/quadratic_model.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zefra::quadratic_model {

// These sizes are the strides behind the y, b and z accessors and the lengths cut_model uses, so
// they come before either. With n = 2 and npt = 5, mz is 2 and nd is 7.
void set_sizes(Model &m, int n, int npt) {
    m.n = n;
    m.npt = npt;
    m.mz = npt - n - 1;
    m.nd = npt + n;
}

namespace {

// The sizes of the model's arrays, in the order they are cut.
struct ArraySizes {
    // For n = 2 and npt = 5 these come to 62 doubles: 8 for o, xb, xn and d, 10 for Y, 10 for F
    // and mu, 3 for Hx, 14 for B, 10 for Z and 7 for lam.
    std::size_t o, xb, xn, Y, F, Hx, mu, B, Z, d, lam;
    explicit ArraySizes(int n, int npt) {
        const std::size_t un = static_cast<std::size_t>(n), up = static_cast<std::size_t>(npt);
        o = xb = xn = d = un;
        Y = up * un;
        F = mu = up;
        Hx = un * (un + 1) / 2;
        B = (up + un) * un;
        // The arithmetic is unsigned, so npt must be at least n + 1 or the count wraps to a huge
        // number.
        Z = up * (up - un - 1);
        lam = up + un;
    }
    std::size_t total() const { return o + xb + xn + Y + F + Hx + mu + B + Z + d + lam; }
};

}  // namespace

std::size_t workspace_size(int n, int npt, std::size_t w_count, std::size_t extra) {
    return ArraySizes(n, npt).total() + w_count + extra;
}

// The order of the takes fixes the layout. Since w goes last, ws is left pointing at the extra
// doubles that workspace_size reserved for the method.
void cut_model(Model &m, Workspace &ws, std::size_t w_count) {
    const ArraySizes size(m.n, m.npt);
    m.o = ws.take(size.o);
    m.xb = ws.take(size.xb);
    m.xn = ws.take(size.xn);
    m.Y = ws.take(size.Y);
    m.F = ws.take(size.F);
    m.Hx = ws.take(size.Hx);
    m.mu = ws.take(size.mu);
    m.B = ws.take(size.B);
    m.Z = ws.take(size.Z);
    m.d = ws.take(size.d);
    m.lam = ws.take(size.lam);
    m.w = ws.take(w_count);
}

namespace {

template <ZeroWeights kZeroWeights>
void hessian_product(int n, int npt, const double *Y, const double *mu, const double *Hx,
                     const double *v, double *out) {
    // ih walks the packed upper triangle column by column. An off-diagonal entry stands for two
    // elements and adds to both out[i] and out[j]; the diagonal one is used once. Because out
    // grows while v is still read, the two must not overlap.
    std::ptrdiff_t ih = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i, ++ih) {
            out[j] += Hx[ih] * v[i];
            out[i] += Hx[ih] * v[j];
        }
        out[j] += Hx[ih++] * v[j];
    }
    for (int k = 0; k < npt; ++k) {
        if (kZeroWeights == ZeroWeights::skipped && mu[k] == 0) continue;
        const double *yk = Y + static_cast<std::ptrdiff_t>(k) * n;
        // Each point's term is applied as a scalar times the point, so no n x n matrix is built.
        const double t = mu[k] * dot(n, yk, v);
        for (int i = 0; i < n; ++i) out[i] += t * yk[i];
    }
}

}  // namespace

void add_hessian_times(int n, int npt, const double *Y, const double *mu, const double *Hx,
                       const double *v, double *out, ZeroWeights zero_weights) {
    if (zero_weights == ZeroWeights::skipped)
        hessian_product<ZeroWeights::skipped>(n, npt, Y, mu, Hx, v, out);
    else
        hessian_product<ZeroWeights::included>(n, npt, Y, mu, Hx, v, out);
}

double add_zzt_times(const Model &m, const double *w, double *lam) {
    double minus_sq = 0;
    // Taking one column at a time gives Z (Z^T w) without forming Z Z^T. The result is added, so
    // lam must already hold its starting values.
    for (int c = 0; c < m.mz; ++c) {
        double s = 0;
        for (int k = 0; k < m.npt; ++k) s += m.z(k, c) * w[k];
        minus_sq -= s * s;
        for (int k = 0; k < m.npt; ++k) lam[k] += s * m.z(k, c);
    }
    return minus_sq;
}

namespace {

template <bool kKeepYd>
UpdateTerms terms_of_update(const Model &m, double xbsq, int kb, double *yd) {
    const int n = m.n, npt = m.npt;
    const double *d = m.d;
    double *w = m.w;
    double *lam = m.lam;
    for (int k = 0; k < npt; ++k) {
        const double a = point_dot(m, k, d);
        const double b = point_dot(m, k, m.xb);
        double sum = 0;
        for (int j = 0; j < n; ++j) sum += m.b(k, j) * d[j];
        lam[k] = sum;
        // This is half the change in the squared product with Y_k when xb moves to xb + d. With a
        // = 2 and b = 3 it gives 8, which is (5 * 5 - 3 * 3) / 2.
        w[k] = a * (0.5 * a + b);
        if (kKeepYd) yd[k] = a;
    }
    // All of w and the B d part of lam must be ready here, since every column of Z sums over all
    // the points.
    const double beta = add_zzt_times(m, w, lam);
    double bsum = 0, dx = 0;
    for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int i = 0; i < npt; ++i) s += w[i] * m.b(i, j);
        // The w part enters bsum here and again below together with the d part, so the cross term
        // counts twice and the quadratic term in d once.
        bsum += s * d[j];
        for (int k = 0; k < n; ++k) s += m.b(npt + k, j) * d[k];
        lam[npt + j] = s;
        bsum += s * d[j];
        dx += d[j] * m.xb[j];
    }
    const double dsq = dot(n, d, d);
    // The terms in w are differences from xb, so the Lagrange values come out relative to the best
    // point; adding 1 at kb restores them.
    lam[kb] += 1;
    return {dx * dx + dsq * (xbsq + 2 * dx + 0.5 * dsq) + beta - bsum, dsq};
}

}  // namespace

UpdateTerms update_terms(const Model &m, double xbsq, int kb, double *yd) {
    return yd ? terms_of_update<true>(m, xbsq, kb, yd) : terms_of_update<false>(m, xbsq, kb, yd);
}

namespace {

// Rotates the columns of Z so that row k_out has its only nonzero entry in
// the first column.
void rotate_into_first_column(const Model &m, int k_out, Rotation rotation) {
    double ztest = 0;  // with tiny_entries_zeroed, entries up to it count as zero
    if (rotation == Rotation::tiny_entries_zeroed) {
        double zmax = 0;
        for (int c = 0; c < m.mz; ++c)
            for (int k = 0; k < m.npt; ++k) zmax = std::max(zmax, std::fabs(m.z(k, c)));
        ztest = 1e-20 * zmax;
    }
    for (int c = 1; c < m.mz; ++c) {
        const bool rotate = rotation == Rotation::tiny_entries_zeroed
                                ? std::fabs(m.z(k_out, c)) > ztest
                                : !(m.z(k_out, c) == 0);
        if (rotate) {
            // A plane rotation of two columns leaves Z Z^T unchanged. Entries 3 and 4 in row k_out
            // give t = 5, ta = 0.6 and tb = 0.8, so they become 5 and 0.
            const double z1 = m.z(k_out, 0), zc = m.z(k_out, c);
            const double t = std::sqrt(z1 * z1 + zc * zc);
            const double ta = z1 / t, tb = zc / t;
            for (int i = 0; i < m.npt; ++i) {
                const double a = m.z(i, 0), e = m.z(i, c);
                m.z(i, 0) = ta * a + tb * e;
                m.z(i, c) = ta * e - tb * a;
            }
        }
        // Storing the zero outright removes the rounding residue of the rotation; apply_update
        // relies on the first column alone carrying row k_out.
        if (rotate || rotation == Rotation::tiny_entries_zeroed) m.z(k_out, c) = 0;
    }
}

// The update proper, after the rotation; den is the caller's denominator
// (its square root taken as it is) or, when absent, alpha beta + tau^2 (its
// magnitude's square root taken).
void apply_update(const Model &m, double beta, std::optional<double> given_den, int k_out) {
    const int n = m.n, npt = m.npt;
    double *w = m.w;
    double *lam = m.lam;
    const double zk = m.z(k_out, 0);
    // With one nonzero left in row k_out, this product is column k_out of Z Z^T, and alpha is its
    // diagonal entry.
    for (int i = 0; i < npt; ++i) w[i] = zk * m.z(i, 0);
    const double alpha = w[k_out];
    const double tau = lam[k_out];
    const double den = given_den ? *given_den : alpha * beta + tau * tau;
    // tau must be read before this line; from here on lam holds the Lagrange values minus the unit
    // vector of k_out.
    lam[k_out] -= 1;

    const double root = std::sqrt(given_den ? den : std::fabs(den));
    const double tb = zk / root, ta = tau / root;
    for (int i = 0; i < npt; ++i) m.z(i, 0) = ta * m.z(i, 0) - tb * lam[i];

    for (int j = 0; j < n; ++j) {
        const int jp = npt + j;
        // The old entry is saved before the inner loop changes row k_out of this column. The loop
        // also reads w up to jp, which is filled just in time as j grows.
        w[jp] = m.b(k_out, j);
        const double sa = (alpha * lam[jp] - tau * w[jp]) / den;
        const double sb = (-beta * w[jp] - tau * lam[jp]) / den;
        for (int i = 0; i <= jp; ++i) {
            m.b(i, j) += sa * lam[i] + sb * w[i];
            // The last n rows of B form a symmetric block, so only one triangle is computed and
            // the other is copied from it.
            if (i >= npt) m.b(jp, i - npt) = m.b(i, j);
        }
    }
}

}  // namespace

void update_factors(const Model &m, double beta, int k_out, Rotation rotation) {
    rotate_into_first_column(m, k_out, rotation);
    apply_update(m, beta, std::nullopt, k_out);
}

void update_factors(const Model &m, double beta, double den, int k_out, Rotation rotation) {
    rotate_into_first_column(m, k_out, rotation);
    apply_update(m, beta, den, k_out);
}

void fold_weight(const Model &m, int k, FoldOrder order) {
    const double muk = m.mu[k];
    std::ptrdiff_t ih = 0;
    for (int j = 0; j < m.n; ++j) {
        const double t = muk * m.y(k, j);
        // Only the upper triangle is stored. A weight of 2 and a point (1, 3) add 2, 6 and 18 to
        // Hx, and clearing mu afterwards keeps the total second derivatives the same.
        for (int i = 0; i <= j; ++i, ++ih)
            m.Hx[ih] += order == FoldOrder::weight_times_column ? t * m.y(k, i)
                                                                : muk * m.y(k, i) * m.y(k, j);
    }
    m.mu[k] = 0;
}

void add_weight_change(const Model &m, int k, double diff) {
    for (int c = 0; c < m.mz; ++c) {
        const double t = diff * m.z(k, c);
        for (int i = 0; i < m.npt; ++i) m.mu[i] += t * m.z(i, c);
    }
}

int farthest_point(const Model &m, double &dist2) {
    int k_far = -1;
    for (int k = 0; k < m.npt; ++k) {
        double e2 = 0;
        for (int j = 0; j < m.n; ++j) {
            const double e = m.y(k, j) - m.xb[j];
            e2 += e * e;
        }
        // On entry dist2 is the threshold. The strict comparison keeps the earliest of equally
        // distant points, and dist2 stays as it was when -1 is returned.
        if (e2 > dist2) {
            k_far = k;
            dist2 = e2;
        }
    }
    return k_far;
}

double revised_radius(double ratio, double delta, double dn, double rho, PoorStep poor) {
    // With delta = 1 and dn = 0.4, a ratio of 0.05 gives 0.2 or 0.4 depending on poor, 0.5 gives
    // 0.5 and 0.9 gives 0.8, before the comparison with rho.
    if (ratio <= 0.1) {
        delta = poor == PoorStep::half_step ? 0.5 * dn : std::min(0.5 * delta, dn);
    } else if (ratio <= 0.7) {
        delta = std::max(0.5 * delta, dn);
    } else {
        delta = std::max(0.5 * delta, 2 * dn);
    }
    return at_least_rho(delta, rho);
}

double reduced_rho(double rho, double rhoend) {
    // From rho = 1 to rhoend = 0.001 the values run 0.1 (q = 1000), 0.01 (q = 100, root 10) and
    // then 0.001 (q = 10).
    const double q = rho / rhoend;
    if (q <= 16) return rhoend;
    if (q <= 250) return std::sqrt(q) * rhoend;
    return rho * 0.1;
}

void lower_resolution(double &rho, double &delta, double rhoend) {
    // Half the old rho has to be taken before rho is overwritten.
    delta = 0.5 * rho;
    rho = reduced_rho(rho, rhoend);
    delta = std::max(delta, rho);
}

}  // namespace zefra::quadratic_model
