"""Arrow dictionaries as writers leave them: unsigned indices, the code of their categorical
counterpart, and how a step writes into one.
"""

from __future__ import annotations

import html

import numpy as np
import pandas as pd

from zandoro._literals import code_literal
from zandoro.arrow.counterparts import (
    counterpart, dictionary_folds, dictionary_stores_null, dictionary_unheld, dictionary_values_code
)
from zandoro.arrow.held import dtype_code, refuse_unheld
from zandoro.arrow.kinds import (
    BYTES, DECIMAL, FLOAT, INTEGER, TEXT, UNSIGNED, arrow_kind, arrow_type, computes, is_arrow_dictionary, pa_type_code
)
from zandoro.arrow.predicates import holds_nan
from zandoro.arrow.values import column_reading, nan_read, nan_reading, reading_dtype_code
from zandoro.helper.error import ZandoroError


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
    def cast(column):
        if not unsigned_dictionary(column.dtype):
            return None
        return categorical_dtype_code(column) if categorical else signed_dictionary_code(column.dtype)

    return astype_reading(df, list(df.columns) if labels is None else labels, cast)


# The whole numbers float64 holds exactly: beyond them, neighbours share one float.
_EXACT_IN_FLOATS = 2 ** 53


def numbered_as_floats(series) -> bool:
    """Whether pandas finds the repeated values of ``series`` alone through float64, where two values can be one:
    an Arrow column of 64-bit whole numbers, dates, times, points in time or durations with a missing value (pandas
    reads such a column as floats to find its duplicates, and casts it so to ``'UInt64'`` or ``'Int64'``) that
    holds a value beyond ±2**53, where float64 holds no more whole numbers exactly: 2**63 and 2**63 + 1 are one
    float, as are two points in time a nanosecond apart."""
    pa_type = arrow_type(series.dtype) if isinstance(series, pd.Series) else None
    if pa_type is None or is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return False
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.types as t

    if not (t.is_integer(pa_type) or t.is_temporal(pa_type)) or pa_type.bit_width != 64:
        return False
    data = series.array.__arrow_array__()
    if not data.null_count:
        return False
    bounds = pc.min_max(data if t.is_integer(pa_type) else data.cast(pa.int64())).as_py()
    if bounds["max"] is None:
        return False  # every value missing
    return bounds["max"] > _EXACT_IN_FLOATS or bounds["min"] < -_EXACT_IN_FLOATS


def one_key_reading(df, labels) -> str:
    """``.astype({...})`` of the one column of ``labels`` whose repeated values pandas finds through floats
    (``numbered_as_floats``) to a dictionary of its own values with signed indices, which pandas numbers by
    Arrow's own encoding, exactly (as an unsigned dictionary is read, ``signed_dictionary_code``): what code that
    finds duplicates by that column alone reads ``df`` through, after ``nan_reading`` (which decodes a dictionary
    that stores a null as an entry to such whole numbers); empty otherwise.  pandas numbers each of two or more
    columns (a frame's rows) by Arrow's encoding already, and so one label of several columns."""
    labels = list(labels)
    if len(labels) != 1 or not df.columns.is_unique:
        return ""
    read = nan_read(df, labels)  # a dictionary that stores a null as an entry: decoded to its values first

    def cast(column):
        if unsigned_dictionary(column.dtype):
            return None  # read as a dictionary of its values already (unsigned_dictionary_reading)
        column = read[column.name]
        if not numbered_as_floats(column):
            return None
        import pyarrow as pa

        code = pa_type_code(pa.dictionary(pa.int64(), arrow_type(column.dtype)))
        return None if code is None else f"pd.ArrowDtype({code})"

    return astype_reading(df, labels, cast)


def astype_reading(df, labels, cast) -> str:
    """``.astype({...})`` of the columns of ``df`` among ``labels`` for which ``cast(column)`` gives a
    dtype's code (None: read as it is); labels ``df`` lacks, labels it repeats, and a label of several
    columns are passed over.  Empty without such columns."""
    casts, seen = [], []
    for label in labels:
        if label in seen or label not in df.columns:
            continue
        seen.append(label)
        column = df[label]
        code = cast(column) if isinstance(column, pd.Series) else None
        if code is not None:
            casts.append(f"{code_literal(label)}: {code}")
    return ".astype({" + ", ".join(casts) + "})" if casts else ""


# The kinds of Arrow dictionaries whose values a categorical is written for.
_CATEGORICAL_KINDS = (TEXT, BYTES, INTEGER, UNSIGNED, FLOAT)


def categorical_dtype_code(series) -> str | None:
    """The code of the dtype of ``counterpart(series)`` for the Arrow dictionary column ``series`` of texts, bytes
    or numbers, with its categories (``pd.CategoricalDtype(['low', 'high'], ordered=True)``: an ordered one's in
    the dictionary's order), which pandas casts the column to with its missing values; None for any other
    column."""
    pa_type = arrow_type(series.dtype)
    import pyarrow.types as t

    if pa_type is None or not t.is_dictionary(pa_type) or not computes(series.dtype):
        return None
    if arrow_kind(series.dtype) not in _CATEGORICAL_KINDS:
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
        # categorical of the values the rows hold (arrow.dictionaries.group_column_reading).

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


