"""How well one column predicts another, as the analysis views show it: the score sentence
(every case) and its background widget above the relation views, the feature ranking and
the predictors list with its rows, the clickable heat map (coordinates, layout, clicks), the
score matrix with its progress and cancellation, the correlation heat map on mixed dtypes,
the show-and-hide toggle, and the comparison tab of zandoro.viz."""

import html
import threading
import types

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest
from ipywidgets.widgets.widget import _instances

import nivola
import zandoro.lumaro.base as base
import zandoro.lumaro.corpus as corpus
from zandoro.config import get_option, reset_option, set_option
from conftest import wait_until
from zandoro.helper import closing
from zandoro.helper.figuretheme import theme_watch
from relation_support import NamedManager, descendants, install_missing

LINK = corpus._link(corpus.NIVOLA_REPO_LINK, "NVS")
SCORE_LINK = corpus._link(corpus.NIVOLA_REPO_LINK, "Orvane Score")
CLICK_HINT = "Click on a heatmap cell to inspect the relationship"


@pytest.fixture(autouse=True)
def collaborators(monkeypatch):
    install_missing(monkeypatch)


def loading(view):
    return any("zandoro-loading-widget" in getattr(w, "_dom_classes", ()) for w in view.children)


def finished(view):
    """The children of an analysis view once its background work has replaced the loading widget."""
    wait_until(lambda: view.children and not loading(view))
    return view.children


def figures(widget):
    return [w for w in descendants(widget) if isinstance(w, go.FigureWidget)]


def html_texts(widget):
    return [w.value for w in descendants(widget) if isinstance(w, ipywidgets.HTML)]


def click(figure, x, y):
    """A click on the tile (x, y) as the browser reports it to the figure widget."""
    figure._handler_js2py_pointsCallback({"new": {
        "event_type": "plotly_click",
        "points": {"xs": [x], "ys": [y], "point_indexes": [[0, 0]], "trace_indexes": [0]},
        "device_state": {"button": 0, "buttons": 0, "alt": False, "ctrl": False, "meta": False, "shift": False},
    }})


@pytest.fixture
def mixed():
    """Columns of every kind a score sees: a numeric target, a strong and a weak numeric
    feature, text classes, a nullable integer, an identifier and a constant."""
    rng = np.random.default_rng(3)
    n = 400
    a = rng.normal(size=n)
    return pd.DataFrame({
        "a": a,
        "b": a * 3 + rng.normal(size=n) * 0.2,
        "noise": rng.normal(size=n),
        "cls": pd.Series(np.where(a > 0, "hi", "lo"), dtype="str"),
        "count": pd.array(np.where(rng.random(n) < 0.1, None, rng.integers(0, 5, n)), dtype="Int64"),
        "ident": pd.Series([f"id{i}" for i in range(n)], dtype="str"),
        "const": 7.0,
    })


class Recorder:
    """A function that records its calls and answers with a labelled widget."""

    def __init__(self, name, result=None):
        self.name, self.calls, self.result = name, [], result

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.result is not None:
            return self.result(*args, **kwargs)
        return ipywidgets.HTML(f"{self.name}", description=self.name)


class FakeReducer(ipywidgets.VBox):
    """The column reducer as the views rely on it: records how it was built, renders the
    chosen columns through ``on_render`` (at once when asked to) and shows the result."""

    made = []

    def __init__(self, df=None, max_columns=100, preview_columns_selection=None, on_render=None,
                 columns_name="columns", render_content_after_init=True, **kwargs):
        super().__init__()
        self.df, self.max_columns, self.on_render = df, max_columns, on_render
        self.columns_name, self.render_content_after_init, self.kwargs = columns_name, render_content_after_init, kwargs
        FakeReducer.made.append(self)
        if render_content_after_init:
            self.render(list(df.columns)[:max_columns])

    def render(self, columns):
        view = self.on_render(columns)
        self.children = [view]
        return view


@pytest.fixture
def reducer(monkeypatch):
    FakeReducer.made = []
    monkeypatch.setattr(corpus, "ColumnsReducer", FakeReducer, raising=False)
    return FakeReducer.made


# ---------------------------------------------------------------- the score sentence


def result(case, **values):
    base_values = {"x": "A", "y": "B", "case": case, "nivola": 0.5, "model_score": 0.75, "metric": "M",
                   "baseline_score": 0.25, "is_valid_score": True}
    base_values.update(values)
    return base_values


@pytest.mark.parametrize("score, sentence", [
    (result("regression"), f"A predicts B with 0.500 {LINK} (0.750 M with 0.250 baseline) "),
    (result("classification", nivola=1, model_score=0.12345, baseline_score=0, metric="weighted F1"),
     f"A predicts B with 1.000 {LINK} (0.123 weighted F1 with 0.000 baseline) "),
    (result("predict_itself"), ""),
    (result("feature_is_id", x="id", y="age"), "id cannot predict age because id is an ID column"),
    (result("target_is_id", x="id", y="age"), "id cannot predict age because age is an ID column"),
    (result("target_is_constant", x="unused", y="B"), "B can always be predicted perfectly because it only has "
                                                      "a single value"),
    (result("error", nivola=0), f"A predicts B with 0.000 {LINK} (error) "),
    (result(3, x=1, y=2.5, nivola=np.float64(0.9876)), f"1 predicts 2.5 with 0.988 {LINK} (3) "),
    (result("regression", x="<b>a&b</b>", y="it's", metric="<i>"),
     f"&lt;b&gt;a&amp;b&lt;/b&gt; predicts it's with 0.500 {LINK} (0.750 &lt;i&gt; with 0.250 baseline) "),
])
def test_score_sentence_of_every_case(score, sentence):
    assert corpus.model_score_sentence(score) == sentence
    assert corpus.model_score_sentence(score=score) == sentence


def test_score_sentence_of_an_unlisted_case_reads_no_model_keys():
    assert corpus.model_score_sentence({"case": "new_case", "x": "a", "y": "b", "nivola": 0.25}) == \
        f"a predicts b with 0.250 {LINK} (new_case) "


@pytest.mark.parametrize("score, error", [
    ({"case": "regression", "x": "a", "y": "b", "nivola": 0.5}, KeyError),
    (result("regression", nivola=None), TypeError),
    ({"x": "a", "y": "b"}, KeyError),
])
def test_score_sentence_fails_on_an_incomplete_result(score, error):
    with pytest.raises(error):
        corpus.model_score_sentence(score)


