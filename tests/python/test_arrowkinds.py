"""What an Arrow-backed column holds, and the same values as pandas holds them without Arrow."""

import datetime as dt
import decimal
import html
import io

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zandoro.arrow import counterparts as arrow_counterparts
from zandoro.arrow import held as arrow_held
from zandoro.arrow import kinds as arrow_kinds
from zandoro.arrow import shown as arrow_shown
from arrow_support import temperatures
from zandoro.arrow.kinds import arrow_kind, is_arrow_dictionary
from zandoro.arrow.counterparts import counterpart, counterpart_dtype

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
    array = pa.array(values * 3, type=pa_type).slice(2)
    # chunks at an offset into their buffers, the first missing value in a later chunk
    chunked = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(
        [array.slice(0, 0), array.slice(0, 1), array.slice(1)], type=pa_type)))
    for part in (series, series.iloc[::-1], series.iloc[:1], series.iloc[:0], chunked, chunked.iloc[1:]):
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


# ---------------------------------------------------------------- 64-bit whole numbers beyond float64

# Values float64 holds no exact copy of: pandas' own cast to Int64/UInt64 passes through float64 and keeps them only
# where the largest survives it (2**63 does, 2**63 + 1 next to it does not; 5 does, -2**62 - 1 before it does not).
BEYOND = {"unsigned": [2 ** 63, 2 ** 63 + 1, None, 7], "signed": [-(2 ** 62) - 1, 5, None, 2 ** 53]}
BEYOND_TYPES = {"unsigned": pa.uint64(), "signed": pa.int64()}


def beyond_table():
    return pa.table({name: pa.array(values, BEYOND_TYPES[name]) for name, values in BEYOND.items()})


def beyond_read_as_users_do(how, tmp_path):
    if how == "duckdb":
        duckdb = pytest.importorskip("duckdb")
        rows = ", ".join(f"({u if u is not None else 'NULL'}::UBIGINT, {s if s is not None else 'NULL'}::BIGINT)"
                         for u, s in zip(BEYOND["unsigned"], BEYOND["signed"]))
        return duckdb.sql(f"select * from (values {rows}) t(unsigned, signed)").to_arrow_table().to_pandas(
            types_mapper=pd.ArrowDtype)
    if how == "polars":
        pl = pytest.importorskip("polars")
        return pl.DataFrame({"unsigned": pl.Series(BEYOND["unsigned"], dtype=pl.UInt64),
                             "signed": pl.Series(BEYOND["signed"], dtype=pl.Int64)}).to_pandas(
            use_pyarrow_extension_array=True)
    if how == "parquet":
        import pyarrow.parquet as pq

        pq.write_table(beyond_table(), tmp_path / "ids.parquet")
        return pd.read_parquet(tmp_path / "ids.parquet", dtype_backend="pyarrow")
    table = beyond_table()
    if how == "runs":  # pandas computes on no run-end encoded column: its counterpart is that of its held form
        table = pa.table({name: pa.compute.run_end_encode(table[name]) for name in table.column_names})
    if how == "dictionary with a null entry":
        table = pa.table({name: pa.compute.dictionary_encode(table[name], null_encoding="encode")
                          for name in table.column_names})
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def held_values(plain):
    return plain.astype(object).where(plain.notna(), None).tolist()


@pytest.mark.parametrize("how", ["duckdb", "polars", "parquet", "runs", "dictionary with a null entry"])
def test_whole_numbers_beyond_float64_keep_every_value_in_their_counterpart(how, tmp_path):
    df = beyond_read_as_users_do(how, tmp_path)
    plain_frame = arrow_counterparts.counterpart_frame(df)
    for name, values in BEYOND.items():
        for plain in (counterpart(df[name]), plain_frame[name]):
            assert held_values(plain) == values, (how, name)
            if how == "dictionary with a null entry":
                assert plain.cat.categories.tolist() == [v for v in values if v is not None], (how, name)
            else:
                assert str(plain.dtype) == {"unsigned": "UInt64", "signed": "Int64"}[name]
                plain.iloc[0] = 7  # a frame of its own, written into as pandas' own
    # and each part of a column: chunks of their own at an offset into their buffers
    for name, values in BEYOND.items():
        assert held_values(counterpart(df[name].iloc[1:])) == values[1:], (how, name)


# ---------------------------------------------------------------- every Arrow type of the installed pyarrow

def _union(mode):
    children = [pa.array([1, 2], pa.int64()), pa.array(["a", None])]
    types = pa.array([0, 1, 0], pa.int8())
    if mode == "dense":
        return pa.UnionArray.from_dense(types, pa.array([0, 0, 1], pa.int32()), children)
    return pa.UnionArray.from_sparse(types, [pa.array([1, 0, 2], pa.int64()), pa.array(["", "a", ""])])


