// Shifted limited-memory variable-metric updates. The inverse-Hessian
// approximation is H = sig*I + XM*XM' with a scalar shift sig and an n x m
// matrix XM; xo is the step and go the gradient difference of the last
// iteration.
#include <zefra/tarvos.h>

#include <algorithm>
#include <cmath>

namespace {

// The new shift sig from the curvature data of the step:
//   b = xo'go, ah = go'go, aa = gr'gr with gr = XM'go, a = aa + ah*sig,
//   den = xo'xo; met3 <= 4 takes w = 1 - aa/a, else w = sig*ah/a.
double new_shift(double sig, double a, double aa, double ah, double b, double den, int met3) {
    const double pom = b / ah;  // the largest shift that keeps H positive definite
    if (!(a > 0)) return 0.25 * pom;
    const double w = met3 <= 4 ? 1 - aa / a : sig * ah / a;
    const double shifted =
        pom * std::sqrt(std::max(w, 0.0)) / (std::sqrt(std::max(1 - b * b / (den * ah), 0.0)) + 1);
    return std::min(std::max(shifted, 0.2 * pom), 0.8 * pom);
}

}  // namespace

extern "C" {

void tarvos_pulsp3__(const int *n, int *m, const int *mf, double *xm, double *gr, double *xo,
                     const double *go, const double *, const double *, double *sig, int *iterh,
                     const int *met3) {
    if (*m >= *mf) return;
    const double b = tarvos_mxvdot__(n, xo, go);  // curvature of the step
    if (b > 0) {
        tarvos_mxdrmm__(n, m, xm, go, gr);
        const double ah = tarvos_mxvdot__(n, go, go);
        const double aa = tarvos_mxvdot__(m, gr, gr);
        const double a = aa + ah * *sig;
        const double den = tarvos_mxvdot__(n, xo, xo);
        *sig = new_shift(*sig, a, aa, ah, b, den, *met3);
        const double msig = -*sig;
        tarvos_mxvdir__(n, &msig, go, xo, xo);
        const double bb = b - ah * *sig;  // curvature left after the shift
        const double alf = -1 / bb;
        tarvos_mxdcmu__(n, m, xm, &alf, xo, gr);
        const double scale = 1 / std::sqrt(bb);
        tarvos_mxvscl__(n, &scale, xo, xm + static_cast<std::size_t>(*m) * static_cast<std::size_t>(*n));
        ++*m;
    }
    *iterh = 0;
}

void tarvos_pulvp3__(const int *n, const int *m, double *xm, double *xr, double *gr, double *s,
                     double *so, double *xo, const double *go, const double *r, const double *,
                     double *sig, int *iterh, const int *met2, const int *met3, const int *met5) {
    const double zet = *sig;                      // the shift before this update
    const double b = tarvos_mxvdot__(n, xo, go);  // curvature of the step
    if (b > 0) {
        tarvos_mxdrmm__(n, m, xm, go, gr);
        tarvos_mxvscl__(n, r, s, s);
        tarvos_mxdrmm__(n, m, xm, s, xr);
        const double msig = -*sig;
        tarvos_mxvdir__(n, &msig, s, xo, so);
        const double ah = tarvos_mxvdot__(n, go, go);
        const double aa = tarvos_mxvdot__(m, gr, gr);
        const double bc = tarvos_mxvdot__(m, gr, xr);
        const double cc = tarvos_mxvdot__(m, xr, xr);
        const double a = aa + ah * *sig;
        const double e = 1 - aa / a;
        const double den = tarvos_mxvdot__(n, xo, xo);
        *sig = new_shift(*sig, a, aa, ah, b, den, *met3);
        const double mnew = -*sig;
        tarvos_mxvdir__(n, &mnew, go, xo, xo);
        const double bb = b - ah * *sig;  // curvature left after the shift
        double par;                       // correction parameter of the update
        switch (std::min(std::max(*met2, 1), 5)) {
        case 1: par = 1; break;
        case 2: par = ah * *sig / bb; break;
        case 3: par = std::sqrt(e); break;
        case 4: par = std::sqrt(std::sqrt(e) * ah * *sig / bb); break;
        default: par = zet / (zet + *sig); break;
        }
        // Without a component of XM along the old gradient (cc = 0) there is
        // nothing to correct, and the formulas below would divide by zero.
        if (cc > 0) {
            const double kappa = std::copysign(std::sqrt(par * bb / cc), bc);
            if (*met5 == 1) {
                tarvos_mxvdir__(m, &kappa, xr, gr, xr);
                tarvos_mxvlin__(n, &par, xo, &kappa, so, s);
                const double alf = -1 / (par * bb + bc * kappa);
                tarvos_mxdcmu__(n, m, xm, &alf, s, xr);
            } else {
                const double w = par / kappa - bc / bb;
                tarvos_mxvdir__(n, &w, xo, so, s);
                const double alf = -1 / bb;
                const double bet = -1 / cc;
                tarvos_mxdcmv__(n, m, xm, &alf, xo, gr, &bet, s, xr);
            }
        }
    }
    *iterh = 0;
}

}  // extern "C"
