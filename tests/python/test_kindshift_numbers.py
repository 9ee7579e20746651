"""The change of data type to the number targets: the sized and unsigned
integers, Float and the narrow floats, from every kind of column."""

import datetime
import decimal
import functools
import html
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from zandoro.helper import ZandoroError
from zandoro.transformations import kindshift as ks
from conftest import HOSTILE_TEXTS
from step_support import Session, plain, refused_as

from kindshift_support import (
    P,
    manager,
    pick,
    PRESET_OF,
    range_message,
    words_message,
    fraction_message,
    whole_message,
    integer_kept_message,
    tiny_message,
    missing_message,
    written_message,
    times_message,
    missing_times_message,
    INT8,
    UINT8,
    DAYS,
    DAY,
    INT64_BOUNDS,
    LONG,
    long_column,
    converted_or_refused,
    applied_or_refused,
    complex_message,
    fractions_message,
    bytes_message,
    no_numbers_message,
    unread_message,
    objects,
    F32,
    F16,
    STAMP,
    AS_DATETIME,
    INTEGER_TARGETS,
    BEYOND_FLOATS,
    beyond_floats_message,
    nat_message,
    ADVICE,
    check_advice,
    advised_cases,
)

# Deprecated pandas calls (a removed keyword, an old alias) must not creep into the code.
pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")


def test_whole_texts_and_floats_become_the_integer_type_chosen():
    # Without a downcast the integer target stays int64, and whole floats become integers too.
    df = pd.DataFrame({"small": ["1", "2"], "float": [1.0, 2.0]})
    m = manager(df)
    assert ks.ToIntegerTransformer(m, column="small").execute()
    assert ks.ToIntegerTransformer(m, column="float").execute()
    assert m.get_current_df().dtypes.astype(str).tolist() == ["int64", "int64"]
    assert m.get_current_df()["float"].tolist() == [1, 2]
    failing = ks.ToIntegerTransformer(manager(pd.DataFrame({"t": ["1", "x"]})), column="t")
    with pytest.raises(ZandoroError, match="holds values that are not numbers, e.g. 'x'"):
        failing.execute()
    cut = ks.ToIntegerTransformer(manager(pd.DataFrame({"f": [1.0, 2.7]})), column="f")
    with pytest.raises(ZandoroError, match="holds numbers with a fractional part, e.g. 2.7"):
        cut.execute()


