// The three routines that produce BOBYQA's new points: the bounded
// trust-region step, the alternative step that keeps the interpolation set
// well poised, and the rescue that rebuilds the set when rounding has damaged
// its factors.

#include "algs/bobyqa/bobyqa.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zefra::bobyqa_impl {

namespace {

// hv = H v.
void hessian_times(const State &st, const double *v, double *hv) {
    std::fill(hv, hv + st.n, 0.0);
    add_hessian_times(st, v, hv);
}

// Bound flags of the trust step.
constexpr double kFree = 0, kAtLower = -1, kAtUpper = 1;

}  // namespace

namespace {

// The state of one trust step: the step d, the model gradient at xb + d, the
// bound flags, and the reduction of the model so far.
class TrustStepSolver {
public:
    TrustStepSolver(const State &st, double delta)
        : st_(st), n_(st.n), xb_(st.xb), lo_(st.lo), hi_(st.hi), d_(st.d), gn_(st.w),
          fix_(st.w + st.n), s_(st.w + 2 * st.n), hs_(st.w + 3 * st.n), hred_(st.w + 4 * st.n),
          delsq_(delta * delta) {}

    TrustStep solve() {
        fix_initial_bounds();
        if (conjugate_gradients()) {
            curv_min_ = 0;
            rotate_on_boundary();
        }
        return trial_point();
    }

private:
    // Variables at a bound with the gradient pointing out are fixed there.
    void fix_initial_bounds() {
        for (int i = 0; i < n_; ++i) {
            fix_[i] = kFree;
            if (xb_[i] <= lo_[i] && st_.g[i] >= 0)
                fix_[i] = kAtLower;
            else if (xb_[i] >= hi_[i] && st_.g[i] <= 0)
                fix_[i] = kAtUpper;
            if (fix_[i] != kFree) ++nact_;
            d_[i] = 0;
            gn_[i] = st_.g[i];
        }
    }

    // Truncated conjugate gradients on the free variables; each restart
    // follows a new active bound. True when the step reached the boundary of
    // the trust region.
    bool conjugate_gradients() {
        for (;;) {
            double beta = 0;  // conjugacy coefficient
            for (;;) {
                double stepsq = 0;
                for (int i = 0; i < n_; ++i) {
                    if (fix_[i] != kFree)
                        s_[i] = 0;
                    else if (beta == 0)
                        s_[i] = -gn_[i];
                    else
                        s_[i] = beta * s_[i] - gn_[i];
                    stepsq += s_[i] * s_[i];
                }
                if (stepsq == 0) return false;
                if (beta == 0) {
                    gredsq_ = stepsq;
                    itermax_ = iterc_ + n_ - nact_;
                }
                if (gredsq_ * delsq_ <= 1e-4 * qred_ * qred_) return false;
                hessian_times(st_, s_, hs_);

                double resid = delsq_, ds = 0, shs = 0;
                for (int i = 0; i < n_; ++i) {
                    if (fix_[i] != kFree) continue;
                    resid -= d_[i] * d_[i];
                    ds += s_[i] * d_[i];
                    shs += s_[i] * hs_[i];
                }
                if (resid <= 0) return true;
                const double t = std::sqrt(stepsq * resid + ds * ds);
                const double blen = ds < 0 ? (t - ds) / stepsq : resid / (t + ds);  // to the boundary
                double stplen = shs > 0 ? std::min(blen, gredsq_ / shs) : blen;

                int iact = -1;  // variable whose bound limits the step
                for (int i = 0; i < n_; ++i) {
                    if (s_[i] == 0) continue;
                    const double xsum = xb_[i] + d_[i];
                    const double tb = s_[i] > 0 ? (hi_[i] - xsum) / s_[i] : (lo_[i] - xsum) / s_[i];
                    if (tb < stplen) {
                        stplen = tb;
                        iact = i;
                    }
                }

                double sdec = 0;  // reduction of this iteration
                double ggsav = 0;
                if (stplen > 0) {
                    ++iterc_;
                    const double curv = shs / stepsq;
                    if (iact < 0 && curv > 0)
                        curv_min_ = curv_min_ == -1 ? curv : std::min(curv_min_, curv);
                    ggsav = gredsq_;
                    gredsq_ = 0;
                    for (int i = 0; i < n_; ++i) {
                        gn_[i] += stplen * hs_[i];
                        if (fix_[i] == kFree) gredsq_ += gn_[i] * gn_[i];
                        d_[i] += stplen * s_[i];
                    }
                    sdec = std::max(stplen * (ggsav - 0.5 * stplen * shs), 0.0);
                    qred_ += sdec;
                }
                if (iact >= 0) {
                    ++nact_;
                    fix_[iact] = s_[iact] < 0 ? kAtLower : kAtUpper;
                    delsq_ -= d_[iact] * d_[iact];
                    if (delsq_ <= 0) return true;
                    break;  // restart
                }
                if (stplen < blen) {
                    if (iterc_ == itermax_ || sdec <= 0.01 * qred_) return false;
                    beta = gredsq_ / ggsav;
                    continue;
                }
                return true;
            }
        }
    }

