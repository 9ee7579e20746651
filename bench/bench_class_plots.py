"""The numeric-by-class histograms: what drawing them and moving a bin slider cost.

    python bench/bench_class_plots.py [--rows N] [--classes K] [--runs R]

A float column of N rows (default 1,000,000, a few missing and infinite values)
against a text column of K classes (default 20, a few missing values).

- split: the values of every class, as the stacked histogram sends them, taken
  in one grouped pass (`stacked_histogram`) next to the per-class path of
  selecting each class's rows with a boolean mask (one pass over all rows per
  class), both building the same figure.  Both give the same traces (checked
  here once).
- slider: one move of the class-share view's bin slider, which computes the
  bin settings once for all K + 1 histograms, next to computing them once per
  histogram.
"""

import argparse

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go

import zandoro.lumaro.corpus as corpus

from _timing import median_time


def frame(rows, classes, seed=0):
    rng = np.random.default_rng(seed)
    values = rng.normal(size=rows)
    values[rng.random(rows) < 0.01] = np.nan
    values[rng.random(rows) < 0.0005] = np.inf
    labels = np.array([f"class {k:02d}" for k in range(classes)], dtype=object)[rng.integers(0, classes, rows)]
    labels[rng.random(rows) < 0.01] = None
    return pd.DataFrame({"v": values, "k": pd.Series(labels, dtype="str")})


def per_class_path(df, numeric, cat):
    """Each class's rows by a mask over all rows, the figure as the view builds it."""
    finite = df[numeric].replace([np.inf, -np.inf], np.nan)
    settings = corpus._get_bin_settings(finite.dropna(), corpus.DEFAULT_N_BINS)
    traces = []
    for klass in sorted(df[cat].dropna().unique()):
        values = finite.loc[df[cat] == klass].dropna().to_numpy()
        traces.append(go.Histogram(x=values, autobinx=False, xbins=settings, name=f"{cat} {klass}",
                                   opacity=corpus.BAR_OPACITY))
    return go.FigureWidget(data=traces, layout=go.Layout(barmode="stack", **corpus.PLOTLY_BACKGROUND))


def grouped_path(df, numeric, cat):
    (figure,) = corpus.stacked_histogram(df, numeric, cat, outlet=ipywidgets.VBox()).children[0].children
    return figure


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--classes", type=int, default=20)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    df = frame(args.rows, args.classes)
    grouped, per_class = grouped_path(df, "v", "k"), per_class_path(df, "v", "k")
    if [(t.name, list(t.x)) for t in grouped.data] != [(t.name, list(t.x)) for t in per_class.data]:
        raise SystemExit("the grouped split differs from the per-class path")
    split_grouped = median_time(lambda: grouped_path(df, "v", "k"), args.runs)
    split_per_class = median_time(lambda: per_class_path(df, "v", "k"), args.runs)
    print(f"split  {args.rows:,} rows, {args.classes} classes: grouped {split_grouped * 1000:8.1f} ms, "
          f"per class {split_per_class * 1000:8.1f} ms")

    (box,) = corpus.numeric_to_cat2_ovplot(df, "v", "k").children
    figure, slider = box.children
    values = figure.data[-2].x
    moves = iter(range(2, 1_000_000))
    once = median_time(lambda: setattr(slider, "value", 2 + next(moves) % 90), args.runs)
    each = median_time(lambda: [corpus._get_bin_settings(values, 12) for _ in figure.data[:-1]], args.runs)
    print(f"slider one move, {len(figure.data) - 1} histograms: settings once {once * 1000:8.1f} ms; "
          f"computing them once per histogram alone {each * 1000:8.1f} ms")


if __name__ == "__main__":
    main()
