// NEWUOA: minimization without derivatives by quadratic models of least
// change (M. J. D. Powell, 2004), optionally within bounds. The model
// interpolates the objective at npt points; each new point replaces one of
// them, and the inverse of the interpolation system is kept in factored form
// and updated in O((npt + n)^2) operations.
//
// With a batch evaluator in the run, the first points that depend on no value
// (the origin and the steps along each coordinate and back) go to it in one
// call right before the first evaluation, as in BOBYQA; the pair points beyond
// 2n + 1 look at those values and are evaluated one by one.

#include "algs/newuoa/newuoa.h"
#include "algs/quadratic_model/first_set.h"
#include "support/batch.h"

#include <zefra/algorithms.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

namespace zefra::newuoa_impl {

namespace {

// NEWUOA's scratch w: eleven times the rows of B.
std::size_t scratch_size(int n, int npt) { return 11 * static_cast<std::size_t>(npt + n); }

}  // namespace

std::size_t workspace_size(int n, int npt) {
    return quadratic_model::workspace_size(n, npt, scratch_size(n, npt),
                                           static_cast<std::size_t>(n));
}

void partition_workspace(State &st, double *block) {
    quadratic_model::Workspace ws(block);
    st.g0 = ws.take(static_cast<std::size_t>(st.n));
    quadratic_model::cut_model(st, ws, scratch_size(st.n, st.npt));
}

void hessian_times(int n, int npt, const double *Y, const double *mu, const double *Hx,
                   const double *v, double *hv) {
    std::fill(hv, hv + n, 0.0);
    quadratic_model::add_hessian_times(n, npt, Y, mu, Hx, v, hv,
                                       quadratic_model::ZeroWeights::included);
}

namespace {

constexpr int kNoPoint = -1;    // no point chosen for replacement
constexpr int kShortStep = -2;  // the trust-region step was too short to be tried

// a is a better objective value than b: smaller, or a number where b is NaN.
bool better(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// One run: the state, the caller's objective and the run's counters.
class Run {
public:
    Run(State &st, double *x, zefra_stopping *stop, newuoa_func f, void *f_data)
        : st_(st), x_(x), stop_(stop), f_(f), f_data_(f_data) {}

    zefra_result iterate(double rhobeg, double rhoend);
    // Writes the better of the best interpolation point and the last
    // evaluated point into x, and its value into minf.
    void finish(double *minf) const;

private:
    // set_index: the point's place in the batched first set, or -1.
    zefra_result evaluate(const double *p, double &f, int set_index = -1);
    void place(const double *p, double *x) const;
    void axis_point(int k, double rhobeg);
    void batch_first_set();
    zefra_result first_model(double rhobeg);
    void shift_origin();
    void denominator_terms();
    double predicted_change() const;
    int choose_replacement(double rsq, bool not_improved) const;
    void update_model(int k_out, double f, double diff);
    void least_size_test(double ratio);
    void set_best(int k);

    // Steps of the main iteration.
    enum class Next { TrustStep, ModelStep, Evaluate, FarPoint, LowerRho, Done };
    Next trust_region_step();
    Next model_step_and_denominator();
    Next evaluate_step();
    bool evaluate_trial(double &f);
    bool move_to_new_best(double f, double fsave);
    bool revise_after_trust_step(double f, double fsave, double vquad);
    Next far_point();
    Next lower_rho();
    // Ends the run with r.
    Next ends(zefra_result r) {
        result_ = r;
        return Next::Done;
    }
    // Ends the run with r, for the parts of a step: always false.
    bool stops(zefra_result r) {
        result_ = r;
        return false;
    }

    State &st_;
    double *x_;  // the caller's array: the point handed to the objective
    zefra_stopping *stop_;
    newuoa_func f_;
    void *f_data_;

    int nf_ = 0;              // evaluations made by this run
    double f_last_ = HUGE_VAL; // last value computed
    double fopt_ = HUGE_VAL;   // least value so far
    bool have_best_ = false;   // fopt_ holds a finite value
    int kb_ = 0;               // index of the best point
    double xbsq_ = 0;          // |xb|^2
    double beta_ = 0;          // the update's beta for the current step
    double alpha_ = 0;         // element k_out of Z Z^T for a model step
    int fro_count_ = 0;        // consecutive iterations preferring the least-size model

    zefra_result result_ = ZEFRA_SUCCESS;  // the run's result once it ends
    double rhoend_ = 0;        // final resolution
    double rho_ = 0;           // resolution
    double delta_ = 0;         // trust radius
    double delta_step_ = 0;    // radius of a model step
    double e1_ = 0, e2_ = 0, e3_ = 0;  // the last three model errors
    double ratio_ = 0;         // actual over predicted reduction
    double dn_ = 0;            // length of the last trust-region step
    double dsq_ = 0;           // squared step length for the origin-shift test
    double curv_min_ = 0;      // least curvature of the last trust-region step
    int nf_save_ = 0;          // evaluations when rho last changed or a long step was taken
    int k_out_ = kNoPoint;     // point to replace

    double first_step_ = 0;    // rhobeg, the step of the first set
    support::BatchedSet set_;  // the values of the batched first set
};

// The point handed to the objective for the displacement p from the origin.
void Run::place(const double *p, double *x) const {
    for (int i = 0; i < st_.n; ++i) {
        double xi = st_.o[i] + p[i];
        if (st_.bounded()) {
            if (!(xi >= st_.lb[i])) xi = st_.lb[i];
            if (xi > st_.ub[i]) xi = st_.ub[i];
        }
        x[i] = xi;
    }
}

zefra_result Run::evaluate(const double *p, double &f, int set_index) {
    const int n = st_.n;
    place(p, x_);
    if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
    if (*stop_->nevals > 0) {
        if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
        if (zefra_stop_time(stop_)) return ZEFRA_MAXTIME_REACHED;
    }
    // The first set goes to the batch evaluator right before its first point
    // is evaluated, after the stop tests: a force stop it sets acts there.
    if (set_index == 0 && support::has_batch(stop_)) batch_first_set();
    ++*stop_->nevals;
    ++nf_;
    f = set_index >= 0 && set_.has(static_cast<unsigned>(set_index))
            ? set_.value(static_cast<unsigned>(set_index))
            : f_(static_cast<unsigned>(n), x_, f_data_);
    f_last_ = f;
    if (f < stop_->stopval) return ZEFRA_STOPVAL_REACHED;
    // A NaN or infinite value would poison the model for good.
    if (!std::isfinite(f)) return ZEFRA_ROUNDOFF_LIMITED;
    return ZEFRA_SUCCESS;
}

void Run::set_best(int k) {
    kb_ = k;
    for (int i = 0; i < st_.n; ++i) st_.xb[i] = st_.y(k, i);
    xbsq_ = dot(st_.n, st_.xb, st_.xb);
}

void Run::finish(double *minf) const {
    const int n = st_.n;
    if (nf_ == 0) {
        std::copy(st_.o, st_.o + n, x_);
        *minf = HUGE_VAL;
    } else if (have_best_ && !better(f_last_, fopt_)) {
        for (int i = 0; i < n; ++i) {
            double xi = st_.o[i] + st_.xb[i];
            if (st_.bounded()) xi = std::min(std::max(xi, st_.lb[i]), st_.ub[i]);
            x_[i] = xi;
        }
        *minf = fopt_;
    } else {
        *minf = f_last_;  // x already holds the last evaluated point
    }
}

// Point k of the first set, 1 <= k <= 2n: a step of rhobeg along coordinate
// k, then back along coordinate k - n.
void Run::axis_point(int k, double rhobeg) {
    const int n = st_.n;
    if (k <= n)
        st_.y(k, k - 1) = rhobeg;
    else
        st_.y(k, k - n - 1) = -rhobeg;
}

// The first min(npt, 2n + 1) points depend on no value: they are placed and
// handed to the batch evaluator together.
void Run::batch_first_set() {
    const auto place_set_point = [this](int k, double *x) {
        if (k > 0) axis_point(k, first_step_);
        place(&st_.y(k, 0), x);
    };
    quadratic_model::batch_first_set(stop_, st_.n, st_.npt, place_set_point, set_);
}

// The first npt points: the origin, a step of rhobeg along each coordinate
// and back, then pairs of coordinates; the model and the factors follow in
// closed form.
zefra_result Run::first_model(double rhobeg) {
    const int n = st_.n, npt = st_.npt;
    const double rsq = rhobeg * rhobeg;
    const double rinv = 1 / rsq;
    const double rq = std::sqrt(0.5) / rsq;
    double fbeg = 0;
    first_step_ = rhobeg;
    for (int k = 0; k < npt; ++k) {
        const int nfm = k;          // points before this one
        const int nfmm = k - n;     // points before this one beyond the first n + 1
        int ipt = 0, jpt = 0;       // the coordinates of a pair point (1-based)
        double xi = 0, xj = 0;      // and its two displacements
        if (nfm >= 1 && nfm <= 2 * n) {
            axis_point(k, rhobeg);
        } else if (nfm > 2 * n) {
            const int itemp = (nfmm - 1) / n;
            jpt = nfm - itemp * n - n;
            ipt = jpt + itemp;
            if (ipt > n) {
                const int old = jpt;
                jpt = ipt - n;
                ipt = old;
            }
            xi = st_.F[ipt + n] < st_.F[ipt] ? -rhobeg : rhobeg;
            xj = st_.F[jpt + n] < st_.F[jpt] ? -rhobeg : rhobeg;
            st_.y(k, ipt - 1) = xi;
            st_.y(k, jpt - 1) = xj;
        }

        double f;
        const zefra_result r = evaluate(&st_.y(k, 0), f, k <= 2 * n ? k : -1);
        if (r != ZEFRA_SUCCESS) {
            if (r == ZEFRA_STOPVAL_REACHED && std::isfinite(f) && better(f, fopt_)) {
                fopt_ = f;
                have_best_ = true;
                set_best(k);
            }
            return r;
        }
        st_.F[k] = f;
        if (k == 0) {
            fbeg = f;
            fopt_ = f;
            have_best_ = true;
            set_best(0);
        } else if (better(f, fopt_)) {
            fopt_ = f;
            set_best(k);
        }

        if (nfm >= 1 && nfm <= n) {
            st_.g0[nfm - 1] = (f - fbeg) / rhobeg;
            if (npt < k + 1 + n) {
                st_.b(0, nfm - 1) = -1 / rhobeg;
                st_.b(k, nfm - 1) = 1 / rhobeg;
                st_.b(npt + nfm - 1, nfm - 1) = -0.5 * rsq;
            }
        } else if (nfm > n && nfm <= 2 * n) {
            const int c = nfmm - 1;
            st_.b(k - n, c) = 0.5 / rhobeg;
            st_.b(k, c) = -0.5 / rhobeg;
            st_.z(0, c) = -2 * rq;
            st_.z(k - n, c) = rq;
            st_.z(k, c) = rq;
            const std::ptrdiff_t ih = packed_index(c, c);
            const double t = (fbeg - f) / rhobeg;
            st_.Hx[ih] = (st_.g0[c] - t) / rhobeg;
            st_.g0[c] = 0.5 * (st_.g0[c] + t);
        } else if (nfm > 2 * n) {
            const int c = nfmm - 1;
            const std::ptrdiff_t ih = packed_index(jpt - 1, ipt - 1);
            if (xi < 0) ipt += n;
            if (xj < 0) jpt += n;
            st_.z(0, c) = rinv;
            st_.z(k, c) = rinv;
            st_.z(ipt, c) = -rinv;
            st_.z(jpt, c) = -rinv;
            st_.Hx[ih] = (fbeg - st_.F[ipt] - st_.F[jpt] + f) / (xi * xj);
        }
    }
    return ZEFRA_SUCCESS;
}

// Moves the origin to xb when the step is short compared with |xb|, which
// keeps the rounding errors of the model and the factors small.
void Run::shift_origin() {
    const int n = st_.n, npt = st_.npt;
    const double *xb = st_.xb;
    const double tq = 0.25 * xbsq_;
    double *u = st_.w;          // scratch (npt)
    double *sh = st_.w + npt;   // Y_k . xb - |xb|^2 / 2 (npt)
    double *v = st_.lam;        // scratch (n)

    for (int k = 0; k < npt; ++k) {
        double s = point_dot(st_, k, xb);
        const double t = st_.mu[k] * s;
        s -= 0.5 * xbsq_;
        sh[k] = s;
        for (int i = 0; i < n; ++i) {
            st_.g0[i] += t * st_.y(k, i);
            st_.y(k, i) -= 0.5 * xb[i];
            v[i] = st_.b(k, i);
            u[i] = s * st_.y(k, i) + tq * xb[i];
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) st_.b(npt + i, j) += v[i] * u[j] + u[i] * v[j];
    }

    for (int c = 0; c < st_.mz; ++c) {
        double sumz = 0;
        for (int i = 0; i < npt; ++i) {
            sumz += st_.z(i, c);
            u[i] = sh[i] * st_.z(i, c);
        }
        for (int j = 0; j < n; ++j) {
            double s = tq * sumz * xb[j];
            for (int i = 0; i < npt; ++i) s += u[i] * st_.y(i, j);
            v[j] = s;
            for (int i = 0; i < npt; ++i) st_.b(i, j) += s * st_.z(i, c);
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) st_.b(npt + i, j) += v[i] * v[j];
    }

    std::ptrdiff_t ih = 0;
    for (int j = 0; j < n; ++j) {
        u[j] = 0;
        for (int k = 0; k < npt; ++k) {
            u[j] += st_.mu[k] * st_.y(k, j);
            st_.y(k, j) -= 0.5 * xb[j];
        }
        for (int i = 0; i <= j; ++i, ++ih) {
            if (i < j) st_.g0[j] += st_.Hx[ih] * xb[i];
            st_.g0[i] += st_.Hx[ih] * xb[j];
            st_.Hx[ih] += u[i] * xb[j] + xb[i] * u[j];
            st_.b(npt + i, j) = st_.b(npt + j, i);
        }
    }

    for (int j = 0; j < n; ++j) {
        st_.o[j] += xb[j];
        st_.xb[j] = 0;
    }
    xbsq_ = 0;
}

// The Lagrange values lam at xb + d, w (the second-order terms of the new
// point) and beta of the update.
void Run::denominator_terms() {
    beta_ = quadratic_model::update_terms(st_, xbsq_, kb_, nullptr).beta;
}

// The change of the model from xb to xn = xb + d.
double Run::predicted_change() const {
    const int n = st_.n;
    double vquad = 0;
    std::ptrdiff_t ih = 0;
    for (int j = 0; j < n; ++j) {
        vquad += st_.d[j] * st_.g0[j];
        for (int i = 0; i <= j; ++i, ++ih) {
            double t = st_.d[i] * st_.xn[j] + st_.d[j] * st_.xb[i];
            if (i == j) t *= 0.5;
            vquad += t * st_.Hx[ih];
        }
    }
    for (int k = 0; k < st_.npt; ++k) vquad += st_.mu[k] * st_.w[k];
    return vquad;
}

// The point that the trust-region step replaces: the one with the largest
// denominator, weighted by its distance from xb; kNoPoint when none is better
// than keeping the set. When the step did not improve, the best point stays.
int Run::choose_replacement(double rsq, bool not_improved) const {
    int kt = kNoPoint;  // the point that must stay
    double best = 0;
    if (not_improved) {
        kt = kb_;
        best = 1;
    }
    int k_out = kNoPoint;
    for (int k = 0; k < st_.npt; ++k) {
        double hdiag = 0;
        for (int c = 0; c < st_.mz; ++c) hdiag += st_.z(k, c) * st_.z(k, c);
        double t = std::fabs(beta_ * hdiag + st_.lam[k] * st_.lam[k]);
        double dist2 = 0;
        for (int j = 0; j < st_.n; ++j) {
            const double e = st_.y(k, j) - st_.xb[j];
            dist2 += e * e;
        }
        if (dist2 > rsq) {
            const double q = dist2 / rsq;
            t *= q * q * q;
        }
        if (t > best && k != kt) {
            best = t;
            k_out = k;
        }
    }
    return k_out;
}

// Replaces point k_out by xn with value f; diff is the model's error there.
void Run::update_model(int k_out, double f, double diff) {
    const int n = st_.n;
    using namespace quadratic_model;
    update_factors(st_, beta_, k_out, Rotation::exact_zeros_kept);
    st_.F[k_out] = f;
    fold_weight(st_, k_out, FoldOrder::weight_times_column);
    add_weight_change(st_, k_out, diff);
    for (int i = 0; i < n; ++i) {
        st_.g0[i] += diff * st_.b(k_out, i);
        st_.y(k_out, i) = st_.xn[i];
    }
}

// After three trust-region iterations at the final radius whose model
// gradient is much larger than that of the least-size interpolant, the model
// is replaced by that interpolant.
void Run::least_size_test(double ratio) {
    const int n = st_.n, npt = st_.npt;
    if (std::fabs(ratio) > 0.01) {
        fro_count_ = 0;
        return;
    }
    double *fdiff = st_.lam;  // F_k - F_kb
    double *gl = st_.w;       // gradient of the least-size interpolant (n), then Z^T fdiff
    for (int k = 0; k < npt; ++k) fdiff[k] = st_.F[k] - st_.F[kb_];
    const double gqsq = dot(n, st_.g0, st_.g0);
    double gisq = 0;
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int k = 0; k < npt; ++k) s += st_.b(k, i) * fdiff[k];
        gl[i] = s;
        gisq += s * s;
    }
    ++fro_count_;
    if (gqsq < 100 * gisq) fro_count_ = 0;
    if (fro_count_ < 3) return;
    std::copy(gl, gl + n, st_.g0);
    std::fill(st_.Hx, st_.Hx + static_cast<std::ptrdiff_t>(n) * (n + 1) / 2, 0.0);
    for (int c = 0; c < st_.mz; ++c) {
        gl[c] = 0;
        for (int k = 0; k < npt; ++k) gl[c] += fdiff[k] * st_.z(k, c);
    }
    for (int k = 0; k < npt; ++k) {
        st_.mu[k] = 0;
        for (int c = 0; c < st_.mz; ++c) st_.mu[k] += st_.z(k, c) * gl[c];
    }
    fro_count_ = 0;
}

zefra_result Run::iterate(double rhobeg, double rhoend) {
    const zefra_result r = first_model(rhobeg);
    if (r != ZEFRA_SUCCESS) return r;

    rhoend_ = rhoend;
    rho_ = rhobeg;
    delta_ = rho_;
    nf_save_ = nf_;
    k_out_ = kNoPoint;
    fro_count_ = 0;

    Next next = Next::TrustStep;
    while (next != Next::Done) {
        switch (next) {
        case Next::TrustStep: next = trust_region_step(); break;
        case Next::ModelStep: next = model_step_and_denominator(); break;
        case Next::Evaluate: next = evaluate_step(); break;
        case Next::FarPoint: next = far_point(); break;
        case Next::LowerRho: next = lower_rho(); break;
        case Next::Done: break;
        }
    }
    return result_;
}

// A trust-region step d from xb. A step shorter than half of rho is not
// tried: the radius shrinks, and a model step for a far point or a smaller
// rho follows.
Run::Next Run::trust_region_step() {
    const int n = st_.n;
    k_out_ = kNoPoint;
    const zefra_result r = newuoa_trust_step(st_, delta_, st_.d, curv_min_);
    if (r < 0) return ends(r);
    dsq_ = dot(n, st_.d, st_.d);
    dn_ = std::min(delta_, std::sqrt(dsq_));
    if (dn_ < 0.5 * rho_) {
        k_out_ = kShortStep;
        delta_ = quadratic_model::at_least_rho(delta_ * 0.1, rho_);
        ratio_ = -1;
        if (nf_ <= nf_save_ + 2) return Next::FarPoint;
        const double emax = std::max(e1_, std::max(e2_, e3_));
        return 0.125 * curv_min_ * rho_ * rho_ <= emax ? Next::FarPoint : Next::LowerRho;
    }
    return Next::ModelStep;  // shift the origin if needed, then evaluate
}

// Moves the origin to xb when the step is small beside |xb|; for a point
// k_out to replace, the model step and, when the update's denominator would
// suffer from cancellation, its revision; then the update's lam and beta.
Run::Next Run::model_step_and_denominator() {
    if (dsq_ <= 0.001 * xbsq_) shift_origin();
    if (k_out_ >= 0) {
        const zefra_result r =
            newuoa_model_step(st_, k_out_, delta_step_, st_.d, alpha_, st_.lam);
        if (r != ZEFRA_SUCCESS) return ends(r < 0 ? r : ZEFRA_ROUNDOFF_LIMITED);
    }
    denominator_terms();
    if (k_out_ >= 0) {
        const double lk = st_.lam[k_out_];
        if (lk == 0) return ends(ZEFRA_ROUNDOFF_LIMITED);
        if (std::fabs(1 + alpha_ * beta_ / (lk * lk)) <= 0.8) {
            const zefra_result r =
                newuoa_denominator_step(st_, kb_, k_out_, st_.d, st_.w, st_.lam, beta_);
            if (r != ZEFRA_SUCCESS) return ends(r);
        }
    }
    return Next::Evaluate;
}

// Evaluates the objective at xn = xb + d into f; false when the run ends
// there (a step that is not finite, a stop, or a value that ends the run).
bool Run::evaluate_trial(double &f) {
    const int n = st_.n;
    for (int i = 0; i < n; ++i) {
        // A step that is not finite comes from a broken model.
        if (!std::isfinite(st_.d[i])) return stops(ZEFRA_ROUNDOFF_LIMITED);
        st_.xn[i] = st_.xb[i] + st_.d[i];
    }
    const zefra_result r = evaluate(st_.xn, f);
    if (r != ZEFRA_SUCCESS) return stops(r);
    return true;
}

// Makes xn, of value f, the best point; false when the objective tolerance
// is met against the previous best value fsave.
bool Run::move_to_new_best(double f, double fsave) {
    const int n = st_.n;
    fopt_ = f;
    std::copy(st_.xn, st_.xn + n, st_.xb);
    xbsq_ = dot(n, st_.xb, st_.xb);
    if (zefra_stop_ftol(stop_, f, fsave)) return stops(ZEFRA_FTOL_REACHED);
    return true;
}

// After a trust-region step: the new radius from the ratio of the actual to
// the predicted reduction, and the point k_out that xn replaces (kNoPoint
// when none). False when the model predicted no decrease.
bool Run::revise_after_trust_step(double f, double fsave, double vquad) {
    if (vquad >= 0) return stops(ZEFRA_SUCCESS);
    ratio_ = (f - fsave) / vquad;
    delta_ = quadratic_model::revised_radius(ratio_, delta_, dn_, rho_,
                                             quadratic_model::PoorStep::half_step);
    const double rsq = std::max(0.1 * delta_, rho_);
    k_out_ = choose_replacement(rsq * rsq, f >= fsave);
    return true;
}

// Evaluates the trial point, measures the model's error there, revises the
// radius after a trust-region step and puts the point into the set.
Run::Next Run::evaluate_step() {
    double f = 0;
    if (!evaluate_trial(f)) return Next::Done;
    if (k_out_ == kShortStep) return ends(ZEFRA_SUCCESS);

    const double vquad = predicted_change();
    const double diff = f - fopt_ - vquad;  // the model's error at xn
    e3_ = e2_;
    e2_ = e1_;
    e1_ = std::fabs(diff);
    if (dn_ > rho_) nf_save_ = nf_;
    const double fsave = fopt_;
    const bool improved = better(f, fopt_);
    if (improved && !move_to_new_best(f, fsave)) return Next::Done;
    const int k_save = k_out_;
    if (k_out_ < 0) {
        if (!revise_after_trust_step(f, fsave, vquad)) return Next::Done;
        if (k_out_ < 0) return Next::FarPoint;
    }

    update_model(k_out_, f, diff);
    if (k_save < 0 && delta_ == rho_) least_size_test(ratio_);
    if (improved) kb_ = k_out_;

    if (f <= fsave + 0.1 * vquad || k_save >= 0) return Next::TrustStep;
    k_out_ = kNoPoint;
    return Next::FarPoint;
}

// A model step for the point farthest from xb when it lies beyond twice the
// radius; otherwise another trust-region step while the last one did well
// or the radius exceeds rho, else a smaller rho.
Run::Next Run::far_point() {
    double dist2 = 4 * delta_ * delta_;
    const int k_far = quadratic_model::farthest_point(st_, dist2);
    if (k_far >= 0) {
        k_out_ = k_far;
        delta_step_ = std::max(std::min(0.1 * std::sqrt(dist2), 0.5 * delta_), rho_);
        dsq_ = delta_step_ * delta_step_;
        return Next::ModelStep;
    }
    if (ratio_ > 0 || std::max(delta_, dn_) > rho_) return Next::TrustStep;
    return Next::LowerRho;
}

// Lowers rho towards rhoend; at rhoend, the short step left untried is
// evaluated once before the run ends.
Run::Next Run::lower_rho() {
    if (rho_ > rhoend_) {
        quadratic_model::lower_resolution(rho_, delta_, rhoend_);
        nf_save_ = nf_;
        return Next::TrustStep;
    }
    if (k_out_ == kShortStep) return Next::Evaluate;  // try the short step once
    return ends(ZEFRA_XTOL_REACHED);
}

}  // namespace

}  // namespace zefra::newuoa_impl

