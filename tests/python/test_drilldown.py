"""Views of a categorical column with many distinct values: the drill-down grids whose
row selection opens the subset under its pandas filter expression, the numeric
drill-down by bins, the dropdown comparison, the table previews, the older entry
points, the relation tab sets and change_df_column_order."""

import html

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

import zandoro.lumaro.corpus as corpus
from conftest import HOSTILE_TEXTS, browser_message, every_dtype_frame
from drilldown_support import drilldown_parts, evaluate, install_missing, select, sort, subset_heading, subset_tabs
from relation_support import (  # noqa: F401 - record is a fixture
    descendants, record, rendered_tab, tab_set_of, tab_titles, texts, wait_for,
)
from zandoro.widgets import GlimpseRow


@pytest.fixture(autouse=True)
def collaborators(monkeypatch):
    install_missing(monkeypatch)


def deck_frame():
    """The frame of the examples: deck B, A, B, C, missing, A; ticket t1, t2, t3, t3, t4, missing."""
    return pd.DataFrame({
        "deck": ["B", "A", "B", "C", None, "A"],
        "ticket": ["t1", "t2", "t3", "t3", "t4", None],
        "fare": [7.25, 71.3, 8.05, 53.1, 8.46, 51.9],
    })


def shown_expression(outlet):
    """The filter expression of the subset heading, as the user reads it."""
    heading = subset_heading(outlet)
    prefix = "<h3>Selected subset:</h3><br>"
    assert heading.startswith(prefix)
    return html.unescape(heading[len(prefix):])


def render_tab(tabs, title):
    """Select the tab with this title (its content is built on first selection)."""
    tabs.selected_index = tab_titles(tabs).index(title)


# ---------------------------------------------------------------- change_df_column_order


@pytest.mark.parametrize("top, expected", [
    (["b"], ["b", "a", "c"]),
    (["c", "a"], ["c", "a", "b"]),
    (["a"], ["a", "b", "c"]),
    ([], ["a", "b", "c"]),
])
def test_column_order_puts_the_listed_columns_first(top, expected):
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    result = corpus.change_df_column_order(df, top)
    assert result.columns.tolist() == expected
    pd.testing.assert_frame_equal(result[["a", "b", "c"]], df)
    assert df.columns.tolist() == ["a", "b", "c"]


@pytest.mark.parametrize("top, error", [(["x"], ValueError), (["a", "a"], ValueError), (("a",), TypeError)])
def test_column_order_refuses_unknown_repeated_names_and_tuples(top, error):
    with pytest.raises(error):
        corpus.change_df_column_order(pd.DataFrame({"a": [1], "b": [2]}), top)


# ---------------------------------------------------------------- the uniques table


def test_uniques_table_counts_rows_and_distinct_targets_per_value():
    view = corpus.cat_to_cat_uniques_table(deck_frame(), "deck", "ticket")
    grid, outlet = drilldown_parts(view)
    expected = pd.DataFrame({"deck": ["A", "B", "C"], "Unique values of ticket": [1, 2, 1],
                             "Subset row count": [2, 2, 1]})
    pd.testing.assert_frame_equal(grid.df, expected, check_dtype=False)
    assert "see the distribution of ticket in the selected subset" in outlet.children[0].value