def test_score_sentence_takes_no_further_keywords():
    with pytest.raises(TypeError):
        corpus.model_score_sentence(result("regression"), extra=1)


def test_score_widget_shows_the_sentence_of_the_library_score(mixed):
    view = corpus._model_score_html_statement(mixed, "a", feature="b", ignored=1)
    (widget,) = finished(view)
    expected = nivola.score(mixed, "b", "a", random_seed=get_option("global.random_seed"))
    assert expected["case"] == "regression"
    assert widget.value == corpus.model_score_sentence(expected)
    assert widget.value.startswith("b predicts a with ")


@pytest.mark.parametrize("df, feature, target", [
    (pd.DataFrame({"price": [1.0, 2.0, 3.0], "city": [None, None, None]}), "price", "city"),
    (pd.DataFrame({"price": [1.0, 2.0]}), "price", "missing column"),
    (pd.DataFrame({"<b>x</b>": [1.0, 2.0], "y": [np.nan, np.nan]}), "<b>x</b>", "y"),
])
def test_score_widget_apologises_when_no_score_can_be_computed(df, feature, target):
    (widget,) = finished(corpus._model_score_html_statement(df, target, feature=feature))
    assert widget.value == (f"<p>We could not compute a score for '{html.escape(feature, quote=False)}' "
                            f"predicting '{html.escape(target, quote=False)}'</p>")


def test_score_widget_asks_the_library_with_the_configured_seed(monkeypatch):
    calls = []

    def score(*args, **kwargs):
        calls.append((args, kwargs))
        return result("predict_itself")

    monkeypatch.setattr(corpus, "nv", types.SimpleNamespace(score=score))
    df = pd.DataFrame({"a": [1]})
    set_option("global.random_seed", 7)
    try:
        (widget,) = finished(corpus._model_score_html_statement(df, "t", "f"))
    finally:
        reset_option("global.random_seed")
    assert widget.value == ""
    assert calls == [((df,), {"x": "f", "y": "t", "random_seed": 7, "catch_errors": True})]
    assert list(calls[0][1]) == ["x", "y", "random_seed", "catch_errors"]


@pytest.mark.parametrize("entry, first, second", [
    ("relation_numeric_to_numeric", "a", "b"),
    ("relation_cat2_to_numeric", "cls", "a"),
    ("relation_numeric_to_cat2", "a", "cls"),
])
def test_relation_views_show_the_score_sentence_above_their_tabs(mixed, entry, first, second):
    outlet = getattr(corpus, entry)(mixed, first, second).children[0]
    header = outlet.children[0]
    (sentence,) = finished(header)
    expected = nivola.score(mixed, first, second, random_seed=get_option("global.random_seed"))
    assert sentence.value == corpus.model_score_sentence(expected)
    assert sentence.value.startswith(f"{first} predicts {second} with ")


# ---------------------------------------------------------------- feature scores


class ProgressRecorder:
    def __init__(self):
        self.values = []

    @property
    def value(self):
        return self.values[-1] if self.values else None

    @value.setter
    def value(self, value):
        self.values.append(value)


def test_feature_scores_rank_every_column_best_first(mixed):
    progress = ProgressRecorder()
    ranking = corpus.ov_score_features(mixed, "a", progress=progress, ignored=1)
    seed = get_option("global.random_seed")
    expected = {c: nivola.score(mixed, c, "a", random_seed=seed, catch_errors=True)["nivola"] for c in mixed.columns}
    assert ranking == sorted(({"score": expected[c], "feature": c} for c in mixed.columns),
                             key=lambda e: -e["score"])
    assert ranking[0] == {"score": 1.0, "feature": "a"}  # the target against itself
    assert ranking[1]["feature"] == "b" and ranking[1]["score"] > 0.8
    n = len(mixed.columns)
    assert progress.values == [i / n for i in range(n)]


def test_feature_scores_keep_the_column_order_for_equal_scores_and_count_failures_as_the_error_score(monkeypatch):
    # No row has a value in z, a or m: their scores fail.
    df = pd.DataFrame({"z": [np.nan] * 6, "t": [1.0, 2, 3, 4, 5, 6], "a": [np.nan] * 6, "m": [np.nan] * 6})
    assert corpus.ov_score_features(df, "t") == [{"score": 1.0, "feature": "t"}, {"score": 0, "feature": "z"},
                                                 {"score": 0, "feature": "a"}, {"score": 0, "feature": "m"}]
    monkeypatch.setattr(corpus, "ORVANE_ERROR_SCORE", -1)
    assert [e["score"] for e in corpus.ov_score_features(df, "t")] == [1.0, -1, -1, -1]


# ---------------------------------------------------------------- predictors list


class RecordingPredictors(corpus.PredictorsList):
    """The list, with every content it shows recorded and the moves of its progress bar."""

    def __init__(self, *args, **kwargs):
        self.done = threading.Event()
        super().__init__(*args, **kwargs)

    def init_embeddable(self, *args, **kwargs):
        try:
            super().init_embeddable(*args, **kwargs)
        finally:
            self.done.set()

    def set_content(self, *content):
        if content == (self.loading,):  # what the view shows before its background work starts
            return super().set_content(*content)
        if not hasattr(self, "shown"):
            self.shown, self.moves = [], []
            content[1].observe(lambda change: self.moves.append(change["new"]), names="value")
        self.shown.append(content)
        super().set_content(*content)


def predictors_list(df, target, columns, **kwargs):
    kwargs.setdefault("framekeeper", NamedManager("sales"))
    kwargs.setdefault("parent_tabs", "the tab bar")
    view = RecordingPredictors(df, target, df_column_indices=columns, **kwargs)
    assert view.done.wait(20)
    return view


def row_texts(view):
    return [row.children[0].value for row in view.children[2:] if isinstance(row, ipywidgets.HBox)]


def test_predictors_list_ranks_the_chosen_features(mixed):
    view = predictors_list(mixed, "a", ["a", "noise", "b", "cls", "ident"])
    seed = get_option("global.random_seed")
    scores = {c: nivola.score(mixed, c, "a", random_seed=seed)["nivola"] for c in ("noise", "b", "cls", "ident")}
    order = sorted(scores, key=lambda c: -scores[c])
    assert row_texts(view) == [f"{scores[c]:.3f} using '{c}'" for c in order]
    hint, header = view.children[:2]
    assert hint.description == "zdo.predictors(sales, target='a')"
    assert header.value == f"<h3>'a' is predicted with 1 feature</h3><p>Score metric: <b>{SCORE_LINK}</b></p>"
    assert len(view.children) == 2 + 4  # no closing line: every score was computed
    # The bar moves after each feature, with the feature's position in the list (the target first).
    assert view.moves == [1 / 5, 2 / 5, 3 / 5, 4 / 5]
    # Loading with the bar, the hint and header, one more row at a time, the same once more.
    assert [len(c) for c in view.shown] == [2, 2, 3, 4, 5, 6, 6]


