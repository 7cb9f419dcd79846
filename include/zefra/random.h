/*
 * zefra/random.h - the per-thread Mersenne Twister generator and the Sobol
 * low-discrepancy sequence.
 */
#ifndef ZEFRA_RANDOM_H
#define ZEFRA_RANDOM_H

#include <stdint.h>
#include <zefra.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Standard MT19937 initialization of the calling thread's state (leaves the seeded flag). */
ZEFRA_EXPORT void zefra_init_genrand(unsigned long s);
/* Seeds from the clock unless the calling thread's generator was seeded before. */
ZEFRA_EXPORT void zefra_srand_time_default(void);
/* Uniform double in [a, b) from 53 random bits. */
ZEFRA_EXPORT double zefra_urand(double a, double b);
/* Uniform integer in [0, n) (n > 0). */
ZEFRA_EXPORT int zefra_iurand(int n);
/* Normal deviate with the given mean and standard deviation. */
ZEFRA_EXPORT double zefra_nrand(double mean, double stddev);

/* Sobol generator state. */
typedef struct zefra_sobol_s {
    unsigned sdim;    /* number of dimensions */
    uint32_t *mdata;  /* 32 x sdim direction numbers */
    uint32_t *m[32];  /* m[j] = mdata + j * sdim */
    uint32_t *x;      /* current point as fixed-point integers */
    unsigned *b;      /* bit position of the fixed point of x[i] */
    uint32_t n;       /* points generated so far */
} *zefra_sobol;

/* New Sobol generator in 1..1111 dimensions, null otherwise or on no memory. */
ZEFRA_EXPORT zefra_sobol zefra_sobol_create(unsigned sdim);
/* Releases a Sobol generator; null is ignored. */
ZEFRA_EXPORT void zefra_sobol_destroy(zefra_sobol s);
/* Next point in the open unit cube. */
ZEFRA_EXPORT void zefra_sobol_next01(zefra_sobol s, double *x);
/* Next point mapped to the box [lb, ub]. */
ZEFRA_EXPORT void zefra_sobol_next(zefra_sobol s, double *x, const double *lb, const double *ub);
/* Discards the largest power of two below n points (at least one); x is scratch. */
ZEFRA_EXPORT void zefra_sobol_skip(zefra_sobol s, unsigned n, double *x);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_RANDOM_H */
