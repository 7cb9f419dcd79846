// Machinery shared by the three limited-memory methods (L-BFGS, shifted
// variable metric, truncated Newton): their fixed settings, the storage-size
// rule, the working memory, the set-up of the bound types and the scalar
// state of an iteration with its line-search and termination steps.
#ifndef ZEFRA_SRC_ALGS_TARVOS_TARVOS_H
#define ZEFRA_SRC_ALGS_TARVOS_TARVOS_H

#include <zefra/tarvos.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace zefra_tarvos {

// ---- fixed settings of the methods ----
constexpr int kBoundHandling = 2;           // kbf: two-sided bounds accepted
constexpr double kStartSnap = 1e-8;         // eps9: the start snaps to bounds this close
constexpr double kReleaseRatio = 1;         // eps8: release when umax > eps8 * gmax
constexpr double kGradientTol = 1e-8;       // tolg: gradient small enough to stop
constexpr int kXTestHits = 2;               // mtesx: consecutive x-test hits needed
constexpr int kFTestHits = 2;               // mtesf: consecutive f-test hits needed
constexpr int kTestsOn = 1;                 // ites: termination tests enabled
constexpr int kRestartPeriod = 999;         // ires1: restart every 999 n iterations
constexpr int kRestartOffset = 0;           // ires2
constexpr int kIterationLimit = INT_MAX;    // mit
constexpr int kInitialStep = 2;             // inits: first trial step 1
constexpr int kCubicInterpolation = 4;      // mes
constexpr int kStepTermination = 3;         // kters
constexpr int kMaxReductions = 10;          // mred: extrapolations or interpolations
constexpr double kSufficientDecrease = 1e-4;  // tols
constexpr double kFLowest = -HUGE_VAL;      // fmin of the line search
constexpr double kFHighest = 1e20;          // fmax: above it only bisection is used
constexpr double kBoundLimit = 1e120;       // eta9
constexpr double kDescentRatio = 1e-4;      // a direction must satisfy p <= -1e-4 |g| |s|
constexpr double kMinStepRatio = 1e-10;     // rmin = 1e-10 |g| / |s|
constexpr double kMaxStepRatio = 1e10;      // rmax = min(1e10 |g| / |s|, 1e16 / |s|)
constexpr double kMaxStepLength = 1e16;
constexpr double kDefaultXtolRel = 1e-16;   // replaces a relative x tolerance <= 0
constexpr double kDefaultFtolRel = 1e-14;   // replaces a relative f tolerance <= 0
constexpr int kDefaultStorage = 1310720;    // default mf is this / n pairs ...
constexpr int kMinDefaultStorage = 10;      // ... but at least 10
constexpr int kMaxBlockedSteps = 2;         // iterations in a row without a feasible step

// iterm codes set by the methods themselves.
constexpr int kTimeUp = 100;
constexpr int kNoDescent = -10;
constexpr int kForced = -999;

// The number of stored pairs (or columns) from the requested mf: mf <= 0 takes
// the default; an evaluation budget below it caps it, since each pair costs
// at least one evaluation.
inline int storage_pairs(int n, int mf, const zefra_stopping *stop) {
    if (mf <= 0) mf = std::max(kDefaultStorage / n, kMinDefaultStorage);
    if (stop->maxeval > 0 && stop->maxeval <= mf) mf = std::max(stop->maxeval, 1);
    return mf;
}

inline std::size_t max_size(std::size_t a, std::size_t b) { return a > b ? a : b; }

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using CBuffer = std::unique_ptr<T[], FreeDeleter>;

// The working memory of a run: the bound types and one zeroed block of
// doubles for the vectors of length n. The stored pairs (or columns) are
// allocated as they arrive; the run only checks at the start that the full
// storage for mf of them, full_count(mf) doubles in all, could be had, and
// goes on with mf = 0 when not, as a run that allocated it at once would.
// False when even the block without pairs cannot be had.
struct Workspace {
    CBuffer<int> ix;
    CBuffer<double> block;

