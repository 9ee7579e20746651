"""Every form on frames read with Arrow, as users get them (read_csv with the pyarrow engine and
backend, read_parquet with the pyarrow backend), against the same form on the same values as pandas
holds them without Arrow: the same refusal in the same words, or the same frame (with no missing
value or sentinel where a value was), and the code the user keeps replays to the recorded frame."""

import datetime
import decimal
import html
import io
import re

import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD, ZandoroError
from zandoro.arrow import held as arrow_held
from zandoro.arrow.kinds import computes
from zandoro.arrow.counterparts import counterpart
from zandoro.transformations import textsmith
from zandoro.transformations.bucketeer import BinColumn
from zandoro.transformations.cellwriter import SetValuesTransformation
from zandoro.transformations.clusterfold import AGGREGATION_OPTIONS, GroupbyWithMultiselect
from zandoro.transformations.clusterlabel import GroupbyWithRename
from zandoro.transformations.dateparts import DATETIME_ATTRIBUTES, DatetimeAttributesTransformer
from zandoro.transformations.dummifier import OneHotEncoderTransformation
from zandoro.transformations.gappurge import DropNaTransformation
from zandoro.transformations.headerscrub import CleanColumnNames
from zandoro.transformations.keepfields import SelectColumns
from zandoro.transformations.longifier import MeltTransformation
from zandoro.transformations.ordinalizer import LabelEncoder
from zandoro.transformations.rankorder import SortTransformer
from zandoro.transformations.relabeler import RenameColumnTransformation
from zandoro.transformations.reorderer import END_OF_DATAFRAME, MoveColumns
from zandoro.transformations.resampler import ChangeDatetimeFrequency
from zandoro.transformations.sievework import FilterTransformer
from zandoro.transformations.twinpurge import DropDuplicatesTransformer
from zandoro.transformations.widener import PivotTransformation
from arrow_support import read_from_feather
from conftest import browser_message
from manager_fakes import FakeOutlet, run_export
from step_support import close_session

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")


def parquet_frame():
    """Every kind of Arrow column, through a parquet file; "key" and "n" are plain numbers to group and fill by."""
    day = datetime.date(2021, 1, 5)
    table = pa.table({
        "key": pa.array([1, 1, 2, 2, 3, 3], pa.int64()),
        "n": pa.array([10, 20, 30, 40, 50, 60], pa.int64()),
        "day": pa.array([day, None, day + datetime.timedelta(days=40), day, day + datetime.timedelta(days=400),
                         day + datetime.timedelta(days=3)], pa.date32()),
        "stamp": pa.array([datetime.datetime(2021, 1, 5, 10), datetime.datetime(2021, 3, 28, 1, 30), None,
                           datetime.datetime(2021, 10, 31, 2, 15), datetime.datetime(2021, 1, 5, 10),
                           datetime.datetime(2022, 2, 1)], pa.timestamp("us", tz="Europe/Berlin")),
        "naive": pa.array([datetime.datetime(2021, 1, 5, 10, 0, 1, 500), datetime.datetime(2021, 1, 6),
                           datetime.datetime(2021, 1, 6), datetime.datetime(2021, 2, 1, 23, 59),
                           datetime.datetime(2020, 12, 31), datetime.datetime(2021, 1, 9)], pa.timestamp("ms")),
        "took": pa.array([datetime.timedelta(seconds=90), None, datetime.timedelta(hours=1),
                          datetime.timedelta(seconds=90), datetime.timedelta(days=2), datetime.timedelta(0)],
                         pa.duration("s")),
        "at": pa.array([datetime.time(10), datetime.time(11, 30), None, datetime.time(10), datetime.time(0, 0, 1),
                        datetime.time(23, 59)], pa.time64("us")),
        "text": pa.array(["a-b", None, " C d ", "a-b", "", "x"], pa.string()),
        "large": pa.array(["x", "y", None, "x", "Zz", "y"], pa.large_string()),
        "dict": pa.array(["red", "blue", None, "red", "green", "blue"]).dictionary_encode(),
        "raw": pa.array([b"ab", None, b"\xc3\xa9", b"ab", b"", b"z"], pa.binary()),
        "items": pa.array([[1, 2], None, [3], [1, 2], [], [4]], pa.list_(pa.int64())),
        "rec": pa.array([{"a": 1}, {"a": 2}, None, {"a": 1}, {"a": 3}, {"a": 4}], pa.struct([("a", pa.int64())])),
        "money": pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("2.50"), decimal.Decimal("1.10"),
                           decimal.Decimal("-3.00"), decimal.Decimal("0.01")], pa.decimal128(10, 2)),
        "flag": pa.array([True, None, False, True, False, True], pa.bool_()),
        "count": pa.array([1, None, 3, 1, 5, 6], pa.int64()),
        "ratio": pa.array([0.5, None, 1.25, 0.5, -2.0, 3.0], pa.float64()),
    })
    buffer = io.BytesIO()
    pq.write_table(table, buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow")


CSV = ("key,n,day,at,text,flag,count,when,price\n"
       "1,10,2021-01-05,00:01:30,no,true,3,2021-01-05 10:00:00,1.5\n"
       "1,20,,00:02:00, Paris ,false,,2021-02-01 11:30:00,\n"
       "2,30,2021-03-01,,Rome,,5,,2.25\n"
       "2,40,2021-01-05,00:01:30,no,true,3,2021-01-05 10:00:00,1.5\n"
       "3,50,2022-02-01,12:00:00,yes,false,7,2021-07-01 00:00:00,-4\n"
       "3,60,2021-01-08,23:59:59,,true,8,2021-01-09 00:00:00,0\n")


def csv_frame():
    return pd.read_csv(io.StringIO(CSV), engine="pyarrow", dtype_backend="pyarrow")


def feather_frame():
    """What a frame of categoricals of dates and of zoned points in time becomes through a feather file read with
    Arrow (dictionaries of their values), beside the exact and list kinds feather keeps as Arrow writes them."""
    zoned = pd.to_datetime(["2021-01-05 10:00", None, "2021-02-01 05:30", "2021-01-05 10:00", "2022-01-01 00:00",
                            "2021-01-08 23:59"]).tz_localize("Asia/Kolkata")
    days = pd.to_datetime(["2021-01-05", "2021-03-01", None, "2021-01-05", "2020-02-29", "2021-01-08"])
    frame = pd.DataFrame({
        "key": [1, 1, 2, 2, 3, 3],
        "n": [10, 20, 30, 40, 50, 60],
        "zoned": pd.Series(zoned).astype("category"),
        "days": pd.Series(days).astype("category"),
    })
    table = pa.Table.from_pandas(frame, preserve_index=False).append_column(
        "dates", pa.array([datetime.date(2021, 1, 5), None, datetime.date(2021, 2, 1), datetime.date(2021, 1, 5),
                           datetime.date(2022, 1, 1), datetime.date(2021, 1, 8)]).dictionary_encode()).append_column(
        "wide", pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("2.50"), decimal.Decimal("1.10"),
                          decimal.Decimal("-3.00"), decimal.Decimal("0.01")], pa.decimal256(40, 2))).append_column(
        "pair", pa.array([[1, 2], None, [3, 4], [1, 2], [5, 6], [7, 8]], pa.list_(pa.int64(), 2)))
    return read_from_feather(table)


FRAMES = {"parquet": parquet_frame, "csv": csv_frame, "feather": feather_frame}


def counterpart_frame(df):
    return pd.DataFrame({name: counterpart(df[name]) for name in df.columns})


# ---------------------------------------------------------------- running a form as the user does


