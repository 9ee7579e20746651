"""Code literals: every value a form can hold is written as Python code that
evaluates back to it, with only `pd`, `np` and the builtins bound, as in the
exported code; anything else is refused with an error naming its type."""
import datetime as dt
import decimal
import math

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zandoro._literals import code_literal, quoted_name

SCOPE = {"pd": pd, "np": np}


def evaluate(code):
    return eval(code, dict(SCOPE))


def is_missing(value):
    return value is None or value is pd.NA or value is pd.NaT or (
        isinstance(value, float) and math.isnan(value)) or (
        isinstance(value, complex) and (math.isnan(value.real) or math.isnan(value.imag)))


def same(a, b):
    """Equal, with missing values compared as missing and containers element by element."""
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b, equal_nan=a.dtype.kind in "fc")
    if isinstance(a, (list, tuple)):
        return type(b) is type(a) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return (isinstance(b, dict) and len(a) == len(b)
                and all(same(ka, kb) and same(va, vb) for (ka, va), (kb, vb) in zip(a.items(), b.items())))
    if isinstance(a, (set, frozenset)):
        return type(b) is type(a) and a == b
    if isinstance(a, decimal.Decimal) and a.is_nan():
        return isinstance(b, decimal.Decimal) and b.is_nan()
    if isinstance(a, complex):
        return isinstance(b, complex) and same(a.real, b.real) and same(a.imag, b.imag)
    if a is pd.NA or b is pd.NA:
        return a is b
    if isinstance(a, np.datetime64) and np.isnat(a):
        return b is pd.NaT
    if isinstance(a, np.timedelta64) and np.isnat(a):
        return b is pd.NaT
    if a is pd.NaT or b is pd.NaT:
        return a is b
    if isinstance(a, (float, np.floating)) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    if isinstance(a, (np.datetime64, np.timedelta64)):
        return a == b  # pandas' own scalar, or numpy's beyond pandas' range
    if isinstance(a, np.generic):
        return not isinstance(b, np.generic) and a == b
    return a == b


# ------------------------------------------------------------------ generated values

timezones = st.sampled_from([None, "UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata",
                             dt.timezone(dt.timedelta(hours=5, minutes=30)), dt.timezone.utc])
naive_datetimes = st.datetimes(min_value=dt.datetime(1700, 1, 1), max_value=dt.datetime(2260, 1, 1))


@st.composite
def timestamps(draw):
    stamp = pd.Timestamp(draw(naive_datetimes)) + pd.Timedelta(draw(st.integers(0, 999)), "ns")
    stamp = stamp.as_unit(draw(st.sampled_from(["s", "ms", "us", "ns"])))
    tz = draw(timezones)
    if tz is not None:
        stamp = stamp.tz_localize(tz, ambiguous=True, nonexistent="shift_forward")
    return stamp


@st.composite
def aware_datetimes(draw):
    return draw(naive_datetimes).replace(tzinfo=draw(st.sampled_from(
        [dt.timezone.utc, dt.timezone(dt.timedelta(hours=-3))])))


periods = st.builds(lambda d, f: pd.Period(d, freq=f), st.dates(dt.date(1800, 1, 1), dt.date(2200, 1, 1)),
                    st.sampled_from(["D", "M", "Q", "Y", "h", "W", "min"]))
intervals = st.builds(lambda a, w, closed: pd.Interval(a, a + w, closed=closed),
                      st.integers(-10**6, 10**6) | st.floats(-1e6, 1e6), st.integers(0, 100),
                      st.sampled_from(["left", "right", "both", "neither"]))
numpy_numbers = st.one_of(
    [st.integers(np.iinfo(t).min, np.iinfo(t).max).map(t)
     for t in (np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64)]
    + [st.floats(width=w).map(t) for w, t in ((16, np.float16), (32, np.float32), (64, np.float64))]
    + [st.booleans().map(np.bool_), st.text(max_size=5).map(np.str_)])
numpy_times = st.one_of(
    st.builds(lambda d, u: np.datetime64(d, u), naive_datetimes, st.sampled_from(["D", "s", "ms", "us", "ns"])),
    st.builds(lambda n, u: np.timedelta64(n, u), st.integers(-10**9, 10**9), st.sampled_from(["D", "s", "ms", "ns"])),
    st.just(np.datetime64("NaT")), st.just(np.timedelta64("NaT")))

hashable_scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.integers(-2**70, 2**70), st.floats(allow_nan=False),
    st.text(), st.binary(max_size=10), st.dates(), st.times(), naive_datetimes, st.timedeltas(),
    st.decimals(allow_nan=False), st.complex_numbers(allow_nan=False),
    timestamps(), periods,
    st.timedeltas(-dt.timedelta(days=10**6), dt.timedelta(days=10**6)).map(pd.Timedelta))
