"""What the tests of the change of data type share: the forms and presets,
the messages of every refusal, and the checks of a step's outcome and of the code a
message advises."""

import ast
import html
import re

import numpy as np
import pandas as pd

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD
from zandoro.transformations import kindshift as ks
from conftest import FakeTransformation, browser_message
from manager_fakes import FakeOutlet
from step_support import Session, plain, refused_as

P = DF_OLD


def manager(df):
    return DfManager(df, {"df": df}, df_name="df")


def pick(box, *labels):
    """The user picks options of a choice box in the browser."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def enter(text_widget):
    browser_message(text_widget._input, {"type": "on_press_enter"})


class Section:
    """An option section that answers a fixed keyword map."""

    def __init__(self, **kwargs):
        self.kwargs = kwargs

    def get_kwargs(self):
        return dict(self.kwargs)


def options(box):
    return [(option["label"], option["value"]) for option in box.options]


def selector(df, column, target=None, transformation=None):
    transformation = transformation or FakeTransformation(df)
    return ks.DtypeSelector(transformation, df, column, target_dtype=target, focus_after_init=False)


PRESETS = [
    # class, target key, window title, bold target label
    (ks.ToIntegerTransformer, "int64", "To Integer", "Integer"),
    (ks.ToInteger32Transformer, "int32", "To Integer (32-bit)", "Integer (32-bit)"),
    (ks.ToInteger16Transformer, "int16", "To Integer (16-bit)", "Integer (16-bit)"),
    (ks.ToInteger8Transformer, "int8", "To Integer (8-bit)", "Integer (8-bit)"),
    (ks.ToUnsignedIntegerTransformer, "uint64", "To Unsigned Integer", "Unsigned integer (64-bit)"),
    (ks.ToUnsignedInteger32Transformer, "uint32", "To Unsigned Integer (32-bit)", "Unsigned integer (32-bit)"),
    (ks.ToUnsignedInteger16Transformer, "uint16", "To Unsigned Integer (16-bit)", "Unsigned integer (16-bit)"),
    (ks.ToUnsignedInteger8Transformer, "uint8", "To Unsigned Integer (8-bit)", "Unsigned integer (8-bit)"),
    (ks.ToFloatTransformer, "float64", "To Float", "Float"),
    (ks.ToFloat32Transformer, "float32", "To Float (32-bit)", "Float (32-bit)"),
    (ks.ToFloat16Transformer, "float16", "To Float (16-bit)", "Float (16-bit)"),
    (ks.ToBoolTransformer, "bool", "To Boolean", "Boolean"),
    (ks.ToCategoryTransformer, "category", "To Category", "Categorical/Factor"),
    (ks.ToStringTransformer, "string", "To String", "String/Text"),
    (ks.ToObjectTransformer, "object", "To Object", "Object"),
    (ks.ToDatetimeTransformer, "datetime64[ns]", "To Datetime", "Datetime"),
    (ks.ToTimedeltaTransformer, "timedelta64[ns]", "To Timedelta", "Timedelta"),
]


PRESET_OF = {key: cls for cls, key, _, _ in PRESETS}


def is_target_dtype(dtype, target, had_na):
    if target == "string":
        return isinstance(dtype, pd.StringDtype)
    if target == "datetime64[ns]":
        return pd.api.types.is_datetime64_any_dtype(dtype)  # any unit; a time zone stays
    if target == "timedelta64[ns]":
        return dtype.kind == "m"
    if target in ("int64", "int32", "int16", "int8") and had_na:
        return str(dtype) == target.capitalize()  # the nullable integer type
    return str(dtype) == target


def range_message(column, target, bounds, examples):
    return (f"Column <b>{column}</b> holds values outside the range of {target} ({bounds}), e.g. {examples}.<br>"
            "Converting them would change their values. Please choose a data type that holds them.")


def words_message(column, target, examples):
    return (f"Column <b>{column}</b> holds values that are not numbers, e.g. {examples}.<br>"
            f"Only numbers can be converted to {target}.")


def fraction_message(column, target, examples):
    return (f"Column <b>{column}</b> holds numbers with a fractional part, e.g. {examples}.<br>"
            f"They cannot be converted to {target} as they are. Please round them first, or choose Float, which "
            "keeps the fractions.")


def whole_message(column, target, examples):
    return (f"Column <b>{column}</b> holds whole numbers that {target} cannot hold exactly, e.g. {examples}.<br>"
            "Converting them would change their values. Please choose Float, which holds every whole number of up "
            "to 15 digits exactly.")


def integer_kept_message(column, target, examples):
    """Float rounds these whole numbers too: the advice is an integer type."""
    return (f"Column <b>{column}</b> holds whole numbers that {target} cannot hold exactly, e.g. {examples}.<br>"
            "Converting them would change their values. Float cannot hold all of them exactly either (it rounds "
            "whole numbers beyond 9007199254740992). Please keep them in an integer type.")


def tiny_message(column, target, examples):
    return (f"Column <b>{column}</b> holds numbers too close to 0 for {target}, e.g. {examples}.<br>Converting them "
            "would turn them into 0 or change them by more than 1 %. Please choose Float, which holds them.")


def missing_message(column, target, rows):
    return (f"Column <b>{column}</b> holds missing values, e.g. in {rows}.<br>{target} cannot hold missing "
            "values. Please drop or fill them first, or choose Integer, which keeps them.")


def written_message(column, target, examples):
    return (f"Column <b>{column}</b> holds whole numbers in a written form that {target} cannot read, e.g. "
            f"{examples}.<br>Please convert the column to Float first.")


def times_message(column, kind, target, examples):
    return (f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>They cannot be converted to {target}. "
            "Please choose Integer, which gives their whole numbers.")


def missing_times_message(column, kind, target, rows):
    return (f"Column <b>{column}</b> holds missing {kind}, e.g. in {rows}.<br>{target} cannot hold them. "
            "Please drop or fill them first.")


INT8, UINT8 = "Integer (8-bit)", "Unsigned integer (8-bit)"


DAYS = pd.to_datetime(["2021-01-01", "2021-01-02"])


DAY = "Timestamp('2021-01-01 00:00:00')"


INT64_BOUNDS = "-9223372036854775808 to 9223372036854775807"


# Long columns are judged block by block on their buffer, and a refusal names
# the first refused rows without a mask over the column: the examples are the
# first rows concerned, in order, wherever the blocks begin and end; the advice
# still sees a value far down the column.
LONG = 3 * 4096 + 100


def long_column(fill, at, dtype=None):
    """A column of LONG values ``fill`` with the values of ``at`` (row: value) set."""
    values = np.full(LONG, fill, dtype=dtype or np.asarray([fill]).dtype)
    values = values.astype(object) if dtype == object else values
    for row, value in at.items():
        values[row] = value
    return values


def converted_or_refused(form, outcome):
    """The frame after the form converted column ``n`` to the values ``outcome``; or,
    where ``outcome`` is a message, None once the form refused with it, raised and
    shown, recording nothing."""
    m = form.framekeeper
    if refused_as(form, outcome):
        assert form.result is None
        form.outlet = FakeOutlet()
        assert form.execute() is False and m.transformations == []
        return None
    assert form.execute()
    result = m.get_current_df()
    assert [None if pd.isna(v) else v for v in result["n"]] == outcome
    return result


def unread_dates_message(column, examples):
    return (f"Column <b>{column}</b> holds values that cannot be read as dates and times, e.g. {examples}.<br>"
            "Without a format, every value is read in the format of the first one. Please type the format of the "
            "dates, or drop or fix these values first.")


def format_message(column, form, examples):
    return (f"Column <b>{column}</b> holds values that do not match the format <b>{form}</b>, e.g. {examples}.<br>"
            "Please type the format of the dates, or drop or fix these values first.")


def unread_durations_message(column, examples):
    return (f"Column <b>{column}</b> holds values that cannot be read as durations, e.g. {examples}.<br>"
            "Only durations such as '1 day' or '02:30:00' can be converted to Timedelta.")


def kind_message(column, kind, target, examples):
    return f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>They cannot be converted to {target}."


def failed_message(column, target, reason):
    return f"Column <b>{column}</b> cannot be converted to {target}: {reason}"


def whole_dates_message(column, examples, yyyymmdd, kind="whole numbers"):
    """``yyyymmdd``: True offers the format, "Integer" first a conversion to Integer, False asks for a format."""
    advice = {
        True: "They read as dates written yyyymmdd: please type the format <b>%Y%m%d</b>.",
        "Integer": "They read as dates written yyyymmdd: please convert the column to Integer first, then to "
                   "Datetime with the format <b>%Y%m%d</b>.",
        False: "Please type the format of the dates they write (such as <b>%Y%m%d</b> or <b>%Y</b>); numbers of "
               "seconds or days since a date need pd.to_datetime with their unit, in your own code.",
    }[yyyymmdd]
    return (f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>Without a format, Datetime would read "
            f"them as nanoseconds since 1970-01-01. {advice}")


def numbers_timed_message(column, examples, code=None):
    """``code``: the advised code, by default the one for a column of numbers; "" where none runs."""
    head = (f"Column <b>{column}</b> holds numbers, e.g. {examples}.<br>Timedelta would read them as nanoseconds, "
            "and this form has no unit. Please convert them in your own code with ")
    if code == "":
        return head + "pd.to_timedelta and their unit (unit='s', 'min', 'h' or 'D')."
    code = code or f"pd.to_timedelta(df[{column!r}], unit='s')"
    return head + f"their unit, such as <b>{code}</b> (or 'min', 'h', 'D')."


def float16_categories_message(column, examples):
    return (f"Column <b>{column}</b> holds Float (16-bit) numbers, e.g. {examples}.<br>They cannot be converted to "
            "Categorical/Factor directly. Please convert the column to Float (32-bit) first, which holds them "
            "exactly.")


DAYS_1958 = [pd.Timestamp("1958-03-29"), pd.Timestamp("1958-04-05")]


def texts_truth_message(column, examples, code=None, partial=False, guessed=None):
    """``code``: the mapping advised, None where none is offered; ``guessed``: the
    texts (as shown) whose truth the mapping only guesses."""
    advice = "Please map its values to True and False in your own code"
    if code is not None:
        advice += f", such as <b>{code}</b>" + (", with its other values too" if partial else "")
    guess = ""
    if guessed:
        guess = f" This mapping only guesses what {guessed} stand{'s' if ', ' not in guessed else ''} for: please check it."
    return (f"Column <b>{column}</b> holds texts, e.g. {examples}.<br>Boolean would turn every text that is not "
            f"empty into True. {advice}.{guess}")


def truthless_message(column, kind, examples):
    return (f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>They have no truth value: Boolean takes only "
            "booleans and numbers (0 as False, every other number as True). Please work out True and False from them "
            "in your own code, such as with a comparison.")


def time_zones_message(column, examples, code=None):
    """``code``: the code advised, by default the one that reads the column in UTC."""
    code = code or f"pd.to_datetime(df[{column!r}], utc=True)"
    return (f"Column <b>{column}</b> holds dates and times in more than one time zone, e.g. {examples}.<br>Datetime "
            f"keeps one time zone for a column. Please convert them in your own code with <b>{code}</b>, which gives "
            "them all in UTC.")


def missing_truth_message(column, rows, becomes, code=None):
    """``becomes``: what the cast makes of them, None where they have no truth value."""
    outcome = ("They have no truth value and cannot be converted to Boolean." if becomes is None
               else f"Boolean has no missing values: they would become {becomes}.")
    advice = "Please drop or fill them first"
    if code is not None:
        numbers = " (0 as False, other numbers as True)" if code.endswith(".ne(0)") else ""
        advice += f", or keep them missing{numbers} with <b>{code}</b> in your own code"
    return f"Column <b>{column}</b> holds missing values, e.g. in {rows}.<br>{outcome} {advice}."


KEEP_NUMBERS = "df['n'].astype('Float64').ne(0)"


KEEP_BOOLEANS = "df['n'].astype('boolean')"


def applied_or_refused(values, target, outcome):
    """Converts column ``n`` of a frame with ``values`` to ``target``: refused with the
    message ``outcome``, or applied to the values ``outcome`` with the exported code,
    run on the original frame, giving the window's frame."""
    df = pd.DataFrame({"n": values, "other": range(len(values))})
    session = Session(df)
    form = session.open(PRESET_OF[target], column="n")
    if refused_as(form, outcome):
        return
    result = session.apply(form)
    assert plain(result["n"]) == outcome
    pd.testing.assert_series_equal(result["other"], df["other"])