    // The tangent of half the largest rotation angle the bounds allow, with
    // the variable that limits it and the bound it meets; false (and that
    // variable fixed) when a free variable already lies on a bound.
    bool rotation_bound(double &angbd, int &iact, double &xsav) {
        angbd = 1;
        iact = -1;
        xsav = kFree;
        for (int i = 0; i < n_; ++i) {
            if (fix_[i] != kFree) continue;
            const double ta = xb_[i] + d_[i] - lo_[i];
            const double tb = hi_[i] - xb_[i] - d_[i];
            if (ta <= 0) {
                ++nact_;
                fix_[i] = kAtLower;
                return false;
            }
            if (tb <= 0) {
                ++nact_;
                fix_[i] = kAtUpper;
                return false;
            }
            const double ssq = d_[i] * d_[i] + s_[i] * s_[i];
            double u = ssq - (xb_[i] - lo_[i]) * (xb_[i] - lo_[i]);
            if (u > 0) {
                u = std::sqrt(u) - s_[i];
                if (angbd * u > ta) {
                    angbd = ta / u;
                    iact = i;
                    xsav = kAtLower;
                }
            }
            u = ssq - (hi_[i] - xb_[i]) * (hi_[i] - xb_[i]);
            if (u > 0) {
                u = std::sqrt(u) + s_[i];
                if (angbd * u > tb) {
                    angbd = tb / u;
                    iact = i;
                    xsav = kAtUpper;
                }
            }
        }
        return true;
    }

    // Rotates d in the plane of d and the free gradient, keeping |d|, while
    // the model keeps falling; restarts whenever a bound becomes active.
    void rotate_on_boundary() {
        bool refix = true;  // a bound became active: restart the rotations
        while (refix) {
            refix = false;
            if (nact_ >= n_ - 1) return;
            double dredsq = 0, dredg = 0;
            gredsq_ = 0;
            for (int i = 0; i < n_; ++i) {
                if (fix_[i] == kFree) {
                    dredsq += d_[i] * d_[i];
                    dredg += d_[i] * gn_[i];
                    gredsq_ += gn_[i] * gn_[i];
                    s_[i] = d_[i];
                } else {
                    s_[i] = 0;
                }
            }
            hessian_times(st_, s_, hred_);

            for (;;) {
                ++iterc_;
                double t = gredsq_ * dredsq - dredg * dredg;
                if (t <= 1e-4 * qred_ * qred_) break;
                t = std::sqrt(t);
                for (int i = 0; i < n_; ++i)
                    s_[i] = fix_[i] == kFree ? (dredg * d_[i] - dredsq * gn_[i]) / t : 0;
                const double sredg = -t;

                double angbd, xsav;
                int iact;
                if (!rotation_bound(angbd, iact, xsav)) {
                    refix = true;
                    break;
                }

                hessian_times(st_, s_, hs_);
                double shs = 0, dhs = 0, dhd = 0;
                for (int i = 0; i < n_; ++i) {
                    if (fix_[i] != kFree) continue;
                    shs += s_[i] * hs_[i];
                    dhs += d_[i] * hs_[i];
                    dhd += d_[i] * hred_[i];
                }

                // Search iu equally spaced angles for the largest reduction.
                const int iu = static_cast<int>(17 * angbd + 3.1);
                const quadratic_model::SampleScan scan = quadratic_model::scan_samples(
                    iu, 0.0,
                    [&](int i) {
                        const double angt = angbd * i / iu;
                        const double sth = 2 * angt / (1 + angt * angt);
                        const double tq = shs + angt * (angt * dhd - 2 * dhs);
                        return sth * (angt * dredg - sredg - 0.5 * sth * tq);
                    },
                    [](double rednew, double redmax) { return rednew > redmax; });
                const int isav = scan.best_index;
                const double redmax = scan.best, rdprev = scan.before, rdnext = scan.after;
                if (isav == 0) break;
                double angt = angbd * isav / iu;
                if (isav < iu) {
                    const double tq = (rdnext - rdprev) / (2 * redmax - rdprev - rdnext);
                    angt = angbd * (isav + 0.5 * tq) / iu;
                }
                const double cth = (1 - angt * angt) / (1 + angt * angt);
                const double sth = 2 * angt / (1 + angt * angt);
                const double tq = shs + angt * (angt * dhd - 2 * dhs);
                const double sdec = sth * (angt * dredg - sredg - 0.5 * sth * tq);
                if (!(sdec > 0)) break;
                dredg = 0;
                gredsq_ = 0;
                for (int i = 0; i < n_; ++i) {
                    gn_[i] += (cth - 1) * hred_[i] + sth * hs_[i];
                    if (fix_[i] == kFree) {
                        d_[i] = cth * d_[i] + sth * s_[i];
                        dredg += d_[i] * gn_[i];
                        gredsq_ += gn_[i] * gn_[i];
                    }
                    hred_[i] = cth * hred_[i] + sth * hs_[i];
                }
                qred_ += sdec;
                if (iact >= 0 && isav == iu) {
                    ++nact_;
                    fix_[iact] = xsav;
                    refix = true;
                    break;
                }
                if (!(sdec > 0.01 * qred_)) break;
            }
        }
    }

