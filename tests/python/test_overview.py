"""The data-frame level views of the analysis module: the overview tab sets, the glimpse
table, the row sampler, the column reducer, the columns list and the grid preview."""

import ast
import inspect
import sys
import threading
import types

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.base as base
import zandoro.lumaro.corpus as corpus
import zandoro.lumaro.tally as tally
from zandoro._types import CyFunctionType
from zandoro.config import get_option
from zandoro.framekeeper import DfManager
from zandoro.helper.tabsection import TabSection
from zandoro.widgets import Button, GlimpseHeader, GlimpseRow
from zandoro.widget_combinations import TempColumnsSelector
from conftest import HOSTILE_TEXTS, browser_message, every_dtype_frame, wait_until, corpus_names_as_imported


class NamedManager:
    """A data-frame manager as the function hints see it: a name, no tab section."""

    def get_current_df_name(self):
        return "df"


MANAGER = NamedManager()


def outlet_of(view):
    """The outlet an outlet view shows, once its function has filled it."""
    outlet = view.children[0]
    wait_until(lambda: not (len(outlet.children) == 1 and "zandoro-loading-widget" in outlet.children[0]._dom_classes))
    return outlet


def built(view, expected_children=None):
    """An analysis view once its background construction has shown its content."""
    wait_until(lambda: view.children and view.children[0] is not view.loading
               and (expected_children is None or len(view.children) == expected_children))
    return view


def content_of(reducer):
    """The single widget of a column reducer's content area, once rendered."""
    wait_until(lambda: hasattr(reducer, "content_outlet") and len(reducer.content_outlet.children) == 1
               and "zandoro-loading-widget" not in reducer.content_outlet.children[0]._dom_classes)
    return reducer.content_outlet.children[0]


def glimpse_table(df, labels=None, **kwargs):
    table = corpus.GlimpseTable(df, list(df.columns) if labels is None else labels, framekeeper=MANAGER, **kwargs)
    n = len(df.columns) if labels is None else len(labels)
    wait_until(lambda: len(table.children) == n + 1 and not any(row.loading for row in table.children[1:]))
    return table


def row_figures(row):
    return (row.name, row.dtype, row.unique_count, row.unique_percent, row.missings_count, row.missings_percent)


def expected_figures(df, label, rows=None):
    series = df[label]
    rows = len(df) if rows is None else rows
    unique, missing = series.nunique(), int(series.isna().sum())
    return (str(label), str(series.dtype), f"{unique:,}", f"{unique / rows * 100:.1f}%",
            f"{missing:,}", f"{missing / rows * 100:.1f}%")


@pytest.fixture
def summaries(monkeypatch):
    """A stand-in for zandoro.viz: the column summaries that clicks open, as (column, framekeeper, parent_tabs, shown_in)."""
    opened = []

    class ColumnSummary:
        def __init__(self, column=None, framekeeper=None, parent_tabs=None):
            self.args = (column, framekeeper, parent_tabs)

        def render_in(self, outlet):
            opened.append(self.args + (outlet,))
            return "rendered"

    module = types.ModuleType("zandoro.viz")
    module.ColumnSummary = ColumnSummary
    monkeypatch.setitem(sys.modules, "zandoro.viz", module)
    return opened


# ---------------------------------------------------------------- bindings

BINDINGS = [
    ("overview_with_target", "(df, target, outlet=None, loading=None, **kwargs)"),
    ("overview_with_preview", "(df, **kwargs)"),
    ("overview", "(df, with_preview=False, target=None, **kwargs)"),
    ("get_semantic_type", "(df)"),
    ("open_univariate_summary_callback", "(column, framekeeper, parent_tabs)"),
    ("glimpse", "(df, outlet=None, loading=None, **kwargs)"),
    ("preview", "(df, **kwargs)"),
    ("qgrid_widget", "(df, show_rows=None, **kwargs)"),
    ("columns", "(df, target=None, outlet=None, loading=None, **kwargs)"),
    ("GlimpseTable.missings", "(self, df, column)"),
    ("GlimpseTable.uniques", "(self, df, column)"),
    ("GlimpseTable.init_embeddable", "(self, df, df_column_indices, framekeeper=None, parent_tabs=None, **kwargs)"),
    ("RowsSampler.init_embeddable", "(self, df=None, max_rows=100, notification_text=None, on_render=None, **kwargs)"),
    ("RowsSampler._remove_sampling", "(self)"),
    ("RowsSampler._render", "(self)"),
    ("RowsSampler._render_wrapping_content", "(self)"),
    ("RowsSampler._render_wrapped_content", "(self)"),
    ("ColumnsReducer.init_embeddable", "(self, df=None, max_columns=100, preview_columns_selection=None, "
                                       "on_render=None, columns_name='columns', render_content_after_init=True, **kwargs)"),
    ("ColumnsReducer._selection_changed", "(self)"),
    ("ColumnsReducer._render_content", "(self)"),
    ("ColumnsList.init_embeddable", "(self, df=None, df_column_indices=None, framekeeper=None, parent_tabs=None, "
                                    "**kwargs)"),
]


@pytest.mark.parametrize("name, signature", BINDINGS, ids=[row[0] for row in BINDINGS])
def test_binding(name, signature):
    owner, _, member = name.rpartition(".")
    function = getattr(getattr(corpus, owner), member) if owner else getattr(corpus, name)
    assert str(inspect.signature(function)) == signature
    unwrapped = inspect.unwrap(function)
    assert unwrapped.__qualname__ == name and unwrapped.__module__ == "zandoro.lumaro.corpus"