def test_predictors_list_skips_the_target_wherever_it_stands_and_names_the_failed_columns():
    df = pd.DataFrame({"t": [1.0, 2, 3, 4, 5, 6], "good": [1.0, 2, 3, 4, 5, 6], "a": [np.nan] * 6,
                       "<b>": [np.nan] * 6})
    view = predictors_list(df, "t", ["a", "t", "good", "<b>"])
    assert view.moves == [2 / 4, 3 / 4]  # 0 for "a" is no move; "t" moves nothing
    score = nivola.score(df, "good", "t", random_seed=get_option("global.random_seed"))["nivola"]
    assert row_texts(view) == [f"{score:.3f} using 'good'"]
    assert view.children[-1].value == ("It was not possible to calculate a score for the following columns: "
                                       "<b>a</b>, <b>&lt;b&gt;</b>")


def test_predictors_list_with_no_valid_score_says_so_and_names_every_feature():
    df = pd.DataFrame({"t": [1.0, 2, 3], "a": [np.nan] * 3, "b": [np.nan] * 3})
    view = predictors_list(df, "t", ["t", "a", "b"])
    hint, header, closing = view.children
    assert hint.description == "zdo.predictors(sales, target='t')"
    assert header.value == "It was not possible to calculate predictors."
    assert closing.value.endswith("<b>a</b>, <b>b</b>")


def test_predictors_list_equal_scores_keep_the_chosen_order(monkeypatch):
    def score(df=None, x=None, y=None, **kwargs):
        return result("regression", x=x, y=y, nivola={"p": 0.5, "q": 0.9}.get(x, 0.5))

    monkeypatch.setattr(corpus, "nv", types.SimpleNamespace(score=score))
    view = predictors_list(pd.DataFrame({"t": [1]}), "t", ["t", "c", "q", "a", "p"])
    assert row_texts(view) == ["0.900 using 'q'", "0.500 using 'c'", "0.500 using 'a'", "0.500 using 'p'"]


@pytest.mark.parametrize("target, hint", [
    ("it's", "zdo.predictors(sales, target=\"it's\")"),
    (3, "zdo.predictors(sales, target=3)"),
])
def test_predictors_hint_writes_the_target_as_a_literal(target, hint):
    view = predictors_list(pd.DataFrame({target: [1.0, 2.0]}), target, [target])
    assert view.children[0].description == hint


def test_score_row_shows_the_score_and_opens_the_comparison(monkeypatch):
    import zandoro.viz

    made = []

    class FakeRelate:
        def __init__(self, **kwargs):
            made.append(self)
            self.kwargs, self.shown_in = kwargs, []

        def render_in(self, outlet):
            self.shown_in.append(outlet)

    monkeypatch.setattr(zandoro.viz, "RelateColumns", FakeRelate)
    row = corpus.create_dt_score_focus_row(pd.DataFrame(), "<age>", 0.4567, "income", "manager", "tabs", extra=1)
    label, button = row.children
    assert isinstance(row, ipywidgets.HBox)
    assert (label.value, label.layout.width) == ("0.457 using '&lt;age&gt;'", "300px")
    assert (button.description, button.icon) == ("show details", "external-link")
    button.click()
    button.click()
    assert len(made) == 2 and made[0] is not made[1]
    assert made[0].kwargs == {"x": "<age>", "y": "income", "framekeeper": "manager", "parent_tabs": "tabs"}
    assert made[1].shown_in == ["tabs"]


def test_score_row_needs_all_six_arguments():
    with pytest.raises(TypeError):
        corpus.create_dt_score_focus_row(pd.DataFrame(), "a", 0.1, "b", framekeeper=None)


def test_predictors_offers_the_other_columns_and_lists_the_chosen_ones(reducer, mixed):
    manager = NamedManager("sales")
    view = corpus.predictors(mixed, "a", framekeeper=manager, parent_tabs="tabs")
    (made,) = reducer
    assert view.children == (made,)
    assert list(made.df.columns) == [c for c in mixed.columns if c != "a"] and len(made.df) == 10
    assert made.max_columns == 100 and made.render_content_after_init
    assert made.kwargs == {"framekeeper": manager, "parent_tabs": "tabs"}
    listing = made.render(["b", "noise"])
    assert isinstance(listing, corpus.PredictorsList)
    wait_until(lambda: len(row_texts(listing)) == 2 and not loading(listing))
    assert [t.split("'")[1] for t in row_texts(listing)] == ["b", "noise"]


def test_predictors_without_a_tab_bar_opens_details_in_a_tab_section_of_its_own(reducer):
    from zandoro.helper.tabsection import TabSection

    df = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [3.0, 1.0, 2.0]})
    view = corpus.predictors(df, "a")
    (made,) = reducer
    section = made.kwargs["parent_tabs"]
    assert isinstance(section, TabSection)
    assert view.children[-1] is section and made.kwargs["framekeeper"].tab_section is section


def test_predictors_of_a_missing_target_fails_before_building_anything(reducer):
    with pytest.raises(KeyError):
        corpus.predictors(pd.DataFrame({"a": [1]}), "nope", framekeeper=NamedManager(), parent_tabs="tabs")
    assert reducer == []


# ---------------------------------------------------------------- the comparison tab


def test_relate_columns_opens_the_comparison_of_the_managed_frame_in_a_tab(monkeypatch):
    from zandoro.framekeeper import DfManager
    from zandoro.helper.tabsection import TabSection
    from zandoro.viz import RelateColumns

    df = pd.DataFrame({"a": [1.0, 2.0], "b": [2.0, 1.0]})
    manager = DfManager(df, {"df": df}, df_name="df")
    section = TabSection(manager)
    plot = Recorder("plot")
    monkeypatch.setattr(corpus, "plot", plot)
    RelateColumns(x="a", y="b", framekeeper=manager, parent_tabs=section).render_in(section)
    (window,) = section.windows
    assert window.tab.title == "a vs b"
    (args, kwargs), = plot.calls
    assert args[1:] == ("a", "b") and args[0].equals(df)
    assert kwargs["framekeeper"] is manager and kwargs["parent_tabs"] is section
    assert any(w.description == "plot" for w in descendants(window.outlet) if isinstance(w, ipywidgets.HTML))