    // The trial point, exactly on the bounds that were fixed.
    TrustStep trial_point() {
        double dsq = 0;
        for (int i = 0; i < n_; ++i) {
            double v = std::max(std::min(xb_[i] + d_[i], hi_[i]), lo_[i]);
            if (fix_[i] == kAtLower) v = lo_[i];
            if (fix_[i] == kAtUpper) v = hi_[i];
            st_.xn[i] = v;
            d_[i] = v - xb_[i];
            dsq += d_[i] * d_[i];
        }
        return TrustStep{dsq, curv_min_};
    }

    const State &st_;
    const int n_;
    const double *xb_, *lo_, *hi_;
    double *d_;     // the step from xb
    double *gn_;    // model gradient at xb + d
    double *fix_;   // bound flags of the variables
    double *s_;     // search direction
    double *hs_;    // H s
    double *hred_;  // H d on the free variables
    double delsq_;              // squared radius left to the free variables
    int iterc_ = 0;             // iterations
    int nact_ = 0;              // variables fixed at a bound
    int itermax_ = 0;           // iterations allowed since the last restart
    double qred_ = 0;           // reduction of the model so far
    double curv_min_ = -1;      // least curvature met (0: the boundary was reached)
    double gredsq_ = 0;         // squared free gradient
};

}  // namespace

// Truncated conjugate gradients with active bounds, then a search along the
// trust-region boundary that rotates the step in the free subspace.
TrustStep bobyqa_trust_step(const State &st, double delta) {
    return TrustStepSolver(st, delta).solve();
}

