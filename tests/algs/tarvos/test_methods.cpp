// The limited-memory methods through the public interface: known optima,
// bound handling, result codes, the storage rule and bad input.
#include <gtest/gtest.h>
#include <zefra.h>
#include <zefra/algorithms.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// Huge allocation requests must fail with a null pointer under the
// sanitizer too, as they do under the system allocator.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using Vec = std::vector<double>;
using Objective = std::function<double(const double *x, double *g)>;

// Every evaluation goes through here and is counted.
struct Counted {
    Objective f;
    int calls = 0;
    std::function<void(int)> hook;  // called before each evaluation with its number
};

double counted(unsigned, const double *x, double *g, void *data) {
    auto *c = static_cast<Counted *>(data);
    ++c->calls;
    if (c->hook) c->hook(c->calls);
    return c->f(x, g);
}

// ---- test problems ----

struct Problem {
    std::string name;
    unsigned n;
    Objective f;
    Vec x0, lb, ub;  // empty bounds: unbounded
    Vec xopt;
    double fopt;
    double xtol;  // accuracy expected of x
};

double rosenbrock(unsigned n, const double *x, double *g) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) g[i] = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        f += 100 * a * a + b * b;
        g[i] = -400 * x[i] * a - 2 * b;
        g[i + 1] = 200 * a;
    }
    return f;
}

double powell_singular(const double *x, double *g) {
    const double a = x[0] + 10 * x[1], b = x[2] - x[3], c = x[1] - 2 * x[2], d = x[0] - x[3];
    g[0] = 2 * a + 40 * d * d * d;
    g[1] = 20 * a + 4 * c * c * c;
    g[2] = 10 * b - 8 * c * c * c;
    g[3] = -10 * b - 40 * d * d * d;
    return a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
}

// Separable quadratic sum c_i (x_i - t_i)^2 with targets outside the box on both sides.
const Vec kCurv = {1, 3, 0.5, 2, 7, 1.5}, kTarget = {-2, 3, 0.5, -0.3, 5, 0.2};
double box_quadratic(const double *x, double *g) {
    double f = 0;
    for (size_t i = 0; i < kCurv.size(); ++i) {
        const double d = x[i] - kTarget[i];
        f += kCurv[i] * d * d;
        g[i] = 2 * kCurv[i] * d;
    }
    return f;
}

// x0^2 + (x1 - 1)^2 + (x2 - 2)^2 + x0 x2 with x2 fixed at 2 by lb = ub:
// the minimum is at (-1, 1, 2); a free x2 would move (its gradient is -1).
double fixed_coupled(const double *x, double *g) {
    g[0] = 2 * x[0] + x[2];
    g[1] = 2 * (x[1] - 1);
    g[2] = 2 * (x[2] - 2) + x[0];
    return x[0] * x[0] + (x[1] - 1) * (x[1] - 1) + (x[2] - 2) * (x[2] - 2) + x[0] * x[2];
}

std::vector<Problem> problems() {
    std::vector<Problem> ps;
    ps.push_back({"Rosenbrock2", 2, [](const double *x, double *g) { return rosenbrock(2, x, g); },
                  {-1.2, 1}, {}, {}, {1, 1}, 0, 1e-4});
    Vec x100(100);
    for (int i = 0; i < 100; ++i) x100[i] = i % 2 ? 1 : -1.2;
    ps.push_back({"Rosenbrock100", 100,
                  [](const double *x, double *g) { return rosenbrock(100, x, g); }, x100, {}, {},
                  Vec(100, 1), 0, 1e-4});
    ps.push_back({"PowellSingular", 4, powell_singular, {3, -1, 0, 1}, {}, {}, {0, 0, 0, 0}, 0,
                  2e-2});
    // Active bounds on both sides: x = (-1, 1, 0.5, -0.3, 1, 0.2), f = 1 + 12 + 112.
    ps.push_back({"BoxQuadratic", 6, box_quadratic, {0, 0, 0, 0, 0, 0}, Vec(6, -1), Vec(6, 1),
                  {-1, 1, 0.5, -0.3, 1, 0.2}, 1 + 12 + 112, 1e-6});
    ps.push_back({"FixedVariable", 3, fixed_coupled, {0, 0, 2}, {-HUGE_VAL, -HUGE_VAL, 2},
                  {HUGE_VAL, HUGE_VAL, 2}, {-1, 1, 2}, -1, 1e-6});
    return ps;
}

