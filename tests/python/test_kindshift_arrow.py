"""The change of data type on columns backed by Arrow (pd.ArrowDtype), as frames read
with the pyarrow CSV reader, ``dtype_backend="pyarrow"`` or from parquet hold them:
each target judges such a column exactly as the column pandas holds without Arrow
(zandoro.arrow.counterparts.counterpart).  A step the counterpart refuses is refused
in the same words; a step it takes gives the same values, never a missing value or a
sentinel where a value was, and its code replays to the recorded frame."""

import datetime
import decimal
import html
import io

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zandoro.helper import DF_OLD, ZandoroError
from zandoro.arrow.kinds import arrow_kind
from zandoro.arrow.counterparts import counterpart
from zandoro.arrow.held import held_form
from zandoro.arrow.intervals import holds_intervals
from zandoro.arrow.conversions import losses, made_missing
from zandoro.arrow.values import has_missing
from zandoro.transformations import kindshift as ks
from arrow_support import Temperature
from step_support import Session, plain

from kindshift_support import PRESET_OF, check_advice, ADVICE, manager, printed_by_run_all

pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning",
                                        "ignore:Could not infer format:UserWarning")


TARGETS = [key for key in ks.DTYPE_TRANSFORMATION if key != ks.ADVANCED_SECTION_SEPARATOR]
# The targets whose values are compared one by one with the counterpart's; the
# others (Object, Categorical/Factor, Datetime, Timedelta) keep the values as the
# Arrow column holds them (a date as datetime.date), compared by their missing ones.
VALUE_TARGETS = {"string", "bool"} | {key for key in TARGETS if key.startswith(("int", "uint", "float"))}


def arrow(values, pa_type):
    return pd.array(values, dtype=pd.ArrowDtype(pa_type))


D, T = datetime.date, datetime.datetime
SECOND = datetime.timedelta(seconds=1)


def arrow_columns():
    """A frame of every kind of Arrow column, with and without missing values."""
    return pd.DataFrame({
        "date32": arrow([D(2021, 1, 5), D(2021, 2, 1), D(1970, 1, 1)], pa.date32()),
        "date32_na": arrow([D(2021, 1, 5), None, D(2021, 2, 1)], pa.date32()),
        "date64": arrow([D(2021, 1, 5), D(2021, 2, 1), D(1969, 12, 31)], pa.date64()),
        "timestamp_s": arrow([T(2021, 1, 5, 1), T(2021, 2, 1), T(1970, 1, 1)], pa.timestamp("s")),
        "timestamp_us": arrow([T(2021, 1, 5, 1, 0, 0, 5), T(2021, 2, 1), T(1960, 1, 1)], pa.timestamp("us")),
        "timestamp_ns_na": arrow([T(2021, 1, 5), None, T(2021, 1, 6)], pa.timestamp("ns")),
        "timestamp_tz": arrow([T(2021, 1, 5, 1), T(2021, 7, 1), T(2021, 1, 1)], pa.timestamp("ms", tz="Europe/Berlin")),
        "duration_s": arrow([90 * SECOND, 120 * SECOND, 0 * SECOND], pa.duration("s")),
        "duration_us_na": arrow([90 * SECOND, None, SECOND / 1000], pa.duration("us")),
        "duration_ns": arrow([90 * SECOND, -SECOND, 3 * SECOND], pa.duration("ns")),
        "time32": arrow([datetime.time(0, 1, 30), datetime.time(0, 2), datetime.time(0)], pa.time32("s")),
        "time64_na": arrow([datetime.time(0, 1, 30), None, datetime.time(12)], pa.time64("us")),
        "string": arrow(["no", "yes", "False"], pa.string()),
        "string_numbers": arrow(["1", "20", "300"], pa.string()),
        "large_string_na": arrow(["1", None, "3"], pa.large_string()),
        "dictionary": arrow(["a", "b", "a"], pa.dictionary(pa.int32(), pa.string())),
        "dictionary_na": arrow(["7", None, "7"], pa.dictionary(pa.int8(), pa.string())),
        "binary": arrow([b"1", b"2", b"3"], pa.binary()),
        "large_binary_na": arrow([b"x", None, b"y"], pa.large_binary()),
        "list": arrow([[1, 2], [3], []], pa.list_(pa.int64())),
        "list_member_na": arrow([[1, None], [3], None], pa.list_(pa.int64())),
        "struct": arrow([{"a": 1}, {"a": 2}, {"a": None}], pa.struct([("a", pa.int64())])),
        "map": arrow([[("k", 1)], [], [("j", 2)]], pa.map_(pa.string(), pa.int64())),
        "decimal": arrow([decimal.Decimal("1.50"), decimal.Decimal("2.00"), decimal.Decimal("-3.25")],
                         pa.decimal128(5, 2)),
        "decimal_whole_na": arrow([decimal.Decimal("1"), None, decimal.Decimal("300")], pa.decimal128(5, 0)),
        "bool": arrow([True, False, True], pa.bool_()),
        "bool_na": arrow([True, None, False], pa.bool_()),
        "int8": arrow([1, -2, 3], pa.int8()),
        "int64": arrow([1, 300, 2 ** 40], pa.int64()),
        "int64_na": arrow([1, None, 3], pa.int64()),
        "uint64": arrow([1, 2 ** 63, 3], pa.uint64()),
        "float32": arrow([1.5, 0.0, -2.0], pa.float32()),
        "float64_na": arrow([1.5, None, 2049.0], pa.float64()),
        "float64_whole": arrow([2049.0, 1.0, 0.0], pa.float64()),
        # Types pandas' Arrow arrays do not compute on, read in their held form first (a run-end encoded column's
        # missing value is one pandas itself does not see), and dictionaries of dates and points in time.
        **{name: pd.Series(pd.arrays.ArrowExtensionArray(make())) for name, make in UNHELD.items()},
    })


