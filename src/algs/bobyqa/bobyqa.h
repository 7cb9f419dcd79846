// BOBYQA internals: the working state over the shared quadratic model
// (algs/quadratic_model), the first model and the three step routines.
//
// Every point below is stored relative to the origin o, in scaled
// coordinates. B and Z are stored column by column, the points Y row by row.
// Indices are zero-based; "no point" is -1.
#ifndef ZEFRA_ALGS_BOBYQA_H
#define ZEFRA_ALGS_BOBYQA_H

#include "algs/quadratic_model/quadratic_model.h"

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

// The interpolation set and the model (the shared quadratic model), with
// BOBYQA's gradient at xb, the bounds relative to o and the run's links, cut
// from one block of workspace_size(n, npt) doubles (w holds 3 nd).
struct State : quadratic_model::Model {
    double *g;    // model gradient at xb (n)
    double *lo;   // lower bounds relative to o (n)
    double *hi;   // upper bounds relative to o (n)
    double *xa;   // alternative point of the geometry step (n)

    const double *xl;  // scaled lower bounds
    const double *xu;  // scaled upper bounds
    double *x;         // the caller's point, holding the last trial point (scaled)
    zefra_stopping *stop;
    Objective *obj;
    int kb;  // index of the best point

    int nevals() const { return *stop->nevals; }
};

// Number of doubles of the workspace for n variables and npt points.
std::size_t workspace_size(int n, int npt);
// Cuts the workspace block into the arrays of st.
void partition_workspace(State &st, double *block);

using quadratic_model::packed_index;
using quadratic_model::packed_size;
using quadratic_model::point_dot;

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
inline void bobyqa_update(const State &st, double beta, double den, int k_out) {
    quadratic_model::update_factors(st, beta, den, k_out,
                                    quadratic_model::Rotation::tiny_entries_zeroed);
}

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
