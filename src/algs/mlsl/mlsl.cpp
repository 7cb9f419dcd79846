// Multi-level single-linkage (MLSL) multistart.
//
// Each iteration adds N random (or Sobol) points of the box to the samples,
// then starts a local search from every promising sample among the best
// gamma fraction: one with no better sample and no better known local
// minimum within the critical distance R, which shrinks as samples
// accumulate, and not within dbound R of the boundary. The local searches
// run on the subordinate optimizer through the public interface, and every
// one of their evaluations counts against this run's budget.
#include <zefra/algorithms.h>
#include <zefra/random.h>
#include <zefra/rbtree.h>
#include <zefra/support.h>

#include "support/batch.h"
#include "support/population.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <queue>
#include <set>
#include <utility>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kDefaultSamples = 4;     // samples per iteration when the caller gives 0
constexpr double kGamma = 0.3;         // fraction of the samples examined per local phase
constexpr double kDlm = 1.0;           // least distance to local minima, in units of R
constexpr double kDbound = 1e-6;       // least distance to the boundary, in units of R
constexpr double kPi = 3.14159265358979323846;
constexpr double kInvSqrtE = 0.6065306597126334;   // e^(-1/2)
constexpr double kInvSqrtPi = 0.5641895835477563;  // sqrt(1/pi)

// A sample record is one block of doubles: [f, minimized, closest_pt_d,
// closest_lm_d, index, x_0 .. x_{n-1}]; a local minimum is [f, x_0 .. x_{n-1}].
// The trees' keys point at f, the first entry of either kind.
constexpr int kMinimized = 1;   // nonzero once a local search started from the sample
constexpr int kClosestPt = 2;   // squared distance to the nearest better sample
constexpr int kClosestLm = 3;   // squared distance to the nearest better local minimum
constexpr int kIndex = 4;       // the sample's place in the order of sampling
constexpr int kSampleX = 5;     // first coordinate of a sample
constexpr int kMinimumX = 1;    // first coordinate of a local minimum

using zefra::support::OwnedTree;
using zefra::support::SobolPtr;

using zefra::support::precedes_nan_last;  // value order, NaN after every number

// Both trees order by value only.
int compare_values(zefra_rb_key k1, zefra_rb_key k2) {
    return zefra::support::compare_nan_last(k1[0], k2[0]);
}

using Record = std::unique_ptr<double[]>;

// What the counting objective and batch evaluator of the local searches need.
struct LocalObjectiveData {
    zefra_func f;
    void *f_data;
    zefra_stopping *stop;
    // The evaluations one local search has had counted, and the size of its
    // last batch while no single evaluation has followed it (0 otherwise).
    int counted = 0;
    unsigned open_batch = 0;
};

// The subordinate optimizer's objective: counts against this run's budget and
// passes the gradient request through.
double counting_local_objective(unsigned n, const double *x, double *grad, void *data) {
    auto *d = static_cast<LocalObjectiveData *>(data);
    ++*d->stop->nevals;
    ++d->counted;
    d->open_batch = 0;
    return d->f(n, x, grad, d->f_data);
}

// The subordinate optimizer's batch evaluator: the run's own, for as many
// points as this run's budget has left (the objective evaluates the rest),
// counting every point as the counting objective does.
void counting_local_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto *d = static_cast<LocalObjectiveData *>(data);
    zefra::support::batch_or_evaluate(d->stop, m, n, x, result, d->f, d->f_data);
    *d->stop->nevals += static_cast<int>(m);
    d->counted += static_cast<int>(m);
    d->open_batch = m;
}

// Failures after which a local search has still written its best point.
bool keeps_best_point(zefra_result r) {
    return r == ZEFRA_FORCED_STOP || r == ZEFRA_ROUNDOFF_LIMITED;
}

double squared_distance(int n, const double *a, const double *b) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

