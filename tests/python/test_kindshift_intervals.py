"""Arrow's intervals of months, days and nanoseconds (``month_day_nano_interval``: duckdb's INTERVAL through
``.arrow()``, pyarrow's own columns, feather files) changed to Timedelta.  Values without months are exact
durations: the step gives what it gives on their counterpart, a numpy timedelta64 column of the same durations,
and the code the user keeps gives it again.  Values with months (a month has no fixed length) and durations a
Timedelta cannot hold are refused in words naming the column and a first such value; missing values stay
missing."""

import io

import numpy as np
import pandas as pd
import pytest

from zandoro.helper import DF_OLD
from zandoro.transformations import kindshift as ks
from kindshift_support import PRESET_OF, pick, printed_by_run_all
from step_support import Session
from test_kindshift_arrow import outcome as step_outcome

pa = pytest.importorskip("pyarrow")
feather = pytest.importorskip("pyarrow.feather")
duckdb = pytest.importorskip("duckdb")

pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")

DAY = 86_400_000_000_000  # nanoseconds
TIMEDELTA = "timedelta64[ns]"
INTERVAL = pa.month_day_nano_interval()


# ---------------------------------------------------------------- the columns, as each maker gives them

def from_duckdb(values):
    """duckdb's INTERVAL through ``.arrow()``, read with Arrow's dtypes (duckdb keeps microseconds)."""
    rows = ", ".join("(NULL::INTERVAL)" if v is None else
                     f"(to_months({v[0]}) + to_days({v[1]}) + to_microseconds({v[2] // 1000}))" for v in values)
    query = f"SELECT * FROM (VALUES {rows or '(NULL::INTERVAL)'}) t(took){'' if values else ' LIMIT 0'}"
    table = duckdb.connect().sql(query).arrow()
    table = table.read_all() if hasattr(table, "read_all") else table
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def intervals(values):
    return pa.array([None if v is None else pa.MonthDayNano(list(v)) for v in values], INTERVAL)


def from_pyarrow(values):
    """A column made with ``pd.ArrowDtype(pa.month_day_nano_interval())``."""
    return pd.DataFrame({"took": pd.Series([None if v is None else pa.MonthDayNano(list(v)) for v in values],
                                           dtype=pd.ArrowDtype(INTERVAL))})


