// The list-based DIRECT: entry, main loop with its capacities and stopping
// tests, the log header and the closing summary. Boxes live in fixed-capacity
// arrays sized once per run from the evaluation budget; each size level keeps
// its boxes in a list sorted by value, so the best box of a level is its head.
#include "algs/direct/direct_internal.h"

#include <zefra/support.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace {

using zefra_direct::BoxStore;
using zefra_direct::log_line;
using zefra_direct::kMaxDiv;
using zefra_direct::kVersion;

// Box slots when the caller gives no budget, and that default budget.
constexpr int kDefaultSlots = 101000;
constexpr int kDefaultMaxf = 100000;
// Spare slots beyond one and a half times the budget.
constexpr long long kSpareSlots = 1000;
// Levels beyond the iteration limit.
constexpr long long kSpareLevels = 1000;
// eps_floor when eps stays constant.
constexpr double kNoEpsFloor = 1e100;
// Relative part of the Korrin formula for eps.
constexpr double kKorrinFactor = 1e-4;

// Storage whose every element is written before it is read.
template <typename T>
std::unique_ptr<T[]> uninitialized(std::size_t count) {
    return std::unique_ptr<T[]>(new T[count > 0 ? count : 1]);
}

// 3^-k, from the table while k is in its range.
double third_power(const double *thirds, int maxdeep, int k) {
    return k <= maxdeep ? thirds[k] : std::pow(3.0, -static_cast<double>(k));
}

// The arguments of direct_direct_, all by address, and the batch hook.
struct RunArguments {
    direct_objective f;
    direct_batch_hook batch;
    double *x;
    int *n;
    double *eps, *epsabs;
    int *maxf, *maxT;
    double *start_time, *maxtime;
    int *force_stop;
    double *minf;
    double *l, *u;
    int *algmethod;
    int *status;
    FILE *logfile;
    double *fglobal, *fglper, *volper, *sigmaper;
    void *f_data;
};

// How a step of the run ends: the run goes on, it ends with the final step
// (the best point written out, the bounds restored, the summary), or it is
// abandoned at once.
enum class Next { kGoOn, kFinish, kAbandon };

// One run of DIRECT: the box store and the lists sized from the budget, the
// first box and its division, then iterations of selection, division,
// stopping tests, repair of infeasible boxes and budget.
class DirectRun {
public:
    explicit DirectRun(const RunArguments &a);
    void run();

private:
    Next start();
    Next select_boxes(int &maxpos);
    bool levels_left(int lev, int d, int maxi) const;
    void gather_new_centres(int maxpos);
    Next divide_box(int b, int lev);
    void log_iteration(int t, int oldpos) const;
    Next stop_tests();
    void repair_infeasible_boxes();
    void update_eps();
    Next check_budget();
    void final_step();
    // The batch of new centres when the run has a batch hook, else null.
    zefra_direct::CentreBatch *batch() { return new_centres_.wanted() ? &new_centres_ : nullptr; }

    const RunArguments a_;
    const int dim_;
    int rule_;  // Korrin: 0 original, 1 modified
    int maxfunc_ = 0, maxdeep_ = 0, maxdiv_ = kMaxDiv;
    std::unique_ptr<double[]> centers_, values_, level_sizes_, thirds_, side_best_, x_unit_;
    std::unique_ptr<int[]> side_levels_, next_box_, S_, level_heads_, side_order_links_,
        long_sides_;
    std::vector<double> saved_l_, saved_u_;
    BoxStore boxes_;
    zefra_direct::RepairMemory repair_;  // the repair's search results, pass to pass
    zefra_direct::LevelIndex levels_;    // places in the level lists, kept with every write
    zefra_direct::CentreBatch new_centres_;  // for the batch hook

