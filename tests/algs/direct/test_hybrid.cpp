// The DIRECT hybrid with local searches, called through its exported
// entries with local optimizers of the library.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/direct.h>
#include <zefra/support.h>

#include "dixon_szego.h"
#include "test_cdirect_problems.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using cdirect_test::GlobalProblem;
using cdirect_test::Recorder;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A stopping record as the driver would fill it, with its own counter and
// force-stop flag.
struct Stop {
    int nevals = 0;
    int force = 0;
    zefra_stopping stop{};
    explicit Stop(unsigned n, int maxeval = 0) {
        stop.n = n;
        stop.stopval = -kInf;
        stop.maxeval = maxeval;
        stop.nevals = &nevals;
        stop.force_stop = &force;
        stop.start_time = zefra_seconds();
    }
};

struct Outcome {
    zefra_result result;
    double minf;
    std::vector<double> x;
};

Outcome hybrid(bool scaled, Recorder &rec, Stop &st, zefra_algorithm local, int local_maxeval,
               int randomized, std::vector<double> x0 = {}) {
    if (x0.empty()) x0.assign(rec.n, 0);
    Outcome out;
    out.minf = kNaN;
    out.result = (scaled ? cdirect_hybrid : cdirect_hybrid_unscaled)(
        static_cast<int>(rec.n), cdirect_test::record, &rec, rec.lb.data(), rec.ub.data(),
        x0.data(), &out.minf, &st.stop, local, local_maxeval, randomized);
    out.x = x0;
    return out;
}

Recorder recorder_for(const GlobalProblem &p) {
    Recorder rec;
    rec.n = p.n;
    rec.lb = p.lb;
    rec.ub = p.ub;
    rec.value = [f = p.f](const double *x, int) { return f(x); };
    rec.gradient = [f = p.f_and_gradient](double *g, const double *x) { f(x, g); };
    return rec;
}

// With derivative-free and gradient-based local optimizers, scaled and
// unscaled, the known optima are reached within the budget; every
// evaluation is counted and lies inside the box, and the best value and
// point are the best evaluated.
TEST(HybridOptima, LocalSearchesReachTheKnownOptimum) {
    struct Case {
        zefra_algorithm local;
        bool scaled;
        int randomized;
    };
    const Case cases[] = {
        {ZEFRA_LN_NELDERMEAD, true, 0}, {ZEFRA_LN_BOBYQA, false, 0}, {ZEFRA_LN_BOBYQA, true, 1},
        {ZEFRA_LD_MMA, true, 0},        {ZEFRA_LD_LBFGS, false, 1},
    };
    const int budget = 3000;
    for (const Case &c : cases) {
        for (const GlobalProblem &p : cdirect_test::global_problems()) {
            // Nelder-Mead's first simplex, a quarter of each box, steps over
            // Shekel's narrow wells: 6000 evaluations end in the (1,1,1,1) one.
            if (c.local == ZEFRA_LN_NELDERMEAD && p.name == "Shekel5") continue;
            SCOPED_TRACE(std::string(zefra_algorithm_name(c.local)) + (c.scaled ? " scaled " : " ") +
                         (c.randomized ? "random " : "") + p.name);
            Recorder rec = recorder_for(p);
            Stop st(p.n, budget);
            st.stop.xtol_rel = 1e-6;
            zefra_srand(7);  // each case from the same seed, whatever the cases before it drew
            const Outcome out = hybrid(c.scaled, rec, st, c.local, 100, c.randomized);
            EXPECT_TRUE(out.result == ZEFRA_MAXEVAL_REACHED || out.result == ZEFRA_XTOL_REACHED)
                << out.result;
            EXPECT_EQ(st.nevals, rec.calls());
            // L-BFGS itself may pass its own limit by a line search or two.
            EXPECT_LE(st.nevals, budget + (c.local == ZEFRA_LD_LBFGS ? 10 : 0));
            EXPECT_EQ(rec.outside, 0);
            EXPECT_NEAR(out.minf, p.fmin, 1e-4 * (1 + std::fabs(p.fmin)));
            EXPECT_EQ(out.minf, rec.best());
            // x is an evaluated point of that value (near a minimum several
            // points can share the value to the last bit).
            bool evaluated = false;
            for (int k = 0; k < rec.calls() && !evaluated; ++k) {
                if (rec.values[static_cast<std::size_t>(k)] != out.minf) continue;
                const std::vector<double> &q = rec.points[static_cast<std::size_t>(k)];
                evaluated = true;
                for (unsigned i = 0; i < p.n; ++i)
                    evaluated = evaluated &&
                                std::fabs(out.x[i] - q[i]) <= 1e-12 * (1 + std::fabs(q[i]));
            }
            EXPECT_TRUE(evaluated);
        }
    }
}

