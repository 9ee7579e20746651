"""Arrow values that pandas holds otherwise without Arrow, on frames read as users read them.

A NaN held as a value in an Arrow float column (what a parquet file written by pyarrow with NaN values gives
through ``read_parquet(dtype_backend="pyarrow")``; ``isna()`` calls it present) is a missing value for every
form and view, as in the column's numpy counterpart: the same refusal in the same words or the same frame,
never a sentinel, never counted, kept or grouped as present, and the code the user keeps does the same."""

import datetime
import gc
import re

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.corpus as corpus
from zandoro.framekeeper import DfManager
from zandoro.grid._cells import column_kind, page_cells
from zandoro.helper import ZandoroError
from zandoro.arrow import predicates as arrow_predicates
from zandoro.arrow.counterparts import counterpart
from zandoro.arrow.memo import BufferMemo, layout
from zandoro.arrow.values import has_missing, holds_nan, missing, nan_as_missing
from zandoro.helper.names import check_variable_name
from zandoro.transformations import kindshift as ks
from zandoro.transformations import textsmith
from zandoro.transformations.cellwriter import SetValuesTransformation
from zandoro.transformations.resampler import CALCULATION_OPTIONS
from zandoro.transformations.sievework import FilterTransformer
from zandoro.views import crosstabber as ct
from zandoro.widgets import Button, GlimpseRow
from kindshift_support import PRESET_OF
from manager_fakes import FakeOutlet, run_export
from relation_support import NamedManager, install_missing
from step_support import Session, plain
from summary_support import of_type, texts, views, wait_until  # noqa: F401 - views is a fixture
from test_arrow_forms import FORMS, Trace, counterpart_frame, outcome, pick, resample, same_outcome, values
from test_cellwriter import From, Refused, condition, give, target
from test_crosstabber import add, deferred, evaluate, open_view, shown_html  # noqa: F401 - deferred is a fixture

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")


NAN = float("nan")


def read_back(table, tmp_path):
    """``table`` written by pyarrow to a parquet file, read as users read it."""
    path = tmp_path / "values.parquet"
    pq.write_table(table, path)
    return pd.read_parquet(path, dtype_backend="pyarrow")


def nan_table():
    """"score" holds NaN values and a missing value, "ratio" (32-bit) NaN only, "whole" whole numbers and NaN;
    "key" and "n" are plain numbers to group and fill by."""
    def floats(items, pa_type=pa.float64()):
        return pa.array(items, pa_type, from_pandas=False)  # NaN stays a value, None a missing one

    return pa.table({
        "key": pa.array([1, 1, 2, 2, 3, 3], pa.int64()),
        "n": pa.array([10, 20, 30, 40, 50, 60], pa.int64()),
        "score": floats([1.0, NAN, 3.0, None, NAN, 2.5]),
        "ratio": floats([1.5, NAN, 3.0, 4.0, 2.0, 2.5], pa.float32()),
        "whole": floats([2.0, NAN, 3.0, 4.0, 2.0, NAN]),
    })


@pytest.fixture
def nan_frame(tmp_path):
    df = read_back(nan_table(), tmp_path)
    assert df["score"].isna().sum() == 1 and df["ratio"].isna().sum() == 0  # what pandas itself says
    return df


NAN_COLUMNS = ["score", "ratio", "whole"]


def test_the_helpers_read_a_nan_held_as_a_value_as_missing(nan_frame):
    assert [holds_nan(nan_frame[c]) for c in nan_frame.columns] == [False, False, True, True, True]
    assert missing(nan_frame["score"]).tolist() == [False, True, False, True, True, False]
    assert missing(nan_frame["score"]).tolist() == counterpart(nan_frame["score"]).isna().tolist()
    assert has_missing(nan_frame["ratio"]) and not has_missing(nan_frame["n"])
    read = nan_as_missing(nan_frame)
    assert list(read.dtypes) == list(nan_frame.dtypes)
    assert read.isna().sum().tolist() == [0, 0, 3, 1, 2]
    assert nan_frame["score"].isna().sum() == 1  # the user's frame is left as it was
    whole_numbers = nan_frame[["key", "n"]]
    assert nan_as_missing(whole_numbers) is whole_numbers  # nothing to read otherwise: no copy