@pytest.mark.parametrize("grouping", [
    pd.Series(["x", "y", None, "x", "z", "y"]),
    pd.Series(pd.Categorical(["x", "y", None, "x", "z", "y"], categories=["z", "y", "x", "unused"])),
    pd.Series([3, 1, None, 3, 2, 1], dtype="Int64"),
    pd.Series([True, False, None, True, True, False], dtype="boolean"),
    pd.Series(pd.to_datetime(["2021-01-03", "2021-01-01", None, "2021-01-03", "2021-01-02", "2021-01-01"])
              .tz_localize("Europe/Berlin")),
    pd.Series([0.5, 1.5, np.nan, 0.5, 2.5, 1.5]),
], ids=["str", "category", "Int64", "boolean", "datetime_tz", "float"])
def test_uniques_table_equals_pandas_for_every_grouping_dtype(grouping):
    df = pd.DataFrame({"g": grouping, "y": ["a", "b", "c", "b", None, "b"]})
    grid, _ = drilldown_parts(corpus.cat_to_cat_uniques_table(df, "g", "y"))
    reference = df.groupby("g", observed=True)["y"]
    assert grid.df["g"].tolist() == reference.nunique().index.tolist()
    assert grid.df["Unique values of y"].tolist() == reference.nunique().tolist()
    assert grid.df["Subset row count"].tolist() == reference.size().tolist()


def test_a_selection_opens_the_subset_under_its_filter_expression(record):
    preview = record("preview")
    df = deck_frame()
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(df, "deck", "ticket"))
    select(grid, 2, 0)  # C, then A
    assert shown_expression(outlet) == "df[df['deck'].isin(['C', 'A'])]"
    tabs = subset_tabs(outlet)
    assert tab_titles(tabs) == ["Subset ticket", "Raw data view"]
    assert preview.calls == []  # the raw rows are built when their tab is first selected
    render_tab(tabs, "Raw data view")
    (subset,), = [args for args, _ in preview.calls]
    expected = df[df["deck"].isin(["C", "A"])]
    pd.testing.assert_frame_equal(subset, expected[["deck", "ticket", "fare"]])
    pd.testing.assert_frame_equal(evaluate(shown_expression(outlet), df), expected)


def test_the_subset_summary_is_the_target_column_summary_of_the_subset(monkeypatch):
    calls = []

    def generic_summary(column_distribution_function, **kwargs):
        calls.append(("made", column_distribution_function))

        def summary(df, series_name, **more):
            calls.append(("shown", df.copy(), series_name))
            return ipywidgets.HTML("summary")

        return summary

    monkeypatch.setattr(corpus, "generic_summary", generic_summary, raising=False)
    df = deck_frame()
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(df, "deck", "ticket"))
    select(grid, 1)
    assert calls[0] == ("made", corpus.column_object_distribution)
    _, shown, name = calls[1]
    assert name == "ticket" and shown["deck"].unique().tolist() == ["B"]
    assert shown.columns.tolist() == ["deck", "ticket", "fare"]


@pytest.mark.parametrize("values, picked, literal", [
    (["x", "y", "z"], "y", "'y'"),
    ([1, 2, 3], 3, "3"),
    ([0.5, 1.25, 2.0], 1.25, "1.25"),
    ([True, False, True], True, "True"),
    (pd.to_datetime(["2021-01-01", "2021-02-01", "2021-03-01"]), pd.Timestamp("2021-02-01"),
     "pd.Timestamp('2021-02-01 00:00:00')"),
], ids=["str", "int", "float", "bool", "timestamp"])
def test_values_are_written_as_literals_that_select_the_same_rows(values, picked, literal):
    df = pd.DataFrame({"key": values, "other": ["p", "q", "r"]})
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(df, "key", "other"))
    select(grid, grid.df["key"].tolist().index(picked))
    assert shown_expression(outlet) == f"df[df['key'].isin([{literal}])]"
    pd.testing.assert_frame_equal(evaluate(shown_expression(outlet), df), df[df["key"] == picked])


@pytest.mark.parametrize("text", HOSTILE_TEXTS)
def test_hostile_names_and_values_stay_literals_and_are_escaped_in_the_heading(text):
    df = pd.DataFrame({text: [text, "<b>plain</b>", text], "y": [1, 2, 3]})
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(df, text, "y"))
    select(grid, *range(len(grid.df)))
    heading = subset_heading(outlet)
    assert "<b>plain" not in heading
    pd.testing.assert_frame_equal(evaluate(shown_expression(outlet), df), df)


