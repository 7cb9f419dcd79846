"""Turns the results of a comparison run into the tables, the plots and
docs/performance.md.

    analyze.py RESULTS.jsonl REPO_ROOT

Measures (Moré and Wild's convergence test): a solver has solved a problem to
tolerance tau at the first evaluation whose value f satisfies
f - f_ref <= tau * |f(x0) - f_ref| (for constrained problems only points whose
constraint violation is at most 1e-6 count). f_ref is the published minimum;
where a solver reaches a lower value, or one within 1e-5 (relative) above it
(the published values carry six digits), that value is used instead.
The library time per evaluation is (wall time of the run - time inside the
objective and constraints) / evaluations.

The page leads with what a user chooses by: per kind of problem, the Zefra
algorithm with the best data profile against the best peer, then the measured
targets, then the plots (one panel per algorithm class, at most eight lines),
then the tables. The causes of the gaps and their remedies are kept by hand in
bench/compare/notes.md.
"""
import json
import math
import os
import platform
import re
import statistics
import subprocess
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

TAUS = [1e-3, 1e-7]
DF_PREFIX = ("zefra:LN_", "zefra:GN_", "dlib:bobyqa", "gsl:nmsimplex2", "scipy:Nelder-Mead", "scipy:Powell",
             "scipy:COBYLA", "scipy:differential_evolution", "scipy:dual_annealing", "scipy:shgo")
LBFGS10 = "zefra:LD_LBFGS@vector_storage=10"
# Zefra algorithm -> the peers that implement the same method.
COUNTERPARTS = {
    "zefra:LN_NELDERMEAD": ["scipy:Nelder-Mead", "gsl:nmsimplex2"],
    "zefra:LN_SBPLX": ["scipy:Nelder-Mead", "gsl:nmsimplex2"],
    "zefra:LN_PRAXIS": ["scipy:Powell"],
    "zefra:LN_BOBYQA": ["dlib:bobyqa"],
    "zefra:LN_NEWUOA": ["dlib:bobyqa"],
    "zefra:LN_NEWUOA_BOUND": ["dlib:bobyqa"],
    "zefra:LN_COBYLA": ["scipy:COBYLA"],
    "zefra:LD_LBFGS": ["scipy:L-BFGS-B", "dlib:lbfgs", "alglib:lbfgs", "gsl:bfgs2"],
    LBFGS10: ["dlib:lbfgs", "alglib:lbfgs", "scipy:L-BFGS-B"],
    "zefra:LD_VAR1": ["scipy:L-BFGS-B", "dlib:lbfgs"],
    "zefra:LD_VAR2": ["scipy:L-BFGS-B", "dlib:lbfgs"],
    "zefra:LD_TNEWTON": ["scipy:TNC"],
    "zefra:LD_TNEWTON_RESTART": ["scipy:TNC"],
    "zefra:LD_TNEWTON_PRECOND": ["scipy:TNC"],
    "zefra:LD_TNEWTON_PRECOND_RESTART": ["scipy:TNC"],
    "zefra:LD_SLSQP": ["scipy:SLSQP"],
}

# Algorithm classes: one panel each, at most eight lines (the others are in the tables).
LOCAL_CLASSES = {
    "df": [
        ("Simplex and direct search", ["zefra:LN_NELDERMEAD", "zefra:LN_SBPLX", "zefra:LN_PRAXIS",
                                       "scipy:Nelder-Mead", "scipy:Powell", "gsl:nmsimplex2"]),
        ("Quadratic and linear models (trust region)", ["zefra:LN_BOBYQA", "zefra:LN_NEWUOA", "zefra:LN_NEWUOA_BOUND",
                                                        "zefra:LN_COBYLA", "dlib:bobyqa", "scipy:COBYLA"]),
    ],
    "gb": [
        ("Quasi-Newton (limited memory)", ["zefra:LD_LBFGS", LBFGS10, "zefra:LD_VAR1", "zefra:LD_VAR2",
                                           "dlib:lbfgs", "alglib:lbfgs", "scipy:L-BFGS-B", "gsl:bfgs2"]),
        ("Truncated Newton", ["zefra:LD_TNEWTON", "zefra:LD_TNEWTON_RESTART", "zefra:LD_TNEWTON_PRECOND",
                              "zefra:LD_TNEWTON_PRECOND_RESTART", "scipy:TNC"]),
        ("SQP and conservative approximations", ["zefra:LD_SLSQP", "zefra:LD_MMA", "zefra:LD_CCSAQ", "scipy:SLSQP",
                                                 "scipy:trust-constr", "scipy:BFGS"]),
    ],
    "con": [
        ("Derivative-free", ["zefra:LN_COBYLA", "zefra:LN_AUGLAG", "zefra:LN_AUGLAG_EQ", "scipy:COBYLA"]),
        ("Gradient-based", ["zefra:LD_SLSQP", "zefra:LD_MMA", "zefra:LD_CCSAQ", "zefra:LD_AUGLAG",
                            "zefra:LD_AUGLAG_EQ", "scipy:SLSQP", "scipy:trust-constr"]),
    ],
}
SCIPY_GLOBAL = ["scipy:differential_evolution", "scipy:dual_annealing", "scipy:shgo"]
GLOBAL_CLASSES = [
    ("Deterministic: rectangle division and space-filling curve",
     ["zefra:GN_DIRECT", "zefra:GN_DIRECT_L", "zefra:GN_ORIG_DIRECT", "zefra:GN_ORIG_DIRECT_L", "zefra:GN_AGS"]
     + SCIPY_GLOBAL),
    ("Stochastic search", ["zefra:GN_DIRECT_L_RAND", "zefra:GN_CRS2_LM", "zefra:GN_ISRES", "zefra:GN_ESCH"]
     + SCIPY_GLOBAL),
    ("Multistart and branch-and-bound with local searches",
     ["zefra:GN_MLSL", "zefra:GN_MLSL_LDS", "zefra:GD_MLSL_LDS", "zefra:GD_STOGO", "zefra:GD_STOGO_RAND"] + SCIPY_GLOBAL),
]
SCALING_CLASSES = [
    ("Quasi-Newton", LOCAL_CLASSES["gb"][0][1]),
    ("Truncated Newton", LOCAL_CLASSES["gb"][1][1]),
    ("SQP and conservative approximations", LOCAL_CLASSES["gb"][2][1]),
    ("Simplex and direct search", LOCAL_CLASSES["df"][0][1]),
    ("Quadratic and linear models", LOCAL_CLASSES["df"][1][1]),
]


