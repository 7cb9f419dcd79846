/*
 * Checks per-dimension scale factors: deriving them from initial steps, dividing vectors by them
 * and multiplying back, and restoring the order of bounds that a negative factor has reversed.
 * Arrays returned by the compute and new functions belong to the caller, who frees them. A null
 * factor array means that values are copied unscaled.
 */
#include <zefra/rescale.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct RescalingCase {
    std::vector<double> dx;
    std::vector<double> expected;
};

// A factor is dx[i] / dx[0] with its sign kept, so {3, -6} gives {1, -2}. A single step gives 1
// whatever its value: even NaN, where a division would yield NaN.
TEST(Rescaling, FactorsRelativeToFirstStep) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RescalingCase cases[] = {
        {{2, 2, 2}, {1, 1, 1}},
        {{2, 4, 1}, {1, 2, 0.5}},
        {{2, 2, 4}, {1, 1, 2}},
        {{4, 2, 2}, {1, 0.5, 0.5}},
        {{3, -6}, {1, -2}},
        {{7}, {1}},
        {{nan}, {1}},
        {{0.25}, {1}},
    };
    for (const RescalingCase &c : cases) {
        const unsigned n = static_cast<unsigned>(c.dx.size());
        double *s = zefra_compute_rescaling(n, c.dx.data());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::vector<double>(s, s + n), c.expected) << "first step " << c.dx[0];
        std::free(s);
    }
    // The result for zero dimensions is not checked, since free accepts null as well as an
    // allocated block.
    std::free(zefra_compute_rescaling(0, nullptr));
}

TEST(Rescaling, RescaleAndUnscaleAreInverse) {
    const double s[] = {1, -2, 0.3, 1e-7};
    const double x[] = {1.5, -4, 0.7, 3e-3};
    double xs[4], back[4];
    zefra_rescale(4, s, x, xs);
    // Scaling divides: -4 / -2 is 2.
    EXPECT_EQ(xs[1], 2.0);
    EXPECT_EQ(xs[3], 3e-3 / 1e-7);
    zefra_unscale(4, s, xs, back);
    // Dividing and multiplying back can each round, so the comparison allows a small relative
    // error.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(back[i], x[i], 1e-15 * std::fabs(x[i])) << i;

    double *fresh = zefra_new_rescaled(4, s, x);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::memcmp(fresh, xs, sizeof xs), 0);
    std::free(fresh);

    // No factors: both directions copy, also in place.
    double copy[4];
    zefra_rescale(4, nullptr, x, copy);
    EXPECT_EQ(std::memcmp(copy, x, sizeof x), 0);
    zefra_unscale(4, nullptr, x, copy);
    EXPECT_EQ(std::memcmp(copy, x, sizeof x), 0);
    // Input and output may be the same array; copy still holds x from the call above.
    zefra_rescale(4, s, copy, copy);
    EXPECT_EQ(std::memcmp(copy, xs, sizeof xs), 0);
    fresh = zefra_new_rescaled(4, nullptr, x);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::memcmp(fresh, x, sizeof x), 0);
    std::free(fresh);
}

TEST(Rescaling, ReorderBoundsAfterNegativeFactor) {
    // Dividing by -0.5 turns the bounds 1 and 3 into -2 and -6, which must be exchanged. In the
    // last dimension both become 3, so their order does not matter.
    const double s[] = {2, -0.5, -1};
    const double lb[] = {-1, 1, -3}, ub[] = {4, 3, -3};
    double slb[3], sub[3];
    zefra_rescale(3, s, lb, slb);
    zefra_rescale(3, s, ub, sub);
    EXPECT_GT(slb[1], sub[1]);
    zefra_reorder_bounds(3, slb, sub);
    EXPECT_EQ(std::vector<double>(slb, slb + 3), (std::vector<double>{-0.5, -6, 3}));
    EXPECT_EQ(std::vector<double>(sub, sub + 3), (std::vector<double>{2, -2, 3}));
    zefra_reorder_bounds(0, nullptr, nullptr);
}

// The sort has its own header now; callers that include only this one still
// find it here.
int compare_ints(void *, const void *a, const void *b) {
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
}

TEST(Rescaling, HeaderStillDeclaresTheSort) {
    int v[3] = {3, 1, 2};
    zefra_qsort_r(v, 3, sizeof(int), nullptr, compare_ints);
    EXPECT_EQ(std::vector<int>(v, v + 3), (std::vector<int>{1, 2, 3}));
}

} // namespace
