"""The form that drops duplicate rows: layout, subset and keep choices run on every
column kind, special entries written as names, validation and hostile names."""

import io

import pandas as pd
import pytest

from zandoro.helper import ZandoroError
from zandoro.transformations.twinpurge import DropDuplicatesTransformer
from conftest import HOSTILE_TEXTS
from reshape_support import (MIXED_COLUMNS, NO_COLUMNS, assert_nothing_recorded, assert_step_recorded, content_of,
                             html_tail, mixed_frame, open_form, readable, run)

HOSTILE_NAMES = HOSTILE_TEXTS + ["<img src=x onerror=alert(1)>", "[All columns]"]
OPENING = "<b>Drop duplicates</b> based on "


def test_a_new_form_compares_all_columns_and_keeps_the_first_row():
    _, form, outlet = open_form(DropDuplicatesTransformer, pd.DataFrame({"a": [1], "b": [2]}))
    assert outlet.title == "Remove Duplicates"
    first, picker, second, keep, group = content_of(outlet)
    assert (first.value, second.value) == ("Identify duplicates based on", "and")
    assert (picker, keep, group) == (form.column_choicebox, form.keep_dropdown, form.rename_df_group)

    box = picker._main_selector
    assert box.value == "[All columns]" and box.focus_after_init
    assert {"zandoro-columns-selector-special", "zandoro-drop-duplicates-columns-cypress-id",
            "choicebox-md"} <= set(box._dom_classes)
    assert [(o["label"], o["value"]) for o in keep.options] == [
        ("keep first duplicate", "first"), ("keep last duplicate", "last")]
    assert keep.value == "first" and {"zandoro-drop-duplicates-keep-option-cypress-id",
                                      "choicebox-lg"} <= set(keep._dom_classes)

    assert readable(form.get_code()) == "DF_NEW = DF_OLD.drop_duplicates(keep='first')"
    assert form.get_description() == OPENING + "[All columns]"
    assert form.get_metainfos() == {"twinpurge_keep": "first"}


# (chosen entries, keep, arguments in the code, row positions kept)
CASES = [
    (["[All columns]"], "first", "keep='first'", [0, 2, 3, 4]),
    (["[All columns]"], "last", "keep='last'", [1, 2, 3, 4]),
    (MIXED_COLUMNS, "last", "keep='last'", [1, 2, 3, 4]),
    (["str", "bool"], "first", "subset=['str', 'bool'], keep='first'", [0, 2, 3]),
    (["bool", "str"], "last", "subset=['bool', 'str'], keep='last'", [2, 3, 4]),
    (["[Numeric columns]"], "first", "subset=['int', 'Int64', 'float'], keep='first'", [0, 2, 3, 4]),
    (["[String-only columns]"], "last", "subset=['str', 'string'], keep='last'", [2, 3, 4]),
    (["tz_ns", "tz_us"], "first", "subset=['tz_ns', 'tz_us'], keep='first'", [0, 2, 3]),
    (["category", "Int64"], "last", "subset=['category', 'Int64'], keep='last'", [2, 3, 4]),
    (["object"], "first", "subset=['object'], keep='first'", [0, 2, 3]),
    (["float"], "last", "subset=['float'], keep='last'", [2, 3, 4]),
]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("chosen,keep,arguments,kept", CASES)
def test_code_drops_the_rows_that_repeat_the_chosen_columns(chosen, keep, arguments, kept):
    df = mixed_frame()
    _, form, _ = open_form(DropDuplicatesTransformer, df)
    form.column_choicebox.value = chosen
    form.keep_dropdown.value = keep

    assert form.is_valid_transformation() is True
    assert readable(form.get_code()) == f"DF_NEW = DF_OLD.drop_duplicates({arguments})"
    pd.testing.assert_frame_equal(run(form.get_code(), df), df.iloc[kept])
    assert form.get_metainfos() == {"twinpurge_keep": keep}


def test_description_names_the_chosen_columns_in_their_order():
    _, form, _ = open_form(DropDuplicatesTransformer, mixed_frame())
    form.column_choicebox.value = ["str", "int"]
    assert form.get_description() == OPENING + "['str', 'int']"


