// Sbplx: the Subplex method, Nelder-Mead on a sequence of small subspaces.
//
// Each cycle sorts the coordinates by how far they moved in the previous
// cycle, splits them into consecutive subspaces of 1 to 5 coordinates, runs
// the Nelder-Mead core on each subspace in turn with the other coordinates
// frozen, and then rescales and re-signs the steps for the next cycle.
// With a batch evaluator in the run, each subspace run hands it its sets
// (see the Nelder-Mead core) as full points, the frozen coordinates filled in.

#include <zefra/rescale.h>
#include <zefra/support.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "neldermead.h"
#include "support/batch.h"

extern "C" {
ZEFRA_EXPORT int sbplx_verbose = 0;
}

namespace {

constexpr double psi = 0.25;     // simplex reduction factor, and step fraction of the x test
constexpr double omega = 0.1;    // smallest step scale (the largest is 1 / omega)
constexpr int min_subspace = 2;  // smallest subspace chosen by the goodness rule
constexpr int max_subspace = 5;  // largest subspace
constexpr std::size_t subspace_block = 4 * max_subspace;  // xs, xsstep, lbs, ubs

// The objective of one subspace: the caller's x with the subspace's
// coordinates replaced by the subspace point.
struct Subspace {
    const int *perm;  // coordinate order of the cycle
    int is;           // first sorted position of the subspace
    int n;            // full dimension
    double *x;        // the caller's x, updated in place
    zefra_func f;
    void *f_data;
};

double subspace_objective(unsigned ns, const double *xs, double *, void *data) {
    const auto *s = static_cast<const Subspace *>(data);
    for (unsigned k = 0; k < ns; ++k) s->x[s->perm[s->is + static_cast<int>(k)]] = xs[k];
    return s->f(static_cast<unsigned>(s->n), s->x, nullptr, s->f_data);
}

// The batch evaluator of one subspace: each subspace point completed with the
// frozen coordinates of the caller's x, then the run's batch evaluator on as
// many full points at a time as the buffer holds.
struct SubspaceBatch {
    const Subspace *subspace;
    const zefra_stopping *stop;  // the run's record, with its batch evaluator
    double *points;              // room for capacity full points
    unsigned capacity;
};

void subspace_batch(unsigned m, double *result, unsigned ns, const double *xs, void *data) {
    const auto *b = static_cast<const SubspaceBatch *>(data);
    const Subspace &s = *b->subspace;
    const std::size_t n = static_cast<std::size_t>(s.n);
    for (unsigned first = 0; first < m; first += b->capacity) {
        const unsigned count = std::min(b->capacity, m - first);
        for (unsigned j = 0; j < count; ++j) {
            double *full = b->points + j * n;
            std::copy(s.x, s.x + n, full);
            const double *point = xs + static_cast<std::size_t>(first + j) * ns;
            for (unsigned k = 0; k < ns; ++k) full[s.perm[s.is + static_cast<int>(k)]] = point[k];
        }
        b->stop->batch(count, result + first, static_cast<unsigned>(n), b->points,
                       b->stop->batch_data);
    }
}

// Coordinates that moved more in the last cycle come first.
int progress_compare(void *dx_, const void *i_, const void *j_) {
    const auto *dx = static_cast<const double *>(dx_);
    const double di = std::fabs(dx[*static_cast<const int *>(i_)]);
    const double dj = std::fabs(dx[*static_cast<const int *>(j_)]);
    if (di > dj) return -1;
    if (di < dj) return 1;
    return 0;
}

double l1_norm(int n, const double *v) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += std::fabs(v[i]);
    return s;
}

class Subplex : private zefra_neldermead::RunProblem {
public:
    Subplex(const zefra_neldermead::RunProblem &problem, const double *xstep0,
            std::vector<double> &work, std::vector<int> &perm, std::vector<double> &batch_points)
        : RunProblem(problem),
          xstep_(work.data()),
          xprev_(xstep_ + n_),
          dx_(xprev_ + n_),
          xs_(dx_ + n_),
          xsstep_(xs_ + max_subspace),
          lbs_(xsstep_ + max_subspace),
          ubs_(lbs_ + max_subspace),
          nm_scratch_(ubs_ + max_subspace),
          perm_(perm.data()),
          batch_points_(batch_points) {
        std::copy(xstep0, xstep0 + n_, xstep_);
        std::fill(dx_, dx_ + n_, 0.0);
        std::copy(x_, x_ + n_, xprev_);
    }

