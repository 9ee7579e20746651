"""Building the "has value(s)" condition of the row filter: counting distinct values.

    python bench/bench_value_list.py [--rows N] [--runs R]

The condition decides between a choice box of the column's values (fewer than
100,000 distinct values) and text fields (100,000 or more). It counts the distinct
values once, stopping at the threshold, and takes the options from the first row
of each value (`valuetally.count_distinct`). Median of R runs each, on N rows:

  * an id column: every value distinct (the count stops at 100,000);
  * a low-cardinality column: 50 distinct values, the count runs to the end;

each as the pandas 3 default `str` column (Arrow-backed), as an `object` column of
Python texts and as a categorical column, against pandas' `nunique()` and against
`nunique()` followed by `unique()`, the two passes counting then listing would take.
A last line times building the whole condition on each column.
"""

import argparse
import functools

import numpy as np
import pandas as pd

from zandoro.transformations import sievework
from zandoro.transformations.valuetally import count_distinct

import _timing

LIMIT = sievework.MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN


class Row:
    """Stands in for the condition row: the frame and the chosen column."""

    def __init__(self, df, column):
        self.df = df
        self.column = column


median_time = functools.partial(_timing.median_time, collect=True)  # a collection before each run


def columns(n):
    rng = np.random.default_rng(0)
    ids = np.array([f"id-{i:09d}" for i in rng.permutation(n)], dtype=object)
    words = np.array([f"category {i}" for i in range(50)], dtype=object)
    low = words[rng.integers(0, len(words), n)]
    return {
        "ids, str": pd.Series(ids, dtype="str"),
        "ids, object": pd.Series(ids, dtype=object),
        "50 values, str": pd.Series(low, dtype="str"),
        "50 values, object": pd.Series(low, dtype=object),
        "50 values, category": pd.Series(low, dtype="category"),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    print(f"{args.rows:,} rows, limit {LIMIT:,}, median of {args.runs} runs\n")
    print(f"{'column':22s} {'count_distinct':>15s} {'nunique()':>12s} {'+ unique()':>12s} {'condition':>12s}")
    for name, series in columns(args.rows).items():
        ours = median_time(lambda: count_distinct(series, LIMIT), args.runs)
        nunique = median_time(series.nunique, args.runs)
        both = median_time(lambda: (series.nunique(), series.unique()), args.runs)
        df = pd.DataFrame({"c": series})
        condition = median_time(lambda: sievework.MultiColumnValuesCondition(Row(df, "c")).close(), args.runs)
        print(f"{name:22s} {ours * 1000:13.1f}ms {nunique * 1000:10.1f}ms {both * 1000:10.1f}ms "
              f"{condition * 1000:10.1f}ms")


if __name__ == "__main__":
    main()