scalars = st.one_of(
    hashable_scalars, st.floats(), st.complex_numbers(), aware_datetimes(), intervals, numpy_numbers, numpy_times,
    st.just(pd.NA), st.just(pd.NaT), st.decimals(allow_nan=True, allow_infinity=True).filter(lambda d: not d.is_snan()))
arrays = st.one_of(
    st.lists(st.integers(-2**63, 2**63 - 1), max_size=4).map(lambda v: np.array(v, dtype="int64")),
    st.lists(st.floats(), max_size=4).map(lambda v: np.array(v, dtype="float64")),
    st.lists(st.booleans(), max_size=4).map(np.array),
    st.lists(st.text(max_size=4), min_size=1, max_size=4).map(np.array),
    st.lists(naive_datetimes, max_size=3).map(lambda v: np.array(v, dtype="datetime64[ns]")))
values = st.recursive(
    st.one_of(scalars, arrays),
    lambda inner: st.one_of(
        st.lists(inner, max_size=4), st.tuples(inner), st.lists(inner, max_size=4).map(tuple),
        st.dictionaries(hashable_scalars, inner, max_size=4),
        st.sets(hashable_scalars, max_size=4), st.frozensets(hashable_scalars, max_size=4)),
    max_leaves=12)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(values)
def test_every_value_a_form_can_hold_evaluates_back_to_itself(value):
    code = code_literal(value)
    assert same(value, evaluate(code)), code


@pytest.mark.parametrize("value, code", [
    ([float("nan")], '[float("nan")]'),
    ((np.int64(1), "a"), "(1, 'a')"),
    (pd.Period("2021-01"), "pd.Period('2021-01', 'M')"),
    (np.array([1, 2]), "np.array([1, 2], dtype='int64')"),
    (np.float64(-np.inf), '-float("inf")'),
    (pd.Timestamp("2021-03-04 05:06:07"), "pd.Timestamp('2021-03-04 05:06:07')"),
    (pd.Timestamp("2021-01-01", tz="Europe/Berlin"), "pd.Timestamp('2021-01-01 00:00:00+01:00', tz='Europe/Berlin')"),
    (pd.Timedelta("1D"), "pd.Timedelta('1 days 00:00:00')"),
    ((1,), "(1,)"),
    (set(), "set()"),
    (np.str_("a\x00"), "'a\\x00'"),  # numpy's own str() drops the trailing NUL
])
def test_familiar_values_read_as_a_person_would_write_them(value, code):
    assert code_literal(value) == code


class Opaque:
    pass


@pytest.mark.parametrize("value, type_name", [
    (Opaque(), "Opaque"),
    (pd.DataFrame({"a": [1]}), "DataFrame"),
    (lambda: 1, "function"),
    ([1, Opaque()], "Opaque"),
    ({"k": {Opaque()}}, "Opaque"),
    (np.array([object()], dtype=object), "object"),
    (dt.time(1, tzinfo=dt.timezone.utc), "time"),
])
def test_values_without_a_literal_are_refused_naming_their_type(value, type_name):
    with pytest.raises(TypeError, match=type_name):
        code_literal(value)


def test_a_container_holding_itself_is_refused_not_looped_over():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        code_literal(loop)


@pytest.mark.parametrize("label", [
    "it's", 'say "hi"', "back\\slash", "trailing\\", "new\nline", "tab\tcol", "{braces}", "f{x!r}", "<b>bold</b>",
    "", " ", "ünïcødé", "\x00nul", "[All columns]", "a'b\"c", "\\n",
    0, -1, 2**70, 1.5, float("nan"), True, None, ("level", 1), ("a", ("b", 2)),
    pd.Timestamp("2021-01-01"), pd.Timestamp("2021-01-01 12:00", tz="UTC"), np.int64(7), decimal.Decimal("2.5"),
])
def test_hostile_column_labels_round_trip_through_quoted_name(label):
    assert same(label, evaluate(quoted_name(label)))


@pytest.mark.parametrize("label, code", [
    ("price", '"price"'),
    ("unit price (€)", '"unit price (€)"'),
    ("it's", '"it\'s"'),
    ('say "hi"', "'say \"hi\"'"),
    ("a\\b", "'a\\\\b'"),
    ("line\nbreak", "'line\\nbreak'"),
    (3, "3"),
])
def test_ordinary_names_keep_double_quotes_and_others_use_repr(label, code):
    assert quoted_name(label) == code
