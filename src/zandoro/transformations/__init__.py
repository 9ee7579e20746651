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

__all__ = [
    "ColumnsSelector",
    "SelectorGroupMixin",
    "SelectorMixin",
    "SingleColumnSelector",
    "ValueSelector",
]
