"""The main window: built on every kind of frame the manager takes, following the
history (grid, status, history view, code view, undo/redo buttons), its search of
the transformation catalogue, the side window of the forms, and the live code
export that its grid carries."""

import sys
import time
import types

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import wrangler_steps
from conftest import browser_message, close_earlier_windows, wait_until
from manager_fakes import is_bound_copy, run_export
from zandoro import config
from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD, ZandoroError, closing
from zandoro.wrangler import Wrangler, create_ui_for_shellshow, preview_frame
from zandoro.wrangler._code import LINES_MESSAGE, CodeCopyButton, line_edits
from zandoro.wrangler._history import ROWS_MESSAGE, HistoryList
from zandoro.wrangler._window import NO_CODE_TEXT
from zandoro.wrangler._offers import available_offers, search_options


@pytest.fixture(autouse=True)
def keep_first_rows_listed():
    """The test transformation is a row of the catalogue while a test runs."""
    unregister = wrangler_steps.register()
    yield
    unregister()


def window(df, name="df"):
    tabs = create_ui_for_shellshow(df, symbols={name: df})
    return tabs, tabs.wrangler


def shown_columns(wrangler):
    return [field["name"] for field in wrangler.grid.fields if not field["index"]]


def history_texts(wrangler):
    (view,) = wrangler.history.children
    parts = view.children if hasattr(view, "children") else [view]
    texts = []
    for part in parts:
        if isinstance(part, HistoryList):
            texts += part.rows
        else:
            texts.append(getattr(part, "value", None) or getattr(part, "description", ""))
    return texts


def offer_position(wrangler, name):
    return next(o["value"] for o in wrangler.search.options if o["label"] == name)


def open_from_search(wrangler, name="Keep first rows"):
    wrangler.search.value = offer_position(wrangler, name)
    side = wrangler.side_window_outlet
    wait_until(lambda: isinstance(side._last_viewable, wrangler_steps.KeepFirstRows) and not side_loader_shown(side))
    return side._last_viewable


def side_loader_shown(side):
    return "zandoro-active-modal" in side.__loader_modal__._dom_classes


def html_texts(widget):
    """The values of every HTML widget in a widget tree."""
    texts = [widget.value] if hasattr(widget, "value") and isinstance(widget.value, str) else []
    for child in getattr(widget, "children", ()):
        texts += html_texts(child)
    return texts


def live_exports(sent):
    return [content for _widget, content in sent if content.get("type") == "zdo_live_code_export"]


# ---------------------------------------------------------------- frames of every shape


def _duplicates():
    df = pd.DataFrame([[1, 2, 3]], columns=["a", "a", "b"])
    return df


SHAPES = {
    "series": (lambda: pd.Series([1, 2, 3], name="value"), ["value"], "Normalize series via converting to dataframe"),
    "unnamed series": (lambda: pd.Series([1.5, 2.5]), ["0"], "Normalize series via converting to dataframe"),
    "multiindex columns": (
        lambda: pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")])),
        ["a_x", "a_y"], "Normalize columns via flattening multi-index columns"),
    "duplicate names": (_duplicates, ["a", "a_2", "b"], "Normalize column names via renaming duplicate names"),
    "number names": (lambda: pd.DataFrame({0: [1], 1: [2]}), ["0", "1"],
                     "Normalize column names via converting them into strings"),
    "datetime index": (
        lambda: pd.DataFrame({"v": [1, 2]}, index=pd.date_range("2024-01-01", periods=2, name="when")),
        ["when", "v"], "Normalize row index via reset"),
    "empty frame": (lambda: pd.DataFrame(), [], None),
    "columns, no rows": (lambda: pd.DataFrame({"a": pd.Series([], dtype="int64"), "b": pd.Series([], dtype="str")}),
                         ["a", "b"], None),
}


@pytest.mark.parametrize("shape", SHAPES)
def test_the_window_builds_on_every_shape_the_manager_takes(shape):
    make, columns, note = SHAPES[shape]
    original = make()
    tabs, wrangler = window(original)
    fk = wrangler.framekeeper
    # The user's own frame keeps its labels, index and values.
    (pd.testing.assert_series_equal if isinstance(original, pd.Series) else pd.testing.assert_frame_equal)(
        original, make())

    # Registered with the manager, the main window the first tab, not closable.
    assert fk.wrangler is wrangler and fk.tab_section is tabs
    assert [w.tab_viewable for w in tabs.windows] == [wrangler]
    assert tabs.active_window is wrangler.outlet
    assert wrangler.outlet.tab.closable is False and wrangler.outlet.tab.title == "Data"
    assert tabs.tab_content.children[0].children[0].children == (wrangler.layout_box,)

    # The grid shows the normalized frame, the status line its size.
    assert shown_columns(wrangler) == columns
    assert wrangler.grid.row_count == len(fk.get_current_df())
    rows, width = fk.get_current_df().shape
    assert f"{rows:,} row" in wrangler.status.value and f"{width:,} column" in wrangler.status.value
    assert wrangler.undo_button.disabled and wrangler.redo_button.disabled

    texts = history_texts(wrangler)
    if note is None:
        assert texts == ["Currently, there is nothing to show. Please add some transformations"]
        assert wrangler.code.lines == [] and wrangler.code.empty_text == NO_CODE_TEXT
        assert wrangler.copy_button.disabled
    else:
        assert "<b>Automatic dataframe normalization:</b>" in texts and note in texts
        # The code view holds the normalization, which run on the original frame gives the grid's frame.
        code = wrangler.code.text
        assert code.endswith("\ndf") and not wrangler.copy_button.disabled
        result = run_export(code, "df", original)["df"]
        pd.testing.assert_frame_equal(result, fk.get_current_df())


@pytest.mark.parametrize("index", [None, "datetime"])
def test_a_million_rows_are_not_copied_to_build_the_window(index):
    n = 10**6
    df = pd.DataFrame({"a": np.arange(n), "b": np.random.default_rng(0).random(n)})
    if index == "datetime":  # the manager resets it: a new frame, but not new columns
        df.index = pd.date_range("2024-01-01", periods=n, freq="s")
    _tabs, wrangler = window(df)
    # The grid shares the frame's columns (copy-on-write): nothing was copied.
    assert np.shares_memory(wrangler.grid.df["a"].to_numpy(), df["a"].to_numpy())
    assert wrangler.grid.row_count == n
    assert f"1,000,000 rows × {2 if index is None else 3} columns" in wrangler.status.value
    if index == "datetime":
        # The normalized frame is a frame of its own: a change to it leaves the user's alone.
        wrangler.framekeeper.df.iloc[0, -1] = -1.0
        assert df["b"].iloc[0] != -1.0


def test_a_namespace_is_fetched_when_none_is_given(monkeypatch):
    df = pd.DataFrame({"a": [1]})
    namespace = {"mine": df}
    monkeypatch.setattr("zandoro.setup.nameshelf.get_nameshelf", lambda: namespace)
    tabs = create_ui_for_shellshow(df)
    assert tabs.wrangler.framekeeper.symbols is namespace
    assert tabs.wrangler.framekeeper.get_current_df_name() == "mine"
    assert "<b>mine</b>" in tabs.wrangler.status.value


def test_the_window_works_on_a_shallow_copy_of_the_frame_it_was_given():
    df = pd.DataFrame({"a": [1, 2, 3]})
    _tabs, wrangler = window(df)
    fk = wrangler.framekeeper
    assert fk.get_current_df_name() == "df" and is_bound_copy(fk.df, df)  # found by name, no data copied
    df.loc[0, "a"] = 99
    df["b"] = 0
    assert fk.get_current_df().to_dict("list") == {"a": [1, 2, 3]}


