// Result codes, progress lines, dual-optimizer parameters and bad input of
// MMA and CCSA, mostly through the public interface.
#include <gtest/gtest.h>
#include <zefra.h>
#include <zefra/algorithms.h>

#include "algs/mma/problems.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace mma_test;

namespace {

// Drives MMA and CCSA over small problems with known optima and checks result codes, evaluation
// counts, final points and the text printed to stdout. Most tests follow one path: an optimizer is
// built around a Counter on the stack, the objective counts its own calls there, and the count is
// compared with the library's counter or with the number of progress lines. Settings made after
// make_hs043 override its defaults. The tests share mma_verbose, a process-wide switch, so a test
// that sets it has to put it back to 0. One test calls the two minimizers directly, with
// hand-built constraints and stopping data.
const zefra_algorithm kBoth[] = {ZEFRA_LD_MMA, ZEFRA_LD_CCSAQ};
// Each constraint receives the address of one of these as its data, and hs043_c picks its formula
// from the value: 0 and 1 name the first two, anything else the third. They have static storage
// because the optimizers keep using the addresses after make_hs043 has returned.
int kConstraintIndex[3] = {0, 1, 2};

// The name is also the start of the progress lines the tests search for, such as "CCSA dual
// converged in ", so it must match the library's output exactly. Any algorithm other than MMA
// gives "CCSA".
const char *name_of(zefra_algorithm id) { return id == ZEFRA_LD_MMA ? "MMA" : "CCSA"; }

// HS043 from the origin (a feasible start), with the objective counting calls.
zefra_opt make_hs043(zefra_algorithm id, Counter *count) {
    // The caller destroys the optimizer and must keep count alive until its last run, since the
    // objective writes through that pointer. At the origin the constraints are -8, -10 and -5, and
    // the objective is 0.
    zefra_opt o = zefra_create(id, 4);
    zefra_set_min_objective(o, hs043_f, count);
    // The loop variable must be a reference: &i is then the address of the array element, while a
    // copy would leave the constraint with a pointer to a dead local.
    for (int &i : kConstraintIndex) zefra_add_inequality_constraint(o, hs043_c, &i, 1e-8);
    zefra_set_xtol_rel(o, 1e-8);
    return o;
}

double hs043_value(const double *x) {
    // A separate counter keeps this check out of the call count under test. Its defaults also
    // switch off the force stop and the wait for the clock.
    Counter scratch;
    return hs043_f(4, x, nullptr, &scratch);
}

bool hs043_feasible(const double *x) {
    // The limit of 1e-8 is the tolerance make_hs043 gives the constraints, so a point the
    // optimizer may accept passes here too.
    for (int &i : kConstraintIndex)
        if (hs043_c(4, x, nullptr, &i) > 1e-8) return false;
    return true;
}

// Runs o from the origin with stdout captured.
std::string run_captured(zefra_opt o, zefra_result *r, double *f) {
    // The final point stays local. Callers get only the result code, the final value and the
    // printed text.
    double x[4] = {0, 0, 0, 0};
    // Capturing starts right before the run and ends right after it, so the text holds the output
    // of the run alone. GoogleTest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    *r = zefra_optimize(o, x, f);
    return testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------
// Exact result codes, with the best accepted point in x.

struct StopCase {
    const char *name;
    // A plain function pointer, which works because the lambdas in the table capture nothing. The
    // Counter is passed along so that a case can make the objective itself trigger the stop.
    void (*configure)(zefra_opt, Counter *);
    zefra_result expected;
    int expected_evals;  // 0: not checked
};

const StopCase kStopCases[] = {
    {"maxeval", [](zefra_opt o, Counter *) { zefra_set_maxeval(o, 5); }, ZEFRA_MAXEVAL_REACHED,
     5},
    {"stopval", [](zefra_opt o, Counter *) { zefra_set_stopval(o, -40); },
     ZEFRA_STOPVAL_REACHED, 0},
    {"force stop",
     [](zefra_opt o, Counter *c) {
         // The objective needs the optimizer's handle to stop it from within a callback. The stop
         // is requested during the third call, and that call still counts, hence the 3 expected
         // evaluations.
         c->stop_opt = o;
         c->stop_at = 3;
     },
     ZEFRA_FORCED_STOP, 3},
    {"maxtime",
     [](zefra_opt o, Counter *c) {
         // The budget of a nanosecond is spent during the first call, because wait_for_clock holds
         // the objective until zefra_seconds() returns a new value. That makes the count of 1
         // exact.
         zefra_set_maxtime(o, 1e-9);
         c->wait_for_clock = true;
     },
     ZEFRA_MAXTIME_REACHED, 1},
};

TEST(MmaFamily, StopsWithExactCodeAndBestPoint) {
    for (zefra_algorithm id : kBoth) {
        for (const StopCase &c : kStopCases) {
            SCOPED_TRACE(std::string(name_of(id)) + " " + c.name);
            Counter count;
            zefra_opt o = make_hs043(id, &count);
            // Takes back the tolerance make_hs043 set, so that it cannot end the run before the
            // criterion under test does.
            zefra_set_xtol_rel(o, 0);
            // Has to come after the defaults, which it adds to, and before the run, because the
            // force-stop and time cases change the Counter that the objective reads.
            c.configure(o, &count);
            double x[4] = {0, 0, 0, 0}, f = 0;
            EXPECT_EQ(zefra_optimize(o, x, &f), c.expected);
            EXPECT_EQ(zefra_get_numevals(o), count.objective_calls);
            // The stopval case carries 0, as its count depends on the path taken to a value below
            // -40.
            if (c.expected_evals) {
                EXPECT_EQ(count.objective_calls, c.expected_evals);
            }
            // x is the best accepted point and f its value; the start is feasible,
            // so every accepted point is.
            EXPECT_EQ(f, hs043_value(x));
            EXPECT_TRUE(hs043_feasible(x));
            if (c.expected == ZEFRA_STOPVAL_REACHED) {
                // The optimum is -44, so a stop value of -40 can be passed before the run
                // converges.
                EXPECT_LT(f, -40);
            }
            zefra_destroy(o);
        }
    }
}

// ---------------------------------------------------------------------------
// Progress lines.

TEST(MmaFamily, MmaVerbosityLines) {
    // Once through the "verbosity" parameter, once through the process-wide switch.
    for (int through_global = 0; through_global < 2; ++through_global) {
        SCOPED_TRACE(through_global ? "mma_verbose" : "verbosity");
        Counter count;
        zefra_opt o = make_hs043(ZEFRA_LD_MMA, &count);
        // With 8 evaluations the figures below become 7 dual solves and 6 finished inner or outer
        // iterations.
        zefra_set_maxeval(o, 8);
        if (through_global)
            mma_verbose = 2;
        else
            zefra_set_param(o, "verbosity", 2);
        zefra_result r;
        double f;
        const std::string out = run_captured(o, &r, &f);
        // The run must leave the global switch as it found it: 2 when the test set it, and still 0
        // when the level came in through the parameter.
        EXPECT_EQ(mma_verbose, through_global ? 2 : 0);
        // The switch outlives this optimizer. Left at 2, it would make later MMA runs print, among
        // them the one that expects empty output.
        mma_verbose = 0;
        EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
        // One dual solve before every evaluation but the first; the dual
        // optimizer (MMA too) stays silent.
        EXPECT_EQ(count_lines(out, "MMA dual converged in "), count.objective_calls - 1);
        EXPECT_EQ(count_lines(out, "    MMA y[0]="), count.objective_calls - 1);
        EXPECT_EQ(count_lines(out, "    MMA y[1]="), count.objective_calls - 1);
        EXPECT_EQ(count_lines(out, "    MMA y[2]="), 0);  // only min(verbosity, M) lines
        const int inner = count_lines(out, "MMA inner iteration: rho -> ");
        const int outer = count_lines(out, "MMA outer iteration: rho -> ");
        // At least two outer iterations are needed for the sigma check to expect any lines at all,
        // since it looks for outer - 1 of them.
        EXPECT_GT(outer, 1);
        // Every inner iteration but the one that ran out of evaluations
        // ends with one of the two lines.
        EXPECT_EQ(inner + outer, count.objective_calls - 2);
        // MMA prints this line with the same indent after inner and outer iterations, so a single
        // prefix counts both kinds.
        EXPECT_EQ(count_lines(out, "                 MMA rhoc[0] -> "), inner + outer);
        EXPECT_EQ(count_lines(out, "                 MMA rhoc[2] -> "), 0);
        EXPECT_EQ(count_lines(out, "                 MMA sigma[1] -> "), outer - 1);
        // The problem has four variables, so it is verbosity 2 and not the dimension that cuts the
        // list after sigma[1].
        EXPECT_EQ(count_lines(out, "                 MMA sigma[2] -> "), 0);
        zefra_destroy(o);
    }
}

TEST(MmaFamily, CcsaVerbosityLinesIndentInnerAndOuterDifferently) {
    Counter count;
    zefra_opt o = make_hs043(ZEFRA_LD_CCSAQ, &count);
    zefra_set_maxeval(o, 12);
    // Level 1 limits each list to index 0, which is why sigma[1] must not show up below.
    zefra_set_param(o, "verbosity", 1);
    zefra_result r;
    double f;
    const std::string out = run_captured(o, &r, &f);
    EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(count_lines(out, "CCSA dual converged in "), count.objective_calls - 1);
    EXPECT_EQ(count_lines(out, "    CCSA y[0]="), count.objective_calls - 1);
    const int inner = count_lines(out, "CCSA inner iteration: rho -> ");
    const int outer = count_lines(out, "CCSA outer iteration: rho -> ");
    // Without an inner iteration the check of the 16-space indent would compare 0 with 0 and show
    // nothing.
    EXPECT_GT(inner, 0);
    EXPECT_GT(outer, 1);
    // count_lines compares from the start of the line, so the two indents cannot be confused:
    // after 16 spaces this prefix wants a C, where an outer line has its 17th space.
    EXPECT_EQ(count_lines(out, std::string(16, ' ') + "CCSA rhoc[0] -> "), inner);
    EXPECT_EQ(count_lines(out, std::string(17, ' ') + "CCSA rhoc[0] -> "), outer);
    EXPECT_EQ(count_lines(out, std::string(17, ' ') + "CCSA sigma[0] -> "), outer - 1);
    EXPECT_EQ(count_lines(out, std::string(17, ' ') + "CCSA sigma[1] -> "), 0);
    EXPECT_EQ(ccsa_verbose, 0);
    zefra_destroy(o);
}

TEST(MmaFamily, InnerMaxevalOneMeansOneTrialPerOuterIteration) {
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        const std::string name = name_of(id);
        // Index 0 holds the run without a limit, index 1 the one with inner_maxeval set to 1.
        int inner_lines[2];
        for (int limited = 0; limited < 2; ++limited) {
            Counter count;
            zefra_opt o = make_hs043(id, &count);
            zefra_set_maxeval(o, 30);
            zefra_set_param(o, "verbosity", 1);
            if (limited) zefra_set_param(o, "inner_maxeval", 1);
            zefra_result r;
            double f;
            const std::string out = run_captured(o, &r, &f);
            EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
            inner_lines[limited] = count_lines(out, name + " inner iteration: rho -> ");
            if (limited) {
                // With one trial per outer iteration, each evaluation ends an outer iteration
                // except the starting point and the last one, which exhausts the budget: 30
                // evaluations give 28 lines.
                EXPECT_EQ(count_lines(out, name + " outer iteration: rho -> "),
                          count.objective_calls - 2);
            }
            zefra_destroy(o);
        }
        // The unlimited run is the control. Only if it does print inner iterations does their
        // absence in the limited run come from the parameter.
        EXPECT_GT(inner_lines[0], 0);
        EXPECT_EQ(inner_lines[1], 0);
    }
}

TEST(MmaFamily, SilentWithoutVerbosity) {
    for (zefra_algorithm id : kBoth) {
        Counter count;
        zefra_opt o = make_hs043(id, &count);
        zefra_result r;
        double f;
        // No maxeval is set, so this covers a whole run up to convergence, including its dual
        // solves.
        EXPECT_EQ(run_captured(o, &r, &f), "");
        EXPECT_EQ(r, ZEFRA_XTOL_REACHED);
        zefra_destroy(o);
    }
}

// ---------------------------------------------------------------------------
// The dual optimizer.

// The largest iteration count in the "dual converged in N" lines.
int largest_dual_count(const std::string &out, const std::string &prefix) {
    int largest = 0;
    // Finds the prefix anywhere in the text, not just at line starts, and resumes one character
    // after each hit. atoi reads the digits that follow and stops at the first other character.
    // Text without the prefix gives 0.
    for (std::size_t pos = out.find(prefix); pos != std::string::npos;
         pos = out.find(prefix, pos + 1))
        largest = std::max(largest, std::atoi(out.c_str() + pos + prefix.size()));
    return largest;
}

TEST(MmaFamily, DualMaxevalLimitsEachDualSolve) {
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        const std::string prefix = std::string(name_of(id)) + " dual converged in ";
        int largest[2];
        for (int limited = 0; limited < 2; ++limited) {
            Counter count;
            zefra_opt o = make_hs043(id, &count);
            zefra_set_maxeval(o, 10);
            zefra_set_param(o, "verbosity", 1);
            if (limited) zefra_set_param(o, "dual_maxeval", 3);
            zefra_result r;
            double f;
            largest[limited] = largest_dual_count(run_captured(o, &r, &f), prefix);
            zefra_destroy(o);
        }
        // The unlimited run has to need more than 4, or the limit of 3 would have nothing to cut.
        EXPECT_GT(largest[0], 4);
        EXPECT_LE(largest[1], 4);  // three dual evaluations and the final call
        // Guards the upper bound: if the progress lines were missing, largest_dual_count would
        // return 0 and pass that check by itself.
        EXPECT_GE(largest[1], 2);
    }
}