// Chooses a new position for point k_out within distance delta_alt of xb that
// makes its Lagrange function large: the best point on the lines through xb
// and the other points, or the constrained Cauchy point xa.
AltStep bobyqa_alt_step(const State &st, int k_out, double delta_alt) {
    const int n = st.n, npt = st.npt;
    const double *xb = st.xb, *lo = st.lo, *hi = st.hi;
    double *gl = st.w;                // gradient at xb of the Lagrange function of k_out
    double *hcol = st.w + n;          // column k_out of Z Z^T
    double *wstep = st.w + n + npt;   // the constrained steepest-descent step
    double *xsave = wstep + n;        // the first pass's alternative point
    const double r = delta_alt;

    for (int j = 0; j < npt; ++j) hcol[j] = 0;
    for (int jj = 0; jj < st.mz; ++jj) {
        const double t = st.z(k_out, jj);
        for (int j = 0; j < npt; ++j) hcol[j] += t * st.z(j, jj);
    }
    const double alpha = hcol[k_out];
    const double ha = 0.5 * alpha;

    for (int i = 0; i < n; ++i) gl[i] = st.b(k_out, i);
    for (int k = 0; k < npt; ++k) {
        const double t = hcol[k] * point_dot(st, k, xb);
        for (int i = 0; i < n; ++i) gl[i] += t * st.y(k, i);
    }

    // Line searches along the lines through xb and the other points.
    double presav = 0;  // best predicted squared denominator
    int ksav = -1, ibdsav = 0;
    double stpsav = 0;
    for (int k = 0; k < npt; ++k) {
        if (k == st.kb) continue;
        double dderiv = 0, distsq = 0;
        for (int i = 0; i < n; ++i) {
            const double t = st.y(k, i) - xb[i];
            dderiv += gl[i] * t;
            distsq += t * t;
        }
        double subd = r / std::sqrt(distsq);  // upper end of the step along the line
        double slbd = -subd;                  // lower end
        int ilbd = 0, iubd = 0;               // bound met at either end: +-(i+1), 0 none
        const double sumin = std::min(1.0, subd);
        for (int i = 0; i < n; ++i) {
            const double t = st.y(k, i) - xb[i];
            if (t > 0) {
                if (slbd * t < lo[i] - xb[i]) {
                    slbd = (lo[i] - xb[i]) / t;
                    ilbd = -(i + 1);
                }
                if (subd * t > hi[i] - xb[i]) {
                    subd = std::max(sumin, (hi[i] - xb[i]) / t);
                    iubd = i + 1;
                }
            } else if (t < 0) {
                if (slbd * t > hi[i] - xb[i]) {
                    slbd = (hi[i] - xb[i]) / t;
                    ilbd = i + 1;
                }
                if (subd * t < lo[i] - xb[i]) {
                    subd = std::max(sumin, (lo[i] - xb[i]) / t);
                    iubd = -(i + 1);
                }
            }
        }

        double step, v;
        int isbd;
        if (k == k_out) {
            const double diff = dderiv - 1;
            step = slbd;
            v = slbd * (dderiv - slbd * diff);
            isbd = ilbd;
            const double t = subd * (dderiv - subd * diff);
            if (std::fabs(t) > std::fabs(v)) {
                step = subd;
                v = t;
                isbd = iubd;
            }
            const double td = 0.5 * dderiv;
            if ((td - diff * slbd) * (td - diff * subd) < 0) {
                const double tt = td * td / diff;
                if (std::fabs(tt) > std::fabs(v)) {
                    step = td / diff;
                    v = tt;
                    isbd = 0;
                }
            }
        } else {
            step = slbd;
            v = slbd * (1 - slbd);
            isbd = ilbd;
            const double t = subd * (1 - subd);
            if (std::fabs(t) > std::fabs(v)) {
                step = subd;
                v = t;
                isbd = iubd;
            }
            if (subd > 0.5 && std::fabs(v) < 0.25) {
                step = 0.5;
                v = 0.25;
                isbd = 0;
            }
            v *= dderiv;
        }
        const double t = step * (1 - step) * distsq;
        const double predsq = v * v * (v * v + ha * t * t);
        if (predsq > presav) {
            presav = predsq;
            ksav = k;
            stpsav = step;
            ibdsav = isbd;
        }
    }
    if (ksav < 0) {
        // No line promises anything (a degenerate set): stay at xb.
        ksav = st.kb;
        stpsav = 0;
        ibdsav = 0;
    }
    for (int i = 0; i < n; ++i)
        st.xn[i] = std::max(lo[i], std::min(hi[i], xb[i] + stpsav * (st.y(ksav, i) - xb[i])));
    if (ibdsav < 0) st.xn[-ibdsav - 1] = lo[-ibdsav - 1];
    if (ibdsav > 0) st.xn[ibdsav - 1] = hi[ibdsav - 1];

    // The constrained Cauchy step, for the Lagrange function and for its negative.
    const double bigstp = 2 * r;  // marks a free variable
    double csave = 0;
    double alt_val = 0;
    for (int pass = 0; pass < 2; ++pass) {
        double wfixsq = 0, ggfree = 0;
        for (int i = 0; i < n; ++i) {
            wstep[i] = 0;
            const double ta = std::min(xb[i] - lo[i], gl[i]);
            const double tb = std::max(xb[i] - hi[i], gl[i]);
            if (ta > 0 || tb < 0) {
                wstep[i] = bigstp;
                ggfree += gl[i] * gl[i];
            }
        }
        if (ggfree == 0) return AltStep{alpha, 0};

        double step = 0;
        for (;;) {
            const double t = r * r - wfixsq;
            if (!(t > 0)) break;
            const double wsqsav = wfixsq;
            step = std::sqrt(t / ggfree);
            ggfree = 0;
            for (int i = 0; i < n; ++i) {
                if (wstep[i] != bigstp) continue;
                const double xi = xb[i] - step * gl[i];
                if (xi <= lo[i]) {
                    wstep[i] = lo[i] - xb[i];
                    wfixsq += wstep[i] * wstep[i];
                } else if (xi >= hi[i]) {
                    wstep[i] = hi[i] - xb[i];
                    wfixsq += wstep[i] * wstep[i];
                } else {
                    ggfree += gl[i] * gl[i];
                }
            }
            if (!(wfixsq > wsqsav && ggfree > 0)) break;
        }

        double gw = 0;
        for (int i = 0; i < n; ++i) {
            if (wstep[i] == bigstp) {
                wstep[i] = -step * gl[i];
                st.xa[i] = std::max(lo[i], std::min(hi[i], xb[i] + wstep[i]));
            } else if (wstep[i] == 0) {
                st.xa[i] = xb[i];
            } else if (gl[i] > 0) {
                st.xa[i] = lo[i];
            } else {
                st.xa[i] = hi[i];
            }
            gw += gl[i] * wstep[i];
        }

        double curv = 0;
        for (int k = 0; k < npt; ++k) {
            const double t = point_dot(st, k, wstep);
            curv += hcol[k] * t * t;
        }
        if (pass == 1) curv = -curv;
        if (curv > -gw && curv < -(1 + std::sqrt(2.0)) * gw) {
            const double scale = -gw / curv;
            for (int i = 0; i < n; ++i)
                st.xa[i] = std::max(lo[i], std::min(hi[i], xb[i] + scale * wstep[i]));
            const double h = 0.5 * gw * scale;
            alt_val = h * h;
        } else {
            const double h = gw + 0.5 * curv;
            alt_val = h * h;
        }

        if (pass == 0) {
            for (int i = 0; i < n; ++i) {
                gl[i] = -gl[i];
                xsave[i] = st.xa[i];
            }
            csave = alt_val;
        } else if (csave > alt_val) {
            for (int i = 0; i < n; ++i) st.xa[i] = xsave[i];
            alt_val = csave;
        }
    }
    return AltStep{alpha, alt_val};
}