@pytest.mark.parametrize("pa_type", [pa.float64(), pa.float32()])
def test_a_column_read_with_nan_as_missing_holds_its_counterparts_values_however_sliced_and_chunked(pa_type):
    # Chunks as a file's row groups and a step's slices leave them: offsets that are no
    # byte boundary of the validity bitmap, an empty chunk, a chunk without nulls.
    whole = pa.array([1.5, NAN, None, -0.0, NAN, 2.5, None, 7.0, NAN, 1.5, 3.0] * 2, pa_type, from_pandas=False)
    present = pa.array([NAN, 4.0, 0.5], pa_type, from_pandas=False)
    chunked = pa.chunked_array([whole.slice(3, 9), pa.array([], pa_type), present, whole.slice(13)], pa_type)
    series = pd.Series(pd.arrays.ArrowExtensionArray(chunked), name="score")
    nulls = series.isna().tolist()
    read = nan_as_missing(series)
    assert read.dtype == series.dtype and read.name == "score"
    expected = counterpart(series)
    assert read.isna().tolist() == expected.isna().tolist()
    assert read.dropna().tolist() == expected.dropna().tolist()
    assert series.isna().tolist() == nulls and holds_nan(series)  # the user's column is left as it was


# ---------------------------------------------------------------- the NaN check, kept while the buffers live

def over(memory, validity=None):
    """A frame whose float column "x" holds its values in ``memory`` (a numpy array, not copied): the test
    says what those bytes hold, as Arrow's pool does when it gives freed memory to another column."""
    buffers = [None if validity is None else pa.py_buffer(np.packbits(validity, bitorder="little")),
               pa.py_buffer(memory)]
    array = pa.Array.from_buffers(pa.float64(), len(memory), buffers)
    return pd.DataFrame({"n": range(len(memory)), "x": pd.arrays.ArrowExtensionArray(pa.chunked_array([array]))})


def nan_truth(series):
    """Whether ``series`` holds a NaN as a value, read afresh: its counterpart calls more values missing."""
    return int(counterpart(series).isna().sum()) > int(series.isna().sum())


def test_memory_freed_by_a_column_and_holding_another_columns_values_is_read_again():
    memory = np.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    first = over(memory)
    assert not holds_nan(first["x"])
    place = layout(first["x"].array.__arrow_array__())
    del first
    gc.collect()
    memory[[1, 4]] = NAN  # the memory the first column let go of holds another column's values
    second = over(memory)
    assert layout(second["x"].array.__arrow_array__()) == place  # the same addresses: only lifetime tells
    assert holds_nan(second["x"])
    assert (outcome(second, lambda manager: FORMS["filter is missing"](manager, "x"))["n"]).tolist() == [1, 4]


def sliced(whole):
    return whole.slice(2), whole.slice(1, 1)


# Arrays that share buffers, alive together, whose answers differ.
SHARING = {
    "a slice past the NaN, and one of it": lambda: sliced(pa.array([1.0, NAN, 2.0, 3.0], from_pandas=False)),
    "values under two validity bitmaps": lambda: (
        pa.Array.from_buffers(pa.float64(), 2, [pa.py_buffer(np.packbits([0, 1], bitorder="little")), VALUES]),
        pa.Array.from_buffers(pa.float64(), 2, [None, VALUES])),
    "a dictionary's values read by two sets of indices": lambda: (
        pa.DictionaryArray.from_arrays(pa.array([0, 0, 2], pa.int32()), DICTIONARY),
        pa.DictionaryArray.from_arrays(pa.array([0, 1, 2], pa.int32()), DICTIONARY)),
    "the NaN in a later chunk only": lambda: (
        pa.chunked_array([EARLY, EARLY.slice(1)]),
        pa.chunked_array([EARLY, EARLY.slice(1), pa.array([4.0, NAN], from_pandas=False)])),
}
VALUES = pa.py_buffer(np.array([NAN, 1.0]))
DICTIONARY = pa.array([1.5, NAN, 2.5], from_pandas=False)
EARLY = pa.array([1.0, None, 2.0])


