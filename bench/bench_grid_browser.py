"""The data grid in the browser with 10^7 rows: time to the first painted rows, the
bytes that reach the page, the page's memory, and scrolling, each beside a yardstick
measured in the same run.

    python bench/bench_grid_browser.py [--rows 10000000] [--scrolls 200] [--jumps 20] [--echoes 40]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium). It makes a frame of
10 mixed columns in the kernel (not timed), then measures:

  * show: from running the cell ``show_grid(df)`` until the status line reports the
    rows in view (the first page has arrived and was painted); the time to show is
    also given for a cell that shows nothing (the notebook's own share of it);
  * received: the bytes of the widget messages the page received for it;
  * memory: the JavaScript heap of the page after a garbage collection, before the
    grid, once it is shown, and after scrolling;
  * scroll: over S scrolls (pages down and up, and jumps between the ends), the time
    in the page from the key to the next paint, for the grid and, in alternating
    blocks of ten, for a bare Lumino DataGrid of the same size and rows with a model
    that makes its texts on the spot (the yardstick: what the canvas grid costs by
    itself); "within loaded pages" are the grid's scrolls that asked the kernel for
    nothing;
  * jump: J scrolls of 150 rows down, each to rows not loaded yet, from the key to
    the next paint (of the rows' places; their texts follow with their page);
  * round trip: of each page request while scrolling and jumping (from the request
    leaving the page to its rows arriving, timed by the browser's network events), against a
    plain ipywidgets custom-message echo (a Button's click message answered by
    ``button.send``), small and of a page's size;
  * wide: a frame of 1,000 rows x 10,000 columns, from running its cell until the
    first rows are painted, and the bytes received, against the 10-column frame.
"""

import argparse
import base64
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

# Armed before each key press: resolves with the time from the key (seen in the page)
# to the next change of the rows in view, or -1 when nothing changed within 5 s.
ARM = """([root, selector]) => {
  const range = root.querySelector(selector);
  const old = range.textContent;
  let start = null;
  const began = () => { if (start === null) start = performance.now(); };
  root.addEventListener('keydown', began, { capture: true, once: true });
  root.addEventListener('wheel', began, { capture: true, once: true, passive: true });
  window.__zdoScroll = new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (range.textContent !== old && start !== null) {
        watch.disconnect();
        resolve(performance.now() - start);
      }
    });
    watch.observe(range, { childList: true, characterData: true, subtree: true });
    setTimeout(() => { watch.disconnect(); resolve(-1); }, 5000);
  });
}"""

# The Lumino packages a DataGrid needs, in the order their UMD builds load.
LUMINO = ["algorithm", "collections", "coreutils", "signaling", "disposable", "domutils", "keyboard",
          "messaging", "properties", "dragdrop", "commands", "virtualdom", "widgets", "datagrid"]

# A bare Lumino DataGrid over `rows` rows of 10 columns, next to the grid of the cell
# and of its size; a line under it says which rows are in view after each paint, as
# the grid's status line does.
BARE_GRID = """([rows, width, height]) => {
  const lm = window.lumino_datagrid, widgets = window.lumino_widgets;
  class Model extends lm.DataModel {
    rowCount(region) { return region === 'body' ? rows : 1; }
    columnCount(region) { return region === 'body' ? 10 : 1; }
    data(region, row, column) {
      if (region === 'row-header') return String(row);
      if (region === 'column-header') return 'column ' + column;
      if (region === 'corner-header') return '';
      return column % 2 ? 'text ' + ((row * 7919 + column) % 1000) : ((row * 31 + column) % 100000 / 7).toFixed(3);
    }
  }
  class Grid extends lm.DataGrid {
    paintContent(x, y, w, h) { super.paintContent(x, y, w, h); this.painted(); }
  }
  const root = document.createElement('div');
  root.className = 'bench-bare-grid';
  root.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 10000; background: white;';
  const host = document.createElement('div');
  host.style.cssText = `position: relative; width: ${width}px; height: ${height}px;`;
  const range = document.createElement('span');
  range.className = 'bench-bare-range';
  root.append(host, range);
  document.body.appendChild(root);
  const grid = new Grid({ defaultSizes: { rowHeight: 28, columnWidth: 150, rowHeaderWidth: 64,
                                          columnHeaderHeight: 30 } });
  let frame = 0;
  grid.painted = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const view = grid.currentViewport;
      range.textContent = view ? `showing ${view.firstRow + 1}-${view.lastRow + 1}` : '';
    });
  };
  const model = new Model();
  grid.dataModel = model;
  grid.keyHandler = new lm.BasicKeyHandler();
  grid.mouseHandler = new lm.BasicMouseHandler();
  grid.selectionModel = new lm.BasicSelectionModel({ dataModel: model, selectionMode: 'row' });
  grid.node.style.cssText = 'position: absolute; inset: 0;';
  widgets.Widget.attach(grid, host);
  window.__bareGrid = { root, grid };
}"""

