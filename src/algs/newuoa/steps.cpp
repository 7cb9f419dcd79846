// NEWUOA step routines: the trust-region step (truncated conjugate gradients
// followed by rotations on the boundary), the model step that keeps the
// interpolation set well poised, the revision of a model step whose update
// denominator would cancel, and the objectives of the MMA subproblems that
// replace the first two steps when the variables are bounded.

#include "algs/newuoa/newuoa.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zefra::newuoa_impl {

namespace {

// Settings of the subordinate MMA runs.
constexpr int kSubMaxeval = 1000;          // evaluation budget of one subproblem
constexpr double kTrustXtol = 1e-7;        // absolute x tolerance, relative to the radius
constexpr double kModelXtol = 1e-5;        // the same for the model step
constexpr double kInsideBall = 0.99999;    // pulls the model step's start inside the ball

// A time budget so small that a subproblem stops after its first evaluation.
constexpr double kNoTimeLeft = 1e-300;

// Box of a subproblem of radius r around xb: within [-r, r] in every
// coordinate, within the caller's bounds, and always containing the zero step.
void subproblem_box(const State &st, double r, double *lo, double *hi) {
    for (int j = 0; j < st.n; ++j) {
        lo[j] = std::min(std::max(-r, st.lb[j] - st.o[j] - st.xb[j]), 0.0);
        hi[j] = std::max(std::min(r, st.ub[j] - st.o[j] - st.xb[j]), 0.0);
    }
}

zefra_result bounded_trust_step(const State &st, double delta, double *s, double &curv_min) {
    const int n = st.n;
    double *lo = st.w, *hi = st.w + n, *tol = st.w + 2 * n;
    double *grad = st.w + 3 * n;  // model gradient at the step
    QuadData data{st.npt, st.Y, st.mu, st.Hx, st.g0, st.xb, st.w + 4 * n, 0, st.w + 5 * n};

    subproblem_box(st, delta, lo, hi);
    std::fill(tol, tol + n, kTrustXtol * delta);
    std::fill(s, s + n, 0.0);
    newuoa_quad_model(static_cast<unsigned>(n), s, grad, &data);  // the gradient at xb
    data.weight = subproblem_weight(std::sqrt(dot(n, grad, grad)), delta);
    const zefra_result r = st.sub->solve(newuoa_quad_model, &data, delta, lo, hi, tol, s);
    data.weight = 1;

    const double ss = dot(n, s, s);
    const double delsq = delta * delta;
    if (ss - delsq > -1e-6 * delsq) {
        curv_min = 0;  // the step is on the sphere
    } else {
        // The model's gradient at s (relative to o) is g0 + H s.
        double *arg = st.w + 6 * n;  // s - xb, so that the model is taken at s
        for (int j = 0; j < n; ++j) arg[j] = s[j] - st.xb[j];
        newuoa_quad_model(static_cast<unsigned>(n), arg, grad, &data);
        double crv = 0;
        for (int j = 0; j < n; ++j) crv += s[j] * (grad[j] - st.g0[j]);
        curv_min = ss <= 1e-16 * crv ? 1e16 : crv / ss;
    }
    return r < 0 ? r : ZEFRA_SUCCESS;
}

}  // namespace

Subsolver::Subsolver(int n, const zefra_stopping *stop)
    : opt_(zefra_create(ZEFRA_LD_MMA, static_cast<unsigned>(n))), stop_(stop) {
    if (!opt_) return;
    zefra_opt o = opt_.get();
    if (zefra_add_inequality_constraint(o, newuoa_ball_constraint, &radius_, 0) < 0 ||
        zefra_set_maxeval(o, kSubMaxeval) < 0)
        opt_.reset();
}

zefra_result Subsolver::failed(zefra_result r) {
    const char *why = zefra_get_errmsg(opt_.get());
    zefra_stop_msg(stop_, "bounded subproblem failed (%s)%s%s", zefra_result_to_string(r),
                   why ? ": " : "", why ? why : "");
    return r;
}