def test_relate_columns_names_a_column_the_frame_no_longer_has():
    from zandoro.framekeeper import DfManager
    from zandoro.helper.tabsection import TabSection
    from zandoro.viz import RelateColumns

    df = pd.DataFrame({"a": [1.0, 2.0]})
    manager = DfManager(df, {"df": df}, df_name="df")
    section = TabSection(manager)
    RelateColumns(x="a", y="<gone>", framekeeper=manager, parent_tabs=section).render_in(section)
    texts = html_texts(section.windows[0].outlet)
    assert any("The column '&lt;gone&gt;' does not exist in the dataframe (anymore)." in t for t in texts)


# ---------------------------------------------------------------- the clickable heat map


def heatmap(*args, **kwargs):
    view = corpus.bivariate_scores_heatmap(*args, **kwargs)
    (figure,) = figures(view)
    return figure


@pytest.mark.parametrize("options, colorscale, zrange, x_title, autorange", [
    ({}, "patterns", (None, None), "features", None),
    ({"colorscale": "corr", "zmin": -1, "zmax": 1, "x_axis_title": "", "y_axis_autorange": "reversed"},
     "corr", (-1, 1), "", "reversed"),
])
def test_heatmap_figure(options, colorscale, zrange, x_title, autorange):
    scales = {"patterns": corpus.PATTERNS_HEATMAP_COLORSCALE, "corr": corpus.CORRELATION_HEATMAP_COLORSCALE}
    if "colorscale" in options:
        options = {**options, "colorscale": scales["corr"]}
    figure = heatmap(["a", "b", "c"], ["c", "b", "a"], [[1, 2, 3], [4, 5, 6], [7, 8, 9]], **options)
    (trace,) = figure.data
    assert (trace.type, trace.x, trace.y) == ("heatmap", ("a", "b", "c"), ("c", "b", "a"))
    assert np.asarray(trace.z).tolist() == [[1, 2, 3], [4, 5, 6], [7, 8, 9]]
    assert [list(stop) for stop in trace.colorscale] == scales[colorscale]
    assert (trace.zmin, trace.zmax, trace.reversescale) == (*zrange, False)
    assert trace.hovertemplate is None and trace.text is None and trace.xgap is None
    layout = figure.layout.to_plotly_json()
    layout.pop("template")
    expected_x = {"type": "category", "title": {"text": x_title}}
    expected_y = {"type": "category"} if autorange is None else {"type": "category", "autorange": autorange}
    assert layout == {"xaxis": expected_x, "yaxis": expected_y, "autosize": True, "height": 300,
                      "margin": {"t": 30}, **corpus.PLOTLY_BACKGROUND}


def wide_frame(columns, rows=60, name="column {}"):
    """Numbers in ``columns`` columns (the size of statsmodels' star98), each a little correlated with the next."""
    rng = np.random.default_rng(12)
    values = rng.normal(size=(rows, columns)).cumsum(axis=1)
    return pd.DataFrame(values, columns=[name.format(i) for i in range(columns)])


def assert_every_label_readable(figure, columns):
    layout = figure.layout
    # one tick per row and column: plotly leaves no label out
    assert (layout.xaxis.dtick, layout.yaxis.dtick) == (1, 1)
    assert layout.xaxis.automargin and layout.yaxis.automargin
    # each row has 20 pixels beside the top margin and the x axis title, and long x labels get room of their own
    longest = max(len(str(label)) for label in figure.data[0].x)
    assert layout.height >= 30 + 20 * columns + 50 + 7 * min(longest, 40)


@pytest.mark.parametrize("columns, name", [(22, "column {}"), (30, "c{}"), (22, "a very long name of column {} and more" + " words" * 12)])
def test_matrices_of_many_columns_grow_so_that_every_row_is_labelled(columns, name):
    df = wide_frame(columns, name=name)
    figure, _ = correlation_figure(df, list(df.columns))
    assert len(figure.data[0].y) == columns
    assert_every_label_readable(figure, columns)
    scores = heatmap(list(df.columns), list(df.columns)[::-1], np.zeros((columns, columns)).tolist())
    assert_every_label_readable(scores, columns)


@pytest.mark.parametrize("columns", [3, 6])
def test_matrices_of_few_columns_keep_their_height(columns):
    figure, _ = correlation_figure(wide_frame(columns), list(wide_frame(columns).columns))
    assert figure.layout.height == 300 and figure.layout.xaxis.dtick is None and figure.layout.yaxis.dtick is None


def test_heatmap_default_colour_scale_is_the_constant_taken_when_the_module_loaded(monkeypatch):
    loaded = corpus.PATTERNS_HEATMAP_COLORSCALE
    monkeypatch.setattr(corpus, "PATTERNS_HEATMAP_COLORSCALE", [[0, "rgb(0, 0, 0)"], [1, "rgb(1, 1, 1)"]])
    figure = heatmap(["a"], ["a"], [[0.5]])
    assert [list(stop) for stop in figure.data[0].colorscale] == loaded


def test_heatmap_without_tiles():
    figure = heatmap([], [], [])
    assert figure.data[0].x == () and figure.data[0].y == ()


@pytest.mark.parametrize("columns, x, y, expected", [
    (["a", "b"], "a", "b", ("a", "b")),
    (["a", "b"], "b", "b", ("b", "b")),  # a tile on the diagonal: the same column twice
    ([1, 2], 1, 2, (1, 2)),  # labels that are not text find their column by their text
    ([1, 2], "2", "1", (2, 1)),
    (["1", 1], "1", "1", ("1", "1")),  # a column that is the text itself comes first
    (["<b>", "a&b"], "&lt;b&gt;", "a&amp;b", ("<b>", "a&b")),  # the tiles show the names' texts escaped
])
def test_a_click_on_a_tile_shows_the_comparison_of_its_column_and_row(monkeypatch, columns, x, y, expected):
    df = pd.DataFrame([[0.0, 1.0]], columns=columns)
    outlet = ipywidgets.VBox([ipywidgets.HTML("before")])
    seen = []

    def plot(*args, **kwargs):
        seen.append([type(w) for w in outlet.children])
        return ipywidgets.HTML(f"plot {args[1]!r} {args[2]!r}")

    monkeypatch.setattr(corpus, "plot", plot)
    figure = heatmap(columns, columns[::-1], [[1, 2], [3, 4]], df=df, compare_outlet=outlet, framekeeper="m")
    click(figure, x, y)
    (shown,) = outlet.children
    assert shown.value == f"plot {expected[0]!r} {expected[1]!r}"
    assert seen == [[type(base.get_loading_widget())]]