# A button whose click the kernel answers with a message of the given size.
ECHO = """\
import ipywidgets
def make_echo(size):
    button = ipywidgets.Button(description=f"echo {size}")
    button.on_click(lambda b: b.send({"type": "echo", "data": "x" * size}))
    return button
ipywidgets.HBox([make_echo(0), make_echo(PAGE_BYTES)])
"""


def heap(client):
    client.send("HeapProfiler.collectGarbage")
    return client.send("Runtime.getHeapUsage")["usedSize"]


def lumino_scripts():
    for folder in sorted(ROOT.glob("build/*/frontend/node_modules/@lumino")):
        paths = [folder / name / "dist" / "index.js" for name in LUMINO]
        if all(p.exists() for p in paths):
            return paths
    pytest.skip("no built front end with its node_modules under build/: run the setup first")


def median(values):
    return statistics.median(values) if values else float("nan")


class Frames:
    """The widget messages of the page, timed by the browser's network events."""

    def __init__(self, page):
        self.client = page.context.new_cdp_session(page)
        self.client.send("Network.enable")
        self.sent, self.received = [], []  # (timestamp, bytes)
        self.client.on("Network.webSocketFrameSent", lambda e: self.sent.append(self._frame(e)))
        self.client.on("Network.webSocketFrameReceived", lambda e: self.received.append(self._frame(e)))

    @staticmethod
    def _frame(event):
        """The frame's time and bytes (the kernel protocol of JupyterLab 4 sends binary frames)."""
        response = event["response"]
        data = response["payloadData"]
        data = base64.b64decode(data) if response.get("opcode") == 2 else data.encode()
        return event["timestamp"], data

    def clear(self):
        self.sent.clear()
        self.received.clear()

    def trips(self, asked, answered):
        """Milliseconds from each sent frame holding ``asked`` to the next received frame
        holding ``answered``."""
        times = []
        answers = [t for t, data in self.received if answered in data]
        for t, data in self.sent:
            if asked in data:
                later = [a for a in answers if a >= t]
                if later:
                    times.append((later[0] - t) * 1000)
        return times

    def requests(self, asked):
        return sum(asked in data for _t, data in self.sent)