    double eps_floor_ = kNoEpsFloor;  // lower limit of eps under the Korrin formula
    int eps_from_korrin_formula_ = 0;
    double divisor_ = 1;          // of the fglobal test
    int oldmaxf_ = 0;             // budget as given
    int free_head_ = 0;           // first free slot
    int best_box_ = 1;            // position of the best feasible box
    double worst_feasible_ = 0;   // largest feasible value, given to infeasible points
    int no_feasible_yet_ = 0;     // 1 while no feasible point exists
    int infeasible_seen_ = 0;     // largest flag returned so far
    int numfunc_ = 0;             // evaluations counted by the loop
    int budget_increased_ = 0;    // 1 while the budget is extended for lack of a feasible point
    double *scale_ = nullptr;     // u_i - l_i, in the caller's lower-bound array
    double *shift_ = nullptr;     // l_i / (u_i - l_i), in the caller's upper-bound array
};

// Capacities, in 64 bits so that a huge budget cannot overflow, and the
// storage of the run.
DirectRun::DirectRun(const RunArguments &a)
    : a_(a), dim_(*a.n), rule_(*a.algmethod), new_centres_(a.batch, a.f_data, *a.n) {
    int &maxf = *a.maxf, &maxT = *a.maxT;
    const long long slots = maxf < 1 ? kDefaultSlots
                                     : static_cast<long long>(maxf) + maxf / 2 + kSpareSlots;
    maxfunc_ = static_cast<int>(std::min<long long>(slots, INT_MAX));
    const long long levels = maxT > 0 ? static_cast<long long>(maxT) + kSpareLevels
                                      : static_cast<long long>(maxfunc_) / 5;
    maxdeep_ = static_cast<int>(std::min<long long>(levels, INT_MAX - 2));
    if (maxf < 1) maxf = kDefaultMaxf;
    if (maxT <= 0) maxT = maxdeep_;
    // A budget too big for the slots is reported by the header; nothing large is allocated then.
    const bool fits = static_cast<long long>(maxfunc_) >= static_cast<long long>(maxf) + 20;
    const std::size_t nslots = fits ? static_cast<std::size_t>(maxfunc_) : 0;
    const std::size_t nlevels = fits ? static_cast<std::size_t>(maxdeep_) + 1 : 0;
    const std::size_t ndim = static_cast<std::size_t>(dim_);

    centers_ = uninitialized<double>(nslots * ndim);
    side_levels_ = uninitialized<int>(nslots * ndim);
    values_ = uninitialized<double>(2 * nslots);
    next_box_ = uninitialized<int>(nslots);
    S_ = uninitialized<int>(2 * static_cast<std::size_t>(maxdiv_));
    level_heads_ = uninitialized<int>(nlevels + 1);
    level_sizes_ = uninitialized<double>(nlevels);
    thirds_ = uninitialized<double>(nlevels);
    side_best_ = uninitialized<double>(ndim);
    saved_l_.assign(a.l, a.l + dim_);
    saved_u_.assign(a.u, a.u + dim_);
    side_order_links_ = uninitialized<int>(2 * ndim);
    long_sides_ = uninitialized<int>(ndim);
    x_unit_ = uninitialized<double>(ndim);  // point being evaluated

    boxes_.n = dim_;
    boxes_.maxfunc = maxfunc_;
    boxes_.maxdeep = maxdeep_;
    boxes_.centers = centers_.get();
    boxes_.side_levels = side_levels_.get();
    boxes_.values = values_.get();
    boxes_.next_box = next_box_.get();
    boxes_.level_heads = level_heads_.get();
    repair_.lists_ordered = true;  // the run keeps every level list sorted
}

void DirectRun::run() {
    int version = kVersion;
    direct_dirheader_(a_.logfile, &version, a_.x, a_.n, a_.eps, a_.maxf, a_.maxT, a_.l, a_.u,
                      a_.algmethod, &maxfunc_, &maxdeep_, a_.fglobal, a_.fglper, a_.status,
                      &eps_floor_, &eps_from_korrin_formula_, a_.volper, a_.sigmaper);
    if (*a_.status < 0) return;
    divisor_ = *a_.fglobal == 0 ? 1 : std::fabs(*a_.fglobal);
    oldmaxf_ = *a_.maxf;

    Next next = start();
    for (int t = 2; next == Next::kGoOn; ++t) {
        if (t > *a_.maxT) {
            *a_.status = DIRECT_STOP_MAXT;
            log_line(a_.logfile, "DIRECT stopped: maxT iterations.\n");
            next = Next::kFinish;
            break;
        }
        int maxpos = 0;
        next = select_boxes(maxpos);
        if (next == Next::kGoOn && new_centres_.wanted()) gather_new_centres(maxpos);
        const int oldpos = best_box_;
        for (int r = 1; r <= maxpos && next == Next::kGoOn; ++r) {
            const int b = S_[2 * (r - 1)];  // box to divide
            if (b > 0) next = divide_box(b, S_[2 * (r - 1) + 1]);
        }
        if (next != Next::kGoOn) break;
        log_iteration(t, oldpos);
        next = stop_tests();
        if (next != Next::kGoOn) break;
        repair_infeasible_boxes();
        update_eps();
        next = check_budget();
    }
    if (next == Next::kFinish) final_step();
}

