"""The column summary's tables: numeric statistics and sign counts, the numeric
distribution view, the tables of common, smallest and largest values, the
categorical value counts with their toggle, and the subset drill-down."""

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.corpus as corpus
from relation_support import descendants
from summary_support import (
    NamedManager, Recorder, bar_colour, bar_width, background_color, header_cells, of_type, outlet_of, rendered,
    shown_cells, styled, texts, views,
)

# ---------------------------------------------------------------- statistics


def pandas_statistics(series):
    with np.errstate(invalid="ignore"):  # infinities of both signs: pandas' own figures warn
        values = [series.min(), series.quantile(0.25), series.median(), series.quantile(0.75), series.max(),
                  series.mean(), series.std()]
    return [np.nan if pd.isna(value) else float(value) for value in values]


def random_columns():
    rng = np.random.default_rng(3)
    columns = {}
    for n in (1, 2, 5, 600, 601, 10_001):
        floats = rng.normal(size=n) * 1e5
        floats[rng.random(n) < 0.1] = np.nan
        columns[f"float {n}"] = pd.Series(floats)
        columns[f"int {n}"] = pd.Series(rng.integers(-10 ** 9, 10 ** 9, n))
        nullable = pd.Series(pd.array(rng.integers(-50, 50, n), dtype="Int64"))
        nullable[rng.random(n) < 0.2] = pd.NA
        columns[f"Int64 {n}"] = nullable
    columns["all missing"] = pd.Series([np.nan, np.nan])
    columns["Int64 all missing"] = pd.Series(pd.array([None, None], dtype="Int64"))
    # Long columns take their quartiles and median from a sorted copy: around
    # the length where that starts, odd and even counts, integers of a small
    # range (sorted by counting), of every width, beyond 2**53, infinities.
    for n in (999, 1000, 1001, 1002, 20_000, 20_001):
        columns[f"small-range int {n}"] = pd.Series(rng.integers(-40, 40, n))
        floats = rng.normal(size=n)
        floats[rng.random(n) < 0.3] = np.nan
        columns[f"float with 30% missing {n}"] = pd.Series(floats)
    columns["int8"] = pd.Series(rng.integers(-128, 128, 5001).astype("int8"))
    columns["uint16"] = pd.Series(rng.integers(0, 2 ** 16, 5001).astype("uint16"))
    columns["uint64 beyond 2**63"] = pd.Series(rng.integers(0, 2 ** 63, 5001, dtype="uint64") * np.uint64(2) + 1)
    columns["int64 beyond 2**53"] = pd.Series(rng.integers(2 ** 60, 2 ** 62, 5000))
    columns["constant int"] = pd.Series(np.full(5000, 7))
    with_inf = rng.normal(size=5000)
    with_inf[:40] = [np.inf, -np.inf] * 20
    columns["float with infinities"] = pd.Series(with_inf)
    columns["float nearly all missing"] = pd.Series(np.r_[np.full(5000, np.nan), [1.0, 2.0]])
    return columns


@pytest.mark.parametrize("name", list(random_columns()))
def test_statistics_table_holds_the_pandas_statistics(name):
    series = random_columns()[name]
    table = corpus.numeric_dist_stats_df(pd.DataFrame({"c": series}), "c", extra=1)
    assert list(table.data.columns) == ["", "Statistics"]
    assert list(table.data[""]) == ["Min", "Q1", "Median", "Q3", "Max", "Mean", "StdDev"]
    got, expected = list(table.data["Statistics"]), pandas_statistics(series)
    assert all(a == b or (np.isnan(a) and np.isnan(b)) for a, b in zip(got, expected)), (got, expected)
    # The table's own column holds what pandas' calls give, to the last bit.
    quartiles = series.quantile([0.25, 0.75])
    def bits(value):
        return "nan" if pd.isna(value) else np.float64(value).tobytes()

    assert [bits(v) for v in table.data["Statistics"][1:4]] == [
        bits(v) for v in (quartiles.iloc[0], series.median(), quartiles.iloc[1])]
    html = rendered(table)
    assert "<b>Median</b>" in html and table.hide_index_ == [True]