def complex_message(column, target, examples):
    return (f"Column <b>{column}</b> holds complex numbers, e.g. {examples}.<br>{target} would keep only their real "
            "parts. Please keep them as they are, or take the part you need in your own code first.")


def fractions_message(column, target, examples, advised=True):
    advice = ("Please turn them into floats in your own code first"
              + (f", such as <b>pd.to_numeric(df[{column!r}].map(float, na_action='ignore'))</b>." if advised
                 else "."))
    return (f"Column <b>{column}</b> holds fractions, e.g. {examples}.<br>{target} does not read them as numbers. "
            + advice)


def bytes_message(column, target, examples):
    return (f"Column <b>{column}</b> holds bytes, e.g. {examples}.<br>Only numbers and texts can be converted to "
            f"{target}. Please convert the column to String/Text first, which reads them as texts.")


def unread_message(column, target, examples):
    """Float makes missing values of texts that are no numbers, but of nothing else."""
    return (f"Column <b>{column}</b> holds values that are neither numbers nor texts, e.g. {examples}.<br>Only numbers "
            f"and texts can be converted to {target}, which would make these missing values. Please take the numbers "
            "you need out of them in your own code first.")


def no_numbers_message(column, kind, target, examples, advice=""):
    return (f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>They are no numbers and cannot be converted "
            f"to {target}.{advice}")