// The lists, the scaling of the bounds, and the first box with its division.
Next DirectRun::start() {
    int error = 0;
    direct_dirinitlist_(level_heads_.get(), &free_head_, next_box_.get(), values_.get(),
                        &maxfunc_, &maxdeep_);
    direct_dirpreprc_(a_.l, a_.u, a_.n, &error);
    if (error) {
        log_line(a_.logfile, "WARNING: Initialization in DIRpreprc failed.\n");
        *a_.status = DIRECT_ERR_PREPROCESS;
        return Next::kAbandon;
    }
    scale_ = a_.l;
    shift_ = a_.u;
    zefra_direct::init_search(centers_.get(), side_levels_.get(), values_.get(),
                              next_box_.get(), level_heads_.get(), &free_head_, a_.n, &maxfunc_,
                              &maxdeep_, thirds_.get(), level_sizes_.get(), &rule_, a_.f,
                              a_.f_data, x_unit_.get(), scale_, shift_, a_.minf, &best_box_,
                              &worst_feasible_, &no_feasible_yet_, &infeasible_seen_,
                              long_sides_.get(), side_best_.get(), side_order_links_.get(),
                              a_.start_time, a_.maxtime, a_.force_stop, a_.status, a_.logfile,
                              batch());
    if (*a_.status == DIRECT_ERR_FORCED_STOP || *a_.status == DIRECT_STOP_MAXTIME)
        return Next::kFinish;
    if (*a_.status == DIRECT_ERR_SAMPLEPOINTS) {
        log_line(a_.logfile, "WARNING: Error occurred in routine DIRsamplepoints.\n");
        return Next::kAbandon;
    }
    if (*a_.status == DIRECT_ERR_SAMPLEF) {
        log_line(a_.logfile, "WARNING: Error occurred in routine DIRsamplef..\n");
        return Next::kAbandon;
    }
    numfunc_ = 2 * dim_ + 1;
    levels_.reset(boxes_);
    if (no_feasible_yet_ >= 1)
        log_line(a_.logfile,
                 "No feasible point found in %d iterations and %d function evaluations.\n", 1,
                 numfunc_);
    else
        log_line(a_.logfile, "%d, %d, %g, %g\n", 1, numfunc_, *a_.minf, worst_feasible_);
    return Next::kGoOn;
}

// The potentially optimal boxes into S and, under the original rule, the
// boxes of equal value.
Next DirectRun::select_boxes(int &maxpos) {
    int deepest = levels_.deepest_listed(boxes_);  // the levels below hold no box
    direct_dirchoose_(level_heads_.get(), S_.get(), &maxdiv_, &maxpos, &deepest, a_.eps,
                      a_.epsabs, a_.minf, level_sizes_.get(), values_.get(), &no_feasible_yet_,
                      a_.logfile);
    if (rule_ != 0) return Next::kGoOn;
    int error = 0;
    direct_dirdoubleinsert_(level_heads_.get(), S_.get(), &maxdiv_, &maxpos, next_box_.get(),
                            values_.get(), &error);
    if (error != DIRECT_ERR_CAPACITY) return Next::kGoOn;
    log_line(a_.logfile,
             "WARNING: Capacity of array S in DIRDoubleInsert reached. Increase "
             "maxdiv.\nThis means that there are a lot of hyperrectangles with the "
             "same function\nvalue at the center. We suggest to use our modification "
             "instead (Korrin = 1)\n");
    *a_.status = DIRECT_ERR_CAPACITY;
    return Next::kFinish;
}

