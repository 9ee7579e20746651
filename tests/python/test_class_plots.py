"""A numeric column over the classes of another column, and two class columns against
each other: the traces and layouts on small frames (class shares, mirrored and stacked
histograms, box and violin plots, mosaic widths and positions, stacked bars, heat map,
mirrored and four-panel bars), the category counts, the top-20 restriction with its
warning, classes with missing values, fewer than two classes, the bin sliders, and the
relation tabs that now draw these views."""

import html
import inspect
import json

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

import zandoro.lumaro.corpus as corpus
from relation_support import Recorder, RowsSampler, axis_titles, descendants, install_missing, only, tab_titles

BACKGROUND = {"paper_bgcolor": "rgba(0,0,0,0)", "plot_bgcolor": "rgba(0,0,0,0)"}
BLUE = "#3C78D8"


@pytest.fixture(autouse=True)
def collaborators(monkeypatch):
    install_missing(monkeypatch)


def figure_of(view):
    return only(view, go.FigureWidget)


def texts(view):
    return [w.value for w in descendants(view) if isinstance(w, ipywidgets.HTML)]


def axis(layout, name):
    """The settings of a layout axis that the view gave (title as its text)."""
    settings = layout[name].to_plotly_json()
    if "title" in settings:
        settings["title"] = settings["title"]["text"]
    return settings


def assert_background(figure):
    assert (figure.layout.paper_bgcolor, figure.layout.plot_bgcolor) == tuple(BACKGROUND.values())


def assert_sendable(figure):
    """What the figure sends to the browser is JSON without NaN or infinity."""
    for value in figure.get_state().values():
        if not isinstance(value, (bytes, memoryview)):
            json.dumps(value, allow_nan=False, default=str)


def drawn(figure):
    """What a figure draws: its traces (without their generated ids) and layout."""
    data = [{key: value for key, value in trace.to_plotly_json().items() if key != "uid"} for trace in figure.data]
    return data, figure.layout.to_plotly_json()


def as_list(values):
    return [] if values is None else list(values)


def assert_notice(view, *fragments):
    (text,) = texts(view)
    assert "zandoro-notification-info" in text and "Nothing to compare." in text
    for fragment in fragments:
        assert fragment in text
    assert not [w for w in descendants(view) if isinstance(w, go.FigureWidget)]


# ---------------------------------------------------------------- bin settings


@pytest.mark.parametrize("values, n_bins, expected", [
    ([1, 2, 3, 4, 5], 4, {"start": 1.0, "end": None, "size": 1.0}),
    ([7, 7, 7], 4, {"start": 6.5, "end": None, "size": 0.25}),
    ([], 10, {"start": 0.0, "end": None, "size": 0.1}),
    ([0.0, 10.0], 2, {"start": 0.0, "end": None, "size": 5.0}),
    # infinite and missing values take no bin
    ([np.inf, 0.0, np.nan, 10.0, -np.inf], 2, {"start": 0.0, "end": None, "size": 5.0}),
    (pd.array([1, None, 5], dtype="Int64"), 4, {"start": 1.0, "end": None, "size": 1.0}),
])
def test_bin_settings(values, n_bins, expected):
    settings = corpus._get_bin_settings(pd.Series(values, dtype=None if len(values) else "float64"), n_bins)
    assert list(settings) == ["start", "end", "size"]
    assert settings == pytest.approx(expected)
    assert all(type(settings[key]) is float for key in ("start", "size"))


# ---------------------------------------------------------------- class shares per numeric bin


@pytest.fixture
def shares_frame():
    return pd.DataFrame({
        "v": [1.0, 2.0, 3.0, 4.0, np.inf, np.nan, 5.0, 9.0, 6.0],
        "k": ["b", "a", "c", "a", "b", "a", None, "b", "a"],
    })


def test_class_share_view(shares_frame):
    (box,) = corpus.numeric_to_cat2_ovplot(shares_frame, "v", "k", unused=1).children
    assert isinstance(box, ipywidgets.VBox)
    figure, slider = box.children
    assert isinstance(figure, go.FigureWidget) and isinstance(slider, ipywidgets.IntSlider)
    *shares, counts, classes = figure.data
    # Rows with a missing or infinite number, or a missing class, are in no trace.
    kept = shares_frame.iloc[[0, 1, 2, 3, 7, 8]]
    bins = {"start": 1.0, "size": 0.8}
    assert [t.name for t in shares] == ["a", "b", "c"]
    for trace, klass in zip(shares, ["a", "b", "c"]):
        assert (trace.type, trace.histfunc, trace.orientation, trace.opacity) == ("histogram", "avg", "v", 0.8)
        assert list(trace.x) == list(kept["v"])
        assert list(trace.y) == list((kept["k"] == klass) * 100)
        assert trace.xbins.to_plotly_json() == pytest.approx(bins)
    # Every row is in exactly one class: the shares of every bin add up to 100.
    assert (np.sum([t.y for t in shares], axis=0) == 100).all()
    assert (counts.histfunc, counts.yaxis, counts.name, counts.hoverinfo, counts.showlegend, counts.marker.color) == \
        (None, "y2", "v", "x", False, BLUE)
    assert list(counts.x) == list(kept["v"]) and counts.xbins.to_plotly_json() == pytest.approx(bins)
    assert (list(classes.y), list(classes.x)) == (["a", "b", "c"], [3, 2, 1])
    assert (classes.orientation, classes.xaxis, classes.yaxis, classes.name, classes.hoverinfo,
            classes.showlegend, classes.marker.color) == ("h", "x3", "y3", "k", "none", False, BLUE)
    layout = figure.layout
    assert axis(layout, "yaxis") == {"title": "k (share in %)", "domain": [0, 0.73], "ticksuffix": "%",
                                     "hoverformat": ".1f"}
    assert axis(layout, "xaxis") == {"title": "v", "domain": [0, 0.7]}
    assert axis(layout, "yaxis2") == {"title": "Count", "anchor": "x2", "domain": [0.75, 1]}
    assert axis(layout, "xaxis3") == {"title": "Count", "domain": [0.73, 1], "anchor": "y3"}
    assert axis(layout, "yaxis3") == {"title": "k", "domain": [0, 0.7], "anchor": "x3", "side": "right",
                                      "type": "category"}
    assert (layout.barmode, layout.bargap, layout.legend.orientation, layout.height, layout.margin.t) == \
        ("stack", 0.1, "h", 500, 30)
    assert layout.title.text is None
    assert_background(figure)
    assert (slider.value, slider.min, slider.max, slider.step, slider.description, slider.orientation,
            slider.readout, slider.readout_format) == (10, 2, 100, 1, "Bins", "horizontal", True, "d")
    assert "zandoro-slider" in slider._dom_classes
    assert_sendable(figure)


