"""The glimpse of a large frame: distinct and missing counts of every column, kernel side.

    python bench/bench_glimpse.py [--rows 1000000] [--groups 10] [--runs 3] [--arrow]

Frame: G groups of the 10 mixed columns of the design's performance table (2 float with
5% missing, 2 int, 1 bool, 2 low-cardinality texts, 1 high-cardinality text id,
1 datetime, 1 categorical), so 100 columns by default. Medians of R runs, all in one
process, so that the ratios compare like with like:

  * pandas: ``nunique()`` and ``isna().sum()`` of every column, one after the other,
    in turn with the parallel counts (the ratio of each pair is printed too);
  * counts: ``zandoro.lumaro.tally.counts(df)``, the exact counts of every column
    (one native pass per column, the columns in parallel), and the same on one thread;
  * glimpse: a ``GlimpseTable`` of every column, from its construction to the first
    row shown, to every row shown with its sampled figures, and to every row exact.

The ratio is the pandas time over ours (above 1: we are faster).

With --arrow (``--groups 0`` leaves the frame above out), Arrow-backed columns as
parquet and ``dtype_backend="pyarrow"`` give them, one of every kind the counts read
(in chunks of 2**20 rows, as a parquet file's row groups read), each beside its numpy
counterpart (``zandoro.arrow.counterparts.counterpart``): the exact counts of the
Arrow column, of its counterpart, and pandas' ``nunique()`` + ``isna().sum()`` on
the Arrow column, timed in turn; then the whole Arrow frame against the whole
counterpart frame and pandas.  "arrow / numpy" above 1 means the Arrow column is
slower than its counterpart (target: at most 1.5).
"""

import argparse
import gc
import os
import statistics
import time

import numpy as np
import pandas as pd

import zandoro.lumaro.corpus as corpus
from zandoro.lumaro.tally import counts

from _arrow import arrow_frame, counterpart_frame


def make_group(n, seed):
    rng = np.random.default_rng(seed)
    floats = rng.normal(100, 30, size=(2, n))
    floats[:, rng.random(n) < 0.05] = np.nan
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"])
    ids = rng.permutation(n).astype(str)
    return {
        "f1": floats[0],
        "f2": floats[1],
        "i1": rng.integers(0, 1_000_000, n),
        "i2": rng.integers(-50, 50, n),
        "flag": rng.random(n) < 0.3,
        "word": pd.array(words[rng.integers(0, len(words), n)], dtype="str"),
        "city": pd.array(np.char.add("city ", rng.integers(0, 200, n).astype(str)), dtype="str"),
        "id": pd.array(np.char.add("id-", ids), dtype="str"),
        "when": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 10**8, n), unit="s"),
        "kind": pd.Categorical.from_codes(rng.integers(0, 20, n), [f"kind {k}" for k in range(20)]),
    }


def make_frame(n, groups):
    columns = {}
    for g in range(groups):
        columns.update({f"{name}_{g}": values for name, values in make_group(n, seed=g).items()})
    return pd.DataFrame(columns)


def timed(fn, runs):
    samples = []
    result = None
    for _ in range(runs):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples), result


