// BOBYQA: bound-constrained minimization without derivatives by quadratic
// models of least change (M. J. D. Powell, 2009). The entry scales the
// variables so that every initial step has the same size, checks the bounds,
// and runs the iteration on one workspace block.
//
// With a batch evaluator in the run, the first points of the model that
// depend on no value (the origin and the two steps along each coordinate,
// 2n + 1 points) go to it in one call. The swap of a coordinate's two points
// by their values moves no later point of that set; the pair points beyond it
// take their steps from the swapped points and are evaluated one by one.

#include "algs/bobyqa/bobyqa.h"
#include "algs/quadratic_model/first_set.h"
#include "support/batch.h"

#include <zefra/algorithms.h>
#include <zefra/rescale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace zefra::bobyqa_impl {

namespace {

// BOBYQA's scratch w: three times the rows of B.
std::size_t scratch_size(int n, int npt) { return 3 * static_cast<std::size_t>(npt + n); }

}  // namespace

std::size_t workspace_size(int n, int npt) {
    return quadratic_model::workspace_size(n, npt, scratch_size(n, npt),
                                           4 * static_cast<std::size_t>(n));
}

void partition_workspace(State &st, double *block) {
    const std::size_t n = static_cast<std::size_t>(st.n);
    quadratic_model::Workspace ws(block);
    st.g = ws.take(n);
    st.lo = ws.take(n);
    st.hi = ws.take(n);
    st.xa = ws.take(n);
    quadratic_model::cut_model(st, ws, scratch_size(st.n, st.npt));
}

void add_hessian_times(const State &st, const double *v, double *out) {
    quadratic_model::add_hessian_times(st.n, st.npt, st.Y, st.mu, st.Hx, v, out,
                                       quadratic_model::ZeroWeights::skipped);
}

namespace {

// The scaled point dest for the displacement p from the origin, and the
// point handed to the objective (user).
void place_point(const State &st, const double *p, double *dest, double *user) {
    const int n = st.n;
    for (int i = 0; i < n; ++i) {
        double v = std::min(std::max(st.xl[i], st.o[i] + p[i]), st.xu[i]);
        if (p[i] == st.lo[i]) v = st.xl[i];
        if (p[i] == st.hi[i]) v = st.xu[i];
        dest[i] = v;
    }
    // Unscaling may round a point on a bound just outside it: clamp to the
    // caller's own bounds.
    const Objective &obj = *st.obj;
    for (int i = 0; i < n; ++i)
        user[i] = std::min(std::max(obj.lb[i], dest[i] * obj.s[i]), obj.ub[i]);
}

// An evaluation at p; value, when not null, is the point's value from a
// batch, counted and recorded here as if the objective had just returned it.
double evaluate_with(const State &st, const double *p, double *dest, const double *value) {
    const int n = st.n;
    Objective &obj = *st.obj;
    place_point(st, p, dest, obj.work);
    ++*st.stop->nevals;
    const double f =
        value ? *value : obj.f(static_cast<unsigned>(n), obj.work, nullptr, obj.f_data);
    // Remember the best point exactly as evaluated: after origin shifts,
    // o + xb may differ from it in the last bits.
    if (std::isfinite(f) && (!obj.has_best || f < obj.best_f)) {
        obj.has_best = true;
        obj.best_f = f;
        for (int i = 0; i < n; ++i) obj.best[i] = obj.work[i];
    }
    return f;
}

}  // namespace

double evaluate(const State &st, const double *p, double *dest) {
    return evaluate_with(st, p, dest, nullptr);
}

namespace {

// The stop tests run after each evaluation of the first model and the rescue.
zefra_result stop_after_evaluation(const zefra_stopping *stop, double f) {
    if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
    if (f < stop->stopval) return ZEFRA_STOPVAL_REACHED;
    if (zefra_stop_evals(stop)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(stop)) return ZEFRA_MAXTIME_REACHED;
    // A value that is not a number (or infinite) would poison the model: the
    // run ends with the best finite point.
    if (!std::isfinite(f)) return ZEFRA_ROUNDOFF_LIMITED;
    return ZEFRA_SUCCESS;
}

}  // namespace

namespace {

// Places point row (1 <= row <= 2n) of the first model: the first step along
// coordinate row - 1, turned back at an upper bound, or the second step along
// coordinate row - n - 1, doubled away from a bound the first step sits on.
// Returns the step.
double axis_point(State &st, int row, double rhobeg) {
    const int n = st.n;
    if (row <= n) {
        const double stepa = st.hi[row - 1] == 0 ? -rhobeg : rhobeg;
        st.y(row, row - 1) = stepa;
        return stepa;
    }
    const int c = row - n - 1;  // the coordinate (zero-based)
    double stepb = -rhobeg;
    if (st.lo[c] == 0) stepb = std::min(2 * rhobeg, st.hi[c]);
    if (st.hi[c] == 0) stepb = std::max(-2 * rhobeg, st.lo[c]);
    st.y(row, c) = stepb;
    return stepb;
}

// Places the first set and hands it to the batch evaluator; the values stay
// in set.
void batch_first_set(State &st, double rhobeg, support::BatchedSet &set) {
    std::vector<double> scaled;
    try {
        scaled.resize(static_cast<std::size_t>(st.n));
    } catch (const std::bad_alloc &) {
        return;  // the points are evaluated one by one
    }
    const auto place = [&st, rhobeg, &scaled](int row, double *user) {
        if (row > 0) axis_point(st, row, rhobeg);
        place_point(st, &st.y(row, 0), scaled.data(), user);
    };
    quadratic_model::batch_first_set(st.stop, st.n, st.npt, place, set);
}

// The two coordinates p and q of pair point k (k > 2n): the pairs run
// through the coordinate distances 1, 2, ... in turn.
void pair_coordinates(int k, int n, int &p, int &q) {
    const int distance = (k - n - 1) / n;
    int first = k - distance * n - n;  // one-based, as the pairs are counted
    int second = first + distance;
    if (second > n) {
        const int t = first;
        first = second - n;
        second = t;
    }
    p = second - 1;
    q = first - 1;
}

}  // namespace

