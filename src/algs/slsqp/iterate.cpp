// The SQP iteration of SLSQP (after Kraft, "A software package for
// sequential quadratic programming", 1988), in reverse communication: it
// asks its caller for values and gradients, solves the quadratic subproblem,
// searches along the step with an L1 merit function and keeps a factored
// BFGS approximation of the Hessian of the Lagrangian.
#include <algorithm>
#include <cmath>

#include "algs/slsqp/slsqp.h"

namespace slsqp_detail {

namespace {

constexpr double kAlphaMin = 0.1;          // smallest step factor of one line-search trial
constexpr double kRelaxationWeight = 100;  // first model weight of the relaxation variable
constexpr double kRelaxationGrowth = 10;   // growth of that weight per failed relaxation
constexpr int kMaxRelaxations = 5;         // relaxations before giving up (mode 4)
constexpr int kMaxResets = 5;              // Hessian resets before giving up (mode 8)
constexpr double kDamping = 0.2;           // Powell's damping of the BFGS update
constexpr int kMaxQuadraticTrials = 10;    // trials that may shrink the step by interpolation
constexpr double kDecreaseDivisor = 10;    // a trial must lower the merit by h3 / this

// Largest violation measure of row j: |c_j| for an equality, max(−c_j, 0) otherwise.
inline double violation(int j, int meq, const double *c) {
    const double e = j < meq ? c[j] : 0.0;
    return std::max(-c[j], e);
}

double norm2(int n, const double *x) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i] * x[i];
    return std::sqrt(sum);
}

// Offset of column i (its diagonal place) in a packed n × n lower triangle.
inline int packed_diagonal(int n, int i) { return i * n - i * (i - 1) / 2; }

struct Iteration {
    int m, meq, la, n;
    double *x;
    const double *xl, *xu;
    double f;
    const double *c;
    double *g, *A;
    SqpState &st;

    double a(int j, int i) const { return A[j + static_cast<std::ptrdiff_t>(i) * la]; }

    // Identity factors; the relaxation weight is set when it is needed.
    int reset() {
        if (++st.ireset > kMaxResets) return relaxed_test();
        const int nl = n * (n + 1) / 2 + 1;
        std::fill(st.L, st.L + nl, 0.0);
        for (int i = 0; i < n; ++i) st.L[packed_diagonal(n, i)] = 1.0;
        return iterate();
    }

    // The accuracy test applied when the resets are used up, with a tenfold
    // tolerance.
    int relaxed_test() const {
        const double tol = 10 * st.acc;
        const bool small = std::fabs(f - st.f0) < tol || norm2(n, st.s) < tol;
        return small && st.h3 < tol ? kModeConverged : kModeNoDescent;
    }

    // Solves the subproblem, relaxing the linearized constraints when they
    // are incompatible.
    int search_direction() {
        const int nl = n * (n + 1) / 2 + 1;
        int mode = slsqp_qp_subproblem(m, meq, n, nl, la, st.L, g, A, c, st.u, st.v, st.s, st.r,
                                       st.w, st.jw);
        if (mode == kModeSingularEquality && n == meq) mode = kModeIncompatible;
        if (mode != kModeIncompatible) return mode;

        const int n1 = n;  // position of the relaxation variable
        for (int j = 0; j < m; ++j) {
            A[j + static_cast<std::ptrdiff_t>(n1) * la] = j < meq ? -c[j] : std::max(-c[j], 0.0);
        }
        std::fill(st.s, st.s + n, 0.0);
        st.h3 = 0.0;
        g[n1] = 0.0;
        st.L[nl - 1] = kRelaxationWeight;
        st.s[n1] = 1.0;
        st.u[n1] = 0.0;
        st.v[n1] = 1.0;
        st.incons = 0;
        for (;;) {
            mode = slsqp_qp_subproblem(m, meq, n + 1, nl, la, st.L, g, A, c, st.u, st.v, st.s, st.r,
                                       st.w, st.jw);
            st.h4 = 1.0 - st.s[n1];
            if (mode != kModeIncompatible) return mode;
            st.L[nl - 1] *= kRelaxationGrowth;
            if (++st.incons > kMaxRelaxations) return kModeIncompatible;
        }
    }

