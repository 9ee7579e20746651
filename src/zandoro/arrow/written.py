"""Values a step writes into a column, judged as the column holds them.

A value written into an Arrow column (Set values) is written only where the
column holds it exactly, as its counterpart holds it: pandas' Arrow arrays
cast a value down without a word (3.5 into ``int64[pyarrow]`` is written 3).

``check_written_value(target, rows, value, label)``
    refuses such a value in words: the counterpart's refusal, or what the
    column would hold instead.
``text_value_code(target, text)`` and ``number_value_code(target, code)``
    the code of the value a text reads as in an Arrow date, timestamp,
    duration or decimal column, and of a number typed as a float for an
    Arrow decimal column, which pandas' Arrow array takes where it refuses
    texts and floats.
``check_whole_number_range(target, value, label, rows=None)``
    refuses in words a whole number beyond the range of a column of whole
    numbers (128 into int8), where pandas stops with an internal error, and
    a number a column of floats would hold otherwise (2**53 + 1 into
    float64, 1e39 into float32), which pandas rounds without a word.

A value is written as the user typed it, whatever holds the column:

``is_whole_value(value)`` and ``check_typed_value(target, value, label)``
    a list, tuple, dict, set or array typed as one value is one value for each
    chosen row (pandas' ``.loc`` would spread it over the rows item by item, or
    align a dict by its keys): a column that holds containers (an object column,
    an Arrow list, struct or map) takes it whole where it holds it exactly, any
    other column refuses it in words; a categorical (or an Arrow dictionary)
    refuses a value that is none of its categories in words, and a column of
    Python's Decimals a float.
``holds_decimals(series)``
    whether a column holds Python's ``decimal.Decimal`` objects (what pandas'
    default ``read_parquet`` gives for a parquet decimal): exact numbers, filtered,
    binned and written as the Arrow decimals they were read from.
``exact_number_code(target, code)``
    the code of a number compared with such a column (or beyond 64 bits with an
    Arrow column of whole numbers) as the exact number typed.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from zandoro.arrow.counterparts import counterpart, counterpart_dtype
from zandoro.arrow.kinds import arrow_kind, arrow_type, is_arrow_dictionary
from zandoro.helper.error import ZandoroError

# ---------------------------------------------------------------- values written into Arrow columns

# Kinds whose counterpart reads a text as its value (a date, a point in time, a duration), where pandas'
# Arrow array refuses a text: the code writes the value the text reads as.
_READ_FROM_TEXT = frozenset({"date", "timestamp", "duration"})


def _written(column, value):
    """``column`` (a copy) with ``value`` (a scalar, or an array of one value per row) written into every row
    as pandas writes it; the error with which pandas (or pyarrow) refuses it instead."""
    import warnings

    column = column.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            column.iloc[:] = value
        except Exception as error:  # noqa: BLE001 - the refusal is the answer
            return error
    return column


def _differences(written: pd.Series, plain: pd.Series) -> np.ndarray:
    """Where two columns of as many rows (as pandas holds them without Arrow) do not hold the same value: a value
    against a missing one, a boolean against a number, or two values that are not equal."""
    written = written.reset_index(drop=True)
    plain = plain.reset_index(drop=True)
    written_missing = written.isna().to_numpy(dtype=bool)
    plain_missing = plain.isna().to_numpy(dtype=bool)
    if pd.api.types.is_bool_dtype(written.dtype) != pd.api.types.is_bool_dtype(plain.dtype):
        equal = np.zeros(len(written), dtype=bool)
    else:
        try:
            equal = np.asarray((written == plain).fillna(False), dtype=bool)
        except (TypeError, ValueError):  # values that do not compare
            equal = np.zeros(len(written), dtype=bool)
    return (written_missing != plain_missing) | (~written_missing & ~equal)


def check_written_value(target, rows, value, label) -> None:
    """Refuse (``ZandoroError``) to write ``value`` into the Arrow column ``target`` at ``rows`` (booleans, one
    per row) unless the column holds it exactly: pandas' Arrow arrays cast a value down without a word (3.5 into
    whole numbers is written 3, a fraction of a second into ``timestamp[s]`` is dropped, a time of day into
    ``date32`` too).  The value meant is the value as the counterpart reads it (a text as the date it writes),
    or the value itself where the counterpart refuses it.  A value the column would not hold exactly is refused
    in the counterpart's words where it refuses it too ("Invalid value '3.5' for dtype 'Int64'"), else with
    what the column would hold.  ``value`` is a scalar or a column of the frame (one value per row); ``label``
    names ``target`` in the message.  Any other column is left to pandas."""
    if not isinstance(target, pd.Series) or arrow_kind(target.dtype) is None or is_arrow_dictionary(target.dtype):
        return  # a dictionary is written through its counterpart, a categorical, which refuses in its own words
    if is_whole_value(value):
        return  # one value for each row, judged whole (check_typed_value)
    rows = np.asarray(rows, dtype=bool)
    if len(rows) != len(target):
        return
    if not rows.any():
        # pyarrow refuses a value it cannot convert even where no row is written: say so in words
        if not isinstance(value, pd.Series) and len(target):
            written = _written(target.iloc[:1], value)
            if isinstance(written, Exception):
                plain = _written(counterpart(target.iloc[:1]).astype(counterpart_dtype(target)), value)
                refusal = _first_line(plain) if isinstance(plain, Exception) else None
                raise ZandoroError(_cannot_hold(target, label, value, refusal, _first_line(written)))
        return
    if isinstance(value, pd.Series):
        if len(value) != len(target):
            return
        part = target[rows]
        values = value[rows]
        arrow_value, plain_value, itself = values.array, counterpart(values).array, counterpart(values)
    else:
        part = target.iloc[[int(np.argmax(rows))]]  # one value, written alike into every row: one row tells
        arrow_value = plain_value = value
        itself = pd.Series([value], dtype=object)
    plain = _written(counterpart(part).astype(counterpart_dtype(target)), plain_value)
    refusal = _first_line(plain) if isinstance(plain, Exception) else None
    written = _written(part, arrow_value)
    if isinstance(written, Exception):
        if refusal is None and arrow_kind(target.dtype) == "decimal" and not isinstance(value, pd.Series):
            raise ZandoroError(_decimal_refusal(target, label, value))
        raise ZandoroError(_cannot_hold(target, label, value, refusal, _first_line(written)))
    meant = itself if refusal else plain
    differ = _differences(counterpart(written), meant)
    if isinstance(value, (bool, np.bool_)) and not pd.api.types.is_bool_dtype(written.dtype):
        differ[:] = True  # True written as 1.0
    if not differ.any():
        return
    if refusal:
        raise ZandoroError(_cannot_hold(target, label, value, refusal, None))
    at = int(np.argmax(differ))
    raise ZandoroError(
        f"The column <b>{_html(label)}</b> ({_html(target.dtype)}) would hold <b>{_html(written.iloc[at])}</b> "
        f"where the value is <b>{_html(meant.iloc[at])}</b>: pandas would change the value without a word.<br>"
        "Please set a value the column holds exactly, or change the column's type first.")


def _decimal_refusal(target, label, value) -> str:
    """The words that refuse a value the Arrow decimal column ``target`` cannot hold exactly (pyarrow's own are
    of its rescaling): its places and digits, and the value."""
    pa_type = arrow_type(target.dtype)
    return (f"The column <b>{_html(label)}</b> ({_html(target.dtype)}) holds exact numbers of at most "
            f"{pa_type.precision} digits, {pa_type.scale} of them after the decimal point, so it cannot hold the "
            f"value <b>{_html(value)}</b> exactly.<br>Please set a value it holds (round it first), or change the "
            "column's type first.")


def _first_line(error) -> str:
    """The first line of an error's message, without its closing full stop."""
    text = str(error).strip()
    return text.splitlines()[0].rstrip(".") if text else type(error).__name__


