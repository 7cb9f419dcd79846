// SLSQP through the public interface: known optima of constrained test
// problems, the best-point rule, the stopping rules and non-finite input.
#include <gtest/gtest.h>
#include <zefra.h>
#include <zefra/algorithms.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Counts the calls of a callback, with and without gradient.
struct Counter {
    int calls = 0;
    int with_gradient = 0;
    void count(const double *grad) {
        ++calls;
        if (grad) ++with_gradient;
    }
};

// An optimizer that is destroyed with the test.
struct Opt {
    zefra_opt o;
    explicit Opt(unsigned n) : o(zefra_create(ZEFRA_LD_SLSQP, n)) {}
    ~Opt() { zefra_destroy(o); }
    operator zefra_opt() const { return o; }
};

// ---------------------------------------------------------------- HS071
// min x1·x4·(x1 + x2 + x3) + x3, x1·x2·x3·x4 ≥ 25, Σ x_i² = 40, 1 ≤ x ≤ 5.
struct Hs071Log {
    Counter f, ineq, eq;
    // Every evaluated point with its objective and the two constraint values.
    std::vector<std::vector<double>> points;
    std::vector<double> values;
};

double hs071_f(unsigned, const double *x, double *grad, void *data) {
    auto *log = static_cast<Hs071Log *>(data);
    if (log) {
        log->f.count(grad);
        log->points.emplace_back(x, x + 4);
    }
    const double v = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
    if (log) log->values.push_back(v);
    if (grad) {
        grad[0] = x[3] * (2 * x[0] + x[1] + x[2]);
        grad[1] = x[0] * x[3];
        grad[2] = x[0] * x[3] + 1;
        grad[3] = x[0] * (x[0] + x[1] + x[2]);
    }
    return v;
}

double hs071_ineq_value(const double *x) { return 25 - x[0] * x[1] * x[2] * x[3]; }
double hs071_eq_value(const double *x) {
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
}

double hs071_ineq(unsigned, const double *x, double *grad, void *data) {
    if (data) static_cast<Hs071Log *>(data)->ineq.count(grad);
    if (grad) {
        grad[0] = -x[1] * x[2] * x[3];
        grad[1] = -x[0] * x[2] * x[3];
        grad[2] = -x[0] * x[1] * x[3];
        grad[3] = -x[0] * x[1] * x[2];
    }
    return hs071_ineq_value(x);
}

double hs071_eq(unsigned, const double *x, double *grad, void *data) {
    if (data) static_cast<Hs071Log *>(data)->eq.count(grad);
    if (grad) {
        for (int i = 0; i < 4; ++i) grad[i] = 2 * x[i];
    }
    return hs071_eq_value(x);
}

void setup_hs071(zefra_opt o, Hs071Log *log, double tol) {
    zefra_set_min_objective(o, hs071_f, log);
    zefra_set_lower_bounds1(o, 1);
    zefra_set_upper_bounds1(o, 5);
    zefra_add_inequality_constraint(o, hs071_ineq, log, tol);
    zefra_add_equality_constraint(o, hs071_eq, log, tol);
}

TEST(SlsqpOptima, Hs071WithOneEqualityAndOneInequality) {
    Opt o(4);
    Hs071Log log;
    setup_hs071(o, &log, 1e-8);
    zefra_set_xtol_rel(o, 1e-10);
    double x[4] = {1, 5, 5, 1};
    double f = 0;
    EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(f, 17.0140173, 1e-6);
    const double expected[4] = {1.0, 4.7429994, 3.8211503, 1.3794082};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], expected[i], 1e-6) << i;
    EXPECT_LE(hs071_ineq_value(x), 1e-8);
    EXPECT_LE(std::fabs(hs071_eq_value(x)), 1e-8);
    // Every objective evaluation is counted once; the constraints are
    // evaluated at the same points, with gradients exactly when it is.
    EXPECT_EQ(zefra_get_numevals(o), log.f.calls);
    EXPECT_EQ(log.ineq.calls, log.f.calls);
    EXPECT_EQ(log.eq.calls, log.f.calls);
    EXPECT_EQ(log.ineq.with_gradient, log.f.with_gradient);
    EXPECT_LT(log.f.calls, 60);
    for (const auto &p : log.points) {
        for (double v : p) {
            EXPECT_GE(v, 1.0);
            EXPECT_LE(v, 5.0);
        }
    }
}

