"""A step in the main window on a large frame, in the browser: from the click on the
form's Execute to the grid repainted with the new frame and the history row drawn,
beside the step's own pandas code run in the same kernel.

    python bench/bench_step_browser.py [--rows 1000000] [--repeats 5]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium). The kernel makes
the 10 mixed columns of bench_grid.py (not timed) and the page shows their main
window; then each step is made R times through its form, clicked and typed in the
page as the browser tests drive it (tests/e2e/wrangler_forms.py), and undone:

  * Filter rows: ``i2 >= 0`` (about half the rows kept);
  * Sort rows: ``f1`` ascending (5 % missing);
  * Change column type: the text column ``city`` to Categorical/Factor.

Each step is timed on the page's own clock, from the click on Execute to the frame
after both the grid's first rows of the new frame were painted (its canvas is put
back on the page once they arrived) and the step's history row was added; which
leaves out the harness's polling. Beside it, the step's own code (the line the user
keeps, read from the kernel after the step) run on the frame before the step, in the
same kernel, three times after each step.  The machine's load average is read after
each step.  Medians over the R repeats; the difference is what the window adds to the
pandas code (the form's checks, the history, the grid's first page, the live export
and the page's drawing).  Beside them, the grid's and the history's share, and the first
of the step's repeats (the first use of the form in the kernel and the page).
"""

import argparse
import os
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

from bench_grid_browser import run_in_browser  # noqa: E402  (the harness of the browser tests)
from wrangler_forms import MainWindow, box_after, pick  # noqa: E402

CODE_RUNS = 3  # runs of the step's own code after each step

# Marks on the page's clock (ms) for the next click in the window `root`: "click";
# "grid" once the grid's first rows after it are painted (the grid takes its canvas
# off the page for a new frame and puts it back once the first rows arrived; the line
# "showing 1–15" is written in the frame after each paint), "history" once the
# history's rows changed; each "... painted" at the frame after it.
STEP_MARKS = """(root) => {
  if (window.zandoroBenchSeen) window.zandoroBenchSeen.disconnect();
  const marks = window.zandoroBenchMarks = {};
  const canvas = () => root.querySelector('.zandoro-grid .lm-DataGrid');
  const armed = canvas();
  const historyRows = () => root.querySelectorAll('.zandoro-history-row').length;
  const rowsBefore = historyRows();
  const painted = (what) => requestAnimationFrame(() => setTimeout(() => {
    marks[what + ' painted'] = performance.now();
  }));
  root.addEventListener('click', () => { marks.click = performance.now(); }, { capture: true, once: true });
  const inRange = (node) => {
    const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
    return !!element?.closest('.zandoro-grid-range');
  };
  const seen = new MutationObserver((records) => {
    if (!('click' in marks)) return;
    const now = performance.now();
    const grid = canvas();
    if (!('gone' in marks) && (!armed.isConnected || grid !== armed)) marks.gone = now;
    if ('gone' in marks && !('back' in marks) && grid?.isConnected) marks.back = now;
    if ('back' in marks && !('grid' in marks) && records.some((r) => inRange(r.target))) {
      marks.grid = now;
      painted('grid');
    }
    if (!('history' in marks) && historyRows() !== rowsBefore) {
      marks.history = now;
      painted('history');
    }
  });
  seen.observe(root, { childList: true, subtree: true, characterData: true });
  window.zandoroBenchSeen = seen;
}"""

DONE = ("() => { const m = window.zandoroBenchMarks; "
        "return !!m && 'grid painted' in m && 'history painted' in m; }")

# The step's own code (the line the user keeps) and the seconds of CODE_RUNS runs of
# it on the frame before the step, in the kernel.
CODE_SECONDS = """\
import time as _time
def _step_code_seconds(runs):
    keeper = ui.wrangler.framekeeper
    code = keeper.transformations[-1].get_final_code()
    before = keeper.penultimate_df()
    taken = []
    for _ in range(runs):
        scope = {"pd": pd, "np": np, keeper.get_penultimate_df_name(): before.copy(deep=False)}
        start = _time.perf_counter()
        exec(code, scope)
        taken.append(_time.perf_counter() - start)
    return [code, taken]
"""