# A cast pandas would carry out wrongly (wrap around, overflow to infinity) or fail
# on is refused before the step runs, naming the column, the target and the first
# values it cannot hold; what the target holds converts, up to its limits.
# column values, target, converted values or the message
NARROW = [
    ([300, 1, -200, 400, 500], "int8", range_message("n", INT8, "-128 to 127", "300, -200, 400")),
    ([-128, 127], "int8", [-128, 127]),
    ([127.0, -128.0], "int8", [127, -128]),
    ([127.9, -128.9], "int8", fraction_message("n", INT8, "127.9, -128.9")),  # the cast would cut them off
    ([np.inf, 1.0], "int8", range_message("n", INT8, "-128 to 127", "inf")),
    (pd.array([300, None], dtype="Int64"), "int8", range_message("n", INT8, "-128 to 127", "300")),
    (pd.Categorical([300, 1]), "int8", range_message("n", INT8, "-128 to 127", "300")),
    (["300", "1"], "int8", range_message("n", INT8, "-128 to 127", "'300'")),
    (pd.array([1, 2], dtype="int64[pyarrow]"), "uint64", [1, 2]),
    (pd.array([-1, 2], dtype="int64[pyarrow]"), "uint64", range_message(
        "n", "Unsigned integer (64-bit)", "0 to 18446744073709551615", "-1")),
    (pd.array([2 ** 64 - 1, 1], dtype="uint64[pyarrow]"), "int64", range_message("n", "Integer", INT64_BOUNDS,
                                                                                   "18446744073709551615")),
    # Examples are quoted as the user wrote them, not as numpy's scalars.
    (pd.Series([np.int64(5), np.int64(300)], dtype=object), "int8", range_message("n", INT8, "-128 to 127", "300")),
    (np.array([0.1, 1e-9], dtype="float32"), "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    (pd.Categorical(np.array([0.1, 1e-9], dtype="float32")), "float16", tiny_message("n", "Float (16-bit)",
                                                                                    "1e-09")),
    ([-2, 1], "uint8", range_message("n", UINT8, "0 to 255", "-2")),
    ([0, 255], "uint8", [0, 255]),
    ([3e10, 1.0], "int32", range_message("n", "Integer (32-bit)", "-2147483648 to 2147483647", "30000000000.0")),
    ([1e20, 1.0], "int64", range_message("n", "Integer", INT64_BOUNDS, "1e+20")),
    ([2.0 ** 63], "int64", range_message("n", "Integer", INT64_BOUNDS, "9.223372036854776e+18")),
    ([-2.0 ** 63], "int64", [-2 ** 63]),
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "int64", range_message("n", "Integer", INT64_BOUNDS,
                                                                       "18446744073709551615")),
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "uint64", [2 ** 64 - 1]),
    ([70000.0, 1.0], "float16", range_message("n", "Float (16-bit)", "-65504 to 65504", "70000.0")),
    ([65504.0, -65504.0, np.inf], "float16", [65504.0, -65504.0, np.inf]),
    ([1e39], "float32", range_message("n", "Float (32-bit)", "-3.40282e+38 to 3.40282e+38", "1e+39")),
    # Whole numbers the narrow floats would round to another number: their significant
    # bits (11 for float16, 24 for float32) are counted exactly, whatever the source.
    ([2049, 4097, 12345, 2049], "float16", whole_message("n", "Float (16-bit)", "2049, 4097, 12345")),
    ([2048, -2048, 65504, 0], "float16", [2048, -2048, 65504, 0]),
    ([0.1, 1.5], "float16", [0.0999755859375, 1.5]),  # fractions keep fewer digits by design
    ([16_777_217, 16_777_216], "float32", whole_message("n", "Float (32-bit)", "16777217")),
    ([-16_777_217, 5], "float32", whole_message("n", "Float (32-bit)", "-16777217")),
    ([16_777_216, -16_777_216, 0], "float32", [16_777_216, -16_777_216, 0]),  # the edge of the one-pass check
    (pd.array([16_777_217, None], dtype="Int64"), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    (pd.array([None, None], dtype="Int64"), "float16", [None, None]),
    (pd.Series([2 ** 24 + 1], dtype="uint32"), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    # Floats that are all whole within +-2^53 are a count or a code stored as
    # floats: judged like integers.  With a fraction, or beyond 2^53, floats are
    # judged as floats: rounding to the nearest float of the target is accepted (as
    # for 0.1), also for large ones, which are no counted whole numbers.
    ([2049.0, 1.0], "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    ([2049.5, 1.0], "float16", [2050.0, 1.0]),
    ([1_600_000_001.0], "float32", whole_message("n", "Float (32-bit)", "1600000001.0")),
    ([20210105.0, np.nan], "float32", whole_message("n", "Float (32-bit)", "20210105.0")),
    (pd.array([1.0, None, 16_777_217.0], dtype="Float64"), "float32", whole_message("n", "Float (32-bit)",
                                                                                     "16777217.0")),
    (pd.Categorical([2049.0, None, 1.0]), "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    (pd.Series([2049.0, None], dtype=object), "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    (["2049.0", "1"], "float16", whole_message("n", "Float (16-bit)", "'2049.0'")),
    (np.array([2049.0, 1.0], dtype="float32"), "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    (pd.array([2049, 2], dtype="int64[pyarrow]"), "float16", whole_message("n", "Float (16-bit)", "2049")),
    ([6.02214076e23, 1.5], "float32", [float(np.float32(6.02214076e23)), 1.5]),
    ([1e20], "float32", [float(np.float32(1e20))]),
    ([3.4e38, -3.4e38], "float32", [float(np.float32(3.4e38)), float(np.float32(-3.4e38))]),
    (["1e20", "2.5"], "float32", [float(np.float32(1e20)), 2.5]),
    (pd.Series([1e20, 7], dtype=object), "float32", [float(np.float32(1e20)), 7.0]),
    ([1e20, 1.5], "float16", range_message("n", "Float (16-bit)", "-65504 to 65504", "1e+20")),
    (np.array([2049, 0.1], dtype="float32"), "float16", [2048.0, float(np.float16(np.float32(0.1)))]),
    (np.array([2048, 0.5], dtype="float16"), "float32", [2048.0, 0.5]),
    # Whole numbers beyond what Float holds exactly (2^53): read exactly from
    # every source, refused with the advice to keep an integer type.
    (pd.Series([2 ** 63 - 1], dtype="int64"), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                              "9223372036854775807")),
    (pd.Series([-2 ** 63, 2 ** 40], dtype="int64"), "float32", [-2 ** 63, 2 ** 40]),  # powers of two are exact
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                               "18446744073709551615")),
    (pd.Series([9007199254740993, 5], dtype=object), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                                    "9007199254740993")),
    (["9007199254740993", "5"], "float32", integer_kept_message("n", "Float (32-bit)", "'9007199254740993'")),
    (pd.array([" -9007199254740993", None], dtype="string"), "float32", integer_kept_message(
        "n", "Float (32-bit)", "' -9007199254740993'")),
    (pd.Series([2 ** 70 + 1, 1.5], dtype=object), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                                  "1180591620717411303425")),
    (pd.Series([2 ** 70, 1], dtype=object), "float32", [2.0 ** 70, 1.0]),
    (pd.Series([16_777_217, 9007199254740993], dtype=object), "float32", integer_kept_message(
        "n", "Float (32-bit)", "16777217, 9007199254740993")),
    (["9007199254740993"], "float64", [9007199254740992.0]),  # Float is the user's choice of an approximate type
    (["16777217", "1.5"], "float32", whole_message("n", "Float (32-bit)", "'16777217'")),
    (pd.Series([16_777_217, 1.5], dtype=object), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    (pd.Categorical([4097, 1]), "float16", whole_message("n", "Float (16-bit)", "4097")),
    (pd.Categorical(["4097", "1", None]), "float16", whole_message("n", "Float (16-bit)", "'4097'")),
    (pd.Categorical(["4097.0", "1e-9"]), "float16", tiny_message("n", "Float (16-bit)", "'1e-9'")),
    # A nonzero number the narrow floats turn into 0, or into a far-off subnormal
    # number, is refused; a subnormal number within 1 % converts.
    ([1e-9, 1.0, 0.0], "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    ([1e-7, -1e-7, 1.0], "float16", tiny_message("n", "Float (16-bit)", "1e-07, -1e-07")),
    ([3e-5, 0.0, -0.0, np.nan, np.inf], "float16", [float(np.float16(3e-5)), 0.0, 0.0, None, np.inf]),
    ([1e-50, 1.0], "float32", tiny_message("n", "Float (32-bit)", "1e-50")),
    ([1e-40, 1.0], "float32", [float(np.float32(1e-40)), 1.0]),  # subnormal, 0.0004 % off
    ([1e-45, -1.0], "float32", tiny_message("n", "Float (32-bit)", "1e-45")),  # the least subnormal is 1.4e-45
    ([6e-5, -6e-5], "float16", [float(np.float16(6e-5)), float(np.float16(-6e-5))]),  # just below the normals
    (["1e-50", "2"], "float32", tiny_message("n", "Float (32-bit)", "'1e-50'")),
    (pd.array([1e-9, None], dtype="Float64"), "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    # Texts the float casts read as missing values are missing values for every float type.
    (["nan", "1"], "float32", [None, 1.0]),
    (pd.Series([1, pd.NA, "2.5", None, "nan"], dtype=object), "float32", [1.0, None, 2.5, None, None]),
    (pd.Series([pd.NA, 1], dtype=object), "float16", [None, 1.0]),
    (["nan", "1"], "float64", [None, 1.0]),
    ([" NaN", "-nan", "2.5", None], "float16", [None, None, 2.5, None]),
    (pd.Series(["nan", 1.5], dtype=object), "float32", [None, 1.5]),
    (pd.array(["NAN", "3"], dtype="string"), "float16", [None, 3.0]),
    (pd.Series(["nan", "x", "nan", "y"], dtype=object), "float16", words_message("n", "Float (16-bit)", "'x', 'y'")),
    # Number texts have one reading for every target, pandas' own: what it does not
    # read as a number (an underscore, digits of another script) is none for any.
    (["1_000", "2"], "int64", words_message("n", "Integer", "'1_000'")),
    (["1_000", None], "int32", words_message("n", "Integer (32-bit)", "'1_000'")),
    (["1_000", "2"], "float32", words_message("n", "Float (32-bit)", "'1_000'")),
    (pd.Categorical(["1_000", "2"]), "float16", words_message("n", "Float (16-bit)", "'1_000'")),
    (["1_000", "2"], "float64", [None, 2.0]),  # Float coerces what is no number, by design
    (["\u0661\u0662", "2"], "int64", words_message("n", "Integer", "'\u0661\u0662'")),
    (pd.Series(["\uff11\uff12", 2], dtype=object), "float32", words_message("n", "Float (32-bit)",
                                                                             "'\uff11\uff12'")),
    (pd.array(["\u0661\u0662", None], dtype="string"), "int16", words_message("n", "Integer (16-bit)",
                                                                               "'\u0661\u0662'")),
    (["a", "1", None, "b", "c", "d"], "int64", words_message("n", "Integer", "'a', 'b', 'c'")),
    # Each value is named once.
    (["Male", "Male", "Male", "Male", "Female"], "int64", words_message("n", "Integer", "'Male', 'Female'")),
    ([300, 300, 300, -200, 300], "int8", range_message("n", INT8, "-128 to 127", "300, -200")),
    (["x", "2"], "int16", words_message("n", "Integer (16-bit)", "'x'")),
    (pd.Series(["1", "seven"], dtype=object), "uint32", words_message("n", "Unsigned integer (32-bit)", "'seven'")),
    (["x", None], "float32", words_message("n", "Float (32-bit)", "'x'")),
    (["1", None, "3"], "int8", [1, None, 3]),
    (["nan", "1"], "int8", words_message("n", INT8, "'nan'")),  # read as a missing float, yet the cast fails on it
    (["9223372036854775807", "-9223372036854775808"], "int64", [2 ** 63 - 1, -2 ** 63]),  # beyond a float's precision
    # No integer type takes a fraction as it is, from any source: the casts would
    # cut it off (plain floats, the nullable float types, texts that Integer reads
    # as numbers) or fail on it.
    ([1.5, np.nan, 2.0], "int8", fraction_message("n", INT8, "1.5")),
    ([1.5, np.nan, 2.25, 3.75, 4.5], "int64", fraction_message("n", "Integer", "1.5, 2.25, 3.75")),
    (np.array([0.5, np.nan], dtype="float32"), "int16", fraction_message("n", "Integer (16-bit)", "0.5")),
    (pd.Series([1, None, 2.5], dtype=object), "int32", fraction_message("n", "Integer (32-bit)", "2.5")),
    (pd.Categorical([1.5, None, 2.0]), "int8", fraction_message("n", INT8, "1.5")),
    (["1.5", None, "2"], "int8", fraction_message("n", INT8, "'1.5'")),
    (["1.5", "2"], "uint16", fraction_message("n", "Unsigned integer (16-bit)", "'1.5'")),
    (pd.Series([2, "2.5"], dtype=object), "int8", fraction_message("n", INT8, "'2.5'")),
    ([1.0, np.nan, 2.0], "int8", [1, None, 2]),
    (pd.array([1.5, None, 2.0], dtype="Float64"), "int8", fraction_message("n", INT8, "1.5")),
    (pd.array([1.0, None, 2.5], dtype="Float64"), "int64", fraction_message("n", "Integer", "2.5")),
    (pd.array([1.0, None, 2.5], dtype="Float64"), "int32", fraction_message("n", "Integer (32-bit)", "2.5")),
    (pd.array([1.0, None, 2.5], dtype="Float64"), "int16", fraction_message("n", "Integer (16-bit)", "2.5")),
    (pd.array([1.0, None, 2.0], dtype="Float64"), "int64", [1, None, 2]),
    ([1.5, 2.75], "int8", fraction_message("n", INT8, "1.5, 2.75")),
    ([1.5, 2.75], "int64", fraction_message("n", "Integer", "1.5, 2.75")),
    (pd.Series([1, 2.5], dtype=object), "int16", fraction_message("n", "Integer (16-bit)", "2.5")),
    (["2.5", "3"], "int64", fraction_message("n", "Integer", "'2.5'")),
    (["1.5"], "int64", fraction_message("n", "Integer", "'1.5'")),
    (pd.array(["1", "1.5"], dtype="string"), "int64", fraction_message("n", "Integer", "'1.5'")),
    # Unsigned types hold no missing value: the rows are named.
    ([1.0, np.nan, 2.0], "uint8", missing_message("n", UINT8, "row 1")),
    (pd.array([1, None, None, None, 5], dtype="Int64"), "uint32",
     missing_message("n", "Unsigned integer (32-bit)", "rows 1, 2, 3")),
    (pd.array([True, None], dtype="boolean"), "uint8", missing_message("n", UINT8, "row 1")),
    (pd.Series([None, None], dtype=object), "uint64", missing_message("n", "Unsigned integer (64-bit)", "rows 0, 1")),
    (["1", None], "uint16", missing_message("n", "Unsigned integer (16-bit)", "row 1")),
    ([1.5, 2.75], "uint8", fraction_message("n", UINT8, "1.5, 2.75")),
    # Texts the integer cast cannot read although they are whole numbers; with
    # missing values the nullable types read text columns more strictly.
    (["1.0", None, "1e3"], "int64", written_message("n", "Integer", "'1.0', '1e3'")),
    (pd.array(["1.0", None], dtype="string"), "int16", written_message("n", "Integer (16-bit)", "'1.0'")),
    (["1e2", "2"], "int16", written_message("n", "Integer (16-bit)", "'1e2'")),
    (["+1", None], "int8", written_message("n", INT8, "'+1'")),
    (pd.Categorical(["1.0", "2", None]), "int8", written_message("n", INT8, "'1.0'")),
    (pd.Series(["1.0", 2, None], dtype=object), "int32", written_message("n", "Integer (32-bit)", "'1.0'")),
    (["1e2", "2"], "uint8", written_message("n", UINT8, "'1e2'")),
    (["-1", None, "01"], "int8", [-1, None, 1]),
    ([" 1", "+2"], "int8", [1, 2]),
    (pd.Series([" 1", "+2", None], dtype=object), "int8", [1, 2, None]),
    # Dates, times and durations become numbers as Integer only, and only without missing values.
    (DAYS, "int64", [1609459200000000, 1609545600000000]),
    (DAYS, "int32", times_message("n", "dates and times", "Integer (32-bit)", f"{DAY}, "
                                  "Timestamp('2021-01-02 00:00:00')")),
    (DAYS.tz_localize("UTC"), "int16", times_message(
        "n", "dates and times", "Integer (16-bit)",
        "Timestamp('2021-01-01 00:00:00+0000', tz='UTC'), "
        "Timestamp('2021-01-02 00:00:00+0000', tz='UTC')")),
    (DAYS[:1], "uint64", times_message("n", "dates and times", "Unsigned integer (64-bit)", DAY)),
    (DAYS[:1], "float32", times_message("n", "dates and times", "Float (32-bit)", DAY)),
    (pd.to_timedelta(["1D", None]), "float64", times_message("n", "durations", "Float",
                                                            "Timedelta('1 days 00:00:00')")),
    (pd.to_timedelta([None]), "float16", times_message("n", "durations", "Float (16-bit)", "NaT")),
    (pd.to_datetime(["2021-01-01", None]), "int64", missing_times_message("n", "dates and times", "Integer", "row 1")),
    (pd.to_timedelta([None, "1D"]), "uint8", missing_times_message("n", "durations", UINT8, "row 0")),
]


@pytest.mark.parametrize("values, target, outcome", NARROW)
def test_values_a_narrow_type_cannot_hold_are_refused_before_the_step_runs(values, target, outcome):
    df = pd.DataFrame({"n": values, "other": range(len(values))})
    m = manager(df)
    form = PRESET_OF[target](m, column="n")
    result = converted_or_refused(form, outcome)
    if result is not None:
        assert str(result["n"].dtype).lower() == target
        pd.testing.assert_series_equal(result["other"], df["other"])


# Float columns for the narrow float types: all whole within +-2^53 (with a
# missing value or not) they are judged like integers, and a whole number the
# target would change is refused; with a fraction, or beyond 2^53, they are judged
# as floats, and the cast's rounding is accepted.  "pandas" stands for the cast's
# own result, which the step must give.
NARROW_FLOAT_COLUMNS = [
    # values, target, outcome
    ([2049.0, 3.0], "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    ([2049.0, np.nan, -4097.0], "float16", whole_message("n", "Float (16-bit)", "2049.0, -4097.0")),
    ([2048.0, np.nan, -65504.0], "float16", "pandas"),
    ([2049.0, 0.5], "float16", "pandas"),
    ([2049.0, 2.0 ** 60], "float16", range_message("n", "Float (16-bit)", "-65504 to 65504", "1.152921504606847e+18")),
    ([16_777_217.0, 3.0], "float32", whole_message("n", "Float (32-bit)", "16777217.0")),
    ([16_777_217.0, np.nan], "float32", whole_message("n", "Float (32-bit)", "16777217.0")),
    ([16_777_217.0, 2.0 ** 53, -(2.0 ** 53)], "float32", whole_message("n", "Float (32-bit)", "16777217.0")),
    ([16_777_216.0, np.nan, 2.0 ** 53], "float32", "pandas"),
    ([16_777_217.0, 0.5], "float32", "pandas"),
    ([16_777_217.0, 2.0 ** 54], "float32", "pandas"),
    # An infinity is held as it is and leaves the other values judged as without it.
    ([16_777_217.0, np.inf], "float32", whole_message("n", "Float (32-bit)", "16777217.0")),
    ([np.inf, 2049.0], "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    ([-np.inf, np.nan, 2049.0, 3.0], "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    ([np.inf, 2048.0, -np.inf], "float16", "pandas"),
    ([np.inf, 2049.5], "float16", "pandas"),
    ([1e20, 6.02214076e23], "float32", "pandas"),
]


@pytest.mark.parametrize("values, target, outcome", NARROW_FLOAT_COLUMNS)
def test_float_columns_of_whole_numbers_are_judged_like_integers(values, target, outcome):
    df = pd.DataFrame({"n": values})
    expected = df["n"].astype(target) if outcome == "pandas" else None
    if expected is not None:
        outcome = [None if pd.isna(v) else float(v) for v in expected]
    result = converted_or_refused(PRESET_OF[target](manager(df), column="n"), outcome)
    if result is not None:
        pd.testing.assert_series_equal(result["n"], expected)


@pytest.mark.parametrize("block, target, outcome", [
    (np.array([[1.0, 1e-9], [2.0, 3.0], [1e-9, 4.0]]), "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    (np.array([[1.0, 1e20], [2.0, 3.0], [1e20, 4.0]]), "float16",
     range_message("n", "Float (16-bit)", "-65504 to 65504", "1e+20")),
    (np.array([[1, 16_777_217], [2, 3], [16_777_217, 4]]), "float32", whole_message("n", "Float (32-bit)",
                                                                                     "16777217")),
    (np.array([[1, 16_777_217], [2, 3], [-4, 4]]), "float32", [1.0, 2.0, -4.0]),
])
def test_a_column_inside_a_block_of_the_frame_is_judged_by_its_own_values(block, target, outcome):
    # The column is a strided view of one block that holds both columns.
    df = pd.DataFrame(block, columns=["n", "other"], copy=False)
    assert not df["n"].to_numpy().flags.c_contiguous
    converted_or_refused(PRESET_OF[target](manager(df), column="n"), outcome)


@pytest.mark.parametrize("values, target, outcome", [
    # whole numbers as int64: the first refused rows sit at the end of a block and the start of the next
    (long_column(3, {4095: 16_777_219, 4096: 16_777_217, 9000: 16_777_221}), "float32",
     whole_message("n", "Float (32-bit)", "16777219, 16777217, 16777221")),
    (long_column(3, {LONG - 1: 16_777_217}), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    (long_column(3, {5: 2049, 4100: 2049, 8191: 4097, 8192: 2049, 12000: 8193}), "float16",
     whole_message("n", "Float (16-bit)", "2049, 4097, 8193")),
    # more than a thousand refused rows before the one that Float cannot hold either
    (long_column(16_777_217, {LONG - 1: 2 ** 60 + 1}), "float32",
     integer_kept_message("n", "Float (32-bit)", "16777217")),
    (long_column(16_777_217, {LONG - 1: -2 ** 63, 7: 5}), "float32",
     whole_message("n", "Float (32-bit)", "16777217")),  # -2^63 is a power of two: exact in every float type
    (long_column(2 ** 64 - 1, {0: 1}, dtype="uint64"), "float32",
     integer_kept_message("n", "Float (32-bit)", "18446744073709551615")),
    (pd.array(long_column(None, {4097: 16_777_217, 6000: 3}, dtype=object), dtype="Int64"), "float32",
     whole_message("n", "Float (32-bit)", "16777217")),
    (long_column(-16_777_216, {}), "float32", [-16_777_216.0] * LONG),
    # whole numbers stored as floats (with missing values)
    (long_column(np.nan, {0: 3.0, 4095: 16_777_217.0, 4096: -16_777_219.0, 12287: 16_777_221.0}), "float32",
     whole_message("n", "Float (32-bit)", "16777217.0, -16777219.0, 16777221.0")),
    (long_column(2.0, {9000: 4097.0}), "float16", whole_message("n", "Float (16-bit)", "4097.0")),
    (long_column(2.0, {9000: 4097.0, 12000: 0.5}), "float16", "pandas"),  # a fraction: judged as floats
    (long_column(2.0, {9000: 70000.0}), "float16", range_message("n", "Float (16-bit)", "-65504 to 65504",
                                                                  "70000.0")),
    (long_column(2.0, {3: 4096.0, 9000: 65504.0, 9001: np.inf}), "float16", "pandas"),
    # fractions from the first rows on: judged as floats, the range looked at to the end
    (long_column(0.5, {9000: 70000.5}), "float16", range_message("n", "Float (16-bit)", "-65504 to 65504",
                                                                 "70000.5")),
    (long_column(0.5, {LONG - 1: -1e-09}), "float16", tiny_message("n", "Float (16-bit)", "-1e-09")),
    (long_column(-0.25, {5000: 1e39, 5001: np.inf}), "float32",
     range_message("n", "Float (32-bit)", "-3.40282e+38 to 3.40282e+38", "1e+39")),
    (long_column(0.5, {9000: 65504.0, 9001: 0.0, 9002: -np.inf, 12000: 6.2e-05}), "float16", "pandas"),
])
def test_a_refusal_names_the_first_refused_rows_of_a_long_column(values, target, outcome):
    df = pd.DataFrame({"n": values})
    expected = df["n"].astype(target) if outcome == "pandas" else None
    if expected is not None:
        outcome = [None if pd.isna(v) else float(v) for v in expected]
    result = converted_or_refused(PRESET_OF[target](manager(df), column="n"), outcome)
    if expected is not None:
        pd.testing.assert_series_equal(result["n"], expected)


# A column of objects that pandas' reading of numbers cannot read whole is read
# block by block up to its first refused rows: the examples are those a reading
# of the whole column names, wherever the blocks begin and end.
MANY = 2 * 65536 + 100


def objects_with(fill, at, rows=MANY):
    values = np.full(rows, fill, dtype=object)
    for row, value in at.items():
        values[row] = value
    return values


@pytest.mark.parametrize("values, target, outcome", [
    (objects_with(1, {65535: "x", 65536: "y", 131073: "z"}), "int64", words_message("n", "Integer", "'x', 'y', 'z'")),
    (objects_with(1.5, {MANY - 1: "last"}), "float16", words_message("n", "Float (16-bit)", "'last'")),
    # a thousand refused rows of one word before the others: the examples are the first rows'
    (objects_with("2", {**{row: "w" for row in range(100, 1100)}, 70000: "v"}), "int8",
     words_message("n", INT8, "'w'")),
    (objects_with("2", {**{row: "w" for row in range(100, 1099)}, 70000: "v"}), "int8",
     words_message("n", INT8, "'w', 'v'")),
    # "nan" is a missing value to the float casts, a word to the integer types
    (objects_with(3, {10: "nan", 100000: "x"}), "float32", words_message("n", F32, "'x'")),
    (objects_with(3, {10: "nan", 100000: "x"}), "uint16", words_message("n", "Unsigned integer (16-bit)",
                                                                        "'nan', 'x'")),
    (objects_with(3, {10: "nan"}), "float16", [3.0] * 10 + [None] + [3.0] * (MANY - 11)),
    (pd.Categorical(["1", "x", "2", None]), "float16", words_message("n", F16, "'x'")),
    (objects_with(7, {5: "1_000"}, rows=10), "float32", words_message("n", F32, "'1_000'")),
    (objects_with(7, {5: "\u0661\u0662", 6: 8.5}, rows=10), "float32", words_message("n", F32, "'\u0661\u0662'")),
])
def test_a_column_of_objects_is_refused_at_its_first_values_no_number_reads(values, target, outcome):
    df = pd.DataFrame({"n": values})
    result = converted_or_refused(PRESET_OF[target](manager(df), column="n"), outcome)
    if result is not None:
        assert str(result["n"].dtype) == target


@pytest.mark.parametrize("column, outcome", [
    ([1.0, 16_777_217.0], whole_message("n", "Float (32-bit)", "16777217.0")),
    ([1, 16_777_219], whole_message("n", "Float (32-bit)", "16777219")),
])
def test_a_long_column_inside_a_block_of_the_frame_names_its_own_first_refused_rows(column, outcome):
    # The column is a strided view of one block that holds both columns.
    block = np.zeros((LONG, 2), dtype=np.asarray(column).dtype)
    block[:, 1] = column[1]  # the other column is refused everywhere
    block[[4095, 4096, 9000], 0] = column[1]
    df = pd.DataFrame(block, columns=["n", "other"], copy=False)
    assert not df["n"].to_numpy().flags.c_contiguous
    form = ks.ToFloat32Transformer(manager(df), column="n")
    with pytest.raises(ZandoroError) as refused:
        form.is_valid_transformation()
    assert str(refused.value) == outcome
    assert ks.ToFloat32Transformer(manager(df.assign(n=0 * df["n"])), column="n").is_valid_transformation()


# No number target keeps part of a value or makes a missing value of it:
# complex numbers (the casts keep the real part), Fractions (pandas' reading of
# numbers makes them NaN), bytes (the text judges fail on them), and dates,
# durations, periods and intervals held as objects or in their own types.
# values, target, converted values or the message
NUMBER_KINDS = [
    (objects(1 + 2j, 3), "int64", complex_message("n", "Integer", "(1+2j)")),
    ([1 + 2j, 3], "float64", complex_message("n", "Float", "(1+2j), (3+0j)")),
    ([1 + 2j, 3], "float32", complex_message("n", F32, "(1+2j), (3+0j)")),
    ([1 + 2j, np.nan], "int8", complex_message("n", INT8, "(1+2j)")),
    ([1 + 2j, 3], "uint8", complex_message("n", UINT8, "(1+2j), (3+0j)")),
    (pd.Categorical([1 + 2j, 3]), "int16", complex_message("n", "Integer (16-bit)", "(1+2j), (3+0j)")),
    (objects(np.complex64(1j), None), "float16", complex_message("n", F16, "1j")),
    (objects(Fraction(1, 3), Fraction(5, 1)), "float64", fractions_message("n", "Float",
                                                                         "Fraction(1, 3), Fraction(5, 1)")),
    (objects(Fraction(5, 1), None, 2.5), "float32", fractions_message("n", F32, "Fraction(5, 1)")),
    (objects(Fraction(5, 1), pd.NA), "float16", fractions_message("n", F16, "Fraction(5, 1)")),
    (objects(Fraction(5, 1), 2), "int64", fractions_message("n", "Integer", "Fraction(5, 1)")),
    (objects(Fraction(5, 1), None), "int8", fractions_message("n", INT8, "Fraction(5, 1)")),
    (objects(Fraction(5, 1)), "uint32", fractions_message("n", "Unsigned integer (32-bit)", "Fraction(5, 1)")),
    (pd.Categorical([Fraction(1, 2), Fraction(3, 2)]), "float64", fractions_message(
        "n", "Float", "Fraction(1, 2), Fraction(3, 2)")),
    (objects(Fraction(1, 2), "x"), "float64", fractions_message("n", "Float", "Fraction(1, 2)", advised=False)),
    (objects(b"1", b"2"), "int64", bytes_message("n", "Integer", "b'1', b'2'")),
    (objects(b"1", None), "int32", bytes_message("n", "Integer (32-bit)", "b'1'")),
    (objects(b"1", 2), "uint16", bytes_message("n", "Unsigned integer (16-bit)", "b'1'")),
    (objects(b"1", b"2"), "uint8", bytes_message("n", UINT8, "b'1', b'2'")),
    (objects(b"1.5", "2"), "float32", bytes_message("n", F32, "b'1.5'")),
    (objects(b"1", b"2"), "float16", bytes_message("n", F16, "b'1', b'2'")),
    (objects(b"1", b"x", None), "float64", [1.0, None, None]),  # Float reads them as pandas does, as texts
    (objects(pd.Timestamp("2021-01-01"), None), "float64", no_numbers_message("n", "dates and times", "Float", STAMP,
                                                                           AS_DATETIME)),
    (objects(pd.Timestamp("2021-01-01"), 1), "int64", no_numbers_message("n", "dates and times", "Integer", STAMP,
                                                                        AS_DATETIME)),
    (objects(datetime.date(2021, 1, 1)), "float32", no_numbers_message("n", "dates and times", F32,
                                                                       "datetime.date(2021, 1, 1)", AS_DATETIME)),
    # times of day, which Float (64-bit) would make missing values
    (objects(datetime.time(0, 1, 30), None), "float64", no_numbers_message(
        "n", "times of day", "Float", "datetime.time(0, 1, 30)")),
    (objects(1, datetime.time(12)), "uint8", no_numbers_message("n", "times of day", UINT8, "datetime.time(12, 0)")),
    (objects(pd.Timedelta("1D"), None), "float64", no_numbers_message(
        "n", "durations", "Float", "Timedelta('1 days 00:00:00')", " Please convert the column to Timedelta first.")),
    (objects(pd.Interval(0, 1), None), "float64", no_numbers_message("n", "intervals", "Float",
                                                                     "Interval(0, 1, closed='right')")),
    (pd.interval_range(0, 2), "float64", no_numbers_message(
        "n", "intervals", "Float", "Interval(0, 1, closed='right'), Interval(1, 2, closed='right')")),
    (objects(pd.Period("2021-01", "M"), None), "float64", no_numbers_message("n", "periods", "Float",
                                                                             "Period('2021-01', 'M')")),
    (pd.period_range("2021-01", periods=2, freq="M"), "int64", no_numbers_message(
        "n", "periods", "Integer", "Period('2021-01', 'M'), Period('2021-02', 'M')")),
    (pd.period_range("2021-01", periods=2, freq="M"), "float64", no_numbers_message(
        "n", "periods", "Float", "Period('2021-01', 'M'), Period('2021-02', 'M')")),
    # Float makes missing values of texts that are no numbers, but refuses every
    # other value it does not read (lists, dicts, bytearrays, objects of their
    # own), alone or among numbers, categories too.
    (objects(1.5, [1, 2], None, "x", {"a": 1}), "float64", unread_message("n", "Float", "[1, 2], {'a': 1}")),
    (objects(2, np.array([3, 4]), b"5"), "float64", unread_message("n", "Float", "array([3, 4])")),
    (objects(bytearray(b"12"), 3), "float64", unread_message("n", "Float", "bytearray(b'12')")),
    (pd.Categorical([(1, 2), None, (3,)]), "float64", unread_message("n", "Float", "(1, 2), (3,)")),
    (objects(1.5, [1, 2]), "float32", words_message("n", F32, "[1, 2]")),
    (objects(1, {"a": 1}), "int64", words_message("n", "Integer", "{'a': 1}")),
    # Numbers among objects convert as before.
    (objects(1, 2.5, None), "float64", [1.0, 2.5, None]),
    (objects("1.5", "x", None, 2), "float64", [1.5, None, None, 2.0]),
    (objects(True, 2, None), "float64", [1.0, 2.0, None]),
    (pd.array([1.5, None], dtype="Float64"), "float64", [1.5, None]),
    (pd.Categorical(["1", "x", None]), "float64", [1.0, None, None]),
    (objects(1, 2.5, None), "float32", [1.0, 2.5, None]),
    (objects(1, None, 3), "int16", [1, None, 3]),
    (objects(decimal.Decimal("1.5"), None), "float64", [1.5, None]),
]


@pytest.mark.parametrize("values, target, outcome", NUMBER_KINDS)
def test_no_number_target_keeps_part_of_a_value_or_empties_it(values, target, outcome):
    applied_or_refused(values, target, outcome)


# Columns of lists, structs, maps, bytes and intervals as duckdb and polars give
# them, with Arrow's types or as objects.
READ_QUERY = ("SELECT * FROM (VALUES (INTERVAL 90 SECOND, [1, 2], {'a': 1}, MAP {'k': 1}, 'ab'::BLOB), "
              "(NULL, [3], {'a': 2}, MAP {'j': 2}, '7'::BLOB)) t(took, items, rec, pairs, raw)")


@functools.cache
def read_by(reader):
    duckdb = pytest.importorskip("duckdb")
    if reader == "duckdb df":
        return duckdb.connect().sql(READ_QUERY).df()
    table = duckdb.connect().sql(READ_QUERY).arrow()
    table = table.read_all() if hasattr(table, "read_all") else table
    if reader == "duckdb arrow":
        return table.to_pandas(types_mapper=pd.ArrowDtype)
    pl = pytest.importorskip("polars")
    frame = pl.from_arrow(table.drop(["took"]))  # polars reads no intervals of months and days
    return frame.to_pandas(use_pyarrow_extension_array=reader == "polars arrow")


LISTS = "[1, 2], [3]"
ARRAYS = "array([1, 2], dtype=int32), array([3], dtype=int32)"
RECORDS = "{'a': 1}, {'a': 2}"
PAIRS = "[('k', 1)], [('j', 2)]"


@pytest.mark.parametrize("reader, column, outcome", [
    ("duckdb arrow", "took", "MonthDayNano(months=0, days=0, nanoseconds=90000000000)"),
    ("duckdb arrow", "items", LISTS),
    ("duckdb arrow", "rec", RECORDS),
    ("duckdb arrow", "pairs", PAIRS),
    ("duckdb arrow", "raw", [None, 7.0]),  # bytes are read as texts
    ("duckdb df", "items", ARRAYS),
    ("duckdb df", "rec", RECORDS),
    ("duckdb df", "pairs", "{'k': 1}, {'j': 2}"),
    ("duckdb df", "raw", "bytearray(b'ab'), bytearray(b'7')"),
    ("polars", "items", ARRAYS),
    ("polars", "rec", RECORDS),
    ("polars", "pairs", PAIRS),
    ("polars", "raw", [None, 7.0]),
    ("polars arrow", "items", LISTS),
    ("polars arrow", "rec", RECORDS),
    ("polars arrow", "pairs", PAIRS),
    ("polars arrow", "raw", [None, 7.0]),
])
def test_float_refuses_containers_and_intervals_as_every_number_target_does(reader, column, outcome):
    df = read_by(reader)[[column]].assign(other=range(2))
    session = Session(df)
    form = session.open(ks.ToFloatTransformer, column=column)
    if isinstance(outcome, str):
        assert refused_as(form, unread_message(column, "Float", outcome))
    else:
        assert plain(session.apply(form)[column]) == outcome
    for target in INTEGER_TARGETS + ["float32", "float16"]:
        with pytest.raises(ZandoroError, match=f"^Column <b>{column}</b> holds "):
            Session(df).open(PRESET_OF[target], column=column).is_valid_transformation()


@pytest.mark.parametrize("values, target, via, converted", [
    (objects(b"1", b"20", None), ks.ToInteger16Transformer, ks.ToStringTransformer, [1, 20, None]),
    (objects(pd.Timestamp("1970-01-01 00:00:00.000001"), datetime.datetime(1970, 1, 1)), ks.ToIntegerTransformer,
     ks.ToDatetimeTransformer, [1, 0]),
    (objects(pd.Timedelta("1us"), datetime.timedelta(0)), ks.ToIntegerTransformer, ks.ToTimedeltaTransformer, [1, 0]),
])
def test_values_held_as_objects_become_numbers_through_the_form_the_message_names(values, target, via, converted):
    session = Session(pd.DataFrame({"n": values}))
    with pytest.raises(ZandoroError) as refused:
        session.open(target, column="n").is_valid_transformation()
    name = ks.DTYPE_TRANSFORMATION[via.target_dtype]["name"]
    assert f"Please convert the column to {name} first" in str(refused.value)
    session.apply(session.open(via, column="n"))
    assert plain(session.apply(session.open(target, column="n"))["n"]) == converted


# Objects mixing numbers, booleans and texts of whole numbers, with and without
# missing values (None, NaN, pd.NA): pandas' nullable integer cast refuses texts
# next to other values, so these once failed with a raw trace.  Every integer
# target converts them (booleans as 1 and 0); the unsigned ones refuse missing
# values as before.  values, converted values
MIXES = [
    (objects(1, None, "3"), [1, None, 3]),
    (objects(1, np.nan, "3"), [1, None, 3]),
    (objects(1, pd.NA, "3"), [1, None, 3]),
    (objects(1.0, None, "3"), [1, None, 3]),
    (objects(True, None, "3", False), [1, None, 3, 0]),
    (objects(np.int64(1), None, np.str_("30"), " 4 ", "+5"), [1, None, 30, 4, 5]),
    (objects(np.float32(2), decimal.Decimal(3), None, "4"), [2, 3, None, 4]),
    (objects("1", None, 2), [1, None, 2]),
    (objects(True, None, 2), [1, None, 2]),
    (objects(1, "3"), [1, 3]),
    (objects(1.0, "3"), [1, 3]),
    (objects(True, "3"), [1, 3]),
    (objects(True, 2), [1, 2]),
    (objects(False, 2.0, "3"), [0, 2, 3]),
]


@pytest.mark.parametrize("target", INTEGER_TARGETS)
@pytest.mark.parametrize("values, converted", MIXES)
def test_numbers_booleans_and_texts_among_objects_become_every_integer_type(values, converted, target):
    name = ks.DTYPE_TRANSFORMATION[target]["name"]
    missing = [row for row, value in enumerate(values) if pd.isna(value)]
    if missing and target.startswith("u"):
        applied_or_refused(values, target, missing_message("n", name, f"row {missing[0]}"))
        return
    session = Session(pd.DataFrame({"n": values, "other": range(len(values))}))
    result = session.apply(session.open(PRESET_OF[target], column="n"))
    assert plain(result["n"]) == converted
    assert str(result["n"].dtype).lower() == target


# Whole numbers are read exactly, never through float64: a float (or a Decimal)
# among the values makes pandas read them all as floats, so a whole number
# beyond 2^53 next to one is refused (a float there is what it is).  NaT among
# objects is no missing number for the nullable integer types.
# values, target, converted values or the message
MIXED_EDGES = [
    (objects(1, None, BEYOND_FLOATS), "int64", [1, None, 2**53 + 1]),
    (objects(2**62 + 1, np.nan, "3"), "int64", [2**62 + 1, None, 3]),
    (objects(True, BEYOND_FLOATS), "int64", [1, 2**53 + 1]),
    (objects(1, None, str(-2**63)), "int64", [1, None, -2**63]),
    (objects(2.0**60, None, "3"), "int64", [2**60, None, 3]),
    (objects(2.0**60, 3), "int64", [2**60, 3]),
    (objects(1.0, None, BEYOND_FLOATS), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS),
                                                                         " among 1.0")),
    (objects(1.0, BEYOND_FLOATS), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS), " among 1.0")),
    (objects(1.0, 2**53 + 1), "int64", beyond_floats_message("n", "Integer", BEYOND_FLOATS, " among 1.0")),
    (objects(decimal.Decimal(2**53 + 1), 1), "int64", beyond_floats_message(
        "n", "Integer", "Decimal('9007199254740993')", "")),
    (objects(1.0, BEYOND_FLOATS), "uint64", [1, 2**53 + 1]),  # cast value by value
    (pd.Categorical([1, "3", None]), "int16", [1, 3, None]),
    (pd.Categorical([True, BEYOND_FLOATS, None]), "int64", [1, 2**53 + 1, None]),
    (pd.Categorical([1.0, BEYOND_FLOATS]), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS),
                                                                            " among 1.0")),
    (objects(1, None, "300"), "int8", range_message("n", INT8, "-128 to 127", "'300'")),
    (objects(1, None, "1.0"), "int16", written_message("n", "Integer (16-bit)", "'1.0'")),
    (objects(1, pd.NaT, "3"), "int16", nat_message("n", "Integer (16-bit)", "row 1")),
    (objects(1, pd.NaT, 3), "int64", nat_message("n", "Integer", "row 1")),
    (objects("1", np.datetime64("NaT"), None), "int32", nat_message("n", "Integer (32-bit)", "row 1")),
    (objects(1, np.timedelta64("NaT"), 3), "uint8", missing_message("n", UINT8, "row 1")),
    (objects(1, pd.NaT, 3), "float64", [1.0, None, 3.0]),
]