def is_df(s):
    return s.startswith(DF_PREFIX)


def short(s):
    name = s.replace("zefra:", "Zefra ").replace("scipy:", "SciPy ").replace("dlib:", "dlib ").replace(
        "gsl:", "GSL ").replace("alglib:", "ALGLIB ")
    if "@" in name:
        base, settings = name.split("@", 1)
        name = "%s (%s)" % (base, ", ".join(settings.split("@")))
    return name


def load(path):
    meta, runs, scal, glob = {}, [], [], []
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            r = json.loads(line)
            if r["mode"] == "meta":
                meta = r
            elif r["mode"] == "problem":
                runs.append(r)
            elif r["mode"] == "global":
                glob.append(r)
            else:
                scal.append(r)
    return meta, runs, scal, glob


def references(runs):
    """f_ref, f(x0) scale and n per problem; problems whose data look wrong."""
    byp = defaultdict(list)
    for r in runs:
        byp[r["problem"]].append(r)
    ref, warn = {}, []
    for p, rs in byp.items():
        info = next((r for r in rs if r.get("fx0") is not None), None)
        if info is None:
            continue
        fstar, fam = info["fstar"], info["family"]
        bests = [r["best"] for r in rs if r.get("status") == "ok" and r.get("best") is not None]
        fref = fstar
        if bests:
            b = min(bests)
            low = fstar - 1e-5 * max(1.0, abs(fstar))
            if b < low:
                warn.append("%s: a solver reached %.9g, below the published minimum %.9g" % (p, b, fstar))
                fref = b
            elif fam in ("mgh", "global") and (b < fstar or (fstar != 0 and b <= fstar + 1e-5 * abs(fstar))):
                # unconstrained: published values carry six digits. With bounds or
                # constraints a value a little below f* comes from a point a little
                # outside, and f* stays.
                fref = b
        scale = abs(info["fx0"] - fref) or 1.0
        ref[p] = {"fref": fref, "scale": scale, "n": info["n"], "family": fam, "fstar": fstar}
    return ref, warn


def instance(r):
    """A global run counts per problem and seed."""
    return r["problem"] + ("/%d" % r["seed"] if "seed" in r else "")


def measures(r, ref):
    """Evaluations to each tau (None: not reached), accuracy and microseconds per evaluation."""
    R = ref.get(r["problem"])
    out = {"solver": r["solver"], "problem": instance(r), "status": r.get("status"), "nevals": r.get("nevals", 0)}
    if "seed" in r:
        out["seed"] = r["seed"]
    if R is None:
        return out
    out["family"] = R["family"]
    out["n"] = R["n"]
    for tau in TAUS:
        k = None
        if r.get("status") == "ok":
            for e, v in r["trace"]:
                if v is not None and v - R["fref"] <= tau * R["scale"]:
                    k = e
                    break
        out["evals_%g" % tau] = k
    b = r.get("best")
    if r.get("status") == "ok" and b is not None:
        out["accuracy"] = max((b - R["fref"]) / R["scale"], 1e-17)
    else:
        out["accuracy"] = None
    if r.get("status") == "ok" and r.get("nevals"):
        out["us_per_eval"] = max(r["wall"] - r["user"], 0.0) / r["nevals"] * 1e6
    else:
        out["us_per_eval"] = None
    return out


def gmean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else None


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt(v, d=1):
    if v is None:
        return "—"
    if v >= 100:
        return "%.0f" % v
    return ("%." + str(d) + "f") % v


def ratio_text(v):
    if v is None:
        return "—"
    return "%.2g×" % v if v < 0.1 else "%.2f×" % v if v < 10 else "%.0f×" % v


def subsets(M, solvers_all):
    """The comparison groups: (title, key, solvers, problems)."""
    probs = defaultdict(set)
    for m in M:
        if "family" in m:
            probs[m["family"] if "seed" not in m else "global-runs"].add(m["problem"])
    supported = defaultdict(set)
    for m in M:
        if m.get("status") == "ok" and "family" in m:
            supported[m["solver"]].add(m["family"] if "seed" not in m else "global-runs")
    groups = []
    unc = sorted(probs["mgh"])
    bnd = sorted(probs["box"] | probs["global"])
    hs = sorted(probs["hs"])
    df = [s for s in solvers_all if is_df(s)]
    gb = [s for s in solvers_all if not is_df(s)]
    auglag = [s for s in solvers_all if "AUGLAG" in s]
    groups.append(("Derivative-free, unconstrained (Moré–Garbow–Hillstrom)", "df-unc",
                   [s for s in df if "mgh" in supported[s] and s not in auglag], unc))
    groups.append(("Derivative-free, bound-constrained (box and global sets)", "df-box",
                   [s for s in df if supported[s] & {"box", "global"} and s not in auglag], bnd))
    groups.append(("Gradient-based, unconstrained (Moré–Garbow–Hillstrom)", "gb-unc",
                   [s for s in gb if "mgh" in supported[s] and s not in auglag], unc))
    groups.append(("Gradient-based, bound-constrained (box and global sets)", "gb-box",
                   [s for s in gb if supported[s] & {"box", "global"} and s not in auglag], bnd))
    groups.append(("Constrained (Hock–Schittkowski)", "con", [s for s in solvers_all if "hs" in supported[s]], hs))
    groups.append(("Global methods (Dixon–Szegő set, every seed)", "global",
                   [s for s in solvers_all if "global-runs" in supported[s]], sorted(probs["global-runs"])))
    return groups


ZEFRA_COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#17becf", "#e377c2", "#bcbd22"]
PEER_COLORS = ["black", "dimgray", "saddlebrown", "darkolivegreen", "midnightblue", "darkmagenta", "teal", "darkred"]
PEER_STYLES = ["--", ":", "-.", (0, (5, 1, 1, 1, 1, 1))]


def style(solvers):
    """Zefra: solid coloured lines; peers: dark dashed or dotted lines."""
    st = {}
    zs = [s for s in solvers if s.startswith("zefra:")]
    ps = [s for s in solvers if not s.startswith("zefra:")]
    for i, s in enumerate(zs):
        st[s] = dict(color=ZEFRA_COLORS[i % len(ZEFRA_COLORS)], lw=2.0, ls="-")
    for i, s in enumerate(ps):
        st[s] = dict(color=PEER_COLORS[i % len(PEER_COLORS)], lw=1.6, ls=PEER_STYLES[i % len(PEER_STYLES)])
    return st


