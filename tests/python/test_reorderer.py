"""The move-columns form and its position chooser: chooser states, both code forms
for every position run on every column kind, edge cases, failures, hostile names."""

import ipywidgets
import pandas as pd
import pytest

from zandoro.transformations.reorderer import (AFTER_SELECTED_COLUMN, BEFORE_SELECTED_COLUMN, CODE_TYPE_ABSTRACT,
                                               CODE_TYPE_DISCRETE, END_OF_DATAFRAME, START_OF_DATAFRAME, MoveColumns,
                                               PositionSelector)
from zandoro.widgets import Multiselect, Singleselect
from conftest import HOSTILE_TEXTS
from reshape_support import (MIXED_COLUMNS, assert_nothing_recorded, assert_step_recorded, content_of, mixed_frame,
                             open_form, readable, run)

HOSTILE_NAMES = HOSTILE_TEXTS + ["<img src=x onerror=alert(1)>", "[All columns]"]
POSITIONS = [START_OF_DATAFRAME, END_OF_DATAFRAME, BEFORE_SELECTED_COLUMN, AFTER_SELECTED_COLUMN]
FORMS = [CODE_TYPE_DISCRETE, CODE_TYPE_ABSTRACT]
ABCD = pd.DataFrame({"a": [1], "b": [2], "c": [3], "d": [4]})


def frame_of(names):
    return pd.DataFrame({name: [i] for i, name in enumerate(names)})


def choose(form, moved, position, anchor=None, code_type=None):
    form.fieldpicker.value = moved
    form.position_selector.type_dropdown.value = position
    if anchor is not None:
        form.position_selector.column_dropdown.value = anchor
    if code_type is not None:
        form.code_type.value = code_type


# ---------------------------------------------------------------- the position chooser


def test_a_new_position_chooser_starts_at_the_start_with_the_column_dropdown_hidden():
    chooser = PositionSelector(ABCD)
    assert chooser.df is ABCD
    assert chooser.children == (chooser.type_dropdown, chooser.column_box) and chooser.column_box.children == ()
    kind = chooser.type_dropdown
    assert isinstance(kind, Singleselect) and kind.placeholder == "Choose position" and "choicebox-md" in kind._dom_classes
    assert [o["label"] for o in kind.options] == [
        "Start of dataframe", "End of dataframe", "After the column", "Before the column"]
    assert kind.value == START_OF_DATAFRAME
    column = chooser.column_dropdown
    assert column.placeholder == "Choose column" and column.focus_after_init and "choicebox-md" in column._dom_classes
    assert [o["label"] for o in column.options] == ["a", "b", "c", "d"]
    assert chooser.get_column() == "a"


def test_the_column_dropdown_is_new_for_each_place_beside_a_column_and_hidden_otherwise():
    chooser = PositionSelector(ABCD)
    chooser.type_dropdown.value = AFTER_SELECTED_COLUMN
    first = chooser.column_dropdown
    assert chooser.column_box.children == (first,) and chooser.get_column() == "a"
    first.value = "c"
    chooser.type_dropdown.value = AFTER_SELECTED_COLUMN  # no change: the dropdown stays
    assert chooser.column_dropdown is first and chooser.get_column() == "c"

    chooser.type_dropdown.value = BEFORE_SELECTED_COLUMN
    second = chooser.column_dropdown
    assert second is not first and chooser.column_box.children == (second,) and chooser.get_column() == "a"

    second.value = "d"
    chooser.type_dropdown.value = END_OF_DATAFRAME
    assert chooser.column_box.children == () and chooser.get_column() == "d"
    chooser.type_dropdown.value = None  # the position cannot be cleared
    assert chooser.type_dropdown.value == END_OF_DATAFRAME


def test_position_chooser_needs_a_column():
    assert [o["label"] for o in PositionSelector(pd.DataFrame({"only": [1]})).column_dropdown.options] == ["only"]
    with pytest.raises(ValueError, match="set_soft_value requires at least 1 option"):
        PositionSelector(pd.DataFrame(index=range(2)))


# ---------------------------------------------------------------- the form


