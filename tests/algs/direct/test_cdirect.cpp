// The rectangle-tree DIRECT family (ids 0-5) through the public interface,
// and its exported routines called directly.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/algorithms.h>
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

const zefra_algorithm kAllIds[] = {ZEFRA_GN_DIRECT,         ZEFRA_GN_DIRECT_L,
                                   ZEFRA_GN_DIRECT_L_RAND,  ZEFRA_GN_DIRECT_NOSCAL,
                                   ZEFRA_GN_DIRECT_L_NOSCAL, ZEFRA_GN_DIRECT_L_RAND_NOSCAL};

struct Outcome {
    zefra_result result;
    double minf;
    std::vector<double> x;
    int numevals;
    std::string errmsg;
};

// Runs algorithm id on the recorder's objective over [lb, ub] from x0;
// configure(opt) sets the stopping criteria.
template <typename Configure>
Outcome run(zefra_algorithm id, Recorder &rec, std::vector<double> x0, Configure configure) {
    zefra_opt opt = zefra_create(id, rec.n);
    rec.opt = opt;
    EXPECT_EQ(zefra_set_min_objective(opt, cdirect_test::record, &rec), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_lower_bounds(opt, rec.lb.data()), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_upper_bounds(opt, rec.ub.data()), ZEFRA_SUCCESS);
    configure(opt);
    Outcome out;
    out.minf = kNaN;
    out.result = zefra_optimize(opt, x0.data(), &out.minf);
    out.x = x0;
    out.numevals = zefra_get_numevals(opt);
    const char *msg = zefra_get_errmsg(opt);
    out.errmsg = msg ? msg : "";
    zefra_destroy(opt);
    rec.opt = nullptr;
    return out;
}

Recorder recorder_for(const GlobalProblem &p) {
    Recorder rec;
    rec.n = p.n;
    rec.lb = p.lb;
    rec.ub = p.ub;
    rec.value = [f = p.f](const double *x, int) { return f(x); };
    return rec;
}

std::vector<double> midpoint(const Recorder &rec) {
    std::vector<double> x(rec.n);
    for (unsigned i = 0; i < rec.n; ++i) x[i] = 0.5 * (rec.lb[i] + rec.ub[i]);
    return x;
}

// Every variant reaches the known optimum of each standard problem within
// its budget, evaluates only inside the box, and reports exactly the
// evaluations it made together with the best of them. magic_eps = 1e-4
// keeps the search from creeping along one basin for thousands of
// evaluations (with 0, Shekel 5 unscaled stalls at -9.91 for 12000).
TEST(CdirectOptima, EveryVariantReachesTheKnownOptimum) {
    zefra_srand(7);
    for (const zefra_algorithm id : kAllIds) {
        for (const GlobalProblem &p : cdirect_test::global_problems()) {
            SCOPED_TRACE(std::string(zefra_algorithm_name(id)) + " on " + p.name);
            Recorder rec = recorder_for(p);
            const int budget = 3000;
            const Outcome out = run(id, rec, midpoint(rec), [&](zefra_opt opt) {
                zefra_set_maxeval(opt, budget);
                zefra_set_param(opt, "magic_eps", 1e-4);
            });
            EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
            EXPECT_EQ(out.numevals, budget);
            EXPECT_EQ(rec.calls(), budget);
            EXPECT_EQ(rec.outside, 0);
            EXPECT_EQ(rec.gradients, 0);
            EXPECT_NEAR(out.minf, p.fmin, 1e-4 * (1 + std::fabs(p.fmin)));
            EXPECT_EQ(out.minf, rec.best());
            EXPECT_EQ(out.x, rec.best_point());
        }
    }
}

// A stop value ends the run right after the evaluation that beats it.
TEST(CdirectStopping, StopvalEndsRightAfterTheEvaluation) {
    Recorder rec = recorder_for(cdirect_test::global_problems()[0]);
    const Outcome out = run(ZEFRA_GN_DIRECT_L, rec, midpoint(rec), [](zefra_opt opt) {
        zefra_set_stopval(opt, 0.5);
        zefra_set_maxeval(opt, 10000);
    });
    EXPECT_EQ(out.result, ZEFRA_STOPVAL_REACHED);
    ASSERT_GT(rec.calls(), 1);
    EXPECT_EQ(out.numevals, rec.calls());
    EXPECT_LT(rec.values.back(), 0.5);
    for (int k = 0; k + 1 < rec.calls(); ++k) EXPECT_GE(rec.values[k], 0.5);
    EXPECT_EQ(out.minf, rec.values.back());
}

