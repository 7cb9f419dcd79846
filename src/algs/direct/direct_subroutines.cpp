// Subroutines of the list-based DIRECT: list set-up, scaling, initialization,
// sampling and evaluation of new boxes, division, sorted insertion, the
// selection of potentially optimal boxes, equal-valued boxes and the repair
// of infeasible boxes. Every routine takes its arguments by address; box
// positions and coordinate numbers are one-based.
#include "algs/direct/direct_internal.h"

#include <zefra/support.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

namespace {

using zefra_direct::BoxStore;
using zefra_direct::log_line;
using zefra_direct::longest_side_level;
using zefra_direct::size_level;

// Two values closer than this count as equal in the original selection.
constexpr double kEqualValueTolerance = 1e-13;

// The coordinates of b's long sides in increasing order; returns their count.
int collect_long_sides(const BoxStore &s, int b, int *long_sides) {
    // The buffer must have room for n entries, because all sides can tie: the first cube has level
    // 0 on every side, so all n coordinates are returned.
    const int m = longest_side_level(s, b);
    int maxi = 0;
    for (int i = 1; i <= s.n; ++i)
        if (s.level(b, i) == m) long_sides[maxi++] = i;
    return maxi;
}

// Reports a broken chain of new boxes (never seen with consistent lists).
void report_broken_chain(FILE *logfile, int line) {
    // The number is just text for the message, passed in by the caller. Callers set their own
    // error code, since this only logs.
    log_line(logfile, "DIRECT assertion failure at src/algs/direct/DIRsubrout:%d -- pos <= 0\n",
             line);
}

}  // namespace

extern "C" {

// Empties every level list and chains all slots into one free list. direct_dirsamplepoints_ later
// takes slots from its front, so they are handed out in increasing order.
ZEFRA_EXPORT void direct_dirinitlist_(int *level_heads, int *free_head, int *next_box,
                                      double *values, int *maxfunc, int *maxdeep) {
    // Level -1 sits at index 0, so the array needs maxdeep + 2 entries.
    for (int L = -1; L <= *maxdeep; ++L) level_heads[L + 1] = 0;
    for (int i = 1; i <= *maxfunc; ++i) {
        // Each box owns two neighbouring doubles, its value and its status.
        values[2 * (i - 1)] = 0;
        values[2 * (i - 1) + 1] = 0;
        // Zero marks the end of a chain, which is why positions start at one. With maxfunc 3 the
        // links are 1 to 2, 2 to 3, 3 to 0.
        next_box[i - 1] = i < *maxfunc ? i + 1 : 0;
    }
    *free_head = 1;
}

// Replaces the bounds by the scale and shift that direct_dirinfcn_ uses: l becomes the width and u
// the old lower bound divided by the width. Bounds 2 and 6 give scale 4 and shift 0.5, so the unit
// coordinate 0.5 maps to (0.5 + 0.5) * 4 = 4, the midpoint.
ZEFRA_EXPORT void direct_dirpreprc_(double *l, double *u, int *n, int *error) {
    *error = 0;
    // All coordinates are checked before any is overwritten, so the bounds are unchanged when an
    // error is returned. The negated test also rejects a NaN width.
    for (int i = 0; i < *n; ++i) {
        const double h = u[i] - l[i];
        if (!(h > 0) || !std::isfinite(h)) {
            *error = 1;
            return;
        }
    }
    for (int i = 0; i < *n; ++i) {
        const double h = u[i] - l[i];  // scale
        // The shift needs the old lower bound, so it is written before l is replaced.
        u[i] = l[i] / h;               // shift
        l[i] = h;
    }
}

// Maps x in place from the unit cube to the caller's coordinates, evaluates there and maps it
// back. The flag is cleared first, so an objective that leaves it alone reports a feasible point.
ZEFRA_EXPORT double direct_dirinfcn_(direct_objective f, double *x, double *scale,
                                     double *shift, int *n, int *flag, void *f_data) {
    for (int i = 0; i < *n; ++i) x[i] = (x[i] + shift[i]) * scale[i];
    *flag = 0;
    const double v = f(*n, x, flag, f_data);
    // Rounding in the two mappings can change the last bits of x, so x should not be taken as an
    // exact copy of a box centre afterwards. evaluate_new_boxes refills it for each box.
    for (int i = 0; i < *n; ++i) x[i] = x[i] / scale[i] - shift[i];
    return v;
}

ZEFRA_EXPORT void direct_dirget_i__(int *side_levels, int *pos, int *long_sides, int *maxi,
                                    int *n, int *maxfunc) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    *maxi = collect_long_sides(s, *pos, long_sides);
}

