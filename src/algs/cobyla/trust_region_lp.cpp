// The trust-region linear program of COBYLA, solved by an active-set method
// that keeps an orthogonal factor Z of the active constraint gradients up to
// date with plane rotations.
//
// Stage 1 looks for the shortest step that minimizes the greatest violation
// of the linearized constraints inside the ball |d| <= rho; stage 2 spends
// the remaining freedom on decreasing the linear model of the objective,
// which is treated as one more constraint (index m) that stays last in the
// active set, without increasing the greatest violation.
#include "algs/cobyla/cobyla.h"

#include <zefra/support.h>

#include <algorithm>
#include <cmath>

namespace zefra_cobyla {
namespace {

// Constants of the original single-precision code, widened to double.
constexpr double kTinyStep = static_cast<double>(1.0e-6f);     // relative size of a negligible dx_i
constexpr double kResidualTol1 = static_cast<double>(0.1f);    // residual rounding tests
constexpr double kResidualTol2 = static_cast<double>(0.2f);
constexpr int kStallLimit = 3;  // iterations without progress that end a stage

// s counts as zero when adding a tenth of it to the sum of the absolute
// values of its terms changes nothing at working precision.
bool negligible(double s, double sabs) {
    const double a1 = sabs + 0.1 * std::fabs(s);
    const double a2 = sabs + 0.2 * std::fabs(s);
    return sabs >= a1 || a1 >= a2;
}

double dot(int n, const double *u, const double *v) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += u[i] * v[i];
    return s;
}

// Z(·,j)ᵀv, or zero when it is lost in the rounding of its terms.
double projection(int n, const double *zj, const double *v) {
    double s = 0, sabs = 0;
    for (int i = 0; i < n; ++i) {
        const double t = zj[i] * v[i];
        s += t;
        sabs += std::fabs(t);
    }
    return negligible(s, sabs) ? 0.0 : s;
}

// Rotates the pair of columns (u, v) of Z: u ← alpha·v + beta·u, v ← alpha·u − beta·v.
void rotate(int n, double *u, double *v, double alpha, double beta) {
    for (int i = 0; i < n; ++i) {
        const double ui = u[i], vi = v[i];
        u[i] = alpha * vi + beta * ui;
        v[i] = alpha * ui - beta * vi;
    }
}

class TrustRegionLp {
public:
    TrustRegionLp(int n, int m, const Matrix &A, const double *b, double rho, double *dx,
                  LpWork &w)
        : n_(n), m_(m), A_(A), b_(b), rho_(rho), dx_(dx), w_(w) {}

    zefra_result solve(bool &full_step);

private:
    enum class Next { Iterate, EndStage, StartStage2, FullStep, Roundoff };

    Next iterate();
    Next add_constraint(int &kc);
    Next after_addition(int kc);
    Next delete_constraint();
    Next take_step();
    void move_to_end(int k);
    void start_stage2() {
        mcon_ = m_ + 1;
        k_sel_ = m_;
        w_.order[m_] = m_;
        w_.mult[m_] = 0;
    }
    void set_stage2_direction() {
        const double t = 1.0 / w_.zd[n_act_ - 1];
        const double *z = w_.Z.col(n_act_ - 1);
        for (int i = 0; i < n_; ++i) w_.dir[i] = t * z[i];
    }

    const int n_, m_;
    const Matrix &A_;
    const double *b_;
    const double rho_;
    double *dx_;
    LpWork &w_;

