// Seeded ISRES runs pinned to their results, counts and exact final values:
// a change to the penalty, the stochastic ranking, the mutation or the
// differential step moves at least one of them.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cstdio>
#include <vector>

#include "algs/isres/problems.h"

using namespace evotest;

namespace {

// Hock and Schittkowski 71: x0 x3 (x0 + x1 + x2) + x2 on [1, 5]^4 with
// x0 x1 x2 x3 >= 25 and |x|^2 = 40; the minimum is 17.0140173.
double hs071(const double *x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; }
double hs071_product(const double *x) { return 25 - x[0] * x[1] * x[2] * x[3]; }
double hs071_sphere(const double *x) {
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
}
// Two inequalities on the Branin box that cut off its three minima; most
// members satisfy one of them, which must then add nothing to the penalty.
double branin_cut_left(const double *x) { return 2 - x[0] - 0.2 * x[1]; }
double branin_cut_right(const double *x) { return x[0] - 8 + 0.1 * x[1]; }

struct Pin {
    const char *name;
    Problem problem;
    std::vector<Constraint> ineq, eq;
    int maxeval;
    unsigned long seed;
    zefra_result result;
    int numevals;
    double f;
};

TEST(IsresPinnedRuns, SeededRunsGiveTheirCountsAndFinalValues) {
    std::vector<Pin> pins = {
        {"HS071", {"HS071", hs071, {1, 1, 1, 1}, {5, 5, 5, 5}, {1, 5, 5, 1}, 17.0140173},
         {{hs071_product, 0}}, {{hs071_sphere, 1e-4}}, 6000, 7, ZEFRA_MAXEVAL_REACHED, 6000, 0x1.32869c3f8194ap+4},
        {"BraninCut", {"BraninCut", branin, {-5, 0}, {10, 15}, {2.5, 7.5}, 0.397887},
         {{branin_cut_left, 0}, {branin_cut_right, 0}}, {}, 3000, 11, ZEFRA_MAXEVAL_REACHED, 3000, 0x1.988c27edc28ep-2},
        {"Hartmann3", {"Hartmann3", hartmann3, {0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}, -3.86278},
         {}, {}, 2000, 3, ZEFRA_MAXEVAL_REACHED, 2000, -0x1.eb9fd13e222aep+1},
    };
    for (Pin &p : pins) {
        Objective obj;
        Settings s;
        s.maxeval = p.maxeval;
        s.seed = p.seed;
        s.inequalities = &p.ineq;
        s.equalities = &p.eq;
        const Outcome out = run(ZEFRA_GN_ISRES, p.problem, obj, s);
        EXPECT_EQ(out.result, p.result) << p.name;
        EXPECT_EQ(out.numevals, p.numevals) << p.name;
        EXPECT_EQ(out.f, p.f) << p.name;
        if (out.numevals != p.numevals || out.f != p.f)
            std::printf("%s: %d, %a (result %d)\n", p.name, out.numevals, out.f, out.result);
        EXPECT_EQ(out.f, p.problem.value(out.x.data())) << p.name;
    }
}

}  // namespace