ZEFRA_EXPORT int direct_dirgetmaxdeep_(int *pos, int *side_levels, int *maxfunc, int *n) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    return longest_side_level(s, *pos);
}

ZEFRA_EXPORT int direct_dirgetlevel_(int *pos, int *side_levels, int *maxfunc, int *n,
                                     int *rule) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    return size_level(s, *pos, *rule);
}

// Creates two new boxes per long side as copies of the sampled box, with centres moved by plus and
// minus delta along that side. The chain order is a contract: the pair of long_sides[0] comes
// first, plus before minus, then the next pair. evaluate_new_boxes and direct_dirdivide_ walk the
// same chain. The copied levels are still those before the division; direct_dirdivide_ raises them
// once the values are known.
ZEFRA_EXPORT void direct_dirsamplepoints_(double *centers, int *side_levels, double *delta,
                                          int *sample, int *start, int *free_head,
                                          int *next_box, int *maxfunc, int *n, int *maxi,
                                          int *long_sides, int *error, FILE *logfile) {
    // The store is a view on the caller's arrays, so writes through its accessors change those
    // arrays directly.
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.centers = centers;
    s.side_levels = side_levels;
    s.next_box = next_box;
    const int b = *sample;
    *error = 0;
    *start = *free_head;
    int last = 0;  // the newest slot taken
    for (int k = 1; k <= 2 * *maxi; ++k) {
        const int slot = *free_head;
        // The free list was already empty on entry; the test after the loop turns this into the
        // error.
        if (slot == 0) break;
        for (int i = 1; i <= s.n; ++i) {
            s.center(slot, i) = s.center(b, i);
            s.level(slot, i) = s.level(b, i);
        }
        last = slot;
        *free_head = s.next(slot);
        // Using up the last slot counts as failure even if all boxes got one. For n = 2 the first
        // division takes slots 2 to 5, so maxfunc 5 fails and maxfunc 6 passes.
        if (*free_head == 0) break;  // one slot must always stay free
    }
    if (*free_head == 0) {
        log_line(logfile, "Error, no more free positions! Increase maxfunc!\n");
        *error = 1;
        return;
    }
    // The taken slots are still linked to each other from the free list, so only the last link has
    // to be cut. Without the cut the chain would run on into free slots.
    s.next(last) = 0;
    int pos = *start;
    // With delta 1/3, centre 0.5 and long sides 1 and 3, the first two boxes lie at 5/6 and 1/6 in
    // coordinate 1, the next two at 5/6 and 1/6 in coordinate 3.
    for (int j = 1; j <= *maxi && pos != 0; ++j) {
        const int i = long_sides[j - 1];
        s.center(pos, i) = s.center(b, i) + *delta;
        pos = s.next(pos);
        if (pos == 0) break;
        s.center(pos, i) = s.center(b, i) - *delta;
        pos = s.next(pos);
    }
    // After maxi pairs the walk must have reached the end of the chain; anything left means the
    // links do not match the number of boxes.
    if (pos != 0) {
        report_broken_chain(logfile, 935);
        *error = 1;
    }
}

}  // extern "C"

