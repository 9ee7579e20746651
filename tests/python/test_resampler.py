"""Change of datetime frequency: the options, the generated code run on ns and us
columns against pandas references, amounts, duplicate timestamps, failures that
keep the frame, hostile names."""

import html
import importlib

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, ZandoroError
from zandoro.transformations import ChangeDatetimeFrequency
from zandoro.transformations.resampler import CALCULATION_OPTIONS, FREQUENCY_OPTIONS
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import HOSTILE_TEXTS, browser_message
from manager_fakes import FakeOutlet, is_bound_copy

NO_DATETIME = ("This component needs a 'datetime' column but there is no column with type 'datetime' in your "
               "dataframe.<br>Please change the datatype of your target column to 'datetime'")
BAD_AMOUNT = ("The amount of the frequency is not a whole number of at least 1.<br>Please type a whole number such as "
              "1, 2 or 15, or leave the field empty for an amount of 1")

FREQUENCY_LABELS = [label for label, _ in FREQUENCY_OPTIONS]
CALCULATION_LABELS = [label for label, _ in CALCULATION_OPTIONS]


def manager(df, name="df"):
    return DfManager(df, {name: df}, df_name=name)


def choose(box, label):
    """Pick an option by its label, as the browser reports a user's choice."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": [label]})


def set_form(form, amount=None, unit=None, calculation=None):
    if amount is not None:
        form.frequency_amount.value = amount
    if unit is not None:
        choose(form.frequency_type, unit)
    if calculation is not None:
        choose(form.calculation_dropdown, calculation)
    return form


def run(df, column=None, **choices):
    """Execute the form on ``df`` through a manager; return (form, manager, outlet)."""
    m = manager(df)
    form = ChangeDatetimeFrequency(m, column=column)
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    set_form(form, **choices)
    form.execute()
    return form, m, outlet


def stderr_text(panel):
    return "".join(output["text"] for output in panel.outputs)


# ---------------------------------------------------------------- options


def test_option_labels_and_starting_choices():
    assert FREQUENCY_LABELS == [
        "Day(s)", "Business day(s) (weekday)", "Hour(s)", "Minute(s)", "Second(s)", "Week(s)", "Month(s) (start)",
        "Month(s) (end date)", "Semi month(s) (start)", "Semi month(s) (end date)", "Quarter(s) (start)",
        "Quarter(s) (end date)", "Year(s) (start)", "Year(s) (end date)", "Millisecond(s)", "Microsecond(s)",
        "Nanosecond(s)"]
    assert CALCULATION_LABELS == [
        "Keep values and fill with missings (FILL)", "Forward fill (FILL)", "Backward fill (FILL)",
        "Resample with nearest value (FILL)", "Interpolate linearly (FILL)", "Count non-missing values (AGG)",
        "Count rows in group (size) (AGG)", "Number of unique values (AGG)", "Sum (AGG)",
        "OHLC - Open High Low Close (AGG)", "Mean/Average (AGG)", "Median (AGG)", "Min (AGG)", "Max (AGG)",
        "First value (AGG)", "Last value (AGG)", "Standard deviation - std (AGG)", "Variance (AGG)",
        "Standard error of the mean - sem (AGG)", "Product of all values (AGG)"]

    form = ChangeDatetimeFrequency(manager(pd.DataFrame({"order_date": pd.to_datetime(["2021-01-01"])})))
    assert (form.frequency_amount.value, form.frequency_type.label, form.calculation_dropdown.label) == (
        "1", "Day(s)", "Keep values and fill with missings (FILL)")
    assert form.get_code() == f"{DF_NEW} = {DF_OLD}.set_index('order_date').resample('1D').asfreq().reset_index()"
    assert form.get_description() == (
        "Change datetime frequency of 'order_date' to 1 Day(s) with Keep values and fill with missings (FILL)")


# ---------------------------------------------------------------- every frequency, ns and us columns

# The meaning of each unit, written with pandas' offset classes rather than aliases,
# and the spacing of the sample times that gives a few rows for it.
FREQUENCIES = {
    "Day(s)": (pd.offsets.Day, pd.Timedelta(days=1)),
    "Business day(s) (weekday)": (pd.offsets.BDay, pd.Timedelta(days=1)),
    "Hour(s)": (pd.offsets.Hour, pd.Timedelta(hours=1)),
    "Minute(s)": (pd.offsets.Minute, pd.Timedelta(minutes=1)),
    "Second(s)": (pd.offsets.Second, pd.Timedelta(seconds=1)),
    "Week(s)": (lambda n: pd.offsets.Week(n, weekday=6), pd.Timedelta(days=7)),
    "Month(s) (start)": (pd.offsets.MonthBegin, pd.Timedelta(days=30)),
    "Month(s) (end date)": (pd.offsets.MonthEnd, pd.Timedelta(days=30)),
    "Semi month(s) (start)": (pd.offsets.SemiMonthBegin, pd.Timedelta(days=15)),
    "Semi month(s) (end date)": (pd.offsets.SemiMonthEnd, pd.Timedelta(days=15)),
    "Quarter(s) (start)": (lambda n: pd.offsets.QuarterBegin(n, startingMonth=1), pd.Timedelta(days=91)),
    "Quarter(s) (end date)": (lambda n: pd.offsets.QuarterEnd(n, startingMonth=12), pd.Timedelta(days=91)),
    "Year(s) (start)": (lambda n: pd.offsets.YearBegin(n, month=1), pd.Timedelta(days=365)),
    "Year(s) (end date)": (lambda n: pd.offsets.YearEnd(n, month=12), pd.Timedelta(days=365)),
    "Millisecond(s)": (pd.offsets.Milli, pd.Timedelta(milliseconds=1)),
    "Microsecond(s)": (pd.offsets.Micro, pd.Timedelta(microseconds=1)),
    "Nanosecond(s)": (pd.offsets.Nano, pd.Timedelta(nanoseconds=1)),
}


def sample(step, unit):
    step = max(step, pd.Timedelta(1, unit=unit))  # times stay distinct in the column's unit
    base = pd.Timestamp("2021-03-14 10:20:30.123456789").floor(unit)
    times = pd.DatetimeIndex([base + step * k for k in (0, 1, 3, 4, 9)]).as_unit(unit)
    return pd.DataFrame({"t": times, "v": [1.0, 2.0, np.nan, 4.0, 5.0], "k": [1, 2, 3, 4, 5]})


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("unit", ["ns", "us"])
@pytest.mark.parametrize("calculation,method", [("Forward fill (FILL)", "ffill"), ("Sum (AGG)", "sum")])
@pytest.mark.parametrize("label", FREQUENCY_LABELS)
def test_every_frequency_against_the_pandas_reference(label, calculation, method, unit):
    offset, step = FREQUENCIES[label]
    df = sample(step, unit)
    _, m, outlet = run(df, column="t", amount="2", unit=label, calculation=calculation)
    assert outlet.error is None

    # Bins finer than the column's unit need the column in that unit first.
    reference_input = df.astype({"t": "datetime64[ns]"}) if label == "Nanosecond(s)" else df
    expected = getattr(reference_input.set_index("t").resample(offset(2)), method)().reset_index()
    result = m.get_current_df()
    pd.testing.assert_frame_equal(result, expected)
    assert result["t"].dtype == ("datetime64[ns]" if label == "Nanosecond(s)" else f"datetime64[{unit}]")
    assert m.df is df and list(df.columns) == ["t", "v", "k"]


@pytest.mark.parametrize("zone", [None, "Asia/Tokyo"])
@pytest.mark.parametrize(
    "unit,label,converted",
    [("s", "Millisecond(s)", "ms"), ("s", "Nanosecond(s)", "ns"), ("ms", "Microsecond(s)", "us"),
     ("us", "Nanosecond(s)", "ns"), ("ms", "Millisecond(s)", None), ("ns", "Microsecond(s)", None),
     ("us", "Microsecond(s)", None)],
)
def test_frequency_finer_than_the_column_unit_converts_the_column_first(unit, label, converted, zone):
    times = pd.DatetimeIndex(["2021-01-01 00:00:00", "2021-01-01 00:00:01"]).as_unit(unit).tz_localize(zone)
    form, m, outlet = run(pd.DataFrame({"t": times, "v": [1, 2]}), column="t", amount="250", unit=label,
                          calculation="Count rows in group (size) (AGG)")
    assert outlet.error is None
    head = f"{DF_NEW} = {DF_OLD}"
    if converted:
        dtype = f"datetime64[{converted}]" if zone is None else f"datetime64[{converted}, {zone}]"
        head += f".astype({{'t': {dtype!r}}})"
    alias = dict(FREQUENCY_OPTIONS)[label]
    assert form.result["code"] == f"{head}.set_index('t').resample('250{alias}').size().to_frame(name='count').reset_index()"
    result = m.get_current_df()
    assert result["count"].sum() == 2 and result["count"].iloc[[0, -1]].tolist() == [1, 1]
    assert result["t"].dt.tz == times.tz


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("zone", ["UTC", "America/New_York"])
@pytest.mark.parametrize("label,method", [("Forward fill (FILL)", "ffill"), ("Sum (AGG)", "sum"),
                                          ("OHLC - Open High Low Close (AGG)", "ohlc")])
def test_columns_with_a_time_zone_are_resampled_in_their_zone(label, method, zone):
    times = pd.to_datetime(["2021-03-13 12:00", "2021-03-14 12:00", "2021-03-16 12:00"]).tz_localize(zone)
    df = pd.DataFrame({"when": times, "v": [1.0, 2.0, 4.0]})
    form, m, outlet = run(df, calculation=label)
    assert outlet.error is None
    expected = getattr(df.set_index("when").resample("1D"), method)()
    if method == "ohlc":
        expected.columns = [f"{column}_{part}" for column, part in expected.columns]
    pd.testing.assert_frame_equal(m.get_current_df(), expected.reset_index())

# ---------------------------------------------------------------- every calculation

DAYS = pd.to_datetime(["2021-01-01", "2021-01-02", "2021-01-03"])
NAN = np.nan
# Three rows: two on the first day, none on the second, one on the third; by day.
CALCULATIONS = {
    "Keep values and fill with missings (FILL)": {"v": [1.0, NAN, 4.0]},
    "Forward fill (FILL)": {"v": [1.0, 3.0, 4.0]},
    "Backward fill (FILL)": {"v": [1.0, 4.0, 4.0]},
    "Resample with nearest value (FILL)": {"v": [1.0, 3.0, 4.0]},
    "Interpolate linearly (FILL)": {"v": [1.0, 3.5, 4.0]},
    "Count non-missing values (AGG)": {"v": [2, 0, 1]},
    "Count rows in group (size) (AGG)": {"count": [2, 0, 1]},
    "Number of unique values (AGG)": {"v": [2, 0, 1]},
    "Sum (AGG)": {"v": [4.0, 0.0, 4.0]},
    "OHLC - Open High Low Close (AGG)": {"v_open": [1.0, NAN, 4.0], "v_high": [3.0, NAN, 4.0],
                                         "v_low": [1.0, NAN, 4.0], "v_close": [3.0, NAN, 4.0]},
    "Mean/Average (AGG)": {"v": [2.0, NAN, 4.0]},
    "Median (AGG)": {"v": [2.0, NAN, 4.0]},
    "Min (AGG)": {"v": [1.0, NAN, 4.0]},
    "Max (AGG)": {"v": [3.0, NAN, 4.0]},
    "First value (AGG)": {"v": [1.0, NAN, 4.0]},
    "Last value (AGG)": {"v": [3.0, NAN, 4.0]},
    "Standard deviation - std (AGG)": {"v": [2 ** 0.5, NAN, NAN]},
    "Variance (AGG)": {"v": [2.0, NAN, NAN]},
    "Standard error of the mean - sem (AGG)": {"v": [1.0, NAN, NAN]},
    "Product of all values (AGG)": {"v": [3.0, 1.0, 4.0]},
}


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("unit", ["ns", "us"])
@pytest.mark.parametrize("label", CALCULATION_LABELS)
def test_every_calculation_against_hand_written_results(label, unit):
    times = pd.to_datetime(["2021-01-01 00:00", "2021-01-01 12:00", "2021-01-03 00:00"]).as_unit(unit)
    df = pd.DataFrame({"d": times, "v": [1.0, 3.0, 4.0]})
    form, m, outlet = run(df, column="d", calculation=label)
    assert outlet.error is None
    result = m.get_current_df()
    assert result.columns[0] == "d"  # the datetime column keeps its name, also under OHLC
    assert result.iloc[:, 0].tolist() == list(DAYS) and result.iloc[:, 0].dtype == f"datetime64[{unit}]"
    expected = CALCULATIONS[label]
    assert list(result.columns[1:]) == list(expected)
    for name, values in expected.items():
        np.testing.assert_allclose(result[name].to_numpy(dtype=float), values, equal_nan=True)
    assert form.result["new_df_name"] == "df" and form.result["description"].startswith("Change datetime frequency")


# ---------------------------------------------------------------- the columns a calculation applies to

WHEN = pd.date_range("2024-01-01", periods=4, freq="12h")
# Every kind of column a frame commonly holds, as users read frames (numpy, nullable, Arrow),
# each with a missing value where it can hold one.
KINDS = {
    "int": [1, 2, 3, 4],
    "float": [1.5, np.nan, 3.0, 4.0],
    "Int64": pd.array([1, None, 3, 4], dtype="Int64"),
    "bool": [True, False, True, True],
    "boolean": pd.array([True, None, False, True], dtype="boolean"),
    "str": pd.Series(["a", "b", None, "d"], dtype="str"),
    "string": pd.array(["a", "b", None, "d"], dtype="string"),
    "object texts": pd.Series(["a", "b", None, "d"], dtype=object),
    "object mixed": pd.Series([1, "b", None, 2.5], dtype=object),
    "category": pd.Categorical(["x", "y", "x", None]),
    "bins": pd.cut(pd.Series([1, 5, 9, 12]), 2),  # ordered categories of Intervals, as "Bin column" makes
    "datetime": pd.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-04"]),
    "zoned": pd.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-04"]).tz_localize("UTC"),
    "timedelta": pd.to_timedelta(["1D", None, "2h", "3h"]),
    "Arrow int": pd.array([1, None, 3, 4], dtype="int64[pyarrow]"),
    "Arrow double": pd.array([1.5, None, 3.0, 4.0], dtype="double[pyarrow]"),
    "Arrow string": pd.array(["a", None, "c", "d"], dtype="string[pyarrow]"),
    "Arrow bool": pd.array([True, None, False, True], dtype="bool[pyarrow]"),
    "Arrow timestamp": pd.array(pd.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-04"]),
                                dtype="timestamp[ns][pyarrow]"),
    "Arrow duration": pd.array(pd.to_timedelta(["1D", None, "2h", "3h"]), dtype="duration[ns][pyarrow]"),
}
# Where the form judges a column by its kind rather than by the values it holds now: pandas
# multiplies 1, "b" and 2.5 of one group without a word, and fails on another mixture.
JUDGED_BY_KIND = {("object mixed", "prod()")}
# Where pandas fails on a column that the numpy counterpart of an Arrow column takes: the form
# reads it as that counterpart.
READ_AS_COUNTERPART = {("Arrow int", "ohlc()"), ("Arrow double", "ohlc()"), ("Arrow bool", "ohlc()")}


def pandas_calculates(values, calculation):
    """Whether pandas' resampler calculates ``calculation`` on a column of ``values`` alone."""
    df = pd.DataFrame({"w": WHEN, "c": values}).set_index("w")
    try:
        eval(f"df.resample('1D').{calculation}")  # noqa: S307 - the calculations of the form's own options
    except Exception:  # noqa: BLE001 - any refusal of pandas
        return False
    return True


