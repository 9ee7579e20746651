"""Odd frames a user reaches in a few clicks (a float16 column is one "To Float (16-bit)" away, a sparse one a step
away), each form driven through its widgets in the window as the page drives it, beside the same form on the
counterpart column a user usually has: the odd column takes the step or is refused in words, never with a trace,
while the counterpart applies.  A step that applies replays from the code the window exports."""

import numpy as np
import pandas as pd
import pytest

from conftest import browser_message
from manager_fakes import run_export
from window_support import execute_button, open_offer, page_click, raw_trace, shown_texts
from zandoro.wrangler import create_ui_for_shellshow

pa = pytest.importorskip("pyarrow")

HALF = np.float16
NOT_UTF8 = [b"\xff\xfe", b"ab", None, b"\xc3("]  # bytes read raw from a file in another encoding
UTF8 = [b"\xc3\xa9t\xc3\xa9", b"ab", None, b"x y"]


class Window:
    """A window on ``df``; ``run(name, setting)`` opens the form ``name`` from the search, sets it and clicks
    Execute: the recorded frame (replayed equal from the exported code), or the words the side panel shows."""

    def __init__(self, df, timers):
        self.df, self.timers = df, timers
        self.wrangler = create_ui_for_shellshow(df, symbols={"df": df}).wrangler
        self.side = self.wrangler.side_window_outlet

    def run(self, name, setting):
        form = open_offer(self.wrangler, name, self.timers)
        assert form is not None, shown_texts(self.side)
        setting(form)
        fk = self.wrangler.framekeeper
        page_click(execute_button(self.side))
        self.timers()
        shown = shown_texts(self.side)
        assert raw_trace(shown) is None, raw_trace(shown)
        if not fk.transformations:
            return Refused(" ".join(shown))
        result = fk.get_current_df()
        replayed = run_export(self.wrangler.code.text, "df", self.df)[fk.get_current_df_name()]
        pd.testing.assert_frame_equal(replayed, result)
        return Applied(result, fk.transformations[-1].result["description"], form)

    def close(self):
        self.wrangler.grid.close()


class Refused(str):
    pass


class Applied:
    def __init__(self, frame, description, form):
        self.frame, self.description, self.form = frame, description, form


@pytest.fixture
def window(timers):
    made = []

    def open_window(df):
        made.append(Window(df, timers))
        return made[-1]

    yield open_window
    for each in made:
        each.close()


# ---------------------------------------------------------------- what a user sets

def moved(columns, position, anchor):
    def setting(form):
        form.fieldpicker.value = columns
        form.position_selector.type_dropdown.value = position
        form.position_selector.column_dropdown.value = anchor
    return setting


def pivoted(variable, value):
    def setting(form):
        form.variable_dropdown.value = variable
        form.value_dropdown.value = value
    return setting


def grouped(key, function, column):
    def setting(form):
        form.groupby_columns.value = [key]
        (row,) = form.aggregation_section.get_selectors()
        row.aggregation_dropdown.value = function
        row.column_dropdown.value = column
        row.new_column_name.value = "result"
    return setting


def binned(column):
    def setting(form):
        form.column_selector.value = column
        form.binning_type.value = "A fixed number of bins"
        form.bin_provider.number_of_bins.value = "2"
    return setting


def set_where_n_above_1(column, typed):
    def setting(form):
        form.condition_section.test_select_column("n")
        (row,) = form.condition_section.get_selectors()
        row.condition_dropdown.value = ">"
        row.condition.formula_input.value = "1"
        form.target_column_dropdown.value = column
        form.positive_value_selector.type_dropdown.value = "non-string value"
        form.positive_value_selector.value_input.value = typed
    return setting


def to_string(column):
    def setting(form):
        form.column_selector.value = column
        form.dtype_selector.dropdown.value = "string"
    return setting