def test_the_main_window_alone_registers_itself_for_a_tab_section_of_its_own():
    from zandoro.helper import TabSection

    df = pd.DataFrame({"a": [1, 2]})
    fk = DfManager(df, {"df": df})
    section = TabSection(fk)
    wrangler = Wrangler(framekeeper=fk, parent_tabs=section)
    section.add_tab(wrangler, closable=False)
    assert fk.wrangler is wrangler and wrangler.parent_tabs is section
    assert wrangler.side_window_outlet is not None and wrangler.grid is not None
    with pytest.raises(TypeError):
        Wrangler(parent_tabs=section)


def test_show_ui_selects_the_main_window_only_when_no_tab_is_selected():
    from zandoro.helper import TabViewable

    tabs, wrangler = window(pd.DataFrame({"a": [1]}))
    other = tabs.add_tab(TabViewable(), closable=True)
    assert tabs.active_window is other
    tabs.show_ui()
    assert tabs.active_window is other  # the user's choice stays
    tabs.remove_tab(other)
    tabs.remove_tab(wrangler.outlet)
    tabs.register_window(wrangler.outlet)
    assert tabs.active_window is None
    tabs.show_ui()
    assert tabs.active_window is wrangler.outlet


# ---------------------------------------------------------------- a step, undo and redo


def test_a_step_from_the_search_box_refreshes_grid_history_code_and_buttons(sent):
    df = pd.DataFrame({"city": ["Oslo", "Rome", "Lima", "Pune"], "n": [1, 2, 3, 4]})
    tabs, wrangler = window(df)
    form = open_from_search(wrangler)
    side = wrangler.side_window_outlet
    assert "zandoro-active-side-window" in side._dom_classes
    assert wrangler.search.value is None  # ready for the next search
    assert form.framekeeper is wrangler.framekeeper and form.parent_tabs is tabs

    form.rows_input.value = "3"
    assert form.execute() is True

    assert wrangler.grid.row_count == 3
    pd.testing.assert_frame_equal(wrangler.grid.df, df.head(3))
    assert "3 rows" in wrangler.status.value
    texts = history_texts(wrangler)
    assert texts == ["Keep the first 3 rows", "Edit last step"]
    assert not wrangler.undo_button.disabled and wrangler.redo_button.disabled
    assert wrangler.code.lines == ["df = df.head(3)", "df"]
    assert "zandoro-active-side-window" not in side._dom_classes  # the form closed
    # The code went to the browser through the grid, and the namespace follows.
    (message,) = live_exports(sent)
    assert message.pop("cell_marker").startswith("# zandoro export ")
    assert message == {"type": "zdo_live_code_export", "revision": 1, "code_export": "df = df.head(3)\ndf",
                       "initial_user_code": "", "has_steps": True}
    assert is_bound_copy(wrangler.framekeeper.symbols["df"], wrangler.framekeeper.get_current_df())


def test_undo_and_redo_through_the_buttons(sent):
    df = pd.DataFrame({"a": range(6)})
    _tabs, wrangler = window(df)
    fk = wrangler.framekeeper
    for rows in ("4", "2"):
        form = wrangler_steps.KeepFirstRows(framekeeper=fk, rows=rows)
        assert form.execute()
    assert wrangler.grid.row_count == 2

    wrangler.undo_button.click()
    assert wrangler.grid.row_count == 4
    assert not wrangler.undo_button.disabled and not wrangler.redo_button.disabled
    assert history_texts(wrangler) == ["Keep the first 4 rows", "Edit last step"]
    assert wrangler.code.text == "df = df.head(4)\ndf"

    wrangler.undo_button.click()
    assert wrangler.grid.row_count == 6
    assert wrangler.undo_button.disabled and not wrangler.redo_button.disabled
    assert wrangler.code.lines == []
    # The export cell holds the window's code without steps: its frame, which the window shows.
    assert live_exports(sent)[-1]["code_export"] == "df" and live_exports(sent)[-1]["has_steps"] is False

    wrangler.redo_button.click()
    wrangler.redo_button.click()
    assert wrangler.grid.row_count == 2 and wrangler.redo_button.disabled
    assert live_exports(sent)[-1]["code_export"] == "df = df.head(4)\ndf = df.head(2)\ndf"

    # A new step after an undo ends the redo list.
    wrangler.undo_button.click()
    assert wrangler_steps.KeepFirstRows(framekeeper=fk, rows="1").execute()
    assert wrangler.redo_button.disabled and wrangler.grid.row_count == 1


def test_undo_closes_a_form_made_for_the_frame_before():
    _tabs, wrangler = window(pd.DataFrame({"a": range(5)}))
    form = open_from_search(wrangler)
    assert form.execute()
    open_from_search(wrangler)
    assert "zandoro-active-side-window" in wrangler.side_window_outlet._dom_classes
    wrangler.undo_button.click()
    assert "zandoro-active-side-window" not in wrangler.side_window_outlet._dom_classes


@pytest.mark.parametrize("undo_closes", ["every widget", "none: its closing fails"])
def test_a_form_undone_and_then_discarded_by_a_new_step_leaves_none_of_its_widgets_open(monkeypatch, undo_closes):
    from zandoro.transformations.kindshift import ToFloatTransformer

    _tabs, wrangler = window(pd.DataFrame({"a": range(5)}))
    fk = wrangler.framekeeper
    undone = ToFloatTransformer(framekeeper=fk, column="a")
    assert undone.execute()
    widgets = [obj for obj in closing.reachable_from(undone, fence=undone._fence())
               if isinstance(obj, ipywidgets.Widget) and not closing.is_closed(obj)]
    assert len(widgets) > 10
    walks, close_for_now = [], closing.close_for_now

    def counted(owner, *args, **kwargs):
        walks.append(owner)
        return close_for_now(owner, *args, **kwargs)

    monkeypatch.setattr(closing, "close_for_now", counted)
    if undo_closes != "every widget":
        def failing(widget):
            raise RuntimeError("the comm is gone")

        with monkeypatch.context() as patch:
            patch.setattr(closing, "_close_one", failing)
            wrangler.undo_button.click()
        assert not any(closing.is_closed(widget) for widget in widgets)
    else:
        wrangler.undo_button.click()
        assert all(closing.is_closed(widget) for widget in widgets)
    assert [owner for owner in walks if owner is undone] == [undone]
    walks.clear()
    assert wrangler_steps.KeepFirstRows(framekeeper=fk, rows="2").execute()
    assert all(closing.is_closed(widget) for widget in widgets)
    # Closed whole by the undo, the form is not walked again when the new step drops it.
    assert sum(owner is undone for owner in walks) == (0 if undo_closes == "every widget" else 1)


def test_edit_last_step_reopens_the_step_in_the_side_window_and_replaces_it():
    df = pd.DataFrame({"a": range(5)})
    _tabs, wrangler = window(df)
    fk = wrangler.framekeeper
    assert wrangler_steps.KeepFirstRows(framekeeper=fk, rows="4").execute()
    (view,) = wrangler.history.children
    edit_button = view.children[-1]
    edit_button.click()
    form = wrangler.side_window_outlet._last_viewable
    assert form is fk.transformations[-1]
    form.rows_input.value = "1"
    assert form.execute()
    assert len(fk.transformations) == 1 and wrangler.grid.row_count == 1
    assert wrangler.code.text == "df = df.head(1)\ndf"


