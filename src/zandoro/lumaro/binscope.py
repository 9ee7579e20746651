"""The interactive histogram of a numeric column.

``InteractiveHistogram(df, column_name)`` is a widget: a plotly ``FigureWidget``
bar chart of the column's counts per bin above a slider that sets the number of
bins.  The counts are computed in the kernel with numpy (``np.histogram`` over
equal-width bins from the smallest to the largest finite value), so the figure
carries one bar per bin whatever the length of the column, and moving the slider
re-bins the column at once: the widget keeps the values sorted (a column of
integers of a small range as its distinct values with their cumulative counts),
so the count of each bin is the difference of two counts found by bisection,
the counts ``np.histogram`` gives.  Missing values and ±inf are left out of the bins.
The first bin count is the one of ``optimal_number_of_bins`` of the analysis
module, between its ``MIN_N_BINS`` and ``MAX_N_BINS``.
"""

from __future__ import annotations

import html

import ipywidgets as widgets
import numpy as np

__all__ = ["InteractiveHistogram"]

_FIGURE_WIDTH = 560
_FIGURE_HEIGHT = 380
_BAR_COLOR = "#3C78D8"


def _ordered_finite_values(series, corpus):
    """(values, cum): the column's finite values as float64, ascending, with cum
    None, or its distinct finite values with their cumulative counts (integers of
    a small range); missing values and ±inf left out."""
    ordered = corpus._ordered_values(series)
    if ordered is None:
        values = series.to_numpy(dtype="float64", na_value=np.nan)
        values = values[np.isfinite(values)]
        values.sort()
        return values, None
    return ordered


class InteractiveHistogram(widgets.VBox):
    """Histogram of the numeric column ``column_name`` of ``df`` with a bins slider.

    Further keyword options (those of the analysis views, such as ``framekeeper``)
    are accepted and not used.  ``figure`` is the plotly figure, ``slider`` the
    bins slider.
    """

    def __init__(self, df, column_name, **kwargs):
        # The analysis module imports this module while it starts, so it is
        # reached when a histogram is made, not when this module loads.
        from zandoro.lumaro import corpus

        self.column_name = column_name
        self._values, self._cum = _ordered_finite_values(df[column_name], corpus)
        if self._values.size:
            self._range = (float(self._values[0]), float(self._values[-1]))
            bins = int(corpus._histogram_bin_count(self._values, self._cum, corpus.MIN_N_BINS, corpus.MAX_N_BINS))
        else:
            self._range = None
            bins = corpus.DEFAULT_N_BINS

        # plotly is imported with the first figure, not with the analysis module
        # (zandoro._figurewarm).
        from zandoro.helper.figures import figure_widget, go

        label = html.escape(str(column_name), quote=False)
        # The figure is made with its bars: the browser draws it once, not empty
        # first and again with an update.
        self.figure = figure_widget(
            data=[go.Bar(
                **self._bars(bins), name=label, marker_color=_BAR_COLOR,
                hovertemplate="%{customdata[0]:.6g} to %{customdata[1]:.6g}<br>Count: %{y}<extra></extra>",
            )],
            layout=go.Layout(
                width=_FIGURE_WIDTH, height=_FIGURE_HEIGHT, bargap=0.05, showlegend=False,
                margin={"l": 60, "r": 20, "t": 30, "b": 50},
                xaxis={"title": {"text": label}}, yaxis={"title": {"text": "Count"}},
                **corpus.PLOTLY_BACKGROUND,
            ),
        )
        self.slider = widgets.IntSlider(
            value=bins, min=corpus.MIN_N_BINS, max=corpus.MAX_N_BINS, step=1, description="Bins",
            continuous_update=False, disabled=self._range is None, _dom_classes=["zandoro-histogram-bins"],
        )
        self.slider.observe(self._bins_changed, names="value")
        children = [self.figure, self.slider]
        if self._range is None:
            children.insert(0, widgets.HTML("There are no finite values to draw."))
        # The box is made last, with its children and class: one message for it.
        super().__init__(children, _dom_classes=["zandoro-interactive-histogram"])

    def counts(self, bins):
        """(counts, edges) of the column's finite values over ``bins`` equal-width bins."""
        if self._range is None:
            return np.zeros(0, dtype=np.int64), np.zeros(0)
        edges = np.histogram_bin_edges(self._values[:1], bins=bins, range=self._range)
        # Bin i holds edges[i] <= v < edges[i + 1], the last bin its right edge too:
        # its count is the number of values below its right edge less those below its left.
        positions = np.searchsorted(self._values, edges, side="left")
        below = positions if self._cum is None else np.concatenate(([0], self._cum))[positions]
        below[-1] = self._values.size if self._cum is None else self._cum[-1]
        return np.diff(below), edges

    def _bars(self, bins):
        """The bar trace's x, y, width and customdata (the bin edges) for ``bins`` bins."""
        counts, edges = self.counts(bins)
        widths = np.diff(edges)
        return {"x": (edges[:-1] + widths / 2).tolist(), "y": counts.tolist(), "width": widths.tolist(),
                "customdata": np.column_stack([edges[:-1], edges[1:]]).tolist()}

    def _draw(self, bins):
        bar = self.figure.data[0]
        with self.figure.batch_update():
            bar.update(self._bars(bins))

    def _bins_changed(self, change):
        self._draw(change["new"])
