// How COBYLA runs end through the public interface: the exact result code of
// every stopping condition, the point it returns, the evaluation count, the
// invalid-scaling message, and NaN or infinite values from the callbacks.
#include <gtest/gtest.h>
#include <zefra.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "cobyla_problems.h"

using namespace cobyla_test;

namespace {

// HS035 (f* = 1/9) wired to a recorder.
struct Hs035 {
    Recorder rec;
    Constraint con{&rec, hs035_g};
    zefra_opt opt = nullptr;
    std::vector<double> x{0.5, 0.5, 0.5};

    explicit Hs035(double ctol = 1e-8) {
        rec.objective = hs035_f;
        rec.lb = {0, 0, 0};
        rec.ub = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
        opt = zefra_create(ZEFRA_LN_COBYLA, 3);
        rec.opt = opt;
        zefra_set_min_objective(opt, recorded_objective, &rec);
        zefra_set_lower_bounds(opt, rec.lb.data());
        zefra_add_inequality_constraint(opt, recorded_constraint, &con, ctol);
        zefra_set_xtol_rel(opt, 1e-10);
    }
    ~Hs035() { zefra_destroy(opt); }

    // True when (x, f) is one of the evaluated points with its value.
    bool returns_evaluated_point(double f) const {
        for (std::size_t k = 0; k < rec.points.size(); ++k)
            if (rec.points[k] == x && rec.values[k] == f) return true;
        return false;
    }
};

TEST(CobylaStop, StopvalEndsAtAToleranceFeasiblePoint) {
    Hs035 p(1e-8);
    zefra_set_stopval(p.opt, 0.5);
    double f = 0;
    EXPECT_EQ(zefra_optimize(p.opt, p.x.data(), &f), ZEFRA_STOPVAL_REACHED);
    EXPECT_LT(f, 0.5);
    EXPECT_LE(hs035_g(p.x.data()), 1e-8);
    // The run ends at the point that reached the stop value: the last one evaluated.
    EXPECT_EQ(p.x, p.rec.points.back());
    EXPECT_EQ(f, p.rec.values.back());
    EXPECT_EQ(zefra_get_numevals(p.opt), p.rec.objective_calls);
}

// min x subject to x >= 1 from x = 0: the start is below the stop value but
// infeasible, and no feasible point reaches it, so the run ends on x tolerance.
TEST(CobylaStop, StopvalIgnoresInfeasiblePoints) {
    Recorder rec;
    rec.objective = [](unsigned, const double *x) { return x[0]; };
    Constraint con{&rec, [](const double *x) { return 1 - x[0]; }};
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 1);
    zefra_set_min_objective(opt, recorded_objective, &rec);
    zefra_add_inequality_constraint(opt, recorded_constraint, &con, 1e-6);
    zefra_set_stopval(opt, 0.5);
    zefra_set_xtol_rel(opt, 1e-10);
    double x = 0, f = 0;
    EXPECT_EQ(zefra_optimize(opt, &x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_LT(rec.values.front(), 0.5);
    EXPECT_NEAR(x, 1, 1e-6);
    EXPECT_GE(x, 1 - 1e-6);
    zefra_destroy(opt);
}

// With maxeval = k exactly k evaluations happen; the best vertex is returned.
TEST(CobylaStop, MaxevalMakesExactlyThatManyEvaluations) {
    for (int k : {1, 2, 4, 5, 23}) {
        SCOPED_TRACE(k);
        Hs035 p;
        zefra_set_maxeval(p.opt, k);
        double f = 0;
        EXPECT_EQ(zefra_optimize(p.opt, p.x.data(), &f), ZEFRA_MAXEVAL_REACHED);
        EXPECT_EQ(zefra_get_numevals(p.opt), k);
        EXPECT_EQ(p.rec.objective_calls, k);
        EXPECT_TRUE(p.returns_evaluated_point(f));
        EXPECT_LE(f, p.rec.values.front());
    }
}

TEST(CobylaStop, MaxtimeIsTestedBeforeEveryEvaluationButTheFirst) {
    Recorder rec;
    rec.objective = [](unsigned, const double *x) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return x[0] * x[0] + x[1] * x[1];
    };
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, recorded_objective, &rec);
    zefra_set_maxtime(opt, 1e-3);
    zefra_set_xtol_rel(opt, 1e-10);
    double x[2] = {1, 2}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_MAXTIME_REACHED);
    EXPECT_EQ(zefra_get_numevals(opt), 1);
    EXPECT_EQ(rec.objective_calls, 1);
    EXPECT_EQ(f, 5);
    zefra_destroy(opt);
}

