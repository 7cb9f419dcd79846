// Batch evaluation: for every id that evaluates sets of points, a run with a
// batch evaluator gives the same point, value, result and evaluation count as
// the serial run; batches stay within the budget left, except the original
// DIRECT's, which finishes its last iteration in its batch as the serial run
// does one point at a time; a force stop from a batch acts as one from the
// objective at the batch's first point.
#include <zefra.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kInf = HUGE_VAL;

// The problems of the table, each a plain function of the point.
enum class Problem {
    Branin,       // [-5, 10] x [0, 15], no constraint
    FixedMaximum, // maximize -|x - c|^2 on [-2, 2]^3 with x1 fixed at 0.5
    Constrained,  // (x0 - 1)^2 + (x1 - 1)^2 on [-2, 2]^2 with x0 + x1 <= 1
};

double value_of(Problem p, unsigned n, const double *x) {
    switch (p) {
    case Problem::Branin: {
        const double b = 5.1 / (4 * M_PI * M_PI), c = 5 / M_PI, t = 1 / (8 * M_PI);
        const double u = x[1] - b * x[0] * x[0] + c * x[0] - 6;
        return u * u + 10 * (1 - t) * std::cos(x[0]) + 10;
    }
    case Problem::FixedMaximum: {
        static const double c[3] = {0.3, -0.7, 1.1};
        double v = 0;
        for (unsigned i = 0; i < n; ++i) v -= (i + 1) * (x[i] - c[i]) * (x[i] - c[i]);
        return v + 0.2 * x[0] * x[2];
    }
    case Problem::Constrained:
        return (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1);
    }
    return 0;
}

double constraint(unsigned, const double *x, double *grad, void *) {
    if (grad) grad[0] = grad[1] = 1;
    return x[0] + x[1] - 1;
}

// What one run's callbacks share.
struct Calls {
    Problem problem = Problem::Branin;
    zefra_opt opt = nullptr;
    int objective_calls = 0;
    int alone_after_budget = 0;  // objective calls once the budget was used up
    int batch_calls = 0, batch_points = 0;
    bool over_budget = false;   // a batch larger than the budget left
    bool with_gradient = false; // the objective was asked for a gradient
    int stop_at_evaluation = 0; // serial run: force stop at this objective call
    int stop_in_batch = 0;      // batched run: force stop in this batch call
    int evaluations_before_stop = -1;
};

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *c = static_cast<Calls *>(data);
    ++c->objective_calls;
    if (grad) {
        // A central difference is enough for the gradient-based local searches.
        c->with_gradient = true;
        std::vector<double> y(x, x + n);
        for (unsigned i = 0; i < n; ++i) {
            const double h = 1e-7 * (1 + std::fabs(x[i]));
            y[i] = x[i] + h;
            const double up = value_of(c->problem, n, y.data());
            y[i] = x[i] - h;
            const double down = value_of(c->problem, n, y.data());
            y[i] = x[i];
            grad[i] = (up - down) / (2 * h);
        }
    }
    const int maxeval = zefra_get_maxeval(c->opt);
    if (maxeval > 0 && zefra_get_numevals(c->opt) >= maxeval) ++c->alone_after_budget;
    if (c->stop_at_evaluation == c->objective_calls) zefra_force_stop(c->opt);
    return value_of(c->problem, n, x);
}

// Evaluates the batch from its last point to its first, to show that the
// order of evaluation does not matter.
void batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto *c = static_cast<Calls *>(data);
    ++c->batch_calls;
    c->batch_points += static_cast<int>(m);
    const int left = zefra_get_maxeval(c->opt) - zefra_get_numevals(c->opt);
    if (zefra_get_maxeval(c->opt) > 0 && static_cast<int>(m) > left) c->over_budget = true;
    for (unsigned k = m; k-- > 0;) result[k] = value_of(c->problem, n, x + k * n);
    if (c->stop_in_batch == c->batch_calls) {
        c->evaluations_before_stop = zefra_get_numevals(c->opt);
        zefra_force_stop(c->opt);
    }
}

struct Case {
    zefra_algorithm id;
    Problem problem;
    int maxeval;
    bool batches;  // whether this id hands sets to the batch evaluator
};

struct Outcome {
    std::vector<double> x;
    double f = 0;
    zefra_result result = ZEFRA_FAILURE;
    int numevals = 0;
};

unsigned dimension(Problem p) { return p == Problem::FixedMaximum ? 3 : 2; }

