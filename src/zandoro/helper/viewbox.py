"""The box at the top of every view zandoro shows in a notebook.

``ViewBox`` is a ``VBox`` whose browser side is zandoro's own ("ZdoViewBoxModel" of
the module "zandoro", frontend/src/viewbox.ts): the page watches it with its kernel,
so once that kernel is gone (restarted, stopped, or the page's connection to it
ended) the whole view takes no input, the widget library's own boxes, tabs,
sliders and buttons inside it included, and says so in a line of text above its
content. A view drawn again later from the same model (another view of a cell's
output) is drawn that way at once.

A page that catches up with the kernel after the server dropped messages to it
(frontend/src/catchup.ts) asks a view box for the whole state of many widgets at
once (a custom message ``{"type": "states", "ask": key, "ids": [model ids]}``): the
box answers with one message ``{"type": "states", "ask": key, "states": {model id:
state}, "buffer_paths": [...]}`` and the binary parts, the state of each asked widget
the kernel still has, as the widget library's own answer to an ask for one model's
state holds it. One ask and one answer stand for a hundred asks and their answers.

The analysis views (``zandoro.lumaro.base``), the start view that displaying the
module shows and the window of a displayed frame all stand in one.
"""

from __future__ import annotations

import ipywidgets
from ipywidgets.widgets.widget import _instances, _remove_buffers
from traitlets import Unicode

from zandoro._messages import KernelOwned
from zandoro._version import __widgets_version__

__all__ = ["ViewBox", "STATES", "MOST_STATES"]

# The type of a page's ask for many widgets' states, and of the answer.
STATES = "states"
# The most widgets one ask may name (the page asks for a hundred at a time).
MOST_STATES = 1000


def _states(ask):
    """The answer to ``ask`` (the custom message's content), or None for an ask that
    is not well formed: the states of the asked widgets the kernel has, with their
    binary parts apart."""
    key, ids = ask.get("ask"), ask.get("ids")
    if not isinstance(key, str) or not isinstance(ids, list) or len(ids) > MOST_STATES:
        return None
    # (A copy: a cell running beside this on another thread may open or close widgets.)
    open_now = dict(_instances)
    states = {}
    for model_id in ids:
        widget = open_now.get(model_id) if isinstance(model_id, str) else None
        if widget is None or widget.comm is None:
            continue
        try:
            states[model_id] = widget.get_state()
        except Exception:  # noqa: BLE001 - a widget closed meanwhile: the page asks it on its own
            continue
    states, buffer_paths, buffers = _remove_buffers(states)
    return {"type": STATES, "ask": key, "states": states, "buffer_paths": buffer_paths}, buffers


@ipywidgets.register
class ViewBox(KernelOwned, ipywidgets.VBox):
    """A ``VBox`` that says when its kernel is gone and then takes no input.  (The
    names of its model and view are the kernel's: ``zandoro._messages.KernelOwned``.)"""

    _model_name = Unicode("ZdoViewBoxModel").tag(sync=True)
    _view_name = Unicode("ZdoViewBoxView").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _view_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode(__widgets_version__).tag(sync=True)
    _view_module_version = Unicode(__widgets_version__).tag(sync=True)

    def _handle_custom_msg(self, content, buffers):
        if isinstance(content, dict) and content.get("type") == STATES:
            answer = _states(content)
            if answer is not None:
                self.send(*answer)
            return
        super()._handle_custom_msg(content, buffers)
