/*
 * zefra/rescale.h - rescaling of coordinates by per-coordinate factors, and a
 * re-entrant quicksort with a caller context.
 */
#ifndef ZEFRA_RESCALE_H
#define ZEFRA_RESCALE_H

#include <stddef.h>
#include <zefra.h>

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
/* Sorts nmemb elements of size bytes in place by compar(thunk, a, b); not stable. */
ZEFRA_EXPORT void zefra_qsort_r(void *base, size_t nmemb, size_t size, void *thunk,
                                int (*compar)(void *thunk, const void *a, const void *b));

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_RESCALE_H */
