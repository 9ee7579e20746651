"""The data-frame views of the analysis module in JupyterLab, called from plain cells: the
glimpse shows sampled figures first and exact ones after, counts columns of lists and dicts
and keeps every row, a click on a glimpse row opens the column summary in a tab, and the
overview, the columns list and the grid preview draw."""

import re

from playwright.sync_api import expect

from view_helpers import glimpse_row

# The exact counts wait for `exact` to be set, so that the sampled figures can be seen.
GLIMPSE = """\
import threading
import numpy as np, pandas as pd
import zandoro.lumaro.corpus as corpus
import zandoro as zdo
import zandoro.lumaro.tally as tally
exact = threading.Event()
counts = tally.counts
def held_counts(df, positions=None, on_column=None, **kwargs):
    if on_column is not None:
        exact.wait(60)
    return counts(df, positions, on_column=on_column, **kwargs)
tally.counts = held_counts
n = 20_000
df = pd.DataFrame({"id": np.arange(n), "half": np.where(np.arange(n) % 2, np.nan, 1.0)})
zdo.glimpse(df)
"""

# A stand-in for the column summary tab: what a click opens, drawn in the tab bar.
SUMMARY = """\
import sys, types
import ipywidgets
import pandas as pd
import zandoro.lumaro.corpus as corpus
from zandoro.helper.viewable import TabViewable
class ColumnSummary(TabViewable):
    def __init__(self, column=None, **kwargs):
        super().__init__(**kwargs)
        self.column = column
    def render(self):
        self.set_title(str(self.column))
        self.set_content(ipywidgets.HTML(f"<span class='summary-of'>summary of {self.column}</span>"))
viz = types.ModuleType("zandoro.viz")
viz.ColumnSummary = ColumnSummary
sys.modules["zandoro.viz"] = viz
df = pd.DataFrame({"age": [30, 40, None], "city": ["Rome", "Oslo", "Rome"]})
corpus.glimpse(df)
"""

OVERVIEW = """\
import pandas as pd
import zandoro.lumaro.corpus as corpus
from zandoro.framekeeper import DfManager
df = pd.DataFrame({"age": [30, 40, None], "city": ["Rome", "Oslo", "Rome"]})
corpus.overview(df, framekeeper=DfManager(df))
"""

COLUMNS_AND_PREVIEW = """\
import ipywidgets
import pandas as pd
import zandoro.lumaro.corpus as corpus
df = pd.DataFrame({"age": [30, 40, None], "city": ["Rome", "Oslo", "Rome"]})
ipywidgets.VBox([corpus.columns(df), corpus.preview(df)])
"""


def has_class(name):
    """A pattern that matches an element whose class list holds ``name``."""
    return re.compile(rf"(^|\s){re.escape(name)}(\s|$)")


def test_glimpse_shows_sampled_figures_then_exact_ones(notebook):
    cell = notebook.run_cell(GLIMPSE)
    expect(notebook.widget(cell, "h4")).to_have_text("20,000 rows and 2 columns")
    ids = glimpse_row(cell, "id")
    expect(ids).to_have_class(has_class("zandoro-glimpse-loading"))
    sampled = int(ids.locator(".zandoro-glimpse-unique-count").inner_text().replace(",", ""))
    assert 5_000 < sampled < 10_000  # 10,000 rows drawn with replacement
    assert "sample of 10,000 rows" in ids.get_attribute("title")

    notebook.run_cell("exact.set()")
    expect(ids.locator(".zandoro-glimpse-unique-count")).to_have_text("20,000")
    expect(ids.locator(".zandoro-glimpse-unique-percent")).to_have_text("100.0%")
    half = glimpse_row(cell, "half")
    expect(half.locator(".zandoro-glimpse-missings-count")).to_have_text("10,000")
    expect(half.locator(".zandoro-glimpse-missings-percent")).to_have_text("50.0%")
    expect(cell.locator(".zandoro-glimpse-loading")).to_have_count(0)
    notebook.assert_no_widget_errors()


