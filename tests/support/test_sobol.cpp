// Tests of the Sobol low-discrepancy generator.
#include <zefra.h>
#include <zefra/random.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Ties the generator to the pointer's lifetime, so it is also released when a failed ASSERT leaves
// the test early.
struct SobolDeleter {
    void operator()(zefra_sobol_s *s) const { zefra_sobol_destroy(s); }
};
using SobolPtr = std::unique_ptr<zefra_sobol_s, SobolDeleter>;

// The pointer is null when the dimension is refused, so callers test it before use.
SobolPtr make_sobol(unsigned sdim)
{
    return SobolPtr(zefra_sobol_create(sdim));
}

// Both limits are probed from either side. 4000000000 fits a 32-bit unsigned but not a signed int,
// so code that converted it to signed could mistake it for a negative number.
TEST(Sobol, CreateAcceptsOneTo1111Dimensions)
{
    struct Case {
        unsigned sdim;
        bool ok;
    };
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{1111, true}, Case{1112, false},
                   Case{4000000000u, false}}) {
        SobolPtr s = make_sobol(c.sdim);
        EXPECT_EQ(s != nullptr, c.ok) << "sdim = " << c.sdim;
        if (s) {
            EXPECT_EQ(s->sdim, c.sdim);
            // n counts the points produced so far.
            EXPECT_EQ(s->n, 0u);
        }
    }
    zefra_sobol_destroy(nullptr);
}

TEST(Sobol, FirstPointsInThreeDimensions)
{
    // The sequence starts at the midpoint, without the origin. The coordinates are exact binary
    // fractions, so they can be compared for equality.
    const double expected[5][3] = {{0.5, 0.5, 0.5},
                                   {0.75, 0.25, 0.75},
                                   {0.25, 0.75, 0.25},
                                   {0.375, 0.375, 0.625},
                                   {0.875, 0.875, 0.125}};
    SobolPtr s = make_sobol(3);
    ASSERT_TRUE(s);
    for (int k = 0; k < 5; ++k) {
        double x[3];
        zefra_sobol_next01(s.get(), x);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(x[i], expected[k][i]) << "point " << k << ", coordinate " << i;
    }
}

// The last two dimensions start from m = (1, 3, 3, ...) and (1, 1, 3, ...).
TEST(Sobol, LastDimensionsUseTheEndOfTheTable)
{
    const double expected[4][2] = {{0.5, 0.5}, {0.25, 0.75}, {0.75, 0.25}, {0.625, 0.125}};
    SobolPtr s = make_sobol(1111);
    ASSERT_TRUE(s);
    std::vector<double> x(1111);
    for (int k = 0; k < 4; ++k) {
        zefra_sobol_next01(s.get(), x.data());
        EXPECT_EQ(x[1109], expected[k][0]) << "point " << k;
        EXPECT_EQ(x[1110], expected[k][1]) << "point " << k;
    }
}

// The first 2^k - 1 points, together with the origin, put exactly one point in
// every interval [j / 2^k, (j + 1) / 2^k) of every coordinate.  This checks the
// direction numbers of all 1111 dimensions.
TEST(Sobol, EveryDimensionIsStratified)
{
    constexpr unsigned kDims = 1111;
    constexpr int kLevel = 10;
    constexpr int kCells = 1 << kLevel;
    SobolPtr s = make_sobol(kDims);
    ASSERT_TRUE(s);
    std::vector<std::vector<int>> hits(kDims, std::vector<int>(kCells, 0));
    std::vector<double> x(kDims);
    // The origin is not generated, so 1023 calls complete the block of 1024 points.
    for (int k = 0; k < kCells - 1; ++k) {
        zefra_sobol_next01(s.get(), x.data());
        for (unsigned i = 0; i < kDims; ++i) {
            ASSERT_GT(x[i], 0.0) << "dimension " << i;
            ASSERT_LT(x[i], 1.0) << "dimension " << i;
            // Truncating x * 1024 gives the cell number: 0.75 falls into cell 768.
            ++hits[i][static_cast<int>(x[i] * kCells)];
        }
    }
    for (unsigned i = 0; i < kDims; ++i) {
        // Cell 0 belongs to the origin, so no generated point may fall into it.
        EXPECT_EQ(hits[i][0], 0) << "dimension " << i;
        for (int j = 1; j < kCells; ++j)
            ASSERT_EQ(hits[i][j], 1) << "dimension " << i << ", cell " << j;
    }
}