// ---------------------------------------------------------------- HS035
// min 9 − 8x1 − 6x2 − 4x3 + 2x1² + 2x2² + x3² + 2x1x2 + 2x1x3,
// x1 + x2 + 2x3 ≤ 3, x ≥ 0; optimum 1/9 at (4/3, 7/9, 4/9).
double hs035_f(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
        grad[1] = -6 + 4 * x[1] + 2 * x[0];
        grad[2] = -4 + 2 * x[2] + 2 * x[0];
    }
    return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
           2 * x[0] * x[1] + 2 * x[0] * x[2];
}

double hs035_c(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = 1;
        grad[1] = 1;
        grad[2] = 2;
    }
    return x[0] + x[1] + 2 * x[2] - 3;
}

TEST(SlsqpOptima, Hs035LinearInequalityAndBounds) {
    Opt o(3);
    zefra_set_min_objective(o, hs035_f, nullptr);
    zefra_set_lower_bounds1(o, 0);
    zefra_add_inequality_constraint(o, hs035_c, nullptr, 1e-10);
    zefra_set_ftol_abs(o, 1e-14);
    double x[3] = {0.5, 0.5, 0.5};
    double f = 0;
    EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_FTOL_REACHED);
    EXPECT_NEAR(f, 1.0 / 9, 1e-9);
    EXPECT_NEAR(x[0], 4.0 / 3, 1e-6);
    EXPECT_NEAR(x[1], 7.0 / 9, 1e-6);
    EXPECT_NEAR(x[2], 4.0 / 9, 1e-6);
    EXPECT_LE(x[0] + x[1] + 2 * x[2] - 3, 1e-10);
}

// ---------------------------------------------------------------- HS028, HS006
// HS028: min (x1 + x2)² + (x2 + x3)², x1 + 2x2 + 3x3 = 1; optimum 0 at (0.5, −0.5, 0.5).
double hs028_f(unsigned, const double *x, double *grad, void *) {
    const double a = x[0] + x[1];
    const double b = x[1] + x[2];
    if (grad) {
        grad[0] = 2 * a;
        grad[1] = 2 * a + 2 * b;
        grad[2] = 2 * b;
    }
    return a * a + b * b;
}

double hs028_h(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = 1;
        grad[1] = 2;
        grad[2] = 3;
    }
    return x[0] + 2 * x[1] + 3 * x[2] - 1;
}

// HS006: min (1 − x1)², 10·(x2 − x1²) = 0; optimum 0 at (1, 1).
double hs006_f(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = -2 * (1 - x[0]);
        grad[1] = 0;
    }
    return (1 - x[0]) * (1 - x[0]);
}

double hs006_h(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = -20 * x[0];
        grad[1] = 10;
    }
    return 10 * (x[1] - x[0] * x[0]);
}

struct EqualityCase {
    const char *name;
    unsigned n;
    zefra_func f, h;
    std::vector<double> start, solution;
    zefra_result expected;
};

TEST(SlsqpOptima, EqualityConstrainedProblems) {
    const EqualityCase cases[] = {
        {"HS028", 3, hs028_f, hs028_h, {-4, 1, 1}, {0.5, -0.5, 0.5}, ZEFRA_FTOL_REACHED},
        {"HS006", 2, hs006_f, hs006_h, {-1.2, 1}, {1, 1}, ZEFRA_FTOL_REACHED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opt o(c.n);
        zefra_set_min_objective(o, c.f, nullptr);
        zefra_add_equality_constraint(o, c.h, nullptr, 1e-10);
        zefra_set_xtol_rel(o, 1e-10);
        zefra_set_ftol_abs(o, 1e-16);
        std::vector<double> x = c.start;
        double f = -1;
        EXPECT_EQ(zefra_optimize(o, x.data(), &f), c.expected);
        EXPECT_NEAR(f, 0, 1e-10);
        for (unsigned i = 0; i < c.n; ++i) EXPECT_NEAR(x[i], c.solution[i], 1e-5) << i;
        EXPECT_LE(std::fabs(c.h(c.n, x.data(), nullptr, nullptr)), 1e-8);
    }
}

// ---------------------------------------------------------------- vector constraints
// min (x1 − 3)² + x2² + x3² with a two-component inequality constraint
// (x1 + x2 ≤ 1, x1 − x2 ≤ 0; both active at (0.5, 0.5, 0)) or a two-component
// equality constraint (x1 + x2 + x3 = 3, x1 − x2 = 1; solution (2, 1, 0)).
double shifted_square(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = 2 * (x[0] - 3);
        grad[1] = 2 * x[1];
        grad[2] = 2 * x[2];
    }
    return (x[0] - 3) * (x[0] - 3) + x[1] * x[1] + x[2] * x[2];
}

