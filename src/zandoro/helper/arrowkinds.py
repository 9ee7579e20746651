"""What a column backed by Arrow holds, in the terms the checks use for the others.

Frames read with ``read_csv(engine="pyarrow")``, ``dtype_backend="pyarrow"``, from
parquet or feather hold ``pd.ArrowDtype`` columns: dates as ``date32``, times of day
as ``time32``, texts as ``string``, ``string_view`` or ``dictionary``, and so on.  A
form judges such a column by what it holds, exactly as the column pandas would give
without Arrow.

Every Arrow type the installed pyarrow can give is in one table (``KINDS``, by
Arrow's type ids, and ``EXTENSIONS``, by the names of Arrow's own extension types).
Each entry says what the values mean to a form (their kind), whether pandas'
Arrow arrays compute on them (sort, take, compare, group), and for the types they
do not, the same values in a type they do (their held form: ``string_view`` as
``large_string``, ``halffloat`` as ``float``, a ``uuid`` as Python's UUIDs, ...).
A type the table does not hold (an extension type of another library, a type of a
newer pyarrow) is named in every form and view that meets it, with the code that
turns it into one pandas computes on.

``arrow_kind(dtype)``
    ``None`` for a column not backed by Arrow, else one of the kinds below (a
    ``dictionary`` or run-end encoded column is of the kind of its values;
    ``is_arrow_dictionary`` tells a dictionary apart).
``computes(dtype)``
    whether pandas computes on a column of ``dtype`` as it holds it (every dtype
    not backed by Arrow does).
``held_form(series)`` and ``held_form_code(dtype, column_code)``
    a column pandas cannot compute on as the same values in a type it can, and the
    code that makes it; any other column as it is.
``unheld_refusal(column, dtype, frame_name)``, ``refuse_unheld(df, columns, frame_name)``
and ``refuse_unheld_named(df, code, frame_name)``
    the words that name such a column (what it holds and the code that works), and
    the refusal of the first such column among ``columns`` or that ``code`` names.
``empty_dictionary_without_chunks(series)``
    an Arrow dictionary column of no rows in no chunk, of values pyarrow makes no empty
    array of from Python's (dates): pandas makes no categorical or index of it.
``writes_values(dtype)`` and ``refuse_unwritable(df, column, frame_name)``
    whether pandas can write a value into a column (not into an Arrow dictionary of
    dates or points in time), and the refusal of one it cannot.
``readable_frame(df)`` and ``shown_dtype_text(df, label, dtype)``
    the frame the views read (every column in a type pandas computes on, Arrow
    dictionaries of dates and points in time as their categoricals), and the
    dtype a view shows for a column of it: the frame's own.
``shown_by_counterpart(dtype)``, ``shown_values(series)`` and ``shown_values_dtype(dtype)``
    the columns a grid shows, orders and filters as their counterparts (those pandas
    cannot compute on, and Arrow dictionaries), and those counterparts.
``counterpart(series)`` and ``counterpart_frame(df)``
    the same values in the dtype pandas gives without Arrow (numpy where it can
    hold them with their missing values, else pandas' nullable or object dtypes):
    the column a check of the numpy world judges in the Arrow column's place.  A
    dictionary decodes as its values' counterpart (a zoned timestamp keeps its
    zone and its wall time; string views as texts), an ordered one with its entries
    in their order as the categories, as pandas reads it without Arrow.
``counterpart_dtype(series)``
    the dtype of ``counterpart(series)``, without converting the column: what
    generated code casts an Arrow column to (``.astype(...)``) so that pandas
    computes on it as on the column without Arrow.
``calculated_form(series)``
    the column the views calculate a mean, a deviation or a skew of: an Arrow
    decimal column as numpy's floats, the numbers pandas calculates with on its
    counterpart (pyarrow's own mean is rounded to the column's scale); any other
    column as it is.
``dictionary_reading(series)``
    the code that reads an Arrow dictionary of dates or points in time as its
    counterpart (decoded by Arrow, zones kept), for the forms whose code reads it.
``target_reading(series, target)``
    how the change of data type to ``target`` reads an Arrow column first (a suffix
    of code), so that it loses nothing pandas' own cast of the Arrow column would
    lose; ``LOSSES`` says what each target may still lose, which the change of data
    type refuses in words (``MADE_MISSING`` the one it takes).
``holds_intervals(dtype)``, ``interval_fields(series)``, ``interval_duration_faults(series)``
and ``interval_durations(series)``
    Arrow's ``month_day_nano_interval`` (duckdb's INTERVAL), the months, days and
    nanoseconds of its values read from its buffers, the values that are no duration
    a Timedelta holds (those with months, those beyond its range), and the durations
    of the others, as the change of data type to Timedelta reads them.
``unsigned_dictionary(dtype)``, ``signed_dictionary_code(dtype)`` and ``unsigned_dictionary_reading(df, labels)``
    a dictionary with unsigned indices (polars' ``Categorical`` and ``Enum``, duckdb's
    ``ENUM``), which pandas numbers no value of with a missing value among them, and the
    code that reads such columns with signed indices (or as their categoricals).
``categorical_dtype_code(series)`` and ``ordered_dictionary_dtype_code(series)``
    the code of a dictionary's counterpart dtype with its categories (an ordered one's in
    the dictionary's order): what its smallest and largest values are found on.
``dictionary_write_code(series, column_code, frame_code, name)``
    how a step writes into a dictionary: through its categorical, then in its own type
    again (pandas' Arrow arrays write every missing value elsewhere as the last entry).
``pa_type_code(pa_type)``
    the code of pyarrow's factory of a type (``pa.dictionary(pa.int64(), pa.string())``).
``texts_written_frame(df)`` and ``with_columns_read(df, positions, read)``
    the frame pandas' CSV writer writes texts held as views of, and a frame with some
    columns read otherwise.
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

import html
from dataclasses import dataclass

import numpy as np
import pandas as pd

from zandoro.helper.arrowmemo import BufferMemo
from zandoro.helper.error import ZandoroError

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
OTHER = "other"  # values of their own (UUIDs, intervals of months and days, unions of types)

# Kinds that hold dates or points in time, and those a number form reads as numbers.
DATETIME_KINDS = frozenset({DATE, TIMESTAMP})
NUMBER_KINDS = frozenset({INTEGER, UNSIGNED, FLOAT, DECIMAL})


# ---------------------------------------------------------------- the table

# How a type pandas cannot compute on becomes one it can, keeping every value:
#   ("astype", dtype code)   pandas' own cast (a code literal of the dtype)
#   ("arrow", expression)    an Arrow array made by pyarrow from ``pa.array(s)``
#                            ({s} stands for the column)
#   ("objects", None)        Python's values, one object each (pyarrow's to_pylist)
# pyarrow's cast of a list_view to a list loses members (26.0: a list after an
# empty one comes out empty), so list views are read as Python's lists.


@dataclass(frozen=True)
class Kind:
    """One entry of the table: the kind of the values, whether pandas' Arrow arrays
    compute on them, and else how they are held (see above) and the type the change
    of data type turns them into without a loss (the name the form shows)."""

    kind: str
    computes: bool = True
    held: tuple | None = None
    target: str = "Object"


# By Arrow's type ids (the names of pyarrow.lib.Type_*).  A run-end encoded or a
# dictionary column is of the kind of its values, read below.
KINDS = {
    "NA": Kind(NULL),
    "BOOL": Kind(BOOLEAN),
    **{name: Kind(INTEGER) for name in ("INT8", "INT16", "INT32", "INT64")},
    **{name: Kind(UNSIGNED) for name in ("UINT8", "UINT16", "UINT32", "UINT64")},
    "FLOAT": Kind(FLOAT),
    "DOUBLE": Kind(FLOAT),
    "HALF_FLOAT": Kind(FLOAT, False, ("astype", "'float32[pyarrow]'"), "Float"),
    "DECIMAL128": Kind(DECIMAL),
    "DECIMAL256": Kind(DECIMAL),
    "DECIMAL32": Kind(DECIMAL, False, ("astype", "pd.ArrowDtype(pa.decimal128({precision}, {scale}))")),
    "DECIMAL64": Kind(DECIMAL, False, ("astype", "pd.ArrowDtype(pa.decimal128({precision}, {scale}))")),
    "DATE32": Kind(DATE),
    "DATE64": Kind(DATE),
    "TIMESTAMP": Kind(TIMESTAMP),
    "DURATION": Kind(DURATION),
    "TIME32": Kind(TIME),
    "TIME64": Kind(TIME),
    "STRING": Kind(TEXT),
    "LARGE_STRING": Kind(TEXT),
    "STRING_VIEW": Kind(TEXT, False, ("arrow", "pa.array({s}).cast(pa.large_string())"), "String"),
    "BINARY": Kind(BYTES),
    "LARGE_BINARY": Kind(BYTES),
    "FIXED_SIZE_BINARY": Kind(BYTES),
    "BINARY_VIEW": Kind(BYTES, False, ("arrow", "pa.array({s}).cast(pa.large_binary())")),
    "LIST": Kind(CONTAINER),
    "LARGE_LIST": Kind(CONTAINER),
    "FIXED_SIZE_LIST": Kind(CONTAINER),
    "STRUCT": Kind(CONTAINER),
    "MAP": Kind(CONTAINER),
    "LIST_VIEW": Kind(CONTAINER, False, ("objects", None)),
    "LARGE_LIST_VIEW": Kind(CONTAINER, False, ("objects", None)),
    "INTERVAL_MONTH_DAY_NANO": Kind(OTHER, False, ("objects", None)),
    "INTERVAL_DAY_TIME": Kind(OTHER, False, ("objects", None)),
    "INTERVAL_MONTHS": Kind(OTHER, False, ("objects", None)),
    "DENSE_UNION": Kind(OTHER, False, ("objects", None)),
    "SPARSE_UNION": Kind(OTHER, False, ("objects", None)),
    "DICTIONARY": Kind(OTHER),  # of the kind of its values
    "RUN_END_ENCODED": Kind(OTHER, False, ("arrow", "pa.compute.run_end_decode(pa.array({s}))")),
}

# The values an extension column is stored as: pyarrow's cast to its storage type, which keeps the column's chunks
# (``.storage`` is one array's, and a column in several chunks is no one array).
_STORAGE = "pa.array({s}).cast({s}.dtype.pyarrow_dtype.storage_type)"

# Arrow's own extension types, by name: pandas computes on none of them.
EXTENSIONS = {
    "arrow.uuid": Kind(OTHER, False, ("objects", None)),
    "arrow.json": Kind(TEXT, False, ("astype", "'large_string[pyarrow]'"), "String"),
    "arrow.bool8": Kind(BOOLEAN, False, ("astype", "'bool[pyarrow]'"), "Boolean"),
    "arrow.fixed_shape_tensor": Kind(CONTAINER, False, ("objects", None)),
    "arrow.opaque": Kind(OTHER, False, ("arrow", _STORAGE)),
}

# A type the table does not hold: named, with the code that gives its values as
# Python's own (an extension type: the values it is stored as).
_UNKNOWN = Kind(OTHER, False, ("objects", None))
_UNKNOWN_EXTENSION = Kind(OTHER, False, ("arrow", _STORAGE))


def _type_names():
    """Arrow's type ids of the installed pyarrow, by id: {id: "STRING_VIEW", ...}."""
    import pyarrow.lib as lib

    return {getattr(lib, name): name.removeprefix("Type_") for name in dir(lib) if name.startswith("Type_")}