@pytest.mark.parametrize("label, calculation", CALCULATION_OPTIONS)
def test_a_calculation_applies_to_the_columns_pandas_calculates_and_names_those_it_leaves_out(label, calculation):
    """Mean on a frame with a text column stopped with "dtype 'str' does not support operation 'mean'": the
    calculation runs on the columns it applies to, and the form says which it leaves out."""
    df = pd.DataFrame({"w": WHEN, **KINDS})
    expected = [name for name in KINDS if pandas_calculates(KINDS[name], calculation)
                or (name, calculation) in READ_AS_COUNTERPART]
    expected = [name for name in expected if (name, calculation) not in JUDGED_BY_KIND]
    left_out = [name for name in KINDS if name not in expected]
    m = manager(df)
    form = ChangeDatetimeFrequency(m, column="w")
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    set_form(form, unit="Day(s)", calculation=label)
    assert form.calculation_note in outlet.content.children
    if left_out:
        names = " and ".join(", ".join(f"<b>{html.escape(name)}</b>" for name in left_out).rsplit(", ", 1))
        said = (f"{label} leaves out the column{'s' if len(left_out) > 1 else ''} {names}, whose values it cannot "
                "calculate.")
    else:
        said = ""
    assert form.calculation_note.value == said
    assert form.execute() is True, outlet.error
    result = m.get_current_df()
    if calculation == "ohlc()":
        assert sorted({column.rsplit("_", 1)[0] for column in result.columns[1:]}) == sorted(expected)
    elif calculation.startswith("size()"):
        assert list(result.columns) == ["w", "count"]
    else:
        assert list(result.columns) == ["w", *expected]
    assert form.result["description"] == f"Change datetime frequency of 'w' to 1 Day(s) with {html.escape(label, quote=False)}" + (
        f": {said}" if said else "")
    scope = {"df": df.copy(deep=True)}
    exec(m.get_code_export(), scope)  # noqa: S102 - the code the user keeps
    pd.testing.assert_frame_equal(scope["df"], result)


