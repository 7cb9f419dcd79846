// Truncated Newton with simple bounds (ZEFRA_LD_TNEWTON and its restart and
// preconditioned variants). Each direction is an inexact solution of the
// Newton equation H s = -g by conjugate gradients, every Hessian-vector
// product replaced by a forward difference of gradients along the CG vector.
// Optionally a restart falls back to the negative gradient, and the CG
// iteration is preconditioned by the limited-memory BFGS matrix of the last
// mf accepted steps.
#include <zefra/algorithms.h>

#include <new>

#include "tarvos.h"

namespace {

using namespace zefra_tarvos;

constexpr double kCurvatureTol = 0.9;   // tolp of the line search
constexpr double kForcingCap = 0.8;     // eps: largest forcing term
constexpr double kForcingSwitch = 0.01; // forcing terms above this are capped by 1/nit
constexpr double kDifferenceStep = 1e-15;  // eta0: squared length of the difference step
constexpr int kExtraCgSteps = 3;        // at most n + 3 CG steps

class TruncatedNewton : public MethodShell<TruncatedNewton> {
public:
    static constexpr bool kLdEachTrial = true;

    TruncatedNewton(int n, int mf, bool gradient_restart, bool preconditioned, double *block,
                    Iteration &it)
        : MethodShell(it), n_(n), mf_(mf), gradient_restart_(gradient_restart),
          preconditioned_(preconditioned), pairs_(n, mf), xl_(block), xu_(xl_ + n), g_(xu_ + n), gn_(g_ + n),
          s_(gn_ + n), xo_(s_ + n), go_(xo_ + n), xs_(go_ + n), gs_(xs_ + n) {}

    // Doubles of the vectors of length n.
    static std::size_t block_size(int n) { return 9 * static_cast<std::size_t>(n); }
    // Doubles of a block that would hold mf stored pairs as well.
    static std::size_t full_size(int n, int mf) {
        return block_size(n) + 2 * pair_size(n, mf) + 2 * max_size(n, mf);
    }

    bool ok() const { return pairs_.ok(); }
    double *lower() { return xl_; }
    double *upper() { return xu_; }

    // The steps of the shell.
    double *gradient() { return g_; }
    double *direction_vector() { return s_; }
    double *saved_point() { return xo_; }
    double *saved_gradient() { return go_; }
    void before_test() { tarvos_mxvcop__(&n_, g_, gn_); }
    // Releases bounds on the gradient of the current point (a release
    // restarts the method), which xo keeps.
    void release(double *x) {
        it_.release_bounds(gn_);
        if (it_.umax > kReleaseRatio * it_.gmax) it_.irest = std::max(it_.irest, 1);
        tarvos_mxvcop__(&n_, x, xo_);
    }
    void accept_step(double *x) {
        it_.take_step(x, xo_, g_, go_);
        if (preconditioned_) store_pair();
    }
    // A step that activated a bound restarts the method.
    void after_step(double *x) {
        it_.activate_bounds(x);
        if (it_.inew > 0) it_.irest = std::max(it_.irest, 1);
    }

    // The accepted step and gradient difference become the newest pair.
    void store_pair() {
        // The storage size, or the columns there are when no more could be had.
        mx_ = std::min(mx_ + 1, std::min(mf_, pairs_.capacity()));
        pairs_.shift(mx_);
        tarvos_mxvcop__(&n_, xo_, pairs_.a(0));
        tarvos_mxvcop__(&n_, go_, pairs_.b(0));
    }

    // A descent direction in s from the current point xo (gradient gn);
    // x and g are back at that point afterwards. False when the run ends.
    bool direction(double *x) {
        for (;;) {
            double gnorm, snorm;
            bool restarted_with_gradient = false;
            if (it_.irest > 0) {
                if (!it_.begin_restart()) return false;
                mx_ = 0;
                if (gradient_restart_) {
                    tarvos_mxuneg__(&n_, gn_, s_, it_.mask_ix(), it_.mask_job());
                    gnorm = snorm = std::sqrt(it_.dot(gn_, gn_));
                    restarted_with_gradient = true;
                }
            }
            if (!restarted_with_gradient) conjugate_gradient(x, &gnorm, &snorm);
            tarvos_mxvcop__(&n_, xo_, x);
            tarvos_mxvcop__(&n_, gn_, g_);
            it_.p = it_.dot(gn_, s_);
            it_.test_descent(gnorm, snorm);
            it_.ld = it_.kd;
            if (it_.iterm != 0 || it_.time_up()) return false;
            if (it_.irest == 0) return true;
        }
    }

private:
    static std::size_t pair_size(int n, int mf) {
        return max_size(static_cast<std::size_t>(n),
                        static_cast<std::size_t>(n) * static_cast<std::size_t>(mf));
    }

    // The preconditioner's curvature b = xm_1'gm_1 and scale a = gm_1'gm_1;
    // b = 0 when there is no usable pair.
    void prepare_preconditioner() {
        b_ = 0;
        if (!preconditioned_ || mx_ <= 0) return;
        const double b = it_.dot(pairs_.a(0), pairs_.b(0));
        if (!(b > 0)) return;
        b_ = b;
        pairs_.u(0) = 1 / b;
        a_ = it_.dot(pairs_.b(0), pairs_.b(0));
    }