def test_a_failing_undo_shows_the_error_in_the_window(monkeypatch):
    tabs, wrangler = window(pd.DataFrame({"a": [1, 2]}))
    assert wrangler_steps.KeepFirstRows(framekeeper=wrangler.framekeeper, rows="1").execute()  # a step to undo
    shown = []
    monkeypatch.setattr(wrangler.outlet, "show_error_modal", lambda widget: shown.append(widget), raising=False)
    monkeypatch.setattr(wrangler.framekeeper, "undo", lambda: (_ for _ in ()).throw(ZandoroError("no <b>undo</b>")),
                        raising=False)
    wrangler.undo_button.click()
    (widget,) = shown
    assert "no <b>undo</b>" in widget.value


def test_the_grid_is_given_a_new_frame_once_per_change():
    _tabs, wrangler = window(pd.DataFrame({"a": range(5)}))
    versions = []
    wrangler.grid.observe(lambda change: versions.append(change["new"]), "data_version")
    assert wrangler_steps.KeepFirstRows(framekeeper=wrangler.framekeeper).execute()
    assert len(versions) == 1


def panel_picture(widget):
    """What a history view shows: its widgets' kinds, texts and button looks, nested; the
    rows of a step list as the rows of HTML widgets the manager's own view draws."""
    if isinstance(widget, ipywidgets.Button):
        return ("button", widget.description, widget.icon, sorted(widget._dom_classes))
    if isinstance(widget, ipywidgets.Box):
        children = []
        for child in widget.children:
            if isinstance(child, HistoryList):
                children += [("HTML", row) for row in child.rows]
            else:
                children.append(panel_picture(child))
        return ("box", children)
    return (type(widget).__name__, widget.value)


def step_list(wrangler):
    """The widget of the rows of the steps in the history panel."""
    return wrangler.history_panel._rows


def run_step(wrangler, rows):
    assert wrangler_steps.KeepFirstRows(framekeeper=wrangler.framekeeper, rows=rows).execute()


def edit_last_step(wrangler, rows):
    (view,) = wrangler.history.children
    edit_button = view.children[-1]
    assert edit_button.description == "Edit last step"
    edit_button.click()
    form = wrangler.side_window_outlet._last_viewable
    assert form is wrangler.framekeeper.transformations[-1]
    form.rows_input.value = str(rows)
    assert form.execute()


# ---------------------------------------------------------------- what only the kernel sets

# (the widget, its trait the page never writes, what a page writes there instead of the kernel's value)
KERNEL_OWNED = {
    "history rows, emptied": (step_list, "rows", lambda rows: []),
    "history rows, others": (step_list, "rows", lambda rows: ["<b>not a step</b>"] * (len(rows) + 2)),
    "history revision": (step_list, "revision", lambda revision: revision + 5),
    "code lines, emptied": (lambda w: w.code, "lines", lambda lines: []),
    "code lines, others": (lambda w: w.code, "lines", lambda lines: ["import os"] + lines),
    "code's empty text": (lambda w: w.code, "empty_text", lambda text: "<b>nothing</b>"),
    "code revision": (lambda w: w.code, "revision", lambda revision: revision + 5),
    "undo disabled": (lambda w: w.undo_button, "disabled", lambda disabled: not disabled),
    "redo disabled": (lambda w: w.redo_button, "disabled", lambda disabled: not disabled),
    "copy code disabled": (lambda w: w.copy_button, "disabled", lambda disabled: not disabled),
}


def assert_window_follows(wrangler, df, what):
    fk = wrangler.framekeeper
    assert step_list(wrangler).rows == [step.result["description"] for step in fk.transformations], what
    assert wrangler.code.text == wrangler.whole_code(), what
    assert wrangler.undo_button.disabled is not fk.undo_is_possible(), what
    assert wrangler.redo_button.disabled is not fk.redo_is_possible(), what
    scope = run_export(wrangler.code.text, "df", df)
    pd.testing.assert_frame_equal(scope[fk.get_current_df_name()], fk.get_current_df(), obj=what)


@pytest.mark.parametrize("case", KERNEL_OWNED)
def test_a_page_write_to_what_only_the_kernel_sets_is_not_taken(case, monkeypatch, caplog):
    """The history list, the Code panel and the buttons are never written by their views:
    a state update that writes there anyway (a page of another version, a stale or broken
    one) leaves the kernel's value, which goes back to the page; the window follows every
    later change as before (a malformed "rows" made every later step fail)."""
    from conftest import page_update

    df = pd.DataFrame({"a": range(8)})
    _tabs, wrangler = window(df)
    run_step(wrangler, 6)
    run_step(wrangler, 4)
    wrangler.undo_button.click()  # undo and redo both possible
    get, trait, page_value = KERNEL_OWNED[case]
    widget = get(wrangler)
    kept = getattr(widget, trait)
    kept = list(kept) if isinstance(kept, list) else kept
    sent = []
    monkeypatch.setattr(ipywidgets.Widget, "_send", lambda self, msg, buffers=None: sent.append((self, msg)))
    page_update(widget, {trait: page_value(kept)})
    assert getattr(widget, trait) == kept
    # the page's copy gets the kernel's value back, and no echo of what the page wrote
    assert [msg for w, msg in sent if w is widget] == [
        {"method": "update", "state": {trait: kept}, "buffer_paths": []}]
    monkeypatch.undo()
    for what, act in [("redo", lambda: wrangler.redo_button.click()), ("a step", lambda: run_step(wrangler, 3)),
                      ("undo", lambda: wrangler.undo_button.click()), ("edit", lambda: edit_last_step(wrangler, 5)),
                      ("another step", lambda: run_step(wrangler, 2))]:
        act()
        assert_window_follows(wrangler, df, what)
    assert "Exception in widget method" not in caplog.text


@pytest.mark.parametrize("state", [["rows"], "rows", None, 7])
def test_a_state_update_that_is_no_map_is_ignored(state, caplog):
    from conftest import page_update

    df = pd.DataFrame({"a": range(8)})
    _tabs, wrangler = window(df)
    run_step(wrangler, 6)
    for widget in (step_list(wrangler), wrangler.code, wrangler.undo_button):
        page_update(widget, state)
    run_step(wrangler, 3)
    assert_window_follows(wrangler, df, "a step")
    assert "Exception in widget method" not in caplog.text


# Each action, and what the list of the steps sends: "grow" (the rows before stay, one is
# added), "shrink" (the rows before stay, the last goes), "edit" (the last row is replaced).
HISTORY_ACTIONS = [
    ("step", lambda w: run_step(w, 20), "grow"),
    ("undo to the start", lambda w: w.undo_button.click(), "shrink"),
    ("redo", lambda w: w.redo_button.click(), "grow"),
    *[(f"step {rows}", lambda w, rows=rows: run_step(w, rows), "grow") for rows in (19, 18, 17)],
    ("undo", lambda w: w.undo_button.click(), "shrink"),
    ("undo down to the undo limit: no edit button", lambda w: w.undo_button.click(), "shrink"),
    ("redo", lambda w: w.redo_button.click(), "grow"),
    ("edit the last step", lambda w: edit_last_step(w, 5), "edit"),
    ("undo", lambda w: w.undo_button.click(), "shrink"),
    ("a new step drops the redo list", lambda w: run_step(w, 3), "grow"),
]


