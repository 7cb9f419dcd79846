// The exported COBYLA pieces called directly: the core `cobyla` (degenerate
// dimensions, the box kept by every vertex, rhoend = 0, print levels) and
// `cobyla_eval_adapter` (the layout of the core constraint vector).
#include <gtest/gtest.h>
#include <zefra/algorithms.h>
#include <zefra/cobyla.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A core problem: f and m constraints c >= 0 from plain functions, with every
// point the core asks for recorded.
struct CoreProblem {
    int (*eval)(int n, const double *x, double *f, double *c) = nullptr;
    std::vector<std::vector<double>> points;
    int calls = 0;
    int stop_at = 0;  // return nonzero in this call (0: never)
};

// cobyla_eval_state followed by the problem, so that the callback finds both
// (the state is the first member, so the two addresses coincide).
struct CoreState {
    cobyla_eval_state base{};
    CoreProblem *problem = nullptr;
};

int record(int n, int, const double *x, double *f, double *c, void *state) {
    CoreProblem *p = static_cast<CoreState *>(state)->problem;
    ++p->calls;
    p->points.emplace_back(x, x + n);
    if (p->stop_at == p->calls) return 1;
    return p->eval(n, x, f, c);
}

struct CoreRun {
    zefra_result result;
    double f;
    std::vector<double> x;
    int nevals;
};

CoreRun run_core(CoreProblem &p, std::vector<double> x, int m, const std::vector<double> &lb,
                 const std::vector<double> &ub, double rhobeg, double rhoend, int iprint = 0,
                 std::vector<double> tol = {}) {
    CoreState state;
    state.problem = &p;
    tol.resize(static_cast<std::size_t>(m), 0.0);
    state.base.con_tol = tol.data();
    int nevals = -7;
    zefra_stopping stop{};
    stop.n = static_cast<unsigned>(x.size());
    stop.stopval = -HUGE_VAL;
    stop.nevals = &nevals;
    stop.maxeval = 20000;
    double f = -1;
    const zefra_result r =
        cobyla(static_cast<int>(x.size()), m, x.data(), &f, rhobeg, rhoend, &stop, lb.data(),
               ub.data(), iprint, record, &state.base);
    return {r, f, x, nevals};
}

int bowl_in_box(int, const double *x, double *f, double *c) {
    *f = (x[0] - 2) * (x[0] - 2) + (x[1] + 3) * (x[1] + 3);
    c[0] = x[0];
    c[1] = 1 - x[0];
    c[2] = x[1];
    c[3] = 1 - x[1];
    return 0;
}

TEST(CobylaCore, ZeroDimensionSucceedsWithoutEvaluating) {
    CoreProblem p;
    p.eval = bowl_in_box;
    CoreRun run = run_core(p, {}, 0, {}, {}, 1, 1e-6);
    EXPECT_EQ(run.result, ZEFRA_SUCCESS);
    EXPECT_EQ(run.f, -1);  // untouched
    EXPECT_EQ(run.nevals, 0);
    EXPECT_EQ(p.calls, 0);
}

TEST(CobylaCore, NegativeSizesAreInvalid) {
    int nevals = 3;
    zefra_stopping stop{};
    stop.nevals = &nevals;
    double x = 1, f = -1, lb = 0, ub = 1;
    EXPECT_EQ(cobyla(-1, 0, &x, &f, 1, 0.1, &stop, &lb, &ub, 0, record, nullptr),
              ZEFRA_INVALID_ARGS);
    EXPECT_EQ(cobyla(1, -1, &x, &f, 1, 0.1, &stop, &lb, &ub, 0, record, nullptr),
              ZEFRA_INVALID_ARGS);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(f, -1);
    EXPECT_EQ(nevals, 0);
}

// A start closer than rho to an upper bound: the first vertices step toward
// the room that is left, and no point the core evaluates leaves the box.
TEST(CobylaCore, EveryVertexStaysInTheBox) {
    struct Start {
        std::vector<double> x;
        double rho;
    };
    for (const Start &s : {Start{{0.9, 0.5}, 1.0}, Start{{0.95, 0.99}, 0.5},
                           Start{{0.2, 0.9}, 0.3}, Start{{1.0, 1.0}, 2.0}}) {
        CoreProblem p;
        p.eval = bowl_in_box;
        const CoreRun run = run_core(p, s.x, 4, {0, 0}, {1, 1}, s.rho, 1e-9);
        EXPECT_EQ(run.result, ZEFRA_XTOL_REACHED);
        EXPECT_NEAR(run.x[0], 1, 1e-9);
        EXPECT_NEAR(run.x[1], 0, 1e-9);
        EXPECT_EQ(run.nevals, p.calls);
        for (const auto &x : p.points)
            for (double v : x) {
                EXPECT_GE(v, 0);
                EXPECT_LE(v, 1);
            }
    }
}

