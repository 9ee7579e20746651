"""Binned heat maps and scatter plots of numeric columns: the heat-map data against the
pandas path (values on bin edges, infinite and missing values, every numeric dtype), the
figure with its marginal bars, the bin sliders and the live re-binning, the heat map of a
numeric column against classes, and the scatter plot on a seeded sample."""

import html
import inspect
import threading

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

import zandoro.lumaro.corpus as corpus
from zandoro.config import get_option
from conftest import wait_until
from relation_support import axis_titles, descendants, install_missing, only, pandas_heatmap_data


@pytest.fixture(autouse=True)
def collaborators(monkeypatch):
    install_missing(monkeypatch)


def assert_same_heatmap_data(got, expected):
    assert len(got) == 5
    pd.testing.assert_index_equal(got[0], expected[0])
    pd.testing.assert_index_equal(got[2], expected[2])
    for ours, theirs in ((got[1], expected[1]), (got[3], expected[3]), (got[4], expected[4])):
        assert ours.dtype == np.float64
        np.testing.assert_array_equal(ours, theirs)


# ---------------------------------------------------------------- heat-map data


def random_pair(dtype, n_bins, seed, rows=3000):
    """Two columns with missing and infinite values and values on the inner bin edges."""
    rng = np.random.default_rng(seed)
    if dtype in ("int64", "Int64"):
        a = rng.integers(0, 101, rows).astype("float64")
        b = rng.integers(-50, 51, rows).astype("float64")
    else:
        a = rng.normal(size=rows) * 10
        b = rng.exponential(size=rows)
    a[rng.random(rows) < 0.03] = np.nan
    b[rng.random(rows) < 0.03] = np.nan
    if dtype not in ("int64", "Int64"):
        a[rng.random(rows) < 0.01] = np.inf
        b[rng.random(rows) < 0.01] = -np.inf
        complete = np.isfinite(a) & np.isfinite(b)
        for values, bins in ((a, n_bins[0]), (b, n_bins[1])):
            edges = pd.cut(pd.Series(values[complete]).astype(dtype.lower()), bins, right=False, retbins=True)[1]
            keep = {int(np.nanargmin(np.where(complete, values, np.nan))),
                    int(np.nanargmax(np.where(complete, values, np.nan)))}
            rows_on_edges = [r for r in rng.choice(np.flatnonzero(complete), 60, replace=False) if r not in keep]
            if len(edges) > 2:
                values[rows_on_edges] = rng.choice(edges[1:-1], len(rows_on_edges))
    df = pd.DataFrame({"a": a, "b": b})
    if dtype == "int64":
        df = df.fillna(0).astype("int64")
    elif dtype != "float64":
        df = df.astype(dtype)
    return df


@pytest.mark.parametrize("frequencies", [True, False])
@pytest.mark.parametrize("dtype, n_bins", [
    ("float64", [7, 5]),
    ("float64", [50, 50]),
    ("float64", [1, 1]),
    ("float64", [100, 3]),
    ("float32", [10, 10]),
    ("int64", [10, 4]),
    ("Int64", [10, 10]),
    ("Float64", [9, 9]),
])
def test_heatmap_data_equals_the_pandas_path(dtype, n_bins, frequencies):
    df = random_pair(dtype, n_bins, seed=len(dtype) * 100 + n_bins[0])
    before = df.copy()
    got = corpus.compute_numeric_to_numeric_heatmap_data(df, "a", "b", n_bins, frequencies=frequencies)
    assert_same_heatmap_data(got, pandas_heatmap_data(before, "a", "b", n_bins, frequencies))
    pd.testing.assert_frame_equal(df, before)  # the frame gains no working column


@pytest.mark.parametrize("a, b", [
    ([5.0, 5.0, 5.0, np.nan], [1.0, 2.0, 3.0, 4.0]),            # a constant column: its range is widened
    ([0.0, 0.0, 0.0], [0.0, 1e-300, 0.0]),                      # zero, and a tiny range
    ([1e15 + 1, 1e15 + 2, 1e15 + 7], [-3.0, -2.0, -1.0]),       # far from zero
    ([-1.0, -0.5, -0.25, -0.125], [2.0, 2.0, 2.0, 3.0]),
    ([np.inf, 1.0, 2.0, 3.0, -np.inf], [1.0, 1.0, np.nan, 2.0, 5.0]),
])
def test_heatmap_data_of_small_columns_equals_the_pandas_path(a, b):
    df = pd.DataFrame({"a": a, "b": b})
    for n_bins in ([1, 1], [2, 3], [10, 10]):
        expected = pandas_heatmap_data(df, "a", "b", n_bins, False)
        assert_same_heatmap_data(corpus.compute_numeric_to_numeric_heatmap_data(df, "a", "b", n_bins, False),
                                 expected)