// The factor of the critical distance R = R_prefactor (ln M / M)^(1/n): a
// Stirling approximation of Gamma(1 + n/2)^(1/n) times the box's mean width.
double radius_prefactor(int n, const double *lb, const double *ub) {
    const double z = static_cast<double>(n / 2);  // integer division: 0 for n = 1
    const double inv_n = 1.0 / n;
    const double gam = std::sqrt(z * std::pow(2 * kPi * z, inv_n)) * kInvSqrtE;
    double r = kInvSqrtPi * std::pow(2 * gam, inv_n);
    for (int i = 0; i < n; ++i) r *= std::pow(ub[i] - lb[i], inv_n);
    return r;
}

// The reach of the distance bookkeeping: every local phase from now on
// compares the closest distances with R^2 for an R no larger than this. R
// shrinks as samples accumulate once there are three of them (ln M / M falls
// for M >= 3); the factor covers the rounding of the R of later phases.
constexpr double kReachMargin = 1 + 1e-6;

// The critical distance R of a local phase with M samples.
double critical_distance(double R_prefactor, int n, double M) {
    return R_prefactor * std::pow(std::log(M) / M, 1.0 / n);
}

double bookkeeping_reach(double R_prefactor, int n, double M) {
    if (M < 3) return HUGE_VAL;
    const double reach = critical_distance(R_prefactor, n, M) * kReachMargin;
    return reach >= 0 ? reach : HUGE_VAL;  // NaN: no bound
}

bool finite_point(int n, const double *x) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// A uniform grid over the box, for the records whose points lie within a
// reach of a point. Each cell keeps a copy of its records' values, of one
// more field the caller keeps up to date there too, and of their points, so
// that a query reads them in sequence. The cells are at least twice as wide
// as the reach they were built for, so a query visits at most two cells per
// coordinate; the grid is rebuilt finer as the reach shrinks, with at most
// about two cells per record.
class NeighbourGrid {
public:
    // Records hold their value at [0], the copied field at [field] (none when
    // field is 0) and their point from [x_offset].
    NeighbourGrid(int n, const double *lb, const double *ub, int field, int x_offset)
        : n_(n), field_(field), x_offset_(x_offset), lb_(lb), divisions_(static_cast<std::size_t>(n), 1),
          width_(static_cast<std::size_t>(n)), cells_(1) {
        for (int i = 0; i < n; ++i) width_[i] = ub[i] - lb[i];
    }

    // Files a record whose point is finite, refining the grid first when the
    // reach has shrunk enough.
    void insert(double *record, double reach) {
        records_.push_back(record);
        if (refinement_due(reach))
            rebuild(reach);
        else
            file(record);
    }

    // Calls visit(entry, record) for every filed record within reach of x in
    // every coordinate (and some farther ones); entry holds the record's
    // value, the copied field and the point.
    template <class Visit>
    void for_each_near(const double *x, double reach, Visit visit) {
        std::vector<int> lo(static_cast<std::size_t>(n_)), hi(static_cast<std::size_t>(n_));
        for (int i = 0; i < n_; ++i) {
            lo[i] = coordinate_cell(i, x[i] - reach);
            hi[i] = coordinate_cell(i, x[i] + reach);
        }
        const std::size_t stride = static_cast<std::size_t>(n_) + kEntryX;
        std::vector<int> k(lo);
        for (;;) {
            Cell &cell = cells_[cell_index(k.data())];
            for (std::size_t e = 0; e < cell.records.size(); ++e)
                visit(cell.entries.data() + e * stride, cell.records[e]);
            int i = 0;
            while (i < n_ && k[i] == hi[i]) {
                k[i] = lo[i];
                ++i;
            }
            if (i == n_) return;
            ++k[i];
        }
    }

private:
    struct Cell {
        std::vector<double> entries;   // [f, field, x_0 .. x_{n-1}] per record
        std::vector<double *> records;
    };

    int coordinate_cell(int i, double v) const {
        const double c = std::floor((v - lb_[i]) / (width_[i] / static_cast<double>(divisions_[i])));
        if (!(c > 0)) return 0;
        return static_cast<int>(std::min(c, static_cast<double>(divisions_[i] - 1)));
    }

