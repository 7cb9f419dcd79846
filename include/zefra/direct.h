/*
 * zefra/direct.h - the support routines of the rectangle-tree DIRECT and its
 * hybrid with local searches. The entries cdirect and cdirect_unscaled are
 * declared in <zefra/algorithms.h>.
 */
#ifndef ZEFRA_DIRECT_H
#define ZEFRA_DIRECT_H

#include <zefra.h>
#include <zefra/support.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's objective and box, seen from the unit cube through cdirect_uf. */
typedef struct {
    zefra_func f;     /* the caller's objective */
    void *f_data;     /* its user data */
    double *x;        /* n doubles of work: the point in the caller's box */
    const double *lb; /* the caller's lower bounds */
    const double *ub; /* the caller's upper bounds */
} cdirect_scaled_data;

/* Key order of rectangle arrays: size, then value, then age, then address. */
ZEFRA_EXPORT int cdirect_hyperrect_compare(double *a, double *b);
/* The objective at unit-cube point xu, mapped to the box of data (a cdirect_scaled_data). */
ZEFRA_EXPORT double cdirect_uf(unsigned n, const double *xu, double *grad, void *data);
/* DIRECT-style division with a local search in every rectangle, on the unit cube. */
ZEFRA_EXPORT zefra_result cdirect_hybrid(int n, zefra_func f, void *f_data, const double *lb,
                                         const double *ub, double *x, double *minf,
                                         zefra_stopping *stop, zefra_algorithm local_alg,
                                         int local_maxeval, int randomized_div);
/* The hybrid on the caller's box, without rescaling. */
ZEFRA_EXPORT zefra_result cdirect_hybrid_unscaled(int n, zefra_func f, void *f_data,
                                                  const double *lb, const double *ub, double *x,
                                                  double *minf, zefra_stopping *stop,
                                                  zefra_algorithm local_alg, int local_maxeval,
                                                  int randomized_div);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_DIRECT_H */