extern "C" {

ZEFRA_EXPORT zefra_result newuoa(int n, int npt, double *x, const double *lb, const double *ub,
                                 double rhobeg, zefra_stopping *stop, double *minf,
                                 newuoa_func calfun, void *calfun_data) {
    using namespace zefra::newuoa_impl;
    if (n < 2) {
        zefra_stop_msg(stop, "dimension %d must be >= 2", n);
        return ZEFRA_INVALID_ARGS;
    }
    if (npt < n + 2 || npt > (n + 2) * (n + 1) / 2) {
        zefra_stop_msg(stop, "invalid # of interpolation conditions %d", npt);
        return ZEFRA_INVALID_ARGS;
    }
    if (!(rhobeg > 0) || !std::isfinite(rhobeg)) {
        zefra_stop_msg(stop, "invalid initial step %g", rhobeg);
        return ZEFRA_INVALID_ARGS;
    }
    try {
        std::vector<double> block(workspace_size(n, npt), 0.0);
        State st{};
        st.n = n;
        st.npt = npt;
        st.mz = npt - n - 1;
        st.nd = npt + n;
        st.lb = lb && ub ? lb : nullptr;
        st.ub = lb && ub ? ub : nullptr;
        st.stop = stop;
        partition_workspace(st, block.data());
        std::copy(x, x + n, st.o);

        double rhoend = stop->xtol_rel * rhobeg;
        if (stop->xtol_abs)
            for (int j = 0; j < n; ++j) rhoend = std::max(rhoend, stop->xtol_abs[j]);

        std::optional<Subsolver> sub;
        if (st.bounded()) {
            sub.emplace(n, stop);
            if (!sub->ready()) {
                zefra_stop_msg(stop, "failed to create the optimizer of the bounded subproblems");
                return ZEFRA_OUT_OF_MEMORY;
            }
            st.sub = &*sub;
        }
        Run run(st, x, stop, calfun, calfun_data);
        const zefra_result r = run.iterate(rhobeg, rhoend);
        run.finish(minf);
        return r;
    } catch (const std::bad_alloc &) {
        zefra_stop_msg(stop, "failed to allocate the NEWUOA workspace");
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
