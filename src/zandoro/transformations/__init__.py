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
from zandoro.transformations.keepfields import SelectColumns
from zandoro.transformations.twinpurge import DropDuplicatesTransformer
from zandoro.transformations.gappurge import DropNaTransformation
from zandoro.transformations.longifier import MeltTransformation
from zandoro.transformations.widener import PivotTransformation
from zandoro.transformations.reorderer import MoveColumns, PositionSelector

__all__ = [
    "ColumnsSelector",
    "DropDuplicatesTransformer",
    "DropNaTransformation",
    "MeltTransformation",
    "MoveColumns",
    "PivotTransformation",
    "PositionSelector",
    "SelectColumns",
    "SelectorGroupMixin",
    "SelectorMixin",
    "SingleColumnSelector",
    "ValueSelector",
]