def test_class_share_slider_rebins_every_histogram_with_one_computation(shares_frame, monkeypatch):
    figure, slider = corpus.numeric_to_cat2_ovplot(shares_frame, "v", "k").children[0].children
    bar_before = figure.data[-1].to_plotly_json()
    computed, batches = [], []
    original_settings = corpus._get_bin_settings
    monkeypatch.setattr(corpus, "_get_bin_settings",
                        lambda series, n_bins: computed.append(n_bins) or original_settings(series, n_bins))
    original_batch = type(figure).batch_update
    monkeypatch.setattr(type(figure), "batch_update", lambda self: batches.append(self) or original_batch(self))
    slider.value = 2
    assert computed == [2] and batches == [figure]
    for trace in figure.data[:-1]:
        assert trace.xbins.to_plotly_json() == {"start": 1.0, "size": 4.0}  # (9 - 1) / 2
    assert figure.data[-1].to_plotly_json() == bar_before


@pytest.mark.parametrize("classes, names", [
    ([True, False, None, True, False, True], ["False", "True"]),
    (pd.array([True, False, None, True, False, True], dtype="boolean"), ["False", "True"]),
    (pd.Categorical(["y", "x", None, "y", "x", "y"], categories=["y", "x", "unused"]), ["x", "y"]),
    ([2, 10, None, 1, 2, 10], ["1.0", "2.0", "10.0"]),  # numbers in numeric order
    (pd.Series([1, "a", None, 1, "a", 1], dtype=object), ["1", "a"]),  # no common order: as they appear
])
def test_class_share_classes(classes, names):
    df = pd.DataFrame({"v": np.arange(6.0), "k": classes})
    figure = only(corpus.numeric_to_cat2_ovplot(df, "v", "k"), go.FigureWidget)
    assert [t.name for t in figure.data[:-2]] == names
    assert list(figure.data[-1].y) == names


def test_class_share_of_one_class_and_of_no_rows():
    figure = figure_of(corpus.numeric_to_cat2_ovplot(pd.DataFrame({"v": [1.0, 2.0], "k": ["a", "a"]}), "v", "k"))
    assert [list(t.y) for t in figure.data[:-2]] == [[100, 100]]
    empty = pd.DataFrame({"v": [1.0, np.nan], "k": [None, "a"]})
    figure = figure_of(corpus.numeric_to_cat2_ovplot(empty, "v", "k"))
    counts, classes = figure.data
    assert as_list(counts.x) == [] and counts.xbins.to_plotly_json() == pytest.approx({"start": 0.0, "size": 0.1})
    assert as_list(classes.x) == as_list(classes.y) == []


# ---------------------------------------------------------------- the two classes side by side


@pytest.fixture
def mirrored_frame():
    return pd.DataFrame({
        "answer": ["yes", "no", "no", "yes", "maybe", None, "no", "yes"],
        "v": [4.0, 1.0, 2.0, 7.0, 10.0, 3.0, np.nan, 5.0],
    })


@pytest.mark.parametrize("same_y_axis", [False, True])
def test_mirrored_class_histograms(mirrored_frame, same_y_axis):
    (box,) = corpus.cat2_to_numeric_ovplot(mirrored_frame, "answer", "v", same_y_axis=same_y_axis,
                                           unused=1).children
    assert isinstance(box, ipywidgets.HBox)
    slider, figure = box.children
    left, right, counts = figure.data
    # Only the first two classes in sorted order get a histogram; the bins span every class.
    assert (left.name, list(left.y), right.name, list(right.y)) == ("maybe", [10.0], "no", [1.0, 2.0])
    for trace, xaxis in ((left, None), (right, "x2")):
        assert (trace.type, trace.orientation, trace.autobiny, trace.hoverinfo, trace.opacity, trace.xaxis) == \
            ("histogram", "h", False, "none", 0.8, xaxis)
        assert trace.ybins.to_plotly_json() == pytest.approx({"start": 1.0, "size": 0.9})
    assert (list(counts.x), list(counts.y)) == (["maybe", "no", "yes"], [1, 2, 3])
    assert (counts.xaxis, counts.yaxis, counts.hoverinfo, counts.name, counts.marker.color) == \
        ("x3", "y2", "y", "", BLUE)
    layout = figure.layout
    left_axis = {"title": "maybe", "domain": [0, 0.5]}
    if same_y_axis:
        left_axis["autorange"] = "reversed"
    assert axis(layout, "xaxis") == left_axis
    assert axis(layout, "yaxis") == {"title": "v", "domain": [0, 0.7]}
    assert axis(layout, "xaxis2") == {"title": "no", "domain": [0.5, 1]}
    assert axis(layout, "yaxis2") == {"title": "Count", "domain": [0.73, 1], "anchor": "x3"}
    assert axis(layout, "xaxis3") == {"title": "answer", "side": "top", "domain": [0, 1], "anchor": "y2",
                                      "tickvals": ["", ""]}
    assert (layout.bargap, layout.showlegend, layout.height, layout.barmode) == (0.1, False, 500, None)
    assert_background(figure)
    assert (slider.value, slider.min, slider.max, slider.description, slider.orientation) == \
        (10, 2, 100, "Bins", "vertical")


def test_mirrored_slider_rebins_both_histograms(mirrored_frame, monkeypatch):
    slider, figure = corpus.cat2_to_numeric_ovplot(mirrored_frame, "answer", "v").children[0].children
    counts_before = figure.data[2].to_plotly_json()
    batches = []
    original_batch = type(figure).batch_update
    monkeypatch.setattr(type(figure), "batch_update", lambda self: batches.append(self) or original_batch(self))
    slider.value = 2
    assert batches == [figure]
    for trace in figure.data[:2]:
        assert trace.ybins.to_plotly_json() == {"start": 1.0, "size": 4.5}
    assert figure.data[2].to_plotly_json() == counts_before


@pytest.mark.parametrize("df, fragment", [
    # the second class only occurs where the number is missing
    (pd.DataFrame({"c": ["a", "a", "b"], "v": [1.0, 2.0, np.nan]}), "only have the class 'a'"),
    (pd.DataFrame({"c": ["a", "b"], "v": [np.nan, np.inf]}), "no row holds a value in both 'c' and 'v'"),
    (pd.DataFrame({"c": pd.Series([None, None], dtype="str"), "v": [1.0, 2.0]}), "no row holds"),
])
def test_mirrored_class_histograms_with_fewer_than_two_classes_show_a_notice(df, fragment):
    assert_notice(corpus.cat2_to_numeric_ovplot(df, "c", "v"), fragment, "two classes of 'c'")