def test_rows_selected_after_sorting_the_grid_are_the_rows_shown():
    df = deck_frame()
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(df, "deck", "ticket"))
    sort(grid, "deck", ascending=False)
    select(grid, 0)
    assert shown_expression(outlet) == "df[df['deck'].isin(['C'])]"


def test_clearing_the_selection_keeps_the_last_subset_and_without_expression_the_heading_is_bare():
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(deck_frame(), "deck", "ticket",
                                                                   show_df_subset_string=False))
    hint = outlet.children
    select(grid)
    assert outlet.children == hint
    select(grid, 0)
    shown = outlet.children
    assert subset_heading(outlet) == "<h3>Selected subset:</h3>"
    select(grid)
    assert outlet.children == shown


def test_rows_without_a_grouping_value_are_in_no_table_row_and_no_subset(record):
    preview = record("preview")
    df = deck_frame()
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(df, "deck", "ticket"))
    assert grid.df["Subset row count"].sum() == df["deck"].notna().sum()
    select(grid, *range(len(grid.df)))
    render_tab(subset_tabs(outlet), "Raw data view")
    assert preview.frames[0]["deck"].notna().all() and len(preview.frames[0]) == 5


def test_mixed_values_that_cannot_be_sorted_still_drill_down_by_their_real_values():
    df = pd.DataFrame({"code": ["1", 1, "1", 2], "y": [1, 2, 3, 4]}, dtype=object)
    grid, outlet = drilldown_parts(corpus.cat_to_cat_uniques_table(df, "code", "y"))
    picked = [i for i, value in enumerate(grid.df["code"]) if value == 1 and not isinstance(value, str)]
    select(grid, *picked)
    expression = shown_expression(outlet)
    assert "[1]" in expression
    pd.testing.assert_frame_equal(evaluate(expression, df), df.iloc[[1]])


# ---------------------------------------------------------------- the per-category drill-down table


@pytest.mark.parametrize("numeric, columns", [
    (False, ["deck", "Subset row count", "Nunique of fare"]),
    (True, ["deck", "Subset row count", "Variance of fare", "Mean of fare", "Min of fare", "Max of fare"]),
])
def test_drilldown_table_statistics_equal_pandas(numeric, columns):
    df = deck_frame().assign(deck=["B", "A", "B", "C", None, "B"])
    grid, outlet = drilldown_parts(corpus.cat_to_any_drilldown_table(df, "deck", "fare", y_is_numeric=numeric))
    table = grid.df
    assert table.columns.tolist() == columns
    assert table["deck"].tolist() == ["B", "A", "C"] and table.index.tolist() == [1, 0, 2]
    groups = df.groupby("deck")["fare"]
    for column, how in [("Subset row count", "size"), ("Nunique of fare", "nunique"), ("Variance of fare", "var"),
                        ("Mean of fare", "mean"), ("Min of fare", "min"), ("Max of fare", "max")]:
        if column in columns:
            assert table.set_index("deck")[column].equals(getattr(groups, how)().loc[["B", "A", "C"]]
                                                          .rename(column)), column
    if numeric:
        assert np.isnan(table.set_index("deck").loc["A", "Variance of fare"])
    assert outlet.children[0].value.endswith("drill down on the subset</div>")


def test_drilldown_table_selection_opens_raw_rows_target_summary_and_overview(record):
    preview, summary, overview = record("preview"), record("_column_summary"), record("overview")
    df = deck_frame()
    grid, outlet = drilldown_parts(corpus.cat_to_any_drilldown_table(df, "deck", "ticket"))
    select(grid, 0, 2)
    tabs = subset_tabs(outlet)
    assert tab_titles(tabs) == ["Raw data view", "Subset ticket", "Subset overview"]
    assert len(preview.calls) == 1 and summary.calls == [] and overview.calls == []
    render_tab(tabs, "Subset ticket")
    render_tab(tabs, "Subset overview")
    values = grid.df["deck"].iloc[[0, 2]].tolist()
    expected = df[df["deck"].isin(values)][["deck", "ticket", "fare"]]
    for frame in preview.frames + overview.frames + summary.frames:
        pd.testing.assert_frame_equal(frame, expected)
    assert summary.calls[0][0][1] == "ticket"
    pd.testing.assert_frame_equal(evaluate(shown_expression(outlet), df), df[df["deck"].isin(values)])


