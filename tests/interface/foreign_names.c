/* A program that defines functions of its own under names the library also
 * exports (algorithm entry points, their support routines, and a few C++
 * names) must not take over the library's calls: every algorithm id still
 * runs the library's own code and reaches the optimum, and the program's
 * functions are called only when the program calls them itself. */
#include <zefra.h>

#include <math.h>
#include <stdio.h>

static int foreign_calls = 0;

#define FOREIGN(name) \
    int name(void);   \
    int name(void) {  \
        ++foreign_calls; \
        return 0;     \
    }

/* Entry functions the driver calls. */
FOREIGN(newuoa)
FOREIGN(bobyqa)
FOREIGN(cobyla_minimize)
FOREIGN(praxis_)
FOREIGN(cdirect)
FOREIGN(cdirect_unscaled)
FOREIGN(direct_optimize)
FOREIGN(direct_optimize_batched)
FOREIGN(stogo_minimize)
FOREIGN(tarvos_plis)
FOREIGN(tarvos_plip)
FOREIGN(tarvos_pnet)
FOREIGN(crs_minimize)
FOREIGN(mlsl_minimize)
FOREIGN(mma_minimize)
FOREIGN(nldrmd_minimize)
FOREIGN(sbplx_minimize)
FOREIGN(auglag_minimize)
FOREIGN(isres_minimize)
FOREIGN(zefra_slsqp)
FOREIGN(ccsa_quadratic_minimize)
FOREIGN(chevolutionarystrategy)
FOREIGN(ags_minimize)
/* Routines the algorithms call among themselves. */
FOREIGN(cobyla)
FOREIGN(nldrmd_minimize_)
FOREIGN(direct_direct_)
FOREIGN(direct_dirinit_)
FOREIGN(tarvos_mxvdot__)
FOREIGN(tarvos_mxvcop__)
/* C++ functions of StoGO: double eps() and double dot(const RVector&, const RVector&). */
FOREIGN(_Z3epsv)
FOREIGN(_Z3dotRK7RVectorS1_)

static double quadratic(unsigned n, const double *x, double *grad, void *data) {
    (void)data;
    (void)n;
    if (grad) {
        grad[0] = 2 * (x[0] - 0.3) + 0.1 * x[1];
        grad[1] = 4 * (x[1] - 0.3) + 0.1 * x[0];
    }
    return (x[0] - 0.3) * (x[0] - 0.3) + 2 * (x[1] - 0.3) * (x[1] - 0.3) + 0.1 * x[0] * x[1];
}

int main(void) {
    /* The minimum of the quadratic on the box [-1, 2]^2. */
    const double fmin = quadratic(2, (const double[]){0.3 - 0.1 * 0.3 * 4 / (8 - 0.01),
                                                      0.3 - 0.1 * 0.3 * 2 / (8 - 0.01)},
                                  NULL, NULL);
    int id, failures = 0, ran = 0;
    for (id = 0; id < 44; ++id) {
        zefra_opt opt = zefra_create((zefra_algorithm)id, 2);
        double x[2] = {0.9, -0.4}, f = HUGE_VAL;
        zefra_result r;
        if (id == ZEFRA_LD_LBFGS_VERLUND) {
            zefra_destroy(opt);
            continue;
        }
        zefra_set_min_objective(opt, quadratic, NULL);
        zefra_set_lower_bounds1(opt, -1);
        zefra_set_upper_bounds1(opt, 2);
        zefra_set_xtol_rel(opt, 1e-10);
        zefra_set_ftol_abs(opt, 1e-12);
        zefra_set_maxeval(opt, 3000);
        if (id == ZEFRA_AUGLAG || id == ZEFRA_AUGLAG_EQ || id == ZEFRA_G_MLSL ||
            id == ZEFRA_G_MLSL_LDS) {
            zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
            zefra_set_xtol_rel(local, 1e-8);
            zefra_set_local_optimizer(opt, local);
            zefra_destroy(local);
        }
        zefra_srand(7);
        r = zefra_optimize(opt, x, &f);
        ++ran;
        if (r <= 0 || !(f <= fmin + 1e-3) || fabs(quadratic(2, x, NULL, NULL) - f) > 1e-12) {
            printf("%s: result %d, f = %.17g (minimum %.17g)\n",
                   zefra_algorithm_to_string((zefra_algorithm)id), (int)r, f, fmin);
            ++failures;
        }
        zefra_destroy(opt);
    }
    if (foreign_calls != 0) {
        printf("the library called the program's functions %d times\n", foreign_calls);
        ++failures;
    }
    /* The program's own names still mean its own functions. */
    newuoa();
    bobyqa();
    if (foreign_calls != 2) {
        printf("the program's own newuoa and bobyqa were not called\n");
        ++failures;
    }
    printf("%d ids run, %d failures\n", ran, failures);
    return failures == 0 ? 0 : 1;
}
