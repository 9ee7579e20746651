"""The transformations the main window offers, one row each.

Each row is (display name, synonyms, dotted path of the transformation class,
keyword arguments the form is opened with). The main window's search finds a
row by its name or any synonym; a row whose module cannot be imported is not
listed. Every transformation adds its row here.
"""

from __future__ import annotations

TRANSFORMATIONS: list[tuple[str, tuple[str, ...], str, dict]] = [
    # Datetime forms; both take the keyword `column` when opened on one column.
    ("Extract datetime attributes",
     ("year", "month", "weekday", "day of week", "hour", "date parts"),
     "zandoro.transformations.dateparts.DatetimeAttributesTransformer", {}),
    ("Change datetime frequency",
     ("resample", "aggregate by time", "downsample", "upsample", "asfreq"),
     "zandoro.transformations.resampler.ChangeDatetimeFrequency", {}),
]
