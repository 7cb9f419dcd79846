/*
 * selfcheck.c - checks the test set before a comparison run:
 *  - at each documented minimizer, the value matches the published minimum
 *    (to the accuracy of the printed minimizer) and the point is feasible;
 *  - every exact gradient (objective and constraints) matches central
 *    differences at the start and at a point shifted from it.
 * Prints one line per failure and "N passed, N failed" at the end.
 */
#include "problems.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fails = 0, passes = 0;

static void check(int ok, const char *name, const char *what, double a, double b) {
    if (ok) {
        passes++;
    } else {
        fails++;
        printf("FAIL %s: %s (%.12g vs %.12g)\n", name, what, a, b);
    }
}

/* Central-difference check of the gradient of g at x. */
static double fd_err(zp_inst *S, int which, const double *x, const double *g, int n) {
    const double f = which < 0 ? zp_value(S, x) : zp_c(S, which, x, 0);
    double *y = malloc(sizeof(double) * n), worst = 0;
    memcpy(y, x, sizeof(double) * n);
    for (int j = 0; j < n; ++j) {
        double h = 1e-6 * (fabs(x[j]) > 0.01 ? fabs(x[j]) : 0.01);
        y[j] = x[j] + h;
        double fp = which < 0 ? zp_value(S, y) : zp_c(S, which, y, 0);
        y[j] = x[j] - h;
        double fm = which < 0 ? zp_value(S, y) : zp_c(S, which, y, 0);
        y[j] = x[j];
        double d = (fp - fm) / (2 * h);
        double scale = fabs(d) > fabs(g[j]) ? fabs(d) : fabs(g[j]);
        /* minus the rounding noise of the difference quotient */
        double e = (fabs(d - g[j]) - 1e-14 * fabs(f) / h) / (scale > 1 ? scale : 1);
        if (e > worst) worst = e;
    }
    free(y);
    return worst;
}

int main(void) {
    for (int p = 0; p < zp_count(); ++p) {
        const char *name = zp_name(p);
        int n = zp_n(p);
        zp_inst *S = zp_open(p, n);
        n = zp_dim(S);
        int mc = zp_mi(p) + zp_me(p);
        double *x = malloc(sizeof(double) * n), *g = malloc(sizeof(double) * n);
        double *lb = malloc(sizeof(double) * n), *ub = malloc(sizeof(double) * n);
        zp_lower(S, lb);
        zp_upper(S, ub);
        if (zp_xstar(S, x) && !isnan(zp_fstar(p))) {
            double f = zp_value(S, x), fs = zp_fstar(p);
            double tol = 1e-6 * (fabs(fs) > 1 ? fabs(fs) : 1);
            check(fabs(f - fs) <= tol + 1e-12 || fabs(f - fs) <= 1e-3 * fabs(fs), name,
                  "published minimum at the documented minimizer", f, fs);
            check(zp_violation(S, x) <= 1e-5, name, "documented minimizer feasible", zp_violation(S, x), 0);
        }
        for (int shift = 0; shift < 2; ++shift) {
            zp_start(S, x);
            if (shift)
                for (int j = 0; j < n; ++j) {
                    x[j] += 0.1 * (j % 3 - 1) + 0.05;
                    if (x[j] < lb[j]) x[j] = lb[j];
                    if (x[j] > ub[j]) x[j] = ub[j];
                }
            double f1 = zp_f(S, x, g);
            check(fabs(f1 - zp_value(S, x)) <= 1e-14 * (1 + fabs(f1)), name, "f with and without gradient",
                  f1, zp_value(S, x));
            double e = fd_err(S, -1, x, g, n);
            check(e < 1e-5, name, "objective gradient vs central differences", e, 0);
            for (int k = 0; k < mc; ++k) {
                zp_c(S, k, x, g);
                e = fd_err(S, k, x, g, n);
                check(e < 1e-5, name, "constraint gradient vs central differences", e, k);
            }
            if (mc > 0) {
                double *c = malloc(sizeof(double) * mc), *J = malloc(sizeof(double) * mc * n);
                zp_call(S, x, c, J);
                for (int k = 0; k < mc; ++k) {
                    zp_c(S, k, x, g);
                    check(c[k] == zp_c(S, k, x, 0) && !memcmp(g, J + k * n, sizeof(double) * n), name,
                          "vector constraints equal scalar ones", c[k], k);
                }
                free(c);
                free(J);
            }
        }
        /* the counters: two evaluations above; the trace starts at the first
           feasible one */
        check(zp_nevals(S) == 2 && (mc || (zp_trace_len(S) >= 1 && zp_trace_eval(S, 0) == 1)), name,
              "counting and trace", zp_nevals(S), 2);
        free(x);
        free(g);
        free(lb);
        free(ub);
        zp_close(S);
    }
    printf("problems: %d passed, %d failed\n", passes, fails);
    return fails != 0;
}
