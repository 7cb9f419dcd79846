// Internal pieces shared by the two conservative convex separable
// approximation methods of this folder: MMA (moving asymptotes) and CCSA
// with quadratic models.  Both keep the same working block, trust box,
// penalty updates and dual-optimizer handling, and run the same iterations
// (outer_iterations, inner_iterations), written once over a method type that
// supplies what differs: the approximations and their subproblem solvers,
// how NaN constraint values are judged, the floor of the trust half-widths
// and the wording of the progress lines.
#ifndef ZEFRA_ALGS_MMA_MMA_H
#define ZEFRA_ALGS_MMA_MMA_H

#include <zefra.h>
#include <zefra/algorithms.h>
#include <zefra/support.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zefra_mma {
namespace {

// Multipliers are capped at this value while the current point is infeasible.
constexpr double kInfeasibleDualBound = 1e40;
// Penalty weights never fall below this value at the end of an outer iteration.
constexpr double kMinPenalty = 1e-5;
// One inner increase multiplies a penalty weight by at most this factor.
constexpr double kMaxPenaltyGrowth = 10.0;
// Penalty weights never grow beyond this value: larger ones only overflow
// the approximations without shrinking the step any further.
constexpr double kMaxPenalty = 1e100;
// Factors of the trust half-widths after a step that oscillates or persists.
constexpr double kSigmaShrink = 0.7;
constexpr double kSigmaGrow = 1.2;
// The trust half-width never exceeds this multiple of a finite box.
constexpr double kSigmaMaxFactor = 10.0;

// The working memory of one run, one block of 6n + 2Mn + 7M doubles.
struct ccsa_work {
    std::vector<double> block;
    double *sigma;      // trust half-widths
    double *dfdx;       // objective gradient at the accepted point x
    double *dfdx_cur;   // objective gradient at the trial point
    double *xcur;       // trial point
    double *xprev;      // trial point of the previous outer iteration
    double *xprevprev;  // trial point two outer iterations back
    double *fcval;      // constraint values at x
    double *fcval_cur;  // constraint values at the trial point
    double *rhoc;       // constraint penalty weights
    double *gcval;      // constraint approximations at the trial point
    double *dual_lb;    // lower bounds of the multipliers
    double *dual_ub;    // upper bounds of the multipliers
    double *y;          // multipliers, warm-started from one dual solve to the next
    double *dfcdx;      // constraint gradients at x, row i for component i
    double *dfcdx_cur;  // constraint gradients at the trial point

    ccsa_work(unsigned n, unsigned M) {
        const std::size_t nn = n, mm = M;
        // At least one entry, so that every pointer is usable even when n = M = 0.
        block.assign(std::max<std::size_t>(6 * nn + 2 * mm * nn + 7 * mm, 1), 0.0);
        double *p = block.data();
        auto take = [&p](std::size_t count) {
            double *start = p;
            p += count;
            return start;
        };
        sigma = take(nn);
        dfdx = take(nn);
        dfdx_cur = take(nn);
        xcur = take(nn);
        xprev = take(nn);
        xprevprev = take(nn);
        fcval = take(mm);
        fcval_cur = take(mm);
        rhoc = take(mm);
        gcval = take(mm);
        dual_lb = take(mm);
        dual_ub = take(mm);
        y = take(mm);
        dfcdx = take(mm * nn);
        dfcdx_cur = take(mm * nn);
    }
};

// What the dual function reads and writes; shared with the dual optimizer.
struct mma_dual_state {
    int count;            // dual-function calls in the current dual solve
    unsigned n;           // dimension
    const double *x;      // current point
    const double *lb;     // bounds
    const double *ub;
    const double *sigma;  // trust half-widths
    const double *dfdx;   // objective gradient at x
    const double *dfcdx;  // constraint gradients at x, M rows of n
    double fval;          // objective at x
    double rho;           // objective penalty weight
    const double *fcval;  // constraint values at x
    const double *rhoc;   // constraint penalty weights
    double *xcur;         // out: minimizer of the approximate Lagrangian
    double gval;          // out: objective approximation at xcur
    double wval;          // out: sum of the weighted squared steps
    double *gcval;        // out: constraint approximations at xcur
};

// Silences a process-wide verbosity switch for the subordinate runs made on
// this thread during its lifetime, so that a dual solve by the same
// algorithm prints nothing. The switch itself is never written: runs on other
// threads, and the caller, keep seeing the value the caller set.
class verbosity_silencer {
  public:
    explicit verbosity_silencer(const unsigned &flag) : slot_(slot_for(flag)) { ++slot_; }
    ~verbosity_silencer() { --slot_; }
    verbosity_silencer(const verbosity_silencer &) = delete;
    verbosity_silencer &operator=(const verbosity_silencer &) = delete;