// A one-dimensional problem whose local result decides the division, with
// maxeval 0 and local_maxeval 2: every local search makes exactly two
// evaluations (the start and one step), so calls 3-4 are the second search.
// A result outside the middle third bisects toward it: the new half [0, 0.5]
// starts at 0.25. One inside trisects: the new thirds start at 1/6, then 5/6.
// A forced stop ends the run at the exact call.
TEST(HybridDivision, BisectOrTrisectByTheLocalResult) {
    struct Case {
        double minimizer;
        double second_start, second_lo, second_hi, third_start;
    };
    const Case cases[] = {{0.9, 0.25, 0.0, 0.5, 7.0 / 12}, {0.52, 1.0 / 6, 0.0, 1.0 / 3, 5.0 / 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minimizer);
        Recorder rec;
        rec.n = 1;
        rec.lb = {0};
        rec.ub = {1};
        rec.value = [m = c.minimizer](const double *x, int) { return (x[0] - m) * (x[0] - m); };
        Stop st(1, 0);
        rec.force_at = 9;
        rec.force_flag = &st.force;
        const Outcome out = hybrid(false, rec, st, ZEFRA_LN_NELDERMEAD, 2, 0);
        EXPECT_EQ(out.result, ZEFRA_FORCED_STOP);
        EXPECT_EQ(st.nevals, 9);
        ASSERT_EQ(rec.calls(), 9);
        EXPECT_EQ(out.minf, rec.best());  // the forced local run's best is kept
        EXPECT_EQ(rec.points[0][0], 0.5);
        EXPECT_NEAR(rec.points[2][0], c.second_start, 1e-15);
        for (int k = 2; k < 4; ++k) {
            EXPECT_GE(rec.points[k][0], c.second_lo);
            EXPECT_LE(rec.points[k][0], c.second_hi);
        }
        EXPECT_NEAR(rec.points[4][0], c.third_start, 1e-15);
    }
}

// maxeval bounds the whole run exactly, also when the local searches have
// no limit of their own; a local STOPVAL_REACHED that improves the best value
// ends the run; a maxtime ends it on time.
TEST(HybridStopping, ResultCodes) {
    for (const int local_maxeval : {0, 40}) {
        Recorder rec = recorder_for(cdirect_test::global_problems()[3]);
        Stop st(3, 77);
        const Outcome out = hybrid(true, rec, st, ZEFRA_LN_NELDERMEAD, local_maxeval, 0);
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_EQ(st.nevals, 77);
        EXPECT_EQ(rec.calls(), 77);
    }
    {
        Recorder rec = recorder_for(cdirect_test::global_problems()[1]);
        Stop st(2, 5000);
        st.stop.stopval = -1.03;
        const Outcome out = hybrid(true, rec, st, ZEFRA_LN_BOBYQA, 100, 0);
        EXPECT_EQ(out.result, ZEFRA_STOPVAL_REACHED);
        EXPECT_LE(out.minf, -1.03);
        EXPECT_EQ(st.nevals, rec.calls());
    }
    {
        Recorder rec = recorder_for(cdirect_test::global_problems()[0]);
        rec.value = [](const double *x, int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return cdirect_test::branin(x);
        };
        Stop st(2, 0);
        st.stop.maxtime = 0.05;
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome out = hybrid(true, rec, st, ZEFRA_LN_NELDERMEAD, 0, 0);
        EXPECT_EQ(out.result, ZEFRA_MAXTIME_REACHED);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
        EXPECT_EQ(st.nevals, rec.calls());
    }
}

