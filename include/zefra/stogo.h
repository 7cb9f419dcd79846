/*
 * zefra/stogo.h - StoGO, the gradient-based branch-and-bound search: its
 * process-wide counters and clocks and, for C++ callers, the value classes
 * (vectors, matrices, boxes, trial points), the search class and the local
 * trust-region BFGS search. The entry stogo_minimize and the switch
 * stogo_verbose are declared in <zefra/algorithms.h>.
 */
#ifndef ZEFRA_STOGO_H
#define ZEFRA_STOGO_H

#include <zefra.h>
#include <zefra/algorithms.h>
#include <zefra/support.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Function and gradient evaluations made by the local searches (never reset). */
ZEFRA_EXPORT extern int FC;
ZEFRA_EXPORT extern int GC;
/* zefra_seconds() at the start of the latest search. */
ZEFRA_EXPORT extern double StartTime;
/* The machine epsilon, set at the start of each search. */
ZEFRA_EXPORT extern double MacEpsilon;

#ifdef __cplusplus
}  // extern "C"

#include <iosfwd>
#include <list>
#include <queue>
#include <vector>

/* A dense vector of doubles. */
class ZEFRA_EXPORT RVector {
public:
    RVector() = default;
    explicit RVector(int n) : elements(n > 0 ? static_cast<size_t>(n) : 0, 0.0) {}

    RVector &operator=(double value);

    int size() const { return static_cast<int>(elements.size()); }
    double *data() { return elements.data(); }
    const double *data() const { return elements.data(); }
    double &operator()(int i) { return elements[static_cast<size_t>(i)]; }
    double operator()(int i) const { return elements[static_cast<size_t>(i)]; }
    double &operator[](int i) { return elements[static_cast<size_t>(i)]; }
    double operator[](int i) const { return elements[static_cast<size_t>(i)]; }

    /* The Euclidean norm. */
    double nrm2() const;

private:
    std::vector<double> elements;
};

/* A dense square matrix, row-major. */
class ZEFRA_EXPORT RMatrix {
public:
    RMatrix() = default;
    explicit RMatrix(int n)
        : entries(n > 0 ? static_cast<size_t>(n) * static_cast<size_t>(n) : 0, 0.0),
          order(n > 0 ? n : 0) {}

    RMatrix &operator=(double value);

    int GetDim() const { return order; }
    double &operator()(int i, int j) {
        return entries[static_cast<size_t>(i) * static_cast<size_t>(order) +
                       static_cast<size_t>(j)];
    }
    double operator()(int i, int j) const {
        return entries[static_cast<size_t>(i) * static_cast<size_t>(order) +
                       static_cast<size_t>(j)];
    }

private:
    std::vector<double> entries;
    int order = 0;
};

/* 2^-52, the spacing of doubles at 1. */
ZEFRA_EXPORT double eps();
/* x <- a x */
ZEFRA_EXPORT void scal(double a, RVector &x);
/* Euclidean norm, accumulated with fused multiply-adds. */
ZEFRA_EXPORT double norm2(const RVector &x);
/* max |x_i|; the smallest normal double for a zero (or empty) vector. */
ZEFRA_EXPORT double normInf(const RVector &x);
/* x . y */
ZEFRA_EXPORT double dot(const RVector &x, const RVector &y);
/* y <- x */
ZEFRA_EXPORT void copy(const RVector &x, RVector &y);
/* y <- a x + y */
ZEFRA_EXPORT void axpy(double a, const RVector &x, RVector &y);
/* y <- b y + a op(A) x, op(A) = A for trans 'N', A^T otherwise (b = 0 overwrites y). */
ZEFRA_EXPORT void gemv(char trans, double a, const RMatrix &A, const RVector &x, double b,
                       RVector &y);
/* A_ij <- A_ij + (a x_i) y_j */
ZEFRA_EXPORT void ger(double a, const RVector &x, const RVector &y, RMatrix &A);

ZEFRA_EXPORT std::ostream &operator<<(std::ostream &os, const RVector &x);
ZEFRA_EXPORT std::ostream &operator<<(std::ostream &os, const RMatrix &A);

/* A sample or stationary point and its objective value. */
class ZEFRA_EXPORT Trial {
public:
    Trial() = default;
    explicit Trial(int n) : x(n) {}
    explicit Trial(const RVector &point, double v = kUnset) : x(point), value(v) {}

    static constexpr double kUnset = 1.7976931348623157e308;  // DBL_MAX

    RVector x;
    double value = kUnset;
};

ZEFRA_EXPORT std::ostream &operator<<(std::ostream &os, const Trial &t);

/* A box [lower, upper]. */
class ZEFRA_EXPORT VBox {
public:
    VBox() = default;
    explicit VBox(int n) : lower(n), upper(n) {}

    int GetDim() const { return lower.size(); }
    double Width(int i) const { return upper(i) - lower(i); }
    void Midpoint(RVector &m) const;

    RVector lower;
    RVector upper;
};

ZEFRA_EXPORT std::ostream &operator<<(std::ostream &os, const VBox &b);

/* A box with the trials that lie in it and the smallest of their values. */
class ZEFRA_EXPORT TBox : public VBox {
public:
    using TrialList = std::list<Trial>;
    using Position = TrialList::const_iterator;

    TBox() = default;
    explicit TBox(int n) : VBox(n) {}