@pytest.mark.parametrize("df,chosen", [
    (mixed_frame(), []),
    (pd.DataFrame({"a": [1], "b": ["x"]}), ["[Datetime columns]"]),  # an entry that selects nothing
])
def test_nothing_to_compare_fails_validation_and_records_nothing(df, chosen):
    m, form, outlet = open_form(DropDuplicatesTransformer, df)
    form.column_choicebox.value = chosen
    with pytest.raises(ZandoroError) as info:
        form.is_valid_transformation()
    assert str(info.value) == NO_COLUMNS
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)


def unhashable(column):
    return (f"The column <b>{column}</b> holds lists, dicts or other values without a hash, which cannot be compared "
            "to find duplicates.<br>Please choose the columns to compare without it, or change its type to String "
            "first.")


# pandas compares rows through a hash of every compared value: lists, dicts and sets (JSON data) make it
# fail with a bare "unhashable type".  The form refuses such a column by name, also when "[All columns]"
# (the default) takes it in; an object column of values that hash is compared as before.
@pytest.mark.parametrize("values, chosen, outcome", [
    ([[1], [1], [2], [1]], ["[All columns]"], unhashable("c")),
    ([{"a": 1}, {"a": 1}, {}, None], ["[All columns]"], unhashable("c")),
    ([1, [1], 1, 1], ["[All columns]"], unhashable("c")),  # pandas infers "mixed-integer"
    (["x", {1, 2}, "x", "x"], ["k", "c"], unhashable("c")),
    ([[1], [1], [2], [1]], ["k"], [0, 2, 3]),  # the column left out of the comparison
    ([(1,), (1,), (2,), (1,)], ["[All columns]"], [0, 2, 3]),  # tuples hash
    ([1, 1, "a", 1], ["[All columns]"], [0, 2, 3]),
])
def test_a_column_of_values_without_a_hash_is_refused_by_name(values, chosen, outcome):
    df = pd.DataFrame({"k": [1, 1, 2, 3], "c": pd.Series(values, dtype=object)})
    m, form, outlet = open_form(DropDuplicatesTransformer, df)
    form.column_choicebox.value = chosen
    if isinstance(outcome, str):
        with pytest.raises(ZandoroError) as info:
            form.is_valid_transformation()
        assert str(info.value) == outcome
        assert form.execute() is False
        assert outlet.error.value == f'<div class="zandoro-notification zandoro-notification-error">{outcome}</div>'
        assert_nothing_recorded(m, outlet)
    else:
        assert form.execute() is True
        assert_step_recorded(m, df.iloc[outcome], df)


def test_executed_step_is_recorded_undone_redone_and_exported():
    df = mixed_frame()
    m, form, _ = open_form(DropDuplicatesTransformer, df)
    form.column_choicebox.value = ["str", "bool"]
    form.keep_dropdown.value = "last"
    assert form.execute() is True
    assert_step_recorded(m, df.iloc[[2, 3, 4]], df)


@pytest.mark.parametrize("name", HOSTILE_NAMES)
def test_hostile_names_are_compared_as_names_and_described_as_text(name):
    df = pd.DataFrame({name: [1, 1, 2], "other": [1, 2, 3]})
    _, form, _ = open_form(DropDuplicatesTransformer, df)
    form.column_choicebox.value = [name]
    if name == "[All columns]":
        # The picker offers the entry "[All columns]" too, under the same label:
        # the choice means the entry.
        assert readable(form.get_code()) == "DF_NEW = DF_OLD.drop_duplicates(keep='first')"
        return
    pd.testing.assert_frame_equal(run(form.get_code(), df), df.iloc[[0, 2]])
    assert html_tail(form.get_description(), OPENING) == str([name])


# ---------------------------------------------------------------- 64-bit whole numbers from Arrow writers

# pandas finds the duplicates of one Arrow column of 64-bit whole numbers (or points in time) with a missing
# value through floats, where 2**63 and 2**63 + 1 are one value: a row that repeats nothing was dropped.

BIG = 2 ** 63
NS_2024 = 1_704_067_200_000_000_000  # 2024-01-01 in nanoseconds, far beyond 2**53