TEST(CobylaStop, FtolEndsTheRunNearTheOptimum) {
    Hs035 p;
    zefra_set_xtol_rel(p.opt, 0);
    zefra_set_ftol_abs(p.opt, 1e-6);
    double f = 0;
    EXPECT_EQ(zefra_optimize(p.opt, p.x.data(), &f), ZEFRA_FTOL_REACHED);
    EXPECT_NEAR(f, 1.0 / 9.0, 1e-4);
    EXPECT_TRUE(p.returns_evaluated_point(f));
    EXPECT_EQ(zefra_get_numevals(p.opt), p.rec.objective_calls);
}

// A stop requested inside a constraint callback ends the run at once; the
// best vertex evaluated before is returned (the start, with the value the
// objective gave there, when the very first evaluation was interrupted).
TEST(CobylaStop, ForceStopFromAConstraintCallback) {
    for (int at : {1, 2, 9, 40}) {
        SCOPED_TRACE(at);
        Hs035 p;
        p.rec.force_stop_at_constraint = at;
        const std::vector<double> x0 = p.x;
        double f = 0;
        EXPECT_EQ(zefra_optimize(p.opt, p.x.data(), &f), ZEFRA_FORCED_STOP);
        EXPECT_EQ(p.rec.constraint_calls, at);
        EXPECT_EQ(p.rec.objective_calls, at);
        EXPECT_EQ(zefra_get_numevals(p.opt), at);
        if (at == 1) {
            EXPECT_EQ(p.x, x0);
            EXPECT_EQ(f, p.rec.values[0]);
        } else {
            EXPECT_TRUE(std::isfinite(f));
            // The interrupted evaluation is not a candidate.
            p.rec.points.pop_back();
            p.rec.values.pop_back();
            EXPECT_TRUE(p.returns_evaluated_point(f));
        }
    }
}

TEST(CobylaStop, ForceStopFromTheObjectiveSkipsTheConstraints) {
    Hs035 p;
    p.rec.objective = [](unsigned n, const double *x) { return hs035_f(n, x); };
    zefra_set_min_objective(
        p.opt,
        [](unsigned n, const double *x, double *g, void *d) {
            auto *r = static_cast<Recorder *>(d);
            const double v = recorded_objective(n, x, g, d);
            if (r->objective_calls == 3) zefra_force_stop(r->opt);
            return v;
        },
        &p.rec);
    double f = 0;
    EXPECT_EQ(zefra_optimize(p.opt, p.x.data(), &f), ZEFRA_FORCED_STOP);
    EXPECT_EQ(p.rec.objective_calls, 3);
    EXPECT_EQ(p.rec.constraint_calls, 2);
}

TEST(CobylaStop, InvalidScalingIsReportedWithItsDimension) {
    struct StepCase {
        double dx[2];
        const char *message;
    };
    const StepCase cases[] = {
        {{1e300, 1e-300}, "invalid scaling 0 of dimension 1: possible over/underflow?"},
        {{1e-300, 1e300}, "invalid scaling inf of dimension 1: possible over/underflow?"},
    };
    for (const StepCase &c : cases) {
        Recorder rec;
        rec.objective = [](unsigned, const double *x) { return x[0] * x[0] + x[1] * x[1]; };
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
        zefra_set_min_objective(opt, recorded_objective, &rec);
        ASSERT_EQ(zefra_set_initial_step(opt, c.dx), ZEFRA_SUCCESS);
        double x[2] = {0.25, 0.75}, f = 0;
        EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS);
        ASSERT_NE(zefra_get_errmsg(opt), nullptr);
        EXPECT_STREQ(zefra_get_errmsg(opt), c.message);
        EXPECT_EQ(x[0], 0.25);
        EXPECT_EQ(x[1], 0.75);
        EXPECT_EQ(rec.objective_calls, 0);
        zefra_destroy(opt);
    }
}

