// The COBYLA iteration: a simplex of n+1 evaluated points, linear models of
// the objective and of every constraint through them, and trust-region steps
// from the linear program of trust_region_lp.cpp, with the merit function
// f + parmu·(greatest violation) deciding which vertex is the best one.
//
// Indices are zero-based: vertices 0..n-1 are stored as displacements from
// the pole (column n of the simplex S), rows 0..m-1 of the data D are the
// constraints, row m the objective and row m+1 the greatest violation.
#include <zefra/cobyla.h>

#include "algs/cobyla/cobyla.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

using zefra_cobyla::LpWork;
using zefra_cobyla::Matrix;
using zefra_cobyla::StartSet;

namespace {

constexpr double kSigmaFactor = 0.25;      // lim_σ = 0.25·rho: least acceptable vertex distance
constexpr double kEtaFactor = 2.1;         // lim_η = 2.1·rho: greatest acceptable edge length
constexpr double kSimplexStepFactor = 0.5; // a simplex step moves a vertex 0.5·rho·σ
constexpr double kEdgeFactor = 1.1;        // edges longer than 1.1·rho mark the vertex to drop
constexpr double kMaxInverseError = 0.1;   // tolerated error of the simplex inverse
// Values that are not finite enter the models as ±kValueLimit (NaN as the
// worse end), so that one bad evaluation cannot turn the linear models, and
// with them every later step, into NaN. Finite values are used as they are,
// and the value reported for a point is always the one the objective returned.
constexpr double kValueLimit = 1e30;
constexpr int kRepairStepsPerVertex = 5;  // bound on simplex steps without progress, per vertex
constexpr int kRhoDoublingsPerVertex = 100;  // bound on the increases of rho, per vertex
constexpr int kPrintedCoordinates = 4;     // coordinates on the first line of a progress block

double moderate_objective(double f) {
    if (std::isnan(f)) return kValueLimit;
    if (std::isinf(f)) return f > 0 ? kValueLimit : -kValueLimit;
    return f;
}

double moderate_constraint(double c) {
    if (std::isnan(c)) return -kValueLimit;
    if (std::isinf(c)) return c > 0 ? kValueLimit : -kValueLimit;
    return c;
}

// How a run ends: its result, and whether the last evaluated point is returned
// (direct exit) or the pole vertex (restoring exit).
struct Exit {
    zefra_result result;
    bool direct;
};

Exit restoring(zefra_result r) { return {r, false}; }

void print_progress(int n, int nfvals, double f, double maxcv, const double *x) {
    std::fprintf(stderr, "cobyla: NFVALS = %4d, F =%13.6E, MAXCV =%13.6E\n", nfvals, f, maxcv);
    std::fprintf(stderr, "cobyla: X =");
    for (int i = 0; i < n; ++i) {
        if (i == 0) {
            std::fprintf(stderr, "%13.6E", x[i]);
        } else if (i < kPrintedCoordinates) {
            std::fprintf(stderr, "  %13.6E", x[i]);
        } else {
            if (i % kPrintedCoordinates == 0) std::fprintf(stderr, "\ncobyla:  ");
            std::fprintf(stderr, "%15.6E", x[i]);
        }
    }
    std::fprintf(stderr, "\n");
}

// The working memory of one run: one block of doubles, one of ints.
struct Workspace {
    std::vector<double> block;
    std::vector<int> order;
    std::vector<double> returned;  // n+1: the objective value each vertex really has

    static std::size_t doubles(std::size_t n, std::size_t m) {
        return n * (3 * n + 2 * m + 11) + 4 * m + 6;
    }
    Workspace(int n, int m)
        : block(doubles(static_cast<std::size_t>(n), static_cast<std::size_t>(m)), 0.0),
          order(static_cast<std::size_t>(m) + 1, 0),
          returned(static_cast<std::size_t>(n) + 1, 0.0) {}
};

class Core {
public:
    Core(int n, int m, double *x, double rhobeg, double rhoend, zefra_stopping *stop,
         const double *lb, const double *ub, int iprint, cobyla_calcfc calcfc,
         cobyla_eval_state *state, Workspace &ws, const StartSet *start);

