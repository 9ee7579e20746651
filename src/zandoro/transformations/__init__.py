"""The transformation forms of zandoro and the building blocks they are made of.

Every class a form or a caller needs is re-exported here by name; a new module
adds its import line below.
"""

from zandoro.transformations.clusterfold import (
    CalculationSelector,
    GroupbyWithMultiselect,
    SimpleCalculation,
    SimpleCodeExporter,
)
from zandoro.transformations.clusterlabel import AggregationSelector, GroupbyWithRename
from zandoro.transformations.fieldpicker import ColumnsSelector
from zandoro.transformations.groundparts import (
    SelectorGroupMixin,
    SelectorMixin,
    SingleColumnSelector,
    ValueSelector,
)

__all__ = [
    "AggregationSelector",
    "CalculationSelector",
    "ColumnsSelector",
    "GroupbyWithMultiselect",
    "GroupbyWithRename",
    "SelectorGroupMixin",
    "SelectorMixin",
    "SimpleCalculation",
    "SimpleCodeExporter",
    "SingleColumnSelector",
    "ValueSelector",
]
