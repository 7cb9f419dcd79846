// The evaluation tap around the caller's callbacks for one run.
#include "interface/tap.h"

#include "interface/journal.h"
#include "interface/optimizer.h"
#include "support/clock_hook.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace zefra_internal {

// Stands between an algorithm and the caller's callbacks for one run, counting what they return
// and, with a journal, replaying or recording each answer. The Tap constructor saves the callbacks
// and puts the tapped_ functions in the record; these recover the tap from their data pointer and
// forward to its methods. The destructor stores the counts and puts the callbacks back, so the
// record must outlive the tap. With a journal a call has three outcomes: a recorded answer is
// replayed, a stop yields NaN, and a live call asks the caller and records the reply.
void EvaluationCounts::clear() {
    finite = nan = plus_inf = minus_inf = 0;
    best_f = NAN;
    gradients = bad_gradients = 0;
    bad_component = 0;
    unusable_run = 0;
}

namespace {

double tapped_objective(unsigned n, const double *x, double *grad, void *data) {
    return static_cast<Tap *>(data)->objective(n, x, grad);
}

void tapped_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    static_cast<Tap *>(data)->batch(m, result, n, x);
}

// The record has no separate data pointer for the preconditioner: it shares f_data, which is the
// tap while the tap is installed.
void tapped_precond(unsigned n, const double *x, const double *v, double *vpre, void *data) {
    static_cast<Tap *>(data)->precondition(n, x, v, vpre);
}

// A scalar constraint takes the vector path with m = 1, so both kinds share one replay and record
// logic.
double tapped_constraint(unsigned n, const double *x, double *grad, void *data) {
    const auto *c = static_cast<const Tap::ConstraintTap *>(data);
    double v;
    c->tap->constraint(*c, 1, &v, n, x, grad);
    return v;
}

void tapped_mconstraint(unsigned m, double *result, unsigned n, const double *x, double *grad,
                        void *data) {
    const auto *c = static_cast<const Tap::ConstraintTap *>(data);
    c->tap->constraint(*c, m, result, n, x, grad);
}

void tapped_constraint_precond(unsigned n, const double *x, const double *v, double *vpre,
                               void *data) {
    const auto *c = static_cast<const Tap::ConstraintTap *>(data);
    c->tap->constraint_precondition(*c, n, x, v, vpre);
}

Owner owner_of(unsigned char o) { return static_cast<Owner>(o); }

// Used for the Stop outcome, so that the algorithm reads NaN and not uninitialized memory.
void fill_nan(double *v, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) v[i] = NAN;
}

}  // namespace

Tap::Tap(zefra_opt opt, Journal *journal)
    : opt_(opt), journal_(journal), maximize_(opt->maximize != 0), f_(opt->f),
      f_data_(opt->f_data), pre_(opt->pre), bf_(opt->bf), bf_data_(opt->bf_data),
      observer_(opt->observer), observer_data_(opt->observer_data),
      unconstrained_(opt->m == 0 && opt->p == 0), opt_n_(opt->n), first_value_(NAN),
      best_value_(NAN) {
    counts_.clear();
    try {
        // One array holds two points: the first n entries for the first point, the next n for the
        // best. With n = 3 these are entries 0-2 and 3-5.
        points_.assign(2 * static_cast<std::size_t>(opt->n), 0.0);
    } catch (const std::bad_alloc &) {
        // The record has not been changed yet and ok_ is not set, so the destructor has nothing to
        // undo.
        return;
    }
    if (journal) {
        // The constraints go through the tap only for the journal.
        try {
            // The full size is reserved up front because wrap_constraints hands out addresses of
            // the elements; a reallocation would leave the records pointing at freed memory.
            constraints_.reserve(static_cast<std::size_t>(opt->m) + opt->p);
        } catch (const std::bad_alloc &) {
            return;
        }
        // Inequalities go first and equalities after them. The destructor relies on this order
        // when it passes m as the offset of the equalities.
        wrap_constraints(opt->fc, opt->m, static_cast<unsigned char>(Owner::Inequality));
        wrap_constraints(opt->h, opt->p, static_cast<unsigned char>(Owner::Equality));
    }
    // The record now holds this object's address, so the tap must stay where it is until it is
    // destroyed.
    opt->f = tapped_objective;
    opt->f_data = this;
    // Wrapped only when present, so an algorithm that tests for null still sees that there is
    // none.
    if (pre_) opt->pre = tapped_precond;
    if (bf_) {
        opt->bf = tapped_batch;
        opt->bf_data = this;
    }
    ok_ = true;
}