def test_heatmap_data_of_integers_beyond_float_precision_equals_the_pandas_path():
    big = 2 ** 60
    df = pd.DataFrame({"a": np.array([big, big + 1, big + 1000, big + 4096], dtype="int64"), "b": [1, 2, 3, 4]})
    assert_same_heatmap_data(corpus.compute_numeric_to_numeric_heatmap_data(df, "a", "b", [3, 2]),
                             pandas_heatmap_data(df, "a", "b", [3, 2]))


def test_heatmap_data_of_a_frame_whose_columns_are_named_like_working_columns():
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"bin_y": rng.normal(size=500), "bin_x": rng.normal(size=500), "count": 1})
    expected = pandas_heatmap_data(df.rename(columns={"bin_y": "p", "bin_x": "q"}), "p", "q", [4, 6])
    got = corpus.compute_numeric_to_numeric_heatmap_data(df, "bin_y", "bin_x", [4, 6])
    assert list(got[0]) == list(expected[0]) and list(got[2]) == list(expected[2])
    np.testing.assert_array_equal(got[4], expected[4])


@pytest.mark.parametrize("df", [
    pd.DataFrame({"a": [], "b": []}, dtype="float64"),
    pd.DataFrame({"a": [np.inf, 1.0, np.nan], "b": [1.0, -np.inf, 2.0]}),  # no row with two finite values
], ids=["no rows", "no complete finite row"])
@pytest.mark.parametrize("frequencies", [True, False])
def test_heatmap_data_without_rows_is_one_empty_bin(df, frequencies):
    before = df.copy()
    x_bins, x_counts, y_bins, y_counts, matrix = corpus.compute_numeric_to_numeric_heatmap_data(
        df, "a", "b", [3, 5], frequencies)
    assert list(x_bins) == list(y_bins) == ["[0, 1)"]
    assert list(x_counts) == list(y_counts) == [0]
    np.testing.assert_array_equal(matrix, [[0.0]])
    pd.testing.assert_frame_equal(df, before)


def test_heatmap_data_shape_bounds_and_totals():
    df = pd.DataFrame({"a": [0.0, 10.0, 5.0, 9.99, np.nan], "b": [0.0, 1.0, 1.0, np.nan, 1.0]})
    x_bins, x_counts, y_bins, y_counts, counts = corpus.compute_numeric_to_numeric_heatmap_data(
        df, "a", "b", [3, 5], frequencies=False)
    assert counts.shape == (5, 3) and len(x_bins) == 3 and len(y_bins) == 5
    assert list(x_bins) == ["[0.0, 3.3)", "[3.3, 6.7)", "[6.7, 10.0)"]
    # The smallest value is in the first bin, the largest in the last; incomplete rows nowhere.
    np.testing.assert_array_equal(counts, [[1, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 1, 1]])
    np.testing.assert_array_equal(x_counts, [1, 1, 1])
    np.testing.assert_array_equal(y_counts, [1, 0, 0, 0, 2])
    _, freq_x_counts, _, freq_y_counts, shares = corpus.compute_numeric_to_numeric_heatmap_data(
        df, "a", "b", [3, 5])
    np.testing.assert_array_equal(freq_x_counts, x_counts)
    np.testing.assert_array_equal(freq_y_counts, y_counts)
    np.testing.assert_array_equal(shares.sum(axis=0), [1.0, 1.0, 1.0])


def test_bin_counts_pandas_rejects_reach_the_caller():
    df = pd.DataFrame({"a": [1.0, 2.0], "b": [1.0, 2.0]})
    with pytest.raises(ValueError, match="positive integer"):
        corpus.compute_numeric_to_numeric_heatmap_data(df, "a", "b", [0, 3])
    with pytest.raises(KeyError):
        corpus.compute_numeric_to_numeric_heatmap_data(df, "a", "missing", [3, 3])


def test_get_heatmap_data_frequencies_and_counts():
    wide = pd.DataFrame([[1.0, 0.0, 3.0], [3.0, 0.0, 0.0]], index=pd.Index(["p", "q"]),
                        columns=pd.Index([10, 20, 30]))
    x_bins, x_counts, y_bins, y_counts, shares = corpus.get_heatmap_data(wide)
    assert list(x_bins) == ["10", "20", "30"] and list(y_bins) == ["p", "q"]
    np.testing.assert_array_equal(x_counts, [4.0, 0.0, 3.0])
    np.testing.assert_array_equal(y_counts, [4.0, 3.0])
    np.testing.assert_array_equal(shares, [[0.25, 0.0, 1.0], [0.75, 0.0, 0.0]])  # an empty column is 0, not NaN
    counts = corpus.get_heatmap_data(wide, frequencies=False)[4]
    np.testing.assert_array_equal(counts, wide.values)


