/*
 * zefra/ags.h - AGS, the global search along a space-filling curve: its
 * process-wide settings and, for C++ callers, the evolvent (the curve that
 * maps [0, 1] onto a box), the index-method solver and its Hooke-Jeeves
 * refinement. The entry ags_minimize is declared in <zefra/algorithms.h>.
 */
#ifndef ZEFRA_AGS_H
#define ZEFRA_AGS_H

#include <zefra.h>
#include <zefra/algorithms.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero: ags_minimize prints a warning for n > 5 and its statistics to standard output. */
ZEFRA_EXPORT extern int ags_verbose;
/* Stop once the shortest curve interval, (t_right - t_left)^(1/n), is below it (0: off). */
ZEFRA_EXPORT extern double ags_eps;
/* Reliability factor r of the Hoelder-constant estimates (3.0). */
ZEFRA_EXPORT extern double ags_r;
/* Density m of the evolvent: the cube is divided into 2^(n*m) cells (12). */
ZEFRA_EXPORT extern int evolvent_density;
/* Reserve factor of the lower indices (0.001). */
ZEFRA_EXPORT extern double eps_res;
/* Nonzero: refine the best point with a Hooke-Jeeves search at the end (0). */
ZEFRA_EXPORT extern int ags_refine_loc;

#ifdef __cplusplus
}  // extern "C"

#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace ags {

/* Largest number of variables and of inequality constraints. */
constexpr int kMaxDimension = 10;
constexpr int kMaxConstraints = 10;

/* An internal error of the solver or its set-up. */
class ZEFRA_EXPORT Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
    ~Error() override;
};

/* The curve map into [-0.5, 0.5]^n at density m; key 1 gives the centre of the cell of t. */
ZEFRA_EXPORT void mapd(double t, int m, double *y, int n, int key);
/* One digit s of the curve map: the sign vectors iu, iv and the values l, iq (top = n - 1). */
ZEFRA_EXPORT void node(int s, int top, int nexp, int &l, int &iq, int *iu, int *iv);

/* The evolvent: the curve map followed by the scaling from the unit cube to a box. */
class ZEFRA_EXPORT Evolvent {
public:
    Evolvent() = default;
    Evolvent(int dimension, int density, const double *lb, const double *ub);
    ~Evolvent() = default;
    Evolvent(const Evolvent &) = default;
    Evolvent &operator=(const Evolvent &) = default;

    virtual void GetImage(double t, double *y);
    void TransformToStandardCube(const double *x, double *y) const;
    void TransformToSearchDomain(const double *y, double *x) const;

protected:
    int dim = 0;
    int density = 0;
    std::vector<double> widths;
    std::vector<double> centers;
    bool ready = false;
};

/* One trial: a curve point, its image and the values computed there. */
struct Trial {
    double t = 0.0;
    double point[kMaxDimension] = {};
    double values[kMaxConstraints + 1] = {};
    int index = -1;  /* last value computed; -1 for the unevaluated end trials */

    Trial() = default;
    explicit Trial(double t_) : t(t_) {}
};

/* The interval between two neighbouring trials. */
struct Interval {
    Trial left;
    Trial right;
    double characteristic = 0.0;
    double length = 0.0;

    Interval() = default;
    Interval(const Trial &l, const Trial &r) : left(l), right(r) {}
};

/* The solver's parameters, with the defaults of a new solver. */
struct SolverParameters {
    double eps = 0.01;
    double stop_value = -DBL_MAX;
    double r = 3.0;
    unsigned points_per_iteration = 1;
    unsigned iterations_limit = 20000;
    int evolvent_density = 12;
    double reserve_eps = 0.001;
    bool refine_locally = false;
};

/* A problem: functions 0 ... m-1 are the constraints g_i(y) <= 0, function m the objective. */
template <class FPType>
class IGOProblem {
public:
    virtual FPType ComputeFunction(const FPType *y, int index) const = 0;
    virtual int ConstraintCount() const = 0;
    virtual int Dimension() const = 0;
    virtual void DomainBounds(FPType *lower, FPType *upper) const = 0;
    virtual int KnownOptimumPoint(FPType *y) const = 0;
    virtual FPType KnownOptimumValue() const = 0;
    virtual ~IGOProblem() = default;
};