def objects(*values):
    return pd.Series(list(values), dtype=object)


F32, F16 = "Float (32-bit)", "Float (16-bit)"


STAMP = "Timestamp('2021-01-01 00:00:00')"


AS_DATETIME = " Please convert the column to Datetime first."


INTEGER_TARGETS = ["int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8"]


BEYOND_FLOATS = str(2**53 + 1)  # the first whole number that float64 rounds


def beyond_floats_message(column, target, examples, among):
    return (f"Column <b>{column}</b> holds whole numbers beyond 9007199254740992, e.g. {examples}{among}.<br>{target} "
            "would read them all as floats here, which round such whole numbers. Please write every value as a whole "
            "number or a text of its digits first.")


def nat_message(column, target, rows, advised=True):
    advice = (f"such as <b>df[{column!r}].where(df[{column!r}].notna(), None)</b> in your own code." if advised
              else "(None) first.")
    return (f"Column <b>{column}</b> holds NaT, the missing value of dates and durations, e.g. in {rows}.<br>{target} "
            f"keeps only missing numbers. Please make them missing numbers {'first, ' if advised else ''}{advice}")


ADVICE = re.compile(r"<b>((?:df\[|pd\.).*?)</b>")


def check_advice(column, code):
    """Runs ``code`` on ``column`` (named "n") as the user's own cell would, with df
    bound, and checks that it gives what its message says."""
    df = pd.DataFrame({"n": column})
    original = df.copy(deep=True)
    result = eval(code, {"df": df, "pd": pd, "np": np})  # noqa: S307 - the advised code is under test
    pd.testing.assert_frame_equal(df, original)  # it leaves the frame as it is
    assert isinstance(result, pd.Series) and len(result) == len(column)
    values = list(df["n"])
    missing = [pd.isna(v) if not isinstance(v, list) else False for v in values]
    assert [bool(pd.isna(v)) for v in result] == missing or ".map({" in code  # missing values stay missing
    if ".map({" in code:
        # With missing values the mapping keeps them missing, as a boolean column.
        kept_missing = code.endswith(").astype('boolean')")
        if kept_missing:
            assert str(result.dtype) == "boolean"
            code = code[:-len(".astype('boolean')")]
            assert all(pd.isna(t) for t, m in zip(result, missing) if m)
        else:
            assert not any(missing)  # a mapping without the cast is offered only where nothing is missing
        mapping = ast.literal_eval(code[code.index(".map(") + 5:-1])
        for value, truth in zip(values, result):
            if isinstance(value, list):
                continue
            if pd.isna(value):
                assert pd.isna(truth)
            elif value in mapping:
                assert truth is mapping[value] or truth == mapping[value] and isinstance(truth, (bool, np.bool_))
            else:
                assert pd.isna(truth)
    elif code.endswith(".astype('boolean')") or code.endswith(".ne(0)"):
        assert str(result.dtype) == "boolean"
        assert [bool(t) for t, m in zip(result, missing) if not m] == [bool(v) for v, m in zip(values, missing)
                                                                       if not m]
    elif code.startswith("pd.to_datetime(") and code.endswith(", utc=True)"):
        assert str(result.dtype).endswith(", UTC]")
        assert [t for t, m in zip(result, missing) if not m] == [
            pd.Timestamp(v).tz_convert("UTC") for v, m in zip(values, missing) if not m]
    elif code.startswith("pd.to_timedelta("):
        assert result.dtype.kind == "m"
        assert [t for t, m in zip(result, missing) if not m] == [
            pd.Timedelta(seconds=float(str(v).replace(",", ""))) for v, m in zip(values, missing) if not m]
    elif ".where(" in code and code.endswith(".notna(), None)"):
        assert [t for t, m in zip(result, missing) if not m] == [v for v, m in zip(values, missing) if not m]
        assert all(t is None for t, m in zip(result, missing) if m)  # a missing number, no more NaT
    elif ".map(float" in code:
        assert result.dtype == "float64"
        assert [t for t, m in zip(result, missing) if not m] == [float(v) for v, m in zip(values, missing) if not m]
    else:
        raise AssertionError(f"advice not checked: {code}")