namespace {

// A provisional point of the rescue, decoded from its identifier: the point is
// xb + paux(1,ip) e_ip + paux(1,iq) e_iq, or paux(2,iq) e_iq when ip == 0
// (one-based coordinates, 0 for none).
struct Provisional {
    int ip, iq;
};

Provisional decode(double pid, int np) {
    const int ip = static_cast<int>(pid);
    const int iq = static_cast<int>(np * pid - ip * np);
    return Provisional{ip, iq};
}

}  // namespace

namespace {

// The rescue: rebuilds B, Z and the model around xb from a
// provisional set of points along the coordinates, exchanges provisional
// points for old ones while the denominators allow, and evaluates the
// provisional points that remain.
class Rescue {
public:
    Rescue(State &st, double delta)
        : st_(st), n_(st.n), npt_(st.npt), mz_(st.mz), nd_(st.nd), np_(st.n + 1),
          sfrac_(0.5 / (st.n + 1)), delta_(delta), w_(st.w), dist_(st.w + st.nd),
          pid_(st.w + st.nd + st.npt), paux0_(st.xn), paux1_(st.xa), lam_(st.lam) {}

    zefra_result run() {
        move_origin_to_xb();
        provisional_factors();
        if (exchange_old_points()) return ZEFRA_SUCCESS;
        return evaluate_provisional_points();
    }

private:
    double &paux(int which, int coord) const {  // one-based coordinate
        return which == 1 ? paux0_[coord - 1] : paux1_[coord - 1];
    }
    double &hx(int i, int j) const {  // one-based element of Hx
        return st_.Hx[packed_index(i - 1, j - 1)];
    }

