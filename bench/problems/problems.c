/*
 * problems.c - the comparison's test set (see problems.h).
 *
 * Every smooth problem is written once, in complex arithmetic, as a function
 * that fills out[0] = f(x) and out[1 .. mi+me] = the constraints (inequalities
 * c(x) <= 0 first, then equalities). Values come from one evaluation at a real
 * point; derivatives from complex-step differentiation: d/dx_j g(x) =
 * Im g(x + i h e_j) / h with h = 1e-20, exact to rounding.
 *
 * Sources of the problems, starts and minimum values: Moré, Garbow and
 * Hillstrom, "Testing unconstrained optimization software" (ACM TOMS 7, 1981);
 * Hock and Schittkowski, "Test examples for nonlinear programming codes"
 * (1981); Dixon and Szegő, "Towards global optimisation 2" (1978).
 */
#define _POSIX_C_SOURCE 199309L
#include "problems.h"

#include <complex.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The real part carries a value and the imaginary part carries its derivative along whichever
   coordinate was stepped, so arithmetic on zc propagates both at once. */
typedef double _Complex zc;
#undef I /* the instance handles below are called I */

#define PI 3.14159265358979323846
/* The square of this step, 1e-40, disappears against real parts of ordinary size, so the real
   result is not disturbed. A finite difference could not use such a step, since 1 + 1e-20 rounds
   to 1; here no two nearby values are subtracted. */
#define CSH 1e-20

/* ------------------------------------------------------------------------ */
/* Problem table entry                                                       */
/* ------------------------------------------------------------------------ */

typedef struct {
    /* The name is matched exactly by zp_find. The family string decides which algorithms the hash
       program runs on the entry, so a new spelling would leave the entry out of every run. */
    const char *name, *family;
    /* zp_open sizes the output buffers as 1 + mi + me, so these counts must cover every out[]
       entry that fn writes. violation_of also uses mi as the border between "at most zero" and
       "equal to zero" rows. */
    int n, mi, me;
    /* Reference minimum handed out by zp_fstar; evaluation does not read it. NAN stands for an
       entry without a recorded value. */
    double fstar;
    /* Must stay analytic in x: a conjugate, a modulus or a creal in the arithmetic would drop the
       imaginary part and with it the derivative. Branching on a real part is fine, as
       mgh_helical_valley does. */
    void (*fn)(int n, const zc *x, zc *out);        /* complex-step problems */
    /* An entry sets either fn or rfn. Where rfn is set, the objective functions below use it and
       skip evaluate, which would call a null fn. A null g asks for the value only. */
    double (*rfn)(int n, const double *x, double *g); /* hand-differentiated ones */
    /* Takes precedence over the start rule. Its fixed length is why zp_open refuses to resize an
       entry that has only a constant start. With neither x0 nor start, zp_start takes a point
       inside the box. */
    const double *x0;                                 /* constant start (length n) */
    void (*start)(int n, double *x);                  /* or a start rule */
    /* Set both or neither: zp_open tests lb alone and then copies both arrays. */
    const double *lb, *ub;                            /* constant bounds, or: */
    /* Used when lb is null; it must fill both arrays for whatever n the instance was opened with. */
    void (*bounds)(int n, double *lb, double *ub);
    /* Tried before the xstar rule; when both are null, zp_xstar reports that no minimizer is
       known. */
    const double *xs;                                 /* documented minimizer */
    int (*xstar)(int n, double *x);
    double chk; /* relative accuracy of the documented minimizer's value */
} prob;

/* Multiplies r by itself rather than by its conjugate so that the derivative survives: for r = 3 +
   1e-20i the square is 9 + 6e-20i, giving the slope 6, whereas the squared modulus would be purely
   real. */
static zc sumsq(const zc *r, int m) {
    zc s = 0;
    for (int i = 0; i < m; ++i) s += r[i] * r[i];
    return s;
}

/* ------------------------------------------------------------------------ */
/* Moré–Garbow–Hillstrom: f = sum of squared residuals                       */
/* ------------------------------------------------------------------------ */

