// Tests of Sbplx (ZEFRA_LN_SBPLX), the subspace simplex method.
#include <gtest/gtest.h>
#include <zefra/algorithms.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "problems.h"

using namespace nmtest;
using namespace zefra_test;

namespace {

constexpr zefra_algorithm SBPLX = ZEFRA_LN_SBPLX;

TEST(Sbplx, RosenbrockTwoVariables) {
    Objective obj;
    obj.value = [](const double *x) { return rosenbrock(2, x); };
    Settings s;
    s.xtol_rel = 1e-10;
    const Outcome out = run(SBPLX, obj, {-1.2, 1}, s);
    EXPECT_TRUE(out.result == ZEFRA_XTOL_REACHED || out.result == ZEFRA_FTOL_REACHED) << out.result;
    EXPECT_LT(out.f, 1e-8);
    EXPECT_NEAR(out.x[0], 1, 1e-4);
    EXPECT_NEAR(out.x[1], 1, 1e-4);
    EXPECT_EQ(out.numevals, out.calls);
    // The comparison is exact because both sides come from the same function at the same point. It
    // fails if the returned value and the returned x belong to different evaluations.
    EXPECT_EQ(out.f, rosenbrock(2, out.x.data()));
}

TEST(Sbplx, RosenbrockTenVariables) {
    Objective obj;
    obj.value = [](const double *x) { return rosenbrock(10, x); };
    Settings s;
    s.xtol_rel = 1e-10;
    // The cap only bounds the running time. Hitting it would give ZEFRA_MAXEVAL_REACHED, which the
    // check on the result does not accept.
    s.maxeval = 2000000;
    std::vector<double> x0(10);
    for (int i = 0; i < 10; ++i) x0[i] = i % 2 ? 1 : -1.2;
    const Outcome out = run(SBPLX, obj, x0, s);
    EXPECT_TRUE(out.result == ZEFRA_XTOL_REACHED || out.result == ZEFRA_FTOL_REACHED) << out.result;
    EXPECT_LT(out.f, 1e-8);
    for (double xi : out.x) EXPECT_NEAR(xi, 1, 1e-3);
    EXPECT_EQ(out.numevals, out.calls);
    EXPECT_EQ(out.f, rosenbrock(10, out.x.data()));
}

TEST(Sbplx, BoundConstrainedMinimum) {
    // Sum of (x_i - 2)^2 over a box [-1, 1]^4 except x_3 in [-1, 3]: the
    // minimum has three coordinates on their upper bound and one interior.
    Objective obj;
    // Each coordinate held at its upper bound 1 adds (1 - 2)^2 = 1 and the free fourth one adds 0
    // at x = 2, hence the expected minimum of 3.
    obj.value = [](const double *x) {
        double s = 0;
        for (int i = 0; i < 4; ++i) s += (x[i] - 2) * (x[i] - 2);
        return s;
    };
    Settings s;
    s.lb = {-1, -1, -1, -1};
    s.ub = {1, 1, 1, 3};
    s.xtol_rel = 1e-10;
    const Outcome out = run(SBPLX, obj, {0, 0.5, -0.5, 0}, s);
    EXPECT_TRUE(out.result == ZEFRA_XTOL_REACHED || out.result == ZEFRA_FTOL_REACHED) << out.result;
    // The three active coordinates are compared exactly: they must land on the bound itself, not
    // merely close to it. The interior coordinate gets a tolerance instead.
    EXPECT_EQ(out.x[0], 1);
    EXPECT_EQ(out.x[1], 1);
    EXPECT_EQ(out.x[2], 1);
    EXPECT_NEAR(out.x[3], 2, 1e-6);
    EXPECT_NEAR(out.f, 3, 1e-10);
    EXPECT_EQ(out.numevals, out.calls);
}

TEST(Sbplx, MaximizesThroughTheDriver) {
    Objective obj;
    obj.value = [](const double *x) { return -(x[0] - 1) * (x[0] - 1); };
    Settings s;
    s.maximize = true;
    s.xtol_rel = 1e-10;
    const Outcome out = run(SBPLX, obj, {-3}, s);
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(out.x[0], 1, 1e-6);
    // The objective is nowhere above 0, so a positive value here would mean that the sign used for
    // maximizing leaked into the result.
    EXPECT_LE(out.f, 0);
    EXPECT_GT(out.f, -1e-12);
    EXPECT_EQ(out.numevals, out.calls);
}

TEST(Sbplx, SameSeedSameRun) {
    Outcome out[2];
    for (Outcome &o : out) {
        // Seeding inside the loop gives both runs the same generator state; seeding once before it
        // would let the first run influence the second.
        zefra_srand(7);
        Objective obj;
        obj.value = [](const double *x) { return rosenbrock(5, x); };
        Settings s;
        s.xtol_rel = 1e-8;
        s.maxeval = 20000;
        o = run(SBPLX, obj, {-1.2, 1, -1.2, 1, 0.5}, s);
        EXPECT_EQ(o.numevals, o.calls);
    }
    EXPECT_EQ(out[0].result, out[1].result);
    // memcmp compares the bits of all 5 coordinates, so it is stricter than ==, which treats 0.0
    // and -0.0 as equal.
    EXPECT_EQ(std::memcmp(out[0].x.data(), out[1].x.data(), 5 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&out[0].f, &out[1].f, sizeof(double)), 0);
    EXPECT_EQ(out[0].numevals, out[1].numevals);
}

TEST(Sbplx, EvaluationBudgetAndForceStopAreExact) {
    Objective obj;
    obj.value = [](const double *x) { return rosenbrock(6, x); };
    Settings s;
    s.maxeval = 101;
    Outcome out = run(SBPLX, obj, {-1, 1, -1, 1, -1, 1}, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(out.numevals, 101);
    EXPECT_EQ(out.calls, 101);
    EXPECT_EQ(out.f, rosenbrock(6, out.x.data()));

    Objective stopper;
    // The capture is by reference because the lambda reads calls and opt while the run is going
    // on; a copy taken here would keep their old values. The objective still returns a value after
    // asking for the stop, and the count of 50 checked below shows that the run does not go on
    // evaluating.
    stopper.value = [&stopper](const double *x) {
        if (stopper.calls == 50) zefra_force_stop(stopper.opt);
        return rosenbrock(6, x);
    };
    out = run(SBPLX, stopper, {-1, 1, -1, 1, -1, 1}, Settings{});
    EXPECT_EQ(out.result, ZEFRA_FORCED_STOP);
    EXPECT_EQ(out.numevals, 50);
}

TEST(Sbplx, StopValueReached) {
    Objective obj;
    obj.value = [](const double *x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
    Settings s;
    // No tolerance is set, so the stop value is what should end the run. The start (1, -2, 3) has
    // the value 14, far above it.
    s.stopval = 1e-3;
    const Outcome out = run(SBPLX, obj, {1, -2, 3}, s);
    EXPECT_EQ(out.result, ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(out.f, 1e-3);
    EXPECT_EQ(out.f, obj.value(out.x.data()));
    EXPECT_EQ(out.numevals, out.calls);
}

// ---------------------------------------------------------------------------
// Progress lines: one per subspace (the last of a cycle prefixed "sbplx: ")
// and one scale line per cycle. Their evaluation counts add up to the run's.

struct VerboseCase {
    int n;
    std::vector<std::string> first_cycle;  // the "(i,ns)" subspaces of the first cycle
    bool scale_is_psi;                     // one subspace per cycle
};

class SbplxVerbose : public ::testing::TestWithParam<VerboseCase> {};

// Captures the printed progress of one run and replays it line by line, checking that the
// subspaces of each cycle cover the coordinates in order and that the evaluation counts add up.
TEST_P(SbplxVerbose, PrintsSubspacesAndScales) {
    const VerboseCase &c = GetParam();
    Objective obj;
    obj.value = [n = c.n](const double *x) {
        double s = 0;
        for (int i = 0; i < n; ++i) s += (i + 1) * (x[i] - 1) * (x[i] - 1);
        return s;
    };
    Settings s;
    s.xtol_rel = 1e-6;
    s.maxeval = 3000;
    // This flag is global and outlives the test, so it is set back to 0 after the run; otherwise
    // SilentByDefault would see output if it ran later in the same process.
    sbplx_verbose = 1;
    ::testing::internal::CaptureStdout();
    const Outcome out = run(SBPLX, obj, std::vector<double>(c.n, 0.0), s);
    std::fflush(stdout);
    const std::string text = ::testing::internal::GetCapturedStdout();
    sbplx_verbose = 0;
    EXPECT_TRUE(named_condition(out.result));

    // Group 1 is the optional prefix, 2 the evaluation count, 3 the first position of the subspace
    // and 4 its size. For example, "sbplx: 12 NM iterations for (2,1) subspace" gives 12, 2 and 1.
    const std::regex subspace_line(R"((sbplx: )?(\d+) NM iterations for \((\d+),(\d+)\) subspace)");
    const std::regex scale_line(R"(sbplx: stepsize scale factor = (\S+))");
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> cycle;  // subspaces of the current cycle
    int cycles = 0, evals = 1;       // the starting point is evaluated before any subspace
    int covered = 0;                 // coordinates covered so far in the cycle
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, subspace_line)) {
            const int i = std::stoi(m[3]), ns = std::stoi(m[4]);
            // A subspace must start where the previous one ended, with no gap or overlap. With n =
            // 3, (0,2) raises covered to 2, (2,1) raises it to 3, and the scale line then resets
            // it to 0.
            EXPECT_EQ(i, covered) << line;
            EXPECT_GE(ns, 1);
            EXPECT_LE(ns, 5);
            covered += ns;
            EXPECT_EQ(m[1].matched, covered == c.n) << line;  // prefix only on the last one
            evals += std::stoi(m[2]);
            cycle.push_back("(" + std::string(m[3]) + "," + std::string(m[4]) + ")");
            // Only the first cycle has a known partition; later cycles need only satisfy the
            // general checks above.
            if (covered == c.n && cycles == 0) {
                EXPECT_EQ(cycle, c.first_cycle);
            }
        } else if (std::regex_match(line, m, scale_line)) {
            EXPECT_EQ(covered, c.n) << "scale line before the cycle ended";
            const double scale = std::stod(m[1]);
            if (c.scale_is_psi) {
                // 0.25 has an exact binary form, so the value read back from the text can be
                // compared with ==.
                EXPECT_EQ(scale, 0.25);
            } else {
                EXPECT_GE(scale, 0.1);
                EXPECT_LE(scale, 10);
            }
            ++cycles;
            covered = 0;
            cycle.clear();
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    // Without this check, a run that printed too little could pass, since the loop would have had
    // few lines to test.
    EXPECT_GE(cycles, 2);
    EXPECT_EQ(evals, out.numevals);
    EXPECT_EQ(out.numevals, out.calls);
}

// The sizes cover a single subspace (n = 1 and 2), an even split (4) and splits with a subspace of
// one coordinate left over (3 and 7, the latter as 2 + 2 + 2 + 1).
INSTANTIATE_TEST_SUITE_P(
    Partitions, SbplxVerbose,
    ::testing::Values(VerboseCase{1, {"(0,1)"}, true}, VerboseCase{2, {"(0,2)"}, true},
                      VerboseCase{3, {"(0,2)", "(2,1)"}, false},
                      VerboseCase{4, {"(0,2)", "(2,2)"}, false},
                      VerboseCase{7, {"(0,2)", "(2,2)", "(4,2)", "(6,1)"}, false}));

TEST(Sbplx, SilentByDefault) {
    Objective obj;
    obj.value = [](const double *x) { return rosenbrock(3, x); };
    Settings s;
    s.maxeval = 200;
    ::testing::internal::CaptureStdout();
    run(SBPLX, obj, {0, 0, 0}, s);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Sbplx, OneVariableStepsAlternateWhenStuck) {
    // At the minimum from the start, x never moves: each cycle reverses the
    // step and shrinks it by psi, so the subspace simplex soon degenerates
    // and the run ends on XTOL_REACHED without any tolerance set.
    Objective obj;
    obj.keep_points = true;
    obj.value = [](const double *x) { return std::fabs(x[0]); };
    Settings s;
    s.step = {1};
    const Outcome out = run(SBPLX, obj, {0}, s);
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(out.x[0], 0);
    EXPECT_EQ(out.f, 0);
    // ASSERT rather than EXPECT, because the next check reads points[1] and must not run if that
    // point is absent.
    ASSERT_GE(obj.points.size(), 2u);
    EXPECT_EQ(obj.points[1][0], 1);  // first cycle's first vertex
    bool saw_reversed = false;       // a later cycle starts with x - step/4
    // The first step is 1, so reversing it and multiplying by 0.25 puts a vertex at 0 - 0.25. All
    // these numbers are exact in binary, which allows the == comparison.
    for (const auto &p : obj.points) saw_reversed = saw_reversed || p[0] == -0.25;
    EXPECT_TRUE(saw_reversed);
    EXPECT_EQ(out.numevals, out.calls);
}

// ---------------------------------------------------------------------------
// Allocation failures of the two working blocks.

TEST(SbplxAllocation, EitherBlockFailingGivesOutOfMemoryAndLeaksNothing) {
    // k selects which of the two allocations fails. The second pass matters most for leaks, as the
    // first block is then already held when the failure occurs.
    for (int k = 1; k <= 2; ++k) {
        Objective obj;
        obj.n = 3;
        obj.value = [](const double *x) { return rosenbrock(3, x); };
        int nevals = 0;
        // The entry function is called directly, so the stopping data is filled in by hand. The
        // braces zero every other field, and a stop value of -infinity cannot be undercut.
        zefra_stopping stop{};
        stop.n = 3;
        stop.stopval = -kInf;
        stop.nevals = &nevals;
        const double lb[] = {-kInf, -kInf, -kInf}, ub[] = {kInf, kInf, kInf};
        const double step[] = {1, 1, 1};
        double x[] = {0, 0, 0}, minf = 0;
        const long live = live_blocks();
        // Armed only after the objective and the live block count are set up, so that the count
        // runs over allocations made by the call under test.
        fail_allocation(k);
        const zefra_result r =
            sbplx_minimize(3, Objective::call, &obj, lb, ub, x, &minf, step, &stop);
        fail_allocation(0);
        EXPECT_EQ(r, ZEFRA_OUT_OF_MEMORY) << "allocation " << k;
        EXPECT_EQ(live_blocks(), live) << "allocation " << k;
        // The start is evaluated before the working blocks are obtained, so even a failed run
        // reports one evaluation and leaves the start's value, 2, in minf.
        EXPECT_EQ(nevals, 1);
        EXPECT_EQ(minf, 2);
    }
}

}  // namespace