def data_profile(ax, solvers, st, probs, idx, key, factor, title):
    lo = 0.25
    alphas = [lo * (factor / lo) ** (i / 300.0) for i in range(301)]
    for s in solvers:
        need = sorted(m[key] / (m["n"] + 1) for m in (idx.get((s, p)) for p in probs) if m and m.get(key) is not None)
        ys, k = [], 0
        for al in alphas:
            while k < len(need) and need[k] <= al:
                k += 1
            ys.append(k / max(len(probs), 1))
        ax.plot(alphas, ys, label=short(s), **st[s])
    ax.set_xscale("log", base=2)
    ax.set_xlabel("evaluations / (n + 1)")
    ax.set_ylabel("fraction solved")
    ax.set_title(title, fontsize=10)
    ax.set_ylim(0, 1.02)
    ax.grid(alpha=0.3)


def profiles_png(rows, cols, idx, factor, path, title):
    """rows: (class title, solvers); cols: (column title, problems, tau). One legend per row."""
    fig, axes = plt.subplots(len(rows), len(cols), figsize=(4.4 * len(cols) + 3.2, 3.5 * len(rows) + 0.7),
                             squeeze=False)
    for i, (ctitle, solvers) in enumerate(rows):
        st = style(solvers)  # one style per solver across the row, whose legend it shares
        for j, (gtitle, probs, tau) in enumerate(cols):
            ss = [s for s in solvers if any((s, p) in idx and idx[(s, p)].get("status") == "ok" for p in probs)]
            data_profile(axes[i][j], ss, st, probs, idx, "evals_%g" % tau, factor,
                         "%s\n%s, τ = %g" % (ctitle, gtitle, tau))
        handles, labels = axes[i][0].get_legend_handles_labels()
        for j in range(1, len(cols)):
            h, l = axes[i][j].get_legend_handles_labels()
            for hh, ll in zip(h, l):
                if ll not in labels:
                    handles.append(hh)
                    labels.append(ll)
        axes[i][-1].legend(handles, labels, loc="center left", bbox_to_anchor=(1.02, 0.5), fontsize=9)
    fig.suptitle(title, fontsize=13)
    fig.tight_layout()
    fig.savefig(path, dpi=72)
    plt.close(fig)


def scaling(scal):
    """(solver, n, box) -> best microseconds per evaluation over the repeats, and
    (solver, n, box) -> (best microseconds per SQP iteration, iterations) for SLSQP."""
    t, it, best = {}, {}, {}
    for r in scal:
        if r.get("status") != "ok" or not r.get("nevals"):
            continue
        lib = max(r["wall"] - r["user"], 0)
        k = (r["solver"], r["n"], bool(r.get("box")))
        t[k] = min(t.get(k, math.inf), lib / r["nevals"] * 1e6)
        if r.get("best") is not None:
            best[k] = r["best"]
        if r.get("iterations"):
            v = lib / r["iterations"] * 1e6
            if k not in it or v < it[k][0]:
                it[k] = (v, r["iterations"], r["nevals"])
    return t, it, best


def scaling_png(t, path):
    fig, axes = plt.subplots(2, 3, figsize=(20, 11))
    axes = [a for row in axes for a in row]
    for ax, (ctitle, solvers) in zip(axes, SCALING_CLASSES):
        ss = [s for s in solvers if any(k[0] == s and not k[2] for k in t)]
        st = style(ss)
        for s in ss:
            pts = sorted((n, v) for (s2, n, box), v in t.items() if s2 == s and not box)
            ax.plot([p[0] for p in pts], [p[1] for p in pts], marker="o", ms=3, label=short(s), **st[s])
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("n (extended Rosenbrock)")
        ax.set_ylabel("library µs per evaluation")
        ax.set_title(ctitle, fontsize=11)
        ax.grid(alpha=0.3, which="both")
        ax.legend(loc="upper left", fontsize=8)
    for ax in axes[len(SCALING_CLASSES):]:
        ax.axis("off")
    fig.suptitle("Library time per evaluation against n (wall time minus the time in the objective)", fontsize=13)
    fig.tight_layout()
    fig.savefig(path, dpi=72)
    plt.close(fig)


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = ", %.0f GiB" % (kb / 2**20)
    except (OSError, ValueError):
        pass
    osname = platform.platform()
    try:
        with open("/etc/os-release") as f:
            osname = re.search(r'PRETTY_NAME="([^"]+)"', f.read()).group(1)
    except (OSError, AttributeError):
        pass

    def ver(pkg):
        try:
            return subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True,
                                  text=True).stdout.strip() or "?"
        except OSError:
            return "?"

    cc = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[:1]
    return ("%s, %d cores%s, %s; %s; SciPy %s, dlib %s, GSL %s, ALGLIB %s" %
            (cpu, os.cpu_count() or 0, mem, osname, cc[0] if cc else "c++", ver("python3-scipy"), ver("libdlib-dev"),
             ver("libgsl-dev"), ver("libalglib-dev")))


def behind(z, peers, probs, idx):
    """How Zefra solver z compares with each peer of its kind (derivative-free or
    not) on the group's problems: evaluations against every such peer, library
    time per evaluation against the peers that implement the same method."""
    gaps = []
    for pr in peers:
        if is_df(pr) != is_df(z) and not z.startswith("zefra:G"):
            continue
        for tau in TAUS:
            key = "evals_%g" % tau
            common = [p for p in probs if idx.get((z, p), {}).get(key) and idx.get((pr, p), {}).get(key)]
            if len(common) >= 3:
                ratio = gmean([idx[(z, p)][key] / idx[(pr, p)][key] for p in common])
                if ratio >= 1.25:
                    gaps.append(dict(kind="evaluations", zefra=z, peer=pr, tau=tau, ratio=ratio, count=len(common),
                                     problems=common))
            nz = sum(1 for p in probs if idx.get((z, p), {}).get(key))
            npr = sum(1 for p in probs if idx.get((pr, p), {}).get(key))
            if npr - nz >= max(2, 0.1 * len(probs)):
                gaps.append(dict(kind="solved", zefra=z, peer=pr, tau=tau, ratio=(npr + 1) / (nz + 1), count=npr - nz,
                                 detail="%d vs %d of %d" % (nz, npr, len(probs))))
        common = [p for p in probs if idx.get((z, p), {}).get("us_per_eval") and idx.get((pr, p), {}).get("us_per_eval")]
        if len(common) >= 3 and pr in COUNTERPARTS.get(z, []):
            ratio = statistics.median([idx[(z, p)]["us_per_eval"] / idx[(pr, p)]["us_per_eval"] for p in common])
            if ratio >= 1.25:
                gaps.append(dict(kind="time", zefra=z, peer=pr, ratio=ratio, count=len(common),
                                 detail="%.2f vs %.2f µs" % (med([idx[(z, p)]["us_per_eval"] for p in common]),
                                                             med([idx[(pr, p)]["us_per_eval"] for p in common]))))
    return gaps