TEST(CobylaCore, InitialStepsTowardTheRoomLeft) {
    CoreProblem p;
    p.eval = bowl_in_box;
    run_core(p, {0.9, 0.5}, 4, {0, 0}, {1, 1}, 1.0, 1e-3);
    ASSERT_GE(p.points.size(), 3u);
    EXPECT_EQ(p.points[0], (std::vector<double>{0.9, 0.5}));
    // 0.9 + 1 and 0.9 - 1 leave [0, 1]: half the larger distance, downward.
    EXPECT_DOUBLE_EQ(p.points[1][0], 0.45);
    // At the lower pole x0 = 0.45 the second coordinate steps down by 0.25.
    EXPECT_DOUBLE_EQ(p.points[2][1], 0.25);
}

int sphere2(int, const double *x, double *f, double *) {
    *f = (x[0] - 1) * (x[0] - 1) + 2 * (x[1] + 0.5) * (x[1] + 0.5);
    return 0;
}

TEST(CobylaCore, ZeroRhoendEndsRoundoffLimited) {
    CoreProblem p;
    p.eval = sphere2;
    const double inf = HUGE_VAL;
    const CoreRun run = run_core(p, {0, 0}, 0, {-inf, -inf}, {inf, inf}, 0.5, 0);
    EXPECT_EQ(run.result, ZEFRA_ROUNDOFF_LIMITED);
    EXPECT_LT(run.f, 1e-16);
    EXPECT_EQ(run.nevals, p.calls);
    EXPECT_LT(p.calls, 20000);
}

// ---------------------------------------------------------------------------
// Print levels: silence at 0, a final block at 1, one block per evaluation at 3.

