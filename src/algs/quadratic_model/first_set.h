// The first points of a quadratic model that depend on no value (the origin
// and the steps along each coordinate and back), handed to the run's batch
// evaluator right before the first of them is evaluated (after the stop tests
// that come before it, so that a force stop the batch sets acts at its first
// point); the method then takes the values in the order of its serial run.
#ifndef ZEFRA_ALGS_QUADRATIC_MODEL_FIRST_SET_H
#define ZEFRA_ALGS_QUADRATIC_MODEL_FIRST_SET_H

#include "support/batch.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace zefra::quadratic_model {

// How many of the first npt points depend on no value: at most 2n + 1.
inline int first_set_size(int n, int npt) { return std::min(npt, 2 * n + 1); }

// Places the first set, place(k, x) writing point k as the objective sees it
// into x, and hands it to the run's batch evaluator; the values stay in set.
// Without memory for the set it holds none, and the points are evaluated one
// by one.
template <class Place>
void batch_first_set(const zefra_stopping *stop, int n, int npt, Place place,
                     support::BatchedSet &set) {
    const std::size_t nn = static_cast<std::size_t>(n);
    const int count = first_set_size(n, npt);
    std::vector<double> points;
    try {
        points.resize(static_cast<std::size_t>(count) * nn);
    } catch (const std::bad_alloc &) {
        return;
    }
    for (int k = 0; k < count; ++k) place(k, &points[static_cast<std::size_t>(k) * nn]);
    set.evaluate(stop, static_cast<unsigned>(n), points.data(), static_cast<unsigned>(count));
}

}  // namespace zefra::quadratic_model

#endif
