"""The change of data type to Datetime and Timedelta."""

import datetime
import html
import re
import uuid
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zandoro.helper import ZandoroError
from zandoro.transformations import kindshift as ks
from manager_fakes import run_export

from kindshift_support import (
    time_zones_message,
    manager,
    PRESET_OF,
    is_target_dtype,
    long_column,
    converted_or_refused,
    unread_dates_message,
    format_message,
    unread_durations_message,
    kind_message,
    failed_message,
    whole_dates_message,
    numbers_timed_message,
    DAYS_1958,
    check_advice,
    advised_cases,
)

# Deprecated pandas calls (a removed keyword, an old alias) must not creep into the code.
pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")


# The other targets refuse what pandas cannot convert (or would silently make
# missing) with the form's own message too, naming the first values or rows.
# column values, target, format typed, converted values or the message
NOT_READABLE = [
    (["a", "2021-01-01", "b"], "datetime64[ns]", "", unread_dates_message("n", "'a', 'b'")),
    (["2021-01-01", "01/02/2021", None], "datetime64[ns]", "", unread_dates_message("n", "'01/02/2021'")),
    (pd.Categorical(["2021-01-01", "x"]), "datetime64[ns]", "", unread_dates_message("n", "'x'")),
    (pd.Series([[1], "2021-01-01"], dtype=object), "datetime64[ns]", "", unread_dates_message("n", "[1]")),
    (["01.02.2021", "2021-01-01"], "datetime64[ns]", "%d.%m.%Y", format_message("n", "%d.%m.%Y", "'2021-01-01'")),
    (["<b>1</b>"], "datetime64[ns]", "<%d>", format_message("n", "&lt;%d&gt;", "'&lt;b&gt;1&lt;/b&gt;'")),
    (["01.02.2021", "NaT", "", None], "datetime64[ns]", "%d.%m.%Y", [pd.Timestamp("2021-02-01"), None, None, None]),
    (["2021-01-01", "nan"], "datetime64[ns]", "", [pd.Timestamp("2021-01-01"), None]),
    # Numbers become dates only with a format, whatever holds them, whole or not:
    # without one they would be nanoseconds since 1970.
    ([1e20, 1.0], "datetime64[ns]", "", whole_dates_message("n", "1e+20, 1.0", yyyymmdd=False)),
    ([np.inf, np.nan, 1.0], "datetime64[ns]", "", whole_dates_message("n", "inf, 1.0", False, kind="numbers")),
    ([1.5, 2.0], "datetime64[ns]", "", whole_dates_message("n", "1.5, 2.0", yyyymmdd=False, kind="numbers")),
    ([20210105.0, 20221231.5], "datetime64[ns]", "", whole_dates_message("n", "20210105.0, 20221231.5", False,
                                                                        kind="numbers")),
    ([20210105.0, 20221231.5], "datetime64[ns]", "%Y%m%d", (
        "Column <b>n</b> holds numbers that are not whole, e.g. 20221231.5.<br>A format reads the dates that "
        "whole numbers write (19580329 with %Y%m%d). Please round them first.")),
    (pd.Series([19310101.0, 19320101.0], dtype=object), "datetime64[ns]", "", whole_dates_message(
        "n", "19310101.0, 19320101.0", yyyymmdd="Integer")),
    (pd.Series([19310101, None, 19320101], dtype=object), "datetime64[ns]", "", whole_dates_message(
        "n", "19310101, 19320101", yyyymmdd=True)),
    (pd.Categorical([20210105.0, None, 20221231.0]), "datetime64[ns]", "", whole_dates_message(
        "n", "20210105.0, 20221231.0", yyyymmdd=True)),
    (pd.Categorical([20210105.0, None, 20221231.0]), "datetime64[ns]", "%Y%m%d",
     [pd.Timestamp("2021-01-05"), None, pd.Timestamp("2022-12-31")]),
    (pd.Categorical([20210105.5, 20221231.0]), "datetime64[ns]", "%Y%m%d", (
        "Column <b>n</b> holds numbers that are not whole, e.g. 20210105.5.<br>A format reads the dates that "
        "whole numbers write (19580329 with %Y%m%d). Please round them first.")),
    (pd.Series([True, 20210105], dtype=object), "datetime64[ns]", "", whole_dates_message(
        "n", "20210105", yyyymmdd=False)),  # %Y%m%d cannot read True
    # Whole numbers become dates only with a format: without one they would be
    # nanoseconds since 1970 (19580329 as 1970-01-01 00:00:00.019580329).
    ([19580329, 19580405, 19580412, 19580329], "datetime64[ns]", "", whole_dates_message(
        "n", "19580329, 19580405, 19580412", yyyymmdd=True)),
    ([19580329.0, np.nan, 20000229.0], "datetime64[ns]", "", whole_dates_message("n", "19580329.0, 20000229.0",
                                                                                yyyymmdd=True)),
    (pd.array([19580329, None], dtype="Int64"), "datetime64[ns]", "", whole_dates_message("n", "19580329",
                                                                                          yyyymmdd=True)),
    ([19580229, 19580329], "datetime64[ns]", "", whole_dates_message("n", "19580229, 19580329", yyyymmdd=False)),
    ([1, 2], "datetime64[ns]", "", whole_dates_message("n", "1, 2", yyyymmdd=False)),
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "datetime64[ns]", "", whole_dates_message(
        "n", "18446744073709551615", yyyymmdd=False)),
    ([19580329, 19580405], "datetime64[ns]", "%Y%m%d", DAYS_1958),
    (pd.array([19580329, None, 19580405], dtype="Int64"), "datetime64[ns]", "%Y%m%d",
     [DAYS_1958[0], None, DAYS_1958[1]]),
    ([19580329.0, np.nan, 19580405.0], "datetime64[ns]", "%Y%m%d", [DAYS_1958[0], None, DAYS_1958[1]]),
    ([2021, 1958], "datetime64[ns]", "%Y", [pd.Timestamp("2021-01-01"), pd.Timestamp("1958-01-01")]),
    ([19580329, 1958], "datetime64[ns]", "%Y%m%d", format_message("n", "%Y%m%d", "1958")),
    ([19580329.5, np.nan, 1e20], "datetime64[ns]", "%Y%m%d", (
        "Column <b>n</b> holds numbers that are not whole, e.g. 19580329.5, 1e+20.<br>A format reads the dates that "
        "whole numbers write (19580329 with %Y%m%d). Please round them first.")),
    (pd.array([None, None], dtype="Int64"), "datetime64[ns]", "", [None, None]),
    (pd.Categorical([19580329, None, 19580405]), "datetime64[ns]", "", whole_dates_message(
        "n", "19580329, 19580405", yyyymmdd=True)),
    (pd.Categorical([19580329, None, 19580405]), "datetime64[ns]", "%Y%m%d", [DAYS_1958[0], None, DAYS_1958[1]]),
    (pd.Series([19580329, None, 3], dtype=object), "datetime64[ns]", "", whole_dates_message("n", "19580329, 3",
                                                                                           yyyymmdd=False)),
    (pd.Series(["1958-04-05", 19580329, None], dtype=object), "datetime64[ns]", "",
     whole_dates_message("n", "19580329", yyyymmdd=False)),  # %Y%m%d cannot read the text
    (pd.Series(["1958-04-05", True, None], dtype=object), "datetime64[ns]", "",
     unread_dates_message("n", "True")),  # a boolean is no whole number
    ([True, False], "datetime64[ns]", "", kind_message("n", "booleans", "Datetime", "True, False")),
    (pd.to_timedelta(["1D"]), "datetime64[ns]", "", kind_message("n", "durations", "Datetime",
                                                                 "Timedelta('1 days 00:00:00')")),
    # Time zones: pandas asks for utc=True, which the form cannot pass; the message
    # says what to do in words and code that runs.
    (["2021-01-01 00:00+01:00", "2021-01-01 00:00+02:00"], "datetime64[ns]", "", time_zones_message(
        "n", "'2021-01-01 00:00+01:00', '2021-01-01 00:00+02:00'")),
    (pd.Series([pd.Timestamp("2021-01-01", tz="Europe/Berlin"), pd.Timestamp("2021-01-01", tz="US/Eastern"), None],
               dtype=object), "datetime64[ns]", "", time_zones_message(
        "n", "Timestamp('2021-01-01 00:00:00+0100', tz='Europe/Berlin'), "
             "Timestamp('2021-01-01 00:00:00-0500', tz='US/Eastern')")),
    (["2021-01-01 00:00+01:00", "2021-07-01 00:00+01:00"], "datetime64[ns]", "",
     [pd.Timestamp("2021-01-01 00:00+01:00"), pd.Timestamp("2021-07-01 00:00+01:00")]),
    (["01.02.2021"], "datetime64[ns]", "%Q", failed_message("n", "Datetime", "'Q' is a bad directive in format "
                                                                            "'%Q'")),
    (["1 day", "abc", "2021-01-01"], "timedelta64[ns]", "", unread_durations_message("n", "'abc', '2021-01-01'")),
    (pd.Categorical(["1 day", "x"]), "timedelta64[ns]", "", unread_durations_message("n", "'x'")),
    # Numbers, and texts of plain numbers, become durations only with a unit; the
    # code advised runs on the column (texts through pandas' reading of numbers),
    # and where none does (too large for any duration, a mix with durations) the
    # message names the call and the units only.
    ([1e20, 1.0], "timedelta64[ns]", "", numbers_timed_message("n", "1e+20, 1.0", code="")),
    ([90, 120], "timedelta64[ns]", "", numbers_timed_message("n", "90, 120")),
    ([90.5, np.nan], "timedelta64[ns]", "", numbers_timed_message("n", "90.5")),
    (pd.array([90, None], dtype="Int64"), "timedelta64[ns]", "", numbers_timed_message("n", "90")),
    (["90", "120", None], "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90', '120'", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (pd.array(["90", None], dtype="string"), "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90'", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (pd.Series(["90", 120, None], dtype=object), "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90', 120", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (["1,000", "2,500", None], "timedelta64[ns]", "", numbers_timed_message(
        "n", "'1,000', '2,500'",
        code="pd.to_timedelta(pd.to_numeric(df['n'].str.replace(',', '', regex=False)), unit='s')")),
    (pd.Series(["1,000", 90], dtype=object), "timedelta64[ns]", "", numbers_timed_message("n", "'1,000', 90",
                                                                                         code="")),
    (pd.Series(["1 day", 90, "2.5"], dtype=object), "timedelta64[ns]", "", numbers_timed_message("n", "90, '2.5'",
                                                                                               code="")),
    (pd.Categorical([90, 120]), "timedelta64[ns]", "", numbers_timed_message(
        "n", "90, 120", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (pd.Categorical(["90", None]), "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90'", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (["90s", "02:30:00", "1 days 02:00:00"], "timedelta64[ns]", "",
     [pd.Timedelta(seconds=90), pd.Timedelta(minutes=150), pd.Timedelta(hours=26)]),
    (["1 day", None, "NaT"], "timedelta64[ns]", "", [pd.Timedelta(days=1), None, None]),
    (pd.to_datetime(["2021-01-01"]), "timedelta64[ns]", "", kind_message("n", "dates and times", "Timedelta",
                                                                          "Timestamp('2021-01-01 00:00:00')")),
    (pd.array([True, None], dtype="boolean"), "timedelta64[ns]", "", kind_message("n", "booleans", "Timedelta",
                                                                                   "True")),
    # Dates are no durations, as categories or Python's dates too; values of a type the duration reader reads none
    # of (pandas stops at the first in its own words) are named.
    (pd.Categorical(pd.to_datetime(["2021-01-05", None])), "timedelta64[ns]", "", kind_message(
        "n", "dates and times", "Timedelta", "Timestamp('2021-01-05 00:00:00')")),
    (pd.Categorical(pd.to_datetime(["2021-01-05"]).tz_localize("Europe/Berlin")), "timedelta64[ns]", "", kind_message(
        "n", "dates and times", "Timedelta", "Timestamp('2021-01-05 00:00:00+0100', tz='Europe/Berlin')")),
    (pd.Series([datetime.date(2021, 1, 5), None], dtype=object), "timedelta64[ns]", "", kind_message(
        "n", "dates and times", "Timedelta", "datetime.date(2021, 1, 5)")),
    (pd.Series([uuid.UUID(int=1), None], dtype=object), "timedelta64[ns]", "", unread_durations_message(
        "n", "UUID('00000000-0000-0000-0000-000000000001')")),
    (pd.Series(["1 day", b"ab", None], dtype=object), "timedelta64[ns]", "", unread_durations_message("n", "b'ab'")),
    (pd.Categorical(["1 day", uuid.UUID(int=1)]), "timedelta64[ns]", "", unread_durations_message(
        "n", "UUID('00000000-0000-0000-0000-000000000001')")),
]


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("values, target, string_format, outcome", NOT_READABLE)
def test_values_the_other_targets_cannot_convert_are_refused_before_the_step_runs(values, target, string_format,
                                                                                   outcome):
    df = pd.DataFrame({"n": values, "other": range(len(values))})
    m = manager(df)
    form = PRESET_OF[target](m, column="n")
    if string_format:
        form.test_set_string_format(string_format)
    result = converted_or_refused(form, outcome)
    if result is not None:
        assert is_target_dtype(result["n"].dtype, target, False)
        pd.testing.assert_series_equal(result["other"], df["other"])


# A Datetime or Timedelta step reads its column once: its check runs the step's
# own code, and the step takes that run.  Its frame is what the code the user
# keeps gives; its warnings are those of its code, from its code's line, and go
# through the user's filters; a refused step warns of nothing and keeps nothing.
@pytest.mark.parametrize("values, target, string_format, outcome", [
    (["1 day", "02:30:00", None], "timedelta64[ns]", "", "converted"),
    ([19580329, 19580405], "datetime64[ns]", "%Y%m%d", "converted"),
    (pd.Categorical([20210105.0, None]), "datetime64[ns]", "%Y%m%d", "converted"),
    (["01.02.2021", "NaT"], "datetime64[ns]", "%d.%m.%Y", "converted"),
    (["2021-01-01", "x"], "datetime64[ns]", "", unread_dates_message("n", "'x'")),
    (["01.02.2021", "2021-01-01"], "datetime64[ns]", "%d.%m.%Y", format_message("n", "%d.%m.%Y", "'2021-01-01'")),
    (["1 day", "abc"], "timedelta64[ns]", "", unread_durations_message("n", "'abc'")),
    (["1 day", "90"], "timedelta64[ns]", "", numbers_timed_message("n", "'90'", code="")),
])
@pytest.mark.parametrize("user_filter", ["always", "error"])
def test_a_time_step_reads_its_column_once_and_warns_as_its_code_does(monkeypatch, values, target, string_format,
                                                                      outcome, user_filter):
    name = "to_datetime" if target == "datetime64[ns]" else "to_timedelta"
    original = getattr(pd, name)
    calls = []

    def reading(*args, **kwargs):
        calls.append(args)
        warnings.warn("read once", UserWarning, stacklevel=2)
        return original(*args, **kwargs)

    monkeypatch.setattr(pd, name, reading)
    df = pd.DataFrame({"n": values})
    m = manager(df)
    form = PRESET_OF[target](m, column="n")
    if string_format:
        form.test_set_string_format(string_format)
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter(user_filter)
        if outcome != "converted":
            with pytest.raises(ZandoroError) as refused:
                form.execute()
            assert str(refused.value) == outcome
        elif user_filter == "error":
            with pytest.raises(UserWarning, match="read once"):  # as the step's code raises it
                form.execute()
        else:
            assert form.execute()
    assert form._step_trial is None
    if outcome != "converted" or user_filter == "error":
        assert shown == [] and m.transformations == []
        return
    assert len(calls) == 1
    assert [(str(w.message), w.category, w.filename, w.lineno) for w in shown] == [
        ("read once", UserWarning, "<zandoro step>", 1)]
    monkeypatch.undo()
    scope = run_export(m.get_code_export(), "df", df)
    pd.testing.assert_frame_equal(scope["df"], m.get_current_df())


@pytest.mark.parametrize("storage", ["pyarrow", "python"])
@pytest.mark.parametrize("values, outcome", [
    (long_column("02:30:00", {5000: "90", 6000: "7"}, dtype=object), numbers_timed_message("n", "'90', '7'", code="")),
    (["1 day", " 1_000 ", None], numbers_timed_message("n", "' 1_000 '", code="")),
    (["1 day", "\t+2.5\n", "-.5"], numbers_timed_message("n", "'\\t+2.5\\n', '-.5'", code="")),
    (["02:30:00", "1 days", "90s", None], [pd.Timedelta(minutes=150), pd.Timedelta(days=1), pd.Timedelta(seconds=90),
                                          None]),
])
def test_texts_of_plain_numbers_are_found_among_durations_in_any_text_storage(storage, values, outcome):
    df = pd.DataFrame({"n": pd.array(values, dtype=pd.StringDtype(storage))})
    form = ks.ToTimedeltaTransformer(manager(df), column="n")
    converted_or_refused(form, outcome)

@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("values, code", advised_cases(NOT_READABLE))
def test_every_code_a_refusal_advises_runs_on_its_column_and_gives_what_it_says(values, code):
    check_advice(values, code)


# Texts of plain numbers are found where they are, in every type that holds texts,
# exactly as Python's own regular expressions read them (blanks of every script
# around the number too), and only texts are read.
PLAIN_NUMBER = re.compile(r"\s*[+-]?([0-9][0-9,_]*(\.[0-9]*)?|\.[0-9]+)\s*")
TEXT_HOLDERS = {
    "object": lambda values: pd.Series(values, dtype=object),
    "objects among durations": lambda values: pd.Series([*values, pd.Timedelta(days=1)], dtype=object),
    "str": lambda values: pd.Series(values, dtype="str"),
    "string[python]": lambda values: pd.Series(values, dtype="string[python]"),
    "string[pyarrow]": lambda values: pd.Series(values, dtype="string[pyarrow]"),
    "category": lambda values: pd.Series(values, dtype="category"),
    "Arrow string": lambda values: pd.Series(values, dtype=pd.ArrowDtype(pa.string())),
    "Arrow string_view": lambda values: pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, pa.string_view()))),
    "Arrow dictionary": lambda values: pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values).dictionary_encode())),
}
SOME_TEXTS = ["90", " 1,000 ", "+2.5", "-.5", "5.", "1_000", "\t7\n", "\u300090\u2028", "\u200b90", "９０", "1e3",
              "90s", "02:30:00", "1 day", ".", "", "--1"]


