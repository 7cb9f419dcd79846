// The optimizer record behind the zefra_opt handle, shared by the files of
// src/interface. Algorithms never include this header: they see only the
// public interface.
#ifndef ZEFRA_INTERFACE_OPTIMIZER_H
#define ZEFRA_INTERFACE_OPTIMIZER_H

#include <zefra.h>
#include <zefra/support.h>

#include "interface/tap.h"

#include <atomic>

namespace zefra_internal {

struct PendingRequest;

// Whether an optimize call owns the record, and whether a call was refused
// for it during that run. A copied or assigned record is never running.
struct RunState {
    std::atomic<int> running{0};
    std::atomic<int> refused{0};
    RunState() = default;
    RunState(const RunState &) {}
    RunState &operator=(const RunState &) {
        running.store(0);
        refused.store(0);
        return *this;
    }
};

}  // namespace zefra_internal

extern "C" {

// One named algorithm parameter.
typedef struct {
    char *name; // owned, shorter than 1024 bytes
    double val;
} zefra_param;

struct zefra_opt_s {
    zefra_algorithm algorithm;   // never changed after creation
    unsigned n;                  // dimension, never changed after creation
    zefra_func f;                // objective
    void *f_data;
    zefra_precond pre;           // objective's preconditioner
    int maximize;                // nonzero: the objective is maximized
    zefra_param *params;         // named parameters in the order first set
    unsigned nparams;
    double *lb, *ub;             // n bounds each (null when n = 0)
    unsigned m;                  // inequality records in use
    unsigned m_alloc;
    zefra_constraint *fc;        // fc(x) <= tol
    unsigned p;                  // equality records in use
    unsigned p_alloc;
    zefra_constraint *h;         // |h(x)| <= tol
    zefra_munge munge_on_destroy;
    zefra_munge munge_on_copy;
    double stopval;
    double ftol_rel, ftol_abs;
    double xtol_rel;
    double *xtol_abs;            // n tolerances, or null (all 0)
    double *x_weights;           // n weights, or null (all 1)
    int maxeval;                 // <= 0: none
    int numevals;                // evaluations of the last run
    double maxtime;              // seconds, <= 0: none
    int force_stop;
    zefra_opt force_stop_child;  // subordinate optimizer running for this one
    zefra_opt local_opt;         // owned subordinate settings holder
    unsigned population;
    double *dx;                  // n initial steps, or null
    unsigned vector_storage;
    void *work;                  // scratch of a running algorithm
    char *errmsg;                // owned text of the last error, or null
    zefra_bfunc bf;              // batch evaluator of the objective, or null
    void *bf_data;

    // The evaluation tap: the observer called after each objective value a
    // run receives (its data munged like the batch evaluator's), and the
    // counts of the last run's objective values.
    zefra_observer observer;     // or null
    void *observer_data;
    zefra_internal::EvaluationCounts evaluation_counts;
    // The journal (never shared by copies): its path, whether each record is
    // synced to disk, the ask mode and the request a run in ask mode ended on.
    char *journal_path;          // owned, or null
    int journal_sync;
    int journal_ask;
    zefra_internal::PendingRequest *pending;  // owned, or null

    // Protection of a running optimizer: set by optimize, read by every
    // mutating call. Nothing else guards the record during a run.
    zefra_internal::RunState run_state;
};

}  // extern "C"

namespace zefra_internal {

// An algorithm id from an integer that may name none: the values 0-43 stand
// for themselves, every other value becomes the first invalid id (so no enum
// value out of its range is ever formed).
constexpr zefra_algorithm algorithm_from_index(long long v) {
    return v >= 0 && v < ZEFRA_NUM_ALGORITHMS ? static_cast<zefra_algorithm>(v)
                                              : ZEFRA_NUM_ALGORITHMS;
}

// Id bit sets over the algorithm id.
constexpr bool in_set(unsigned long long bits, zefra_algorithm a) {
    return static_cast<unsigned>(a) < 64 && ((bits >> static_cast<unsigned>(a)) & 1ULL);
}

// True when opt is running: the caller's mutating call is refused (and the
// refusal is what zefra_get_errmsg reports until the run ends).
bool refused_while_running(zefra_opt opt);

// zefra_copy without the running check, for the run's own reduced copy.
zefra_opt copy_record(const zefra_opt opt);

// Getters clear the message, except during a run, whose message it is.
void clear_message_unless_running(zefra_opt opt);

// The default initial steps for x into the record, unguarded: the driver
// stores them for the run it owns.
zefra_result store_default_initial_step(zefra_opt opt, const double *x);

// Message of a call refused while the optimizer runs.
constexpr const char *kRunningMessage = "the optimizer is running";

}  // namespace zefra_internal

#endif