# ---------------------------------------------------------------- dictionaries grouped

def group_dtype_code(series) -> str | None:
    """The code of the dtype a step reads the Arrow dictionary column ``series`` as where it makes a group or a
    code of each value (group-by keys, pivot labels, label encoding): its counterpart's categorical, with the
    categories in the entries' order (``arrow.dictionaries.categorical_dtype_code``), whose groups (pandas'
    ``observed=True``) are the values the rows hold in the counterpart's order; pandas' own reading of the
    dictionary makes a group of an entry no row holds, of a null or NaN stored as an entry, and two of a value
    stored twice.  A dictionary of values no such categorical is written for (dates, points in time) is read as
    its values where its entries are other than those its rows hold (``reading_dtype_code``).  None for any
    other column, and for a dictionary read as it is."""
    if not isinstance(series, pd.Series) or not is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return None

    code = categorical_dtype_code(series)
    if code is not None:
        return code
    if dictionary_folds(series) or dictionary_unheld(series):
        return dictionary_values_code(series)
    return None


def _decoding_code(series) -> str | None:
    """The code of the dtype the Arrow dictionary column ``series`` is decoded to before its categorical
    (``group_dtype_code``): a dictionary of floats holding NaN to numpy's floats (a missing value), which the
    categorical takes no NaN among its values for; one that stores a null as an entry to its values with that
    null a missing value (texts to ``'str'``, whole numbers to pandas' nullable ones, 64-bit ones and bytes to
    objects), as pandas' cast takes a null entry for a value outside the categories.  Names no pyarrow's, as a
    view's code runs without it.  None for any other column, and for a dictionary cast as it is."""
    if not is_arrow_dictionary(series.dtype):
        return None
    if holds_nan(series):
        return reading_dtype_code(series)
    kind = arrow_kind(series.dtype)
    if kind not in _CATEGORICAL_KINDS or not dictionary_stores_null(series):
        return None
    if kind == TEXT:
        return "'str'"
    if kind in (INTEGER, UNSIGNED):
        width = arrow_type(series.dtype).value_type.bit_width
        return f"'{'UInt' if kind == UNSIGNED else 'Int'}{width}'" if width < 64 else "'object'"
    if kind == BYTES:
        return "'object'"
    return dictionary_values_code(series)


def _exact_steps(series) -> list[str]:
    """The dtypes the Arrow dictionary column ``series`` is read as before ``_decoding_code``'s: a dictionary of
    64-bit whole numbers that stores a null as an entry as its values, which ``_decoding_code`` reads as Python's
    ints, taken exactly by the categorical.  pandas' nullable whole numbers would pass through float64 twice: in
    the cast of either reading to them (2**63 + 1 becomes 2**63), and in their cast to a categorical of the other
    integer type (2**53 + 1 and 2**53 as UInt64 are one category of int64).  Empty for any other column."""
    if arrow_kind(series.dtype) not in (INTEGER, UNSIGNED) or _decoding_code(series) != "'object'":
        return []
    return [dtype_code(arrow_type(series.dtype).value_type)]


def group_prereading(df, labels) -> str:
    """``.astype({...})`` of the Arrow dictionaries among ``labels`` that their categorical
    (``group_dtype_code``) reads decoded first (``_decoding_code``: a float NaN or a null stored as an entry;
    ``_exact_steps`` before it).  Empty without such columns."""
    def first_step(series):
        return (_exact_steps(series) or [None])[0]

    return astype_reading(df, labels, first_step) + astype_reading(df, labels, _decoding_code)


def group_reading(df, labels) -> str:
    """The code that reads the Arrow dictionaries among ``labels`` as ``group_dtype_code`` says
    (``group_prereading`` first): empty without such columns."""
    return group_prereading(df, labels) + astype_reading(df, labels, group_dtype_code)


def group_column_reading(series) -> str:
    """``group_reading`` of one column, as code appended to it (``.astype(pd.CategoricalDtype([...]))``), else
    ``column_reading(series)``."""
    code = group_dtype_code(series)
    if code is None:
        return column_reading(series)
    decoding = _decoding_code(series)
    first = "" if decoding is None else "".join(f".astype({step})" for step in _exact_steps(series) + [decoding])
    return f"{first}.astype({code})"


def table_reading(df) -> str:
    """The code that reads ``df`` before a table of groups is made of it (the pivot table view): each Arrow
    dictionary as its counterpart's categorical (``group_reading``: no group of an entry no row holds, its groups
    in its order), every other column as ``nan_reading`` and ``unsigned_dictionary_reading`` read it.  Code that
    needs no name of pyarrow's for dictionaries of texts and numbers, as a view's code runs without it."""

    labels = list(df.columns)
    grouped = [label for label in labels if isinstance(df[label], pd.Series)
               and group_dtype_code(df[label]) is not None]
    others = [label for label in labels if label not in grouped]
    return (group_reading(df, grouped) + nan_reading(df, others)
            + unsigned_dictionary_reading(df, others, categorical=True))
