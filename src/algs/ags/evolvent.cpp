// The evolvent: a discrete Peano-type space-filling curve that maps the curve
// coordinate t in [0, 1] onto the centre of one of the 2^(n*m) cells of the
// cube [-0.5, 0.5]^n, followed by the affine scaling onto the search box.
#include <zefra/ags.h>

#include <cmath>
#include <utility>
#include <vector>

namespace ags {

namespace {

// Integer part of a non-negative value, the way the digit arithmetic needs it.
double whole_part(double v) { return v - std::fmod(v, 1.0); }

}  // namespace

// Gives the place of subcube s among the nexp = 2^(top+1) subcubes of a cube: iu holds the signs
// of its centre's offsets, iv the sign changes for the next level and l the axis used to orient
// it. The first and last subcubes have fixed answers and leave iq alone, so the caller must set iq
// to 0 beforehand.
void node(int s, int top, int nexp, int &l, int &iq, int *iu, int *iv) {
    const int n = top + 1;
    if (s == 0) {
        l = top;
        for (int i = 0; i < n; ++i) iu[i] = iv[i] = -1;
        return;
    }
    if (s == nexp - 1) {
        l = top;
        iu[0] = iv[0] = 1;
        for (int i = 1; i < n; ++i) iu[i] = iv[i] = -1;
        iv[top] = 1;
        return;
    }
    int f = nexp;
    int k1 = -1;
    for (int i = 0; i < n; ++i) {
        f /= 2;
        int k2;
        if (s >= f) {
            if (s == f && s != 1) {
                l = i;
                iq = -1;
            }
            s -= f;
            k2 = 1;
        } else {
            k2 = -1;
            if (s == f - 1 && s != 0) {
                l = i;
                iq = 1;
            }
        }
        // The product of neighbouring binary digits, taken as signs, forms a Gray code, so
        // consecutive subcubes share a face. For two axes s = 0, 1, 2, 3 gives iu = (-1,-1),
        // (-1,1), (1,1), (1,-1).
        iu[i] = iv[i] = -k1 * k2;
        k1 = k2;
    }
    iv[l] *= iq;
    iv[top] = -iv[top];
}

// Reads t as m digits in base 2^n, each choosing a subcube of the one before. With n = 2, m = 1,
// key = 1 and t = 0.3, d becomes 1.2, s is 1 and y is (-0.25, 0.25).
void mapd(double t, int m, double *y, int n, int key) {
    const int nexp = 1 << n;
    double cells = 1.0;  // nexp^m, formed in double
    for (int i = 0; i < m; ++i) cells *= nexp;

    std::vector<int> iu(static_cast<size_t>(n)), iv(static_cast<size_t>(n));
    std::vector<int> w(static_cast<size_t>(n), 1);
    for (int i = 0; i < n; ++i) y[i] = 0.0;

    double d;
    if (key == 1) {
        d = t;
    } else if (key == 2) {
        d = t * (1.0 - 1.0 / cells);
    } else {
        const double q = whole_part(cells / nexp);
        const double e = whole_part((cells - q) * t);
        const double g = e + (e - 1.0) / (nexp - 1);
        d = whole_part(g) / (cells - 1.0);
    }

    double r = 0.5;
    int it = 0, l = 0, k = 0, s = 0;
    for (int digit = 0; digit < m; ++digit) {
        int iq = 0;
        // At t = 1 the multiplication would give the digit nexp, one past the last subcube, so the
        // last one is taken at each level.
        if (t == 1.0) {
            s = nexp - 1;
            d = 0.0;
        } else {
            d *= nexp;
            s = static_cast<int>(d);
            d -= s;
        }
        l = it;
        node(s, n - 1, nexp, l, iq, iu.data(), iv.data());
        std::swap(iu[0], iu[static_cast<size_t>(it)]);
        std::swap(iv[0], iv[static_cast<size_t>(it)]);
        if (l == 0)
            l = it;
        else if (l == it)
            l = 0;
        if (iq > 0 || (iq == 0 && s == 0))
            k = l;
        else if (iq < 0)
            k = it == n - 1 ? 0 : n - 1;
        r /= 2;
        it = l;
        for (int i = 0; i < n; ++i) {
            // The offsets use the sign changes gathered from the outer levels; w takes in this
            // level's changes only afterwards, for the levels below.
            iu[static_cast<size_t>(i)] *= w[static_cast<size_t>(i)];
            w[static_cast<size_t>(i)] *= -iv[static_cast<size_t>(i)];
            y[i] += r * iu[static_cast<size_t>(i)];
        }
    }

    if (key == 2) {
        const double c = s == nexp - 1 ? -2.0 : 2.0;
        y[k] -= d * r * iu[static_cast<size_t>(k)] * c;
    } else if (key == 3) {
        // Here r is half the side of a cell, so this moves y from the centre of the cell to one of
        // its corners.
        for (int i = 0; i < n; ++i) y[i] += r * iu[static_cast<size_t>(i)];
    }
}

Evolvent::Evolvent(int dimension, int density_, const double *lb, const double *ub)
    : dim(dimension), density(density_) {
    widths.resize(static_cast<size_t>(dim));
    centers.resize(static_cast<size_t>(dim));
    for (size_t i = 0; i < widths.size(); ++i) {
        widths[i] = ub[i] - lb[i];
        centers[i] = (lb[i] + ub[i]) * 0.5;
    }
    ready = true;
}

// One dimension needs no curve, so density plays no part there and t is just shifted. Rounding in
// the scaling can still put a coordinate slightly outside the box, which the solver's MapToDomain
// corrects.
void Evolvent::GetImage(double t, double *y) {
    if (dim == 1)
        y[0] = t - 0.5;
    else
        mapd(t, density, y, dim, 1);
    for (size_t i = 0; i < widths.size(); ++i) y[i] = std::fma(widths[i], y[i], centers[i]);
}

// Inverse of TransformToSearchDomain; it divides by the widths, so no side of the box may have
// zero length.
void Evolvent::TransformToStandardCube(const double *x, double *y) const {
    for (size_t i = 0; i < widths.size(); ++i) y[i] = (x[i] - centers[i]) / widths[i];
}

void Evolvent::TransformToSearchDomain(const double *y, double *x) const {
    for (size_t i = 0; i < widths.size(); ++i) x[i] = widths[i] * y[i] + centers[i];
}

}  // namespace ags
