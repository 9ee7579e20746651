"""The page's catch-up after the server dropped messages, with many windows open: what
the user's next cell waits, against the same cell at rest.

    python bench/bench_catchup_browser.py [--windows 10] [--rows 1000] [--runs 3]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium). In one notebook, first
without any window and then once a frame of R rows is shown in W cells (W windows;
the widgets the kernel holds are counted):

  * at rest: a cell ``1 + 1``, N times;
  * after a flood: a cell whose output goes over the server's data rate limit (one
    long print) or its message rate limit (many small prints; the server's is low,
    so that any machine goes over it), so that the server drops messages to the page
    and the page catches up once the kernel is idle;
    right after it ends, the cell ``1 + 1``; N times each.

Each ``1 + 1`` is timed on the page's clock, from its run (its prompt turns to [*]) to
its prompt's number. For each flood, the frames the page sent and received until the
page and kernel fall quiet: the asks for a model's own state
("request_state"), the asks for many models' states at once through a view box, the frames
received from the first ask on and their megabytes (but the flood's own output, its
``stream`` messages, which the server sends on while the catch-up runs), and the seconds from the first
ask to the last frame received (the catch-up's length). The next cell is timed from
the key that runs it (as the browser received it, so the page's work before it
handles the key counts) and, beside it, as the harness types and runs it. Target: the cell after a flood waits at most
max(1 s, 3x the same cell at rest).
"""

import argparse
import os
import re
import statistics
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

import conftest as e2e  # noqa: E402  (the harness of the browser tests)
from bench_first_figure_browser import PAGE_MARKS, page_marks  # noqa: E402
from bench_grid_browser import Frames  # noqa: E402  (the page's websocket frames)

FLOODS = {
    # 8 MB in one message: over the data rate limit (1 MB/s over 3 s).
    "data": "print('0123456789' * 800_000)",
    # Thousands of small messages: over the message rate limit of the harness's server
    # of low limits (``low_limit_jupyter``) on any machine.
    "messages": "for i in range(20_000):\n    print(i, flush=True)",
}
NEXT = "1 + 1"
WINDOW_SHOWN = ".zandoro-wrangler-status"
# A model's own ask for its state, and an ask for many models' states through a view box.
ASK, ASK_MANY = b'"request_state"', b'"type":"states"'
# A message of a cell's printed output (its header's type).
STREAM = re.compile(rb'"msg_type":\s*"stream"')
QUIET = 2.0  # seconds without a frame received: the catch-up is over


# The time of the key that runs the cell (Shift+Enter), as the browser received it:
# what the page's main thread was busy with before it handled the key counts too.
KEY_MARK = """() => {
  window.zandoroBenchKey = null;
  const seen = (event) => {
    if (event.key === 'Enter' && event.shiftKey) {
      window.zandoroBenchKey = event.timeStamp;
      window.removeEventListener('keydown', seen, {capture: true});
    }
  };
  window.addEventListener('keydown', seen, {capture: true});
}"""


def next_cell(notebook):
    """Seconds on the page's clock from the key that runs NEXT to its prompt's number,
    and from the harness's start of typing it to the same."""
    page = notebook.page
    page.evaluate(PAGE_MARKS)
    page.evaluate(KEY_MARK)
    start = time.perf_counter()
    notebook.run_cell(NEXT)
    harness = time.perf_counter() - start
    page_marks(page)
    marks = page.evaluate("() => window.zandoroBenchMarks")
    return (marks["done"] - page.evaluate("() => window.zandoroBenchKey")) / 1000, harness


def quiet(frames):
    """Waits until no frame was received for QUIET seconds (the browser's clock)."""
    seen = -1
    while True:
        time.sleep(QUIET)
        if len(frames.received) == seen:
            return
        seen = len(frames.received)