// One run of a case; with_batch adds the batch evaluator.
Outcome run(const Case &k, bool with_batch, Calls &calls) {
    const unsigned n = dimension(k.problem);
    zefra_opt opt = zefra_create(k.id, n);
    calls.problem = k.problem;
    calls.opt = opt;
    if (k.problem == Problem::FixedMaximum)
        zefra_set_max_objective(opt, objective, &calls);
    else
        zefra_set_min_objective(opt, objective, &calls);
    if (with_batch) zefra_set_batch_objective(opt, batch, &calls);
    std::vector<double> x(n);
    switch (k.problem) {
    case Problem::Branin: {
        const double lb[2] = {-5, 0}, ub[2] = {10, 15};
        zefra_set_lower_bounds(opt, lb);
        zefra_set_upper_bounds(opt, ub);
        x = {1.5, 6.5};
        break;
    }
    case Problem::FixedMaximum:
        zefra_set_lower_bounds1(opt, -2);
        zefra_set_upper_bounds1(opt, 2);
        zefra_set_lower_bound(opt, 1, 0.5);
        zefra_set_upper_bound(opt, 1, 0.5);
        x = {-1.2, 0.5, 0.4};
        break;
    case Problem::Constrained:
        zefra_set_lower_bounds1(opt, -2);
        zefra_set_upper_bounds1(opt, 2);
        zefra_add_inequality_constraint(opt, constraint, nullptr, 1e-8);
        x = {-0.5, 0.25};
        break;
    }
    zefra_set_maxeval(opt, k.maxeval);
    zefra_set_xtol_rel(opt, 1e-6);
    zefra_set_population(opt, 0);
    const bool needs_local = k.id == ZEFRA_AUGLAG || k.id == ZEFRA_AUGLAG_EQ ||
                             k.id == ZEFRA_G_MLSL || k.id == ZEFRA_G_MLSL_LDS;
    if (needs_local) {
        zefra_opt local = zefra_create(ZEFRA_LN_NELDERMEAD, n);
        zefra_set_xtol_rel(local, 1e-6);
        zefra_set_local_optimizer(opt, local);
        zefra_destroy(local);
    }
    zefra_srand(20261221);
    Outcome o;
    o.result = zefra_optimize(opt, x.data(), &o.f);
    o.x = x;
    o.numevals = zefra_get_numevals(opt);
    zefra_destroy(opt);
    return o;
}

std::string name_of(const Case &k) {
    static const char *problems[] = {"Branin", "FixedMaximum", "Constrained"};
    std::string name = zefra_algorithm_name(k.id);
    return std::to_string(k.id) + " " + problems[static_cast<int>(k.problem)] + " maxeval " +
           std::to_string(k.maxeval) + " (" + name.substr(0, name.find(' ')) + ")";
}

void expect_same(const Outcome &serial, const Outcome &batched) {
    EXPECT_EQ(batched.result, serial.result);
    EXPECT_EQ(batched.numevals, serial.numevals);
    EXPECT_EQ(std::memcmp(&batched.f, &serial.f, sizeof(double)), 0)
        << batched.f << " vs " << serial.f;
    ASSERT_EQ(batched.x.size(), serial.x.size());
    for (size_t i = 0; i < serial.x.size(); ++i)
        EXPECT_EQ(std::memcmp(&batched.x[i], &serial.x[i], sizeof(double)), 0)
            << "x[" << i << "] " << batched.x[i] << " vs " << serial.x[i];
}

// The cases of one id: the budgets of a long run and of runs that end inside
// the first sets, on the plain problem and the maximized one with a fixed
// variable; the constrained problem for the ids that take an inequality.
struct IdCases {
    zefra_algorithm id;
    bool batches;      // whether the id hands sets to the batch evaluator
    bool constrained;  // whether it also runs the constrained problem
    bool finishes_iteration = false;  // evaluates its whole last set beyond the budget
};

std::vector<Case> cases_of(const IdCases &c) {
    std::vector<Case> cases;
    if (!c.batches) return {{c.id, Problem::Branin, 400, false}};
    for (int maxeval : {400, 11, 4}) {
        cases.push_back({c.id, Problem::Branin, maxeval, true});
        cases.push_back({c.id, Problem::FixedMaximum, maxeval, true});
        if (c.constrained) cases.push_back({c.id, Problem::Constrained, maxeval, true});
    }
    return cases;
}

void PrintTo(const IdCases &c, std::ostream *os) { *os << zefra_algorithm_name(c.id); }

