/*
 * zefra/tarvos.h - support routines of the limited-memory methods (L-BFGS,
 * shifted variable metric, truncated Newton): vector and dense-matrix
 * kernels, simple-bound handling through a bound-type code per variable,
 * the line search and its interpolation, the limited-memory updates and the
 * per-iteration termination test.
 *
 * Calling style: every argument is passed by address (ints as int*, reals as
 * double*), vectors are indexed from their first element, matrices are n x m
 * blocks stored column after column. No routine allocates memory or prints.
 *
 * Bound-type codes ix[i]: 0 free, 1 lower bound, 2 upper bound, 3 and 4 both
 * bounds, 5 fixed; negative codes mark an active bound: -1 lower (one-sided),
 * -2 upper (one-sided), -3 lower (two-sided), -4 upper (two-sided), -5 and
 * below fixed. Masked routines take a selector job: 0 every component, > 0
 * only components with ix[i] >= 0, < 0 every component that is not fixed.
 */
#ifndef ZEFRA_TARVOS_H
#define ZEFRA_TARVOS_H

#include <zefra.h>
#include <zefra/support.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory of the line search tarvos_ps1l01__ between its calls, one per run. */
typedef struct {
    double fl, fu; /* objective values at the lower and upper end of the bracket */
    double pl;     /* directional derivative at the lower end */
    double rl;     /* step at the lower end */
    double pu;     /* directional derivative at the upper end */
    double ru;     /* step at the upper end */
    int mes1, mes2, mes3; /* method switches, all 2 at the start of a line search */
    int mode;             /* 0 first trial, 1 extrapolation, 2 interpolation */
    int mtyp;             /* interpolation type handed to tarvos_pnint1__ */
} tarvos_ls_state;

/* ---- vector kernels ---- */

/* Largest |x[i]| (0 for n <= 0). */
ZEFRA_EXPORT double tarvos_mxvmax__(const int *n, const double *x);
/* ix[i] = |ix[i]|: every active mark released. */
ZEFRA_EXPORT void tarvos_mxvine__(const int *n, int *ix);
/* Dot product x'y (0 for n <= 0). */
ZEFRA_EXPORT double tarvos_mxvdot__(const int *n, const double *x, const double *y);
/* y = x. */
ZEFRA_EXPORT void tarvos_mxvcop__(const int *n, const double *x, double *y);
/* y = -x. */
ZEFRA_EXPORT void tarvos_mxvneg__(const int *n, const double *x, double *y);
/* x[i] = a for every i. */
ZEFRA_EXPORT void tarvos_mxvset__(const int *n, const double *a, double *x);
/* y = a*x. */
ZEFRA_EXPORT void tarvos_mxvscl__(const int *n, const double *a, const double *x, double *y);
/* z = x - y. */
ZEFRA_EXPORT void tarvos_mxvdif__(const int *n, const double *x, const double *y, double *z);
/* z = y + a*x. */
ZEFRA_EXPORT void tarvos_mxvdir__(const int *n, const double *a, const double *x, const double *y,
                                  double *z);
/* z = a*x + b*y. */
ZEFRA_EXPORT void tarvos_mxvlin__(const int *n, const double *a, const double *x, const double *b,
                                  const double *y, double *z);
/* Element by element: y[i] = x[i] - y[i] and x[i] = the old y[i]. */
ZEFRA_EXPORT void tarvos_mxvsav__(const int *n, double *x, double *y);

/* ---- masked vector kernels ---- */

/* Dot product over the components selected by ix and job. */
ZEFRA_EXPORT double tarvos_mxudot__(const int *n, const double *x, const double *y, const int *ix,
                                    const int *job);
/* z[i] = y[i] + a*x[i] on the selected components; the others of z are kept. */
ZEFRA_EXPORT void tarvos_mxudir__(const int *n, const double *a, const double *x, const double *y,
                                  double *z, const int *ix, const int *job);
/* y[i] = x[i] on the selected components, 0 on the others. */
ZEFRA_EXPORT void tarvos_mxucop__(const int *n, const double *x, double *y, const int *ix,
                                  const int *job);
/* y[i] = -x[i] on the selected components, 0 on the others. */
ZEFRA_EXPORT void tarvos_mxuneg__(const int *n, const double *x, double *y, const int *ix,
                                  const int *job);
/* When job != 0: x[i] = 0 wherever ix[i] < 0. */
ZEFRA_EXPORT void tarvos_mxuzer__(const int *n, double *x, const int *ix, const int *job);

/* ---- dense n x m matrices ---- */

/* z = A*x + alf*y (A is n x m, x has m entries). */
ZEFRA_EXPORT void tarvos_mxdcmd__(const int *n, const int *m, const double *a, const double *x,
                                  const double *alf, const double *y, double *z);
/* A = A + alf*x*y' (x has n entries, y has m). */
ZEFRA_EXPORT void tarvos_mxdcmu__(const int *n, const int *m, double *a, const double *alf,
                                  const double *x, const double *y);
/* A = A + alf*x*y' + bet*u*v'. */
ZEFRA_EXPORT void tarvos_mxdcmv__(const int *n, const int *m, double *a, const double *alf,
                                  const double *x, const double *y, const double *bet,
                                  const double *u, const double *v);
/* y = A'x (y has m entries; y = 0 when n <= 0). */
ZEFRA_EXPORT void tarvos_mxdrmm__(const int *n, const int *m, const double *a, const double *x,
                                  double *y);