INFINITIES = {
    "both infinities": [1.0, np.inf, -np.inf, 3.0, np.inf, 2.0],
    "plus infinity": [1.0, 2.0, np.inf, 4.0],
    "long, both infinities": np.r_[[np.inf, -np.inf] * 20, np.arange(2000.0)],
}


@pytest.mark.filterwarnings("error::RuntimeWarning")
@pytest.mark.parametrize("name", list(INFINITIES))
def test_statistics_of_infinities_are_the_pandas_ones_and_warn_nothing(name):
    series = pd.Series(INFINITIES[name])
    with np.errstate(invalid="ignore"):
        expected = pandas_statistics(series)
        expected_grid = [str(getattr(series, f)()) for f in ("min", "mean", "median", "max", "std", "var")]
    table = corpus.numeric_dist_stats_df(pd.DataFrame({"c": series}), "c")
    got = list(table.data["Statistics"])
    assert all(a == b or (np.isnan(a) and np.isnan(b)) for a, b in zip(got, expected)), (got, expected)
    grid = corpus.numeric_dist_stats(pd.DataFrame({"c": series}), "c")
    assert [w.value for w in grid.children[1].children[1].children] == expected_grid


@pytest.mark.parametrize("make", [corpus.numeric_dist_stats_df, corpus.numeric_pos_neg_stats_df])
def test_statistics_tables_take_their_colours_from_the_style_sheet_with_the_constants_as_fallback(make, monkeypatch):
    df = pd.DataFrame({"c": [-1.0, 2.0, 5.0]})
    table = make(df, "c")
    assert bar_colour(table, 0, 1) == "var(--zandoro-color-blue-light, #A1D8FF)"
    assert background_color(table, 0, 0) == "var(--zandoro-table-background, white)"
    # the constant is read at each call
    monkeypatch.setattr(corpus, "COLOR_BLUE_LIGHT", "#123456")
    assert bar_colour(make(df, "c"), 0, 1) == "var(--zandoro-color-blue-light, #123456)"


def test_statistics_table_of_a_single_value():
    table = corpus.numeric_dist_stats_df(pd.DataFrame({"c": [np.nan, 4.0]}), "c")
    assert list(table.data["Statistics"])[:6] == [4.0] * 6 and np.isnan(table.data["Statistics"][6])


def test_statistics_grid():
    grid = corpus.numeric_dist_stats(pd.DataFrame({"c": [1, 2, 4, None]}, dtype="Int64"), "c")
    heading, (titles, values) = grid.children[0], grid.children[1].children
    assert heading.value == "<h3>Statistics</h3>"
    assert [w.value for w in titles.children] == ["Min", "Mean", "Median&nbsp;&nbsp;", "Max", "StdDev", "Var"]
    assert [w.value for w in values.children] == ["1", str(7 / 3), "2.0", "4", str(pd.Series([1, 2, 4]).std()),
                                                   str(pd.Series([1, 2, 4]).var())]
    empty = corpus.numeric_dist_stats(pd.DataFrame({"c": [np.nan]}), "c")
    assert {w.value for w in empty.children[1].children[1].children} == {"nan"}


def test_title_columns_widget():
    widget = corpus.title_columns_widget("<h3>T</h3>", [{"title": "a", "value": "1", "other": 0}, {"title": "b",
                                                                                                  "value": "2"}])
    heading, columns = widget.children
    assert heading.value == "<h3>T</h3>"
    assert [[w.value for w in column.children] for column in columns.children] == [["a", "b"], ["1", "2"]]
    heading, columns = corpus.title_columns_widget("x", []).children
    assert [column.children for column in columns.children] == [(), ()]