    std::size_t cell_index(const int *k) const {
        std::size_t cell = 0;
        for (int i = n_ - 1; i >= 0; --i) cell = cell * divisions_[i] + static_cast<std::size_t>(k[i]);
        return cell;
    }

    void file(double *record) {
        const double *x = record + x_offset_;
        std::vector<int> k(static_cast<std::size_t>(n_));
        for (int i = 0; i < n_; ++i) k[i] = coordinate_cell(i, x[i]);
        Cell &cell = cells_[cell_index(k.data())];
        cell.entries.push_back(record[0]);
        cell.entries.push_back(field_ ? record[field_] : 0.0);
        cell.entries.insert(cell.entries.end(), x, x + n_);
        cell.records.push_back(record);
    }

    // The divisions per coordinate for cells at least twice the reach wide, with at
    // most max(256, 2 records) cells in all.
    std::vector<std::size_t> divisions_for(double reach) const {
        std::vector<std::size_t> d(static_cast<std::size_t>(n_), 1);
        const double most_cells = std::max(256.0, 2.0 * static_cast<double>(records_.size()));
        for (int i = 0; i < n_; ++i) {
            const double fit = width_[i] / (kCellReaches * reach);
            d[i] = fit >= 2 ? static_cast<std::size_t>(std::min(std::floor(fit), most_cells)) : 1;
        }
        for (;;) {
            double total = 1;
            std::size_t widest = 0;
            for (int i = 0; i < n_; ++i) {
                total *= static_cast<double>(d[i]);
                if (d[i] > d[widest]) widest = static_cast<std::size_t>(i);
            }
            if (total <= most_cells) return d;
            d[widest] = (d[widest] + 1) / 2;
        }
    }

    // Worth rebuilding when some coordinate would get a quarter more cells
    // (checked after every eighth of the records is added).
    bool refinement_due(double reach) {
        if (!(reach < HUGE_VAL) || records_.size() < kFewRecords || records_.size() < next_check_)
            return false;
        next_check_ = records_.size() + records_.size() / 8;
        const std::vector<std::size_t> d = divisions_for(reach);
        for (int i = 0; i < n_; ++i)
            if (4 * d[i] >= 5 * divisions_[i] && d[i] > divisions_[i]) return true;
        return false;
    }

    void rebuild(double reach) {
        divisions_ = divisions_for(reach);
        std::size_t total = 1;
        for (std::size_t d : divisions_) total *= d;
        cells_.assign(total, Cell());
        for (double *record : records_) file(record);
    }

    static constexpr std::size_t kFewRecords = 64;  // one cell serves as well below this
    // Cells twice the reach wide: a query visits one or two per coordinate,
    // and reading a cell's entries in sequence costs less than finding the
    // next cell.
    static constexpr double kCellReaches = 2;

public:
    static constexpr int kEntryField = 1;  // the copied field in an entry
    static constexpr int kEntryX = 2;      // the first coordinate in an entry

private:
    int n_;
    int field_;
    int x_offset_;
    const double *lb_;
    std::vector<std::size_t> divisions_;
    std::vector<double> width_;
    std::vector<Cell> cells_;
    std::vector<double *> records_;  // every filed record
    std::size_t next_check_ = 0;
};

// Whether sample a comes before sample b in the walk through pts: by value,
// and among equal values the later sample first (the tree files a new key
// before the keys equal to it).
bool walks_before(const double *a, const double *b) {
    if (precedes_nan_last(a[0], b[0])) return true;
    if (precedes_nan_last(b[0], a[0])) return false;
    return a[kIndex] > b[kIndex];
}

class Mlsl {
public:
    Mlsl(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
         zefra_stopping *stop, zefra_opt local_opt, int N)
        : n_(n), f_(f), f_data_(f_data), lb_(lb), ub_(ub), stop_(stop), local_opt_(local_opt),
          N_(N), local_data_{f, f_data, stop}, R_prefactor_(radius_prefactor(n, lb, ub)),
          sample_grid_(n, lb, ub, kClosestPt, kSampleX), minimum_grid_(n, lb, ub, 0, kMinimumX) {}

