// CRS2's method pinned on fixed problems with fixed seeds: the points' hash,
// the evaluations until the global minimum is first reached and the final
// value. Any change to the reflection (which rows form the simplex, the
// reflected row) or to the local mutation moves them.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/random.h>

#include <cstdint>
#include <string>

#include "common/global_problems.h"

namespace {

using global_test::Problem;
using global_test::TestFunction;

using global_test::find;

struct PinnedCase {
    const char *function;
    unsigned long seed;
    int maxeval;
    std::uint64_t hash;  // of every evaluated point and value
    int first_hit;       // evaluations until within 1e-4 of the minimum
    double f;            // the final value
};

class CrsPinned : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(CrsPinned, EvaluatesTheSamePoints) {
    const PinnedCase c = GetParam();
    const TestFunction t = find(c.function);
    Problem s(ZEFRA_GN_CRS2_LM, t);
    zefra_set_maxeval(s.opt, c.maxeval);
    zefra_srand(c.seed);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(zefra_get_numevals(s.opt), c.maxeval);
    const std::uint64_t hash = global_test::points_hash(s.rec.history);
    const int first_hit = global_test::first_call_within(s.rec.history, t.n, t.fmin, 1e-4);
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(first_hit, c.first_hit);
    EXPECT_EQ(s.f, c.f);
}

INSTANTIATE_TEST_SUITE_P(Fixed, CrsPinned,
                         ::testing::Values(PinnedCase{"Branin", 1, 1000, 4160255920230591843ull, 390, 0.39788735775678497},
                                           PinnedCase{"SixHumpCamel", 2, 1000, 6303828383533818094ull, 320, -1.0316284534895137},
                                           PinnedCase{"Hartmann3", 3, 2000, 851138008054208193ull, 594, -3.8627821478207487},
                                           PinnedCase{"Shekel5", 4, 4000, 15884612035196683823ull, 0, -2.6304716684108942}),
                         [](const auto &info) { return std::string(info.param.function); });

}  // namespace