def gap_text(g):
    if g["kind"] == "evaluations":
        return "%.1f× the evaluations of %s to τ=%g (geometric mean, %d problems both solve)" % (
            g["ratio"], short(g["peer"]), g["tau"], g["count"])
    if g["kind"] == "solved":
        return "solves fewer problems than %s to τ=%g (%s)" % (short(g["peer"]), g["tau"], g["detail"])
    return "%.1f× the library time per evaluation of %s (median ratio over %d problems; medians %s)" % (
        g["ratio"], short(g["peer"]), g["count"], g["detail"])


def profile_score(s, probs, idx, factor, tau=1e-3):
    """Area under the data profile on a log budget axis (1 = every problem at once)."""
    key = "evals_%g" % tau
    lo = 0.25
    total = 0.0
    for p in probs:
        m = idx.get((s, p))
        if m and m.get(key) is not None:
            need = max(m[key] / (m["n"] + 1), lo)
            total += 1 - math.log(need / lo) / math.log(factor / lo)
    return total / max(len(probs), 1)


def pick_fastest(ranked, probs, idx, factor):
    """Among the solvers whose profile area is within 1% of the best one, the one
    with the lowest median library time per evaluation goes first."""
    top = profile_score(ranked[0], probs, idx, factor)
    close = [s for s in ranked if profile_score(s, probs, idx, factor) >= 0.99 * top]
    lib = lambda s: med([idx.get((s, p), {}).get("us_per_eval") for p in probs]) or math.inf  # noqa: E731
    first = min(close, key=lib)
    return [first] + [s for s in ranked if s != first]


def solved(s, probs, idx, tau):
    return sum(1 for p in probs if idx.get((s, p), {}).get("evals_%g" % tau))


def head_to_head(z, pr, probs, idx):
    """Evaluations to 1e-3 (geometric mean over the problems both solve) and
    library time per evaluation (median of the ratios), Zefra / peer."""
    key = "evals_0.001"
    common = [p for p in probs if idx.get((z, p), {}).get(key) and idx.get((pr, p), {}).get(key)]
    ev = gmean([idx[(z, p)][key] / idx[(pr, p)][key] for p in common])
    both = [p for p in probs if idx.get((z, p), {}).get("us_per_eval") and idx.get((pr, p), {}).get("us_per_eval")]
    tm = statistics.median([idx[(z, p)]["us_per_eval"] / idx[(pr, p)]["us_per_eval"] for p in both]) if both else None
    return ev, len(common), tm


def storage_advice(unc, idx, plain):
    """When to set a smaller vector storage for L-BFGS, with this run's figures."""
    z, z10 = "zefra:LD_LBFGS", LBFGS10
    both = [p for p in unc if idx.get((z, p), {}).get("us_per_eval") and idx.get((z10, p), {}).get("us_per_eval")]
    if not both:
        return ""
    tm = statistics.median([idx[(z, p)]["us_per_eval"] / idx[(z10, p)]["us_per_eval"] for p in both])
    key = "evals_0.001"
    common = [p for p in unc if idx.get((z, p), {}).get(key) and idx.get((z10, p), {}).get(key)]
    ev = gmean([idx[(z, p)][key] / idx[(z10, p)][key] for p in common])
    at = ["%s at n = %d" % (ratio_text(plain[(z, n)] / plain[(z10, n)]), n)
          for n in sorted({n for (s, n) in plain if s == z}) if (z10, n) in plain and plain[(z10, n)] > 0]
    return ("**L-BFGS storage.** `LD_LBFGS` keeps max(⌊1310720 / n⌋, 10) pairs by default, so a run of up to that "
            "many iterations keeps every pair and its iteration k costs O(k·n). On the Moré–Garbow–Hillstrom set the "
            "default takes %s the library time per evaluation of `vector_storage` = 10 (median over %d problems), "
            "for %s its evaluations to τ = 1e-3 (geometric mean over %d problems both solve; %d against %d solved); "
            "on extended Rosenbrock %s. Set `vector_storage` = 10 (the common choice elsewhere) when the objective "
            "is cheap; keep the default when evaluations are expensive and the extra pairs save some.\n" % (
                ratio_text(tm), len(both), ratio_text(ev), len(common), solved(z, unc, idx, 1e-3),
                solved(z10, unc, idx, 1e-3), ", ".join(at)))