    zefra_result run(double *minf);

private:
    std::optional<Exit> evaluate();
    std::optional<Exit> build_simplex();
    void batch_start_set();
    std::optional<Exit> iterate();
    void choose_pole();
    bool simplex_inverse_is_accurate();
    void update_models();
    void measure_shape();
    bool simplex_step();
    void keep_vertex_in_box();
    bool replace_vertex(int j, const double *dx);
    bool pole_beaten(double merit0) const;
    bool last_point_preferred() const;
    int vertex_to_drop();
    void reduce_rho();
    double merit(int j) const { return D_(m_, j) + parmu_ * D_(m_ + 1, j); }
    void store_vertex(int j);
    void swap_vertices(int j, int k);
    // Simplex steps allowed in a row without progress: when the box keeps them
    // from repairing the shape, the run goes on as if the simplex were acceptable.
    int max_repair_steps() const { return kRepairStepsPerVertex * (n_ + 1); }
    // Increases of rho allowed in one run: rho doubling after good steps and
    // halving after poor ones can alternate forever (an infeasible problem
    // whose penalty grows and shrinks does so), so after this many the run
    // only ever lowers rho and must come to an end.
    int max_doublings() const { return kRhoDoublingsPerVertex * (n_ + 1); }
    bool forced() const { return zefra_stop_forced(stop_); }
    int nevals() const { return *stop_->nevals; }

    const int n_, m_;
    double *x_;  // the caller's array: the trial point during the run
    const double rhoend_;
    const zefra_stopping *stop_;
    const double *lb_, *ub_;
    const int iprint_;
    const cobyla_calcfc calcfc_;
    cobyla_eval_state *state_;
    const StartSet *start_;  // the batch of the starting set, or null
    std::vector<double> start_values_;  // the values it gave, for the first evaluations
    unsigned start_given_ = 0;          // how many
    const double *tol_;  // tolerances of the constraints, or null (all zero)

    // Pieces of the workspace.
    double *cval_;    // m+2: latest constraint values, f, greatest violation
    Matrix S_;        // n × (n+1): displacements of the vertices, then the pole
    Matrix Sinv_;     // n × n: inverse of the displacements
    Matrix D_;        // (m+2) × (n+1): the data of every vertex
    Matrix A_;        // n × (m+1): model gradients (minus the objective's in column m)
    double *sigma_;   // n: distance of each vertex from the opposite face
    double *eta_;     // n: length of each edge from the pole
    double *sigma_new_;  // n: those distances after the trial step
    double *scratch_;    // n: the same array, as scratch before the trial step is known
    double *dx_;      // n: the current step
    LpWork lp_;

