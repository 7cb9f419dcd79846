/**
 * @file zefra.h
 * @brief The public C interface of the Zefra nonlinear optimization library.
 *
 * Valid C99 and C++. A caller creates an optimizer for one algorithm and a
 * dimension, configures it, calls zefra_optimize as often as it likes and
 * destroys it. Every operation that can fail returns a zefra_result; nothing
 * is thrown across this interface. C++ programs may use zefra.hpp instead.
 *
 * Conventions that hold for every operation below unless its own text says
 * otherwise:
 * - A null handle gives ZEFRA_INVALID_ARGS without a message from every
 *   operation that returns a zefra_result. Getters that need a valid handle
 *   return a neutral value for a null one: 0 for integer and unsigned
 *   results, NaN for double results and null for pointers
 *   (zefra_get_algorithm returns ZEFRA_NO_ALGORITHM).
 * - Each optimizer keeps one error message. Every operation that returns a
 *   zefra_result first clears it, so after a successful call
 *   zefra_get_errmsg returns null; the exceptions are zefra_set_param (which
 *   never clears it) and zefra_set_x_weights1 and zefra_get_x_weights (which
 *   set their message before clearing). The getters of arrays
 *   (zefra_get_lower_bounds, zefra_get_upper_bounds, zefra_get_xtol_abs,
 *   zefra_get_x_weights, zefra_get_initial_step) clear it too. zefra_set_munge,
 *   zefra_munge_data, zefra_get_algorithm, zefra_get_dimension and the plain
 *   value getters leave it alone.
 * - The text returned by zefra_get_errmsg belongs to the optimizer and stays
 *   valid only until the next call on the same optimizer that sets or clears
 *   the message (any of the operations above, a run, zefra_destroy): copy it
 *   if you need it longer.
 * - Results: ZEFRA_SUCCESS on success; ZEFRA_INVALID_ARGS for a bad argument
 *   (with the message quoted in the operation's text, or none);
 *   ZEFRA_OUT_OF_MEMORY, without a message, when an allocation fails, with the
 *   previous setting left in place.
 * - A NaN is refused wherever a number is required (bounds, tolerances,
 *   weights, initial steps, the stop value, the time budget, constraint
 *   tolerances, named parameters, the starting point): ZEFRA_INVALID_ARGS
 *   with a message naming the argument and its index ("lower bound 1 is
 *   NaN", "xtol_rel is NaN", "initial step 0 is NaN", "parameter %s is NaN",
 *   "starting point 2 is NaN"), nothing changed. Values documented as "off"
 *   (a tolerance or budget <= 0) keep that meaning.
 * - While a run of zefra_optimize or zefra_optimize_limited owns an
 *   optimizer, every operation that would change it (the setters, adding and
 *   removing constraints, zefra_set_local_optimizer, zefra_set_param, the
 *   munge hooks, a second run) is refused with ZEFRA_INVALID_ARGS (the munge
 *   hooks do nothing) and changes nothing, whether it comes from a callback
 *   of the run, of a local optimizer it runs, or from another thread;
 *   zefra_get_errmsg then returns "the optimizer is running" until the run
 *   ends. zefra_force_stop, the getters and zefra_get_errmsg stay allowed and
 *   leave the record (and the run's message) as they are.
 * - Arrays passed in are copied, and may be freed or reused at once. Arrays
 *   passed out must hold n doubles (n the optimizer's dimension). User-data
 *   pointers are never freed by the library: the optimizer hands each one to
 *   its munge_on_destroy hook (zefra_set_munge) when it gives it up.
 * - An optimizer must not be used by two threads at once; distinct
 *   optimizers are independent.
 * - The library opens no files, with one exception: the journal of an
 *   optimizer (zefra_set_journal), opened only by a run (and zefra_tell) of
 *   an optimizer the caller gave one.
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
/** @brief Major version of this header (zefra_version reports the library's at run time). */
#define ZEFRA_VERSION_MAJOR 2
/** @brief Minor version of this header. */
#define ZEFRA_VERSION_MINOR 7
/** @brief Bug-fix level of this header. */
#define ZEFRA_VERSION_BUGFIX 1

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Algorithm ids and result codes                                            */
/* ------------------------------------------------------------------------ */

/**
 * @brief Algorithm ids 0-43. G global or L local, N no derivatives or D
 * gradient-based; names without that prefix need a subordinate optimizer set
 * with zefra_set_local_optimizer.
 */
typedef enum {
    ZEFRA_GN_DIRECT = 0,                   /**< DIRECT (global, no-derivative) */
    ZEFRA_GN_DIRECT_L,                     /**< DIRECT-L, locally biased */
    ZEFRA_GN_DIRECT_L_RAND,                /**< randomized DIRECT-L */
    ZEFRA_GN_DIRECT_NOSCAL,                /**< DIRECT without rescaling */
    ZEFRA_GN_DIRECT_L_NOSCAL,              /**< DIRECT-L without rescaling */
    ZEFRA_GN_DIRECT_L_RAND_NOSCAL,         /**< randomized DIRECT-L without rescaling */
    ZEFRA_GN_ORIG_DIRECT,                  /**< original DIRECT; inequality constraints */
    ZEFRA_GN_ORIG_DIRECT_L,                /**< original DIRECT-L; inequality constraints */
    ZEFRA_GD_STOGO,                        /**< StoGO branch-and-bound with BFGS */
    ZEFRA_GD_STOGO_RAND,                   /**< StoGO with randomized search */
    ZEFRA_LD_LBFGS_VERLUND,                /**< not built: zefra_optimize rejects it */
    ZEFRA_LD_LBFGS,                        /**< limited-memory BFGS */
    ZEFRA_LN_PRAXIS,                       /**< Brent's principal-axis method */
    ZEFRA_LD_VAR1,                         /**< shifted limited-memory variable metric, rank 1 */
    ZEFRA_LD_VAR2,                         /**< shifted limited-memory variable metric, rank 2 */
    ZEFRA_LD_TNEWTON,                      /**< truncated Newton */
    ZEFRA_LD_TNEWTON_RESTART,              /**< truncated Newton with restarting */
    ZEFRA_LD_TNEWTON_PRECOND,              /**< preconditioned truncated Newton */
    ZEFRA_LD_TNEWTON_PRECOND_RESTART,      /**< preconditioned truncated Newton with restarting */
    ZEFRA_GN_CRS2_LM,                      /**< controlled random search with local mutation */
    ZEFRA_GN_MLSL,                         /**< multi-level single-linkage, random */
    ZEFRA_GD_MLSL,                         /**< multi-level single-linkage, random, gradient-based */
    ZEFRA_GN_MLSL_LDS,                     /**< multi-level single-linkage, quasi-random */
    ZEFRA_GD_MLSL_LDS,                     /**< the same, gradient-based */
    ZEFRA_LD_MMA,                          /**< method of moving asymptotes; inequalities */
    ZEFRA_LN_COBYLA,                       /**< COBYLA; inequalities and equalities */
    ZEFRA_LN_NEWUOA,                       /**< NEWUOA, unconstrained (bounds are ignored) */
    ZEFRA_LN_NEWUOA_BOUND,                 /**< NEWUOA with bounds */
    ZEFRA_LN_NELDERMEAD,                   /**< Nelder-Mead simplex */
    ZEFRA_LN_SBPLX,                        /**< Sbplx subspace simplex */
    ZEFRA_LN_AUGLAG,                       /**< augmented Lagrangian, derivative-free subsidiary */
    ZEFRA_LD_AUGLAG,                       /**< augmented Lagrangian, gradient-based subsidiary */
    ZEFRA_LN_AUGLAG_EQ,                    /**< augmented Lagrangian for equalities, derivative-free */
    ZEFRA_LD_AUGLAG_EQ,                    /**< augmented Lagrangian for equalities, gradient-based */
    ZEFRA_LN_BOBYQA,                       /**< BOBYQA bound-constrained quadratic models */
    ZEFRA_GN_ISRES,                        /**< ISRES evolution strategy; inequalities and equalities */
    ZEFRA_AUGLAG,                          /**< augmented Lagrangian, caller's local optimizer */
    ZEFRA_AUGLAG_EQ,                       /**< the same for equalities */
    ZEFRA_G_MLSL,                          /**< MLSL with the caller's local optimizer */
    ZEFRA_G_MLSL_LDS,                      /**< quasi-random MLSL with the caller's local optimizer */
    ZEFRA_LD_SLSQP,                        /**< sequential quadratic programming; inequalities and equalities */
    ZEFRA_LD_CCSAQ,                        /**< CCSA with quadratic approximations; inequalities */
    ZEFRA_GN_ESCH,                         /**< ESCH evolution strategy */
    ZEFRA_GN_AGS,                          /**< AGS space-filling-curve method; inequalities */
    ZEFRA_NUM_ALGORITHMS, /**< 44: the first invalid id */
    ZEFRA_NO_ALGORITHM = -1 /**< what zefra_algorithm_from_string returns for an unknown name */
} zefra_algorithm;