const zefra_algorithm kIds[] = {ZEFRA_LD_LBFGS,    ZEFRA_LD_VAR1,
                                ZEFRA_LD_VAR2,     ZEFRA_LD_TNEWTON,
                                ZEFRA_LD_TNEWTON_RESTART, ZEFRA_LD_TNEWTON_PRECOND,
                                ZEFRA_LD_TNEWTON_PRECOND_RESTART};

// An optimizer for a problem, destroyed with the fixture.
struct OptRun {
    zefra_opt opt;
    Counted c;
    Vec x;
    double f = 0;
    OptRun(zefra_algorithm id, const Problem &p) : opt(zefra_create(id, p.n)), x(p.x0) {
        c.f = p.f;
        zefra_set_min_objective(opt, counted, &c);
        if (!p.lb.empty()) zefra_set_lower_bounds(opt, p.lb.data());
        if (!p.ub.empty()) zefra_set_upper_bounds(opt, p.ub.data());
    }
    ~OptRun() { zefra_destroy(opt); }
    zefra_result optimize() { return zefra_optimize(opt, x.data(), &f); }
};

std::string case_name(zefra_algorithm id, const std::string &problem) {
    std::string s = zefra_algorithm_to_string(id);
    for (char &ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s + "_" + problem;
}

// ---- known optima for every (id, problem) ----

class KnownOptimum : public testing::TestWithParam<std::tuple<zefra_algorithm, int>> {};

TEST_P(KnownOptimum, IsReached) {
    const zefra_algorithm id = std::get<0>(GetParam());
    const Problem p = problems()[std::get<1>(GetParam())];
    OptRun run(id, p);
    zefra_set_maxeval(run.opt, 200000);
    const zefra_result r = run.optimize();
    EXPECT_GT(r, 0) << zefra_result_to_string(r);
    EXPECT_NE(r, ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(run.f, p.fopt, 1e-7);
    for (unsigned i = 0; i < p.n; ++i) EXPECT_NEAR(run.x[i], p.xopt[i], p.xtol) << i;
    EXPECT_EQ(zefra_get_numevals(run.opt), run.c.calls);
    if (p.name == "BoxQuadratic") {  // the active variables sit exactly on their bounds
        for (unsigned i : {0u, 1u, 4u}) EXPECT_EQ(run.x[i], p.xopt[i]) << i;
    }
    if (p.name == "FixedVariable") {
        EXPECT_EQ(run.x[2], 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tarvos, KnownOptimum, testing::Combine(testing::ValuesIn(kIds), testing::Range(0, 5)),
    [](const testing::TestParamInfo<KnownOptimum::ParamType> &info) {
        return case_name(std::get<0>(info.param), problems()[std::get<1>(info.param)].name);
    });

// With little storage the variable-metric matrix fills after one or three
// steps and every later step uses the in-place rank-one or rank-two update;
// the preconditioner of the truncated Newton method keeps one or three pairs.
TEST(TarvosSmallStorage, FullMemoryUpdatesStillSolve) {
    for (unsigned storage : {1u, 3u}) {
        std::vector<double> var1_values, var2_values;
        for (zefra_algorithm id : {ZEFRA_LD_LBFGS, ZEFRA_LD_VAR1, ZEFRA_LD_VAR2,
                                   ZEFRA_LD_TNEWTON_PRECOND, ZEFRA_LD_TNEWTON_PRECOND_RESTART}) {
            for (int k : {1, 3}) {  // Rosenbrock n = 100 and the box quadratic
                const Problem p = problems()[k];
                OptRun run(id, p);
                zefra_set_vector_storage(run.opt, storage);
                zefra_set_maxeval(run.opt, 100000);
                const zefra_result r = run.optimize();
                const std::string what = p.name + " " + zefra_algorithm_to_string(id) +
                                         " storage " + std::to_string(storage);
                EXPECT_GT(r, 0) << what;
                EXPECT_NE(r, ZEFRA_MAXEVAL_REACHED) << what;
                EXPECT_NEAR(run.f, p.fopt, 1e-7) << what;
                for (unsigned i = 0; i < p.n; ++i) EXPECT_NEAR(run.x[i], p.xopt[i], p.xtol) << what;
                if (k == 1 && id == ZEFRA_LD_VAR1) var1_values.push_back(run.f);
                if (k == 1 && id == ZEFRA_LD_VAR2) var2_values.push_back(run.f);
                if (k == 1 && id == ZEFRA_LD_VAR1) var1_values.push_back(run.c.calls);
                if (k == 1 && id == ZEFRA_LD_VAR2) var2_values.push_back(run.c.calls);
            }
        }
        EXPECT_NE(var1_values, var2_values) << "rank one and rank two ran alike";
    }
}

// The rank of the update: values below 1 count as rank two.
TEST(TarvosSmallStorage, MethodBelowOneIsRankTwo) {
    const Problem p = problems()[1];
    auto final_point = [&](int method) {
        Counted c;
        c.f = p.f;
        Vec x = p.x0, lb(p.n, -HUGE_VAL), ub(p.n, HUGE_VAL);
        double minf;
        int nevals = 0;
        zefra_stopping stop{};
        stop.n = p.n;
        stop.stopval = -HUGE_VAL;
        stop.nevals = &nevals;
        EXPECT_GT(tarvos_plip(static_cast<int>(p.n), counted, &c, lb.data(), ub.data(), x.data(),
                              &minf, &stop, 2, method),
                  0);
        EXPECT_EQ(nevals, c.calls);
        return x;
    };
    EXPECT_EQ(final_point(0), final_point(2));
    EXPECT_NE(final_point(1), final_point(2));
}

// ---- result codes ----

enum class Ending { Xtol, Ftol, Stopval, Maxeval, Forced, Maxtime };
const char *const kEndingNames[] = {"xtol", "ftol", "stopval", "maxeval", "forced", "maxtime"};

class ResultCode : public testing::TestWithParam<std::tuple<zefra_algorithm, Ending>> {};

TEST_P(ResultCode, MatchesTheStoppingTest) {
    const zefra_algorithm id = std::get<0>(GetParam());
    const Ending ending = std::get<1>(GetParam());
    const Problem p = problems()[1];  // Rosenbrock, n = 100
    OptRun run(id, p);
    zefra_result expected = ZEFRA_SUCCESS;
    switch (ending) {
    case Ending::Xtol:  // (Newton-like ends are too fast for a tighter test to hit twice)
        zefra_set_xtol_rel(run.opt, 1e-2);
        expected = ZEFRA_XTOL_REACHED;
        break;
    case Ending::Ftol:
        zefra_set_ftol_rel(run.opt, 0.3);
        expected = ZEFRA_FTOL_REACHED;
        break;
    case Ending::Stopval:
        zefra_set_stopval(run.opt, 1.0);
        expected = ZEFRA_STOPVAL_REACHED;
        break;
    case Ending::Maxeval:
        zefra_set_maxeval(run.opt, 25);
        expected = ZEFRA_MAXEVAL_REACHED;
        break;
    case Ending::Forced:
        run.c.hook = [&](int k) {
            if (k == 7) zefra_force_stop(run.opt);
        };
        expected = ZEFRA_FORCED_STOP;
        break;
    case Ending::Maxtime:  // the first evaluation outlasts the budget
        zefra_set_maxtime(run.opt, 1e-3);
        run.c.hook = [](int k) {
            if (k == 1) usleep(2000);
        };
        expected = ZEFRA_MAXTIME_REACHED;
        break;
    }
    const zefra_result r = run.optimize();
    EXPECT_EQ(r, expected) << zefra_result_to_string(r);
    EXPECT_EQ(zefra_get_numevals(run.opt), run.c.calls);
    // x and f agree: f is the value at the returned point.
    Vec g(p.n);
    EXPECT_EQ(run.f, p.f(run.x.data(), g.data()));
    if (ending == Ending::Stopval) {
        EXPECT_LE(run.f, 1.0);
    }
    if (ending == Ending::Maxeval) {
        EXPECT_GE(run.c.calls, 25);
        // Tested once per iteration: a line search or a CG pass may run on.
        EXPECT_LE(run.c.calls, 25 + 2 * 100 + 20);
    }
    if (ending == Ending::Forced) {
        EXPECT_GE(run.c.calls, 7);
    }
    if (ending == Ending::Maxtime) {
        EXPECT_EQ(run.c.calls, 1);  // checked right after the first evaluation
        EXPECT_EQ(run.x, p.x0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tarvos, ResultCode,
    testing::Combine(testing::ValuesIn(kIds), testing::Values(Ending::Xtol, Ending::Ftol,
                                                                Ending::Stopval, Ending::Maxeval,
                                                                Ending::Forced, Ending::Maxtime)),
    [](const testing::TestParamInfo<ResultCode::ParamType> &info) {
        return case_name(std::get<0>(info.param),
                         kEndingNames[static_cast<int>(std::get<1>(info.param))]);
    });

// ---- the storage rule ----

// The objective values of a run, in order: two runs with the same stored
// pairs evaluate the same points.
std::vector<double> trajectory(zefra_algorithm id, unsigned n, unsigned storage, int maxeval,
                               double stopval) {
    // Quadratic with spread curvatures: the memory matters at every iteration.
    std::vector<double> values;
    Counted c;
    c.f = [n, &values](const double *x, double *g) {
        double f = 0;
        for (unsigned i = 0; i < n; ++i) {
            const double curv = 1 + (i % 97) * 0.37;
            f += curv * x[i] * x[i] + 0.1 * x[i];
            g[i] = 2 * curv * x[i] + 0.1;
        }
        values.push_back(f);
        return f;
    };
    zefra_opt opt = zefra_create(id, n);
    zefra_set_min_objective(opt, counted, &c);
    zefra_set_vector_storage(opt, storage);
    zefra_set_maxeval(opt, maxeval);
    zefra_set_stopval(opt, stopval);
    Vec x(n, 1);
    double f;
    zefra_optimize(opt, x.data(), &f);
    zefra_destroy(opt);
    return values;
}

TEST(TarvosStorage, DefaultIsAboutAMillionDoublesPerArray) {
    // 1310720 / 109226 = 12 pairs by default.
    const unsigned n = 109226;
    const auto def = trajectory(ZEFRA_LD_LBFGS, n, 0, 16, -HUGE_VAL);
    ASSERT_EQ(def.size(), 16u);
    EXPECT_EQ(def, trajectory(ZEFRA_LD_LBFGS, n, 12, 16, -HUGE_VAL));
    EXPECT_NE(def, trajectory(ZEFRA_LD_LBFGS, n, 11, 16, -HUGE_VAL));
}

TEST(TarvosStorage, BudgetCapsTheStorage) {
    // Storage for 2e9 pairs cannot be had at n = 10000 (3e14 bytes), but
    // the budget of 30 evaluations caps it at 30 pairs.
    for (zefra_algorithm id : {ZEFRA_LD_LBFGS, ZEFRA_LD_VAR2, ZEFRA_LD_TNEWTON_PRECOND}) {
        const auto capped = trajectory(id, 10000, 2000000000u, 30, -HUGE_VAL);
        ASSERT_GE(capped.size(), 30u);
        EXPECT_EQ(capped, trajectory(id, 10000, 30, 30, -HUGE_VAL)) << id;
    }
}

TEST(TarvosStorage, UnobtainableStorageFallsBackToNoPairs) {
    // Without a budget the block for 2e9 pairs fails and the run goes on
    // with none: still a solution, at the price of more evaluations.
    for (zefra_algorithm id : {ZEFRA_LD_LBFGS, ZEFRA_LD_VAR1}) {
        double fmin = 0;  // sum of -0.0025 / curv_i
        for (unsigned i = 0; i < 10000; ++i) fmin -= 0.0025 / (1 + (i % 97) * 0.37);
        const double target = 0.999 * fmin;
        const auto fallback = trajectory(id, 10000, 2000000000u, 0, target);
        const auto normal = trajectory(id, 10000, 10, 0, target);
        ASSERT_FALSE(fallback.empty());
        EXPECT_LE(fallback.back(), target) << id;
        EXPECT_LE(normal.back(), target) << id;
        EXPECT_NE(fallback, normal) << id;
    }
}

// ---- bad input ----

class BadInput : public testing::TestWithParam<zefra_algorithm> {};

TEST_P(BadInput, NanGradientAtTheStartFails) {
    Problem p = problems()[0];
    p.f = [](const double *x, double *g) {
        g[0] = NAN;
        g[1] = 0;
        return x[0];
    };
    OptRun run(GetParam(), p);
    EXPECT_EQ(run.optimize(), ZEFRA_FAILURE);
    EXPECT_EQ(run.x, p.x0);
    EXPECT_EQ(run.f, -1.2);
    EXPECT_EQ(run.c.calls, 1);
    EXPECT_EQ(zefra_get_numevals(run.opt), 1);
}

TEST_P(BadInput, ObjectiveTurningNanEndsAtTheLastGoodPoint) {
    // After 12 evaluations every value and gradient is NaN (or infinite).
    for (double bad : {static_cast<double>(NAN), HUGE_VAL}) {
        Problem p = problems()[1];
        const Objective good = p.f;
        OptRun run(GetParam(), p);
        run.c.f = [&](const double *x, double *g) {
            const double f = good(x, g);
            if (run.c.calls <= 12) return f;
            for (unsigned i = 0; i < p.n; ++i) g[i] = bad;
            return bad;
        };
        const zefra_result r = run.optimize();
        EXPECT_EQ(r, ZEFRA_FAILURE);
        EXPECT_LE(run.c.calls, 12 + 2 * 100 + 30);  // bounded: no hang
        Vec g(p.n);
        for (double v : run.x) ASSERT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(run.f));
        EXPECT_EQ(run.f, good(run.x.data(), g.data()));
    }
}

INSTANTIATE_TEST_SUITE_P(Tarvos, BadInput, testing::ValuesIn(kIds),
                         [](const testing::TestParamInfo<zefra_algorithm> &info) {
                             return case_name(info.param, "");
                         });

// Out of memory is checked in a child process whose address space is
// limited (the sanitizers reserve far more address space than any limit).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressLimitWorks = false;
#else
constexpr bool kAddressLimitWorks = true;
#endif
#else
constexpr bool kAddressLimitWorks = true;
#endif

double sphere(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        f += x[i] * x[i];
        if (g) g[i] = 2 * x[i];
    }
    return f;
}

// Calls an entry with a 4 10^6-variable problem under an address-space limit
// of `headroom` bytes above what is in use, and exits with 0 when it
// returned OUT_OF_MEMORY leaving x and minf as they were.
void out_of_memory_child(zefra_algorithm id, std::size_t headroom) {
    const int n = 4000000;
    Vec lb(n, -HUGE_VAL), ub(n, HUGE_VAL), x(n, 0.5);
    double minf = 42;
    int nevals = 0;
    zefra_stopping stop{};
    stop.n = n;
    stop.stopval = -HUGE_VAL;
    stop.nevals = &nevals;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    FILE *statm = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
    zefra_result r;
    if (id == ZEFRA_LD_LBFGS)
        r = tarvos_plis(n, sphere, nullptr, lb.data(), ub.data(), x.data(), &minf, &stop, 0);
    else if (id == ZEFRA_LD_VAR1)
        r = tarvos_plip(n, sphere, nullptr, lb.data(), ub.data(), x.data(), &minf, &stop, 0, 1);
    else
        r = tarvos_pnet(n, sphere, nullptr, lb.data(), ub.data(), x.data(), &minf, &stop, 0, 1, 1);
    const bool untouched = minf == 42 && x[0] == 0.5 && x[n - 1] == 0.5 && nevals == 0;
    _exit(r == ZEFRA_OUT_OF_MEMORY && untouched ? 0 : 1);
}

TEST(TarvosMemory, OutOfMemoryLeavesTheCallersArrays) {
    if (!kAddressLimitWorks) GTEST_SKIP() << "address-space limits do not mix with the sanitizer";
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (zefra_algorithm id : {ZEFRA_LD_LBFGS, ZEFRA_LD_VAR1, ZEFRA_LD_TNEWTON}) {
        // 4 MB: not even the 16 MB int array; 48 MB: the ints but not the
        // smallest double block (at least 256 MB).
        for (std::size_t headroom : {std::size_t(4) << 20, std::size_t(48) << 20})
            EXPECT_EXIT(out_of_memory_child(id, headroom), testing::ExitedWithCode(0), "")
                << id << " " << headroom;
    }
}

}  // namespace
