"""Arrow columns in several chunks, as writers give them: a parquet file of several row groups, ``pd.concat`` of
frames read with Arrow, polars' and duckdb's batches.  A chunk may have a dictionary of its own, be a slice of a
longer array, or hold no row; a query of no rows gives a column of no chunk at all.  Each form (and the column
summary) on such a column is judged against the same values in one chunk: the same refusal in the same words, one
the form gives in words a user reads (``REFUSED_BECAUSE``), or the same frame, whose code, run on the frame in its
chunks, replays it (``test_arrow_forms.outcome``)."""

import datetime
import io
import re

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.corpus as corpus
from zandoro.framekeeper import DfManager
from zandoro.helper import ZandoroError
from zandoro.arrow import counterparts as arrow_counterparts
from zandoro.arrow import held as arrow_held
from zandoro.arrow import kinds as arrow_kinds
from zandoro.arrow.counterparts import counterpart
from zandoro.transformations.sievework import FilterTransformer
from arrow_support import Temperature
from kindshift_support import PRESET_OF
from step_support import close_session
from summary_support import of_type, texts, views, wait_until  # noqa: F401 - views is a fixture
from test_arrow_forms import FORMS, Trace, advised, outcome, pick, same_outcome, set_values, values
from test_arrow_views import MANAGER, body_tables, histogram_bars

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")


# ---------------------------------------------------------------- the kinds and their chunks

def dictionary_of(rows, value_type, index_type, ordered=False):
    """Rows of a dictionary column and the maker of its arrays: ``make(part)`` a dictionary of the part's own
    entries in the order they come, ``make(part, entries)`` one of the entries given."""
    def make(part, entries=None):
        if entries is None:
            entries = pa.array([v for i, v in enumerate(part) if v is not None and v not in part[:i]], value_type)
        listed = entries.to_pylist()
        indices = pa.array([None if v is None else listed.index(v) for v in part], index_type)
        return pa.DictionaryArray.from_arrays(indices, entries, ordered=ordered)
    return rows, make


def extension_of(rows, extension_type):
    return rows, lambda part, entries=None: pa.ExtensionArray.from_storage(
        extension_type, pa.array(part, extension_type.storage_type))


def plain_of(rows, pa_type):
    return rows, lambda part, entries=None: pa.array(part, pa_type)


def zoned(text):
    return None if text is None else pd.Timestamp(text, tz="Europe/Berlin").to_pydatetime()


D = datetime.date
TEXTS = ["red", "blue", None, "red", "green", "blue", "red", None]
LISTS = [[1, 2], [], None, [1, 2], [3], [4, 5], [], None]

# Eight rows of each, missing values among them.
KINDS = {
    "dictionary of strings": dictionary_of(TEXTS, pa.string(), pa.int32()),
    "dictionary of dates": dictionary_of([D(2021, 1, 5), D(2020, 2, 29), None, D(2021, 1, 5), D(2022, 7, 1),
                                          D(2020, 2, 29), D(2021, 1, 5), None], pa.date32(), pa.int32()),
    "dictionary of zoned timestamps": dictionary_of(
        [zoned(t) for t in ("2021-03-28 01:30", "2021-01-01", None, "2021-03-28 01:30", "2022-01-01", "2021-01-01",
                            "2021-03-28 01:30", None)], pa.timestamp("us", tz="Europe/Berlin"), pa.int32()),
    "dictionary of numbers": dictionary_of([3, 1, None, 3, 70, 1, 3, None], pa.int64(), pa.int16()),
    # polars' Categorical and Enum, duckdb's ENUM
    "unsigned dictionary": dictionary_of(TEXTS, pa.string(), pa.uint32()),
    "ordered unsigned dictionary": dictionary_of(TEXTS, pa.string(), pa.uint8(), ordered=True),
    "dictionary of string views": dictionary_of(TEXTS, pa.string_view(), pa.uint32()),
    "dictionary of list views": dictionary_of(LISTS, pa.list_view(pa.int64()), pa.int32()),
    "uuid": extension_of([bytes([i]) * 16 if i % 3 else None for i in range(8)], pa.uuid()),
    "opaque": extension_of([b"ab", b"c", None, b"ab", b"", b"z", b"c", None],
                           pa.opaque(pa.binary(), "geometry", "example")),
    "fixed shape tensor": extension_of([[1, 2], [3, 4], None, [1, 2], [5, 6], [7, 8], [3, 4], None],
                                       pa.fixed_shape_tensor(pa.int32(), [2])),
    "a user's extension type": extension_of([1.5, 2.0, None, 1.5, -3.0, 0.25, 2.0, None], Temperature()),
    "list view": plain_of(LISTS, pa.list_view(pa.int64())),
}


