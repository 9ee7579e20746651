"""The data grid on large frames, kernel side.

    python bench/bench_grid.py [--rows 10000000] [--runs 5]

Frame: 10 mixed columns (2 float with 5% missing, 2 int, 1 bool, 2 low-cardinality
texts, 1 high-cardinality text id, 1 datetime, 1 categorical), as in the design's
performance table. Medians of R runs:

  * show: ``show_grid(df)`` until the first page (100 rows) is sent, the state and
    page bytes as JSON; at 10^5, 10^6 and the full size, to see that it is flat;
  * page: one page request at a random place, unsorted and sorted;
  * sort: a header click (the stable sort of one column into the display order)
    against ``df.sort_values(column, kind="stable")``;
  * filter: a filter from the filter box against ``df[mask]`` with the same pandas
    mask, and against the mask alone;
  * selection: selecting every row (one range; twenty overlapping ranges of all
    rows), the time until the handler of "selection_changed" has the event and the
    memory the selection holds afterwards, against ``np.arange(rows)`` (the array
    of every position) as the yardstick; then ``get_selected_df()`` of all rows.
Ratios below 1 mean the grid is faster than the plain pandas call.

    python bench/bench_grid.py --only selection    runs the selection part alone
"""

import argparse
import functools
import json
import time
import tracemalloc

import ipywidgets
import numpy as np
import pandas as pd

from zandoro.grid import show_grid

import _timing


def make_frame(n, seed=0):
    rng = np.random.default_rng(seed)
    floats = rng.normal(100, 30, size=(2, n))
    floats[:, rng.random(n) < 0.05] = np.nan
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"])
    try:
        import pyarrow as pa
        import pyarrow.compute as pc
        ids = pd.Series(pc.binary_join_element_wise("id-", pc.cast(pa.array(np.arange(n)), pa.string()), ""),
                        dtype=pd.ArrowDtype(pa.string())).astype("str")
    except ImportError:
        ids = pd.Series(np.char.add("id-", np.arange(n).astype(str)), dtype="str")
    return pd.DataFrame({
        "f1": floats[0],
        "f2": floats[1],
        "i1": rng.integers(0, 1_000_000, n),
        "i2": rng.integers(-50, 50, n),
        "flag": rng.random(n) < 0.3,
        "word": pd.array(words[rng.integers(0, len(words), n)], dtype="str"),
        "city": pd.array(np.char.add("city ", rng.integers(0, 200, n).astype(str)), dtype="str"),
        "id": ids,
        "when": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 10**8, n), unit="s"),
        "kind": pd.Categorical.from_codes(rng.integers(0, 20, n), [f"kind {k}" for k in range(20)]),
    })


class Sink:
    """Records what the grid sends (instead of a browser)."""

    def __init__(self):
        self.messages = []
        ipywidgets.Widget.send = lambda widget, content, buffers=None: self.messages.append(content)


median_time = functools.partial(_timing.median_time, collect=True)  # a collection before each run


def message(grid, content):
    grid._handle_custom_msg(content, [])