// The first centre is not tested against the stop value: the test first
// happens after the next evaluation.
TEST(CdirectStopping, FirstCentreIsNotTestedAgainstStopval) {
    for (const zefra_algorithm id : {ZEFRA_GN_DIRECT, ZEFRA_GN_DIRECT_L_NOSCAL}) {
        Recorder rec;
        rec.n = 2;
        rec.lb = {0, 0};
        rec.ub = {1, 1};
        rec.value = [](const double *, int call) { return call == 1 ? -100.0 : 1.0; };
        const Outcome out = run(id, rec, midpoint(rec), [](zefra_opt opt) {
            zefra_set_stopval(opt, -50);
        });
        EXPECT_EQ(out.result, ZEFRA_STOPVAL_REACHED);
        EXPECT_EQ(out.numevals, 2);
        EXPECT_EQ(out.minf, -100);
        EXPECT_EQ(out.x, (std::vector<double>{0.5, 0.5}));
    }
}

// Maxeval and a forced stop end the run inside a division, after exactly
// the counted evaluations; the best value includes evaluations whose
// rectangles were never created (here each value beats all before it).
TEST(CdirectStopping, MaxevalAndForcedStopInsideADivision) {
    struct Case {
        zefra_algorithm id;
        int maxeval, force_at;
        zefra_result expected;
        int evals;
    };
    const Case cases[] = {
        {ZEFRA_GN_DIRECT_L, 7, -1, ZEFRA_MAXEVAL_REACHED, 7},        // all-sides division
        {ZEFRA_GN_DIRECT, 12, -1, ZEFRA_MAXEVAL_REACHED, 12},        // one or all sides
        {ZEFRA_GN_DIRECT_L_RAND, 8, -1, ZEFRA_MAXEVAL_REACHED, 8},   // one random side
        {ZEFRA_GN_DIRECT_L_NOSCAL, 0, 6, ZEFRA_FORCED_STOP, 6},
        {ZEFRA_GN_DIRECT_L_RAND_NOSCAL, 1000, 11, ZEFRA_FORCED_STOP, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(zefra_algorithm_name(c.id));
        Recorder rec;
        rec.n = 3;
        rec.lb = {-1, 0, 2};
        rec.ub = {1, 3, 2.5};
        rec.value = [](const double *, int call) { return -static_cast<double>(call); };
        rec.force_at = c.force_at;
        const Outcome out = run(c.id, rec, midpoint(rec), [&](zefra_opt opt) {
            zefra_set_maxeval(opt, c.maxeval);
        });
        EXPECT_EQ(out.result, c.expected);
        EXPECT_EQ(out.numevals, c.evals);
        EXPECT_EQ(rec.calls(), c.evals);
        EXPECT_EQ(out.minf, -c.evals);
        EXPECT_EQ(out.x, rec.points.back());
    }
}

TEST(CdirectStopping, MaxtimeEndsTheRun) {
    Recorder rec = recorder_for(cdirect_test::global_problems()[1]);
    auto plain = rec.value;
    rec.value = [plain](const double *x, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return plain(x, 0);
    };
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome out = run(ZEFRA_GN_DIRECT, rec, midpoint(rec), [](zefra_opt opt) {
        zefra_set_maxtime(opt, 0.05);
    });
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(out.result, ZEFRA_MAXTIME_REACHED);
    EXPECT_EQ(out.numevals, rec.calls());
    EXPECT_LT(elapsed, 2.0);
}

// The objective tolerances are tested once per iteration and only after an
// improvement: a constant objective never improves after its first centre,
// so even a huge ftol_abs never fires.
TEST(CdirectStopping, FtolOnlyAfterAnImprovement) {
    Recorder flat;
    flat.n = 2;
    flat.lb = {0, 0};
    flat.ub = {1, 1};
    flat.value = [](const double *, int) { return 1.0; };
    const Outcome never = run(ZEFRA_GN_DIRECT, flat, midpoint(flat), [](zefra_opt opt) {
        zefra_set_ftol_abs(opt, 1e300);
        zefra_set_maxeval(opt, 60);
    });
    EXPECT_EQ(never.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(never.numevals, 60);

    Recorder rec = recorder_for(cdirect_test::global_problems()[0]);
    const Outcome out = run(ZEFRA_GN_DIRECT_L, rec, midpoint(rec), [](zefra_opt opt) {
        zefra_set_ftol_rel(opt, 1e-6);
        zefra_set_maxeval(opt, 100000);
    });
    EXPECT_EQ(out.result, ZEFRA_FTOL_REACHED);
    EXPECT_EQ(out.numevals, rec.calls());
    EXPECT_LT(out.numevals, 100000);
}

// The x tolerance ends the run once every rectangle divided in an iteration
// is small, the largest included, in scaled and unscaled variants alike.
TEST(CdirectStopping, XtolEndsOnSmallRectangles) {
    for (const zefra_algorithm id : {ZEFRA_GN_DIRECT_L, ZEFRA_GN_DIRECT_L_NOSCAL}) {
        for (const bool absolute : {false, true}) {
            SCOPED_TRACE(std::string(zefra_algorithm_name(id)) + (absolute ? " abs" : " rel"));
            Recorder rec = recorder_for(cdirect_test::global_problems()[1]);
            const Outcome out = run(id, rec, midpoint(rec), [&](zefra_opt opt) {
                if (absolute) {
                    const double tol[2] = {0.6, 0.4};
                    zefra_set_xtol_abs(opt, tol);
                } else {
                    zefra_set_xtol_rel(opt, 0.1);
                }
                zefra_set_maxeval(opt, 100000);
            });
            EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
            EXPECT_LT(out.numevals, 100000);
            EXPECT_NEAR(out.minf, -1.0316284535, 1e-2);
        }
    }
}

// In one dimension the first division leaves three rectangles of one size:
// the lowest of them is the whole hull and is divided next.
TEST(CdirectDivision, OneDimensionDividesTheLowestThird) {
    for (const zefra_algorithm id : {ZEFRA_GN_DIRECT_NOSCAL, ZEFRA_GN_DIRECT_L_NOSCAL}) {
        Recorder rec;
        rec.n = 1;
        rec.lb = {0};
        rec.ub = {1};
        rec.value = [](const double *x, int) { return (x[0] - 0.3) * (x[0] - 0.3); };
        const Outcome out = run(id, rec, {0.9}, [](zefra_opt opt) { zefra_set_maxeval(opt, 5); });
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
        ASSERT_EQ(rec.calls(), 5);
        const double expected[5] = {0.5, 1.0 / 6, 5.0 / 6, 1.0 / 18, 5.0 / 18};
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(rec.points[k][0], expected[k], 1e-15);
        EXPECT_NEAR(out.x[0], 5.0 / 18, 1e-15);
    }
}

// Two largest rectangles of equal size and value: DIRECT divides both in
// the same iteration, DIRECT-L only the older one.
TEST(CdirectDivision, EqualSizeAndValueDuplicates) {
    auto evaluations = [](zefra_algorithm id) {
        Recorder rec;
        rec.n = 1;
        rec.lb = {0};
        rec.ub = {1};
        // Exactly 1 outside the middle, so the outer thirds tie exactly.
        rec.value = [](const double *x, int) {
            const double d = x[0] - 0.5;
            return std::fabs(d) < 0.2 ? d * d : 1.0;
        };
        run(id, rec, {0.5}, [](zefra_opt opt) { zefra_set_maxeval(opt, 11); });
        std::vector<double> xs;
        for (const auto &p : rec.points) xs.push_back(p[0]);
        return xs;
    };
    // Calls 1-3: centre and thirds; 4-5 divide the centre third, 6-7 the
    // centre ninth. Then DIRECT divides both outer thirds (equal size and
    // value), DIRECT-L only the older, at 1/6, and turns to the centre again.
    const std::vector<double> direct = evaluations(ZEFRA_GN_DIRECT_NOSCAL);
    ASSERT_EQ(direct.size(), 11u);
    const double expected_direct[4] = {1.0 / 18, 5.0 / 18, 13.0 / 18, 17.0 / 18};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(direct[7 + k], expected_direct[k], 1e-15);
    const std::vector<double> direct_l = evaluations(ZEFRA_GN_DIRECT_L_NOSCAL);
    ASSERT_EQ(direct_l.size(), 11u);
    EXPECT_NEAR(direct_l[7], 1.0 / 18, 1e-15);
    EXPECT_NEAR(direct_l[8], 5.0 / 18, 1e-15);
    for (int k = 9; k < 11; ++k) EXPECT_LT(std::fabs(direct_l[k] - 0.5), 1.0 / 9);
}

// magic_eps is read from the named parameters and changes which rectangles
// count as potentially optimal.
TEST(CdirectDivision, MagicEpsChangesTheSelection) {
    auto points = [](double eps) {
        Recorder rec = recorder_for(cdirect_test::global_problems()[0]);
        const Outcome out = run(ZEFRA_GN_DIRECT, rec, midpoint(rec), [&](zefra_opt opt) {
            zefra_set_maxeval(opt, 300);
            zefra_set_param(opt, "magic_eps", eps);
        });
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_LT(out.minf, 0.45);
        return rec.points;
    };
    EXPECT_NE(points(0), points(0.01));
}

// The randomized variant repeats itself bit for bit after the same seed,
// and a different seed takes another path.
TEST(CdirectRandom, SameSeedSameRun) {
    for (const zefra_algorithm id : {ZEFRA_GN_DIRECT_L_RAND, ZEFRA_GN_DIRECT_L_RAND_NOSCAL}) {
        auto once = [id](unsigned long seed, Outcome &out) {
            Recorder rec = recorder_for(cdirect_test::global_problems()[3]);
            zefra_srand(seed);
            out = run(id, rec, midpoint(rec), [](zefra_opt opt) { zefra_set_maxeval(opt, 400); });
            return rec.points;
        };
        Outcome a, b, c;
        const auto pa = once(7, a), pb = once(7, b), pc = once(8, c);
        EXPECT_EQ(pa, pb);
        EXPECT_EQ(std::memcmp(&a.minf, &b.minf, sizeof(double)), 0);
        EXPECT_EQ(a.x, b.x);
        EXPECT_NE(pa, pc);
    }
}

// Non-finite objective values never become the best value and never hang
// the run: it ends on the named condition.
TEST(CdirectHostile, NonFiniteValues) {
    for (const zefra_algorithm id : kAllIds) {
        SCOPED_TRACE(zefra_algorithm_name(id));
        zefra_srand(7);  // the randomized variants repeat their runs
        Recorder nan;
        nan.n = 2;
        nan.lb = {-1, -1};
        nan.ub = {1, 2};
        nan.value = [](const double *, int) { return kNaN; };
        const std::vector<double> x0 = {0.1, 0.7};
        const Outcome all_nan =
            run(id, nan, x0, [](zefra_opt opt) { zefra_set_maxeval(opt, 200); });
        EXPECT_EQ(all_nan.result, ZEFRA_FAILURE);  // the budget ended with nothing found
        EXPECT_EQ(all_nan.numevals, 200);
        EXPECT_EQ(all_nan.minf, kInf);
        EXPECT_EQ(all_nan.x, x0);  // untouched when nothing improved on +inf

        // NaN at every third call and +inf on most of the box: the optimum
        // of Branin's finite part is still found.
        Recorder mixed = recorder_for(cdirect_test::global_problems()[0]);
        mixed.value = [](const double *x, int call) {
            if (call % 3 == 0) return kNaN;
            if (x[0] > 5) return kInf;
            return cdirect_test::branin(x);
        };
        const Outcome out =
            run(id, mixed, midpoint(mixed), [](zefra_opt opt) { zefra_set_maxeval(opt, 3000); });
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_NEAR(out.minf, 0.397887357729739, 0.2);
        EXPECT_EQ(mixed.outside, 0);

        Recorder minus_inf = recorder_for(cdirect_test::global_problems()[0]);
        minus_inf.value = [](const double *x, int call) {
            return call == 4 ? -kInf : cdirect_test::branin(x);
        };
        const Outcome mi = run(id, minus_inf, midpoint(minus_inf),
                               [](zefra_opt opt) { zefra_set_maxeval(opt, 100); });
        // -inf meets the default stop value -inf in the per-iteration test,
        // which reports it as FTOL_REACHED when it came within an iteration.
        EXPECT_TRUE(mi.result == ZEFRA_MAXEVAL_REACHED || mi.result == ZEFRA_FTOL_REACHED)
            << mi.result;
        EXPECT_EQ(mi.minf, -kInf);
        EXPECT_EQ(mi.x, minus_inf.points[3]);
    }
}

TEST(CdirectDriver, InfiniteBoundNeedsAFiniteDomain) {
    for (const zefra_algorithm id : kAllIds) {
        Recorder rec;
        rec.n = 2;
        rec.lb = {0, -kInf};
        rec.ub = {1, 1};
        rec.value = [](const double *, int) { return 0.0; };
        const Outcome out = run(id, rec, {0.5, 0.5}, [](zefra_opt) {});
        EXPECT_EQ(out.result, ZEFRA_INVALID_ARGS);
        EXPECT_EQ(out.errmsg, "finite domain required for global algorithm");
        EXPECT_EQ(rec.calls(), 0);
    }
}

// Maximizing through the driver finds the maximum.
TEST(CdirectDriver, Maximize) {
    Recorder rec;
    rec.n = 2;
    rec.lb = {-1, -1};
    rec.ub = {1, 1};
    rec.value = [](const double *x, int) { return 2 - (x[0] - 0.2) * (x[0] - 0.2) - x[1] * x[1]; };
    zefra_opt opt = zefra_create(ZEFRA_GN_DIRECT_L, 2);
    zefra_set_max_objective(opt, cdirect_test::record, &rec);
    zefra_set_lower_bounds1(opt, -1);
    zefra_set_upper_bounds1(opt, 1);
    zefra_set_maxeval(opt, 500);
    std::vector<double> x = {0, 0};
    double f = 0;
    EXPECT_EQ(zefra_optimize(opt, x.data(), &f), ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(f, 2, 1e-6);
    EXPECT_NEAR(x[0], 0.2, 1e-3);
    zefra_destroy(opt);
}

// --- The exported routines, called directly ------------------------------

struct DirectCall {
    int nevals = 0;
    int force = 0;
    zefra_stopping stop{};
    DirectCall(unsigned n) {
        stop.n = n;
        stop.stopval = -kInf;
        stop.nevals = &nevals;
        stop.force_stop = &force;
    }
};

TEST(CdirectEntry, KeyOrder) {
    double a[3] = {1, 5, 0}, b[3] = {2, 0, 0}, c[3] = {1, 6, 0}, d[3] = {1, 5, 3};
    double e[2][3] = {{1, 5, 3}, {1, 5, 3}};
    EXPECT_EQ(cdirect_hyperrect_compare(a, b), -1);
    EXPECT_EQ(cdirect_hyperrect_compare(b, a), 1);
    EXPECT_EQ(cdirect_hyperrect_compare(a, c), -1);
    EXPECT_EQ(cdirect_hyperrect_compare(a, d), -1);
    EXPECT_EQ(cdirect_hyperrect_compare(d, a), 1);
    EXPECT_EQ(cdirect_hyperrect_compare(d, d), 0);
    EXPECT_EQ(cdirect_hyperrect_compare(e[0], e[1]), -3);  // distinct arrays never tie
}

TEST(CdirectEntry, ScaledObjectiveMapsPointAndGradient) {
    const double lb[2] = {-2, 10}, ub[2] = {2, 11};
    double work[2];
    Recorder rec;
    rec.n = 2;
    rec.lb = {-2, 10};
    rec.ub = {2, 11};
    rec.value = [](const double *x, int) { return x[0] + x[1]; };
    rec.gradient = [](double *g, const double *) { g[0] = g[1] = 1; };
    cdirect_scaled_data data{cdirect_test::record, &rec, work, lb, ub};
    const double xu[2] = {0.25, 0.5};
    double grad[2];
    EXPECT_EQ(cdirect_uf(2, xu, grad, &data), -1 + 10.5);
    EXPECT_EQ(rec.points[0], (std::vector<double>{-1, 10.5}));
    EXPECT_EQ(grad[0], 4);
    EXPECT_EQ(grad[1], 1);
}

// cdirect hands the algorithm tolerances scaled to the unit cube and leaves
// stop->xtol_abs exactly as it found it, on success and on a forced stop.
TEST(CdirectEntry, XtolAbsScaledDuringTheCallAndRestored) {
    for (const int force_at : {-1, 9}) {
        DirectCall call(2);
        const double xtol[2] = {0.3, 0.2};
        call.stop.xtol_abs = xtol;
        call.stop.maxeval = 20000;
        const double lb[2] = {-3, -2}, ub[2] = {3, 2};
        Recorder rec;
        rec.n = 2;
        rec.lb = {-3, -2};
        rec.ub = {3, 2};
        std::vector<double> seen;
        zefra_stopping *stop = &call.stop;
        rec.value = [&](const double *x, int) {
            if (seen.empty()) seen.assign(stop->xtol_abs, stop->xtol_abs + 2);
            return cdirect_test::six_hump_camel(x);
        };
        rec.force_at = force_at;
        rec.force_flag = &call.force;
        double x[2] = {0, 0}, minf = 0;
        const zefra_result r =
            cdirect(2, cdirect_test::record, &rec, lb, ub, x, &minf, &call.stop, 0, 13);
        EXPECT_EQ(r, force_at < 0 ? ZEFRA_XTOL_REACHED : ZEFRA_FORCED_STOP);
        EXPECT_EQ(call.stop.xtol_abs, xtol);
        EXPECT_EQ(xtol[0], 0.3);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_DOUBLE_EQ(seen[0], 0.3 / 6);
        EXPECT_DOUBLE_EQ(seen[1], 0.2 / 4);
        EXPECT_EQ(call.nevals, rec.calls());
        EXPECT_EQ(minf, rec.best());
        EXPECT_EQ(std::vector<double>(x, x + 2), rec.best_point());
    }
}

// A coordinate with equal bounds is held at its value and never divided;
// unusable inputs are rejected before any evaluation.
TEST(CdirectEntry, FixedCoordinateAndInvalidInputs) {
    for (const bool scaled : {true, false}) {
        DirectCall call(2);
        call.stop.maxeval = 400;
        const double lb[2] = {-3, 0.5}, ub[2] = {3, 0.5};
        Recorder rec;
        rec.n = 2;
        rec.lb = {-3, 0.5};
        rec.ub = {3, 0.5};
        rec.value = [](const double *x, int) { return (x[0] - 1) * (x[0] - 1) + x[1]; };
        double x[2] = {0, 0.5}, minf = 0;
        const zefra_result r = (scaled ? cdirect : cdirect_unscaled)(
            2, cdirect_test::record, &rec, lb, ub, x, &minf, &call.stop, 0, 0);
        EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
        EXPECT_EQ(rec.outside, 0);
        EXPECT_NEAR(minf, 0.5, 1e-6);
        EXPECT_EQ(x[1], 0.5);
    }
    Recorder rec;
    rec.n = 1;
    rec.lb = {0};
    rec.ub = {1};
    rec.value = [](const double *, int) { return 0.0; };
    const double lo[1] = {1}, hi[1] = {0}, inf_hi[1] = {kInf};
    for (const bool scaled : {true, false}) {
        DirectCall call(1);
        double x[1] = {0.5}, minf = 0;
        auto entry = scaled ? cdirect : cdirect_unscaled;
        EXPECT_EQ(entry(1, cdirect_test::record, &rec, lo, hi, x, &minf, &call.stop, 0, 0),
                  ZEFRA_INVALID_ARGS);
        EXPECT_EQ(minf, kInf);
        EXPECT_EQ(entry(1, cdirect_test::record, &rec, hi, inf_hi, x, &minf, &call.stop, 0, 0),
                  ZEFRA_INVALID_ARGS);
        EXPECT_EQ(entry(0, cdirect_test::record, &rec, lo, lo, x, &minf, &call.stop, 0, 0),
                  ZEFRA_INVALID_ARGS);
    }
    EXPECT_EQ(rec.calls(), 0);
}

}  // namespace

namespace {

// ---- each variant's run pinned on the Dixon-Szego set ----

double dixon_szego_objective(unsigned, const double *x, double *, void *data) {
    return static_cast<const dixon_szego::Problem *>(data)->f(x);
}

struct PinnedRun {
    int numevals;  // evaluations until the stop value
    double value;  // the first value below it
};

// One run of id on p with eps 1e-4 and the stop value f* + 1e-4 |f*|
// (the accuracy of Jones, Perttunen and Stuckman, tested after each
// evaluation here), from the seed 7.
PinnedRun pinned_run(zefra_algorithm id, const dixon_szego::Problem &p, zefra_result &result) {
    zefra_srand(7);
    const unsigned n = static_cast<unsigned>(p.lb.size());
    zefra_opt opt = zefra_create(id, n);
    zefra_set_min_objective(opt, dixon_szego_objective, const_cast<dixon_szego::Problem *>(&p));
    zefra_set_lower_bounds(opt, p.lb.data());
    zefra_set_upper_bounds(opt, p.ub.data());
    zefra_set_stopval(opt, p.fmin + 1e-4 * std::fabs(p.fmin));
    zefra_set_param(opt, "magic_eps", 1e-4);
    zefra_set_maxeval(opt, 20000);
    std::vector<double> x(n, 0);
    PinnedRun run{0, 0};
    result = zefra_optimize(opt, x.data(), &run.value);
    run.numevals = zefra_get_numevals(opt);
    zefra_destroy(opt);
    return run;
}

// The counts and values of every variant: the size measure, the division
// rule, the hull and its selection, and the random choices of ids 2 and 5
// all show in them. (The scaled and unscaled runs differ only where the box
// is not a cube.)
TEST(CdirectPinned, DixonSzegoCountsAndValues) {
    const PinnedRun pins[][6] = {  // ids 0 ... 5 per problem
        // Shekel5
        {{122, -10.152349837276981}, {146, -10.152349837276981}, {318, -10.152349837276981},
         {122, -10.152349837276981}, {146, -10.152349837276981}, {318, -10.152349837276981}},
        // Shekel7
        {{102, -10.401967621751991}, {138, -10.401967621751991}, {90, -10.401967621751991},
         {102, -10.401967621751991}, {138, -10.401967621751991}, {90, -10.401967621751991}},
        // Shekel10
        {{102, -10.53539007751173}, {138, -10.53539007751173}, {88, -10.53539007751173},
         {102, -10.53539007751173}, {138, -10.53539007751173}, {88, -10.53539007751173}},
        // Hartmann3
        {{147, -3.8624521452155891}, {105, -3.8624521452155891}, {83, -3.8625808621274862},
         {147, -3.8624521452155891}, {105, -3.8624521452155891}, {83, -3.8625808621274862}},
        // Hartmann6
        {{336, -3.3221410001194416}, {284, -3.3220737998803371}, {130, -3.3221410001194416},
         {336, -3.3221410001194416}, {284, -3.3220737998803371}, {130, -3.3221410001194416}},
        // Branin
        {{186, 0.39789121042060849}, {146, 0.39789121042060849}, {162, 0.39789121042060849},
         {186, 0.39789121042060849}, {146, 0.39789121042060849}, {162, 0.39789121042060849}},
        // GoldsteinPrice
        {{166, 3.0000903783491255}, {104, 3.0000903783491255}, {84, 3.0000903783491255},
         {166, 3.0000903783492037}, {104, 3.0000903783492037}, {84, 3.0000903783492037}},
        // SixHumpCamel
        {{195, -1.0316235740398132}, {181, -1.0316235740398132}, {165, -1.0316235740398132},
         {242, -1.031623574039813}, {194, -1.031623574039813}, {194, -1.031623574039813}},
        // Shubert
        {{2939, -186.72153725047514}, {1564, -186.72331928687743}, {1532, -186.72331928687743},
         {2939, -186.72153725047514}, {1564, -186.72331928687743}, {1532, -186.72331928687743}},
    };
    const std::vector<dixon_szego::Problem> set = dixon_szego::problems();
    ASSERT_EQ(set.size(), sizeof pins / sizeof pins[0]);
    for (std::size_t k = 0; k < set.size(); ++k) {
        for (int id = 0; id < 6; ++id) {
            SCOPED_TRACE(std::string(set[k].name) + " with id " + std::to_string(id));
            zefra_result result;
            const PinnedRun run = pinned_run(kAllIds[id], set[k], result);
            EXPECT_EQ(result, ZEFRA_STOPVAL_REACHED);
            EXPECT_EQ(run.numevals, pins[k][id].numevals);
            EXPECT_NEAR(run.value, pins[k][id].value, 1e-13 * std::fabs(pins[k][id].value));
        }
    }
}

// The checks after an evaluation come in the order forced stop, stop value,
// evaluation budget: the evaluation that beats the stop value at the
// budget's last evaluation reports the stop value, a forced stop requested
// in it wins over both.
TEST(CdirectPinned, OrderOfTheStopChecks) {
    const dixon_szego::Problem branin = dixon_szego::problems()[5];
    zefra_result result;
    const PinnedRun free_run = pinned_run(ZEFRA_GN_DIRECT, branin, result);
    ASSERT_EQ(result, ZEFRA_STOPVAL_REACHED);
    ASSERT_EQ(free_run.numevals, 186);
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced stop at the same evaluation" : "budget at that evaluation");
        Recorder rec;
        rec.n = 2;
        rec.lb = branin.lb;
        rec.ub = branin.ub;
        rec.value = [&](const double *x, int) { return branin.f(x); };
        if (force) rec.force_at = free_run.numevals;
        const Outcome out = run(ZEFRA_GN_DIRECT, rec, midpoint(rec), [&](zefra_opt opt) {
            zefra_set_stopval(opt, branin.fmin + 1e-4 * std::fabs(branin.fmin));
            zefra_set_param(opt, "magic_eps", 1e-4);
            zefra_set_maxeval(opt, free_run.numevals);
        });
        EXPECT_EQ(out.result, force ? ZEFRA_FORCED_STOP : ZEFRA_STOPVAL_REACHED);
        EXPECT_EQ(out.numevals, free_run.numevals);
        EXPECT_EQ(out.minf, free_run.value);
    }
}

}  // namespace

namespace {

// A side within 5% of the longest counts as longest: on [0, 1] x [0, 1.04]
// (unscaled) the first division trisects both sides, 4 evaluations around
// the centre, the first pair along x0.
TEST(CdirectDivision, SidesWithinFivePercentAreLongest) {
    Recorder rec;
    rec.n = 2;
    rec.lb = {0, 0};
    rec.ub = {1, 1.04};
    rec.value = [](const double *x, int) { return (x[0] - 0.2) * (x[0] - 0.2) + x[1]; };
    const Outcome out = run(ZEFRA_GN_DIRECT_NOSCAL, rec, midpoint(rec),
                            [](zefra_opt opt) { zefra_set_maxeval(opt, 5); });
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    ASSERT_EQ(rec.calls(), 5);
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(rec.points[static_cast<std::size_t>(k)][1], 0.52);
    for (int k = 3; k <= 4; ++k) EXPECT_EQ(rec.points[static_cast<std::size_t>(k)][0], 0.5);
    EXPECT_NEAR(rec.points[3][1], 0.52 - 1.04 / 3, 1e-15);
}

}  // namespace

namespace {

// Collinear hull points stay on the hull. On [0, 1] the value at a centre is
// twice the size DIRECT gives an interval of that centre's triadic level, so
// every undivided interval lies on the line v = 2 d (divided ones above it)
// and all of them are potentially optimal; popping the collinear ones
// divides only the ends of the line, and DIRECT-L's run goes elsewhere.
TEST(CdirectDivision, CollinearHullPointsAreKept) {
    const auto size_line = [](const double *x, int) {
        for (int k = 0; k < 25; ++k) {
            const double t = x[0] * 2 * std::pow(3.0, k), r = std::round(t);
            if (std::fabs(t - r) < 1e-6 && std::fmod(r, 2.0) == 1.0) {
                double w = 1;
                for (int j = 0; j < k; ++j) w *= 1.0 / 3.0;
                return 2 * static_cast<double>(static_cast<float>(0.5 * w));
            }
        }
        return 10.0;
    };
    for (const zefra_algorithm id : {ZEFRA_GN_DIRECT_L, ZEFRA_GN_DIRECT_L_NOSCAL}) {
        SCOPED_TRACE(zefra_algorithm_name(id));
        Recorder rec;
        rec.n = 1;
        rec.lb = {0};
        rec.ub = {1};
        rec.value = size_line;
        const Outcome out = run(id, rec, {0.5}, [](zefra_opt opt) { zefra_set_maxeval(opt, 80); });
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_EQ(out.minf, 1.6935087842284702e-05);
        EXPECT_EQ(out.x[0], 8.4675439042435879e-06);
    }
}

}  // namespace