void corner(unsigned, double *result, unsigned, const double *x, double *grad, void *) {
    result[0] = x[0] + x[1] - 1;
    result[1] = x[0] - x[1];
    if (grad) {
        const double g[6] = {1, 1, 0, 1, -1, 0};
        std::copy(g, g + 6, grad);
    }
}

void plane_and_line(unsigned, double *result, unsigned, const double *x, double *grad, void *) {
    result[0] = x[0] + x[1] + x[2] - 3;
    result[1] = x[0] - x[1] - 1;
    if (grad) {
        const double g[6] = {1, 1, 1, 1, -1, 0};
        std::copy(g, g + 6, grad);
    }
}

TEST(SlsqpOptima, VectorValuedConstraints) {
    struct Case {
        const char *name;
        bool equality;
        zefra_mfunc c;
        double solution[3];
        double fmin;
    } cases[] = {
        {"two inequalities", false, corner, {0.5, 0.5, 0}, 6.5},
        {"two equalities", true, plane_and_line, {2, 1, 0}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opt o(3);
        zefra_set_min_objective(o, shifted_square, nullptr);
        const double tol[2] = {1e-10, 1e-10};
        if (c.equality) {
            zefra_add_equality_mconstraint(o, 2, c.c, nullptr, tol);
        } else {
            zefra_add_inequality_mconstraint(o, 2, c.c, nullptr, tol);
        }
        zefra_set_xtol_rel(o, 1e-12);
        double x[3] = {0, 0, 0};
        double f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_XTOL_REACHED);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], c.solution[i], 1e-9) << i;
        EXPECT_NEAR(f, c.fmin, 1e-9);
    }
}

// ---------------------------------------------------------------- Rosenbrock
struct Box {
    double lo[2], hi[2];
    int outside = 0;  // evaluations outside the box
    Counter f;
};

double rosenbrock(unsigned, const double *x, double *grad, void *data) {
    auto *box = static_cast<Box *>(data);
    box->f.count(grad);
    for (int i = 0; i < 2; ++i) {
        if (x[i] < box->lo[i] || x[i] > box->hi[i]) ++box->outside;
    }
    const double a = x[1] - x[0] * x[0];
    const double b = 1 - x[0];
    if (grad) {
        grad[0] = -400 * x[0] * a - 2 * b;
        grad[1] = 200 * a;
    }
    return 100 * a * a + b * b;
}

TEST(SlsqpOptima, RosenbrockWithAndWithoutActiveBounds) {
    struct Case {
        const char *name;
        Box box;
        double solution[2];
        double fmin;
        zefra_result expected;
    } cases[] = {
        {"unconstrained", {{-kInf, -kInf}, {kInf, kInf}, 0, {}}, {1, 1}, 0, ZEFRA_XTOL_REACHED},
        {"x1 <= 0.5", {{-1.5, -1.5}, {0.5, 1.5}, 0, {}}, {0.5, 0.25}, 0.25, ZEFRA_XTOL_REACHED},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opt o(2);
        zefra_set_min_objective(o, rosenbrock, &c.box);
        zefra_set_lower_bounds(o, c.box.lo);
        zefra_set_upper_bounds(o, c.box.hi);
        zefra_set_xtol_rel(o, 1e-10);
        zefra_set_maxeval(o, 500);
        double x[2] = {-1.2, 1};
        double f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), c.expected);
        EXPECT_NEAR(x[0], c.solution[0], 1e-6);
        EXPECT_NEAR(x[1], c.solution[1], 1e-6);
        EXPECT_NEAR(f, c.fmin, 1e-10);
        EXPECT_EQ(c.box.outside, 0);  // trial points never leave the bounds
        EXPECT_EQ(zefra_get_numevals(o), c.box.f.calls);
    }
}

