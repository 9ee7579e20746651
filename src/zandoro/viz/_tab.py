"""The base of the analysis views shown as tabs."""

from __future__ import annotations

import html

from zandoro.helper.utils import log_error, notification
from zandoro.helper.viewable import TabViewable


class AnalysisTab(TabViewable):
    """A tab that shows one analysis view of the manager's current frame.

    Subclasses give ``title()`` and ``build(df)`` (the view of the frame ``df``,
    built with ``analysis_options()``).  ``render`` shows it; after every change
    of the managed frame the tab renders again, so it always shows the current
    frame.  A view that fails to build shows the error in the tab.
    """

    def __init__(self, framekeeper=None, parent_tabs=None, **kwargs):
        super().__init__(framekeeper=framekeeper, parent_tabs=parent_tabs, **kwargs)
        kwargs.pop("outlet", None)
        self._options = kwargs

    def title(self):
        raise NotImplementedError(f"{type(self).__name__} does not define title")

    def build(self, df):
        raise NotImplementedError(f"{type(self).__name__} does not define build")

    def analysis_options(self):
        """The keyword options of the analysis view: the manager, the tab section and the view's own options."""
        return {**self._options, "framekeeper": self.framekeeper, "parent_tabs": self.parent_tabs}

    def render(self):
        self.set_title(self.title())
        try:
            content = self.build(self.framekeeper.get_current_df())
        except Exception as error:  # noqa: BLE001 - shown in the tab
            log_error("viz", type(self).__name__, "analysis tab failed", error=error)
            content = notification(
                f"<b>{html.escape(self.title(), quote=False)} could not be shown.</b><br>"
                f"{html.escape(type(error).__name__, quote=False)}: {html.escape(str(error), quote=False)}",
                type="error",
            )
        self.set_content(content)
