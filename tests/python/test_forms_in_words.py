"""Every form of the window on every kind of frame a user can make: the step applies and
the code the window shows gives its frame, or the side panel says in words why not.

Forms are opened from the search as the page opens them, set as a user sets them (their
defaults, then typical choices for each column) and executed by a click on their Execute
button as the page sends it.  What the user must never meet is Python's own error: a
panel with a trace, or an exception class's name as the first line of the message, or an
exception that only the widget library catches (and logs)."""

import decimal
import io

import numpy as np
import pandas as pd
import pytest

from manager_fakes import run_export
from window_support import execute_button, open_offer, page_click, raw_trace, shown_texts
from zandoro.helper import DF_NEW, DF_OLD
from zandoro.helper.names import name_in_use
from zandoro.wrangler import create_ui_for_shellshow
from zandoro.wrangler.catalogue import TRANSFORMATIONS

# ---------------------------------------------------------------- frames a user reaches


def binned():
    """A column of Intervals, as "Bin column" makes, beside the numbers it binned."""
    numbers = pd.Series([1, 5, 9, 12])
    return pd.DataFrame({"bins": pd.cut(numbers, 2), "n": numbers, "t": ["a", "b", "c", "d"]})


def melted_bins():
    """Intervals beside numbers in one column: what Melt gives of a binned column and a number column."""
    binned = pd.DataFrame({"price": [1.0, 2.0, 3.0, 4.0], "qty": [1, 2, 3, 4]})
    binned["price"] = pd.cut(binned["price"], 2)
    return binned.melt()


def arrow_backed():
    """Columns as ``read_csv(engine="pyarrow")`` or parquet give them, each with a missing value."""
    return pd.DataFrame({
        "n": pd.array([1, 2, None], dtype="int64[pyarrow]"),
        "t": pd.array(["a", None, "c"], dtype="string[pyarrow]"),
        "f": pd.array([1.5, None, 2.5], dtype="double[pyarrow]"),
        "d": pd.array(pd.to_datetime(["2024-01-01", "2024-02-01", None]), dtype="timestamp[ns][pyarrow]"),
    })


def hourly_weather():
    """Hourly readings of two stations: a text column beside the numbers and the time."""
    hours = pd.date_range("2013-01-01", periods=6, freq="20D")
    return pd.DataFrame({
        "origin": ["EWR", "JFK"] * 3,
        "time_hour": hours,
        "temp": [39.0, 39.9, 41.0, 37.4, np.nan, 35.1],
        "wind_dir": pd.array([230, 250, None, 240, 260, 270], dtype="Int64"),
    })


# ------------------------------------------------ frames other tools write, and odd kinds a few clicks make

def written_by_polars():
    """A frame as polars holds it: a number, a ``Categorical`` (a dictionary with ``uint32`` indices) and an
    ``Enum`` (``uint8``), a text, times a day apart and a float holding NaN beside a missing value."""
    pl = pytest.importorskip("polars")
    return pl.DataFrame({
        "key": [1, 2, 2, None],
        "cat": pl.Series(["a", None, "b", "a"], dtype=pl.Categorical),
        "enum": pl.Series(["lo", "hi", None, "lo"], dtype=pl.Enum(["lo", "hi"])),
        "name": ["x y", "y", None, "x y"],
        "when": pl.datetime_range(pl.datetime(2024, 1, 1), pl.datetime(2024, 1, 4), "1d", eager=True),
        "f": [1.5, None, float("nan"), 2.0],
    })


def polars_file(write, read):
    buffer = io.BytesIO()
    write(written_by_polars(), buffer)
    buffer.seek(0)
    return read(buffer)


def written_by_duckdb():
    """A duckdb relation: an ``ENUM`` with missing values, a text, a date, a ``HUGEINT``, an interval and a list."""
    duckdb = pytest.importorskip("duckdb")
    connection = duckdb.connect()
    connection.execute("CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy')")
    connection.execute("CREATE TABLE t (k INTEGER, m mood, s VARCHAR, d DATE, h HUGEINT, took INTERVAL, l INTEGER[])")
    connection.execute("INSERT INTO t VALUES (1, 'sad', 'x y', DATE '2024-01-01', 10, INTERVAL 1 DAY, [1, 2]), "
                       "(2, NULL, NULL, NULL, NULL, NULL, NULL), (3, 'happy', 'y', DATE '2024-01-03', 20, "
                       "INTERVAL 2 HOUR, [3]), (3, NULL, 'x y', DATE '2024-01-04', 20, INTERVAL 90 SECOND, [])")
    return connection.sql("SELECT * FROM t ORDER BY k")


