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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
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
// closest_lm_d, x_0 .. x_{n-1}]; a local minimum is [f, x_0 .. x_{n-1}].
// The trees' keys point at f, the first entry of either kind.
constexpr int kMinimized = 1;   // nonzero once a local search started from the sample
constexpr int kClosestPt = 2;   // squared distance to the nearest better sample
constexpr int kClosestLm = 3;   // squared distance to the nearest better local minimum
constexpr int kSampleX = 4;     // first coordinate of a sample
constexpr int kMinimumX = 1;    // first coordinate of a local minimum

// a comes before b in value order; NaN values sort after every number.
bool precedes(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// Both trees order by value only.
int compare_values(zefra_rb_key k1, zefra_rb_key k2) {
    if (precedes(k1[0], k2[0])) return -1;
    if (precedes(k2[0], k1[0])) return 1;
    return 0;
}

// The nodes of a tree, released with it (the records are owned elsewhere).
class ValueTree {
public:
    ValueTree() { zefra_rb_tree_init(&tree_, compare_values); }
    ~ValueTree() { zefra_rb_tree_destroy(&tree_); }
    ValueTree(const ValueTree &) = delete;
    ValueTree &operator=(const ValueTree &) = delete;
    zefra_rb_tree *get() { return &tree_; }
    int size() const { return tree_.N; }

private:
    zefra_rb_tree tree_;
};

struct SobolDeleter {
    void operator()(zefra_sobol_s *s) const { zefra_sobol_destroy(s); }
};
using SobolPtr = std::unique_ptr<zefra_sobol_s, SobolDeleter>;

using Record = std::unique_ptr<double[]>;

// What the counting objective of the local searches needs.
struct LocalObjectiveData {
    zefra_func f;
    void *f_data;
    zefra_stopping *stop;
};

// The subordinate optimizer's objective: counts against this run's budget and
// passes the gradient request through.
double counting_local_objective(unsigned n, const double *x, double *grad, void *data) {
    auto *d = static_cast<LocalObjectiveData *>(data);
    ++*d->stop->nevals;
    return d->f(n, x, grad, d->f_data);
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

class Mlsl {
public:
    Mlsl(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
         zefra_stopping *stop, zefra_opt local_opt, int N)
        : n_(n), f_(f), f_data_(f_data), lb_(lb), ub_(ub), stop_(stop), local_opt_(local_opt),
          N_(N), local_data_{f, f_data, stop} {}

    zefra_result run(double *x, double *minf, int lds);

private:
    double evaluate(const double *x) const {
        const double v = f_(static_cast<unsigned>(n_), x, nullptr, f_data_);
        ++*stop_->nevals;
        return v;
    }
    zefra_result configure_local_optimizer();
    double *new_sample();
    zefra_result sample_result(double value) const;
    zefra_result add_sample(double *sample);
    void update_distances(double *sample);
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
    ValueTree pts_;                    // the samples by value
    ValueTree lms_;                    // the local minima by value
};

zefra_result Mlsl::configure_local_optimizer() {
    zefra_result r = zefra_set_min_objective(local_opt_, counting_local_objective, &local_data_);
    if (r == ZEFRA_SUCCESS) r = zefra_set_lower_bounds(local_opt_, lb_);
    if (r == ZEFRA_SUCCESS) r = zefra_set_upper_bounds(local_opt_, ub_);
    if (r == ZEFRA_SUCCESS) r = zefra_set_stopval(local_opt_, stop_->stopval);
    return r;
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

// Evaluates a filled sample, files it and applies the stopping tests.
zefra_result Mlsl::add_sample(double *sample) {
    sample[0] = evaluate(sample + kSampleX);
    if (!zefra_rb_tree_insert(pts_.get(), sample)) return ZEFRA_OUT_OF_MEMORY;
    return sample_result(sample[0]);
}

// The new sample's distances to better samples and minima, and its own
// effect on the worse samples not yet minimized.
void Mlsl::update_distances(double *sample) {
    const double *xs = sample + kSampleX;
    double d = HUGE_VAL;
    for (zefra_rb_node *node = zefra_rb_tree_find_lt(pts_.get(), sample); node;
         node = zefra_rb_tree_pred(node))
        d = std::min(d, squared_distance(n_, node->k + kSampleX, xs));
    sample[kClosestPt] = d;

    d = HUGE_VAL;
    for (zefra_rb_node *node = zefra_rb_tree_find_lt(lms_.get(), sample); node;
         node = zefra_rb_tree_pred(node))
        d = std::min(d, squared_distance(n_, node->k + kMinimumX, xs));
    sample[kClosestLm] = d;

    for (zefra_rb_node *node = zefra_rb_tree_find_gt(pts_.get(), sample); node;
         node = zefra_rb_tree_succ(node)) {
        double *worse = node->k;
        if (worse[kMinimized]) continue;
        worse[kClosestPt] = std::min(worse[kClosestPt], squared_distance(n_, worse + kSampleX, xs));
    }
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
    const zefra_result lret = zefra_optimize_limited(local_opt_, lm + kMinimumX, lm,
                                                     stop_->maxeval - *stop_->nevals,
                                                     stop_->maxtime - t);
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

    for (zefra_rb_node *node = zefra_rb_tree_find_gt(pts_.get(), lm); node;
         node = zefra_rb_tree_succ(node)) {
        double *worse = node->k;
        if (worse[kMinimized]) continue;
        worse[kClosestLm] =
            std::min(worse[kClosestLm], squared_distance(n_, worse + kSampleX, lm + kMinimumX));
    }
    return ZEFRA_SUCCESS;
}

// Local searches from the promising samples among the best gamma fraction.
zefra_result Mlsl::local_phase(double R) {
    const int M = pts_.size();
    const int k = static_cast<int>(std::ceil(kGamma * M) + 0.5);  // samples examined
    zefra_result result = ZEFRA_SUCCESS;
    zefra_rb_node *node = zefra_rb_tree_min(pts_.get());
    for (int examined = 0; node && examined < k && result == ZEFRA_SUCCESS;
         ++examined, node = zefra_rb_tree_succ(node))
        if (promising(node->k, R)) result = local_search(node->k);
    return result;
}

// x and *minf take the best sample, or the best local minimum when better.
void Mlsl::take_best(double *x, double *minf) {
    const double *best = zefra_rb_tree_min(pts_.get())->k;
    const double *best_x = best + kSampleX;
    if (zefra_rb_node *lm = zefra_rb_tree_min(lms_.get()); lm && precedes(lm->k[0], best[0])) {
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
    const double R_prefactor = radius_prefactor(n_, lb_, ub_);

    double *first = new_sample();
    if (sobol_)
        zefra_sobol_skip(sobol_.get(),
                         10 * static_cast<unsigned>(n_) + static_cast<unsigned>(N_),
                         first + kSampleX);
    std::copy(x, x + n_, first + kSampleX);
    result = add_sample(first);
    if (result == ZEFRA_OUT_OF_MEMORY) return result;

    while (result == ZEFRA_SUCCESS) {
        take_best(x, minf);
        for (int i = 0; i < N_ && result == ZEFRA_SUCCESS; ++i) {
            double *s = new_sample();
            double *xs = s + kSampleX;
            if (sobol_)
                zefra_sobol_next(sobol_.get(), xs, lb_, ub_);
            else
                for (int j = 0; j < n_; ++j) xs[j] = zefra_urand(lb_[j], ub_[j]);
            result = add_sample(s);
            if (result == ZEFRA_SUCCESS) update_distances(s);
        }
        if (result != ZEFRA_SUCCESS) break;
        const double M = pts_.size();
        const double R = R_prefactor * std::pow(std::log(M) / M, 1.0 / n_);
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