    int mcon_ = 0;       // constraints of the current stage: m (stage 1) or m+1 (stage 2)
    int n_act_ = 0;      // number of active constraints
    int k_sel_ = 0;      // position in order of the constraint to add or delete
    double viol_ = 0;    // greatest violation of the linearized constraints at dx
    double best_val_ = 0;  // best value of the stage's merit seen so far
    int n_act_best_ = 0;   // active-set size when best_val_ was recorded
    int stall_ = 0;        // iterations left without progress
};

zefra_result TrustRegionLp::solve(bool &full_step) {
    full_step = true;
    mcon_ = m_;
    n_act_ = 0;
    viol_ = 0;
    for (int j = 0; j < n_; ++j) {
        double *z = w_.Z.col(j);
        for (int i = 0; i < n_; ++i) z[i] = i == j ? 1.0 : 0.0;
        dx_[j] = 0;
    }
    if (m_ >= 1) {
        for (int k = 0; k < m_; ++k)
            if (b_[k] > viol_) {
                viol_ = b_[k];
                k_sel_ = k;
            }
        for (int k = 0; k < m_; ++k) {
            w_.order[k] = k;
            w_.mult[k] = viol_ - b_[k];
        }
    }
    if (viol_ == 0)
        start_stage2();
    else
        std::fill(w_.dir, w_.dir + n_, 0.0);

    // A safety net only: the stall counter ends every stage long before this.
    const long max_iterations = 100L * (n_ + m_ + 2) + 1000;
    // Stage 2 restarts after every step that stops short of the boundary; in
    // exact arithmetic that ends, but rounding (or non-finite models) can make
    // it restart for ever, so the iterations of all stages together are
    // bounded too.
    const long max_total_iterations = 20 * max_iterations;
    long total_iterations = 0;
    for (;;) {
        best_val_ = 0;
        stall_ = 0;
        Next next = Next::Iterate;
        for (long it = 0; next == Next::Iterate; ++it, ++total_iterations) {
            if (total_iterations >= max_total_iterations) return ZEFRA_ROUNDOFF_LIMITED;
            next = it < max_iterations ? iterate() : Next::EndStage;
        }
        switch (next) {
            case Next::FullStep:
                return ZEFRA_SUCCESS;
            case Next::Roundoff:
                return ZEFRA_ROUNDOFF_LIMITED;
            case Next::StartStage2:
                start_stage2();
                break;
            case Next::EndStage:
            default:
                if (mcon_ == m_) {
                    start_stage2();
                } else {
                    full_step = false;
                    return ZEFRA_SUCCESS;
                }
                break;
        }
    }
}

// One change of the active set followed by a step along the new direction.
TrustRegionLp::Next TrustRegionLp::iterate() {
    const double new_val = mcon_ == m_ ? viol_ : -dot(n_, dx_, A_.col(m_));
    if (stall_ == 0 || new_val < best_val_) {
        best_val_ = new_val;
        n_act_best_ = n_act_;
        stall_ = kStallLimit;
    } else if (n_act_ > n_act_best_) {
        n_act_best_ = n_act_;
        stall_ = kStallLimit;
    } else if (--stall_ == 0) {
        return Next::EndStage;
    }
    if (k_sel_ < n_act_) return delete_constraint();
    int kc = 0;
    const Next added = add_constraint(kc);
    if (added != Next::Iterate) return added;
    return after_addition(kc);
}

// Adds the constraint at position k_sel to the active set; when its gradient
// depends on the active ones, the constraint at the last active position leaves.
TrustRegionLp::Next TrustRegionLp::add_constraint(int &kc) {
    kc = w_.order[k_sel_];
    double *dx_new = w_.dx_new;
    std::copy(A_.col(kc), A_.col(kc) + n_, dx_new);
    double acc = 0;  // length of the new gradient's part outside the active span
    for (int k = n_ - 1; k >= n_act_; --k) {
        const double p = projection(n_, w_.Z.col(k), dx_new);
        if (acc == 0) {
            acc = p;
        } else {
            const double t = std::sqrt(p * p + acc * acc);
            const double alpha = p / t, beta = acc / t;
            acc = t;
            double *zk = w_.Z.col(k), *zk1 = w_.Z.col(k + 1);
            for (int i = 0; i < n_; ++i) {
                const double a = zk[i], c = zk1[i];
                zk[i] = alpha * a + beta * c;
                zk1[i] = alpha * c - beta * a;
            }
        }
    }
    if (acc != 0) {
        w_.zd[n_act_] = acc;
        w_.mult[k_sel_] = w_.mult[n_act_];
        w_.mult[n_act_] = 0;
        ++n_act_;
        return Next::Iterate;
    }

    // The multipliers of the linear combination, and the largest step along them
    // that keeps every active multiplier non-negative.
    double ratio = -1;
    for (int k = n_act_ - 1; k >= 0; --k) {
        const double q = projection(n_, w_.Z.col(k), dx_new);
        if (q != 0) {
            const double t = q / w_.zd[k];
            if (t > 0 && w_.order[k] < m_) {
                const double r = w_.mult[k] / t;
                if (ratio < 0 || r < ratio) ratio = r;
            }
            if (k >= 1) {
                const double *a = A_.col(w_.order[k]);
                for (int i = 0; i < n_; ++i) dx_new[i] -= t * a[i];
            }
            w_.mult_new[k] = t;
        } else {
            w_.mult_new[k] = 0;
        }
    }
    if (ratio < 0) return Next::EndStage;
    for (int k = 0; k < n_act_; ++k)
        w_.mult[k] = std::max(0.0, w_.mult[k] - ratio * w_.mult_new[k]);
    const double t = dot(n_, w_.Z.col(n_act_ - 1), A_.col(kc));
    if (t == 0) return Next::EndStage;
    w_.zd[n_act_ - 1] = t;
    w_.mult[k_sel_] = 0;
    w_.mult[n_act_ - 1] = ratio;
    return Next::Iterate;
}

// Puts the new constraint kc at the end of the active set (the objective stays
// last in stage 2) and updates the search direction.
TrustRegionLp::Next TrustRegionLp::after_addition(int kc) {
    int *order = w_.order;
    const int last = n_act_ - 1;
    order[k_sel_] = order[last];
    order[last] = kc;
    if (mcon_ > m_ && kc != m_) {
        const int k = last - 1;
        const double p = dot(n_, w_.Z.col(k), A_.col(kc));
        const double t = std::sqrt(p * p + w_.zd[last] * w_.zd[last]);
        const double alpha = w_.zd[last] / t, beta = p / t;
        w_.zd[last] = alpha * w_.zd[k];
        w_.zd[k] = t;
        rotate(n_, w_.Z.col(k), w_.Z.col(last), alpha, beta);
        order[last] = order[k];
        order[k] = kc;
        std::swap(w_.mult[k], w_.mult[last]);
    }
    if (mcon_ > m_) {
        set_stage2_direction();
    } else {
        const int kl = order[last];
        const double t = (dot(n_, w_.dir, A_.col(kl)) - 1) / w_.zd[last];
        const double *z = w_.Z.col(last);
        for (int i = 0; i < n_; ++i) w_.dir[i] -= t * z[i];
    }
    return take_step();
}

// Moves the active constraint at position k to the last active position,
// keeping Z orthogonal and the other constraints in their order.
void TrustRegionLp::move_to_end(int k) {
    int *order = w_.order;
    const int i_save = order[k];
    const double v_save = w_.mult[k];
    const int last = n_act_ - 1;
    while (k < last) {
        const int k1 = k + 1;
        const int kc = order[k1];
        const double p = dot(n_, w_.Z.col(k), A_.col(kc));
        const double t = std::sqrt(p * p + w_.zd[k1] * w_.zd[k1]);
        const double alpha = w_.zd[k1] / t, beta = p / t;
        w_.zd[k1] = alpha * w_.zd[k];
        w_.zd[k] = t;
        rotate(n_, w_.Z.col(k), w_.Z.col(k1), alpha, beta);
        order[k] = kc;
        w_.mult[k] = w_.mult[k1];
        k = k1;
    }
    order[last] = i_save;
    w_.mult[last] = v_save;
}

TrustRegionLp::Next TrustRegionLp::delete_constraint() {
    if (k_sel_ < n_act_ - 1) move_to_end(k_sel_);
    --n_act_;
    if (mcon_ > m_) {
        // Stage 2 keeps the objective's row active; should rounding (or
        // non-finite models) have removed every active row, there is no
        // direction left to follow.
        if (n_act_ == 0) return Next::EndStage;
        set_stage2_direction();
    } else {
        const double *z = w_.Z.col(n_act_);
        const double t = dot(n_, w_.dir, z);
        for (int i = 0; i < n_; ++i) w_.dir[i] -= t * z[i];
    }
    return take_step();
}

// Moves along dir to the trust-region boundary, or less when the violation
// vanishes or a multiplier or residual would change sign first.
TrustRegionLp::Next TrustRegionLp::take_step() {
    double dd = rho_ * rho_;  // squared length left to the boundary
    double sd = 0, ss = 0;
    for (int i = 0; i < n_; ++i) {
        if (std::fabs(dx_[i]) >= rho_ * kTinyStep) dd -= dx_[i] * dx_[i];
        sd += dx_[i] * w_.dir[i];
        ss += w_.dir[i] * w_.dir[i];
    }
    if (dd <= 0) return Next::EndStage;
    double t = std::sqrt(ss * dd);
    if (std::fabs(sd) >= t * kTinyStep) t = std::sqrt(ss * dd + sd * sd);
    const double full_len = dd / (t + sd);
    double step = full_len;
    if (mcon_ == m_) {
        const double a1 = step + 0.1 * viol_;
        const double a2 = step + 0.2 * viol_;
        if (step >= a1 || a1 >= a2) return Next::StartStage2;
        step = std::min(step, viol_);
    }
    if (zefra_isinf(step)) return Next::Roundoff;

    double *dx_new = w_.dx_new;
    double *mult_new = w_.mult_new;
    const int *order = w_.order;
    for (int i = 0; i < n_; ++i) dx_new[i] = dx_[i] + step * w_.dir[i];
    double viol_old = 0;
    if (mcon_ == m_) {
        viol_old = viol_;
        viol_ = 0;
        for (int k = 0; k < n_act_; ++k) {
            const int kc = order[k];
            viol_ = std::max(viol_, b_[kc] - dot(n_, A_.col(kc), dx_new));
        }
    }
    for (int k = n_act_ - 1; k >= 0; --k) {
        mult_new[k] = projection(n_, w_.Z.col(k), dx_new) / w_.zd[k];
        if (k >= 1) {
            const double *a = A_.col(order[k]);
            for (int i = 0; i < n_; ++i) dx_new[i] -= mult_new[k] * a[i];
        }
    }
    if (mcon_ > m_) mult_new[n_act_ - 1] = std::max(0.0, mult_new[n_act_ - 1]);
    for (int i = 0; i < n_; ++i) dx_new[i] = dx_[i] + step * w_.dir[i];
    for (int k = n_act_; k < mcon_; ++k) {
        const int kc = order[k];
        const double *a = A_.col(kc);
        double sum = viol_ - b_[kc];
        double sum_abs = viol_ + std::fabs(b_[kc]);
        for (int i = 0; i < n_; ++i) {
            const double term = a[i] * dx_new[i];
            sum += term;
            sum_abs += std::fabs(term);
        }
        const double a1 = sum_abs + kResidualTol1 * std::fabs(sum);
        const double a2 = sum_abs + kResidualTol2 * std::fabs(sum);
        if (sum_abs >= a1 || a1 >= a2) sum = 0;
        mult_new[k] = sum;
    }

    // The fraction of the step that keeps every multiplier and residual >= 0.
    double ratio = 1;
    k_sel_ = -1;
    for (int k = 0; k < mcon_; ++k)
        if (mult_new[k] < 0) {
            const double r = w_.mult[k] / (w_.mult[k] - mult_new[k]);
            if (r < ratio) {
                ratio = r;
                k_sel_ = k;
            }
        }
    const double keep = 1 - ratio;
    for (int i = 0; i < n_; ++i) dx_[i] = keep * dx_[i] + ratio * dx_new[i];
    for (int k = 0; k < mcon_; ++k)
        w_.mult[k] = std::max(0.0, keep * w_.mult[k] + ratio * mult_new[k]);
    if (mcon_ == m_) viol_ = viol_old + ratio * (viol_ - viol_old);
    if (k_sel_ >= 0) return Next::Iterate;
    if (step == full_len) return Next::FullStep;
    return Next::StartStage2;
}

}  // namespace

zefra_result trust_region_step(int n, int m, const Matrix &A, const double *b, double rho,
                               double *dx, bool &full_step, LpWork &w) {
    TrustRegionLp lp(n, m, A, b, rho, dx, w);
    return lp.solve(full_step);
}

}  // namespace zefra_cobyla