Tap::~Tap() {
    if (!ok_) return;
    // Reached only by a tap that was installed; otherwise the record keeps the counts it had.
    opt_->evaluation_counts = counts_;
    opt_->f = f_;
    opt_->f_data = f_data_;
    opt_->pre = pre_;
    opt_->bf = bf_;
    opt_->bf_data = bf_data_;
    unwrap_constraints(opt_->fc, opt_->m, 0);
    // With m = 2 and p = 3 the equalities are restored from entries 2-4. This needs m and p to be
    // unchanged since construction.
    unwrap_constraints(opt_->h, opt_->p, opt_->m);
}

void Tap::wrap_constraints(zefra_constraint *records, unsigned count, unsigned char owner) {
    for (unsigned i = 0; i < count; ++i) {
        // The caller's record is saved whole before its fields are replaced, which lets
        // unwrap_constraints restore it by plain assignment. The index restarts at 0 for each
        // owner.
        constraints_.push_back({this, owner, i, records[i]});
        zefra_constraint &r = records[i];
        if (r.f) r.f = tapped_constraint;
        if (r.mf) r.mf = tapped_mconstraint;
        if (r.pre) r.pre = tapped_constraint_precond;
        // One data pointer serves f, mf and pre, so all three wrappers receive the same
        // ConstraintTap.
        r.f_data = &constraints_.back();
    }
}

void Tap::unwrap_constraints(zefra_constraint *records, unsigned count, std::size_t first) {
    // Without a journal nothing was wrapped, and the records are still the caller's.
    if (constraints_.empty()) return;
    for (unsigned i = 0; i < count; ++i) records[i] = constraints_[first + i].caller;
}

void Tap::received_gradient(unsigned n, const double *grad) {
    ++counts_.gradients;
    for (unsigned i = 0; i < n; ++i) {
        // A gradient counts as bad once, however many entries are not finite: {1, NaN, inf} adds
        // one and sets bad_component to 1. A later bad gradient overwrites the component.
        if (!std::isfinite(grad[i])) {
            ++counts_.bad_gradients;
            counts_.bad_component = i;
            return;
        }
    }
}

// The points are the caller's, in full dimension (n is the record's n).
void Tap::keep_first(unsigned n, const double *x, double f) {
    std::copy(x, x + n, points_.begin());
    first_value_ = f;
}

void Tap::keep_best(unsigned n, const double *x, double f) {
    // Written to the second half of points_, which leaves the first point untouched.
    std::copy(x, x + n, points_.begin() + opt_n_);
    best_value_ = f;
}

void Tap::observe(unsigned n, const double *x, double f) {
    ClockHookPause pause;  // the observer's readings of the clock are not the run's
    observer_(n, x, f, counts_.best_f, observer_data_);
}

// A force stop recorded after the answer just replayed.
void Tap::replayed_stop() {
    // Zero means that no stop was recorded. Going through zefra_set_force_stop also reaches a
    // running subordinate optimizer.
    if (const int v = journal_->recorded_stop()) zefra_set_force_stop(opt_, v);
}

// A force stop the caller requested in the callback or the observer.
void Tap::note_stop(int before) {
    // Comparing with the value from before the call keeps a stop that was already set from being
    // recorded again.
    if (opt_->force_stop != before) journal_->record_stop(opt_->force_stop);
}

// Whether the live callback just called answered; when it could not, the
// journal records nothing more of the run.
bool Tap::answered() {
    if (opt_->force_stop != ZEFRA_FORCE_STOP_UNANSWERED) return true;
    journal_->abandon();
    return false;
}

double Tap::objective(unsigned n, const double *x, double *grad) {
    double f;
    if (!journal_) {
        f = f_(n, x, grad, f_data_);
        if (grad) received_gradient(n, grad);
        received(n, x, f);
        return f;
    }
    switch (journal_->function(Owner::Objective, 0, 1, n, x, &f, grad)) {
    case Journal::Answer::Recorded:
        // A replayed answer is counted just like a live one, so the run's totals include it.
        if (grad) received_gradient(n, grad);
        received(n, x, f);
        replayed_stop();
        return f;
    case Journal::Answer::Stop:
        // No value was received in this case, so neither the gradient nor the value is counted.
        if (grad) fill_nan(grad, n);
        return NAN;
    case Journal::Answer::Live:
        break;
    }
    // Must be read before the callback, which may set the stop itself.
    const int before = opt_->force_stop;
    {
        ClockHookPause pause;
        f = f_(n, x, grad, f_data_);
    }
    // Recorded before received() handles the value, so the answer goes to the journal first.
    if (answered()) journal_->record_function(Owner::Objective, 0, 1, n, x, &f, grad);
    if (grad) received_gradient(n, grad);
    received(n, x, f);
    // Comes last so that a stop requested by the observer is noted too, not just one from the
    // objective.
    note_stop(before);
    return f;
}