namespace zefra_direct {

// Adds the centres of one division to the set, in the order in which direct_dirsamplepoints_
// chains the boxes. evaluate_new_boxes takes results without naming a box, so this order is the
// only link between a value and its box.
void CentreBatch::add_division(const BoxStore &s, int b, double delta, const int *long_sides,
                               int maxi, const double *scale, const double *shift) {
    if (evaluated_) return;  // the set is given up
    const auto n = static_cast<std::size_t>(n_);
    try {
        for (int j = 1; j <= maxi; ++j) {
            const int side = long_sides[j - 1];
            for (const double offset : {delta, -delta}) {
                const std::size_t first = points_.size();
                points_.resize(first + n);
                // The pointer is taken after the resize, which may have moved the storage.
                double *p = &points_[first];
                for (int i = 1; i <= s.n; ++i) p[i - 1] = s.center(b, i);
                p[side - 1] = s.center(b, side) + offset;
                // The caller's coordinates, as the evaluation maps them.
                for (std::size_t i = 0; i < n; ++i) p[i] = (p[i] + shift[i]) * scale[i];
            }
        }
    } catch (const std::bad_alloc &) {
        // A partly written division would put values and boxes out of step, so the whole set is
        // dropped.
        points_.clear();
        evaluated_ = true;  // the run evaluates this iteration point by point
    }
}

// Hands the collected points to the hook in one call. evaluate_new_boxes calls this before every
// box, but only the first call for a set does any work.
void CentreBatch::evaluate() {
    if (evaluated_ || points_.empty()) return;
    // Set before the allocations, so a failed one is not tried again for the next box.
    evaluated_ = true;
    const std::size_t count = points_.size() / static_cast<std::size_t>(n_);
    try {
        values_.assign(count, 0.0);
        flags_.assign(count, 0);
    } catch (const std::bad_alloc &) {
        return;  // the objective evaluates them
    }
    const int m = static_cast<int>(count);
    const int given = hook_(m, n_, points_.data(), values_.data(), flags_.data(), f_data_);
    // The hook may report fewer points than it was given. The clamp treats a negative count as
    // none and keeps a count that is too large from reaching past the result arrays.
    given_ = static_cast<std::size_t>(std::clamp(given, 0, m));
}

// Evaluates the chain of new boxes in a first pass and looks for a new best box in a second.
// Statuses written here are 0 for a feasible point, 2 for an infeasible one and -1 for a failed
// evaluation or a stop. Only status 0 can lower minf.
void evaluate_new_boxes(double *centers, double *values, int *next_box, int *n, int *maxfunc,
                        int *start, int *maxi, double *minf, int *best_box,
                        double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                        direct_objective f, double *scale, double *shift, double *x,
                        void *f_data, int *force_stop, int *error, CentreBatch *batch) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.centers = centers;
    s.values = values;
    s.next_box = next_box;
    // Asked anew before and after each evaluation, because the objective itself may request the
    // stop.
    const auto stop_requested = [force_stop, batch] { return force_stop_acts(force_stop, batch); };
    const auto note_flag = [infeasible_seen](int flag) {
        // Keeps the largest flag seen, so a later -1 cannot hide an infeasible point.
        if (flag > *infeasible_seen) *infeasible_seen = flag;
    };
    *error = 0;
    int pos = *start;
    for (int k = 1; k <= 2 * *maxi && pos != 0; ++k, pos = s.next(pos)) {
        for (int i = 1; i <= s.n; ++i) x[i - 1] = s.center(pos, i);
        // After a stop the rest of the chain is still walked without evaluations, so each
        // remaining box gets a defined value and status.
        if (stop_requested()) {
            s.value(pos) = *worst_feasible;
            s.status(pos) = -1;
            note_flag(-1);
            continue;
        }
        // Placed after the stop test, so a stop that is already pending also prevents the hook
        // call.
        if (batch) batch->evaluate();
        int flag = 0;
        s.value(pos) = batch && batch->has_next()
                           ? batch->take(flag)
                           : direct_dirinfcn_(f, x, scale, shift, n, &flag, f_data);
        // A stop raised during this evaluation leaves the returned value in place, but status -1
        // keeps it out of the search for the minimum.
        if (stop_requested()) {
            s.status(pos) = -1;
            note_flag(-1);
            continue;
        }
        note_flag(flag);
        if (flag == 0) {
            s.status(pos) = 0;
            *no_feasible_yet = 0;
            // The worst value is updated as the chain is walked, so an infeasible box gets the
            // worst one known at that moment. Starting from 2, the results 3, infeasible, 5 store
            // 3, 3, 5.
            if (s.value(pos) > *worst_feasible) *worst_feasible = s.value(pos);
        } else if (flag >= 1) {
            s.status(pos) = 2;
            s.value(pos) = *worst_feasible;
        } else if (flag == -1) {
            s.status(pos) = -1;
        }
    }
    pos = *start;
    for (int k = 1; k <= 2 * *maxi && pos != 0; ++k, pos = s.next(pos)) {
        // The strict comparison keeps the earlier best box on a tie, and a NaN value cannot become
        // the minimum.
        if (s.status(pos) == 0 && s.value(pos) < *minf) {
            *minf = s.value(pos);
            *best_box = pos;
        }
    }
}

}  // namespace zefra_direct