// True when L-BFGS is available in this build.
bool lbfgs_available() {
    // Availability is judged by solving a tiny problem, (x - 1)^2 from x = 0, and looking for a
    // positive result code. Creating the optimizer is not taken as proof.
    zefra_opt o = zefra_create(ZEFRA_LD_LBFGS, 1);
    zefra_set_min_objective(
        o,
        [](unsigned, const double *x, double *g, void *) {
            if (g) g[0] = 2 * (x[0] - 1);
            return (x[0] - 1) * (x[0] - 1);
        },
        nullptr);
    zefra_set_xtol_rel(o, 1e-8);
    double x = 0, f;
    const zefra_result r = zefra_optimize(o, &x, &f);
    zefra_destroy(o);
    return r > 0;
}

// (x - 2)^2 with x - 1 <= 0: one multiplier, optimum x = 1, f = 1.
double one_d_square(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (g) g[0] = 2 * (x[0] - 2);
    return (x[0] - 2) * (x[0] - 2);
}
// Reads no data, so it can be added with a null pointer. At the optimum x = 1 its slope of 1 times
// a multiplier of 2 balances the objective's slope of -2.
double at_most_one(unsigned, const double *x, double *g, void *) {
    if (g) g[0] = 1;
    return x[0] - 1;
}

TEST(MmaFamily, DualAlgorithmParameterChoosesTheDualOptimizer) {
    const bool have_lbfgs = lbfgs_available();
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        struct {
            zefra_algorithm dual_algorithm;
            bool reaches_optimum;
        } cases[] = {
            {ZEFRA_LD_LBFGS_VERLUND, false},  // rejects every problem
            {ZEFRA_LD_CCSAQ, true},
            {ZEFRA_LD_MMA, true},
            {ZEFRA_LD_LBFGS, true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(zefra_algorithm_to_string(c.dual_algorithm));
            // Skips only this entry, so the remaining dual optimizers are tested in builds without
            // L-BFGS too.
            if (c.dual_algorithm == ZEFRA_LD_LBFGS && !have_lbfgs) continue;
            Counter count;
            zefra_opt o = zefra_create(id, 1);
            zefra_set_min_objective(o, one_d_square, &count);
            zefra_add_inequality_constraint(o, at_most_one, nullptr, 0);
            zefra_set_lower_bounds1(o, -5);
            zefra_set_upper_bounds1(o, 5);
            zefra_set_xtol_rel(o, 1e-8);
            zefra_set_param(o, "dual_algorithm", c.dual_algorithm);
            // The initial f = 0 differs from the objective at the start, (0 - 2)^2 = 4, so finding
            // 4 after the failed solve shows that the start's value was written back.
            double x = 0, f = 0;
            const zefra_result r = zefra_optimize(o, &x, &f);
            if (c.reaches_optimum) {
                EXPECT_EQ(r, ZEFRA_XTOL_REACHED);
                EXPECT_NEAR(x, 1, 1e-6);
            } else {
                // The first dual solve fails: only the start was evaluated.
                EXPECT_EQ(r, ZEFRA_INVALID_ARGS);
                EXPECT_EQ(count.objective_calls, 1);
                EXPECT_EQ(x, 0);
                EXPECT_EQ(f, 4);
            }
            zefra_destroy(o);
        }
    }
}