// Whether the levels suffice for the division of a box of size level lev
// whose maxi long sides have side level d: the divided box ends on the
// deepest level this division creates.
bool DirectRun::levels_left(int lev, int d, int maxi) const {
    const long long deepest =
        rule_ == 1 ? static_cast<long long>(d) + 1 : static_cast<long long>(lev) + maxi;
    return lev + 1LL < maxdeep_ && deepest < maxdeep_;
}

// The new centres of the divisions of this iteration, for the batch hook:
// those of the boxes in S up to the first whose division fails for lack of
// levels or of free slots, as divide_box would meet them. No division of
// the iteration moves the boxes or sides of another, so they are all known
// before the first evaluation.
void DirectRun::gather_new_centres(int maxpos) {
    new_centres_.clear();
    int free_slot = free_head_;  // the sampling takes free slots in list order
    for (int r = 1; r <= maxpos; ++r) {
        int b = S_[2 * (r - 1)];
        const int lev = S_[2 * (r - 1) + 1];
        if (b <= 0) continue;
        const int d = direct_dirgetmaxdeep_(&b, side_levels_.get(), &maxfunc_, a_.n);
        int maxi = 0;
        direct_dirget_i__(side_levels_.get(), &b, long_sides_.get(), &maxi, a_.n, &maxfunc_);
        if (!levels_left(lev, d, maxi)) return;
        for (int k = 1; k <= 2 * maxi; ++k) {
            if (free_slot == 0) return;
            free_slot = boxes_.next(free_slot);
        }
        if (free_slot == 0) return;  // one slot must always stay free
        new_centres_.add_division(boxes_, b, thirds_[d + 1], long_sides_.get(), maxi, scale_,
                                  shift_);
    }
}

// Divides box b of size level lev: samples its long sides, evaluates the new
// boxes, shortens the sides and lists the boxes by level.
Next DirectRun::divide_box(int b, int lev) {
    int d = direct_dirgetmaxdeep_(&b, side_levels_.get(), &maxfunc_, a_.n);
    int maxi = 0;  // number of long sides
    direct_dirget_i__(side_levels_.get(), &b, long_sides_.get(), &maxi, a_.n, &maxfunc_);
    if (!levels_left(lev, d, maxi)) {
        log_line(a_.logfile, "WARNING: Maximum number of levels reached. Increase maxdeep.\n");
        *a_.status = DIRECT_ERR_CAPACITY;
        return Next::kFinish;
    }
    double delta = thirds_[d + 1];  // offset of the new centres
    zefra_direct::LevelLists(boxes_, &levels_).unlink(lev, b);
    int start = 0, error = 0;  // first new box
    direct_dirsamplepoints_(centers_.get(), side_levels_.get(), &delta, &b, &start, &free_head_,
                            next_box_.get(), &maxfunc_, a_.n, &maxi, long_sides_.get(), &error,
                            a_.logfile);
    if (error) {  // out of box slots: the best point so far is still returned
        log_line(a_.logfile, "WARNING: Error occurred in routine DIRsamplepoints.\n");
        *a_.status = DIRECT_ERR_SAMPLEPOINTS;
        return Next::kFinish;
    }
    zefra_direct::evaluate_new_boxes(centers_.get(), values_.get(), next_box_.get(), a_.n,
                                     &maxfunc_, &start, &maxi, a_.minf, &best_box_,
                                     &worst_feasible_, &no_feasible_yet_, &infeasible_seen_, a_.f,
                                     scale_, shift_, x_unit_.get(), a_.f_data, a_.force_stop,
                                     &error, batch());
    if (zefra_direct::force_stop_acts(a_.force_stop, batch())) {
        *a_.status = DIRECT_ERR_FORCED_STOP;
        return Next::kFinish;
    }
    if (zefra_stop_time_(*a_.start_time, *a_.maxtime)) {
        *a_.status = DIRECT_STOP_MAXTIME;
        return Next::kFinish;
    }
    if (error) {
        log_line(a_.logfile, "WARNING: Error occurred in routine DIRsamplef.\n");
        *a_.status = DIRECT_ERR_SAMPLEF;
        return Next::kAbandon;
    }
    repair_.forget(b);
    direct_dirdivide_(&start, &d, next_box_.get(), side_order_links_.get(), &b,
                      long_sides_.get(), &maxi, side_levels_.get(), values_.get(),
                      side_best_.get(), a_.n, &maxfunc_, &error);
    if (error) {
        log_line(a_.logfile, "WARNING: Error occurred in routine DIRsamplepoints.\n");
        *a_.status = DIRECT_ERR_SAMPLEPOINTS;
        return Next::kAbandon;
    }
    zefra_direct::insert_new_boxes(boxes_, &levels_, start, b, maxi, rule_);
    numfunc_ += 2 * maxi;
    return Next::kGoOn;
}

