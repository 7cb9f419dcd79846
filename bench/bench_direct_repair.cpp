// The original DIRECT's repair of infeasible boxes as the boxes accumulate:
// ids 6 and 7 on a 2-D problem whose feasible region is a corner, objective
// x1 + 0.3 x0^2, constraint max(0.9 - x0, 0.9 - x1) <= 0 on [0, 1]^2, for
// budgets from 5,000 to 80,000 evaluations. The run concentrates its boxes
// around the corner and repairs the infeasible ones after every iteration,
// so the time per evaluation shows how the repair and the level lists scale
// with the number of boxes. Id 6 runs out of box slots near 22,000
// evaluations on this problem (its budget arguments stop at 20,000).
// Counters: evals, ns_per_eval.
#include <zefra.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

double corner_objective(unsigned, const double *x, double *, void *) {
    return x[1] + 0.3 * x[0] * x[0];
}

double corner_constraint(unsigned, const double *x, double *, void *) {
    return std::fmax(0.9 - x[0], 0.9 - x[1]);
}

void run_corner(benchmark::State &state, zefra_algorithm alg) {
    const int maxeval = static_cast<int>(state.range(0));
    int evals = 0;
    for (auto _ : state) {
        zefra_opt opt = zefra_create(alg, 2);
        const double lb[2] = {0, 0}, ub[2] = {1, 1};
        double x[2] = {0, 0}, f = 0;
        zefra_set_lower_bounds(opt, lb);
        zefra_set_upper_bounds(opt, ub);
        zefra_set_min_objective(opt, corner_objective, nullptr);
        zefra_add_inequality_constraint(opt, corner_constraint, nullptr, 0);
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

void BM_OrigDirectCorner(benchmark::State &state) { run_corner(state, ZEFRA_GN_ORIG_DIRECT); }
void BM_OrigDirectLCorner(benchmark::State &state) { run_corner(state, ZEFRA_GN_ORIG_DIRECT_L); }

}  // namespace

BENCHMARK(BM_OrigDirectCorner)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrigDirectLCorner)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
