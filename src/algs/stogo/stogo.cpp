// StoGO's entry: builds the domain box and the search object on the caller's
// objective, runs the search and returns the best minimizer found.
#include <zefra/stogo.h>

#include <list>
#include <new>

extern "C" {
int stogo_verbose = 0;
int FC = 0;
int GC = 0;
double StartTime = 0;
double MacEpsilon = 0;
}

namespace {

constexpr double kClusterRadius = 0.1;
constexpr double kValueMargin = 1e-4;
constexpr double kRegularShift = 0.3;

// The minimizer with the smallest value (first on ties), or null.
const Trial *best_of(const std::list<Trial> &solutions) {
    const Trial *best = nullptr;
    for (const Trial &t : solutions)
        if (!best || t.value < best->value) best = &t;
    return best;
}

int run_search(int n, zefra_func f, void *f_data, double *x, double *minf, const double *lb,
               const double *ub, zefra_stopping *stop, int nrandom) {
    TBox domain(n);
    for (int i = 0; i < n; ++i) {
        domain.lower(i) = lb[i];
        domain.upper(i) = ub[i];
    }
    const GlobalParams params{stop,          kClusterRadius, kValueMargin,
                              kRegularShift, 2 * n + 1 - nrandom, nrandom};
    MyGlobal search(domain, params, f, f_data);
    RVector unused(n);
    search.Search(-1, unused);
    const Trial *best = best_of(search.SolSet);
    if (!best) return 0;
    *minf = best->value;
    for (int i = 0; i < n; ++i) x[i] = best->x(i);
    return 1;
}

}  // namespace

extern "C" int stogo_minimize(int n, zefra_func f, void *f_data, double *x, double *minf,
                              const double *lb, const double *ub, zefra_stopping *stop,
                              int nrandom) {
    if (n <= 0 || !f || !x || !minf || !lb || !ub || !stop || !stop->nevals) return 0;
    // An empty or unbounded box has no sample point to search from: every box
    // would go to the garbage without an evaluation, and the search never end.
    for (int i = 0; i < n; ++i)
        if (!(lb[i] <= ub[i]) || !zefra_isfinite(ub[i] - lb[i])) return 0;
    try {
        return run_search(n, f, f_data, x, minf, lb, ub, stop, nrandom);
    } catch (...) {
        return 0;  // out of memory: everything is released on unwinding
    }
}
