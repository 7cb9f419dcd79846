// Internal pieces shared by the Nelder-Mead simplex and Sbplx.
#ifndef ZEFRA_ALGS_NELDERMEAD_H
#define ZEFRA_ALGS_NELDERMEAD_H

#include <zefra/algorithms.h>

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

}  // namespace zefra_neldermead

#endif  // ZEFRA_ALGS_NELDERMEAD_H
