// The C++ forms over the optimizer: objectives written as f(x), the one-call
// minimize and maximize, the result's violation and reports, ROUNDOFF_LIMITED
// as an outcome, and ask/tell.
#include <zefra.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using zefra::algorithm;
using zefra::optimizer;
using zefra::result;
using zefra::span;

using Points = std::vector<std::vector<double>>;

// A quadratic with a cross term, its minimum at (8, 28) / 15;
// and a disc constraint x0^2 + x1^2 <= 2 that cuts that minimum off.
double bowl(const double *x) {
    return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2) + 0.5 * x[0] * x[1];
}
double disc(const double *x) { return x[0] * x[0] + x[1] * x[1] - 2; }

// A run through the C interface with plain functions, recording every point
// the objective was called at: the reference of the C++ forms.
struct CRun {
    Points calls;
    std::vector<double> x;
    double f = 0;
    zefra_result r = ZEFRA_FAILURE;
    int evals = 0;
};

struct CProblem {
    algorithm a;
    bool constrained;
    std::vector<double> x0;
    int maxeval;
    unsigned long seed;
};

CRun run_c(const CProblem &p) {
    CRun out;
    auto f = [](unsigned n, const double *x, double *, void *data) {
        static_cast<Points *>(data)->emplace_back(x, x + n);
        return bowl(x);
    };
    auto c = [](unsigned, const double *x, double *, void *) { return disc(x); };
    zefra_opt o = zefra_create(static_cast<zefra_algorithm>(p.a), 2);
    zefra_set_min_objective(o, f, &out.calls);
    if (p.constrained) zefra_add_inequality_constraint(o, c, nullptr, 1e-8);
    zefra_set_lower_bounds1(o, -3);
    zefra_set_upper_bounds1(o, 3);
    zefra_set_xtol_rel(o, 1e-8);
    zefra_set_maxeval(o, p.maxeval);
    zefra_srand(p.seed);
    out.x = p.x0;
    out.r = zefra_optimize(o, out.x.data(), &out.f);
    out.evals = zefra_get_numevals(o);
    zefra_destroy(o);
    return out;
}

// The box [-3, 3]^2 of the test problems, a budget and a seed.
zefra::options in_box(int maxeval, unsigned long seed) {
    zefra::options o;
    o.lower = {-3, -3};
    o.upper = {3, 3};
    o.maxeval = maxeval;
    o.seed = seed;
    return o;
}