// ---------------------------------------------------------------- best point
// The point a run returns, by the rule: feasible points first, the lowest
// objective among them; otherwise the least infeasible point.
struct Recorded {
    std::vector<double> x;
    double f;
};

Recorded reference_best(const Hs071Log &log, double tol) {
    bool have_feasible = false;
    double best_infeas = kInf;
    Recorded best{{}, kInf};
    for (std::size_t k = 0; k < log.points.size(); ++k) {
        const double *x = log.points[k].data();
        const double f = log.values[k];
        const double viol = std::max({0.0, hs071_ineq_value(x), std::fabs(hs071_eq_value(x))});
        const bool feasible = hs071_ineq_value(x) <= tol && std::fabs(hs071_eq_value(x)) <= tol;
        bool better;
        if (feasible) {
            better = !have_feasible || f < best.f;
        } else {
            better = !have_feasible && (viol < best_infeas || (viol == best_infeas && f < best.f));
        }
        if (better) {
            best = {log.points[k], f};
            best_infeas = viol;
            have_feasible = feasible;
        }
    }
    return best;
}

TEST(SlsqpBestPoint, RunStoppedByMaxevalReturnsTheBestRecordedPoint) {
    // Started far from feasible, the early iterates trade objective for
    // feasibility: the returned point must be the least infeasible one seen
    // (or the best feasible one, once there is one), not the last or the
    // lowest.
    for (int maxeval = 1; maxeval <= 12; ++maxeval) {
        SCOPED_TRACE(maxeval);
        Opt o(4);
        Hs071Log log;
        setup_hs071(o, &log, 1e-6);
        zefra_set_maxeval(o, maxeval);
        double x[4] = {2, 2, 2, 2};
        double f = 0;
        ASSERT_EQ(zefra_optimize(o, x, &f), ZEFRA_MAXEVAL_REACHED);
        ASSERT_EQ(zefra_get_numevals(o), maxeval);
        ASSERT_EQ(log.f.calls, maxeval);
        const Recorded best = reference_best(log, 1e-6);
        EXPECT_EQ(f, best.f);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], best.x[i]) << i;
    }
}

TEST(SlsqpBestPoint, StopvalCountsOnlyFeasiblePoints) {
    // HS071 values below 17 occur only at infeasible points.
    Opt o(4);
    Hs071Log log;
    setup_hs071(o, &log, 1e-8);
    zefra_set_stopval(o, 17.5);
    double x[4] = {1, 5, 5, 1};
    double f = 0;
    EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(f, 17.5);
    EXPECT_LE(hs071_ineq_value(x), 1e-8);
    EXPECT_LE(std::fabs(hs071_eq_value(x)), 1e-8);
}

// ---------------------------------------------------------------- budgets, forced stop
struct StopAt {
    zefra_opt opt = nullptr;
    int when = 0;  // call number at which to request the stop
    Counter f, c;
    bool in_constraint = false;
};

double stopping_f(unsigned n, const double *x, double *grad, void *data) {
    auto *s = static_cast<StopAt *>(data);
    s->f.count(grad);
    if (!s->in_constraint && s->f.calls == s->when) zefra_force_stop(s->opt);
    return hs071_f(n, x, grad, nullptr);
}

double stopping_c(unsigned n, const double *x, double *grad, void *data) {
    auto *s = static_cast<StopAt *>(data);
    s->c.count(grad);
    if (s->in_constraint && s->c.calls == s->when) zefra_force_stop(s->opt);
    return hs071_ineq(n, x, grad, nullptr);
}

TEST(SlsqpStopping, ForcedStopInObjectiveOrConstraint) {
    for (bool in_constraint : {false, true}) {
        SCOPED_TRACE(in_constraint);
        Opt o(4);
        StopAt s;
        s.opt = o;
        s.when = 4;
        s.in_constraint = in_constraint;
        zefra_set_min_objective(o, stopping_f, &s);
        zefra_set_lower_bounds1(o, 1);
        zefra_set_upper_bounds1(o, 5);
        zefra_add_inequality_constraint(o, stopping_c, &s, 1e-8);
        zefra_add_equality_constraint(o, hs071_eq, nullptr, 1e-8);
        double x[4] = {1, 5, 5, 1};
        double f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_FORCED_STOP);
        EXPECT_EQ(zefra_get_numevals(o), 4);
        EXPECT_EQ(s.f.calls, 4);
        EXPECT_EQ(s.c.calls, in_constraint ? 4 : 3);  // not after a stop in the objective
        // The point of the interrupted evaluation is not recorded.
        EXPECT_TRUE(std::isfinite(f));
        EXPECT_NEAR(f, hs071_f(4, x, nullptr, nullptr), 0.0);
    }
}