SIGNS = [
    ("with missing", [3, 0, -2, None, None], "float64", (1, 1, 1)),
    ("negative zero", [-0.0, 0.0, 1.0], "float64", (1, 2, 0)),
    ("only positive", [1, 2, 3], "int64", (3, 0, 0)),
    ("infinities", [np.inf, -np.inf, 1], "float64", (2, 0, 1)),
    ("bool", [True, False, True], "bool", (2, 1, 0)),
    ("nullable", [1, None, 0, -4], "Int64", (1, 1, 1)),
    ("unsigned", [0, 5], "uint8", (1, 1, 0)),
    ("all missing", [None, None], "float64", (0, 0, 0)),
    ("no rows", [], "float64", (0, 0, 0)),
]


@pytest.mark.parametrize("values, dtype, counts", [row[1:] for row in SIGNS], ids=[row[0] for row in SIGNS])
def test_sign_counts(values, dtype, counts):
    df = pd.DataFrame({"c": pd.Series(values, dtype=dtype)})
    table = corpus.numeric_pos_neg_stats_df(df, "c")
    assert list(table.data.columns) == ["", "Value counts"]
    assert list(table.data[""]) == ["Positive values", "Zero values", "Negative values"]
    assert tuple(table.data["Value counts"]) == counts
    assert table.hide_index_ == [True] and "<b>Zero values</b>" in rendered(table)
    widget = corpus.numeric_pos_neg_stats(df, "c")
    heading, (titles, numbers) = widget.children[0], widget.children[1].children
    assert heading.value == "<h3>Value counts</h3>"
    assert [w.value for w in titles.children] == ["Positive values", "Zero values", "Negative values&nbsp;&nbsp;"]
    assert [w.value for w in numbers.children] == [str(n) for n in counts]


def test_sign_counts_of_text_fail_at_the_comparison():
    with pytest.raises(TypeError):
        corpus.numeric_pos_neg_stats(pd.DataFrame({"c": ["a", "b"]}), "c")


def test_statistics_panel_and_numeric_distribution(views):
    df = pd.DataFrame({"c": [1.0, -2.0, 0.0, 3.5]})
    panel = outlet_of(corpus.numeric_stats_dense(df, "c", ignored=1))
    statistics, signs = panel.children
    assert "Statistics" in statistics.outputs[0]["data"]["text/html"]
    assert "Value counts" in signs.outputs[0]["data"]["text/html"]
    (row,) = outlet_of(corpus.column_numeric_distribution(df, "c", target="t", framekeeper="fk")).children
    histogram, stats = row.children
    assert histogram.value == "[InteractiveHistogram]" and len(of_type(stats, ipywidgets.Output)) == 2
    assert views["InteractiveHistogram"].calls == [((df, "c"), {"framekeeper": "fk"})]
    stacked = corpus.numeric_stats(df, "c")
    assert [texts(box)[0] for box in stacked.children] == ["<h3>Statistics</h3>", "<h3>Value counts</h3>"]


# The long columns that the summary shows with a histogram (numeric, more than two values).
@pytest.mark.parametrize("name", [name for name, series in random_columns().items()
                                  if len(series) >= 1000 and series.dtype.kind in "if" and series.nunique() > 2])
