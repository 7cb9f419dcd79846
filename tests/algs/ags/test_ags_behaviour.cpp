// AGS (ZEFRA_GN_AGS): result codes, evaluation counts, reproducibility,
// non-finite values, dimension limits, internal errors and statistics lines.
#include "ags_fixture.h"

#include <zefra/support.h>

#include <cfloat>
#include <set>

using namespace agstest;

namespace {

// Drives the optimizer at three levels and compares what it reports with what really happened.
// Tests built on run() match the Outcome against the calls, points and values that the Recorder
// saw in the same run. Others use the C interface, through run_sphere or a zefra_opt of their own,
// and read counts and messages before destroying it. The rest call ags_minimize or ags::NLPSolver
// directly, where parameters and problem are set before Solve and statistics are read after it.
// One rule recurs throughout: a trial checks its constraints first, and the objective is called
// and counted only where they hold.
const Problem &branin_problem() { return global_problem("Branin"); }

// ---------------------------------------------------------------------------
// Result codes and counts.

TEST(AgsStopping, MaxevalIsExactForEveryBudget) {
    for (int budget : {1, 2, 3, 37, 400}) {
        Recorder rec;
        Settings s;
        s.maxeval = budget;
        const Outcome out = run(branin_problem(), rec, s);
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED) << budget;
        EXPECT_EQ(out.numevals, budget);
        EXPECT_EQ(rec.calls, budget);
        // Exact equality: x and f must belong to the same evaluated point, so an x that was
        // recomputed with a rounding difference would fail here.
        EXPECT_EQ(out.f, branin(out.x.data())) << budget;
    }
}

