"""The analysis module's start-up, constants and utilities: bindings, lazy tab collections,
function hints, predicates, score sampling, binning rules, bin labels and the cancellable
background calculation."""

import ast
import importlib.util
import inspect
import multiprocessing
import os
import sys
import threading
import time
import types

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objs
import pytest

import zandoro.lumaro.base as base
import zandoro.lumaro.corpus as corpus
from zandoro._literals import quoted_name
from zandoro._types import CyFunctionType
from zandoro.config import get_option, set_option, reset_option
from zandoro.helper import DF_OLD
from conftest import HOSTILE_TEXTS, wait_until, corpus_names_as_imported


# ---------------------------------------------------------------- start-up


def test_body_binds_flags_then_base_then_imports_then_constants_then_definitions():
    names = corpus_names_as_imported()
    steps = ["SAMPLE_FOR_SCORES", "EXCLUDE_ID_TYPE", "Embeddable", "execute_asynchronously",
             "return_styled_df_as_widget", "threading", "CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT",
             "PLOTLY_BACKGROUND", "_link", "get_function_hint"]
    assert [names.index(name) for name in steps] == sorted(names.index(name) for name in steps)
    assert set(base.__all__) <= set(names)


def test_imported_names_are_the_libraries_and_the_base_own_objects():
    assert corpus.get_loading_widget is base.get_loading_widget
    assert (corpus.np, corpus.pd, corpus.widgets) == (np, pd, ipywidgets)
    # plotly's graph objects are reached at their first use (zandoro._figurewarm).
    assert (corpus.go.Bar, corpus.go.FigureWidget) == (plotly.graph_objs.Bar, plotly.graph_objs.FigureWidget)
    assert corpus.interactive is ipywidgets.interactive and corpus.time is time and corpus.threading is threading
    fork = multiprocessing.get_context("fork")
    assert corpus.Process is fork.Process
    assert corpus.Value.__self__ is fork and corpus.Manager.__self__ is fork
    from zandoro.widgets import CopyButton
    from zandoro.widget_combinations import TempColumnsSelector
    assert corpus.CopyButton is CopyButton and corpus.TempColumnsSelector is TempColumnsSelector


def test_grid_is_looked_up_at_each_call(monkeypatch):
    calls = []
    fake = types.ModuleType("zandoro.grid")
    fake.show_grid = lambda df, show_toolbar=False, grid_options=None: calls.append((df, show_toolbar, grid_options))
    monkeypatch.setitem(sys.modules, "zandoro.grid", fake)
    corpus.qgrid.show_grid("df", show_toolbar=False, grid_options={"a": 1})
    fake.show_grid = lambda *args, **kwargs: "rebound"
    assert corpus.qgrid.show_grid("df") == "rebound"
    assert calls == [("df", False, {"a": 1})]


@pytest.mark.parametrize("dotted, names", [
    ("zandoro.lumaro.binscope", ["InteractiveHistogram"]),
    ("zandoro.lumaro.chronograph", ["UnivariateTimeseriesPlot", "BivariateTimeseriesPlot"]),
    ("zandoro.lumaro.utils", ["_user_info_when_one_column_is_id"]),
    ("nivola", ["score"]),
])
def test_modules_built_later_are_bound_or_reached_when_first_called(monkeypatch, dotted, names):
    owner = corpus.nv if dotted == "nivola" else corpus
    if importlib.util.find_spec(dotted) is not None:
        module = importlib.import_module(dotted)
        for name in names:
            assert getattr(owner, name) is getattr(module, name)
        return
    with pytest.raises(ModuleNotFoundError):
        getattr(owner, names[0])()
    fake = types.ModuleType(dotted)
    for name in names:
        setattr(fake, name, lambda *args, _name=name, **kwargs: (_name, args, kwargs))
    monkeypatch.setitem(sys.modules, dotted, fake)
    for name in names:
        assert getattr(owner, name)("df", "x", target="y") == (name, ("df", "x"), {"target": "y"})


# ---------------------------------------------------------------- constants


@pytest.mark.parametrize("name, value", [
    ("SAMPLE_FOR_SCORES", 5000),
    ("SHOW_FUNCTION_HINTS", True),
    ("SHOW_SUBSET_ON_VALUE_COUNTS", False),
    ("ORVANE_ERROR_SCORE", 0),
    ("EXCLUDE_ID_TYPE", False),
    ("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT", 20),
    ("PANDAS_DATETIME", "datetime64[ns]"),
    ("COLOR_GREEN", "#5fba7d"),
    ("COLOR_RED", "#d65f5f"),
    ("COLOR_BLUE_LIGHT", "#A1D8FF"),
    ("MARGINAL_DENSITY_COLOR", "#3C78D8"),
    ("BAR_OPACITY", 0.8),
    ("DEFAULT_N_BINS", 10),
    ("HEATMAP_TILE_PADDING", 0.5),
    ("MULTIPLOT_FIGURE_HEIGHT", 500),
    ("MIN_N_BINS", 1),
    ("MAX_N_BINS", 100),
    ("PLOTLY_BACKGROUND", {"paper_bgcolor": "rgba(0,0,0,0)", "plot_bgcolor": "rgba(0,0,0,0)"}),
])
def test_constant(name, value):
    assert getattr(corpus, name) == value and type(getattr(corpus, name)) is type(value)


