/*
 * zefra.h - the public C interface of the Zefra nonlinear optimization library.
 *
 * Valid C99 and C++. A caller creates an optimizer for one algorithm and a
 * dimension, configures it, calls zefra_optimize as often as it likes and
 * destroys it. Every operation that can fail returns a zefra_result; nothing
 * is thrown across this interface.
 *
 * Getters that need a valid handle return a neutral value for a null one:
 * 0 for integer and unsigned results, NaN for double results and null for
 * pointers (zefra_get_algorithm returns ZEFRA_NO_ALGORITHM).
 */
#ifndef ZEFRA_H
#define ZEFRA_H

#include <stddef.h> /* ptrdiff_t */

#if defined(_WIN32)
#  if defined(ZEFRA_BUILDING)
#    define ZEFRA_EXPORT __declspec(dllexport)
#  else
#    define ZEFRA_EXPORT
#  endif
#else
#  define ZEFRA_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#  define ZEFRA_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#  define ZEFRA_PRINTF_LIKE(fmt, first)
#endif

/* The version of this header; zefra_version reports the library's. */
#define ZEFRA_VERSION_MAJOR 2
#define ZEFRA_VERSION_MINOR 7
#define ZEFRA_VERSION_BUGFIX 1

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Algorithm ids and result codes                                            */
/* ------------------------------------------------------------------------ */

typedef enum {
    ZEFRA_GN_DIRECT = 0,
    ZEFRA_GN_DIRECT_L,
    ZEFRA_GN_DIRECT_L_RAND,
    ZEFRA_GN_DIRECT_NOSCAL,
    ZEFRA_GN_DIRECT_L_NOSCAL,
    ZEFRA_GN_DIRECT_L_RAND_NOSCAL,
    ZEFRA_GN_ORIG_DIRECT,
    ZEFRA_GN_ORIG_DIRECT_L,
    ZEFRA_GD_STOGO,
    ZEFRA_GD_STOGO_RAND,
    ZEFRA_LD_LBFGS_VERLUND,
    ZEFRA_LD_LBFGS,
    ZEFRA_LN_PRAXIS,
    ZEFRA_LD_VAR1,
    ZEFRA_LD_VAR2,
    ZEFRA_LD_TNEWTON,
    ZEFRA_LD_TNEWTON_RESTART,
    ZEFRA_LD_TNEWTON_PRECOND,
    ZEFRA_LD_TNEWTON_PRECOND_RESTART,
    ZEFRA_GN_CRS2_LM,
    ZEFRA_GN_MLSL,
    ZEFRA_GD_MLSL,
    ZEFRA_GN_MLSL_LDS,
    ZEFRA_GD_MLSL_LDS,
    ZEFRA_LD_MMA,
    ZEFRA_LN_COBYLA,
    ZEFRA_LN_NEWUOA,
    ZEFRA_LN_NEWUOA_BOUND,
    ZEFRA_LN_NELDERMEAD,
    ZEFRA_LN_SBPLX,
    ZEFRA_LN_AUGLAG,
    ZEFRA_LD_AUGLAG,
    ZEFRA_LN_AUGLAG_EQ,
    ZEFRA_LD_AUGLAG_EQ,
    ZEFRA_LN_BOBYQA,
    ZEFRA_GN_ISRES,
    ZEFRA_AUGLAG,
    ZEFRA_AUGLAG_EQ,
    ZEFRA_G_MLSL,
    ZEFRA_G_MLSL_LDS,
    ZEFRA_LD_SLSQP,
    ZEFRA_LD_CCSAQ,
    ZEFRA_GN_ESCH,
    ZEFRA_GN_AGS,
    ZEFRA_NUM_ALGORITHMS, /* 44: the first invalid id */
    ZEFRA_NO_ALGORITHM = -1 /* what zefra_algorithm_from_string returns for an unknown name */
} zefra_algorithm;

typedef enum {
    ZEFRA_FAILURE = -1,
    ZEFRA_INVALID_ARGS = -2,
    ZEFRA_OUT_OF_MEMORY = -3,
    ZEFRA_ROUNDOFF_LIMITED = -4,
    ZEFRA_FORCED_STOP = -5,
    ZEFRA_SUCCESS = 1,
    ZEFRA_STOPVAL_REACHED = 2,
    ZEFRA_FTOL_REACHED = 3,
    ZEFRA_XTOL_REACHED = 4,
    ZEFRA_MAXEVAL_REACHED = 5,
    ZEFRA_MAXTIME_REACHED = 6
} zefra_result;