def chunked(kind, chunking, rows=None):
    """The rows of ``kind`` (or ``rows`` of its type) in pyarrow chunks, laid out as ``chunking`` says."""
    own, make = KINDS[kind]
    rows = own if rows is None else rows
    whole = make(rows)
    if chunking == "several chunks, one dictionary":
        entries = getattr(whole, "dictionary", None)
        return pa.chunked_array([make(rows[:3], entries), make(rows[3:5], entries), make(rows[5:], entries)])
    if chunking == "several chunks, own dictionaries":
        # Each chunk its own entries; the last all of the column's in reverse, one used by none of its rows.
        backwards = pa.array(whole.dictionary.to_pylist()[::-1], whole.dictionary.type)
        return pa.chunked_array([make(rows[:3]), make(rows[3:5]), make(rows[5:], backwards)])
    if chunking == "sliced chunks":
        padded = make([rows[1]] * 2 + rows + [rows[0]] * 3)  # rows before and after the slices
        return pa.chunked_array([padded.slice(2, 3), padded.slice(5, 5)])
    if chunking == "empty chunks":
        return pa.chunked_array([whole.slice(0, 0), whole.slice(0, 4), whole.slice(4, 0), whole.slice(4),
                                 whole.slice(8)])
    if chunking == "no chunk":
        return pa.chunked_array([], whole.type)
    raise KeyError(chunking)


CHUNKINGS = ["several chunks, one dictionary", "several chunks, own dictionaries", "sliced chunks", "empty chunks",
             "no chunk"]


def one_chunk(data):
    """The values of ``data`` in one chunk: a dictionary of the chunks' entries in their order (pyarrow's own
    concatenation unifies no dictionary of list views)."""
    if data.num_chunks == 0:
        return pa.chunked_array([pa.nulls(0, data.type)])
    if not pa.types.is_dictionary(data.type):
        return pa.chunked_array([data.combine_chunks()])
    entries, indices = [], []
    for chunk in data.chunks:
        own = chunk.dictionary.to_pylist()
        entries += [entry for entry in own if entry not in entries]
        indices += [None if i is None else entries.index(own[i]) for i in chunk.indices.to_pylist()]
    return pa.chunked_array([pa.DictionaryArray.from_arrays(pa.array(indices, data.type.index_type),
                                                            pa.array(entries, data.type.value_type),
                                                            ordered=data.type.ordered)])


def frame(data, groups=3):
    """The column "c" beside plain numbers to group and fill by ("key" of ``groups`` values)."""
    rows = len(data)
    return pd.DataFrame({"key": np.arange(rows) % groups + 1, "n": np.arange(rows) * 10,
                         "c": pd.Series(pd.arrays.ArrowExtensionArray(data))})


CASES = [(kind, chunking) for kind in KINDS for chunking in CHUNKINGS
         if "dictionar" not in chunking or "dictionary" in kind]