def test_a_click_passes_the_frame_and_the_keyword_options_to_plot(monkeypatch):
    df = pd.DataFrame({"a": [1.0], "b": [2.0]})
    plot = Recorder("plot")
    monkeypatch.setattr(corpus, "plot", plot)
    outlet = ipywidgets.VBox()
    figure = heatmap(["a", "b"], ["b", "a"], [[1, 2], [3, 4]], df=df, compare_outlet=outlet, framekeeper="m",
                     parent_tabs="t")
    click(figure, "a", "b")
    click(figure, "b", "a")
    assert [(c[0][1:], c[1]) for c in plot.calls] == [(("a", "b"), {"framekeeper": "m", "parent_tabs": "t"}),
                                                       (("b", "a"), {"framekeeper": "m", "parent_tabs": "t"})]
    assert plot.calls[0][0][0] is df


def test_a_click_whose_comparison_fails_shows_the_error_instead_of_loading_for_ever(monkeypatch):
    def plot(*args, **kwargs):
        raise ValueError("<bad>")

    monkeypatch.setattr(corpus, "plot", plot)
    outlet = ipywidgets.VBox()
    figure = heatmap(["a"], ["a"], [[1]], df=pd.DataFrame({"a": [1]}), compare_outlet=outlet)
    click(figure, "a", "a")
    (shown,) = outlet.children
    assert "zandoro-notification-error" in shown.value and "ValueError: &lt;bad&gt;" in shown.value


def test_a_click_beside_the_tiles_changes_nothing(monkeypatch):
    plot = Recorder("plot")
    monkeypatch.setattr(corpus, "plot", plot)
    outlet = ipywidgets.VBox([ipywidgets.HTML("kept")])
    figure = heatmap(["a"], ["a"], [[1]], df=pd.DataFrame({"a": [1]}), compare_outlet=outlet)
    figure._handler_js2py_pointsCallback({"new": {"event_type": "plotly_click", "points": {
        "xs": [], "ys": [], "point_indexes": [], "trace_indexes": []}}})
    assert plot.calls == [] and outlet.children[0].value == "kept"


# ---------------------------------------------------------------- the score matrix


def fake_feature_scores(calls):
    """Feature scores whose value names the pair: 10 * feature position + target position."""

    def ov_score_features(df, target, **kwargs):
        calls.append((target, kwargs))
        columns = list(df.columns)
        return [{"score": 10 * columns.index(c) + columns.index(target), "feature": c} for c in columns][::-1]

    return ov_score_features


def test_matrix_scores_and_coordinates_put_the_first_chosen_column_left_and_on_top(monkeypatch):
    calls = []
    monkeypatch.setattr(corpus, "ov_score_features", fake_feature_scores(calls))
    df = pd.DataFrame(columns=["a", "b", "c"])
    progress = ProgressRecorder()
    scores = corpus._scores_for_ov_scores_heatmap_(df, df_column_indices=["c", "a"], progress=progress, extra=1)
    assert calls == [("c", {"extra": 1}), ("a", {"extra": 1})]  # every target scored against all columns
    assert progress.values == [0, 0.5]
    assert scores == [{"target": "c", "scores": [{"score": 22, "feature": "c"}, {"score": 2, "feature": "a"}]},
                      {"target": "a", "scores": [{"score": 20, "feature": "c"}, {"score": 0, "feature": "a"}]}]
    chosen = ["c", "a"]
    x, y, z = corpus._coordinates_for_ov_scores_heatmap_(df, scores, df_column_indices=chosen)
    assert (x, y) == (["c", "a"], ["a", "c"]) and chosen == ["c", "a"]
    # Row "a" (bottom) first: the tile of feature f and target t holds f -> t.
    assert z == [[20, 0], [22, 2]]


def test_matrix_coordinates_of_three_columns():
    fx = {"a": 0, "b": 1, "c": 2}
    scores = [{"target": t, "scores": [{"score": f"{f}->{t}", "feature": f} for f in "abc"]} for t in "abc"]
    assert corpus._coordinates_for_ov_scores_heatmap_(None, scores, df_column_indices=list(fx)) == (
        ["a", "b", "c"], ["c", "b", "a"],
        [["a->c", "b->c", "c->c"], ["a->b", "b->b", "c->b"], ["a->a", "b->a", "c->a"]])


class RecordingHeatmap(corpus.NivolaHeatmap):
    def set_content(self, *content):
        if content == (self.loading,):  # what the view shows before its background work starts
            return super().set_content(*content)
        if not hasattr(self, "shown"):
            self.shown, self.moves = [], []
        if not self.shown and content and isinstance(content[0], ipywidgets.HBox):
            content[0].children[0].observe(lambda change: self.moves.append(change["new"]), names="value")
        self.shown.append(content)
        super().set_content(*content)


def heatmap_view(df, columns, **kwargs):
    view = RecordingHeatmap(df, df_column_indices=columns, **kwargs)
    wait_until(lambda: getattr(view, "shown", None) and len(view.shown) >= 2)
    return view


def test_matrix_view_draws_the_same_scores_as_one_score_per_pair(mixed):
    columns = ["cls", "a", "b", "ident", "const"]
    view = heatmap_view(mixed, columns)
    title, shown, compare = view.children
    assert title.value == (f"Each cell shows the <b>{SCORE_LINK}</b> of the feature on the x axis for the target "
                           f"on the y axis.")
    (figure,) = figures(shown)
    trace = figure.data[0]
    reference = corpus._coordinates_for_ov_scores_heatmap_(
        mixed, corpus._scores_for_ov_scores_heatmap_(mixed, df_column_indices=columns), df_column_indices=columns)
    assert (list(trace.x), list(trace.y)) == (reference[0], reference[1])
    np.testing.assert_array_equal(np.asarray(trace.z, dtype=float), np.asarray(reference[2], dtype=float))
    assert [list(s) for s in trace.colorscale] == corpus.PATTERNS_HEATMAP_COLORSCALE and trace.zmin is None
    assert figure.layout.xaxis.title.text == "features"
    (hint,) = compare.children
    assert CLICK_HINT in hint.value
    # First the progress bar with its cancel button above the loading widget, then the result.
    first = view.shown[0]
    assert isinstance(first[0].children[0], ipywidgets.FloatProgress) and first[1] is view.loading
    assert first[0].children[1].description == "Cancel"
    assert view.moves and view.moves[-1] == 1.0 and view.moves == sorted(view.moves)