zefra::options options_of(const CProblem &p) {
    zefra::options o = in_box(p.maxeval, p.seed);
    if (p.constrained) o.inequality.emplace_back([](span<const double> x) { return disc(x.data()); }, 1e-8);
    return o;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A local method, a constrained one, a stochastic global one with a seed, and
// DIRECT from the centre of the box.
const CProblem kProblems[] = {
    {algorithm::LN_BOBYQA, false, {0.5, 0.5}, 500, 1},
    {algorithm::LN_NELDERMEAD, false, {0.5, 0.5}, 500, 1},
    {algorithm::LN_COBYLA, true, {0.5, 0.5}, 500, 1},
    {algorithm::GN_ISRES, true, {0.5, 0.5}, 600, 7},
    {algorithm::GN_DIRECT_L, false, {0, 0}, 300, 1},
};

// ------------------------------------------------------------------ f(x)

TEST(CppForms, DerivativeFreeLambdasInTheOneCallFormGiveTheCRun) {
    // The default xtol_rel of the one-call form is 1e-8, as in the C run; the
    // box-only form starts at the centre.
    for (const CProblem &p : kProblems) {
        SCOPED_TRACE(zefra::to_string(p.a));
        const CRun ref = run_c(p);
        Points calls;
        auto f = [&calls](span<const double> x) {
            calls.emplace_back(x.begin(), x.end());
            return bowl(x.data());
        };
        const zefra::options o = options_of(p);
        const zefra::optimize_result r = p.x0 == std::vector<double>{0, 0}
                                             ? zefra::minimize(p.a, f, o)
                                             : zefra::minimize(p.a, f, p.x0, o);
        EXPECT_EQ(static_cast<int>(r.status), ref.r);
        EXPECT_EQ(r.evaluations, ref.evals);
        EXPECT_EQ(calls, ref.calls);
        EXPECT_TRUE(same_bits(r.x, ref.x));
        EXPECT_EQ(r.f, ref.f);
        EXPECT_EQ(r.method, p.a);
        EXPECT_EQ(r.inequality_constraints, p.constrained ? 1u : 0u);
        EXPECT_EQ(r.max_violation, p.constrained ? std::max(0.0, disc(r.x.data())) : 0.0);
    }
}

TEST(CppForms, MaximizeNegatesBackAndAVectorConstraintMayOmitItsGradient) {
    // max 3 - |x - (1, -2)|^2 with x0 <= 0.5 and x1 >= -1.5 as one vector
    // constraint written without a gradient: COBYLA ends at the corner.
    optimizer opt(algorithm::LN_COBYLA, 2);
    opt.set_max_objective([](span<const double> x) {
        return 3 - (x[0] - 1) * (x[0] - 1) - (x[1] + 2) * (x[1] + 2);
    });
    opt.add_inequality_mconstraint(2, [](span<double> out, span<const double> x) {
        out[0] = x[0] - 0.5;
        out[1] = -1.5 - x[1];
    }, std::vector<double>{1e-8, 1e-8});
    opt.set_xtol_rel(1e-10);
    const auto r = opt.optimize({0, 0});
    EXPECT_EQ(r.status, result::XTOL_REACHED);
    EXPECT_NEAR(r.x[0], 0.5, 1e-7);
    EXPECT_NEAR(r.x[1], -1.5, 1e-7);
    EXPECT_NEAR(r.f, 2.5, 1e-7);
    EXPECT_EQ(r.inequality_constraints, 2u);
    EXPECT_TRUE(r.settings.maximizing);
    EXPECT_LE(r.max_violation, 1e-8);
    optimizer copy = opt;
    EXPECT_TRUE(copy.optimize({0, 0}).settings.maximizing);

    const auto m = zefra::maximize(
        algorithm::LN_BOBYQA,
        [](span<const double> x) { return -(x[0] - 0.25) * (x[0] - 0.25); }, {1.0});
    EXPECT_GT(static_cast<int>(m.status), 0);
    EXPECT_NEAR(m.x[0], 0.25, 1e-6);
    EXPECT_LE(m.f, 0.0);
    EXPECT_TRUE(m.settings.maximizing);
}

TEST(CppForms, AGradientMethodRefusesACallableWithoutAGradientArgument) {
    // The run stops before the user's code is called, with a message that
    // says which callable and which method.
    struct Case {
        const char *name;
        algorithm a;
        bool gradient_objective;
        const char *message;
    };
    const Case cases[] = {
        {"objective", algorithm::LD_LBFGS, false,
         "the objective takes no gradient argument, but LD_LBFGS asks for its gradient: give "
         "it a gradient argument"},
        {"constraint", algorithm::LD_MMA, true,
         "an inequality constraint takes no gradient argument, but LD_MMA asks for its "
         "gradient: give it a gradient argument"},
        {"vector constraint", algorithm::LD_SLSQP, true,
         "an equality constraint takes no gradient argument, but LD_SLSQP asks for its "
         "gradient: give it a gradient argument"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        optimizer opt(c.a, 2);
        if (c.gradient_objective) {
            opt.set_min_objective([](span<const double> x, span<double> g) {
                if (!g.empty()) g[0] = 2 * x[0], g[1] = 2 * x[1];
                return x[0] * x[0] + x[1] * x[1];
            });
            if (c.a == algorithm::LD_MMA) {
                opt.add_inequality_constraint([&calls](span<const double> x) {
                    ++calls;
                    return x[0] - 1;
                });
            } else {
                opt.add_equality_mconstraint(1, [&calls](span<double> out, span<const double> x) {
                    ++calls;
                    out[0] = x[0] - 1;
                });
            }
        } else {
            opt.set_min_objective([&calls](span<const double> x) {
                ++calls;
                return x[0] * x[0];
            });
        }
        opt.set_maxeval(100);
        try {
            opt.optimize({0.5, 0.5});
            FAIL() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(calls, 0);
    }
    // A composite method whose local optimizer wants gradients.
    zefra::options o;
    o.local = zefra::local_options{algorithm::LD_LBFGS, 0, 0, 1e-6, 50};
    o.equality.emplace_back([](span<const double> x) { return x[0] + x[1] - 1; });
    try {
        zefra::minimize(algorithm::AUGLAG, [](span<const double> x) { return x[0] * x[1]; },
                        {0.5, 0.5}, o);
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()).rfind("the objective takes no gradient argument, but AUGLAG", 0), 0u)
            << e.what();
    }
}

TEST(CppForms, OneCallSettingsReachTheOptimizerAndBadOnesAreRefused) {
    // Budget, stop value, initial step and a named parameter by name: the run
    // is the C run with the same settings.
    zefra::options o;
    o.maxeval = 40;
    o.initial_step = {0.25, 0.25};
    o.ftol_rel = 1e-3;  // a tolerance given: no default xtol_rel
    auto f = [](span<const double> x) { return bowl(x.data()); };
    const auto r = zefra::minimize(algorithm::LN_NELDERMEAD, f, {0.5, 0.5}, o);
    EXPECT_EQ(r.settings.maxeval, 40);
    EXPECT_EQ(r.settings.xtol_rel, 0.0);
    EXPECT_EQ(r.settings.ftol_rel, 1e-3);

    zefra_opt c = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
    zefra_set_min_objective(c, [](unsigned, const double *x, double *, void *) { return bowl(x); },
                            nullptr);
    zefra_set_maxeval(c, 40);
    zefra_set_initial_step1(c, 0.25);
    zefra_set_ftol_rel(c, 1e-3);
    std::vector<double> x{0.5, 0.5};
    double fx = 0;
    const zefra_result cr = zefra_optimize(c, x.data(), &fx);
    const int cevals = zefra_get_numevals(c);
    zefra_destroy(c);
    EXPECT_EQ(static_cast<int>(r.status), cr);
    EXPECT_EQ(r.evaluations, cevals);
    EXPECT_TRUE(same_bits(r.x, x));

    // Neither a budget nor a tolerance: xtol_rel 1e-8 and 1000 (n + 1) evaluations.
    const auto d = zefra::minimize(algorithm::LN_NELDERMEAD, f, {0.5, 0.5});
    EXPECT_EQ(d.settings.xtol_rel, 1e-8);
    EXPECT_EQ(d.settings.maxeval, 3000);
    EXPECT_NEAR(d.x[0], 8.0 / 15, 1e-6);  // minimum of the bowl: (8, 28) / 15
    EXPECT_NEAR(d.x[1], 28.0 / 15, 1e-6);

    zefra::options box;
    box.lower = {-1, -1};
    box.upper = {1, HUGE_VAL};
    try {
        zefra::minimize(algorithm::GN_DIRECT, f, box);
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "bound 1 is infinite: give a start point");
    }
    EXPECT_THROW(zefra::minimize(algorithm::GN_DIRECT, f, zefra::options{}), std::invalid_argument);
    // A local method from the centre of its box.
    box.upper = {3, 5};
    box.maxeval = 5;
    Points calls;
    zefra::minimize(algorithm::LN_NELDERMEAD, [&calls](span<const double> x) {
        calls.emplace_back(x.begin(), x.end());
        return bowl(x.data());
    }, box);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (std::vector<double>{1, 2}));
    zefra::options wrong;
    wrong.lower = {0, 0, 0};
    EXPECT_THROW(zefra::minimize(algorithm::LN_COBYLA, f, {0.5, 0.5}, wrong), std::invalid_argument);
    // A named parameter reaches the optimizer: MMA cannot create a dual
    // optimizer of id 99.
    zefra::options param;
    param.params = {{"dual_algorithm", 99}};
    try {
        zefra::minimize(algorithm::LD_MMA, [](span<const double> x, span<double> g) {
            if (!g.empty()) g[0] = 2 * x[0];
            return x[0] * x[0];
        }, {1.0}, param);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "failed creating dual optimizer");
    }
}