def duckdb_arrow():
    """``.arrow()`` of a duckdb relation read with Arrow arrays (a reader of batches in newer duckdb)."""
    table = written_by_duckdb().arrow()
    table = table.read_all() if hasattr(table, "read_all") else table
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def odd_kinds():
    """Kinds a few clicks make: a sparse column (a step that writes one), complex numbers, float16 (To Float
    (16-bit)), numpy booleans, all beside dates two days apart (which a daily frequency fills in between)."""
    return pd.DataFrame({
        "day": pd.date_range("2024-01-01", periods=4, freq="2D"),
        "sparse": pd.arrays.SparseArray([0.0, 0.0, 1.5, 0.0]),
        "z": np.array([1 + 2j, 3 - 1j, 1 + 2j, 0j]),
        "half": np.array([0.5, 1.5, np.nan, 0.5], dtype=np.float16),
        "flag": [True, False, True, False],
    })


def bytes_kinds():
    """Bytes that are not UTF-8, as read from files: objects, a fixed-size Arrow binary and categories of bytes."""
    pa = pytest.importorskip("pyarrow")
    return pd.DataFrame({
        "k": [1, 2, 1, 2],
        "raw": pd.Series([b"\xff\xfe", b"ab", None, b"\xc3("], dtype=object),
        "fixed": pd.array(pa.array([b"\xff\xfe", b"ab", None, b"ab"], pa.binary(2)), dtype=pd.ArrowDtype(pa.binary(2))),
        "cats": pd.Categorical([b"\xff", b"a", None, b"a"]),
    })


def nested_parquet(**read):
    """Lists, structs, a map and exact decimals through parquet: pandas' default reading holds numpy arrays, dicts,
    (key, value) pairs and Python's Decimals in object columns; ``dtype_backend="pyarrow"`` Arrow's own types."""
    pa = pytest.importorskip("pyarrow")
    import pyarrow.parquet as pq

    table = pa.table({"id": [1, 2, 3, 3], "tags": pa.array([[1], [2, 3], None, [4]], pa.list_(pa.int64())),
                      "rec": pa.array([{"a": 1, "b": "x"}, None, {"a": 3, "b": "z"}, {"a": 4, "b": "w"}]),
                      "pairs": pa.array([[("k", 1)], [], None, [("j", 2)]], pa.map_(pa.string(), pa.int64())),
                      "money": pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("2.25"),
                                         decimal.Decimal("0.01")], pa.decimal128(10, 2))})
    buffer = io.BytesIO()
    pq.write_table(table, buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer, **read)


def no_categories():
    """To Category of a column of missing values only, as the first column: a categorical with no categories."""
    return pd.DataFrame({"c": pd.Series([None, None, None], dtype=object).astype("category"), "n": [1, 2, 3]})


def polars_nested_ipc():
    """A list of texts and a struct with a text field beside a number, as polars' default IPC file holds them
    (``large_list<string_view>``, ``struct<name: string_view, ...>``) and pandas reads it with Arrow."""
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({
        "key": [3, 1, None, 2],
        "tags": [["a", "b"], None, [], ["c", None]],
        "owner": [{"name": "x y", "age": 3}, {"name": None, "age": 5}, None, {"name": "z", "age": None}],
        "label": ["p", None, "q", "p"],
    })
    buffer = io.BytesIO()
    frame.write_ipc(buffer)
    buffer.seek(0)
    return pd.read_feather(buffer, dtype_backend="pyarrow")


WRITTEN = {
    "nested parquet": nested_parquet,
    "nested parquet, Arrow": lambda: nested_parquet(dtype_backend="pyarrow"),
    "no categories": no_categories,
    "polars parquet, Arrow": lambda: polars_file(lambda df, f: df.write_parquet(f),
                                                 lambda f: pd.read_parquet(f, dtype_backend="pyarrow")),
    "polars IPC, Arrow": lambda: polars_file(lambda df, f: df.write_ipc(f),
                                             lambda f: pd.read_feather(f, dtype_backend="pyarrow")),
    "polars to_pandas, Arrow": lambda: written_by_polars().to_pandas(use_pyarrow_extension_array=True),
    "polars IPC nested, Arrow": polars_nested_ipc,
    "duckdb df": lambda: written_by_duckdb().df(),
    "duckdb arrow": duckdb_arrow,
    "odd kinds": odd_kinds,
    "bytes": bytes_kinds,
}