@pytest.mark.parametrize("table_kwargs", [{}, {"framekeeper": None}])
def test_drilldown_subset_summary_and_overview_are_the_real_views_without_a_manager(table_kwargs):
    # The subset has no name in the notebook: its views leave the function hint out.
    df = deck_frame()
    grid, outlet = drilldown_parts(corpus.cat_to_any_drilldown_table(df, "deck", "ticket", **table_kwargs))
    select(grid, 0, 2)
    tabs = subset_tabs(outlet)
    values = grid.df["deck"].iloc[[0, 2]].tolist()
    subset = df[df["deck"].isin(values)]

    summary = rendered_tab(tabs, "Subset ticket")
    (view,) = [w for w in descendants(summary) if isinstance(w, corpus.column_summary_with_tabs)]
    assert tab_titles(tab_set_of(view)) == ["Overview", "Missing values", "Bivariate plots", "Predictors"]
    assert '<h4>"ticket"</h4>' in texts(summary)

    overview = rendered_tab(tabs, "Subset overview")
    overview_tabs = tab_set_of(overview)
    assert tab_titles(overview_tabs) == ["Glimpse", "Predictor patterns", "Correlation Matrix"]
    glimpse = rendered_tab(overview_tabs, "Glimpse")
    wait_for(lambda: len([w for w in descendants(glimpse) if isinstance(w, GlimpseRow)]) == 3, "the glimpse rows")
    heading = f"<h4>{len(subset)} rows and 3 columns</h4>"
    assert heading in texts(glimpse)
    # The subset has no name in the notebook: no view inside it shows a function hint.
    assert len(view.children) == 1
    for view in (summary, overview):
        assert not [w.copy_string for w in descendants(view) if hasattr(w, "copy_string")]
        assert not [text for text in texts(view) if "failed" in text]


WINDOW = object()  # the table shown inside a window: its manager and tab section are passed


@pytest.mark.parametrize("called_from", [None, WINDOW], ids=["notebook", "window"])
@pytest.mark.parametrize("subset_view, inner_tab", [("Subset overview", "Glimpse"), ("Subset ticket", "Predictors")])
def test_details_opened_inside_a_subset_view_show_the_subset(called_from, subset_view, inner_tab):
    from zandoro.framekeeper import DfManager
    from zandoro.helper.tabsection import TabSection

    df = deck_frame()
    table_kwargs = {}
    if called_from is WINDOW:
        manager = DfManager(df)
        table_kwargs = {"framekeeper": manager, "parent_tabs": TabSection(manager)}
    grid, outlet = drilldown_parts(corpus.cat_to_any_drilldown_table(df, "deck", "ticket", **table_kwargs))
    select(grid, list(grid.df["deck"]).index("A"))
    subset = df[df["deck"] == "A"]
    content = rendered_tab(tab_set_of(rendered_tab(subset_tabs(outlet), subset_view)), inner_tab)

    if inner_tab == "Glimpse":
        wait_for(lambda: len([w for w in descendants(content) if isinstance(w, GlimpseRow)]) == 3, "the glimpse rows")
        (row,) = [w for w in descendants(content) if isinstance(w, GlimpseRow) and w.name == "fare"]
        browser_message(row, {"type": "on_click"})
    else:
        def details():
            return [w for w in descendants(content) if isinstance(w, ipywidgets.Button) and w.description == "show details"]

        wait_for(details, "the score rows")
        details()[0].click()

    # The detail view opens in the subset's own tab section, below the subset's tabs,
    # and works on the subset: never on the frame of the window's manager.
    section = outlet.children[2]
    (window,) = section.windows
    pd.testing.assert_frame_equal(window.tab_viewable.framekeeper.get_current_df(), subset)
    if called_from is WINDOW:
        assert table_kwargs["parent_tabs"].windows == []
    shown = "".join(texts(window.outlet))
    if inner_tab == "Glimpse":
        assert "71.3" in shown and "51.9" in shown and "7.25" not in shown
    assert not [w for w in descendants(window.outlet) if hasattr(w, "copy_string")]