@pytest.mark.parametrize("columns", [["a", "b"], ["a", "a"]], ids=["plain frame", "normalized frame"])
def test_the_history_panel_follows_by_change_what_a_full_redraw_shows(columns, sent):
    """After every step, undo, redo and edit the panel shows what the manager's history
    view would, and its list of steps sends the browser only the rows that changed."""
    df = pd.DataFrame(np.arange(40).reshape(20, 2), columns=columns)
    _tabs, wrangler = window(df)
    fk = wrangler.framekeeper
    fk.undo_levels = 2
    (shown,) = wrangler.history.children
    assert panel_picture(shown) == panel_picture(fk.render_steps())
    rows = step_list(wrangler)
    for action, act, change in HISTORY_ACTIONS:
        before = list(rows.rows)
        sent.clear()
        act(wrangler)
        (shown,) = wrangler.history.children
        assert panel_picture(shown) == panel_picture(fk.render_steps()), action
        descriptions = [step.result["description"] for step in fk.transformations]
        assert rows.rows == descriptions, action
        (message,) = [content for widget, content in sent if widget is rows]
        assert message["type"] == ROWS_MESSAGE, action
        kept, added = message["keep"], message["rows"]
        expected = {"grow": (len(before), descriptions[-1:]), "shrink": (len(before) - 1, []),
                    "edit": (len(before) - 1, descriptions[-1:])}[change]
        assert (kept, added) == expected, action
        assert before[:kept] + added == descriptions, action
    assert "Edit last step" in [getattr(w, "description", None) for w in shown.children]
    assert rows.rows == ["Keep the first 20 rows", "Keep the first 19 rows", "Keep the first 3 rows"]


def test_the_history_panel_of_a_long_history_adds_no_widget_and_sends_one_row_a_step(sent):
    from manager_fakes import CodeStep

    # Each step checks the kernel's one memory budget over every open window: the windows
    # earlier tests left open would make each of the thousand a check over all of them.
    close_earlier_windows()
    _tabs, wrangler = window(pd.DataFrame({"a": range(10), "b": list("abcdefghij")}))
    fk = wrangler.framekeeper
    for _step in range(1000):
        assert CodeStep(fk, f"{DF_OLD}['a'] += 1").execute()
    rows = step_list(wrangler)
    assert len(rows.rows) == 1000 and not closing.is_closed(rows)
    sent.clear()
    count = closing.widget_count()
    for step in range(1000, 1005):
        assert CodeStep(fk, f"{DF_OLD}['a'] += 1").execute()
        assert closing.widget_count() == count
        (message,) = [content for widget, content in sent if widget is rows]
        assert (message["keep"], len(message["rows"])) == (step, 1)
        sent.clear()
    wrangler.undo_button.click()
    assert closing.widget_count() == count and len(rows.rows) == 1004
    (message,) = [content for widget, content in sent if widget is rows]
    assert message == {"type": ROWS_MESSAGE, "revision": 1006, "keep": 1004, "rows": []}


def test_a_step_undo_redo_and_edit_update_the_window_once(monkeypatch):
    """However many parts (manager, tab section, buttons) take part in a change, the
    window's views follow it once, also while another tab is selected; the other tab
    hears of the change when it is selected."""
    from zandoro.helper import TabViewable

    class Other(TabViewable):
        changes = 0

        def render(self):
            self.set_title("Other")
            self.set_content(ipywidgets.HTML("other"))

        def df_did_change(self):
            Other.changes += 1

    tabs, wrangler = window(pd.DataFrame({"a": range(9)}))
    updates = []
    update_views = wrangler._update_views
    monkeypatch.setattr(wrangler, "_update_views", lambda: (updates.append(1), update_views())[1])
    for other_selected in (False, True):
        Other.changes = 0
        other = tabs.add_tab(Other())
        if not other_selected:
            wrangler.outlet.show()
        for action in (lambda: run_step(wrangler, 5), wrangler.undo_button.click, wrangler.redo_button.click,
                       lambda: edit_last_step(wrangler, 4)):
            updates.clear()
            action()
            assert len(updates) == 1
        assert wrangler.grid.row_count == 4
        assert Other.changes == (4 if other_selected else 0)
        other.show()
        assert Other.changes == (4 if other_selected else 1)  # once for all it missed
        tabs.remove_tab(other)

    # An undo that fails before the manager reports a change still updates the window, once.
    monkeypatch.setattr(wrangler.outlet, "show_error_modal", lambda widget: None, raising=False)
    monkeypatch.setattr(wrangler.framekeeper, "undo", lambda: (_ for _ in ()).throw(ZandoroError("no undo")),
                        raising=False)
    updates.clear()
    wrangler.undo_button.click()
    assert len(updates) == 1


# ---------------------------------------------------------------- live export and the code view


def test_with_live_export_off_no_message_reaches_the_browser(sent, monkeypatch):
    monkeypatch.setitem(config._options, "global.show_live_code_export", False)
    _tabs, wrangler = window(pd.DataFrame({"a": range(3)}))
    calls = []
    original_send = type(wrangler.grid).send
    monkeypatch.setattr(type(wrangler.grid), "send",
                        lambda self, content, buffers=None: (calls.append(content), original_send(self, content,
                                                                                                  buffers))[1])
    assert wrangler_steps.KeepFirstRows(framekeeper=wrangler.framekeeper).execute()
    wrangler.undo_button.click()
    # The manager sends its (empty) export; the window's grid keeps it from the notebook.
    assert [c["code_export"] for c in calls if c.get("type") == "zdo_live_code_export"] == ["", ""]
    assert live_exports(sent) == []
    # The window itself still shows the code of the history.
    wrangler.redo_button.click()
    assert wrangler.code.text == "df = df.head(2)\ndf"


@pytest.mark.parametrize("live", [True, False], ids=["live export on", "live export off"])
def test_a_page_that_may_have_missed_an_export_gets_the_current_one_when_it_asks(sent, monkeypatch, live):
    # Each export carries the number of the change it follows. Asked through the window's
    # grid, the kernel sends its export as it is now, numbered with its last change (the
    # page writes it only when it missed that change); an ask changes nothing else, and
    # a grid of no window ignores it.
    monkeypatch.setitem(config._options, "global.show_live_code_export", live)
    _tabs, wrangler = window(pd.DataFrame({"a": range(20)}))
    exports = []
    for act in (lambda: run_step(wrangler, 5), lambda: run_step(wrangler, 4), wrangler.undo_button.click):
        sent.clear()
        act()
        exports += live_exports(sent)
    sent.clear()
    browser_message(wrangler.grid, {"type": "send_live_code_export"})
    if not live:
        assert exports == [] and sent == []  # the window's grid keeps every export from the page
        return
    first = exports[0]["revision"]
    assert [export["revision"] for export in exports] == [first, first + 1, first + 2]
    (again,) = live_exports(sent)
    assert again == exports[-1] and len(sent) == 1
    assert again["code_export"] == wrangler.framekeeper.get_code_export() == "df = df.head(5)\ndf"
    # The next change follows with the next number.
    sent.clear()
    wrangler.redo_button.click()
    assert [export["revision"] for export in live_exports(sent)] == [first + 3]

    from zandoro.grid import ZdoGrid

    other = ZdoGrid(pd.DataFrame({"a": [1]}))
    sent.clear()
    browser_message(other, {"type": "send_live_code_export"})
    assert sent == []