FRAMES = {
    "no columns": lambda: pd.DataFrame(index=range(3)),
    "no rows": lambda: pd.DataFrame({"n": pd.Series([], dtype="int64"), "t": pd.Series([], dtype="str"),
                                     "d": pd.Series([], dtype="datetime64[ns]")}),
    "one row": lambda: pd.DataFrame({"n": [1], "t": ["a"], "d": pd.to_datetime(["2024-01-01"])}),
    "one column": lambda: pd.DataFrame({"n": [3, 1, 2]}),
    "all missing": lambda: pd.DataFrame({"n": [np.nan] * 3, "t": pd.Series([None] * 3, dtype="str"),
                                         "o": [None] * 3}),
    "duplicated labels": lambda: pd.DataFrame([[1, 2, "x"], [3, 4, "y"]], columns=["a", "a", "b"]),
    "a MultiIndex": lambda: pd.DataFrame({"v": [1.0, 2.0, 3.0]}, index=pd.MultiIndex.from_tuples(
        [("a", 1), ("a", 2), ("b", 1)], names=["k", "i"])),
    "texts beside numbers": lambda: pd.DataFrame({"n": [1, 2, 3], "t": ["x", "y", "x"],
                                                  "mixed": pd.Series([1, "a", 2.5], dtype=object)}),
    "Intervals from Bin": binned,
    "Intervals beside numbers": melted_bins,
    "Arrow-backed columns": arrow_backed,
    "hourly readings": hourly_weather,
    **WRITTEN,
}
# Frames the window normalizes into columns the others have (labels a, a_2, b; the index levels k, i as
# columns), or whose columns the others have: the forms run there with their defaults, and the typical
# choices for each column run on the others.
DEFAULTS_ONLY = {"no columns", "one column", "duplicated labels", "a MultiIndex"}


# ---------------------------------------------------------------- what a user sets

class NotOffered(Exception):
    """The form does not offer this choice on this frame: a user cannot make it."""


def pick(box, value):
    """Choose ``value`` in a choice box (a list for a box of several), as the page reports a pick."""
    offered = {json_key(option["value"]) for option in box.options} if hasattr(box, "options") else None
    values = value if isinstance(value, list) else [value]
    if offered is not None and any(json_key(v) not in offered for v in values):
        raise NotOffered(value)
    box.value = value


def json_key(value):
    return repr(value)


def first_value(series):
    """The first value ``series`` holds, or None (found by position: pandas takes no rows of an Arrow string view)."""
    present = np.flatnonzero(series.notna().to_numpy(dtype=bool))
    return series.iloc[present[0]] if len(present) else None


def columns_of(df):
    return list(df.columns)


def filter_row(form, column, position):
    form.condition_section.test_select_column(column)
    (row,) = form.condition_section.get_selectors()
    box = getattr(row, "condition_dropdown", None)
    if box not in row.condition_outlet.children or position >= len(box.options):
        raise NotOffered(position)
    box.value = box.options[position]["value"]
    return row


def fill_condition(row, series, text=None):
    """Type into a condition's input what a user types: a value the column holds."""
    condition = row.condition
    value = first_value(series)
    kind = type(condition).__name__
    if kind == "FormulaCondition":
        number = value.item() if hasattr(value, "item") else value
        typed = str(number) if isinstance(number, decimal.Decimal) else repr(number)  # 10, as a user types it
        condition.formula_input.value = text or ("1" if value is None else typed)
    elif kind in ("SimpleTextfieldCondition", "ContainsFilterTextfieldCondition"):
        condition.textfield.value = text or ("x" if value is None else str(value))
    elif kind == "DatetimeTextfieldCondition":
        condition.textfield.value = text or ("2024-01-01" if value is None else str(value))
    elif kind == "MultiColumnValuesCondition":
        group = condition.selector_group
        if hasattr(group, "options"):
            if not group.options:
                raise NotOffered("no values")
            group.value = [group.options[0]["value"]]
        else:
            group.get_selectors()[0].text_input.value = text or str(value)