def _html(value) -> str:
    import html

    return html.escape(str(value), quote=False)


def _shown_value(value) -> str:
    """``value`` as a refusal shows it, whole: a text as Python writes it (quotes, ``\\n`` for a line break), so
    that the text '3' and the number 3 read apart."""
    if isinstance(value, str):
        return "the empty text" if not value else f"the text <b>{_html(repr(value))}</b>"
    text = str(value)
    if not text or "\n" in text:
        text = repr(value)
    return f"the value <b>{_html(text)}</b>"


def _cannot_hold(target, label, value, refusal, arrow_refusal) -> str:
    """The words that refuse ``value`` for the Arrow column ``target``, naming the column's own type: the
    counterpart's refusal (``refusal``, pandas' "Invalid value ... for dtype 'Int64'") names another type and
    cuts a text at its first line break, so it is left out for one value; pyarrow's own (``arrow_refusal``, where
    the counterpart takes the value) says why, as it does for a column of values (a value of column)."""
    held = f"The column <b>{_html(label)}</b> holds values of type <b>{_html(target.dtype)}</b>, which cannot hold "
    if isinstance(value, pd.Series):
        held += f"the values of <b>{_html(value.name)}</b> on the chosen rows ({_html(refusal or arrow_refusal)})"
    else:
        held += _shown_value(value)
        if refusal is None and arrow_refusal and not isinstance(value, str):
            held += f" ({_html(arrow_refusal)})"
    return held + ".<br>Please set a value it holds, or change the column's type first."


def _whole_number_range(dtype):
    """(smallest, largest) whole number a column of ``dtype`` holds: numpy's, pandas' nullable and Arrow's whole
    numbers; None for any other dtype."""
    pa_type = arrow_type(dtype)
    if pa_type is not None:
        import pyarrow.types as t

        if not t.is_integer(pa_type):
            return None
        dtype = np.dtype(pa_type.to_pandas_dtype())
    elif isinstance(dtype, pd.api.extensions.ExtensionDtype):
        dtype = getattr(dtype, "numpy_dtype", None)
    if not isinstance(dtype, np.dtype) or dtype.kind not in "iu":
        return None
    limits = np.iinfo(dtype)
    return int(limits.min), int(limits.max)


