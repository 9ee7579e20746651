"""Distinct and missing counts of zandoro.lumaro.tally against pandas' own
``nunique(dropna=...)`` and ``isna().sum()``, for columns of every kind a frame holds."""

import datetime

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute  # noqa: F401 - pa.compute
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from zandoro.arrow.counterparts import counterpart
from zandoro.lumaro.tally import counts, hashable_form, value_tallies
from conftest import every_dtype_frame

NAT = pd.NaT
NA = pd.NA


def pandas_counts(df, dropna=True):
    return [(df.iloc[:, i].nunique(dropna=dropna), int(df.iloc[:, i].isna().sum())) for i in range(df.shape[1])]


def assert_like_pandas(df):
    for dropna in (True, False):
        got = counts(df, dropna=dropna)
        assert got == pandas_counts(df, dropna), f"dropna={dropna}"
        assert all(type(d) is int and type(m) is int for d, m in got)


stamps = pd.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-01"])

# One column per case: the kinds read from their buffers, the values pandas
# treats specially, and kinds left to pandas.
COLUMNS = {
    "int8": pd.Series([1, -1, 1, 127], dtype="int8"),
    "int16 extremes": pd.Series([-32768, 32767, 0, 0], dtype="int16"),
    "int64 full span": pd.Series([np.iinfo("int64").min, np.iinfo("int64").max, -1, 0]),
    "uint8": pd.Series([0, 255, 255, 3], dtype="uint8"),
    "uint64 above int64": pd.Series([2**64 - 1, 2**63, 2**63, 0], dtype="uint64"),
    "float64 NaN, -0.0, inf": pd.Series([0.0, -0.0, np.nan, np.inf, -np.inf, np.inf]),
    "float32": pd.Series([1.5, np.nan, 1.5, -0.0], dtype="float32"),
    "float16 (pandas)": pd.Series([1.5, np.nan, 1.5], dtype="float16"),
    "bool": pd.Series([True, False, True, True]),
    "complex (pandas)": pd.Series([1 + 1j, np.nan, 1 + 1j]),
    "datetime us": pd.Series(stamps),
    "datetime ns": pd.Series(stamps.as_unit("ns")),
    "datetime s": pd.Series(stamps.as_unit("s")),
    "datetime tz": pd.Series(stamps.tz_localize("Europe/Berlin")),
    "timedelta": pd.Series(pd.to_timedelta(["1 day", None, "1 day", "2 hours"])),
    "category with missing": pd.Series(pd.Categorical(["x", None, "y", "x"], categories=["x", "y", "unused"])),
    "category of numbers": pd.Series(pd.Categorical([3, 1, None, 3])),
    "Int64": pd.Series([1, None, 1, 3], dtype="Int64"),
    "UInt8": pd.Series([1, None, 255, 255], dtype="UInt8"),
    "Float64": pd.Series([0.0, None, -0.0, 2.5], dtype="Float64"),
    "Float64 with an unmasked NaN (pandas)": pd.Series(pd.arrays.FloatingArray(
        np.array([1.0, np.nan, np.nan, 2.0]), np.array([False, False, False, True]))),
    "boolean": pd.Series([True, None, True, False], dtype="boolean"),
    "str (arrow)": pd.Series(["a", None, "b", "a"], dtype="str"),
    "str (python)": pd.Series(["a", None, "b", "a"], dtype=pd.StringDtype("python", na_value=np.nan)),
    "string (arrow)": pd.Series(["a", None, "", ""], dtype=pd.StringDtype("pyarrow")),
    "string (python)": pd.Series(["a", None, "", "a"], dtype=pd.StringDtype("python")),
    "arrow string": pd.Series(["a", None, "a"], dtype=pd.ArrowDtype(pa.string())),
    "arrow large_string": pd.Series(["a", None, "b"], dtype=pd.ArrowDtype(pa.large_string())),
    "arrow int64": pd.Series([1, None, 1], dtype=pd.ArrowDtype(pa.int64())),
    "object texts and every marker": pd.Series(["a", None, np.nan, NA, NAT, "a", None, "ü", "üb"], dtype=object),
    "object None and NaN": pd.Series([None, np.nan, None], dtype=object),
    "object wide characters": pd.Series(["a", "\u0100", "\U0001f600", "a\u0100", "\u0100"], dtype=object),
    "object numbers (pandas)": pd.Series([1, 1.0, True, None, "1"], dtype=object),
    "object numpy NaN (pandas)": pd.Series(["a", np.float64("nan")], dtype=object),
    "object str subclass (pandas)": pd.Series(["a", np.str_("a")], dtype=object),
    "period (pandas)": pd.Series(pd.period_range("2020", periods=3, freq="M")),
    "interval (pandas)": pd.Series(pd.interval_range(0, 3)),
    "sparse (pandas)": pd.Series(pd.arrays.SparseArray([0, 0, 1, np.nan])),
}


