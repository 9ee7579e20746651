"""How two columns relate: semantic classes, the lookup of relation views by class pair,
plot and compare with their lazy tabs, scored, datetime and special-column views, the tab
sets of numeric, cat2 and cat10 pairs and the bivariate plot chooser."""

import ast
import importlib.util
import inspect
import sys
import types

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

import zandoro.lumaro.corpus as corpus
from zandoro.helper.utils import notification
from conftest import HOSTILE_TEXTS, every_dtype_frame
from relation_support import (  # noqa: F401 - record is a fixture
    NamedManager, descendants, every_tab_drawn, install_missing, record, rendered_tab, tab_set_of, tab_titles, texts,
    wait_for,
)

MANAGER = NamedManager("df")


@pytest.fixture(autouse=True)
def collaborators(monkeypatch):
    install_missing(monkeypatch)


class FakeSampler(ipywidgets.VBox):
    """Records how compare builds its row sampler; renders nothing by itself."""

    made = []

    def __init__(self, **kwargs):
        super().__init__()
        self.kwargs = kwargs
        FakeSampler.made.append(self)


@pytest.fixture
def sampler(monkeypatch):
    FakeSampler.made = []
    monkeypatch.setattr(corpus, "RowsSampler", FakeSampler)
    return FakeSampler.made


# ---------------------------------------------------------------- semantic classes


def series(values, dtype=None):
    return pd.Series(values, dtype=dtype)


@pytest.mark.parametrize("values, kwargs, expected", [
    (series([], "float64"), {}, "empty"),
    (series([], "str"), {}, "empty"),
    (series([np.nan] * 3), {}, "only_nans"),
    (series([None] * 3, "datetime64[ns]"), {}, "only_nans"),
    (series([5, np.nan, np.nan]), {}, "constant"),
    (series(pd.to_datetime(["2021-01-01"] * 3)), {}, "constant"),
    (series([True, False, True]), {}, "cat2"),
    (series([True, False, True]), {"exclude_numeric": True}, "cat2"),
    (series([True, None, False], "boolean"), {}, "cat2"),
    (series([0, 1, 1]), {}, "numeric"),
    (series([0, 1, 1]), {"exclude_numeric": True}, "cat2"),
    (series(range(1000)), {}, "numeric"),
    (series(range(1000)), {"exclude_numeric": True}, "id"),
    (series(list(range(999)) + [None], "Int64"), {"exclude_numeric": True}, "cat300"),
    (series([1.5, 2.5, None], "Float64"), {}, "numeric"),
    (series([f"v{i}" for i in range(20)] * 2, "str"), {}, "cat10"),
    (series([f"v{i}" for i in range(21)] + ["v0"], "str"), {}, "cat300"),
    (series([f"v{i}" for i in range(21)] + [None], "str"), {}, "cat300"),
    (series([f"v{i}" for i in range(21)], "str"), {}, "id"),
    (series([f"v{i}" for i in range(15)], "str"), {}, "cat10"),
    (series(["a", "b", "c"], "string"), {}, "cat10"),
    (series(["a", "b", "a"], "category"), {}, "cat2"),
    (series(pd.to_datetime(["2021-01-01", "2021-02-01"]).tz_localize("Europe/Berlin")), {}, "datetime"),
    (series(pd.to_timedelta(["1 day", "2 days", "3 days"])), {}, "cat10"),
    (series([0, 7, 255], "uint8"), {}, "numeric"),
    (series([0, None, 9], "UInt16"), {}, "numeric"),
    # complex numbers cannot be binned or drawn on an axis: classed by their count
    (series([1 + 1j, 2j, 3j]), {}, "cat10"),
])
def test_semantic_column_class(values, kwargs, expected):
    assert corpus.semantic_column_class(values, **kwargs, unused=1) == expected


def test_semantic_class_of_every_dtype():
    df = every_dtype_frame()
    classes = {column: corpus.semantic_column_class(df[column]) for column in df}
    assert classes == {"int": "numeric", "Int64": "numeric", "float": "numeric", "bool": "cat2", "str": "cat2",
                       "string": "cat2", "object": "cat2", "category": "cat2", "datetime": "datetime",
                       "datetime_tz": "datetime", "timedelta": "cat2"}


@pytest.mark.parametrize("dtype, numeric", [
    ("int8", True), ("int64", True), ("uint8", True), ("uint64", True), ("float32", True), ("float64", True),
    ("Int32", True), ("UInt8", True), ("Float64", True), ("complex128", False), ("bool", False), ("str", False),
    ("object", False), ("category", False), ("timedelta64[ns]", False),
])
def test_the_relations_and_the_column_summary_take_the_same_columns_for_numbers(dtype, numeric):
    values = pd.Series([1, 2, 3, 4, 5, 6] if dtype != "bool" else [True, False] * 3)
    if dtype == "timedelta64[ns]":
        values = pd.to_timedelta(values, unit="D")
    column = values.astype(dtype)
    assert corpus.is_numeric(column) is numeric
    assert (corpus.semantic_column_class(column) == "numeric") is numeric


def test_no_id_class_while_it_is_excluded(monkeypatch):
    unique = series([f"v{i}" for i in range(30)], "str")
    assert corpus.semantic_column_class(unique) == "id"
    monkeypatch.setattr(corpus, "EXCLUDE_ID_TYPE", True)
    assert corpus.semantic_column_class(unique) == "cat300"
    assert corpus.is_id_for_plot(unique, 30) is False


@pytest.mark.parametrize("predicate, count, expected", [
    ("is_cat2_for_plot", 2, True), ("is_cat2_for_plot", 3, False),
    ("is_cat10_for_plot", 20, True), ("is_cat10_for_plot", 21, False),
    ("is_cat300_for_plot", 20, False), ("is_cat300_for_plot", 21, True),
    ("is_id_for_plot", 3, True), ("is_id_for_plot", 2, False),
])
def test_count_predicates(predicate, count, expected):
    assert getattr(corpus, predicate)(series(["a", None, "b"]), count, anything=1) is expected