def _extension(type_, storage):
    return pa.ExtensionArray.from_storage(type_, storage)


# A column of each Arrow type, by the name of its type id (pyarrow.lib.Type_*) or of its extension type's class,
# with a missing value where the type has one.
SAMPLES = {
    "NA": lambda: pa.nulls(3),
    "BOOL": lambda: pa.array([True, None, False]),
    **{f"INT{bits}": (lambda bits=bits: pa.array([-3, None, 7], getattr(pa, f"int{bits}")())) for bits in (8, 16, 32, 64)},
    **{f"UINT{bits}": (lambda bits=bits: pa.array([3, None, 7], getattr(pa, f"uint{bits}")())) for bits in (8, 16, 32, 64)},
    "HALF_FLOAT": lambda: pa.array(np.array([1.5, 0.0, -2.25], dtype=np.float16)).fill_null(None),
    "FLOAT": lambda: pa.array([1.5, None, -2.0], pa.float32()),
    "DOUBLE": lambda: pa.array([1.5, None, -2.0], pa.float64()),
    **{f"DECIMAL{bits}": (lambda bits=bits: pa.array([D("1.25"), None, D("-3.10")], getattr(pa, f"decimal{bits}")(
        7, 2))) for bits in (32, 64, 128, 256)},
    "DATE32": lambda: pa.array([dt.date(2021, 1, 5), None, dt.date(1969, 12, 31)], pa.date32()),
    "DATE64": lambda: pa.array([dt.date(2021, 1, 5), None, dt.date(1969, 12, 31)], pa.date64()),
    "TIMESTAMP": lambda: pa.array([dt.datetime(2021, 1, 5, 10), None, dt.datetime(2021, 7, 1)],
                                  pa.timestamp("us", tz="Asia/Kolkata")),
    "DURATION": lambda: pa.array([dt.timedelta(seconds=90), None, dt.timedelta(days=-1)], pa.duration("s")),
    "TIME32": lambda: pa.array([dt.time(0, 1, 30), None, dt.time(23)], pa.time32("s")),
    "TIME64": lambda: pa.array([dt.time(0, 1, 30, 5), None, dt.time(23)], pa.time64("us")),
    "STRING": lambda: pa.array(["no", None, ""], pa.string()),
    "LARGE_STRING": lambda: pa.array(["no", None, ""], pa.large_string()),
    "STRING_VIEW": lambda: pa.array(["no", None, "a text longer than twelve bytes"], pa.string_view()),
    "BINARY": lambda: pa.array([b"x", None, b"\xff"], pa.binary()),
    "LARGE_BINARY": lambda: pa.array([b"x", None, b"\xff"], pa.large_binary()),
    "FIXED_SIZE_BINARY": lambda: pa.array([b"xy", None, b"\xff\x00"], pa.binary(2)),
    "BINARY_VIEW": lambda: pa.array([b"x", None, b"bytes longer than twelve"], pa.binary_view()),
    "LIST": lambda: pa.array([[1, None], None, []], pa.list_(pa.int64())),
    "LARGE_LIST": lambda: pa.array([[1, None], None, []], pa.large_list(pa.int64())),
    "FIXED_SIZE_LIST": lambda: pa.array([[1, 2], None, [3, None]], pa.list_(pa.int64(), 2)),
    # A list after an empty one: pyarrow's own cast of a list view to a list loses it.
    "LIST_VIEW": lambda: pa.array([[1, 2], None, [], [4]], pa.list_view(pa.int64())),
    "LARGE_LIST_VIEW": lambda: pa.array([[1, 2], None, [], [4]], pa.large_list_view(pa.int64())),
    "STRUCT": lambda: pa.array([{"a": 1}, None, {"a": None}], pa.struct([("a", pa.int64())])),
    "MAP": lambda: pa.array([[("k", 1)], None, []], pa.map_(pa.string(), pa.int64())),
    "DICTIONARY": lambda: pa.array([dt.datetime(2021, 1, 5, 10), None, dt.datetime(2021, 1, 5, 10)],
                                   pa.timestamp("us", tz="Asia/Kolkata")).dictionary_encode(),
    "RUN_END_ENCODED": lambda: pa.compute.run_end_encode(pa.array([1, 1, None, 3], pa.int64())),
    "INTERVAL_MONTH_DAY_NANO": lambda: pa.array([pa.MonthDayNano([1, 2, 3]), None, pa.MonthDayNano([0, 0, 5])],
                                                pa.month_day_nano_interval()),
    "DENSE_UNION": lambda: _union("dense"),
    "SPARSE_UNION": lambda: _union("sparse"),
    "UuidType": lambda: pa.array([b"\x00" * 16, None, b"\x01" * 16], pa.uuid()),
    "JsonType": lambda: pa.array(['{"a": 1}', None, "[]"], pa.json_()),
    "Bool8Type": lambda: pa.array([1, None, 0], pa.bool8()),
    "FixedShapeTensorType": lambda: _extension(pa.fixed_shape_tensor(pa.int32(), [2]),
                                               pa.array([[1, 2], None, [3, 4]], pa.list_(pa.int32(), 2))),
    "OpaqueType": lambda: _extension(pa.opaque(pa.binary(), "geometry", "a library"), pa.array([b"x", None, b"y"])),
}