zefra_result Subsolver::solve(zefra_func objective, void *data, double radius, const double *lo,
                              const double *hi, const double *tol, double *x) {
    zefra_opt o = opt_.get();
    radius_ = radius;
    if (zefra_set_min_objective(o, objective, data) < 0 || zefra_set_lower_bounds(o, lo) < 0 ||
        zefra_set_upper_bounds(o, hi) < 0 || zefra_set_xtol_abs(o, tol) < 0)
        return failed(ZEFRA_OUT_OF_MEMORY);
    // The subproblem gets what is left of the run's time budget, so that the
    // caller's budget holds (a limit <= 0 would mean none at all).
    if (stop_ && stop_->maxtime > 0) {
        const double left = stop_->maxtime - (zefra_seconds() - stop_->start_time);
        if (zefra_set_maxtime(o, left > 0 ? left : kNoTimeLeft) < 0)
            return failed(ZEFRA_OUT_OF_MEMORY);
    }
    double value;
    const zefra_result r = zefra_optimize(o, x, &value);
    return r < 0 ? failed(r) : r;
}

double newuoa_quad_model(unsigned un, const double *s, double *grad, void *data) {
    auto *q = static_cast<QuadData *>(data);
    const int n = static_cast<int>(un);
    for (int i = 0; i < n; ++i) q->p[i] = q->xb[i] + s[i];
    hessian_times(n, q->npt, q->Y, q->mu, q->Hx, q->p, q->hd);
    double value = 0;
    for (int i = 0; i < n; ++i) value += (q->g0[i] + 0.5 * q->hd[i]) * q->p[i];
    if (grad)
        for (int i = 0; i < n; ++i) grad[i] = q->weight * (q->g0[i] + q->hd[i]);
    ++q->calls;
    return q->weight * value;
}

double newuoa_basis_model(unsigned un, const double *d, double *grad, void *data) {
    auto *q = static_cast<BasisData *>(data);
    const int n = static_cast<int>(un);
    double value = 0;
    for (int i = 0; i < n; ++i) {
        const double bi = q->brow[static_cast<std::ptrdiff_t>(i) * q->nd];
        value += bi * (q->xb[i] + d[i]);
        if (grad) grad[i] = bi;
    }
    for (int k = 0; k < q->npt; ++k) {
        const double *yk = q->Y + static_cast<std::ptrdiff_t>(k) * n;
        double yp = 0;  // Y_k . (xb + d)
        for (int i = 0; i < n; ++i) yp += yk[i] * (q->xb[i] + d[i]);
        value += 0.5 * q->hcol[k] * yp * yp;
        if (grad)
            for (int i = 0; i < n; ++i) grad[i] += q->hcol[k] * yp * yk[i];
    }
    const double factor = q->flip ? -q->weight : q->weight;
    if (grad)
        for (int i = 0; i < n; ++i) grad[i] *= factor;
    ++q->calls;
    return factor * value;
}

double subproblem_weight(double gradient_norm, double radius) {
    const double change = gradient_norm * radius;
    return change > 0 && std::isfinite(1 / change) ? 1 / change : 1;
}

double newuoa_ball_constraint(unsigned un, const double *x, double *grad, void *data) {
    const double r = *static_cast<const double *>(data);
    const int n = static_cast<int>(un);
    if (grad)
        for (int i = 0; i < n; ++i) grad[i] = 2 * x[i];
    return dot(n, x, x) - r * r;
}

