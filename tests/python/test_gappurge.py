"""The form that drops rows with missing values: layout, subsets run on every column
kind, descriptions, usage facts and hostile names."""

import pandas as pd
import pytest

from zandoro.transformations import gappurge
from zandoro.transformations.gappurge import DropNaTransformation
from zandoro.widgets import Multiselect
from conftest import HOSTILE_TEXTS
from reshape_support import (MIXED_COLUMNS, assert_step_recorded, content_of, html_tail, mixed_frame, open_form,
                             readable, run)

ALL = "[All columns]"
OPENING = "<b>Drop missing values</b> in "


def test_a_new_form_drops_rows_missing_anything():
    _, form, outlet = open_form(DropNaTransformation, mixed_frame())
    assert outlet.title == "Drop missing values"
    text, box, group = content_of(outlet)
    assert text.value == "Drop rows with any missing value in"
    assert (box, group) == (form.column_choicebox, form.rename_df_group)
    assert isinstance(box, Multiselect) and box.value == [ALL] and box.focus_after_init
    assert box.placeholder == "Choose column(s)" and "choicebox-lg" in box._dom_classes
    assert [o["label"] for o in box.options] == [ALL] + MIXED_COLUMNS
    assert gappurge.ALL_COLUMNS_DESCRIPTOR == ALL


# (chosen, arguments of dropna, shown in the description, count, every column, row positions kept)
CASES = [
    ([ALL], "", ALL, 1, True, [0, 1, 4]),
    ([ALL, "float"], "", ALL, 2, True, [0, 1, 4]),
    (["float", ALL], "", ALL, 2, True, [0, 1, 4]),
    ([], "", "[]", 0, True, [0, 1, 4]),
    (["float"], "subset=['float']", "['float']", 1, False, [0, 1, 3, 4]),
    (["category", "str"], "subset=['category', 'str']", "['category', 'str']", 2, False, [0, 1, 4]),
    (["tz_us", "Int64"], "subset=['tz_us', 'Int64']", "['tz_us', 'Int64']", 2, False, [0, 1, 3, 4]),
    (["tz_ns"], "subset=['tz_ns']", "['tz_ns']", 1, False, [0, 1, 3, 4]),
    (["object"], "subset=['object']", "['object']", 1, False, [0, 1, 2, 4]),
    (["string"], "subset=['string']", "['string']", 1, False, [0, 1, 2, 4]),
    (["bool", "int"], "subset=['bool', 'int']", "['bool', 'int']", 2, False, [0, 1, 2, 3, 4]),
]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("chosen,arguments,shown,count,every,kept", CASES)
def test_code_drops_the_rows_missing_a_value_in_the_chosen_columns(chosen, arguments, shown, count, every, kept):
    df = mixed_frame()
    _, form, _ = open_form(DropNaTransformation, df)
    form.column_choicebox.value = chosen

    assert readable(form.get_code()) == f"DF_NEW = DF_OLD.dropna({arguments})"
    pd.testing.assert_frame_equal(run(form.get_code(), df), df.iloc[kept])
    assert form.get_description() == OPENING + shown
    assert form._drop_na_in_all_columns() is every
    assert form.get_metainfos() == {"drop_na_columns_count": count, "drop_na_in_all_columns": every}


def test_executed_step_is_recorded_undone_redone_and_exported():
    df = mixed_frame()
    m, form, _ = open_form(DropNaTransformation, df)
    form.column_choicebox.value = ["category", "str"]
    assert form.execute() is True
    assert_step_recorded(m, df.iloc[[0, 1, 4]], df)


@pytest.mark.parametrize("name", HOSTILE_TEXTS + ["<img src=x onerror=alert(1)>"])
def test_hostile_names_are_written_as_literals_and_described_as_text(name):
    df = pd.DataFrame({name: [1, None, 3], "other": [None, 2, 3]})
    _, form, _ = open_form(DropNaTransformation, df)
    form.column_choicebox.value = [name]
    pd.testing.assert_frame_equal(run(form.get_code(), df), df.iloc[[0, 2]])
    assert html_tail(form.get_description(), OPENING) == str([name])


def test_a_column_named_all_columns_is_the_all_columns_entry():
    # The box shows one entry of that label, and the description says what the code does.
    df = pd.DataFrame({ALL: [1, None, 3], "other": [None, 2, 3]})
    _, form, _ = open_form(DropNaTransformation, df)
    form.column_choicebox.value = [ALL]
    assert readable(form.get_code()) == "DF_NEW = DF_OLD.dropna()"
    assert form.get_description() == OPENING + ALL
    pd.testing.assert_frame_equal(run(form.get_code(), df), df.iloc[[2]])
