// The library's own cost per evaluation: every run minimizes a problem whose
// objective is nearly free, so the time per evaluation is what the algorithm
// and the driver add. Counters: ns_per_eval (wall time / evaluations),
// callback_ns (one call of the objective alone), library_ns_per_eval (the
// difference: what the library adds per evaluation), evals (evaluations per
// run) and peak_heap_MB (the most heap the runs held at once, beyond what the
// optimizer held before).
#include <zefra.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

// Heap use of the library during a run: the allocator is interposed here,
// forwarding to the C library, and keeps the bytes in use and their peak.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<long> heap_in_use{0};
std::atomic<long> heap_peak{0};

void note_allocation(void *p) {
    if (!p) return;
    const long now = heap_in_use += static_cast<long>(malloc_usable_size(p));
    long peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
}
void note_release(void *p) {
    if (p) heap_in_use -= static_cast<long>(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void *malloc(size_t size) {
    void *p = __libc_malloc(size);
    note_allocation(p);
    return p;
}
void *calloc(size_t count, size_t size) {
    void *p = __libc_calloc(count, size);
    note_allocation(p);
    return p;
}
void *realloc(void *old, size_t size) {
    note_release(old);
    void *p = __libc_realloc(old, size);
    if (p) note_allocation(p);
    else if (old && size != 0) note_allocation(old);  // the old block stays
    return p;
}
void free(void *p) {
    note_release(p);
    __libc_free(p);
}
}  // extern "C"

namespace {

struct Problem {
    unsigned constraints;  // number of inequality constraints
    bool bounded;
};

// A convex quadratic with its minimum at x_i = 0.3 (inside the box [-1, 2]).
double quadratic(unsigned n, const double *x, double *grad, void *) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = x[i] - 0.3;
        s += (1 + 0.1 * i) * d * d;
        if (grad) grad[i] = 2 * (1 + 0.1 * i) * d;
    }
    return s;
}

// Extended Rosenbrock, for the large-scale gradient methods.
double rosenbrock(unsigned n, const double *x, double *grad, void *) {
    double s = 0;
    if (grad)
        for (unsigned i = 0; i < n; ++i) grad[i] = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        s += 100 * a * a + b * b;
        if (grad) {
            grad[i] += -400 * x[i] * a - 2 * b;
            grad[i + 1] += 200 * a;
        }
    }
    return s;
}

// Constraint k: x_k + x_{k+1} <= 2 (inactive at the optimum, active in the model).
struct PairConstraint {
    unsigned k;
};
double pair_constraint(unsigned n, const double *x, double *grad, void *data) {
    const unsigned k = static_cast<const PairConstraint *>(data)->k % n;
    const unsigned j = (k + 1) % n;
    if (grad) {
        for (unsigned i = 0; i < n; ++i) grad[i] = 0;
        grad[k] += 1;
        grad[j] += 1;
    }
    return x[k] + x[j] - 2;
}

// Nanoseconds one call of the objective (with its gradient) takes at x.
double objective_ns(zefra_func objective, unsigned n, const double *x) {
    std::vector<double> grad(n);
    const long calls = std::max(1L, 4000000L / static_cast<long>(n + 1));
    double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) sink += objective(n, x, grad.data(), nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(sink);
    return 1e9 * seconds / static_cast<double>(calls);
}

// How many pair constraints a run at dimension n has.
using ConstraintCount = unsigned (*)(unsigned n);
unsigned none(unsigned) { return 0; }
unsigned three(unsigned) { return 3; }
unsigned half_n(unsigned n) { return n / 2; }
unsigned one_per_n(unsigned n) { return n; }
unsigned two_per_n(unsigned n) { return 2 * n; }

void run(benchmark::State &state, zefra_algorithm algorithm, zefra_func objective,
         ConstraintCount constraints, double start, int maxeval, unsigned storage = 0) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const unsigned m = constraints(n);
    std::vector<PairConstraint> data(m);
    long total_evals = 0;
    zefra_opt opt = zefra_create(algorithm, n);
    zefra_set_min_objective(opt, objective, nullptr);
    if (algorithm != ZEFRA_LN_NEWUOA) {
        zefra_set_lower_bounds1(opt, -1);
        zefra_set_upper_bounds1(opt, 2);
    }
    for (unsigned k = 0; k < m; ++k) {
        data[k].k = k;
        zefra_add_inequality_constraint(opt, pair_constraint, &data[k], 0);
    }
    zefra_set_maxeval(opt, maxeval);
    zefra_set_xtol_rel(opt, 1e-12);
    if (storage) zefra_set_vector_storage(opt, storage);
    std::vector<double> x(n);
    double seconds = 0;
    const long heap_before = heap_in_use.load();
    heap_peak = heap_before;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (unsigned i = 0; i < n; ++i) x[i] = start + 0.01 * (i % 7);
        double f = 0;
        const zefra_result r = zefra_optimize(opt, x.data(), &f);
        if (r == ZEFRA_INVALID_ARGS) {
            state.SkipWithError("algorithm not available in this build");
            break;
        }
        benchmark::DoNotOptimize(f);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total_evals += zefra_get_numevals(opt);
    }
    zefra_destroy(opt);
    state.counters["evals"] = benchmark::Counter(static_cast<double>(total_evals),
                                                 benchmark::Counter::kAvgIterations);
    // The objective's own cost at this n, measured alone, so that the time
    // the library adds can be told apart from the callback's.
    const double callback_ns = objective_ns(objective, n, x.data());
    const double per_eval = total_evals > 0 ? 1e9 * seconds / static_cast<double>(total_evals) : 0;
    state.counters["callback_ns"] = callback_ns;
    state.counters["library_ns_per_eval"] = per_eval > callback_ns ? per_eval - callback_ns : 0;
    state.counters["peak_heap_MB"] = static_cast<double>(heap_peak.load() - heap_before) / 1048576.0;
    state.counters["ns_per_eval"] =
        total_evals > 0 ? 1e9 * seconds / static_cast<double>(total_evals) : 0;
}

