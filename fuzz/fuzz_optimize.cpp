// libFuzzer target: the input decodes into an algorithm id, a small
// dimension, bounds, a start, stopping settings (always a small evaluation
// budget and a time budget), named parameters, and an objective and
// constraints from a small family whose values and gradients the input
// controls (NaN, infinities, huge and tiny values, discontinuities). The run
// must return a defined result, count evaluations consistently, keep the
// feasible methods inside the bounds, and destroy cleanly (the sanitizers
// report the rest).
#include <zefra.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Reader {
  public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Every value is read in input order: one read per statement, so a saved
    // input decodes the same way under every compiler.
    uint16_t word() {
        const unsigned low = byte();
        const unsigned high = byte();
        return static_cast<uint16_t>(low | (high << 8));
    }
    // A value from a palette of ordinary and hostile doubles.
    double value() {
        static const double palette[] = {0.0, 1.0, -1.0, 0.5, 2.0, -3.0, 10.0, 1e-300, -1e-300,
                                         1e300, -1e300, 5e-324, HUGE_VAL, -HUGE_VAL, NAN, 1e8};
        const uint8_t b = byte();
        if (b < 16) return palette[b];
        return (static_cast<double>(word()) - 32768.0) / 1024.0;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Count is not a shape: it is the modulus that keeps the decoded byte within the real ones.
enum class Shape : uint8_t { Quadratic, Abs, Step, Rosenbrock, Oscillating, Count };

// Settings and running state of one fuzz run, passed to the objective as its data pointer. The
// bounds are borrowed from the caller's vectors, and center has room for the largest dimension, 4.
struct Problem {
    unsigned n = 1;
    Shape shape = Shape::Quadratic;
    double center[4] = {};
    double scale = 1;
    double hostile = 0;          // the special value the objective sometimes returns
    unsigned hostile_every = 0;  // ... every this many evaluations (0: never)
    bool nan_gradient = false;
    const double *lb = nullptr;
    const double *ub = nullptr;
    bool check_bounds = false;
    long calls = 0;
    bool outside = false;
};

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *p = static_cast<Problem *>(data);
    ++p->calls;
    if (p->check_bounds)
        for (unsigned i = 0; i < n; ++i) {
            // The slack absorbs rounding and grows with the bounds: 5e-12 for the box [-2, 2]. An
            // infinite bound makes it infinite, so that coordinate passes. Once set, outside stays
            // set for the whole run.
            const double slack = 1e-12 * (1 + std::fabs(p->lb[i]) + std::fabs(p->ub[i]));
            if (x[i] < p->lb[i] - slack || x[i] > p->ub[i] + slack) p->outside = true;
        }
    double v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = x[i] - p->center[i];
        double gi = 0;
        switch (p->shape) {
        case Shape::Abs: v += std::fabs(d); gi = d > 0 ? 1 : -1; break;
        // A staircase with steps of 0.25, flat in between, hence the zero gradient: d = 0.6 gives
        // floor(2.4) / 4 = 0.5.
        case Shape::Step: v += std::floor(d * 4) / 4; gi = 0; break;
        case Shape::Rosenbrock:
            // Each term couples a coordinate with the next one, so the last adds none, and with n
            // = 1 the value stays 0.
            if (i + 1 < n) {
                const double a = x[i + 1] - x[i] * x[i];
                v += 100 * a * a + d * d;
                gi = -400 * x[i] * a + 2 * d;
            }
            break;
        case Shape::Oscillating: v += d * d + std::sin(7 * x[i]); gi = 2 * d + 7 * std::cos(7 * x[i]); break;
        default: v += d * d; gi = 2 * d; break;
        }
        // calls was already incremented, so with nan_gradient set the first, third and every other
        // odd call return NaN gradients, and even calls return ordinary ones.
        if (grad) grad[i] = p->nan_gradient && (p->calls % 2) ? NAN : p->scale * gi;
    }
    v *= p->scale;
    // Replaces the value after scaling, so the hostile number arrives unchanged; the gradient is
    // left as computed. With hostile_every = 3 this hits calls 3, 6, 9 and so on.
    if (p->hostile_every && p->calls % p->hostile_every == 0) v = p->hostile;
    return v;
}

// The offset sits at index 4 whatever n is, so each row needs five entries; with n = 2, entries 2
// and 3 go unused.
double linear_constraint(unsigned n, const double *x, double *grad, void *data) {
    const auto *c = static_cast<const double *>(data);  // c[0..n-1] coefficients, c[4] offset
    double v = c[4];
    for (unsigned i = 0; i < n; ++i) {
        v += c[i] * x[i];
        if (grad) grad[i] = c[i];
    }
    return v;
}

// Methods held to the bounds at each objective call; for other ids the objective does not look at
// them.
bool feasible_method(int id) {
    return id == ZEFRA_LN_NELDERMEAD || id == ZEFRA_LN_SBPLX || id == ZEFRA_LN_PRAXIS ||
           id == ZEFRA_LN_BOBYQA || id == ZEFRA_LN_COBYLA || id == ZEFRA_LN_NEWUOA_BOUND;
}

