"""What giving freed memory back to the system costs a step, and what it gives back.

    python bench/bench_give_back.py [--rows 10000000] [--pairs 8]

A fresh kernel (started through jupyter_client, as a notebook starts one) shows a frame
of R rows (a float column "a" and whole-number columns "b" and "c") in a window. Each
round plays, through the forms' own widgets as the page sends its messages: a Melt of
"b" and "c" (its "variable" column is text, kept in Arrow buffers), its Undo, a Sort by
"a" and its Undo; each action is timed in the kernel from the click to its end. The
rounds go in pairs, in turn: with the memory the frames let go of given back where the
memory budget is checked (``zandoro.helper.framesize.give_back``, as shipped), and
with ``give_back`` doing nothing; a third kind of round gives back and also asks the C
library to trim its heaps (``malloc_trim(0)``), to see what that would add.

It prints, for each kind of round: the median time of each action, the time spent in
``give_back`` (all its calls in the round, and the slowest call), and the resident
memory above the frames the budget counts after the round; then, pair by pair, the
median ratio of each action's time to its time without giving back. The load average is
printed at the start and the end: a step's time moves with the machine's load.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
GIB = 1024**3
ACTIONS = ("melt", "undo the melt", "sort", "undo the sort")
KINDS = ("given back", "not given back", "given back and trimmed")

# ---------------------------------------------------------------- in the kernel

_spent = []  # the durations of give_back's calls in the round that runs


def _as(kind):
    """``framesize.give_back`` as the round of ``kind`` has it, timed."""
    import ctypes

    from zandoro.helper import framesize

    shipped = getattr(framesize, "_shipped_give_back", None)
    if shipped is None:
        shipped = framesize._shipped_give_back = framesize.give_back
    trim = ctypes.CDLL(None).malloc_trim

    def timed():
        started = time.perf_counter()
        if kind != "not given back":
            shipped()
        if kind == "given back and trimmed":
            trim(0)
        _spent.append(time.perf_counter() - started)

    framesize.give_back = timed


def round_of(kind):
    """One round (see the module's text); {action: seconds}, the time in give_back and the
    resident memory above the counted frames after it."""
    import gc

    import bench_workday

    from zandoro.helper import framesize

    day = bench_workday.day()
    _as(kind)
    _spent.clear()
    times = {}
    for action, run in (("melt", lambda: day.step(0, 11)), ("undo the melt", lambda: day.undo(0)),
                        ("sort", lambda: day.step(0, 1)), ("undo the sort", lambda: day.undo(0))):
        started = time.perf_counter()
        run()
        times[action] = time.perf_counter() - started
    from zandoro._background import wait_for_background_work

    wait_for_background_work(300)
    gc.collect()
    beyond = bench_workday._rss() - framesize.counted()["held"]
    return {"times": times, "spent": sum(_spent), "slowest": max(_spent, default=0.0), "calls": len(_spent),
            "beyond": beyond}


# ---------------------------------------------------------------- the driver

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--pairs", type=int, default=8)
    args = parser.parse_args()
    sys.path.insert(0, str(HERE))
    from bench_workday import Kernel, _load

    kernel = Kernel()
    try:
        kernel.run("import zandoro\n"
                   f"import sys\nsys.path.insert(0, {str(HERE)!r})\nimport bench_workday, bench_give_back\n"
                   f"bench_workday.setup({args.rows}, None)")
        kernel.run("df", cell_id="window")
        kernel.run("bench_workday.day().window_shown()")
        kernel.settle()
        print(f"{args.rows:,} rows, {args.pairs} rounds of each kind; load average {' '.join(_load())}", flush=True)
        kernel.run("", expression=f"bench_give_back.round_of({KINDS[0]!r})")  # the first Melt warms up
        rounds = {kind: [] for kind in KINDS}
        for pair in range(args.pairs):
            order = KINDS if pair % 2 == 0 else tuple(reversed(KINDS))
            for kind in order:
                rounds[kind].append(kernel.run("", expression=f"bench_give_back.round_of({kind!r})"))
        print("| round | " + " | ".join(f"{action} s (median)" for action in ACTIONS)
              + " | give_back s a round (median / slowest call) | calls a round | rss above the counted frames "
                "after the round GiB (median) |", flush=True)
        print("|---" * (len(ACTIONS) + 4) + "|", flush=True)
        for kind in KINDS:
            done = rounds[kind]
            times = " | ".join(f"{statistics.median(r['times'][action] for r in done):.3f}" for action in ACTIONS)
            print(f"| {kind} | {times} | {statistics.median(r['spent'] for r in done):.4f} / "
                  f"{max(r['slowest'] for r in done):.4f} | {done[0]['calls']} | "
                  f"{statistics.median(r['beyond'] for r in done) / GIB:.2f} |", flush=True)
        for kind in KINDS[0], KINDS[2]:
            ratios = ", ".join(
                f"{action} {statistics.median(a['times'][action] / b['times'][action] for a, b in zip(rounds[kind], rounds[KINDS[1]])):.3f}"
                for action in ACTIONS)
            print(f"{kind} against not given back, pair by pair (median ratio): {ratios}", flush=True)
        print(f"load average {' '.join(_load())}", flush=True)
    finally:
        kernel.close()


if __name__ == "__main__":
    main()
