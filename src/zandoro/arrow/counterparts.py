"""The counterpart of an Arrow column: the same values in the dtype pandas gives without Arrow.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from zandoro.arrow.held import dtype_code, held_form, with_columns_read
from zandoro.arrow.kinds import (
    BOOLEAN, BYTES, CONTAINER, DATE, DECIMAL, DURATION, FLOAT, INTEGER, TEXT, TIMESTAMP, UNSIGNED, arrow_kind,
    arrow_type, computes, is_arrow_dictionary, kind_of_type, pa_type_code, type_computes
)


def _counterpart_array(pa_type, values: pd.Series) -> pd.Series:
    """``values`` (Arrow-backed, not a dictionary, computed on by pandas) in the dtype
    pandas gives without Arrow."""
    kind = kind_of_type(pa_type)
    has_missing = bool(values.isna().any())
    if kind in (BOOLEAN, INTEGER, UNSIGNED):
        if not has_missing:
            return values.astype(pa_type.to_pandas_dtype())
        if kind == BOOLEAN:
            return values.astype("boolean")
        return _nullable_whole_numbers(pa_type, values)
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


def _nullable_whole_numbers(pa_type, values: pd.Series) -> pd.Series:
    """Arrow whole numbers with a missing value as pandas' nullable ones, built from Arrow's values and
    validity: pandas' own cast reads them as float64 on the way, and keeps them only where the largest
    survives it (2**63 and 2**63 + 1 both become 2**63, -2**62 - 1 next to 5 becomes -2**62)."""
    data = values.array.to_numpy(dtype=np.dtype(pa_type.to_pandas_dtype()), na_value=0)
    if not data.flags.writeable:  # Arrow's own buffer: the counterpart is written into as pandas' own
        data = data.copy()
    mask = values.isna().to_numpy(dtype=bool)
    return pd.Series(pd.arrays.IntegerArray(data, mask), index=values.index, name=values.name)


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
        if kind_of_type(pa_type) == CONTAINER:
            # Lists and dicts, which no categorical holds: Python's, as pandas holds them.
            return counterpart(_decoded(series)[0])
        codes, categories = dictionary_codes(series)
        plain = pd.Categorical.from_codes(codes, categories=categories, ordered=bool(pa_type.ordered), validate=False)
        if not pa_type.ordered and kind_of_type(pa_type) not in (TEXT, BYTES, INTEGER, UNSIGNED, FLOAT):
            # Dates, points in time, durations: the steps group them in the order of their values (no categorical
            # of them is written in code), so their counterpart's categories come in that order too.
            plain = plain.reorder_categories(categories.sort_values())
        return pd.Series(plain, index=series.index, name=series.name)
    if not type_computes(pa_type):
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
    if not type_computes(dictionary.type):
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
    if not type_computes(entries.type):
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
    if kind_of_type(arrow_type(series.dtype)) == CONTAINER:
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


def dictionary_stores_null(series) -> bool:
    """Whether the Arrow dictionary column ``series`` stores a null as an entry
    (``dictionary_encode(null_encoding="encode")``): pandas' cast of it to a categorical takes that entry for a
    value outside the categories (deprecated, to raise in pandas 4).  False for any other column."""
    if not isinstance(series, pd.Series) or not is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return False
    return any(dictionary.null_count for dictionary in _chunk_dictionaries(series.array.__arrow_array__())[0])


def dictionary_unheld(series) -> bool:
    """Whether a value among the entries of the Arrow dictionary column ``series`` is held by no row (a filtered
    categorical written to parquet, a file read with filters, chunks with dictionaries of their own): pandas
    makes a group of such an entry, where the counterpart grouped (pandas' ``observed=True``) makes none.  False
    for any other column."""
    if not isinstance(series, pd.Series) or not is_arrow_dictionary(series.dtype) or not computes(series.dtype):
        return False
    if kind_of_type(arrow_type(series.dtype)) == CONTAINER:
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
    if kind_of_type(pa_type) == FLOAT:
        return repr(str(np.dtype(pa_type.value_type.to_pandas_dtype())))
    try:
        return dtype_code(pa_type.value_type)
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
        if kind_of_type(pa_type) == CONTAINER:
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
