// MLSL's method pinned on fixed problems: seeded (or Sobol) runs evaluate the
// same points in the same order, so the points' hash, the evaluations until
// the global minimum is first reached and the final value are fixed figures.
// Any change to the critical distance, the fraction of samples examined, the
// distance bookkeeping or the boundary rule moves them.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/random.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/global_problems.h"

namespace {

using global_test::Problem;
using global_test::TestFunction;

// Terraces: equal values everywhere on each of 16 squares, so many samples
// tie and their order in the walk decides which ones are searched from.
double terraces(const double *x, double *grad) {
    if (grad) grad[0] = grad[1] = 0;
    return std::floor(4 * x[0]) + std::floor(4 * x[1]);
}

TestFunction find(const char *name) {
    if (std::string(name) == "Terraces") return {"Terraces", 2, terraces, 0, 1, {}, {}, 0.0};
    return global_test::find(name);
}

struct PinnedCase {
    zefra_algorithm mlsl;
    zefra_algorithm local;
    const char *function;
    int maxeval;
    std::uint64_t hash;   // of every evaluated point and value
    int first_hit;        // evaluations until within 1e-6 of the minimum
    double f;             // the final value
};

class MlslPinned : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(MlslPinned, EvaluatesTheSamePoints) {
    const PinnedCase c = GetParam();
    const TestFunction t = find(c.function);
    Problem s(c.mlsl, t);
    zefra_opt local = zefra_create(c.local, t.n);
    zefra_set_xtol_rel(local, 1e-8);
    ASSERT_EQ(zefra_set_local_optimizer(s.opt, local), ZEFRA_SUCCESS);
    zefra_destroy(local);
    zefra_set_maxeval(s.opt, c.maxeval);
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(zefra_get_numevals(s.opt), c.maxeval);
    EXPECT_EQ(global_test::points_hash(s.rec.history), c.hash)
        << "the local searches run on " << zefra_algorithm_name(c.local)
        << "; a change there moves these figures too";
    EXPECT_EQ(global_test::first_call_within(s.rec.history, t.n, t.fmin, 1e-6), c.first_hit);
    EXPECT_EQ(s.f, c.f);
}

INSTANTIATE_TEST_SUITE_P(
    Fixed, MlslPinned,
    ::testing::Values(
        PinnedCase{ZEFRA_GN_MLSL, ZEFRA_LN_NELDERMEAD, "SixHumpCamel", 1500, 2051838186308730812ull, 57, -1.0316284534898774},
        PinnedCase{ZEFRA_GN_MLSL_LDS, ZEFRA_LN_NELDERMEAD, "Branin", 1500, 9323149585364018698ull, 58, 0.39788735772973816},
        PinnedCase{ZEFRA_GN_MLSL, ZEFRA_LN_BOBYQA, "Shekel5", 3000, 18068019103961946895ull, 71, -10.153199679058229},
        PinnedCase{ZEFRA_GD_MLSL, ZEFRA_LD_LBFGS, "Hartmann3", 1500, 10652125646805653364ull, 19, -3.8627821478207558},
        PinnedCase{ZEFRA_GN_MLSL, ZEFRA_LN_NELDERMEAD, "Terraces", 1500, 8605421472525884309ull, 10, 0}),
    [](const auto &info) { return std::string(info.param.function); });

// A sample within dbound R of a bound of the box starts no local search: the
// caller's start point on the lower corner, the best of the first five
// samples of a bowl whose minimum is that corner, is skipped, and the first
// local search starts from another sample.
double corner_bowl(const double *x, double *) { return x[0] * x[0] + x[1] * x[1]; }

TEST(MlslBoundary, SampleOnTheBoundaryStartsNoLocalSearch) {
    const TestFunction t{"CornerBowl", 2, corner_bowl, 0, 1, {}, {}, 0.0};
    Problem s(ZEFRA_GN_MLSL, t);
    zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_xtol_rel(local, 1e-6);
    zefra_set_local_optimizer(s.opt, local);
    zefra_destroy(local);
    zefra_set_maxeval(s.opt, 400);
    s.x = {0.0, 0.0};
    zefra_srand(7);
    EXPECT_EQ(s.run(), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(s.f, 0.0);
    const std::vector<double> &h = s.rec.history;
    ASSERT_GE(h.size(), 18u);
    // The sixth evaluation is where the first local search starts.
    EXPECT_FALSE(h[15] == 0.0 && h[16] == 0.0) << h[15] << " " << h[16];
}

}  // namespace
