// ags_minimize: the library's problem and stopping record adapted to the AGS
// solver, its process-wide settings and its statistics lines.
#include <zefra/ags.h>
#include <zefra/support.h>

#include <climits>
#include <exception>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

extern "C" {
// Runs one AGS minimisation for the library: arguments are checked, the constraints and the
// objective are wrapped as function objects for the solver, and its best trial and the cause of
// its stop become a result code. The exported settings belong to the whole process and are read
// while a run is under way, so set them before it starts. The wrappers keep pointers to the
// caller's constraints and stopping record, which must stay alive until the call returns. Solver
// errors are caught at the C entry point and reported as codes there.
ZEFRA_EXPORT int ags_verbose = 0;
ZEFRA_EXPORT double ags_eps = 0.0;
ZEFRA_EXPORT double ags_r = 3.0;
ZEFRA_EXPORT int evolvent_density = 12;
ZEFRA_EXPORT double eps_res = 0.001;
ZEFRA_EXPORT int ags_refine_loc = 0;
}

namespace {

// The iteration limit when no evaluation budget is set.
constexpr unsigned kUnlimitedIterations = INT_MAX;

constexpr int kDimensionWarningAbove = 5;

bool arguments_supported(unsigned n, unsigned m, const zefra_constraint *fc) {
    // n = 0 passes this test; the solver then throws on the empty bounds, which ends as
    // ZEFRA_FAILURE.
    if (n > static_cast<unsigned>(ags::kMaxDimension) ||
        m > static_cast<unsigned>(ags::kMaxConstraints))
        return false;
    if (zefra_count_constraints(m, fc) != m) return false;
    // Each constraint must be scalar, because solve gives it room for one double and a
    // vector-valued one would write past it.
    for (unsigned i = 0; i < m; ++i)
        if (fc[i].m != 1) return false;
    return true;
}

ags::SolverParameters parameters_from(const zefra_stopping *stop) {
    ags::SolverParameters p;
    // An eps of 0 turns this length test off, since no interval length is below 0.
    p.eps = ags_eps;
    p.stop_value = stop->stopval;
    p.r = ags_r;
    p.points_per_iteration = 1;
    // With one point per iteration the limit counts points. A point that violates a constraint
    // never reaches the objective, so objective calls may stay below maxeval.
    p.iterations_limit =
        stop->maxeval > 0 ? static_cast<unsigned>(stop->maxeval) : kUnlimitedIterations;
    p.evolvent_density = evolvent_density;
    p.reserve_eps = eps_res;
    p.refine_locally = ags_refine_loc != 0;
    return p;
}

// A run with an evaluation or time budget searches until the budget is used;
// only a run without one ends at the resolution of the curve.
bool has_budget(const zefra_stopping *stop) { return stop->maxeval > 0 || stop->maxtime > 0; }

void print_statistics(const ags::NLPSolver &solver, unsigned m, const ags::Trial &best) {
    const std::vector<unsigned> counts = solver.GetCalculationsStatistics();
    const std::vector<double> holder = solver.GetHolderConstantsEstimations();
    const std::string dashes(20, '-');
    std::printf("%sAGS statistics: %s\n", dashes.c_str(), dashes.c_str());
    for (unsigned i = 0; i < m; ++i)
        std::printf("Number of calculations of constraint # %u: %u\n", i, counts[i]);
    std::printf("Number of calculations of objective: %u\n", counts[m]);
    for (unsigned i = 0; i < m; ++i)
        std::printf("Estimation of Holder constant of function # %u: %g\n", i, holder[i]);
    std::printf("Estimation of Holder constant of objective: %g\n", holder[m]);
    // The index of a trial equals m only when every constraint held and the objective was
    // evaluated.
    if (best.index != static_cast<int>(m)) std::printf("Feasible point not found\n");
    std::printf("%s\n", std::string(40, '-').c_str());
}

zefra_result solve(unsigned n, zefra_func f, void *f_data, unsigned m, zefra_constraint *fc,
                   double *x, double *minf, const double *lb, const double *ub,
                   zefra_stopping *stop) {
    std::vector<ags::NLPSolver::FuncPtr> functions;
    functions.reserve(m + 1);
    for (unsigned i = 0; i < m; ++i) {
        const zefra_constraint *c = fc + i;
        functions.emplace_back([c, n](const double *y) {
            double value = 0.0;
            zefra_eval_constraint(&value, nullptr, c, n, y);
            return value;
        });
    }
    functions.emplace_back([f, f_data, n, stop](const double *y) {
        // Objective calls alone are counted in nevals; constraint calls are not.
        ++*stop->nevals;
        return f(n, y, nullptr, f_data);
    });

    const ags::SolverParameters params = parameters_from(stop);
    ags::NLPSolver solver;
    solver.SetParameters(params);
    solver.SetResolutionStop(!has_budget(stop));
    solver.SetProblem(functions, std::vector<double>(lb, lb + n), std::vector<double>(ub, ub + n));

    zefra_result recorded = ZEFRA_SUCCESS;
    // The solver asks this before each iteration after the first. The cause is kept in recorded
    // because the solver returns just a trial; when time is up and a stop is forced at once, the
    // time limit is reported.
    const ags::Trial best = solver.Solve([stop, &recorded] {
        if (zefra_stop_time(stop)) {
            recorded = ZEFRA_MAXTIME_REACHED;
            return true;
        }
        if (zefra_stop_forced(stop)) {
            recorded = ZEFRA_FORCED_STOP;
            return true;
        }
        return false;
    });

    if (ags_verbose) print_statistics(solver, m, best);

    // Without a feasible point x and minf stay untouched, and a time or forced stop is reported
    // ahead of the failure.
    if (best.index != static_cast<int>(m)) {
        if (recorded != ZEFRA_SUCCESS) return recorded;
        zefra_stop_msg(stop, "Feasible point not found");
        return ZEFRA_FAILURE;
    }
    for (unsigned i = 0; i < n; ++i) x[i] = best.point[i];
    *minf = best.values[m];
    // Tested after x and minf are written, so an interrupted run still delivers its best feasible
    // point.
    if (recorded != ZEFRA_SUCCESS) return recorded;
    if (*minf <= stop->stopval) return ZEFRA_STOPVAL_REACHED;
    if (solver.IterationsLimitReached()) return ZEFRA_MAXEVAL_REACHED;
    if (solver.ResolutionReached()) {
        zefra_stop_msg(stop, "AGS reached the resolution of its curve: an interval is shorter "
                             "than the cell side 2^-%d of the evolvent", params.evolvent_density);
        return ZEFRA_XTOL_REACHED;
    }
    // Left for the eps test and for an interval that could not be split further.
    return ZEFRA_SUCCESS;
}

}  // namespace

extern "C" {

zefra_result ags_minimize(unsigned n, zefra_func f, void *f_data, unsigned m, zefra_constraint *fc,
                          double *x, double *minf, const double *lb, const double *ub,
                          zefra_stopping *stop) {
    if (!arguments_supported(n, m, fc)) return ZEFRA_INVALID_ARGS;
    if (n > kDimensionWarningAbove && ags_verbose)
        std::printf("Warning: AGS is unstable when dimension > 5\n");
    // bad_alloc derives from std::exception, so its handler has to stand before the general one.
    try {
        return solve(n, f, f_data, m, fc, x, minf, lb, ub, stop);
    } catch (const ags::Error &e) {
        std::fprintf(stderr, "AGS internal error: %s\n", e.what());
        zefra_stop_msg(stop, "%s", e.what());
        return ZEFRA_FAILURE;
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "AGS internal error: %s\n", e.what());
        return ZEFRA_FAILURE;
    }
}

}  // extern "C"
