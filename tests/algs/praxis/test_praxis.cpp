// PRAXIS through the public interface: optima reached, reproducible random
// steps, the one-variable run ending on its tolerances, exact result codes and
// evaluation counts, non-finite values and a failing allocation.
#include <zefra.h>
#include <zefra/algorithms.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// A replaceable allocator: fails the one allocation of a given size while armed.

namespace {
std::size_t g_fail_size = 0;  // 0: every allocation succeeds
}  // namespace

// The replacements pair malloc with free; GCC cannot see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    if (g_fail_size != 0 && size == g_fail_size) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kSafetyBudget = 200000;  // turns a hang into a failed expectation

// The objective as the caller sees it: counts the calls and remembers the
// lowest value returned.
struct Problem {
    double (*value)(const std::vector<double> &x) = nullptr;
    int calls = 0;
    double lowest = kInf;
    int force_stop_after = 0;  // > 0: request a forced stop at that call
    zefra_opt opt = nullptr;
};

double objective(unsigned n, const double *x, double *, void *data) {
    auto *p = static_cast<Problem *>(data);
    ++p->calls;
    std::vector<double> v(x, x + n);
    const double f = p->value(v);
    if (f < p->lowest) p->lowest = f;
    if (p->force_stop_after > 0 && p->calls == p->force_stop_after) zefra_force_stop(p->opt);
    return f;
}

double rosenbrock(const std::vector<double> &x) {
    double s = 0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        s += 100 * std::pow(x[i + 1] - x[i] * x[i], 2) + std::pow(1 - x[i], 2);
    return s;
}

double powell_singular(const std::vector<double> &x) {
    return std::pow(x[0] + 10 * x[1], 2) + 5 * std::pow(x[2] - x[3], 2) +
           std::pow(x[1] - 2 * x[2], 4) + 10 * std::pow(x[0] - x[3], 4);
}

// Minimum (2, -0.5, -3) outside the box [-1, 1]^3: the constrained optimum is
// (1, -0.5, -1) with value 5.
double shifted_sphere(const std::vector<double> &x) {
    const double c[3] = {2, -0.5, -3};
    double s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) s += std::pow(x[i] - c[i], 2);
    return s;
}

double parabola_1d(const std::vector<double> &x) { return std::pow(x[0] - 3, 2) + 1; }

// Undefined (NaN) beyond x0 = 1.2, near the optimum (1, 1) of value 1.
int g_nan_returned = 0;
double nan_beyond_edge(const std::vector<double> &x) {
    if (x[0] > 1.2) {
        ++g_nan_returned;
        return std::nan("");
    }
    return std::pow(x[0] - 1, 2) + std::pow(x[1] - 1, 2) + 1;
}

double always_nan(const std::vector<double> &) { return std::nan(""); }
double always_inf(const std::vector<double> &) { return kInf; }
double minus_inf_everywhere(const std::vector<double> &) { return -kInf; }

// One optimizer for one problem; released on scope exit.
struct PraxisRun {
    Problem problem;
    zefra_opt opt;
    std::vector<double> x;
    double f = std::nan("");
    zefra_result result = ZEFRA_FAILURE;

    PraxisRun(double (*value)(const std::vector<double> &), std::vector<double> x0)
        : opt(zefra_create(ZEFRA_LN_PRAXIS, static_cast<unsigned>(x0.size()))), x(std::move(x0)) {
        problem.value = value;
        problem.opt = opt;
        zefra_set_min_objective(opt, objective, &problem);
    }
    ~PraxisRun() { zefra_destroy(opt); }
    PraxisRun(const PraxisRun &) = delete;
    PraxisRun &operator=(const PraxisRun &) = delete;

    zefra_result optimize() {
        result = zefra_optimize(opt, x.data(), &f);
        return result;
    }
    // The returned value is the objective at the returned point, which was
    // evaluated. (A point reached by a random step is not a candidate, so the
    // caller may have seen a lower value.)
    void expect_consistent_result() const {
        EXPECT_EQ(f, problem.value(x));
        EXPECT_LE(problem.lowest, f);
    }
};

bool ends_on_tolerance(zefra_result r) {
    return r == ZEFRA_SUCCESS || r == ZEFRA_FTOL_REACHED || r == ZEFRA_XTOL_REACHED;
}

// ---------------------------------------------------------------------------

