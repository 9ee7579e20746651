"""Stand-ins for what the relation views and the numeric plots call in other parts of
the analysis module, and small helpers to read the views they build.

The column summary and the overview (with its row sampler) are built beside the
relation views.  ``install_missing`` binds a stand-in for each of their names that
the installed module does not bind yet, each doing what those parts promise
(counting distinct values, the dtype tests, the missing-column check, seeded row
sampling); once the real ones are installed, the tests use them.
"""

from __future__ import annotations

import html

import ipywidgets
import numpy as np
import pandas as pd
import pytest
from pandas.api.types import is_datetime64_any_dtype

import zandoro.lumaro.corpus as corpus
from zandoro.config import get_option
from zandoro.helper.utils import notification
from conftest import wait_until


def category_count(series, **kwargs):
    return series.value_counts().count()


def is_numeric(series, **kwargs):
    return series.dtype.kind in "if"


def is_dtype_datetime(series, **kwargs):
    return is_datetime64_any_dtype(series)


def columns_do_not_exist(df, columns_list):
    try:
        df[columns_list]
    except KeyError:
        return True
    return False


def columns_missing_error(df, columns_list, context="Error:"):
    for column in columns_list:
        try:
            df[column]
        except KeyError:
            return notification(f"<b>{context}</b><br>The column '{html.escape(str(column), quote=False)}' "
                                "does not exist in the dataframe (anymore).", type="error")
    raise Exception("Could not create the columns_missing_error")


class RowsSampler(ipywidgets.VBox):
    """The row sampler as the overview promises it, drawn at once."""

    def __init__(self, df=None, max_rows=100, notification_text=None, on_render=None, **kwargs):
        super().__init__()
        self.df, self.max_rows, self.on_render = df, max_rows, on_render
        self.notification_text = notification_text or (
            f"Your dataframe has more than {max_rows:,} rows which leads to long loading times. "
            f"Therefore, we randomly sampled {max_rows:,} rows.")
        self.sample_df = len(df) > max_rows
        self.render()

    def render(self):
        if self.sample_df:
            frame = self.df.sample(n=self.max_rows, replace=False, random_state=get_option("global.random_seed"))
            button = ipywidgets.Button(description="Remove sampling")
            button.on_click(lambda _: self.remove_sampling())
            warning = notification(self.notification_text, type="warning")
            self.children = [warning, button, ipywidgets.HTML("<br>"), self.on_render(frame)]
        else:
            self.children = [self.on_render(self.df)]

    def remove_sampling(self):
        self.sample_df = False
        self.render()


STAND_INS = {
    "category_count": category_count,
    "is_numeric": is_numeric,
    "is_dtype_datetime": is_dtype_datetime,
    "columns_do_not_exist": columns_do_not_exist,
    "columns_missing_error": columns_missing_error,
    "RowsSampler": RowsSampler,
}


def install_missing(monkeypatch, stand_ins=STAND_INS):
    """Bind the stand-in of every name of ``stand_ins`` that the module lacks."""
    for name, stand_in in stand_ins.items():
        if not hasattr(corpus, name):
            monkeypatch.setattr(corpus, name, stand_in, raising=False)


class Recorder:
    """A view function that records its calls and returns a widget labelled with its name."""

    def __init__(self, name):
        self.name = name
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.widget()

    def widget(self):
        return ipywidgets.HTML(f"<span>{self.name}</span>", description=self.name)

    @property
    def frames(self):
        """The frame (first argument) of every call, in order."""
        return [args[0] for args, _ in self.calls]


@pytest.fixture
def record(monkeypatch):
    """record(name) binds a Recorder under that module name and returns it."""

    def bind(name):
        recorder = Recorder(name)
        monkeypatch.setattr(corpus, name, recorder, raising=False)
        return recorder

    return bind


class NamedManager:
    """The data-frame manager as the function hint asks it: only the frame's name."""

    def __init__(self, name="df"):
        self.name = name

    def get_current_df_name(self):
        return self.name