    int iterate() {
        ++st.iter;
        for (int i = 0; i < n; ++i) {
            st.u[i] = xl[i] - x[i];
            st.v[i] = xu[i] - x[i];
        }
        st.h4 = 1.0;
        const int mode = search_direction();
        if (mode != kModeOk) return mode;

        // Lagrangian gradient, penalty weights and the convergence measures.
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int j = 0; j < m; ++j) sum += a(j, i) * st.r[j];
            st.v[i] = g[i] - sum;
        }
        st.f0 = f;
        std::copy(x, x + n, st.x0);
        double gs = 0.0;  // gᵀs
        for (int i = 0; i < n; ++i) gs += g[i] * st.s[i];
        double h1 = std::fabs(gs);
        double h2 = 0.0;
        for (int j = 0; j < m; ++j) {
            h2 += violation(j, meq, c);
            const double rj = std::fabs(st.r[j]);
            st.mu[j] = std::max(rj, (st.mu[j] + rj) / 2);
            h1 += rj * std::fabs(c[j]);
        }
        if (h1 < st.acc && h2 < st.acc) return kModeConverged;

        h1 = 0.0;
        for (int j = 0; j < m; ++j) h1 += st.mu[j] * violation(j, meq, c);
        st.t0 = f + h1;
        st.h3 = gs - h1 * st.h4;
        if (st.h3 >= 0.0) return reset();  // not a descent direction: restart from B = I

        st.line = 0;
        st.alpha = 1.0;
        st.nonfinite_trials = 0;
        return trial();
    }

    // Next trial point x0 + alpha·s, kept inside the bounds.
    int trial() {
        ++st.line;
        st.h3 *= st.alpha;
        for (int i = 0; i < n; ++i) {
            st.s[i] *= st.alpha;
            double xi = st.x0[i] + st.s[i];
            if (xi < xl[i]) xi = xl[i];
            if (xi > xu[i]) xi = xu[i];
            x[i] = xi;
        }
        return st.line == 1 ? kModeEvaluateAll : kModeOk;
    }

    // Values at the trial point are in: accept it or shrink the step.
    int after_trial() {
        double t = f;  // merit value at the trial point
        for (int j = 0; j < m; ++j) t += st.mu[j] * violation(j, meq, c);
        const double h1 = t - st.t0;
        if (!std::isfinite(h1)) {
            ++st.nonfinite_trials;
            st.alpha = std::max(0.5 * st.alpha, kAlphaMin);
            return trial();
        }
        st.nonfinite_trials = 0;
        if (h1 > st.h3 / kDecreaseDivisor && st.line <= kMaxQuadraticTrials) {
            st.alpha = std::max(st.h3 / (2 * (st.h3 - h1)), kAlphaMin);
            return trial();
        }
        double h3 = 0.0;
        for (int j = 0; j < m; ++j) h3 += violation(j, meq, c);
        st.h3 = h3;
        const bool small = std::fabs(f - st.f0) < st.acc || norm2(n, st.s) < st.acc;
        return small && h3 < st.acc ? kModeConverged : kModeGradients;
    }

    // Gradients at the accepted point are in: damped BFGS update of the
    // factors, then the next iteration.
    int update() {
        double *u = st.u;
        double *v = st.v;
        const double *s = st.s;
        const double *L = st.L;
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int j = 0; j < m; ++j) sum += a(j, i) * st.r[j];
            u[i] = g[i] - sum - v[i];  // change of the Lagrangian gradient
        }
        // v = L·D·Lᵀ·s.
        int k = 0;
        for (int i = 0; i < n; ++i) {
            double h = 0.0;
            ++k;
            for (int j = i + 1; j < n; ++j) h += L[k++] * s[j];
            v[i] = s[i] + h;
        }
        for (int i = 0; i < n; ++i) v[i] *= L[packed_diagonal(n, i)];
        for (int i = n - 1; i >= 0; --i) {
            double h = 0.0;
            int kk = i;  // L[i][j] for j = 0, 1, … down the columns
            for (int j = 0; j < i; ++j) {
                h += L[kk] * v[j];
                kk += n - j - 1;
            }
            v[i] += h;
        }
        double h1 = 0.0;  // sᵀu
        double h2 = 0.0;  // sᵀB·s
        for (int i = 0; i < n; ++i) {
            h1 += s[i] * u[i];
            h2 += s[i] * v[i];
        }
        const double h3 = kDamping * h2;
        if (h1 < h3) {
            const double h4 = (h2 - h3) / (h2 - h1);
            h1 = h3;
            for (int i = 0; i < n; ++i) u[i] = h4 * u[i] + (1.0 - h4) * v[i];
        }
        slsqp_ldl_rank1(n, st.L, u, 1.0 / h1, v);
        slsqp_ldl_rank1(n, st.L, v, -1.0 / h2, u);
        return iterate();
    }
};

}  // namespace

std::size_t slsqp_work_size(int m, int meq, int n) {
    const std::size_t un = static_cast<std::size_t>(n);
    const std::size_t la = static_cast<std::size_t>(std::max(m, 1));
    const std::size_t np = un + 1;
    return un * np / 2 + 1  // L and the relaxation weight
           + la + 2 * un    // r
           + un             // x0
           + la             // mu
           + 3 * np         // s, u, v
           + slsqp_qp_work_size(m, meq, n + 1);
}

std::size_t slsqp_int_work_size(int m, int meq, int n) {
    return static_cast<std::size_t>(std::max(m - meq + 2 * (n + 1), n + 1));
}

void slsqp_bind_state(SqpState &st, int m, int /*meq*/, int n, double *w, int *jw) {
    const int la = std::max(m, 1);
    st.L = w;
    st.r = st.L + n * (n + 1) / 2 + 1;
    st.x0 = st.r + la + 2 * n;
    st.mu = st.x0 + n;
    st.s = st.mu + la;
    st.u = st.s + n + 1;
    st.v = st.u + n + 1;
    st.w = st.v + n + 1;
    st.jw = jw;
}

int slsqp_iterate(int m, int meq, int la, int n, double *x, const double *xl, const double *xu,
                  double f, const double *c, double *g, double *A, int mode, SqpState &st) {
    Iteration it{m, meq, la, n, x, xl, xu, f, c, g, A, st};
    switch (mode) {
        case kModeConverged:  // first call
            st.iter = 0;
            st.ireset = 0;
            st.nonfinite_trials = 0;
            std::fill(st.s, st.s + n + 1, 0.0);
            std::fill(st.mu, st.mu + la, 0.0);
            return it.reset();
        case kModeEvaluateAll:
        case kModeOk:
            return it.after_trial();
        case kModeGradients:
            return it.update();
        default:
            return mode;
    }
}

}  // namespace slsqp_detail
