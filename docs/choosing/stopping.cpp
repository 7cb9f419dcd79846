// Every local id on a 3-variable quadratic in [-2, 2]^3 from (1, 1, 1), budget
// 20000, without any tolerance, or with xtol_rel = XTOL from the environment:
// the result code, the final value and the evaluations. Built and run by
// docs/choosing/measure.
#include <zefra.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    using zefra::span;
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id) {
        const auto a = static_cast<zefra::algorithm>(id);
        const std::string name = zefra::to_string(a);
        if (name[0] != 'L' || name == "LD_LBFGS_VERLUND" || name.find("AUGLAG") != std::string::npos)
            continue;
        zefra::optimizer opt(a, 3);
        opt.set_min_objective([](span<const double> x, span<double> g) {
            double s = 0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double w = static_cast<double>(i + 1), d = x[i] - 0.3 * w;
                s += w * d * d;
                if (!g.empty()) g[i] = 2 * w * d;
            }
            return s;
        });
        opt.set_lower_bounds1(-2);
        opt.set_upper_bounds1(2);
        opt.set_maxeval(20000);
        if (const char *xtol = std::getenv("XTOL")) opt.set_xtol_rel(std::atof(xtol));
        zefra::srand(1);
        try {
            const auto r = opt.optimize({1, 1, 1});
            std::printf("%-28s %-16s f=%.3g evals=%d\n", name.c_str(), zefra::to_string(r.status).c_str(),
                        r.f, r.evaluations);
        } catch (const zefra::stopped_early &e) {
            std::printf("%-28s %-16s f=%.3g evals=%d\n", name.c_str(), e.what(), e.f(), e.evaluations());
        }
    }
}
