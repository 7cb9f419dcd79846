"""Runs every (solver, problem) pair, the global runs (every seed), the scaling
runs and the runs for the stated targets, then the analysis.

Called by bench/compare/run after the build; see that script for the options.
Writes BUILD/results.jsonl (every run with its trace of improvements) and hands
it to analyze.py.
"""
import argparse
import concurrent.futures as cf
import ctypes as C
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"

# Zefra's local algorithms in the comparison and the problem families each takes.
UNC = ["mgh", "box", "global"]
ZEFRA = {
    "LN_NELDERMEAD": UNC, "LN_SBPLX": UNC, "LN_PRAXIS": UNC, "LN_BOBYQA": UNC, "LN_NEWUOA": UNC,
    "LN_NEWUOA_BOUND": UNC, "LN_COBYLA": UNC + ["hs"],
    "LD_LBFGS": UNC, "LD_LBFGS@vector_storage=10": UNC, "LD_VAR1": UNC, "LD_VAR2": UNC, "LD_TNEWTON": UNC, "LD_TNEWTON_RESTART": UNC,
    "LD_TNEWTON_PRECOND": UNC, "LD_TNEWTON_PRECOND_RESTART": UNC,
    "LD_MMA": UNC + ["hs"], "LD_CCSAQ": UNC + ["hs"], "LD_SLSQP": UNC + ["hs"],
    "LN_AUGLAG": ["hs"], "LD_AUGLAG": ["hs"], "LN_AUGLAG_EQ": ["hs"], "LD_AUGLAG_EQ": ["hs"],
}
NATIVE_PEERS = {"dlib:bobyqa": UNC, "dlib:lbfgs": UNC, "alglib:lbfgs": UNC, "gsl:nmsimplex2": UNC, "gsl:bfgs2": UNC}
SCIPY = {
    "Nelder-Mead": UNC, "Powell": UNC, "COBYLA": UNC + ["hs"], "L-BFGS-B": UNC, "BFGS": UNC, "TNC": UNC,
    "SLSQP": UNC + ["hs"], "trust-constr": UNC + ["hs"],
}
# Global methods on the global set, each run with every seed (deterministic
# methods repeat the same run).
ZEFRA_GLOBAL = ["GN_DIRECT", "GN_DIRECT_L", "GN_DIRECT_L_RAND", "GN_DIRECT_NOSCAL", "GN_DIRECT_L_NOSCAL",
                "GN_DIRECT_L_RAND_NOSCAL", "GN_ORIG_DIRECT", "GN_ORIG_DIRECT_L", "GN_AGS", "GD_STOGO", "GD_STOGO_RAND",
                "GN_CRS2_LM", "GN_MLSL", "GN_MLSL_LDS", "GD_MLSL", "GD_MLSL_LDS", "GN_ISRES", "GN_ESCH"]
SCIPY_GLOBAL = ["differential_evolution", "dual_annealing", "shgo"]
# The targets' scaling runs: SLSQP per iteration at these n, with and without
# the box, each run with time for a few iterations (s, quick and full run);
# bounded NEWUOA against BOBYQA in the box.
SLSQP_N = [100, 300, 1000]
SLSQP_TIME = {100: (8, 30), 300: (15, 60), 1000: (45, 150)}
BOX_DF = ["zefra:LN_NEWUOA_BOUND", "zefra:LN_BOBYQA", "dlib:bobyqa"]
# The L-BFGS target compares these three at every n: they run after the other
# scaling runs, one at a time, the three solvers in turn, three times; the
# fastest repeat counts.
LBFGS_TARGET = ["zefra:LD_LBFGS@vector_storage=10", "dlib:lbfgs", "alglib:lbfgs"]
DERIVATIVE_FREE = {"zefra:" + a for a in ZEFRA if a.startswith("LN_")} | {
    "dlib:bobyqa", "gsl:nmsimplex2", "scipy:Nelder-Mead", "scipy:Powell", "scipy:COBYLA"}
# Dense methods (n x n storage or worse) stop at this n in the scaling run.
DENSE_MAX_N = {"zefra:LD_SLSQP": 2000, "scipy:SLSQP": 2000, "scipy:BFGS": 3000, "scipy:trust-constr": 2000}


