// Brent's principal-axis method (PRAXIS): minimization without derivatives
// along n orthonormal directions, with conjugate-direction updates, random
// steps against ill-conditioning, a quadratic extrapolation along a curve
// through the last three main-loop points, and principal axes rebuilt from
// the learned quadratic form.
#include <zefra/algorithms.h>
#include <zefra/random.h>
#include <zefra/support.h>

#include "algs/praxis/praxis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using zefra_praxis::praxis_sort_axes;
using zefra_praxis::praxis_svd;

// Direction index meaning "along the curve through q0, x and q1".
constexpr int kCurve = -1;
// Factor by which the length of the last conjugate-direction step may shrink
// per inner iteration.
constexpr double kLdtDamping = 0.01;
// Inner iterations without a large step tolerated before the run ends.
constexpr int kMaxQuietIterations = 1;
// Halvings allowed in an ordinary line search and in the one along a new
// conjugate direction.
constexpr int kSearchHalvings = 2;
constexpr int kConjugateHalvings = 4;
// Largest finite double: bound on a second-derivative estimate.
constexpr double kLargestFinite = std::numeric_limits<double>::max();

// Signals that the main loop goes on.
constexpr zefra_result kContinue = static_cast<zefra_result>(0);

double square(double v) { return v * v; }

double euclidean_norm(int n, const double *v) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

class Praxis {
public:
    Praxis(int n, double *x, praxis_func f, void *f_data, zefra_stopping *stop, double machep)
        : n_(n),
          rows_(static_cast<std::size_t>(n)),
          work_(rows_ * (rows_ + 9)),
          x_(x),
          f_(f),
          f_data_(f_data),
          stop_(stop),
          machep_(machep),
          small_(machep * machep),
          vsmall_(small_ * small_),
          large_(1 / small_),
          vlarge_(1 / vsmall_),
          m2_(std::sqrt(machep)),
          m4_(std::sqrt(m2_)) {
        double *p = work_.data();
        v_ = p;
        p += rows_ * rows_;
        for (double **vec : {&q0_, &q1_, &trial_, &x_best_, &d_, &y_, &z_, &prev_x_best_, &e_}) {
            *vec = p;
            p += rows_;
        }
    }

    // Runs the method from x; on return x is the best point and *minf its value.
    zefra_result run(double t0, double h0, double *minf) {
        set_up(t0, h0);
        // Never spend more than the evaluation budget, not even a second evaluation.
        const zefra_result result = zefra_stop_evals(stop_) ? ZEFRA_MAXEVAL_REACHED : main_loop();
        std::copy(x_best_, x_best_ + n_, x_);
        *minf = f_best_;
        return result;
    }

private:
    double *column(int j) const { return v_ + static_cast<std::size_t>(j) * rows_; }

    void negate_column(int j) {
        double *c = column(j);
        for (int i = 0; i < n_; ++i) c[i] = -c[i];
    }

    // One counted evaluation; NaN counts as the worst value.
    double evaluate(const double *point) {
        const double v = f_(n_, point, f_data_);
        ++*stop_->nevals;
        return std::isnan(v) ? HUGE_VAL : v;
    }

    void set_up(double t0, double h0) {
        f_cur_ = evaluate(x_);
        f_best_ = prev_f_best_ = qf1_ = f_cur_;
        std::copy(x_, x_ + n_, x_best_);
        std::copy(x_, x_ + n_, prev_x_best_);

        double tol = 0;  // absolute step tolerance asked for
        if (t0 > 0) {
            tol = t0;
        } else if (stop_->xtol_abs) {
            // An infinite tolerance sets no scale for the steps.
            for (int i = 0; i < n_; ++i)
                if (std::isfinite(stop_->xtol_abs[i])) tol = std::max(tol, stop_->xtol_abs[i]);
        }
        t_ = small_ + tol;
        t2_ = t_;
        d_min_ = small_;
        h_ = std::max(h0, 100 * t_);
        ldt_ = h_;

        for (int j = 0; j < n_; ++j) column(j)[j] = 1;
        d_[0] = 0;
        qd0_ = 0;
        std::copy(x_, x_ + n_, q0_);
        std::copy(x_, x_ + n_, q1_);
    }

