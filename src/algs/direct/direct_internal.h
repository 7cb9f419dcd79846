// Private view of the box store of the list-based DIRECT: one-based box
// positions and coordinates over the caller's flat arrays (see
// zefra/direct_original.h for the layout).
#ifndef ZEFRA_DIRECT_INTERNAL_H
#define ZEFRA_DIRECT_INTERNAL_H

#include <zefra/direct_original.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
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
// order in which the run evaluates them, for the run's batch hook: they go to
// it once, right before the first of them is evaluated, and the run then
// takes the values and flags it gave in that order. Without a hook nothing is
// gathered.
class CentreBatch {
public:
    CentreBatch(direct_batch_hook hook, void *f_data, int n)
        : hook_(hook), f_data_(f_data), n_(n) {}
    bool wanted() const { return hook_ != nullptr; }
    // Starts the set of a new iteration.
    void clear() {
        points_.clear();
        given_ = next_ = 0;
        evaluated_ = false;
    }
    // Adds the 2 maxi centres of the division of box b, placed delta away
    // along each long side as the sampling places them (+delta, then -delta).
    // Without memory for them the iteration is evaluated point by point.
    void add_division(const BoxStore &s, int b, double delta, const int *long_sides, int maxi,
                      const double *scale, const double *shift);
    // Hands the set to the hook, the first time only.
    void evaluate();
    // Whether the hook gave the value of the set's next point.
    bool has_next() const { return next_ < given_; }
    // The next point's value and flag; the set moves on.
    double take(int &flag) {
        flag = flags_[next_];
        return values_[next_++];
    }

private:
    direct_batch_hook hook_;
    void *f_data_;
    int n_;
    std::vector<double> points_;  // row after row
    std::vector<double> values_;  // those the hook gave
    std::vector<int> flags_;
    std::size_t given_ = 0, next_ = 0;
    bool evaluated_ = false;  // also set when the set could not be gathered
};

// Whether a force stop set so far acts now: it acts from the point at which
// it was set, the one the objective was evaluated at or the last of those
// the batch hook gave (batch null: none), so not while the run still takes
// values the hook gave.
inline bool force_stop_acts(const int *force_stop, const CentreBatch *batch) {
    return force_stop && *force_stop != 0 && !(batch && batch->has_next());
}

// direct_dirsamplef_ with the iteration's centres evaluated by the batch hook
// before its first evaluation (batch null: none).
void evaluate_new_boxes(double *centers, double *values, int *next_box, int *n, int *maxfunc,
                        int *start, int *maxi, double *minf, int *best_box,
                        double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                        direct_objective f, double *scale, double *shift, double *x,
                        void *f_data, int *force_stop, int *error, CentreBatch *batch);
// direct_dirinit_ with the first division's centres evaluated through batch
// (null: none).
void init_search(double *centers, int *side_levels, double *values, int *next_box,
                 int *level_heads, int *free_head, int *n, int *maxfunc, int *maxdeep,
                 double *thirds, double *level_sizes, int *rule, direct_objective f, void *f_data,
                 double *x, double *scale, double *shift, double *minf, int *best_box,
                 double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                 int *long_sides, double *side_best, int *side_order_links, double *start_time,
                 double *maxtime, int *force_stop, int *status, FILE *logfile,
                 CentreBatch *batch);

// The smallest side level of box b (its longest side).
inline int longest_side_level(const BoxStore &s, int b) {
    int m = s.level(b, 1);
    for (int i = 2; i <= s.n; ++i)
        if (s.level(b, i) < m) m = s.level(b, i);
    return m;
}

// Size level of box b: rule 1 the smallest side level, rule 0 the total
// number of trisections (side levels never differ by more than one).
inline int size_level(const BoxStore &s, int b, int rule) {
    const int m = longest_side_level(s, b);
    if (rule == 1) return m;
    const int first = s.level(b, 1);  // level of the first side
    int p = 0;                        // coordinates at that level
    for (int i = 1; i <= s.n; ++i)
        if (s.level(b, i) == first) ++p;
    return first == m ? s.n * m + s.n - p : s.n * m + p;
}

// The level of a box in no list.
constexpr int kUnlisted = -2;