@pytest.mark.parametrize("name, members", [
    ("GlimpseTable", ["missings", "uniques", "init_embeddable"]),
    ("RowsSampler", ["init_embeddable", "_remove_sampling", "_render", "_render_wrapping_content",
                     "_render_wrapped_content"]),
    ("ColumnsReducer", ["init_embeddable", "_selection_changed", "_render_content"]),
    ("ColumnsList", ["init_embeddable"]),
])
def test_view_classes(name, members):
    cls = getattr(corpus, name)
    assert cls.__bases__ == (base.AsyncEmbeddable,) and cls.__module__ == "zandoro.lumaro.corpus"
    assert [key for key, value in vars(cls).items() if type(value) is CyFunctionType] == members


def test_entry_points_are_bound_in_the_module_order():
    names = corpus_names_as_imported()
    order = ["overview_with_target", "overview_with_preview", "overview", "get_semantic_type",
             "open_univariate_summary_callback", "GlimpseTable", "RowsSampler", "ColumnsReducer", "glimpse",
             "preview", "qgrid_widget", "columns", "ColumnsList"]
    positions = [names.index(name) for name in order]
    assert positions == sorted(positions) and positions[0] > names.index("get_function_hint")


def test_notebook_calls_of_glimpse_and_columns_need_no_manager_and_guard_empty_frames():
    # user_exposed_function supplies a manager; catch_empty_df shows a notice.
    df = pd.DataFrame({"a": [1, 2]})
    for view_function in (corpus.glimpse, corpus.columns):
        outlet = outlet_of(view_function(df))
        assert outlet.children[0].description.startswith("zdo.")
        empty = view_function(df.iloc[:0])
        assert "The dataframe is empty" in empty.children[0].value


# ---------------------------------------------------------------- overview


def tab_titles(tab):
    return list(tab.titles)


def target_overview(df, target):
    """(header, tab set) of an overview with a target: the view of overview_with_target's outlet."""
    view = corpus.overview(df, target=target, framekeeper=MANAGER)
    return view.children[0].children[0].children


@pytest.mark.parametrize("kwargs", [{}, {"with_preview": True}, {"target": ""}, {"target": None}])
def test_overview_without_target(kwargs):
    view = corpus.overview(pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}), framekeeper=MANAGER, **kwargs)
    hint, tab = view.children
    assert hint.description == hint.copy_string == "zdo.plot(df)"
    assert tab_titles(tab) == ["Glimpse", "Predictor patterns", "Correlation Matrix"]
    assert tab.selected_index == 0
    glimpse_view = tab.children[0].children[0]
    assert outlet_of(glimpse_view).children[0].description == "zdo.glimpse(df)"


def test_overview_with_target_puts_the_target_first_and_shows_no_hint():
    df = pd.DataFrame({"a": [1, 2], "b": [3, 4], "target": ["x", "y"], "c": [5, 6]})
    header, tab = target_overview(df, "target")
    assert isinstance(header, widgets.HTML) and header.value == ""
    assert tab_titles(tab) == ["Glimpse", "Target", "Columns", "Predictor patterns", "Correlation Matrix"]
    reducer = outlet_of(tab.children[0].children[0]).children[3]
    table = content_of(reducer)
    wait_until(lambda: len(table.children) == 5)
    assert [row.name for row in table.children[1:]] == ["target", "a", "b", "c"]


def test_overview_with_a_target_the_frame_lacks_fails_before_any_tab():
    with pytest.raises(ValueError):
        corpus.overview(pd.DataFrame({"a": [1]}), target="missing", framekeeper=MANAGER)


def test_overview_with_preview_starts_with_the_grid():
    df = pd.DataFrame({"a": [1, 2, 3]})
    hint, tab = corpus.overview_with_preview(df, framekeeper=MANAGER).children
    assert hint.description == "zdo.plot(df)"
    assert tab_titles(tab) == ["Preview", "Glimpse", "Columns", "Predictor patterns", "Correlation Matrix"]
    preview_view = tab.children[0].children[0]
    wait_until(lambda: type(preview_view.children[0]).__name__ == "ZdoGrid")
    assert preview_view.children[0].df.equals(df)


def test_overview_tabs_are_built_on_first_selection_only(monkeypatch):
    calls = []

    def recorder(name):
        def view(*args, **kwargs):
            calls.append((name, args[1:], sorted(kwargs)))
            return widgets.HTML(name)
        return view

    monkeypatch.setattr(corpus, "patterns", recorder("patterns"), raising=False)
    monkeypatch.setattr(corpus, "correlations", recorder("correlations"), raising=False)
    monkeypatch.setattr(corpus, "_column_summary", recorder("_column_summary"), raising=False)
    df = pd.DataFrame({"a": [1, 2], "t": [0, 1]})
    tab = corpus.overview(df, framekeeper=MANAGER).children[1]
    assert calls == []
    tab.selected_index = 2
    assert calls == [("correlations", (None,), ["framekeeper"])]
    tab.selected_index = 1
    tab.selected_index = 2
    assert [name for name, *_ in calls] == ["correlations", "patterns"]

    calls.clear()
    tab = target_overview(df, "t")[1]
    for index in (1, 3, 4):
        tab.selected_index = index
    assert calls == [("_column_summary", ("t",), ["framekeeper"]), ("patterns", ("t",), ["framekeeper"]),
                     ("correlations", ("t",), ["framekeeper"])]


@pytest.mark.parametrize("name, title, index", [
    ("patterns", "Predictor patterns", 1),
    ("correlations", "Correlation Matrix", 2),
])
def test_overview_tab_of_a_view_the_module_lacks_shows_a_notice(monkeypatch, name, title, index):
    monkeypatch.delattr(corpus, name, raising=False)
    tab = corpus.overview(pd.DataFrame({"a": [1]}), framekeeper=MANAGER).children[1]
    tab.selected_index = index
    notice = tab.children[index].children[0]
    assert f"<b>{title}</b> is not available yet" in notice.value and "info" in notice.value