SCORE_VIEWS = {
    "predictors": lambda df: corpus.PredictorsList(df, "a", df_column_indices=["a", "b", "cls", "count"],
                                                   framekeeper=NamedManager(), parent_tabs=None),
    "matrix": lambda df: corpus.NivolaHeatmap(df, df_column_indices=["a", "b", "cls"]),
}


def opened_since(before):
    return [widget for key, widget in list(_instances.items()) if key not in before]


@pytest.mark.parametrize("view", list(SCORE_VIEWS))
def test_score_views_close_their_progress_row_once_the_result_shows(mixed, background, view):
    theme_watch()  # the kernel's one theme watch, which every figure shares, stays
    before = set(_instances)
    for _run in range(3):  # as often as a cell shows it again
        shown = SCORE_VIEWS[view](mixed)
        background.join()
        assert not [w for w in opened_since(before) if isinstance(w, (ipywidgets.FloatProgress, ipywidgets.HBox))
                    and any(isinstance(c, ipywidgets.FloatProgress) for c in getattr(w, "children", (w,)))]
        assert "failed" not in " ".join(w.value for w in descendants(shown) if isinstance(w, ipywidgets.HTML))
        closing.close_widgets([shown])
        assert opened_since(before) == []


@pytest.mark.parametrize("view", list(SCORE_VIEWS))
def test_score_views_closed_while_they_compute_leave_nothing_open(mixed, background, view):
    theme_watch()
    before = set(_instances)
    shown = SCORE_VIEWS[view](mixed)
    closing.close_widgets([shown])  # before the calculation has begun, or while it runs
    background.join()
    assert opened_since(before) == []


def test_score_view_that_fails_closes_its_progress_row_and_shows_the_error(mixed, background, monkeypatch):
    def failing(*args, **kwargs):
        raise ValueError("no scores today")

    monkeypatch.setattr(corpus.nv, "matrix", failing)
    before = set(_instances)
    shown = SCORE_VIEWS["matrix"](mixed)
    background.join()
    assert any("ValueError: no scores today" in w.value for w in descendants(shown) if isinstance(w, ipywidgets.HTML))
    assert not [w for w in opened_since(before) if isinstance(w, ipywidgets.FloatProgress)]


def test_matrix_view_of_one_column_and_a_click_that_opens_the_comparison(monkeypatch, mixed):
    plot = Recorder("plot")
    monkeypatch.setattr(corpus, "plot", plot)
    view = heatmap_view(mixed, ["b"], framekeeper="m")
    _, shown, compare = view.children
    (figure,) = figures(shown)
    assert np.asarray(figure.data[0].z).tolist() == [[1.0]]
    click(figure, "b", "b")
    assert plot.calls[0][0][1:] == ("b", "b") and plot.calls[0][1] == {"framekeeper": "m"}
    assert compare.children[0].description == "plot"


def test_matrix_view_counts_a_failed_score_as_the_error_score(monkeypatch):
    monkeypatch.setattr(corpus, "ORVANE_ERROR_SCORE", -1)
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0], "gone": [np.nan] * 3})
    view = heatmap_view(df, ["a", "gone"])
    (figure,) = figures(view.children[1])
    assert np.asarray(figure.data[0].z).tolist() == [[-1, 1], [1, -1]]


class BlockingMatrix:
    """A score library whose matrix reports progress batch by batch and waits between
    batches until the test lets it go on."""

    def __init__(self):
        self.started, self.go_on, self.calls = threading.Event(), threading.Event(), []

    def matrix(self, df, columns=None, progress=None, **kwargs):
        self.calls.append(list(columns))
        for done in range(0, 5):
            progress(done, 4)
            self.started.set()
            if done == 0:
                assert self.go_on.wait(10)
        n = len(columns)
        return pd.DataFrame({"nivola": [0.5] * (n * n)})


def cancelled(view):
    return any("was cancelled" in text for text in html_texts(view))


def test_cancel_button_stops_the_matrix_and_shows_a_notice_not_a_result(monkeypatch):
    library = BlockingMatrix()
    monkeypatch.setattr(corpus, "nv", library)
    view = RecordingHeatmap(pd.DataFrame({"a": [1.0], "b": [2.0]}), df_column_indices=["a", "b"])
    assert library.started.wait(10)
    cancel = view.children[0].children[1]
    cancel.click()
    assert cancel.disabled
    library.go_on.set()
    wait_until(lambda: cancelled(view))
    assert figures(view) == [] and "zandoro-notification-error" in view.children[0].value


def test_a_failing_matrix_is_shown_as_an_error_not_as_cancelled(monkeypatch):
    def matrix(*args, **kwargs):
        raise ValueError("broken library")

    monkeypatch.setattr(corpus, "nv", types.SimpleNamespace(matrix=matrix))
    view = RecordingHeatmap(pd.DataFrame({"a": [1.0]}), df_column_indices=["a"])
    wait_until(lambda: any("broken library" in t for t in html_texts(view)))
    assert not cancelled(view)


def test_patterns_offers_every_column_and_computes_on_execute(reducer, mixed):
    manager = NamedManager("sales")
    view = corpus.patterns(mixed, "ignored", framekeeper=manager, parent_tabs="tabs")
    hint, made = finished(view)
    assert hint.description == "zdo.patterns(sales)"
    assert made is reducer[0] and made.df is mixed and made.max_columns == 100
    assert made.render_content_after_init is False and made.children == ()
    assert made.kwargs == {"framekeeper": manager, "parent_tabs": "tabs"}
    matrix = made.render(["b", "a"])
    assert isinstance(matrix, corpus.NivolaHeatmap)
    wait_until(lambda: figures(matrix))
    assert list(figures(matrix)[0].data[0].x) == ["b", "a"]


def test_a_newer_execute_cancels_the_matrix_it_replaces(reducer, monkeypatch):
    library = BlockingMatrix()
    monkeypatch.setattr(corpus, "nv", library)
    df = pd.DataFrame({"a": [1.0], "b": [2.0]})
    hint, made = finished(corpus.patterns(df, framekeeper=NamedManager()))
    first = made.render(["a", "b"])
    assert library.started.wait(10)
    second = made.render(["b"])
    library.go_on.set()
    wait_until(lambda: cancelled(first) and figures(second))
    assert figures(first) == [] and library.calls == [["a", "b"], ["b"]]


def test_patterns_of_an_empty_frame_shows_a_notice(reducer):
    view = corpus.patterns(pd.DataFrame(), framekeeper=NamedManager())
    assert "The dataframe is empty" in view.children[0].value and reducer == []