// Calls the minimizers directly in order to hand them a dual optimizer of the test's choosing, so
// the constraints and stopping data are filled in by hand.
TEST(MmaFamily, DualOfWrongDimensionIsRejected) {
    Counter count;
    const double lb[4] = {-kInf, -kInf, -kInf, -kInf}, ub[4] = {kInf, kInf, kInf, kInf};
    double tol = 0;
    zefra_constraint fc[3];
    // Each entry points to its own index for hs043_c, and all three share one tolerance variable.
    // These locals must outlive both calls.
    for (int i = 0; i < 3; ++i) fc[i] = {1, hs043_c, nullptr, nullptr, &kConstraintIndex[i], &tol};
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        int nevals = 0, force = 0;
        // Starts as null and is passed by address, so a later non-null value can only be a message
        // written during the call.
        char *msg = nullptr;
        zefra_stopping stop{4, -kInf, 0, 0, 1e-8, nullptr, nullptr, &nevals, 0, 0, 0, &force,
                            &msg, nullptr, nullptr};
        // The dual problem has one variable per constraint, so three constraints need dimension 3
        // and this optimizer with 2 must be refused.
        zefra_opt dual = zefra_create(ZEFRA_LD_MMA, 2);
        double x[4] = {0, 0, 0, 0}, f = 0;
        const zefra_result r =
            id == ZEFRA_LD_MMA
                ? mma_minimize(4, hs043_f, &count, 3, fc, lb, ub, x, &f, &stop, dual, 0, 0)
                : ccsa_quadratic_minimize(4, hs043_f, &count, 3, fc, nullptr, lb, ub, x, &f,
                                          &stop, dual, 0, 0);
        EXPECT_EQ(r, ZEFRA_INVALID_ARGS);
        // An ASSERT, because the comparison after it would otherwise read a null string.
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, "dual optimizer has wrong dimension 2 != 3");
        EXPECT_EQ(nevals, 0);
        // The message is allocated on the C heap and belongs to the caller, and a new one is made
        // for each algorithm.
        std::free(msg);
        zefra_destroy(dual);
    }
    // One counter serves both algorithms, so a zero here shows that neither evaluated the
    // objective before rejecting the dual.
    EXPECT_EQ(count.objective_calls, 0);
}