@pytest.mark.parametrize("first_asked", [0, 1])
@pytest.mark.parametrize("case", list(SHARING))
def test_arrays_that_share_buffers_are_answered_each_by_its_own_values(case, first_asked):
    columns = [pd.Series(pd.arrays.ArrowExtensionArray(array)) for array in SHARING[case]()]
    truth = [nan_truth(column) for column in columns]
    assert truth[0] != truth[1]
    order = [first_asked, 1 - first_asked]
    for position in order + order:  # learnt, then answered from memory
        assert holds_nan(columns[position]) == truth[position], (case, position)


def test_the_same_buffers_seen_through_two_frames_are_read_once(tmp_path, monkeypatch):
    nan_frame = read_back(nan_table(), tmp_path)
    read = []
    memo = BufferMemo(lambda data: read.append(len(data)) or arrow_predicates._learn_nan(data))
    monkeypatch.setattr(arrow_predicates, "_nan_held", memo)
    copies = [nan_frame, nan_frame.copy(), nan_frame[["key", "score"]],
              pd.DataFrame({"score": pd.arrays.ArrowExtensionArray(
                  pa.chunked_array(nan_frame["score"].array.__arrow_array__().chunks))})]
    assert [holds_nan(frame["score"]) for frame in copies] == [True] * 4
    assert len(read) == 1
    assert missing(copies[-1]["score"]).tolist() == [False, True, False, True, True, False]
    del copies[:3], nan_frame
    gc.collect()
    assert holds_nan(copies[0]["score"]) and len(read) == 1  # the other frame keeps the answer
    del copies
    gc.collect()
    assert len(memo) == 0  # nothing kept for buffers gone


# ---------------------------------------------------------------- every form, against the counterpart

def form_cases():
    for column in NAN_COLUMNS:
        for form_name in FORMS:
            yield pytest.param(column, form_name, id=f"{column}-{form_name}")


@pytest.mark.parametrize("column, form_name", list(form_cases()))
def test_every_form_takes_a_nan_held_in_an_arrow_float_column_as_missing(nan_frame, column, form_name):
    arrow = nan_frame[["key", "n", column]]
    drive = FORMS[form_name]
    mine = outcome(arrow, lambda manager: drive(manager, column))  # replays its code to the same frame
    theirs = outcome(counterpart_frame(arrow), lambda manager: drive(manager, column))
    assert not isinstance(mine, Trace), mine
    if isinstance(mine, str) or isinstance(theirs, str):
        assert mine == theirs
    else:
        assert same_outcome(form_name, column, mine, theirs)