@pytest.mark.parametrize("x, y, z, expected", [
    (["[0.0, 5.0)", "[5.0, 10.0)"], ["p"], np.array([[3.0, 0.25]]),
     [["a: [0.0, 5.0)<br />b: p<br />Count: 3.0", "a: [5.0, 10.0)<br />b: p<br />Count: 0.25"]]),
    (["u"], [], np.zeros((0, 1)), []),
    ([], ["p", "q"], np.zeros((2, 0)), [[], []]),
    ([1.5, 2.5], [7], [[np.float64(1.0), np.float64(0.33)]],
     [["a: 1.5<br />b: 7<br />Count: 1.0", "a: 2.5<br />b: 7<br />Count: 0.33"]]),
])
def test_heatmap_hovertext(x, y, z, expected):
    assert corpus.heatmap_hovertext(x, y, z, "a", "b", "Count") == expected


def test_heatmap_hovertext_escapes_labels_and_values():
    texts = corpus.heatmap_hovertext(["<b>x</b>"], ["a&b"], [[1.0]], "<i>col</i>", "it's", "Count")
    assert texts == [["&lt;i&gt;col&lt;/i&gt;: &lt;b&gt;x&lt;/b&gt;<br />it's: a&amp;b<br />Count: 1.0"]]


@pytest.mark.parametrize("matrix, expected", [
    (np.array([[1.0, 0.0], [0.0, 2.5]]), np.array([[1.0, np.nan], [np.nan, 2.5]])),
    (np.array([[1.0, 2.0]]), np.array([[1.0, 2.0]])),
])
def test_set_zero_to_nan_returns_a_copy(matrix, expected):
    original = matrix.copy()
    result = corpus.set_zero_to_nan(matrix)
    np.testing.assert_array_equal(result, expected)
    np.testing.assert_array_equal(matrix, original)
    assert result is not matrix


# ---------------------------------------------------------------- numeric to classes


def pandas_class_data(df, numeric, cat, n_bins):
    finite = df[[numeric, cat]].replace([np.inf, -np.inf], np.nan).dropna()
    work = pd.DataFrame({"bin": pd.cut(finite[numeric], n_bins, right=False, precision=1), "c": finite[cat]})
    work["n_obs"] = 1
    long = work.groupby(["bin", "c"], observed=False).agg("sum").reset_index()
    wide = long.pivot(index="bin", columns="c", values="n_obs").fillna(0).astype("float64").T
    counts = wide.values
    with np.errstate(divide="ignore", invalid="ignore"):
        shares = counts / counts.sum(axis=0)
    shares[np.isnan(shares)] = 0
    return list(wide.columns.astype(str)), counts.sum(axis=0), list(wide.index.astype(str)), counts.sum(axis=1), shares


def class_columns():
    rng = np.random.default_rng(5)
    n = 800
    texts = pd.Series(rng.choice(["x", "y", "z"], n), dtype="str")
    texts[10:20] = None
    # a class that only rows without a finite value hold, and a missing class at the largest value
    lonely = texts.copy()
    lonely[:3] = "only where the value is missing"
    return {
        "text": texts,
        "text only beside missing values": lonely,
        "categorical with an unused category": pd.Series(pd.Categorical(
            rng.choice(["b", "a", None], n), categories=["b", "unused", "a"])),
        "int": pd.Series(rng.integers(0, 4, n) * 10),
        "bool": pd.Series(rng.random(n) < 0.3),
        "nullable int": pd.Series(pd.array(rng.integers(0, 3, n), dtype="Int64")).where(rng.random(n) > 0.1),
    }


def numeric_columns():
    rng = np.random.default_rng(6)
    values = rng.normal(size=800)
    values[:5] = [np.nan, np.inf, -np.inf, 0.0, 0.0]
    values[5] = 50.0  # the largest value, beside a missing class in some columns
    return {
        "float": values,
        "int": rng.integers(-3, 90, 800),
        "nullable int": pd.array(rng.integers(0, 7, 800), dtype="Int64"),
        "constant": np.full(800, 2.5),
    }