void DirectRun::log_iteration(int t, int oldpos) const {
    if (best_box_ > oldpos)
        log_line(a_.logfile, "%d, %d, %g, %g\n", t, numfunc_, *a_.minf, worst_feasible_);
    if (no_feasible_yet_ >= 1)
        log_line(a_.logfile,
                 "No feasible point found in %d iterations and %d function evaluations\n", t,
                 numfunc_);
}

// The volume and size measure of the best box, and the distance to fglobal.
Next DirectRun::stop_tests() {
    // Volume of the best box against the unit cube, in percent.
    int original_rule = 0;
    const int L0 =
        direct_dirgetlevel_(&best_box_, side_levels_.get(), &maxfunc_, a_.n, &original_rule);
    double delta = third_power(thirds_.get(), maxdeep_, L0) * 100;
    if (delta <= *a_.volper) {
        *a_.status = DIRECT_STOP_VOLUME;
        log_line(a_.logfile,
                 "DIRECT stopped: Volume of S_min is %g%% < %g%% of the original volume.\n",
                 delta, *a_.volper);
        return Next::kFinish;
    }
    // Size measure of the best box.
    const int L = direct_dirgetlevel_(&best_box_, side_levels_.get(), &maxfunc_, a_.n, &rule_);
    delta = level_sizes_[L];
    if (delta <= *a_.sigmaper) {
        *a_.status = DIRECT_STOP_MEASURE;
        log_line(a_.logfile, "DIRECT stopped: Measure of S_min = %g < %g.\n", delta,
                 *a_.sigmaper);
        return Next::kFinish;
    }
    if ((*a_.minf - *a_.fglobal) * 100 / divisor_ <= *a_.fglper) {
        *a_.status = DIRECT_STOP_FGLOBAL;
        log_line(a_.logfile, "DIRECT stopped: minf within fglper of global minimum.\n");
        return Next::kFinish;
    }
    return Next::kGoOn;
}

void DirectRun::repair_infeasible_boxes() {
    if (infeasible_seen_ >= 1)
        zefra_direct::repair_infeasible_boxes(boxes_, &levels_, free_head_ - 1, thirds_.get(),
                                              rule_, repair_, a_.logfile);
}

void DirectRun::update_eps() {
    if (eps_from_korrin_formula_ == 1)
        *a_.eps = std::max(kKorrinFactor * std::fabs(*a_.minf), eps_floor_);
}

// The budget test; while no feasible point exists the budget is extended.
Next DirectRun::check_budget() {
    int &maxf = *a_.maxf;
    if (budget_increased_ == 1) {
        maxf = numfunc_ + oldmaxf_;
        if (no_feasible_yet_ == 0) {
            budget_increased_ = 0;
            log_line(a_.logfile,
                     "DIRECT found a feasible point.  The adjusted budget is now set to %d.\n",
                     maxf);
        }
    }
    if (numfunc_ <= maxf) return Next::kGoOn;
    if (no_feasible_yet_ == 0) {
        *a_.status = DIRECT_STOP_MAXF;
        log_line(a_.logfile, "DIRECT stopped: numfunc >= maxf.\n");
        return Next::kFinish;
    }
    log_line(a_.logfile,
             "DIRECT could not find a feasible point after %d function evaluations.\n"
             "DIRECT continues until a feasible point is found.\n",
             numfunc_);
    maxf = numfunc_ + oldmaxf_;
    budget_increased_ = 1;
    return Next::kGoOn;
}