def test_each_chunking_holds_the_kinds_rows_in_chunks_as_it_says_and_as_their_counterpart():
    for kind, chunking in CASES:
        data = chunked(kind, chunking)
        rows = KINDS[kind][0] if chunking != "no chunk" else []
        assert data.num_chunks == {"no chunk": 0, "sliced chunks": 2, "empty chunks": 5}.get(chunking, 3)
        assert values(frame(data))["c"] == values(frame(one_chunk(data)))["c"]
        column = frame(data)["c"]
        assert str(arrow_counterparts.counterpart_dtype(column)) == str(counterpart(column).dtype)
        assert len(data) == len(rows)
        if chunking == "sliced chunks":
            assert all(chunk.offset for chunk in data.chunks)
        if chunking == "several chunks, own dictionaries":
            assert len({tuple(map(repr, chunk.dictionary.to_pylist())) for chunk in data.chunks}) == 3


# ---------------------------------------------------------------- the forms

class NotOffered(Exception):
    """The form does not offer the choice for the column: the same on both sides, or a fault."""


def filter_by(label):
    """Filter on "c" by the condition ``label``: of a value list the first value offered, of a formula the
    first value (none on a column of no rows)."""
    def drive(manager, column):
        form = FilterTransformer(manager)
        row = form.condition_section.get_selectors()[0]
        pick(row.column_dropdown, column)
        options = row.dropdown_options
        if isinstance(options, str) or label not in options:
            raise NotOffered(options)
        pick(row.condition_dropdown, label)
        group = getattr(row.condition, "selector_group", None)
        if group is not None and hasattr(group, "options") and group.options:
            pick(group, group.options[0]["label"])
        present = counterpart(manager.get_current_df()[column]).dropna()
        if label == "==" and len(present):
            row.condition.formula_input.value = repr(str(present.iloc[0]))
        return form
    return drive


def change_type(target):
    return lambda manager, column: PRESET_OF[target](manager, column=column)


TABLE_FORMS = {
    "sort": FORMS["sort"],
    "drop duplicates": FORMS["drop duplicates"],
    "filter is missing": filter_by("is missing"),
    "filter has value(s)": filter_by("has value(s)"),
    "filter ==": filter_by("=="),
    "set values to a missing value": FORMS["set values to a missing value"],
    "set values to a text": set_values("string value", "red"),
    "group by, count": FORMS["group by, count"],
    "aggregate nunique": FORMS["aggregate nunique"],
    "aggregate first": FORMS["aggregate first"],
    "pivot": FORMS["pivot"],
    **{f"change type to {target}": change_type(target) for target in PRESET_OF},
}


def judged(df, drive, column="c"):
    """The outcome on ``df`` of the form ``drive`` opens and sets on ``column``: a refusal's words, a frame, or a
    ``Trace``."""
    try:
        return outcome(df, lambda manager: drive(manager, column))
    except NotOffered as offered:
        return f"not offered: {offered}"
    except ZandoroError as refused:  # the form refused as it opened
        return str(refused)
    except Exception as error:  # noqa: BLE001 - the form failed as it opened
        return Trace(f"opening: {type(error).__name__}: {error}")


# Where a column in no chunk is judged otherwise than the same column in one chunk of no rows: pandas makes no
# index of an Arrow dictionary of dates or points in time in no chunk (pyarrow makes no empty such array from
# Python's values), which the pivot says in words.
NO_CHUNK_PIVOT = ("The column <b>c</b> is an Arrow dictionary of {values} values without any rows, as a query of no "
                  "rows gives it, which pandas cannot make rows or columns of.<br>Please change its type first (to "
                  "Category or String), or pivot the frame once it has rows.")
JUDGED_OTHERWISE = {
    ("dictionary of dates", "no chunk", "pivot"): NO_CHUNK_PIVOT.format(values="date32[day]"),
    ("dictionary of zoned timestamps", "no chunk", "pivot"): NO_CHUNK_PIVOT.format(
        values="timestamp[us, tz=Europe/Berlin]"),
}


