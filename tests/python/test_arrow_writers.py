"""Frames as other writers make them (polars, duckdb, pandas' own parquet writer): Arrow dictionaries with
missing values and unsigned indices, dictionaries of string views, exact decimals, dates as Python objects.
Each form is judged against the same form on the column's counterpart (the column pandas holds without
Arrow, ``arrow.counterparts.counterpart``): the same refusal in the same words, or the same frame, and the
code the user keeps replays to the recorded frame (``test_arrow_forms.outcome``)."""

import datetime
import decimal
import html
import io
import re

import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD
from zandoro.arrow import counterparts as arrow_counterparts
from zandoro.arrow import dictionaries as arrow_dictionaries
from zandoro.arrow import kinds as arrow_kinds
from zandoro.arrow.counterparts import counterpart
from zandoro.transformations.cellwriter import SetValuesTransformation
from zandoro.transformations.sievework import FilterTransformer
from zandoro.transformations.widener import PivotTransformation
from kindshift_support import PRESET_OF
from manager_fakes import FakeOutlet
from step_support import close_session
from test_arrow_forms import FORMS, Trace, counterpart_frame, outcome, pick, same_outcome, values
from summary_support import views  # noqa: F401 - a fixture
from test_arrow_views import MANAGER, assert_every_tab_of_the_plot_draws
from test_cellwriter import condition, give, target

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pl = pytest.importorskip("polars")
duckdb = pytest.importorskip("duckdb")

MOODS = ["sad", None, "happy", None, "ok", "sad"]
LEVELS = ["sad", "happy", "ok"]  # an Enum's order, not the order of the alphabet


# ---------------------------------------------------------------- frames as each writer makes them

def polars_frame(enum):
    """"key" and "n" plain numbers, "mood" a Categorical (or an Enum) with missing values, "name" texts."""
    kind = pl.Enum(LEVELS) if enum else pl.Categorical
    return pl.DataFrame({"key": [1, 1, 2, 2, 3, 3], "n": [10, 20, 30, 40, 50, 60],
                         "mood": pl.Series(MOODS, dtype=kind), "name": ["a", "b", "a", None, "c", "b"]})