def chunked_with_offsets(values):
    """Three chunks, each a slice of a longer array (so each starts at an offset of its buffers), on an index of
    repeated labels."""
    cut = [0, len(values) // 3, 2 * len(values) // 3, len(values)]
    filler = [(5, 5, 5), None, (0, 7, -7)]  # values around each slice, which the column does not hold
    chunks = [intervals(filler + values[start:end] + filler).slice(len(filler), end - start)
              for start, end in zip(cut, cut[1:])]
    column = pd.arrays.ArrowExtensionArray(pa.chunked_array(chunks, INTERVAL))
    index = [position // 2 for position in range(len(values))]
    return pd.DataFrame({"took": column}, index=index)


def from_feather(values):
    buffer = io.BytesIO()
    feather.write_feather(pa.table({"took": intervals(values)}), buffer)
    buffer.seek(0)
    return pd.read_feather(buffer, dtype_backend="pyarrow")


MAKERS = {"duckdb": from_duckdb, "pyarrow": from_pyarrow, "chunked with offsets": chunked_with_offsets,
          "feather": from_feather}


def counterpart(df):
    """The same durations in numpy's timedelta64[ns] (NaT where missing), on the same index."""
    nanoseconds = [np.iinfo(np.int64).min if v is None else v[1] * DAY + v[2] for v in values_of(df["took"])]
    return pd.DataFrame({"took": np.array(nanoseconds, dtype=np.int64).view("m8[ns]")}, index=df.index)


def values_of(series):
    return [None if v is None else (v.months, v.days, v.nanoseconds) for v in pa.chunked_array(series).to_pylist()]


def outcome(df):
    """The frame the Timedelta step on "took" gave (its code replayed), or the words that refused it."""
    result = step_outcome(df, "took", TIMEDELTA)
    return result if isinstance(result, str) else result[0]


# ---------------------------------------------------------------- durations: as their counterpart

HOUR, SECOND, MICROSECOND = 3600 * 10**9, 10**9, 1000

DURATIONS = {
    "plain": [(0, 1, 2 * HOUR), (0, 0, -3 * SECOND), None, (0, 0, 90 * 60 * SECOND + MICROSECOND)],
    "negative": [(0, -2, 7 * MICROSECOND), (0, 1, -MICROSECOND), (0, -1, -HOUR), None, (0, 0, -MICROSECOND)],
    "only missing": [None, None, None],
    "no rows": [],
    # The largest and smallest durations a Timedelta holds, and days beyond its range brought back by the
    # nanoseconds (the sum would overflow on the way).
    "large nanoseconds": [(0, 0, 2**63 - 1), (0, 106751, 23 * HOUR), (0, 106752, -DAY), (0, -106752, DAY),
                          (0, 0, -(2**63 - 1)), None],
}


@pytest.mark.parametrize("maker", MAKERS)
@pytest.mark.parametrize("case", DURATIONS)
def test_intervals_without_months_convert_as_their_durations(maker, case):
    values = DURATIONS[case]
    if maker == "duckdb" and any(v is not None and v[2] % 1000 for v in values):
        values = [v for v in values if v is None or v[2] % 1000 == 0]  # duckdb holds microseconds
    df = MAKERS[maker](values)
    assert df["took"].dtype == pd.ArrowDtype(INTERVAL) and values_of(df["took"]) == values
    result, expected = outcome(df), outcome(counterpart(df))
    assert isinstance(result, pd.DataFrame), result
    pd.testing.assert_frame_equal(result, expected)
    assert result["took"].isna().tolist() == [v is None for v in values]


def test_change_column_type_to_timedelta_reads_each_value_as_its_days_and_nanoseconds():
    """Change column type, Timedelta picked in its list after another type: the step's code, as the user keeps
    it, reads the fields from the column's buffers, with numpy and pyarrow as the code imports them and the
    column's name quoted."""
    df = from_pyarrow(DURATIONS["plain"]).rename(columns={"took": "it's"})
    session = Session(df)
    form = session.open(ks.DtypeTransformer, column="it's")
    for label in ("Object", "Timedelta"):
        pick(form.dtype_selector.dropdown, label)
    code = form.get_code()
    assert code.startswith(f"{DF_OLD}[\"it's\"] = pd.to_timedelta({DF_OLD}[\"it's\"].pipe(lambda s, ")
    assert "np.frombuffer(" in code and "pa.chunked_array(s)" in code and "'days'" in code
    result = session.apply(form)  # the code replayed in a namespace of its own gives the same frame
    assert result["it's"].tolist()[:2] == [pd.Timedelta(days=1, hours=2), pd.Timedelta(seconds=-3)]


# ---------------------------------------------------------------- refused in words

RANGE = "-106752 days +00:12:43.145224193 to 106751 days 23:47:16.854775807"


@pytest.mark.parametrize("maker", MAKERS)
@pytest.mark.parametrize("values, message", [
    ([(0, 1, 0), None, (1, 0, 0), (0, 2, 0), (-2, 3, 4000)],
     "Column <b>took</b> holds intervals with months, e.g. MonthDayNano(months=1, days=0, nanoseconds=0), "
     "MonthDayNano(months=-2, days=3, nanoseconds=4000).<br>A month has no fixed length, so they are no durations "
     "and cannot be converted to Timedelta. Please drop or fix these values first."),
    ([(0, 1, 0), (0, 106752, 0), None, (0, -106753, 0)],
     f"Column <b>took</b> holds values outside the range of Timedelta ({RANGE}), e.g. "
     "MonthDayNano(months=0, days=106752, nanoseconds=0), MonthDayNano(months=0, days=-106753, nanoseconds=0)."
     "<br>Converting them would change their values."),
])
def test_intervals_that_are_no_durations_a_timedelta_holds_are_refused(maker, values, message):
    df = MAKERS[maker](values)
    assert outcome(df) == message


@pytest.mark.parametrize("value", [(0, 0, -(2**63)), (0, 106751, 2**63 - 106751 * DAY)])
def test_a_duration_one_nanosecond_beyond_the_range_is_refused(value):
    """The smallest int64 is no Timedelta (numpy's NaT), nor is one nanosecond more than the largest."""
    refused = outcome(from_pyarrow([(0, 1, 0), value]))
    assert refused.startswith(f"Column <b>took</b> holds values outside the range of Timedelta ({RANGE}), e.g. "
                              f"MonthDayNano(months=0, days={value[1]}, nanoseconds={value[2]}).<br>")


def test_what_the_fields_of_a_missing_value_hold_is_no_value():
    """Arrow leaves what the fields of a missing value hold unspecified: months or days beyond the range there are
    no value of the column, and the value stays missing."""
    valid = pa.array([True, False, True]).buffers()[1]
    fields = np.array([(0, 1, 0), (7, 999999, -5), (0, 0, 5)], dtype=[("m", "i4"), ("d", "i4"), ("n", "i8")])
    column = pa.Array.from_buffers(INTERVAL, 3, [valid, pa.py_buffer(fields.tobytes())])
    df = pd.DataFrame({"took": pd.arrays.ArrowExtensionArray(column)})
    result = outcome(df)
    assert isinstance(result, pd.DataFrame), result
    assert result["took"].isna().tolist() == [False, True, False]
    assert result["took"].tolist()[::2] == [pd.Timedelta(days=1), pd.Timedelta(5)]


# ---------------------------------------------------------------- the code the user keeps, in a new kernel

def test_the_code_of_a_duckdb_interval_to_timedelta_runs_as_run_all_runs_it(tmp_path, monkeypatch):
    """A notebook reads duckdb's INTERVAL through ``.arrow()`` and keeps the step's code: run in a new kernel as Run
    All runs it, with only pandas, numpy, pyarrow and duckdb, it gives the window's frame."""
    pytest.importorskip("nbclient")
    reading = ("import duckdb\nimport pandas as pd\n"
               "table = duckdb.connect().sql(\"SELECT * FROM (VALUES (INTERVAL '1 day 2 hours'), (NULL), "
               "(INTERVAL '-3 seconds 5 microseconds'), (INTERVAL '90 minutes')) t(took)\").arrow()\n"
               "df = (table.read_all() if hasattr(table, 'read_all') else table).to_pandas(types_mapper=pd.ArrowDtype)")
    scope = {}
    exec(reading, scope)  # noqa: S102
    session = Session(scope["df"])
    assert session.open(PRESET_OF[TIMEDELTA], column="took").execute() is True
    name = session.manager.get_current_df_name()
    shown = f"print(str({name}.dtypes['took']), [str(v) for v in {name}['took']])"

    printed = printed_by_run_all(tmp_path, monkeypatch, reading, session, shown)
    current = session.current["took"]
    assert printed.strip() == f"{current.dtype} {[str(v) for v in current]}"
    assert "timedelta64[ns] ['1 days 02:00:00', 'NaT', '-1 days +23:59:57.000005', '0 days 01:30:00']" in printed