// The objective tolerance is tested only after a division that improved the
// best value: a constant objective runs to its budget however large ftol_abs.
TEST(HybridStopping, FtolOnlyAfterAnImprovement) {
    Recorder rec;
    rec.n = 2;
    rec.lb = {0, 0};
    rec.ub = {1, 1};
    rec.value = [](const double *, int) { return 3.0; };
    Stop st(2, 200);
    st.stop.ftol_abs = 1e300;
    const Outcome out = hybrid(true, rec, st, ZEFRA_LN_NELDERMEAD, 20, 0);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(st.nevals, 200);
    EXPECT_EQ(out.minf, 3.0);

    Recorder branin = recorder_for(cdirect_test::global_problems()[0]);
    Stop st2(2, 100000);
    st2.stop.ftol_rel = 1e-3;
    const Outcome improving = hybrid(true, branin, st2, ZEFRA_LN_NELDERMEAD, 200, 0);
    EXPECT_EQ(improving.result, ZEFRA_FTOL_REACHED);
    EXPECT_LT(st2.nevals, 100000);
}

// The x tolerance ends the run once the largest rectangle is small.
TEST(HybridStopping, XtolOnTheLargestRectangle) {
    Recorder rec = recorder_for(cdirect_test::global_problems()[1]);
    Stop st(2, 0);
    st.stop.xtol_rel = 0.2;
    const double xtol[2] = {0.3, 0.3};
    st.stop.xtol_abs = xtol;
    const Outcome out = hybrid(true, rec, st, ZEFRA_LN_BOBYQA, 50, 0);
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(st.stop.xtol_abs, xtol);
    EXPECT_LT(out.minf, -1.0);
}

TEST(HybridRandom, SameSeedSameRun) {
    auto once = [](unsigned long seed, Outcome &out) {
        Recorder rec = recorder_for(cdirect_test::global_problems()[3]);
        Stop st(3, 600);
        zefra_srand(seed);
        out = hybrid(true, rec, st, ZEFRA_LN_NELDERMEAD, 60, 1);
        return rec.points;
    };
    Outcome a, b, c;
    const auto pa = once(7, a), pb = once(7, b), pc = once(8, c);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(std::memcmp(&a.minf, &b.minf, sizeof(double)), 0);
    EXPECT_EQ(a.x, b.x);
    EXPECT_NE(pa, pc);
}