_NAMES_OF_IDS = None


def type_name(pa_type) -> str:
    """The name of the Arrow type id of ``pa_type`` ("STRING_VIEW"), or "EXTENSION"."""
    global _NAMES_OF_IDS
    import pyarrow as pa

    if isinstance(pa_type, pa.BaseExtensionType):
        return "EXTENSION"
    if _NAMES_OF_IDS is None:
        _NAMES_OF_IDS = _type_names()
    return _NAMES_OF_IDS.get(pa_type.id, f"id {pa_type.id}")


def entry(pa_type) -> Kind | None:
    """The table's entry of an Arrow type, or None when the table does not hold it."""
    import pyarrow as pa

    if isinstance(pa_type, pa.BaseExtensionType):
        return EXTENSIONS.get(getattr(pa_type, "extension_name", None))
    return KINDS.get(type_name(pa_type))


def _entry_or_unknown(pa_type) -> Kind:
    import pyarrow as pa

    found = entry(pa_type)
    if found is not None:
        return found
    return _UNKNOWN_EXTENSION if isinstance(pa_type, pa.BaseExtensionType) else _UNKNOWN


def in_table(dtype) -> bool:
    """Whether ``dtype`` is no Arrow dtype, or one whose Arrow type the table holds
    (a dictionary or run-end encoded column by its values too)."""
    pa_type = arrow_type(dtype)
    return pa_type is None or _type_in_table(pa_type)


def _type_in_table(pa_type) -> bool:
    import pyarrow.types as t

    if entry(pa_type) is None:
        return False
    if t.is_dictionary(pa_type) or t.is_run_end_encoded(pa_type):
        return _type_in_table(pa_type.value_type)
    return True


def arrow_type(dtype):
    """The ``pyarrow.DataType`` behind ``dtype``, or ``None`` when it is no ``pd.ArrowDtype``."""
    if isinstance(dtype, pd.ArrowDtype):
        return dtype.pyarrow_dtype
    return None


def _kind_of_type(pa_type) -> str:
    import pyarrow.types as t

    if t.is_dictionary(pa_type) or t.is_run_end_encoded(pa_type):
        return _kind_of_type(pa_type.value_type)
    return _entry_or_unknown(pa_type).kind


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


def _type_computes(pa_type) -> bool:
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        return _type_computes(pa_type.value_type)
    found = entry(pa_type)
    return found is not None and found.computes and not _holds_untaken(pa_type)


# ---------------------------------------------------------------- containers of values pyarrow takes no rows of

# pyarrow takes no rows of views and of run-end encoded values (its take and filter have no kernel for them), nor of
# a list, struct or map that holds one at any depth: polars' default IPC file holds a list of texts as
# ``large_list<string_view>`` and a struct's text field as ``string_view``.  Pandas takes rows of a frame for every
# filter, sort and drop, so such a column fails them all, whoever named it.  Views inside a container are held as
# the texts or bytes pyarrow takes rows of (pyarrow's cast keeps the container and every value); a container of
# run-end encoded values, which pyarrow casts to no other type, as Python's values.
_CONTAINER_IDS = ("LIST", "LARGE_LIST", "FIXED_SIZE_LIST", "STRUCT", "MAP")


def _children(pa_type) -> list:
    """The fields of a list, struct or map type (a map's key and item), else none."""
    name = type_name(pa_type)
    if name in ("LIST", "LARGE_LIST", "FIXED_SIZE_LIST"):
        return [pa_type.value_field]
    if name == "STRUCT":
        return [pa_type.field(i) for i in range(pa_type.num_fields)]
    if name == "MAP":
        return [pa_type.key_field, pa_type.item_field]
    return []


def _untaken_inside(pa_type) -> bool:
    """Whether pyarrow takes no rows of ``pa_type`` as the member of a container."""
    name = type_name(pa_type)
    if name in _DICTIONARY_HELD or name == "RUN_END_ENCODED":
        return True
    return name in _CONTAINER_IDS and _holds_untaken(pa_type)


def _holds_untaken(pa_type) -> bool:
    """Whether ``pa_type`` is a list, struct or map holding, at any depth, a type pyarrow takes no rows of."""
    return any(_untaken_inside(field.type) for field in _children(pa_type))


def untaken(dtype) -> bool:
    """Whether pandas takes no rows of a column of ``dtype``: Arrow views and run-end encoded values, and a list,
    struct or map holding them (not a dictionary of them, whose rows are its indices)."""
    pa_type = arrow_type(dtype)
    return pa_type is not None and _untaken_inside(pa_type)


def given_type_code(dtype) -> str | None:
    """The code of ``dtype`` (an Arrow one) that pandas' cast of its held form takes to give the column its own
    type again (``pd.ArrowDtype(pa.large_list(pa.field('item', pa.string_view())))``), or None."""
    code = pa_type_code(arrow_type(dtype))
    return None if code is None else f"pd.ArrowDtype({code})"


# pyarrow's words for a failure to take rows of such a type (its take and filter have no kernel for it).
_UNTAKEN_FAILURES = ("'array_take' has no kernel", "'array_filter' has no kernel")


def fails_on_untaken(error) -> bool:
    """Whether ``error`` (or what caused it) is pyarrow's failure to take rows of a type ``untaken`` names."""
    cause, seen = error, 0
    while cause is not None and seen < 8:
        said = str(cause)
        if any(failure in said for failure in _UNTAKEN_FAILURES) and any(
                kind in said for kind in ("(string_view", "(binary_view", "(run_end_encoded")):
            return True
        cause, seen = cause.__cause__ or cause.__context__, seen + 1
    return False


