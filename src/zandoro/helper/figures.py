"""The plotly figures of the analysis views.

``figure_widget(data, layout)`` makes the figure of a view: a ``FigureWidget``
of this module (plotly's ``FigureWidget`` with all its Python API) in the plotly
template of the notebook's theme, following the theme afterwards
(zandoro.helper.figuretheme).

Where the browser's code comes from: a plotly ``FigureWidget`` carries plotly's
JavaScript module (about 5 MB) in its state, so the browser receives it and runs
it again for every figure, most of a second each. This package's JupyterLab
extension ships a copy of that module, named after its content
(``static/plotly-widget-<first 16 hex digits of its SHA-256>.js``, see
cmake/ZandoroFrontend.cmake), and the figures of this module carry a few lines
that import the copy from the server instead: the page loads and runs it once,
and the browser caches the file. The kernel looks for the copy of its own
plotly's module among the installed JupyterLab extensions; when there is none
(a plotly other than the one the package was built with), the figures carry
plotly's module as plotly's own figures do. When a page cannot load the copy
(its server has none, or no JupyterLab page serves it), the figure asks the
kernel for plotly's module, which it then sends in the figure's state, and the
kernel's later figures carry it from the start.
"""

from __future__ import annotations

import hashlib
import json
from pathlib import Path

from zandoro import _figurewarm

# The figure widget may be loading on a background thread: plotly is imported
# once it has loaded, never beside it.
_figurewarm.wait()

import plotly  # noqa: E402
import plotly.graph_objects as go  # noqa: E402

from zandoro.helper import figuretheme  # noqa: E402

# The custom message by which a figure's page asks for plotly's module.
MODULE_WANTED = "zandoro_plotly_module_wanted"
# The extension's folder of files, under the JupyterLab extensions' URL.
EXTENSION_FILES = "zandoro/static"

# What the browser runs for a figure whose module comes from the server: it
# imports the copy (once per page: a module is loaded once per URL) and makes
# plotly's widget of it; when the copy cannot be loaded, it asks the kernel for
# plotly's module, whose arrival in the state replaces this one.
_LOADER = """\
const FILE = %(file)s;
export default async () => {
  let plotly;
  try {
    const config = JSON.parse(document.getElementById("jupyter-config-data").textContent);
    const base = config.fullLabextensionsUrl.replace(/\\/+$/, "");
    plotly = await import(new URL(`${base}/${FILE}`, document.baseURI).href);
  } catch (error) {
    console.warn(`zandoro: plotly's figure module is not served here (${error}); the kernel sends it`);
    return { initialize({ model }) { model.send({ type: %(message)s }); }, render() {} };
  }
  return plotly.default();
};
"""


def plotly_module_path() -> Path:
    """plotly's JavaScript module of its figure widget (what plotly's figures carry)."""
    return Path(plotly.__file__).parent / "package_data" / "widgetbundle.js"


def served_module_file(module: Path | None = None) -> str | None:
    """The path, under the JupyterLab extensions' URL, of the extension's copy of
    plotly's module ``module`` (the installed plotly's by default), or None when
    no installed JupyterLab extension folder of this package has one."""
    try:
        from jupyter_core.paths import jupyter_path

        digest = hashlib.sha256((module or plotly_module_path()).read_bytes()).hexdigest()[:16]
    except (ImportError, OSError):
        return None
    name = f"plotly-widget-{digest}.js"
    for folder in jupyter_path("labextensions"):
        if (Path(folder) / EXTENSION_FILES / name).is_file():
            return f"{EXTENSION_FILES}/{name}"
    return None


def loader(file: str) -> str:
    """The module a figure carries to load plotly's module from ``file`` (a path
    under the JupyterLab extensions' URL)."""
    return _LOADER % {"file": json.dumps(file), "message": json.dumps(MODULE_WANTED)}


def _plotly_module() -> str:
    return plotly_module_path().read_text(encoding="utf-8")


def _first_module() -> str:
    served = served_module_file()
    return loader(served) if served is not None else _plotly_module()


class FigureWidget(go.FigureWidget):
    """plotly's ``FigureWidget`` whose browser code comes from the copy the
    package's JupyterLab extension serves, when there is one (see the module)."""

    _esm = _first_module()

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.on_msg(_module_wanted)


def _module_wanted(figure, content, buffers):
    if not (isinstance(content, dict) and content.get("type") == MODULE_WANTED):
        return
    module = _plotly_module()
    FigureWidget._esm = module  # the kernel's later figures carry it from the start
    figure._esm = module


def figure_widget(data=None, layout=None) -> FigureWidget:
    """A ``FigureWidget`` of this module with ``data`` (traces) and ``layout`` (a
    dict or a ``go.Layout``), in the plotly template of the notebook's theme when
    the browser has reported it (made with it: no second template to copy), and
    following the theme from then on."""
    dark = figuretheme.theme_watch().dark
    template = figuretheme.template_name(dark)
    if template is not None:
        if isinstance(layout, go.Layout):
            layout = layout.to_plotly_json()
        layout = {**(layout or {}), "template": template}
    return figuretheme.follow_theme(FigureWidget(data=data, layout=layout), made_dark=dark)