def timedelta_verdict(series):
    """The message with which Timedelta refuses the column ``n``, or None where it takes it."""
    form = ks.ToTimedeltaTransformer(manager(pd.DataFrame({"n": series})), column="n")
    try:
        form.is_valid_transformation()
    except ZandoroError as refusal:
        return str(refusal)
    return None


def refused_as_number_text(verdict, text):
    head = f"Column <b>n</b> holds numbers, e.g. {html.escape(repr(text), quote=False)}.<br>Timedelta would read "
    return verdict is not None and verdict.startswith(head)


@pytest.mark.parametrize("holder", TEXT_HOLDERS)
@pytest.mark.parametrize("text", SOME_TEXTS)
def test_texts_of_plain_numbers_are_found_in_every_type_that_holds_texts(holder, text):
    verdict = timedelta_verdict(TEXT_HOLDERS[holder]([text, None]))
    assert refused_as_number_text(verdict, text) == bool(PLAIN_NUMBER.fullmatch(text)), verdict


@pytest.mark.parametrize("blank", [chr(code) for code in range(0x110000) if chr(code).isspace()]
                         + ["\u200b", "\u180e", "\ufeff", "\u2060", "\x1b"])
@pytest.mark.parametrize("holder", ["str", "object"])
def test_a_number_between_the_blanks_of_any_script_is_a_plain_number_as_python_reads_it(holder, blank):
    text = f"{blank}90{blank}"
    verdict = timedelta_verdict(TEXT_HOLDERS[holder]([text]))
    assert refused_as_number_text(verdict, text) == blank.isspace(), verdict