def hourly_weather():
    """Readings of three stations every hour, as the weather table of the New York flights data has them."""
    hours = pd.date_range("2013-01-01", "2013-03-31 23:00", freq="h")
    stations = ["EWR", "JFK", "LGA"]
    rows = len(hours) * len(stations)
    rng = np.random.default_rng(7)
    return pd.DataFrame({
        "origin": np.repeat(stations, len(hours)),
        "time_hour": np.tile(hours, len(stations)),
        "temp": rng.normal(40, 10, rows).round(1),
        "wind_dir": pd.array(rng.integers(0, 36, rows) * 10, dtype="Int64"),
    })


def test_hourly_weather_of_three_stations_becomes_monthly_means_and_the_form_says_origin_was_left_out():
    df = hourly_weather()
    form, m, outlet = run(df, column="time_hour", unit="Month(s) (start)", calculation="Mean/Average (AGG)")
    assert outlet.error is None
    note = "Mean/Average (AGG) leaves out the column <b>origin</b>, whose values it cannot calculate."
    assert form.calculation_note.value == note
    assert form.result["description"] == (
        f"Change datetime frequency of 'time_hour' to 1 Month(s) (start) with Mean/Average (AGG): {note}")
    assert form.result["code"] == (f"{DF_NEW} = {DF_OLD}.set_index('time_hour')[['temp', 'wind_dir']]"
                                   ".resample('1MS').mean().reset_index()")
    result = m.get_current_df()
    expected = df.groupby(df["time_hour"].dt.to_period("M"))[["temp", "wind_dir"]].mean()
    assert result["time_hour"].tolist() == [pd.Timestamp(f"2013-0{k}-01") for k in (1, 2, 3)]
    np.testing.assert_allclose(result[["temp", "wind_dir"]].to_numpy(dtype=float), expected.to_numpy(dtype=float))
    # A fill on repeated timestamps (three stations an hour) stays a refusal in words.
    form, m, outlet = run(df, column="time_hour", unit="Hour(s)", calculation="Forward fill (FILL)")
    assert "contains duplicate values when grouped by the frequency" in outlet.error.value
    assert m.transformations == []