def test_overview_target_tab_without_the_column_summary_shows_a_notice(monkeypatch):
    monkeypatch.delattr(corpus, "_column_summary", raising=False)
    tab = target_overview(pd.DataFrame({"a": [1], "t": [2]}), "t")[1]
    tab.selected_index = 1
    assert "<b>Target</b> is not available yet" in tab.children[1].children[0].value


# ---------------------------------------------------------------- glimpse


def test_glimpse_layout():
    df = pd.DataFrame(np.zeros((1_234_567, 12), dtype="int8"))
    outlet = outlet_of(corpus.glimpse(df, framekeeper=MANAGER, parent_tabs="tabs"))
    hint, heading, spacer, reducer, spacer_again, note = outlet.children
    assert hint.description == "zdo.glimpse(df)"
    assert heading.value == "<h4>1,234,567 rows and 12 columns</h4>"
    assert spacer is spacer_again and "zandoro-vspace-md" in spacer._dom_classes
    assert isinstance(reducer, corpus.ColumnsReducer)
    assert "Click on a row for column details." in note.value and "zandoro-notification-info" in note.value
    table = content_of(reducer)
    assert isinstance(table, corpus.GlimpseTable)
    wait_until(lambda: len(table.children) == 13)
    assert isinstance(table.children[0], GlimpseHeader)


def test_glimpse_without_a_manager_in_its_options_leaves_the_hint_out():
    view = base.embeddable_with_outlet_async(inspect.unwrap(corpus.glimpse))(pd.DataFrame({"a": [1]}))
    outlet = outlet_of(view)
    heading, spacer, reducer, _, note = outlet.children
    assert heading.value == "<h4>1 row and 1 column</h4>"
    assert isinstance(content_of(reducer), corpus.GlimpseTable)


@pytest.mark.parametrize("shape, heading", [
    ((1, 1), "<h4>1 row and 1 column</h4>"),
    ((2, 1), "<h4>2 rows and 1 column</h4>"),
    ((1, 3), "<h4>1 row and 3 columns</h4>"),
    ((1001, 2), "<h4>1,001 rows and 2 columns</h4>"),
])
def test_glimpse_heading_counts_rows_and_columns_in_words(shape, heading):
    df = pd.DataFrame(np.zeros(shape))
    assert outlet_of(corpus.glimpse(df, framekeeper=MANAGER)).children[1].value == heading


def test_overview_without_a_manager_leaves_its_hint_out():
    view = corpus.overview(pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}))
    (tab,) = view.children
    assert tab_titles(tab) == ["Glimpse", "Predictor patterns", "Correlation Matrix"]


def test_glimpse_rows_of_every_dtype_equal_pandas():
    df = every_dtype_frame()
    df["all missing"] = np.nan
    df["constant"] = "same"
    table = glimpse_table(df)
    for label, row in zip(df.columns, table.children[1:]):
        assert isinstance(row, GlimpseRow) and row_figures(row) == expected_figures(df, label)
        assert (row.loading, row.sample_size) == (False, "10,000")


JSON_LIKE = pd.DataFrame({
    "id": [1, 2, 3, 4, 5, 6],
    "tags": [["a"], ["b", "c"], [], ["a"], None, ["b", "c"]],
    "meta": [{"k": 1, "v": [1]}, {"v": [1], "k": 1}, {"k": 2}, None, None, {"k": 2}],
    "name": list("uvwxyz"),
})


def test_columns_of_lists_and_dicts_are_counted_and_every_other_row_stays():
    table = glimpse_table(JSON_LIKE)
    rows = [row_figures(row) for row in table.children[1:]]
    assert rows == [
        expected_figures(JSON_LIKE, "id"),
        ("tags", "object", "3", "50.0%", "1", "16.7%"),   # ["a"], ["b", "c"], []
        ("meta", "object", "2", "33.3%", "2", "33.3%"),   # key order does not matter
        expected_figures(JSON_LIKE, "name"),
    ]
    for label in ("tags", "meta"):
        # as many values as the column summary counts
        assert corpus.GlimpseTable.uniques(None, JSON_LIKE, label)[0] == corpus.category_count(JSON_LIKE[label])


class NoHash:
    """A value without a hash and without a hashable form."""

    __hash__ = None

    def __eq__(self, other):
        return self is other


def test_a_column_whose_values_cannot_be_counted_says_so_in_its_row():
    df = pd.DataFrame({"odd": [NoHash(), NoHash(), None], "n": [1, 2, 2]})
    table = glimpse_table(df)
    odd, n = table.children[1:]
    assert row_figures(odd) == ("odd", "object", "not countable", "", "1", "33.3%")
    assert row_figures(n) == expected_figures(df, "n")
    assert corpus.GlimpseTable.uniques(None, df, "odd") == (None, None)


def test_long_frame_with_a_column_of_lists_turns_exact():
    n = 10_001
    df = pd.DataFrame({"tags": [[i % 7] for i in range(n)], "odd": [NoHash()] + [None] * (n - 1), "i": range(n)})
    table = glimpse_table(df)
    tags, odd, i = table.children[1:]
    assert row_figures(tags) == ("tags", "object", "7", "0.1%", "0", "0.0%")
    assert row_figures(odd) == ("odd", "object", "not countable", "", "10,000", "100.0%")
    assert row_figures(i) == expected_figures(df, "i")


def test_all_missing_column_shows_no_distinct_value():
    table = glimpse_table(pd.DataFrame({"x": [None] * 4}, dtype=object))
    assert row_figures(table.children[1])[2:] == ("0", "0.0%", "4", "100.0%")


