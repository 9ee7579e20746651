"""The first figure of a kernel: how long `zdo.plot(df, column)` takes in a fresh
interpreter, with and without the figure widget loaded in the background.

    python bench/bench_first_figure.py [--rows 10000] [--runs 5]

Each run is a fresh interpreter (imports happen once per process) that has
pandas, ipywidgets and IPython loaded, as a kernel has, and a frame of R rows
(default 10,000) with a float and an integer column.  Timed, kernel side, to
the summary with its first tab and figure built:

  * cold: no background load (`import zandoro` outside a kernel), first and
    second `zdo.plot`;
  * warm: `import zandoro` in a kernel's shell starts the background load of
    the figure widget; the user's next call comes once it has ended (a few
    seconds of reading the frame), first and second `zdo.plot`;
  * baseline: a bare `go.FigureWidget()` in a fresh interpreter.
Medians of N runs; the ratio is cold over warm.  Targets: the first figure
within 1 s, later ones within 0.3 s (the browser's share comes on top).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

PRELUDE = """
import json, time
import numpy as np, pandas as pd, ipywidgets, IPython
rng = np.random.default_rng(0)
df = pd.DataFrame({"x": rng.normal(size=ROWS), "n": rng.integers(0, 100, ROWS)})
"""

KERNEL = """
from IPython.core.interactiveshell import InteractiveShell
InteractiveShell.instance().kernel = object()
"""

PLOTS = """
start = time.perf_counter()
import zandoro as zdo
imported = time.perf_counter() - start
warm = 0.0
if WAIT:
    from zandoro import _figurewarm
    start = time.perf_counter()
    _figurewarm.wait()
    warm = time.perf_counter() - start
start = time.perf_counter()
zdo.plot(df, "x")
first = time.perf_counter() - start
start = time.perf_counter()
zdo.plot(df, "n")
second = time.perf_counter() - start
print(json.dumps({"import": imported, "background load": warm, "first": first, "second": second}))
"""

BARE = """
import plotly.graph_objects as go
start = time.perf_counter()
go.FigureWidget()
print(json.dumps({"first": time.perf_counter() - start}))
"""


def run(code, rows, env):
    code = code.replace("ROWS", str(rows))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    modes = {
        "cold": PRELUDE + PLOTS.replace("WAIT", "False"),
        "warm": PRELUDE + KERNEL + PLOTS.replace("WAIT", "True"),
        "bare go.FigureWidget()": PRELUDE + BARE,
    }
    samples = {mode: [] for mode in modes}
    with tempfile.TemporaryDirectory() as config:
        env = dict(os.environ, ZANDORO_CONFIG_PATH=config)
        for _ in range(args.runs):  # the modes in turn, so that a slow spell of the machine hits each
            for mode, code in modes.items():
                samples[mode].append(run(code, args.rows, env))
    medians = {mode: {key: statistics.median(s[key] for s in runs) for key in runs[0]}
               for mode, runs in samples.items()}
    print(f"zdo.plot on {args.rows:,} rows in a fresh interpreter, median of {args.runs} runs, load average "
          f"{os.getloadavg()[0]:.1f}")
    for mode, figures in medians.items():
        print(f"  {mode:24s} " + "  ".join(f"{key} {value:6.3f} s" for key, value in figures.items()))
    cold, warm = medians["cold"], medians["warm"]
    print(f"  first figure: cold / warm {cold['first'] / warm['first']:5.1f}x   "
          f"(target: warm first < 1 s: {'met' if warm['first'] < 1 else 'NOT met'}; "
          f"later < 0.3 s: {'met' if warm['second'] < 0.3 else 'NOT met'})")


if __name__ == "__main__":
    main()