def test_a_calculation_that_applies_to_no_column_is_refused_and_the_note_says_so_first():
    df = pd.DataFrame({"d": pd.to_datetime(["2021-01-01", "2021-01-03"]), "s": ["a", "b"]})
    m = manager(df)
    form = ChangeDatetimeFrequency(m)
    form.add_to(FakeOutlet(overlays=True))
    set_form(form, calculation="Mean/Average (AGG)")
    assert form.calculation_note.value == "Mean/Average (AGG) calculates none of the other columns."
    set_form(form, calculation="Count non-missing values (AGG)")
    assert form.calculation_note.value == ""  # the note follows the choice
    set_form(form, calculation="Mean/Average (AGG)")
    with pytest.raises(ZandoroError) as refused:
        form.get_code()
    assert str(refused.value) == ("Mean/Average (AGG) calculates none of the columns beside <b>d</b>: it cannot "
                                  "calculate the values of <b>s</b>.<br>Please choose another calculation, such as a "
                                  "count or the first value")
    assert form.execute() is False and m.transformations == []


@pytest.mark.parametrize("label", ["Forward fill (FILL)", "Backward fill (FILL)", "Resample with nearest value (FILL)"])
def test_a_fill_that_looks_for_neighbours_refuses_missing_timestamps_in_words(label):
    """pandas stopped with "index must be monotonic increasing or decreasing"."""
    df = pd.DataFrame({"d": pd.to_datetime(["2021-01-01", "2021-01-03", None]), "v": [1.0, 2.0, 3.0]})
    form, m, outlet = run(df, calculation=label)
    assert outlet.error.value.count(f"{label} needs a date in every row, and the column <b>d</b> has missing "
                                    "values.") == 1
    assert m.transformations == []
    # The fills that keep the rows as they are take them (the row of the missing timestamp stays).
    form, m, outlet = run(df, calculation="Keep values and fill with missings (FILL)")
    assert outlet.error is None and len(m.get_current_df()) == 4