# ---------------------------------------------------------------- correlations


@pytest.fixture
def kinds():
    """Every dtype beside numbers, which the correlations leave out, and numbers with
    gaps, a constant and an all-missing column, which they correlate or drop."""
    rng = np.random.default_rng(5)
    n = 300
    a = rng.normal(size=n)
    ints = rng.integers(0, 100, n)
    return pd.DataFrame({
        "text": pd.Series([f"t{i % 7}" for i in range(n)], dtype="str"),
        "a": a,
        "when": pd.date_range("2024-01-01", periods=n, freq="h", tz="Europe/Berlin"),
        "neg": -2 * a + 1,
        "ints": ints,
        "flag": a > 0,
        "nullable": pd.array(np.where(rng.random(n) < 0.2, None, ints + rng.integers(0, 5, n)), dtype="Int64"),
        "floats": pd.array(np.where(rng.random(n) < 0.1, np.nan, a + rng.normal(size=n)), dtype="Float64"),
        "const": 3,
        "empty": np.nan,
        "cat": pd.Categorical(rng.choice(["x", "y"], n)),
        "span": pd.to_timedelta(ints, unit="s"),
    })


def correlation_figure(df, columns, **kwargs):
    outlet = ipywidgets.VBox([ipywidgets.HTML("kept")])
    view = corpus.correlation_heatmap(df, df_column_indices=columns, compare_outlet=outlet, **kwargs)
    title, shown = view.children[0].children
    assert title.value == "Pearson correlation"
    (figure,) = figures(shown)
    return figure, outlet


def test_correlation_matrix_of_the_numeric_columns_of_mixed_dtypes(kinds):
    numeric = kinds.select_dtypes("number")
    assert list(numeric.columns) == ["a", "neg", "ints", "nullable", "floats", "const", "empty", "span"]
    figure, _ = correlation_figure(numeric, list(numeric.columns))
    trace = figure.data[0]
    # Constant and all-missing columns leave both axes; durations count as numbers.
    kept = ["a", "neg", "ints", "nullable", "floats", "span"]
    assert list(trace.x) == kept and list(trace.y) == kept
    expected = numeric[kept].corr()
    np.testing.assert_allclose(np.asarray(trace.z, dtype=float), expected.to_numpy(), rtol=1e-12)
    assert np.diag(np.asarray(trace.z, dtype=float)) == pytest.approx([1.0] * 6)
    assert np.asarray(trace.z, dtype=float)[0, 1] == pytest.approx(-1.0)
    assert (trace.zmin, trace.zmax) == (-1, 1)
    assert [list(s) for s in trace.colorscale] == corpus.CORRELATION_HEATMAP_COLORSCALE
    assert figure.layout.yaxis.autorange == "reversed" and figure.layout.xaxis.title.text == ""


def test_correlation_matrix_follows_the_chosen_order_and_sends_missing_coefficients_as_gaps():
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [1.0, 3.0, np.nan, np.nan], "c": [np.nan, np.nan, 1.0, 2.0]})
    figure, _ = correlation_figure(df, ["c", "a", "b"])
    trace = figure.data[0]
    assert list(trace.x) == ["c", "a", "b"]
    # b and c share no row: their coefficient is missing, and sent as a gap.
    assert [[None if v is None else round(v, 9) for v in row] for row in trace.z] == [
        [1.0, 1.0, None], [1.0, 1.0, 1.0], [None, 1.0, 1.0]]


@pytest.mark.parametrize("rows, sampled", [(4000, False), (6000, True)])
def test_correlations_use_at_most_5000_seeded_rows(rows, sampled):
    rng = np.random.default_rng(8)
    df = pd.DataFrame({"a": rng.normal(size=rows), "b": rng.normal(size=rows), "c": rng.normal(size=rows)})
    first, _ = correlation_figure(df, ["a", "b"])
    again, _ = correlation_figure(df, ["a", "b"])
    rows_used = df.sample(5000, random_state=get_option("global.random_seed")) if sampled else df
    expected = rows_used[["a", "b"]].corr().to_numpy()
    np.testing.assert_allclose(np.asarray(first.data[0].z, dtype=float), expected, rtol=1e-12)
    assert np.asarray(first.data[0].z).tolist() == np.asarray(again.data[0].z).tolist()
    if sampled:
        assert not np.allclose(np.asarray(first.data[0].z, dtype=float), df[["a", "b"]].corr().to_numpy())


def test_correlations_view_and_a_click_that_opens_the_comparison(reducer, monkeypatch, kinds):
    manager = NamedManager("sales")
    plot = Recorder("plot")
    monkeypatch.setattr(corpus, "plot", plot)
    view = corpus.correlations(kinds, "ignored", framekeeper=manager)
    hint, made, compare = finished(view)
    assert hint.description == "zdo.correlations(sales)"
    assert list(made.df.columns) == ["a", "neg", "ints", "nullable", "floats", "const", "empty", "span"]
    assert (made.max_columns, made.columns_name, made.render_content_after_init) == (100, "numeric columns", True)
    assert made.kwargs == {"framekeeper": manager}
    assert CLICK_HINT in compare.children[0].value
    (figure,) = figures(made)
    assert list(figure.data[0].x) == ["a", "neg", "ints", "nullable", "floats", "span"]
    click(figure, "neg", "a")
    (args, kwargs), = plot.calls
    assert args[1:] == ("neg", "a") and list(args[0].columns) == list(made.df.columns)
    assert kwargs == {"framekeeper": manager}
    shown = compare.children
    made.render(["a", "ints"])  # another choice redraws the heat map and keeps the comparison
    assert compare.children == shown
    assert list(figures(made)[0].data[0].x) == ["a", "ints"]


REPEATED_ADVICE = ("A plot needs one column per label: please give the columns unique names (for example, rename "
                   "them) and plot again.")


def notification_texts(widget):
    return [text for text in html_texts(widget) if "zandoro-notification-" in text and CLICK_HINT not in text]


