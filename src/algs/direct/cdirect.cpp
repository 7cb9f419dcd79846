// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result cdirect(int, zefra_func, void *, const double *, const double *, double *, double *,
                     zefra_stopping *, double, int) {
    return ZEFRA_INVALID_ARGS;
}
zefra_result cdirect_unscaled(int, zefra_func, void *, const double *, const double *, double *,
                              double *, zefra_stopping *, double, int) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