    zefra_result run(double *x, double *minf, int lds);

private:
    double evaluate(const double *x) const {
        const double v = f_(static_cast<unsigned>(n_), x, nullptr, f_data_);
        ++*stop_->nevals;
        return v;
    }
    zefra_result configure_local_optimizer();
    zefra::support::BatchObjective local_batch_objective();
    double *new_sample();
    zefra_result sample_result(double value) const;
    zefra_result file_sample(double *sample, double value);
    zefra_result add_sample(double *sample);
    zefra_result take_round_sample(double *sample, double value, double R_next);
    zefra_result sampling_phase(double R_next);
    zefra_result batched_sampling_phase(double R_next);
    bool batch_round(const double *lead);
    double batched_value(unsigned i, const double *x);
    void uncount_unused_batch_values();
    void update_distances(double *sample);
    void update_worse_samples(double *lm);
    double reach() const { return bookkeeping_reach(R_prefactor_, n_, pts_.size()); }
    void move_last_examined(int rank);
    void wake_dormant(double R);
    void admit(double *sample, double R);
    double critical_distance(double M) const { return ::critical_distance(R_prefactor_, n_, M); }
    bool promising(const double *sample, double R) const;
    zefra_result local_phase(double R);
    zefra_result local_search(double *sample);
    void take_best(double *x, double *minf);

    int n_;
    zefra_func f_;
    void *f_data_;
    const double *lb_, *ub_;
    zefra_stopping *stop_;
    zefra_opt local_opt_;
    int N_;                            // samples per iteration
    LocalObjectiveData local_data_;
    SobolPtr sobol_;                   // null: pseudo-random samples
    std::vector<Record> samples_;      // owns the sample records
    std::vector<Record> minima_;       // owns the local-minimum records
    // With a batch evaluator: a sampling phase's points, after the starting
    // point in the first phase (round_first_ = 1), their values, and whether
    // they are drawn and evaluated already.
    std::vector<double> round_points_;
    zefra::support::BatchedSet round_values_;
    unsigned round_first_ = 0;
    bool round_drawn_ = false;
    OwnedTree pts_{compare_values};    // the samples by value
    OwnedTree lms_{compare_values};    // the local minima by value
    double R_prefactor_;
    // The samples and the local minima by place: only pairs within the reach
    // of the critical distance can change whether a sample is promising, now
    // or in a later phase.
    NeighbourGrid sample_grid_;
    NeighbourGrid minimum_grid_;
    // The local phase examines the first k samples of pts_ in its order, and
    // only the promising ones matter. Samples not yet minimized that may be
    // promising wait in live_, in the order of pts_; a sample whose distance
    // to a better sample (or local minimum) is within R waits in the heap of
    // that distance until a smaller R makes it a candidate again. A distance
    // only shrinks, so an entry's key is never below the present value.
    struct Candidate {
        double f, index;  // copies of the record's, for the order
        double *record;
        bool operator<(const Candidate &b) const {
            if (precedes_nan_last(f, b.f)) return true;
            if (precedes_nan_last(b.f, f)) return false;
            return index > b.index;
        }
    };
    using Dormant = std::priority_queue<std::pair<double, double *>>;
    std::set<Candidate> live_;
    Dormant near_sample_;   // keyed by closest_pt_d
    Dormant near_minimum_;  // keyed by closest_lm_d
    zefra_rb_node *last_examined_ = nullptr;  // the k-th node of pts_ in the last phase
    int last_examined_rank_ = 0;              // its place in pts_ now (0-based)
};

zefra_result Mlsl::configure_local_optimizer() {
    zefra_result r = zefra_set_min_objective(local_opt_, counting_local_objective, &local_data_);
    if (r == ZEFRA_SUCCESS) r = zefra_set_lower_bounds(local_opt_, lb_);
    if (r == ZEFRA_SUCCESS) r = zefra_set_upper_bounds(local_opt_, ub_);
    if (r == ZEFRA_SUCCESS) r = zefra_set_stopval(local_opt_, stop_->stopval);
    return r;
}