# ---------------------------------------------------------------- the amount


@pytest.mark.parametrize(
    "amount,frequency",
    [("", "W"), ("2", "2W"), (" 3 ", "3W"), ("+4", "4W"), ("0", None), ("-1", None), ("1.5", None), ("x", None),
     ("1')\nimport os\n('", None), ("2W')\nx = ('", None), ("1 + 1", None), ("True", None)],
)
def test_amount_is_empty_or_a_whole_number_of_at_least_one(amount, frequency):
    df = pd.DataFrame({"d": pd.date_range("2021-01-01", periods=20, freq="D"), "v": range(20)})
    form, m, outlet = run(df, amount=amount, unit="Week(s)", calculation="Sum (AGG)")
    if frequency is None:
        with pytest.raises(ZandoroError) as error:
            form.get_code()
        assert str(error.value) == BAD_AMOUNT
        assert BAD_AMOUNT in outlet.error.value and m.transformations == [] and m.get_current_df() is m.df
        return
    assert outlet.error is None
    assert form.get_code() == f"{DF_NEW} = {DF_OLD}.set_index('d').resample('{frequency}').sum().reset_index()"
    expected = df.set_index("d").resample(frequency).sum().reset_index()
    pd.testing.assert_frame_equal(m.get_current_df(), expected)


