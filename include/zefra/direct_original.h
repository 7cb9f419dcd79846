/*
 * zefra/direct_original.h - the list-based DIRECT (original DIRECT and the
 * modified DIRECT-L with hidden constraints) and its subroutines.
 *
 * Calling style: every argument is passed by address; box positions are
 * one-based (1 ... maxfunc, 0 = no box) and so are coordinate numbers
 * (1 ... n). Arrays are indexed from their first element:
 *   centers[(b-1)*n + (i-1)]      centre of box b in coordinate i (unit cube)
 *   side_levels[(b-1)*n + (i-1)]  side i of box b has width 3^-level
 *   values[2*(b-1)], values[2*(b-1)+1]  value and status of box b
 *                                 (status 0 feasible, 1 value borrowed from a
 *                                 feasible neighbour, 2 infeasible, -1 undefined)
 *   next_box[b-1]                 successor of box b in its list (0: end)
 *   level_heads[L+1]              head of the sorted list of level L, L = -1 ... maxdeep
 *   thirds[k], level_sizes[k]     3^-k and the size measure of level k, k = 0 ... maxdeep
 *   S[2*(r-1)], S[2*(r-1)+1]      box position and size level of selection row r
 *   long_sides[j-1]               coordinate number of the j-th long side
 *   side_order_links[2*(i-1)], side_order_links[2*(i-1)+1]
 *                                 next side in the sorted side list, first box of side i's pair
 *   side_best[i-1]                best value of the pair along side i
 * rule (Korrin): 0 the original selection and size measure, 1 the modified one.
 * Messages go only to a non-null log stream.
 */
#ifndef ZEFRA_DIRECT_ORIGINAL_H
#define ZEFRA_DIRECT_ORIGINAL_H

#include <stdio.h>
#include <zefra.h>
#include <zefra/algorithms.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of direct_optimize and direct_direct_. */
enum {
    DIRECT_STOP_MAXF = 1,
    DIRECT_STOP_MAXT = 2,
    DIRECT_STOP_FGLOBAL = 3,
    DIRECT_STOP_VOLUME = 4,
    DIRECT_STOP_MEASURE = 5,
    DIRECT_STOP_MAXTIME = 6,
    DIRECT_ERR_BOUNDS = -1,
    DIRECT_ERR_MAXF_TOO_BIG = -2,
    DIRECT_ERR_PREPROCESS = -3,
    DIRECT_ERR_SAMPLEPOINTS = -4,
    DIRECT_ERR_SAMPLEF = -5,
    DIRECT_ERR_CAPACITY = -6,
    DIRECT_ERR_OUT_OF_MEMORY = -100,
    DIRECT_ERR_INVALID_ARGS = -101,
    DIRECT_ERR_FORCED_STOP = -102
};

/* Batch hook of a run: called right before the first of m evaluations whose
   points the run has all chosen (the new centres of one iteration), with those
   points in the caller's coordinates, row after row, in the order in which the
   run evaluates them, and the objective's user data. The hook evaluates them in
   that order as the objective would: the value of point k goes into values[k]
   and what the objective would set in *undefined_flag into flags[k] (both hold
   0 when the hook is called). It returns how many of the first points it
   evaluated; the run takes their values and flags in order, as if the
   objective had returned them, and calls the objective at the others. A force
   stop set during the hook acts as one set by the objective at the last point
   the hook evaluated (so a hook that meets one returns the count up to that
   point); the run also takes fewer of them when it stops inside the set. */
typedef int (*direct_batch_hook)(int m, int n, const double *x, double *values, int *flags,
                                 void *f_data);

/* direct_optimize with a batch hook (null: none, the same run as direct_optimize). */
ZEFRA_EXPORT int direct_optimize_batched(direct_objective f, direct_batch_hook batch,
                                         void *f_data, int n, const double *lb,
                                         const double *ub, double *x, double *minf, int maxf,
                                         int maxT, double start_time, double maxtime,
                                         double magic_eps, double magic_eps_abs,
                                         double volume_reltol, double sigma_reltol,
                                         int *force_stop, double fglobal,
                                         double fglobal_reltol, FILE *logfile, int algorithm);

/* The main routine: runs DIRECT on [l, u] (both overwritten during the run, restored at its end). */
ZEFRA_EXPORT void direct_direct_(direct_objective f, double *x, int *n, double *eps,
                                 double *epsabs, int *maxf, int *maxT, double *start_time,
                                 double *maxtime, int *force_stop, double *minf, double *l,
                                 double *u, int *algmethod, int *status, FILE *logfile,
                                 double *fglobal, double *fglper, double *volper,
                                 double *sigmaper, void *f_data);
/* Checks the input, turns eps into its working form and writes the log header. */
ZEFRA_EXPORT void direct_dirheader_(FILE *logfile, int *version, double *x, int *n, double *eps,
                                    int *maxf, int *maxT, double *l, double *u, int *algmethod,
                                    int *maxfunc, int *maxdeep, double *fglobal, double *fglper,
                                    int *status, double *eps_floor, int *eps_from_korrin_formula,
                                    double *volper, double *sigmaper);