/* Shifts the columns of A and B and the entries of u one place towards the end. */
ZEFRA_EXPORT void tarvos_mxdrsu__(const int *n, const int *m, double *a, double *b, double *u);
/* Backward pass of the two-loop recursion over the m stored pairs (A steps,
 * B gradient differences, u reciprocal curvatures, v work of length m). */
ZEFRA_EXPORT void tarvos_mxdrcb__(const int *n, const int *m, const double *a, const double *b,
                                  const double *u, double *v, double *x, const int *ix,
                                  const int *job);
/* Forward pass of the two-loop recursion (after tarvos_mxdrcb__ and a scaling). */
ZEFRA_EXPORT void tarvos_mxdrcf__(const int *n, const int *m, const double *a, const double *b,
                                  const double *u, const double *v, double *x, const int *ix,
                                  const int *job);

/* ---- simple bounds and step bookkeeping ---- */

/* Snaps x to bounds lying within eps9 (relative) when kbf > 0. */
ZEFRA_EXPORT void tarvos_pcbs04__(const int *n, double *x, const int *ix, const double *xl,
                                  const double *xu, const double *eps9, const int *kbf);
/* Activates the bounds x has reached; n becomes the number of free variables,
 * inew the number of newly activated bounds. */
ZEFRA_EXPORT void tarvos_pyadc0__(const int *nf, int *n, double *x, int *ix, const double *xl,
                                  const double *xu, int *inew);
/* Releases active bounds whose multiplier has the wrong sign; iold counts
 * them, and more than one release requests a restart through ired. */
ZEFRA_EXPORT void tarvos_pyrmc0__(const int *nf, const int *n, int *ix, const double *g,
                                  const double *eps8, const double *umax, const double *gmax,
                                  const double *rmax, int *iold, int *ired);
/* Reduced-gradient measures: umax the largest wrong-sign multiplier (at index
 * iold), gmax the largest free gradient component; n = nf. */
ZEFRA_EXPORT void tarvos_pytrcg__(const int *nf, int *n, const int *ix, const double *g,
                                  double *umax, double *gmax, const int *kbf, int *iold);
/* After a line search: step and gradient difference (iterd > 0), or the
 * return to the saved point; dmax the largest relative step component. */
ZEFRA_EXPORT void tarvos_pytrcd__(const int *nf, double *x, const int *ix, double *xo, double *g,
                                  double *go, const double *r, double *f, const double *fo,
                                  double *p, double *po, double *dmax, const int *kbf,
                                  const int *kd, int *ld, const int *iterd);
/* Before a line search: saves x, g, f, p and limits rmax by the bounds along s. */
ZEFRA_EXPORT void tarvos_pytrcs__(const int *nf, const double *x, const int *ix, double *xo,
                                  const double *xl, const double *xu, const double *g,
                                  double *go, double *s, double *ro, double *fp, double *fo,
                                  const double *f, double *po, const double *p, double *rmax,
                                  const double *eta9, const int *kbf);
/* Per-iteration termination and restart test; xstop is nonzero when the
 * caller's x test held for the last step. Sets iterm (0: go on). */
ZEFRA_EXPORT void tarvos_pyfut1__(const int *n, const double *f, double *fo, const double *umax,
                                  const double *gmax, int xstop, const zefra_stopping *stop,
                                  const double *tolg, const int *kd, int *nit, const int *kit,
                                  const int *mit, const int *nfg, const int *mfg, int *ntesx,
                                  const int *mtesx, int *ntesf, const int *mtesf, const int *ites,
                                  const int *ires1, const int *ires2, int *irest,
                                  const int *iters, int *iterm);

/* ---- limited-memory variable-metric updates (H = sig*I + XM*XM') ---- */

/* Shifted update appending column m+1 to XM while m < mf. */
ZEFRA_EXPORT void tarvos_pulsp3__(const int *n, int *m, const int *mf, double *xm, double *gr,
                                  double *xo, const double *go, const double *r,
                                  const double *po, double *sig, int *iterh, const int *met3);
/* Shifted rank-one (met5 = 1) or rank-two update of a full XM. */
ZEFRA_EXPORT void tarvos_pulvp3__(const int *n, const int *m, double *xm, double *xr, double *gr,
                                  double *s, double *so, double *xo, const double *go,
                                  const double *r, const double *po, double *sig, int *iterh,
                                  const int *met2, const int *met3, const int *met5);

/* ---- line search ---- */

/* New trial step r from the bracket [rl, ru]; merr 2: pl >= 0, 3: ru <= rl. */
ZEFRA_EXPORT void tarvos_pnint1__(const double *rl, const double *ru, const double *fl,
                                  const double *fu, const double *pl, const double *pu, double *r,
                                  const int *mode, const int *mtyp, int *merr);
/* Line search by reverse communication: returns with isys = 1 to ask for f and
 * p at step r, with isys = 0 when done (outcome in iters). */
ZEFRA_EXPORT void tarvos_ps1l01__(double *r, double *rp, const double *f, const double *fo,
                                  double *fp, const double *p, const double *po, double *pp,
                                  const double *fmin, const double *fmax, const double *rmin,
                                  const double *rmax, const double *tols, const double *tolp,
                                  double *par1, double *par2, int *kd, int *ld, const int *nit,
                                  const int *kit, int *nred, const int *mred, int *maxst,
                                  const int *iest, const int *inits, int *iters,
                                  const int *kters, const int *mes, int *isys,
                                  tarvos_ls_state *state);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_TARVOS_H */