# Each with the pyarrow factory it needs: kinds the installed pyarrow lacks are left out (and named by the test
# of the table, test_arrowkinds).
UNHELD_KINDS = {
    "string_view": ("string_view", lambda: pa.array(["1", None, "x y"], pa.string_view())),
    "binary_view": ("binary_view", lambda: pa.array([b"1", None, "\u00e9".encode()], pa.binary_view())),
    "halffloat": ("float16", lambda: pa.array(np.array([1.5, 2049, -2.0], dtype=np.float16))),
    "decimal32": ("decimal32", lambda: pa.array([decimal.Decimal("1.50"), None, decimal.Decimal("-3.25")],
                                                pa.decimal32(5, 2))),
    "decimal64_whole": ("decimal64", lambda: pa.array([decimal.Decimal("1"), decimal.Decimal("300"),
                                                       decimal.Decimal("-7")], pa.decimal64(9, 0))),
    "list_view": ("list_view", lambda: pa.array([[1, 2], [], [4]], pa.list_view(pa.int64()))),
    "interval": ("month_day_nano_interval", lambda: pa.array([pa.MonthDayNano([1, 2, 3]), None,
                                                              pa.MonthDayNano([0, 0, 5])], pa.month_day_nano_interval())),
    "uuid": ("uuid", lambda: pa.array([b"\x00" * 16, None, b"\x01" * 16], pa.uuid())),
    "json": ("json_", lambda: pa.array(['{"a": 1}', None, "2"], pa.json_())),
    "bool8": ("bool8", lambda: pa.array([1, None, 0], pa.bool8())),
    "run_end_encoded": ("run_end_encoded", lambda: pa.compute.run_end_encode(pa.array([7, None, 7], pa.int64()))),
    "dense_union": ("dense_union", lambda: pa.UnionArray.from_dense(
        pa.array([0, 1, 0], pa.int8()), pa.array([0, 0, 1], pa.int32()), [pa.array([1, 2], pa.int64()),
                                                                          pa.array(["a"])])),
    "dictionary_zoned": ("dictionary", lambda: pa.array([T(2021, 1, 5, 10), None, T(2021, 1, 5, 10)],
                                                        pa.timestamp("us", tz="Asia/Kolkata")).dictionary_encode()),
    "dictionary_dates": ("dictionary", lambda: pa.array([D(2021, 1, 5), D(2021, 2, 1), None]).dictionary_encode()),
}
UNHELD = {name: make for name, (factory, make) in UNHELD_KINDS.items() if hasattr(pa, factory)}


def outcome(df, column, target):
    """The message of the refusal, or the frame the step recorded (its code replayed)."""
    session = Session(df)
    form = session.open(PRESET_OF[target], column=column)
    try:
        try:
            form.is_valid_transformation()
        except ZandoroError as refused:
            return str(refused)
        return session.apply(form), form
    finally:
        session.close(form)