def scroll_block(page, root, selector, first, count, before_each=None):
    """``count`` scrolls (nine pages down, a jump to the end, nine pages up, a jump to
    the start, ...) counted from ``first``; the times from key to paint."""
    times = []
    for i in range(first, first + count):
        down = (i // 10) % 2 == 0
        if before_each:
            before_each()
        page.evaluate(ARM, [root, selector])
        if i % 10 == 9:
            page.keyboard.press("ControlOrMeta+ArrowDown" if down else "ControlOrMeta+ArrowUp")
        else:
            page.mouse.wheel(0, (1 if down else -1) * 12 * 28)
        times.append(page.evaluate("() => window.__zdoScroll"))
    return times


def wait_for(page, condition):
    """Lets playwright deliver events until ``condition()`` holds (at most 10 s)."""
    deadline = time.monotonic() + 10
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("the page did not get there within 10 s: the figures would be wrong")
        page.wait_for_timeout(2)


def show(notebook, code):
    cell = notebook.run_cell(code)
    shown = notebook.widget(cell, ".zandoro-grid-range")
    notebook.page.wait_for_function("el => el.textContent.startsWith('showing 1')", arg=shown.element_handle())
    return cell


def test_grid_in_the_browser(notebook):
    rows = int(os.environ["ZANDORO_BENCH_ROWS"])
    scrolls = int(os.environ["ZANDORO_BENCH_SCROLLS"])
    echoes = int(os.environ["ZANDORO_BENCH_ECHOES"])
    jumps = int(os.environ["ZANDORO_BENCH_JUMPS"])
    page = notebook.page
    frames = Frames(page)
    client = frames.client

    notebook.run_cell(f"from bench_grid import make_frame\nfrom zandoro.grid import show_grid\n"
                      f"import pandas as pd, numpy as np\n"
                      f"df = make_frame({rows})\n"
                      f"wide = pd.DataFrame(np.random.default_rng(0).normal(size=(1000, 10_000)))\n"
                      f"len(df)")
    t = time.perf_counter()
    notebook.run_cell("None")
    empty = time.perf_counter() - t
    before = heap(client)
    frames.clear()
    t = time.perf_counter()
    cell = show(notebook, "g = show_grid(df)\ng")
    shown_in = time.perf_counter() - t
    got = sum(len(data) for _t, data in frames.received)
    page_bytes = max((len(data) for _t, data in frames.received if b'"type": "page"' in data), default=0)
    after_show = heap(client)

    root = notebook.widget(cell, ".zandoro-grid").element_handle()
    canvas = notebook.widget(cell, ".lm-DataGrid")
    box = canvas.bounding_box()

    # The yardstick grid, laid over the notebook while its blocks of scrolls run.
    for script in lumino_scripts():
        page.evaluate("() => { window.__benchDefine = window.define; window.define = undefined; }")
        page.add_script_tag(path=str(script))
        page.evaluate("() => { window.define = window.__benchDefine; }")
    page.evaluate(BARE_GRID, [rows, box["width"], box["height"]])
    bare_root = page.locator(".bench-bare-grid").element_handle()
    page.evaluate("() => { window.__bareGrid.root.style.display = 'none'; }")

    frames.clear()
    ours, loaded, bare = [], [], []
    for first in range(0, scrolls, 10):
        count = min(10, scrolls - first)
        # the grid of the cell
        canvas.scroll_into_view_if_needed()
        box = canvas.bounding_box()
        page.mouse.click(box["x"] + 200, box["y"] + 45)
        for i in range(count):
            asked = frames.requests(b'"type":"page"')
            ours += scroll_block(page, root, ".zandoro-grid-range", first + i, 1)
            wait_for(page, lambda: len(frames.trips(b'"type":"page"', b'"type": "page"'))
                     >= frames.requests(b'"type":"page"'))
            if frames.requests(b'"type":"page"') == asked:
                loaded.append(ours[-1])
        # the bare grid, in the same place on the screen
        page.evaluate("() => { window.__bareGrid.root.style.display = 'block'; }")
        bare_box = page.locator(".bench-bare-grid .lm-DataGrid").bounding_box()
        page.mouse.click(bare_box["x"] + 200, bare_box["y"] + 45)
        bare += scroll_block(page, bare_root, ".bench-bare-range", first, count)
        page.evaluate("() => { window.__bareGrid.root.style.display = 'none'; }")
    # Jumps of 150 rows down: each lands on rows not loaded yet, whose page is asked for.
    canvas.scroll_into_view_if_needed()
    box = canvas.bounding_box()
    page.mouse.click(box["x"] + 200, box["y"] + 45)
    page.keyboard.press("ControlOrMeta+ArrowUp")
    page.wait_for_function("el => el.textContent.startsWith('showing 1\u2013')",
                           arg=notebook.widget(cell, ".zandoro-grid-range").element_handle())
    jumped = []
    for _ in range(jumps):
        page.evaluate(ARM, [root, ".zandoro-grid-range"])
        page.mouse.wheel(0, 150 * 28)
        jumped.append(page.evaluate("() => window.__zdoScroll"))
        wait_for(page, lambda: len(frames.trips(b'"type":"page"', b'"type": "page"'))
                 >= frames.requests(b'"type":"page"'))
    trips = frames.trips(b'"type":"page"', b'"type": "page"')
    requests = frames.requests(b'"type":"page"')
    after_scroll = heap(client)

    # The plain echo: a click message answered by a custom message, small and of a page's size.
    frames.clear()
    cell = notebook.run_cell(ECHO.replace("PAGE_BYTES", str(page_bytes)))
    small_key = notebook.widget(cell, "button:has-text('echo 0')")
    page_key = notebook.widget(cell, f"button:has-text('echo {page_bytes}')")
    for i in range(echoes):
        key = small_key if i % 2 == 0 else page_key
        answered = sum(b'"type": "echo"' in data for _t, data in frames.received)
        key.click()
        wait_for(page, lambda: sum(b'"type": "echo"' in data for _t, data in frames.received) > answered)
    echo_times = frames.trips(b'"event":"click"', b'"type": "echo"')
    small, sized = echo_times[0::2], echo_times[1::2]

    # A wide frame: 10,000 columns.
    frames.clear()
    t = time.perf_counter()
    show(notebook, "w = show_grid(wide)\nw")
    wide_in = time.perf_counter() - t
    wide_got = sum(len(data) for _t, data in frames.received)

    mib = 2**20
    print()
    print(f"grid of {rows:,} rows x 10 columns in headless Chromium")
    print(f"  show until the first rows are painted: {shown_in * 1000:.0f} ms "
          f"(a cell that shows nothing: {empty * 1000:.0f} ms)")
    print(f"  received by the page for it: {got:,} B (the first page {page_bytes:,} B)")
    print(f"  JS heap: {before / mib:.1f} MiB before, {after_show / mib:.1f} MiB shown, "
          f"{after_scroll / mib:.1f} MiB after {scrolls} scrolls")
    print(f"  scroll key to the next paint, median (max): grid {median(ours):.1f} ms ({max(ours):.1f}), "
          f"within loaded pages {median(loaded):.1f} ms ({max(loaded, default=float('nan')):.1f}, "
          f"{len(loaded)} scrolls); bare Lumino DataGrid {median(bare):.1f} ms ({max(bare):.1f}); "
          f"ratio grid/bare {median(ours) / median(bare):.2f}")
    print(f"  jump of 150 rows to the next paint (rows not loaded yet): median {median(jumped):.1f} ms "
          f"(max {max(jumped, default=float('nan')):.1f})")
    most = max(trips, default=float("nan"))
    print(f"  round trip, median (max): page request {median(trips):.1f} ms ({most:.1f}, "
          f"{requests} requests while scrolling and jumping); plain echo {median(small):.1f} ms "
          f"({max(small, default=float('nan')):.1f}), echo of a page's size {median(sized):.1f} ms; "
          f"ratio page/echo {median(trips) / median(small):.2f}")
    print(f"  wide frame 1,000 x 10,000: show until painted {wide_in * 1000:.0f} ms, received {wide_got:,} B; "
          f"ratio to 10 columns {wide_in / shown_in:.2f} (time), {wide_got / got:.1f} (bytes)")
    notebook.assert_no_widget_errors()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--scrolls", type=int, default=200)
    parser.add_argument("--echoes", type=int, default=40)
    parser.add_argument("--jumps", type=int, default=20)
    run_in_browser(__file__, vars(parser.parse_args()))


def run_in_browser(bench_file, settings):
    """Runs the tests of ``bench_file`` under the harness of the browser tests; each of
    ``settings`` (name -> value) reaches them as ZANDORO_BENCH_<NAME>."""
    for name, value in settings.items():
        os.environ[f"ZANDORO_BENCH_{name.upper()}"] = str(value)
    # The kernel imports make_frame from this folder.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT / "bench"), os.environ.get("PYTHONPATH")]))
    sys.exit(pytest.main([bench_file, "-q", "-s", "-p", "no:cacheprovider", "--rootdir", str(ROOT),
                          "-o", "addopts=", "-o", "python_files=bench_*.py"], plugins=[e2e]))


if __name__ == "__main__":
    main()