def choose(box, label):
    """Pick an option by its label, as the page reports a user's choice."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": [label]})


def resampled(frequency, calculation):
    def setting(form):
        choose(form.datetime_column, "day")
        choose(form.frequency_type, frequency)
        choose(form.calculation_dropdown, calculation)
    return setting


def frame(**columns):
    return lambda: pd.DataFrame(columns)


def with_column(name, values):
    """A frame of a key, a number n and the column ``name``."""
    return frame(key=["a", "b", "a", "b"], n=[1, 2, 3, 4], **{name: values})


def arrow_bytes(values, width=None):
    kind = pa.binary(width) if width else pa.binary()
    return pd.array(pa.array(values, kind), dtype=pd.ArrowDtype(kind))


WORDS_16 = "16-bit floats (float16), which pandas cannot take for this step"
COMPLEX = [1 + 2j, 3 - 1j, 0j, 2 + 2j]

# id: (form, odd frame, its counterpart (None: counterpart_of), setting, the counterpart's setting (None: the
# same), the words that refuse the odd frame (None: it applies))
CASES = {
    "move the only column after itself": (
        "Change column order", frame(n=[3, 1, 2]), frame(n=[3, 1, 2], m=[1, 1, 1]),
        moved(["n"], "After the column", "n"), moved(["n"], "After the column", "m"),
        "Every column of the dataframe is to be moved"),
    "move two columns before one of them": (
        "Change column order", frame(a=[1], b=[2], c=[3]), frame(a=[1], b=[2], c=[3]),
        moved(["a", "b"], "Before the column", "b"), moved(["a", "b"], "Before the column", "c"),
        "Please choose a column that is not moved"),
    "pivot: float16 as the new columns": (
        "Pivot long to wide format", frame(row=[1, 1, 2, 2], half=np.array([0.5, 1.5] * 2, HALF), v=[1.0, 2, 3, 4]),
        None, pivoted("half", "v"), None, WORDS_16),
    "pivot: float16 as the rows": (
        "Pivot long to wide format", frame(half=np.array([0.5, 0.5, 1.5, 1.5], HALF), key=["a", "b"] * 2,
                                           v=[1.0, 2, 3, 4]),
        None, pivoted("key", "v"), None, WORDS_16),
    "pivot: float16 as the values, a cell left empty": (
        "Pivot long to wide format", frame(row=[1, 1, 2], key=["a", "b", "a"], half=np.array([1, 2, 3], HALF)),
        None, pivoted("key", "half"), None, WORDS_16),
    "group by float16": (
        "Group by with column rename", with_column("half", np.array([0.5, 1.5, 0.5, 1.5], HALF)), None,
        grouped("half", "sum", "n"), None, WORDS_16),
    "bin float16": (
        "Bin column", with_column("half", np.array([0.5, 1.5, 2.5, 3.5], HALF)), None, binned("half"), None,
        WORDS_16),
    "set values into a sparse column": (
        "Set values", with_column("s", pd.arrays.SparseArray([0.0, 0.0, 1.5, 0.0])), None,
        set_where_n_above_1("s", "9"), None, "is sparse (<b>Sparse[float64, nan]</b>), and pandas writes no value"),
    "group count of a sparse column": (
        "Group by with column rename", with_column("s", pd.arrays.SparseArray([0.0, np.nan, 1.5, 0.0])), None,
        grouped("key", "count", "s"), None, None),
    **{f"group {function} of complex numbers": (
        "Group by with column rename", with_column("z", np.array(COMPLEX)), None, grouped("key", function, "z"), None,
        "holds complex numbers, of which") for function in ("min", "max", "first", "idxmax", "prod", "median", "std")},
    "group sum of complex numbers": (
        "Group by with column rename", with_column("z", np.array(COMPLEX)), None, grouped("key", "sum", "z"), None,
        None),
    **{f"to String: {kind} not UTF-8": (
        "Change column type", with_column("raw", values(NOT_UTF8)), with_column("raw", values(UTF8)), to_string("raw"),
        None, "holds bytes that are not UTF-8 texts, e.g. b")
       for kind, values in [("bytes", lambda v: pd.Series(v, dtype=object)), ("Arrow binary", arrow_bytes),
                            ("a categorical of bytes", pd.Categorical)]},
    "to String: fixed-size Arrow binary not UTF-8": (
        "Change column type", with_column("raw", arrow_bytes([b"\xff\xfe", b"ab", None, b"ab"], 2)),
        with_column("raw", arrow_bytes([b"\xc3\xa9", b"ab", None, b"ab"], 2)), to_string("raw"), None,
        "holds bytes that are not UTF-8 texts"),
    "pivot: bytes not UTF-8 as the new columns": (
        "Pivot long to wide format", frame(row=[1, 1, 2, 2], raw=pd.Series([b"\xff", b"ab"] * 2, dtype=object),
                                           v=[1.0, 2, 3, 4]),
        frame(row=[1, 1, 2, 2], raw=pd.Series([b"\xc3\xa9", b"ab"] * 2, dtype=object), v=[1.0, 2, 3, 4]),
        pivoted("raw", "v"), None, None),
    "pivot: fixed-size Arrow binary not UTF-8 as the new columns": (
        "Pivot long to wide format", frame(row=[1, 1, 2, 2], raw=arrow_bytes([b"\xff\xfe", b"ab"] * 2, 2),
                                           v=[1.0, 2, 3, 4]),
        frame(row=[1, 1, 2, 2], raw=arrow_bytes([b"\xc3\xa9", b"ab"] * 2, 2), v=[1.0, 2, 3, 4]),
        pivoted("raw", "v"), None, None),
}

def counterpart_of(df):
    """The frame with each odd column as its usual counterpart: float16 as float32, sparse as dense, complex
    numbers as their real parts."""
    usual = df.copy()
    for name, dtype in df.dtypes.items():
        if dtype == HALF:
            usual[name] = df[name].astype("float32")
        elif isinstance(dtype, pd.SparseDtype):
            usual[name] = df[name].sparse.to_dense()
        elif pd.api.types.is_complex_dtype(dtype):
            usual[name] = df[name].to_numpy().real
    return usual


@pytest.mark.parametrize("case", CASES)
def test_an_odd_column_takes_the_step_or_says_why_in_words_and_its_counterpart_takes_it(case, window):
    name, odd, usual, setting, usual_setting, words = CASES[case]
    odd_frame = odd()
    outcome = window(odd_frame).run(name, setting)
    if words is None:
        assert isinstance(outcome, Applied), outcome
    else:
        assert isinstance(outcome, Refused) and words in outcome, outcome
    usual_frame = usual() if usual else counterpart_of(odd_frame)
    assert isinstance(window(usual_frame).run(name, usual_setting or setting), Applied)


def has_value(first):
    def setting(form):
        form.condition_section.test_select_column("cats")
        (row,) = form.condition_section.get_selectors()
        row.condition_dropdown.value = "has value(s)"
        group = row.condition.selector_group
        group.value = [group.options[0]["value"]] if first else []
    return setting


@pytest.mark.parametrize("categories, offered_texts", [([b"\xff", b"a", None, b"a"], False),  # bytes, not UTF-8
                                                       (["\xff", "a", None, "a"], True)])  # its counterpart: texts
def test_filter_on_categories_of_bytes_offers_their_values_and_no_text_condition(categories, offered_texts, window):
    """"contains" on a categorical of bytes stopped with "Cannot use .str.contains with values of inferred dtype
    'bytes'": categories of bytes get the conditions of categories, whose values filter them."""
    df = with_column("cats", pd.Categorical(categories))()
    shown = window(df)
    form = open_offer(shown.wrangler, "Filter rows", shown.timers)
    form.condition_section.test_select_column("cats")
    (row,) = form.condition_section.get_selectors()
    labels = {option["value"] for option in row.condition_dropdown.options}
    assert ("contains" in labels) is offered_texts and "has value(s)" in labels
    form.outlet.hide()
    outcome = shown.run("Filter rows", has_value(True))
    assert isinstance(outcome, Applied) and list(outcome.frame["n"]) == [2, 4]  # the rows of the first value, a