// ---------------------------------------------------------------------------
// NaN values.

// (x - 2)^2, NaN above 2.5 (the first trial from 0 lands there).
double nan_above(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (x[0] > 2.5) {
        if (g) g[0] = kNaN;
        return kNaN;
    }
    if (g) g[0] = 2 * (x[0] - 2);
    return (x[0] - 2) * (x[0] - 2);
}

double always_nan(unsigned, const double *, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (g) g[0] = kNaN;
    return kNaN;
}

// (x - 2)^2, unconstrained minimum at 2.
double shifted_square(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (g) g[0] = 2 * (x[0] - 2);
    return (x[0] - 2) * (x[0] - 2);
}

// x - 1 <= 0, NaN for x < 0.
double nan_below_zero(unsigned, const double *x, double *g, void *) {
    // Zero itself is outside the NaN region: there the constraint is -1, an ordinary feasible
    // value.
    if (x[0] < 0) {
        if (g) g[0] = kNaN;
        return kNaN;
    }
    if (g) g[0] = 1;
    return x[0] - 1;
}

TEST(MmaFamily, NanObjectiveRegionIsAvoided) {
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        Counter count;
        zefra_opt o = zefra_create(id, 1);
        zefra_set_min_objective(o, nan_above, &count);
        zefra_set_lower_bounds1(o, 0);
        zefra_set_upper_bounds1(o, 10);
        zefra_set_xtol_rel(o, 1e-10);
        // A cap for a run that cannot get away from the NaN region: it would end with the maxeval
        // code and fail the check instead of running on.
        zefra_set_maxeval(o, 2000);
        double x = 0, f = 0;
        EXPECT_EQ(zefra_optimize(o, &x, &f), ZEFRA_XTOL_REACHED);
        EXPECT_NEAR(x, 2, 1e-6);
        EXPECT_EQ(zefra_get_numevals(o), count.objective_calls);
        zefra_destroy(o);
    }
}

