"""The frames the views read and the columns a grid shows, orders and filters as their counterparts.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from zandoro.arrow.counterparts import counterpart
from zandoro.arrow.held import UnheldColumn, held_form, same_label, unheld_refusal
from zandoro.arrow.kinds import BYTES, TEXT, arrow_kind, arrow_type, computes, in_table, is_arrow_dictionary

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


def counted_values(series):
    """``series`` as the views count its values: a column ``readable_frame`` reads otherwise
    in the type it reads it as, and an Arrow dictionary as the values its rows hold (a null
    or NaN stored as an entry missing, a value stored twice one value), as its counterpart
    counts them; ``series`` itself where nothing changes, and for a column of a type the
    table does not hold (which the views name instead: ``counted_frame``)."""
    from zandoro.arrow.values import nan_as_missing

    if not isinstance(series, pd.Series) or not in_table(series.dtype):
        return series
    read = _read_by_views(series) if _read_otherwise(series.dtype) else series
    return nan_as_missing(read) if is_arrow_dictionary(read.dtype) else read


def counted_frame(df):
    """(frame, refusals): ``df`` as a view that counts every column's values reads it, and
    the words that name each column it cannot count, by position.  A column of a type the
    table does not hold is refused (``unheld_refusal``) and stands in ``frame`` as missing
    values only, so that the others are sampled and counted; the others are read as
    ``readable_frame`` reads them.  Every column keeps the dtype the view shows
    (``shown_dtype_text``).  ``df`` itself when no column is read otherwise."""
    dtypes = df.dtypes
    positions = [i for i, dtype in enumerate(dtypes) if _read_otherwise(dtype)]
    if not positions:
        return df, {}
    frame = df.copy(deep=False)
    shown = dict(df.attrs.get(SHOWN_DTYPES, {}))
    refusals = {}
    for position in positions:
        series = df.iloc[:, position]
        if in_table(series.dtype):
            frame.isetitem(position, _read_by_views(series))
        else:
            refusals[position] = unheld_refusal(series.name, series.dtype)
            # Never counted: pyarrow may take no row of it.
            frame.isetitem(position, pd.Series(np.full(len(series), None, dtype=object), index=series.index,
                                               name=series.name, copy=False))
        shown.setdefault(df.columns[position], str(dtypes.iloc[position]))
    frame.attrs = {**df.attrs, SHOWN_DTYPES: shown}
    return frame, refusals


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
    values); any other as it is.  An unordered dictionary's categories are in the order of
    their values, which the grid sorts by: the order its writer stored its entries in means
    nothing to the user (an ordered one keeps its own)."""
    dtype = series.dtype
    if not shown_by_counterpart(dtype):
        return series
    if not in_table(dtype):
        return _as_objects(series)
    shown = counterpart(series)
    if isinstance(shown.dtype, pd.CategoricalDtype) and not shown.dtype.ordered:
        try:
            shown = shown.cat.reorder_categories(shown.cat.categories.sort_values())
        except TypeError:  # categories that do not compare with each other: as stored
            pass
    return shown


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
            if same_label(known, label):
                return str(original)
    return str(dtype)