# ---------------------------------------------------------------- stacked histograms


@pytest.mark.parametrize("classes, traces", [
    (["red", "blue", "red", None, "blue", "red"], [("colour blue", [2.0, 4.0]), ("colour red", [1.0])]),
    ([1.0, 2.0, 1.0, np.nan, 2.0, 1.0], [("colour 1.0", [1.0]), ("colour 2.0", [2.0, 4.0])]),
    ([True, False, True, None, False, True], [("colour False", [2.0, 4.0]), ("colour True", [1.0])]),
    (pd.Series([2, "x", 2, None, "x", 2], dtype=object), [("colour 2", [1.0]), ("colour x", [2.0, 4.0])]),
])
def test_stacked_histogram(classes, traces):
    df = pd.DataFrame({"size": [1.0, 2.0, np.nan, 10.0, 4.0, np.inf], "colour": classes})
    outlet = ipywidgets.VBox()
    view = corpus.stacked_histogram(df, "size", "colour", outlet=outlet, unused=1)
    (figure,) = outlet.children
    assert only(view, go.FigureWidget) is figure
    # No trace for rows without a class, but their values (10.0) take part in the bins.
    assert [(t.name, list(t.x)) for t in figure.data] == traces
    for trace in figure.data:
        assert (trace.type, trace.autobinx, trace.opacity, trace.histfunc) == ("histogram", False, 0.8, None)
        assert trace.xbins.to_plotly_json() == pytest.approx({"start": 1.0, "size": 0.9})
    layout = figure.layout
    assert (layout.barmode, layout.bargap, layout.xaxis.title.text, layout.yaxis.title.text,
            layout.yaxis.fixedrange) == ("stack", 0.05, "size", "Count", True)
    assert_background(figure)


def test_stacked_histogram_of_no_rows_and_of_an_empty_number_column():
    figure = figure_of(corpus.stacked_histogram(pd.DataFrame({"v": [], "c": []}, dtype="float64"), "v", "c"))
    assert figure.data == ()
    df = pd.DataFrame({"v": [np.nan, np.nan], "c": ["a", "b"]})
    figure = figure_of(corpus.stacked_histogram(df, "v", "c"))
    assert [as_list(t.x) for t in figure.data] == [[], []]
    assert figure.data[0].xbins.to_plotly_json() == pytest.approx({"start": 0.0, "size": 0.1})


@pytest.mark.parametrize("name, a, b", [("_relation_numeric_to_cat2_bar_chart", "v", "c"),
                                        ("_stacked_bar_cat10_to_cat10", "v", "c")])
def test_outlets_around_the_stacked_histogram(monkeypatch, name, a, b):
    stacked = Recorder("stacked_histogram")
    monkeypatch.setattr(corpus, "stacked_histogram", stacked)
    df = pd.DataFrame({"v": [1.0], "c": ["a"]})
    outlet = ipywidgets.VBox()
    getattr(corpus, name)(df, a, b, outlet=outlet, extra=1)
    assert stacked.calls == [((df, a, b), {})]
    assert [w.description for w in outlet.children] == ["stacked_histogram"]


def test_stacked_classes_of_text_cannot_be_binned():
    with pytest.raises(ValueError):
        corpus._stacked_bar_cat10_to_cat10(pd.DataFrame({"a": ["x", "y"], "b": ["u", "v"]}), "a", "b")


# ---------------------------------------------------------------- box and violin plots


@pytest.mark.parametrize("plot_type", ["box", "violin"])
def test_box_and_violin_plot(plot_type):
    df = pd.DataFrame({"group": [10, 2, 10, None, 2, 10, 2], "v": [1.0, 2.0, 3.0, 4.0, np.inf, np.nan, 5.0]})
    figure = figure_of(corpus.box_or_violin_plot(df, "group", "v", plot_type=plot_type, unused=1))
    *groups, counts, total = figure.data
    # Categories as text, in ascending numeric order; incomplete and infinite rows nowhere.
    assert [(t.type, t.name, list(t.x), list(t.y)) for t in groups] == \
        [(plot_type, "2.0", ["2.0", "2.0"], [2.0, 5.0]), (plot_type, "10.0", ["10.0", "10.0"], [1.0, 3.0])]
    assert (total.type, total.name, list(total.y), total.xaxis, total.showlegend, total.marker.color) == \
        (plot_type, "v (total)", [1.0, 2.0, 3.0, 5.0], "x2", False, BLUE)
    for trace in groups + [total]:
        shown = trace.to_plotly_json()
        if plot_type == "violin":
            assert shown["points"] is False and "boxpoints" not in shown
            assert trace.box.visible is True and trace.meanline.visible is True
        else:
            assert shown["boxpoints"] is False and "box" not in shown and "meanline" not in shown
    assert (list(counts.x), list(counts.y), counts.yaxis, counts.hoverinfo, counts.showlegend, counts.marker.color,
            counts.opacity) == (["2.0", "10.0"], [2, 2], "y2", "y", False, BLUE, 0.8)
    layout = figure.layout
    assert axis(layout, "xaxis") == {"title": "group", "type": "category", "domain": [0, 0.8]}
    assert axis(layout, "yaxis") == {"zeroline": True, "title": "v", "domain": [0, 0.7]}
    assert axis(layout, "xaxis2") == {"title": "", "domain": [0.83, 1]}
    assert axis(layout, "yaxis2") == {"title": "Count", "domain": [0.73, 1]}
    assert_background(figure)
    assert_sendable(figure)


def test_box_and_violin_forwarders(monkeypatch):
    df = pd.DataFrame({"c": ["a", "b"], "v": [1.0, 2.0]})
    default = figure_of(corpus.box_or_violin_plot(df, "c", "v"))
    assert {t.type for t in default.data} == {"violin", "bar"}
    calls = Recorder("box_or_violin_plot")
    monkeypatch.setattr(corpus, "box_or_violin_plot", calls)
    corpus.boxplot(df, "c", "v", framekeeper=None)
    corpus.violin_plot(df, "c", "v")
    assert calls.calls == [((df, "c", "v"), {"framekeeper": None, "plot_type": "box"}),
                           ((df, "c", "v"), {"plot_type": "violin"})]
    with pytest.raises(TypeError, match="multiple values for keyword argument 'plot_type'"):
        corpus.boxplot(df, "c", "v", plot_type="violin")
    assert len(calls.calls) == 2