def test_a_new_form_shows_its_eight_parts_in_order():
    _, form, outlet = open_form(MoveColumns, ABCD)
    assert outlet.title == "Change column order"
    move, picker, to, chooser, spacer, code_type_text, code_type, group = content_of(outlet)
    assert [w.value for w in (move, to, code_type_text)] == ["Move the columns", "to the position", "Code type"]
    assert (picker, chooser, code_type, group) == (
        form.fieldpicker, form.position_selector, form.code_type, form.rename_df_group)
    assert isinstance(spacer, ipywidgets.Box) and "zandoro-vspace-lg" in spacer._dom_classes
    assert isinstance(picker, Multiselect) and picker.placeholder == "Choose column(s)" and picker.focus_after_init
    assert [o["label"] for o in picker.options] == ["a", "b", "c", "d"] and "choicebox-lg" in picker._dom_classes
    assert code_type.placeholder == "Choose type" and "choicebox-lg" in code_type._dom_classes


@pytest.mark.parametrize("column,chosen", [(None, []), ("no such column", []), ("c", ["c"])])
def test_the_preset_column_is_chosen_when_the_frame_has_it(column, chosen):
    _, form, _ = open_form(MoveColumns, ABCD, column=column)
    assert form.fieldpicker.value == chosen


EXPLICIT, ABSTRACT = "Explicit - list columns by name", "Abstract - use list comprehension"


@pytest.mark.parametrize("count,offered", [(1, [EXPLICIT, ABSTRACT]), (29, [EXPLICIT, ABSTRACT]),
                                           (30, [ABSTRACT, EXPLICIT])])
def test_wide_frames_default_to_the_abstract_form(count, offered):
    _, form, _ = open_form(MoveColumns, frame_of([f"c{i}" for i in range(count)]))
    assert [o["label"] for o in form.code_type.options] == offered
    assert form.code_type.value == offered[0]
    form.code_type.value = offered[1]
    assert form.code_type.value == offered[1]


# The worked examples: the user chose d, then a; the anchor is c.
EXAMPLES = [
    (START_OF_DATAFRAME, "DF_NEW = DF_OLD[['d', 'a'] + ['b', 'c']]",
     "DF_NEW = DF_OLD[['d', 'a'] + [x for x in DF_OLD.columns if x not in ['d', 'a']]]", ["d", "a", "b", "c"]),
    (END_OF_DATAFRAME, "DF_NEW = DF_OLD[['b', 'c'] + ['d', 'a']]",
     "DF_NEW = DF_OLD[[x for x in DF_OLD.columns if x not in ['d', 'a']] + ['d', 'a']]", ["b", "c", "d", "a"]),
    (BEFORE_SELECTED_COLUMN, "DF_NEW = DF_OLD[['b'] + ['d', 'a'] + ['c']]",
     "old_columns = [x for x in DF_OLD.columns if x not in ['d', 'a']]\n"
     "insert_index = old_columns.index('c')\n"
     "DF_NEW = DF_OLD[old_columns[:insert_index] + ['d', 'a'] + old_columns[insert_index:]]", ["b", "d", "a", "c"]),
    (AFTER_SELECTED_COLUMN, "DF_NEW = DF_OLD[['b', 'c'] + ['d', 'a'] + []]",
     "old_columns = [x for x in DF_OLD.columns if x not in ['d', 'a']]\n"
     "insert_index = old_columns.index('c') + 1\n"
     "DF_NEW = DF_OLD[old_columns[:insert_index] + ['d', 'a'] + old_columns[insert_index:]]", ["b", "c", "d", "a"]),
]


@pytest.mark.parametrize("position,explicit,abstract,order", EXAMPLES)
def test_both_code_forms_of_the_worked_examples(position, explicit, abstract, order):
    _, form, _ = open_form(MoveColumns, ABCD)
    choose(form, ["d", "a"], position, anchor="c" if position in POSITIONS[2:] else None)
    assert readable(form.get_discrete_code()) == explicit
    assert readable(form.get_abstract_code()) == abstract
    for code_type, code in [(CODE_TYPE_DISCRETE, explicit), (CODE_TYPE_ABSTRACT, abstract)]:
        form.code_type.value = code_type
        assert readable(form.get_code()) == code
        assert list(run(form.get_code(), ABCD).columns) == order


REST = ["int", "Int64", "float", "string", "object"]
MIXED_ORDERS = {
    START_OF_DATAFRAME: ["tz_us", "str"] + REST + ["category", "bool", "tz_ns"],
    END_OF_DATAFRAME: REST + ["category", "bool", "tz_ns", "tz_us", "str"],
    BEFORE_SELECTED_COLUMN: REST + ["tz_us", "str", "category", "bool", "tz_ns"],
    AFTER_SELECTED_COLUMN: REST + ["category", "tz_us", "str", "bool", "tz_ns"],
}


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("code_type", FORMS)
@pytest.mark.parametrize("position", POSITIONS)
def test_every_position_in_both_forms_moves_columns_of_every_kind(position, code_type):
    df = mixed_frame()
    _, form, _ = open_form(MoveColumns, df)
    choose(form, ["tz_us", "str"], position, anchor="category" if position in POSITIONS[2:] else None,
           code_type=code_type)
    result = run(form.get_code(), df)
    pd.testing.assert_frame_equal(result, df[MIXED_ORDERS[position]])