def test_score_library_link_is_a_web_address():
    assert corpus.NIVOLA_REPO_LINK.startswith("https://")


CORRELATION_COLOURS = [
    "rgb(151, 20, 38)", "rgb(161, 44, 60)", "rgb(172, 69, 83)", "rgb(183, 94, 106)", "rgb(194, 118, 129)",
    "rgb(205, 143, 152)", "rgb(216, 168, 175)", "rgb(227, 193, 197)", "rgb(238, 217, 220)", "rgb(249, 242, 243)",
    "rgb(241, 244, 246)", "rgb(215, 222, 230)", "rgb(189, 200, 213)", "rgb(162, 178, 196)", "rgb(136, 156, 180)",
    "rgb(110, 135, 163)", "rgb(83, 113, 146)", "rgb(57, 91, 130)", "rgb(31, 69, 113)", "rgb(5, 48, 97)",
]
PATTERNS_COLOURS = [
    "rgb(255, 255, 255)", "rgb(249, 242, 243)", "rgb(244, 230, 232)", "rgb(238, 217, 220)", "rgb(233, 205, 209)",
    "rgb(227, 193, 197)", "rgb(222, 180, 186)", "rgb(216, 168, 175)", "rgb(211, 156, 163)", "rgb(205, 143, 152)",
    "rgb(200, 131, 140)", "rgb(194, 118, 129)", "rgb(189, 106, 117)", "rgb(183, 94, 106)", "rgb(178, 81, 95)",
    "rgb(172, 69, 83)", "rgb(167, 57, 72)", "rgb(161, 44, 60)", "rgb(156, 32, 49)", "rgb(151, 20, 38)",
]


@pytest.mark.parametrize("name, colours", [
    ("CORRELATION_HEATMAP_COLORSCALE", CORRELATION_COLOURS),
    ("PATTERNS_HEATMAP_COLORSCALE", PATTERNS_COLOURS),
])
def test_colour_scale(name, colours):
    scale = getattr(corpus, name)
    # positions: the integers 0 and 1 at the ends, k/19 written to 15 significant digits between
    positions = [stop[0] for stop in scale]
    assert type(positions[0]) is int and type(positions[-1]) is int
    assert positions == [0] + [float(f"{k / 19:.15g}") for k in range(1, 19)] + [1]
    assert positions[1] == 0.0526315789473684 and positions[2] == 0.105263157894737
    assert [stop[1] for stop in scale] == colours
    assert all(type(stop) is list and len(stop) == 2 for stop in scale)
    plotly.graph_objs.Heatmap(z=[[0, 1]], colorscale=scale)  # the plotting library accepts it unchanged


# ---------------------------------------------------------------- bindings of the utilities

NP_ARRAY, NP_NDARRAY = np.array, np.ndarray