void Tap::batch(unsigned m, double *result, unsigned n, const double *x) {
    if (journal_) {
        switch (journal_->batch(m, n, x, result)) {
        case Journal::Answer::Recorded:
            // Point i starts at x + i * n. The cast comes before the product because m * n can
            // exceed 32 bits: 70000 * 70000 is about 4.9e9.
            for (unsigned i = 0; i < m; ++i) received(n, x + static_cast<size_t>(i) * n, result[i]);
            replayed_stop();
            return;
        case Journal::Answer::Stop:
            fill_nan(result, m);
            return;
        case Journal::Answer::Live:
            break;
        }
    }
    const int before = opt_->force_stop;
    if (journal_) {
        {
            ClockHookPause pause;
            bf_(m, result, n, x, bf_data_);
        }
        if (answered()) journal_->record_batch(m, n, x, result);
    } else {
        bf_(m, result, n, x, bf_data_);
    }
    // Each value is handed on separately, so a batch of m points counts as m objective values.
    for (unsigned i = 0; i < m; ++i) received(n, x + static_cast<size_t>(i) * n, result[i]);
    if (journal_) note_stop(before);
}

void Tap::precondition(unsigned n, const double *x, const double *v, double *vpre) {
    if (!journal_) {
        pre_(n, x, v, vpre, f_data_);
        return;
    }
    // No counting follows on this path, since a preconditioner's product is not an objective
    // value.
    journaled_precondition(Owner::Objective, 0, pre_, f_data_, n, x, v, vpre);
}

// A preconditioner's answer from the record, or from the caller's pre and
// then recorded.
void Tap::journaled_precondition(Owner owner, unsigned index, zefra_precond pre, void *data,
                                 unsigned n, const double *x, const double *v, double *vpre) {
    switch (journal_->precondition(owner, index, n, x, v, vpre)) {
    case Journal::Answer::Recorded:
        replayed_stop();
        return;
    case Journal::Answer::Stop:
        fill_nan(vpre, n);
        return;
    case Journal::Answer::Live:
        break;
    }
    const int before = opt_->force_stop;
    {
        ClockHookPause pause;
        pre(n, x, v, vpre, data);
    }
    if (answered()) journal_->record_precondition(owner, index, n, x, v, vpre);
    note_stop(before);
}

void Tap::constraint(const ConstraintTap &c, unsigned m, double *result, unsigned n,
                     const double *x, double *grad) {
    // journal_ is used without a null test because the constructor wraps constraints only when
    // there is a journal.
    switch (journal_->function(owner_of(c.owner), c.index, m, n, x, result, grad)) {
    case Journal::Answer::Recorded:
        replayed_stop();
        return;
    case Journal::Answer::Stop:
        fill_nan(result, m);
        // The gradient holds m rows of n entries, so m = 2 and n = 3 fill 6 values.
        if (grad) fill_nan(grad, static_cast<std::size_t>(m) * n);
        return;
    case Journal::Answer::Live:
        break;
    }
    const int before = opt_->force_stop;
    {
        ClockHookPause pause;
        // The vector form is used when the caller gave one. Otherwise the scalar form fills the
        // single result.
        if (c.caller.mf)
            c.caller.mf(m, result, n, x, grad, c.caller.f_data);
        else
            result[0] = c.caller.f(n, x, grad, c.caller.f_data);
    }
    if (answered()) journal_->record_function(owner_of(c.owner), c.index, m, n, x, result, grad);
    note_stop(before);
}

// Installed only where the caller's record had a preconditioner, so c.caller.pre is not null here.
void Tap::constraint_precondition(const ConstraintTap &c, unsigned n, const double *x,
                                  const double *v, double *vpre) {
    journaled_precondition(owner_of(c.owner), c.index, c.caller.pre, c.caller.f_data, n, x, v,
                           vpre);
}

}  // namespace zefra_internal