    zefra_result minimize() {
        for (;;) {
            zefra_result r = cycle();
            if (r != keep_going) return r;
            if (zefra_stop_ftol(stop_, *minf_, *minf_ + fdiff_max_)) return ZEFRA_FTOL_REACHED;
            if (zefra_stop_x(stop_, x_, xprev_) && !steps_significant()) return ZEFRA_XTOL_REACHED;
            for (int i = 0; i < n_; ++i) dx_[i] = x_[i] - xprev_[i];
            rescale_steps();
            std::copy(x_, x_ + n_, xprev_);
        }
    }

private:
    // "Continue" from a cycle; Sbplx itself never returns SUCCESS.
    static constexpr zefra_result keep_going = ZEFRA_SUCCESS;

    // One pass over all coordinates, subspace by subspace.
    zefra_result cycle() {
        std::iota(perm_, perm_ + n_, 0);
        zefra_qsort_r(perm_, static_cast<std::size_t>(n_), sizeof(int), dx_, progress_compare);
        const double normdx = l1_norm(n_, dx_);  // total progress of the last cycle
        double normi = 0;  // progress of the coordinates already assigned this cycle
        fdiff_max_ = 0;
        subspaces_ = 0;
        int i = 0;
        while (i + min_subspace < n_) {
            const int nk = std::min(i + max_subspace, n_);
            double norm = normi + std::fabs(dx_[perm_[i]]);  // progress of positions 0..k
            int ns = min_subspace;
            double best = -HUGE_VAL;  // best goodness so far
            for (int k = i + 1; k < nk; ++k) {
                norm += std::fabs(dx_[perm_[k]]);
                const int rest = n_ - (k + 1);  // coordinates left after this split
                if (rest >= min_subspace) {
                    const double goodness = norm / (k + 1) - (normdx - norm) / rest;
                    if (goodness > best) {
                        best = goodness;
                        ns = k + 1 - i;
                    }
                }
            }
            for (int k = i; k < i + ns; ++k) normi += std::fabs(dx_[perm_[k]]);
            const zefra_result r = solve_subspace(i, ns, false);
            if (r != keep_going) return r;
            i += ns;
        }
        return solve_subspace(i, n_ - i, true);
    }

    // Nelder-Mead over sorted positions i .. i + ns - 1, the rest frozen.
    zefra_result solve_subspace(int i, int ns, bool last) {
        for (int k = 0; k < ns; ++k) {
            const int c = perm_[i + k];
            xs_[k] = x_[c];
            xsstep_[k] = xstep_[c];
            lbs_[k] = lb_[c];
            ubs_[k] = ub_[c];
        }
        const int evals_before = *stop_->nevals;
        Subspace subspace{perm_, i, n_, x_, f_, f_data_};
        // The subspace run sees the batch evaluator of its own points.
        const std::size_t capacity = batch_points_.size() / static_cast<std::size_t>(n_);
        SubspaceBatch batch{&subspace, stop_, batch_points_.data(),
                            static_cast<unsigned>(capacity)};
        zefra_stopping subspace_stop;
        zefra_stopping *nm_stop = stop_;
        if (zefra::support::has_batch(stop_)) {
            subspace_stop = *stop_;
            subspace_stop.batch = batch.capacity > 0 ? subspace_batch : nullptr;
            subspace_stop.batch_data = &batch;
            nm_stop = &subspace_stop;
        }
        double fdiff = HUGE_VAL;  // spread of the subspace simplex values
        const zefra_result r = nldrmd_minimize_(ns, subspace_objective, &subspace, lbs_, ubs_, xs_,
                                                minf_, xsstep_, nm_stop, psi, nm_scratch_, &fdiff);
        ++subspaces_;
        fdiff_max_ = std::max(fdiff_max_, fdiff);
        if (sbplx_verbose)
            std::printf(last ? "sbplx: %d NM iterations for (%d,%d) subspace\n"
                             : "%d NM iterations for (%d,%d) subspace\n",
                        *stop_->nevals - evals_before, i, ns);
        for (int k = 0; k < ns; ++k) x_[perm_[i + k]] = xs_[k];
        if (r == ZEFRA_XTOL_REACHED) return keep_going;
        if (r == ZEFRA_FAILURE) return ZEFRA_XTOL_REACHED;  // degenerate starting simplex
        return r;
    }