def test_code_view_holds_data_text_raw():
    # The browser shows the lines as text (never as markup) and copies them as they are.
    df = pd.DataFrame([[1, 2]], columns=["<i>x</i> & y", "<i>x</i> & y"])
    _tabs, wrangler = window(df)
    assert "df.columns = ['<i>x</i> & y', '<i>x</i> & y_2']" in wrangler.code.lines


def test_code_view_starts_with_the_setup_code():
    df = pd.DataFrame({"a": range(3)})
    fk = DfManager(df, {"df": df}, setup_code="df = make()", df_name="df")
    from zandoro.wrangler import MainTabSection

    section = MainTabSection(fk)
    wrangler = Wrangler(framekeeper=fk, parent_tabs=section)
    assert wrangler.code.text == "df = make()\ndf"
    assert wrangler_steps.KeepFirstRows(framekeeper=fk).execute()
    assert wrangler.code.text == "df = make()\ndf = df.head(2)\ndf"


def applied(lines, edits):
    """The lines a browser view holds after ``edits`` (as frontend/src/codetext.ts applies them)."""
    lines = list(lines)
    for start, stop, replacement in edits:
        assert 0 <= start <= stop <= len(lines)
        lines[start:stop] = replacement
    return lines


STEPS = [f"df['a'] += {k}" for k in range(300)]

# (old lines, new lines, at most this many lines sent): a step, a step that adds an
# import, the undo of it, an edited last step, the first and the last code, no change,
# lines that repeat, and lists that share nothing.
LINE_CHANGES = {
    "step": (["df = df.head(3)", "df"], ["df = df.head(3)", "n = df.copy()", "n"], 2),
    "long history, step": (STEPS + ["df"], STEPS + ["df['b'] = 1", "df"], 2),
    "step with an import": (STEPS + ["df"], ["import numpy as np"] + STEPS + ["df['b'] = np.sqrt(df['a'])", "df"], 3),
    "step with an import before one": (["import pandas as pd"] + STEPS + ["df"],
                                       ["import numpy as np", "import pandas as pd"] + STEPS + ["n = np.abs(df)", "n"],
                                       3),
    "undo of it": (["import numpy as np"] + STEPS + ["n = np.abs(df)", "n"], STEPS + ["df"], 1),
    "edit last step": (STEPS + ["df = df.head(3)", "df"], STEPS + ["df = df.head(4)", "df"], 1),
    "first code": ([], ["df = df.head(3)", "df"], 2),
    "no code left": (["df = df.head(3)", "df"], [], 0),
    "no change": (STEPS + ["df"], STEPS + ["df"], 0),
    "repeated lines": (["x"] * 300 + ["df"], ["import y"] + ["x"] * 301 + ["df"], 2),
    "nothing shared": (["a", "b"], ["c", "d", "e"], 3),
    "empty lines": (["", "", "df"], ["", "", "", "df"], 1),
}


@pytest.mark.parametrize("change", LINE_CHANGES)
def test_the_code_changes_by_the_lines_that_changed(change):
    old, new, most = LINE_CHANGES[change]
    edits = line_edits(old, new)
    assert applied(old, edits) == new
    assert sum(len(replacement) for _start, _stop, replacement in edits) <= most
    assert len(edits) <= 2


# Changes the browser cannot apply to its lines ["a", "b"] of revision 4: it asks the
# kernel for the whole state. A message of another kind is left alone.
ASKS = [
    {"type": "code_lines", "revision": 5},
    {"type": "code_lines", "revision": 5, "edits": [[1, 0, ["x"]]]},
    {"type": "code_lines", "revision": 5, "edits": [[0, 9, ["x"]]]},
    {"type": "code_lines", "revision": 5, "edits": [[0, 1, [3]]]},
    {"type": "code_lines", "revision": 5, "edits": [[-1, 1, ["x"]]]},
    {"type": "code_lines", "revision": 5, "edits": [[0, 1]]},
    {"type": "code_lines", "revision": 5, "edits": [[0, 1, ["x"]], [5, 6, ["y"]]]},
    {"type": "code_lines", "edits": [[0, 1, ["x"]]]},
    {"type": "code_lines", "revision": "5", "edits": [[0, 1, ["x"]]]},
    # One missed before it, one the page has already.
    {"type": "code_lines", "revision": 6, "edits": [[0, 1, ["x"]]]},
    {"type": "code_lines", "revision": 4, "edits": [[0, 1, ["x"]]]},
]
LEFT_ALONE = [{"type": "history_rows", "edits": [[0, 0, ["x"]]]}, "code_lines", None]


def test_the_browser_applies_the_changes_as_the_kernel_made_them_or_asks_for_the_code(tmp_path, monkeypatch):
    import json
    from pathlib import Path

    from frontend_node import run_on_sources

    cases = [{"lines": old, "revision": 7, "message": {"type": LINES_MESSAGE, "revision": 8,
                                                       "edits": line_edits(old, new)}}
             for old, new, _most in LINE_CHANGES.values()]
    cases += [{"lines": ["a", "b"], "revision": 4, "message": message} for message in ASKS + LEFT_ALONE]
    file = tmp_path / "cases.json"
    file.write_text(json.dumps(cases))
    monkeypatch.setenv("ZDO_CODE_LINES_CASES", str(file))
    results = run_on_sources(Path(__file__).with_name("code_lines.js"), "the Code panel's changes")
    assert results == ([{"lines": new, "revision": 8} for _old, new, _most in LINE_CHANGES.values()]
                       + ["ask"] * len(ASKS) + [None] * len(LEFT_ALONE))


# History changes for a page holding 3 rows of revision 4: the next one applies; one that
# follows a missed change, one the page has, one that keeps more rows than the page has
# or a malformed one makes the page ask for the whole state; others are left alone.
ROWS_CASES = [
    ({"type": "history_rows", "revision": 5, "keep": 2, "rows": ["<b>c</b>"]},
     {"revision": 5, "keep": 2, "rows": ["<b>c</b>"]}),
    ({"type": "history_rows", "revision": 5, "keep": 3, "rows": []}, {"revision": 5, "keep": 3, "rows": []}),
    *[(message, "ask") for message in [
        {"type": "history_rows", "revision": 6, "keep": 3, "rows": ["d"]},
        {"type": "history_rows", "revision": 4, "keep": 3, "rows": ["d"]},
        {"type": "history_rows", "revision": 5, "keep": 4, "rows": ["d"]},
        {"type": "history_rows", "keep": 3, "rows": ["d"]},
        {"type": "history_rows", "revision": "5", "keep": 3, "rows": ["d"]},
        {"type": "history_rows", "revision": 5, "keep": -1, "rows": ["d"]},
        {"type": "history_rows", "revision": 5, "keep": 3, "rows": [1]},
        {"type": "history_rows", "revision": 5, "keep": 3},
    ]],
    *[(message, None) for message in [{"type": "code_lines", "revision": 5, "edits": []}, "history_rows", None]],
]


def test_the_browser_applies_the_history_changes_in_order_or_asks_for_the_rows(tmp_path, monkeypatch):
    import json
    from pathlib import Path

    from frontend_node import run_on_sources

    cases = [{"rows": 3, "revision": 4, "message": message} for message, _expected in ROWS_CASES]
    file = tmp_path / "cases.json"
    file.write_text(json.dumps(cases))
    monkeypatch.setenv("ZDO_CODE_LINES_CASES", str(file))
    results = run_on_sources(Path(__file__).with_name("code_lines.js"), "the history's changes")
    assert results == [expected for _message, expected in ROWS_CASES]