# name, signature as bound, annotations, documentation
UTILITIES = [
    ("_link", "(href, label)", {}, None),
    ("catch_any_errors", "(original_function)", {}, None),
    ("has_any_datetime_columns", "(df)", {}, None),
    ("number_of_datetime_columns", "(df)", {}, None),
    ("get_datetime_column_names", "(df)", {}, None),
    ("features_list_to_string", "(x, sep=',')", {}, None),
    ("vstack_embeddables", "(top_embeddable, bottom_embeddable)", {}, None),
    ("high_level_function", "(original_function)", {}, None),
    ("create_abortable", "(max_calculation_steps, calculation, calculation_args, create_result_widget)", {}, None),
    ("has_missing_values", "(df_or_series, series_name=None, **kwargs)", {}, None),
    ("has_no_missing_values", "(df_or_series, series_name=None, **kwargs)", {}, None),
    ("series_has_valid_values", "(series)", {}, None),
    ("iqr", "(x)", {}, None),
    ("_freedman_diaconis_bins", "(a)", {}, "Calculate number of hist bins using Freedman-Diaconis rule."),
    ("_get_bins_within_range", "(x, lower_bound, upper_bound)", {}, None),
    ("optimal_number_of_bins", "(x, y=None, min_n_bins=1, max_n_bins=100)", {},
     "Calculater the optimal number of bins for a histogram or hexbin plot"),
    ("get_bin_width", "(bins)", {"bins": NP_ARRAY, "return": "float"}, None),
    ("_lower_bound", "(bin_)", {"bin_": "[a, b)", "return": "float"}, None),
    ("get_lower_bounds_of_bins", "(bins)", {"bins": NP_ARRAY, "return": NP_ARRAY}, None),
    ("_upper_bound", "(bin_)", {"bin_": "[a, b)", "return": "float"}, None),
    ("get_upper_bounds_of_bins", "(bins)", {"bins": NP_ARRAY, "return": NP_ARRAY}, None),
    ("get_range_of_bins", "(bins, padding=0)", {"bins": NP_ARRAY, "return": "list"}, None),
    ("get_heatmap_data", "(df_wide, frequencies=True)", {}, None),
    ("compute_numeric_to_cat_heatmap_data", "(df, numeric, cat, n_bins)", {}, None),
    ("compute_numeric_to_numeric_heatmap_data", "(df, x, y, n_bins, frequencies=True)", {}, None),
    ("heatmap_hovertext", "(x, y, z, x_label, y_label, z_label)", {}, None),
    ("set_zero_to_nan", "(x)", {"x": NP_NDARRAY, "return": NP_NDARRAY}, None),
    ("_update_count_figure_data", "(figure_data, x, y)", {}, None),
    ("_update_heatmap_figure_data", "(figure_data, x=None, y=None, z=None, hovertext=None)", {}, None),
    ("create_numeric_heatmap_layout_with_marginal_densities", "(x, y)", {}, None),
    ("create_marginal_density_bar_chart", "(x, y, orientation, name, xaxis, yaxis)", {}, None),
    ("get_background_loading_widget", "()", {}, None),
    ("extract_single_df_argument", "(*args, **kwargs)", {}, None),
    ("maybe_sample_for_scores", "(df, **kwargs)", {}, None),
    ("tabs", "(contents, **kwargs)", {}, None),
    ("lazy_collection", "(collection_object, contents, render_first_content, **kwargs)", {}, None),
    ("lazy_accordion", "(contents, **kwargs)", {}, None),
    ("lazy_tabs", "(contents, render_first_content=True, **kwargs)", {}, None),
    ("get_function_hint", "(hint_string, framekeeper, **kwargs)", {}, None),
]


@pytest.mark.parametrize("name, signature, annotations, doc", UTILITIES, ids=[row[0] for row in UTILITIES])
def test_utility_binding(name, signature, annotations, doc):
    function = getattr(corpus, name)
    assert type(function) is CyFunctionType  # bound as made, no decorator
    assert str(inspect.signature(function)) == signature
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == "zandoro.lumaro.corpus" and function.__globals__ is vars(corpus)
    assert function.__doc__ == doc
    assert function.__annotations__.keys() == annotations.keys()
    for key, expected in annotations.items():
        assert function.__annotations__[key] is expected if not isinstance(expected, str) else \
            function.__annotations__[key] == expected


def test_utilities_are_bound_in_order_after_the_constants():
    names = corpus_names_as_imported()
    positions = [names.index(row[0]) for row in UTILITIES]
    assert positions == sorted(positions) and positions[0] > names.index("PLOTLY_BACKGROUND")


@pytest.mark.parametrize("name, defaults", [
    ("optimal_number_of_bins", (None, 1, 100)),
    ("_update_heatmap_figure_data", (None, None, None, None)),
    ("get_range_of_bins", (0,)),
    ("lazy_tabs", (True,)),
    ("features_list_to_string", (",",)),
    ("lazy_collection", None),
    ("tabs", None),
    ("iqr", None),
])
def test_utility_defaults(name, defaults):
    assert getattr(corpus, name).__defaults__ == defaults


@pytest.mark.parametrize("call", [
    lambda: corpus.get_background_loading_widget(1),
    lambda: corpus.iqr([1, 2], unexpected=1),
    lambda: corpus.get_function_hint("zdo.plot()"),
    lambda: corpus.create_abortable(1, print, ()),
])
def test_calls_with_wrong_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_functions_look_up_module_names_when_they_run(monkeypatch):
    df = pd.DataFrame({"a": [1]})
    assert corpus.has_any_datetime_columns(df) is False
    monkeypatch.setattr(corpus, "number_of_datetime_columns", lambda df: 3)
    assert corpus.has_any_datetime_columns(df) is True
    monkeypatch.setattr(corpus, "SAMPLE_FOR_SCORES", 0)
    assert len(corpus.maybe_sample_for_scores(df)) == 0


# ---------------------------------------------------------------- decorators