// ---------------------------------------------------------------- evaluation pattern
double half_square(unsigned n, const double *x, double *grad, void *data) {
    static_cast<Counter *>(data)->count(grad);
    double v = 0;
    for (unsigned i = 0; i < n; ++i) {
        v += 0.5 * x[i] * x[i];
        if (grad) grad[i] = x[i];
    }
    return v;
}

TEST(SlsqpEvaluations, FirstTrialAcceptedCostsOneEvaluation) {
    // The first quasi-Newton step of ½|x|² lands on the minimum: the trial
    // evaluation already carries the gradient and is not repeated. No
    // direction descends from there, and with a single accepted iterate there
    // is nothing to test convergence on, but the subproblem's step is exactly
    // zero: the first-order conditions hold, so the run is a success.
    Opt o(2);
    Counter c;
    zefra_set_min_objective(o, half_square, &c);
    zefra_set_ftol_rel(o, 1e-12);
    double x[2] = {1, -2};
    double f = 1;
    EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_get_numevals(o), 2);
    EXPECT_EQ(c.calls, 2);
    EXPECT_EQ(c.with_gradient, 2);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 0);
}

// ---------------------------------------------------------------- no descent direction
// x1 + x2 on [1, 2] × [1, 10] from (1.5, 5): the accepted iterates are
// (1, 4), (1, 11/9) and (1, 1), where no direction descends. The run may
// then report tolerance convergence only when the last two distinct ones pass
// the convergence test with tenfold tolerances (|Δf| = 2/9, |Δx|₁ = 2/9
// against |x|₁ = 2); comparing the last point with itself would pass any
// tolerance. (1, 1) is the vertex where the subproblem's step is exactly zero,
// so a run whose tolerances fail there is a SUCCESS, not a roundoff limit.
double linear_sum(unsigned, const double *x, double *grad, void *) {
    if (grad) grad[0] = grad[1] = 1;
    return x[0] + x[1];
}

TEST(SlsqpStopping, NoDescentDirectionTestsTheLastTwoIteratesWithTenfoldTolerances) {
    struct Case {
        const char *name;
        double ftol_rel, ftol_abs, xtol_rel;
        zefra_result expected;
    } cases[] = {
        {"ftol_abs passes tenfold", 0, 0.03, 0, ZEFRA_FTOL_REACHED},
        {"ftol_abs fails tenfold", 0, 0.02, 0, ZEFRA_SUCCESS},
        {"ftol_rel passes tenfold", 0.011, 0, 0, ZEFRA_FTOL_REACHED},
        {"ftol_rel fails tenfold", 0.0099, 0, 0, ZEFRA_SUCCESS},
        {"xtol_rel passes tenfold", 0, 0, 0.015, ZEFRA_XTOL_REACHED},
        {"xtol_rel fails tenfold", 0, 0, 0.01, ZEFRA_SUCCESS},
        {"tiny ftol_rel", 1e-300, 0, 0, ZEFRA_SUCCESS},
        {"no tolerance", 0, 0, 0, ZEFRA_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opt o(2);
        zefra_set_min_objective(o, linear_sum, nullptr);
        const double lb[2] = {1, 1}, ub[2] = {2, 10};
        zefra_set_lower_bounds(o, lb);
        zefra_set_upper_bounds(o, ub);
        zefra_set_ftol_rel(o, c.ftol_rel);
        zefra_set_ftol_abs(o, c.ftol_abs);
        zefra_set_xtol_rel(o, c.xtol_rel);
        double x[2] = {1.5, 5};
        double f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), c.expected);
        EXPECT_EQ(x[0], 1);
        EXPECT_EQ(x[1], 1);
        EXPECT_EQ(f, 2);
        EXPECT_EQ(zefra_get_numevals(o), 4);
    }
}

double linear(unsigned, const double *x, double *grad, void *) {
    if (grad) grad[0] = 1;
    return x[0];
}