/* ------------------------------------------------------------------------ */
/* Callback types                                                            */
/* ------------------------------------------------------------------------ */

/* Scalar function (objective or scalar constraint); gradient is null when not wanted. */
typedef double (*zefra_func)(unsigned n, const double *x, double *gradient, void *func_data);
/* Vector constraint: m values into result; gradient null or m x n, row-major. */
typedef void (*zefra_mfunc)(unsigned m, double *result, unsigned n, const double *x,
                            double *gradient, void *func_data);
/* Preconditioner: vpre = H(x) v for a Hessian approximation H. */
typedef void (*zefra_precond)(unsigned n, const double *x, const double *v, double *vpre,
                              void *data);
/* Hook applied to stored user data on copy (returns the new pointer, null = failure) and destroy. */
typedef void *(*zefra_munge)(void *p);
/* Hook used by zefra_munge_data to rewrite every stored user-data pointer. */
typedef void *(*zefra_munge2)(void *p, void *data);
/* Callback of the legacy single-call interface. */
typedef double (*zefra_func_old)(int n, const double *x, double *gradient, void *func_data);

/* Handle of an optimizer. */
typedef struct zefra_opt_s *zefra_opt;

/* ------------------------------------------------------------------------ */
/* Catalogue, result names and version                                       */
/* ------------------------------------------------------------------------ */

/* Stores the library version 2.7.1 in the three integers. */
ZEFRA_EXPORT void zefra_version(int *major, int *minor, int *patch);
/* Long descriptive name of an algorithm id, "UNKNOWN" for an invalid id; never null. */
ZEFRA_EXPORT const char *zefra_algorithm_name(zefra_algorithm a);
/* Short name of an algorithm id ("LN_COBYLA"), null for an invalid id. */
ZEFRA_EXPORT const char *zefra_algorithm_to_string(zefra_algorithm a);
/* Id of a short name (exact, case-sensitive), -1 when none matches. */
ZEFRA_EXPORT zefra_algorithm zefra_algorithm_from_string(const char *name);
/* Name of a result code ("SUCCESS"), null for a value that is not a result. */
ZEFRA_EXPORT const char *zefra_result_to_string(zefra_result r);
/* Result code of a name, FAILURE when none matches. */
ZEFRA_EXPORT zefra_result zefra_result_from_string(const char *name);

/* ------------------------------------------------------------------------ */
/* Lifecycle and user data                                                   */
/* ------------------------------------------------------------------------ */

/* Creates an optimizer for an algorithm id and dimension; null for an invalid id or no memory. */
ZEFRA_EXPORT zefra_opt zefra_create(zefra_algorithm algorithm, unsigned n);
/* Destroys an optimizer and everything it owns; null is ignored. */
ZEFRA_EXPORT void zefra_destroy(zefra_opt opt);
/* Deep copy of an optimizer (user data passed through munge_on_copy); null on failure. */
ZEFRA_EXPORT zefra_opt zefra_copy(const zefra_opt opt);
/* Stores the hooks applied to user data on destroy and on copy. */
ZEFRA_EXPORT void zefra_set_munge(zefra_opt opt, zefra_munge munge_on_destroy,
                                  zefra_munge munge_on_copy);
/* Replaces every stored user-data pointer p by munge(p, data). */
ZEFRA_EXPORT void zefra_munge_data(zefra_opt opt, zefra_munge2 munge, void *data);

/* ------------------------------------------------------------------------ */
/* Error message                                                             */
/* ------------------------------------------------------------------------ */

/* Stores a printf-formatted error message in the optimizer and returns it. */
ZEFRA_EXPORT const char *zefra_set_errmsg(zefra_opt opt, const char *format, ...)
    ZEFRA_PRINTF_LIKE(2, 3);
