// What the C++ layer (zefra.hpp) adds per evaluation: the same runs through
// the C interface with a plain function and through zefra::optimizer with a
// capturing lambda. Both evaluate the same points, so the difference of the
// ns_per_eval counters is the trampoline's cost (expected within noise). The
// same run with an observer shows the observer's cost, and through
// zefra::ask_tell the cost of handing each point to the caller's thread and
// its value back.
#include <zefra.h>
#include <zefra.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr int kMaxeval = 2000;

// A separable quadratic with its minimum at x_i = 0.3 + 0.01 i, cheap enough
// that the per-evaluation cost of the layers shows.
inline double quadratic(unsigned n, const double *x, double *grad, double shift) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = x[i] - shift - 0.01 * i;
        s += d * d;
        if (grad) grad[i] = 2 * d;
    }
    return s;
}

double c_objective(unsigned n, const double *x, double *grad, void *data) {
    return quadratic(n, x, grad, *static_cast<const double *>(data));
}

void set_counters(benchmark::State &state, double seconds, long evals) {
    state.counters["evals"] =
        benchmark::Counter(static_cast<double>(evals), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_eval"] = evals > 0 ? 1e9 * seconds / static_cast<double>(evals) : 0;
}

void run_c(benchmark::State &state, zefra_algorithm a) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    double shift = 0.3;
    zefra_opt opt = zefra_create(a, n);
    zefra_set_min_objective(opt, c_objective, &shift);
    zefra_set_lower_bounds1(opt, -1);
    zefra_set_upper_bounds1(opt, 2);
    zefra_set_maxeval(opt, kMaxeval);
    zefra_set_xtol_rel(opt, 1e-12);
    std::vector<double> x(n);
    double seconds = 0;
    long evals = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < n; ++i) x[i] = -0.5;
        double f = 0;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(zefra_optimize(opt, x.data(), &f));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        evals += zefra_get_numevals(opt);
    }
    zefra_destroy(opt);
    set_counters(state, seconds, evals);
}

// The run through zefra.hpp; with observed, an observer keeps the best value
// seen, so that its cost per evaluation shows against the plain run.
void run_cpp(benchmark::State &state, zefra::algorithm a, bool observed = false) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    double shift = 0.3, best = 0;
    zefra::optimizer opt(a, n);
    opt.set_min_objective([&shift](zefra::span<const double> x, zefra::span<double> g) {
        return quadratic(static_cast<unsigned>(x.size()), x.data(), g.empty() ? nullptr : g.data(),
                         shift);
    });
    if (observed)
        opt.set_observer([&best](zefra::span<const double>, double, double best_f) { best = best_f; });
    opt.set_lower_bounds1(-1);
    opt.set_upper_bounds1(2);
    opt.set_maxeval(kMaxeval);
    opt.set_xtol_rel(1e-12);
    std::vector<double> x(n);
    double seconds = 0;
    long evals = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < n; ++i) x[i] = -0.5;
        double f = 0;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(opt.optimize(x, f));  // the in-place overload: no copy of x
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        evals += opt.get_numevals();
    }
    benchmark::DoNotOptimize(best);
    set_counters(state, seconds, evals);
}

// The same run driven by ask and tell: the method on its own thread, the
// objective on this one.
void run_ask_tell(benchmark::State &state, zefra::algorithm a) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const double shift = 0.3;
    zefra::options o;
    o.lower.assign(n, -1);
    o.upper.assign(n, 2);
    o.maxeval = kMaxeval;
    o.xtol_rel = 1e-12;
    double seconds = 0;
    long evals = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        zefra::ask_tell run(a, std::vector<double>(n, -0.5), o);
        std::vector<double> values;
        while (!run.done()) {
            const auto points = run.ask();
            values.clear();
            for (const auto &x : points) values.push_back(quadratic(n, x.data(), nullptr, shift));
            run.tell(values);
        }
        evals += run.result().evaluations;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    set_counters(state, seconds, evals);
}

void BM_SbplxC(benchmark::State &s) { run_c(s, ZEFRA_LN_SBPLX); }
void BM_SbplxCpp(benchmark::State &s) { run_cpp(s, zefra::algorithm::LN_SBPLX); }
void BM_NelderMeadC(benchmark::State &s) { run_c(s, ZEFRA_LN_NELDERMEAD); }
void BM_NelderMeadCpp(benchmark::State &s) { run_cpp(s, zefra::algorithm::LN_NELDERMEAD); }
void BM_LbfgsC(benchmark::State &s) { run_c(s, ZEFRA_LD_LBFGS); }
void BM_LbfgsCpp(benchmark::State &s) { run_cpp(s, zefra::algorithm::LD_LBFGS); }
void BM_NelderMeadObserved(benchmark::State &s) { run_cpp(s, zefra::algorithm::LN_NELDERMEAD, true); }
void BM_NelderMeadAskTell(benchmark::State &s) { run_ask_tell(s, zefra::algorithm::LN_NELDERMEAD); }

}  // namespace

BENCHMARK(BM_SbplxC)->Arg(2)->Arg(10);
BENCHMARK(BM_SbplxCpp)->Arg(2)->Arg(10);
BENCHMARK(BM_NelderMeadC)->Arg(2)->Arg(10);
BENCHMARK(BM_NelderMeadCpp)->Arg(2)->Arg(10);
BENCHMARK(BM_LbfgsC)->Arg(10);
BENCHMARK(BM_LbfgsCpp)->Arg(10);
BENCHMARK(BM_NelderMeadObserved)->Arg(2)->Arg(10);
BENCHMARK(BM_NelderMeadAskTell)->Arg(2)->Arg(10);

BENCHMARK_MAIN();