@pytest.mark.parametrize("name", list(COLUMNS))
def test_column_counts_equal_pandas(name):
    assert_like_pandas(pd.DataFrame({name: COLUMNS[name]}))


def test_every_common_dtype_in_one_frame():
    assert_like_pandas(every_dtype_frame())


@pytest.mark.parametrize("rows", [0, 1])
def test_empty_and_one_row_frames(rows):
    df = pd.DataFrame({"i": [7] * rows, "s": pd.Series(["x"] * rows, dtype="str"), "o": [None] * rows})
    assert_like_pandas(df)


def test_all_missing_columns():
    df = pd.DataFrame({
        "float": [np.nan] * 3, "datetime": [NAT] * 3, "Int64": pd.array([None] * 3, dtype="Int64"),
        "str": pd.Series([None] * 3, dtype="str"), "object": [None, np.nan, None],
    })
    assert_like_pandas(df)
    assert [d for d, _ in counts(df)] == [0] * 5


def test_columns_of_a_two_dimensional_block_are_read_at_their_stride():
    # A frame made from a row-major array keeps one block whose columns are strided.
    values = np.arange(40, dtype="float64").reshape(10, 4) % 3
    values[2, 1] = np.nan
    assert_like_pandas(pd.DataFrame(values))
    assert_like_pandas(pd.DataFrame(np.asfortranarray(values)))


def test_arrow_columns_of_several_and_of_sliced_chunks():
    chunked = pa.chunked_array([["a", None, "b"], ["b", "c"], []], type=pa.large_string())
    sliced = pa.chunked_array([pa.array(["x", "y", None, "x", "z"]).slice(1, 3)])
    df = pd.DataFrame({
        "chunks": pd.Series(pd.arrays.ArrowExtensionArray(chunked)),
        "slice": pd.Series(pd.arrays.ArrowExtensionArray(sliced)),
        "str slice": pd.Series(["q", "r", None, "q", "s"], dtype="str").iloc[1:4].reset_index(drop=True),
    })
    assert_like_pandas(df)


@pytest.mark.parametrize("make", [
    lambda rng, n: rng.integers(-10**15, 10**15, n),
    lambda rng, n: np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 60000, n) / 3),
    lambda rng, n: pd.Series(rng.integers(0, 10**12, n)).astype("datetime64[ns]").mask(rng.random(n) < 0.1),
    lambda rng, n: pd.Series([f"id {k}" for k in rng.integers(0, 60000, n)], dtype="str").mask(rng.random(n) < 0.1),
    lambda rng, n: pd.Series([f"id {k}" for k in rng.integers(0, 60000, n)], dtype=object).mask(rng.random(n) < 0.1),
    lambda rng, n: pd.Series([f"ü {k}" for k in rng.integers(0, 60000, n)], dtype="string"),
], ids=["int64", "float", "datetime", "str", "object", "string"])
def test_columns_with_many_distinct_values(make):
    # More distinct values than the kernel keeps in one small set: counted by partitions.
    rng = np.random.default_rng(4)
    assert_like_pandas(pd.DataFrame({"c": make(rng, 120_000)}))


@settings(max_examples=60, deadline=None)
@given(st.lists(st.one_of(st.none(), st.just(float("nan")), st.text(max_size=6)), max_size=40))
def test_texts_with_missing_markers_like_pandas(values):
    df = pd.DataFrame({
        "object": pd.Series(values, dtype=object),
        "str": pd.Series(values, dtype="str"),
        "string": pd.Series(values, dtype="string"),
    })
    assert_like_pandas(df)


@pytest.mark.filterwarnings("ignore:overflow encountered in cast")
@settings(max_examples=60, deadline=None)
@given(st.lists(st.one_of(st.floats(allow_nan=True, width=64), st.integers(-3, 3).map(float)), max_size=40))
def test_floats_like_pandas(values):
    assert_like_pandas(pd.DataFrame({"f": pd.Series(values, dtype="float64"), "f32": pd.Series(values, dtype="float32")}))


