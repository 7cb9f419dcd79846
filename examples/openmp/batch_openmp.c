/* An expensive objective evaluated on several cores: the batch evaluator
 * spreads each set of points over OpenMP threads. ISRES (its offspring) and
 * the original DIRECT (the new centres of each iteration) find the same point
 * with the same number of evaluations as the serial run, in less time.
 *
 * Build: the examples' CMake builds it when the compiler supports OpenMP, or
 *   cc -O2 -fopenmp batch_openmp.c -lzefra -lm
 * Run with OMP_NUM_THREADS set to the number of cores to use. */
#include <zefra.h>

#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>

/* A stand-in for a simulation: a damped oscillator integrated over many small
 * steps, whose final state depends smoothly on the two parameters; the
 * objective is its distance from a target state. Pure: no shared state, so
 * points can be evaluated at once on several threads. */
static double simulate(const double *p) {
    double y = 1, v = 0;
    const double dt = 1e-5, stiffness = 1 + p[0] * p[0], damping = 0.1 + fabs(p[1]);
    for (int step = 0; step < 200000; ++step) {
        const double a = -stiffness * y - damping * v;
        v += dt * a;
        y += dt * v;
    }
    return (y - 0.25) * (y - 0.25) + 0.01 * (p[0] - 0.5) * (p[0] - 0.5);
}

static double objective(unsigned n, const double *x, double *grad, void *data) {
    (void)n;
    (void)grad;
    (void)data;
    return simulate(x);
}

/* m points of n coordinates, row after row: one OpenMP thread per point. */
static void batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    (void)data;
#pragma omp parallel for schedule(dynamic)
    for (int k = 0; k < (int)m; ++k) result[k] = simulate(x + (size_t)k * n);
}

typedef struct {
    double x[2], f, seconds;
    int evaluations;
    zefra_result result;
} run_result;

static run_result run(zefra_algorithm algorithm, int with_batch) {
    run_result r;
    const double lb[2] = {-2, -1}, ub[2] = {2, 1};
    zefra_opt opt = zefra_create(algorithm, 2);
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_min_objective(opt, objective, NULL);
    if (with_batch) zefra_set_batch_objective(opt, batch, NULL);
    zefra_set_maxeval(opt, 400);
    zefra_srand(2026);
    r.x[0] = 1;
    r.x[1] = 0.5;
    const double start = omp_get_wtime();
    r.result = zefra_optimize(opt, r.x, &r.f);
    r.seconds = omp_get_wtime() - start;
    r.evaluations = zefra_get_numevals(opt);
    zefra_destroy(opt);
    return r;
}

int main(void) {
    const zefra_algorithm algorithms[2] = {ZEFRA_GN_ISRES, ZEFRA_GN_ORIG_DIRECT};
    int same = 1;
    printf("%d threads\n", omp_get_max_threads());
    for (int i = 0; i < 2; ++i) {
        const run_result serial = run(algorithms[i], 0);
        const run_result parallel = run(algorithms[i], 1);
        const int identical = serial.result == parallel.result &&
                              serial.evaluations == parallel.evaluations &&
                              memcmp(serial.x, parallel.x, sizeof serial.x) == 0 &&
                              memcmp(&serial.f, &parallel.f, sizeof serial.f) == 0;
        same = same && identical;
        printf("%-52s f = %.10g at (%.8f, %.8f), %d evaluations\n",
               zefra_algorithm_name(algorithms[i]), parallel.f, parallel.x[0], parallel.x[1],
               parallel.evaluations);
        printf("  serial %.2f s, batched %.2f s: %s\n", serial.seconds, parallel.seconds,
               identical ? "the same run" : "DIFFERENT RUNS");
    }
    return same ? 0 : 1;
}
