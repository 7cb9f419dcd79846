// The AGS index-method solver: trials along the evolvent, Hoelder-constant
// estimates per index, characteristics of the intervals between neighbouring
// trials and one new trial per iteration in the interval of largest
// characteristic.
#include "algs/ags/ags_internal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace ags {

// Searches the box along the evolvent by splitting intervals of the curve coordinate. SetProblem
// and SetParameters come first; Solve then resets the state, makes the first trials and repeats a
// cycle of inserting the last trials, picking the best intervals, evaluating new points and
// updating the optimum. The map intervals owns the intervals, while queue and next_intervals point
// into it. Characteristics depend on min_values and holder_estimates, so a change to either sets
// need_refill, which has the queue rebuilt before the next choice.
Error::~Error() = default;

namespace {

// A Hoelder estimate below this does not replace the initial 1.0.
constexpr double kMeaningfulHolder = 1e-12;

// The problem made of function objects: constraints first, objective last.
class ProblemInternal : public IGOProblem<double> {
public:
    ProblemInternal(std::vector<NLPSolver::FuncPtr> functions_, std::vector<double> lower_,
                    std::vector<double> upper_)
        : functions(std::move(functions_)), lower(std::move(lower_)), upper(std::move(upper_)) {}

    double ComputeFunction(const double *y, int index) const override {
        return functions[static_cast<size_t>(index)](y);
    }
    // An empty list gives -1, which SetProblem rejects as a missing objective.
    int ConstraintCount() const override { return static_cast<int>(functions.size()) - 1; }
    int Dimension() const override { return static_cast<int>(lower.size()); }
    void DomainBounds(double *lb, double *ub) const override {
        std::copy(lower.begin(), lower.end(), lb);
        std::copy(upper.begin(), upper.end(), ub);
    }
    int KnownOptimumPoint(double *) const override { return 0; }
    double KnownOptimumValue() const override { return 0.0; }

private:
    std::vector<NLPSolver::FuncPtr> functions;
    std::vector<double> lower, upper;
};

// Characteristics that are NaN rank behind every number.
double priority(double characteristic) {
    // Comparisons with NaN are all false, which would break the ordering the queue relies on.
    return std::isnan(characteristic) ? -std::numeric_limits<double>::infinity() : characteristic;
}

double square(double v) { return v * v; }

}  // namespace

namespace solver_utils {

// True as soon as one coordinate differs by more than eps; a NaN difference does not count.
bool checkVectorsDiff(const double *a, const double *b, size_t n, double eps) {
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(a[i] - b[i]) > eps) return true;
    return false;
}

}  // namespace solver_utils

// Puts the interval of largest characteristic on top. The queue does not notice later changes, so
// a characteristic may be altered only while its interval is out of the queue.
bool NLPSolver::CompareByR::operator()(const Interval *a, const Interval *b) const {
    return priority(a->characteristic) < priority(b->characteristic);
}

void NLPSolver::SetParameters(const SolverParameters &parameters) { params = parameters; }

void NLPSolver::SetProblem(std::shared_ptr<IGOProblem<double>> problem_) {
    if (problem_->ConstraintCount() > kMaxConstraints)
        throw Error("Current implementation supports up to " + std::to_string(kMaxConstraints) +
                    " nonlinear inequality constraints");
    if (problem_->ConstraintCount() < 0) throw Error("Objective function is not set");
    if (problem_->Dimension() > kMaxDimension)
        throw Error("Current implementation supports up to " + std::to_string(kMaxDimension) +
                    " dimensions");
    if (problem_->Dimension() < 1) throw Error("Zero problem dimension");
    problem = std::move(problem_);
    InitLocalOptimizer();
}

void NLPSolver::SetProblem(const std::vector<FuncPtr> &functions, const std::vector<double> &lower_,
                           const std::vector<double> &upper_) {
    if (lower_.size() != upper_.size()) throw Error("Inconsistent dimensions of bounds");
    if (lower_.empty()) throw Error("Zero problem dimension");
    SetProblem(std::make_shared<ProblemInternal>(functions, lower_, upper_));
}

