"""The change of data type to Boolean and Categorical/Factor."""

import datetime
import decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from kindshift_support import (
    manager,
    PRESET_OF,
    is_target_dtype,
    converted_or_refused,
    float16_categories_message,
    texts_truth_message,
    missing_truth_message,
    truthless_message,
    objects,
    STAMP,
    KEEP_NUMBERS,
    KEEP_BOOLEANS,
    applied_or_refused,
    check_advice,
    advised_cases,
)

# Deprecated pandas calls (a removed keyword, an old alias) must not creep into the code.
pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")


# Boolean keeps booleans and numbers without missing values (0 is False, every
# other number True); texts and missing values, which the cast would turn into
# True (or False, or fail on), are refused with code that runs on the column.
# values, converted values or the message
TRUTHS = [
    ([True, False], [True, False]),
    (pd.array([True, False], dtype="boolean"), [True, False]),
    ([0, 1, -2], [False, True, True]),
    ([0.0, 2.5, np.inf], [False, True, True]),
    (pd.array([0, 3], dtype="Int64"), [False, True]),
    (pd.array([0.0, 0.5], dtype="Float64"), [False, True]),
    (pd.Series([0, 1.5, True], dtype=object), [False, True, True]),
    (pd.Categorical([0, 1, 0]), [False, True, False]),
    # A CSV column True, (blank), False, True; yes/no with a blank; one text only.  With
    # missing values the mapping keeps them missing, as a boolean column.
    (["True", None, "False", "True"], texts_truth_message(
        "n", "'True', 'False'", "df['n'].map({'True': True, 'False': False}).astype('boolean')")),
    (["yes", "no", None], texts_truth_message(
        "n", "'yes', 'no'", "df['n'].map({'yes': True, 'no': False}).astype('boolean')")),
    (["yes", "no"], texts_truth_message("n", "'yes', 'no'", "df['n'].map({'yes': True, 'no': False})")),
    ([" Y", "n", "", "OFF"], texts_truth_message(
        "n", "' Y', 'n', ''", "df['n'].map({' Y': True, 'n': False, '': False, 'OFF': False})",
        guessed="'', 'OFF'")),
    (pd.array(["1", "0", None], dtype="string"), texts_truth_message(
        "n", "'1', '0'", "df['n'].map({'1': True, '0': False}).astype('boolean')")),
    (pd.Categorical(["t", "f", None]), texts_truth_message(
        "n", "'t', 'f'", "df['n'].map({'t': True, 'f': False}).astype('boolean')", guessed="'t', 'f'")),
    # Texts that say neither: the first stands for True, for the user to change, and
    # the message says that this is a guess.
    (["Male", "Female", "Male"], texts_truth_message("n", "'Male', 'Female'",
                                                     "df['n'].map({'Male': True, 'Female': False})",
                                                     guessed="'Male', 'Female'")),
    (["Placebo", "Drug", None], texts_truth_message(
        "n", "'Placebo', 'Drug'", "df['n'].map({'Placebo': True, 'Drug': False}).astype('boolean')",
        guessed="'Placebo', 'Drug'")),
    (["Nein", "Ja", "Ja"], texts_truth_message("n", "'Nein', 'Ja'", "df['n'].map({'Nein': True, 'Ja': False})",
                                               guessed="'Nein', 'Ja'")),
    (["yes", "maybe"], texts_truth_message("n", "'yes', 'maybe'", "df['n'].map({'yes': True, 'maybe': True})",
                                           guessed="'maybe'")),
    (["a", "b", "c", "d", "e", "f", "g"], texts_truth_message(
        "n", "'a', 'b', 'c'", "df['n'].map({'a': True, 'b': False, 'c': False, 'd': False, 'e': False, 'f': False})",
        partial=True, guessed="'a', 'b', 'c', 'd', 'e', 'f'")),
    # Texts among objects: every value is a key of the mapping, written as Python reads it.
    (pd.Series(["no", 0, 2.5, True, None], dtype=object), texts_truth_message(
        "n", "'no'", "df['n'].map({'no': False, 0: False, 2.5: True, True: True}).astype('boolean')")),
    (pd.Series([b"yes", b"no"], dtype=object), texts_truth_message(
        "n", "b'yes', b'no'", "df['n'].map({b'yes': True, b'no': False})")),
    (["it's", 'say "hi"', "<b>"], texts_truth_message(
        "n", "\"it's\", 'say \"hi\"', '&lt;b&gt;'",
        "df['n'].map({\"it's\": True, 'say \"hi\"': False, '&lt;b&gt;': False})",
        guessed="\"it's\", 'say \"hi\"', '&lt;b&gt;'")),
    (pd.Series(["x", [1]], dtype=object), texts_truth_message("n", "'x'")),  # a list is no key
    # Missing values: scores 5.0, 7.0, NaN, 9.0 would all be True.
    ([5.0, 7.0, np.nan, 9.0], missing_truth_message("n", "row 2", "True", KEEP_NUMBERS)),
    ([1.5, np.nan, 0.0], missing_truth_message("n", "row 1", "True", KEEP_NUMBERS)),
    (pd.array([1, None, None], dtype="Int64"), missing_truth_message("n", "rows 1, 2", None, KEEP_NUMBERS)),
    (pd.Series([1, pd.NA], dtype=object), missing_truth_message("n", "row 1", None, KEEP_NUMBERS)),
    (pd.Series([1, None], dtype=object), missing_truth_message("n", "row 1", "False", KEEP_NUMBERS)),
    (pd.Series([1, None, np.nan], dtype=object), missing_truth_message("n", "rows 1, 2", "True or False",
                                                                       KEEP_NUMBERS)),
    (pd.Categorical([0, None, 2]), missing_truth_message("n", "row 1", "True", KEEP_NUMBERS)),
    (pd.array([True, None], dtype="boolean"), missing_truth_message("n", "row 1", None, KEEP_BOOLEANS)),
    (pd.Series([True, None, False], dtype=object), missing_truth_message("n", "row 1", "False", KEEP_BOOLEANS)),
    (pd.Series([None, None], dtype=object), missing_truth_message("n", "rows 0, 1", "False")),
    # Values without a truth meaning are refused in words, missing values or not:
    # the epoch would be False and every other date True.
    (pd.to_datetime(["2021-01-01", None]), truthless_message("n", "dates and times", STAMP)),
    (pd.to_datetime(["1970-01-01", "2021-01-01"]), truthless_message(
        "n", "dates and times", "Timestamp('1970-01-01 00:00:00'), " + STAMP)),
    (pd.to_datetime(["2021-01-01"]).tz_localize("UTC"), truthless_message(
        "n", "dates and times", "Timestamp('2021-01-01 00:00:00+0000', tz='UTC')")),
    (pd.to_timedelta(["0s", "1D"]), truthless_message(
        "n", "durations", "Timedelta('0 days 00:00:00'), Timedelta('1 days 00:00:00')")),
    (pd.period_range("2021-01", periods=2, freq="M"), truthless_message(
        "n", "periods", "Period('2021-01', 'M'), Period('2021-02', 'M')")),
    (pd.interval_range(0, 2), truthless_message(
        "n", "intervals", "Interval(0, 1, closed='right'), Interval(1, 2, closed='right')")),
    (objects(datetime.date(2021, 1, 1), None), truthless_message("n", "dates and times", "datetime.date(2021, 1, 1)")),
    (objects(datetime.timedelta(0), 1), truthless_message("n", "durations", "datetime.timedelta(0)")),
    (objects([1], [], None), truthless_message("n", "values that are neither booleans nor numbers", "[1], []")),
    (objects({"a": 1}, {1, 2}, (0,)), truthless_message(
        "n", "values that are neither booleans nor numbers", "{'a': 1}, {1, 2}, (0,)")),
    (objects(datetime.time(0, 0), datetime.time(12, 30)), truthless_message(
        "n", "times of day", "datetime.time(0, 0), datetime.time(12, 30)")),
    (objects(1, pd.Timestamp("2021-01-01"), [2]), truthless_message(
        "n", "values that are neither booleans nor numbers", STAMP + ", [2]")),
    (pd.Categorical(pd.to_datetime(["2021-01-01", None])), truthless_message("n", "dates and times", STAMP)),
    # numbers of every kind keep their truth: Decimal, Fraction, numpy's, complex
    (objects(decimal.Decimal("0"), Fraction(1, 3), np.float32(0), np.int8(2), 0j, True),
     [False, True, False, True, False, True]),
    ([0j, 1 + 1j], [False, True]),
]