def advised_cases(*tables):
    """Every refusal of the tables (rows of values, ..., outcome) whose message
    advises code, with that code."""
    cases = [(row[0], row[-1]) for table in tables for row in table]
    return [(values, html.unescape(code.group(1)))
            for values, outcome in cases if isinstance(outcome, str) for code in [ADVICE.search(outcome)] if code]


def printed_by_run_all(tmp_path, monkeypatch, reading, session, shown):
    """What the last of three cells prints when a new kernel runs them as Run All does (nbclient): ``reading``
    (the user's cell that makes the frame), the code ``session``'s window exports with its imports, and
    ``shown``."""
    import nbclient
    import nbformat
    from zandoro.helper.utils import code_with_imports
    from headless_support import KERNEL, kernel_spec

    monkeypatch.setenv("JUPYTER_PATH", kernel_spec(tmp_path))  # this interpreter's kernel, whatever else is installed
    notebook = nbformat.v4.new_notebook()
    notebook.cells = [nbformat.v4.new_code_cell(source) for source in (
        reading, code_with_imports(session.manager.get_code_export(), frame_names=["df"]), shown)]
    nbclient.NotebookClient(notebook, timeout=300, kernel_name=KERNEL,
                            resources={"metadata": {"path": str(tmp_path)}}).execute()
    return "".join(output.get("text", "") for output in notebook.cells[-1].outputs)
