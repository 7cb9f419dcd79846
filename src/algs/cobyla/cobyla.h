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

// The first set of the simplex, the points that depend on no value, evaluated
// before the core takes its first point. evaluate gets count points of n core
// coordinates, row after row, writes the objective's value at each into
// values and returns how many it gave (the first ones: fewer, or none, when
// the budget or memory ends the set). The core takes those values in the
// serial order, and at each such point evaluates through constraints what
// calcfc would evaluate besides the objective: its value is f, the rest as
// calcfc has it.
struct StartSet {
    unsigned (*evaluate)(int n, int count, const double *points, double *values, void *data);
    int (*constraints)(int n, int m, const double *x, double f, double *cval,
                       cobyla_eval_state *state);
    void *data;
};

// The core of cobyla() with a batch of the starting set (start may be null).
zefra_result cobyla_run(int n, int m, double *x, double *minf, double rhobeg, double rhoend,
                        zefra_stopping *stop, const double *lb, const double *ub, int iprint,
                        cobyla_calcfc calcfc, cobyla_eval_state *state, const StartSet *start);

}  // namespace zefra_cobyla

#endif  // ZEFRA_ALGS_COBYLA_COBYLA_H