def check_whole_number_range(target, value, label, rows=None) -> None:
    """Refuse (``ZandoroError``) to write the whole number ``value`` into the column ``target`` of whole numbers
    (numpy's, pandas' nullable or Arrow's) beyond whose range it lies (128 into int8), naming the column, its range
    and the value: pandas stops such a step with an internal error.  A column of whole numbers as the value (a
    value of column) is judged on ``rows`` (booleans, one per row; every row without them): pandas writes 2**63
    of a ``uint64`` column into ``int64`` as -9223372036854775808 without a word.  A number typed for a column
    of floats that would hold another (a whole number it cannot hold exactly) is refused too
    (``_check_float_holds_exactly``).  Any other value or column is left to the other checks."""
    if not isinstance(target, pd.Series) or isinstance(value, (bool, np.bool_)):
        return
    if isinstance(value, pd.Series):
        _check_whole_numbers_in_range(target, value, label, rows)
        return
    _check_float_holds_exactly(target, value, label)
    if isinstance(value, (float, np.floating)) and np.isfinite(value) and float(value).is_integer():
        value = int(value)  # a whole number typed as a float (2.0 ** 63): Python's own words would name a C long
    if not isinstance(value, (int, np.integer)):
        return
    limits = _whole_number_range(target.dtype)
    if limits is None or limits[0] <= int(value) <= limits[1]:
        return
    raise ZandoroError(
        f"The column <b>{_html(label)}</b> ({_html(target.dtype)}) holds whole numbers from {limits[0]} to "
        f"{limits[1]}, so it cannot hold the value <b>{int(value)}</b>.<br>Please set a value within that range, or "
        "change the column's type first.")


def _float_dtype(dtype):
    """The numpy float type a column of ``dtype`` holds its values in (numpy's, pandas' nullable or Arrow's
    floats), else None."""
    pa_type = arrow_type(dtype)
    if pa_type is not None:
        import pyarrow.types as t

        return np.dtype(pa_type.to_pandas_dtype()) if t.is_floating(pa_type) else None
    if isinstance(dtype, pd.api.extensions.ExtensionDtype):
        dtype = getattr(dtype, "numpy_dtype", None)
    return dtype if isinstance(dtype, np.dtype) and dtype.kind == "f" else None


def _check_float_holds_exactly(target, value, label) -> None:
    """Refuse a number typed for a column of floats that would hold another: pandas writes the nearest float
    without a word (12345678901234567890 into float64 is 12345678901234567168; 16777217 into float32 is
    16777216, 1e39 is inf, 1e-50 is 0).  A whole number typed as a float is judged as one within +-2**53; beyond
    that (1e20) it is a float, and a fraction (0.1) too, which a float column holds as nearly as it can, unless
    the nearest is infinite, 0 or a subnormal more than 1 % off, as a conversion to float32 judges."""
    dtype = _float_dtype(getattr(target, "dtype", None))
    if dtype is None or isinstance(value, (bool, np.bool_)):
        return
    if isinstance(value, (int, np.integer)):
        number, whole, shown = int(value), True, str(int(value))
    elif isinstance(value, (float, np.floating)) and np.isfinite(value):
        number = float(value)
        whole, shown = number.is_integer() and abs(number) <= 2**53, repr(number)
    else:
        return
    with np.errstate(over="ignore", under="ignore"):
        try:
            held = dtype.type(number)
        except OverflowError:  # beyond every float (10**400)
            held = None
        try:
            wider_holds = dtype.itemsize < 8 and float(np.float64(number)) == number
        except OverflowError:
            wider_holds = False
    info = np.finfo(dtype)
    column = f"The column <b>{_html(label)}</b> ({_html(target.dtype)}) holds floats"
    change = "Please change the column's type first (" + (
        "to float64" if wider_holds else "to a decimal type, String/Text or Object") + ")"
    if held is None or not np.isfinite(held):
        raise ZandoroError(f"{column} up to ±{float(info.max):.4g}, so it cannot hold the value <b>{shown}</b>.<br>"
                           f"{change} to keep it.")
    if whole:
        if int(held) == number:
            return
        raise ZandoroError(
            f"{column}, which hold every whole number only up to ±2**{info.nmant + 1}, so it would hold the value "
            f"<b>{shown}</b> as {int(held)} without a word.<br>{change} to keep every digit, or type it as a float "
            f"({float(held)!r}) to accept that rounding.")
    if number and abs(number) < float(info.tiny) and abs(float(held) - number) > 0.01 * abs(number):
        raise ZandoroError(
            f"{column}, whose smallest normal magnitude is {float(info.tiny):.4g}, so it would hold the value "
            f"<b>{shown}</b> as {float(held)!r} without a word.<br>{change} to keep it.")


def _check_whole_numbers_in_range(target, values, label, rows) -> None:
    """``check_whole_number_range`` of a column of whole numbers written row by row into ``target``."""
    limits = _whole_number_range(target.dtype)
    if limits is None or len(values) != len(target) or not pd.api.types.is_integer_dtype(values.dtype):
        return
    if rows is not None:
        rows = np.asarray(rows, dtype=bool)
        if len(rows) != len(values):
            return
        values = values[rows]
    present = values.dropna()
    if not len(present):
        return
    low, high = present.min(), present.max()
    beyond = low if int(low) < limits[0] else high if int(high) > limits[1] else None
    if beyond is None:
        return
    raise ZandoroError(
        f"The column <b>{_html(label)}</b> ({_html(target.dtype)}) holds whole numbers from {limits[0]} to "
        f"{limits[1]}, so it cannot hold the value <b>{int(beyond)}</b> of <b>{_html(values.name)}</b> on a chosen "
        "row: pandas would write another number without a word.<br>Please choose rows whose values lie within "
        "that range, or change the column's type first.")