extern "C" {

// The same evaluation without a batch: each box goes through the objective.
ZEFRA_EXPORT void direct_dirsamplef_(double *centers, double *values, int *next_box, int *n,
                                     int *maxfunc, int *start, int *maxi, double *minf,
                                     int *best_box, double *worst_feasible, int *no_feasible_yet,
                                     int *infeasible_seen, direct_objective f, double *scale,
                                     double *shift, double *x, void *f_data, int *force_stop,
                                     int *error) {
    zefra_direct::evaluate_new_boxes(centers, values, next_box, n, maxfunc, start, maxi, minf,
                                     best_box, worst_feasible, no_feasible_yet, infeasible_seen,
                                     f, scale, shift, x, f_data, force_stop, error, nullptr);
}

// Sorts the long sides by the better value of their two boxes, then shortens them in that order. A
// side's boxes stop being cut after their own side's turn, so the best pair keeps the largest
// boxes. With level 0 and pair values 5 for side 1 and 3 for side 2, side 2 goes first: its boxes
// end with levels (0, 1), while side 1's boxes and the sampled box end with (1, 1).
ZEFRA_EXPORT void direct_dirdivide_(int *start, int *d, int *next_box, int *side_order_links,
                                    int *sample, int *long_sides, int *maxi, int *side_levels,
                                    double *values, double *side_best, int *n, int *maxfunc,
                                    int *error) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    // The sorted side list: link to the next side and the first box of the side's pair.
    const auto link = [side_order_links](int i) -> int & { return side_order_links[2 * (i - 1)]; };
    const auto first_box = [side_order_links](int i) -> int & {
        return side_order_links[2 * (i - 1) + 1];
    };
    const auto key = [side_best](int i) { return side_best[i - 1]; };
    *error = 0;
    int head = 0;  // side with the best pair
    int pos = *start;
    for (int j = 1; j <= *maxi && pos != 0; ++j) {
        const int i = long_sides[j - 1];
        // The two boxes of a side are neighbours in the chain, as direct_dirsamplepoints_ left
        // them; long_sides must be unchanged since then.
        const int first = pos, second = s.next(first);
        if (second == 0) {
            pos = 0;
            break;
        }
        side_best[i - 1] = s.value(second) < s.value(first) ? s.value(second) : s.value(first);
        link(i) = 0;
        first_box(i) = first;
        if (head == 0) {
            head = i;
        } else if (key(head) > key(i)) {
            link(i) = head;
            head = i;
        } else {
            int q = head;
            // The list holds at most maxi sides, so the bound ends the search even if the links
            // form a loop.
            for (int step = 0; step < *maxi; ++step) {
                if (link(q) == 0) {
                    link(q) = i;
                    break;
                }
                // Being strict, the test puts a side behind those with an equal value, so ties are
                // divided in the order of long_sides.
                if (key(link(q)) > key(i)) {
                    link(i) = link(q);
                    link(q) = i;
                    break;
                }
                q = link(q);
            }
        }
        pos = s.next(second);
    }
    // Checked before any level is written, so the levels are untouched when this error is
    // returned.
    if (pos != 0 || head == 0) {
        report_broken_chain(nullptr, 988);
        *error = 1;
        return;
    }
    const int shorter = *d + 1;  // level of a trisected side
    for (int j = 1; j <= *maxi && head != 0; ++j) {
        const int side = head;
        head = link(side);
        s.level(*sample, side) = shorter;
        // The walk starts at the side itself and covers those still to be divided; sides handled
        // earlier are no longer reachable from here.
        for (int k = side; k != 0; k = link(k)) {
            const int p1 = first_box(k), p2 = s.next(p1);
            s.level(p1, side) = shorter;
            s.level(p2, side) = shorter;
        }
    }
}

// init_search calls this after direct_dirdivide_, so that the store passed on holds the levels and
// values of the finished division.
ZEFRA_EXPORT void direct_dirinsertlist_(int *start, int *sample, int *level_heads,
                                        int *next_box, double *values, int *side_levels,
                                        int *maxi, int *n, int *maxfunc, int *maxdeep,
                                        int *rule) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.maxdeep = *maxdeep;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    zefra_direct::insert_new_boxes(s, nullptr, *start, *sample, *maxi, *rule);
}

