"""The score matrix in JupyterLab: patterns(df) on the example passenger table computes the
matrix after "Execute" and shows it as a heat map; a click on a tile opens the comparison of
its feature and target, headed by the score sentence."""

from playwright.sync_api import expect

from view_helpers import ANALYSIS_STAND_INS, expect_no_error_output

# The overview's column reducer is built beside the score views as well.
PATTERNS = ANALYSIS_STAND_INS + """\
import zandoro as zdo
from zandoro.datasets.specimens import get_titanic_df
from zandoro.widgets import Button

class ColumnsReducer(ipywidgets.VBox):
    def __init__(self, df=None, max_columns=100, on_render=None, render_content_after_init=True, **kwargs):
        super().__init__()
        chosen = list(df.columns)[:max_columns]
        content = ipywidgets.VBox()
        def render(button=None):
            content.children = [on_render(chosen)]
        self.children = [Button("Execute", style="primary", on_click=render), content]
        if render_content_after_init:
            render()

stand_in(ColumnsReducer=ColumnsReducer)

compared = []
plot = corpus.plot
def recorded_plot(df, x=None, y=None, **kwargs):
    compared.append((x, y))
    return plot(df, x, y, **kwargs)
corpus.plot = recorded_plot

df = get_titanic_df()
view = zdo.patterns(df)
view
"""


def test_patterns_shows_the_score_matrix_and_a_click_opens_the_comparison(notebook):
    cell = notebook.run_cell(PATTERNS)
    expect_no_error_output(cell)
    notebook.widget(cell, ".zandoro-button-function-hint")
    expect(cell.locator(".js-plotly-plot")).to_have_count(0)  # nothing is computed before "Execute"
    cell.locator(".zandoro-button-primary", has_text="Execute").click()

    figure = notebook.widget(cell, ".js-plotly-plot")
    expect(figure.locator(".heatmaplayer image")).to_have_count(1)
    expect(cell.get_by_text("Click on a heatmap cell to inspect the relationship")).to_be_visible()
    expect(cell.get_by_text("of the feature on the x axis for the target on the y axis")).to_be_visible()
    columns = eval(notebook.kernel_value("list(df.columns)"))
    assert notebook.kernel_value("list(figures(view)[0].data[0].x)") == repr(columns)
    assert notebook.kernel_value("list(figures(view)[0].data[0].y)") == repr(columns[::-1])
    assert notebook.kernel_value("figures(view)[0].data[0].z[-1][0]") == "1.0"  # top left: a column for itself

    # The tile of the feature Sex (a column) and the target Survived (a row; the first
    # column's row is on top).
    plot_area = figure.locator(".nsewdrag").first
    box = plot_area.bounding_box()
    n = len(columns)
    feature, target = columns.index("Sex"), columns.index("Survived")
    plot_area.click(position={"x": (feature + 0.5) * box["width"] / n, "y": (target + 0.5) * box["height"] / n})
    expect(cell.get_by_text("Sex predicts Survived with")).to_be_visible(timeout=30000)
    assert notebook.kernel_value("compared") == "[('Sex', 'Survived')]"
    expect(cell.get_by_text("Click on a heatmap cell to inspect the relationship")).to_have_count(0)
    notebook.assert_no_widget_errors()
