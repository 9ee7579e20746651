"""The main window on large frames, kernel side.

    python bench/bench_wrangler.py [--rows 10000000] [--runs 5]

Frame: the 10 mixed columns of bench_grid.py. Medians of R runs, at 10^5, 10^6
and the full size, to see that the cost does not grow with the rows:

  * build: ``create_ui_for_shellshow(df)`` until the grid's first page (100 rows)
    is sent, against ``show_grid(df)`` with its first page alone (the grid is the
    part of the window that touches the data);
  * with a datetime row index, which the data-frame manager resets (one
    ``reset_index`` of the frame), against ``df.reset_index()``;
  * a step and its undo: ``head(1000)`` through the window (the step's code run,
    grid, history, code view and live export refreshed), then the undo button,
    against ``df.head(1000)``;
  * change data type to a narrow float type and to Float (64-bit) through the
    window, each with its undo, for the integer column ``i1`` (values below
    10^6) to Float (32-bit), the float column ``f1`` (fractions, 5 % missing) to
    Float (32-bit) and to Float (16-bit), whole numbers stored as floats (``f1``
    times 10, rounded) and texts of digits (``i1`` written as text) to Float
    (32-bit): the narrow type's check that no value changes must
    keep it within 2x of Float;
  * the refusal of Float (32-bit) for whole numbers it cannot hold (distinct odd
    numbers above 2^24 in every row, and random whole numbers within +-10^9),
    against the Float (64-bit) step of that column: quoting the message's
    examples must not cost a pass over every refused value;
  * Datetime of whole numbers written yyyymmdd with the format %Y%m%d, and
    Timedelta of texts written hh:mm:ss, through the window with its undo,
    against their own pandas code (the line the user keeps, run on the frame):
    the step converts the column once.

  * the checks of a column of objects mixing whole numbers, fractions, texts of
    numbers and words (10^6 rows at most), the way a column read from Excel or
    JSON holds them: Integer, Integer (8-bit) and Float (16-bit) refuse the
    words, Boolean the texts, Categorical/Factor takes them; each check through
    the form, against the step's own pandas code (pandas' reading of numbers for
    the number targets, the cast for the others): a refusal reads the column
    block by block up to its first refused rows.

  * a Filter rows step (``f1 >= 100``, about half the rows kept) through the form
    and the window, on the float column ``f1`` as numpy holds it and as Arrow
    holds it (chunks of 2**20 rows, as a parquet file's row groups read), each
    against its own pandas code (the line the user keeps, run on the frame), in
    turns: the step reads nothing of the column beyond what its code reads, so
    it stays within 1.15x its code (an Arrow float's NaN check is read once for
    the column's buffers, not at every step);
  * To Float of the integer column ``i1`` through the form and the window, the
    same way: the own work of every step timed here, Filter and To Float, stays
    within 5 % of its code (the window's own work of a step does not grow with
    the rows).  A step's own work is its time less the run of its code within
    it, in the same step: the step against its code run alone, printed too,
    differs by that code's run-to-run spread (a few % at 10^7 rows).
    A step is timed from its Execute to the new frame shown, as the user waits
    for it; its form is opened from the search and filled before, as the user
    opens and fills it, and that opening (the form's widgets built, the form it
    replaces in the side window closed) is timed apart: within 0.1 s.  A step's
    own code runs on the frame the step ran on, as the line kept runs after the
    lines before it in the notebook.

``--steps`` runs these steps alone.  ``--steps --kernel`` runs them in a fresh Jupyter kernel, where every
widget message a step sends is serialized, signed and sent on the kernel's iopub channel (the other cases run
without a kernel: their messages go nowhere, and cost the step nothing); beside the table, the messages a step
sends and the time the kernel's session takes to send them.  ``--conversions`` runs the conversion cases alone (``--only narrow`` the narrow
float types and refusals, ``--only times`` Datetime and Timedelta, ``dates`` or
``durations`` one of them, ``mixed`` the column of mixed objects).  Each pair
is run in turns; the medians are printed with their ratio, and the ratio of
each pair of runs.
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

from bench_grid import Sink, make_frame, median_time, message, show_first_page  # noqa: E402
from _timing import RATIOS, medians_in_turns  # noqa: E402

from zandoro.helper import ZandoroError  # noqa: E402
from zandoro.helper.transformation import Transformation  # noqa: E402
from zandoro.transformations.kindshift import (  # noqa: E402
    ToDatetimeTransformer,
    ToFloat16Transformer,
    ToFloat32Transformer,
    ToFloatTransformer,
    ToTimedeltaTransformer,
)
from zandoro.wrangler import create_ui_for_shellshow  # noqa: E402


def build_first_page(df, name="df"):
    tabs = create_ui_for_shellshow(df, symbols={name: df})
    message(tabs.wrangler.grid, {"type": "page", "start": 0, "stop": 100})
    return tabs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--conversions", action="store_true", help="time only the data type conversions")
    parser.add_argument("--steps", action="store_true", help="time only the Filter rows and To Float steps")
    parser.add_argument("--only", choices=["narrow", "times", "dates", "durations", "mixed"],
                        help="with --conversions: one group of cases")
    parser.add_argument("--kernel", action="store_true", help="with --steps: in a fresh Jupyter kernel")
    args = parser.parse_args()
    if args.steps and args.kernel:
        run_steps_in_kernel(args.rows, args.runs)
        return None
    Sink()
    n, runs = args.rows, args.runs
    if args.steps:
        time_filter_steps(n, runs)
        return None
    if args.conversions:
        if args.only == "mixed":
            time_mixed_objects(min(n, 10**6), runs)
            return None
        if args.only != "times":
            df = make_frame(n)[["f1", "i1"]]
            print(f"frame: {n:,} rows of the columns f1 and i1")
            time_conversions(df, runs)
            del df
        if args.only != "narrow":
            time_times(n, runs, {"dates": ["yyyymmdd"], "durations": ["clock"]}.get(args.only))
        return None
    df = make_frame(n)
    print(f"frame: {n:,} rows x {df.shape[1]} columns")

    print("\nbuild: create_ui_for_shellshow until the first page, against show_grid alone")
    print(f"  {'rows':>12} {'window ms':>10} {'grid ms':>8} {'ratio':>6}")
    for size in sorted({10**5, 10**6, n}):
        part = df.iloc[:size]
        ours = median_time(lambda: build_first_page(part), runs)
        grid = median_time(lambda: show_first_page(part), runs)
        print(f"  {size:>12,} {ours * 1000:10.2f} {grid * 1000:8.2f} {ours / grid:6.2f}")

    print("\nbuild with a datetime row index (reset by the manager), against df.reset_index()")
    print(f"  {'rows':>12} {'window ms':>10} {'reset ms':>8} {'ratio':>6}")
    for size in sorted({10**5, 10**6, n}):
        part = df.iloc[:size].set_index("when")
        ours = median_time(lambda: build_first_page(part), runs)
        reset = median_time(lambda: part.reset_index(), runs)
        print(f"  {size:>12,} {ours * 1000:10.2f} {reset * 1000:8.2f} {ours / reset:6.2f}")

    import wrangler_steps

    wrangler_steps.register()
    tabs = build_first_page(df)
    wrangler = tabs.wrangler

    def step_and_undo():
        wrangler_steps.KeepFirstRows(framekeeper=wrangler.framekeeper, rows=1000).execute()
        wrangler.undo_button.click()

    ours = median_time(step_and_undo, runs)
    theirs = median_time(lambda: df.head(1000), runs)
    print(f"\nstep head(1000) and undo through the window: {ours * 1000:.2f} ms "
          f"(df.head(1000): {theirs * 1000:.3f} ms)")
    assert len(wrangler.framekeeper.get_current_df()) == n
    assert isinstance(wrangler.grid.df, pd.DataFrame)
    del tabs, wrangler
    time_filter_steps(n, runs, df)
    time_conversions(df, runs)
    time_times(n, runs)
    time_mixed_objects(min(n, 10**6), runs)




def run_steps_in_kernel(n, runs):
    """``time_filter_steps`` in a fresh Jupyter kernel, its output printed as it comes."""
    from _kernel import run_in_kernel

    run_in_kernel(f"import sys\nsys.path.insert(0, {str(Path(__file__).resolve().parent)!r})\n"
                  f"import bench_wrangler\nbench_wrangler.kernel_steps({n}, {runs})\n")


def kernel_steps(n, runs):
    """In the kernel: the steps of ``time_filter_steps``, each step's messages counted as the kernel's session
    sends them, and the time it takes to send them."""
    from IPython import get_ipython

    session = get_ipython().kernel.session
    send, execute = session.send, Transformation.execute
    sent, running = [], []  # per step: [messages, seconds in the session's send]; the step running

    def counted_send(*args, **kwargs):
        start = time.perf_counter()
        try:
            return send(*args, **kwargs)
        finally:
            if running:
                running[-1][0] += 1
                running[-1][1] += time.perf_counter() - start

    def counted_execute(form):
        running.append([0, 0.0])
        try:
            return execute(form)
        finally:
            sent.append(running.pop())

    session.send, Transformation.execute = counted_send, counted_execute
    try:
        print(f"in a Jupyter kernel: each widget message serialized ({session.packer}), signed and sent on iopub")
        time_filter_steps(n, runs)
    finally:
        session.send, Transformation.execute = send, execute
    counts, seconds = [count for count, _ in sent], [spent for _, spent in sent]
    print(f"  messages a step sent: median {statistics.median(counts):.0f} (from {min(counts)} to {max(counts)}), "
          f"sending them took the kernel's session a median of {statistics.median(seconds) * 1000:.2f} ms a step")


def each_ratio():
    return "each run: " + " ".join(f"{r:.2f}" for r in RATIOS)


FILTER_TARGET = 1.15  # a Filter step on a float column, at most this many times its own code,
STEP_TARGET = 1.05  # and every step timed here: its own work beside its code within 5 % of the code,
TARGET_ROWS = 10_000_000  # on this many rows
FORM_TARGET = 0.1  # seconds to open a form and fill it, at any size


def time_filter_steps(n, runs, df=None):
    """A Filter rows step on the float column f1 through the window, its undo not timed, against its own pandas
    code; f1 as numpy holds it and as Arrow holds it (NaN values kept as values, 5 % missing).  Then To Float of
    the integer column i1 the same way, in a window of its own.  A step is timed from its Execute on a form opened
    from the search and filled before it, as the user opens and fills it; the opening is timed apart.  The first step on each frame is printed apart: the form's
    first use, and the reading of what the frame holds."""
    import pyarrow as pa
    from _arrow import arrow_frame


    df = make_frame(n) if df is None else df
    ints = df[["f1", "i1"]]
    # The step's form opens on the chooser of the first column, i2, and the user picks i1 (as in the forms
    # above): the chooser it drops was opened on the step before's frame, which the next turn's step discards.
    chained = df[["i2", "i1"]]
    df = df[["f1", "i2"]]
    values = df["f1"].to_numpy()
    arrow = arrow_frame({"f1": pa.array(values, mask=np.isnan(values) & (np.arange(n) % 2 == 0), from_pandas=False),
                         "i2": pa.array(df["i2"].to_numpy())})

    def opened(wrangler, name):
        # From the search, as the user opens it: the form is made on a thread of its own, and polled at a fine
        # grain (a wait of 0.2 ms at most) until it is shown and its loader gone.
        offer = next(offer for offer in wrangler.offers if offer.name == name)
        side = wrangler.side_window_outlet
        wrangler.open_transformation(offer)
        end = time.monotonic() + 60
        while not (isinstance(side._last_viewable, offer.cls)
                   and "zandoro-active-modal" not in side.__loader_modal__._dom_classes):
            assert time.monotonic() < end, f"the form {name} did not open"
            time.sleep(0.0002)
        return side._last_viewable

    def filter_form(wrangler):
        form = opened(wrangler, "Filter rows")
        row = form.condition_section.get_selectors()[0]
        message(row.column_dropdown, {"type": "on_change", "itemsChoicebox": ["f1"]})
        message(row.condition_dropdown, {"type": "on_change", "itemsChoicebox": [">="]})
        row.condition.formula_input.value = "100"
        return form

    def to_float_form(wrangler, column="i1"):
        form = opened(wrangler, "To Float")
        message(form.column_selector, {"type": "on_change", "itemsChoicebox": [column]})
        return form

    def a_step_before(wrangler):
        # Its form is the one the timed step's form replaces in the side window (Edit last step would show it).
        assert to_float_form(wrangler, "i2").execute()

    print(f"\nsteps through the window from their Execute (their undo not timed), against their own pandas code "
          f"(medians of runs in turns), {n:,} rows; the form opened and filled before each, timed apart")
    print(f"  {'step':>22} {'step ms':>8} {'code ms':>8} {'ratio':>6} {'own ms':>7} {'own':>5} {'load':>5}"
          f" {'form ms':>8} {'first step ms':>14}")
    ratios, owns, forms = {}, {}, {}
    # The step's own work: its time from Execute to the new frame shown less the run of its code within it
    # (the code compiled and run on a shallow copy of the frame, as the line kept is run alone here), in the
    # same step; the code run alone in turns with the step is what it is set against.
    runs_of_code = []
    run_code = Transformation._run_code

    def timed_run_code(form, code):
        start = time.perf_counter()
        try:
            return run_code(form, code)
        finally:
            runs_of_code.append(time.perf_counter() - start)

    Transformation._run_code = timed_run_code
    for what, frame, make_form, before in [("Filter, f1 numpy", df, filter_form, None),
                                           ("Filter, f1 Arrow", arrow, filter_form, None),
                                           ("To Float, i1 int64", ints, to_float_form, None),
                                           ("To Float after a step", chained, to_float_form, a_step_before)]:
        wrangler = build_first_page(frame).wrangler
        openings = []
        undos = 1 if before is None else 2

        def open_form():
            if before is not None:
                before(wrangler)
            step.input = wrangler.framekeeper.get_current_df()
            start = time.perf_counter()
            step.form = make_form(wrangler)
            openings.append(time.perf_counter() - start)

        def step():
            runs_of_code.clear()
            start = time.perf_counter()
            assert step.form.execute()
            step.own = time.perf_counter() - start - sum(runs_of_code)
            step.code = step.form.get_final_code()

        def own_code():
            # The line kept, on the frame the step ran on: in the notebook it runs after the lines before it.
            exec(step.code, {"pd": pd, "np": np, "df": step.input.copy(deep=False)})  # noqa: S102

        def undo():
            for _ in range(undos):
                wrangler.undo_button.click()

        open_form()
        start = time.perf_counter()
        step()  # the form's first use, and its code
        first = openings[-1] + time.perf_counter() - start  # not the step before it
        undo()
        own_code()
        openings.clear()
        times, own = ([], []), []
        # In turns, each of the two first every other turn; each undo and the form's opening between, timed apart.
        for turn in range(runs):
            open_form()
            pairs = list(zip((own_code, step), times))
            for fn, samples in (pairs if turn % 2 else pairs[::-1]):
                start = time.perf_counter()
                fn()
                samples.append(time.perf_counter() - start)
            own.append(step.own)
            undo()
        RATIOS[:] = [b / a for a, b in zip(*times)]
        code, ours = statistics.median(times[0]), statistics.median(times[1])
        ratios[what] = ours / code
        owns[what] = statistics.median(own) / code
        forms[what] = statistics.median(openings)
        print(f"  {what:>22} {ours * 1000:8.1f} {code * 1000:8.1f} {ours / code:6.2f} {statistics.median(own) * 1000:7.2f}"
              f" {owns[what]:5.1%} {os.getloadavg()[0]:5.1f} {forms[what] * 1000:8.1f} {first * 1000:14.1f}"
              f"   {each_ratio()}   ({step.code})")
        del wrangler
        step.form = step.input = None
    Transformation._run_code = run_code
    if n < TARGET_ROWS:  # the window's own share of a step does not shrink with the rows
        print(f"  (the targets are set at {TARGET_ROWS:,} rows)")
        return
    arrow_ratio = ratios["Filter, f1 Arrow"]
    print(f"  target: the Arrow step within {FILTER_TARGET}x its code -> "
          f"{'met' if arrow_ratio <= FILTER_TARGET else 'NOT met'} ({arrow_ratio:.2f}x)")
    worst = max(owns, key=owns.get)
    print(f"  target: every step's own work within {STEP_TARGET - 1:.0%} of its code -> "
          f"{'met' if owns[worst] <= STEP_TARGET - 1 else 'NOT met'} (highest: {worst}, {owns[worst]:.1%}; "
          f"step against its code alone: highest {max(ratios.values()):.2f}x)")
    slowest = max(forms, key=forms.get)
    print(f"  target: every form opened and filled within {FORM_TARGET} s -> "
          f"{'met' if forms[slowest] <= FORM_TARGET else 'NOT met'} (slowest: {slowest}, {forms[slowest] * 1000:.1f} ms)")


# (column, narrow form) whose step is timed against Float (64-bit) of the same column.
CONVERSIONS = [
    ("i1", ToFloat32Transformer),
    ("f1", ToFloat32Transformer),
    ("f1", ToFloat16Transformer),
    ("counts", ToFloat32Transformer),
    ("digits", ToFloat32Transformer),
]


def time_conversions(df, runs):
    """Narrow float types against Float (64-bit), through a window of their own, each with its undo; then a
    refusal."""
    # wide: distinct odd numbers from 2^24 + 1 on, none of which Float (32-bit) holds
    # counts: whole numbers stored as floats (5 % missing), judged like integers
    # random: random whole numbers within +-10^9, most of which Float (32-bit) cannot hold
    df = df[["f1", "i1"]].assign(digits=df["i1"].astype("str"), counts=(df["f1"] * 10).round(),
                                 wide=2**24 + 1 + 2 * np.arange(len(df)),
                                 random=np.random.default_rng(1).integers(-10**9, 10**9, len(df)))
    wrangler = build_first_page(df).wrangler

    def convert_and_undo(form, column):
        def run():
            assert form(framekeeper=wrangler.framekeeper, column=column).execute()
            wrangler.undo_button.click()
        return run

    print("\nchange data type and undo through the window, against Float (medians of runs taken in turns)")
    print(f"  {'column':>8} {'target':>16} {'narrow ms':>10} {'Float ms':>9} {'ratio':>6}")
    for column, form in CONVERSIONS:
        wide, narrow = medians_in_turns(convert_and_undo(ToFloatTransformer, column), convert_and_undo(form, column),
                                        runs)
        target = form.modal_title.removeprefix("To ")
        print(f"  {column:>8} {target:>16} {narrow * 1000:10.2f} {wide * 1000:9.2f} {narrow / wide:6.2f}"
              f"   {each_ratio()}")
    assert str(wrangler.framekeeper.get_current_df()["i1"].dtype) == "int64"

    def refuse(column):
        def run():
            try:
                ToFloat32Transformer(framekeeper=wrangler.framekeeper, column=column).execute()
            except ZandoroError:
                return
            raise AssertionError("Float (32-bit) converted whole numbers it cannot hold")
        return run

    for column, what in [("wide", "whole numbers above 2^24"), ("random", "random whole numbers within +-10^9")]:
        wide, refused = medians_in_turns(convert_and_undo(ToFloatTransformer, column), refuse(column), runs)
        print(f"\nrefusing Float (32-bit) for {len(df):,} {what}: {refused * 1000:.2f} ms "
              f"(Float and undo: {wide * 1000:.2f} ms, ratio {refused / wide:.2f}; {each_ratio()})")


def time_times(n, runs, columns=None):
    """Datetime and Timedelta steps through a window, each with its undo, against the line of code the user
    keeps for them, run on the same frame (the step converts the column once)."""
    rng = np.random.default_rng(2)
    days = pd.Timestamp("1950-01-01") + pd.to_timedelta(rng.integers(0, 27_000, n), unit="D")
    seconds = pd.Series(rng.integers(0, 86_400, n))
    clock = [(seconds // 3600).astype("str").str.zfill(2), (seconds // 60 % 60).astype("str").str.zfill(2),
             (seconds % 60).astype("str").str.zfill(2)]
    df = pd.DataFrame({"yyyymmdd": days.year * 10_000 + days.month * 100 + days.day,
                       "clock": clock[0] + ":" + clock[1] + ":" + clock[2]})
    del days, seconds, clock
    print(f"\nframe: {n:,} rows of whole numbers yyyymmdd (int64) and texts hh:mm:ss ({df['clock'].dtype})")
    wrangler = build_first_page(df).wrangler
    print("change data type and undo through the window, against its own pandas code (medians of runs in turns)")
    print(f"  {'column':>9} {'target':>9} {'step s':>7} {'code s':>7} {'ratio':>6}")
    for column, form_class, string_format in [("yyyymmdd", ToDatetimeTransformer, "%Y%m%d"),
                                              ("clock", ToTimedeltaTransformer, None)]:
        if columns and column not in columns:
            continue
        def step_and_undo():
            form = form_class(framekeeper=wrangler.framekeeper, column=column)
            if string_format:
                form.test_set_string_format(string_format)
            assert form.execute()
            step_and_undo.code = form.get_final_code()
            wrangler.undo_button.click()

        step_and_undo()

        def own_code():
            scope = {"pd": pd, "np": np, "df": df.copy(deep=False)}
            exec(step_and_undo.code, scope)  # noqa: S102 - the line the user keeps

        code, step = medians_in_turns(own_code, step_and_undo, runs)
        target = form_class.modal_title.removeprefix("To ")
        print(f"  {column:>9} {target:>9} {step:7.2f} {code:7.2f} {step / code:6.2f}   {each_ratio()}"
              f"   ({step_and_undo.code})")


def mixed_objects(n):
    """Objects mixing whole numbers, fractions, texts of numbers and words, each a quarter of the rows."""
    rng = np.random.default_rng(3)
    kinds = rng.integers(0, 4, n)
    ints = rng.integers(0, 1000, n)
    values = np.empty(n, dtype=object)
    values[kinds == 0] = ints[kinds == 0]
    values[kinds == 1] = ints[kinds == 1] + 0.5
    values[kinds == 2] = ints[kinds == 2].astype(str)
    values[kinds == 3] = np.array([f"x{i}" for i in range(1000)], dtype=object)[ints[kinds == 3]]
    return pd.DataFrame({"mixed": pd.Series(values, dtype=object)})


def time_mixed_objects(n, runs):
    """The check of each target on a column of mixed objects, through the form, against the step's own code."""
    from zandoro.framekeeper import DfManager
    from zandoro.transformations.kindshift import (ToBoolTransformer, ToCategoryTransformer, ToInteger8Transformer,
                                                   ToIntegerTransformer)

    df = mixed_objects(n)
    manager = DfManager(df, {"df": df}, df_name="df")
    column = df["mixed"]
    print(f"\nframe: {n:,} rows of objects mixing whole numbers, fractions, texts of numbers and words")
    print("the check of a target through the form, against the step's own pandas code (medians of runs in turns)")
    print(f"  {'target':>20} {'outcome':>9} {'check s':>8} {'code s':>7} {'ratio':>6}")
    reading = lambda: pd.to_numeric(column, errors="coerce")  # noqa: E731 - the number targets' reading
    for form_class, own_code in [(ToIntegerTransformer, reading), (ToInteger8Transformer, reading),
                                 (ToFloat16Transformer, reading), (ToBoolTransformer, lambda: column.astype(bool)),
                                 (ToCategoryTransformer, lambda: column.astype("category"))]:
        outcome = {}

        def check():
            form = form_class(manager, column="mixed")
            try:
                form.is_valid_transformation()
                outcome["what"] = "taken"
            except ZandoroError:
                outcome["what"] = "refused"

        code, ours = medians_in_turns(own_code, check, runs)
        target = form_class.modal_title.removeprefix("To ")
        print(f"  {target:>20} {outcome['what']:>9} {ours:8.2f} {code:7.2f} {ours / code:6.2f}   {each_ratio()}")


if __name__ == "__main__":
    main()
