// The runs the journal tests share: a table of problems over the families of
// methods, the callbacks that count their calls, and a temporary directory.
#ifndef ZEFRA_TESTS_INTERFACE_JOURNAL_RUNS_H
#define ZEFRA_TESTS_INTERFACE_JOURNAL_RUNS_H

#include <zefra.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace journal_runs {

struct Case {
    const char *name;
    zefra_algorithm algorithm;
    unsigned n;
    bool batched;      // with a batch evaluator
    bool constrained;  // one inequality (scalar) and, where the method takes one, one equality
    bool equality;
    bool maximize;     // the negated objective maximized
    bool fixed;        // x1 fixed at 0.25
    bool preconditioned;
    zefra_algorithm local;  // the composite's local method, or ZEFRA_NO_ALGORITHM
    int maxeval;
    unsigned long seed;
};

inline std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

// What the callbacks of one run count; kill_at makes the call with that
// number (objective calls and batch points counted together) hand the
// control to on_kill.
struct Calls {
    bool maximize = false;
    long calls = 0;       // callback invocations (objective, batch, constraints)
    long evaluations = 0; // objective values computed (batch points included)
    long kill_at = 0;
    void (*on_kill)(const Calls &) = nullptr;
    double shift = 0;     // a changed objective
    void count_evaluation() {
        ++evaluations;
        if (kill_at > 0 && evaluations == kill_at && on_kill) on_kill(*this);
    }
};

// A smooth function with a few valleys: a sum of shifted quadratics and a
// cosine ripple, its gradient.
inline double value(unsigned n, const double *x, double *grad, double shift) {
    double v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double c = 0.3 + 0.2 * i - (i % 2) * 0.9 + shift;
        const double d = x[i] - c;
        v += (1 + 0.5 * i) * d * d + 0.3 * (1 - std::cos(3 * d));
        if (grad) grad[i] = 2 * (1 + 0.5 * i) * d + 0.9 * std::sin(3 * d);
    }
    return v;
}

inline double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *c = static_cast<Calls *>(data);
    ++c->calls;
    c->count_evaluation();
    const double v = value(n, x, grad, c->shift);
    if (c->maximize && grad)
        for (unsigned i = 0; i < n; ++i) grad[i] = -grad[i];
    return c->maximize ? -v : v;
}

inline void batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto *c = static_cast<Calls *>(data);
    ++c->calls;
    for (unsigned k = 0; k < m; ++k) {
        c->count_evaluation();
        const double v = value(n, x + static_cast<std::size_t>(k) * n, nullptr, c->shift);
        result[k] = c->maximize ? -v : v;
    }
}

// x0 + x1 <= 0.4 and, with the equality, x0 - x2 = 0.1.
inline double inequality(unsigned n, const double *x, double *grad, void *data) {
    ++static_cast<Calls *>(data)->calls;
    if (grad) {
        for (unsigned i = 0; i < n; ++i) grad[i] = 0;
        grad[0] = grad[1] = 1;
    }
    return x[0] + x[1] - 0.4;
}

inline void equality(unsigned m, double *result, unsigned n, const double *x, double *grad,
                     void *data) {
    ++static_cast<Calls *>(data)->calls;
    if (grad) {
        for (unsigned i = 0; i < m * n; ++i) grad[i] = 0;
        grad[0] = 1;
        grad[2] = -1;
    }
    result[0] = x[0] - x[2] - 0.1;
}

// The Hessian of the quadratic part times v.
inline void precond(unsigned n, const double *, const double *v, double *vpre, void *) {
    for (unsigned i = 0; i < n; ++i) vpre[i] = 2 * (1 + 0.5 * i) * v[i];
}

// An optimizer for the case, its callbacks counting into calls.
inline zefra_opt configure(const Case &c, Calls &calls) {
    calls.maximize = c.maximize;
    zefra_opt opt = zefra_create(c.algorithm, c.n);
    if (c.preconditioned)
        zefra_set_precond_min_objective(opt, objective, precond, &calls);
    else
        (c.maximize ? zefra_set_max_objective : zefra_set_min_objective)(opt, objective, &calls);
    zefra_set_lower_bounds1(opt, -2);
    zefra_set_upper_bounds1(opt, 2.5);
    if (c.fixed) {
        zefra_set_lower_bound(opt, 1, 0.25);
        zefra_set_upper_bound(opt, 1, 0.25);
    }
    if (c.batched) zefra_set_batch_objective(opt, batch, &calls);
    if (c.constrained) zefra_add_inequality_constraint(opt, inequality, &calls, 1e-8);
    if (c.equality) zefra_add_equality_mconstraint(opt, 1, equality, &calls, nullptr);
    if (c.local != ZEFRA_NO_ALGORITHM) {
        zefra_opt local = zefra_create(c.local, c.n);
        zefra_set_xtol_rel(local, 1e-5);
        zefra_set_maxeval(local, 120);
        zefra_set_local_optimizer(opt, local);
        zefra_destroy(local);
    }
    zefra_set_xtol_rel(opt, 1e-7);
    zefra_set_maxeval(opt, c.maxeval);
    return opt;
}

inline std::vector<double> start(const Case &c) {
    std::vector<double> x(c.n);
    for (unsigned i = 0; i < c.n; ++i) x[i] = 0.9 - 0.4 * i;
    if (c.fixed) x[1] = 0.25;
    return x;
}

// The outcome of one run.
struct Outcome {
    zefra_result result;
    std::vector<double> x;
    double f;
    int numevals;
    long calls, evaluations;
};

inline Outcome run(const Case &c, const char *journal, long kill_at = 0,
                   void (*on_kill)(const Calls &) = nullptr) {
    Calls calls;
    calls.kill_at = kill_at;
    calls.on_kill = on_kill;
    zefra_opt opt = configure(c, calls);
    if (journal) zefra_set_journal(opt, journal);
    if (c.seed) zefra_srand(c.seed);
    Outcome o;
    o.x = start(c);
    o.result = zefra_optimize(opt, o.x.data(), &o.f);
    o.numevals = zefra_get_numevals(opt);
    o.calls = calls.calls;
    o.evaluations = calls.evaluations;
    zefra_destroy(opt);
    return o;
}

// A fresh directory for the journals of one test, removed with the object.
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        path_ = std::string(base && *base ? base : "/tmp") + "/zefra-journal-XXXXXX";
        if (!mkdtemp(&path_[0])) path_.clear();
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace journal_runs

#endif