TEST(SlsqpStopping, NoDescentAfterOneIterateComparesItWithTheStart) {
    // min x on [1, 2] from 1.5: the first step reaches the bound, where no
    // direction descends; the start (f = 1.5) is the accepted point before it.
    // The step there is exactly zero, so a failing comparison is a SUCCESS.
    struct Case {
        double ftol_rel;
        zefra_result expected;
    } cases[] = {
        {0, ZEFRA_SUCCESS},
        {1e-12, ZEFRA_SUCCESS},
        {0.5, ZEFRA_FTOL_REACHED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ftol_rel);
        Opt o(1);
        zefra_set_min_objective(o, linear, nullptr);
        zefra_set_lower_bounds1(o, 1);
        zefra_set_upper_bounds1(o, 2);
        zefra_set_ftol_rel(o, c.ftol_rel);
        zefra_set_xtol_rel(o, 1e-12);
        double x[1] = {1.5};
        double f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), c.expected);
        EXPECT_EQ(x[0], 1);
        EXPECT_EQ(f, 1);
        EXPECT_EQ(zefra_get_numevals(o), 2);
    }
}

// ---------------------------------------------------------------- non-finite values
// (x1 − 0.5)² + x2², undefined (NaN) where x1 > 1, with an inactive constraint
// that counts its calls.
struct Partial {
    Counter f, c;
};

double partial_f(unsigned, const double *x, double *grad, void *data) {
    static_cast<Partial *>(data)->f.count(grad);
    if (x[0] > 1) return kNaN;
    if (grad) {
        grad[0] = 2 * (x[0] - 0.5);
        grad[1] = 2 * x[1];
    }
    return (x[0] - 0.5) * (x[0] - 0.5) + x[1] * x[1];
}

double partial_c(unsigned, const double *x, double *grad, void *data) {
    static_cast<Partial *>(data)->c.count(grad);
    if (grad) {
        grad[0] = 1;
        grad[1] = 0;
    }
    return x[0] - 10;
}

TEST(SlsqpNonFinite, NaNTrialShrinksTheStepWithoutEvaluatingConstraints) {
    // From (−2, 1) the first step reaches (3, −1), where f is NaN; halving the
    // step lands on the minimum (0.5, 0), the one accepted iterate, where no
    // direction descends and the step is exactly zero (a success).
    Opt o(2);
    Partial p;
    zefra_set_min_objective(o, partial_f, &p);
    zefra_add_inequality_constraint(o, partial_c, &p, 0);
    zefra_set_ftol_rel(o, 1e-12);
    double x[2] = {-2, 1};
    double f = 1;
    EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_SUCCESS);
    EXPECT_NEAR(x[0], 0.5, 1e-12);
    EXPECT_NEAR(x[1], 0, 1e-12);
    EXPECT_NEAR(f, 0, 1e-20);
    EXPECT_EQ(zefra_get_numevals(o), p.f.calls);
    EXPECT_EQ(p.c.calls, p.f.calls - 1);  // not at the NaN point
}

// Defined (x1² + x2²) only at the starting point (1, 1).
double only_at_start(unsigned, const double *x, double *grad, void *data) {
    static_cast<Counter *>(data)->count(grad);
    if (x[0] != 1 || x[1] != 1) return kNaN;
    if (grad) {
        grad[0] = 2;
        grad[1] = 2;
    }
    return 2;
}

TEST(SlsqpNonFinite, ObjectiveNaNAwayFromStartEndsTheLineSearch) {
    // Each trial is NaN: after ten such trials in a row the run gives up,
    // instead of shrinking the step until the budget runs out.
    Opt o(2);
    Counter c;
    zefra_set_min_objective(o, only_at_start, &c);
    zefra_set_maxeval(o, 1000);
    double x[2] = {1, 1};
    double f = 0;
    EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_ROUNDOFF_LIMITED);
    EXPECT_EQ(zefra_get_numevals(o), 11);
    EXPECT_EQ(c.calls, 11);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 1);
    EXPECT_EQ(f, 2);
}

// Objective ½|x − (3, 3)|² with one inequality constraint x1 + x2 ≤ 2, whose
// value or gradient can be made NaN at chosen points.
struct NaNConstraint {
    bool value_at_start, gradient_at_start, value_away, objective_gradient;
    Counter f;
};