# A label that several columns carry is refused with the plots' message: never a
# matrix with the label repeated, never a list that names no cause.
@pytest.mark.parametrize("columns, call, view, lines", [
    (["v", "v", "w"], lambda df, **kw: corpus.correlations(df, **kw), "Correlations", ["v", 2]),
    (["v", "w", "v", "v"], lambda df, **kw: corpus.correlations(df, **kw), "Correlations", ["v", 3]),
    (["v", "v", "w"], lambda df, **kw: corpus.predictors(df, "v", **kw), "Predictors", ["v", 2]),
    (["v", "v", "w"], lambda df, **kw: corpus.predictors(df, "w", **kw), "Predictors", ["v", 2]),
], ids=["correlations", "correlations, three", "predictors of the label", "predictors of another column"])
def test_a_label_that_names_several_columns_is_refused_with_the_plots_message(columns, call, view, lines):
    df = pd.DataFrame(np.arange(8.0 * len(columns)).reshape(8, -1) % 7, columns=columns)
    shown = call(df, framekeeper=NamedManager("df"))
    label, count = lines
    expected = corpus.notification(f"<b>Error when trying to show the {view}:</b><br>The label '{label}' names "
                                   f"{count} columns of the dataframe.<br>" + REPEATED_ADVICE, type="error").value
    wait_until(lambda: notification_texts(shown) == [expected])
    assert figures(shown) == []


NOTHING = "There is nothing to draw: "


@pytest.mark.parametrize("df, columns, why", [
    (pd.DataFrame({"a": [1.0], "b": [2.0]}), ["a", "b"],
     "the dataframe has 1 row, and a correlation needs at least 2 rows.<br>Please show the correlations of a "
     "dataframe with more rows."),
    (pd.DataFrame({"a": pd.Series([], dtype=float), "b": pd.Series([], dtype=float)}), ["a", "b"],
     "the dataframe has 0 rows, and a correlation needs at least 2 rows.<br>Please show the correlations of a "
     "dataframe with more rows."),
    (pd.DataFrame({"a": [3, 3, 3], "<b>": [np.nan, 1.0, np.nan]}), ["a", "<b>"],
     "each of the columns <b>a</b>, <b>&lt;b&gt;</b> holds one value at most (the same value in every row, or "
     "missing values), and a correlation needs values that vary.<br>Please choose columns with at least two "
     "different values."),
    (pd.DataFrame({"a": [3, 3, 3], "b": [1, 2, 3]}), ["a"],
     "the column <b>a</b> holds one value at most (the same value in every row, or missing values), and a "
     "correlation needs values that vary.<br>Please choose columns with at least two different values."),
], ids=["one row", "no rows", "constant and nearly empty", "one constant column"])
def test_a_correlation_view_with_nothing_to_draw_says_why(df, columns, why):
    view = corpus.correlation_heatmap(df, df_column_indices=columns, compare_outlet=ipywidgets.VBox())
    title, shown = view.children[0].children
    assert title.value == "Pearson correlation" and figures(view) == []
    assert shown.value == corpus.notification(NOTHING + why, type="warning").value


# ---------------------------------------------------------------- toggle output


def lazy_pair(fail_first=False):
    placeholder = ipywidgets.VBox()
    renders = []

    def render():
        renders.append(1)
        if fail_first and len(renders) == 1:
            raise RuntimeError("first render fails")
        placeholder.children = [ipywidgets.HTML("content")]

    return (placeholder, render), renders


def test_toggle_renders_once_and_shows_and_hides_the_content():
    pair, renders = lazy_pair()
    button, outlet = corpus.create_toggle_output("missing values", pair, ignored=1)
    assert (button.description, button.icon, button.layout.width) == ("show missing values", "search", "200px")
    assert "zandoro-button-secondary" in button._dom_classes
    assert outlet.children == () and renders == []
    states = []
    for _ in range(3):
        button.click()
        states.append((button.description, outlet.children))
    assert renders == [1]
    assert states == [("hide missing values", (pair[0],)), ("show missing values", ()),
                      ("hide missing values", (pair[0],))]
    assert pair[0].children[0].value == "content"


@pytest.mark.parametrize("name, style, text", [(2024, "primary", "show 2024"), ("it's <b>", "secondary",
                                                                                "show it's <b>")])
def test_toggle_button_names_and_styles(name, style, text):
    button, _ = corpus.create_toggle_output(name, lazy_pair()[0], style=style)
    assert button.description == text and f"zandoro-button-{style}" in button._dom_classes


def test_toggle_whose_first_render_fails_stays_closed_and_renders_again():
    pair, renders = lazy_pair(fail_first=True)
    button, outlet = corpus.create_toggle_output("x", pair)
    button.click()  # the button's click dispatch reports the error
    assert renders == [1] and button.description == "show x" and outlet.children == (pair[0],)
    button.click()
    assert renders == [1, 1] and button.description == "hide x"


@pytest.mark.parametrize("pair, error", [
    ((ipywidgets.VBox(),), "not enough values to unpack"),
    ((ipywidgets.VBox(), lambda: None, 3), "too many values to unpack"),
])
def test_toggle_needs_a_pair(pair, error):
    with pytest.raises(ValueError, match=error):
        corpus.create_toggle_output("x", pair)


def test_toggle_rejects_an_unknown_style():
    with pytest.raises(ValueError, match="The 'style' argument has to be one of"):
        corpus.create_toggle_output("x", lazy_pair()[0], style="loud")


def test_predictors_list_of_a_polars_categorical_through_parquet_scores_as_its_counterpart():
    """A polars Categorical read from parquet with Arrow (a dictionary with uint32 indices and missing values)
    scored no column: every score failed."""
    import io

    pl = pytest.importorskip("polars")
    from zandoro.arrow.counterparts import counterpart_frame

    rng = np.random.default_rng(5)
    species = rng.choice(["oak", "ash", "none"], 300).tolist()
    species = [None if value == "none" else value for value in species]
    buffer = io.BytesIO()
    sex = [None if value == "none" else value for value in rng.choice(["f", "m", "none"], 300).tolist()]
    pl.DataFrame({"height": np.where(np.array(species) == "oak", 20.0, 12.0) + rng.normal(0, 1, 300),
                  "species": pl.Series(species, dtype=pl.Categorical),
                  "sex": pl.Series(sex, dtype=pl.Categorical)}).write_parquet(buffer)
    buffer.seek(0)
    df = pd.read_parquet(buffer, dtype_backend="pyarrow")
    assert str(df["species"].dtype).startswith("dictionary<values=string, indices=uint32")
    view = predictors_list(df, "height", ["height", "species", "sex"])
    seed = get_option("global.random_seed")
    scores = {c: nivola.score(counterpart_frame(df), c, "height", random_seed=seed)["nivola"]
              for c in ("species", "sex")}
    order = sorted(scores, key=lambda c: -scores[c])
    assert row_texts(view) == [f"{scores[c]:.3f} using '{c}'" for c in order]
    assert scores["species"] > 0.5
