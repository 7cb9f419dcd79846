// Tests of the augmented Lagrangian ids (30-33, 36, 37) through the public
// interface.
#include <gtest/gtest.h>
#include <zefra/algorithms.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/alloc_hook.h"
#include "problems.h"

using namespace augtest;
using namespace zefra_test;

namespace {

constexpr int kNoLocal = -1;    // let the driver create the default local optimizer
constexpr double kFtolRel = 0;  // an ftol stop of the subsidiary COBYLA runs is premature
constexpr double kXtolRel = 1e-8;
constexpr int kBackstop = 200000;  // outer budget that only a runaway run reaches

// A local optimizer of the given algorithm with the run's tolerances.
void set_local(zefra_opt opt, unsigned n, zefra_algorithm local_alg, int local_maxeval = 0) {
    Opt local(zefra_create(local_alg, n));
    zefra_set_ftol_rel(local.get(), kFtolRel);
    zefra_set_xtol_rel(local.get(), kXtolRel);
    zefra_set_maxeval(local.get(), local_maxeval);
    ASSERT_EQ(zefra_set_local_optimizer(opt, local.get()), ZEFRA_SUCCESS);
}

struct Outcome {
    zefra_result result;
    std::vector<double> x;
    double minf;
    int numevals;
};

// Runs the problem from its start with the row's algorithm and local optimizer.
Outcome solve(const Problem &p, zefra_algorithm alg, int local, Calls &calls, int maxeval,
              double maxtime = 0) {
    Opt opt = make_opt(p, alg, calls);
    zefra_set_ftol_rel(opt.get(), kFtolRel);
    zefra_set_xtol_rel(opt.get(), kXtolRel);
    zefra_set_maxeval(opt.get(), maxeval);
    zefra_set_maxtime(opt.get(), maxtime);
    if (local != kNoLocal) set_local(opt.get(), p.n, static_cast<zefra_algorithm>(local));
    Outcome out{ZEFRA_FAILURE, p.x0, kNaN, 0};
    out.result = zefra_optimize(opt.get(), out.x.data(), &out.minf);
    out.numevals = zefra_get_numevals(opt.get());
    return out;
}

std::string constraint_violation(const Problem &p, const std::vector<double> &x) {
    Calls scratch;
    std::string worst;
    for (const ConstraintDef &c : p.ineq) {
        std::vector<double> r(c.m);
        if (c.f)
            r[0] = c.f(p.n, x.data(), nullptr, &scratch);
        else
            c.mf(c.m, r.data(), p.n, x.data(), nullptr, &scratch);
        for (double v : r)
            if (!(v <= 1e-6)) worst += " inequality " + std::to_string(v);
    }
    for (const ConstraintDef &c : p.eq) {
        std::vector<double> r(c.m);
        if (c.f)
            r[0] = c.f(p.n, x.data(), nullptr, &scratch);
        else
            c.mf(c.m, r.data(), p.n, x.data(), nullptr, &scratch);
        for (double v : r)
            if (!(std::fabs(v) <= 1e-6)) worst += " equality " + std::to_string(v);
    }
    return worst;
}

// ---------------------------------------------------------------------------
// Known optima for every id, with default and caller-supplied local optimizers.

struct SolverRow {
    const char *name;
    zefra_algorithm alg;
    int local;  // kNoLocal: the driver's default
};

const SolverRow kSolvers[] = {
    {"LN_AUGLAG", ZEFRA_LN_AUGLAG, kNoLocal},
    {"LD_AUGLAG", ZEFRA_LD_AUGLAG, kNoLocal},
    {"LN_AUGLAG_EQ", ZEFRA_LN_AUGLAG_EQ, kNoLocal},
    {"LD_AUGLAG_EQ", ZEFRA_LD_AUGLAG_EQ, kNoLocal},
    {"AUGLAG_with_BOBYQA", ZEFRA_AUGLAG, ZEFRA_LN_BOBYQA},
    {"AUGLAG_with_NELDERMEAD", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD},
    {"AUGLAG_with_LBFGS", ZEFRA_AUGLAG, ZEFRA_LD_LBFGS},
    {"AUGLAG_EQ_with_COBYLA", ZEFRA_AUGLAG_EQ, ZEFRA_LN_COBYLA},
    {"AUGLAG_EQ_with_MMA", ZEFRA_AUGLAG_EQ, ZEFRA_LD_MMA},
    {"AUGLAG_EQ_with_SLSQP", ZEFRA_AUGLAG_EQ, ZEFRA_LD_SLSQP},
};

const Problem *const kProblems[] = {&hs071(), &hs035(), &circle(), &planes()};

struct OptimumCase {
    const Problem *problem;
    SolverRow solver;
};

void PrintTo(const OptimumCase &c, std::ostream *os) {
    *os << c.problem->name << " with " << c.solver.name;
}

std::vector<OptimumCase> optimum_cases() {
    std::vector<OptimumCase> cases;
    for (const Problem *p : kProblems)
        for (const SolverRow &s : kSolvers) cases.push_back({p, s});
    return cases;
}

class KnownOptimum : public ::testing::TestWithParam<OptimumCase> {};

TEST_P(KnownOptimum, ReachesItAndCountsEveryEvaluation) {
    const Problem &p = *GetParam().problem;
    const SolverRow row = GetParam().solver;

    Calls calls;
    const Outcome out = solve(p, row.alg, row.local, calls, kBackstop);
    EXPECT_GT(out.result, 0) << zefra_result_to_string(out.result);
    EXPECT_NE(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_NEAR(out.minf, p.fstar, 1e-5 * std::max(1.0, std::fabs(p.fstar)));
    for (unsigned i = 0; i < p.n; ++i) EXPECT_NEAR(out.x[i], p.xstar[i], 1e-3) << "x" << i;
    EXPECT_EQ(constraint_violation(p, out.x), "");
    EXPECT_EQ(out.numevals, calls.objective);
    EXPECT_EQ(out.minf, objective_at(p, out.x)) << "minf is not the objective at x";
}

INSTANTIATE_TEST_SUITE_P(AllIds, KnownOptimum, ::testing::ValuesIn(optimum_cases()),
                         [](const ::testing::TestParamInfo<OptimumCase> &info) {
                             return std::string(info.param.problem->name) + "_" +
                                    info.param.solver.name;
                         });

// ---------------------------------------------------------------------------
// The outer budgets hold even when nothing of them is left for the next
// subsidiary run (which would read a limit <= 0 as "no limit").

struct BudgetCase {
    const char *name;
    zefra_algorithm alg;
    int local;
    int maxeval;
};

class EvaluationBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(EvaluationBudget, IsNeverExceeded) {
    const BudgetCase c = GetParam();
    const Problem &p = hs071();
    Calls calls;
    const Outcome out = solve(p, c.alg, c.local, calls, c.maxeval);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED) << zefra_result_to_string(out.result);
    EXPECT_LE(out.numevals, c.maxeval);
    EXPECT_EQ(out.numevals, calls.objective);
    // Too small a budget for a subsidiary run and the objective at its
    // result: only the starting evaluation is made.
    if (c.maxeval <= 2) {
        EXPECT_EQ(out.numevals, 1);
    }
    for (unsigned i = 0; i < p.n; ++i) {
        EXPECT_GE(out.x[i], p.lb[i]);
        EXPECT_LE(out.x[i], p.ub[i]);
    }
    EXPECT_EQ(out.minf, objective_at(p, out.x)) << "minf is not the objective at x";
}

const BudgetCase kBudgetCases[] = {
    {"LN_AUGLAG_1", ZEFRA_LN_AUGLAG, kNoLocal, 1},
    {"LN_AUGLAG_2", ZEFRA_LN_AUGLAG, kNoLocal, 2},
    {"LN_AUGLAG_7", ZEFRA_LN_AUGLAG, kNoLocal, 7},
    {"LN_AUGLAG_60", ZEFRA_LN_AUGLAG, kNoLocal, 60},
    {"LD_AUGLAG_1", ZEFRA_LD_AUGLAG, kNoLocal, 1},
    {"LD_AUGLAG_2", ZEFRA_LD_AUGLAG, kNoLocal, 2},
    {"LD_AUGLAG_7", ZEFRA_LD_AUGLAG, kNoLocal, 7},
    {"LD_AUGLAG_EQ_9", ZEFRA_LD_AUGLAG_EQ, kNoLocal, 9},
    {"AUGLAG_NELDERMEAD_1", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 1},
    {"AUGLAG_NELDERMEAD_2", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 2},
    {"AUGLAG_NELDERMEAD_3", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 3},
    {"AUGLAG_NELDERMEAD_60", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 60},
    {"AUGLAG_EQ_COBYLA_8", ZEFRA_AUGLAG_EQ, ZEFRA_LN_COBYLA, 8},
};

INSTANTIATE_TEST_SUITE_P(SmallBudgets, EvaluationBudget, ::testing::ValuesIn(kBudgetCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TimeBudget, UsedUpByTheStartingEvaluationEndsBeforeAnySubsidiaryRun) {
    const Problem &p = hs071();
    Calls calls;
    calls.sleep_first = 0.03;
    const Outcome out = solve(p, ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, calls, 0, 0.01);
    EXPECT_EQ(out.result, ZEFRA_MAXTIME_REACHED);
    EXPECT_EQ(out.numevals, 1);
    EXPECT_EQ(out.x, p.x0);
    EXPECT_EQ(out.minf, objective_at(p, p.x0));
}

// ---------------------------------------------------------------------------
// Without any penalized constraint the run is one subsidiary run: the same
// evaluations as the subsidiary algorithm on its own, ending by the ICM test.

struct UnpenalizedCase {
    const char *name;
    zefra_algorithm alg;
    int local;
    zefra_algorithm plain;  // the subsidiary algorithm run on its own
    bool keep_inequality;   // the problem keeps its inequality (for only_eq)
};

class Unpenalized : public ::testing::TestWithParam<UnpenalizedCase> {};

TEST_P(Unpenalized, IsExactlyOneSubsidiaryRun) {
    const UnpenalizedCase c = GetParam();
    Problem p = hs035();
    if (!c.keep_inequality) p.ineq.clear();

    Calls calls;
    const Outcome out = solve(p, c.alg, c.local, calls, kBackstop);
    Calls plain_calls;
    const Outcome plain = solve(p, c.plain, kNoLocal, plain_calls, kBackstop);

    EXPECT_EQ(out.result, ZEFRA_FTOL_REACHED) << zefra_result_to_string(out.result);
    EXPECT_EQ(out.numevals, plain.numevals);
    EXPECT_EQ(out.x, plain.x);
    EXPECT_EQ(out.minf, plain.minf);
}

const UnpenalizedCase kUnpenalizedCases[] = {
    {"AUGLAG_NELDERMEAD_unconstrained", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, ZEFRA_LN_NELDERMEAD,
     false},
    {"LN_AUGLAG_EQ_inequality_to_COBYLA", ZEFRA_LN_AUGLAG_EQ, kNoLocal, ZEFRA_LN_COBYLA, true},
    {"LD_AUGLAG_EQ_inequality_to_MMA", ZEFRA_LD_AUGLAG_EQ, kNoLocal, ZEFRA_LD_MMA, true},
};

INSTANTIATE_TEST_SUITE_P(NothingPenalized, Unpenalized, ::testing::ValuesIn(kUnpenalizedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A force stop requested in any callback reaches the running subsidiary run.

struct ForceStopCase {
    const char *name;
    zefra_algorithm alg;
    int local;
    int at_objective;   // stop in this objective call (0: never)
    int at_constraint;  // stop in this constraint call (0: never)
};

class ForceStop : public ::testing::TestWithParam<ForceStopCase> {};

TEST_P(ForceStop, EndsTheRunWithForcedStop) {
    const ForceStopCase c = GetParam();
    Calls calls;
    calls.stop_at_objective = c.at_objective;
    calls.stop_at_constraint = c.at_constraint;
    const Outcome out = solve(hs071(), c.alg, c.local, calls, kBackstop);
    EXPECT_EQ(out.result, ZEFRA_FORCED_STOP);
    ASSERT_GE(calls.objective_at_stop, 0) << "the stop was never requested";
    EXPECT_EQ(calls.objective, calls.objective_at_stop) << "evaluations went on after the stop";
    EXPECT_EQ(out.numevals, calls.objective);
}

const ForceStopCase kForceStopCases[] = {
    {"start_constraint_LN_AUGLAG", ZEFRA_LN_AUGLAG, kNoLocal, 0, 1},
    {"subsidiary_constraint_LN_AUGLAG", ZEFRA_LN_AUGLAG, kNoLocal, 0, 41},
    {"subsidiary_constraint_LD_AUGLAG", ZEFRA_LD_AUGLAG, kNoLocal, 0, 41},
    {"subsidiary_objective_LD_AUGLAG", ZEFRA_LD_AUGLAG, kNoLocal, 17, 0},
    {"start_constraint_NELDERMEAD", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 0, 2},
    {"subsidiary_constraint_NELDERMEAD", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 0, 41},
    {"later_iteration_constraint_NELDERMEAD", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 0, 1500},
    {"subsidiary_objective_NELDERMEAD", ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, 17, 0},
    {"constraint_inside_COBYLA", ZEFRA_AUGLAG_EQ, ZEFRA_LN_COBYLA, 0, 41},
};

INSTANTIATE_TEST_SUITE_P(AnyCallback, ForceStop, ::testing::ValuesIn(kForceStopCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A failing subsidiary optimizer ends the run with its result and the
// recorded point.

TEST(FailingSubsidiary, RunFailureIsReturnedWithTheStartRecorded) {
    const Problem &p = hs071();
    Calls calls;
    // This id exists in the catalogue but has no implementation: every run
    // of it answers INVALID_ARGS.
    const Outcome out = solve(p, ZEFRA_AUGLAG, ZEFRA_LD_LBFGS_VERLUND, calls, kBackstop);
    EXPECT_EQ(out.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(out.numevals, 1);
    EXPECT_EQ(out.x, p.x0);
    EXPECT_EQ(out.minf, objective_at(p, p.x0));
}

TEST(FailingSubsidiary, SubproblemConstraintsItRejectsFailBeforeAnyEvaluation) {
    const Problem &p = hs071();
    Calls calls;
    // Nelder-Mead takes no inequality constraints; AUGLAG_EQ hands them over.
    const Outcome out = solve(p, ZEFRA_AUGLAG_EQ, ZEFRA_LN_NELDERMEAD, calls, kBackstop);
    EXPECT_EQ(out.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(calls.objective, 0);
    EXPECT_EQ(out.x, p.x0);
}

TEST(CompositeIds, RequireACallerLocalOptimizer) {
    for (zefra_algorithm alg : {ZEFRA_AUGLAG, ZEFRA_AUGLAG_EQ}) {
        Calls calls;
        Opt opt = make_opt(hs071(), alg, calls);
        std::vector<double> x = hs071().x0;
        double f = 0;
        EXPECT_EQ(zefra_optimize(opt.get(), x.data(), &f), ZEFRA_INVALID_ARGS);
        ASSERT_NE(zefra_get_errmsg(opt.get()), nullptr);
        EXPECT_STREQ(zefra_get_errmsg(opt.get()), "local optimizer must be specified for AUGLAG");
        EXPECT_EQ(calls.objective, 0);
    }
}

// ---------------------------------------------------------------------------
// NaN values end the run with a defined result, without a budget to stop it.

TEST(NaNValues, ConstraintNaNFailsWithAMessageAndKeepsTheStart) {
    const Problem &p = hs071();
    Calls calls;
    calls.nan_constraint = true;
    Opt opt = make_opt(p, ZEFRA_AUGLAG, calls);
    set_local(opt.get(), p.n, ZEFRA_LN_NELDERMEAD, 100);
    std::vector<double> x = p.x0;
    double f = 0;
    EXPECT_EQ(zefra_optimize(opt.get(), x.data(), &f), ZEFRA_FAILURE);
    ASSERT_NE(zefra_get_errmsg(opt.get()), nullptr);
    EXPECT_NE(std::string(zefra_get_errmsg(opt.get())).find("NaN"), std::string::npos);
    EXPECT_EQ(x, p.x0);
    EXPECT_EQ(f, objective_at(p, p.x0));
}

TEST(NaNValues, ObjectiveNaNEndsWithoutABudget) {
    const Problem &p = hs071();
    Calls calls;
    calls.nan_objective = true;
    Opt opt = make_opt(p, ZEFRA_AUGLAG, calls);
    set_local(opt.get(), p.n, ZEFRA_LN_NELDERMEAD, 100);
    std::vector<double> x = p.x0;
    double f = 0;
    const zefra_result r = zefra_optimize(opt.get(), x.data(), &f);
    EXPECT_EQ(r, ZEFRA_ROUNDOFF_LIMITED) << zefra_result_to_string(r);
    EXPECT_EQ(zefra_get_numevals(opt.get()), calls.objective);
}

// ---------------------------------------------------------------------------
// The process-wide default picks the subsidiary algorithm of LN_AUGLAG.

// Sets a process-wide default local algorithm for one scope.
class NonderivDefault {
public:
    explicit NonderivDefault(zefra_algorithm alg) : saved_(zefra_local_search_alg_nonderiv) {
        zefra_local_search_alg_nonderiv = alg;
    }
    ~NonderivDefault() { zefra_local_search_alg_nonderiv = saved_; }

private:
    zefra_algorithm saved_;
};

TEST(LegacyDefault, NelderMeadAsNonderivativeDefaultRunsTheSameAsAnExplicitOne) {
    const Problem &p = hs071();
    Calls explicit_calls;
    const Outcome explicit_nm =
        solve(p, ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, explicit_calls, kBackstop);
    Outcome by_default{};
    {
        NonderivDefault guard(ZEFRA_LN_NELDERMEAD);
        Calls calls;
        by_default = solve(p, ZEFRA_LN_AUGLAG, kNoLocal, calls, kBackstop);
    }
    EXPECT_EQ(zefra_local_search_alg_nonderiv, ZEFRA_LN_COBYLA);
    EXPECT_GT(by_default.result, 0);
    EXPECT_EQ(by_default.result, explicit_nm.result);
    EXPECT_EQ(by_default.numevals, explicit_nm.numevals);
    EXPECT_EQ(by_default.x, explicit_nm.x);

    // With the usual default the same id runs COBYLA, with other evaluations.
    Calls cobyla_calls;
    const Outcome cobyla = solve(p, ZEFRA_LN_AUGLAG, kNoLocal, cobyla_calls, kBackstop);
    EXPECT_GT(cobyla.result, 0);
    EXPECT_TRUE(cobyla.numevals != by_default.numevals || cobyla.x != by_default.x);
}

// ---------------------------------------------------------------------------
// Progress lines.

// Switches the progress lines on for one scope.
class Verbose {
public:
    Verbose() { auglag_verbose = 1; }
    ~Verbose() { auglag_verbose = 0; }
};

TEST(Progress, LinesFollowTheRunAndOnlyWhenAskedFor) {
    const Problem &p = hs071();
    std::string text;
    Outcome out{};
    {
        Verbose on;
        Calls calls;
        testing::internal::CaptureStdout();
        out = solve(p, ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, calls, 400);
        text = testing::internal::GetCapturedStdout();
    }
    // At the start f = 16, the product constraint is active (0) and the
    // sphere is off by 12: rho = 2 * 16 / 144.
    const std::string start =
        "auglag: initial rho=0.222222\nauglag initial lambda= 0\nauglag initial mu =  0\n";
    EXPECT_EQ(text.substr(0, start.size()), start);
    const std::regex iteration(
        "auglag: subopt return code -?[0-9]+\n"
        "auglag: fcur = [^\n]+\n"
        "auglag ([0-9]+): ICM=[^ ]+ \\((not )?feasible\\), rho=[^\n]+\n"
        "auglag lambda= [^ \n]+\n"
        "auglag \\1: mu =  [^ \n]+\n");
    const std::string rest = text.substr(std::min(start.size(), text.size()));
    const auto begin = std::sregex_iterator(rest.begin(), rest.end(), iteration);
    int iterations = 0;
    std::size_t covered = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        ++iterations;
        EXPECT_EQ((*it)[1].str(), std::to_string(iterations));
        EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "stray output";
        covered += it->length();
    }
    EXPECT_GE(iterations, 2);
    EXPECT_EQ(covered, rest.size()) << rest.substr(covered);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);

    Calls quiet_calls;
    testing::internal::CaptureStdout();
    solve(p, ZEFRA_AUGLAG, ZEFRA_LN_NELDERMEAD, quiet_calls, 400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------
// Allocation failures anywhere in the run (the working memory, the driver's
// default local optimizer, the subsidiary runs) end it with OUT_OF_MEMORY
// and release everything.

TEST(OutOfMemory, EveryFailedAllocationIsReportedAndNothingLeaks) {
    const Problem &p = circle();
    for (zefra_algorithm alg : {ZEFRA_LN_AUGLAG, ZEFRA_LD_AUGLAG}) {
        bool completed = false;
        int failures = 0;  // runs ended by the injected failure
        for (int k = 1; k <= 400 && !completed; ++k) {
            Calls calls;
            Opt opt = make_opt(p, alg, calls);
            zefra_set_xtol_rel(opt.get(), kXtolRel);
            zefra_set_maxeval(opt.get(), 80);
            std::vector<double> x = p.x0;
            double f = 0;
            const long live_before = live_blocks();
            fail_allocation(k);
            const zefra_result r = zefra_optimize(opt.get(), x.data(), &f);
            completed = !allocation_failed();
            fail_allocation(0);
            EXPECT_EQ(live_blocks(), live_before) << "allocation " << k;
            if (completed) {
                EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED) << "allocation " << k;
            } else {
                ++failures;
                EXPECT_EQ(r, ZEFRA_OUT_OF_MEMORY) << "allocation " << k;
                if (f < kInf) {
                    EXPECT_EQ(f, objective_at(p, x)) << "allocation " << k;
                }
            }
        }
        EXPECT_TRUE(completed) << zefra_algorithm_name(alg);
        EXPECT_GT(failures, 0) << "no allocation was made through operator new";
    }
}

}  // namespace

namespace {

// ρ grows tenfold only when ICM does not halve from one outer iteration to
// the next. HS035 under AUGLAG with CCSA as the local optimizer has an outer
// iteration that cuts ICM to 0.477 of its last value, where ρ must stay: the
// progress lines show ρ after every outer iteration.
TEST(AuglagPinned, PenaltyGrowsOnlyWhenTheViolationDoesNotHalve) {
    Calls calls;
    testing::internal::CaptureStdout();
    auglag_verbose = 1;
    const Outcome out = solve(hs035(), ZEFRA_AUGLAG, ZEFRA_LD_CCSAQ, calls, kBackstop);
    auglag_verbose = 0;
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.result, ZEFRA_XTOL_REACHED);
    const std::regex outer("ICM=([^ ]+) \\((not )?feasible\\), rho=([^\n]+)");
    std::vector<double> icm, rho;
    for (std::sregex_iterator it(lines.begin(), lines.end(), outer), end; it != end; ++it) {
        icm.push_back(std::stod((*it)[1]));
        rho.push_back(std::stod((*it)[3]));
    }
    ASSERT_GE(icm.size(), 3u);
    bool halved_barely = false;  // some ratio in (0.4, 0.5)
    for (size_t i = 1; i < icm.size(); ++i) {
        const double ratio = icm[i] / icm[i - 1];
        SCOPED_TRACE("outer iteration " + std::to_string(i + 1) + ", ICM ratio " +
                     std::to_string(ratio));
        EXPECT_NEAR(rho[i] / rho[i - 1], ratio > 0.5 ? 10 : 1, 1e-4);
        halved_barely = halved_barely || (ratio > 0.4 && ratio < 0.5);
    }
    EXPECT_TRUE(halved_barely);
}

// Evaluation counts and values of that run, of one on HS071 and of runs on two cuts.
TEST(AuglagPinned, EvaluationCountsAndValues) {
    struct Row {
        const char *name;
        const Problem &problem;
        zefra_algorithm alg, local;
        zefra_result result;
        int evals;
        double minf;
    } rows[] = {
        {"HS035, AUGLAG with CCSA", hs035(), ZEFRA_AUGLAG, ZEFRA_LD_CCSAQ, ZEFRA_XTOL_REACHED, 457,
         0.11111111331347234},
        {"HS071, AUGLAG with SLSQP", hs071(), ZEFRA_AUGLAG, ZEFRA_LD_SLSQP, ZEFRA_XTOL_REACHED, 145,
         17.014017280085884},
        // An inactive inequality whose multiplier is still positive: its
        // share of the violation measure is its multiplier over rho.
        {"TwoCuts, AUGLAG with SLSQP", two_cuts(), ZEFRA_AUGLAG, ZEFRA_LD_SLSQP,
         ZEFRA_XTOL_REACHED, 350, 4.5000000001725553},
        {"TwoCuts, AUGLAG with COBYLA", two_cuts(), ZEFRA_AUGLAG, ZEFRA_LN_COBYLA,
         ZEFRA_XTOL_REACHED, 1447, 4.4999999923277532},
        {"TwoCuts, AUGLAG with MMA", two_cuts(), ZEFRA_AUGLAG, ZEFRA_LD_MMA, ZEFRA_XTOL_REACHED,
         351, 4.4999999972636235},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Calls calls;
        const Outcome out = solve(row.problem, row.alg, row.local, calls, kBackstop);
        EXPECT_EQ(out.result, row.result);
        EXPECT_EQ(out.numevals, row.evals);
        EXPECT_NEAR(out.minf, row.minf, 1e-12 * row.minf);
    }
}

}  // namespace