@pytest.mark.parametrize("code_type", FORMS)
@pytest.mark.parametrize("position", POSITIONS)
def test_nothing_chosen_keeps_the_order(position, code_type):
    _, form, _ = open_form(MoveColumns, ABCD)
    choose(form, [], position, anchor="b" if position in POSITIONS[2:] else None, code_type=code_type)
    assert list(run(form.get_code(), ABCD).columns) == ["a", "b", "c", "d"]


@pytest.mark.parametrize("code_type", FORMS)
def test_executing_with_nothing_chosen_is_refused_and_records_nothing(code_type):
    m, form, outlet = open_form(MoveColumns, ABCD)
    choose(form, [], END_OF_DATAFRAME, code_type=code_type)
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)
    assert "No columns are selected.<br>Please select the column(s) to move" in outlet.error.value


def test_nothing_chosen_at_the_start_lists_every_column_after_an_empty_list():
    _, form, _ = open_form(MoveColumns, ABCD)
    assert readable(form.get_code()) == "DF_NEW = DF_OLD[[] + ['a', 'b', 'c', 'd']]"


@pytest.mark.parametrize("code_type", FORMS)
@pytest.mark.parametrize("position", [START_OF_DATAFRAME, END_OF_DATAFRAME])
def test_every_column_chosen_gives_the_order_of_choosing(position, code_type):
    _, form, _ = open_form(MoveColumns, ABCD)
    choose(form, ["b", "d", "a", "c"], position, code_type=code_type)
    assert list(run(form.get_code(), ABCD).columns) == ["b", "d", "a", "c"]


@pytest.mark.parametrize("position,anchor,explicit,order", [
    (AFTER_SELECTED_COLUMN, "d", "DF_NEW = DF_OLD[['a', 'c', 'd'] + ['b'] + []]", ["a", "c", "d", "b"]),
    (BEFORE_SELECTED_COLUMN, "a", "DF_NEW = DF_OLD[[] + ['b'] + ['a', 'c', 'd']]", ["b", "a", "c", "d"]),
])
def test_beside_the_last_or_first_remaining_column(position, anchor, explicit, order):
    _, form, _ = open_form(MoveColumns, ABCD)
    choose(form, ["b"], position, anchor=anchor)
    assert readable(form.get_discrete_code()) == explicit
    for code_type in FORMS:
        form.code_type.value = code_type
        assert list(run(form.get_code(), ABCD).columns) == order


@pytest.mark.parametrize("code_type", FORMS)
def test_an_anchor_among_the_moved_columns_fails_in_the_error_panel(code_type):
    m, form, outlet = open_form(MoveColumns, ABCD)
    choose(form, ["c", "a"], AFTER_SELECTED_COLUMN, anchor="c", code_type=code_type)
    if code_type == CODE_TYPE_DISCRETE:
        with pytest.raises(ValueError, match="'c' is not in list"):
            form.get_code()
    else:
        with pytest.raises(ValueError, match="'c' is not in list"):
            run(form.get_code(), ABCD)
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)


@pytest.mark.parametrize("position", [BEFORE_SELECTED_COLUMN, AFTER_SELECTED_COLUMN])
def test_abstract_step_is_recorded_undone_redone_and_exported(position):
    df = mixed_frame()
    m, form, _ = open_form(MoveColumns, df, column="tz_us")
    choose(form, ["tz_us", "str"], position, anchor="category", code_type=CODE_TYPE_ABSTRACT)
    assert form.execute() is True
    assert_step_recorded(m, df[MIXED_ORDERS[position]], df)


@pytest.mark.parametrize("name", HOSTILE_NAMES)
@pytest.mark.parametrize("code_type", FORMS)
def test_hostile_names_move_and_anchor_as_names(name, code_type):
    df = frame_of(["a", name, "b"])
    _, form, _ = open_form(MoveColumns, df)
    choose(form, [name], START_OF_DATAFRAME, code_type=code_type)
    assert list(run(form.get_code(), df).columns) == [name, "a", "b"]
    choose(form, ["a"], AFTER_SELECTED_COLUMN, anchor=name, code_type=code_type)
    assert list(run(form.get_code(), df).columns) == [name, "a", "b"]