    // v = (limited-memory BFGS inverse) v.
    void precondition(double *v) {
        pairs_.backward(mx_, v, it_.mask_ix(), it_.mask_job());
        if (a_ > 0) {
            const double scale = b_ / a_;
            tarvos_mxvscl__(&n_, &scale, v, v);
        }
        pairs_.forward(mx_, v, it_.mask_ix(), it_.mask_job());
    }

    // Inexact Newton direction s by (preconditioned) conjugate gradients
    // from s = 0; each Hessian-vector product is a gradient difference.
    void conjugate_gradient(double *x, double *gnorm, double *snorm) {
        const int *ix = it_.mask_ix();
        const int *job = it_.mask_job();
        const double rho1 = it_.dot(gn_, gn_);  // squared norm of the gradient
        *gnorm = std::sqrt(rho1);
        double par = std::min(kForcingCap, std::sqrt(*gnorm));  // forcing term
        if (par > kForcingSwitch) par = std::min(par, 1.0 / it_.nit);
        const double zero = 0;
        tarvos_mxvset__(&n_, &zero, s_);
        tarvos_mxuneg__(&n_, gn_, gs_, ix, job);  // residual
        tarvos_mxvcop__(&n_, gs_, xs_);                       // search vector
        *snorm = 0;
        prepare_preconditioner();
        if (b_ > 0) precondition(xs_);
        double rho = it_.dot(gs_, xs_);
        const int max_steps = n_ > INT_MAX - kExtraCgSteps ? INT_MAX : n_ + kExtraCgSteps;
        for (int step = 1;; ++step) {
            const double xsxs = it_.dot(xs_, xs_);
            // A vanishing or non-finite search vector ends the iteration
            // like a direction of non-positive curvature.
            double alf = 0;  // curvature of H along xs
            double h = 0;    // difference step
            if (xsxs > 0 && std::isfinite(xsxs)) {
                h = std::sqrt(kDifferenceStep / xsxs);
                tarvos_mxudir__(&n_, &h, xs_, xo_, x, ix, job);
                it_.evaluate(x, g_);  // only the gradient is used
                const double inv_h = 1 / h;
                tarvos_mxvdif__(&n_, g_, gn_, go_);
                tarvos_mxvscl__(&n_, &inv_h, go_, go_);
                alf = it_.dot(xs_, go_);
            }
            if (!(alf > 1 / kBoundLimit)) {
                if (step == 1) {
                    tarvos_mxuneg__(&n_, gn_, s_, ix, job);
                    *snorm = *gnorm;
                }
                return;
            }
            alf = rho / alf;
            const double malf = -alf;
            tarvos_mxudir__(&n_, &alf, xs_, s_, s_, ix, job);
            tarvos_mxudir__(&n_, &malf, go_, gs_, gs_, ix, job);
            double rho2 = it_.dot(gs_, gs_);
            *snorm = std::sqrt(it_.dot(s_, s_));
            if (rho2 <= par * par * rho1 || step >= max_steps) return;
            if (preconditioned_ && b_ > 0) {
                tarvos_mxvcop__(&n_, gs_, go_);
                precondition(go_);
                rho2 = it_.dot(gs_, go_);
                const double beta = rho2 / rho;
                tarvos_mxudir__(&n_, &beta, xs_, go_, xs_, ix, job);
            } else {
                const double beta = rho2 / rho;
                tarvos_mxudir__(&n_, &beta, xs_, gs_, xs_, ix, job);
            }
            rho = rho2;
        }
    }

    int n_;                  // number of variables
    int mf_;                 // most stored pairs
    bool gradient_restart_;  // a restart takes -g instead of CG
    bool preconditioned_;    // CG preconditioned by the stored pairs
    int mx_ = 0;             // stored pairs in use
    double b_ = 0, a_ = 0;   // curvature and scale of the newest pair (preconditioner)
    // Stored steps (a) and gradient differences (b), newest first, with
    // their reciprocal curvatures.
    PairRing pairs_;
    double *xl_, *xu_;       // bounds
    double *g_;              // gradient at the trial point
    double *gn_;             // gradient at the current point
    double *s_;              // direction
    double *xo_;             // current point, later the step
    double *go_;             // gradient differences, later that of the step
    double *xs_;             // CG search vector
    double *gs_;             // CG residual
};

}  // namespace

extern "C" {

zefra_result tarvos_pnet(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
                         double *x, double *minf, zefra_stopping *stop, int mf, int mos1,
                         int mos2) {
    return guarded_entry(n, f, lb, ub, x, minf, stop, [&] {
        // The budget is enforced by the evaluation test alone.
        return run_method<TruncatedNewton>(n, f, f_data, lb, ub, x, minf, stop, mf,
                                           kCurvatureTol, INT_MAX, mos1 > 1, mos2 > 1);
    });
}

}  // extern "C"
