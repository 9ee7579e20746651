"""Values of Arrow columns that pandas holds otherwise without Arrow.

Arrow keeps a NaN held as a value in a float column apart from a missing value
(null): a parquet or feather file written by an Arrow writer holds such values,
and ``read_parquet(dtype_backend="pyarrow")`` gives them as they are, where
``isna()`` calls them present.  Without Arrow, pandas holds both as NaN, one
missing value.  Every judge, form and view takes such a NaN as missing, and the
code a step writes says so, as it reads the column as its counterpart
(``arrow.counterparts.counterpart``: a float column of numpy):

``holds_nan(series)``
    whether ``series`` is an Arrow float column that holds a NaN as a value.
``missing(series)``
    ``series.isna()``, with such a NaN missing too: what the column without
    Arrow calls missing.
``has_missing(series)``
    whether ``missing(series)`` holds anywhere.
``held_has_missing(series)``
    the same of the held form of a column pandas cannot compute on
    (``arrow.held.held_form``), read from its Arrow arrays without
    making that form (Python's objects, for some types).
``nan_columns(df, labels=None)``
    the labels (of ``labels``, else of every column) whose column holds NaN.
``nan_reading(df, labels=None)``
    the code that reads those columns as their counterparts before a step
    computes on them: ``".astype({'score': 'float64'})"``, or "" when no
    column holds a NaN.
``nan_read(df, labels=None)``
    ``df`` read so (those columns as their counterparts).
``column_reading(series)``
    the same for one column: ``".astype('float64')"`` or "".
``nan_as_missing(data)``
    a frame or column as the views read it: such NaN made missing values
    (null), each column's type kept; ``data`` itself when it holds none.

What a step writes into an Arrow column, and how a value typed is judged: ``arrow.written``.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from zandoro._literals import code_literal
from zandoro.arrow.counterparts import (
    counterpart_dtype, dictionary_codes, dictionary_folds, dictionary_values_code, held_dictionary
)
from zandoro.arrow.kinds import arrow_kind, arrow_type, computes, is_arrow_dictionary
from zandoro.arrow.predicates import arrow_values as _values
from zandoro.arrow.predicates import holds_nan


def _nan_mask(series) -> np.ndarray:
    import pyarrow.compute as pc

    return pc.fill_null(pc.is_nan(_values(series)), False).to_numpy(zero_copy_only=False)


def missing(series) -> pd.Series:
    """Where ``series`` holds a missing value, a NaN held as a value in an Arrow float column among them, and a
    null or NaN stored as an entry of an Arrow dictionary (``arrow.counterparts.dictionary_folds``)."""
    if dictionary_folds(series):
        return pd.Series(dictionary_codes(series)[0] < 0, index=series.index, name=series.name)
    found = series.isna()
    if not holds_nan(series):  # known once for the column's buffers: no mask of NaN to make
        return found
    return found | _nan_mask(series)


def has_missing(series) -> bool:
    """Whether ``series`` holds a missing value, a NaN held as a value in an Arrow float column among them."""
    dtype = series.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        return False  # numpy's whole numbers and booleans hold no missing value: no pass over the column
    if bool(series.isna().to_numpy().any()) or holds_nan(series):
        return True
    return dictionary_folds(series) and bool((dictionary_codes(series)[0] < 0).any())


def held_has_missing(series) -> bool:
    """``has_missing(held_form(series))`` (``arrow.held.held_form``: a column pandas cannot compute on in a
    type it can, for some types Python's objects), read from the column's own Arrow arrays without making that
    form: their nulls, and a NaN held as a value where the held form calls it missing."""
    pa_type = arrow_type(series.dtype)
    if pa_type is None or computes(series.dtype):
        return has_missing(series)
    import pyarrow as pa
    import pyarrow.types as t

    chunks = series.array.__arrow_array__().chunks

    def column_of(arrays, type_):
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(arrays, type=type_)), copy=False)

    if isinstance(pa_type, pa.BaseExtensionType):
        # Held as the values it is stored as (Python's objects of those values for Arrow's own extension types).
        return has_missing(column_of([chunk.storage for chunk in chunks], pa_type.storage_type))
    if t.is_dictionary(pa_type) and (t.is_string_view(pa_type.value_type) or t.is_binary_view(pa_type.value_type)):
        # Held as a dictionary of texts or bytes: its missing indices, and the rows whose entry is a null.
        if has_missing(series):
            return True
        if not any(chunk.dictionary.null_count for chunk in chunks):
            return False
        return bool((dictionary_codes(series)[0] < 0).any())
    if t.is_run_end_encoded(pa_type) and computes(pd.ArrowDtype(pa_type.value_type)):
        # Held decoded: the values of the runs within each chunk, each at least once in the column.
        return has_missing(column_of([_run_values(chunk) for chunk in chunks], pa_type.value_type))
    if t.is_float16(pa_type):
        return has_missing(series)  # held as float32, which keeps every NaN and null
    # Held as Python's objects (pyarrow's own reading, a dictionary or runs decoded first), or cast without a loss.
    return any(_read_missing_in(chunk) for chunk in chunks)


def _run_values(chunk):
    """The values of the runs of a run-end encoded array that its rows use (an array may be a slice of its runs)."""
    return chunk.values.slice(chunk.find_physical_offset(), chunk.find_physical_length())


def _read_missing_in(array) -> bool:
    """Whether pyarrow reads a value of ``array`` (one chunk) as Python's None or a float NaN."""
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.types as t

    pa_type = array.type
    if isinstance(pa_type, pa.BaseExtensionType):
        return _read_missing_in(array.storage)
    if t.is_run_end_encoded(pa_type):
        return _read_missing_in(_run_values(array))
    if array.null_count:
        return True
    if t.is_dictionary(pa_type) or t.is_union(pa_type) or t.is_floating(pa_type):
        return bool(pc.any(_read_missing(array)).as_py())
    return False


def _read_missing(array):
    """Where pyarrow reads a value of ``array`` (one chunk) as Python's None or a float NaN: a boolean array
    without nulls, made from the array's nulls, its floats and the values a dictionary, runs or a union choose."""
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.types as t

    pa_type = array.type
    if isinstance(pa_type, pa.BaseExtensionType):
        return _read_missing(array.storage)
    if t.is_dictionary(pa_type):
        return pc.fill_null(pc.take(_read_missing(array.dictionary), array.indices), True)
    if t.is_run_end_encoded(pa_type):
        runs = pa.RunEndEncodedArray.from_arrays(array.run_ends, _read_missing(array.values))
        return pc.run_end_decode(runs.slice(array.offset, len(array)))
    if t.is_union(pa_type):
        # Each row holds the value of one child: at its own row of a sparse union's child, at its offset in a
        # dense union's.  (pyarrow's own type_codes and offsets start at the buffers' start, not the array's.)
        buffers = array.buffers()
        codes = pa.Array.from_buffers(pa.int8(), len(array), [None, buffers[1]], offset=array.offset)
        dense = pa_type.mode == "dense"
        offsets = pa.Array.from_buffers(pa.int32(), len(array), [None, buffers[2]], offset=array.offset) if dense \
            else None
        found = pc.is_null(codes)  # none, to begin with
        for position, code in enumerate(pa_type.type_codes):
            chosen = pc.equal(codes, pa.scalar(code, pa.int8()))
            child = _read_missing(array.field(position))
            if dense:
                if len(child) == 0:
                    continue
                child = pc.take(child, pc.if_else(chosen, offsets, pa.scalar(0, pa.int32())))
            found = pc.or_(found, pc.and_(chosen, child))
        return found
    missing = pc.is_null(array)
    if t.is_floating(pa_type):
        missing = pc.or_(missing, pc.fill_null(pc.is_nan(array), False))
    return missing


def read_otherwise(series) -> bool:
    """Whether the code of a step reads ``series`` otherwise than pandas holds it, before it compares, counts or
    groups its values: an Arrow float column that holds NaN as a value, an Arrow dictionary that stores a null, a
    NaN or a value twice among its entries (``arrow.counterparts.dictionary_folds``)."""
    return isinstance(series, pd.Series) and (holds_nan(series) or dictionary_folds(series))


def reading_dtype_code(series) -> str:
    """The code of the dtype a step's code reads ``series`` as (``read_otherwise``): its counterpart's dtype
    (``'float64'``), where such a NaN is a missing value; for an Arrow dictionary the values its rows hold
    (``arrow.counterparts.dictionary_values_code``), which pandas' own cast to a categorical fails on."""
    code = dictionary_values_code(series)
    return code if code is not None else code_literal(str(counterpart_dtype(series)))


def _reading_dtype(series):
    """The dtype of ``reading_dtype_code(series)``."""
    if is_arrow_dictionary(series.dtype):
        pa_type = arrow_type(series.dtype)
        if arrow_kind(series.dtype) == "float":
            return np.dtype(pa_type.value_type.to_pandas_dtype())
        return pd.ArrowDtype(pa_type.value_type)
    return counterpart_dtype(series)


def nan_columns(df, labels=None) -> list:
    """The labels of ``labels`` (of every column of ``df`` when None) whose column a step reads otherwise
    (``read_otherwise``: it holds NaN as a value, or is a dictionary of such entries).  Labels ``df`` lacks, and
    labels it repeats, are passed over."""
    if labels is None:
        labels = list(df.columns)
    found = []
    for label in labels:
        if label in found or label not in df.columns:
            continue
        column = df[label]
        if read_otherwise(column):
            found.append(label)
    return found


def nan_reading(df, labels=None) -> str:
    """``.astype({...})`` of the columns of ``nan_columns(df, labels)`` to the dtypes they are read as
    (``reading_dtype_code``: their counterparts' dtypes, which hold such a NaN as a missing value): what a step's
    code reads ``df`` through (empty without such columns)."""
    casts = [f"{code_literal(label)}: {reading_dtype_code(df[label])}" for label in nan_columns(df, labels)]
    return ".astype({" + ", ".join(casts) + "})" if casts else ""


def nan_read(df, labels=None):
    """``df`` read as ``nan_reading(df, labels)`` reads it (each such column as its counterpart, where a NaN held as a
    value is missing); ``df`` itself without such columns."""
    casts = {label: _reading_dtype(df[label]) for label in nan_columns(df, labels)}
    return df.astype(casts) if casts else df


def column_reading(series) -> str:
    """``.astype('float64')`` (``reading_dtype_code``) for a column a step reads otherwise (``read_otherwise``),
    else "": what code appends to the column to read such a NaN as missing (``df['score'].astype('float64').isna()``)."""
    if not read_otherwise(series):
        return ""
    return f".astype({reading_dtype_code(series)})"


def _nulled_chunk(chunk):
    """An Arrow float array ``chunk`` with each NaN made a null: its values buffer shared, a new validity
    bitmap (where it is valid and holds no NaN); None where its buffers are not laid out so."""
    import pyarrow as pa
    import pyarrow.compute as pc

    buffers = chunk.buffers()
    if len(buffers) != 2 or buffers[1] is None:
        return None
    valid = pc.invert(pc.fill_null(pc.is_nan(chunk), True))
    if valid.offset != 0:
        return None
    width = chunk.type.bit_width // 8
    values = buffers[1].slice(chunk.offset * width, len(chunk) * width)
    return pa.Array.from_buffers(chunk.type, len(chunk), [valid.buffers()[1], values])


def _nulled(series) -> pd.Series:
    """``series`` (an Arrow float column) with each NaN held as a value made a missing value, its type kept.
    A column of floats keeps its values where they lie (only the validity bitmaps are new): a copy of a long
    column took up to a second at 10**7 rows in a row of column summaries, the bitmaps a few hundredths."""
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.types as t

    values = _values(series)
    nulled = None
    if not t.is_dictionary(arrow_type(series.dtype)):
        chunks = [_nulled_chunk(chunk) if len(chunk) else chunk for chunk in values.chunks]
        if all(chunk is not None for chunk in chunks):
            nulled = pa.chunked_array(chunks, type=values.type)
    if nulled is None:
        nulled = pc.if_else(pc.is_nan(values), pa.scalar(None, values.type), values)
    return pd.Series(pd.arrays.ArrowExtensionArray(nulled).astype(series.dtype), index=series.index, name=series.name)


def nan_as_missing(data):
    """``data`` (a frame or a column) as the views read it: an Arrow float column that holds NaN as a value with
    those NaN made missing values (its type kept), as its counterpart holds them, and an Arrow dictionary as the
    values its rows hold (``_view_read``).  ``data`` itself when it holds none, else a shallow copy; nothing is
    changed in ``data``."""
    if isinstance(data, pd.Series):
        return _view_read(data)
    if not isinstance(data, pd.DataFrame):
        return data
    columns = [data.iloc[:, i] for i in range(data.shape[1])]
    read = [_view_read(column) for column in columns]
    positions = [i for i, column in enumerate(columns) if read[i] is not column]
    if not positions:
        return data
    frame = data.copy(deep=False)
    for position in positions:
        frame.isetitem(position, read[position])
    return frame


def _view_read(series):
    """``series`` as the views read it (``nan_as_missing``); ``series`` itself where nothing changes: an Arrow
    dictionary as the values its rows hold (``arrow.counterparts.held_dictionary``: no count of an entry no row
    holds, a null or NaN stored as an entry missing, a value stored twice one value)."""
    if is_arrow_dictionary(series.dtype) and computes(series.dtype):
        return held_dictionary(series)
    return _nulled(series) if holds_nan(series) else series