def test_box_plot_without_complete_rows():
    figure = figure_of(corpus.boxplot(pd.DataFrame({"c": ["a", None], "v": [np.nan, 1.0]}), "c", "v"))
    counts, total = figure.data
    assert as_list(counts.x) == as_list(total.y) == []


# ---------------------------------------------------------------- overlaid histograms


def test_overlaid_class_histograms_and_their_texts():
    df = pd.DataFrame({"<b>v</b>": [1.0, 2.0, 3.0, np.nan, np.inf], "k&c": ["b", "a", None, "a", "b"]})
    outlet = ipywidgets.VBox()
    corpus.compare_numeric_split_by_cat2(df, "<b>v</b>", "k&c", outlet=outlet, unused=1)
    title, subtitle, figure = outlet.children
    assert title.value == ("Answers the question: How do the &lt;b&gt;v&lt;/b&gt; distributions compare if you "
                           "split them by the k&amp;c class?")
    assert subtitle.value == "For example: for a given &lt;b&gt;v&lt;/b&gt; bin, which is the most frequent k&amp;c class?"
    # The missing class is no class, and text classes next to it still sort; the legend shows the names as text.
    assert [(t.name, as_list(t.x)) for t in figure.data] == [("k&amp;c a", [2.0]), ("k&amp;c b", [1.0])]
    assert all(t.opacity == 0.8 and t.xbins.start is None for t in figure.data)
    assert (figure.layout.barmode, figure.layout.hovermode) == ("overlay", "closest")
    assert_background(figure)


def test_overlaid_histograms_for_many_classes_drop_their_keywords(monkeypatch):
    target = Recorder("compare_numeric_split_by_cat2")
    monkeypatch.setattr(corpus, "compare_numeric_split_by_cat2", target)
    df = pd.DataFrame({"v": [1.0]})
    corpus.compare_numeric_split_by_cat10(df, "v", "k", framekeeper=None)
    assert target.calls == [((df, "v", "k"), {})]


# ---------------------------------------------------------------- category counts


@pytest.mark.parametrize("values, expected", [
    (["b", "a", "b", None], {"a": 1, "b": 2}),
    ([3, 1, 2, 3, 10], {1: 1, 2: 1, 3: 2, 10: 1}),
    ([True, False, True], {False: 1, True: 2}),
    ([np.nan, np.nan], {}),
    ([], {}),
    (pd.Series([2, "a", 2, "b"], dtype=object), {2: 2, "a": 1, "b": 1}),  # no common order: by their texts
])
def test_value_counts(values, expected):
    counts = corpus.value_counts(pd.Series(values, dtype=None if len(values) else "float64"))
    assert counts.to_dict() == expected and list(counts.index) == list(expected)


def test_maybe_expand_value_counts():
    total = pd.Series({"a": 3, "b": 1, "c": 5})
    expanded = corpus.maybe_expand_value_counts(pd.Series({"a": 2}), total)
    assert (expanded.name, expanded.to_dict(), list(expanded.index)) == ("value", {"a": 2, "b": 0, "c": 0},
                                                                        ["a", "b", "c"])
    empty = corpus.maybe_expand_value_counts(pd.Series([], dtype="int64"), total)
    assert empty.to_dict() == {"a": 0, "b": 0, "c": 0}
    complete = pd.Series({"a": 1, "b": 1, "c": 1})
    assert corpus.maybe_expand_value_counts(complete, total) is complete
    other_labels = pd.Series({"x": 1, "y": 1, "z": 1})
    assert corpus.maybe_expand_value_counts(subset_value_count=other_labels, total_value_count=total) is other_labels
    assert corpus.maybe_expand_value_counts.__doc__ == (
        "\n    The subset_value_count series needs to have all indices that total_value_count has"
        "\n    If an index does not exist, the value should be filled with a 0\n    ")


# ---------------------------------------------------------------- mosaic


def mosaic_frame():
    return pd.DataFrame({"x": ["A"] * 30 + ["B"] * 10 + ["B", None],
                         "y": ["u"] * 12 + ["v"] * 18 + ["u"] * 10 + [None, "v"]})


def test_mosaic_widths_positions_and_shares():
    figure = figure_of(corpus.mosaic_plot(mosaic_frame(), "x", "y", unused=1))
    u, v = figure.data
    for trace in (u, v):
        assert (list(trace.x), list(trace.width)) == ([37.5, 87.5], [75.0, 25.0])
        assert (trace.orientation, trace.opacity, trace.textfont.family, trace.textfont.size) == ("v", 0.8, "Arial", 11)
        assert (trace.marker.line.color, trace.marker.line.width) == ("white", 2)
    assert (u.name, list(u.y), v.name, list(v.y)) == ("u", [40.0, 100.0], "v", [60.0, 0.0])
    layout = figure.layout
    assert axis(layout, "xaxis") == {"ticktext": ["A", "B"], "tickvals": [37.5, 87.5], "title": "x", "range": [0, 100]}
    assert axis(layout, "yaxis") == {"tickvals": ["", ""], "ticksuffix": "%", "title": "y", "range": [0, 100],
                                     "hoverformat": ".1f"}
    assert (layout.barmode, layout.width, layout.height) == ("stack", 500, 300)
    assert (layout.margin.l, layout.margin.r, layout.margin.b, layout.margin.t, layout.margin.pad) == (40, 40, 40, 40, 0)
    assert_background(figure)


def test_mosaic_of_boolean_columns_and_unused_categories():
    df = pd.DataFrame({"x": pd.Categorical([True, False, False, True], categories=[False, True, "never"]),
                       "y": [False, False, True, True]})
    figure = figure_of(corpus.mosaic_plot(df, "x", "y"))
    assert [t.name for t in figure.data] == ["False", "True"]
    assert list(figure.layout.xaxis.ticktext) == ["False", "True"]  # no bar without rows
    assert list(figure.data[0].width) == [50.0, 50.0] and list(figure.data[0].y) == [50.0, 50.0]


@pytest.mark.parametrize("df, fragment", [
    (pd.DataFrame({"x": ["A", "A", "B"], "y": ["u", "v", None]}), "only have the class 'A'"),
    (pd.DataFrame({"x": ["A", None], "y": [None, "u"]}), "no row holds a value in both 'x' and 'y'"),
])
def test_mosaic_with_fewer_than_two_categories_shows_a_notice(df, fragment):
    assert_notice(corpus.mosaic_plot(df, "x", "y"), fragment)


