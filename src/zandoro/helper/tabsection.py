"""The tab section of one managed data frame.

A ``TabSection`` is a row of tab headers (``zandoro.widgets.Tab``) above the
content of the selected tab.  Every tab is a tab outlet (``TabWindow``) that
shows one view: ``add_tab(view)`` builds the header, the content container and
the outlet, and renders the view into it; the outlet then asks the section to
register, select (``activate_tab``) and remove (``remove_tab``) it.

The section registers itself with the data-frame manager and passes the
manager's change notices on to its tabs: the selected tab at once, every other
tab when it is selected next, so that hidden tabs do not redraw after every step.
The manager's main window is the exception: the manager tells it itself.

A removed tab is closed for good: the widgets of its header, its outlet and its
view are closed (in the kernel and in the browser), except those that the section,
its manager or another displayed window still reach, such as a form that the
history keeps as a step.
"""

from __future__ import annotations

import ipywidgets as widgets

from zandoro.helper import closing
from zandoro.helper.panelports import TabWindow
from zandoro.helper.viewbox import ViewBox

ACTIVE_TAB_CLASS = "zandoro-active-tab"


def _index_of(items, item):
    for position, candidate in enumerate(items):
        if candidate is item:
            return position
    return -1


class TabSection(closing.WindowPart, ViewBox):
    """The tabs of one managed data frame; built with the data-frame manager. Shown on
    its own or in a window, it says when its kernel is gone (``ViewBox``)."""

    def __init__(self, framekeeper, **kwargs):
        super().__init__(**kwargs)
        self.add_class("zandoro-tab-section")
        self.framekeeper = framekeeper
        self.windows = []
        self.active_window = None
        self._outdated_windows = []
        self.tab_bar = widgets.HBox()
        self.tab_bar.add_class("zandoro-tab-bar")
        self.tab_content = widgets.VBox()
        self.tab_content.add_class("zandoro-tab-content")
        self.children = [self.tab_bar, self.tab_content]
        framekeeper.register_tab_section(self)

    def add_tab(self, view, closable=True):
        """Open ``view`` in a new tab, select it and return the tab outlet."""
        from zandoro.widgets import Tab

        tab = Tab(title="", closable=closable)
        content = widgets.VBox()
        content.add_class("zandoro-tab-window")
        window = TabWindow(tab_section=self, tab_viewable=view, tab=tab, outlet=content)
        tab.on_click(lambda _tab: self.activate_tab(window))
        tab.on_close(lambda _tab: window.hide())
        view.render_in(window)
        return window

    def register_window(self, window):
        """Add the tab of ``window`` to the section (once)."""
        if _index_of(self.windows, window) >= 0:
            return
        self.windows.append(window)
        self.tab_bar.children = [w.tab for w in self.windows]

    def activate_tab(self, window):
        """Select the tab of ``window`` and show its content."""
        self.register_window(window)
        self.active_window = window
        for w in self.windows:
            if w is window:
                w.tab.add_class(ACTIVE_TAB_CLASS)
            else:
                w.tab.remove_class(ACTIVE_TAB_CLASS)
        self.tab_content.children = [window.outlet]
        position = _index_of(self._outdated_windows, window)
        if position >= 0:
            del self._outdated_windows[position]
            window.df_did_change()
        window.tab_got_selected()

    def remove_tab(self, window):
        """Remove the tab of ``window``; when it was selected, its left neighbour (else the next) is selected."""
        position = _index_of(self.windows, window)
        if position < 0:
            return
        del self.windows[position]
        outdated = _index_of(self._outdated_windows, window)
        if outdated >= 0:
            del self._outdated_windows[outdated]
        window.tab.remove_class(ACTIVE_TAB_CLASS)
        self.tab_bar.children = [w.tab for w in self.windows]
        if self.active_window is window:
            self.active_window = None
            if self.windows:
                self.activate_tab(self.windows[max(position - 1, 0)])
            else:
                self.tab_content.children = []
        closing.close_widgets([window], keep=[self, *closing.displayed_roots()])

    def df_did_change(self):
        """The managed frame changed: the selected tab hears it now, the others once selected.
        The manager's main window heard it from the manager itself already."""
        main_window = getattr(self.framekeeper, "wrangler", None)
        for window in list(self.windows):
            if main_window is not None and window.tab_viewable is main_window:
                continue
            if window is self.active_window:
                window.df_did_change()
            elif _index_of(self._outdated_windows, window) < 0:
                self._outdated_windows.append(window)
