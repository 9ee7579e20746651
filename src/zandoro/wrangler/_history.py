"""The list of steps in the history panel of the main window: one widget for the whole
list, however long the history is.

``HistoryList`` holds the description of every step (the system's own HTML), oldest
first, in its synced trait ``rows``: a browser view made later (a page loaded again)
gets the whole list with the widget's state.  A change is sent as what changed only,
the custom message ``{"type": "history_rows", "keep": k, "rows": [...]}``: the browser
keeps its first ``k`` rows and adds ``rows`` after them (frontend/src/historylist.ts).
A new step adds one row, an undo drops the last one, an edited last step replaces it;
the rows before are neither sent nor drawn again.  ``revision`` (synced too) counts the
changes and goes with each (``"revision": n``): a change applies to the rows of the
revision before its own, and a browser that cannot apply one (it missed a message: the
server drops messages beyond its rate limits) asks for the whole state, which the kernel
sends as it is when asked.  The page never writes ``rows`` nor ``revision``: a state
update from it that does is not taken (``zandoro._messages.KernelOwned``).
"""

from __future__ import annotations

import threading

import ipywidgets
from traitlets import Int, List, Unicode

from zandoro._messages import KernelOwned
from zandoro._version import __widgets_version__

__all__ = ["HistoryList", "ROWS_MESSAGE"]

ROWS_MESSAGE = "history_rows"


@ipywidgets.register
class HistoryList(KernelOwned, ipywidgets.DOMWidget):
    """The rows of the steps of a history, drawn by the browser without a widget per row."""

    _model_name = Unicode("ZdoHistoryListModel").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode(__widgets_version__).tag(sync=True)
    _view_name = Unicode("ZdoHistoryListView").tag(sync=True)
    _view_module = Unicode("zandoro").tag(sync=True)
    _view_module_version = Unicode(__widgets_version__).tag(sync=True)

    # The descriptions of the steps, oldest first.  Changed in place by ``show_rows``,
    # which sends the change itself: the widget library would send the whole list.
    rows = List(Unicode()).tag(sync=True)
    # How many changes ``show_rows`` sent; set by it alone, without an update of its own.
    revision = Int(0).tag(sync=True)

    _kernel_owned = ("rows", "revision")

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        # A change and the whole state the browser asked for go out one after the
        # other, each whole: a state never holds a change whose message comes after it.
        self._sending = threading.RLock()

    def show_rows(self, keep, added):
        """Keep the first ``keep`` rows and show ``added`` after them."""
        with self._sending:
            rows = self.rows
            if keep == len(rows) and not added:
                return
            del rows[keep:]
            rows.extend(added)
            revision = self.revision + 1
            self._trait_values["revision"] = revision  # sent with the change, not on its own
            self.send({"type": ROWS_MESSAGE, "revision": revision, "keep": keep, "rows": list(added)})

    def send_state(self, key=None):
        with self._sending:
            super().send_state(key)