# ---------------------------------------------------------------- stacked bars of counts


def colour_frame():
    return pd.DataFrame({"x": ["blue"] * 2 + ["green"] * 6 + ["red"] * 4 + [None, "red"],
                         "y": ["no", "no", "no"] + ["yes"] * 5 + ["no"] * 4 + ["yes", None]})


def test_stacked_bar_chart_sorted_by_x():
    figure = figure_of(corpus.stacked_bar_chart_sorted_by_x(colour_frame(), "x", "y", unused=1))
    assert [(t.name, list(t.x), list(t.y)) for t in figure.data] == [
        ("no", ["blue", "green", "red"], [2, 1, 4]), ("yes", ["blue", "green", "red"], [0, 5, 0])]
    assert all(t.orientation == "v" and t.opacity == 0.8 for t in figure.data)
    layout = figure.layout
    assert (layout.barmode, layout.hovermode, layout.margin.t, layout.margin.l) == ("stack", "x", 30, None)
    assert axis(layout, "xaxis") == {"type": "category", "title": "x"}
    assert axis(layout, "yaxis") == {"title": "y"}
    assert_background(figure)


def test_stacked_bars_keep_an_infinite_number_as_a_category():
    df = pd.DataFrame({"x": [1.0, np.inf, 1.0, np.nan], "y": ["a", "b", "b", "a"]})
    figure = figure_of(corpus.stacked_bar_chart_sorted_by_x(df, "x", "y"))
    assert [(t.name, list(t.x), list(t.y)) for t in figure.data] == [("a", ["1.0", "inf"], [1, 0]),
                                                                     ("b", ["1.0", "inf"], [1, 1])]


def test_stacked_bars_of_one_class_and_of_no_rows():
    df = pd.DataFrame({"x": [2, 1, 2], "y": ["k", "k", "k"]})
    figure = figure_of(corpus.stacked_bar_chart_sorted_by_x(df, "x", "y"))
    assert [(list(t.x), list(t.y)) for t in figure.data] == [(["1", "2"], [1, 2])]
    assert figure_of(corpus.stacked_bar_chart_sorted_by_x(pd.DataFrame({"x": ["a"], "y": [None]}), "x", "y")).data == ()


def test_stacked_bars_of_interval_categories():
    bins = pd.cut(pd.Series([1.0, 2.0, 3.0, 4.0]), 2)
    figure = figure_of(corpus.stacked_bar_chart_sorted_by_x(pd.DataFrame({"x": bins, "y": ["a", "b", "a", "a"]}),
                                                           "x", "y"))
    assert list(figure.data[0].x) == [str(i) for i in bins.cat.categories]
    assert_sendable(figure)


# ---------------------------------------------------------------- class shares per category


def test_class_shares_per_category():
    df = colour_frame()
    df["x"] = pd.Categorical(df["x"], categories=["blue", "green", "red", "white"])
    figure = figure_of(corpus.cat10_to_cat2_ovplot(df, "x", "y", unused=1))
    no, yes, categories, classes = figure.data
    assert (no.name, list(no.x), list(no.y)) == ("no", ["blue", "green", "red", "white"], [100.0, 100 / 6, 100.0, 0.0])
    assert (yes.name, list(yes.y)) == ("yes", [0.0, 500 / 6, 0.0, 0.0])  # a category without rows shares nothing
    assert all(t.orientation == "v" and t.opacity == 0.8 and t.showlegend is None for t in (no, yes))
    assert (list(categories.x), list(categories.y), categories.yaxis, categories.name, categories.showlegend,
            categories.marker.color) == (["blue", "green", "red", "white"], [2, 6, 4, 0], "y2", "x", False, BLUE)
    assert (list(classes.y), list(classes.x), classes.orientation, classes.xaxis, classes.yaxis, classes.name) == \
        (["no", "yes"], [7, 5], "h", "x3", "y3", "y")
    layout = figure.layout
    assert axis(layout, "yaxis") == {"title": "y (share in %)", "domain": [0, 0.73], "ticksuffix": "%",
                                     "hoverformat": ".1f"}
    assert axis(layout, "xaxis") == {"title": "x", "domain": [0, 0.7], "type": "category"}
    assert axis(layout, "yaxis2") == {"title": "Count", "anchor": "x2", "domain": [0.75, 1]}
    assert axis(layout, "xaxis3") == {"title": "Count", "domain": [0.73, 1], "anchor": "y3"}
    assert axis(layout, "yaxis3") == {"title": "y", "domain": [0, 0.7], "anchor": "x3", "side": "right",
                                      "type": "category"}
    assert (layout.barmode, layout.bargap, layout.legend.orientation, layout.height) == ("stack", 0.2, "h", 500)
    assert (layout.margin.l, layout.margin.r, layout.margin.b, layout.margin.t) == (80, 80, 50, 30)
    assert_background(figure)


def test_class_shares_of_three_classes_add_up_to_100():
    df = pd.DataFrame({"x": list("aabbbc"), "y": [1, 2, 3, 1, 2, 2]})
    figure = figure_of(corpus.cat10_to_cat2_ovplot(df, "x", "y"))
    assert [t.name for t in figure.data[:3]] == ["1", "2", "3"]
    assert np.sum([t.y for t in figure.data[:3]], axis=0) == pytest.approx([100, 100, 100])


# ---------------------------------------------------------------- column-frequency heat map


