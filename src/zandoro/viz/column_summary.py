"""The column summary as a tab."""

from __future__ import annotations

from zandoro.viz._tab import AnalysisTab


class ColumnSummary(AnalysisTab):
    """The summary of the column ``column`` of the managed frame, in a tab titled with the column's name.

    A column that the current frame no longer has shows the summary's notice
    that the column does not exist (anymore).
    """

    def __init__(self, column=None, framekeeper=None, parent_tabs=None, **kwargs):
        super().__init__(framekeeper=framekeeper, parent_tabs=parent_tabs, **kwargs)
        self.column = column

    def title(self):
        return str(self.column)

    def build(self, df):
        from zandoro.lumaro import corpus

        return corpus._column_summary(df, self.column, **self.analysis_options())