struct MinimumCase {
    const char *name;
    double (*value)(const std::vector<double> &);
    std::vector<double> x0;
    std::vector<double> expected_x;
    double expected_f;
    double x_accuracy;
    bool boxed;  // bounds [-1, 1] on every variable
};

TEST(Praxis, ReachesKnownMinima) {
    const std::vector<MinimumCase> cases = {
        {"rosenbrock n=2", rosenbrock, {-1.2, 1}, {1, 1}, 0, 1e-6, false},
        {"rosenbrock n=10", rosenbrock, std::vector<double>(10, -1.2), std::vector<double>(10, 1),
         0, 1e-6, false},
        {"powell singular n=4", powell_singular, {3, -1, 0, 1}, {0, 0, 0, 0}, 0, 1e-5, false},
        {"sphere in a box n=3", shifted_sphere, {0, 0, 0}, {1, -0.5, -1}, 5, 1e-6, true},
    };
    for (const MinimumCase &c : cases) {
        SCOPED_TRACE(c.name);
        zefra_srand(7);
        PraxisRun run(c.value, c.x0);
        zefra_set_xtol_rel(run.opt, 1e-10);
        zefra_set_maxeval(run.opt, kSafetyBudget);
        if (c.boxed) {
            zefra_set_lower_bounds1(run.opt, -1);
            zefra_set_upper_bounds1(run.opt, 1);
        }
        EXPECT_TRUE(ends_on_tolerance(run.optimize())) << run.result;
        for (std::size_t i = 0; i < c.x0.size(); ++i)
            EXPECT_NEAR(run.x[i], c.expected_x[i], c.x_accuracy) << "i = " << i;
        EXPECT_NEAR(run.f, c.expected_f, 1e-10);
        run.expect_consistent_result();
        if (c.boxed) {
            // Points outside the box count as evaluations without reaching the caller.
            EXPECT_GE(zefra_get_numevals(run.opt), run.problem.calls);
        } else {
            EXPECT_EQ(zefra_get_numevals(run.opt), run.problem.calls);
        }
    }
}

TEST(Praxis, SameSeedGivesIdenticalRun) {
    auto run_with_seed = [](unsigned long seed, std::vector<double> &x, double &f, int &evals) {
        zefra_srand(seed);
        PraxisRun run(rosenbrock, std::vector<double>(10, -1.2));
        zefra_set_xtol_rel(run.opt, 1e-10);
        zefra_set_maxeval(run.opt, kSafetyBudget);
        run.optimize();
        x = run.x;
        f = run.f;
        evals = zefra_get_numevals(run.opt);
    };
    std::vector<double> x1, x2, x3;
    double f1, f2, f3;
    int e1, e2, e3;
    run_with_seed(7, x1, f1, e1);
    run_with_seed(7, x2, f2, e2);
    EXPECT_EQ(std::memcmp(x1.data(), x2.data(), x1.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&f1, &f2, sizeof f1), 0);
    EXPECT_EQ(e1, e2);
    // The random steps come from the library's generator: another seed, another run.
    run_with_seed(8, x3, f3, e3);
    EXPECT_TRUE(x3 != x1 || f3 != f1 || e3 != e1);
}

// A one-variable run has no inner iterations of its own; it must still end on
// the tolerances that end larger runs (the budget below only guards the test).
TEST(Praxis, OneVariableRunEndsOnItsTolerances) {
    struct Case {
        const char *name;
        double xtol_rel, ftol_rel, xtol_abs;
        zefra_result expected;
    };
    const Case cases[] = {
        {"xtol_rel", 1e-8, 0, 0, ZEFRA_XTOL_REACHED},
        {"xtol_abs", 0, 0, 1e-8, ZEFRA_XTOL_REACHED},
        {"ftol_rel", 0, 1e-12, 0, ZEFRA_FTOL_REACHED},
        {"own step test only", 0, 0, 0, ZEFRA_SUCCESS},
    };
    for (const Case &c : cases) {
        for (double start : {0.0, -40.0}) {
            SCOPED_TRACE(std::string(c.name) + ", start " + std::to_string(start));
            zefra_srand(7);
            PraxisRun run(parabola_1d, {start});
            if (c.xtol_rel > 0) zefra_set_xtol_rel(run.opt, c.xtol_rel);
            if (c.ftol_rel > 0) zefra_set_ftol_rel(run.opt, c.ftol_rel);
            if (c.xtol_abs > 0) zefra_set_xtol_abs1(run.opt, c.xtol_abs);
            zefra_set_maxeval(run.opt, kSafetyBudget);
            EXPECT_EQ(run.optimize(), c.expected);
            EXPECT_NEAR(run.x[0], 3, 1e-6);
            EXPECT_NEAR(run.f, 1, 1e-12);
            EXPECT_LT(run.problem.calls, 1000);
            EXPECT_EQ(zefra_get_numevals(run.opt), run.problem.calls);
            run.expect_consistent_result();
        }
    }
}

