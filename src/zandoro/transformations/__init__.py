"""The transformation forms of zandoro and the building blocks they are made of.

Every class a form or a caller needs is re-exported here by name; a new module
adds its import line below.
"""

from zandoro.transformations.bucketeer import BinColumn
from zandoro.transformations.dummifier import OneHotEncoderTransformation
from zandoro.transformations.fieldpicker import ColumnsSelector
from zandoro.transformations.groundparts import (
    SelectorGroupMixin,
    SelectorMixin,
    SingleColumnSelector,
    ValueSelector,
)
from zandoro.transformations.ordinalizer import LabelEncoder

__all__ = [
    "BinColumn",
    "ColumnsSelector",
    "LabelEncoder",
    "OneHotEncoderTransformation",
    "SelectorGroupMixin",
    "SelectorMixin",
    "SingleColumnSelector",
    "ValueSelector",
]