    double rho_;         // trust-region radius
    double parmu_ = 0;   // penalty weight of the violation in the merit function
    double lim_sigma_ = 0, lim_eta_ = 0;
    bool after_tr_ = false;    // the last step was a trust-region step
    bool acceptable_ = false;  // the simplex shape is acceptable
    bool full_step_ = false;   // the last LP step reached the trust-region boundary
    int j_out_ = 0;            // vertex being built, replaced or moved
    double pred_cv_ = 0, pred_merit_ = 0;  // predicted reductions of violation and merit
    std::uint32_t seed_;       // generator of the simplex-step multipliers
    double f_ = 0, maxcv_ = 0; // values at the last evaluated point
    double f_returned_ = 0;    // the objective's own value there (f_ may stand in for it)
    double *returned_;         // n+1: the objective's own value at every vertex
    double actual_ = 0;        // actual reduction of the merit by the last trial step
    int repair_steps_ = 0;     // simplex steps since rho last changed or a step succeeded
    int doublings_ = 0;        // increases of rho so far
};

Core::Core(int n, int m, double *x, double rhobeg, double rhoend, zefra_stopping *stop,
           const double *lb, const double *ub, int iprint, cobyla_calcfc calcfc,
           cobyla_eval_state *state, Workspace &ws, const StartSet *start)
    : n_(n), m_(m), x_(x), rhoend_(rhoend), stop_(stop), lb_(lb), ub_(ub), iprint_(iprint),
      calcfc_(calcfc), state_(state), start_(start), tol_(state ? state->con_tol : nullptr),
      rho_(rhobeg),
      seed_(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(m)) {
    const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
    double *p = ws.block.data();
    auto take = [&p](std::size_t count) {
        double *q = p;
        p += count;
        return q;
    };
    cval_ = take(mm + 2);
    S_ = {take(nn * (nn + 1)), n};
    Sinv_ = {take(nn * nn), n};
    D_ = {take((mm + 2) * (nn + 1)), m + 2};
    A_ = {take(nn * (mm + 1)), n};
    sigma_ = take(nn);
    eta_ = take(nn);
    sigma_new_ = take(nn);
    scratch_ = sigma_new_;
    dx_ = take(nn);
    lp_.Z = {take(nn * nn), n};
    lp_.zd = take(nn);
    lp_.mult = take(mm + 1);
    lp_.dir = take(nn);
    lp_.dx_new = take(nn);
    lp_.mult_new = take(mm + 1);
    lp_.order = ws.order.data();
    returned_ = ws.returned.data();
}

// The last evaluated point's data become those of vertex j.
void Core::store_vertex(int j) {
    for (int k = 0; k < m_ + 2; ++k) D_(k, j) = cval_[k];
    returned_[j] = f_returned_;
}

void Core::swap_vertices(int j, int k) {
    for (int r = 0; r < m_ + 2; ++r) std::swap(D_(r, j), D_(r, k));
    std::swap(returned_[j], returned_[k]);
}

// Evaluates at x_ into cval_, f_ and maxcv_; an exit when a budget, the
// caller or the stop value ends the run.
std::optional<Exit> Core::evaluate() {
    if (nevals() > 0) {
        if (zefra_stop_evals(stop_)) return restoring(ZEFRA_MAXEVAL_REACHED);
        if (zefra_stop_time(stop_)) return restoring(ZEFRA_MAXTIME_REACHED);
    }
    const unsigned k = static_cast<unsigned>(nevals());
    ++*stop_->nevals;
    double f = 0;
    int ended;
    if (k < start_given_) {  // a point of the first set: the batch gave its value
        f = start_values_[k];
        ended = start_->constraints(n_, m_, x_, f, cval_, state_);
    } else {
        ended = calcfc_(n_, m_, x_, &f, cval_, state_);
    }
    if (ended != 0) {
        if (iprint_ >= 1) std::fprintf(stderr, "cobyla: user requested end of minimization.\n");
        return restoring(ZEFRA_FORCED_STOP);
    }
    maxcv_ = 0;
    bool feasible = true;
    for (int k = 0; k < m_; ++k) {
        const double c = moderate_constraint(cval_[k]);
        cval_[k] = c;
        if (-c > maxcv_) maxcv_ = -c;
        if (-c > (tol_ ? tol_[k] : 0.0)) feasible = false;
    }
    f_returned_ = f;
    if (f < stop_->stopval && feasible) {
        f_ = f;
        return Exit{ZEFRA_STOPVAL_REACHED, true};
    }
    f_ = moderate_objective(f);
    if (iprint_ == 3 || nevals() == iprint_ - 1) print_progress(n_, nevals(), f_, maxcv_, x_);
    cval_[m_] = f_;
    cval_[m_ + 1] = maxcv_;
    return std::nullopt;
}

// The starting point, then each coordinate moved by its step; the better point
// becomes the pole as it goes.
std::optional<Exit> Core::build_simplex() {
    for (int i = 0; i < n_; ++i) {
        S_(i, n_) = x_[i];
        for (int j = 0; j < n_; ++j) {
            S_(i, j) = 0;
            Sinv_(i, j) = 0;
        }
        double step = rho_;
        if (x_[i] + rho_ > ub_[i]) {
            if (x_[i] - rho_ >= lb_[i])
                step = -rho_;
            else if (ub_[i] - x_[i] > x_[i] - lb_[i])
                step = 0.5 * (ub_[i] - x_[i]);
            else
                step = -0.5 * (x_[i] - lb_[i]);
        }
        if (step == 0 || !std::isfinite(step)) step = rho_;  // a box of zero width
        S_(i, i) = step;
        Sinv_(i, i) = 1 / step;
    }
    // The pole's data before anything was evaluated: returned as f = +∞.
    for (int k = 0; k < m_ + 2; ++k) D_(k, n_) = 0;
    D_(m_, n_) = HUGE_VAL;
    returned_[n_] = HUGE_VAL;

    j_out_ = n_;
    after_tr_ = false;
    if (forced()) return restoring(ZEFRA_FORCED_STOP);
    if (start_) batch_start_set();
    for (;;) {
        if (auto e = evaluate()) return e;
        store_vertex(j_out_);
        if (j_out_ < n_) {
            const int j = j_out_;
            if (D_(m_, n_) <= f_) {
                x_[j] = S_(j, n_);
            } else {
                const double d = x_[j] - S_(j, n_);
                S_(j, n_) = x_[j];
                swap_vertices(j, n_);
                for (int k = 0; k <= j; ++k) {
                    S_(j, k) = -d;
                    double t = 0;
                    for (int i = k; i <= j; ++i) t -= Sinv_(i, k);
                    Sinv_(j, k) = t;
                }
            }
        }
        if (nevals() > n_) break;
        j_out_ = nevals() - 1;
        x_[j_out_] += S_(j_out_, j_out_);
        if (forced()) return restoring(ZEFRA_FORCED_STOP);
    }
    after_tr_ = true;
    return std::nullopt;
}

// The starting point and its step along the first coordinate depend on no
// value; every later vertex steps from the better of the points before it, so
// only these two go to the batch evaluator.
void Core::batch_start_set() {
    const std::size_t nn = static_cast<std::size_t>(n_);
    std::vector<double> points;
    try {
        points.assign(2 * nn, 0.0);
        start_values_.assign(2, 0.0);
    } catch (const std::bad_alloc &) {
        return;  // the points are evaluated one by one
    }
    std::copy(x_, x_ + n_, points.begin());
    std::copy(x_, x_ + n_, points.begin() + static_cast<std::ptrdiff_t>(nn));
    points[nn] += S_(0, 0);
    start_given_ = start_->evaluate(n_, 2, points.data(), start_values_.data(), start_->data);
}

// Makes the vertex of least merit the pole (ties at parmu = 0: least violation).
void Core::choose_pole() {
    double best = merit(n_);
    int j_best = n_;
    for (int j = 0; j < n_; ++j) {
        const double t = merit(j);
        if (t < best) {
            j_best = j;
            best = t;
        } else if (t == best && parmu_ == 0 && D_(m_ + 1, j) < D_(m_ + 1, j_best)) {
            j_best = j;
        }
    }
    if (j_best == n_) return;
    swap_vertices(j_best, n_);
    for (int i = 0; i < n_; ++i) {
        const double t = S_(i, j_best);
        S_(i, j_best) = 0;
        S_(i, n_) += t;
        double sum = 0;
        for (int k = 0; k < n_; ++k) {
            S_(i, k) -= t;
            sum -= Sinv_(k, i);
        }
        Sinv_(j_best, i) = sum;
    }
}

// The accuracy check of the updated inverse: every entry of Sinv·S − I
// within kMaxInverseError. Column by column, each entry summed over k in order.
bool Core::simplex_inverse_is_accurate() {
    double *t = scratch_;
    for (int j = 0; j < n_; ++j) {
        for (int i = 0; i < n_; ++i) t[i] = 0;
        for (int k = 0; k < n_; ++k) {
            const double s = S_(k, j);
            const double *sinv_k = Sinv_.col(k);
            for (int i = 0; i < n_; ++i) t[i] += sinv_k[i] * s;
        }
        for (int i = 0; i < n_; ++i)
            if (!(std::fabs(t[i] - (i == j ? 1.0 : 0.0)) <= kMaxInverseError))
                return false;  // NaN fails too
    }
    return true;
}

// Linear models through the vertices: cval(k) = −c_k(pole), and the gradients in A.
void Core::update_models() {
    double *w = scratch_;  // differences of constraint k between the vertices and the pole
    for (int k = 0; k <= m_; ++k) {
        cval_[k] = -D_(k, n_);
        for (int j = 0; j < n_; ++j) w[j] = D_(k, j) + cval_[k];
        double *a = A_.col(k);
        for (int i = 0; i < n_; ++i) {
            const double *sinv_i = Sinv_.col(i);
            double sum = 0;
            for (int j = 0; j < n_; ++j) sum += w[j] * sinv_i[j];
            a[i] = k == m_ ? -sum : sum;
        }
    }
}

void Core::measure_shape() {
    acceptable_ = true;
    lim_sigma_ = kSigmaFactor * rho_;
    lim_eta_ = kEtaFactor * rho_;
    for (int j = 0; j < n_; ++j) {
        double ssum = 0, esum = 0;
        for (int i = 0; i < n_; ++i) {
            ssum += Sinv_(j, i) * Sinv_(j, i);
            esum += S_(i, j) * S_(i, j);
        }
        sigma_[j] = 1 / std::sqrt(ssum);
        eta_[j] = std::sqrt(esum);
        if (sigma_[j] < lim_sigma_ || eta_[j] > lim_eta_) acceptable_ = false;
    }
}

// Replaces vertex j by the displacement dx and updates the inverse by rank-one
// corrections; false (nothing changed) when the new simplex would be singular.
bool Core::replace_vertex(int j, const double *dx) {
    double t = 0;
    for (int i = 0; i < n_; ++i) t += Sinv_(j, i) * dx[i];
    if (t == 0 || !std::isfinite(t)) return false;
    for (int i = 0; i < n_; ++i) S_(i, j) = dx[i];
    for (int i = 0; i < n_; ++i) Sinv_(j, i) /= t;
    for (int k = 0; k < n_; ++k) {
        if (k == j) continue;
        double u = 0;
        for (int i = 0; i < n_; ++i) u += Sinv_(k, i) * dx[i];
        for (int i = 0; i < n_; ++i) Sinv_(k, i) -= u * Sinv_(j, i);
    }
    return true;
}

// Moves the worst-placed vertex to improve the simplex shape; its new position
// is in x_. False when the move would make the simplex singular.
bool Core::simplex_step() {
    j_out_ = -1;
    double t = lim_eta_;
    for (int j = 0; j < n_; ++j)
        if (eta_[j] > t) {
            j_out_ = j;
            t = eta_[j];
        }
    if (j_out_ < 0)
        for (int j = 0; j < n_; ++j)
            if (sigma_[j] < t) {
                j_out_ = j;
                t = sigma_[j];
            }
    const double len = kSimplexStepFactor * rho_ * sigma_[j_out_];
    for (int i = 0; i < n_; ++i) dx_[i] = len * Sinv_(j_out_, i);

    // Choose the direction of the move by the predicted merit.
    double viol_plus = 0, viol_minus = 0, sum = 0;
    for (int k = 0; k <= m_; ++k) {
        sum = 0;
        for (int i = 0; i < n_; ++i) sum += A_(i, k) * dx_[i];
        if (k < m_) {
            viol_plus = std::max(viol_plus, -sum - D_(k, n_));
            viol_minus = std::max(viol_minus, sum - D_(k, n_));
        }
    }
    const double sign = parmu_ * (viol_plus - viol_minus) > 2 * sum ? -1.0 : 1.0;

    for (int i = 0; i < n_; ++i) {
        seed_ = seed_ * 1103515245u + 12345u;
        const double r = 0.01 + (seed_ * 0.99) / 4294967295.0;
        dx_[i] = sign * dx_[i] * r;
    }
    keep_vertex_in_box();
    if (!replace_vertex(j_out_, dx_)) return false;
    for (int i = 0; i < n_; ++i) x_[i] = S_(i, n_) + dx_[i];
    return true;
}

// Keeps the pole plus dx inside the box. Reversing the whole step keeps the
// vertex as far from the opposite face as before, so that is tried first;
// only when neither dx nor -dx fits is each coordinate reversed or halved
// on its own.
void Core::keep_vertex_in_box() {
    auto fits = [this](double sign) {
        for (int i = 0; i < n_; ++i) {
            const double v = S_(i, n_) + sign * dx_[i];
            if (v > ub_[i] || v < lb_[i]) return false;
        }
        return true;
    };
    if (fits(1.0)) return;
    if (fits(-1.0)) {
        for (int i = 0; i < n_; ++i) dx_[i] = -dx_[i];
        return;
    }
    constexpr int kMaxHalvings = 2200;  // enough to take any finite double to zero
    for (int i = 0; i < n_; ++i) {
        const double x0 = S_(i, n_);
        // An infinite step never halves to anything that fits.
        if (!std::isfinite(dx_[i])) dx_[i] = 0;
        for (int halvings = 0; halvings < kMaxHalvings; ++halvings) {
            if (x0 + dx_[i] > ub_[i]) dx_[i] = -dx_[i];
            if (x0 + dx_[i] < lb_[i]) {
                if (x0 - dx_[i] <= ub_[i]) {
                    dx_[i] = -dx_[i];
                    break;
                }
                dx_[i] *= 0.5;
                continue;
            }
            break;
        }
    }
}

bool Core::pole_beaten(double merit0) const {
    for (int j = 0; j < n_; ++j) {
        const double t = merit(j);
        if (t < merit0) return true;
        if (t == merit0 && parmu_ == 0 && D_(m_ + 1, j) < D_(m_ + 1, n_)) return true;
    }
    return false;
}

// The last trial point is returned instead of the pole only when it is at
// least as good: no worse in both value and violation, or of lower merit.
bool Core::last_point_preferred() const {
    if (!full_step_) return false;
    if (f_ <= D_(m_, n_) && maxcv_ <= D_(m_ + 1, n_)) return true;
    return parmu_ > 0 && f_ + parmu_ * maxcv_ < merit(n_);
}

void Core::reduce_rho() {
    repair_steps_ = 0;
    if (parmu_ > 0) {
        double den = 0, cmin = 0, cmax = 0;
        for (int k = 0; k <= m_; ++k) {
            cmin = cmax = D_(k, n_);
            for (int j = 0; j < n_; ++j) {
                cmin = std::min(cmin, D_(k, j));
                cmax = std::max(cmax, D_(k, j));
            }
            if (k < m_ && cmin < 0.5 * cmax) {
                const double t = std::max(cmax, 0.0) - cmin;
                den = den <= 0 ? t : std::min(den, t);
            }
        }
        if (den == 0)
            parmu_ = 0;
        else if (cmax - cmin < parmu_ * den)
            parmu_ = (cmax - cmin) / den;
    }
    rho_ *= 0.5;
    if (rho_ <= 1.5 * rhoend_) rho_ = rhoend_;
    if (iprint_ >= 2) {
        std::fprintf(stderr, "cobyla: reduction in RHO to %12.6E and PARMU =%13.6E\n", rho_,
                     parmu_);
        if (iprint_ == 2) print_progress(n_, nevals(), D_(m_, n_), D_(m_ + 1, n_), S_.col(n_));
    }
}

// The vertex the trial point replaces: after a failed step one whose
// replacement enlarges the simplex volume, after a successful one the vertex
// most worth it, and in either case preferably the farthest vertex beyond
// 1.1·rho that the replacement does not squeeze. -1: keep the simplex.
int Core::vertex_to_drop() {
    double ratio = actual_ <= 0 ? 1.0 : 0.0;
    int j_out = -1;
    for (int j = 0; j < n_; ++j) {
        double t = 0;
        for (int i = 0; i < n_; ++i) t += Sinv_(j, i) * dx_[i];
        t = std::fabs(t);
        if (t > ratio) {
            j_out = j;
            ratio = t;
        }
        sigma_new_[j] = t * sigma_[j];
    }
    double edge = kEdgeFactor * rho_;
    int l = -1;
    for (int j = 0; j < n_; ++j) {
        if (sigma_new_[j] >= lim_sigma_ || sigma_new_[j] >= sigma_[j]) {
            double t = eta_[j];
            if (actual_ > 0) {
                t = 0;
                for (int i = 0; i < n_; ++i) {
                    const double d = dx_[i] - S_(i, j);
                    t += d * d;
                }
                t = std::sqrt(t);
            }
            if (t > edge) {
                l = j;
                edge = t;
            }
        }
    }
    return l >= 0 ? l : j_out;
}

// The main loop at fixed rho, rho reductions included, until an exit.
std::optional<Exit> Core::iterate() {
    double best_f = HUGE_VAL;  // the value kept at the previous rho-level check
    for (;;) {
        choose_pole();
        if (!simplex_inverse_is_accurate()) {
            if (iprint_ >= 1)
                std::fprintf(stderr, "cobyla: rounding errors are becoming damaging.\n");
            return restoring(ZEFRA_ROUNDOFF_LIMITED);
        }
        update_models();
        measure_shape();

        if (!after_tr_ && !acceptable_) {
            if (!simplex_step()) return restoring(ZEFRA_ROUNDOFF_LIMITED);
            ++repair_steps_;
            if (forced()) return restoring(ZEFRA_FORCED_STOP);
            if (auto e = evaluate()) return e;
            store_vertex(j_out_);
            after_tr_ = true;
            continue;
        }

        // The trust-region step.
        if (zefra_cobyla::trust_region_step(n_, m_, A_, cval_, rho_, dx_, full_step_, lp_) !=
            ZEFRA_SUCCESS)
            return restoring(ZEFRA_ROUNDOFF_LIMITED);
        double dx_sq = 0;
        bool finite = true;
        for (int i = 0; i < n_; ++i) {
            const double x0 = S_(i, n_);
            if (x0 + dx_[i] > ub_[i]) dx_[i] = ub_[i] - x0;
            if (x0 + dx_[i] < lb_[i]) dx_[i] = lb_[i] - x0;
            dx_sq += dx_[i] * dx_[i];
            finite = finite && std::isfinite(dx_[i]);
        }
        if (!finite) return restoring(ZEFRA_ROUNDOFF_LIMITED);

        bool evaluated = false;
        if (!full_step_ && dx_sq < 0.25 * rho_ * rho_) {
            after_tr_ = true;
        } else {
            // Predicted reductions of the violation and of the objective.
            cval_[m_] = 0;
            double maxcv_pred = 0, sum = 0;
            for (int k = 0; k <= m_; ++k) {
                sum = cval_[k];
                for (int i = 0; i < n_; ++i) sum -= A_(i, k) * dx_[i];
                if (k < m_) maxcv_pred = std::max(maxcv_pred, sum);
            }
            pred_cv_ = D_(m_ + 1, n_) - maxcv_pred;
            const double mu_min = pred_cv_ > 0 ? sum / pred_cv_ : 0.0;
            if (parmu_ < 1.5 * mu_min) {
                parmu_ = 2 * mu_min;
                if (iprint_ >= 2)
                    std::fprintf(stderr, "cobyla: increase in PARMU to %12.6E\n", parmu_);
                if (pole_beaten(merit(n_))) continue;
            }
            pred_merit_ = parmu_ * pred_cv_ - sum;
            for (int i = 0; i < n_; ++i) x_[i] = S_(i, n_) + dx_[i];
            after_tr_ = true;
            if (forced()) return restoring(ZEFRA_FORCED_STOP);
            if (auto e = evaluate()) return e;
            evaluated = true;

            // Actual reduction of the merit.
            const double merit_old = merit(n_);
            const double merit_new = f_ + parmu_ * maxcv_;
            actual_ = merit_old - merit_new;
            if (parmu_ == 0 && f_ == D_(m_, n_)) {
                pred_merit_ = pred_cv_;
                actual_ = D_(m_ + 1, n_) - maxcv_;
            }

            j_out_ = vertex_to_drop();
            if (j_out_ >= 0) {
                if (!replace_vertex(j_out_, dx_)) return restoring(ZEFRA_ROUNDOFF_LIMITED);
                store_vertex(j_out_);
                if (actual_ > 0 && actual_ >= 0.1 * pred_merit_) {
                    if (acceptable_ && 0.9 * pred_merit_ <= actual_ &&
                        actual_ <= 1.1 * pred_merit_ && doublings_ < max_doublings()) {
                        rho_ *= 2;
                        ++doublings_;
                    }
                    repair_steps_ = 0;
                    continue;
                }
            }
        }

        if (!acceptable_ && repair_steps_ < max_repair_steps()) {
            after_tr_ = false;
            continue;
        }
        const bool last_better = evaluated && last_point_preferred();

        // The objective test at each rho level.
        const double fbest = full_step_ ? f_ : D_(m_, n_);
        if (fbest < best_f && zefra_stop_ftol(stop_, fbest, best_f))
            return Exit{ZEFRA_FTOL_REACHED, last_better};
        best_f = fbest;

        if (rho_ > rhoend_) {
            reduce_rho();
            after_tr_ = true;
            continue;
        }
        if (iprint_ >= 1) std::fprintf(stderr, "cobyla: normal return.\n");
        return Exit{rhoend_ > 0 ? ZEFRA_XTOL_REACHED : ZEFRA_ROUNDOFF_LIMITED, last_better};
    }
}

zefra_result Core::run(double *minf) {
    *minf = HUGE_VAL;
    if (iprint_ >= 2)
        std::fprintf(stderr,
                     "cobyla: the initial value of RHO is %12.6E and PARMU is set to zero.\n",
                     rho_);
    std::optional<Exit> e = build_simplex();
    if (!e) e = iterate();
    double f = f_returned_, maxcv = maxcv_;
    if (!e->direct) {
        for (int i = 0; i < n_; ++i) x_[i] = S_(i, n_);
        f = returned_[n_];
        maxcv = D_(m_ + 1, n_);
    }
    *minf = f;
    if (iprint_ >= 1) print_progress(n_, nevals(), f, maxcv, x_);
    return e->result;
}

}  // namespace