// The local searches hand their sets on to this run's batch evaluator, or,
// without one, evaluate every point through the counting objective (a batch
// evaluator the local optimizer held would escape this run's count).
zefra::support::BatchObjective Mlsl::local_batch_objective() {
    if (!zefra::support::has_batch(stop_)) return {nullptr, nullptr};
    return {counting_local_batch, &local_data_};
}

// A new record of size doubles, owned by owner.
double *new_record_for(std::vector<Record> &owner, std::size_t size) {
    // Grow geometrically before allocating, so that push_back cannot throw
    // while the record is held only by r.
    if (owner.size() == owner.capacity())
        owner.reserve(std::max<std::size_t>(16, 2 * owner.size()));
    Record r(new double[size]);
    double *p = r.get();
    owner.push_back(std::move(r));
    return p;
}

// A fresh sample record with infinite closest distances (x left to fill).
double *Mlsl::new_sample() {
    double *s = new_record_for(samples_, static_cast<std::size_t>(kSampleX + n_));
    s[kIndex] = static_cast<double>(samples_.size() - 1);
    s[kMinimized] = 0;
    s[kClosestPt] = HUGE_VAL;
    s[kClosestLm] = HUGE_VAL;
    return s;
}

// The stopping tests after a sample, in their order.
zefra_result Mlsl::sample_result(double value) const {
    if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
    if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(stop_)) return ZEFRA_MAXTIME_REACHED;
    if (value < stop_->stopval) return ZEFRA_STOPVAL_REACHED;
    return ZEFRA_SUCCESS;
}

// Files a sample with its value and applies the stopping tests.
zefra_result Mlsl::file_sample(double *sample, double value) {
    sample[0] = value;
    if (!zefra_rb_tree_insert(pts_.get(), sample)) return ZEFRA_OUT_OF_MEMORY;
    if (last_examined_ && walks_before(sample, last_examined_->k)) ++last_examined_rank_;
    return sample_result(sample[0]);
}

// Evaluates a filled sample, files it and applies the stopping tests.
zefra_result Mlsl::add_sample(double *sample) {
    return file_sample(sample, evaluate(sample + kSampleX));
}

// A sample of a sampling phase with its value: filed and tested, and, while
// the run goes on, its distances updated for the coming local phase.
zefra_result Mlsl::take_round_sample(double *sample, double value, double R_next) {
    const zefra_result result = file_sample(sample, value);
    if (result == ZEFRA_SUCCESS) {
        update_distances(sample);
        admit(sample, R_next);
    }
    return result;
}

// Adds N random (or Sobol) points of the box, each evaluated in turn.
zefra_result Mlsl::sampling_phase(double R_next) {
    if (zefra::support::has_batch(stop_) && (round_drawn_ || batch_round(nullptr)))
        return batched_sampling_phase(R_next);
    zefra_result result = ZEFRA_SUCCESS;
    for (int i = 0; i < N_ && result == ZEFRA_SUCCESS; ++i) {
        double *s = new_sample();
        double *xs = s + kSampleX;
        zefra::support::draw_point(sobol_.get(), n_, lb_, ub_, xs);
        result = take_round_sample(s, evaluate(xs), R_next);
    }
    return result;
}

// No sample's place depends on a value: the N points are drawn first, in the
// order of the serial run, and go to the batch evaluator in one call (in the
// first phase together with the starting point); the samples then take their
// values one by one, counted and tested as the serial run does.
zefra_result Mlsl::batched_sampling_phase(double R_next) {
    round_drawn_ = false;
    const std::size_t n = static_cast<std::size_t>(n_);
    zefra_result result = ZEFRA_SUCCESS;
    for (int i = 0; i < N_ && result == ZEFRA_SUCCESS; ++i) {
        const unsigned row = round_first_ + static_cast<unsigned>(i);
        double *s = new_sample();
        double *xs = s + kSampleX;
        const double *drawn = round_points_.data() + row * n;
        std::copy(drawn, drawn + n, xs);
        result = take_round_sample(s, batched_value(row, xs), R_next);
    }
    return result;
}

