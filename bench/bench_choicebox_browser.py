"""The choice box in the browser with long option lists: showing it, opening its list
and narrowing the list by typing.

    python bench/bench_choicebox_browser.py [--sizes 1000,10000,100000] [--runs 5]

Runs JupyterLab and headless Chromium through the harness of the browser tests
(tests/e2e/conftest.py; needs playwright and /usr/bin/chromium). For each size N it
shows a Singleselect with the N options "value 000000", "value 000001", ... and
measures, as medians of R runs:

  * show:   from running the cell to the control on the page: the kernel builds the
            box, the state travels to the page, the view builds its list (one run,
            without the kernel's start);
  * open:   opening the list (search with an empty query, drawing the first entries,
            layout), in the page;
  * type 1: the first typed character ("v", every option matches: all N are searched
            and ranked, the first entries drawn);
  * type k: each further character of the prefix of an entry near the end of the
            list ("value 0...9": few match), the mean per character, and the last;
  * found:  whether the entry typed for is the first one shown.

Times of the page are the script work of the event plus the layout it forces
(read back through offsetHeight), without waiting for a frame.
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

import conftest as e2e  # noqa: E402  (the harness of the browser tests)

MEASURE = """
async ([css, prefix, runs]) => {
  const ts = document.querySelector(`${css} input.tomselected`).tomselect;
  const input = ts.control_input;
  const settle = () => new Promise((r) => setTimeout(r, 20));
  const timed = (fn) => { const t = performance.now(); fn(); void ts.dropdown.offsetHeight;
                          return performance.now() - t; };
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const open = [], first = [], rest = [], last = [];
  let found = true;
  for (let run = 0; run < runs; run++) {
    ts.close(); input.value = ''; ts.lastQuery = null; ts.lastValue = '';
    await settle();
    open.push(timed(() => ts.refreshOptions(true)));
    await settle();
    let typed = [];
    for (let i = 1; i <= prefix.length; i++) {
      input.value = prefix.slice(0, i);
      typed.push(timed(() => input.dispatchEvent(new Event('input'))));
      await settle();
    }
    first.push(typed[0]);
    rest.push(typed.slice(1).reduce((a, b) => a + b, 0) / (typed.length - 1));
    last.push(typed[typed.length - 1]);
    const shown = ts.dropdown_content.querySelector('.option');
    found = found && !!shown && shown.textContent === prefix;
  }
  ts.close();
  return { open: median(open), first: median(first), rest: median(rest), last: median(last), found,
           drawn: ts.dropdown_content.querySelectorAll('.option').length };
}
"""


def test_choicebox_timings(notebook):
    sizes = [int(s) for s in os.environ["ZANDORO_BENCH_SIZES"].split(",")]
    runs = int(os.environ["ZANDORO_BENCH_RUNS"])
    page = notebook.page
    notebook.run_cell("from zandoro.widgets import Singleselect")
    rows = []
    for n in sizes:
        css = f".bench-{n}"
        t = time.perf_counter()
        cell = notebook.run_cell(
            f"Singleselect([f'value {{i:06d}}' for i in range({n})], css_classes=['bench-{n}'])")
        notebook.widget(cell, f"{css} .ts-control")
        show = (time.perf_counter() - t) * 1000
        target = f"value {n - 1:06d}"
        result = page.evaluate(MEASURE, [css, target, runs])
        rows.append((n, show, result))
    print()
    print(f"choice box in headless Chromium, medians of {runs} runs (ms)")
    print(f"{'options':>8} {'show':>8} {'open':>7} {'type 1':>7} {'type k':>7} {'last':>7} found")
    for n, show, r in rows:
        print(f"{n:>8} {show:>8.0f} {r['open']:>7.1f} {r['first']:>7.1f} {r['rest']:>7.1f} "
              f"{r['last']:>7.1f} {'yes' if r['found'] else 'NO'}")
    notebook.assert_no_widget_errors()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    os.environ["ZANDORO_BENCH_SIZES"] = args.sizes
    os.environ["ZANDORO_BENCH_RUNS"] = str(args.runs)
    sys.exit(pytest.main([__file__, "-q", "-s", "-p", "no:cacheprovider", "--rootdir", str(ROOT),
                          "-o", "addopts=", "-o", "python_files=bench_*.py"], plugins=[e2e]))


if __name__ == "__main__":
    main()