def test_a_page_that_missed_a_history_change_gets_the_rows_when_it_asks(sent, monkeypatch):
    # Each change of the rows names the revision it makes; the page that missed one asks
    # for the whole state, which holds the kernel's rows and revision as they are, and
    # the next change applies to it.
    _tabs, wrangler = window(pd.DataFrame({"a": range(20)}))
    rows = step_list(wrangler)
    updates = []
    monkeypatch.setattr(rows, "_send", lambda msg, buffers=None: updates.append(msg))
    changes = []
    for _action, act, _change in HISTORY_ACTIONS[:4]:
        sent.clear()
        act(wrangler)
        changes += [content for widget, content in sent if widget is rows]
    assert [change["revision"] for change in changes] == [1, 2, 3, 4] and rows.revision == 4
    assert updates == []  # the revision goes with the changes, never on its own

    rows._handle_msg({"content": {"data": {"method": "request_state"}}})
    (update,) = updates
    assert update["method"] == "update"
    assert update["state"]["rows"] == rows.rows and update["state"]["revision"] == 4
    page = list(update["state"]["rows"])
    sent.clear()
    wrangler.undo_button.click()
    (change,) = [content for widget, content in sent if widget is rows]
    assert change["revision"] == 5
    descriptions = [step.result["description"] for step in wrangler.framekeeper.transformations]
    assert page[:change["keep"]] + change["rows"] == rows.rows == descriptions


@pytest.mark.parametrize("panel, listed", [(step_list, "rows"), (lambda w: w.code, "lines")])
def test_a_state_read_before_a_change_stays_the_state_of_its_revision(sent, panel, listed):
    # An answer with the whole state may be read first and sent later (many models'
    # states in one answer): a change made meanwhile in place reaches the page by its
    # own message, never also inside that state, which the page would then apply twice.
    _tabs, wrangler = window(pd.DataFrame({"a": range(20)}))
    run_step(wrangler, 12)
    widget = panel(wrangler)
    state = widget.get_state()
    before = (list(state[listed]), state["revision"])
    run_step(wrangler, 6)
    (change,) = [content for w, content in sent if w is widget and content.get("revision") == before[1] + 1]
    assert (state[listed], state["revision"]) == before
    assert widget.revision == change["revision"] and getattr(widget, listed) != before[0]


def code_step(fk, code):
    from manager_fakes import CodeStep

    assert CodeStep(fk, code).execute()


def edit_last(wrangler, rows):
    (view,) = wrangler.history.children
    view.children[-1].click()
    form = wrangler.side_window_outlet._last_viewable
    form.rows_input.value = str(rows)
    assert form.execute()


# What the user does, one after another (each works on the history the ones before left).
CODE_ACTIONS = [
    ("step", lambda w: wrangler_steps.KeepFirstRows(framekeeper=w.framekeeper, rows=5).execute()),
    ("step with an import", lambda w: code_step(w.framekeeper, f"{DF_OLD}['b'] = np.sqrt({DF_OLD}['a'])")),
    ("step", lambda w: wrangler_steps.KeepFirstRows(framekeeper=w.framekeeper, rows=4).execute()),
    ("edit last step", lambda w: edit_last(w, 3)),
    ("undo", lambda w: w.undo_button.click()),
    ("undo", lambda w: w.undo_button.click()),
    ("redo", lambda w: w.redo_button.click()),
    ("undo", lambda w: w.undo_button.click()),
    ("undo", lambda w: w.undo_button.click()),
    ("redo", lambda w: w.redo_button.click()),
    ("step after undo", lambda w: wrangler_steps.KeepFirstRows(framekeeper=w.framekeeper, rows=2).execute()),
]


def test_the_code_panel_and_its_copy_button_share_one_copy_sent_by_change(sent):
    df = pd.DataFrame({"a": np.arange(10.0)})
    tabs = create_ui_for_shellshow(df, symbols={"df": df, "np": np})
    wrangler = tabs.wrangler
    fk = wrangler.framekeeper
    code_view, button = wrangler.code, wrangler.copy_button
    # The copy button copies the Code panel's text in the browser; it holds none itself.
    assert isinstance(button, CodeCopyButton) and button.code_source is code_view and button.copy_string == ""
    assert code_view.get_state()["empty_text"] == NO_CODE_TEXT
    browser = list(code_view.get_state()["lines"])  # what a view made now starts from
    assert browser == [] and button.disabled
    for name, action in CODE_ACTIONS:
        sent.clear()
        action(wrangler)
        code = fk.get_code_export()
        changes = [content for widget, content in sent if widget is code_view]
        assert all(change["type"] == LINES_MESSAGE for change in changes), name
        for change in changes:
            browser = applied(browser, change["edits"])
        assert browser == code_view.lines == (code.split("\n") if code else []), name
        assert code_view.text == code and button.disabled == (not code), name
        # Only the lines that changed went to the page: never the whole code again.
        assert sum(len(edit[2]) for change in changes for edit in change["edits"]) <= 3, name
        # The live export still carries the whole code, which the cell below the window gets;
        # once every step is undone, the window's frame name (the cell gives the frame shown).
        (export,) = live_exports(sent)
        assert export["code_export"] == (code or "df"), name
        assert not [content for widget, content in sent if widget is button], name
    assert code_view.lines == ["df = df.head(5)", "df = df.head(2)", "df"]


def test_a_page_that_cannot_apply_a_change_gets_the_kernels_code_when_it_asks(sent, monkeypatch):
    # Each change names the revision it makes, one after the other; the page that missed
    # one asks for the whole state (the widget library's "request_state"), which holds
    # the kernel's lines and revision as they are, and the next change applies to it.
    df = pd.DataFrame({"a": np.arange(10.0)})
    wrangler = create_ui_for_shellshow(df, symbols={"df": df, "np": np}).wrangler
    code_view = wrangler.code
    updates = []
    monkeypatch.setattr(code_view, "_send", lambda msg, buffers=None: updates.append(msg))
    revisions = []
    for _name, action in CODE_ACTIONS[:4]:
        sent.clear()
        action(wrangler)
        revisions += [content["revision"] for widget, content in sent if widget is code_view]
    assert revisions == [1, 2, 3, 4] and code_view.revision == 4
    # The revision goes with the changes: no state update of its own.
    assert updates == []

    code_view._handle_msg({"content": {"data": {"method": "request_state"}}})
    (update,) = updates
    assert update["method"] == "update"
    assert update["state"]["lines"] == code_view.lines and update["state"]["revision"] == 4
    page = list(update["state"]["lines"])  # as sent (the comm writes it out at once)
    sent.clear()
    wrangler.undo_button.click()
    (change,) = [content for widget, content in sent if widget is code_view]
    assert change["revision"] == 5
    assert applied(page, change["edits"]) == code_view.lines
    assert code_view.text == wrangler.framekeeper.get_code_export()


class CommBytes:
    """Stands in for the kernel's comm channel: counts what every widget sends to the
    page (openings, state updates and custom messages: their JSON and their buffers)."""

    def __init__(self, monkeypatch):
        import json

        import comm

        self.total = 0
        self.texts = []

        def publish_msg(comm_self, msg_type, data=None, metadata=None, buffers=None, **keys):
            text = json.dumps(data, default=str, separators=(",", ":"))
            self.texts.append(text)
            self.total += len(text.encode()) + sum(memoryview(b).nbytes for b in buffers or ())

        monkeypatch.setattr(comm.DummyComm, "publish_msg", publish_msg)

    def clear(self):
        self.total = 0
        self.texts.clear()


