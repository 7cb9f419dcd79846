"""Running an expensive objective on a Dask cluster with zefra.minimize.

The objective sleeps 50 ms per evaluation, as a stand-in for a simulation. ISRES and the
original DIRECT run twice each: serially, then with ``workers=client`` on a LocalCluster of
worker processes; the results are the same, the wall time is not.

    /usr/bin/python3 examples/python/cluster.py [--maxeval N] [--workers K]

For a real cluster, replace the LocalCluster by the scheduler's address:
``Client("tcp://scheduler:8786")``; nothing else changes.
"""
import argparse
import time

import numpy as np

import zefra


def shekel(x):
    """Shekel's function with ten minima on [0, 10]^4 (the lowest -10.5364 at (4, 4, 4, 4)),
    made expensive: every evaluation takes 50 ms."""
    time.sleep(0.05)
    a = np.array([[4, 4, 4, 4], [1, 1, 1, 1], [8, 8, 8, 8], [6, 6, 6, 6], [3, 7, 3, 7],
                  [2, 9, 2, 9], [5, 5, 3, 3], [8, 1, 8, 1], [6, 2, 6, 2], [7, 3.6, 7, 3.6]])
    c = np.array([0.1, 0.2, 0.2, 0.4, 0.4, 0.6, 0.3, 0.7, 0.5, 0.5])
    return float(-np.sum(1.0 / (np.sum((x - a) ** 2, axis=1) + c)))


def timed(**kwargs):
    start = time.perf_counter()
    res = zefra.minimize(shekel, [5.0, 5.0, 5.0, 5.0], bounds=[(0, 10)] * 4, **kwargs)
    return res, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--maxeval", type=int, default=400, help="evaluation budget per run")
    parser.add_argument("--workers", type=int, default=8, help="worker processes")
    args = parser.parse_args()

    from distributed import Client, LocalCluster  # Debian: python3-distributed

    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        print("cluster of %d worker processes at %s" % (args.workers, client.scheduler.address))
        for method in ("GN_ISRES", "GN_ORIG_DIRECT"):
            options = {"maxeval": args.maxeval, "seed": 1}
            serial, serial_time = timed(method=method, options=options)
            spread, spread_time = timed(method=method, options=options, workers=client)
            same = (spread.x.tobytes() == serial.x.tobytes() and spread.fun == serial.fun
                    and spread.status == serial.status and spread.nfev == serial.nfev)
            print("%-15s f = %.10f after %d evaluations (%s)" % (
                method, spread.fun, spread.nfev, zefra.Result(spread.status).name))
            print("%-15s serial %.2f s, on the cluster %.2f s: %.1fx faster, %s" % (
                "", serial_time, spread_time, serial_time / spread_time,
                "the same result" if same else "A DIFFERENT RESULT"))
            if not same:
                raise SystemExit("the cluster run differs from the serial run")


if __name__ == "__main__":  # the worker processes import this file without running it
    main()