/** @brief Result codes: failures are negative, successes positive; 0 is not a result. */
typedef enum {
    ZEFRA_FAILURE = -1,          /**< generic failure; see the message */
    ZEFRA_INVALID_ARGS = -2,     /**< invalid arguments or settings */
    ZEFRA_OUT_OF_MEMORY = -3,    /**< memory ran out */
    ZEFRA_ROUNDOFF_LIMITED = -4, /**< rounding errors prevented further progress; x is the best point */
    ZEFRA_FORCED_STOP = -5,      /**< stopped by a force-stop request; x is the best point */
    ZEFRA_SUCCESS = 1,           /**< generic success */
    ZEFRA_STOPVAL_REACHED = 2,   /**< an objective value at least as good as the stop value was found */
    ZEFRA_FTOL_REACHED = 3,      /**< the objective tolerance (relative or absolute) was met */
    ZEFRA_XTOL_REACHED = 4,      /**< the x tolerance (relative or absolute) was met */
    ZEFRA_MAXEVAL_REACHED = 5,   /**< the evaluation budget was used up */
    ZEFRA_MAXTIME_REACHED = 6    /**< the time budget was used up */
} zefra_result;

/* ------------------------------------------------------------------------ */
/* Callback types                                                            */
/* ------------------------------------------------------------------------ */

/**
 * @brief Scalar function: the objective or a scalar constraint.
 *
 * Receives the n coordinates in x; when gradient is not null it must store
 * df/dx_j in gradient[j] for j = 0..n-1 (it is null when the algorithm needs
 * no gradient). func_data is the pointer registered with the function.
 * Returns the value; NaN and infinities are allowed. The arrays are valid only
 * during the call.
 */
typedef double (*zefra_func)(unsigned n, const double *x, double *gradient, void *func_data);
/**
 * @brief Vector constraint: stores m values in result; gradient is null or an
 * m x n array stored row after row, gradient[i*n + j] = d result_i / d x_j.
 */
typedef void (*zefra_mfunc)(unsigned m, double *result, unsigned n, const double *x,
                            double *gradient, void *func_data);
/**
 * @brief Batch evaluator of the objective: stores in result[i] the objective's
 * value at the point x + i*n, for i = 0..m-1 (x holds m points of n
 * coordinates, row after row).
 *
 * It evaluates the same objective as the one set by zefra_set_min_objective
 * or zefra_set_max_objective (the value as the caller defines it, not
 * negated for maximization), without gradients, in whatever way it likes:
 * threads, processes, machines. The arrays are valid only during the call.
 */
typedef void (*zefra_bfunc)(unsigned m, double *result, unsigned n, const double *x,
                            void *func_data);
/**
 * @brief Observer of a run: called after each objective value the run
 * receives (see zefra_set_observer).
 *
 * x holds the n coordinates of the point in the caller's full dimension
 * (fixed variables included), f the value there as the caller's objective or
 * batch evaluator returned it (not negated when maximizing), best_f the
 * least value received so far in the run (the greatest when maximizing;
 * NaN values are passed over, and best_f is NaN while every value was NaN).
 * data is the pointer registered with the observer. The array is valid only
 * during the call.
 */
typedef void (*zefra_observer)(unsigned n, const double *x, double f, double best_f,
                               void *data);
/** @brief Preconditioner: stores vpre = H(x) v for a Hessian approximation H (n values). */
typedef void (*zefra_precond)(unsigned n, const double *x, const double *v, double *vpre,
                              void *data);
/**
 * @brief Hook applied to stored user data: on copy it returns the pointer the
 * copy stores (null = the copy fails), on destroy its result is ignored.
 */
typedef void *(*zefra_munge)(void *p);
/** @brief Hook used by zefra_munge_data: returns the pointer that replaces p. */
typedef void *(*zefra_munge2)(void *p, void *data);
/** @brief Callback of the legacy single-call interface (a signed n, otherwise as zefra_func). */
typedef double (*zefra_func_old)(int n, const double *x, double *gradient, void *func_data);

/** @brief Handle of an optimizer; created by zefra_create or zefra_copy, released by zefra_destroy. */
typedef struct zefra_opt_s *zefra_opt;

/* ------------------------------------------------------------------------ */
/* Catalogue, result names and version                                       */
/* ------------------------------------------------------------------------ */

/**
 * @brief Stores the library version 2.7.1 in the three integers.
 * @param major receives the major version; must be valid
 * @param minor receives the minor version; must be valid
 * @param patch receives the patch level; must be valid
 */
ZEFRA_EXPORT void zefra_version(int *major, int *minor, int *patch);
/**
 * @brief Long descriptive name of an algorithm id.
 * @param a algorithm id
 * @return static text, "UNKNOWN" for an id outside 0-43; never null
 */
ZEFRA_EXPORT const char *zefra_algorithm_name(zefra_algorithm a);
/**
 * @brief Short name of an algorithm id ("LN_COBYLA").
 * @param a algorithm id
 * @return static text, null for an id outside 0-43
 */
ZEFRA_EXPORT const char *zefra_algorithm_to_string(zefra_algorithm a);
/**
 * @brief Id of a short name (exact, case-sensitive comparison).
 * @param name the short name, or null
 * @return the id; ZEFRA_NO_ALGORITHM (-1) for null or an unknown name
 */
ZEFRA_EXPORT zefra_algorithm zefra_algorithm_from_string(const char *name);
/**
 * @brief Name of a result code ("SUCCESS").
 * @param r result code
 * @return static text, null for a value that is not a result (0, below -5, above 6)
 */
ZEFRA_EXPORT const char *zefra_result_to_string(zefra_result r);
/**
 * @brief Result code of a name (exact, case-sensitive comparison).
 * @param name the name, or null
 * @return the code; ZEFRA_FAILURE for null or an unknown name (so an unknown
 *         name cannot be told apart from "FAILURE")
 */
ZEFRA_EXPORT zefra_result zefra_result_from_string(const char *name);

/* ------------------------------------------------------------------------ */
/* Lifecycle and user data                                                   */
/* ------------------------------------------------------------------------ */

/**
 * @brief Creates an optimizer for an algorithm and a dimension, both fixed for its life.
 *
 * Bounds start at -inf and +inf, every tolerance and budget is off, there is
 * no objective (zefra_optimize fails until one is set).
 * @param algorithm algorithm id 0-43
 * @param n number of variables (0 is allowed)
 * @return the new optimizer, owned by the caller (release it with
 *         zefra_destroy); null for an id outside 0-43 or when memory runs out
 */
ZEFRA_EXPORT zefra_opt zefra_create(zefra_algorithm algorithm, unsigned n);
/**
 * @brief Destroys an optimizer and everything it owns, its local optimizer included.
 *
 * Applies munge_on_destroy (when set) to the objective's user data and then to
 * each constraint's, null pointers included. Texts and arrays obtained from the
 * optimizer become invalid.
 * @param opt the optimizer; null is ignored
 */
ZEFRA_EXPORT void zefra_destroy(zefra_opt opt);
/**
 * @brief Deep copy of an optimizer: problem, settings, named parameters and local optimizer.
 *
 * Each non-null user-data pointer is passed through munge_on_copy when that
 * hook is set (the copy stores what it returns); without the hook the copy
 * shares the pointers. The copy has no message; the evaluation count and the
 * force-stop value are copied.
 * @param opt the optimizer to copy (unchanged); null gives null
 * @return the copy, owned by the caller; null when memory runs out or a
 *         munge_on_copy call returns null (no user data is then released on
 *         the copy's behalf)
 */