// Draws the N points of a sampling phase after the lead point (the starting
// point, for the first phase; none when null) and hands them all to the
// batch evaluator in one call. Without memory for them it draws nothing and
// returns false: the phase then evaluates its points one by one.
bool Mlsl::batch_round(const double *lead) {
    const std::size_t n = static_cast<std::size_t>(n_);
    round_first_ = lead ? 1 : 0;
    try {
        round_points_.resize((static_cast<std::size_t>(N_) + round_first_) * n);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (lead) std::copy(lead, lead + n, round_points_.data());
    for (unsigned i = 0; i < static_cast<unsigned>(N_); ++i)
        zefra::support::draw_point(sobol_.get(), n_, lb_, ub_,
                                   round_points_.data() + (round_first_ + i) * n);
    round_values_.evaluate(stop_, static_cast<unsigned>(n_), round_points_.data(),
                           static_cast<unsigned>(N_) + round_first_);
    round_drawn_ = true;
    return true;
}

// The value of row i of the batch (at x), counted as an evaluation.
double Mlsl::batched_value(unsigned i, const double *x) {
    const double v = round_values_.value_or_evaluate(i, f_, f_data_, static_cast<unsigned>(n_), x);
    ++*stop_->nevals;
    return v;
}

// A local search that stopped inside a batch used only its first values: the
// count keeps those it used, as the serial run would have counted them (the
// search's own count says how many).
void Mlsl::uncount_unused_batch_values() {
    if (local_data_.open_batch == 0) return;
    const int unused = local_data_.counted - zefra_get_numevals(local_opt_);
    if (unused > 0)
        *stop_->nevals -= std::min(unused, static_cast<int>(local_data_.open_batch));
}

// The new sample's distances to better samples and minima, and its own
// effect on the worse samples. Only pairs within the reach count: a closest
// distance beyond it is larger than R^2 for the R of this and every later
// phase, whatever its exact value. The distances of minimized samples are
// lowered too, where it is cheaper: no test reads them again.
void Mlsl::update_distances(double *sample) {
    constexpr int kField = NeighbourGrid::kEntryField, kX = NeighbourGrid::kEntryX;
    const double *xs = sample + kSampleX;
    sample[kClosestPt] = HUGE_VAL;
    sample[kClosestLm] = HUGE_VAL;
    // A point that is not finite is at no finite distance from any other.
    if (!finite_point(n_, xs)) return;
    const double r = reach();
    const double r2 = r * r;
    double d = HUGE_VAL;
    sample_grid_.for_each_near(xs, r, [&](double *q, double *record) {
        if (precedes_nan_last(q[0], sample[0])) {
            d = std::min(d, squared_distance(n_, q + kX, xs));
        } else if (precedes_nan_last(sample[0], q[0])) {
            // q[kField] is the worse sample's closest_pt_d.
            const double dq = squared_distance(n_, q + kX, xs);
            if (dq <= r2 && dq < q[kField]) q[kField] = record[kClosestPt] = dq;
        }
    });
    sample[kClosestPt] = d;

    d = HUGE_VAL;
    minimum_grid_.for_each_near(xs, r, [&](const double *lm, double *) {
        if (precedes_nan_last(lm[0], sample[0])) d = std::min(d, squared_distance(n_, lm + kX, xs));
    });
    sample[kClosestLm] = d;
    sample_grid_.insert(sample, r);
}

// The new local minimum lm lowers the distances of the worse samples within
// the reach, and is filed.
void Mlsl::update_worse_samples(double *lm) {
    const double *xm = lm + kMinimumX;
    if (!finite_point(n_, xm)) return;
    const double r = reach();
    const double r2 = r * r;
    sample_grid_.for_each_near(xm, r, [&](const double *q, double *worse) {
        if (!precedes_nan_last(lm[0], q[0])) return;
        const double dq = squared_distance(n_, q + NeighbourGrid::kEntryX, xm);
        if (dq <= r2) worse[kClosestLm] = std::min(worse[kClosestLm], dq);
    });
    minimum_grid_.insert(lm, r);
}

bool Mlsl::promising(const double *sample, double R) const {
    if (sample[kMinimized]) return false;
    if (!(sample[kClosestPt] > R * R)) return false;
    if (!(sample[kClosestLm] > (kDlm * R) * (kDlm * R))) return false;
    const double margin = kDbound * R;  // least distance to the boundary
    const double *xs = sample + kSampleX;
    for (int i = 0; i < n_; ++i)
        if (std::min(xs[i] - lb_[i], ub_[i] - xs[i]) <= margin && ub_[i] - lb_[i] > margin)
            return false;
    return true;
}

// One local search from a promising sample; files the local minimum found.
zefra_result Mlsl::local_search(double *sample) {
    const double t = zefra_seconds() - stop_->start_time;  // time used so far
    if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
    if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
    if (stop_->maxtime > 0 && t >= stop_->maxtime) return ZEFRA_MAXTIME_REACHED;

    double *lm = new_record_for(minima_, static_cast<std::size_t>(kMinimumX + n_));
    std::copy(sample + kSampleX, sample + kSampleX + n_, lm + kMinimumX);
    lm[0] = HUGE_VAL;
    local_data_.counted = 0;
    local_data_.open_batch = 0;
    // Without a time budget the search has none either: what is left of no
    // budget is no budget, even when the clock has stepped back since the
    // start (t < 0).
    const double time_left = stop_->maxtime > 0 ? stop_->maxtime - t : 0.0;
    const zefra_result lret = zefra_optimize_limited(local_opt_, lm + kMinimumX, lm,
                                                     stop_->maxeval - *stop_->nevals, time_left);
    uncount_unused_batch_values();
    sample[kMinimized] = 1;
    if (lret < 0) {
        // A stopped search still reports the best point it reached; any other
        // failure leaves no minimum behind.
        if (!keeps_best_point(lret) || std::isnan(lm[0])) {
            minima_.pop_back();
        } else if (!zefra_rb_tree_insert(lms_.get(), lm)) {
            return ZEFRA_OUT_OF_MEMORY;
        }
        return lret;
    }
    if (!zefra_rb_tree_insert(lms_.get(), lm)) return ZEFRA_OUT_OF_MEMORY;

    if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
    if (lm[0] < stop_->stopval) return ZEFRA_STOPVAL_REACHED;
    if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(stop_)) return ZEFRA_MAXTIME_REACHED;

    update_worse_samples(lm);
    return ZEFRA_SUCCESS;
}

