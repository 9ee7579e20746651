"""The form that keeps or drops chosen columns: layout, code run on every column kind,
special entries, usage facts and hostile names."""

import pandas as pd
import pytest

from zandoro.helper import ZandoroError
from zandoro.transformations import keepfields
from zandoro.transformations.keepfields import SelectColumns
from zandoro.widgets import Multiselect, Singleselect
from conftest import HOSTILE_TEXTS
from reshape_support import (MIXED_COLUMNS, NO_COLUMNS, assert_nothing_recorded, assert_step_recorded, content_of,
                             mixed_frame, open_form, readable, run)

HOSTILE_NAMES = HOSTILE_TEXTS + ["<img src=x onerror=alert(1)>", "[All columns]"]


def rest(*names):
    return [c for c in MIXED_COLUMNS if c not in names]


def test_a_new_form_offers_select_or_drop_and_an_empty_picker_without_all_columns():
    _, form, outlet = open_form(SelectColumns, mixed_frame())
    assert outlet.title == "Select or drop columns"
    assert content_of(outlet) == [form.select_type, form.columns, form.rename_df_group]

    kind = form.select_type
    assert isinstance(kind, Singleselect) and kind.value == "keep" and kind.focus_after_init
    assert [(o["label"], o["value"]) for o in kind.options] == [("Select", "keep"), ("Drop", "drop")]
    assert "choicebox-sm" in kind._dom_classes

    box = form.columns._main_selector
    assert isinstance(box, Multiselect) and box.value == [] and box.placeholder == "Choose column(s)"
    assert not box.focus_after_init and "choicebox-lg" in box._dom_classes
    labels = [o["label"] for o in box.options]
    assert "[All columns]" not in labels and labels[2:2 + len(MIXED_COLUMNS)] == MIXED_COLUMNS


# (kind, chosen entries, code, columns of the result, usage count)
CASES = [
    ("keep", ["str", "int"], "DF_NEW = DF_OLD[['str', 'int']]", ["str", "int"], 2),
    ("drop", ["str", "int"], "DF_NEW = DF_OLD.drop(columns=['str', 'int'])", rest("str", "int"), 2),
    ("keep", ["tz_us", "category", "Int64"], "DF_NEW = DF_OLD[['tz_us', 'category', 'Int64']]",
     ["tz_us", "category", "Int64"], 3),
    ("keep", ["[Numeric columns]"], "DF_NEW = DF_OLD.select_dtypes('number')", ["int", "Int64", "float"], 3),
    ("drop", ["[Numeric columns]"], "DF_NEW = DF_OLD.drop(columns=DF_OLD.select_dtypes('number').columns)",
     rest("int", "Int64", "float"), 3),
    ("keep", ["[String-only columns]"], "DF_NEW = DF_OLD.select_dtypes('string')", ["str", "string"], 2),
    ("drop", ["[String-only columns]"], "DF_NEW = DF_OLD.drop(columns=DF_OLD.select_dtypes('string').columns)",
     rest("str", "string"), 2),
    ("drop", [], "DF_NEW = DF_OLD.drop(columns=[])", MIXED_COLUMNS, 0),
]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("kind,chosen,code,columns,count", CASES)
def test_code_keeps_or_drops_exactly_the_chosen_columns(kind, chosen, code, columns, count):
    df = mixed_frame()
    _, form, _ = open_form(SelectColumns, df)
    (form.test_keepfields if kind == "keep" else form.test_drop_columns)(chosen)

    assert readable(form.get_code()) == code
    result = run(form.get_code(), df)
    assert list(result.columns) == columns
    for name in columns:
        pd.testing.assert_series_equal(result[name], df[name])
    # The description names the chosen columns; a special entry by the names it selects.
    special = chosen and chosen[0].startswith("[")
    named = (columns if kind == "keep" else [c for c in MIXED_COLUMNS if c not in columns]) if special else chosen
    assert form.get_description() == ("<b>Select columns</b> " if kind == "keep" else "<b>Drop columns</b> ") + str(named)
    assert form.reset_preview_columns_selection() is (kind == "keep")
    assert form.get_metainfos() == {"keepfields_count": count, "keepfields_type": kind}


def test_switching_the_kind_keeps_the_chosen_columns():
    _, form, _ = open_form(SelectColumns, pd.DataFrame({"a": [1], "b": [2], "c": [3]}))
    form.columns.value = ["c", "a"]
    assert readable(form.get_code()) == "DF_NEW = DF_OLD[['c', 'a']]"
    form.select_type.value = "drop"
    assert readable(form.get_code()) == "DF_NEW = DF_OLD.drop(columns=['c', 'a'])"
    assert form.columns.value == ["c", "a"]


# Select without columns has no code; Drop without columns would record a step that changes nothing.
@pytest.mark.parametrize("kind", ["keep", "drop"])
def test_select_or_drop_without_columns_fails_and_records_nothing(kind):
    m, form, outlet = open_form(SelectColumns, mixed_frame())
    form.select_type.value = kind
    with pytest.raises(ZandoroError) as info:
        form.get_code() if kind == "keep" else form.is_valid_transformation()
    assert str(info.value) == NO_COLUMNS
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)
    assert NO_COLUMNS in outlet.error.value


@pytest.mark.parametrize("kind,expected", [("keep", ["str", "int"]), ("drop", rest("str", "int"))])
def test_executed_step_is_recorded_undone_redone_and_exported(kind, expected):
    df = mixed_frame()
    m, form, _ = open_form(SelectColumns, df)
    (form.test_keepfields if kind == "keep" else form.test_drop_columns)(["str", "int"])
    assert form.execute() is True
    assert_step_recorded(m, df[expected], df)


def test_drop_template_carries_the_input_placeholder():
    assert keepfields.TRANSFORMATIONS[keepfields.DROP]["code"] == keepfields.DF_OLD + ".drop(columns=%s)"
    assert keepfields.TRANSFORMATIONS[keepfields.KEEP]["code"] == "%s"


@pytest.mark.parametrize("name", HOSTILE_NAMES)
def test_hostile_names_are_kept_or_dropped_as_names(name):
    df = pd.DataFrame({name: [1, 2], "other": ["x", "y"]})
    _, form, _ = open_form(SelectColumns, df)
    form.test_keepfields([name])
    assert list(run(form.get_code(), df).columns) == [name]
    form.test_drop_columns([name])
    assert list(run(form.get_code(), df).columns) == ["other"]
