"""Timing helpers shared by the benchmarks.

The benchmarks run as scripts (``python bench/bench_x.py``), so this folder is on the
import path and ``from _timing import median_time`` finds this module.
"""

import gc
import statistics
import time


def seconds(fn, runs, collect=False):
    """The wall-clock seconds of each of ``runs`` calls of ``fn``; with ``collect`` the
    garbage collector runs before each call, outside the timed part."""
    taken = []
    for _ in range(runs):
        if collect:
            gc.collect()
        start = time.perf_counter()
        fn()
        taken.append(time.perf_counter() - start)
    return taken


def median_time(fn, runs, collect=False):
    """The median of ``seconds(fn, runs, collect)``."""
    return statistics.median(seconds(fn, runs, collect))


def best_of(runs, fn):
    """The fastest of ``runs`` calls of ``fn``, in seconds."""
    return min(seconds(fn, runs))