@pytest.mark.parametrize("form_name, kept", [
    ("drop missing values", [1, 3, 6]),
    ("filter is missing", [2, 4, 5]),
    ("filter is not missing", [1, 3, 6]),
])
def test_the_rows_a_missing_value_form_keeps(nan_frame, form_name, kept):
    result = outcome(nan_frame, lambda manager: FORMS[form_name](manager, "score"))
    assert (result["n"] // 10).tolist() == kept
    assert result.dtypes.equals(nan_frame.dtypes)  # the kept columns stay Arrow columns


def test_group_by_counts_and_groups_no_nan(nan_frame):
    counted = outcome(nan_frame, lambda manager: FORMS["aggregate count"](manager, "score"))
    assert counted["score_count"].tolist() == [1, 1, 1]
    grouped = outcome(nan_frame, lambda manager: FORMS["group by, count"](manager, "score"))
    assert grouped["score"].tolist() == [1.0, 2.5, 3.0]
    averaged = outcome(nan_frame, lambda manager: FORMS["aggregate mean"](manager, "score"))
    assert averaged["score_mean"].tolist() == [1.0, 3.0, 2.5]


@pytest.mark.parametrize("calculation", [name for _label, name in CALCULATION_OPTIONS if name != "ohlc()"])
def test_resampling_takes_a_nan_as_missing(tmp_path, calculation):
    day = datetime.datetime(2021, 1, 5)
    table = pa.table({
        "when": pa.array([day + datetime.timedelta(hours=h) for h in (0, 3, 24, 25, 72, 73)], pa.timestamp("us")),
        "score": pa.array([1.0, NAN, NAN, None, NAN, 2.5], pa.float64(), from_pandas=False),
        # a text beside: the calculations that cannot calculate it leave it out
        "station": pa.array(["EWR", "JFK"] * 3, pa.string()),
    })
    arrow = read_back(table, tmp_path)
    drive = resample("D", calculation)
    mine = outcome(arrow, lambda manager: drive(manager, "when"))
    theirs = outcome(counterpart_frame(arrow), lambda manager: drive(manager, "when"))
    assert not isinstance(mine, Trace), mine
    if isinstance(mine, str) or isinstance(theirs, str):
        assert mine == theirs
    else:
        assert values(mine) == values(theirs)


# ---------------------------------------------------------------- the change of data type

TARGETS = [key for key in ks.DTYPE_TRANSFORMATION if key != ks.ADVANCED_SECTION_SEPARATOR]


def converted(df, column, target):
    """The refusal's message, or the converted column (the step's code replayed to it)."""
    session = Session(df[[column]])
    form = session.open(PRESET_OF[target], column=column)
    try:
        form.is_valid_transformation()
    except ZandoroError as refused:
        return str(refused)
    return session.apply(form)[column]


@pytest.mark.parametrize("target", TARGETS)
def test_every_target_converts_a_nan_as_the_counterpart_does(nan_frame, target):
    for column in NAN_COLUMNS:
        mine = converted(nan_frame, column, target)
        theirs = converted(pd.DataFrame({column: counterpart(nan_frame[column])}), column, target)
        if isinstance(mine, str) or isinstance(theirs, str):
            assert mine == theirs, (column, target)
            continue
        assert str(mine.dtype) == str(theirs.dtype), (column, target)
        assert mine.isna().tolist() == theirs.isna().tolist() == missing(nan_frame[column]).tolist(), (column, target)
        if target != "datetime64[ns]":
            assert plain(mine) == plain(theirs), (column, target)
        assert -9223372036854775808 not in plain(mine) and -2147483648 not in plain(mine)


# The issue's frame: Integer gave -9223372036854775808 for the NaN, Integer (32-bit) -2147483648, 16/8-bit 0.
@pytest.mark.parametrize("target, dtype", [("int64", "Int64"), ("int32", "Int32"), ("int16", "Int16"),
                                           ("int8", "Int8")])
def test_the_issues_nan_becomes_a_missing_whole_number(tmp_path, target, dtype):
    df = read_back(pa.table({"score": pa.array([1.0, NAN, 3.0], from_pandas=False)}), tmp_path)
    session = Session(df)
    form = session.open(PRESET_OF[target], column="score")
    result = session.apply(form)["score"]
    assert (str(result.dtype), result.tolist()) == (dtype, [1, pd.NA, 3])
    assert "astype('float64')" in form.get_code()  # the code reads the NaN as missing too


def test_boolean_names_the_nan_as_a_missing_value(tmp_path):
    df = read_back(pa.table({"score": pa.array([1.0, NAN, 0.0], from_pandas=False)}), tmp_path)
    form = Session(df).open(PRESET_OF["bool"], column="score")
    with pytest.raises(ZandoroError, match="holds missing values, e.g. in row 1"):
        form.execute()


# ---------------------------------------------------------------- the views

MANAGER = NamedManager("df")


@pytest.fixture
def collaborators(monkeypatch):
    install_missing(monkeypatch)


def summary_counts(df, column):
    """The dtype, valid, distinct and missing counts the column summary shows first."""
    view = corpus.column_summary(df, column, framekeeper=MANAGER)
    (tabs,) = of_type(view, ipywidgets.Tab)
    for index in range(len(tabs.children)):  # the user opens every tab
        tabs.selected_index = index
    wait_until(lambda: not any("Loading" in text for text in texts(tabs)))
    shown = " ".join(texts(tabs))
    found = re.search(r"Missing values</th>\s*</tr>.*?<td[^>]*>([^<]*)</td>\s*<td[^>]*>([^<]*)</td>\s*"
                      r"<td[^>]*>([^<]*)</td>\s*<td[^>]*>([^<]*)</td>", shown, re.S)
    return found.groups() if found else shown


def test_the_column_summary_counts_a_nan_as_missing(nan_frame, collaborators, views):
    mine = summary_counts(nan_frame, "score")
    theirs = summary_counts(counterpart_frame(nan_frame), "score")
    assert mine[1:] == theirs[1:] == ("3", "3", "3"), (mine, theirs)
    assert mine[0] == "double[pyarrow]"  # the column's own type is shown


def test_the_glimpse_counts_a_nan_as_missing(nan_frame, collaborators):
    def counts(df):
        view = corpus.glimpse(df, framekeeper=MANAGER)
        wait_until(lambda: len(of_type(view, GlimpseRow)) == df.shape[1]
                   and not any(row.loading for row in of_type(view, GlimpseRow)))
        return [(row.name, row.unique_count, row.missings_count) for row in of_type(view, GlimpseRow)]

    assert counts(nan_frame) == counts(counterpart_frame(nan_frame))
    assert ("score", "3", "3") in counts(nan_frame)


def test_the_missing_values_view_counts_a_nan_as_missing(nan_frame, collaborators):
    def shown(df):
        view = corpus.missing_values(df, "score", framekeeper=MANAGER)
        wait_until(lambda: any("are missing" in text for text in texts(view)))
        return [re.sub(r"<[^>]+>", "", text) for text in texts(view) if "are missing" in text]

    assert shown(nan_frame) == shown(counterpart_frame(nan_frame)) == [
        "3 missing values - 50.00% of all rows are missing"]


def test_the_grid_shows_a_nan_as_a_missing_value_with_its_text(nan_frame):
    cells = page_cells(nan_frame["score"], column_kind(nan_frame["score"].dtype))
    assert cells["missing"] == [1, 3, 4]
    assert [cells["texts"][i] for i in cells["missing"]] == ["NaN", "<NA>", "NaN"]


@pytest.mark.parametrize("function", ["count", "mean", "sum"])
@pytest.mark.parametrize("by", ["key", "score"])
def test_the_pivot_table_view_calculates_and_groups_no_nan(nan_frame, function, by):
    def pivot(df):
        view = open_view(df[["key", "score", "n"]])
        add(view, ct.Rows, [by])
        add(view, ct.Values, "n" if by == "score" else "score")
        add(view, ct.AggFunc_AggregationFunction, function)
        return evaluate(view).data  # the view's code, as the view and the user run it

    assert values(pivot(nan_frame)) == values(pivot(counterpart_frame(nan_frame)))


# ---------------------------------------------------------------- Set values into Arrow columns

def read_feather_back(table, tmp_path):
    """``table`` written by pyarrow to a feather file (which keeps every Arrow type as it is: parquet keeps
    seconds as milliseconds), read as users read it."""
    import pyarrow.feather as feather

    path = tmp_path / "values.feather"
    feather.write_feather(table, path)
    return pd.read_feather(path, dtype_backend="pyarrow")


def arrow_kinds_table():
    """Arrow whole numbers, timestamps (naive in seconds, zoned), durations in seconds, dates and floats, as pyarrow's
    readers give them; "key" picks rows 1 and 2, "whole" and "half" are values of other columns to set."""
    at = datetime.datetime
    return pa.table({
        "key": pa.array([1, 2, 3], pa.int64()),
        "price": pa.array([10, 20, None], pa.int64()),
        "when": pa.array([at(2021, 1, 1), None, at(2021, 1, 3)], pa.timestamp("s")),
        "zoned": pa.array([at(2021, 1, 1), None, at(2021, 1, 3)], pa.timestamp("us", tz="Europe/Berlin")),
        "took": pa.array([datetime.timedelta(seconds=1), None, datetime.timedelta(0)], pa.duration("s")),
        "day": pa.array([datetime.date(2021, 1, 1), None, datetime.date(2021, 1, 2)], pa.date32()),
        "later": pa.array([datetime.date(2022, 1, 1), datetime.date(2022, 1, 2), None], pa.date32()),
        "ratio": pa.array([1.5, None, 2.0], pa.float64()),
        "whole": pa.array([1, 2, 3], pa.int64()),
        "half": pa.array([1.0, 2.5, 3.0], pa.float64()),
    })


STAMP, DELTA = pd.Timestamp, pd.Timedelta
BERLIN = "Europe/Berlin"

# (column, value type, what the user enters, the value written into rows 1 and 2, or the refusal's words)
SET_VALUES = [
    # Whole numbers: pandas' Arrow array wrote 3 for 3.5 and 0 for -0.9; the counterpart (Int64) refuses.
    ("price", "non-string value", "3.5", Refused("The column <b>price</b> holds values of type <b>int64[pyarrow]</b>, "
                                                "which cannot hold the value <b>3.5</b>.<br>Please set a value")),
    ("price", "non-string value", "-0.9", Refused("which cannot hold the value <b>-0.9</b>.")),
    ("price", "non-string value", "7", 7),
    ("price", "string value", "5", Refused("<b>int64[pyarrow]</b>, which cannot hold the text <b>'5'</b>.")),
    ("price", "missing value", None, None),
    ("price", "value of column", "whole", From("whole")),
    ("price", "value of column", "half", Refused("cannot safely cast non-equivalent float64 to int64")),
    # Timestamps in seconds: the fraction was dropped.
    ("when", "non-string value", "pd.Timestamp('2021-01-05 13:45:30.75')",
     Refused("<b>timestamp[s][pyarrow]</b>, which cannot hold the value <b>2021-01-05 13:45:30.750000</b>.")),
    ("when", "non-string value", "pd.Timestamp('2021-01-05 13:45:30')", STAMP("2021-01-05 13:45:30")),
    # A text is read as the counterpart reads it (a raw trace before), or refused in its words.
    ("when", "string value", "2020-02-02", STAMP("2020-02-02")),
    ("when", "string value", "2020-02-02 13:45:30.75", Refused("<b>timestamp[s][pyarrow]</b>, which cannot "
                                                               "hold the text <b>'2020-02-02 13:45:30.75'</b>.")),
    ("when", "string value", "soon", Refused("The value cannot be set: the column <b>when</b> holds dates and times "
                                             "(<b>timestamp[s][pyarrow]</b>), and the text <b>soon</b> is no date.")),
    ("zoned", "string value", "2020-02-02 10:00", STAMP("2020-02-02 10:00", tz=BERLIN)),
    ("zoned", "non-string value", "pd.Timestamp('2020-02-02')",
     Refused("<b>timestamp[us, tz=Europe/Berlin][pyarrow]</b>, which cannot hold the value "
             "<b>2020-02-02 00:00:00</b>.")),
    # Durations in seconds: 1.5 s was written 1 s.
    ("took", "non-string value", "pd.Timedelta('1.5s')",
     Refused("<b>duration[s][pyarrow]</b>, which cannot hold the value <b>0 days 00:00:01.500000</b>.")),
    ("took", "non-string value", "pd.Timedelta('2s')", DELTA("2s")),
    ("took", "string value", "2s", DELTA("2s")),
    ("took", "string value", "1.5s", Refused("<b>duration[s][pyarrow]</b>, which cannot hold the text <b>'1.5s'</b>.")),
    ("took", "string value", "soon", Refused("The value cannot be set: the column <b>took</b> holds durations "
                                             "(<b>duration[s][pyarrow]</b>), and the text <b>soon</b> is no duration.")),
    # Dates: a time of day was dropped, where the counterpart (datetime64[s]) keeps it.
    ("day", "non-string value", "pd.Timestamp('2021-01-05 13:45')",
     Refused("The column <b>day</b> (date32[day][pyarrow]) would hold <b>2021-01-05</b> where the value is "
             "<b>2021-01-05 13:45:00</b>")),
    ("day", "non-string value", "pd.Timestamp('2021-01-05')", datetime.date(2021, 1, 5)),
    ("day", "string value", "2021-01-05", datetime.date(2021, 1, 5)),
    ("day", "string value", "2021-01-05 13:45", Refused("would hold <b>2021-01-05</b>")),
    ("day", "string value", "ok", Refused("The value cannot be set: the column <b>day</b> holds dates "
                                          "(<b>date32[day][pyarrow]</b>), and the text <b>ok</b> is no date.<br>Please "
                                          "set a date such as '2021-01-31', or change the column's type first")),
    ("day", "value of column", "later", From("later")),
    # Floats: a boolean was written 1.0, where the counterpart refuses it.
    ("ratio", "non-string value", "True", Refused("<b>double[pyarrow]</b>, which cannot hold the value <b>True</b>.")),
    ("ratio", "non-string value", "2.25", 2.25),
    ("ratio", "missing value", None, None),
]


@pytest.mark.parametrize("where", ["then", "else"])
@pytest.mark.parametrize("column, value_type, entered, new", SET_VALUES,
                         ids=[f"{c[0]} {c[1]} {c[2]!r}" for c in SET_VALUES])
def test_set_values_writes_into_an_arrow_column_only_a_value_it_holds_exactly(
        tmp_path, column, value_type, entered, new, where):
    df = read_feather_back(arrow_kinds_table(), tmp_path)
    assert str(df["when"].dtype) == "timestamp[s][pyarrow]"
    original = df.copy(deep=True)
    manager = DfManager(df, {"df": df}, df_name="df")
    form = SetValuesTransformation(manager)
    condition(form, "key", ">" if where == "then" else "<=", "1")
    target(form, column)
    if where == "then":
        give(form.positive_value_selector, value_type, entered)
    else:
        give(form.positive_value_selector, "value of column", column)  # the first row keeps its value
        form.add_else_checkbox.value = True
        give(form.negative_value_selector, value_type, entered)
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    if isinstance(new, Refused):
        assert form.execute() is False
        assert new.text in outlet.error.value  # a sentence, not a trace
        assert manager.transformations == []
        pd.testing.assert_frame_equal(df, original)
        return
    assert form.execute() is True
    result = manager.get_current_df()
    written = plain(original[new.column].tolist())[1:] if isinstance(new, From) else [new, new]
    assert result[column].dtype == original[column].dtype
    assert plain(result[column].tolist()) == [original[column].iloc[0], *written]
    pd.testing.assert_frame_equal(run_export(manager.get_code_export(), "df", original)["df"], result)


# ---------------------------------------------------------------- smaller points

@pytest.mark.parametrize("storage", ["str", "object", "arrow", "dictionary"])
@pytest.mark.parametrize("find, replace, expected", [
    (r"\s*", "", ["abc", "12x3", None, "", "ÄbCdé"]),
    (r"\d*", "", ["a b  c", " x ", None, "", "ÄbC dé"]),
    (r"[^a-z]*", "", ["abc", "x", None, "", "bd"]),
    (r"\s*", "-", Refused("The regular expression <b>\\s*</b> in Find matches the empty text between two characters, "
                          "so the replacement would be put between every two characters")),
    (r"x?", "y", Refused("matches the empty text between two characters")),
])
def test_a_pattern_that_matches_the_empty_text_removes_with_an_empty_replace(storage, find, replace, expected):
    texts = ["a b  c", " 12x3 ", None, "", "ÄbC dé"]
    column = {"str": lambda: pd.Series(texts, dtype="str"), "object": lambda: pd.Series(texts, dtype=object),
              "arrow": lambda: pd.Series(pd.arrays.ArrowExtensionArray(pa.array(texts, pa.string()))),
              "dictionary": lambda: pd.Series(pd.arrays.ArrowExtensionArray(pa.array(texts).dictionary_encode())),
              }[storage]()
    session = Session(pd.DataFrame({"t": column}))
    form = textsmith.StringTransformer(session.manager, column="t")
    form.manipulation_dropdown.value = textsmith.FIND_AND_REPLACE_SUBSTRING
    form.manipulator.find_input.value = find
    form.manipulator.replace_input.value = replace
    form.manipulator.use_regular_expression.value = True
    if isinstance(expected, Refused):
        with pytest.raises(ZandoroError, match=re.escape(expected.text)):
            form.execute()
        return
    result = session.apply(form)["t"]  # applied, and its code replays to the same frame
    assert plain(result) == expected and result.dtype == column.dtype


@pytest.mark.parametrize("pa_type, values, held", [
    (pa.time64("us"), [datetime.time(10), None], "times of day"),
    (pa.binary(), [b"ab", None], "bytes"),
    (pa.list_(pa.int64()), [[1, 2], None], "lists"),
    (pa.struct([("a", pa.int64())]), [{"a": 1}, None], "dictionaries"),
])
def test_filter_offers_arrow_times_bytes_and_containers_the_conversion_to_string(pa_type, values, held):
    def condition_row(series):
        df = pd.DataFrame({"c": series})
        row = FilterTransformer(DfManager(df, {"df": df}, df_name="df")).condition_section.get_selectors()[0]
        pick(row.column_dropdown, "c")
        return row

    arrow = condition_row(pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, pa_type))))
    shown = " ".join(texts(arrow.condition_outlet))
    assert f"The column 'c' holds {held}, which cannot be filtered." in shown and "contact us" not in shown
    offered = [w.description for w in of_type(arrow.condition_outlet, Button)]
    theirs = condition_row(counterpart(pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, pa_type)))))
    assert offered == [w.description for w in of_type(theirs.condition_outlet, Button)] == ["Convert To String"]