/* Writes the closing summary of a run to the log stream. */
ZEFRA_EXPORT void direct_dirsummary_(FILE *logfile, double *x, double *l, double *u, int *n,
                                     double *minf, double *fglobal, int *numfunc);

/* Empties all lists, zeroes all value pairs and chains every slot into the free list. */
ZEFRA_EXPORT void direct_dirinitlist_(int *level_heads, int *free_head, int *next_box,
                                      double *values, int *maxfunc, int *maxdeep);
/* Turns the bounds into scale (written into l) and shift (into u); *error = 1 when some u_i <= l_i. */
ZEFRA_EXPORT void direct_dirpreprc_(double *l, double *u, int *n, int *error);
/* Evaluates f at the unit-cube point x (mapped in place to the caller's box and back). */
ZEFRA_EXPORT double direct_dirinfcn_(direct_objective f, double *x, double *scale, double *shift,
                                     int *n, int *flag, void *f_data);
/* Lists the long sides (smallest side level) of box pos into long_sides, their count in maxi. */
ZEFRA_EXPORT void direct_dirget_i__(int *side_levels, int *pos, int *long_sides, int *maxi,
                                    int *n, int *maxfunc);
/* The smallest side level of box pos. */
ZEFRA_EXPORT int direct_dirgetmaxdeep_(int *pos, int *side_levels, int *maxfunc, int *n);
/* The size level of box pos under rule 0 (total trisections) or 1 (smallest side level). */
ZEFRA_EXPORT int direct_dirgetlevel_(int *pos, int *side_levels, int *maxfunc, int *n, int *rule);
/* Takes 2*maxi free slots (the first in *start) and places the new centres around box sample. */
ZEFRA_EXPORT void direct_dirsamplepoints_(double *centers, int *side_levels, double *delta,
                                          int *sample, int *start, int *free_head,
                                          int *next_box, int *maxfunc, int *n, int *maxi,
                                          int *long_sides, int *error, FILE *logfile);
/* Evaluates the 2*maxi new boxes from *start and updates minf and best_box. */
ZEFRA_EXPORT void direct_dirsamplef_(double *centers, double *values, int *next_box, int *n,
                                     int *maxfunc, int *start, int *maxi, double *minf,
                                     int *best_box, double *worst_feasible, int *no_feasible_yet,
                                     int *infeasible_seen, direct_objective f, double *scale,
                                     double *shift, double *x, void *f_data, int *force_stop,
                                     int *error);
/* Orders the long sides of box sample by their best values and gives the new boxes their levels. */
ZEFRA_EXPORT void direct_dirdivide_(int *start, int *d, int *next_box, int *side_order_links,
                                    int *sample, int *long_sides, int *maxi, int *side_levels,
                                    double *values, double *side_best, int *n, int *maxfunc,
                                    int *error);
/* Inserts the new boxes from *start and the divided box sample into their sorted level lists. */
ZEFRA_EXPORT void direct_dirinsertlist_(int *start, int *sample, int *level_heads,
                                        int *next_box, double *values, int *side_levels,
                                        int *maxi, int *n, int *maxfunc, int *maxdeep, int *rule);
/* Selects the potentially optimal boxes into S, their count in maxpos. */
ZEFRA_EXPORT void direct_dirchoose_(int *level_heads, int *S, int *maxdiv, int *maxpos,
                                    int *maxdeep, double *eps, double *epsabs, double *minf,
                                    double *level_sizes, double *values, int *no_feasible_yet,
                                    FILE *logfile);
/* Appends to S the boxes whose value equals that of a selected list head; *error = -6 when S is full. */
ZEFRA_EXPORT void direct_dirdoubleinsert_(int *level_heads, int *S, int *maxdiv, int *maxpos,
                                          int *next_box, double *values, int *error);
/* Gives every infeasible box the value of its best feasible neighbour (raised by 1e-6) and resorts it. */
ZEFRA_EXPORT void direct_dirreplaceinf_(int *free_head, double *centers, int *side_levels,
                                        double *values, int *next_box, int *level_heads,
                                        double *thirds, int *n, int *maxfunc, int *maxdeep,
                                        int *rule, FILE *logfile);
/* Fills the level tables, evaluates the centre of the unit cube and divides the first box. */
ZEFRA_EXPORT void direct_dirinit_(double *centers, int *side_levels, double *values,
                                  int *next_box, int *level_heads, int *free_head, int *n,
                                  int *maxfunc, int *maxdeep, double *thirds, double *level_sizes,
                                  int *rule, direct_objective f, void *f_data, double *x,
                                  double *scale, double *shift, double *minf, int *best_box,
                                  double *worst_feasible, int *no_feasible_yet,
                                  int *infeasible_seen, int *long_sides, double *side_best,
                                  int *side_order_links, double *start_time, double *maxtime,
                                  int *force_stop, int *status, FILE *logfile);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_DIRECT_ORIGINAL_H */
