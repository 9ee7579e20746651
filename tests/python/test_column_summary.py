"""The column summary: bindings, data-type predicates and distinct counts, the entry
points, the summary view with its function hint and data-type dispatch, the frame
around every distribution view, the small summary table, the tab set, the
missing-values view, the over-time view and the boolean, datetime and unsupported
distribution views."""

import ast
import html
import inspect
import re
import threading

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.base as base
import zandoro.lumaro.corpus as corpus
from zandoro._types import CyFunctionType
from zandoro.config import get_option, set_option, reset_option
from conftest import HOSTILE_TEXTS, every_dtype_frame, corpus_names_as_imported
from summary_support import (
    Gate, NamedManager, Recorder, background_color, bar_colour, bar_width, header_cells, of_type, outlet_of, rendered,
    shown_cells, styled, texts, views, wait_until, walk,
)

# ---------------------------------------------------------------- bindings


def decorators_of(function):
    """The decorator stack of a bound name, outer first, and the function it wraps."""
    stack = []
    while hasattr(function, "__wrapped__"):
        code = getattr(function, "__code__", None)
        layer = code.co_qualname.split(".<locals>")[0] if code else "high_level_function"
        if layer != "log_function":  # high_level_function logs through it
            stack.append(layer)
        function = function.__wrapped__
    return stack, function


