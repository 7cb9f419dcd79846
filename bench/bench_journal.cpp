// What a journal costs: per evaluation while recording (a cheap objective, so
// that the time is the journal's), with and without a disk sync per record;
// and the time of a replay of a finished run against the original run's
// library time (its time minus its objective's).
//
// Counters: journal_ns_per_eval (recording, beyond the same run without a
// journal), library_ns_per_eval (the run without a journal, minus the
// objective), bytes_per_eval (journal size / evaluations);
// replay_ns_per_eval, replay_over_original (replay time / the library time
// of the original run, the one that wrote the journal: its time minus its
// objective's), replay_over_plain (replay time / the library time of the
// same run without a journal).
// The journals are written in ZEFRA_BENCH_DIR (default: the working
// directory), so that the sync reaches a real disk.
#include <zefra.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

double quadratic(unsigned n, const double *x, double *, void *) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = x[i] - 0.3;
        s += (1 + 0.1 * i) * d * d;
    }
    return s;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string journal_path() {
    const char *dir = std::getenv("ZEFRA_BENCH_DIR");
    return std::string(dir && *dir ? dir : ".") + "/bench-journal-" + std::to_string(getpid());
}

struct Timed {
    double seconds;
    int evals;
};

// One Nelder-Mead run of 2000 evaluations at dimension n, with the journal
// when path is not null.
Timed run(unsigned n, const char *path, bool sync) {
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, n);
    zefra_set_min_objective(opt, quadratic, nullptr);
    zefra_set_lower_bounds1(opt, -1);
    zefra_set_upper_bounds1(opt, 2);
    zefra_set_maxeval(opt, 2000);
    zefra_set_xtol_rel(opt, 1e-14);
    if (path) {
        zefra_set_journal(opt, path);
        zefra_set_journal_sync(opt, sync);
    }
    std::vector<double> x(n);
    for (unsigned i = 0; i < n; ++i) x[i] = -0.5 + 0.01 * (i % 7);
    double f;
    const double t0 = seconds_now();
    zefra_optimize(opt, x.data(), &f);
    const double t = seconds_now() - t0;
    const int evals = zefra_get_numevals(opt);
    zefra_destroy(opt);
    return {t, evals};
}

double objective_seconds(unsigned n) {
    std::vector<double> x(n, 0.1);
    const long calls = 200000;
    double sink = 0;
    const double t0 = seconds_now();
    for (long i = 0; i < calls; ++i) sink += quadratic(n, x.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(sink);
    return (seconds_now() - t0) / static_cast<double>(calls);
}

// Recording: the journaled run beside the plain one, a fresh journal each time.
void BM_Recording(benchmark::State &state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const bool sync = state.range(1) != 0;
    const std::string path = journal_path();
    double plain = 0, journaled = 0;
    long evals = 0;
    off_t bytes = 0;
    for (auto _ : state) {
        plain += run(n, nullptr, false).seconds;
        std::remove(path.c_str());
        const Timed t = run(n, path.c_str(), sync);
        journaled += t.seconds;
        evals += t.evals;
        struct stat st;
        if (stat(path.c_str(), &st) == 0) bytes = st.st_size;
    }
    std::remove(path.c_str());
    const double per_eval = 1e9 / static_cast<double>(evals);
    const double library = plain * per_eval - 1e9 * objective_seconds(n);
    state.counters["journal_ns_per_eval"] = (journaled - plain) * per_eval;
    state.counters["library_ns_per_eval"] = library;
    state.counters["bytes_per_eval"] =
        static_cast<double>(bytes) / (static_cast<double>(evals) / state.iterations());
}

// Replay: a finished run's journal replayed to its end, against the original
// run's library time.
void BM_Replay(benchmark::State &state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const std::string path = journal_path();
    std::remove(path.c_str());
    const Timed original = run(n, path.c_str(), false);
    const Timed plain = run(n, nullptr, false);
    double replay = 0;
    for (auto _ : state) replay += run(n, path.c_str(), false).seconds;
    std::remove(path.c_str());
    const double objective = objective_seconds(n);
    const double library = plain.seconds - plain.evals * objective;
    const double original_library = original.seconds - original.evals * objective;
    const double per_replay = replay / static_cast<double>(state.iterations());
    state.counters["replay_ns_per_eval"] = 1e9 * per_replay / original.evals;
    state.counters["replay_over_original"] = per_replay / original_library;
    state.counters["replay_over_plain"] = per_replay / library;
}

}  // namespace

BENCHMARK(BM_Recording)->Args({10, 0})->Args({1000, 0})->Args({10, 1})->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replay)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