zefra_result bobyqa_initial_model(State &st, double rhobeg) {
    const int n = st.n, npt = st.npt;
    const double r2 = rhobeg * rhobeg;  // rhobeg squared
    const double rinv = 1.0 / r2;
    for (int i = 0; i < n; ++i) st.o[i] = st.x[i];
    std::fill(st.Y, st.Y + static_cast<std::ptrdiff_t>(npt) * n, 0.0);
    std::fill(st.B, st.B + static_cast<std::ptrdiff_t>(st.nd) * n, 0.0);
    std::fill(st.Hx, st.Hx + packed_size(n), 0.0);
    std::fill(st.mu, st.mu + npt, 0.0);
    std::fill(st.Z, st.Z + static_cast<std::ptrdiff_t>(npt) * st.mz, 0.0);
    std::fill(st.g, st.g + n, 0.0);

    double fbeg = 0;   // value at the start
    double stepa = 0;  // first step along the current coordinate
    double stepb = 0;  // second step along it
    st.kb = 0;
    support::BatchedSet set;  // values of the first points, with a batch evaluator
    if (support::has_batch(st.stop)) batch_first_set(st, rhobeg, set);
    // Point 0 is the start, points 1..n the first steps along the
    // coordinates, n+1..2n the second ones, then pairs of coordinates.
    for (int k = 0; k < npt; ++k) {
        int p = 0, q = 0;  // coordinates of a pair point
        if (k >= 1 && k <= n) {
            stepa = axis_point(st, k, rhobeg);
        } else if (k > n && k <= 2 * n) {
            const int c = k - n - 1;
            stepa = st.y(c + 1, c);
            stepb = axis_point(st, k, rhobeg);
        } else if (k > 2 * n) {
            pair_coordinates(k, n, p, q);
            st.y(k, p) = st.y(p + 1, p);
            st.y(k, q) = st.y(q + 1, q);
        }

        for (int j = 0; j < n; ++j) st.xn[j] = st.y(k, j);
        const unsigned uk = static_cast<unsigned>(k);
        const double batched = set.has(uk) ? set.value(uk) : 0;
        const double f = evaluate_with(st, st.xn, st.x, set.has(uk) ? &batched : nullptr);
        st.F[k] = f;
        if (k == 0) {
            fbeg = f;
            st.kb = 0;
        } else if (f < st.F[st.kb]) {
            st.kb = k;
        }

        if (k >= 1 && k <= n) {
            const int c = k - 1;  // the coordinate
            st.g[c] = (f - fbeg) / stepa;
            if (npt < k + 1 + n) {
                st.b(0, c) = -1.0 / stepa;
                st.b(k, c) = 1.0 / stepa;
                st.b(npt + c, c) = -0.5 * r2;
            }
        } else if (k > n && k <= 2 * n) {
            const int c = k - n - 1;  // the coordinate
            const int prev = c + 1;   // row of the first point along it
            const double t = (f - fbeg) / stepb;
            const double diff = stepb - stepa;
            st.Hx[packed_index(c, c)] = 2 * (t - st.g[c]) / diff;
            st.g[c] = (st.g[c] * stepb - t * stepa) / diff;
            if (stepa * stepb < 0 && f < st.F[prev]) {
                st.F[k] = st.F[prev];
                st.F[prev] = f;
                if (st.kb == k) st.kb = prev;
                st.y(prev, c) = stepb;
                st.y(k, c) = stepa;
            }
            st.b(0, c) = -(stepa + stepb) / (stepa * stepb);
            st.b(k, c) = -0.5 / st.y(prev, c);
            st.b(prev, c) = -st.b(0, c) - st.b(k, c);
            st.z(0, c) = std::sqrt(2.0) / (stepa * stepb);
            st.z(k, c) = std::sqrt(0.5) / r2;
            st.z(prev, c) = -st.z(0, c) - st.z(k, c);
        } else if (k > 2 * n) {
            const int c = k - n - 1;  // the column of Z
            st.z(0, c) = rinv;
            st.z(k, c) = rinv;
            st.z(p + 1, c) = -rinv;
            st.z(q + 1, c) = -rinv;
            st.Hx[packed_index(p, q)] =
                (fbeg - st.F[p + 1] - st.F[q + 1] + f) / (st.y(k, p) * st.y(k, q));
        }

        const zefra_result r = stop_after_evaluation(st.stop, f);
        if (r != ZEFRA_SUCCESS) return r;
    }
    return ZEFRA_SUCCESS;
}

