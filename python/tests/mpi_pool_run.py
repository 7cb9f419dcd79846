"""Runs of zefra.minimize whose points are evaluated on an MPI pool, for the MPI test.

Started as ``mpirun -n 3 python -m mpi4py.futures mpi_pool_run.py OUT``: rank 0 runs this
file, the other ranks serve the pool. It writes one JSON line per method with the run's x
(hexadecimal), fun, status and nfev, and the ranks that evaluated points.
"""
import json
import os
import sys

from mpi4py import MPI
from mpi4py.futures import MPIPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mpi_problem import METHODS, run_method  # noqa: E402


def rank_of(x):
    return MPI.COMM_WORLD.Get_rank()


if __name__ == "__main__":
    with MPIPoolExecutor() as pool, open(sys.argv[1], "w") as out:
        ranks = sorted(set(pool.map(rank_of, range(8))))
        for method in METHODS:
            res = run_method(method, workers=pool.map)
            out.write(json.dumps({"method": method, "x": [v.hex() for v in res.x],
                                  "fun": res.fun.hex(), "status": res.status,
                                  "nfev": res.nfev, "ranks": ranks}) + "\n")
