/*
 * zefra/algorithms.h - the entry functions of the local algorithms, as the
 * optimize driver calls them, and their process-wide verbosity switches.
 * Each can also be called directly with a filled stopping record.
 */
#ifndef ZEFRA_ALGORITHMS_H
#define ZEFRA_ALGORITHMS_H

#include <stdio.h>
#include <zefra.h>
#include <zefra/support.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Objective of PRAXIS and NEWUOA: value only, no gradient. */
typedef double (*praxis_func)(int n, const double *x, void *f_data);
typedef double (*newuoa_func)(unsigned n, const double *x, void *func_data);

/* Nelder-Mead simplex from x with initial steps xstep. */
ZEFRA_EXPORT zefra_result nldrmd_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                          const double *ub, double *x, double *minf,
                                          const double *xstep, zefra_stopping *stop);
/* Nelder-Mead core: *minf holds f(x) on entry; psi > 0 switches to the shrink test. */
ZEFRA_EXPORT zefra_result nldrmd_minimize_(int n, zefra_func f, void *f_data, const double *lb,
                                           const double *ub, double *x, double *minf,
                                           const double *xstep, zefra_stopping *stop, double psi,
                                           double *scratch, double *fdiff);
/* Sbplx: Nelder-Mead on a sequence of subspaces. */
ZEFRA_EXPORT zefra_result sbplx_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                         const double *ub, double *x, double *minf,
                                         const double *xstep0, zefra_stopping *stop);
/* Nonzero: Sbplx prints its progress lines to standard output. */
ZEFRA_EXPORT extern int sbplx_verbose;

/* Brent's principal-axis method. */
ZEFRA_EXPORT zefra_result praxis_(int n, double *x, praxis_func f, void *f_data,
                                  zefra_stopping *stop, double *minf, double t0, double machep,
                                  double h0);

/* COBYLA with bounds, inequality and equality constraints. */
ZEFRA_EXPORT zefra_result cobyla_minimize(unsigned n, zefra_func f, void *f_data, unsigned m,
                                          zefra_constraint *fc, unsigned p, zefra_constraint *h,
                                          const double *lb, const double *ub, double *x,
                                          double *minf, zefra_stopping *stop, const double *dx);

/* NEWUOA; the bounded variant runs when lb and ub are both non-null. */
ZEFRA_EXPORT zefra_result newuoa(int n, int npt, double *x, const double *lb, const double *ub,
                                 double rhobeg, zefra_stopping *stop, double *minf,
                                 newuoa_func calfun, void *calfun_data);

/* BOBYQA bound-constrained quadratic-model method. */
ZEFRA_EXPORT zefra_result bobyqa(int n, int npt, double *x, const double *xl, const double *xu,
                                 const double *dx, zefra_stopping *stop, double *minf,
                                 zefra_func f, void *f_data);

/* Limited-memory BFGS with simple bounds (mf stored pairs, 0: default). */
ZEFRA_EXPORT zefra_result tarvos_plis(int n, zefra_func f, void *f_data, const double *lb,
                                      const double *ub, double *x, double *minf,
                                      zefra_stopping *stop, int mf);
/* Shifted limited-memory variable metric, rank 1 (method 1) or rank 2 (method 2). */
ZEFRA_EXPORT zefra_result tarvos_plip(int n, zefra_func f, void *f_data, const double *lb,
                                      const double *ub, double *x, double *minf,
                                      zefra_stopping *stop, int mf, int method);
/* Truncated Newton; mos1 > 1 restarts with the gradient, mos2 > 1 preconditions. */
ZEFRA_EXPORT zefra_result tarvos_pnet(int n, zefra_func f, void *f_data, const double *lb,
                                      const double *ub, double *x, double *minf,
                                      zefra_stopping *stop, int mf, int mos1, int mos2);

/* Method of moving asymptotes; dual_opt solves the dual problems. */
ZEFRA_EXPORT zefra_result mma_minimize(unsigned n, zefra_func f, void *f_data, unsigned m,
                                       zefra_constraint *fc, const double *lb, const double *ub,
                                       double *x, double *minf, zefra_stopping *stop,
                                       zefra_opt dual_opt, int inner_maxeval, unsigned verbose);
/* Nonzero: MMA prints its progress lines to standard output. */
ZEFRA_EXPORT extern unsigned mma_verbose;

/* CCSA with quadratic approximations, optionally preconditioned. */
ZEFRA_EXPORT zefra_result ccsa_quadratic_minimize(unsigned n, zefra_func f, void *f_data,
                                                  unsigned m, zefra_constraint *fc,
                                                  zefra_precond pre, const double *lb,
                                                  const double *ub, double *x, double *minf,
                                                  zefra_stopping *stop, zefra_opt dual_opt,
                                                  int inner_maxeval, unsigned verbose);
