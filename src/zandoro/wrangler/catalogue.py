"""The transformations the main window offers, one row each.

Each row is (display name, synonyms, dotted path of the transformation class,
keyword arguments the form is opened with). The main window's search finds a
row by its name or any synonym; a row whose module cannot be imported is not
listed. Every transformation adds its row here.
"""

from __future__ import annotations

TRANSFORMATIONS: list[tuple[str, tuple[str, ...], str, dict]] = [
    (
        "Aggregate/Group by",
        ("groupby", "group by", "aggregate", "aggregation", "summarize", "summarise", "summary", "pivot table",
         "count", "sum", "mean", "average"),
        "zandoro.transformations.clusterfold.GroupbyWithMultiselect",
        {},
    ),
    (
        "Group by with column rename",
        ("groupby", "group by", "aggregate", "named aggregation", "rename", "result column name", "summarize"),
        "zandoro.transformations.clusterlabel.GroupbyWithRename",
        {},
    ),
]