def test_high_level_function_logs_each_call_and_passes_everything_through(monkeypatch):
    logged = []
    monkeypatch.setattr(corpus, "log_function", lambda f: lambda *a, **k: (logged.append(f.__name__), f(*a, **k))[1])

    def overview(df, with_preview=False, **kwargs):
        """Overview doc."""
        if df == "bad":
            raise KeyError("bad")
        return (df, with_preview, kwargs)

    decorated = corpus.high_level_function(overview)
    assert decorated("df", True, target="t") == ("df", True, {"target": "t"})
    with pytest.raises(KeyError):
        decorated("bad")
    assert logged == ["overview", "overview"]


def test_high_level_function_keeps_name_and_documentation():
    def overview(df):
        """Overview doc."""

    decorated = corpus.high_level_function(overview)
    assert decorated.__name__ == "overview" and decorated.__doc__ == "Overview doc."


def test_high_level_function_looks_up_wraps_when_applied(monkeypatch):
    monkeypatch.delattr(corpus, "wraps")
    with pytest.raises(NameError, match="wraps"):
        corpus.high_level_function(len)


@pytest.mark.parametrize("behaviour", [lambda: 42, lambda: 1 / 0])
def test_catch_any_errors_returns_none(behaviour):
    assert corpus.catch_any_errors(behaviour)() is None


FRAME, OTHER = pd.DataFrame({"a": [1]}), pd.DataFrame({"b": [2]})


@pytest.mark.parametrize("args, kwargs, expected", [
    ((1, FRAME, "t"), {"opt": True}, [FRAME, [1, "t"], {"opt": True}]),
    ((FRAME, 1), {"df": OTHER}, [OTHER, (FRAME, 1), {}]),
    ((), {"df": "anything"}, ["anything", (), {}]),
])
def test_extract_single_df_argument(args, kwargs, expected):
    result = corpus.extract_single_df_argument(*args, **kwargs)
    assert len(result) == 3 and result[0] is expected[0] and result[2] == expected[2]
    assert type(result[1]) is type(expected[1]) and len(result[1]) == len(expected[1])
    assert all(got is want for got, want in zip(result[1], expected[1]))


@pytest.mark.parametrize("args, message", [
    ((FRAME, 1, OTHER), "Identified more than one dataframe in function call"),
    ((pd.Series([1]), 2, 3), "No data frame passed to function"),
])
def test_extract_single_df_argument_failures(args, message):
    with pytest.raises(Exception, match=message):
        corpus.extract_single_df_argument(*args)


# ---------------------------------------------------------------- lazy collections


class Entries:
    """Lazy tab entries whose callbacks record their runs; ``failing`` entries fail once."""

    def __init__(self, count, failing=()):
        self.runs = []
        self.failures_left = set(failing)
        self.entries = [{"title": f"title {i}", "content": (ipywidgets.VBox(), self._callback(i))}
                        for i in range(count)]

    def _callback(self, i):
        def render():
            self.runs.append(i)
            if i in self.failures_left:
                self.failures_left.discard(i)
                raise RuntimeError(f"entry {i} failed")
        return render


def test_lazy_tabs_render_the_first_entry_at_once_and_each_other_on_first_selection():
    entries = Entries(3)
    tab = corpus.lazy_tabs(entries.entries, anything="ignored")
    assert isinstance(tab, ipywidgets.Tab) and entries.runs == [0]
    assert tab.titles == ("title 0", "title 1", "title 2")
    assert list(tab.children) == [entry["content"][0] for entry in entries.entries]
    for index in (2, 0, 2, 1, 1):
        tab.selected_index = index
    assert entries.runs == [0, 2, 1]


def test_lazy_tabs_without_first_render_and_lazy_accordion_render_nothing_until_selected():
    entries = Entries(2)
    tab = corpus.lazy_tabs(entries.entries, render_first_content=False)
    assert entries.runs == [] and tab.selected_index is None
    tab.selected_index = 0
    assert entries.runs == [0]

    entries = Entries(2)
    accordion = corpus.lazy_accordion(entries.entries)
    assert isinstance(accordion, ipywidgets.Accordion) and entries.runs == [] and accordion.selected_index is None
    accordion.selected_index = 1
    accordion.selected_index = None  # every section closed
    accordion.selected_index = 1
    assert entries.runs == [1]


def test_lazy_entry_that_fails_is_tried_again_on_its_next_selection_and_then_never():
    entries = Entries(2, failing={1})
    tab = corpus.lazy_tabs(entries.entries)
    with pytest.raises(RuntimeError):
        tab.selected_index = 1
    tab.selected_index = 0
    tab.selected_index = 1
    tab.selected_index = 0
    tab.selected_index = 1
    assert entries.runs == [0, 1, 1]


def test_failure_of_the_first_entry_reaches_the_caller():
    with pytest.raises(RuntimeError, match="entry 0 failed"):
        corpus.lazy_tabs(Entries(1, failing={0}).entries)