def test_enter_in_the_amount_field_runs_the_step():
    df = pd.DataFrame({"d": pd.date_range("2021-01-01", periods=6, freq="D"), "v": range(6)})
    m = manager(df)
    form = ChangeDatetimeFrequency(m)
    form.add_to(FakeOutlet(overlays=True))
    set_form(form, amount="3", calculation="Sum (AGG)")
    browser_message(form.frequency_amount._input, {"type": "on_press_enter"})
    assert m.get_current_df()["v"].tolist() == [3, 12]


# ---------------------------------------------------------------- duplicate timestamps


@pytest.mark.parametrize("unit", ["ns", "us"])
@pytest.mark.parametrize("label", [label for label in CALCULATION_LABELS if label.endswith("(FILL)")])
def test_duplicate_timestamps_under_a_fill_calculation_are_explained(label, unit):
    times = pd.to_datetime(["2021-01-01", "2021-01-01", "2021-01-03"]).as_unit(unit)
    df = pd.DataFrame({"d": times, "v": [1.0, 2.0, 3.0]})
    form, m, outlet = run(df, amount="1", unit="Hour(s)", calculation=label)
    assert outlet.error.value == (
        '<div class="zandoro-notification zandoro-notification-error">You tried to apply a FILL calculation but this '
        "is not possible because the column <b>d</b> contains duplicate values when grouped by the frequency "
        "<b>Hour(s)</b>.<br><br>"
        "\n                Please try one of the following solutions:<br>"
        "\n                1) choose an AGG calculation<br>"
        "\n                2) choose a higher frequency<br>"
        "\n                3) clean the datetime column from the duplicate values<br></div>")
    assert m.transformations == [] and m.get_current_df() is m.df


@pytest.mark.parametrize(
    "error,explained",
    [(ValueError("cannot reindex from a duplicate axis"), True),
     (ValueError("cannot reindex on an axis with duplicate labels"), True),
     (ValueError("cannot reindex a non-unique index with a method or limit"), True),
     (ValueError("Invalid frequency: 3X"), False),
     (KeyError("d"), False)],
)
def test_only_duplicate_axis_failures_get_the_explanation(error, explained):
    form = ChangeDatetimeFrequency(manager(pd.DataFrame({"d": pd.to_datetime(["2021-01-01"])})))
    message = form.get_exception_message(error)
    assert (message is not None) is explained
    if explained:
        assert "the column <b>d</b>" in message.value and "the frequency <b>Day(s)</b>" in message.value


NO_DATES = ("The column <b>d</b> holds no dates: every value is missing.<br>Please choose a column with dates, or "
            "fill the missing values first.")


@pytest.mark.parametrize("times", [
    pd.to_datetime([None, None]).as_unit("ns"),
    pd.to_datetime([None]).as_unit("us").tz_localize("Asia/Tokyo"),
])
@pytest.mark.parametrize("label", ["Forward fill (FILL)", "Interpolate linearly (FILL)", "Sum (AGG)", "Mean/Average (AGG)"])
def test_a_column_without_any_date_is_refused_as_holding_no_dates(times, label):
    # Fills failed on the repeated missing labels ("duplicate values"), sums made an empty frame.
    df = pd.DataFrame({"d": times, "v": np.arange(len(times), dtype=float)})
    form, m, outlet = run(df, calculation=label)
    assert NO_DATES in outlet.error.value and "duplicate" not in outlet.error.value
    assert m.transformations == [] and m.get_current_df() is m.df


@pytest.mark.parametrize("times,rows", [
    (pd.DatetimeIndex([], dtype="datetime64[ns]"), 0),  # no rows: nothing is lost
    (pd.to_datetime([None, "2021-01-01", "2021-01-03"]), 3),  # the missing value is left out, as pandas does
])
def test_a_column_with_some_dates_or_no_rows_is_resampled(times, rows):
    df = pd.DataFrame({"d": times, "v": np.arange(len(times), dtype=float)})
    form, m, outlet = run(df, calculation="Sum (AGG)")
    assert outlet.error is None
    expected = df.set_index("d").resample("D").sum().reset_index()
    pd.testing.assert_frame_equal(m.get_current_df(), expected)
    assert len(expected) == rows


def test_duplicate_timestamps_under_an_aggregation_are_grouped():
    times = pd.to_datetime(["2021-01-01", "2021-01-01", "2021-01-03"])
    _, m, outlet = run(pd.DataFrame({"d": times, "v": [1.0, 2.0, 3.0]}), calculation="Sum (AGG)")
    assert outlet.error is None and m.get_current_df()["v"].tolist() == [3.0, 0.0, 3.0]


# ---------------------------------------------------------------- columns offered, preselection, focus