TEST(MmaFamily, NanEverywhereEndsByTheStoppingTests) {
    for (zefra_algorithm id : kBoth) {
        for (int by_maxeval = 0; by_maxeval < 2; ++by_maxeval) {
            SCOPED_TRACE(std::string(name_of(id)) + (by_maxeval ? " maxeval" : " xtol"));
            Counter count;
            zefra_opt o = zefra_create(id, 1);
            zefra_set_min_objective(o, always_nan, &count);
            if (by_maxeval)
                zefra_set_maxeval(o, 40);
            else
                zefra_set_xtol_rel(o, 1e-8);
            // f starts as a number so that the NaN found afterwards must have been written by the
            // run, while x has to come back as the start point 1.
            double x = 1, f = 0;
            // The stopping tests end the run, which found no number.
            EXPECT_EQ(zefra_optimize(o, &x, &f), ZEFRA_FAILURE);
            EXPECT_EQ(x, 1);
            EXPECT_TRUE(std::isnan(f));
            // Only the budget fixes the number of calls. Under xtol the run may end after any
            // number of them.
            if (by_maxeval) {
                EXPECT_EQ(count.objective_calls, 40);
            }
            zefra_destroy(o);
        }
    }
}

// With a NaN objective the dual function is still well defined (the value
// is only a constant offset), so each dual solve converges instead of using
// its whole budget.
TEST(MmaFamily, NanObjectiveLeavesTheDualSolvesShort) {
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        Counter count;
        zefra_opt o = zefra_create(id, 1);
        zefra_set_min_objective(o, always_nan, &count);
        // The constraint is what gives the run a dual problem with a variable to solve for.
        zefra_add_inequality_constraint(o, at_most_one, nullptr, 0);
        zefra_set_maxeval(o, 20);
        zefra_set_param(o, "verbosity", 1);
        zefra_result r;
        double f;
        double x = 0.5;
        // Captured by hand because run_captured starts from the origin, while this run starts from
        // 0.5.
        testing::internal::CaptureStdout();
        r = zefra_optimize(o, &x, &f);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, ZEFRA_FAILURE);  // the budget ended with nothing found
        EXPECT_LT(largest_dual_count(out, std::string(name_of(id)) + " dual converged in "), 1000);
        zefra_destroy(o);
    }
}

