"""Questions about what an Arrow column holds: values without a hash, a NaN held as a value.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from zandoro.arrow.kinds import CONTAINER, FLOAT, arrow_kind
from zandoro.arrow.memo import BufferMemo

# What pandas infers for an object column whose values all have a hash.
_HASHABLE_INFERRED = frozenset({
    "string", "bytes", "integer", "floating", "mixed-integer-float", "boolean", "empty", "decimal", "datetime",
    "datetime64", "date", "time", "timedelta", "timedelta64",
})


def holds_values_without_hash(series: pd.Series) -> bool:
    """Whether ``series`` holds values that cannot be grouped, counted or compared
    for duplicates: lists, dicts, sets and the like in an object column, or an
    Arrow list, struct or map column (pyarrow hashes none of them, whatever they
    hold).  The kind pandas infers clears the usual object columns at once; the
    others are looked at value by value, natively."""
    kind = arrow_kind(series.dtype)
    if kind is not None:
        return kind == CONTAINER
    if not (isinstance(series.dtype, np.dtype) and series.dtype.kind == "O"):
        return False
    if pd.api.types.infer_dtype(series, skipna=True) in _HASHABLE_INFERRED:
        return False
    from zandoro.lumaro.tally import hashable_form

    try:
        return hashable_form(series) is not series
    except TypeError:  # a value without a hash and without a hashable form
        return True


def first_without_hash(df: pd.DataFrame, columns):
    """The first label of ``columns`` (labels of ``df``) whose column in ``df`` holds values without a hash
    (``holds_values_without_hash``), or None.  Labels ``df`` lacks, and labels it
    repeats (no one column), are passed over: other checks name them."""
    for column in columns:
        if column not in df.columns:
            continue
        series = df[column]
        if isinstance(series, pd.Series) and holds_values_without_hash(series):
            return column
    return None


def arrow_values(series):
    """The values of an Arrow-backed column as Arrow holds them (a dictionary decoded)."""
    return _dictionary_decoded(series.array.__arrow_array__())  # pandas' own chunks, no copy


def _dictionary_decoded(data):
    """``data`` (pyarrow chunks), a dictionary decoded."""
    import pyarrow.types as t

    return data.cast(data.type.value_type) if t.is_dictionary(data.type) else data


def _learn_nan(data) -> bool:
    import pyarrow.compute as pc

    return bool(pc.any(pc.is_nan(_dictionary_decoded(data))).as_py())


# Whether an Arrow float array holds a NaN as a value, read once for its buffers.
_nan_held = BufferMemo(_learn_nan)


def holds_nan(series) -> bool:
    """Whether ``series`` is an Arrow float column (a dictionary of floats too) that holds a NaN as a value.
    Every step and view asks it of the columns they read: the values are read the first time only, and the
    answer is kept while the column's buffers live (``arrow.memo``)."""
    if not isinstance(series, pd.Series) or arrow_kind(series.dtype) != FLOAT or len(series) == 0:
        return False
    return _nan_held(series.array.__arrow_array__())
