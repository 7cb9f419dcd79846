/*
 * zefra/sort.h - a re-entrant quicksort with a caller context, whose order of
 * equal keys is fixed, so that the algorithms sorting with it reproduce their
 * runs.
 */
#ifndef ZEFRA_SORT_H
#define ZEFRA_SORT_H

#include <stddef.h>
#include <zefra.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sorts nmemb elements of size bytes in place by compar(thunk, a, b); not stable. */
ZEFRA_EXPORT void zefra_qsort_r(void *base, size_t nmemb, size_t size, void *thunk,
                                int (*compar)(void *thunk, const void *a, const void *b));

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_SORT_H */
