"""Helpers shared by the browser tests of the analysis views and of the widgets that
talk back to the kernel.

Kernel code (prepend it to a cell's code):

- ``STAND_IN`` defines ``stand_in(**objects)``, which sets each name on the analysis
  module ``corpus`` unless the installed module has it already. Views built beside
  the one under test get a small stand-in that does what they promise.
- ``ANALYSIS_STAND_INS`` (it includes ``STAND_IN``) sets the stand-ins the relation,
  class and score views need (the column summary, the overview's row sampler, the
  column-class predicates) and defines ``figures(widget)``, the plotly
  ``FigureWidget``s inside a widget tree, depth first.

Browser side: ``DRAWN`` (keyword arguments of an expectation that waits for plotly,
which draws slowly on a busy machine), ``expect_no_error_output(cell)``,
``tab(cell, title)``, ``glimpse_row(cell, column)`` and ``eventually(read, expected)``.
"""

import re
import time

from playwright.sync_api import expect

STAND_IN = """\
import zandoro.lumaro.corpus as corpus

def stand_in(**objects):
    for name, value in objects.items():
        if not hasattr(corpus, name):
            setattr(corpus, name, value)

"""

ANALYSIS_STAND_INS = STAND_IN + """\
import ipywidgets
import pandas as pd
import plotly.graph_objects as go

stand_in(
    category_count=lambda series, **kwargs: series.value_counts().count(),
    is_numeric=lambda series, **kwargs: series.dtype.kind in "if",
    is_dtype_datetime=lambda series, **kwargs: pd.api.types.is_datetime64_any_dtype(series),
    columns_do_not_exist=lambda df, columns: not set(columns) <= set(df.columns),
    RowsSampler=lambda df=None, max_rows=None, on_render=None, **kwargs: ipywidgets.VBox([on_render(df)]),
    _column_summary=lambda df, column, **kwargs: ipywidgets.HTML(f"summary of {column}"),
)

def figures(widget):
    found = [widget] if isinstance(widget, go.FigureWidget) else []
    for child in getattr(widget, "children", ()):
        found += figures(child)
    return found

"""

# Figures are drawn by the browser after the kernel sends them; on a busy machine that
# takes longer than the default wait of an expectation.
DRAWN = {"timeout": 30_000}


def expect_no_error_output(cell):
    """The cell printed nothing to stderr (a traceback, a warning)."""
    expect(cell.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']")).to_have_count(0)


def tab(cell, title):
    """The tab of a tab bar in the cell's output whose title is exactly ``title``."""
    return cell.locator(".lm-TabBar-tab", has_text=re.compile(f"^{re.escape(title)}$"))


def glimpse_row(cell, column):
    """The glimpse's row of ``column``."""
    return cell.locator(".zandoro-glimpse-row", has=cell.page.locator(".zandoro-glimpse-name", has_text=column))


def eventually(read, expected, timeout=20.0):
    """Reads until ``read()`` gives ``expected`` (a message the view sends after
    waiting for the kernel may come after the next cell)."""
    deadline = time.monotonic() + timeout
    while True:
        got = read()
        if got == expected or time.monotonic() > deadline:
            assert got == expected
            return
        time.sleep(0.2)