zefra_result newuoa_trust_step(const State &st, double delta, double *s, double &curv_min) {
    if (st.bounded()) return bounded_trust_step(st, delta, s, curv_min);
    const int n = st.n;
    double *gb = st.w;         // model gradient at xb
    double *hs = st.w + n;     // H s
    double *p = st.w + 2 * n;  // search direction
    double *hp = st.w + 3 * n; // H p
    const double delsq = delta * delta;
    const int itermax = n;
    int iterc = 0;

    hessian_times(n, st.npt, st.Y, st.mu, st.Hx, st.xb, hp);
    double dd = 0;  // |p|^2
    for (int i = 0; i < n; ++i) {
        gb[i] = st.g0[i] + hp[i];
        s[i] = 0;
        hs[i] = 0;
        p[i] = -gb[i];
        dd += p[i] * p[i];
    }
    double qred = 0;  // model reduction so far
    curv_min = 0;
    if (dd == 0) return ZEFRA_SUCCESS;
    double ds = 0, ss = 0, gg = dd;  // p.s, |s|^2, |gradient at s|^2
    const double ggbeg = gg;

    // Truncated conjugate gradients.
    for (;;) {
        ++iterc;
        double t = delsq - ss;
        const double bstep = t / (ds + std::sqrt(ds * ds + dd * t));  // step to the boundary
        hessian_times(n, st.npt, st.Y, st.mu, st.Hx, p, hp);
        const double dhd = dot(n, p, hp);
        double alpha = bstep;
        if (dhd > 0) {
            t = dhd / dd;
            if (iterc == 1) curv_min = t;
            curv_min = std::min(curv_min, t);
            alpha = std::min(alpha, gg / dhd);
        }
        const double qadd = alpha * (gg - 0.5 * alpha * dhd);
        qred += qadd;
        const double ggsav = gg;
        gg = 0;
        for (int i = 0; i < n; ++i) {
            s[i] += alpha * p[i];
            hs[i] += alpha * hp[i];
            gg += (gb[i] + hs[i]) * (gb[i] + hs[i]);
        }
        if (!(alpha < bstep)) break;
        if (qadd <= 0.01 * qred || gg <= 1e-4 * ggbeg || iterc == itermax) return ZEFRA_SUCCESS;
        t = gg / ggsav;
        dd = ds = ss = 0;
        for (int i = 0; i < n; ++i) {
            p[i] = t * p[i] - gb[i] - hs[i];
            dd += p[i] * p[i];
            ds += p[i] * s[i];
            ss += s[i] * s[i];
        }
        if (ds <= 0) return ZEFRA_SUCCESS;
        if (!(ss < delsq)) break;
    }
    curv_min = 0;

    // Rotations of s on the boundary, in the plane of s and the gradient.
    for (;;) {
        if (gg <= 1e-4 * ggbeg) return ZEFRA_SUCCESS;
        const double sg = dot(n, s, gb);
        const double shs = dot(n, s, hs);
        const double sgk = sg + shs;
        if (sgk / std::sqrt(gg * delsq) <= -0.99) return ZEFRA_SUCCESS;
        ++iterc;
        const double t = std::sqrt(delsq * gg - sgk * sgk);
        const double ta = delsq / t, tb = sgk / t;
        for (int i = 0; i < n; ++i) p[i] = ta * (gb[i] + hs[i]) - tb * s[i];
        hessian_times(n, st.npt, st.Y, st.mu, st.Hx, p, hp);
        const double dg = dot(n, p, gb);
        const double dhd = dot(n, hp, p);
        const double dhs = dot(n, hp, s);
        const double cf = 0.5 * (shs - dhd);
        const double qbeg = sg + cf;
        auto q = [&](double angle) {  // model change at angle, less the constant
            const double c = std::cos(angle), sn = std::sin(angle);
            return (sg + cf * c) * c + (dg + dhs * c) * sn;
        };
        const double angle =
            search_circle(qbeg, q, [](double a, double best) { return a < best; });
        const double c = std::cos(angle), sn = std::sin(angle);
        const double reduc = qbeg - (sg + cf * c) * c - (dg + dhs * c) * sn;
        gg = 0;
        for (int i = 0; i < n; ++i) {
            s[i] = c * s[i] + sn * p[i];
            hs[i] = c * hs[i] + sn * hp[i];
            gg += (gb[i] + hs[i]) * (gb[i] + hs[i]);
        }
        qred += reduc;
        if (!(iterc < itermax && reduc / qred > 0.01)) return ZEFRA_SUCCESS;
    }
}