def test_frame_of_exactly_ten_thousand_rows_is_not_sampled(monkeypatch):
    calls = []
    real = tally.counts
    monkeypatch.setattr(tally, "counts", lambda df, *args, **kwargs: calls.append(len(df)) or real(df, *args, **kwargs))
    df = pd.DataFrame({"a": np.arange(10_000)})
    table = glimpse_table(df)
    assert calls == [10_000]
    assert row_figures(table.children[1]) == expected_figures(df, "a")


def test_long_frame_shows_sampled_figures_first_then_exact_ones_in_column_order(monkeypatch):
    exact_phase = threading.Event()
    real = tally.counts
    updates = []

    def counts(df, positions=None, on_column=None, **kwargs):
        if on_column is None:
            return real(df, positions, **kwargs)
        exact_phase.wait(20)

        def recorded(k, distinct, missing):
            updates.append(k)
            return on_column(k, distinct, missing)
        return real(df, positions, on_column=recorded, **kwargs)

    monkeypatch.setattr(tally, "counts", counts)
    n = 10_001
    df = pd.DataFrame({"id": np.arange(n), "half": np.where(np.arange(n) % 2, np.nan, 1.0), "s": ["x"] * n})
    table = corpus.GlimpseTable(df, ["id", "half", "s"], framekeeper=MANAGER)
    wait_until(lambda: len(table.children) == 4)
    sample = df.take(np.random.RandomState(get_option("global.random_seed")).choice(n, size=10_000))
    for label, row in zip(df.columns, table.children[1:]):
        assert row_figures(row) == expected_figures(sample, label)
        assert row.loading is True and row.sample_size == "10,000"
    # drawn with replacement: an all-distinct column shows fewer than 10,000 values at first
    assert int(table.children[1].unique_count.replace(",", "")) < 10_000

    exact_phase.set()
    wait_until(lambda: not any(row.loading for row in table.children[1:]))
    assert updates == [0, 1, 2]
    for label, row in zip(df.columns, table.children[1:]):
        assert row_figures(row) == expected_figures(df, label)
    assert table.children[1].unique_count == "10,001"


def test_failure_of_the_exact_counts_is_shown(monkeypatch):
    real = tally.counts

    def counts(df, positions=None, on_column=None, **kwargs):
        if on_column is None:
            return real(df, positions, **kwargs)
        on_column(0, 1, 0)
        raise RuntimeError("counting failed")

    monkeypatch.setattr(tally, "counts", counts)
    table = corpus.GlimpseTable(pd.DataFrame({"a": range(10_001), "b": 0}), ["a", "b"], framekeeper=MANAGER)
    wait_until(lambda: "counting failed" in str(getattr(table.children[0], "value", "")))


def test_same_seed_gives_the_same_first_figures(monkeypatch):
    real = tally.counts
    # the exact counts never come: the rows keep their first figures
    monkeypatch.setattr(tally, "counts", lambda df, positions=None, on_column=None, **kwargs:
                        real(df, positions, **kwargs) if on_column is None else [])
    df = pd.DataFrame({"v": np.random.default_rng(0).integers(0, 3000, 20_000)})

    def first_figures():
        table = corpus.GlimpseTable(df, ["v"], framekeeper=MANAGER)
        wait_until(lambda: len(table.children) == 2)
        return row_figures(table.children[1])

    assert first_figures() == first_figures() != expected_figures(df, "v")


def test_number_label_and_duplicate_labels():
    df = pd.DataFrame([[1, 1, 2], [1, 2, 3]], columns=[3, "d", "d"])
    table = glimpse_table(df)
    assert [row_figures(row)[:3] for row in table.children[1:]] == [("3", "int64", "1"), ("d", "int64", "2"),
                                                                     ("d", "int64", "2")]
    # the second "d" column is the one counted for the second "d" row
    assert table.children[3].unique_count == "2" and df.iloc[:, 2].nunique() == 2


def test_label_the_frame_lacks_stops_the_build_after_the_rows_before_it():
    table = corpus.GlimpseTable(pd.DataFrame({"a": [1], "b": [2]}), ["a", "nope", "b"], framekeeper=MANAGER)
    wait_until(lambda: "KeyError" in str(getattr(table.children[0], "value", "")))


@pytest.mark.parametrize("method, column, expected", [
    ("uniques", "a", (2, 50.0)),
    ("missings", "a", (1, 25.0)),
    ("uniques", "s", (1, 25.0)),
    ("missings", "s", (3, 75.0)),
])
def test_uniques_and_missings(method, column, expected):
    df = pd.DataFrame({"a": [1.0, 2.0, np.nan, 2.0], "s": pd.Series(["x", None, None, None], dtype="str")})
    assert getattr(corpus.GlimpseTable, method)(None, df, column) == expected


def test_glimpse_row_click_opens_the_summary_of_its_column(summaries):
    df = pd.DataFrame({3: [1, 2], "b": ["x", "y"]})
    table = corpus.GlimpseTable(df, [3, "b"], framekeeper=MANAGER, parent_tabs="the tabs")
    wait_until(lambda: len(table.children) == 3)
    browser_message(table.children[1], {"type": "on_click"})
    browser_message(table.children[2], {"type": "on_click"})
    assert summaries == [("3", MANAGER, "the tabs", "the tabs"), ("b", MANAGER, "the tabs", "the tabs")]


