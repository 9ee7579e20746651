"""A list the kernel keeps for a browser view and changes by messages: the base of the
Code panel's lines (``_code.CodeText``) and the history's rows (``_history.HistoryList``).

The list is a synced trait, so a view made later (a page loaded again) gets it whole
with the widget's state.  A change is sent as what changed only, a custom message that
carries the revision it makes (``{"type": ..., "revision": n, ...}``): ``revision``
(synced too) counts the changes, and a change applies to the list of the revision
before its own.  A page that cannot apply one (it missed a message: the server drops
messages beyond its rate limits) asks for the whole state (the widget library's
"request_state"), which the kernel sends as it is when asked.  A change and the whole
state go out one after the other, each whole, under one lock: a state never holds a
change whose message comes after it, and a state read before a change (for an answer
sent later) never takes the change in.  The page never writes the list nor its
revision (``zandoro._messages.KernelOwned``).  The page's side is
frontend/src/revisioned.ts.
"""

from __future__ import annotations

import threading

import ipywidgets
from traitlets import Int

from zandoro._messages import KernelOwned

__all__ = ["RevisionedList"]


class RevisionedList(KernelOwned, ipywidgets.DOMWidget):
    """A widget whose list (a synced trait of the subclass) changes by ``_send_change``."""

    # How many changes ``_send_change`` sent; set by it alone, without an update of its own.
    revision = Int(0).tag(sync=True)
    _kernel_owned = ("revision",)

    def __init__(self, **kwargs):
        # Held while the list changes and its change goes out (a change may be made on a
        # form's worker thread), and while the whole state is read or goes out (the
        # first time as the widget opens).
        self._sending = threading.RLock()
        super().__init__(**kwargs)

    def _send_change(self, message_type: str, **change):
        """Sends the change just made to the list, with ``self._sending`` held by the
        caller since it read the list: the message ``message_type`` with the fields of
        ``change`` and the revision the change makes, which is the widget's now."""
        revision = self.revision + 1
        self._trait_values["revision"] = revision  # sent with the change, not on its own
        self.send({"type": message_type, "revision": revision, **change})

    def get_state(self, key=None):
        # The list and its revision are read together, and the list as it is now: a
        # change made later (in place) never reaches a state read before it, whenever
        # that state goes out.
        with self._sending:
            state = super().get_state(key)
            return {name: list(value) if isinstance(value, list) else value for name, value in state.items()}

    def send_state(self, key=None):
        with self._sending:
            super().send_state(key)
