"""The figures of a kernel in the browser: from running `zdo.plot(df, column)` to
plotly's figure painted in the cell's output, on a frame of 10,000 rows, against
two yardsticks measured in the same kernel and page.

    python bench/bench_first_figure_browser.py [--rows 10000] [--later 3] [-k CASES]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium), a fresh kernel and
page for each case:

  * right after the import: `import zandoro as zdo` and the frame in one cell, the
    plot in the next cell at once (the figure widget is still loading in the
    kernel's background; the plot waits for it);
  * after the background load: a cell that waits for the load to end (the time a
    user reads the frame) comes between them;
  * after both loads: the page has also run plotly's browser module before the
    plot (the zandoro extension loads it while the page is idle once the page
    uses zandoro; the case waits for that, or imports it itself where nothing
    loads it ahead), as when the user takes a moment before the first plot.
In each, the first figure of the page is followed by L later ones (of the two
columns in turn; their median is shown).  Each figure is timed from running its
cell to its plotly figure painted, and the bytes the page received from the
kernel for it are counted (the widget messages).  Yardsticks, in the same kernel
and page after the figures: a cell that shows nothing (the notebook's own share
of every cell) and a bare plotly `go.FigureWidget` with one bar trace (plotly's
own figure widget, which carries its browser module in its state).  Each is also
timed on the page's own clock, from the cell's run (its prompt turns to [*]) to
the figure painted (the empty cell: to its prompt's number), which leaves out the
harness's typing of the code and its polling.  Targets, on the page's clock: the
first figure within 1 s, later ones within 0.3 s.

A later figure in parts (``-k breakdown``): the seconds from the cell's request to
the last message the page received for it (the kernel's work and the widget
messages it sends) against the same span of an empty cell, the page's work after
it until the figure is painted, the messages received by type (a widget message
by its model), and the page's main thread by script (a CPU profile of the page).
On the page's own clock, from the cell's run (its prompt turns to [*]) to the
figure's drawing in the page and to the frame after it (painted), against an
empty cell's run to its prompt's number: what the figure itself costs, without
the harness's typing of the code into the cell and its polling for the figure,
which every cell pays in "painted".

What the page pays for loading plotly's module ahead of the first figure, in a
page that shows a frame and never plots: the long tasks (50 ms or more of the
page's main thread) of two steps, each until the page is idle again: the import
cell, which waits for the kernel's background load (then the page loads plotly's
module while idle, if it does), and the
display of the frame to its window shown (with the seconds it took): their count,
sum, longest and blocking time (the sum of their parts beyond 50 ms).  Then the
same for the page loaded again in the same browser (its cache holds the module
and the browser's compiled code of it), the kernel unchanged, so that its import
cell is left out: the page loads the module, if it does, when it restores the
kernel's widgets.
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
from bench_grid_browser import Frames  # noqa: E402  (the page's websocket frames)

PAINTED = ".js-plotly-plot .main-svg"
# The URL of a file under the JupyterLab extensions' folder, as the figures make it.
EXTENSION_FILE_URL = """(file) => {
  const config = JSON.parse(document.getElementById("jupyter-config-data").textContent);
  return new URL(`${config.fullLabextensionsUrl.replace(/\\/+$/, "")}/${file}`, document.baseURI).href;
}"""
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


def on_the_page(notebook, frames, code, painted=True):
    """``timed``, and the seconds on the page's clock from the cell's run to its figure
    painted (to its prompt's number without a figure)."""
    notebook.page.evaluate(PAGE_MARKS)
    seconds, mb = timed(notebook, frames, code, painted)
    marks = page_marks(notebook.page)
    return seconds, mb, marks["painted" if painted else "done"]


CASES = {"right after the import": 0, "after the background load": 1, "after both loads": 2}


@pytest.mark.parametrize("case", CASES)
def test_figures(notebook, case):
    rows, later_runs = int(os.environ["ZANDORO_BENCH_ROWS"]), int(os.environ["ZANDORO_BENCH_LATER"])
    frames = Frames(notebook.page)
    notebook.run_cell("import numpy as np, pandas as pd\nimport zandoro as zdo\n"
                      "rng = np.random.default_rng(0)\n"
                      f"df = pd.DataFrame({{'x': rng.normal(size={rows}), 'n': rng.integers(0, 100, {rows})}})")
    if CASES[case] >= 1:
        notebook.run_cell("from zandoro import _figurewarm\n_figurewarm.wait()")
    if CASES[case] >= 2:
        from zandoro.helper import figures
        url = notebook.page.evaluate(EXTENSION_FILE_URL, figures.served_module_file())
        notebook.page.evaluate("(url) => import(url).then(() => undefined)", url)
    first, first_mb, first_page = on_the_page(notebook, frames, "zdo.plot(df, 'x')")
    later = [on_the_page(notebook, frames, f"zdo.plot(df, {'nx'[i % 2]!r})") for i in range(later_runs)]
    empty = [on_the_page(notebook, frames, "None", painted=False) for _ in range(YARDSTICK_RUNS)]
    bare = [on_the_page(notebook, frames, BARE) for _ in range(YARDSTICK_RUNS)]
    notebook.assert_no_widget_errors()

    def medians(runs):
        return tuple(statistics.median(run[k] for run in runs) for k in range(3))

    (later_s, later_mb, later_page), (bare_s, bare_mb, bare_page) = medians(later), medians(bare)
    empty_s, _mb, empty_page = medians(empty)
    print(f"\n{case} ({rows:,} rows, load average {os.getloadavg()[0]:.1f})")
    print(f"  {'':34s} {'painted':>8s} {'/ bare':>7s} {'- empty':>8s} {'received':>9s} {'on the page':>12s}")
    for what, seconds, mb, page in [
        ("first figure", first, first_mb, first_page),
        (f"later figures (median of {later_runs})", later_s, later_mb, later_page),
        (f"bare go.FigureWidget (median of {YARDSTICK_RUNS})", bare_s, bare_mb, bare_page),
    ]:
        print(f"  {what:34s} {seconds:7.2f}s {seconds / bare_s:6.2f}x {seconds - empty_s:7.2f}s {mb:7.2f}MB "
              f"{page:11.3f}s")
    print(f"  {f'empty cell (median of {YARDSTICK_RUNS})':34s} {empty_s:7.2f}s {'':26s} {empty_page:11.3f}s")
    print(f"  targets, on the page's clock: first within 1 s {'met' if first_page < 1 else 'NOT met'}, "
          f"later within 0.3 s {'met' if later_page < 0.3 else 'NOT met'}")


# Where the page's main thread spends a later figure, by the script its samples are in.
SCRIPTS = [("plotly's module", "/zandoro/static/plotly-widget-"), ("zandoro's extension", "/zandoro/static/"),
           ("JupyterLab and the widget runtime", "/static/"), ("JupyterLab and the widget runtime", "/lab/")]


def _script_of(url):
    for what, part in SCRIPTS:
        if part in url:
            return what
    return "other scripts" if url else None


def breakdown(profile):
    """Milliseconds of the page's main thread in a CPU profile, by script (self time;
    the browser's own work, style, layout and paint among it, as "(program)")."""
    nodes = {node["id"]: node for node in profile["nodes"]}
    spent = {}
    for node_id, delta in zip(profile["samples"], profile["timeDeltas"]):
        frame = nodes[node_id]["callFrame"]
        what = _script_of(frame["url"]) or frame["functionName"] or "(anonymous)"
        spent[what] = spent.get(what, 0.0) + delta / 1000
    return spent


def _span(frames):
    """Seconds from the first frame the page sent to the last it received (the browser's clock)."""
    return max(t for t, _data in frames.received) - min(t for t, _data in frames.sent)


def _census_key(data):
    """A message's type (and a widget message's method and model), read from its frame."""
    text = data.decode("utf-8", "replace") if isinstance(data, bytes) else data
    kind = re.search(r'"msg_type":\s*"(\w+)"', text)
    what = kind.group(1) if kind else "?"
    method = re.search(r'"method":\s*"(\w+)"', text)
    model = re.search(r'"_model_name":\s*"(\w+)"', text)
    state = re.search(r'"state":\s*\{\s*"(\w+)"', text)
    return " ".join(x for x in [what, method and method.group(1), model and model.group(1),
                                 (not model and state) and f"({state.group(1)}...)"] if x)


# Marks on the page's clock (ms) for the cell being run, the notebook's last: "run"
# when its prompt turns to [*] (the request goes out), "done" when the prompt gets
# its number, "figure" when a figure's drawing is added to the page, "painted" at the
# frame after that.
PAGE_MARKS = """() => {
  if (window.zandoroBenchSeen) window.zandoroBenchSeen.disconnect();
  const marks = window.zandoroBenchMarks = {};
  const cells = document.querySelectorAll('.jp-Notebook .jp-CodeCell');
  const prompt = cells[cells.length - 1].querySelector('.jp-InputArea-prompt');
  const drawings = document.getElementsByClassName('main-svg');
  const before = drawings.length;
  const seen = new MutationObserver(() => {
    const now = performance.now();
    const text = prompt.textContent;
    if (!('run' in marks) && text.includes('*')) marks.run = now;
    if (!('done' in marks) && /\\d/.test(text)) marks.done = now;
    if (!('figure' in marks) && drawings.length > before) {
      marks.figure = now;
      requestAnimationFrame(() => setTimeout(() => { marks.painted = performance.now(); }));
    }
  });
  seen.observe(document.body, {childList: true, subtree: true, characterData: true});
  window.zandoroBenchSeen = seen;
}"""


def page_marks(page):
    """The marks of PAGE_MARKS in seconds after the cell's run, once there."""
    page.wait_for_function("() => window.zandoroBenchMarks && 'done' in window.zandoroBenchMarks "
                           "&& (!('figure' in window.zandoroBenchMarks) || 'painted' in window.zandoroBenchMarks)")
    marks = page.evaluate("() => window.zandoroBenchMarks")
    return {what: (ms - marks["run"]) / 1000 for what, ms in marks.items()}


def test_later_figure_breakdown(notebook):
    """One later figure, timed in parts: the kernel's span (from the cell's request
    to the last message the page received for it), the page's work after it until
    the figure is painted, and the page's main thread by script over the whole."""
    rows, later_runs = int(os.environ["ZANDORO_BENCH_ROWS"]), int(os.environ["ZANDORO_BENCH_LATER"])
    page = notebook.page
    frames = Frames(page)
    notebook.run_cell("import numpy as np, pandas as pd\nimport zandoro as zdo\n"
                      "rng = np.random.default_rng(0)\n"
                      f"df = pd.DataFrame({{'x': rng.normal(size={rows}), 'n': rng.integers(0, 100, {rows})}})")
    timed(notebook, frames, "zdo.plot(df, 'x')")
    client = page.context.new_cdp_session(page)
    client.send("Profiler.enable")
    client.send("Profiler.setSamplingInterval", {"interval": 250})
    totals, kernel_spans, messages, spent, kinds, on_page = [], [], [], {}, {}, []
    for i in range(later_runs):
        page.evaluate(PAGE_MARKS)
        client.send("Profiler.start")
        seconds, _mb = timed(notebook, frames, f"zdo.plot(df, {'nx'[i % 2]!r})")
        profile = client.send("Profiler.stop")["profile"]
        on_page.append(page_marks(page))
        for what, ms in breakdown(profile).items():
            spent[what] = spent.get(what, 0.0) + ms / later_runs
        kernel_spans.append(_span(frames))
        messages.append(len(frames.received))
        for _t, data in frames.received:
            census = _census_key(data)
            count, size = kinds.get(census, (0, 0))
            kinds[census] = (count + 1 / later_runs, size + len(data) / later_runs)
        totals.append(seconds)
    empty, empty_spans, empty_on_page = [], [], []
    for _ in range(YARDSTICK_RUNS):
        page.evaluate(PAGE_MARKS)
        empty.append(timed(notebook, frames, "None", painted=False)[0])
        empty_spans.append(_span(frames))
        empty_on_page.append(page_marks(page)["done"])
    notebook.assert_no_widget_errors()
    total, kernel = statistics.median(totals), statistics.median(kernel_spans)
    empty, empty_span = statistics.median(empty), statistics.median(empty_spans)
    print(f"\na later figure in parts ({rows:,} rows, median of {later_runs}, load average {os.getloadavg()[0]:.1f})")
    print(f"  painted {total:6.3f}s; empty cell {empty:6.3f}s")
    print(f"  request to the last message received {kernel:6.3f}s ({statistics.median(messages):.0f} frames); "
          f"empty cell {empty_span:6.3f}s")
    print(f"  after it until painted (about)       {total - kernel:6.3f}s")
    figure_drawn = statistics.median(marks["figure"] for marks in on_page)
    figure_painted = statistics.median(marks["painted"] for marks in on_page)
    empty_done = statistics.median(empty_on_page)
    print(f"  on the page's clock, from the cell's run: figure drawn {figure_drawn:6.3f}s, painted "
          f"{figure_painted:6.3f}s, prompt numbered {statistics.median(m['done'] for m in on_page):6.3f}s; "
          f"empty cell numbered {empty_done:6.3f}s")
    print(f"  the harness's share of painted (typing, polling; about) {total - figure_painted:6.3f}s")
    print("  messages received, mean a figure (count, kB):")
    for what, (count, size) in sorted(kinds.items(), key=lambda item: -item[1][0]):
        print(f"    {count:5.1f} {size / 1e3:8.1f}  {what}")
    print("  the page's main thread, mean ms a figure:")
    for what, ms in sorted(spent.items(), key=lambda item: -item[1])[:12]:
        print(f"    {ms:7.1f}  {what}")


# Records the page's long tasks from now on (in this document).
LONG_TASKS = """() => {
  window.zandoroBenchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.zandoroBenchLongTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask" });
}"""
# Two idle periods of the page: what was waiting for idle time has started.
IDLE = "() => new Promise((done) => requestIdleCallback(() => requestIdleCallback(done)))"
WINDOW_SHOWN = ".zandoro-wrangler-status"


def long_tasks(notebook, module_requests):
    """The page's long tasks as (start ms, duration ms) since the last call, once it is
    idle again (plotly's module, if the page asked for it, has run)."""
    page = notebook.page
    page.evaluate(IDLE)
    if module_requests:
        # The module has run when an import of the same URL resolves.
        page.evaluate("(url) => import(url).then(() => undefined)", module_requests[0])
        page.evaluate(IDLE)
    return page.evaluate("() => window.zandoroBenchLongTasks.splice(0)")


def describe(tasks):
    blocking = sum(max(0.0, d - 50) for _s, d in tasks)
    return (f"{len(tasks):3d} long tasks {sum(d for _s, d in tasks):6.0f} ms, longest "
            f"{max((d for _s, d in tasks), default=0):5.0f} ms, blocking {blocking:6.0f} ms")


def shown(notebook, requests):
    """Seconds from displaying the frame to its window shown, and the long tasks until idle."""
    start = time.perf_counter()
    notebook.widget(notebook.run_cell("df"), WINDOW_SHOWN)
    seconds = time.perf_counter() - start
    return seconds, long_tasks(notebook, requests)


def test_a_frame_shown_without_figures(notebook):
    rows = int(os.environ["ZANDORO_BENCH_ROWS"])
    page = notebook.page
    requests = []
    page.on("request", lambda r: requests.append(r.url) if "/zandoro/static/plotly-widget-" in r.url else None)
    page.evaluate(LONG_TASKS)
    notebook.run_cell("import numpy as np, pandas as pd\nimport zandoro as zdo\n"
                      "rng = np.random.default_rng(0)\n"
                      f"df = pd.DataFrame({{'x': rng.normal(size={rows}), 'n': rng.integers(0, 100, {rows})}})\n"
                      "from zandoro import _figurewarm\n_figurewarm.wait()")
    imported = long_tasks(notebook, requests)
    loaded_first = bool(requests)
    first_s, first = shown(notebook, requests)

    # The same page again in the same browser: its cache holds the module.
    requests.clear()
    page.add_init_script(f"({LONG_TASKS})()")
    page.reload()
    notebook.wait_for_kernel()
    restored = long_tasks(notebook, requests)
    again_s, again = shown(notebook, requests)
    notebook.assert_no_widget_errors()

    print(f"\na frame shown, no figure ({rows:,} rows, load average {os.getloadavg()[0]:.1f}); "
          f"plotly's module loaded: {'yes' if loaded_first else 'no'}, again: {'yes' if requests else 'no'}")
    print(f"  first page, import cell    {'':7s} {describe(imported)}")
    print(f"  first page, frame shown    {first_s:6.2f}s {describe(first)}")
    print(f"  page again, restored       {'':7s} {describe(restored)}")
    print(f"  page again, frame shown    {again_s:6.2f}s {describe(again)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--later", type=int, default=3, help="later figures after the first")
    parser.add_argument("-k", dest="cases", default="", help="the cases to run (a pytest -k expression)")
    args = parser.parse_args()
    os.environ["ZANDORO_BENCH_ROWS"] = str(args.rows)
    os.environ["ZANDORO_BENCH_LATER"] = str(args.later)
    sys.exit(pytest.main([__file__, "-q", "-s", "-p", "no:cacheprovider", "--rootdir", str(ROOT),
                          "-o", "addopts=", "-o", "python_files=bench_*.py", "-k", args.cases], plugins=[e2e]))


if __name__ == "__main__":
    main()
