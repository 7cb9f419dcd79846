// PRAXIS runs pinned to their evaluation counts, results and exact final
// values, with the generator seeded: a change to any step of the method (the
// line search, the random steps, the curve step, the new axes and their
// decomposition, the tolerance test) moves at least one of them. The
// problems use only +, - and * besides the method's own square roots.
#include <zefra.h>

#include "common/pinned_run.h"
#include "common/unconstrained_functions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zefra_test::powell_singular;
using zefra_test::rosenbrock;

// A rotated, ill-conditioned quadratic (axis weights 1 to 1e6): random steps
// and the curve step both come into play.
double tilted_valley(unsigned n, const double *x, double *, void *) {
    double s = 0, w = 1;
    for (unsigned i = 0; i < n; ++i) {
        const double u = x[i] - (i + 1 < n ? x[i + 1] : 0.5 * x[0]);
        s += w * u * u;
        w *= 15.8489319246111;  // 1e6^(1/5)
    }
    return s + (x[0] - 1) * (x[0] - 1);
}
double wood(unsigned, const double *x, double *, void *) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0], c = x[3] - x[2] * x[2], d = 1 - x[2];
    const double e = x[1] - 1, g = x[3] - 1;
    return 100 * a * a + b * b + 90 * c * c + d * d + 10.1 * (e * e + g * g) + 19.8 * e * g;
}

// Equal curvature on every axis, far from zero: the axes tie in the sort and
// the gains are tiny against f. Starts at the optimum of two coordinates.
double offset_sphere(unsigned n, const double *x, double *, void *) {
    double s = 1000;
    for (unsigned i = 0; i < n; ++i) s += (x[i] - 0.5 * i) * (x[i] - 0.5 * i);
    return s;
}

// Rosenbrock's valley lifted by 1e4: late gains are tiny against f.
double lifted_rosenbrock(unsigned n, const double *x, double *g, void *d) {
    return 1e4 + rosenbrock(n, x, g, d);
}
// Depends on x0 alone: two flat directions tie with zero gain.
double quartic_in_x0(unsigned, const double *x, double *, void *) {
    const double u = (x[0] - 1) * (x[0] - 1);
    return u * u + 0.25 * u;
}

// A plain sphere from a symmetric start: the line searches along the axes
// gain exactly the same, and the tie goes to the later direction.
double sphere(unsigned n, const double *x, double *, void *) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) s += x[i] * x[i];
    return s;
}
// A separable bowl lifted by 1e6: once near the minimum the gains of an inner
// iteration fall between 10 and 100 rounding units of f, where the method
// turns to random steps.
double lifted_weighted_bowl(unsigned n, const double *x, double *, void *) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) s += (i + 1) * (x[i] - 1) * (x[i] - 1);
    return 1e6 + s;
}
// A rotated quadratic with second derivatives above 1e62: every curvature
// estimate is capped at the same value, so the new axes tie in the sort.
double steep_valley(unsigned n, const double *x, double *, void *) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double u = x[i] - (i + 1 < n ? x[i + 1] : 0.5 * x[0]);
        s += (i + 1) * u * u;
    }
    return 1e64 * (s + (x[0] - 1) * (x[0] - 1));
}

struct Pin {
    const char *name;
    zefra_func f;
    std::vector<double> x0;
    double xtol_rel, ftol_rel, t0_tol;
    zefra_result result;
    int numevals;
    double fmin;
};