def test_column_summary_reads_one_sorted_copy_and_shows_the_pandas_figures(name, monkeypatch):
    # The summary's distinct counts, statistics, sign counts and histogram share
    # one ordered copy of the column (integers of a small range as distinct
    # values with their counts); each still shows exactly what pandas and numpy give.
    from zandoro.lumaro.binscope import InteractiveHistogram

    series = random_columns()[name]
    df = pd.DataFrame({"c": series})
    made = {}
    for function in ("numeric_dist_stats_df", "numeric_pos_neg_stats_df", "category_count"):
        original = getattr(corpus, function)
        monkeypatch.setattr(corpus, function, lambda *args, original=original, function=function, **kwargs:
                            made.setdefault(function, []).append(original(*args, **kwargs)) or made[function][-1])
    summary = corpus.column_summary(df, "c", framekeeper=NamedManager())
    (histogram,) = [w for w in descendants(summary) if isinstance(w, InteractiveHistogram)]

    def bits(value):
        return "nan" if pd.isna(value) else np.float64(value).tobytes()

    with np.errstate(invalid="ignore"):  # infinities of both signs: pandas' own figures warn
        quartiles = series.quantile([0.25, 0.75])
        expected = [series.min(), quartiles.iloc[0], series.median(), quartiles.iloc[1], series.max(),
                    series.mean(), series.std()]
    (statistics,), (signs,) = made["numeric_dist_stats_df"], made["numeric_pos_neg_stats_df"]
    assert [bits(v) for v in statistics.data["Statistics"]] == [bits(v) for v in expected]
    assert list(signs.data["Value counts"]) == [
        int(series[series > 0].count()), int(series[series == 0].count()), int(series[series < 0].count())]
    assert set(made["category_count"]) == {series.value_counts().count()}
    finite = series.to_numpy(dtype="float64", na_value=np.nan)
    finite = finite[np.isfinite(finite)]
    assert histogram.slider.value == corpus.optimal_number_of_bins(finite, min_n_bins=1, max_n_bins=100)
    for bins in (histogram.slider.value, 1, 9, 100):
        histogram.slider.value = bins
        counts, _ = np.histogram(finite, bins=bins, range=(finite.min(), finite.max()))
        assert list(histogram.figure.data[0].y) == counts.tolist()


def test_statistics_panel_holds_the_display_data_of_its_tables_without_making_a_shell(monkeypatch):
    from IPython.core.formatters import DisplayFormatter
    from IPython.core.interactiveshell import InteractiveShell

    shell_before = InteractiveShell.initialized()
    table = pd.DataFrame({"a": [1.5]}).style.set_uuid("fixed")
    monkeypatch.setattr(corpus, "numeric_dist_stats_df", lambda df, name: table)
    panel = outlet_of(corpus.numeric_stats_dense(pd.DataFrame({"c": [1.0, 2.0]}), "c"))
    data, metadata = DisplayFormatter().format(table)
    assert panel.children[0].outputs == ({"output_type": "display_data", "data": data, "metadata": metadata},)
    # A shell made outside a kernel would put a module of its own in place of __main__.
    assert InteractiveShell.initialized() == shell_before


# ---------------------------------------------------------------- common, smallest and largest values

EXAMPLE = pd.DataFrame({"v": [3, 1, 3, 2, np.nan, 3, 1]})


@pytest.mark.parametrize("call, rows", [
    (lambda: corpus.unique_values_base(EXAMPLE, "v"),
     [(3.0, 3, 50.0, 3, 50.0), (1.0, 2, 100 / 3, 5, 50 + 100 / 3), (2.0, 1, 100 / 6, 6, 100.0)]),
    (lambda: corpus.numeric_extreme(EXAMPLE, "v", True),
     [(1.0, 2, 100 / 3, 2, 100 / 3), (2.0, 1, 100 / 6, 3, 50.0), (3.0, 3, 50.0, 6, 100.0)]),
    (lambda: corpus.numeric_extreme(EXAMPLE, "v", ascending=False, ignored=1),
     [(3.0, 3, 50.0, 3, 50.0), (2.0, 1, 100 / 6, 4, 50 + 100 / 6), (1.0, 2, 100 / 3, 6, 100.0)]),
])
def test_value_tables(views, call, rows):
    assert call().value == "[preview]"
    ((table,), kwargs), = views["preview"].calls
    assert list(table.columns) == ["v", "Count", "%", "Cum. count", "Cum. %"]
    assert list(table.index) == [0, 1, 2] and kwargs == {"show_rows": 5}
    np.testing.assert_allclose(table.to_numpy(dtype=float), np.array(rows, dtype=float), rtol=1e-12)


