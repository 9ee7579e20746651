"""The figures of a kernel in the browser: from running `zdo.plot(df, column)` to
plotly's figure painted in the cell's output, on a frame of 10,000 rows, against
two yardsticks measured in the same kernel and page.

    python bench/bench_first_figure_browser.py [--rows 10000] [--later 3]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium), a fresh kernel and
page for each case:

  * right after the import: `import zandoro as zdo` and the frame in one cell, the
    plot in the next cell at once (the figure widget is still loading in the
    kernel's background; the plot waits for it);
  * after the background load: a cell that waits for the load to end (the time a
    user reads the frame) comes between them.
In both, the first figure of the page is followed by L later ones (of the two
columns in turn; their median is shown).  Each figure is timed from running its
cell to its plotly figure painted, and the bytes the page received from the
kernel for it are counted (the widget messages).  Yardsticks, in the same kernel
and page after the figures: a cell that shows nothing (the notebook's own share
of every cell) and a bare plotly `go.FigureWidget` with one bar trace (plotly's
own figure widget, which carries its browser module in its state).  Targets: the
first figure within 1 s, later ones within 0.3 s.
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

import conftest as e2e  # noqa: E402  (the harness of the browser tests)
from bench_grid_browser import Frames  # noqa: E402  (the page's websocket frames)

PAINTED = ".js-plotly-plot .main-svg"
BARE = "import plotly.graph_objects as go\ngo.FigureWidget(data=[go.Bar(y=[1, 3, 2])])"
YARDSTICK_RUNS = 2


def timed(notebook, frames, code, painted=True):
    """Seconds from running ``code`` to its cell done (and a figure in its output
    painted), and the megabytes the page received meanwhile."""
    frames.clear()
    start = time.perf_counter()
    cell = notebook.run_cell(code)
    if painted:
        cell.locator(".jp-OutputArea-output").locator(PAINTED).first.wait_for(state="visible", timeout=60_000)
    seconds = time.perf_counter() - start
    return seconds, sum(len(data) for _t, data in frames.received) / 1e6


@pytest.mark.parametrize("wait_for_the_load", [False, True], ids=["right after the import", "after the load"])
def test_figures(notebook, wait_for_the_load):
    rows, later_runs = int(os.environ["ZANDORO_BENCH_ROWS"]), int(os.environ["ZANDORO_BENCH_LATER"])
    frames = Frames(notebook.page)
    notebook.run_cell("import numpy as np, pandas as pd\nimport zandoro as zdo\n"
                      "rng = np.random.default_rng(0)\n"
                      f"df = pd.DataFrame({{'x': rng.normal(size={rows}), 'n': rng.integers(0, 100, {rows})}})")
    if wait_for_the_load:
        notebook.run_cell("from zandoro import _figurewarm\n_figurewarm.wait()")
    first, first_mb = timed(notebook, frames, "zdo.plot(df, 'x')")
    later = [timed(notebook, frames, f"zdo.plot(df, {'nx'[i % 2]!r})") for i in range(later_runs)]
    empty = [timed(notebook, frames, "None", painted=False)[0] for _ in range(YARDSTICK_RUNS)]
    bare = [timed(notebook, frames, BARE) for _ in range(YARDSTICK_RUNS)]
    notebook.assert_no_widget_errors()

    later_s, later_mb = statistics.median(s for s, _ in later), statistics.median(mb for _, mb in later)
    empty_s = statistics.median(empty)
    bare_s, bare_mb = statistics.median(s for s, _ in bare), statistics.median(mb for _, mb in bare)
    case = "right after the import" if not wait_for_the_load else "after the background load"
    print(f"\n{case} ({rows:,} rows, load average {os.getloadavg()[0]:.1f})")
    print(f"  {'':34s} {'painted':>8s} {'/ bare':>7s} {'- empty':>8s} {'received':>9s}")
    for what, seconds, mb in [
        ("first figure", first, first_mb),
        (f"later figures (median of {later_runs})", later_s, later_mb),
        (f"bare go.FigureWidget (median of {YARDSTICK_RUNS})", bare_s, bare_mb),
    ]:
        print(f"  {what:34s} {seconds:7.2f}s {seconds / bare_s:6.2f}x {seconds - empty_s:7.2f}s {mb:7.2f}MB")
    print(f"  {f'empty cell (median of {YARDSTICK_RUNS})':34s} {empty_s:7.2f}s")
    print(f"  targets: first within 1 s {'met' if first < 1 else 'NOT met'}, "
          f"later within 0.3 s {'met' if later_s < 0.3 else 'NOT met'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--later", type=int, default=3, help="later figures after the first")
    args = parser.parse_args()
    os.environ["ZANDORO_BENCH_ROWS"] = str(args.rows)
    os.environ["ZANDORO_BENCH_LATER"] = str(args.later)
    sys.exit(pytest.main([__file__, "-q", "-s", "-p", "no:cacheprovider", "--rootdir", str(ROOT),
                          "-o", "addopts=", "-o", "python_files=bench_*.py"], plugins=[e2e]))


if __name__ == "__main__":
    main()