# ---------------------------------------------------------------- whole numbers a float would round

def _whole_number_bits(series) -> int:
    """How many bits the whole numbers of ``series`` may need (63 for int64, 64 for uint64, 31 for int32); 0 for a
    column of anything else.  An object column of Python's ints counts as unbounded."""
    limits = _whole_number_range(series.dtype)
    if limits is not None:
        return max(abs(limits[0]), limits[1]).bit_length()
    return 1 << 20 if series.dtype == object else 0


def _float_holds(dtype):
    """The numpy float type a numpy or pandas nullable float column holds its values in, else None (an Arrow float
    column takes no whole number it would round: pyarrow refuses it)."""
    if arrow_type(dtype) is not None:
        return None
    return _float_dtype(dtype)


def _is_missing_scalar(value) -> bool:
    try:
        return not isinstance(value, pd.Series) and not is_whole_value(value) and bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def _may_round(target, writes) -> bool:
    """Whether writing ``writes`` into ``target`` may make pandas round a whole number, told by types alone: a column
    of whole numbers wider than a float column's exact range written into it, or a missing value or a column of
    floats written into a numpy column of 64-bit whole numbers, which pandas makes one of float64."""
    floats = _float_holds(target.dtype)
    if floats is not None:
        exact_bits = np.finfo(floats).nmant + 1
        return any(isinstance(v, pd.Series) and _whole_number_bits(v) > exact_bits for _, v in writes)
    dtype = target.dtype
    if not isinstance(dtype, np.dtype) or dtype.kind not in "iu" or dtype.itemsize < 8:
        return False  # a narrower column of whole numbers is held exactly by float64
    return any(_is_missing_scalar(v) or (isinstance(v, pd.Series) and not (
        isinstance(v.dtype, np.dtype) and v.dtype.kind in "iub")) for _, v in writes)


def _whole_numbers(series):
    """The values of the column of whole numbers ``series`` as int64 (uint64 for unsigned ones; Python's objects for
    an object column), 0 where it holds none, and where it holds one (booleans)."""
    if series.dtype == object:
        return series.to_numpy(dtype=object), series.notna().to_numpy(dtype=bool)
    whole = np.dtype("uint64" if _whole_number_range(series.dtype)[0] == 0 else "int64")
    if isinstance(series.dtype, np.dtype):
        return series.to_numpy().astype(whole, copy=False), np.ones(len(series), dtype=bool)
    return series.to_numpy(dtype=whole, na_value=0), series.notna().to_numpy(dtype=bool)


def _rounded(numbers: np.ndarray, held: np.ndarray) -> np.ndarray:
    """Where the whole numbers ``numbers`` (``_whole_numbers``) are not exactly the floats ``held`` (float64, as
    many): compared as whole numbers, never through floats (where 2**53 + 1 == 2**53)."""
    if numbers.dtype == object:
        # Python compares an int with a float exactly
        return np.asarray(numbers != held.astype(object), dtype=bool)
    low, high = (0.0, 2.0**64) if numbers.dtype.kind == "u" else (-2.0**63, 2.0**63)
    inside = (held >= low) & (held < high)  # NaN and infinities are outside
    back = np.where(inside, held, 0.0).astype(numbers.dtype)
    return ~inside | (back != numbers)


def _as_float(numbers: np.ndarray, floats) -> np.ndarray:
    """``numbers`` as the float type ``floats`` holds them, widened to float64 (exactly)."""
    with np.errstate(over="ignore", invalid="ignore"):
        try:
            return numbers.astype(floats).astype("float64")
        except OverflowError:  # a Python int beyond every float: no float holds it
            return np.full(len(numbers), np.inf)


def _beyond_exact(numbers: np.ndarray, at: np.ndarray, floats) -> bool:
    """Whether a whole number of ``numbers`` on the rows ``at`` is one the float type ``floats`` does not hold
    exactly: at once where the whole column lies within the float's exact range (+-2**53 for float64)."""
    if numbers.dtype != object and len(numbers):
        limit = 2 ** (np.finfo(floats).nmant + 1)
        if -limit <= int(numbers.min()) and int(numbers.max()) <= limit:
            return False
    chosen = numbers[at]
    return bool(len(chosen)) and bool(_rounded(chosen, _as_float(chosen, floats)).any())


