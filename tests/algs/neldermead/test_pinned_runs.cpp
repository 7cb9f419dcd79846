// Deterministic runs pinned to their evaluation counts, results and final
// values: any change to a step of either simplex method (the contraction
// rule, the x test, the subspace choice, the step update of Sbplx) moves at
// least one of them. The problems use only +, - and *, so the values do not
// depend on the mathematics library.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cstdio>
#include <string>
#include <vector>

#include "problems.h"

using namespace nmtest;

namespace {

double powell_singular(const double *x) {
    const double a = x[0] + 10 * x[1], b = x[2] - x[3], c = x[1] - 2 * x[2], d = x[0] - x[3];
    return a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
}
double wood(const double *x) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0], c = x[3] - x[2] * x[2], d = 1 - x[2];
    const double e = x[1] - 1, g = x[3] - 1;
    return 100 * a * a + b * b + 90 * c * c + d * d + 10.1 * (e * e + g * g) + 19.8 * e * g;
}
double rosen2(const double *x) { return rosenbrock(2, x); }
double rosen5(const double *x) { return rosenbrock(5, x); }
// A convex quadratic whose minimum (2, -3, 0.5) is outside the box [-1, 1]^3
// in the first two coordinates; the third coordinate starts at its optimum.
double boxed_bowl(const double *x) {
    return (x[0] - 2) * (x[0] - 2) + (x[1] + 3) * (x[1] + 3) + x[0] * x[1] +
           4 * (x[2] - 0.5) * (x[2] - 0.5);
}
// Separable, with x2 and x3 already at their optimum: Sbplx meets coordinates
// that do not move in a cycle.
double parked(const double *x) {
    return (x[0] - 1) * (x[0] - 1) + 2 * (x[1] + 1) * (x[1] + 1) + 3 * x[2] * x[2] +
           x[3] * x[3] * (1 + x[0] * x[0]) + 0.5 * (x[4] - 2) * (x[4] - 2);
}

struct Pin {
    const char *name;
    zefra_algorithm alg;
    double (*f)(const double *);
    std::vector<double> x0;
    Settings settings;
    zefra_result result;
    int numevals;
    double fmin;  // exact final value
};

Settings with(double xtol_rel, double ftol_rel = 0, std::vector<double> lb = {},
              std::vector<double> ub = {}, int maxeval = 0) {
    Settings s;
    s.xtol_rel = xtol_rel;
    s.ftol_rel = ftol_rel;
    s.lb = std::move(lb);
    s.ub = std::move(ub);
    s.maxeval = maxeval;
    return s;
}

const std::vector<Pin> &pins() {
    static const std::vector<Pin> table = {
        {"NM_Rosenbrock", ZEFRA_LN_NELDERMEAD, rosen2, {-1.2, 1}, with(1e-10),
         ZEFRA_XTOL_REACHED, 267, 0x1.b3e33532p-68},
        {"NM_RosenbrockFtol", ZEFRA_LN_NELDERMEAD, rosen2, {-1.2, 1}, with(0, 1e-12),
         ZEFRA_XTOL_REACHED, 308, 0x1.1ee8p-87},
        {"NM_PowellSingular", ZEFRA_LN_NELDERMEAD, powell_singular, {3, -1, 0, 1}, with(1e-4),
         ZEFRA_XTOL_REACHED, 1601, 0x1.9f84b6658de17p-213},
        {"NM_Wood", ZEFRA_LN_NELDERMEAD, wood, {-3, -1, -3, -1}, with(1e-10),
         ZEFRA_XTOL_REACHED, 810, 0x1.6efba95316664p-66},
        {"NM_BoxedBowl", ZEFRA_LN_NELDERMEAD, boxed_bowl, {0, 0, 0}, with(1e-9, 0, {-1, -1, -1}, {1, 1, 1}),
         ZEFRA_XTOL_REACHED, 12, 0x1.4p+2},
        {"NM_Rosenbrock5", ZEFRA_LN_NELDERMEAD, rosen5, {-1.2, 1, -1.2, 1, -1.2}, with(1e-8),
         ZEFRA_XTOL_REACHED, 937, 0x1.894f73741d188p-54},
        {"Sbplx_Rosenbrock", ZEFRA_LN_SBPLX, rosen2, {-1.2, 1}, with(1e-10),
         ZEFRA_XTOL_REACHED, 477, 0x1.eaee27ec2p-69},
        {"Sbplx_Rosenbrock5", ZEFRA_LN_SBPLX, rosen5, {-1.2, 1, -1.2, 1, -1.2}, with(1e-5, 0, {}, {}, 3000),
         ZEFRA_MAXEVAL_REACHED, 3000, 0x1.a4e9506e959eep-1},
        {"Sbplx_Parked", ZEFRA_LN_SBPLX, parked, {0, 0, 0, 0, 2}, with(1e-8),
         ZEFRA_XTOL_REACHED, 449, 0x0p+0},
        {"Sbplx_BoxedBowl", ZEFRA_LN_SBPLX, boxed_bowl, {0, 0, 0}, with(1e-9, 0, {-1, -1, -1}, {1, 1, 1}),
         ZEFRA_XTOL_REACHED, 142, 0x1p+2},
        {"Sbplx_Wood", ZEFRA_LN_SBPLX, wood, {-3, -1, -3, -1}, with(1e-6, 0, {}, {}, 5000),
         ZEFRA_MAXEVAL_REACHED, 5000, 0x1.c67913ccd3b6p-9},
        {"Sbplx_PowellSingular", ZEFRA_LN_SBPLX, powell_singular, {3, -1, 0, 1}, with(1e-3),
         ZEFRA_XTOL_REACHED, 19346, 0x1.e860d57e2217ap-20},
    };
    return table;
}

TEST(SimplexPinnedRuns, CountsResultsAndFinalValues) {
    for (const Pin &p : pins()) {
        Objective obj;
        obj.value = p.f;
        const Outcome out = run(p.alg, obj, p.x0, p.settings);
        EXPECT_EQ(out.result, p.result) << p.name;
        EXPECT_EQ(out.numevals, p.numevals) << p.name;
        EXPECT_EQ(out.f, p.fmin) << p.name;
        EXPECT_EQ(out.f, p.f(out.x.data())) << p.name;
        if (out.numevals != p.numevals || out.f != p.fmin)
            std::printf("%s: %d, %a (result %d)\n", p.name, out.numevals, out.f, out.result);
    }
}

}  // namespace
