// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result isres_minimize(int, zefra_func, void *, int, zefra_constraint *, int,
                            zefra_constraint *, const double *, const double *, double *, double *,
                            zefra_stopping *, int) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
