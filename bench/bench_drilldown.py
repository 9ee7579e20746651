"""Drill-down tables and time series on large frames, against the plain pandas work.

    python bench/bench_drilldown.py [--rows N] [--values K] [--runs R]

- drill-down table: `cat_to_cat_uniques_table` of a text column with K distinct
  values (default 50,000) and a text target over N rows (default 10,000,000),
  grid included, next to the pandas group-by that counts the same;
- a selection of 20 rows of that table: the subset frame and its expression;
- the bar estimate of a datetime column of N rows (`get_result_rows`), next to
  the column's min and max, which is all it needs;
- one run of the time series (`UnivariateTimeseriesPlot`, daily bars), next to
  `resample("1D").size()`.

Each line gives the median of R runs and the ratio to the pandas figure measured
in the same run.  Target: the table and the run within 1.5 times pandas, the
estimate within 1.2 times min and max.
"""

import argparse

import ipywidgets
import numpy as np
import pandas as pd

import zandoro.lumaro.base as base
import zandoro.lumaro.chronograph as chronograph
import zandoro.lumaro.corpus as corpus
from zandoro.grid import show_grid

from _timing import median_time


def frame(rows, values, seed=0):
    rng = np.random.default_rng(seed)
    keys = np.array([f"key {k}" for k in range(values)], dtype=object)
    return pd.DataFrame({
        "key": pd.array(keys[rng.integers(0, values, rows)], dtype="str"),
        "target": pd.array(keys[rng.integers(0, 300, rows)], dtype="str"),
        "when": pd.Timestamp("2015-01-01") + pd.to_timedelta(rng.integers(0, 10 * 365 * 86400, rows), unit="s"),
    })


def report(name, seconds, reference):
    print(f"{name:<44} {seconds * 1000:10.1f} ms   pandas {reference * 1000:10.1f} ms   ratio {seconds / reference:5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--values", type=int, default=50_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    if not hasattr(corpus, "qgrid_widget"):  # the overview's grid, while it is not installed
        corpus.qgrid_widget = lambda df, show_rows=None, **kwargs: show_grid(df)
    if not hasattr(corpus, "preview"):
        corpus.preview = lambda df, **kwargs: ipywidgets.VBox([corpus.qgrid_widget(df)])
    base.execute_asynchronously = lambda function: function()  # views built at once

    df = frame(args.rows, args.values)
    print(f"{args.rows:,} rows, {args.values:,} distinct values")

    table = lambda: corpus.cat_to_cat_uniques_table(df, "key", "target")  # noqa: E731
    groups = lambda: df.groupby("key")["target"].agg(["nunique", "size"])  # noqa: E731
    report("drill-down table", median_time(table, args.runs), median_time(groups, args.runs))

    grid, _ = table().children
    picked = list(range(0, 40, 2))

    def selection():
        grid._on_browser_message(grid, {"type": "selection", "version": grid.data_version,
                                        "ranges": [[0, 0]]}, [])
        grid._on_browser_message(grid, {"type": "selection", "version": grid.data_version,
                                        "ranges": [[p, p] for p in picked]}, [])

    values = grid.df["key"].iloc[picked]
    subset = lambda: df[df["key"].isin(values)]  # noqa: E731
    report("selection of 20 rows (subset and expression)", median_time(selection, args.runs) / 2,
           median_time(subset, args.runs))

    column = df["when"]
    estimate = lambda: chronograph.get_result_rows(column, 1, "Hour(s)")  # noqa: E731
    span = lambda: column.max() - column.min()  # noqa: E731
    report("bar estimate", median_time(estimate, args.runs), median_time(span, args.runs))

    view = chronograph.UnivariateTimeseriesPlot(df[["when"]], "when")
    chronograph.execute_asynchronously = lambda function: None  # the runs below are timed by hand
    view.frequency_type.value = "D"
    run = lambda: view._finish_calculation(view.state["render_id"])  # noqa: E731
    resample = lambda: df[["when"]].set_index("when").resample("1D").size()  # noqa: E731
    report("time series run, daily bars", median_time(run, args.runs), median_time(resample, args.runs))


if __name__ == "__main__":
    main()