def test_a_step_at_step_200_sends_the_code_once(monkeypatch):
    import json

    from manager_fakes import CodeStep

    close_earlier_windows()  # each step checks the budget over every open window (see above)
    sent = CommBytes(monkeypatch)
    column = "a column with a long name, as real data has them " * 2
    df = pd.DataFrame({column: np.arange(20), "b": np.arange(20) * 0.5})
    wrangler = window(df)[1]
    fk = wrangler.framekeeper
    step = f"{DF_OLD}[{column!r}] += 1"
    for _ in range(199):
        assert CodeStep(fk, step).execute()
    last = CodeStep(fk, step)
    sent.clear()
    assert last.execute()
    code = fk.get_code_export()
    assert len(fk.transformations) == 200 and len(code) > 20_000
    # The live export's one copy and what stays the same whatever the history's length
    # (the grid's page, the status line, the history's new row, the code's new lines).
    assert sent.total <= len(json.dumps(code)) + 4_000
    assert sum(text.count(json.dumps(code)[1:-1]) for text in sent.texts) == 1


# ---------------------------------------------------------------- the preview column selection


@pytest.mark.parametrize("selection, expected", [
    (None, ["a", "b", "c"]),
    ({"type": "[All columns]"}, ["a", "b", "c"]),
    ({"type": "column_names", "value": ["c", "a"]}, ["c", "a"]),
    ({"type": "column_names", "value": ["c", "gone", "c"]}, ["c"]),
    ({"type": "column_names", "value": ["gone"]}, ["a", "b", "c"]),
    ({"type": "column_names", "value": [["unhashable"], "b"]}, ["b"]),
    ({"type": "[First 100 columns]"}, ["a", "b", "c"]),
    ({"type": "something else"}, ["a", "b", "c"]),
])
def test_preview_frame_of_a_selection(selection, expected):
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    assert list(preview_frame(df, selection).columns) == expected


def test_hundred_column_entries_and_the_grid_follow_the_preview_selection():
    df = pd.DataFrame({f"c{i}": [i] for i in range(150)})
    assert list(preview_frame(df, {"type": "[First 100 columns]"}).columns) == [f"c{i}" for i in range(100)]
    assert list(preview_frame(df, {"type": "[Last 100 columns]"}).columns) == [f"c{i}" for i in range(50, 150)]

    _tabs, wrangler = window(df)
    wrangler.framekeeper.set_preview_columns_selection({"type": "column_names", "value": ["c7", "c3"]})
    wrangler.df_did_change()
    assert shown_columns(wrangler) == ["c7", "c3"]
    assert "150 columns (showing 2)" in wrangler.status.value
    # Labels in an array: shown alike, and a second notice of the same change is no failure.
    wrangler.framekeeper.set_preview_columns_selection({"type": "column_names", "value": np.array(["c1", "c2"])})
    wrangler.df_did_change()
    wrangler.df_did_change()
    assert shown_columns(wrangler) == ["c1", "c2"]


# ---------------------------------------------------------------- the catalogue and the search box


def test_the_search_box_lists_synonyms_which_it_searches():
    _tabs, wrangler = window(pd.DataFrame({"a": [1]}))
    assert wrangler.search.search_descriptions is True
    option = next(o for o in wrangler.search.options if o["label"] == "Keep first rows")
    assert option["description"] == "head, top rows, first n rows"


@pytest.mark.parametrize("path, listed", [
    ("wrangler_steps.KeepFirstRows", True),
    ("zandoro.transformations.not_built_yet.Form", False),  # module not there yet
    ("no_such_package.module.Form", False),
    ("wrangler_steps.NoSuchClass", False),
    ("wrangler_steps.ROW", False),  # not a class
    ("KeepFirstRows", False),  # no module
])
def test_rows_are_offered_only_when_their_class_imports(path, listed):
    offers = available_offers([("Name", ("x",), path, {})])
    assert [o.path for o in offers] == ([path] if listed else [])


