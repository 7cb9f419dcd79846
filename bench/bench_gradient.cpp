// Time per evaluation of the limited-memory methods beside dlib's L-BFGS, and
// of MMA with its default and its L-BFGS dual optimizer, in one run.
//
// The problem is the extended Rosenbrock function from the standard start,
// run for a fixed number of evaluations (tolerances off), so every run of a
// method makes the same evaluations; a run includes creating the optimizer.
// Counter "per_eval" is the run time divided by the evaluations (for dlib,
// its objective calls plus its gradient calls at new points), the objective's
// own time included (about 1 ns per variable here).
#include <benchmark/benchmark.h>
#include <dlib/optimization.h>
#include <zefra.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kEvaluations = 200;

double rosenbrock(unsigned n, const double *x, double *g, void *data) {
    ++*static_cast<long *>(data);
    double f = 0;
    if (g)
        for (unsigned i = 0; i < n; ++i) g[i] = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        f += 100 * a * a + b * b;
        if (g) {
            g[i] = -400 * x[i] * a - 2 * b;
            g[i + 1] = 200 * a;
        }
    }
    return f;
}

std::vector<double> start(unsigned n) {
    std::vector<double> x(n);
    for (unsigned i = 0; i < n; ++i) x[i] = i % 2 ? 1 : -1.2;
    return x;
}

void report(benchmark::State &state, long evaluations) {
    state.counters["evals_per_run"] =
        static_cast<double>(evaluations) / static_cast<double>(state.iterations());
    state.counters["per_eval"] = benchmark::Counter(static_cast<double>(evaluations),
                                                    benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}

// Args: n, vector storage (0: the default).
void zefra_run(benchmark::State &state, zefra_algorithm id) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    long evaluations = 0;
    for (auto _ : state) {
        zefra_opt o = zefra_create(id, n);
        zefra_set_min_objective(o, rosenbrock, &evaluations);
        zefra_set_vector_storage(o, static_cast<unsigned>(state.range(1)));
        zefra_set_maxeval(o, kEvaluations);
        std::vector<double> x = start(n);
        double f = 0;
        zefra_optimize(o, x.data(), &f);
        benchmark::DoNotOptimize(f);
        zefra_destroy(o);
    }
    report(state, evaluations);
}

void BM_Zefra_LBFGS(benchmark::State &s) { zefra_run(s, ZEFRA_LD_LBFGS); }
void BM_Zefra_VAR2(benchmark::State &s) { zefra_run(s, ZEFRA_LD_VAR2); }
void BM_Zefra_TNEWTON_PRECOND(benchmark::State &s) { zefra_run(s, ZEFRA_LD_TNEWTON_PRECOND); }

void shapes(benchmark::internal::Benchmark *b) {
    for (int n : {10, 100, 1000, 10000})
        for (int storage : {10, 0}) b->Args({n, storage});
}
BENCHMARK(BM_Zefra_LBFGS)->Apply(shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Zefra_VAR2)->Apply(shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Zefra_TNEWTON_PRECOND)->Apply(shapes)->Unit(benchmark::kMicrosecond);

// dlib's L-BFGS with 10 pairs, until it has made as many evaluations.
using colvec = dlib::matrix<double, 0, 1>;

void BM_Dlib_LBFGS(benchmark::State &state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    long evaluations = 0;
    for (auto _ : state) {
        std::vector<double> last, xv(n), g(n);
        long calls = 0;
        auto f = [&](const colvec &x) {
            last.assign(x.begin(), x.end());
            ++calls;
            return rosenbrock(n, last.data(), nullptr, &evaluations);
        };
        auto der = [&](const colvec &x) {
            xv.assign(x.begin(), x.end());
            if (xv != last) {
                ++calls;
                ++evaluations;
            }
            long scratch = 0;
            rosenbrock(n, xv.data(), g.data(), &scratch);
            colvec out(n);
            for (unsigned j = 0; j < n; ++j) out(j) = g[j];
            return out;
        };
        const std::vector<double> x0 = start(n);
        colvec x(n);
        for (unsigned j = 0; j < n; ++j) x(j) = x0[j];
        // Until the objective stops changing, as the runs above do (about 57
        // evaluations on this problem).
        dlib::find_min(dlib::lbfgs_search_strategy(10),
                       dlib::objective_delta_stop_strategy(1e-14, kEvaluations), f, der, x,
                       -HUGE_VAL);
        benchmark::DoNotOptimize(x(0));
    }
    report(state, evaluations);
}
BENCHMARK(BM_Dlib_LBFGS)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// MMA with one constraint (Σ x_i² <= n) at n = 1000: the default dual
// optimizer (MMA) against "dual_algorithm" = 11 (L-BFGS).
double sphere_constraint(unsigned n, const double *x, double *g, void *) {
    double s = -static_cast<double>(n);
    for (unsigned i = 0; i < n; ++i) {
        s += x[i] * x[i];
        if (g) g[i] = 2 * x[i];
    }
    return s;
}

void BM_MMA_dual(benchmark::State &state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const int dual = static_cast<int>(state.range(1));  // -1: the default
    long evaluations = 0;
    for (auto _ : state) {
        zefra_opt o = zefra_create(ZEFRA_LD_MMA, n);
        zefra_set_min_objective(o, rosenbrock, &evaluations);
        zefra_add_inequality_constraint(o, sphere_constraint, nullptr, 1e-8);
        if (dual >= 0) zefra_set_param(o, "dual_algorithm", dual);
        zefra_set_maxeval(o, 50);
        std::vector<double> x = start(n);
        double f = 0;
        zefra_optimize(o, x.data(), &f);
        benchmark::DoNotOptimize(f);
        zefra_destroy(o);
    }
    report(state, evaluations);
}
BENCHMARK(BM_MMA_dual)->Args({1000, -1})->Args({1000, 11})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