def test_dtype_predicates():
    assert corpus.is_numeric_for_plot(series([1.0, 2.0]), 99) is True
    assert corpus.is_numeric_for_plot(series(["a"]), 1) is False
    assert corpus.is_datetime_for_plot(series(pd.to_datetime(["2020-01-01"]).tz_localize("UTC"))) is True
    with pytest.raises(TypeError):
        corpus.is_datetime_for_plot(series([1]), unused=1)
    with pytest.raises(TypeError):
        corpus.is_cat2_for_plot(series([1]))


# ---------------------------------------------------------------- lookup


@pytest.mark.parametrize("a, b, to, from_", [
    ("numeric", "cat300", "relation_numeric_to_cat300", "relation_cat300_to_numeric"),
    ("cat2", "cat2", "relation_cat2_to_cat2", "relation_cat2_to_cat2"),
    ("id", "numeric", "relation_id_to_any", "relation_any_to_id"),
    ("numeric", "id", "relation_any_to_id", "relation_id_to_any"),
    ("cat10", "only_nans", "relation_any_to_only_nans", "relation_only_nans_to_any"),
    ("constant", "id", "relation_constant_to_any", "relation_any_to_constant"),
    ("empty", "empty", "relation_empty_to_any", "relation_any_to_empty"),
    ("datetime", "id", "relation_any_to_id", "relation_id_to_any"),
    ("datetime", "numeric", "relation_datetime_to_numeric", "relation_numeric_to_datetime"),
    ("datetime", "datetime", "relation_datetime_to_datetime", "relation_datetime_to_datetime"),
])
def test_compare_functions(a, b, to, from_):
    assert corpus.get_compare_functions(a, b) == (getattr(corpus, to), getattr(corpus, from_))


CLASSES = ["empty", "only_nans", "constant", "datetime", "numeric", "cat2", "cat10", "id", "cat300"]


def test_every_pair_of_classes_resolves():
    for a in CLASSES:
        for b in CLASSES:
            to, from_ = corpus.get_compare_functions(a, b)
            assert to.__name__.startswith("relation_") and from_.__name__.startswith("relation_")


def test_an_unknown_class_fails_with_the_name_it_built():
    with pytest.raises(NameError, match="relation_text_to_numeric"):
        corpus.get_compare_functions("text", "numeric")


def test_exactly_the_relation_entry_points_are_bound():
    names = sorted(name for name in vars(corpus) if name.startswith("relation_"))
    assert len(names) == 35
    assert "relation_empty_to_id" not in names and "relation_only_nans_to_id" not in names


# ---------------------------------------------------------------- plot


@pytest.mark.parametrize("args, kwargs, routed", [
    ((), {}, ("overview", ())),
    (("a",), {}, ("_column_summary", ("a",))),
    ((), {"y": "b"}, ("_column_summary", ("b",))),
    ((None, "b"), {}, ("_column_summary", ("b",))),
    (("a", "b"), {}, ("compare", ("a", "b"))),
    ((0, "b"), {}, ("compare", (0, "b"))),      # a column labelled 0 is a column
    (("", "b"), {}, ("compare", ("", "b"))),
])
def test_plot_routes_by_the_columns_given(record, args, kwargs, routed):
    recorders = {name: record(name) for name in ("overview", "_column_summary", "compare")}
    df = pd.DataFrame({0: [1, 2], "": [3, 4], "a": [5, 6], "b": [7, 8]})
    corpus.plot(df, *args, framekeeper=MANAGER, border=False, **kwargs)
    name, columns = routed
    ((called_args, called_kwargs),) = recorders[name].calls
    assert called_args[0] is df and called_args[1:] == columns
    assert called_kwargs == {"framekeeper": MANAGER, "border": False}
    assert all(not r.calls for other, r in recorders.items() if other != name)


def test_plot_of_an_empty_frame_shows_the_notice_and_calls_nothing(record):
    recorders = [record(name) for name in ("overview", "_column_summary", "compare")]
    view = corpus.plot(pd.DataFrame({"a": []}), "a")
    assert "The dataframe is empty" in " ".join(texts(view))
    assert not any(r.calls for r in recorders)


# ---------------------------------------------------------------- compare


@pytest.fixture
def mixed():
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "a": rng.normal(size=60),
        "b": rng.choice(["p", "q", "r", "s", "t"], 60),
        "when": pd.date_range("2020-01-01", periods=60, freq="D"),
        "gone": np.nan,
    })


def compare(df, x, y, **kwargs):
    """The hint and the content of a compare view."""
    view = corpus.compare(df, x, y, framekeeper=MANAGER, **kwargs)
    return view.children


def test_compare_hint_writes_the_labels_as_literals(sampler, mixed):
    hint, _ = compare(mixed, "a", "b")
    assert hint.description == hint.copy_string == "zdo.plot(df, 'a', 'b')"


@pytest.mark.parametrize("label", HOSTILE_TEXTS)
def test_compare_hint_copies_as_the_call_for_any_label(sampler, label):
    df = pd.DataFrame({label: [1.0, 2.0, 3.0], "b": [1.0, 5.0, 2.0]})
    hint, _ = compare(df, label, "b")
    call = ast.parse(hint.copy_string, mode="eval").body
    assert [ast.literal_eval(arg) for arg in call.args[1:]] == [label, "b"]


@pytest.mark.parametrize("x, y, named", [("a", "nope", "nope"), ("nope", "never", "nope")])
def test_compare_of_a_missing_column_shows_the_error(sampler, mixed, x, y, named):
    (error,) = compare(mixed, x, y)
    assert "Error when trying to show the Bivariate Plot:" in error.value
    assert f"The column '{named}' does not exist in the dataframe (anymore)." in error.value
    assert not sampler