def check_against_counterpart(df, column, target):
    """The column of ``df`` (backed by Arrow) converts to ``target`` exactly as its
    counterpart does: the same refusal in the same words, or the same values."""
    df = df[[column]]
    if holds_intervals(df[column].dtype) and target == "timedelta64[ns]":
        # Intervals become Timedelta as the durations they hold, whose counterpart is a column of durations, not
        # Python's objects (test_kindshift_intervals); this column holds one with a month, refused by name.
        refused = outcome(df, column, target)
        assert isinstance(refused, str) and refused.startswith(f"Column <b>{column}</b> holds intervals with months"), \
            refused
        return "refused"
    # pandas sees no missing value of a run-end encoded column: its held form holds them as pyarrow does.
    source = held_form(df[column])
    arrow_side = outcome(df, column, target)
    plain_side = outcome(pd.DataFrame({column: counterpart(df[column])}), column, target)
    if isinstance(plain_side, str) or isinstance(arrow_side, str):
        assert isinstance(arrow_side, str) and isinstance(plain_side, str), (column, target, arrow_side, plain_side)
        if arrow_side != plain_side:
            # Only the code advised may differ, where the counterpart's does not run
            # on the Arrow column: what the column holds is said in the same words.
            assert arrow_side.split("<br>")[0] == plain_side.split("<br>")[0], (column, target)
            advised = ADVICE.search(plain_side)
            assert advised, (column, target, arrow_side, plain_side)
            with pytest.raises(Exception):
                eval(html.unescape(advised.group(1)), {"df": df, "pd": pd, "np": np})  # noqa: S307
        advised = ADVICE.search(arrow_side)
        if advised and "df[" in advised.group(1):
            code = html.unescape(advised.group(1)).replace(f"df[{column!r}]", "df['n']")
            check_advice(df[column], code)
        return "refused"
    (converted, form), (expected, _) = arrow_side, plain_side
    # No value becomes missing, nor a sentinel: the missing values are the counterpart's.
    assert converted[column].isna().tolist() == expected[column].isna().tolist(), (column, target)
    if not (target == "float64" and source.isna().sum() < expected[column].isna().sum()):
        assert not (converted[column].isna() & source.notna()).any(), (column, target)
    # Texts of dates and durations are written as each holds them ('2021-02-01
    # 00:00:00' for '2021-02-01 00:00:00.000000'): compared above by their missing
    # values only.  Containers are written as Python writes their lists and dicts.
    written = not (target == "string" and arrow_kind(source.dtype) in ("date", "timestamp", "duration"))
    if target in VALUE_TARGETS and written:
        assert plain(converted[column]) == plain(expected[column]), (column, target)
    if target in VALUE_TARGETS:
        assert -9223372036854775808 not in plain(converted[column])
    if target == "object" and arrow_kind(source.dtype) == "container":
        # Python's own lists and dicts, members as they were ([1, None], not [1.0, nan])
        assert converted[column].dropna().tolist() == expected[column].dropna().tolist(), (column, target)
    return form


@pytest.mark.parametrize("target", TARGETS)
def test_every_arrow_column_converts_as_the_column_pandas_holds_without_arrow(target):
    df = arrow_columns()
    for column in df.columns:
        check_against_counterpart(df, column, target)


# The issue's own frame, read as a user reads it, then every target on every column.
CSV = ("day,visits,took,active,at,price\n"
       "2021-01-05,3,00:01:30,no,2021-01-05 10:00:00,1.50\n"
       "2021-02-01,5,00:02:00,yes,2021-02-01 11:30:00,2.25\n"
       ",,,,,\n")


def read_as_users_do(how, tmp_path):
    if how == "csv":
        return pd.read_csv(io.StringIO(CSV), engine="pyarrow", dtype_backend="pyarrow")
    if how == "csv_full":
        return pd.read_csv(io.StringIO(CSV.rsplit(",,,,,", 1)[0]), engine="pyarrow", dtype_backend="pyarrow")
    path = tmp_path / "frame.parquet"
    # parquet keeps date64 as date32, and holds none of the kinds pandas cannot compute on
    source = arrow_columns().drop(columns=["date64", *UNHELD])
    source.to_parquet(path)
    return pd.read_parquet(path, dtype_backend="pyarrow")


# Parquet gives back the table's own columns (a date64 as date32, seconds as
# milliseconds); every target runs on those of each kind with missing values.
FROM_PARQUET = ["date32_na", "timestamp_tz", "duration_us_na", "time64_na", "large_string_na", "dictionary_na",
                "large_binary_na", "struct", "decimal_whole_na", "bool_na", "float64_na"]


@pytest.mark.parametrize("how", ["csv", "csv_full", "parquet"])
def test_frames_read_with_arrow_convert_as_their_counterparts_for_every_target(how, tmp_path):
    df = read_as_users_do(how, tmp_path)
    assert all(isinstance(dtype, pd.ArrowDtype) for dtype in df.dtypes)
    if how == "parquet":
        pd.testing.assert_frame_equal(df, arrow_columns().drop(columns=["date64", *UNHELD]), check_dtype=False)
        df = df[FROM_PARQUET]
    for target in TARGETS:
        for column in df.columns:
            check_against_counterpart(df, column, target)