def test_glimpse_row_click_opens_the_column_summary_tab(notebook):
    cell = notebook.run_cell(SUMMARY)
    row = glimpse_row(cell, "city")
    expect(row.locator(".zandoro-glimpse-unique-count")).to_have_text("2")
    row.click()
    expect(notebook.widget(cell, ".summary-of")).to_have_text("summary of city")
    expect(cell.locator(".zandoro-tab-bar .zandoro-tab-title")).to_have_text(["city"])
    glimpse_row(cell, "age").click()
    expect(cell.locator(".zandoro-tab-bar .zandoro-tab-title")).to_have_text(["city", "age"])
    expect(notebook.widget(cell, ".summary-of")).to_have_text("summary of age")
    notebook.assert_no_widget_errors()


def test_overview_draws_the_glimpse_and_its_score_and_correlation_tabs(notebook):
    cell = notebook.run_cell(OVERVIEW)
    expect(notebook.widget(cell, ".zandoro-button-function-hint")).to_have_text("zdo.plot(df)")
    tabs = cell.locator(".lm-TabBar-tab")
    expect(tabs).to_have_text(["Glimpse", "Predictor patterns", "Correlation Matrix"])
    expect(glimpse_row(cell, "age").locator(".zandoro-glimpse-missings-count")).to_have_text("1")
    tabs.nth(1).click()
    expect(notebook.widget(cell, ".zandoro-button-function-hint:has-text('zdo.patterns(df)')")).to_be_visible()
    expect(notebook.widget(cell, ".zandoro-button-primary:has-text('Execute')")).to_be_visible()
    tabs.nth(2).click()
    expect(notebook.widget(cell, ".zandoro-button-function-hint:has-text('zdo.correlations(df)')")).to_be_visible()
    notebook.widget(cell, ".js-plotly-plot")
    expect(cell.get_by_text("Pearson correlation")).to_be_visible()
    notebook.assert_no_widget_errors()


def test_columns_list_and_grid_preview_draw_from_a_plain_cell(notebook):
    cell = notebook.run_cell(COLUMNS_AND_PREVIEW)
    expect(notebook.widget(cell, "button:has-text(\"show 'city'\")")).to_be_visible()
    expect(cell.locator("button:has-text(\"show '\")")).to_have_count(2)
    expect(notebook.widget(cell, ".zandoro-button-function-hint")).to_have_text("zdo.columns(df)")
    expect(notebook.widget(cell, ".zandoro-grid")).to_contain_text("3 rows")
    notebook.assert_no_widget_errors()


# JSON-like data: lists and dicts, and a value that has no hashable form at all.
JSON_DATA = """\
import pandas as pd
import zandoro as zdo
class NoHash:
    __hash__ = None
df = pd.DataFrame({
    "id": [1, 2, 3, 4],
    "tags": [["a"], ["b", "c"], [], ["a"]],
    "meta": [{"k": 1}, None, {"k": 1}, {"k": [2]}],
    "odd": [NoHash(), None, None, None],
})
zdo.plot(df)
"""


def test_glimpse_of_json_data_counts_lists_and_dicts_and_keeps_every_row(notebook):
    cell = notebook.run_cell(JSON_DATA)
    expect(notebook.widget(cell, "h4")).to_have_text("4 rows and 4 columns")
    for column, unique, missing in (("id", "4", "0"), ("tags", "3", "0"), ("meta", "2", "1"),
                                    ("odd", "not countable", "3")):
        row = glimpse_row(cell, column)
        expect(row.locator(".zandoro-glimpse-unique-count")).to_have_text(unique)
        expect(row.locator(".zandoro-glimpse-missings-count")).to_have_text(missing)
    expect(glimpse_row(cell, "odd").locator(".zandoro-glimpse-unique-percent")).to_have_text("")
    expect(cell.get_by_text("GlimpseTable failed")).to_have_count(0)
    notebook.assert_no_widget_errors()

