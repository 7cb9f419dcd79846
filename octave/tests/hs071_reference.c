/* HS071, Rosenbrock and a shifted sphere through the C interface: for each
 * run of the table, the result code, the evaluation count, f and x in
 * hexadecimal, one line each. The R and Octave packages must give the same
 * lines for the same settings. */
#include <stdio.h>
#include <string.h>
#include <zefra.h>

/* HS071's objective; at the start point (1, 5, 5, 1) it gives 1 * 1 * 11 + 5 = 16 with gradient
   (12, 1, 2, 11). The results are printed bit for bit, so regrouping a sum or product here can
   change the last digits of a line even though the algebra stays the same. */
static double objective(unsigned n, const double *x, double *g, void *data) {
    (void)n; (void)data;
    if (g) {
        g[0] = x[3] * (x[0] + x[0] + x[1] + x[2]);
        g[1] = x[0] * x[3];
        g[2] = x[0] * x[3] + 1;
        g[3] = x[0] * (x[0] + x[1] + x[2]);
    }
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
}

/* HS071 asks for a product of at least 25, so c is the shortfall: zero or negative exactly where
   the point is feasible. The start point lies on the edge, 25 - 1 * 5 * 5 * 1 = 0, with gradient
   (-25, -5, -5, -25). */
static void product(unsigned m, double *c, unsigned n, const double *x, double *g, void *data) {
    (void)m; (void)n; (void)data;
    c[0] = 25 - x[0] * x[1] * x[2] * x[3];
    if (g) {
        g[0] = -(x[1] * x[2] * x[3]);
        g[1] = -(x[0] * x[2] * x[3]);
        g[2] = -(x[0] * x[1] * x[3]);
        g[3] = -(x[0] * x[1] * x[2]);
    }
}

/* Zero where the squares sum to 40. The start point violates it: 1 + 25 + 25 + 1 - 40 = 12. With m
   = 1 the Jacobian is a single row, so g holds just four entries. */
static void sphere(unsigned m, double *c, unsigned n, const double *x, double *g, void *data) {
    (void)m; (void)n; (void)data;
    c[0] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
    if (g)
        for (int j = 0; j < 4; ++j) g[j] = 2 * x[j];
}

/* The minimum is 0 at (1, 1). From (-1.2, 1), a = -0.44 and b = 2.2, which gives f = 19.36 + 4.84
   = 24.2 and the gradient (-215.6, -88). */
static double rosenbrock(unsigned n, const double *x, double *g, void *data) {
    (void)n; (void)data;
    double a = x[1] - x[0] * x[0], b = 1 - x[0];
    if (g) {
        g[0] = -400 * x[0] * a - 2 * b;
        g[1] = 200 * a;
    }
    return 100 * a * a + b * b;
}

/* Reads the evaluation count from opt, so it has to run before opt is destroyed. An empty local
   prints as "-" to keep the number of columns the same, and %a writes each double exactly, without
   decimal rounding. */
static void print_run(const char *problem, const char *method, const char *local, int status,
                      zefra_opt opt, double f, const double *x, unsigned n) {
    printf("%s %s %s %d %d %a", problem, method, local[0] ? local : "-", status,
           zefra_get_numevals(opt), f);
    for (unsigned j = 0; j < n; ++j) printf(" %a", x[j]);
    printf("\n");
}

static void run_rosenbrock(const char *method) {
    zefra_opt opt = zefra_create(zefra_algorithm_from_string(method), 2);
    double x[2] = {-1.2, 1}, f = 0;
    zefra_set_min_objective(opt, rosenbrock, NULL);
    zefra_set_xtol_rel(opt, 1e-10);
    zefra_set_maxeval(opt, 20000);
    int status = zefra_optimize(opt, x, &f);
    print_run("rosenbrock", method, "", status, opt, f, x, 2);
    zefra_destroy(opt);
}

/* Leaves g unwritten, so it suits only methods that ask for no gradient. The minimum is 10 at
   (0.5, -0.25), which puts a stopval of 10.1 within reach; the start (2, 2) gives 17.3125. */
static double shifted_sphere(unsigned n, const double *x, double *g, void *data) {
    (void)n; (void)g; (void)data;
    return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] + 0.25) * (x[1] + 0.25) + 10;
}

/* One setting of the library by its name, on a run of the shifted sphere
 * from (2, 2) within [-3, 3] with xtol_rel = 1e-4 (unless the setting is an x
 * tolerance): the stopping criteria and the algorithm's settings. A vector
 * setting takes the values (value, value2). */