// (x - 2)^2 with a NaN value (but a gradient) at the start x = 0 only.
double nan_at_start(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    // The gradient stays finite at the start, -4 at x = 0, so the method still has a direction to
    // move in although the value is NaN.
    if (g) g[0] = 2 * (x[0] - 2);
    return x[0] == 0 ? kNaN : (x[0] - 2) * (x[0] - 2);
}

TEST(MmaFamily, NumberIsAcceptedOverNanStartValue) {
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        Counter count;
        zefra_opt o = zefra_create(id, 1);
        zefra_set_min_objective(o, nan_at_start, &count);
        zefra_set_lower_bounds1(o, -5);
        zefra_set_upper_bounds1(o, 5);
        zefra_set_xtol_rel(o, 1e-10);
        zefra_set_maxeval(o, 2000);
        // The start must be exactly 0, the one point where nan_at_start returns NaN.
        double x = 0, f = 0;
        EXPECT_EQ(zefra_optimize(o, &x, &f), ZEFRA_XTOL_REACHED);
        EXPECT_NEAR(x, 2, 1e-6);
        EXPECT_NEAR(f, 0, 1e-10);
        zefra_destroy(o);
    }
}

TEST(MmaFamily, NanConstraintAtStartThenEnforced) {
    for (zefra_algorithm id : kBoth) {
        SCOPED_TRACE(name_of(id));
        Counter count;
        zefra_opt o = zefra_create(id, 1);
        zefra_set_min_objective(o, shifted_square, &count);
        zefra_add_inequality_constraint(o, nan_below_zero, nullptr, 1e-10);
        zefra_set_lower_bounds1(o, -5);
        zefra_set_upper_bounds1(o, 5);
        zefra_set_xtol_rel(o, 1e-10);
        zefra_set_maxeval(o, 2000);
        // The start lies where the constraint is NaN, while the minimum of the objective, 2,
        // breaks the constraint. Ending at x = 1 with f = 1 shows that the constraint took effect
        // once it had a number.
        double x = -1, f = 0;
        EXPECT_EQ(zefra_optimize(o, &x, &f), ZEFRA_XTOL_REACHED);
        EXPECT_NEAR(x, 1, 1e-6);
        EXPECT_NEAR(f, 1, 1e-6);
        zefra_destroy(o);
    }
}