@pytest.mark.parametrize("cat", ["class", "bin", "n_obs"])
@pytest.mark.parametrize("classes", list(class_columns()))
@pytest.mark.parametrize("numeric", list(numeric_columns()))
def test_numeric_to_class_data_equals_the_pandas_path(cat, classes, numeric):
    df = pd.DataFrame({"v": numeric_columns()[numeric], cat: class_columns()[classes]})
    if classes == "text" and numeric == "float":
        df.loc[5, cat] = None
    before = df.copy()
    for n_bins in (6, 1, 37):
        got = corpus.compute_numeric_to_cat_heatmap_data(df, "v", cat, n_bins)
        expected = pandas_class_data(df, "v", cat, n_bins)
        assert list(got[0]) == expected[0] and list(got[2]) == expected[2]
        for ours, theirs in zip((got[1], got[3], got[4]), (expected[1], expected[3], expected[4])):
            np.testing.assert_array_equal(ours, theirs)
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("df", [
    pd.DataFrame({"v": [np.nan, np.inf, 1.0], "k": ["a", "b", None]}),
    pd.DataFrame({"v": pd.Series([], dtype="float64"), "k": pd.Series([], dtype="str")}),
], ids=["no row with a finite value and a class", "no rows"])
def test_numeric_to_class_data_without_rows_that_take_part_is_the_placeholder(df):
    got = corpus.compute_numeric_to_cat_heatmap_data(df, "v", "k", 5)
    assert [list(part) for part in got[:4]] == [["[0, 1)"], [0], ["[0, 1)"], [0]]
    np.testing.assert_array_equal(got[4], [[0.0]])


# ---------------------------------------------------------------- figure parts


def test_marginal_bar_chart():
    bar = corpus.create_marginal_density_bar_chart([1, 2], [3, 4], "h", "col", "x3", "y3")
    assert isinstance(bar, go.Bar)
    assert bar.to_plotly_json() == {
        "x": [1, 2], "y": [3, 4], "orientation": "h", "opacity": 0.8, "showlegend": False,
        "marker": {"color": "#3C78D8"}, "name": "col", "xaxis": "x3", "yaxis": "y3", "type": "bar"}


def test_heatmap_layout_with_marginal_bars():
    layout = corpus.create_numeric_heatmap_layout_with_marginal_densities("a", "b").to_plotly_json()
    heat = {"domain": [0, 0.7], "showline": False, "zeroline": False, "showgrid": False}
    along = {"title": {"text": ""}, "domain": [0, 0.7], "showticklabels": False}
    count = {"title": {"text": "Count"}, "domain": [0.76, 1]}
    assert layout == {
        "xaxis": {"title": {"text": "a"}, **heat},
        "yaxis": {"title": {"text": "b"}, **heat},
        "xaxis2": {"anchor": "y2", **along},
        "yaxis2": {"anchor": "x2", **count},
        "xaxis3": {"anchor": "y3", **count},
        "yaxis3": {"anchor": "x3", **along},
        "bargap": 0.01, "height": 500, "margin": {"t": 30, "r": 10},
        "paper_bgcolor": "rgba(0,0,0,0)", "plot_bgcolor": "rgba(0,0,0,0)",
    }


def test_trace_updates_change_only_what_they_are_given():
    figure = go.FigureWidget(data=[go.Heatmap(x=[0], y=[0], z=[[1]], hovertext=[["t"]]), go.Bar(x=[1], y=[2])])
    heat, bars = figure.data

    def state():
        return [np.asarray(value).tolist() for value in (heat.x, heat.y, heat.z, heat.hovertext)]

    corpus._update_heatmap_figure_data(heat, z=[[5]])
    assert state() == [[0], [0], [[5]], [["t"]]]
    corpus._update_heatmap_figure_data(heat)
    assert state() == [[0], [0], [[5]], [["t"]]]
    corpus._update_heatmap_figure_data(heat, x=[1], y=[2], z=[[3]], hovertext=[["u"]])
    assert state() == [[1], [2], [[3]], [["u"]]]
    corpus._update_count_figure_data(bars, [7, 8], [9, 10])
    assert (list(bars.x), list(bars.y)) == ([7, 8], [9, 10])


@pytest.mark.parametrize("kwargs, expected", [
    ({}, dict(value=10, min=1, max=100, step=1, description="Max bins", readout=True, readout_format="d",
              orientation="vertical")),
    (dict(step=2, description="Bins", readout=False, readout_format="03d", orientation="horizontal"),
     dict(value=10, min=1, max=100, step=2, description="Bins", readout=False, readout_format="03d",
          orientation="horizontal")),
])
def test_bin_slider(kwargs, expected):
    slider = corpus.create_bin_slider(10, 1, 100, **kwargs)
    assert isinstance(slider, ipywidgets.IntSlider)
    assert {key: getattr(slider, key) for key in expected} == expected
    assert "zandoro-slider" in slider._dom_classes
    assert corpus.create_bin_slider(10, 1, 100) is not corpus.create_bin_slider(10, 1, 100)


# ---------------------------------------------------------------- numeric heat-map views


def heatmap_view(view, df, x="a", y="b", **kwargs):
    """(figure, x slider, y slider, outer box) of a drawn heat-map view."""
    outer = getattr(corpus, view)(df, x, y, **kwargs)
    box = only(outer, ipywidgets.VBox) if not isinstance(outer.children[0], ipywidgets.VBox) else outer.children[0]
    row, x_slider = box.children
    y_slider, figure = row.children
    return figure, x_slider, y_slider, box