def _container_held_type(pa_type):
    """The type of a container ``_holds_untaken`` with every view inside it as the texts or bytes pyarrow takes
    rows of, or None where it holds run-end encoded values."""
    import pyarrow as pa

    name = type_name(pa_type)
    if name in _DICTIONARY_HELD:
        return getattr(pa, _DICTIONARY_HELD[name])()
    if name == "RUN_END_ENCODED":
        return None
    if name not in _CONTAINER_IDS:
        return pa_type
    fields = []
    for field in _children(pa_type):
        held = _container_held_type(field.type)
        if held is None:
            return None
        fields.append(field.with_type(held))
    if name == "LIST":
        return pa.list_(fields[0])
    if name == "LARGE_LIST":
        return pa.large_list(fields[0])
    if name == "FIXED_SIZE_LIST":
        return pa.list_(fields[0], pa_type.list_size)
    if name == "STRUCT":
        return pa.struct(fields)
    return pa.map_(fields[0], fields[1], pa_type.keys_sorted)


def _field_code(field) -> str:
    """The code of pyarrow's factory of a field (``pa.field('item', pa.large_string())``), or None."""
    code = pa_type_code(field.type)
    if code is None or field.metadata:
        return None
    return f"pa.field({field.name!r}, {code}{'' if field.nullable else ', nullable=False'})"


def _container_held(pa_type) -> tuple:
    """The held form (as the table writes one) of a container ``_holds_untaken``."""
    held = _container_held_type(pa_type)
    code = None if held is None else pa_type_code(held)
    if code is None:
        return "objects", None
    return "arrow", f"pa.array({{s}}).cast({code})"


def computes(dtype) -> bool:
    """Whether pandas computes on a column of ``dtype`` as it holds it: any dtype not
    backed by Arrow, and the Arrow types of the table that pandas' Arrow arrays sort,
    take, compare and group (a dictionary of such values too)."""
    pa_type = arrow_type(dtype)
    return pa_type is None or _type_computes(pa_type)


# ---------------------------------------------------------------- held forms

# pyarrow's names of types whose factory is named otherwise.
_FACTORIES = {"bool": "bool_", "halffloat": "float16", "float": "float32", "double": "float64",
              "date32[day]": "date32", "date64[ms]": "date64"}


def pa_type_code(pa_type) -> str | None:
    """The code of pyarrow's factory that makes ``pa_type`` (``pa.dictionary(pa.int64(), pa.string())``), or None
    for a type without a plain factory here."""
    import pyarrow as pa
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        index, values = pa_type_code(pa_type.index_type), pa_type_code(pa_type.value_type)
        if index is None or values is None:
            return None
        return f"pa.dictionary({index}, {values}{', ordered=True' if pa_type.ordered else ''})"
    if t.is_timestamp(pa_type):
        return f"pa.timestamp({pa_type.unit!r}" + (f", tz={pa_type.tz!r})" if pa_type.tz else ")")
    if t.is_duration(pa_type):
        return f"pa.duration({pa_type.unit!r})"
    if t.is_decimal(pa_type):
        return f"pa.{type_name(pa_type).lower()}({pa_type.precision}, {pa_type.scale})"
    if t.is_fixed_size_binary(pa_type):
        return f"pa.binary({pa_type.byte_width})"
    name = type_name(pa_type)
    if name in _CONTAINER_IDS:
        fields = [_field_code(field) for field in _children(pa_type)]
        if None in fields:
            return None
        if name == "STRUCT":
            return f"pa.struct([{', '.join(fields)}])"
        if name == "MAP":
            return f"pa.map_({fields[0]}, {fields[1]}{', keys_sorted=True' if pa_type.keys_sorted else ''})"
        size = f", {pa_type.list_size}" if name == "FIXED_SIZE_LIST" else ""
        return f"pa.{'large_list' if name == 'LARGE_LIST' else 'list_'}({fields[0]}{size})"
    name = _FACTORIES.get(str(pa_type), str(pa_type))
    factory = getattr(pa, name, None) if name.isidentifier() else None
    try:
        return f"pa.{name}()" if callable(factory) and factory() == pa_type else None
    except TypeError:  # a factory that takes arguments
        return None


def _held_expression(pa_type, column_code: str) -> tuple[str, str]:
    """How the values of the column ``column_code`` (of a type pandas cannot compute
    on) are written in one it computes on: ("suffix", ".astype(...)") for pandas' own
    cast of the column, or ("array", code) for an array made of it."""
    import pyarrow.types as t

    how, what = _entry_or_unknown(pa_type).held or _container_held(pa_type)
    if t.is_run_end_encoded(pa_type) and not _type_computes(pa_type.value_type):
        how, what = "objects", None
    if how == "astype":
        what = what.format(precision=getattr(pa_type, "precision", 0), scale=getattr(pa_type, "scale", 0))
        return "suffix", f".astype({what})"
    if how == "arrow":
        return "array", f"pd.arrays.ArrowExtensionArray({what.format(s=column_code)})"
    return "array", _objects_code(column_code)


def _objects_code(column_code: str) -> str:
    """The code of the values of the column ``column_code`` as Python's (a dictionary's decoded), one object each."""
    return f"pd.array(pa.array({column_code}).to_pylist(), dtype=object)"


def _held_parts(dtype, column_code: str):
    """The decoding of a dictionary (a suffix, or "") and ``_held_expression`` of the
    column ``column_code`` of ``dtype``, or None for a column pandas computes on."""
    pa_type = arrow_type(dtype)
    if pa_type is None or _type_computes(pa_type):
        return None
    import pyarrow as pa
    import pyarrow.types as t

    decoding = ""
    if t.is_dictionary(pa_type):
        held_values = _DICTIONARY_HELD.get(type_name(pa_type.value_type))
        if held_values is not None:
            # A dictionary of views stays a dictionary, of the texts or bytes pyarrow takes rows of
            # (its own decoding of views fails).
            held = pa_type_code(pa.dictionary(pa_type.index_type, getattr(pa, held_values)(), pa_type.ordered))
            return "", ("suffix", f".astype(pd.ArrowDtype({held}))")
        try:
            decoding = f".astype({_dtype_code(pa_type.value_type)})"
        except ValueError:
            # No literal of the values' type (list views, extension types; pandas' cast of such a dictionary to its
            # values fails too): Python's values, which pyarrow reads decoded.
            return "", ("array", _objects_code(column_code))
        pa_type = pa_type.value_type
    return decoding, _held_expression(pa_type, column_code + decoding)


# The values a dictionary of views holds, in a type pyarrow takes rows of (its factory's name), by the id of the
# views' type (views inside a list, struct or map are held so too).
_DICTIONARY_HELD = {"STRING_VIEW": "large_string", "BINARY_VIEW": "large_binary"}


def held_form_code(dtype, column_code: str) -> str | None:
    """The code that gives the values of the column ``column_code`` (of ``dtype``)
    in a type pandas computes on, written to be assigned to that column
    (``df['c'] = ...``); None for a column pandas computes on as it is.  A
    dictionary of such values is decoded first."""
    parts = _held_parts(dtype, column_code)
    if parts is None:
        return None
    decoding, (how, code) = parts
    return column_code + decoding + code if how == "suffix" else code


def held_reading(dtype) -> str | None:
    """``held_form_code`` as a suffix of code that reads a series (``.astype(...)`` or
    ``.pipe(lambda s: ...)``): what a conversion reads such a column as."""
    parts = _held_parts(dtype, "s")
    if parts is None:
        return None
    decoding, (how, code) = parts
    if how == "suffix":
        return decoding + code
    return f".pipe(lambda s: pd.Series({code}, index=s.index, name=s.name))"


def _dtype_code(pa_type) -> str:
    """A code literal of the ``pd.ArrowDtype`` of ``pa_type``: its name where pandas
    reads that name back ('timestamp[us, tz=Asia/Kolkata][pyarrow]'), else made by
    pyarrow's factory."""
    written = str(pd.ArrowDtype(pa_type))
    try:
        if pd.api.types.pandas_dtype(written) == pd.ArrowDtype(pa_type):
            return repr(written)
    except (TypeError, ValueError, NotImplementedError):
        pass
    import pyarrow.types as t

    if t.is_decimal(pa_type):
        return f"pd.ArrowDtype(pa.{type_name(pa_type).lower()}({pa_type.precision}, {pa_type.scale}))"
    raise ValueError(f"no literal for the Arrow type {pa_type}")


def held_form(series: pd.Series) -> pd.Series:
    """``series`` when pandas computes on it, else the same values (same index and
    name) in a type it computes on, as ``held_form_code`` writes it."""
    pa_type = arrow_type(series.dtype)
    if pa_type is None or _type_computes(pa_type):
        return series
    import pyarrow as pa
    import pyarrow.compute  # noqa: F401 - the run-end decoding of the table's code

    code = held_form_code(series.dtype, "s")
    values = eval(code, {"pd": pd, "pa": pa, "np": np, "s": series})  # noqa: S307 - the table's own code
    if isinstance(values, pd.Series):
        values = values.array
    return pd.Series(values, index=series.index, name=series.name, copy=False)