def test_compare_of_one_column_with_itself_is_its_summary(sampler, record, mixed):
    summary = record("_column_summary")
    (view,) = compare(mixed, "a", "a", border=False)
    assert summary.calls == [((mixed, "a"), {"framekeeper": MANAGER, "border": False})]
    assert not sampler


def test_compare_shows_both_directions_and_both_summaries_in_lazy_tabs(sampler, record, monkeypatch, mixed):
    to, from_, summary = record("relation_numeric_to_cat10"), record("relation_cat10_to_numeric"), \
        record("_column_summary")
    hint, shown = compare(mixed, "a", "b", extra=1)
    assert shown is sampler[0]
    assert sampler[0].kwargs["df"] is mixed and sampler[0].kwargs["max_rows"] == 10_000
    sample = mixed.head(7)
    tab = sampler[0].kwargs["on_render"](sample)
    assert tab_titles(tab) == ["A predicts B", "B predicts A", "a", "b"]
    options = {"framekeeper": MANAGER, "extra": 1}
    assert to.calls == [((sample, "a", "b"), options)] and not from_.calls and not summary.calls
    tab.selected_index = 1
    tab.selected_index = 3
    tab.selected_index = 1
    assert from_.calls == [((sample, "b", "a"), options)]
    assert summary.calls == [((sample, "b"), options)]


def test_compare_in_one_direction(sampler, record, mixed):
    to, from_ = record("relation_numeric_to_cat10"), record("relation_cat10_to_numeric")
    compare(mixed, "a", "b", directional=True)
    shown = sampler[0].kwargs["on_render"](mixed)
    assert to.calls == [((mixed, "a", "b"), {"framekeeper": MANAGER})] and not from_.calls
    assert shown.description == "relation_numeric_to_cat10"


@pytest.mark.parametrize("x, y", [("a", "when"), ("when", "b")])
@pytest.mark.parametrize("directional", [False, True])
def test_compare_sends_pairs_with_a_datetime_column_to_the_datetime_comparison(sampler, record, mixed, x, y,
                                                                               directional):
    datetime_plot = record("_datetime_bivariate_plot")
    compare(mixed, x, y, directional=directional)
    sampler[0].kwargs["on_render"](mixed)
    x_desc = "datetime" if x == "when" else corpus.semantic_column_class(mixed[x])
    y_desc = "datetime" if y == "when" else corpus.semantic_column_class(mixed[y])
    assert datetime_plot.calls == [((mixed, x, y, x_desc, y_desc), {"framekeeper": MANAGER})]


def test_compare_with_numeric_treatment_switched_off(sampler, record):
    df = pd.DataFrame({"a": [1, 2, 3, 1], "b": [0.5, 1.5, 2.5, 3.5]})
    view = record("relation_cat10_to_numeric")
    compare(df, "a", "b", x_not_numeric=True, directional=True)
    sampler[0].kwargs["on_render"](df)
    assert view.calls


def test_compare_classifies_on_the_whole_frame(sampler, record):
    # On the whole frame b is a unique text column of 30 rows ("id"); a sample of 5 would be "cat10".
    df = pd.DataFrame({"a": np.arange(30.0), "b": [f"id{i}" for i in range(30)]})
    worker = record("_relation_id_to_any")
    record("_column_summary")
    compare(df, "a", "b")
    tab = sampler[0].kwargs["on_render"](df.head(5))
    assert worker.calls[0][0][1:] == ("b", "a")
    tab.selected_index = 1
    assert worker.calls[1][0][1:] == ("b", "a")


WITHOUT_HASH = "holds lists, dicts or other values without a hash, which cannot be grouped into classes or drawn."
UNDRAWABLE = [
    ("lists", [["a"], ["b", "c"], [], ["a"]], WITHOUT_HASH),
    ("dicts", [{"k": 1}, {"k": [1, 2]}, None, {"k": 1}], WITHOUT_HASH),
    ("complex", [1 + 1j, 2j, 3j, 1 + 1j], "holds complex numbers, which cannot be binned or placed on an axis."),
]


@pytest.mark.parametrize("values, reason", [row[1:] for row in UNDRAWABLE], ids=[row[0] for row in UNDRAWABLE])
@pytest.mark.parametrize("other", ["n", "c", "when"])
@pytest.mark.parametrize("odd_first", [True, False])
def test_compare_with_a_column_the_plots_cannot_draw_says_why_and_keeps_both_summaries(values, reason, other,
                                                                                         odd_first):
    # The real relation views, row sampler and column summaries throughout.
    df = pd.DataFrame({"odd": values, "n": [1.5, 2.5, 0.5, 4.0], "c": list("abab"),
                       "when": pd.date_range("2021", periods=4)})
    x, y = ("odd", other) if odd_first else (other, "odd")
    hint, content = compare(df, x, y)
    tabs = tab_set_of(content)
    assert tab_titles(tabs) == ["A predicts B", "B predicts A", x, y]
    for title in ("A predicts B", "B predicts A"):
        (notice,) = texts(rendered_tab(tabs, title))
        assert notice == f"There are no reasonable visualizations because the column 'odd' {reason}"
    for title in (x, y):
        shown = " ".join(texts(rendered_tab(tabs, title)))
        assert "failed" not in shown and f"<h4>&quot;{title}&quot;</h4>" in shown.replace('"', "&quot;")


def test_compare_in_one_direction_with_a_column_the_plots_cannot_draw():
    df = pd.DataFrame({"tags": [["a"], ["b"], ["a", "b"]], "n": [1.0, 2.0, 3.0]})
    _, content = compare(df, "n", "tags", directional=True)
    wait_for(lambda: any("no reasonable visualizations" in text for text in texts(content)), "the notice shown")
    assert not [w for w in descendants(content) if isinstance(w, ipywidgets.Tab)]


