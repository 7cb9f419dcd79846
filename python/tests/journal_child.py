"""One run of a journal test in a process of its own (which the test may kill):
journal_child.py NAME JOURNAL CALLS OUT [serial | pool | dask ADDRESS].
Writes the result (x and fun in hexadecimal, status, nfev) to OUT as JSON."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zefra  # noqa: E402
from longrun_problems import Counted, minimize_kwargs  # noqa: E402


def main():
    name, journal, calls, out, where = sys.argv[1:6]
    kwargs = minimize_kwargs(name)
    kwargs["fun"] = Counted(calls)
    client = None
    if where == "pool":
        kwargs["workers"] = 2
    elif where == "dask":
        from distributed import Client
        client = Client(sys.argv[6], timeout=30)
        kwargs["workers"] = client
    try:
        res = zefra.minimize(journal=journal, **kwargs)
    finally:
        if client is not None:
            client.close()
    with open(out + ".tmp", "w") as f:
        json.dump({"x": [v.hex() for v in res.x], "fun": float(res.fun).hex(),
                   "status": res.status, "nfev": res.nfev}, f)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