zefra_result newuoa_model_step(const State &st, int k_out, double delta_step, double *d,
                               double &alpha, double *hcol) {
    const int n = st.n, npt = st.npt;
    double *gc = st.w;          // gradient of the Lagrange function at xb
    double *gd = st.w + n;      // its second-derivative matrix times d
    double *s = st.w + 2 * n;   // second direction of the plane
    double *hs = st.w + 3 * n;  // second derivatives times s
    const double r = delta_step;

    std::fill(hcol, hcol + npt, 0.0);
    for (int c = 0; c < st.mz; ++c) {
        const double t = st.z(k_out, c);
        for (int j = 0; j < npt; ++j) {
            hcol[j] += t * st.z(j, c);
            if (zefra_isinf(hcol[j])) return ZEFRA_ROUNDOFF_LIMITED;
        }
    }
    alpha = hcol[k_out];

    double dd = 0;
    for (int i = 0; i < n; ++i) {
        d[i] = st.y(k_out, i) - st.xb[i];
        gc[i] = st.b(k_out, i);
        gd[i] = 0;
        dd += d[i] * d[i];
    }
    for (int j = 0; j < npt; ++j) {
        const double t = hcol[j] * point_dot(st, j, st.xb);
        const double u = hcol[j] * point_dot(st, j, d);
        for (int i = 0; i < n; ++i) {
            gc[i] += t * st.y(j, i);
            gd[i] += u * st.y(j, i);
        }
    }

    const double gg = dot(n, gc, gc);
    double sp = dot(n, d, gc);
    const double dhd = dot(n, d, gd);
    double scale = r / std::sqrt(dd);
    if (sp * dhd < 0) scale = -scale;
    double t = sp * sp > 0.99 * dd * gg ? 1 : 0;
    const double tau0 = scale * (std::fabs(sp) + 0.5 * scale * std::fabs(dhd));
    if (gg * r * r < 0.01 * tau0 * tau0) t = 1;
    for (int i = 0; i < n; ++i) {
        d[i] *= scale;
        gd[i] *= scale;
        s[i] = gc[i] + t * gd[i];
    }

    if (st.bounded()) {
        double *lo = st.w + 4 * n, *hi = st.w + 5 * n, *tol = st.w + 6 * n;
        for (int i = 0; i < n; ++i) d[i] *= kInsideBall;
        subproblem_box(st, r, lo, hi);
        for (int i = 0; i < n; ++i) d[i] = std::min(std::max(d[i], lo[i]), hi[i]);
        std::fill(tol, tol + n, kModelXtol * r);
        BasisData data{npt, st.nd, 0, hcol, st.Y, &st.b(k_out, 0), st.xb, 0};
        std::fill(hs, hs + n, 0.0);
        const double at_xb = newuoa_basis_model(static_cast<unsigned>(n), hs, nullptr, &data);
        data.flip = newuoa_basis_model(static_cast<unsigned>(n), d, nullptr, &data) - at_xb > 0 ? 1 : 0;
        data.weight = subproblem_weight(std::sqrt(dot(n, gc, gc)), r);
        const zefra_result res = st.sub->solve(newuoa_basis_model, &data, r, lo, hi, tol, d);
        return res < 0 ? res : ZEFRA_SUCCESS;
    }

    // Rotations in the plane of d and s that increase |Lagrange function|.
    for (int iterc = 1;; ++iterc) {
        dd = dot(n, d, d);
        sp = dot(n, d, s);
        const double ss = dot(n, s, s);
        t = dd * ss - sp * sp;
        if (t <= 1e-8 * dd * ss) return ZEFRA_SUCCESS;
        const double den = std::sqrt(t);
        for (int i = 0; i < n; ++i) {
            s[i] = (dd * s[i] - sp * d[i]) / den;
            hs[i] = 0;
        }
        for (int j = 0; j < npt; ++j) {
            const double u = hcol[j] * point_dot(st, j, s);
            for (int i = 0; i < n; ++i) hs[i] += u * st.y(j, i);
        }
        const double cf1 = 0.5 * dot(n, s, hs);
        const double cf2 = dot(n, d, gc);
        const double cf3 = dot(n, s, gc);
        const double cf4 = 0.5 * dot(n, d, gd) - cf1;
        const double cf5 = dot(n, s, gd);
        auto tau = [&](double angle) {  // Lagrange function's change at angle
            const double c = std::cos(angle), sn = std::sin(angle);
            return cf1 + (cf2 + cf4 * c) * c + (cf3 + cf5 * c) * sn;
        };
        const double taubeg = cf1 + cf2 + cf4;
        const double angle = search_circle(
            taubeg, tau, [](double a, double best) { return std::fabs(a) > std::fabs(best); });
        const double taunew = tau(angle);
        const double c = std::cos(angle), sn = std::sin(angle);
        for (int i = 0; i < n; ++i) {
            d[i] = c * d[i] + sn * s[i];
            gd[i] = c * gd[i] + sn * hs[i];
            s[i] = gc[i] + gd[i];
        }
        if (std::fabs(taunew) <= 1.1 * std::fabs(taubeg)) return ZEFRA_SUCCESS;
        if (iterc >= n) return ZEFRA_SUCCESS;
    }
}