// Scales the refinement to the longest side of the box, with one step length for all coordinates:
// a longest side of 10 gives eps 0.01 and a first step of 0.1. A box may have some sides of zero
// length, but not all.
void NLPSolver::InitLocalOptimizer() {
    const size_t n = static_cast<size_t>(problem->Dimension());
    std::vector<double> lb(n), ub(n);
    problem->DomainBounds(lb.data(), ub.data());
    double size = 0.0;
    for (size_t i = 0; i < n; ++i) size = std::max(size, ub[i] - lb[i]);
    if (!(size > 0)) throw Error("Empty search domain");
    local_optimizer.SetParameters(size / 1000, size / 100, 2);
}

std::vector<unsigned> NLPSolver::GetCalculationsStatistics() const { return eval_counters; }

std::vector<double> NLPSolver::GetHolderConstantsEstimations() const { return holder_estimates; }

unsigned NLPSolver::GetIterationsCount() const { return iterations; }

// Compares with the limit of the search phase, which Solve sets below the caller's limit when it
// reserves points for the refinement.
bool NLPSolver::IterationsLimitReached() const { return iterations >= search_limit; }

void NLPSolver::SetResolutionStop(bool on) { resolution_stop = on; }

bool NLPSolver::ResolutionReached() const { return resolution_reached; }

// Resets what an earlier Solve left behind, so a solver can be run again on the same problem.
void NLPSolver::InitDataStructures() {
    if (!problem) throw Error("Problem is not set");
    if (params.points_per_iteration < 1) throw Error("Wrong number of points per iteration");
    const size_t n = static_cast<size_t>(problem->Dimension());
    const size_t functions = static_cast<size_t>(problem->ConstraintCount()) + 1;
    lower.assign(n, 0.0);
    upper.assign(n, 0.0);
    problem->DomainBounds(lower.data(), upper.data());
    evolvent = Evolvent(problem->Dimension(), params.evolvent_density, lower.data(), upper.data());
    next_points.assign(params.points_per_iteration, Trial());
    next_intervals.assign(params.points_per_iteration, nullptr);
    holder_estimates.assign(functions, 1.0);
    // DBL_MAX lets the first finite value at the highest index become the minimum.
    min_values.assign(functions, DBL_MAX);
    eval_counters.assign(functions, 0u);
    ClearDataStructures();
    iterations = 0;
    min_length = DBL_MAX;
    max_index = -1;
    optimum = Trial();
    need_stop = false;
    need_refill = false;
    stopped_externally = false;
    resolution_reached = false;
}

// The queue and next_intervals hold pointers into intervals, so they are cleared along with it.
void NLPSolver::ClearDataStructures() {
    queue = Queue();
    intervals.clear();
    std::fill(next_intervals.begin(), next_intervals.end(), nullptr);
}

// The image of the trial's curve point, kept inside the box against rounding.
void NLPSolver::MapToDomain(Trial &trial) {
    evolvent.GetImage(trial.t, trial.point);
    for (size_t i = 0; i < lower.size(); ++i)
        trial.point[i] = std::min(std::max(trial.point[i], lower[i]), upper[i]);
}

// Distance in the metric of the curve, the n-th root of the step in t: in two dimensions a step of
// 0.25 has length 0.5. This makes lengths comparable with the side of a cell.
double NLPSolver::IntervalLength(const Trial &left, const Trial &right) const {
    return std::pow(right.t - left.t, 1.0 / problem->Dimension());
}