// Moves last_examined_ to the node of pts_ at the given rank.
void Mlsl::move_last_examined(int rank) {
    if (!last_examined_) {
        last_examined_ = zefra_rb_tree_min(pts_.get());
        last_examined_rank_ = 0;
    }
    for (; last_examined_rank_ < rank; ++last_examined_rank_)
        last_examined_ = zefra_rb_tree_succ(last_examined_);
    for (; last_examined_rank_ > rank; --last_examined_rank_)
        last_examined_ = zefra_rb_tree_pred(last_examined_);
}

// A sample not yet minimized joins live_, unless a distance test fails at R:
// then it waits in the heap of that test.
void Mlsl::admit(double *s, double R) {
    if (!(s[kClosestPt] > R * R))
        near_sample_.emplace(s[kClosestPt], s);
    else if (!(s[kClosestLm] > (kDlm * R) * (kDlm * R)))
        near_minimum_.emplace(s[kClosestLm], s);
    else
        live_.insert(Candidate{s[0], s[kIndex], s});
}

// Samples whose distances now exceed R (and dlm R) return to live_.
void Mlsl::wake_dormant(double R) {
    for (Dormant *heap : {&near_sample_, &near_minimum_}) {
        const double limit = heap == &near_sample_ ? R * R : (kDlm * R) * (kDlm * R);
        while (!heap->empty() && heap->top().first > limit) {
            double *s = heap->top().second;
            heap->pop();
            if (!s[kMinimized]) admit(s, R);
        }
    }
}