class Batch : public ::testing::TestWithParam<IdCases> {};

TEST_P(Batch, SameRunWithAndWithoutABatchEvaluator) {
    for (const Case &k : cases_of(GetParam())) {
        SCOPED_TRACE(name_of(k));
        Calls serial_calls, batched_calls;
        const Outcome serial = run(k, false, serial_calls);
        const Outcome batched = run(k, true, batched_calls);
        expect_same(serial, batched);
        if (GetParam().finishes_iteration) {
            // The points beyond the budget go in the last batch.
            EXPECT_EQ(batched_calls.alone_after_budget, 0);
        } else {
            EXPECT_FALSE(batched_calls.over_budget);
        }
        EXPECT_FALSE(batched_calls.with_gradient && !serial_calls.with_gradient);
        if (k.batches) {
            EXPECT_GT(batched_calls.batch_calls, 0);
            EXPECT_LT(batched_calls.objective_calls, serial_calls.objective_calls);
        } else {
            EXPECT_EQ(batched_calls.batch_calls, 0);
        }
    }
}

// A batch requests a force stop (the second of the run, or the first when
// there is only one): the run ends as the serial run does when the objective
// requests it at the batch's first point.
TEST_P(Batch, ForceStopFromABatchActsAtItsFirstPoint) {
    if (!GetParam().batches) GTEST_SKIP() << "evaluates one point at a time";
    for (const Case &k : cases_of(GetParam())) {
        if (k.maxeval != 400 || k.problem == Problem::FixedMaximum) continue;
        SCOPED_TRACE(name_of(k));
        Calls counting;
        run(k, true, counting);
        Calls batched_calls;
        batched_calls.stop_in_batch = counting.batch_calls >= 2 ? 2 : 1;
        const Outcome stopped = run(k, true, batched_calls);
        ASSERT_GE(batched_calls.evaluations_before_stop, 0);
        EXPECT_EQ(stopped.result, ZEFRA_FORCED_STOP);
        Calls serial_calls;
        serial_calls.stop_at_evaluation = batched_calls.evaluations_before_stop + 1;
        const Outcome serial = run(k, false, serial_calls);
        expect_same(serial, stopped);
    }
}

const IdCases kIds[] = {
    {ZEFRA_GN_DIRECT, true, false},
    {ZEFRA_GN_DIRECT_L, true, false},
    {ZEFRA_GN_DIRECT_L_RAND, true, false},
    {ZEFRA_GN_DIRECT_NOSCAL, true, false},
    {ZEFRA_GN_DIRECT_L_NOSCAL, true, false},
    {ZEFRA_GN_DIRECT_L_RAND_NOSCAL, true, false},
    {ZEFRA_GN_ORIG_DIRECT, true, true, true},
    {ZEFRA_GN_ORIG_DIRECT_L, true, true, true},
    {ZEFRA_GN_CRS2_LM, true, false},
    {ZEFRA_GN_MLSL, true, false},
    {ZEFRA_GD_MLSL, true, false},  // its sample points, never a gradient
    {ZEFRA_GN_MLSL_LDS, true, false},
    {ZEFRA_GD_MLSL_LDS, true, false},
    {ZEFRA_G_MLSL, true, false},
    {ZEFRA_G_MLSL_LDS, true, false},
    {ZEFRA_LN_COBYLA, true, true},
    {ZEFRA_LN_NEWUOA, true, false},
    {ZEFRA_LN_NEWUOA_BOUND, true, false},
    {ZEFRA_LN_NELDERMEAD, true, false},
    {ZEFRA_LN_SBPLX, true, false},
    {ZEFRA_LN_BOBYQA, true, false},
    {ZEFRA_GN_ISRES, true, true},
    {ZEFRA_GN_ESCH, true, false},
    {ZEFRA_LN_AUGLAG, true, true},  // around COBYLA
    {ZEFRA_AUGLAG, true, true},     // around Nelder-Mead
    // Methods that need each value before the next point.
    {ZEFRA_LN_PRAXIS, false, false},
    {ZEFRA_GN_AGS, false, false},
    {ZEFRA_GD_STOGO, false, false},
    {ZEFRA_LD_LBFGS, false, false},
};

INSTANTIATE_TEST_SUITE_P(Ids, Batch, ::testing::ValuesIn(kIds),
                         [](const ::testing::TestParamInfo<IdCases> &info) {
                             return std::string("id") + std::to_string(info.param.id);
                         });

}  // namespace