def problems(lib):
    L = C.CDLL(lib)
    L.zp_name.restype = C.c_char_p
    L.zp_family.restype = C.c_char_p
    return [(L.zp_name(p).decode(), L.zp_family(p).decode(), L.zp_n(p)) for p in range(L.zp_count())]


def sh(cmd, timeout):
    # symbols bound at load: no lazy binding inside a timed run
    env = dict(os.environ, LD_BIND_NOW="1")
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
        lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
        if r.returncode != 0 and not lines:
            return [], "exit %d: %s" % (r.returncode, r.stderr.strip()[-300:])
        return [json.loads(l) for l in lines], None
    except subprocess.TimeoutExpired:
        return [], "timeout after %ds" % timeout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--jobs", type=int, default=max(1, min(12, (os.cpu_count() or 2) - 1)))
    ap.add_argument("--analyze", action="store_true")
    ap.add_argument("--only", default="", help="comma-separated solvers to (re)run; others kept from the last results")
    a = ap.parse_args()
    B = a.build
    results_path = os.path.join(B, "results.jsonl")
    if a.analyze:
        return analyze(a, results_path)

    lib = os.path.join(B, "libzproblems.so")
    native = os.path.join(B, "drive_native")
    probs = [p for p in problems(lib) if p[1] != "scal"]
    factor = 200 if a.quick else 1000
    timeout = 60 if a.quick else 600
    seeds = [1, 2, 3] if a.quick else [1, 2, 3, 4, 5]
    gfactor = 200 if a.quick else 1000
    only = set(s for s in a.only.split(",") if s)

    tasks = []  # (kind, solver, command, timeout)
    for alg, fams in ZEFRA.items():
        for name, fam, n in probs:
            if fam in fams:
                tasks.append(("problem", "zefra:" + alg, [native, "run", "zefra:" + alg, name, str(factor)], timeout))
    for s, fams in NATIVE_PEERS.items():
        for name, fam, n in probs:
            if fam in fams:
                tasks.append(("problem", s, [native, "run", s, name, str(factor)], timeout))
    for m, fams in SCIPY.items():
        for fam in fams:
            names = [p[0] for p in probs if p[1] == fam]
            tasks.append(("problem", "scipy:" + m,
                          [PY, os.path.join(HERE, "drive_scipy.py"), lib, "run", m, str(factor)] + names,
                          timeout * len(names)))

    glob = [p for p in probs if p[1] == "global"]
    for alg in ZEFRA_GLOBAL:
        for name, fam, n in glob:
            for seed in seeds:
                tasks.append(("global", "zefra:" + alg, [native, "run", "zefra:" + alg, name, str(gfactor), str(seed)],
                              timeout))
    for m in SCIPY_GLOBAL:
        for seed in seeds:
            tasks.append(("global", "scipy:" + m, [PY, os.path.join(HERE, "drive_scipy.py"), lib, "global", m,
                                                   str(gfactor), str(seed)] + [p[0] for p in glob], timeout * len(glob)))

    # Scaling: time per evaluation against n on the extended Rosenbrock function.
    if a.quick:
        grad_n, df_n, grad_eval, df_eval, maxtime, reps = [10, 100, 1000, 10000, 100000], [10, 30, 100], 100, 600, 4, 1
    else:
        grad_n = [10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000]
        df_n, grad_eval, df_eval, maxtime, reps = [10, 20, 50, 100], 300, 2000, 30, 3
    scale_solvers = ["zefra:" + z for z, f in ZEFRA.items() if "mgh" in f] + list(NATIVE_PEERS) + [
        "scipy:" + m for m in SCIPY]
    scale_tasks = []

    serial_tasks = []

    def scale_task(s, n, ev, mt, box, r, into=scale_tasks):
        if s.startswith("scipy:"):
            cmd = [PY, os.path.join(HERE, "drive_scipy.py"), lib, "scale", s, str(n), str(ev), str(mt)]
        else:
            cmd = [native, "scale", s, str(n), str(ev), str(mt)]
        into.append(("scaling", s, cmd + (["box"] if box else []), mt * 3 + 30))

    slsqp_time = {n: t[0] if a.quick else t[1] for n, t in SLSQP_TIME.items()}
    for s in scale_solvers:
        df = s in DERIVATIVE_FREE
        ns = df_n if df else grad_n
        slsqp = s in ("zefra:LD_SLSQP", "scipy:SLSQP")
        if slsqp:
            ns = sorted(set(ns) | set(SLSQP_N))
        for n in ns:
            if n > DENSE_MAX_N.get(s, 10**9):
                continue
            if s in LBFGS_TARGET:
                continue
            mt = slsqp_time[n] if slsqp and n in SLSQP_N else maxtime
            for r in range(reps if n <= 1000 else 1):
                scale_task(s, n, df_eval if df else grad_eval, mt, False, r)
    for n in grad_n:
        for r in range(3):
            for s in LBFGS_TARGET:
                scale_task(s, n, grad_eval, maxtime, False, r, into=serial_tasks)
    # in the box: SLSQP (its bound rows) and bounded NEWUOA against BOBYQA
    for s in ["zefra:LD_SLSQP", "scipy:SLSQP"]:
        for n in SLSQP_N:
            for r in range(1 if a.quick or n >= 1000 else reps):
                scale_task(s, n, grad_eval, slsqp_time[n], True, r)
    for s in BOX_DF:
        for n in df_n:
            for r in range(reps):
                scale_task(s, n, df_eval, maxtime, True, r)

    kept = []
    if only:
        tasks = [t for t in tasks if t[1] in only]
        scale_tasks = [t for t in scale_tasks if t[1] in only]
        serial_tasks = [t for t in serial_tasks if t[1] in only]
        if os.path.exists(results_path):
            with open(results_path) as f:
                kept = [json.loads(l) for l in f if l.strip()]
            kept = [r for r in kept if r.get("mode") != "meta" and r["solver"] not in only]

    load_start = os.getloadavg()[0]
    t0 = time.time()
    out, failures = [], []
    print("%d problem runs, %d scaling runs, %d jobs" % (len(tasks), len(scale_tasks) + len(serial_tasks), a.jobs),
          flush=True)
    with cf.ThreadPoolExecutor(a.jobs) as ex:
        futs = {ex.submit(sh, t[2], t[3]): t for t in tasks}
        for i, fu in enumerate(cf.as_completed(futs)):
            recs, err = fu.result()
            t = futs[fu]
            if err:
                failures.append((t[1], " ".join(t[2][2:5]), err))
                if t[2][0] == native:  # record the crash or hang as a failed run
                    rec = {"mode": t[0], "solver": t[1], "problem": t[2][3], "status": "crash", "message": err,
                           "trace": []}
                    if t[0] == "global":
                        rec["seed"] = int(t[2][5])
                    out.append(rec)
            out.extend(recs)
    print("problem runs: %.0f s" % (time.time() - t0), flush=True)
    # scaling runs on fewer cores at once, so that they do not compete for memory bandwidth
    t1 = time.time()
    with cf.ThreadPoolExecutor(max(1, a.jobs // 3)) as ex:
        futs = {ex.submit(sh, t[2], t[3]): t for t in scale_tasks}
        for fu in cf.as_completed(futs):
            recs, err = fu.result()
            if err:
                t = futs[fu]
                failures.append((t[1], " ".join(t[2][2:6]), err))
            out.extend(recs)
    for t in serial_tasks:
        recs, err = sh(t[2], t[3])
        if err:
            failures.append((t[1], " ".join(t[2][2:6]), err))
        out.extend(recs)
    print("scaling runs: %.0f s" % (time.time() - t1), flush=True)
    for f in failures[:30]:
        print("run failed:", *f)
    meta = {"mode": "meta", "quick": a.quick, "budget_factor": factor, "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "grad_eval": grad_eval, "df_eval": df_eval, "maxtime": maxtime, "slsqp_maxtime": slsqp_time,
            "global_budget_factor": gfactor, "seeds": seeds, "jobs": a.jobs,
            "load": [round(load_start, 1), round(os.getloadavg()[0], 1)]}
    kept = [r for r in kept if r.get("mode") != "meta"]
    with open(results_path, "w") as f:
        for r in [meta] + kept + out:
            f.write(json.dumps(r) + "\n")
    print("results: %s (%d runs)" % (results_path, len(kept) + len(out)), flush=True)
    analyze(a, results_path)


def analyze(a, results_path):
    root = os.path.dirname(os.path.dirname(HERE))
    r = subprocess.run([PY, os.path.join(HERE, "analyze.py"), results_path, root])
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