class Trace(str):
    """A failure the form shows as a raw stack trace: never an outcome a user should get."""


def outcome(df, drive):
    """The refusal (its message), the failure the form shows or the frame a form gives on ``df``, driven by
    ``drive(manager)``; an applied step's exported code, run on the original frame, gives the recorded frame."""
    original = df.copy(deep=True)
    manager = DfManager(df, {"df": df}, df_name="df")
    form = drive(manager)
    try:
        return applied(manager, form, original)
    finally:
        close_session(manager, form)


def applied(manager, form, original):
    """``outcome`` of ``form`` on ``manager``, whose starting frame was ``original``."""
    try:
        form.execute()
    except Exception as error:  # noqa: BLE001 - what the form would show in its outlet
        assert manager.transformations == []
        if isinstance(error, ZandoroError):
            return str(error)
        shown = form.get_exception_message(error)
        if shown:
            return shown.value
        return Trace(f"{type(error).__name__}: {error}")
    assert len(manager.transformations) == 1, "the step failed without a message of its own"
    result = manager.get_current_df()
    scope = run_export(manager.get_code_export(), "df", original)
    replayed = scope[manager.get_current_df_name()]
    if all(computes(dtype) for dtype in result.dtypes):
        pd.testing.assert_frame_equal(replayed, result)
    else:  # pandas compares no column of a type it cannot compute on: as the user reads them
        assert list(replayed.dtypes) == list(result.dtypes) and replayed.index.equals(result.index)
        assert values(replayed) == values(result)
    return result


def values(frame):
    """A frame's values as Python objects, missing values as None, each column as pandas holds it without
    Arrow: what the user reads, whatever the storage."""
    table = {}
    for position, name in enumerate(frame.columns):
        column = counterpart(frame.iloc[:, position])
        if isinstance(column.dtype, pd.CategoricalDtype):
            column = column.astype(object)
        items = column.astype(object).tolist()
        table[label_text(name)] = [None if _missing(v) else _plain(v) for v in items]
    return table


def label_text(label):
    """A column label as the user reads it: a calendar day as pandas' midnight, every missing value alike."""
    if isinstance(label, str) and label not in ("<NA>", "nan", "NaT", "None"):
        # A calendar day heads its column as the day ("day_2021-01-05"), pandas' midnight with its time.
        return label.removesuffix(" 00:00:00")
    if isinstance(label, str) or _missing(label):
        return "missing"
    if isinstance(label, datetime.date) and not isinstance(label, datetime.datetime):
        label = pd.Timestamp(label)
    return str(label)