TEST(Praxis, EvaluationBudgetIsSpentExactly) {
    // Every budget below the unlimited run's length ends on it with exactly
    // that many evaluations, the first evaluation and random steps included.
    int unlimited;
    {
        zefra_srand(7);
        PraxisRun run(rosenbrock, {-1.2, -1.2, -1.2});
        zefra_set_xtol_rel(run.opt, 1e-10);
        ASSERT_TRUE(ends_on_tolerance(run.optimize()));
        unlimited = run.problem.calls;
    }
    for (int budget = 1; budget < unlimited; ++budget) {
        SCOPED_TRACE("maxeval " + std::to_string(budget));
        zefra_srand(7);
        PraxisRun run(rosenbrock, {-1.2, -1.2, -1.2});
        zefra_set_xtol_rel(run.opt, 1e-10);
        zefra_set_maxeval(run.opt, budget);
        ASSERT_EQ(run.optimize(), ZEFRA_MAXEVAL_REACHED);
        ASSERT_EQ(run.problem.calls, budget);
        ASSERT_EQ(zefra_get_numevals(run.opt), budget);
        ASSERT_EQ(run.f, rosenbrock(run.x));
    }
}

TEST(Praxis, StopValueAndForcedStopEndAtOnce) {
    {
        SCOPED_TRACE("stopval");
        zefra_srand(7);
        PraxisRun run(rosenbrock, {-1.2, 1});
        zefra_set_stopval(run.opt, 1e-4);
        EXPECT_EQ(run.optimize(), ZEFRA_STOPVAL_REACHED);
        EXPECT_LE(run.f, 1e-4);
        // The evaluation that reached the stop value was the last one.
        EXPECT_EQ(zefra_get_numevals(run.opt), run.problem.calls);
        zefra_srand(7);
        PraxisRun again(rosenbrock, {-1.2, 1});
        zefra_set_maxeval(again.opt, run.problem.calls - 1);
        again.optimize();
        EXPECT_GT(again.f, 1e-4);
        run.expect_consistent_result();
    }
    {
        SCOPED_TRACE("force stop");
        PraxisRun run(rosenbrock, {-1.2, 1});
        run.problem.force_stop_after = 30;
        EXPECT_EQ(run.optimize(), ZEFRA_FORCED_STOP);
        EXPECT_EQ(run.problem.calls, 30);
        EXPECT_EQ(zefra_get_numevals(run.opt), 30);
        run.expect_consistent_result();
    }
    {
        SCOPED_TRACE("maxtime");
        PraxisRun run(rosenbrock, {-1.2, 1});
        zefra_set_maxtime(run.opt, 1e-9);
        EXPECT_EQ(run.optimize(), ZEFRA_MAXTIME_REACHED);
        EXPECT_LT(run.problem.calls, 100);
        run.expect_consistent_result();
    }
}

