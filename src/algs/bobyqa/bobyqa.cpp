// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result bobyqa(int, int, double *, const double *, const double *, const double *,
                    zefra_stopping *, double *, zefra_func, void *) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
