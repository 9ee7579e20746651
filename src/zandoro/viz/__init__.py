"""Analysis views that open as tabs of a frame's tab section.

``RelateColumns`` shows how two columns of the managed frame relate.  Every
such view is an ``AnalysisTab``: it shows one analysis view of the manager's
current frame and builds it anew whenever the frame changes.
"""

from zandoro.viz._tab import AnalysisTab
from zandoro.viz.relate_columns import RelateColumns

__all__ = ["AnalysisTab", "RelateColumns"]
