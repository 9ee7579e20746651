"""The transformation forms of zandoro and the building blocks they are made of.

Every class a form or a caller needs is re-exported here by name; a new module
adds its import line below.
"""

from zandoro.transformations.dateparts import DatetimeAttributesTransformer
from zandoro.transformations.fieldpicker import ColumnsSelector
from zandoro.transformations.groundparts import (
    SelectorGroupMixin,
    SelectorMixin,
    SingleColumnSelector,
    ValueSelector,
)
from zandoro.transformations.resampler import ChangeDatetimeFrequency

__all__ = [
    "ChangeDatetimeFrequency",
    "ColumnsSelector",
    "DatetimeAttributesTransformer",
    "SelectorGroupMixin",
    "SelectorMixin",
    "SingleColumnSelector",
    "ValueSelector",
]