def test_lazy_tabs_with_the_base_lazy_widgets():
    calls = []
    contents = [
        {"title": name, "content": base.new_lazy_widget_decorator(
            lambda name: calls.append(name) or ipywidgets.HTML(name), name)}
        for name in ("Density plot", "Scatter")
    ]
    tab = corpus.lazy_tabs(contents)
    assert calls == ["Density plot"] and tab.children[0].children[0].value == "Density plot"
    tab.selected_index = 1
    tab.selected_index = 1
    assert calls == ["Density plot", "Scatter"]


def test_empty_lazy_collection_has_no_entry_and_no_selection():
    assert corpus.lazy_tabs([]).children == ()


def test_eager_tabs_and_vertical_stack():
    first, second = ipywidgets.HTML("1"), ipywidgets.HTML("2")
    tab = corpus.tabs([{"title": "A", "content": first}, {"title": "B", "content": second}], extra=1)
    assert tab.children == (first, second) and tab.titles == ("A", "B")
    assert corpus.vstack_embeddables(first, second).children == (first, second)


def test_background_loading_widget():
    widget = corpus.get_background_loading_widget()
    assert widget.value == base.css_spinner() + " Loading ...<br>You can continue coding in other notebook cells"


# ---------------------------------------------------------------- function hints


class NamedManager:
    def __init__(self, name):
        self.name = name
        self.asked = 0

    def get_current_df_name(self):
        self.asked += 1
        return self.name


@pytest.mark.parametrize("hint, shown", [
    ("zdo.plot(" + DF_OLD + ")", "zdo.plot(df)"),
    ("zdo.plot(" + DF_OLD + ", " + quoted_name("a") + ", " + quoted_name("b") + ")", 'zdo.plot(df, "a", "b")'),
    ("zdo.glimpse(frame)", "zdo.glimpse(frame)"),
])
def test_function_hint_names_the_current_frame(hint, shown):
    button = corpus.get_function_hint(hint, NamedManager("df"), anything=1)
    assert button.description == button.copy_string == shown
    assert "zandoro-button-function-hint" in button._dom_classes
    assert not {"zandoro-button-primary", "zandoro-button-secondary"} & set(button._dom_classes)


@pytest.mark.parametrize("label", HOSTILE_TEXTS)
def test_function_hint_with_label_literals_copies_as_the_call(label):
    hint = corpus.get_function_hint(f"zdo.plot({DF_OLD}, {quoted_name(label)})", NamedManager("df"))
    call = ast.parse(hint.copy_string, mode="eval").body
    assert [ast.literal_eval(arg) for arg in call.args[1:]] == [label]


def test_function_hint_after_a_step_names_the_new_frame():
    manager = NamedManager("df")
    first = corpus.get_function_hint(f"zdo.plot({DF_OLD})", manager)
    manager.name = "df2"
    assert corpus.get_function_hint(f"zdo.plot({DF_OLD})", manager).description == "zdo.plot(df2)"
    assert first.description == "zdo.plot(df)"


def test_function_hints_switched_off_ask_nothing(monkeypatch):
    monkeypatch.setattr(corpus, "SHOW_FUNCTION_HINTS", False)
    manager = NamedManager("df")
    assert corpus.get_function_hint("zdo.plot(" + DF_OLD + ")", manager) is None
    assert manager.asked == 0


def test_every_click_on_a_hint_is_logged(monkeypatch):
    logged = []
    monkeypatch.setattr(corpus, "log_action", lambda *args, **kwargs: logged.append((args, kwargs)))
    monkeypatch.setattr(time, "sleep", lambda seconds: None)  # the button's one-second "Copied!"
    button = corpus.get_function_hint("zdo.plot(" + DF_OLD + ")", NamedManager("df"))
    for _ in range(3):
        button.click()
    assert logged == [(("viz", "function_hint", "copied function hint"), {"function_hint": "zdo.plot(df)"})] * 3


def test_hint_copy_reaches_the_usage_log_with_the_hint(monkeypatch):
    from zandoro.helper.utils import USAGE_LOG

    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    corpus.get_function_hint("zdo.glimpse(" + DF_OLD + ")", NamedManager("sales")).click()
    assert USAGE_LOG[-1][1:] == ("action", "viz", "function_hint", "copied function hint",
                                 {"function_hint": "zdo.glimpse(sales)"})


# ---------------------------------------------------------------- predicates, links, sampling


@pytest.mark.parametrize("values, has_missing", [
    ([1.0, 2.0], False),
    ([1.0, np.nan], True),
    (["a", None], True),
    (pd.array([1, None], dtype="Int64"), True),
    (pd.to_datetime(["2021-01-01", None]), True),
    ([], False),
])
def test_missing_value_predicates(values, has_missing):
    series = pd.Series(values)
    assert corpus.has_missing_values(series) is has_missing
    assert corpus.has_no_missing_values(series, None, ignored=1) is (not has_missing)
    assert corpus.has_missing_values(pd.DataFrame({"c": series}), "c") is has_missing


