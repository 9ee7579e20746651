"""Columns of a type pandas cannot compute on, held as the same values in a type it can (their held
form), the code that makes it, and the words that name such a column where a form cannot take it.
"""

from __future__ import annotations

import html

import numpy as np
import pandas as pd

from zandoro.arrow.intervals import holds_intervals
from zandoro.arrow.kinds import (
    BOOLEAN, BYTES, DICTIONARY_HELD, FLOAT, INTEGER, TEXT, UNSIGNED, arrow_kind, arrow_type, computes, container_held,
    entry, entry_or_unknown, holds_untaken, in_table, is_arrow_dictionary, kind_of_type, pa_type_code, type_computes,
    type_name
)
from zandoro.helper.error import ZandoroError


def _held_expression(pa_type, column_code: str) -> tuple[str, str]:
    """How the values of the column ``column_code`` (of a type pandas cannot compute
    on) are written in one it computes on: ("suffix", ".astype(...)") for pandas' own
    cast of the column, or ("array", code) for an array made of it."""
    import pyarrow.types as t

    how, what = entry_or_unknown(pa_type).held or container_held(pa_type)
    if t.is_run_end_encoded(pa_type) and not type_computes(pa_type.value_type):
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
    if pa_type is None or type_computes(pa_type):
        return None
    import pyarrow as pa
    import pyarrow.types as t

    decoding = ""
    if t.is_dictionary(pa_type):
        held_values = DICTIONARY_HELD.get(type_name(pa_type.value_type))
        if held_values is not None:
            # A dictionary of views stays a dictionary, of the texts or bytes pyarrow takes rows of
            # (its own decoding of views fails).
            held = pa_type_code(pa.dictionary(pa_type.index_type, getattr(pa, held_values)(), pa_type.ordered))
            return "", ("suffix", f".astype(pd.ArrowDtype({held}))")
        try:
            decoding = f".astype({dtype_code(pa_type.value_type)})"
        except ValueError:
            # No literal of the values' type (list views, extension types; pandas' cast of such a dictionary to its
            # values fails too): Python's values, which pyarrow reads decoded.
            return "", ("array", _objects_code(column_code))
        pa_type = pa_type.value_type
    return decoding, _held_expression(pa_type, column_code + decoding)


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


def dtype_code(pa_type) -> str:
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
    if pa_type is None or type_computes(pa_type):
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
    if t.is_run_end_encoded(pa_type) and type_computes(pa_type.value_type):
        return _KEEPING_TARGETS.get(kind_of_type(pa_type.value_type), "Object")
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
        if wanted is not None and not any(label is c or same_label(label, c) for c in wanted):
            continue
        if not computes(dtype) and not any(same_label(label, f) for f in found):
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


def same_label(a, b) -> bool:
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        return False


def refuse_unheld(df: pd.DataFrame, columns=None, frame_name="df"):
    """Raise ``UnheldColumn`` naming the first of ``columns`` (all columns by default)
    that pandas cannot compute on; nothing when there is none."""
    for label in unheld_columns(df, columns):
        position = next(i for i, known in enumerate(df.columns) if same_label(known, label))
        raise UnheldColumn(unheld_refusal(label, df.dtypes.iloc[position], frame_name), label)


def texts_written_frame(df):
    """``df`` with each column of texts or bytes that pandas cannot take rows of (``string_view``,
    ``binary_view``, and a list, struct or map holding them) in its held form, whose values pandas' CSV writer
    writes as the same texts; ``df`` itself when it has none."""
    return with_columns_read(df, [i for i, dtype in enumerate(df.dtypes) if not computes(dtype)
                                  and not is_arrow_dictionary(dtype) and (arrow_kind(dtype) in (TEXT, BYTES)
                                                                          or holds_untaken(arrow_type(dtype)))],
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