namespace {

// Steps of the main iteration.
enum class Step {
    refresh_gradient,  // move g to the best point after the first model or a rescue
    trust_region,      // a trust-region step
    shift_origin,      // move the origin to the best point when it is far from it
    rescue,            // rebuild the interpolation set
    alternative,       // a geometry step for point k_out
    denominator,       // the update's denominator and the choice of k_out
    evaluate,          // evaluate the trial point and update the model
    far_point,         // look for a point far from the best one
    lower_rho,         // reduce the resolution
    done,
};

// The main iteration's working scalars.
class Iteration {
public:
    Iteration(State &st, double rhobeg, double rhoend)
        : st_(st), rhobeg_(rhobeg), rhoend_(rhoend), n_(st.n), npt_(st.npt) {}

    zefra_result run(double *minf);

private:
    Step refresh_gradient();
    Step trust_region();
    Step shift_origin();
    void shift_factors_by_points();
    void shift_factors_by_z();
    void shift_hessian_and_points();
    void move_origin_to_best();
    Step rescue();
    Step alternative();
    Step denominator();
    Step evaluate_point();
    bool evaluate_trial(double &f);
    double predicted_change() const;
    bool revise_radius(double f, double fopt, double vquad);
    bool replace_point(double f, double fopt, double diff);
    bool move_to_new_best(double f, double fopt);
    void least_size_test();
    Step far_point();
    Step lower_rho();

    void choose_k_out(const double *ref, bool include_best);
    double hessian_diagonal(int j) const;
    Step finish(zefra_result r) {
        result_ = r;
        return Step::done;
    }
    // Ends the run with r, for the parts of a step: always false.
    bool ends(zefra_result r) {
        result_ = r;
        return false;
    }

    State &st_;
    const double rhobeg_, rhoend_;
    const int n_, npt_;

    zefra_result result_ = ZEFRA_SUCCESS;
    bool restore_ = true;  // false: x and minf already hold the returned point
    double f_returned_ = 0;

