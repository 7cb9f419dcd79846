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

/* HS071: x0 x3 (x0 + x1 + x2) + x2 subject to x0 x1 x2 x3 >= 25 and
 * x0^2 + x1^2 + x2^2 + x3^2 = 40 with 1 <= x <= 5; the minimum is 17.0140173. */
static double hs071_objective(unsigned n, const double *x, double *grad, void *data) {
    (void)n;
    (void)grad;
    (void)data;
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
}
static double hs071_product(unsigned n, const double *x, double *grad, void *data) {
    (void)n;
    (void)grad;
    (void)data;
    return 25 - x[0] * x[1] * x[2] * x[3]; /* <= 0 */
}
static double hs071_sphere(unsigned n, const double *x, double *grad, void *data) {
    (void)n;
    (void)grad;
    (void)data;
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40; /* = 0 */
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
    if (r < 0) return 1;

    /* A constrained problem with COBYLA: one inequality and one equality. */
    {
        double y[4] = {1, 5, 5, 1};
        opt = zefra_create(ZEFRA_LN_COBYLA, 4);
        if (!opt) return 1;
        zefra_set_min_objective(opt, hs071_objective, NULL);
        zefra_set_lower_bounds1(opt, 1);
        zefra_set_upper_bounds1(opt, 5);
        zefra_add_inequality_constraint(opt, hs071_product, NULL, 1e-8);
        zefra_add_equality_constraint(opt, hs071_sphere, NULL, 1e-8);
        zefra_set_xtol_rel(opt, 1e-10);
        r = zefra_optimize(opt, y, &f);
        printf("%-34s %-16s x = (%.6f, %.6f, %.6f, %.6f)  f = %.7f  evaluations = %d\n",
               "minimize HS071 with COBYLA:", zefra_result_to_string(r) ? zefra_result_to_string(r) : "?",
               y[0], y[1], y[2], y[3], f, zefra_get_numevals(opt));
        printf("%-34s 25 - x0 x1 x2 x3 = %.2e (<= 0),  |x|^2 - 40 = %.2e (= 0)\n",
               "  constraints at the answer:", hs071_product(4, y, NULL, NULL),
               hs071_sphere(4, y, NULL, NULL));
        zefra_destroy(opt);
    }
    return r > 0 ? 0 : 1;
}
