// The evolvent of AGS: the curve visits every cell of the cube once, moving
// to a neighbouring cell at each step, and scales onto the box.
#include <gtest/gtest.h>
#include <zefra/ags.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

// Cell indices of an image of mapd: (y + 0.5)·2^m − 0.5 must be whole.
std::vector<long> cell_of(const std::vector<double> &y, int m) {
    std::vector<long> cell;
    for (double v : y) {
        const double c = (v + 0.5) * std::ldexp(1.0, m) - 0.5;
        EXPECT_EQ(c, std::round(c)) << v;
        cell.push_back(std::lround(c));
    }
    return cell;
}

struct CurveCase {
    int n, m;
};

class CurveCells : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurveCells, EveryCellOnceAndNeighboursInTurn) {
    const int n = GetParam().n, m = GetParam().m;
    const long cells = 1L << (n * m);
    std::set<std::vector<long>> seen;
    std::vector<long> previous;
    std::vector<double> y(static_cast<size_t>(n));
    for (long k = 0; k < cells; ++k) {
        // The middle of the k-th stretch of the curve.
        ags::mapd((k + 0.5) / cells, m, y.data(), n, 1);
        for (double v : y) ASSERT_TRUE(v > -0.5 && v < 0.5);
        const std::vector<long> cell = cell_of(y, m);
        ASSERT_TRUE(seen.insert(cell).second) << "cell visited twice at " << k;
        if (k > 0) {
            long distance = 0;
            for (int i = 0; i < n; ++i) distance += std::labs(cell[i] - previous[i]);
            ASSERT_EQ(distance, 1) << "jump at step " << k;
        }
        previous = cell;
    }
    EXPECT_EQ(static_cast<long>(seen.size()), cells);

    // t = 1 lies in the last cell, t = 0 in the first.
    std::vector<double> last(static_cast<size_t>(n)), end(static_cast<size_t>(n));
    ags::mapd((cells - 0.5) / cells, m, last.data(), n, 1);
    ags::mapd(1.0, m, end.data(), n, 1);
    EXPECT_EQ(cell_of(end, m), cell_of(last, m));
    ags::mapd(0.5 / cells, m, last.data(), n, 1);
    ags::mapd(0.0, m, end.data(), n, 1);
    EXPECT_EQ(cell_of(end, m), cell_of(last, m));
}

INSTANTIATE_TEST_SUITE_P(Small, CurveCells,
                         ::testing::Values(CurveCase{2, 1}, CurveCase{2, 4}, CurveCase{3, 3},
                                           CurveCase{4, 2}, CurveCase{5, 2}));

TEST(Evolvent, OneVariableIsTheSegmentItself) {
    const double lb = -3, ub = 5;
    ags::Evolvent e(1, 12, &lb, &ub);
    for (double t : {0.0, 0.1, 0.5, 0.75, 1.0}) {
        double y = 0;
        e.GetImage(t, &y);
        EXPECT_DOUBLE_EQ(y, lb + t * (ub - lb)) << t;
    }
}

TEST(Evolvent, ImagesAreScaledCellCentresAndTransformsInvert) {
    const double lb[2] = {-5, 0}, ub[2] = {10, 15};
    ags::Evolvent e(2, 12, lb, ub);
    double x[2], y[2], unit[2], back[2];
    for (double t : {0.0, 0.3, 0.5, 0.999, 1.0}) {
        e.GetImage(t, x);
        ags::mapd(t, 12, y, 2, 1);
        for (int i = 0; i < 2; ++i) {
            EXPECT_GT(x[i], lb[i]);
            EXPECT_LT(x[i], ub[i]);
            EXPECT_EQ(x[i], std::fma(ub[i] - lb[i], y[i], (lb[i] + ub[i]) * 0.5));
        }
        e.TransformToStandardCube(x, unit);
        e.TransformToSearchDomain(unit, back);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(unit[i], y[i], 1e-15);
            EXPECT_NEAR(back[i], x[i], 1e-13);
        }
    }
    // Points closer on the curve than a cell share their image.
    double a[2], b[2];
    e.GetImage(0.3, a);
    e.GetImage(0.3 + 1e-9, b);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(Evolvent, NodeEndDigits) {
    int iu[3], iv[3], l = 7, iq = 5;
    ags::node(0, 2, 8, l, iq, iu, iv);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(iq, 5);  // left alone
    for (int i = 0; i < 3; ++i) EXPECT_EQ(iu[i], -1);
    ags::node(7, 2, 8, l, iq, iu, iv);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(iu[0], 1);
    EXPECT_EQ(iv[0], 1);
    EXPECT_EQ(iu[1], -1);
    EXPECT_EQ(iv[2], 1);
}

}  // namespace
