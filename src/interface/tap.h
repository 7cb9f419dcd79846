// The evaluation tap: for the length of one run every callback of the caller
// goes through it, innermost, so that it sees the caller's point in full
// dimension and the caller's value (not negated when maximizing). It keeps
// the run's counts of objective values by class and the best value so far,
// and calls the observer after each objective value the run receives.
#ifndef ZEFRA_INTERFACE_TAP_H
#define ZEFRA_INTERFACE_TAP_H

#include <zefra.h>
#include <zefra/support.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zefra_internal {

// The objective values one run received from the caller's objective and batch
// evaluator (every value handed back, whether the method used it or not),
// by class.
struct EvaluationCounts {
    unsigned long long finite;
    unsigned long long nan;
    unsigned long long plus_inf;
    unsigned long long minus_inf;
    double best_f;  // least value (greatest when maximizing); NaN until a value is not NaN
    unsigned long long gradients;      // objective gradients received
    unsigned long long bad_gradients;  // of them, those with a NaN or infinite component
    unsigned bad_component;            // the first such component of the last bad gradient
    unsigned long long unusable_run;   // values since the last number (NaN, or the worst infinity)

    unsigned long long total() const { return finite + nan + plus_inf + minus_inf; }
    void clear();
    void note(double f, bool maximize) {
        const double worst = maximize ? -HUGE_VAL : HUGE_VAL;
        unusable_run = f != f || f == worst ? unusable_run + 1 : 0;
        if (f != f) {
            ++nan;
            return;
        }
        if (f - f != 0)  // an infinity
            ++(f > 0 ? plus_inf : minus_inf);
        else
            ++finite;
        if (maximize ? !(f <= best_f) : !(f >= best_f)) best_f = f;  // best_f NaN: taken
    }
};

class Journal;
enum class Owner : std::uint8_t;  // whose callback a record answers (journal.h)

// The caller's callbacks during one run of opt. The constructor puts the tap
// between the optimizer and the callbacks; the destructor gives the caller's
// callbacks back. ok() is false when the tap could not be built (memory); the
// optimizer is then unchanged.
class Tap {
public:
    explicit Tap(zefra_opt opt, Journal *journal = nullptr);
    ~Tap();
    Tap(const Tap &) = delete;
    Tap &operator=(const Tap &) = delete;
    bool ok() const { return ok_; }
    // The run's counts so far (the optimizer's evaluation_counts once the tap is gone).
    const EvaluationCounts &counts() const { return counts_; }
    // The first point evaluated and its value; without constraints (where
    // every point counts) also the best one. A value is NaN until there is
    // such a point.
    const double *first_point() const { return points_.data(); }
    double first_value() const { return first_value_; }
    const double *best_point() const { return points_.data() + opt_n_; }
    double best_value() const { return best_value_; }

    // What the wrappers call.
    double objective(unsigned n, const double *x, double *grad);
    void batch(unsigned m, double *result, unsigned n, const double *x);
    void precondition(unsigned n, const double *x, const double *v, double *vpre);

    // One constraint record (with a journal only).
    struct ConstraintTap {
        Tap *tap;
        unsigned char owner;  // an Owner of the journal
        unsigned index;
        zefra_constraint caller;  // the record as the caller stored it
    };
    void constraint(const ConstraintTap &c, unsigned m, double *result, unsigned n,
                    const double *x, double *grad);
    void constraint_precondition(const ConstraintTap &c, unsigned n, const double *x,
                                 const double *v, double *vpre);

private:
    void received(unsigned n, const double *x, double f) {
        const bool first = counts_.total() == 0;
        counts_.note(f, maximize_);
        if (first) keep_first(n, x, f);
        if (unconstrained_ && improves(f)) keep_best(n, x, f);
        if (observer_) observe(n, x, f);
    }
    void received_gradient(unsigned n, const double *grad);
    bool improves(double f) const {
        if (f != f) return false;
        if (best_value_ != best_value_) return true;
        return maximize_ ? f > best_value_ : f < best_value_;
    }
    void keep_first(unsigned n, const double *x, double f);
    void keep_best(unsigned n, const double *x, double f);
    void observe(unsigned n, const double *x, double f);
    void journaled_precondition(Owner owner, unsigned index, zefra_precond pre, void *data,
                                unsigned n, const double *x, const double *v, double *vpre);
    void replayed_stop();
    void note_stop(int before);
    bool answered();
    void wrap_constraints(zefra_constraint *records, unsigned count, unsigned char owner);
    void unwrap_constraints(zefra_constraint *records, unsigned count, std::size_t first);

    zefra_opt opt_;
    Journal *journal_;
    bool ok_ = false;
    bool maximize_;
    zefra_func f_;
    void *f_data_;
    zefra_precond pre_;
    zefra_bfunc bf_;
    void *bf_data_;
    zefra_observer observer_;
    void *observer_data_;
    EvaluationCounts counts_;  // handed to the optimizer when the run ends
    bool unconstrained_;
    unsigned opt_n_;
    std::vector<double> points_;  // the first point, then the best one
    double first_value_, best_value_;
    std::vector<ConstraintTap> constraints_;  // inequality records, then equality records
};

}  // namespace zefra_internal

#endif