def floods(notebook, frames, runs, rest, label):
    """Runs each flood ``runs`` times, each followed at once by NEXT; prints a line a run."""
    print(f"  {label}")
    print(f"  {'after':10s} {'next cell':>10s} {'/ rest':>7s} {'harness':>8s} {'asks':>6s} {'many':>8s} "
          f"{'received':>9s} {'MB':>6s} {'catch-up':>9s}")
    for name, code in FLOODS.items():
        for _ in range(runs):
            quiet(frames)
            frames.clear()
            notebook.run_cell(code)
            waited, harness = next_cell(notebook)
            quiet(frames)
            # The catch-up, from its first ask on.
            began = min((t for t, d in frames.sent if ASK in d or ASK_MANY in d), default=None)
            if began is None:
                print(f"  {name:10s} {waited:9.3f}s {waited / rest:6.1f}x {harness:7.3f}s  no catch-up")
                continue
            # The catch-up's own messages: the flood's output (its ``stream`` messages, which
            # the server sends on as the kernel prints) is no part of it.
            received = [(t, d) for t, d in frames.received if t >= began and not STREAM.search(d)]
            asks, ask_many = frames.requests(ASK), frames.requests(ASK_MANY)
            print(f"  {name:10s} {waited:9.3f}s {waited / rest:6.1f}x {harness:7.3f}s {asks:6d} {ask_many:8d} "
                  f"{len(received):9d} {sum(len(d) for _t, d in received) / 1e6:6.2f} "
                  f"{max((t for t, _d in received), default=began) - began:8.2f}s")


def test_catch_up(low_limit_notebook):
    notebook = low_limit_notebook
    windows, rows, runs = (int(os.environ[f"ZANDORO_BENCH_{name}"]) for name in ("WINDOWS", "ROWS", "RUNS"))
    frames = Frames(notebook.page)
    notebook.run_cell("import numpy as np, pandas as pd, ipywidgets\nimport zandoro as zdo\n"
                      "rng = np.random.default_rng(0)\n"
                      f"df = pd.DataFrame({{'x': rng.normal(size={rows}), 'n': rng.integers(0, 100, {rows}),\n"
                      f"                   't': rng.choice(['a', 'b', 'c'], {rows})}})")
    at_rest = [next_cell(notebook) for _ in range(runs)]
    rest = statistics.median(s for s, _h in at_rest)
    rest_harness = statistics.median(h for _s, h in at_rest)
    print(f"\n{NEXT!r} at rest, no window: {rest:6.3f}s from the key to its number (median of {runs}: "
          + ", ".join(f"{s:.3f}" for s, _h in at_rest) + f"); typed and run by the harness {rest_harness:6.3f}s; "
          f"load average {os.getloadavg()[0]:.1f}")
    floods(notebook, frames, runs, rest, "no window shown (the host's own share of a flood):")

    for _ in range(windows):
        notebook.widget(notebook.run_cell("df"), WINDOW_SHOWN)
    widgets = notebook.kernel_value("len(ipywidgets.widgets.widget._instances)")
    at_rest = [next_cell(notebook) for _ in range(runs)]
    rest = statistics.median(s for s, _h in at_rest)
    rest_harness = statistics.median(h for _s, h in at_rest)
    print(f"{windows} windows of {rows:,} rows, {widgets} widgets in the kernel, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"  {NEXT!r} at rest: {rest:6.3f}s from the key to its number (median of {runs}: "
          + ", ".join(f"{s:.3f}" for s, _h in at_rest) + f"); typed and run by the harness {rest_harness:6.3f}s")
    floods(notebook, frames, runs, rest, f"{windows} windows shown:")
    target = max(1.0, 3 * rest)
    print(f"  target: the next cell within max(1 s, 3x at rest) = {target:.2f}s; "
          f"load average {os.getloadavg()[0]:.1f}")
    notebook.assert_no_widget_errors()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", type=int, default=10)
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.environ["ZANDORO_BENCH_WINDOWS"] = str(args.windows)
    os.environ["ZANDORO_BENCH_ROWS"] = str(args.rows)
    os.environ["ZANDORO_BENCH_RUNS"] = str(args.runs)
    sys.exit(pytest.main([__file__, "-q", "-s", "-p", "no:cacheprovider", "--rootdir", str(ROOT),
                          "-o", "addopts=", "-o", "python_files=bench_*.py"], plugins=[e2e]))


if __name__ == "__main__":
    main()
