// Placeholder until this algorithm family lands: every entry answers
// INVALID_ARGS, so the driver reports the algorithm as unavailable.
#include <zefra/algorithms.h>

extern "C" {

int direct_optimize(direct_objective, void *, int, const double *, const double *, double *,
                    double *, int, int, double, double, double, double, double, double, int *,
                    double, double, FILE *, int) {
    return -101;
}

}  // extern "C"
