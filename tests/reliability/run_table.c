/* The same run on every build: every algorithm id on one fixed bounded
 * problem with a fixed seed, one line per id with the result code, the
 * evaluation count, f and x written as the bits of each double. Two builds
 * (compilers, sanitizers) that print different tables do not give the same
 * run for the same seed. Cheap: a few thousand evaluations in all. */
#include <zefra.h>

#include <stdio.h>
#include <string.h>

static unsigned long long bits(double v) {
    unsigned long long u;
    memcpy(&u, &v, sizeof u);
    return u;
}

/* A smooth function of three variables with a coupling term, and its gradient. */
static double objective(unsigned n, const double *x, double *grad, void *data) {
    double v = 0;
    unsigned i;
    (void)data;
    for (i = 0; i < n; ++i) {
        const double d = x[i] - 0.3;
        v += (1 + i) * d * d;
        if (grad) grad[i] = 2 * (1 + i) * d;
    }
    v += 0.1 * x[0] * x[1] + 0.05 * x[1] * x[1] * x[2] * x[2];
    if (grad) {
        grad[0] += 0.1 * x[1];
        grad[1] += 0.1 * x[0] + 0.1 * x[1] * x[2] * x[2];
        grad[2] += 0.1 * x[1] * x[1] * x[2];
    }
    return v;
}

/* x0 + x1 >= 0.8 */
static double inequality(unsigned n, const double *x, double *grad, void *data) {
    unsigned i;
    (void)data;
    if (grad) {
        for (i = 0; i < n; ++i) grad[i] = 0;
        grad[0] = grad[1] = -1;
    }
    return 0.8 - x[0] - x[1];
}

/* x1 = x2 */
static double equality(unsigned n, const double *x, double *grad, void *data) {
    unsigned i;
    (void)data;
    if (grad) {
        for (i = 0; i < n; ++i) grad[i] = 0;
        grad[1] = 1;
        grad[2] = -1;
    }
    return x[1] - x[2];
}

int main(void) {
    int id;
    for (id = 0; id < 44; ++id) {
        const zefra_algorithm a = (zefra_algorithm)id;
        zefra_opt opt = zefra_create(a, 3);
        double x[3] = {0.9, 0.2, -0.4}, f = 0;
        zefra_result r;
        zefra_set_min_objective(opt, objective, NULL);
        zefra_set_lower_bounds1(opt, -1);
        zefra_set_upper_bounds1(opt, 2);
        /* Each id takes what its class takes; the others refuse quietly. */
        zefra_add_inequality_constraint(opt, inequality, NULL, 1e-8);
        zefra_add_equality_constraint(opt, equality, NULL, 1e-8);
        zefra_set_xtol_rel(opt, 1e-7);
        zefra_set_maxeval(opt, 250);
        if (a == ZEFRA_AUGLAG || a == ZEFRA_AUGLAG_EQ || a == ZEFRA_G_MLSL ||
            a == ZEFRA_G_MLSL_LDS) {
            zefra_opt local = zefra_create(a == ZEFRA_AUGLAG_EQ ? ZEFRA_LN_COBYLA
                                                                : ZEFRA_LN_NELDERMEAD, 3);
            zefra_set_xtol_rel(local, 1e-6);
            zefra_set_local_optimizer(opt, local);
            zefra_destroy(local);
        }
        zefra_srand(20261221);
        r = zefra_optimize(opt, x, &f);
        printf("%2d %-26s %3d %5d %016llx %016llx %016llx %016llx\n", id,
               zefra_algorithm_to_string(a), (int)r, zefra_get_numevals(opt), bits(f), bits(x[0]),
               bits(x[1]), bits(x[2]));
        zefra_destroy(opt);
    }
    return 0;
}