@pytest.mark.parametrize("values, target, outcome", MIXED_EDGES)
def test_mixed_objects_become_integers_exactly_or_are_refused(values, target, outcome):
    applied_or_refused(values, target, outcome)


@pytest.mark.parametrize("values, target, code", [
    (objects(1, None, "3"), "int16", "pd.to_numeric(df['n'], dtype_backend='numpy_nullable').astype('Int16')"),
    (objects(True, np.nan, "3"), "int64", "pd.to_numeric(df['n'], dtype_backend='numpy_nullable').astype('Int64')"),
    (pd.Categorical([1, "3", None]), "int32", "pd.to_numeric(df['n'], dtype_backend='numpy_nullable').astype('Int32')"),
    # What converted before keeps its code.
    (objects(1, None, 3), "int16", "df['n'].astype('Int16')"),
    (objects("1", None, "3"), "int8", "df['n'].astype('Int8')"),
    (objects(True, None, 2), "int64", "df['n'].astype('Int64')"),
    (objects(1, "3"), "int32", "df['n'].astype('int32')"),
    (objects(1, "3"), "int64", "pd.to_numeric(df['n'], errors='coerce').astype('int64')"),
    (objects(1, "3"), "uint16", "df['n'].astype('uint16')"),
])
def test_only_texts_among_numbers_with_missing_values_change_the_code(values, target, code):
    session = Session(pd.DataFrame({"n": values}))
    session.apply(session.open(PRESET_OF[target], column="n"))
    assert f"df['n'] = {code}" in session.manager.get_code_export().splitlines()