// Evaluates each new point up to its first violated constraint and keeps min_values in step with
// the highest index reached so far.
void NLPSolver::MakeTrials() {
    const int m = problem->ConstraintCount();
    for (Trial &p : next_points) {
        int j = 0;
        for (; j < m; ++j) {
            p.index = j;
            p.values[j] = detail::sanitized(problem->ComputeFunction(p.point, j));
            ++eval_counters[static_cast<size_t>(j)];
            if (detail::violated(p.values[j])) break;
        }
        if (j > max_index) {
            max_index = j;
            // Once a trial gets past constraint i, its reference value is no longer the smallest
            // value seen but a small negative margin: a reserve of 0.001 and an estimate of 2 give
            // -0.002.
            for (int i = 0; i < j; ++i)
                min_values[static_cast<size_t>(i)] =
                    -params.reserve_eps * holder_estimates[static_cast<size_t>(i)];
            need_refill = true;
        }
        if (j == m) {
            ++eval_counters[static_cast<size_t>(m)];
            p.index = m;
            p.values[m] = detail::sanitized(problem->ComputeFunction(p.point, m));
        }
        double &z = min_values[static_cast<size_t>(p.index)];
        // Only the highest index tracks a true minimum; lower ones keep their margin.
        if (p.index == max_index && p.values[p.index] < z) {
            z = p.values[p.index];
            need_refill = true;
        }
    }
}

void NLPSolver::EstimateOptimum() {
    const int m = problem->ConstraintCount();
    for (const Trial &p : next_points) {
        // Passing more constraints beats any value, and the smaller value decides between equal
        // indices. So an infeasible trial can be the optimum until a feasible one appears.
        const bool better = optimum.index < p.index ||
                            (optimum.index == p.index && optimum.values[p.index] > p.values[p.index]);
        if (!better) continue;
        optimum = p;
        need_refill = true;
        if (optimum.index == m && optimum.values[m] <= params.stop_value) need_stop = true;
    }
}

// Raises the estimate to the largest slope seen, except that 1.0 counts as not yet set and may be
// replaced by less: slopes 0.2 and then 0.1 leave 0.2. A slope of zero leaves 1.0 in place, which
// keeps the divisions by the estimate finite.
void NLPSolver::UpdateH(double v, int index) {
    if (!std::isfinite(v)) return;  // a non-finite value says nothing about the slope
    double &h = holder_estimates[static_cast<size_t>(index)];
    if (h < v || (h == 1.0 && v > kMeaningfulHolder)) {
        h = v;
        need_refill = true;
    }
}

// Updates the estimate for the index of the left end of the interval. The interval must already be
// in the map with its length set, since the length is a divisor and the neighbours are found from
// the iterator.
void NLPSolver::UpdateAllH(std::map<double, Interval>::iterator it) {
    const Interval &interval = it->second;
    const int i = interval.left.index;
    // A negative index marks an end of the curve that was not evaluated and has no value to
    // compare.
    if (i < 0) return;
    if (i == interval.right.index) {
        UpdateH(std::fabs(interval.right.values[i] - interval.left.values[i]) / interval.length, i);
        return;
    }
    const double exponent = 1.0 / problem->Dimension();
    // Looks for the nearest trial to the right that got at least as far; it has a value for
    // function i, while a trial of lower index stopped before reaching it.
    for (auto right = std::next(it); right != intervals.end(); ++right) {
        const Trial &other = right->second.left;
        if (other.index < i) continue;
        UpdateH(std::fabs(other.values[i] - interval.left.values[i]) /
                    std::pow(other.t - interval.left.t, exponent),
                i);
        break;
    }
    if (it == intervals.begin()) return;
    // The first interval is not examined, because its left end is the unevaluated point t = 0.
    for (auto left = std::prev(it); left != intervals.begin(); --left) {
        const Trial &other = left->second.left;
        if (other.index < i) continue;
        UpdateH(std::fabs(other.values[i] - interval.left.values[i]) /
                    std::pow(interval.left.t - other.t, exponent),
                i);
        break;
    }
}