# The change of data type that keeps every value of a kind, by the kind of the held form.
_KEEPING_TARGETS = {BOOLEAN: "Boolean", INTEGER: "Integer", UNSIGNED: "Unsigned Integer", FLOAT: "Float",
                    TEXT: "String"}


def _keeping_target(pa_type) -> str:
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        return _keeping_target(pa_type.value_type)
    if t.is_run_end_encoded(pa_type) and _type_computes(pa_type.value_type):
        return _KEEPING_TARGETS.get(_kind_of_type(pa_type.value_type), "Object")
    found = entry(pa_type)
    return "Object" if found is None else found.target


def unheld_refusal(column, dtype, frame_name="df") -> str:
    """The words that refuse a column pandas cannot compute on: the Arrow type it
    holds by name, and the code that turns it into a type pandas computes on."""
    label = html.escape(str(column), quote=False)
    pa_type = arrow_type(dtype)
    written = html.escape(str(pa_type), quote=False)
    advice = html.escape(f"{frame_name}[{column!r}] = {held_form_code(dtype, f'{frame_name}[{column!r}]')}",
                         quote=False)
    if not in_table(dtype):
        return (f"The column <b>{label}</b> holds values of the Arrow type {written}, which zandoro does not know "
                "and pandas cannot compute on.<br>Please convert it in your own code first, such as "
                f"<code>{advice}</code>.")
    target = _keeping_target(pa_type)
    if holds_intervals(dtype):
        # The change of data type reads intervals without months as durations.
        target = "Timedelta, where no value holds months: a month has no fixed length; else to Object"
    return (f"The column <b>{label}</b> holds values of the Arrow type {written}, which pandas cannot sort, "
            f"compare or group.<br>Please change its type first (to {target}), or convert it in "
            f"your own code, such as <code>{advice}</code>.")


class UnheldColumn(ZandoroError):
    """A form or view met a column pandas cannot compute on; the message names it."""

    def __init__(self, message, column):
        super().__init__(message)
        self.column = column


def unheld_columns(df: pd.DataFrame, columns=None) -> list:
    """The labels among ``columns`` (all of ``df``'s by default, once each) whose columns
    pandas cannot compute on, in the frame's order.  Labels ``df`` lacks are passed over."""
    dtypes = df.dtypes
    if not any(isinstance(dtype, pd.ArrowDtype) for dtype in dtypes):
        return []
    wanted = None if columns is None else list(columns)
    found = []
    for label, dtype in zip(df.columns, dtypes):
        if wanted is not None and not any(label is c or _same_label(label, c) for c in wanted):
            continue
        if not computes(dtype) and not any(_same_label(label, f) for f in found):
            found.append(label)
    return found


def named_in_code(label, code: str) -> bool:
    """Whether ``code`` names the column ``label``: its literal (``repr``) stands in it,
    not as a part of a longer name or number."""
    import re

    written = repr(label)
    if isinstance(label, str):
        # Some forms write a text literal in double quotes.
        quoted = f'"{written[1:-1]}"' if written.startswith("'") and '"' not in label else written
        return written in code or quoted in code
    return re.search(r"(?<![\w.'\"])" + re.escape(written) + r"(?![\w.'\"])", code) is not None


def refuse_unheld_named(df, code: str, frame_name="df"):
    """Refuse (``UnheldColumn``) the first column of ``df`` pandas cannot compute on that
    ``code`` names; nothing when there is none."""
    if not isinstance(df, pd.DataFrame):
        return
    unheld = unheld_columns(df)
    if unheld:
        refuse_unheld(df, [label for label in unheld if named_in_code(label, code)], frame_name)


def _same_label(a, b) -> bool:
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        return False


def refuse_unheld(df: pd.DataFrame, columns=None, frame_name="df"):
    """Raise ``UnheldColumn`` naming the first of ``columns`` (all columns by default)
    that pandas cannot compute on; nothing when there is none."""
    for label in unheld_columns(df, columns):
        position = next(i for i, known in enumerate(df.columns) if _same_label(known, label))
        raise UnheldColumn(unheld_refusal(label, df.dtypes.iloc[position], frame_name), label)


def unsigned_dictionary(dtype) -> bool:
    """Whether ``dtype`` is an Arrow dictionary with unsigned indices (polars' ``Categorical`` and
    ``Enum``, duckdb's ``ENUM``).  pandas' own factorize, which drops duplicates, groups, counts
    distinct values and merges, fails on such a column with a missing value (it numbers a missing
    value -1 in the indices' own type), so the forms and views read it through its counterpart."""
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return False
    import pyarrow.types as t

    return t.is_dictionary(pa_type) and t.is_unsigned_integer(pa_type.index_type)


def signed_dictionary_code(dtype) -> str | None:
    """The code of the dtype an unsigned dictionary (``unsigned_dictionary``) is read as where pandas
    numbers its values: the same entries with signed indices, which pandas reads as it reads the
    column's counterpart (``pd.ArrowDtype(pa.dictionary(pa.int64(), pa.string()))``).  None for any
    other dtype."""
    if not unsigned_dictionary(dtype):
        return None
    import pyarrow as pa

    pa_type = arrow_type(dtype)
    code = pa_type_code(pa.dictionary(pa.int64(), pa_type.value_type, pa_type.ordered))
    return None if code is None else f"pd.ArrowDtype({code})"


def unsigned_dictionary_reading(df, labels=None, categorical=False) -> str:
    """``.astype({...})`` of the columns among ``labels`` (every column of ``df`` when None) that are
    unsigned dictionaries, to ``signed_dictionary_code``: what a step's code reads ``df`` through
    where pandas numbers the values of those columns (empty without such columns).  Labels ``df``
    lacks, and labels it repeats, are passed over.  With ``categorical``, each as its counterpart,
    ``categorical_dtype_code`` (code that runs without pyarrow's names, as a view's does)."""
    if labels is None:
        labels = list(df.columns)
    casts, seen = [], []
    for label in labels:
        if label in seen or label not in df.columns:
            continue
        seen.append(label)
        column = df[label]
        code = None
        if isinstance(column, pd.Series) and unsigned_dictionary(column.dtype):
            code = categorical_dtype_code(column) if categorical else signed_dictionary_code(column.dtype)
        if code is not None:
            casts.append(f"{label!r}: {code}")
    return ".astype({" + ", ".join(casts) + "})" if casts else ""


def categorical_dtype_code(series) -> str | None:
    """The code of the dtype of ``counterpart(series)`` for the Arrow dictionary column ``series`` of texts, bytes
    or numbers, with its categories (``pd.CategoricalDtype(['low', 'high'], ordered=True)``: an ordered one's in
    the dictionary's order), which pandas casts the column to with its missing values; None for any other
    column."""
    pa_type = arrow_type(series.dtype)
    import pyarrow.types as t

    if pa_type is None or not t.is_dictionary(pa_type) or not computes(series.dtype):
        return None
    if arrow_kind(series.dtype) not in (TEXT, BYTES, INTEGER, UNSIGNED, FLOAT):
        return None
    from zandoro._literals import code_literal

    categories = code_literal([_plain_value(v) for v in counterpart(series).cat.categories])
    return f"pd.CategoricalDtype({categories}, ordered={bool(pa_type.ordered)})"


def ordered_dictionary_dtype_code(series) -> str | None:
    """``categorical_dtype_code`` of an ordered Arrow dictionary column, None for any other column: what its
    smallest and largest values, and its groups in order, are found on."""
    if not is_arrow_dictionary(series.dtype) or not arrow_type(series.dtype).ordered:
        return None
    return categorical_dtype_code(series)


def _plain_value(value):
    return value.item() if isinstance(value, np.generic) else value


def dictionary_write_code(series, column_code: str, frame_code: str, name: str) -> tuple[str, str] | None:
    """How a step writes values into the Arrow dictionary column ``series`` (``column_code`` its code in
    the frame ``frame_code``): through its counterpart, a categorical named ``name`` (pandas' Arrow arrays
    read the index of a missing value as the dictionary's last entry when written into, so every missing
    value elsewhere would become that entry).  Returns (the line that makes the categorical, with the
    dictionary's entries in their order as its categories, the line that makes the column of it again, in
    its own type); None for any other column."""
    if not is_arrow_dictionary(series.dtype):
        return None
    if dictionary_folds(series):
        # pyarrow's own reading fails on a null or NaN stored as an entry and on a value stored twice: the
        # categorical of the values the rows hold (helper.arrowvalues.group_column_reading).
        from zandoro.helper.arrowvalues import group_column_reading

        return (f"{name} = {column_code}{group_column_reading(series)}",
                f"{column_code} = {name}.astype({column_code}.dtype)")
    return (f"{name} = pd.Series(pa.array({column_code}).to_pandas().array, index={frame_code}.index)",
            f"{column_code} = {name}.astype({column_code}.dtype)")