@pytest.mark.parametrize("not_yet, error", [
    (None, ModuleNotFoundError),  # the module cannot be imported yet
    (types.ModuleType("zandoro.viz"), AttributeError),  # the module is there, its ColumnSummary not yet
])
def test_click_callback_made_before_the_summary_module_is_there_imports_it_at_the_click(
        summaries, monkeypatch, not_yet, error):
    monkeypatch.setitem(sys.modules, "zandoro.viz", not_yet)
    callback = corpus.open_univariate_summary_callback("a", MANAGER, "tabs")
    with pytest.raises(error):
        callback(object())
    monkeypatch.undo()
    fake = types.ModuleType("zandoro.viz")
    opened = []
    fake.ColumnSummary = lambda **kwargs: types.SimpleNamespace(render_in=lambda tabs: opened.append((kwargs, tabs)))
    monkeypatch.setitem(sys.modules, "zandoro.viz", fake)
    callback(object())
    assert opened == [({"column": "a", "framekeeper": MANAGER, "parent_tabs": "tabs"}, "tabs")]


@pytest.mark.parametrize("view_function, children", [(corpus.glimpse, 7), (corpus.columns, 3)])
def test_notebook_call_without_tab_bar_brings_one_for_the_summaries(summaries, view_function, children):
    df = pd.DataFrame({"a": [1, 2]})
    manager = DfManager(df)
    outlet = outlet_of(view_function(df, framekeeper=manager))
    tab_bar = outlet.children[-1]
    assert isinstance(tab_bar, TabSection) and len(outlet.children) == children
    assert manager.tab_section is tab_bar
    rows = content_of(outlet.children[-2 if view_function is corpus.columns else 3])
    if view_function is corpus.glimpse:
        wait_until(lambda: len(rows.children) == 2)
    else:  # its loader stands first until the summaries are drawn
        wait_until(lambda: rows.children and isinstance(rows.children[0], widgets.VBox))
    clickable = rows.children[1] if view_function is corpus.glimpse else rows.children[0].children[0]
    if view_function is corpus.glimpse:
        browser_message(clickable, {"type": "on_click"})
    else:
        clickable.click()
    assert summaries == [("a", manager, tab_bar, tab_bar)]


def test_notebook_call_uses_the_tab_section_the_manager_has(summaries):
    df = pd.DataFrame({"a": [1, 2]})
    manager = DfManager(df)
    section = TabSection(manager)
    outlet = outlet_of(corpus.glimpse(df, framekeeper=manager))
    assert len(outlet.children) == 6 and manager.tab_section is section
    table = content_of(outlet.children[3])
    wait_until(lambda: len(table.children) == 2)
    browser_message(table.children[1], {"type": "on_click"})
    assert summaries == [("a", manager, section, section)]


def widgets_under(root):
    found, stack = [], [root]
    while stack:
        widget = stack.pop()
        found.append(widget)
        stack.extend(getattr(widget, "children", ()) or ())
    return found


def shown_under(root, test, what):
    """The first widget under ``root`` that passes ``test``, once one is there."""
    wait_until(lambda: any(test(w) for w in widgets_under(root)), what=what)
    return next(w for w in widgets_under(root) if test(w))


def described(text):
    return lambda widget: getattr(widget, "description", None) == text


def tab_titled(title):
    return lambda widget: isinstance(widget, widgets.Tab) and title in list(widget.titles)


def test_details_opened_from_the_patterns_tab_of_a_notebook_overview_stay_in_that_tab():
    # The glimpse, built first, brings its tab bar below itself in the Glimpse tab; the
    # comparison of a heat-map tile opened in the Predictor patterns tab brings its own.
    from plotly.callbacks import Points

    df = pd.DataFrame({"a": np.arange(40) % 5, "b": np.arange(40) * 1.5, "c": list("xyzw") * 10})
    manager = DfManager(df)
    _hint, tab = corpus.plot(df, framekeeper=manager).children[0].children
    glimpse_tabs = shown_under(tab.children[0], lambda w: isinstance(w, TabSection), "the glimpse's tab bar")
    tab.selected_index = 1
    page = tab.children[1]
    shown_under(page, described("Execute"), "the patterns' Execute button").click()
    figure = shown_under(page, lambda w: type(w).__name__ == "FigureWidget", "the score heat map")
    figure.data[0]._dispatch_on_click(Points(point_inds=[0], xs=["a"], ys=["b"], trace_index=0), None)
    pair = shown_under(page, tab_titled("b"), "the comparison of the tile")
    pair.selected_index = list(pair.titles).index("b")
    summary = shown_under(page, tab_titled("Predictors"), "the summary of b")
    summary.selected_index = list(summary.titles).index("Predictors")
    shown_under(page, described("show details"), "the predictors of b").click()

    assert glimpse_tabs.windows == []
    opened = [w for w in widgets_under(page) if isinstance(w, TabSection) and w.windows]
    assert len(opened) == 1 and type(opened[0].windows[0].tab_viewable).__name__ == "RelateColumns"


def test_the_columns_tab_of_an_overview_with_target_opens_summaries_below_its_own_list(summaries):
    df = pd.DataFrame({"a": [1, 2], "t": [0, 1]})
    manager = DfManager(df)
    _header, tab = corpus.overview(df, target="t", framekeeper=manager).children[0].children[0].children
    glimpse_tabs = shown_under(tab.children[0], lambda w: isinstance(w, TabSection), "the glimpse's tab bar")
    tab.selected_index = 2
    page = tab.children[2]
    columns_tabs = shown_under(page, lambda w: isinstance(w, TabSection), "the columns' tab bar")
    shown_under(page, described("show 'a'"), "the column buttons").click()
    assert columns_tabs is not glimpse_tabs
    assert summaries == [("a", manager, columns_tabs, columns_tabs)]