zefra_result zefra_cobyla::cobyla_run(int n, int m, double *x, double *minf, double rhobeg,
                                      double rhoend, zefra_stopping *stop, const double *lb,
                                      const double *ub, int iprint, cobyla_calcfc calcfc,
                                      cobyla_eval_state *state, const StartSet *start) {
    int own_counter = 0;
    zefra_stopping local_stop{};
    if (stop) local_stop = *stop;
    if (!local_stop.nevals) local_stop.nevals = &own_counter;
    *local_stop.nevals = 0;
    if (n == 0) {
        if (iprint >= 1) std::fprintf(stderr, "cobyla: N==0.\n");
        return ZEFRA_SUCCESS;
    }
    if (n < 0 || m < 0) {
        if (iprint >= 1) std::fprintf(stderr, "cobyla: N<0 or M<0.\n");
        return ZEFRA_INVALID_ARGS;
    }
    if (!stop || !x || !minf || !lb || !ub || !calcfc) return ZEFRA_INVALID_ARGS;
    try {
        Workspace ws(n, m);
        Core core(n, m, x, rhobeg, rhoend, &local_stop, lb, ub, iprint, calcfc, state, ws, start);
        return core.run(minf);
    } catch (const std::bad_alloc &) {
        if (iprint >= 1) std::fprintf(stderr, "cobyla: memory allocation error.\n");
        return ZEFRA_OUT_OF_MEMORY;
    }
}

extern "C" {

ZEFRA_EXPORT zefra_result cobyla(int n, int m, double *x, double *minf, double rhobeg,
                                 double rhoend, zefra_stopping *stop, const double *lb,
                                 const double *ub, int iprint, cobyla_calcfc calcfc,
                                 cobyla_eval_state *state) {
    return zefra_cobyla::cobyla_run(n, m, x, minf, rhobeg, rhoend, stop, lb, ub, iprint, calcfc,
                                    state, nullptr);
}

}  // extern "C"