def test_the_chooser_writes_the_reading_of_texts_among_numbers_for_each_integer_type_picked():
    session = Session(pd.DataFrame({"a": objects(1, None, "3"), "b": objects(1, None, 3)}))
    form = session.open(ks.DtypeTransformer)
    form.test_set_target_dtype("int32")
    pick(form.column_selector, "a")
    assert form.get_code() == f"{P}['a'] = pd.to_numeric({P}['a'], dtype_backend='numpy_nullable').astype('Int32')"
    form.test_set_target_dtype("float64")
    assert form.get_code() == f"{P}['a'] = pd.to_numeric({P}['a'], errors='coerce').astype('float64')"
    form.test_set_target_dtype("int8")
    assert form.get_code() == f"{P}['a'] = pd.to_numeric({P}['a'], dtype_backend='numpy_nullable').astype('Int8')"
    pick(form.column_selector, "b")
    assert form.get_code() == f"{P}['b'] = {P}['b'].astype('Int8')"
    pick(form.column_selector, "a")
    assert plain(session.apply(form)["a"]) == [1, None, 3]


@pytest.mark.parametrize("name", HOSTILE_TEXTS)
def test_texts_among_numbers_convert_under_any_column_name(name):
    session = Session(pd.DataFrame({name: objects(1, None, "3")}))
    result = session.apply(session.open(ks.ToInteger16Transformer, column=name))
    assert plain(result[name]) == [1, None, 3]
    assert f"pd.to_numeric(df[{name!r}], dtype_backend=" in session.manager.get_code_export()


