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

// One run of DIRECT; the arguments are those of direct_direct_.
void run_direct(direct_objective f, double *x, int *n, double *eps, double *epsabs, int *maxf,
                int *maxT, double *start_time, double *maxtime, int *force_stop, double *minf,
                double *l, double *u, int *algmethod, int *status, FILE *logfile,
                double *fglobal, double *fglper, double *volper, double *sigmaper,
                void *f_data) {
    const int dim = *n;
    int rule = *algmethod;  // Korrin: 0 original, 1 modified

    // Capacities, in 64 bits so that a huge budget cannot overflow.
    const long long slots = *maxf < 1 ? kDefaultSlots
                                      : static_cast<long long>(*maxf) + *maxf / 2 + kSpareSlots;
    int maxfunc = static_cast<int>(std::min<long long>(slots, INT_MAX));
    const long long levels = *maxT > 0 ? static_cast<long long>(*maxT) + kSpareLevels
                                       : static_cast<long long>(maxfunc) / 5;
    int maxdeep = static_cast<int>(std::min<long long>(levels, INT_MAX - 2));
    int maxdiv = kMaxDiv;
    if (*maxf < 1) *maxf = kDefaultMaxf;
    if (*maxT <= 0) *maxT = maxdeep;
    // A budget too big for the slots is reported by the header; nothing large is allocated then.
    const bool fits = static_cast<long long>(maxfunc) >= static_cast<long long>(*maxf) + 20;
    const std::size_t nslots = fits ? static_cast<std::size_t>(maxfunc) : 0;
    const std::size_t nlevels = fits ? static_cast<std::size_t>(maxdeep) + 1 : 0;
    const std::size_t ndim = static_cast<std::size_t>(dim);

    auto centers = uninitialized<double>(nslots * ndim);
    auto side_levels = uninitialized<int>(nslots * ndim);
    auto values = uninitialized<double>(2 * nslots);
    auto next_box = uninitialized<int>(nslots);
    auto S = uninitialized<int>(2 * static_cast<std::size_t>(maxdiv));
    auto level_heads = uninitialized<int>(nlevels + 1);
    auto level_sizes = uninitialized<double>(nlevels);
    auto thirds = uninitialized<double>(nlevels);
    auto side_best = uninitialized<double>(ndim);
    std::vector<double> saved_l(l, l + dim), saved_u(u, u + dim);
    auto side_order_links = uninitialized<int>(2 * ndim);
    auto long_sides = uninitialized<int>(ndim);
    auto x_unit = uninitialized<double>(ndim);  // point being evaluated

    double eps_floor = kNoEpsFloor;  // lower limit of eps under the Korrin formula
    int eps_from_korrin_formula = 0;
    int version = kVersion;
    direct_dirheader_(logfile, &version, x, n, eps, maxf, maxT, l, u, algmethod, &maxfunc,
                      &maxdeep, fglobal, fglper, status, &eps_floor, &eps_from_korrin_formula,
                      volper, sigmaper);
    if (*status < 0) return;

    const double divisor = *fglobal == 0 ? 1 : std::fabs(*fglobal);  // of the fglobal test
    const int oldmaxf = *maxf;                                        // budget as given
    int free_head = 0;        // first free slot
    int best_box = 1;         // position of the best feasible box
    double worst_feasible = 0;  // largest feasible value, given to infeasible points
    int no_feasible_yet = 0;    // 1 while no feasible point exists
    int infeasible_seen = 0;    // largest flag returned so far
    int numfunc = 0;            // evaluations counted by the loop
    int budget_increased = 0;   // 1 while the budget is extended for lack of a feasible point
    int error = 0;

    direct_dirinitlist_(level_heads.get(), &free_head, next_box.get(), values.get(), &maxfunc,
                        &maxdeep);
    direct_dirpreprc_(l, u, n, &error);
    if (error) {
        log_line(logfile, "WARNING: Initialization in DIRpreprc failed.\n");
        *status = DIRECT_ERR_PREPROCESS;
        return;
    }
    double *scale = l;  // u_i - l_i
    double *shift = u;  // l_i / (u_i - l_i)

    BoxStore boxes;
    boxes.n = dim;
    boxes.maxfunc = maxfunc;
    boxes.maxdeep = maxdeep;
    boxes.centers = centers.get();
    boxes.side_levels = side_levels.get();
    boxes.values = values.get();
    boxes.next_box = next_box.get();
    boxes.level_heads = level_heads.get();

    zefra_direct::RepairMemory repair;  // the repair's search results, pass to pass
    repair.lists_ordered = true;        // the loop keeps every level list sorted

    const auto final_step = [&] {
        for (int i = 1; i <= dim; ++i)
            x[i - 1] = std::fma(boxes.center(best_box, i), scale[i - 1],
                                shift[i - 1] * scale[i - 1]);
        std::copy(saved_l.begin(), saved_l.end(), l);
        std::copy(saved_u.begin(), saved_u.end(), u);
        *maxf = numfunc;
        direct_dirsummary_(logfile, x, l, u, n, minf, fglobal, &numfunc);
    };

    direct_dirinit_(centers.get(), side_levels.get(), values.get(), next_box.get(),
                    level_heads.get(), &free_head, n, &maxfunc, &maxdeep, thirds.get(),
                    level_sizes.get(), &rule, f, f_data, x_unit.get(), scale, shift, minf,
                    &best_box, &worst_feasible, &no_feasible_yet, &infeasible_seen,
                    long_sides.get(), side_best.get(), side_order_links.get(), start_time,
                    maxtime, force_stop, status, logfile);
    if (*status == DIRECT_ERR_FORCED_STOP || *status == DIRECT_STOP_MAXTIME) {
        final_step();
        return;
    }
    if (*status == DIRECT_ERR_SAMPLEPOINTS) {
        log_line(logfile, "WARNING: Error occurred in routine DIRsamplepoints.\n");
        return;
    }
    if (*status == DIRECT_ERR_SAMPLEF) {
        log_line(logfile, "WARNING: Error occurred in routine DIRsamplef..\n");
        return;
    }
    numfunc = 2 * dim + 1;
    if (no_feasible_yet >= 1)
        log_line(logfile, "No feasible point found in %d iterations and %d function evaluations.\n",
                 1, numfunc);
    else
        log_line(logfile, "%d, %d, %g, %g\n", 1, numfunc, *minf, worst_feasible);
    if (*maxT < 2) {
        *status = DIRECT_STOP_MAXT;
        log_line(logfile, "DIRECT stopped: maxT iterations.\n");
        final_step();
        return;
    }

    for (int t = 2; t <= *maxT; ++t) {
        // Selection of the potentially optimal boxes.
        int maxpos = 0;
        direct_dirchoose_(level_heads.get(), S.get(), &maxdiv, &maxpos, &maxdeep, eps, epsabs,
                          minf, level_sizes.get(), values.get(), &no_feasible_yet, logfile);
        if (rule == 0) {
            direct_dirdoubleinsert_(level_heads.get(), S.get(), &maxdiv, &maxpos, next_box.get(),
                                    values.get(), &error);
            if (error == DIRECT_ERR_CAPACITY) {
                log_line(logfile,
                         "WARNING: Capacity of array S in DIRDoubleInsert reached. Increase "
                         "maxdiv.\nThis means that there are a lot of hyperrectangles with the "
                         "same function\nvalue at the center. We suggest to use our modification "
                         "instead (Korrin = 1)\n");
                *status = DIRECT_ERR_CAPACITY;
                final_step();
                return;
            }
        }
        const int oldpos = best_box;

        // Division of every selected box.
        for (int r = 1; r <= maxpos; ++r) {
            int b = S[2 * (r - 1)];  // box to divide
            if (b <= 0) continue;
            const int lev = S[2 * (r - 1) + 1];  // its size level
            int d = direct_dirgetmaxdeep_(&b, side_levels.get(), &maxfunc, n);
            int maxi = 0;  // number of long sides
            direct_dirget_i__(side_levels.get(), &b, long_sides.get(), &maxi, n, &maxfunc);
            // The divided box ends on the deepest level this division creates.
            const long long deepest = rule == 1 ? static_cast<long long>(d) + 1
                                                : static_cast<long long>(lev) + maxi;
            if (lev + 1LL >= maxdeep || deepest >= maxdeep) {
                log_line(logfile, "WARNING: Maximum number of levels reached. Increase maxdeep.\n");
                *status = DIRECT_ERR_CAPACITY;
                final_step();
                return;
            }
            double delta = thirds[d + 1];  // offset of the new centres
            // Unlink b from its level list.
            if (boxes.head(lev) == b) {
                boxes.head(lev) = boxes.next(b);
            } else {
                for (int q = boxes.head(lev), step = 0; q != 0 && step < maxfunc;
                     q = boxes.next(q), ++step) {
                    if (boxes.next(q) == b) {
                        boxes.next(q) = boxes.next(b);
                        break;
                    }
                }
            }
            int start = 0;  // first new box
            direct_dirsamplepoints_(centers.get(), side_levels.get(), &delta, &b, &start,
                                    &free_head, next_box.get(), &maxfunc, n, &maxi,
                                    long_sides.get(), &error, logfile);
            if (error) {  // out of box slots: the best point so far is still returned
                log_line(logfile, "WARNING: Error occurred in routine DIRsamplepoints.\n");
                *status = DIRECT_ERR_SAMPLEPOINTS;
                final_step();
                return;
            }
            direct_dirsamplef_(centers.get(), values.get(), next_box.get(), n, &maxfunc, &start,
                               &maxi, minf, &best_box, &worst_feasible, &no_feasible_yet,
                               &infeasible_seen, f, scale, shift, x_unit.get(), f_data,
                               force_stop, &error);
            if (force_stop && *force_stop) {
                *status = DIRECT_ERR_FORCED_STOP;
                final_step();
                return;
            }
            if (zefra_stop_time_(*start_time, *maxtime)) {
                *status = DIRECT_STOP_MAXTIME;
                final_step();
                return;
            }
            if (error) {
                log_line(logfile, "WARNING: Error occurred in routine DIRsamplef.\n");
                *status = DIRECT_ERR_SAMPLEF;
                return;
            }
            repair.forget(b);
            direct_dirdivide_(&start, &d, next_box.get(), side_order_links.get(), &b,
                              long_sides.get(), &maxi, side_levels.get(), values.get(),
                              side_best.get(), n, &maxfunc, &error);
            if (error) {
                log_line(logfile, "WARNING: Error occurred in routine DIRsamplepoints.\n");
                *status = DIRECT_ERR_SAMPLEPOINTS;
                return;
            }
            direct_dirinsertlist_(&start, &b, level_heads.get(), next_box.get(), values.get(),
                                  side_levels.get(), &maxi, n, &maxfunc, &maxdeep, &rule);
            numfunc += 2 * maxi;
        }

        if (best_box > oldpos)
            log_line(logfile, "%d, %d, %g, %g\n", t, numfunc, *minf, worst_feasible);
        if (no_feasible_yet >= 1)
            log_line(logfile,
                     "No feasible point found in %d iterations and %d function evaluations\n", t,
                     numfunc);

        // Volume of the best box against the unit cube, in percent.
        int original_rule = 0;
        const int L0 = direct_dirgetlevel_(&best_box, side_levels.get(), &maxfunc, n,
                                           &original_rule);
        double delta = third_power(thirds.get(), maxdeep, L0) * 100;
        if (delta <= *volper) {
            *status = DIRECT_STOP_VOLUME;
            log_line(logfile,
                     "DIRECT stopped: Volume of S_min is %g%% < %g%% of the original volume.\n",
                     delta, *volper);
            final_step();
            return;
        }
        // Size measure of the best box.
        const int L = direct_dirgetlevel_(&best_box, side_levels.get(), &maxfunc, n, &rule);
        delta = level_sizes[L];
        if (delta <= *sigmaper) {
            *status = DIRECT_STOP_MEASURE;
            log_line(logfile, "DIRECT stopped: Measure of S_min = %g < %g.\n", delta, *sigmaper);
            final_step();
            return;
        }
        if ((*minf - *fglobal) * 100 / divisor <= *fglper) {
            *status = DIRECT_STOP_FGLOBAL;
            log_line(logfile, "DIRECT stopped: minf within fglper of global minimum.\n");
            final_step();
            return;
        }
        if (infeasible_seen >= 1) {
            zefra_direct::repair_infeasible_boxes(boxes, free_head - 1, thirds.get(), rule,
                                                  repair, logfile);
        }
        if (eps_from_korrin_formula == 1)
            *eps = std::max(kKorrinFactor * std::fabs(*minf), eps_floor);
        if (budget_increased == 1) {
            *maxf = numfunc + oldmaxf;
            if (no_feasible_yet == 0) {
                budget_increased = 0;
                log_line(logfile,
                         "DIRECT found a feasible point.  The adjusted budget is now set to %d.\n",
                         *maxf);
            }
        }
        if (numfunc > *maxf) {
            if (no_feasible_yet == 0) {
                *status = DIRECT_STOP_MAXF;
                log_line(logfile, "DIRECT stopped: numfunc >= maxf.\n");
                final_step();
                return;
            }
            log_line(logfile,
                     "DIRECT could not find a feasible point after %d function evaluations.\n"
                     "DIRECT continues until a feasible point is found.\n",
                     numfunc);
            *maxf = numfunc + oldmaxf;
            budget_increased = 1;
        }
    }
    *status = DIRECT_STOP_MAXT;
    log_line(logfile, "DIRECT stopped: maxT iterations.\n");
    final_step();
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
    try {
        run_direct(f, x, n, eps, epsabs, maxf, maxT, start_time, maxtime, force_stop, minf, l, u,
                   algmethod, status, logfile, fglobal, fglper, volper, sigmaper, f_data);
    } catch (const std::bad_alloc &) {
        *status = DIRECT_ERR_OUT_OF_MEMORY;
    }
}

ZEFRA_EXPORT int direct_optimize(direct_objective f, void *f_data, int n, const double *lb,
                                 const double *ub, double *x, double *minf, int maxf, int maxT,
                                 double start_time, double maxtime, double magic_eps,
                                 double magic_eps_abs, double volume_reltol, double sigma_reltol,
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
        direct_direct_(f, x, &n, &magic_eps, &magic_eps_abs, &maxf, &maxT, &start_time, &maxtime,
                       force_stop, minf, bounds.data(), bounds.data() + n, &korrin, &status,
                       logfile, &fglobal, &fglper, &volper, &sigmaper, f_data);
    } catch (const std::bad_alloc &) {
        status = DIRECT_ERR_OUT_OF_MEMORY;
    }
    return status;
}

}  // extern "C"