@pytest.mark.parametrize("label", ["Count", "%", "Cum. %"])
def test_value_table_of_a_column_named_like_a_table_column(views, label):
    corpus.unique_values_base(pd.DataFrame({label: [5, 5, 7]}), label, sort_by_count=False, values_ascending=False)
    ((table,), _), = views["preview"].calls
    assert list(table.columns) == [label, "Count", "%", "Cum. count", "Cum. %"]
    np.testing.assert_allclose(table.to_numpy(dtype=float), [[7, 1, 100 / 3, 1, 100 / 3], [5, 2, 200 / 3, 3, 100.0]],
                               rtol=1e-12)


def test_value_table_leaves_missing_values_out(views):
    corpus.unique_values_base(pd.DataFrame({"v": ["a", None, "a", np.nan]}), "v")
    ((table,), kwargs), = views["preview"].calls
    assert table.values.tolist() == [["a", 2, 100.0, 2, 100.0]] and kwargs == {"show_rows": 3}


def test_value_table_of_lists_and_dicts_counts_equal_values_once(views):
    # JSON data: counted on hashable forms of the values, shown with the values themselves
    values = [["a"], {"k": [1], "j": 2}, ["b", "c"], None, ["a"], {"j": 2, "k": [1]}, ["a"], [], ("a",)]
    df = pd.DataFrame({"v": pd.Series(values, dtype=object)})
    corpus.unique_values_base(df, "v")
    ((table,), kwargs), = views["preview"].calls
    expected = df["v"].value_counts()
    assert table["v"].tolist() == expected.index.tolist() and table["Count"].tolist() == expected.tolist()
    assert table["Count"].tolist() == [3, 2, 1, 1, 1] and kwargs == {"show_rows": 7}
    assert corpus.category_count(df["v"]) == 5


def categorical(codes, categories, ordered=False):
    return pd.Categorical.from_codes(codes, categories=categories, ordered=ordered)


CATEGORICAL_COLUMNS = {
    "ties, missing values, a category never used": categorical([0, 1, 1, -1, 0, 3, -1, 3], list("abcd")),
    "many tied categories": categorical(np.arange(60) % 30, [f"k{i}" for i in range(30)]),
    "ordered numbers": categorical([2, 0, 2, 1, 2, 0], [10, 5, 7], ordered=True),
    "more categories than a byte codes": categorical(np.arange(1000) % 300 * 3 % 300, list(range(300))),
    "only missing values": categorical([-1, -1], ["x"]),
    "no rows": categorical(np.array([], dtype=int), ["x", "y"]),
    "dates": pd.Categorical(pd.to_datetime(["2021-01-02", "2021-01-01", "2021-01-02", None])),
}


def assert_value_table_holds_pandas_value_counts(views, df):
    """The table of common values of column "v" lists pandas' value counts: its values (of
    their dtype), in pandas' order, with their counts."""
    corpus.unique_values_base(df, "v")
    ((table,), _), = views["preview"].calls
    expected = df["v"].value_counts()
    assert table["v"].tolist() == expected.index.tolist()
    assert table["v"].dtype == expected.index.dtype
    assert table["Count"].tolist() == expected.tolist()
    assert table["Cum. count"].tolist() == expected.cumsum().tolist()
    return expected


@pytest.mark.parametrize("values", CATEGORICAL_COLUMNS.values(), ids=CATEGORICAL_COLUMNS.keys())
def test_value_table_of_a_categorical_column_holds_pandas_value_counts(views, values):
    df = pd.DataFrame({"v": values})
    assert_value_table_holds_pandas_value_counts(views, df)
    assert corpus.missing_values_count(df, "v") == df["v"].isna().sum()