def polars_parquet(enum=False):
    buffer = io.BytesIO()
    polars_frame(enum).write_parquet(buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow")


def polars_ipc(enum=False):
    """polars' default IPC file: texts as string views, dictionaries of string views."""
    buffer = io.BytesIO()
    polars_frame(enum).write_ipc(buffer)
    buffer.seek(0)
    return pd.read_feather(buffer, dtype_backend="pyarrow")


def polars_to_pandas():
    return polars_frame(False).to_pandas(use_pyarrow_extension_array=True)


def duckdb_arrow():
    """duckdb's ENUM through .arrow(): a dictionary with uint8 indices."""
    connection = duckdb.connect()
    connection.execute("CREATE TYPE mood AS ENUM ('sad', 'happy', 'ok')")
    rows = ", ".join(f"({key}, {n}, {'NULL' if mood is None else repr(mood) + '::mood'}, "
                     f"{'NULL' if name is None else repr(name)})"
                     for key, n, mood, name in zip([1, 1, 2, 2, 3, 3], [10, 20, 30, 40, 50, 60], MOODS,
                                                   ["a", "b", "a", None, "c", "b"]))
    table = connection.sql(f"SELECT * FROM (VALUES {rows}) t(key, n, mood, name)").arrow()
    table = table.read_all() if hasattr(table, "read_all") else table
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def pandas_parquet():
    """pandas' own categorical through parquet, read with Arrow: a dictionary with int8 indices."""
    frame = pd.DataFrame({"key": [1, 1, 2, 2, 3, 3], "n": [10, 20, 30, 40, 50, 60],
                          "mood": pd.Categorical(MOODS, categories=LEVELS), "name": ["a", "b", "a", None, "c", "b"]})
    buffer = io.BytesIO()
    frame.to_parquet(buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow")


# writer -> (frame, the Arrow type of "mood" it gives)
WRITERS = {
    "pandas parquet": (pandas_parquet, "dictionary<values=string, indices=int8, ordered=0>"),
    "polars parquet Categorical": (polars_parquet, "dictionary<values=string, indices=uint32, ordered=0>"),
    "polars parquet Enum": (lambda: polars_parquet(True), "dictionary<values=string, indices=uint8, ordered=1>"),
    "polars to_pandas": (polars_to_pandas, "dictionary<values=large_string, indices=int64, ordered=0>"),
    "duckdb ENUM": (duckdb_arrow, "dictionary<values=string, indices=uint8, ordered=0>"),
}
VIEWS_WRITERS = {
    "polars ipc Categorical": (polars_ipc, "dictionary<values=string_view, indices=uint32, ordered=0>"),
    "polars ipc Enum": (lambda: polars_ipc(True), "dictionary<values=string_view, indices=uint8, ordered=1>"),
}


@pytest.mark.parametrize("writer", [*WRITERS, *VIEWS_WRITERS])
def test_each_writer_gives_the_dictionary_the_cases_are_about(writer):
    make, written = {**WRITERS, **VIEWS_WRITERS}[writer]
    df = make()
    assert str(df["mood"].dtype.pyarrow_dtype) == written
    assert counterpart(df["mood"]).tolist()[:2] == ["sad", np.nan]


# ---------------------------------------------------------------- Set values into a dictionary

def set_mood(condition_text, value_type="string value", value="ok", otherwise=None):
    """Set values of "mood" where key > ``condition_text`` (and ``otherwise`` on every other row)."""
    def drive(manager):
        form = SetValuesTransformation(manager)
        condition(form, "key", ">", condition_text)
        target(form, "mood")
        give(form.positive_value_selector, value_type, value)
        if otherwise is not None:
            form.add_else_checkbox.value = True
            give(form.negative_value_selector, *otherwise)
        return form
    return drive


# (what the user sets, the rows it chooses, the value written there, what the counterpart says)
SETS = [
    ("key > 2 set 'ok'", set_mood("2"), [4, 5], "ok", "the same frame"),
    ("key > 1 set 'sad'", set_mood("1", value="sad"), [2, 3, 4, 5], "sad", "the same frame"),
    ("key > 9 chooses no row", set_mood("9"), [], None, "the same frame"),
    ("key > 2 set a missing value", set_mood("2", "missing value", None), [4, 5], None, "the same frame"),
    ("key > 2 set the value of name", set_mood("2", "value of column", "name"), [4, 5], "column name",
     "refused: c is no category"),
    ("key > 2 set 'ok', else 'happy'", set_mood("2", otherwise=("string value", "happy")), [4, 5], "ok",
     "the same frame"),
]


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("name, drive, rows, value, theirs", SETS, ids=[case[0] for case in SETS])
def test_set_values_into_a_dictionary_changes_only_the_chosen_rows(writer, name, drive, rows, value, theirs):
    df = WRITERS[writer][0]()
    before = values(df)["mood"]
    mine = outcome(df, drive)
    plain = outcome(counterpart_frame(df), drive)
    assert not isinstance(mine, Trace) and not isinstance(plain, Trace), (mine, plain)
    if theirs.startswith("refused"):
        # Refused as its counterpart refuses a new category, in the same words.
        assert isinstance(mine, str) and re.sub(r"\([^)]*\[pyarrow\]\)", "", mine) == re.sub(
            r"\(category\)", "", plain) or mine == plain, (mine, plain)
        assert "is none of its categories" in mine
        return
    assert isinstance(mine, pd.DataFrame), mine
    after = values(mine)["mood"]
    otherwise = "happy" if "else" in name else None
    for row, (old, new) in enumerate(zip(before, after, strict=True)):
        if row in rows:
            assert new == value, (row, after)
        else:
            assert new == (otherwise if otherwise else old), (row, before, after)  # no missing value became 'ok'
    assert mine["mood"].dtype == df["mood"].dtype  # written through its categorical, kept in its own type
    assert same_outcome("set values", "mood", mine, plain)


def test_the_code_of_a_write_into_a_dictionary_goes_through_its_categorical():
    df = duckdb_arrow()
    manager = DfManager(df, {"df": df}, df_name="df")
    form = set_mood("2")(manager)
    try:
        assert form.get_code() == (
            "tmp_categorical = pd.Series(pa.array(df['mood']).to_pandas().array, index=df.index)\n"
            "tmp_categorical.loc[df['key'] > 2] = 'ok'\n"
            "df['mood'] = tmp_categorical.astype(df['mood'].dtype)").replace("df", DF_OLD)
    finally:
        close_session(manager, form)


# ---------------------------------------------------------------- every form on each writer's dictionary

# The forms that read the dictionary's values (compare, count, group, write, convert).
DICTIONARY_FORMS = ["drop duplicates", "drop missing values", "filter is missing", "filter has value(s)",
                    "filter contains", "set values to a missing value", "group by, count", "group by, sum",
                    "aggregate count", "aggregate nunique", "aggregate first", "aggregate min",
                    "aggregate renamed max", "melt", "pivot", "label encoding", "one-hot encoding", "lowercase",
                    "length", "sort"]

ORDERLESS = ("The column <b>mood</b> holds an Arrow dictionary (dictionary&lt;values=", "which pandas cannot put in "
             "order, so the rows cannot be sorted by it.")
# Where the Arrow column is judged otherwise than its counterpart (the same as a dictionary pandas' own parquet
# writer gives, test_arrow_forms): pyarrow orders no dictionary, pandas makes no rows or columns of one with
# missing values.
JUDGED_OTHERWISE = {
    "sort": ORDERLESS,
    "pivot": ("The column <b>mood</b> is an Arrow dictionary with missing values, which pandas cannot make rows or "
              "columns of.",),
}


def dictionary_cases():
    for writer in WRITERS:
        for form_name in DICTIONARY_FORMS:
            yield pytest.param(writer, form_name, id=f"{writer}-{form_name}")


@pytest.mark.parametrize("writer, form_name", list(dictionary_cases()))
def test_every_form_reads_each_writers_dictionary_as_its_counterpart(writer, form_name):
    df = WRITERS[writer][0]()[["key", "n", "mood"]]
    drive = FORMS[form_name]
    mine = outcome(df, lambda manager: drive(manager, "mood"))
    theirs = outcome(counterpart_frame(df), lambda manager: drive(manager, "mood"))
    assert not isinstance(mine, Trace), mine
    otherwise = JUDGED_OTHERWISE.get(form_name)
    if otherwise is not None:
        assert isinstance(mine, str) and all(part in mine for part in otherwise), mine
    elif isinstance(mine, str) or isinstance(theirs, str):
        assert mine == theirs
    else:
        assert same_outcome(form_name, "mood", mine, theirs)


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("form_name", ["drop duplicates", "group by, count", "aggregate nunique"])
def test_forms_that_number_values_read_an_unsigned_dictionary_with_signed_indices(writer, form_name):
    """pandas numbers no value of a dictionary with unsigned indices and a missing value (OverflowError): the
    code says how it reads the column."""
    df = WRITERS[writer][0]()[["key", "n", "mood"]]
    manager = DfManager(df, {"df": df}, df_name="df")
    form = FORMS[form_name](manager, "mood")
    try:
        code = form.get_code()
    finally:
        close_session(manager, form)
    unsigned = arrow_dictionaries.unsigned_dictionary(df["mood"].dtype)
    signed = "'mood': pd.ArrowDtype(pa.dictionary(pa.int64(), pa.string()" in code
    # A dictionary grouped by is read as its counterpart's categorical, whose groups follow its order (an Enum's
    # ordered); every dictionary is, so this tells nothing of the indices.
    grouped = form_name == "group by, count"
    categorical = "'mood': pd.CategoricalDtype(['sad', 'happy', 'ok'], ordered=" in code
    assert categorical == grouped, code
    if not grouped:
        assert signed == unsigned, code


def test_an_ordered_dictionarys_smallest_and_largest_follow_its_order():
    df = polars_parquet(enum=True)[["key", "n", "mood"]]
    for function, expected in (("aggregate min", ["sad", "happy", "sad"]), ("aggregate renamed max",
                                                                           ["sad", "happy", "ok"])):
        result = outcome(df, lambda manager: FORMS[function](manager, "mood"))
        assert isinstance(result, pd.DataFrame), result
        assert values(result)[result.columns[-1]] == expected  # happy < ok < sad by the alphabet
    assert list(counterpart(df["mood"]).cat.categories) == LEVELS


# ---------------------------------------------------------------- Filter and Set values as the user opens them

@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("form_class", [FilterTransformer, SetValuesTransformation])
def test_filter_and_set_values_open_with_the_dictionary_as_the_first_column(writer, form_class):
    df = WRITERS[writer][0]()[["mood", "key", "name"]]
    manager = DfManager(df, {"df": df}, df_name="df")
    form = form_class(manager)
    try:
        (row,) = form.condition_section.get_selectors()
        assert row.column == "mood"
        labels = [option["label"] for option in row.condition.selector_group.options]
        assert sorted(labels) == sorted(LEVELS)
    finally:
        close_session(manager, form)


@pytest.mark.parametrize("writer", WRITERS)
def test_has_values_on_the_dictionary_after_another_column_offers_and_filters_the_dictionary(writer):
    df = WRITERS[writer][0]()
    manager = DfManager(df, {"df": df}, df_name="df")
    form = FilterTransformer(manager)
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    try:
        row = form.condition_section.get_selectors()[0]
        pick(row.column_dropdown, "name")
        pick(row.condition_dropdown, "has value(s)")
        pick(row.condition.selector_group, "a")
        pick(row.column_dropdown, "mood")
        if row.condition_dropdown.value != "has value(s)":
            pick(row.condition_dropdown, "has value(s)")
        group = row.condition.selector_group
        assert sorted(option["label"] for option in group.options) == sorted(LEVELS)
        assert group.value == []  # nothing of the name's pick is kept
        pick(group, "happy")
        assert form.get_code().endswith(f"{DF_OLD}.loc[{DF_OLD}['mood'].isin(['happy'])]")
        assert form.execute() is True
        assert manager.get_current_df()["key"].tolist() == [2]
    finally:
        close_session(manager, form)


# ---------------------------------------------------------------- dictionaries of string views

@pytest.mark.parametrize("writer", VIEWS_WRITERS)
@pytest.mark.parametrize("target_key, dtype", [("string", "string"), ("category", "category"),
                                               ("object", "object")])
def test_a_dictionary_of_string_views_converts_to_text_category_and_object(writer, target_key, dtype):
    df = VIEWS_WRITERS[writer][0]()[["key", "mood"]]
    result = outcome(df, lambda manager: PRESET_OF[target_key](manager, column="mood"))
    theirs = outcome(counterpart_frame(df), lambda manager: PRESET_OF[target_key](manager, column="mood"))
    assert isinstance(result, pd.DataFrame), result
    assert str(result["mood"].dtype).startswith(dtype) or dtype == "string" and result["mood"].dtype == "str"
    assert values(result) == values(theirs)


@pytest.mark.parametrize("writer", VIEWS_WRITERS)
def test_the_advice_for_a_dictionary_of_string_views_leads_to_a_form_that_works(writer):
    df = VIEWS_WRITERS[writer][0]()[["key", "n", "mood"]]
    refused = outcome(df, lambda manager: FORMS["filter has value(s)"](manager, "mood"))
    assert isinstance(refused, str) and "<b>mood</b>" in refused and "string_view" in refused
    code = html.unescape(re.search(r"<code>(.*?)</code>", refused).group(1))
    scope = {"df": df.copy(), "pd": pd, "np": np, "pa": pa}
    exec(code, scope)  # noqa: S102 - the advice under test, as the user's own cell runs it
    converted = scope["df"]
    assert values(converted) == values(df) and arrow_kinds.computes(converted["mood"].dtype)
    for form_name in ("filter has value(s)", "drop duplicates", "group by, count"):
        mine = outcome(converted, lambda manager: FORMS[form_name](manager, "mood"))
        theirs = outcome(counterpart_frame(converted), lambda manager: FORMS[form_name](manager, "mood"))
        assert isinstance(mine, pd.DataFrame) and same_outcome(form_name, "mood", mine, theirs), (form_name, mine)


@pytest.mark.parametrize("writer", [*VIEWS_WRITERS, "duckdb ENUM", "polars parquet Enum"])
@pytest.mark.parametrize("args", [("mood",), ("mood", "n"), ("n", "mood")], ids=lambda args: ",".join(args))
def test_every_tab_of_a_plot_of_a_writers_dictionary_draws(writer, args):
    make = {**WRITERS, **VIEWS_WRITERS}[writer][0]
    assert_every_tab_of_the_plot_draws(make(), *args)


# ---------------------------------------------------------------- other writers' values

NAN = float("nan")


def pivoted_frame():
    """An Arrow float "f" that holds NaN (a value) and null in one group of "key", as Arrow writers keep them."""
    return pd.DataFrame({"key": [1, 1, 2], "f": pd.arrays.ArrowExtensionArray(
        pa.array([NAN, None, 1.0], pa.float64(), from_pandas=False)), "n": [1, 2, 3]})


@pytest.mark.parametrize("variable", ["f", "key"])
def test_pivot_on_an_arrow_float_with_nan_and_null_in_one_group_is_refused_as_its_counterpart(variable):
    def drive(manager):
        form = PivotTransformation(manager)
        form.variable_dropdown.value = variable
        form.value_dropdown.value = "n"
        return form
    mine = outcome(pivoted_frame(), drive)
    theirs = outcome(counterpart_frame(pivoted_frame()), drive)
    assert isinstance(mine, str) and mine == theirs, (mine, theirs)
    assert "more than one row has" in mine and "<b>f</b> = nan" in mine


def dates_from_parquet():
    """A parquet date32 column read by pandas' default read_parquet: Python's calendar days in an object column."""
    buffer = io.BytesIO()
    pq.write_table(pa.table({"key": [1, 2, 3], "day": pa.array(
        [datetime.date(2021, 1, 5), None, datetime.date(2021, 3, 1)], pa.date32())}), buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer)


def test_filter_on_calendar_days_offers_the_conversion_to_datetime():
    df = dates_from_parquet()
    assert df["day"].dtype == object
    manager = DfManager(df, {"df": df}, df_name="df")
    form = FilterTransformer(manager)
    try:
        row = form.condition_section.get_selectors()[0]
        pick(row.column_dropdown, "day")
        shown = " ".join(getattr(child, "value", "") for child in row.condition_outlet.children[1].children
                         if hasattr(child, "value"))
        button = row.condition_outlet.children[1].children[1]
        assert "holds dates as Python objects (datetime.date)" in shown and "To Datetime" in shown, shown
        assert "multiple types" not in shown and button.description == "Convert To Datetime"
    finally:
        close_session(manager, form)
    # The conversion it offers gives the dates that filter as dates.
    converted = outcome(df, lambda manager: PRESET_OF["datetime64[ns]"](manager, column="day"))
    assert pd.api.types.is_datetime64_any_dtype(converted["day"].dtype)
    assert converted["day"].tolist()[::2] == [pd.Timestamp("2021-01-05"), pd.Timestamp("2021-03-01")]


def exact_frame():
    return pd.DataFrame({
        "key": [1, 2, 3],
        "money": pd.arrays.ArrowExtensionArray(pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("2.50")],
                                                        pa.decimal128(10, 2))),
        "small": np.array([1, 2, 3], dtype="int8"),
        "small_arrow": pd.array([1, 2, 3], dtype="int8[pyarrow]"),
        "big": pd.array([1, 2, 3], dtype="int64[pyarrow]"),
        "count": pd.array([1, None, 3], dtype="int64[pyarrow]"),
        "ratio": pd.arrays.ArrowExtensionArray(pa.array([1.5, NAN, None], pa.float64(), from_pandas=False)),
        "when": pd.to_datetime(["2021-01-01", "2021-01-02", None]),
    })