// A single variable has no scaling to check; a first step that is not a
// usable trust radius is refused with its own message.
TEST(CobylaStop, UnusableInitialStepIsRefused) {
    for (double step : {HUGE_VAL}) {  // (the setter refuses a NaN step)
        Recorder rec;
        rec.objective = [](unsigned, const double *x) { return x[0] * x[0]; };
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 1);
        zefra_set_min_objective(opt, recorded_objective, &rec);
        ASSERT_EQ(zefra_set_initial_step1(opt, step), ZEFRA_SUCCESS);
        double x = 0.5, f = 0;
        EXPECT_EQ(zefra_optimize(opt, &x, &f), ZEFRA_INVALID_ARGS);
        ASSERT_NE(zefra_get_errmsg(opt), nullptr);
        EXPECT_EQ(std::string(zefra_get_errmsg(opt)),
                  std::string("invalid initial step ") + (step == step ? "inf" : "nan") +
                      " of dimension 0");
        EXPECT_EQ(x, 0.5);
        EXPECT_EQ(rec.objective_calls, 0);
        zefra_destroy(opt);
    }
}

// ---------------------------------------------------------------------------
// NaN and infinite values never crash or hang a run: it ends on a named
// condition, at a finite point, with the value that point really has.

struct BadValueCase {
    std::string name;
    double (*f)(unsigned, const double *);
    double (*g)(const double *);  // inequality g <= 0, or null
    std::vector<double> x0;
    bool converges;               // reaches f* = 0 at (1, 1)
};

double nan_right_of_start(unsigned, const double *x) {
    if (x[0] > 0.5 && x[0] < 0.6) return NAN;  // a slice with no value
    return (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1);
}
double nan_at_start(unsigned, const double *x) {
    if (x[0] == 0 && x[1] == 0) return NAN;
    return (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1);
}
double inf_far_away(unsigned, const double *x) {
    if (x[0] * x[0] + x[1] * x[1] > 4) return HUGE_VAL;
    return (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1);
}
double always_nan(unsigned, const double *) { return NAN; }
double plain_bowl(unsigned, const double *x) {
    return (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1);
}
double nan_constraint(const double *x) { return x[1] > 1.5 ? NAN : x[0] - 5; }
double minus_inf_constraint(const double *x) { return x[0] < 0.5 ? -HUGE_VAL : x[0] - 5; }

std::vector<BadValueCase> bad_value_cases() {
    return {
        {"NanSlice", nan_right_of_start, nullptr, {0, 0}, false},
        {"NanAtStart", nan_at_start, nullptr, {0, 0}, true},
        {"InfiniteFarAway", inf_far_away, nullptr, {1.5, -1}, true},
        {"AlwaysNan", always_nan, nullptr, {0, 0}, false},
        {"NanConstraint", plain_bowl, nan_constraint, {0, 0}, true},
        {"MinusInfConstraint", plain_bowl, minus_inf_constraint, {0, 0}, true},
    };
}

class CobylaBadValues : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(CobylaBadValues, EndOnANamedConditionAtAFinitePoint) {
    const BadValueCase &c = GetParam();
    Recorder rec;
    rec.objective = c.f;
    Constraint con{&rec, c.g};
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, recorded_objective, &rec);
    if (c.g) zefra_add_inequality_constraint(opt, recorded_constraint, &con, 0);
    zefra_set_xtol_rel(opt, 1e-8);
    zefra_set_maxeval(opt, 5000);
    std::vector<double> x = c.x0;
    double f = 0;
    const zefra_result r = zefra_optimize(opt, x.data(), &f);
    if (c.f == always_nan)  // the trust region shrank on values that never were numbers
        EXPECT_EQ(r, ZEFRA_FAILURE);
    else
        EXPECT_TRUE(r == ZEFRA_XTOL_REACHED || r == ZEFRA_ROUNDOFF_LIMITED) << r;
    EXPECT_LT(rec.objective_calls, 5000);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
    for (const auto &p : rec.points) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
    if (c.f != always_nan) {
        EXPECT_TRUE(std::isfinite(f));
        EXPECT_EQ(f, c.f(2, x.data()));
    } else {
        EXPECT_TRUE(std::isnan(f)) << "reported " << f << " where every value is NaN";
    }
    if (c.converges) {
        EXPECT_NEAR(f, 0, 1e-10);
        EXPECT_NEAR(x[0], 1, 1e-5);
        EXPECT_NEAR(x[1], 1, 1e-5);
    } else if (c.f != always_nan) {
        EXPECT_LT(f, c.f(2, c.x0.data()));
    }
    EXPECT_EQ(zefra_get_numevals(opt), rec.objective_calls);
    zefra_destroy(opt);
}