def empty_dictionary_without_chunks(series) -> bool:
    """Whether ``series`` is an Arrow dictionary column in no chunk at all (what duckdb gives for a query of no rows)
    of values pyarrow makes no empty array of from Python's (dates, points in time, decimals): pandas' categoricals
    and indexes of it fail in pyarrow, where the same column in one chunk of no rows works.  (A dictionary of values
    pandas cannot compute on is named as such.)"""
    pa_type = arrow_type(series.dtype)
    if pa_type is None or not is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return False
    if series.array.__arrow_array__().num_chunks:
        return False
    import pyarrow as pa

    try:
        pa.array([], type=pa_type)
    except pa.ArrowNotImplementedError:
        return True
    return False


def writes_values(dtype) -> bool:
    """Whether pandas can write a value (a missing one too) into a column of ``dtype``:
    not into an Arrow dictionary of values pyarrow makes no single value of (dates,
    points in time, decimals), nor into a column pandas cannot compute on."""
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return True
    if not computes(dtype):
        return False
    import pyarrow as pa

    try:
        pa.scalar(None, type=pa_type)
    except pa.ArrowNotImplementedError:
        return False
    return True


def refuse_unwritable(df: pd.DataFrame, column, frame_name="df"):
    """Refuse to write into the column ``column`` of ``df`` when pandas cannot write a
    value into it (``writes_values``), naming it and what to do instead."""
    if column not in df.columns or not isinstance(df[column], pd.Series):
        return
    dtype = df[column].dtype
    if writes_values(dtype):
        return
    if is_arrow_dictionary(dtype) and arrow_kind(dtype) == DECIMAL:
        return  # a step writes through its categorical of Decimals, which pyarrow makes the dictionary of again
    if not computes(dtype):
        refuse_unheld(df, [column], frame_name)
    label = html.escape(str(column), quote=False)
    written = html.escape(str(arrow_type(dtype)), quote=False)
    raise ZandoroError(f"The column <b>{label}</b> holds an Arrow dictionary ({written}), which pandas cannot write a "
                       "value into.<br>Please change the column's type first (to Category), then set its values.")


def texts_written_frame(df):
    """``df`` with each column of texts or bytes that pandas cannot take rows of (``string_view``,
    ``binary_view``, and a list, struct or map holding them) in its held form, whose values pandas' CSV writer
    writes as the same texts; ``df`` itself when it has none."""
    return with_columns_read(df, [i for i, dtype in enumerate(df.dtypes) if not computes(dtype)
                                  and not is_arrow_dictionary(dtype) and (arrow_kind(dtype) in (TEXT, BYTES)
                                                                          or _holds_untaken(arrow_type(dtype)))],
                             held_form)


def with_columns_read(df, positions, read):
    """``df`` with the column at each of ``positions`` as ``read`` gives it (a shallow copy, nothing changed in
    ``df``); ``df`` itself without positions."""
    if not positions:
        return df
    frame = df.copy(deep=False)
    for position in positions:
        frame.isetitem(position, read(df.iloc[:, position]))
    return frame


# ---------------------------------------------------------------- the frames the views read

SHOWN_DTYPES = "zandoro.shown_dtypes"


def _read_by_views(series: pd.Series) -> pd.Series:
    """A column as the views read it: in a type pandas computes on, and an Arrow
    dictionary of dates or points in time as its categorical (pandas writes and
    orders its values without their zone, or not at all)."""
    dtype = series.dtype
    if isinstance(dtype, np.dtype) and dtype == np.float16:
        # Exactly the same values: pandas makes no index of float16.
        return series.astype(np.float32)
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return series
    if not in_table(dtype):
        raise UnheldColumn(unheld_refusal(series.name, dtype), series.name)
    if is_arrow_dictionary(dtype):
        if arrow_kind(dtype) in (TEXT, BYTES):
            return series
        return counterpart(series)
    return held_form(series)


def readable_frame(df):
    """``df`` as the views read it: each column pandas cannot compute on (and each
    Arrow dictionary of values other than texts, and numpy's float16) in the type
    ``_read_by_views`` gives, the others as they are; ``df`` itself when it has none.
    The dtypes of the columns read otherwise are kept for what the views show
    (``shown_dtype_text``).  A column of a type the table does not hold is refused by
    name (``UnheldColumn``)."""
    if not isinstance(df, pd.DataFrame):
        if isinstance(df, pd.Series) and _read_otherwise(df.dtype):
            return _read_by_views(df)
        return df
    dtypes = df.dtypes
    positions = [i for i, dtype in enumerate(dtypes) if _read_otherwise(dtype)]
    if not positions:
        return df
    frame = df.copy(deep=False)
    shown = dict(df.attrs.get(SHOWN_DTYPES, {}))
    for position in positions:
        series = df.iloc[:, position]
        frame.isetitem(position, _read_by_views(series))
        shown.setdefault(df.columns[position], str(dtypes.iloc[position]))
    frame.attrs = {**df.attrs, SHOWN_DTYPES: shown}
    return frame


def _read_otherwise(dtype) -> bool:
    if isinstance(dtype, np.dtype):
        return dtype == np.float16
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return False
    if is_arrow_dictionary(dtype):
        return arrow_kind(dtype) not in (TEXT, BYTES) or not computes(dtype)
    return not computes(dtype)


def shown_by_counterpart(dtype) -> bool:
    """Whether a grid shows, orders and filters a column of ``dtype`` through another
    column of the same values: one pandas cannot compute on, and any Arrow dictionary
    (pyarrow orders no dictionary, and pandas writes zoned ones without their zone)."""
    return arrow_type(dtype) is not None and (not computes(dtype) or is_arrow_dictionary(dtype))


def shown_values(series: pd.Series) -> pd.Series:
    """``series`` as a grid shows it (``shown_by_counterpart``): its counterpart (an Arrow
    dictionary a categorical of its values, a type the table does not hold Python's
    values); any other as it is."""
    dtype = series.dtype
    if not shown_by_counterpart(dtype):
        return series
    return counterpart(series) if in_table(dtype) else _as_objects(series)


def shown_values_dtype(dtype):
    """The dtype of ``shown_values`` of a column of ``dtype``, found without its values."""
    if not shown_by_counterpart(dtype):
        return dtype
    return shown_values(empty_column(dtype)).dtype


def empty_column(dtype) -> pd.Series:
    """A column of ``dtype`` without rows (pyarrow makes no value of some Arrow types from
    Python's, such as a dictionary of dates)."""
    import pyarrow as pa

    pa_type = arrow_type(dtype)
    if pa_type is None:
        return pd.Series([], dtype=dtype)
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.nulls(0, pa_type)))


def _as_objects(series: pd.Series) -> pd.Series:
    """The values of an Arrow column as Python's, in an object column (None where missing)."""
    import pyarrow as pa

    return pd.Series(pd.array(pa.array(series).to_pylist(), dtype=object), index=series.index, name=series.name)


def shown_dtype_text(df, label, dtype) -> str:
    """The text of the dtype a view shows for the column ``label`` of ``df``, whose dtype
    is ``dtype``: that of the frame ``readable_frame`` made ``df`` of, else ``dtype``'s."""
    shown = getattr(df, "attrs", {}).get(SHOWN_DTYPES)
    if shown:
        for known, original in shown.items():
            if _same_label(known, label):
                return str(original)
    return str(dtype)


# ---------------------------------------------------------------- counterparts