def test_drilldown_table_numeric_statistics_of_a_text_target_fail_as_pandas_does():
    with pytest.raises(TypeError):
        corpus.cat_to_any_drilldown_table(deck_frame(), "deck", "ticket", y_is_numeric=True)


# ---------------------------------------------------------------- the numeric drill-down by bins


def bins_view(df, x="age", y="ticket"):
    slider, outlet = corpus.numeric_to_cat_drilldown(df, x, y).children
    return slider, outlet


def bins_table(outlet):
    grid, _ = drilldown_parts(outlet.children[0])
    return grid.df


def age_frame():
    ages = [0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 100.0, np.nan, np.inf]
    return pd.DataFrame({"age": ages, "ticket": [f"t{i % 4}" for i in range(len(ages))]})


def test_numeric_drilldown_starts_with_ten_left_closed_bins_and_leaves_the_frame_alone():
    df = age_frame()
    slider, outlet = bins_view(df)
    control = slider.children[0]
    assert (control.min, control.max, control.step, control.value) == (2, 100, 1, 10)
    table = bins_table(outlet)
    assert len(table) == 10 and table.columns[0] == "binned age"
    expected = pd.cut(df["age"].replace(np.inf, np.nan), 10, right=False)
    reference = pd.DataFrame({"b": expected, "t": df["ticket"]}).groupby("b", observed=False)
    assert table["Subset row count"].tolist() == reference.size().tolist()
    assert table["Unique values of ticket"].tolist() == reference["t"].nunique().tolist()
    # 10.0 is an inner edge: it falls into the bin that starts there
    assert table["binned age"].iloc[1].left == 10.0 and table["Subset row count"].iloc[1] == 1
    assert "binned age" not in df.columns and table["Subset row count"].sum() == 11


def test_numeric_drilldown_slider_rebins_and_returns_to_the_same_table():
    slider, outlet = bins_view(age_frame())
    first = bins_table(outlet).copy()
    control = slider.children[0]
    control.value = 20
    assert len(bins_table(outlet)) == 20
    control.value = 10
    pd.testing.assert_frame_equal(bins_table(outlet), first)


def test_numeric_drilldown_selection_shows_the_bins_without_an_expression(record):
    preview = record("preview")
    slider, outlet = bins_view(age_frame())
    grid, subset_outlet = drilldown_parts(outlet.children[0])
    select(grid, 0, 9)
    assert subset_heading(subset_outlet) == "<h3>Selected subset:</h3>"
    render_tab(subset_tabs(subset_outlet), "Raw data view")
    subset = preview.frames[0]
    assert subset.columns.tolist()[:2] == ["binned age", "ticket"] and sorted(subset["age"]) == [0.0, 90.0, 100.0]


def test_numeric_drilldown_of_a_column_without_finite_values_says_so():
    _, outlet = bins_view(pd.DataFrame({"age": [np.inf, np.nan], "ticket": ["a", "b"]}))
    assert "no finite values of 'age'" in outlet.children[0].value


# ---------------------------------------------------------------- the dropdown comparison


def city_frame():
    return pd.DataFrame({
        "city": ["Paris", "Paris", "Rome", "Paris", "Oslo", "Rome", "Oslo", "Lima"],
        "price": [10.0, 20.0, 30.0, 40.0, np.nan, 60.0, np.nan, 5.0],
        "extra": list("abcdefgh"),
    })