def duckdb_ubigint():
    duckdb = pytest.importorskip("duckdb")
    values = [BIG, BIG + 1, None, BIG + 1]
    rows = ", ".join(f"({key}, {'NULL' if v is None else f'{v}::UBIGINT'}, '{name}')"
                     for key, v, name in zip(range(4), values, ["a", "a", "a", "b"]))
    table = duckdb.connect().sql(f"SELECT * FROM (VALUES {rows}) t(key, u, name)").arrow()
    table = table.read_all() if hasattr(table, "read_all") else table
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def polars_uint64():
    pl = pytest.importorskip("polars")
    return pl.DataFrame({"key": [0, 1, 2, 3, 4], "u": pl.Series([2**64 - 1, 2**64 - 2, None, None, 2**64 - 1],
                                                                dtype=pl.UInt64),
                         "name": ["a", "a", "b", "b", "b"]}).to_pandas(use_pyarrow_extension_array=True)


def parquet_of(**columns):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    buffer = io.BytesIO()
    pq.write_table(pa.table({name: pa.array(values, type) for name, (values, type) in columns.items()}), buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow")


def parquet_uint64_alone():
    pa = pytest.importorskip("pyarrow")
    return parquet_of(u=([BIG, None, BIG + 1, None, BIG], pa.uint64()))


def arrow_frame(values, type_name):
    pa = pytest.importorskip("pyarrow")
    type_ = {"int64": pa.int64(), "timestamp[ns]": pa.timestamp("ns", tz="Europe/Berlin"),
             "duration[ns]": pa.duration("ns")}[type_name]
    table = pa.table({"key": list(range(len(values))), "u": pa.array(values, type_)})
    return table.to_pandas(types_mapper=pd.ArrowDtype)


# (frame, chosen entries, keep, row positions kept)
WHOLE_NUMBER_CASES = {
    "duckdb UBIGINT": (duckdb_ubigint, ["u"], "first", [0, 1, 2]),
    "duckdb UBIGINT, keep last": (duckdb_ubigint, ["u"], "last", [0, 2, 3]),
    "duckdb UBIGINT with a text": (duckdb_ubigint, ["u", "name"], "first", [0, 1, 2, 3]),
    "duckdb UBIGINT and the same text": (duckdb_ubigint, ["name", "u"], "last", [0, 1, 2, 3]),
    "polars UInt64 at 2**64 - 1": (polars_uint64, ["u"], "first", [0, 1, 2]),
    "polars UInt64 at 2**64 - 1, keep last": (polars_uint64, ["u"], "last", [1, 3, 4]),
    "polars UInt64 with a text": (polars_uint64, ["u", "name"], "first", [0, 1, 2, 4]),
    "parquet uint64, the whole rows": (parquet_uint64_alone, ["[All columns]"], "first", [0, 1, 2]),
    "parquet uint64, the whole rows, keep last": (parquet_uint64_alone, ["[All columns]"], "last", [2, 3, 4]),
    "int64 below -2**62": (lambda: arrow_frame([-2**62, -2**62 - 1, None, -2**62 - 1], "int64"), ["u"], "first",
                           [0, 1, 2]),
    "points in time 1 ns apart": (lambda: arrow_frame([NS_2024, NS_2024 + 1, None, None], "timestamp[ns]"),
                                  ["u"], "first", [0, 1, 2]),
    "durations 1 ns apart": (lambda: arrow_frame([NS_2024 + 1, None, NS_2024], "duration[ns]"), ["u"], "last",
                             [0, 1, 2]),
}


@pytest.mark.parametrize("make, chosen, keep, kept", WHOLE_NUMBER_CASES.values(), ids=WHOLE_NUMBER_CASES.keys())
def test_large_arrow_whole_numbers_with_missing_values_are_compared_exactly(make, chosen, keep, kept):
    df = make()
    m, form, _ = open_form(DropDuplicatesTransformer, df)
    form.column_choicebox.value = chosen
    form.keep_dropdown.value = keep
    assert form.execute() is True
    # The kept rows in the column's own type and values, the same from the exported code.
    assert_step_recorded(m, df.iloc[kept], df)
