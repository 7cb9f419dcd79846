// Internal pieces shared by the Nelder-Mead simplex and Sbplx.
#ifndef ZEFRA_ALGS_NELDERMEAD_H
#define ZEFRA_ALGS_NELDERMEAD_H

#include <zefra/algorithms.h>
#include <zefra/support.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace zefra_neldermead {

// Doubles of scratch the Nelder-Mead core needs in dimension n: n + 1 rows
// [f, x_0 .. x_{n-1}], then the centroid and the trial point. Returns false
// when the size does not fit in a size_t.
inline bool scratch_size(std::size_t n, std::size_t &size) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    const std::size_t row = n + 1;
    if (row == 0 || row > max / row) return false;
    const std::size_t rows = row * row;
    if (n > (max - rows) / 2) return false;
    size = rows + 2 * n;
    return true;
}

// Whether every initial step is finite; otherwise the stop message names the
// first one that is not. A step that is infinite or NaN builds no simplex.
inline bool initial_steps_are_finite(int n, const double *xstep, zefra_stopping *stop) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(xstep[i])) {
            zefra_stop_msg(stop, "invalid initial step %g of dimension %d", xstep[i], i);
            return false;
        }
    }
    return true;
}

// What a run of either method holds of its problem: the objective, the box,
// and where the best point and its value go. The runs derive from it, so its
// members read as their own.
struct RunProblem {
    const int n_;
    const zefra_func f_;
    void *const f_data_;
    const double *const lb_;
    const double *const ub_;
    double *const x_;     // best point so far
    double *const minf_;  // its value
    zefra_stopping *const stop_;
};

}  // namespace zefra_neldermead

#endif  // ZEFRA_ALGS_NELDERMEAD_H