// The two methods treat constraint values that are NaN differently: MMA
// ignores them (a start with one is feasible, a trial's NaN joins no test),
// CCSA counts them as violated and as not conservative, and raises every
// weight the most.  Deterministic runs through NaN regions, pinned to the
// evaluations each method makes, show which of the two a change keeps.

// (x + 2)^2, unconstrained minimum at -2, inside the NaN region of the constraint.
double square_around_minus_two(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (g) g[0] = 2 * (x[0] + 2);
    return (x[0] + 2) * (x[0] + 2);
}

struct NanPinCase {
    const char *name;
    zefra_algorithm id;
    zefra_func objective;
    double start;
    zefra_result expected;
    // Compared exactly, unlike x and f, so a change in the path shows up even if the end point
    // stays the same.
    int evals;
    double x, f;
};

// The end points tell the methods apart. For (x + 2)^2 from 0.5, MMA walks through the NaN region
// to -2, where f is about 0, while CCSA stops at its edge, x about 0 with f = 4. From -1, CCSA
// ends at -1.5, where f = 0.5^2 = 0.25.
const NanPinCase kNanPinCases[] = {
    {"NaN at the start, minimum at 2", ZEFRA_LD_MMA, shifted_square, -1,
     ZEFRA_XTOL_REACHED, 16, 1.000000006233712, 0.99999998753257602},
    {"minimum inside the NaN region", ZEFRA_LD_MMA, square_around_minus_two, 0.5,
     ZEFRA_XTOL_REACHED, 16, -1.9999999999865412, 1.8113901852857463e-22},
    {"NaN at the start, minimum inside the NaN region", ZEFRA_LD_MMA, square_around_minus_two, -1,
     ZEFRA_XTOL_REACHED, 20, -2.0000000000026201, 6.8650620276858552e-24},
    {"NaN at the start, minimum at 2", ZEFRA_LD_CCSAQ, shifted_square, -1,
     ZEFRA_XTOL_REACHED, 94, 1.0000000061317835, 0.99999998773643295},
    {"minimum inside the NaN region", ZEFRA_LD_CCSAQ, square_around_minus_two, 0.5,
     ZEFRA_XTOL_REACHED, 127, 1.0924217420403337e-15, 4.0000000000000036},
    {"NaN at the start, minimum inside the NaN region", ZEFRA_LD_CCSAQ, square_around_minus_two, -1,
     ZEFRA_XTOL_REACHED, 104, -1.5, 0.25},
};

TEST(MmaFamily, NanConstraintRunsArePinnedPerMethod) {
    for (const NanPinCase &c : kNanPinCases) {
        SCOPED_TRACE(std::string(name_of(c.id)) + " " + c.name);
        Counter count;
        zefra_opt o = zefra_create(c.id, 1);
        zefra_set_min_objective(o, c.objective, &count);
        zefra_add_inequality_constraint(o, nan_below_zero, nullptr, 1e-10);
        zefra_set_lower_bounds1(o, -5);
        zefra_set_upper_bounds1(o, 5);
        zefra_set_xtol_rel(o, 1e-10);
        // Above the largest pinned count, 127, so the tolerance and not the budget ends each run.
        zefra_set_maxeval(o, 200);
        double x = c.start, f = 0;
        EXPECT_EQ(zefra_optimize(o, &x, &f), c.expected);
        EXPECT_EQ(zefra_get_numevals(o), c.evals);
        // The margin is absolute near zero and relative for larger values: 3e-12 at x = -2, but
        // 1e-12 for a pinned value around 1e-15, which therefore only has to be close to 0.
        EXPECT_NEAR(x, c.x, 1e-12 * (1 + std::fabs(c.x)));
        EXPECT_NEAR(f, c.f, 1e-12 * (1 + std::fabs(c.f)));
        zefra_destroy(o);
    }
}

}  // namespace