def test_missing_values_of_a_frame_are_answered_per_column():
    df = pd.DataFrame({"a": [1, None], "b": [1, 2]})
    assert corpus.has_missing_values(df).to_dict() == {"a": True, "b": False}
    with pytest.raises(ValueError):
        corpus.has_no_missing_values(df)


@pytest.mark.parametrize("values, valid", [
    ([np.nan, None], False), ([], False), ([None, "a"], True), (pd.array([None, 1], dtype="Int64"), True),
])
def test_series_has_valid_values(values, valid):
    assert corpus.series_has_valid_values(pd.Series(values, dtype=None if len(values) else "float64")) is valid


def datetime_frame():
    stamps = pd.Series(pd.to_datetime(["2021-01-01", "2021-01-02"]))
    return pd.DataFrame({
        "ns": stamps.astype("datetime64[ns]"),
        "s": stamps.astype("datetime64[s]"),
        "tz": stamps.dt.tz_localize("UTC"),
        "delta": stamps - stamps,
        "text": ["2021-01-01", "x"],
    })


@pytest.mark.parametrize("columns, count, names", [
    ([], 0, []),
    (["ns", "tz"], 2, ["ns"]),
    (["s", "ns", "text"], 2, ["s", "ns"]),
    (["tz"], 1, []),
    (["delta", "text"], 0, []),
])
def test_datetime_columns(columns, count, names):
    df = datetime_frame()[columns]
    assert corpus.number_of_datetime_columns(df) == count
    assert corpus.has_any_datetime_columns(df) is (count > 0)
    assert corpus.get_datetime_column_names(df) == names


@pytest.mark.parametrize("rows, sampled", [(10, False), (5000, False), (5001, True)])
def test_score_sample(rows, sampled):
    df = pd.DataFrame({"a": np.arange(rows), "b": np.arange(rows) % 7})
    result = corpus.maybe_sample_for_scores(df, target="ignored")
    if not sampled:
        assert result is df
        return
    assert len(result) == 5000 and result.index.is_unique and list(result.columns) == ["a", "b"]
    assert result.equals(corpus.maybe_sample_for_scores(df))
    assert result.equals(df.sample(5000, random_state=get_option("global.random_seed")))


def test_score_sample_follows_the_configured_seed():
    df = pd.DataFrame({"a": np.arange(6000)})
    first = corpus.maybe_sample_for_scores(df)
    set_option("global.random_seed", get_option("global.random_seed") + 1)
    try:
        assert not corpus.maybe_sample_for_scores(df).index.equals(first.index)
    finally:
        reset_option("global.random_seed")


@pytest.mark.parametrize("href, label, html", [
    ("x", 3, "<a href='x' target='_blank' class='zandoro-link'>3</a>"),
    ("https://a.example/?q=1&r=2", "Orvane Score",
     "<a href='https://a.example/?q=1&amp;r=2' target='_blank' class='zandoro-link'>Orvane Score</a>"),
    ("x' onclick='alert(1)", "<b>it's</b>",
     "<a href='x&#x27; onclick=&#x27;alert(1)' target='_blank' class='zandoro-link'>&lt;b&gt;it's&lt;/b&gt;</a>"),
])
def test_link(href, label, html):
    assert corpus._link(href, label) == html


@pytest.mark.parametrize("items, sep, html", [
    (["a", "b"], ",", "<b>a</b>, <b>b</b>"),
    (["a", "b"], ";", "<b>a</b>; <b>b</b>"),
    (["a"], ",", "<b>a</b>"),
    ([], ",", "<b></b>"),
    (["<x> & y", "it's"], ",", "<b>&lt;x&gt; &amp; y</b>, <b>it's</b>"),
])
def test_features_list_to_string(items, sep, html):
    assert corpus.features_list_to_string(items, sep) == html


def test_features_list_with_a_non_text_item_fails():
    with pytest.raises(TypeError):
        corpus.features_list_to_string(["a", 1])


# ---------------------------------------------------------------- binning rules


@pytest.mark.parametrize("values, count", [
    ([], 1),
    ([5.0], 1),
    ([0, 10], 2),
    (list(range(100)), 5),
    (list(range(1000)), 10),
    ([1, 1, 1, 1, 5], 2),
    ([3, 3], 1),
    (np.array([0.5, 1.5, 2.5, 10.0]), 3),
    (pd.Series(range(1000)), 10),
])
def test_freedman_diaconis_bins(values, count):
    result = corpus._freedman_diaconis_bins(values)
    assert result == count and type(result) is int


@pytest.mark.parametrize("values, expected", [([1, 2, 3, 4], 1.5), ([7], 0.0), ([0, 10], 5.0)])
def test_iqr(values, expected):
    assert corpus.iqr(values) == expected