namespace {

// The columns of the nd x 5 tables of the denominator step.
struct CircleTables {
    double *wv;  // w at d cos(theta) + s sin(theta), as coefficients of 1, cos, sin, cos 2, sin 2
    double *pr;  // the inverse of the interpolation system times those columns
    int nd;
    double &WV(int k, int j) const { return wv[k + static_cast<std::ptrdiff_t>(j) * nd]; }
    double &PR(int k, int j) const { return pr[k + static_cast<std::ptrdiff_t>(j) * nd]; }
};

// Terms 1, cos, sin, cos 2, sin 2, ... cos 4, sin 4 of the angle.
void set_angle(double angle, double *par) {
    par[0] = 1;
    par[1] = std::cos(angle);
    par[2] = std::sin(angle);
    for (int j = 3; j < 9; j += 2) {
        par[j] = par[1] * par[j - 2] - par[2] * par[j - 1];
        par[j + 1] = par[1] * par[j - 1] + par[2] * par[j - 2];
    }
}

// When d and s are nearly parallel, s becomes the direction from xb to the
// point (other than kb) most nearly orthogonal to d; ds and ss follow it.
zefra_result most_orthogonal_direction(const State &st, int kb, int k_out, const double *d,
                                       double dd, double *s, double &ds, double &ss) {
    if (!(ds * ds > 0.99 * dd * ss)) return ZEFRA_SUCCESS;
    const int n = st.n;
    int ksav = k_out;
    double dtest = ds * ds / ss;
    for (int k = 0; k < st.npt; ++k) {
        if (k == kb) continue;
        double dst = 0, sst = 0;
        for (int i = 0; i < n; ++i) {
            const double diff = st.y(k, i) - st.xb[i];
            dst += d[i] * diff;
            sst += diff * diff;
        }
        if (sst == 0) return ZEFRA_ROUNDOFF_LIMITED;
        if (dst * dst / sst < dtest) {
            ksav = k;
            dtest = dst * dst / sst;
            ds = dst;
            ss = sst;
        }
    }
    for (int i = 0; i < n; ++i) s[i] = st.y(ksav, i) - st.xb[i];
    return ZEFRA_SUCCESS;
}

// The coefficients den of beta on the circle d cos(theta) + s sin(theta):
// first the terms without the inverse, then the tables wv and pr and the
// terms through them.
void beta_coefficients(const State &st, const double *d, const double *s, double dd,
                       double xbsq, double xd, double xs, const CircleTables &tab,
                       double *den, double *par) {
    const int n = st.n, npt = st.npt, nd = st.nd;
    double ta = 0.5 * xd * xd, tb = 0.5 * xs * xs;
    den[0] = dd * (xbsq + 0.5 * dd) + ta + tb;
    den[1] = 2 * xd * dd;
    den[2] = 2 * xs * dd;
    den[3] = ta - tb;
    den[4] = xd * xs;
    for (int i = 5; i < 9; ++i) den[i] = 0;

    for (int k = 0; k < npt; ++k) {
        const double a = point_dot(st, k, d), b = point_dot(st, k, s);
        const double c = point_dot(st, k, st.xb);
        tab.WV(k, 0) = 0.25 * (a * a + b * b);
        tab.WV(k, 1) = a * c;
        tab.WV(k, 2) = b * c;
        tab.WV(k, 3) = 0.25 * (a * a - b * b);
        tab.WV(k, 4) = 0.5 * a * b;
    }
    for (int i = 0; i < n; ++i) {
        tab.WV(npt + i, 0) = 0;
        tab.WV(npt + i, 1) = d[i];
        tab.WV(npt + i, 2) = s[i];
        tab.WV(npt + i, 3) = 0;
        tab.WV(npt + i, 4) = 0;
    }

    for (int jc = 0; jc < 5; ++jc) {
        const bool full = jc == 1 || jc == 2;  // columns with a gradient part
        for (int k = 0; k < npt; ++k) tab.PR(k, jc) = 0;
        for (int c = 0; c < st.mz; ++c) {
            double sum = 0;
            for (int i = 0; i < npt; ++i) sum += st.z(i, c) * tab.WV(i, jc);
            for (int k = 0; k < npt; ++k) tab.PR(k, jc) += sum * st.z(k, c);
        }
        if (full) {
            for (int k = 0; k < npt; ++k) {
                double sum = 0;
                for (int j = 0; j < n; ++j) sum += st.b(k, j) * tab.WV(npt + j, jc);
                tab.PR(k, jc) += sum;
            }
        }
        const int rows = full ? nd : npt;
        for (int j = 0; j < n; ++j) {
            double sum = 0;
            for (int i = 0; i < rows; ++i) sum += st.b(i, j) * tab.WV(i, jc);
            tab.PR(npt + j, jc) = sum;
        }
    }

    for (int k = 0; k < nd; ++k) {
        double sum = 0;
        for (int i = 0; i < 5; ++i) {
            par[i] = 0.5 * tab.PR(k, i) * tab.WV(k, i);
            sum += par[i];
        }
        den[0] -= par[0] + sum;
        ta = tab.PR(k, 0) * tab.WV(k, 1) + tab.PR(k, 1) * tab.WV(k, 0);
        tb = tab.PR(k, 1) * tab.WV(k, 3) + tab.PR(k, 3) * tab.WV(k, 1);
        double tc = tab.PR(k, 2) * tab.WV(k, 4) + tab.PR(k, 4) * tab.WV(k, 2);
        den[1] -= ta + 0.5 * (tb + tc);
        den[5] -= 0.5 * (tb - tc);
        ta = tab.PR(k, 0) * tab.WV(k, 2) + tab.PR(k, 2) * tab.WV(k, 0);
        tb = tab.PR(k, 1) * tab.WV(k, 4) + tab.PR(k, 4) * tab.WV(k, 1);
        tc = tab.PR(k, 2) * tab.WV(k, 3) + tab.PR(k, 3) * tab.WV(k, 2);
        den[2] -= ta + 0.5 * (tb - tc);
        den[6] -= 0.5 * (tb + tc);
        ta = tab.PR(k, 0) * tab.WV(k, 3) + tab.PR(k, 3) * tab.WV(k, 0);
        den[3] -= ta + par[1] - par[2];
        ta = tab.PR(k, 0) * tab.WV(k, 4) + tab.PR(k, 4) * tab.WV(k, 0);
        tb = tab.PR(k, 1) * tab.WV(k, 2) + tab.PR(k, 2) * tab.WV(k, 1);
        den[4] -= ta + 0.5 * tb;
        den[7] -= par[3] - par[4];
        ta = tab.PR(k, 3) * tab.WV(k, 4) + tab.PR(k, 4) * tab.WV(k, 3);
        den[8] -= 0.5 * ta;
    }
}

// The denominator alpha beta + tau^2 as a trigonometric polynomial dx, with
// q the row k_out of pr.
void denominator_coefficients(const CircleTables &tab, int k_out, double alpha, const double *den,
                              double *dx, double *par) {
    double q[5];
    double sum = 0;
    for (int i = 0; i < 5; ++i) {
        q[i] = tab.PR(k_out, i);
        par[i] = 0.5 * q[i] * q[i];
        sum += par[i];
    }
    dx[0] = alpha * den[0] + par[0] + sum;
    double ta = 2 * q[0] * q[1];
    double tb = q[1] * q[3];
    double tc = q[2] * q[4];
    dx[1] = alpha * den[1] + ta + tb + tc;
    dx[5] = alpha * den[5] + tb - tc;
    ta = 2 * q[0] * q[2];
    tb = q[1] * q[4];
    tc = q[2] * q[3];
    dx[2] = alpha * den[2] + ta + tb - tc;
    dx[6] = alpha * den[6] + tb + tc;
    dx[3] = alpha * den[3] + 2 * q[0] * q[3] + par[1] - par[2];
    dx[4] = alpha * den[4] + 2 * q[0] * q[4] + q[1] * q[2];
    dx[7] = alpha * den[7] + par[3] - par[4];
    dx[8] = alpha * den[8] + q[3] * q[4];
}

}  // namespace

