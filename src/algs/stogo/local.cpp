// StoGO's local search: a trust-region method whose step is a dogleg between
// the quasi-Newton step -H g and the scaled steepest-descent step, with BFGS
// approximations B of the Hessian and H of its inverse.
#include <zefra/stogo.h>

#include <cmath>
#include <iostream>

namespace {

// The process-wide counters and settings may be touched by searches on
// several threads at once: relaxed atomic accesses keep that free of data
// races (the counts stay approximate across threads, as they always were).
void count_evaluation() {
    __atomic_fetch_add(&FC, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&GC, 1, __ATOMIC_RELAXED);
}
double machine_epsilon() {
    double epsilon;
    __atomic_load(&MacEpsilon, &epsilon, __ATOMIC_RELAXED);
    return epsilon;
}

constexpr int kIterationsPerDimension = 50;
constexpr double kSmallGradient = 1e-4;   // the gradient norm of a stationary point
constexpr double kSmallStep = 1e-4;       // relative step length of convergence
constexpr double kOneSeventh = 0.14285714285714285;
constexpr double kGoodRatio = 0.75;       // actual/predicted decrease that doubles the radius
constexpr double kPoorRatio = 0.25;       // ... and that divides it by three
constexpr double kUnset = Trial::kUnset;

void set_identity(RMatrix &A) {
    A = 0.0;
    for (int i = 0; i < A.GetDim(); ++i) A(i, i) = 1.0;
}

// The value and gradient at x, counted against the budget. In the
// one-coordinate mode x replaces x_av[axis] and the gradient is that entry.
class Evaluator {
public:
    Evaluator(Global &glob, int axis, const RVector &x_av, zefra_stopping *stop)
        : glob(glob), axis(axis), x_av(x_av), g_av(x_av.size()), stop(stop) {}

    double operator()(const RVector &x, RVector &g) {
        double f;
        if (axis < 0) {
            f = glob.ObjectiveGradient(x, g, WHICH_BOTH);
        } else {
            x_av(axis) = x(0);
            f = glob.ObjectiveGradient(x_av, g_av, WHICH_BOTH);
            g(0) = g_av(axis);
        }
        ++*stop->nevals;
        return f;
    }

    bool budget_used_up() const { return zefra_stop_evalstime(stop) || zefra_stop_forced(stop); }

private:
    Global &glob;
    int axis;
    RVector x_av;
    RVector g_av;
    zefra_stopping *stop;
};

}  // namespace

