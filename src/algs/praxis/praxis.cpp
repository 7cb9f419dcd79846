// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result praxis_(int, double *, praxis_func, void *, zefra_stopping *, double *, double,
                     double, double) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