double nan_case_f(unsigned, const double *x, double *grad, void *data) {
    auto *d = static_cast<NaNConstraint *>(data);
    d->f.count(grad);
    if (grad) {
        grad[0] = d->objective_gradient ? kNaN : x[0] - 3;
        grad[1] = x[1] - 3;
    }
    return 0.5 * ((x[0] - 3) * (x[0] - 3) + (x[1] - 3) * (x[1] - 3));
}

double nan_case_c(unsigned, const double *x, double *grad, void *data) {
    auto *d = static_cast<NaNConstraint *>(data);
    const bool at_start = x[0] == 0 && x[1] == 0;
    if (grad) {
        grad[0] = at_start && d->gradient_at_start ? kNaN : 1;
        grad[1] = 1;
    }
    if ((at_start && d->value_at_start) || (!at_start && d->value_away)) return kNaN;
    return x[0] + x[1] - 2;
}

TEST(SlsqpNonFinite, NaNInConstraintsOrGradientsEndsTheRun) {
    struct Case {
        const char *name;
        NaNConstraint data;
        int evaluations;
    } cases[] = {
        {"objective gradient", {false, false, false, true, {}}, 1},
        {"constraint value at start", {true, false, false, false, {}}, 1},
        {"constraint gradient at start", {false, true, false, false, {}}, 1},
        {"constraint value away from start", {false, false, true, false, {}}, 11},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Opt o(2);
        zefra_set_min_objective(o, nan_case_f, &c.data);
        zefra_add_inequality_constraint(o, nan_case_c, &c.data, 1e-8);
        zefra_set_maxeval(o, 1000);
        double x[2] = {0, 0};
        double f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_ROUNDOFF_LIMITED);
        EXPECT_EQ(zefra_get_numevals(o), c.evaluations);
        EXPECT_EQ(c.data.f.calls, c.evaluations);
        // The start is the only point with a usable value.
        EXPECT_EQ(x[0], 0);
        EXPECT_EQ(x[1], 0);
        EXPECT_EQ(f, 9);
    }
}

// ---------------------------------------------------------------- direct calls
double one_var_eq(unsigned, const double *x, double *grad, void *) {
    if (grad) grad[0] = 1;
    return x[0];
}

TEST(SlsqpEntry, MoreEqualitiesThanVariablesIsReported) {
    // The optimizer object refuses such a problem; called directly, the entry
    // reports it as a too small workspace.
    double tol[1] = {0};
    zefra_constraint h[2] = {{1, one_var_eq, nullptr, nullptr, nullptr, tol},
                             {1, one_var_eq, nullptr, nullptr, nullptr, tol}};
    int nevals = 0;
    int force = 0;
    char *msg = nullptr;
    zefra_stopping stop{1, -kInf, 0, 0, 0, nullptr, nullptr, &nevals, 100, 0, 0, &force, &msg, nullptr, nullptr};
    const double lb[1] = {-kInf};
    const double ub[1] = {kInf};
    double x[1] = {2};
    double f = 0;
    Counter c;
    EXPECT_EQ(zefra_slsqp(1, half_square, &c, 0, nullptr, 2, h, lb, ub, x, &f, &stop),
              ZEFRA_INVALID_ARGS);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "bug: workspace is too small");
    EXPECT_EQ(nevals, 1);
    EXPECT_EQ(x[0], 2);
    EXPECT_EQ(f, 2);
    std::free(msg);
}

}  // namespace

namespace {
double square_norm(unsigned n, const double *x, double *grad, void *) {
    double v = 0;
    for (unsigned i = 0; i < n; ++i) {
        v += x[i] * x[i];
        if (grad) grad[i] = 2 * x[i];
    }
    return v;
}
double half_plane(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = -1;
        grad[1] = -2;
    }
    return 2 - x[0] - 2 * x[1];
}
}  // namespace

TEST(SlsqpStopping, NoDescentWithAStepWithinTheTenfoldXToleranceIsXtol) {
    // |x|² with x0 + 2·x1 >= 2 from (2, 2): the second step lands on the
    // minimizer (0.4, 0.8), the subproblem's next step is a rounding error
    // and does not descend. That step within the x tolerance is convergence;
    // with no tolerance at all the first-order conditions at the point say so.
    struct Case {
        double xtol_rel;
        zefra_result expected;
    } cases[] = {{1e-8, ZEFRA_XTOL_REACHED}, {0, ZEFRA_SUCCESS}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xtol_rel);
        Opt o(2);
        zefra_set_min_objective(o, square_norm, nullptr);
        zefra_add_inequality_constraint(o, half_plane, nullptr, 0);
        zefra_set_xtol_rel(o, c.xtol_rel);
        zefra_set_maxeval(o, 100);
        double x[2] = {2, 2};
        double f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), c.expected);
        EXPECT_NEAR(x[0], 0.4, 1e-12);
        EXPECT_NEAR(x[1], 0.8, 1e-12);
        EXPECT_NEAR(f, 0.8, 1e-12);
    }
}