/* Clears the optimizer's error message. */
ZEFRA_EXPORT void zefra_unset_errmsg(zefra_opt opt);
/* The optimizer's last error message, or null when there is none. */
ZEFRA_EXPORT const char *zefra_get_errmsg(zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Objective                                                                 */
/* ------------------------------------------------------------------------ */

/* Sets an objective to minimize. */
ZEFRA_EXPORT zefra_result zefra_set_min_objective(zefra_opt opt, zefra_func f, void *f_data);
/* Sets an objective to maximize. */
ZEFRA_EXPORT zefra_result zefra_set_max_objective(zefra_opt opt, zefra_func f, void *f_data);
/* Sets an objective to minimize, with a Hessian-vector preconditioner. */
ZEFRA_EXPORT zefra_result zefra_set_precond_min_objective(zefra_opt opt, zefra_func f,
                                                          zefra_precond pre, void *f_data);
/* Sets an objective to maximize, with a Hessian-vector preconditioner. */
ZEFRA_EXPORT zefra_result zefra_set_precond_max_objective(zefra_opt opt, zefra_func f,
                                                          zefra_precond pre, void *f_data);

/* ------------------------------------------------------------------------ */
/* Bounds                                                                    */
/* ------------------------------------------------------------------------ */

/* Copies n lower bounds. */
ZEFRA_EXPORT zefra_result zefra_set_lower_bounds(zefra_opt opt, const double *lb);
/* Copies n upper bounds. */
ZEFRA_EXPORT zefra_result zefra_set_upper_bounds(zefra_opt opt, const double *ub);
/* Sets every lower bound to one value. */
ZEFRA_EXPORT zefra_result zefra_set_lower_bounds1(zefra_opt opt, double lb);
/* Sets every upper bound to one value. */
ZEFRA_EXPORT zefra_result zefra_set_upper_bounds1(zefra_opt opt, double ub);
/* Sets the lower bound of coordinate i. */
ZEFRA_EXPORT zefra_result zefra_set_lower_bound(zefra_opt opt, int i, double lb);
/* Sets the upper bound of coordinate i. */
ZEFRA_EXPORT zefra_result zefra_set_upper_bound(zefra_opt opt, int i, double ub);
/* Copies the n lower bounds out. */
ZEFRA_EXPORT zefra_result zefra_get_lower_bounds(const zefra_opt opt, double *lb);
/* Copies the n upper bounds out. */
ZEFRA_EXPORT zefra_result zefra_get_upper_bounds(const zefra_opt opt, double *ub);

/* ------------------------------------------------------------------------ */
/* Constraints                                                               */
/* ------------------------------------------------------------------------ */

/* Adds a scalar inequality constraint fc(x) <= tol. */
ZEFRA_EXPORT zefra_result zefra_add_inequality_constraint(zefra_opt opt, zefra_func fc,
                                                          void *fc_data, double tol);
/* Adds a scalar inequality constraint with a preconditioner. */
ZEFRA_EXPORT zefra_result zefra_add_precond_inequality_constraint(zefra_opt opt, zefra_func fc,
                                                                  zefra_precond pre,
                                                                  void *fc_data, double tol);
/* Adds m inequality constraints computed by one vector callback (tol may be null). */
ZEFRA_EXPORT zefra_result zefra_add_inequality_mconstraint(zefra_opt opt, unsigned m,
                                                           zefra_mfunc fc, void *fc_data,
                                                           const double *tol);
/* Adds a scalar equality constraint |h(x)| <= tol. */
ZEFRA_EXPORT zefra_result zefra_add_equality_constraint(zefra_opt opt, zefra_func h,
                                                        void *h_data, double tol);
/* Adds a scalar equality constraint with a preconditioner. */
ZEFRA_EXPORT zefra_result zefra_add_precond_equality_constraint(zefra_opt opt, zefra_func h,
                                                                zefra_precond pre, void *h_data,
                                                                double tol);
/* Adds m equality constraints computed by one vector callback (tol may be null). */
ZEFRA_EXPORT zefra_result zefra_add_equality_mconstraint(zefra_opt opt, unsigned m,
                                                         zefra_mfunc h, void *h_data,
                                                         const double *tol);
/* Removes every inequality constraint. */
ZEFRA_EXPORT zefra_result zefra_remove_inequality_constraints(zefra_opt opt);
/* Removes every equality constraint. */
ZEFRA_EXPORT zefra_result zefra_remove_equality_constraints(zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Identity                                                                  */
/* ------------------------------------------------------------------------ */

/* The optimizer's algorithm id. */
ZEFRA_EXPORT zefra_algorithm zefra_get_algorithm(const zefra_opt opt);
/* The optimizer's dimension. */
ZEFRA_EXPORT unsigned zefra_get_dimension(const zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Stopping criteria                                                         */
/* ------------------------------------------------------------------------ */

/* Sets the stop value: stop once an objective value this good is found. */
ZEFRA_EXPORT zefra_result zefra_set_stopval(zefra_opt opt, double stopval);
/* The stop value. */
ZEFRA_EXPORT double zefra_get_stopval(const zefra_opt opt);
/* Sets the relative objective tolerance (<= 0: off). */
ZEFRA_EXPORT zefra_result zefra_set_ftol_rel(zefra_opt opt, double tol);
/* The relative objective tolerance. */
ZEFRA_EXPORT double zefra_get_ftol_rel(const zefra_opt opt);
/* Sets the absolute objective tolerance (<= 0: off). */
ZEFRA_EXPORT zefra_result zefra_set_ftol_abs(zefra_opt opt, double tol);
/* The absolute objective tolerance. */
ZEFRA_EXPORT double zefra_get_ftol_abs(const zefra_opt opt);
/* Sets the relative x tolerance (<= 0: off). */
ZEFRA_EXPORT zefra_result zefra_set_xtol_rel(zefra_opt opt, double tol);
/* The relative x tolerance. */
ZEFRA_EXPORT double zefra_get_xtol_rel(const zefra_opt opt);
/* Copies n absolute x tolerances. */
ZEFRA_EXPORT zefra_result zefra_set_xtol_abs(zefra_opt opt, const double *tol);
/* Sets every absolute x tolerance to one value. */
ZEFRA_EXPORT zefra_result zefra_set_xtol_abs1(zefra_opt opt, double tol);
/* Copies the n absolute x tolerances out (zeros when none are set). */
ZEFRA_EXPORT zefra_result zefra_get_xtol_abs(const zefra_opt opt, double *tol);
/* Copies n non-negative weights of the relative x test. */
ZEFRA_EXPORT zefra_result zefra_set_x_weights(zefra_opt opt, const double *w);
/* Sets every weight of the relative x test to one value. */
ZEFRA_EXPORT zefra_result zefra_set_x_weights1(zefra_opt opt, double w);
/* Copies the n weights out (ones when none are set). */
ZEFRA_EXPORT zefra_result zefra_get_x_weights(const zefra_opt opt, double *w);
/* Sets the evaluation budget (<= 0: none). */
ZEFRA_EXPORT zefra_result zefra_set_maxeval(zefra_opt opt, int maxeval);
/* The evaluation budget. */
ZEFRA_EXPORT int zefra_get_maxeval(const zefra_opt opt);
/* Number of objective evaluations made by the last optimize call. */
ZEFRA_EXPORT int zefra_get_numevals(const zefra_opt opt);
/* Sets the time budget in seconds (<= 0: none). */
ZEFRA_EXPORT zefra_result zefra_set_maxtime(zefra_opt opt, double maxtime);
/* The time budget in seconds. */
ZEFRA_EXPORT double zefra_get_maxtime(const zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Force stop                                                                */
/* ------------------------------------------------------------------------ */

/* Sets the force-stop value on the optimizer and every subordinate it is running. */
ZEFRA_EXPORT zefra_result zefra_set_force_stop(zefra_opt opt, int val);
/* Asks the running optimization to stop (force-stop value 1). */
ZEFRA_EXPORT zefra_result zefra_force_stop(zefra_opt opt);
/* The optimizer's force-stop value. */
ZEFRA_EXPORT int zefra_get_force_stop(const zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Algorithm settings                                                        */
/* ------------------------------------------------------------------------ */

/* Stores a settings copy of local (without objective or constraints) as the subordinate optimizer. */
ZEFRA_EXPORT zefra_result zefra_set_local_optimizer(zefra_opt opt, const zefra_opt local);
/* Sets the population of stochastic algorithms (0: the algorithm's default). */
ZEFRA_EXPORT zefra_result zefra_set_population(zefra_opt opt, unsigned pop);
/* The population setting. */
ZEFRA_EXPORT unsigned zefra_get_population(const zefra_opt opt);
/* Sets the number of stored vectors of limited-memory algorithms (0: default). */
ZEFRA_EXPORT zefra_result zefra_set_vector_storage(zefra_opt opt, unsigned dim);
/* The vector-storage setting. */
ZEFRA_EXPORT unsigned zefra_get_vector_storage(const zefra_opt opt);
/* Copies n nonzero initial steps; null forgets the stored steps. */
ZEFRA_EXPORT zefra_result zefra_set_initial_step(zefra_opt opt, const double *dx);
/* Sets every initial step to one nonzero value. */
ZEFRA_EXPORT zefra_result zefra_set_initial_step1(zefra_opt opt, double dx);
/* Copies out the initial steps (the default ones for x when none are stored). */
ZEFRA_EXPORT zefra_result zefra_get_initial_step(const zefra_opt opt, const double *x, double *dx);
/* Stores the default initial steps for the point x. */
ZEFRA_EXPORT zefra_result zefra_set_default_initial_step(zefra_opt opt, const double *x);

/* ------------------------------------------------------------------------ */
/* Named parameters                                                          */
/* ------------------------------------------------------------------------ */

/* Sets a named numeric parameter (name shorter than 1024 bytes). */
ZEFRA_EXPORT zefra_result zefra_set_param(zefra_opt opt, const char *name, double val);
/* The value of a named parameter, or defaultval when it is not set. */
ZEFRA_EXPORT double zefra_get_param(const zefra_opt opt, const char *name, double defaultval);
/* 1 when a parameter of that name is set, else 0. */
ZEFRA_EXPORT int zefra_has_param(const zefra_opt opt, const char *name);
/* Number of named parameters set. */
ZEFRA_EXPORT unsigned zefra_num_params(const zefra_opt opt);
/* Name of the n-th parameter in the order first set, or null. */
ZEFRA_EXPORT const char *zefra_nth_param(const zefra_opt opt, unsigned n);

/* ------------------------------------------------------------------------ */
/* Optimization                                                              */
/* ------------------------------------------------------------------------ */

/* Runs the optimization from x; on return x is the best point and *opt_f its value. */
ZEFRA_EXPORT zefra_result zefra_optimize(zefra_opt opt, double *x, double *opt_f);
/* zefra_optimize under tighter evaluation and time budgets (<= 0 keeps the stored one). */
ZEFRA_EXPORT zefra_result zefra_optimize_limited(zefra_opt opt, double *x, double *minf,
                                                 int maxeval, double maxtime);

/* Process-wide defaults (unsynchronized): local algorithms of composite methods, */
/* their evaluation budget, and the population of stochastic algorithms.          */
ZEFRA_EXPORT extern zefra_algorithm zefra_local_search_alg_deriv;
ZEFRA_EXPORT extern zefra_algorithm zefra_local_search_alg_nonderiv;
ZEFRA_EXPORT extern int zefra_local_search_maxeval;
ZEFRA_EXPORT extern unsigned zefra_stochastic_population;

/* ------------------------------------------------------------------------ */
/* Legacy single-call interface                                              */
/* ------------------------------------------------------------------------ */

/* Reads the default local algorithms and their evaluation budget. */
ZEFRA_EXPORT void zefra_get_local_search_algorithm(zefra_algorithm *deriv,
                                                   zefra_algorithm *nonderiv, int *maxeval);
/* Sets the default local algorithms and their evaluation budget. */
ZEFRA_EXPORT void zefra_set_local_search_algorithm(zefra_algorithm deriv,
                                                   zefra_algorithm nonderiv, int maxeval);
/* The default population of stochastic algorithms. */
ZEFRA_EXPORT int zefra_get_stochastic_population(void);
/* Sets the default population of stochastic algorithms (negative: 0). */
ZEFRA_EXPORT void zefra_set_stochastic_population(int pop);

/* Minimizes f subject to m inequality and p equality constraints in one call. */
ZEFRA_EXPORT zefra_result zefra_minimize_econstrained(
    zefra_algorithm algorithm, int n, zefra_func_old f, void *f_data, int m, zefra_func_old fc,
    void *fc_data, ptrdiff_t fc_datum_size, int p, zefra_func_old h, void *h_data,
    ptrdiff_t h_datum_size, const double *lb, const double *ub, double *x, double *minf,
    double minf_max, double ftol_rel, double ftol_abs, double xtol_rel, const double *xtol_abs,
    double htol_rel, double htol_abs, int maxeval, double maxtime);
/* Minimizes f subject to m inequality constraints in one call. */
ZEFRA_EXPORT zefra_result zefra_minimize_constrained(
    zefra_algorithm algorithm, int n, zefra_func_old f, void *f_data, int m, zefra_func_old fc,
    void *fc_data, ptrdiff_t fc_datum_size, const double *lb, const double *ub, double *x,
    double *minf, double minf_max, double ftol_rel, double ftol_abs, double xtol_rel,
    const double *xtol_abs, int maxeval, double maxtime);
/* Minimizes f within bounds in one call. */
ZEFRA_EXPORT zefra_result zefra_minimize(zefra_algorithm algorithm, int n, zefra_func_old f,
                                         void *f_data, const double *lb, const double *ub,
                                         double *x, double *minf, double minf_max,
                                         double ftol_rel, double ftol_abs, double xtol_rel,
                                         const double *xtol_abs, int maxeval, double maxtime);

/* ------------------------------------------------------------------------ */
/* Seeding of the per-thread random generator                                */
/* ------------------------------------------------------------------------ */

/* Seeds the calling thread's generator, making later runs on it reproducible. */
ZEFRA_EXPORT void zefra_srand(unsigned long seed);
/* Seeds the calling thread's generator from the clock and the process id. */
ZEFRA_EXPORT void zefra_srand_time(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_H */