@pytest.mark.parametrize("values, outcome", TRUTHS)
def test_boolean_keeps_booleans_and_numbers_and_refuses_texts_and_missing_values(values, outcome):
    applied_or_refused(values, "bool", outcome)

# Categorical/Factor refuses what pandas cannot make categories of, with the
# form's own message too.  column values, target, format typed, converted values or the message
NOT_CATEGORIES = [
    # categories must be hashable
    (pd.Series([[1, 2], "a", {"k": 1}], dtype=object), "category", "", (
        "Column <b>n</b> holds values that cannot be categories, e.g. [1, 2], {'k': 1}.<br>Lists, sets and "
        "dictionaries cannot be converted to Categorical/Factor. Please convert the column to String/Text first.")),
    (pd.Series([1, "a", None], dtype=object), "category", "", [1, "a", None]),
    (np.array([1.5, 2.0, 1.5, np.nan], dtype="float16"), "category", "", float16_categories_message("n", "1.5, 2.0")),
    (np.array([np.nan], dtype="float16"), "category", "", float16_categories_message("n", "nan")),
    (pd.Series([np.float16(1.5), np.float16(2.0), None], dtype=object), "category", "",
     float16_categories_message("n", "1.5, 2.0")),
    (np.array([1.5, np.nan], dtype="float32"), "category", "", [1.5, None]),
    (pd.Series([[1], [1], [1], "a", [2]], dtype=object), "category", "", (  # each list named once
        "Column <b>n</b> holds values that cannot be categories, e.g. [1], [2].<br>Lists, sets and "
        "dictionaries cannot be converted to Categorical/Factor. Please convert the column to String/Text first.")),
]


