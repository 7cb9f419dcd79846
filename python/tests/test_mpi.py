"""An MPI pool as minimize's workers: mpi4py.futures under mpirun gives the serial run."""
import json
import os
import shutil
import subprocess
import sys

import pytest

from longrun_problems import subprocess_env
from mpi_problem import METHODS, run_method

HERE = os.path.dirname(os.path.abspath(__file__))


def mpirun_command(ranks, *args):
    cmd = [shutil.which("mpirun"), "-n", str(ranks), "--oversubscribe"]
    if os.geteuid() == 0:
        cmd.append("--allow-run-as-root")
    return cmd + [sys.executable, "-m", "mpi4py.futures", *args]


@pytest.mark.skipif(shutil.which("mpirun") is None, reason="no mpirun (Open MPI)")
def test_mpi_pool_gives_the_serial_run(tmp_path):
    pytest.importorskip("mpi4py")
    out = tmp_path / "runs.jsonl"
    subprocess.run(mpirun_command(3, os.path.join(HERE, "mpi_pool_run.py"), str(out)),
                   check=True, env=subprocess_env(), timeout=240, stdin=subprocess.DEVNULL)
    runs = [json.loads(line) for line in out.read_text().splitlines()]
    assert [r["method"] for r in runs] == list(METHODS)
    assert runs[0]["ranks"] == [1, 2]  # the pool's two worker ranks evaluated the points
    for r in runs:
        serial = run_method(r["method"])
        assert (r["x"], r["fun"], r["status"], r["nfev"]) == \
            ([v.hex() for v in serial.x], serial.fun.hex(), serial.status, serial.nfev)
    direct = runs[METHODS.index("GN_ORIG_DIRECT")]
    assert float.fromhex(direct["fun"]) < -117.4  # the global minimum's basin, -117.4985