// The budget is spent on trials, while numevals counts objective calls. Points with x[0] > 2.5 use
// up a trial without reaching the objective, so 300 constraint calls go with fewer than 300
// recorded evaluations.
TEST(AgsStopping, MaxevalCountsTrialsWhenConstraintsRejectPoints) {
    Problem p = branin_problem();
    int constraint_calls = 0;
    p.constraints = {[&constraint_calls](const double *x) {
        ++constraint_calls;
        return x[0] - 2.5;  // the left part of the box
    }};
    Recorder rec;
    Settings s;
    s.maxeval = 300;
    const Outcome out = run(p, rec, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(constraint_calls, 300);  // every trial checks the constraint first
    EXPECT_EQ(out.numevals, rec.calls);
    EXPECT_LT(rec.calls, 300);
    EXPECT_LE(out.x[0], 2.5);
}

TEST(AgsStopping, StopValueEndsAtTheTrialThatReachedIt) {
    Recorder rec;
    rec.keep_points = true;
    Settings s;
    s.stopval = 0.45;
    // Only a backstop, so that a stop value that is never reached still ends the run.
    s.maxeval = 100000;
    const Outcome out = run(branin_problem(), rec, s);
    ASSERT_EQ(out.result, ZEFRA_STOPVAL_REACHED);
    EXPECT_LE(out.f, 0.45);
    EXPECT_EQ(out.numevals, rec.calls);
    // The stopping trial is the last one recorded, so the result has to be that very point.
    EXPECT_EQ(out.x, rec.points.back());
    // Leaves out the last value, the one allowed to be at or below 0.45. Writing k + 1 < size()
    // instead of k < size() - 1 avoids unsigned wrap-around on an empty record.
    for (size_t k = 0; k + 1 < rec.values.size(); ++k) ASSERT_GT(rec.values[k], 0.45) << k;
}

TEST(AgsStopping, ForceStopEndsAtTheRequestingEvaluation) {
    for (int k : {1, 2, 3, 150}) {
        Recorder rec;
        rec.force_stop_at = k;
        Settings s;
        s.maxeval = 10000;
        const Outcome out = run(branin_problem(), rec, s);
        EXPECT_EQ(out.result, ZEFRA_FORCED_STOP) << k;
        EXPECT_EQ(out.numevals, k);
        EXPECT_EQ(rec.calls, k);
        // With k = 1 the requesting evaluation is the only one, so a finite f shows that its value
        // is kept rather than dropped by the stop.
        EXPECT_TRUE(std::isfinite(out.f)) << k;
    }
}

TEST(AgsStopping, MaxtimeEndsTheRun) {
    Recorder rec;
    rec.value = [](const double *x) {
        // Spins for 0.1 ms in each evaluation, so the 0.05 s limit is used up after about 500
        // evaluations at most.
        const double t0 = zefra_seconds();
        while (zefra_seconds() - t0 < 1e-4) {
        }
        return branin(x);
    };
    Settings s;
    s.maxtime = 0.05;
    const double t0 = zefra_seconds();
    const Outcome out = run(branin_problem(), rec, s);
    EXPECT_EQ(out.result, ZEFRA_MAXTIME_REACHED);
    EXPECT_LT(zefra_seconds() - t0, 2.0);
    EXPECT_EQ(out.numevals, rec.calls);
}

// With ftol_abs at 1e300 the difference of any two ordinary values would pass zefra_stop_ftol, and
// the run would end after a few evaluations. Reaching all 777 shows that neither tolerance is
// consulted.
TEST(AgsStopping, ToleranceSettingsAreNotRead) {
    const Problem &p = branin_problem();
    zefra_opt opt = zefra_create(ZEFRA_GN_AGS, 2);
    Recorder rec;
    rec.problem = &p;
    rec.opt = opt;
    zefra_set_lower_bounds(opt, p.lb.data());
    zefra_set_upper_bounds(opt, p.ub.data());
    zefra_set_min_objective(opt, recorded_objective, &rec);
    zefra_set_ftol_abs(opt, 1e300);
    zefra_set_xtol_rel(opt, 1e300);
    zefra_set_maxeval(opt, 777);
    double x[2] = {0, 0}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(zefra_get_numevals(opt), 777);
    zefra_destroy(opt);
}

TEST(AgsStopping, RunsAreBitIdenticalAndIgnoreTheStartPoint) {
    Recorder a, b;
    a.keep_points = b.keep_points = true;
    Settings s;
    s.maxeval = 1500;
    Problem p = global_problem("Hartmann3");
    const Outcome ra = run(p, a, s);
    zefra_srand(12345);  // AGS draws no random numbers
    const Outcome rb = run(p, b, s);
    EXPECT_EQ(ra.x, rb.x);
    EXPECT_EQ(ra.f, rb.f);
    EXPECT_EQ(a.points, b.points);
    // The first trial is the image of the curve's midpoint.
    ASSERT_FALSE(a.points.empty());
    std::vector<double> y(3);
    // mapd yields coordinates centred on zero. Adding 0.5 moves them into [0, 1], which is this
    // problem's own box, so no further scaling is needed before comparing.
    ags::mapd(0.5, 12, y.data(), 3, 1);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(a.points[0][i], y[i] + 0.5);
}

TEST(AgsStopping, RefinementKeepsWithinTheBudgetAndTheBox) {
    // A linear objective has its minimum at a corner: the pattern search
    // pushes against the bounds there.
    Problem p{"Corner", [](const double *x) { return x[0] + 2 * x[1]; }, {0, 0}, {1, 1}, 0.0, {}};
    ScopedSetting<int> refine(ags_refine_loc, 1);
    for (int budget : {50, 200, 2000}) {
        Recorder rec;
        Settings s;
        s.maxeval = budget;
        const Outcome out = run(p, rec, s);
        EXPECT_FALSE(rec.outside_box) << budget;
        // An upper limit, not an equality: with refinement on, the run may end before the budget
        // is spent.
        EXPECT_LE(rec.calls, budget);
        EXPECT_EQ(out.numevals, rec.calls);
        EXPECT_GE(out.x[0], 0.0);
        EXPECT_GE(out.x[1], 0.0);
        if (budget == 2000) {
            // Both coordinates are at least 0, so x[0] + 2 * x[1] < 1e-3 puts x[0] below 0.001 and
            // x[1] below 0.0005, which is practically the corner.
            EXPECT_LT(out.f, 1e-3);
        }
    }
}

// ---------------------------------------------------------------------------
// Non-finite values.

TEST(AgsNonFinite, NanEverywhereEndsOnTheCurveResolution) {
    Recorder rec;
    rec.value = [](const double *) { return kNaN; };
    Settings s;
    s.maxeval = 100000;
    const Outcome out = run(branin_problem(), rec, s);
    EXPECT_EQ(out.result, ZEFRA_FAILURE);  // no value was ever a number
    EXPECT_EQ(out.numevals, rec.calls);
    // Far below the 100000 allowed, so the run ended by itself and not on its budget.
    EXPECT_LT(rec.calls, 1000);
    EXPECT_EQ(out.f, kInf);  // a NaN counts as +infinity
    EXPECT_FALSE(rec.outside_box);
}

TEST(AgsNonFinite, NonFiniteRegionsDoNotHideTheMinimum) {
    // The cut at x[0] > 5 removes the minimizer near 9.42 but leaves those at -pi and pi, which
    // have the same value. The expected minimum is therefore unchanged.
    for (double bad : {kNaN, kInf}) {
        Recorder rec;
        rec.value = [bad](const double *x) { return x[0] > 5 ? bad : branin(x); };
        Settings s;
        s.maxeval = 3000;
        const Outcome out = run(branin_problem(), rec, s);
        EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED) << bad;
        EXPECT_NEAR(out.f, 0.397887, 1e-2) << bad;  // the minimizer at (-pi, 12.275)
        EXPECT_LE(out.x[0], 5.0);
        EXPECT_EQ(rec.calls, 3000);
    }
}

