"""Which rows the grid shows, in which order: filters and the sort, computed with
pandas on whole columns and kept as an array of row positions (never a copy of
the frame)."""

from __future__ import annotations

import numpy as np
import pandas as pd

from zandoro._messages import flag, wholes
from zandoro._messages import text as a_text
from zandoro._messages import field as read_field

from ._cells import column_kind, page_cells, value_strings

# The longest value list a "values" filter offers.
MAX_CHOICES = 1000


class FilterError(ValueError):
    """A filter the user typed that cannot be applied (the message says why)."""


def sort_order(values: pd.Series, ascending: bool) -> np.ndarray:
    """Stable order of ``values`` (missing values last), as positions."""
    try:
        return np.asarray(values.array.argsort(ascending=ascending, kind="stable", na_position="last"))
    except (TypeError, NotImplementedError):
        # Values that do not compare with each other (mixed objects), or that pyarrow
        # does not order (Arrow lists, structs and maps): by their text.
        texts = value_strings(values).mask(values.isna())
        return np.asarray(texts.array.argsort(ascending=ascending, kind="stable", na_position="last"))


def sorted_rows(column: pd.Series, rows: np.ndarray | None, ascending: bool) -> np.ndarray:
    """``rows`` (frame positions, None for all rows in frame order) sorted by ``column``."""
    if rows is None:
        return sort_order(column, ascending)
    return rows[sort_order(column.take(rows), ascending)]


def parse_bound(text, kind: str, dtype):
    text = "" if text is None else str(text).strip()
    if text == "":
        return None
    try:
        if kind in ("integer", "float"):
            return pd.to_numeric(text)
        if kind == "timedelta":
            return pd.Timedelta(text)
        if kind == "datetime":
            bound = pd.Timestamp(text)
            tz = getattr(dtype, "tz", None)
            if tz is None and isinstance(dtype, pd.ArrowDtype):
                tz = getattr(dtype.pyarrow_dtype, "tz", None)
            if tz is not None and bound.tzinfo is None:
                bound = bound.tz_localize(tz)
            elif tz is None and bound.tzinfo is not None:
                raise FilterError(f"{text!r} has a time zone, the column has none")
            return bound
    except (ValueError, TypeError) as exc:
        if isinstance(exc, FilterError):
            raise
        what = {"integer": "a number", "float": "a number", "timedelta": "a duration such as 2 days 03:00:00",
                "datetime": "a date such as 2024-01-31 or 2024-01-31 12:00"}[kind]
        raise FilterError(f"{text!r} is not {what}") from None
    raise FilterError(f"a range filter does not apply to {kind} columns")


def _as_mask(result) -> np.ndarray:
    """A writable boolean array (missing counts as False)."""
    if isinstance(result, pd.Series):
        result = result.to_numpy(dtype=bool, na_value=False)
    return np.array(result, dtype=bool)


def contains_ignoring_case(texts: pd.Series, needle: str) -> np.ndarray:
    """Which texts hold ``needle`` as a literal part, ignoring case (missing: False).
    Both sides are lowered, and the search is literal: pyarrow's own search that
    ignores case builds a regular expression of the needle, which fails on long ones."""
    found = texts.str.lower().str.contains(needle.lower(), regex=False, na=False)
    return _as_mask(found)


def filter_mask(column: pd.Series, rule: dict, choices: list | None) -> np.ndarray:
    """The rows of ``column`` that pass the filter ``rule`` (a boolean array).

    Rules, as the browser sends them:
    {"kind": "text", "text": t}: the value's text contains t, ignoring case;
    {"kind": "range", "min": a, "max": b}: a <= value <= b (either side may be empty);
    {"kind": "values", "ids": [...], "missing": bool}: the value is one of the
    offered ``choices`` picked by position (or missing, when "missing" is true).
    Missing values pass only a values filter that picks them.
    """
    kind = column_kind(column.dtype)
    if isinstance(column.dtype, pd.SparseDtype):
        column = column.sparse.to_dense()
    which = rule.get("kind")
    if which == "text":
        needle = read_field(rule, "text", a_text, "")
        if needle == "":
            return np.ones(len(column), dtype=bool)
        if kind == "category":
            hit = contains_ignoring_case(value_strings(column.cat.categories.to_series()), needle)
            codes = column.cat.codes.to_numpy()
            return np.where(codes < 0, False, hit[np.maximum(codes, 0)]) if len(hit) else np.zeros(len(column), bool)
        texts = column if kind == "text" else value_strings(column).mask(column.isna())
        return contains_ignoring_case(texts, needle)
    if which == "range":
        low = parse_bound(rule.get("min"), kind, column.dtype)
        high = parse_bound(rule.get("max"), kind, column.dtype)
        mask = ~column.isna().to_numpy(dtype=bool)
        if low is not None:
            mask &= _as_mask(column >= low)
        if high is not None:
            mask &= _as_mask(column <= high)
        return mask
    if which == "values":
        ids = read_field(rule, "ids", wholes, [])
        missing = read_field(rule, "missing", flag, False)
        if choices is None or not all(0 <= i < len(choices) for i in ids):
            raise FilterError("the value list is out of date; open the filter again")
        picked = [choices[i] for i in ids]
        mask = _as_mask(column.isin(picked)) if picked else np.zeros(len(column), dtype=bool)
        if missing:
            mask |= column.isna().to_numpy(dtype=bool)
        return mask
    raise FilterError(f"unknown filter {which!r}")


def value_choices(column: pd.Series) -> tuple[list, dict]:
    """The values a "values" filter offers for ``column`` (bool and categorical
    columns): the values themselves (kept by the grid, so that a filter names
    them by position) and the message part for the browser."""
    if isinstance(column.dtype, pd.SparseDtype):
        column = column.sparse.to_dense()
    if isinstance(column.dtype, pd.CategoricalDtype):
        categories = column.cat.categories
        codes = column.cat.codes.to_numpy()
        counts = np.bincount(codes[codes >= 0], minlength=len(categories))
        values = categories[:MAX_CHOICES]
        shown = pd.Series(values)
        counts = counts[:MAX_CHOICES]
        truncated = len(categories) > MAX_CHOICES
    else:
        present = column.dropna().astype(bool).to_numpy(dtype=bool)
        trues = int(present.sum())
        values = [False, True]
        shown = pd.Series(values)
        counts = np.array([len(present) - trues, trues])
        truncated = False
    texts = page_cells(shown, column_kind(shown.dtype))["texts"]
    entries = [{"id": i, "text": t, "count": int(c)} for i, (t, c) in enumerate(zip(texts, counts))]
    missing = int(column.isna().sum())
    return list(values), {"values": entries, "missing_count": missing, "truncated": truncated}