INSTANTIATE_TEST_SUITE_P(Cobyla, CobylaBadValues, ::testing::ValuesIn(bad_value_cases()),
                         [](const ::testing::TestParamInfo<BadValueCase> &i) {
                             return i.param.name;
                         });

// Only values that are not finite are replaced inside the run: an objective
// of 1e31 times a bowl is solved like the bowl itself, and the value reported
// is the one the objective returned.
TEST(CobylaStop, HugeFiniteValuesAreKept) {
    Recorder rec;
    rec.objective = [](unsigned, const double *x) {
        return 1e31 * ((x[0] - 1) * (x[0] - 1) + 2 * (x[1] - 0.5) * (x[1] - 0.5));
    };
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, recorded_objective, &rec);
    zefra_set_xtol_rel(opt, 1e-8);
    zefra_set_maxeval(opt, 5000);
    double x[2] = {-2, 3}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_NEAR(x[0], 1, 1e-6);
    EXPECT_NEAR(x[1], 0.5, 1e-6);
    EXPECT_EQ(f, rec.objective(2, x));
    EXPECT_EQ(f, rec.least_value());
    zefra_destroy(opt);
}

// Without constraints every evaluated point is feasible, so the answer is the
// least value the run has seen, whichever way it ends.
TEST(CobylaStop, UnconstrainedRunsReturnTheLeastValueSeen) {
    struct Run {
        double (*f)(unsigned, const double *);
        unsigned n;
        int maxeval;
        double xtol;
    };
    const Run runs[] = {{rosenbrock_f, 2, 0, 1e-8},   {rosenbrock_f, 2, 300, 1e-8},
                        {sphere_f, 6, 0, 1e-10},      {hs006_f, 2, 0, 1e-6},
                        {rosenbrock_f, 2, 0, 1e-4}};
    for (const Run &run : runs) {
        Recorder rec;
        rec.objective = run.f;
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, run.n);
        zefra_set_min_objective(opt, recorded_objective, &rec);
        zefra_set_xtol_rel(opt, run.xtol);
        zefra_set_maxeval(opt, run.maxeval ? run.maxeval : 20000);
        std::vector<double> x(run.n, 0.0);
        x[0] = -1.2;
        double f = 0;
        const zefra_result r = zefra_optimize(opt, x.data(), &f);
        EXPECT_GT(r, 0);
        EXPECT_EQ(f, rec.least_value()) << zefra_result_to_string(r);
        EXPECT_EQ(f, run.f(run.n, x.data()));
        zefra_destroy(opt);
    }
}

}  // namespace

namespace {

// No point satisfies x0² + 1 <= 0. The run settles on the least violation,
// x0 = 0, and ends on its own although no evaluation budget is set (the
// penalty grows and shrinks there, which must not keep rho from falling).
TEST(CobylaStop, InfeasibleProblemEndsAtTheLeastViolation) {
    Recorder rec;
    rec.objective = [](unsigned, const double *x) { return x[0]; };
    Constraint con{&rec, [](const double *x) { return x[0] * x[0] + 1; }};
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_min_objective(opt, recorded_objective, &rec);
    zefra_add_inequality_constraint(opt, recorded_constraint, &con, 1e-8);
    zefra_set_xtol_rel(opt, 1e-8);
    zefra_set_maxeval(opt, 200000);  // a guard for the test only
    double x[2] = {0.3, 0.2}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_XTOL_REACHED);
    EXPECT_LT(rec.objective_calls, 5000);
    EXPECT_NEAR(x[0], 0, 1e-6);
    EXPECT_EQ(f, x[0]);
    zefra_destroy(opt);
}

}  // namespace