def refused(*parts):
    return ("refused", parts)


# (column, value type, what the user types, the value written into rows 2 and 3 or the refusal's words,
#  the counterpart's outcome)
WRITTEN = [
    ("money", "non-string value", "3.3", decimal.Decimal("3.30"), "object column: takes 3.3"),
    ("money", "string value", "3.30", decimal.Decimal("3.30"), "object column: takes the text"),
    ("money", "non-string value", "decimal.Decimal('3.30')", decimal.Decimal("3.30"), "the same"),
    ("money", "non-string value", "Decimal('3.30')", decimal.Decimal("3.30"), "the same"),
    ("money", "non-string value", "3.333", refused(
        "The column <b>money</b> (decimal128(10, 2)[pyarrow]) holds exact numbers of at most 10 digits, 2 of them "
        "after the decimal point, so it cannot hold the value <b>3.333</b> exactly."), "object column: takes 3.333"),
    ("money", "string value", "12345678901.5", refused("so it cannot hold the value <b>12345678901.5</b> exactly."),
     "object column: takes the text"),
    ("small", "non-string value", "128", refused("The column <b>small</b> (int8) holds whole numbers from -128 to "
                                                 "127, so it cannot hold the value <b>128</b>."),
     "pandas' internal AssertionError, which the form now says in these words"),
    ("small_arrow", "non-string value", "128", refused("The column <b>small_arrow</b> (int8[pyarrow]) holds whole "
                                                       "numbers from -128 to 127, so it cannot hold the value "
                                                       "<b>128</b>."), "the same words as int8"),
    ("big", "non-string value", str(2**63), refused("holds whole numbers from -9223372036854775808 to "
                                                    "9223372036854775807, so it cannot hold the value "
                                                    "<b>9223372036854775808</b>."), "the same words as int64"),
    ("count", "value of column", "ratio", None, "Int64 takes the missing values of float64"),
    ("when", "non-string value", "datetime.datetime(2021, 5, 1, 12)", pd.Timestamp("2021-05-01 12:00"), "the same"),
    ("when", "non-string value", "datetime.date(2021, 5, 1)", refused(
        "The value cannot be set: the column <b>when</b> holds values of type <b>datetime64[us]</b>"), "the same"),
    ("when", "non-string value", "date(2021, 5, 1)", refused("The non-string value <b>date</b> is no value Python "
                                                             "knows."), "the same"),
]