@pytest.mark.parametrize("dtype, semantic", [
    ("int64", "numeric"), ("float64", "numeric"), ("timedelta64[ns]", "numeric"), ("timedelta64[s]", "numeric"),
    ("datetime64[ns]", "datetime"), ("datetime64[us]", "datetime"), ("bool", "categorical"),
    ("object", "categorical"), ("int32", "categorical"), ("float32", "categorical"), ("str", "categorical"),
    ("category", "categorical"), ("Int64", "categorical"), ("datetime64[ns, UTC]", "categorical"),
])
def test_semantic_type(dtype, semantic):
    df = pd.DataFrame({"a": pd.Series([], dtype=dtype), "b": pd.Series([], dtype="int64")})
    assert corpus.get_semantic_type(df) == [semantic, "numeric"]


# ---------------------------------------------------------------- row sampler


def sampler(df, **kwargs):
    frames = []

    def on_render(frame):
        frames.append(frame)
        return widgets.HTML(f"{len(frame)} rows")

    view = corpus.RowsSampler(df=df, on_render=on_render, **kwargs)
    wait_until(lambda: frames and view.wrapped_content_outlet.children
               and isinstance(view.wrapped_content_outlet.children[0], widgets.HTML)
               and "rows" in view.wrapped_content_outlet.children[0].value)
    return view, frames


@pytest.mark.parametrize("rows, kwargs, sampled, text", [
    (100, {}, False, None),
    (101, {}, True, "Your dataframe has more than 100 rows which leads to long loading times. "
                    "Therefore, we randomly sampled 100 rows."),
    (10_001, {"max_rows": 10_000}, True, "Your dataframe has more than 10,000 rows which leads to long loading times. "
                                         "Therefore, we randomly sampled 10,000 rows."),
    (10_000, {"max_rows": 10_000}, False, None),
    (5, {"max_rows": 3, "notification_text": ""}, True, ""),
    (5, {"max_rows": 3, "notification_text": "<b>Sampled</b>", "unused": 1}, True, "<b>Sampled</b>"),
])
def test_sampler_states(rows, kwargs, sampled, text):
    df = pd.DataFrame({"a": range(rows)})
    view, frames = sampler(df, **kwargs)
    limit = kwargs.get("max_rows", 100)
    assert view.sample_df is sampled
    if not sampled:
        assert frames == [df] and frames[0] is df
        assert list(view.children) == [view.wrapped_content_outlet]
        return
    notice, button, line_break, outlet = view.children
    assert view.notification_text == text and text in notice.value and "zandoro-notification-warning" in notice.value
    assert isinstance(button, Button) and button.description == "Remove sampling"
    assert line_break.value == "<br>" and outlet is view.wrapped_content_outlet
    assert outlet.layout.min_height == "250px"
    expected = df.sample(n=limit, replace=False, random_state=get_option("global.random_seed"))
    assert frames[0].equals(expected) and list(frames[0].index) == list(expected.index)


def test_remove_sampling_renders_the_whole_frame_and_never_samples_again():
    df = pd.DataFrame({"a": range(150)})
    view, frames = sampler(df)
    view.children[1].click()
    assert frames[-1] is df and list(view.children) == [view.wrapped_content_outlet]
    assert view.wrapped_content_outlet.children[0].value == "150 rows"
    view._render()
    assert frames[-1] is df and list(view.children) == [view.wrapped_content_outlet]


def test_two_samplers_with_one_seed_pass_identical_samples():
    df = pd.DataFrame({"a": range(1000)})
    first, second = sampler(df)[1][0], sampler(df)[1][0]
    assert first.equals(second) and list(first.index) == list(second.index)


def test_sampled_render_that_ends_after_remove_sampling_does_not_replace_the_whole_frame_view(background):
    gate = threading.Event()
    df = pd.DataFrame({"a": range(150)})

    def on_render(frame):
        if len(frame) == 100:
            gate.wait(60)  # the sampled render is still running ...
        return widgets.HTML(f"{len(frame)} rows")

    view = corpus.RowsSampler(df=df, on_render=on_render)
    wait_until(lambda: len(view.children) == 4)
    view._remove_sampling()  # ... when the user asks for the whole frame
    assert view.wrapped_content_outlet.children[0].value == "150 rows"
    gate.set()
    background.join()
    assert view.wrapped_content_outlet.children[0].value == "150 rows"


class HeldLoaders:
    """get_loading_widget of the analysis module, held back on the background thread: the
    render that the view's construction starts stops where it asks for its loader, until
    ``release()``."""

    def __init__(self, monkeypatch):
        self.asked = threading.Event()
        self.gate = threading.Event()
        real = corpus.get_loading_widget

        def held():
            if threading.current_thread() is not threading.main_thread():
                self.asked.set()
                self.gate.wait(60)
            return real()

        monkeypatch.setattr(corpus, "get_loading_widget", held)

    def release(self):
        self.gate.set()


def sampler_removing_sampling():
    view = corpus.RowsSampler(df=pd.DataFrame({"a": range(150)}), on_render=lambda frame: widgets.HTML(f"{len(frame)} rows"))
    return view, "wrapped_content_outlet", view._remove_sampling, "150 rows"


def reducer_choosing_a_column():
    view = corpus.ColumnsReducer(df=pd.DataFrame({"a": [1], "b": [2]}),
                                 on_render=lambda labels: widgets.HTML(f"{len(labels)} columns"))

    def choose():
        view.selected_columns.set_selection({"type": "column_names", "value": ["a"]})
        view._render_content()

    return view, "content_outlet", choose, "1 columns"


@pytest.mark.parametrize("make", [sampler_removing_sampling, reducer_choosing_a_column])
def test_a_render_held_back_before_its_loader_never_leaves_the_view_loading(monkeypatch, background, make):
    # The render that the construction starts in the background waits for its
    # loader while the user's own render runs and ends; then it goes on.  The
    # view must end with the user's result, never with a loader that stays.
    loaders = HeldLoaders(monkeypatch)
    view, outlet_name, user_action, expected = make()
    assert loaders.asked.wait(60)  # the construction made the outlet before it asked
    user_action()
    outlet = getattr(view, outlet_name)
    assert outlet.children[0].value == expected
    loaders.release()
    background.join()
    (shown,) = outlet.children
    assert "zandoro-loading-widget" not in shown._dom_classes and shown.value == expected