// Fills S with rows of box and level, one per non-empty level, and sets the box to 0 in rows that
// are not potentially optimal. Rows run from large to small boxes, as size falls with the level.
// maxpos still counts the zeroed rows, so readers of S must skip them.
ZEFRA_EXPORT void direct_dirchoose_(int *level_heads, int *S, int *maxdiv, int *maxpos,
                                    int *maxdeep, double *eps, double *epsabs, double *minf,
                                    double *level_sizes, double *values, int *no_feasible_yet,
                                    FILE *logfile) {
    BoxStore s;
    s.values = values;
    s.level_heads = level_heads;
    const auto row_box = [S](int r) -> int & { return S[2 * (r - 1)]; };
    const auto row_level = [S](int r) -> int & { return S[2 * (r - 1) + 1]; };
    *maxpos = 0;
    // Without a feasible point the values give no guidance, so just the head of the first
    // non-empty level, the largest size present, is chosen.
    if (*no_feasible_yet >= 1) {
        for (int L = 0; L <= *maxdeep; ++L) {
            if (s.head(L) > 0) {
                row_box(1) = s.head(L);
                row_level(1) = L;
                *maxpos = 1;
                return;
            }
        }
        return;
    }
    for (int L = 0; L <= *maxdeep && *maxpos < *maxdiv; ++L) {
        if (s.head(L) > 0) {
            ++*maxpos;
            row_box(*maxpos) = s.head(L);
            row_level(*maxpos) = L;
        }
    }
    // The lower hull: keep the heads that could be best for some rate of change.
    const double threshold =
        std::fmin(std::fma(-*eps, std::fabs(*minf), *minf), *minf - *epsabs);
    // Going from the smallest box up, a dropped row is zeroed at once and takes no part in later
    // comparisons.
    for (int j = *maxpos; j >= 1; --j) {
        const int J = row_box(j);
        if (J <= 0) continue;
        const double size_J = level_sizes[row_level(j)];  // size measure of J
        const double f_J = s.value(J);
        // These starting values stand for no rival on that side. The largest box keeps an infinite
        // slope, so its bound in the last test is minus infinity for a finite value.
        double helplower = HUGE_VAL;  // smallest slope towards a larger box
        double helpgreater = 0;       // largest slope towards a smaller box
        bool dropped = false;
        for (int i = 1; i <= *maxpos && !dropped; ++i) {
            if (i == j) continue;
            const int k = row_box(i);
            // Boxes with status 2 carry a substitute value, so they must not rule out others.
            if (k <= 0 || s.status(k) > 1) continue;
            // Rows have different levels and so different sizes, which keeps the divisor from
            // being zero: positive for i < j, negative for i > j.
            const double h = (s.value(k) - f_J) / (level_sizes[row_level(i)] - size_J);
            if (i < j) {
                // The larger box is at least as good, so no rate of change makes J the best.
                if (h <= 0) {
                    log_line(logfile, "thirds > 0, help2 <= 0\n");
                    dropped = true;
                } else if (h < helplower) {
                    log_line(logfile, "helplower = %g\n", h);
                    helplower = h;
                }
            } else {
                // For a J of status at most 1 this does not occur: the smaller box was examined
                // earlier, with J as its larger rival, and was dropped if it was no better.
                if (h <= 0) {
                    log_line(logfile, "thirds < 0, help2 <= 0\n");
                    dropped = true;
                } else if (h > helpgreater) {
                    log_line(logfile, "helpgreater = %g\n", h);
                    helpgreater = h;
                }
            }
        }
        // A rate that favours J must be at least helpgreater and at most helplower; here no such
        // rate exists.
        if (!dropped && helpgreater > helplower) {
            log_line(logfile, "helpgreater > helplower: %g  %g  %g\n", helpgreater, helplower,
                     helpgreater - helplower);
            dropped = true;
        }
        // Even at its steepest allowed rate the box must promise a real gain over minf. With minf
        // 2.9, eps 0.02 and epsabs 0 the threshold is 2.842; a box of value 2.9, size 1/9 and
        // slope 0.45 reaches only 2.85 and is dropped. The negated test also drops a NaN.
        if (!dropped && !(std::fma(-helplower, size_J, f_J) <= threshold)) {
            log_line(logfile, "> minf - epslminfl\n");
            dropped = true;
        }
        if (dropped) row_box(j) = 0;
    }
}

