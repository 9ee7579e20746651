"""Counting the distinct values of a column once, stopping at a limit: the count and
the first row of each value agree with pandas on every kind of column."""

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zandoro.transformations.valuetally import count_distinct

TEXTS = ["b", "a", None, "b", "ü", "a", "", "✓", "b", "ü"]


def reference(series, limit):
    """What counting must give: pandas' distinct values, in order of first appearance."""
    values = series.dropna().unique()
    firsts = [int(np.flatnonzero((series == value).fillna(False).to_numpy())[0]) for value in values]
    firsts = sorted(firsts)[:limit]
    return min(series.nunique(), limit), firsts


def chunked_str(texts, splits):
    """A pandas 3 str column backed by an Arrow array made of several chunks."""
    pieces = np.split(np.array(texts, dtype=object), splits)
    chunked = pa.chunked_array([pa.array(list(piece), type=pa.large_string()) for piece in pieces])
    return pd.Series(pd.arrays.ArrowStringArray(chunked))


COLUMNS = {
    "str": pd.Series(TEXTS),
    "string python": pd.Series(TEXTS, dtype=pd.StringDtype("python")),
    "string pyarrow": pd.Series(TEXTS, dtype=pd.StringDtype("pyarrow")),
    "arrow string": pd.Series(TEXTS, dtype=pd.ArrowDtype(pa.string())),
    "arrow large string": pd.Series(TEXTS, dtype=pd.ArrowDtype(pa.large_string())),
    "arrow chunks": chunked_str(TEXTS, [3, 7]),
    "arrow slice": pd.Series(["x", "x", *TEXTS, "y"])[2:-1].reset_index(drop=True),
    "object texts": pd.Series(TEXTS, dtype=object),
    # 1, 1.0 and True are one value to pandas, as are the two NaNs (missing).
    "object mixed": pd.Series([1, "1", 1.0, True, None, np.nan, "a", pd.NA, 2.5, pd.NaT, "a"], dtype=object),
    "category": pd.Series(pd.Categorical(["y", "x", None, "y", "z"], categories=["z", "y", "x", "w"])),
    "int": pd.Series([3, 1, 3, 2, 1]),
    "Int64": pd.Series([3, None, 3, 2], dtype="Int64"),
    "float": pd.Series([0.5, np.nan, 0.5, -0.0, 0.0, np.inf]),
    "bool": pd.Series([True, True, False]),
    "datetime tz": pd.Series(pd.to_datetime(["2021-01-02", None, "2021-01-01", "2021-01-02"]).tz_localize("UTC")),
    "timedelta": pd.Series(pd.to_timedelta(["1h", "2h", None, "1h"])),
    "period": pd.Series(pd.period_range("2021", periods=3, freq="M").repeat(2)),
    # counted through pandas' numbering of its values: an entry no row holds counts nothing
    "arrow dictionary": pd.Series(pd.array(
        pa.DictionaryArray.from_arrays(pa.array([1, 0, None, 1, 3], type=pa.int32()), pa.array([2.5, 1.0, 7.0, 0.5])),
        dtype=pd.ArrowDtype(pa.dictionary(pa.int32(), pa.float64())))),
    "empty": pd.Series([], dtype=object),
    "all missing": pd.Series([None, np.nan], dtype=object),
}


@pytest.mark.parametrize("limit", [100, 3, 1, 0])
@pytest.mark.parametrize("name", list(COLUMNS))
def test_count_and_first_rows_agree_with_pandas(name, limit):
    series = COLUMNS[name]
    count, rows = count_distinct(series, limit)
    assert rows.dtype == np.int64
    assert (count, rows.tolist()) == reference(series, limit)
    if count < limit:  # every distinct value, in order of first appearance
        assert series.iloc[rows].tolist() == [v for v in series.dropna().unique().tolist()]


def test_texts_of_different_widths_that_share_bytes_are_different_values():
    # The same bytes read as one-byte and as two-byte characters are different texts.
    one = "\x00a\x00b"
    two = "愀戀"  # U+6100 U+6200: little-endian bytes 00 61 00 62
    series = pd.Series([one, two, one], dtype=object)
    assert count_distinct(series, 10)[0] == 2


def test_counting_stops_at_the_limit_on_a_column_of_distinct_ids():
    ids = pd.Series([f"id{i}" for i in range(50_000)])
    for column in (ids, ids.astype(object)):
        count, rows = count_distinct(column, 1_000)
        assert count == 1_000 and rows.tolist() == list(range(1_000))
