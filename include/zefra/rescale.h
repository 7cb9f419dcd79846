/*
 * zefra/rescale.h - rescaling of coordinates by per-coordinate factors. The
 * re-entrant quicksort zefra_qsort_r has its own header, <zefra/sort.h>,
 * included here for the callers that find it through this one.
 */
#ifndef ZEFRA_RESCALE_H
#define ZEFRA_RESCALE_H

#include <zefra.h>
#include <zefra/sort.h>

#ifdef __cplusplus
extern "C" {
#endif

/* New array of n factors making every initial step the size of the first (free() it). */
ZEFRA_EXPORT double *zefra_compute_rescaling(unsigned n, const double *dx);
/* xs = x / s coordinate-wise (a copy when s is null). */
ZEFRA_EXPORT void zefra_rescale(unsigned n, const double *s, const double *x, double *xs);
/* xs = x * s coordinate-wise (a copy when s is null). */
ZEFRA_EXPORT void zefra_unscale(unsigned n, const double *s, const double *x, double *xs);
/* New array holding x / s (free() it), or null when out of memory. */
ZEFRA_EXPORT double *zefra_new_rescaled(unsigned n, const double *s, const double *x);
/* Swaps lb[i] and ub[i] wherever lb[i] > ub[i]. */
ZEFRA_EXPORT void zefra_reorder_bounds(int n, double *lb, double *ub);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_RESCALE_H */
