"""The box at the top of every view zandoro shows in a notebook.

``ViewBox`` is a ``VBox`` whose browser side is zandoro's own ("ZdoViewBoxModel" of
the module "zandoro", frontend/src/viewbox.ts): the page watches it with its kernel,
so once that kernel is gone (restarted, stopped, or the page's connection to it
ended) the whole view takes no input, the widget library's own boxes, tabs,
sliders and buttons inside it included, and says so in a line of text above its
content. A view drawn again later from the same model (another view of a cell's
output) is drawn that way at once.

The analysis views (``zandoro.lumaro.base``), the start view that displaying the
module shows and the window of a displayed frame all stand in one.
"""

from __future__ import annotations

import ipywidgets
from traitlets import Unicode

from zandoro._version import __widgets_version__

__all__ = ["ViewBox"]


@ipywidgets.register
class ViewBox(ipywidgets.VBox):
    """A ``VBox`` that says when its kernel is gone and then takes no input."""

    _model_name = Unicode("ZdoViewBoxModel").tag(sync=True)
    _view_name = Unicode("ZdoViewBoxView").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _view_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode(__widgets_version__).tag(sync=True)
    _view_module_version = Unicode(__widgets_version__).tag(sync=True)
