// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

int mma_verbose = 0;
zefra_result mma_minimize(unsigned, zefra_func, void *, unsigned, zefra_constraint *,
                          const double *, const double *, double *, double *, zefra_stopping *,
                          zefra_opt, int, unsigned) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