@pytest.fixture
def numbers():
    rng = np.random.default_rng(11)
    a = rng.normal(size=2000)
    b = a + rng.normal(size=2000)
    a[:40] = np.nan
    b[40:80] = np.nan
    return pd.DataFrame({"a": a, "b": b, "other": "x"})


def expected_drawing(df, n_bins, frequencies):
    x_bins, x_counts, y_bins, y_counts, matrix = pandas_heatmap_data(df, "a", "b", n_bins, frequencies)
    z = np.round(matrix, 2) if frequencies else matrix
    return {
        "x": [float(label[1:].split(",")[0]) for label in x_bins],
        "y": [float(label[1:].split(",")[0]) for label in y_bins],
        "z": np.where(z == 0, np.nan, z),
        "hover": [[f"a: {xb}<br />b: {yb}<br />{'Col. Freq.' if frequencies else 'Count'}: {z[i][j]}"
                   for j, xb in enumerate(x_bins)] for i, yb in enumerate(y_bins)],
        "x_counts": x_counts, "y_counts": y_counts,
    }


def assert_drawn(figure, expected, x_bars=True, y_bars=True):
    heat, top, right = figure.data
    assert list(heat.x) == expected["x"] and list(heat.y) == expected["y"]
    np.testing.assert_array_equal(np.array(heat.z, dtype=float), expected["z"])
    assert [list(row) for row in heat.hovertext] == expected["hover"]
    if x_bars:
        assert list(top.x) == expected["x"]
        np.testing.assert_array_equal(top.y, expected["x_counts"])
    if y_bars:
        assert list(right.y) == expected["y"]
        np.testing.assert_array_equal(right.x, expected["y_counts"])


@pytest.mark.parametrize("view, frequencies", [("hexbin", False), ("numeric_to_numeric_ovplot", True)])
def test_heatmap_view_first_drawing(numbers, view, frequencies):
    figure, x_slider, y_slider, box = heatmap_view(view, numbers, kind="hex")
    assert isinstance(box, ipywidgets.VBox) and isinstance(figure, go.FigureWidget)
    assert_drawn(figure, expected_drawing(numbers, [10, 10], frequencies))
    heat, top, right = figure.data
    assert (heat.xgap, heat.ygap, heat.hoverinfo, heat.showscale) == (0.5, 0.5, "text", False)
    assert (top.orientation, top.xaxis, top.yaxis, top.name) == ("v", "x2", "y2", "a")
    assert (right.orientation, right.xaxis, right.yaxis, right.name) == ("h", "x3", "y3", "b")
    assert figure.layout.height == 500 and figure.layout.yaxis3.domain == (0, 0.7)
    for slider, orientation in ((x_slider, "horizontal"), (y_slider, "vertical")):
        assert (slider.value, slider.min, slider.max, slider.orientation) == (10, 1, 100, orientation)


@pytest.mark.parametrize("view, frequencies", [("hexbin", False), ("numeric_to_numeric_ovplot", True)])
def test_moving_a_slider_rebins_the_heatmap_and_the_bars_of_its_axis(numbers, view, frequencies):
    figure, x_slider, y_slider, _ = heatmap_view(view, numbers)
    y_slider.value = 7
    assert_drawn(figure, expected_drawing(numbers, [10, 7], frequencies))
    top_before = (figure.data[1].x, figure.data[1].y)
    x_slider.value = 25
    expected = expected_drawing(numbers, [25, 7], frequencies)
    assert_drawn(figure, expected, y_bars=False)
    assert np.array(figure.data[0].z).shape == (7, 25)
    assert len(figure.data[2].y) == 7  # the right bars keep their own slider's bins
    assert top_before != (figure.data[1].x, figure.data[1].y)
    x_slider.value = 1
    assert len(figure.data[0].x) == 1 and len(figure.data[1].x) == 1


def test_frequency_view_rounds_shares_and_blanks_tiles_that_round_to_zero():
    df = pd.DataFrame({"a": [0.0] * 300 + [10.0], "b": [0.0] + [10.0] * 299 + [5.0]})
    figure, *_ = heatmap_view("numeric_to_numeric_ovplot", df)
    heat = figure.data[0]
    z = np.array(heat.z, dtype=float)
    hover = [list(row) for row in heat.hovertext]
    # In the first x bin one row of 300 is at b = 0: a share of 0.0033 rounds to 0.0, a gap.
    assert np.isnan(z[0][0]) and hover[0][0].endswith("Col. Freq.: 0.0")
    assert z[9][0] == 1.0 and hover[9][0].endswith("Col. Freq.: 1.0")
    assert np.isnan(z[2][3]) and hover[2][3].endswith("Col. Freq.: 0.0")  # an empty x bin: all gaps
    np.testing.assert_array_equal(figure.data[1].y, [300, 0, 0, 0, 0, 0, 0, 0, 0, 1])  # counts, not shares