def _missing(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def _plain(value):
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    return value


# ---------------------------------------------------------------- the forms, driven as a user drives them

def pick(box, *labels):
    """The user picks options of a choice box in the browser."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def filter_on(label, text=None):
    def drive(manager, column):
        form = FilterTransformer(manager)
        row = form.condition_section.get_selectors()[0]
        pick(row.column_dropdown, column)
        options = row.dropdown_options
        if isinstance(options, str):  # the column's warning instead of conditions
            return form
        if label not in options:
            pytest.skip(f"no condition {label!r} for this column")
        pick(row.condition_dropdown, label)
        group = getattr(row.condition, "selector_group", None)
        if group is not None and hasattr(group, "options"):  # a value list: the user picks the first row's value
            first = str(counterpart(manager.get_current_df()[column]).dropna().iloc[0])
            pick(group, *[option["label"] for option in group.options if option["label"] == first])
        if text is not None:
            condition = row.condition
            field = getattr(condition, "formula_input", None) or condition.textfield
            field.value = text(manager.get_current_df()[column]) if callable(text) else text
        return form
    return drive


def first_value_literal(series):
    """A formula naming the column's first value, as a user types it."""
    value = counterpart(series).dropna().iloc[0]
    if isinstance(value, pd.Timestamp):
        return repr(str(value))
    if isinstance(value, decimal.Decimal):
        return str(value)
    return repr(value.item() if isinstance(value, np.generic) else value)


def sort_by(manager, column):
    form = SortTransformer(manager)
    form.test_select_column(column)
    return form


def drop_duplicates_of(manager, column):
    form = DropDuplicatesTransformer(manager)
    form.column_choicebox.value = [column]
    return form


def drop_missing_of(manager, column):
    form = DropNaTransformation(manager)
    form.column_choicebox.value = [column]
    return form


def select_columns(manager, column):
    form = SelectColumns(manager)
    form.test_keepfields(["key", column])
    return form


def rename(manager, column):
    form = RenameColumnTransformation(manager, column=column)
    form.new_name_input.value = f"{column} renamed"
    return form


def clean_names(manager, _column):
    return CleanColumnNames(framekeeper=manager)


def move_to_the_end(manager, column):
    form = MoveColumns(manager)
    form.fieldpicker.value = [column]
    form.position_selector.type_dropdown.value = END_OF_DATAFRAME
    return form


def group_by(function):
    def drive(manager, column):
        form = GroupbyWithMultiselect(manager)
        form.test_select_groupby_columns([column])
        form.test_select_aggregation_functions([function])
        form.test_keepfields_to_aggregate(["n"])
        return form
    return drive


def aggregate(function):
    def drive(manager, column):
        form = GroupbyWithMultiselect(manager)
        form.test_select_groupby_columns(["key"])
        form.test_select_aggregation_functions([function])
        form.test_keepfields_to_aggregate([column])
        return form
    return drive


def aggregate_renamed(function):
    def drive(manager, column):
        form = GroupbyWithRename(manager).test_select_groupby_columns(["key"])
        form.test_select_aggregation(function, column, "result")
        return form
    return drive


def melt_by(manager, column):
    form = MeltTransformation(manager)
    form.fieldpicker.value = ["key", column]
    return form


def pivot_on(manager, column):
    form = PivotTransformation(manager)
    form.variable_dropdown.value = column
    form.value_dropdown.value = "n"
    return form


def only_for_dates(manager, column):
    """The datetime forms offer the columns of dates and timestamps only."""
    if not pd.api.types.is_datetime64_any_dtype(manager.get_current_df()[column].dtype):
        pytest.skip("not offered for this column")


def datetime_attributes(manager, column):
    only_for_dates(manager, column)
    form = DatetimeAttributesTransformer(manager, column=column)
    form.selected_attributes.value = list(DATETIME_ATTRIBUTES)
    return form


def resample(frequency, calculation):
    def drive(manager, column):
        only_for_dates(manager, column)
        form = ChangeDatetimeFrequency(manager, column=column)
        form.frequency_type.value = frequency
        form.calculation_dropdown.value = calculation
        return form
    return drive


def bin_column(manager, column):
    form = BinColumn(manager)
    form.column_selector.value = column
    return form


def label_codes(manager, column):
    form = LabelEncoder(manager)
    form.columns.value = [column]
    return form


def one_hot(manager, column):
    form = OneHotEncoderTransformation(manager)
    form.fieldpicker.value = [column]
    return form


def set_values(value_type, text=None):
    def drive(manager, column):
        form = SetValuesTransformation(manager)
        row = form.condition_section.get_selectors()[0]
        pick(row.column_dropdown, "key")
        pick(row.condition_dropdown, ">")
        row.condition.formula_input.value = "1"
        pick(form.target_column_dropdown, column)
        selector = form.positive_value_selector
        pick(selector.type_dropdown, value_type)
        if text is not None:
            selector.value_input.value = text
        return form
    return drive


def strings(key, **fields):
    def drive(manager, column):
        form = textsmith.StringTransformer(manager, column=column)
        form.manipulation_dropdown.value = key
        for name, value in fields.items():
            getattr(form.manipulator, name).value = value
        return form
    return drive


FORMS = {
    "sort": sort_by,
    "drop duplicates": drop_duplicates_of,
    "drop missing values": drop_missing_of,
    "select columns": select_columns,
    "rename": rename,
    "clean names": clean_names,
    "move": move_to_the_end,
    "filter is missing": filter_on("is missing"),
    "filter is not missing": filter_on("is not missing"),
    "filter >": filter_on(">", first_value_literal),
    "filter ==": filter_on("==", first_value_literal),
    "filter contains": filter_on("contains", "a"),
    "filter starts with": filter_on("starts with", "r"),
    "filter has value(s)": filter_on("has value(s)"),
    "set values to a missing value": set_values("missing value"),
    "set values to a column's": set_values("value of column"),
    "group by, count": group_by("count"),
    "group by, sum": group_by("sum"),
    "aggregate count": aggregate("count"),
    "aggregate nunique": aggregate("nunique"),
    "aggregate first": aggregate("first"),
    "aggregate min": aggregate("min"),
    "aggregate mean": aggregate("mean"),
    "aggregate renamed max": aggregate_renamed("max"),
    "melt": melt_by,
    "pivot": pivot_on,
    "datetime attributes": datetime_attributes,
    "resample by day, fill": resample("D", "asfreq()"),
    "resample by month, count": resample("MS", "count()"),
    "resample by hour, first": resample("h", "first()"),
    "bin": bin_column,
    "label encoding": label_codes,
    "one-hot encoding": one_hot,
    "lowercase": strings("to lowercase"),
    "length": strings("length of string"),
    "substring": strings("extract substring based on position", start_position="1"),
    "find and replace": strings(textsmith.FIND_AND_REPLACE_SUBSTRING, find_input="a", replace_input="-"),
    "split": strings(textsmith.SPLIT_STRING, pattern_input="-"),
}


def cases():
    for frame_name, make in FRAMES.items():
        for column in make().columns:
            if column in ("key", "n"):
                continue
            for form_name in FORMS:
                yield pytest.param(frame_name, column, form_name, id=f"{frame_name}-{column}-{form_name}")


def judged(frame_name, column, form_name):
    """The outcomes of a form on the Arrow frame and on its counterpart: each a message or a frame."""
    arrow = FRAMES[frame_name]()[["key", "n", column]]
    drive = FORMS[form_name]
    return (outcome(arrow, lambda manager: drive(manager, column)),
            outcome(counterpart_frame(arrow), lambda manager: drive(manager, column)))


def same_outcome(form_name, column, arrow, plain):
    """Whether two applied steps give the same frame, as the user reads it.  Rows that tie on the sort
    key may come in either order, and codes of values as often as each other may be swapped."""
    arrow, plain = values(arrow), values(plain)
    if form_name == "sort":
        rows = lambda table: sorted(zip(*table.values()), key=repr)  # noqa: E731
        return arrow[column] == plain[column] and rows(arrow) == rows(plain)
    if form_name == "label encoding":
        codes = f"{column}_label"
        partition = lambda table: sorted({tuple(i for i, c in enumerate(table[codes]) if c == code)  # noqa: E731
                                          for code in table[codes]})
        return partition(arrow) == partition(plain) and {k: v for k, v in arrow.items() if k != codes} == {
            k: v for k, v in plain.items() if k != codes}
    return arrow == plain


# Where the Arrow column is judged otherwise than its counterpart: refused in words where pandas or pyarrow
# cannot do on the Arrow column what it does on the counterpart, or taken where the counterpart (an object
# column) is refused.  (form, column) -> the start of the Arrow message, or FRAME for a step that applies.
FRAME = object()
LISTS_NOT_COMPARED = ("<div class=\"zandoro-notification zandoro-notification-error\">The smallest or largest value "
                      "of a column of lists held by Arrow cannot be calculated: pandas compares no Arrow lists.")
JUDGED_OTHERWISE = {
    ("sort", "dict"): "The column <b>dict</b> holds an Arrow dictionary (dictionary&lt;values=string, indices=int32, "
                      "ordered=0&gt;), which pandas cannot put in order, so the rows cannot be sorted by it.<br>Please "
                      "change the column's type first (to Category or String), or sort by other columns.",
    ("sort", "items"): "The column <b>items</b> holds lists, structs or maps kept by Arrow (list&lt;element: "
                       "int64&gt;), which pandas cannot put in order",
    ("pivot", "dict"): "The column <b>dict</b> is an Arrow dictionary with missing values, which pandas cannot make "
                       "rows or columns of.",
    **{(form, "raw"): "The column <b>raw</b> holds bytes, not texts" for form in (
        "lowercase", "find and replace", "split")},
    # pandas compares no Arrow lists: said so, where it was called a numeric aggregation
    **{(form, "items"): LISTS_NOT_COMPARED for form in ("aggregate min", "aggregate renamed max")},
    # (Exact numbers are filtered and cut into bins as numbers, their counterparts of Python's Decimals too.)
    # Dictionaries of dates and of points in time (categoricals through feather): pandas cannot order them, make
    # rows or columns of them with missing values, nor write a value into them.
    **{("sort", column): f"The column <b>{column}</b> holds an Arrow dictionary (dictionary&lt;values=" for column in (
        "zoned", "days", "dates")},
    **{("pivot", column): f"The column <b>{column}</b> is an Arrow dictionary with missing values, which pandas "
                          "cannot make rows or columns of." for column in ("zoned", "days", "dates")},
    **{(form, column): f"The column <b>{column}</b> holds an Arrow dictionary (dictionary&lt;values=" for form in (
        "set values to a missing value", "set values to a column's") for column in ("zoned", "days", "dates")},
    ("sort", "pair"): "The column <b>pair</b> holds lists, structs or maps kept by Arrow (fixed_size_list&lt;item: "
                      "int64&gt;[2]), which pandas cannot put in order",
    # pandas compares no Arrow lists: said so, where it was called a numeric aggregation
    **{(form, "pair"): LISTS_NOT_COMPARED for form in ("aggregate min", "aggregate renamed max")},
}


def dtype_named(message):
    """A message with the column's type it names left out: an Arrow column's refusal names its own type."""
    return re.sub(r"values of type <b>[^<]*</b>", "values of type <b>…</b>", message) if isinstance(
        message, str) else message


@pytest.mark.parametrize("frame_name, column, form_name", list(cases()))
def test_every_form_judges_an_arrow_column_as_the_column_without_arrow(frame_name, column, form_name):
    arrow, plain = judged(frame_name, column, form_name)
    assert not isinstance(arrow, Trace), arrow
    otherwise = JUDGED_OTHERWISE.get((form_name, column))
    if otherwise is FRAME:
        assert isinstance(arrow, pd.DataFrame)
    elif otherwise is not None:
        assert isinstance(arrow, str) and arrow.startswith(otherwise), arrow
    elif isinstance(arrow, str) or isinstance(plain, str):
        assert dtype_named(arrow) == dtype_named(plain)
    else:
        assert same_outcome(form_name, column, arrow, plain)


# ---------------------------------------------------------------- Arrow types pandas cannot compute on

# A column of each, with the pyarrow factory it needs: kinds the installed pyarrow lacks are left out (and named by
# the test of the table, test_arrowkinds).
UNHELD_KINDS = {
    "sview": ("string_view", lambda: pa.array(["a-b", None, " C d ", "a-b", "", "x"], pa.string_view())),
    "bview": ("binary_view", lambda: pa.array([b"ab", None, b"\xc3\xa9", b"ab", b"", b"z"], pa.binary_view())),
    "half": ("float16", lambda: pa.array(np.array([1.5, np.nan, 2.25, 1.5, -3.0, 0.0], dtype=np.float16),
                                         from_pandas=True)),
    "dec32": ("decimal32", lambda: pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("2.50"),
                                             decimal.Decimal("1.10"), decimal.Decimal("-3.00"),
                                             decimal.Decimal("0.01")], pa.decimal32(7, 2))),
    "dec64": ("decimal64", lambda: pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("2.50"),
                                             decimal.Decimal("1.10"), decimal.Decimal("-3.00"),
                                             decimal.Decimal("0.01")], pa.decimal64(12, 2))),
    "lview": ("list_view", lambda: pa.array([[1, 2], None, [3], [1, 2], [], [4]], pa.list_view(pa.int64()))),
    "span": ("month_day_nano_interval", lambda: pa.array(
        [pa.MonthDayNano([1, 2, 3]), None, pa.MonthDayNano([0, 1, 0]), pa.MonthDayNano([1, 2, 3]),
         pa.MonthDayNano([0, 0, 0]), pa.MonthDayNano([0, 0, 5])], pa.month_day_nano_interval())),
    "uid": ("uuid", lambda: pa.array([bytes([i]) * 16 if i != 1 else None for i in (0, 1, 2, 0, 4, 5)], pa.uuid())),
    "doc": ("json_", lambda: pa.array(['{"a": 1}', None, "[1]", '{"a": 1}', "2", '"x"'], pa.json_())),
    "flag8": ("bool8", lambda: pa.array([1, None, 0, 1, 0, 1], pa.bool8())),
    "runs": ("run_end_encoded", lambda: pa.compute.run_end_encode(pa.array([1, 1, 2, 2, None, 3], pa.int64()))),
    "either": ("dense_union", lambda: pa.UnionArray.from_dense(
        pa.array([0, 1, 0, 1, 0, 1], pa.int8()), pa.array([0, 0, 1, 1, 2, 2], pa.int32()),
        [pa.array([1, 2, 3], pa.int64()), pa.array(["a", "b", "c"])])),
}


