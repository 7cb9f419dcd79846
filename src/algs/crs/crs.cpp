// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result crs_minimize(int, zefra_func, void *, const double *, const double *, double *,
                          double *, zefra_stopping *, int, int) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