// ------------------------------------------------------------------ results and reports

TEST(CppResults, ViolationIsThatOfTheReturnedPointAndCopiesKeepTheirConstraints) {
    // Two contradictory constraints x0 >= 3 and x0 <= 2: the best COBYLA can do
    // violates one of them by at least 0.5.
    optimizer opt(algorithm::LN_COBYLA, 1);
    opt.set_min_objective([](span<const double> x) { return x[0] * x[0]; });
    opt.add_inequality_constraint([](span<const double> x) { return 3 - x[0]; }, 1e-8);
    opt.add_inequality_constraint([](span<const double> x) { return x[0] - 2; }, 1e-8);
    opt.add_equality_constraint([](span<const double> x) { return 0 * x[0]; });  // always met
    opt.set_xtol_rel(1e-8);
    opt.set_maxeval(500);
    const optimizer copy = opt;
    for (const optimizer *o : {static_cast<const optimizer *>(&opt), &copy}) {
        optimizer run = *o;
        const auto r = run.optimize({0});
        const double x0 = r.x[0];
        EXPECT_EQ(r.max_violation, std::max(3 - x0, x0 - 2));
        EXPECT_GE(r.max_violation, 0.5);
        EXPECT_FALSE(r.feasible);
        EXPECT_EQ(r.inequality_constraints, 2u);
        EXPECT_EQ(r.equality_constraints, 1u);
    }
    opt.remove_inequality_constraints();
    const auto r = opt.optimize({0.5});
    EXPECT_EQ(r.inequality_constraints, 0u);
    EXPECT_EQ(r.max_violation, 0.0);
    EXPECT_TRUE(r.feasible);
    EXPECT_NEAR(r.x[0], 0.0, 1e-6);
}

TEST(CppResults, BriefAndFullReports) {
    zefra::optimize_result r;
    r.method = algorithm::LD_SLSQP;
    r.status = result::XTOL_REACHED;
    r.x = {1, 4.75, 3.8125, 1.375};
    r.f = 17.015625;
    r.evaluations = 24;
    r.elapsed = std::chrono::duration<double>(0.00125);
    r.inequality_constraints = 1;
    r.equality_constraints = 1;
    r.max_violation = 3.125e-9;
    r.settings.xtol_rel = 1e-10;
    r.settings.maxeval = 5000;
    EXPECT_EQ(r.brief_report(),
              "LD_SLSQP: XTOL_REACHED, f = 17.015625, 24 evaluations in 0.0013 s, largest "
              "violation 3.1e-09");
    EXPECT_EQ(r.full_report(),
              "Zefra report\n"
              "  algorithm               LD_SLSQP, Sequential Quadratic Programming (SQP) (local, derivative)\n"
              "  variables               4\n"
              "  inequality constraints  1\n"
              "  equality constraints    1\n"
              "  objective               minimized\n"
              "  relative f tolerance    off\n"
              "  absolute f tolerance    off\n"
              "  relative x tolerance    1e-10\n"
              "  evaluation budget       5000\n"
              "  time budget             none\n"
              "  result                  XTOL_REACHED\n"
              "  message                 none\n"
              "  minimum                 17.015625\n"
              "  largest violation       3.12e-09 (every constraint within its tolerance)\n"
              "  evaluations             24\n"
              "  elapsed                 0.00125 s\n"
              "  x                       1 4.75 3.8125 1.375\n");
    // Without constraints, with a message, a stop value, a time budget, and a
    // long point.
    zefra::optimize_result m;
    m.method = algorithm::GN_ISRES;
    m.status = result::ROUNDOFF_LIMITED;
    m.message = "stalled";
    m.x.assign(12, 0.5);
    m.f = -2;
    m.evaluations = 7;
    m.settings.maximizing = true;
    m.settings.stopval = 3;
    m.settings.maxtime = 2.5;
    EXPECT_EQ(m.brief_report(), "GN_ISRES: ROUNDOFF_LIMITED, f = -2, 7 evaluations in 0 s (stalled)");
    const std::string full = m.full_report();
    for (const char *line :
         {"  objective               maximized\n", "  stop value              3\n",
          "  time budget             2.5 s\n", "  message                 stalled\n",
          "  maximum                 -2\n",
          "  x                       0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 ... (12 values)\n"})
        EXPECT_NE(full.find(line), std::string::npos) << line;
    EXPECT_EQ(full.find("largest violation"), std::string::npos);
}