// The first 2^k points of dimensions (0, 1) form a (0, k, 2)-net: every
// elementary box of area 2^-k holds exactly one of them, origin included.
TEST(Sobol, FirstTwoDimensionsFormANet)
{
    constexpr int kLevel = 8;
    constexpr int kPoints = 1 << kLevel;
    SobolPtr s = make_sobol(2);
    ASSERT_TRUE(s);
    // The origin is added by hand, and the 255 calls below bring the set to 256 points.
    std::vector<double> px{0.0}, py{0.0};
    for (int k = 1; k < kPoints; ++k) {
        double x[2];
        zefra_sobol_next01(s.get(), x);
        px.push_back(x[0]);
        py.push_back(x[1]);
    }
    // Each a is another shape of box with the same area: a = 3 gives 8 columns and 32 rows, again
    // 256 boxes.
    for (int a = 0; a <= kLevel; ++a) {
        const int nx = 1 << a, ny = 1 << (kLevel - a);
        // A box is numbered column * ny + row. With a = 3 the point (0.5, 0.25) lands in 4 * 32 +
        // 8 = 136.
        std::vector<int> boxes(kPoints, 0);
        for (int k = 0; k < kPoints; ++k)
            ++boxes[static_cast<int>(px[k] * nx) * ny + static_cast<int>(py[k] * ny)];
        for (int cnt : boxes)
            ASSERT_EQ(cnt, 1) << "boxes " << nx << " x " << ny;
    }
}

// The power is strictly below n, so 64 discards 32 while 65 discards 64. For 0 and 1 one point is
// still discarded.
TEST(Sobol, SkipDiscardsTheLargestPowerOfTwoBelowN)
{
    struct Case {
        unsigned n, discarded;
    };
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{5, 4}, Case{64, 32},
                   Case{65, 64}, Case{100, 64}}) {
        SobolPtr skipped = make_sobol(4), manual = make_sobol(4);
        ASSERT_TRUE(skipped && manual);
        double x[4], y[4];
        // x receives the last discarded point, which is compared with the manual generator's last
        // one.
        zefra_sobol_skip(skipped.get(), c.n, x);
        for (unsigned k = 0; k < c.discarded; ++k)
            zefra_sobol_next01(manual.get(), y);
        EXPECT_EQ(skipped->n, c.discarded) << "n = " << c.n;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(x[i], y[i]) << "n = " << c.n << ": last discarded point";
        // Agreement on the following point shows that the internal state matches too, not just the
        // output.
        zefra_sobol_next01(skipped.get(), x);
        zefra_sobol_next01(manual.get(), y);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(x[i], y[i]) << "n = " << c.n << ": next point";
    }
    double scratch[1];
    // A null generator must be tolerated.
    zefra_sobol_skip(nullptr, 10, scratch);
}

TEST(Sobol, NextMapsToTheBox)
{
    // The second dimension has equal bounds, so its coordinate must stay at 10. The first point,
    // 0.5 in each unit coordinate, maps to (1, 10, 0.0005).
    const double lb[3] = {-1.0, 10.0, 0.0}, ub[3] = {3.0, 10.0, 1e-3};
    SobolPtr boxed = make_sobol(3), unit = make_sobol(3);
    ASSERT_TRUE(boxed && unit);
    for (int k = 0; k < 20; ++k) {
        double x[3], u[3];
        zefra_sobol_next(boxed.get(), x, lb, ub);
        zefra_sobol_next01(unit.get(), u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(x[i], lb[i] + (ub[i] - lb[i]) * u[i]) << "point " << k;
            EXPECT_GE(x[i], lb[i]);
            EXPECT_LE(x[i], ub[i]);
        }
    }
}

TEST(Sobol, ExhaustedCounterFallsBackToPseudoRandomPoints)
{
    constexpr std::uint32_t kLast = 0xffffffffu;
    SobolPtr s = make_sobol(2);
    ASSERT_TRUE(s);
    // Setting the counter close to its limit spares the test from generating some four billion
    // points.
    s->n = kLast - 3;
    double x[2];
    zefra_sobol_skip(s.get(), 0xffffffffu, x);  // stops at the end of the counter
    EXPECT_EQ(s->n, kLast);

    zefra_srand(42);
    // The declarators are evaluated from left to right, so u0 matches coordinate 0 and u1
    // coordinate 1.
    const double u0 = zefra_urand(0, 1), u1 = zefra_urand(0, 1);
    // Seeding again replays the same two numbers for the generator's fallback.
    zefra_srand(42);
    zefra_sobol_next01(s.get(), x);
    EXPECT_EQ(x[0], u0);
    EXPECT_EQ(x[1], u1);
    // The counter stays at its limit instead of wrapping round to 0.
    EXPECT_EQ(s->n, kLast);
}

}  // namespace