def test_column_frequency_heatmap():
    figure = figure_of(corpus._relation_cat10_to_cat10_ovplot(colour_frame(), "x", "y", unused=1))
    heatmap, x_bar, y_bar = figure.data
    assert (list(heatmap.x), list(heatmap.y)) == (["blue", "green", "red"], ["no", "yes"])
    # One row per class of y, one column per class of x: every column adds up to 1.
    assert np.array(heatmap.z, dtype=float) == pytest.approx(np.array([[1.0, 1 / 6, 1.0], [0.0, 5 / 6, 0.0]]))
    assert (heatmap.xgap, heatmap.ygap, heatmap.hoverinfo, heatmap.showscale, heatmap.zmin, heatmap.zmax) == \
        (0.5, 0.5, "z", False, None, None)
    assert heatmap.colorscale == go.Heatmap(colorscale="Reds").colorscale
    assert (list(x_bar.x), list(x_bar.y), x_bar.yaxis, x_bar.name, x_bar.hoverinfo, x_bar.marker.color) == \
        (["blue", "green", "red"], [2, 6, 4], "y2", "x", "none", BLUE)
    assert (list(y_bar.y), list(y_bar.x), y_bar.orientation, y_bar.xaxis, y_bar.yaxis, y_bar.name) == \
        (["no", "yes"], [7, 5], "h", "x3", "y3", "y")
    assert all(b.opacity == 0.8 and b.showlegend is False for b in (x_bar, y_bar))
    layout = figure.layout
    assert axis(layout, "xaxis") == {"type": "category", "title": "x", "domain": [0, 0.7]}
    assert axis(layout, "yaxis") == {"type": "category", "title": "y", "domain": [0, 0.7]}
    assert axis(layout, "yaxis2") == {"title": "Count", "anchor": "x2", "domain": [0.75, 1]}
    assert axis(layout, "xaxis3") == {"title": "Count", "domain": [0.73, 1], "anchor": "y3"}
    assert axis(layout, "yaxis3") == {"title": "y", "domain": [0, 0.7], "anchor": "x3", "side": "right",
                                      "type": "category"}
    assert (layout.height, layout.margin.t, layout.margin.l) == (500, 30, None)
    assert_background(figure)
    same = figure_of(corpus.cat2_to_cat2_ovplot(colour_frame(), "x", "y"))
    assert drawn(same) == drawn(figure)


def test_column_frequency_heatmap_of_a_category_without_rows_and_of_no_rows():
    df = pd.DataFrame({"x": pd.Categorical(["a", "a", "b"], categories=["a", "b", "c"]), "y": ["u", "v", "v"]})
    figure = figure_of(corpus._relation_cat10_to_cat10_ovplot(df, "x", "y"))
    assert [list(row) for row in figure.data[0].z] == [[0.5, 0.0, None], [0.5, 1.0, None]]  # empty tiles: null
    assert_sendable(figure)
    empty = figure_of(corpus._relation_cat10_to_cat10_ovplot(pd.DataFrame({"x": ["a"], "y": [None]}), "x", "y"))
    assert as_list(empty.data[0].z) == [] and as_list(empty.data[1].x) == []


def test_cat2_heatmap_passes_its_keywords_on(monkeypatch):
    target = Recorder("_relation_cat10_to_cat10_ovplot")
    monkeypatch.setattr(corpus, "_relation_cat10_to_cat10_ovplot", target)
    df = pd.DataFrame({"x": [1]})
    corpus.cat2_to_cat2_ovplot(df, "x", "y", framekeeper=None)
    assert target.calls == [((df, "x", "y"), {"framekeeper": None})]


# ---------------------------------------------------------------- the categories per class side by side


@pytest.mark.parametrize("same_y_axis", [False, True])
def test_mirrored_bar_charts(same_y_axis):
    df = colour_frame().rename(columns={"x": "colour", "y": "answer"})
    figure = figure_of(corpus.cat2_to_cat10_ovplot(df, "answer", "colour", same_y_axis=same_y_axis, unused=1))
    no, yes, strip = figure.data
    # Every category in both panels, in ascending order, 0 where the class lacks it.
    assert (no.name, list(no.y), list(no.x), no.xaxis) == ("no", ["blue", "green", "red"], [2, 1, 4], "x")
    assert (yes.name, list(yes.y), list(yes.x), yes.xaxis) == ("yes", ["blue", "green", "red"], [0, 5, 0], "x2")
    assert all(t.orientation == "h" and t.opacity == 0.8 and t.yaxis is None for t in (no, yes))
    assert (list(strip.x), list(strip.y), strip.xaxis, strip.yaxis, strip.name, strip.marker.color) == \
        (["no", "yes"], [7, 5], "x3", "y2", "", BLUE)
    layout = figure.layout
    left = {"title": "no", "domain": [0, 0.5], **({"autorange": "reversed"} if same_y_axis else {})}
    assert axis(layout, "xaxis") == left
    assert axis(layout, "yaxis") == {"title": "colour", "domain": [0, 0.7], "type": "category"}
    assert axis(layout, "xaxis2") == {"title": "yes", "domain": [0.5, 1]}
    assert axis(layout, "yaxis2") == {"title": "Count", "domain": [0.73, 1], "anchor": "x3"}
    assert axis(layout, "xaxis3") == {"title": "answer", "side": "top", "domain": [0, 1], "anchor": "y2",
                                      "tickvals": ["", ""]}
    assert (layout.bargap, layout.showlegend, layout.height, layout.margin.t) == (0.2, False, 500, 40)
    assert_background(figure)


def test_mirrored_bar_charts_of_three_classes_show_the_first_two():
    df = pd.DataFrame({"k": [3, 1, 2, 1, 3], "c": ["a", "b", "c", "c", "d"]})
    first, second, strip = figure_of(corpus.cat2_to_cat10_ovplot(df, "k", "c")).data
    assert (first.name, list(first.x), second.name, list(second.x)) == ("1", [0, 1, 1, 0], "2", [0, 0, 1, 0])
    assert (list(strip.x), list(strip.y)) == (["1", "2", "3"], [2, 1, 2])


@pytest.mark.parametrize("view", ["cat2_to_cat10_ovplot", "cat2_to_cat2_facet_bar_plot"])
@pytest.mark.parametrize("df, fragment", [
    (pd.DataFrame({"k": ["a", "a", "b"], "c": ["x", "y", None]}), "only have the class 'a'"),
    (pd.DataFrame({"k": pd.Categorical(["a", "a"], categories=["a", "b"]), "c": ["x", "y"]}),
     "only have the class 'a'"),
    (pd.DataFrame({"k": ["a", None], "c": [None, "y"]}), "no row holds a value in both 'k' and 'c'"),
])
def test_binary_views_with_fewer_than_two_classes_show_a_notice(view, df, fragment):
    assert_notice(getattr(corpus, view)(df, "k", "c"), fragment, "two classes of 'k'")


# ---------------------------------------------------------------- four panels