@pytest.mark.parametrize("column, value_type, typed, written, theirs", WRITTEN,
                         ids=[f"{case[0]}-{case[2]}" for case in WRITTEN])
def test_a_value_the_column_holds_exactly_is_taken_and_any_other_refused_in_words(
        column, value_type, typed, written, theirs):
    df = exact_frame()

    def drive(manager):
        form = SetValuesTransformation(manager)
        condition(form, "key", ">", "1")
        target(form, column)
        give(form.positive_value_selector, value_type, typed)
        return form
    result = outcome(df, drive)
    assert not isinstance(result, Trace), result
    if isinstance(written, tuple):
        assert isinstance(result, str), result
        assert all(part in result for part in written[1]), result
        assert "report a bug" not in result and "NameError" not in result
        return
    assert isinstance(result, pd.DataFrame), result
    assert result[column].dtype == df[column].dtype
    expected = [None, None] if written is None else [written, written]
    assert values(result)[column] == [values(df)[column][0], *expected]


@pytest.mark.parametrize("column, typed, kept", [
    ("u", str(2**63), [3]), ("u", str(2**64), []), ("u", str(2**64 - 1), []), ("u", "-" + str(2**64), [1, 3]),
    ("h", str(2**64), [3]), ("h", str(2**127), [])])
def test_a_filter_literal_beyond_64_bits_compares_with_arrow_whole_numbers_and_decimals(column, typed, kept):
    """duckdb's UBIGINT (uint64) and HUGEINT (decimal128(38, 0)) through .arrow(), against numbers beyond int64."""
    connection = duckdb.connect()
    table = connection.sql("SELECT * FROM (VALUES (1, 4::UBIGINT, 3::HUGEINT), (2, NULL, NULL), "
                           f"(3, {2**64 - 1}::UBIGINT, {2**100}::HUGEINT)) t(key, u, h)").arrow()
    df = (table.read_all() if hasattr(table, "read_all") else table).to_pandas(types_mapper=pd.ArrowDtype)
    result = outcome(df, lambda manager: _filter_greater(manager, column, typed))
    assert isinstance(result, pd.DataFrame), result
    assert result["key"].tolist() == kept


def _filter_greater(manager, column, typed):
    form = FilterTransformer(manager)
    row = form.condition_section.get_selectors()[0]
    pick(row.column_dropdown, column)
    pick(row.condition_dropdown, ">")
    row.condition.formula_input.value = typed
    return form


@pytest.mark.parametrize("where", ["read_parquet", "polars to_pandas"])
def test_sort_by_a_column_of_lists_held_as_arrays_is_refused_in_words(where):
    if where == "read_parquet":
        buffer = io.BytesIO()
        pq.write_table(pa.table({"key": [1, 2, 3], "items": pa.array([[1, 2], [3], None])}), buffer)
        buffer.seek(0)
        df = pd.read_parquet(buffer)
    else:
        df = pl.DataFrame({"key": [1, 2, 3], "items": [[1, 2], [3], None]}).to_pandas()
    assert isinstance(df["items"].iloc[0], np.ndarray)
    result = outcome(df, lambda manager: FORMS["sort"](manager, "items"))
    assert result == ("The column <b>items</b> holds values that cannot be put in one order (lists, held as arrays), "
                      "so the rows cannot be sorted by it.<br>Please change the column's type first (to String, or "
                      "to a number type if it holds numbers), or sort by other columns.")


@pytest.mark.parametrize("writer", ["duckdb ENUM", "polars parquet Categorical"])
def test_every_tab_of_the_summary_of_an_unsigned_dictionary_renders(views, writer):
    """Distinct values, counts and bins of a dictionary with unsigned indices, as of its counterpart."""
    import ipywidgets

    from relation_support import texts
    from summary_support import of_type, wait_until
    import zandoro.lumaro.corpus as corpus

    df = WRITERS[writer][0]()
    assert corpus.category_count(df["mood"]) == corpus.category_count(counterpart(df["mood"]))
    view = corpus.column_summary(df, "mood", framekeeper=MANAGER)
    (tabs,) = of_type(view, ipywidgets.Tab)
    for index in range(len(tabs.children)):
        tabs.selected_index = index
    wait_until(lambda: not any("Loading" in text for text in texts(tabs)))
    shown = " ".join(texts(tabs))
    assert "failed." not in shown and "Traceback" not in shown and "OverflowError" not in shown


def pivot_by_the_view(df, place):
    """The pivot table view's frame of the mood column, taken as rows (a sum of n) or as values (a count)."""
    from zandoro.views import crosstabber as ct
    from test_crosstabber import add, evaluate, open_view

    view = open_view(df[["key", "n", "mood"]])
    if place == "rows":
        add(view, ct.Rows, ["mood"])
        add(view, ct.Values, "n")
        add(view, ct.AggFunc_AggregationFunction, "sum")
    else:
        add(view, ct.Rows, ["key"])
        add(view, ct.Values, "mood")
        add(view, ct.AggFunc_AggregationFunction, "count")
    return evaluate(view).data.reset_index()  # the view's code, as the view and the user run it


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("place", ["rows", "values"])
def test_the_pivot_table_view_groups_and_counts_a_writers_dictionary_as_its_counterpart(writer, place):
    df = WRITERS[writer][0]()
    assert values(pivot_by_the_view(df, place)) == values(pivot_by_the_view(counterpart_frame(df), place))


