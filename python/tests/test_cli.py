"""python -m zefra: the docs page's Slurm loop, commands killed at random moments, and
the problem and value files it refuses. Every run ends as minimize's, bit for bit."""
import json
import os
import random
import re
import signal
import stat
import subprocess
import sys
import time

import numpy as np
import pytest

import zefra
from longrun_problems import BOX, X0, disc, rosen, subprocess_env

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs", "command_line.md")
TIMEOUT = 120


def zefra_cli(cwd, *args, stdin=None, check=True):
    p = subprocess.run([sys.executable, "-m", "zefra", *map(str, args)], cwd=cwd,
                       env=subprocess_env(), input=stdin, capture_output=True, text=True,
                       timeout=TIMEOUT)
    if check:
        assert p.returncode == 0, p.stderr
    return p


def minimize_result(problem):
    constraints = [{"type": "ineq", "fun": disc}] if problem.get("constraints") else ()
    res = zefra.minimize(rosen, problem["x0"], method=problem["method"],
                         bounds=[tuple(b) for b in problem["bounds"]],
                         options=dict(problem["options"], seed=problem.get("seed", 0)),
                         constraints=constraints)
    return [v.hex() for v in res.x], float(res.fun).hex(), res.status, res.nfev


def cli_result(text):
    r = json.loads(text)
    return r["x_hex"], r["fun_hex"], r["status"], r["nfev"]