def test_positions_choose_and_order_the_columns():
    df = pd.DataFrame({"a": [1, 1], "b": [1, 2], "c": [None, None]})
    assert counts(df, [2, 0, 2]) == [(0, 2), (1, 0), (0, 2)]
    assert counts(df, []) == []


def test_each_column_is_reported_in_order_as_it_is_counted():
    df = every_dtype_frame()
    seen = []
    result = counts(df, on_column=lambda k, distinct, missing: seen.append((k, distinct, missing)), threads=3)
    assert seen == [(k, d, m) for k, (d, m) in enumerate(result)]


def test_error_of_the_callback_stops_the_count_and_reaches_the_caller():
    df = pd.DataFrame({f"c{k}": np.arange(1000) % (k + 1) for k in range(20)})
    seen = []

    def stop(k, distinct, missing):
        seen.append(k)
        if k == 3:
            raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="stop"):
        counts(df, on_column=stop)
    assert seen == [0, 1, 2, 3]


def test_threads_must_be_positive():
    with pytest.raises(ValueError, match="threads"):
        counts(pd.DataFrame({"a": [1]}), threads=0)


# ---------------------------------------------------------------- Arrow columns as their counterparts

# An Arrow column (parquet, pyarrow's CSV reader, dtype_backend="pyarrow") counts
# as its numpy counterpart: a NaN held in an Arrow float column is missing, as a
# null is, where pandas on the Arrow column counts it as a value.

def arrow_series(array):
    return pd.Series(pd.arrays.ArrowExtensionArray(array))


def assert_like_counterparts(arrays):
    """Each Arrow array (or chunked array) of ``arrays`` in a frame of its own: a frame
    of columns of several lengths would hold them reindexed, no longer sliced."""
    for name, array in arrays.items():
        df = pd.DataFrame({name: pd.Series(pd.arrays.ArrowExtensionArray(array))})
        assert [chunk.offset for chunk in df[name].array.__arrow_array__().chunks] == [
            chunk.offset for chunk in (array.chunks if isinstance(array, pa.ChunkedArray) else [array])]
        plain = counterpart(df[name])
        for dropna in (True, False):
            assert counts(df, dropna=dropna) == [(plain.nunique(dropna=dropna), int(plain.isna().sum()))], \
                f"{name}, dropna={dropna}"


D = datetime.date
T = datetime.datetime
NAN = float("nan")

# Arrow type -> values (None: a null); pa.array keeps NaN as a value.
ARROW_VALUES = {
    "int8": (pa.int8(), [1, -128, None, 127, 1, 0]),
    "int16": (pa.int16(), [-32768, 32767, None, 5, 5]),
    "int32": (pa.int32(), [7, None, -7, 7, 2**31 - 1]),
    "int64": (pa.int64(), [2**63 - 1, -(2**63), None, 0, -1, 0]),
    "uint8": (pa.uint8(), [255, None, 0, 255]),
    "uint16": (pa.uint16(), [65535, 1, None, 1]),
    "uint32": (pa.uint32(), [2**32 - 1, None, 0, 0]),
    "uint64": (pa.uint64(), [2**64 - 1, 2**63, None, 2**63, 0]),
    "float": (pa.float32(), [1.5, NAN, None, -0.0, 0.0, float("inf"), 1.5]),
    "double": (pa.float64(), [NAN, 2.5, None, NAN, -0.0, float("-inf"), 0.0]),
    "bool": (pa.bool_(), [True, None, False, True, True]),
    # the slice below holds True and nulls only, the rows before it False
    "bool, runs": (pa.bool_(), [False] * 3 + [True] * 7 + [None] + [True] * 3 + [False] * 5),
    "date32": (pa.date32(), [D(2021, 1, 1), None, D(1900, 3, 1), D(2021, 1, 1)]),
    "date64": (pa.date64(), [D(2021, 1, 1), None, D(2021, 1, 2), D(2021, 1, 1)]),
    "timestamp s": (pa.timestamp("s"), [T(2021, 1, 1), None, T(2021, 1, 1, 0, 0, 1), T(2021, 1, 1)]),
    "timestamp ms": (pa.timestamp("ms"), [T(2021, 1, 1, 0, 0, 0, 1000), None, T(2021, 1, 1)]),
    "timestamp us": (pa.timestamp("us"), [T(1969, 12, 31, 23, 59, 59, 999999), None, T(2021, 1, 1), T(1, 1, 1)]),
    "timestamp ns, zone": (pa.timestamp("ns", tz="Europe/Berlin"), [T(2021, 3, 28, 1), None, T(2021, 3, 28, 3)]),
    **{f"duration {unit}": (pa.duration(unit), [datetime.timedelta(seconds=1), None, datetime.timedelta(0),
                                                datetime.timedelta(seconds=-1), datetime.timedelta(days=-3)])
       for unit in ("s", "ms", "us", "ns")},
    "duration us, a microsecond": (pa.duration("us"), [datetime.timedelta(microseconds=1), None,
                                                       datetime.timedelta(0), datetime.timedelta(microseconds=1)]),
}