@pytest.mark.parametrize("values, target, string_format, outcome", NOT_CATEGORIES)
def test_values_that_cannot_be_categories_are_refused_before_the_step_runs(values, target, string_format, outcome):
    df = pd.DataFrame({"n": values, "other": range(len(values))})
    m = manager(df)
    form = PRESET_OF[target](m, column="n")
    result = converted_or_refused(form, outcome)
    if result is not None:
        assert is_target_dtype(result["n"].dtype, target, False)
        pd.testing.assert_series_equal(result["other"], df["other"])


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("values, code", advised_cases(TRUTHS, NOT_CATEGORIES))
def test_every_code_a_refusal_advises_runs_on_its_column_and_gives_what_it_says(values, code):
    check_advice(values, code)


@pytest.mark.parametrize("preset, column, advised", [
    ("To Boolean", "drv", "mpg['drv'].map({"),
    ("To Timedelta", "displ", "pd.to_timedelta(mpg['displ'], unit="),
])
def test_the_advice_reads_the_frame_by_its_own_name_and_runs_in_the_users_notebook(preset, column, advised, timers):
    """The Boolean advice named df where the frame is mpg: the printed code raised NameError."""
    import html
    import re

    from window_support import error_panel_texts, execute_button, open_offer, page_click
    from zandoro.wrangler import create_ui_for_shellshow

    mpg = pd.DataFrame({"manufacturer": ["audi", "ford", "audi"], "displ": [1.8, 2.0, 2.8], "drv": ["f", "4", "f"]})
    wrangler = create_ui_for_shellshow(mpg, symbols={"mpg": mpg}).wrangler
    form = open_offer(wrangler, preset, timers)
    form.column_selector.value = column
    page_click(execute_button(wrangler.side_window_outlet))
    (message,) = [text for text in error_panel_texts(wrangler.side_window_outlet) if advised in html.unescape(text)]
    code = html.unescape(re.search(r"<b>([^<]*mpg\[[^<]*)</b>", message).group(1))
    result = eval(code, {"mpg": mpg.copy(), "pd": pd, "np": np})  # noqa: S307 - the advised code, as a cell runs it
    assert isinstance(result, pd.Series) and len(result) == 3
