// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result nldrmd_minimize(int, zefra_func, void *, const double *, const double *, double *,
                             double *, const double *, zefra_stopping *) {
    return ZEFRA_INVALID_ARGS;
}
zefra_result nldrmd_minimize_(int, zefra_func, void *, const double *, const double *, double *,
                              double *, const double *, zefra_stopping *, double, double *,
                              double *) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