// What a run keeps beside its level lists, so that no list operation walks
// a list: each listed box's predecessor, level and value (as it was listed),
// each level's last box, and, while no listed value is NaN, the listed boxes
// of each level grouped by value: the last box of each value and how many
// boxes, and how many borrowed boxes (status 1), have it. In a list sorted by
// value the place behind every value <= v is then the last box of the
// greatest value <= v. A NaN makes the list order no total order: the groups
// are dropped for the rest of the run and the places are walked again.
class LevelIndex {
public:
    // Reads the lists of s as they are.
    void reset(const BoxStore &s);
    bool by_value() const { return by_value_; }
    bool listed_in(int b, int L) const {
        return b >= 1 && static_cast<std::size_t>(b) < level_of_.size() &&
               level_of_[static_cast<std::size_t>(b)] == L;
    }
    int pred(int b) const { return prev_[static_cast<std::size_t>(b)]; }
    int last(int L) const { return tail_[static_cast<std::size_t>(L + 1)]; }
    // The last box of list L with a value not above v, 0 when none (by_value only).
    int last_not_above(int L, double v) const;
    // Links x behind q (q = 0: at the head) of list L; takes b out of list L.
    void link_behind(const BoxStore &s, int L, int q, int x);
    void unlink(const BoxStore &s, int b);
    // Box b changed its value or status where it stands.
    void relabel(const BoxStore &s, int b);
    // The borrowed boxes that some box of equal value follows in their list.
    void crowded_boxes(std::vector<int> &out) const;
    // The deepest level whose list is not empty (-1 when all are), so that a
    // scan of the levels can stop there.
    int deepest_listed(const BoxStore &s);
    // Forgets the groups by value, as a NaN in a list does: places are walked
    // from here on.
    void drop_groups();
    // Whether the index describes the lists of s exactly (a check for tests).
    bool agrees_with(const BoxStore &s) const;

private:
    struct Group {
        int last = 0;      // the last box of this value in the list
        int count = 0;     // boxes of this value
        int borrowed = 0;  // of them with status 1
        bool crowded = false;  // in crowded_
    };
    using Key = std::pair<int, double>;  // (level, value)
    void join_group(const BoxStore &s, int x);
    void leave_group(int b);
    void update_crowded(const Key &key, Group &g);

    std::vector<int> prev_;        // per slot: predecessor in its list, 0 for a head
    std::vector<int> level_of_;    // per slot: its list, kUnlisted when none
    std::vector<double> key_;      // per slot: the value it was listed or relabelled with
    std::vector<char> borrowed_;   // per slot: status 1 when listed or relabelled
    std::vector<int> tail_;        // per level: last box
    std::map<Key, Group> groups_;
    std::set<Key> crowded_;        // groups of two or more boxes, one of them borrowed
    int deepest_ = -1;             // no list deeper than this is listed in
    bool by_value_ = false;
};

// Writes to the level lists, through the index when there is one (nullptr:
// the places are found by walking, as the exported routines do).
class LevelLists {
public:
    LevelLists(const BoxStore &s, LevelIndex *index) : s_(s), ix_(index) {}
    // Sorted insertion of box x behind q: x goes behind every box of equal
    // value. q is left where the walk stopped, so a second insertion continues.
    void insert_after(int &q, int L, int x);
    // Box x into the list of level L at its place: the head when the head's
    // value is greater, else by sorted insertion from the head.
    void insert_sorted(int L, int x);
    // Takes box b out of the list of level L; false when it is not there.
    bool unlink(int L, int b);
    // One pair of new boxes (p1 the +delta box, p2 the -delta box).
    void insert_pair(int p1, int p2, int rule);
    // Box i, whose value changed, to its place from the head (see resort_box).
    void resort(int i, int rule, FILE *logfile);
    // Box i of level L, whose value was old_value, to its place in a sorted
    // list, from where it was.
    void move_in_order(int i, int L, double old_value);

private:
    void link_behind(int L, int q, int x);
    const BoxStore &s_;
    LevelIndex *ix_;
};

