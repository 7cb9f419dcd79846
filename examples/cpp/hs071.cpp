// HS071 with the C++ interface: the objective and both constraints are
// lambdas that capture what they need, and no handle is managed by hand.
//
//   minimize   x0 x3 (x0 + x1 + x2) + x2
//   subject to x0 x1 x2 x3 >= 25,  x0^2 + x1^2 + x2^2 + x3^2 = 40,  1 <= x <= 5
//
// from (1, 5, 5, 1); the minimum is 17.0140173. SLSQP uses the gradients.
#include <zefra.hpp>

#include <cstdio>
#include <exception>

int main() {
    using zefra::span;
    const double product_min = 25, radius2 = 40;  // captured by the constraints
    int evaluations = 0;                          // captured by reference by the objective

    zefra::optimizer opt(zefra::algorithm::LD_SLSQP, 4);
    opt.set_min_objective([&evaluations](span<const double> x, span<double> grad) {
        ++evaluations;
        if (!grad.empty()) {
            grad[0] = x[3] * (2 * x[0] + x[1] + x[2]);
            grad[1] = x[0] * x[3];
            grad[2] = x[0] * x[3] + 1;
            grad[3] = x[0] * (x[0] + x[1] + x[2]);
        }
        return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
    });
    opt.add_inequality_constraint(
        [product_min](span<const double> x, span<double> grad) {  // product_min - x0 x1 x2 x3 <= 0
            if (!grad.empty()) {
                grad[0] = -x[1] * x[2] * x[3];
                grad[1] = -x[0] * x[2] * x[3];
                grad[2] = -x[0] * x[1] * x[3];
                grad[3] = -x[0] * x[1] * x[2];
            }
            return product_min - x[0] * x[1] * x[2] * x[3];
        },
        1e-8);
    opt.add_equality_constraint(
        [radius2](span<const double> x, span<double> grad) {  // |x|^2 - radius2 = 0
            double s = 0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                s += x[i] * x[i];
                if (!grad.empty()) grad[i] = 2 * x[i];
            }
            return s - radius2;
        },
        1e-8);
    opt.set_lower_bounds1(1);
    opt.set_upper_bounds1(5);
    opt.set_xtol_rel(1e-10);
    opt.set_maxeval(1000);

    try {
        // A positive status or ROUNDOFF_LIMITED comes back as a result, with its best point.
        const zefra::optimize_result r = opt.optimize({1, 5, 5, 1});
        std::printf("%s: x = (%.6f, %.6f, %.6f, %.6f)  f = %.7f  evaluations = %d (%d counted)\n",
                    zefra::to_string(r.status).c_str(), r.x[0], r.x[1], r.x[2], r.x[3], r.f,
                    r.evaluations, evaluations);
        return r.status == zefra::result::ROUNDOFF_LIMITED ? 1 : 0;
    } catch (const zefra::forced_stop &e) {
        std::printf("stopped early (%s) at f = %.7f\n", e.what(), e.f());
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
    }
    return 1;
}
