// MLSL's bookkeeping as the samples accumulate: id 21 (gradient-based MLSL
// with its default local optimizer) on Branin, seeded, for budgets from
// 10,000 to 320,000 evaluations. Most of the budget goes to samples, so the
// time per evaluation shows how the distance bookkeeping and the local
// phases scale with the number of samples M. Counters: evals, ns_per_eval.
#include <zefra.h>
#include <zefra/random.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

double branin(unsigned, const double *x, double *grad, void *) {
    constexpr double kPi = 3.14159265358979323846;
    const double a = 1, b = 5.1 / (4 * kPi * kPi), c = 5 / kPi, r = 6, s = 10, t = 1 / (8 * kPi);
    const double u = x[1] - b * x[0] * x[0] + c * x[0] - r;
    if (grad) {
        grad[0] = 2 * a * u * (-2 * b * x[0] + c) - s * (1 - t) * std::sin(x[0]);
        grad[1] = 2 * a * u;
    }
    return a * u * u + s * (1 - t) * std::cos(x[0]) + s;
}

void BM_MlslBranin(benchmark::State &state) {
    const int maxeval = static_cast<int>(state.range(0));
    int evals = 0;
    for (auto _ : state) {
        zefra_srand(1);
        zefra_opt opt = zefra_create(ZEFRA_GD_MLSL, 2);
        const double lb[2] = {-5, 0}, ub[2] = {10, 15};
        double x[2] = {0, 0}, f = 0;
        zefra_set_lower_bounds(opt, lb);
        zefra_set_upper_bounds(opt, ub);
        zefra_set_min_objective(opt, branin, nullptr);
        zefra_set_maxeval(opt, maxeval);
        benchmark::DoNotOptimize(zefra_optimize(opt, x, &f));
        evals = zefra_get_numevals(opt);
        zefra_destroy(opt);
    }
    state.counters["evals"] = evals;
    state.counters["ns_per_eval"] = benchmark::Counter(
        static_cast<double>(evals) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_MlslBranin)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Arg(320000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