/* Hooke-Jeeves pattern search with the index scheme's penalty (DBL_MAX when infeasible). */
class ZEFRA_EXPORT HookeJeevesOptimizer {
public:
    void SetParameters(double eps, double step, double step_factor);
    Trial Optimize(std::shared_ptr<IGOProblem<double>> problem, const Trial &start_point,
                   std::vector<unsigned> &trials_counters);

private:
    double eps = 0.0;
    double step = 0.0;
    double step_factor = 0.0;
    std::vector<unsigned> counters;
    std::shared_ptr<IGOProblem<double>> problem;
    Trial current, start, probe, previous_probe;
    std::vector<double> lower, upper;

    double ComputeObjective(double *y);
    double MakeResearch(double *y);
    void DoStep();
    void ClampToDomain(double *y, int i) const;
};

/* The index-method global solver along the evolvent. */
class ZEFRA_EXPORT NLPSolver {
public:
    using FuncPtr = std::function<double(const double *)>;
    using StopCriterion = std::function<bool()>;

    void SetParameters(const SolverParameters &parameters);
    void SetProblem(std::shared_ptr<IGOProblem<double>> problem);
    void SetProblem(const std::vector<FuncPtr> &functions, const std::vector<double> &lower,
                    const std::vector<double> &upper);

    Trial Solve();
    Trial Solve(const StopCriterion &external_stop);

    std::vector<unsigned> GetCalculationsStatistics() const;
    std::vector<double> GetHolderConstantsEstimations() const;
    /* Trials made by the last search, not counting the local refinement. */
    unsigned GetIterationsCount() const;
    /* Whether the last search ended on its iteration limit (less the refinement's reserve). */
    bool IterationsLimitReached() const;
    /* Whether the search stops once an interval is shorter than the evolvent's cell side 2^-m
       (on by default; ags_minimize keeps it only for runs without an evaluation or time budget). */
    void SetResolutionStop(bool on);
    /* Whether the last search ended on that resolution (and not on eps or another test). */
    bool ResolutionReached() const;

private:
    struct CompareByR {
        bool operator()(const Interval *a, const Interval *b) const;
    };
    using Queue = std::priority_queue<Interval *, std::vector<Interval *>, CompareByR>;

    HookeJeevesOptimizer local_optimizer;
    SolverParameters params;
    std::shared_ptr<IGOProblem<double>> problem;
    Evolvent evolvent;
    std::vector<double> holder_estimates;
    std::vector<double> min_values;
    std::vector<Trial> next_points;
    Queue queue;
    std::map<double, Interval> intervals;
    std::vector<Interval *> next_intervals;
    Trial optimum;
    std::vector<unsigned> eval_counters;
    unsigned iterations = 0;
    bool need_refill = false;
    bool need_stop = false;
    double min_length = DBL_MAX;
    int max_index = -1;
    bool stopped_externally = false;
    unsigned search_limit = 0;
    bool resolution_stop = true;
    bool resolution_reached = false;
    std::vector<double> lower, upper;

    void InitLocalOptimizer();
    void InitDataStructures();
    void ClearDataStructures();
    void FirstIteration();
    void MakeTrials();
    void EstimateOptimum();
    void InsertIntervals();
    void UpdateAllH(std::map<double, Interval>::iterator it);
    void UpdateH(double v, int index);
    double CalculateR(const Interval &i) const;
    double GetNextPointCoordinate(const Interval &i) const;
    void RefillQueue();
    void CalculateNextPoints();
    void MapToDomain(Trial &trial);
    double IntervalLength(const Trial &left, const Trial &right) const;
    double CellSide() const;
    bool LengthStop();
};

namespace solver_utils {
/* Whether some |a_i - b_i| > eps. */
ZEFRA_EXPORT bool checkVectorsDiff(const double *a, const double *b, size_t n, double eps);
}  // namespace solver_utils

}  // namespace ags

#endif /* __cplusplus */

#endif /* ZEFRA_AGS_H */