def comparison(df):
    view = corpus._dropdown_comparison_cat300_to_numeric(df, "city", "price")
    title, subtitle, dropdown, placeholder, grid = view.children[0].children
    return title, subtitle, dropdown, placeholder, grid


def histogram_values(placeholder):
    figure = placeholder.children[0]
    return sorted(figure.data[0].x)


def test_dropdown_comparison_opens_on_the_most_frequent_class():
    df = city_frame()
    title, subtitle, dropdown, placeholder, grid = comparison(df)
    assert dropdown.value == "Paris" and dropdown.options[0] == "Paris"
    assert dropdown.description == "city Category"
    assert title.value == "Answers the question: Given a 'city' class, how is 'price' distributed?"
    assert subtitle.value == "For example: if 'city' = Paris, how is 'price' distributed?"
    figure, slider = placeholder.children
    assert isinstance(figure, go.FigureWidget) and histogram_values(placeholder) == [10.0, 20.0, 40.0]
    assert figure.layout.title.text == "price, where city is Paris" and figure.data[0].nbinsx == 10
    assert tuple(figure.layout.xaxis.range) == (5.0, 60.0)
    assert grid.df.columns.tolist() == ["city", "price", "extra"] and grid.df["city"].unique().tolist() == ["Paris"]


def test_dropdown_comparison_figure_titles_show_names_and_values_as_text():
    df = pd.DataFrame({"<b>c</b>": ["<i>P</i>", "<i>P</i>", "Q"], "p&q": [1.0, 2.0, 3.0]})
    view = corpus._dropdown_comparison_cat300_to_numeric(df, "<b>c</b>", "p&q")
    figure = view.children[0].children[3].children[0]
    assert figure.layout.title.text == "p&amp;q, where &lt;b&gt;c&lt;/b&gt; is &lt;i&gt;P&lt;/i&gt;"
    assert figure.layout.xaxis.title.text == "p&amp;q"


def test_dropdown_zoom_keeps_both_bounds_and_follows_the_chosen_class():
    title, subtitle, dropdown, placeholder, grid = comparison(city_frame())
    figure = placeholder.children[0]
    figure.layout.xaxis.range = [20.0, 40.0]
    assert histogram_values(placeholder) == [20.0, 40.0]
    dropdown.value = "Rome"
    assert histogram_values(placeholder) == [30.0, 60.0]
    assert tuple(figure.layout.xaxis.range) == (20.0, 40.0)
    figure.layout.xaxis.range = [25.0, 35.0]
    assert histogram_values(placeholder) == [30.0]
    assert grid.df["city"].unique().tolist() == ["Rome"]
    assert subtitle.value.endswith("= Paris, how is 'price' distributed?")


def test_dropdown_bins_stay_for_the_next_class_and_a_class_without_values_shows_a_message():
    _, _, dropdown, placeholder, grid = comparison(city_frame())
    figure, slider = placeholder.children
    slider.children[0].value = 30
    assert figure.data[0].nbinsx == 30
    dropdown.value = "Oslo"
    assert [w.value for w in placeholder.children] == ["<h3>There are no valid price values, where city is Oslo</h3>"]
    assert len(grid.df) == 2
    dropdown.value = "Rome"
    assert placeholder.children == (figure, slider) and figure.data[0].nbinsx == 30
    assert slider.children[0].value == 30


def test_dropdown_comparison_opening_on_a_class_without_values_shows_the_message():
    df = pd.DataFrame({"city": ["Oslo", "Oslo", "Oslo", "Rome"], "price": [np.nan, np.nan, np.nan, 1.0]})
    *_, placeholder, grid = comparison(df)
    assert placeholder.children[0].value.startswith("<h3>There are no valid price values, where city is Oslo")


# ---------------------------------------------------------------- table previews and the older entry points


def ticket_frame():
    return pd.DataFrame({"ticket": ["x1", "x2", "x3"], "age": [22, 3, 35], "fare": [7.0, 8.0, 9.0]})


