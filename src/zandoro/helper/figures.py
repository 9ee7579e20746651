"""The plotly figures of the analysis views.

``figure_widget(data, layout)`` makes the figure of a view: a ``FigureWidget``
of this module (plotly's ``FigureWidget`` with all its Python API) in the plotly
template of the notebook's theme, following the theme afterwards
(zandoro.helper.figuretheme).  Plotly draws legend entries and tick labels as
HTML, as it draws titles and hover texts: the texts of the traces' names, of
their x and y values and of the axes' tick texts are escaped there, so that a
column named y<b> or a class <i>a</i> shows as written (plotly turns the
entities back into the characters, also in the hover labels).

Where the browser's code comes from: a plotly ``FigureWidget`` carries plotly's
JavaScript module (about 5 MB) in its state, so the browser receives it and runs
it again for every figure, most of a second each. This package's JupyterLab
extension ships a copy of that module, named after its content
(``static/plotly-widget-<first 16 hex digits of its SHA-256>.js``, see
cmake/ZandoroFrontend.cmake), and the figures of this module carry a loader of a
few lines instead (``loader``): the page loads and runs the copy once for all its
figures, and the browser caches the file. The loader is browser code of its own,
frontend/src/figureloader.mjs, linted with the rest of the front end and installed
with the package beside this module. The extension starts loading the copy while
the page is idle, as soon as the page makes its kernel's theme watch (the
package's import in a kernel makes it), so that the first figure finds it loaded:
the watch carries the digest of the kernel's plotly module
(zandoro.helper.plotlymodule), and the page loads the copy only when it is the
copy of that module, and says once in the browser's console which module its
figures use (frontend/src/plotlywidget.ts). The kernel looks for the copy of its own
plotly's module among the installed JupyterLab extensions. When there is none (a
plotly other than the one the package was built with), or the page cannot load
it (its server has none), the loader asks the kernel, which sends plotly's module
in a message, once per page and module.

The loader is ready at once and hands the figure over to plotly's widget when
the module has loaded, with every update the kernel sent meanwhile: the widget
runtime drops every later message of a figure whose code is not ready within two
seconds, which a 5 MB module misses on a slow or busy machine.

The copy ships with plotly's licence and the notices its bundle carries
(cmake/plotly_licence.py).
"""

from __future__ import annotations

import functools
import html
import importlib.resources
import json
from pathlib import Path

from zandoro import _figurewarm

# The figure widget may be loading on a background thread: plotly is imported
# once it has loaded, never beside it.
_figurewarm.wait()

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import plotly  # noqa: E402
import plotly.graph_objects as go  # noqa: E402

from zandoro.helper import closing, figuretheme, plotlymodule  # noqa: E402

# The custom message by which a page asks for plotly's module, and the one that
# brings it (the module's text in its one buffer).
MODULE_WANTED = "zandoro_plotly_module_wanted"
MODULE_SENT = "zandoro_plotly_module"
# The extension's folder of files, under the JupyterLab extensions' URL.
EXTENSION_FILES = "zandoro/static"

# What the browser runs for a figure (see the module's docstring): the loader's
# source is frontend/src/figureloader.mjs, installed with the package beside this
# module; a figure's module is that file followed by the call that gives the
# loader the figure's plotly module.
LOADER_FILE = "figureloader.mjs"


@functools.cache
def loader_source() -> str:
    """The text of the figures' loader, as the package installed it."""
    return importlib.resources.files(__package__).joinpath(LOADER_FILE).read_text(encoding="utf-8")


def plotly_module_path() -> Path:
    """plotly's JavaScript module of its figure widget (what plotly's figures carry)."""
    return Path(plotly.__file__).parent / "package_data" / "widgetbundle.js"


def module_digest(module: Path | None = None) -> str | None:
    """The first 16 hex digits of the SHA-256 of plotly's module ``module`` (the
    installed plotly's by default): the name of its copy; None when unreadable."""
    return plotlymodule.module_digest(module)


