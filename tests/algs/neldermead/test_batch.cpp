// Batch evaluation in Nelder-Mead and Sbplx: which points go to the batch
// evaluator together, and that the run asks for exactly the serial run's
// points in their order.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <vector>

#include "common/batch_log.h"

using zefra_test::expect_same_run_and_points;
using zefra_test::LoggedRun;
using zefra_test::run_logged;

namespace {

// A kinked bowl with ripples: Nelder-Mead shrinks its simplex on it.
double rippled_kink(const double *x, unsigned n) {
    double v = 0;
    for (unsigned i = 0; i < n; ++i) v += std::fabs(x[i] - 0.3 * i) + 0.3 * std::cos(20 * x[i]);
    return v;
}

zefra_opt make(zefra_algorithm id, unsigned n, int maxeval) {
    zefra_opt opt = zefra_create(id, n);
    zefra_set_lower_bounds1(opt, -2);
    zefra_set_upper_bounds1(opt, 2);
    zefra_set_xtol_rel(opt, 1e-10);
    zefra_set_maxeval(opt, maxeval);
    std::vector<double> step(n);
    for (unsigned i = 0; i < n; ++i) step[i] = 0.3 + 0.1 * i;
    zefra_set_initial_step(opt, step.data());
    return opt;
}

// The starting point and the first vertex go together; the later initial
// vertices step from the best point so far and come one by one; every shrink
// hands over its n moved vertices at once.
TEST(NelderMeadBatch, StartWithFirstVertexThenEachShrinkInOneCall) {
    const unsigned n = 3;
    const std::vector<double> x0 = {-1.2, 1.0, 0.5};
    auto value = [](const double *x) { return rippled_kink(x, n); };
    auto opt = [] { return make(ZEFRA_LN_NELDERMEAD, n, 500); };
    const LoggedRun serial = run_logged(opt, value, x0, false);
    const LoggedRun batched = run_logged(opt, value, x0, true);
    expect_same_run_and_points(serial, batched);
    EXPECT_EQ(serial.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(serial.numevals, 229);
    EXPECT_EQ(serial.f, 1.1153467801264902);

    const std::vector<unsigned> &sizes = batched.log.batch_sizes;
    ASSERT_EQ(sizes.size(), 7u);
    EXPECT_EQ(sizes[0], 2u);
    const std::vector<double> start = {-1.2, 1.0, 0.5, -1.2 + 0.3, 1.0, 0.5};
    EXPECT_EQ(batched.log.batches[0], start);
    for (std::size_t k = 1; k < sizes.size(); ++k) EXPECT_EQ(sizes[k], n) << "batch " << k;
    int batched_points = 0;
    for (unsigned m : sizes) batched_points += static_cast<int>(m);
    EXPECT_EQ(batched.log.objective_calls + batched_points, serial.numevals);
}

// On a plateau the simplex collapses at the bounds until a shrink meets a
// vertex that no longer moves: that shrink hands over only the vertices
// before it, and the run ends there as the serial run does.
TEST(NelderMeadBatch, ShrinkEndingAtADegenerateVertex) {
    auto value = [](const double *x) {
        return std::fabs(x[0] - 0.5) + std::fabs(x[1] - 0.5) + std::floor(3 * x[2]);
    };
    auto opt = [] {
        zefra_opt o = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
        zefra_set_lower_bounds1(o, 0);
        zefra_set_upper_bounds1(o, 1);
        zefra_set_xtol_rel(o, 0);
        zefra_set_maxeval(o, 20000);
        return o;
    };
    const std::vector<double> x0 = {0.26, 0.14, 0.88};
    const LoggedRun serial = run_logged(opt, value, x0, false);
    const LoggedRun batched = run_logged(opt, value, x0, true);
    expect_same_run_and_points(serial, batched);
    EXPECT_EQ(serial.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(serial.numevals, 323);
    EXPECT_EQ(batched.log.batch_sizes, (std::vector<unsigned>{2, 1}));
}

// Each subspace's run hands over full points: the subspace coordinates with
// the others as they stand; its first vertex alone, its shrinks whole.
TEST(SbplxBatch, SubspaceSetsAsFullPoints) {
    const unsigned n = 4;
    const std::vector<double> x0 = {-1.2, 1.0, 0.5, -0.3};
    auto value = [](const double *x) { return rippled_kink(x, n); };
    auto opt = [] { return make(ZEFRA_LN_SBPLX, n, 500); };
    const LoggedRun serial = run_logged(opt, value, x0, false);
    const LoggedRun batched = run_logged(opt, value, x0, true);
    expect_same_run_and_points(serial, batched);
    EXPECT_EQ(serial.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(serial.numevals, 484);
    EXPECT_EQ(serial.f, -0.61670557246386126);

    const std::vector<unsigned> &sizes = batched.log.batch_sizes;
    ASSERT_FALSE(sizes.empty());
    bool shrink_seen = false;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        EXPECT_TRUE(sizes[k] == 1 || sizes[k] == 2) << "batch " << k << " of " << sizes[k];
        EXPECT_EQ(batched.log.batches[k].size(), sizes[k] * n);
        shrink_seen = shrink_seen || sizes[k] == 2;
    }
    EXPECT_TRUE(shrink_seen);
    // The first subspace's first vertex: x0 moved along one coordinate only.
    const std::vector<double> &first = batched.log.batches[0];
    int moved = 0;
    for (unsigned i = 0; i < n; ++i) moved += first[i] != x0[i];
    EXPECT_EQ(moved, 1);
}

}  // namespace
