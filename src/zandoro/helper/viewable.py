"""The base classes of zandoro's views.

A view draws itself into an outlet: a window, a side window, a tab of a tab
section, or anything else that offers ``set_title(title)`` and
``set_content(widget)`` (and, where it has them, ``show_view(view)`` and
``show()``).  ``render_in(outlet)`` remembers the outlet as ``outlet`` and calls
the hook ``render()``, which fills it through ``set_title`` and ``set_content``.
"""

from __future__ import annotations

import ipywidgets as widgets

from zandoro.helper import closing
from zandoro.helper.utils import VSpace


class Viewable:
    """Base class of the views.

    Keyword options: ``framekeeper`` (the data-frame manager the view works on),
    ``parent_tabs`` (the tab section of that frame) and ``outlet``; any other
    keyword is accepted and ignored, so that subclasses can pass their options
    on unchanged.
    """

    def __init__(self, framekeeper=None, outlet=None, parent_tabs=None, **kwargs):
        super().__init__()
        self.framekeeper = framekeeper
        self.outlet = outlet
        self.parent_tabs = parent_tabs
        self._title = ""
        self._content_widgets = []

    # ------------------------------------------------------------ showing

    def render(self):
        """Hook: fill the outlet with ``set_title`` and ``set_content``."""

    def render_in(self, outlet):
        """Show the view in ``outlet``; a tab section gets a new tab for it."""
        from zandoro.helper.tabsection import TabSection

        if isinstance(outlet, TabSection):
            outlet.add_tab(self)
            return
        self.outlet = outlet
        show_view = getattr(outlet, "show_view", None)
        if show_view is not None:
            show_view(self)
        self.render()
        show = getattr(outlet, "show", None)
        if show is not None:
            show()

    def set_title(self, title):
        """Set the title the outlet shows for this view."""
        self._title = title
        if self.outlet is not None:
            self.outlet.set_title(title)

    def set_content(self, *content):
        """Show the given widgets, in this order, in place of what the view showed before."""
        self._content_widgets = list(content)
        # Made for this showing only: the outlet closes it when the next content replaces it.
        box = closing.disposable(widgets.VBox(list(content)))
        box.add_class("zandoro-view-content")
        if self.outlet is not None:
            self.outlet.set_content(box)

    @property
    def spacer(self):
        """A new widget of vertical space between parts of a form."""
        return VSpace("lg")

    # ------------------------------------------------------------ hooks of outlets

    def get_exception_message(self, exception):
        """The view's own message (a widget) for a failed action, or None for the default display."""
        return None

    def df_did_change(self):
        """Called by a tab outlet after the managed frame changed; a plain view keeps what it shows."""

    def tab_got_selected(self):
        """Called by a tab outlet when the view's tab was selected."""


class TabViewable(Viewable):
    """Base class of the views shown as tabs of a frame's tab section.

    After the managed frame changed, the view renders itself again, so that it
    shows the current frame.
    """

    def df_did_change(self):
        if self.outlet is not None:
            self.render()