@pytest.mark.parametrize("typed, held, without", [
    ("x\u3164", "U+1160 HANGUL JUNGSEONG FILLER", "U+3164 HANGUL FILLER"),
    ("a\uffa0b", "U+1160 HANGUL JUNGSEONG FILLER", "U+FFA0 HALFWIDTH HANGUL FILLER"),
])
def test_the_advice_for_a_name_python_reads_with_an_invisible_character_names_it(typed, held, without):
    with pytest.raises(ZandoroError) as refused:
        check_variable_name(typed)
    message = str(refused.value)
    assert f"which holds {held}, a character that shows nothing" in message
    assert message.endswith(f"Please type another name, without {without}.")
    assert "\u1160" not in message.split("reads as")[1].split("</b>", 1)[1]  # never advised to type it


@pytest.mark.parametrize("pa_type, values", [
    (pa.timestamp("us"), [datetime.datetime(2021, 1, 5, 1, 0, 0, 5), datetime.datetime(2021, 2, 1), None]),
    (pa.timestamp("ms", tz="UTC"), [datetime.datetime(2021, 1, 5, 1, 0, 0, 5000), datetime.datetime(2021, 2, 1)]),
    (pa.duration("us"), [datetime.timedelta(seconds=90), datetime.timedelta(microseconds=5), None]),
])
def test_string_writes_arrow_timestamps_and_durations_as_the_counterpart_does(pa_type, values):
    arrow = pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, pa_type)))
    assert converted(pd.DataFrame({"c": arrow}), "c", "string").tolist() == converted(
        pd.DataFrame({"c": counterpart(arrow)}), "c", "string").tolist()