zefra_result newuoa_denominator_step(const State &st, int kb, int k_out, double *d, double *w,
                                     double *lam, double &beta) {
    const int n = st.n, npt = st.npt, nd = st.nd;
    double *v = w;                        // xb + d (n)
    double *hcol = w + n;                 // column k_out of Z Z^T (npt)
    const CircleTables tab{w + nd, w + 6 * static_cast<std::ptrdiff_t>(nd), nd};
    double *s = st.xn;                    // second direction of the plane

    std::fill(hcol, hcol + npt, 0.0);
    for (int c = 0; c < st.mz; ++c) {
        const double t = st.z(k_out, c);
        for (int k = 0; k < npt; ++k) hcol[k] += t * st.z(k, c);
    }
    const double alpha = hcol[k_out];

    double dd = 0, ds = 0, ss = 0, xbsq = 0;
    for (int i = 0; i < n; ++i) {
        dd += d[i] * d[i];
        s[i] = st.y(k_out, i) - st.xb[i];
        ds += d[i] * s[i];
        ss += s[i] * s[i];
        xbsq += st.xb[i] * st.xb[i];
    }
    if (most_orthogonal_direction(st, kb, k_out, d, dd, s, ds, ss) != ZEFRA_SUCCESS)
        return ZEFRA_ROUNDOFF_LIMITED;
    double ssden = dd * ss - ds * ds;
    double densav = 0;
    double den[9], dx[9], par[9];  // coefficients of beta and of the denominator; the angle terms

    for (int iterc = 1;; ++iterc) {
        // s orthogonal to d, of the same length.
        if (ssden < 0) return ZEFRA_ROUNDOFF_LIMITED;
        double t = 1 / std::sqrt(ssden);
        double xd = 0, xs = 0;
        for (int i = 0; i < n; ++i) {
            s[i] = t * (dd * s[i] - ds * d[i]);
            if (zefra_isinf(s[i])) return ZEFRA_ROUNDOFF_LIMITED;
            xd += st.xb[i] * d[i];
            xs += st.xb[i] * s[i];
        }
        beta_coefficients(st, d, s, dd, xbsq, xd, xs, tab, den, par);
        denominator_coefficients(tab, k_out, alpha, den, dx, par);

        const double denold = dx[0] + dx[1] + dx[3] + dx[5] + dx[7];
        auto denominator = [&](double angle) {
            set_angle(angle, par);
            double value = 0;
            for (int j = 0; j < 9; ++j) value += dx[j] * par[j];
            return value;
        };
        const double angle = search_circle(
            denold, denominator, [](double a, double best) { return std::fabs(a) > std::fabs(best); });

        // The step at the best angle, with its beta, denominator and Lagrange values.
        set_angle(angle, par);
        beta = 0;
        double denmax = 0;
        for (int j = 0; j < 9; ++j) {
            beta += den[j] * par[j];
            denmax += dx[j] * par[j];
        }
        for (int k = 0; k < nd; ++k) {
            lam[k] = 0;
            for (int j = 0; j < 5; ++j) lam[k] += tab.PR(k, j) * par[j];
        }
        const double tau = lam[k_out];
        double ta = 0, tb = 0;
        dd = 0;
        for (int i = 0; i < n; ++i) {
            d[i] = par[1] * d[i] + par[2] * s[i];
            v[i] = st.xb[i] + d[i];
            dd += d[i] * d[i];
            ta += d[i] * v[i];
            tb += v[i] * v[i];
        }

        if (iterc >= n) break;
        if (iterc > 1) densav = std::max(densav, denold);
        if (std::fabs(denmax) <= 1.1 * std::fabs(densav)) break;
        densav = denmax;

        // Next direction: half the gradient of the denominator with respect to d.
        for (int i = 0; i < n; ++i)
            s[i] = tau * st.b(k_out, i) + alpha * (ta * st.xb[i] + tb * d[i] - lam[npt + i]);
        for (int k = 0; k < npt; ++k) {
            const double th = tau * hcol[k], al = alpha * lam[k];
            if (zefra_isinf(th) || zefra_isinf(al)) return ZEFRA_ROUNDOFF_LIMITED;
            t = (th - al) * point_dot(st, k, v);
            for (int i = 0; i < n; ++i) s[i] += t * st.y(k, i);
        }
        ss = dot(n, s, s);
        ds = dot(n, d, s);
        ssden = dd * ss - ds * ds;
        if (!(ssden >= 1e-8 * dd * ss)) break;
    }

    for (int k = 0; k < nd; ++k) {
        w[k] = 0;
        for (int j = 0; j < 5; ++j) w[k] += tab.WV(k, j) * par[j];
    }
    lam[kb] += 1;
    return ZEFRA_SUCCESS;
}

}  // namespace zefra::newuoa_impl
