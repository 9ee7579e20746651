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
from manager_fakes import CodeStep
from zandoro import config
from zandoro.helper import DF_NEW, DF_OLD
from zandoro.helper.framesize import buffers_of
from zandoro.setup import exportcell
from zandoro.wrangler import create_ui_for_shellshow
from zandoro.wrangler._window import MEMORY_NOTE_TEXT
from zandoro.wrangler.catalogue import TRANSFORMATIONS

ROWS = 2000


@pytest.fixture
def budget():
    def set_budget(value):
        config.set_option("global.undo_memory_budget", value)
        close_earlier_windows()

    yield set_budget
    config.reset_option("global.undo_memory_budget")


def mixed_frame(rows=ROWS):
    """Numbers, texts, dates and a category: every catalogue form finds a column to work on."""
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "n": rng.integers(0, 50, rows),
        "a": rng.random(rows),
        "City Name": rng.choice(["Oslo", "Rome", " Lima "], rows),
        "when": pd.date_range("2024-01-01", periods=rows, freq="h"),
        "kind": pd.Categorical(rng.choice(["x", "y"], rows)),
    })


def window(df):
    tabs = create_ui_for_shellshow(df, symbols={"df": df})
    return tabs.wrangler


def widgets_in(widget):
    yield widget
    for child in getattr(widget, "children", ()):
        yield from widgets_in(child)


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


# What a form needs beyond its defaults to apply (a condition, a new name, a column to move, a value).
PREPARE = {
    "Set values": set_values,
    "Filter rows": lambda form: form.test_filter(greater_than=0.5),
    "Rename column": lambda form: (setattr(form.column_dropdown, "value", "n"),
                                   setattr(form.new_name_input, "value", "alpha")),
    "Rename multiple columns": lambda form: form.test_set_rename("n", "alpha"),
    "Change column order": lambda form: setattr(form.fieldpicker, "value", ["City Name"]),
}


def prepared(form, name):
    PREPARE.get(name, lambda _form: None)(form)
    return form


@pytest.mark.parametrize("name", CATALOGUE_NAMES)
def test_a_form_lets_go_of_its_input_once_the_history_no_longer_keeps_it(budget, name):
    budget(1)  # the history keeps the start, the current frame and the last step's input only
    wrangler = window(mixed_frame())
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
