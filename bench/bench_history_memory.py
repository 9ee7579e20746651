"""A day of big frames in one window: does the undo history stay within its memory budget?

    python bench/bench_history_memory.py [--rows 10000000] [--steps 50] [--sort-every 10]
                                         [--budget-gib G | --unbounded] [--compare]

A window on a frame of R rows and 3 float columns gets ``--steps`` steps through its
forms' path (grid, history, code and live export refreshed; nothing is sent anywhere):
each adds a column, and every ``--sort-every``-th sorts the frame instead, which
shares no column with the frames before it. The run happens in a child process, which
reports its resident memory every ten steps, its peak resident memory at the end, how
many saved frames the history still holds and how far undo reaches. ``--budget-gib``
sets the history's memory budget (option "global.undo_memory_budget"; by default a
quarter of the machine's memory), ``--unbounded`` lifts it (only the undo limit
bounds the history, as before the budget). ``--compare`` runs both, one after the
other, each in a process of its own.

At 10^7 rows the frame is 240 MB and grows by 80 MB a step; without the budget the
history held 10 such frames and was killed near 9 GB before step 40.
"""

import argparse
import resource
import subprocess
import sys
import time
from pathlib import Path

GIB = 1024**3


def rss_bytes():
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # KiB on Linux


def child(args):
    import numpy as np
    import pandas as pd

    sys.path.insert(0, str(Path(__file__).resolve().parent))
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
    from bench_grid import Sink
    from manager_fakes import CodeStep
    from zandoro import config
    from zandoro.helper import DF_NEW, DF_OLD
    from zandoro.wrangler import create_ui_for_shellshow

    if args.unbounded:
        config.set_option("global.undo_memory_budget", 2**62)
    elif args.budget_gib is not None:
        config.set_option("global.undo_memory_budget", int(args.budget_gib * GIB))
    Sink()
    rng = np.random.default_rng(0)
    df = pd.DataFrame({name: rng.random(args.rows) for name in "abc"})
    tabs = create_ui_for_shellshow(df, symbols={"df": df})
    fk = tabs.wrangler.framekeeper
    budget = fk.undo_memory_budget
    label = "unbounded" if budget >= 2**61 else f"budget {budget / GIB:.2f} GiB"
    print(f"{label}: {args.rows:,} rows, {args.steps} steps, every {args.sort_every}th a sort", flush=True)
    started = time.perf_counter()
    for step in range(1, args.steps + 1):
        if step % args.sort_every == 0:
            code = f"{DF_NEW} = {DF_OLD}.sort_values('a', ascending={step % (2 * args.sort_every) == 0})"
        else:
            code = f"{DF_NEW} = {DF_OLD}.assign(n{step}={DF_OLD}['a'] * {step})"
        assert CodeStep(fk, code).execute()
        if step % 10 == 0:
            held = sum(t.result["result_df"] is not None for t in fk.transformations[:-1])
            print(f"  step {step:3}: rss {rss_bytes() / GIB:6.2f} GiB, saved frames held {held:2}", flush=True)
    undos = 0
    while fk.undo_is_possible():
        fk.undo()
        undos += 1
    print(f"  done in {time.perf_counter() - started:.1f} s; undo reaches {undos} steps; "
          f"memory note: {fk.released_for_memory}; peak rss {peak_rss_bytes() / GIB:.2f} GiB", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--steps", type=int, default=50)
    parser.add_argument("--sort-every", type=int, default=10)
    parser.add_argument("--budget-gib", type=float)
    parser.add_argument("--unbounded", action="store_true")
    parser.add_argument("--compare", action="store_true", help="run unbounded, then with the budget")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return
    base = [sys.executable, __file__, "--child", "--rows", str(args.rows), "--steps", str(args.steps),
            "--sort-every", str(args.sort_every)]
    budget = [] if args.budget_gib is None else ["--budget-gib", str(args.budget_gib)]
    runs = [base + ["--unbounded"], base + budget] if args.compare else \
        [base + (["--unbounded"] if args.unbounded else budget)]
    for command in runs:
        finished = subprocess.run(command, check=False)
        if finished.returncode:
            print(f"  the run ended with {finished.returncode} (killed for lack of memory: -9)")


if __name__ == "__main__":
    main()