# What the resampling note and the step's description say of a column left out.
def left_out(column, calculation):
    return f"{calculation} leaves out the column <b>{column}</b>, whose values it cannot calculate."


FILL = "Interpolate linearly (FILL)"
DAYS = pd.date_range("2024-01-01", periods=4, freq="2D")
DECIMALS = pd.array([1, 2, None, 4], dtype=pd.ArrowDtype(pa.decimal128(10, 2)))


# (frequency, calculation, the odd column, its counterpart, whether the calculation leaves the odd column out)
@pytest.mark.parametrize("frequency, calculation, odd, usual, leaves_out", [
    # upsampling puts new rows between the dates: numpy's booleans would become objects there
    ("Hour(s)", FILL, np.array([True, False, True, False]), [1.0, 0.0, 1.0, 0.0], True),
    ("Day(s)", FILL, np.array([True, False, True, False]), [1.0, 0.0, 1.0, 0.0], True),
    ("Day(s)", FILL, pd.arrays.SparseArray([0.0, 0.0, 1.5, 0.0]), [0.0, 0.0, 1.5, 0.0], False),
    ("Week(s)", "Count non-missing values (AGG)", pd.arrays.SparseArray([0.0, np.nan, 1.5, 0.0]),
     [0.0, np.nan, 1.5, 0.0], False),
    ("Week(s)", "Standard deviation - std (AGG)", np.array(COMPLEX), [1.0, 3.0, 0.0, 2.0], True),
    ("Week(s)", "Median (AGG)", np.array(COMPLEX), [1.0, 3.0, 0.0, 2.0], True),
    ("Week(s)", "First value (AGG)", np.array(COMPLEX), [1.0, 3.0, 0.0, 2.0], True),
    ("Week(s)", "Mean/Average (AGG)", np.array(COMPLEX), [1.0, 3.0, 0.0, 2.0], False),
    ("Day(s)", FILL, DECIMALS, [1.0, 2.0, np.nan, 4.0], True),
    ("Week(s)", "OHLC - Open High Low Close (AGG)", DECIMALS, [1.0, 2.0, np.nan, 4.0], True),
])
def test_a_new_frequency_calculates_an_odd_column_or_says_it_leaves_it_out(frequency, calculation, odd, usual,
                                                                             leaves_out, window):
    """Interpolating a frame with a numpy bool column to a finer frequency stopped with a TypeError and a trace
    (and the note said nothing of the column); sparse columns were neither counted nor interpolated; complex
    numbers gave the std and median of their real parts.  The counterpart column is calculated."""
    for values, odd_column in ((odd, True), (usual, False)):
        df = pd.DataFrame({"day": DAYS, "x": [1.0, 2.0, 3.0, 4.0], "c": values})
        outcome = window(df).run("Change datetime frequency", resampled(frequency, calculation))
        assert isinstance(outcome, Applied), outcome
        dropped = odd_column and leaves_out
        said = left_out("c", calculation)
        assert (outcome.form.calculation_note.value == said) is dropped
        assert (said in outcome.description) is dropped
        assert any(str(name).startswith("c") for name in outcome.frame.columns) is not dropped


@pytest.mark.parametrize("kind", [pa.string_view(), pa.string()])  # polars' IPC texts, and their counterpart
def test_export_to_csv_writes_texts_of_string_view_as_their_counterpart_does(kind, window, tmp_path, monkeypatch):
    """Export to CSV of a frame polars wrote to an IPC file stopped with "Function 'array_filter' has no kernel
    matching input types (string_view, bool)"."""
    monkeypatch.chdir(tmp_path)
    df = pd.DataFrame({"t": pd.array(pa.array(["a b", None, "c"], kind), dtype=pd.ArrowDtype(kind)), "n": [1, 2, 3]})
    shown = window(df)
    page_click(shown.wrangler.export_csv_button)
    view = shown.side._last_viewable
    view.file_name_input.value = "kept.csv"
    page_click(view.execute_button)
    shown.timers()
    assert raw_trace(shown_texts(shown.side)) is None
    assert (tmp_path / "kept.csv").read_text() == "t,n\na b,1\n,2\nc,3\n"