def unheld_frame():
    """A column of each Arrow type pandas' Arrow arrays cannot compute on (sort, take, compare or group), through a
    feather file as other tools write them, beside the plain numbers "key" and "n"."""
    columns = {"key": pa.array([1, 1, 2, 2, 3, 3], pa.int64()), "n": pa.array([10, 20, 30, 40, 50, 60], pa.int64())}
    columns.update({name: make() for name, (factory, make) in UNHELD_KINDS.items() if hasattr(pa, factory)})
    return read_from_feather(columns)


def advised(refusal, df):
    """The frame the code a refusal offers (in its <code>) makes of ``df``, run as the user's own cell runs it."""
    code = html.unescape(re.search(r"<code>(.*?)</code>", refusal).group(1))
    scope = {"df": df.copy(), "pd": pd, "np": np, "pa": pa}
    exec(code, scope)  # noqa: S102 - the advice under test
    return scope["df"]


def unheld_cases():
    for column in unheld_frame().columns[2:]:
        for form_name in FORMS:
            yield pytest.param(column, form_name, id=f"{column}-{form_name}")


@pytest.mark.parametrize("column, form_name", list(unheld_cases()))
def test_every_form_names_a_column_pandas_cannot_compute_on_with_the_code_that_works(column, form_name):
    """A form that reads such a column refuses it by name, with code that turns it into a type pandas computes on:
    run as the user runs it, the same form then works on the same values.  A form that reads no value of it
    (rename, select, move) takes it as it takes the column the code makes."""
    df = unheld_frame()[["key", "n", column]]
    drive = FORMS[form_name]
    mine = outcome(df, lambda manager: drive(manager, column))
    assert not isinstance(mine, Trace), mine
    # Named with its Arrow type (a form's own words for an Arrow list, or the table's).
    written = html.escape(str(df[column].dtype.pyarrow_dtype), quote=False)
    refused = isinstance(mine, str) and f"<b>{column}</b>" in mine and written in mine
    converted = advised(arrow_held.unheld_refusal(column, df[column].dtype, "df"), df)
    assert computes(converted[column].dtype) and values(converted) == values(df)
    theirs = outcome(converted, lambda manager: drive(manager, column))
    assert not isinstance(theirs, Trace), theirs
    if refused:
        return
    if isinstance(mine, str) or isinstance(theirs, str):
        assert mine == theirs  # refused for what was typed or picked, whatever the column's type
    else:
        assert form_name in ("select columns", "rename", "clean names", "move"), form_name
        assert values(mine) == values(theirs)


# Columns pandas takes no rows of (pyarrow's take and filter have no kernel for them): views and run-end encoded
# values, and lists, structs and maps holding views at any depth (polars' default IPC file holds a list of texts as
# large_list<string_view>, a struct's text field as string_view).
def untaken_columns():
    texts = ["a b", None, "", "a b", "c", "d"]
    pairs = [[("k", "v")], None, [], [("k", None)], [("x", "y"), ("z", "w")], [("k", "v")]]
    return {
        "sview": pa.array(texts, pa.string_view()),
        "bview": pa.array([t.encode() if t is not None else None for t in texts], pa.binary_view()),
        "runs": pa.compute.run_end_encode(pa.array([1, 1, None, 2, 2, 3], pa.int64())),
        "list of views": pa.array([["a", "b"], None, [], ["a", "b"], ["c", None], ["d"]],
                                  pa.large_list(pa.string_view())),
        "struct with a view": pa.array([{"name": t, "age": i} if i != 2 else None for i, t in enumerate(texts)],
                                       pa.struct([("name", pa.string_view()), ("age", pa.int64())])),
        "map of views": pa.array(pairs, pa.map_(pa.string_view(), pa.string_view())),
        "pairs of views": pa.array([[t, t] for t in texts], pa.list_(pa.string_view(), 2)),
        "lists of structs of byte views": pa.array(
            [[{"b": t.encode()}] if t is not None else None for t in texts],
            pa.list_(pa.struct([("b", pa.binary_view())]))),
    }


def untaken_frame(column):
    return pd.DataFrame({"key": pd.array([3, 1, None, 2, 2, 3], dtype="int64[pyarrow]"),
                         "n": pd.array([1.5, 2.5, 3.5, None, 5.5, 6.5], dtype="double[pyarrow]"),
                         column: pd.arrays.ArrowExtensionArray(untaken_columns()[column])})


ROW_TAKING = {
    "filter >": lambda manager: filter_on(">", "1")(manager, "key"),
    "filter is missing": lambda manager: filter_on("is missing")(manager, "key"),
    "sort": lambda manager: sort_by(manager, "key"),
    "drop missing values": lambda manager: drop_missing_of(manager, "key"),
    "drop duplicates": lambda manager: drop_duplicates_of(manager, "key"),
    "set values": lambda manager: set_values("missing value")(manager, "n"),
}


@pytest.mark.parametrize("form_name", ROW_TAKING)
@pytest.mark.parametrize("column", list(untaken_columns()))
def test_a_step_on_other_columns_takes_rows_of_a_column_pandas_takes_none_of(column, form_name):
    """Filtering, sorting or dropping by another column takes the rows of such a column as of its counterpart,
    and the column keeps its own type (run-end encoded values stay decoded: pyarrow casts nothing to that type);
    the step's code, run as the notebook runs it, gives the same frame."""
    df = untaken_frame(column)
    mine = outcome(df, ROW_TAKING[form_name])
    theirs = outcome(counterpart_frame(df), ROW_TAKING[form_name])
    assert isinstance(mine, pd.DataFrame), mine
    assert isinstance(theirs, pd.DataFrame), theirs
    kept = df[column].dtype if column != "runs" or form_name == "set values" else pd.ArrowDtype(pa.int64())
    assert mine[column].dtype == kept
    assert values(mine) == values(theirs)


