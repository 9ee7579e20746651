"""Opening a form from the window's search, along a history: what the user waits for between picking
"Sort rows" and its form shown, at step 1 and after many steps.

    python bench/bench_form_opening.py [--rows 2000] [--at 1,50,200] [--runs 7]

A window on the mixed frame of the history tests; at each step number k of ``--at`` the form is opened
``--runs`` times (each opening until the form, made on a thread of its own, is shown and its loader gone),
and the median is printed with the number of objects the closings of the opening walked (the side
window's old content closed, what the window still shows kept).  Between the step numbers, Sort rows
steps are made through the form.  The opening's work on the history (the forms of the steps the
window keeps for undo) grows up to the undo levels and no further, so the verdict asks the opening at
the last step number within 1.5x the opening at the second (both past the undo levels), and every
opening within 0.1 s.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

from bench_grid import Sink  # noqa: E402

GROWTH_TARGET = 1.5
OPENING_TARGET = 0.1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--at", default="1,50,200")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    Sink()

    from test_history_memory import mixed_frame, offer_named

    from zandoro.helper import closing
    from zandoro.wrangler import create_ui_for_shellshow

    walked = []
    reachable = closing._reachable

    def counted(*walk_args, **walk_kwargs):
        found = reachable(*walk_args, **walk_kwargs)
        walked.append(len(found))
        return found

    closing._reachable = counted

    frame = mixed_frame(args.rows)
    wrangler = create_ui_for_shellshow(frame, symbols={"df": frame}).wrangler
    offer = offer_named(wrangler, "Sort rows")
    side = wrangler.side_window_outlet

    def open_form():
        # The form is made on a thread of its own: polled at a fine grain (a wait of 0.2 ms at most).
        wrangler.open_transformation(offer)
        end = time.monotonic() + 60
        while not (isinstance(side._last_viewable, offer.cls)
                   and "zandoro-active-modal" not in side.__loader_modal__._dom_classes):
            assert time.monotonic() < end, "the form did not open"
            time.sleep(0.0002)
        return side._last_viewable

    at = sorted({int(k) for k in args.at.split(",")})
    print(f"opening Sort rows from the search, {len(frame):,} rows; median of {args.runs} openings at each step")
    print(f"  {'step':>6} {'ms':>8} {'ratio':>6} {'objects walked':>15}")
    medians, step = {}, 0
    for k in at:
        while step < k - 1:
            form = open_form()
            form.test_select_sort_direction("descending" if step % 2 else "ascending")
            assert form.execute()
            step += 1
        times = []
        for _ in range(args.runs):
            walked.clear()
            start = time.perf_counter()
            open_form()
            times.append(time.perf_counter() - start)
        medians[k] = statistics.median(times)
        print(f"  {k:>6} {medians[k] * 1000:8.2f} {medians[k] / medians[at[0]]:6.2f} {sum(walked):>15,}")
    since = at[1] if len(at) > 1 else at[0]
    growth = medians[at[-1]] / medians[since]
    slowest = max(medians.values())
    verdict = growth <= GROWTH_TARGET and slowest <= OPENING_TARGET
    print(f"  verdict: {'PASS' if verdict else 'FAIL'} (step {at[-1]} within {GROWTH_TARGET}x step {since}: "
          f"{growth:.2f}x; every opening within {OPENING_TARGET} s: slowest {slowest * 1000:.1f} ms)")


if __name__ == "__main__":
    main()
