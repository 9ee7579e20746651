"""Calculations on Arrow decimal columns (decimal128 at scale 2 and at scale 0, decimal256), form by form and view by
view: pyarrow's own mean and product of decimals are rounded to the column's scale without a word (the mean of 1.10
and 2.25 is 1.68, not 1.675; of 1 and 2 at scale 0 it is 2, not 1.5; their product 2.48, not 2.4750).  Each
calculation is checked against exact arithmetic on the same Decimals, and against what pandas gives on the column
without Arrow, its counterpart (Python's Decimals in an object column): exact Decimals where pandas adds and
multiplies them, floats where it averages them.  Every applied step replays equal from the code the user keeps."""

import datetime
import decimal

import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.base as base
import zandoro.lumaro.chronograph as chronograph
import zandoro.lumaro.corpus as corpus
from zandoro.helper import DF_OLD
from zandoro.arrow.counterparts import counterpart
from zandoro.framekeeper import DfManager
from zandoro.transformations.bucketeer import (CUSTOM_INTERVAL_BINS, FIXED_INTERVAL_BINS, FIXED_NUMBER_OF_BINS,
                                               QUANTILE_BINS, BinColumn)
from zandoro.transformations.resampler import ChangeDatetimeFrequency
from zandoro.views import crosstabber
from drilldown_support import drilldown_parts, install_missing
from step_support import close_session
from test_arrow_forms import calculate, counterpart_frame, outcome, set_values, values
from test_bucketeer import configure

pa = pytest.importorskip("pyarrow")

D = decimal.Decimal

TYPES = {
    "decimal128(10, 2)": pa.decimal128(10, 2),
    "decimal128(10, 0)": pa.decimal128(10, 0),
    "decimal256(40, 2)": pa.decimal256(40, 2),
}

# The values of each of four days (and groups a, b, c, d): the pair the fault was found with, none, one beside a
# missing value, three; at scale 2 and at scale 0.
DAYS = {
    2: [["1.10", "2.25"], [], ["3.33", None], ["-1.49", "-1.50", "0.01"]],
    0: [["1", "2"], [], ["7", None], ["-1", "-2", "4"]],
}


def decimal_frame(type_name):
    """One row per value: "when" the hour of its day, "k" its day's group, "d" the value in the Arrow type."""
    pa_type = TYPES[type_name]
    when, keys, texts = [], [], []
    for day, (key, day_values) in enumerate(zip("abcd", DAYS[pa_type.scale])):
        for hour, text in enumerate(day_values):
            when.append(datetime.datetime(2021, 1, 1 + day, 1 + hour))
            keys.append(key)
            texts.append(text)
    values = [None if text is None else D(text) for text in texts]
    return pd.DataFrame({"when": pd.to_datetime(when), "k": keys,
                         "d": pd.arrays.ArrowExtensionArray(pa.array(values, pa_type))})


def group_values(type_name):
    """The Decimals of each day (group), missing values left out."""
    return [[D(text) for text in day if text is not None] for day in DAYS[TYPES[type_name].scale]]


def groups(type_name):
    """The Decimals of each group that has rows, by its key."""
    return {key: [D(text) for text in day if text is not None]
            for key, day in zip("abcd", DAYS[TYPES[type_name].scale]) if day}