# The refusals each form may give a column of these kinds, in the words a user reads: the form's own reason (a
# column of the kind pandas cannot order, compare, group or write into; values without a hash; a dictionary with
# missing values to pivot by; a change of type the values cannot take, said with examples of them), or the choice
# not offered by a filter (a filter of these kinds offers none of the conditions of the table).  A refusal in chunks
# is the same as in one chunk word for word, and it is one of these.
ARROW_REASONS = ("which pandas cannot sort, compare or group", "which zandoro does not know and pandas cannot compute on")
REFUSED_BECAUSE = {
    "sort": ("which pandas cannot put in order, so the rows cannot be sorted by it", *ARROW_REASONS),
    "drop duplicates": ("without a hash, which cannot be compared to find duplicates", *ARROW_REASONS),
    "filter is missing": ("not offered: SHOW_UNSUPPORTED_DTYPE_WARNING",),
    # (A column of dates offers comparisons, not a list of values; a column of no rows no value to pick.)
    "filter has value(s)": ("not offered: SHOW_UNSUPPORTED_DTYPE_WARNING", "not offered: {'<'",
                            "The multiselect input is empty"),
    "filter ==": ("not offered: SHOW_UNSUPPORTED_DTYPE_WARNING", "not offered: {'has value(s)'"),
    "set values to a missing value": ("which pandas cannot write a value into", *ARROW_REASONS),
    "set values to a text": ("which pandas cannot write a value into", "a categorical holds only its categories",
                             *ARROW_REASONS),
    # (A text into a column of dates: the column, what it holds and that the text reads as none.)
    "set values to 'ok'": ("which pandas cannot write a value into", "a categorical holds only its categories",
                           "holds dates (<b>date32[day][pyarrow]</b>), and the text <b>ok</b> is no date",
                           *ARROW_REASONS),
    "group by, count": ("without a hash, which cannot be grouped", *ARROW_REASONS),
    "aggregate nunique": ARROW_REASONS,
    "aggregate first": ARROW_REASONS,
    "pivot": ("without a hash, which cannot be compared to find the rows and columns of the pivot",
              "is an Arrow dictionary with missing values, which pandas cannot make rows or columns of",
              *ARROW_REASONS),
}
# A change of type: the column, what it holds with examples, then why the type cannot take them.
CHANGE_REFUSED = "^Column <b>{column}</b> holds [^<]+, e\\.g\\. .+<br>\\S"


def refused_in_words(words, form_name, column="c"):
    """Whether ``words`` are a refusal ``form_name`` gives in words a user reads (``REFUSED_BECAUSE``; a change
    of type names ``column``)."""
    if form_name.startswith("change type to "):
        return bool(re.match(CHANGE_REFUSED.format(column=re.escape(column)), words))
    return any(reason in words for reason in REFUSED_BECAUSE[form_name])


def same_as_one_chunk(mine, theirs, form_name, column="c"):
    assert not isinstance(theirs, Trace), ("in one chunk", theirs)
    assert not isinstance(mine, Trace), ("in chunks", mine)
    if isinstance(mine, str) or isinstance(theirs, str):
        assert isinstance(mine, str) and isinstance(theirs, str) and mine == theirs, (mine, theirs)
        assert refused_in_words(mine, form_name, column), f"not a refusal {form_name} gives in words: {mine}"
    else:
        assert same_outcome(form_name, column, mine, theirs), (values(mine), values(theirs))


@pytest.mark.parametrize("form_name", list(TABLE_FORMS))
@pytest.mark.parametrize("kind, chunking", CASES, ids=[f"{kind}-{chunking}" for kind, chunking in CASES])
def test_every_form_takes_a_column_in_chunks_as_the_same_column_in_one_chunk(kind, chunking, form_name):
    data = chunked(kind, chunking)
    mine = judged(frame(data), TABLE_FORMS[form_name])
    otherwise = JUDGED_OTHERWISE.get((kind, chunking, form_name))
    if otherwise is not None:
        assert mine == otherwise
        return
    same_as_one_chunk(mine, judged(frame(one_chunk(data)), TABLE_FORMS[form_name]), form_name)


@pytest.mark.parametrize("kind, chunking", [case for case in CASES if case[0].startswith("dictionary of") and (
    case[0] != "dictionary of list views")], ids=lambda value: value)