def test_compare_of_a_column_with_unhashable_values_escapes_its_name():
    df = pd.DataFrame({"<b>tags": [["a"], ["b"], ["a", "b"]], "n": [1.0, 2.0, 3.0]})
    tabs = tab_set_of(compare(df, "<b>tags", "n")[1])
    (notice,) = texts(rendered_tab(tabs, "A predicts B"))
    assert "the column '&lt;b&gt;tags' holds lists" in notice


REPEATED_ADVICE = ("A plot needs one column per label: please give the columns unique names (for example, rename "
                   "them) and plot again.")


@pytest.mark.parametrize("columns, args, view, lines", [
    (["v", "v", "w"], ("v",), "Column Summary", ["The label 'v' names 2 columns of the dataframe."]),
    (["v", "v", "w"], ("v", "v"), "Bivariate Plot", ["The label 'v' names 2 columns of the dataframe."]),
    (["v", "v", "w"], ("v", "w"), "Bivariate Plot", ["The label 'v' names 2 columns of the dataframe."]),
    (["v", "v", "w"], ("w", "v"), "Bivariate Plot", ["The label 'v' names 2 columns of the dataframe."]),
    (["v", "<w>", "v", "<w>", "v"], ("v", "<w>"), "Bivariate Plot",
     ["The label 'v' names 3 columns of the dataframe.", "The label '&lt;w&gt;' names 2 columns of the dataframe."]),
])
def test_plot_of_a_label_that_names_several_columns_says_so(columns, args, view, lines):
    # The real comparison and column summary: no AttributeError of a frame taken for a column.
    df = pd.DataFrame(np.arange(4.0 * len(columns)).reshape(4, -1), columns=columns)
    shown = texts(corpus.plot(df, *args, framekeeper=MANAGER))
    expected = notification(f"<b>Error when trying to show the {view}:</b><br>" + "<br>".join(lines) + "<br>"
                            + REPEATED_ADVICE, type="error").value
    assert [text for text in shown if "zandoro-notification" in text] == [expected]


def test_plot_of_unique_labels_beside_repeated_ones_shows_the_pair():
    df = pd.DataFrame(np.arange(20.0).reshape(4, 5) % 3, columns=["v", "v", "a", "b", "c"])
    tabs = tab_set_of(compare(df, "a", "b")[1])
    assert tab_titles(tabs) == ["A predicts B", "B predicts A", "a", "b"]
    for title in tab_titles(tabs):
        assert "zandoro-notification-error" not in " ".join(texts(rendered_tab(tabs, title)))


def leveled_frame():
    """A frame with two column levels: numbers, few classes, two classes and many classes."""
    rng = np.random.default_rng(5)
    df = pd.DataFrame({
        0: rng.normal(size=80), 1: rng.normal(size=80), 2: rng.choice(list("pqr"), 80),
        3: rng.choice([True, False], 80), 4: rng.choice([f"s{i}" for i in range(40)], 80),
    })
    df.columns = pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "k"), ("b", "t"), ("c", "s")])
    return df


def render_relation_tabs(tabs):
    """Build both directions of a comparison with every tab of their tab sets, and the
    first tab of both column summaries (whose own tabs hold comparisons again)."""
    for title in tab_titles(tabs):
        content = rendered_tab(tabs, title)
        if title in ("A predicts B", "B predicts A"):
            for inner in [w for w in descendants(content) if isinstance(w, ipywidgets.Tab)]:
                for inner_title in tab_titles(inner):
                    rendered_tab(inner, inner_title)


@pytest.mark.parametrize("x, y", [
    (("a", "x"), ("a", "y")), (("a", "x"), ("b", "k")), (("b", "k"), ("a", "x")), (("a", "x"), ("b", "t")),
    (("b", "t"), ("b", "k")), (("a", "x"), ("c", "s")), (("c", "s"), ("a", "x")), (("c", "s"), ("b", "k")),
])
def test_compare_of_columns_with_levels_draws_every_view(x, y):
    df = leveled_frame()
    tabs = tab_set_of(compare(df, x, y)[1])
    assert tab_titles(tabs) == ["A predicts B", "B predicts A", str(x), str(y)]
    render_relation_tabs(tabs)
    shown = " ".join(texts(tabs))
    assert "failed" not in shown and "does not exist" not in shown and "zandoro-notification-error" not in shown
    for figure in (w for w in descendants(tabs) if isinstance(w, go.FigureWidget)):
        assert all(trace.name is None or isinstance(trace.name, str) for trace in figure.data)


def test_summary_of_a_column_with_levels_compares_it_with_the_next_column():
    df = leveled_frame()
    view = corpus.plot(df, ("a", "x"), framekeeper=MANAGER)
    tabs = tab_set_of(view)
    chooser = rendered_tab(tabs, "Bivariate plots")
    wait_for(lambda: [w for w in descendants(chooser) if isinstance(w, go.FigureWidget)], "a figure of the pair")
    first, second = (w for w in descendants(chooser) if type(w).__name__ == "Singleselect")
    assert (first.value, second.value) == (("a", "x"), ("a", "y"))
    assert [(option["label"], option["value"]) for option in first.options] == [
        (str(column), column) for column in df.columns]
    second.value = ("b", "k")
    wait_for(lambda: "('a', 'x')" in tab_titles(tab_set_of(chooser)), "the new comparison")
    assert "does not exist" not in " ".join(texts(chooser))


def test_compare_passes_the_configured_row_limit(sampler, mixed):
    from zandoro.config import reset_option, set_option

    set_option("plotly.row_limit", 25)
    try:
        compare(mixed, "a", "b")
    finally:
        reset_option("plotly.row_limit")
    assert sampler[0].kwargs["max_rows"] == 25