TEST(CppResults, RoundoffLimitedIsReturnedWithItsBestPoint) {
    // Two copies of one equality constraint make SLSQP's constraint matrix
    // rank-deficient: the run stops at its start, ROUNDOFF_LIMITED.
    optimizer opt(algorithm::LD_SLSQP, 2);
    opt.set_min_objective([](span<const double> x, span<double> g) {
        if (!g.empty()) g[0] = 2 * x[0], g[1] = 2 * x[1];
        return x[0] * x[0] + x[1] * x[1];
    });
    for (int k = 0; k < 2; ++k)
        opt.add_equality_constraint([](span<const double> x, span<double> g) {
            if (!g.empty()) g[0] = g[1] = -1;
            return 1 - x[0] - x[1];
        }, 1e-8);
    opt.set_xtol_rel(1e-10);
    const auto r = opt.optimize({3, -1});
    EXPECT_EQ(r.status, result::ROUNDOFF_LIMITED);
    EXPECT_EQ(r.x, (std::vector<double>{3, -1}));
    EXPECT_EQ(r.f, 10);
    EXPECT_EQ(r.evaluations, 1);
    EXPECT_EQ(r.max_violation, 1);  // |h| = |1 - 3 + 1|
    EXPECT_FALSE(r.feasible);
    EXPECT_EQ(r.message, opt.get_errmsg());
    EXPECT_EQ(r.brief_report().rfind("LD_SLSQP: ROUNDOFF_LIMITED, f = 10, 1 evaluations", 0), 0u);

    // SLSQP on an objective that is NaN everywhere but at the start gives up
    // after ten NaN trials in a row; the in-place form returns the code too.
    optimizer nan(algorithm::LD_SLSQP, 1);
    nan.set_min_objective([](span<const double> x, span<double> g) {
        if (!g.empty()) g[0] = 2 * (x[0] - 1);
        return x[0] == 1.5 ? 0.25 : std::nan("");
    });
    std::vector<double> x{1.5};
    double f = 0;
    EXPECT_EQ(nan.optimize(x, f), result::ROUNDOFF_LIMITED);
    EXPECT_EQ(x, std::vector<double>{1.5});
    EXPECT_EQ(f, 0.25);
    EXPECT_EQ(nan.get_numevals(), 11);
}

// ------------------------------------------------------------------ ask and tell

// Drives an ask_tell run to its end, recording the points asked and the
// largest batch.
struct Driven {
    Points asked;
    std::size_t largest_ask = 0;
    zefra::optimize_result r;
};

Driven drive(zefra::ask_tell &run, bool constrained) {
    Driven d;
    while (!run.done()) {
        const Points points = run.ask();
        d.largest_ask = std::max(d.largest_ask, points.size());
        std::vector<double> values;
        Points constraint_values;
        for (const auto &x : points) {
            d.asked.push_back(x);
            values.push_back(bowl(x.data()));
            constraint_values.push_back({disc(x.data())});
        }
        if (constrained) {
            run.tell(values, constraint_values);
        } else {
            run.tell(values);
        }
    }
    d.r = run.result();
    return d;
}

TEST(CppBatch, AskTellAsksThePointsOfTheCRunAndEndsWithItsResult) {
    for (const CProblem &p : kProblems) {
        SCOPED_TRACE(zefra::to_string(p.a));
        const CRun ref = run_c(p);
        zefra::options o = options_of(p);
        zefra::told_constraints told;
        if (p.constrained) {
            o.inequality.clear();
            told.inequality = {1e-8};
        }
        zefra::ask_tell run(p.a, p.x0, o, told);
        const Driven d = drive(run, p.constrained);
        EXPECT_EQ(d.asked, ref.calls);
        EXPECT_EQ(static_cast<int>(d.r.status), ref.r);
        EXPECT_EQ(d.r.evaluations, ref.evals);
        EXPECT_TRUE(same_bits(d.r.x, ref.x));
        EXPECT_EQ(d.r.f, ref.f);
        EXPECT_EQ(d.r.max_violation, p.constrained ? std::max(0.0, disc(ref.x.data())) : 0.0);
        // Every one of these methods asks some points as a batch.
        EXPECT_GT(d.largest_ask, 1u);
        EXPECT_TRUE(run.ask().empty());
        EXPECT_THROW(run.tell(std::vector<double>{1.0}), std::logic_error);
    }
}