// Non-finite values end on a named condition; NaN never becomes the best.
TEST(HybridHostile, NonFiniteValuesAndBadLocalOptimizers) {
    Recorder nan;
    nan.n = 2;
    nan.lb = {-1, -1};
    nan.ub = {1, 1};
    nan.value = [](const double *, int) { return kNaN; };
    Stop st(2, 300);
    const Outcome out = hybrid(true, nan, st, ZEFRA_LN_NELDERMEAD, 30, 0, {0.25, 0.5});
    EXPECT_NE(out.result, ZEFRA_SUCCESS);
    EXPECT_LE(st.nevals, 300);
    EXPECT_EQ(st.nevals, nan.calls());
    EXPECT_FALSE(out.minf < kInf);
    EXPECT_EQ(out.x, (std::vector<double>{0.25, 0.5}));

    Recorder mixed = recorder_for(cdirect_test::global_problems()[0]);
    mixed.value = [](const double *x, int call) {
        return call % 5 == 0 ? kNaN : (x[0] > 5 ? kInf : cdirect_test::branin(x));
    };
    Stop st2(2, 2000);
    const Outcome m = hybrid(true, mixed, st2, ZEFRA_LN_NELDERMEAD, 100, 0);
    EXPECT_EQ(m.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_LT(m.minf, 1.0);
    EXPECT_EQ(m.minf, mixed.best());

    // BOBYQA ends on roundoff in the NaN-riddled first box; the run ends
    // with that code but keeps the best point the local run evaluated.
    Recorder riddled = recorder_for(cdirect_test::global_problems()[0]);
    riddled.value = mixed.value;
    Stop st4(2, 2000);
    const Outcome r = hybrid(true, riddled, st4, ZEFRA_LN_BOBYQA, 100, 0);
    EXPECT_EQ(r.result, ZEFRA_ROUNDOFF_LIMITED);
    EXPECT_EQ(st4.nevals, riddled.calls());
    EXPECT_EQ(r.minf, riddled.best());
    EXPECT_LT(r.minf, kInf);

    // An id that is no algorithm, and a local algorithm that cannot run.
    Recorder plain = recorder_for(cdirect_test::global_problems()[0]);
    Stop st3(2, 100);
    EXPECT_EQ(hybrid(true, plain, st3, ZEFRA_NUM_ALGORITHMS, 10, 0).result,
              ZEFRA_INVALID_ARGS);
    const Outcome auglag = hybrid(false, plain, st3, ZEFRA_AUGLAG, 10, 0);
    EXPECT_EQ(auglag.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(auglag.minf, kInf);
    EXPECT_EQ(plain.calls(), 0);
}

}  // namespace

namespace {

// ---- the method's runs pinned ----

Recorder recorder_for(const dixon_szego::Problem &p) {
    Recorder rec;
    rec.n = static_cast<unsigned>(p.lb.size());
    rec.lb = p.lb;
    rec.ub = p.ub;
    rec.value = [f = p.f](const double *x, int) { return f(x); };
    return rec;
}

// Runs from the seed 7 to the stop value f* + 1e-6 |f*| or a budget of
// 3000: the counts and values show the side choice (random among the
// longest sides or the first longest), the bisection or trisection by the
// local result, the random starts and the order of the rectangles.
TEST(HybridPinned, CountsAndValues) {
    struct Case {
        zefra_algorithm local;
        bool scaled;
        int randomized;
        int problem;  // in dixon_szego::problems()
        int local_maxeval;
        zefra_result result;
        int numevals;
        double value;
    };
    const Case cases[] = {
        {ZEFRA_LN_NELDERMEAD, true, 0, 5, 100, ZEFRA_STOPVAL_REACHED, 67, 0.39788763161136487},
        {ZEFRA_LN_NELDERMEAD, true, 1, 8, 50, ZEFRA_STOPVAL_REACHED, 1664, -186.73075941208867},
        {ZEFRA_LN_BOBYQA, true, 1, 8, 50, ZEFRA_STOPVAL_REACHED, 165, -186.73077164682832},
        {ZEFRA_LN_BOBYQA, false, 1, 8, 50, ZEFRA_STOPVAL_REACHED, 166, -186.73077164682834},
        {ZEFRA_LN_BOBYQA, true, 0, 8, 50, ZEFRA_STOPVAL_REACHED, 545, -186.73084369017675},
        {ZEFRA_LN_BOBYQA, true, 1, 4, 50, ZEFRA_MAXEVAL_REACHED, 3000, -3.3198589031162928},
        {ZEFRA_LN_NELDERMEAD, true, 1, 1, 50, ZEFRA_MAXEVAL_REACHED, 3000, -4.989129648404929},
    };
    const std::vector<dixon_szego::Problem> set = dixon_szego::problems();
    for (const Case &c : cases) {
        const dixon_szego::Problem &p = set[static_cast<std::size_t>(c.problem)];
        SCOPED_TRACE(std::string(zefra_algorithm_name(c.local)) + (c.scaled ? " scaled " : " ") +
                     (c.randomized ? "random " : "") + p.name);
        Recorder rec = recorder_for(p);
        Stop st(rec.n, 3000);
        st.stop.stopval = p.fmin + 1e-6 * std::fabs(p.fmin);
        st.stop.xtol_rel = 1e-6;
        zefra_srand(7);
        const Outcome out = hybrid(c.scaled, rec, st, c.local, c.local_maxeval, c.randomized);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(st.nevals, c.numevals);
        EXPECT_EQ(rec.calls(), c.numevals);
        EXPECT_NEAR(out.minf, c.value, 1e-13 * std::fabs(c.value));
    }
}

// A side counts as large only when it is above both x tolerances: with only
// xtol_rel (xtol_abs absent, a tolerance of 0) the run ends on it; with only
// xtol_abs as well.
TEST(HybridPinned, XtolNeedsEverySideBelowEitherTolerance) {
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "xtol_rel 0.1" : "xtol_abs 0.1");
        Recorder rec = recorder_for(cdirect_test::global_problems()[0]);
        Stop st(2, 5000);
        const double xtol_abs[2] = {1.5, 1.5};  // a tenth of each side of Branin's box
        if (relative)
            st.stop.xtol_rel = 0.1;
        else
            st.stop.xtol_abs = xtol_abs;
        const Outcome out = hybrid(true, rec, st, ZEFRA_LN_BOBYQA, 30, 0);
        EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
        EXPECT_EQ(st.nevals, relative ? 2536 : 1710);
        EXPECT_NEAR(out.minf, 0.397887, 0.05);  // the local runs stop as coarsely
    }
}