def layouts(pa_type, values):
    """The values as Arrow holds them after reads and steps: whole, sliced at an offset
    that is no byte boundary of the validity bitmap, and chunked (an empty chunk,
    a chunk without a validity buffer, chunks sliced from one array)."""
    rows = (values * 4)[:19]
    whole = pa.array(rows, type=pa_type)
    present = pa.array([v for v in rows if v is not None], type=pa_type)
    assert present.buffers()[0] is None and whole.buffers()[0] is not None
    return {
        "whole": whole,
        "slice": whole.slice(3, 11),
        "slice without nulls": present.slice(5),
        "chunks": pa.chunked_array([whole.slice(1, 6), pa.array([], type=pa_type), present, whole.slice(7)],
                                   type=pa_type),
        "all null": pa.array([None] * 5, type=pa_type).slice(1),
    }


@pytest.mark.parametrize("kind", list(ARROW_VALUES))
def test_arrow_columns_count_as_their_counterparts_however_they_are_sliced_and_chunked(kind):
    assert_like_counterparts(layouts(*ARROW_VALUES[kind]))


def test_a_nan_in_an_arrow_float_column_is_missing_and_no_value():
    df = pd.DataFrame({"score": arrow_series(pa.array([1.0, NAN, None, 1.0, NAN], type=pa.float64()))})
    assert counts(df) == [(1, 3)]
    assert counts(df, dropna=False) == [(2, 3)]


@pytest.mark.parametrize("pa_type, make", [
    (pa.int64(), lambda rng, n: rng.integers(-10**15, 10**15, n)),
    (pa.int32(), lambda rng, n: rng.integers(0, 60000, n)),
    (pa.float64(), lambda rng, n: np.where(rng.random(n) < 0.05, np.nan, rng.integers(0, 60000, n) / 3)),
    (pa.timestamp("ns"), lambda rng, n: rng.integers(0, 10**12, n)),
], ids=["int64", "int32", "double", "timestamp"])
@pytest.mark.parametrize("threads", [1, 4])
def test_arrow_columns_with_many_distinct_values_in_many_chunks(pa_type, make, threads):
    # Past the small set of values and split over threads: parts that end inside chunks.
    rng = np.random.default_rng(8)
    values = pa.array(make(rng, 120_000), from_pandas=False).cast(pa_type)
    nulls = pa.array(rng.random(120_000) < 0.1)
    values = pa.compute.if_else(nulls, pa.scalar(None, type=pa_type), values)
    chunked = pa.chunked_array([values.slice(0, 30_001), values.slice(30_001, 5), values.slice(30_006)])
    df = pd.DataFrame({"c": arrow_series(chunked)})
    expected = counterpart(df["c"])
    assert counts(df, threads=threads) == [(expected.nunique(), int(expected.isna().sum()))]


@settings(max_examples=60, deadline=None)
@given(
    st.lists(st.one_of(st.none(), st.just(NAN), st.integers(-3, 3).map(float)), min_size=1, max_size=40),
    st.data(),
)
def test_arrow_floats_in_any_slices_and_chunks_like_their_counterparts(values, data):
    whole = pa.array(values, type=pa.float64())
    cuts = sorted(data.draw(st.lists(st.integers(0, len(values)), max_size=3)))
    bounds = [0, *cuts, len(values)]
    chunks = [whole.slice(a, b - a) for a, b in zip(bounds, bounds[1:])]
    start = data.draw(st.integers(0, len(values) - 1))
    assert_like_counterparts({
        "chunks": pa.chunked_array(chunks, type=pa.float64()),
        "slice": whole.slice(start),
        "ints": pa.array([None if v is None or v != v else int(v) for v in values], pa.int16()).slice(start),
    })


# ---------------------------------------------------------------- the distinct texts with their counts