def test_a_condition_that_cannot_be_made_for_the_new_column_leaves_none_of_the_column_before(monkeypatch):
    """Whatever fails while the new column's condition is made, the row never keeps the values and the code of
    the column picked before under the new column's name: the step asks for a condition instead."""
    df = duckdb_arrow()
    manager = DfManager(df, {"df": df}, df_name="df")
    form = FilterTransformer(manager)
    try:
        row = form.condition_section.get_selectors()[0]
        pick(row.column_dropdown, "name")
        pick(row.condition_dropdown, "has value(s)")
        pick(row.condition.selector_group, "a")

        def fails(series):
            raise RuntimeError("the values could not be read")
        monkeypatch.setattr(arrow_counterparts, "counterpart", fails)
        row.column_dropdown.value = "mood"  # the widget library logs the failure
        assert row.column == "mood" and row.condition is None
        with pytest.raises(Exception, match="No condition is selected for the column 'mood'"):
            form.is_valid_transformation()
        assert manager.transformations == []
    finally:
        close_session(manager, form)


# ---------------------------------------------------------------- containers and decimals as each writer gives them

D = decimal.Decimal


def nested_table():
    """"id" chooses the rows (3 twice), "tags" lists, "rec" structs, "pairs" a map, "money" exact decimals."""
    return pa.table({"id": [1, 2, 3, 3],
                     "tags": pa.array([[1], [2, 3], None, [4]], pa.list_(pa.int64())),
                     "rec": pa.array([{"a": 1, "b": "x"}, None, {"a": 3, "b": "z"}, {"a": 4, "b": "w"}]),
                     "pairs": pa.array([[("k", 1)], [], None, [("j", 2)]], pa.map_(pa.string(), pa.int64())),
                     "money": pa.array([D("1.10"), None, D("2.25"), D("0.01")], pa.decimal128(10, 2))})


def parquet_of(table, **read):
    buffer = io.BytesIO()
    pq.write_table(table, buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer, **read)


# writer -> the frame it gives: pandas' default reading (numpy arrays, dicts, (key, value) pairs and Python's
# Decimals in object columns), the Arrow reading (list, struct, map, decimal128), polars' and duckdb's.
NESTED_WRITERS = {
    "pandas read_parquet": lambda: parquet_of(nested_table()),
    "read_parquet, Arrow": lambda: parquet_of(nested_table(), dtype_backend="pyarrow"),
    "polars to_pandas": lambda: pl.from_arrow(nested_table()).to_pandas(),
    "duckdb df": lambda: duckdb.from_arrow(nested_table()).df(),
}


def plain(value):
    """A value as the user reads it: arrays and tuples as lists, a map's dict as its pairs, missing as None."""
    if isinstance(value, np.ndarray):
        value = value.tolist()
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, np.generic):
        value = value.item()
    if value is None or value is pd.NA or (isinstance(value, float) and np.isnan(value)):
        return None
    return value


def set_where_id_is_3(column, typed, value_type="non-string value"):
    def drive(manager):
        form = SetValuesTransformation(manager)
        condition(form, "id", "==", "3")
        target(form, column)
        give(form.positive_value_selector, value_type, typed)
        return form
    return drive


SINGLE = ("holds single values, so it cannot hold the list <b>[5]</b> in a row: pandas would spread its items over "
          "the chosen rows.")
# (column, what the user types, the value each chosen row of the Arrow column then holds or the start of its
# refusal, what the Arrow column's counterpart does with it).  An object column holds the value as typed.  The
# chosen rows are two: pandas' .loc would write 5 (one item each) or make the rows missing (a dict aligned by its
# keys).
WHOLE = [
    ("tags", "[5]", [5], "the same frame"),
    ("tags", "[1, 2]", [1, 2], "the same frame"),
    ("tags", "np.array([7, 8])", [7, 8], "the same frame"),
    ("tags", "[]", [], "the same frame"),
    ("rec", "{'a': 9, 'b': 'q'}", {"a": 9, "b": "q"}, "the same frame"),
    ("rec", "{'a': 9}", {"a": 9, "b": None}, "the dict as typed"),
    ("pairs", "[('k', 9)]", [["k", 9]], "the same frame"),
    ("pairs", "{'k': 9}", [["k", 9]], "the dict as typed"),
    ("tags", "['x']", "The column <b>tags</b> holds values of type <b>list&lt;element: int64&gt;</b>, which cannot "
     "hold the list <b>['x']</b> as it is.", "the list as typed"),
    ("rec", "{'c': 1}", "The column <b>rec</b> holds values of type <b>struct&lt;a: int64, b: string&gt;</b>, which "
     "cannot hold the dictionary <b>{'c': 1}</b> as it is.", "the dict as typed"),
    ("id", "[5]", "The column <b>id</b> (", "refused alike"),
]


@pytest.mark.parametrize("writer", NESTED_WRITERS)
@pytest.mark.parametrize("column, typed, written, theirs", WHOLE, ids=[f"{c}={t}" for c, t, *_ in WHOLE])
def test_a_container_typed_as_a_value_is_written_whole_into_each_chosen_row(writer, column, typed, written, theirs):
    df = NESTED_WRITERS[writer]()
    arrow = isinstance(df[column].dtype, pd.ArrowDtype)
    mine = outcome(df, set_where_id_is_3(column, typed))  # an applied step replays equal from its code
    assert not isinstance(mine, Trace), mine
    refused = isinstance(written, str) and (arrow or column == "id")
    if refused:
        assert isinstance(mine, str) and mine.startswith(written), mine
        if column == "id":
            assert SINGLE in mine
    else:
        expected = written if arrow else plain(eval(typed, {"np": np}))  # noqa: S307 - the value typed
        assert isinstance(mine, pd.DataFrame), mine
        for row, (key, old, new) in enumerate(zip(df["id"], df[column], mine[column], strict=True)):
            if key == 3:
                assert plain(new) == expected, (row, mine[column].tolist())
            else:
                assert plain(new) == plain(old), (row, mine[column].tolist())
        assert mine[column].dtype == df[column].dtype
    if not arrow:
        return
    plain_outcome = outcome(counterpart_frame(df), set_where_id_is_3(column, typed))
    if theirs == "the same frame":
        assert values(mine) == values(plain_outcome)
    elif theirs == "refused alike":
        assert re.sub(r"\(int64(\[pyarrow\])?\)", "", mine) == re.sub(r"\(int64(\[pyarrow\])?\)", "", plain_outcome)
    else:  # the object column holds the value as typed, which the Arrow column holds otherwise or not at all
        assert [plain(v) for v in plain_outcome[column][2:]] == [plain(eval(typed, {"np": np}))] * 2  # noqa: S307