// A local run that reports its stop value without improving the best value
// does not end the run. PRAXIS tests its budget before its stop value: the
// first local run reaches f = 0 = stopval on its last evaluation and ends on
// the budget; later runs start in the zero region and report the stop
// value, with nothing better than the 0 already found.
TEST(HybridPinned, StopvalWithoutAnImprovementGoesOn) {
    Recorder rec;
    rec.n = 2;
    rec.lb = {0, 0};
    rec.ub = {1, 1};
    rec.value = [](const double *x, int) { return x[0] < 0.3 ? 0.0 : 1.0; };
    Stop st(2, 200);
    st.stop.stopval = 0;
    zefra_srand(1);
    const Outcome out = hybrid(true, rec, st, ZEFRA_LN_PRAXIS, 4, 0);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(st.nevals, 200);
    EXPECT_EQ(out.minf, 0);
    EXPECT_LT(out.x[0], 0.3);
}

}  // namespace

namespace {

// With the random side choice a side is longest only when strictly within 5%
// of the longest: on [0, 20] x [0, 19] (unscaled) 20 - 19 is exactly 5% of
// 20, so the first division always takes x0, whatever the seed. The first
// new rectangle is searched from a start within x0's new middle third.
TEST(HybridDivision, RandomSideNeedsStrictlyFivePercent) {
    for (unsigned long seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        Recorder rec;
        rec.n = 2;
        rec.lb = {0, 0};
        rec.ub = {20, 19};
        rec.value = [](const double *x, int) { return (x[0] - 10) * (x[0] - 10) + x[1]; };
        Stop st(2, 3);
        zefra_srand(seed);
        hybrid(false, rec, st, ZEFRA_LN_NELDERMEAD, 1, 1);
        ASSERT_EQ(rec.calls(), 3);
        EXPECT_LT(std::fabs(rec.points[1][0] - 10), 20.0 / 3 + 20.0 / 18 + 1e-12);
        EXPECT_GT(std::fabs(rec.points[1][0] - 10), 20.0 / 3 - 20.0 / 18 - 1e-12);
        EXPECT_LE(std::fabs(rec.points[1][1] - 9.5), 19.0 / 6 + 1e-12);
    }
}

}  // namespace