// Local searches from the promising samples among the best gamma fraction:
// the first k samples of pts_ in its order, of which only those in live_ can
// be promising.
zefra_result Mlsl::local_phase(double R) {
    const int M = pts_.size();
    const int k = static_cast<int>(std::ceil(kGamma * M) + 0.5);  // samples examined
    move_last_examined(std::min(k, M) - 1);
    wake_dormant(R);
    const double *last = last_examined_->k;
    zefra_result result = ZEFRA_SUCCESS;
    for (auto it = live_.begin(); it != live_.end() && result == ZEFRA_SUCCESS;) {
        double *s = it->record;
        if (walks_before(last, s)) break;  // beyond the k examined
        if (promising(s, R)) {
            it = live_.erase(it);
            result = local_search(s);
        } else if (s[kMinimized]) {
            it = live_.erase(it);
        } else if (!(s[kClosestPt] > R * R) || !(s[kClosestLm] > (kDlm * R) * (kDlm * R))) {
            it = live_.erase(it);
            admit(s, R);
        } else {
            ++it;  // near the boundary: a smaller R may let it through
        }
    }
    return result;
}

// x and *minf take the best sample, or the best local minimum when better.
void Mlsl::take_best(double *x, double *minf) {
    const double *best = zefra_rb_tree_min(pts_.get())->k;
    const double *best_x = best + kSampleX;
    if (zefra_rb_node *lm = zefra_rb_tree_min(lms_.get()); lm && precedes_nan_last(lm->k[0], best[0])) {
        best = lm->k;
        best_x = best + kMinimumX;
    }
    *minf = best[0];
    std::copy(best_x, best_x + n_, x);
}

zefra_result Mlsl::run(double *x, double *minf, int lds) {
    if (lds) sobol_.reset(zefra_sobol_create(static_cast<unsigned>(n_)));
    zefra_result result = configure_local_optimizer();
    if (result != ZEFRA_SUCCESS) return result;
    const zefra::support::LentBatchObjective lent(local_opt_, local_batch_objective());
    double *first = new_sample();
    if (sobol_)
        zefra_sobol_skip(sobol_.get(),
                         10 * static_cast<unsigned>(n_) + static_cast<unsigned>(N_),
                         first + kSampleX);
    std::copy(x, x + n_, first + kSampleX);
    // The first sampling phase's points do not depend on the starting point's
    // value: with a batch evaluator one batch holds them all.
    if (zefra::support::has_batch(stop_) && batch_round(first + kSampleX)) {
        result = file_sample(first, batched_value(0, first + kSampleX));
    } else {
        result = add_sample(first);
    }
    if (result == ZEFRA_OUT_OF_MEMORY) return result;
    // Its closest distances stay infinite until better points arrive.
    if (finite_point(n_, first + kSampleX)) sample_grid_.insert(first, reach());
    live_.insert(Candidate{first[0], first[kIndex], first});

    while (result == ZEFRA_SUCCESS) {
        take_best(x, minf);
        // The critical distance of the coming local phase, for the new samples.
        const double R_next = critical_distance(static_cast<double>(pts_.size() + N_));
        result = sampling_phase(R_next);
        if (result != ZEFRA_SUCCESS) break;
        const double R = critical_distance(pts_.size());
        result = local_phase(R);
    }
    take_best(x, minf);
    return result;
}

}  // namespace

extern "C" {

ZEFRA_EXPORT zefra_result mlsl_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                        const double *ub, double *x, double *minf,
                                        zefra_stopping *stop, zefra_opt local_opt, int Nsamples,
                                        int lds) {
    const int N = Nsamples ? Nsamples : kDefaultSamples;
    if (N < 1) {
        zefra_stop_msg(stop, "population %d is too small", N);
        return ZEFRA_INVALID_ARGS;
    }
    try {
        Mlsl mlsl(n, f, f_data, lb, ub, stop, local_opt, N);
        return mlsl.run(x, minf, lds);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