def arrow_booleans(values, chunk=None):
    import pyarrow as pa

    array = pa.array(values, type=pa.bool_())
    if chunk is not None:  # chunks as a file's row groups read, the first a slice
        array = pa.chunked_array([array.slice(1, chunk), array.slice(1 + chunk), array.slice(0, 0)])
    return pd.Series(pd.arrays.ArrowExtensionArray(array))


# Booleans are counted without hashing: pandas' counts, its order (a tie in the order
# the values first occur) and its dtypes, whichever of the three dtypes holds them.
BOOLEAN_VALUES = {
    "more True": [False, True, True],
    "a tie, False first": [False, True, False, True],
    "a tie, True first": [True, False],
    "only True": [True, True],
    "only False": [False],
    "no rows": [],
    "missing values": [None, True, False, False, None],
    "only missing values": [None, None],
}
BOOLEAN_COLUMNS = {
    **{f"bool, {name}": pd.Series(values, dtype=bool) for name, values in BOOLEAN_VALUES.items()
       if None not in values},
    **{f"boolean, {name}": pd.Series(values, dtype="boolean") for name, values in BOOLEAN_VALUES.items()},
    **{f"bool[pyarrow], {name}": arrow_booleans(values) for name, values in BOOLEAN_VALUES.items()},
    "bool[pyarrow] in chunks": arrow_booleans([True, False, False, None, True, True, None, False], chunk=3),
}


def text_columns():
    """Texts counted natively in every dtype that holds them, and the columns left to pandas."""
    import pyarrow as pa

    rng = np.random.default_rng(11)
    # 40 texts twice each in a random order: every count a tie, ordered by first occurrence
    tied = list(rng.permutation([f"w{k}" for k in range(40)] * 2))
    with_missing = ["b", None, "a", "ü", "b", "\U0001f600", "a", "b", "", ""]
    many = [f"id {k}" for k in rng.permutation(70_000)][:60_000] + ["id 5"] * 3
    columns = {}
    for dtype in ("object", "str", "string", "string[pyarrow]"):
        columns[f"{dtype}, ties"] = pd.Series(tied, dtype=dtype)
        columns[f"{dtype}, missing values and wide characters"] = pd.Series(with_missing, dtype=dtype)
    chunks = pa.chunked_array([pa.array(tied[:30]).slice(3), pa.array([], pa.string()), pa.array(tied[30:] + [None])])
    columns["Arrow string in chunks"] = pd.Series(pd.arrays.ArrowExtensionArray(chunks))
    columns["Arrow large_string"] = pd.Series(pd.arrays.ArrowExtensionArray(pa.array(with_missing, pa.large_string())))
    columns["object of missing markers only"] = pd.Series([None, np.nan, pd.NA], dtype=object)
    columns["object of texts and numbers (pandas)"] = pd.Series(["a", 1, "a", 2.5, None], dtype=object)
    columns["too many texts to keep (pandas)"] = pd.Series(many, dtype="str")
    return columns


@pytest.mark.parametrize("name", list(text_columns()))
def test_value_table_of_a_text_column_holds_pandas_value_counts(views, name):
    df = pd.DataFrame({"v": text_columns()[name]})
    expected = assert_value_table_holds_pandas_value_counts(views, df)
    assert corpus.category_count(df["v"]) == len(expected)


@pytest.mark.parametrize("series", BOOLEAN_COLUMNS.values(), ids=BOOLEAN_COLUMNS.keys())
def test_value_table_of_a_boolean_column_holds_pandas_value_counts(views, series):
    df = pd.DataFrame({"v": series})
    expected = assert_value_table_holds_pandas_value_counts(views, df)
    assert corpus.category_count(df["v"]) == len(expected)
    assert corpus.missing_values_count(df, "v") == df["v"].isna().sum()