void BM_NelderMead(benchmark::State &s) { run(s, ZEFRA_LN_NELDERMEAD, quadratic, none, -0.5, 2000); }
void BM_Sbplx(benchmark::State &s) { run(s, ZEFRA_LN_SBPLX, quadratic, none, -0.5, 2000); }
void BM_Praxis(benchmark::State &s) { run(s, ZEFRA_LN_PRAXIS, quadratic, none, -0.5, 2000); }
void BM_Cobyla(benchmark::State &s) { run(s, ZEFRA_LN_COBYLA, quadratic, two_per_n, -0.5, 2000); }
void BM_Bobyqa(benchmark::State &s) { run(s, ZEFRA_LN_BOBYQA, quadratic, none, -0.5, 2000); }
void BM_Newuoa(benchmark::State &s) { run(s, ZEFRA_LN_NEWUOA, quadratic, none, -0.5, 2000); }
void BM_NewuoaBound(benchmark::State &s) { run(s, ZEFRA_LN_NEWUOA_BOUND, quadratic, none, -0.5, 2000); }
void BM_Lbfgs(benchmark::State &s) { run(s, ZEFRA_LD_LBFGS, rosenbrock, none, -0.5, 200, 10); }
void BM_Var2(benchmark::State &s) { run(s, ZEFRA_LD_VAR2, rosenbrock, none, -0.5, 200, 10); }
void BM_Tnewton(benchmark::State &s) { run(s, ZEFRA_LD_TNEWTON_PRECOND_RESTART, rosenbrock, none, -0.5, 200, 10); }
// The same three methods on a separable quadratic.
void BM_LbfgsQuadratic(benchmark::State &s) { run(s, ZEFRA_LD_LBFGS, quadratic, none, -0.5, 200, 10); }
void BM_Var2Quadratic(benchmark::State &s) { run(s, ZEFRA_LD_VAR2, quadratic, none, -0.5, 200, 10); }
void BM_TnewtonQuadratic(benchmark::State &s) {
    run(s, ZEFRA_LD_TNEWTON_PRECOND_RESTART, quadratic, none, -0.5, 200, 10);
}
void BM_Mma(benchmark::State &s) { run(s, ZEFRA_LD_MMA, quadratic, three, -0.5, 200); }
void BM_Ccsaq(benchmark::State &s) { run(s, ZEFRA_LD_CCSAQ, quadratic, three, -0.5, 200); }
void BM_Slsqp(benchmark::State &s) { run(s, ZEFRA_LD_SLSQP, quadratic, half_n, -0.5, 200); }
void BM_AuglagCobyla(benchmark::State &s) { run(s, ZEFRA_LN_AUGLAG, quadratic, one_per_n, -0.5, 2000); }
void BM_Direct(benchmark::State &s) { run(s, ZEFRA_GN_DIRECT_L, quadratic, none, -0.5, 2000); }
void BM_OrigDirect(benchmark::State &s) { run(s, ZEFRA_GN_ORIG_DIRECT_L, quadratic, none, -0.5, 2000); }
void BM_Crs(benchmark::State &s) { run(s, ZEFRA_GN_CRS2_LM, quadratic, none, -0.5, 2000); }
void BM_Isres(benchmark::State &s) { run(s, ZEFRA_GN_ISRES, quadratic, none, -0.5, 2000); }
void BM_Esch(benchmark::State &s) { run(s, ZEFRA_GN_ESCH, quadratic, none, -0.5, 2000); }

// The driver's own cost: one zefra_optimize call that stops after one evaluation.
void BM_DriverOneEvaluation(benchmark::State &state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, n);
    zefra_set_min_objective(opt, quadratic, nullptr);
    zefra_set_maxeval(opt, 1);
    std::vector<double> x(n, 0.5);
    for (auto _ : state) {
        double f = 0;
        benchmark::DoNotOptimize(zefra_optimize(opt, x.data(), &f));
    }
    zefra_destroy(opt);
}

}  // namespace

BENCHMARK(BM_DriverOneEvaluation)->Arg(2)->Arg(50);
BENCHMARK(BM_NelderMead)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_Sbplx)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_Praxis)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_Cobyla)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_Bobyqa)->Arg(2)->Arg(10)->Arg(50)->Arg(100);
BENCHMARK(BM_Newuoa)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_NewuoaBound)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_Lbfgs)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Var2)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Tnewton)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LbfgsQuadratic)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Var2Quadratic)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TnewtonQuadratic)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Mma)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Ccsaq)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Slsqp)->Arg(10)->Arg(50)->Arg(100);
BENCHMARK(BM_AuglagCobyla)->Arg(2)->Arg(10);
BENCHMARK(BM_Direct)->Arg(2)->Arg(5)->Arg(10);
BENCHMARK(BM_OrigDirect)->Arg(2)->Arg(5)->Arg(10);
BENCHMARK(BM_Crs)->Arg(2)->Arg(5)->Arg(10);
BENCHMARK(BM_Isres)->Arg(2)->Arg(5)->Arg(10);
BENCHMARK(BM_Esch)->Arg(2)->Arg(5)->Arg(10);

BENCHMARK_MAIN();