def for_each_column(choose, choices=(None,)):
    """The settings a form is given for each column of the frame and each of ``choices`` (a tuple, or a
    function of the frame): ``choose(form, df, column, choice)`` sets the form, and raises ``NotOffered``
    where the form offers no such choice."""
    def settings(df):
        offered = choices(df) if callable(choices) else choices
        return [(f"{column!r} {choice!r}",
                 lambda form, column=column, choice=choice: choose(form, df, column, choice))
                for column in columns_of(df) for choice in offered]
    return settings


WORD = "suv"  # a plain word typed where a number belongs


def filter_rows(form, df, column, choice):
    if choice == WORD:
        fill_condition(filter_row(form, column, 2), df[column], text=WORD)
    else:
        fill_condition(filter_row(form, column, choice), df[column])


def sort_rows(form, df, column, direction):
    form.test_select_column(column)
    form.test_select_sort_direction(direction)


VALUES = {"string value": "new", "non-string value": "1", "missing value": None, "value of column": None}


def set_values(form, df, column, kind):
    fill_condition(filter_row(form, column, 0), df[column])
    pick(form.target_column_dropdown, column)
    selector = form.positive_value_selector
    pick(selector.type_dropdown, kind)
    if VALUES[kind] is not None:
        selector.value_input.value = VALUES[kind]
    elif kind == "value of column":
        box = getattr(selector, "column_dropdown", None)
        if box is None:
            raise NotOffered(kind)
        pick(box, columns_of(df)[-1])


MANIPULATIONS = {
    "split string": lambda m: setattr(m.pattern_input, "value", " "),
    "find and replace substring": lambda m: (setattr(m.find_input, "value", "a"),
                                             setattr(m.replace_input, "value", "b")),
    "extract substring based on position": lambda m: None,
    "strip/trim whitespace": lambda m: None,
    "to lowercase": lambda m: None,
    "to uppercase": lambda m: None,
    "length of string": lambda m: None,
}


def string_manipulations(form, df, column, manipulation):
    pick(chooser(form, "column_selector"), column)
    pick(form.manipulation_dropdown, manipulation)
    MANIPULATIONS[manipulation](form.manipulator)


def chooser(form, name):
    """The form's box ``name``; a form that shows a message in its place (no column of its kind) offers none."""
    box = getattr(form, name, None)
    if box is None:
        raise NotOffered(name)
    return box


def rename_column(form, df, column, _choice):
    pick(form.column_dropdown, column)
    form.new_name_input.value = f"{column}_new"


def column_type(form, df, column, position):
    """To String, Integer, Float and Datetime (the rows of the catalogue with one fixed target, the other types
    and the sizes of numbers among them, are this form: they run with their defaults)."""
    pick(form.column_selector, column)
    options = [option["value"] for option in form.dtype_selector.dropdown.options]
    form.dtype_selector.dropdown.value = [value for value in options if value != "advanced section separator"][position]


AGGREGATIONS = ["size", "count", "sum", "mean", "median", "min", "max", "first", "nunique", "std", "mad", "any",
                "idxmax", "prod"]


def group_by(form, df, key, merge):
    pick(form.groupby_columns, [key])
    (row,) = form.aggregation_section.get_selectors()
    pick(row.aggregation_dropdown, AGGREGATIONS)
    row.fieldpicker.value = [column for column in columns_of(df) if column != key] or [key]
    pick(form.merge_result, merge)


def group_and_name(form, df, key, function):
    pick(form.groupby_columns, [key])
    (row,) = form.aggregation_section.get_selectors()
    pick(row.aggregation_dropdown, function)
    pick(row.column_dropdown, columns_of(df)[-1])
    row.new_column_name.value = "result"


def select_columns(form, df, column, kind):
    pick(form.select_type, kind)
    form.columns.value = [column]


def in_box(box):
    """The column chosen alone in the form's box ``box`` (a choice of columns)."""
    return lambda form, df, column, _choice: pick(getattr(form, box), [column])


def pivot(form, df, variable, value):
    if value == variable:
        raise NotOffered(value)
    pick(chooser(form, "variable_dropdown"), variable)  # none with fewer than three columns: the form says so
    pick(form.value_dropdown, value)