// Rates how promising an interval is: long ones and those with values near the reference score
// high. For length 0.5, values 1 and 4, reference 1, r = 3 and estimate 1, d is 3 and the result
// is 0.5 + 1 / 0.5 - 2 * 3 / 3 = 0.5. The two unevaluated ends of the curve never bound the same
// interval, because the first iteration puts at least one trial between them.
double NLPSolver::CalculateR(const Interval &interval) const {
    const Trial &a = interval.left;
    const Trial &b = interval.right;
    const double delta = interval.length;
    if (a.index == b.index) {
        const int v = a.index;
        const double d = params.r * holder_estimates[static_cast<size_t>(v)];
        const double z = min_values[static_cast<size_t>(v)];
        return delta + square((b.values[v] - a.values[v]) / d) / delta -
               2 * (b.values[v] + a.values[v] - 2 * z) / d;
    }
    // Values of different functions cannot be compared, so only the end that passed more
    // constraints counts. This also covers an interval with an unevaluated end.
    const Trial &higher = a.index < b.index ? b : a;
    const int v = higher.index;
    return 2 * delta - 4 * (higher.values[v] - min_values[static_cast<size_t>(v)]) /
                           (params.r * holder_estimates[static_cast<size_t>(v)]);
}

// Picks the middle, shifted toward the end with the lower value when both ends have the same
// index. In one dimension, ends 0.2 and 0.6 with values 1 and 1.3, estimate 1 and r = 3 give 0.4 -
// 0.3 / 6 = 0.35. With an estimate no smaller than the slope of the interval and r above 1, the
// point stays strictly inside.
double NLPSolver::GetNextPointCoordinate(const Interval &interval) const {
    const Trial &a = interval.left;
    const Trial &b = interval.right;
    const double middle = (a.t + b.t) / 2;
    if (a.index != b.index) return middle;
    const int v = a.index;
    const double difference = b.values[v] - a.values[v];
    // An infinite value at an end gives no usable slope.
    if (!std::isfinite(difference)) return middle;
    const double sign = difference > 0 ? 1.0 : -1.0;
    return middle - sign *
                        std::pow(std::fabs(difference) / holder_estimates[static_cast<size_t>(v)],
                                 problem->Dimension()) /
                        (2 * params.r);
}

// Recomputes each characteristic, which costs time in proportion to the number of intervals;
// without need_refill just the split intervals are rated again.
void NLPSolver::RefillQueue() {
    queue = Queue();
    for (auto &entry : intervals) {
        entry.second.characteristic = CalculateR(entry.second);
        queue.push(&entry.second);
    }
    need_refill = false;
}

// Takes the best intervals off the queue, one for each new point, so the queue must hold at least
// that many; Solve refills it when it does not.
void NLPSolver::CalculateNextPoints() {
    for (size_t k = 0; k < next_points.size(); ++k) {
        Interval *interval = queue.top();
        queue.pop();
        next_intervals[k] = interval;
        double t = GetNextPointCoordinate(*interval);
        const double a = interval->left.t, b = interval->right.t;
        // The negated test also catches a NaN coordinate.
        if (!(t > a && t < b)) {
            // The curve cannot be resolved further here: this is the last trial.
            need_stop = true;
            // The point may now coincide with an end of the interval. It is evaluated but never
            // inserted, as need_stop ends the loop first, so no duplicate key reaches the map.
            t = std::isnan(t) ? (a + b) / 2 : std::min(std::max(t, a), b);
        }
        next_points[k] = Trial(t);
        MapToDomain(next_points[k]);
    }
}

void NLPSolver::FirstIteration() {
    const unsigned count = params.points_per_iteration;
    for (unsigned i = 0; i < count; ++i) {
        // Spreads the first points evenly inside the curve: three points give 0.25, 0.5 and 0.75.
        next_points[i] = Trial(static_cast<double>(i + 1) / (count + 1));
        MapToDomain(next_points[i]);
    }
    MakeTrials();
    EstimateOptimum();

    Trial left(0.0);
    // The points cut [0, 1] into count + 1 intervals, each keyed by its left end. The outer ends 0
    // and 1 are never evaluated.
    for (unsigned i = 0; i <= count; ++i) {
        const Trial right = i < count ? next_points[i] : Trial(1.0);
        Interval interval(left, right);
        interval.length = IntervalLength(left, right);
        min_length = std::min(min_length, interval.length);
        auto inserted = intervals.emplace(left.t, interval);
        UpdateAllH(inserted.first);
        left = right;
    }
    iterations = count;
}