def test_failing_render_leaves_the_loading_indicator_and_the_warning():
    def on_render(frame):
        raise RuntimeError("boom")

    view = corpus.RowsSampler(df=pd.DataFrame({"a": range(200)}), on_render=on_render)
    wait_until(lambda: "boom" in str(getattr(view.children[0], "value", "")))


# ---------------------------------------------------------------- column reducer


def reducer(n_columns, **kwargs):
    rendered = []

    def on_render(labels):
        rendered.append(list(labels))
        return widgets.HTML(f"{len(labels)} columns")

    df = pd.DataFrame([[0] * n_columns], columns=[f"c{k}" for k in range(n_columns)])
    kwargs.setdefault("max_columns", 100)
    view = corpus.ColumnsReducer(df=df, on_render=on_render, **kwargs)
    wait_until(lambda: view.children and view.children[0] is not view.loading)
    if kwargs.get("render_content_after_init", True):
        wait_until(lambda: rendered)
    return view, rendered, df


def show_line(view):
    return next(child for child in view.children if isinstance(child, widgets.HBox))


@pytest.mark.parametrize("n_columns, kwargs, warning, entries, first_labels", [
    (100, {}, None, ["[All columns]"], 100),
    (101, {}, "more than 100 columns.", ["[All columns]", "[First 100 columns]", "[Last 100 columns]"], 100),
    (60, {"max_columns": 50}, "more than 50 columns.", ["[All columns]", "[First 100 columns]", "[Last 100 columns]"],
     60),
    (101, {"columns_name": "numeric columns"}, "more than 100 numeric columns.", None, 100),
])
def test_reducer_threshold(n_columns, kwargs, warning, entries, first_labels):
    view, rendered, df = reducer(n_columns, **kwargs)
    if warning is None:
        label_line, medium, outlet = view.children
    else:
        notice, small, label_line, medium, outlet = view.children
        assert notice.value.endswith("<b>Please note:</b> This component has a long loading time for " + warning
                                     + "</div>")
        assert "zandoro-vspace-sm" in small._dom_classes
    assert "zandoro-vspace-md" in medium._dom_classes and outlet is view.content_outlet
    assert rendered == [list(df.columns[:first_labels])]
    assert content_of(view).value == f"{first_labels} columns"
    selector = view.selected_columns
    assert isinstance(selector, TempColumnsSelector)
    if entries is not None:
        assert [option for option in selector._options if option.startswith("[")] == entries
        assert selector.get_selection() == {"type": entries[1] if len(entries) > 1 else entries[0]}


def test_reducer_show_line():
    view, _, _ = reducer(3)
    label, selector, button = show_line(view).children
    assert label.value == "Show" and "zandoro-element-next-to-choicebox" in label._dom_classes
    assert selector is view.selected_columns
    assert button.description == "Update" and "zandoro-button-secondary" in button._dom_classes
    assert "zandoro-element-next-to-choicebox" in button._dom_classes
    assert "zandoro-overflow-visible" in show_line(view)._dom_classes


def test_reducer_renders_on_the_button_only():
    view, rendered, df = reducer(5)
    view.selected_columns.set_selection({"type": "column_names", "value": ["c1", "c3"]})
    assert rendered == [list(df.columns)] and content_of(view).value == "5 columns"
    show_line(view).children[2].click()
    assert rendered[-1] == ["c1", "c3"] and content_of(view).value == "2 columns"


def test_reducer_with_nothing_selected_asks_for_columns():
    view, rendered, _ = reducer(5)
    view.selected_columns.set_selection({"type": "column_names", "value": ["c1"]})
    view.selected_columns.value = []  # the user removes the last chosen name
    show_line(view).children[2].click()
    assert view.content_outlet.children[0].value == "Please select some columns"
    assert len(rendered) == 1


def test_reducer_that_waits_for_execute():
    view, rendered, df = reducer(4, render_content_after_init=False)
    button = show_line(view).children[2]
    assert button.description == "Execute" and "zandoro-button-primary" in button._dom_classes
    assert view.content_outlet.children == () and rendered == []
    button.click()
    assert rendered == [list(df.columns)]


def test_reducer_restores_a_stored_selection_and_falls_back_when_its_names_are_gone():
    view, rendered, _ = reducer(4, preview_columns_selection={"type": "column_names", "value": ["c2"]})
    assert rendered == [["c2"]]
    view, rendered, df = reducer(4, preview_columns_selection={"type": "column_names", "value": ["gone"]})
    assert rendered == [list(df.columns)]


def test_reducer_keeps_the_newest_render(background):
    gate = threading.Event()
    shown = []

    def on_render(labels):
        if not shown:
            shown.append("first")
            gate.wait(60)  # the first render is slow ...
        return widgets.HTML(f"{len(labels)} columns")

    df = pd.DataFrame({"a": [1], "b": [2]})
    view = corpus.ColumnsReducer(df=df, on_render=on_render)
    wait_until(lambda: shown)
    view.selected_columns.set_selection({"type": "column_names", "value": ["a"]})
    view._render_content()  # ... and the user's press ends first
    assert view.content_outlet.children[0].value == "1 columns"
    gate.set()
    background.join()
    assert view.content_outlet.children[0].value == "1 columns"


# ---------------------------------------------------------------- columns list