// Appends to S the boxes that tie with the head of each chosen level, so equal values are divided
// in the same iteration. On error -6 the rows added so far remain in S and in maxpos.
ZEFRA_EXPORT void direct_dirdoubleinsert_(int *level_heads, int *S, int *maxdiv, int *maxpos,
                                          int *next_box, double *values, int *error) {
    BoxStore s;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    *error = 0;
    // maxpos grows inside the loop, so the count is fixed first; otherwise the appended rows would
    // be expanded again.
    const int rows = *maxpos;  // rows chosen by the selection
    for (int r = 1; r <= rows; ++r) {
        if (S[2 * (r - 1)] <= 0) continue;
        const int L = S[2 * (r - 1) + 1];
        const int h = s.head(L);
        // The lists are sorted by value, so the first box outside the tolerance ends the search.
        // Comparing with the head rather than the previous box keeps small differences from adding
        // up.
        for (int p = s.next(h); p >= 1 && s.value(p) - s.value(h) <= kEqualValueTolerance;
             p = s.next(p)) {
            if (*maxpos >= *maxdiv) {
                *error = -6;
                return;
            }
            ++*maxpos;
            S[2 * (*maxpos - 1)] = p;
            S[2 * (*maxpos - 1) + 1] = L;
        }
    }
}

ZEFRA_EXPORT void direct_dirreplaceinf_(int *free_head, double *centers, int *side_levels,
                                        double *values, int *next_box, int *level_heads,
                                        double *thirds, int *n, int *maxfunc, int *maxdeep,
                                        int *rule, FILE *logfile) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.maxdeep = *maxdeep;
    s.centers = centers;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    zefra_direct::RepairMemory memory;  // a first pass: every box is searched
    // Slots are handed out in increasing order, so the boxes in use are 1 to free_head - 1.
    zefra_direct::repair_infeasible_boxes(s, nullptr, *free_head - 1, thirds, *rule, memory,
                                          logfile);
}

}  // extern "C"

namespace zefra_direct {

// Builds the size tables, evaluates the centre of the unit cube and carries out the first
// division. The free list of direct_dirinitlist_ and the scale and shift of direct_dirpreprc_ must
// already be in place. A nonzero status means it returned early, with later steps not done.
void init_search(double *centers, int *side_levels, double *values, int *next_box,
                 int *level_heads, int *free_head, int *n, int *maxfunc, int *maxdeep,
                 double *thirds, double *level_sizes, int *rule, direct_objective f, void *f_data,
                 double *x, double *scale, double *shift, double *minf, int *best_box,
                 double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                 int *long_sides, double *side_best, int *side_order_links, double *start_time,
                 double *maxtime, int *force_stop, int *status, FILE *logfile,
                 CentreBatch *batch) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.maxdeep = *maxdeep;
    s.centers = centers;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    *status = 0;
    *minf = HUGE_VAL;

    // Size measure per level: the longest side (rule 1) or the half diagonal (rule 0).
    if (*rule == 1) {
        double power = 1;  // 3^k
        level_sizes[0] = 1;
        for (int k = 1; k <= *maxdeep; ++k) {
            power *= 3;
            level_sizes[k] = 1 / power;
        }
    } else {
        double power = 1;  // 3^q
        // Level q * n + j stands for j sides of width 3^-(q+1) and n - j sides of width 3^-q. For
        // n = 2 the first three sizes are about 0.707, 0.527 and 0.236, so size falls strictly
        // from level to level.
        for (int q = 0; q * s.n <= *maxdeep; ++q) {
            for (int j = 0; j < s.n && q * s.n + j <= *maxdeep; ++j) {
                const double half_diagonal = 0.5 * std::sqrt(s.n - j + j / 9.0);
                level_sizes[q * s.n + j] = half_diagonal / power;
            }
            power *= 3;
        }
    }
    double power = 1;
    thirds[0] = 1;
    for (int k = 1; k <= *maxdeep; ++k) {
        // Dividing by the running power rounds once per entry while 3^k is exact, where repeated
        // multiplication by a rounded third would gather error.
        power *= 3;
        thirds[k] = 1 / power;
    }

