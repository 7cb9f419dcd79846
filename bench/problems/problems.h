/*
 * problems.h - the comparison's test set, one compiled implementation shared by
 * every solver (Zefra, dlib and GSL link it; SciPy calls it through ctypes).
 *
 * A problem is: minimize f(x) over n variables subject to mi inequality
 * constraints c_i(x) <= 0, me equality constraints h_j(x) = 0 and optional
 * box bounds. Gradients are exact (complex-step derivatives of code written
 * once in complex arithmetic, or hand-written for the scalable problems).
 *
 * An instance counts the evaluations, keeps the trace of the best value found
 * so far (among points whose constraint violation is at most ZP_FEAS_TOL) and
 * measures the wall time spent inside problem code, so that a driver can
 * subtract it from its own wall time.
 */
#ifndef ZEFRA_BENCH_PROBLEMS_H
#define ZEFRA_BENCH_PROBLEMS_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZP_FEAS_TOL 1e-6

typedef struct zp_inst zp_inst;

/* Catalogue. Index 0 .. zp_count()-1. */
int zp_count(void);
const char *zp_name(int p);
/* "mgh" (unconstrained), "box" (bound-constrained), "global" (boxed global set),
   "hs" (nonlinearly constrained), "scal" (scalable, for the time-per-evaluation run). */
const char *zp_family(int p);
int zp_n(int p);          /* default dimension (scalable problems take any n >= 2) */
int zp_mi(int p);         /* inequality constraints */
int zp_me(int p);         /* equality constraints */
double zp_fstar(int p);   /* published minimum (NaN for the scalable problems) */
int zp_has_bounds(int p);
int zp_find(const char *name); /* -1 when absent */

/* Instances. n <= 0 takes the default dimension. */
zp_inst *zp_open(int p, int n);
void zp_close(zp_inst *I);
void zp_reset(zp_inst *I);  /* clears counters, trace and timer */
int zp_dim(const zp_inst *I);
void zp_start(const zp_inst *I, double *x0);
void zp_lower(const zp_inst *I, double *lb); /* -HUGE_VAL when unbounded */
void zp_upper(const zp_inst *I, double *ub);
/* Documented minimizer into x; 0 when none is documented. */
int zp_xstar(const zp_inst *I, double *x);

/* Objective: counted, traced and timed. grad may be null. */
double zp_f(zp_inst *I, const double *x, double *grad);
/* Gradient at a point without counting a new evaluation (for peers that ask
   for f and f' in separate calls at the same point); timed. */
void zp_grad(zp_inst *I, const double *x, double *grad);
/* Constraint i (inequalities first, then equalities); grad may be null. Timed. */
double zp_c(zp_inst *I, int i, const double *x, double *grad);
/* All mi+me constraints; jac (row-major, (mi+me) x n) may be null. Timed. */
void zp_call(zp_inst *I, const double *x, double *c, double *jac);
/* Max violation of constraints and bounds at x (not timed, not counted). */
double zp_violation(zp_inst *I, const double *x);
/* Plain objective value without counting or tracing (for self-checks). */
double zp_value(zp_inst *I, const double *x);

/* Counters and trace. */
long zp_nevals(const zp_inst *I);
double zp_user_time(const zp_inst *I);  /* seconds inside problem code */
double zp_f0(const zp_inst *I);         /* value at the first evaluation */
double zp_best(const zp_inst *I);       /* best feasible value (HUGE_VAL if none) */
double zp_last_viol(const zp_inst *I);
/* Trace of improvements of the best feasible value: k-th entry is
   (evaluation number, value). */
int zp_trace_len(const zp_inst *I);
long zp_trace_eval(const zp_inst *I, int k);
double zp_trace_value(const zp_inst *I, int k);
/* Number of improvements recorded at most (older ones are kept, newer ones
   overwrite the last slot), default 4096. */

double zp_now(void); /* monotonic seconds */

#ifdef __cplusplus
}
#endif
#endif
