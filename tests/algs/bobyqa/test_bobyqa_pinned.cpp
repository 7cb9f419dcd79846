// BOBYQA runs pinned to their evaluation counts, results, exact final values
// and returned points: a change to a step of the method (the ordering of the
// first model's points, the rescue and its thresholds, the point returned)
// moves at least one of them. The problems use only +, - and *.
#include <gtest/gtest.h>
#include <zefra.h>

#include "common/pinned_run.h"

#include <cmath>
#include <vector>

namespace {

constexpr double kInf = HUGE_VAL;

struct Record {
    double (*f)(unsigned, const double *);
    double best = kInf;
    std::vector<double> best_x;
};

double objective(unsigned n, const double *x, double *, void *data) {
    auto *r = static_cast<Record *>(data);
    const double v = r->f(n, x);
    if (v < r->best) {
        r->best = v;
        r->best_x.assign(x, x + n);
    }
    return v;
}

double rosenbrock(unsigned n, const double *x) {
    double s = 0;
    for (unsigned i = 0; i + 1 < n; ++i) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        s += 100 * a * a + b * b;
    }
    return s;
}
// Brown's badly scaled function: the interpolation set degenerates and is rescued.
double brown_badly_scaled(unsigned, const double *x) {
    const double a = x[0] - 1e6, b = x[1] - 2e-6, c = x[0] * x[1] - 2;
    return a * a + b * b + c * c;
}
double hs003(unsigned, const double *x) { return x[1] + 1e-5 * (x[1] - x[0]) * (x[1] - x[0]); }
double powell_singular(unsigned, const double *x) {
    const double a = x[0] + 10 * x[1], b = x[2] - x[3], c = x[1] - 2 * x[2], d = x[0] - x[3];
    return a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
}
// Linear function of full rank (Moré, Garbow and Hillstrom 32), m = 2n terms.
double linear_full_rank(unsigned n, const double *x) {
    double sum = 0;
    for (unsigned j = 0; j < n; ++j) sum += x[j];
    double f = 0;
    for (unsigned i = 0; i < 2 * n; ++i) {
        const double r = (i < n ? x[i] : 0) - 2 * sum / (2 * n) - 1;
        f += r * r;
    }
    return f;
}

// A bowl far from the start: the origin of the model moves several times, so
// the best point must be returned as evaluated, not rebuilt from the origin.
double far_bowl(unsigned, const double *x) {
    const double a = x[0] - 31.7, b = x[1] + 23.3, c = x[2] - 17.1;
    return a * a + 2 * b * b + c * c + 0.5 * a * b;
}

// The same bowl around a million, with small steps and the minimum of x0
// beyond its upper bound: the origin shifts many times in large coordinates.
double far_bowl_at_million(unsigned, const double *x) {
    const double a = x[0] - 1000031.7, b = x[1] - 999976.7, c = x[2] - 1000017.1;
    return a * a + 2 * b * b + c * c + 0.5 * a * b;
}

// A bowl whose minimum lies exactly on the upper bound x0 = 1 with zero slope
// across it: near the end the bound test weighs the curvature along x0.
double bowl_on_upper_bound(unsigned n, const double *x) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double a = x[i] - (i == 0 ? 1 : 0.25 * i);
        s += (i + 1) * a * a;
    }
    const double a = x[0] - 1, b = x[n - 1] - 0.25 * (n - 1);
    return s + 0.5 * a * b;
}

struct Pin {
    const char *name;
    double (*f)(unsigned, const double *);
    std::vector<double> x0, lb, ub, step;  // empty step: the default
    double xtol_rel;
    zefra_result result;
    int numevals;
    double fmin;
};

