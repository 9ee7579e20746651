"""The column summary in JupyterLab: a numeric column's tabs, the histogram drawn by
plotly, the bins slider that re-bins it and a tab built on its first opening; the
summary tab that a click on a glimpse row opens; the "Over time" tab of a summary opened
inside an over-time view, and the "Bivariate plots" tab of a one-column frame."""

from playwright.sync_api import expect

from view_helpers import glimpse_row, tab

SUMMARY = """\
import numpy as np
import pandas as pd
import zandoro.lumaro.corpus as corpus
from zandoro.lumaro.binscope import InteractiveHistogram

class Manager:
    def get_current_df_name(self):
        return "df"

def find(widget, cls):
    if isinstance(widget, cls):
        return [widget]
    return [w for child in getattr(widget, "children", ()) for w in find(child, cls)]

df = pd.DataFrame({"price": np.random.default_rng(0).normal(100, 15, 2_000), "kind": ["a", "b"] * 1_000})
df.loc[::50, "price"] = np.nan
view = corpus.column_summary(df, "price", framekeeper=Manager())
(histogram,) = find(view, InteractiveHistogram)
view
"""


def test_numeric_column_summary_shows_its_tabs_and_the_slider_rebins_the_histogram(notebook):
    cell = notebook.run_cell(SUMMARY)
    expect(notebook.widget(cell, ".zandoro-button-function-hint")).to_contain_text("zdo.plot(df, 'price')")
    for title in ("Overview", "Categoric overview", "Missing values", "Bivariate plots", "Predictors"):
        expect(tab(cell, title)).to_be_visible()
    expect(cell.locator("h4", has_text='"price"')).to_be_visible()
    expect(cell.locator("th", has_text="Missing values")).to_be_visible()
    expect(cell.locator("td", has_text="Median")).to_be_visible()
    expect(cell.locator("td", has_text="Zero values")).to_be_visible()

    bars = cell.locator(".js-plotly-plot .bars .point")
    first = int(notebook.kernel_value("histogram.slider.value"))
    expect(bars).to_have_count(first)

    readout = cell.locator(".zandoro-histogram-bins .widget-readout")
    readout.click()
    readout.press("ControlOrMeta+a")
    readout.type("7")
    readout.press("Enter")
    expect(bars).to_have_count(7)
    assert notebook.kernel_value("histogram.slider.value") == "7"
    assert notebook.kernel_value("list(histogram.figure.data[0].y) == list(np.histogram("
                                 "df['price'].dropna(), bins=7)[0])") == "True"

    tab(cell, "Categoric overview").click()
    expect(cell.locator("th", has_text="Top 10 values of column")).to_be_visible()
    expect(cell.locator(".zandoro-button-secondary", has_text="show all value counts")).to_be_visible()
    notebook.assert_no_widget_errors()


GLIMPSE = """\
import pandas as pd
import zandoro.lumaro.corpus as corpus
df = pd.DataFrame({"age": [30.0, 41.5, None, 52.0], "city": ["Rome", "Oslo", "Rome", "Lima"]})
corpus.glimpse(df)
"""


def test_glimpse_row_click_opens_the_column_summary_in_a_tab(notebook):
    cell = notebook.run_cell(GLIMPSE)
    row = glimpse_row(cell, "age")
    expect(row.locator(".zandoro-glimpse-unique-count")).to_have_text("3")
    row.click()
    expect(cell.locator(".zandoro-tab-bar .zandoro-tab-title")).to_have_text(["age"])
    expect(notebook.widget(cell, ".zandoro-button-function-hint:has-text('zdo.plot')")).to_contain_text(
        "zdo.plot(df, 'age')")
    expect(cell.locator("h4", has_text='"age"')).to_be_visible()
    for title in ("Overview", "Categoric overview", "Missing values", "Bivariate plots", "Predictors"):
        expect(tab(cell, title)).to_be_visible()
    notebook.widget(cell, ".js-plotly-plot")  # plotly draws after the tab set, slowly on a busy machine
    notebook.assert_no_widget_errors()


OVER_TIME = """\
import pandas as pd
import zandoro as zdo
df = pd.DataFrame({"date": pd.date_range("2021-01-01", periods=30, freq="D"), "sales": range(30)})
zdo.over_time(df, "sales")
"""


def test_summary_opened_inside_an_over_time_view_shows_its_own_over_time_tab(notebook):
    cell = notebook.run_cell(OVER_TIME)
    tab(cell, "sales").click()
    expect(cell.locator("h4", has_text='"sales"')).to_be_visible()
    tab(cell, "Over time").nth(1).click()  # the summary's own tab, after the comparison's
    expect(cell.locator(".lm-TabBar-tab.lm-mod-current", has_text="Over time")).to_have_count(2)
    # the time series of sales per period: a second line chart, no error panel
    expect(cell.locator(".js-plotly-plot .scatterlayer .trace")).to_have_count(2, timeout=30_000)
    expect(cell.get_by_text("failed.")).to_have_count(0)
    notebook.assert_no_widget_errors()


ONE_COLUMN = """\
import pandas as pd
import zandoro as zdo
zdo.plot(pd.DataFrame({"only": [1.0, 2.5, 4.0]}), "only")
"""


def test_one_column_frame_says_so_in_the_bivariate_plots_tab(notebook):
    cell = notebook.run_cell(ONE_COLUMN)
    tab(cell, "Bivariate plots").click()
    expect(notebook.widget(cell, ".zandoro-notification-info:has-text('no other column')")).to_have_text(
        "There is no other column in the dataframe to plot 'only' against.")
    expect(cell.get_by_text("IndexError")).to_have_count(0)
    notebook.assert_no_widget_errors()

