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


def frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=rows)
    b = a * 0.5 + rng.normal(size=rows)
    for column in (a, b):
        column[rng.random(rows) < 0.01] = np.nan
        column[rng.random(rows) < 0.0005] = np.inf
    df = pd.DataFrame({"a": a, "b": b})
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


if __name__ == "__main__":
    main()
