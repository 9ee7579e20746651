"""The transformations the main window offers, one row each.

Each row is (display name, synonyms, dotted path of the transformation class,
keyword arguments the form is opened with). The main window's search finds a
row by its name or any synonym; a row whose module cannot be imported is not
listed. Every transformation adds its row here.
"""

from __future__ import annotations

TRANSFORMATIONS: list[tuple[str, tuple[str, ...], str, dict]] = [
    ("String manipulations",
     ("split string", "find and replace", "replace text", "substring", "slice", "strip", "trim whitespace",
      "lowercase", "uppercase", "string length", "text"),
     "zandoro.transformations.textsmith.StringTransformer", {}),
    ("Rename column", ("rename", "column name"),
     "zandoro.transformations.relabeler.RenameColumnTransformation", {}),
    ("Rename multiple columns", ("rename columns", "rename column(s)", "column names"),
     "zandoro.transformations.relabeler.RenameMultipleColumnsTransformation", {}),
    ("Clean column names", ("snake case", "clean headers", "tidy column names", "lowercase column names"),
     "zandoro.transformations.headerscrub.CleanColumnNames", {}),
]