@pytest.mark.parametrize("column, target, code, description, values", [
    # The issue's cases: a date, a timestamp and a duration become their whole
    # numbers in the unit of the column, which the description names.
    ("day", "int64", "pd.to_numeric(DF_OLD['day'].astype('datetime64[s]'), errors='coerce').astype('int64')",
     "Integer (seconds since 1970-01-01)", [1609804800, 1612137600]),
    ("at", "int64", "pd.to_numeric(DF_OLD['at'].astype('datetime64[s]'), errors='coerce').astype('int64')",
     "Integer (seconds since 1970-01-01)", [1609840800, 1612179000]),
    # Times of day are no numbers: no number target makes them missing values.
    ("took", "int64", None, None, "Column <b>took</b> holds times of day, e.g. datetime.time(0, 1, 30), "
                                  "datetime.time(0, 2).<br>They are no numbers and cannot be converted to Integer."),
    ("took", "float64", None, None, "Column <b>took</b> holds times of day, e.g. datetime.time(0, 1, 30), "
                                    "datetime.time(0, 2).<br>They are no numbers and cannot be converted to Float."),
    ("active", "bool", None, None, "Column <b>active</b> holds texts, e.g. 'no', 'yes'.<br>Boolean would turn every "
                                   "text that is not empty into True. Please map its values to True and False in "
                                   "your own code, such as <b>df['active'].map({'no': False, 'yes': True})</b>."),
])
def test_the_issues_frame_read_with_arrow(column, target, code, description, values):
    df = pd.read_csv(io.StringIO(CSV.rsplit(",,,,,", 1)[0]), engine="pyarrow", dtype_backend="pyarrow")
    session = Session(df)
    form = session.open(PRESET_OF[target], column=column)
    if isinstance(values, str):
        with pytest.raises(ZandoroError) as refused:
            form.execute()
        assert str(refused.value) == values
        return
    assert form.get_code() == f"{DF_OLD}[{column!r}] = {code.replace('DF_OLD', DF_OLD)}"
    assert form.get_description() == f"<b>Change data type</b> of {column} to {description}"
    assert session.apply(form)[column].tolist() == values


# Ids beyond float64's whole numbers, with a NULL, as duckdb gives them: the largest of each (2**63, 2**53) survives
# float64, which pandas' cast of Arrow whole numbers to Int64 passes through and checks by the largest alone.
IDS_SQL = ("select * from (values (-4611686018427387905::BIGINT, 4611686018427387905::UBIGINT), "
           "(9007199254740992::BIGINT, 9223372036854775808::UBIGINT), (NULL, NULL)) t(signed, unsigned)")


@pytest.mark.parametrize("column, target, expected", [
    ("signed", "int64", [-4611686018427387905, 9007199254740992, None]),
    ("unsigned", "int64", "Column <b>unsigned</b> holds values outside the range of Integer (-9223372036854775808 to "
                          "9223372036854775807), e.g. 9223372036854775808.<br>"),
    ("signed", "float32", "Column <b>signed</b> holds whole numbers that Float (32-bit) cannot hold exactly, e.g. "
                          "-4611686018427387905.<br>"),
    ("unsigned", "float32", "Column <b>unsigned</b> holds whole numbers that Float (32-bit) cannot hold exactly, e.g. "
                            "4611686018427387905.<br>"),
    ("signed", "int32", "Column <b>signed</b> holds values outside the range of Integer (32-bit) (-2147483648 to "
                        "2147483647), e.g. -4611686018427387905, 9007199254740992.<br>"),
])
def test_ids_beyond_float64_with_a_missing_value_are_judged_and_converted_exactly(column, target, expected):
    duckdb = pytest.importorskip("duckdb")
    df = duckdb.sql(IDS_SQL).to_arrow_table().to_pandas(types_mapper=pd.ArrowDtype)
    session = Session(df)
    form = session.open(PRESET_OF[target], column=column)
    try:
        if isinstance(expected, str):
            with pytest.raises(ZandoroError) as refused:
                form.execute()
            assert str(refused.value).startswith(expected)
            return
        converted = session.apply(form)[column]  # its code replays to the same frame
        assert str(converted.dtype) == "Int64"
        assert converted.astype(object).where(converted.notna(), None).tolist() == expected
    finally:
        session.close(form)