def test_four_panel_bar_chart():
    df = pd.DataFrame({"x": [True, False, True, False, True, None, False],
                       "y": ["b", "a", "b", "b", "b", "a", None]})
    figure = figure_of(corpus.cat2_to_cat2_facet_bar_plot(df, "x", "y", unused=1))
    left, right, strip, totals = figure.data
    # Not expanded: a class of y that a side lacks has no bar there.
    assert (left.name, list(left.x), list(left.y), left.xaxis) == ("False", [1, 1], ["a", "b"], None)
    assert (right.name, list(right.x), list(right.y), right.xaxis) == ("True", [3], ["b"], "x2")
    assert all(t.orientation == "h" and t.hoverinfo == "x" for t in (left, right, totals))
    assert (list(strip.x), list(strip.y), strip.xaxis, strip.yaxis, strip.hoverinfo, strip.name) == \
        (["False", "True"], [2, 3], "x3", "y2", "y", None)
    assert (list(totals.y), list(totals.x), totals.xaxis, totals.yaxis, totals.name) == (["a", "b"], [1, 4], "x4",
                                                                                        None, None)
    assert all(t.opacity == 0.8 for t in figure.data)
    assert strip.marker.color == totals.marker.color == BLUE
    layout = figure.layout
    assert axis(layout, "xaxis") == {"title": "False", "domain": [0, 0.35]}
    assert axis(layout, "yaxis") == {"title": "y", "domain": [0, 0.7], "type": "category"}
    assert axis(layout, "xaxis2") == {"title": "True", "domain": [0.35, 0.7], "anchor": "y"}
    assert axis(layout, "yaxis2") == {"title": "Count", "domain": [0.73, 1], "anchor": "x3"}
    assert axis(layout, "xaxis3") == {"title": "x", "side": "top", "domain": [0, 0.7], "anchor": "y2",
                                      "tickvals": ["", ""]}
    assert axis(layout, "xaxis4") == {"title": "Count", "domain": [0.73, 1], "anchor": "y"}
    assert (layout.bargap, layout.showlegend, layout.height, layout.margin.t) == (0.1, False, 500, None)
    assert_background(figure)


# ---------------------------------------------------------------- the 20 most common values


def many_values():
    """v0 .. v24, value vK in K + 1 rows (v24 is the most common), with some gaps."""
    values = [f"v{k}" for k in range(25) for _ in range(k + 1)]
    df = pd.DataFrame({"x": values, "y": np.arange(len(values)) % 3})
    df.loc[len(df)] = [None, 1]
    df.loc[len(df)] = ["v24", None]
    return df


def test_top_20_restriction_warns_and_draws_the_most_common_values():
    df = many_values()
    base = Recorder("base")
    header, view = corpus.cat300_downsample_cat10_plot(base, df, "x", "y", framekeeper=None, extra=1).children
    assert header.value == ('<div class="zandoro-notification zandoro-notification-warning">The column \'x\' has many '
                            "unique values. In order to provide a suitable analysis, we filtered the 20 most common "
                            "values of 'x'</div>")
    assert view.description == "base"
    ((top_df, x, y), kwargs), = base.calls
    assert (x, y, kwargs) == ("x", "y", {"framekeeper": None, "extra": 1})
    assert sorted(top_df["x"].unique()) == sorted(f"v{k}" for k in range(5, 25))
    # All columns, the rows in their order with their labels; a missing y stays, a missing x goes.
    pd.testing.assert_frame_equal(top_df, df[df["x"].isin([f"v{k}" for k in range(5, 25)])])
    assert top_df["y"].isna().sum() == 1


def test_top_20_restriction_of_few_values_keeps_every_row_and_still_warns():
    df = pd.DataFrame({"<i>x</i>": ["a", "b", "a", None], "y": [1, 2, 3, 4]})
    base = Recorder("base")
    header, _ = corpus.cat300_downsample_cat10_plot(base, df, "<i>x</i>", "y").children
    assert "The column '&lt;i&gt;x&lt;/i&gt;' has many" in header.value and "of '&lt;i&gt;x&lt;/i&gt;'</div>" in \
        header.value
    assert list(base.calls[0][0][0].index) == [0, 1, 2]


def test_top_20_restriction_breaks_ties_as_value_counts_orders_them(monkeypatch):
    monkeypatch.setattr(corpus, "CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT", 2)
    df = pd.DataFrame({"x": ["a", "a", "a", "b", "b", "c", "c"], "y": 1})
    base = Recorder("base")
    header, _ = corpus.cat300_downsample_cat10_plot(base, df, "x", "y").children
    assert "filtered the 2 most common values" in header.value
    expected = set(df["x"].value_counts().index[:2])
    assert set(base.calls[0][0][0]["x"]) == expected and len(expected) == 2


def test_top_20_restriction_around_a_real_view():
    df = many_values()
    df["y"] = df["y"].map({0: "no", 1: "yes", 2: "no"})
    view = corpus.cat300_downsample_cat10_plot(corpus.stacked_bar_chart_sorted_by_x, df, "x", "y")
    figure = figure_of(view)
    assert len(figure.data[0].x) == 20 and "v0" not in figure.data[0].x


# ---------------------------------------------------------------- escaping in notices


def test_notice_escapes_names_and_values():
    df = pd.DataFrame({"<b>k</b>": ["<i>a</i>", "<i>a</i>"], "n&m": [1.0, 2.0]})
    (text,) = texts(corpus.cat2_to_numeric_ovplot(df, "<b>k</b>", "n&m"))
    assert "'&lt;b&gt;k&lt;/b&gt;'" in text and "'n&amp;m'" in text and "'&lt;i&gt;a&lt;/i&gt;'" in text
    assert "<i>" not in text


def markup_frame():
    return pd.DataFrame({
        "<b>n</b>": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
        "<i>k</i>": ["<u>a</u>", "b&c", "<u>a</u>", "b&c", "<u>a</u>", "b&c"],
        "c&<s>": ["x", "y", "z", "x", "y", "z"],
        "<em>j</em>": [True, False, False, True, True, False],
    })


N, K, C, J = "&lt;b&gt;n&lt;/b&gt;", "&lt;i&gt;k&lt;/i&gt;", "c&amp;&lt;s&gt;", "&lt;em&gt;j&lt;/em&gt;"
A, B = "&lt;u&gt;a&lt;/u&gt;", "b&amp;c"