def preview_parts(view):
    title, subtitle, rows = view.children[0].children
    return title.value, subtitle.value, rows


def test_table_preview_sorts_by_the_given_column_and_names_its_first_value(record):
    preview = record("preview")
    title, subtitle, _ = preview_parts(corpus._table_preview_any_to_cat300(ticket_frame(), "age", "ticket"))
    assert title == "Answers the question: Given a value of 'age', what are the values of 'ticket'?"
    assert subtitle == "For example: If 'age' = 3, what are the values of 'ticket'?"
    shown = preview.frames[0]
    assert shown["age"].tolist() == [3, 22, 35] and shown.columns.tolist() == ["age", "ticket", "fare"]


def test_table_preview_example_skips_missing_values_and_handles_no_rows(record):
    record("preview")
    df = pd.DataFrame({"deck": [None, "B", "A"], "ticket": ["t1", "t2", "t3"]})
    _, subtitle, _ = preview_parts(corpus._table_preview_cat300_to_any(df, "deck", "ticket"))
    assert subtitle == "For example: If 'deck' = A, what are the values of 'ticket'?"
    _, subtitle, _ = preview_parts(corpus._table_preview_cat300_to_any(df.iloc[:0], "deck", "ticket"))
    assert subtitle == "The dataframe has no rows."


def test_pair_preview_asks_both_ways(record):
    record("preview")
    view = corpus._relation_cat300_cat300(deck_frame().dropna(), "deck", "ticket", outlet="ignored")
    titles = [preview_parts(part)[0] for part in view.children]
    assert titles == ["Answers the question: Given a value of 'deck', what are the values of 'ticket'?",
                      "Answers the question: Given a value of 'ticket', what are the values of 'deck'?"]


@pytest.mark.parametrize("name, target, columns, expected", [
    ("_relation_cat300_numeric", "_relation_numeric_cat300", ("city", "price"), ("price", "city")),
    ("_relation_cat300_cat2", "_relation_cat2_cat300", ("city", "sex"), ("sex", "city")),
    ("_relation_cat2_cat300", "_relation_cat300_cat300", ("sex", "city"), ("sex", "city")),
    ("_relation_cat300_cat10", "_relation_cat10_cat300", ("city", "size"), ("size", "city")),
    ("_relation_cat10_cat300", "_relation_cat300_cat300", ("size", "city"), ("size", "city")),
])
def test_older_entry_points_forward_without_keywords(record, name, target, columns, expected):
    recorder = record(target)
    df = pd.DataFrame()
    getattr(corpus, name)(df, *columns, outlet="ignored", extra=1)
    assert recorder.calls == [((df, *expected), {})]


def test_numeric_to_cat300_older_view_stacks_the_comparison_above_the_preview(record):
    record("preview")
    view = corpus._relation_cat300_numeric(city_frame(), "city", "price")
    comparison_view, preview_view = view.children
    assert isinstance(comparison_view.children[0].children[2], ipywidgets.Dropdown)
    assert preview_parts(preview_view)[0].startswith("Answers the question: Given a value of 'city'")


# ---------------------------------------------------------------- relation tab sets


@pytest.mark.parametrize("worker, base_plots, titles", [
    ("_relation_cat300_to_numeric", ["boxplot"], ["Top20"]),
    ("_relation_cat300_to_cat10", ["_relation_cat10_to_cat10_ovplot"], ["Top20"]),
    ("_relation_cat300_to_cat2", ["stacked_bar_chart_sorted_by_x", "cat10_to_cat2_ovplot"],
     ["Stacked Bar Chart", "Top 20 OV Plot"]),
    ("_relation_cat300_to_cat300", ["cat_to_cat_uniques_table"], ["Drilldown"]),
])
def test_top_value_tabs_go_through_the_downsampling(record, monkeypatch, worker, base_plots, titles):
    downsample = record("cat300_downsample_cat10_plot")
    for name in base_plots:
        if name != "cat_to_cat_uniques_table":
            record(name)
    df = deck_frame()
    tabs = getattr(corpus, worker)(df, "deck", "ticket", color="red").children[0]
    assert tab_titles(tabs) == titles
    assert len(downsample.calls) == 1  # only the first tab is built at once
    tabs.selected_index = len(titles) - 1
    for (args, kwargs), name in zip(downsample.calls, base_plots):
        assert args[0] is getattr(corpus, name) and args[1:] == (df, "deck", "ticket") and kwargs == {"color": "red"}