static void mgh_rosenbrock(int n, const zc *x, zc *o) {
    (void)n;
    /* At the start (-1.2, 1) the residuals are 10 * (1 - 1.44) = -4.4 and 2.2, so f = 19.36 + 4.84
       = 24.2. */
    zc r[2] = {10 * (x[1] - x[0] * x[0]), 1 - x[0]};
    o[0] = sumsq(r, 2);
}
static void mgh_freudenstein_roth(int n, const zc *x, zc *o) {
    (void)n;
    /* Both cubics in x[1] are nested to save multiplications. At (5, 4) the first gives -13 + 5 +
       (1 * 4 - 2) * 4 = 0 and the second -29 + 5 + (5 * 4 - 14) * 4 = 0. */
    zc r[2] = {-13 + x[0] + ((5 - x[1]) * x[1] - 2) * x[1],
               -29 + x[0] + ((x[1] + 1) * x[1] - 14) * x[1]};
    o[0] = sumsq(r, 2);
}
static void mgh_powell_badly_scaled(int n, const zc *x, zc *o) {
    (void)n;
    /* Zero residuals need x[0] * x[1] = 1e-4 while the exponentials sum to 1.0001, which puts one
       coordinate near 1e-5 and the other near 9. That gap in size is the difficulty of the
       problem. */
    zc r[2] = {1e4 * x[0] * x[1] - 1, cexp(-x[0]) + cexp(-x[1]) - 1.0001};
    o[0] = sumsq(r, 2);
}
static void mgh_brown_badly_scaled(int n, const zc *x, zc *o) {
    (void)n;
    /* The residuals vanish together at (1e6, 2e-6), whose product is 2, so the two coordinates
       differ by almost twelve orders of magnitude. */
    zc r[3] = {x[0] - 1e6, x[1] - 2e-6, x[0] * x[1] - 2};
    o[0] = sumsq(r, 3);
}
static void mgh_beale(int n, const zc *x, zc *o) {
    (void)n;
    static const double y[3] = {1.5, 2.25, 2.625};
    zc r[3], p = 1;
    /* p is multiplied before use, so it holds x[1], then its square, then its cube. At (3, 0.5)
       the factors 1 - p are 0.5, 0.75 and 0.875, and three times each reproduces the table y
       exactly. */
    for (int i = 0; i < 3; ++i) {
        p *= x[1];
        r[i] = y[i] - x[0] * (1 - p);
    }
    o[0] = sumsq(r, 3);
}
static void mgh_jennrich_sampson(int n, const zc *x, zc *o) {
    (void)n;
    zc r[10];
    /* No point makes all ten residuals zero, so this problem has a nonzero minimum, near 124.36,
       at which both coordinates are equal. */
    for (int i = 1; i <= 10; ++i) r[i - 1] = 2 + 2 * i - (cexp(i * x[0]) + cexp(i * x[1]));
    o[0] = sumsq(r, 10);
}
static void mgh_helical_valley(int n, const zc *x, zc *o) {
    (void)n;
    /* The angle is measured in turns, hence the division by 2 * PI. catan of a ratio covers only
       half a turn, so the next line adds the other half when x[0] is negative. */
    zc th = catan(x[1] / x[0]) / (2 * PI);
    /* The test looks at the real part because complex numbers have no order, and adding a constant
       leaves the derivative in th alone. At the start (-1, 0, 0) th becomes 0.5, the first
       residual is -50 and f is 2500. */
    if (creal(x[0]) < 0) th += 0.5;
    zc r[3] = {10 * (x[2] - 10 * th), 10 * (csqrt(x[0] * x[0] + x[1] * x[1]) - 1), x[2]};
    o[0] = sumsq(r, 3);
}
static void mgh_bard(int n, const zc *x, zc *o) {
    (void)n;
    static const double y[15] = {0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39,
                                 0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
    zc r[15];
    for (int i = 1; i <= 15; ++i) {
        /* w is the smaller of u and v, so it rises to 8 and falls again: i = 3 gives u = 3, v =
           13, w = 3, while i = 12 gives u = 12, v = 4, w = 4. */
        double u = i, v = 16 - i, w = u < v ? u : v;
        r[i - 1] = y[i - 1] - (x[0] + u / (v * x[1] + w * x[2]));
    }
    o[0] = sumsq(r, 15);
}
static void mgh_gaussian(int n, const zc *x, zc *o) {
    (void)n;
    static const double y[15] = {0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
                                 0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009};
    zc r[15];
    for (int i = 1; i <= 15; ++i) {
        /* t runs from 3.5 at i = 1 through 0 at i = 8 to -3.5 at i = 15, matching the symmetry of
           the table y. */
        double t = (8.0 - i) / 2;
        zc d = t - x[2];
        r[i - 1] = x[0] * cexp(-x[1] * d * d / 2) - y[i - 1];
    }
    o[0] = sumsq(r, 15);
}
static void mgh_meyer(int n, const zc *x, zc *o) {
    (void)n;
    static const double y[16] = {34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744,
                                 8261,  7030,  6005,  5147,  4427,  3820,  3307,  2872};
    zc r[16];
    /* The divisor is 50 + x[2] for the first term and 125 + x[2] for the last. A trial x[2] close
       to the negative of one of these can make the exponential overflow; an infinite f is returned
       as it is but cannot become the best value in zp_f. */
    for (int i = 1; i <= 16; ++i) r[i - 1] = x[0] * cexp(x[1] / (45 + 5.0 * i + x[2])) - y[i - 1];
    o[0] = sumsq(r, 16);
}
static void mgh_box3d(int n, const zc *x, zc *o) {
    (void)n;
    zc r[10];
    for (int i = 1; i <= 10; ++i) {
        double t = 0.1 * i;
        /* The factors that depend on t alone use the real exp; only those that involve x need
           cexp. At (1, 10, 1) the terms cancel for every t, which is why the minimum is zero. */
        r[i - 1] = cexp(-t * x[0]) - cexp(-t * x[1]) - x[2] * (exp(-t) - exp(-10 * t));
    }
    o[0] = sumsq(r, 10);
}
static void mgh_powell_singular(int n, const zc *x, zc *o) {
    zc s = 0;
    /* Works on blocks of four coordinates, so the same function serves n = 4 and n = 8.
       Coordinates left over when n is not a multiple of four do not enter f. One block at (3, -1,
       0, 1) gives 49 + 5 + 1 + 160 = 215. */
    for (int k = 0; k + 3 < n; k += 4) {
        zc a = x[k] + 10 * x[k + 1], b = x[k + 2] - x[k + 3];
        zc c = x[k + 1] - 2 * x[k + 2], d = x[k] - x[k + 3];
        s += a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
    }
    o[0] = s;
}
static void mgh_wood(int n, const zc *x, zc *o) {
    (void)n;
    /* The square roots put the weights 90, 10 and 1/10 on the squared terms once sumsq squares
       them. At the start (-3, -1, -3, -1) this adds 10000 + 16 + 9000 + 16 + 160 + 0 = 19192. */
    zc r[6] = {10 * (x[1] - x[0] * x[0]), 1 - x[0],     sqrt(90) * (x[3] - x[2] * x[2]),
               1 - x[2],                  sqrt(10) * (x[1] + x[3] - 2), (x[1] - x[3]) / sqrt(10)};
    o[0] = sumsq(r, 6);
}
static void mgh_kowalik_osborne(int n, const zc *x, zc *o) {
    (void)n;
    static const double y[11] = {0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627,
                                 0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
    /* Sample positions paired index by index with y; the two tables and the loop bound must keep
       the same length. */
    static const double u[11] = {4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625};
    zc r[11];
    for (int i = 0; i < 11; ++i)
        r[i] = y[i] - x[0] * (u[i] * u[i] + u[i] * x[1]) / (u[i] * u[i] + u[i] * x[2] + x[3]);
    o[0] = sumsq(r, 11);
}
static void mgh_brown_dennis(int n, const zc *x, zc *o) {
    (void)n;
    zc r[20];
    for (int i = 1; i <= 20; ++i) {
        double t = i / 5.0;
        /* Each residual is itself a sum of two squares, so f is of fourth degree in x. exp(t),
           sin(t) and cos(t) are constants for a given i and stay real. */
        zc a = x[0] + t * x[1] - exp(t), b = x[2] + x[3] * sin(t) - cos(t);
        r[i - 1] = a * a + b * b;
    }
    o[0] = sumsq(r, 20);
}
static void mgh_osborne1(int n, const zc *x, zc *o) {
    (void)n;
    static const double y[33] = {0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818,
                                 0.784, 0.751, 0.718, 0.685, 0.658, 0.628, 0.603, 0.580, 0.558,
                                 0.538, 0.522, 0.506, 0.490, 0.478, 0.467, 0.457, 0.448, 0.438,
                                 0.431, 0.424, 0.420, 0.414, 0.411, 0.406};
    zc r[33];
    for (int i = 0; i < 33; ++i) {
        /* t runs from 0 to 320. At t = 0 both exponentials are 1, so the first residual at the
           start is 0.844 - (0.5 + 1.5 - 1) = -0.156. */
        double t = 10.0 * i;
        r[i] = y[i] - (x[0] + x[1] * cexp(-t * x[3]) + x[2] * cexp(-t * x[4]));
    }
    o[0] = sumsq(r, 33);
}
static void mgh_biggs_exp6(int n, const zc *x, zc *o) {
    (void)n;
    zc r[13];
    for (int i = 1; i <= 13; ++i) {
        /* The data come from the model itself with rates 1, 10, 4 and weights 1, 5, 3, so the
           residuals vanish at the recorded minimizer (1, 10, 1, 5, 4, 3). */
        double t = 0.1 * i, y = exp(-t) - 5 * exp(-10 * t) + 3 * exp(-4 * t);
        r[i - 1] = x[2] * cexp(-t * x[0]) - x[3] * cexp(-t * x[1]) + x[5] * cexp(-t * x[4]) - y;
    }
    o[0] = sumsq(r, 13);
}
static void mgh_osborne2(int n, const zc *x, zc *o) {
    (void)n;
    static const double y[65] = {
        1.366, 1.191, 1.112, 1.013, 0.991, 0.885, 0.831, 0.847, 0.786, 0.725, 0.746, 0.679, 0.608,
        0.655, 0.616, 0.606, 0.602, 0.626, 0.651, 0.724, 0.649, 0.649, 0.694, 0.644, 0.624, 0.661,
        0.612, 0.558, 0.533, 0.495, 0.500, 0.423, 0.395, 0.375, 0.372, 0.391, 0.396, 0.405, 0.428,
        0.429, 0.523, 0.562, 0.607, 0.653, 0.672, 0.708, 0.633, 0.668, 0.645, 0.632, 0.591, 0.559,
        0.597, 0.625, 0.739, 0.710, 0.729, 0.720, 0.636, 0.581, 0.428, 0.292, 0.162, 0.098, 0.054};
    zc r[65];
    for (int i = 0; i < 65; ++i) {
        double t = i / 10.0;
        /* Distances from three movable centres. In the exponents below, -a * a * x[5] means the
           negated square times x[5], so a positive x[5] makes a peak that decays away from its
           centre. */
        zc a = t - x[8], b = t - x[9], c = t - x[10];
        r[i] = y[i] - (x[0] * cexp(-t * x[4]) + x[1] * cexp(-a * a * x[5]) +
                       x[2] * cexp(-b * b * x[6]) + x[3] * cexp(-c * c * x[7]));
    }
    o[0] = sumsq(r, 65);
}
static void mgh_watson(int n, const zc *x, zc *o) {
    zc s = 0;
    for (int i = 1; i <= 29; ++i) {
        /* tp holds a running power of t. The first loop builds the derivative of the polynomial
           with coefficients x, the second the polynomial itself, and each must start from tp = 1. */
        double t = i / 29.0, tp = 1;
        zc s1 = 0, s2 = 0;
        for (int j = 2; j <= n; ++j) {
            s1 += (j - 1) * x[j - 1] * tp;
            tp *= t;
        }
        tp = 1;
        for (int j = 1; j <= n; ++j) {
            s2 += x[j - 1] * tp;
            tp *= t;
        }
        /* The residual is the derivative minus the squared polynomial minus 1. At x = 0 it is -1
           for each of the 29 points. */
        zc r = s1 - s2 * s2 - 1;
        s += r * r;
    }
    /* The last two residuals, x[0] and this one, do not fit the loop. At the start x = 0 they add
       0 and 1, so f = 29 + 1 = 30. */
    zc r2 = x[1] - x[0] * x[0] - 1;
    o[0] = s + x[0] * x[0] + r2 * r2;
}
static void mgh_ext_rosenbrock(int n, const zc *x, zc *o) {
    zc s = 0;
    /* Each pair of coordinates is an independent copy of the two-dimensional problem, so at the
       start with n = 10 f is 5 * 24.2 = 121. An unpaired last coordinate would not enter f. */
    for (int k = 0; k + 1 < n; k += 2) {
        zc a = 10 * (x[k + 1] - x[k] * x[k]), b = 1 - x[k];
        s += a * a + b * b;
    }
    o[0] = s;
}
static void mgh_penalty1(int n, const zc *x, zc *o) {
    zc s = 0, q = 0;
    for (int i = 0; i < n; ++i) {
        zc r = x[i] - 1;
        s += 1e-5 * r * r;
        q += x[i] * x[i];
    }
    /* The constant is subtracted once, after the sum is complete. For n = 4 at (1, 2, 3, 4), q =
       30 - 0.25 = 29.75 and its square dominates the small 1.4e-4 from s. */
    q -= 0.25;
    o[0] = s + q * q;
}
static void mgh_penalty2(int n, const zc *x, zc *o) {
    const double a = 1e-5, sa = sqrt(a);
    zc s = (x[0] - 0.2) * (x[0] - 0.2);
    /* Couples each coordinate with its predecessor. Since y uses the same two exponents i / 10 and
       (i - 1) / 10, the residual vanishes when x[i - 1] = i and x[i - 2] = i - 1. */
    for (int i = 2; i <= n; ++i) {
        double y = exp(i / 10.0) + exp((i - 1) / 10.0);
        zc r = sa * (cexp(x[i - 1] / 10) + cexp(x[i - 2] / 10) - y);
        s += r * r;
    }
    /* The index i - n runs from 1 to n - 1, so x[0] gets no term here; its own term is the one
       that initialises s. */
    for (int i = n + 1; i < 2 * n; ++i) {
        zc r = sa * (cexp(x[i - n] / 10) - exp(-0.1));
        s += r * r;
    }
    zc q = 0;
    /* The weights fall from n on the first coordinate to 1 on the last. For n = 4 with every
       coordinate 0.5, q = (4 + 3 + 2 + 1) * 0.25 - 1 = 1.5. */
    for (int j = 1; j <= n; ++j) q += (n - j + 1) * x[j - 1] * x[j - 1];
    q -= 1;
    o[0] = s + q * q;
}
static void mgh_variably_dimensioned(int n, const zc *x, zc *o) {
    zc s = 0, t = 0;
    for (int j = 1; j <= n; ++j) {
        zc r = x[j - 1] - 1;
        s += r * r;
        /* t accumulates the index-weighted distances from 1 and enters f as a square and a fourth
           power. At the n = 10 start the distances are -j / 10, so t = -38.5 and the fourth power
           alone is about 2.2 million. */
        t += j * r;
    }
    o[0] = s + t * t + t * t * t * t;
}
static void mgh_trigonometric(int n, const zc *x, zc *o) {
    zc c = 0, s = 0;
    /* Every residual below needs the full sum of cosines, so it is finished first. At x = 0 it
       equals n and all residuals vanish. */
    for (int j = 0; j < n; ++j) c += ccos(x[j]);
    for (int i = 1; i <= n; ++i) {
        zc r = n - c + i * (1 - ccos(x[i - 1])) - csin(x[i - 1]);
        s += r * r;
    }
    o[0] = s;
}
static void mgh_brown_almost_linear(int n, const zc *x, zc *o) {
    zc sum = 0, prod = 1, s = 0;
    for (int j = 0; j < n; ++j) {
        sum += x[j];
        prod *= x[j];
    }
    for (int i = 0; i + 1 < n; ++i) {
        /* These first n - 1 residuals are linear; the product term after the loop replaces the
           last one. With all coordinates 1 and n = 10 each is 1 + 10 - 11 = 0 and the product is
           1. */
        zc r = x[i] + sum - (n + 1);
        s += r * r;
    }
    o[0] = s + (prod - 1) * (prod - 1);
}
static void mgh_discrete_bv(int n, const zc *x, zc *o) {
    double h = 1.0 / (n + 1);
    zc s = 0;
    for (int i = 1; i <= n; ++i) {
        double t = i * h;
        /* Neighbours beyond either end count as zero, which imposes the boundary values. The
           guards also keep the index inside x at i = 1 and i = n. */
        zc xm = i > 1 ? x[i - 2] : 0, xp = i < n ? x[i] : 0, c = x[i - 1] + t + 1;
        zc r = 2 * x[i - 1] - xm - xp + h * h * c * c * c / 2;
        s += r * r;
    }
    o[0] = s;
}
static void mgh_discrete_ie(int n, const zc *x, zc *o) {
    double h = 1.0 / (n + 1);
    zc s = 0;
    for (int i = 1; i <= n; ++i) {
        double ti = i * h;
        zc a = 0, b = 0;
        /* The double sum splits at j = i: points up to i are weighted by tj in a, later ones by 1
           - tj in b. For i = n the second loop is empty and b stays 0. */
        for (int j = 1; j <= i; ++j) {
            double tj = j * h;
            zc c = x[j - 1] + tj + 1;
            a += tj * c * c * c;
        }
        for (int j = i + 1; j <= n; ++j) {
            double tj = j * h;
            zc c = x[j - 1] + tj + 1;
            b += (1 - tj) * c * c * c;
        }
        zc r = x[i - 1] + h * ((1 - ti) * a + ti * b) / 2;
        s += r * r;
    }
    o[0] = s;
}
static void mgh_broyden_tridiagonal(int n, const zc *x, zc *o) {
    zc s = 0;
    for (int i = 0; i < n; ++i) {
        /* Missing neighbours at the two ends count as zero. With all coordinates -1 an inner
           residual is -5 + 1 + 2 + 1 = -1, the first is -2 and the last -3, so f = 21 for n = 10. */
        zc xm = i > 0 ? x[i - 1] : 0, xp = i + 1 < n ? x[i + 1] : 0;
        zc r = (3 - 2 * x[i]) * x[i] - xm - 2 * xp + 1;
        s += r * r;
    }
    o[0] = s;
}
static void mgh_broyden_banded(int n, const zc *x, zc *o) {
    zc s = 0;
    for (int i = 0; i < n; ++i) {
        zc r = x[i] * (2 + 5 * x[i] * x[i]) + 1;
        /* The band reaches five indices below i and one above, clamped to the array: for n = 10, i
           = 0 uses 0..1, i = 7 uses 2..8 and i = 9 uses 4..9. The inner loop leaves out j = i,
           whose own term is already in r. */
        int lo = i - 5 < 0 ? 0 : i - 5, hi = i + 1 > n - 1 ? n - 1 : i + 1;
        for (int j = lo; j <= hi; ++j)
            if (j != i) r -= x[j] * (1 + x[j]);
        s += r * r;
    }
    o[0] = s;
}
/* Number of residuals in the linear problems. The reference minima in the table and the minimizers
   xs_rank1 and xs_rank1_zero are computed from it, so they follow a change here. Keep it at least
   as large as n, or the full-rank loop would leave out coordinates' own rows. */
#define LIN_M 20
static void mgh_linear_full_rank(int n, const zc *x, zc *o) {
    zc sum = 0, s = 0;
    for (int j = 0; j < n; ++j) sum += x[j];
    for (int i = 0; i < LIN_M; ++i) {
        /* Rows from n on have no coordinate of their own. With n = 10 and all coordinates -1 the
           sum term is +1, so the first ten residuals are -1 and the other ten are 0, giving f =
           10. */
        zc r = (i < n ? x[i] : 0) - 2.0 * sum / LIN_M - 1;
        s += r * r;
    }
    o[0] = s;
}
static void mgh_linear_rank1(int n, const zc *x, zc *o) {
    zc t = 0, s = 0;
    for (int j = 1; j <= n; ++j) t += j * x[j - 1];
    for (int i = 1; i <= LIN_M; ++i) {
        /* Every residual depends on x only through t, so f has a whole plane of minimizers where t
           = 3 / (2 * LIN_M + 1); a method may stop at a point far from the recorded one with the
           same value. */
        zc r = i * t - 1;
        s += r * r;
    }
    o[0] = s;
}
static void mgh_linear_rank1_zero(int n, const zc *x, zc *o) {
    /* Starts at 2 because the first and last residuals are the constant -1 and contribute 1 each;
       the loop over i covers only the rows between them. */
    zc t = 0, s = 2;
    /* The first and last coordinates have no influence on f, so their derivatives are zero. n must
       be at least 3 for any coordinate to count. */
    for (int j = 2; j <= n - 1; ++j) t += j * x[j - 1];
    for (int i = 2; i <= LIN_M - 1; ++i) {
        zc r = (i - 1) * t - 1;
        s += r * r;
    }
    o[0] = s;
}
static void mgh_chebyquad(int n, const zc *x, zc *o) {
    zc s = 0;
    /* Two work rows hold consecutive Chebyshev polynomials at every coordinate, shifted from [0,
       1] to [-1, 1]. They are allocated on every call and freed before the result is stored. */
    zc *tm = (zc *)malloc(sizeof(zc) * n), *tc = (zc *)malloc(sizeof(zc) * n);
    for (int j = 0; j < n; ++j) {
        tm[j] = 1;
        tc[j] = 2 * x[j] - 1;
    }
    for (int i = 1; i <= n; ++i) {
        zc r = 0;
        for (int j = 0; j < n; ++j) r += tc[j];
        r /= n;
        /* Compares the average with the integral over [0, 1], which is 0 for odd i and -1 / (i * i
           - 1) for even i; hence the addition, for example 1/3 at i = 2. */
        if (i % 2 == 0) r += 1.0 / ((double)i * i - 1);
        s += r * r;
        for (int j = 0; j < n; ++j) {
            /* Three-term recurrence: the next polynomial is 2 * y times the current one minus the
               previous one. nx is needed because tc must be moved into tm before it is
               overwritten. */
            zc y = 2 * x[j] - 1, nx = 2 * y * tc[j] - tm[j];
            tm[j] = tc[j];
            tc[j] = nx;
        }
    }
    free(tm);
    free(tc);
    o[0] = s;
}

/* MGH starts that depend on n */
static void st_ext_rosenbrock(int n, double *x) {
    /* Repeats the pair (-1.2, 1). sc_rosenbrock's entry uses the same rule, which is what lets
       that problem be opened at other sizes. */
    for (int i = 0; i < n; ++i) x[i] = i % 2 ? 1 : -1.2;
}
static void st_ext_powell(int n, double *x) {
    static const double b[4] = {3, -1, 0, 1};
    /* Repeats the four-coordinate start of the small problem once per block, in step with the
       blocks of mgh_powell_singular. */
    for (int i = 0; i < n; ++i) x[i] = b[i % 4];
}
static void st_index1(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = i + 1;
}
static void st_half(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = 0.5;
}
static void st_vardim(int n, double *x) {
    /* Falls linearly to exactly 0 at the last coordinate: for n = 10 it is 0.9, 0.8, ..., 0. */
    for (int i = 0; i < n; ++i) x[i] = 1 - (i + 1.0) / n;
}
static void st_inv_n(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = 1.0 / n;
}
static void st_bv(int n, double *x) {
    for (int i = 0; i < n; ++i) {
        /* Uses the same mesh t = i / (n + 1) as the two discretised problems; the parabola t * (t
           - 1) is zero at both ends, in agreement with their boundary values. */
        double t = (i + 1.0) / (n + 1);
        x[i] = t * (t - 1);
    }
}
static void st_minus1(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = -1;
}
static void st_one(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = 1;
}
static void st_zero(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = 0;
}
static void st_cheb(int n, double *x) {
    /* Equally spaced points strictly inside (0, 1). They must differ from one another, since equal
       coordinates would have equal derivatives and a gradient method could not separate them. */
    for (int i = 0; i < n; ++i) x[i] = (i + 1.0) / (n + 1);
}
/* MGH minimizers that depend on n */
static int xs_ones(int n, double *x) {
    st_one(n, x);
    /* A nonzero return tells zp_xstar's caller that x has been filled. */
    return 1;
}
static int xs_zero(int n, double *x) {
    st_zero(n, x);
    return 1;
}
static int xs_minus1(int n, double *x) {
    st_minus1(n, x);
    return 1;
}
static int xs_rank1(int n, double *x) {
    st_zero(n, x);
    /* The sum over i of (i * t - 1) squared is least at t = sum(i) / sum(i * i) = 3 / (2 * LIN_M +
       1), here 3/41. With the other coordinates zero, t is simply x[0]. */
    x[0] = 3.0 / (2 * LIN_M + 1);
    return 1;
}
static int xs_rank1_zero(int n, double *x) {
    st_zero(n, x);
    /* The multipliers run from 1 to LIN_M - 2, so the best t is 3 / (2 * LIN_M - 3) = 3/37. x[1]
       enters t with weight 2, hence the final division, giving 3/74. */
    x[1] = 3.0 / (2 * LIN_M - 3) / 2;
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Bound-constrained problems                                                */
/* ------------------------------------------------------------------------ */

static void hs005(int n, const zc *x, zc *o) {
    (void)n;
    zc d = x[0] - x[1];
    /* At the recorded minimizer d is 1 and the coordinates sum to -2 * PI / 3. The sine is then
       -0.8660, the constants cancel and -PI / 3 remains, which is the expression in the table. */
    o[0] = csin(x[0] + x[1]) + d * d - 1.5 * x[0] + 2.5 * x[1] + 1;
}
static void hs003(int n, const zc *x, zc *o) {
    (void)n;
    zc d = x[1] - x[0];
    /* The small weight makes f almost flat in x[0]: the start (10, 1) has f = 1.00081, of which
       only 0.00081 depends on the difference. */
    o[0] = x[1] + 1e-5 * d * d;
}
static void hs004(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[0] + 1;
    /* Has no minimum without its box, because both terms fall without limit. At the lower bounds
       (1, 0) it equals 8/3. */
    o[0] = a * a * a / 3 + x[1];
}
static void hs038(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[1] - x[0] * x[0], b = 1 - x[0], c = x[3] - x[2] * x[2], d = 1 - x[2];
    zc e = x[1] - 1, g = x[3] - 1;
    /* The last two terms equal 9.9 * (e + g)^2 + 0.2 * (e^2 + g^2), so they cannot go negative and
       f is zero only where every coordinate is 1. */
    o[0] = 100 * a * a + b * b + 90 * c * c + d * d + 10.1 * (e * e + g * g) + 19.8 * e * g;
}
static void hs045(int n, const zc *x, zc *o) {
    (void)n;
    /* At the upper bounds (1, 2, 3, 4, 5) the product is 120 and f is 1. The table's start has
       x[0] = 2, beyond its upper bound of 1, so zp_start moves it. */
    o[0] = 2 - x[0] * x[1] * x[2] * x[3] * x[4] / 120;
}
static void hs110(int n, const zc *x, zc *o) {
    zc s = 0, p = 1;
    for (int i = 0; i < n; ++i) {
        /* Both logarithms are real only for 2 < x[i] < 10. Outside, clog returns an imaginary part
           near PI instead of failing, which would mix into the value and the derivative; the box
           from bx_hs110 stops just short of both ends. */
        zc a = clog(x[i] - 2), b = clog(10 - x[i]);
        s += a * a + b * b;
        p *= x[i];
    }
    /* Fifth root of the product, written through clog so that it accepts a complex argument. The
       product is positive inside the box. */
    o[0] = s - cexp(0.2 * clog(p));
}
static void bx_ext_rosen(int n, double *lb, double *ub) {
    for (int i = 0; i < n; ++i) {
        /* Even coordinates get [-2, 0.5] and odd ones [-1, 2], repeating the box of the
           two-dimensional entry. The upper limit 0.5 cuts off the free minimizer at 1. */
        lb[i] = i % 2 ? -1 : -2;
        ub[i] = i % 2 ? 2 : 0.5;
    }
}
static int xs_ext_rosen_box(int n, double *x) {
    /* Each pair sits at the limit 0.5 and its square 0.25, leaving (1 - 0.5)^2 = 0.25; five pairs
       give the table's 1.25. */
    for (int i = 0; i < n; ++i) x[i] = i % 2 ? 0.25 : 0.5;
    return 1;
}
static void bx_hs110(int n, double *lb, double *ub) {
    for (int i = 0; i < n; ++i) {
        lb[i] = 2.001;
        ub[i] = 9.999;
    }
}
static void st_nine(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = 9;
}
static int xs_hs110(int n, double *x) {
    for (int i = 0; i < n; ++i) x[i] = 9.35025655;
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Global set (Dixon–Szegő), with their boxes                                */
/* ------------------------------------------------------------------------ */

static void gl_branin(int n, const zc *x, zc *o) {
    (void)n;
    const double b = 5.1 / (4 * PI * PI), c = 5 / PI, t = 1 / (8 * PI);
    /* At (PI, 2.275) a is 2.275 - 1.275 + 5 - 6 = 0 and the cosine is -1, so f reduces to 10 * t =
       0.39789. */
    zc a = x[1] - b * x[0] * x[0] + c * x[0] - 6;
    o[0] = a * a + 10 * (1 - t) * ccos(x[0]) + 10;
}
static void gl_goldstein_price(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[0] + x[1] + 1, b = 2 * x[0] - 3 * x[1];
    zc p = 19 - 14 * x[0] + 3 * x[0] * x[0] - 14 * x[1] + 6 * x[0] * x[1] + 3 * x[1] * x[1];
    zc q = 18 - 32 * x[0] + 12 * x[0] * x[0] + 48 * x[1] - 36 * x[0] * x[1] + 27 * x[1] * x[1];
    /* At (0, -1) a is 0, so the first factor is 1; b is 3 and q is 18 - 48 + 27 = -3, so the
       second is 30 - 27 = 3. */
    o[0] = (1 + a * a * p) * (30 + b * b * q);
}
static void gl_camel6(int n, const zc *x, zc *o) {
    (void)n;
    /* Depends on the squares and the product x[0] * x[1] only, so negating both coordinates gives
       the same value. The table records one of the two matching minimizers. */
    zc a = x[0] * x[0], b = x[1] * x[1];
    o[0] = (4 - 2.1 * a + a * a / 3) * a + x[0] * x[1] + (-4 + 4 * b) * b;
}
/* A and P hold four rows of n numbers each, row by row. Their lengths fix n at 3 or 6 in the
   wrappers, and zp_open keeps these entries at their table size. */
static void hartmann(int n, const zc *x, zc *o, const double *A, const double *P) {
    static const double al[4] = {1, 1.2, 3, 3.2};
    zc s = 0;
    for (int i = 0; i < 4; ++i) {
        zc e = 0;
        for (int j = 0; j < n; ++j) {
            zc d = x[j] - P[i * n + j];
            e += A[i * n + j] * d * d;
        }
        /* Each row subtracts a bump of depth al[i] centred on its row of P, so for real x f lies
           between -8.4, the negated sum of al, and 0. */
        s -= al[i] * cexp(-e);
    }
    o[0] = s;
}
static void gl_hartmann3(int n, const zc *x, zc *o) {
    static const double A[12] = {3, 10, 30, 0.1, 10, 35, 3, 10, 30, 0.1, 10, 35};
    static const double P[12] = {0.3689, 0.1170, 0.2673, 0.4699, 0.4387, 0.7470,
                                 0.1091, 0.8732, 0.5547, 0.0381, 0.5743, 0.8828};
    hartmann(n, x, o, A, P);
}
static void gl_hartmann6(int n, const zc *x, zc *o) {
    static const double A[24] = {10, 3,  17,   3.5, 1.7, 8,  0.05, 10,  17, 0.1, 8,   14,
                                 3,  3.5, 1.7, 10,  17,  8,  17,   8,   0.05, 10, 0.1, 14};
    static const double P[24] = {0.1312, 0.1696, 0.5569, 0.0124, 0.8283, 0.5886,
                                 0.2329, 0.4135, 0.8307, 0.3736, 0.1004, 0.9991,
                                 0.2348, 0.1451, 0.3522, 0.2883, 0.3047, 0.6650,
                                 0.4047, 0.8828, 0.8732, 0.5743, 0.1091, 0.0381};
    hartmann(n, x, o, A, P);
}
/* Uses the first m of ten centres, so m must not exceed 10. The 5, 7 and 10 versions share the
   same leading rows, and each extra row can only lower f. */
static void shekel(int m, const zc *x, zc *o) {
    static const double C[40] = {4, 4, 4, 4, 1, 1, 1, 1, 8, 8,   8, 8,   6, 6,   6, 6, 3, 7, 3, 7,
                                 2, 9, 2, 9, 5, 5, 3, 3, 8, 1,   8, 1,   6, 2,   6, 2, 7, 3.6, 7, 3.6};
    static const double be[10] = {0.1, 0.2, 0.2, 0.4, 0.4, 0.6, 0.3, 0.7, 0.5, 0.5};
    zc s = 0;
    for (int i = 0; i < m; ++i) {
        /* Starting from be[i] > 0 keeps the divisor positive for real x, even exactly at a centre.
           At (4, 4, 4, 4) the first row alone gives -1 / 0.1 = -10. */
        zc e = be[i];
        for (int j = 0; j < 4; ++j) {
            zc d = x[j] - C[4 * i + j];
            e += d * d;
        }
        s -= 1 / e;
    }
    o[0] = s;
}
static void gl_shekel5(int n, const zc *x, zc *o) {
    (void)n;
    shekel(5, x, o);
}
static void gl_shekel7(int n, const zc *x, zc *o) {
    (void)n;
    shekel(7, x, o);
}
static void gl_shekel10(int n, const zc *x, zc *o) {
    (void)n;
    shekel(10, x, o);
}

/* ------------------------------------------------------------------------ */
/* Hock–Schittkowski constrained problems (c(x) <= 0, h(x) = 0)              */
/* ------------------------------------------------------------------------ */

static void hs006(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = (1 - x[0]) * (1 - x[0]);
    o[1] = 10 * (x[1] - x[0] * x[0]);
}
static void hs007(int n, const zc *x, zc *o) {
    (void)n;
    zc a = 1 + x[0] * x[0];
    /* The argument of clog is at least 1 for real x, so the logarithm stays real. At (0, sqrt(3))
       a is 1, the constraint is 1 + 3 - 4 = 0 and f is -sqrt(3). */
    o[0] = clog(a) - x[1];
    o[1] = a * a + x[1] * x[1] - 4;
}
static void hs014(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1);
    /* The inequality must come before the equality: swapping o[1] and o[2] would make violation_of
       and the solver apply the wrong test to each. */
    o[1] = x[0] * x[0] / 4 + x[1] * x[1] - 1;
    o[2] = x[0] - 2 * x[1] + 1;
}
static void hs021(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = 0.01 * x[0] * x[0] + x[1] * x[1] - 100;
    /* The negation turns "at least zero" into the "at most zero" form used throughout. At (2, 0)
       it is -10, so the constraint is slack and only the bound x[0] >= 2 holds the solution. */
    o[1] = -(10 * x[0] - x[1] - 10);
}
static void hs026(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[0] - x[1], b = x[1] - x[2];
    o[0] = a * a + b * b * b * b;
    o[1] = (1 + x[1] * x[1]) * x[0] + x[2] * x[2] * x[2] * x[2] - 3;
}
static void hs028(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[0] + x[1], b = x[1] + x[2];
    o[0] = a * a + b * b;
    o[1] = x[0] + 2 * x[1] + 3 * x[2] - 1;
}
static void hs035(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
           2 * x[0] * x[1] + 2 * x[0] * x[2];
    /* Active at the solution: 12/9 + 7/9 + 2 * 4/9 is exactly 3. */
    o[1] = x[0] + x[1] + 2 * x[2] - 3;
}
static void hs039(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = -x[0];
    /* The squares act as slacks: the two equalities together say x[0]^3 <= x[1] <= x[0]^2. That
       forces x[0] <= 1, so the smallest f is -1. */
    o[1] = x[1] - x[0] * x[0] * x[0] - x[2] * x[2];
    o[2] = x[0] * x[0] - x[1] - x[3] * x[3];
}
static void hs040(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = -x[0] * x[1] * x[2] * x[3];
    /* At the recorded solution both terms are 0.5, and the product of the four coordinates is
       0.25. */
    o[1] = x[0] * x[0] * x[0] + x[1] * x[1] - 1;
    o[2] = x[0] * x[0] * x[3] - x[2];
    o[3] = x[3] * x[3] - x[1];
}
static void hs043(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[0] * x[0], b = x[1] * x[1], c = x[2] * x[2], d = x[3] * x[3];
    o[0] = a + b + 2 * c + d - 5 * x[0] - 5 * x[1] - 21 * x[2] + 7 * x[3];
    /* At (0, 1, 2, -1) the first and third brackets are 0 and the second is 1, so two constraints
       are active and one is slack, while f = -44. */
    o[1] = -(8 - a - b - c - d - x[0] + x[1] - x[2] + x[3]);
    o[2] = -(10 - a - 2 * b - c - 2 * d + x[0] + x[3]);
    o[3] = -(5 - 2 * a - b - c - 2 * x[0] + x[1] + x[3]);
}
static void hs065(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[0] - x[1], b = x[0] + x[1] - 10, c = x[2] - 5;
    o[0] = a * a + b * b / 9 + c * c;
    o[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - 48;
}
static void hs071(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
    /* At the start (1, 5, 5, 1) the product is exactly 25, so this inequality holds with 0, but
       the equality below is 52 - 40 = 12. zp_f returns that point's value without taking it as the
       best. */
    o[1] = 25 - x[0] * x[1] * x[2] * x[3];
    o[2] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
}
static void hs076(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] +
           x[2] * x[3] - x[0] - 3 * x[1] + x[2] - x[3];
    o[1] = x[0] + 2 * x[1] + x[2] + x[3] - 5;
    o[2] = 3 * x[0] + x[1] + 2 * x[2] - x[3] - 4;
    o[3] = -(x[1] + 4 * x[2] - 1.5);
}
static void hs078(int n, const zc *x, zc *o) {
    (void)n;
    o[0] = x[0] * x[1] * x[2] * x[3] * x[4];
    o[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] + x[4] * x[4] - 10;
    o[2] = x[1] * x[2] - 5 * x[3] * x[4];
    o[3] = x[0] * x[0] * x[0] + x[1] * x[1] * x[1] + 1;
}
static void hs079(int n, const zc *x, zc *o) {
    (void)n;
    zc a = x[0] - 1, b = x[0] - x[1], c = x[1] - x[2], d = x[2] - x[3], e = x[3] - x[4];
    o[0] = a * a + b * b + c * c + d * d * d * d + e * e * e * e;
    o[1] = x[0] + x[1] * x[1] + x[2] * x[2] * x[2] - 2 - 3 * sqrt(2);
    /* The square roots are of real constants, so the real sqrt is enough and contributes nothing
       to the derivative. */
    o[2] = x[1] - x[2] * x[2] + x[3] + 2 - 2 * sqrt(2);
    o[3] = x[0] * x[4] - 2;
}
static void hs100(int n, const zc *x, zc *o) {
    (void)n;
    zc x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], x5 = x[4], x6 = x[5], x7 = x[6];
    /* Squares kept once so that the fourth power of x3 and the sixth power of x5 take few
       multiplications. */
    zc x5_2 = x5 * x5, x3_2 = x3 * x3;
    o[0] = (x1 - 10) * (x1 - 10) + 5 * (x2 - 12) * (x2 - 12) + x3_2 * x3_2 +
           3 * (x4 - 11) * (x4 - 11) + 10 * x5_2 * x5_2 * x5_2 + 7 * x6 * x6 + x7 * x7 * x7 * x7 -
           4 * x6 * x7 - 10 * x6 - 8 * x7;
    /* The start is feasible for all four constraints: this bracket is 127 - 2 - 48 - 64 = 13, and
       the others are 265, 171 and 4. */
    o[1] = -(127 - 2 * x1 * x1 - 3 * x2 * x2 * x2 * x2 - x3 - 4 * x4 * x4 - 5 * x5);
    o[2] = -(282 - 7 * x1 - 3 * x2 - 10 * x3_2 - x4 + x5);
    o[3] = -(196 - 23 * x1 - x2 * x2 - 6 * x6 * x6 + 8 * x7);
    o[4] = -(-4 * x1 * x1 - x2 * x2 + 3 * x1 * x2 - 2 * x3_2 - 5 * x6 + 11 * x7);
}

/* ------------------------------------------------------------------------ */
/* Scalable problem for the time-per-evaluation run (real, hand gradient)    */
/* ------------------------------------------------------------------------ */

static double sc_rosenbrock(int n, const double *x, double *g) {
    double s = 0;
    for (int k = 0; k + 1 < n; k += 2) {
        double a = x[k + 1] - x[k] * x[k], b = 1 - x[k];
        s += 100 * a * a + b * b;
        /* g may be null when only the value is wanted. Each pair touches only its own two
           coordinates, so the entries are assigned rather than accumulated. */
        if (g) {
            g[k] = -400 * x[k] * a - 2 * b;
            g[k + 1] = 200 * a;
        }
    }
    /* An unpaired last coordinate does not enter s, so its derivative is set to zero rather than
       left unwritten. */
    if (g && n % 2) g[n - 1] = 0;
    return s;
}

/* ------------------------------------------------------------------------ */
/* The table                                                                 */
/* ------------------------------------------------------------------------ */

#define A(...) ((const double[]){__VA_ARGS__})
/* Marks an open side of a box. In violation_of such a side yields minus infinity and cannot raise
   the violation. */
#define INF HUGE_VAL

/* The initialisers are positional and must follow the field order of prob. The compound literals
   stand at file scope and so live as long as the program, which lets entries keep plain pointers
   to them. A problem's id is its position here, so inserting an entry shifts the ids after it and
   the order of the output lines. */
static const prob P[] = {
    /* Moré–Garbow–Hillstrom (the number is the paper's) */
    {"MGH01_Rosenbrock", "mgh", 2, 0, 0, 0, mgh_rosenbrock, 0, A(-1.2, 1), 0, 0, 0, 0, A(1, 1), 0, 1e-12},
    /* the standard start leads most methods to the local minimum 48.98425... at (11.41, -0.8968) */
    {"MGH02_FreudensteinRoth", "mgh", 2, 0, 0, 0, mgh_freudenstein_roth, 0, A(0.5, -2), 0, 0, 0, 0, A(5, 4), 0, 1e-12},
    {"MGH03_PowellBadlyScaled", "mgh", 2, 0, 0, 0, mgh_powell_badly_scaled, 0, A(0, 1), 0, 0, 0, 0, 0, 0, 0},
    {"MGH04_BrownBadlyScaled", "mgh", 2, 0, 0, 0, mgh_brown_badly_scaled, 0, A(1, 1), 0, 0, 0, 0, A(1e6, 2e-6), 0, 1e-12},
    {"MGH05_Beale", "mgh", 2, 0, 0, 0, mgh_beale, 0, A(1, 1), 0, 0, 0, 0, A(3, 0.5), 0, 1e-12},
    {"MGH06_JennrichSampson", "mgh", 2, 0, 0, 124.3621823, mgh_jennrich_sampson, 0, A(0.3, 0.4), 0, 0, 0, 0,
     A(0.2578252, 0.2578252), 0, 1e-6},
    {"MGH07_HelicalValley", "mgh", 3, 0, 0, 0, mgh_helical_valley, 0, A(-1, 0, 0), 0, 0, 0, 0, A(1, 0, 0), 0, 1e-12},
    {"MGH08_Bard", "mgh", 3, 0, 0, 8.21487e-3, mgh_bard, 0, A(1, 1, 1), 0, 0, 0, 0, A(0.0824106, 1.133036, 2.343695), 0, 1e-5},
    {"MGH09_Gaussian", "mgh", 3, 0, 0, 1.12793e-8, mgh_gaussian, 0, A(0.4, 1, 0), 0, 0, 0, 0, 0, 0, 0},
    {"MGH10_Meyer", "mgh", 3, 0, 0, 87.9458, mgh_meyer, 0, A(0.02, 4000, 250), 0, 0, 0, 0,
     A(0.005609636, 6181.346, 345.2236), 0, 1e-4},
    {"MGH12_Box3D", "mgh", 3, 0, 0, 0, mgh_box3d, 0, A(0, 10, 20), 0, 0, 0, 0, A(1, 10, 1), 0, 1e-12},
    {"MGH13_PowellSingular", "mgh", 4, 0, 0, 0, mgh_powell_singular, 0, A(3, -1, 0, 1), 0, 0, 0, 0, A(0, 0, 0, 0), 0, 1e-12},
    {"MGH14_Wood", "mgh", 4, 0, 0, 0, mgh_wood, 0, A(-3, -1, -3, -1), 0, 0, 0, 0, A(1, 1, 1, 1), 0, 1e-12},
    {"MGH15_KowalikOsborne", "mgh", 4, 0, 0, 3.07505e-4, mgh_kowalik_osborne, 0, A(0.25, 0.39, 0.415, 0.39), 0, 0, 0, 0,
     A(0.1928069, 0.1912823, 0.1230565, 0.1360623), 0, 1e-5},
    {"MGH16_BrownDennis", "mgh", 4, 0, 0, 85822.2016, mgh_brown_dennis, 0, A(25, 5, -5, -1), 0, 0, 0, 0,
     A(-11.59444, 13.20363, -0.4034394, 0.2367787), 0, 1e-6},
    {"MGH17_Osborne1", "mgh", 5, 0, 0, 5.46489e-5, mgh_osborne1, 0, A(0.5, 1.5, -1, 0.01, 0.02), 0, 0, 0, 0,
     A(0.3754100, 1.935847, -1.464687, 0.01286753, 0.02212270), 0, 1e-4},
    {"MGH18_BiggsEXP6", "mgh", 6, 0, 0, 0, mgh_biggs_exp6, 0, A(1, 2, 1, 1, 1, 1), 0, 0, 0, 0, A(1, 10, 1, 5, 4, 3), 0, 1e-12},
    {"MGH19_Osborne2", "mgh", 11, 0, 0, 4.01377e-2, mgh_osborne2, 0, A(1.3, 0.65, 0.65, 0.7, 0.6, 3, 5, 7, 2, 4.5, 5.5), 0, 0, 0, 0,
     A(1.309977, 0.4315525, 0.6336621, 0.5994307, 0.7541833, 0.9042886, 1.365811, 4.823700, 2.398685, 4.568874, 5.675341), 0, 1e-4},
    {"MGH20_Watson6", "mgh", 6, 0, 0, 2.28767e-3, mgh_watson, 0, 0, st_zero, 0, 0, 0, 0, 0, 0},
    {"MGH20_Watson9", "mgh", 9, 0, 0, 1.39976e-6, mgh_watson, 0, 0, st_zero, 0, 0, 0, 0, 0, 0},
    {"MGH21_ExtRosenbrock10", "mgh", 10, 0, 0, 0, mgh_ext_rosenbrock, 0, 0, st_ext_rosenbrock, 0, 0, 0, 0, xs_ones, 1e-12},
    {"MGH22_ExtPowellSingular8", "mgh", 8, 0, 0, 0, mgh_powell_singular, 0, 0, st_ext_powell, 0, 0, 0, 0, xs_zero, 1e-12},
    {"MGH23_PenaltyI4", "mgh", 4, 0, 0, 2.24997e-5, mgh_penalty1, 0, 0, st_index1, 0, 0, 0, 0, 0, 0},
    {"MGH23_PenaltyI10", "mgh", 10, 0, 0, 7.08765e-5, mgh_penalty1, 0, 0, st_index1, 0, 0, 0, 0, 0, 0},
    {"MGH24_PenaltyII4", "mgh", 4, 0, 0, 9.37629e-6, mgh_penalty2, 0, 0, st_half, 0, 0, 0, 0, 0, 0},
    {"MGH24_PenaltyII10", "mgh", 10, 0, 0, 2.93660e-4, mgh_penalty2, 0, 0, st_half, 0, 0, 0, 0, 0, 0},
    {"MGH25_VariablyDim10", "mgh", 10, 0, 0, 0, mgh_variably_dimensioned, 0, 0, st_vardim, 0, 0, 0, 0, xs_ones, 1e-12},
    {"MGH26_Trigonometric10", "mgh", 10, 0, 0, 0, mgh_trigonometric, 0, 0, st_inv_n, 0, 0, 0, 0, 0, 0},
    {"MGH27_BrownAlmostLinear10", "mgh", 10, 0, 0, 0, mgh_brown_almost_linear, 0, 0, st_half, 0, 0, 0, 0, xs_ones, 1e-12},
    {"MGH28_DiscreteBoundary10", "mgh", 10, 0, 0, 0, mgh_discrete_bv, 0, 0, st_bv, 0, 0, 0, 0, 0, 0},
    {"MGH29_DiscreteIntegral10", "mgh", 10, 0, 0, 0, mgh_discrete_ie, 0, 0, st_bv, 0, 0, 0, 0, 0, 0},
    {"MGH30_BroydenTridiagonal10", "mgh", 10, 0, 0, 0, mgh_broyden_tridiagonal, 0, 0, st_minus1, 0, 0, 0, 0, 0, 0},
    {"MGH31_BroydenBanded10", "mgh", 10, 0, 0, 0, mgh_broyden_banded, 0, 0, st_minus1, 0, 0, 0, 0, 0, 0},
    {"MGH32_LinearFullRank10", "mgh", 10, 0, 0, LIN_M - 10, mgh_linear_full_rank, 0, 0, st_one, 0, 0, 0, 0, xs_minus1, 1e-12},
    {"MGH33_LinearRank1_10", "mgh", 10, 0, 0, LIN_M * (LIN_M - 1.0) / (2 * (2 * LIN_M + 1)), mgh_linear_rank1, 0, 0, st_one, 0, 0, 0, 0,
     xs_rank1, 1e-12},
    {"MGH34_LinearRank1Zero10", "mgh", 10, 0, 0, (LIN_M * LIN_M + 3.0 * LIN_M - 6) / (2 * (2 * LIN_M - 3)), mgh_linear_rank1_zero, 0, 0,
     st_one, 0, 0, 0, 0, xs_rank1_zero, 1e-12},
    {"MGH35_Chebyquad8", "mgh", 8, 0, 0, 3.51687e-3, mgh_chebyquad, 0, 0, st_cheb, 0, 0, 0, 0, 0, 0},

    /* Bound-constrained */
    {"BOX_Rosenbrock", "box", 2, 0, 0, 0.25, mgh_rosenbrock, 0, A(-1.2, 1), 0, A(-2, -1), A(0.5, 2), 0, A(0.5, 0.25), 0, 1e-12},
    {"BOX_ExtRosenbrock10", "box", 10, 0, 0, 1.25, mgh_ext_rosenbrock, 0, 0, st_ext_rosenbrock, 0, 0, bx_ext_rosen, 0,
     xs_ext_rosen_box, 1e-12},
    {"HS001", "box", 2, 0, 0, 0, mgh_rosenbrock, 0, A(-2, 1), 0, A(-INF, -1.5), A(INF, INF), 0, A(1, 1), 0, 1e-12},
    {"HS002", "box", 2, 0, 0, 0.0504261879, mgh_rosenbrock, 0, A(-2, 1), 0, A(-INF, 1.5), A(INF, INF), 0,
     A(1.224370749, 1.5), 0, 1e-8},
    {"HS003", "box", 2, 0, 0, 0, hs003, 0, A(10, 1), 0, A(-INF, 0), A(INF, INF), 0, A(0, 0), 0, 1e-12},
    {"HS004", "box", 2, 0, 0, 8.0 / 3, hs004, 0, A(1.125, 0.125), 0, A(1, 0), A(INF, INF), 0, A(1, 0), 0, 1e-12},
    {"HS005", "box", 2, 0, 0, -0.8660254037844386 - PI / 3, hs005, 0, A(0, 0), 0, A(-1.5, -3), A(4, 3), 0,
     A(0.5 - PI / 3, -0.5 - PI / 3), 0, 1e-12},
    {"HS038", "box", 4, 0, 0, 0, hs038, 0, A(-3, -1, -3, -1), 0, A(-10, -10, -10, -10), A(10, 10, 10, 10), 0, A(1, 1, 1, 1), 0, 1e-12},
    {"HS045", "box", 5, 0, 0, 1, hs045, 0, A(2, 2, 2, 2, 2), 0, A(0, 0, 0, 0, 0), A(1, 2, 3, 4, 5), 0, A(1, 2, 3, 4, 5), 0, 1e-12},
    {"HS110", "box", 10, 0, 0, -45.77846971, hs110, 0, 0, st_nine, 0, 0, bx_hs110, 0, xs_hs110, 1e-8},

    /* Global set with its boxes; the start is at 45% of each box */
    {"GL_Branin", "global", 2, 0, 0, 0.397887357729738, gl_branin, 0, 0, 0, A(-5, 0), A(10, 15), 0, A(PI, 2.275), 0, 1e-12},
    {"GL_GoldsteinPrice", "global", 2, 0, 0, 3, gl_goldstein_price, 0, 0, 0, A(-2, -2), A(2, 2), 0, A(0, -1), 0, 1e-12},
    {"GL_SixHumpCamel", "global", 2, 0, 0, -1.0316284534898774, gl_camel6, 0, 0, 0, A(-3, -2), A(3, 2), 0,
     A(0.08984201368301331, -0.7126564032704135), 0, 1e-12},
    {"GL_Hartmann3", "global", 3, 0, 0, -3.86278, /* published to six digits; -3.8627797873 here */ gl_hartmann3, 0, 0, 0, A(0, 0, 0), A(1, 1, 1), 0,
     A(0.114614, 0.555649, 0.852547), 0, 1e-5},
    {"GL_Hartmann6", "global", 6, 0, 0, -3.32236801141551, gl_hartmann6, 0, 0, 0, A(0, 0, 0, 0, 0, 0), A(1, 1, 1, 1, 1, 1), 0,
     A(0.20169, 0.150011, 0.476874, 0.275332, 0.311652, 0.6573), 0, 1e-5},
    {"GL_Shekel5", "global", 4, 0, 0, -10.15319967905822, gl_shekel5, 0, 0, 0, A(0, 0, 0, 0), A(10, 10, 10, 10), 0,
     A(4.00004, 4.00013, 4.00004, 4.00013), 0, 1e-5},
    {"GL_Shekel7", "global", 4, 0, 0, -10.40294056681765, gl_shekel7, 0, 0, 0, A(0, 0, 0, 0), A(10, 10, 10, 10), 0,
     A(4.00057, 4.00069, 3.99949, 3.99961), 0, 1e-5},
    {"GL_Shekel10", "global", 4, 0, 0, -10.53640981669168, gl_shekel10, 0, 0, 0, A(0, 0, 0, 0), A(10, 10, 10, 10), 0,
     A(4.00075, 4.00059, 3.99966, 3.99951), 0, 1e-5},

    /* Hock–Schittkowski with nonlinear constraints: n, inequalities, equalities */
    {"HS006", "hs", 2, 0, 1, 0, hs006, 0, A(-1.2, 1), 0, 0, 0, 0, A(1, 1), 0, 1e-12},
    {"HS007", "hs", 2, 0, 1, -1.7320508075688772, hs007, 0, A(2, 2), 0, 0, 0, 0, A(0, 1.7320508075688772), 0, 1e-12},
    {"HS014", "hs", 2, 1, 1, 9 - 2.875 * 2.6457513110645906, hs014, 0, A(2, 2), 0, 0, 0, 0,
     A(0.8228756555322953, 0.9114378277661477), 0, 1e-12},
    {"HS021", "hs", 2, 1, 0, -99.96, hs021, 0, A(2, -1), 0, A(2, -50), A(50, 50), 0, A(2, 0), 0, 1e-12},
    {"HS026", "hs", 3, 0, 1, 0, hs026, 0, A(-2.6, 2, 2), 0, 0, 0, 0, A(1, 1, 1), 0, 1e-12},
    {"HS028", "hs", 3, 0, 1, 0, hs028, 0, A(-4, 1, 1), 0, 0, 0, 0, A(0.5, -0.5, 0.5), 0, 1e-12},
    {"HS035", "hs", 3, 1, 0, 1.0 / 9, hs035, 0, A(0.5, 0.5, 0.5), 0, A(0, 0, 0), A(INF, INF, INF), 0,
     A(4.0 / 3, 7.0 / 9, 4.0 / 9), 0, 1e-12},
    {"HS039", "hs", 4, 0, 2, -1, hs039, 0, A(2, 2, 2, 2), 0, 0, 0, 0, A(1, 1, 0, 0), 0, 1e-12},
    {"HS040", "hs", 4, 0, 3, -0.25, hs040, 0, A(0.8, 0.8, 0.8, 0.8), 0, 0, 0, 0,
     A(0.7937005259840998, 0.7071067811865476, 0.5297315471796477, 0.8408964152537145), 0, 1e-12},
    {"HS043", "hs", 4, 3, 0, -44, hs043, 0, A(0, 0, 0, 0), 0, 0, 0, 0, A(0, 1, 2, -1), 0, 1e-12},
    {"HS065", "hs", 3, 1, 0, 0.9535288567, hs065, 0, A(-4.5, 4.5, 0), 0, A(-4.5, -4.5, -5), A(4.5, 4.5, 5), 0,
     A(3.650461821, 3.65046168, 4.6204170507), 0, 1e-7},
    {"HS071", "hs", 4, 1, 1, 17.0140173, hs071, 0, A(1, 5, 5, 1), 0, A(1, 1, 1, 1), A(5, 5, 5, 5), 0,
     A(1, 4.7429994, 3.8211503, 1.3794082), 0, 1e-6},
    {"HS076", "hs", 4, 3, 0, -4.681818181, hs076, 0, A(0.5, 0.5, 0.5, 0.5), 0, A(0, 0, 0, 0), A(INF, INF, INF, INF), 0,
     A(0.2727273, 2.090909, 0, 0.5454545), 0, 1e-6},
    {"HS078", "hs", 5, 0, 3, -2.91970041, hs078, 0, A(-2, 1.5, 2, -1, -1), 0, 0, 0, 0,
     A(-1.717143, 1.595709, 1.827247, -0.7636413, -0.7636450), 0, 1e-5},
    {"HS079", "hs", 5, 0, 3, 0.0787768209, hs079, 0, A(2, 2, 2, 2, 2), 0, 0, 0, 0,
     A(1.191127, 1.362603, 1.472818, 1.635017, 1.679081), 0, 1e-4},
    {"HS100", "hs", 7, 4, 0, 680.6300573, hs100, 0, A(1, 2, 0, 4, 0, 1, 1), 0, 0, 0, 0,
     A(2.330499, 1.951372, -0.4775414, 4.365726, -0.6244870, 1.038131, 1.594227), 0, 1e-6},

    /* Scalable, for the time-per-evaluation run */
    {"SCAL_Rosenbrock", "scal", 100, 0, 0, NAN, 0, sc_rosenbrock, 0, st_ext_rosenbrock, 0, 0, 0, 0, xs_ones, 0},
};
#define NP ((int)(sizeof P / sizeof P[0]))

/* ------------------------------------------------------------------------ */
/* Catalogue                                                                 */
/* ------------------------------------------------------------------------ */

int zp_count(void) { return NP; }
/* Guards every lookup by id, so the accessors below answer an unknown id with a null pointer, 0 or
   NAN instead of reading past the table. */
static int ok(int p) { return p >= 0 && p < NP; }
const char *zp_name(int p) { return ok(p) ? P[p].name : 0; }
const char *zp_family(int p) { return ok(p) ? P[p].family : 0; }
int zp_n(int p) { return ok(p) ? P[p].n : 0; }
int zp_mi(int p) { return ok(p) ? P[p].mi : 0; }
int zp_me(int p) { return ok(p) ? P[p].me : 0; }
double zp_fstar(int p) { return ok(p) ? P[p].fstar : NAN; }
/* True for either way of giving a box, even if some of its sides are infinite. */
int zp_has_bounds(int p) { return ok(p) && (P[p].lb || P[p].bounds); }
int zp_find(const char *name) {
    for (int p = 0; p < NP; ++p)
        if (!strcmp(P[p].name, name)) return p;
    /* -1 is rejected by ok(), so passing a failed lookup straight to zp_open yields a null
       instance. */
    return -1;
}

/* Seconds from a clock that does not jump when the system time is set. Only differences between
   two calls mean anything. */
double zp_now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

/* ------------------------------------------------------------------------ */
/* Instances                                                                 */
/* ------------------------------------------------------------------------ */

struct zp_inst {
    /* Points into the static table and is not freed with the instance. */
    const prob *p;
    /* n is the size in use, which can differ from the table's; mc is the number of constraints of
       both kinds. */
    int n, mc;
    /* Scratch space rewritten by every evaluation, so an instance must not be used by two threads
       at once; the hash program opens one per run. */
    zc *xc, *out;
    /* c[0] is the objective and c[1..mc] the constraints at the point evaluated last, whichever
       function asked for it. */
    double *c, *lb, *ub;
    /* Counts calls of zp_f only; gradient, constraint and check evaluations do not change it. */
    long nevals;
    /* tuser sums the seconds spent in zp_f, zp_grad, zp_c and zp_call. best is the lowest value at
       a point within the tolerance, and lastviol belongs to the latest zp_f call. */
    double tuser, f0, best, lastviol;
    int tlen, tcap;
    /* Parallel arrays with one entry per improvement: the evaluation number and the value reached.
       tlen entries are in use out of tcap allocated. */
    long *tk;
    double *tv;
};

/* Returns null for an unknown id. The caller owns the instance and releases it with zp_close. */
zp_inst *zp_open(int p, int n) {
    if (!ok(p)) return 0;
    zp_inst *I = (zp_inst *)calloc(1, sizeof *I);
    I->p = &P[p];
    /* A requested size is honoured only where a start rule or a real function can adapt. An entry
       with a constant start keeps its own size, because x0 and constant bounds would be read past
       their end otherwise. */
    I->n = n > 0 && (P[p].start || P[p].rfn) ? n : P[p].n;
    /* The scalable problem works on pairs, so an odd size is raised: 101 becomes 102. Callers
       should therefore read the size back with zp_dim. */
    if (P[p].rfn && I->n % 2) I->n += 1;
    I->mc = P[p].mi + P[p].me;
    I->xc = (zc *)malloc(sizeof(zc) * I->n);
    I->out = (zc *)malloc(sizeof(zc) * (1 + I->mc));
    I->c = (double *)malloc(sizeof(double) * (1 + I->mc));
    I->lb = (double *)malloc(sizeof(double) * I->n);
    I->ub = (double *)malloc(sizeof(double) * I->n);
    /* Without a box in the table these infinities remain, so zp_lower and zp_upper always have
       something valid to copy. */
    for (int i = 0; i < I->n; ++i) {
        I->lb[i] = -HUGE_VAL;
        I->ub[i] = HUGE_VAL;
    }
    if (I->p->lb) {
        memcpy(I->lb, I->p->lb, sizeof(double) * I->n);
        memcpy(I->ub, I->p->ub, sizeof(double) * I->n);
    } else if (I->p->bounds) {
        I->p->bounds(I->n, I->lb, I->ub);
    }
    /* calloc has already left the trace arrays null and empty; the reset adds the values that are
       not zero, such as the NAN first value and the infinite best. */
    zp_reset(I);
    return I;
}

void zp_close(zp_inst *I) {
    /* Accepts null, so the result of a failed zp_open can be passed here. */
    if (!I) return;
    free(I->xc);
    free(I->out);
    free(I->c);
    free(I->lb);
    free(I->ub);
    free(I->tk);
    free(I->tv);
    free(I);
}

void zp_reset(zp_inst *I) {
    I->nevals = 0;
    I->tuser = 0;
    I->f0 = NAN;
    I->best = HUGE_VAL;
    I->lastviol = 0;
    /* Empties the trace but keeps its arrays and capacity for the next run. Bounds and size are
       untouched. */
    I->tlen = 0;
}

int zp_dim(const zp_inst *I) { return I->n; }

void zp_start(const zp_inst *I, double *x) {
    const prob *p = I->p;
    if (p->x0)
        memcpy(x, p->x0, sizeof(double) * I->n);
    else if (p->start)
        p->start(I->n, x);
    else /* global set: 45% of the box */
        for (int i = 0; i < I->n; ++i) x[i] = I->lb[i] + 0.45 * (I->ub[i] - I->lb[i]);
    /* For example HS002 starts at (-2, 1) with a lower bound of 1.5 on x[1], so the caller
       receives (-2, 1.5). */
    for (int i = 0; i < I->n; ++i) { /* a start outside the box is moved onto it */
        if (x[i] < I->lb[i]) x[i] = I->lb[i];
        if (x[i] > I->ub[i]) x[i] = I->ub[i];
    }
}
void zp_lower(const zp_inst *I, double *lb) { memcpy(lb, I->lb, sizeof(double) * I->n); }
void zp_upper(const zp_inst *I, double *ub) { memcpy(ub, I->ub, sizeof(double) * I->n); }
int zp_xstar(const zp_inst *I, double *x) {
    if (I->p->xs) {
        memcpy(x, I->p->xs, sizeof(double) * I->n);
        return 1;
    }
    /* A return of 0 means x was left as it was. */
    return I->p->xstar ? I->p->xstar(I->n, x) : 0;
}

/* Values at x into I->c (c[0] = f); with grad, the objective's gradient; with
   jac, the gradients of constraints row_lo .. row_hi-1 (row-major from jac). */
static void evaluate(zp_inst *I, const double *x, double *grad, double *jac, int row_lo, int row_hi) {
    /* Needs a non-null fn, so callers turn aside entries with a real function first. Values cost
       one call of fn, derivatives n more. */
    const int n = I->n, mc = I->mc;
    for (int j = 0; j < n; ++j) I->xc[j] = x[j];
    I->p->fn(n, I->xc, I->out);
    /* Saved before the derivative loop, which overwrites out. Because the values come from the
       purely real call, they are the same whether or not a gradient was requested. */
    for (int k = 0; k <= mc; ++k) I->c[k] = creal(I->out[k]);
    if (!grad && !jac) return;
    for (int j = 0; j < n; ++j) {
        I->xc[j] = x[j] + CSH * _Complex_I;
        I->p->fn(n, I->xc, I->out);
        /* The step must be removed before the next coordinate, or the next column would contain
           the sum of two derivatives. */
        I->xc[j] = x[j];
        /* For f = x * x at x = 3 the imaginary part is 6e-20, and dividing by the step gives 6. */
        if (grad) grad[j] = cimag(I->out[0]) / CSH;
        if (jac)
            for (int k = row_lo; k < row_hi; ++k) jac[(k - row_lo) * n + j] = cimag(I->out[1 + k]) / CSH;
    }
}

/* Largest single violation, not a sum, and 0 when everything holds. It reads the constraint values
   left in c, so it must follow an evaluate at the same x. */
static double violation_of(const zp_inst *I, const double *x) {
    double v = 0;
    /* An inequality counts only by its positive part: a slack value such as -10 leaves v alone. */
    for (int k = 0; k < I->p->mi; ++k)
        if (I->c[1 + k] > v) v = I->c[1 + k];
    /* An equality counts in both directions, hence the absolute value. */
    for (int k = I->p->mi; k < I->mc; ++k)
        if (fabs(I->c[1 + k]) > v) v = fabs(I->c[1 + k]);
    if (I->p->lb || I->p->bounds)
        for (int j = 0; j < I->n; ++j) {
            if (I->lb[j] - x[j] > v) v = I->lb[j] - x[j];
            if (x[j] - I->ub[j] > v) v = x[j] - I->ub[j];
        }
    if (v != v) v = HUGE_VAL;
    return v;
}

static void trace_push(zp_inst *I, long k, double f) {
    /* Grows by doubling, 256 then 512 and so on. The first push finds both sizes zero and null
       arrays, for which realloc acts as malloc. */
    if (I->tlen == I->tcap) {
        I->tcap = I->tcap ? 2 * I->tcap : 256;
        I->tk = (long *)realloc(I->tk, sizeof(long) * I->tcap);
        I->tv = (double *)realloc(I->tv, sizeof(double) * I->tcap);
    }
    I->tk[I->tlen] = k;
    I->tv[I->tlen] = f;
    I->tlen++;
}

/* The counted objective call. It returns f at any point, feasible or not, and keeps the run's
   statistics beside it; a null grad skips the n extra evaluations. */
double zp_f(zp_inst *I, const double *x, double *grad) {
    const double t0 = zp_now();
    double f, v = 0;
    /* A real function has no constraints, so v stays 0 and every point counts as feasible. */
    if (I->p->rfn) {
        f = I->p->rfn(I->n, x, grad);
    } else {
        evaluate(I, x, grad, 0, 0, 0);
        f = I->c[0];
        v = violation_of(I, x);
    }
    I->nevals++;
    /* Recorded even when the first point is infeasible. */
    if (I->nevals == 1) I->f0 = f;
    I->lastviol = v;
    /* The strict comparison means that equal values add nothing, so the trace falls strictly, and
       a NaN fails the test and is not recorded. */
    if (v <= ZP_FEAS_TOL && f < I->best) {
        I->best = f;
        /* Runs after the counter was raised, so evaluation numbers in the trace start at 1. */
        trace_push(I, I->nevals, f);
    }
    I->tuser += zp_now() - t0;
    return f;
}

/* Leaves the counter, best value and trace alone, though its time is added. For complex-step
   entries it also replaces the values held in c. */
void zp_grad(zp_inst *I, const double *x, double *grad) {
    const double t0 = zp_now();
    if (I->p->rfn)
        I->p->rfn(I->n, x, grad);
    else
        evaluate(I, x, grad, 0, 0, 0);
    I->tuser += zp_now() - t0;
}

double zp_c(zp_inst *I, int i, const double *x, double *grad) {
    const double t0 = zp_now();
    double r = 0;
    /* An index out of range, or an entry without fn, returns 0 and leaves grad unwritten. */
    if (i >= 0 && i < I->mc && I->p->fn) {
        /* Asking for the single row i places its gradient at the start of grad. fn still computes
           the objective and all other constraints, so fetching constraints one at a time repeats
           that work. */
        evaluate(I, x, 0, grad, i, i + 1);
        r = I->c[1 + i];
    }
    I->tuser += zp_now() - t0;
    return r;
}

void zp_call(zp_inst *I, const double *x, double *c, double *jac) {
    const double t0 = zp_now();
    if (I->mc && I->p->fn) {
        /* With a non-null jac, the array needs mc * n elements, one row of n per constraint. */
        evaluate(I, x, 0, jac, 0, I->mc);
        /* Skips c[0], which is the objective. Without constraints neither c nor jac is written. */
        memcpy(c, I->c + 1, sizeof(double) * I->mc);
    }
    I->tuser += zp_now() - t0;
}

/* Checks a point without counting, timing or recording it, so it can be called between zp_f calls
   without altering a run's statistics. */
double zp_violation(zp_inst *I, const double *x) {
    if (I->p->rfn) return 0;
    evaluate(I, x, 0, 0, 0, 0);
    return violation_of(I, x);
}

/* Value only, outside the statistics in the same way; zp_f is the call to use when the evaluation
   should count. */
double zp_value(zp_inst *I, const double *x) {
    if (I->p->rfn) return I->p->rfn(I->n, x, 0);
    evaluate(I, x, 0, 0, 0, 0);
    return I->c[0];
}

long zp_nevals(const zp_inst *I) { return I->nevals; }
double zp_user_time(const zp_inst *I) { return I->tuser; }
double zp_f0(const zp_inst *I) { return I->f0; }
/* Stays at HUGE_VAL until some point passes the feasibility tolerance. */
double zp_best(const zp_inst *I) { return I->best; }
double zp_last_viol(const zp_inst *I) { return I->lastviol; }
int zp_trace_len(const zp_inst *I) { return I->tlen; }
/* k must lie between 0 and zp_trace_len - 1; it is not checked, and before the first improvement
   there is no array to read. */
long zp_trace_eval(const zp_inst *I, int k) { return I->tk[k]; }
double zp_trace_value(const zp_inst *I, int k) { return I->tv[k]; }
