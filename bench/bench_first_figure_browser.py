"""The first figure of a kernel in the browser: from running `zdo.plot(df, column)`
to plotly's figure painted in the cell's output, on a frame of 10,000 rows.

    python bench/bench_first_figure_browser.py [--rows 10000]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium), a fresh kernel for
each case:

  * right after the import: `import zandoro as zdo` and the frame in one cell, the
    plot in the next cell at once (the figure widget is still loading in the
    background; the plot waits for it);
  * after the background load: a cell that waits for the load to end (the time a
    user reads the frame) comes between them.
In both, a second plot of another column follows.  Each figure is timed from the
plot cell's start to its plotly figure painted.  Baselines in the same kernel: a
cell that shows nothing, and a bare plotly `go.FigureWidget` with one bar trace.  Targets: the first figure within
1 s, later ones within 0.3 s.
"""

import argparse
import os
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import conftest as e2e  # noqa: E402  (the harness of the browser tests)

PAINTED = ".js-plotly-plot .main-svg"


def plot_seconds(notebook, column):
    start = time.perf_counter()
    cell = notebook.run_cell(f"zdo.plot(df, {column!r})")
    cell.locator(".jp-OutputArea-output").locator(PAINTED).first.wait_for(state="visible", timeout=60_000)
    return time.perf_counter() - start


@pytest.mark.parametrize("wait_for_the_load", [False, True], ids=["right after the import", "after the load"])
def test_first_figure(notebook, wait_for_the_load):
    rows = int(os.environ["ZANDORO_BENCH_ROWS"])
    notebook.run_cell("import numpy as np, pandas as pd\nimport zandoro as zdo\n"
                      "rng = np.random.default_rng(0)\n"
                      f"df = pd.DataFrame({{'x': rng.normal(size={rows}), 'n': rng.integers(0, 100, {rows})}})")
    waited = 0.0
    if wait_for_the_load:
        start = time.perf_counter()
        notebook.run_cell("from zandoro import _figurewarm\n_figurewarm.wait()")
        waited = time.perf_counter() - start
    first = plot_seconds(notebook, "x")
    second = plot_seconds(notebook, "n")
    case = "after the background load" if wait_for_the_load else "right after the import"
    print(f"\n{case:28s} first figure painted {first:6.2f} s, second {second:6.2f} s"
          + (f" (the wait cell took {waited:.2f} s)" if wait_for_the_load else ""))
    if wait_for_the_load:
        # Baselines in the same kernel: a cell that shows nothing, and a bare plotly
        # figure widget with one bar trace (plotly's own share of every figure).
        start = time.perf_counter()
        notebook.run_cell("None")
        empty = time.perf_counter() - start
        start = time.perf_counter()
        cell = notebook.run_cell("import plotly.graph_objects as go\ngo.FigureWidget(data=[go.Bar(y=[1, 3, 2])])")
        cell.locator(".jp-OutputArea-output").locator(PAINTED).first.wait_for(state="visible", timeout=60_000)
        bare = time.perf_counter() - start
        print(f"{'baselines':28s} a cell that shows nothing {empty:6.2f} s, a bare go.FigureWidget painted "
              f"{bare:6.2f} s")
    notebook.assert_no_widget_errors()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    args = parser.parse_args()
    os.environ["ZANDORO_BENCH_ROWS"] = str(args.rows)
    sys.exit(pytest.main([__file__, "-q", "-s", "-p", "no:cacheprovider", "--rootdir", str(ROOT),
                          "-o", "addopts=", "-o", "python_files=bench_*.py"], plugins=[e2e]))


if __name__ == "__main__":
    main()
