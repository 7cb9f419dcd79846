// COBYLA through the public interface on problems with known optima: the
// optimum is reached, every constraint holds within its tolerance, no point
// handed to the callbacks leaves the box, and the evaluation count matches.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <string>
#include <vector>

#include "cobyla_problems.h"

using namespace cobyla_test;

namespace {

struct OptimumCase {
    std::string name;
    unsigned n;
    double (*f)(unsigned, const double *);
    std::vector<double (*)(const double *)> ineq;  // g(x) <= 0
    std::vector<double (*)(const double *)> eq;    // h(x) = 0
    std::vector<double> lb, ub;                    // empty: unbounded
    std::vector<double> x0;
    double fstar;
    std::vector<double> xstar;  // empty: not checked
    double ftol;                // accuracy demanded of f
    double ctol;                // tolerance of every constraint
};

std::vector<OptimumCase> optimum_cases() {
    const double inf = HUGE_VAL;
    return {
        {"HS035", 3, hs035_f, {hs035_g}, {}, {0, 0, 0}, {inf, inf, inf}, {0.5, 0.5, 0.5},
         1.0 / 9.0, {4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0}, 1e-7, 1e-8},
        {"HS071", 4, hs071_f, {hs071_g}, {hs071_h}, {1, 1, 1, 1}, {5, 5, 5, 5}, {1, 5, 5, 1},
         17.0140173, {1.0, 4.7429994, 3.8211503, 1.3794082}, 1e-6, 1e-8},
        {"HS028", 3, hs028_f, {}, {hs028_h}, {}, {}, {-4, 1, 1}, 0.0, {0.5, -0.5, 0.5}, 1e-8,
         1e-8},
        {"HS006", 2, hs006_f, {}, {hs006_h}, {}, {}, {-1.2, 1}, 0.0, {1, 1}, 1e-8, 1e-8},
        {"RosenbrockBounded", 2, rosenbrock_f, {}, {}, {-2, -2}, {0.5, 2}, {-1.2, 1}, 0.25,
         {0.5, 0.25}, 1e-6, 0},
        {"QuadraticFree", 4, sphere_f, {}, {}, {}, {}, {0, 0, 0, 0}, 0.0, {1, 1.1, 1.2, 1.3},
         1e-8, 0},
    };
}

class KnownOptimum : public ::testing::TestWithParam<OptimumCase> {};

TEST_P(KnownOptimum, ReachesOptimumWithinBoundsAndTolerances) {
    const OptimumCase &c = GetParam();
    Recorder rec;
    rec.objective = c.f;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, c.n);
    ASSERT_NE(opt, nullptr);
    rec.opt = opt;
    ASSERT_EQ(zefra_set_min_objective(opt, recorded_objective, &rec), ZEFRA_SUCCESS);
    if (!c.lb.empty()) {
        rec.lb = c.lb;
        rec.ub = c.ub;
        ASSERT_EQ(zefra_set_lower_bounds(opt, c.lb.data()), ZEFRA_SUCCESS);
        ASSERT_EQ(zefra_set_upper_bounds(opt, c.ub.data()), ZEFRA_SUCCESS);
    }
    std::vector<Constraint> cons;
    cons.reserve(c.ineq.size() + c.eq.size());
    for (auto g : c.ineq) {
        cons.push_back({&rec, g});
        ASSERT_EQ(zefra_add_inequality_constraint(opt, recorded_constraint, &cons.back(), c.ctol),
                  ZEFRA_SUCCESS);
    }
    for (auto h : c.eq) {
        cons.push_back({&rec, h});
        ASSERT_EQ(zefra_add_equality_constraint(opt, recorded_constraint, &cons.back(), c.ctol),
                  ZEFRA_SUCCESS);
    }
    zefra_set_xtol_rel(opt, 1e-10);
    zefra_set_maxeval(opt, 20000);