def show_first_page(df):
    grid = show_grid(df)
    message(grid, {"type": "page", "start": 0, "stop": 100})
    return grid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=["selection"], help="run one part alone")
    args = parser.parse_args()
    sink = Sink()
    n, runs = args.rows, args.runs

    t = time.perf_counter()
    df = make_frame(n)
    print(f"frame: {n:,} rows x {df.shape[1]} columns, made in {time.perf_counter() - t:.1f} s, "
          f"{df.memory_usage(deep=False).sum() / 2**20:,.0f} MiB (without text buffers)")
    if args.only == "selection":
        selection(df, runs)
        return

    print("\nshow: show_grid until the first page is sent")
    for size in sorted({10**5, 10**6, n}):
        part = df.iloc[:size]
        seconds = median_time(lambda: show_first_page(part), runs)
        grid = show_first_page(part)
        state = len(json.dumps(grid.get_state(), default=str))
        page = len(json.dumps(sink.messages[-1]))
        print(f"  {size:>12,} rows: {seconds * 1000:8.2f} ms   state {state:,} B, first page {page:,} B")
        grid.close()

    grid = show_grid(df)
    rng = np.random.default_rng(1)

    def random_page():
        start = int(rng.integers(0, n - 100))
        message(grid, {"type": "page", "start": start, "stop": start + 100})

    plain_page = median_time(random_page, max(runs, 20))
    message(grid, {"type": "sort", "field": 1, "ascending": True})
    sorted_page = median_time(random_page, max(runs, 20))
    print(f"\npage: 100 rows at a random place: {plain_page * 1000:.2f} ms unsorted, "
          f"{sorted_page * 1000:.2f} ms sorted ({len(json.dumps(sink.messages[-1])):,} B)")

    print("\nsort: header click against df.sort_values(column, kind='stable')")
    print(f"  {'column':<8} {'grid s':>8} {'pandas s':>9} {'ratio':>6}")
    fields = {name: 1 + i for i, name in enumerate(df.columns)}
    for column in ("f1", "i1", "word", "id", "when", "kind"):
        message(grid, {"type": "clear_filters"})
        ours = median_time(lambda: message(grid, {"type": "sort", "field": fields[column], "ascending": False}),
                           runs)
        theirs = median_time(lambda: df.sort_values(column, ascending=False, kind="stable"), runs)
        print(f"  {column:<8} {ours:8.3f} {theirs:9.3f} {ours / theirs:6.2f}")

    print("\nfilter: filter box against df[mask] (and the mask alone), no sort")
    message(grid, {"type": "sort", "field": None})
    message(grid, {"type": "values", "field": fields["kind"]})
    cases = [
        ("f1 in [90, 110]", "f1", {"kind": "range", "min": "90", "max": "110"},
         lambda: df["f1"].between(90, 110)),
        ("when in 2021", "when", {"kind": "range", "min": "2021-01-01", "max": "2021-12-31 23:59:59"},
         lambda: df["when"].between(pd.Timestamp("2021-01-01"), pd.Timestamp("2021-12-31 23:59:59"))),
        ("word contains 'ta'", "word", {"kind": "text", "text": "ta"},
         lambda: df["word"].str.contains("ta", case=False, regex=False, na=False)),
        ("id contains '99'", "id", {"kind": "text", "text": "99"},
         lambda: df["id"].str.contains("99", case=False, regex=False, na=False)),
        ("kind in 3 values", "kind", {"kind": "values", "ids": [0, 5, 7]},
         lambda: df["kind"].isin(["kind 0", "kind 5", "kind 7"])),
    ]
    print(f"  {'filter':<20} {'grid s':>8} {'df[mask] s':>10} {'ratio':>6} {'mask s':>8} {'ratio':>6} rows")
    for label, column, rule, mask in cases:
        def apply():
            message(grid, {"type": "filter", "field": fields[column], "rule": rule})
            message(grid, {"type": "clear_filters"})
        ours = median_time(apply, runs)
        theirs = median_time(lambda: df[mask()], runs)
        mask_only = median_time(mask, runs)
        message(grid, {"type": "filter", "field": fields[column], "rule": rule})
        assert grid.row_count == int(mask().sum())
        print(f"  {label:<20} {ours:8.3f} {theirs:10.3f} {ours / theirs:6.2f} {mask_only:8.3f} "
              f"{ours / mask_only:6.2f} {grid.row_count:,}")
        message(grid, {"type": "clear_filters"})

    selection(df, runs)


def selection(df, runs):
    n = len(df)
    grid = show_grid(df)
    seen = []
    grid.on("selection_changed", lambda event, _grid: seen.append(len(event["new"])))
    every = [[0, n - 1]]
    overlapping = [[k * (n // 40), n - 1] for k in range(20)]

    def select(ranges):
        def run():
            message(grid, {"type": "selection", "version": grid.data_version, "ranges": []})
            message(grid, {"type": "selection", "version": grid.data_version, "ranges": ranges})
        return run

    def held(fn):
        """Bytes still allocated after ``fn`` (what the selection keeps), and the peak."""
        tracemalloc.start()
        fn()
        current, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        return current, peak

    print("\nselection: every row selected, until the handler has the event")
    print(f"  {'ranges':<28} {'grid ms':>9} {'held KiB':>9} {'peak KiB':>9} {'arange ms':>10} {'arange MiB':>10}")
    yardstick = median_time(lambda: np.arange(n), runs)
    for label, ranges in (("one range of all rows", every), ("20 overlapping to the end", overlapping)):
        seconds = median_time(select(ranges), runs) / 2  # the run also empties the selection first
        message(grid, {"type": "selection", "version": grid.data_version, "ranges": []})
        current, peak = held(select(ranges))
        assert seen[-1] == n
        print(f"  {label:<28} {seconds * 1000:9.3f} {current / 1024:9.1f} {peak / 1024:9.1f} "
              f"{yardstick * 1000:10.1f} {n * 8 / 2**20:10.0f}")
    frame = median_time(grid.get_selected_df, runs)
    print(f"  get_selected_df() of all {n:,} rows: {frame * 1000:.2f} ms")
    grid.close()


if __name__ == "__main__":
    main()