def filter_rows(window):
    side = window.open_form("where", "Filter rows")
    pick(window.page, side.locator(".zandoro-filter-column-cypress-id").first, "i2")
    window.settle()  # the row now offers the conditions of a number column
    pick(window.page, side.locator(".zandoro-filter-condition-cypress-id").first, ">=")
    value = side.locator(".zandoro-filter-value-cypress-id .zandoro-autocomplete-input")
    value.click()
    window.page.keyboard.type("0")


def sort_rows(window):
    side = window.open_form("sort", "Sort rows", "Sort column(s)")
    pick(window.page, side.locator(".zandoro-sort-column").first, "f1")


def change_column_type(window):
    side = window.open_form("to datetime", "Change column type", title="Change data type")
    pick(window.page, box_after(side, "Change data type of column"), "city")
    window.settle()  # the target type box is rebuilt for the column
    pick(window.page, box_after(side, "to"), "Categorical/Factor")


STEPS = {"Filter rows": filter_rows, "Sort rows": sort_rows, "Change column type": change_column_type}


def clicked(window, click):
    """Milliseconds on the page's clock from ``click()``'s click in the window to the grid
    repainted with the new frame and the history row drawn: (both, grid, history)."""
    page = window.page
    page.evaluate(STEP_MARKS, window.root.element_handle())
    click()
    page.wait_for_function(DONE, timeout=120_000)
    marks = page.evaluate("() => window.zandoroBenchMarks")
    grid, history = (marks[f"{what} painted"] - marks["click"] for what in ("grid", "history"))
    return max(grid, history), grid, history


def test_steps(notebook):
    rows, repeats = int(os.environ["ZANDORO_BENCH_ROWS"]), int(os.environ["ZANDORO_BENCH_REPEATS"])
    window = MainWindow(notebook, f"import numpy as np, pandas as pd\nfrom bench_grid import make_frame\n"
                                  f"df = make_frame({rows})\n{CODE_SECONDS}")
    window.expect_rows(rows, 10)
    results = {}
    for name, fill in STEPS.items():
        runs = results[name] = {"step": [], "grid": [], "history": [], "code": [], "load": []}
        for _ in range(repeats):
            fill(window)
            step, grid, history = clicked(window, window.execute)
            runs["load"].append(os.getloadavg()[0])
            code, seconds = window.kernel_json(f"_step_code_seconds({CODE_RUNS})")
            runs["code"] += [s * 1000 for s in seconds]
            runs["step"].append(step)
            runs["grid"].append(grid)
            runs["history"].append(history)
            runs["text"] = code
            clicked(window, window.undo)  # the next repeat starts from the same frame
    notebook.assert_no_widget_errors()

    print(f"\na step in the main window, {rows:,} rows x 10 columns, click on Execute -> grid repainted "
          f"and history row drawn (page's clock), medians of {repeats} (its code: of {repeats * CODE_RUNS})")
    print(f"  {'step':20s} {'click->repainted':>16s} {'pandas code':>11s} {'difference':>10s} {'load':>5s}"
          f"   (grid / history; the first step)")
    for name, runs in results.items():
        step, code, grid, history, load = (statistics.median(runs[k]) for k in ("step", "code", "grid", "history",
                                                                                 "load"))
        print(f"  {name:20s} {step:13.0f} ms {code:8.1f} ms {step - code:7.0f} ms {load:5.1f}"
              f"   ({grid:.0f} / {history:.0f} ms; {runs['step'][0]:.0f} ms)")
    print("  the steps' code:")
    for name, runs in results.items():
        print(f"    {name}: {runs['text']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    run_in_browser(__file__, vars(parser.parse_args()))


if __name__ == "__main__":
    main()