def check_exact_numbers(target, writes, label) -> None:
    """Refuse (``ZandoroError``) to write ``writes`` (the step's (rows, value) pairs in order: booleans, one per row,
    and a scalar or a column of the frame) into the numpy or nullable column ``target`` where pandas would round a
    whole number without a word: a column of 64-bit whole numbers (numpy's, nullable or Arrow's) written into a
    column of floats holds 2**53 + 1 as 2**53, and a missing value written into a numpy column of 64-bit whole
    numbers makes pandas hold all of it as float64, its other rows too.  Judged only where the types can round and
    some whole number concerned lies beyond the float's exact range; then the writes run on a copy of the column
    and what was meant is compared exactly with what is held.  A write pandas refuses is left to the step; a
    number typed for a float column is judged by ``check_whole_number_range``.  ``label`` names ``target``."""
    import warnings

    if not isinstance(target, pd.Series) or not len(target):
        return
    writes = [(np.asarray(rows, dtype=bool), value) for rows, value in writes if rows is not None]
    if not writes or any(len(rows) != len(target) for rows, _ in writes):
        return
    if any(isinstance(v, pd.Series) and len(v) != len(target) for _, v in writes) or not _may_round(target, writes):
        return
    # The whole numbers a float may hold after the step: the column's own and those of each column written, on
    # their rows.  Only where one of them lies beyond the float's exact range is the step run.
    floats = _float_holds(target.dtype) or np.dtype("float64")
    origins = {}
    for i, (rows, origin) in [(-1, (np.ones(len(target), dtype=bool), target)), *enumerate(writes)]:
        if not isinstance(origin, pd.Series) or not _whole_number_bits(origin):
            continue
        numbers, present = _whole_numbers(origin)
        at = rows & present
        if numbers.dtype == object and pd.api.types.infer_dtype(numbers[at], skipna=True) != "integer":
            continue  # only whole numbers are judged among Python's objects
        if _beyond_exact(numbers, at, floats):
            origins[i] = origin, numbers, present
    if not origins:
        return
    frame = pd.DataFrame({0: target})
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for rows, value in writes:
                frame.loc[rows, 0] = value
    except Exception:  # noqa: BLE001 - pandas refuses the write: the step says why
        return
    if _float_holds(frame[0].dtype) is None:
        return  # no float holds the values: nothing was rounded
    held = frame[0].to_numpy(dtype="float64", na_value=np.nan)
    # Which write each row holds the value of (-1: the column's own value)
    source = np.full(len(target), -1)
    for i, (rows, _) in enumerate(writes):
        source[rows] = i
    for i, (origin, numbers, present) in sorted(origins.items()):
        rows = (source == i) & present
        changed = _rounded(numbers[rows], held[rows])
        if changed.any():
            at = int(np.flatnonzero(rows)[int(np.argmax(changed))])
            raise ZandoroError(_rounding_refusal(target, label, writes, i, at, held[at], int(changed.sum())))


def _rounding_refusal(target, label, writes, i, at, after, count) -> str:
    """The words that refuse a write after which the whole number of write ``i`` (-1: the column's own value) at
    position ``at`` would be held as the float ``after``: the columns, the first change (before -> after) and
    what to do."""
    origin = target if i < 0 else writes[i][1]
    before = origin.iloc[at]
    after = str(int(after)) if np.isfinite(after) and float(after).is_integer() else repr(float(after))
    floats = _float_holds(target.dtype)
    column = f"<b>{_html(label)}</b>"
    change = f"<b>{before} → {_html(after)}</b> (row {_html(target.index[at])}" + (
        f", and {count - 1} more value{'s' if count > 2 else ''})" if count > 1 else ")")
    rounded = "its own values" if i < 0 else f"the values of <b>{_html(origin.name)}</b> written into it"
    if floats is not None:
        exact = np.finfo(floats).nmant + 1
        return (f"The column {column} ({_html(target.dtype)}) holds floats, which hold every whole number only up to "
                f"±2**{exact}, so pandas would round {rounded} without a word: {change}.<br>Please change the type of "
                f"{column} first to one that holds every value of both columns (\"Change column type\", for example "
                f"to Object), or choose rows where <b>{_html(origin.name)}</b> holds whole numbers within ±2**{exact}.")
    # A missing value written made pandas hold the whole column as floats.
    cause = next((j for j, (rows, v) in enumerate(writes) if _is_missing_scalar(v) or (
        isinstance(v, pd.Series) and bool(v[rows].isna().any()))), None)
    if cause is None or not isinstance(writes[cause][1], pd.Series):
        missing, instead = "a missing value", "set a value instead of a missing one"
    else:
        name = f"<b>{_html(writes[cause][1].name)}</b>"
        missing, instead = f"the missing values of {name} on the chosen rows", f"choose rows where {name} has a value"
    nullable = "UInt64" if target.dtype.kind == "u" else "Int64"
    return (f"pandas would make the column {column} ({_html(target.dtype)}) one of floats (float64) to hold "
            f"{missing}, and float64 holds every whole number only up to ±2**53, so it would round {rounded} without "
            f"a word: {change}.<br>Please change the type of {column} first to one that holds missing values and "
            f"every whole number ({nullable}, or Object in \"Change column type\"), or {instead}.")