def test_breakpoint_changes_the_titles_at_the_next_call(monkeypatch, record):
    for name in ["cat300_downsample_cat10_plot", "stacked_bar_chart_sorted_by_x", "boxplot"]:
        record(name)
    monkeypatch.setattr(corpus, "CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT", 7)
    assert tab_titles(corpus._relation_cat300_to_numeric(deck_frame(), "deck", "fare").children[0]) == ["Top7"]
    tabs = corpus._relation_cat300_to_cat2(deck_frame(), "deck", "ticket").children[0]
    assert tab_titles(tabs) == ["Stacked Bar Chart", "Top 7 OV Plot"]


@pytest.mark.parametrize("worker, keywords", [
    ("_relation_cat2_to_cat300", {"y_is_high_cat": True, "color": "red"}),
    ("_relation_cat10_to_cat300", {"color": "red"}),
])
def test_class_to_many_values_shows_the_uniques_table(record, worker, keywords):
    table = record("cat_to_cat_uniques_table")
    df = deck_frame()
    tabs = getattr(corpus, worker)(df, "deck", "ticket", color="red").children[0]
    assert tab_titles(tabs) == ["Drilldown"]
    assert table.calls == [((df, "deck", "ticket"), keywords)]


def test_two_class_column_to_many_values_groups_by_the_two_classes():
    df = pd.DataFrame({"sex": ["m", "f", "m", "f", "m"], "ticket": ["a", "b", "c", "b", "a"]})
    tabs = corpus._relation_cat2_to_cat300(df, "sex", "ticket").children[0]
    grid, _ = drilldown_parts(descendants(tabs)[2])
    assert grid.df["sex"].tolist() == ["f", "m"] and grid.df["Unique values of ticket"].tolist() == [1, 2]


def test_numeric_to_many_values_shows_the_bins_drilldown(record):
    drilldown = record("numeric_to_cat_drilldown")
    df = age_frame()
    tabs = corpus._relation_numeric_to_cat300(df, "age", "ticket", color="red").children[0]
    assert tab_titles(tabs) == ["Drilldown"] and drilldown.calls == [((df, "age", "ticket"), {"color": "red"})]


def test_relation_entry_of_a_class_column_and_a_many_valued_column_shows_the_drilldown(record):
    record("_model_score_html_statement")
    df = pd.DataFrame({"size": list("abcab") * 10, "id": [f"v{i % 30}" for i in range(50)]})
    view = corpus.relation_cat10_to_cat300(df, "size", "id")
    grids = [w for w in descendants(view) if hasattr(w, "get_changed_df")]
    assert len(grids) == 1 and grids[0].df.columns.tolist() == ["size", "Unique values of id", "Subset row count"]


@pytest.mark.parametrize("column", list(every_dtype_frame().columns))
def test_the_expression_selects_the_subset_for_every_dtype(record, column):
    preview = record("preview")
    df = every_dtype_frame().assign(target=["p", "q", "r"])
    grid, outlet = drilldown_parts(corpus.cat_to_any_drilldown_table(df, column, "target"))
    select(grid, *range(len(grid.df)))
    expected = df[df[column].notna()]
    pd.testing.assert_frame_equal(evaluate(shown_expression(outlet), df), expected)
    pd.testing.assert_frame_equal(preview.frames[0], corpus.change_df_column_order(expected, [column, "target"]))
