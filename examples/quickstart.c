/* Zefra quick start: minimize a bound-constrained problem with Nelder-Mead,
 * maximize another, and print what each run found. */
#include <zefra.h>
#include <stdio.h>

/* Rosenbrock's banana valley; its minimum is f(1, 1) = 0. */
static double rosenbrock(unsigned n, const double *x, double *grad, void *data) {
    int *count = (int *)data;
    double a = x[1] - x[0] * x[0], b = 1 - x[0];
    (void)n;
    (void)grad; /* Nelder-Mead needs no gradient */
    ++*count;
    return 100 * a * a + b * b;
}

/* A smooth, elongated hill with its top at (1, -2), value 3. */
static double hill(unsigned n, const double *x, double *grad, void *data) {
    (void)n;
    (void)grad;
    (void)data;
    return 3 - (x[0] - 1) * (x[0] - 1) - 4 * (x[1] + 2) * (x[1] + 2);
}

static void report(const char *what, zefra_opt opt, zefra_result r, const double *x, double f) {
    printf("%-34s %-16s x = (%.6f, %.6f)  f = %.3g  evaluations = %d\n", what,
           zefra_result_to_string(r) ? zefra_result_to_string(r) : "?", x[0], x[1], f,
           zefra_get_numevals(opt));
}

int main(void) {
    int calls = 0;
    double lb[2] = {-2, -1}, ub[2] = {2, 0.5};
    double x[2] = {-1.2, 0.3}, f = 0;
    zefra_result r;
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    if (!opt) return 1;

    /* Rosenbrock with the box y <= 0.5: the minimum lies on that bound. */
    zefra_set_min_objective(opt, rosenbrock, &calls);
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_xtol_rel(opt, 1e-10);
    zefra_set_maxeval(opt, 5000);
    r = zefra_optimize(opt, x, &f);
    report("minimize Rosenbrock, y <= 0.5:", opt, r, x, f);
    zefra_destroy(opt);

    opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    if (!opt) return 1;
    x[0] = 0;
    x[1] = 0;
    zefra_set_max_objective(opt, hill, NULL);
    zefra_set_xtol_rel(opt, 1e-10);
    r = zefra_optimize(opt, x, &f);
    report("maximize a hill:", opt, r, x, f);
    zefra_destroy(opt);
    return r > 0 ? 0 : 1;
}