@pytest.mark.parametrize("view, args, titles", [
    ("numeric_to_cat2_ovplot", ("<b>n</b>", "<i>k</i>"), [K + " (share in %)", N, "Count", "Count", K]),
    ("cat2_to_numeric_ovplot", ("<i>k</i>", "<b>n</b>"), [A, N, B, "Count", K]),
    ("stacked_histogram", ("<b>n</b>", "<i>k</i>"), [N, "Count"]),
    ("box_or_violin_plot", ("c&<s>", "<b>n</b>"), [C, N, "", "Count"]),
    ("mosaic_plot", ("c&<s>", "<i>k</i>"), [C, K]),
    ("stacked_bar_chart_sorted_by_x", ("c&<s>", "<i>k</i>"), [C, K]),
    ("cat10_to_cat2_ovplot", ("c&<s>", "<i>k</i>"), [C, K + " (share in %)", "Count", "Count", K]),
    ("_relation_cat10_to_cat10_ovplot", ("c&<s>", "<i>k</i>"), [C, K, "Count", "Count", K]),
    ("cat2_to_cat10_ovplot", ("<i>k</i>", "c&<s>"), [A, C, B, "Count", K]),
    ("cat2_to_cat2_facet_bar_plot", ("<em>j</em>", "<i>k</i>"), ["False", K, "True", "Count", J, "Count"]),
])
def test_axis_titles_legend_entries_and_tick_labels_show_names_and_classes_as_text(view, args, titles):
    # Plotly draws titles, legend entries and tick labels as HTML: names and classes
    # are escaped there, as in the hover texts.
    outlet = ipywidgets.VBox()
    kwargs = {"outlet": outlet} if view == "stacked_histogram" else {}
    shown = getattr(corpus, view)(markup_frame(), *args, **kwargs)
    figure = only(shown if not kwargs else outlet, go.FigureWidget)
    assert sorted(axis_titles(figure)) == sorted(titles)
    legend_and_ticks = drawn_labels(figure)
    assert legend_and_ticks and all(html.escape(html.unescape(text), quote=False) == text
                                    for text in legend_and_ticks), legend_and_ticks
    # the classes, as text
    assert any(A in text and B not in text for text in legend_and_ticks) or {"x", "y", "z"} <= legend_and_ticks


def drawn_labels(figure):
    """The texts a figure draws as legend entries and tick labels: trace names, text
    values of the traces (the labels of category axes) and the axes' tick texts."""
    found = set()
    for trace in figure.data:
        found.add(trace.name)
        for values in (getattr(trace, "x", None), getattr(trace, "y", None)):
            found.update(as_list(values) if values is not None else ())
    for name, settings in figure.layout.to_plotly_json().items():
        if name.startswith(("xaxis", "yaxis")):
            found.update(settings.get("ticktext", ()))
    return {text for text in found if isinstance(text, str) and text}


# ---------------------------------------------------------------- bindings


@pytest.mark.parametrize("name, signature, decorated", [
    ("_get_bin_settings", "(series, n_bins)", False),
    ("numeric_to_cat2_ovplot", "(df, numeric, cat, **kwargs)", True),
    ("cat2_to_numeric_ovplot", "(df, cat2, numeric, same_y_axis=False, **kwargs)", True),
    ("stacked_histogram", "(df, col_a, col_b, outlet=None, loading=None, **kwargs)", True),
    ("_relation_numeric_to_cat2_bar_chart", "(df, numeric, cat2, outlet=None, loading=None, **kwargs)", True),
    ("_stacked_bar_cat10_to_cat10", "(df, cat10_a, cat10_b, outlet=None, loading=None, **kwargs)", True),
    ("box_or_violin_plot", "(df, x, y, plot_type='violin', **kwargs)", True),
    ("boxplot", "(df, x, y, **kwargs)", True),
    ("violin_plot", "(df, x, y, **kwargs)", True),
    ("compare_numeric_split_by_cat2", "(df, numeric, cat2, outlet=None, loading=None, **kwargs)", True),
    ("compare_numeric_split_by_cat10", "(df, numeric, cat10, **kwargs)", False),
    ("value_counts", "(series)", False),
    ("maybe_expand_value_counts", "(subset_value_count, total_value_count)", False),
    ("mosaic_plot", "(df, x, y, **kwargs)", True),
    ("stacked_bar_chart_sorted_by_x", "(df, x, y, **kwargs)", True),
    ("cat10_to_cat2_ovplot", "(df, cat10, cat2, **kwargs)", True),
    ("_relation_cat10_to_cat10_ovplot", "(df, x, y, **kwargs)", True),
    ("cat2_to_cat2_ovplot", "(df, x, y, **kwargs)", True),
    ("cat2_to_cat10_ovplot", "(df, cat2, cat10, same_y_axis=False, **kwargs)", True),
    ("cat2_to_cat2_facet_bar_plot", "(df, x, y, **kwargs)", True),
    ("cat300_downsample_cat10_plot", "(base_plot, df, x, y, **kwargs)", True),
])
def test_bindings(name, signature, decorated):
    function = getattr(corpus, name)
    assert str(inspect.signature(function)) == signature
    assert hasattr(function, "__wrapped__") == decorated
    assert function.__name__ == name and function.__module__ == "zandoro.lumaro.corpus"


# ---------------------------------------------------------------- the relation tabs draw these views


@pytest.fixture
def relation_frame():
    rng = np.random.default_rng(4)
    rows = 60
    df = pd.DataFrame({
        "num": rng.normal(size=rows),
        "bin": rng.choice(["yes", "no"], rows),
        "cat": rng.choice(["a", "b", "c", "d"], rows),
        "flag": rng.choice([True, False], rows),
        "kind": rng.choice(["p", "q", "r"], rows),
    })
    df.loc[::7, "num"] = np.nan
    return df


@pytest.mark.parametrize("x, y, tabs", [
    ("num", "bin", ["Stacked Histogram", "Orvane Plot"]),
    ("num", "cat", ["Stacked Histogram"]),
    ("bin", "num", ["Box Plot"]),
    ("cat", "num", ["Boxplot"]),
    ("bin", "flag", ["Mosaic"]),
    ("bin", "cat", ["Orvane Plot"]),
    ("cat", "bin", ["Stacked Bar Chart", "Orvane Plot"]),
    ("cat", "kind", ["Stacked Bar Chart", "Orvane Plot"]),
])
def test_plot_of_two_columns_draws_the_class_plots_in_its_tabs(monkeypatch, relation_frame, x, y, tabs):
    monkeypatch.setattr(corpus, "_model_score_html_statement", Recorder("score"), raising=False)
    monkeypatch.setattr(corpus, "_column_summary", Recorder("summary"), raising=False)
    # The overview's row sampler draws in the background; one that draws at once keeps this test on the tabs.
    monkeypatch.setattr(corpus, "RowsSampler", RowsSampler)
    view = corpus.plot(relation_frame, x, y, framekeeper=None)
    (relation_tabs,) = [w for w in descendants(view) if isinstance(w, ipywidgets.Tab) and tab_titles(w) == tabs]
    for index in range(len(tabs)):
        relation_tabs.selected_index = index
    for content in relation_tabs.children:
        assert [w for w in descendants(content) if isinstance(w, go.FigureWidget)]
        assert not [t for t in texts(content) if "not available yet" in t or "failed" in t]
