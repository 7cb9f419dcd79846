// Floating-point classification: infinities, finite values, zeros and
// subnormals, NaN.
#include <zefra/support.h>

#include <cmath>

namespace {

constexpr double kLargestFinite = 1.7976931348623157e308;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

}  // namespace

extern "C" {

int zefra_isinf(double x) { return std::fabs(x) == HUGE_VAL; }
int zefra_isfinite(double x) { return std::fabs(x) <= kLargestFinite; }
int zefra_istiny(double x) {
    if (x == 0.0) return 1;
    return std::fabs(x) < kSmallestNormal;  // false for NaN and infinities
}
int zefra_isnan(double x) { return x != x; }

}  // extern "C"
