// Placeholder until this algorithm family lands.
#include <zefra/algorithms.h>

extern "C" {

int stogo_verbose = 0;
int stogo_minimize(int, zefra_func, void *, double *, double *, const double *, const double *,
                   zefra_stopping *, int) {
    return 0;
}

}  // extern "C"
