"""The list of steps in the history panel of the main window: one widget for the whole
list, however long the history is.

``HistoryList`` holds the description of every step (the system's own HTML), oldest
first, in its synced trait ``rows``: a browser view made later (a page loaded again)
gets the whole list with the widget's state.  A change is sent as what changed only,
the custom message ``{"type": "history_rows", "keep": k, "rows": [...]}``: the browser
keeps its first ``k`` rows and adds ``rows`` after them (frontend/src/historylist.ts).
A new step adds one row, an undo drops the last one, an edited last step replaces it;
the rows before are neither sent nor drawn again.  How the revision goes with each
change (``"revision": n``) and a browser that cannot apply one asks for the whole state
is the revisioned list's (``_revisioned.RevisionedList``).  The page never writes
``rows`` nor ``revision``: a state update from it that does is not taken
(``zandoro._messages.KernelOwned``).
"""

from __future__ import annotations

import ipywidgets
from traitlets import List, Unicode

from zandoro._version import __widgets_version__

from ._revisioned import RevisionedList

__all__ = ["HistoryList", "ROWS_MESSAGE"]

ROWS_MESSAGE = "history_rows"


@ipywidgets.register
class HistoryList(RevisionedList):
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
    _kernel_owned = ("rows",)

    def show_rows(self, keep, added):
        """Keep the first ``keep`` rows and show ``added`` after them."""
        with self._sending:
            rows = self.rows
            if keep == len(rows) and not added:
                return
            del rows[keep:]
            rows.extend(added)
            self._send_change(ROWS_MESSAGE, keep=keep, rows=list(added))