def number_value_code(target, code, evaluate=None):
    """The code of the number typed as ``code`` (a float literal such as ``3.3``) as the exact number it is written
    as, for the Arrow decimal column ``target`` (``decimal.Decimal('3.3')``), which pandas' Arrow array takes where
    it refuses the float; None for any other column or code.  An expression that gives a float (``10 / 4``),
    which ``evaluate(code)`` tells, is written as the number the float is written as
    (``decimal.Decimal(str(float(10 / 4)))``, 2.5), so that the column takes the value where it holds it (and
    the check of the written value names the float where it does not: 3.3000000000000003 of ``1.1 * 3``)."""
    if not isinstance(target, pd.Series) or not isinstance(code, str):
        return None
    objects = holds_decimals(target)
    if arrow_kind(target.dtype) != "decimal" and not objects:
        return None
    import ast

    if objects:
        # Python's Decimals: a number typed is written as the exact number it reads as (3.30 as Decimal('3.30'),
        # 7 as Decimal('7')), so that no float nor int stands among them.
        typed = _typed_number(code)
        if typed is not None:
            return f"decimal.Decimal({typed!r})"
    try:
        value = ast.literal_eval(code.strip())
    except (SyntaxError, ValueError, TypeError, MemoryError, RecursionError):
        if evaluate is None:
            return None
        try:
            value = evaluate(code)
        except Exception:  # noqa: BLE001 - a value that does not evaluate: the step says why
            return None
        if not isinstance(value, (float, np.floating)) or not np.isfinite(value):
            return None
        try:  # the expression as Python writes it: one line, without a comment that would hide the closing ")"
            written = ast.unparse(ast.parse(code.strip(), mode="eval").body)
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return None
        return f"decimal.Decimal(str(float({written})))"
    if not isinstance(value, float) or not np.isfinite(value):
        return None
    # The digits typed, not the float they round to: a decimal column holds up to 76 digits exactly.
    typed = _typed_number(code)
    return f"decimal.Decimal({(typed if typed is not None else repr(value))!r})"


def wide_number_code(target, code):
    """The code of the whole number ``code`` (a literal, with its sign) beyond 64 bits as the exact number it is
    (``decimal.Decimal('18446744073709551616')``), for comparing with the Arrow column ``target`` of whole numbers
    or decimals, where pandas' Arrow arrays fail on such a number with Python's OverflowError; None for any other
    column or code."""
    if not isinstance(target, pd.Series) or arrow_kind(target.dtype) not in ("integer", "unsigned", "decimal"):
        return None
    import ast

    try:
        value = ast.literal_eval(str(code).strip())
    except (SyntaxError, ValueError, TypeError, MemoryError, RecursionError):
        return None
    if type(value) is not int or -2**63 <= value < 2**63:
        return None
    return f"decimal.Decimal({str(value)!r})"


def text_value_code(target, text):
    """The code of the value the text ``text`` reads as in the counterpart of the Arrow date, timestamp or
    duration column ``target`` ("pd.Timestamp('2020-02-02 00:00:00')"), or as the exact number it writes for an
    Arrow decimal column ("decimal.Decimal('3.30')"), which pandas' Arrow array takes where it refuses the text;
    None for any other column, or where the text reads as no such value."""
    if not isinstance(target, pd.Series) or not isinstance(text, str):
        return None
    if arrow_kind(target.dtype) == "decimal" or holds_decimals(target):
        # An exact number written as a text ("3.30"): the number it is, which the column takes where it holds it.
        import decimal

        try:
            number = decimal.Decimal(text.strip())
        except (decimal.InvalidOperation, ValueError):
            return None
        return f"decimal.Decimal({str(number)!r})" if number.is_finite() else None
    if arrow_kind(target.dtype) == "time" and not is_arrow_dictionary(target.dtype):
        # A time of day written as a text ("12:30"): the time it is, as its counterpart holds times (datetime.time).
        import datetime

        try:
            return repr(datetime.time.fromisoformat(text.strip()))
        except ValueError:
            return None
    if arrow_kind(target.dtype) not in _READ_FROM_TEXT:
        return None
    read = _written(counterpart(pd.Series([None], dtype=target.dtype)), text)
    if isinstance(read, Exception):
        return None
    value = read.iloc[0]
    if not isinstance(value, (pd.Timestamp, pd.Timedelta)):
        return None
    return _zoned_stamp_code(value) or f"pd.{value!r}"


def _zoned_stamp_code(value):
    """The code of a zoned point in time whose repr pandas does not read back, else None: before a zone's
    standard time its offset has seconds (Berlin's +00:53:28 in 1850), which the repr writes "+005328".  The
    point is written in UTC and turned into its zone."""
    if not isinstance(value, pd.Timestamp) or value.tz is None:
        return None
    try:
        if pd.Timestamp(str(value), tz=value.tz) == value:
            return None
    except (ValueError, TypeError, OverflowError):
        pass
    utc = value.tz_convert("UTC").tz_localize(None)
    return f"pd.Timestamp({str(utc)!r}, tz='UTC').tz_convert({str(value.tz)!r})"


def text_literal(code):
    """The text a non-string value typed as a quoted text (``'2024-01-05'``) is, else None."""
    import ast

    try:
        value = ast.literal_eval(str(code).strip())
    except (SyntaxError, ValueError, TypeError, MemoryError, RecursionError):
        return None
    return value if isinstance(value, str) else None


# ---------------------------------------------------------------- decimals as Python's objects

def holds_decimals(series) -> bool:
    """Whether ``series`` is an object column of Python's ``decimal.Decimal`` values (and missing values), as pandas'
    default ``read_parquet`` gives every parquet decimal: judged by its first 10,000 values, as the forms judge an
    object column."""
    if not isinstance(series, pd.Series) or series.dtype != object:
        return False
    return pd.api.types.infer_dtype(series.head(10000), skipna=True) == "decimal"