TEST(BobyqaPinnedRuns, CountsResultsFinalValuesAndPoints) {
    const Pin pins[] = {
        {"Rosenbrock", rosenbrock, {-1.2, 1}, {-5, -5}, {5, 5}, {}, 1e-10, ZEFRA_XTOL_REACHED, 215, 0x1.bb42a68p-77},
        {"RosenbrockUnequalSteps", rosenbrock, {-1.2, 1}, {-2, -2}, {0.8, 2}, {0.3, 0.07}, 1e-10,
         ZEFRA_XTOL_REACHED, 141, 0x1.47ae147ae1478p-5},
        {"BrownBadlyScaled", brown_badly_scaled, {1, 1}, {-kInf, -kInf}, {kInf, kInf}, {}, 1e-10,
         ZEFRA_ROUNDOFF_LIMITED, 166, 0x1.a0acba2ccc067p+21},
        {"HS003", hs003, {10, 1}, {-kInf, 0}, {kInf, kInf}, {}, 1e-10, ZEFRA_XTOL_REACHED, 35, 0x1.6b76a012599eep-183},
        {"PowellSingular", powell_singular, {3, -1, 0, 1}, {-4, -4, -4, -4}, {4, 4, 4, 4}, {}, 1e-8,
         ZEFRA_XTOL_REACHED, 894, 0x1.1ea10627f435ep-56},
        {"LinearFullRank10", linear_full_rank, std::vector<double>(10, 1.0),
         std::vector<double>(10, -kInf), std::vector<double>(10, kInf), {}, 1e-10, ZEFRA_SUCCESS, 106, 0x1.3fffffffffffdp+3},
        {"FarBowl", far_bowl, {0, 0, 0}, {-kInf, -kInf, -kInf}, {kInf, kInf, kInf},
         {0.5, 0.3, 0.7}, 1e-13, ZEFRA_XTOL_REACHED, 73, 0},
        {"Rosenbrock6Boxed", rosenbrock, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
         {-1, -1, -1, -1, -1, -1}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
         {0.1, 0.2, 0.15, 0.1, 0.05, 0.2}, 1e-10, ZEFRA_SUCCESS, 193, 0x1.d14f4c3447c2cp+1},
        {"FarBowlAtMillion", far_bowl_at_million, {1e6, 1e6, 1e6}, {1e6 - 40, 1e6 - 40, 1e6 - 40},
         {1e6 + 30, 1e6 + 30, 1e6 + 30}, {0.01, 0.02, 0.005}, 1e-13, ZEFRA_XTOL_REACHED, 123,
         0x1.665c28f56e3d7p+1},
        // Runs in which a denominator once falls between 0.4 and 0.5 times the
        // term it is tested against, so that the rescue is called: after an
        // alternative step (Rosenbrock) and after a trust-region step (Powell).
        {"Rosenbrock3Rescued", rosenbrock, {-0.5421558953725043, -0.0034785368462328936, -1.96982759936175},
         {-kInf, -kInf, -kInf}, {kInf, kInf, kInf}, {}, 1e-8, ZEFRA_XTOL_REACHED, 843, 0x1.ed5953ef3df91p-45},
        {"PowellSingularRescued", powell_singular,
         {-1.2596716737039435, 1.7261634543779549, 1.7909224438943552, -0.061003614742940027},
         {-kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf}, {}, 1e-12, ZEFRA_XTOL_REACHED, 1496,
         0x1.509c169fc906bp-57},
        {"BowlOnUpperBound2", bowl_on_upper_bound, {0, 0}, {-2, -2}, {1, 2}, {}, 1e-10,
         ZEFRA_XTOL_REACHED, 34, 0},
        {"BowlOnUpperBound4", bowl_on_upper_bound, {-1, 1, -1, 1}, {-2, -2, -2, -2}, {1, 2, 2, 2},
         {0.5, 0.5, 0.5, 0.5}, 1e-10, ZEFRA_XTOL_REACHED, 57, 0x1.789c61dp-80},
    };
    for (const Pin &p : pins) {
        const unsigned n = static_cast<unsigned>(p.x0.size());
        Record rec{p.f, kInf, {}};
        zefra_opt opt = zefra_create(ZEFRA_LN_BOBYQA, n);
        zefra_set_min_objective(opt, objective, &rec);
        zefra_set_lower_bounds(opt, p.lb.data());
        zefra_set_upper_bounds(opt, p.ub.data());
        if (!p.step.empty()) zefra_set_initial_step(opt, p.step.data());
        zefra_set_xtol_rel(opt, p.xtol_rel);
        zefra_set_maxeval(opt, 20000);
        std::vector<double> x = p.x0;
        const zefra_test::PinnedRun got = zefra_test::run_pinned(opt, x);
        zefra_test::expect_pinned(p.name, got, p.result, p.numevals, p.fmin);
        const double f = got.f;
        // The point returned is the best point evaluated, exactly.
        EXPECT_EQ(f, rec.best) << p.name;
        EXPECT_EQ(x, rec.best_x) << p.name;
        zefra_destroy(opt);
    }
}

}  // namespace