TEST(CppBatch, AskTellRefusesWrongTellsAndStopsWhenDestroyed) {
    zefra::options o;
    o.maxeval = 100;
    zefra::told_constraints told;
    told.inequality = {0};
    told.equality = {0};
    {
        zefra::ask_tell run(algorithm::LN_COBYLA, {0.5, 0.5}, o, told);
        const Points first = run.ask();
        ASSERT_EQ(first.size(), 2u);  // the start and the first step
        EXPECT_EQ(run.ask(), first);  // asking again gives the same points
        EXPECT_THROW(run.tell(std::vector<double>{1, 2}), std::invalid_argument);  // no constraints
        EXPECT_THROW(run.tell({1.0}, {{0, 0}}), std::invalid_argument);
        EXPECT_THROW(run.tell({1, 2}, {{0, 0}, {0}}), std::invalid_argument);
        EXPECT_THROW(run.tell({1, 2}, {{0, 0}}), std::invalid_argument);
        EXPECT_THROW(run.result(), std::logic_error);
        run.tell({1, 2}, {{0, 0}, {0, 0}});
        EXPECT_FALSE(run.done());
        // Destroyed while it waits for values: the run stops and its thread joins.
    }
    {
        zefra::ask_tell run(algorithm::LN_BOBYQA, {0.5, 0.5}, o);
        // Destroyed before anything was asked.
    }
    // A gradient method ends at once with the refusal of a gradient.
    zefra::ask_tell run(algorithm::LD_SLSQP, {0.5, 0.5}, o);
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(run.ask().empty());
    try {
        run.result();
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(),
                     "the objective takes no gradient argument, but LD_SLSQP asks for its "
                     "gradient: give it a gradient argument");
    }
    zefra::options with_callable;
    with_callable.inequality.emplace_back([](span<const double> x) { return x[0]; });
    EXPECT_THROW(zefra::ask_tell(algorithm::LN_COBYLA, {0.5, 0.5}, with_callable),
                 std::invalid_argument);
    EXPECT_THROW(zefra::ask_tell(algorithm::LN_COBYLA, {}), std::invalid_argument);
}

}  // namespace

namespace {

// ------------------------------------------------------------------ finite differences

TEST(CppFiniteDifferences, EveryCallCountsAgainstTheBudget) {
    // SLSQP on x.x from (1, 1) with forward differences: it reaches 0 and
    // keeps stepping until the budget; the budget holds for every size, and the
    // evaluations are the calls of the function.
    // MMA the same. A run stops once the next gradient (3 calls) would not fit
    // in the budget, with the value it has.
    struct Case {
        algorithm a;
        int budget, calls;
        double f;
    };
    const Case cases[] = {
        {algorithm::LD_SLSQP, 4000, 4000, 0},
        {algorithm::LD_SLSQP, 100, 100, 0},
        {algorithm::LD_SLSQP, 7, 6, 2},
        {algorithm::LD_MMA, 4000, 3999, 1.3677178870512927e-220},
        {algorithm::LD_MMA, 100, 99, 9.154336834318138e-28},
        {algorithm::LD_MMA, 7, 6, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(zefra::to_string(c.a) + " " + std::to_string(c.budget));
        int calls = 0;
        optimizer opt(c.a, 2);
        opt.set_min_objective(zefra::finite_differences([&calls](span<const double> x) {
            ++calls;
            return x[0] * x[0] + x[1] * x[1];
        }));
        opt.set_maxeval(c.budget);
        opt.set_xtol_rel(1e-8);
        const auto r = opt.optimize({1, 1});
        EXPECT_EQ(r.status, result::MAXEVAL_REACHED);
        EXPECT_EQ(r.evaluations, calls);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(r.f, c.f);
    }
    // Through the one-call form, on CCSA: the default budget 1000 (n + 1).
    int calls = 0;
    const auto r = zefra::minimize(algorithm::LD_CCSAQ, zefra::finite_differences([&calls](span<const double> x) {
        ++calls;
        return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] + 0.25) * (x[1] + 0.25);
    }), {2, 2});
    EXPECT_GT(static_cast<int>(r.status), 0);
    EXPECT_EQ(r.evaluations, calls);
    EXPECT_LE(calls, 3000);
    EXPECT_NEAR(r.x[0], 0.5, 1e-6);
    EXPECT_NEAR(r.x[1], -0.25, 1e-6);
}