    template <typename FullCount>
    bool allocate(int n, int &mf, std::size_t base_count, FullCount full_count) {
        ix.reset(static_cast<int *>(std::calloc(static_cast<std::size_t>(n), sizeof(int))));
        if (!ix) return false;
        const std::size_t full = full_count(mf);
        void *probe = full <= SIZE_MAX / sizeof(double) ? std::malloc(full * sizeof(double))
                                                         : nullptr;
        if (!probe) mf = 0;
        std::free(probe);
        block.reset(static_cast<double *>(std::calloc(base_count, sizeof(double))));
        return block != nullptr;
    }
};

// Allocates count zeroed doubles, or returns null.
inline CBuffer<double> zeroed_doubles(std::size_t count) {
    return CBuffer<double>(static_cast<double *>(std::calloc(count, sizeof(double))));
}

// The stored pairs (a_i, b_i) of n doubles each, with a scalar u_i per pair,
// newest first (column 0), for the L-BFGS recursion and the truncated Newton
// preconditioner. Columns are allocated as pairs arrive, in chunks that
// double in size, up to the storage size; from then on the columns form a
// ring, and a shift turns the oldest column into the newest without moving
// any stored pair. Column 0 always exists and starts zeroed.
class PairRing {
public:
    PairRing(int n, int capacity) : n_(n), capacity_(std::max(capacity, 1)) { grow(1); }

    bool ok() const { return count_ > 0; }
    int count() const { return count_; }
    int capacity() const { return capacity_; }

    double *a(int i) const { return a_[slot(i)]; }
    double *b(int i) const { return b_[slot(i)]; }
    double &u(int i) { return u_[slot(i)]; }

    // Makes column 0 free for a new pair, the m - 1 newest pairs becoming
    // columns 1 .. m-1 (m at most the storage size); with m <= 1 nothing
    // moves and column 0 is overwritten. While there is room, a new column
    // is taken; when none can be had, the storage ends at the columns there
    // are, and the oldest of them is reused.
    // The new column 0 keeps the scalar u of the old one until it is set.
    void shift(int m) {
        if (m <= 1) return;
        const double u0 = u(0);
        if (count_ < capacity_ && grow(count_ + 1)) {
            newest_ = count_ - 1;
        } else {
            capacity_ = count_;
            newest_ = newest_ + 1 == count_ ? 0 : newest_ + 1;
        }
        u(0) = u0;
    }

    // L-BFGS backward recursion over the m newest pairs: for i = 0 .. m-1,
    // v_i = u_i a_i'x and x = x - v_i b_i (masked operations).
    void backward(int m, double *x, const int *ix, const int *job) {
        for (int k = 0; k < m; ++k) {
            v_[k] = u(k) * tarvos_mxudot__(&n_, a(k), x, ix, job);
            const double step = -v_[k];
            tarvos_mxudir__(&n_, &step, b(k), x, x, ix, job);
        }
    }

    // The forward recursion: for i = m-1 down to 0, x = x + (v_i - u_i b_i'x) a_i.
    void forward(int m, double *x, const int *ix, const int *job) {
        for (int k = m - 1; k >= 0; --k) {
            const double w = v_[k] - u(k) * tarvos_mxudot__(&n_, b(k), x, ix, job);
            tarvos_mxudir__(&n_, &w, a(k), x, x, ix, job);
        }
    }

private:
    // Physical slot of column i; slots fill in order, so while the ring is
    // growing the newest column is the last slot.
    int slot(int i) const { return newest_ >= i ? newest_ - i : newest_ - i + count_; }

