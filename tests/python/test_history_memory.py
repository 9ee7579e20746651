"""What the histories of the kernel's windows hold in memory: a form lets go of the
frame it started from once the history no longer keeps it, "Edit last step" still
works when the budget released the frames before it, and one budget bounds the
saved frames of every window (and the export cells' kept results) together."""

import gc
import weakref

import numpy as np
import pandas as pd
import pytest

from conftest import close_earlier_windows, wait_until
from manager_fakes import CodeStep, run_export
from window_support import error_panel_texts, execute_button, open_offer, page_click, raw_trace, shown_texts, widgets_in
from zandoro import config
from zandoro._background import wait_for_background_work
from zandoro.helper import DF_NEW, DF_OLD, Transformation
from zandoro.helper.framesize import buffers_of
from zandoro.setup import exportcell
from zandoro.wrangler import create_ui_for_shellshow
from zandoro.wrangler._window import MEMORY_NOTE_TEXT
from zandoro.wrangler.catalogue import TRANSFORMATIONS

ROWS = 2000


@pytest.fixture
def budget():
    def set_budget(value):
        # Closed before the budget changes: the change is checked over every open window.
        close_earlier_windows()
        config.set_option("global.undo_memory_budget", value)

    yield set_budget
    config.reset_option("global.undo_memory_budget")


def mixed_frame(rows=ROWS):
    """Numbers, texts, dates, a category, dates and durations written as text: every
    catalogue form finds a column to work on."""
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "n": rng.integers(0, 50, rows),
        "a": rng.random(rows),
        "City Name": rng.choice(["Oslo", "Rome", " Lima "], rows),
        "when": pd.date_range("2024-01-01", periods=rows, freq="h"),
        "kind": pd.Categorical(rng.choice(["x", "y"], rows)),
        "day": rng.choice(["20240105", "20231231", "19580329"], rows),
        "took": rng.choice(["1 days 02:00:00", "0 days 00:15:30", "3 days 00:00:00"], rows),
    })


def window(df):
    tabs = create_ui_for_shellshow(df, symbols={"df": df})
    return tabs.wrangler


def history_shows(wrangler, text):
    """Whether the window's history shows ``text`` (a line or a button's label)."""
    return any(text in (getattr(w, "value", None) or getattr(w, "description", None) or "")
               for w in widgets_in(wrangler.history) if isinstance(getattr(w, "value", ""), str))


def offer_named(wrangler, name):
    return next(offer for offer in wrangler.offers if offer.name == name)


def open_form(wrangler, name):
    """The catalogue's form ``name`` opened from the search, as the user opens it."""
    offer = offer_named(wrangler, name)
    side = wrangler.side_window_outlet
    wrangler.open_transformation(offer)
    wait_until(lambda: isinstance(side._last_viewable, offer.cls)
               and "zandoro-active-modal" not in side.__loader_modal__._dom_classes, what=f"the form {name}")
    return side._last_viewable


def column_arrays(frame):
    """{address: weak reference} of the numpy arrays that hold the frame's columns."""
    from zandoro.helper.framesize import _root

    found = {}
    for block in frame._mgr.blocks:
        values = block.values
        array = values if isinstance(values, np.ndarray) else getattr(values, "_ndarray", None)
        if isinstance(array, np.ndarray):
            root = _root(array)
            found[root.__array_interface__["data"][0]] = weakref.ref(root)
    return found


def code_step(fk, code=f"{DF_NEW} = {DF_OLD}.copy()"):
    assert CodeStep(fk, code).execute()


CATALOGUE_NAMES = [row[0] for row in TRANSFORMATIONS]


def set_values(form):
    from zandoro.transformations import groundparts

    form.condition_section.test_filter(greater_than=0.5)
    selector = form.positive_value_selector
    selector.type_dropdown.value = groundparts.NON_STRING_VALUE
    selector.value_input.value = "7"


def find_and_replace(form):
    form.manipulation_dropdown.value = "find and replace substring"  # the split section it showed goes
    form.manipulator.find_input.value = "Lima"
    form.manipulator.replace_input.value = "Lomé"


def to_datetime(form):
    form.column_selector.value = "day"
    form.dtype_selector.option_section.string_format_text.value = "%Y%m%d"


def group_and_aggregate(form):
    form.groupby_columns.value = ["City Name"]
    row = form.aggregation_section.get_selectors()[0]
    row.aggregation_dropdown.value = ["sum", "mean"]
    row.fieldpicker.value = ["a", "n"]


def group_and_name(form):
    form.groupby_columns.value = ["City Name", "kind"]
    row = form.aggregation_section.get_selectors()[0]
    row.aggregation_dropdown.value = "mean"
    row.column_dropdown.value = "a"
    row.new_column_name.value = "mean of a"
    form.merge_result.value = True  # new columns in the frame


# What a form needs beyond its defaults to apply (a condition, a new name, a column to move, a value).
PREPARE = {
    "String manipulations": find_and_replace,
    "To Datetime": to_datetime,
    "To Timedelta": lambda form: setattr(form.column_selector, "value", "took"),
    "Aggregate/Group by": group_and_aggregate,
    "Group by with column rename": group_and_name,
    "Set values": set_values,
    "Filter rows": lambda form: form.test_filter(greater_than=0.5),
    "Rename column": lambda form: (setattr(form.column_dropdown, "value", "n"),
                                   setattr(form.new_name_input, "value", "alpha")),
    "Rename multiple columns": lambda form: form.test_set_rename("n", "alpha"),
    "Change column order": lambda form: setattr(form.fieldpicker, "value", ["City Name"]),
    "Select or drop columns": lambda form: setattr(form.columns, "value", ["n", "a"]),
    "Datetime attributes": lambda form: setattr(form.selected_attributes, "value", ["year"]),
    "Bin column": lambda form: setattr(form.bin_provider.number_of_bins, "value", "4"),
    "Label encoding": lambda form: setattr(form.columns, "value", ["City Name"]),
    "One-hot encoding": lambda form: setattr(form.fieldpicker, "value", ["City Name"]),
}


def prepared(form, name):
    PREPARE.get(name, lambda _form: None)(form)
    return form


@pytest.fixture
def own_window():
    """``window(df)`` for the tests that collect garbage round after round to see what a
    step let go.  A full collection walks everything alive in the worker, so it grew with
    every test run before; what lived before the test is set aside (``gc.freeze``) and the
    collections walk what the test made.  They still free all of it that nothing reaches;
    an object from before that reaches it (a registry, a callback) keeps it, as in a full
    collection.  The windows made are closed at the end, as a cleared output closes them:
    the worker's later tests neither walk them nor count them in every step's budget."""
    from zandoro.helper import closing

    made = []

    def make(df):
        wrangler = window(df)
        made.append(wrangler.parent_tabs)
        return wrangler

    gc.freeze()
    try:
        yield make
    finally:
        gc.unfreeze()
        closing.close_widgets(made, whole_windows=True)


@pytest.mark.parametrize("name", CATALOGUE_NAMES)
def test_a_form_lets_go_of_its_input_once_the_history_no_longer_keeps_it(budget, name, own_window):
    budget(1)  # the history keeps the start, the current frame and the last step's input only
    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    code_step(fk)
    started_from = weakref.ref(fk.get_current_df())
    columns = column_arrays(fk.get_current_df())
    form = prepared(open_form(wrangler, name), name)
    if not form.execute():
        pytest.skip(f"{name} does not apply with its defaults")
    code_step(fk)
    gc.collect()
    assert started_from() is None, f"{name} still holds the frame it started from"
    # nor any of its columns, but those that the frames the history keeps share
    kept = {key[1] for frame in held_frames(fk) for key in buffers_of(frame)}
    assert {address for address, array in columns.items() if array() is not None} <= kept
    # the history only kept what it accounts for
    assert [t.result["result_df"] is not None for t in fk.transformations] == [False, True, True]


@pytest.mark.parametrize("name, change", [
    ("Sort rows", lambda form: (form.test_select_column("a"), form.test_select_sort_direction("descending"))),
    ("To Float", None),
    ("Filter rows", None),
    ("To Datetime", None),
    ("Aggregate/Group by", None),
    ("Group by with column rename", None),
])
def test_edit_last_step_after_the_budget_released_the_frames_before_it(budget, name, change):
    budget(1)
    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    for _ in range(3):
        code_step(fk, f"{DF_NEW} = {DF_OLD}.assign(a={DF_OLD}['a'] + 1)")
    assert prepared(open_form(wrangler, name), name).execute()
    gc.collect()
    # the frames before the last step's input are gone; "Edit last step" is offered
    assert [t.result["result_df"] is not None for t in fk.transformations] == [False, False, True, True]
    assert fk.released_for_memory and history_shows(wrangler, "Edit last step")
    last_input, result = fk.penultimate_df(), fk.get_current_df()
    fk._open_edit_last_transformation()
    edited = wrangler.side_window_outlet._last_viewable
    assert edited is fk.transformations[-1]
    expected = result
    if change is not None:
        change(edited)
        expected = last_input.sort_values("a", ascending=False)
    assert edited.execute()
    assert len(fk.transformations) == 4 and fk.transformations[-1] is edited
    pd.testing.assert_frame_equal(fk.get_current_df(), expected)


def held_frames(fk):
    frames = [fk._original_df, fk.df]
    frames += [t.result["result_df"] for t in fk.transformations + fk.redo_transformations]
    return [frame for frame in frames if frame is not None]


def held_bytes(*frames):
    found = {}
    for frame in frames:
        buffers_of(frame, found)
    return sum(found.values())


def disjoint_step(fk):
    code_step(fk, f"{DF_NEW} = {DF_OLD} + 1")  # shares no column with the frame before


