"""Analysis views that open as tabs of a frame's tab section.

``ColumnSummary`` shows the summary of one column of the managed frame and
``RelateColumns`` how two of its columns relate.  Every such view is an
``AnalysisTab``: it shows one analysis view of the manager's current frame and
builds it anew whenever the frame changes.
"""

from zandoro.viz._tab import AnalysisTab
from zandoro.viz.column_summary import ColumnSummary
from zandoro.viz.relate_columns import RelateColumns

__all__ = ["AnalysisTab", "ColumnSummary", "RelateColumns"]
