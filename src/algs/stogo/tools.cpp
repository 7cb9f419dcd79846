// StoGO's value types: vectors, matrices, trial points and boxes.
#include <zefra/stogo.h>

#include <cmath>
#include <iostream>
#include <iterator>

namespace {

// The vector and matrix routines take their loop length from one operand, so all operands of a
// call must agree in size. TBox builds on them: AddTrial keeps minf in step with the trial list,
// CloseToMin recognises points already found, and LowerBound and split use the stored trials to
// judge and cut a box. split clears both halves before it shares out the trials, so each half ends
// up with a minf of its own.
constexpr double kSmallestNormal = 2.2250738585072014e-308;  // DBL_MIN
constexpr double kMachineEpsilon = 2.220446049250313e-16;    // 2^-52

}  // namespace

RVector &RVector::operator=(double value) {
    for (double &e : elements) e = value;
    return *this;
}

double RVector::nrm2() const { return norm2(*this); }

RMatrix &RMatrix::operator=(double value) {
    for (double &e : entries) e = value;
    return *this;
}

double eps() { return kMachineEpsilon; }

void scal(double a, RVector &x) {
    for (int i = 0; i < x.size(); ++i) x(i) *= a;
}

// fma rounds once per term, so the square of this norm can differ from dot(x, x) in the last bits.
double norm2(const RVector &x) {
    double sum = 0;
    for (int i = 0; i < x.size(); ++i) sum = std::fma(x(i), x(i), sum);
    return std::sqrt(sum);
}

// Starting at the smallest normal number keeps the result above zero even for an all-zero vector.
// A NaN entry fails the comparison and is passed over.
double normInf(const RVector &x) {
    double largest = kSmallestNormal;
    for (int i = 0; i < x.size(); ++i) {
        const double a = std::fabs(x(i));
        if (a > largest) largest = a;
    }
    return largest;
}

double dot(const RVector &x, const RVector &y) {
    double sum = 0;
    for (int i = 0; i < x.size(); ++i) sum += x(i) * y(i);
    return sum;
}

void copy(const RVector &x, RVector &y) { y = x; }

void axpy(double a, const RVector &x, RVector &y) {
    for (int i = 0; i < x.size(); ++i) y(i) = a * x(i) + y(i);
}

// A is square, and any letter other than 'N' selects the transpose. x and y must be different
// vectors, because y(i) is written while later rows still read x.
void gemv(char trans, double a, const RMatrix &A, const RVector &x, double b, RVector &y) {
    const int n = A.GetDim();
    const bool plain = trans == 'N';
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int j = 0; j < n; ++j) sum += (plain ? A(i, j) : A(j, i)) * x(j);
        // b = 0 overwrites y, so stale entries (even NaN) do not leak in.
        y(i) = (b == 0 ? 0.0 : b * y(i)) + a * sum;
    }
}

// Adds a times the outer product of x and y to A. Both vectors are only read, so they may be the
// same one, as in the updates of B in local.
void ger(double a, const RVector &x, const RVector &y, RMatrix &A) {
    const int n = A.GetDim();
    for (int i = 0; i < n; ++i) {
        const double ax = a * x(i);
        for (int j = 0; j < n; ++j) A(i, j) += ax * y(j);
    }
}

std::ostream &operator<<(std::ostream &os, const RVector &x) {
    os << "[";
    for (int i = 0; i < x.size(); ++i) {
        if (i > 0) os << ",";
        os << x(i);
    }
    return os << "]";
}

std::ostream &operator<<(std::ostream &os, const RMatrix &A) {
    os << std::endl;
    for (int i = 0; i < A.GetDim(); ++i) {
        for (int j = 0; j < A.GetDim(); ++j) os << A(i, j) << " ";
        os << std::endl;
    }
    return os;
}

std::ostream &operator<<(std::ostream &os, const Trial &t) {
    return os << t.x << "  " << "(" << t.value << ")" << std::endl;
}