/* Nonzero: CCSA prints its progress lines to standard output. */
ZEFRA_EXPORT extern unsigned ccsa_verbose;

/* Sequential quadratic programming with equality and inequality constraints. */
ZEFRA_EXPORT zefra_result zefra_slsqp(unsigned n, zefra_func f, void *f_data, unsigned m,
                                      zefra_constraint *fc, unsigned p, zefra_constraint *h,
                                      const double *lb, const double *ub, double *x,
                                      double *minf, zefra_stopping *stop);

/* Augmented Lagrangian around the subsidiary optimizer sub_opt. */
ZEFRA_EXPORT zefra_result auglag_minimize(int n, zefra_func f, void *f_data, int m,
                                          zefra_constraint *fc, int p, zefra_constraint *h,
                                          const double *lb, const double *ub, double *x,
                                          double *minf, zefra_stopping *stop, zefra_opt sub_opt,
                                          int only_eq);
/* Nonzero: the augmented Lagrangian prints its progress lines to standard output. */
ZEFRA_EXPORT extern int auglag_verbose;

/* DIRECT on the unit cube (variant 0: DIRECT, 13: DIRECT-L, 16: randomized DIRECT-L). */
ZEFRA_EXPORT zefra_result cdirect(int n, zefra_func f, void *f_data, const double *lb,
                                  const double *ub, double *x, double *minf, zefra_stopping *stop,
                                  double magic_eps, int variant);
/* DIRECT on the caller's box, without rescaling. */
ZEFRA_EXPORT zefra_result cdirect_unscaled(int n, zefra_func f, void *f_data, const double *lb,
                                           const double *ub, double *x, double *minf,
                                           zefra_stopping *stop, double magic_eps, int variant);

/* Objective of the list-based DIRECT: sets *undefined_flag for infeasible or undefined points. */
typedef double (*direct_objective)(int n, const double *x, int *undefined_flag, void *data);
/* The original DIRECT (algorithm 0) or DIRECT-L (1); returns its own status code. */
ZEFRA_EXPORT int direct_optimize(direct_objective f, void *f_data, int n, const double *lb,
                                 const double *ub, double *x, double *minf, int maxf, int maxT,
                                 double start_time, double maxtime, double magic_eps,
                                 double magic_eps_abs, double volume_reltol, double sigma_reltol,
                                 int *force_stop, double fglobal, double fglobal_reltol,
                                 FILE *logfile, int algorithm);

/* Controlled random search with local mutation (CRS2-LM). */
ZEFRA_EXPORT zefra_result crs_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                       const double *ub, double *x, double *minf,
                                       zefra_stopping *stop, int population, int lds);

/* Multi-level single-linkage around the local optimizer local_opt (lds: Sobol points). */
ZEFRA_EXPORT zefra_result mlsl_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                        const double *ub, double *x, double *minf,
                                        zefra_stopping *stop, zefra_opt local_opt, int Nsamples,
                                        int lds);

/* Improved stochastic ranking evolution strategy with inequality and equality constraints. */
ZEFRA_EXPORT zefra_result isres_minimize(int n, zefra_func f, void *f_data, int m,
                                         zefra_constraint *fc, int p, zefra_constraint *h,
                                         const double *lb, const double *ub, double *x,
                                         double *minf, zefra_stopping *stop, int population);

/* ESCH evolutionary strategy with np parents and no offspring. */
ZEFRA_EXPORT zefra_result chevolutionarystrategy(unsigned n, zefra_func f, void *f_data,
                                                 const double *lb, const double *ub, double *x,
                                                 double *minf, zefra_stopping *stop, unsigned np,
                                                 unsigned no);

/* StoGO branch-and-bound with local BFGS searches (nrandom > 0: randomized); 1 when a
 * minimizer was found, 0 otherwise. */
ZEFRA_EXPORT int stogo_minimize(int n, zefra_func f, void *f_data, double *x, double *minf,
                                const double *lb, const double *ub, zefra_stopping *stop,
                                int nrandom);
/* Nonzero: StoGO prints its progress lines to standard output. */
ZEFRA_EXPORT extern int stogo_verbose;

/* AGS global search along a space-filling curve, with inequality constraints. */
ZEFRA_EXPORT zefra_result ags_minimize(unsigned n, zefra_func f, void *f_data, unsigned m,
                                       zefra_constraint *fc, double *x, double *minf,
                                       const double *lb, const double *ub, zefra_stopping *stop);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_ALGORITHMS_H */
