// StoGO's method pinned on fixed problems: the plain variant is
// deterministic, the randomized one seeded, so the points' hash, the
// evaluations until the global minimum is first reached and the final value
// are fixed figures. Any change to which boxes are discarded, how they are
// split or which minimizers are kept as candidates moves them.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/random.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/global_problems.h"
#include "problems.h"

namespace {

using stogo_test::Problem;
using stogo_test::TestFunction;

TestFunction find(const char *name) {
    for (const TestFunction &t : stogo_test::standard_functions())
        if (std::string(t.name) == name) return t;
    return {};
}

struct PinnedCase {
    zefra_algorithm algorithm;
    const char *function;
    int maxeval;
    std::uint64_t hash;  // of every evaluated point and value
    int first_hit;       // evaluations until within 1e-4 of the minimum
    double f;            // the final value
};

class StogoPinned : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(StogoPinned, EvaluatesTheSamePoints) {
    const PinnedCase c = GetParam();
    const TestFunction t = find(c.function);
    Problem p(c.algorithm, t);
    zefra_set_maxeval(p.opt, c.maxeval);
    zefra_srand(7);
    p.run();
    std::vector<double> history;
    for (std::size_t i = 0; i < p.rec.points.size(); ++i) {
        history.insert(history.end(), p.rec.points[i].begin(), p.rec.points[i].end());
        history.push_back(p.rec.values[i]);
    }
    const std::uint64_t hash = global_test::points_hash(history);
    const int first_hit = global_test::first_call_within(history, t.n, t.fmin, 1e-4);
    EXPECT_EQ(zefra_get_numevals(p.opt), c.maxeval);
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(first_hit, c.first_hit);
    EXPECT_EQ(p.f, c.f);
}

INSTANTIATE_TEST_SUITE_P(
    Fixed, StogoPinned,
    ::testing::Values(PinnedCase{ZEFRA_GD_STOGO, "Branin", 1500, 10398243264779324260ull, 7, 0.39788735772988026},
                      PinnedCase{ZEFRA_GD_STOGO, "SixHumpCamel", 1500, 1736216771944572340ull, 8, -1.031628453488578},
                      PinnedCase{ZEFRA_GD_STOGO, "Hartmann3", 3000, 13626464532558571028ull, 18, -3.8627821478199591},
                      PinnedCase{ZEFRA_GD_STOGO, "Shekel5", 3000, 6617819841448957909ull, 34, -10.15319966958425},
                      PinnedCase{ZEFRA_GD_STOGO_RAND, "GoldsteinPrice", 1500, 13784500444027326812ull, 33, 3.0000000000142411}),
    [](const auto &info) {
        return std::string(info.param.algorithm == ZEFRA_GD_STOGO ? "Plain" : "Rand") +
               info.param.function;
    });

}  // namespace
