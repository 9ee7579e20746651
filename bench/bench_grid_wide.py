"""The data grid and the main window on wide frames, kernel side.

    python bench/bench_grid_wide.py [--runs 5]

Frames: 10^4 rows x 2,000 float columns, 10^3 rows x 10^4 float columns, and
10^3 rows x 10^4 columns of the ten mixed dtypes of bench_grid.py (a thousand
copies of them side by side, so the frame has a block per column). Medians of R
runs, each against the same measure on a frame of 50 such columns and as many
rows (the baseline, in the same run; the first page of both holds the same cells,
so a ratio near 1 means the cost is flat in the column count):

  * show: ``show_grid(df)`` until the first page is sent, that page asking for
    what the browser asks first (100 rows, the index and the first block of
    columns); the bytes of that page and of the grid's state, as JSON;
  * window: ``create_ui_for_shellshow(df)`` until the same first page is sent;
  * scroll right: a page of the same rows and of the last block of columns.
"""

import argparse
import json
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_grid import Sink, make_frame, median_time, message  # noqa: E402

from zandoro.grid import show_grid  # noqa: E402
from zandoro.wrangler import create_ui_for_shellshow  # noqa: E402

BLOCK = 40  # data columns the browser asks for at a time (BLOCK_FIELDS in frontend/src/grid/pagedmodel.ts)


def first_page(grid):
    message(grid, {"type": "page", "start": 0, "stop": 100, "fields": [0, 1 + BLOCK]})


def show(df):
    grid = show_grid(df)
    first_page(grid)
    return grid


def window(df):
    tabs = create_ui_for_shellshow(df, symbols={"df": df})
    first_page(tabs.wrangler.grid)
    return tabs


def frames():
    rng = np.random.default_rng(0)
    yield "10^4 x 2,000 floats", pd.DataFrame(rng.normal(size=(10_000, 2_000))), \
        pd.DataFrame(rng.normal(size=(10_000, 50)))
    yield "10^3 x 10^4 floats", pd.DataFrame(rng.normal(size=(1_000, 10_000))), \
        pd.DataFrame(rng.normal(size=(1_000, 50)))
    mixed = make_frame(1_000)
    side_by_side = [mixed.add_suffix(f"_{k}") for k in range(1_000)]
    yield "10^3 x 10^4 mixed", pd.concat(side_by_side, axis=1), pd.concat(side_by_side[:5], axis=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    sink = Sink()
    runs = args.runs
    print(f"{'frame':<22} {'measure':<13} {'wide ms':>9} {'50 cols ms':>10} {'ratio':>6}   "
          f"{'page B':>11} {'state B':>10}")
    for label, wide, narrow in frames():
        results = {}
        for name, df in (("wide", wide), ("narrow", narrow)):
            grid = show(df)
            page = len(json.dumps(sink.messages[-1]))
            state = len(json.dumps(grid.get_state(), default=str))
            grid.close()
            shown = median_time(lambda: show(df).close(), runs)
            built = median_time(lambda: window(df), runs)
            grid = show_grid(df)
            last = 1 + df.shape[1]
            right = median_time(lambda: message(grid, {"type": "page", "start": 0, "stop": 100,
                                                       "fields": [max(1, last - BLOCK), last]}), runs)
            grid.close()
            results[name] = (shown, built, right, page, state)
        w, n = results["wide"], results["narrow"]
        for i, measure in enumerate(("show", "window", "scroll right")):
            sizes = f"{w[3]:>11,} {w[4]:>10,}" if i == 0 else ""
            print(f"{label if i == 0 else '':<22} {measure:<13} {w[i] * 1000:9.1f} {n[i] * 1000:10.1f} "
                  f"{w[i] / n[i]:6.2f}   {sizes}")
        print(f"{'':<22} {'(50 columns)':<13} {'':>9} {'':>10} {'':>6}   {n[3]:>11,} {n[4]:>10,}")


if __name__ == "__main__":
    main()