def move_columns(form, df, column, choice):
    """The column moved to the start, or after or before a column: itself (the only move a one-column frame
    offers), or the frame's first."""
    code_type, position, anchor = choice
    pick(form.fieldpicker, [column])
    pick(form.code_type, form.code_type.options[code_type]["value"])
    pick(form.position_selector.type_dropdown, position)
    if anchor is not None:
        pick(form.position_selector.column_dropdown, column if anchor == "itself" else columns_of(df)[0])


def date_parts(form, df, column, _choice):
    pick(chooser(form, "column_selector"), column)
    form.selected_attributes.value = [option["value"] for option in form.selected_attributes.options]


def resample(form, df, column, choice):
    frequency, position = choice
    pick(chooser(form, "datetime_column"), column)
    pick(form.frequency_type, frequency)
    form.calculation_dropdown.value = form.calculation_dropdown.options[position]["value"]


def bin_column(form, df, column, kind):
    pick(form.column_selector, column)
    pick(form.binning_type, kind)
    for field in ("number_of_bins", "bin_width", "number_of_quantiles"):
        text = getattr(form.bin_provider, field, None)
        if text is not None:
            text.value = "2"


SETTINGS = {
    # <, ==, != and "is missing" of numbers ("has value(s)", "contains", "ends with", ... of texts), and a word
    "Filter rows": for_each_column(filter_rows, (0, 2, 3, 6, WORD)),
    "Sort rows": for_each_column(sort_rows, ("ascending", "descending")),
    "Set values": for_each_column(set_values, tuple(VALUES)),
    "String manipulations": for_each_column(string_manipulations, tuple(MANIPULATIONS)),
    "Rename column": for_each_column(rename_column),
    "Rename multiple columns": for_each_column(lambda form, df, column, _: form.test_set_rename(column, "new")),
    "Change column type": for_each_column(column_type, (0, 1, 2, 5)),
    "Aggregate/Group by": for_each_column(group_by, (False, True)),
    "Group by with column rename": for_each_column(group_and_name, ("count", "sum", "mean")),
    "Select or drop columns": for_each_column(select_columns, ("keep", "drop")),
    "Drop duplicates": for_each_column(in_box("column_choicebox")),
    "Drop missing values": for_each_column(in_box("column_choicebox")),
    "Unpivot / Melt wide to long format": for_each_column(in_box("fieldpicker")),
    "Pivot long to wide format": for_each_column(pivot, columns_of),
    "Change column order": for_each_column(move_columns, ((0, "Start of dataframe", None),
                                                          (1, "After the column", "itself"),
                                                          (0, "Before the column", "first"))),
    "Datetime attributes": for_each_column(date_parts),
    # daily fills (as they are, forward, linear) and calculations (count, sum, OHLC, mean, min, std, product);
    # an hourly linear fill, which puts new rows between every two of the frames' dates
    "Change datetime frequency": for_each_column(resample, tuple(("D", position) for position in (0, 1, 4, 5, 8, 9, 10,
                                                                                                   12, 16, 19))
                                                 + (("h", 4),)),
    "Bin column": for_each_column(bin_column, ("A fixed number of bins", "Fixed-interval bins", "Quantile bins")),
    "Label encoding": for_each_column(in_box("columns")),
    "One-hot encoding": for_each_column(in_box("fieldpicker")),
}


# ---------------------------------------------------------------- the window