def served_module_file(module: Path | None = None) -> str | None:
    """The path, under the JupyterLab extensions' URL, of the extension's copy of
    plotly's module ``module`` (the installed plotly's by default), or None when
    no installed JupyterLab extension folder of this package has one."""
    try:
        from jupyter_core.paths import jupyter_path
    except ImportError:
        return None
    digest = module_digest(module)
    if digest is None:
        return None
    name = f"plotly-widget-{digest}.js"
    for folder in jupyter_path("labextensions"):
        if (Path(folder) / EXTENSION_FILES / name).is_file():
            return f"{EXTENSION_FILES}/{name}"
    return None


def loader(file: str | None, key: str) -> str:
    """The module a figure carries to load plotly's module from ``file`` (a path
    under the JupyterLab extensions' URL; None: from the kernel), the module of
    digest ``key``."""
    settings = {"file": file, "key": key, "wanted": MODULE_WANTED, "sent": MODULE_SENT}
    return f"{loader_source()}\nexport default figureLoader({json.dumps(settings)});\n"


def _first_module():
    digest = module_digest()
    if digest is None:  # no module to send either: plotly's own figure's
        return go.FigureWidget._esm
    return loader(served_module_file(), digest)


class FigureWidget(closing.OpenedWhenShown, go.FigureWidget):
    """plotly's ``FigureWidget`` whose browser code comes once per page from the
    copy the package's JupyterLab extension serves, or from the kernel (see the
    module).  It reaches the browser when something shows it, with its traces
    and layout in its first state (plotly's own figure sends them in updates
    after it)."""

    _esm = _first_module()

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.on_msg(_module_wanted)


def _module_wanted(figure, content, buffers):
    if isinstance(content, dict) and content.get("type") == MODULE_WANTED:
        figure.send({"type": MODULE_SENT}, buffers=[plotly_module_path().read_bytes()])


def _shown_text(value):
    return html.escape(value, quote=False) if isinstance(value, str) else value


def _shown_texts(values):
    """``values`` with every text escaped, each distinct value once (a box plot has a
    class per row); arrays of numbers or dates come back as they are."""
    if values is None or isinstance(values, str):
        return _shown_text(values)
    kind = (values if isinstance(values, np.ndarray) else np.asarray(values)).dtype.kind
    if kind not in "OUS":
        return values
    array = np.asarray(values, dtype=object)
    if array.ndim != 1:
        return values
    codes, distinct = pd.factorize(array)
    escaped = [_shown_text(value) for value in distinct]
    if not any(isinstance(value, str) and shown != value for shown, value in zip(escaped, distinct)):
        return values
    shown = np.asarray(escaped + [None], dtype=object)[codes]
    missing = codes < 0
    shown[missing] = array[missing]  # None stays None, NaN NaN
    return shown


def _escape_shown_texts(data, layout):
    """The traces and the layout with the texts that plotly draws as HTML escaped (see the module's text)."""
    traces = list(data or [])
    for trace in traces:
        for prop in ("name", "x", "y"):
            if isinstance(trace, dict):
                value = trace.get(prop)
            else:
                value = trace[prop] if prop in trace else None
            if value is not None:
                trace[prop] = _shown_texts(value)
    for name, settings in layout.items():
        if name.startswith(("xaxis", "yaxis")) and isinstance(settings, dict) and settings.get("ticktext") is not None:
            layout[name] = {**settings, "ticktext": _shown_texts(settings["ticktext"])}
    return traces, layout


def figure_widget(data=None, layout=None) -> FigureWidget:
    """A ``FigureWidget`` of this module with ``data`` (traces) and ``layout`` (a
    dict or a ``go.Layout``), in the plotly template of the notebook's theme when
    the browser has reported it (made with it: no second template to copy), and
    following the theme from then on.  The texts plotly draws as HTML are escaped."""
    dark = figuretheme.theme_watch().dark
    template = figuretheme.template_name(dark)
    if isinstance(layout, go.Layout):
        layout = layout.to_plotly_json()
    layout = dict(layout or {})
    data, layout = _escape_shown_texts(data, layout)
    if template is not None:
        layout = {**layout, "template": template}
    return figuretheme.follow_theme(FigureWidget(data=data, layout=layout), made_dark=dark)
