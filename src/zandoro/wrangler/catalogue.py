"""The transformations the main window offers, one row each.

Each row is (display name, synonyms, dotted path of the transformation class,
keyword arguments the form is opened with). The main window's search finds a
row by its name or any synonym; a row whose module cannot be imported is not
listed. Every transformation adds its row here.
"""

from __future__ import annotations

TRANSFORMATIONS: list[tuple[str, tuple[str, ...], str, dict]] = [
    # Reshaping and clean-up.  Melt and move take the keyword `column` when
    # opened on one column; the others accept and ignore it.
    ("Select or drop columns", ("keep", "delete columns"), "zandoro.transformations.keepfields.SelectColumns", {}),
    ("Drop duplicates", ("dedupe", "distinct"), "zandoro.transformations.twinpurge.DropDuplicatesTransformer", {}),
    ("Drop missing values", ("dropna", "remove NaN"), "zandoro.transformations.gappurge.DropNaTransformation", {}),
    ("Unpivot / Melt wide to long format", ("melt", "unpivot"),
     "zandoro.transformations.longifier.MeltTransformation", {}),
    ("Pivot long to wide format", ("pivot", "unstack", "long to wide"),
     "zandoro.transformations.widener.PivotTransformation", {}),
    ("Change column order", ("move", "reorder"), "zandoro.transformations.reorderer.MoveColumns", {}),
]