@pytest.mark.parametrize("fill, shown", [
    ("3.5", "The column <b>y</b> holds values of type <b>int64[pyarrow]</b>, which cannot hold the value <b>3.5</b>."),
    ("7", "7"),
])
def test_the_pivot_table_view_fills_an_arrow_column_only_with_a_value_it_holds(tmp_path, deferred, fill, shown):
    df = read_feather_back(pa.table({"k": ["a", "a", "b"], "c": ["x", "y", "x"], "v": pa.array([1, 2, 3])}), tmp_path)
    view = open_view(df)
    for config_class, value in [(ct.Rows, ["k"]), (ct.Columns, ["c"]), (ct.Values, "v"),
                                (ct.AggFunc_AggregationFunction, "sum"), (ct.FillValue, fill)]:
        add(view, config_class, value)
    deferred.run()
    (result,) = view.pivot_outlet.children
    if fill == "3.5":  # pandas' Arrow array would have filled the sum 3 in
        assert shown in result.value
    else:
        assert '<td class="data row1 col1" >7</td>' in shown_html(view)


# ---------------------------------------------------------------- memory written under an Arrow array


def test_a_nan_written_into_the_numpy_memory_an_arrow_column_holds_is_seen_once_user_code_may_have_run():
    """``pa.array`` of a numpy array holds the numpy memory without a copy: the user's code that writes into the
    array changes the column's values, and the answer learnt before is not given again after a cell started or a
    view's message was handled (the two ways the user's code runs)."""
    from zandoro import _messages
    from zandoro.arrow import memo as arrow_memo

    for user_code_ran in (lambda: arrow_memo.user_code_may_run({}), lambda: _messages.message_type({"type": "x"})):
        numbers = np.array([1.0, 2.0, 3.0])
        column = pd.Series(pd.arrays.ArrowExtensionArray(pa.array(numbers)))
        assert pa.array(numbers).buffers()[1].address == numbers.ctypes.data  # no copy: the premise
        assert not holds_nan(column) and not has_missing(column)
        numbers[1] = np.nan  # the user's own code, in a later cell
        user_code_ran()
        assert holds_nan(column) and has_missing(column)
        assert missing(column).tolist() == [False, True, False]