# ---------------------------------------------------------------- scored views


SCORED = [(a, b) for a in ("numeric", "cat2", "cat10", "cat300") for b in ("numeric", "cat2", "cat10", "cat300")]


@pytest.mark.parametrize("a, b", SCORED)
def test_scored_view_shows_the_score_header_above_its_tab_set(record, a, b):
    header, worker = record("_model_score_html_statement"), record(f"_relation_{a}_to_{b}")
    first, second = (f"{a}_a", f"{b}_b") if a == b else (a, b)
    assert list(inspect.signature(getattr(corpus, f"relation_{a}_to_{b}")).parameters) == \
        ["df", first, second, "outlet", "loading", "kwargs"]
    df = pd.DataFrame({"p": [1], "q": [2]})
    outlet = ipywidgets.VBox([ipywidgets.HTML("old")])
    getattr(corpus, f"relation_{a}_to_{b}")(df, "p", "q", outlet, loading=ipywidgets.HTML("x"), extra=1)
    assert header.calls == [((df, "q"), {"feature": "p"})]
    assert worker.calls == [((df, "p", "q"), {"extra": 1})]
    assert [w.description for w in outlet.children] == ["_model_score_html_statement", f"_relation_{a}_to_{b}"]


def test_scored_view_before_its_header_and_workers_exist(monkeypatch):
    for name in ("_model_score_html_statement", "_relation_numeric_to_cat300"):
        monkeypatch.delattr(corpus, name, raising=False)
    outlet = ipywidgets.VBox()
    corpus.relation_numeric_to_cat300(pd.DataFrame({"p": [1.0], "q": ["a"]}), "p", "q", outlet)
    header, tabs = outlet.children
    assert "not available yet" in header.value and "_model_score_html_statement" in header.value
    assert "not available yet" in tabs.value and "_relation_numeric_to_cat300" in tabs.value


# ---------------------------------------------------------------- special columns


@pytest.fixture
def special():
    return pd.DataFrame({"a": [1, 2, 3], "const": [np.nan, 7, 7], "empty_col": [np.nan] * 3, "c": [4, 5, 6]})


@pytest.mark.parametrize("entry, args, text", [
    ("relation_constant_to_any", ("const", "a"), "the column 'const' only has a single, constant value:<br>7.0<br>"),
    ("relation_any_to_constant", ("a", "const"), "the column 'const' only has a single, constant value:<br>7.0<br>"),
    ("relation_constant_to_id", ("a", "const"), "the column 'const' only has a single, constant value:<br>7.0<br>"),
    ("relation_empty_to_any", ("empty_col", "a"), "the column 'empty_col' is empty. It contains no values."),
    ("relation_any_to_empty", ("a", "empty_col"), "the column 'empty_col' is empty. It contains no values."),
    ("relation_only_nans_to_any", ("empty_col", "a"), "the column 'empty_col' only contains missing values."),
    ("relation_any_to_only_nans", ("a", "empty_col"), "the column 'empty_col' only contains missing values."),
])
def test_special_column_texts(special, entry, args, text):
    view = getattr(corpus, entry)(special, *args, extra=1)
    (reason,) = texts(view)
    assert reason == "There are no reasonable visualizations because " + text


@pytest.mark.parametrize("column, value", [
    (pd.Series([None, None, "A", "A"], dtype="str"), "A"),
    (pd.Series([2.5, 2.5, np.nan, 2.5]), "2.5"),
    (pd.Series([np.nan, np.nan]), "nan"),  # a sample without the value shows that of its first row
])
def test_constant_value_is_the_first_one_present(column, value):
    outlet = ipywidgets.VBox()
    corpus._relation_constant_to_any(pd.DataFrame({3: column, "b": 1}), 3, "b", outlet)
    (reason,) = outlet.children
    assert reason.value.endswith(f"the column '3' only has a single, constant value:<br>{value}<br>")


def test_special_texts_escape_labels_and_values():
    df = pd.DataFrame({"<b>x</b>": ["<i>v</i>", "<i>v</i>"], "y": [1, 2]})
    (reason,) = texts(corpus.relation_constant_to_any(df, "<b>x</b>", "y"))
    assert "'&lt;b&gt;x&lt;/b&gt;'" in reason and "<br>&lt;i&gt;v&lt;/i&gt;<br>" in reason
    (notice,) = texts(corpus._relation_has_no_visualization_yet(df, "a&b", "<c>"))
    assert "'a&amp;b' and '&lt;c&gt;'" in notice


@pytest.mark.parametrize("entry, args", [
    ("_relation_id_to_any", ("id", "c")),
    ("_relation_any_to_id", ("c", "id")),
    ("relation_id_to_any", ("id", "c")),
    ("relation_any_to_id", ("c", "id")),
    ("relation_id_to_id", ("c", "id")),
])
def test_identifier_view_shows_the_rows_with_the_identifier_first(record, entry, args):
    preview = record("preview")
    df = pd.DataFrame({"a": [1], "b": [2], "id": ["x"], "c": [3], "d": [4]})
    view = getattr(corpus, entry)(df, *args)
    ((shown,), _), = preview.calls
    assert list(shown.columns) == ["id", "c", "a", "b", "d"]
    note = [w for w in descendants(view) if isinstance(w, ipywidgets.HTML) and "ID column" in w.value]
    assert len(note) == 1 and "'id'" in note[0].value


def test_identifier_view_reorders_with_the_drill_down_helper_when_it_exists(record, monkeypatch):
    record("preview")
    calls = []
    monkeypatch.setattr(corpus, "change_df_column_order", lambda df, top: calls.append(top) or df[top], raising=False)
    corpus.relation_id_to_any(pd.DataFrame({"a": [1], "id": [2]}), "id", "a")
    assert calls == [["id", "a"]]


