"""How the grid shows values: the kind of each column and the texts of one page.

Only the rows of the page being sent are ever formatted, column by column with
vectorised numpy/pandas calls, so the cost of a page does not grow with the frame.
"""

from __future__ import annotations

import numpy as np
import pandas as pd
from pandas.api import types as ptypes

# A cell carries at most this many characters to the browser; longer texts end
# with an ellipsis there, and the browser asks for the whole text on hover.
CELL_CHARS = 500
FULL_TEXT_CHARS = 100_000
ELLIPSIS = "\u2026"
MAX_DECIMALS = 6

# The kinds of columns, and the filter each offers in the browser.
FILTER_OF_KIND = {
    "integer": "range",
    "float": "range",
    "datetime": "range",
    "timedelta": "range",
    "bool": "values",
    "category": "values",
    "text": "text",
    "object": "text",
    "other": "text",
}


def column_kind(dtype) -> str:
    """One of the keys of FILTER_OF_KIND for a pandas/numpy dtype."""
    if isinstance(dtype, pd.SparseDtype):
        dtype = dtype.subtype
    if isinstance(dtype, pd.CategoricalDtype):
        return "category"
    if ptypes.is_bool_dtype(dtype):
        return "bool"
    if ptypes.is_integer_dtype(dtype):
        return "integer"
    if ptypes.is_float_dtype(dtype):
        return "float"
    if ptypes.is_datetime64_any_dtype(dtype):
        return "datetime"
    if ptypes.is_timedelta64_dtype(dtype) or getattr(dtype, "kind", None) == "m":
        return "timedelta"
    if ptypes.is_object_dtype(dtype):
        return "object"
    if ptypes.is_string_dtype(dtype):
        return "text"
    return "other"


def missing_text(dtype) -> str:
    """What pandas shows for a missing value of the dtype."""
    kind = column_kind(dtype)
    if kind in ("datetime", "timedelta"):
        return "NaT"
    if isinstance(dtype, pd.CategoricalDtype):
        return "NaN"
    if isinstance(dtype, (pd.ArrowDtype, pd.core.dtypes.dtypes.BaseMaskedDtype)):
        return "<NA>"
    if isinstance(dtype, pd.StringDtype) and dtype.na_value is pd.NA:
        return "<NA>"
    return "NaN"


def _float_texts(values: np.ndarray, stored=np.float64) -> np.ndarray:
    """Floats with as many decimals as the page needs (at most six); values that
    would round away, and huge ones, in scientific form.

    ``values`` are float64; ``stored`` is the column's own float type.  A value
    of a narrower type (float32, float16) is shown with the fewest decimals that
    read back as that stored value, as pandas does: a float32 0.2 is 0.2, not
    the 0.200000003 its float64 copy holds."""
    finite = np.isfinite(values)
    shown = values[finite]
    narrow = np.dtype(stored) if np.dtype(stored).itemsize < 8 else None
    decimals = MAX_DECIMALS
    for d in range(1, MAX_DECIMALS + 1):
        rounded = np.round(shown, d)
        if narrow is not None:
            with np.errstate(over="ignore"):
                same = np.all(rounded.astype(narrow) == shown.astype(narrow))
        else:
            same = np.all(np.abs(rounded - shown) <= 1e-9 * np.maximum(1.0, np.abs(shown)))
        if same:
            decimals = d
            break
    texts = np.char.mod(f"%.{decimals}f", values).astype(object)
    magnitude = np.abs(values)
    scientific = finite & ((magnitude >= 1e16) | ((magnitude > 0) & (magnitude < 0.5 * 10.0 ** -decimals)))
    if scientific.any():
        texts[scientific] = np.char.mod("%.6g", values[scientific])
    texts[np.isnan(values)] = "NaN"
    return texts


def _stored_float(dtype):
    """The numpy float type that holds the values of a float dtype (numpy's,
    nullable or Arrow-backed)."""
    numpy_dtype = getattr(dtype, "numpy_dtype", dtype)
    try:
        return np.dtype(numpy_dtype) if np.dtype(numpy_dtype).kind == "f" else np.dtype(np.float64)
    except TypeError:
        return np.dtype(np.float64)


def value_strings(series: pd.Series) -> pd.Series:
    """str() of each value, as pandas shows them: bytes as b'...' (``astype(str)``
    would decode them, and fail on bytes that are not UTF-8). Missing values give
    their own str(); callers mask them."""
    return series.map(str)


def error_cells(count: int, error: BaseException) -> dict:
    """The cells of a page column whose texts could not be made: every cell says why."""
    reason = f"{type(error).__name__}: {error}"
    if len(reason) > CELL_CHARS - 20:
        reason = reason[: CELL_CHARS - 21] + ELLIPSIS
    return {"texts": [f"(cannot be shown: {reason})"] * count, "missing": [], "cut": []}