TEST(AgsNonFinite, MinusInfinityIsTheBestValue) {
    Recorder rec;
    // branin is finite, so only a point with x[0] < -4 can meet the stop value of -inf; the search
    // has to find that strip within its 3000 evaluations.
    rec.value = [](const double *x) { return x[0] < -4 ? -kInf : branin(x); };
    Settings s;
    s.maxeval = 3000;
    const Outcome out = run(branin_problem(), rec, s);
    EXPECT_EQ(out.result, ZEFRA_STOPVAL_REACHED);  // -inf <= stopval = -inf
    EXPECT_EQ(out.f, -kInf);
    EXPECT_LT(out.x[0], -4.0);
    EXPECT_EQ(out.numevals, rec.calls);
}

TEST(AgsNonFinite, NanConstraintCountsAsViolated) {
    Problem p = branin_problem();
    // Comparisons with NaN are false, so a plain "g > 0 means violated" check would accept these
    // points. The test pins down the opposite: the objective must not be called for x[0] < 0.
    p.constraints = {[](const double *x) { return x[0] < 0 ? kNaN : -1.0; }};
    Recorder rec;
    rec.keep_points = true;
    Settings s;
    s.maxeval = 1000;
    const Outcome out = run(p, rec, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    for (const auto &x : rec.points) ASSERT_GE(x[0], 0.0);  // objective only where it holds
    EXPECT_NEAR(out.f, 0.397887, 1e-2);                     // the minimizers at x0 = pi, 9.42
}

// ---------------------------------------------------------------------------
// Dimensions, constraint counts and failures.

double sphere(unsigned n, const double *x, double *, void *) {
    // The minimum is 0 with every coordinate at 0.25, away from the start of 0.5, where the value
    // is n * 0.0625. The gradient argument is ignored.
    double s = 0;
    for (unsigned i = 0; i < n; ++i) s += (x[i] - 0.25) * (x[i] - 0.25);
    return s;
}

// Feasible for x[0] <= 0.9, which includes the minimizer at 0.25, so adding this constraint does
// not change the expected solution.
double unit_constraint(unsigned, const double *x, double *, void *) { return x[0] - 0.9; }

void vector_constraint(unsigned m, double *result, unsigned, const double *x, double *, void *) {
    for (unsigned i = 0; i < m; ++i) result[i] = x[0] - 0.9;
}

// Minimizes sphere over the unit box from x = 0.5 with the requested constraints and budget, and
// returns the optimizer's code. The optional outputs are filled only when their pointers are
// given.
zefra_result run_sphere(unsigned n, unsigned scalar_constraints, unsigned vector_dim, int maxeval,
                        double *f, std::vector<double> *x_out = nullptr,
                        std::string *errmsg = nullptr) {
    zefra_opt opt = zefra_create(ZEFRA_GN_AGS, n);
    std::vector<double> lb(n, 0.0), ub(n, 1.0), x(n, 0.5);
    zefra_set_lower_bounds(opt, lb.data());
    zefra_set_upper_bounds(opt, ub.data());
    zefra_set_min_objective(opt, sphere, nullptr);
    // Return codes of the set-up calls are dropped, so a count over the limit shows only in what
    // zefra_optimize returns.
    for (unsigned i = 0; i < scalar_constraints; ++i)
        zefra_add_inequality_constraint(opt, unit_constraint, nullptr, 0.0);
    if (vector_dim) zefra_add_inequality_mconstraint(opt, vector_dim, vector_constraint, nullptr, nullptr);
    zefra_set_maxeval(opt, maxeval);
    const zefra_result r = zefra_optimize(opt, x.data(), f);
    if (x_out) *x_out = x;
    // Copied before zefra_destroy, while opt is still alive. The null check matters because a
    // std::string must not be assigned from a null pointer.
    if (errmsg && zefra_get_errmsg(opt)) *errmsg = zefra_get_errmsg(opt);
    zefra_destroy(opt);
    return r;
}

TEST(AgsLimits, TenVariablesAndTenConstraintsAreTheLargestAccepted) {
    double f = 0;
    EXPECT_EQ(run_sphere(10, 10, 0, 300, &f), ZEFRA_MAXEVAL_REACHED);
    // The bound is the value at the starting point, 10 * 0.0625 = 0.625; in ten variables 300
    // trials are asked only to improve on it.
    EXPECT_LT(f, 10 * 0.25 * 0.25);
    EXPECT_EQ(run_sphere(11, 0, 0, 300, &f), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(run_sphere(2, 11, 0, 300, &f), ZEFRA_INVALID_ARGS);
    // Vector-valued constraints are not taken; a vector record of one component is scalar.
    EXPECT_EQ(run_sphere(2, 0, 2, 300, &f), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(run_sphere(2, 0, 1, 300, &f), ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(f, 0.0, 1e-3);
    // One variable: the curve is the segment itself, resolved to 2^-12 of it.
    EXPECT_EQ(run_sphere(1, 0, 0, 300, &f), ZEFRA_MAXEVAL_REACHED);
    // 2^-12 is about 0.00024, and an error of that size squares to about 6e-8, well inside 1e-6.
    EXPECT_NEAR(f, 0.0, 1e-6);
}

TEST(AgsLimits, FixedVariablesDoNotCountAgainstTheLimit) {
    const unsigned n = 11;
    zefra_opt opt = zefra_create(ZEFRA_GN_AGS, n);
    std::vector<double> lb(n, 0.0), ub(n, 1.0), x(n, 0.5);
    // Fixing one of the 11 variables leaves 10 free, the largest number accepted; run_sphere(11,
    // ...) with all of them free is refused.
    lb[3] = ub[3] = 0.5;
    zefra_set_lower_bounds(opt, lb.data());
    zefra_set_upper_bounds(opt, ub.data());
    zefra_set_min_objective(opt, sphere, nullptr);
    zefra_set_maxeval(opt, 200);
    double f = 0;
    EXPECT_EQ(zefra_optimize(opt, x.data(), &f), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(x[3], 0.5);
    EXPECT_EQ(zefra_get_numevals(opt), 200);
    zefra_destroy(opt);
}

TEST(AgsFailure, NoFeasiblePointLeavesTheResultUntouched) {
    zefra_opt opt = zefra_create(ZEFRA_GN_AGS, 2);
    const double lb[2] = {0, 0}, ub[2] = {1, 1};
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_min_objective(opt, sphere, nullptr);
    zefra_add_inequality_constraint(
        opt, [](unsigned, const double *, double *, void *) { return 1.0; }, nullptr, 0.0);
    zefra_set_maxeval(opt, 100);
    double x[2] = {0.3, 0.7}, f = 0;
    EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_FAILURE);
    EXPECT_STREQ(zefra_get_errmsg(opt), "Feasible point not found");
    EXPECT_EQ(x[0], 0.3);
    EXPECT_EQ(x[1], 0.7);
    // The constraint is 1 everywhere, so the objective is never called and the count stays 0
    // however many trials were made.
    EXPECT_EQ(zefra_get_numevals(opt), 0);
    zefra_destroy(opt);
}

// Calls ags_minimize directly with lb equal to ub in both coordinates. The starting contents 7, 8
// and 9 serve as markers: finding them afterwards shows that the failure wrote no result.
TEST(AgsFailure, EmptyBoxIsAnInternalErrorOnStandardError) {
    int nevals = 0;
    // Value-initialized, so the limits left unset are zero and the pointers null; the stopping
    // tests read a maxeval or maxtime of 0 as no limit and a null force_stop as no request.
    zefra_stopping stop{};
    stop.n = 2;
    stop.stopval = -kInf;
    stop.nevals = &nevals;
    char *msg = nullptr;
    stop.stop_msg = &msg;
    const double lb[2] = {1, 2}, ub[2] = {1, 2};
    double x[2] = {7, 8}, f = 9;
    ::testing::internal::CaptureStderr();
    const zefra_result r = ags_minimize(2, sphere, nullptr, 0, nullptr, x, &f, lb, ub, &stop);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "AGS internal error: Empty search domain\n");
    EXPECT_EQ(r, ZEFRA_FAILURE);
    EXPECT_EQ(x[0], 7);
    EXPECT_EQ(f, 9);
    EXPECT_EQ(nevals, 0);
    std::free(msg);
}

TEST(AgsFailure, SolverSetUpErrorsCarryTheirMessages) {
    // Turns the outcome into a string, so a missing exception shows up as a mismatch against "no
    // error". Exceptions of other types are not caught here and fail the test.
    auto message = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const ags::Error &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const ags::NLPSolver::FuncPtr objective = [](const double *) { return 0.0; };
    ags::NLPSolver solver;
    EXPECT_EQ(message([&] { solver.SetProblem({objective}, {0, 0}, {1}); }),
              "Inconsistent dimensions of bounds");
    EXPECT_EQ(message([&] { solver.SetProblem({objective}, {}, {}); }), "Zero problem dimension");
    EXPECT_EQ(message([&] {
                  // The last function is the objective, so 12 functions mean 11 constraints, one
                  // over the limit.
                  solver.SetProblem(std::vector<ags::NLPSolver::FuncPtr>(12, objective), {0}, {1});
              }),
              "Current implementation supports up to 10 nonlinear inequality constraints");
    ags::HookeJeevesOptimizer local;
    EXPECT_EQ(message([&] { local.SetParameters(0.1, 0.0, 2); }),
              "Wrong papameters of the local optimizer");
}

// ---------------------------------------------------------------------------
// The solver used directly.

TEST(AgsSolver, SolvesAConstrainedProblemAndCountsEachFunction) {
    ags::NLPSolver solver;
    ags::SolverParameters params;
    params.eps = 0.001;
    params.iterations_limit = 3000;
    solver.SetParameters(params);
    // Constraints come first and the objective last; a constraint holds where its function is not
    // positive.
    solver.SetProblem({[](const double *y) { return 0.6 - y[0]; },  // y0 >= 0.6
                       [](const double *y) { return (y[0] - 0.3) * (y[0] - 0.3) + y[1] * y[1]; }},
                      {0, -1}, {1, 1});
    const ags::Trial best = solver.Solve();
    // Index 1 is the objective's place in the list, so the best trial passed constraint 0 and was
    // evaluated in full.
    EXPECT_EQ(best.index, 1);
    EXPECT_NEAR(best.point[0], 0.6, 0.01);
    EXPECT_NEAR(best.point[1], 0.0, 0.05);
    // The unconstrained minimum at y[0] = 0.3 is infeasible, so the solution lies on the boundary:
    // (0.6 - 0.3)^2 = 0.09.
    EXPECT_NEAR(best.values[1], 0.09, 0.01);
    const std::vector<unsigned> counts = solver.GetCalculationsStatistics();
    ASSERT_EQ(counts.size(), 2u);
    // Each iteration evaluates the constraint once, and only feasible ones go on to the objective.
    EXPECT_EQ(counts[0], solver.GetIterationsCount());
    EXPECT_LT(counts[1], counts[0]);
    EXPECT_GT(counts[1], 0u);
    const std::vector<double> h = solver.GetHolderConstantsEstimations();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_GT(h[0], 0.0);
    EXPECT_GT(h[1], 0.0);
    // A copy solves the same problem the same way.
    ags::NLPSolver copy = solver;
    const ags::Trial again = copy.Solve();
    EXPECT_EQ(again.t, best.t);
    EXPECT_EQ(copy.GetCalculationsStatistics(), counts);
}

// The vectors differ only in their second component, by exactly 0.5. The comparison is strict, so
// a tolerance of 0.5 reports no difference, and with a length of 1 that component is not looked
// at.
TEST(AgsSolver, CheckVectorsDiff) {
    const double a[3] = {1, 2, 3}, b[3] = {1, 2.5, 3};
    EXPECT_TRUE(ags::solver_utils::checkVectorsDiff(a, b, 3, 0.4));
    EXPECT_FALSE(ags::solver_utils::checkVectorsDiff(a, b, 3, 0.5));
    EXPECT_FALSE(ags::solver_utils::checkVectorsDiff(a, b, 1, 0.0));
}

// ---------------------------------------------------------------------------
// Statistics lines.

TEST(AgsVerbose, StatisticsAndWarningLines) {
    ScopedSetting<int> verbose(ags_verbose, 1);
    double f = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_sphere(2, 1, 0, 20, &f), ZEFRA_MAXEVAL_REACHED);
    const std::string text = ::testing::internal::GetCapturedStdout();
    const std::string header = "--------------------AGS statistics: --------------------\n";
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(text.rfind(header, 0), 0u) << text;
    EXPECT_NE(text.find("Number of calculations of constraint # 0: 20\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Number of calculations of objective: "), std::string::npos);
    EXPECT_NE(text.find("Estimation of Holder constant of function # 0: "), std::string::npos);
    EXPECT_NE(text.find("Estimation of Holder constant of objective: "), std::string::npos);
    EXPECT_EQ(text.find("Feasible point not found"), std::string::npos);
    // The last 41 characters are the closing rule of 40 dashes and its newline.
    EXPECT_EQ(text.substr(text.size() - 41), std::string(40, '-') + "\n");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_sphere(6, 0, 0, 10, &f), ZEFRA_MAXEVAL_REACHED);
    const std::string six = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(six.rfind("Warning: AGS is unstable when dimension > 5\n" + header, 0), 0u) << six;
}

TEST(AgsVerbose, SilentByDefault) {
    double f = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Six variables would also bring up the dimension warning in verbose mode, so this covers that
    // line as well as the statistics.
    EXPECT_EQ(run_sphere(6, 1, 0, 50, &f), ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

// The resolution stop of the solver used directly: on by default, it ends a
// one-variable search once an interval is shorter than 2^-12; off, the search
// goes on to its iteration limit.
TEST(AgsSolver, ResolutionStopCanBeTurnedOff) {
    for (bool on : {true, false}) {
        ags::NLPSolver solver;
        ags::SolverParameters params;
        // Keeps the accuracy criterion from ending the search, which leaves the resolution stop
        // and the iteration limit to decide.
        params.eps = 0;
        params.iterations_limit = 300;
        solver.SetParameters(params);
        solver.SetResolutionStop(on);
        solver.SetProblem({[](const double *y) { return (y[0] - 0.25) * (y[0] - 0.25); }}, {0}, {1});
        const ags::Trial best = solver.Solve();
        EXPECT_NEAR(best.point[0], 0.25, 1e-3) << on;
        // Exactly one of the two flags is set after Solve, and it tells which limit ended the
        // search.
        EXPECT_EQ(solver.ResolutionReached(), on);
        EXPECT_EQ(solver.IterationsLimitReached(), !on);
        if (on) {
            EXPECT_LT(solver.GetIterationsCount(), 300u);
        } else {
            EXPECT_EQ(solver.GetIterationsCount(), 300u);
        }
    }
}

}  // namespace
