// BOBYQA internals: the working state shared by the main iteration, the
// first model, the factor update and the three step routines.
//
// Every point below is stored relative to the origin o, in scaled
// coordinates. B and Z are stored column by column, the points Y row by row.
// Indices are zero-based; "no point" is -1.
#ifndef ZEFRA_ALGS_BOBYQA_H
#define ZEFRA_ALGS_BOBYQA_H

#include <zefra.h>
#include <zefra/support.h>

#include <cstddef>

namespace zefra::bobyqa_impl {

// Reaches the caller's objective from a scaled point.
struct Objective {
    const double *s;   // scale factors: user x = scaled x * s
    double *work;      // the point handed to the objective, in user coordinates
    zefra_func f;      // the caller's objective
    void *f_data;      // the caller's data
    const double *lb;  // the caller's bounds, which every evaluated point respects
    const double *ub;
    double *best;         // the scaled point of the least finite value so far
    double best_f;        // that value
    bool has_best;        // a finite value was seen
};

// The interpolation set, the quadratic model and the factored inverse of the
// interpolation system, cut from one block of (npt+5)(npt+n) + 3n(n+5)/2
// doubles.
struct State {
    int n;    // number of variables
    int npt;  // number of interpolation points
    int mz;   // columns of Z: npt - n - 1
    int nd;   // rows of B: npt + n

    double *o;    // origin (n)
    double *Y;    // interpolation points, npt x n
    double *F;    // objective values at the points (npt)
    double *xb;   // best point (n)
    double *g;    // model gradient at xb (n)
    double *Hx;   // explicit second derivatives, packed upper triangle (n(n+1)/2)
    double *mu;   // implicit second derivatives: H = Hx + sum mu_k Y_k Y_k^T (npt)
    double *B;    // last n columns of the inverse interpolation matrix, nd x n
    double *Z;    // the leading npt x npt block of that inverse is Z Z^T, npt x mz
    double *lo;   // lower bounds relative to o (n)
    double *hi;   // upper bounds relative to o (n)
    double *xn;   // trial point (n)
    double *xa;   // alternative point of the geometry step (n)
    double *d;    // step xn - xb (n)
    double *lam;  // Lagrange values at the trial point, then the gradient part (nd)
    double *w;    // scratch (3 nd)

    const double *xl;  // scaled lower bounds
    const double *xu;  // scaled upper bounds
    double *x;         // the caller's point, holding the last trial point (scaled)
    zefra_stopping *stop;
    Objective *obj;
    int kb;  // index of the best point

    // Points are stored row by row so that each one is contiguous.
    double &y(int k, int j) const { return Y[static_cast<std::ptrdiff_t>(k) * n + j]; }
    double &b(int k, int j) const { return B[k + static_cast<std::ptrdiff_t>(j) * nd]; }
    double &z(int k, int j) const { return Z[k + static_cast<std::ptrdiff_t>(j) * npt]; }
    int nevals() const { return *stop->nevals; }
};

// Number of doubles of the workspace for n variables and npt points.
std::size_t workspace_size(int n, int npt);
// Cuts the workspace block into the arrays of st.
void partition_workspace(State &st, double *block);

// Position in Hx of element (i, j) of the symmetric matrix (zero-based).
inline std::ptrdiff_t packed_index(int i, int j) {
    const std::ptrdiff_t lo = i <= j ? i : j, hi = i <= j ? j : i;
    return lo + hi * (hi + 1) / 2;
}

// Number of entries of Hx.
inline std::ptrdiff_t packed_size(int n) { return static_cast<std::ptrdiff_t>(n) * (n + 1) / 2; }

// Dot product of point k with v (n entries).
double point_dot(const State &st, int k, const double *v);
// out += H v, with H = Hx + sum_k mu_k Y_k Y_k^T (never formed; terms with
// mu_k = 0 are skipped). The one product of the model's second derivatives.
void add_hessian_times(const State &st, const double *v, double *out);

// Evaluates the objective at p (relative to o), clamped into the scaled box;
// the scaled point is written to dest. Counts the evaluation.
double evaluate(const State &st, const double *p, double *dest);

// Builds the first npt points and the first model around st.x.
zefra_result bobyqa_initial_model(State &st, double rhobeg);
// Runs the main iteration; sets *minf.
zefra_result bobyqa_iterate(State &st, double rhobeg, double rhoend, double *minf);
// Updates B and Z when point k_out is replaced; lam, beta and den describe the new point.
void bobyqa_update(const State &st, double beta, double den, int k_out);

// Result of the trust-region step.
struct TrustStep {
    double dsq;       // |d|^2
    double curv_min;  // least curvature met along the conjugate directions (0: boundary, -1: none)
};
// Minimizes the model inside the trust region of radius delta and the box:
// writes xn and d, and the model gradient at xb + d into st.w[0..n).
TrustStep bobyqa_trust_step(const State &st, double delta);

// Result of the alternative (geometry) step.
struct AltStep {
    double alpha;    // diagonal element of Z Z^T for point k_out
    double alt_val;  // squared predicted value of the Lagrange function at xa (0: no xa)
};
// Moves point k_out within distance delta_alt of xb to improve the geometry:
// writes xn and xa.
AltStep bobyqa_alt_step(const State &st, int k_out, double delta_alt);

// Rebuilds the interpolation set and its factors around xb; may evaluate.
zefra_result bobyqa_rescue(State &st, double delta);

}  // namespace zefra::bobyqa_impl

#endif  // ZEFRA_ALGS_BOBYQA_H
