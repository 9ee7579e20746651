"""Class plots in JupyterLab: plot(df, numeric, binary) draws the stacked histogram and,
on its second tab, the class shares whose bin slider re-bins them; plot(df, cat, cat)
draws the stacked bar chart and, on its second tab, the column-frequency heat map."""

from playwright.sync_api import expect

# The column summary and the overview's row sampler are built beside the relation
# views; while the installed module lacks one of their names, a small stand-in that
# does what they promise takes its place.
SETUP = """\
import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import zandoro.lumaro.corpus as corpus

stand_ins = {
    "category_count": lambda series, **kwargs: series.value_counts().count(),
    "is_numeric": lambda series, **kwargs: series.dtype.kind in "if",
    "is_dtype_datetime": lambda series, **kwargs: pd.api.types.is_datetime64_any_dtype(series),
    "columns_do_not_exist": lambda df, columns: not set(columns) <= set(df.columns),
    "RowsSampler": lambda df=None, max_rows=None, on_render=None, **kwargs: ipywidgets.VBox([on_render(df)]),
    "_column_summary": lambda df, column, **kwargs: ipywidgets.HTML(f"summary of {column}"),
}
for name, stand_in in stand_ins.items():
    if not hasattr(corpus, name):
        setattr(corpus, name, stand_in)

def figures(widget):
    found = [widget] if isinstance(widget, go.FigureWidget) else []
    for child in getattr(widget, "children", ()):
        found += figures(child)
    return found

rng = np.random.default_rng(0)
df = pd.DataFrame({
    "amount": rng.normal(size=500),
    "answer": rng.choice(["no", "yes"], 500),
    "colour": rng.choice(["blue", "green", "red", "white"], 500),
    "size": rng.choice(["S", "M", "L"], 500),
})
"""


# Figures are drawn by the browser after the kernel sends them; on a busy machine that
# takes longer than the default wait of an expectation.
DRAWN = {"timeout": 30_000}


def tab(cell, title):
    return cell.locator(".lm-TabBar-tab", has_text=title)


def legend(figure):
    return figure.locator(".legend .legendtext")


def test_numeric_against_binary_draws_stacked_histogram_and_class_shares(notebook):
    cell = notebook.run_cell(SETUP + "view = corpus.plot(df, 'amount', 'answer')\nview")
    expect(cell.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']")).to_have_count(0)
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
    expect(cell.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']")).to_have_count(0)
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
