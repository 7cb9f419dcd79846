// Limited-memory BFGS with simple bounds (ZEFRA_LD_LBFGS): the direction is
// the negative gradient multiplied by the implicit inverse-Hessian
// approximation of the last mf steps and gradient differences (two-loop
// recursion), followed by a line search with cubic interpolation. Variables
// at a bound are held there until the sign of their gradient releases them.
#include <zefra/algorithms.h>

#include <new>

#include "tarvos.h"

namespace {

using namespace zefra_tarvos;

constexpr double kCurvatureTol = 0.8;  // tolp of the line search

class Lbfgs {
public:
    Lbfgs(int n, int mf, double *block, Iteration &it)
        : n_(n), mf_(mf), it_(it), xl_(block), xu_(xl_ + n), g_(xu_ + n), s_(g_ + n),
          xo_(s_ + n), go_(xo_ + pair_size(n, mf)), uo_(go_ + pair_size(n, mf)),
          vo_(uo_ + max_size(n, mf)) {}

    // Doubles needed for n variables and mf stored pairs.
    static std::size_t block_size(int n, int mf) {
        return 4 * static_cast<std::size_t>(n) + 2 * pair_size(n, mf) + 2 * max_size(n, mf);
    }

    double *lower() { return xl_; }
    double *upper() { return xu_; }

    void minimize(double *x) {
        it_.activate_start_bounds(x);
        it_.f = it_.evaluate(x, g_);
        if (it_.time_up()) return;
        for (;;) {
            if (it_.termination_test(g_) || it_.time_up()) return;
            if (it_.rmax > 0) it_.release_bounds(g_);
            if (!step(x)) return;
            // All active marks go; the bounds x sits on come back.
            tarvos_mxvine__(&n_, it_.ix);
            it_.activate_bounds(x);
        }
    }

private:
    static std::size_t pair_size(int n, int mf) {
        return max_size(static_cast<std::size_t>(n),
                        static_cast<std::size_t>(n) * static_cast<std::size_t>(mf));
    }

    // Direction and line search, again after a failed line search; false
    // when the run ends.
    bool step(double *x) {
        for (;;) {
            if (!direction()) return false;
            if (!it_.save_point(x, xo_, g_, go_, s_)) return it_.iterm == 0;
            it_.line_search(x, xo_, s_, g_, false);
            if (it_.iters > 0) {
                it_.take_step(x, xo_, g_, go_);
                return true;
            }
            it_.return_to_saved(x, xo_, g_, go_);
        }
    }

    // s = -H g over the stored pairs (newest in column 1); leaves column 1
    // free for the coming pair. Returns the norm of s, or -1 when a restart
    // is needed instead.
    double quasi_newton_direction() {
        const long long since_restart = static_cast<long long>(it_.nit) - it_.kit;
        int mm = static_cast<int>(std::min(since_restart, static_cast<long long>(mf_)));
        if (mm < 1) return -1;
        const double b = it_.dot(xo_, go_);  // curvature of the newest pair
        if (!(b > 0)) return -1;
        uo_[0] = 1 / b;
        tarvos_mxuneg__(&n_, g_, s_, it_.ix, &kBoundHandling);
        tarvos_mxdrcb__(&n_, &mm, xo_, go_, uo_, vo_, s_, it_.ix, &kBoundHandling);
        const double a = it_.dot(go_, go_);
        if (a > 0) {
            const double scale = b / a;  // initial inverse Hessian b/a I
            tarvos_mxvscl__(&n_, &scale, s_, s_);
        }
        tarvos_mxdrcf__(&n_, &mm, xo_, go_, uo_, vo_, s_, it_.ix, &kBoundHandling);
        const double snorm = std::sqrt(it_.dot(s_, s_));
        mm = std::min(mm + 1, mf_);
        tarvos_mxdrsu__(&n_, &mm, xo_, go_, uo_);
        return snorm;
    }

    // A descent direction in s; false when the run ends.
    bool direction() {
        for (;;) {
            const double gnorm = std::sqrt(it_.dot(g_, g_));
            double snorm = 0;
            if (it_.irest == 0) {
                snorm = quasi_newton_direction();
                if (snorm < 0) it_.irest = 1;
            }
            if (it_.irest != 0) {
                tarvos_mxuneg__(&n_, g_, s_, it_.ix, &kBoundHandling);
                it_.begin_restart();
                snorm = gnorm;
            }
            it_.p = it_.dot(g_, s_);
            it_.test_descent(gnorm, snorm);
            if (it_.iterm != 0 || it_.time_up()) return false;
            if (it_.irest == 0) return true;
        }
    }

    int n_;          // number of variables
    int mf_;         // number of stored pairs
    Iteration &it_;  // scalar state
    double *xl_, *xu_;  // bounds
    double *g_;         // gradient
    double *s_;         // direction
    double *xo_;        // stored steps; column 1 is the saved point during a line search
    double *go_;        // stored gradient differences; column 1 the saved gradient
    double *uo_;        // reciprocal curvatures 1 / (xo_i' go_i)
    double *vo_;        // work of the recursion
};

zefra_result plis(int n, zefra_func fun, void *data, const double *lb, const double *ub,
                  double *x, double *minf, zefra_stopping *stop, int mf) {
    mf = storage_pairs(n, mf, stop);
    Workspace w;
    if (!w.allocate(n, mf, [n](int m) { return Lbfgs::block_size(n, m); }))
        return ZEFRA_OUT_OF_MEMORY;
    default_tolerances(stop);
    Iteration it(n, fun, data, stop, w.ix.get(), nullptr, nullptr, kCurvatureTol,
                 gradient_limit(stop));
    Lbfgs method(n, mf, w.block.get(), it);
    it.xl = method.lower();
    it.xu = method.upper();
    setup_bounds(n, lb, ub, x, it.ix, method.lower(), method.upper());
    method.minimize(x);
    *minf = it.f;
    return result_of(it.iterm);
}

}  // namespace

extern "C" {

zefra_result tarvos_plis(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
                         double *x, double *minf, zefra_stopping *stop, int mf) {
    if (n <= 0 || !f || !lb || !ub || !x || !minf || !stop) return ZEFRA_INVALID_ARGS;
    try {
        return plis(n, f, f_data, lb, ub, x, minf, stop, mf);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
