/* Creates, configures, copies and destroys an optimizer for each of the 44
 * algorithm ids through the public header alone; run under valgrind by the
 * install check, it must leave no leak and no invalid access. */
#include <zefra.h>
#include <stdio.h>

static double sphere(unsigned n, const double *x, double *grad, void *data) {
    double s = 0;
    unsigned i;
    (void)data;
    for (i = 0; i < n; ++i) {
        s += x[i] * x[i];
        if (grad) grad[i] = 2 * x[i];
    }
    return s;
}

static double plane(unsigned n, const double *x, double *grad, void *data) {
    unsigned i;
    (void)data;
    if (grad)
        for (i = 0; i < n; ++i) grad[i] = 1;
    return x[0] + x[1] - 10;
}

int main(void) {
    int id, failures = 0;
    for (id = 0; id < 44; ++id) {
        const double lb[3] = {-1, -1, -1}, ub[3] = {1, 1, 1}, w[3] = {1, 2, 3};
        zefra_opt opt = zefra_create((zefra_algorithm)id, 3), copy, local;
        if (!opt) {
            printf("create failed for %d\n", id);
            ++failures;
            continue;
        }
        zefra_set_min_objective(opt, sphere, NULL);
        zefra_set_lower_bounds(opt, lb);
        zefra_set_upper_bounds(opt, ub);
        zefra_add_inequality_constraint(opt, plane, NULL, 1e-8); /* rejected by some ids */
        zefra_add_equality_constraint(opt, plane, NULL, 1e-8);
        zefra_set_xtol_rel(opt, 1e-6);
        zefra_set_xtol_abs1(opt, 1e-9);
        zefra_set_x_weights(opt, w);
        zefra_set_maxeval(opt, 100);
        zefra_set_initial_step1(opt, 0.1);
        zefra_set_param(opt, "verbosity", 0);
        local = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
        zefra_set_local_optimizer(opt, local);
        zefra_destroy(local);
        copy = zefra_copy(opt);
        if (!copy || zefra_get_algorithm(copy) != (zefra_algorithm)id) {
            printf("copy failed for %d\n", id);
            ++failures;
        }
        /* The optimizer as its own local optimizer: the stored one is
         * copied before it is replaced. */
        if (zefra_set_local_optimizer(opt, opt) != ZEFRA_SUCCESS) {
            printf("set_local_optimizer(opt, opt) failed for %d\n", id);
            ++failures;
        }
        zefra_destroy(opt);
        zefra_destroy(copy);
    }
    printf("%d ids: %d failures\n", 44, failures);
    return failures != 0;
}