TEST(CppFiniteDifferences, StepsFollowTheRuleAndTurnAtTheUpperBound) {
    // A linear function gives its coefficients; the steps are relative with a
    // floor of 1, towards -inf for a negative coordinate.
    Points seen;
    zefra::finite_differences d([&seen](span<const double> x) {
        seen.emplace_back(x.begin(), x.end());
        return 3 * x[0] - 2 * x[1] + 0.5 * x[2];
    });
    std::vector<double> g(3);
    EXPECT_EQ(d(std::vector<double>{0, -4, 1e3}, g), 3 * 0 - 2 * -4.0 + 500);
    ASSERT_EQ(seen.size(), 4u);
    const double h = zefra::finite_differences<int (*)(int)>::default_rel_step;
    EXPECT_EQ(seen[1][0], h);
    EXPECT_EQ(seen[2][1], -4 - 4 * h);
    EXPECT_EQ(seen[3][2], 1e3 + 1e3 * h);
    EXPECT_NEAR(g[0], 3, 1e-6);
    EXPECT_NEAR(g[1], -2, 1e-6);
    EXPECT_NEAR(g[2], 0.5, 1e-5);
    // The quotient divides by the step the arithmetic took.
    EXPECT_EQ(g[2], (3 * 0 - 2 * -4.0 + 0.5 * seen[3][2] - 508) / (seen[3][2] - 1e3));
    seen.clear();
    EXPECT_EQ(d(std::vector<double>{1, 1, 1}, span<double>()), 1.5);  // no gradient: one call
    EXPECT_EQ(seen.size(), 1u);

    // An objective undefined beyond its upper bound: MMA from the bound never
    // sees a point outside the box, and ends at the bound.
    double largest = -HUGE_VAL;
    optimizer opt(algorithm::LD_MMA, 1);
    opt.set_min_objective(zefra::finite_differences([&largest](span<const double> x) {
        largest = std::max(largest, x[0]);
        return x[0] > 1 ? std::nan("") : -x[0];
    }));
    opt.set_lower_bounds1(-1);
    opt.set_upper_bounds1(1);
    opt.set_xtol_rel(1e-8);
    opt.set_maxeval(200);
    const auto r = opt.optimize({1});
    EXPECT_GT(static_cast<int>(r.status), 0);
    EXPECT_EQ(r.x[0], 1);
    EXPECT_EQ(r.f, -1);
    EXPECT_EQ(largest, 1);
    EXPECT_THROW(zefra::finite_differences([](span<const double>) { return 0.0; }, 0.0),
                 std::invalid_argument);
}

}  // namespace

namespace {

// ------------------------------------------------------------------ observer

struct Seen {
    std::vector<double> x;
    double f, best;
    bool operator==(const Seen &o) const {
        return x == o.x && std::memcmp(&f, &o.f, sizeof f) == 0 &&
               std::memcmp(&best, &o.best, sizeof best) == 0;
    }
};

TEST(CppObserver, SeesEveryValueInTheOrderTheRunReceivesThem) {
    // The values the objective and the batch evaluator give, in time order,
    // with the best so far (the greatest when maximizing); the run itself is
    // unchanged, and a copy of the optimizer observes with its own copy.
    struct Case {
        algorithm a;
        bool maximize, batch, fixed;
    };
    const Case cases[] = {
        {algorithm::LN_BOBYQA, false, false, false},
        {algorithm::LN_NELDERMEAD, true, false, false},
        {algorithm::GN_ISRES, false, true, false},
        {algorithm::LN_COBYLA, false, false, true},  // x1 fixed at 0.5: eliminated
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(zefra::to_string(c.a));
        std::vector<Seen> given, observed;
        const double sign = c.maximize ? -1 : 1;
        auto value = [sign](span<const double> x) { return sign * bowl(x.data()); };
        optimizer opt(c.a, 2);
        auto objective = [&](span<const double> x) {
            const double v = value(x);
            const double best = given.empty() ? v
                                : c.maximize ? std::max(given.back().best, v)
                                             : std::min(given.back().best, v);
            given.push_back({{x.begin(), x.end()}, v, best});
            return v;
        };
        if (c.maximize) {
            opt.set_max_objective(objective);
        } else {
            opt.set_min_objective(objective);
        }
        if (c.batch)
            opt.set_batch_objective([&](span<double> values, span<const double> points) {
                for (std::size_t k = 0; k < values.size(); ++k)
                    values[k] = objective(span<const double>(points.data() + 2 * k, 2));
            });
        opt.set_observer([&observed](span<const double> x, double f, double best) {
            observed.push_back({{x.begin(), x.end()}, f, best});
        });
        opt.set_lower_bounds({-3, c.fixed ? 0.5 : -3});
        opt.set_upper_bounds({3, c.fixed ? 0.5 : 3});
        opt.set_xtol_rel(1e-8);
        opt.set_maxeval(400);
        zefra::srand(5);
        const auto r = opt.optimize({0.5, 0.5});
        EXPECT_EQ(observed, given);
        EXPECT_EQ(static_cast<int>(observed.size()), r.evaluations);
        EXPECT_EQ(observed.back().best, r.f);

        const optimizer copy = opt;
        optimizer again = copy;
        given.clear();
        observed.clear();
        zefra::srand(5);
        const auto r2 = again.optimize({0.5, 0.5});
        EXPECT_EQ(observed, given);
        EXPECT_TRUE(same_bits(r2.x, r.x));
        EXPECT_EQ(r2.evaluations, r.evaluations);
    }
}

TEST(CppObserver, ItsStopAndItsExceptionEndTheRun) {
    optimizer opt(algorithm::LN_NELDERMEAD, 2);
    opt.set_min_objective([](span<const double> x) { return bowl(x.data()); });
    int seen = 0;
    opt.set_observer([&](span<const double>, double, double) {
        if (++seen == 7) opt.force_stop();
    });
    try {
        opt.optimize({0.5, 0.5});
        FAIL() << "no exception";
    } catch (const zefra::forced_stop &e) {
        EXPECT_EQ(e.evaluations(), 7);
        EXPECT_EQ(seen, 7);
    }
    opt.set_observer([](span<const double>, double f, double) {
        if (f < 1) throw std::runtime_error("low value seen");
    });
    try {
        opt.optimize({0.5, 0.5});
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "low value seen");
    }
    // Removed, and through the one-call form's options.
    opt.remove_observer();
    opt.set_maxeval(30);
    EXPECT_EQ(opt.optimize({0.5, 0.5}).evaluations, 30);
    zefra::options o;
    o.maxeval = 25;
    int calls = 0;
    o.observer = [&calls](span<const double>, double, double) { ++calls; };
    EXPECT_EQ(zefra::minimize(algorithm::LN_SBPLX, [](span<const double> x) { return bowl(x.data()); },
                              {0.5, 0.5}, o).evaluations, 25);
    EXPECT_EQ(calls, 25);
}

}  // namespace

