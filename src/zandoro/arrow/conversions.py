"""How the change of data type reads an Arrow column first, and what each target may lose of
each kind of values.
"""

from __future__ import annotations

import pandas as pd

from zandoro.arrow.counterparts import counterpart, counterpart_dtype
from zandoro.arrow.held import dtype_code, held_form, held_reading
from zandoro.arrow.intervals import INTERVAL_DURATIONS_READING, holds_intervals
from zandoro.arrow.kinds import (
    BOOLEAN, BYTES, CONTAINER, DATE, DECIMAL, DURATION, FLOAT, INTEGER, OTHER, TEXT, TIME, TIMESTAMP, UNSIGNED,
    arrow_kind, arrow_type, computes, is_arrow_dictionary, kind_of_type
)
from zandoro.arrow.predicates import holds_nan
from zandoro.arrow.values import held_has_missing, missing as missing_values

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
      that NaN is missing (``arrow.values``);
    * 64-bit whole numbers with a missing value to a whole-number target: as Python's
      ints (pandas' cast of them to Int64 passes through float64, which holds no
      whole number beyond 2**53 exactly);
    * intervals of months, days and nanoseconds (duckdb's INTERVAL) to Timedelta:
      as their durations (``INTERVAL_DURATIONS_READING``; the change of data type
      refuses values with months, which are no durations).
    """
    dtype = series.dtype
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return None
    import pyarrow.types as t

    column = series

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
    kind = kind_of_type(pa_type)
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
    elif kind in (INTEGER, UNSIGNED) and pa_type.bit_width == 64 and family in ("int", "uint") \
            and held_has_missing(column):
        # pandas' cast of them to its nullable whole numbers passes through float64 (-2**62 - 1 next to 5 becomes
        # -2**62); from Python's ints it is exact.
        reading += ".astype('object')"
    return reading or None


def dictionary_decoding_steps(series: pd.Series) -> list[str] | None:
    """The dtypes (code literals), each cast to in turn, that read an Arrow dictionary
    column of values other than texts and bytes as its counterpart: its values decoded
    by Arrow (with their zone), in their counterpart's dtype (64-bit whole numbers with
    a missing value through Python's ints), as categories.  None for
    any other column (pandas reads a dictionary of texts as it is)."""
    dtype = series.dtype
    if not is_arrow_dictionary(dtype) or arrow_kind(dtype) in (TEXT, BYTES) or not computes(dtype):
        return None
    pa_type = arrow_type(dtype)
    # A null stored as an entry is missing too (pandas' isna() calls its rows present): the values' dtype is then
    # the nullable one, which holds it.
    missing = missing_values(series).to_numpy(dtype=bool)
    first = int(missing.argmax()) if missing.any() else 0
    row = series.iloc[first:first + 1].astype(pd.ArrowDtype(pa_type.value_type))
    values_dtype = counterpart_dtype(row) if len(row) else counterpart(row).dtype
    if str(values_dtype) in ("Int64", "UInt64"):
        # 64-bit whole numbers with a missing value: pandas' cast of them to its nullable ones passes through
        # float64 (2**63 + 1 becomes 2**63); from Python's ints it is exact.
        return [dtype_code(pa_type.value_type), "'object'", repr(str(values_dtype)), "'category'"]
    return [dtype_code(pa_type.value_type), repr(str(values_dtype)), "'category'"]


def dictionary_reading(series: pd.Series) -> str | None:
    """``dictionary_decoding_steps`` as a suffix of code (``.astype(...)`` each), or None."""
    steps = dictionary_decoding_steps(series)
    return None if steps is None else "".join(f".astype({step})" for step in steps)