def test_a_module_that_fails_to_import_is_left_out_and_logged(tmp_path, monkeypatch, caplog):
    (tmp_path / "broken_step_module.py").write_text("raise RuntimeError('broken on purpose')\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    with caplog.at_level("ERROR", logger="zandoro.journaler"):
        assert available_offers([("Broken", (), "broken_step_module.Form", {})]) == []
    assert "broken_step_module.Form" in caplog.text


def test_rows_open_with_their_keyword_arguments_and_names_stay_choosable():
    rows = [("Keep first rows", ("head",), "wrangler_steps.KeepFirstRows", {"rows": 5}),
            ("Keep first rows", ("top",), "wrangler_steps.KeepFirstRows", {"rows": 1})]
    offers = available_offers(rows)
    options = search_options(offers)
    assert [o["label"] for o in options] == ["Keep first rows", "Keep first rows (2)"]
    df = pd.DataFrame({"a": [1]})
    form = offers[0].open(framekeeper=DfManager(df, {"df": df}))
    assert form.rows_input.value == "5"


def test_the_row_in_the_catalogue_opens_with_its_keywords_from_the_search():
    row = ("Keep one row", ("single",), "wrangler_steps.KeepFirstRows", {"rows": 1})
    unregister = wrangler_steps.register(row)
    try:
        _tabs, wrangler = window(pd.DataFrame({"a": range(3)}))
        form = open_from_search(wrangler, "Keep one row")
        assert form.rows_input.value == "1"
    finally:
        unregister()


def test_an_empty_catalogue_disables_the_search_box(monkeypatch):
    monkeypatch.setattr("zandoro.wrangler.catalogue.TRANSFORMATIONS", [])
    _tabs, wrangler = window(pd.DataFrame({"a": [1]}))
    assert wrangler.search.options == [] and wrangler.search.enabled is False


def test_a_form_that_cannot_be_made_shows_its_error_and_closing_it_closes_the_side_window(monkeypatch):
    module = types.ModuleType("failing_step_module")

    class Failing(wrangler_steps.KeepFirstRows):
        def __init__(self, **kwargs):
            raise ZandoroError("The frame has <b>no</b> columns.")

    module.Failing = Failing
    monkeypatch.setitem(sys.modules, "failing_step_module", module)
    row = ("Failing form", ("fails",), "failing_step_module.Failing", {})
    unregister = wrangler_steps.register(row)
    try:
        _tabs, wrangler = window(pd.DataFrame({"a": [1]}))
        side = wrangler.side_window_outlet
        wrangler.search.value = offer_position(wrangler, "Failing form")
        error_modal = side.__error_modal__
        wait_until(lambda: "zandoro-active-modal" in error_modal._dom_classes and not side_loader_shown(side))
        assert any("The frame has <b>no</b> columns." in text for text in html_texts(error_modal))
        assert "zandoro-active-side-window" in side._dom_classes
        error_modal.hide()
        assert "zandoro-active-side-window" not in side._dom_classes
    finally:
        unregister()


# ---------------------------------------------------------------- side views and the exploration tab


def side_view(wrangler):
    side = wrangler.side_window_outlet
    assert "zandoro-active-side-window" in side._dom_classes
    return side._last_viewable


def test_export_to_variable_from_its_button(monkeypatch):
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    df = pd.DataFrame({"city": ["Oslo", "Rome"]})
    symbols = {"df": df}
    tabs = create_ui_for_shellshow(df, symbols=symbols)
    wrangler = tabs.wrangler
    wrangler_steps.KeepFirstRows(framekeeper=wrangler.framekeeper, rows=1).execute()
    wrangler.export_variable_button.click()
    view = side_view(wrangler)
    assert type(view).__name__ == "ExportToVariableView" and wrangler.side_window_outlet.is_visible()
    view.variable_input.value = "class"  # refused: the view stays with its message
    view.execute()
    wait_until(lambda: view.warning.children)
    assert "class" not in symbols and wrangler.side_window_outlet.is_visible()
    view.variable_input.value = "first_row"
    view.execute()
    wait_until(lambda: "first_row" in symbols)
    wait_until(lambda: not wrangler.side_window_outlet.is_visible())
    assert symbols["first_row"]["city"].tolist() == ["Oslo"]


def test_export_to_csv_from_its_button(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    _tabs, wrangler = window(pd.DataFrame({"city": ["Oslo", "Rome"]}))
    wrangler.export_csv_button.click()
    view = side_view(wrangler)
    assert type(view).__name__ == "ExportToCSVView" and view.file_name_input.value == "df.csv"
    view.execute()
    wait_until(lambda: not wrangler.side_window_outlet.is_visible())
    assert (tmp_path / "df.csv").read_text() == "city\nOslo\nRome\n"


def test_a_side_view_that_cannot_be_made_shows_its_error_in_the_side_window(monkeypatch):
    from zandoro.views import namestash

    def broken(**kwargs):
        raise ZandoroError("No <b>export</b> today.")

    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    monkeypatch.setattr(namestash, "ExportToVariableView", broken)
    _tabs, wrangler = window(pd.DataFrame({"a": [1]}))
    wrangler.export_variable_button.click()
    side = wrangler.side_window_outlet
    assert any("No <b>export</b> today." in text for text in html_texts(side.__error_modal__))
    assert side.is_visible()


def test_the_exploration_tab_opens_once_and_follows_the_frame(monkeypatch):
    from zandoro.lumaro import corpus
    from zandoro.views import framepicture

    builds, plotted = [], []
    monkeypatch.setattr(framepicture, "execute_async_after_10ms", builds.append)
    monkeypatch.setattr(corpus, "plot", lambda df, **kwargs: plotted.append((df, kwargs)) or ipywidgets.HTML("done"))
    tabs, wrangler = window(pd.DataFrame({"a": [1, 2, 3]}))
    wrangler.exploration_button.click()
    assert [w.tab.title for w in tabs.windows] == ["Data", "Exploration"]
    exploration = tabs.active_window
    builds[-1]()
    assert plotted[-1][0] is wrangler.framekeeper.get_current_df() and plotted[-1][1]["parent_tabs"] is tabs

    # A step made in the main window: the tab draws itself again once it is selected.
    tabs.activate_tab(tabs.windows[0])
    wrangler_steps.KeepFirstRows(framekeeper=wrangler.framekeeper, rows=2).execute()
    assert len(builds) == 1
    wrangler.exploration_button.click()  # selects the tab that is there
    assert len(tabs.windows) == 2 and tabs.active_window is exploration and len(builds) == 2
    builds[-1]()
    assert len(plotted[-1][0]) == 2


@pytest.mark.parametrize("column, dtype, opens", [
    ("city", "str", True),
    ("city", "string", True),
    ("city", object, True),
    ("city", "category", False),
    ("city", "arrow string", True),
    ("city", "arrow large_string", True),
    ("city", "arrow dictionary", True),
])
def test_text_selected_in_a_grid_cell_opens_the_suggestions_in_the_side_window(column, dtype, opens):
    from zandoro.transformations.textsmith import StringTransformer
    from zandoro.views.texthints import SuggestStringManipulation

    texts = ["Oslo, NO", "Rome, IT"]
    if str(dtype).startswith("arrow"):
        pa = pytest.importorskip("pyarrow")
        array = pa.array(texts, pa.large_string() if "large" in dtype else pa.string())
        values = pd.Series(pd.arrays.ArrowExtensionArray(array.dictionary_encode() if "dictionary" in dtype else array))
    else:
        values = pd.Series(texts, dtype=dtype)
    df = pd.DataFrame({"n": [1, 2], column: values})
    _tabs, wrangler = window(df)
    grid = wrangler.grid
    field = 1 + list(df.columns).index(column)  # after the index
    browser_message(grid, {"type": "text_selected", "version": grid.data_version, "row": 1, "field": field,
                           "text": ", "})
    side = wrangler.side_window_outlet
    if not opens:
        assert not side.is_visible()
        return
    view = side_view(wrangler)
    assert isinstance(view, SuggestStringManipulation) and view.column == column
    split, _line = view.split_string.children
    split.click()
    form = side._last_viewable
    assert isinstance(form, StringTransformer) and form.default_manipulation_options == {"pattern": ", "}
    assert side.is_visible()
    form.execute()
    assert list(wrangler.framekeeper.get_current_df().columns) == ["n", column, f"{column}_0", f"{column}_1"]


@pytest.mark.parametrize("budget", [None, "1GB", 2.5e9])
def test_a_memory_budget_that_is_no_number_of_bytes_is_refused_where_it_is_set(budget):
    # Set before any window exists and kept, it made the window's opening raise; set
    # later, every step: recorded, with an empty error panel and no row nor code shown.
    with pytest.raises(ValueError, match="'global.undo_memory_budget' takes a whole number of bytes"):
        config.set_option("global.undo_memory_budget", budget)
    df = pd.DataFrame({"a": range(8)})
    _tabs, wrangler = window(df)
    run_step(wrangler, 6)
    with pytest.raises(ValueError, match="global.undo_memory_budget"):
        config.set_option("global.undo_memory_budget", budget)
    run_step(wrangler, 4)
    wrangler.undo_button.click()
    assert_window_follows(wrangler, df, "after a refused budget")
    assert len(step_list(wrangler).rows) == 1


def test_the_history_says_once_that_undo_reaches_fewer_steps_when_frames_are_large():
    from manager_fakes import CodeStep
    from zandoro.helper import DF_NEW, DF_OLD
    from zandoro.wrangler._window import MEMORY_NOTE_TEXT

    rows = 10_000
    df = pd.DataFrame({"a": np.arange(rows, dtype=float), "b": np.arange(rows, dtype=float)})
    # The earlier tests' windows are closed before the budget is set: setting it checks every
    # window of the kernel at once (and would release the frames of all those others first).
    close_earlier_windows()
    config.set_option("global.undo_memory_budget", 17 * rows * 4)  # eight and a half columns
    try:
        _tabs, wrangler = window(df)
        fk = wrangler.framekeeper
        add = f"{DF_NEW} = {DF_OLD} + 1"  # shares no column with the frame before
        for _ in range(2):
            assert CodeStep(fk, add).execute()
        assert MEMORY_NOTE_TEXT not in history_texts(wrangler) and not wrangler.undo_button.disabled
        for _ in range(4):
            assert CodeStep(fk, add).execute()
        texts = history_texts(wrangler)
        assert texts.count(MEMORY_NOTE_TEXT) == 1
        # undo goes back as far as the frames kept, then the button is off
        undos = 0
        while not wrangler.undo_button.disabled:
            wrangler.undo_button.click()
            undos += 1
        assert undos == 2 and history_texts(wrangler).count(MEMORY_NOTE_TEXT) == 1
    finally:
        config.reset_option("global.undo_memory_budget")
