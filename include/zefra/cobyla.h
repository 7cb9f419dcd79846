/*
 * zefra/cobyla.h - the COBYLA core (constrained optimization by linear
 * approximations) and the evaluation adapter that cobyla_minimize hands it.
 * The core sees n variables, m constraints c_k(x) >= 0 and one callback.
 */
#ifndef ZEFRA_COBYLA_H
#define ZEFRA_COBYLA_H

#include <zefra.h>
#include <zefra/support.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills *f and the m constraint values cval at x; returns nonzero to end the run. */
typedef int (*cobyla_calcfc)(int n, int m, const double *x, double *f, double *cval,
                             void *state);

/* One run's evaluation state; the core reads only con_tol (m tolerances, or null). */
typedef struct {
    zefra_func f;           /* user objective */
    void *f_data;           /* its user data */
    unsigned m_orig;        /* number of inequality constraint records */
    zefra_constraint *fc;   /* the inequality records (fc(x) <= 0) */
    unsigned p;             /* number of equality constraint records */
    zefra_constraint *h;    /* the equality records (h(x) = 0) */
    double *xtmp;           /* n doubles: the point in user coordinates */
    double *lb, *ub;        /* n doubles each: the bounds in core coordinates */
    double *con_tol;        /* tolerance of each core constraint component */
    double *scale;          /* n per-variable scale factors */
    zefra_stopping *stop;   /* the run's stopping record */
} cobyla_eval_state;

/* The COBYLA iteration from x with trust radius rhobeg down to rhoend; *minf gets f at x. */
ZEFRA_EXPORT zefra_result cobyla(int n, int m, double *x, double *minf, double rhobeg,
                                 double rhoend, zefra_stopping *stop, const double *lb,
                                 const double *ub, int iprint, cobyla_calcfc calcfc,
                                 cobyla_eval_state *state);

/* The callback of cobyla_minimize: user objective, constraints as c >= 0, then the bounds. */
ZEFRA_EXPORT int cobyla_eval_adapter(int n, int m, const double *x, double *f, double *cval,
                                     void *state);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_COBYLA_H */
