// NEWUOA internals: the state of a run over the shared quadratic model
// (algs/quadratic_model) and the step routines of the main iteration.
//
// Every point is stored relative to the origin o. Y holds the points row by
// row (each point contiguous); B and Z are stored column by column. Indices
// are zero-based.
#ifndef ZEFRA_ALGS_NEWUOA_H
#define ZEFRA_ALGS_NEWUOA_H

#include "algs/quadratic_model/quadratic_model.h"

#include <zefra.h>
#include <zefra/support.h>

#include <cstddef>
#include <memory>

namespace zefra::newuoa_impl {

struct OptDeleter {
    void operator()(zefra_opt opt) const { zefra_destroy(opt); }
};
using OptHandle = std::unique_ptr<zefra_opt_s, OptDeleter>;

// The subordinate MMA optimizer of the bounded variant: created once per run
// with the ball constraint and the evaluation budget; each subproblem sets
// only what changes (objective, radius, box, tolerances, time left).
class Subsolver {
public:
    // Not ready() when creating or configuring the optimizer failed.
    Subsolver(int n, const zefra_stopping *stop);
    bool ready() const { return opt_ != nullptr; }
    // Minimizes `objective` over the ball of the given radius within
    // [lo, hi] from x. OUT_OF_MEMORY when a setting cannot be stored;
    // otherwise the subordinate run's result. A negative result (which ends
    // the run) leaves a message in the outer run's record.
    zefra_result solve(zefra_func objective, void *data, double radius, const double *lo,
                       const double *hi, const double *tol, double *x);

private:
    zefra_result failed(zefra_result r);

    OptHandle opt_;
    const zefra_stopping *stop_;  // the outer run's record: its time budget, its message
    double radius_ = 0;           // the ball constraint's data
};

// The interpolation set and the model (the shared quadratic model), with
// NEWUOA's gradient at the origin and the bounds of the bounded variant, cut
// from one block of workspace_size(n, npt) doubles.
struct State : quadratic_model::Model {
    double *g0;  // model gradient at the origin (n)

    const double *lb;  // lower bounds, or null for the unconstrained variant
    const double *ub;  // upper bounds, or null for the unconstrained variant
    const zefra_stopping *stop;  // the run's stopping record (its time budget bounds the subproblems)
    Subsolver *sub;  // the subproblem optimizer of the bounded variant, else null

    bool bounded() const { return lb != nullptr && ub != nullptr; }
};

// Number of doubles of the workspace for n variables and npt points.
std::size_t workspace_size(int n, int npt);
// Cuts the workspace block into the arrays of st (w holds 11 nd).
void partition_workspace(State &st, double *block);

using quadratic_model::dot;
using quadratic_model::packed_index;
using quadratic_model::point_dot;

// hv = H v, with H the model's second-derivative matrix.
void hessian_times(int n, int npt, const double *Y, const double *mu, const double *Hx,
                   const double *v, double *hv);

// Angle step of the searches along a circle: 2 pi / 50.
constexpr double kAngleStep = 0.12566370614359174;

// Searches the angles i * kAngleStep (i = 1..49) of a circle for the one
// whose value is best by `improves`, starting from the value `first` at
// angle 0, and refines the best index by a parabola through its neighbours.
template <class Value, class Improves>
double search_circle(double first, Value value, Improves improves) {
    constexpr int kPoints = 49;
    const quadratic_model::SampleScan scan = quadratic_model::scan_samples(
        kPoints, first, [&value](int i) { return value(i * kAngleStep); }, improves);
    const int best_index = scan.best_index;
    const double best = scan.best;
    double before = best_index == 0 ? scan.last : scan.before;
    double after = best_index == kPoints ? first : scan.after;
    double shift = 0;
    if (before != after) {
        before -= best;
        after -= best;
        shift = 0.5 * (before - after) / (before + after);
    }
    return (best_index + shift) * kAngleStep;
}

// Approximate minimizer s (from xb) of the model within radius delta; with
// bounds, a subordinate MMA run within the box. curv_min is the least
// curvature met (0 on the boundary). A negative result ends the run.
zefra_result newuoa_trust_step(const State &st, double delta, double *s, double &curv_min);

// Step d of length delta_step from xb that makes the Lagrange function of
// point k_out large; alpha is element k_out of Z Z^T and hcol (npt) its
// column k_out.
zefra_result newuoa_model_step(const State &st, int k_out, double delta_step, double *d,
                               double &alpha, double *hcol);

// Revises the model step d in the plane of d and another direction so that
// the denominator of the update is large; writes w and lam (nd each) and beta.
zefra_result newuoa_denominator_step(const State &st, int kb, int k_out, double *d, double *w,
                                     double *lam, double &beta);

// The subproblem objectives are weighted so that their change across the
// radius is about 1: MMA's penalty starts at an absolute value, and a model
// whose change over a small radius is tiny would otherwise get steps many
// orders of magnitude too short.
double subproblem_weight(double gradient_norm, double radius);

// Data of the model objective of the bounded trust step.
struct QuadData {
    int npt;
    const double *Y;
    const double *mu;
    const double *Hx;
    const double *g0;
    const double *xb;
    double *hd;  // scratch: H p (n)
    int calls;   // number of evaluations
    double *p;   // scratch: xb + s (n)
    double weight = 1;  // factor on value and gradient
};

// Data of the Lagrange-function objective of the bounded model step.
struct BasisData {
    int npt;
    int nd;             // stride of the row of B
    int calls;          // number of evaluations
    const double *hcol; // column k_out of Z Z^T (npt)
    const double *Y;
    const double *brow; // row k_out of B, read with stride nd
    const double *xb;
    int flip;           // nonzero: value and gradient are negated
    double weight = 1;  // factor on value and gradient
};

// The model at xb + s, less its value at the origin.
double newuoa_quad_model(unsigned n, const double *s, double *grad, void *data);
// The Lagrange function of point k_out at xb + d, less its value at the origin.
double newuoa_basis_model(unsigned n, const double *d, double *grad, void *data);
// |x|^2 - r^2, with data pointing to r.
double newuoa_ball_constraint(unsigned n, const double *x, double *grad, void *data);

}  // namespace zefra::newuoa_impl

#endif  // ZEFRA_ALGS_NEWUOA_H