def frame_of_units():
    day = pd.DatetimeIndex(["2021-01-01"])
    return pd.DataFrame({
        "a": [1],
        "d_ns": day.as_unit("ns"),
        "tz": day.tz_localize("UTC"),
        "d_us": day.as_unit("us"),
        "d_s": day.as_unit("s"),
        "text": ["x"],
        "d_ms": day.as_unit("ms"),
    })


@pytest.mark.parametrize(
    "column,selected,dropdown_focus",
    [(None, "d_ns", True), ("d_s", "d_s", False), ("a", "d_ns", False), ("tz", "tz", False),
     ("missing", "d_ns", False)],
)
def test_datetime_columns_of_any_unit_and_zone_are_offered_and_column_preselects(column, selected, dropdown_focus):
    form = ChangeDatetimeFrequency(manager(frame_of_units()), column=column)
    assert [o["value"] for o in form.datetime_column.optionsChoicebox] == ["d_ns", "tz", "d_us", "d_s", "d_ms"]
    assert form.datetime_column.value == selected
    assert form.datetime_column.focus_after_init is dropdown_focus
    assert form.frequency_amount._input.focus_after_init is (not dropdown_focus)
    assert form.column_already_exists is (column is not None) and form._no_datetime_columns is False


@pytest.mark.parametrize(
    "columns",
    [{"a": [1]}, {"t": pd.to_timedelta(["1 day"])}, {"s": ["2021-01-01"]}],  # none: "The dataframe has no columns."
)
def test_frame_without_datetime_columns_shows_only_the_notification(columns):
    m = manager(pd.DataFrame(columns))
    form = ChangeDatetimeFrequency(m, column="tz")
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert outlet.title == "Change datetime frequency"
    assert NO_DATETIME in outlet.content.value and "zandoro-notification-error" in outlet.content.value
    assert form._no_datetime_columns is True
    assert not any(hasattr(form, name) for name in
                   ("datetime_column", "frequency_amount", "frequency_type", "calculation_dropdown"))
    assert form.get_exception_message(ValueError("cannot reindex on an axis with duplicate labels")) is None
    # Run anyway (from code): the same message, not a failure of the form's own making.
    assert form.execute() is False
    assert NO_DATETIME in outlet.error.value and m.transformations == []


# ---------------------------------------------------------------- the size of the result


def too_many(column, frequency, rows, span, limit):
    return (f"Changing the frequency of <b>{column}</b> to <b>{frequency}</b> would make about {rows} rows: the "
            f"column spans {span}.<br>Please choose a lower frequency (a larger amount or a longer unit), so that "
            f"the result has at most {limit} rows")


@pytest.mark.parametrize(
    "times,amount,label,message",
    [
        # Nanoseconds over one second: a billion rows, which the kernel cannot hold.
        (pd.DatetimeIndex(["2021-01-01 00:00:00", "2021-01-01 00:00:01"]).as_unit("ns"), "1", "Nanosecond(s)",
         too_many("t", "1 Nanosecond(s)", "1,000,000,001", "0 days 00:00:01", "10,000,000")),
        # Ten thousand years in a second-unit column, by the hour: the span does not overflow.
        (pd.DatetimeIndex(np.array(["0001-01-01", "9999-01-01"], dtype="datetime64[s]")), "", "Hour(s)",
         too_many("t", "1 Hour(s)", "87,640,657", "3651694 days 00:00:00", "10,000,000")),
        (pd.DatetimeIndex(["2021-01-01", "2021-01-02"]).tz_localize("Europe/Berlin"), "2", "Microsecond(s)",
         too_many("t", "2 Microsecond(s)", "43,200,000,001", "1 days 00:00:00", "10,000,000")),
        # Calendar units are estimated at their average length.
        (pd.DatetimeIndex(np.array(["0001-01-01", "9999-01-01"], dtype="datetime64[s]")), "1", "Day(s)", None),
        (pd.DatetimeIndex(["2021-01-01", "2021-01-01 00:00:09"]), "1", "Millisecond(s)", None),
    ],
)
def test_a_frequency_that_makes_too_many_rows_is_refused_with_the_estimate(times, amount, label, message):
    m = manager(pd.DataFrame({"t": times, "v": range(len(times))}))
    form = ChangeDatetimeFrequency(m)
    set_form(form, amount=amount, unit=label)
    if message is None:
        form.get_code()
        return
    with pytest.raises(ZandoroError) as error:
        form.get_code()
    assert str(error.value) == message
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.execute() is False
    assert message in outlet.error.value and m.transformations == [] and m.get_current_df() is m.df


