// Internal pieces of COBYLA shared by the core iteration and its trust-region
// linear program: a column-major matrix view and the LP step.
#ifndef ZEFRA_ALGS_COBYLA_COBYLA_H
#define ZEFRA_ALGS_COBYLA_COBYLA_H

#include <zefra.h>
#include <zefra/cobyla.h>

#include <cstddef>

namespace zefra_cobyla {

// A column-major view of a block of `rows` × (some number of) doubles.
struct Matrix {
    double *data = nullptr;
    int rows = 0;

    double &operator()(int i, int j) const {
        return data[static_cast<std::size_t>(j) * static_cast<std::size_t>(rows) + i];
    }
    double *col(int j) const {
        return data + static_cast<std::size_t>(j) * static_cast<std::size_t>(rows);
    }
};

// Working arrays of the trust-region LP, cut from the core's workspace.
struct LpWork {
    Matrix Z;          // n × n orthogonal factor; its first n_act columns span the active gradients
    double *zd;        // n: zd[j] = Z(·,j)ᵀ A(·,order[j])
    double *mult;      // m+1: active multipliers, then the residuals of the inactive constraints
    double *dir;       // n: current search direction
    double *dx_new;    // n: trial step
    double *mult_new;  // m+1: multipliers (and residuals) at the trial step
    int *order;        // m+1: the active set first, then the other constraints
};

// Solves the trust-region LP: with the linear models c_k(x0 + d) ≈ A(·,k)ᵀd − b[k]
// (k < m) it first finds the shortest d, |d| <= rho, that minimizes the greatest
// violation, then uses the freedom left to decrease the objective model −A(·,m)ᵀd.
// full_step is false when the step stopped short of the trust-region boundary.
// Returns ZEFRA_SUCCESS, or ZEFRA_ROUNDOFF_LIMITED for an infinite step length.
zefra_result trust_region_step(int n, int m, const Matrix &A, const double *b, double rho,
                               double *dx, bool &full_step, LpWork &w);

// The objective values of the first set of the simplex, handed to a batch
// evaluator before the core evaluates the set's first point: points holds
// count points of n core coordinates, row after row. The values come back
// through the run's own callback, point by point in the serial order.
struct StartSet {
    void (*evaluate)(int n, int count, const double *points, void *data);
    void *data;
};

// The core of cobyla() with a batch of the starting set (start may be null).
zefra_result cobyla_run(int n, int m, double *x, double *minf, double rhobeg, double rhoend,
                        zefra_stopping *stop, const double *lb, const double *ub, int iprint,
                        cobyla_calcfc calcfc, cobyla_eval_state *state, const StartSet *start);

}  // namespace zefra_cobyla

#endif  // ZEFRA_ALGS_COBYLA_COBYLA_H
