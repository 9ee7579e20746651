"""The column summary of one long numeric column.

    python bench/bench_summary.py [--rows N] [--runs R]

Builds the summary of a float column (normal values, 5% missing) and of an
integer column (1,000 distinct values) of N rows (default 10,000,000), as
``plot(df, column)`` shows it: the function hint, the tab set and its first tab
(small summary table, histogram with its bins, statistics and sign-count tables,
all drawn).  Each figure is the median of R runs (default 3), next to two
pandas references in the same run:

* "describe + value_counts": ``s.describe()`` and ``s.value_counts()``, what a
  user types for the same facts;
* "same steps in pandas": the pandas calls the summary stands for, one by one
  (``value_counts().count()`` for each distinct count the summary needs: the
  binary test, the small table and the column class; the seven statistics; the
  three sign counts through masked selections; ``np.histogram`` of the finite
  values).

The pieces of the summary are timed too, each next to its pandas counterpart.
With --all-dtypes, the summary of a column of every other dtype (wide-range
integers, nullable integers with missing values, booleans, texts, a
categorical, datetimes) follows, each against describe + value_counts, the
two timed in turn (the ratio is the median of the pairs).  With --arrow, the
summary of an Arrow-backed column of every kind (as parquet and
``dtype_backend="pyarrow"`` give them, in chunks of 2**20 rows) beside its numpy
counterpart, each against describe + value_counts on the same column, all four
timed in turn; --arrow alone (without --all-dtypes) leaves out the two numeric
columns above.
"""

import argparse
import os
import statistics

import numpy as np
import pandas as pd

import zandoro.lumaro.corpus as corpus

from _arrow import arrow_frame, counterpart_frame
from _timing import median_time


class Manager:
    def get_current_df_name(self):
        return "df"


def frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    floats = rng.normal(size=rows)
    floats[rng.random(rows) < 0.05] = np.nan
    return pd.DataFrame({"float": floats, "int": rng.integers(0, 1000, rows)})


def other_dtypes(rows, seed=1):
    """A column of every other kind the summary shows, for the --all-dtypes table."""
    rng = np.random.default_rng(seed)
    nullable = pd.array(rng.integers(0, 1000, rows), dtype="Int64")
    nullable[rng.random(rows) < 0.05] = pd.NA
    words = np.array([f"word {k}" for k in range(50)])
    return pd.DataFrame({
        "wide int": rng.integers(-(2 ** 40), 2 ** 40, rows),
        "Int64 with missing": nullable,
        "bool": rng.random(rows) < 0.3,
        "text": pd.array(words[rng.integers(0, 50, rows)], dtype="str"),
        "category": pd.Categorical.from_codes(rng.integers(0, 20, rows), [f"kind {k}" for k in range(20)]),
        "datetime": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 10 ** 8, rows), unit="s"),
    })


