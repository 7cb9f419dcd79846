"""Table and data profiles of the global algorithms' runs (global.jsonl).

A run solves a problem to tau at the first evaluation whose value f has
f - f* <= tau |f(x0) - f*|, the comparison's test (docs/performance.md).
"""
import collections
import json
import statistics
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

TAUS = (1e-3, 1e-7)


def evals_to(run, tau):
    fref = min(run["fstar"], run["best"])
    scale = abs(run["fx0"] - fref) or 1.0
    for e, v in run["trace"]:
        if v is not None and v - fref <= tau * scale:
            return e
    return None


def main(src, png):
    runs = [json.loads(l) for l in open(src)]
    by = collections.defaultdict(list)
    for r in runs:
        by[r["solver"].replace("zefra:", "")].append(r)
    print("| Algorithm | solved τ=1e-3 | solved τ=1e-7 | median evals/(n+1) to 1e-3 | to 1e-7 | library µs/eval (median) |")
    print("|---|---|---|---|---|---|")
    for s in sorted(by):
        rs = by[s]
        k = {t: [evals_to(r, t) / (r["n"] + 1) for r in rs if evals_to(r, t) is not None] for t in TAUS}
        us = statistics.median(max(r["wall"] - r["user"], 0) / r["nevals"] * 1e6 for r in rs)
        med = lambda v: "%.1f" % statistics.median(v) if v else "—"
        print("| %s | %d/%d | %d/%d | %s | %s | %.2f |" % (s, len(k[1e-3]), len(rs), len(k[1e-7]), len(rs),
                                                      med(k[1e-3]), med(k[1e-7]), us))
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5))
    styles = ["-", "--", ":", "-."]
    for ax, tau in zip(axes, TAUS):
        for i, s in enumerate(sorted(by)):
            rs = by[s]
            xs = sorted(evals_to(r, tau) / (r["n"] + 1) for r in rs if evals_to(r, tau) is not None)
            if not xs:
                continue
            ys = [(j + 1) / len(rs) for j in range(len(xs))]
            ax.step([xs[0]] + xs + [1000], [0] + ys + [ys[-1]], where="post", label=s,
                    linestyle=styles[i % len(styles)], linewidth=1.6, color=plt.cm.tab20(i / 11))
        ax.set_xscale("log", base=2)
        ax.set_xlabel("evaluations / (n + 1)")
        ax.set_ylabel("fraction of problems solved")
        ax.set_title("Global algorithms, Dixon–Szegő set (8 problems)\ndata profile, τ = %g" % tau, fontsize=9)
        ax.set_ylim(0, 1.02)
        ax.grid(alpha=0.3)
    handles, labels = axes[0].get_legend_handles_labels()
    axes[1].legend(handles, labels, fontsize=7, loc="center left", bbox_to_anchor=(1.02, 0.5))
    fig.tight_layout()
    fig.savefig(png, dpi=100)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