def test_special_entry_points_look_their_workers_up_when_called(record):
    worker = record("_relation_only_nans_to_any")
    df = pd.DataFrame({"a": [1]})
    corpus.relation_any_to_only_nans(df, "a", "n", extra=2)
    assert worker.calls == [((df, "n", "a"), {"extra": 2})]


def test_no_visualization_notice():
    (notice,) = texts(corpus._relation_has_no_visualization_yet(pd.DataFrame(), "first", "second", extra=1))
    assert "zandoro-notification-info" in notice
    assert ("So far, we don't provide a visualization of 'first' and 'second' yet. If you need this kind of "
            "visualization, please contact us via ") in notice


# ---------------------------------------------------------------- datetime relations


@pytest.mark.parametrize("x, y, x_desc, y_desc, titles, view_calls", [
    ("a", "when", "numeric", "datetime", ["Over time", "when", "a"], [("when", "a")]),
    ("when", "b", "datetime", "cat300", ["Over time", "when", "b"], [("when", "b")]),
    ("when", "then", "datetime", "datetime", ["A predicts B", "B predicts A", "when", "then"],
     [("when", "then"), ("then", "when")]),
])
def test_datetime_comparison_tabs(record, x, y, x_desc, y_desc, titles, view_calls):
    df = pd.DataFrame({"a": [1.0], "b": ["v"], "when": pd.to_datetime(["2020-01-01"]),
                       "then": pd.to_datetime(["2021-01-01"])})
    view_name = "relation_datetime_to_" + ("numeric" if "numeric" in (x_desc, y_desc) else
                                           "cat300" if "cat300" in (x_desc, y_desc) else "datetime")
    view, summary = record(view_name), record("_column_summary")
    outer = corpus._datetime_bivariate_plot(df, x, y, x_desc, y_desc, extra=1)
    (tab,) = [w for w in descendants(outer) if isinstance(w, ipywidgets.Tab)]
    assert tab_titles(tab) == titles
    assert [call[0][1:] for call in view.calls] == view_calls[:1] and not summary.calls
    for index in range(len(titles)):
        tab.selected_index = index
    assert [call[0][1:] for call in view.calls] == view_calls
    assert [call[0][1:] for call in summary.calls] == [(titles[-2],), (titles[-1],)]
    assert all(call[1] == {"extra": 1} for call in view.calls + summary.calls)


def test_datetime_comparison_with_a_special_column(record):
    worker = record("_relation_only_nans_to_any")
    record("_column_summary")
    df = pd.DataFrame({"when": pd.to_datetime(["2020-01-01"]), "gone": [np.nan]})
    corpus._datetime_bivariate_plot(df, "gone", "when", "only_nans", "datetime")
    assert worker.calls[0][0][1:] == ("gone", "when")


@pytest.mark.parametrize("name", ["relation_datetime_to_numeric", "relation_datetime_to_cat2",
                                  "relation_datetime_to_cat10", "relation_datetime_to_cat300",
                                  "relation_datetime_to_datetime"])
def test_views_from_a_datetime_column_show_the_time_series(monkeypatch, name):
    made = []

    def plot(*args, **kwargs):
        made.append((args, kwargs))
        return ipywidgets.HTML("series")

    monkeypatch.setattr(corpus, "BivariateTimeseriesPlot", plot)
    df = pd.DataFrame({"when": pd.to_datetime(["2020-01-01"]), "v": [1]})
    outlet = ipywidgets.VBox([ipywidgets.HTML("old"), ipywidgets.HTML("older")])
    getattr(corpus, name)(df, "when", "v", outlet, extra=1)
    assert made == [((df, "when", "v"), {"extra": 1})]
    assert [w.value for w in outlet.children] == ["series"]


TIME_SERIES_INSTALLED = importlib.util.find_spec("zandoro.lumaro.chronograph") is not None


@pytest.mark.skipif(TIME_SERIES_INSTALLED, reason="the time-series plots are installed")
def test_view_from_a_datetime_column_before_the_time_series_exist():
    outlet = ipywidgets.VBox()
    corpus.relation_datetime_to_numeric(pd.DataFrame({"w": [1], "v": [1]}), "w", "v", outlet)
    (notice,) = outlet.children
    assert "not available yet" in notice.value and "BivariateTimeseriesPlot" in notice.value


@pytest.mark.parametrize("name", ["relation_numeric_to_datetime", "relation_cat2_to_datetime",
                                  "relation_cat10_to_datetime", "relation_cat300_to_datetime"])
def test_views_to_a_datetime_column_show_the_no_visualization_notice(record, name):
    notice = record("_relation_has_no_visualization_yet")
    df = pd.DataFrame({"v": [1]})
    getattr(corpus, name)(df, "v", "when", extra=1)
    assert notice.calls == [((df, "v", "when"), {"extra": 1})]


# ---------------------------------------------------------------- tab sets


TAB_SETS = [
    ("_relation_numeric_to_numeric", [("Density plot", "hexbin"), ("Orvane Plot", "numeric_to_numeric_ovplot"),
                                      ("Scatter", "scatter")]),
    ("_relation_numeric_to_cat2", [("Stacked Histogram", "stacked_histogram"),
                                   ("Orvane Plot", "numeric_to_cat2_ovplot")]),
    ("_relation_numeric_to_cat10", [("Stacked Histogram", "stacked_histogram")]),
    ("_relation_cat2_to_numeric", [("Box Plot", "boxplot")]),
    ("_relation_cat10_to_numeric", [("Boxplot", "boxplot")]),
    ("_relation_cat2_to_cat2", [("Mosaic", "mosaic_plot")]),
    ("_relation_cat2_to_cat10", [("Orvane Plot", "cat2_to_cat10_ovplot")]),
    ("_relation_cat10_to_cat2", [("Stacked Bar Chart", "stacked_bar_chart_sorted_by_x"),
                                 ("Orvane Plot", "cat10_to_cat2_ovplot")]),
    ("_relation_cat10_to_cat10", [("Stacked Bar Chart", "stacked_bar_chart_sorted_by_x"),
                                  ("Orvane Plot", "_relation_cat10_to_cat10_ovplot")]),
]