    // Curve coefficients of the point at distance l along the parabola
    // through q0 (at -qd0), x (at 0) and q1 (at qd1).
    void curve_coefficients(double l) {
        qa_ = l * (l - qd1_) / (qd0_ * (qd0_ + qd1_));
        qb_ = (l + qd0_) * (qd1_ - l) / (qd0_ * qd1_);
        qc_ = l * (l + qd0_) / (qd1_ * (qd0_ + qd1_));
    }

    // Objective at distance l along direction j (or the curve); keeps the best
    // point and reports a stop.
    zefra_result praxis_line_value(int j, double l, double *value) {
        if (j == kCurve) {
            curve_coefficients(l);
            for (int i = 0; i < n_; ++i) trial_[i] = qa_ * q0_[i] + qb_ * x_[i] + qc_ * q1_[i];
        } else {
            const double *dir = column(j);
            for (int i = 0; i < n_; ++i) trial_[i] = x_[i] + l * dir[i];
        }
        const double v = evaluate(trial_);
        *value = v;
        if (v < f_best_) {
            f_best_ = v;
            std::copy(trial_, trial_ + n_, x_best_);
        }
        if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
        if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
        if (zefra_stop_time(stop_)) return ZEFRA_MAXTIME_REACHED;
        if (v <= stop_->stopval) return ZEFRA_STOPVAL_REACHED;
        return kContinue;
    }

    // Step tolerance of a line search: how far to go for the first trial.
    double trial_step(bool no_curvature, double d2) const {
        const double s = euclidean_norm(n_, x_);  // size of the current point
        const double c = no_curvature ? d_min_ : d2;
        double step = m4_ * std::sqrt(std::fabs(f_cur_) / c + s * ldt_) + m2_ * ldt_;
        if (no_curvature && step > m4_ * s + t_) step = m4_ * s + t_;
        if (!(step >= small_)) step = small_;  // also catches a NaN from infinite values
        return std::min(step, 0.01 * h_);
    }

    // Minimizes along direction j (or the curve) from x, where the value is
    // f_cur. d2 is the in/out estimate of half the second derivative, x1 the
    // in/out step, f1 the value at x1 when fk is true. Moves x (for a
    // direction) and sets f_cur to the value reached.
    zefra_result praxis_line_search(int j, int nits, double &d2, double &x1, double f1, bool fk) {
        const double sf1 = f1;  // the value known on entry
        const double sx1 = x1;  // and its step
        int k = 0;              // halvings and re-estimates made
        double xm = 0;          // step of the best value seen
        double fm = f_cur_;     // best value seen
        const double f0 = f_cur_;
        bool dz = d2 < machep_;  // no usable second-derivative estimate
        zefra_result r;

        const double t2 = trial_step(dz, d2);
        if (fk && f1 <= fm) {
            xm = x1;
            fm = f1;
        }
        if (!fk || std::fabs(x1) < t2) {
            x1 = x1 >= 0 ? t2 : -t2;
            if ((r = praxis_line_value(j, x1, &f1)) != kContinue) return r;
        }
        if (f1 <= fm) {
            xm = x1;
            fm = f1;
        }

        double x2, f2;  // the predicted step and its value
        for (;;) {
            if (dz) {
                // Estimate the curvature from a third point.
                x2 = f0 >= f1 ? 2 * x1 : -x1;
                if ((r = praxis_line_value(j, x2, &f2)) != kContinue) return r;
                if (f2 <= fm) {
                    xm = x2;
                    fm = f2;
                }
                d2 = (x2 * (f1 - f0) - x1 * (f2 - f0)) / (x1 * x2 * (x1 - x2));
            }
            const double d1 = (f1 - f0) / x1 - x1 * d2;  // first derivative at 0
            dz = true;
            if (d2 > small_) {
                x2 = -0.5 * d1 / d2;
                // Clamped to h; a NaN step (from infinite values) goes back by h.
                if (!(std::fabs(x2) <= h_)) x2 = x2 > 0 ? h_ : -h_;
            } else {
                x2 = d1 < 0 ? h_ : -h_;
            }
            bool reestimate = false;
            for (;;) {
                if ((r = praxis_line_value(j, x2, &f2)) != kContinue) return r;
                if (k >= nits || f2 <= f0) break;
                ++k;
                if (f0 < f1 && x1 * x2 > 0) {
                    reestimate = true;
                    break;
                }
                x2 *= 0.5;
            }
            if (!reestimate) break;
        }

        ++n_line_;
        if (f2 <= fm) {
            fm = f2;
        } else {
            x2 = xm;
        }
        if (std::fabs(x2 * (x2 - x1)) > small_) {
            d2 = (x2 * (f1 - f0) - x1 * (fm - f0)) / (x1 * x2 * (x1 - x2));
        } else if (k > 0) {
            d2 = 0;
        }
        // Kept in [small, largest finite]: infinite values must not make it NaN.
        if (!(d2 > small_)) {
            d2 = small_;
        } else if (d2 > kLargestFinite) {
            d2 = kLargestFinite;
        }
        x1 = x2;
        f_cur_ = fm;
        if (sf1 < f_cur_) {
            f_cur_ = sf1;
            x1 = sx1;
        }
        if (j != kCurve) {
            const double *dir = column(j);
            for (int i = 0; i < n_; ++i) x_[i] += x1 * dir[i];
        }
        return kContinue;
    }

