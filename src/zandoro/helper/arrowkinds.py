"""What a column backed by Arrow holds, in the terms the checks use for the others.

Frames read with ``read_csv(engine="pyarrow")``, ``dtype_backend="pyarrow"`` or
from parquet hold ``pd.ArrowDtype`` columns: dates as ``date32``, times of day as
``time32``, texts as ``string`` or ``dictionary``, and so on.  A form judges such a
column by what it holds, exactly as the column pandas would give without Arrow:

``arrow_kind(dtype)``
    ``None`` for a column not backed by Arrow, else one of the kinds below (a
    ``dictionary`` column is of the kind of its values; ``is_arrow_dictionary``
    tells it apart).
``counterpart(series)``
    the same values in the dtype pandas gives without Arrow (numpy where it can
    hold them with their missing values, else pandas' nullable or object dtypes):
    the column a check of the numpy world judges in the Arrow column's place.
``counterpart_dtype(series)``
    the dtype of ``counterpart(series)``, without converting the column: what
    generated code casts an Arrow column to (``.astype(...)``) so that pandas
    computes on it as on the column without Arrow.
``holds_values_without_hash(series)``
    whether a column holds lists, dicts, sets and the like, which nothing can
    group, count or compare for duplicates: an object column of them, or any
    Arrow list, struct or map column.
``first_without_hash(df, columns)``
    the first of ``columns`` (labels of ``df``) that holds such values, or None:
    what the forms that group, count or compare values refuse by name.

The default ``str`` dtype of pandas is stored in Arrow too, but it is pandas' own
text dtype, not an ``ArrowDtype``: it is no Arrow column here.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

# The kinds, by what the values mean to a form.
BOOLEAN = "boolean"
INTEGER = "integer"  # signed whole numbers
UNSIGNED = "unsigned"
FLOAT = "float"
DECIMAL = "decimal"  # exact decimal numbers (decimal.Decimal)
DATE = "date"  # calendar days (date32, date64)
TIMESTAMP = "timestamp"  # points in time, with or without a time zone
DURATION = "duration"
TIME = "time"  # times of day (time32, time64)
TEXT = "text"
BYTES = "bytes"
CONTAINER = "container"  # lists, structs and maps
NULL = "null"  # a column of missing values only
OTHER = "other"

# Kinds that hold dates or points in time, and those a number form reads as numbers.
DATETIME_KINDS = frozenset({DATE, TIMESTAMP})
NUMBER_KINDS = frozenset({INTEGER, UNSIGNED, FLOAT, DECIMAL})


def arrow_type(dtype):
    """The ``pyarrow.DataType`` behind ``dtype``, or ``None`` when it is no ``pd.ArrowDtype``."""
    if isinstance(dtype, pd.ArrowDtype):
        return dtype.pyarrow_dtype
    return None


def _kind_of_type(pa_type) -> str:
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        return _kind_of_type(pa_type.value_type)
    checks = (
        (t.is_boolean, BOOLEAN),
        (t.is_signed_integer, INTEGER),
        (t.is_unsigned_integer, UNSIGNED),
        (t.is_floating, FLOAT),
        (t.is_decimal, DECIMAL),
        (t.is_date, DATE),
        (t.is_timestamp, TIMESTAMP),
        (t.is_duration, DURATION),
        (t.is_time, TIME),
        (_is_text_type, TEXT),
        (_is_bytes_type, BYTES),
        (_is_container_type, CONTAINER),
        (t.is_null, NULL),
    )
    for check, kind in checks:
        if check(pa_type):
            return kind
    return OTHER


def _is_text_type(pa_type) -> bool:
    import pyarrow.types as t

    return t.is_string(pa_type) or t.is_large_string(pa_type) or getattr(t, "is_string_view", lambda _: False)(pa_type)


def _is_bytes_type(pa_type) -> bool:
    import pyarrow.types as t

    return (
        t.is_binary(pa_type)
        or t.is_large_binary(pa_type)
        or t.is_fixed_size_binary(pa_type)
        or getattr(t, "is_binary_view", lambda _: False)(pa_type)
    )


def _is_container_type(pa_type) -> bool:
    import pyarrow.types as t

    return t.is_nested(pa_type)


def arrow_kind(dtype) -> str | None:
    """The kind of values an Arrow-backed dtype holds, or ``None`` for any other dtype."""
    pa_type = arrow_type(dtype)
    return None if pa_type is None else _kind_of_type(pa_type)


def is_arrow_dictionary(dtype) -> bool:
    """Whether ``dtype`` is an Arrow ``dictionary`` (Arrow's categorical)."""
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return False
    import pyarrow.types as t

    return t.is_dictionary(pa_type)


def _counterpart_array(pa_type, values: pd.Series) -> pd.Series:
    """``values`` (Arrow-backed, not a dictionary) in the dtype pandas gives without Arrow."""
    kind = _kind_of_type(pa_type)
    has_missing = bool(values.isna().any())
    if kind in (BOOLEAN, INTEGER, UNSIGNED):
        if not has_missing:
            return values.astype(pa_type.to_pandas_dtype())
        nullable = {BOOLEAN: "boolean"}.get(kind) or str(np.dtype(pa_type.to_pandas_dtype())).capitalize()
        return values.astype(nullable.replace("Uint", "UInt"))
    if kind == FLOAT:
        return values.astype(np.dtype(pa_type.to_pandas_dtype()))
    if kind == DATE:
        # Calendar days become midnights, as read_csv's parse_dates gives them.
        return values.astype("datetime64[s]" if pa_type.bit_width == 32 else "datetime64[ms]")
    if kind == TIMESTAMP:
        if pa_type.tz is not None:
            return values.astype(pd.DatetimeTZDtype(unit=pa_type.unit, tz=pa_type.tz))
        return values.astype(f"datetime64[{pa_type.unit}]")
    if kind == DURATION:
        return values.astype(f"timedelta64[{pa_type.unit}]")
    if kind == TEXT:
        return values.astype(pd.StringDtype(na_value=np.nan))
    # Times of day, decimals, bytes, containers: Python objects, None where missing
    # (lists as Python lists, not numpy arrays, as a frame built from records has them).
    if kind == CONTAINER:
        import pyarrow as pa

        objects = np.empty(len(values), dtype=object)
        objects[:] = pa.array(values.array).to_pylist()
    else:
        objects = values.array.to_numpy(dtype=object, na_value=None)
    return pd.Series(objects, index=values.index, name=values.name)


def counterpart(series: pd.Series) -> pd.Series:
    """``series`` as pandas holds it without Arrow; any other column unchanged.

    The result has the same index, name and values (a missing value stays missing,
    no value becomes one); ``dictionary`` columns become categoricals of their values.
    """
    pa_type = arrow_type(series.dtype)
    if pa_type is None:
        return series
    import pyarrow as pa
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        # Decoded through Arrow: pandas' own cast to category fails on a dictionary
        # column with missing values.
        decoded = pa.array(series.array).cast(pa_type.value_type)
        values = pd.Series(pd.arrays.ArrowExtensionArray(decoded), index=series.index, name=series.name)
        plain = _counterpart_array(pa_type.value_type, values)
        return plain.astype(pd.CategoricalDtype(ordered=bool(pa_type.ordered)))
    return _counterpart_array(pa_type, series)


def counterpart_dtype(series: pd.Series):
    """The dtype of ``counterpart(series)``, found on one row at most instead of the whole column.

    Whole numbers and booleans take pandas' nullable dtype only when the column has
    a missing value; a ``dictionary`` column gives a categorical dtype without its
    categories.  Where this is ``object`` the counterpart holds ``None`` where a value
    is missing, while ``astype(object)`` of the Arrow column holds ``pd.NA``.
    """
    pa_type = arrow_type(series.dtype)
    if pa_type is None:
        return series.dtype
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        return pd.CategoricalDtype(ordered=bool(pa_type.ordered))
    missing = series.isna().to_numpy()
    first = int(missing.argmax()) if missing.any() else len(series)
    return counterpart(series.iloc[first:first + 1]).dtype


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
    """The first label of ``columns`` whose column in ``df`` holds values without a hash
    (``holds_values_without_hash``), or None.  Labels ``df`` lacks, and labels it
    repeats (no one column), are passed over: other checks name them."""
    for column in columns:
        if column not in df.columns:
            continue
        series = df[column]
        if isinstance(series, pd.Series) and holds_values_without_hash(series):
            return column
    return None