def long_texts(dtype):
    rng = np.random.default_rng(12)
    values = np.char.add("t", rng.integers(0, 300, 100_000).astype(str)).astype(object)
    values[rng.random(100_000) < 0.05] = None
    return pd.Series(values, dtype=dtype)


@pytest.mark.parametrize("series", [
    pd.Series(["b", None, "a", "b", np.nan, "ü", "a", "b"], dtype=object),
    pd.Series(["b", None, "a", "b"], dtype="str"),
    pd.Series(["", "x", ""], dtype="string"),
    arrow_series(pa.chunked_array([pa.array(["q", "r", None, "q"]).slice(1), pa.array(["s", "q"])])),
    long_texts(object),
    long_texts("str"),
], ids=["object", "str", "string", "arrow chunks", "long object", "long str"])
@pytest.mark.parametrize("threads", [1, 4])
def test_value_tallies_are_the_distinct_texts_in_order_of_occurrence_with_their_counts(series, threads):
    texts, tallies = value_tallies(series, threads=threads)
    assert texts == list(series.dropna().unique()) and all(type(text) is str for text in texts)
    assert tallies == series.value_counts(sort=False).tolist()


@pytest.mark.parametrize("series", [
    pd.Series(["a", 1], dtype=object),
    pd.Series([f"id {k}" for k in range(40_000)], dtype="str"),
    pd.Series([1, 2]),
], ids=["a number among texts", "more texts than kept at once", "no texts"])
def test_value_tallies_leave_other_columns_to_the_caller(series):
    assert value_tallies(series) is None


# ---------------------------------------------------------------- values without a hash (JSON data)

class NoHash:
    __hash__ = None

    def __eq__(self, other):
        return self is other


# values -> distinct count with and without missing values: equal values count once,
# as Python's == sees them
WITHOUT_HASH = [
    ("lists", [["a"], ["b", "c"], [], ["a"], None], 3),
    ("list and tuple stay apart", [[1, 2], (1, 2), [1, 2]], 2),
    ("equal numbers inside", [[1], [1.0], [True]], 1),
    ("dicts in any key order", [{"a": 1, "b": [2]}, {"b": [2], "a": 1}, {"a": 1}], 2),
    ("dict and list of its items", [{"a": 1}, [("a", 1)]], 2),
    ("sets", [{1, 2}, {2, 1}, frozenset({1, 2}), {3}], 2),
    ("nested", [[{"a": [1, {"b": 2}]}], [{"a": [1, {"b": 2}]}], [{"a": [1, {"b": 3}]}]], 2),
    ("arrays", [np.array([1, 2]), np.array([1, 2]), np.array([2, 1])], 2),
    ("bytearrays and bytes", [bytearray(b"x"), bytearray(b"x"), b"x"], 2),
    ("mixed with texts and missing markers", ["a", ["a"], np.nan, None, "a", ("a",)], 3),
]


@pytest.mark.parametrize("values, distinct", [row[1:] for row in WITHOUT_HASH], ids=[row[0] for row in WITHOUT_HASH])
def test_values_without_a_hash_are_counted_by_their_hashable_forms(values, distinct):
    df = pd.DataFrame({"v": pd.Series(values, dtype=object), "n": range(len(values))})
    missing = int(df["v"].isna().sum())
    kinds = df["v"].map(lambda v: type(v) if v is None or v is np.nan else None).nunique()
    assert counts(df) == [(distinct, missing), (len(values), 0)]
    assert counts(df, dropna=False)[0] == (distinct + kinds, missing)


def test_hashable_form_keeps_a_column_whose_values_all_have_a_hash():
    series = pd.Series(["a", 1, None, (1, 2)], dtype=object)
    assert hashable_form(series) is series
    forms = hashable_form(pd.Series([[1], None], name="tags"))
    assert forms.name == "tags" and forms.dtype == object and len(forms) == 2 and forms[1] is None


@pytest.mark.parametrize("value", [NoHash(), [NoHash()], {"k": NoHash()}])
def test_a_column_with_a_value_without_a_hashable_form_has_no_distinct_count(value):
    df = pd.DataFrame({"v": pd.Series([value, None], dtype=object), "n": [1, 2]})
    assert counts(df) == [(None, 1), (2, 0)]
    with pytest.raises(TypeError, match="unhashable type: 'NoHash'"):
        hashable_form(df["v"])


def test_lists_nested_without_end_have_no_distinct_count():
    endless = []
    endless.append(endless)
    assert counts(pd.DataFrame({"v": pd.Series([endless, [1]], dtype=object)})) == [(None, 0)]
