"""The data grid in the browser with 10^7 rows: time to the first painted rows, the
bytes that reach the page, the page's memory, and scrolling.

    python bench/bench_grid_browser.py [--rows 10000000] [--scrolls 200]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium). It makes a frame of
10 mixed columns in the kernel (not timed), then measures:

  * show: from running the cell ``show_grid(df)`` until the status line reports the
    rows in view (the first page has arrived and was painted);
  * received: the bytes of the widget messages the page received for it;
  * memory: the JavaScript heap of the page after a garbage collection, before the
    grid, once it is shown, and after scrolling;
  * scroll: over S scrolls (pages down and up, and jumps between the ends), the time
    in the page from the key to the next paint of the grid, and the round trip of
    each page request (from the request leaving the page to its rows arriving,
    timed by the browser's network events).
The time to show is also given for a cell that shows nothing (the notebook's own
share of it).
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
ARM = """(root) => {
  const range = root.querySelector('.zandoro-grid-range');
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


def heap(client):
    client.send("HeapProfiler.collectGarbage")
    return client.send("Runtime.getHeapUsage")["usedSize"]


def test_grid_in_the_browser(notebook):
    rows = int(os.environ["ZANDORO_BENCH_ROWS"])
    scrolls = int(os.environ["ZANDORO_BENCH_SCROLLS"])
    page = notebook.page
    client = page.context.new_cdp_session(page)
    client.send("Network.enable")
    received = []
    requests, answers = [], []

    def payload(event):
        """The frame's bytes (the kernel protocol of JupyterLab 4 sends binary frames)."""
        response = event["response"]
        if response.get("opcode") == 2:
            return base64.b64decode(response["payloadData"])
        return response["payloadData"].encode()

    def sent_frame(event):
        if b'"type":"page"' in payload(event):
            requests.append(event["timestamp"])

    def received_frame(event):
        data = payload(event)
        received.append(len(data))
        if b'"type": "page"' in data:
            answers.append(event["timestamp"])

    client.on("Network.webSocketFrameSent", sent_frame)
    client.on("Network.webSocketFrameReceived", received_frame)

    notebook.run_cell(f"from bench_grid import make_frame\nfrom zandoro.grid import show_grid\n"
                      f"df = make_frame({rows})\nlen(df)")
    t = time.perf_counter()
    notebook.run_cell("None")
    empty = time.perf_counter() - t
    before = heap(client)
    received.clear()
    requests.clear()
    answers.clear()
    t = time.perf_counter()
    cell = notebook.run_cell("g = show_grid(df)\ng")
    shown = notebook.widget(cell, ".zandoro-grid-range")
    page.wait_for_function("el => el.textContent.startsWith('showing 1')", arg=shown.element_handle())
    show = time.perf_counter() - t
    got = sum(received)
    after_show = heap(client)

    root = notebook.widget(cell, ".zandoro-grid").element_handle()
    canvas = notebook.widget(cell, ".lm-DataGrid")
    box = canvas.bounding_box()
    page.mouse.click(box["x"] + 200, box["y"] + 45)
    requests.clear()
    answers.clear()
    times = []
    for i in range(scrolls):
        # nine pages down, a jump to the last row, nine pages up, a jump to the first, ...
        down = (i // 10) % 2 == 0
        page.evaluate(ARM, root)
        if i % 10 == 9:
            page.keyboard.press("ControlOrMeta+ArrowDown" if down else "ControlOrMeta+ArrowUp")
        else:
            page.mouse.wheel(0, (1 if down else -1) * 12 * 28)
        times.append(page.evaluate("() => window.__zdoScroll"))
    page.wait_for_timeout(500)
    trips = [(b - a) * 1000 for a, b in zip(requests, answers)]
    after_scroll = heap(client)

    mib = 2**20
    print()
    print(f"grid of {rows:,} rows x 10 columns in headless Chromium")
    print(f"  show until the first rows are painted: {show * 1000:.0f} ms "
          f"(a cell that shows nothing: {empty * 1000:.0f} ms)")
    print(f"  received by the page for it: {got:,} B")
    print(f"  JS heap: {before / mib:.1f} MiB before, {after_show / mib:.1f} MiB shown, "
          f"{after_scroll / mib:.1f} MiB after {scrolls} scrolls")
    print(f"  scroll key to the next paint: median {statistics.median(times):.1f} ms, "
          f"max {max(times):.1f} ms")
    print(f"  page requests while scrolling: {len(requests)}, round trip median "
          f"{statistics.median(trips):.1f} ms, max {max(trips):.1f} ms")
    notebook.assert_no_widget_errors()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--scrolls", type=int, default=200)
    args = parser.parse_args()
    os.environ["ZANDORO_BENCH_ROWS"] = str(args.rows)
    os.environ["ZANDORO_BENCH_SCROLLS"] = str(args.scrolls)
    # The kernel imports make_frame from this folder.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT / "bench"), os.environ.get("PYTHONPATH")]))
    sys.exit(pytest.main([__file__, "-q", "-s", "-p", "no:cacheprovider", "--rootdir", str(ROOT),
                          "-o", "addopts=", "-o", "python_files=bench_*.py"], plugins=[e2e]))


if __name__ == "__main__":
    main()
