"""Time series and drill-down grids in JupyterLab: the row count per period of a datetime
column shows as bars and choosing another frequency draws them again; clicking a row of
a drill-down grid opens the subset under its pandas filter expression, whose summary and
overview tabs draw without a data-frame manager, and whose glimpse opens the summaries of
the subset's columns."""

from playwright.sync_api import expect

from view_helpers import STAND_IN, glimpse_row

# Runs finish on background threads and a busy machine draws slowly: what a run
# shows is awaited longer than Playwright's default.
RUN = 30_000

OVER_TIME = """\
import pandas as pd
from zandoro.lumaro.chronograph import UnivariateTimeseriesPlot
df = pd.DataFrame({"date": pd.date_range("2021-01-01", periods=60, freq="D")})
view = UnivariateTimeseriesPlot(df, "date")
view
"""


def test_counts_over_time_render_and_a_new_frequency_draws_them_again(notebook):
    page = notebook.page
    cell = notebook.run_cell(OVER_TIME)
    expect(notebook.widget(cell, "h3")).to_have_text("Distribution of 'date'")
    figure = notebook.widget(cell, ".js-plotly-plot")
    bars = figure.locator(".barlayer .point")
    expect(bars).to_have_count(60, timeout=RUN)
    expect(figure.locator(".gtitle")).to_have_text("Count per Day(s) of date", timeout=RUN)

    # The unit chooser: pick "Week(s)"; the run starts in the background and redraws.
    notebook.widget(cell, ".choicebox-md .ts-control").click()
    page.keyboard.type("Week")
    page.keyboard.press("Enter")
    expect(figure.locator(".gtitle")).to_have_text("Count per Week(s) of date", timeout=RUN)
    expect(bars).to_have_count(10, timeout=RUN)
    assert notebook.kernel_value("(view.frequency_type.value, view.state['render_id'])") == "('W', 2)"
    notebook.assert_no_widget_errors()


OVER_TIME_FROM_NOTEBOOK = """\
import pandas as pd
import zandoro as zdo
df = pd.DataFrame({"date": pd.date_range("2021-01-01", periods=60, freq="D")})
zdo.over_time(df, "date")
"""


def test_over_time_of_the_only_datetime_column_renders_its_counts_and_redraws_for_a_new_frequency(notebook):
    page = notebook.page
    cell = notebook.run_cell(OVER_TIME_FROM_NOTEBOOK)
    figure = notebook.widget(cell, ".js-plotly-plot")
    expect(figure.locator(".gtitle")).to_have_text("Count per Day(s) of date", timeout=RUN)
    expect(figure.locator(".barlayer .point")).to_have_count(60, timeout=RUN)

    frequency_line = cell.locator(
        ".zandoro-overflow-visible:has(> .zandoro-element-next-to-choicebox:has-text('Count per'))")
    frequency_line.locator(".choicebox-md .ts-control").click()
    page.keyboard.type("Week")
    page.keyboard.press("Enter")
    expect(figure.locator(".gtitle")).to_have_text("Count per Week(s) of date", timeout=RUN)
    expect(figure.locator(".barlayer .point")).to_have_count(10, timeout=RUN)
    notebook.assert_no_widget_errors()


# The grid preview and the column summary are built beside the drill-down views; while
# the installed module lacks one of their names, a small stand-in takes its place.
DRILLDOWN = STAND_IN + """\
import ipywidgets
import pandas as pd
from zandoro.grid import show_grid

stand_in(
    qgrid_widget=lambda df, show_rows=None, **kwargs: show_grid(df, grid_options={
        "forceFitColumns": False, "minVisibleRows": min(len(df), 10) + 2, "maxVisibleRows": min(len(df), 10) + 2}),
    preview=lambda df, **kwargs: ipywidgets.VBox([corpus.qgrid_widget(df)]),
    generic_summary=lambda function, **kwargs: (lambda df, name, **more: ipywidgets.HTML(f"summary of {name}")),
)

df = pd.DataFrame({"deck": ["B", "A", "B", "C", "A", "B"], "ticket": ["t1", "t2", "t3", "t3", "t4", "t5"]})
view = corpus.cat_to_cat_uniques_table(df, "deck", "ticket")
view
"""


def test_clicking_a_drilldown_row_opens_the_subset_with_its_filter_expression(notebook):
    page = notebook.page
    cell = notebook.run_cell(DRILLDOWN)
    expect(notebook.widget(cell, ".zandoro-notification")).to_contain_text("Click on a row")
    canvas = notebook.widget(cell, ".zandoro-grid .lm-DataGrid").first
    canvas.scroll_into_view_if_needed()
    box = canvas.bounding_box()
    # The second row of the table (deck B): below the 30-pixel header, rows of 28 pixels.
    page.mouse.click(box["x"] + 100, box["y"] + 30 + 28 + 14)
    heading = cell.get_by_text("Selected subset:")
    expect(heading).to_be_visible()
    expect(cell.locator(".widget-html-content", has_text="isin(")).to_contain_text("df[df['deck'].isin(['B'])]")
    expect(cell.locator(".lm-TabBar-tab.lm-mod-current")).to_have_text("Subset ticket")
    notebook.assert_no_widget_errors()


# The real subset views: no data-frame manager is given, as notebook code calls the table.
DRILLDOWN_VIEWS = """\
import pandas as pd
import zandoro.lumaro.corpus as corpus
df = pd.DataFrame({"deck": ["B", "A", "B", "C", "A", "B"], "ticket": ["t1", "t2", "t3", "t3", "t4", "t5"],
                   "fare": [7.25, 71.3, 8.05, 53.1, 8.46, 51.9]})
corpus.cat_to_any_drilldown_table(df, "deck", "ticket")
"""


def test_drilldown_subset_summary_and_overview_render_without_a_manager(notebook):
    page = notebook.page
    cell = notebook.run_cell(DRILLDOWN_VIEWS)
    canvas = notebook.widget(cell, ".zandoro-grid .lm-DataGrid").first
    canvas.scroll_into_view_if_needed()
    box = canvas.bounding_box()
    page.mouse.click(box["x"] + 100, box["y"] + 30 + 14)  # the first row: deck B, three rows
    expect(cell.get_by_text("Selected subset:")).to_be_visible()
    cell.locator(".lm-TabBar-tab", has_text="Subset ticket").click()
    expect(cell.locator("h4", has_text='"ticket"')).to_be_visible(timeout=RUN)
    cell.locator(".lm-TabBar-tab", has_text="Subset overview").click()
    expect(notebook.widget(cell, "h4:has-text('rows and')")).to_have_text("3 rows and 3 columns", timeout=RUN)
    expect(cell.locator(".zandoro-glimpse-row")).to_have_count(3, timeout=RUN)
    expect(cell.get_by_text("failed.")).to_have_count(0)
    # The subset has no name in the notebook: no view inside it offers a function hint.
    expect(cell.locator(".zandoro-button-function-hint")).to_have_count(0)

    # A glimpse row opens the summary of the subset's column below the subset's tabs.
    glimpse_row(cell, "fare").click()
    expect(cell.locator(".zandoro-tab-bar .zandoro-tab-title")).to_have_text(["fare"])
    expect(cell.locator("h4", has_text='"fare"')).to_be_visible(timeout=RUN)
    expect(cell.locator("td", has_text="8.05").first).to_be_visible(timeout=RUN)  # deck B's fares
    expect(cell.locator("td", has_text="71.3")).to_have_count(0)  # deck A's, not in the subset
    expect(cell.locator(".zandoro-button-function-hint")).to_have_count(0)
    notebook.assert_no_widget_errors()

