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

class Lbfgs : public MethodShell<Lbfgs> {
public:
    static constexpr bool kLdEachTrial = false;

    Lbfgs(int n, int mf, double *block, Iteration &it)
        : MethodShell(it), n_(n), mf_(mf), pairs_(n, mf), xl_(block), xu_(xl_ + n), g_(xu_ + n),
          s_(g_ + n) {}

    // Doubles of the vectors of length n.
    static std::size_t block_size(int n) { return 4 * static_cast<std::size_t>(n); }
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
    // The newest column holds the saved point, then the new pair.
    double *saved_point() { return pairs_.a(0); }
    double *saved_gradient() { return pairs_.b(0); }
    void before_test() {}
    void release(double *) {
        if (it_.rmax > 0) it_.release_bounds(g_);
    }
    void accept_step(double *x) { it_.take_step(x, pairs_.a(0), g_, pairs_.b(0)); }
    void after_step(double *x) {
        // All active marks go; the bounds x sits on come back.
        tarvos_mxvine__(&n_, it_.ix);
        it_.activate_bounds(x);
    }

    // A descent direction in s; false when the run ends.
    bool direction(double *) {
        for (;;) {
            const double gnorm = std::sqrt(it_.dot(g_, g_));
            double snorm = 0;
            if (it_.irest == 0) {
                snorm = quasi_newton_direction();
                if (snorm < 0) it_.irest = 1;
            }
            if (it_.irest != 0) {
                tarvos_mxuneg__(&n_, g_, s_, it_.mask_ix(), it_.mask_job());
                it_.begin_restart();
                snorm = gnorm;
            }
            it_.p = it_.dot(g_, s_);
            it_.test_descent(gnorm, snorm);
            if (it_.iterm != 0 || it_.time_up()) return false;
            if (it_.irest == 0) return true;
        }
    }

private:
    static std::size_t pair_size(int n, int mf) {
        return max_size(static_cast<std::size_t>(n),
                        static_cast<std::size_t>(n) * static_cast<std::size_t>(mf));
    }

    // s = -H g over the stored pairs (newest in column 1); leaves column 1
    // free for the coming pair. Returns the norm of s, or -1 when a restart
    // is needed instead.
    double quasi_newton_direction() {
        const long long since_restart = static_cast<long long>(it_.nit) - it_.kit;
        // The storage size, or the columns there are when no more could be had.
        const int mf = std::min(mf_, pairs_.capacity());
        int mm = static_cast<int>(std::min(since_restart, static_cast<long long>(mf)));
        if (mm < 1) return -1;
        const double b = it_.dot(pairs_.a(0), pairs_.b(0));  // curvature of the newest pair
        if (!(b > 0)) return -1;
        // Pairs are stored since the last restart, one per iteration: the
        // columns there are hold them all.
        mm = std::min(mm, pairs_.count());
        pairs_.u(0) = 1 / b;
        tarvos_mxuneg__(&n_, g_, s_, it_.mask_ix(), it_.mask_job());
        pairs_.backward(mm, s_, it_.mask_ix(), it_.mask_job());
        const double a = it_.dot(pairs_.b(0), pairs_.b(0));
        if (a > 0) {
            const double scale = b / a;  // initial inverse Hessian b/a I
            tarvos_mxvscl__(&n_, &scale, s_, s_);
        }
        pairs_.forward(mm, s_, it_.mask_ix(), it_.mask_job());
        const double snorm = std::sqrt(it_.dot(s_, s_));
        pairs_.shift(std::min(mm + 1, mf));
        return snorm;
    }

    int n_;          // number of variables
    int mf_;         // number of stored pairs
    // Stored steps (a) and gradient differences (b) with their reciprocal
    // curvatures 1 / (a_i' b_i); column 0 is the saved point and gradient
    // during a line search.
    PairRing pairs_;
    double *xl_, *xu_;  // bounds
    double *g_;         // gradient
    double *s_;         // direction
};

}  // namespace

extern "C" {

zefra_result tarvos_plis(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
                         double *x, double *minf, zefra_stopping *stop, int mf) {
    return guarded_entry(n, f, lb, ub, x, minf, stop, [&] {
        return run_method<Lbfgs>(n, f, f_data, lb, ub, x, minf, stop, mf, kCurvatureTol,
                                 gradient_limit(stop));
    });
}

}  // extern "C"