namespace {
// (x0 - 2)² + 2 (x1 - 3)² subject to x0 + x1 <= 1: the minimum 32/3 at
// (-2/3, 5/3) lies on the line, which the iterates meet only to rounding.
double shifted_bowl(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = 2 * (x[0] - 2);
        grad[1] = 4 * (x[1] - 3);
    }
    return (x[0] - 2) * (x[0] - 2) + 2 * (x[1] - 3) * (x[1] - 3);
}
double sum_at_most_one(unsigned, const double *x, double *grad, void *) {
    if (grad) grad[0] = grad[1] = 1;
    return x[0] + x[1] - 1;
}
}  // namespace

TEST(SlsqpStopping, IteratesMissingAZeroToleranceByRoundingAreRejectedWithAMessage) {
    struct Case {
        double tol;
        zefra_result result;
        int evaluations;
        double f;
    } cases[] = {{0, ZEFRA_XTOL_REACHED, 11, 18.1875},
                 {1e-8, ZEFRA_XTOL_REACHED, 11, 32.0 / 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tol);
        Opt o(2);
        zefra_set_min_objective(o, shifted_bowl, nullptr);
        zefra_add_inequality_constraint(o, sum_at_most_one, nullptr, c.tol);
        zefra_set_xtol_rel(o, 1e-8);
        zefra_set_maxeval(o, 1000);
        double x[2] = {-1, 0.5}, f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), c.result);
        EXPECT_EQ(zefra_get_numevals(o), c.evaluations);
        EXPECT_NEAR(f, c.f, 1e-9);
        const char *m = zefra_get_errmsg(o);
        if (c.tol == 0) {
            // The best feasible point is the second evaluation.
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(std::string(m).rfind("the final iterate was rejected for a constraint "
                                           "violation of ", 0),
                      0u)
                << m;
        } else {
            EXPECT_EQ(m, nullptr);
            EXPECT_NEAR(x[0], -2.0 / 3, 1e-7);
            EXPECT_NEAR(x[1], 5.0 / 3, 1e-7);
        }
    }
}

namespace {
// (x0 + 1)² + x1² subject to x0 + 2·x1 >= 2 and x0 >= 0: the minimum 2 at
// (0, 1) has the constraint and the bound active, the bound's multiplier
// taking up the gradient's first component.
double shifted_left(unsigned, const double *x, double *grad, void *) {
    if (grad) {
        grad[0] = 2 * (x[0] + 1);
        grad[1] = 2 * x[1];
    }
    return (x[0] + 1) * (x[0] + 1) + x[1] * x[1];
}
}  // namespace

TEST(SlsqpStopping, NoDescentAtAFirstOrderPointWithAnActiveBoundIsSuccess) {
    // Without tolerances the run ends where it finds no descent direction;
    // the first-order conditions hold there (with the bound's multiplier),
    // so that is convergence, not a roundoff limit.
    struct Case {
        double x0[2];
        int evaluations;
    } cases[] = {{{1, 1}, 75}, {{0.5, 3}, 41}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x0[1]);
        Opt o(2);
        zefra_set_min_objective(o, shifted_left, nullptr);
        zefra_add_inequality_constraint(o, half_plane, nullptr, 1e-8);
        zefra_set_lower_bounds1(o, 0);
        zefra_set_maxeval(o, 200);
        double x[2] = {c.x0[0], c.x0[1]}, f = 0;
        EXPECT_EQ(zefra_optimize(o, x, &f), ZEFRA_SUCCESS);
        EXPECT_EQ(zefra_get_numevals(o), c.evaluations);
        EXPECT_NEAR(f, 2, 1e-12);
        EXPECT_EQ(x[0], 0);
        EXPECT_NEAR(x[1], 1, 1e-12);
    }
}