def answer(line, constrained=False):
    x = np.array(json.loads(line)["x"])
    out = {"x": list(x), "f": rosen(x)}
    if constrained:
        out["c"] = list(disc(x))
    return json.dumps(out)


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def test_the_slurm_loop_of_the_docs_page(tmp_path):
    with open(DOCS) as f:
        page = f.read()
    drive, job = re.findall(r"```sh\n(.*?)```", page, re.S)
    problem = json.loads(re.search(r"```json\n(.*?)```", page, re.S).group(1))
    (tmp_path / "problem.json").write_text(json.dumps(problem))
    executable(tmp_path / "drive.sh", drive)
    executable(tmp_path / "job.sh", job)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    executable(bin_dir / "python3", '#!/bin/sh\nexec "%s" "$@"\n' % sys.executable)
    # sbatch --wait --array=0-K job.sh: the tasks one after the other
    executable(bin_dir / "sbatch", '#!/bin/sh\nset -e\nlast=${2#--array=0-}\n'
               'i=0\nwhile [ "$i" -le "$last" ]; do SLURM_ARRAY_TASK_ID=$i sh "$3"; '
               'i=$((i + 1)); done\n')
    executable(tmp_path / "simulate", "#!%s\nimport sys\nsys.path.insert(0, %r)\n"
               "from test_cli import answer\nprint(answer(sys.argv[1]))\n"
               % (sys.executable, HERE))
    run_env = dict(subprocess_env(), PATH=str(bin_dir) + os.pathsep + os.environ.get("PATH", ""))
    p = subprocess.run(["sh", "drive.sh"], cwd=tmp_path, env=run_env, capture_output=True,
                       text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    assert cli_result(p.stdout.splitlines()[-1]) == minimize_result(problem)
    assert zefra.read_journal(tmp_path / "run.journal").nfev == problem["options"]["maxeval"]
    # started again after the end, the loop only prints the result
    again = subprocess.run(["sh", "drive.sh"], cwd=tmp_path, env=run_env, capture_output=True,
                           text=True, timeout=TIMEOUT)
    assert again.stdout == p.stdout.splitlines()[-1] + "\n"


def killed_at_random(cwd, rng, args, stdin=None):
    """Runs a command, every other time or so SIGKILLed after a random delay unless it is
    done by then; whether it finished, and its output."""
    p = subprocess.Popen([sys.executable, "-m", "zefra", *map(str, args)], cwd=cwd,
                         env=subprocess_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        # every other command killed: early (in the interpreter's start), or late (in the
        # replay, the write of a record)
        delay = rng.choice([0.02, rng.uniform(0.05, 0.3)]) if rng.random() < 0.5 else TIMEOUT
        out, err = p.communicate(stdin, timeout=delay)
        return p.returncode == 0, out
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate(timeout=TIMEOUT)
        return False, None


@pytest.mark.parametrize("problem", [
    {"method": "GN_ISRES", "x0": X0, "bounds": BOX, "options": {"maxeval": 60, "population": 10},
     "seed": 4},
    {"method": "LN_COBYLA", "x0": X0, "bounds": BOX, "options": {"maxeval": 25},
     "constraints": [{"type": "ineq"}]},
], ids=["batches", "constraints"])
def test_commands_killed_at_random_moments_carry_on(tmp_path, problem):
    rng = random.Random(11)
    (tmp_path / "p.json").write_text(json.dumps(problem))
    zefra_cli(tmp_path, "start", "p.json", "j")
    kills = deadline = 0
    deadline = time.monotonic() + 500
    while True:
        assert time.monotonic() < deadline
        ok, points = killed_at_random(tmp_path, rng, ["ask", "p.json", "j"])
        if not ok:
            kills += 1
            continue
        if not points:
            break
        values = "".join(answer(line, "constraints" in problem) + "\n"
                         for line in points.splitlines())
        ok, _ = killed_at_random(tmp_path, rng, ["tell", "p.json", "j", "-"], stdin=values)
        kills += not ok
    assert kills >= 2  # the commands were killed at many points of their work
    result = zefra_cli(tmp_path, "result", "p.json", "j").stdout
    assert cli_result(result) == minimize_result(problem)


PROBLEM = {"method": "LN_BOBYQA", "x0": [0.5, 0.5], "options": {"maxeval": 20}}


@pytest.mark.parametrize("change,message", [
    ({"method": 3}, "'method' is an algorithm's name"),
    ({"method": "LN_NOPE"}, "unknown algorithm name 'LN_NOPE'"),
    ({"x0": None}, "'x0' is a list of numbers"),
    ({"x0": [0.5, "1"]}, r"x0\[1\] must be a finite number, not \"1\""),
    ({"bounds": [[0, 1]]}, "one \\[min, max\\] pair per variable"),
    ({"options": {"maxevals": 3}}, "Unknown solver options: maxevals"),
    ({"seed": -1}, "'seed' is a non-negative integer"),
    ({"script": "import os"}, "unknown keys: script"),
    ({"constraints": [{"type": "ineq", "fun": "x[0]"}]}, "'type' and 'size', not fun"),
])
def test_problem_files_refused(tmp_path, change, message):
    (tmp_path / "p.json").write_text(json.dumps(dict(PROBLEM, **change)))
    p = zefra_cli(tmp_path, "start", "p.json", "j", check=False)
    assert p.returncode == 1 and re.search("zefra: error: .*" + message, p.stderr), p.stderr
    assert p.stdout == ""


def test_files_and_values_refused(tmp_path):
    p_json = tmp_path / "p.json"
    for text, message in [("{\"x0\": [NaN]}", "NaN and Infinity are not numbers"),
                          ("[1, 2]", "holds a JSON object"), ("{", "is not JSON")]:
        p_json.write_text(text)
        p = zefra_cli(tmp_path, "start", "p.json", "j", check=False)
        assert p.returncode == 1 and message in p.stderr, p.stderr
    p_json.write_text(json.dumps(PROBLEM))
    assert "no journal j" in zefra_cli(tmp_path, "ask", "p.json", "j", check=False).stderr
    first = zefra_cli(tmp_path, "start", "p.json", "j").stdout.splitlines()
    assert [json.loads(line)["i"] for line in first] == list(range(5))  # BOBYQA's 2n + 1
    assert "the journal j exists: 'ask' carries its run on" in \
        zefra_cli(tmp_path, "start", "p.json", "j", check=False).stderr
    values = [answer(line) for line in first]
    for lines, message in [(values[:4], "no value for 1 of the 5 points asked \\(i = 4\\)"),
                           (values + ['{"x": [9, 9], "f": 1}'], "line 6: the run does not "
                                                                 "wait for a value at this x"),
                           (values[:4] + ["not json"], "line 5 is not JSON"),
                           (values[:4] + ['{"x": [0.5, 0.5]}'], 'a value is {"x"'),
                           ([v.replace('"f": ', '"f": "') .replace("}", '"}') for v in values],
                            "f must be a finite number")]:
        p = zefra_cli(tmp_path, "tell", "p.json", "j", stdin="\n".join(lines) + "\n",
                      check=False)
        assert p.returncode == 1 and re.search(message, p.stderr), p.stderr
    assert zefra.read_journal(tmp_path / "j").nfev == 0  # nothing was recorded
    assert zefra_cli(tmp_path, "result", "p.json", "j", check=False).returncode == 3
    zefra_cli(tmp_path, "tell", "p.json", "j", stdin="\n".join(values))
    p = zefra_cli(tmp_path, "ask", "p.json", "j")
    assert len(p.stdout.splitlines()) == 1
    p_json.write_text(json.dumps(dict(PROBLEM, x0=[0.5, 0.25])))  # another problem
    p = zefra_cli(tmp_path, "ask", "p.json", "j", check=False)
    assert p.returncode == 1 and "its x0 differs" in p.stderr, p.stderr
