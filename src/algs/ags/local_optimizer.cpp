// The local refinement of AGS: a Hooke-Jeeves pattern search from the best
// trial, with infeasible points valued DBL_MAX. Every probe is kept inside the
// search box.
#include "algs/ags/ags_internal.h"

#include <algorithm>
#include <cfloat>
#include <utility>

namespace ags {

namespace {

// Improves a trial by passes that probe around a point and, after a gain, jump on in the same
// direction; a failed pass goes back to the best probe or shortens the step. SetParameters must
// come before Optimize, which shortens the stored step and does not restore it. This limit is also
// the 20 in detail::local_refinement_points, from which the solver reserves evaluations, so the
// two must change together.
constexpr int kMaxPasses = 20;

}  // namespace

void HookeJeevesOptimizer::SetParameters(double eps_, double step_, double step_factor_) {
    // Written as a negated test so that NaN is rejected too.
    if (!(eps_ > 0 && step_ > 0 && step_factor_ > 0))
        throw Error("Wrong papameters of the local optimizer");
    eps = eps_;
    step = step_;
    step_factor = step_factor_;
}

void HookeJeevesOptimizer::ClampToDomain(double *y, int i) const {
    const size_t k = static_cast<size_t>(i);
    y[i] = std::min(std::max(y[i], lower[k]), upper[k]);
}

// The penalized value of y: DBL_MAX when a constraint is violated, else the objective.
double HookeJeevesOptimizer::ComputeObjective(double *y) {
    const int m = problem->ConstraintCount();
    for (int i = 0; i <= m; ++i) {
        // A NaN objective becomes infinity and so ranks behind even the DBL_MAX of an infeasible
        // point.
        const double value = detail::sanitized(problem->ComputeFunction(y, i));
        ++counters[static_cast<size_t>(i)];
        if (i < m && detail::violated(value)) return DBL_MAX;
        if (i == m) return value;
    }
    return DBL_MAX;
}

// Probes each coordinate one step up, then one step down, keeping improvements.
double HookeJeevesOptimizer::MakeResearch(double *y) {
    double best = ComputeObjective(y);
    const int n = problem->Dimension();
    for (int i = 0; i < n; ++i) {
        const double base = y[i];
        const double up = base + step;
        y[i] = up;
        ClampToDomain(y, i);
        const double right = y[i] != base ? ComputeObjective(y) : best;
        if (right > best) {
            // Two steps back from the unclamped up gives base - step even if the upward probe was
            // cut at the bound: base 1 and step 0.25 give up = 1.25, then 0.75.
            y[i] = std::fma(-2.0, step, up);
            ClampToDomain(y, i);
            const double left = y[i] != base ? ComputeObjective(y) : best;
            if (left > best)
                y[i] = base;
            else
                best = left;
        } else {
            best = right;
        }
    }
    return best;
}

// The pattern move: past the latest probe, away from the one before it.
void HookeJeevesOptimizer::DoStep() {
    const int n = problem->Dimension();
    for (int i = 0; i < n; ++i) {
        // With factor 2, a move from 1 to 1.5 is continued to 3 * 1.5 - 2 * 1 = 2.5.
        current.point[i] = (1 + step_factor) * probe.point[i] - step_factor * previous_probe.point[i];
        ClampToDomain(current.point, i);
    }
}

Trial HookeJeevesOptimizer::Optimize(std::shared_ptr<IGOProblem<double>> problem_,
                                     const Trial &start_point,
                                     std::vector<unsigned> &trials_counters) {
    problem = std::move(problem_);
    start = start_point;
    const int n = problem->Dimension();
    const int m = problem->ConstraintCount();
    counters.assign(static_cast<size_t>(m) + 1, 0u);
    lower.assign(static_cast<size_t>(n), 0.0);
    upper.assign(static_cast<size_t>(n), 0.0);
    problem->DomainBounds(lower.data(), upper.data());

    int k = 0;
    bool restart = true;
    double value = DBL_MAX;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (restart) {
            k = 0;
            current = start;
            probe = start;
            value = ComputeObjective(current.point);
        }
        // Saves the last probe before current overwrites it; DoStep needs both.
        std::swap(probe, previous_probe);
        probe = current;
        const double probed = MakeResearch(probe.point);
        if (value > probed) {
            DoStep();
            ++k;
            value = probed;
            restart = false;
        } else if (step > eps) {
            // A failure after some gain restarts from the last good probe with the same step. A
            // failure at the start itself shortens the step: in a box of width 1 it goes from 0.01
            // through 0.005, 0.0025 and 0.00125 to 0.000625, which is below eps = 0.001 and ends
            // the search at the next failure.
            if (k != 0)
                std::swap(start, previous_probe);
            else
                step /= step_factor;
            restart = true;
        } else {
            break;
        }
    }

    // Probing changes the coordinates but not the stored index and values, so these are computed
    // afresh for the returned trial.
    detail::evaluate_by_index(*problem, previous_probe, counters);
    for (size_t i = 0; i < counters.size() && i < trials_counters.size(); ++i)
        trials_counters[i] += counters[i];
    problem.reset();
    return previous_probe;
}

}  // namespace ags
