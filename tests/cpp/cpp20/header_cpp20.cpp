// zefra.hpp under C++20: its view type is std::span, and a capturing lambda
// taking std::span solves a small problem. Built with -Werror -pedantic.
#include <zefra.hpp>

#include <cmath>
#include <cstdio>
#include <span>
#include <type_traits>

static_assert(std::is_same_v<zefra::span<double>, std::span<double>>);
static_assert(std::is_same_v<zefra::span<const double>, std::span<const double>>);

int main() {
    const double center[2] = {0.25, -0.5};
    zefra::optimizer opt(zefra::algorithm::LN_NELDERMEAD, 2);
    opt.set_min_objective([&center](std::span<const double> x, std::span<double>) {
        return (x[0] - center[0]) * (x[0] - center[0]) + (x[1] - center[1]) * (x[1] - center[1]);
    });
    opt.set_xtol_rel(1e-10);
    const auto r = opt.optimize({0, 0});
    const bool ok = std::fabs(r.x[0] - center[0]) < 1e-6 && std::fabs(r.x[1] - center[1]) < 1e-6;
    if (!ok) std::printf("x = (%g, %g)\n", r.x[0], r.x[1]);
    return ok ? 0 : 1;
}