@pytest.mark.parametrize("label", [pd.Timestamp("2024-01-01"), decimal.Decimal("1.5"), float("nan")],
                         ids=["a timestamp", "a decimal", "NaN"])
def test_a_step_takes_rows_of_such_a_column_whatever_its_label(label):
    """A column labelled with a date, a Decimal or NaN (a pivot's labels, say) is read in its held form under the
    label the window gives it, and keeps its own type."""
    df = untaken_frame("list of views").rename(columns={"list of views": label})
    mine = outcome(df, ROW_TAKING["filter >"])
    assert isinstance(mine, pd.DataFrame), mine
    assert mine.iloc[:, 2].dtype == df.iloc[:, 2].dtype
    assert [list(v) for v in mine.iloc[:, 2]] == [["a", "b"], ["a", "b"], ["c", None], ["d"]]  # the rows whose key is over 1


# What the window's error panel shows, as the page shows it: the refusal in words, never a stack trace, and a form
# that a pandas failure would otherwise have answered with its own words says the refusal instead.
@pytest.mark.parametrize("frame, column, form_name, words", [
    (unheld_frame, "half", "sort", "The column <b>half</b> holds values of the Arrow type halffloat, which pandas"),
    (unheld_frame, "sview", "aggregate mean", "The column <b>sview</b> holds values of the Arrow type string_view,"),
    (unheld_frame, "uid", "group by, count", "The column <b>uid</b> holds values of the Arrow type extension&lt;"),
    (feather_frame, "zoned", "set values to a missing value", "The column <b>zoned</b> holds an Arrow dictionary ("),
], ids=["half-sort", "sview-aggregate", "uid-group", "zoned-set"])
def test_the_window_shows_the_refusal_in_words(frame, column, form_name, words):
    df = frame()[["key", "n", column]]
    manager = DfManager(df, {"df": df}, df_name="df")
    form = FORMS[form_name](manager, column)
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.execute() is False and manager.transformations == []
    shown = outlet.error.value
    assert words in shown and "Traceback" not in shown


# Forms as they open on a whole frame read from parquet: the first columns they compare or keep include
# lists and structs, which they name instead of failing in pyarrow.
@pytest.mark.parametrize("form, message", [
    (DropDuplicatesTransformer, "The column <b>items</b> holds lists, dicts or other values without a hash, which "
                                "cannot be compared to find duplicates.<br>Please choose the columns to compare "
                                "without it, or change its type to String first."),
    (PivotTransformation, "The column <b>dict</b> is an Arrow dictionary with missing values, which pandas cannot "
                          "make rows or columns of.<br>Please change its type to String first, or fill or drop its "
                          "missing values."),
])
def test_forms_with_their_defaults_on_a_frame_read_from_parquet_name_the_column_they_cannot_take(form, message):
    df = parquet_frame()
    manager = DfManager(df, {"df": df}, df_name="df")
    with pytest.raises(ZandoroError) as refused:
        form(manager).execute()
    assert str(refused.value) == message and manager.transformations == []
    # Without the columns it names, the same form goes through.
    plain = df.drop(columns=["items", "rec", "dict"])
    result = outcome(plain, lambda m: form(m) if form is DropDuplicatesTransformer else pivot_on(m, "key"))
    assert isinstance(result, pd.DataFrame), result


# ---------------------------------------------------------------- group-by aggregations of every kind

def arrow_column(values, pa_type):
    return pd.arrays.ArrowExtensionArray(pa.array(values, pa_type))


def aggregated_frame():
    """A plain group key "k" and one Arrow column of each kind: four groups, each with a value in every
    column but the last, a column of missing values only.  Group "a" holds the values the fault was found
    with: the mean of 2021-01-01 and 2021-01-02 (2021-01-01 12:00, not 2021-01-01), of -1.49 and -1.50
    (-1.495, not -1.50)."""
    day, stamp, span, time = datetime.date, datetime.datetime, datetime.timedelta, datetime.time
    money = [decimal.Decimal(text) if text else None
             for text in ("-1.49", "-1.50", None, "2.00", "0.01", "0.02", "0.00", "3.33", "1.10", None)]
    days = [day(2021, 1, 1), day(2021, 1, 2), None, day(2021, 1, 4), day(2021, 3, 1), day(2021, 3, 1),
            day(1969, 12, 31), day(2000, 2, 29), day(2024, 2, 29), None]
    stamps = [stamp(2021, 1, 1), stamp(2021, 1, 1, 0, 0, 1), None, stamp(2021, 3, 28, 1, 30),
              stamp(2021, 10, 31, 2, 15), stamp(2021, 3, 2), stamp(1960, 1, 1), stamp(2021, 3, 2, 12),
              stamp(2022, 2, 1), None]
    times = [time(10), time(11, 30), None, time(10), time(0, 0, 1), time(23, 59, 59), time(0), time(12),
             time(6, 15), None]
    texts = ["a-b", "", None, "x", "Zz", "x", "no", "yes", "False", None]
    return pd.DataFrame({
        "k": ["a", "a", "a", "b", "b", "b", "c", "c", "d", "d"],
        "date32": arrow_column(days, pa.date32()),
        "date64": arrow_column(days, pa.date64()),
        "naive": arrow_column(stamps, pa.timestamp("s")),
        "zoned": arrow_column(stamps, pa.timestamp("us", tz="Europe/Berlin")),
        "took": arrow_column([span(seconds=90), span(seconds=91), None, span(hours=1), span(0), span(days=2),
                              span(days=-1), span(seconds=3), span(microseconds=0), None], pa.duration("s")),
        "money": arrow_column(money, pa.decimal128(10, 2)),
        "at32": arrow_column(times, pa.time32("s")),
        "at64": arrow_column([None if t is None else t.replace(microsecond=1) for t in times], pa.time64("us")),
        "flag": arrow_column([True, False, True, True, False, False, True, False, True, True], pa.bool_()),
        "maybe": arrow_column([True, False, None, True, False, False, True, False, True, None], pa.bool_()),
        "count": arrow_column([1, 2, None, 4, -3, 7, 0, 5, 2**40, None], pa.int64()),
        "small": arrow_column([100, 100, None, 4, -100, -100, 1, 2, 3, None], pa.int8()),
        "unsigned": arrow_column([1, 2, None, 4, 5, 7, 0, 5, 2**32 - 1, None], pa.uint32()),
        "ratio": arrow_column([0.5, 1.5, None, 4.0, -2.0, 0.1, 0.2, 0.3, 2.0, None], pa.float64()),
        "text": arrow_column(texts, pa.string()),
        "large": arrow_column(texts, pa.large_string()),
        "dict": pd.arrays.ArrowExtensionArray(pa.array(texts).dictionary_encode()),
        "raw": arrow_column([None if t is None else t.encode() for t in texts], pa.binary()),
        "nothing": arrow_column([None] * 10, pa.null()),
    })


# Every function the forms offer but the group number, which both refuse before anything runs.
AGGREGATIONS = [name for _label, name in AGGREGATION_OPTIONS if name != "ngroup"]