def test_heatmap_view_without_complete_rows_draws_one_gap():
    df = pd.DataFrame({"a": [1.0, np.nan], "b": [np.nan, 2.0]})
    figure, x_slider, _, _ = heatmap_view("hexbin", df)
    heat = figure.data[0]
    assert list(heat.x) == list(heat.y) == [0.0] and np.isnan(np.array(heat.z, dtype=float)).all()
    assert [list(row) for row in heat.hovertext] == [["a: [0, 1)<br />b: [0, 1)<br />Count: 0.0"]]
    x_slider.value = 30
    assert list(figure.data[0].x) == [0.0] and list(figure.data[1].y) == [0]


def test_heatmap_views_are_independent(numbers):
    first, x_first, *_ = heatmap_view("hexbin", numbers)
    second, *_ = heatmap_view("hexbin", numbers)
    x_first.value = 3
    assert len(first.data[0].x) == 3 and len(second.data[0].x) == 10


def test_heatmap_view_of_a_missing_column_raises_key_error(numbers):
    with pytest.raises(KeyError):
        corpus.hexbin(numbers, "a", "nope")


def test_a_slider_move_is_one_batched_update(numbers, monkeypatch):
    figure, x_slider, _, _ = heatmap_view("hexbin", numbers)
    batches = []
    original = type(figure).batch_update

    def counting(self):
        batches.append(self)
        return original(self)

    monkeypatch.setattr(type(figure), "batch_update", counting)
    x_slider.value = 12
    assert batches == [figure]


@pytest.fixture
def background_runs(monkeypatch):
    """Records the background runs the views start; calling it joins every one started so far."""
    threads = []
    start = corpus.execute_asynchronously

    def recorded(function):
        thread = start(function)
        threads.append(thread)
        return thread

    monkeypatch.setattr(corpus, "execute_asynchronously", recorded)

    def join_all():
        while threads:
            thread = threads.pop(0)
            thread.join(60)
            assert not thread.is_alive()

    return join_all


def test_numeric_to_class_view(background_runs):
    rng = np.random.default_rng(2)
    df = pd.DataFrame({"v": rng.normal(size=600), "k": rng.choice(["1", "2", "10"], 600)})
    df.loc[:9, "v"] = np.nan
    outer = corpus.numeric_to_cat10_ovplot(df, "v", "k", anything=True)
    figure = only(outer, go.FigureWidget)
    slider = only(outer, ipywidgets.IntSlider)
    assert (slider.value, slider.min, slider.max, slider.description, slider.orientation) == \
        (10, 2, 100, "Bins", "horizontal")
    heat, top, right = figure.data
    x_bins, x_counts, classes, class_counts, shares = pandas_class_data(df, "v", "k", 10)
    assert list(heat.y) == classes == ["1", "10", "2"]
    assert list(heat.x) == [float(b[1:].split(",")[0]) for b in x_bins]
    np.testing.assert_array_equal(np.array(heat.z, dtype=float), np.round(shares, 2))
    np.testing.assert_array_equal(top.y, x_counts)
    np.testing.assert_array_equal(right.x, class_counts)
    assert figure.layout.yaxis.type == "category" and list(figure.layout.yaxis3.tickvals) == ["", "", ""]
    right_before = (right.x, right.y)
    slider.value = 4
    background_runs()
    assert len(heat.x) == len(top.x) == 4 and np.array(heat.z).shape == (3, 4)
    assert (right.x, right.y) == right_before


@pytest.mark.parametrize("classes", [
    ["b", "a", "c", "only beside infinity"],
    [3, 1, 2, 40],
    pd.Categorical(["b", "a", "b", "a"], categories=["b", "unused", "a"]),
], ids=["text", "int", "categorical"])
def test_numeric_to_class_view_after_slider_moves_equals_the_pandas_path(classes, background_runs):
    rng = np.random.default_rng(4)
    values = rng.normal(size=400)
    values[3] = np.inf
    df = pd.DataFrame({"v": values, "k": pd.Series(classes).take(np.r_[np.arange(3).repeat(133), [3]]).array},
                      index=np.arange(400) % 7)  # labels that repeat
    outer = corpus.numeric_to_cat10_ovplot(df, "v", "k")
    figure, slider = only(outer, go.FigureWidget), only(outer, ipywidgets.IntSlider)
    for bins in (10, 3, 17):
        slider.value = bins
        background_runs()
        heat, top, _ = figure.data
        x_bins, x_counts, names, _, shares = pandas_class_data(df, "v", "k", bins)
        assert list(heat.y) == names
        np.testing.assert_array_equal(np.array(heat.z, dtype=float), np.round(shares, 2))
        np.testing.assert_array_equal(top.y, x_counts)