    void AddTrial(const Trial &t);
    /* t <- the last trial, which is removed. */
    void RemoveTrial(Trial &t);
    /* t <- the last trial, which stays. */
    void GetLastTrial(Trial &t) const;
    Position FirstTrial() const { return trials.begin(); }
    Position LastTrial() const { return trials.end(); }
    void GetTrial(Position pos, Trial &t) const { t = *pos; }
    bool EmptyBox() const { return trials.empty(); }
    int NStationary() const { return static_cast<int>(trials.size()); }
    void ClearBox();
    double GetMin() const { return minf; }

    /* The first trial within r of x: x and v take its point and value. */
    bool CloseToMin(RVector &x, double *v, double r) const;
    /* 0 inside this box, 1 outside it but inside domain, 2 outside domain. */
    int OutsideBox(const RVector &x, const TBox &domain) const;
    bool InsideBox(const RVector &x) const;
    double ShortestSide(int *idx) const;
    double LongestSide(int *idx) const;
    double ClosestSide(const RVector &x) const;
    double FarthestSide(const RVector &x) const;
    /* Whether the ray from x along h meets a face of the box; z the meeting point. */
    bool Intersection(const RVector &x, const RVector &h, RVector &z) const;
    /* A Lipschitz-type lower bound of the objective in the box, g the slope. */
    double LowerBound(double g) const;
    /* Splits the box in two halves, B1 the lower, B2 the upper; trials follow. */
    void split(TBox &B1, TBox &B2) const;
    void dispTrials() const;

    double minf = Trial::kUnset;
    TrialList trials;
};

ZEFRA_EXPORT std::ostream &operator<<(std::ostream &os, const TBox &b);

/* Priority of the box queues: the box with the smallest minf on top. */
struct ZEFRA_EXPORT TBoxOrder {
    bool operator()(const TBox &a, const TBox &b) const { return a.minf > b.minf; }
};

using TBoxQueue = std::priority_queue<TBox, std::vector<TBox>, TBoxOrder>;

struct GlobalParams {
    zefra_stopping *stop;
    double cluster_radius;
    double value_margin;
    double regular_shift;
    int det_pnts;      /* regular sample points per box */
    int random_points; /* random sample points per box */
};

enum whichO { WHICH_OBJECTIVE = 0, WHICH_GRADIENT = 1, WHICH_BOTH = 2 };

using Objective = double (*)(const RVector &x);
using Gradient = void (*)(const RVector &x, RVector &g);

/* The branch-and-bound search over boxes. */
class ZEFRA_EXPORT Global {
public:
    Global(TBox &D, Objective o, Gradient g, GlobalParams P);
    virtual double ObjectiveGradient(const RVector &x, RVector &g, whichO which);
    virtual ~Global() = default;

    /* axis = -1 searches everything; axis >= 0 only that coordinate of x_av,
       whose entry then takes the coordinate of the minimizer found. */
    void Search(int axis, RVector &x_av);
    bool NoMinimizers() const { return SolSet.empty(); }
    double OneMinimizer(RVector &x) const;
    void DispMinimizers() const;
    double GetTime() const;
    double GetMinValue() const { return best_value; }
    void SetMinValue(double v) { best_value = v; }
    void SetDomain(const TBox &B) { domain = B; }
    void GetDomain(TBox &B) const { B = domain; }
    void ClearSolSet() { SolSet.clear(); }
    void AddPoint(const RVector &x, double v);
    bool InTime() const;

    void FillRegular(TBox &SampleBox, const TBox &box) const;
    void FillRandom(TBox &SampleBox, const TBox &box) const;
    double NewtonTest(TBox &box, int axis, const RVector &x_av, int *nout);
    void ReduceOrSubdivide(TBox &box, int axis, const RVector &x_av);

    zefra_stopping *stop;
    double cluster_radius;
    double value_margin;
    double regular_shift;
    int det_pnts;
    int random_points;

    int dim;
    Objective objective;
    Gradient gradient;
    long evaluations = 0;

    std::list<Trial> SolSet;
    TBoxQueue candidates;
    TBoxQueue garbage;
    double best_value = Trial::kUnset;
    TBox domain;
};

/* The search on the library's objective callback. */
class ZEFRA_EXPORT MyGlobal : public Global {
public:
    MyGlobal(TBox &D, GlobalParams P, zefra_func func, void *func_data)
        : Global(D, nullptr, nullptr, P), f(func), f_data(func_data) {}
    double ObjectiveGradient(const RVector &x, RVector &g, whichO which) override;

    zefra_func f;
    void *f_data;
};

/* Results of the local search. */
enum {
    LOCAL_UNSTABLE = 0, /* the step computation broke down */
    LOCAL_MAX_ITER = 1, /* 50 n iterations used */
    LOCAL_KNOWN = 2,    /* reached a stationary point already recorded in the box */
    LOCAL_NEW = 3,      /* converged to a new stationary point inside the box */
    LOCAL_OUTSIDE = 4,  /* left the box or the domain */
    LOCAL_BUDGET = 5    /* the evaluation or time budget is used up */
};

/* The trust-region BFGS search from T.x; *mgr the largest gradient norm seen. */
ZEFRA_EXPORT int local(Trial &T, TBox &box, TBox &domain, double eps_cl, double *mgr,
                       Global &glob, int axis, const RVector &x_av, zefra_stopping *stop);

#endif /* __cplusplus */

#endif /* ZEFRA_STOGO_H */