TEST(CobylaCore, PrintLevelZeroIsSilent) {
    CoreProblem p;
    p.eval = sphere2;
    const double inf = HUGE_VAL;
    ::testing::internal::CaptureStderr();
    const CoreRun run = run_core(p, {0, 0}, 0, {-inf, -inf}, {inf, inf}, 0.5, 1e-6, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(run.result, ZEFRA_XTOL_REACHED);
}

TEST(CobylaCore, PrintLevelOneReportsTheEnd) {
    CoreProblem p;
    p.eval = sphere2;
    p.stop_at = 1;
    const double inf = HUGE_VAL;
    std::vector<double> lb(5, -inf), ub(5, inf);
    ::testing::internal::CaptureStderr();
    const CoreRun run = run_core(p, {1, 2, 3, 4, 5}, 0, lb, ub, 0.5, 1e-6, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cobyla: user requested end of minimization.\n"
              "cobyla: NFVALS =    1, F =          INF, MAXCV = 0.000000E+00\n"
              "cobyla: X = 1.000000E+00   2.000000E+00   3.000000E+00   4.000000E+00\n"
              "cobyla:     5.000000E+00\n");
    EXPECT_EQ(run.result, ZEFRA_FORCED_STOP);
    EXPECT_EQ(run.f, HUGE_VAL);
    EXPECT_EQ(run.x, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(CobylaCore, PrintLevelThreePrintsEveryEvaluation) {
    CoreProblem p;
    p.eval = sphere2;
    const double inf = HUGE_VAL;
    ::testing::internal::CaptureStderr();
    const CoreRun run = run_core(p, {0, 0}, 0, {-inf, -inf}, {inf, inf}, 0.5, 1e-4, 3);
    const std::string out = ::testing::internal::GetCapturedStderr();
    int blocks = 0;
    for (std::size_t at = out.find("cobyla: NFVALS"); at != std::string::npos;
         at = out.find("cobyla: NFVALS", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, run.nevals + 1);  // one per evaluation and the final one
    EXPECT_NE(out.find("cobyla: the initial value of RHO is 5.000000E-01 and PARMU is set to "
                       "zero.\n"),
              std::string::npos);
    EXPECT_NE(out.find("cobyla: normal return.\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The adapter: inequalities negated, each equality as +h and -h, then the
// finite bounds of each variable, all at the user's (unscaled) point.

struct AdapterLog {
    std::vector<double> seen;  // the points the user's callbacks received
    int force_stop = 0;        // value the objective stores in the stop flag
    int *flag = nullptr;
};

double adapter_objective(unsigned n, const double *x, double *, void *d) {
    auto *log = static_cast<AdapterLog *>(d);
    log->seen.insert(log->seen.end(), x, x + n);
    *log->flag = log->force_stop;
    return 10 * x[0] + x[1];
}

void two_inequalities(unsigned, double *r, unsigned, const double *x, double *, void *) {
    r[0] = x[0] - 1;
    r[1] = x[1] + 2;
}

double one_equality(unsigned, const double *x, double *, void *) { return x[0] * x[1] - 3; }

TEST(CobylaAdapter, ConstraintLayoutAndUserCoordinates) {
    AdapterLog log;
    int flag = 0;
    log.flag = &flag;
    double tol_in[2] = {0.1, 0.2}, tol_eq[1] = {0.3};
    zefra_constraint fc{2, nullptr, two_inequalities, nullptr, nullptr, tol_in};
    zefra_constraint h{1, one_equality, nullptr, nullptr, nullptr, tol_eq};
    double scale[2] = {1, 2};
    double lb[2] = {-1, -HUGE_VAL}, ub[2] = {HUGE_VAL, 4};  // core coordinates
    double xtmp[2];
    zefra_stopping stop{};
    stop.force_stop = &flag;
    cobyla_eval_state st{adapter_objective, &log, 1, &fc, 1, &h, xtmp, lb, ub, nullptr, scale,
                         &stop};
    const double x[2] = {0.5, 5};  // beyond ub[1]: the user sees the bound
    double f = 0, c[6] = {0};
    EXPECT_EQ(cobyla_eval_adapter(2, 6, x, &f, c, &st), 0);
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[0], 0.5);
    EXPECT_EQ(log.seen[1], 8);  // 4 unscaled by 2
    EXPECT_EQ(f, 13);
    const double hval = 0.5 * 8 - 3;
    EXPECT_EQ(c[0], -(0.5 - 1));
    EXPECT_EQ(c[1], -(8 + 2.0));
    EXPECT_EQ(c[2], hval);
    EXPECT_EQ(c[3], -hval);
    EXPECT_EQ(c[4], 0.5 - -1);  // x - lb with the unclamped core point
    EXPECT_EQ(c[5], 4 - 5.0);   // ub - x

    log.force_stop = 1;
    EXPECT_NE(cobyla_eval_adapter(2, 6, x, &f, c, &st), 0);
}

}  // namespace

namespace {

// The entry called directly with a variable whose bounds are equal (the
// driver would remove it): the objective only ever sees the fixed value and
// the answer keeps it.
TEST(CobylaMinimize, FixedVariableWithoutTheDriver) {
    struct Seen {
        int calls = 0;
        bool fixed = true, in_box = true;
    } seen;
    auto f = [](unsigned, const double *x, double *, void *d) {
        auto *s = static_cast<Seen *>(d);
        ++s->calls;
        if (x[1] != 2) s->fixed = false;
        if (x[0] < 0 || x[0] > 1 || x[2] < 0 || x[2] > 1) s->in_box = false;
        return (x[0] - 0.25) * (x[0] - 0.25) + (x[2] - 2) * (x[2] - 2) + x[1];
    };
    const double lb[3] = {0, 2, 0}, ub[3] = {1, 2, 1}, dx[3] = {0.25, 0.25, 0.25};
    double x[3] = {0.5, 2, 0.5}, minf = 0;
    int nevals = 0;
    zefra_stopping stop{};
    stop.n = 3;
    stop.stopval = -HUGE_VAL;
    stop.xtol_rel = 1e-10;
    stop.nevals = &nevals;
    stop.maxeval = 5000;
    const zefra_result r =
        cobyla_minimize(3, f, &seen, 0, nullptr, 0, nullptr, lb, ub, x, &minf, &stop, dx);
    EXPECT_EQ(r, ZEFRA_XTOL_REACHED);
    EXPECT_TRUE(seen.fixed);
    EXPECT_TRUE(seen.in_box);
    EXPECT_EQ(x[1], 2);
    EXPECT_NEAR(x[0], 0.25, 1e-6);
    EXPECT_NEAR(x[2], 1, 1e-9);
    EXPECT_EQ(nevals, seen.calls);
    EXPECT_NEAR(minf, 3, 1e-8);
}

}  // namespace