namespace {

TEST(CppForms, LocalOptionsPopulationAndParametersGiveTheCRun) {
    // AUGLAG with a Nelder-Mead local optimizer of its own tolerances, and
    // ISRES with a population and a seed: the one-call form is the C run.
    struct Case {
        algorithm a;
        bool local;
    };
    for (const Case &c : {Case{algorithm::AUGLAG, true}, Case{algorithm::GN_ISRES, false}}) {
        SCOPED_TRACE(zefra::to_string(c.a));
        Points calls;
        auto f = [](unsigned n, const double *x, double *, void *data) {
            static_cast<Points *>(data)->emplace_back(x, x + n);
            return bowl(x);
        };
        zefra_opt o = zefra_create(static_cast<zefra_algorithm>(c.a), 2);
        zefra_set_min_objective(o, f, &calls);
        zefra_add_inequality_constraint(
            o, [](unsigned, const double *x, double *, void *) { return disc(x); }, nullptr, 1e-8);
        zefra_set_lower_bounds1(o, -3);
        zefra_set_upper_bounds1(o, 3);
        zefra_set_xtol_rel(o, 1e-8);
        zefra_set_maxeval(o, 900);
        if (c.local) {
            zefra_opt l = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
            zefra_set_xtol_rel(l, 1e-5);
            zefra_set_ftol_abs(l, 1e-7);
            zefra_set_maxeval(l, 120);
            zefra_set_local_optimizer(o, l);
            zefra_destroy(l);
        } else {
            zefra_set_population(o, 30);
        }
        zefra_srand(3);
        std::vector<double> x{0.5, 0.5};
        double fx = 0;
        const zefra_result r = zefra_optimize(o, x.data(), &fx);
        zefra_destroy(o);

        zefra::options opts;
        opts.lower = {-3, -3};
        opts.upper = {3, 3};
        opts.maxeval = 900;
        opts.seed = 3;
        opts.inequality.emplace_back([](span<const double> y) { return disc(y.data()); }, 1e-8);
        if (c.local) {
            opts.local = zefra::local_options{algorithm::LN_NELDERMEAD, 0, 1e-7, 1e-5, 120};
        } else {
            opts.population = 30;
        }
        Points got;
        const auto cr = zefra::minimize(c.a, [&got](span<const double> y) {
            got.emplace_back(y.begin(), y.end());
            return bowl(y.data());
        }, {0.5, 0.5}, opts);
        EXPECT_EQ(static_cast<int>(cr.status), r);
        EXPECT_EQ(got, calls);
        EXPECT_TRUE(same_bits(cr.x, x));
    }
}

}  // namespace