def _counterpart_array(pa_type, values: pd.Series) -> pd.Series:
    """``values`` (Arrow-backed, not a dictionary, computed on by pandas) in the dtype
    pandas gives without Arrow."""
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
    no value becomes one); ``dictionary`` columns become categoricals of their
    values' counterparts (of lists and dicts, which no categorical holds, those
    values themselves), and a column pandas cannot compute on is the counterpart
    of its held form (Python's objects where that is no Arrow column).
    """
    pa_type = arrow_type(series.dtype)
    if pa_type is None:
        return series
    import pyarrow as pa
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        if _kind_of_type(pa_type) == CONTAINER:
            # Lists and dicts, which no categorical holds: Python's, as pandas holds them.
            return counterpart(_decoded(series)[0])
        codes, categories = dictionary_codes(series)
        plain = pd.Categorical.from_codes(codes, categories=categories, ordered=bool(pa_type.ordered), validate=False)
        if not pa_type.ordered and _kind_of_type(pa_type) not in (TEXT, BYTES, INTEGER, UNSIGNED, FLOAT):
            # Dates, points in time, durations: the steps group them in the order of their values (no categorical
            # of them is written in code), so their counterpart's categories come in that order too.
            plain = plain.reorder_categories(categories.sort_values())
        return pd.Series(plain, index=series.index, name=series.name)
    if not _type_computes(pa_type):
        plain = counterpart(held_form(series))
        # Half floats are held as floats, and are numpy's float16 without Arrow.
        return plain.astype(np.float16) if t.is_float16(pa_type) else plain
    return _counterpart_array(pa_type, series)


def _decoded(series: pd.Series):
    """The values of the Arrow dictionary column ``series`` decoded (same index and name), and
    its entries in their order, each in a type pandas computes on: a dictionary of values it
    cannot compute on (``string_view``, which pyarrow takes no row of) decodes as their held form."""
    dictionary, positions = _dictionary_positions(series.array.__arrow_array__())
    entries = pd.Series(pd.arrays.ArrowExtensionArray(dictionary))
    if not _type_computes(dictionary.type):
        entries = held_form(entries)
    values = pd.Series(entries.array.take(positions, allow_fill=True), index=series.index, name=series.name)
    return values, entries


def _dictionary_positions(chunked):
    """The entries of the chunks of an Arrow dictionary column (``chunked``, pyarrow chunks) as one array, and the
    position of each row's entry in it (numpy's int64, -1 where a row is missing).  Each chunk may have a dictionary
    of its own (parquet's row groups, ``pd.concat`` of frames, polars' and duckdb's batches), be a slice of a longer
    one, or hold no row; a chunk whose dictionary is the one before it shares those entries.  The entries keep the
    chunks' order, so an ordered dictionary's first entries are those of its first chunk, as pyarrow's own
    concatenation orders them (an entry may stand twice where chunks' dictionaries differ)."""
    import pyarrow as pa
    import pyarrow.compute as pc

    dictionaries, parts, start = [], [], 0
    for chunk in chunked.chunks:
        dictionary = chunk.dictionary
        if not dictionaries or not dictionary.equals(dictionaries[-1]):
            start += len(dictionaries[-1]) if dictionaries else 0
            dictionaries.append(dictionary)
        if len(chunk):
            indices = chunk.indices.cast(pa.int64())
            if start:
                indices = pc.add(indices, start)
            parts.append(pc.fill_null(indices, -1).to_numpy(zero_copy_only=False))
    if len(dictionaries) > 1:
        entries = pa.concat_arrays(dictionaries)
    else:
        entries = dictionaries[0] if dictionaries else pa.nulls(0, chunked.type.value_type)
    if len(parts) == 1:
        return entries, parts[0]
    return entries, np.concatenate(parts) if parts else np.empty(0, dtype=np.int64)


def _codes_dtype(count: int):
    """The integer type pandas keeps the codes of a categorical of ``count`` categories in."""
    for dtype in (np.int8, np.int16, np.int32):
        if count < np.iinfo(dtype).max:
            return np.dtype(dtype)
    return np.dtype(np.int64)


def _chunk_dictionaries(chunked):
    """The dictionaries of the chunks of an Arrow dictionary column (pyarrow chunks), each once, and for each chunk
    the position of its dictionary's first entry among theirs (a chunk whose dictionary is the one before it
    shares those entries)."""
    dictionaries, firsts, first = [], [], 0
    for chunk in chunked.chunks:
        dictionary = chunk.dictionary
        if not dictionaries or not (dictionary is dictionaries[-1] or dictionary.equals(dictionaries[-1])):
            first += len(dictionaries[-1]) if dictionaries else 0
            dictionaries.append(dictionary)
        firsts.append(first)
    return dictionaries, firsts


def _entries_codes(chunked, dictionaries):
    """For the entries of ``dictionaries`` one after the other, the position of each entry's value among the
    distinct values of all (-1 for a null or a NaN stored as an entry), and those values as their counterparts,
    in the entries' order."""
    import pyarrow as pa

    if len(dictionaries) > 1:
        entries = pa.concat_arrays(dictionaries)
    else:
        entries = dictionaries[0] if dictionaries else pa.nulls(0, chunked.type.value_type)
    plain = pd.Series(pd.arrays.ArrowExtensionArray(entries))
    if not _type_computes(entries.type):
        plain = held_form(plain)
    return pd.factorize(counterpart(plain), use_na_sentinel=True)


def dictionary_codes(series: pd.Series):
    """The codes and categories of the counterpart of the Arrow dictionary column ``series`` (of values a
    categorical holds), as pyarrow's own ``to_pandas`` reads one dictionary: the categories are the values of
    the entries, as their counterparts, in the entries' order (its first chunk's first), an entry no row holds
    kept.  Where pyarrow's reading fails, the counterpart reads as the values the rows hold: a null or a NaN
    stored as an entry is a missing value (code -1), and a value stored as two entries of one dictionary is one
    category.  Each row's code is taken once from its chunk's indices through the codes of its chunk's entries:
    one pass over the rows, nothing decoded."""
    import pyarrow.compute as pc

    chunked = series.array.__arrow_array__()
    dictionaries, firsts = _chunk_dictionaries(chunked)
    entry_codes, categories = _entries_codes(chunked, dictionaries)
    dtype = _codes_dtype(len(categories))
    table = entry_codes.astype(dtype)
    codes = np.empty(len(chunked), dtype=dtype)
    at = 0
    for chunk, first in zip(chunked.chunks, firsts):
        count = len(chunk)
        if not count:
            continue
        indices = chunk.indices
        written = codes[at:at + count]
        if indices.null_count:
            np.take(table[first:first + len(chunk.dictionary)], pc.fill_null(indices, 0).to_numpy(),
                    out=written, mode="clip")
            written[indices.is_null().to_numpy(zero_copy_only=False)] = -1
        else:
            np.take(table[first:first + len(chunk.dictionary)], indices.to_numpy(), out=written, mode="clip")
        at += count
    return codes, categories


def dictionary_folds(series) -> bool:
    """Whether the Arrow dictionary column ``series`` stores a null or a NaN as an entry, or one value as two
    entries of one chunk's dictionary (``dictionary_encode(null_encoding="encode")``, pyarrow's encoding of floats
    with NaN, writers that append entries): pandas' own readings count such a missing value as present and such a
    value as two (its cast to a categorical fails), where the counterpart reads them as the values the rows hold
    (``dictionary_codes``).  Read from the dictionaries alone; False for any other column."""
    if not isinstance(series, pd.Series) or not is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return False
    if _kind_of_type(arrow_type(series.dtype)) == CONTAINER:
        return False
    import pyarrow.compute as pc
    import pyarrow.types as t

    for dictionary in _chunk_dictionaries(series.array.__arrow_array__())[0]:
        if dictionary.null_count:
            return True
        if t.is_floating(dictionary.type) and pc.any(pc.is_nan(dictionary)).as_py():
            return True
        if pc.count_distinct(dictionary, mode="all").as_py() < len(dictionary):
            return True
    return False


def dictionary_unheld(series) -> bool:
    """Whether a value among the entries of the Arrow dictionary column ``series`` is held by no row (a filtered
    categorical written to parquet, a file read with filters, chunks with dictionaries of their own): pandas
    makes a group of such an entry, where the counterpart grouped (pandas' ``observed=True``) makes none.  False
    for any other column."""
    if not isinstance(series, pd.Series) or not is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return False
    if _kind_of_type(arrow_type(series.dtype)) == CONTAINER:
        return False
    codes, categories = dictionary_codes(series)
    return bool(len(categories)) and not np.bincount(codes[codes >= 0].astype(np.intp),
                                                      minlength=len(categories)).all()


def held_dictionary(series: pd.Series) -> pd.Series:
    """The Arrow dictionary column ``series`` as one dictionary of the values its rows hold, of its own type: the
    values of its entries in their order, each once, a null or a NaN stored as an entry a missing value and an
    entry no row holds left out (``dictionary_codes``).  Same index and name; ``series`` itself where it holds
    nothing else (or is no such column)."""
    if not (dictionary_folds(series) or dictionary_unheld(series)):
        return series
    import pyarrow as pa

    chunked = series.array.__arrow_array__()
    dictionaries, _ = _chunk_dictionaries(chunked)
    entry_codes, categories = _entries_codes(chunked, dictionaries)
    codes, _ = dictionary_codes(series)
    held = np.bincount(codes[codes >= 0].astype(np.intp), minlength=len(categories)) > 0
    renumbered = np.cumsum(held) - 1  # the position of each held category among those held
    codes = np.where(codes >= 0, renumbered[np.maximum(codes, 0)], -1)
    categories_first = np.unique(entry_codes, return_index=True)  # (code, its first entry) of every code, -1 first
    first_entries = categories_first[1][categories_first[0] >= 0][held]
    entries = pa.concat_arrays(dictionaries) if len(dictionaries) > 1 else dictionaries[0]
    pa_type = arrow_type(series.dtype)
    indices = pa.array(codes, type=pa_type.index_type, mask=codes < 0)
    array = pa.DictionaryArray.from_arrays(indices, entries.take(pa.array(first_entries)), ordered=pa_type.ordered)
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([array], type=pa_type)), index=series.index,
                     name=series.name)