# pyarrow refuses these in words where pandas' counterpart, a categorical, takes them: All and Any of an Arrow
# dictionary (its cast to a categorical fails on a missing value, so the step cannot read it without Arrow).
TYPE_MESSAGE = ("<div class=\"zandoro-notification zandoro-notification-error\">You tried to apply a numeric "
                "aggregation (e.g. mean or sum) to a non-numeric column")
AGGREGATED_OTHERWISE = {("all", "dict"), ("any", "dict")}


def calculate(function, column, form="fold", merge=False, key="k"):
    """A group-by form filled as the user fills it: ``function`` of ``column`` by ``key``."""
    def drive(manager):
        if form == "fold":
            step = GroupbyWithMultiselect(manager)
            step.test_select_groupby_columns([key])
            step.test_select_aggregation_functions(function if isinstance(function, list) else [function])
            step.test_keepfields_to_aggregate([column])
        else:
            step = GroupbyWithRename(manager).test_select_groupby_columns([key])
            step.test_select_aggregation(function, column, "result")
        step.test_select_merge_result(merge)
        return step
    return drive


def same_values(arrow, plain):
    """Two frames hold the same values, as the user reads them (floats to the last bits of their precision)."""
    arrow, plain = values(arrow), values(plain)
    assert arrow.keys() == plain.keys()
    for name in arrow:
        for mine, theirs in zip(arrow[name], plain[name], strict=True):
            if isinstance(mine, float) and isinstance(theirs, float):
                assert mine == pytest.approx(theirs, rel=1e-12), name
            else:
                assert (mine, type(mine)) == (theirs, type(theirs)), name


@pytest.mark.parametrize("column", [name for name in aggregated_frame().columns if name != "k"])
@pytest.mark.parametrize("function", AGGREGATIONS)
def test_every_aggregation_of_an_arrow_column_is_that_of_the_column_without_arrow(function, column):
    arrow = aggregated_frame()[["k", column]]
    mine = outcome(arrow, calculate(function, column))
    theirs = outcome(counterpart_frame(arrow), calculate(function, column))
    assert not isinstance(mine, Trace) and not isinstance(theirs, Trace), (mine, theirs)
    if (function, column) in AGGREGATED_OTHERWISE:
        assert isinstance(mine, str) and mine.startswith(TYPE_MESSAGE) and isinstance(theirs, pd.DataFrame)
    elif isinstance(mine, str) or isinstance(theirs, str):
        assert mine == theirs
    else:
        same_values(mine, theirs)


# The rename form and the results merged back into the frame read the columns as the new table does; the
# frame's own columns keep their Arrow types.
@pytest.mark.parametrize("form, merge", [("fold", True), ("label", False), ("label", True)])
@pytest.mark.parametrize("column", ["date32", "money", "at64", "maybe", "text", "raw"])
@pytest.mark.parametrize("function", ["mean", "median", "mad", "prod", "idxmax", "all", "min"])
def test_both_forms_new_table_and_new_columns_calculate_as_without_arrow(function, column, form, merge):
    arrow = aggregated_frame()[["k", column]]
    mine = outcome(arrow, calculate(function, column, form, merge))
    theirs = outcome(counterpart_frame(arrow), calculate(function, column, form, merge))
    assert not isinstance(mine, Trace) and not isinstance(theirs, Trace), (mine, theirs)
    if isinstance(mine, str) or isinstance(theirs, str):
        assert mine == theirs
        return
    same_values(mine, theirs)
    if merge:
        pd.testing.assert_frame_equal(mine[["k", column]], arrow)


@pytest.mark.parametrize("form", ["fold", "label"])
def test_the_mean_of_arrow_dates_and_decimals_keeps_its_value(form):
    df = aggregated_frame()[["k", "date32", "date64", "money"]]
    results = {column: outcome(df, calculate("mean", column, form)) for column in ("date32", "date64", "money")}
    name = "result" if form == "label" else "{}_mean"
    assert results["date32"][name.format("date32")].iloc[0] == pd.Timestamp("2021-01-01 12:00")
    assert results["date64"][name.format("date64")].iloc[0] == pd.Timestamp("2021-01-01 12:00")
    assert results["money"][name.format("money")].iloc[0] == pytest.approx(-1.495, rel=1e-15)
    # The code says how the column is read.
    manager = DfManager(df, {"df": df}, df_name="df")
    step = calculate(["mean", "min"] if form == "fold" else "mean", "money", form)(manager)
    assert f"{DF_OLD}.astype({{'money': 'object'}}).replace({{'money': {{pd.NA: None}}}}).groupby(['k'])" in (
        step.get_code())
    step = calculate("mean", "date32", form)(manager)
    assert f"{DF_OLD}.astype({{'date32': 'datetime64[s]'}}).groupby(['k'])" in step.get_code()


@pytest.mark.parametrize("function", ["size", "count", "nunique", "first", "last", "min", "max"])
def test_counting_and_picking_values_keep_the_arrow_type(function):
    df = aggregated_frame()[["k", "date32", "money", "at64", "text"]]
    manager = DfManager(df, {"df": df}, df_name="df")
    step = GroupbyWithMultiselect(manager)
    step.test_select_groupby_columns(["k"])
    step.test_select_aggregation_functions([function])
    step.test_keepfields_to_aggregate(["date32", "money", "at64", "text"])
    assert "astype" not in step.get_code()


@pytest.mark.parametrize("form, merge", [("fold", False), ("fold", True), ("label", False), ("label", True)])
@pytest.mark.parametrize("function", ["mean", "idxmax", "nunique"])
def test_an_arrow_group_by_column_is_grouped_by_its_own_values(function, form, merge):
    """The group-by column is never read otherwise, also where it is aggregated itself: its groups, their
    labels and the join of the merged results keep the frame's values (of equal values the mean is each)."""
    df = aggregated_frame()[["date32", "money"]]
    for column in ("money", "date32"):
        result = outcome(df, calculate(function, column, form, merge, key="date32"))
        if column == "date32" and function == "idxmax":  # pyarrow's refusal, in words
            assert isinstance(result, str) and result.startswith(TYPE_MESSAGE)
            continue
        assert isinstance(result, pd.DataFrame), result
        assert result["date32"].dtype == df["date32"].dtype
        if merge:
            pd.testing.assert_frame_equal(result[["date32", "money"]], df)
        if column == "date32" and function == "mean":
            assert values(result)[result.columns[-1]] == values(result)["date32"]


# duckdb's INTERVAL (Arrow's month_day_nano_interval): the forms that sort, compare or group its values say that the
# change of data type to Timedelta reads it, and after that change they work on the durations as on any others.
def interval_frame():
    spans = [pa.MonthDayNano([0, 1, 0]), None, pa.MonthDayNano([0, 0, 5]), pa.MonthDayNano([0, 1, 0]),
             pa.MonthDayNano([0, 2, 7]), pa.MonthDayNano([0, 0, 0])]
    return pd.DataFrame({"key": pd.array([1, 1, 2, 2, 3, 3], dtype="int64[pyarrow]"),
                         "n": pd.array([10, 20, 30, 40, 50, 60], dtype="int64[pyarrow]"),
                         "span": pd.arrays.ArrowExtensionArray(pa.array(spans, pa.month_day_nano_interval()))})


