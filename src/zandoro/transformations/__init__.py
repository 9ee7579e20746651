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
from zandoro.transformations.kindshift import (
    DtypeTransformer,
    ToIntegerTransformer,
    ToInteger32Transformer,
    ToInteger16Transformer,
    ToInteger8Transformer,
    ToUnsignedIntegerTransformer,
    ToUnsignedInteger32Transformer,
    ToUnsignedInteger16Transformer,
    ToUnsignedInteger8Transformer,
    ToFloatTransformer,
    ToFloat32Transformer,
    ToFloat16Transformer,
    ToBoolTransformer,
    ToCategoryTransformer,
    ToStringTransformer,
    ToObjectTransformer,
    ToDatetimeTransformer,
    ToTimedeltaTransformer,
)

__all__ = [
    "ColumnsSelector",
    "DtypeTransformer",
    "SelectorGroupMixin",
    "SelectorMixin",
    "SingleColumnSelector",
    "ToBoolTransformer",
    "ToCategoryTransformer",
    "ToDatetimeTransformer",
    "ToFloat16Transformer",
    "ToFloat32Transformer",
    "ToFloatTransformer",
    "ToInteger16Transformer",
    "ToInteger32Transformer",
    "ToInteger8Transformer",
    "ToIntegerTransformer",
    "ToObjectTransformer",
    "ToStringTransformer",
    "ToTimedeltaTransformer",
    "ToUnsignedInteger16Transformer",
    "ToUnsignedInteger32Transformer",
    "ToUnsignedInteger8Transformer",
    "ToUnsignedIntegerTransformer",
    "ValueSelector",
]