@pytest.mark.parametrize("values, target, outcome", [
    (objects(1, pd.NaT, "3", None), "int16", nat_message("n", "Integer (16-bit)", "row 7")),
    (objects(1, pd.NaT, "3", None), "float64", [1.0, None, 3.0, None]),
    (objects(1, None, "3", True), "int16", [1, None, 3, 1]),
    (objects(1.0, None, BEYOND_FLOATS, "3"), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS),
                                                                            " among 1.0")),
])
def test_mixed_objects_are_judged_by_position_where_row_labels_repeat(values, target, outcome):
    df = pd.DataFrame({"n": values, "other": range(4)}).set_axis([5, 7, 5, 7])
    session = Session(df)
    form = session.open(PRESET_OF[target], column="n")
    if not refused_as(form, outcome):
        assert plain(session.apply(form)["n"]) == outcome


def test_nat_among_numbers_converts_once_the_advice_has_made_it_a_missing_number():
    df = pd.DataFrame({"n": objects(1, pd.NaT, "3")})
    with pytest.raises(ZandoroError) as refused:
        Session(df).open(ks.ToInteger16Transformer, column="n").is_valid_transformation()
    code = html.unescape(ADVICE.search(str(refused.value)).group(1))
    session = Session(df.assign(n=eval(code, {"df": df, "pd": pd, "np": np})))  # noqa: S307 - the advice under test
    assert plain(session.apply(session.open(ks.ToInteger16Transformer, column="n"))["n"]) == [1, None, 3]


def test_the_message_escapes_the_column_name():
    name = "<b>a & b</b>"
    form = ks.ToInteger8Transformer(manager(pd.DataFrame({name: [1000]})), column=name)
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    assert str(refused.value) == range_message("&lt;b&gt;a &amp; b&lt;/b&gt;", INT8, "-128 to 127", "1000")

@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("values, code", advised_cases(NARROW, NUMBER_KINDS, MIXED_EDGES))
def test_every_code_a_refusal_advises_runs_on_its_column_and_gives_what_it_says(values, code):
    check_advice(values, code)