// The best point in the caller's coordinates (computed as its evaluation
// computed it, so that f is the objective's value there), the bounds
// restored, the summary.
void DirectRun::final_step() {
    for (int i = 1; i <= dim_; ++i)
        a_.x[i - 1] = (boxes_.center(best_box_, i) + shift_[i - 1]) * scale_[i - 1];
    std::copy(saved_l_.begin(), saved_l_.end(), a_.l);
    std::copy(saved_u_.begin(), saved_u_.end(), a_.u);
    *a_.maxf = numfunc_;
    direct_dirsummary_(a_.logfile, a_.x, a_.l, a_.u, a_.n, a_.minf, a_.fglobal, &numfunc_);
}

// One run; a failed allocation gives the out-of-memory status.
void run_direct(const RunArguments &a) {
    try {
        DirectRun(a).run();
    } catch (const std::bad_alloc &) {
        *a.status = DIRECT_ERR_OUT_OF_MEMORY;
    }
}

}  // namespace

extern "C" {

ZEFRA_EXPORT void direct_dirheader_(FILE *logfile, int *version, double *x, int *n, double *eps,
                                    int *maxf, int *maxT, double *l, double *u, int *algmethod,
                                    int *maxfunc, int *maxdeep, double *fglobal, double *fglper,
                                    int *status, double *eps_floor, int *eps_from_korrin_formula,
                                    double *volper, double *sigmaper) {
    (void)x;
    (void)maxdeep;
    *status = 0;
    int errors = 0;
    if (*eps < 0) {
        *eps_floor = -*eps;
        *eps = -*eps;
        *eps_from_korrin_formula = 1;
    } else {
        *eps_floor = kNoEpsFloor;
        *eps_from_korrin_formula = 0;
    }
    log_line(logfile, "------------------- Log file ------------------\n");
    log_line(logfile,
             "DIRECT Version %d.%d.%d\n Problem dimension n: %d\n Eps value: %e\n Maximum number "
             "of f-evaluations (maxf): %d\n Maximum number of iterations (MaxT): %d\n Value of "
             "f_global: %e\n Global percentage wanted: %e\n Volume percentage wanted: %e\n "
             "Measure percentage wanted: %e\n",
             *version / 100, *version % 100 / 10, *version % 10, *n, *eps, *maxf, *maxT, *fglobal,
             *fglper, *volper, *sigmaper);
    log_line(logfile, *eps_from_korrin_formula == 1 ? "Epsilon is changed using the Korrin formula.\n"
                                                    : "Epsilon is constant.\n");
    log_line(logfile, *algmethod != 0 ? "Our modification of the DIRECT algorithm is used.\n"
                                      : "Korrin original DIRECT algorithm is used.\n");
    for (int i = 0; i < *n; ++i) {
        if (!(l[i] < u[i])) {
            log_line(logfile, "WARNING: bounds on variable x%d: %g <= xi <= %g\n", i + 1, l[i],
                     u[i]);
            ++errors;
            *status = DIRECT_ERR_BOUNDS;
        } else {
            log_line(logfile, "Bounds on variable x%d: %g <= xi <= %g\n", i + 1, l[i], u[i]);
        }
    }
    if (static_cast<long long>(*maxfunc) < static_cast<long long>(*maxf) + 20) {
        log_line(logfile,
                 "WARNING: The maximum number of function evaluations (%d) is higher than\n"
                 "         the constant maxfunc (%d).  Increase maxfunc in subroutine DIRECT\n"
                 "         or decrease the maximum number of function evaluations.\n",
                 *maxf, *maxfunc);
        ++errors;
        *status = DIRECT_ERR_MAXF_TOO_BIG;
    }
    if (errors > 0) {
        log_line(logfile, "----------------------------------\n");
        if (errors == 1)
            log_line(logfile, "WARNING: One error in the input!\n");
        else
            log_line(logfile, "WARNING: %d errors in the input!\n", errors);
    }
    log_line(logfile, "----------------------------------\n");
    if (*status >= 0) log_line(logfile, "Iteration # of f-eval. minf\n");
}

ZEFRA_EXPORT void direct_dirsummary_(FILE *logfile, double *x, double *l, double *u, int *n,
                                     double *minf, double *fglobal, int *numfunc) {
    if (!logfile) return;
    std::fprintf(logfile,
                 "-----------------------Summary------------------\nFinal function value: "
                 "%g\nNumber of function evaluations: %d\n",
                 *minf, *numfunc);
    if (*fglobal > -1e99)
        std::fprintf(logfile, "Final function value is within %g%% of global optimum\n",
                     (*minf - *fglobal) * 100 / std::max(1.0, std::fabs(*fglobal)));
    std::fprintf(logfile, "Index, final solution, x(i)-l(i), u(i)-x(i)\n");
    for (int i = 0; i < *n; ++i)
        std::fprintf(logfile, "%d, %g, %g, %g\n", i + 1, x[i], x[i] - l[i], u[i] - x[i]);
    std::fprintf(logfile, "-----------------------------------------------\n");
}

ZEFRA_EXPORT void direct_direct_(direct_objective f, double *x, int *n, double *eps,
                                 double *epsabs, int *maxf, int *maxT, double *start_time,
                                 double *maxtime, int *force_stop, double *minf, double *l,
                                 double *u, int *algmethod, int *status, FILE *logfile,
                                 double *fglobal, double *fglper, double *volper,
                                 double *sigmaper, void *f_data) {
    run_direct({f, nullptr, x, n, eps, epsabs, maxf, maxT, start_time, maxtime, force_stop, minf,
                l, u, algmethod, status, logfile, fglobal, fglper, volper, sigmaper, f_data});
}

ZEFRA_EXPORT int direct_optimize(direct_objective f, void *f_data, int n, const double *lb,
                                 const double *ub, double *x, double *minf, int maxf, int maxT,
                                 double start_time, double maxtime, double magic_eps,
                                 double magic_eps_abs, double volume_reltol, double sigma_reltol,
                                 int *force_stop, double fglobal, double fglper,
                                 FILE *logfile, int algorithm) {
    return direct_optimize_batched(f, nullptr, f_data, n, lb, ub, x, minf, maxf, maxT, start_time,
                                   maxtime, magic_eps, magic_eps_abs, volume_reltol,
                                   sigma_reltol, force_stop, fglobal, fglper, logfile, algorithm);
}

ZEFRA_EXPORT int direct_optimize_batched(direct_objective f, direct_batch_hook batch,
                                         void *f_data, int n, const double *lb,
                                         const double *ub, double *x, double *minf, int maxf,
                                         int maxT, double start_time, double maxtime,
                                         double magic_eps, double magic_eps_abs,
                                         double volume_reltol, double sigma_reltol,
                                         int *force_stop, double fglobal, double fglper,
                                         FILE *logfile, int algorithm) {
    // The relative thresholds are percentages; a non-positive one is off (-1).
    double volper = volume_reltol * 100;
    if (volper <= 0) volper = -1;
    double sigmaper = sigma_reltol * 100;
    if (sigmaper <= 0) sigmaper = -1;
    fglper = fglobal == -HUGE_VAL ? 0 : fglper * 100;
    if (n < 1) return DIRECT_ERR_INVALID_ARGS;
    int status = 0;
    try {
        // Copies of the bounds, which the run overwrites with scale and shift.
        std::vector<double> bounds(2 * static_cast<std::size_t>(n));
        std::copy(lb, lb + n, bounds.begin());
        std::copy(ub, ub + n, bounds.begin() + n);
        int korrin = algorithm == 1 ? 1 : 0;
        run_direct({f, batch, x, &n, &magic_eps, &magic_eps_abs, &maxf, &maxT, &start_time,
                    &maxtime, force_stop, minf, bounds.data(), bounds.data() + n, &korrin, &status,
                    logfile, &fglobal, &fglper, &volper, &sigmaper, f_data});
    } catch (const std::bad_alloc &) {
        status = DIRECT_ERR_OUT_OF_MEMORY;
    }
    return status;
}

}  // extern "C"
