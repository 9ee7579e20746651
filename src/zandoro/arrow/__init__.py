"""Columns backed by Arrow: what they hold, in the terms the checks use for the others.

The modules, by what a reader looks for:

``kinds``         the table of Arrow's types: the kind of values each holds, and whether pandas computes on it
``held``          a type pandas cannot compute on held as the same values in one it can; the words that name it
``counterparts``  the same values in the dtype pandas gives without Arrow (dictionaries decoded from their codes)
``dictionaries``  dictionaries as writers leave them: unsigned indices, their categoricals, writing into one
``shown``         the frames the views read, the columns a grid shows through their counterparts
``conversions``   how the change of data type reads an Arrow column, and what each target may lose
``intervals``     ``month_day_nano_interval`` read as durations
``predicates``    values without a hash, a NaN held as a value in a float column
``values``        missing values as the column without Arrow has them (NaN, dictionary entries)
``written``       values a step writes into a column, judged as the column holds them
``memo``          answers about a column's values kept while its buffers are known unchanged


Frames read with ``read_csv(engine="pyarrow")``, ``dtype_backend="pyarrow"``, from
parquet or feather hold ``pd.ArrowDtype`` columns: dates as ``date32``, times of day
as ``time32``, texts as ``string``, ``string_view`` or ``dictionary``, and so on.  A
form judges such a column by what it holds, exactly as the column pandas would give
without Arrow.

Every Arrow type the installed pyarrow can give is in one table (``KINDS``, by
Arrow's type ids, and ``EXTENSIONS``, by the names of Arrow's own extension types).
Each entry says what the values mean to a form (their kind), whether pandas'
Arrow arrays compute on them (sort, take, compare, group), and for the types they
do not, the same values in a type they do (their held form: ``string_view`` as
``large_string``, ``halffloat`` as ``float``, a ``uuid`` as Python's UUIDs, ...).
A type the table does not hold (an extension type of another library, a type of a
newer pyarrow) is named in every form and view that meets it, with the code that
turns it into one pandas computes on.

``arrow_kind(dtype)``
    ``None`` for a column not backed by Arrow, else one of the kinds below (a
    ``dictionary`` or run-end encoded column is of the kind of its values;
    ``is_arrow_dictionary`` tells a dictionary apart).
``computes(dtype)``
    whether pandas computes on a column of ``dtype`` as it holds it (every dtype
    not backed by Arrow does).
``held_form(series)`` and ``held_form_code(dtype, column_code)``
    a column pandas cannot compute on as the same values in a type it can, and the
    code that makes it; any other column as it is.
``unheld_refusal(column, dtype, frame_name)``, ``refuse_unheld(df, columns, frame_name)``
and ``refuse_unheld_named(df, code, frame_name)``
    the words that name such a column (what it holds and the code that works), and
    the refusal of the first such column among ``columns`` or that ``code`` names.
``empty_dictionary_without_chunks(series)``
    an Arrow dictionary column of no rows in no chunk, of values pyarrow makes no empty
    array of from Python's (dates): pandas makes no categorical or index of it.
``writes_values(dtype)`` and ``refuse_unwritable(df, column, frame_name)``
    whether pandas can write a value into a column (not into an Arrow dictionary of
    dates or points in time), and the refusal of one it cannot.
``readable_frame(df)`` and ``shown_dtype_text(df, label, dtype)``
    the frame the views read (every column in a type pandas computes on, Arrow
    dictionaries of dates and points in time as their categoricals), and the
    dtype a view shows for a column of it: the frame's own.
``shown_by_counterpart(dtype)``, ``shown_values(series)`` and ``shown_values_dtype(dtype)``
    the columns a grid shows, orders and filters as their counterparts (those pandas
    cannot compute on, and Arrow dictionaries), and those counterparts.
``counterpart(series)`` and ``counterpart_frame(df)``
    the same values in the dtype pandas gives without Arrow (numpy where it can
    hold them with their missing values, else pandas' nullable or object dtypes):
    the column a check of the numpy world judges in the Arrow column's place.  A
    dictionary decodes as its values' counterpart (a zoned timestamp keeps its
    zone and its wall time; string views as texts), an ordered one with its entries
    in their order as the categories, as pandas reads it without Arrow.
``counterpart_dtype(series)``
    the dtype of ``counterpart(series)``, without converting the column: what
    generated code casts an Arrow column to (``.astype(...)``) so that pandas
    computes on it as on the column without Arrow.
``calculated_form(series)``
    the column the views calculate a mean, a deviation or a skew of: an Arrow
    decimal column as numpy's floats, the numbers pandas calculates with on its
    counterpart (pyarrow's own mean is rounded to the column's scale); any other
    column as it is.
``dictionary_reading(series)``
    the code that reads an Arrow dictionary of dates or points in time as its
    counterpart (decoded by Arrow, zones kept), for the forms whose code reads it.
``target_reading(series, target)``
    how the change of data type to ``target`` reads an Arrow column first (a suffix
    of code), so that it loses nothing pandas' own cast of the Arrow column would
    lose; ``LOSSES`` says what each target may still lose, which the change of data
    type refuses in words (``MADE_MISSING`` the one it takes).
``holds_intervals(dtype)``, ``interval_fields(series)``, ``interval_duration_faults(series)``
and ``interval_durations(series)``
    Arrow's ``month_day_nano_interval`` (duckdb's INTERVAL), the months, days and
    nanoseconds of its values read from its buffers, the values that are no duration
    a Timedelta holds (those with months, those beyond its range), and the durations
    of the others, as the change of data type to Timedelta reads them.
``unsigned_dictionary(dtype)``, ``signed_dictionary_code(dtype)`` and ``unsigned_dictionary_reading(df, labels)``
    a dictionary with unsigned indices (polars' ``Categorical`` and ``Enum``, duckdb's
    ``ENUM``), which pandas numbers no value of with a missing value among them, and the
    code that reads such columns with signed indices (or as their categoricals).
``numbered_as_floats(series)`` and ``one_key_reading(df, labels)``
    a column of 64-bit whole numbers, dates, times, points in time or durations with a
    missing value and a value beyond ±2**53, whose duplicates pandas finds through
    floats when it compares that column alone (2**63 and 2**63 + 1 are one value), and
    the code that reads such a lone key as a dictionary of its values (numbered exactly).
``categorical_dtype_code(series)`` and ``ordered_dictionary_dtype_code(series)``
    the code of a dictionary's counterpart dtype with its categories (an ordered one's in
    the dictionary's order): what its smallest and largest values are found on.
``dictionary_write_code(series, column_code, frame_code, name)``
    how a step writes into a dictionary: through its categorical, then in its own type
    again (pandas' Arrow arrays write every missing value elsewhere as the last entry).
``pa_type_code(pa_type)``
    the code of pyarrow's factory of a type (``pa.dictionary(pa.int64(), pa.string())``).
``texts_written_frame(df)`` and ``with_columns_read(df, positions, read)``
    the frame pandas' CSV writer writes texts held as views of, and a frame with some
    columns read otherwise.
``holds_values_without_hash(series)``
    whether a column holds lists, dicts, sets and the like, which nothing can
    group, count or compare for duplicates: an object column of them, or any
    Arrow list, struct or map column.
``first_without_hash(df, columns)``
    the first of ``columns`` (labels of ``df``) that holds such values, or None:
    what the forms that group, count or compare values refuse by name.

The default ``str`` dtype of pandas is stored in Arrow too, but it is pandas' own
text dtype, not an ``ArrowDtype``: it is no Arrow column here.
"""