class Session:
    """One window on one frame, its forms opened from the search and executed as the page does."""

    def __init__(self, df, timers):
        self.df = df
        self.timers = timers
        self.wrangler = create_ui_for_shellshow(df, symbols={"df": df}).wrangler
        self.side = self.wrangler.side_window_outlet
        self.problems = []

    def open(self, name):
        return open_offer(self.wrangler, name, self.timers)

    def close(self):
        """The window goes (as a cleared output closes it): the memory budget, checked at every step of
        every window of the kernel, no longer counts its history."""
        self.wrangler.grid.close()

    def look(self, what):
        """What the side panel shows must be words."""
        trace = raw_trace(shown_texts(self.side))
        if trace is not None:
            self.problems.append(f"{what}: {trace[:300]!r}")

    def names_kept_free(self, what, code):
        """Every name the step's code uses is one a result cannot be given: a frame bound under it would take it
        away from this code when it runs in the notebook."""
        for name in sorted(names_used(code)):
            if name_in_use(name) is None:
                self.problems.append(f"{what}: the code uses {name!r}, which a new dataframe may be named")

    def execute(self, what):
        """Click Execute; True when a step was recorded (whose code must give the window's frame)."""
        fk = self.wrangler.framekeeper
        button = execute_button(self.side)
        if button is None:
            self.look(what)
            return False
        steps = len(fk.transformations)
        page_click(button)
        self.timers()
        if len(fk.transformations) == steps:
            self.look(what)
            return False
        self.names_kept_free(what, fk.transformations[-1].result["code"])
        replayed = run_export(self.wrangler.code.text, "df", self.df)[fk.get_current_df_name()]
        try:
            assert_same_frame(replayed, fk.get_current_df())
        except AssertionError as error:
            self.problems.append(f"{what}: the code gives another frame: {error}")
        page_click(self.wrangler.undo_button)
        self.timers()
        return True


def names_used(code):
    """The names the step's ``code`` reads or binds beside its frames, where a frame of the notebook could stand
    (not the variables of its comprehensions and lambdas)."""
    import symtable

    def found(table, top):
        for symbol in table.get_symbols():
            if top or symbol.is_global():
                yield symbol.get_name()
        for child in table.get_children():
            yield from found(child, False)

    return set(found(symtable.symtable(code, "<step>", "exec"), True)) - {DF_OLD, DF_NEW}


def assert_same_frame(left, right):
    """``pd.testing.assert_frame_equal``, also for Arrow kinds pandas cannot compare (``string_view``, an interval
    of months, days and nanoseconds as duckdb's ``INTERVAL`` becomes): such columns compared as Arrow holds them."""
    try:
        pd.testing.assert_frame_equal(left, right)
    except NotImplementedError:
        import pyarrow as pa

        pd.testing.assert_index_equal(left.columns, right.columns)
        pd.testing.assert_index_equal(left.index, right.index)
        for position in range(left.shape[1]):
            ours, theirs = left.iloc[:, position], right.iloc[:, position]
            try:
                pd.testing.assert_series_equal(ours, theirs)
            except NotImplementedError:
                assert ours.dtype == theirs.dtype
                assert pa.array(ours).equals(pa.array(theirs)), f"column {left.columns[position]!r}"


# Cases that meet behaviours mended apart from this table: each fails until that mend is in, and passes after it
# (the mark goes).
MENDED_ELSEWHERE = {}


def case(name, frame):
    reason = MENDED_ELSEWHERE.get((name, frame))
    marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
    return pytest.param(name, frame, id=f"{name}-{frame}", marks=marks)


def cases():
    for name in [row[0] for row in TRANSFORMATIONS]:
        for frame in FRAMES:
            yield case(name, frame)


def prompt_timers(timers, monkeypatch):
    """``timers`` whose waiting starts the timers at once: a view's action deferred on a timer
    thread runs when its delay is over or when the case waits for it, whichever comes first.
    The case only waits once the page's message was handled, so the action still runs after
    the code that deferred it, as in a kernel; a case makes hundreds, whose fixed delays added
    up to a good part of its time."""
    import threading

    class Timer(threading.Timer):  # the recording timer of ``timers``
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.due = threading.Event()

        def run(self):
            self.due.wait(self.interval)
            if not self.finished.is_set():
                self.function(*self.args, **self.kwargs)
            self.finished.set()

        def cancel(self):
            super().cancel()
            self.due.set()

    monkeypatch.setattr(threading, "Timer", Timer)

    def wait(timeout=60):
        for timer in list(timers):
            getattr(timer, "due", threading.Event()).set()
        timers(timeout)

    return wait


@pytest.fixture
def window_on(timers, monkeypatch):
    """A window on the frame of the case (its name in FRAMES, or a frame), closed when the case ends."""
    sessions = []
    waited = prompt_timers(timers, monkeypatch)

    def make(frame):
        sessions.append(Session(FRAMES[frame]() if isinstance(frame, str) else frame, waited))
        return sessions[-1]

    yield make
    for made in sessions:
        made.close()