def descendants(widget):
    """Every widget below ``widget`` (children first, depth first), itself included."""
    found = [widget]
    for child in getattr(widget, "children", ()):
        found.extend(descendants(child))
    return found


def axis_titles(figure):
    """The texts of the titles of every axis of a plotly figure."""
    layout = figure.layout.to_plotly_json()
    return [settings["title"]["text"] for name, settings in layout.items()
            if name.startswith(("xaxis", "yaxis")) and "text" in settings.get("title", {})]


def texts(widget):
    """The values of the HTML widgets below ``widget``, in order."""
    return [w.value for w in descendants(widget) if isinstance(w, ipywidgets.HTML)]


def only(widget, kind):
    """The one widget of type ``kind`` below ``widget``."""
    matches = [w for w in descendants(widget) if isinstance(w, kind)]
    assert len(matches) == 1, f"{len(matches)} widgets of type {kind.__name__}"
    return matches[0]


def tab_titles(tab):
    return [tab.get_title(i) for i in range(len(tab.children))]


def wait_for(condition, what):
    """Wait until ``condition`` holds (views built in the background); fail naming ``what``."""
    wait_until(condition, what=what)


def shown(widget):
    """The widget and the widgets below it that the user sees: of a tab set, only the selected tab."""
    children = list(getattr(widget, "children", ()))
    if isinstance(widget, ipywidgets.Tab):
        children = children[widget.selected_index:widget.selected_index + 1] if children else []
    return [widget] + [w for child in children for w in shown(child)]


def is_loading(widget):
    return any("zandoro-loading-widget" in w._dom_classes for w in shown(widget))


def rendered_tab(tabs, title):
    """Select the tab with this title, as the user does, and wait until what it shows has been built."""
    tabs.selected_index = tab_titles(tabs).index(title)
    content = tabs.children[tabs.selected_index]
    wait_for(lambda: not is_loading(content), f"tab {title!r} built")
    return content


def every_tab_drawn(tabs, depth=2):
    """Open every tab of ``tabs`` and of the tab sets inside them, as a user clicks through; the texts shown."""
    shown = []
    for title in tab_titles(tabs):
        content = rendered_tab(tabs, title)
        shown.append((title, " ".join(texts(content))))
        if depth > 1:
            for inner in [w for w in descendants(content) if isinstance(w, ipywidgets.Tab)]:
                shown.extend(every_tab_drawn(inner, depth - 1))
    return shown


def tab_set_of(view):
    """The first tab set below ``view``, once the view shows one."""
    def tab_sets():
        return [w for w in descendants(view) if isinstance(w, ipywidgets.Tab)]

    wait_for(tab_sets, "a tab set shown")
    return tab_sets()[0]


def pandas_heatmap_data(df, x, y, n_bins, frequencies=True):
    """The pandas path of the numeric-pair heat-map data: each column cut by pandas,
    infinite values taken as missing, every pair of bins counted by a group-by that
    keeps empty bins, the counts pivoted into one row per y bin."""
    if df.empty:
        return None
    finite = df[[x, y]].replace([float("inf"), float("-inf")], float("nan")).dropna()
    if finite.empty:
        return None
    work = pd.DataFrame({
        "bin_x": pd.cut(finite[x], n_bins[0], right=False, precision=1),
        "bin_y": pd.cut(finite[y], n_bins[1], right=False, precision=1),
    }).dropna()
    work["count"] = 1
    long = work.groupby(["bin_x", "bin_y"], observed=False).agg("sum").reset_index()
    wide = long.pivot(index="bin_x", columns="bin_y", values="count").fillna(0).astype("float64").T
    counts = wide.values
    x_counts = counts.sum(axis=0)
    if frequencies:
        with np.errstate(divide="ignore", invalid="ignore"):
            values = counts / x_counts
        values[np.isnan(values)] = 0
    else:
        values = counts
    return (wide.columns.astype(str), x_counts, wide.index.astype(str), counts.sum(axis=1), values)