@pytest.mark.parametrize("values, line", [
    ([3, 1, 3, 2, None, 3, 1], "<b>3</b> unique values - 50.00% of the valid values are unique"),
    ([1, 2, 3], "<b>3</b> unique values - 100.00% of the valid values are unique"),
    ([4] * 5, "<b>1</b> unique values - 20.00% of the valid values are unique"),
    ([None, None], "<b>0</b> unique values - there are no valid values"),
])
def test_common_values(views, values, line):
    outlet = outlet_of(corpus.unique_values(pd.DataFrame({"<x>": values}, dtype="float64"), "<x>", extra=1))
    heading, summary, table = outlet.children
    assert heading.value == "<h3>&lt;x&gt; - Common/Unique values</h3>"
    assert summary.value == line and table.value == "[preview]"


def test_extreme_value_views_and_their_tab_set(views):
    smallest = outlet_of(corpus.numeric_smallest(EXAMPLE, "v", extra=1))
    assert [w.value for w in smallest.children] == ["<h3>v - Smallest Values</h3>", "[preview]"]
    outlet = ipywidgets.VBox()
    corpus.numeric_largest(EXAMPLE, "v", outlet=outlet)
    corpus.numeric_largest(EXAMPLE, "v", outlet=outlet)
    assert [w.value for w in outlet.children] == ["<h3>v - Largest Values</h3>", "[preview]"]

    views["preview"].calls.clear()
    (tabs,) = outlet_of(corpus.numeric_value_counts(EXAMPLE, "v", framekeeper="fk")).children
    assert list(tabs.titles) == ["Common values", "Smallest values", "Largest values"]
    assert len(views["preview"].calls) == 1 and "Common/Unique values" in texts(tabs.children[0])[0]
    tabs.selected_index = 2
    assert texts(tabs.children[2])[0] == "<h3>v - Largest Values</h3>"
    assert views["preview"].calls[-1][0][0]["v"].tolist() == [3.0, 2.0, 1.0]


# ---------------------------------------------------------------- categorical value counts


def object_distribution(df, column="c", **kwargs):
    return outlet_of(corpus.column_object_distribution(df, column, target="t", **kwargs))


def test_ten_values_show_all_counts_without_a_toggle(styled):
    df = pd.DataFrame({"c": [f"v{i}" for i in range(10) for _ in range(i + 1)]})
    outlet = object_distribution(df)
    assert len(outlet.children) == 1
    (table,) = styled
    assert header_cells(table) == ["All value counts of column", "Count", "%", "Cum. count", "Cum. %"]
    assert len(table.data) == 10 and table.hide_index_ == [True]
    assert shown_cells(table)[-1] == ["v0", "1", "1.8", "55", "100.0"]
    assert bar_width(table, 9, 4) == 100.0 and bar_width(table, 0, 1) == 100.0


def test_eleven_values_show_the_top_ten_and_a_toggle_of_all_counts(styled, views):
    df = pd.DataFrame({"c": [f"v{i:02}" for i in range(11) for _ in range(i + 1)]})
    outlet = object_distribution(df, framekeeper="fk")
    (table,) = styled
    assert header_cells(table)[0] == "Top 10 values of column" and len(table.data) == 10
    button, box = outlet.children[1].children
    assert button.description == "show all value counts" and views["preview"].calls == []
    button.click()
    button.click()
    assert box.children == () and button.description == "show all value counts"
    button.click()
    assert button.description == "hide all value counts" and texts(box) == ["[preview]"]
    ((all_counts,), kwargs), = views["preview"].calls
    assert len(all_counts) == 11 and kwargs == {"framekeeper": "fk"}
    # The cumulative bars: each as wide as its own cumulative share.
    assert bar_width(table, 0, 4) == pytest.approx(table.data["Cum. %"].iloc[0], abs=0.05)


def test_value_counts_leave_missing_values_out(styled):
    df = pd.DataFrame({"c": ["a"] * 25 + ["b"] * 15 + ["c"] * 10 + [None] * 50})
    object_distribution(df)
    (table,) = styled
    assert table.data["%"].tolist() == [50.0, 30.0, 20.0]
    assert table.data["Cum. %"].tolist() == [50.0, 80.0, 100.0]