// Adding half the width, rather than halving lower + upper, keeps the sum of two large bounds of
// the same sign from overflowing.
void VBox::Midpoint(RVector &m) const {
    for (int i = 0; i < GetDim(); ++i) m(i) = lower(i) + std::fabs(upper(i) - lower(i)) * 0.5;
}

std::ostream &operator<<(std::ostream &os, const VBox &b) {
    for (int i = 0; i < b.GetDim(); ++i) os << "[" << b.lower(i) << "," << b.upper(i) << "]";
    return os;
}

std::ostream &operator<<(std::ostream &os, const TBox &b) {
    return os << static_cast<const VBox &>(b) << "   minf= " << b.minf << std::endl;
}

void TBox::AddTrial(const Trial &t) {
    trials.push_back(t);
    if (t.value < minf) minf = t.value;
}

// Last in, first out; the list must not be empty. minf is not recomputed, so it can belong to a
// trial that has already been removed.
void TBox::RemoveTrial(Trial &t) {
    t = trials.back();
    trials.pop_back();
}

void TBox::GetLastTrial(Trial &t) const { t = trials.back(); }

void TBox::ClearBox() {
    trials.clear();
    minf = Trial::kUnset;
}

namespace {

// ||x - y||_2
double distance(const RVector &x, const RVector &y) {
    RVector d(x);
    axpy(-1.0, y, d);
    return norm2(d);
}

// Written as negated inclusive tests, so that a NaN coordinate is outside.
bool within(const RVector &x, const VBox &b) {
    for (int i = 0; i < b.GetDim(); ++i)
        if (!(b.lower(i) <= x(i) && x(i) <= b.upper(i))) return false;
    return true;
}

}  // namespace

// Takes the first trial within r, not the nearest, and moves x onto it. With r = 0.1 and trials at
// 0.50 and 0.58 in that order, x = 0.57 becomes 0.50. When nothing is close, x and *v keep their
// contents, so *v may be read only after true.
bool TBox::CloseToMin(RVector &x, double *v, double r) const {
    for (const Trial &t : trials) {
        if (distance(x, t.x) <= r) {
            x = t.x;
            *v = t.value;
            return true;
        }
    }
    return false;
}

// Returns 0 inside both, 1 outside this box but in the domain, and 2 otherwise. local depends on
// the difference: it carries on after a single step of kind 1 but stops at once on 2.
int TBox::OutsideBox(const RVector &x, const TBox &domain) const {
    const bool in_box = within(x, *this);
    const bool in_domain = within(x, domain);
    if (in_box && in_domain) return 0;
    if (in_domain) return 1;
    // Inside this box but outside the domain happens only for a box that the
    // domain does not contain; the point is then treated as outside the domain.
    if (in_box && stogo_verbose) std::cout << "Error in OutsideBox, exiting\n" << std::flush;
    return 2;
}

bool TBox::InsideBox(const RVector &x) const { return within(x, *this); }

// The first index wins on ties, and idx may be null when only the length is wanted.
double TBox::ShortestSide(int *idx) const {
    int best = 0;
    double shortest = GetDim() > 0 ? Width(0) : 0;
    for (int i = 1; i < GetDim(); ++i)
        if (Width(i) < shortest) {
            shortest = Width(i);
            best = i;
        }
    if (idx) *idx = best;
    return shortest;
}

double TBox::LongestSide(int *idx) const {
    int best = 0;
    double longest = GetDim() > 0 ? Width(0) : 0;
    for (int i = 1; i < GetDim(); ++i)
        if (Width(i) > longest) {
            longest = Width(i);
            best = i;
        }
    if (idx) *idx = best;
    return longest;
}

