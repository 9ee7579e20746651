"""The interactive histogram of a numeric column and the column summary tab."""

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.corpus as corpus
from zandoro.helper.tabsection import TabSection
from zandoro.lumaro.binscope import InteractiveHistogram
from zandoro.viz import AnalysisTab, ColumnSummary
from summary_support import of_type, texts, views

# ---------------------------------------------------------------- histogram


def bars(histogram):
    bar = histogram.figure.data[0]
    return np.asarray(bar.x), np.asarray(bar.y), np.asarray(bar.width)


COLUMNS = {
    "float with missing and infinities": pd.Series([1.0, np.nan, 2.5, np.inf, -np.inf, 7.0, 3.0, 3.0]),
    "int": pd.Series(np.arange(1000) % 37),
    "nullable": pd.Series(pd.array([5, None, 1, 2, 2, 9], dtype="Int64")),
    "negative floats": pd.Series(np.random.default_rng(5).normal(-50, 10, 5000)),
    # values on the bin edges of every bin count the test draws
    "values on the edges": pd.Series(np.r_[np.linspace(0.0, 1.0, 2 * 3 * 5 * 7 * 100 + 1), [0.1, 0.3, 0.7]]),
    "long ints of a small range": pd.Series(np.random.default_rng(6).integers(-500, 500, 200_000)),
    "ints beyond 2**53": pd.Series(np.random.default_rng(7).integers(2 ** 60, 2 ** 62, 5000)),
    "constant": pd.Series(np.full(3000, 2.5)),
}


@pytest.mark.parametrize("name", list(COLUMNS))
def test_histogram_counts_the_finite_values_in_equal_bins(name):
    series = COLUMNS[name]
    histogram = InteractiveHistogram(pd.DataFrame({"c": series}), "c", framekeeper="ignored")
    finite = series.to_numpy(dtype="float64", na_value=np.nan)
    finite = finite[np.isfinite(finite)]
    expected_bins = corpus.optimal_number_of_bins(finite, min_n_bins=1, max_n_bins=100)
    assert histogram.slider.value == expected_bins
    assert (histogram.slider.min, histogram.slider.max, histogram.slider.description) == (1, 100, "Bins")
    for bins in (expected_bins, 1, 7, 100):
        histogram.slider.value = bins
        x, y, width = bars(histogram)
        counts, edges = np.histogram(finite, bins=bins, range=(finite.min(), finite.max()))
        assert y.tolist() == counts.tolist() and y.sum() == finite.size
        np.testing.assert_allclose(x - width / 2, edges[:-1])
        np.testing.assert_allclose(x + width / 2, edges[1:])


def test_histogram_figure_and_labels():
    histogram = InteractiveHistogram(pd.DataFrame({"<b>x</b>": [1, 2, 2, 3]}), "<b>x</b>")
    assert histogram.children == (histogram.figure, histogram.slider)
    assert histogram.figure.layout.xaxis.title.text == "&lt;b&gt;x&lt;/b&gt;"
    assert histogram.figure.layout.yaxis.title.text == "Count"
    assert histogram.figure.data[0].type == "bar"


def test_histogram_without_finite_values():
    histogram = InteractiveHistogram(pd.DataFrame({"c": [np.nan, np.inf]}), "c")
    assert histogram.slider.disabled and bars(histogram)[1].size == 0
    assert "no finite values" in texts(histogram)[0]


# ---------------------------------------------------------------- the column summary tab


class Manager:
    """A data-frame manager as the tab section and the summary use it."""

    def __init__(self, df):
        self.df = df
        self.sections = []

    def register_tab_section(self, section):
        self.sections.append(section)

    def get_current_df(self):
        return self.df

    def get_current_df_name(self):
        return "df"


def test_column_summary_tab_shows_the_summary_and_renders_again_when_the_frame_changes(views):
    manager = Manager(pd.DataFrame({"age": [1.0, 2.0, 5.0], "other": [1, 2, 3]}))
    section = TabSection(manager)
    summary = ColumnSummary(column="age", framekeeper=manager, parent_tabs=section)
    summary.render_in(section)
    assert section.tab_bar.children[0].title == "age"
    (view,) = of_type(section, corpus.column_summary_with_tabs)
    assert view.children[0].copy_string == "zdo.plot(df, 'age')"
    assert '<h4>"age"</h4>' in texts(section)

    manager.df = pd.DataFrame({"age": [1.0, np.nan, 5.0, 6.0]})
    section.df_did_change()
    (view,) = of_type(section, corpus.column_summary_with_tabs)
    assert any('<td id="T_' in t and ">3</td>" in t for t in texts(view))  # three valid values now

    manager.df = pd.DataFrame({"renamed": [1]})
    section.df_did_change()
    assert "The column 'age' does not exist in the dataframe (anymore)." in "".join(texts(section))


def test_analysis_tab_shows_a_failing_view_as_an_error(views):
    class Broken(AnalysisTab):
        def title(self):
            return "<broken>"

        def build(self, df):
            raise ValueError("no <good>")

    manager = Manager(pd.DataFrame({"a": [1]}))
    section = TabSection(manager)
    Broken(framekeeper=manager).render_in(section)
    message = "".join(texts(section))
    assert "&lt;broken&gt; could not be shown." in message and "ValueError: no &lt;good&gt;" in message


def test_column_summary_options_reach_the_summary(monkeypatch):
    calls = []
    monkeypatch.setattr(corpus, "_column_summary", lambda *args, **kwargs: calls.append((args, kwargs)) or
                        ipywidgets.HTML("[summary]"))
    manager = Manager(pd.DataFrame({"a": [1]}))
    section = TabSection(manager)
    ColumnSummary(column="a", framekeeper=manager, parent_tabs=section, target="t").render_in(section)
    ((df, column), kwargs), = calls
    assert column == "a" and kwargs == {"target": "t", "framekeeper": manager, "parent_tabs": section}