static void run_setting(const char *method, const char *name, double value, double value2) {
    zefra_opt opt = zefra_create(zefra_algorithm_from_string(method), 2);
    double x[2] = {2, 2}, f = 0, v2[2] = {value, value2};
    zefra_set_min_objective(opt, shifted_sphere, NULL);
    /* A default cap that must come before the tests below, so that a "maxeval" setting such as 17
       replaces it. */
    zefra_set_maxeval(opt, 1000);
    /* Each name needs its own line here; one that matches none leaves the defaults in force. */
    if (!strcmp(name, "stopval")) zefra_set_stopval(opt, value);
    if (!strcmp(name, "ftol_rel")) zefra_set_ftol_rel(opt, value);
    if (!strcmp(name, "ftol_abs")) zefra_set_ftol_abs(opt, value);
    if (!strcmp(name, "xtol_rel")) zefra_set_xtol_rel(opt, value);
    if (!strcmp(name, "xtol_abs")) zefra_set_xtol_abs(opt, v2);
    if (!strcmp(name, "maxeval")) zefra_set_maxeval(opt, (int)value);
    if (!strcmp(name, "initial_step")) zefra_set_initial_step(opt, v2);
    if (!strcmp(name, "x_weights")) zefra_set_x_weights(opt, v2);
    if (!strcmp(name, "population")) zefra_set_population(opt, (unsigned)value);
    /* strcmp is nonzero when the strings differ, so the default applies only if name is neither of
       the two x tolerances, which are then tested on their own. */
    if (strcmp(name, "xtol_rel") && strcmp(name, "xtol_abs")) zefra_set_xtol_rel(opt, 1e-4);
    zefra_set_lower_bounds1(opt, -3);
    zefra_set_upper_bounds1(opt, 3);
    /* Seeding before each run keeps a stochastic method's line independent of the runs before it. */
    zefra_srand(3);
    int status = zefra_optimize(opt, x, &f);
    /* Takes the place of the local method's column, for example "stopval=10.1,10.1"; the second
       value is printed even when the setting uses only the first. */
    char setting[64];
    snprintf(setting, sizeof setting, "%s=%g,%g", name, value, value2);
    print_run("sphere", method, setting, status, opt, f, x, 2);
    zefra_destroy(opt);
}

struct row {
    const char *method, *local; /* local: "" for none */
    int maxeval;
    unsigned long seed;
};

int main(void) {
    const struct row rows[] = {
        {"LN_COBYLA", "", 20000, 1},      {"LD_SLSQP", "", 20000, 1},
        {"LN_AUGLAG", "", 20000, 1},      {"LD_AUGLAG", "", 20000, 1},
        {"AUGLAG", "LN_SBPLX", 20000, 1}, {"GN_ISRES", "", 3000, 42},
    };
    const double tol = 1e-8;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        zefra_opt opt = zefra_create(zefra_algorithm_from_string(rows[i].method), 4);
        /* Declared inside the loop because the run overwrites x with its result; each row must
           begin again from the same point. */
        double x[4] = {1, 5, 5, 1}, f = 0;
        zefra_set_min_objective(opt, objective, NULL);
        zefra_set_lower_bounds1(opt, 1);
        zefra_set_upper_bounds1(opt, 5);
        /* With m = 1 the address of a single double serves as the vector of tolerances. */
        zefra_add_inequality_mconstraint(opt, 1, product, NULL, &tol);
        zefra_add_equality_mconstraint(opt, 1, sphere, NULL, &tol);
        zefra_set_xtol_rel(opt, 1e-10);
        zefra_set_maxeval(opt, rows[i].maxeval);
        /* The local optimizer gets its tolerance before it is handed over, and is destroyed before
           the run, since opt keeps its own copy of the settings. */
        if (rows[i].local[0]) {
            zefra_opt local = zefra_create(zefra_algorithm_from_string(rows[i].local), 4);
            zefra_set_xtol_rel(local, 1e-10);
            zefra_set_local_optimizer(opt, local);
            zefra_destroy(local);
        }
        zefra_srand(rows[i].seed);
        int status = zefra_optimize(opt, x, &f);
        print_run("hs071", rows[i].method, rows[i].local, status, opt, f, x, 4);
        zefra_destroy(opt);
    }
    /* The order of these calls is the order of the output lines, after the six of the table. */
    run_rosenbrock("LN_NELDERMEAD");
    run_rosenbrock("LN_BOBYQA");
    run_rosenbrock("LD_LBFGS");
    run_setting("LN_NELDERMEAD", "stopval", 10.1, 10.1);
    run_setting("LN_NELDERMEAD", "ftol_rel", 1e-3, 1e-3);
    run_setting("LN_NELDERMEAD", "ftol_abs", 1e-6, 1e-6);
    run_setting("LN_NELDERMEAD", "xtol_rel", 1e-4, 1e-4);
    run_setting("LN_NELDERMEAD", "xtol_abs", 1e-4, 1e-3);
    run_setting("LN_NELDERMEAD", "maxeval", 17, 17);
    run_setting("LN_NELDERMEAD", "initial_step", 0.1, 0.3);
    run_setting("LN_NELDERMEAD", "x_weights", 3, 0.25);
    run_setting("GN_CRS2_LM", "population", 20, 20);
    return 0;
}