def test_a_pivot_by_a_dictionary_in_chunks_without_missing_values_is_that_of_one_chunk(kind, chunking):
    """Of a dictionary with missing values pandas makes no rows or columns (refused in words, as in one chunk): each
    row of these has a value, and one row each key."""
    rows = KINDS[kind][0]
    data = chunked(kind, chunking, [rows[0] if value is None else value for value in rows])
    mine = outcome(frame(data, groups=len(data)), lambda manager: FORMS["pivot"](manager, "c"))
    theirs = outcome(frame(one_chunk(data), groups=len(data)), lambda manager: FORMS["pivot"](manager, "c"))
    if chunking == "no chunk" and (kind, chunking, "pivot") in JUDGED_OTHERWISE:
        assert mine == JUDGED_OTHERWISE[kind, chunking, "pivot"]
        return
    same_as_one_chunk(mine, theirs, "pivot")
    if kind != "dictionary of string views" and chunking != "no chunk":
        assert isinstance(mine, pd.DataFrame) and len(mine.columns) > 2, mine


def test_a_pivot_refused_on_a_dictionary_in_no_chunk_works_once_its_type_is_changed_as_advised():
    data = chunked("dictionary of dates", "no chunk")
    manager = DfManager(frame(data), {"df": frame(data)}, df_name="df")
    form = PRESET_OF["category"](manager, column="c")
    try:
        assert form.execute() is True
    finally:
        close_session(manager, form)
    changed = manager.get_current_df()
    assert isinstance(changed["c"].dtype, pd.CategoricalDtype)
    assert list(outcome(changed, lambda m: FORMS["pivot"](m, "c")).columns) == ["key"]


# ---------------------------------------------------------------- the advice for an extension column

@pytest.mark.parametrize("kind, chunking", [case for case in CASES if case[0] in (
    "uuid", "opaque", "fixed shape tensor", "a user's extension type", "list view", "dictionary of list views")])
def test_the_code_a_refusal_advises_runs_on_a_column_in_chunks(kind, chunking):
    """The refusal of a column pandas cannot compute on gives code that makes one it can: on a column in chunks too,
    where the values are those of the column in one chunk."""
    data = chunked(kind, chunking)
    df = frame(data)
    refusal = arrow_held.unheld_refusal("c", df["c"].dtype, "df")
    converted = advised(refusal, df)
    assert arrow_kinds.computes(converted["c"].dtype)
    assert values(converted) == values(advised(refusal, frame(one_chunk(data))))
    assert values(converted)["c"] == values(frame(one_chunk(data)))["c"]
    held = arrow_held.held_form(df["c"])
    assert values(pd.DataFrame({"c": held}))["c"] == values(converted)["c"]


# ---------------------------------------------------------------- the column summary

def summary(df):
    """The tables, histogram bars and texts of the column summary of "c", every tab opened."""
    view = corpus.column_summary(df, "c", framekeeper=MANAGER)
    for tabs in of_type(view, ipywidgets.Tab):
        for index in range(len(tabs.children)):
            tabs.selected_index = index
    wait_until(lambda: not any("Loading" in text for text in texts(view)))
    shown = re.sub(r"<style.*?</style>|T_[0-9a-f]+", "", " ".join(texts(view)), flags=re.S)
    return body_tables(view), histogram_bars(view), shown


@pytest.mark.parametrize("kind, chunking", CASES, ids=[f"{kind}-{chunking}" for kind, chunking in CASES])
def test_the_summary_of_a_column_in_chunks_is_that_of_the_column_in_one_chunk(views, kind, chunking):
    data = chunked(kind, chunking)
    tables, bars, shown = summary(frame(data))
    expected_tables, expected_bars, expected_shown = summary(frame(one_chunk(data)))
    assert "Traceback" not in shown and "failed." not in shown, shown
    assert (tables, bars, shown) == (expected_tables, expected_bars, expected_shown)
    # a column named by its type the table of kinds does not hold, or summarised
    assert tables or "which zandoro does not know" in shown