def test_numeric_to_class_slider_computes_only_the_newest_bin_count(monkeypatch, background_runs):
    df = pd.DataFrame({"v": np.arange(300.0), "k": ["a", "b", "c"] * 100})
    outer = corpus.numeric_to_cat10_ovplot(df, "v", "k")
    figure, slider = only(outer, go.FigureWidget), only(outer, ipywidgets.IntSlider)
    compute = corpus.compute_numeric_to_cat_heatmap_data
    computed, first_started, release = [], threading.Event(), threading.Event()

    def held(df, numeric, cat, n_bins):
        computed.append(n_bins)
        if len(computed) == 1:
            first_started.set()
            assert release.wait(60)
        return compute(df, numeric, cat, n_bins)

    monkeypatch.setattr(corpus, "compute_numeric_to_cat_heatmap_data", held)
    slider.value = 3
    assert first_started.wait(60)
    for moved_to in (4, 5, 6, 7):  # a drag while the first count is computed
        slider.value = moved_to
    release.set()
    background_runs()
    assert computed == [3, 7] and len(figure.data[0].x) == 7

    def failing(*args):
        raise ValueError("no count")

    monkeypatch.setattr(corpus, "compute_numeric_to_cat_heatmap_data", failing)
    slider.value = 8
    background_runs()
    monkeypatch.setattr(corpus, "compute_numeric_to_cat_heatmap_data", compute)
    slider.value = 9  # a failed count does not stop later moves
    background_runs()
    assert len(figure.data[0].x) == 9


def test_axis_titles_show_column_names_as_text():
    # Plotly draws titles as HTML: the names are escaped there, as in the hover texts.
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"<b>x</b>": rng.normal(size=50), "y&<i>": rng.normal(size=50),
                       "<u>k": rng.choice(["a", "b", "c"], 50)})
    x, y, k = "&lt;b&gt;x&lt;/b&gt;", "y&amp;&lt;i&gt;", "&lt;u&gt;k"
    for view, args, titles in [
        (corpus.hexbin, ("<b>x</b>", "y&<i>"), [x, y, "", "Count", "Count", ""]),
        (corpus.numeric_to_numeric_ovplot, ("<b>x</b>", "y&<i>"), [x, y, "", "Count", "Count", ""]),
        (corpus.numeric_to_cat10_ovplot, ("<b>x</b>", "<u>k"), [x, k, "Count", "Count"]),
    ]:
        figure = only(view(df, *args), go.FigureWidget)
        assert sorted(axis_titles(figure)) == sorted(titles), view
        assert f"{x}: " in figure.data[0].hovertext[0][0]
    scatter = corpus.scatter(df, "<b>x</b>", "y&<i>")
    wait_until(lambda: any(isinstance(w, go.FigureWidget) for w in descendants(scatter)))
    assert axis_titles(only(scatter, go.FigureWidget)) == [x, y]


def test_columns_with_levels_name_traces_and_axes_with_the_label_text():
    # A frame with column levels has tuple labels; plotly takes only texts as trace names.
    rng = np.random.default_rng(4)
    columns = pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "k")])
    df = pd.DataFrame({0: rng.normal(size=60), 1: rng.normal(size=60), 2: rng.choice(["p", "q", "r"], 60)})
    df.columns = columns
    x, y, k = "('a', 'x')", "('a', 'y')", "('b', 'k')"
    for view, args, names in [
        (corpus.hexbin, (("a", "x"), ("a", "y")), [x, y]),
        (corpus.numeric_to_numeric_ovplot, (("a", "x"), ("a", "y")), [x, y]),
        (corpus.numeric_to_cat10_ovplot, (("a", "x"), ("b", "k")), [x, k]),
    ]:
        figure = only(view(df, *args), go.FigureWidget)
        assert [trace.name for trace in figure.data[1:]] == names, view
        assert axis_titles(figure)[:2] == [html.escape(name, quote=False) for name in names], view
        assert figure.data[0].hovertext[0][0].startswith(f"{html.escape(names[0], quote=False)}: ")
    scatter = corpus.scatter(df, ("a", "x"), ("a", "y"))
    wait_until(lambda: any(isinstance(w, go.FigureWidget) for w in descendants(scatter)))
    assert axis_titles(only(scatter, go.FigureWidget)) == [html.escape(x, quote=False), html.escape(y, quote=False)]


# ---------------------------------------------------------------- scatter


def scatter_figure(df):
    """The row sampler of a scatter view and its figure, once drawn (the overview's
    sampler draws in the background)."""
    view = corpus.scatter(df, "a", "b", kind="ignored")
    sampler = view.children[0].children[0]
    wait_until(lambda: any(isinstance(w, go.FigureWidget) for w in descendants(view)))
    return sampler, only(view, go.FigureWidget)