int local(Trial &T, TBox &box, TBox &domain, double eps_cl, double *mgr, Global &glob, int axis,
          const RVector &x_av, zefra_stopping *stop) {
    const int n = T.x.size();
    RVector x(T.x), g(n), h_sd(n), h_n(n), h(n), x_new(n), g_new(n), y(n), z(n), u(n), w(n);
    RMatrix B(n), H(n);
    Evaluator evaluate(glob, axis, x_av, stop);

    if (box.OutsideBox(x, domain) != 0) {
        // The search driver only starts from points inside the box.
        if (stogo_verbose) std::cout << "Starting point is not inside the boundary. Exiting...\n";
        return LOCAL_OUTSIDE;
    }
    double known;
    if (box.CloseToMin(x, &known, eps_cl)) {
        T.value = known;
        return LOCAL_KNOWN;
    }
    set_identity(B);
    set_identity(H);

    double f = evaluate(x, g);
    if (evaluate.budget_used_up()) return LOCAL_BUDGET;
    count_evaluation();

    double delta;
    if (axis < 0) {
        delta = 0.5 * box.ClosestSide(x);
        if (delta < machine_epsilon()) delta = box.ShortestSide(nullptr) * kOneSeventh;
    } else {
        delta = box.ShortestSide(nullptr) * kOneSeventh;
    }
    double maxgrad = *mgr;
    int info = LOCAL_NEW;
    int outside = 0;  // 1 after one accepted step outside the box, 2 after two tried in a row

    const int max_iter = kIterationsPerDimension * n;
    for (int iter = 0;; ++iter) {
        if (iter >= max_iter) {
            info = LOCAL_MAX_ITER;
            break;
        }
        const double gnorm = normInf(g);
        if (maxgrad <= gnorm) maxgrad = gnorm;

        copy(g, h_sd);
        scal(-1.0, h_sd);
        double s = norm2(h_sd);
        if (s < kSmallGradient) break;

        gemv('N', -1.0, H, g, 0.0, h_n);
        const double t = norm2(h_n);

        if (t < delta) {
            copy(h_n, h);  // the Newton step fits in the trust region
        } else {
            gemv('N', 1.0, B, g, 0.0, z);
            const double c = dot(g, z);
            if (c == 0) {
                info = LOCAL_UNSTABLE;
                break;
            }
            const double alpha = s * s / c;
            scal(alpha, h_sd);
            s = std::fabs(alpha) * s;
            if (s >= delta) {
                copy(h_sd, h);
                scal(delta / s, h);
            } else {
                // The dogleg: the point where the path from the Cauchy point
                // towards the Newton point leaves the trust region.
                const double p = dot(h_n, h_sd);
                const double D = delta * delta;
                const double N = D - s * s;
                const double den =
                    p - s * s + std::sqrt(std::fma(t * t - D, N, (p - D) * (p - D)));
                if (den == 0) {
                    info = LOCAL_UNSTABLE;
                    break;
                }
                const double beta = N / den;
                copy(h_sd, h);
                scal(1.0 - beta, h);
                axpy(beta, h_n, h);
            }
        }

        const double sigma = norm2(h);
        copy(x, x_new);
        axpy(1.0, h, x_new);

        const int where = box.OutsideBox(x_new, domain);
        if (where == 2) {
            info = LOCAL_OUTSIDE;
            break;
        }
        if (where == 1) {
            if (outside) {
                outside = 2;
                break;
            }
            outside = 1;
        } else {
            outside = 0;
        }

        double f_new = evaluate(x_new, g_new);
        if (evaluate.budget_used_up()) return LOCAL_BUDGET;
        count_evaluation();

        gemv('N', 0.5, B, h, 0.0, z);
        const double rho = (f_new - f) / (dot(g, h) + dot(h, z));
        if (rho > kGoodRatio)
            delta *= 2;
        else if (rho < kPoorRatio)
            delta /= 3;

        if (rho > 0) {
            copy(g_new, y);
            axpy(-1.0, g, y);
            const double q = dot(y, h);
            if (q > norm2(y) * sigma * std::sqrt(machine_epsilon())) {
                gemv('N', 1.0, B, h, 0.0, z);
                const double r = dot(h, z);
                ger(1.0 / q, y, y, B);
                ger(-1.0 / r, z, z, B);
                gemv('N', 1.0, H, y, 0.0, u);
                gemv('T', 1.0, H, y, 0.0, w);
                const double c = (dot(y, u) / q + 1.0) / q;
                ger(c, h, h, H);
                ger(-1.0 / q, u, h, H);
                ger(-1.0 / q, h, w, H);
            }
            const double old_norm = norm2(x);
            const bool close = box.CloseToMin(x_new, &f_new, eps_cl);
            copy(x_new, x);
            copy(g_new, g);
            f = f_new;
            if (close) info = LOCAL_KNOWN;
            if (sigma < kSmallStep * old_norm || close) break;
        }
    }

    const bool inside = box.OutsideBox(x, domain) == 0;
    int result = inside ? info : LOCAL_OUTSIDE;
    if (result == LOCAL_UNSTABLE) {
        if (stogo_verbose)
            std::cout << "Local search became unstable. No big deal but exiting anyway\n";
        return LOCAL_UNSTABLE;
    }
    *mgr = maxgrad;
    T.x = x;
    T.value = inside ? f : kUnset;
    if (outside) result = LOCAL_OUTSIDE;
    return result;
}