ZEFRA_EXPORT zefra_opt zefra_copy(const zefra_opt opt);
/**
 * @brief Stores the hooks applied to user data on destroy and on copy (either may be null).
 *
 * munge_on_destroy receives each user-data pointer the optimizer gives up (when
 * it is destroyed, when an objective is replaced, when constraints are removed,
 * when an add fails); munge_on_copy is applied by zefra_copy. The message is
 * not touched.
 * @param opt the optimizer; null is ignored
 * @param munge_on_destroy hook for released data, or null
 * @param munge_on_copy hook for copied data, or null
 */
ZEFRA_EXPORT void zefra_set_munge(zefra_opt opt, zefra_munge munge_on_destroy,
                                  zefra_munge munge_on_copy);
/**
 * @brief Replaces every stored user-data pointer p by munge(p, data).
 *
 * The objective's pointer first, then each inequality and each equality
 * constraint's, in the order added, then the batch evaluator's and the observer's when one is set; null pointers are passed too and the
 * results stored unchecked. The message is not touched.
 * @param opt the optimizer; null does nothing
 * @param munge the rewriting hook; null does nothing
 * @param data passed to every call of munge
 */
ZEFRA_EXPORT void zefra_munge_data(zefra_opt opt, zefra_munge2 munge, void *data);

/* ------------------------------------------------------------------------ */
/* Error message                                                             */
/* ------------------------------------------------------------------------ */

/**
 * @brief Stores a printf-formatted error message in the optimizer and returns it.
 * @param opt the optimizer; null stores nothing and returns null
 * @param format printf format, followed by its arguments
 * @return the stored text, owned by the optimizer and valid until the next call
 *         that sets or clears the message; null when memory runs out before
 *         any message was held (a message that cannot grow is kept truncated)
 */
ZEFRA_EXPORT const char *zefra_set_errmsg(zefra_opt opt, const char *format, ...)
    ZEFRA_PRINTF_LIKE(2, 3);
/**
 * @brief Clears the optimizer's error message; earlier texts from zefra_get_errmsg become invalid.
 * @param opt the optimizer; null is ignored
 */
ZEFRA_EXPORT void zefra_unset_errmsg(zefra_opt opt);
/**
 * @brief The optimizer's last error message.
 * @param opt the optimizer
 * @return the text, or null when there is none or opt is null. It belongs to the
 *         optimizer and stays valid only until the next call on the same
 *         optimizer that sets or clears the message: every operation returning a
 *         zefra_result except zefra_set_param, the array getters, a run, and
 *         zefra_destroy. During a run, after a call refused because the
 *         optimizer is running: "the optimizer is running" (a constant text).
 */
