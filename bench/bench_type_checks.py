"""What Change data type reads of a column as it opens and as it checks Timedelta, kernel side.

    python bench/bench_type_checks.py [--rows 1000000] [--runs 5]

Medians of R runs, with the load average before and after:

  * the check of Timedelta through the form (``is_valid_transformation``) on a
    column of durations (timedelta64), of texts written hh:mm:ss (pandas' str,
    and objects), of texts of plain numbers (refused with the code that gives
    them a unit) and of objects mixing numbers, texts and words, against the
    step's own pandas code (``pd.to_timedelta`` of the column): the search for
    texts of plain numbers reads texts only, where the column can hold them;
  * the opening of the form on Arrow columns that pandas holds as Python's
    objects (list views, intervals of months, days and nanoseconds, unions,
    UUIDs, fixed-shape tensors, runs of half floats) and on texts held as string
    views, with ``has_na`` of the column alone: whether the column holds a
    missing value is read from its Arrow nulls, not from Python's objects.
"""

import argparse
import os
import statistics
import sys
import time
import uuid
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import seconds  # noqa: E402

from zandoro.framekeeper import DfManager  # noqa: E402
from zandoro.helper import ZandoroError  # noqa: E402
from zandoro.transformations import kindshift  # noqa: E402


def load():
    return f"load average {os.getloadavg()[0]:.1f}"


def manager_of(series):
    df = pd.DataFrame({"c": series})
    return DfManager(df, {"df": df}, df_name="df")


def timedelta_columns(n):
    rng = np.random.default_rng(4)
    durations = pd.Series(pd.to_timedelta(rng.integers(0, 86_400, n), unit="s"))
    clock = durations.astype("str").str.slice(-8)  # hh:mm:ss
    mixed = pd.Series(rng.integers(0, 1000, n), dtype=object)
    mixed[::4] = "90"
    mixed[1::4] = "1 day"
    return {
        "durations (timedelta64)": durations,
        "hh:mm:ss (str)": clock,
        "hh:mm:ss (object)": clock.astype(object),
        "plain numbers (str)": pd.Series(rng.integers(0, 10**6, n)).astype("str"),
        "numbers and texts (object)": mixed,
    }


def object_held_columns(n):
    rng = np.random.default_rng(5)
    ints = pa.array(rng.integers(0, 100, n))
    lists = pa.ListViewArray.from_arrays(pa.array(np.arange(n, dtype=np.int32)), pa.array(np.ones(n, np.int32)),
                                         pa.concat_arrays([ints, pa.array([0])]))
    intervals = pa.array([pa.MonthDayNano([0, 1, 5])] * 1000, pa.month_day_nano_interval()).take(
        pa.array(rng.integers(0, 1000, n)))
    codes = pa.array(rng.integers(0, 2, n).astype(np.int8))
    union = pa.UnionArray.from_sparse(codes, [ints, pc.cast(ints, pa.string())])
    uuids = pa.array([uuid.uuid4().bytes for _ in range(1000)], pa.binary(16)).take(pa.array(rng.integers(0, 1000, n)))
    tensors = pa.FixedSizeListArray.from_arrays(pc.cast(pa.array(rng.integers(0, 9, 2 * n)), pa.int32()), 2)
    halves = pc.run_end_encode(pa.array((rng.integers(0, 4, n) / 2).astype(np.float16)))
    return {
        "list_view": lists,
        "month_day_nano_interval": intervals,
        "sparse union": union,
        "uuid": pa.ExtensionArray.from_storage(pa.uuid(), uuids),
        "fixed_shape_tensor": pa.ExtensionArray.from_storage(pa.fixed_shape_tensor(pa.int32(), [2]), tensors),
        "runs of halffloat": halves,
        "string_view": pc.cast(pc.cast(ints, pa.string()), pa.string_view()),
    }


def time_timedelta_checks(n, runs):
    print(f"\nTimedelta: the form's check against pd.to_timedelta of the column, {n:,} rows ({load()})")
    print(f"  {'column':>28} {'outcome':>8} {'check s':>8} {'code s':>7} {'ratio':>6}")
    for name, column in timedelta_columns(n).items():
        m = manager_of(column)
        outcome = {}

        def check():
            try:
                kindshift.ToTimedeltaTransformer(m, column="c").is_valid_transformation()
                outcome["what"] = "taken"
            except ZandoroError:
                outcome["what"] = "refused"

        def code():
            try:
                pd.to_timedelta(column)
            except ValueError:
                pass

        checked, coded = [], []
        for _ in range(runs):  # in turns: a drift of the machine's speed moves both
            checked += seconds(check, 1, collect=True)
            coded += seconds(code, 1, collect=True)
        ours, theirs = statistics.median(checked), statistics.median(coded)
        print(f"  {name:>28} {outcome['what']:>8} {ours:8.3f} {theirs:7.3f} {ours / theirs:6.2f}")


def time_openings(n, runs):
    print(f"\nChange data type opening on Arrow columns, {n:,} rows ({load()})")
    print(f"  {'column':>24} {'has_na':>6} {'has_na s':>9} {'opening s':>10}")
    for name, array in object_held_columns(n).items():
        column = pd.Series(pd.arrays.ArrowExtensionArray(array))
        m = manager_of(column)
        answer = kindshift.has_na(column)
        alone = statistics.median(seconds(lambda: kindshift.has_na(column), runs, collect=True))
        opening = statistics.median(seconds(lambda: kindshift.DtypeTransformer(m, column="c"), runs, collect=True))
        print(f"  {name:>24} {str(answer):>6} {alone:9.4f} {opening:10.4f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    started = time.perf_counter()
    time_timedelta_checks(args.rows, args.runs)
    time_openings(args.rows, args.runs)
    print(f"\n{load()}, {time.perf_counter() - started:.0f} s in all")


if __name__ == "__main__":
    main()