def arrow_kinds(n, seed=0):
    """One Arrow-backed column of every kind the counts read natively, named by its type."""
    import pyarrow as pa

    rng = np.random.default_rng(seed)
    gaps = rng.random(n)
    floats = rng.normal(100, 30, n)
    floats[gaps < 0.02] = np.nan  # NaN held as a value, as Arrow writers keep it
    seconds = rng.integers(0, 10**8, n)
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"])
    arrays = {
        "int64": pa.array(rng.integers(0, 1_000_000, n)),
        "int64 with nulls": pa.array(rng.integers(-50, 50, n), mask=gaps > 0.95),
        "int32": pa.array(rng.integers(0, 60_000, n).astype("int32")),
        "uint8": pa.array(rng.integers(0, 200, n).astype("uint8")),
        "double": pa.array(floats, mask=gaps > 0.97, from_pandas=False),
        "float": pa.array(floats.astype("float32"), from_pandas=False),
        "bool": pa.array(rng.random(n) < 0.3),
        "bool with nulls": pa.array(rng.random(n) < 0.3, mask=gaps > 0.95),
        "timestamp[us]": pa.array(seconds * 1_000_000, mask=gaps > 0.95).cast(pa.timestamp("us")),
        "timestamp[ns, tz]": pa.array(seconds * 10**9).cast(pa.timestamp("ns", tz="Europe/Berlin")),
        "date32": pa.array((seconds // 86400).astype("int32")).cast(pa.date32()),
        "duration[s]": pa.array(seconds, mask=gaps > 0.95).cast(pa.duration("s")),
        "string": pa.array(words[rng.integers(0, len(words), n)]),
    }
    return arrow_frame(arrays)


def arrow_beside_numpy(rows, runs):
    arrow = arrow_kinds(rows)
    plain = counterpart_frame(arrow)
    print(f"\nArrow-backed columns beside their numpy counterparts, {rows:,} rows; "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'column':20s}{'counterpart':>32s}{'arrow s':>10s}{'numpy s':>10s}{'pandas s':>10s}"
          f"{'arrow / numpy':>15s}{'pandas / arrow':>16s}")
    worst = 0.0
    for name in arrow.columns:
        one, other = arrow[[name]], plain[[name]]
        expected = [(other[name].nunique(), int(other[name].isna().sum()))]
        samples = []
        for _ in range(runs):
            a, got = timed(lambda: counts(one), 1)
            b, _ = timed(lambda: counts(other), 1)
            c, _ = timed(lambda: pandas_counts(one), 1)
            assert got == expected, f"{name}: {got} against the counterpart's {expected}"
            samples.append((a, b, c))
        a, b, c = (statistics.median(x[k] for x in samples) for k in range(3))
        ratio = statistics.median(x[0] / x[1] for x in samples)
        worst = max(worst, ratio)
        print(f"{name:20s}{str(plain[name].dtype):>32s}{a:10.3f}{b:10.3f}{c:10.3f}{ratio:15.2f}"
              f"{statistics.median(x[2] / x[0] for x in samples):16.1f}")
    samples = []
    for _ in range(runs):
        a, _ = timed(lambda: counts(arrow), 1)
        b, _ = timed(lambda: counts(plain), 1)
        c, _ = timed(lambda: pandas_counts(arrow), 1)
        samples.append((a, b, c))
    a, b, c = (statistics.median(x[k] for x in samples) for k in range(3))
    print(f"{'whole frame':20s}{f'{arrow.shape[1]} columns':>32s}{a:10.3f}{b:10.3f}{c:10.3f}"
          f"{statistics.median(x[0] / x[1] for x in samples):15.2f}"
          f"{statistics.median(x[2] / x[0] for x in samples):16.1f}")
    print(f"target: an Arrow column within 1.5x its numpy counterpart -> "
          f"{'met' if worst <= 1.5 else 'NOT met'} (slowest column {worst:.2f}x)")


def pandas_counts(df):
    return [(df.iloc[:, i].nunique(), int(df.iloc[:, i].isna().sum())) for i in range(df.shape[1])]


class Manager:
    def get_current_df_name(self):
        return "df"


def glimpse_milestones(df):
    """Seconds from constructing a glimpse table to: the first row, every sampled row, every exact row."""
    n = df.shape[1]
    start = time.perf_counter()
    table = corpus.GlimpseTable(df, list(df.columns), framekeeper=Manager())
    first = every = None
    while True:
        rows = table.children[1:] if table.children and table.children[0] is not table.loading else ()
        now = time.perf_counter() - start
        if first is None and len(rows) >= 1:
            first = now
        if every is None and len(rows) == n:
            every = now
        if every is not None and not any(row.loading for row in rows):
            return first, every, now
        if now > 600:
            raise RuntimeError("the glimpse did not finish")
        time.sleep(0.0005)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--groups", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--arrow", action="store_true",
                        help="also Arrow-backed columns of every kind beside their numpy counterparts")
    args = parser.parse_args()

    if args.groups > 0:
        mixed_frame(args)
    if args.arrow:
        arrow_beside_numpy(args.rows, args.runs)


def mixed_frame(args):
    df = make_frame(args.rows, args.groups)
    print(f"frame: {args.rows:,} rows x {df.shape[1]} columns; {os.cpu_count()} processors; "
          f"load average {os.getloadavg()[0]:.1f}")

    # pandas and the parallel counts in turn, so that each ratio compares two
    # runs made under the same load of the machine.
    pairs = [(timed(lambda: pandas_counts(df), 1), timed(lambda: counts(df), 1)) for _ in range(args.runs)]
    expected, got = pairs[0][0][1], pairs[0][1][1]
    pandas_time = statistics.median(p[0][0] for p in pairs)
    counts_time = statistics.median(p[1][0] for p in pairs)
    ratios = sorted(p[0][0] / p[1][0] for p in pairs)
    single_time, got_single = timed(lambda: counts(df, threads=1), args.runs)
    assert got == expected and got_single == expected, "counts differ from pandas"
    milestones = [glimpse_milestones(df) for _ in range(args.runs)]
    first, every, exact = (statistics.median(m[k] for m in milestones) for k in range(3))

    print(f"{'':42s}{'seconds':>10s}{'pandas / this':>16s}")
    print(f"{'pandas nunique + isna().sum(), per column':42s}{pandas_time:10.3f}{1.0:16.1f}")
    print(f"{'exact counts, all columns (parallel)':42s}{counts_time:10.3f}{pandas_time / counts_time:16.1f}")
    print(f"{'exact counts, all columns (one thread)':42s}{single_time:10.3f}{pandas_time / single_time:16.1f}")
    print(f"{'glimpse: first row (sampled figures)':42s}{first:10.3f}{pandas_time / first:16.1f}")
    print(f"{'glimpse: every row (sampled figures)':42s}{every:10.3f}{pandas_time / every:16.1f}")
    print(f"{'glimpse: every row exact':42s}{exact:10.3f}{pandas_time / exact:16.1f}")
    ratio = statistics.median(ratios)
    print(f"paired runs, pandas / exact counts (parallel): median {ratio:.1f}x, "
          f"lowest {ratios[0]:.1f}x, highest {ratios[-1]:.1f}x over {len(ratios)} pairs")
    print(f"target: exact counts at least 5x faster than pandas -> "
          f"{'met' if ratio >= 5 else 'NOT met'} (median of the paired ratios {ratio:.1f}x)")


if __name__ == "__main__":
    main()
