// Placeholder until this algorithm family lands.
#include <zefra/algorithms.h>

extern "C" {

zefra_result ags_minimize(unsigned, zefra_func, void *, unsigned, zefra_constraint *, double *,
                          double *, const double *, const double *, zefra_stopping *) {
    return ZEFRA_INVALID_ARGS;
}

}  // extern "C"