@pytest.mark.parametrize("values, dtype, description", [
    (["2021-01-05"], "datetime64[ns]", "Integer (nanoseconds since 1970-01-01)"),
    (["2021-01-05"], "datetime64[us]", "Integer (microseconds since 1970-01-01)"),
    (["2021-01-05"], pd.DatetimeTZDtype("ms", "UTC"), "Integer (milliseconds since 1970-01-01 UTC)"),
    (["90s"], "timedelta64[s]", "Integer (seconds)"),
    (["90s"], "timedelta64[ns]", "Integer (nanoseconds)"),
    ([1], "int64", "Integer"),
])
def test_the_description_names_the_unit_of_the_numbers_dates_and_durations_become(values, dtype, description):
    series = pd.Series(values)
    if isinstance(dtype, pd.DatetimeTZDtype):
        series = pd.to_datetime(series).dt.tz_localize(dtype.tz).astype(dtype)
    else:
        series = (pd.to_timedelta(series) if "timedelta" in str(dtype) else
                  pd.to_datetime(series) if "date" in str(dtype) else series).astype(dtype)
    session = Session(pd.DataFrame({"n": series}))
    form = session.open(PRESET_OF["int64"], column="n")
    assert form.get_description() == f"<b>Change data type</b> of n to {description}"
    result = session.apply(form)["n"]
    assert result.tolist() == series.astype("int64").tolist()


def test_an_arrow_column_is_of_the_family_of_its_counterpart_in_the_chooser(monkeypatch):
    # A data type without a row of its own is reported, the Arrow column's as its counterpart's.
    logged = []
    monkeypatch.setattr(ks, "log_error", lambda *args: logged.append(args[-1]))
    df = arrow_columns()
    for column in df.columns:
        for frame in (df, pd.DataFrame({column: counterpart(df[column])})):
            session = Session(frame)
            session.close(ks.ToIntegerTransformer(session.manager, column=column))
    assert logged == ["unavailable column dtype: timestamp[ms, tz=Europe/Berlin][pyarrow]",
                      "unavailable column dtype: datetime64[ms, Europe/Berlin]"]


# ---------------------------------------------------------------- dictionaries of dates and points in time

def through_feather(frame):
    """A frame written with to_feather and read back with Arrow, as a user keeps a frame between sessions."""
    buffer = io.BytesIO()
    frame.to_feather(buffer)
    buffer.seek(0)
    return pd.read_feather(buffer, dtype_backend="pyarrow")


def categoricals_through_feather():
    """Categoricals of zoned points in time and of days become Arrow dictionaries of their values."""
    zoned = pd.to_datetime(["2021-01-05 10:00", None, "2021-02-01 05:30", "2021-01-05 10:00"]).tz_localize(
        "Asia/Kolkata")
    days = pd.to_datetime(["2021-01-05", "2021-02-01", None, "2021-01-05"])
    return through_feather(pd.DataFrame({"zoned": pd.Series(zoned).astype("category"),
                                         "days": pd.Series(days).astype("category")}))


@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("column", ["zoned", "days"])
def test_a_dictionary_of_points_in_time_converts_as_its_categorical_with_its_zone_and_wall_time(column, target):
    df = categoricals_through_feather()[[column]]
    assert str(df[column].dtype).startswith("dictionary<values=timestamp[")
    arrow_side = outcome(df, column, target)
    plain_side = outcome(pd.DataFrame({column: counterpart(df[column])}), column, target)
    if isinstance(plain_side, str) or isinstance(arrow_side, str):
        assert arrow_side == plain_side
        return
    converted, expected = arrow_side[0][column], plain_side[0][column]
    # Every value as the categorical gives it: '2021-01-05 10:00:00+05:30', not '2021-01-05 04:30:00'.
    assert plain(converted.astype(object)) == plain(expected.astype(object))
    assert converted.dtype == expected.dtype
    if column == "zoned" and target in ("string", "object", "category", "datetime64[ns]"):
        assert str(converted.iloc[0]) == "2021-01-05 10:00:00+05:30"


# ---------------------------------------------------------------- the table against pyarrow's own casts