    // Room for `needed` columns (one more than now, or the first); false
    // when it cannot be had.
    bool grow(int needed) {
        if (static_cast<std::size_t>(needed) > a_.size()) {
            try {
                const int have = static_cast<int>(a_.size());
                const int chunk = std::min(std::max(have, 1), capacity_ - have);
                const std::size_t len = static_cast<std::size_t>(std::max(n_, 0));
                CBuffer<double> block = zeroed_doubles(2 * len * static_cast<std::size_t>(chunk));
                if (!block && len > 0) return false;
                const std::size_t total = static_cast<std::size_t>(have + chunk);
                a_.reserve(total);
                b_.reserve(total);
                chunks_.reserve(chunks_.size() + 1);
                u_.resize(total, 0.0);
                v_.resize(total, 0.0);
                for (int k = 0; k < chunk; ++k) {
                    a_.push_back(block.get() + 2 * len * static_cast<std::size_t>(k));
                    b_.push_back(block.get() + 2 * len * static_cast<std::size_t>(k) + len);
                }
                chunks_.push_back(std::move(block));
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        count_ = needed;
        return true;
    }

    int n_;
    int capacity_;         // most columns: the storage size
    int count_ = 0;        // columns in use (slots 0 .. count_-1)
    int newest_ = 0;       // slot of column 0
    std::vector<CBuffer<double>> chunks_;
    std::vector<double *> a_, b_;  // the columns of every slot allocated so far
    std::vector<double> u_, v_;    // u per slot; v per column (recursion work)
};

// Bound types from lb and ub (xl, xu receive copies), with two-sided bounds
// that leave no room, and fixed variables, held at their value.
inline void setup_bounds(int n, const double *lb, const double *ub, const double *x, int *ix,
                         double *xl, double *xu) {
    for (int i = 0; i < n; ++i) {
        const bool no_lower = lb[i] == -HUGE_VAL;
        const bool no_upper = ub[i] == HUGE_VAL;
        if (no_lower && no_upper)
            ix[i] = 0;
        else if (no_lower)
            ix[i] = 2;
        else if (no_upper)
            ix[i] = 1;
        else if (lb[i] == ub[i])
            ix[i] = 5;
        else
            ix[i] = 3;
        xl[i] = lb[i];
        xu[i] = ub[i];
        if ((ix[i] == 3 || ix[i] == 4) && xu[i] <= xl[i]) {
            xu[i] = xl[i];
            ix[i] = 5;
        } else if (ix[i] == 5 || ix[i] == 6) {
            xl[i] = xu[i] = x[i];
            ix[i] = 5;
        }
    }
}

// The relative tolerances the methods assume when the caller set none.
inline void default_tolerances(zefra_stopping *stop) {
    if (stop->xtol_rel <= 0) stop->xtol_rel = kDefaultXtolRel;
    if (stop->ftol_rel <= 0) stop->ftol_rel = kDefaultFtolRel;
}

// The result of a run from its termination code iterm.
inline zefra_result result_of(int iterm) {
    switch (iterm) {
    case 1: return ZEFRA_XTOL_REACHED;
    case 2: return ZEFRA_FTOL_REACHED;
    case 3: return ZEFRA_STOPVAL_REACHED;
    case 4:
    case 6: return ZEFRA_SUCCESS;
    case 12:
    case 13: return ZEFRA_MAXEVAL_REACHED;
    case kTimeUp: return ZEFRA_MAXTIME_REACHED;
    case kForced: return ZEFRA_FORCED_STOP;
    default: return ZEFRA_FAILURE;
    }
}

// The scalar state of a run and the steps every method takes the same way.
// Vectors stay with the method; the routines below take them as arguments.
struct Iteration {
    // The problem.
    int nf;                // number of variables
    zefra_func fun;        // objective with gradient
    void *fun_data;        // its user data
    zefra_stopping *stop;  // stopping settings and counters
    int *ix;               // bound types
    const double *xl, *xu; // bounds
    // Fixed settings that differ between the methods.
    double tolp;           // curvature tolerance of the line search
    int mfg;               // limit on gradient evaluations

    int n = 0;             // number of free variables
    int nit = 0;           // iteration count
    int kit;               // iteration of the last restart
    int nfg = 0;           // gradient evaluations
    int ntesx = 0, ntesf = 0;  // consecutive x- and f-test hits
    int iterm = 0;         // termination code (0: go on)
    int iters = 2;         // outcome of the last line search
    int irest = 0;         // restart pending when > 0
    int iold = 0, inew = 0;  // released and newly activated bounds
    int kd = 1, ld = -1;   // requested and available derivative degree
    int nred = 0;          // extrapolations (< 0) or interpolations (> 0) so far
    int maxst = 0;         // the last step was the maximum step
    int isys = 0;          // line-search request flag
    int xstop = 0;         // x test held for the last accepted step
    int blocked = 0;       // iterations in a row whose direction had no feasible step
    double f = 0;          // objective at the current point
    double fo = -HUGE_VAL, fp = 0;  // objective at the saved and at the previous point
    double p = 0, po = 0, pp = 0;   // directional derivatives at the same points
    double r = 0, rp = 0, ro = 0;   // current, previous and saved step
    double rmin = 0, rmax = kBoundLimit;  // step limits
    double umax = 0, gmax = 0;      // largest wrong-sign multiplier, largest free gradient
    double dmax = 0;                // largest relative step component
    double par1 = 0, par2 = 0;      // scaling values from the first trial
    tarvos_ls_state ls{};           // line-search memory

    Iteration(int nf_, zefra_func fun_, void *data, zefra_stopping *stop_, int *ix_,
              const double *xl_, const double *xu_, double tolp_, int mfg_)
        : nf(nf_), fun(fun_), fun_data(data), stop(stop_), ix(ix_), xl(xl_), xu(xu_),
          tolp(tolp_), mfg(mfg_),
          kit(-static_cast<int>(std::min(static_cast<long long>(kRestartPeriod) * nf_,
                                         static_cast<long long>(INT_MAX)))) {}

    // One evaluation of the objective and its gradient, counted.
    double evaluate(const double *x, double *g) {
        const double value = fun(static_cast<unsigned>(nf), x, g, fun_data);
        ++*stop->nevals;
        ++nfg;
        return value;
    }

    // The mask of the vector operations: while no variable sits at an active
    // bound (or is fixed), every component is selected and the operations run
    // unmasked, with the same arithmetic in the same order.
    bool unmasked = false;
    const int *mask_ix() const { return unmasked ? nullptr : ix; }
    const int *mask_job() const { return unmasked ? &kNoMask : &kBoundHandling; }
    void update_mask() { unmasked = std::all_of(ix, ix + nf, [](int code) { return code >= 0; }); }

    // Masked dot product over the free variables.
    double dot(const double *u, const double *v) const {
        return tarvos_mxudot__(&nf, u, v, mask_ix(), mask_job());
    }

    // Snaps the start to nearby bounds and activates the bounds it sits on.
    void activate_start_bounds(double *x) {
        tarvos_pcbs04__(&nf, x, ix, xl, xu, &kStartSnap, &kBoundHandling);
        activate_bounds(x);
    }

    void activate_bounds(double *x) {
        tarvos_pyadc0__(&nf, &n, x, ix, xl, xu, &inew);
        update_mask();
    }

    // The termination test of an iteration on the gradient g; true when the
    // run is to end (iterm set).
    bool termination_test(const double *g) {
        tarvos_pytrcg__(&nf, &n, ix, g, &umax, &gmax, &kBoundHandling, &iold);
        tarvos_pyfut1__(&n, &f, &fo, &umax, &gmax, xstop, stop, &kGradientTol, &kd, &nit, &kit,
                        &kIterationLimit, &nfg, &mfg, &ntesx, &kXTestHits, &ntesf, &kFTestHits,
                        &kTestsOn, &kRestartPeriod, &kRestartOffset, &irest, &iters, &iterm);
        return iterm != 0;
    }

    bool time_up() {
        if (!zefra_stop_time(stop)) return false;
        iterm = kTimeUp;
        return true;
    }

    // Releases the bounds whose multiplier has the wrong sign.
    void release_bounds(const double *g) {
        tarvos_pyrmc0__(&nf, &n, ix, g, &kReleaseRatio, &umax, &gmax, &rmax, &iold, &irest);
        update_mask();
    }

    // A restart at this iteration; false when one was made already (the
    // run then fails, with the line-search code when that failed).
    bool begin_restart() {
        if (kit < nit) {
            kit = nit;
            return true;
        }
        iterm = iters < 0 ? iters - 5 : kNoDescent;
        return false;
    }

    // The descent test of direction s (norm snorm) against the gradient
    // (norm gnorm), with p = g's already set; on success the step limits.
    // A NaN anywhere fails the test.
    void test_descent(double gnorm, double snorm) {
        if (!(snorm > 0) || !(p + kDescentRatio * gnorm * snorm <= 0)) {
            irest = std::max(irest, 1);
            return;
        }
        irest = 0;
        nred = 0;
        rmin = kMinStepRatio * gnorm / snorm;
        rmax = std::min(kMaxStepRatio * gnorm / snorm, kMaxStepLength / snorm);
    }

    // Saves x, g, f and p into xo, go, fo and po, and limits rmax by the
    // bounds along s; false when no step along s is feasible.
    bool save_point(const double *x, double *xo, const double *g, double *go, double *s) {
        tarvos_pytrcs__(&nf, x, ix, xo, xl, xu, g, go, s, &ro, &fp, &fo, &f, &po, &p, &rmax,
                        &kBoundLimit, &kBoundHandling);
        if (rmax != 0) {
            blocked = 0;
            return true;
        }
        // The point sits on a bound the direction pushes into: take the
        // gradient next time, and give up when even that is blocked.
        irest = std::max(irest, 1);
        if (++blocked > kMaxBlockedSteps) iterm = kNoDescent;
        return false;
    }

    // The line search along s from xo; x and g receive the last trial point
    // and its gradient. ld_each_trial: ld = kd after every evaluation.
    void line_search(double *x, const double *xo, const double *s, double *g,
                     bool ld_each_trial) {
        isys = 0;
        for (;;) {
            tarvos_ps1l01__(&r, &rp, &f, &fo, &fp, &p, &po, &pp, &kFLowest, &kFHighest, &rmin,
                            &rmax, &kSufficientDecrease, &tolp, &par1, &par2, &kd, &ld, &nit,
                            &kit, &nred, &kMaxReductions, &maxst, &kIestOff, &kInitialStep,
                            &iters, &kStepTermination, &kCubicInterpolation, &isys, &ls);
            if (isys == 0) return;
            tarvos_mxudir__(&nf, &r, s, xo, x, mask_ix(), mask_job());
            tarvos_pcbs04__(&nf, x, ix, xl, xu, &kStartSnap, &kBoundHandling);
            f = evaluate(x, g);
            if (ld_each_trial) ld = kd;
            p = dot(g, s);
        }
    }

    // After a failed line search: back to the saved point, restart pending.
    void return_to_saved(double *x, const double *xo, double *g, const double *go) {
        r = 0;
        f = fo;
        p = po;
        tarvos_mxvcop__(&nf, xo, x);
        tarvos_mxvcop__(&nf, go, g);
        ld = kd;
        irest = std::max(irest, 1);
    }

    // After an accepted line search: xo and go become the step and the
    // gradient difference; the x test on the step.
    void take_step(double *x, double *xo, double *g, double *go) {
        tarvos_pytrcd__(&nf, x, ix, xo, g, go, &r, &f, &fo, &p, &po, &dmax, &kBoundHandling, &kd,
                        &ld, &iters);
        xstop = zefra_stop_dx(stop, x, xo);
    }

    static constexpr int kIestOff = 0;  // iest: fmin is no real lower bound
    static constexpr int kNoMask = 0;   // job: every component
};

// The loop every limited-memory method runs, with the steps where the
// methods differ left to Method (static polymorphism):
//   gradient(), saved_point(), saved_gradient(), direction_vector() - its vectors;
//   before_test()     - before the termination test (truncated Newton keeps g);
//   release(x)        - after it: releasing bounds (and what follows from that);
//   direction(x)      - a descent direction, false when the run ends;
//   accept_step(x)    - after an accepted line search: Iteration::take_step and
//                       the update of the method;
//   after_step(x)     - after the step: the bounds x reached become active;
//   kLdEachTrial      - whether the line search sets ld = kd after every trial.
template <typename Method>
class MethodShell {
public:
    explicit MethodShell(Iteration &it) : it_(it) {}

    void minimize(double *x) {
        Method &m = self();
        it_.activate_start_bounds(x);
        it_.f = it_.evaluate(x, m.gradient());
        if (it_.time_up()) return;
        for (;;) {
            m.before_test();
            if (it_.termination_test(m.gradient()) || it_.time_up()) return;
            m.release(x);
            if (!step(x)) return;
            m.after_step(x);
        }
    }

protected:
    Iteration &it_;  // scalar state

private:
    Method &self() { return static_cast<Method &>(*this); }

    // Direction and line search, again after a failed line search; false
    // when the run ends.
    bool step(double *x) {
        Method &m = self();
        for (;;) {
            if (!m.direction(x)) return false;
            double *xo = m.saved_point(), *go = m.saved_gradient();
            if (!it_.save_point(x, xo, m.gradient(), go, m.direction_vector()))
                return it_.iterm == 0;
            it_.line_search(x, xo, m.direction_vector(), m.gradient(), Method::kLdEachTrial);
            if (it_.iters > 0) {
                m.accept_step(x);
                return true;
            }
            it_.return_to_saved(x, xo, m.gradient(), go);
        }
    }
};

// The entry every method shares: storage size, working memory, default
// tolerances, bound types, the run and its result. Method takes
// (n, mf, extra..., block, iteration) and tells its block sizes.
template <typename Method, typename... Extra>
zefra_result run_method(int n, zefra_func fun, void *data, const double *lb, const double *ub,
                        double *x, double *minf, zefra_stopping *stop, int mf, double tolp,
                        int mfg, Extra... extra) {
    mf = storage_pairs(n, mf, stop);
    Workspace w;
    if (!w.allocate(n, mf, Method::block_size(n), [n](int m) { return Method::full_size(n, m); }))
        return ZEFRA_OUT_OF_MEMORY;
    default_tolerances(stop);
    Iteration it(n, fun, data, stop, w.ix.get(), nullptr, nullptr, tolp, mfg);
    Method method(n, mf, extra..., w.block.get(), it);
    if (!method.ok()) return ZEFRA_OUT_OF_MEMORY;
    it.xl = method.lower();
    it.xu = method.upper();
    setup_bounds(n, lb, ub, x, it.ix, method.lower(), method.upper());
    method.minimize(x);
    *minf = it.f;
    return result_of(it.iterm);
}

// An entry's checks of its arguments and its guard: no exception leaves it.
template <typename Run>
zefra_result guarded_entry(int n, zefra_func f, const double *lb, const double *ub,
                           const double *x, const double *minf, const zefra_stopping *stop,
                           Run run) {
    if (n <= 0 || !f || !lb || !ub || !x || !minf || !stop) return ZEFRA_INVALID_ARGS;
    try {
        return run();
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

// The evaluation limit mfg of a method that enforces the budget on
// gradient evaluations too.
inline int gradient_limit(const zefra_stopping *stop) {
    return stop->maxeval >= 1 ? stop->maxeval : INT_MAX;
}

}  // namespace zefra_tarvos

#endif  // ZEFRA_SRC_ALGS_TARVOS_TARVOS_H
