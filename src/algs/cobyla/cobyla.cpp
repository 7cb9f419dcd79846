// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result cobyla_minimize(unsigned, zefra_func, void *, unsigned, zefra_constraint *, unsigned,
                             zefra_constraint *, const double *, const double *, double *,
                             double *, zefra_stopping *, const double *) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
