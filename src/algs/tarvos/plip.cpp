// Shifted limited-memory variable metric with simple bounds (ZEFRA_LD_VAR1,
// ZEFRA_LD_VAR2). The inverse-Hessian approximation is H = zeta I + XM XM'
// with a scalar shift zeta and at most mf columns in XM: while XM has room,
// each accepted step appends a column; once it is full, each step rewrites
// XM in place by a shifted rank-one or rank-two update.
#include <zefra/algorithms.h>

#include <new>
#include <vector>

#include "tarvos.h"

namespace {

using namespace zefra_tarvos;

constexpr double kCurvatureTol = 0.9;  // tolp of the line search
constexpr int kCorrection = 4;         // met2: correction parameter of the full update
constexpr int kShiftFormula = 4;       // met3: formula of the new shift
constexpr int kRankOne = 1;            // method (met5) of the rank-one update

class ShiftedVariableMetric : public MethodShell<ShiftedVariableMetric> {
public:
    static constexpr bool kLdEachTrial = false;

    ShiftedVariableMetric(int n, int mf, int rank, double *block, Iteration &it)
        : MethodShell(it), n_(n), mf_(mf), rank_(rank), xl_(block), xu_(xl_ + n), g_(xu_ + n),
          s_(g_ + n), xo_(s_ + n), go_(xo_ + n), so_(go_ + n) {
        const std::size_t len = static_cast<std::size_t>(n);
        xm_.resize(len);  // room for one column, as with no storage
        xr_.resize(len);
        gr_.resize(len);
    }

    // Doubles of the vectors of length n.
    static std::size_t block_size(int n) { return 7 * static_cast<std::size_t>(n); }
    // Doubles of a block that would hold XM with mf columns as well.
    static std::size_t full_size(int n, int mf) {
        return block_size(n) + matrix_size(n, mf) + 2 * max_size(n, mf);
    }

    bool ok() const { return true; }
    double *lower() { return xl_; }
    double *upper() { return xu_; }

    // The steps of the shell.
    double *gradient() { return g_; }
    double *direction_vector() { return s_; }
    double *saved_point() { return xo_; }
    double *saved_gradient() { return go_; }
    void before_test() {}
    void release(double *) {
        if (it_.rmax > 0) it_.release_bounds(g_);
    }
    void accept_step(double *x) { update(x); }
    // Bounds reached become active; only a release frees them.
    void after_step(double *x) { it_.activate_bounds(x); }

    // s = -H g; false when the run ends.
    bool direction(double *) {
        for (;;) {
            if (it_.irest > 0) {
                it_.ld = std::min(it_.ld, 1);
                m_ = 0;
                zeta_ = 1;
                if (!it_.begin_restart()) return false;
            }
            if (it_.time_up()) return false;
            const double gnorm = std::sqrt(it_.dot(g_, g_));
            tarvos_mxuneg__(&n_, g_, s_, it_.mask_ix(), it_.mask_job());
            tarvos_mxdrmm__(&n_, &m_, xm_.data(), s_, gr_.data());
            tarvos_mxdcmd__(&n_, &m_, xm_.data(), gr_.data(), &zeta_, s_, s_);
            tarvos_mxuzer__(&n_, s_, it_.mask_ix(), it_.mask_job());
            const double snorm = std::sqrt(it_.dot(s_, s_));
            it_.p = it_.dot(g_, s_);
            it_.test_descent(gnorm, snorm);
            if (it_.time_up()) return false;
            if (it_.irest == 0) return true;
        }
    }

private:
    static std::size_t matrix_size(int n, int mf) {
        return max_size(static_cast<std::size_t>(n),
                        static_cast<std::size_t>(n) * static_cast<std::size_t>(mf));
    }

    // The update of XM and zeta from the accepted step.
    void update(double *x) {
        tarvos_mxuneg__(&n_, go_, s_, it_.mask_ix(), it_.mask_job());  // go still holds the old gradient
        it_.take_step(x, xo_, g_, go_);
        int iterh = 0;
        if (m_ < mf_ && !room_for_column()) mf_ = m_;  // the storage ends here
        if (m_ < mf_) {
            tarvos_pulsp3__(&n_, &m_, &mf_, xm_.data(), gr_.data(), xo_, go_, &it_.r, &it_.po,
                            &zeta_, &iterh, &kShiftFormula);
        } else {
            tarvos_pulvp3__(&n_, &m_, xm_.data(), xr_.data(), gr_.data(), s_, so_, xo_, go_,
                            &it_.r, &it_.po, &zeta_, &iterh, &kCorrection, &kShiftFormula, &rank_);
        }
    }

    // XM grows as columns arrive (doubling its room up to mf columns), and
    // xr and gr with it; false when the room for column m+1 cannot be had.
    bool room_for_column() {
        const std::size_t len = static_cast<std::size_t>(n_);
        const std::size_t cols = static_cast<std::size_t>(m_) + 1;
        if (xm_.size() >= cols * len) return true;
        try {
            const std::size_t room =
                std::min(static_cast<std::size_t>(mf_), std::max(2 * (xm_.size() / len), cols));
            xm_.resize(room * len);
            xr_.resize(std::max(len, room));
            gr_.resize(std::max(len, room));
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    int n_;            // number of variables
    int mf_;           // most columns of XM
    int rank_;         // 1: rank-one update, else rank two
    int m_ = 0;        // columns of XM in use
    double zeta_ = 1;  // shift of the inverse-Hessian approximation
    double *xl_, *xu_; // bounds
    double *g_;        // gradient
    double *s_;        // direction, then work of the update
    double *xo_;       // saved point, then the step
    double *go_;       // saved gradient, then the gradient difference
    double *so_;       // work of the full update
    std::vector<double> xm_;       // XM, column by column
    std::vector<double> xr_, gr_;  // XM' times a vector
};

}  // namespace

extern "C" {

zefra_result tarvos_plip(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
                         double *x, double *minf, zefra_stopping *stop, int mf, int method) {
    return guarded_entry(n, f, lb, ub, x, minf, stop, [&] {
        const int rank = method == kRankOne ? kRankOne : 2;
        return run_method<ShiftedVariableMetric>(n, f, f_data, lb, ub, x, minf, stop, mf,
                                                 kCurvatureTol, gradient_limit(stop), rank);
    });
}

}  // extern "C"