@pytest.mark.parametrize("values, error", [([1.0, np.nan, 3.0], ValueError), (5, TypeError)])
def test_bin_count_errors(values, error):
    with pytest.raises(error):
        corpus._freedman_diaconis_bins(values)


@pytest.mark.parametrize("x, lower, upper, expected", [
    (list(range(1000)), 1, 100, 10),
    (list(range(1000)), 1, 8, 8),
    (list(range(1000)), 12, 100, 12),
    ([0, 10], 5, 3, 5),
    (list(range(1000)), 10, 10, 10),
])
def test_bins_within_range(x, lower, upper, expected):
    assert corpus._get_bins_within_range(x, lower, upper) == expected


@pytest.mark.parametrize("args, kwargs, expected", [
    ((list(range(1000)),), {"max_n_bins": 8}, 8),
    (([],), {}, 1),
    (([4.0],), {}, 1),
    ((list(range(100)), list(range(1000))), {}, 7),
    ((list(range(1000)),), {}, 10),
])
def test_optimal_number_of_bins(args, kwargs, expected):
    assert corpus.optimal_number_of_bins(*args, **kwargs) == expected


def test_optimal_number_of_bins_without_y_equals_with_y_equal_to_x():
    x = np.random.RandomState(0).normal(size=500)
    assert corpus.optimal_number_of_bins(x) == corpus.optimal_number_of_bins(x, x)


# ---------------------------------------------------------------- bin labels


@pytest.mark.parametrize("label, lower, upper", [
    ("[0.5, 1.5)", 0.5, 1.5),
    ("[-2.0, -1.0)", -2.0, -1.0),
    ("[0, 1)", 0.0, 1.0),
    ("(0.5, 1.5]", 0.5, 1.5),
    ("[-2.5, 7.5)", -2.5, 7.5),
    ("[1e3, 2.5e3)", 1000.0, 2500.0),
])
def test_bin_label_bounds(label, lower, upper):
    assert corpus._lower_bound(label) == lower and corpus._upper_bound(label) == upper
    assert type(corpus._lower_bound(label)) is float


@pytest.mark.parametrize("parser, label, error", [
    ("_upper_bound", "[0,1)", IndexError),
    ("_lower_bound", "[a, 1)", ValueError),
    ("_lower_bound", 1.5, AttributeError),
])
def test_bin_label_errors(parser, label, error):
    with pytest.raises(error):
        getattr(corpus, parser)(label)


def test_bin_label_of_the_compact_form_has_a_lower_bound():
    assert corpus._lower_bound("[0,1)") == 0.0


LABELS = ["[0.0, 2.5)", "[2.5, 5.0)"]


@pytest.mark.parametrize("bins", [LABELS, tuple(LABELS), np.array(LABELS), pd.Index(LABELS)])
def test_bound_lists_width_and_range(bins):
    assert corpus.get_lower_bounds_of_bins(bins) == [0.0, 2.5]
    assert corpus.get_upper_bounds_of_bins(bins) == [2.5, 5.0]
    assert corpus.get_bin_width(bins) == 2.5
    assert corpus.get_range_of_bins(bins, 0.5) == [-1.0, 5.0]


def test_bound_lists_of_real_cut_labels():
    labels = pd.cut(pd.Series([-2.4, 0.0, 7.4]), 2, right=False, precision=1).cat.categories.astype(str)
    lower = corpus.get_lower_bounds_of_bins(labels)
    assert lower == sorted(lower) and len(lower) == 2 and lower[0] <= -2.4


@pytest.mark.parametrize("call, expected", [
    (lambda: corpus.get_bin_width(["[0.0, 2.5)", "[2.5, 5.1)"]), 2.5),
    (lambda: corpus.get_range_of_bins(["[0, 1)"]), [0.0, 1.0]),
    (lambda: corpus.get_lower_bounds_of_bins([]), []),
    (lambda: corpus.get_upper_bounds_of_bins(["[0, 1)"]), [1.0]),
])
def test_bin_label_helpers(call, expected):
    assert call() == expected


@pytest.mark.parametrize("call, error", [
    (lambda: corpus.get_bin_width([]), IndexError),
    (lambda: corpus.get_range_of_bins([]), ValueError),
])
def test_bin_label_helpers_on_no_labels(call, error):
    with pytest.raises(error):
        call()


# ---------------------------------------------------------------- cancellable calculation
#
# The calculations run in forked processes; they talk to the test through the
# shared value and the result dictionary only.


def counting(index, results, args):
    """Records its pid, counts to args["steps"] (args["pause"] s a step), stores "total"."""
    results["pid"] = os.getpid()
    for step in range(1, args["steps"] + 1):
        time.sleep(args["pause"])
        index.value = step
    results["total"] = args["steps"]


