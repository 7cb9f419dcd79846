// ESCH internals: the population record and the truncated Cauchy draw of a
// random coordinate.
#ifndef ZEFRA_ALGS_ESCH_H
#define ZEFRA_ALGS_ESCH_H

#include <zefra/random.h>

#include <cmath>

namespace zefra::esch_impl {

// Parents used when the caller asks for 0.
constexpr unsigned kDefaultParents = 40;
// Offspring used when the caller asks for 0.
constexpr unsigned kDefaultOffspring = 60;
// One offspring coordinate in this many is replaced by a random one.
constexpr unsigned long long kMutationRatio = 10;
// Cauchy deviates are kept within ±kCauchyLimit.
constexpr double kCauchyLimit = 5;
// Draws tried before the Cauchy draw settles on the centre of the box; each
// draw is kept with probability 0.87, so the limit is never reached in practice.
constexpr int kMaxCauchyDraws = 200;
constexpr double kPi = 3.14159265358979323846;

// One member of a population: its coordinates (inside the run's pool) and
// its objective value.
struct esch_member {
    double *x;       // n coordinates
    double fitness;  // objective value at x
};

// A coordinate in [lb, ub] from a Cauchy deviate c truncated to [−5, 5]:
// negative deviates fill the lower half of the range (t = −c/10) and the
// others the upper half (t = (c + 5)/10).
inline double cauchy_coordinate(double lb, double ub) {
    double c = 0;  // centre of the box if no draw is kept
    for (int attempt = 0; attempt < kMaxCauchyDraws; ++attempt) {
        const double draw = std::tan((zefra_urand(0, 1) - 0.5) * kPi);
        if (-kCauchyLimit <= draw && draw <= kCauchyLimit) {
            c = draw;
            break;
        }
    }
    const double t = c < 0 ? -c / 10 : (c + kCauchyLimit) / 10;
    const double v = std::fma(ub - lb, t, lb);
    return v > ub ? ub : v;  // rounding of lb + (ub − lb)·1 may pass ub
}

}  // namespace zefra::esch_impl

#endif