// For the box [0, 10] x [0, 4] and x = (3, 3) the distances are 3 and 1, so the result is 1. It is
// zero on a face and negative outside, which is why local has a fallback for its first radius.
double TBox::ClosestSide(const RVector &x) const {
    double closest = Trial::kUnset;
    for (int i = 0; i < GetDim(); ++i) {
        const double d = std::fmin(x(i) - lower(i), upper(i) - x(i));
        if (d < closest) closest = d;
    }
    return closest;
}

double TBox::FarthestSide(const RVector &x) const {
    double farthest = kSmallestNormal;
    for (int i = 0; i < GetDim(); ++i) {
        const double d = std::fmax(x(i) - lower(i), upper(i) - x(i));
        if (d > farthest) farthest = d;
    }
    return farthest;
}

// Finds where the ray x + t h, t >= 0, meets a face. In [0, 4] x [0, 2] from (1, 1) along (1, 1),
// the face at 4 gives (4, 4), which is off the box, and the face at 2 gives (2, 2), which is
// returned. The first hit in coordinate order wins, and z is written only on success.
bool TBox::Intersection(const RVector &x, const RVector &h, RVector &z) const {
    const int n = GetDim();
    for (int i = 0; i < n; ++i) {
        if (h(i) == 0) continue;
        for (const double face : {lower(i), upper(i)}) {
            const double t = (face - x(i)) / h(i);
            if (!(t >= 0)) continue;
            RVector p(x);
            axpy(t, h, p);
            // Set exactly, since x(i) + t * h(i) may miss the face by rounding.
            p(i) = face;
            bool on_face = true;
            for (int j = 0; j < n && on_face; ++j)
                on_face = j == i || (lower(j) <= p(j) && p(j) <= upper(j));
            if (on_face) {
                z = p;
                return true;
            }
        }
    }
    return false;
}

// If the slope is at most g, the function between two trials cannot fall below (a + b - g *
// distance) / 2. Values 3 and 5 at distance 2 give 0 for g = 4. With fewer than two trials the
// result is minf.
double TBox::LowerBound(double g) const {
    double bound = minf;
    for (auto a = trials.begin(); a != trials.end(); ++a) {
        for (auto b = std::next(a); b != trials.end(); ++b) {
            const double pair = std::fma(-g, distance(a->x, b->x), a->value + b->value) * 0.5;
            if (pair < bound) bound = pair;
        }
    }
    return bound;
}

void TBox::split(TBox &B1, TBox &B2) const {
    const int n = GetDim();
    B1.lower = lower;
    B1.upper = upper;
    B2.lower = lower;
    B2.upper = upper;
    B1.ClearBox();
    B2.ClearBox();
    int axis = 0;
    double cut;
    if (NStationary() > 1) {
        // Cut where the trials are most spread out, at their mean.
        const double count = NStationary();
        RVector center(n), spread(n);
        for (const Trial &t : trials) axpy(1.0, t.x, center);
        scal(1.0 / count, center);
        for (const Trial &t : trials)
            for (int i = 0; i < n; ++i) spread(i) += (t.x(i) - center(i)) * (t.x(i) - center(i));
        scal(1.0 / count, spread);
        // For trials at (1, 0), (3, 0) and (8, 1) the first coordinate varies most, so the cut is
        // at its mean, 4. The first two trials go to B1 and the third to B2.
        for (int i = 1; i < n; ++i)
            if (spread(i) > spread(axis)) axis = i;
        cut = center(axis);
    } else {
        LongestSide(&axis);
        cut = lower(axis) + (upper(axis) - lower(axis)) * 0.5;
    }
    B1.upper(axis) = cut;
    B2.lower(axis) = cut;
    for (const Trial &t : trials) {
        // Both halves include the cut. B1 is asked first, so a trial lying on the cut goes there
        // and none is stored twice.
        if (B1.InsideBox(t.x))
            B1.AddTrial(t);
        else
            B2.AddTrial(t);
    }
}

void TBox::dispTrials() const {
    for (const Trial &t : trials) std::cout << t;
}