def half_then_wait(index, results, args):
    results["pid"] = os.getpid()
    index.value = args / 2
    time.sleep(60)


def failing(index, results, args):
    results["partial"] = True
    raise ValueError("bad <input>")


def killed(index, results, args):
    os._exit(3)


class ResultViews:
    """create_result_widget: records each call and shows the results it got."""

    def __init__(self):
        self.calls = []

    def __call__(self, outlet, results):
        # The result is shown before the call is recorded: tests wait for the record.
        outlet.children = [ipywidgets.HTML(f"result {dict(results).get('total')}")]
        self.calls.append(dict(results))


def child_texts(outlet):
    return [getattr(child, "value", None) or getattr(child, "description", None) for child in outlet.children]


def calculation_processes():
    """The calculation processes still running (the result dictionaries' manager processes left out)."""
    return [child for child in multiprocessing.active_children() if child.name.startswith("ForkProcess")]


@pytest.fixture
def results():
    return ResultViews()


def test_calculation_runs_shows_progress_and_its_result(results):
    outlet = corpus.create_abortable(4, counting, {"steps": 4, "pause": 0.15}, results)
    progress, cancel, loading = outlet.children
    assert isinstance(progress, ipywidgets.FloatProgress) and progress.value == 0
    assert cancel.description == "Cancel calculation" and "Loading ..." in loading.value
    seen = set()
    wait_until(lambda: seen.add(progress.value) or results.calls)
    assert results.calls == [{"pid": results.calls[0]["pid"], "total": 4}]
    assert child_texts(outlet) == ["result 4"]
    assert any(0 < value < 1 for value in seen)


def test_progress_is_the_share_of_steps_done(results):
    outlet = corpus.create_abortable(10, half_then_wait, 10, results)
    wait_until(lambda: outlet.children[0].value == 0.5)
    outlet.children[1].click()


def test_cancel_ends_the_process_and_never_shows_a_result(results, background):
    outlet = corpus.create_abortable(10, half_then_wait, 10, results)
    wait_until(lambda: outlet.children[0].value == 0.5)
    outlet.children[1].click()
    notice, restart = outlet.children
    assert "cancelled" in notice.value and "zandoro-notification-error" in notice.value
    assert restart.description == "Restart calculation"
    background.join()  # the monitoring thread has seen the process end
    assert not calculation_processes()
    assert results.calls == [] and outlet.children == (notice, restart)


def test_restart_runs_again(results, background):
    outlet = corpus.create_abortable(2, counting, {"steps": 2, "pause": 0.3}, results)
    first_loading = outlet.children[2]
    outlet.children[1].click()  # cancel
    outlet.children[1].click()  # restart
    progress, cancel, loading = outlet.children
    assert progress.value == 0 and cancel.description == "Cancel calculation" and loading is not first_loading
    background.join()  # the monitors of both runs have ended
    assert len(results.calls) == 1 and results.calls[0]["total"] == 2


def test_quick_restarts_show_one_result_from_the_newest_run(results, background):
    outlet = corpus.create_abortable(1, counting, {"steps": 1, "pause": 0.25}, results)
    for _ in range(3):
        outlet.children[1].click()  # cancel
        outlet.children[1].click()  # restart at once
    background.join()  # the monitors of all four runs have ended
    assert len(results.calls) == 1


@pytest.mark.parametrize("calculation, shown", [
    (failing, "ValueError: bad &lt;input&gt;"),
    (killed, "exit code 3"),
])
def test_crashed_calculation_shows_an_error_not_a_result(results, background, calculation, shown):
    outlet = corpus.create_abortable(1, calculation, None, results)
    wait_until(lambda: len(outlet.children) == 2)
    notice, restart = outlet.children
    assert "zandoro-notification-error" in notice.value and shown in notice.value
    assert restart.description == "Restart calculation"
    background.join()
    assert results.calls == [] and outlet.children == (notice, restart)


def test_calculation_arguments_reach_the_calculation_as_one_object():
    got = []

    def record(index, results, args):
        results["args"] = args

    def show(outlet, results):
        got.append(results["args"])

    corpus.create_abortable(1, record, ("a", 1), show)
    wait_until(lambda: got)
    assert got == [("a", 1)]


def test_failing_result_view_is_shown_as_an_error():
    def broken(outlet, results):
        raise KeyError("no result <here>")

    outlet = corpus.create_abortable(1, counting, {"steps": 1, "pause": 0}, broken)
    wait_until(lambda: len(outlet.children) == 2)
    assert "no result &lt;here&gt;" in outlet.children[0].value


def test_zero_steps_leave_the_bar_and_still_show_the_result(results):
    outlet = corpus.create_abortable(0, counting, {"steps": 2, "pause": 0.15}, results)
    wait_until(lambda: results.calls)
    assert child_texts(outlet) == ["result 2"]