def _typed_number(code):
    """The text of the number ``code`` is, when it is a plain number literal with its sign (``3.30``, ``-7``,
    ``1e3``), as ``decimal.Decimal`` reads it exactly; None for anything else (an expression, a boolean)."""
    import ast
    import decimal

    text = str(code).strip()
    try:
        value = ast.literal_eval(text)
    except (SyntaxError, ValueError, TypeError, MemoryError, RecursionError):
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        number = decimal.Decimal(text.replace("_", ""))
    except (decimal.InvalidOperation, ValueError):
        number = decimal.Decimal(value) if isinstance(value, int) else None  # 0x10, 0o7: the whole number
    if number is None or not number.is_finite():
        return None
    return str(number)


def exact_number_code(target, code):
    """The code of the number ``code`` (a condition's value) compared with the column ``target`` as the exact number it
    is: a number literal compared with Python's Decimals as a Decimal (``decimal.Decimal('3.30')``: the float 3.3
    lies below Decimal('3.30')), a whole number beyond 64 bits compared with an Arrow column of whole numbers or
    decimals (``wide_number_code``); None for any other column or code."""
    if holds_decimals(target):
        typed = _typed_number(code)
        return None if typed is None else f"decimal.Decimal({typed!r})"
    return wide_number_code(target, code)


# ---------------------------------------------------------------- values typed as one value

# What a value typed as one value may be, for a column of containers: one value for each chosen row.
_WHOLE_VALUES = (list, tuple, dict, set, frozenset)


def one_value_code(code):
    """``code`` (a non-string value) as the one item of a list (``[code] * n``): a tuple typed without its
    parentheses (``1,5``) in them, which the brackets would read as two items."""
    import ast

    text = str(code).strip()
    try:
        body = ast.parse(text, mode="eval").body
    except (SyntaxError, ValueError, MemoryError, RecursionError):
        return text  # the step says why
    for candidate in (text, ast.unparse(body), f"({ast.unparse(body)})"):
        try:
            items = ast.parse(f"[{candidate}]", mode="eval").body.elts
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            continue  # a comment would hide the closing bracket
        if len(items) == 1 and type(items[0]) is type(body):
            return candidate
    return text


def is_whole_value(value) -> bool:
    """Whether ``value`` is a container typed as one value (a list, tuple, dict, set or numpy array), which pandas'
    ``.loc`` would spread over the rows item by item (a dict aligned by its keys)."""
    return isinstance(value, _WHOLE_VALUES) or (isinstance(value, np.ndarray) and value.ndim > 0)


def holds_whole_values(series) -> bool:
    """Whether the column ``series`` takes a container as one value: an object column, or an Arrow list, struct or
    map column (not a dictionary of them)."""
    if not isinstance(series, pd.Series):
        return False
    if series.dtype == object:
        return True
    return arrow_kind(series.dtype) == "container" and not is_arrow_dictionary(series.dtype)


def _named_container(value) -> str:
    if isinstance(value, dict):
        return "dictionary"
    if isinstance(value, np.ndarray):
        return "array"
    return {tuple: "tuple", set: "set", frozenset: "set"}.get(type(value), "list")