OUTLET = "outlet=None, loading=None, **kwargs"
BINDINGS = [
    ("missing_values_count", "(df, series_name, **kwargs)", []),
    ("percent_of_max", "(value_list, max_value, **kwargs)", []),
    ("fill_background", "(data, color='yellow', **kwargs)", []),
    ("missing_values", f"(df, series_name, {OUTLET})",
     ["high_level_function", "reads_nan_as_missing", "embeddable_with_outlet_async"]),
    ("decimals", "(ratio, digits=3, **kwargs)", []),
    ("percent_string", "(ratio, **kwargs)", []),
    ("missing_values_rows", "(df, series_name, **kwargs)", []),
    ("unique_values", f"(df, series_name, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("column_numeric_distribution", f"(df, series_name, target=None, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("numeric_value_counts", f"(df, series_name, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("column_object_distribution", f"(df, series_name, target=None, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("selectable_qwidget", "(df, filter_column, result_callback)", ["embeddable_plain_blocking"]),
    ("show_embeddable_on_subset",
     "(full_df, column_in_full_df, filter_df, column_in_filter_df, subset_embeddable, **kwargs)",
     ["embeddable_plain_blocking"]),
    ("generic_column_summary_tabbed", f"(df, series_name, summary_function, target=None, {OUTLET})",
     ["embeddable_with_outlet_blocking"]),
    ("column_small_summary", f"(df, series_name, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("column_boolean_distribution", f"(df, series_name, target=None, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("unsupported_dtype_distribution", f"(df, series_name, target=None, {OUTLET})",
     ["embeddable_with_outlet_blocking"]),
    ("generic_summary", "(column_distribution_function, **kwargs)", []),
    ("numeric_stats", "(df, series_name, **kwargs)", []),
    ("numeric_stats_dense", f"(df, series_name, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("numeric_dist_stats_df", "(df, series_name, **kwargs)", []),
    ("numeric_pos_neg_stats_df", "(df, series_name, **kwargs)", []),
    ("title_columns_widget", "(title, contents, **kwargs)", []),
    ("numeric_dist_stats", "(df, series_name, **kwargs)", []),
    ("numeric_pos_neg_stats", "(df, series_name, **kwargs)", []),
    ("unique_values_base", "(df, series_name, sort_by_count=True, values_ascending=True, **kwargs)", []),
    ("numeric_extreme", "(df, series_name, ascending, **kwargs)", []),
    ("numeric_smallest", f"(df, series_name, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("numeric_largest", f"(df, series_name, {OUTLET})", ["embeddable_with_outlet_blocking"]),
    ("category_count", "(series, **kwargs)", []),
    ("is_dtype_object", "(series, **kwargs)", []),
    ("is_dtype_float", "(series, **kwargs)", []),
    ("is_dtype_integer", "(series, **kwargs)", []),
    ("is_dtype_datetime", "(series, **kwargs)", []),
    ("is_dtype_timedelta", "(series, **kwargs)", []),
    ("is_binary", "(series, **kwargs)", []),
    ("is_numeric", "(series, **kwargs)", []),
    ("is_object", "(series, **kwargs)", []),
    ("column_summary", "(*args, **kwargs)", ["embeddable_plain_blocking"]),
    ("_column_summary", "(*args, **kwargs)",
     ["high_level_function", "reads_nan_as_missing", "embeddable_plain_blocking"]),
    ("df_column_summary", "(*args, **kwargs)", ["embeddable_plain_blocking"]),
    ("series_column_summary", "(series, **kwargs)", []),
    ("columns_do_not_exist", "(df, columns_list)", []),
    ("columns_missing_error", "(df, columns_list, context='Error:')", []),
    ("datetime_column_distribution", "(df, series_name, **kwargs)", ["embeddable_plain_blocking"]),
    ("over_time", "(df, x=None, **kwargs)", ["high_level_function", "reads_nan_as_missing",
                                             "embeddable_plain_async"]),
]


@pytest.mark.parametrize("name, signature, stack", BINDINGS, ids=[row[0] for row in BINDINGS])
def test_binding(name, signature, stack):
    found, function = decorators_of(getattr(corpus, name))
    assert found == stack
    assert type(function) is CyFunctionType
    assert str(inspect.signature(function)) == signature
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == "zandoro.lumaro.corpus" and function.__globals__ is vars(corpus)


def test_summary_view_class_and_binding_order():
    cls = corpus.column_summary_with_tabs
    assert cls.__bases__ == (corpus.Embeddable,) and cls.__module__ == "zandoro.lumaro.corpus"
    method = cls.__dict__["init_embeddable"]
    assert method.__qualname__ == "column_summary_with_tabs.init_embeddable"
    assert str(inspect.signature(method)) == "(self, df, column, target=None, **kwargs)"
    names = corpus_names_as_imported()
    positions = [names.index(row[0]) for row in BINDINGS]
    assert positions == sorted(positions)
    assert names.index("columns_missing_error") < names.index("column_summary_with_tabs") < \
        names.index("datetime_column_distribution")


@pytest.mark.parametrize("call", [
    lambda: corpus.columns_do_not_exist(pd.DataFrame(), [], extra=1),
    lambda: corpus.columns_missing_error(pd.DataFrame({"a": [1]}), ["b"], extra=1),
    lambda: corpus.numeric_extreme(pd.DataFrame({"a": [1]}), "a"),
])
def test_functions_without_options_reject_unknown_keywords_and_missing_arguments(call):
    with pytest.raises(TypeError):
        call()


# ---------------------------------------------------------------- predicates and distinct counts

# series -> (category_count, is_binary, is_numeric, is_object, is_dtype_integer, is_dtype_float,
#            is_dtype_timedelta, is_dtype_datetime)
PREDICATES = [
    ("float 0 and 1", pd.Series([0.0, 1.0, 1.0, np.nan]), (2, True, True, False, False, True, False, False)),
    ("bool both", pd.Series([True, False, True]), (2, True, False, False, False, False, False, False)),
    ("bool only True", pd.Series([True, True]), (1, False, False, False, False, False, False, False)),
    # unsigned integers are numbers, here as in the semantic column classes
    ("uint8", pd.Series(np.array([1, 2, 3], dtype="uint8")), (3, False, True, False, False, False, False, False)),
    ("all missing", pd.Series([np.nan, np.nan]), (0, False, True, False, False, True, False, False)),
    ("empty", pd.Series([], dtype="float64"), (0, False, True, False, False, True, False, False)),
    ("categorical 2 declared 1 held", pd.Series(pd.Categorical(["a", "a"], categories=["a", "b"])),
     (2, True, False, True, False, False, False, False)),
    ("str", pd.Series(["a", "b", None, "c"]), (3, False, False, True, False, False, False, False)),
    ("string", pd.Series(pd.array(["a", None, "a"], dtype="string")), (1, False, False, True, False, False, False,
                                                                       False)),
    ("Int64", pd.Series(pd.array([1, None, 3, 3], dtype="Int64")), (2, True, True, False, True, False, False, False)),
    ("int", pd.Series([3, 1, 2, 3]), (3, False, True, False, True, False, False, False)),
    ("zero and negative zero", pd.Series([0.0, -0.0, 1.0]), (2, True, True, False, False, True, False, False)),
    ("datetime tz", pd.Series(pd.date_range("2021", periods=3, tz="Europe/Berlin")),
     (3, False, False, False, False, False, False, True)),
    ("datetime seconds", pd.Series(pd.to_datetime(["2021-01-01", None, "2021-01-02"]).as_unit("s")),
     (2, True, False, False, False, False, False, True)),
    ("timedelta", pd.to_timedelta(pd.Series(["1 day", None, "2 days", "3 days"])),
     (3, False, False, False, False, False, True, False)),
    ("complex", pd.Series([1 + 1j, 2 + 0j, 1 + 1j]), (2, True, False, False, False, False, False, False)),
    ("object mixed", pd.Series([1, "a", None], dtype=object), (2, True, False, True, False, False, False, False)),
]


@pytest.mark.parametrize("series, expected", [row[1:] for row in PREDICATES], ids=[row[0] for row in PREDICATES])
def test_predicates(series, expected):
    names = ["category_count", "is_binary", "is_numeric", "is_object", "is_dtype_integer", "is_dtype_float",
             "is_dtype_timedelta", "is_dtype_datetime"]
    assert tuple(getattr(corpus, name)(series, anything=1) for name in names) == expected
    assert corpus.is_dtype_object(series) == corpus.is_object(series)
    assert corpus.category_count(series) == series.value_counts().count()


def long_columns():
    rng = np.random.default_rng(7)
    n = 20_000
    floats = rng.normal(size=n).round(1)
    floats[rng.random(n) < 0.1] = np.nan
    floats[:5] = [np.inf, -np.inf, 0.0, -0.0, np.nan]
    stamps = pd.Series(pd.to_datetime(rng.integers(0, 50, n), unit="D"))
    stamps[::7] = pd.NaT
    return {
        "float with nan, inf and signed zeros": pd.Series(floats),
        "int": pd.Series(rng.integers(-30, 30, n)),
        "uint": pd.Series(rng.integers(0, 300, n).astype("uint16")),
        "bool": pd.Series(rng.random(n) < 0.5),
        "datetime with NaT": stamps,
        "timedelta": stamps - pd.Timestamp("2020-01-01"),
        "float32": pd.Series(floats.astype("float32")),
        "text": pd.Series(rng.choice(["a", "b", "c", None], n)),
        "two values, third one far down": pd.Series(np.r_[np.tile([1.0, 2.0], 9000), [3.0] * 10]),
        "two values over the whole column": pd.Series(np.r_[np.tile([1.0, np.nan, 2.0], 9000)]),
        "all missing": pd.Series(np.full(n, np.nan)),
        "int64 of a wide range": pd.Series(rng.integers(-(2 ** 62), 2 ** 62, n)),
        "int8": pd.Series(rng.integers(-128, 128, n).astype("int8")),
        "uint64 beyond 2**63": pd.Series(rng.integers(2 ** 63, 2 ** 63 + 40, n, dtype="uint64")),
        "float of few values": pd.Series(rng.integers(0, 5, n) * 0.5),
        "Int64 with missing": pd.Series(pd.array(rng.integers(-30, 30, n), dtype="Int64")).where(
            rng.random(n) > 0.1),
        "UInt8 without missing": pd.Series(pd.array(rng.integers(0, 200, n), dtype="UInt8")),
        "object of texts and numbers": pd.Series(rng.choice(np.array(["a", 1, 1.0, None, "b"], dtype=object), n)),
    }


@pytest.mark.parametrize("name", ["float with nan, inf and signed zeros", "int", "text", "Int64 with missing",
                                  "object of texts and numbers", "datetime with NaT", "bool"])
def test_the_summary_counts_each_column_once_and_as_the_value_counts_do(name, monkeypatch):
    # The summary remembers its column's distinct count while it is built:
    # every view that asks gets the number of entries of its value counts.
    from summary_support import NamedManager

    series = long_columns()[name]
    counted = []
    original = corpus.category_count
    monkeypatch.setattr(corpus, "category_count", lambda s, **kwargs: counted.append(original(s)) or counted[-1])
    corpus.column_summary(pd.DataFrame({"c": series}), "c", framekeeper=NamedManager())
    assert set(counted) <= {series.value_counts().count()}


@pytest.mark.parametrize("name", ["datetime with NaT", "timedelta", "float with nan, inf and signed zeros",
                                  "object of texts and numbers"])
def test_the_summary_sorts_its_column_once_and_shows_the_counts_of_pandas(name, styled, monkeypatch):
    # Each view of the summary that selects the column again gets a Series of
    # its own over the same values: the summary still sorts them once, and the
    # small summary shows the figures pandas gives.
    from summary_support import NamedManager

    series = long_columns()[name]
    present = int(series.count())
    full_sorts = []
    original = np.sort

    def sort(values, *args, **kwargs):
        if len(values) >= present:
            full_sorts.append(len(values))
        return original(values, *args, **kwargs)

    monkeypatch.setattr(np, "sort", sort)
    corpus.column_summary(pd.DataFrame({"c": series}), "c", framekeeper=NamedManager())
    assert len(full_sorts) <= 1
    (small, *_) = styled
    assert shown_cells(small) == [[str(series.dtype), str(present), str(series.value_counts().count()),
                                   str(len(series) - present)]]


@pytest.mark.parametrize("name", list(long_columns()))
def test_distinct_count_of_long_columns_equals_the_value_counts(name):
    series = long_columns()[name]
    expected = series.value_counts().count()
    assert corpus.category_count(series) == expected
    assert corpus.is_binary(series) == (expected == 2)


# ---------------------------------------------------------------- entry points


@pytest.fixture
def summary_class(monkeypatch):
    """A recorder in place of the summary view class."""
    recorder = Recorder("column_summary_with_tabs")
    monkeypatch.setattr(corpus, "column_summary_with_tabs", recorder)
    return recorder


def test_frame_and_column_reach_the_view_unchanged(summary_class):
    df = pd.DataFrame({"a": [1], "t": [2]})
    view = corpus.column_summary(df, "a", target="t", framekeeper="fk")
    assert summary_class.calls == [((df, "a"), {"target": "t", "framekeeper": "fk"})]
    assert "[column_summary_with_tabs]" in texts(view)


@pytest.mark.parametrize("series, label", [(pd.Series([1, 2], name="age"), "age"), (pd.Series([1, 2]), 0)])
def test_series_alone_reaches_the_view_as_its_one_column_frame(summary_class, series, label):
    corpus._column_summary(series, target="t")
    ((frame, column), kwargs), = summary_class.calls
    assert column == label and list(frame.columns) == [label] and kwargs == {"target": "t"}
    pd.testing.assert_series_equal(frame[label], series, check_names=False)


def test_other_first_arguments(summary_class):
    assert texts(corpus._column_summary([1, 2], "a")) == []
    with pytest.raises(IndexError):
        corpus._column_summary()
    with pytest.raises(TypeError):
        corpus.column_summary(pd.Series([1, 2], name="a"), "a")
    assert summary_class.calls == []


FRAME = pd.DataFrame({"a": [1], "b": [2]})


@pytest.mark.parametrize("columns, expected", [
    ([], False), (["a"], False), (["a", "b"], False), (["c"], True), (["a", "c"], True),
])
def test_columns_do_not_exist(columns, expected):
    assert corpus.columns_do_not_exist(FRAME, columns) is expected


def test_columns_missing_error_names_the_first_missing_column():
    notice = corpus.columns_missing_error(FRAME, ["a", "x", "y"], "Context:")
    assert "zandoro-notification-error" in notice.value
    assert "<b>Context:</b><br>The column 'x' does not exist in the dataframe (anymore)." in notice.value
    assert "<b>Error:</b><br>The column 'z'" in corpus.columns_missing_error(FRAME, ["z"]).value
    assert "&lt;img&gt;" in corpus.columns_missing_error(FRAME, ["<img>"]).value
    with pytest.raises(Exception, match="^Could not create the columns_missing_error$"):
        corpus.columns_missing_error(FRAME, ["a", "b"])


# ---------------------------------------------------------------- the summary view


def summary_view(view):
    (found,) = of_type(view, corpus.column_summary_with_tabs)
    return found


@pytest.mark.parametrize("column, target, hint", [
    ("age", None, "zdo.plot(df, 'age')"),
    ("age", "survived", "zdo.plot(df, 'age', target='survived')"),
    ("age", "", "zdo.plot(df, 'age')"),
    ("age", 0, "zdo.plot(df, 'age')"),
    (3, None, "zdo.plot(df, 3)"),
])
def test_function_hint(views, column, target, hint):
    df = pd.DataFrame({column: [1.0, 2.0, 3.0], "survived": [0, 1, 1], 0: [1, 1, 2], "": [1, 2, 3]})
    view = summary_view(corpus.column_summary(df, column, target=target, framekeeper=NamedManager()))
    assert view.children[0].description == view.children[0].copy_string == hint


@pytest.mark.parametrize("label", HOSTILE_TEXTS)
def test_function_hint_copies_as_the_call_that_reproduces_it(views, label):
    df = pd.DataFrame({label: [1.0, 2.0, 3.0]})
    view = summary_view(corpus.column_summary(df, label, target=label, framekeeper=NamedManager()))
    call = ast.parse(view.children[0].copy_string, mode="eval").body
    assert [ast.literal_eval(arg) for arg in call.args[1:]] == [label]
    assert ast.literal_eval(call.keywords[0].value) == label


def test_missing_column_shows_only_the_error_after_the_hint_was_made(views):
    manager = NamedManager()
    view = summary_view(corpus.column_summary(FRAME, "gone", framekeeper=manager))
    (notice,) = view.children
    assert notice.value.endswith(
        "<b>Error when trying to show the Column Summary:</b><br>The column 'gone' does not exist in the dataframe "
        "(anymore).</div>")
    assert manager.asked == 1


@pytest.mark.parametrize("kwargs", [{}, {"framekeeper": None}])
def test_summary_without_a_manager_has_no_hint_and_shows_the_summary(views, kwargs):
    # A view on a frame of its own (the subset of a drill-down table) has no
    # notebook name for its hint: the summary shows without one.
    view = summary_view(corpus.column_summary(FRAME, "a", **kwargs))
    assert not of_type(view, ipywidgets.Button)
    (tabs,) = of_type(view, ipywidgets.Tab)
    assert tabs.titles[0] == "Overview"
    assert "The column only contains a single, constant value" in "".join(texts(tabs))


@pytest.fixture
def chosen(monkeypatch):
    """The distribution view each summary wraps with the frame."""
    found = []
    original = corpus.generic_summary

    def recording(view, **kwargs):
        found.append(view)
        return original(view, **kwargs)

    monkeypatch.setattr(corpus, "generic_summary", recording)
    return found


DISPATCH = [
    ("float two values", pd.Series([1.5, 2.5, np.nan, 1.5]), "column_boolean_distribution"),
    ("datetime two values", pd.Series(pd.to_datetime(["2021", "2022", "2021"])), "column_boolean_distribution"),
    ("text two values", pd.Series(["a", "b"]), "column_boolean_distribution"),
    ("bool only True", pd.Series([True, True]), "column_boolean_distribution"),
    ("uint8 five values", pd.Series(np.arange(5, dtype="uint8")), "column_numeric_distribution"),
    ("UInt16 five values", pd.Series(pd.array([1, 2, None, 4, 5], dtype="UInt16")), "column_numeric_distribution"),
    ("uint8 two values", pd.Series(np.array([1, 2], dtype="uint8")), "column_boolean_distribution"),
    ("complex", pd.Series([1j, 2j, 3j]), "unsupported_dtype_distribution"),
    ("categorical", pd.Series(pd.Categorical(["a", "b", "c"])), "column_object_distribution"),
    ("str", pd.Series(["a", "b", "c"]), "column_object_distribution"),
    ("object", pd.Series([1, "a", None, 2.5], dtype=object), "column_object_distribution"),
    ("timedelta", pd.to_timedelta(pd.Series(["1h", "2h", "3h"])), "column_object_distribution"),
    ("datetime tz", pd.Series(pd.date_range("2021", periods=3, tz="UTC")), "datetime_column_distribution"),
    ("int", pd.Series([1, 2, 3]), "column_numeric_distribution"),
    ("Float64", pd.Series(pd.array([1.5, None, 2.5, 3.5], dtype="Float64")), "column_numeric_distribution"),
]


@pytest.mark.parametrize("series, view", [row[1:] for row in DISPATCH], ids=[row[0] for row in DISPATCH])
def test_distribution_view_by_data_type(views, chosen, series, view):
    corpus.column_summary(pd.DataFrame({"c": series}), "c", framekeeper=NamedManager())
    # The first frame is the overview's; a "Categoric overview" tab makes a second.
    assert chosen[0] is getattr(corpus, view)


def test_two_summaries_are_independent(views):
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
    first, second = (summary_view(corpus.column_summary(df, "a", framekeeper=NamedManager())) for _ in range(2))
    assert first.children[1] is not second.children[1]
    assert not set(map(id, of_type(first, ipywidgets.Widget))) & set(map(id, of_type(second, ipywidgets.Widget)))


# ---------------------------------------------------------------- the frame around a distribution view


@pytest.fixture
def distribution():
    return Recorder("distribution")


@pytest.mark.parametrize("values, message", [
    ([], "The column is empty - there are no values<br><br>"),
    ([np.nan, np.nan], "There are only missing values<br><br>"),
    ([np.nan, 5.0, 5.0], "The column only contains a single, constant value:<br><code>5.0</code><br><br>"),
    ([True, True], "The column only contains a single, constant value:<br><code>True</code><br><br>"),
    (["<b>x</b>", "<b>x</b>"],
     "The column only contains a single, constant value:<br><code>&lt;b&gt;x&lt;/b&gt;</code><br><br>"),
    (pd.Categorical([None, None], categories=["a"]), "There are only missing values<br><br>"),
])
def test_frame_message_in_place_of_the_distribution(distribution, values, message):
    frame = corpus.generic_summary(distribution)
    outlet = outlet_of(frame(pd.DataFrame({"c": values}), "c"))
    small, spacer, third = outlet.children
    assert texts(small)[0] == '<h4>"c"</h4>' and "zandoro-vspace-xxxl" in spacer._dom_classes
    assert third.value == message
    assert distribution.calls == []


def test_frame_calls_the_distribution_with_target_and_options(distribution):
    df = pd.DataFrame({"c": [1, 2, 2]})
    frame = corpus.generic_summary(distribution, ignored=1)
    outlet = outlet_of(frame(df, "c", target="t", framekeeper="fk"))
    assert distribution.calls == [((df, "c"), {"target": "t", "framekeeper": "fk"})]
    assert outlet.children[2].value == "[distribution]"
    assert corpus.generic_summary(distribution) is not corpus.generic_summary(distribution)


def test_frame_called_again_on_its_outlet_replaces_the_children(distribution):
    frame = corpus.generic_summary(distribution)
    outlet = ipywidgets.VBox([ipywidgets.HTML("old")])
    frame(pd.DataFrame({"c": [1, 2]}), "c", outlet=outlet)
    frame(pd.DataFrame({"c": [1, 2]}), "c", outlet=outlet)
    assert len(outlet.children) == 3 and "old" not in texts(outlet)


# ---------------------------------------------------------------- small summary table

# The table's colours are the style sheet's variables, which a dark theme sets; the
# module's colours (white where no style sheet is loaded) are their fallbacks.
BACKGROUND = "var(--zandoro-table-background, white)"
GREEN = "var(--zandoro-color-green, #5fba7d)"
RED = "var(--zandoro-color-red, #d65f5f)"


@pytest.mark.parametrize("values, cells, missing_bar, fill, uniques_bar", [
    ([1, 2, 3], ["int64", "3", "3", "0"], None, GREEN, 100.0),
    ([1.0, np.nan, 3.0], ["float64", "2", "2", "1"], 67.0, RED, 100.0),
    ([1.0, np.nan, np.nan], ["float64", "1", "1", "2"], 34.0, RED, 100.0),
    ([np.nan] * 4, ["float64", "0", "0", "4"], None, RED, None),  # a bar of width 0
    ([1, 1, 2, None], ["float64", "3", "2", "1"], 75.0, RED, 66.7),
    ([], ["float64", "0", "0", "0"], None, GREEN, None),
    # one missing value among a thousand: a sliver of red, never a full green box
    (list(range(999)) + [None], ["float64", "999", "999", "1"], 98.0, RED, 100.0),
])
def test_small_summary_table(styled, values, cells, missing_bar, fill, uniques_bar):
    df = pd.DataFrame({"c": pd.Series(values, dtype="float64" if not values or None in values or
                                       any(isinstance(v, float) for v in values) else "int64")})
    outlet = outlet_of(corpus.column_small_summary(df, "c"))
    (table,) = styled
    assert list(table.data.columns) == ["Pandas dtype", "Valid", "Uniques", "Missing values"]
    assert shown_cells(table) == [cells]
    assert table.hide_index_ == [True]
    assert bar_width(table, 0, 3) == missing_bar
    assert background_color(table, 0, 3) == fill and background_color(table, 0, 0) == BACKGROUND
    assert bar_width(table, 0, 2) == uniques_bar
    assert len(outlet.children) == (4 if float(cells[3]) else 3)


def test_small_summary_headings_of_the_bars_rule_the_width_of_their_bars(styled):
    corpus.column_small_summary(pd.DataFrame({"c": [1.0, np.nan, 3.0]}), "c")
    (table,) = styled
    rules = dict(re.findall(r"#T_\w+ th\.col(\d) \{\s*border-bottom: 3px solid ([^;]+);\s*\}", rendered(table)))
    # Uniques and Missing values, the two columns with bars: a rule in the colour of the bar
    assert rules == {"2": "var(--zandoro-color-blue-light, #A1D8FF)", "3": GREEN}
    assert header_cells(table)[2:] == ["Uniques", "Missing values"]
    # the headings keep the alignment of every heading: over their values, at the right
    assert "text-align" not in rendered(table).split("</style>")[0]


def test_small_summary_bars_name_the_constants_read_at_each_call(styled, monkeypatch):
    df = pd.DataFrame({"c": [1.0, np.nan, 3.0]})
    corpus.column_small_summary(df, "c")
    monkeypatch.setattr(corpus, "COLOR_BLUE_LIGHT", "#123456")
    monkeypatch.setattr(corpus, "COLOR_GREEN", "#00ff00")
    corpus.column_small_summary(df, "c")
    before, after = styled
    assert [bar_colour(before, 0, 2), bar_colour(before, 0, 3)] == ["var(--zandoro-color-blue-light, #A1D8FF)", GREEN]
    assert [bar_colour(after, 0, 2), bar_colour(after, 0, 3)] == [
        "var(--zandoro-color-blue-light, #123456)", "var(--zandoro-color-green, #00ff00)"]


def test_small_summary_heading_and_row_label_of_a_number_label(styled):
    outlet = outlet_of(corpus.column_small_summary(pd.DataFrame({0: [1, 2]}), 0))
    assert outlet.children[0].value == '<h4>"0"</h4>'
    assert list(styled[0].data.index) == ["0"]
    outlet = outlet_of(corpus.column_small_summary(pd.DataFrame({"<i>x</i>": [1, 2]}), "<i>x</i>"))
    assert outlet.children[0].value == '<h4>"&lt;i&gt;x&lt;/i&gt;"</h4>'


def test_small_summary_toggle_opens_the_missing_values_view_once(monkeypatch):
    built = []
    monkeypatch.setattr(corpus, "missing_values",
                        lambda df, name, **kwargs: built.append((name, kwargs)) or ipywidgets.HTML("[missing]"))
    outlet = outlet_of(corpus.column_small_summary(pd.DataFrame({"c": [1, None]}), "c", framekeeper="fk"))
    button, box = outlet.children[3].children
    assert button.description == "show missing values" and box.children == () and built == []
    button.click()
    assert button.description == "hide missing values" and texts(box) == ["[missing]"]
    button.click()
    assert button.description == "show missing values" and box.children == ()
    button.click()
    assert texts(box) == ["[missing]"] and built == [("c", {"framekeeper": "fk"})]


@pytest.mark.parametrize("call, expected", [
    (lambda: corpus.percent_of_max([5, 3], 10), 50),
    (lambda: corpus.percent_of_max([1], 3), 33),
    (lambda: corpus.percent_of_max([2], 3), 66),
    (lambda: corpus.fill_background(pd.Series([1, 2, 3]), color="red"), ["background-color: red"] * 3),
    (lambda: corpus.fill_background(pd.Series([1])), ["background-color: yellow"]),
    (lambda: corpus.missing_values_count(pd.DataFrame({"c": [np.nan, None, pd.NaT, 1]}, dtype=object), "c"), 3),
    (lambda: corpus.missing_values_count(pd.DataFrame({"c": pd.to_datetime([None, "2021"])}), "c"), 1),
])
def test_small_summary_helpers(call, expected):
    assert call() == expected


# ---------------------------------------------------------------- tab set


def tab_titles(view):
    (tabs,) = of_type(view, ipywidgets.Tab)
    return list(tabs.titles)


TABS = [
    ("numeric with missing, target and a datetime column", "n", "t",
     ["Overview", "Categoric overview", "Missing values", "vs Target", "Over time", "Bivariate plots", "Predictors"]),
    ("text without missing", "s", None, ["Overview", "Over time", "Bivariate plots", "Predictors"]),
    ("datetime", "d", None, ["Overview", "Categoric overview", "Bivariate plots"]),
    ("datetime with a target", "d", "t", ["Overview", "Categoric overview", "vs Target", "Bivariate plots"]),
    ("two-valued float", "b", None, ["Overview", "Over time", "Bivariate plots", "Predictors"]),
    ("integer with three values", "i", None,
     ["Overview", "Categoric overview", "Over time", "Bivariate plots", "Predictors"]),
    ("target is the column itself", "i", "i",
     ["Overview", "Categoric overview", "Over time", "Bivariate plots", "Predictors"]),
    ("target 0 counts as none", "i", 0, ["Overview", "Categoric overview", "Over time", "Bivariate plots",
                                         "Predictors"]),
    ("timedelta", "td", None, ["Overview", "Over time", "Bivariate plots", "Predictors"]),
]
TAB_FRAME = pd.DataFrame({
    "n": [1.5, np.nan, 3.5, 2.0], "s": ["a", "b", "c", "d"], "d": pd.date_range("2021", periods=4, tz="UTC"),
    "t": [1, 0, 1, 1], "b": [0.0, 1.0, 0.0, 0.0], "i": [1, 2, 3, 3], 0: [1, 2, 3, 4],
    "td": pd.to_timedelta([1, 2, 3, 4], unit="h"),
})


@pytest.mark.parametrize("column, target, titles", [row[1:] for row in TABS], ids=[row[0] for row in TABS])
def test_tabs_present(views, column, target, titles):
    view = corpus.column_summary(TAB_FRAME, column, target=target, framekeeper=NamedManager())
    assert tab_titles(view) == titles


def test_no_over_time_tab_when_the_only_datetime_column_is_summarised(views):
    df = TAB_FRAME[["d", "i"]]
    assert "Over time" not in tab_titles(corpus.column_summary(df, "d", framekeeper=NamedManager()))
    assert "Over time" not in tab_titles(corpus.column_summary(df[["i"]], "i", framekeeper=NamedManager()))


def test_only_the_overview_is_built_with_the_tab_set_and_every_other_tab_once_when_selected(views):
    manager = NamedManager()
    view = corpus.column_summary(TAB_FRAME, "n", target="t", framekeeper=manager)
    (tabs,) = of_type(view, ipywidgets.Tab)
    assert tabs.selected_index == 0 and '<h4>"n"</h4>' in texts(tabs.children[0])
    for name in ("compare", "bivariate_plot", "predictors", "plot"):
        assert views[name].calls == []
    tabs.selected_index = 6
    tabs.selected_index = 0
    tabs.selected_index = 6
    assert views["predictors"].calls == [((TAB_FRAME, "n"), {"framekeeper": manager})]
    tabs.selected_index = 3
    assert views["compare"].calls == [((TAB_FRAME, "n", "t"), {"framekeeper": manager})]
    tabs.selected_index = 5
    assert views["bivariate_plot"].calls == [((TAB_FRAME, "n"), {"framekeeper": manager})]
    tabs.selected_index = 1
    assert any("Top" in t or "All value counts" in t for t in texts(tabs.children[1]))


def shown_models(widget):
    """The ids of every widget that the browser shows for ``widget``: it and the
    widgets in its traits (children, layout, style, ...), all the way down."""
    seen, stack = set(), [widget]
    while stack:
        w = stack.pop()
        if w.model_id in seen:
            continue
        seen.add(w.model_id)
        for value in list(w._trait_values.values()):
            items = value if isinstance(value, (list, tuple)) else (value,)
            stack.extend(item for item in items if isinstance(item, ipywidgets.Widget))
    return seen


# Every widget a view opens is a model the browser makes before it paints the
# view: what a later figure waits for.  A numeric column's summary shows about
# 70 (the function hint, the tab set with the overview and the placeholders of
# the other tabs, the histogram with its slider, the tables, and the layout and
# style of each).
MAX_WIDGETS_OF_A_NUMERIC_SUMMARY = 80


def test_a_plot_opens_only_widgets_it_shows_and_a_bounded_number_of_them():
    from ipywidgets.widgets.widget import _instances
    from zandoro.helper.figuretheme import theme_watch

    df = pd.DataFrame({"x": np.linspace(-1.0, 1.0, 500), "n": np.arange(500) % 7})
    theme_watch()  # the kernel's one widget that follows the notebook's theme, made with its first figure
    before = set(_instances)
    view = corpus.plot(df, "x")
    opened = set(_instances) - before
    # A loading indicator that the content replaced, or an outlet's that a
    # blocking view never shows, opens nothing; a hidden tab's placeholder does.
    assert opened - shown_models(view) == set()
    assert len(opened) <= MAX_WIDGETS_OF_A_NUMERIC_SUMMARY
    (tabs,) = of_type(view, ipywidgets.Tab)
    assert all(base._is_loading_widget(placeholder.children[0]) for placeholder in tabs.children[1:])
    assert not any(base._is_loading_widget(w) for w in walk(tabs.children[0]))


@pytest.mark.parametrize("dtype", ["uint8", "uint64", "UInt16"])
def test_unsigned_integers_are_summarised_as_numbers(views, dtype):
    df = pd.DataFrame({"u": pd.Series([3, 0, 255, 7, 7, 9], dtype=dtype)})
    view = corpus.column_summary(df, "u", framekeeper=NamedManager())
    overview = "".join(texts(of_type(view, ipywidgets.Tab)[0].children[0]))
    assert "don't support" not in overview and "failed" not in overview
    statistics = corpus.numeric_dist_stats_df(df, "u").data["Statistics"].tolist()
    assert statistics == corpus.numeric_dist_stats_df(df.astype("int64"), "u").data["Statistics"].tolist()
    assert [row[1] for row in corpus.numeric_pos_neg_stats_df(df, "u").data.values] == [5, 1, 0]


def test_one_column_frame_shows_a_notice_in_its_bivariate_plots_tab():
    view = corpus.column_summary(pd.DataFrame({"only": [1.0, 2.0, 3.0]}), "only", framekeeper=NamedManager())
    (tabs,) = of_type(view, ipywidgets.Tab)
    tabs.selected_index = tabs.titles.index("Bivariate plots")
    shown = texts(tabs.children[tabs.selected_index])
    assert any("There is no other column in the dataframe to plot 'only' against." in text for text in shown)
    assert not any("failed" in text for text in shown)


def test_tabs_of_views_not_built_yet_show_a_notice(monkeypatch):
    for name in ("compare", "bivariate_plot", "predictors"):
        monkeypatch.delattr(corpus, name, raising=False)
    view = corpus.column_summary(TAB_FRAME, "n", target="t", framekeeper=NamedManager())
    (tabs,) = of_type(view, ipywidgets.Tab)
    for index, name in ((3, "compare"), (5, "bivariate_plot"), (6, "predictors")):
        tabs.selected_index = index
        (notice,) = texts(tabs.children[index])
        assert "Not available yet" in notice and f"<code>{name}</code>" in notice


# ---------------------------------------------------------------- missing values


@pytest.mark.parametrize("ratio, text", [(0.5, "50.00%"), (0.123456, "12.35%"), (1, "100.00%"), (0, "0.00%"),
                                         (1 / 200_000, "0.00%"), (1 / 2_000, "0.05%")])
def test_percent_string(ratio, text):
    assert corpus.percent_string(ratio) == text


@pytest.mark.parametrize("digits", [3, 1, 7])
def test_decimals_ignores_its_digits(digits):
    assert corpus.decimals(0.5, digits=digits) == "0.500%"


def test_missing_values_rows_of_a_column_without_missing_values(views):
    for df in (pd.DataFrame({"age": [1, 2]}), pd.DataFrame({"age": pd.Series([], dtype=float)})):
        (line,) = corpus.missing_values_rows(df, "age").children
        assert line.value == "age has no missing values!"
    assert views["preview"].calls == []


@pytest.mark.parametrize("values, line", [
    ([1.0, np.nan, 3.0], "<b>1</b> missing values - 33.33% of all rows are missing"),
    ([None] * 4, "<b>4</b> missing values - 100.00% of all rows are missing"),
])
def test_missing_values_rows_show_the_missing_rows_column_first(views, values, line):
    df = pd.DataFrame({"other": range(len(values)), "c": values, "last": list("wxyz")[:len(values)]},
                      index=[10 + i for i in range(len(values))])
    (details,) = corpus.missing_values_rows(df, "c", framekeeper="fk").children
    text, grid = details.children
    assert text.value == line and grid.value == "[preview]"
    ((shown,), kwargs), = views["preview"].calls
    expected = df[df["c"].isnull()][["c", "other", "last"]]
    pd.testing.assert_frame_equal(shown, expected)
    assert kwargs == {}


def test_missing_values_view_shows_a_progress_bar_until_its_rows_are_ready(monkeypatch):
    gate = Gate()
    monkeypatch.setattr(corpus, "missing_values_rows", lambda df, name, **kwargs: gate.wait() or
                        ipywidgets.HTML(f"[rows of {name} {kwargs}]"))
    outlet = outlet_of(corpus.missing_values(pd.DataFrame({"c": [1]}), "c", framekeeper="fk"))
    wait_until(lambda: len(outlet.children) == 2)
    progress, loading = outlet.children
    assert (progress.value, progress.min, progress.max) == (0.0, 0.0, 1.0)
    assert "Loading" in loading.value
    gate.release()
    wait_until(lambda: texts(outlet) == ["[rows of c {'framekeeper': 'fk'}]"])


# ---------------------------------------------------------------- over time


def test_over_time_with_one_datetime_column_is_that_plot(views):
    df = pd.DataFrame({"date": pd.date_range("2021", periods=3), "sales": [1, 2, 3]})
    view = corpus.over_time(df, "sales", framekeeper="fk")
    wait_until(lambda: texts(view) == ["[plot]"])
    assert views["plot"].calls == [((df, "date", "sales"), {"framekeeper": "fk", "border": False})]


def test_over_time_with_several_datetime_columns_offers_one_closed_toggle_each(views):
    df = pd.DataFrame({"created": pd.date_range("2021", periods=2), "price": [1, 2],
                       "shipped": pd.date_range("2022", periods=2, tz="UTC")})
    manager = NamedManager()
    view = corpus.over_time(df, "price", framekeeper=manager)
    wait_until(lambda: len(of_type(view, ipywidgets.Button)) == 3)
    hint, created, shipped = of_type(view, ipywidgets.Button)
    assert hint.copy_string == "zdo.over_time(df, 'price')"
    assert [created.description, shipped.description] == ["show created", "show shipped"]
    assert views["plot"].calls == []
    shipped.click()
    shipped.click()
    shipped.click()
    assert views["plot"].calls == [((df, "shipped", "price"), {"framekeeper": manager, "border": False})]
    assert shipped.description == "hide shipped" and created.description == "show created"


def test_over_time_without_datetime_columns_or_manager(views):
    view = corpus.over_time(pd.DataFrame({"a": [1]}), "a", framekeeper=NamedManager())
    wait_until(lambda: of_type(view, ipywidgets.Button))
    (hint,) = of_type(view, ipywidgets.Button)
    assert hint.copy_string == "zdo.over_time(df, 'a')"
    # Notebook code may call without a manager: no hint then, no failure.
    view = corpus.over_time(pd.DataFrame({"a": [1], "d": pd.date_range("2021", periods=1),
                                          "e": pd.date_range("2021", periods=1)}), "a")
    wait_until(lambda: len(of_type(view, ipywidgets.Button)) == 2)
    assert [b.description for b in of_type(view, ipywidgets.Button)] == ["show d", "show e"]


def test_over_time_failures(views):
    df = pd.DataFrame({"a": [1], "d": pd.date_range("2021", periods=1)})
    with pytest.raises(Exception, match=r"^Column nope is not included in the dataframe columns Index\(\['a', 'd'\]"):
        corpus.over_time.__wrapped__.__wrapped__.__wrapped__.__wrapped__(df, "nope")
    view = corpus.over_time(df, "nope")
    wait_until(lambda: "is not included in the dataframe columns" in "".join(texts(view)))
    # Without its column: the view says what to give it, in words, not Python's missing argument.
    view = corpus.over_time(df)
    wait_until(lambda: "needs that column" in "".join(texts(view)))
    shown = "".join(texts(view))
    assert "zdo.over_time(df, 'a')" in html.unescape(shown) and "Traceback" not in shown and "TypeError" not in shown


def test_over_time_plots_have_no_border_also_when_the_options_carry_one(views):
    df = pd.DataFrame({"a": [1], "d": pd.date_range("2021", periods=1)})
    view = corpus.over_time(df, "a", border=True, framekeeper="fk")
    wait_until(lambda: texts(view) == ["[plot]"])
    assert views["plot"].calls == [((df, "d", "a"), {"framekeeper": "fk", "border": False})]


def select_tab(tabs, title):
    tabs.selected_index = tabs.titles.index(title)
    return tabs.children[tabs.selected_index]


def test_summary_opened_inside_an_over_time_view_shows_its_own_over_time_tab(background):
    # The over-time view hands border=False to its plot, and the plot's column
    # summary hands it on to its own "Over time" tab: the real views throughout.
    from zandoro.lumaro.chronograph import BivariateTimeseriesPlot

    df = pd.DataFrame({"date": pd.date_range("2021", periods=6), "sales": [1.0, 2, 3, 4, 5, 6]})
    view = corpus.over_time(df, "sales", framekeeper=NamedManager())
    wait_until(lambda: of_type(view, ipywidgets.Tab))
    (comparison,) = of_type(view, ipywidgets.Tab)
    summary = select_tab(comparison, "sales")
    wait_until(lambda: of_type(summary, ipywidgets.Tab))
    over_time_tab = select_tab(of_type(summary, ipywidgets.Tab)[0], "Over time")
    wait_until(lambda: of_type(over_time_tab, BivariateTimeseriesPlot) or "failed" in "".join(texts(over_time_tab)))
    assert not [text for text in texts(over_time_tab) if "failed" in text]
    assert of_type(over_time_tab, BivariateTimeseriesPlot)
    # The views still building end here, not in the tests after this one.
    background.join()


# ---------------------------------------------------------------- boolean, datetime and unsupported


@pytest.mark.parametrize("values, rows", [
    ([True, True, False, None, True], [["True", "3", "75.000000"], ["False", "1", "25.000000"]]),
    (["b", "a", None, "b"], [["b", "2", "66.666667"], ["a", "1", "33.333333"]]),
    (["<b>x</b>", "y"], [["&lt;b&gt;x&lt;/b&gt;", "1", "50.000000"], ["y", "1", "50.000000"]]),
])
def test_boolean_table(styled, values, rows):
    outlet = outlet_of(corpus.column_boolean_distribution(pd.DataFrame({"flag": values}), "flag", target="t"))
    (table,) = styled
    assert header_cells(table) == ["&#x27;flag&#x27; value".replace("&#x27;", "'"), "Count", "%"]
    assert shown_cells(table) == rows and table.hide_index_ == [True]
    assert bar_width(table, 0, 1) == 100.0 and background_color(table, 0, 0) == BACKGROUND
    assert len(outlet.children) == 1


def test_boolean_table_header_names_the_column_as_text(styled):
    corpus.column_boolean_distribution(pd.DataFrame({"<i>f</i>": [1, 2]}), "<i>f</i>")
    assert header_cells(styled[0])[0] == "'&lt;i&gt;f&lt;/i&gt;' value"


@pytest.mark.parametrize("rows, sampled", [(3, False), (20, True)])
def test_datetime_distribution_plots_through_the_row_sampler(views, rows, sampled):
    set_option("plotly.row_limit", 10)
    try:
        df = pd.DataFrame({"d": pd.date_range("2021", periods=rows), "x": range(rows)})
        view = corpus.datetime_column_distribution(df, "d", target="t", framekeeper="fk")
        assert texts(view) == ["[RowsSampler]"]
        ((), kwargs), = views["RowsSampler"].calls
        assert kwargs["df"] is df and kwargs["max_rows"] == 10
        plot = kwargs["on_render"](df.head(3))
        assert plot.value == "[UnivariateTimeseriesPlot]"
        ((frame, column), plot_kwargs), = views["UnivariateTimeseriesPlot"].calls
        assert column == "d" and len(frame) == 3 and plot_kwargs == {"target": "t", "framekeeper": "fk"}
    finally:
        reset_option("plotly.row_limit")


@pytest.mark.parametrize("close", ["before the sampler shows the plot", "after it shows"])
def test_datetime_summary_closed_leaves_no_widget_open(background, monkeypatch, close):
    import plotly.graph_objects as go
    from ipywidgets.widgets.widget import _instances
    from zandoro.helper import closing
    from zandoro.helper.figuretheme import theme_watch

    theme_watch()  # the kernel's one theme watch, which every figure shares, stays
    made, closed = threading.Event(), Gate()
    plot = corpus.UnivariateTimeseriesPlot

    def closed_before_shown(*args, **kwargs):
        # The time series is drawn (its figure in place of its loader and spacers),
        # and the summary is closed before the row sampler gets to show it.
        view = plot(*args, **kwargs)
        wait_until(lambda: of_type(view, go.FigureWidget), what="the time series drawn")
        made.set()
        closed.wait()
        return view

    if close == "before the sampler shows the plot":
        monkeypatch.setattr(corpus, "UnivariateTimeseriesPlot", closed_before_shown)
    df = pd.DataFrame({"when": pd.date_range("2021", periods=200, freq="D"), "n": np.arange(200.0)})
    before = set(_instances)
    for _run in range(2):  # as often as it is closed
        made.clear()
        closed.event.clear()
        view = corpus.plot(df, "when")
        if close == "before the sampler shows the plot":
            assert made.wait(15)
        else:
            background.join()
            assert of_type(view, go.FigureWidget)
        closing.close_widgets([view])
        closed.release()
        background.join()
        assert [w for key, w in list(_instances.items()) if key not in before] == []


def test_unsupported_data_type_message(styled):
    # fixed-width bytes: a dtype no distribution view takes
    df = pd.Series(np.array([b"a", b"bc"], dtype="S2")).to_frame("<z>")
    outlet = outlet_of(corpus.unsupported_dtype_distribution(df, "<z>", target="t"))
    (notice,) = outlet.children
    assert "zandoro-notification-error" in notice.value
    message = notice.value.split(">", 1)[1].rsplit("</div>", 1)[0]
    assert message == (
        "Column <b>&lt;z&gt;</b> is of data type <b>|S2</b>.\n"
        "            We currently don't support the data type <b>|S2</b>. If you'd\n"
        "            like us to support it, please\n"
        '            <a href="mailto:support@zandoro.dev?subject=Support of |S2&amp;body=Please add support for '
        "|S2. For data type |S2, I&#x27;d like to see [what would you like to see?]\">\n"
        "                send us an email\n"
        "            </a>.")
    href = html.unescape(message.split('href="')[1].split('"')[0])
    assert href.endswith("&body=Please add support for |S2. For data type |S2, "
                         "I'd like to see [what would you like to see?]")


COMPLEX_MESSAGE = ("There are no reasonable visualizations because the column '&lt;z&gt;' holds complex numbers, "
                   "which cannot be binned or placed on an axis.")


@pytest.mark.parametrize("dtype", ["complex128", "complex64"])
def test_complex_column_has_the_message_of_the_relation_views(styled, dtype):
    df = pd.DataFrame({"<z>": np.array([1j, 2j], dtype=dtype), "n": [1.0, 2.0]})
    outlet = outlet_of(corpus.unsupported_dtype_distribution(df, "<z>", target="t"))
    (notice,) = outlet.children
    assert "zandoro-notification-error" in notice.value
    assert notice.value.split(">", 1)[1].rsplit("</div>", 1)[0] == COMPLEX_MESSAGE
    # the comparison with another column says the same of it
    relation = corpus.compare(df, "<z>", "n")
    wait_until(lambda: COMPLEX_MESSAGE in texts(relation), what="the comparison's message")


# ---------------------------------------------------------------- every dtype end to end


def frame_variant(variant):
    df = every_dtype_frame()
    if variant == "empty":
        return df.iloc[:0]
    if variant == "all missing":
        return df.where(np.zeros(df.shape, dtype=bool))
    if variant == "constant":
        return df.iloc[[0, 0, 0]].reset_index(drop=True)
    return df


FIXED_MESSAGES = {
    "empty": "The column is empty - there are no values<br><br>",
    "all missing": "There are only missing values<br><br>",
    "constant": "The column only contains a single, constant value:<br><code>",
}


@pytest.mark.parametrize("variant", ["values", "empty", "all missing", "constant"])
@pytest.mark.parametrize("column", list(every_dtype_frame().columns))
def test_every_tab_of_every_dtype_renders(views, column, variant):
    df = frame_variant(variant)
    view = corpus.column_summary(df, column, framekeeper=NamedManager())
    (tabs,) = of_type(view, ipywidgets.Tab)
    overview = texts(tabs.children[0])
    assert overview[0] == f'<h4>"{column}"</h4>'
    # A categorical column counts its declared categories, held or not: it is no
    # empty, all-missing or constant column but a two-valued one.
    if variant in FIXED_MESSAGES and column != "category":
        assert overview[-1].startswith(FIXED_MESSAGES[variant])
    for index in range(len(tabs.children)):
        tabs.selected_index = index
    wait_until(lambda: not any("Loading" in text for text in texts(tabs)))
    assert not any("failed." in text for text in texts(tabs))