def arrow_kinds(rows, seed=2):
    """Arrow-backed columns of every kind the summary shows, in chunks as a parquet file reads."""
    import pyarrow as pa

    rng = np.random.default_rng(seed)
    gaps = rng.random(rows)
    floats = rng.normal(size=rows)
    floats[gaps < 0.02] = np.nan  # NaN held as a value, as Arrow writers keep it
    seconds = rng.integers(0, 10 ** 8, rows)
    words = np.array([f"word {k}" for k in range(50)])
    arrays = {
        "int64": pa.array(rng.integers(0, 1000, rows)),
        "int64 with nulls": pa.array(rng.integers(0, 1000, rows), mask=gaps > 0.95),
        "wide int64": pa.array(rng.integers(-(2 ** 40), 2 ** 40, rows)),
        "double": pa.array(floats, mask=gaps > 0.97, from_pandas=False),
        "bool": pa.array(rng.random(rows) < 0.3),
        "bool with nulls": pa.array(rng.random(rows) < 0.3, mask=gaps > 0.95),
        "timestamp[us]": pa.array(seconds * 1_000_000, mask=gaps > 0.95).cast(pa.timestamp("us")),
        "date32": pa.array((seconds // 86400).astype("int32")).cast(pa.date32()),
        "duration[s]": pa.array(seconds % 100_000).cast(pa.duration("s")),
        "string": pa.array(words[rng.integers(0, 50, rows)]),
    }
    return arrow_frame(arrays)


def arrow_beside_numpy(rows, runs):
    arrow = arrow_kinds(rows)
    plain = counterpart_frame(arrow)
    print(f"Arrow-backed columns beside their numpy counterparts, {rows:,} rows: summary (first tab drawn) "
          f"and describe + value_counts on the same column")
    print(f"  {'column':18s}{'counterpart':>16s}{'arrow':>9s}{'pandas':>9s}{'ratio':>8s}"
          f"{'numpy':>9s}{'pandas':>9s}{'ratio':>8s}{'arrow/numpy':>13s}")
    for name in arrow.columns:
        a, b = arrow[name], plain[name]
        samples = [(median_time(lambda: summary(arrow, name), 1), median_time(lambda: describe_and_value_counts(a), 1),
                    median_time(lambda: summary(plain, name), 1), median_time(lambda: describe_and_value_counts(b), 1))
                   for _ in range(runs)]
        times = [statistics.median(x[k] for x in samples) for k in range(4)]
        ratios = [statistics.median(x[1] / x[0] for x in samples), statistics.median(x[3] / x[2] for x in samples),
                  statistics.median(x[0] / x[2] for x in samples)]
        print(f"  {name:18s}{str(b.dtype):>16s}{times[0]:9.3f}{times[1]:9.3f}{ratios[0]:7.1f}x"
              f"{times[2]:9.3f}{times[3]:9.3f}{ratios[1]:7.1f}x{ratios[2]:12.2f}x")
    print("  ratio: pandas over the summary (at least 1: no slower than pandas)")


def summary(df, column):
    return corpus.column_summary(df, column, framekeeper=Manager())


def describe_and_value_counts(series):
    series.describe()
    series.value_counts()


def pandas_steps(series):
    for _ in range(3):
        series.value_counts().count()
    for statistic in ("min", "median", "max", "mean", "std"):
        getattr(series, statistic)()
    series.quantile(0.25)
    series.quantile(0.75)
    for mask in (series == 0, series < 0, series > 0):
        series.loc[mask].count()
    values = series.to_numpy(dtype="float64", na_value=np.nan)
    values = values[np.isfinite(values)]
    np.histogram(values, bins=50)


def pieces(df, column):
    series = df[column]
    return [
        ("distinct count", lambda: corpus.category_count(series), lambda: series.value_counts().count()),
        ("binary test", lambda: corpus.is_binary(series), lambda: series.value_counts().count() == 2),
        ("small summary table", lambda: corpus.column_small_summary(df, column), None),
        ("statistics table", lambda: corpus.numeric_dist_stats_df(df, column).to_html(),
         lambda: [series.min(), series.quantile(0.25), series.median(), series.quantile(0.75), series.max(),
                  series.mean(), series.std()]),
        ("sign counts", lambda: corpus.numeric_pos_neg_stats_df(df, column).to_html(),
         lambda: [series.loc[mask].count() for mask in (series == 0, series < 0, series > 0)]),
        ("histogram", lambda: corpus.InteractiveHistogram(df, column), None),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--all-dtypes", action="store_true",
                        help="also the summary of a column of every other dtype against describe + value_counts")
    parser.add_argument("--arrow", action="store_true",
                        help="also Arrow-backed columns of every kind beside their numpy counterparts")
    args = parser.parse_args()

    # The first figure widget of a process loads plotly's widget code; not part of a summary.
    # (A column of a few values is summarised without a histogram: 100 distinct values draw one.)
    summary(pd.DataFrame({"x": np.arange(100.0)}), "x")
    print(f"load average {os.getloadavg()[0]:.1f}\n")
    if args.arrow and not args.all_dtypes:
        arrow_beside_numpy(args.rows, args.runs)
        return
    df = frame(args.rows)
    print(f"column summary of one numeric column, {args.rows:,} rows, median of {args.runs} runs\n")
    for column in ("float", "int"):
        series = df[column]
        ours = median_time(lambda: summary(df, column), args.runs)
        plain = median_time(lambda: describe_and_value_counts(series), args.runs)
        steps = median_time(lambda: pandas_steps(series), args.runs)
        print(f"{column} column ({series.value_counts().size:,} distinct values)")
        print(f"  summary (first tab drawn)     {ours:8.3f} s")
        print(f"  describe + value_counts       {plain:8.3f} s   ratio {plain / ours:5.1f}x")
        print(f"  same steps in pandas          {steps:8.3f} s   ratio {steps / ours:5.1f}x")
        print("  pieces                         ours       pandas")
        for name, fn, reference in pieces(df, column):
            mine = median_time(fn, args.runs)
            theirs = f"{median_time(reference, args.runs):8.3f} s" if reference else "         -"
            print(f"    {name:26s} {mine:8.3f} s {theirs}")
        print()

    if args.all_dtypes:
        del df
        others = other_dtypes(args.rows)
        print(f"other dtypes, {args.rows:,} rows: summary (first tab drawn) against describe + value_counts")
        for column in others.columns:
            series = others[column]
            pairs = [(median_time(lambda: summary(others, column), 1),
                      median_time(lambda: describe_and_value_counts(series), 1)) for _ in range(args.runs)]
            ours = statistics.median(p[0] for p in pairs)
            plain = statistics.median(p[1] for p in pairs)
            ratio = statistics.median(p[1] / p[0] for p in pairs)
            print(f"  {column:20s} {str(series.dtype):16s} summary {ours:7.3f} s   pandas {plain:7.3f} s   "
                  f"ratio {ratio:5.1f}x")
        del others
    if args.arrow:
        print()
        arrow_beside_numpy(args.rows, args.runs)


if __name__ == "__main__":
    main()