    // Moves the points, the bounds and the origin so that xb is the origin,
    // with the second derivatives carried into Hx; chooses the provisional
    // step lengths paux along each coordinate.
    void move_origin_to_xb() {
        State &st = st_;
        const double *xb = st.xb;
        const int n = n_, npt = npt_;
        double *w = w_;
        double sumpq = 0;
        for (int k = 0; k < npt; ++k) {
            double distsq = 0;
            for (int j = 0; j < n; ++j) {
                st.y(k, j) -= xb[j];
                distsq += st.y(k, j) * st.y(k, j);
            }
            sumpq += st.mu[k];
            dist_[k] = distsq;
            winc_ = std::max(winc_, distsq);
        }
        std::fill(st.Z, st.Z + static_cast<std::ptrdiff_t>(npt) * mz_, 0.0);

        int ih = 0;
        for (int j = 0; j < n; ++j) {
            w[j] = 0.5 * sumpq * xb[j];
            for (int k = 0; k < npt; ++k) w[j] += st.mu[k] * st.y(k, j);
            for (int i = 0; i <= j; ++i, ++ih) st.Hx[ih] += w[i] * xb[j] + w[j] * xb[i];
        }

        for (int j = 0; j < n; ++j) {
            st.o[j] += xb[j];
            st.lo[j] -= xb[j];
            st.hi[j] -= xb[j];
            st.xb[j] = 0;
            paux0_[j] = std::min(delta_, st.hi[j]);
            paux1_[j] = std::max(-delta_, st.lo[j]);
            if (paux0_[j] + paux1_[j] < 0) std::swap(paux0_[j], paux1_[j]);
            if (std::fabs(paux1_[j]) < 0.5 * std::fabs(paux0_[j])) paux1_[j] = 0.5 * paux0_[j];
            for (int i = 0; i < nd_; ++i) st.b(i, j) = 0;
        }
        fbase_ = st.F[st.kb];
    }

    // Factors of the provisional set: xb, xb + paux0 e_j, xb + paux1 e_j, pairs.
    void provisional_factors() {
        State &st = st_;
        const int n = n_, npt = npt_, np = np_;
        pid_[0] = sfrac_;
        for (int j = 1; j <= n; ++j) {
            const int jp = j + 1, jpn = jp + n;  // one-based point numbers
            const int c = j - 1;
            pid_[jp - 1] = j + sfrac_;
            if (jpn <= npt) {
                pid_[jpn - 1] = static_cast<double>(j) / np + sfrac_;
                const double t = 1.0 / (paux(1, j) - paux(2, j));
                st.b(jp - 1, c) = -t + 1.0 / paux(1, j);
                st.b(jpn - 1, c) = t + 1.0 / paux(2, j);
                st.b(0, c) = -st.b(jp - 1, c) - st.b(jpn - 1, c);
                st.z(0, c) = std::sqrt(2.0) / std::fabs(paux(1, j) * paux(2, j));
                st.z(jp - 1, c) = st.z(0, c) * paux(2, j) * t;
                st.z(jpn - 1, c) = -st.z(0, c) * paux(1, j) * t;
            } else {
                st.b(0, c) = -1.0 / paux(1, j);
                st.b(jp - 1, c) = 1.0 / paux(1, j);
                st.b(j + npt - 1, c) = -0.5 * paux(1, j) * paux(1, j);
            }
        }
        for (int k = 2 * np; k <= npt; ++k) {
            const int iw = static_cast<int>((static_cast<double>(k - np) - 0.5) / n);
            const int ip = k - np - iw * n;
            int iq = ip + iw;
            if (iq > n) iq -= n;
            pid_[k - 1] = ip + static_cast<double>(iq) / np + sfrac_;
            const double t = 1.0 / (paux(1, ip) * paux(1, iq));
            const int c = k - np - 1;
            st.z(0, c) = t;
            st.z(ip, c) = -t;
            st.z(iq, c) = -t;
            st.z(k - 1, c) = t;
        }
    }

