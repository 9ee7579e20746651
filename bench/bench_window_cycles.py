"""Open and close the interactive window many times: does the kernel give back what
each window took?

    python bench/bench_window_cycles.py [--cycles 500] [--rows 1000] [--without-closing]

A notebook is played by an IPython shell made before zandoro is imported, as in a
kernel. Each cycle runs the same cell again, ``display(df)``: the cell's earlier output,
the window of the cycle before, is gone (as when a user runs a cell again), and a new
window is built. In it the benchmark opens the filter form in the side window, a pivot
table tab and the exploration tab, and waits until their background work has ended.
After the last cycle the cell runs once more without a display.

Reported: the number of open widgets of the kernel (each one is a model in the browser
too) and the resident memory of the process, at the start (after one cycle that loads
what a first window needs: plotly, the analysis module), every 100 cycles, and at the
end. The target: back to the start within 5% and 20 MiB. ``--without-closing`` runs
the same cycles with the closing of windows, tabs and replaced views switched off, as
the package was before it had them: the growth per window.
"""

import argparse
import gc
import os
import sys
import tempfile
import threading
import time

os.environ.setdefault("ZANDORO_CONFIG_PATH", tempfile.mkdtemp(prefix="zandoro-bench-config-"))

from IPython.core.interactiveshell import InteractiveShell  # noqa: E402

SHELL = InteractiveShell.instance()  # before zandoro: a kernel's shell is there first

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from ipywidgets.widgets.widget import _instances  # noqa: E402

import zandoro  # noqa: E402,F401 - the notebook integration: displayed frames get the window
import zandoro.views.crosstabber as crosstabber  # noqa: E402

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"
CELL = "the-cell-that-shows-df"


def rss_mib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def sample_frame(rows):
    rng = np.random.default_rng(7)
    return pd.DataFrame({
        "price": rng.normal(100, 15, rows),
        "qty": rng.integers(1, 50, rows),
        "region": rng.choice(["north", "south", "east", "west"], rows),
        "member": rng.random(rows) < 0.3,
        "sold": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), unit="D"),
        "id": [f"order-{k}" for k in range(rows)],
    })


class Displays:
    """The widget models the shell was asked to show, newest last (no front end shows them)."""

    def __init__(self, shell):
        self.model_ids = []
        shell.display_pub.publish = self.publish

    def publish(self, data, *args, **kwargs):
        view = data.get(WIDGET_VIEW) if isinstance(data, dict) else None
        if view:
            self.model_ids.append(view["model_id"])


def wait_for_background_work(timeout=300):
    """Until no other thread of the process is running (builds, counts, timers)."""
    deadline = time.monotonic() + timeout
    me = threading.current_thread()
    while time.monotonic() < deadline:
        running = [t for t in threading.enumerate()
                   if t is not me and t.is_alive() and t.name not in ("MainThread", "IPythonHistorySavingThread")]
        if not running:
            return
        for thread in running:
            thread.join(0.1)
    raise RuntimeError(f"background work still running after {timeout} s: {running}")


def one_cycle(displays):
    SHELL.run_cell("display(df)", cell_id=CELL)
    app = _instances[displays.model_ids[-1]]
    toggle_row = app.children[0]
    deadline = time.monotonic() + 120
    while toggle_row.loading:
        if time.monotonic() > deadline:
            raise RuntimeError("the window was not built")
        wait_for_background_work()
    tabs = toggle_row.zandoro_ui
    wrangler = tabs.wrangler
    wrangler.open_transformation(next(offer for offer in wrangler.offers if offer.name == "Filter rows"))
    tabs.add_tab(crosstabber.PivotTable(framekeeper=tabs.framekeeper, parent_tabs=tabs))
    wrangler.open_exploration()
    wait_for_background_work()


def switch_closing_off():
    """The package as before: nothing is closed when a window, tab or view goes away."""
    from zandoro.helper import closing

    def replace_children(container, children, owner, disposable_only=False):
        container.children = children

    closing.close_widgets = lambda doomed, keep=(), whole_windows=False: 0
    closing.replace_children = replace_children
    closing.close_trees = lambda widgets: None


def measure():
    gc.collect()
    return len(_instances), rss_mib()


def rss_after_trim():
    """Resident memory once the C allocator has handed its free pages back (glibc's
    malloc_trim): what the process still holds, apart from what it merely keeps."""
    try:
        import ctypes
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        return float("nan")
    return rss_mib()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cycles", type=int, default=500)
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--without-closing", action="store_true")
    options = parser.parse_args()
    if options.without_closing:
        switch_closing_off()

    SHELL.user_ns["df"] = sample_frame(options.rows)
    displays = Displays(SHELL)
    before_any = measure()
    one_cycle(displays)  # loads what a first window needs
    SHELL.run_cell("pass", cell_id=CELL)
    wait_for_background_work()
    start = measure()
    start_trimmed = rss_after_trim()
    print(f"{'':>14} {'widgets':>9} {'RSS MiB':>9}")
    print(f"{'imports only':>14} {before_any[0]:>9} {before_any[1]:>9.1f}")
    print(f"{'start':>14} {start[0]:>9} {start[1]:>9.1f}")
    began = time.perf_counter()
    for cycle in range(1, options.cycles + 1):
        one_cycle(displays)
        if cycle % 100 == 0 and cycle < options.cycles:
            widgets, rss = measure()
            print(f"{f'{cycle} windows':>14} {widgets:>9} {rss:>9.1f}", flush=True)
    SHELL.run_cell("pass", cell_id=CELL)  # the last window's output is gone too
    wait_for_background_work()
    end = measure()
    print(f"{f'{options.cycles} windows':>14} {end[0]:>9} {end[1]:>9.1f}   (all closed)")
    seconds = time.perf_counter() - began
    print(f"\n{options.cycles} cycles in {seconds:.0f} s ({seconds / options.cycles:.2f} s each)")
    widget_ok = end[0] <= start[0] * 1.05
    rss_growth = end[1] - start[1]
    rss_ok = rss_growth <= 20.0
    trimmed = rss_after_trim()
    print(f"widgets: {start[0]} -> {end[0]} ({'within' if widget_ok else 'NOT within'} 5% of the start)")
    print(f"RSS: {start[1]:.1f} -> {end[1]:.1f} MiB, {rss_growth:+.1f} MiB "
          f"({'within' if rss_ok else 'NOT within'} 20 MiB of the start)")
    print(f"RSS once the allocator returned its free pages: {start_trimmed:.1f} -> {trimmed:.1f} MiB, "
          f"{trimmed - start_trimmed:+.1f} MiB")
    return 0 if widget_ok and rss_ok else 1


if __name__ == "__main__":
    sys.exit(main())
