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

The page may lack widgets the kernel opened: the server dropped the message that
opened them (a step made while a cell's output went over the server's limits opens the
widgets it shows during the flood).  The page then asks a view box for their openings
again (``{"type": "openings", "ask": key, "ids": [model ids]}``): those a state names,
of the box whose view holds that state's widget, and those the kernel's comm info
lists, of every view box.  The box answers ``{"type": "openings", "ask": key,
"states": {model id: state}, "buffer_paths": [...]}`` with the whole state of each
asked widget (the names of its model and view among it, which the page makes the model
from) and of every widget below it, so that the page makes a widget together with the
widgets its state names.  Only widgets of the box's own view are answered: those the
kernel still has open and reaches from the box through the states of the widgets of
``VIEW_MODULES`` (the widgets those states name are of the view, whatever their
module), or that the view holds for later (``zandoro.helper.closing.open_widgets_of``:
a side window's panels, shown once a form opens).  An ask is read strictly
(``zandoro._messages``): a key that is no text, ids that are not a list of texts or
more than ``MOST_STATES`` of them, and no answer goes.

The analysis views (``zandoro.lumaro.base``), the start view that displaying the
module shows and the window of a displayed frame all stand in one.
"""

from __future__ import annotations

import ipywidgets
from ipywidgets.widgets.widget import _instances, _remove_buffers
from traitlets import Unicode

from zandoro._messages import KernelOwned, Malformed, field, message_type, text, texts
from zandoro._version import __widgets_version__
from zandoro.helper import closing

__all__ = ["ViewBox", "STATES", "OPENINGS", "MOST_STATES"]

# The type of a page's ask for many widgets' states, and of the answer.
STATES = "states"
# The type of a page's ask for the openings of widgets it never got, and of the answer.
OPENINGS = "openings"
# The modules of the widgets through whose states a view is found (as the page finds it:
# frontend/src/catchup.ts): zandoro's and the widget library's.
VIEW_MODULES = frozenset({"zandoro", "@jupyter-widgets/base", "@jupyter-widgets/controls",
                          "@jupyter-widgets/output"})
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


def _named(widget):
    """The widgets the state of ``widget`` names: in its synced traits, and in the lists
    and maps in them (two levels down, as the page looks)."""
    found = []

    def look(value, depth):
        if isinstance(value, ipywidgets.Widget):
            found.append(value)
        elif depth > 0 and isinstance(value, (list, tuple)):
            for item in list(value):
                look(item, depth - 1)
        elif depth > 0 and isinstance(value, dict):
            for item in list(value.values()):
                look(item, depth - 1)

    for name in list(widget.keys):
        look(getattr(widget, name, None), 2)
    return found


def _below(roots, until=None):
    """{model id: widget} of the open widgets ``roots`` and the widgets below them (see
    the module's text), the roots among them; done once ``until`` (model ids) are all
    found, when given."""
    found, stack = {}, list(roots)
    while stack:
        widget = stack.pop()
        if widget.comm is None or widget.model_id in found:
            continue
        found[widget.model_id] = widget
        if until is not None and until <= found.keys():
            break
        if getattr(widget, "_model_module", None) in VIEW_MODULES:
            stack.extend(_named(widget))
    return found


def _openings(box, ask):
    """The answer of ``box`` to ``ask`` (the custom message's content), or None for an ask
    that is not well formed: the states of the asked widgets of the box's view and of the
    widgets below them, with their binary parts apart."""
    try:
        key = field(ask, "ask", text)
        ids = field(ask, "ids", texts)
    except Malformed:
        return None
    if len(ids) > MOST_STATES:
        return None
    # (A cell running beside this on another thread may change the view meanwhile: the
    # walks read each list as it is at that moment.)
    view = _below([box], until=set(ids))
    if not set(ids) <= view.keys():
        view = {**closing.open_widgets_of(box), **view}
    asked = [view[model_id] for model_id in dict.fromkeys(ids) if model_id in view]
    states = {}
    for model_id, widget in _below(asked).items():
        try:
            states[model_id] = widget.get_state()
        except Exception:  # noqa: BLE001 - a widget closed meanwhile: left out, as one the kernel closed
            continue
    states, buffer_paths, buffers = _remove_buffers(states)
    return {"type": OPENINGS, "ask": key, "states": states, "buffer_paths": buffer_paths}, buffers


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
        kind = message_type(content)
        if kind in (STATES, OPENINGS):
            answer = _states(content) if kind == STATES else _openings(self, content)
            if answer is not None:
                self.send(*answer)
            return
        super()._handle_custom_msg(content, buffers)
