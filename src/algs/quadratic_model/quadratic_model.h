// The quadratic model of least change that BOBYQA and NEWUOA share
// (M. J. D. Powell): npt interpolation points stored relative to an origin o,
// a model whose second derivatives are explicit ones plus one weight per
// point, and the inverse of the interpolation system in factored form, kept up
// to date in O((npt + n)^2) operations when one point is replaced.
//
// Y holds the points row by row (each point contiguous); B and Z are stored
// column by column. Indices are zero-based. Where the two methods round
// differently, a routine takes the rule as an argument, so that both keep
// their own arithmetic.
#ifndef ZEFRA_ALGS_QUADRATIC_MODEL_H
#define ZEFRA_ALGS_QUADRATIC_MODEL_H

#include <cstddef>

namespace zefra::quadratic_model {

// The interpolation set, the model and the factors of the inverse of the
// interpolation system.
struct Model {
    int n;    // number of variables
    int npt;  // number of interpolation points
    int mz;   // columns of Z: npt - n - 1
    int nd;   // rows of B: npt + n

    double *o;    // origin (n)
    double *xb;   // best point, relative to o (n)
    double *xn;   // trial point, relative to o (n)
    double *Y;    // interpolation points, npt x n
    double *F;    // objective values at the points (npt)
    double *Hx;   // explicit second derivatives, packed upper triangle (n(n+1)/2)
    double *mu;   // implicit second derivatives: H = Hx + sum_k mu_k Y_k Y_k^T (npt)
    double *B;    // last n columns of the inverse interpolation matrix, nd x n
    double *Z;    // the leading npt x npt block of that inverse is Z Z^T, npt x mz
    double *d;    // step from xb (n)
    double *lam;  // Lagrange values at the trial point, then the gradient part (nd)
    double *w;    // scratch (at least 3 nd)

    double &y(int k, int j) const { return Y[static_cast<std::ptrdiff_t>(k) * n + j]; }
    double &b(int i, int j) const { return B[i + static_cast<std::ptrdiff_t>(j) * nd]; }
    double &z(int i, int c) const { return Z[i + static_cast<std::ptrdiff_t>(c) * npt]; }
};

// Sets the sizes of a model of n variables and npt points.
void set_sizes(Model &m, int n, int npt);

// Cuts consecutive arrays from one block of workspace.
class Workspace {
public:
    explicit Workspace(double *block) : next_(block) {}
    double *take(std::size_t count) {
        double *piece = next_;
        next_ += count;
        return piece;
    }

private:
    double *next_;
};

// Doubles of the workspace of a model of n variables and npt points whose
// scratch w holds w_count doubles, with `extra` more for the method's own arrays.
std::size_t workspace_size(int n, int npt, std::size_t w_count, std::size_t extra);
// Cuts the model's arrays from ws, w last (the sizes set first).
void cut_model(Model &m, Workspace &ws, std::size_t w_count);

// Position in Hx of element (i, j) of the symmetric matrix.
inline std::ptrdiff_t packed_index(int i, int j) {
    const std::ptrdiff_t lo = i <= j ? i : j, hi = i <= j ? j : i;
    return lo + hi * (hi + 1) / 2;
}
// Number of entries of Hx.
inline std::ptrdiff_t packed_size(int n) { return static_cast<std::ptrdiff_t>(n) * (n + 1) / 2; }

// Dot product of two vectors of n entries.
inline double dot(int n, const double *a, const double *b) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}
// Dot product of point k with v.
inline double point_dot(const Model &m, int k, const double *v) {
    return dot(m.n, m.Y + static_cast<std::ptrdiff_t>(k) * m.n, v);
}

// Whether a point whose weight mu_k is zero still takes part in a product
// with the second derivatives (its terms are zeros, but they may turn -0 into +0).
enum class ZeroWeights { included, skipped };
// out += H v, with H = Hx + sum_k mu_k Y_k Y_k^T (never formed).
void add_hessian_times(int n, int npt, const double *Y, const double *mu, const double *Hx,
                       const double *v, double *out, ZeroWeights zero_weights);

