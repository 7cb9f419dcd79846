// What the population and multistart methods share: values ranked with NaN
// after every number, a red-black tree released with its owner, a Sobol
// generator released with its owner, and the drawing of a point of the box.
// Private to the library.
#ifndef ZEFRA_SUPPORT_POPULATION_H
#define ZEFRA_SUPPORT_POPULATION_H

#include <zefra/random.h>
#include <zefra/rbtree.h>

#include <cmath>
#include <memory>

namespace zefra::support {

// Ascending values with NaN after every number (NaNs compare equal), so that
// a member with an undefined value ranks last: -1, 0 or 1.
inline int compare_nan_last(double a, double b) {
    if (std::isnan(a)) return std::isnan(b) ? 0 : 1;
    if (std::isnan(b)) return -1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// a comes strictly before b in that order.
inline bool precedes_nan_last(double a, double b) {
    return a < b || (std::isnan(b) && !std::isnan(a));
}

// A red-black tree whose nodes are released with it (the keys belong to
// whoever filed them).
class OwnedTree {
public:
    explicit OwnedTree(zefra_rb_compare compare) { zefra_rb_tree_init(&tree_, compare); }
    ~OwnedTree() { zefra_rb_tree_destroy(&tree_); }
    OwnedTree(const OwnedTree &) = delete;
    OwnedTree &operator=(const OwnedTree &) = delete;
    zefra_rb_tree *get() { return &tree_; }
    int size() const { return tree_.N; }

private:
    zefra_rb_tree tree_;
};

struct SobolDeleter {
    void operator()(zefra_sobol_s *s) const { zefra_sobol_destroy(s); }
};
// A Sobol generator released with its owner (null: none).
using SobolPtr = std::unique_ptr<zefra_sobol_s, SobolDeleter>;

// x = the next point of the Sobol sequence in the box, or, without one,
// x_j = zefra_urand(lb_j, ub_j) for j = 0 .. n-1 in order.
inline void draw_point(zefra_sobol sobol, int n, const double *lb, const double *ub, double *x) {
    if (sobol) {
        zefra_sobol_next(sobol, x, lb, ub);
        return;
    }
    for (int j = 0; j < n; ++j) x[j] = zefra_urand(lb[j], ub[j]);
}

}  // namespace zefra::support

#endif  // ZEFRA_SUPPORT_POPULATION_H