    // Lagrange values lam and beta of the old point knew against the current
    // set; the provisional point kold it would best replace, with the
    // denominator den; false when that denominator is too small.
    bool denominator_for(int knew, int &kold, double &beta, double &den) {
        State &st = st_;
        const int n = n_, npt = npt_, mz = mz_;
        double *w = w_, *lam = lam_;
        double *wy = w + npt;  // the old point knew
        for (int j = 0; j < n; ++j) wy[j] = st.y(knew, j);
        for (int k = 0; k < npt; ++k) {
            double sum = 0;
            if (k == st.kb) {
                sum = 0;
            } else if (pid_[k] == 0) {
                for (int j = 0; j < n; ++j) sum += wy[j] * st.y(k, j);
            } else {
                const Provisional p = decode(pid_[k], np_);
                if (p.ip > 0) sum = wy[p.ip - 1] * paux(1, p.ip);
                if (p.iq > 0) sum += wy[p.iq - 1] * paux(p.ip == 0 ? 2 : 1, p.iq);
            }
            w[k] = 0.5 * sum * sum;
        }

        for (int k = 0; k < npt; ++k) {
            double sum = 0;
            for (int j = 0; j < n; ++j) sum += st.b(k, j) * wy[j];
            lam[k] = sum;
        }
        beta = quadratic_model::add_zzt_times(st, w, lam);
        double bsum = 0, distsq = 0;
        for (int j = 0; j < n; ++j) distsq += wy[j] * wy[j];
        for (int j = 0; j < n; ++j) {
            double sum = 0;
            for (int k = 0; k < npt; ++k) sum += st.b(k, j) * w[k];
            bsum += sum * wy[j];
            for (int i = 0; i < n; ++i) sum += st.b(npt + i, j) * wy[i];
            bsum += sum * wy[j];
            lam[npt + j] = sum;
        }
        beta = 0.5 * distsq * distsq + beta - bsum;
        lam[st.kb] += 1;

        den = 0;
        double vlmxsq = 0;  // largest squared Lagrange value
        for (int k = 0; k < npt; ++k) {
            if (pid_[k] != 0) {
                double hdiag = 0;
                for (int j = 0; j < mz; ++j) hdiag += st.z(k, j) * st.z(k, j);
                const double denk = beta * hdiag + lam[k] * lam[k];
                if (denk > den) {
                    kold = k;
                    den = denk;
                }
            }
            vlmxsq = std::max(vlmxsq, lam[k] * lam[k]);
        }
        return den > 0.01 * vlmxsq;
    }

    // Exchanges provisional points for old ones while the denominators allow
    // it, nearest old points first. True when every old point is back (nothing
    // is left to evaluate).
    bool exchange_old_points() {
        State &st = st_;
        const int n = n_, npt = npt_, mz = mz_;
        int nrem = npt;  // provisional points left
        int kold = 0, knew = st.kb;
        double beta = 0, den = 0;
        for (;;) {
            for (int j = 0; j < n; ++j) std::swap(st.b(kold, j), st.b(knew, j));
            for (int j = 0; j < mz; ++j) std::swap(st.z(kold, j), st.z(knew, j));
            pid_[kold] = pid_[knew];
            pid_[knew] = 0;
            dist_[knew] = 0;
            --nrem;
            if (knew != st.kb) {
                std::swap(lam_[kold], lam_[knew]);
                bobyqa_update(st, beta, den, knew);
                if (nrem == 0) return true;
                for (int k = 0; k < npt; ++k) dist_[k] = std::fabs(dist_[k]);
            }

            bool exchanged = false;
            for (;;) {
                // The nearest old point not yet placed or rejected.
                knew = -1;
                double dsqmin = 0;
                for (int k = 0; k < npt; ++k) {
                    if (dist_[k] > 0 && (dsqmin == 0 || dist_[k] < dsqmin)) {
                        knew = k;
                        dsqmin = dist_[k];
                    }
                }
                if (knew < 0) break;
                if (!denominator_for(knew, kold, beta, den)) {
                    dist_[knew] = -dist_[knew] - winc_;  // try the other points first
                    continue;
                }
                exchanged = true;
                break;
            }
            if (!exchanged) return false;
        }
    }

    // The model's value at provisional point kpt (its coordinates xp, xq set).
    double model_value(const Provisional &p, double xp, double xq) const {
        const State &st = st_;
        double vquad = fbase_;
        if (p.ip > 0) vquad += xp * (st.g[p.ip - 1] + 0.5 * xp * hx(p.ip, p.ip));
        if (p.iq > 0) {
            vquad += xq * (st.g[p.iq - 1] + 0.5 * xq * hx(p.iq, p.iq));
            if (p.ip > 0) vquad += xp * xq * hx(p.ip, p.iq);
        }
        for (int k = 0; k < npt_; ++k) {
            double t = 0;
            if (p.ip > 0) t += xp * st.y(k, p.ip - 1);
            if (p.iq > 0) t += xq * st.y(k, p.iq - 1);
            vquad += 0.5 * st.mu[k] * t * t;
        }
        return vquad;
    }