# ---------------------------------------------------------------- frames as writers give them in chunks

MOODS = ["sad", None, "happy", None, "ok", "sad", "meh", "ok", "sad", "happy"]
LEVELS = ["sad", "happy", "ok", "meh"]


def pandas_parquet():
    """pandas' categoricals (of texts and of dates) through parquet of row groups of three rows, read with Arrow."""
    days = [D(2021, 1, i % 3 + 1) if i % 4 else None for i in range(len(MOODS))]
    df = pd.DataFrame({"key": np.arange(len(MOODS)) % 3, "n": np.arange(len(MOODS)),
                       "mood": pd.Categorical(MOODS), "day": pd.Series(days, dtype=object).astype("category")})
    buffer = io.BytesIO()
    df.to_parquet(buffer, row_group_size=3)
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow")


def polars_frame(enum):
    pl = pytest.importorskip("polars")
    kind = pl.Enum(LEVELS) if enum else pl.Categorical
    return pl.DataFrame({"key": [i % 3 for i in range(len(MOODS))], "n": list(range(len(MOODS))),
                         "mood": pl.Series(MOODS, dtype=kind)})


def polars_parquet(enum=False):
    """polars' Categorical (each row group its own dictionary, uint32 indices) or Enum through parquet."""
    buffer = io.BytesIO()
    polars_frame(enum).write_parquet(buffer, row_group_size=4)
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow")


def polars_arrow():
    """Two polars frames concatenated without a copy, to Arrow: a chunk of each, with its own dictionary."""
    pl = pytest.importorskip("polars")
    frame = polars_frame(False)
    both = pl.concat([frame.head(4), frame.tail(6)], rechunk=False)
    return both.to_arrow().to_pandas(types_mapper=pd.ArrowDtype)


def duckdb_query(rows):
    """duckdb's ENUM (uint8 indices) in its batches of 2048 rows; a query of no rows gives columns in no chunk."""
    duckdb = pytest.importorskip("duckdb")
    connection = duckdb.connect()
    connection.execute("CREATE TYPE mood AS ENUM ('sad', 'happy', 'ok', 'meh')")
    table = connection.sql(
        "SELECT i % 3 AS key, i AS n, CASE WHEN i % 5 = 1 THEN NULL ELSE (['sad', 'happy', 'ok'])[1 + i % 3] END"
        f"::mood AS mood, DATE '2021-01-01' + (i % 4)::INTEGER AS day FROM range({rows}) t(i)").to_arrow_table(2048)
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def concatenated():
    """pd.concat of two frames read with Arrow: a chunk of each, with its own dictionary."""
    parts = [pd.DataFrame({"key": [1, 2], "n": [10, 20], "mood": pd.Series(pd.arrays.ArrowExtensionArray(
        pa.array(moods).dictionary_encode()))}) for moods in (["sad", None], ["ok", "sad"])]
    return pd.concat(parts, ignore_index=True)


# writer -> (frame, the chunks of its dictionary "mood": their number, whether their dictionaries differ; the
# columns the forms take)
WRITERS = {
    "pandas parquet of row groups": (pandas_parquet, 4, False, ("mood", "day")),
    "polars parquet Categorical": (polars_parquet, 3, True, ("mood",)),
    "polars parquet Enum": (lambda: polars_parquet(True), 3, False, ("mood",)),
    "polars to_arrow of a concatenation": (polars_arrow, 2, True, ("mood",)),
    "duckdb ENUM in batches": (lambda: duckdb_query(4500), 3, False, ("mood", "day")),
    "duckdb query of no rows": (lambda: duckdb_query(0), 0, False, ("mood", "day")),
    "pd.concat": (concatenated, 2, True, ("mood",)),
}


def one_chunk_frame(df):
    return pd.DataFrame({name: pd.Series(pd.arrays.ArrowExtensionArray(one_chunk(df[name].array.__arrow_array__())))
                         if isinstance(df[name].dtype, pd.ArrowDtype) else df[name] for name in df.columns})


