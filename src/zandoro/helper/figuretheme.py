"""The plotly figures of the analysis views in the colours of the notebook's theme.

``follow_theme(figure)`` gives a plotly ``FigureWidget`` the plotly template of
the theme the notebook shows ("plotly_dark" in a dark theme, "plotly_white" in
a light one) and gives it the template of every theme the user changes to
afterwards, for as long as the figure is open.

The kernel learns the theme from the browser: ``ThemeWatch`` is a widget
without a view whose browser model (``ZdoThemeWatchModel`` of the module
"zandoro", frontend/src/figuretheme.ts) sets ``dark`` from the page's theme when
it is made, and again whenever the theme changes. The package's import in a
kernel makes the one watch of the kernel (elsewhere the first figure makes it),
so that the page has reported its theme when the first figure is made; until the
browser has answered, and without a browser at all, a figure keeps the template
it was made with. The watch also tells the page which plotly module the kernel's
figures use (``plotly_module``, zandoro.helper.figures).
"""

from __future__ import annotations

import threading
import weakref

import ipywidgets
from traitlets import Bool, Unicode

from zandoro._messages import KernelOwned
from zandoro._version import __widgets_version__
from zandoro.helper import closing, plotlymodule

LIGHT_TEMPLATE = "plotly_white"
DARK_TEMPLATE = "plotly_dark"


class ThemeWatch(KernelOwned, ipywidgets.Widget):
    """Whether the notebook's theme is dark, as the browser reports it."""

    _model_name = Unicode("ZdoThemeWatchModel").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode(__widgets_version__).tag(sync=True)
    # None until the browser has told: True in a dark theme, False in a light one.
    dark = Bool(None, allow_none=True).tag(sync=True)
    # The digest of the kernel's plotly module (None without plotly): the page loads
    # the extension's copy of plotly's module ahead of the first figure only when it
    # is the copy of this one (frontend/src/plotlywidget.ts).
    plotly_module = Unicode(None, allow_none=True).tag(sync=True)
    # The page writes ``dark`` only.
    _kernel_owned = ("plotly_module",)


_lock = threading.Lock()
_watch: ThemeWatch | None = None
# The figures that follow the theme, by id (figures cannot be hashed); an entry
# goes with its figure.
_figures: weakref.WeakValueDictionary = weakref.WeakValueDictionary()


def follow_theme(figure, made_dark=None):
    """Gives ``figure`` the template of the notebook's theme, now and after every
    change of the theme; returns the figure. Figures may be made on any thread.
    ``made_dark``: the figure was made with the template of that theme (True:
    the dark one, False: the light one), which it keeps while the theme is that."""
    watch = theme_watch()
    if made_dark is not None:
        figure._zandoro_dark = made_dark
    with _lock:
        _figures[id(figure)] = figure
    _give_template(figure, watch.dark)
    return figure


def template_name(dark):
    """The plotly template of a theme (dark: True, light: False); None for None."""
    return None if dark is None else DARK_TEMPLATE if dark else LIGHT_TEMPLATE


def theme_watch() -> ThemeWatch:
    """The kernel's one ``ThemeWatch`` (made on first use)."""
    global _watch
    with _lock:
        if _watch is None:
            with closing.kernel_wide():  # every figure shares it, whichever view made it first
                _watch = ThemeWatch(plotly_module=plotlymodule.module_digest())
            _watch.observe(_theme_changed, names="dark")
        return _watch


def _theme_changed(change):
    with _lock:
        figures = list(_figures.values())
    for figure in figures:
        _give_template(figure, change["new"])


def _give_template(figure, dark):
    if dark is None or getattr(figure, "_zandoro_dark", None) is dark:
        return
    figure.layout.template = template_name(dark)
    figure._zandoro_dark = dark