    // True while some silencer of this switch is alive on this thread.
    static bool silenced(const unsigned &flag) { return slot_for(flag) > 0; }

  private:
    // Per thread, how many silencers of each switch are alive.
    static unsigned &slot_for(const unsigned &flag) {
        thread_local unsigned mma_depth = 0, ccsa_depth = 0;
        return &flag == &mma_verbose ? mma_depth : ccsa_depth;
    }
    unsigned &slot_;
};

// The larger of the process-wide switch (0 while silenced) and the run's own
// verbosity.
inline unsigned effective_verbosity(const unsigned &global, unsigned verbose) {
    const unsigned g = verbosity_silencer::silenced(global) ? 0 : global;
    return std::max(g, verbose);
}

// The entry checks of both methods: a dual optimizer with one variable per
// constraint component (M); INVALID_ARGS otherwise, with a message for a
// wrong dimension.
inline zefra_result check_dual_optimizer(zefra_opt dual_opt, unsigned M, zefra_stopping *stop) {
    if (!dual_opt) return ZEFRA_INVALID_ARGS;
    if (zefra_get_dimension(dual_opt) != M) {
        zefra_stop_msg(stop, "dual optimizer has wrong dimension %d != %d",
                       static_cast<int>(zefra_get_dimension(dual_opt)), static_cast<int>(M));
        return ZEFRA_INVALID_ARGS;
    }
    return ZEFRA_SUCCESS;
}

// Runs a method's body; memory that runs out ends in OUT_OF_MEMORY.
template <typename Body>
zefra_result out_of_memory_guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

// The initial trust half-widths: half the box, or 1 along an unbounded axis.
inline void initial_sigma(unsigned n, const double *lb, const double *ub, double *sigma) {
    for (unsigned j = 0; j < n; ++j)
        sigma[j] = (zefra_isinf(lb[j]) || zefra_isinf(ub[j])) ? 1.0 : 0.5 * (ub[j] - lb[j]);
}

// Evaluates every constraint record at x into fcval and dfcdx; false when a
// force stop was requested after one of them.
inline bool evaluate_constraints(unsigned m, const zefra_constraint *fc, unsigned n,
                                 const double *x, double *fcval, double *dfcdx,
                                 const zefra_stopping *stop) {
    std::size_t offset = 0;  // first component of the current record
    for (unsigned r = 0; r < m; ++r) {
        zefra_eval_constraint(fcval + offset, dfcdx + offset * n, &fc[r], n, x);
        if (zefra_stop_forced(stop)) return false;
        offset += fc[r].m;
    }
    return true;
}

// A new run's state: trust half-widths from the box, penalty weights 1,
// multipliers 0 within [0, +inf).
inline void start_run(ccsa_work &w, unsigned n, unsigned M, const double *lb, const double *ub) {
    initial_sigma(n, lb, ub, w.sigma);
    for (unsigned i = 0; i < M; ++i) {
        w.rhoc[i] = 1;
        w.dual_lb[i] = 0;
        w.y[i] = 0;
        w.dual_ub[i] = HUGE_VAL;
    }
}

// Evaluates the objective (with its gradient) and the constraints at the
// start x, the first accepted point, and sets *minf to its value. False when
// a force stop was requested.
inline bool evaluate_start(unsigned n, zefra_func f, void *f_data, unsigned m,
                           const zefra_constraint *fc, const double *x, ccsa_work &w,
                           zefra_stopping *stop, double *minf) {
    *minf = f(n, x, w.dfdx, f_data);
    ++*stop->nevals;
    std::copy(x, x + n, w.xcur);
    if (zefra_stop_forced(stop)) return false;
    return evaluate_constraints(m, fc, n, x, w.fcval, w.dfcdx, stop);
}

// Makes the trial point the accepted one: x, its constraint values and
// the gradients move over from the trial's arrays.
inline void accept_trial(ccsa_work &w, unsigned n, unsigned M, double *x) {
    std::copy(w.fcval_cur, w.fcval_cur + M, w.fcval);
    std::copy(w.xcur, w.xcur + n, x);
    std::copy(w.dfdx_cur, w.dfdx_cur + n, w.dfdx);
    std::copy(w.dfcdx_cur, w.dfcdx_cur + static_cast<std::size_t>(M) * n, w.dfcdx);
}

// The tolerance of every constraint component, in component order.
inline std::vector<double> component_tolerances(unsigned m, const zefra_constraint *fc) {
    std::vector<double> tol;
    tol.reserve(zefra_count_constraints(m, fc));
    for (unsigned r = 0; r < m; ++r)
        for (unsigned c = 0; c < fc[r].m; ++c) tol.push_back(fc[r].tol ? fc[r].tol[c] : 0.0);
    return tol;
}

// Budgets and the stopping value, tested between iterations; SUCCESS means go on.
inline zefra_result budget_or_stopval(const zefra_stopping *stop, bool feasible, double minf) {
    if (zefra_stop_evals(stop)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(stop)) return ZEFRA_MAXTIME_REACHED;
    if (feasible && minf < stop->stopval) return ZEFRA_STOPVAL_REACHED;
    return ZEFRA_SUCCESS;
}

// Time left for a subordinate run: 0 (no limit) when the outer run has none;
// negative when the outer budget is already spent.
inline double remaining_time(const zefra_stopping *stop) {
    if (stop->maxtime <= 0) return 0.0;
    const double left = stop->maxtime - (zefra_seconds() - stop->start_time);
    return left > 0 ? left : -1.0;
}

// A trial value improves on the best one; a finite value always improves on
// a NaN, so that a run whose start has no value can still move.
inline bool improves(double fcur, double minf) {
    return fcur < minf || (std::isnan(minf) && !std::isnan(fcur));
}

// The penalty weight after a trial that the approximation under-estimated by
// excess (with w the sum of the weighted squared steps); an undefined excess
// gives the largest increase.
inline double raised_penalty(double rho, double excess, double w) {
    double next = kMaxPenaltyGrowth * rho;
    if (!std::isnan(excess)) next = std::min(next, 1.1 * (rho + excess / w));
    return std::min(next, kMaxPenalty);
}

// The penalty weight at the start of the next outer iteration.
inline double relaxed_penalty(double rho) { return std::max(0.1 * rho, kMinPenalty); }

// Adapts the trust half-widths to the last two steps: shrink when the step
// turned back, grow when it went on in the same direction; in a finite box
// sigma stays within [floor_factor, 10] times its width.
inline void update_sigma(unsigned n, const double *lb, const double *ub, const double *xcur,
                         const double *xprev, const double *xprevprev, double floor_factor,
                         double *sigma) {
    for (unsigned j = 0; j < n; ++j) {
        const double d = (xcur[j] - xprev[j]) * (xprev[j] - xprevprev[j]);
        if (d < 0)
            sigma[j] *= kSigmaShrink;
        else if (d > 0)
            sigma[j] *= kSigmaGrow;
        if (!zefra_isinf(lb[j]) && !zefra_isinf(ub[j])) {
            const double width = ub[j] - lb[j];
            sigma[j] = std::max(std::min(sigma[j], kSigmaMaxFactor * width), floor_factor * width);
        }
    }
}

// Points the dual optimizer at the dual function: multipliers in
// [dual_lb, dual_ub], no constraints, no stopping value.
inline zefra_result configure_dual(zefra_opt dual_opt, zefra_func dual_function, void *state,
                                   const double *dual_lb, const double *dual_ub) {
    zefra_result r = zefra_set_min_objective(dual_opt, dual_function, state);
    if (r >= 0) r = zefra_remove_inequality_constraints(dual_opt);
    if (r >= 0) r = zefra_remove_equality_constraints(dual_opt);
    if (r >= 0) r = zefra_set_lower_bounds(dual_opt, dual_lb);
    if (r >= 0) r = zefra_set_upper_bounds(dual_opt, dual_ub);
    if (r >= 0) r = zefra_set_stopval(dual_opt, -HUGE_VAL);
    return r;
}

// Multipliers above this value are taken to sit at the cap: no problem
// scaled to be solved in double precision has a real multiplier within ten
// orders of magnitude of 1e40.
constexpr double kNearDualBound = 1e-10 * kInfeasibleDualBound;

// The multipliers become unbounded once a feasible point is accepted.  Those
// that the infeasible phase drove to the 1e40 cap (an infeasible approximate
// problem has an unbounded dual) restart from 0, since a dual optimizer with
// unbounded variables cannot come back from there; the others keep their
// value as the warm start of the next dual solve.
inline void leave_infeasible_phase(unsigned M, double *dual_ub, double *y) {
    for (unsigned i = 0; i < M; ++i) {
        dual_ub[i] = HUGE_VAL;
        if (y[i] > kNearDualBound) y[i] = 0;
    }
}

// Indents of the progress lines: the ρc lines of an inner iteration (CCSA's
// have 16 spaces, MMA's 17) and all other indented lines (17).
constexpr const char *kIndent17 = "                 ";
constexpr const char *kIndent16 = "                ";

// The progress lines of the constraint penalty weights.
inline void print_rhoc(const char *method, const char *indent, unsigned verbose, unsigned M,
                       const double *rhoc) {
    for (unsigned i = 0; i < std::min(verbose, M); ++i)
        std::printf("%s%s rhoc[%u] -> %g\n", indent, method, i, rhoc[i]);
}

// The end of an outer iteration, the same in both methods: the x and f tests
// between the trials of successive outer iterations, the penalty weights
// relaxed tenfold and the trust half-widths adapted to the last two steps
// (from the second iteration on), with their progress lines, and the force
// stop. SUCCESS means go on.
inline zefra_result end_outer_iteration(const char *method, unsigned k, unsigned n, unsigned M,
                                        const double *lb, const double *ub, double fcur,
                                        double fprev, double sigma_floor, unsigned verbose,
                                        const zefra_stopping *stop, double &rho, ccsa_work &w) {
    if (zefra_stop_x(stop, w.xcur, w.xprev)) return ZEFRA_XTOL_REACHED;
    if (zefra_stop_ftol(stop, fcur, fprev)) return ZEFRA_FTOL_REACHED;
    rho = relaxed_penalty(rho);
    if (verbose) std::printf("%s outer iteration: rho -> %g\n", method, rho);
    for (unsigned i = 0; i < M; ++i) w.rhoc[i] = relaxed_penalty(w.rhoc[i]);
    if (verbose) print_rhoc(method, kIndent17, verbose, M, w.rhoc);
    if (k > 1) {
        update_sigma(n, lb, ub, w.xcur, w.xprev, w.xprevprev, sigma_floor, w.sigma);
        for (unsigned j = 0; j < std::min(verbose, n); ++j)
            std::printf("%s%s sigma[%u] -> %g\n", kIndent17, method, j, w.sigma[j]);
    }
    if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
    return ZEFRA_SUCCESS;
}

// Runs a subordinate optimizer from x with what remains of the outer time
// budget; MAXTIME_REACHED without running it when nothing remains.
inline zefra_result run_subordinate(zefra_opt sub, double *x, const zefra_stopping *stop) {
    const double time_left = remaining_time(stop);
    if (time_left < 0) return ZEFRA_MAXTIME_REACHED;
    double min_value = 0;
    return zefra_optimize_limited(sub, x, &min_value, 0, time_left);
}

// True when a subordinate run's result ends the outer run.
inline bool ends_run(zefra_result r) { return r < 0 || r == ZEFRA_MAXTIME_REACHED; }

// What the iterations of one run work on: the problem, the caller's arrays,
// the run's records, and the state carried from one iteration to the next.
struct run_state {
    unsigned n;                  // variables
    zefra_func f;                // objective, always called with a gradient
    void *f_data;
    unsigned m;                  // constraint records
    const zefra_constraint *fc;
    unsigned M;                  // constraint components
    const double *lb, *ub;       // bounds
    const double *tol;           // tolerance of each component
    double *x;                   // the accepted point
    double *minf;                // its objective value
    zefra_stopping *stop;
    zefra_opt dual_opt;          // its upper bounds change when the run becomes feasible
    int inner_maxeval;           // inner iterations per outer one (<= 0: no limit)
    unsigned verbose;
    ccsa_work &w;
    mma_dual_state &dd;          // what the subproblem solve reads and fills
    double rho;                  // objective penalty weight
    double fval;                 // objective at the accepted point
    double fcur;                 // objective at the trial point
    bool feasible;               // the accepted point meets every tolerance
    double infeasibility;        // largest constraint value at x, at least 0
};

// What the constraints at a trial point showed.
struct trial_check {
    bool feasible = true;         // every component meets its tolerance
    bool conservative;            // every approximation was at least the true value
    bool new_infeasible = false;  // a component without a value at x is violated at the trial
    double infeasibility = 0;     // largest component value at the trial, at least 0
};

// Makes the trial the accepted point; the multipliers become unbounded once
// an accepted point violates no constraint, and the run becomes infeasible
// again when the trial violates a constraint the last point had no value for.
inline zefra_result accept(const char *method, const trial_check &trial, run_state &run) {
    if (run.verbose && !trial.feasible) std::printf("%s - using infeasible point?\n", method);
    run.fval = *run.minf = run.fcur;
    run.infeasibility = trial.infeasibility;
    accept_trial(run.w, run.n, run.M, run.x);
    if (trial.infeasibility == 0) {
        if (!run.feasible) {
            leave_infeasible_phase(run.M, run.w.dual_ub, run.w.y);
            const zefra_result r = zefra_set_upper_bounds(run.dual_opt, run.w.dual_ub);
            if (r < 0) return r;
        }
        run.feasible = true;
    } else if (trial.new_infeasible) {
        run.feasible = false;
    }
    return ZEFRA_SUCCESS;
}

// The inner iterations of one outer iteration, the same in both methods:
// solve the approximate problem, evaluate the trial, accept it when it
// improves, and raise the penalty weights of the approximations that were
// not conservative, until they all were.  What differs is the method's
// (Method::):
//   name, dual_iterations, inner_rhoc_indent  the words and indent of its progress lines;
//   violates(fci, tol)      a component's value misses its tolerance;
//   solve_subproblem(run)   fills xcur, gval, wval and gcval for the current weights;
//   check_trial(run, c)     feasibility and conservativeness at the trial (its NaN handling),
//                           c being whether the objective's approximation was conservative;
//   objective_shortfall(run), constraint_shortfall(fci, gci)
//                           by how much an approximation fell short (NaN: by an unknown
//                           amount), or nothing when its weight stays.
// SUCCESS means the outer iteration goes on.
template <class Method>
zefra_result inner_iterations(Method &method, run_state &run) {
    ccsa_work &w = run.w;
    mma_dual_state &dd = run.dd;
    const unsigned n = run.n, M = run.M;
    for (int inner = 0;;) {
        dd.rho = run.rho;
        dd.fval = run.fval;
        dd.count = 0;
        zefra_result r = method.solve_subproblem(run);
        if (ends_run(r)) return r;
        if (run.verbose) {
            std::printf("%s dual converged in %d %s to g=%g:\n", Method::name, dd.count,
                        Method::dual_iterations, dd.gval);
            for (unsigned i = 0; i < std::min(run.verbose, M); ++i)
                std::printf("    %s y[%u]=%g, gc[%u]=%g\n", Method::name, i, w.y[i], i, w.gcval[i]);
        }

        run.fcur = run.f(n, w.xcur, w.dfdx_cur, run.f_data);
        ++*run.stop->nevals;
        if (zefra_stop_forced(run.stop)) return ZEFRA_FORCED_STOP;
        const bool objective_conservative = dd.gval >= run.fcur;
        if (!evaluate_constraints(run.m, run.fc, n, w.xcur, w.fcval_cur, w.dfcdx_cur, run.stop))
            return ZEFRA_FORCED_STOP;
        const trial_check trial = method.check_trial(run, objective_conservative);

        ++inner;
        const bool inner_done =
            trial.conservative || (run.inner_maxeval > 0 && inner == run.inner_maxeval);

        if ((improves(run.fcur, *run.minf) && (inner_done || trial.feasible || !run.feasible)) ||
            (!run.feasible && trial.infeasibility < run.infeasibility)) {
            r = accept(Method::name, trial, run);
            if (r < 0) return r;
        }

        if (zefra_stop_forced(run.stop)) return ZEFRA_FORCED_STOP;
        r = budget_or_stopval(run.stop, run.feasible, *run.minf);
        if (r != ZEFRA_SUCCESS) return r;
        if (inner_done) return ZEFRA_SUCCESS;

        // Raise the penalties of the approximations that were not conservative.
        bool raised = false;  // some penalty weight grew
        if (const std::optional<double> excess = method.objective_shortfall(run)) {
            const double next = raised_penalty(run.rho, *excess, dd.wval);
            raised = raised || next > run.rho;
            run.rho = next;
        }
        for (unsigned i = 0; i < M; ++i) {
            const std::optional<double> excess = Method::constraint_shortfall(w.fcval_cur[i], w.gcval[i]);
            if (!excess) continue;
            const double next = raised_penalty(w.rhoc[i], *excess, dd.wval);
            raised = raised || next > w.rhoc[i];
            w.rhoc[i] = next;
        }
        if (run.verbose) {
            std::printf("%s inner iteration: rho -> %g\n", Method::name, run.rho);
            print_rhoc(Method::name, Method::inner_rhoc_indent, run.verbose, M, w.rhoc);
        }
        // No weight can grow any further: another solve would repeat this trial.
        if (!raised) return ZEFRA_SUCCESS;
    }
}

// The start's feasibility, judged by the method's own test of a component
// against its tolerance (Method::violates), and its largest constraint
// value; an infeasible start caps the multipliers.  A start within the
// tolerances is feasible, as any trial within them is: otherwise a start
// that misses a constraint by a rounding error trades objective for exact
// feasibility.
template <class Method>
void classify_start(run_state &run) {
    run.feasible = true;
    run.infeasibility = 0;
    for (unsigned i = 0; i < run.M; ++i) {
        const double fci = run.w.fcval[i];
        if (Method::violates(fci, run.tol[i])) run.feasible = false;
        if (fci > run.infeasibility) run.infeasibility = fci;
    }
    if (!run.feasible)
        for (unsigned i = 0; i < run.M; ++i) run.w.dual_ub[i] = kInfeasibleDualBound;
}

// The outer iterations of a run, the same in both methods: stop on the
// budgets or the stopping value, remember the last two trials, run the inner
// iterations and end the outer iteration with the method's floor of the
// trust half-widths (Method::sigma_floor).
template <class Method>
zefra_result outer_iterations(Method &method, run_state &run) {
    ccsa_work &w = run.w;
    const unsigned n = run.n;
    for (unsigned k = 1;; ++k) {
        const double fprev = run.fcur;
        zefra_result r = budget_or_stopval(run.stop, run.feasible, *run.minf);
        if (r != ZEFRA_SUCCESS) return r;
        if (k > 1) std::copy(w.xprev, w.xprev + n, w.xprevprev);
        std::copy(w.xcur, w.xcur + n, w.xprev);

        r = inner_iterations(method, run);
        if (r != ZEFRA_SUCCESS) return r;

        r = end_outer_iteration(Method::name, k, n, run.M, run.lb, run.ub, run.fcur, fprev,
                                Method::sigma_floor, run.verbose, run.stop, run.rho, w);
        if (r != ZEFRA_SUCCESS) return r;
    }
}

}  // namespace
}  // namespace zefra_mma

#endif  // ZEFRA_ALGS_MMA_MMA_H