# A text Arrow cannot hold (a lone surrogate, as a file name read with
# surrogateescape gives) is read by Python itself, and named like any other value.
@pytest.mark.parametrize("values, message", [
    (["\ud800", "90"], numbers_timed_message("n", "'90'", code="")),
    (["\ud800", "1 day"], unread_durations_message("n", "'\\ud800'")),
])
@pytest.mark.parametrize("holder", ["object", "string[python]"])
def test_texts_arrow_cannot_hold_are_read_and_named(holder, values, message):
    assert timedelta_verdict(TEXT_HOLDERS[holder](values)) == message


ROWS = 20_000


@pytest.fixture
def no_reading_value_by_value(monkeypatch):
    """Python's work per value on a whole column fails the test: a map, an apply, a cast to objects, or a
    regular expression of Python's re on every text (pandas' own for a pattern pyarrow cannot read)."""
    from pandas.core.strings.accessor import StringMethods

    def refused(what):
        def call(self, *args, **kwargs):
            raise AssertionError(f"{what} of every value")
        return call

    def guarded(original, what):
        def call(self, *args, **kwargs):
            if len(self) >= ROWS:
                refused(what)(self)
            return original(self, *args, **kwargs)
        return call

    original_astype = pd.Series.astype

    def astype(self, dtype, *args, **kwargs):
        if len(self) >= ROWS and pd.api.types.pandas_dtype(dtype) == np.dtype(object):
            refused("a cast to objects")(self)
        return original_astype(self, dtype, *args, **kwargs)

    monkeypatch.setattr(pd.Series, "map", guarded(pd.Series.map, "a map"))
    monkeypatch.setattr(pd.Series, "apply", guarded(pd.Series.apply, "an apply"))
    monkeypatch.setattr(pd.Series, "astype", astype)
    monkeypatch.setattr(StringMethods, "fullmatch", refused("Python's re"))
    monkeypatch.setattr(StringMethods, "match", refused("Python's re"))


@pytest.mark.parametrize("column, refused", [
    (pd.Series(pd.to_timedelta(np.arange(ROWS), unit="s")), False),  # can hold no text: none is read
    (pd.Series(pd.to_timedelta(np.arange(ROWS), unit="s")).astype("str").str.slice(-8), False),
    (pd.Series(np.arange(ROWS)).astype("str"), True),
    (pd.Series(["02:30:00"] * (ROWS - 1) + [" 90 "], dtype=object), True),
    (pd.Series(["02:30:00"] * (ROWS - 1) + ["90"], dtype="string[python]"), True),
    (pd.Series(["02:30:00", "1 day"] * (ROWS // 2), dtype="category"), False),
    (pd.Series(["02:30:00"] * ROWS, dtype=pd.ArrowDtype(pa.large_string())), False),
])
def test_timedelta_reads_texts_only_and_not_value_by_value(no_reading_value_by_value, column, refused):
    verdict = timedelta_verdict(column)
    assert (verdict is not None and "holds numbers" in verdict) == refused, verdict
