"""Re-binning of the numeric heat maps: what one slider move costs.

    python bench/bench_heatmap.py [--rows N] [--bins B] [--runs R] [--reference-runs P]

Both axes of N rows (default 10,000,000) of two float columns are binned into
B x B bins (default 50 x 50) by `compute_numeric_to_numeric_heatmap_data`, the
call every slider move makes (counting kernel, interpreter lock released),
next to the pandas path in the same run: `pd.cut` of each column, group-by of
the two bin columns and pivot to the wide table.  Both give the same five
results (checked here once).  Target: at least 10 times faster than the
pandas path and under 100 ms.

The columns hold a few missing values, a few infinite ones (counted nowhere,
like missing ones) and values placed on the bin edges.

The numeric-to-class heat map is timed the same way: one slider move of
`compute_numeric_to_cat_heatmap_data` (the first column against a text column
of 8 classes, B bins) next to its pandas path (cut, group-by of bin and class,
pivot), both giving the same five results.
"""

import argparse

import numpy as np
import pandas as pd

import zandoro.lumaro.corpus as corpus

from _timing import median_time


def pandas_path(df, x, y, n_bins, frequencies=True):
    """The pandas reference: cut, group-by with every pair of bins, pivot."""
    finite = df[[x, y]].replace([np.inf, -np.inf], np.nan).dropna()
    work = pd.DataFrame({
        "bin_x": pd.cut(finite[x], n_bins[0], right=False, precision=1),
        "bin_y": pd.cut(finite[y], n_bins[1], right=False, precision=1),
    }).dropna()
    work["count"] = 1
    long = work.groupby(["bin_x", "bin_y"], observed=False).agg("sum").reset_index()
    wide = long.pivot(index="bin_x", columns="bin_y", values="count").fillna(0).astype("float64").T
    return corpus.get_heatmap_data(wide, frequencies)


def pandas_class_path(df, numeric, cat, n_bins):
    """The pandas reference of the numeric-to-class heat map: cut, group-by, pivot."""
    finite = df[[numeric, cat]].replace([np.inf, -np.inf], np.nan).dropna()
    work = pd.DataFrame({"bin": pd.cut(finite[numeric], n_bins, right=False, precision=1), "c": finite[cat]})
    work["n_obs"] = 1
    long = work.groupby(["bin", "c"], observed=False).agg("sum").reset_index()
    wide = long.pivot(index="bin", columns="c", values="n_obs").fillna(0).astype("float64").T
    return corpus.get_heatmap_data(wide, True)


def frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=rows)
    b = a * 0.5 + rng.normal(size=rows)
    for column in (a, b):
        column[rng.random(rows) < 0.01] = np.nan
        column[rng.random(rows) < 0.0005] = np.inf
    classes = pd.array(np.array([f"class {k}" for k in range(8)])[rng.integers(0, 8, rows)], dtype="str")
    df = pd.DataFrame({"a": a, "b": b, "k": classes})
    # Values exactly on the interior edges of the first column.
    edges = pd.cut(df["a"].replace(np.inf, np.nan), 50, right=False, retbins=True)[1]
    df.loc[rng.choice(rows, 1000), "a"] = rng.choice(edges[1:-1], 1000)
    return df


def same(left, right):
    return (all(a.equals(b) for a, b in ((left[0], right[0]), (left[2], right[2])))
            and all(np.array_equal(a, b) for a, b in ((left[1], right[1]), (left[3], right[3]), (left[4], right[4]))))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--bins", type=int, default=50)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--reference-runs", type=int, default=3)
    args = parser.parse_args()

    df = frame(args.rows)
    n_bins = [args.bins, args.bins]
    kernel = lambda: corpus.compute_numeric_to_numeric_heatmap_data(df, "a", "b", n_bins)  # noqa: E731
    reference = lambda: pandas_path(df, "a", "b", n_bins)  # noqa: E731
    if not same(kernel(), reference()):
        raise SystemExit("the kernel and the pandas path disagree")

    fast = median_time(kernel, args.runs)
    slow = median_time(reference, args.reference_runs)
    print(f"re-bin of {args.rows:,} rows, {args.bins} x {args.bins} bins (median of {args.runs} runs)")
    print(f"  kernel      {fast * 1000:8.1f} ms   (target < 100 ms)")
    print(f"  pandas path {slow * 1000:8.1f} ms   (median of {args.reference_runs} runs)")
    print(f"  speed-up    {slow / fast:8.1f} x    (target >= 10 x)")

    classes = lambda: corpus.compute_numeric_to_cat_heatmap_data(df, "a", "k", args.bins)  # noqa: E731
    class_reference = lambda: pandas_class_path(df, "a", "k", args.bins)  # noqa: E731
    if not same(classes(), class_reference()):
        raise SystemExit("the numeric-to-class kernel and its pandas path disagree")
    fast = median_time(classes, args.runs)
    slow = median_time(class_reference, args.reference_runs)
    # What a slider move of the view computes: the view reads the classes as codes.
    coded = df[["a", "k"]].assign(k=df["k"].astype("category"))
    move = median_time(lambda: corpus.compute_numeric_to_cat_heatmap_data(coded, "a", "k", args.bins), args.runs)
    print(f"numeric-to-class re-bin of {args.rows:,} rows, {args.bins} bins x 8 classes")
    print(f"  kernel, text classes      {fast * 1000:8.1f} ms   speed-up {slow / fast:6.1f} x")
    print(f"  kernel, a slider move     {move * 1000:8.1f} ms   speed-up {slow / move:6.1f} x  (classes as codes)")
    print(f"  pandas path               {slow * 1000:8.1f} ms")


if __name__ == "__main__":
    main()