def exact(function, numbers):
    """``function`` of the Decimals ``numbers`` in exact arithmetic (50 digits where a quotient or a root does not
    end), as pandas defines it: the sample variance, None where pandas gives a missing value."""
    with decimal.localcontext() as context:
        context.prec = 50
        n = len(numbers)
        if function in ("count", "nunique"):
            return len(set(numbers)) if function == "nunique" else n
        if function == "sum":
            return sum(numbers, D(0))
        if function == "prod":
            product = D(1)
            for number in numbers:
                product *= number
            return product
        if n == 0:
            return None
        ordered = sorted(numbers)
        picked = {"min": ordered[0], "max": ordered[-1], "first": numbers[0], "last": numbers[-1]}
        if function in picked:
            return picked[function]
        if function == "median":
            return (ordered[(n - 1) // 2] + ordered[n // 2]) / 2
        mean = sum(numbers, D(0)) / n
        if function == "mean":
            return mean
        if function == "mad":
            return sum((abs(x - mean) for x in numbers), D(0)) / n
        if n < 2:
            return None
        variance = sum(((x - mean) ** 2 for x in numbers), D(0)) / (n - 1)
        return {"var": variance, "std": variance.sqrt(), "sem": variance.sqrt() / D(n).sqrt()}[function]


def missing(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def agrees(got, expected):
    """A calculated value is the exact one: an exact number (a Decimal, a count) equal to it, a float equal to it
    to the last bits of a float, a missing value where there is none."""
    if expected is None or missing(got):
        return expected is None and missing(got)
    if isinstance(got, (D, int, np.integer)):
        return got == expected
    return float(got) == pytest.approx(float(expected), rel=1e-12)


def same_numbers(mine, theirs):
    """Two columns of results hold the same numbers: equal exact numbers, floats to the last bits of a float."""
    mine, theirs = list(mine), list(theirs)
    assert len(mine) == len(theirs)
    for got, their in zip(mine, theirs):
        if missing(their):
            assert missing(got), (got, their)
        elif isinstance(their, float):
            assert float(got) == pytest.approx(their, rel=1e-12), (got, their)
        else:
            assert got == their, (got, their)


# ---------------------------------------------------------------- Change datetime frequency

RESAMPLED = ["mean()", "median()", "std()", "var()", "sem()", "prod()", "sum()", "min()", "max()", "first()",
             "last()", "count()", "nunique()"]


def resample_by_day(calculation):
    def drive(manager):
        form = ChangeDatetimeFrequency(manager, column="when")
        form.frequency_type.value = "D"
        form.calculation_dropdown.value = calculation
        return form
    return drive


@pytest.mark.parametrize("calculation", RESAMPLED)
@pytest.mark.parametrize("type_name", TYPES)
def test_resampling_calculates_decimals_exactly_as_the_column_without_arrow(type_name, calculation):
    df = decimal_frame(type_name)[["when", "d"]]
    result = outcome(df, resample_by_day(calculation))  # applied, and replayed equal from the code
    assert isinstance(result, pd.DataFrame), result
    function = calculation.removesuffix("()")
    for got, numbers in zip(result["d"], group_values(type_name), strict=True):
        assert agrees(got, exact(function, numbers)), (got, numbers)
    theirs = getattr(counterpart_frame(df).set_index("when").resample("1D"), function)()["d"]
    same_numbers(result["d"], theirs)


def test_the_resampled_mean_of_decimals_is_read_without_arrow_in_the_code():
    df = decimal_frame("decimal128(10, 2)")[["when", "d"]]
    manager = DfManager(df, {"df": df}, df_name="df")
    form = resample_by_day("mean()")(manager)
    assert f"{DF_OLD}.astype({{'d': 'object'}}).replace({{'d': {{pd.NA: None}}}}).set_index('when')" in form.get_code()
    assert form.execute() is True
    assert manager.get_current_df()["d"].iloc[0] == pytest.approx(1.675, rel=1e-15)
    close_session(manager, form)
    # Counting and picking keep the column's own exact numbers and type.
    result = outcome(df, resample_by_day("max()"))
    assert result["d"].dtype == df["d"].dtype


@pytest.mark.parametrize("calculation", ["mean()", "median()", "std()", "sem()", "min()", "first()", "count()"])
@pytest.mark.parametrize("kind", [pa.date32(), pa.date64()], ids=str)
def test_resampling_arrow_dates_calculates_as_the_dates_without_arrow(kind, calculation):
    """The same reading holds for dates: their mean of 2021-01-01 and 2021-01-02 is 2021-01-01 12:00 as without
    Arrow (pyarrow's is a date, 2021-01-01), their deviation a duration (pyarrow's a raw TypeError)."""
    day = datetime.date
    when = pd.to_datetime(["2021-01-01 01:00", "2021-01-01 02:00", "2021-01-03 01:00", "2021-01-03 02:00",
                           "2021-01-04 01:00", "2021-01-04 02:00", "2021-01-04 03:00"])
    days = [day(2021, 1, 1), day(2021, 1, 2), day(2021, 3, 1), None, day(2020, 2, 29), day(1969, 12, 31),
            day(2024, 2, 29)]
    df = pd.DataFrame({"when": when, "day": pd.arrays.ArrowExtensionArray(pa.array(days, kind))})
    mine = outcome(df, resample_by_day(calculation))
    assert isinstance(mine, pd.DataFrame), mine
    theirs = getattr(counterpart_frame(df).set_index("when").resample("1D"), calculation.removesuffix("()"))()
    assert values(mine) == values(theirs.reset_index())
    if calculation == "mean()":
        assert mine["day"].iloc[0] == pd.Timestamp("2021-01-01 12:00")


# ---------------------------------------------------------------- Group by and aggregate

GROUPED = ["mean", "median", "std", "var", "sem", "prod", "mad", "sum", "min", "first"]


@pytest.mark.parametrize("form", ["fold", "label"])
@pytest.mark.parametrize("function", GROUPED)
@pytest.mark.parametrize("type_name", TYPES)
def test_group_by_calculates_decimals_exactly_as_the_column_without_arrow(type_name, function, form):
    df = decimal_frame(type_name)[["k", "d"]]
    mine = outcome(df, calculate(function, "d", form))
    theirs = outcome(counterpart_frame(df), calculate(function, "d", form))
    if isinstance(theirs, str):  # the mean absolute deviation of Decimals (less a float): refused in the same words
        assert mine == theirs
        return
    assert isinstance(mine, pd.DataFrame), mine
    name = "result" if form == "label" else f"d_{function}"
    assert list(mine["k"]) == list(groups(type_name))
    for key, got in zip(mine["k"], mine[name]):
        assert agrees(got, exact(function, groups(type_name)[key])), (key, got)
    same_numbers(mine[name], theirs[name])


# ---------------------------------------------------------------- the pivot table view

PIVOTED = [None, "mean", "median", "std", "var", "sem", "prod", "sum", "min"]


def pivot_view(df, function):
    manager = DfManager(df, {"df": df}, df_name="df")
    view = crosstabber.PivotTable(framekeeper=manager)
    for config, value in ((crosstabber.Rows, ["k"]), (crosstabber.Values, "d"),
                          (crosstabber.AggFunc_AggregationFunction, function)):
        if value is None:
            continue
        view.config_search.value = config
        row = view.config_items[-1]
        if hasattr(row, "columns_list"):
            row.columns_list.value = value
        else:
            row.dropdown.value = value
    return view


@pytest.fixture
def pivot_runs(monkeypatch):
    """The pivot table's runs, held until the test runs the last one."""
    runs = []
    monkeypatch.setattr(crosstabber, "execute_async_after_10ms", lambda function, render_id: runs.append(
        (function, render_id)))
    return runs


@pytest.mark.parametrize("function", PIVOTED)
@pytest.mark.parametrize("type_name", TYPES)
def test_the_pivot_table_calculates_decimals_exactly_as_the_column_without_arrow(type_name, function):
    """Without a function the table takes pandas' default, the mean."""
    df = decimal_frame(type_name)[["k", "d"]]
    view = pivot_view(df, function)
    code = view.get_code()
    table = eval(code, {"df": df}, {"pd": pd}).data  # noqa: S307 - the view's code, evaluated as the view does
    calculated = function or "mean"
    # pandas leaves out the rows without a value (the deviation of one number)
    expected = {key: exact(calculated, numbers) for key, numbers in groups(type_name).items()}
    assert list(table.index) == [key for key, value in expected.items() if value is not None]
    for key, got in table["d"].items():
        assert agrees(got, expected[key]), (key, got)
    theirs = pd.pivot_table(counterpart_frame(df), index=["k"], values="d", aggfunc=calculated)
    same_numbers(table["d"], theirs["d"])


@pytest.mark.parametrize("function, shown", [
    ("mean", "1.675000"),  # pandas' precision of the styled table; pyarrow's mean would show 1.68
    ("mad", '<div class="zandoro-notification zandoro-notification-error">You have selected a non-numeric column '
            "for the 'Values' property."),  # Decimals less a float: refused in words, as without Arrow
])
def test_the_pivot_table_shows_the_mean_of_decimals_or_says_why_it_cannot(function, shown, pivot_runs):
    view = pivot_view(decimal_frame("decimal128(10, 2)")[["k", "d"]], function)
    run, render_id = pivot_runs[-1]
    run(render_id)
    (result,) = view.pivot_outlet.children
    page = getattr(result, "value", None) or "".join(
        output["data"].get("text/html", "") for output in result.outputs)
    assert shown in page and "Traceback" not in page, page


# ---------------------------------------------------------------- the views: column summary, drill-down, over time


@pytest.fixture
def collaborators(monkeypatch):
    install_missing(monkeypatch)


@pytest.mark.parametrize("type_name", TYPES)
def test_the_column_summary_shows_the_mean_of_decimals_as_without_arrow(type_name):
    df = decimal_frame(type_name)[["d"]]
    numbers = [n for day in group_values(type_name) for n in day]
    plain = counterpart(df["d"])
    table = dict(corpus.numeric_dist_stats_df(df, "d").data.to_numpy().tolist())
    (_, columns) = corpus.numeric_dist_stats(df, "d").children
    shown = dict(zip([w.value for w in columns.children[0].children], [w.value for w in columns.children[1].children]))
    for label, function, theirs in (("Mean", "mean", plain.mean()), ("StdDev", "std", plain.std()),
                                    ("Min", "min", plain.min()), ("Max", "max", plain.max())):
        assert agrees(table[label], exact(function, numbers)), (label, table[label])
        same_numbers([table[label]], [theirs])
        assert shown[label if label != "Median" else "Median&nbsp;&nbsp;"] == str(table[label])
    assert agrees(float(shown["Var"]), exact("var", numbers))


@pytest.mark.parametrize("type_name", TYPES)
def test_the_drilldown_table_shows_the_mean_of_decimals_as_without_arrow(type_name, collaborators):
    df = decimal_frame(type_name)[["k", "d"]]
    grid, _ = drilldown_parts(corpus.cat_to_any_drilldown_table(df, "k", "d", y_is_numeric=True))
    table = grid.df.set_index("k")
    plain = counterpart_frame(df).groupby("k")["d"]
    assert sorted(table.index) == list(groups(type_name))  # the largest groups first
    for key, numbers in groups(type_name).items():
        for column, function in (("Mean of d", "mean"), ("Variance of d", "var"), ("Min of d", "min"),
                                 ("Max of d", "max")):
            assert agrees(table.loc[key, column], exact(function, numbers)), (key, column)
    same_numbers(table["Mean of d"], plain.mean().loc[table.index])


@pytest.fixture
def over_time_runs(monkeypatch):
    """The over-time view is built at once; its control changes queue their runs."""
    monkeypatch.setattr(base, "execute_asynchronously", lambda function, view=None: function())
    queued = []
    monkeypatch.setattr(chronograph, "execute_asynchronously", queued.append)
    return queued


@pytest.mark.parametrize("aggregations", [["mean", "min", "sum"], ["mad", "median", "max"], ["std", "var", "sem"]])
@pytest.mark.parametrize("type_name", TYPES)
def test_the_lines_over_time_calculate_decimals_as_without_arrow(type_name, aggregations, over_time_runs):
    df = decimal_frame(type_name)[["when", "d"]]
    view = chronograph.BivariateTimeseriesPlot(df, "when", "d")
    view.aggregations.value = aggregations
    if view.frequency_type.value != "D":
        view.frequency_type.value = "D"
    while over_time_runs:
        over_time_runs.pop(0)()
    table = view.temp_df.set_index("when")
    assert list(table.columns) == [f"d_{name}" for name in aggregations]
    days = dict(zip(pd.date_range("2021-01-01", periods=4), group_values(type_name)))
    assert len(table) > 0
    for day, row in table.iterrows():  # the days with a value of every line
        for name in aggregations:
            assert agrees(row[f"d_{name}"], exact(name, days[day])), (day, name, row[f"d_{name}"])


# ---------------------------------------------------------------- Bin column

BINNED = {
    "number of bins": (FIXED_NUMBER_OF_BINS, {"number_of_bins": "3"}, ()),
    "width, the column's own range": (FIXED_INTERVAL_BINS, {"bin_width": "1"}, ()),
    "width, typed range": (FIXED_INTERVAL_BINS, {"bin_width": "0.5", "min_value": "-2", "max_value": "8"}, ()),
    "quantiles": (QUANTILE_BINS, {"number_of_quantiles": "3"}, ()),
    "custom intervals": (CUSTOM_INTERVAL_BINS, {}, (("-2", "0.01", "low"), ("0.01", "2.25", "mid"),
                                                    ("2.25", "8", "high"))),
}


def bin_by(bin_type, fields, rows):
    return lambda manager: configure(BinColumn(manager), bin_type, fields, rows, column="d")


@pytest.mark.parametrize("binned", BINNED)
@pytest.mark.parametrize("type_name", TYPES)
def test_decimals_are_cut_into_the_bins_that_hold_them(type_name, binned):
    """Every value lands in the bin whose limits hold it, the lowest limit included, and the counterpart (Python's
    Decimals in an object column, as pandas' read_parquet gives them) in the same bins; the limits found in the
    column are its own smallest and largest values."""
    bin_type, fields, rows = BINNED[binned]
    df = decimal_frame(type_name)[["d"]]
    result = outcome(df, bin_by(bin_type, fields, rows))  # applied, and replayed equal from the code
    assert isinstance(result, pd.DataFrame), result
    assert values(outcome(counterpart_frame(df), bin_by(bin_type, fields, rows))) == values(result)
    limits = {label: (D(low), D(high)) for low, high, label in rows}
    for value, bin_ in zip(df["d"], result["bins"], strict=True):
        if missing(value):
            assert missing(bin_)
        elif limits:
            low, high = limits[bin_]
            assert low <= value <= high and (value > low or low == min(low for low, _ in limits.values()))
        else:
            assert float(value) in bin_ or float(value) == bin_.left, (value, bin_)
    if binned == "width, the column's own range":
        numbers = [n for day in group_values(type_name) for n in day]
        edges = result["bins"].cat.categories
        assert edges[-1].right == float(max(numbers)) and edges[0].left < float(min(numbers)) < edges[0].right


# ---------------------------------------------------------------- Set values

# A number typed for the decimal column, and the number it is: the float an expression gives is the number it is
# written as (2.5), which the column takes where it holds it exactly; one it does not hold is refused in words
# naming the float (1.1 * 3 is 3.3000000000000003, not 3.3).  The counterpart, an object column, takes the float.
TYPED = [("2.5", "2.5"), ("10 / 4", "2.5"), ("10 / 4  # a quarter", "2.5"), ("np.float64(2.5)", "2.5"),
         ("5 // 2", "2"), ("1.1 * 3", "3.3000000000000003"), ("10 / 3", "3.3333333333333335")]


@pytest.mark.parametrize("typed, number", TYPED)
@pytest.mark.parametrize("type_name", TYPES)
def test_set_values_writes_a_number_typed_as_an_expression_where_the_decimal_column_holds_it(type_name, typed, number):
    df = decimal_frame(type_name)[["d"]].assign(key=range(7))
    result = outcome(df, lambda manager: set_values("non-string value", typed)(manager, "d"))  # replayed equal
    held = D(number) == D(number).quantize(D(1).scaleb(-TYPES[type_name].scale))
    if not held:
        assert isinstance(result, str) and f"so it cannot hold the value <b>{number}</b> exactly." in result, result
        return
    assert isinstance(result, pd.DataFrame), result
    assert result["d"].dtype == df["d"].dtype
    assert result["d"].tolist()[2:] == [D(number)] * 5 and result["d"].tolist()[:2] == df["d"].tolist()[:2]
    theirs = counterpart_frame(df)
    theirs.loc[theirs["key"] > 1, "d"] = eval(typed, {"np": np})  # noqa: S307 - the typed value, as pandas writes it
    same_numbers(result["d"], theirs["d"])


# More digits than a float holds (17), typed for a decimal column read from parquet with pyarrow's types: every
# digit typed is written, never the float the number rounds to; a number the column does not hold exactly (more
# places than its scale, more digits than its precision) is refused in words.
WIDE = [
    (pa.decimal128(38, 38), "0.12345678901234567890123456789012345678", None),
    (pa.decimal128(20, 2), "123456789012345678.91", None),
    (pa.decimal128(20, 2), "-123456789012345678.9", None),
    (pa.decimal256(50, 1), "1234567890123456789012345678901234567890.5", None),
    (pa.decimal128(20, 2), "123456789012345678.915", "at most 20 digits, 2 of them after the decimal point"),
    (pa.decimal128(20, 2), "1234567890123456789.91", "at most 20 digits, 2 of them after the decimal point"),
]


@pytest.mark.parametrize("pa_type, typed, refused", WIDE, ids=[f"{t} {v}" for t, v, _ in WIDE])
def test_set_values_writes_every_digit_typed_for_a_decimal_column_read_from_parquet(tmp_path, pa_type, typed, refused):
    import pyarrow.parquet as pq

    path = tmp_path / "money.parquet"
    pq.write_table(pa.table({"key": [1, 2, 3], "d": pa.array([D(0), None, None], pa_type)}), path)
    df = pd.read_parquet(path, dtype_backend="pyarrow")
    result = outcome(df, lambda manager: set_values("non-string value", typed)(manager, "d"))  # replayed equal
    if refused:
        assert isinstance(result, str) and refused in result and f"the value <b>{typed}</b>" in result, result
        return
    assert isinstance(result, pd.DataFrame), result
    assert result["d"].dtype == df["d"].dtype
    assert result["d"].tolist() == [D(0), D(typed), D(typed)]