    // Plain line search from x along direction j with no known value.
    zefra_result search_direction(int j, double *step) {
        *step = 0;
        return praxis_line_search(j, kSearchHalvings, d_[j], *step, f_cur_, false);
    }

    // Random step of size about ldt along every direction; its value is not a
    // candidate for the best point.
    zefra_result random_step() {
        const double scale = 0.1 * ldt_ + t2_ * std::pow(10.0, kt_);
        for (int i = 0; i < n_; ++i) {
            const double s = scale * zefra_urand(-0.5, 0.5);
            z_[i] = s;
            const double *dir = column(i);
            for (int j = 0; j < n_; ++j) x_[j] += s * dir[j];
        }
        f_cur_ = evaluate(x_);
        // Never spend more than the evaluation budget.
        if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
        return kContinue;
    }

    // Records the length lds of the step just taken and ends the run once two
    // inner iterations in a row made no large step or met a tolerance.
    zefra_result tolerance_check(double lds) {
        ldt_ = std::max(kLdtDamping * ldt_, lds);
        t2_ = m2_ * euclidean_norm(n_, x_) + t_;
        const bool f_test = zefra_stop_f(stop_, f_best_, prev_f_best_);
        const bool x_test = zefra_stop_x(stop_, x_best_, prev_x_best_);
        // A run that has seen no finite value yet makes no progress either.
        const bool nothing_finite = !(f_best_ < HUGE_VAL);
        if (ldt_ > 0.5 * t2_ && !f_test && !x_test && !nothing_finite) kt_ = -1;
        ++kt_;
        if (kt_ > kMaxQuietIterations) {
            if (nothing_finite) {
                zefra_stop_msg(stop_, "PRAXIS found no point with a finite objective value");
                return ZEFRA_FAILURE;
            }
            if (f_test) return ZEFRA_FTOL_REACHED;
            if (x_test) return ZEFRA_XTOL_REACHED;
            return ZEFRA_SUCCESS;
        }
        prev_f_best_ = f_best_;
        std::copy(x_best_, x_best_ + n_, prev_x_best_);
        return kContinue;
    }