    // Some step is still larger than the x tolerances allow.
    bool steps_significant() const {
        for (int j = 0; j < n_; ++j) {
            const double step = psi * std::fabs(xstep_[j]);
            const double abs_tol = stop_->xtol_abs ? stop_->xtol_abs[j] : 0;
            if (step > abs_tol && step > stop_->xtol_rel * std::fabs(x_[j])) return true;
        }
        return false;
    }

    // Next cycle's steps: scaled by the progress made, pointing the way each
    // coordinate moved (or reversed when it did not move).
    void rescale_steps() {
        double scale = psi;
        if (subspaces_ != 1) {
            scale = l1_norm(n_, dx_) / l1_norm(n_, xstep_);
            if (scale < omega) scale = omega;
            if (scale > 1 / omega) scale = 1 / omega;
        }
        if (sbplx_verbose) std::printf("sbplx: stepsize scale factor = %g\n", scale);
        for (int i = 0; i < n_; ++i)
            xstep_[i] = dx_[i] == 0 ? -(xstep_[i] * scale)
                                    : std::copysign(std::fabs(xstep_[i] * scale), dx_[i]);
    }

    double *const xstep_;       // current steps
    double *const xprev_;       // x at the start of the cycle
    double *const dx_;          // progress of the last cycle
    double *const xs_;          // subspace point
    double *const xsstep_;      // subspace steps
    double *const lbs_;         // subspace lower bounds
    double *const ubs_;         // subspace upper bounds
    double *const nm_scratch_;  // Nelder-Mead scratch for the largest subspace
    int *const perm_;           // coordinate order of the cycle
    std::vector<double> &batch_points_;  // full points of a subspace batch (empty: none)
    double fdiff_max_ = 0;      // largest simplex value spread of the cycle
    int subspaces_ = 0;         // subspaces solved in the cycle
};

}  // namespace

extern "C" {

ZEFRA_EXPORT zefra_result sbplx_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                         const double *ub, double *x, double *minf,
                                         const double *xstep0, zefra_stopping *stop) {
    if (n < 0) return ZEFRA_INVALID_ARGS;
    *minf = f(static_cast<unsigned>(n), x, nullptr, f_data);
    ++*stop->nevals;
    if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
    if (*minf < stop->stopval) return ZEFRA_STOPVAL_REACHED;
    if (zefra_stop_evals(stop)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(stop)) return ZEFRA_MAXTIME_REACHED;

    if (n == 0) return ZEFRA_XTOL_REACHED;  // nothing to move

    std::size_t nm_size = 0;
    zefra_neldermead::scratch_size(max_subspace, nm_size);
    const std::size_t nn = static_cast<std::size_t>(n);
    try {
        std::vector<double> work(3 * nn + subspace_block + nm_size);
        std::vector<int> perm(nn);
        if (!zefra_neldermead::initial_steps_are_finite(n, xstep0, stop))
            return ZEFRA_INVALID_ARGS;
        std::vector<double> batch_points;  // a subspace set is never larger than a subspace
        if (zefra::support::has_batch(stop)) {
            try {
                batch_points.resize(max_subspace * nn);
            } catch (const std::bad_alloc &) {
                // without the room the subspace points are evaluated one by one
            }
        }
        Subplex subplex({n, f, f_data, lb, ub, x, minf, stop}, xstep0, work, perm, batch_points);
        return subplex.minimize();
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