def numbered(rows):
    return pd.DataFrame({"a": np.arange(rows, dtype=float), "b": np.arange(rows, dtype=float) * 2})


def test_scatter_of_up_to_10000_rows_plots_every_row():
    sampler, figure = scatter_figure(numbered(10_000))
    assert len(figure.data[0].x) == 10_000
    assert not any(isinstance(w, ipywidgets.Button) for w in descendants(sampler))


def test_scatter_of_more_rows_plots_a_seeded_sample_under_a_warning():
    df = numbered(10_001)
    sampler, figure = scatter_figure(df)
    assert sampler.max_rows == 10_000
    text = ("Plotting scatter plots with more than 10,000 rows is not recommended because it takes a long time, "
            "it might freeze your browser and the plot is hardly interpretable due to overplotting. Therefore, "
            "we randomly sampled 10,000 rows.")
    assert sampler.notification_text == text
    expected = df.sample(n=10_000, replace=False, random_state=get_option("global.random_seed"))
    assert list(figure.data[0].x) == list(expected["a"]) and list(figure.data[0].y) == list(expected["b"])
    assert list(scatter_figure(df)[1].data[0].x) == list(figure.data[0].x)  # same seed, same sample


def test_scatter_keeps_rows_with_missing_values_in_the_sample_count():
    df = numbered(10_001)
    df.loc[::2, "a"] = np.nan
    _, figure = scatter_figure(df)
    assert len(figure.data[0].x) == 10_000


def test_scatter_figure():
    _, figure = scatter_figure(numbered(5))
    trace = figure.data[0]
    assert isinstance(trace, go.Scatter) and trace.mode == "markers" and trace.name is None
    layout = figure.layout
    assert (layout.hovermode, layout.autosize, layout.width, layout.height) == ("closest", False, 500, 300)
    assert (layout.margin.l, layout.margin.r, layout.margin.b, layout.margin.t) == (50, 20, 40, 20)
    assert (layout.xaxis.title.text, layout.yaxis.title.text) == ("a", "b")
    assert layout.paper_bgcolor == layout.plot_bgcolor == "rgba(0,0,0,0)"


def test_scatter_renders_only_through_the_sampler(monkeypatch):
    built = []
    monkeypatch.setattr(corpus, "RowsSampler", lambda **kwargs: built.append(kwargs) or ipywidgets.HTML())
    corpus.scatter(numbered(3), "a", "b")
    assert [sorted(kwargs) for kwargs in built] == [["df", "max_rows", "notification_text", "on_render"]]


# ---------------------------------------------------------------- bindings


@pytest.mark.parametrize("name, signature", [
    ("hexbin", "(df, x, y, **kwargs)"),
    ("numeric_to_numeric_ovplot", "(df, x, y, **kwargs)"),
    ("numeric_to_cat10_ovplot", "(df, x, y, **kwargs)"),
    ("scatter", "(df, numeric1, numeric2, outlet=None, loading=None, **kwargs)"),
    ("create_bin_slider", "(n_bins, n_min_bins, n_max_bins, step=1, description='Max bins', readout=True, "
                          "readout_format='d', orientation='vertical')"),
])
def test_view_signatures(name, signature):
    assert str(inspect.signature(getattr(corpus, name))) == signature


def assert_sendable(figure):
    """Everything the figure sends to the browser is JSON without NaN or infinity."""
    import json

    for key, value in figure.get_state().items():
        if not isinstance(value, (bytes, memoryview)):
            json.dumps(value, allow_nan=False, default=str)


@pytest.mark.parametrize("view", ["hexbin", "numeric_to_numeric_ovplot"])
def test_heatmap_gaps_reach_the_browser_as_valid_json(numbers, view, monkeypatch):
    figure, x_slider, y_slider, _ = heatmap_view(view, numbers)
    assert np.isnan(np.array(figure.data[0].z, dtype=float)).any()
    assert_sendable(figure)
    sent = []
    monkeypatch.setattr(type(figure), "send_state", lambda self, key=None: sent.append(self.get_state(key)))
    x_slider.value = 40
    y_slider.value = 3
    assert_sendable(figure)
    for state in sent:
        import json

        json.dumps(state, allow_nan=False, default=str)


def test_scatter_with_missing_and_infinite_values_reaches_the_browser_as_valid_json():
    df = pd.DataFrame({"a": [1.0, np.nan, np.inf, 4.0], "b": pd.array([1, None, 3, 4], dtype="Int64")})
    _, figure = scatter_figure(df)
    assert list(figure.data[0].x) == [1.0, None, None, 4.0] and list(figure.data[0].y) == [1.0, None, 3.0, 4.0]
    assert_sendable(figure)
