"""A long history in the main window: does a step cost the same at step 500 as at step 5?

    python bench/bench_history.py [--rows 1000] [--at 5,100,500] [--runs 5]

A window on a frame of R rows (an integer column "a" and a text column "b") gets one
step at a time, each ``DF_OLD['a'] += 1`` applied through its form as the window's
search would (the step's code run, grid, status, history panel, code view, undo/redo
buttons and live export refreshed); nothing is sent anywhere (the widgets' comm
channel counts the bytes of what would reach the page: openings, state updates and
custom messages, JSON and buffers). For each step number k of ``--at`` the median
over ``--runs`` consecutive steps from k on is reported, with its ratio to the first k: a history panel rebuilt on
every step makes the ratio grow with k, one that grows by the new step's row keeps it
near 1. Also reported: the median undo, redo and "Edit last step" (the last step's form
run again) at k, which should stay as flat, the updates of the window per step, the
open widgets of the kernel per step (both should stay constant), the bytes a step sends
to the page (one copy of the code, in the live export, and what does not grow with the
history) and the seconds of all the steps.
"""

import argparse
import gc
import json
import statistics
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

from manager_fakes import CodeStep  # noqa: E402
from zandoro.helper import DF_OLD  # noqa: E402
from zandoro.helper.closing import widget_count  # noqa: E402
from zandoro.wrangler import Wrangler, create_ui_for_shellshow  # noqa: E402

STEP = f"{DF_OLD}['a'] += 1"


class CommBytes:
    """The widgets' comm channel, counting the bytes of every message instead of sending it."""

    def __init__(self):
        import comm

        self.total = 0

        def publish_msg(_comm, _msg_type, data=None, metadata=None, buffers=None, **_keys):
            self.total += len(json.dumps(data, default=str, separators=(",", ":")).encode())
            self.total += sum(memoryview(buffer).nbytes for buffer in buffers or ())

        comm.DummyComm.publish_msg = publish_msg


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--at", default="5,100,500", help="step numbers to time, comma separated")
    parser.add_argument("--runs", type=int, default=5, help="consecutive steps timed from each step number on")
    args = parser.parse_args()
    sent = CommBytes()
    at = sorted({int(k) for k in args.at.split(",")})
    runs = args.runs

    df = pd.DataFrame({"a": np.arange(args.rows), "b": [f"t{i % 97}" for i in range(args.rows)]})
    tabs = create_ui_for_shellshow(df, symbols={"df": df})
    wrangler = tabs.wrangler
    fk = wrangler.framekeeper

    updates = []
    update_views = Wrangler._update_views

    def counted(self):
        updates.append(self)
        return update_views(self)

    Wrangler._update_views = counted

    print(f"frame: {args.rows:,} rows; step: {STEP}; median of {runs} steps from each step number on")
    print(f"  {'step':>6} {'ms':>9} {'ratio':>6} {'undo ms':>8} {'redo ms':>8} {'edit ms':>8} "
          f"{'updates/step':>13} {'widgets/step':>13} {'bytes/step':>11} {'code':>8}")
    first = None
    done = 0
    started = time.perf_counter()
    for k in at:
        while done < k - 1:  # steps before k, untimed
            assert CodeStep(fk, STEP).execute()
            done += 1
        taken = []
        updates.clear()
        widgets_before = widget_count()
        sent_bytes = []
        for _ in range(runs):
            gc.collect()
            step = CodeStep(fk, STEP)
            sent.total = 0
            start = time.perf_counter()
            assert step.execute()
            taken.append(time.perf_counter() - start)
            sent_bytes.append(sent.total)
            done += 1
        median = statistics.median(taken)
        first = first or median
        steps_updates, steps_widgets = len(updates) / runs, (widget_count() - widgets_before) / runs
        changes = {"undo": [], "redo": [], "edit": []}
        for _ in range(runs):
            for name, change in (("undo", fk.undo), ("redo", fk.redo), ("edit", fk.transformations[-1].execute)):
                gc.collect()
                start = time.perf_counter()
                change()
                changes[name].append(time.perf_counter() - start)
        undo, redo, edit = (statistics.median(changes[name]) * 1000 for name in ("undo", "redo", "edit"))
        print(f"  {k:>6} {median * 1000:9.2f} {median / first:6.2f} {undo:8.2f} {redo:8.2f} {edit:8.2f} "
              f"{steps_updates:13.1f} {steps_widgets:13.1f} {statistics.median(sent_bytes):11,.0f} "
              f"{len(fk.get_code_export()):8,}")
    print(f"all {done:,} steps: {time.perf_counter() - started:.1f} s")
    assert fk.get_current_df()["a"].iloc[0] == done
    assert len(fk.transformations) == done


if __name__ == "__main__":
    main()