@pytest.mark.parametrize("worker, tabs", TAB_SETS, ids=[row[0] for row in TAB_SETS])
def test_tab_set(record, worker, tabs, monkeypatch):
    recorders = {plot: record(plot) for _, plot in tabs}
    df = pd.DataFrame({"x": [1], "y": [2]})
    view = getattr(corpus, worker)(df, "x", "y", same_y_axis=True)
    (tab,) = [w for w in descendants(view) if isinstance(w, ipywidgets.Tab)]
    assert tab_titles(tab) == [title for title, _ in tabs]
    for index in range(len(tabs)):
        tab.selected_index = index
    for position, (_, plot) in enumerate(tabs):
        expected = {"same_y_axis": True, **({"kind": "hex"} if worker.endswith("numeric_to_numeric")
                                            and position == 0 else {})}
        assert recorders[plot].calls[-1] == ((df, "x", "y"), expected)


def test_only_the_first_plot_of_a_tab_set_is_drawn_at_once(record):
    recorders = [record(name) for name in ("hexbin", "numeric_to_numeric_ovplot", "scatter")]
    corpus._relation_numeric_to_numeric(pd.DataFrame({"x": [1], "y": [2]}), "x", "y")
    assert [len(r.calls) for r in recorders] == [1, 0, 0]


def test_numeric_pair_tab_set_rejects_a_second_kind(record):
    hexbin = record("hexbin")
    with pytest.raises(TypeError, match="kind"):
        corpus._relation_numeric_to_numeric(pd.DataFrame({"x": [1]}), "x", "x", kind="other")
    assert not hexbin.calls
    stacked = record("stacked_histogram")
    corpus._relation_numeric_to_cat10(pd.DataFrame({"x": [1]}), "x", "x", kind="other")
    assert stacked.calls[0][1] == {"kind": "other"}


@pytest.mark.parametrize("forwarder, target", [("_relation_cat10_numeric", "_relation_cat2_to_numeric"),
                                               ("_relation_numeric_cat10", "_relation_numeric_to_cat2")])
def test_forwarding_tab_sets_drop_their_keywords(record, forwarder, target):
    worker = record(target)
    df = pd.DataFrame({"x": [1]})
    getattr(corpus, forwarder)(df, "c", "n", extra=1)
    assert worker.calls == [((df, "c", "n"), {})]


def test_a_plot_not_installed_yet_shows_its_notice_in_its_tab(monkeypatch, record):
    monkeypatch.delattr(corpus, "mosaic_plot", raising=False)
    view = corpus._relation_cat2_to_cat2(pd.DataFrame({"x": [1]}), "x", "x")
    notices = [t for t in texts(view) if "not available yet" in t]
    assert len(notices) == 1 and "mosaic_plot" in notices[0]


def test_numeric_pair_relation_draws_the_density_heatmap(record):
    import plotly.graph_objects as go

    record("_model_score_html_statement")
    rng = np.random.default_rng(1)
    df = pd.DataFrame({"p": rng.normal(size=100), "q": rng.normal(size=100)})
    view = corpus.relation_numeric_to_numeric(df, "p", "q")
    (figure,) = [w for w in descendants(view) if isinstance(w, go.FigureWidget)]
    assert figure.data[0].type == "heatmap" and sum(figure.data[1].y) == 100


# ---------------------------------------------------------------- bivariate plot chooser


@pytest.fixture
def chooser(record):
    compare_calls = record("compare")
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})

    def make(*args, **kwargs):
        view = corpus.bivariate_plot(df, *args, framekeeper=MANAGER, **kwargs)
        hint, first, second, spacer, outlet = view.children
        return hint, first.children[1], second.children[1], outlet, compare_calls

    make.df = df
    return make


@pytest.mark.parametrize("args, kwargs, hint, shown", [
    ((), {}, "zdo.bivariate_plot(df)", ("a", "b")),
    ((), {"col_b": "a"}, "zdo.bivariate_plot(df)", ("b", "a")),
    ((None, "a"), {}, "zdo.bivariate_plot(df)", ("b", "a")),
    (("b",), {}, "zdo.bivariate_plot(df, 'b')", ("b", "a")),
    (("c", "c"), {}, "zdo.bivariate_plot(df, 'c', 'c')", ("c", "c")),
    (("nope",), {}, "zdo.bivariate_plot(df, 'nope')", ("a", "a")),
    (("it's",), {}, "zdo.bivariate_plot(df, \"it's\")", ("a", "a")),
])
def test_chooser_starts_on_its_default_columns(chooser, args, kwargs, hint, shown):
    hint_button, first, second, outlet, compare_calls = chooser(*args, **kwargs)
    assert hint_button.description == hint
    assert (first.value, second.value) == shown
    assert compare_calls.calls == [((chooser.df, *shown), {"framekeeper": MANAGER})]
    assert len(outlet.children) == 1


def test_chooser_compares_again_on_every_change(chooser):
    hint, first, second, outlet, compare_calls = chooser()
    placeholder = outlet.children[0]
    second.value = "a"
    assert compare_calls.calls[-1][0][1:] == ("a", "a")
    first.value = "c"
    assert compare_calls.calls[-1][0][1:] == ("c", "a")
    assert len(outlet.children) == 1 and outlet.children[0] is not placeholder
    assert hint.description == "zdo.bivariate_plot(df)"