// The new boxes of a division from start (pairs along the long sides) and
// the divided box into the level lists.
void insert_new_boxes(const BoxStore &s, LevelIndex *index, int start, int sample, int maxi,
                      int rule);

// The feasible boxes of a run, for the repair of infeasible boxes: their
// centres in k-d trees whose sizes at least double from the newest to the
// oldest (the boxes of a pass make a tree with the trees no more than twice
// as big), so that adding a box costs O(log^2) and a search for the best
// feasible box in a search box visits only the parts of the trees that can
// meet it. A status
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
    const std::vector<int> &latest() const { return latest_; }
    // Whether some box had a NaN value when it was added (the level lists are
    // then not ordered).
    bool saw_nan() const { return saw_nan_; }

private:
    static void build(const BoxStore &s, std::vector<int> &tree, std::size_t first,
                      std::size_t last, int depth);
    static void visit(const BoxStore &s, const std::vector<int> &tree, std::size_t first,
                      std::size_t last, int depth, const double *a, const double *b,
                      double &lowest, bool &found);

    std::vector<std::vector<int>> trees_;  // the oldest first
    std::vector<int> latest_;              // the boxes of the last add_new_boxes
    int indexed_ = 0;                      // slots 1 ... indexed_ were seen
    bool saw_nan_ = false;
};

// The search boxes of the infeasible boxes, for the converse question: which
// search boxes hold a given centre. Trees over the boxes' centres whose nodes
// keep the hull of the search boxes below them; a tree is built for the boxes
// searched in one pass and merged with the trees no more than twice its size.
// An entry holds while its box keeps its sides (its version); others are
// skipped and left out when trees merge.
class ReachIndex {
public:
    void add(const BoxStore &s, const double *thirds, const std::vector<int> &boxes,
             const std::vector<int> &versions);
    // The boxes whose entry holds and whose search box holds point p.
    void boxes_reaching(const double *p, const std::vector<int> &versions,
                        std::vector<int> &out) const;

private:
    struct Tree {
        std::vector<int> box, version;
        std::vector<double> rect;  // per entry: its search box, lower then upper corner
        std::vector<double> hull;  // per entry: the hull of its subtree's search boxes
    };
    void build(Tree &t);
    void visit(const Tree &t, std::size_t first, std::size_t last, const double *p,
               const std::vector<int> &versions, std::vector<int> &out) const;
    int n_ = 0;
    std::vector<Tree> trees_;
};

// What the repair keeps from one pass to the next: the feasible boxes, and
// for each infeasible box the lowest feasible value in its search box, valid
// while its side levels stay the same (boxes never move and feasible boxes
// are never removed, so only the latest feasible boxes can lower it).
struct RepairMemory {
    FeasibleIndex feasible;
    ReachIndex reach;            // the searched infeasible boxes
    std::vector<double> lowest;  // per slot, when searched
    std::vector<char> found;     // per slot: a feasible box lies in its search box
    std::vector<char> searched;  // per slot: lowest and found hold for its current levels
    std::vector<int> version;    // per slot: divisions so far
    std::vector<int> divided;    // boxes divided since the last pass
    std::vector<int> queued;     // per slot: the pass that queued it last
    int seen = 0;                // slots 1 ... seen were there at the last pass
    int passes = 0;
    bool lists_ordered = false;  // the level lists are sorted by value

    // Box b was divided: its search box shrank.
    void forget(int b) {
        const auto slot = static_cast<std::size_t>(b);
        if (slot >= searched.size()) return;  // not seen by a pass yet
        searched[slot] = 0;
        ++version[slot];
        divided.push_back(b);
    }
};

// The repair of infeasible boxes over slots 1 ... used (see
// direct_dirreplaceinf_), with the memory of the earlier passes. With an
// index of the lists by value and sorted lists, a pass visits only the boxes
// it can change: those searched for the first time, those whose search box
// holds a new feasible centre, and the borrowed boxes that a box of equal
// value follows (each goes behind its equals again).
void repair_infeasible_boxes(const BoxStore &s, LevelIndex *index, int used,
                             const double *thirds, int rule, RepairMemory &memory,
                             FILE *logfile);

}  // namespace zefra_direct

#endif  // ZEFRA_DIRECT_INTERNAL_H