def test_value_counts_show_text_as_text_and_numbers_unformatted(styled):
    object_distribution(pd.DataFrame({"c": ["<script>x</script>", "a & b", "a & b"]}))
    object_distribution(pd.DataFrame({"c": [1.5, 2.0, 2.0, 7.0]}))
    text, numbers = styled
    assert [row[0] for row in shown_cells(text)] == ["a &amp; b", "&lt;script&gt;x&lt;/script&gt;"]
    assert [row[0] for row in shown_cells(numbers)] == ["2.000000", "1.500000", "7.000000"]
    assert [row[2] for row in shown_cells(numbers)] == ["50.0", "25.0", "25.0"]


def test_cumulative_bar_width_that_rounds_above_100_is_held_at_100(styled):
    # Shares of 3, 2 and 1 in 6 add up to 100.00000000000001.
    df = pd.DataFrame({"c": ["a", "a", "a", "b", "b", "c"]})
    object_distribution(df)
    assert styled[0].data["Cum. %"].iloc[-1] > 100
    assert bar_width(styled[0], 2, 4) == 100.0


# ---------------------------------------------------------------- subset drill-down


class FakeGrid(ipywidgets.HTML):
    def __init__(self, df):
        super().__init__("[grid]")
        self.df = df
        self.handlers = []
        self.display = df

    def on(self, name, handler):
        assert name == "selection_changed"
        self.handlers.append(handler)

    def get_changed_df(self):
        return self.display

    def select(self, positions):
        for handler in self.handlers:
            handler({"name": "selection_changed", "new": positions}, self)


@pytest.fixture
def drilldown(monkeypatch, views):
    monkeypatch.setattr(corpus, "SHOW_SUBSET_ON_VALUE_COUNTS", True)
    grids = []
    monkeypatch.setattr(corpus, "qgrid_widget", lambda df, **kwargs: grids.append(FakeGrid(df)) or grids[-1])
    subsets = []

    def overview(df, **kwargs):
        assert kwargs == {"framekeeper": "fk"}  # its function hint needs the manager
        subsets.append(df)
        return ipywidgets.HTML(f"[overview of {len(df)} rows]")

    monkeypatch.setattr(corpus, "overview_with_preview", overview)
    return grids, subsets


def test_drilldown_shows_the_rows_of_the_selected_value(styled, drilldown):
    grids, subsets = drilldown
    df = pd.DataFrame({"c": ["a", "b", "a", "c", None], "x": range(5)})
    outlet = object_distribution(df, framekeeper="fk")
    assert outlet.children[1].value == "<h3>Subset drilldown</h3>"
    (grid,) = grids
    assert grid.df.iloc[:, 0].tolist() == ["a", "b", "c"]
    grid.select([])
    assert subsets == []
    grid.select([2, 0])
    pd.testing.assert_frame_equal(subsets[-1], df[df["c"] == "c"])
    grid.display = grid.df.iloc[::-1]
    grid.select([0])
    pd.testing.assert_frame_equal(subsets[-1], df[df["c"] == "c"])
    grid.select([2])
    pd.testing.assert_frame_equal(subsets[-1], df[df["c"] == "a"])
    assert texts(outlet.children[2])[-1] == "[overview of 2 rows]"


def test_drilldown_outlet_shows_loading_while_the_subset_view_is_built(drilldown):
    seen = []
    grid_outlet = []

    def subset_view(df):
        seen.append(texts(grid_outlet[0]))
        return ipywidgets.HTML("[subset]")

    view = corpus.show_embeddable_on_subset(pd.DataFrame({"k": [1, 2]}), "k", pd.DataFrame({"v": [1, 2]}), "v",
                                            subset_view)
    (grid,) = of_type(view, FakeGrid)
    box = view.children[1]
    grid_outlet.append(box)
    grid.select([1])
    assert "Loading" in seen[0][0] and texts(box) == ["[subset]"]
