// One call for the common case: an objective written as f(x), a box, a
// budget and a seed by name, and the run's reports.
//
//   minimize the Six-hump camel function over [-3, 3] x [-2, 2]
//   (two global minima, f = -1.0316284535 at about (0.0898, -0.7127) and
//   (-0.0898, 0.7127)), first globally with DIRECT-L, then polished locally
//   with BOBYQA from DIRECT-L's point; then the same local run under the
//   constraint x0 + x1 >= 1 with COBYLA.
#include <zefra.hpp>

#include <cstdio>
#include <exception>

int main() {
    using zefra::span;
    auto camel = [](span<const double> x) {
        const double a = x[0] * x[0], b = x[1] * x[1];
        return (4 - 2.1 * a + a * a / 3) * a + x[0] * x[1] + (-4 + 4 * b) * b;
    };

    try {
        zefra::options global;
        global.lower = {-3, -2};
        global.upper = {3, 2};
        global.maxeval = 400;
        // No start: the run begins at the centre of the box.
        const zefra::optimize_result coarse =
            zefra::minimize(zefra::algorithm::GN_DIRECT_L, camel, global);
        std::printf("%s\n", coarse.brief_report().c_str());

        zefra::options local;
        local.lower = global.lower;
        local.upper = global.upper;
        local.xtol_rel = 1e-10;
        const zefra::optimize_result fine =
            zefra::minimize(zefra::algorithm::LN_BOBYQA, camel, coarse.x, local);
        std::printf("%s", fine.full_report().c_str());

        local.inequality.emplace_back([](span<const double> x) { return 1 - x[0] - x[1]; },
                                      1e-8);
        const zefra::optimize_result cut =
            zefra::minimize(zefra::algorithm::LN_COBYLA, camel, fine.x, local);
        std::printf("%s\n", cut.brief_report().c_str());
        return cut.feasible ? 0 : 1;
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
}
