"""The transformations the main window offers, one row each.

Each row is (display name, synonyms, dotted path of the transformation class,
keyword arguments the form is opened with). The main window's search finds a
row by its name or any synonym; a row whose module cannot be imported is not
listed. Every transformation adds its row here.
"""

from __future__ import annotations

TRANSFORMATIONS: list[tuple[str, tuple[str, ...], str, dict]] = [
    (
        "Bin column",
        ("bins", "binning", "bucket", "buckets", "bucketize", "discretize", "cut", "qcut", "quantiles",
         "intervals", "groups of numbers", "histogram bins"),
        "zandoro.transformations.bucketeer.BinColumn",
        {},
    ),
    (
        "Label encoding",
        ("label encoder", "factorize", "codes", "integer codes", "ordinal", "ordinal encoding", "encode",
         "categorical to numbers"),
        "zandoro.transformations.ordinalizer.LabelEncoder",
        {},
    ),
    (
        "One-hot encoding",
        ("one hot", "onehot", "dummies", "dummy variables", "get_dummies", "indicator columns", "encode"),
        "zandoro.transformations.dummifier.OneHotEncoderTransformation",
        {},
    ),
]