def test_the_code_of_a_container_writes_a_column_of_it_on_the_chosen_rows():
    df = parquet_of(nested_table())
    manager = DfManager(df, {"df": df}, df_name="df")
    form = set_where_id_is_3("tags", "[5]")(manager)
    try:
        assert form.get_code() == (
            "tmp_condition = (df['id'] == 3).fillna(False)\n"
            "df.loc[tmp_condition, 'tags'] = pd.Series([[5]] * int((tmp_condition).sum()), "
            "index=df.index[tmp_condition], dtype=object)").replace("df", DF_OLD)
    finally:
        close_session(manager, form)


def test_an_else_value_and_a_frame_with_repeated_labels_take_the_container_whole():
    df = parquet_of(nested_table()).set_axis([0, 0, 1, 1])
    def drive(manager):
        form = set_where_id_is_3("rec", "{'a': 9, 'b': 'q'}")(manager)
        form.add_else_checkbox.value = True
        give(form.negative_value_selector, "non-string value", "{'a': 0, 'b': ''}")
        return form
    result = outcome(df, drive)
    assert isinstance(result, pd.DataFrame), result
    assert result["rec"].tolist() == [{"a": 0, "b": ""}] * 2 + [{"a": 9, "b": "q"}] * 2


@pytest.mark.parametrize("value_type, typed, written", [
    ("value", (3, 4), [(1, 2), (3, 4), (3, 4)]),
    ("value of column", "pair", [(1, 2), (3, 4), (1, 2)]),
    ("value of column", "other", [(1, 2), (1, 2), (3, 4)]),  # a row not chosen holds no category: not written
    ("value of column", "tags", "The value cannot be set: the column <b>pair</b> is categorical, and <b>[2]</b> is "
                                "none of its categories (its categories are (1, 2), (3, 4))"),
])
def test_a_categorical_of_tuples_takes_a_category_whole_and_refuses_a_list(value_type, typed, written):
    df = pd.DataFrame({"id": [1, 3, 3], "pair": pd.Categorical([(1, 2), (3, 4), (1, 2)]),
                       "tags": pd.Series([[1], [2], [3]], dtype=object),
                       "other": pd.Series([(9, 9), (1, 2), (3, 4)], dtype=object)})
    result = outcome(df, set_where_id_is_3("pair", typed, value_type))  # an applied step replays equal
    if isinstance(written, str):
        assert isinstance(result, str) and result.startswith(written), result
    else:
        assert isinstance(result, pd.DataFrame), result
        assert result["pair"].tolist() == written and result["pair"].dtype == df["pair"].dtype


# (condition, what it is typed as, the ids of the rows it keeps: money 1.10, missing, 2.25, 0.01)
DECIMAL_FILTERS = [
    (">", "2.2", [3]), (">=", "2.25", [3]), ("==", "2.25", [3]), ("==", "1.1", [1]), ("<", "1.10", [3]),
    ("<=", "0.01", [3]), ("!=", "2.25", [1, 3]), ("is missing", None, [2]), ("is not missing", None, [1, 3, 3]),
]
DECIMAL_WRITERS = ["pandas read_parquet", "read_parquet, Arrow", "polars to_pandas"]


@pytest.mark.parametrize("writer", DECIMAL_WRITERS)
@pytest.mark.parametrize("label, typed, kept", DECIMAL_FILTERS, ids=[f"{c} {t}" for c, t, _ in DECIMAL_FILTERS])
def test_decimals_as_any_writer_gives_them_are_filtered_as_exact_numbers(writer, label, typed, kept):
    df = NESTED_WRITERS[writer]()[["id", "money"]]
    if writer != "read_parquet, Arrow":
        assert pd.api.types.infer_dtype(df["money"]) == "decimal"

    def drive(manager):
        form = FilterTransformer(manager)
        condition(form, "money", label, typed)
        return form
    result = outcome(df, drive)  # replayed equal from its code
    assert isinstance(result, pd.DataFrame), result
    arrow = isinstance(df["money"].dtype, pd.ArrowDtype)

    def holds(money):
        if label in ("is missing", "is not missing"):
            return (money is None) == (label == "is missing")
        if money is None and label == "!=" and not arrow:
            return True  # a missing value is unequal to every number, as in a column of numpy's floats
        return money is not None and eval(f"money {label} D(typed)", {"money": money, "D": D, "typed": typed})  # noqa: S307
    expected = [key for key, money in zip([1, 2, 3, 3], [D("1.10"), None, D("2.25"), D("0.01")]) if holds(money)]
    assert result["id"].tolist() == expected
    assert expected == kept or (not arrow and label == "!=" and expected == [1, 2, 3])


# (what the user sets and how, what every chosen row of the object column of Decimals then holds)
DECIMAL_SETS = [
    ("non-string value", "3.30", "Decimal('3.30')"),
    ("non-string value", "7", "Decimal('7')"),
    ("non-string value", "-0.5", "Decimal('-0.5')"),
    ("non-string value", "10 / 4", "Decimal('2.5')"),
    ("string value", "3.30", "Decimal('3.30')"),
    ("missing value", None, "None"),
]


@pytest.mark.parametrize("writer", ["pandas read_parquet", "polars to_pandas"])
@pytest.mark.parametrize("value_type, typed, held", DECIMAL_SETS, ids=[f"{v} {t}" for v, t, _ in DECIMAL_SETS])
def test_set_values_writes_exact_decimals_among_decimals(writer, value_type, typed, held):
    df = NESTED_WRITERS[writer]()[["id", "money"]]
    result = outcome(df, set_where_id_is_3("money", typed, value_type))  # replayed equal from its code
    assert isinstance(result, pd.DataFrame), result
    written = result["money"].tolist()
    assert written[:2] == df["money"].tolist()[:2]
    assert [repr(plain(v)) for v in written[2:]] == [held] * 2  # never a float nor an int among the Decimals
    assert result["money"].dropna().sum() == D("1.10") + 2 * (eval(held, {"Decimal": D}) or 0)  # noqa: S307


def test_a_float_column_written_among_decimals_is_refused_in_words():
    df = parquet_of(nested_table())[["id", "money"]].assign(f=[0.5, 1.5, 2.5, 3.5])
    result = outcome(df, set_where_id_is_3("money", "f", "value of column"))
    assert result == ("The column <b>money</b> holds exact decimals (Python's decimal.Decimal), and the floats of the "
                      "column <b>f</b> would stand among them as inexact binary numbers.<br>Please type the number "
                      "itself as a non-string value (such as 3.30), which is written as an exact decimal, or change "
                      "the column's type first (\"Change column type\", to Float) to compute with floats.")


# ---------------------------------------------------------------- Arrow kinds a value is typed into

BERLIN = "Europe/Berlin"