    double xbsq_ = 0;       // |xb|^2
    double rho_ = 0;        // lower bound of the trust-region radius
    double delta_ = 0;      // trust-region radius
    double delta_alt_ = 0;  // radius of the alternative step
    int k_base_ = 0;        // best point when g was last moved to it
    int k_out_ = -1;        // point to be replaced
    int tr_count_ = 0;      // -1: short step rejected; 0: geometry step next; >0: trust steps
    int nf_save_ = 0;       // evaluation count of the last significant progress
    int nf_resc_ = 0;       // evaluation count at the last rescue
    int fro_count_ = 0;     // consecutive steps where the least-size model had the smaller gradient
    double e1_ = 0, e2_ = 0, e3_ = 0;  // magnitudes of the last three model errors
    double ratio_ = 0;      // actual over predicted reduction of the last trust step
    double dn_ = 0;         // length of the last step
    double dsq_ = 0;        // |d|^2
    double dist2_ = 0;      // squared distance threshold of the far-point search
    double curv_min_ = 0;   // curvature information from the trust step
    double alpha_ = 0;      // Z Z^T diagonal element of k_out (geometry step)
    double beta_ = 0;       // the update's beta
    double den_ = 0;        // the update's denominator
    double alt_val_ = 0;    // predicted quality of the alternative point xa
    double scaden_ = 0;     // best weighted denominator of the k_out choice
    double biglsq_ = 0;     // largest weighted squared Lagrange value of that choice
};

// The first model, then the steps until one ends the run; the best point into
// x and its value into minf.
zefra_result Iteration::run(double *minf) {
    State &st = st_;
    const zefra_result init = bobyqa_initial_model(st, rhobeg_);
    for (int i = 0; i < n_; ++i) st.xb[i] = st.y(st.kb, i);
    xbsq_ = 0;
    for (int i = 0; i < n_; ++i) xbsq_ += st.xb[i] * st.xb[i];

    Step step = Step::done;
    if (init != ZEFRA_SUCCESS) {
        result_ = init;
    } else {
        k_base_ = 0;
        rho_ = rhobeg_;
        delta_ = rho_;
        nf_resc_ = st.nevals();
        nf_save_ = st.nevals();
        step = Step::refresh_gradient;
    }

    while (step != Step::done) {
        switch (step) {
        case Step::refresh_gradient: step = refresh_gradient(); break;
        case Step::trust_region: step = trust_region(); break;
        case Step::shift_origin: step = shift_origin(); break;
        case Step::rescue: step = rescue(); break;
        case Step::alternative: step = alternative(); break;
        case Step::denominator: step = denominator(); break;
        case Step::evaluate: step = evaluate_point(); break;
        case Step::far_point: step = far_point(); break;
        case Step::lower_rho: step = lower_rho(); break;
        case Step::done: break;
        }
    }

    if (!restore_) {
        *minf = f_returned_;
        return result_;
    }
    // Return the best point, exactly on a bound where it lies on one.
    for (int i = 0; i < n_; ++i) {
        double v = std::min(std::max(st.xl[i], st.o[i] + st.xb[i]), st.xu[i]);
        if (st.xb[i] == st.lo[i]) v = st.xl[i];
        if (st.xb[i] == st.hi[i]) v = st.xu[i];
        st.x[i] = v;
    }
    *minf = st.F[st.kb];
    return result_;
}

// Element (j, j) of the model's second-derivative matrix.
double Iteration::hessian_diagonal(int j) const {
    double curv = st_.Hx[packed_index(j, j)];
    for (int k = 0; k < npt_; ++k) curv += st_.mu[k] * st_.y(k, j) * st_.y(k, j);
    return curv;
}

// Moves the model gradient g to the best point when that has changed since
// the first model or the rescue.
Step Iteration::refresh_gradient() {
    State &st = st_;
    if (st.kb != k_base_) {
        // The implicit part is still zero while only the first model's points exist.
        const int weighted = st.nevals() > npt_ ? npt_ : 0;
        quadratic_model::add_hessian_times(n_, weighted, st.Y, st.mu, st.Hx, st.xb, st.g,
                                           quadratic_model::ZeroWeights::included);
    }
    return Step::trust_region;
}

// A trust-region step; when it is shorter than rho / 2, the choice between a
// geometry step for a far point and a smaller rho.
Step Iteration::trust_region() {
    State &st = st_;
    const TrustStep ts = bobyqa_trust_step(st, delta_);
    dsq_ = ts.dsq;
    curv_min_ = ts.curv_min;
    dn_ = std::min(delta_, std::sqrt(dsq_));
    if (!(dn_ < 0.5 * rho_)) {
        ++tr_count_;
        return Step::shift_origin;
    }
    // A short step: decide between a geometry step and a smaller rho.
    tr_count_ = -1;
    dist2_ = 100 * rho_ * rho_;
    if (st.nevals() <= nf_save_ + 2) return Step::far_point;
    const double errbig = std::max({e1_, e2_, e3_});
    if (curv_min_ > 0 && errbig > 0.125 * rho_ * rho_ * curv_min_) return Step::far_point;
    const double bdtol = errbig / rho_;
    for (int j = 0; j < n_; ++j) {
        double bdtest = bdtol;
        if (st.xn[j] == st.lo[j]) bdtest = st.w[j];
        if (st.xn[j] == st.hi[j]) bdtest = -st.w[j];
        if (bdtest < bdtol) {
            bdtest += 0.5 * hessian_diagonal(j) * rho_;
            if (bdtest < bdtol) return Step::far_point;
        }
    }
    return Step::lower_rho;
}

// Moves the origin to xb when the step is short beside |xb| (|d|^2 at most
// 1e-3 |xb|^2), which keeps the rounding errors of the model and the factors
// small; then the geometry step or the update's terms.
Step Iteration::shift_origin() {
    if (dsq_ <= 1e-3 * xbsq_) {
        shift_factors_by_points();
        shift_factors_by_z();
        shift_hessian_and_points();
        move_origin_to_best();
    }
    return tr_count_ == 0 ? Step::alternative : Step::denominator;
}

// Adds to the lower triangle of B's last n rows the part of the origin shift
// that comes from each point and its row of B; leaves Y_k . xb - |xb|^2/2 in
// w[npt + k].
void Iteration::shift_factors_by_points() {
    State &st = st_;
    const int n = n_, npt = npt_;
    double *w = st.w;
    double *v = st.lam;  // scratch until the denominator step
    const double fracsq = 0.25 * xbsq_;
    for (int k = 0; k < npt; ++k) {
        const double sum = point_dot(st, k, st.xb) - 0.5 * xbsq_;
        w[npt + k] = sum;
        const double t = fracsq - 0.5 * sum;
        for (int i = 0; i < n; ++i) {
            w[i] = st.b(k, i);
            v[i] = sum * st.y(k, i) + t * st.xb[i];
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) st.b(npt + i, j) += w[i] * v[j] + v[i] * w[j];
    }
}

// Adds the part of the origin shift that comes from each column of Z to B's
// first npt rows and to the lower triangle of its last n rows.
void Iteration::shift_factors_by_z() {
    State &st = st_;
    const int n = n_, npt = npt_;
    double *w = st.w;
    double *v = st.lam;
    const double fracsq = 0.25 * xbsq_;
    for (int jj = 0; jj < st.mz; ++jj) {
        double sumz = 0, sumw = 0;
        for (int k = 0; k < npt; ++k) {
            sumz += st.z(k, jj);
            v[k] = w[npt + k] * st.z(k, jj);
            sumw += v[k];
        }
        for (int j = 0; j < n; ++j) {
            double sum = (fracsq * sumz - 0.5 * sumw) * st.xb[j];
            for (int k = 0; k < npt; ++k) sum += v[k] * st.y(k, j);
            w[j] = sum;
            for (int k = 0; k < npt; ++k) st.b(k, j) += sum * st.z(k, jj);
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) st.b(npt + i, j) += w[i] * w[j];
    }
}

// Moves the implicit second derivatives' share of the shift into Hx, the
// points by -xb, and copies B's last n rows into their upper triangle.
void Iteration::shift_hessian_and_points() {
    State &st = st_;
    const int n = n_, npt = npt_;
    double *w = st.w;
    double sumpq = 0;  // sum of the weights mu
    for (int k = 0; k < npt; ++k) sumpq += st.mu[k];
    int ih = 0;
    for (int j = 0; j < n; ++j) {
        w[j] = -0.5 * sumpq * st.xb[j];
        for (int k = 0; k < npt; ++k) {
            w[j] += st.mu[k] * st.y(k, j);
            st.y(k, j) -= st.xb[j];
        }
        for (int i = 0; i <= j; ++i, ++ih) {
            st.Hx[ih] += w[i] * st.xb[j] + st.xb[i] * w[j];
            st.b(npt + i, j) = st.b(npt + j, i);
        }
    }
}

// Makes xb the origin: o, xn and the bounds relative to o follow, xb becomes 0.
void Iteration::move_origin_to_best() {
    State &st = st_;
    for (int i = 0; i < n_; ++i) {
        st.o[i] += st.xb[i];
        st.xn[i] -= st.xb[i];
        st.lo[i] -= st.xb[i];
        st.hi[i] -= st.xb[i];
        st.xb[i] = 0;
    }
    xbsq_ = 0;
}

// Rebuilds the interpolation set around xb; the best point and g follow.
Step Iteration::rescue() {
    State &st = st_;
    nf_save_ = st.nevals();
    k_base_ = st.kb;
    const zefra_result r = bobyqa_rescue(st, delta_);
    xbsq_ = 0;
    if (st.kb != k_base_) {
        for (int i = 0; i < n_; ++i) {
            st.xb[i] = st.y(st.kb, i);
            xbsq_ += st.xb[i] * st.xb[i];
        }
    }
    if (r != ZEFRA_SUCCESS) return finish(r);
    nf_resc_ = st.nevals();
    if (nf_save_ < st.nevals()) {
        nf_save_ = st.nevals();
        return Step::refresh_gradient;
    }
    return tr_count_ > 0 ? Step::trust_region : Step::alternative;
}

// A geometry step for point k_out within delta_alt of xb: xn, xa and d.
Step Iteration::alternative() {
    State &st = st_;
    const AltStep as = bobyqa_alt_step(st, k_out_, delta_alt_);
    alpha_ = as.alpha;
    alt_val_ = as.alt_val;
    for (int i = 0; i < n_; ++i) st.d[i] = st.xn[i] - st.xb[i];
    return Step::denominator;
}

// Chooses the point to replace by the trial point: the largest denominator,
// weighted by the distance of each point from ref.
void Iteration::choose_k_out(const double *ref, bool include_best) {
    State &st = st_;
    scaden_ = 0;
    biglsq_ = 0;
    k_out_ = -1;
    const double delsq = delta_ * delta_;
    for (int k = 0; k < npt_; ++k) {
        if (k == st.kb && !include_best) continue;
        double hdiag = 0;
        for (int jj = 0; jj < st.mz; ++jj) hdiag += st.z(k, jj) * st.z(k, jj);
        const double den = beta_ * hdiag + st.lam[k] * st.lam[k];
        double distsq = 0;
        for (int j = 0; j < n_; ++j) {
            const double t = st.y(k, j) - ref[j];
            distsq += t * t;
        }
        const double q = distsq / delsq;
        const double t = std::max(1.0, q * q);
        if (t * den > scaden_) {
            scaden_ = t * den;
            k_out_ = k;
            den_ = den;
        }
        biglsq_ = std::max(biglsq_, t * st.lam[k] * st.lam[k]);
    }
}

// The update's terms for the trial point; for a geometry step, the choice
// between xn and the alternative point xa, else the choice of k_out. Goes to
// the rescue when the denominator has lost its accuracy.
Step Iteration::denominator() {
    State &st = st_;
    const int n = n_;
    const double *lam = st.lam;
    for (;;) {
        // w[npt + k] keeps Y_k . d for the model's predicted change.
        const quadratic_model::UpdateTerms terms =
            quadratic_model::update_terms(st, xbsq_, st.kb, st.w + npt_);
        beta_ = terms.beta;
        dsq_ = terms.dsq;

        if (tr_count_ != 0) break;
        const double lk = lam[k_out_];
        den_ = lk * lk + alpha_ * beta_;
        if (den_ < alt_val_ && alt_val_ > 0) {
            for (int i = 0; i < n; ++i) {
                st.xn[i] = st.xa[i];
                st.d[i] = st.xn[i] - st.xb[i];
            }
            alt_val_ = 0;
            continue;
        }
        if (!(den_ > 0.5 * lk * lk)) {
            if (st.nevals() > nf_resc_) return Step::rescue;
            return finish(ZEFRA_ROUNDOFF_LIMITED);
        }
        return Step::evaluate;
    }
    choose_k_out(st.xb, false);
    if (!(scaden_ > 0.5 * biglsq_)) {
        if (st.nevals() > nf_resc_) return Step::rescue;
        return finish(ZEFRA_ROUNDOFF_LIMITED);
    }
    return Step::evaluate;
}

// Tests the budgets and evaluates the objective at the trial point xn;
// false when the run ends here (a stop, the last short step, a value below
// stopval or one that is not finite), with f set when it was evaluated.
bool Iteration::evaluate_trial(double &f) {
    State &st = st_;
    const zefra_stopping *stop = st.stop;
    if (zefra_stop_forced(stop)) return ends(ZEFRA_FORCED_STOP);
    if (zefra_stop_evals(stop)) return ends(ZEFRA_MAXEVAL_REACHED);
    if (zefra_stop_time(stop)) return ends(ZEFRA_MAXTIME_REACHED);
    f = evaluate(st, st.xn, st.x);
    if (tr_count_ == -1) {
        // The last, short step of the run.
        if (f < st.F[st.kb]) {
            restore_ = false;
            f_returned_ = f;
        }
        return ends(ZEFRA_XTOL_REACHED);
    }
    if (f < stop->stopval) {
        restore_ = false;
        f_returned_ = f;
        return ends(ZEFRA_STOPVAL_REACHED);
    }
    // A value that is not a number (or infinite) would poison the model.
    if (!std::isfinite(f)) return ends(ZEFRA_ROUNDOFF_LIMITED);
    return true;
}

// The model's change from xb to xn = xb + d (w[npt + k] holds Y_k . d).
double Iteration::predicted_change() const {
    const State &st = st_;
    const int n = n_, npt = npt_;
    double vquad = 0;
    int ih = 0;
    for (int j = 0; j < n; ++j) {
        vquad += st.d[j] * st.g[j];
        for (int i = 0; i <= j; ++i, ++ih) {
            double t = st.d[i] * st.d[j];
            if (i == j) t *= 0.5;
            vquad += st.Hx[ih] * t;
        }
    }
    for (int k = 0; k < npt; ++k) {
        const double a = st.w[npt + k];
        vquad += 0.5 * st.mu[k] * a * a;
    }
    return vquad;
}

// After a trust-region step: the new radius from the ratio of the actual to
// the predicted reduction and, when the step improved on fopt, k_out chosen
// again around xn. False when the model predicted no decrease.
bool Iteration::revise_radius(double f, double fopt, double vquad) {
    // Not negative: the model's prediction cannot guide the radius.
    if (!(vquad < 0)) return ends(ZEFRA_ROUNDOFF_LIMITED);
    ratio_ = (f - fopt) / vquad;
    delta_ = quadratic_model::revised_radius(ratio_, delta_, dn_, rho_,
                                             quadratic_model::PoorStep::half_radius_or_step);
    if (f < fopt) {
        const int k_save = k_out_;
        const double den_save = den_;
        choose_k_out(st_.xn, true);
        if (!(scaden_ > 0.5 * biglsq_)) {
            k_out_ = k_save;
            den_ = den_save;
        }
    }
    return true;
}

// Replaces point k_out by xn with value f and changes the model by the least
// amount that interpolates there (diff is its error at xn): the factors, the
// second derivatives and the gradient. False when a product of Z's rows
// overflows.
bool Iteration::replace_point(double f, double fopt, double diff) {
    State &st = st_;
    const int n = n_, npt = npt_;
    const int ko = k_out_;
    bobyqa_update(st, beta_, den_, ko);
    quadratic_model::fold_weight(st, ko, quadratic_model::FoldOrder::weight_times_row);
    quadratic_model::add_weight_change(st, ko, diff);
    st.F[ko] = f;
    for (int i = 0; i < n; ++i) st.y(ko, i) = st.xn[i];
    double *w = st.w;
    for (int i = 0; i < n; ++i) w[i] = st.b(ko, i);
    for (int k = 0; k < npt; ++k) {
        double suma = 0;
        for (int jj = 0; jj < st.mz; ++jj) suma += st.z(ko, jj) * st.z(k, jj);
        if (zefra_isinf(suma)) {
            // The point replaced may have been the best one: keep the best
            // point consistent with its stored value before leaving.
            if (f < fopt) {
                st.kb = ko;
                for (int i = 0; i < n; ++i) st.xb[i] = st.xn[i];
            }
            return ends(ZEFRA_ROUNDOFF_LIMITED);
        }
        const double sumb = point_dot(st, k, st.xb);
        for (int i = 0; i < n; ++i) w[i] += suma * sumb * st.y(k, i);
    }
    for (int i = 0; i < n; ++i) st.g[i] += diff * w[i];
    return true;
}

// Makes the new point k_out the best one and moves the gradient to it;
// false when the objective tolerance is met by its value f.
bool Iteration::move_to_new_best(double f, double fopt) {
    State &st = st_;
    st.kb = k_out_;
    xbsq_ = 0;
    for (int i = 0; i < n_; ++i) {
        st.xb[i] = st.xn[i];
        xbsq_ += st.xb[i] * st.xb[i];
    }
    add_hessian_times(st, st.d, st.g);
    if (zefra_stop_ftol(st.stop, f, fopt)) return ends(ZEFRA_FTOL_REACHED);
    return true;
}

// Replaces the model by the least-size interpolant when that one has had the
// clearly smaller gradient (projected on the active bounds) three times in a
// row.
void Iteration::least_size_test() {
    State &st = st_;
    const int n = n_, npt = npt_;
    double *w = st.w;
    double *lam = st.lam;
    for (int k = 0; k < npt; ++k) {
        lam[k] = st.F[k] - st.F[st.kb];
        w[k] = 0;
    }
    quadratic_model::add_zzt_times(st, lam, w);
    for (int k = 0; k < npt; ++k) {
        w[npt + k] = w[k];
        w[k] = point_dot(st, k, st.xb) * w[k];
    }
    double gqsq = 0, gisq = 0;
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < npt; ++k) sum += st.b(k, i) * lam[k] + st.y(k, i) * w[k];
        const double gi = st.g[i];
        if (st.xb[i] == st.lo[i]) {
            gqsq += std::min(0.0, gi) * std::min(0.0, gi);
            gisq += std::min(0.0, sum) * std::min(0.0, sum);
        } else if (st.xb[i] == st.hi[i]) {
            gqsq += std::max(0.0, gi) * std::max(0.0, gi);
            gisq += std::max(0.0, sum) * std::max(0.0, sum);
        } else {
            gqsq += gi * gi;
            gisq += sum * sum;
        }
        lam[npt + i] = sum;
    }
    ++fro_count_;
    if (gqsq < 10 * gisq) fro_count_ = 0;
    if (fro_count_ >= 3) {
        for (int i = 0; i < n; ++i) st.g[i] = lam[npt + i];
        for (int k = 0; k < npt; ++k) st.mu[k] = w[npt + k];
        std::fill(st.Hx, st.Hx + packed_size(n), 0.0);
        fro_count_ = 0;
    }
}