# Values of each kind, as Arrow columns: some each target takes exactly, some it would change.
CAST_SAMPLES = {
    "int64": (pa.int64(), [1, -300, 2 ** 40]),
    "int64_small": (pa.int64(), [1, 0, 100]),
    "uint64": (pa.uint64(), [1, 2 ** 63, 3]),
    "float64_whole": (pa.float64(), [2049.0, 1.0, -7.0]),
    "float64_fraction": (pa.float64(), [1.5, 0.0, -2.0]),
    "float32": (pa.float32(), [0.5, 1.0, 2.0]),
    "decimal_whole": (pa.decimal128(5, 0), [decimal.Decimal("1"), decimal.Decimal("300"), decimal.Decimal("-7")]),
    "decimal_fraction": (pa.decimal128(5, 2), [decimal.Decimal("1.50"), decimal.Decimal("0.00"),
                                               decimal.Decimal("-3.25")]),
    "bool": (pa.bool_(), [True, False, True]),
    "timestamp_s": (pa.timestamp("s"), [T(2021, 1, 5, 1), T(2021, 2, 1), T(1970, 1, 1)]),
    "duration_s": (pa.duration("s"), [90 * SECOND, 120 * SECOND, 0 * SECOND]),
    "text_numbers": (pa.string(), ["1", "20", "-300"]),
    "text_words": (pa.string(), ["1", "x", "2"]),
    # Types pandas cannot compute on, read in their held form first.
    **({"halffloat": (pa.float16(), [np.float16(0.5), np.float16(2048.0), np.float16(-3.0)])}
       if hasattr(pa, "float16") else {}),
    **({"decimal32": (pa.decimal32(5, 2), [decimal.Decimal("1.50"), decimal.Decimal("0.00"),
                                           decimal.Decimal("-3.25")])} if hasattr(pa, "decimal32") else {}),
    **({"string_view": (pa.string_view(), ["1", "20", "-300"])} if hasattr(pa, "string_view") else {}),
}

# The number targets, and the Arrow type each gives.
CAST_TARGETS = {key: getattr(pa, key)() for key in TARGETS if key.startswith(("int", "uint", "float"))}


@pytest.mark.parametrize("target", list(CAST_TARGETS))
@pytest.mark.parametrize("sample", list(CAST_SAMPLES))
def test_the_table_says_what_each_target_may_lose_as_pyarrows_safe_cast_finds_it(sample, target):
    """Where pyarrow's own safe cast of the same values loses one (an overflow, a cut fraction, a text that is no
    number), the table names a loss for that kind and target, and the change of data type refuses the column in
    words; where the change of data type takes the column, every value is pyarrow's (a number for a date or a
    duration in the column's unit); where the table names no loss, the step is taken."""
    pa_type, values = CAST_SAMPLES[sample]
    column = pd.Series(pd.array(values, dtype=pd.ArrowDtype(pa_type)))
    kind = arrow_kind(column.dtype)
    try:
        by_pyarrow = pa.array(values, pa_type).cast(CAST_TARGETS[target], safe=True).to_pylist()
    except pa.ArrowInvalid:
        by_pyarrow = None  # a value would be lost
    except pa.ArrowNotImplementedError:
        pytest.skip(f"pyarrow casts no {pa_type} to {CAST_TARGETS[target]}")
    result = outcome(pd.DataFrame({"c": column}), "c", target)
    if by_pyarrow is None:
        assert losses(kind, target), (kind, target)
        if isinstance(result, str):
            return
        # Taken only where every value is kept exactly (pyarrow's safe cast refuses a whole number beyond the
        # float's exact range although 2**40 is exact in float32), or made missing as the table says.
        for got, value in zip(plain(result[0]["c"]), values, strict=True):
            if got is None:
                assert made_missing(kind, target), (sample, target, value)
            else:
                assert got == (float(value) if kind == "text" else value), (sample, target, value, got)
        return
    if not losses(kind, target):
        assert not isinstance(result, str), (sample, target, result)
    if not isinstance(result, str):
        assert plain(result[0]["c"]) == by_pyarrow, (sample, target)


# ---------------------------------------------------------------- the code the user keeps, in a new kernel

def test_the_code_of_conversions_through_held_forms_runs_as_run_all_runs_it(tmp_path, monkeypatch):
    """The conversions of a run-end encoded column to Integer, of a string view to String and of a dictionary of
    zoned timestamps to Category, their code run in a new kernel as Run All runs it: it imports what it reads
    (pyarrow as pa, whose compute module decodes the runs) and gives the window's frame."""
    pytest.importorskip("nbclient")
    if not (hasattr(pa, "string_view") and hasattr(pa, "run_end_encoded")):
        pytest.skip("pyarrow has no string_view or run_end_encoded")
    import pyarrow.feather as feather

    zoned = pd.Series(pd.to_datetime(["2021-01-05 10:00", None, "2021-01-05 10:00"]).tz_localize("Asia/Kolkata"))
    table = pa.Table.from_pandas(pd.DataFrame({"when": zoned.astype("category")}), preserve_index=False)
    table = table.append_column("runs", pa.compute.run_end_encode(pa.array([7, None, 7], pa.int64())))
    table = table.append_column("city", pa.array(["Rome", None, "Oslo"], pa.string_view()))
    feather.write_feather(table, tmp_path / "kinds.feather")
    reading = "import pandas as pd\ndf = pd.read_feather('kinds.feather', dtype_backend='pyarrow')"
    scope = {}
    exec(reading.replace("'kinds.feather'", repr(str(tmp_path / "kinds.feather"))), scope)  # noqa: S102
    session = Session(scope["df"])
    for column, target in [("runs", "int64"), ("city", "string"), ("when", "category")]:
        # pandas compares no frame holding a run-end encoded column or a string view: the kernel below replays
        assert session.open(PRESET_OF[target], column=column).execute() is True
    name = session.manager.get_current_df_name()
    shown = f"print({{c: [str(v) for v in {name}[c]] for c in {name}.columns}})"

    printed = printed_by_run_all(tmp_path, monkeypatch, reading, session, shown)
    current = session.current
    assert printed.strip() == str({c: [str(v) for v in current[c]] for c in current.columns})
    assert "2021-01-05 10:00:00+05:30" in printed and "'7', '<NA>', '7'" in printed