// lam += Z Z^T w over the npt point entries; returns -|Z^T w|^2.
double add_zzt_times(const Model &m, const double *w, double *lam);

// The terms of the update for the new point xb + d.
struct UpdateTerms {
    double beta;  // the update's beta
    double dsq;   // |d|^2
};
// Writes the Lagrange values of xb + d into lam (nd) and its second-order
// terms into w (npt); yd, when not null, receives Y_k . d (npt). xbsq is
// |xb|^2, kb the index of the best point.
UpdateTerms update_terms(const Model &m, double xbsq, int kb, double *yd);

// How the rotation of Z treats an entry of row k_out that is (nearly) zero.
enum class Rotation {
    exact_zeros_kept,     // only entries equal to zero are left, as they are
    tiny_entries_zeroed,  // entries up to 1e-20 of the largest |Z| are set to zero
};
// Updates B and Z for the replacement of point k_out by the point whose
// Lagrange values are in lam and whose beta is given; the denominator
// alpha beta + tau^2 is computed from the rotated Z. Uses w (nd) as scratch.
void update_factors(const Model &m, double beta, int k_out, Rotation rotation);
// The same with the denominator den the caller has already computed.
void update_factors(const Model &m, double beta, double den, int k_out, Rotation rotation);

// The order of the product mu_k y_i y_j when a weight moves into Hx.
enum class FoldOrder {
    weight_times_column,  // (mu_k y_j) y_i
    weight_times_row,     // (mu_k y_i) y_j
};
// Moves the implicit second derivatives of point k into Hx and sets mu_k to zero.
void fold_weight(const Model &m, int k, FoldOrder order);
// mu += diff Z Z^T e_k: the implicit part of the least change that makes the
// model interpolate at the new point k with error diff.
void add_weight_change(const Model &m, int k, double diff);

// The point farthest from xb beyond squared distance dist2, or -1; dist2
// receives its squared distance.
int farthest_point(const Model &m, double &dist2);

// How a trust-region step that reduced f by at most a tenth of the predicted
// amount shortens the radius.
enum class PoorStep {
    half_step,             // delta = dn / 2
    half_radius_or_step,   // delta = min(delta / 2, dn)
};
// The trust radius after a step of length dn whose actual reduction was
// `ratio` times the predicted one; rho when it falls to 1.5 rho.
double revised_radius(double ratio, double delta, double dn, double rho, PoorStep poor);
// delta, or rho when delta is at most 1.5 rho.
inline double at_least_rho(double delta, double rho) { return delta <= 1.5 * rho ? rho : delta; }
// The next resolution on the way from rho down to rhoend: rhoend itself
// within a factor 16, the geometric mean within 250, else a tenth.
double reduced_rho(double rho, double rhoend);
// Lowers rho towards rhoend; delta becomes the larger of half the old rho and
// the new one.
void lower_resolution(double &rho, double &delta, double rhoend);

// The best of the samples 1..count of a search along an arc, by `improves`,
// against the value `first` of sample 0.
struct SampleScan {
    int best_index;  // 0 when no sample improves on the first
    double best;     // its value
    double before;   // the value of the sample before it (0 when it is sample 0)
    double after;    // the value of the sample after it (0 when there is none)
    double last;     // the value of sample count
};
template <class Value, class Improves>
SampleScan scan_samples(int count, double first, Value value, Improves improves) {
    SampleScan scan{0, first, 0, 0, first};
    double previous = first;
    for (int i = 1; i <= count; ++i) {
        const double current = value(i);
        if (improves(current, scan.best)) {
            scan.best = current;
            scan.best_index = i;
            scan.before = previous;
        } else if (i == scan.best_index + 1) {
            scan.after = current;
        }
        previous = current;
    }
    scan.last = previous;
    return scan;
}

}  // namespace zefra::quadratic_model

#endif  // ZEFRA_ALGS_QUADRATIC_MODEL_H
