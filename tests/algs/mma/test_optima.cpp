// Known optima reached by MMA and CCSA through the public interface, with
// the evaluation counter checked against the calls the objective saw.
#include <gtest/gtest.h>
#include <zefra.h>

#include "algs/mma/problems.h"

#include <string>
#include <vector>

using namespace mma_test;

namespace {

struct Case {
    const char *name;
    unsigned n;
    zefra_func f;
    std::vector<double> lb, ub, x0, xopt;
    double fopt;
    double xtol;  // accepted distance of each coordinate from xopt
    void (*add_constraints)(zefra_opt);
};

int kConstraintIndex[3] = {0, 1, 2};

void hs043_constraints(zefra_opt o) {
    for (int &i : kConstraintIndex)
        ASSERT_EQ(zefra_add_inequality_constraint(o, hs043_c, &i, 1e-8), ZEFRA_SUCCESS);
}
void hs076_constraints(zefra_opt o) {
    const double tol[3] = {1e-8, 1e-8, 1e-8};
    ASSERT_EQ(zefra_add_inequality_mconstraint(o, 3, hs076_c, nullptr, tol), ZEFRA_SUCCESS);
}
void cubic_constraints(zefra_opt o) {
    const double tol[2] = {1e-8, 1e-8};
    ASSERT_EQ(zefra_add_inequality_mconstraint(o, 2, cubic_c, nullptr, tol), ZEFRA_SUCCESS);
}
void no_constraints(zefra_opt) {}

const Case kCases[] = {
    {"HS043", 4, hs043_f, {-kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf}, {0, 0, 0, 0},
     {kHs043X[0], kHs043X[1], kHs043X[2], kHs043X[3]}, kHs043Min, 1e-4, hs043_constraints},
    // The same from a start that violates all three constraints.
    {"HS043InfeasibleStart", 4, hs043_f, {-10, -10, -10, -10}, {10, 10, 10, 10}, {3, 3, 3, 3},
     {kHs043X[0], kHs043X[1], kHs043X[2], kHs043X[3]}, kHs043Min, 1e-4, hs043_constraints},
    {"HS076", 4, hs076_f, {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}, {0.5, 0.5, 0.5, 0.5},
     {kHs076X[0], kHs076X[1], kHs076X[2], kHs076X[3]}, kHs076Min, 1e-5, hs076_constraints},
    // The start violates the first component (5.678 < 2.468^3).
    {"CubicInfeasibleStart", 2, cubic_f, {-kInf, 1e-6}, {kInf, kInf}, {1.234, 5.678},
     {kCubicX[0], kCubicX[1]}, std::sqrt(8.0 / 27), 1e-5, cubic_constraints},
    {"BoundedRosenbrock", 2, rosenbrock, {-2, -2}, {0.5, 2}, {-1.2, 1}, {0.5, 0.25}, 0.25, 1e-4,
     no_constraints},
    // The middle variable is fixed at 0.5 by its bounds and must never move.
    {"FixedVariable", 3, separable, {-5, 0.5, -5}, {5, 0.5, 5}, {0, 0.5, 0}, {1, 0.5, 3}, 1.125,
     1e-5, no_constraints},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Optima : public testing::TestWithParam<std::tuple<zefra_algorithm, Case>> {};

TEST_P(Optima, ReachesKnownOptimum) {
    const zefra_algorithm id = std::get<0>(GetParam());
    const Case &c = std::get<1>(GetParam());
    zefra_opt o = zefra_create(id, c.n);
    Counter count;
    ASSERT_EQ(zefra_set_min_objective(o, c.f, &count), ZEFRA_SUCCESS);
    zefra_set_lower_bounds(o, c.lb.data());
    zefra_set_upper_bounds(o, c.ub.data());
    c.add_constraints(o);
    zefra_set_xtol_rel(o, 1e-8);
    zefra_set_maxeval(o, 20000);
    std::vector<double> x = c.x0;
    double f = 0;
    const zefra_result r = zefra_optimize(o, x.data(), &f);
    EXPECT_TRUE(r == ZEFRA_XTOL_REACHED || r == ZEFRA_FTOL_REACHED)
        << zefra_result_to_string(r) << " " << (zefra_get_errmsg(o) ? zefra_get_errmsg(o) : "");
    EXPECT_NEAR(f, c.fopt, 1e-5 * (1 + std::fabs(c.fopt)));
    for (unsigned j = 0; j < c.n; ++j) EXPECT_NEAR(x[j], c.xopt[j], c.xtol) << "x[" << j << "]";
    EXPECT_EQ(zefra_get_numevals(o), count.objective_calls);
    if (std::string(c.name) == "FixedVariable") {
        EXPECT_EQ(x[1], 0.5);
    }
    zefra_destroy(o);
}

std::string case_name(const testing::TestParamInfo<Optima::ParamType> &info) {
    return std::string(std::get<0>(info.param) == ZEFRA_LD_MMA ? "MMA_" : "CCSAQ_") +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(BothMethods, Optima,
                         testing::Combine(testing::Values(ZEFRA_LD_MMA, ZEFRA_LD_CCSAQ),
                                          testing::ValuesIn(kCases)),
                         case_name);

}  // namespace

namespace {

// An infeasible start caps the multipliers at 1e40 until a feasible point is
// accepted. Only multipliers that reached the cap restart from 0 then (from
// there the unbounded dual could not come back, and CCSA would stall on
// HS043 from (3, 3, 3, 3), the case above); the others warm-start the next
// dual solve. The evaluation counts pin that: resetting every multiplier
// gives 22 (MMA) and 26 (CCSA) evaluations on this problem.
TEST(InfeasibleStart, OnlyMultipliersAtTheCapRestartFromZero) {
    struct Row {
        zefra_algorithm id;
        int evals;
    } rows[] = {{ZEFRA_LD_MMA, 32}, {ZEFRA_LD_CCSAQ, 36}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        zefra_opt o = zefra_create(row.id, 2);
        Counter count;
        zefra_set_min_objective(o, cubic_f, &count);
        const double lb[2] = {-kInf, 1e-6}, ub[2] = {kInf, kInf};
        zefra_set_lower_bounds(o, lb);
        zefra_set_upper_bounds(o, ub);
        cubic_constraints(o);
        zefra_set_xtol_rel(o, 1e-8);
        double x[2] = {1.234, 5.678}, f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_XTOL_REACHED);
        EXPECT_EQ(zefra_get_numevals(o), row.evals);
        EXPECT_NEAR(f, std::sqrt(8.0 / 27), 1e-8);
        zefra_destroy(o);
    }
}

}  // namespace