    // Inner iteration k: searches along directions k..n-1 (after a random step
    // when ill-conditioned), then 0..k-1, and replaces one direction by the
    // net step taken.
    zefra_result inner_iteration(int k) {
        zefra_result r;
        std::copy(x_, x_ + n_, y_);
        const double sf = f_cur_;  // value at the start of the iteration
        if (kt_ > 0) illc_ = true;

        int kl;     // direction that gave the largest gain
        double df;  // that gain
        for (;;) {
            kl = k;
            df = 0;
            if (illc_ && (r = random_step()) != kContinue) return r;
            for (int k2 = k; k2 < n_; ++k2) {
                const double sl = f_cur_;
                double s;
                if ((r = search_direction(k2, &s)) != kContinue) return r;
                const double gain = illc_ ? d_[k2] * square(s + z_[k2]) : sl - f_cur_;
                if (gain >= df) {
                    df = gain;
                    kl = k2;
                }
            }
            if (!illc_ && df < std::fabs(100 * machep_ * f_cur_)) {
                illc_ = true;  // again, with a random step this time
                continue;
            }
            break;
        }
        for (int k2 = 0; k2 < k; ++k2) {
            double s;
            if ((r = search_direction(k2, &s)) != kContinue) return r;
        }

        // Net step of the iteration, taken back.
        const double f1 = f_cur_;
        f_cur_ = sf;
        for (int i = 0; i < n_; ++i) {
            const double start = y_[i];
            y_[i] = x_[i] - start;
            x_[i] = start;
        }
        double lds = euclidean_norm(n_, y_);  // its length
        if (lds > small_) {
            // The net step becomes direction k; the ones up to kl-1 move along.
            for (int i = kl - 1; i >= k; --i) {
                std::copy(column(i), column(i) + n_, column(i + 1));
                d_[i + 1] = d_[i];
            }
            d_[k] = 0;
            double *dir = column(k);
            for (int i = 0; i < n_; ++i) dir[i] = y_[i] / lds;
            if ((r = praxis_line_search(k, kConjugateHalvings, d_[k], lds, f1, true)) != kContinue)
                return r;
            if (lds <= 0) {
                lds = -lds;
                negate_column(k);
            }
        }
        return tolerance_check(lds);
    }

    // Quadratic extrapolation along the curve through the last three
    // main-loop points.
    zefra_result praxis_curve_step() {
        std::swap(f_cur_, qf1_);
        double dist = 0;  // squared distance between x and q1
        for (int i = 0; i < n_; ++i) {
            std::swap(x_[i], q1_[i]);
            dist += square(x_[i] - q1_[i]);
        }
        qd1_ = std::sqrt(dist);
        const long long nn = static_cast<long long>(n_) * n_;
        // The product test keeps the curve coefficients finite for tiny distances.
        if (qd0_ > 0 && qd1_ > 0 && qd0_ * qd1_ > 0 && n_line_ >= 3 * nn) {
            double l = qd1_;
            double d2 = 0;
            const zefra_result r = praxis_line_search(kCurve, kSearchHalvings, d2, l, qf1_, true);
            if (r != kContinue) return r;
            curve_coefficients(l);
        } else {
            f_cur_ = qf1_;
            qa_ = 0;
            qb_ = 0;
            qc_ = 1;
        }
        qd0_ = qd1_;
        for (int i = 0; i < n_; ++i) {
            const double s = q0_[i];
            q0_[i] = x_[i];
            x_[i] = qa_ * s + qb_ * x_[i] + qc_ * q1_[i];
        }
        return kContinue;
    }

    // Principal axes of the learned quadratic form become the new directions.
    void new_axes() {
        double dn = 0;  // largest scaled axis length
        for (int i = 0; i < n_; ++i) {
            d_[i] = 1 / std::sqrt(d_[i]);
            dn = std::max(dn, d_[i]);
        }
        for (int j = 0; j < n_; ++j) {
            const double scale = d_[j] / dn;
            double *dir = column(j);
            for (int i = 0; i < n_; ++i) dir[i] *= scale;
        }
        for (int i = 1; i < n_; ++i)
            for (int j = 0; j < i; ++j) std::swap(column(j)[i], column(i)[j]);
        praxis_svd(n_, vsmall_, machep_, v_, d_, e_);
        for (int i = 0; i < n_; ++i) {
            const double s = dn * d_[i];
            if (s > large_) {
                d_[i] = vsmall_;
            } else if (s < small_) {
                d_[i] = vlarge_;
            } else {
                d_[i] = 1 / (s * s);
            }
        }
        praxis_sort_axes(n_, d_, v_);
        d_min_ = std::max(d_[n_ - 1], small_);
        illc_ = m2_ * d_[0] > d_min_;
    }