def test_chooser_rows_and_labels(chooser):
    corpus_view = corpus.bivariate_plot(chooser.df, framekeeper=MANAGER)
    _, first, second, spacer, _ = corpus_view.children
    for row, label in ((first, "Plot"), (second, "and")):
        assert "zandoro-overflow-visible" in row._dom_classes
        assert row.children[0].value == label and row.children[0].layout.width == "40px"
        dropdown = row.children[1]
        assert dropdown.placeholder == "Choose column" and dropdown.set_soft_value
        assert "choicebox-md" in dropdown._dom_classes
        assert [option["value"] for option in dropdown.options] == ["a", "b", "c"]
    assert spacer.value == "<br>"


@pytest.mark.parametrize("columns, args, named", [
    (["only"], (), "only"),
    (["only"], ("only",), "only"),
    (["only"], (None, "only"), "only"),
    (["<b>"], (), "&lt;b&gt;"),
    (["d", "d"], ("d",), "d"),
])
def test_chooser_without_a_second_column_says_so(record, columns, args, named):
    compare_calls = record("compare")
    df = pd.DataFrame([[1] * len(columns)], columns=columns)
    hint, notice = corpus.bivariate_plot(df, *args, framekeeper=MANAGER).children
    assert hint.description.startswith("zdo.bivariate_plot(df")
    assert f"There is no other column in the dataframe to plot '{named}' against." in notice.value
    assert "zandoro-notification-info" in notice.value
    assert not compare_calls.calls


def test_chooser_offers_integer_labels_as_columns(record):
    # A frame made from an array has the labels 0, 1, 2: each is a column (0 is no missing argument).
    compare_calls = record("compare")
    df = pd.DataFrame(np.arange(6).reshape(2, 3))
    hint, first, second, _, _ = corpus.bivariate_plot(df, 0, framekeeper=MANAGER).children
    assert hint.description == "zdo.bivariate_plot(df, 0)"
    for row in (first, second):
        assert [(option["label"], option["value"]) for option in row.children[1].options] == [
            ("0", 0), ("1", 1), ("2", 2)]
    assert (first.children[1].value, second.children[1].value) == (0, 1)
    second.children[1].value = 2
    assert [call[0][1:] for call in compare_calls.calls] == [(0, 1), (0, 2)]


@pytest.mark.parametrize("args", [(0,), (0, 1)], ids=["one column", "two columns"])
def test_plot_of_a_frame_with_integer_labels_draws_every_tab(args):
    # As a user opens them: every tab of zdo.plot(df, 0) and zdo.plot(df, 0, 1), and the tabs inside them
    # ("Bivariate plots" of each column), on a frame made from an array.
    df = pd.DataFrame(np.random.default_rng(0).integers(0, 50, size=(60, 3)))
    shown = every_tab_drawn(tab_set_of(corpus.plot(df, *args)))
    assert "Bivariate plots" in [title for title, _ in shown]
    for title, text in shown:
        assert "failed." not in text and "Traceback" not in text, (title, text)


def test_chooser_of_one_column_named_twice_shows_its_comparison(record):
    compare_calls = record("compare")
    df = pd.DataFrame({"only": [1]})
    corpus.bivariate_plot(df, "only", "only", framekeeper=MANAGER)
    assert compare_calls.calls[0][0][1:] == ("only", "only")


# ---------------------------------------------------------------- bindings


@pytest.mark.parametrize("name, signature", [
    ("semantic_column_class", "(series, exclude_numeric=False, **kwargs)"),
    ("plot", "(df, x=None, y=None, **kwargs)"),
    ("get_compare_functions", "(col_a_desc, col_b_desc)"),
    ("compare", "(df, x, y, directional=False, x_not_numeric=False, y_not_numeric=False, **kwargs)"),
    ("_datetime_bivariate_plot", "(df, x, y, x_desc, y_desc, **kwargs)"),
    ("bivariate_plot", "(df, col_a=None, col_b=None, **kwargs)"),
    ("relation_id_to_id", "(df, x, y, **kwargs)"),
    ("relation_datetime_to_cat2", "(df, x, y, outlet=None, loading=None, **kwargs)"),
    ("_relation_id_to_any", "(df, id_col, any_col, outlet=None, loading=None, **kwargs)"),
    ("_relation_only_nans_to_any", "(df, only_nans_col, any_col, outlet=None, loading=None, **kwargs)"),
    ("_relation_cat10_numeric", "(df, cat10, numeric, **kwargs)"),
])
def test_signatures(name, signature):
    function = getattr(corpus, name)
    assert str(inspect.signature(function)) == signature
    inner = inspect.unwrap(function)
    assert inner.__name__ == inner.__qualname__ == name and inner.__module__ == "zandoro.lumaro.corpus"
    assert inner.__globals__ is vars(corpus)


def test_scored_entry_point_takes_its_columns_by_their_class_names(record):
    record("_model_score_html_statement")
    with pytest.raises(TypeError):
        corpus.relation_numeric_to_cat2(pd.DataFrame(), x="a", y="b")


@pytest.mark.skipif(TIME_SERIES_INSTALLED, reason="the time-series plots are installed")
def test_time_series_plots_are_reached_once_their_module_is_installed(monkeypatch):
    fake = types.ModuleType("zandoro.lumaro.chronograph")
    fake.BivariateTimeseriesPlot = lambda *args, **kwargs: ipywidgets.HTML("late series")
    monkeypatch.setitem(sys.modules, "zandoro.lumaro.chronograph", fake)
    outlet = ipywidgets.VBox()
    corpus.relation_datetime_to_cat2(pd.DataFrame({"w": [1], "v": [1]}), "w", "v", outlet)
    assert outlet.children[0].value == "late series"