TEST(Praxis, NonFiniteValuesCountAsWorst) {
    {
        SCOPED_TRACE("NaN beyond x0 = 1.2");
        g_nan_returned = 0;
        zefra_srand(7);
        PraxisRun run(nan_beyond_edge, {0, 0});
        zefra_set_xtol_rel(run.opt, 1e-10);
        zefra_set_maxeval(run.opt, kSafetyBudget);
        EXPECT_TRUE(ends_on_tolerance(run.optimize())) << run.result;
        EXPECT_NEAR(run.x[0], 1, 1e-6);
        EXPECT_NEAR(run.x[1], 1, 1e-6);
        EXPECT_NEAR(run.f, 1, 1e-12);
        EXPECT_GT(g_nan_returned, 0);
        run.expect_consistent_result();
    }
    // Nothing finite anywhere: the run gives up instead of wandering forever.
    struct Case {
        const char *name;
        double (*value)(const std::vector<double> &);
        unsigned n;
    };
    const Case hopeless[] = {
        {"NaN, n=1", always_nan, 1},
        {"NaN, n=3", always_nan, 3},
        {"+inf, n=2", always_inf, 2},
    };
    for (const Case &c : hopeless) {
        SCOPED_TRACE(c.name);
        const std::vector<double> start(c.n, 0.5);
        PraxisRun run(c.value, start);
        zefra_set_maxeval(run.opt, kSafetyBudget);
        EXPECT_EQ(run.optimize(), ZEFRA_FAILURE);
        EXPECT_EQ(std::string(zefra_get_errmsg(run.opt)).rfind("the objective returned NaN", 0), 0u)
            << zefra_get_errmsg(run.opt);
        EXPECT_EQ(run.f, kInf);
        EXPECT_EQ(run.x, start);
        EXPECT_LT(run.problem.calls, 1000);
    }
    // -inf is a value, the lowest there is: the first point that gave it is
    // the answer, and it meets any stop value.
    {
        const std::vector<double> start(2, 0.5);
        PraxisRun run(minus_inf_everywhere, start);
        zefra_set_maxeval(run.opt, kSafetyBudget);
        EXPECT_EQ(run.optimize(), ZEFRA_STOPVAL_REACHED);
        EXPECT_EQ(run.f, -kInf);
        EXPECT_EQ(run.x, start);
    }
}

TEST(Praxis, LargerStepToleranceEndsSooner) {
    auto evals_with_t0 = [](double t0, double &x0) {
        zefra_srand(7);
        PraxisRun run(rosenbrock, {-1.2, 1});
        zefra_set_param(run.opt, "t0_tol", t0);
        zefra_set_maxeval(run.opt, kSafetyBudget);
        EXPECT_EQ(run.optimize(), ZEFRA_SUCCESS);
        x0 = run.x[0];
        return run.problem.calls;
    };
    double x_default, x_coarse;
    const int fine = evals_with_t0(0, x_default);
    const int coarse = evals_with_t0(1e-2, x_coarse);
    EXPECT_NEAR(x_default, 1, 1e-6);
    EXPECT_NEAR(x_coarse, 1, 1e-1);
    EXPECT_LT(coarse, fine);
}

// A t0_tol that is not positive (NaN and -inf included) leaves the step
// tolerance to the stopping record: the same run as t0_tol = 0.
TEST(Praxis, NonPositiveT0TolMeansNone) {
    auto run_with_t0 = [](double t0) {
        zefra_srand(7);
        PraxisRun run(rosenbrock, {-1.2, 1});
        zefra_set_param(run.opt, "t0_tol", t0);
        zefra_set_maxeval(run.opt, kSafetyBudget);
        run.optimize();
        return std::make_pair(run.result, run.problem.calls);
    };
    const auto reference = run_with_t0(0);
    EXPECT_EQ(reference.first, ZEFRA_SUCCESS);
    for (double t0 : {std::nan(""), -kInf, -1.0}) EXPECT_EQ(run_with_t0(t0), reference) << t0;
}

TEST(Praxis, FailingAllocationReportsOutOfMemory) {
    // The work area of n (n + 9) doubles is the allocation that fails.
    const unsigned n = 7;
    PraxisRun run(rosenbrock, std::vector<double>(n, 0.25));
    g_fail_size = n * (n + 9) * sizeof(double);
    const zefra_result r = run.optimize();
    g_fail_size = 0;
    EXPECT_EQ(r, ZEFRA_OUT_OF_MEMORY);
    EXPECT_EQ(run.problem.calls, 0);
    EXPECT_EQ(run.x, std::vector<double>(n, 0.25));
}

TEST(Praxis, DirectCallRejectsEmptyProblem) {
    int nevals = 0;
    zefra_stopping stop{};
    stop.nevals = &nevals;
    stop.stopval = -kInf;
    double x = 0, minf = 0;
    auto f = [](int, const double *, void *) { return 0.0; };
    EXPECT_EQ(praxis_(0, &x, f, nullptr, &stop, &minf, 0, 2.220446049250313e-16, 1),
              ZEFRA_INVALID_ARGS);
    EXPECT_EQ(nevals, 0);
}

}  // namespace