def dictionary_values_code(series) -> str | None:
    """The code of the dtype that reads the Arrow dictionary column ``series`` as the values its rows hold (its
    values decoded by Arrow: ``pd.ArrowDtype(pa.string())``; a null stored as an entry is a missing value, two
    entries of one value are that value, an entry no row holds is gone), ``'float64'`` for floats (whose NaN is
    then a missing value too).  None for any other column."""
    if not isinstance(series, pd.Series) or not is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return None
    pa_type = arrow_type(series.dtype)
    if _kind_of_type(pa_type) == FLOAT:
        return repr(str(np.dtype(pa_type.value_type.to_pandas_dtype())))
    try:
        return _dtype_code(pa_type.value_type)
    except ValueError:
        code = pa_type_code(pa_type.value_type)
        return None if code is None else f"pd.ArrowDtype({code})"


def counterpart_frame(df: pd.DataFrame) -> pd.DataFrame:
    """``df`` with each column backed by Arrow as its counterpart; ``df`` itself when it
    has none."""
    return with_columns_read(df, [i for i, dtype in enumerate(df.dtypes) if isinstance(dtype, pd.ArrowDtype)], counterpart)


def counterpart_dtype(series: pd.Series):
    """The dtype of ``counterpart(series)``, found on one row at most instead of the whole column.

    Whole numbers and booleans take pandas' nullable dtype only when the column has
    a missing value; a ``dictionary`` column gives a categorical dtype without its
    categories (one of lists or dicts ``object``).  Where this is ``object`` the
    counterpart holds ``None`` where a value is missing, while ``astype(object)`` of
    the Arrow column holds ``pd.NA``.
    """
    pa_type = arrow_type(series.dtype)
    if pa_type is None:
        return series.dtype
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        if _kind_of_type(pa_type) == CONTAINER:
            return np.dtype(object)
        return pd.CategoricalDtype(ordered=bool(pa_type.ordered))
    first = _first_missing(series)
    return counterpart(series.iloc[first:first + 1]).dtype


def _first_missing(series: pd.Series) -> int:
    """The position of the first missing value of an Arrow-backed column (not a dictionary), else its length:
    found by the chunks' null counts and the bitmap of the first chunk that has one, with no mask of the column."""
    import pyarrow.compute as pc

    start = 0
    for chunk in series.array.__arrow_array__().iterchunks():
        if chunk.null_count:
            return start + pc.index(chunk.is_null(), True).as_py()
        start += len(chunk)
    return start


def calculated_form(series: pd.Series) -> pd.Series:
    """The column a view calculates a mean, a variance, a deviation or a skew of, for ``series``: an Arrow decimal
    column (not a dictionary) as numpy's floats, NaN where a value is missing, which pandas calculates with on its
    counterpart (Python's Decimals it reads as floats): pyarrow's own mean of the decimals is rounded to the
    column's scale (of 1.10 and 2.25 1.68, not 1.675; of 1 and 2 at scale 0 2, not 1.5).  Any other column is
    returned as it is.  Same index and name."""
    if arrow_kind(series.dtype) != DECIMAL or is_arrow_dictionary(series.dtype):
        return series
    return series.astype(np.float64)


# ---------------------------------------------------------------- the change of data type

# The targets of the change of data type, by family of their registry keys.
NUMBER_TARGETS = ("int", "uint", "float")

# What each target may lose of the values of each kind; the change of data type refuses
# every such loss in words (the numpy counterpart's refusal), and takes every other
# value exactly.  A kind and target missing here lose nothing:
#   "range"      values beyond the target's range (overflow)
#   "fraction"   the fraction of a number that is not whole
#   "precision"  digits beyond what the float holds
#   "unit"       a date, time or duration becomes a number in the column's unit (said
#                in the step's description), read back only with that unit
#   "text"       texts that are no value of the target
#   "meaning"    values the target has no meaning for (refused outright)
LOSSES = {
    (BOOLEAN, "int"): frozenset(), (BOOLEAN, "uint"): frozenset(), (BOOLEAN, "float"): frozenset(),
    (INTEGER, "int"): frozenset({"range"}), (INTEGER, "uint"): frozenset({"range"}),
    (INTEGER, "float"): frozenset({"precision", "range"}),
    (UNSIGNED, "int"): frozenset({"range"}), (UNSIGNED, "uint"): frozenset({"range"}),
    (UNSIGNED, "float"): frozenset({"precision", "range"}),
    (FLOAT, "int"): frozenset({"fraction", "range"}), (FLOAT, "uint"): frozenset({"fraction", "range"}),
    (FLOAT, "float"): frozenset({"precision", "range"}),
    (DECIMAL, "int"): frozenset({"fraction", "range"}), (DECIMAL, "uint"): frozenset({"fraction", "range"}),
    (DECIMAL, "float"): frozenset({"precision", "range"}),
    (DATE, "int"): frozenset({"unit", "range"}), (DATE, "uint"): frozenset({"unit", "range"}),
    (DATE, "float"): frozenset({"unit", "precision"}),
    (TIMESTAMP, "int"): frozenset({"unit", "range"}), (TIMESTAMP, "uint"): frozenset({"unit", "range"}),
    (TIMESTAMP, "float"): frozenset({"unit", "precision"}),
    (DURATION, "int"): frozenset({"unit", "range"}), (DURATION, "uint"): frozenset({"unit", "range"}),
    (DURATION, "float"): frozenset({"unit", "precision"}),
    (TIME, "int"): frozenset({"meaning"}), (TIME, "uint"): frozenset({"meaning"}), (TIME, "float"): frozenset({"meaning"}),
    (TEXT, "int"): frozenset({"text", "fraction", "range"}), (TEXT, "uint"): frozenset({"text", "fraction", "range"}),
    (TEXT, "float"): frozenset({"text", "precision", "range"}),
    (BYTES, "int"): frozenset({"meaning"}), (BYTES, "uint"): frozenset({"meaning"}),
    (BYTES, "float"): frozenset({"meaning"}),
    (CONTAINER, "int"): frozenset({"meaning"}), (CONTAINER, "uint"): frozenset({"meaning"}),
    (CONTAINER, "float"): frozenset({"meaning"}),
    (OTHER, "int"): frozenset({"meaning"}), (OTHER, "uint"): frozenset({"meaning"}),
    (OTHER, "float"): frozenset({"meaning"}),
    (DATE, "timedelta"): frozenset({"meaning"}), (TIMESTAMP, "timedelta"): frozenset({"meaning"}),
    (DURATION, "datetime"): frozenset({"meaning"}),
    (TEXT, "datetime"): frozenset({"text"}), (TEXT, "timedelta"): frozenset({"text"}),
    (DATE, "datetime"): frozenset({"range"}), (TIMESTAMP, "datetime"): frozenset({"range"}),
    (DURATION, "timedelta"): frozenset({"range"}),
}


# The one loss a target takes rather than refuses: Float (64-bit) makes texts that are no
# numbers missing values (pandas' errors='coerce', as the conversion has always read them).
MADE_MISSING = {(TEXT, "float64"): "text"}


def target_family(target: str) -> str:
    """The family of a target's registry key: "int", "uint", "float", or the key itself."""
    for family in ("uint", "int", "float"):
        if target.startswith(family):
            return family
    return {"datetime64[ns]": "datetime", "timedelta64[ns]": "timedelta"}.get(target, target)


def losses(kind: str, target: str) -> frozenset:
    """What the target (a registry key) may lose of values of ``kind`` (see ``LOSSES``)."""
    return LOSSES.get((kind, target_family(target)), frozenset())


def made_missing(kind: str, target: str) -> str | None:
    """The loss the target (a registry key) takes of values of ``kind``, making them
    missing values (``MADE_MISSING``), or None: it refuses every loss."""
    return MADE_MISSING.get((kind, target))


