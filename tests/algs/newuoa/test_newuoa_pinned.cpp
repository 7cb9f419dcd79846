// NEWUOA runs (ids 26 and 27) pinned to their evaluation counts, results and
// exact final values: a change to a step of the method (the denominator
// step, the least-size replacement of the model, the bounded subproblems'
// orientation and weight) moves at least one of them. The problems use only
// +, - and *, except Powell's badly scaled function (exp).
#include <gtest/gtest.h>
#include <zefra.h>

#include "common/pinned_run.h"
#include "common/unconstrained_functions.h"

#include <cmath>
#include <vector>

namespace {

using zefra_test::powell_singular;
using zefra_test::rosenbrock;

// Nearly linear: the quadratic model carries little, and the least-size
// interpolant is what the method falls back to.
double tilted_plane(unsigned n, const double *x, double *, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) f += (1 + 0.5 * i) * x[i] + 1e-3 * x[i] * x[i] * x[i] * x[i];
    return f;
}
// Powell's badly scaled function: a narrow curved valley whose far points
// are replaced inside a radius that the method revises often.
double powell_badly_scaled(unsigned, const double *x, double *, void *) {
    const double a = 1e4 * x[0] * x[1] - 1, b = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
    return a * a + b * b;
}
// Chained, with a sharp corner of the Hessian: many model steps.
double arwhead(unsigned n, const double *x, double *, void *) {
    double f = 0;
    const double last = x[n - 1] * x[n - 1];
    for (unsigned i = 0; i + 1 < n; ++i) {
        const double q = x[i] * x[i] + last;
        f += q * q - 4 * x[i] + 3;
    }
    return f;
}

// Hock and Schittkowski's problem 3 (x1 >= 0): a flat valley where the
// update denominator cancels and the denominator step is taken.
double hs003(unsigned, const double *x, double *, void *) {
    return x[1] + 1e-5 * (x[1] - x[0]) * (x[1] - x[0]);
}
// Moré, Garbow and Hillstrom's variably dimensioned and penalty I functions:
// the least-size interpolant replaces the model.
double variably_dimensioned(unsigned n, const double *x, double *, void *) {
    double s = 0, t = 0;
    for (unsigned i = 0; i < n; ++i) {
        s += (x[i] - 1) * (x[i] - 1);
        t += (i + 1) * (x[i] - 1);
    }
    return s + t * t + t * t * t * t;
}
double penalty1(unsigned n, const double *x, double *, void *) {
    double s = 0, t = 0;
    for (unsigned i = 0; i < n; ++i) {
        s += (x[i] - 1) * (x[i] - 1);
        t += x[i] * x[i];
    }
    return 1e-5 * s + (t - 0.25) * (t - 0.25);
}

std::vector<double> ramp_down(unsigned n) {
    std::vector<double> x(n);
    for (unsigned i = 0; i < n; ++i) x[i] = 1 - (i + 1.0) / n;
    return x;
}
std::vector<double> ramp_up(unsigned n) {
    std::vector<double> x(n);
    for (unsigned i = 0; i < n; ++i) x[i] = i + 1.0;
    return x;
}

struct Pin {
    const char *name;
    zefra_algorithm alg;
    zefra_func f;
    std::vector<double> x0;
    double lb, ub;  // every coordinate, for id 27 (HS003: x1 >= lb only)
    double xtol_rel;
    zefra_result result;
    int numevals;
    double fmin;
};

