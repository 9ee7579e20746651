"""The comparison of two columns as a tab."""

from __future__ import annotations

import html

from zandoro.helper.utils import notification
from zandoro.viz._tab import AnalysisTab


class RelateColumns(AnalysisTab):
    """How the column ``x`` (the feature) and the column ``y`` (the target) of the
    managed frame relate, in a tab titled "x vs y": the comparison of ``plot`` with
    ``x`` predicting ``y`` first.

    A column that the current frame no longer has is named in a notice instead.
    """

    def __init__(self, x=None, y=None, framekeeper=None, parent_tabs=None, **kwargs):
        super().__init__(framekeeper=framekeeper, parent_tabs=parent_tabs, **kwargs)
        self.x = x
        self.y = y

    def title(self):
        return f"{self.x} vs {self.y}"

    def build(self, df):
        from zandoro.lumaro import corpus

        missing = [column for column in (self.x, self.y) if column not in df.columns]
        if missing:
            names = " and ".join(f"'{html.escape(str(column), quote=False)}'" for column in missing)
            subject = "The column " + names + " does" if len(missing) == 1 else "The columns " + names + " do"
            return notification(f"{subject} not exist in the dataframe (anymore).", type="error")
        return corpus.plot(df, self.x, self.y, **self.analysis_options())