@pytest.mark.parametrize("writer", WRITERS)
def test_each_writer_gives_the_dictionary_in_the_chunks_the_cases_are_about(writer):
    make, count, differ, _columns = WRITERS[writer]
    data = make()["mood"].array.__arrow_array__()
    assert pa.types.is_dictionary(data.type) and data.num_chunks == count
    dictionaries = {tuple(chunk.dictionary.to_pylist()) for chunk in data.chunks}
    assert (len(dictionaries) > 1) == differ


WRITER_FORMS = {**{name: TABLE_FORMS[name] for name in (
    "sort", "drop duplicates", "filter is missing", "filter has value(s)", "set values to a missing value",
    "group by, count", "aggregate nunique", "pivot", "change type to category", "change type to string",
    "change type to object", "change type to timedelta64[ns]")}, "set values to 'ok'": set_values("string value", "ok")}


def writer_cases():
    for writer, (_make, _count, _differ, columns) in WRITERS.items():
        for column in columns:
            for form_name in WRITER_FORMS:
                yield pytest.param(writer, column, form_name, id=f"{writer}-{column}-{form_name}")


@pytest.mark.parametrize("writer, column, form_name", list(writer_cases()))
def test_every_form_on_a_writers_frame_in_chunks_is_that_of_the_frame_in_one_chunk(writer, column, form_name):
    df = WRITERS[writer][0]()
    mine = judged(df, WRITER_FORMS[form_name], column)
    theirs = judged(one_chunk_frame(df), WRITER_FORMS[form_name], column)
    same_as_one_chunk(mine, theirs, form_name, column)


def test_the_code_of_a_write_into_a_dictionary_in_chunks_with_their_own_dictionaries_replays():
    """Set values writes through the dictionary's categorical: the code, run on the frame in its chunks, gives the
    frame recorded, every row the condition did not choose unchanged."""
    df = polars_parquet()
    before = values(df)["mood"]
    result = outcome(df, lambda manager: set_values("string value", "ok")(manager, "mood"))
    assert isinstance(result, pd.DataFrame), result
    after = values(result)["mood"]
    chosen = (df["key"] > 1).tolist()
    assert after == ["ok" if pick_row else old for pick_row, old in zip(chosen, before, strict=True)]
    assert result["mood"].dtype == df["mood"].dtype


def test_the_code_of_steps_on_a_polars_parquet_of_row_groups_runs_as_run_all_runs_it(tmp_path, monkeypatch):
    """A parquet file polars wrote in row groups, each with a dictionary of its own, read in the notebook with Arrow:
    the code of a change of its type to String and of a write into it, run in a new kernel as Run All runs it, gives
    the window's frame."""
    pytest.importorskip("nbclient")
    from kindshift_support import printed_by_run_all
    from step_support import Session

    polars_frame(False).write_parquet(tmp_path / "moods.parquet", row_group_size=4)
    reading = "import pandas as pd\ndf = pd.read_parquet('moods.parquet', dtype_backend='pyarrow')"
    scope = {}
    exec(reading.replace("'moods.parquet'", repr(str(tmp_path / "moods.parquet"))), scope)  # noqa: S102
    assert scope["df"]["mood"].array.__arrow_array__().num_chunks == 3
    session = Session(scope["df"])
    assert session.open(PRESET_OF["string"], column="mood").execute() is True
    assert set_values("string value", "ok")(session.manager, "mood").execute() is True
    name = session.manager.get_current_df_name()
    shown = f"print({name}['mood'].tolist())"

    printed = printed_by_run_all(tmp_path, monkeypatch, reading, session, shown)
    expected = [None if pd.isna(v) else v for v in session.current["mood"]]
    assert expected == ["sad", None, "ok", None, "ok", "ok", "meh", "ok", "ok", "happy"]  # key > 1: rows 2, 5, 8
    assert printed.strip() == str(expected).replace("None", "<NA>")
