"""Class plots in JupyterLab: plot(df, numeric, binary) draws the stacked histogram and,
on its second tab, the class shares whose bin slider re-bins them; plot(df, cat, cat)
draws the stacked bar chart and, on its second tab, the column-frequency heat map."""

from playwright.sync_api import expect

from view_helpers import ANALYSIS_STAND_INS, DRAWN, expect_no_error_output, tab

SETUP = ANALYSIS_STAND_INS + """\
import numpy as np

rng = np.random.default_rng(0)
df = pd.DataFrame({
    "amount": rng.normal(size=500),
    "answer": rng.choice(["no", "yes"], 500),
    "colour": rng.choice(["blue", "green", "red", "white"], 500),
    "size": rng.choice(["S", "M", "L"], 500),
})
"""


def legend(figure):
    return figure.locator(".legend .legendtext")


def test_numeric_against_binary_draws_stacked_histogram_and_class_shares(notebook):
    cell = notebook.run_cell(SETUP + "view = corpus.plot(df, 'amount', 'answer')\nview")
    expect_no_error_output(cell)
    stacked = notebook.widget(cell, ".js-plotly-plot")
    expect(legend(stacked)).to_have_text(["answer yes", "answer no"], **DRAWN)  # stacks list their top first
    expect(stacked.locator(".barlayer .trace")).to_have_count(2, **DRAWN)

    tab(cell, "Orvane Plot").click()
    shares = cell.locator(".js-plotly-plot").nth(1)
    expect(legend(shares)).to_have_text(["yes", "no"], **DRAWN)
    expect(shares.locator(".subplot.x3y3 .barlayer .point")).to_have_count(2, **DRAWN)
    # The count histogram above the shares is drawn on the ten bins of the kernel; two steps
    # of the slider re-bin it into two bins more (the browser bins the values).
    count_bars = shares.locator(".subplot.xy2 .barlayer .point")
    expect(count_bars).not_to_have_count(0, **DRAWN)
    drawn = count_bars.count()
    assert drawn >= 10
    handle = notebook.widget(cell, ".zandoro-slider.widget-hslider .noUi-handle")
    handle.focus()
    handle.press("ArrowRight")
    handle.press("ArrowRight")
    expect(count_bars).to_have_count(drawn + 2, **DRAWN)
    assert notebook.kernel_value("sorted({t.xbins.size for t in figures(view)[1].data[:-1]})") == \
        notebook.kernel_value("[corpus._get_bin_settings(df['amount'], 12)['size']]")
    notebook.assert_no_widget_errors()


def test_category_against_category_draws_stacked_bars_and_the_heatmap(notebook):
    cell = notebook.run_cell(SETUP + "view = corpus.plot(df, 'colour', 'size')\nview")
    expect_no_error_output(cell)
    bars = notebook.widget(cell, ".js-plotly-plot")
    expect(legend(bars)).to_have_text(["S", "M", "L"], **DRAWN)
    expect(bars.locator(".barlayer .point")).to_have_count(12, **DRAWN)  # four colours, three sizes each
    expect(bars.locator(".xtick text")).to_have_text(["blue", "green", "red", "white"], **DRAWN)

    tab(cell, "Orvane Plot").click()
    heatmap = cell.locator(".js-plotly-plot").nth(1)
    expect(heatmap.locator(".heatmaplayer image")).to_have_count(1, **DRAWN)
    expect(heatmap.locator(".subplot.xy2 .barlayer .point")).to_have_count(4, **DRAWN)
    expect(heatmap.locator(".subplot.x3y3 .barlayer .point")).to_have_count(3, **DRAWN)
    notebook.assert_no_widget_errors()


def test_names_and_classes_with_markup_show_as_written(notebook):
    # Plotly draws legend entries and tick labels as HTML; the view hands them over escaped.
    cell = notebook.run_cell(SETUP + """\
marked = pd.DataFrame({"<b>c</b>": ["<i>a</i>", "b&c", "d", "e"] * 6, "y<b>": ["<u>S</u>", "M&L", "XL"] * 8})
view = corpus.plot(marked, "<b>c</b>", "y<b>")
view""")
    expect_no_error_output(cell)
    bars = notebook.widget(cell, ".js-plotly-plot")
    expect(legend(bars)).to_have_text(["XL", "M&L", "<u>S</u>"], **DRAWN)  # stacks list their top first
    expect(bars.locator(".xtick text")).to_have_text(["<i>a</i>", "b&c", "d", "e"], **DRAWN)
    expect(bars.locator(".xtitle")).to_have_text("<b>c</b>")
    notebook.assert_no_widget_errors()