@pytest.mark.parametrize("name, frame", list(cases()))
def test_every_form_applies_or_says_why_in_words(name, frame, window_on, widget_library_log):
    session = window_on(frame)
    current = session.wrangler.framekeeper.get_current_df()
    typical = SETTINGS.get(name) if frame not in DEFAULTS_ONLY else None
    settings = [("defaults", None)] + (typical(current) if typical else [])
    form = None
    for label, setting in settings:
        if form is None:
            form = session.open(name)
            if form is None:
                session.look(f"{name} opened")
                break
        if setting is not None:
            try:
                setting(form)
            except NotOffered:
                continue
        if session.execute(f"{name}, {label}"):
            form = None  # the step closed the form, and Undo took the step back
    assert not session.problems, "\n".join(session.problems)
    assert not widget_library_log()


# ---------------------------------------------------------------- the side panel's views

def suggestions(session):
    """Text selected in each text column: the Suggestions view, and each form it opens, executed."""
    from conftest import browser_message
    from zandoro.grid._cells import column_kind
    from zandoro.arrow.kinds import TEXT, arrow_kind
    from zandoro.arrow.shown import shown_values_dtype

    wrangler, grid = session.wrangler, session.wrangler.grid
    df = wrangler.framekeeper.get_current_df()
    for position, column in enumerate(df.columns):
        dtype = df.iloc[:, position].dtype
        if column_kind(shown_values_dtype(dtype)) not in ("text", "object") and arrow_kind(dtype) != TEXT:
            continue
        value = first_value(df.iloc[:, position])
        text = str(value)[:1] if value is not None else "a"
        for suggestion in ("replace", "split_string", "contains"):
            browser_message(grid, {"type": "text_selected", "version": grid.data_version, "row": 0,
                                   "field": 1 + position, "text": text})
            session.timers()
            view = session.side._last_viewable
            if type(view).__name__ != "SuggestStringManipulation":
                session.look(f"text selected in {column!r}")
                continue
            button, _line = getattr(view, suggestion).children
            page_click(button)
            session.timers()
            session.execute(f"{suggestion} suggested for {column!r}")


def export(button, field, typed):
    """An export view: each of ``typed`` into its field (the first refused in words, the second taken),
    executed as the page clicks it."""
    def run(session):
        for text in typed:
            page_click(getattr(session.wrangler, button))
            view = session.side._last_viewable
            getattr(view, field).value = text
            page_click(view.execute_button)
            session.timers()
            session.look(f"{button} of {text!r}")
    return run


def export_to_variable(session):
    export("export_variable_button", "variable_input", ("class", "kept"))(session)
    if "kept" not in session.wrangler.framekeeper.symbols:
        session.problems.append("export to a variable bound nothing")


VIEWS = {"Suggestions": suggestions, "Export to variable": export_to_variable,
         "Export to CSV": export("export_csv_button", "file_name_input", (".", "kept.csv"))}


@pytest.mark.parametrize("view, frame", [case(view, frame) for view in VIEWS for frame in FRAMES])
def test_every_view_of_the_side_panel_acts_or_says_why_in_words(view, frame, window_on, tmp_path, monkeypatch,
                                                                widget_library_log):
    monkeypatch.chdir(tmp_path)
    session = window_on(frame)
    VIEWS[view](session)
    assert not session.problems, "\n".join(session.problems)
    assert not widget_library_log()


# ---------------------------------------------------------------- the history's words

def shop():
    """Sales with a time, texts, numbers and a rownames column, as read from a CSV file."""
    return pd.DataFrame({
        "rownames": [1, 2, 3, 4, 5, 6],
        "when": pd.date_range("2024-01-01", periods=6, freq="12h"),
        "region": ["north", "south", "north", "south", "north", "north"],
        "price": [1.0, 2.0, 1.0, 4.0, 5.0, 1.0],
        "qty": [3, 1, 3, 2, 2, 3],
    })


def drop_duplicates_on(columns):
    def choose(form):
        if columns is not None:
            form.column_choicebox.value = columns
    return choose


def bin_into(kind, **typed):
    def choose(form):
        pick(form.column_selector, "price")
        pick(form.binning_type, kind)
        for field, text in typed.items():
            getattr(form.bin_provider, field).value = text
    return choose