def arrow_kinds_frame():
    """"id" chooses the last row; a date32, a zoned timestamp, a time64, a dictionary of decimals, a column of
    nulls only, whole numbers and a dictionary of texts, each with a missing value."""
    def column(values, pa_type):
        return pd.array(pa.array(values, pa_type), dtype=pd.ArrowDtype(pa_type))

    cents = pa.array([D("1.10"), None, D("2.25")], pa.decimal128(10, 2)).dictionary_encode()
    return pd.DataFrame({
        "id": [1, 2, 3],
        "day": column([datetime.date(2024, 1, 1), None, datetime.date(2024, 1, 3)], pa.date32()),
        "zoned": column([datetime.datetime(2024, 1, 1, 8), None, datetime.datetime(2024, 1, 3, 9)],
                        pa.timestamp("us", tz=BERLIN)),
        "clock": column([datetime.time(8, 0), None, datetime.time(9, 15)], pa.time64("us")),
        "cents": pd.array(cents, dtype=pd.ArrowDtype(cents.type)),
        "nothing": column([None, None, None], pa.null()),
        "big": column([1, None, 3], pa.int64()),
        "mood": pd.array(pa.array(["sad", None, "ok"]).dictionary_encode(),
                         dtype=pd.ArrowDtype(pa.dictionary(pa.int32(), pa.string()))),
    })


RANGE = ("The column <b>big</b> ({}) holds whole numbers from -9223372036854775808 to 9223372036854775807, so it "
         "cannot hold the value <b>9223372036854775808</b>.<br>Please set a value within that range, or change the "
         "column's type first.")
NO_CATEGORY = ("The value cannot be set: the column <b>mood</b> is categorical, and {} is none of its categories (its "
               "categories are 'sad', 'ok'): a categorical holds only its categories.<br>Please set one of them, or "
               "change the column's type first (\"Change column type\", for example to String/Text or Object) to set "
               "a new value.")
# (column, value type, what the user types, what the chosen row then holds as the column without Arrow reads it,
# or the refusal; what the counterpart does: "the same" frame or refusal, a "text" written as a text, or None where
# the counterpart offers no such value type)
TYPED_INTO_ARROW = [
    ("day", "non-string value", "'2024-01-05'", pd.Timestamp("2024-01-05"), "the same"),
    ("day", "string value", "2024-01-05", pd.Timestamp("2024-01-05"), "the same"),
    ("zoned", "non-string value", "'2024-01-05 12:00'", pd.Timestamp("2024-01-05 12:00", tz=BERLIN), "the same"),
    ("zoned", "string value", "2024-01-05", pd.Timestamp("2024-01-05", tz=BERLIN), "the same"),
    ("clock", "non-string value", "'12:30'", datetime.time(12, 30), "text"),
    ("clock", "string value", "12:30:01.5", datetime.time(12, 30, 1, 500000), "text"),
    ("cents", "missing value", None, None, "the same"),
    ("cents", "non-string value", "2.25", D("2.25"), None),
    ("cents", "non-string value", "1.1", D("1.10"), None),
    ("big", "non-string value", "2**63", RANGE.format("int64[pyarrow]"), "the same"),
    ("big", "non-string value", "2.0 ** 63", RANGE.format("int64[pyarrow]"), "the same"),
    ("mood", "string value", "metal", NO_CATEGORY.format("<b>metal</b>"), None),
    ("mood", "string value", "", NO_CATEGORY.format("the empty text"), None),
]


@pytest.mark.parametrize("column, value_type, typed, held, theirs", TYPED_INTO_ARROW,
                         ids=[f"{c} {v} {t!r}" for c, v, t, *_ in TYPED_INTO_ARROW])
def test_a_value_typed_into_an_arrow_kind_is_written_as_its_counterpart_reads_it_or_refused_in_words(
        column, value_type, typed, held, theirs):
    df = arrow_kinds_frame()[["id", column]]
    mine = outcome(df, set_where_id_is_3(column, typed, value_type))  # an applied step replays equal from its code
    assert not isinstance(mine, Trace), mine
    plain_outcome = outcome(counterpart_frame(df), set_where_id_is_3(column, typed, value_type)) if theirs else None
    if isinstance(held, str):
        assert mine == held
        if theirs == "the same":
            assert plain_outcome == held.replace("int64[pyarrow]", "Int64")
        return
    assert isinstance(mine, pd.DataFrame), mine
    assert mine[column].dtype == df[column].dtype
    before, after = values(df)[column], values(mine)[column]
    assert after[:2] == before[:2] and after[2] == held and type(after[2]) is type(held), after
    if theirs == "the same":
        assert values(plain_outcome) == values(mine)
    elif theirs == "text":  # the object column of times takes the text as a text
        assert values(plain_outcome)[column][2] == (typed.strip("'") if value_type != "string value" else typed)


@pytest.mark.parametrize("label, typed, kept", [("is missing", None, [1, 2, 3]), ("is not missing", None, []),
                                                ("contains", "x", []), ("starts with", "x", [])])
def test_a_column_of_nulls_only_is_filtered_as_its_counterpart(label, typed, kept):
    df = arrow_kinds_frame()[["id", "nothing"]]

    def drive(manager):
        form = FilterTransformer(manager)
        condition(form, "nothing", label, typed)
        return form
    mine = outcome(df, drive)
    assert isinstance(mine, pd.DataFrame), mine
    assert mine["id"].tolist() == kept and mine["nothing"].dtype == df["nothing"].dtype
    assert values(outcome(counterpart_frame(df), drive)) == values(mine)


# ---------------------------------------------------------------- dictionaries as writers leave them

def _parquet(frame, **read):
    buffer = io.BytesIO()
    frame.to_parquet(buffer, **({"row_group_size": 3} if read.pop("groups", False) else {}))
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow", **read)


def _with_mood(array):
    """The frame of the writers with ``array`` (pyarrow) as "mood"."""
    return pd.DataFrame({"key": [1, 1, 2, 2, 3, 3], "n": [10, 20, 30, 40, 50, 60],
                         "mood": pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([array])))})


def filtered_categorical():
    """A categorical filtered before it was written: its dictionary keeps categories no row holds."""
    frame = pd.DataFrame({"key": [1, 1, 2, 2, 3, 3], "n": [10, 20, 30, 40, 50, 60],
                          "mood": pd.Categorical(MOODS, categories=["calm", *LEVELS, "angry"])})
    return _parquet(frame)


def read_with_filters():
    """``read_parquet(filters=...)``: the rows left, the whole dictionary."""
    frame = pd.DataFrame({"key": [1, 1, 2, 2, 3, 3, 4, 4], "n": [10, 20, 30, 40, 50, 60, 70, 80],
                          "mood": pd.Categorical([*MOODS, "angry", "calm"])})
    return _parquet(frame, filters=[("key", "<", 4)])


def own_dictionaries():
    """Row groups with a dictionary of their own each: the first's entries in another order, one held by no row."""
    first = pa.DictionaryArray.from_arrays(pa.array([0, None, 1], pa.int32()), pa.array(["sad", "happy", "calm"]))
    second = pa.DictionaryArray.from_arrays(pa.array([None, 1, 2], pa.int32()), pa.array(["happy", "ok", "sad"]))
    chunked = pa.chunked_array([first, second])
    return pd.DataFrame({"key": [1, 1, 2, 2, 3, 3], "n": [10, 20, 30, 40, 50, 60],
                         "mood": pd.Series(pd.arrays.ArrowExtensionArray(chunked))})


