/*
 * zefra/support.h - the stopping record and its tests, the timer, messages,
 * constraint helpers and floating-point classification shared by every
 * algorithm of the library.
 */
#ifndef ZEFRA_SUPPORT_H
#define ZEFRA_SUPPORT_H

#include <stdarg.h>
#include <zefra.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One stored constraint, scalar (f) or vector-valued (mf). */
typedef struct {
    unsigned m;        /* number of components (1 for a scalar constraint) */
    zefra_func f;      /* scalar callback, or null when mf is used */
    zefra_mfunc mf;    /* vector callback, or null when f is used */
    zefra_precond pre; /* preconditioner of a scalar constraint, or null */
    void *f_data;      /* user data passed to f or mf */
    double *tol;       /* m non-negative tolerances */
} zefra_constraint;

/* The stopping record the driver fills before a run and every algorithm reads. */
typedef struct {
    unsigned n;               /* dimension of the x vectors compared */
    double stopval;           /* stop once f <= stopval */
    double ftol_rel;          /* relative objective tolerance (<= 0: off) */
    double ftol_abs;          /* absolute objective tolerance (<= 0: off) */
    double xtol_rel;          /* relative x tolerance (<= 0: off) */
    const double *xtol_abs;   /* n absolute x tolerances, or null (off) */
    const double *x_weights;  /* n weights of the relative x test, or null (all 1) */
    int *nevals;              /* evaluation counter, incremented per objective evaluation */
    int maxeval;              /* evaluation budget (<= 0: none) */
    double maxtime;           /* time budget in seconds (<= 0: none) */
    double start_time;        /* zefra_seconds() when the run began */
    int *force_stop;          /* the optimizer's force-stop flag, or null */
    char **stop_msg;          /* where a stop message is stored, or null */
    zefra_bfunc batch;        /* batch evaluator of the objective, or null (none) */
    void *batch_data;         /* its user data */
} zefra_stopping;

/* 1 when the change from oldf to f is within the objective tolerances. */
ZEFRA_EXPORT int zefra_stop_ftol(const zefra_stopping *s, double f, double oldf);
/* 1 when f reached the stop value or the objective tolerances are met. */
ZEFRA_EXPORT int zefra_stop_f(const zefra_stopping *s, double f, double oldf);
/* 1 when the move from oldx to x is within the x tolerances. */
ZEFRA_EXPORT int zefra_stop_x(const zefra_stopping *s, const double *x, const double *oldx);
/* 1 when the step dx taken to x is within the x tolerances. */
ZEFRA_EXPORT int zefra_stop_dx(const zefra_stopping *s, const double *x, const double *dx);
/* The x test on unit-cube coordinates mapped to [scale_min, scale_max]. */
ZEFRA_EXPORT int zefra_stop_xs(const zefra_stopping *s, const double *xs, const double *oldxs,
                               const double *scale_min, const double *scale_max);
/* 1 when the evaluation budget is used up. */
ZEFRA_EXPORT int zefra_stop_evals(const zefra_stopping *s);
/* 1 when maxtime > 0 seconds have passed since start. */
ZEFRA_EXPORT int zefra_stop_time_(double start, double maxtime);
/* 1 when the run's time budget is used up. */
ZEFRA_EXPORT int zefra_stop_time(const zefra_stopping *s);
/* 1 when the evaluation or the time budget is used up. */
ZEFRA_EXPORT int zefra_stop_evalstime(const zefra_stopping *stop);
/* 1 when a force stop was requested. */
ZEFRA_EXPORT int zefra_stop_forced(const zefra_stopping *stop);

/* Evaluates up to k points (x holds them row after row, n coordinates each)
   with the run's batch evaluator into values, never more points than the
   evaluation budget has left. Returns how many values it stored: 0 when the
   run has no batch evaluator or no budget left. It counts nothing: the
   algorithm counts each value when it uses it, in the serial order. */
ZEFRA_EXPORT unsigned zefra_batch_values(const zefra_stopping *s, unsigned k, unsigned n,
                                         const double *x, double *values);

/* Seconds since the calling thread's first call of this function. */
ZEFRA_EXPORT double zefra_seconds(void);
/* A seed taken from the clock. */
ZEFRA_EXPORT unsigned long zefra_time_seed(void);

/* Total number of components of p constraint records. */
ZEFRA_EXPORT unsigned zefra_count_constraints(unsigned p, const zefra_constraint *c);
/* Largest number of components of one of p constraint records. */
ZEFRA_EXPORT unsigned zefra_max_constraint_dim(unsigned p, const zefra_constraint *c);
/* Evaluates one constraint record at x into result (and grad when non-null). */
ZEFRA_EXPORT void zefra_eval_constraint(double *result, double *grad, const zefra_constraint *c,
                                        unsigned n, const double *x);

/* Formats into a heap buffer that replaces p and returns it. */
ZEFRA_EXPORT char *zefra_vsprintf(char *p, const char *format, va_list ap);
/* Stores a printf-formatted stop message through s->stop_msg, when it is set. */
ZEFRA_EXPORT void zefra_stop_msg(const zefra_stopping *s, const char *format, ...)
    ZEFRA_PRINTF_LIKE(2, 3);

/* 1 for +infinity and -infinity. */
ZEFRA_EXPORT int zefra_isinf(double x);
/* 1 for finite values (not infinite, not NaN). */
ZEFRA_EXPORT int zefra_isfinite(double x);
/* 1 for zeros and subnormals. */
ZEFRA_EXPORT int zefra_istiny(double x);
/* 1 for NaN. */
ZEFRA_EXPORT int zefra_isnan(double x);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_SUPPORT_H */
