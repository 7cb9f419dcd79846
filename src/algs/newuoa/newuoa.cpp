// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

zefra_result newuoa(int, int, double *, const double *, const double *, double,
                    zefra_stopping *, double *, newuoa_func, void *) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
