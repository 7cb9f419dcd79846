// Helpers shared by the AGS solver and its local refinement.
#ifndef ZEFRA_ALGS_AGS_INTERNAL_H
#define ZEFRA_ALGS_AGS_INTERNAL_H

#include <zefra/ags.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ags {
namespace detail {

// A NaN value tells nothing about the point: it counts as +infinity, so a NaN
// constraint is violated and a NaN objective is never the best.
inline double sanitized(double v) {
    return std::isnan(v) ? std::numeric_limits<double>::infinity() : v;
}

// Constraint g_i(y) <= 0 does not hold.
inline bool violated(double g) { return g > 0.0; }

// Evaluates functions 0 ... m in the index scheme: the constraints in order
// until one is violated, then the objective when all hold. Counts each call.
inline void evaluate_by_index(const IGOProblem<double> &problem, Trial &trial,
                              std::vector<unsigned> &counters) {
    const int m = problem.ConstraintCount();
    for (int i = 0; i <= m; ++i) {
        trial.index = i;
        trial.values[i] = sanitized(problem.ComputeFunction(trial.point, i));
        ++counters[static_cast<size_t>(i)];
        if (i < m && violated(trial.values[i])) return;
    }
}

// Largest number of points a local refinement evaluates in n variables: 20
// passes of a restart and a probe of 1 + 2n points, and the final point.
inline unsigned local_refinement_points(int n) {
    return 20u * (2u * static_cast<unsigned>(n) + 2u) + 1u;
}

}  // namespace detail
}  // namespace ags

#endif  // ZEFRA_ALGS_AGS_INTERNAL_H
