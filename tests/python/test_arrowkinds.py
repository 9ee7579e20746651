"""What an Arrow-backed column holds, and the same values as pandas holds them without Arrow."""

import datetime as dt
import decimal
import io

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zandoro.helper.arrowkinds import arrow_kind, counterpart, counterpart_dtype, is_arrow_dictionary

D = decimal.Decimal

# (Arrow type, values with a missing one, kind, counterpart dtype, counterpart values)
CASES = [
    (pa.bool_(), [True, None], "boolean", "boolean", [True, pd.NA]),
    (pa.int8(), [-3, None], "integer", "Int8", [-3, pd.NA]),
    (pa.uint16(), [7, None], "unsigned", "UInt16", [7, pd.NA]),
    (pa.float32(), [1.5, None], "float", "float32", [1.5, np.nan]),
    (pa.decimal128(10, 2), [D("1.25"), None], "decimal", "object", [D("1.25"), None]),
    (pa.date32(), [dt.date(2021, 1, 5), None], "date", "datetime64[s]", [pd.Timestamp("2021-01-05"), pd.NaT]),
    (pa.date64(), [dt.date(2021, 1, 5), None], "date", "datetime64[ms]", [pd.Timestamp("2021-01-05"), pd.NaT]),
    (pa.timestamp("us"), [dt.datetime(2021, 1, 5, 10), None], "timestamp", "datetime64[us]",
     [pd.Timestamp("2021-01-05 10:00"), pd.NaT]),
    (pa.timestamp("ns", "UTC"), [dt.datetime(2021, 1, 5, 10), None], "timestamp", "datetime64[ns, UTC]",
     [pd.Timestamp("2021-01-05 10:00", tz="UTC"), pd.NaT]),
    (pa.duration("ms"), [dt.timedelta(seconds=90), None], "duration", "timedelta64[ms]",
     [pd.Timedelta(seconds=90), pd.NaT]),
    (pa.time32("s"), [dt.time(0, 1, 30), None], "time", "object", [dt.time(0, 1, 30), None]),
    (pa.string(), ["no", None], "text", "str", ["no", np.nan]),
    (pa.large_string(), ["no", None], "text", "str", ["no", np.nan]),
    (pa.binary(), [b"x", None], "bytes", "object", [b"x", None]),
    (pa.list_(pa.int64()), [[1, 2], None], "container", "object", [[1, 2], None]),
    (pa.struct([("a", pa.int64())]), [{"a": 1}, None], "container", "object", [{"a": 1}, None]),
    (pa.null(), [None, None], "null", "object", [None, None]),
]


@pytest.mark.parametrize("pa_type, values, kind, dtype, expected", CASES, ids=[str(c[0]) for c in CASES])
def test_an_arrow_column_keeps_every_value_in_its_counterpart(pa_type, values, kind, dtype, expected):
    series = pd.Series(pa.array(values, type=pa_type), dtype=pd.ArrowDtype(pa_type), index=[10, 20], name="c")
    assert arrow_kind(series.dtype) == kind
    plain = counterpart(series)
    assert str(plain.dtype) == dtype
    assert plain.index.tolist() == [10, 20] and plain.name == "c"
    assert plain.isna().tolist() == series.isna().tolist()
    for got, want in zip(plain.tolist(), expected):
        if want is None or want is pd.NA or want is pd.NaT or (isinstance(want, float) and np.isnan(want)):
            assert pd.isna(got)
        else:
            assert got == want and type(got) is type(want)


@pytest.mark.parametrize("pa_type, values", [case[:2] for case in CASES], ids=[str(c[0]) for c in CASES])
def test_the_counterpart_dtype_is_that_of_the_counterpart_with_or_without_missing_values(pa_type, values):
    series = pd.Series(pa.array(values, type=pa_type), dtype=pd.ArrowDtype(pa_type))
    for part in (series, series.iloc[::-1], series.iloc[:1], series.iloc[:0]):
        assert counterpart_dtype(part) == counterpart(part).dtype


def test_the_counterpart_dtype_of_other_columns_is_their_own_and_of_a_dictionary_a_categorical():
    for series in (pd.Series(["a"]), pd.Series([1.5]), pd.Series(["a"], dtype="category")):
        assert counterpart_dtype(series) is series.dtype
    dictionary = pd.Series(pd.arrays.ArrowExtensionArray(pa.array(["b", None]).dictionary_encode()))
    assert str(counterpart_dtype(dictionary)) == "category"


def test_columns_without_missing_values_take_numpy_dtypes_and_others_stay_as_they_are():
    assert counterpart(pd.Series([1, 2], dtype="int64[pyarrow]")).dtype == np.int64
    assert counterpart(pd.Series([True, False], dtype="bool[pyarrow]")).dtype == np.bool_
    for series in (pd.Series(["a"]), pd.Series([1.5]), pd.Series(["a"], dtype="category")):
        assert arrow_kind(series.dtype) is None and counterpart(series) is series


def test_a_dictionary_column_is_of_its_values_kind_and_becomes_a_categorical():
    pa_type = pa.dictionary(pa.int32(), pa.string())
    series = pd.Series(pa.array(["b", None, "a", "b"]).dictionary_encode(), dtype=pd.ArrowDtype(pa_type))
    assert arrow_kind(series.dtype) == "text" and is_arrow_dictionary(series.dtype)
    plain = counterpart(series)  # pandas' own cast to category fails on the missing value
    assert isinstance(plain.dtype, pd.CategoricalDtype)
    assert plain.astype(object).where(plain.notna(), None).tolist() == ["b", None, "a", "b"]
    assert not is_arrow_dictionary(pd.Series(["a"], dtype="string[pyarrow]").dtype)


def test_frames_read_as_users_read_them():
    text = "day,visits,took,active,at\n2021-01-05,3,00:01:30,no,2021-01-05 10:00\n,5,,yes,\n"
    df = pd.read_csv(io.StringIO(text), engine="pyarrow", dtype_backend="pyarrow")
    assert {c: arrow_kind(df[c].dtype) for c in df} == {
        "day": "date", "visits": "integer", "took": "time", "active": "text", "at": "timestamp"}
    plain = {c: counterpart(df[c]) for c in df}
    assert plain["day"].tolist()[0] == pd.Timestamp("2021-01-05") and pd.isna(plain["day"][1])
    assert plain["took"].tolist() == [dt.time(0, 1, 30), None]
    assert plain["active"].tolist() == ["no", "yes"]
