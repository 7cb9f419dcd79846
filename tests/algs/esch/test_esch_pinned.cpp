// Seeded ESCH runs pinned to their counts, exact final values and returned
// points: a change to the crossover, the Cauchy mutation, the selection or
// the update of the best point moves at least one of them.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "algs/isres/problems.h"

using namespace evotest;

namespace {

// A staircase: the value is constant on cells of unit width, so many members
// tie with the best one and the first of them must stay the best point.
double staircase(const double *x) {
    return std::floor(std::fabs(x[0] - 0.3)) + std::floor(std::fabs(x[1] + 0.6));
}

struct Pin {
    const char *name;
    Problem problem;
    int maxeval;
    unsigned long seed;
    int numevals;
    double f;
    std::vector<double> x;  // the point returned
};

TEST(EschPinnedRuns, SeededRunsGiveTheirCountsValuesAndPoints) {
    const Pin pins[] = {
        {"Staircase", {"Staircase", staircase, {-3, -3}, {3, 3}, {2, 2}, 0}, 600, 5, 600, 0,
         {0x1.538c821c040fap-1, 0x1.1cb85fdcef7cp-5}},
        {"Branin", {"Branin", branin, {-5, 0}, {10, 15}, {2.5, 7.5}, 0.397887}, 2000, 7, 2000,
         0x1.aa8d85ee71ap-2, {0x1.2b9a727894697p+3, 0x1.3785b54dae4c2p+1}},
        {"Hartmann3", {"Hartmann3", hartmann3, {0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}, -3.86278}, 1500, 3,
         1500, -0x1.e8495b00be6dep+1, {0x1.182b66dab051bp-3, 0x1.19ea1dc0cbbccp-1, 0x1.a8ec9f5a838ap-1}},
    };
    for (const Pin &p : pins) {
        Objective obj;
        Settings s;
        s.maxeval = p.maxeval;
        s.seed = p.seed;
        const Outcome out = run(ZEFRA_GN_ESCH, p.problem, obj, s);
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED) << p.name;
        EXPECT_EQ(out.numevals, p.numevals) << p.name;
        EXPECT_EQ(out.f, p.f) << p.name;
        EXPECT_EQ(out.x, p.x) << p.name;
        if (out.f != p.f || out.x != p.x) {
            std::printf("%s: %d, %a at", p.name, out.numevals, out.f);
            for (double v : out.x) std::printf(" %a", v);
            std::printf("\n");
        }
    }
}

}  // namespace
