// CCSA with preconditioners: the objective's and a constraint's Hessian
// enter the quadratic models, which a second optimizer then solves.
#include <gtest/gtest.h>
#include <zefra.h>

#include "algs/mma/problems.h"

#include <cmath>
#include <string>

using namespace mma_test;

namespace {

// Runs ZEFRA_LD_CCSAQ on three small problems with known optima: a rotated quadratic, a separable
// function with one variable fixed, and a linear objective over a disc. The Hessian callbacks
// write the product of the Hessian with v into vpre, so no matrix is ever stored. Objective calls
// are counted through the data pointer. The quadratic and the disc runs also capture the solver's
// verbose output and count lines in it, so those checks depend on the exact text printed.
constexpr unsigned kN = 5;
// The eigenvalues of A: H is symmetric and its own inverse, so the rotation leaves them unchanged.
const double kCurvatures[kN] = {1, 5, 25, 125, 1000};
// Lies well inside the box [-10, 10] used below, so no bound is active at the optimum.
const double kMinimizer[kN] = {1, -1, 0.5, 2, -0.3};

// A = H D H with the Householder reflector H = I - (2/n) 1 1': a full,
// ill-conditioned (cond 1e3) Hessian.
void apply_hessian(const double *v, double *av) {
    // Multiplying by H subtracts 2/n times the sum of the entries from each entry: (1, 0, 0, 0, 0)
    // has s = 1 and becomes (0.6, -0.4, -0.4, -0.4, -0.4). The same is done again with t after
    // scaling. Since av is written only in the last loop, it may be the same array as v.
    double s = 0;
    for (unsigned j = 0; j < kN; ++j) s += v[j];
    double hv[kN];
    for (unsigned j = 0; j < kN; ++j) hv[j] = kCurvatures[j] * (v[j] - 2.0 / kN * s);
    double t = 0;
    for (unsigned j = 0; j < kN; ++j) t += hv[j];
    for (unsigned j = 0; j < kN; ++j) av[j] = hv[j] - 2.0 / kN * t;
}

// (x - x*)' A (x - x*) / 2.
double quadratic(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    double d[kN], ad[kN];
    for (unsigned j = 0; j < kN; ++j) d[j] = x[j] - kMinimizer[j];
    // One product serves both results: A d is the gradient, and half of d'A d is the value.
    apply_hessian(d, ad);
    double f = 0;
    for (unsigned j = 0; j < kN; ++j) {
        f += 0.5 * d[j] * ad[j];
        if (g) g[j] = ad[j];
    }
    return f;
}

// The point is ignored because the Hessian of a quadratic is the same everywhere.
void exact_hessian(unsigned, const double *, const double *v, double *vpre, void *) {
    apply_hessian(v, vpre);
}

// Outer iterations and the final point of one run.
struct Outcome {
    zefra_result result;
    int outer;
    double x[kN];
};

Outcome solve_quadratic(bool preconditioned) {
    Counter count;
    zefra_opt o = zefra_create(ZEFRA_LD_CCSAQ, kN);
    if (preconditioned)
        zefra_set_precond_min_objective(o, quadratic, exact_hessian, &count);
    else
        zefra_set_min_objective(o, quadratic, &count);
    zefra_set_lower_bounds1(o, -10);
    zefra_set_upper_bounds1(o, 10);
    zefra_set_xtol_rel(o, 1e-9);
    zefra_set_maxeval(o, 20000);
    zefra_set_param(o, "verbosity", 1);
    // Value initialization also sets the starting point, x = 0.
    Outcome out{};
    double f;
    // The capture must enclose the whole run, because the outer iterations are known only from the
    // lines printed at verbosity 1.
    testing::internal::CaptureStdout();
    out.result = zefra_optimize(o, out.x, &f);
    const std::string text = testing::internal::GetCapturedStdout();
    out.outer = count_lines(text, "CCSA outer iteration: rho -> ");
    EXPECT_EQ(zefra_get_numevals(o), count.objective_calls);
    zefra_destroy(o);
    return out;
}

TEST(CcsaPrecond, ExactHessianGivesSameOptimumInFewerOuterIterations) {
    const Outcome plain = solve_quadratic(false);
    const Outcome precond = solve_quadratic(true);
    EXPECT_EQ(plain.result, ZEFRA_XTOL_REACHED);
    EXPECT_EQ(precond.result, ZEFRA_XTOL_REACHED);
    for (unsigned j = 0; j < kN; ++j) {
        EXPECT_NEAR(plain.x[j], kMinimizer[j], 1e-5) << j;
        EXPECT_NEAR(precond.x[j], kMinimizer[j], 1e-6) << j;
    }
    EXPECT_LE(precond.outer, 10);
    // With 10 preconditioned iterations the plain run needs at least 101. The strict comparison
    // also fails if no line matched in either run, as 0 < 0 is false.
    EXPECT_LT(precond.outer * 10, plain.outer)
        << "preconditioned " << precond.outer << ", plain " << plain.outer;
}

// For n = 3 the diagonal is 2, 1, 2/3.
void separable_hessian(unsigned n, const double *, const double *v, double *vpre, void *) {
    for (unsigned j = 0; j < n; ++j) vpre[j] = 2 * v[j] / (j + 1.0);
}

TEST(CcsaPrecond, FixedVariableStaysPutInThePreconditionedModel) {
    Counter count;
    zefra_opt o = zefra_create(ZEFRA_LD_CCSAQ, 3);
    zefra_set_precond_min_objective(o, separable, separable_hessian, &count);
    // Equal bounds of 0.5 fix the second variable; its result is compared exactly below, so not
    // even rounding may move it.
    const double lb[3] = {-5, 0.5, -5}, ub[3] = {5, 0.5, 5};
    zefra_set_lower_bounds(o, lb);
    zefra_set_upper_bounds(o, ub);
    zefra_set_xtol_rel(o, 1e-9);
    zefra_set_maxeval(o, 1000);
    double x[3] = {0, 0.5, 0}, f = 0;
    EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(x[0], 1, 1e-7);
    EXPECT_EQ(x[1], 0.5);
    EXPECT_NEAR(x[2], 3, 1e-7);
    EXPECT_NEAR(f, 1.125, 1e-10);
    EXPECT_LE(count.objective_calls, 30);  // exact Hessian: a few Newton steps
    zefra_destroy(o);
}

// x1^2 + x2^2 - 1 <= 0 with its Hessian 2I as preconditioner.
double disc(unsigned, const double *x, double *g, void *) {
    if (g) {
        g[0] = 2 * x[0];
        g[1] = 2 * x[1];
    }
    return x[0] * x[0] + x[1] * x[1] - 1;
}
void disc_hessian(unsigned, const double *, const double *v, double *vpre, void *) {
    vpre[0] = 2 * v[0];
    vpre[1] = 2 * v[1];
}
double minus_sum(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (g) g[0] = g[1] = -1;
    return -x[0] - x[1];
}

TEST(CcsaPrecond, PreconditionedConstraintReachesOptimumWithZeroMultipliers) {
    Counter count;
    zefra_opt o = zefra_create(ZEFRA_LD_CCSAQ, 2);
    zefra_set_min_objective(o, minus_sum, &count);
    // Without the constraint the linear objective would run to the corner (2, 2) of the box, so
    // the test stops here if adding it fails.
    ASSERT_EQ(zefra_add_precond_inequality_constraint(o, disc, disc_hessian, nullptr, 1e-10),
              ZEFRA_SUCCESS);
    zefra_set_lower_bounds1(o, -2);
    zefra_set_upper_bounds1(o, 2);
    zefra_set_xtol_rel(o, 1e-9);
    zefra_set_maxeval(o, 5000);
    zefra_set_param(o, "verbosity", 1);
    double x[2] = {0, 0}, f = 0;
    testing::internal::CaptureStdout();
    const zefra_result r = zefra_optimize(o, x, &f);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(x[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(x[1], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(f, -std::sqrt(2.0), 1e-6);
    EXPECT_EQ(zefra_get_numevals(o), count.objective_calls);
    // The primal subproblem solver leaves the dual multipliers at 0.
    const int y_lines = count_lines(text, "    CCSA y[0]=");
    // Guards the next check, which would also hold if no multiplier line had been printed.
    EXPECT_GT(y_lines, 0);
    EXPECT_EQ(count_lines(text, "    CCSA y[0]=0, gc[0]="), y_lines);
    zefra_destroy(o);
}

}  // namespace