def target_reading(series: pd.Series, target: str) -> str | None:
    """How the change of data type to ``target`` (a registry key) reads the Arrow
    column ``series`` first, as a suffix of code; None where it reads the column as
    it is.  Where a target's code on the Arrow column would not give what it gives
    on the column pandas holds without Arrow:

    * a column pandas cannot compute on is read in its held form first (a half float
      as numpy's float16, its counterpart);
    * an Arrow dictionary of values other than texts is decoded to its values
      (pandas writes and converts them without their zone);
    * dates, times and durations to a number target: as datetime64 or timedelta64
      of their unit (on the Arrow column the code makes every value missing, then
      the number -9223372036854775808);
    * decimals to Float: as Python's Decimals (pandas' reading of numbers fails on
      an Arrow decimal column with missing values);
    * a dictionary of texts to Categorical/Factor: as its values (pandas' cast fails
      on a dictionary column with missing values);
    * timestamps and durations to String/Text: as datetime64 or timedelta64, whose
      texts all show the column's fraction of a second (pyarrow writes each value's
      own);
    * lists, structs and maps to String/Text or Object: as Python's lists and dicts
      (pandas' own casts of them turn whole numbers next to a missing member into
      floats: [1, None] is written "[ 1. nan]");
    * floats that hold a NaN as a value to every target: as numpy's floats, where
      that NaN is missing (``helper.arrowvalues``);
    * intervals of months, days and nanoseconds (duckdb's INTERVAL) to Timedelta:
      as their durations (``INTERVAL_DURATIONS_READING``; the change of data type
      refuses values with months, which are no durations).
    """
    dtype = series.dtype
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return None
    import pyarrow.types as t

    if t.is_float16(pa_type):
        # As numpy's float16, its counterpart: every target reads it as without Arrow.
        return ".astype('float16')"
    if holds_intervals(dtype) and target_family(target) == "timedelta":
        return INTERVAL_DURATIONS_READING
    reading = ""
    held = held_reading(dtype)
    if held is not None:
        reading = held
        series = held_form(series.iloc[:0])
        dtype = series.dtype
        pa_type = arrow_type(dtype)
        if pa_type is None:  # Python's objects: read as they are
            return reading
    dictionary = t.is_dictionary(pa_type)
    kind = _kind_of_type(pa_type)
    family = target_family(target)
    if dictionary and kind not in (TEXT, BYTES):
        # Decoded as its values' counterpart, a categorical: the target then reads it
        # exactly as the column pandas holds without Arrow.
        decoding = dictionary_reading(series)
        return reading + (decoding.removesuffix(".astype('category')") if target == "category" else decoding)
    if kind in (DATE, TIMESTAMP, DURATION) and family in NUMBER_TARGETS:
        reading += f".astype({str(counterpart_dtype(series))!r})"
    elif kind in (TIMESTAMP, DURATION) and target == "string":
        reading += f".astype({str(counterpart_dtype(series))!r})"
    elif (kind == DECIMAL and target == "float64") or (dictionary and target == "category"):
        reading += ".astype('object')"
    elif kind == CONTAINER and target in ("string", "object"):
        reading += ".pipe(lambda s: pd.Series(s.tolist(), index=s.index, name=s.name, dtype='object'))"
    elif kind == FLOAT:
        if holds_nan(series):
            reading += f".astype({str(counterpart_dtype(series))!r})"
    return reading or None


def dictionary_decoding_steps(series: pd.Series) -> list[str] | None:
    """The dtypes (code literals), each cast to in turn, that read an Arrow dictionary
    column of values other than texts and bytes as its counterpart: its values decoded
    by Arrow (with their zone), in their counterpart's dtype, as categories.  None for
    any other column (pandas reads a dictionary of texts as it is)."""
    dtype = series.dtype
    if not is_arrow_dictionary(dtype) or arrow_kind(dtype) in (TEXT, BYTES) or not computes(dtype):
        return None
    pa_type = arrow_type(dtype)
    missing = series.isna().to_numpy()
    first = int(missing.argmax()) if missing.any() else 0
    row = series.iloc[first:first + 1].astype(pd.ArrowDtype(pa_type.value_type))
    values_dtype = counterpart_dtype(row) if len(row) else counterpart(row).dtype
    return [_dtype_code(pa_type.value_type), repr(str(values_dtype)), "'category'"]


def dictionary_reading(series: pd.Series) -> str | None:
    """``dictionary_decoding_steps`` as a suffix of code (``.astype(...)`` each), or None."""
    steps = dictionary_decoding_steps(series)
    return None if steps is None else "".join(f".astype({step})" for step in steps)



# ---------------------------------------------------------------- intervals as durations

# An Arrow month_day_nano_interval (what duckdb gives for INTERVAL) holds months, days and nanoseconds.  A value
# without months is an exact duration: its days are 24 hours each, as a Timedelta's are.  A month has no fixed
# length, so a value with months is no duration.  Neither pyarrow nor pandas converts the type (pyarrow casts it
# to no other type, pandas makes no objects of it), so its values buffer is read as numpy records: Arrow holds
# each value in 16 bytes, in the machine's byte order (in memory Arrow's buffers are always in it).
INTERVAL_FIELDS = np.dtype([("months", np.int32), ("days", np.int32), ("nanoseconds", np.int64)])
_DAY = 86_400_000_000_000  # nanoseconds

# How the change of data type to Timedelta reads such a column (``s``): the fields of each value (each chunk's
# values from that chunk's offset, a chunk without values passed over: pyarrow's own concatenation fails on one
# whose buffers it trimmed), days times the nanoseconds of a day plus the nanoseconds, missing where a value is.  The sum is taken modulo 2**64 by numpy, so it is exact wherever the duration fits a Timedelta,
# even where the days alone would not (the judge refuses every other value, and every value with months,
# before the step runs); a missing value's fields, which Arrow leaves unspecified, are never read as a value.
INTERVAL_DURATIONS_READING = (
    ".pipe(lambda s, records=np.dtype([('months', np.int32), ('days', np.int32), ('nanoseconds', np.int64)]): "
    "pd.DataFrame(np.concatenate([np.empty(0, records)] + [np.frombuffer(chunk.buffers()[1], dtype=records, "
    "count=len(chunk), offset=chunk.offset * records.itemsize) for chunk in pa.chunked_array(s).chunks "
    "if len(chunk)]), index=s.index)"
    ".pipe(lambda fields: fields['days'].astype('int64') * 86400000000000 + fields['nanoseconds'])"
    ".astype('timedelta64[ns]').where(s.notna()))")


def holds_intervals(dtype) -> bool:
    """Whether ``dtype`` is Arrow's ``month_day_nano_interval`` (duckdb's INTERVAL)."""
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return False
    import pyarrow as pa

    return pa_type == pa.month_day_nano_interval()


def interval_fields(series: pd.Series):
    """The fields of the values of a ``month_day_nano_interval`` column, as numpy records of ``INTERVAL_FIELDS``
    (every field 0 where a value is missing), and where a value is present (bools): each chunk's values buffer
    read from its offset, without a loop over the rows."""
    parts, present = [], []
    for chunk in series.array.__arrow_array__().chunks:  # pandas' own chunks, no copy
        if len(chunk) == 0:
            continue
        values = np.frombuffer(chunk.buffers()[1], dtype=INTERVAL_FIELDS, count=len(chunk),
                               offset=chunk.offset * INTERVAL_FIELDS.itemsize)
        valid = chunk.is_valid().to_numpy(zero_copy_only=False)
        parts.append(np.where(valid, values, np.zeros(1, dtype=INTERVAL_FIELDS)))
        present.append(valid)
    if not parts:
        return np.zeros(0, dtype=INTERVAL_FIELDS), np.zeros(0, dtype=bool)
    return np.concatenate(parts), np.concatenate(present)


def interval_duration_faults(series: pd.Series):
    """Where a value of a ``month_day_nano_interval`` column is no duration a Timedelta holds: (where it has
    months, where its duration lies outside a Timedelta's range), each a numpy array of bools (never where a
    value is missing).  Exact: the duration is split into whole days and the nanoseconds of the day left, and
    each compared with those of the range's ends, so no sum overflows."""
    fields, present = interval_fields(series)
    months = present & (fields["months"] != 0)
    nanoseconds = fields["nanoseconds"]
    days = fields["days"].astype(np.int64) + nanoseconds // _DAY
    rest = nanoseconds % _DAY
    highest_days, highest_rest = divmod(pd.Timedelta.max.value, _DAY)
    lowest_days, lowest_rest = divmod(pd.Timedelta.min.value, _DAY)
    outside = ((days > highest_days) | ((days == highest_days) & (rest > highest_rest))
               | (days < lowest_days) | ((days == lowest_days) & (rest < lowest_rest)))
    return months, present & ~months & outside


def interval_durations(series: pd.Series) -> pd.Series:
    """The durations of a ``month_day_nano_interval`` column without months, as the change of data type to
    Timedelta reads them (``INTERVAL_DURATIONS_READING``, run on it): timedelta64[ns], NaT where a value is
    missing, same index and name."""
    import pyarrow as pa

    scope = {"pd": pd, "pa": pa, "np": np, "s": series}
    return eval("s" + INTERVAL_DURATIONS_READING, scope).rename(series.name)  # noqa: S307 - the table's own code


# ---------------------------------------------------------------- values without a hash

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
    answer is kept while the column's buffers live (``helper.arrowmemo``)."""
    if not isinstance(series, pd.Series) or arrow_kind(series.dtype) != FLOAT or len(series) == 0:
        return False
    return _nan_held(series.array.__arrow_array__())