@pytest.mark.parametrize("form_name", ["sort", "drop duplicates", "group by, count", "pivot"])
def test_a_form_that_orders_or_groups_intervals_names_the_change_to_timedelta_that_reads_them(form_name):
    from kindshift_support import PRESET_OF

    df = interval_frame()
    refused = outcome(df, lambda manager: FORMS[form_name](manager, "span"))
    assert isinstance(refused, str) and refused.startswith(
        "The column <b>span</b> holds values of the Arrow type month_day_nano_interval, which pandas cannot sort, "
        "compare or group.<br>Please change its type first (to Timedelta, where no value holds months: a month has "
        "no fixed length; else to Object)"), refused
    durations = outcome(df, lambda manager: PRESET_OF["timedelta64[ns]"](manager, column="span"))
    assert isinstance(durations, pd.DataFrame), durations
    plain = durations.copy()
    plain["span"] = pd.to_timedelta([None if v is None else pd.Timedelta(days=v.days, nanoseconds=v.nanoseconds)
                                     for v in df["span"].array.__arrow_array__().to_pylist()])
    pd.testing.assert_frame_equal(durations, plain, check_dtype=False)
    mine = outcome(durations, lambda manager: FORMS[form_name](manager, "span"))
    theirs = outcome(plain, lambda manager: FORMS[form_name](manager, "span"))
    assert isinstance(mine, pd.DataFrame), mine
    assert values(mine) == values(theirs)


# Frames a click or two makes, whose calculation pandas or Python refuse in their own words: said in ours.
def melted_texts_and_durations():
    """Melt of a text column and a duration column: one column of texts beside durations."""
    return pd.DataFrame({"key": [1, 1, 2], "t": ["a", "b", "c"],
                         "d": pd.to_timedelta([1, 2, 3], unit="s")}).melt(id_vars="key")


def arrow_lists():
    return pd.DataFrame({"key": pd.array([1, 1, 2], dtype="int64[pyarrow]"),
                         "n": pd.array([1, 2, 3], dtype="int64[pyarrow]"),
                         "l": pd.arrays.ArrowExtensionArray(pa.array([[1, 2], [0], None], pa.list_(pa.int64())))})


@pytest.mark.parametrize("make, drive, words", [
    (melted_texts_and_durations, lambda manager: aggregate("sum")(manager, "value"),
     "A calculation was applied to a column whose values are of several kinds (texts beside numbers or durations, "
     "as Melt makes of columns of different types), which cannot be added or calculated together."),
    (arrow_lists, lambda manager: aggregate("min")(manager, "l"),
     "The smallest or largest value of a column of lists held by Arrow cannot be calculated: pandas compares no "
     "Arrow lists.<br><br>Please change the type of that column to Object first"),
    (arrow_lists, lambda manager: aggregate("max")(manager, "l"),
     "The smallest or largest value of a column of lists held by Arrow cannot be calculated: pandas compares no "
     "Arrow lists.<br><br>Please change the type of that column to Object first"),
], ids=["sum of texts and durations", "min of Arrow lists", "max of Arrow lists"])
def test_a_calculation_that_cannot_be_made_is_said_in_words_that_name_why(make, drive, words):
    refused = outcome(make(), drive)
    assert isinstance(refused, str) and words in refused, refused


def fixed_width_bytes():
    """Bytes of a fixed width, as duckdb's INTERVAL is written to parquet, beside their variable-width counterpart."""
    return pd.DataFrame({"key": pd.array([1, 2, 3], dtype="int64[pyarrow]"),
                         "raw": pd.arrays.ArrowExtensionArray(pa.array([b"abcd", None, b"wxyz"], pa.binary(4)))})


def test_a_substring_of_bytes_of_a_fixed_width_is_written_as_bytes_of_any_width():
    df = fixed_width_bytes()
    drive = lambda manager: FORMS["substring"](manager, "raw")  # noqa: E731
    mine, theirs = outcome(df, drive), outcome(counterpart_frame(df), drive)
    assert isinstance(mine, pd.DataFrame), mine
    assert values(mine) == values(theirs)
    assert values(mine)["raw"] == [b"bcd", None, b"xyz"]


# ---------------------------------------------------------------- whole numbers beyond float64's, with a missing value

# pandas' cast of 64-bit Arrow whole numbers with a missing value to Int64/UInt64 passes through float64, where
# 2**63 and 2**63 + 1 are one number; each form keeps them apart.
BIG = 2**63


def big_dictionary(null_encoding):
    pa = pytest.importorskip("pyarrow")
    keys = pa.array([BIG, BIG + 1, None], pa.uint64()).dictionary_encode(null_encoding=null_encoding)
    return pd.DataFrame({"key": pd.arrays.ArrowExtensionArray(keys), "n": [1, 2, 3]})


def big_duckdb():
    duckdb = pytest.importorskip("duckdb")
    return duckdb.sql(
        "select * from (values ('2021-01-01'::TIMESTAMP, 'a', 9223372036854775808::UBIGINT), "
        "('2021-01-02'::TIMESTAMP, 'b', 9223372036854775809::UBIGINT), ('2021-01-03'::TIMESTAMP, 'b', NULL)) "
        "t(moment, key, v)").to_arrow_table().to_pandas(types_mapper=pd.ArrowDtype)


def big_polars():
    pl = pytest.importorskip("polars")
    return pl.DataFrame({"moment": [datetime.datetime(2021, 1, day) for day in (1, 2, 3)],
                         "v": pl.Series([BIG, BIG + 1, None], dtype=pl.UInt64)}).to_pandas(
        use_pyarrow_extension_array=True)


def mad_and_max(manager, _column):
    form = GroupbyWithMultiselect(manager)
    form.test_select_groupby_columns(["key"])
    form.test_select_aggregation_functions(["mad", "max"])
    form.test_keepfields_to_aggregate(["v"])
    return form


@pytest.mark.parametrize("frame, column, drive, read, expected", [
    # a dictionary that stores the null as an entry, grouped by and labelled (its values decoded first)
    (lambda: big_dictionary("encode"), "key", group_by("sum"), lambda r: r["key"].tolist(), [BIG, BIG + 1]),
    (lambda: big_dictionary("encode"), "key", label_codes, lambda r: r["key_label"].tolist(), [0, 1, -1]),
    # a dictionary with a missing value: a dummy of each value
    (lambda: big_dictionary("mask"), "key", one_hot, lambda r: list(r.columns[1:]), [f"key_{BIG}", f"key_{BIG + 1}"]),
    # the column aggregated, read as its counterpart for the mad, read so for every function
    (lambda: big_duckdb().drop(columns="moment"), "v", mad_and_max, lambda r: r["v_max"].tolist(), [BIG, BIG + 1]),
    (big_polars, "moment", resample("Day(s)", "ohlc()"), lambda r: r["v_close"].tolist()[:2], [BIG, BIG + 1]),
], ids=["group-by-key", "label-encoding", "one-hot", "group-by-mad", "resample-ohlc"])
def test_whole_numbers_beyond_float64_with_a_missing_value_stay_apart(frame, column, drive, read, expected):
    result = outcome(frame(), lambda manager: drive(manager, column))  # its code replays to the same frame
    assert isinstance(result, pd.DataFrame), result
    assert read(result) == expected


# A dictionary may store its null as an entry (pyarrow's null_encoding="encode", or entries built with a None among
# them): pandas' isna() calls its rows present.  Such a column works as the same dictionary with a plain null, whole
# numbers beyond 2**53 kept exactly and the null a missing value.
def dictionary_of(kind, first, second, null):
    """The Arrow dictionary of [first, second, missing, first] of ``kind``, its missing value a plain null or stored
    as an entry: by ``dictionary_encode(null_encoding="encode")`` (the last entry) or among the entries."""
    if null == "entry among the entries":
        return pa.DictionaryArray.from_arrays(pa.array([0, 2, 1, 0], pa.int32()), pa.array([first, None, second], kind))
    return pa.array([first, second, None, first], kind).dictionary_encode(
        null_encoding="encode" if null == "null_encoding='encode'" else "mask")