    std::vector<double> x = c.x0;
    double f = NAN;
    const zefra_result r = zefra_optimize(opt, x.data(), &f);
    EXPECT_EQ(r, ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(f, c.fstar, c.ftol * (1 + std::fabs(c.fstar)));
    EXPECT_DOUBLE_EQ(f, c.f(c.n, x.data()));
    for (unsigned i = 0; i < c.xstar.size(); ++i) EXPECT_NEAR(x[i], c.xstar[i], 1e-4) << i;
    for (auto g : c.ineq) EXPECT_LE(g(x.data()), c.ctol);
    for (auto h : c.eq) EXPECT_LE(std::fabs(h(x.data())), c.ctol);
    for (unsigned i = 0; i < c.lb.size(); ++i) {
        EXPECT_GE(x[i], c.lb[i]);
        EXPECT_LE(x[i], c.ub[i]);
    }
    EXPECT_LE(rec.worst_bound_excess(), 1e-12);
    EXPECT_EQ(zefra_get_numevals(opt), rec.objective_calls);
    // Every constraint record is evaluated once per objective evaluation.
    EXPECT_EQ(rec.constraint_calls,
              rec.objective_calls * static_cast<int>(c.ineq.size() + c.eq.size()));
    zefra_destroy(opt);
}

INSTANTIATE_TEST_SUITE_P(Cobyla, KnownOptimum, ::testing::ValuesIn(optimum_cases()),
                         [](const ::testing::TestParamInfo<OptimumCase> &i) {
                             return i.param.name;
                         });

// Vector-valued constraints and a maximized objective: max x0 + x1 on the
// unit disc with x0 - x1 = 0 gives x = (1/√2, 1/√2).
void disc_and_diagonal(unsigned m, double *result, unsigned, const double *x, double *,
                       void *) {
    result[0] = x[0] * x[0] + x[1] * x[1] - 1;  // used as the inequality
    if (m > 1) result[1] = x[0] - x[1];
}

double sum_objective(unsigned, const double *x, double *, void *) { return x[0] + x[1]; }

TEST(Cobyla, VectorConstraintsAndMaximization) {
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    ASSERT_EQ(zefra_set_max_objective(opt, sum_objective, nullptr), ZEFRA_SUCCESS);
    const double tol1[1] = {1e-9};
    ASSERT_EQ(zefra_add_inequality_mconstraint(opt, 1, disc_and_diagonal, nullptr, tol1),
              ZEFRA_SUCCESS);
    ASSERT_EQ(zefra_add_equality_mconstraint(
                  opt, 1,
                  [](unsigned, double *res, unsigned, const double *x, double *, void *) {
                      res[0] = x[0] - x[1];
                  },
                  nullptr, tol1),
              ZEFRA_SUCCESS);
    zefra_set_xtol_rel(opt, 1e-10);
    double x[2] = {0, 0.5}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(f, std::sqrt(2.0), 1e-7);
    EXPECT_NEAR(x[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(x[1], std::sqrt(0.5), 1e-6);
    EXPECT_LE(x[0] * x[0] + x[1] * x[1] - 1, 1e-9);
    EXPECT_LE(std::fabs(x[0] - x[1]), 1e-9);
    zefra_destroy(opt);
}

// Variables whose bounds are equal are removed by the driver: the objective
// always sees the fixed value, and the answer keeps it.
TEST(Cobyla, FixedVariableIsNeverMoved) {
    struct Data {
        int calls = 0;
        bool always_fixed = true;
    } data;
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
    auto f = [](unsigned n, const double *x, double *, void *p) {
        auto *d = static_cast<Data *>(p);
        ++d->calls;
        if (n != 3 || x[1] != 2) d->always_fixed = false;
        return (x[0] - 0.3) * (x[0] - 0.3) + (x[2] - 0.7) * (x[2] - 0.7) + x[1];
    };
    ASSERT_EQ(zefra_set_min_objective(opt, f, &data), ZEFRA_SUCCESS);
    const double lb[3] = {0, 2, 0}, ub[3] = {1, 2, 1};
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_xtol_rel(opt, 1e-8);
    double x[3] = {0.5, 5, 0.5}, fmin = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &fmin), ZEFRA_XTOL_REACHED);
    EXPECT_TRUE(data.always_fixed);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_NEAR(x[0], 0.3, 1e-6);
    EXPECT_NEAR(x[2], 0.7, 1e-6);
    EXPECT_NEAR(fmin, 2.0, 1e-10);
    EXPECT_EQ(zefra_get_numevals(opt), data.calls);
    zefra_destroy(opt);
}

// Very different initial steps per variable: the rescaled run still solves
// the problem, and the points stay in a box that is narrow in one direction.
TEST(Cobyla, UnequalInitialStepsAndNarrowBox) {
    Recorder rec;
    rec.objective = [](unsigned, const double *x) {
        return (x[0] - 3e4) * (x[0] - 3e4) * 1e-8 + (x[1] - 2e-4) * (x[1] - 2e-4) * 1e8;
    };
    rec.lb = {0, 0};
    rec.ub = {1e5, 1e-3};
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, recorded_objective, &rec);
    zefra_set_lower_bounds(opt, rec.lb.data());
    zefra_set_upper_bounds(opt, rec.ub.data());
    const double dx[2] = {1e4, 1e-4};
    zefra_set_initial_step(opt, dx);
    zefra_set_xtol_rel(opt, 1e-10);
    double x[2] = {9e4, 9e-4}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(x[0], 3e4, 1e-2);
    EXPECT_NEAR(x[1], 2e-4, 1e-9);
    EXPECT_LE(rec.worst_bound_excess(), 1e-12);
    EXPECT_EQ(zefra_get_numevals(opt), rec.objective_calls);
    zefra_destroy(opt);
}

}  // namespace

namespace {

// Initial steps of mixed signs give negative scale factors: the rescaled box
// is reordered, and the run still stays in the box and reaches the optimum.
TEST(Cobyla, MixedSignInitialSteps) {
    Recorder rec;
    rec.objective = hs035_f;
    rec.lb = {0, 0, 0};
    rec.ub = {1.2, 5, 5};  // the first bound is active at the answer x0 = 1.2
    Constraint con{&rec, hs035_g};
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 3);
    zefra_set_min_objective(opt, recorded_objective, &rec);
    zefra_set_lower_bounds(opt, rec.lb.data());
    zefra_set_upper_bounds(opt, rec.ub.data());
    zefra_add_inequality_constraint(opt, recorded_constraint, &con, 1e-10);
    const double dx[3] = {-0.1, 0.2, -0.3};
    zefra_set_initial_step(opt, dx);
    zefra_set_xtol_rel(opt, 1e-10);
    double x[3] = {0.5, 0.5, 0.5}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_LE(rec.worst_bound_excess(), 1e-12);
    EXPECT_EQ(x[0], 1.2);
    EXPECT_LE(hs035_g(x), 1e-10);
    // With x0 = 1.2 the constraint x1 + 2 x2 <= 1.8 is active: x1 = 37/45, x2 = 22/45.
    EXPECT_NEAR(x[1], 37.0 / 45.0, 1e-6);
    EXPECT_NEAR(x[2], 22.0 / 45.0, 1e-6);
    EXPECT_DOUBLE_EQ(f, hs035_f(3, x));
    EXPECT_EQ(zefra_get_numevals(opt), rec.objective_calls);
    zefra_destroy(opt);
}

}  // namespace
