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
from zandoro.transformations.dateparts import DatetimeAttributesTransformer
from zandoro.transformations.bucketeer import BinColumn
from zandoro.transformations.dummifier import OneHotEncoderTransformation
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
from zandoro.transformations.sievework import (
    ChoiceboxValueSelector,
    ConditionMixin,
    ConditionRow,
    ConditionSection,
    ContainsFilterTextfieldCondition,
    DatetimeTextfieldCondition,
    FilterTransformer,
    FormulaCondition,
    MultiColumnValuesCondition,
    SimpleDropdownDefaultCondition,
    SimpleTextfieldCondition,
    TextfieldSelector,
    TextfieldSelectorGroup,
)
from zandoro.transformations.rankorder import SortDimension, SortSection, SortTransformer
from zandoro.transformations.cellwriter import SetValuesTransformation

# Every class imported above, by name.
__all__ = sorted(name for name, value in list(globals().items()) if isinstance(value, type))
from zandoro.transformations.keepfields import SelectColumns
from zandoro.transformations.twinpurge import DropDuplicatesTransformer
from zandoro.transformations.gappurge import DropNaTransformation
from zandoro.transformations.longifier import MeltTransformation
from zandoro.transformations.widener import PivotTransformation
from zandoro.transformations.reorderer import MoveColumns, PositionSelector

from zandoro.transformations.resampler import ChangeDatetimeFrequency

from zandoro.transformations.ordinalizer import LabelEncoder