def main():
    path, root = sys.argv[1], sys.argv[2]
    meta, runs, scal, glob = load(path)
    factor = meta.get("budget_factor", 500)
    gfactor = meta.get("global_budget_factor", factor)
    ref, warn = references(runs + glob)
    M = [measures(r, ref) for r in runs + glob]
    idx = {(m["solver"], m["problem"]): m for m in M}
    statuses = defaultdict(set)
    for m in M:
        statuses[m["solver"]].add(m["status"])
    not_built = sorted(s for s, st in statuses.items() if st <= {"not_built", "unsupported"} and "not_built" in st)
    solvers_all = sorted(s for s in statuses if s not in not_built)
    solvers_all.sort(key=lambda s: (not s.startswith("zefra:"), s))
    groups = subsets(M, solvers_all)
    gmap = {g[1]: g for g in groups}

    outdir = os.path.join(root, "docs", "performance")
    os.makedirs(outdir, exist_ok=True)
    for old in ("derivative-free.png", "gradient-based.png", "constrained.png", "global.png",
                "time-per-evaluation.png"):
        if os.path.exists(os.path.join(outdir, old)):
            os.remove(os.path.join(outdir, old))
    pngs = []
    for fname, title, kind, keys in [
            ("derivative-free", "Derivative-free local methods", "df", ["df-unc", "df-box"]),
            ("gradient-based", "Gradient-based local methods", "gb", ["gb-unc", "gb-box"]),
            ("constrained", "Nonlinearly constrained problems", "con", ["con"])]:
        cols = [(gmap[k][0].split(", ")[-1].split(" (")[0].capitalize() if k != "con" else "Hock–Schittkowski",
                 gmap[k][3], tau) for k in keys for tau in TAUS if gmap[k][3]]
        rows = [(c, [s for s in ss if s in solvers_all]) for c, ss in LOCAL_CLASSES[kind]]
        rows = [r for r in rows if r[1]]
        if rows and cols:
            profiles_png(rows, cols, idx, factor, os.path.join(outdir, fname + ".png"), title)
            pngs.append((title, "performance/%s.png" % fname))
    gprobs = gmap["global"][3]
    if gprobs:
        rows = [(c, [s for s in ss if s in solvers_all]) for c, ss in GLOBAL_CLASSES]
        cols = [("Dixon–Szegő set × %d seeds" % len(meta.get("seeds", [1])), gprobs, tau) for tau in TAUS]
        profiles_png([r for r in rows if r[1]], cols, idx, gfactor, os.path.join(outdir, "global.png"),
                     "Global methods against SciPy's global methods")
        pngs.append(("Global methods against SciPy's global methods", "performance/global.png"))
    t, it, sbest = scaling(scal)
    if t:
        scaling_png(t, os.path.join(outdir, "time-per-evaluation.png"))

    # ---- what to use: per kind of problem, the best Zefra algorithm and the best peer
    kinds = [("df-unc", "Unconstrained, no derivatives"), ("df-box", "Bound-constrained, no derivatives"),
             ("gb-unc", "Unconstrained, with gradients"), ("gb-box", "Bound-constrained, with gradients"),
             ("con", "Nonlinear constraints"), ("global-gn", "Global, in a box, no derivatives"),
             ("global-gd", "Global, in a box, with gradients (SciPy's without)")]
    W = ["| Kind of problem | Zefra's best | solved τ=1e-3 | best peer | solved τ=1e-3 | Zefra's evaluations / peer's "
         "| Zefra's library time per evaluation / peer's | runner-up in Zefra |",
         "|---|---|---|---|---|---|---|---|"]
    advice = []
    for key, label in kinds:
        gkey = key.split("-g")[0] if key.startswith("global") else key
        if gkey not in gmap or not gmap[gkey][2]:
            continue
        title, _, solvers, probs = gmap[gkey]
        gf = gfactor if gkey == "global" else factor
        zs = [s for s in solvers if s.startswith("zefra:")]
        if key == "global-gn":
            zs = [s for s in zs if s.startswith("zefra:GN_")]
        elif key == "global-gd":
            zs = [s for s in zs if s.startswith("zefra:GD_")]
        ps = [s for s in solvers if not s.startswith("zefra:")]
        if not zs or not ps:
            continue
        zs.sort(key=lambda s: -profile_score(s, probs, idx, gf))
        ps.sort(key=lambda s: -profile_score(s, probs, idx, gf))
        zs = pick_fastest(zs, probs, idx, gf)
        ps = pick_fastest(ps, probs, idx, gf)
        z, pr = zs[0], ps[0]
        ev, nc, tm = head_to_head(z, pr, probs, idx)
        W.append("| %s | %s | %d/%d | %s | %d/%d | %s (%d problems) | %s | %s |" % (
            label, short(z), solved(z, probs, idx, 1e-3), len(probs), short(pr), solved(pr, probs, idx, 1e-3),
            len(probs), ratio_text(ev), nc, ratio_text(tm), short(zs[1]) if len(zs) > 1 else "—"))
        advice.append((label, z, pr, ev, tm, probs))

    # ---- tables
    L = []
    all_gaps = []
    for title, key, solvers, probs in groups:
        if not solvers or not probs:
            continue
        unit = "runs" if key == "global" else "problems"
        L.append("### %s — %d %s\n" % (title, len(probs), unit))
        L.append("| Solver | solved τ=1e-3 | solved τ=1e-7 | median evals/(n+1) to 1e-3 | median evals/(n+1) to 1e-7 "
                 "| median accuracy | library µs/eval (median) | Where Zefra is behind |")
        L.append("|---|---|---|---|---|---|---|---|")
        peers = [s for s in solvers if not s.startswith("zefra:")]
        for s in solvers:
            ms = [idx.get((s, p), {}) for p in probs]
            unsup = sum(1 for m in ms if m.get("status") in ("unsupported", None))
            cells = [short(s)]
            for tau in TAUS:
                k = sum(1 for m in ms if m.get("evals_%g" % tau))
                cells.append("%d/%d" % (k, len(probs)) + (" (%d not supported)" % unsup if unsup and tau == 1e-3 else ""))
            for tau in TAUS:
                cells.append(fmt(med([m["evals_%g" % tau] / (m["n"] + 1) for m in ms if m.get("evals_%g" % tau)])))
            acc = med([m.get("accuracy") for m in ms])
            cells.append("%.0e" % acc if acc is not None else "—")
            cells.append(fmt(med([m.get("us_per_eval") for m in ms]), 2))
            if s.startswith("zefra:"):
                gs = behind(s, peers, probs, idx)
                for g in gs:
                    g["group"] = title
                all_gaps.extend(gs)
                gs.sort(key=lambda g: (g["kind"] != "solved", -g["ratio"]))
                cells.append("; ".join(gap_text(g) for g in gs[:3]) + (" (+%d more)" % (len(gs) - 3) if len(gs) > 3 else "")
                             if gs else "—")
            else:
                cells.append("")
            L.append("| " + " | ".join(cells) + " |")
        L.append("")

    # counterparts: the same method in a peer, on every group where both ran
    C = ["| Zefra | peer | group | evals ratio τ=1e-3 | evals ratio τ=1e-7 | µs/eval Zefra | µs/eval peer |",
         "|---|---|---|---|---|---|---|"]
    for z, prs in COUNTERPARTS.items():
        for pr in prs:
            for title, key, solvers, probs in groups:
                if z not in solvers or pr not in solvers:
                    continue
                cells = [short(z), short(pr), title.split(" (")[0]]
                for tau in TAUS:
                    kk = "evals_%g" % tau
                    common = [p for p in probs if idx.get((z, p), {}).get(kk) and idx.get((pr, p), {}).get(kk)]
                    r = gmean([idx[(z, p)][kk] / idx[(pr, p)][kk] for p in common])
                    cells.append("%.2f (%d)" % (r, len(common)) if r else "—")
                common = [p for p in probs if idx.get((z, p), {}).get("us_per_eval") and idx.get((pr, p), {}).get("us_per_eval")]
                cells.append(fmt(med([idx[(z, p)]["us_per_eval"] for p in common]), 2))
                cells.append(fmt(med([idx[(pr, p)]["us_per_eval"] for p in common]), 2))
                C.append("| " + " | ".join(cells) + " |")

    # scaling table (without the box)
    S = []
    plain = {(s, n): v for (s, n, box), v in t.items() if not box}
    if plain:
        ns = sorted({n for _, n in plain})
        S.append("| Solver | " + " | ".join("n=%d" % n for n in ns) + " | growth exponent (last two n) |")
        S.append("|---|" + "---|" * (len(ns) + 1))
        for s in sorted({s for s, _ in plain}, key=lambda s: (is_df(s), not s.startswith("zefra:"), s)):
            pts = sorted((n, v) for (s2, n), v in plain.items() if s2 == s)
            cells = [short(s)] + [fmt(plain.get((s, n)), 2) if (s, n) in plain else "" for n in ns]
            if len(pts) >= 2 and pts[-2][1] > 0:
                e = math.log(pts[-1][1] / pts[-2][1]) / math.log(pts[-1][0] / pts[-2][0])
                cells.append("%.2f" % e)
            else:
                cells.append("—")
            S.append("| " + " | ".join(cells) + " |")
        for z, prs in COUNTERPARTS.items():
            for pr in prs:
                common = sorted(n for (s, n) in plain if s == z and (pr, n) in plain)
                if common:
                    n = common[-1]
                    r = plain[(z, n)] / plain[(pr, n)] if plain[(pr, n)] > 0 else 0
                    if r >= 1.25:
                        all_gaps.append(dict(kind="scaling", zefra=z, peer=pr, ratio=r, count=n, group="scaling",
                                             detail="%.2f vs %.2f µs at n=%d" % (plain[(z, n)], plain[(pr, n)], n)))

    all_gaps.sort(key=lambda g: -g["ratio"])

    def gap_line(g):
        if g["kind"] == "scaling":
            return "- %s: %.1f× the library time per evaluation of %s in the scaling run (%s)" % (
                short(g["zefra"]), g["ratio"], short(g["peer"]), g["detail"])
        return "- %s (%s): %s" % (short(g["zefra"]), g["group"].split(" (")[0], gap_text(g))

    same = [g for g in all_gaps if g["peer"] in COUNTERPARTS.get(g["zefra"], [])]
    G = ["Against a peer's implementation of the same method:\n"] + [gap_line(g) for g in same[:12]]
    if not same:
        G.append("- none at 1.25× or more")

    # ---- the targets, each a ratio measured in this run beside the peer
    T = []
    # L-BFGS at 10 pairs against dlib's and ALGLIB's 10 pairs
    lb_ns = sorted({n for (s, n) in plain if s == LBFGS10})
    if lb_ns:
        T.append("### L-BFGS at `vector_storage` = 10 against dlib's and ALGLIB's L-BFGS (10 pairs)\n")
        T.append("Target: at most 0.7× dlib's and ALGLIB's library time per evaluation at every n. Extended "
                 "Rosenbrock, %s evaluations or %s s per run, the three solvers run one at a time after the other "
                 "scaling runs, the best of three; the default storage "
                 "(`vector_storage` = 0, from the other scaling runs) for comparison.\n" % (
                     meta.get("grad_eval", "?"), meta.get("maxtime", "?")))
        T.append("| n | Zefra LD_LBFGS, storage 10 (µs/eval) | default storage | dlib | ALGLIB | Zefra / dlib | "
                 "Zefra / ALGLIB | target met |")
        T.append("|---|---|---|---|---|---|---|---|")
        for n in lb_ns:
            z = plain.get((LBFGS10, n))
            d = plain.get(("dlib:lbfgs", n))
            a = plain.get(("alglib:lbfgs", n))
            rd = z / d if z and d else None
            ra = z / a if z and a else None
            met = "yes" if rd is not None and ra is not None and rd <= 0.7 and ra <= 0.7 else "no"
            T.append("| %d | %s | %s | %s | %s | %s | %s | %s |" % (
                n, fmt(z, 2), fmt(plain.get(("zefra:LD_LBFGS", n)), 2), fmt(d, 2), fmt(a, 2), ratio_text(rd),
                ratio_text(ra), met))
        unc = gmap["gb-unc"][3]
        rows = []
        for pr in ("dlib:lbfgs", "alglib:lbfgs"):
            for z in (LBFGS10, "zefra:LD_LBFGS"):
                both = [p for p in unc if idx.get((z, p), {}).get("us_per_eval") and idx.get((pr, p), {}).get("us_per_eval")]
                if both:
                    r = statistics.median([idx[(z, p)]["us_per_eval"] / idx[(pr, p)]["us_per_eval"] for p in both])
                    rows.append("%s against %s: %s (median over %d problems)" % (short(z), short(pr), ratio_text(r),
                                                                                 len(both)))
        if rows:
            T.append("\nOn the Moré–Garbow–Hillstrom set, library time per evaluation: " + "; ".join(rows) + ".\n")
    # SLSQP per SQP iteration against SciPy
    sl = sorted({(n, box) for (s, n, box) in it if s == "zefra:LD_SLSQP" and n in (100, 300, 1000)})
    if sl:
        T.append("### SLSQP per iteration against SciPy's SLSQP\n")
        T.append("Target: below SciPy's time per iteration at n = 100, 300 and 1000, bounded and unbounded. Per SQP "
                 "iteration, not per evaluation: Zefra's SLSQP evaluates an accepted point once more for its "
                 "gradient when the line search took more than one step, which SciPy does not count as an "
                 "evaluation. Extended Rosenbrock, unbounded and in the box −2 ≤ x ≤ 0.5 (odd coordinates), "
                 "−2 ≤ x ≤ 2 (even ones); each run stops after %s evaluations or %s s (n = 100, 300, 1000); library "
                 "time (wall time minus the objective) over the iterations of the run.\n" % (
                     meta.get("grad_eval", "?"),
                     ", ".join(str(v) for k, v in sorted(meta.get("slsqp_maxtime", {}).items(), key=lambda kv: int(kv[0])))
                     if isinstance(meta.get("slsqp_maxtime"), dict) else meta.get("slsqp_maxtime", "?")))
        T.append("| n | bounds | Zefra ms/iteration (iterations) | SciPy ms/iteration (iterations) | Zefra / SciPy | "
                 "target met |")
        T.append("|---|---|---|---|---|---|")
        for n, box in sorted(sl, key=lambda k: (k[1], k[0])):
            z = it.get(("zefra:LD_SLSQP", n, box))
            p = it.get(("scipy:SLSQP", n, box))
            r = z[0] / p[0] if z and p else None
            T.append("| %d | %s | %s (%d) | %s | %s | %s |" % (
                n, "box" if box else "none", fmt(z[0] / 1e3, 2), z[1],
                "%s (%d)" % (fmt(p[0] / 1e3, 2), p[1]) if p else "—", ratio_text(r),
                "—" if r is None else ("yes" if r < 1 else "no")))
        T.append("")
    # bounded NEWUOA against BOBYQA
    nb = "zefra:LN_NEWUOA_BOUND"
    if nb in solvers_all:
        T.append("### Bounded NEWUOA against BOBYQA\n")
        T.append("For bounded problems `LN_BOBYQA` is the choice: `LN_NEWUOA_BOUND` solves each subproblem with an "
                 "MMA run. Library time per evaluation, Zefra's `LN_NEWUOA_BOUND` over the other solver's:\n")
        T.append("| against | bound-constrained set (median ratio) | extended Rosenbrock in the box: " +
                 " | ".join("n=%d" % n for n in sorted({n for (s, n, box) in t if s == nb and box})) + " |")
        bns = sorted({n for (s, n, box) in t if s == nb and box})
        T.append("|---|---|" + "---|" * len(bns))
        box_probs = gmap["df-box"][3]
        for pr in ("zefra:LN_BOBYQA", "dlib:bobyqa"):
            both = [p for p in box_probs if idx.get((nb, p), {}).get("us_per_eval") and idx.get((pr, p), {}).get("us_per_eval")]
            r = statistics.median([idx[(nb, p)]["us_per_eval"] / idx[(pr, p)]["us_per_eval"] for p in both]) if both else None
            cells = [short(pr), "%s (%d problems; %s against %s µs)" % (
                ratio_text(r), len(both), fmt(med([idx[(nb, p)]["us_per_eval"] for p in both]), 2),
                fmt(med([idx[(pr, p)]["us_per_eval"] for p in both]), 2)) if both else "—"]
            for n in bns:
                a, b = t.get((nb, n, True)), t.get((pr, n, True))
                cells.append("%s (%s against %s µs)" % (ratio_text(a / b), fmt(a, 1), fmt(b, 1)) if a and b else "—")
            T.append("| " + " | ".join(cells) + " |")
        T.append("")
    table = "\n".join(L)
    build = os.path.dirname(path)
    with open(os.path.join(build, "table.md"), "w") as f:
        f.write(table + "\n\n" + "\n".join(C) + "\n\n" + "\n".join(S) + "\n\n" + "\n".join(T) + "\n\n" +
                "\n".join(G) + "\n")
    # compact results, committed with the plots
    with open(os.path.join(outdir, "results.jsonl"), "w") as f:
        f.write(json.dumps({k: v for k, v in meta.items()}) + "\n")

        def rounded(v):
            return float("%.4g" % v) if isinstance(v, float) else v

        for m in M:
            f.write(json.dumps({k: rounded(v) for k, v in m.items()}) + "\n")
        for (s, n, box), v in sorted(t.items()):
            rec = {"mode": "scaling", "solver": s, "n": n, "box": box, "us_per_eval": rounded(v)}
            if (s, n, box) in it:
                rec["us_per_iteration"] = rounded(it[(s, n, box)][0])
                rec["iterations"] = it[(s, n, box)][1]
            f.write(json.dumps(rec) + "\n")

    mach = machine()
    date = meta.get("date", "?")
    quick = meta.get("quick")
    fam_count = lambda fam: len([p for p in ref if ref[p]["family"] == fam])  # noqa: E731
    doc = []
    doc.append("# Performance: Zefra against SciPy, dlib, GSL and ALGLIB\n")
    doc.append("Generated by `bench/compare/run%s` on %s, on this machine: %s. Re-run `bench/compare/run` (or "
               "`--quick`, about two minutes) to refresh this page, the plots in `docs/performance/` and the compact "
               "results `docs/performance/results.jsonl`.%s\n" % (
                   " --quick" if quick else "", date, mach,
                   " Load average when the runs started and ended: %s and %s (%s runs at a time); library times "
                   "move with the machine's load, the evaluation counts do not." % (
                       meta["load"][0], meta["load"][1], meta.get("jobs", "?")) if meta.get("load") else ""))
    doc.append("## Which algorithm for which problem\n")
    doc.append("Per kind of problem, the Zefra algorithm with the best data profile at τ = 1e-3 (the largest area "
               "under its curve: most problems solved, soonest; among those within 1% of the best area, the one with "
               "the lowest library time per evaluation) against the peer chosen the same way. Ratios below 1 "
               "favour Zefra: evaluations to τ = 1e-3 as a geometric mean over the problems both solve, library time "
               "per evaluation as the median ratio over the problems both ran. Global methods: every run of every "
               "seed counts as a problem.\n")
    doc.extend(W)
    doc.append("")
    doc.append("The evaluations an algorithm needs usually matter more than its own time: an objective that takes "
               "more than a few microseconds costs more than any of these libraries spends per evaluation. For cheap "
               "objectives at large n see the time per evaluation below.\n")
    doc.append(storage_advice(gmap["gb-unc"][3], idx, plain))
    doc.append("## Targets, measured beside the peer\n")
    doc.extend(T)
    doc.append("The causes of the remaining gaps and what would close them: "
               "[`bench/compare/notes.md`](../bench/compare/notes.md).\n")
    # Figures of the other benchmarks (the language layers, MLSL's bookkeeping), kept by hand beside
    # the programs that measure them.
    extra = os.path.join(root, "bench", "compare", "other_measurements.md")
    if os.path.exists(extra):
        with open(extra) as f:
            doc.append(f.read().rstrip("\n") + "\n")
    doc.append("## Data profiles\n")
    doc.append("Fraction of problems solved against the evaluations spent, in units of n + 1 (a simplex gradient); "
               "one row per algorithm class, Zefra in solid colours, peers dashed. A problem is solved to τ at the "
               "first evaluation with f − f* ≤ τ·|f(x0) − f*|.\n")
    for title, p in pngs:
        doc.append("### %s\n\n![%s](%s)\n" % (title, title, p))
    if t:
        doc.append("### Library time per evaluation against n\n")
        doc.append("![time per evaluation](performance/time-per-evaluation.png)\n")
    doc.append("## What is measured\n")
    doc.append(
        "Every solver calls the same compiled C test set (`bench/problems/`): %d Moré–Garbow–Hillstrom problems "
        "from their standard starts, %d bound-constrained problems, %d problems of the Dixon–Szegő global set in "
        "their boxes (started at 45%% of each box, so a local method can find a local minimum), and %d "
        "Hock–Schittkowski problems with nonlinear equality and inequality constraints. Gradients are exact "
        "(complex-step derivatives). SciPy calls the objective through ctypes; dlib, GSL and ALGLIB link it like "
        "Zefra.\n" % (fam_count("mgh"), fam_count("box"), fam_count("global"), fam_count("hs")))
    doc.append(
        "- **Evaluations to τ**: f* is the published minimum, or the best value any solver reached when that is "
        "lower or within 1e-5 (relative) above it; for constrained problems only points violating no constraint by "
        "more than 1e-6 count. Local methods: budget %d·(n+1) evaluations per run, every solver with its tightest "
        "stopping tolerances, so the budget or stalling ends it. Initial steps are each library's default (Zefra: "
        "|x| or 1, at most a quarter of the box; SciPy: its defaults, `rhobeg` = 1 for COBYLA); where a peer has "
        "none, dlib's BOBYQA starts with radius 0.5 (at most a quarter of the narrowest box side) and GSL's simplex "
        "with |x| or 1, as Zefra. dlib's and ALGLIB's L-BFGS keep 10 pairs (ALGLIB: n when n < 10); GSL's "
        "`vector_bfgs2` is its BFGS method with a line search; ALGLIB's `minlbfgs` takes no bounds.\n"
        "- **Global methods**: budget %d·(n+1) evaluations, seeds %s (`zefra_srand`; SciPy's `seed`), each "
        "(problem, seed) a run; deterministic methods repeat the same run. Zefra's global ids run with their "
        "defaults (MLSL with its default local optimizer); SciPy's `differential_evolution` and `dual_annealing` "
        "with their defaults and the seed, `shgo` with `maxfev` = the budget; none of SciPy's global methods is "
        "given the gradient, so their local phases use finite differences, counted as evaluations. The start "
        "(45%% of the box) only sets f(x0) in the convergence test.\n"
        "- **Library time per evaluation**: (wall time of the run − time spent inside the objective and "
        "constraints, measured in the C problems) / evaluations. For SciPy this includes its Python layer "
        "(the ctypes call and array conversions per evaluation), which a SciPy user pays too; dlib, GSL and ALGLIB "
        "are the like-for-like comparison in compiled code. The two clock readings per evaluation (about 25 ns each "
        "here) fall partly on the library's side, for every solver alike. Each local run is repeated while it "
        "takes under 0.05 s (0.2 s for SciPy), after a short untimed run, and the fastest repeat counts.\n"
        "- **Scaling**: time per evaluation on the extended Rosenbrock function against n, with a fixed budget "
        "(%s evaluations for gradient methods, %s for derivative-free ones, at most %s s) and no stopping "
        "tolerance; dense methods (SLSQP, BFGS, trust-constr) stop at n = 2000–3000.\n" % (
            factor, gfactor, ", ".join(str(s) for s in meta.get("seeds", [1])), meta.get("grad_eval", "?"),
            meta.get("df_eval", "?"), meta.get("maxtime", "?")))
    if not_built:
        doc.append("Not built when these results were made (they answered `ZEFRA_INVALID_ARGS`): %s.\n" %
                   ", ".join(short(s) for s in not_built))
    if warn:
        doc.append("Test-set warnings: " + "; ".join(warn) + "\n")
    doc.append("## Where Zefra is behind the same method elsewhere\n")
    doc.append("Evaluation ratios are geometric means over the problems both solvers solve, time ratios medians over "
               "the problems both ran; listed at 1.25× or more, a difference in problems solved at 2 problems and "
               "10% of the group or more.\n")
    doc.extend(G)
    doc.append("")
    doc.append("## Tables\n")
    doc.append("Solved counts are out of the group's problems; a solver that does not take a group's constraints "
               "counts those problems as unsolved. Medians of evaluations are over the problems that solver solved. "
               "Accuracy is (f_best − f*)/|f(x0) − f*|.\n")
    doc.append(table)
    doc.append("### Same method, other library\n")
    doc.append("Ratio Zefra / peer of the evaluations to τ (geometric mean; in parentheses the number of problems "
               "both solve) and the library time per evaluation on those problems. Above 1 Zefra needs more.\n")
    doc.extend(C)
    doc.append("")
    if S:
        doc.append("### Time per evaluation against n\n")
        doc.append("Library µs per evaluation (best of the repeats) and the growth exponent between the two largest "
                   "n (1 = linear in n).\n")
        doc.extend(S)
        doc.append("")
    doc.append("## The test set\n")
    doc.append("<details><summary>%d problems: name, dimension, published minimum f*, and the reference value "
               "the convergence test used</summary>\n" % len(ref))
    doc.append("| Problem | family | n | f* | reference |")
    doc.append("|---|---|---|---|---|")
    for p in sorted(ref, key=lambda p: (["mgh", "box", "global", "hs"].index(ref[p]["family"])
                                        if ref[p]["family"] in ("mgh", "box", "global", "hs") else 9, p)):
        R = ref[p]
        doc.append("| %s | %s | %d | %.10g | %.10g |" % (p, R["family"], R["n"], R["fstar"], R["fref"]))
    doc.append("\n</details>\n")
    with open(os.path.join(root, "docs", "performance.md"), "w") as f:
        f.write("\n".join(doc) + "\n")
    print("wrote docs/performance.md, %d plots, %s/table.md" % (len(pngs) + (1 if t else 0), build))
    print("\n".join(W))
    print("\n".join(T))


if __name__ == "__main__":
    main()