# ---------------------------------------------------------------- missing values, as the chooser reads them

# Whether a column holds a missing value decides the code of some targets (Int64 rather than int64).  Of a column
# pandas cannot compute on it is what its held form (held_form) holds, read from its Arrow arrays without making
# that form: Python's objects for some types, one per row.
HALF = np.array([1.5, np.nan], dtype=np.float16)
NAN = float("nan")


def dictionary(indices, entries):
    return pa.DictionaryArray.from_arrays(pa.array(indices, pa.int32()), entries)


def sparse(codes, children):
    return pa.UnionArray.from_sparse(pa.array(codes, pa.int8()), children)


def dense(codes, offsets, children):
    return pa.UnionArray.from_dense(pa.array(codes, pa.int8()), pa.array(offsets, pa.int32()), children)


def runs(run_ends, values):
    return pa.RunEndEncodedArray.from_arrays(pa.array(run_ends, pa.int32()), values)


def temperature_array(values):
    return pa.ExtensionArray.from_storage(Temperature(), pa.array(values, pa.float64()))


HELD_MISSING_CASES = {
    "half float NaN": pa.array(HALF),
    "half float null": pa.array([np.float16(1), None], pa.float16()),
    "dictionary of half floats, NaN used": pa.array(HALF).dictionary_encode(),
    "dictionary of half floats, NaN unused": dictionary([0], pa.array(HALF)),
    "dictionary of string views, null entry used": dictionary([0, 1], pa.array(["a", None], pa.string_view())),
    "dictionary of string views, null index": dictionary([0, None], pa.array(["a"], pa.string_view())),
    "dictionary of intervals, null entry used": dictionary([0, 1], pa.array([pa.MonthDayNano([1, 2, 3]), None])),
    "dictionary of intervals, null entry unused": dictionary([0, 0], pa.array([pa.MonthDayNano([1, 2, 3]), None])),
    "runs of doubles, NaN": pa.compute.run_end_encode(pa.array([1.0, NAN, 2.0])),
    "runs of doubles, null": pa.compute.run_end_encode(pa.array([1.0, None, 2.0])),
    "runs of doubles, sliced past a null": pa.compute.run_end_encode(pa.array([None, 1.0, 2.0])).slice(1),
    "runs of doubles, sliced before a NaN": pa.compute.run_end_encode(pa.array([1.0, 2.0, NAN])).slice(0, 2),
    "runs of half floats, NaN": pa.compute.run_end_encode(pa.array(HALF)),
    "runs of string views, null": runs([1, 2], pa.array(["a", None], pa.string_view())),
    "runs of intervals": runs([1, 3], pa.array([pa.MonthDayNano([1, 2, 3]), pa.MonthDayNano([0, 0, 1])])),
    "sparse union, null chosen": sparse([0, 1], [pa.array([1, 2]), pa.array([None, None], pa.string())]),
    "sparse union, null not chosen": sparse([0, 0], [pa.array([1, 2]), pa.array([None, None], pa.string())]),
    "sparse union, NaN chosen": sparse([0, 1], [pa.array([NAN, 1.0]), pa.array(["a", "b"])]),
    "sparse union, sliced past a null": sparse([1, 0], [pa.array([1, 2]), pa.array([None, "b"])]).slice(1),
    "dense union, null chosen": dense([0, 1], [0, 0], [pa.array([1]), pa.array([None], pa.string())]),
    "dense union, null not chosen": dense([0, 1], [0, 1], [pa.array([1]), pa.array([None, "a"])]),
    "dense union, half float NaN": dense([0, 1], [0, 0], [pa.array([1]), pa.array(HALF[1:])]),
    "dense union, sliced past a null": dense([1, 0, 0], [0, 0, 1], [pa.array([1, 2]), pa.array([None], pa.string())])
    .slice(1),
    "dense union, dictionary with a null entry": dense([0, 1], [0, 0], [pa.array([1]), dictionary([1], pa.array(
        ["a", None]))]),
    "dense union, union with a null": dense([0, 1], [0, 0], [pa.array([1]), sparse([1], [pa.array([1]), pa.array(
        [None], pa.string())])]),
    "dense union, list holding NaN": dense([0, 1], [0, 0], [pa.array([1]), pa.array([[NAN]])]),
    "extension of doubles, NaN": temperature_array([1.0, NAN]),
    "extension of doubles, null": temperature_array([1.0, None]),
    "extension of doubles": temperature_array([1.0, 2.0]),
    "list views holding NaN": pa.array([[NAN], [1.0]], pa.list_view(pa.float64())),
    "null": pa.nulls(2),
}