def null_entry():
    """``dictionary_encode(null_encoding="encode")``: a missing value stored as an entry, its rows valid."""
    return _with_mood(pa.array(MOODS).dictionary_encode(null_encoding="encode"))


def nan_entry():
    """pyarrow's encoding of floats with NaN: the NaN is an entry."""
    return _with_mood(pa.array([1.5, np.nan, 2.5, np.nan, 3.5, 1.5], from_pandas=False).dictionary_encode())


def repeated_entries():
    """One value stored as two entries ('sad' at 0 and 2)."""
    return _with_mood(pa.DictionaryArray.from_arrays(pa.array([0, None, 1, None, 3, 2], pa.int32()),
                                                     pa.array(["sad", "happy", "sad", "ok"])))


# what the writer leaves -> (the frame, what the dictionary holds besides the values its rows hold)
LEFT_BY_WRITERS = {
    "categorical filtered, to parquet": (filtered_categorical, "unheld"),
    "read_parquet with filters": (read_with_filters, "unheld"),
    "chunks with dictionaries of their own": (own_dictionaries, "unheld"),
    "null_encoding='encode'": (null_entry, "folds"),
    "floats with NaN encoded": (nan_entry, "folds"),
    "a value stored twice": (repeated_entries, "folds"),
}
LEFT_FORMS = ["drop duplicates", "drop missing values", "filter is missing", "filter is not missing",
              "set values to a missing value", "group by, count", "group by, sum", "aggregate count",
              "aggregate nunique", "pivot", "label encoding"]


@pytest.mark.parametrize("left", LEFT_BY_WRITERS)
def test_each_writer_leaves_the_dictionary_the_cases_are_about(left):
    make, holds = LEFT_BY_WRITERS[left]
    mood = make()["mood"]
    assert arrow_kinds.is_arrow_dictionary(mood.dtype)
    assert arrow_counterparts.dictionary_folds(mood) == (holds == "folds")
    assert arrow_counterparts.dictionary_unheld(mood) == (holds == "unheld")
    # pandas' own reading counts every entry: a group of each, those no row holds and a null or NaN among them
    groups = pd.DataFrame({"mood": mood, "n": 1}).groupby("mood", dropna=True)["n"].count()
    plain = pd.DataFrame({"mood": counterpart(mood), "n": 1}).groupby("mood")["n"].count()
    assert len(groups) > len(plain)


@pytest.mark.parametrize("form_name", LEFT_FORMS)
@pytest.mark.parametrize("left", LEFT_BY_WRITERS)
def test_every_form_reads_a_dictionary_as_writers_leave_it_as_its_counterpart(left, form_name):
    """Each step, and its code replayed on the same frame (``outcome``), gives what it gives on the counterpart:
    groups only of the values rows hold, a null or NaN entry missing, a value stored twice one value."""
    df = LEFT_BY_WRITERS[left][0]()
    drive = FORMS[form_name]
    mine = outcome(df, lambda manager: drive(manager, "mood"))
    theirs = outcome(counterpart_frame(df), lambda manager: drive(manager, "mood"))
    assert not isinstance(mine, Trace) and not isinstance(theirs, Trace), (mine, theirs)
    if form_name == "pivot" and isinstance(mine, str):
        # pandas makes no rows or columns of an Arrow dictionary with missing values: refused in words
        assert "which pandas cannot make rows or columns of" in mine
    elif isinstance(mine, str) or isinstance(theirs, str):
        assert mine == theirs
    else:
        assert same_outcome(form_name, "mood", mine, theirs), (values(mine), values(theirs))


@pytest.mark.parametrize("left", LEFT_BY_WRITERS)
def test_set_values_into_a_dictionary_as_writers_leave_it_writes_the_chosen_rows(left):
    df = LEFT_BY_WRITERS[left][0]()
    if arrow_kinds.arrow_kind(df["mood"].dtype) == "float":  # a number typed; picked among the categorical's
        mine, plain = set_mood("2", "non-string value", "2.5"), set_mood("2", "value", 2.5)
    else:
        mine = plain = set_mood("2", value="happy")
    before = values(df)["mood"]
    mine = outcome(df, mine)
    plain = outcome(counterpart_frame(df), plain)
    assert isinstance(mine, pd.DataFrame), mine
    written = values(mine)["mood"]
    assert written[4:] == [values(plain)["mood"][4]] * 2 and written[:4] == before[:4]
    assert same_outcome("set values", "mood", mine, plain)


@pytest.mark.parametrize("left", LEFT_BY_WRITERS)
def test_the_counterpart_of_a_dictionary_keeps_its_entries_order_and_reads_each_value_once(left):
    """As pyarrow's own reading gives it where that reading works: the entries in their order, those no row holds
    kept; a null or NaN entry is a missing value and a value stored twice one category."""
    mood = LEFT_BY_WRITERS[left][0]()["mood"]
    plain = counterpart(mood)
    decoded = mood.astype(pd.ArrowDtype(mood.dtype.pyarrow_dtype.value_type)).astype(object)
    assert [None if pd.isna(v) else v for v in plain.astype(object)] == [None if pd.isna(v) else v for v in decoded]
    chunked = mood.array.__arrow_array__()
    try:
        theirs = chunked.to_pandas()
    except ValueError:  # a null or NaN entry, a value stored twice: pyarrow's reading fails
        entries = [v for chunk in chunked.chunks for v in chunk.dictionary.to_pylist()]
        assert list(plain.cat.categories) == list(dict.fromkeys(v for v in entries if not pd.isna(v)))
    else:
        assert list(plain.cat.categories) == list(theirs.cat.categories)


def test_a_filtered_categoricals_groups_and_counts_are_those_rows_hold(views):
    """The group-by form and the views count the values rows hold: no group of a category no row holds."""
    df = filtered_categorical()
    grouped = outcome(df, lambda manager: FORMS["group by, count"](manager, "mood"))
    assert values(grouped)["mood"] == ["sad", "happy", "ok"]  # the dictionary's order, as its counterpart's
    from zandoro.arrow.values import nan_as_missing
    counts = nan_as_missing(df)["mood"].value_counts()
    assert sorted(counts.index) == ["happy", "ok", "sad"] and counts.min() > 0


@pytest.mark.parametrize("left", LEFT_BY_WRITERS)
@pytest.mark.parametrize("place", ["rows", "values"])
def test_the_pivot_table_view_groups_and_counts_a_dictionary_as_writers_leave_it_as_its_counterpart(left, place):
    df = LEFT_BY_WRITERS[left][0]()
    assert values(pivot_by_the_view(df, place)) == values(pivot_by_the_view(counterpart_frame(df), place))
