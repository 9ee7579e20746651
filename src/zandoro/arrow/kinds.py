"""The table of Arrow's types: what the values of each type mean to a form (their kind), and whether
pandas' Arrow arrays compute on them.
"""

from __future__ import annotations

from dataclasses import dataclass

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
OTHER = "other"  # values of their own (UUIDs, intervals of months and days, unions of types)

# Kinds that hold dates or points in time, and those a number form reads as numbers.
DATETIME_KINDS = frozenset({DATE, TIMESTAMP})
NUMBER_KINDS = frozenset({INTEGER, UNSIGNED, FLOAT, DECIMAL})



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


def entry_or_unknown(pa_type) -> Kind:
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


def kind_of_type(pa_type) -> str:
    import pyarrow.types as t

    if t.is_dictionary(pa_type) or t.is_run_end_encoded(pa_type):
        return kind_of_type(pa_type.value_type)
    return entry_or_unknown(pa_type).kind


def arrow_kind(dtype) -> str | None:
    """The kind of values an Arrow-backed dtype holds, or ``None`` for any other dtype."""
    pa_type = arrow_type(dtype)
    return None if pa_type is None else kind_of_type(pa_type)


def is_arrow_dictionary(dtype) -> bool:
    """Whether ``dtype`` is an Arrow ``dictionary`` (Arrow's categorical)."""
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return False
    import pyarrow.types as t

    return t.is_dictionary(pa_type)


def type_computes(pa_type) -> bool:
    import pyarrow.types as t

    if t.is_dictionary(pa_type):
        return type_computes(pa_type.value_type)
    found = entry(pa_type)
    return found is not None and found.computes and not holds_untaken(pa_type)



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
    if name in DICTIONARY_HELD or name == "RUN_END_ENCODED":
        return True
    return name in _CONTAINER_IDS and holds_untaken(pa_type)


def holds_untaken(pa_type) -> bool:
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
    """The type of a container ``holds_untaken`` with every view inside it as the texts or bytes pyarrow takes
    rows of, or None where it holds run-end encoded values."""
    import pyarrow as pa

    name = type_name(pa_type)
    if name in DICTIONARY_HELD:
        return getattr(pa, DICTIONARY_HELD[name])()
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


def container_held(pa_type) -> tuple:
    """The held form (as the table writes one) of a container ``holds_untaken``."""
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
    return pa_type is None or type_computes(pa_type)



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


# The values a dictionary of views holds, in a type pyarrow takes rows of (its factory's name), by the id of the
# views' type (views inside a list, struct or map are held so too).
DICTIONARY_HELD = {"STRING_VIEW": "large_string", "BINARY_VIEW": "large_binary"}
