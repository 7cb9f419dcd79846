// Private view of the box store of the list-based DIRECT: one-based box
// positions and coordinates over the caller's flat arrays (see
// zefra/direct_original.h for the layout).
#ifndef ZEFRA_DIRECT_INTERNAL_H
#define ZEFRA_DIRECT_INTERNAL_H

#include <zefra/direct_original.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace zefra_direct {

// Writes one printf-formatted line to the caller's log stream, if it gave one.
inline void log_line(FILE *logfile, const char *format, ...) ZEFRA_PRINTF_LIKE(2, 3);
inline void log_line(FILE *logfile, const char *format, ...) {
    if (!logfile) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(logfile, format, ap);
    va_end(ap);
}

// Version printed in the log header (2.0.4).
constexpr int kVersion = 204;
// Rows of the selection array.
constexpr int kMaxDiv = 5000;

// Non-owning view of the boxes; members a routine does not use may stay null.
struct BoxStore {
    int n = 0;                  // dimension
    int maxfunc = 0;            // number of box slots
    int maxdeep = 0;            // highest level index of the list heads
    double *centers = nullptr;  // n per box
    int *side_levels = nullptr; // n per box
    double *values = nullptr;   // (value, status) per box
    int *next_box = nullptr;    // list links
    int *level_heads = nullptr; // heads of levels -1 ... maxdeep

    std::size_t offset(int b, int i) const {
        return static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(n) +
               static_cast<std::size_t>(i - 1);
    }
    double &center(int b, int i) const { return centers[offset(b, i)]; }
    int &level(int b, int i) const { return side_levels[offset(b, i)]; }
    double &value(int b) const { return values[2 * static_cast<std::size_t>(b - 1)]; }
    double &status(int b) const { return values[2 * static_cast<std::size_t>(b - 1) + 1]; }
    int &next(int b) const { return next_box[b - 1]; }
    int &head(int L) const { return level_heads[L + 1]; }
};

// The new centres of an iteration, in the caller's coordinates and in the
// order in which the run evaluates them, for the run's batch hook: they are
// announced to it once, right before the first of them is evaluated. Without
// a hook nothing is gathered.
class CentreBatch {
public:
    CentreBatch(direct_batch_hook hook, void *f_data, int n)
        : hook_(hook), f_data_(f_data), n_(n) {}
    bool wanted() const { return hook_ != nullptr; }
    // Starts the set of a new iteration.
    void clear() {
        points_.clear();
        announced_ = false;
    }
    // Adds the 2 maxi centres of the division of box b, placed delta away
    // along each long side as the sampling places them (+delta, then -delta).
    // Without memory for them the iteration goes unannounced.
    void add_division(const BoxStore &s, int b, double delta, const int *long_sides, int maxi,
                      const double *scale, const double *shift);
    // Hands the set to the hook, the first time only.
    void announce();

private:
    direct_batch_hook hook_;
    void *f_data_;
    int n_;
    std::vector<double> points_;  // row after row
    bool announced_ = false;      // also set when the set could not be gathered
};

// direct_dirsamplef_ with the iteration's centres announced before its first
// evaluation (batch null: none).
void evaluate_new_boxes(double *centers, double *values, int *next_box, int *n, int *maxfunc,
                        int *start, int *maxi, double *minf, int *best_box,
                        double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                        direct_objective f, double *scale, double *shift, double *x,
                        void *f_data, int *force_stop, int *error, CentreBatch *batch);
// direct_dirinit_ with the first division's centres announced through batch
// (null: none).
void init_search(double *centers, int *side_levels, double *values, int *next_box,
                 int *level_heads, int *free_head, int *n, int *maxfunc, int *maxdeep,
                 double *thirds, double *level_sizes, int *rule, direct_objective f, void *f_data,
                 double *x, double *scale, double *shift, double *minf, int *best_box,
                 double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                 int *long_sides, double *side_best, int *side_order_links, double *start_time,
                 double *maxtime, int *force_stop, int *status, FILE *logfile,
                 CentreBatch *batch);

// The level lists: each holds the boxes of one size level, sorted by value.

// Sorted insertion of box x behind q: x goes behind every box of equal
// value. q is left where the walk stopped, so a second insertion continues.
void insert_after(const BoxStore &s, int &q, int x);
// Box x into the list of level L at its place: the head when the head's
// value is greater, else by sorted insertion from the head.
void insert_sorted(const BoxStore &s, int L, int x);
// Takes box b out of the list of level L; false when it is not there.
bool unlink_box(const BoxStore &s, int L, int b);

// The feasible boxes of a run, for the repair of infeasible boxes: their
// centres in k-d trees of 1, 2, 4, ... boxes, so that adding the boxes of an
// iteration costs O(log^2) each and a search for the best feasible box in a
// search box visits only the parts of the trees that can meet it. A status
// never turns feasible later, so boxes are added once, in slot order. The
// boxes added last are also kept in a tree of their own.
class FeasibleIndex {
public:
    // Adds the feasible boxes among the slots not yet seen, up to `used`;
    // they become the latest boxes.
    void add_new_boxes(const BoxStore &s, int used);
    // The lowest value of the feasible boxes (all, or only the latest) with
    // centres in [a, b], +inf if none; found is set when there is any.
    double lowest_in(const BoxStore &s, const double *a, const double *b, bool &found) const;
    double lowest_of_latest_in(const BoxStore &s, const double *a, const double *b,
                               bool &found) const;
    // Whether some box had a NaN value when it was added (the level lists are
    // then not ordered).
    bool saw_nan() const { return saw_nan_; }

private:
    static void build(const BoxStore &s, std::vector<int> &tree, std::size_t first,
                      std::size_t last, int depth);
    static void visit(const BoxStore &s, const std::vector<int> &tree, std::size_t first,
                      std::size_t last, int depth, const double *a, const double *b,
                      double &lowest, bool &found);

    std::vector<std::vector<int>> trees_;  // tree j holds 2^j boxes or none
    std::vector<int> latest_;              // the boxes of the last add_new_boxes
    int indexed_ = 0;                      // slots 1 ... indexed_ were seen
    bool saw_nan_ = false;
};

// What the repair keeps from one pass to the next: the feasible boxes, and
// for each infeasible box the lowest feasible value in its search box, valid
// while its side levels stay the same (boxes never move and feasible boxes
// are never removed, so only the latest feasible boxes can lower it).
struct RepairMemory {
    FeasibleIndex feasible;
    std::vector<double> lowest;  // per slot, when searched
    std::vector<char> found;     // per slot: a feasible box lies in its search box
    std::vector<char> searched;  // per slot: lowest and found hold for its current levels
    bool lists_ordered = false;  // the level lists are sorted by value
    // Within one pass, for the levels whose lists it changes: each box's
    // predecessor (0 for a head) and each level's last box.
    std::vector<int> predecessor, last_box;
    std::vector<char> linked;      // per level: predecessor and last_box hold
    std::vector<int> linked_levels;  // the levels linked in this pass

    // Box b was divided: its search box shrank.
    void forget(int b) {
        const auto slot = static_cast<std::size_t>(b);
        if (slot < searched.size()) searched[slot] = 0;
    }
};

// The repair of infeasible boxes over slots 1 ... used (see
// direct_dirreplaceinf_), with the memory of the earlier passes.
void repair_infeasible_boxes(const BoxStore &s, int used, const double *thirds, int rule,
                             RepairMemory &memory, FILE *logfile);

}  // namespace zefra_direct

#endif  // ZEFRA_DIRECT_INTERNAL_H