// Evaluates the trial point, revises the radius after a trust-region step,
// puts the point into the interpolation set and updates the model.
Step Iteration::evaluate_point() {
    double f = 0;
    if (!evaluate_trial(f)) return Step::done;

    // The model's prediction and its error.
    const double fopt = st_.F[st_.kb];
    const double vquad = predicted_change();
    const double diff = f - fopt - vquad;
    e3_ = e2_;
    e2_ = e1_;
    e1_ = std::fabs(diff);
    if (dn_ > rho_) nf_save_ = st_.nevals();

    if (tr_count_ > 0 && !revise_radius(f, fopt, vquad)) return Step::done;
    if (!replace_point(f, fopt, diff)) return Step::done;
    if (f < fopt && !move_to_new_best(f, fopt)) return Step::done;
    if (tr_count_ > 0) least_size_test();

    if (tr_count_ == 0) return Step::trust_region;
    if (f <= fopt + 0.1 * vquad) return Step::trust_region;
    dist2_ = std::max(4 * delta_ * delta_, 100 * rho_ * rho_);
    return Step::far_point;
}

// A geometry step for the point farthest from xb beyond dist2, or else
// another trust-region step or a smaller rho.
Step Iteration::far_point() {
    State &st = st_;
    k_out_ = quadratic_model::farthest_point(st, dist2_);
    if (k_out_ >= 0) {
        const double dist = std::sqrt(dist2_);
        if (tr_count_ == -1)
            delta_ = quadratic_model::at_least_rho(std::min(0.1 * delta_, 0.5 * dist), rho_);
        tr_count_ = 0;
        delta_alt_ = std::max(std::min(0.1 * dist, delta_), rho_);
        dsq_ = delta_alt_ * delta_alt_;
        return Step::shift_origin;
    }
    if (tr_count_ == -1) return Step::lower_rho;
    if (ratio_ > 0) return Step::trust_region;
    if (std::max(delta_, dn_) > rho_) return Step::trust_region;
    return Step::lower_rho;
}

