"""Wall time of batch evaluation: zefra.minimize on an objective that sleeps 50 ms per
evaluation, serially and with 1, 2, 4 and 8 workers, through a local process pool and
through a Dask LocalCluster of worker processes. Every run must give the serial run's x,
value, status and evaluation count; the speed-up is the serial wall time over the run's.

    /usr/bin/python3 bench/batch/bench_batch.py [--maxeval 300] [--workers 1,2,4,8]
        [--json bench/batch/results.json] [--plot docs/performance/batch-speedup.png]

It prints a Markdown table (the section of bench/compare/other_measurements.md) and
writes the figures as JSON and the speed-up plot. Not a test: it takes several minutes
(the objective sleeps, so the machine's load hardly matters, but keep other heavy work off).
"""
import argparse
import functools
import json
import multiprocessing
import os
import sys
import time

import numpy as np

import zefra

DELAY = 0.05  # seconds per evaluation
BOX = [(0.0, 10.0)] * 4
X0 = [5.0, 5.0, 5.0, 5.0]
SHEKEL_A = np.array([[4, 4, 4, 4], [1, 1, 1, 1], [8, 8, 8, 8], [6, 6, 6, 6], [3, 7, 3, 7],
                     [2, 9, 2, 9], [5, 5, 3, 3], [8, 1, 8, 1], [6, 2, 6, 2], [7, 3.6, 7, 3.6]])
SHEKEL_C = np.array([0.1, 0.2, 0.2, 0.4, 0.4, 0.6, 0.3, 0.7, 0.5, 0.5])


def shekel(x):
    """Shekel's function of ten minima on [0, 10]^4, as expensive as a small simulation."""
    time.sleep(DELAY)
    return float(-np.sum(1.0 / (np.sum((x - SHEKEL_A) ** 2, axis=1) + SHEKEL_C)))


def cases(maxeval):
    """(label, minimize keywords, the worker counts measured: None for all) of the runs."""
    local = {"local_method": "LN_NELDERMEAD", "local_options": {"xtol_rel": 1e-4}}
    return [
        ("GN_ISRES", {"method": "GN_ISRES", "options": {"maxeval": maxeval}}, None),
        ("GN_CRS2_LM, its initial population", {"method": "GN_CRS2_LM",
                                                 "options": {"maxeval": 50}}, None),
        ("GN_CRS2_LM", {"method": "GN_CRS2_LM", "options": {"maxeval": maxeval}}, None),
        ("G_MLSL_LDS + LN_NELDERMEAD, 32 samples a round",
         {"method": "G_MLSL_LDS", "options": dict(local, maxeval=maxeval, population=32)},
         None),
        ("GN_DIRECT", {"method": "GN_DIRECT", "options": {"maxeval": maxeval}}, None),
        ("GN_ORIG_DIRECT", {"method": "GN_ORIG_DIRECT", "options": {"maxeval": maxeval}}, None),
        # the sets grow as the iterations divide more boxes
        ("GN_ORIG_DIRECT, 1000 evaluations", {"method": "GN_ORIG_DIRECT",
                                              "options": {"maxeval": 1000}}, [8]),
    ]


def timed_run(kwargs, workers):
    options = dict(kwargs["options"], seed=1)
    start = time.perf_counter()
    res = zefra.minimize(shekel, X0, method=kwargs["method"], bounds=BOX, options=options,
                         workers=workers)
    return res, time.perf_counter() - start


def key(res):
    return (res.x.tobytes(), res.fun, res.status, res.nfev)


def batch_sizes(kwargs):
    """The sizes of the sets the library hands over in this run (a run of its own,
    without sleeping, through the optimizer's batch objective)."""
    global DELAY
    saved, DELAY = DELAY, 0.0
    sizes = []

    def vectorized(points):
        sizes.append(len(points))
        return [shekel(p) for p in points]

    try:
        options = dict(kwargs["options"], seed=1)
        zefra.minimize(vectorized, X0, method=kwargs["method"], bounds=BOX, options=options,
                       vectorized=True)
    finally:
        DELAY = saved
    return sizes