def _plain_items(value, pa_type=None):
    """``value`` as plain Python values, for comparing what was typed with what an Arrow column holds: arrays and
    tuples as lists, numpy's scalars as Python's, a map's dict as its (key, value) pairs."""
    import pyarrow.types as t

    if isinstance(value, np.ndarray):
        value = value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    if pa_type is not None and t.is_map(pa_type):
        pairs = value.items() if isinstance(value, dict) else value
        return [[_plain_items(k, pa_type.key_type), _plain_items(v, pa_type.item_type)] for k, v in pairs]
    if isinstance(value, dict):
        fields = {} if pa_type is None or not t.is_struct(pa_type) else {
            pa_type.field(i).name: pa_type.field(i).type for i in range(pa_type.num_fields)}
        return {k: _plain_items(v, fields.get(k)) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        item_type = getattr(pa_type, "value_type", None) if pa_type is not None else None
        return [_plain_items(v, item_type) for v in value]
    return value


def _held_whole(written, typed, pa_type) -> bool:
    """Whether the value an Arrow column holds (``written``, pyarrow's Python value) is the value typed: the same
    items, a struct's fields the dict does not name missing."""
    import pyarrow.types as t

    typed = _plain_items(typed, pa_type)
    written = _plain_items(written, pa_type)
    if t.is_struct(pa_type) and isinstance(typed, dict) and isinstance(written, dict):
        return set(typed) <= set(written) and all(
            written[k] == typed[k] if k in typed else written[k] is None for k in written)
    return written == typed


def _check_whole_value(target, value, label) -> None:
    """Refuse a container typed as one value for a column that holds single values, or one the Arrow container
    column ``target`` would not hold as typed."""
    kind = _named_container(value)
    shown = _html(_short(value))
    if not holds_whole_values(target):
        raise ZandoroError(
            f"The column <b>{_html(label)}</b> ({_html(target.dtype)}) holds single values, so it cannot hold the "
            f"{kind} <b>{shown}</b> in a row: pandas would spread its items over the chosen rows.<br>Please set a "
            "single value, or change the column's type first (to Object) to hold the whole " + kind + " in each row.")
    if target.dtype == object:
        return
    import pyarrow as pa

    pa_type = arrow_type(target.dtype)
    try:
        written = pa.scalar(value, type=pa_type).as_py()
    except (pa.ArrowException, TypeError, ValueError, OverflowError, KeyError):
        written = _UNHELD
    if written is _UNHELD or not _held_whole(written, value, pa_type):
        raise ZandoroError(
            f"The column <b>{_html(label)}</b> holds values of type <b>{_html(pa_type)}</b>, which cannot hold the "
            f"{kind} <b>{shown}</b> as it is.<br>Please set a value of that type, or change the column's type first "
            "(to Object).")


_UNHELD = object()


def _short(value, limit=80) -> str:
    if isinstance(value, (np.ndarray, np.generic)):
        value = value.tolist()
    text = repr(value)
    return text if len(text) <= limit else text[:limit - 1] + "…"


def _categories_of(target):
    """The categories a categorical (or an Arrow dictionary, written through its categorical) holds, else None."""
    if isinstance(target.dtype, pd.CategoricalDtype):
        return target.cat.categories
    if is_arrow_dictionary(target.dtype):
        plain = counterpart(target)
        return plain.cat.categories if isinstance(plain.dtype, pd.CategoricalDtype) else None
    return None


def _check_category(target, value, label, rows=None) -> None:
    """Refuse a value that is none of the categories of the categorical ``target`` in words: pandas adds no new
    category when it writes (its TypeError names the value).  A column of values is judged on ``rows`` (booleans,
    the rows written), and not at all without them."""
    categories = _categories_of(target)
    if categories is None:
        return
    if isinstance(value, pd.Series):
        if len(value) != len(target) or rows is None:
            return
        given = counterpart(value)[np.asarray(rows, dtype=bool)]
        present = given[given.notna()]
        try:
            new = present[~present.isin(categories)]
        except TypeError:  # lists or dicts among them, which no category is: the first that is none
            new = [v for v in present if not _is_category(v, categories)][:1]
        if not len(new):
            return
        value = new.iloc[0] if isinstance(new, pd.Series) else new[0]
    else:
        try:
            missing = not is_whole_value(value) and bool(pd.isna(value))
        except (TypeError, ValueError):
            missing = False
        try:
            held = value in categories
        except (TypeError, ValueError):
            held = False  # a list or a dict: never a category
        if missing or held:
            return
    if isinstance(value, str):
        shown = f"<b>{_html(value)}</b>" if value else "the empty text"
    else:
        shown = f"<b>{_html(_short(value))}</b>"
    listed = ", ".join(_html(_short(c, 30)) for c in categories[:10]) + (", …" if len(categories) > 10 else "")
    held = f"its categories are {listed}" if len(categories) else "it has no categories"
    raise ZandoroError(
        f"The value cannot be set: the column <b>{_html(label)}</b> is categorical, and {shown} is none of its "
        f"categories ({held}): a categorical holds only its categories.<br>Please set one of them, or change the "
        "column's type first (\"Change column type\", for example to String/Text or Object) to set a new value.")


def _is_category(value, categories) -> bool:
    try:
        return value in categories
    except (TypeError, ValueError):
        return False


def _check_decimal_value(target, value, label) -> None:
    """Refuse a float written among Python's Decimals, which would be the one inexact number among them."""
    if not holds_decimals(target):
        return
    if isinstance(value, pd.Series):
        floats = value.dtype.kind == "f" if isinstance(value.dtype, np.dtype) else \
            pd.api.types.is_float_dtype(value.dtype)
        if not floats and value.dtype == object:
            floats = pd.api.types.infer_dtype(value, skipna=True) in ("floating", "mixed-integer-float")
        if not floats:
            return
        shown = f"the floats of the column <b>{_html(value.name)}</b>"
    elif isinstance(value, (float, np.floating)) and not np.isnan(value):
        shown = f"the float <b>{_html(repr(float(value)))}</b>"
    else:
        return
    raise ZandoroError(
        f"The column <b>{_html(label)}</b> holds exact decimals (Python's decimal.Decimal), and {shown} would stand "
        "among them as inexact binary numbers.<br>Please type the number itself as a non-string value (such as "
        "3.30), which is written as an exact decimal, or change the column's type first (\"Change column type\", "
        "to Float) to compute with floats.")


def check_typed_value(target, value, label, rows=None) -> None:
    """Refuse (``ZandoroError``) to write ``value`` (a scalar, or a column of the frame) into the column ``target``
    where it would not be written as typed: a container into a column of single values (pandas would spread it
    over the rows) or into an Arrow container column that would hold it otherwise, a value that is none of a
    categorical's categories (of a column, on ``rows``, the booleans of the rows written), a float among Python's
    Decimals.  ``label`` names ``target`` in the message."""
    if not isinstance(target, pd.Series):
        return
    if _categories_of(target) is not None:
        _check_category(target, value, label, rows)  # a tuple may be a category, written whole as one
        return
    if is_whole_value(value):
        _check_whole_value(target, value, label)
        return
    _check_decimal_value(target, value, label)