def installed_types():
    """The Arrow types the installed pyarrow knows: its type ids, and its own extension types."""
    ids = sorted(name.removeprefix("Type_") for name in dir(pa.lib) if name.startswith("Type_"))
    extensions = sorted(name for name in dir(pa) if name.endswith("Type") and isinstance(getattr(pa, name), type)
                        and issubclass(getattr(pa, name), pa.BaseExtensionType)
                        and name not in ("BaseExtensionType", "ExtensionType", "UnknownExtensionType"))
    return ids + extensions


def sample_column(name):
    if name not in SAMPLES:
        pytest.skip(f"pyarrow makes no column of the Arrow type {name} from Python's values")
    return pd.Series(pd.arrays.ArrowExtensionArray(SAMPLES[name]()), index=range(10, 10 + len(SAMPLES[name]())),
                     name="c")


def as_python(values):
    """Values as pyarrow gives them to Python, a missing one as None."""
    return [None if v is None or v is pd.NA or (isinstance(v, float) and np.isnan(v)) else v for v in values]


def runs_advice(refusal, series):
    """The code a refusal offers (in its <code>), run as the user's cell would on a frame holding ``series``."""
    import re

    code = html.unescape(re.search(r"<code>(.*?)</code>", refusal).group(1))
    scope = {"df": pd.DataFrame({"c": series}), "pd": pd, "np": np, "pa": pa}
    exec(code, scope)  # noqa: S102 - the advice under test
    return scope["df"]["c"]


@pytest.mark.parametrize("name", installed_types())
def test_every_arrow_type_is_in_the_table_and_read_without_a_loss(name):
    series = sample_column(name)
    dtype = series.dtype
    expected = pa.array(series).to_pylist()  # the values as pyarrow reads them
    assert arrow_kinds.in_table(dtype), name
    assert arrow_kinds.arrow_kind(dtype) in KINDS_OF_VALUES
    plain = arrow_counterparts.counterpart(series)
    assert plain.index.equals(series.index) and plain.name == "c"
    assert plain.isna().tolist() == [v is None for v in expected], name
    if arrow_kinds.computes(dtype):
        assert arrow_held.held_form(series) is series and arrow_held.held_form_code(dtype, "df['c']") is None
        return
    # A type pandas cannot compute on: read in one it computes on, every value kept (pyarrow's own cast of a list
    # view to a list is not: its sample's last list would be lost), and refused by name with the code that works.
    held = arrow_held.held_form(series)
    assert arrow_kinds.computes(held.dtype) and held.index.equals(series.index)
    assert as_python(held.tolist()) == expected, name
    refusal = arrow_held.unheld_refusal("c", dtype, "df")
    assert f"holds values of the Arrow type {html.escape(str(dtype.pyarrow_dtype), quote=False)}," in refusal
    converted = runs_advice(refusal, series)
    assert arrow_kinds.computes(converted.dtype) and as_python(converted.tolist()) == expected


KINDS_OF_VALUES = {arrow_kinds.BOOLEAN, arrow_kinds.INTEGER, arrow_kinds.UNSIGNED, arrow_kinds.FLOAT, arrow_kinds.DECIMAL,
                   arrow_kinds.DATE, arrow_kinds.TIMESTAMP, arrow_kinds.DURATION, arrow_kinds.TIME, arrow_kinds.TEXT,
                   arrow_kinds.BYTES, arrow_kinds.CONTAINER, arrow_kinds.NULL, arrow_kinds.OTHER}


def test_a_type_the_table_does_not_hold_is_refused_by_name_with_the_code_that_works():
    series = pd.Series(temperatures([21.5, None, -3.0]), name="c")
    assert not arrow_kinds.in_table(series.dtype) and not arrow_kinds.computes(series.dtype)
    refusal = arrow_held.unheld_refusal("c", series.dtype, "df")
    assert refusal.startswith("The column <b>c</b> holds values of the Arrow type extension&lt;example.temperature"
                              "&lt;Temperature&gt;&gt;, which zandoro does not know and pandas cannot compute on.")
    assert runs_advice(refusal, series).tolist()[::2] == [21.5, -3.0]
    with pytest.raises(arrow_held.UnheldColumn, match="zandoro does not know"):
        arrow_shown.readable_frame(pd.DataFrame({"c": series}))