def binned_into_intervals(form):
    pick(form.column_selector, "price")
    pick(form.binning_type, "Custom, named intervals")
    (row,) = form.bin_provider.get_selectors()
    row.from_.value, row.to_.value, row.label.value = "0", "10", "<cheap>"
    form.new_column_name_input.value = "price"


def group_by(merge):
    def choose(form):
        pick(form.groupby_columns, ["region"])
        first, = form.aggregation_section.get_selectors()
        pick(first.aggregation_dropdown, ["sum", "mean"])
        first.fieldpicker.value = ["price", "qty"]
        form.aggregation_section.add_selector_button.click()
        second = form.aggregation_section.get_selectors()[-1]
        pick(second.aggregation_dropdown, ["size"])
        second.fieldpicker.value = ["[Numeric columns]"]
        pick(form.merge_result, merge)
    return choose


def resample_to(amount, unit, calculation):
    def choose(form):
        pick(form.datetime_column, "when")
        form.frequency_amount.value = amount
        pick(form.frequency_type, unit)
        form.calculation_dropdown.value = calculation
    return choose


# (form, how it is set, the history row it gives); the first rows of Drop duplicates read
# "based on Index(['rownames', 'when', ...], dtype='str')", Bin and Group by said only their names
DESCRIBED = [
    ("Drop duplicates", drop_duplicates_on(None), "<b>Drop duplicates</b> based on [All columns]"),
    ("Drop duplicates", drop_duplicates_on(["region", "price"]), "<b>Drop duplicates</b> based on ['region', 'price']"),
    ("Drop duplicates", drop_duplicates_on(["[Numeric columns]"]),
     "<b>Drop duplicates</b> based on ['rownames', 'price', 'qty']"),
    ("Bin column", bin_into("A fixed number of bins", number_of_bins="4"),
     "<b>Bin column</b> 'price' into 4 bins of equal width as 'price_binned'"),
    ("Bin column", bin_into("Fixed-interval bins", bin_width=" 2 ", min_value="0", max_value="6"),
     "<b>Bin column</b> 'price' into bins of width 2 from 0 to 6 as 'price_binned'"),
    ("Bin column", bin_into("Quantile bins", number_of_quantiles="2"),
     "<b>Bin column</b> 'price' into 2 quantile bins as 'price_binned'"),
    ("Bin column", binned_into_intervals, "<b>Bin column</b> 'price' into the intervals &lt;cheap&gt;"),
    ("Aggregate/Group by", group_by(False),
     "<b>Group by</b> region <b>and aggregate</b> sum, mean of price, qty; size of rownames, price, qty"),
    ("Aggregate/Group by", group_by(True),
     "<b>Add new column(s)</b> based on <b>Group by</b> region <b>and aggregate</b> sum, mean of price, qty; "
     "size of rownames, price, qty"),
    ("Change datetime frequency", resample_to("2", "D", "mean()"),
     "Change datetime frequency of 'when' to 2 Day(s) with Mean/Average (AGG): Mean/Average (AGG) leaves out the "
     "column <b>region</b>, whose values it cannot calculate."),
]


def rows_after_step(session, name, choose):
    """The history's rows once the form ``name``, set by ``choose``, is executed as the page clicks it."""
    form = session.open(name)
    choose(form)
    page_click(execute_button(session.side))
    session.timers()
    return session.wrangler.history_panel._rows.rows


@pytest.mark.parametrize("name, choose, row", DESCRIBED)
def test_a_history_row_says_what_the_user_chose(name, choose, row, window_on):
    session = window_on(shop())
    assert rows_after_step(session, name, choose) == [row], session.problems or shown_texts(session.side)


def test_a_second_change_of_datetime_frequency_says_what_it_did(window_on):
    """The second step found every column calculated and its row said "Change datetime frequency" alone."""
    session = window_on(shop()[["when", "price", "qty"]])
    for amount, unit, calculation in [("", "h", "asfreq()"), ("1", "D", "sum()")]:
        resample_to(amount, unit, calculation)(session.open("Change datetime frequency"))
        page_click(execute_button(session.side))
        session.timers()
    assert session.wrangler.history_panel._rows.rows == [
        "Change datetime frequency of 'when' to 1 Hour(s) with Keep values and fill with missings (FILL)",
        "Change datetime frequency of 'when' to 1 Day(s) with Sum (AGG)"]
