"""The relation of two numeric columns in JupyterLab: zdo.plot(df, "a", "b") shows the count
heat map with its marginal bars, and moving a bin slider re-bins the figure; axis titles
show column names as text; a comparison with a column of lists says what it cannot draw."""

from playwright.sync_api import expect

from view_helpers import ANALYSIS_STAND_INS, expect_no_error_output, tab

PLOT = ANALYSIS_STAND_INS + """\
import numpy as np
import zandoro as zdo

rng = np.random.default_rng(0)
df = pd.DataFrame({"a": rng.normal(size=500), "b": rng.normal(size=500)})
view = zdo.plot(df, "a", "b")
view
"""


def bars(cell, subplot):
    """The drawn bars of the count chart above the heat map ("x2y2") or right of it ("x3y3")."""
    return cell.locator(f".subplot.{subplot} .barlayer .point")


def test_plot_of_two_numeric_columns_shows_the_heatmap_and_a_slider_rebins_it(notebook):
    cell = notebook.run_cell(PLOT)
    expect_no_error_output(cell)
    figure = notebook.widget(cell, ".js-plotly-plot")
    expect(figure.locator(".heatmaplayer image")).to_have_count(1)
    expect(notebook.widget(cell, ".lm-TabBar-tab.lm-mod-current")).to_have_text("A predicts B")
    expect(tab(cell, "Density plot")).to_have_count(1)
    expect(bars(cell, "x2y2")).to_have_count(10)
    expect(bars(cell, "x3y3")).to_have_count(10)

    # The x slider (below the figure): two steps to the right re-bin the x axis into 12 bins.
    handle = notebook.widget(cell, ".zandoro-slider.widget-hslider .noUi-handle")
    handle.focus()
    handle.press("ArrowRight")
    handle.press("ArrowRight")
    expect(bars(cell, "x2y2")).to_have_count(12)
    expect(bars(cell, "x3y3")).to_have_count(10)
    assert notebook.kernel_value("[len(f.data[0].x) for f in figures(view)]") == "[12]"
    assert notebook.kernel_value("np.array(figures(view)[0].data[0].z).shape") == "(10, 12)"
    notebook.assert_no_widget_errors()


MARKUP_AND_LISTS = """\
import numpy as np
import pandas as pd
import zandoro as zdo
rng = np.random.default_rng(0)
df = pd.DataFrame({"<b>x</b>": rng.normal(size=200), "y": rng.normal(size=200),
                   "tags": [["a"] if i % 3 else ["b", "c"] for i in range(200)]})
"""


def test_axis_titles_show_column_names_as_text(notebook):
    cell = notebook.run_cell(MARKUP_AND_LISTS + 'zdo.plot(df, "<b>x</b>", "y")')
    figure = notebook.widget(cell, ".js-plotly-plot")
    expect(figure.locator(".g-xtitle")).to_have_text("<b>x</b>")
    expect(figure.locator(".g-xtitle tspan[style*='bold']")).to_have_count(0)
    notebook.assert_no_widget_errors()


def test_comparison_with_a_column_of_lists_says_what_it_cannot_draw(notebook):
    cell = notebook.run_cell(MARKUP_AND_LISTS + 'zdo.plot(df, "y", "tags")')
    notice = "There are no reasonable visualizations because the column 'tags' holds lists"
    expect(notebook.widget(cell, f".widget-html-content:has-text(\"{notice}\")")).to_be_visible()
    tab(cell, "tags").click()
    expect(cell.locator("h4", has_text='"tags"')).to_be_visible()
    expect(cell.get_by_text("failed.")).to_have_count(0)
    notebook.assert_no_widget_errors()