    // Folds the model's error diff at provisional point kpt into g, mu and Hx.
    void update_model(int kpt, double diff) {
        State &st = st_;
        for (int i = 0; i < n_; ++i) st.g[i] += diff * st.b(kpt, i);
        for (int k = 0; k < npt_; ++k) {
            double sum = 0;
            for (int j = 0; j < mz_; ++j) sum += st.z(k, j) * st.z(kpt, j);
            const double t = diff * sum;
            if (pid_[k] == 0) {
                st.mu[k] += t;
                continue;
            }
            const Provisional q = decode(pid_[k], np_);
            if (q.ip == 0) {
                if (q.iq > 0) hx(q.iq, q.iq) += t * paux(2, q.iq) * paux(2, q.iq);
            } else {
                hx(q.ip, q.ip) += t * paux(1, q.ip) * paux(1, q.ip);
                if (q.iq > 0) {
                    hx(q.iq, q.iq) += t * paux(1, q.iq) * paux(1, q.iq);
                    hx(q.ip, q.iq) += t * paux(1, q.ip) * paux(1, q.iq);
                }
            }
        }
    }

    // Evaluates the provisional points that remain and folds them into the model.
    zefra_result evaluate_provisional_points() {
        State &st = st_;
        const int n = n_, npt = npt_;
        const zefra_stopping *stop = st.stop;
        double *point = st.obj->work;  // scaled point, unscaled in place by evaluate
        for (int kpt = 0; kpt < npt; ++kpt) {
            if (pid_[kpt] == 0) continue;
            if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
            if (zefra_stop_evals(stop)) return ZEFRA_MAXEVAL_REACHED;
            if (zefra_stop_time(stop)) return ZEFRA_MAXTIME_REACHED;

            int ih = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i, ++ih)
                    st.Hx[ih] += st.mu[kpt] * st.y(kpt, i) * st.y(kpt, j);
            for (int j = 0; j < n; ++j) st.y(kpt, j) = 0;
            st.mu[kpt] = 0;
            const Provisional p = decode(pid_[kpt], np_);
            double xp = 0, xq = 0;  // the coordinates set
            if (p.ip > 0) {
                xp = paux(1, p.ip);
                st.y(kpt, p.ip - 1) = xp;
            }
            if (p.iq > 0) {
                xq = p.ip == 0 ? paux(2, p.iq) : paux(1, p.iq);
                st.y(kpt, p.iq - 1) = xq;
            }
            const double vquad = model_value(p, xp, xq);

            for (int j = 0; j < n; ++j) st.d[j] = st.y(kpt, j);
            const double f = evaluate(st, st.d, point);
            st.F[kpt] = f;
            if (f < st.F[st.kb]) st.kb = kpt;
            if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
            if (f < stop->stopval) return ZEFRA_STOPVAL_REACHED;
            if (zefra_stop_evals(stop)) return ZEFRA_MAXEVAL_REACHED;
            if (zefra_stop_time(stop)) return ZEFRA_MAXTIME_REACHED;
            // A value that is not a number (or infinite) would poison the model.
            if (!std::isfinite(f)) return ZEFRA_ROUNDOFF_LIMITED;

            update_model(kpt, f - vquad);
            pid_[kpt] = 0;
        }
        return ZEFRA_SUCCESS;
    }

    State &st_;
    const int n_, npt_, mz_, nd_;
    const int np_;          // n + 1
    const double sfrac_;    // the fraction that makes an identifier nonzero
    const double delta_;    // the current radius
    double *w_;             // scratch of nd + npt entries
    double *dist_;          // squared distances of the old points (negative: rejected)
    double *pid_;           // identifiers of the provisional points (0: an old point)
    double *paux0_;         // first step length per coordinate
    double *paux1_;         // second step length per coordinate
    double *lam_;
    double winc_ = 0;       // largest squared distance of an old point
    double fbase_ = 0;      // the value at xb
};

}  // namespace

zefra_result bobyqa_rescue(State &st, double delta) { return Rescue(st, delta).run(); }

}  // namespace zefra::bobyqa_impl