def _dense(series: pd.Series) -> pd.Series:
    if isinstance(series.dtype, pd.SparseDtype):
        return series.sparse.to_dense()
    return series


def _value_texts(series: pd.Series, kind: str, missing: np.ndarray) -> np.ndarray:
    """Texts of the present values of a page column (an object array)."""
    if kind == "category":
        categories = series.cat.categories
        codes = series.cat.codes.to_numpy()
        present = pd.Series(categories.take(np.where(codes < 0, 0, codes)) if len(categories)
                            else np.full(len(codes), "", dtype=object))
        texts = _value_texts(present, column_kind(categories.dtype), missing) if len(categories) \
            else present.to_numpy(dtype=object)
        return texts
    if kind == "float":
        return _float_texts(series.to_numpy(dtype="float64", na_value=np.nan), _stored_float(series.dtype))
    if kind == "integer":
        values = series.to_numpy(dtype=object, na_value=0) if missing.any() else series.to_numpy()
        return np.asarray(values).astype(str).astype(object)
    if kind == "bool":
        values = series.to_numpy(dtype=object, na_value=False)
        return np.where(values.astype(bool), "True", "False").astype(object)
    if kind in ("datetime", "timedelta"):
        if isinstance(series.dtype, pd.ArrowDtype):
            series = pd.Series(series.array.to_numpy() if kind == "timedelta"
                               else pd.DatetimeIndex(series.array))
        return series.astype(str).to_numpy(dtype=object)
    if kind == "text":
        return series.astype(object).to_numpy(dtype=object)
    # objects and other dtypes: str() of each value
    return value_strings(series).to_numpy(dtype=object)


def _object_missing_texts(series: pd.Series, missing: np.ndarray) -> np.ndarray:
    """For object columns: None, NaN, NaT and <NA> as pandas writes each."""
    values = series.to_numpy(dtype=object)[missing]
    texts = np.full(len(values), "NaN", dtype=object)
    texts[np.equal(values, None)] = "None"
    texts[np.array([v is pd.NaT for v in values], dtype=bool)] = "NaT"
    texts[np.array([v is pd.NA for v in values], dtype=bool)] = "<NA>"
    return texts


def page_cells(series: pd.Series, kind: str, missing_as: str | None = None) -> dict:
    """The cells of one column of a page, as sent to the browser:
    ``texts`` (one per row), ``missing`` and ``cut`` (row offsets in the page
    whose value is missing, or whose text was cut at CELL_CHARS).  A missing
    value's text is ``missing_as`` where given (a column shown through another
    of the same values writes its missing values as pandas prints its own)."""
    from zandoro.arrow.values import missing as missing_values

    series = _dense(series).reset_index(drop=True)
    null = series.isna().to_numpy(dtype=bool)
    # A NaN held as a value in an Arrow float column is a missing value, as without Arrow: shown as
    # one, with its own text (NaN).
    missing = np.asarray(missing_values(series), dtype=bool)
    texts = _value_texts(series, kind, null) if len(series) else np.empty(0, dtype=object)
    if null.any():
        texts = np.array(texts, dtype=object)
        if missing_as is not None:
            texts[null] = missing_as
        else:
            texts[null] = (_object_missing_texts(series, null) if kind in ("object", "other")
                           else missing_text(series.dtype))
    cut = np.empty(0, dtype=np.int64)
    if kind in ("text", "object", "other", "category") and len(texts):
        as_text = pd.Series(texts, dtype=object)
        lengths = as_text.str.len().to_numpy(dtype=float, na_value=0)
        long = lengths > CELL_CHARS
        if long.any():
            texts = np.array(texts, dtype=object)
            texts[long] = (as_text[long].str.slice(0, CELL_CHARS - 1) + ELLIPSIS).to_numpy(dtype=object)
            cut = np.flatnonzero(long)
    return {
        "texts": texts.tolist(),
        "missing": np.flatnonzero(missing).tolist(),
        "cut": cut.tolist(),
    }


def full_text(value) -> str:
    """The whole text of one cut cell (the browser shows it on hover); only
    texts, objects and categories are ever cut."""
    text = str(value)
    if len(text) > FULL_TEXT_CHARS:
        text = text[: FULL_TEXT_CHARS - 1] + ELLIPSIS
    return text


def header_text(label) -> str:
    """The text of a column or index label in the header (levels joined by " / ")."""
    if isinstance(label, tuple):
        return " / ".join(str(part) for part in label)
    if label is None:
        return ""
    return str(label)
