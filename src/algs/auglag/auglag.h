// Augmented Lagrangian: the penalized subproblem that the subsidiary
// optimizer minimizes, and the state it reads.
#ifndef ZEFRA_ALGS_AUGLAG_AUGLAG_H
#define ZEFRA_ALGS_AUGLAG_AUGLAG_H

#include <zefra/support.h>

namespace zefra::auglag {

// User data of auglag_penalized_objective: the problem, the multipliers and
// the penalty weight of the current outer iteration, and scratch space for
// one constraint record.
struct auglag_state {
    zefra_func f;                // objective
    void *f_data;                // its data
    int m;                       // penalized inequality records (0 when they go to the subproblem)
    unsigned mm;                 // their component count
    const zefra_constraint *fc;  // inequality records
    int p;                       // equality records
    unsigned pp;                 // their component count
    const zefra_constraint *h;   // equality records
    double rho;                  // penalty weight
    double *lambda;              // pp multipliers of the equality components
    double *mu;                  // mm multipliers of the penalized inequality components
    double *restmp;              // values of one constraint record
    double *gradtmp;             // gradients of one constraint record, row k = component k
    zefra_stopping *stop;        // the outer stopping record (its counter counts every evaluation)
};

// f(x) + rho/2 * sum over equality components (h + lambda/rho)^2
//      + rho/2 * sum over inequality components max(0, fc + mu/rho)^2,
// with its gradient when grad is non-null. data is an auglag_state.
double auglag_penalized_objective(unsigned n, const double *x, double *grad, void *data);

// User data of auglag_penalized_batch: the state, and the points it counted
// in the current subsidiary run.
struct PenalizedBatch {
    auglag_state *state;
    int counted;
};

// The batch evaluator of the penalized problem: the objective values from
// the run's batch evaluator (the objective itself beyond the budget left),
// then the penalties of auglag_penalized_objective point by point, each point
// counted. data is a PenalizedBatch.
void auglag_penalized_batch(unsigned m, double *result, unsigned n, const double *x, void *data);

}  // namespace zefra::auglag

#endif  // ZEFRA_ALGS_AUGLAG_AUGLAG_H
