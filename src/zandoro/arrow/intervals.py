"""Arrow's month_day_nano_interval (duckdb's INTERVAL) read as durations where its values are ones.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

from zandoro.arrow.kinds import arrow_type

# An Arrow month_day_nano_interval (what duckdb gives for INTERVAL) holds months, days and nanoseconds.  A value
# without months is an exact duration: its days are 24 hours each, as a Timedelta's are.  A month has no fixed
# length, so a value with months is no duration.  Neither pyarrow nor pandas converts the type (pyarrow casts it
# to no other type, pandas makes no objects of it), so its values buffer is read as numpy records: Arrow holds
# each value in 16 bytes, in the machine's byte order (in memory Arrow's buffers are always in it).
INTERVAL_FIELDS = np.dtype([("months", np.int32), ("days", np.int32), ("nanoseconds", np.int64)])
_DAY = 86_400_000_000_000  # nanoseconds

# How the change of data type to Timedelta reads such a column (``s``): the fields of each value (each chunk's
# values from that chunk's offset, a chunk without values passed over: pyarrow's own concatenation fails on one
# whose buffers it trimmed), days times the nanoseconds of a day plus the nanoseconds, missing where a value is.  The sum is taken modulo 2**64 by numpy, so it is exact wherever the duration fits a Timedelta,
# even where the days alone would not (the judge refuses every other value, and every value with months,
# before the step runs); a missing value's fields, which Arrow leaves unspecified, are never read as a value.
INTERVAL_DURATIONS_READING = (
    ".pipe(lambda s, records=np.dtype([('months', np.int32), ('days', np.int32), ('nanoseconds', np.int64)]): "
    "pd.DataFrame(np.concatenate([np.empty(0, records)] + [np.frombuffer(chunk.buffers()[1], dtype=records, "
    "count=len(chunk), offset=chunk.offset * records.itemsize) for chunk in pa.chunked_array(s).chunks "
    "if len(chunk)]), index=s.index)"
    ".pipe(lambda fields: fields['days'].astype('int64') * 86400000000000 + fields['nanoseconds'])"
    ".astype('timedelta64[ns]').where(s.notna()))")


def holds_intervals(dtype) -> bool:
    """Whether ``dtype`` is Arrow's ``month_day_nano_interval`` (duckdb's INTERVAL)."""
    pa_type = arrow_type(dtype)
    if pa_type is None:
        return False
    import pyarrow as pa

    return pa_type == pa.month_day_nano_interval()


def interval_fields(series: pd.Series):
    """The fields of the values of a ``month_day_nano_interval`` column, as numpy records of ``INTERVAL_FIELDS``
    (every field 0 where a value is missing), and where a value is present (bools): each chunk's values buffer
    read from its offset, without a loop over the rows."""
    parts, present = [], []
    for chunk in series.array.__arrow_array__().chunks:  # pandas' own chunks, no copy
        if len(chunk) == 0:
            continue
        values = np.frombuffer(chunk.buffers()[1], dtype=INTERVAL_FIELDS, count=len(chunk),
                               offset=chunk.offset * INTERVAL_FIELDS.itemsize)
        valid = chunk.is_valid().to_numpy(zero_copy_only=False)
        parts.append(np.where(valid, values, np.zeros(1, dtype=INTERVAL_FIELDS)))
        present.append(valid)
    if not parts:
        return np.zeros(0, dtype=INTERVAL_FIELDS), np.zeros(0, dtype=bool)
    return np.concatenate(parts), np.concatenate(present)


def interval_duration_faults(series: pd.Series):
    """Where a value of a ``month_day_nano_interval`` column is no duration a Timedelta holds: (where it has
    months, where its duration lies outside a Timedelta's range), each a numpy array of bools (never where a
    value is missing).  Exact: the duration is split into whole days and the nanoseconds of the day left, and
    each compared with those of the range's ends, so no sum overflows."""
    fields, present = interval_fields(series)
    months = present & (fields["months"] != 0)
    nanoseconds = fields["nanoseconds"]
    days = fields["days"].astype(np.int64) + nanoseconds // _DAY
    rest = nanoseconds % _DAY
    highest_days, highest_rest = divmod(pd.Timedelta.max.value, _DAY)
    lowest_days, lowest_rest = divmod(pd.Timedelta.min.value, _DAY)
    outside = ((days > highest_days) | ((days == highest_days) & (rest > highest_rest))
               | (days < lowest_days) | ((days == lowest_days) & (rest < lowest_rest)))
    return months, present & ~months & outside


def interval_durations(series: pd.Series) -> pd.Series:
    """The durations of a ``month_day_nano_interval`` column without months, as the change of data type to
    Timedelta reads them (``INTERVAL_DURATIONS_READING``, run on it): timedelta64[ns], NaT where a value is
    missing, same index and name."""
    import pyarrow as pa

    scope = {"pd": pd, "pa": pa, "np": np, "s": series}
    return eval("s" + INTERVAL_DURATIONS_READING, scope).rename(series.name)  # noqa: S307 - the table's own code