ZEFRA_EXPORT const char *zefra_get_errmsg(zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Objective                                                                 */
/* ------------------------------------------------------------------------ */

/**
 * @brief Sets an objective to minimize.
 *
 * The previous objective's user data goes to munge_on_destroy (even when it
 * equals f_data); the optimizer holds f_data from now on. A stop value of
 * +inf (the maximizing default) becomes -inf; a finite one is kept. A null f
 * is accepted here and reported by zefra_optimize.
 * @param opt the optimizer
 * @param f the objective
 * @param f_data passed to every call of f
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_min_objective(zefra_opt opt, zefra_func f, void *f_data);
/**
 * @brief Sets an objective to maximize; as zefra_set_min_objective, with a stop
 * value of -inf (the minimizing default) becoming +inf.
 * @param opt the optimizer
 * @param f the objective
 * @param f_data passed to every call of f
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_max_objective(zefra_opt opt, zefra_func f, void *f_data);
/**
 * @brief Sets a batch evaluator of the objective, or removes it (bf null).
 *
 * With a batch evaluator, the methods that choose several points before they
 * need any of their values hand such a set to bf in one call, at most as many
 * points as the evaluation budget has left: the original DIRECT (ids 6 and 7)
 * the new centres of an iteration, the tree DIRECT (ids 0-5) the centres of
 * the rectangles it divides in an iteration (which ones depends on the best
 * value, which the iteration's own divisions may lower: a batch holds those
 * it divides if the best value stays as it is, and one it then skips keeps
 * its values until it is divided later; ids 2 and 5 end a batch before a
 * rectangle whose side they draw at random), CRS2 (19) its initial population,
 * MLSL (20-23, 38, 39) the sample points of each round (the first with the
 * starting point), ISRES (35) each generation, ESCH (42) its first parents
 * and each generation of offspring, Nelder-Mead (28) its starting point with the first
 * vertex (the later vertices step from the best point so far) and the moved
 * vertices of each shrink, Sbplx (29) the same sets of each subspace's run,
 * COBYLA (25) its starting point with the first step (the later vertices step
 * from the better point), NEWUOA (26, 27) and BOBYQA (34) the first 2n + 1
 * points of their interpolation set.
 * Every other evaluation calls the objective itself, and so does every
 * evaluation that needs a gradient; the objective set by
 * zefra_set_min_objective or zefra_set_max_objective is still required.
 *
 * The values are used in the order of the serial run, so x, the value, the
 * result and the evaluation count are the same as without a batch evaluator
 * (when bf computes the same values as the objective). The evaluation count
 * counts the values used: when a stop condition falls inside a batch (the stop
 * value reached, the evaluation budget, the time budget, a force stop) the
 * rest of that batch was computed in vain. A force stop requested while a
 * batch is evaluated acts as one requested by the objective at the batch's
 * first point. Maximization, fixed variables, the augmented Lagrangian (ids
 * 30-33, 36, 37) and MLSL's local searches pass batches on to the method that
 * runs; a batch evaluator set on the local optimizer itself is not used (it
 * would evaluate the caller's objective, not the subproblem's).
 *
 * Every slot of the m values holds NaN when bf is called: a value bf does not
 * write reads as a failed evaluation (NaN), never as a number, so a short or
 * empty batch never makes a reported value smaller than the objective's value
 * at the returned point.
 *
 * Ownership of bf_data as for zefra_set_min_objective's f_data: the previous
 * batch evaluator's user data goes to munge_on_destroy, zefra_copy applies
 * munge_on_copy to it.
 * @param opt the optimizer
 * @param bf the batch evaluator, or null for none
 * @param bf_data passed to every call of bf
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_batch_objective(zefra_opt opt, zefra_bfunc bf, void *bf_data);
/**
 * @brief Sets the observer of the optimizer's runs, or removes it (observer null).
 *
 * During zefra_optimize the observer is called after each value the run
 * receives from the objective or the batch evaluator, before the method uses
 * it: once per call of the objective, and once per point of a batch, in the
 * batch's order, after the batch evaluator returns (also for the values of a
 * batch the method then leaves unused, see zefra_set_batch_objective). It sees
 * the caller's point and value (see zefra_observer) also when maximizing,
 * when fixed variables are eliminated and in the subordinate runs of the
 * composite methods (their calls of the caller's objective are the outer
 * run's). It may call zefra_force_stop on the optimizer, which stops the run
 * as one requested by the objective would. A local optimizer stored with
 * zefra_set_local_optimizer does not keep an observer.
 *
 * Ownership of data as for the batch evaluator's bf_data: the previous
 * observer's data goes to munge_on_destroy, zefra_copy applies munge_on_copy
 * to it and zefra_munge_data rewrites it (after the batch evaluator's).
 * @param opt the optimizer
 * @param observer the observer, or null for none
 * @param data passed to every call of observer
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_observer(zefra_opt opt, zefra_observer observer, void *data);
/**
 * @brief Sets an objective to minimize with a Hessian-vector preconditioner
 * (used by ZEFRA_LD_CCSAQ); otherwise as zefra_set_min_objective.
 * @param opt the optimizer
 * @param f the objective
 * @param pre the preconditioner, or null
 * @param f_data passed to every call of f and pre
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_precond_min_objective(zefra_opt opt, zefra_func f,
                                                          zefra_precond pre, void *f_data);
/**
 * @brief Sets an objective to maximize with a Hessian-vector preconditioner;
 * otherwise as zefra_set_max_objective.
 * @param opt the optimizer
 * @param f the objective
 * @param pre the preconditioner, or null
 * @param f_data passed to every call of f and pre
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_precond_max_objective(zefra_opt opt, zefra_func f,
                                                          zefra_precond pre, void *f_data);

/* ------------------------------------------------------------------------ */
/* Bounds                                                                    */
/* ------------------------------------------------------------------------ */

/**
 * @brief Copies n lower bounds.
 *
 * Two bounds closer than the smallest normal double are made exactly equal
 * (the coordinate is then fixed).
 * @param opt the optimizer
 * @param lb n values; may be null only when n is 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS (no message) for a null opt, or a
 *         null lb with n > 0 (nothing changes)
 */
ZEFRA_EXPORT zefra_result zefra_set_lower_bounds(zefra_opt opt, const double *lb);
/**
 * @brief Copies n upper bounds; as zefra_set_lower_bounds.
 * @param opt the optimizer
 * @param ub n values; may be null only when n is 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS (no message) for a null opt, or a
 *         null ub with n > 0 (nothing changes)
 */
ZEFRA_EXPORT zefra_result zefra_set_upper_bounds(zefra_opt opt, const double *ub);
/**
 * @brief Sets every lower bound to one value.
 * @param opt the optimizer
 * @param lb the value
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_lower_bounds1(zefra_opt opt, double lb);
/**
 * @brief Sets every upper bound to one value.
 * @param opt the optimizer
 * @param ub the value
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_upper_bounds1(zefra_opt opt, double ub);
/**
 * @brief Sets the lower bound of coordinate i.
 * @param opt the optimizer
 * @param i coordinate, 0..n-1
 * @param lb the value
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, or with the message
 *         "invalid bound index" for i outside 0..n-1
 */
ZEFRA_EXPORT zefra_result zefra_set_lower_bound(zefra_opt opt, int i, double lb);
/**
 * @brief Sets the upper bound of coordinate i.
 * @param opt the optimizer
 * @param i coordinate, 0..n-1
 * @param ub the value
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, or with the message
 *         "invalid bound index" for i outside 0..n-1
 */
ZEFRA_EXPORT zefra_result zefra_set_upper_bound(zefra_opt opt, int i, double ub);
/**
 * @brief Copies the n lower bounds out (clears the message).
 * @param opt the optimizer
 * @param lb receives n values; may be null only when n is 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS (no message) for a null opt, or a
 *         null lb with n > 0
 */
ZEFRA_EXPORT zefra_result zefra_get_lower_bounds(const zefra_opt opt, double *lb);
/**
 * @brief Copies the n upper bounds out (clears the message).
 * @param opt the optimizer
 * @param ub receives n values; may be null only when n is 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS (no message) for a null opt, or a
 *         null ub with n > 0
 */
ZEFRA_EXPORT zefra_result zefra_get_upper_bounds(const zefra_opt opt, double *ub);

/* ------------------------------------------------------------------------ */
/* Constraints                                                               */
/* ------------------------------------------------------------------------ */

/**
 * @brief Adds a scalar inequality constraint fc(x) <= tol.
 *
 * Accepted by ids 6, 7, 24, 25, 30-33, 35-37, 40, 41 and 43. On success the
 * optimizer holds fc_data; on failure fc_data goes to munge_on_destroy at once
 * and nothing is stored.
 * @param opt the optimizer
 * @param fc the constraint function
 * @param fc_data passed to every call of fc
 * @param tol tolerance, >= 0 (a NaN is refused: "constraint tolerance 0 is NaN")
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt (no hook is applied),
 *         with "invalid algorithm for constraints" for an algorithm that takes
 *         none, with "negative constraint tolerance", or without a message for a
 *         null fc; ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_add_inequality_constraint(zefra_opt opt, zefra_func fc,
                                                          void *fc_data, double tol);
/**
 * @brief Adds a scalar inequality constraint with a preconditioner; otherwise as
 * zefra_add_inequality_constraint.
 * @param opt the optimizer
 * @param fc the constraint function
 * @param pre its preconditioner, or null
 * @param fc_data passed to every call of fc and pre
 * @param tol tolerance, >= 0
 * @return as zefra_add_inequality_constraint
 */
ZEFRA_EXPORT zefra_result zefra_add_precond_inequality_constraint(zefra_opt opt, zefra_func fc,
                                                                  zefra_precond pre,
                                                                  void *fc_data, double tol);
/**
 * @brief Adds m inequality constraints computed by one vector callback.
 *
 * With m = 0 nothing is stored, fc_data goes to munge_on_destroy (when opt is
 * not null) and the result is ZEFRA_SUCCESS, for any algorithm and even for a
 * null opt. Otherwise as zefra_add_inequality_constraint.
 * @param opt the optimizer
 * @param m number of components
 * @param fc the vector constraint function
 * @param fc_data passed to every call of fc
 * @param tol m tolerances >= 0, or null for zeros
 * @return as zefra_add_inequality_constraint
 */
ZEFRA_EXPORT zefra_result zefra_add_inequality_mconstraint(zefra_opt opt, unsigned m,
                                                           zefra_mfunc fc, void *fc_data,
                                                           const double *tol);
/**
 * @brief Adds a scalar equality constraint |h(x)| <= tol.
 *
 * Accepted by ids 25, 30-33, 35-37 and 40; the equality components of an
 * optimizer may not exceed n. Ownership of h_data as for
 * zefra_add_inequality_constraint.
 * @param opt the optimizer
 * @param h the constraint function
 * @param h_data passed to every call of h
 * @param tol tolerance, >= 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, with "invalid
 *         algorithm for constraints", with "too many equality constraints", with
 *         "negative constraint tolerance", or without a message for a null h;
 *         ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_add_equality_constraint(zefra_opt opt, zefra_func h,
                                                        void *h_data, double tol);
/**
 * @brief Adds a scalar equality constraint with a preconditioner; otherwise as
 * zefra_add_equality_constraint.
 * @param opt the optimizer
 * @param h the constraint function
 * @param pre its preconditioner, or null
 * @param h_data passed to every call of h and pre
 * @param tol tolerance, >= 0
 * @return as zefra_add_equality_constraint
 */
ZEFRA_EXPORT zefra_result zefra_add_precond_equality_constraint(zefra_opt opt, zefra_func h,
                                                                zefra_precond pre, void *h_data,
                                                                double tol);
/**
 * @brief Adds m equality constraints computed by one vector callback; m = 0 as
 * for zefra_add_inequality_mconstraint, otherwise as zefra_add_equality_constraint.
 * @param opt the optimizer
 * @param m number of components
 * @param h the vector constraint function
 * @param h_data passed to every call of h
 * @param tol m tolerances >= 0, or null for zeros
 * @return as zefra_add_equality_constraint
 */
ZEFRA_EXPORT zefra_result zefra_add_equality_mconstraint(zefra_opt opt, unsigned m,
                                                         zefra_mfunc h, void *h_data,
                                                         const double *tol);
/**
 * @brief Removes every inequality constraint, handing each one's user data to munge_on_destroy.
 * @param opt the optimizer
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_remove_inequality_constraints(zefra_opt opt);
/**
 * @brief Removes every equality constraint, handing each one's user data to munge_on_destroy.
 * @param opt the optimizer
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_remove_equality_constraints(zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Identity                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * @brief The optimizer's algorithm id.
 * @param opt the optimizer
 * @return the id; ZEFRA_NO_ALGORITHM for a null opt
 */
ZEFRA_EXPORT zefra_algorithm zefra_get_algorithm(const zefra_opt opt);
/**
 * @brief The optimizer's dimension.
 * @param opt the optimizer
 * @return n; 0 for a null opt
 */
ZEFRA_EXPORT unsigned zefra_get_dimension(const zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Stopping criteria                                                         */
/* ------------------------------------------------------------------------ */

/**
 * @brief Sets the stop value: stop once an objective value this good is found
 * (<= when minimizing, >= when maximizing).
 * @param opt the optimizer
 * @param stopval the value (not range-checked)
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_stopval(zefra_opt opt, double stopval);
/**
 * @brief The stop value.
 * @param opt the optimizer
 * @return the value; NaN for a null opt
 */
ZEFRA_EXPORT double zefra_get_stopval(const zefra_opt opt);
/**
 * @brief Sets the relative objective tolerance (<= 0: off).
 * @param opt the optimizer
 * @param tol the tolerance (not range-checked)
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_ftol_rel(zefra_opt opt, double tol);
/**
 * @brief The relative objective tolerance.
 * @param opt the optimizer
 * @return the tolerance; NaN for a null opt
 */
ZEFRA_EXPORT double zefra_get_ftol_rel(const zefra_opt opt);
/**
 * @brief Sets the absolute objective tolerance (<= 0: off).
 * @param opt the optimizer
 * @param tol the tolerance (not range-checked)
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_ftol_abs(zefra_opt opt, double tol);
/**
 * @brief The absolute objective tolerance.
 * @param opt the optimizer
 * @return the tolerance; NaN for a null opt
 */
ZEFRA_EXPORT double zefra_get_ftol_abs(const zefra_opt opt);
/**
 * @brief Sets the relative x tolerance (<= 0: off).
 * @param opt the optimizer
 * @param tol the tolerance (not range-checked)
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_xtol_rel(zefra_opt opt, double tol);
/**
 * @brief The relative x tolerance.
 * @param opt the optimizer
 * @return the tolerance; NaN for a null opt
 */
ZEFRA_EXPORT double zefra_get_xtol_rel(const zefra_opt opt);
/**
 * @brief Copies n absolute x tolerances (entries <= 0 are off).
 * @param opt the optimizer
 * @param tol n values; may be null only when n is 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS (no message) for a null opt or a null
 *         tol with n > 0; ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_xtol_abs(zefra_opt opt, const double *tol);
/**
 * @brief Sets every absolute x tolerance to one value (n = 0: nothing is stored).
 * @param opt the optimizer
 * @param tol the value
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt; ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_xtol_abs1(zefra_opt opt, double tol);
/**
 * @brief Copies the n absolute x tolerances out, zeros when none are set (clears the message).
 * @param opt the optimizer
 * @param tol receives n values; may be null only when n is 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS (no message) for a null opt or a null
 *         tol with n > 0
 */
ZEFRA_EXPORT zefra_result zefra_get_xtol_abs(const zefra_opt opt, double *tol);
/**
 * @brief Copies n non-negative weights of the relative x test.
 * @param opt the optimizer
 * @param w n values >= 0; may be null only when n is 0
 * @return ZEFRA_SUCCESS (also for n = 0, nothing stored); ZEFRA_INVALID_ARGS for a
 *         null opt, without a message for a null w, with "invalid negative
 *         weight" when some entry is negative (nothing stored); ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_x_weights(zefra_opt opt, const double *w);
/**
 * @brief Sets every weight of the relative x test to one value (n = 0: nothing is stored).
 * @param opt the optimizer
 * @param w the value, >= 0 (-0.0 is accepted)
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, or with "invalid
 *         negative weight" for w < 0; ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_x_weights1(zefra_opt opt, double w);
/**
 * @brief Copies the n weights out, ones when none are set (clears the message on success).
 * @param opt the optimizer
 * @param w receives n values; may be null only when n is 0
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, or with "invalid NULL
 *         weights" for a null w with n > 0
 */
ZEFRA_EXPORT zefra_result zefra_get_x_weights(const zefra_opt opt, double *w);
/**
 * @brief Sets the evaluation budget (<= 0: none).
 * @param opt the optimizer
 * @param maxeval the number of objective evaluations a run may make
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_maxeval(zefra_opt opt, int maxeval);
/**
 * @brief The evaluation budget.
 * @param opt the optimizer
 * @return the budget; 0 for a null opt
 */
ZEFRA_EXPORT int zefra_get_maxeval(const zefra_opt opt);
/**
 * @brief Number of objective evaluations made by the last optimize call.
 * @param opt the optimizer
 * @return the count; 0 for a null opt
 */
ZEFRA_EXPORT int zefra_get_numevals(const zefra_opt opt);
/**
 * @brief Sets the time budget in seconds of wall time (<= 0: none).
 * @param opt the optimizer
 * @param maxtime the budget
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_maxtime(zefra_opt opt, double maxtime);
/**
 * @brief The time budget in seconds.
 * @param opt the optimizer
 * @return the budget; NaN for a null opt
 */
ZEFRA_EXPORT double zefra_get_maxtime(const zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Force stop                                                                */
/* ------------------------------------------------------------------------ */

/**
 * @brief Sets the force-stop value on the optimizer and on every subordinate it
 * is running, clearing the message of each.
 *
 * Meant to be called from a callback of the running optimization, on its
 * thread: any nonzero value stops the run with ZEFRA_FORCED_STOP. The value is
 * reset at the start of the next run.
 * @param opt the optimizer
 * @param val the value (nonzero asks for a stop)
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_force_stop(zefra_opt opt, int val);
/**
 * @brief Asks the running optimization to stop: zefra_set_force_stop with the value 1.
 * @param opt the optimizer
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_force_stop(zefra_opt opt);
/**
 * @brief The optimizer's own force-stop value.
 * @param opt the optimizer
 * @return the value; 0 for a null opt
 */
ZEFRA_EXPORT int zefra_get_force_stop(const zefra_opt opt);

/* ------------------------------------------------------------------------ */
/* Algorithm settings                                                        */
/* ------------------------------------------------------------------------ */

/**
 * @brief Stores a settings copy of local (without objective or constraints) as the subordinate optimizer.
 *
 * The composite algorithms (augmented Lagrangian, MLSL, the dual solves of MMA
 * and CCSA) use its algorithm, tolerances and budget. The stored copy gets
 * opt's bounds; local's constraints and objective are removed from the copy
 * (their copied user data goes to local's munge_on_destroy) and its munge
 * hooks are cleared. The caller keeps ownership of local, whose later changes
 * do not affect opt; local may be opt itself. There is no getter.
 * @param opt the optimizer
 * @param local an optimizer of the same dimension, or null to forget the stored one
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, or with "dimension
 *         mismatch in local optimizer" (the stored one is kept);
 *         ZEFRA_OUT_OF_MEMORY when the copy cannot be made (the previous
 *         local optimizer is then kept)
 */
ZEFRA_EXPORT zefra_result zefra_set_local_optimizer(zefra_opt opt, const zefra_opt local);
/**
 * @brief Sets the population of stochastic algorithms (0: the algorithm's default).
 * @param opt the optimizer
 * @param pop the population
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_population(zefra_opt opt, unsigned pop);
/**
 * @brief The population setting.
 * @param opt the optimizer
 * @return the population; 0 for a null opt
 */
ZEFRA_EXPORT unsigned zefra_get_population(const zefra_opt opt);
/**
 * @brief Sets the number of stored vectors of limited-memory algorithms (0: default).
 * @param opt the optimizer
 * @param dim the number of stored vectors
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_vector_storage(zefra_opt opt, unsigned dim);
/**
 * @brief The vector-storage setting.
 * @param opt the optimizer
 * @return the setting; 0 for a null opt
 */
ZEFRA_EXPORT unsigned zefra_get_vector_storage(const zefra_opt opt);
/**
 * @brief Copies n nonzero initial steps of the derivative-free algorithms; null forgets the stored steps.
 *
 * Negative steps are accepted. Without stored steps a run computes default
 * steps for its starting point (zefra_get_initial_step shows them).
 * @param opt the optimizer
 * @param dx n nonzero values, or null
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, or with "zero step
 *         size" when some entry is 0 (nothing changes); ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_initial_step(zefra_opt opt, const double *dx);
/**
 * @brief Sets every initial step to one nonzero value (n = 0: nothing is stored).
 * @param opt the optimizer
 * @param dx the value (a NaN is refused: "initial step is NaN")
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, or with "zero step
 *         size" for 0; ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_initial_step1(zefra_opt opt, double dx);
/**
 * @brief Copies out the initial steps: the stored ones, or the default ones for
 * the point x, which are not stored (clears the message).
 * @param opt the optimizer
 * @param x n starting values (read only when no steps are stored)
 * @param dx receives n steps
 * @return ZEFRA_SUCCESS (also for n = 0); ZEFRA_INVALID_ARGS (no message) for a
 *         null opt, a null dx, or a null x when the default steps are needed;
 *         ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_get_initial_step(const zefra_opt opt, const double *x, double *dx);
/**
 * @brief Stores the default initial steps for the point x, replacing stored ones.
 *
 * For each coordinate: a quarter of the box, less near a bound (0.75 of the
 * distance to it), |x| when the coordinate has no finite box, 1 when that is 0.
 * @param opt the optimizer
 * @param x n values
 * @return ZEFRA_SUCCESS (also for n = 0); ZEFRA_INVALID_ARGS (no message) for a
 *         null opt or a null x; ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_default_initial_step(zefra_opt opt, const double *x);

/* ------------------------------------------------------------------------ */
/* Named parameters                                                          */
/* ------------------------------------------------------------------------ */

/**
 * @brief Sets a named numeric parameter, replacing the value of an existing name.
 *
 * Does not clear the message. Names are free-form; the algorithm pages list the
 * names each algorithm reads.
 * @param opt the optimizer
 * @param name NUL-terminated, shorter than 1024 bytes; copied
 * @param val the value
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt, with "invalid NULL
 *         parameter name" (stored when opt is not null) or with "parameter name
 *         must be < 1024 bytes"; ZEFRA_OUT_OF_MEMORY (the list is unchanged)
 */
ZEFRA_EXPORT zefra_result zefra_set_param(zefra_opt opt, const char *name, double val);
/**
 * @brief The value of a named parameter.
 * @param opt the optimizer
 * @param name the name
 * @param defaultval returned when opt or name is null, the name is 1024 bytes or
 *        longer, or no parameter of that name is set
 * @return the value
 */
ZEFRA_EXPORT double zefra_get_param(const zefra_opt opt, const char *name, double defaultval);
/**
 * @brief Whether a named parameter is set.
 * @param opt the optimizer
 * @param name the name
 * @return 1 when set, else 0 (also for a null opt or name)
 */
ZEFRA_EXPORT int zefra_has_param(const zefra_opt opt, const char *name);
/**
 * @brief Number of named parameters set.
 * @param opt the optimizer
 * @return the count; 0 for a null opt
 */
ZEFRA_EXPORT unsigned zefra_num_params(const zefra_opt opt);
/**
 * @brief Name of the n-th parameter in the order first set.
 * @param opt the optimizer
 * @param n index
 * @return the name, owned by the optimizer and valid until it is destroyed;
 *         null for a null opt or n >= zefra_num_params
 */
ZEFRA_EXPORT const char *zefra_nth_param(const zefra_opt opt, unsigned n);

/* ------------------------------------------------------------------------ */
/* Optimization                                                              */
/* ------------------------------------------------------------------------ */

/**
 * @brief Runs the optimization from x; on return x is the best point and *opt_f its value.
 *
 * When maximizing, *opt_f is the maximum. The evaluation count is then
 * available from zefra_get_numevals and the run's message, if any, from
 * zefra_get_errmsg. The callbacks are called on the caller's thread only.
 * With n = 0 the objective is called once and the result is ZEFRA_SUCCESS.
 * @param opt the optimizer
 * @param x n starting values in, the best point found out
 * @param opt_f receives the objective value at x
 * @return a positive code for the stopping condition met (ZEFRA_SUCCESS,
 *         ZEFRA_STOPVAL_REACHED ... ZEFRA_MAXTIME_REACHED), or:
 *         - ZEFRA_INVALID_ARGS with "NULL args to zefra_optimize" for a null
 *           opt_f or no objective (for a null opt: no message), "NULL args to
 *           zefra_optimize_" for a null x, "bounds %d fail %g <= %g <= %g" for a
 *           start outside its bounds or lb > ub (%d is the caller's index,
 *           also when fixed coordinates are eliminated), "finite domain required for
 *           global algorithm", "local optimizer must be specified for G_MLSL" or
 *           "... for AUGLAG", "invalid bounds for DIRECT", "maxeval too big for
 *           DIRECT", or without a message for ZEFRA_LD_LBFGS_VERLUND;
 *         - ZEFRA_OUT_OF_MEMORY with "failure allocating elim_opt", "failed to
 *           allocate initial step", "failed creating dual optimizer" or
 *           "failed configuring dual optimizer", or without a message;
 *         - ZEFRA_FAILURE with "failed to create local_opt", "failed creating
 *           dual optimizer" (a "dual_algorithm" that names no algorithm),
 *           "init failed for DIRECT", "sample-points failed for
 *           DIRECT", "sample failed for DIRECT", or an algorithm's own message;
 *         - ZEFRA_ROUNDOFF_LIMITED or ZEFRA_FORCED_STOP, with x the best point.
 *         Also ZEFRA_INVALID_ARGS with "starting point %u is NaN", and with
 *         "the optimizer is running" (from zefra_get_errmsg) when the optimizer
 *         is running already: the running run is not disturbed.
 *
 * A positive code promises a finite x whose objective value is *opt_f: a run
 * whose best value is NaN, or +inf while minimizing (-inf while maximizing),
 * ends with ZEFRA_FAILURE and a message that says what the objective returned
 * ("the objective returned NaN at every one of the 143 points evaluated"); a
 * method's own negative code stays, with that message when it has none. A
 * convergence code after more than n + 1 values in a row, at the end of the
 * run, that were NaN (or +inf while minimizing) is ZEFRA_FAILURE with a
 * message: the convergence test compared no numbers. A
 * point where the objective is -inf (+inf when maximizing) is returned with
 * ZEFRA_STOPVAL_REACHED when there are no constraints. A gradient that is NaN
 * or infinite at every point where it was asked for gives ZEFRA_FAILURE (or
 * the method's negative code) with a message naming the gradient. A run
 * stopped by zefra_force_stop returns, without constraints, the best point
 * evaluated, and otherwise at least the start's value when the run kept no
 * point.
 */
ZEFRA_EXPORT zefra_result zefra_optimize(zefra_opt opt, double *x, double *opt_f);
/**
 * @brief zefra_optimize under tighter evaluation and time budgets; the stored budgets are kept.
 *
 * Each argument replaces the stored budget for this run when the stored one is
 * off (<= 0) or when 0 < argument < stored; afterwards both are restored,
 * and the run's message is kept.
 * @param opt the optimizer
 * @param x n starting values in, the best point out
 * @param minf receives the objective value at x
 * @param maxeval evaluation budget of this run (<= 0: the stored one)
 * @param maxtime time budget of this run in seconds (<= 0: the stored one)
 * @return as zefra_optimize; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_optimize_limited(zefra_opt opt, double *x, double *minf,
                                                 int maxeval, double maxtime);

/* ------------------------------------------------------------------------ */
/* Journal: runs that outlive their process, and the ask mode                */
/* ------------------------------------------------------------------------ */

/**
 * @brief Sets the journal of the optimizer's runs, or removes it (path null).
 *
 * A run with a journal records in the file, before the method uses it, every
 * answer it receives from the caller's callbacks (objective values and
 * gradients, constraint values, batch values, preconditioner products) with
 * the point it was asked at, every reading of the clock and every force stop
 * requested from a callback or the observer. The file begins with a header
 * holding what decides the run: the format and library versions, the
 * algorithm and its local optimizer, n, the bounds, the starting point, the
 * tolerances and budgets, the named parameters, the constraints' shapes and
 * tolerances, whether there is a batch evaluator, the process-wide defaults
 * and the generator state the run starts from. When the caller has not
 * seeded the generator (zefra_srand), the run picks a seed from the clock,
 * seeds with it and records it.
 *
 * A run whose journal does not exist (or is empty) starts one. A run whose
 * journal holds records of the same problem and settings replays them: each
 * request is answered from the record, after checking bit for bit that it
 * is asked at the recorded point, without calling the callback; once the
 * records are used up the run goes on live and appends. So a run killed at
 * any moment and started again with the same journal ends with the same x, f,
 * result and evaluation count as if it had not been interrupted, and calls
 * the caller's callbacks at most once more (the call in flight when it was
 * killed). The observer is called for the replayed values too.
 *
 * What a resumed run refuses, with ZEFRA_INVALID_ARGS and a message, before
 * any evaluation: a journal of another problem or other settings ("the
 * journal P was written for another problem or other settings: its
 * upper_bounds differ" naming the first header line that differs), a
 * journal in a format this library does not read, a file that is not a
 * journal, a damaged record that is not the last one, and a journal in use
 * by another run (an advisory lock, held for the length of the run and
 * waited for at most about 50 ms: "the journal P is in use by another run";
 * a process forked during the run, such
 * as a pool of workers the batch evaluator starts, closes its copy of the
 * file at once and so never holds the lock). A last record cut short, or damaged,
 * by the end of the process (a torn tail) is dropped. A request at another
 * point than the recorded one (the objective's code path, the problem or the
 * library changed) ends the run with ZEFRA_FAILURE and a message naming the
 * record; so does a failed write.
 *
 * Time: the clock of a run with a journal is the run's own. Replay gives the
 * run back the recorded readings, so decisions taken on the clock (the time
 * budget) replay as they were taken; live, the clock goes on from the last
 * recorded reading, so the time budget counts the run's live time in every
 * process, and neither the time the process was dead nor the replay counts.
 *
 * The journal works with every algorithm id, with the batch evaluator, with
 * maximization and fixed variables (the record holds the caller's points and
 * values), and with the subordinate runs of the composite methods (their
 * calls of the caller's callbacks are the outer run's). Copies do not share
 * it (zefra_copy gives the copy none), nor does a local optimizer stored
 * with zefra_set_local_optimizer. The format is versioned and documented
 * (docs/journal.md); a later library reads it or refuses it with a message.
 *
 * A callback that cannot answer (its own code failed: an exception in a
 * language binding, an interrupt) stops the run with the force-stop value
 * ZEFRA_FORCE_STOP_UNANSWERED instead: the run ends with ZEFRA_FORCED_STOP
 * as on any force stop, but its journal records neither the value that
 * callback returns nor anything after it, nor the end of the run, so that a
 * resumed run calls the callback again at that point and goes on.
 * @param opt the optimizer
 * @param path the file's path (copied), or null for none
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt or an empty path
 *         ("the journal's path is empty"); ZEFRA_OUT_OF_MEMORY
 */
ZEFRA_EXPORT zefra_result zefra_set_journal(zefra_opt opt, const char *path);
/** @brief The force-stop value of a callback that cannot answer: a journal records neither its answer nor the rest of the run (zefra_set_journal). */
enum { ZEFRA_FORCE_STOP_UNANSWERED = -31310 };
/**
 * @brief The optimizer's journal path.
 * @param opt the optimizer
 * @return the path, owned by the optimizer (valid until it changes); null when none
 */
ZEFRA_EXPORT const char *zefra_get_journal(const zefra_opt opt);
/**
 * @brief Whether each record is synced to disk (fdatasync) before its value is used.
 *
 * Without it (the default) each record is handed to the operating system with
 * one write before its value is used, which survives the process being
 * killed; with it, it also survives the machine losing power, at the cost of
 * one disk sync per record.
 * @param opt the optimizer
 * @param sync nonzero: sync
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_journal_sync(zefra_opt opt, int sync);
/**
 * @brief Whether records are synced to disk (zefra_set_journal_sync).
 * @param opt the optimizer
 * @return 1 or 0; 0 for a null opt
 */
ZEFRA_EXPORT int zefra_get_journal_sync(const zefra_opt opt);
/**
 * @brief The ask mode: a run that needs values its journal does not hold
 * ends and waits for them instead of calling the callbacks.
 *
 * In ask mode (with a journal) a run replays its journal as usual; at the
 * first request the journal cannot answer it does not call the objective,
 * the constraints or the batch evaluator: it keeps the request (see
 * zefra_get_pending and zefra_get_pending_points) and ends with
 * ZEFRA_FORCED_STOP and the message "the run waits for the values at N
 * point(s): supply them with zefra_tell and run again". The caller
 * evaluates the points however it likes (another program, a job queue),
 * hands the values to zefra_tell, which appends them to the journal, and
 * runs again: the new run replays everything so far and goes one request
 * further. Every state is in the journal, so the process may end between
 * any two of these steps; a later process recovers the pending request by
 * running again. A request is one point (the objective's value there; its
 * gradient when the method asks for one; and, when the problem has
 * constraints, every constraint's values there, with their gradients when
 * the gradient is asked for), or the points of one batch (their objective
 * values) when the optimizer has a batch evaluator. The values at one point
 * answer one call of the objective there (a second call at the same point is
 * a request of its own, as it is a call of the objective in the run with
 * callbacks) and every request for the constraints there, until the run asks
 * at another point. A preconditioner is still called. The sequence of points and the
 * result are those of the same run with callbacks (the evaluation count too).
 * Each run replays the whole journal, so a run of N evaluations costs about
 * N squared over two replayed evaluations in ask mode: meant for objectives
 * that take far longer than that.
 *
 * An objective must still be set (it is not called); a batch evaluator, when
 * set, makes the requests batches (it is not called either).
 * @param opt the optimizer
 * @param ask nonzero: ask mode
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS for a null opt
 */
ZEFRA_EXPORT zefra_result zefra_set_journal_ask(zefra_opt opt, int ask);
/**
 * @brief Whether the ask mode is on (zefra_set_journal_ask).
 * @param opt the optimizer
 * @return 1 or 0; 0 for a null opt
 */
ZEFRA_EXPORT int zefra_get_journal_ask(const zefra_opt opt);
/** @brief Flags of a pending request (zefra_get_pending). */
typedef enum {
    ZEFRA_PENDING_BATCH = 1,       /**< the points of one batch: one objective value each */
    ZEFRA_PENDING_GRADIENT = 2,    /**< the gradients are wanted too */
    ZEFRA_PENDING_CONSTRAINTS = 4  /**< the constraints' values are wanted too */
} zefra_pending_flag;
/**
 * @brief The request the last run in ask mode ended on.
 * @param opt the optimizer
 * @param flags null, or receives the request's zefra_pending_flag bits (0 when none)
 * @return the number of points whose values the run waits for; 0 when none
 *         (no run waits, or zefra_tell supplied them, or a later run or
 *         zefra_set_journal cleared it)
 */
ZEFRA_EXPORT unsigned zefra_get_pending(const zefra_opt opt, int *flags);
/**
 * @brief The points of the pending request, row after row.
 * @param opt the optimizer
 * @param x receives count * n coordinates (count from zefra_get_pending)
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS when no request is pending or x is null
 */
ZEFRA_EXPORT zefra_result zefra_get_pending_points(const zefra_opt opt, double *x);
/**
 * @brief Supplies the values of the pending request: appends them to the journal.
 *
 * values holds one objective value per point (the caller's value, not negated
 * when maximizing). For a one-point request: gradient the objective's n
 * partial derivatives when ZEFRA_PENDING_GRADIENT is set (else null);
 * constraints the values of every constraint component when
 * ZEFRA_PENDING_CONSTRAINTS is set, the inequality constraints' in the order
 * added and then the equality constraints' (else null); constraint_gradients
 * their gradients, one row of n per component, when both flags are set. For
 * a batch only values is read. The request is then no longer pending; run
 * again to go on.
 *
 * The values must extend the journal as the run that made the request left
 * it: when the journal has changed since (another caller supplied the values
 * of that request, or another run of the journal went on), they are refused
 * and the request is no longer pending; run again for the request the run
 * waits for now. So two callers telling the same request append it once.
 * zefra_tell takes the journal's lock, like a run.
 * @param opt the optimizer
 * @param values the objective's values
 * @param gradient the objective's gradient, or null
 * @param constraints the constraint components' values, or null
 * @param constraint_gradients their gradients, or null
 * @return ZEFRA_SUCCESS; ZEFRA_INVALID_ARGS when nothing is pending ("no run
 *         waits for values"), when an array the request needs is null ("the
 *         run waits for ..."), when the journal changed since the request
 *         was made ("the journal P changed since the run asked for these
 *         values: run again for the request it waits for now"), or when the
 *         journal cannot be opened, is locked by a run or is not a journal;
 *         ZEFRA_FAILURE when the write fails
 */
ZEFRA_EXPORT zefra_result zefra_tell(zefra_opt opt, const double *values, const double *gradient,
                                     const double *constraints,
                                     const double *constraint_gradients);

/* Process-wide defaults (unsynchronized): local algorithms of composite methods, */
/* their evaluation budget, and the population of stochastic algorithms.          */
/** @brief Default local algorithm of the gradient-based composite methods and default dual algorithm of MMA and CCSA (ZEFRA_LD_MMA); a plain process-wide variable. */
ZEFRA_EXPORT extern zefra_algorithm zefra_local_search_alg_deriv;
/** @brief Default local algorithm of the derivative-free composite methods (ZEFRA_LN_COBYLA); a plain process-wide variable. */
ZEFRA_EXPORT extern zefra_algorithm zefra_local_search_alg_nonderiv;
/** @brief Evaluation budget of default local optimizers (-1; <= 0: none); a plain process-wide variable. */
ZEFRA_EXPORT extern int zefra_local_search_maxeval;
/** @brief Population used when an optimizer's own population is 0 (0: each algorithm's default); a plain process-wide variable. */
ZEFRA_EXPORT extern unsigned zefra_stochastic_population;

/* ------------------------------------------------------------------------ */
/* Legacy single-call interface                                              */
/* ------------------------------------------------------------------------ */

/**
 * @brief Reads the default local algorithms and their evaluation budget.
 * @param deriv receives zefra_local_search_alg_deriv; must be valid
 * @param nonderiv receives zefra_local_search_alg_nonderiv; must be valid
 * @param maxeval receives zefra_local_search_maxeval; must be valid
 */
ZEFRA_EXPORT void zefra_get_local_search_algorithm(zefra_algorithm *deriv,
                                                   zefra_algorithm *nonderiv, int *maxeval);
/**
 * @brief Sets the default local algorithms and their evaluation budget (no
 * validation); change them only while no run is in progress.
 * @param deriv stored in zefra_local_search_alg_deriv
 * @param nonderiv stored in zefra_local_search_alg_nonderiv
 * @param maxeval stored in zefra_local_search_maxeval
 */
ZEFRA_EXPORT void zefra_set_local_search_algorithm(zefra_algorithm deriv,
                                                   zefra_algorithm nonderiv, int maxeval);
/**
 * @brief The default population of stochastic algorithms.
 * @return zefra_stochastic_population
 */
ZEFRA_EXPORT int zefra_get_stochastic_population(void);
/**
 * @brief Sets the default population of stochastic algorithms.
 * @param pop the population; a negative value stores 0
 */
ZEFRA_EXPORT void zefra_set_stochastic_population(int pop);

/**
 * @brief Minimizes f subject to m inequality and p equality constraints in one call.
 *
 * Builds a temporary optimizer, runs zefra_optimize and destroys it; its
 * message is lost. Constraint i receives fc_data advanced by i * fc_datum_size
 * bytes (h_data likewise); inequalities have tolerance 0, equalities htol_abs.
 * @param algorithm algorithm id
 * @param n number of variables, >= 0
 * @param f the objective
 * @param f_data passed to f
 * @param m number of inequality constraints, >= 0
 * @param fc the inequality constraint function shared by all m
 * @param fc_data start of the m user-data items of fc
 * @param fc_datum_size bytes between two items of fc_data
 * @param p number of equality constraints, >= 0
 * @param h the equality constraint function shared by all p
 * @param h_data start of the p user-data items of h
 * @param h_datum_size bytes between two items of h_data
 * @param lb n lower bounds
 * @param ub n upper bounds
 * @param x n starting values in, the best point out
 * @param minf receives the objective value at x
 * @param minf_max the stop value
 * @param ftol_rel relative objective tolerance
 * @param ftol_abs absolute objective tolerance
 * @param xtol_rel relative x tolerance
 * @param xtol_abs n absolute x tolerances, or null
 * @param htol_rel unused
 * @param htol_abs tolerance of every equality constraint
 * @param maxeval evaluation budget
 * @param maxtime time budget in seconds
 * @return the result of the run, or of the first configuring step that failed;
 *         ZEFRA_INVALID_ARGS for a negative n, m or p, or when the optimizer
 *         cannot be created (unknown algorithm or no memory)
 */
ZEFRA_EXPORT zefra_result zefra_minimize_econstrained(
    zefra_algorithm algorithm, int n, zefra_func_old f, void *f_data, int m, zefra_func_old fc,
    void *fc_data, ptrdiff_t fc_datum_size, int p, zefra_func_old h, void *h_data,
    ptrdiff_t h_datum_size, const double *lb, const double *ub, double *x, double *minf,
    double minf_max, double ftol_rel, double ftol_abs, double xtol_rel, const double *xtol_abs,
    double htol_rel, double htol_abs, int maxeval, double maxtime);
/**
 * @brief Minimizes f subject to m inequality constraints in one call:
 * zefra_minimize_econstrained with p = 0.
 * @param algorithm algorithm id
 * @param n number of variables, >= 0
 * @param f the objective
 * @param f_data passed to f
 * @param m number of inequality constraints, >= 0
 * @param fc the inequality constraint function shared by all m
 * @param fc_data start of the m user-data items of fc
 * @param fc_datum_size bytes between two items of fc_data
 * @param lb n lower bounds
 * @param ub n upper bounds
 * @param x n starting values in, the best point out
 * @param minf receives the objective value at x
 * @param minf_max the stop value
 * @param ftol_rel relative objective tolerance
 * @param ftol_abs absolute objective tolerance
 * @param xtol_rel relative x tolerance
 * @param xtol_abs n absolute x tolerances, or null
 * @param maxeval evaluation budget
 * @param maxtime time budget in seconds
 * @return as zefra_minimize_econstrained
 */
ZEFRA_EXPORT zefra_result zefra_minimize_constrained(
    zefra_algorithm algorithm, int n, zefra_func_old f, void *f_data, int m, zefra_func_old fc,
    void *fc_data, ptrdiff_t fc_datum_size, const double *lb, const double *ub, double *x,
    double *minf, double minf_max, double ftol_rel, double ftol_abs, double xtol_rel,
    const double *xtol_abs, int maxeval, double maxtime);
/**
 * @brief Minimizes f within bounds in one call: zefra_minimize_econstrained with m = p = 0.
 * @param algorithm algorithm id
 * @param n number of variables, >= 0
 * @param f the objective
 * @param f_data passed to f
 * @param lb n lower bounds
 * @param ub n upper bounds
 * @param x n starting values in, the best point out
 * @param minf receives the objective value at x
 * @param minf_max the stop value
 * @param ftol_rel relative objective tolerance
 * @param ftol_abs absolute objective tolerance
 * @param xtol_rel relative x tolerance
 * @param xtol_abs n absolute x tolerances, or null
 * @param maxeval evaluation budget
 * @param maxtime time budget in seconds
 * @return as zefra_minimize_econstrained
 */
ZEFRA_EXPORT zefra_result zefra_minimize(zefra_algorithm algorithm, int n, zefra_func_old f,
                                         void *f_data, const double *lb, const double *ub,
                                         double *x, double *minf, double minf_max,
                                         double ftol_rel, double ftol_abs, double xtol_rel,
                                         const double *xtol_abs, int maxeval, double maxtime);

/* ------------------------------------------------------------------------ */
/* Seeding of the per-thread random generator                                */
/* ------------------------------------------------------------------------ */

/**
 * @brief Seeds the calling thread's generator, making later runs on it reproducible.
 *
 * Without it, the first run on a thread seeds the generator from the clock.
 * @param seed the seed
 */
ZEFRA_EXPORT void zefra_srand(unsigned long seed);
/** @brief Seeds the calling thread's generator from the clock and the process id. */
ZEFRA_EXPORT void zefra_srand_time(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_H */