    // The first box: the whole unit cube.
    for (int i = 1; i <= s.n; ++i) {
        s.center(1, i) = 0.5;
        s.level(1, i) = 0;
        x[i - 1] = 0.5;
    }
    int flag = 0;
    // The centre goes to the objective directly; the batch only receives the points of the
    // division below.
    s.value(1) = direct_dirinfcn_(f, x, scale, shift, n, &flag, f_data);
    if (force_stop && *force_stop) {
        *status = DIRECT_ERR_FORCED_STOP;
        return;
    }
    s.status(1) = flag;
    *infeasible_seen = flag;
    *worst_feasible = s.value(1);
    if (flag > 0) {
        s.value(1) = HUGE_VAL;
        *worst_feasible = HUGE_VAL;
        *no_feasible_yet = 1;
    } else {
        *no_feasible_yet = 0;
    }
    *minf = s.value(1);
    *best_box = 1;
    // Takes box 1 off the free list by hand, which relies on slot 2 being the next one in it.
    s.next(1) = 0;
    *free_head = 2;
    // Tested after minf and best_box are set, so a run that is out of time still reports the
    // centre.
    if (zefra_stop_time_(*start_time, *maxtime)) {
        *status = DIRECT_STOP_MAXTIME;
        return;
    }

    int one = 1;
    // All levels are 0, so all n sides are long and 2n boxes follow. Together with box 1 and the
    // slot that must stay free, maxfunc has to be at least 2n + 2.
    int maxi = collect_long_sides(s, 1, long_sides);
    int start = 0, error = 0;
    direct_dirsamplepoints_(centers, side_levels, &thirds[1], &one, &start, free_head, next_box,
                            maxfunc, n, &maxi, long_sides, &error, logfile);
    if (error) {
        *status = DIRECT_ERR_SAMPLEPOINTS;
        return;
    }
    if (batch) {
        batch->clear();
        // Uses the same box, offset and side list as the sampling above, so the points match the
        // chain box by box.
        batch->add_division(s, one, thirds[1], long_sides, maxi, scale, shift);
    }
    evaluate_new_boxes(centers, values, next_box, n, maxfunc, &start, &maxi, minf, best_box,
                       worst_feasible, no_feasible_yet, infeasible_seen, f, scale, shift, x,
                       f_data, force_stop, &error, batch);
    // A forced stop takes precedence over the time limit and the error code.
    if (force_stop_acts(force_stop, batch)) {
        *status = DIRECT_ERR_FORCED_STOP;
        return;
    }
    if (zefra_stop_time_(*start_time, *maxtime)) {
        *status = DIRECT_STOP_MAXTIME;
        return;
    }
    if (error) {
        *status = DIRECT_ERR_SAMPLEF;
        return;
    }
    int level0 = 0;
    direct_dirdivide_(&start, &level0, next_box, side_order_links, &one, long_sides, &maxi,
                      side_levels, values, side_best, n, maxfunc, &error);
    if (error) {
        *status = DIRECT_ERR_SAMPLEPOINTS;
        return;
    }
    // Comes last because the sorted insertion needs the final values and the levels set by the
    // division.
    direct_dirinsertlist_(&start, &one, level_heads, next_box, values, side_levels, &maxi, n,
                          maxfunc, maxdeep, rule);
}

}  // namespace zefra_direct

extern "C" {

// The same initialization without a batch, so the new boxes are evaluated one at a time by the
// objective.
ZEFRA_EXPORT void direct_dirinit_(double *centers, int *side_levels, double *values,
                                  int *next_box, int *level_heads, int *free_head, int *n,
                                  int *maxfunc, int *maxdeep, double *thirds, double *level_sizes,
                                  int *rule, direct_objective f, void *f_data, double *x,
                                  double *scale, double *shift, double *minf, int *best_box,
                                  double *worst_feasible, int *no_feasible_yet,
                                  int *infeasible_seen, int *long_sides, double *side_best,
                                  int *side_order_links, double *start_time, double *maxtime,
                                  int *force_stop, int *status, FILE *logfile) {
    zefra_direct::init_search(centers, side_levels, values, next_box, level_heads, free_head, n,
                              maxfunc, maxdeep, thirds, level_sizes, rule, f, f_data, x, scale,
                              shift, minf, best_box, worst_feasible, no_feasible_yet,
                              infeasible_seen, long_sides, side_best, side_order_links,
                              start_time, maxtime, force_stop, status, logfile, nullptr);
}

}  // extern "C"
