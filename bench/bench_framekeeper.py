"""Speed and memory of the data-frame manager.

    python bench/bench_framekeeper.py [--rows N] [--steps N]

1. Taking a normal 1,000,000 x 20 frame under management: time, and whether the
   manager shares the user's frame (`m.df is df`, no copy).
2. Unique column names: 10,000 and 100,000 columns, with many duplicates and
   with one name repeated throughout; normalization time and the ratio of the
   two sizes (linear: about 10).
3. A history of 50 steps on a 1,000,000 x 20 frame, each step changing one
   column (always the same one, or the next one in turn): peak traced memory
   beyond the starting frame, and the number of result frames held by the
   records and still alive after collection, with the undo limit of the
   configuration (10).  Under copy-on-write a step copies only the column it
   changes, so the same column every time keeps about (undo limit + 1) columns
   extra, and columns in turn keep the current frame's 20 new columns plus the
   undo limit's older versions.
4. Code assembly of 200, 400 and 800 steps: time of `get_transformations_code`
   and the ratio per doubling (linear: about 2).
"""

import argparse
import gc
import time
import tracemalloc
import weakref

import numpy as np
import pandas as pd

from zandoro.config import get_option
from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, Transformation

from _timing import best_of


def wide_frame(rows, columns):
    return pd.DataFrame(np.arange(rows * columns, dtype="float64").reshape(rows, columns),
                        columns=[f"c{i}" for i in range(columns)])


def bench_no_copy(rows):
    df = wide_frame(rows, 20)
    m = None

    def take():
        nonlocal m
        m = DfManager(df, {"df": df}, df_name="df")

    seconds = best_of(5, take)
    print(f"normal {rows:,} x 20 frame under management: {seconds * 1e3:8.2f} ms, shared (m.df is df): {m.df is df}")


def bench_unique_names():
    for label, make in [
        ("1,000 names, each repeated", lambda n: [f"c{i % 1000}" for i in range(n)]),
        ("one name throughout", lambda n: ["a"] * n),
    ]:
        times = {}
        for n in (10_000, 100_000):
            df = pd.DataFrame(np.zeros((1, n)), columns=make(n))
            times[n] = best_of(3, lambda: DfManager(df, {"df": df}, df_name="df"))
        ratio = times[100_000] / times[10_000]
        print(f"unique names, {label:28s}: 10k {times[10_000] * 1e3:7.1f} ms, "
              f"100k {times[100_000] * 1e3:7.1f} ms (x{ratio:.1f} for 10x the columns)")


class ColumnStep(Transformation):
    def __init__(self, framekeeper, column):
        super().__init__(framekeeper)
        self.column_name = column

    def get_code(self):
        return f"{DF_OLD}[{self.column_name!r}] = {DF_OLD}[{self.column_name!r}] + 1"

    def get_description(self):
        return f"add 1 to {self.column_name}"


def bench_history_memory(rows, steps, distinct_columns):
    gc.collect()
    df = wide_frame(rows, 20)
    frame_bytes = df.memory_usage(index=False).sum()
    tracemalloc.start()
    base_current, _ = tracemalloc.get_traced_memory()
    tracemalloc.reset_peak()
    m = DfManager(df, {"df": df}, df_name="df")
    frames = []
    start = time.perf_counter()
    for k in range(steps):
        step = ColumnStep(m, f"c{k % distinct_columns}")
        assert step.execute()
        frames.append(weakref.ref(step.result["result_df"]))
    seconds = time.perf_counter() - start
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    gc.collect()
    held = sum(step.result["result_df"] is not None for step in m.transformations)
    alive = sum(ref() is not None for ref in frames)
    undo_levels = get_option("global.undo_levels")
    column_mib = frame_bytes / 20 / 2**20
    which = "the same column" if distinct_columns == 1 else f"{distinct_columns} columns in turn"
    print(f"{steps} steps on {rows:,} x 20 ({frame_bytes / 2**20:.0f} MiB), {which}: {seconds:.2f} s, "
          f"peak beyond the frame {(peak - base_current) / 2**20:.0f} MiB "
          f"(= {(peak - base_current) / 2**20 / column_mib:.1f} columns), "
          f"result frames held {held}, alive {alive} (undo levels + 1 = {undo_levels + 1})")


class Record:
    def __init__(self, k, width):
        self.result = {
            "result_df": None,
            "code": f"{DF_NEW} = {DF_OLD}.assign(c{k}=lambda d: d['a'] * {k})" + " " * width,
            "old_df_name": f"df{k}",
            "new_df_name": f"df{k + 1}",
        }


def bench_code_assembly():
    df = wide_frame(10, 2)
    times = {}
    for n in (200, 400, 800):
        m = DfManager(df, {"df": df}, df_name="df")
        m.transformations = [Record(k, 200) for k in range(n)]
        times[n] = best_of(5, m.get_transformations_code)
        length = len(m.get_transformations_code())
        print(f"code of {n} steps ({length:,} characters): {times[n] * 1e3:6.2f} ms")
    print(f"  ratio 400/200: x{times[400] / times[200]:.2f}, 800/400: x{times[800] / times[400]:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--steps", type=int, default=50)
    args = parser.parse_args()
    bench_no_copy(args.rows)
    bench_unique_names()
    bench_history_memory(args.rows, args.steps, 1)
    bench_history_memory(args.rows, args.steps, 20)
    bench_code_assembly()


if __name__ == "__main__":
    main()