def measure(maxeval, worker_counts, use_dask):
    rows = []
    clusters = {}
    if use_dask:
        from distributed import Client, LocalCluster
    for label, kwargs, only in cases(maxeval):
        sizes = batch_sizes(kwargs)
        serial, serial_time = timed_run(kwargs, 1)
        row = {"label": label, "nfev": serial.nfev, "fun": serial.fun,
               "status": zefra.Result(serial.status).name, "serial": serial_time,
               "sets": sum(1 for s in sizes if s > 1),
               "in_sets": sum(s for s in sizes if s > 1), "largest": max(sizes),
               "pool": {}, "dask": {}, "identical": True}
        for k in worker_counts:
            if only is not None and k not in only:
                continue
            # the pool is started outside the timing, as the Dask cluster is
            pool = multiprocessing.Pool(k)
            try:
                res, t = timed_run(kwargs, functools.partial(pool.map, chunksize=1))
            finally:
                pool.close()
                pool.join()
            row["pool"][k] = t
            row["identical"] &= key(res) == key(serial)
            if use_dask:
                if k not in clusters:
                    cluster = LocalCluster(n_workers=k, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
                    clusters[k] = (cluster, Client(cluster))
                res, t = timed_run(kwargs, clusters[k][1])
                row["dask"][k] = t
                row["identical"] &= key(res) == key(serial)
        print("%-36s serial %6.2f s  pool %s  dask %s  %s" % (
            label, serial_time,
            " ".join("%d:%.2f" % (k, t) for k, t in row["pool"].items()),
            " ".join("%d:%.2f" % (k, t) for k, t in row["dask"].items()),
            "identical" if row["identical"] else "DIFFERENT"), file=sys.stderr, flush=True)
        rows.append(row)
    for cluster, client in clusters.values():
        client.close()
        cluster.close()
    return rows


def markdown(rows, worker_counts):
    lines = []
    head = "| method | evaluations | in sets (sets, largest) | serial s | " + " | ".join(
        "pool %d" % k for k in worker_counts) + " | " + " | ".join(
        "Dask %d" % k for k in worker_counts) + " | same run |"
    lines.append(head)
    lines.append("|" + "---|" * (5 + 2 * len(worker_counts)))
    for r in rows:
        cells = ["%s" % r["label"], "%d" % r["nfev"],
                 "%d (%d, %d)" % (r["in_sets"], r["sets"], r["largest"]), "%.1f" % r["serial"]]
        for kind in ("pool", "dask"):
            for k in worker_counts:
                t = r[kind].get(k)
                cells.append("—" if t is None else "%.2f s, %.1f×" % (t, r["serial"] / t))
        cells.append("yes" if r["identical"] else "**no**")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def plot(rows, worker_counts, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(11, 4.4), sharey=True)
    for ax, kind, title in zip(axes, ("pool", "dask"),
                               ("local process pool", "Dask LocalCluster")):
        ax.plot(worker_counts, worker_counts, color="0.7", linestyle="--", label="ideal")
        for r in rows:
            if len(r[kind]) == len(worker_counts):
                ax.plot(worker_counts, [r["serial"] / r[kind][k] for k in worker_counts],
                        marker="o", label=r["label"])
        ax.set_title(title)
        ax.set_xlabel("workers")
        ax.set_xticks(worker_counts)
        ax.grid(True, alpha=0.3)
    axes[0].set_ylabel("speed-up over the serial run")
    axes[1].legend(fontsize=8, loc="upper left")
    fig.suptitle("Batch evaluation, 50 ms per evaluation (Shekel, n = 4)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--maxeval", type=int, default=300)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--no-dask", action="store_true", help="the process pool only")
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--plot", help="write the speed-up plot (PNG) here")
    args = parser.parse_args()
    worker_counts = [int(k) for k in args.workers.split(",")]
    rows = measure(args.maxeval, worker_counts, not args.no_dask)
    print(markdown(rows, worker_counts))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"maxeval": args.maxeval, "delay": DELAY, "cores": os.cpu_count(),
                       "rows": rows}, f, indent=1)
    if args.plot:
        plot(rows, worker_counts, args.plot)
    if not all(r["identical"] for r in rows):
        raise SystemExit("a run with workers differs from the serial run")


if __name__ == "__main__":
    main()