TEST(NewuoaPinnedRuns, CountsResultsAndFinalValues) {
    constexpr zefra_algorithm U = ZEFRA_LN_NEWUOA, B = ZEFRA_LN_NEWUOA_BOUND;
    const Pin pins[] = {
        {"Rosenbrock2", U, rosenbrock, {-1.2, 1}, 0, 0, 1e-10, ZEFRA_SUCCESS, 196, 0x1.6983ap-83},
        {"Rosenbrock6", U, rosenbrock, {-1.2, 1, -1.2, 1, -1.2, 1}, 0, 0, 1e-8, ZEFRA_SUCCESS, 558, 0x1.3b6c73d0c436bp-51},
        {"PowellSingular", U, powell_singular, {3, -1, 0, 1}, 0, 0, 1e-8, ZEFRA_SUCCESS, 682, 0x1.dd3dab2fc2e36p-44},
        {"PowellBadlyScaled", U, powell_badly_scaled, {0, 1}, 0, 0, 1e-8, ZEFRA_SUCCESS, 335, 0x1.fefe7caa0905ap-8},
        {"Arwhead8", U, arwhead, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0, 1e-8, ZEFRA_XTOL_REACHED, 119, 0},
        {"TiltedPlaneBound", B, tilted_plane, {0.5, 0.5, 0.5}, -2, 2, 1e-8, ZEFRA_SUCCESS, 32, -0x1.1e76c8b439581p+3},
        {"Rosenbrock2Bound", B, rosenbrock, {-1.2, 1}, -2, 2, 1e-8, ZEFRA_SUCCESS, 153, 0x1.922a6854923e1p-54},
        {"Rosenbrock4Capped", B, rosenbrock, {0.1, 0.1, 0.1, 0.1}, -2, 0.5, 1e-8, ZEFRA_SUCCESS, 85, 0x1.aaf9dd31a65e4p+0},
        {"PowellSingularBound", B, powell_singular, {3, -1, 0, 1}, -4, 4, 1e-6, ZEFRA_SUCCESS, 1850, 0x1.127f03bdc12d9p-39},
        {"HS003Bound", B, hs003, {10, 1}, 0, HUGE_VAL, 1e-8, ZEFRA_SUCCESS, 55, 0x1.644d57ae8428bp-78},
        {"VariablyDim10", U, variably_dimensioned, ramp_down(10), 0, 0, 1e-8, ZEFRA_SUCCESS, 1737, 0x1.c0840dd0834p-61},
        {"VariablyDim10Bound", B, variably_dimensioned, ramp_down(10), -1, 2, 1e-8, ZEFRA_SUCCESS, 1642, 0x1.a2553782ed187p-45},
        {"Penalty1_10", U, penalty1, ramp_up(10), 0, 0, 1e-8, ZEFRA_XTOL_REACHED, 3863, 0x1.2947140114cefp-14},
        {"Arwhead6Bound", B, arwhead, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, -0.5, 0.8, 1e-8, ZEFRA_SUCCESS, 78, 0x1.0c49ba5e353f8p+0},
        // rhobeg / rhoend = 2.2e6: after four tenths rho stands at 220 rhoend,
        // where the next rho is their geometric mean.
        {"Rosenbrock2Ratio220", U, rosenbrock, {-1.2, 1}, 0, 0, 1 / 2.2e6, ZEFRA_SUCCESS, 179, 0x1.427be0cc15652p-55},
    };
    for (const Pin &p : pins) {
        const unsigned n = static_cast<unsigned>(p.x0.size());
        zefra_opt opt = zefra_create(p.alg, n);
        zefra_set_min_objective(opt, p.f, nullptr);
        if (p.f == hs003) {
            const double lb[2] = {-HUGE_VAL, p.lb};
            zefra_set_lower_bounds(opt, lb);
        } else if (p.alg == B) {
            zefra_set_lower_bounds1(opt, p.lb);
            zefra_set_upper_bounds1(opt, p.ub);
        }
        zefra_set_xtol_rel(opt, p.xtol_rel);
        zefra_set_maxeval(opt, 20000);
        std::vector<double> x = p.x0;
        const zefra_test::PinnedRun got = zefra_test::run_pinned(opt, x);
        zefra_test::expect_pinned(p.name, got, p.result, p.numevals, p.fmin);
        const double f = got.f;
        EXPECT_EQ(f, p.f(n, x.data(), nullptr, nullptr)) << p.name;
        zefra_destroy(opt);
    }
}

}  // namespace