// Splits each chosen interval at its new trial: the existing entry keeps the left part under its
// old key, and the right part is added under p.t. Entries of a std::map do not move on insertion,
// so the stored pointers stay valid.
void NLPSolver::InsertIntervals() {
    for (size_t k = 0; k < next_points.size(); ++k) {
        const Trial &p = next_points[k];
        Interval *shrunk = next_intervals[k];
        // The right part copies the old right end, so it has to be built before that end is
        // overwritten.
        Interval split(p, shrunk->right);
        shrunk->right = p;
        split.length = IntervalLength(split.left, split.right);
        shrunk->length = IntervalLength(shrunk->left, shrunk->right);
        min_length = std::min(min_length, std::min(split.length, shrunk->length));
        auto inserted = intervals.emplace(p.t, split);
        if (!inserted.second) throw Error("Error during interval insertion.");
        UpdateAllH(inserted.first);
        UpdateAllH(std::prev(inserted.first));
        // Both parts are out of the queue at this point and go back with new ratings. When a
        // refill is due this is skipped, since RefillQueue discards the queue and rates every
        // interval anyway.
        if (!need_refill) {
            Interval &added = inserted.first->second;
            added.characteristic = CalculateR(added);
            shrunk->characteristic = CalculateR(*shrunk);
            queue.push(&added);
            queue.push(shrunk);
        }
    }
}

// The side 2^-m of a cell of the evolvent: every point of a cell maps to its
// centre, so intervals shorter than that hold no new images.
double NLPSolver::CellSide() const {
    // Density 12 gives 2^-12, about 0.000244; a negative density counts as 0 and gives 1.
    return std::ldexp(1.0, -std::max(params.evolvent_density, 0));
}

// The length tests: the caller's eps, then (when it is on) the curve's
// resolution, which ends the searches that have no other limit.
bool NLPSolver::LengthStop() {
    // A single short interval is enough, as min_length is the smallest length made so far.
    if (min_length < params.eps) return true;
    if (resolution_stop && min_length < CellSide()) {
        resolution_reached = true;
        return true;
    }
    return false;
}

Trial NLPSolver::Solve() {
    return Solve([] { return false; });
}

// Runs the search, then the optional local refinement, and returns the best trial. That trial may
// be infeasible, so callers must compare its index with the number of constraints.
Trial NLPSolver::Solve(const StopCriterion &external_stop) {
    InitDataStructures();
    // The local refinement keeps its largest cost out of the search's budget,
    // so that both together stay within the iteration limit.
    const unsigned reserve = detail::local_refinement_points(problem->Dimension());
    // In two variables the reserve is 20 * 6 + 1 = 121 points: a limit of 1000 leaves 879 for the
    // search, while a limit of 121 or less turns the refinement off.
    const bool refine = params.refine_locally && params.iterations_limit > reserve;
    search_limit = refine ? params.iterations_limit - reserve : params.iterations_limit;

    FirstIteration();
    bool pending = false;  // next points evaluated but not yet inserted
    while (!need_stop && !LengthStop() && iterations < search_limit) {
        // The latest trials already count in optimum here, so stopping loses none of their
        // results.
        if (external_stop()) {
            stopped_externally = true;
            break;
        }
        // Insertion comes first because it reads next_points, which CalculateNextPoints
        // overwrites, and because it can itself ask for a refill. The last batch is never
        // inserted; the optimum does not need it.
        if (pending) InsertIntervals();
        if (need_refill || queue.size() < params.points_per_iteration) RefillQueue();
        CalculateNextPoints();
        MakeTrials();
        EstimateOptimum();
        pending = true;
        iterations += params.points_per_iteration;
    }
    ClearDataStructures();

    const int m = problem->ConstraintCount();
    // Refinement needs a feasible start and is skipped after an external stop, so that no further
    // evaluations follow the request to end.
    if (refine && optimum.index == m && !stopped_externally) {
        const Trial refined = local_optimizer.Optimize(problem, optimum, eval_counters);
        // The refined trial replaces the optimum only if it is feasible and strictly better, so
        // refinement cannot worsen the result.
        if (refined.index == m && refined.values[m] < optimum.values[m]) optimum = refined;
    }
    return optimum;
}

}  // namespace ags
