// The least-squares building blocks of the SLSQP subproblem, on small
// problems with known solutions and multipliers.
#include <gtest/gtest.h>

// The routines are internal to the library; compile them into the test.
#include <cmath>
#include <limits>
#include <vector>

#include "algs/slsqp/lsq.cpp"

namespace {

using namespace slsqp_detail;

const double kInf = std::numeric_limits<double>::infinity();

TEST(SlsqpNonnegLsq, ActiveBoundAndItsDual) {
    // min ‖A·x − b‖, x ≥ 0: the free solution (2, −1) moves to (1.5, 0).
    std::vector<double> A = {1, 0, 1, /* column 2 */ 0, 1, 1};
    std::vector<double> b = {2, -1, 1};
    double x[2], wdual[2], z[3];
    int index[2];
    double rnorm = -1;
    ASSERT_EQ(slsqp_nonneg_lsq(A.data(), 3, 3, 2, b.data(), x, rnorm, wdual, z, index), 1);
    EXPECT_NEAR(x[0], 1.5, 1e-14);
    EXPECT_EQ(x[1], 0);
    EXPECT_NEAR(rnorm, std::sqrt(1.5), 1e-14);
    EXPECT_LE(wdual[1], 0);  // no descent along the bound x2 = 0
    EXPECT_EQ(index[0], 0);  // positive set first
}

TEST(SlsqpNonnegLsq, EmptyProblemIsRejected) {
    double A[1] = {1}, b[1] = {1}, x[1], w[1], z[1];
    int index[1];
    double rnorm = 0;
    EXPECT_EQ(slsqp_nonneg_lsq(A, 1, 0, 1, b, x, rnorm, w, z, index), 2);
    EXPECT_EQ(slsqp_nonneg_lsq(A, 1, 1, 0, b, x, rnorm, w, z, index), 2);
}

TEST(SlsqpRankLsq, MinimalLengthSolutionOfRankDeficientSystem) {
    // x1 + x2 = (1, 2, 3) in the least-squares sense: pseudo-rank 1, the
    // minimal-length solution (1, 1), residual norm √2.
    std::vector<double> A = {1, 1, 1, 1, 1, 1};
    std::vector<double> B = {1, 2, 3};
    double rnorm = -1, h[2], g[2];
    int ip[2], krank = -1;
    slsqp_rank_lsq(A.data(), 3, 3, 2, B.data(), 3, 1, kRankTolerance, krank, &rnorm, h, g, ip);
    EXPECT_EQ(krank, 1);
    EXPECT_NEAR(B[0], 1, 1e-14);
    EXPECT_NEAR(B[1], 1, 1e-14);
    EXPECT_NEAR(rnorm, std::sqrt(2.0), 1e-14);

    // Full rank and consistent: the exact solution with zero residual.
    A = {1, 0, 1, 0, 1, 1};
    B = {2, -1, 1};
    slsqp_rank_lsq(A.data(), 3, 3, 2, B.data(), 3, 1, kRankTolerance, krank, &rnorm, h, g, ip);
    EXPECT_EQ(krank, 2);
    EXPECT_NEAR(B[0], 2, 1e-14);
    EXPECT_NEAR(B[1], -1, 1e-14);
    EXPECT_NEAR(rnorm, 0, 1e-14);
}

TEST(SlsqpLeastDistance, SolutionMultipliersAndIncompatibility) {
    // min ½|x|², x1 + x2 ≥ 2: x = (1, 1) with multiplier 1.
    double G[2] = {1, 1};
    double h[1] = {2};
    double x[2], xnorm = -1;
    std::vector<double> w((2 + 1) * (1 + 2) + 2);
    int jw[1];
    ASSERT_EQ(slsqp_least_distance(G, 1, 1, 2, h, x, xnorm, w.data(), jw), 1);
    EXPECT_NEAR(x[0], 1, 1e-14);
    EXPECT_NEAR(x[1], 1, 1e-14);
    EXPECT_NEAR(xnorm, std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(w[0], 1, 1e-14);

    // x ≥ 1 and −x ≥ 0 cannot both hold.
    double G2[2] = {1, -1};
    double h2[2] = {1, 0};
    double x2[1];
    std::vector<double> w2((1 + 1) * (2 + 2) + 4);
    int jw2[2];
    EXPECT_EQ(slsqp_least_distance(G2, 2, 2, 1, h2, x2, xnorm, w2.data(), jw2), 4);
}

// min ‖x − (1, 2, 3)‖ subject to x1 + x2 + x3 = 3 and x3 ≤ upper (as −x3 ≥ −upper).
struct EqLsqResult {
    int mode;
    double x[3];
    double w[2];
};

EqLsqResult solve_projection(double upper) {
    double C[3] = {1, 1, 1};
    double d[1] = {3};
    double E[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double f[3] = {1, 2, 3};
    double G[3] = {0, 0, -1};
    double h[1] = {-upper};
    std::vector<double> w(slsqp_eq_lsq_work_size(1, 3, 1, 3));
    int jw[3];
    EqLsqResult r{};
    double xnorm = 0;
    r.mode = slsqp_eq_lsq(C, d, E, f, G, h, 1, 1, 3, 3, 1, 1, 3, r.x, xnorm, w.data(), jw);
    r.w[0] = w[0];
    r.w[1] = w[1];
    return r;
}

TEST(SlsqpEqLsq, ProjectionWithInactiveAndActiveInequality) {
    // Inactive bound: the projection onto the plane, (0, 1, 2), zero multiplier.
    EqLsqResult r = solve_projection(10);
    ASSERT_EQ(r.mode, 1);
    EXPECT_NEAR(r.x[0], 0, 1e-14);
    EXPECT_NEAR(r.x[1], 1, 1e-14);
    EXPECT_NEAR(r.x[2], 2, 1e-14);
    EXPECT_NEAR(r.w[0], -1, 1e-14);
    EXPECT_EQ(r.w[1], 0);

    // Active bound x3 ≤ 1.5: x = (0.25, 1.25, 1.5); the multipliers satisfy
    // Eᵀ(E·x − f) = Cᵀλ + Gᵀμ with λ = −0.75, μ = 0.75.
    r = solve_projection(1.5);
    ASSERT_EQ(r.mode, 1);
    EXPECT_NEAR(r.x[0], 0.25, 1e-14);
    EXPECT_NEAR(r.x[1], 1.25, 1e-14);
    EXPECT_NEAR(r.x[2], 1.5, 1e-14);
    EXPECT_NEAR(r.w[0], -0.75, 1e-14);
    EXPECT_NEAR(r.w[1], 0.75, 1e-14);
}

TEST(SlsqpEqLsq, BadEqualitySystems) {
    std::vector<double> w(64);
    int jw[8];
    double x[2], xnorm = 0;
    // Two equality rows for one variable.
    {
        double C[2] = {1, 1}, d[2] = {1, 2}, E[1] = {1}, f[1] = {0};
        EXPECT_EQ(
            slsqp_eq_lsq(C, d, E, f, nullptr, nullptr, 2, 2, 1, 1, 1, 0, 1, x, xnorm, w.data(), jw),
            2);
    }
    // Rows (1, 0) and (2, 0) in two variables: rank 1.
    {
        double C[4] = {1, 2, 0, 0}, d[2] = {1, 1}, E[4] = {1, 0, 0, 1}, f[2] = {0, 0};
        EXPECT_EQ(
            slsqp_eq_lsq(C, d, E, f, nullptr, nullptr, 2, 2, 2, 2, 1, 0, 2, x, xnorm, w.data(), jw),
            6);
    }
}

TEST(SlsqpQpSubproblem, InfiniteBoundsDoNotConstrainTheStep) {
    // min ½|s|² − s1 − s2 with s1 ≤ 0.5 and no other bound: s = (0.5, 1);
    // only the finite upper bound carries a multiplier.
    const int n = 2;
    double L[4] = {1, 0, 1, 0};  // identity, packed, plus the relaxation slot
    double g[2] = {-1, -1};
    double A[2] = {0, 0};  // no constraint rows (la = 1)
    double xl[2] = {-kInf, -kInf};
    double xu[2] = {0.5, kInf};
    double s[2], y[4];
    std::vector<double> w(slsqp_qp_work_size(0, 0, n));
    std::vector<int> jw(2 * n);
    ASSERT_EQ(
        slsqp_qp_subproblem(0, 0, n, 4, 1, L, g, A, nullptr, xl, xu, s, y, w.data(), jw.data()), 1);
    EXPECT_NEAR(s[0], 0.5, 1e-14);
    EXPECT_NEAR(s[1], 1, 1e-14);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[1], 0);
    EXPECT_NEAR(y[2], 0.5, 1e-14);
    EXPECT_EQ(y[3], 0);
}

TEST(SlsqpQpSubproblem, RelaxationWeightIsTheExtraEntryItself) {
    // One variable and the relaxation variable σ: min ½s² + ½(100σ)² subject
    // to s + σ − 1 ≥ 0, so σ = 1/(1 + 100²) and s = 1 − σ.
    double L[2] = {1, 100};
    double g[2] = {0, 0};
    double A[2] = {1, 1};  // one row: ∂/∂s, then the relaxation column
    double c[1] = {-1};
    double xl[2] = {-10, 0};
    double xu[2] = {10, 1};
    double s[2], y[3];
    std::vector<double> w(slsqp_qp_work_size(1, 0, 2));
    std::vector<int> jw(8);
    ASSERT_EQ(slsqp_qp_subproblem(1, 0, 2, 2, 1, L, g, A, c, xl, xu, s, y, w.data(), jw.data()), 1);
    EXPECT_NEAR(s[1], 1.0 / 10001, 1e-15);
    EXPECT_NEAR(s[0], 1 - 1.0 / 10001, 1e-13);
}

// B = L·D·Lᵀ of packed factors of order n.
std::vector<double> reconstruct(int n, const double *packed) {
    std::vector<double> L(n * n, 0.0), D(n);
    int k = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = j; i < n; ++i, ++k) {
            if (i == j) {
                D[j] = packed[k];
                L[i + j * n] = 1;
            } else {
                L[i + j * n] = packed[k];
            }
        }
    }
    std::vector<double> B(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int l = 0; l < n; ++l) B[i + j * n] += L[i + l * n] * D[l] * L[j + l * n];
    return B;
}

TEST(SlsqpLdlRank1, PositiveThenNegativeUpdate) {
    const int n = 3;
    double packed[6] = {1, 0, 0, 1, 0, 1};  // identity
    const double z0[3] = {1, 2, 3};
    double z[3], w[3];
    std::copy(z0, z0 + 3, z);
    slsqp_ldl_rank1(n, packed, z, 2.0, w);
    std::vector<double> B = reconstruct(n, packed);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(B[i + j * n], (i == j) + 2 * z0[i] * z0[j], 1e-12) << i << j;

    // Removing half of it again keeps the factors positive definite.
    std::copy(z0, z0 + 3, z);
    slsqp_ldl_rank1(n, packed, z, -1.0, w);
    B = reconstruct(n, packed);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(B[i + j * n], (i == j) + z0[i] * z0[j], 1e-12) << i << j;
    for (int k : {0, 3, 5}) EXPECT_GT(packed[k], 0);
}

}  // namespace
