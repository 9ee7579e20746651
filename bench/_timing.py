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


RATIOS = []  # the ratio of each pair of runs of the last medians_in_turns


def medians_in_turns(first, second, runs):
    """The median seconds of ``first`` and of ``second``, run in turns (after one run of each), so that a
    change of the machine's load weighs on both alike.  RATIOS holds second / first of each pair."""
    first()
    second()
    times = ([], [])
    for _ in range(runs):
        for fn, samples in zip((first, second), times):
            start = time.perf_counter()
            fn()
            samples.append(time.perf_counter() - start)
    RATIOS[:] = [b / a for a, b in zip(*times)]
    return statistics.median(times[0]), statistics.median(times[1])
