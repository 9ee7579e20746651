"""Stand-ins for what the drill-down views call in other parts of the analysis module,
and helpers that drive a drill-down grid the way the browser does.

The grid preview (``qgrid_widget``, ``preview``), the column summary and the category
plots are built beside the drill-down views.  ``install_missing`` binds a stand-in for
each of their names that the installed module does not bind yet, each doing what
those parts promise; once the real ones are installed, the tests use them.
"""

from __future__ import annotations

import ipywidgets
import pandas as pd

import relation_support
import zandoro.lumaro.corpus as corpus
from zandoro.grid import show_grid
from zandoro.helper.utils import notification


def qgrid_widget(df, show_rows=None, **kwargs):
    rows = min(len(df), 10) if show_rows is None else show_rows
    options = {"forceFitColumns": False, "editable": True, "enableColumnReorder": True,
               "minVisibleRows": rows + 2, "maxVisibleRows": rows + 2}
    return show_grid(df, show_toolbar=False, grid_options=options)


def preview(df, **kwargs):
    return ipywidgets.VBox([corpus.qgrid_widget(df)])


def generic_summary(column_distribution_function, **kwargs):
    def summary(df, series_name, target=None, outlet=None, loading=None, **more):
        return ipywidgets.HTML(f"summary of {series_name}")

    return summary


def column_object_distribution(df, series_name, target=None, outlet=None, loading=None, **kwargs):
    return ipywidgets.HTML(f"value counts of {series_name}")


def cat300_downsample_cat10_plot(base_plot, df, x, y, **kwargs):
    breakpoint = corpus.CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT
    top = df[x].value_counts().index[:breakpoint]
    warning = notification(f"The column '{x}' has many unique values.", type="warning")
    return warning, base_plot(df[df[x].isin(top)], x, y, **kwargs)


STAND_INS = {
    "qgrid_widget": qgrid_widget,
    "preview": preview,
    "generic_summary": generic_summary,
    "column_object_distribution": column_object_distribution,
    "cat300_downsample_cat10_plot": cat300_downsample_cat10_plot,
}


def install_missing(monkeypatch):
    """Bind the stand-in of every name of STAND_INS that the module lacks."""
    relation_support.install_missing(monkeypatch, STAND_INS)


# ---------------------------------------------------------------- the grid, as the browser drives it

def select(grid, *positions):
    """The user selects the rows at these display positions, in this order."""
    ranges = [[position, position] for position in positions]
    grid._on_browser_message(grid, {"type": "selection", "version": grid.data_version, "ranges": ranges}, [])


def sort(grid, column, ascending=True):
    """The user sorts the grid by a column (a label of the grid's frame)."""
    field = grid.df.index.nlevels + list(grid.df.columns).index(column)
    grid._on_browser_message(grid, {"type": "sort", "field": field, "ascending": ascending}, [])


def drilldown_parts(view):
    """(grid, filter outlet) of a drill-down table view."""
    grid, outlet = view.children
    return grid, outlet


def subset_heading(outlet):
    return outlet.children[0].value


def subset_tabs(outlet):
    return outlet.children[1]


def evaluate(expression, df):
    """The frame a shown filter expression selects, with the frame bound as ``df``."""
    return eval(expression, {"pd": pd, "df": df})  # noqa: S307 - the expression under test