// Zero is in neither range, so it fails the check like any unknown code.
bool is_result(int r) { return (r >= -5 && r <= -1) || (r >= 1 && r <= 6); }

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        // Aborting is what makes libFuzzer report the input as a crash and save it.
        std::abort();
    }
}

// The index is drawn modulo 7, so the number of names and that modulus must change together.
const char *const kParamNames[] = {"inner_maxeval", "verbosity", "dual_maxeval", "dual_ftol_rel",
                                   "dual_algorithm", "t0_tol", "dual_xtol_abs"};

}  // namespace

// The progress lines some algorithms print at a high verbosity go nowhere.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Only stdout is redirected; messages from check go to stderr and remain visible. A failed
    // redirection does not stop the fuzzing.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in(data, size);
    const int id = in.byte() % ZEFRA_NUM_ALGORITHMS;
    Problem p;
    p.n = 1 + in.byte() % 4;
    const unsigned n = p.n;
    std::vector<double> lb(n), ub(n), x(n);
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t kind = in.byte();
        lb[i] = (kind & 3) == 0 ? -HUGE_VAL : in.value();
        ub[i] = (kind & 12) == 0 ? HUGE_VAL : lb[i] + std::fabs(in.value());
        if (std::isnan(ub[i])) ub[i] = lb[i] + 1;
        const double t = (in.byte() % 101) / 100.0;
        x[i] = std::isfinite(lb[i]) && std::isfinite(ub[i]) ? lb[i] + t * (ub[i] - lb[i])
               : std::isfinite(lb[i])                       ? lb[i] + t
               : std::isfinite(ub[i])                       ? ub[i] - t
                                                            : in.value();
        p.center[i] = in.value();
    }
    p.shape = static_cast<Shape>(in.byte() % static_cast<uint8_t>(Shape::Count));
    p.scale = in.value();
    p.hostile = in.value();
    p.hostile_every = in.byte() % 8;
    p.nan_gradient = in.byte() % 5 == 0;
    p.lb = lb.data();
    p.ub = ub.data();

    zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), n);
    check(opt != nullptr, "create");
    zefra_set_min_objective(opt, objective, &p);
    // A NaN bound is refused, and the box stays unbounded.
    const bool bounded = zefra_set_lower_bounds(opt, lb.data()) == ZEFRA_SUCCESS &&
                         zefra_set_upper_bounds(opt, ub.data()) == ZEFRA_SUCCESS;
    p.check_bounds = feasible_method(id) && bounded;
    zefra_set_maxeval(opt, 1 + in.byte() % 120);
    zefra_set_maxtime(opt, 0.2);
    zefra_set_xtol_rel(opt, in.value());
    zefra_set_ftol_abs(opt, in.value());
    zefra_set_stopval(opt, in.byte() % 4 == 0 ? in.value() : -HUGE_VAL);
    if (in.byte() % 3 == 0) zefra_set_initial_step1(opt, in.value());
    if (in.byte() % 4 == 0) zefra_set_vector_storage(opt, in.byte() % 12);
    for (int k = in.byte() % 3; k > 0; --k) {
        const char *name = kParamNames[in.byte() % 7];
        const double value = in.value();
        zefra_set_param(opt, name, value);
    }

    double constraints[2][5];
    for (int k = 0, count = in.byte() % 3; k < count; ++k) {
        for (double &c : constraints[k]) c = in.value();
        if (in.byte() % 2)
            zefra_add_inequality_constraint(opt, linear_constraint, constraints[k], 1e-6);
        else
            zefra_add_equality_constraint(opt, linear_constraint, constraints[k], 1e-6);
    }
    if (id == ZEFRA_AUGLAG || id == ZEFRA_AUGLAG_EQ || id == ZEFRA_G_MLSL ||
        id == ZEFRA_G_MLSL_LDS || in.byte() % 4 == 0) {
        static const zefra_algorithm locals[] = {ZEFRA_LN_NELDERMEAD, ZEFRA_LN_COBYLA,
                                                 ZEFRA_LD_MMA, ZEFRA_LD_LBFGS, ZEFRA_LN_BOBYQA};
        zefra_opt local = zefra_create(locals[in.byte() % 5], n);
        zefra_set_maxeval(local, 1 + in.byte() % 50);
        zefra_set_local_optimizer(opt, local);
        zefra_destroy(local);
    }
    zefra_srand(in.word());

    double f = 0;
    const zefra_result r = zefra_optimize(opt, x.data(), &f);
    check(is_result(r), "defined result code");
    // A positive code comes with a usable value (-inf included).
    check(r <= 0 || !(std::isnan(f) || f == HUGE_VAL), "no success without a value");
    if (r != ZEFRA_INVALID_ARGS) {
        // PRAXIS counts the points it tries outside the box too, which its
        // wrapper answers without calling the objective.
        if (id == ZEFRA_LN_PRAXIS)
            check(zefra_get_numevals(opt) >= p.calls, "evaluation count");
        else
            check(zefra_get_numevals(opt) <= p.calls, "evaluation count");
        check(!p.outside, "evaluations inside the bounds");
    }
    zefra_destroy(opt);
    return 0;
}