TEST(PraxisPinnedRuns, CountsResultsAndFinalValues) {
    const Pin pins[] = {
        {"Rosenbrock2", rosenbrock, {-1.2, 1}, 1e-10, 0, 0, ZEFRA_XTOL_REACHED, 166, 0x1.dc8p-92},
        {"Rosenbrock4", rosenbrock, {-1.2, 1, -1.2, 1}, 1e-8, 0, 0, ZEFRA_XTOL_REACHED, 382, 0x1.43d81cp-82},
        {"PowellSingular", powell_singular, {3, -1, 0, 1}, 1e-6, 0, 0, ZEFRA_XTOL_REACHED, 1205, 0x1.2945ccd2c14fap-121},
        {"TiltedValley6", tilted_valley, {0, 0, 0, 0, 0, 0}, 1e-9, 0, 0, ZEFRA_SUCCESS, 306, 0x1.84a91b38f3fcp-3},
        {"Wood", wood, {-3, -1, -3, -1}, 0, 1e-14, 0, ZEFRA_SUCCESS, 719, 0x1.89b068ep-79},
        {"OffsetSphere", offset_sphere, {1, 0.5, 0, 1.5}, 1e-12, 0, 0, ZEFRA_XTOL_REACHED, 73, 1000},
        {"LiftedRosenbrock", lifted_rosenbrock, {-1.2, 1}, 1e-12, 0, 0, ZEFRA_XTOL_REACHED, 191, 1e4},
        {"QuarticInX0", quartic_in_x0, {3, 0, 0}, 1e-10, 0, 0, ZEFRA_XTOL_REACHED, 74, 0},
        {"WoodT0", wood, {-3, -1, -3, -1}, 0, 0, 1e-5, ZEFRA_SUCCESS, 628, 0x1.9fe468194ea33p-61},
        {"SphereTiedGains", sphere, {1, 1, 1, 1}, 1e-10, 0, 0, ZEFRA_XTOL_REACHED, 155, 0x1.2da90cp-288},
        {"LiftedWeightedBowl", lifted_weighted_bowl, {0, 0, 0, 0}, 1e-10, 0, 0, ZEFRA_XTOL_REACHED, 168, 0x1.e848p+19},
        {"SteepValley", steep_valley, {0, 0, 0}, 1e-10, 0, 0, ZEFRA_XTOL_REACHED, 94, 0x1.756183c147514p+209},
    };
    for (const Pin &p : pins) {
        const unsigned n = static_cast<unsigned>(p.x0.size());
        zefra_opt opt = zefra_create(ZEFRA_LN_PRAXIS, n);
        zefra_set_min_objective(opt, p.f, nullptr);
        zefra_set_xtol_rel(opt, p.xtol_rel);
        zefra_set_ftol_rel(opt, p.ftol_rel);
        zefra_set_param(opt, "t0_tol", p.t0_tol);
        zefra_set_maxeval(opt, 100000);
        zefra_srand(11);
        std::vector<double> x = p.x0;
        const zefra_test::PinnedRun got = zefra_test::run_pinned(opt, x);
        zefra_test::expect_pinned(p.name, got, p.result, p.numevals, p.fmin);
        const double f = got.f;
        EXPECT_EQ(f, p.f(n, x.data(), nullptr, nullptr)) << p.name;
        zefra_destroy(opt);
    }
}

// An initial step below 100 times the absolute x tolerance: the largest step
// starts at that floor instead.
TEST(PraxisPinnedRuns, SmallInitialStepStartsAtTheLargestStepFloor) {
    zefra_opt opt = zefra_create(ZEFRA_LN_PRAXIS, 2);
    zefra_set_min_objective(opt, rosenbrock, nullptr);
    zefra_set_xtol_abs1(opt, 1e-3);
    const double step[] = {0.01, 0.01};
    zefra_set_initial_step(opt, step);
    zefra_set_maxeval(opt, 100000);
    zefra_srand(11);
    std::vector<double> x = {-1.2, 1};
    const zefra_test::PinnedRun got = zefra_test::run_pinned(opt, x);
    zefra_test::expect_pinned("Rosenbrock2 step 0.01", got, ZEFRA_XTOL_REACHED, 193, 0x1.776262685p-68);
    EXPECT_EQ(got.f, rosenbrock(2, x.data(), nullptr, nullptr));
    zefra_destroy(opt);
}

}  // namespace