@pytest.mark.parametrize(
    "rows,seconds,allowed",
    [(3, 9, True), (3, 10, False), (12, 11, True), (12, 12, False)],  # the limit is 10, or the frame's own length
)
def test_the_limit_is_the_larger_of_the_constant_and_the_frames_length(monkeypatch, rows, seconds, allowed):
    from zandoro.transformations import resampler

    monkeypatch.setattr(resampler, "MAX_RESULT_ROWS", 10)
    times = pd.Timestamp("2021-01-01") + pd.to_timedelta(np.linspace(0, seconds, rows).round(), unit="s")
    df = pd.DataFrame({"t": times, "v": range(rows)})
    form, m, outlet = run(df, unit="Second(s)", calculation="Sum (AGG)")
    assert (outlet.error is None) is allowed
    if allowed:
        assert len(m.get_current_df()) == seconds + 1
    else:
        assert f"would make about {seconds + 1} rows" in outlet.error.value


def test_render_reads_as_one_sentence_and_keeps_the_inputs():
    form = ChangeDatetimeFrequency(manager(frame_of_units()))
    outlet = FakeOutlet()
    form.add_to(outlet)
    explanation, space, text1, column, text2, row, text3, calculation, note, rename = outlet.content.children
    assert "<summary>Explanation</summary>" in explanation.value and "zandoro-notification-info" in explanation.value
    body = explanation.value
    parts = ["Imagine you have a dataset with two columns - the day <b>and</b> the total revenue",
             "Now, there are <b>two different use cases</b>:", "1) Expand the timeseries and fill with values (FILL)",
             "<li>", "e.g. forward fill or interpolate missing values", "2) Group by and calculate aggregated values "
             "(AGG)<br>", "e.g. calculate the weekly mean value<br>"]
    assert sorted(parts, key=body.index) == parts
    assert (text1.value, text2.value, text3.value) == ("Change frequency of", "to new frequency", "and calculate")
    assert column is form.datetime_column and calculation is form.calculation_dropdown
    assert note is form.calculation_note and note.value == ""  # every column takes the calculation
    assert list(row.children) == [form.frequency_amount, form.frequency_type] and isinstance(row, ipywidgets.HBox)
    assert rename is form.rename_df_group and isinstance(space, ipywidgets.Widget)
    assert "zandoro-width-xxs" in form.frequency_amount._input._dom_classes
    assert "choicebox-xxl" in form.calculation_dropdown._dom_classes

    set_form(form, amount="7", unit="Minute(s)")
    form.render()
    assert outlet.content.children[3] is form.datetime_column and form.frequency_amount.value == "7"
    assert form.frequency_type.value == "min"


# ---------------------------------------------------------------- result name, undo and redo


def test_result_under_a_new_name_then_undo_and_redo():
    df = pd.DataFrame({"d": pd.date_range("2021-01-01", periods=14, freq="D"), "v": range(14)})
    m = manager(df)
    form = ChangeDatetimeFrequency(m)
    form.add_to(FakeOutlet(overlays=True))
    set_form(form, unit="Week(s)", calculation="Sum (AGG)")
    form.new_df_name_input.value = "weekly"
    assert form.execute() is True
    weekly = m.get_current_df()
    assert weekly["v"].tolist() == [0 + 1 + 2, sum(range(3, 10)), sum(range(10, 14))]
    assert m.get_current_df_name() == "weekly" and is_bound_copy(m.symbols["weekly"], weekly)
    m.undo()
    assert m.get_current_df() is m.df
    m.redo()
    pd.testing.assert_frame_equal(m.get_current_df(), weekly)


# ---------------------------------------------------------------- hostile names


@pytest.mark.parametrize("name", HOSTILE_TEXTS + ["<b>bold</b> & co"])
def test_hostile_column_names_are_literals_in_code_and_escaped_in_the_explanation(name):
    df = pd.DataFrame({name: pd.to_datetime(["2021-01-01", "2021-01-01", "2021-01-02"]), "v": [1, 2, 3]})
    form, m, outlet = run(df, column=name, calculation="Sum (AGG)")
    assert outlet.error is None
    result = m.get_current_df()
    assert list(result.columns) == [name, "v"] and result["v"].tolist() == [3, 3]
    assert f".set_index({name!r})." in form.result["code"]

    message = form.get_exception_message(ValueError("cannot reindex on an axis with duplicate labels"))
    assert f"the column <b>{html.escape(name, quote=False)}</b> contains" in message.value


# ---------------------------------------------------------------- main window


def test_catalogue_row_opens_this_form():
    (row,) = [row for row in TRANSFORMATIONS if row[0] == "Change datetime frequency"]
    _, synonyms, path, kwargs = row
    module, _, name = path.rpartition(".")
    assert getattr(importlib.import_module(module), name) is ChangeDatetimeFrequency
    assert {"resample", "downsample", "upsample"} <= set(synonyms) and kwargs == {}