def written_by(writer, array):
    table = pa.table({"key": pa.array([1, 1, 2, 2]), "n": pa.array([10, 20, 30, 40]), "v": array})
    return read_from_feather(table) if writer == "feather" else table.to_pandas(types_mapper=pd.ArrowDtype)


def picked_value(value):
    """Filter rows, "has value(s)": the user picks ``value`` among the column's values."""
    def drive(manager, column):
        form = FilterTransformer(manager)
        row = form.condition_section.get_selectors()[0]
        pick(row.column_dropdown, column)
        pick(row.condition_dropdown, "has value(s)")
        group = row.condition.selector_group
        labels = [option["label"] for option in group.options if option["label"] == str(value)]
        assert labels, [option["label"] for option in group.options]
        pick(group, *labels)
        return form
    return drive


def changed_to(target):
    def drive(manager, column):
        from kindshift_support import PRESET_OF

        return PRESET_OF[target](manager, column=column)
    return drive


def plain_values(result, column="v"):
    return values(result)[column]


# form -> (how it is driven, given the two values; what is read of its frame; what that is, given the two values)
NULL_ENTRY_FORMS = {
    "one-hot encoding": (lambda a, b: one_hot, lambda r: list(r.columns),
                         lambda a, b: ["key", "n", *(f"v_{value}" for value in sorted([a, b]))]),
    "label encoding": (lambda a, b: label_codes, lambda r: r["v_label"].tolist(), lambda a, b: [0, 1, -1, 0]),
    "filter has value(s)": (lambda a, b: picked_value(b), plain_values, lambda a, b: [b]),
    "filter is missing": (lambda a, b: FORMS["filter is missing"], lambda r: r["n"].tolist(), lambda a, b: [30]),
    "filter is not missing": (lambda a, b: FORMS["filter is not missing"], plain_values, lambda a, b: [a, b, a]),
    "drop duplicates": (lambda a, b: drop_duplicates_of, plain_values, lambda a, b: [a, b, None]),
    "group by": (lambda a, b: group_by("sum"), lambda r: list(zip(r["v"], r["n_sum"])),
                 lambda a, b: [(a, 50), (b, 20)]),
    "to Integer": (lambda a, b: changed_to("int64"), plain_values, lambda a, b: [a, b, None, a]),
    "to Float": (lambda a, b: changed_to("float64"), plain_values, lambda a, b: [float(a), float(b), None, float(a)]),
    "to String": (lambda a, b: changed_to("string"), plain_values, lambda a, b: [str(a), str(b), None, str(a)]),
    "to Category": (lambda a, b: changed_to("category"), lambda r: list(r["v"].cat.categories),
                    lambda a, b: sorted([a, b])),
}
WHOLE_NUMBERS = {  # neighbours beyond 2**53 and 2**63 are one float64
    "int64 small": (pa.int64(), 1, 2),
    "int64 beyond 2**53": (pa.int64(), 2**53 + 1, 2**53),
    "int64 extremes": (pa.int64(), -2**63, 2**63 - 1),
    "uint64 beyond 2**53": (pa.uint64(), 2**53 + 1, 2**53),
    "uint64 beyond 2**63": (pa.uint64(), 2**63, 2**63 + 1),
}


@pytest.mark.parametrize("writer", ["to_pandas", "feather"])
@pytest.mark.parametrize("null", ["null_encoding='encode'", "entry among the entries"])
@pytest.mark.parametrize("numbers", WHOLE_NUMBERS)
@pytest.mark.parametrize("form_name", NULL_ENTRY_FORMS)
def test_a_dictionary_of_whole_numbers_that_stores_its_null_as_an_entry_works_as_one_with_a_plain_null(
        form_name, numbers, null, writer):
    kind, a, b = WHOLE_NUMBERS[numbers]
    drive, read, expected = NULL_ENTRY_FORMS[form_name]
    stored = written_by(writer, dictionary_of(kind, a, b, null))
    plain = written_by(writer, dictionary_of(kind, a, b, "plain null"))
    assert stored["v"].isna().sum() == 0 and plain["v"].isna().sum() == 1  # what pandas itself reads
    mine = outcome(stored, lambda manager: drive(a, b)(manager, "v"))  # its code replays to the same frame
    theirs = outcome(plain, lambda manager: drive(a, b)(manager, "v"))
    assert not isinstance(mine, Trace), mine
    if isinstance(theirs, str):  # refused in the same words (2**63 is no Integer)
        assert mine == theirs
        return
    assert isinstance(mine, pd.DataFrame), mine
    assert values(mine) == values(theirs)
    assert list(mine.dtypes[[c for c in mine.columns if c != "v"]]) == list(
        theirs.dtypes[[c for c in theirs.columns if c != "v"]])
    if expected(a, b) is not None:
        assert read(mine) == expected(a, b)


def code_of(df, drive):
    manager = DfManager(df, {"df": df}, df_name="df")
    form = drive(manager)
    try:
        return form.get_code()
    finally:
        close_session(manager, form)


# The code the forms write for the same dictionary with a plain null, and for a column of Arrow's whole numbers,
# stays as it was: only a dictionary that stores its null as an entry is read otherwise.
DF_NEW = DF_OLD.replace("_old_", "_new_")
UNCHANGED_CODE = {
    ("plain null", "one-hot encoding"): f"{DF_OLD} = pd.get_dummies({DF_OLD}.astype({{'v': 'uint64[pyarrow]'}})"
    f".astype({{'v': 'object'}}).astype({{'v': 'UInt64'}}).astype({{'v': 'category'}}), columns=['v'], "
    "drop_first=False, dummy_na=False)",
    ("plain null", "filter has value(s)"): f"{DF_NEW} = {DF_OLD}.loc[{DF_OLD}['v'].astype('uint64[pyarrow]')"
    f".astype('object').astype('UInt64').astype('category').isin([{BIG + 1}])]",
    ("plain null", "drop duplicates"): f"{DF_NEW} = {DF_OLD}.drop_duplicates(subset=['v'], keep='first')",
    ("plain null", "group by"): f"{DF_NEW} = {DF_OLD}.astype({{'v': pd.CategoricalDtype([{BIG}, {BIG + 1}], "
    "ordered=False)}).groupby(['v']).agg(n_sum=('n', 'sum')).reset_index()",
    ("whole numbers", "drop duplicates"): f"{DF_NEW} = {DF_OLD}[~{DF_OLD}.astype({{'v': pd.ArrowDtype("
    "pa.dictionary(pa.int64(), pa.uint64()))}).duplicated(subset=['v'], keep='first')]",
    ("whole numbers", "group by"): f"{DF_NEW} = {DF_OLD}.groupby(['v']).agg(n_sum=('n', 'sum')).reset_index()",
}


@pytest.mark.parametrize("column, form_name", UNCHANGED_CODE)
def test_the_code_for_other_columns_of_whole_numbers_is_unchanged(column, form_name):
    array = pa.array([BIG, BIG + 1, None, BIG], pa.uint64())
    df = written_by("to_pandas", array if column == "whole numbers" else dictionary_of(pa.uint64(), BIG, BIG + 1,
                                                                                       "plain null"))
    drive = NULL_ENTRY_FORMS[form_name][0](BIG, BIG + 1)
    assert code_of(df, lambda manager: drive(manager, "v")) == UNCHANGED_CODE[column, form_name]
