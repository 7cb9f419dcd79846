// The legacy single-call interface and the accessors of the process-wide
// defaults of composite and stochastic algorithms.
#include "interface/optimizer.h"

#include <cstddef>
#include <new>
#include <vector>

namespace {

// A legacy callback with its data. The legacy type differs from zefra_func
// only in the signedness of n, but a function is called through its own type.
struct legacy_callback {
    // Must be non-null by the time legacy_function runs, which calls it untested.
    // zefra_minimize_econstrained ensures this by registering legacy_function only for a non-null
    // callback.
    zefra_func_old f;
    void *data;
};

// The data pointer is the address of a legacy_callback, which supplies both the function and the
// caller's own data. The dimension started as a non-negative int, so the cast back does not change
// it.
double legacy_function(unsigned n, const double *x, double *grad, void *data) {
    const auto *c = static_cast<const legacy_callback *>(data);
    return c->f(static_cast<int>(n), x, grad, c->data);
}

}  // namespace

extern "C" {

// The three pointers are written without a null test, so the caller must supply each of them.
void zefra_get_local_search_algorithm(zefra_algorithm *deriv, zefra_algorithm *nonderiv,
                                      int *maxeval) {
    *deriv = zefra_local_search_alg_deriv;
    *nonderiv = zefra_local_search_alg_nonderiv;
    *maxeval = zefra_local_search_maxeval;
}

void zefra_set_local_search_algorithm(zefra_algorithm deriv, zefra_algorithm nonderiv,
                                      int maxeval) {
    zefra_local_search_alg_deriv = deriv;
    zefra_local_search_alg_nonderiv = nonderiv;
    zefra_local_search_maxeval = maxeval;
}

int zefra_get_stochastic_population(void) { return static_cast<int>(zefra_stochastic_population); }

// A negative size is stored as 0: -5 gives 0, where a plain cast to unsigned would wrap to a huge
// population.
void zefra_set_stochastic_population(int pop) {
    zefra_stochastic_population = pop < 0 ? 0 : static_cast<unsigned>(pop);
}

// Builds a temporary optimizer, registers the adapted callbacks, applies the settings, runs it and
// destroys it. From the objective on, r holds the first failure and the remaining steps are
// skipped, so the caller gets the code of the step that failed.
zefra_result zefra_minimize_econstrained(
    zefra_algorithm algorithm, int n, zefra_func_old f, void *f_data, int m, zefra_func_old fc,
    void *fc_data, ptrdiff_t fc_datum_size, int p, zefra_func_old h, void *h_data,
    ptrdiff_t h_datum_size, const double *lb, const double *ub, double *x, double *minf,
    double minf_max, double ftol_rel, double ftol_abs, double xtol_rel, const double *xtol_abs,
    double /* htol_rel: unused */, double htol_abs, int maxeval, double maxtime) {
    // Comes first because the counts are cast to unsigned types below, where -1 would become a
    // huge number.
    if (n < 0 || m < 0 || p < 0) return ZEFRA_INVALID_ARGS;
    zefra_opt opt = zefra_create(algorithm, static_cast<unsigned>(n));
    if (!opt) return ZEFRA_INVALID_ARGS;

    // One adapter per registered callback, alive for the whole run: the
    // objective first, then the m inequality and the p equality data.
    std::vector<legacy_callback> adapters;
    try {
        // Room for all adapters is reserved up front so that push_back does not reallocate: the
        // optimizer keeps addresses of the elements. With m = 2 and p = 1, four slots are reserved
        // and at most four are filled.
        adapters.reserve(1 + static_cast<size_t>(m) + static_cast<size_t>(p));
    } catch (const std::bad_alloc &) {
        zefra_destroy(opt);
        return ZEFRA_OUT_OF_MEMORY;
    }
    auto adapter = [&adapters](zefra_func_old g, void *data) {
        adapters.push_back({g, data});
        return static_cast<void *>(&adapters.back());
    };
    // The datum of constraint i lies i * size bytes after base: with size 16, constraint 3 gets
    // base + 48. A size of 0 gives all constraints the same pointer.
    auto datum = [](void *base, ptrdiff_t size, int i) {
        return static_cast<void *>(static_cast<char *>(base) + i * size);
    };

    // A missing callback stays missing, so that the optimizer reports it.
    auto through = [](zefra_func_old g) -> zefra_func { return g ? legacy_function : nullptr; };

    zefra_result r = zefra_set_min_objective(opt, through(f), adapter(f, f_data));
    // With m = 0 nothing is registered, so an algorithm that takes no constraints is still
    // accepted.
    for (int i = 0; i < m && r == ZEFRA_SUCCESS; ++i)
        r = zefra_add_inequality_constraint(
            opt, through(fc), adapter(fc, datum(fc_data, fc_datum_size, i)), 0.0);
    for (int i = 0; i < p && r == ZEFRA_SUCCESS; ++i)
        r = zefra_add_equality_constraint(
            opt, through(h), adapter(h, datum(h_data, h_datum_size, i)), htol_abs);
    if (r == ZEFRA_SUCCESS) r = zefra_set_lower_bounds(opt, lb);
    if (r == ZEFRA_SUCCESS) r = zefra_set_upper_bounds(opt, ub);
    // Set after the objective, because set_objective may flip an infinite stopval; in this order
    // the caller's value is kept as given.
    if (r == ZEFRA_SUCCESS) r = zefra_set_stopval(opt, minf_max);
    if (r == ZEFRA_SUCCESS) r = zefra_set_ftol_rel(opt, ftol_rel);
    if (r == ZEFRA_SUCCESS) r = zefra_set_ftol_abs(opt, ftol_abs);
    if (r == ZEFRA_SUCCESS) r = zefra_set_xtol_rel(opt, xtol_rel);
    // A null array means no per-coordinate tolerance. It is skipped here because
    // zefra_set_xtol_abs rejects null when n > 0.
    if (r == ZEFRA_SUCCESS && xtol_abs) r = zefra_set_xtol_abs(opt, xtol_abs);
    if (r == ZEFRA_SUCCESS) r = zefra_set_maxeval(opt, maxeval);
    if (r == ZEFRA_SUCCESS) r = zefra_set_maxtime(opt, maxtime);
    if (r == ZEFRA_SUCCESS) r = zefra_optimize(opt, x, minf);
    zefra_destroy(opt);
    return r;
}

zefra_result zefra_minimize_constrained(zefra_algorithm algorithm, int n, zefra_func_old f,
                                        void *f_data, int m, zefra_func_old fc, void *fc_data,
                                        ptrdiff_t fc_datum_size, const double *lb,
                                        const double *ub, double *x, double *minf,
                                        double minf_max, double ftol_rel, double ftol_abs,
                                        double xtol_rel, const double *xtol_abs, int maxeval,
                                        double maxtime) {
    // With p = 0 the equality loop does not run, so the null callback and the two ftol_abs passed
    // as equality tolerances have no effect.
    return zefra_minimize_econstrained(algorithm, n, f, f_data, m, fc, fc_data, fc_datum_size, 0,
                                       nullptr, nullptr, 0, lb, ub, x, minf, minf_max, ftol_rel,
                                       ftol_abs, xtol_rel, xtol_abs, ftol_abs, ftol_abs, maxeval,
                                       maxtime);
}

zefra_result zefra_minimize(zefra_algorithm algorithm, int n, zefra_func_old f, void *f_data,
                            const double *lb, const double *ub, double *x, double *minf,
                            double minf_max, double ftol_rel, double ftol_abs, double xtol_rel,
                            const double *xtol_abs, int maxeval, double maxtime) {
    return zefra_minimize_constrained(algorithm, n, f, f_data, 0, nullptr, nullptr, 0, lb, ub, x,
                                      minf, minf_max, ftol_rel, ftol_abs, xtol_rel, xtol_abs,
                                      maxeval, maxtime);
}

}  // extern "C"