@pytest.fixture
def contents(monkeypatch):
    """Every set_content of a columns list, as (progress value or None, button texts)."""
    record = []
    real = base._View.set_content

    def spy(self, *content):
        if isinstance(self, corpus.ColumnsList):
            progress = next((w.value for w in content if isinstance(w, widgets.FloatProgress)), None)
            boxes = [w for w in content if isinstance(w, widgets.VBox)]
            record.append((progress, [b.description for b in boxes[0].children] if boxes else None))
        real(self, *content)

    monkeypatch.setattr(base._View, "set_content", spy)
    return record


def columns_list(labels, **kwargs):
    view = corpus.ColumnsList(pd.DataFrame(), df_column_indices=labels, framekeeper=MANAGER, **kwargs)
    wait_until(lambda: view.children and isinstance(view.children[0], widgets.VBox))
    return view


@pytest.mark.parametrize("n, refreshes", [
    (9, []),
    (10, [(0.9, 10)]),
    (25, [(0.36, 10), (0.76, 20)]),
])
def test_columns_list_shows_progress_every_tenth_button(contents, n, refreshes):
    view = columns_list([f"c{k}" for k in range(n)])
    contents = contents[1:]  # the loading indicator of the view base comes first
    assert contents[0] == (0.0, None)
    middle = [(round(progress, 2), len(texts)) for progress, texts in contents[1:-1]]
    assert middle == refreshes
    assert contents[-1] == (None, [f"show 'c{k}'" for k in range(n)])
    assert len(view.children) == 1


def test_columns_list_buttons(summaries):
    view = columns_list([3, "it's", "a"], parent_tabs="tabs")
    buttons = view.children[0].children
    assert [b.description for b in buttons] == ["show '3'", "show 'it's'", "show 'a'"]
    assert all(b.icon == "external-link" and b.layout.width == "200px" for b in buttons)
    assert all("zandoro-button-secondary" in b._dom_classes for b in buttons)
    buttons[0].click()
    assert summaries == [(3, MANAGER, "tabs", "tabs")]


def test_columns_list_of_no_labels_is_an_empty_box():
    view = columns_list([])
    assert view.children[0].children == ()


@pytest.mark.parametrize("target, hint", [
    (None, "zdo.columns(df)"),
    ("", "zdo.columns(df)"),
    (0, "zdo.columns(df)"),
    ("t", "zdo.columns(df, target='t')"),
    (5, "zdo.columns(df, target=5)"),
])
def test_columns_view(target, hint):
    df = pd.DataFrame({"a": [1], "t": [2], 5: [3]})
    outlet = outlet_of(corpus.columns(df, target=target, framekeeper=MANAGER, parent_tabs="tabs"))
    copy_button, wrapper = outlet.children
    assert copy_button.description == hint
    listed = content_of(wrapper)
    wait_until(lambda: listed.children and isinstance(listed.children[0], widgets.VBox))
    assert [b.description for b in listed.children[0].children] == ["show 'a'", "show 't'", "show '5'"]


@pytest.mark.parametrize("target", HOSTILE_TEXTS)
def test_columns_hint_writes_the_target_as_a_literal(target):
    df = pd.DataFrame({target: [1]})
    outlet = outlet_of(corpus.columns(df, target=target, framekeeper=MANAGER, parent_tabs="tabs"))
    call = ast.parse(outlet.children[0].copy_string, mode="eval").body
    assert ast.literal_eval(call.keywords[0].value) == target


def error_shown(view):
    """The text of the error a background view shows in place of its content."""
    wait_until(lambda: "zandoro-notification-error" in str(getattr(view.children[0], "value", "")))
    return view.children[0].value


def test_columns_with_a_target_the_frame_lacks():
    shown = error_shown(corpus.columns(pd.DataFrame({"a": [1]}), target="t", framekeeper=MANAGER))
    assert "Exception: Target column t is not included in the dataframe columns Index(['a']" in shown


@pytest.mark.parametrize("keyword", ["max_columns", "on_render"])
def test_columns_rejects_a_pass_through_keyword_it_sets_itself(keyword):
    shown = error_shown(corpus.columns(pd.DataFrame({"a": [1]}), framekeeper=MANAGER, **{keyword: 5}))
    assert "TypeError" in shown and "multiple values for keyword argument" in shown and keyword in shown


# ---------------------------------------------------------------- grid preview


@pytest.mark.parametrize("rows, show_rows, height", [
    (0, None, 2), (3, None, 5), (10, None, 12), (1000, None, 12), (5, 0, 2), (5, 30, 32),
])
def test_grid_height(rows, show_rows, height):
    grid = corpus.qgrid_widget(pd.DataFrame({"a": range(rows)}), show_rows=show_rows, anything=1)
    options = grid.grid_options
    assert (options["minVisibleRows"], options["maxVisibleRows"]) == (height, height)
    assert (options["forceFitColumns"], options["editable"], options["enableColumnReorder"]) == (False, True, True)
    assert grid.show_toolbar is False


def test_preview_passes_no_option_to_the_grid():
    view = corpus.preview(pd.DataFrame({"a": range(1000)}), show_rows=30)
    wait_until(lambda: type(view.children[0]).__name__ == "ZdoGrid")
    assert view.children[0].grid_options["maxVisibleRows"] == 12


def test_grid_reaches_the_grid_module_through_the_module_name(monkeypatch):
    calls = []
    monkeypatch.setattr(corpus.qgrid, "show_grid", lambda df, **kwargs: calls.append(kwargs) or "grid")
    assert corpus.qgrid_widget(pd.DataFrame({"a": [1]})) == "grid"
    assert calls == [{"show_toolbar": False, "grid_options": {
        "forceFitColumns": False, "editable": True, "enableColumnReorder": True, "minVisibleRows": 3,
        "maxVisibleRows": 3}}]