def held_missing_columns():
    """Columns of every Arrow type (those pandas cannot compute on among them): each as one chunk, from its
    third row, in two chunks and empty."""
    from test_arrowkinds import SAMPLES

    arrays = {**{f"{name} sample": make() for name, make in SAMPLES.items()}, **HELD_MISSING_CASES}
    for name, array in arrays.items():
        yield pytest.param(pa.chunked_array([array]), id=name)
        yield pytest.param(pa.chunked_array([array.slice(2)]), id=f"{name}, from its third row")
        yield pytest.param(pa.chunked_array([array.slice(0, 1), array.slice(1)]), id=f"{name}, in two chunks")
        yield pytest.param(pa.chunked_array([array.slice(0, 0)]), id=f"{name}, empty")


@pytest.mark.parametrize("data", list(held_missing_columns()))
def test_a_missing_value_of_an_arrow_column_is_what_its_held_form_holds(data):
    column = pd.Series(pd.arrays.ArrowExtensionArray(data))
    held = [has_missing(held_form(pd.Series(pd.arrays.ArrowExtensionArray(chunk)))) for chunk in data.chunks]
    assert ks.has_na(column) is any(held)


# A dictionary of list views (which held_form cannot write) is read too.
@pytest.mark.parametrize("indices, expected", [([0, 1], True), ([0, 0], False), ([0, None], True)])
def test_a_dictionary_of_list_views_is_read_as_its_decoded_values(indices, expected):
    entries = pa.array([[1], None], pa.list_view(pa.int64()))
    assert ks.has_na(pd.Series(pd.arrays.ArrowExtensionArray(dictionary(indices, entries)))) is expected


ROWS = 50_000


def object_held_columns():
    """Arrow columns pandas holds as Python's objects, one per row (and half floats in runs)."""
    rng = np.random.default_rng(8)
    numbers = pa.array(rng.integers(0, 100, ROWS))
    texts = pa.compute.cast(numbers, pa.string())
    picked = pa.array(rng.integers(0, 2, ROWS).astype(np.int8))
    yield "list views", pa.ListViewArray.from_arrays(pa.array(np.arange(ROWS, dtype=np.int32)),
                                                     pa.array(np.ones(ROWS, np.int32)), numbers)
    yield "intervals", pa.array([pa.MonthDayNano([0, 1, 5]), None] * (ROWS // 2))
    yield "sparse union", sparse(picked, [numbers, texts])
    yield "dense union", dense(picked, np.arange(ROWS), [numbers, pa.compute.cast(numbers, pa.float64())])
    yield "UUIDs", pa.ExtensionArray.from_storage(pa.uuid(), pa.array([b"\x00" * 16] * ROWS, pa.binary(16)))
    yield "runs of half floats", pa.compute.run_end_encode(pa.array((rng.integers(0, 4, ROWS) / 2)
                                                                    .astype(np.float16)))
    yield "dictionary of intervals", dictionary(rng.integers(0, 2, ROWS), pa.array([pa.MonthDayNano([1, 2, 3]), None]))


@pytest.mark.parametrize("data", [pytest.param(data, id=name) for name, data in object_held_columns()])
def test_the_chooser_learns_missing_values_without_a_python_object_per_row(monkeypatch, data):
    import tracemalloc

    from zandoro.arrow import held as arrow_held

    column = pd.Series(pd.arrays.ArrowExtensionArray(data), name="c")
    expected = has_missing(held_form(column))  # as read before, through Python's objects
    original = arrow_held.held_form

    def held_form_of_a_few(series):  # the form's type, of no row, and of a dictionary's entries
        assert len(series) < ROWS, "the held form of the column was made"
        return original(series)

    monkeypatch.setattr(arrow_held, "held_form", held_form_of_a_few)
    form = ks.DtypeTransformer(manager(pd.DataFrame({"c": column})), column="c")
    assert form.dtype_selector.has_na is expected
    tracemalloc.start()
    try:
        assert ks.has_na(column) is expected
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 4 * ROWS  # a Python object per row takes many more