    zefra_result main_loop() {
        zefra_result r;
        for (;;) {
            const double sf = d_[0];  // previous curvature along the first direction
            d_[0] = 0;
            double s;
            if ((r = search_direction(0, &s)) != kContinue) return r;
            if (s <= 0) negate_column(0);
            if (n_ >= 2 && !(sf > 0.9 * d_[0] && 0.9 * sf < d_[0])) std::fill(d_ + 1, d_ + n_, 0.0);
            // The inner iterations start at the second direction; with a single
            // variable one iteration runs on the only direction, so that its
            // random step and its tolerance test apply too.
            for (int k = n_ == 1 ? 0 : 1; k < n_; ++k)
                if ((r = inner_iteration(k)) != kContinue) return r;
            if ((r = praxis_curve_step()) != kContinue) return r;
            new_axes();
        }
    }

    const int n_;              // number of variables
    const std::size_t rows_;   // n as a size
    std::vector<double> work_; // the work area: V, then nine vectors of n
    double *v_;                // direction matrix, column j is direction j
    double *q0_, *q1_;         // main-loop points of the two previous passes
    double *trial_;            // point of the last line value
    double *x_best_;           // best point evaluated
    double *d_;                // second-derivative estimates along the directions
    double *y_;                // start of the inner iteration, then its net step
    double *z_;                // components of the last random step
    double *prev_x_best_;      // x_best at the previous tolerance check
    double *e_;                // scratch of the decomposition

    double *x_;                // current point (the caller's array)
    praxis_func f_;
    void *f_data_;
    zefra_stopping *stop_;

    const double machep_;      // relative machine precision
    const double small_;       // machep^2
    const double vsmall_;      // small^2
    const double large_;       // 1 / small
    const double vlarge_;      // 1 / vsmall
    const double m2_;          // sqrt(machep)
    const double m4_;          // sqrt(m2)

    double f_cur_ = 0;         // value at x
    double f_best_ = 0;        // best value evaluated
    double prev_f_best_ = 0;   // f_best at the previous tolerance check
    double ldt_ = 0;           // damped length of the last conjugate-direction step
    double d_min_ = 0;         // smallest curvature estimate
    double t_ = 0;             // absolute step tolerance
    double t2_ = 0;            // current step tolerance, m2 |x| + t
    double h_ = 0;             // largest step of a line search
    long long n_line_ = 0;     // line searches completed
    int kt_ = 0;               // inner iterations without a large step
    bool illc_ = false;        // the problem looks ill-conditioned
    double qd0_ = 0, qd1_ = 0; // distances from x to q0 and to q1 along the curve
    double qf1_ = 0;           // value at q1
    double qa_ = 0, qb_ = 0, qc_ = 1; // coefficients of the last curve point
};

}  // namespace

extern "C" {

ZEFRA_EXPORT zefra_result praxis_(int n, double *x, praxis_func f, void *f_data,
                                  zefra_stopping *stop, double *minf, double t0, double machep,
                                  double h0) {
    if (n < 1 || !x || !f || !stop || !stop->nevals || !minf || !(machep > 0 && machep < 1))
        return ZEFRA_INVALID_ARGS;
    if (!std::isfinite(h0)) {
        zefra_stop_msg(stop, "PRAXIS needs a finite initial step, not %g", h0);
        return ZEFRA_INVALID_ARGS;
    }
    // A t0 that is not positive (NaN included) leaves the tolerance to the
    // stopping record; an infinite one would allow any step.
    if (std::isinf(t0) && t0 > 0) {
        zefra_stop_msg(stop, "PRAXIS needs a finite t0_tol, not %g", t0);
        return ZEFRA_INVALID_ARGS;
    }
    std::optional<Praxis> method;  // empty until the work area is obtained
    try {
        method.emplace(n, x, f, f_data, stop, machep);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
    return method->run(t0, h0, minf);
}

}  // extern "C"