namespace {

TEST(CppBatch, AskTellWithAnInequalityAndAnEqualityGivesTheRunOfMinimize) {
    // Each constraint's told value goes to that constraint: COBYLA and ISRES
    // with x0^2 + x1^2 <= 2 and x0 = x1 - 0.25, against minimize with callables.
    auto line = [](const double *x) { return x[0] - x[1] + 0.25; };
    for (algorithm a : {algorithm::LN_COBYLA, algorithm::GN_ISRES}) {
        SCOPED_TRACE(zefra::to_string(a));
        zefra::options o = in_box(600, 9);
        zefra::ask_tell run(a, {0.5, 0.5}, o, {{1e-8}, {1e-6}});
        Points asked;
        while (!run.done()) {
            const Points points = run.ask();
            std::vector<double> values;
            Points cv;
            for (const auto &x : points) {
                asked.push_back(x);
                values.push_back(bowl(x.data()));
                cv.push_back({disc(x.data()), line(x.data())});
            }
            run.tell(values, cv);
        }
        const auto &r = run.result();

        Points calls;
        o.inequality.emplace_back([](span<const double> x) { return disc(x.data()); }, 1e-8);
        o.equality.emplace_back([&](span<const double> x) { return line(x.data()); }, 1e-6);
        const auto ref = zefra::minimize(a, [&calls](span<const double> x) {
            calls.emplace_back(x.begin(), x.end());
            return bowl(x.data());
        }, {0.5, 0.5}, o);
        EXPECT_EQ(asked, calls);
        EXPECT_EQ(r.status, ref.status);
        EXPECT_TRUE(same_bits(r.x, ref.x));
        EXPECT_EQ(r.f, ref.f);
        EXPECT_EQ(r.max_violation, ref.max_violation);
        EXPECT_EQ(r.equality_constraints, 1u);
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------------ journal

// A journal file in the test's temporary folder, removed before and after.
struct JournalFile {
    std::string path;
    explicit JournalFile(const char *name)
        : path((std::filesystem::temp_directory_path() /
                (std::string(name) + "." + std::to_string(::getpid()) + ".journal"))
                   .string()) {
        std::filesystem::remove(path);
    }
    ~JournalFile() { std::filesystem::remove(path); }
};

TEST(CppJournal, ARunReplaysItsJournalWithoutCallingTheObjective) {
    JournalFile file("cpp_replay");
    zefra::options o;
    o.lower = {-3, -3};
    o.upper = {3, 3};
    o.journal = file.path;
    int calls = 0;
    auto f = [&calls](span<const double> x) {
        ++calls;
        return bowl(x.data());
    };
    const auto first = zefra::minimize(algorithm::LN_NELDERMEAD, f, {0.5, 0.5}, o);
    const int live = calls;
    EXPECT_EQ(live, first.evaluations);
    const auto again = zefra::minimize(algorithm::LN_NELDERMEAD, f, {0.5, 0.5}, o);
    EXPECT_EQ(calls, live);  // every value from the journal
    EXPECT_EQ(again.status, first.status);
    EXPECT_TRUE(same_bits(again.x, first.x));
    EXPECT_EQ(again.evaluations, first.evaluations);

    optimizer opt(algorithm::LN_NELDERMEAD, 2);
    opt.set_journal(file.path);
    opt.set_journal_sync(true);
    EXPECT_EQ(opt.get_journal(), file.path);
    EXPECT_TRUE(opt.get_journal_sync());
    EXPECT_TRUE(optimizer(opt).get_journal().empty());  // a copy has none
    opt.remove_journal();
    EXPECT_TRUE(opt.get_journal().empty());
    EXPECT_THROW(opt.set_journal(""), std::invalid_argument);
}

// An exception from the objective leaves a journal that resumes: the call
// that threw is evaluated again, and the run ends as the uninterrupted one.
TEST(CppJournal, AnExceptionLeavesAJournalThatResumes) {
    JournalFile file("cpp_exception");
    zefra::options o;
    o.lower = {-3, -3};
    o.upper = {3, 3};
    const auto reference =
        zefra::minimize(algorithm::LN_NELDERMEAD, [](span<const double> x) { return bowl(x.data()); },
                        {0.5, 0.5}, o);
    o.journal = file.path;
    int calls = 0;
    auto throws_at_20 = [&calls](span<const double> x) {
        if (++calls == 20) throw std::runtime_error("the simulation crashed");
        return bowl(x.data());
    };
    EXPECT_THROW(zefra::minimize(algorithm::LN_NELDERMEAD, throws_at_20, {0.5, 0.5}, o),
                 std::runtime_error);
    calls = 0;
    auto counted = [&calls](span<const double> x) {
        ++calls;
        return bowl(x.data());
    };
    const auto resumed = zefra::minimize(algorithm::LN_NELDERMEAD, counted, {0.5, 0.5}, o);
    EXPECT_EQ(resumed.status, reference.status);
    EXPECT_TRUE(same_bits(resumed.x, reference.x));
    EXPECT_EQ(resumed.f, reference.f);
    EXPECT_EQ(resumed.evaluations, reference.evaluations);
    EXPECT_EQ(calls, reference.evaluations - 19);  // from the call that threw on
}

TEST(CppBatch, AskTellDestroyedMidRunResumesFromItsJournal) {
    // An ask/tell run told the values of its first asks, then destroyed while
    // it waits: a new one with the same journal replays what was told and
    // asks the rest, as the uninterrupted run asks them.
    for (algorithm a : {algorithm::LN_BOBYQA, algorithm::GN_ISRES}) {
        SCOPED_TRACE(zefra::to_string(a));
        zefra::options o = in_box(400, 4);
        Points whole;
        const auto ref = zefra::minimize(a, [&whole](span<const double> x) {
            whole.emplace_back(x.begin(), x.end());
            return bowl(x.data());
        }, {0.5, 0.5}, o);

        JournalFile file("cpp_ask_tell");
        o.journal = file.path;
        Points asked;
        {
            zefra::ask_tell run(a, {0.5, 0.5}, o);
            for (int k = 0; k < 4; ++k) {
                std::vector<double> values;
                for (const auto &x : run.ask()) {
                    asked.push_back(x);
                    values.push_back(bowl(x.data()));
                }
                run.tell(values);
            }
            EXPECT_FALSE(run.ask().empty());  // waiting when destroyed
        }
        zefra::ask_tell resumed(a, {0.5, 0.5}, o);
        const Driven rest = drive(resumed, false);
        asked.insert(asked.end(), rest.asked.begin(), rest.asked.end());
        EXPECT_EQ(asked, whole);
        EXPECT_EQ(rest.r.status, ref.status);
        EXPECT_TRUE(same_bits(rest.r.x, ref.x));
        EXPECT_EQ(rest.r.evaluations, ref.evaluations);
    }
}

}  // namespace