def test_three_windows_under_one_budget_hold_no_more_than_it_together(budget):
    frame_bytes = held_bytes(pd.DataFrame({"a": np.zeros(ROWS), "b": np.zeros(ROWS)}))
    # each window always keeps 3 frames (start, current, the last step's input): 9 in all,
    # and the budget leaves room for 3 saved frames more
    budget(12 * frame_bytes + frame_bytes // 2)
    windows = [window(pd.DataFrame({"a": np.arange(ROWS) * 1.0 + k, "b": np.zeros(ROWS)})) for k in range(3)]
    managers = [w.framekeeper for w in windows]
    for _ in range(8):
        for fk in managers:
            disjoint_step(fk)
    all_frames = [frame for fk in managers for frame in held_frames(fk)]
    assert held_bytes(*all_frames) <= 12 * frame_bytes + frame_bytes // 2
    # the three newest saved frames of all windows stay: the steps went round, one per window
    saved = [[t.result["result_df"] is not None for t in fk.transformations] for fk in managers]
    assert saved == [[False] * 5 + [True] * 3] * 3
    assert all(fk.released_for_memory for fk in managers)
    # a window that gets more steps takes the others' older saved frames
    for _ in range(3):
        disjoint_step(managers[0])
    saved = [sum(t.result["result_df"] is not None for t in fk.transformations) for fk in managers]
    assert saved == [5, 2, 2]
    # undo in the other windows stops where their kept frames end
    for w in windows[1:]:
        assert not w.undo_button.disabled
        w.undo_button.click()
        assert w.undo_button.disabled


def test_a_window_whose_frames_another_window_released_says_so(budget):
    frame_bytes = held_bytes(pd.DataFrame({"a": np.zeros(ROWS), "b": np.zeros(ROWS)}))
    budget(5 * frame_bytes + frame_bytes // 2)
    first, second = (window(pd.DataFrame({"a": np.arange(ROWS) * 1.0 + k, "b": np.zeros(ROWS)})) for k in range(2))
    for _ in range(3):
        disjoint_step(second.framekeeper)  # start, current, last input and one saved frame: 4 frames
    assert not second.framekeeper.released_for_memory and not history_shows(second, MEMORY_NOTE_TEXT)
    disjoint_step(first.framekeeper)  # 2 frames more: the second window's saved frame goes
    assert [t.result["result_df"] is not None for t in second.framekeeper.transformations] == [False, True, True]
    assert history_shows(second, MEMORY_NOTE_TEXT)
    second.undo_button.click()
    assert second.undo_button.disabled


def test_the_export_cells_kept_results_count_against_the_budget(budget, monkeypatch):
    frame_bytes = held_bytes(pd.DataFrame({"a": np.zeros(ROWS), "b": np.zeros(ROWS)}))
    budget(6 * frame_bytes + frame_bytes // 2)
    kept_results = []
    monkeypatch.setattr(exportcell, "kept_results", lambda: list(kept_results), raising=False)
    wrangler = window(pd.DataFrame({"a": np.arange(ROWS) * 1.0, "b": np.zeros(ROWS)}))
    fk = wrangler.framekeeper
    for _ in range(5):
        disjoint_step(fk)
    # start, current and last input always kept, 3 saved frames beside them
    assert sum(t.result["result_df"] is not None for t in fk.transformations) == 5
    kept_results.append(pd.DataFrame({"x": np.ones(ROWS), "y": np.ones(ROWS)}))
    kept_results.append(pd.DataFrame({"x": np.ones(ROWS), "y": np.ones(ROWS)}))
    disjoint_step(fk)
    assert sum(t.result["result_df"] is not None for t in fk.transformations) == 3  # one saved beside them


def kept_by_history(fk):
    return [t.result["result_df"] is not None for t in fk.transformations]


def edit_last_step(wrangler):
    fk = wrangler.framekeeper
    step = fk.transformations[-1]
    assert step.execute()  # run again on its input ("Edit last step"), recorded in its place
    assert fk.transformations[-1] is step


def close_window(wrangler):
    wrangler.grid.close()  # a cleared output, the display cell run again


# What changes what the kernel keeps without a step of the window whose frames the
# budget releases: (what is done before the export cells' results grow, the change, the
# frames the results take: the budget leaves room for one saved frame fewer than the
# first window holds once the change is made).
CHANGES = {
    "undo": (None, lambda first, _other: first.undo_button.click(), 3),
    "redo": (lambda first, _other: first.undo_button.click(), lambda first, _other: first.redo_button.click(), 3),
    "edit last step": (None, lambda first, _other: edit_last_step(first), 3),
    "undo in another window": (None, lambda _first, other: other.undo_button.click(), 3),
    "another window closes": (None, lambda _first, other: close_window(other), 4),
}


@pytest.mark.parametrize("change", CHANGES)
def test_the_budget_holds_after_every_change_of_what_is_kept(budget, monkeypatch, change):
    frame_bytes = held_bytes(pd.DataFrame({"a": np.zeros(ROWS), "b": np.zeros(ROWS)}))
    limit = 10 * frame_bytes + frame_bytes // 2
    budget(limit)
    kept_results = []
    monkeypatch.setattr(exportcell, "kept_results", lambda: list(kept_results), raising=False)
    first, other = (window(pd.DataFrame({"a": np.arange(ROWS) * 1.0 + k, "b": np.zeros(ROWS)})) for k in range(2))
    for _ in range(6):
        disjoint_step(first.framekeeper)  # start, current, last input and 4 saved frames: 7 frames
    disjoint_step(other.framekeeper)  # start and current: 2 frames
    before, act, results = CHANGES[change]
    if before is not None:
        before(first, other)
    assert all(kept_by_history(first.framekeeper)) and not first.framekeeper.released_for_memory
    # Export cells ran meanwhile: what they keep is more than the budget leaves.
    kept_results += [pd.DataFrame({"x": np.ones(ROWS) * k, "y": np.ones(ROWS)}) for k in range(results)]
    act(first, other)
    windows = [first] + ([] if change == "another window closes" else [other])
    held = [frame for w in windows for frame in held_frames(w.framekeeper)]
    assert held_bytes(*held, *kept_results) <= limit
    assert first.framekeeper.released_for_memory and history_shows(first, MEMORY_NOTE_TEXT)
    assert kept_by_history(first.framekeeper)[-2:] == [True, True]  # what undo and "Edit last step" need


@pytest.fixture
def shell():
    """A kernel: an IPython shell (no history file) with the export-cell guard installed."""
    from IPython.core.interactiveshell import InteractiveShell
    from traitlets.config import Config

    config = Config()
    config.HistoryManager.enabled = False
    shell = InteractiveShell.instance(config=config)
    exportcell.install(shell)
    yield shell
    InteractiveShell.clear_instance()


def test_the_budget_holds_after_an_export_cells_run(budget, shell, sent):
    frame_bytes = held_bytes(pd.DataFrame({"a": np.zeros(ROWS), "b": np.zeros(ROWS)}))
    limit = 6 * frame_bytes + frame_bytes // 2
    budget(limit)
    result = shell.run_cell(f"import numpy as np\nimport pandas as pd\n"
                            f"df = pd.DataFrame({{'a': np.arange({ROWS}) * 1.0, 'b': np.zeros({ROWS})}})")
    result.raise_error()
    wrangler = create_ui_for_shellshow(shell.user_ns["df"], symbols=shell.user_ns).wrangler
    fk = wrangler.framekeeper
    for _ in range(5):
        disjoint_step(fk)  # start, current, last input and 3 saved frames: 6 frames
    assert all(kept_by_history(fk)) and not fk.released_for_memory
    export = [content for _widget, content in sent if content.get("type") == "zdo_live_code_export"][-1]
    shell.run_cell(f"{export['cell_marker']}\n{export['code_export']}").raise_error()
    (kept,) = exportcell.kept_results()  # the cell's result, a frame of its own
    # Right after the run, not at the next step: the oldest saved frames went.
    assert held_bytes(*held_frames(fk), kept) <= limit
    assert kept_by_history(fk) == [False, True, True, True, True] and fk.released_for_memory
    assert history_shows(wrangler, MEMORY_NOTE_TEXT)


@pytest.mark.parametrize("after_closing, collected", [
    ("pass", False),  # the user's df still holds every buffer the window held: nothing to give back
    ("del df", True),  # the window alone held its frame now: a collection gives it back
])
def test_a_closed_window_is_collected_at_its_cells_end_only_for_what_it_alone_held(shell, monkeypatch, after_closing,
                                                                                     collected):
    from types import SimpleNamespace

    from zandoro.helper import framesize

    gc.collect()  # the windows earlier tests closed
    rows = 5 * 2**20  # 40 MiB of floats: above what a collection is run for
    shell.run_cell(f"import numpy as np\nimport pandas as pd\ndf = pd.DataFrame({{'a': np.arange({rows}) * 1.0}})"
                   ).raise_error()
    wrangler = create_ui_for_shellshow(shell.user_ns["df"], symbols=shell.user_ns).wrangler
    collections = []
    monkeypatch.setattr(framesize, "gc", SimpleNamespace(collect=lambda: collections.append(gc.collect())))
    close_window(wrangler)
    del wrangler
    shell.run_cell(after_closing).raise_error()
    assert bool(collections) is collected


# ---------------------------------------------------------------- steps let go, forms closed

def form_widgets(form):
    """The widgets a form owns (not its outlet's, nor its window's)."""
    import ipywidgets

    from zandoro.helper import closing

    return [obj for obj in closing.reachable_from(form, fence=form._fence()) if isinstance(obj, ipywidgets.Widget)]


def closed_parts(form):
    """The closed widgets among those the form owns and those their traits name (children,
    layout, style, ...): the page cannot show a form while any of these is closed."""
    from zandoro.helper import closing

    owned = form_widgets(form)
    named = [part for widget in owned for part in closing._widgets_in_traits(widget)]
    return [widget for widget in owned + named if closing.is_closed(widget)]


def sort_step(wrangler, new_name=None):
    form = open_form(wrangler, "Sort rows")
    form.test_select_column("a")
    form.test_select_sort_direction("descending")
    if new_name is not None:
        form.new_df_name_input.value = new_name
    assert form.execute()
    return form


def undo_then_step(wrangler, new_name):
    """A Sort step, undone; a Filter step discards it."""
    form = sort_step(wrangler, new_name)
    wrangler.undo_button.click()
    assert prepared(open_form(wrangler, "Filter rows"), "Filter rows").execute()
    return form


def undo_then_step_outside_the_side_panel(wrangler, new_name):
    """A Sort step, undone; a step no form shows discards it: the hidden side panel
    showed the Sort form last."""
    form = sort_step(wrangler, new_name)
    wrangler.undo_button.click()
    code_step(wrangler.framekeeper)
    return form


def released_by_budget(wrangler, new_name):
    """A Sort step, then two steps after it: the budget releases its frame."""
    config.set_option("global.undo_memory_budget", 1)  # the test's budget fixture sets it back
    form = sort_step(wrangler, new_name)
    sort_step(wrangler)
    sort_step(wrangler)
    return form


def released_by_undo_limit(wrangler, new_name):
    """A Sort step, then steps past the undo limit."""
    wrangler.framekeeper.undo_levels = 2
    form = sort_step(wrangler, new_name)
    for _ in range(3):
        sort_step(wrangler)
    return form


@pytest.mark.parametrize("make_step, new_name", [
    (undo_then_step, None),
    (undo_then_step, "df_sorted"),  # a name of its own, bound in the notebook while the step was there
    (undo_then_step_outside_the_side_panel, None),
    (released_by_budget, None),
    (released_by_undo_limit, None),
], ids=["undo then step", "undo then step, own name", "undo then step outside the side panel", "budget",
        "undo limit"])
def test_a_step_the_history_lets_go_goes_with_its_frame_form_and_widgets(budget, make_step, new_name):
    from ipywidgets.widgets.widget import _instances

    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    form = make_step(wrangler, new_name)
    frame = form.result["result_df"]
    result = weakref.ref(frame) if frame is not None else None
    del frame
    refs = [weakref.ref(form)] + [weakref.ref(w) for w in form_widgets(form)]
    widget_ids = {w.model_id for w in form_widgets(form) if w.comm is not None}
    del form
    gc.collect()
    assert fk.redo_transformations == []
    if result is not None:  # a discarded step's frame goes a moment after the step
        wait_until_gone(result, "the step's frame")
    assert all(ref() is None for ref in refs), "the step's form or one of its widgets is still held"
    assert not widget_ids & set(_instances), "a widget of the step is still open"
    # the history keeps what it shows: a row and the code of every step it holds
    assert len(fk.transformations) == len(wrangler.history_panel._rows.rows)
    # a released step's code stays in the history's code; a discarded one's is gone
    discarded = make_step in (undo_then_step, undo_then_step_outside_the_side_panel)
    assert ("sort_values" in fk.get_code_export()) == (not discarded)
    if new_name is not None:  # the notebook's name keeps what it was given
        assert isinstance(fk.symbols.get(new_name), pd.DataFrame)


def test_the_frames_a_step_discarded_go_after_it_by_themselves_and_are_given_back_then(own_window, monkeypatch):
    """The frame of a step that a later step discarded goes a moment after that step, with
    nothing else happening in the kernel, and Arrow's pool is asked to give back its pages
    once the frame is gone (the pages of its Arrow columns go back then, not at the next check),
    and not before: the step does not wait for an ask that gives back nothing of the frame."""
    from zandoro.helper import framesize

    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    code_step(fk)
    discarded = weakref.ref(fk.transformations[-1].result["result_df"])
    wrangler.undo_button.click()
    given_back = []  # at each call: whether the frame was gone
    give_back = framesize.give_back
    monkeypatch.setattr(framesize, "give_back", lambda: given_back.append(discarded() is None) or give_back())
    code_step(fk)
    wait_until_gone(discarded, "the frame of the step the step discarded")
    wait_until(lambda: True in given_back, what="the pool asked to give back after the frame went")
    assert False not in given_back, f"the pool asked while the frame was still held: {given_back}"


STEPS = 200


@pytest.mark.parametrize("name, vary", [
    ("Sort rows", lambda form, i: form.test_select_sort_direction("descending" if i % 2 else "ascending")),
    ("Filter rows", lambda form, i: form.test_filter(greater_than=i / (2 * STEPS))),
    # rows of a growable section, merged into the frame under a new name each time
    ("Group by with column rename", lambda form, i: (group_and_name(form),
                                                     setattr(form.aggregation_section.get_selectors()[0]
                                                             .new_column_name, "value", f"mean {i}"))),
])
def test_open_widgets_stay_flat_over_200_steps_through_a_form(name, vary):
    from zandoro.helper import closing

    # Each step checks the kernel's one memory budget over every open window: not over
    # those that earlier tests left open.
    close_earlier_windows()
    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    counts = {}
    for i in range(STEPS):
        form = open_form(wrangler, name)
        vary(form, i)
        assert form.execute()
        if i + 1 in (10, STEPS):
            gc.collect()
            counts[i + 1] = closing.widget_count()
        if i % 20 == 0:  # undo and redo on the way keep the count too
            wrangler.undo_button.click()
            wrangler.redo_button.click()
    assert len(fk.transformations) == STEPS
    assert counts[STEPS] == counts[10], counts
    # the history keeps the forms of the steps it keeps frames of; only the last one's widgets are open
    forms = [step for step in fk.transformations if isinstance(step, Transformation)]
    assert len(forms) <= fk.undo_levels + 1
    assert [form for form in forms if any(not closing.is_closed(w) for w in form_widgets(form))] == forms[-1:]


@pytest.mark.parametrize("name", CATALOGUE_NAMES)
def test_steps_through_any_form_leave_no_widgets_open(name, own_window):
    from zandoro.helper import closing

    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    counts = []
    for _ in range(5):
        # the form's step, undone, then a step that discards it: each round ends as it began
        form = prepared(open_form(wrangler, name), name)
        if not form.execute():
            pytest.skip(f"{name} does not apply with its defaults")
        wrangler.undo_button.click()
        code_step(fk)
        discarded = weakref.ref(form)
        del form
        gc.collect()
        assert discarded() is None, f"the discarded {name} form stays alive"
        counts.append(closing.widget_count())
    assert counts[1:] == [counts[1]] * 4, counts


@pytest.mark.parametrize("name", CATALOGUE_NAMES)
def test_a_recorded_form_closes_its_widgets_and_edit_last_step_opens_them_again(name):
    from zandoro.helper import closing

    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    form = prepared(open_form(wrangler, name), name)
    if not form.execute():
        pytest.skip(f"{name} does not apply with its defaults")
    recorded = fk.get_current_df()
    code_step(fk)  # the form's step is no longer the last one
    assert form_widgets(form) and all(closing.is_closed(w) for w in form_widgets(form))
    # undo makes it the last step again; "Edit last step" shows it with what it held
    wrangler.undo_button.click()
    assert fk.transformations[-1] is form and history_shows(wrangler, "Edit last step")
    wrangler.history_panel._edit_button.click()
    side = wrangler.side_window_outlet
    assert side._last_viewable is form and side.is_visible()
    assert form._content_widgets and closed_parts(form) == []
    assert form.execute()
    assert fk.transformations[-1] is form and len(fk.transformations) == 1
    pd.testing.assert_frame_equal(fk.get_current_df(), recorded)
    # redo was cleared by the edit; undo and redo go on working over the form's step
    wrangler.undo_button.click()
    assert fk.transformations == [] and fk.redo_transformations == [form]
    wrangler.redo_button.click()
    assert fk.transformations == [form]
    fk._open_edit_last_transformation()
    assert closed_parts(form) == []


@pytest.mark.parametrize("name, then", [("Filter rows", "To Float"), ("Sort rows", "Filter rows"),
                                        ("Aggregate/Group by", "Sort rows"), ("To Float", "Rename multiple columns")])
def test_the_last_steps_form_closes_when_another_form_takes_its_place_and_edit_last_step_opens_it(name, then):
    """The side panel shows one view: once the user opens another form, the last step's form
    shows nowhere, and its widgets close then (not when the next step runs) until "Edit last
    step" shows it again with what it held."""
    from zandoro.helper import closing

    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    side = wrangler.side_window_outlet
    form = prepared(open_form(wrangler, name), name)
    assert form.execute()
    recorded = fk.get_current_df()
    code = fk.get_code_export()
    other = prepared(open_form(wrangler, then), then)
    assert form_widgets(form) and all(closing.is_closed(w) for w in form_widgets(form))
    assert side._last_viewable is other and not [w for w in widgets_in(side) if closing.is_closed(w)]
    assert closed_parts(other) == []
    # the user closes the panel instead; "Edit last step" shows the form with what it held
    side.hide()
    wrangler.history_panel._edit_button.click()
    assert side._last_viewable is form and side.is_visible() and closed_parts(form) == []
    assert not [w for w in widgets_in(side) if closing.is_closed(w)]
    assert form.execute()
    pd.testing.assert_frame_equal(fk.get_current_df(), recorded)
    assert fk.get_code_export() == code
    # and the other form's step finds it closed, and leaves it so
    other = prepared(open_form(wrangler, then), then)
    closed = closing.close_for_now
    calls = []
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(closing, "close_for_now", lambda *a, **k: calls.append(a[0]) or closed(*a, **k))
        assert other.execute()
    assert not any(owner is form for owner in calls), "the step closed the earlier form again"
    assert all(closing.is_closed(w) for w in form_widgets(form))
    wrangler.undo_button.click()
    wrangler.history_panel._edit_button.click()
    assert side._last_viewable is form and closed_parts(form) == []


@pytest.mark.parametrize("name", CATALOGUE_NAMES)
def test_edit_last_step_again_and_again_leaves_no_widgets_open(name, own_window):
    """Each "Edit last step" shows the form anew: what the showing before made for
    itself alone (a label between the form's parts, a spacer) does not stay open."""
    from zandoro.helper import closing

    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    form = prepared(open_form(wrangler, name), name)
    if not form.execute():
        pytest.skip(f"{name} does not apply with its defaults")
    counts = []
    for _ in range(4):
        wrangler.history_panel._edit_button.click()
        assert wrangler.side_window_outlet._last_viewable is form
        assert form.execute()
        assert fk.transformations == [form]
        gc.collect()
        counts.append(closing.widget_count())
    assert counts == [counts[0]] * 4, counts
    assert closed_parts(form) == []


def test_a_pick_that_reaches_the_form_while_it_is_being_shown_closes_what_it_replaced(monkeypatch):
    """The page's pick of a condition can reach the kernel while the form is still being
    shown (its loader not yet gone): the condition it replaced is closed with the form's
    other dropped widgets once the step is recorded, as after a later pick."""
    from zandoro.helper import closing
    from zandoro.helper.viewable import Viewable
    from zandoro.transformations.sievework import FilterTransformer

    shown, replaced = Viewable.render_in, []

    def render_in_then_pick(view, outlet):
        shown(view, outlet)
        if isinstance(view, FilterTransformer) and not replaced:
            row = view.condition_section.get_selectors()[0]
            replaced.append(row.condition)
            row.condition_dropdown.value = ">"  # a new condition in the row's box

    monkeypatch.setattr(Viewable, "render_in", render_in_then_pick)
    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    form = open_form(wrangler, "Filter rows")
    row = form.condition_section.get_selectors()[0]
    assert replaced and row.condition is not replaced[0]
    row.condition.test_set_value("0.5")
    assert form.execute()
    code_step(fk)  # the filter is no longer the last step: its widgets close until shown again
    assert closing.is_closed(replaced[0]) and closing.is_closed(replaced[0].formula_input)
    wrangler.undo_button.click()
    wrangler.history_panel._edit_button.click()
    assert closed_parts(form) == [] and not closing.is_closed(row.condition)
    assert closing.is_closed(replaced[0]), "the replaced condition was opened again"


# ---------------------------------------------------------------- a form whose frame was let go

def filter_box(form):
    row = form.condition_section.get_selectors()[0]
    return row, next(w for w in widgets_in(row) if type(w).__name__ == "Singleselect"
                     and any(label == "<" for label, *_ in getattr(w, "options", ()) or ()))


# The forms that hold the frame they were opened on weakly (each through its own part).
WEAK_FRAME_FORMS = ["Filter rows", "Sort rows", "Set values", "String manipulations", "Rename multiple columns",
                    "Change column type", "To Datetime", "To Timedelta", "Select or drop columns",
                    "Change column order", "Aggregate/Group by"]


@pytest.mark.parametrize("name", WEAK_FRAME_FORMS)
def test_a_form_whose_frame_was_let_go_says_so_and_records_nothing(budget, name, own_window, timers):
    from zandoro.helper import closing
    from zandoro.helper.transformation import FRAME_LET_GO_TEXT

    budget(1)  # (timers: the error panel's note skips its one-second pause)
    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    code_step(fk)  # the starting frame is always kept: the form opens on a step's
    form = prepared(open_form(wrangler, name), name)
    assert any(key.endswith("_held_weakly") for obj in closing.reachable_from(form, fence=form._fence())
               for key in getattr(obj, "__dict__", {})), f"{name} holds no frame weakly"
    opened_on = weakref.ref(fk.get_current_df())
    if name == "Filter rows":
        row = form.condition_section.get_selectors()[0]
        box, condition, chosen = row.condition_dropdown, row.condition, row.condition_dropdown.value
    # steps made in the window while the form stays open: the budget lets its frame go
    code_step(fk)
    code_step(fk)
    gc.collect()
    assert opened_on() is None
    side = wrangler.side_window_outlet
    panel = side.__error_modal__
    assert side._last_viewable is form and panel.is_visible()
    assert any(FRAME_LET_GO_TEXT in (getattr(w, "value", "") or "") for w in widgets_in(panel)
               if isinstance(getattr(w, "value", None), str))
    # the form takes no more input: its widgets are gone from the page
    assert all(closing.is_closed(w) for w in form._content_widgets)
    if name == "Filter rows":  # the condition box and the condition it stands for agree, and the box is gone
        assert closing.is_closed(box) and box.value == chosen and row.condition is condition
    # and it records nothing, whatever runs it
    steps = list(fk.transformations)
    assert form.execute() is False
    assert fk.transformations == steps and fk.redo_transformations == []
    # closing the note closes the side panel: there is no form under it
    panel.hide()
    assert not side.is_visible()


def wait_until_gone(reference, what):
    """Wait until what the weak ``reference`` refers to is gone (the frames a step discarded
    go a moment after it), collecting cycles meanwhile."""
    wait_until(lambda: gc.collect() >= 0 and reference() is None, what=f"{what} gone")


@pytest.fixture
def earlier_frames_set_aside():
    """The frames let go before the test (the forms of earlier tests in this worker, which
    the collector has not freed) are set aside meanwhile: a step looks through its form
    while any form's frame is gone."""
    from zandoro.helper import transformation

    gone = transformation._gone_frame_refs
    earlier = set(gone)
    gone.clear()
    try:
        yield
    finally:
        gone.update(earlier)


def assert_step_walks_not_its_form(wrangler, name, monkeypatch):
    """A ``name`` step made now does not look through its form for a frame let go."""
    from zandoro.helper import closing

    walked = []
    reachable_from = closing.reachable_from
    monkeypatch.setattr(closing, "reachable_from",
                        lambda owner, fence=(): walked.append(owner) or reachable_from(owner, fence))
    form = prepared(open_form(wrangler, name), name)
    walked.clear()
    assert form.execute()
    assert not any(owner is form for owner in walked), "the step looked through its form for a frame let go"
    monkeypatch.setattr(closing, "reachable_from", reachable_from)


@pytest.mark.parametrize("name", ["Filter rows", "Sort rows"])
def test_forms_let_go_before_neither_slow_a_step_nor_hide_a_frame_let_go(budget, name, own_window, timers,
                                                                         monkeypatch, earlier_frames_set_aside):
    """Forms the history let go wait for the cycle collector while the frames they were
    opened on are gone: a step made meanwhile does not look through its form for a frame
    let go (it would at every step until the collector ran), and a form whose own frame
    goes in a change that lets steps go too still says so."""
    from zandoro.helper.transformation import FRAME_LET_GO_TEXT

    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    code_step(fk)
    # Two Sort steps undone, and a step that discards them: held here, their forms stand
    # for the forms the collector has not freed yet; the second was opened on the first's frame.
    waiting = [sort_step(wrangler)]
    opened_on = weakref.ref(fk.get_current_df())
    waiting.append(sort_step(wrangler))
    wrangler.undo_button.click()
    wrangler.undo_button.click()
    code_step(fk)
    wait_until_gone(opened_on, "the frame of the steps the step discarded")
    assert_step_walks_not_its_form(wrangler, name, monkeypatch)

    form = prepared(open_form(wrangler, name), name)
    opened_on = weakref.ref(fk.get_current_df())
    config.set_option("global.undo_memory_budget", 1)  # the budget fixture sets it back
    code_step(fk)  # the budget lets the form's frame go, and the steps before it
    code_step(fk)
    gc.collect()
    assert opened_on() is None
    panel = wrangler.side_window_outlet.__error_modal__
    assert any(FRAME_LET_GO_TEXT in (getattr(w, "value", "") or "") for w in widgets_in(panel)
               if isinstance(getattr(w, "value", None), str))
    steps = list(fk.transformations)
    assert form.execute() is False and fk.transformations == steps


@pytest.mark.parametrize("left_behind", ["a column's chooser the user replaced", "a form the side panel put away"])
def test_what_no_form_shows_again_does_not_slow_a_step(own_window, left_behind, monkeypatch, earlier_frames_set_aside):
    """Parts a form dropped (the chooser of the column picked first) and forms the side
    panel put away wait for the cycle collector, as forms let go do, while the frames they
    were opened on go: a step made meanwhile does not look through its form for a frame
    let go.  A put-away form whose frame went still records nothing."""
    from kindshift_support import pick

    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    code_step(fk)
    opened_on = weakref.ref(fk.get_current_df())
    form = open_form(wrangler, "To Float")
    # Held here, what is left behind stands for what the collector has not freed yet.
    waiting = [form.dtype_selector, form]
    if left_behind == "a column's chooser the user replaced":
        pick(form.column_selector, "a")
        assert form.dtype_selector is not waiting[0]
        assert form.execute()
        wrangler.undo_button.click()
        wrangler.undo_button.click()
    else:
        wrangler.side_window_outlet.hide()
        assert form.__dict__.get("_put_away")
        wrangler.undo_button.click()
    code_step(fk)  # discards the undone steps: the frame the form was opened on goes
    wait_until_gone(opened_on, "the frame of the steps the step discarded")
    assert_step_walks_not_its_form(wrangler, "Sort rows", monkeypatch)
    if left_behind == "a form the side panel put away":
        steps = list(fk.transformations)
        assert form.execute() is False and fk.transformations == steps


def test_reopening_a_step_whose_input_was_let_go_says_so_instead_of_showing_the_form(budget):
    from zandoro.helper import closing
    from zandoro.helper.transformation import FRAME_LET_GO_TEXT

    budget(1)
    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    forms = [sort_step(wrangler) for _ in range(4)]
    wrangler.undo_button.click()  # the third step is the last one again; its input went for memory
    assert fk.transformations[-1] is forms[2] and fk.transformations[-2].result["result_df"] is None
    assert not history_shows(wrangler, "Edit last step")
    fk._open_edit_last_transformation()
    side = wrangler.side_window_outlet
    assert side.is_visible() and side.__error_modal__.is_visible()
    assert any(FRAME_LET_GO_TEXT in (getattr(w, "value", "") or "") for w in widgets_in(side.__error_modal__)
               if isinstance(getattr(w, "value", None), str))
    assert all(closing.is_closed(w) for w in form_widgets(forms[2]))
    assert forms[2].execute() is False and len(fk.transformations) == 3


# ---------------------------------------------------------------- the export cell's runs in the output cache

def run_export_cell(shell, sent, cell_id):
    """The window's export cell as the page writes it, run as a stored cell under ``cell_id``;
    returns its prompt number."""
    export = [content for _widget, content in sent if content.get("type") == "zdo_live_code_export"][-1]
    result = shell.run_cell(f"{export['cell_marker']}\n{export['code_export']}", store_history=True,
                            cell_id=cell_id)
    result.raise_error()
    assert isinstance(result.result, pd.DataFrame)
    return result.execution_count


@pytest.mark.parametrize("between", ["nothing", "a step", "the user keeps the result", "another export cell"])
def test_running_an_export_cell_again_leaves_one_result_in_the_output_cache(shell, sent, between):
    """The export cell ends with its result's name, so each run's frame went to IPython's
    output cache (``Out[n]``, ``_n``) for good: a frame a run, through a working day."""
    shell.run_cell(f"import numpy as np\nimport pandas as pd\n"
                   f"df = pd.DataFrame({{'a': np.arange({ROWS}) * 1.0}})").raise_error()
    fk = create_ui_for_shellshow(shell.user_ns["df"], symbols=shell.user_ns).wrangler.framekeeper
    disjoint_step(fk)
    ns = shell.user_ns
    runs = []
    for _ in range(4):
        if runs and between == "a step":
            disjoint_step(fk)
        elif runs and between == "the user keeps the result":
            shell.run_cell(f"kept_{runs[-1][0]} = _{runs[-1][0]}", store_history=True).raise_error()
        elif between == "another export cell":
            other_count = run_export_cell(shell, sent, "another-cell")
        count = run_export_cell(shell, sent, "export-cell")
        runs.append((count, weakref.ref(ns["Out"][count])))
    for value in range(3):  # IPython's own last three results (``_``, ``__``, ``___``) move on
        shell.run_cell(str(value), store_history=True).raise_error()
    wait_for_background_work(60)  # the windows the runs showed are built (and the earlier ones closed)
    gc.collect()
    last, last_result = runs[-1]
    # The latest run's result stays where IPython put it, and is the cell's result.
    assert ns["Out"][last] is last_result() is ns[f"_{last}"] is ns["df"]
    for count, result in runs[:-1]:
        assert count not in ns["Out"] and f"_{count}" not in ns and f"_{count}" not in shell.user_ns_hidden
        if between == "the user keeps the result":
            assert ns[f"kept_{count}"] is result() is not None  # a name the user bound keeps it
        else:
            # The earlier runs' windows close in the background; their frames go with them.
            wait_until(lambda result=result: gc.collect() >= 0 and result() is None,
                       what=f"the result of run {count} let go")
    if between == "another export cell":
        # Another cell's latest run is that cell's own: it stays.
        assert isinstance(ns["Out"][other_count], pd.DataFrame)
    pd.testing.assert_frame_equal(last_result(), fk.get_current_df())


# ---------------------------------------------------------------- names, the budget's value, what it cannot release

def rebind_to_another_value(names, name):
    names[name] = "something else"


def rebind_to_nothing(names, name):
    del names[name]


def leave_the_name(names, name):
    pass


@pytest.mark.parametrize("rebind", [rebind_to_another_value, rebind_to_nothing, leave_the_name],
                         ids=["another value", "nothing", "left as it is"])
@pytest.mark.parametrize("release", ["budget", "undo limit"])
def test_a_name_the_user_rebinds_keeps_no_frame_the_history_let_go(budget, release, rebind):
    """Steps bound their results under names of their own; the history lets the steps'
    frames go, and the user binds the names to something else (or leaves them): every
    result frame the history made is alive exactly while the history holds it."""
    df = mixed_frame()
    names = {"df": df}
    if release == "budget":
        budget(1)
    wrangler = create_ui_for_shellshow(df, symbols=names).wrangler
    fk = wrangler.framekeeper
    if release == "undo limit":
        fk.undo_levels = 2
    results, bound = [], {}
    for k in range(3):
        sort_step(wrangler, f"s{k}")
        results.append(weakref.ref(fk.get_current_df()))
        bound[f"s{k}"] = names[f"s{k}"].copy()
    for _ in range(4):  # under the last name, s2, which the steps bind anew
        sort_step(wrangler)
        results.append(weakref.ref(fk.get_current_df()))
    assert [t.result["result_df"] is None for t in fk.transformations[:2]] == [True, True]
    for name in ("s0", "s1"):
        rebind(names, name)
    gc.collect()
    held = {id(frame) for frame in held_frames(fk)}
    alive = [ref() for ref in results if ref() is not None]
    assert [id(frame) in held for frame in alive] == [True] * len(alive)
    assert len(alive) == sum(t.result["result_df"] is not None for t in fk.transformations)
    assert [ref() is None for ref in results[:3]] == [True] * 3
    if rebind is leave_the_name:  # what the user's names hold stays theirs
        for name in ("s0", "s1"):
            pd.testing.assert_frame_equal(names[name], bound[name])
    else:
        assert "s0" not in fk._namespace_bindings and "s1" not in fk._namespace_bindings


def frame_of(columns, k):
    return pd.DataFrame({f"c{i}": np.arange(ROWS) * 1.0 + k + i for i in range(columns)})


def test_the_budget_is_checked_when_a_window_opens(budget):
    frame_bytes = held_bytes(frame_of(2, 0))
    budget(7 * frame_bytes + frame_bytes // 2)
    first = window(frame_of(2, 0))
    for _ in range(5):
        disjoint_step(first.framekeeper)  # start, current, last input and 3 saved frames: 6 frames
    assert all(kept_by_history(first.framekeeper)) and not history_shows(first, MEMORY_NOTE_TEXT)
    second = window(frame_of(4, 100))  # 2 frames more, no step: the oldest saved frame goes now
    assert kept_by_history(first.framekeeper) == [False, True, True, True, True]
    assert history_shows(first, MEMORY_NOTE_TEXT) and not second.framekeeper.released_for_memory
    held = [frame for w in (first, second) for frame in held_frames(w.framekeeper)]
    assert held_bytes(*held) <= 7 * frame_bytes + frame_bytes // 2


def windows_texts(wrangler):
    return [w.value for w in widgets_in(wrangler.history) if isinstance(getattr(w, "value", None), str)]


def test_what_no_budget_can_release_is_said_in_every_window_until_windows_close(budget, monkeypatch):
    from zandoro.helper.framesize import held_over_budget, size_text
    from zandoro.wrangler._window import held_note_text

    frame_bytes = held_bytes(frame_of(2, 0))
    limit = 4 * frame_bytes + frame_bytes // 2
    budget(limit)
    kept_results = [frame_of(2, 50)]  # an export cell's result: one frame
    monkeypatch.setattr(exportcell, "kept_results", lambda: list(kept_results))
    first = window(frame_of(2, 0))
    disjoint_step(first.framekeeper)  # start and current: 2 frames, 3 with the result
    second = window(frame_of(2, 100))  # 4 frames: within the budget
    assert held_over_budget() is None
    assert not any("no memory budget can release" in text for w in (first, second) for text in windows_texts(w))
    third = window(frame_of(2, 200))  # 5 frames, and nothing the budget could release
    held = held_bytes(*[f for w in (first, second, third) for f in held_frames(w.framekeeper)], *kept_results)
    assert 4.9 * frame_bytes < held < 5.1 * frame_bytes and held_over_budget()[:2] == (held, limit)
    # 4 frames in the windows, 1 in the one export cell's result
    assert held_over_budget()[2:] == (held - held_bytes(*kept_results), held_bytes(*kept_results), 1, 0, (), 0)
    note = held_note_text(held_over_budget())
    # Beside what it holds, what the next step needs on top: the kernel may reach both.
    assert note.startswith(f"The windows and the notebook keep {size_text(held)} that no memory budget can release, "
                           f"more than the budget of {size_text(limit)}. A step needs room on top of that for its own "
                           "input and result: the next step on one of these frames needs about as much again as that "
                           "frame while it runs. ")
    assert "closing the windows you no longer need frees it" in note
    assert ("in 1 export cell's result and the frames their last runs started from: running those cells with other "
            "code or deleting them frees it, and binding a cell's result name to something else frees the frame its "
            "last run started from") in note
    for w in (first, second, third):  # those without steps too, told at the third's opening
        assert windows_texts(w).count(note) == 1, windows_texts(w)
    disjoint_step(second.framekeeper)  # 6 frames: each window says the new figure
    held = held_bytes(*[f for w in (first, second, third) for f in held_frames(w.framekeeper)], *kept_results)
    assert held_over_budget().held == held
    for w in (first, second, third):
        assert held_note_text(held_over_budget()) in windows_texts(w)
    # The first window's step bound its result under df in that window's notebook: a name
    # keeps what it holds after its window closed, so it goes first.
    del first.framekeeper.symbols["df"]
    close_window(first)
    held = held_bytes(*[f for w in (second, third) for f in held_frames(w.framekeeper)], *kept_results)
    assert held < limit and held_over_budget() is None
    for w in (second, third):
        assert not any("no memory budget can release" in text for text in windows_texts(w)), windows_texts(w)


@pytest.mark.parametrize("change", ["nothing more", "a step", "an export cell's run", "another window closes"])
def test_steps_export_cells_and_closes_use_the_budget_as_it_is_now(budget, shell, sent, change):
    """The option is changed after the windows were made: the change itself is checked at
    once, and every check after it uses the new value."""
    frame_bytes = held_bytes(frame_of(2, 0))
    budget(10**15)
    shell.run_cell(f"import numpy as np\nimport pandas as pd\n"
                   f"df = pd.DataFrame({{'a': np.arange({ROWS}) * 1.0, 'b': np.zeros({ROWS})}})").raise_error()
    first = create_ui_for_shellshow(shell.user_ns["df"], symbols=shell.user_ns).wrangler
    other = window(frame_of(2, 100))
    fk = first.framekeeper
    for _ in range(5):
        disjoint_step(fk)  # start, current, last input and 3 saved frames: 6 frames, 7 with the other window
    assert all(kept_by_history(fk)) and not fk.released_for_memory
    limit = 5 * frame_bytes + frame_bytes // 2
    config.set_option("global.undo_memory_budget", limit)
    assert fk.undo_memory_budget == limit
    if change == "nothing more":
        pass
    elif change == "a step":
        disjoint_step(fk)
    elif change == "an export cell's run":
        export = [content for _widget, content in sent if content.get("type") == "zdo_live_code_export"][-1]
        shell.run_cell(f"{export['cell_marker']}\n{export['code_export']}").raise_error()
    else:
        close_window(other)
    windows = [first] + ([] if change == "another window closes" else [other])
    held = [frame for w in windows for frame in held_frames(w.framekeeper)]
    assert held_bytes(*held, *exportcell.kept_results()) <= limit
    assert fk.released_for_memory and history_shows(first, MEMORY_NOTE_TEXT)


# ---------------------------------------------------------------- what the names of steps and export cells hold

DAY_ROWS = 10**6


def named_sorts(wrangler, names):
    """Sort steps through the form, ascending and descending in turn (each result a frame
    of its own), each bound under its own name typed into "New dataframe name"; returns
    weak references to the history's result frames."""
    made = []
    for k, name in enumerate(names):
        form = open_form(wrangler, "Sort rows")
        form.test_select_column("a")
        form.test_select_sort_direction("descending" if k % 2 else "ascending")
        form.new_df_name_input.value = name
        assert form.execute()
        made.append(weakref.ref(wrangler.framekeeper.get_current_df()))
    return made


def day_window(shell, budget, frames_of_budget):
    """A window on ``df`` (DAY_ROWS rows) in ``shell``'s notebook, under a budget of
    ``frames_of_budget`` times that frame."""
    shell.run_cell(f"import numpy as np\nimport pandas as pd\n"
                   f"df = pd.DataFrame({{'a': np.random.default_rng(0).random({DAY_ROWS})}})").raise_error()
    budget(int(frames_of_budget * held_bytes(shell.user_ns["df"])))
    return create_ui_for_shellshow(shell.user_ns["df"], symbols=shell.user_ns).wrangler


def export_text(sent, fk):
    """The export cell of ``fk``'s window as the page writes it from its last message."""
    key = exportcell.export_id(fk)
    export = [content for _widget, content in sent
              if content.get("type") == "zdo_live_code_export" and key in content["cell_marker"]][-1]
    return f"{export['cell_marker']}\n{export['code_export']}"


def held_note_in(wrangler):
    return [text for text in windows_texts(wrangler) if "no memory budget can release" in text]


def test_the_names_of_steps_count_and_the_note_names_them_until_they_are_deleted(budget, shell):
    """Eight Sort steps named s0 ... s7 (a sorted frame holds two: its rows' labels) at a
    budget of six frames: the history lets the oldest frames go, and the names alone hold
    them."""
    from zandoro.helper.framesize import counted, held_over_budget, size_text
    from zandoro.wrangler._window import held_note_text

    wrangler = day_window(shell, budget, 6)
    fk, ns = wrangler.framekeeper, shell.user_ns
    names = [f"s{k}" for k in range(8)]
    made = named_sorts(wrangler, names)
    assert kept_by_history(fk) == [False] * 6 + [True] * 2
    # Every frame alive is counted: the window's, and those only the names hold.
    assert counted()["held"] == held_bytes(*held_frames(fk), ns["df"], *(ns[name] for name in names))
    held = held_over_budget()
    assert held.named == tuple(names[:6])
    window_frames = [fk._original_df, fk.penultimate_df(), fk.get_current_df()]
    assert held.windows == held_bytes(*window_frames)
    assert held.names == held_bytes(*window_frames, *(ns[name] for name in names[:6])) - held.windows
    assert held.results == held.cells == 0
    note = held_note_text(held)
    assert held_note_in(wrangler) == [note]
    for text in (size_text(held.names), *(f"<code>{name}</code>" for name in names[:6]),
                 "deleting them", "An export cell's next run binds its names again"):
        assert text in note
    assert "<code>s6</code>" not in note  # the window's own frames hold what s6 and s7 hold
    shell.run_cell("del s0, s1, s2\ns3 = s4 = s5 = None").raise_error()
    gc.collect()
    assert held_over_budget() is None and held_note_in(wrangler) == []
    assert [ref() is None for ref in made] == [True] * 6 + [False] * 2
    assert counted()["held"] == held_bytes(*held_frames(fk), ns["df"])


@pytest.mark.parametrize("cells", [
    ["keep = s0", "s0 = 'other'"],
    ["keep = s0", "del s0"],
    ["keep = s0", "s0 = 'other'", "del s0"],
    ["keep = s0\ns0 = None\ndel s0"],
], ids=["rebound", "deleted", "rebound, then deleted", "in one cell"])
def test_a_name_the_user_took_the_frame_from_is_not_named_once_it_holds_it_no_more(budget, shell, cells):
    """The user kept a step's frame under a name of their own, then rebound or deleted the step's name: the note
    still said s0 held the memory and that deleting it freed it."""
    from zandoro.helper.framesize import held_over_budget

    wrangler = day_window(shell, budget, 6)
    names = [f"s{k}" for k in range(8)]
    named_sorts(wrangler, names)
    assert held_over_budget().named == tuple(names[:6])
    for cell in cells:
        shell.run_cell(cell).raise_error()
    assert held_over_budget().named == tuple(names[1:6])
    (note,) = held_note_in(wrangler)
    assert "<code>s0</code>" not in note and "<code>s1</code>" in note
    assert shell.user_ns["keep"] is not None  # the user's own name holds the frame still


def test_a_check_without_a_cell_names_only_the_names_that_hold_their_frame(budget):
    """A window on a namespace of its own (no cell runs there): the next check of the budget, here a step's,
    counts a name only while it holds what the step bound under it."""
    from zandoro.helper.framesize import held_over_budget

    ns = {"df": pd.DataFrame({"a": np.random.default_rng(0).random(DAY_ROWS)})}
    budget(int(6 * held_bytes(ns["df"])))
    wrangler = create_ui_for_shellshow(ns["df"], symbols=ns).wrangler
    names = [f"s{k}" for k in range(8)]
    named_sorts(wrangler, names)
    assert held_over_budget().named == tuple(names[:6])
    ns["keep"] = ns.pop("s0")
    ns["s1"] = "other"
    assert CodeStep(wrangler.framekeeper, f"{DF_NEW} = {DF_OLD}", new_name="s8").execute()
    # s6's frame, let go by the step, is held by its name alone now
    assert held_over_budget().named == ("s2", "s3", "s4", "s5", "s6")


def test_an_export_cells_run_binds_its_names_again_and_the_note_says_so(budget, shell, sent):
    from zandoro.helper.framesize import counted, held_over_budget

    wrangler = day_window(shell, budget, 10)  # a sorted frame holds two (its rows' labels)
    fk, ns = wrangler.framekeeper, shell.user_ns
    names = ["s0", "s1", "s2", "s3"]
    named_sorts(wrangler, names)  # all four frames kept: 9 of 10
    assert all(kept_by_history(fk)) and held_over_budget() is None
    cell = export_text(sent, fk)
    shell.run_cell(cell, cell_id="export").raise_error()
    # The cell's own frames under s0 ... s3 (its result under s3, which the cell keeps).
    assert not any(ns[name] is bound[1] for name, bound in fk._namespace_bindings.items())
    (result,) = exportcell.kept_results()
    assert counted()["held"] == held_bytes(*held_frames(fk), ns["df"], *(ns[name] for name in names), result)
    held = held_over_budget()
    assert held.named == ("s0", "s1", "s2") and held.cells == 1
    assert held.names == held_bytes(*held_frames(fk), result, *(ns[name] for name in names[:3])) \
        - held_bytes(*held_frames(fk), result)
    shell.run_cell("del s1").raise_error()
    assert held_over_budget().named == ("s0", "s2")
    shell.run_cell(cell, cell_id="export").raise_error()  # binds s1 again
    assert held_over_budget().named == ("s0", "s1", "s2")
    assert "<code>s1</code>" in held_note_in(wrangler)[0]


def settled(*wranglers):
    """Whether what the last check said and kept is what a check now says and keeps: a
    step's check counted the names as its live export left them."""
    from zandoro.helper import framesize

    said = framesize.held_over_budget()
    kept = [kept_by_history(w.framekeeper) for w in wranglers]
    framesize.release_over_budget()
    return (said, kept) == (framesize.held_over_budget(), [kept_by_history(w.framekeeper) for w in wranglers])


def names_bound_again(shell, sent, wrangler):
    """t, then u three times, then t again: the step binds t anew, and the frame of the
    first step, which the history let go, goes with what t held."""
    for name in ["t", "u", "u", "u", "t"]:
        assert CodeStep(wrangler.framekeeper, f"{DF_NEW} = {DF_OLD} + 1", new_name=name).execute()
        assert settled(wrangler)
    return ()


def let_go_under_the_export_cells_names(shell, sent, wrangler):
    """s0 ... s2, the export cell's run (its own frames under them), then a step four times
    as large: it lets go of the frames s0 and s1 were to be bound to again, so they keep
    the export cell's."""
    fk = wrangler.framekeeper
    for name in ["s0", "s1", "s2"]:
        assert CodeStep(fk, f"{DF_NEW} = {DF_OLD} + 1", new_name=name).execute()
    shell.run_cell(export_text(sent, fk), cell_id="export").raise_error()
    assert all(kept_by_history(fk))
    four = f"{DF_NEW} = ({DF_OLD} + 1).assign(b=lambda d: d['a'] * 2, c=lambda d: d['a'] * 3, d=lambda d: d['a'] * 4)"
    assert CodeStep(fk, four, new_name="s3").execute()
    assert settled(wrangler)
    assert kept_by_history(fk) == [False, False, True, True]
    return ("s0", "s1")


@pytest.mark.parametrize("steps", [names_bound_again, let_go_under_the_export_cells_names])
def test_a_steps_check_counts_the_names_as_the_step_binds_them(budget, shell, sent, steps):
    from zandoro.helper.framesize import held_over_budget

    shell.run_cell(f"import numpy as np\nimport pandas as pd\ndf = pd.DataFrame({{'a': np.arange({ROWS}) * 1.0}})"
                   ).raise_error()
    ns = shell.user_ns
    unit = held_bytes(ns["df"])
    budget(1 if steps is names_bound_again else 7 * unit + unit // 2)
    wrangler = create_ui_for_shellshow(ns["df"], symbols=ns).wrangler
    named = steps(shell, sent, wrangler)
    gc.collect()
    held = held_over_budget()
    assert held.named == named
    alive = [ns[name] for name in ("t", "u", "s0", "s1", "s2", "s3") if name in ns]
    assert held.held == held_bytes(*held_frames(wrangler.framekeeper), *alive, *exportcell.kept_results())


def test_the_note_tells_the_windows_from_the_export_cells_results(budget, shell, sent):
    """Three windows, each with its export cell run: closing windows frees only what the
    windows hold (the frames the export cells' runs started from, each window's starting
    frame, stay with the export cells); an export cell run with other code lets its result
    and its start go."""
    from zandoro.helper.framesize import held_over_budget

    budget(1)
    ns = shell.user_ns
    shell.run_cell("import numpy as np\nimport pandas as pd\n" + "\n".join(
        f"df{k} = pd.DataFrame({{'a': np.arange({ROWS}) * 1.0 + {k}}})" for k in range(3))).raise_error()
    windows = [create_ui_for_shellshow(ns[f"df{k}"], symbols=ns).wrangler for k in range(3)]
    for k, wrangler in enumerate(windows):
        disjoint_step(wrangler.framekeeper)
        shell.run_cell(export_text(sent, wrangler.framekeeper), cell_id=f"export-{k}").raise_error()
    wait_for_background_work(60)  # the windows the export cells' results show are built
    results = exportcell.kept_results()
    starts = [w.framekeeper._original_df for w in windows]
    assert [id(frame) for frame in exportcell.kept_starts()] == [id(frame) for frame in starts]
    kept = [*results, *starts]
    held = held_over_budget()
    assert held.cells == 3 and held.results == held_bytes(*kept)
    assert held.windows == held_bytes(*(f for w in windows for f in held_frames(w.framekeeper)), *kept) \
        - held_bytes(*kept)
    note = held_note_in(windows[2])[0]
    assert "is in the open windows" in note and "closing the windows you no longer need frees it" in note
    assert ("is in 3 export cells' results and the frames their last runs started from: running those cells with "
            "other code or deleting them frees it") in note
    for wrangler in windows[:2]:
        close_window(wrangler)
    held = held_over_budget()
    assert held.cells == 3 and held.results == held_bytes(*kept)  # closing windows leaves them
    assert held.windows == held_bytes(*held_frames(windows[2].framekeeper), *kept) - held_bytes(*kept)
    shell.run_cell("1", cell_id="export-0").raise_error()  # that cell is no export cell any more
    held = held_over_budget()
    assert held.cells == 2 and held.results == held_bytes(*results[1:], *starts[1:])
    assert "is in 2 export cells' results" in held_note_in(windows[2])[0]


def test_what_an_export_cell_keeps_of_its_last_run_counts_after_its_window_closed_until_the_name_lets_go(
        budget, shell, sent):
    """A window on df, a step, its export cell run (df holds its result); the window closed.
    The frame the run started from stays, so that the cell run again starts there (the
    window's own starting frame, which nothing else holds): counted by the one budget and
    said in the note, until df is bound to something else, when the cell lets it go."""
    from zandoro.helper import framesize
    from zandoro.wrangler._window import held_note_text

    budget(1)
    ns = shell.user_ns
    shell.run_cell(f"import numpy as np\nimport pandas as pd\ndf = pd.DataFrame({{'a': np.arange({ROWS}) * 1.0}})"
                   ).raise_error()
    wrangler = create_ui_for_shellshow(ns["df"], symbols=ns).wrangler
    disjoint_step(wrangler.framekeeper)
    cell = export_text(sent, wrangler.framekeeper)
    sent.clear()  # (the messages sent hold the window's widgets)
    start = weakref.ref(wrangler.framekeeper._original_df)
    start_buffers = buffers_of(start())
    shell.run_cell(cell, cell_id="export").raise_error()
    gives = ns["df"].copy(deep=True)
    close_window(wrangler)
    shell.run_cell("pass", cell_id="display").raise_error()  # (the end of a cell: a closed window is collected)
    del wrangler
    gc.collect()
    assert start() is not None  # kept for the cell's next run, alive outside every window
    counted = framesize.counted()["buffers"]
    assert all(counted.get(key) == size for key, size in start_buffers.items())
    held = framesize.held_over_budget()
    assert held.cells == 1 and held.results == held_bytes(start(), *exportcell.kept_results())
    assert "binding a cell's result name to something else frees the frame its last run started from" in \
        held_note_text(held)
    shell.run_cell(cell, cell_id="export").raise_error()  # run again: it starts where it did
    pd.testing.assert_frame_equal(ns["df"], gives)
    shell.run_cell("df = None", cell_id="rebind").raise_error()
    assert exportcell.kept_starts() == []
    column = max(start_buffers, key=start_buffers.get)  # its column's values (the labels are shared)
    assert column not in framesize.counted()["buffers"]
    assert framesize.held_over_budget().results == held_bytes(*exportcell.kept_results())


@pytest.mark.parametrize("change", ["set", "reset"])
def test_a_change_of_the_budget_is_followed_at_once_by_every_window(budget, change):
    from zandoro.helper.framesize import held_over_budget

    frame_bytes = held_bytes(frame_of(2, 0))
    budget(10**15)
    first, second = window(frame_of(2, 0)), window(frame_of(2, 100))
    for _ in range(3):
        disjoint_step(first.framekeeper)  # start, current, last input and 1 saved frame: 4 frames, 6 in all
    assert all(kept_by_history(first.framekeeper)) and held_over_budget() is None
    lower = 3 * frame_bytes + frame_bytes // 2
    config.set_option("global.undo_memory_budget", lower)  # no step, no export cell's run
    assert kept_by_history(first.framekeeper) == [False, True, True]
    assert history_shows(first, MEMORY_NOTE_TEXT)
    assert held_over_budget()[:2] == (held_bytes(*held_frames(first.framekeeper), *held_frames(second.framekeeper)),
                                      lower)
    assert len(held_note_in(first)) == len(held_note_in(second)) == 1
    if change == "set":
        config.set_option("global.undo_memory_budget", 10 * frame_bytes)
    else:
        config.reset_option("global.undo_memory_budget")
    assert held_over_budget() is None and held_note_in(first) == held_note_in(second) == []


@pytest.fixture
def undo_levels():
    def set_levels(value):
        config.set_option("global.undo_levels", value)

    yield set_levels
    config.reset_option("global.undo_levels")


def undo_while_possible(wrangler):
    while not wrangler.undo_button.disabled:
        wrangler.undo_button.click()


# (undo levels, memory budget, what is done: "s" a step, "u" undo as long as possible)
UNDO_STOPS = {
    "undone as far as the limit allows": (2, None, "sssu"),
    "the limit released the step before": (2, None, "sssssusu"),  # undo, a new step, undo again
    "undo is off": (0, None, "ss"),
    "the budget stops undo": (10, 1, "sssu"),
    "nothing left to undo": (2, None, "ssu"),
}


def window_after(budget, undo_levels, case):
    """A window after what ``UNDO_STOPS[case]`` does, with its options."""
    levels, memory, actions = UNDO_STOPS[case]
    undo_levels(levels)
    if memory is not None:
        budget(memory)
    wrangler = window(mixed_frame())
    for action in actions:
        if action == "s":
            code_step(wrangler.framekeeper)
        else:
            undo_while_possible(wrangler)
    return wrangler


@pytest.mark.parametrize("case", UNDO_STOPS)
def test_the_history_says_why_undo_is_greyed_out_with_steps_left(budget, undo_levels, case):
    _levels, memory, _actions = UNDO_STOPS[case]
    wrangler = window_after(budget, undo_levels, case)
    fk = wrangler.framekeeper
    assert wrangler.undo_button.disabled
    notes = [text for text in windows_texts(wrangler) if text.startswith("Undo ")]
    if case == "undo is off":
        assert notes == ['Undo is off: the option "global.undo_levels" is 0, so the history keeps no earlier frame.']
    elif case in ("the budget stops undo", "nothing left to undo"):
        assert notes == ([MEMORY_NOTE_TEXT] if memory is not None else [])
        assert fk.transformations == [] or fk.released_for_memory
    else:
        assert fk.transformations and notes == [
            'Undo goes back 2 steps at most: the history keeps the frames of the last 2 steps only '
            '(option "global.undo_levels").']
        wrangler.redo_button.click()  # Undo works again: the note goes
        assert not wrangler.undo_button.disabled
        assert not any(text.startswith("Undo goes back") for text in windows_texts(wrangler))


@pytest.mark.parametrize("case", UNDO_STOPS)
def test_a_late_undo_click_goes_no_further_than_the_greyed_button_and_its_note_promise(
        budget, undo_levels, case):
    wrangler = window_after(budget, undo_levels, case)
    fk = wrangler.framekeeper
    steps = len(fk.transformations) + len(fk.redo_transformations)
    kept = (list(fk.transformations), list(fk.redo_transformations), fk.get_current_df(), wrangler.whole_code())
    history = windows_texts(wrangler)
    # Clicks the page sent before Undo greyed out reach the kernel all the same.
    for _ in range(2):
        wrangler.undo_button._handle_custom_msg({"event": "click"}, [])
    assert (list(fk.transformations), list(fk.redo_transformations), fk.get_current_df(),
            wrangler.whole_code()) == kept
    assert windows_texts(wrangler) == history and wrangler.undo_button.disabled
    # Redo still brings back what Undo took.
    for _ in kept[1]:
        wrangler.redo_button.click()
    assert len(fk.transformations) == steps


# ---------------------------------------------------------------- forms the window hid or changed under

def side_panel_texts(wrangler):
    side = wrangler.side_window_outlet
    return [w.value for w in widgets_in(side.__error_modal__) if isinstance(getattr(w, "value", None), str)]


def assert_the_page_can_load(wrangler):
    """Every open widget of the window can be sent to a page that loads it (again): none
    of them shows a closed widget (its state would name a model the page no longer has)."""
    from zandoro.helper import closing

    seen, stack = set(), [wrangler.layout_box]
    while stack:
        widget = stack.pop()
        if id(widget) in seen or closing.is_closed(widget):
            continue
        seen.add(id(widget))
        parts = closing._widgets_in_traits(widget)
        assert not [part for part in parts if closing.is_closed(part)], f"{widget!r} shows a closed widget"
        widget.get_state()
        stack.extend(parts)


def open_sort_form(wrangler):
    form = open_form(wrangler, "Sort rows")
    form.test_select_column("n")
    return form


def undo(wrangler, _form):
    wrangler.undo_button.click()


def redo(wrangler, _form):
    wrangler.redo_button.click()


def step_elsewhere(wrangler, _form):
    code_step(wrangler.framekeeper)  # the side panel stays open over the form


def close_side_panel(wrangler, _form):
    side = wrangler.side_window_outlet
    next(w for w in widgets_in(side) if type(w).__name__ == "CloseButton").click()


def new_form_then(change, before=()):
    def make(wrangler):
        for act in before:
            act(wrangler, None)
        form = open_sort_form(wrangler)
        return form, change

    return make


def edited_step_then(change, steps=1, before=()):
    def make(wrangler):
        for _ in range(steps - 1):
            sort_step(wrangler)
        for act in before:
            act(wrangler, None)
        wrangler.history_panel._edit_button.click()
        form = wrangler.side_window_outlet._last_viewable
        assert form is wrangler.framekeeper.transformations[-1]
        return form, change

    return make


LATE_EXECUTES = {
    "undo": new_form_then(undo),  # the issue's case: the form was opened on the frame before the undo
    "redo": new_form_then(redo, before=[undo]),
    "undo of the step shown for editing": edited_step_then(undo),
    "redo over the step shown for editing": edited_step_then(redo, steps=2, before=[undo]),
    "a step made elsewhere": new_form_then(step_elsewhere),
    "the side panel closed": new_form_then(close_side_panel),
}


@pytest.mark.parametrize("case", LATE_EXECUTES)
def test_an_execute_that_reaches_a_form_after_the_window_changed_or_hid_it_records_nothing(case, timers, caplog):
    """A busy kernel delivers the click after the change: the form never acts on a window it
    was not shown on (it recorded a step on the frame after an undo, emptying the redo list).
    Its widgets are closed by then, so the page can send it nothing more; a click the kernel
    gets anyway is answered with a note."""
    from zandoro.helper import closing
    from zandoro.helper.transformation import WINDOW_CHANGED_TEXT

    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    sort_step(wrangler)
    form, change = LATE_EXECUTES[case](wrangler)
    late = execute_button(wrangler.side_window_outlet)
    assert late is not None and not closing.is_closed(late)
    change(wrangler, form)
    timers()
    steps, redo_steps = list(fk.transformations), list(fk.redo_transformations)
    current, code, rows = fk.get_current_df(), wrangler.code.text, list(wrangler.history_panel._rows.rows)
    # A form the window hid takes no more input from the page; one still shown refuses its Execute.
    hidden = not wrangler.side_window_outlet.is_visible()
    assert hidden is (case != "a step made elsewhere")
    assert all(closing.is_closed(w) for w in form_widgets(form)) is hidden, "the page can still reach the form"
    assert_the_page_can_load(wrangler)
    late.click()
    timers()
    assert fk.transformations == steps and fk.redo_transformations == redo_steps
    assert all(a is b for a, b in zip(fk.transformations + fk.redo_transformations, steps + redo_steps))
    assert fk.get_current_df() is current and wrangler.code.text == code
    assert wrangler.history_panel._rows.rows == rows
    side = wrangler.side_window_outlet
    assert side.is_visible() and any(WINDOW_CHANGED_TEXT in text for text in side_panel_texts(wrangler))
    assert all(closing.is_closed(w) for w in form_widgets(form))
    assert form.execute() is False and fk.transformations == steps
    assert_the_page_can_load(wrangler)
    side.__error_modal__.hide()  # closing the note closes the side panel: no form is under it
    assert not side.is_visible()
    assert "Exception in widget method" not in caplog.text


def test_a_queued_edit_last_step_click_after_the_undo_of_the_only_step_says_there_is_none(timers,
                                                                                          widget_library_log):
    """The click raised IndexError in the manager, which only the widget library caught."""
    from zandoro.wrangler._window import NO_STEP_TO_EDIT_TEXT

    wrangler = window(mixed_frame(40))
    fk = wrangler.framekeeper
    sort_step(wrangler)
    edit = wrangler.history_panel._edit_button
    page_click(wrangler.undo_button)
    page_click(edit)  # sent by the page before the undo reached the kernel
    timers()
    side = wrangler.side_window_outlet
    assert fk.transformations == [] and len(fk.redo_transformations) == 1
    assert side.is_visible() and any(NO_STEP_TO_EDIT_TEXT in text for text in side_panel_texts(wrangler))
    assert_the_page_can_load(wrangler)
    side.__error_modal__.hide()
    assert not side.is_visible()
    assert not widget_library_log()


def test_the_form_edit_last_step_shows_says_why_once_a_step_made_elsewhere_closed_its_widgets(timers):
    """It stayed on screen with all its widgets closed."""
    from zandoro.helper import closing
    from zandoro.helper.transformation import WINDOW_CHANGED_TEXT

    wrangler = window(mixed_frame(40))
    fk = wrangler.framekeeper
    form = sort_step(wrangler)
    page_click(wrangler.history_panel._edit_button)
    side = wrangler.side_window_outlet
    assert side._last_viewable is form and side.is_visible()
    code_step(fk)  # the form's step is no longer the last one
    timers()
    assert all(closing.is_closed(w) for w in form_widgets(form))
    assert side.is_visible() and any(WINDOW_CHANGED_TEXT in text for text in side_panel_texts(wrangler))
    assert_the_page_can_load(wrangler)
    assert form.execute() is False and len(fk.transformations) == 2
    side.__error_modal__.hide()
    assert not side.is_visible()


def suggestions_of_t2(wrangler):
    """The Suggestions view of a text selected in the column t2, which the window's last step added (else
    in city); its "Replace substring" button, and what the click must not do: open a form."""
    from conftest import browser_message

    grid = wrangler.grid
    columns = list(wrangler.framekeeper.get_current_df().columns)
    field = 1 + columns.index("t2" if "t2" in columns else "city")
    browser_message(grid, {"type": "text_selected", "version": grid.data_version, "row": 0, "field": field,
                           "text": "Li"})
    view = wrangler.side_window_outlet._last_viewable
    assert type(view).__name__ == "SuggestStringManipulation"
    replace, _line = view.replace.children
    return view, replace, lambda: type(wrangler.side_window_outlet._last_viewable).__name__ == "StringTransformer"


def export_to_variable(wrangler):
    wrangler.export_variable_button.click()
    view = wrangler.side_window_outlet._last_viewable
    view.variable_input.value = "kept"
    return view, view.execute_button, lambda: "kept" in wrangler.framekeeper.symbols


def export_to_csv(wrangler):
    wrangler.export_csv_button.click()
    view = wrangler.side_window_outlet._last_viewable
    return view, view.execute_button, lambda: (wrangler.__dict__["_test_folder"] / "df.csv").exists()


# the Suggestions: the issue's case, Undo took t2 away
LATE_VIEWS = {"Suggestions": suggestions_of_t2, "Export to variable": export_to_variable,
              "Export to CSV": export_to_csv}


@pytest.mark.parametrize("change", ["undo", "redo", "a step made elsewhere", "the side panel closed"])
@pytest.mark.parametrize("name", LATE_VIEWS)
def test_a_view_shown_before_the_window_changed_acts_on_nothing_and_says_so(name, change, timers, tmp_path,
                                                                           monkeypatch, widget_library_log):
    """The Suggestions view of a column an Undo took away opened a form on it, whose Execute showed a raw
    KeyError: 't2'; "Export to variable" late after an Undo bound the frame after the Undo.  Undo, Redo, a step
    made elsewhere and the closed side panel put away the views shown before them, as they put away forms."""
    from zandoro.helper import closing
    from zandoro.helper.transformation import VIEW_CHANGED_TEXT

    monkeypatch.chdir(tmp_path)
    wrangler = window(pd.DataFrame({"n": [1, 2, 3], "city": ["Lima", "Oslo", "Rome"]}))
    wrangler.__dict__["_test_folder"] = tmp_path
    fk = wrangler.framekeeper
    code_step(fk, f"{DF_NEW} = {DF_OLD}.assign(t2={DF_OLD}['city'] + ' x')")
    if change == "redo":
        wrangler.undo_button.click()
        code_step(fk, f"{DF_NEW} = {DF_OLD}.assign(t2={DF_OLD}['city'] + ' y')")
        wrangler.undo_button.click()
    view, button, acted = LATE_VIEWS[name](wrangler)
    side = wrangler.side_window_outlet
    if change == "undo":
        wrangler.undo_button.click()
    elif change == "redo":
        wrangler.redo_button.click()
    elif change == "a step made elsewhere":
        code_step(fk)  # the side panel stays open over the view
    else:
        next(w for w in widgets_in(side) if type(w).__name__ == "CloseButton").click()
    timers()
    steps, current = list(fk.transformations), fk.get_current_df()
    hidden = change != "a step made elsewhere"
    assert side.is_visible() is not hidden
    assert closing.is_closed(button) is hidden, "the page can still reach the view"
    assert_the_page_can_load(wrangler)
    button.click()  # the click the kernel gets anyway (a busy kernel delivers it late)
    timers()
    assert not acted() and fk.transformations == steps and fk.get_current_df() is current
    assert side.is_visible() and any(VIEW_CHANGED_TEXT in text for text in side_panel_texts(wrangler))
    assert raw_trace(shown_texts(side)) is None
    assert closing.is_closed(button)
    assert_the_page_can_load(wrangler)
    side.__error_modal__.hide()  # closing the note closes the side panel: no view is under it
    assert not side.is_visible()
    assert not widget_library_log()


def test_the_issues_late_execute_after_undo_records_nothing_and_keeps_the_redo_list(timers):
    import ipywidgets as W

    from zandoro.transformations.rankorder import SortTransformer

    df = pd.DataFrame({"a": [3, 1, 2], "b": [1.5, 2.25, 3.0]})
    w = create_ui_for_shellshow(df, symbols={"df": df}).wrangler
    fk = w.framekeeper
    assert SortTransformer(fk, column="a").execute()
    f = SortTransformer(fk, column="b")
    f.add_to(w.side_window_outlet)
    late = execute_button(w.side_window_outlet)
    assert isinstance(late, W.Button)
    w.undo_button.click()
    late.click()
    assert (len(fk.transformations), len(fk.redo_transformations)) == (0, 1)


def test_a_form_undo_hid_takes_no_input_once_its_frame_is_gone(timers):
    """The page's pick of a condition column reached a form Undo had hidden after a step had
    let its frame go, and the form failed inside the widget library (``FrameLetGo``): the
    form's widgets close with the Undo, so nothing reaches it."""
    from zandoro.helper import closing

    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    sort_step(wrangler)
    form = prepared(open_form(wrangler, "Filter rows"), "Filter rows")
    opened_on = weakref.ref(fk.get_current_df())
    wrangler.undo_button.click()
    code_step(fk)  # discards the undone step: the frame the form was opened on goes
    wait_until_gone(opened_on, "the frame of the step the step discarded")
    assert all(closing.is_closed(w) for w in form_widgets(form))
    assert form.execute() is False and len(fk.transformations) == 1 and fk.redo_transformations == []
    assert_the_page_can_load(wrangler)


def test_a_form_shown_again_by_edit_last_step_acts_after_a_refusal():
    """The note of a changed window belongs to that showing: "Edit last step" shows the form
    again, and it acts (and its errors leave it open) as any form shown."""
    wrangler = window(mixed_frame())
    fk = wrangler.framekeeper
    form = sort_step(wrangler)
    wrangler.history_panel._edit_button.click()
    code_step(fk)
    assert form.execute() is False  # the window changed under the form shown for editing
    wrangler.undo_button.click()  # the form's step is the last one again
    wrangler.history_panel._edit_button.click()
    assert wrangler.side_window_outlet._last_viewable is form
    form.test_select_sort_direction("ascending")
    assert form.execute() and fk.transformations[-1] is form
    pd.testing.assert_frame_equal(fk.get_current_df(), mixed_frame().sort_values("a"))


# ---------------------------------------------------------------- widgets that grow with use

def rename_to_a_name_taken(wrangler):
    form = open_form(wrangler, "Rename column")
    form.column_dropdown.value, form.new_name_input.value = "n", "a"
    return form


def bins_of_no_rows(wrangler):
    fk = wrangler.framekeeper
    if len(fk.get_current_df()):
        keep_none = open_form(wrangler, "Filter rows")
        keep_none.test_filter(greater_than=10**6)
        assert keep_none.execute() and len(fk.get_current_df()) == 0
    form = open_form(wrangler, "Bin column")
    form.bin_provider.number_of_bins.value = "4"
    return form


def bins_of_texts(wrangler):
    form = open_form(wrangler, "Bin column")
    form.column_selector.value = "City Name"  # offered; the code fails (a raw error and its trace)
    form.bin_provider.number_of_bins.value = "2"
    return form


@pytest.mark.parametrize("refused", [rename_to_a_name_taken, bins_of_no_rows, bins_of_texts])
def test_open_widgets_stay_flat_over_refusals(refused, timers, own_window):
    """Every refusal left its error panel's content open, also after later steps, Undo and Redo."""
    from zandoro.helper import closing

    wrangler = own_window(mixed_frame())
    fk = wrangler.framekeeper
    counts = []
    for round_ in range(8):
        form = refused(wrangler)
        assert form.execute() is False
        if round_ % 3 == 1:
            code_step(fk)
        if round_ % 3 == 2:
            wrangler.undo_button.click()
            wrangler.redo_button.click()
        timers()
        gc.collect()
        counts.append(closing.widget_count())
    # rounds that end alike (a refused form shown; the side panel hidden by Undo) count alike
    assert counts[2:5] == counts[5:8], counts
    assert_the_page_can_load(wrangler)


NO_COLUMNS = pd.DataFrame(index=range(3))  # what "Select or drop columns" leaves when it drops every column


@pytest.mark.parametrize("name, df, says", [
    ("String manipulations", pd.DataFrame({"n": [1, 2, 3], "a": [0.5, 1.5, 2.5]}),  # no texts
     "<b>Error:</b> Currently, the dataframe contains no columns with data type string."),
    ("Pivot long to wide format", pd.DataFrame({"n": [1, 2, 3]}),  # one column
     "Pivoting is only possible if the dataframe has <b>at least 3 columns</b>. Currently, the dataframe has only 1 "
     "columns."),
    ("Datetime attributes", pd.DataFrame({"n": [1, 2, 3], "s": ["x", "y", "z"]}),  # no dates
     "<b>Error:</b> Currently, the dataframe contains no columns with data type datetime"),
    ("Change datetime frequency", pd.DataFrame({"n": [1, 2, 3], "s": ["x", "y", "z"]}),
     "This component needs a 'datetime' column but there is no column with type 'datetime' in your dataframe."),
    # no column: the form cannot be made, and says why (it showed "ValueError: You did not pass any options but
    # set_soft_value to True" with its trace)
    ("Sort rows", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to sort the rows by"),
    ("Set values", NO_COLUMNS, "The dataframe has no columns.<br>There is no column whose values could be set"),
    ("Rename multiple columns", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to rename"),
    ("Change column order", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to move"),
    ("Bin column", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to bin"),
    ("To Float", NO_COLUMNS, "The dataframe has no columns.<br>There is no column whose data type could be changed"),
    # these opened empty and refused only at Execute
    ("Filter rows", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to filter the rows by"),
    ("Aggregate/Group by", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to group by"),
    ("One-hot encoding", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to encode"),
    ("Label encoding", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to encode"),
    ("Unpivot / Melt wide to long format", NO_COLUMNS, "The dataframe has no columns.<br>There is no column to melt"),
])
def test_a_form_opened_on_a_frame_it_cannot_work_on_says_why_and_leaves_no_widgets_open(name, df, says, timers,
                                                                                          own_window):
    from zandoro.helper import closing

    wrangler = own_window(df)
    counts = []
    for _ in range(6):
        open_offer(wrangler, name, timers)
        side = wrangler.side_window_outlet
        assert side.is_visible()
        assert [text for text in shown_texts(side) if says in text], f"the side panel does not say: {says}"
        assert raw_trace(shown_texts(side)) is None
        gc.collect()
        counts.append(closing.widget_count())
    assert counts[1:] == [counts[1]] * 5, counts
    assert_the_page_can_load(wrangler)


def test_select_or_drop_columns_then_every_form_says_the_frame_has_no_columns_when_it_opens(timers):
    """The user's way to a frame without columns, through the window: drop every column, then open each form
    of the catalogue.  Each says so at once, in the same words, and shows no form to fill (Filter, Group by,
    Melt, the encoders and others opened empty and refused only at Execute)."""
    wrangler = window(pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}))
    form = open_form(wrangler, "Select or drop columns")
    form.select_type.value = "drop"
    form.columns.value = ["a", "b"]
    assert form.execute()
    assert wrangler.framekeeper.get_current_df().shape == (2, 0)
    side = wrangler.side_window_outlet
    for name, *_ in TRANSFORMATIONS:
        assert open_offer(wrangler, name, timers) is None, f"{name} opened a form"
        texts = error_panel_texts(side)
        assert [text for text in texts if "The dataframe has no columns.<br>There is no column " in text], name
        assert raw_trace(texts) is None, name
        assert execute_button(side) is None, name


# ---------------------------------------------------------------- random sessions with late clicks

# What the session's forms are set to (k varies it); some refuse on some frames, as a user's would.
SESSION_FORMS = {
    "Sort rows": lambda form, k: form.test_select_sort_direction(["ascending", "descending"][k % 2]),
    "Rename column": lambda form, k: setattr(form.new_name_input, "value", ["alpha", "a", f"c{k}"][k % 3]),
    "Drop missing values": lambda form, k: None,
    "Drop duplicates": lambda form, k: None,
    "Bin column": lambda form, k: setattr(form.bin_provider.number_of_bins, "value", str(k % 4)),
    "To String": lambda form, k: None,
}

# Page messages no view of these widgets sends: writes to what only the kernel sets, states
# that are no map, custom messages of no kind.
MALFORMED = [
    ("rows", lambda w: w.history_panel._rows, {"rows": []}),
    ("rows", lambda w: w.history_panel._rows, {"rows": ["x"] * 9}),
    ("rows", lambda w: w.history_panel._rows, {"rows": 5}),
    ("lines", lambda w: w.code, {"lines": ["import os"]}),
    ("lines", lambda w: w.code, {"lines": []}),
    ("undo", lambda w: w.undo_button, {"disabled": False}),
    ("redo", lambda w: w.redo_button, {"disabled": False}),
    ("copy", lambda w: w.copy_button, {"disabled": True}),
    ("no map", lambda w: w.history_panel._rows, ["rows"]),
    ("custom", lambda w: w.code, None),
]


def _session_actions():
    from hypothesis import strategies as st

    return st.lists(st.one_of(
        st.tuples(st.just("open"), st.sampled_from(sorted(SESSION_FORMS)), st.integers(0, 5)),
        st.tuples(st.just("execute")),
        st.tuples(st.just("late"), st.integers(0, 4)),
        st.tuples(st.just("type"), st.integers(0, 4), st.sampled_from(["df", "df2", "1x", ""])),
        st.tuples(st.just("undo")),
        st.tuples(st.just("redo")),
        st.tuples(st.just("edit")),
        st.tuples(st.just("close")),
        st.tuples(st.just("page"), st.integers(0, len(MALFORMED) - 1)),
    ), max_size=18)


def _run_session(actions, timers, caplog):
    from conftest import page_update
    from zandoro.helper import closing

    df = mixed_frame(40)
    wrangler = window(df)
    fk = wrangler.framekeeper
    side = wrangler.side_window_outlet
    opened = []  # (form, its Execute button) as the page showed them, newest last
    caplog.clear()

    def shown_form():
        view = side._last_viewable
        return view if side.is_visible() and isinstance(view, Transformation) else None

    for action in actions:
        kind = action[0]
        before = (list(fk.transformations), list(fk.redo_transformations), fk.get_current_df())
        late_form = None
        if kind == "open":
            wrangler.open_transformation(offer_named(wrangler, action[1]))
            timers()
            form = shown_form()
            if form is not None:
                SESSION_FORMS[action[1]](form, action[2])
                opened.append((form, execute_button(side)))
        elif kind == "execute" and shown_form() is not None and opened and opened[-1][0] is shown_form():
            page_click(opened[-1][1])
        elif kind == "late" and opened:
            late_form, button = opened[-1 - action[1] % len(opened)]
            if late_form is shown_form():
                late_form = None  # a click on the form shown is no late click
            if button is not None:
                page_click(button)
        elif kind == "type" and opened:
            form = opened[-1 - action[1] % len(opened)][0]
            field = form.__dict__.get("new_df_name_input")
            if field is not None and not closing.is_closed(field):
                page_update(field, {"value": action[2]})
        elif kind == "undo":
            page_click(wrangler.undo_button)
        elif kind == "redo":
            page_click(wrangler.redo_button)
        elif kind == "edit" and wrangler.history_panel._edit_button is not None \
                and not closing.is_closed(wrangler.history_panel._edit_button) and fk.undo_is_possible():
            page_click(wrangler.history_panel._edit_button)
            form = shown_form()
            if form is not None:
                opened.append((form, execute_button(side)))
        elif kind == "close" and side.is_visible():
            page_click(next(w for w in widgets_in(side) if type(w).__name__ == "CloseButton"))
        elif kind == "page":
            _name, get, state = MALFORMED[action[1]]
            if state is None:
                get(wrangler).comm.handle_msg({"content": {"comm_id": get(wrangler).comm.comm_id,
                                                           "data": {"method": "custom", "content": {"kind": 1}}},
                                               "buffers": []})
            else:
                page_update(get(wrangler), state)
        timers()
        # A form the window hid, or changed under, never acts (the last step's own form, hidden
        # by its step, may run that step again as it shows it: the same frame).
        if late_form is not None:
            after = (fk.transformations, fk.redo_transformations)
            assert all(len(a) == len(b) and all(x is y for x, y in zip(a, b)) for a, b in zip(after, before)), action
            pd.testing.assert_frame_equal(fk.get_current_df(), before[2], obj=str(action))
        # The frame is what the code shown gives, the panels and buttons follow the history,
        # and the page could load the window at any time.
        what = f"after {action}"
        assert wrangler.history_panel._rows.rows == [step.result["description"] for step in fk.transformations], what
        assert wrangler.code.text == wrangler.whole_code(), what
        assert wrangler.undo_button.disabled is not fk.undo_is_possible(), what
        assert wrangler.redo_button.disabled is not fk.redo_is_possible(), what
        replayed = run_export(wrangler.code.text, "df", df)[fk.get_current_df_name()]
        pd.testing.assert_frame_equal(replayed, fk.get_current_df(), obj=what)
        assert_the_page_can_load(wrangler)
        assert "Exception in widget method" not in caplog.text, what
    close_window(wrangler)


def test_random_sessions_with_late_clicks_and_malformed_page_messages_keep_the_frame_the_code_gives(timers, caplog):
    """Sessions of opened forms, steps, undo, redo, "Edit last step", closed side panels, clicks
    and typing that reach forms after the window changed or hid them, and page messages no
    view sends: the frame stays what the code shown gives."""
    from hypothesis import HealthCheck, given, settings

    @settings(max_examples=30, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
    @given(actions=_session_actions())
    def session(actions):
        _run_session(actions, timers, caplog)

    session()
