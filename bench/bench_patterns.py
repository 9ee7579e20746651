"""The score matrix view of `patterns`: what the user waits for after "Execute".

    python bench/bench_patterns.py [--rows N] [--columns C] [--runs R] [--reference-targets T]

A `NivolaHeatmap` of C chosen columns (two thirds numbers, one third text) of a
frame of N rows (default 30 x 1,000,000), from its construction until it shows
the heat map: `nivola.matrix` of the chosen columns (pairs in parallel native
threads, progress about every tenth of a second), the coordinates and the figure; median of R
runs, after one view of a small frame (the first figure of a kernel loads
plotly's validators, a one-time cost of a second or more).  Next to it, in the
same run:

* `nivola.matrix` alone, so the view's own share shows;
* the target-by-target path of `_scores_for_ov_scores_heatmap_`: every target
  scored against every column of the frame, one `nivola.score` call at a time
  (what the view would cost without the matrix), timed on T targets and scaled
  to all C.

Target: the matrix alone at most 1.0 s on 30 x 1,000,000, and the view within
5% of it (runs in turns, view and matrix, so that a busy machine slows both alike).
"""

import argparse
import statistics
import threading
import time

import nivola
import zandoro.lumaro.corpus as corpus
from bench_nivola import frame


class TimedHeatmap(corpus.NivolaHeatmap):
    """The view, with an event set when it shows its result (title, heat map, compare box)."""

    def __init__(self, *args, **kwargs):
        self.shown = threading.Event()
        super().__init__(*args, **kwargs)

    def set_content(self, *content):
        super().set_content(*content)
        if len(content) == 3:
            self.shown.set()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=30)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--reference-targets", type=int, default=2)
    args = parser.parse_args()

    df = frame(args.rows, args.columns, seed=2)
    columns = list(df.columns)
    seed = corpus.get_option("global.random_seed")
    print(f"score matrix view, {args.columns} columns x {args.rows:,} rows "
          f"(targets: matrix <= 1.0 s, view within 5% of it)")

    def show_view(data):
        t = time.perf_counter()
        view = TimedHeatmap(data, df_column_indices=list(data.columns))
        if not view.shown.wait(600):
            raise SystemExit("the view did not show its result within 600 s")
        return time.perf_counter() - t

    def matrix_alone():
        t = time.perf_counter()
        nivola.matrix(df, columns, random_seed=seed, catch_errors=True)
        return time.perf_counter() - t

    first = show_view(frame(1000, 3, seed=1))
    view_times, matrix_times = [], []
    for _ in range(args.runs):
        view_times.append(show_view(df))
        matrix_times.append(matrix_alone())
    view_seconds, matrix_seconds = statistics.median(view_times), statistics.median(matrix_times)

    targets = columns[:args.reference_targets]
    t = time.perf_counter()
    corpus._scores_for_ov_scores_heatmap_(df, df_column_indices=targets)
    sequential_seconds = (time.perf_counter() - t) / len(targets) * len(columns)

    print(f"  first view of the kernel (3 x 1,000)      {first:8.2f} s")
    print(f"  NivolaHeatmap, until the heat map shows   {view_seconds:8.2f} s")
    print(f"  nivola.matrix alone                       {matrix_seconds:8.2f} s   "
          f"view / matrix {view_seconds / matrix_seconds:.3f} (pair by pair: "
          f"{statistics.median(v / m for v, m in zip(view_times, matrix_times)):.3f})")
    print(f"  target by target, one score at a time     {sequential_seconds:8.2f} s   "
          f"(from {len(targets)} targets)  view {sequential_seconds / view_seconds:.0f}x faster")


if __name__ == "__main__":
    main()
