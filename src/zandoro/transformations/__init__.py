"""The transformation forms of zandoro and the building blocks they are made of.

Every class a form or a caller needs is re-exported here by name; a new module
adds its import line below.
"""

from zandoro.transformations.fieldpicker import ColumnsSelector
from zandoro.transformations.groundparts import (
    SelectorGroupMixin,
    SelectorMixin,
    SingleColumnSelector,
    ValueSelector,
)
from zandoro.transformations.headerscrub import CleanColumnNames
from zandoro.transformations.relabeler import (
    RenameColumnQuickAccess,
    RenameColumnTransformation,
    RenameMultipleColumnsTransformation,
)
from zandoro.transformations.textsmith import StringTransformer

__all__ = [
    "CleanColumnNames",
    "ColumnsSelector",
    "RenameColumnQuickAccess",
    "RenameColumnTransformation",
    "RenameMultipleColumnsTransformation",
    "SelectorGroupMixin",
    "SelectorMixin",
    "SingleColumnSelector",
    "StringTransformer",
    "ValueSelector",
]