// Lowers rho towards rhoend; at rhoend the short step left untried is
// evaluated once before the run ends.
Step Iteration::lower_rho() {
    if (rho_ > rhoend_) {
        quadratic_model::lower_resolution(rho_, delta_, rhoend_);
        tr_count_ = 0;
        nf_save_ = st_.nevals();
        return Step::trust_region;
    }
    if (tr_count_ == -1) return Step::evaluate;
    return finish(ZEFRA_SUCCESS);
}

}  // namespace

zefra_result bobyqa_iterate(State &st, double rhobeg, double rhoend, double *minf) {
    Iteration it(st, rhobeg, rhoend);
    return it.run(minf);
}

}  // namespace zefra::bobyqa_impl

namespace {

using namespace zefra::bobyqa_impl;

struct FreeDeleter {
    void operator()(double *p) const { std::free(p); }
};
using MallocArray = std::unique_ptr<double, FreeDeleter>;

// Copies the bounds into scaled coordinates; a missing bound array means no bounds.
MallocArray scaled_bounds(unsigned n, const double *s, const double *bound, double fill) {
    if (bound) return MallocArray(zefra_new_rescaled(n, s, bound));
    MallocArray out(static_cast<double *>(std::malloc(sizeof(double) * (n ? n : 1))));
    if (out)
        for (unsigned i = 0; i < n; ++i) out.get()[i] = fill;
    return out;
}

// Moves each starting coordinate that lies within rhobeg of a bound onto the
// bound or rhobeg inside it, so that the first model's points fit in the box.
zefra_result adjust_start(State &st, double rhobeg, const double *xl, const double *xu) {
    double *x = st.x;
    for (int j = 0; j < st.n; ++j) {
        const double t = xu[j] - xl[j];  // width of the box
        if (t < 2 * rhobeg) {
            zefra_stop_msg(st.stop, "insufficient space between the bounds: %g - %g < %g", xu[j],
                           xl[j], 2 * rhobeg);
            return ZEFRA_INVALID_ARGS;
        }
        st.lo[j] = xl[j] - x[j];
        st.hi[j] = xu[j] - x[j];
        if (st.lo[j] >= -rhobeg) {
            if (st.lo[j] >= 0) {
                x[j] = xl[j];
                st.lo[j] = 0;
                st.hi[j] = t;
            } else {
                x[j] = xl[j] + rhobeg;
                st.lo[j] = -rhobeg;
                st.hi[j] = std::max(xu[j] - x[j], rhobeg);
            }
        } else if (st.hi[j] <= rhobeg) {
            if (st.hi[j] <= 0) {
                x[j] = xu[j];
                st.lo[j] = -t;
                st.hi[j] = 0;
            } else {
                x[j] = xu[j] - rhobeg;
                st.lo[j] = std::min(xl[j] - x[j], -rhobeg);
                st.hi[j] = rhobeg;
            }
        }
    }
    return ZEFRA_SUCCESS;
}

// The run in scaled coordinates: x is scaled on entry. Sets *unscaled when it
// has put x back into the caller's coordinates itself.
zefra_result solve_scaled(int n, int npt, double *x, const double *xl, const double *xu,
                          const double *dx, const double *sc, zefra_stopping *stop, double *minf,
                          zefra_func f, void *f_data, bool *unscaled) {
    const unsigned un = static_cast<unsigned>(n);
    std::vector<double> work(static_cast<std::size_t>(n));
    std::vector<double> best(static_cast<std::size_t>(n));
    // The caller's bounds, unbounded where none were given.
    std::vector<double> lb(static_cast<std::size_t>(n), -HUGE_VAL);
    std::vector<double> ub(static_cast<std::size_t>(n), HUGE_VAL);
    for (int i = 0; i < n; ++i) {
        if (xl) lb[i] = xl[i];
        if (xu) ub[i] = xu[i];
        if (lb[i] > ub[i]) std::swap(lb[i], ub[i]);
    }
    MallocArray xls = scaled_bounds(un, sc, xl, -HUGE_VAL);
    MallocArray xus = scaled_bounds(un, sc, xu, HUGE_VAL);
    if (!xls || !xus) return ZEFRA_OUT_OF_MEMORY;
    zefra_reorder_bounds(n, xls.get(), xus.get());

    const long long most_points = (static_cast<long long>(n) + 2) * (n + 1) / 2;
    if (n < 1 || npt < static_cast<long long>(n) + 2 || npt > most_points) {
        zefra_stop_msg(stop, "invalid number of sampling points");
        return ZEFRA_INVALID_ARGS;
    }
    // The trust region starts at the first initial step and shrinks to the
    // x tolerances.
    const double rhobeg = std::fabs(dx[0] / sc[0]);
    if (!(rhobeg > 0) || !std::isfinite(rhobeg)) {
        // A zero or infinite step would put the first points on top of the
        // start or at infinity.
        zefra_stop_msg(stop, "invalid initial step %g", dx[0]);
        return ZEFRA_INVALID_ARGS;
    }
    double rhoend = stop->xtol_rel * rhobeg;
    if (stop->xtol_abs)
        for (int j = 0; j < n; ++j) rhoend = std::max(rhoend, stop->xtol_abs[j] / std::fabs(sc[j]));

    std::vector<double> block(workspace_size(n, npt));
    Objective obj{sc, work.data(), f, f_data, lb.data(), ub.data(), best.data(), 0, false};
    State st{};
    st.n = n;
    st.npt = npt;
    st.mz = npt - n - 1;
    st.nd = npt + n;
    partition_workspace(st, block.data());
    st.xl = xls.get();
    st.xu = xus.get();
    st.x = x;
    st.stop = stop;
    st.obj = &obj;

    const zefra_result adjusted = adjust_start(st, rhobeg, st.xl, st.xu);
    if (adjusted != ZEFRA_SUCCESS) return adjusted;
    const zefra_result result = bobyqa_iterate(st, rhobeg, rhoend, minf);

    // The point returned is the evaluated one, in the caller's coordinates
    // and bounds, whatever the rounding of the scaling round trip and of the
    // origin shifts.
    if (obj.has_best && obj.best_f == *minf) {
        for (int i = 0; i < n; ++i) x[i] = best[i];
    } else {
        for (int i = 0; i < n; ++i) x[i] = std::min(std::max(lb[i], x[i] * sc[i]), ub[i]);
    }
    *unscaled = true;
    return result;
}

zefra_result run_bobyqa(int n, int npt, double *x, const double *xl, const double *xu,
                        const double *dx, zefra_stopping *stop, double *minf, zefra_func f,
                        void *f_data) {
    const unsigned un = static_cast<unsigned>(n);
    MallocArray s(zefra_compute_rescaling(un, dx));
    if (!s) return ZEFRA_OUT_OF_MEMORY;
    const double *sc = s.get();
    for (int j = 0; j < n; ++j) {
        if (sc[j] == 0 || !zefra_isfinite(sc[j])) {
            zefra_stop_msg(stop, "invalid scaling %g of dimension %d: possible over/underflow?",
                           sc[j], j);
            return ZEFRA_INVALID_ARGS;
        }
    }

    zefra_rescale(un, sc, x, x);
    bool unscaled = false;
    zefra_result result;
    try {
        result = solve_scaled(n, npt, x, xl, xu, dx, sc, stop, minf, f, f_data, &unscaled);
    } catch (const std::bad_alloc &) {
        result = ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {  // a workspace larger than addressable
        result = ZEFRA_OUT_OF_MEMORY;
    }
    if (!unscaled) zefra_unscale(un, sc, x, x);
    return result;
}

}  // namespace

extern "C" ZEFRA_EXPORT zefra_result bobyqa(int n, int npt, double *x, const double *xl,
                                            const double *xu, const double *dx,
                                            zefra_stopping *stop, double *minf, zefra_func f,
                                            void *f_data) {
    try {
        return run_bobyqa(n, npt, x, xl, xu, dx, stop, minf, f, f_data);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}
