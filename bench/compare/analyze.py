"""Turns the results of a comparison run into the table, the plots and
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
DF_PREFIX = ("zefra:LN_", "dlib:bobyqa", "gsl:nmsimplex2", "scipy:Nelder-Mead", "scipy:Powell", "scipy:COBYLA")
# Zefra algorithm -> the peers that implement the same method.
COUNTERPARTS = {
    "zefra:LN_NELDERMEAD": ["scipy:Nelder-Mead", "gsl:nmsimplex2"],
    "zefra:LN_SBPLX": ["scipy:Nelder-Mead", "gsl:nmsimplex2"],
    "zefra:LN_PRAXIS": ["scipy:Powell"],
    "zefra:LN_BOBYQA": ["dlib:bobyqa"],
    "zefra:LN_NEWUOA": ["dlib:bobyqa"],
    "zefra:LN_NEWUOA_BOUND": ["dlib:bobyqa"],
    "zefra:LN_COBYLA": ["scipy:COBYLA"],
    "zefra:LD_LBFGS": ["scipy:L-BFGS-B", "dlib:lbfgs", "gsl:bfgs2"],
    "zefra:LD_VAR1": ["scipy:L-BFGS-B", "dlib:lbfgs"],
    "zefra:LD_VAR2": ["scipy:L-BFGS-B", "dlib:lbfgs"],
    "zefra:LD_TNEWTON": ["scipy:TNC"],
    "zefra:LD_TNEWTON_RESTART": ["scipy:TNC"],
    "zefra:LD_TNEWTON_PRECOND": ["scipy:TNC"],
    "zefra:LD_TNEWTON_PRECOND_RESTART": ["scipy:TNC"],
    "zefra:LD_SLSQP": ["scipy:SLSQP"],
}


def is_df(s):
    return s.startswith(DF_PREFIX)


def short(s):
    return s.replace("zefra:", "Zefra ").replace("scipy:", "SciPy ").replace("dlib:", "dlib ").replace("gsl:", "GSL ")


def load(path):
    meta, runs, scal = {}, [], []
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            r = json.loads(line)
            if r["mode"] == "meta":
                meta = r
            elif r["mode"] == "problem":
                runs.append(r)
            else:
                scal.append(r)
    return meta, runs, scal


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


def measures(r, ref):
    """Evaluations to each tau (None: not reached), accuracy and microseconds per evaluation."""
    R = ref.get(r["problem"])
    out = {"solver": r["solver"], "problem": r["problem"], "status": r.get("status"), "nevals": r.get("nevals", 0)}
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


def subsets(M, solvers_all):
    """The five comparison groups: (title, key, solvers, problems)."""
    probs = defaultdict(set)
    for m in M:
        if "family" in m:
            probs[m["family"]].add(m["problem"])
    supported = defaultdict(set)
    for m in M:
        if m.get("status") == "ok" and "family" in m:
            supported[m["solver"]].add(m["family"])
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
    return groups


ZEFRA_COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#17becf", "#e377c2", "#bcbd22",
                "#8c564b", "#7f7f7f", "#aec7e8", "#ffbb78"]
PEER_COLORS = ["black", "dimgray", "saddlebrown", "darkolivegreen", "midnightblue", "darkmagenta", "teal", "darkred",
               "darkgoldenrod", "slategray", "indigo", "darkgreen"]


PEERS = ["dlib:bobyqa", "dlib:lbfgs", "gsl:nmsimplex2", "gsl:bfgs2", "scipy:Nelder-Mead", "scipy:Powell", "scipy:COBYLA",
         "scipy:L-BFGS-B", "scipy:BFGS", "scipy:TNC", "scipy:SLSQP", "scipy:trust-constr"]
ZEFRA_ORDER = ["LN_NELDERMEAD", "LN_SBPLX", "LN_PRAXIS", "LN_BOBYQA", "LN_NEWUOA", "LN_NEWUOA_BOUND", "LN_COBYLA",
               "LD_LBFGS", "LD_VAR1", "LD_VAR2", "LD_TNEWTON", "LD_TNEWTON_RESTART", "LD_TNEWTON_PRECOND",
               "LD_TNEWTON_PRECOND_RESTART", "LD_MMA", "LD_CCSAQ", "LD_SLSQP", "LN_AUGLAG", "LD_AUGLAG", "LN_AUGLAG_EQ",
               "LD_AUGLAG_EQ"]


def style(solvers):
    """Zefra: solid coloured lines; peers: dark dashed or dotted lines. A solver
    keeps its line in every panel of a figure."""
    st = {}
    zs = [s for s in solvers if s.startswith("zefra:")]
    constrained = any("AUGLAG" in s for s in zs)
    for s in zs:
        z = s[6:]
        if constrained:
            kind = [w for w in ZEFRA_ORDER if w in ("LN_COBYLA", "LD_MMA", "LD_CCSAQ", "LD_SLSQP") or "AUGLAG" in w]
        else:
            kind = [w for w in ZEFRA_ORDER if w[:3] == z[:3] and "AUGLAG" not in w]
        i = kind.index(z) if z in kind else len(kind)
        st[s] = dict(color=ZEFRA_COLORS[i % len(ZEFRA_COLORS)], lw=2.0, ls="-")
    for s in solvers:
        if s not in st:
            i = PEERS.index(s) if s in PEERS else len(PEERS)
            st[s] = dict(color=PEER_COLORS[i % len(PEER_COLORS)], lw=1.6, ls=["--", ":", "-."][i % 3])
    return st


def profiles_png(group_rows, idx, factor, path, title):
    """group_rows: list of (title, solvers, problems). One row of four panels each."""
    rows = len(group_rows)
    fig, axes = plt.subplots(rows, 4, figsize=(19, 4.3 * rows + 0.6), squeeze=False)
    for row, (gtitle, solvers, probs) in enumerate(group_rows):
        st = style(solvers)
        for c, tau in enumerate(TAUS):
            key = "evals_%g" % tau
            # data profile
            ax = axes[row][c]
            lo = 0.25
            alphas = [lo * (factor / lo) ** (i / 300.0) for i in range(301)]
            for s in solvers:
                ys = []
                for al in alphas:
                    k = 0
                    for p in probs:
                        m = idx.get((s, p))
                        if m and m.get(key) is not None and m[key] <= al * (m["n"] + 1):
                            k += 1
                    ys.append(k / max(len(probs), 1))
                ax.plot(alphas, ys, label=short(s), **st[s])
            ax.set_xscale("log", base=2)
            ax.set_xlabel("evaluations / (n + 1)")
            ax.set_ylabel("fraction of problems solved")
            ax.set_title("%s\ndata profile, τ = %g" % (gtitle, tau), fontsize=9)
            ax.set_ylim(0, 1.02)
            ax.grid(alpha=0.3)
            # performance profile
            ax = axes[row][2 + c]
            best = {}
            for p in probs:
                ks = [idx[(s, p)][key] for s in solvers if (s, p) in idx and idx[(s, p)].get(key) is not None]
                best[p] = min(ks) if ks else None
            rmax = 1.0
            ratios = {}
            for s in solvers:
                rs = []
                for p in probs:
                    m = idx.get((s, p))
                    if m and m.get(key) is not None and best[p]:
                        rs.append(m[key] / best[p])
                ratios[s] = rs
                if rs:
                    rmax = max(rmax, max(rs))
            xs = [2 ** (i * math.log2(rmax * 1.05) / 200.0) for i in range(201)]
            for s in solvers:
                ys = [sum(1 for r in ratios[s] if r <= x) / max(len(probs), 1) for x in xs]
                ax.plot(xs, ys, label=short(s), **st[s])
            ax.set_xscale("log", base=2)
            ax.set_xlabel("evaluations / best solver's evaluations")
            ax.set_ylabel("fraction of problems")
            ax.set_title("%s\nperformance profile, τ = %g" % (gtitle, tau), fontsize=9)
            ax.set_ylim(0, 1.02)
            ax.grid(alpha=0.3)
        axes[row][3].legend(loc="center left", bbox_to_anchor=(1.02, 0.5), fontsize=8)
    fig.suptitle(title, fontsize=13)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def scaling(scal):
    """(solver, n) -> best microseconds per evaluation over the repeats."""
    t = {}
    for r in scal:
        if r.get("status") != "ok" or not r.get("nevals"):
            continue
        us = max(r["wall"] - r["user"], 0) / r["nevals"] * 1e6
        k = (r["solver"], r["n"])
        t[k] = min(t.get(k, math.inf), us)
    return t


def scaling_png(t, path):
    fig, axes = plt.subplots(1, 2, figsize=(17, 6.2))
    solvers = sorted({s for s, _ in t})
    for ax, df in zip(axes, [False, True]):
        ss = [s for s in solvers if is_df(s) == df]
        st = style(ss)
        for s in ss:
            pts = sorted((n, v) for (s2, n), v in t.items() if s2 == s)
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], marker="o", ms=3, label=short(s), **st[s])
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("n (extended Rosenbrock)")
        ax.set_ylabel("library time per evaluation (µs)")
        ax.set_title("%s methods" % ("Derivative-free" if df else "Gradient-based"))
        ax.grid(alpha=0.3, which="both")
        ax.legend(loc="upper left", fontsize=8, ncol=2)
    fig.suptitle("Library time per evaluation against n (wall time minus time in the objective)")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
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
    return ("%s, %d cores%s, %s; %s; SciPy %s, dlib %s, GSL %s" %
            (cpu, os.cpu_count() or 0, mem, osname, cc[0] if cc else "c++", ver("python3-scipy"), ver("libdlib-dev"),
             ver("libgsl-dev")))


def behind(z, peers, probs, idx):
    """How Zefra solver z compares with each peer of its kind (derivative-free or
    not) on the group's problems: evaluations against every such peer, library
    time per evaluation against the peers that implement the same method."""
    gaps = []
    for pr in peers:
        if is_df(pr) != is_df(z):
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


def main():
    path, root = sys.argv[1], sys.argv[2]
    meta, runs, scal = load(path)
    factor = meta.get("budget_factor", 500)
    ref, warn = references(runs)
    M = [measures(r, ref) for r in runs]
    idx = {(m["solver"], m["problem"]): m for m in M}
    statuses = defaultdict(set)
    for m in M:
        statuses[m["solver"]].add(m["status"])
    not_built = sorted(s for s, st in statuses.items() if st <= {"not_built", "unsupported"} and "not_built" in st)
    solvers_all = sorted(s for s in statuses if s not in not_built)
    solvers_all.sort(key=lambda s: (not s.startswith("zefra:"), s))
    groups = subsets(M, solvers_all)

    outdir = os.path.join(root, "docs", "performance")
    os.makedirs(outdir, exist_ok=True)
    pngs = []
    figures = [("derivative-free", "Derivative-free methods", ["df-unc", "df-box"]),
            ("gradient-based", "Gradient-based methods", ["gb-unc", "gb-box"]),
            ("constrained", "Nonlinearly constrained problems", ["con"])]
    gmap = {g[1]: g for g in groups}
    for fname, title, keys in figures:
        rows = [(gmap[k][0], gmap[k][2], gmap[k][3]) for k in keys if gmap[k][2] and gmap[k][3]]
        if rows:
            p = os.path.join(outdir, fname + ".png")
            profiles_png(rows, idx, factor, p, title)
            pngs.append((title, "performance/" + fname + ".png"))
    t = scaling(scal)
    if t:
        scaling_png(t, os.path.join(outdir, "time-per-evaluation.png"))

    # ---- tables
    L = []
    all_gaps = []
    for title, key, solvers, probs in groups:
        if not solvers or not probs:
            continue
        L.append("### %s — %d problems\n" % (title, len(probs)))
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
                cells.append("; ".join(gap_text(g) for g in gs[:4]) + (" (+%d more)" % (len(gs) - 4) if len(gs) > 4 else "")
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

    # scaling table
    S = []
    if t:
        ns = sorted({n for _, n in t})
        S.append("| Solver | " + " | ".join("n=%d" % n for n in ns) + " | growth exponent (last two n) |")
        S.append("|---|" + "---|" * (len(ns) + 1))
        for s in sorted({s for s, _ in t}, key=lambda s: (is_df(s), not s.startswith("zefra:"), s)):
            pts = sorted((n, v) for (s2, n), v in t.items() if s2 == s)
            cells = [short(s)] + [fmt(t.get((s, n)), 2) if (s, n) in t else "" for n in ns]
            if len(pts) >= 2 and pts[-2][1] > 0:
                e = math.log(pts[-1][1] / pts[-2][1]) / math.log(pts[-1][0] / pts[-2][0])
                cells.append("%.2f" % e)
            else:
                cells.append("—")
            S.append("| " + " | ".join(cells) + " |")
        # scaling gaps against counterparts at the largest common n
        for z, prs in COUNTERPARTS.items():
            for pr in prs:
                common = sorted(n for (s, n) in t if s == z and (pr, n) in t)
                if common:
                    n = common[-1]
                    r = t[(z, n)] / t[(pr, n)] if t[(pr, n)] > 0 else 0
                    if r >= 1.25:
                        all_gaps.append(dict(kind="scaling", zefra=z, peer=pr, ratio=r, count=n, group="scaling",
                                             detail="%.2f vs %.2f µs at n=%d" % (t[(z, n)], t[(pr, n)], n)))

    all_gaps.sort(key=lambda g: -g["ratio"])

    def gap_line(g):
        if g["kind"] == "scaling":
            return "- %s: %.1f× the library time per evaluation of %s in the scaling run (%s)" % (
                short(g["zefra"]), g["ratio"], short(g["peer"]), g["detail"])
        return "- %s (%s): %s" % (short(g["zefra"]), g["group"].split(" (")[0], gap_text(g))

    same = [g for g in all_gaps if g["peer"] in COUNTERPARTS.get(g["zefra"], [])]
    same = same[:10] + [g for g in same[10:] if g["kind"] == "solved"]
    other = [g for g in all_gaps if g not in same]
    G = ["Against a peer's implementation of the same method:\n"] + [gap_line(g) for g in same[:16]]
    if not same:
        G.append("- none at 1.25× or more")
    G += ["", "Against other methods of the same kind (derivative-free or gradient-based) on the same problems:\n"]
    G += [gap_line(g) for g in other[:10]] or ["- none at 1.25× or more"]

    table = "\n".join(L)
    build = os.path.dirname(path)
    with open(os.path.join(build, "table.md"), "w") as f:
        f.write(table + "\n\n" + "\n".join(C) + "\n\n" + "\n".join(S) + "\n\n" + "\n".join(G) + "\n")
    # compact results, committed with the plots
    with open(os.path.join(outdir, "results.jsonl"), "w") as f:
        f.write(json.dumps({k: v for k, v in meta.items()}) + "\n")
        def rounded(v):
            return float("%.4g" % v) if isinstance(v, float) else v

        for m in M:
            f.write(json.dumps({k: rounded(v) for k, v in m.items()}) + "\n")
        for (s, n), v in sorted(t.items()):
            f.write(json.dumps({"mode": "scaling", "solver": s, "n": n, "us_per_eval": rounded(v)}) + "\n")

    mach = machine()
    date = meta.get("date", "?")
    quick = meta.get("quick")
    doc = []
    doc.append("# Performance: Zefra against SciPy, dlib and GSL\n")
    doc.append("These results come from `bench/compare/run%s` on %s, on this machine: %s.\n" % (
        " --quick" if quick else "", date, mach))
    doc.append("Re-run `bench/compare/run` (or `--quick`, under five minutes) to refresh this page, the plots in "
               "`docs/performance/` and the compact results `docs/performance/results.jsonl`.\n")
    doc.append("## What is measured\n")
    doc.append(
        "Every solver calls the same compiled C test set (`bench/problems/`): %d Moré–Garbow–Hillstrom problems "
        "from their standard starts, %d bound-constrained problems, %d problems of the Dixon–Szegő global set in "
        "their boxes (started at 45%% of each box, so a local method can find a local minimum), and %d "
        "Hock–Schittkowski problems with nonlinear equality and inequality constraints. Gradients are exact "
        "(complex-step derivatives). SciPy calls the objective through ctypes; dlib and GSL link it like Zefra.\n" % (
            len([p for p in ref if ref[p]["family"] == "mgh"]), len([p for p in ref if ref[p]["family"] == "box"]),
            len([p for p in ref if ref[p]["family"] == "global"]), len([p for p in ref if ref[p]["family"] == "hs"])))
    doc.append(
        "- **Evaluations to τ**: a problem is solved to τ at the first objective evaluation with "
        "f − f* ≤ τ·|f(x0) − f*| (Moré and Wild's test; for constrained problems only points violating no "
        "constraint by more than 1e-6 count). f* is the published minimum, or the best value any solver reached "
        "when that is lower or within 1e-5 (relative) above it. Budget: %d·(n+1) evaluations per run; "
        "every solver runs with its tightest stopping tolerances, so the budget or stalling ends it. "
        "Initial steps are each library's default (Zefra: |x| or 1, at most a quarter of the box; SciPy: its "
        "defaults, `rhobeg` = 1 for COBYLA); where a peer has none, dlib's BOBYQA starts with radius 0.5 (at "
        "most a quarter of the narrowest box side) and GSL's simplex with |x| or 1, as Zefra. L-BFGS in dlib "
        "keeps 10 pairs; GSL's `vector_bfgs2` is its BFGS method with a line search.\n"
        "- **Data profile**: fraction of problems solved within a number of evaluations counted in simplex "
        "gradients (n+1). **Performance profile**: fraction of problems a solver solves within a factor r of "
        "the fewest evaluations any solver needed.\n"
        "- **Library time per evaluation**: (wall time of the run − time spent inside the objective and "
        "constraints, measured in the C problems) / evaluations. For SciPy this includes its Python layer "
        "(the ctypes call and array conversions per evaluation), which a SciPy user pays too; dlib and GSL are the "
        "like-for-like comparison in compiled code. The two clock readings per evaluation (about 25 ns each "
        "here) fall partly on the library's side, for every solver alike. Each run is repeated while it "
        "takes under 0.05 s (0.2 s for SciPy), after a short untimed run, and the fastest repeat counts.\n"
        "- **Scaling**: time per evaluation on the extended Rosenbrock function against n, with a fixed budget "
        "(%s evaluations for gradient methods, %s for derivative-free ones) and no stopping tolerance; dense "
        "methods (SLSQP, BFGS, trust-constr) stop at n = 2000–3000.\n" % (
            factor, meta.get("grad_eval", "?"), meta.get("df_eval", "?")))
    if not_built:
        doc.append("Not built when these results were made (they answered `ZEFRA_INVALID_ARGS`): %s.\n" %
                   ", ".join(short(s) for s in not_built))
    if warn:
        doc.append("Test-set warnings: " + "; ".join(warn) + "\n")
    doc.append("## Where Zefra is behind\n")
    doc.append("The largest gaps, across all groups. Evaluation ratios are geometric means over the problems both "
               "solvers solve, time ratios medians over the problems both ran; a ratio is listed at 1.25× or more, a "
               "difference in problems solved at 2 problems and 10% of the group or more.\n")
    doc.extend(G)
    doc.append("")
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes):
        with open(notes) as f:
            doc.append(f.read().strip() + "\n")
    doc.append("## Profiles\n")
    for title, p in pngs:
        doc.append("### %s\n\n![%s](%s)\n" % (title, title, p))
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
    if t:
        doc.append("## Time per evaluation against n\n")
        doc.append("![time per evaluation](performance/time-per-evaluation.png)\n")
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
    for g in G[:14]:
        print(g)


if __name__ == "__main__":
    main()
