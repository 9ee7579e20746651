"""Renaming one column, the quick rename box, and renaming several columns into a new frame."""

import html

import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, ZandoroError
from zandoro.transformations import (
    RenameColumnQuickAccess,
    RenameColumnTransformation,
    RenameMultipleColumnsTransformation,
)
from zandoro.transformations.relabeler import RenameEntry
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import HOSTILE_TEXTS, browser_message
from manager_fakes import FakeOutlet, run_export

pytestmark = pytest.mark.filterwarnings("error")

ENTER = {"type": "on_press_enter"}
HOSTILE = [*HOSTILE_TEXTS, "{x}", "<b>bold</b> & co", "x\"y'z"]


def manager(df=None, name="df"):
    df = pd.DataFrame({"Name": ["Ann", "Bob"], "Age": [30, 40], "City": ["X", "Y"]}) if df is None else df
    return DfManager(df, {name: df}, df_name=name)


def values(box):
    return [option["value"] for option in box.options]


def press_enter(text_field):
    browser_message(text_field._input, ENTER)


# ---------------------------------------------------------------- one column


@pytest.mark.parametrize("kwargs, chosen, typed", [
    ({"column": "Age"}, "Age", "Age"),
    ({"column": "Age", "new_name": "age"}, "Age", "age"),
    ({"column": "gone"}, None, "gone"),
    ({}, None, ""),
])
def test_the_form_starts_from_its_column_and_new_name(kwargs, chosen, typed):
    m = manager()
    form = RenameColumnTransformation(framekeeper=m, **kwargs)
    assert values(form.column_dropdown) == ["Name", "Age", "City"]
    assert form.column_dropdown.value == chosen and form.new_name_input.value == typed
    assert form.new_name_input._input.focus_after_init


def test_the_form_shows_its_labels_dropdown_field_and_execute_button():
    outlet = FakeOutlet()
    m = manager()
    form = RenameColumnTransformation(m, column="Age")
    form.render_in(outlet)
    label, dropdown, to, field, execute = outlet.content.children
    assert (outlet.title, label.value, to.value) == ("Rename column", "Rename", "To")
    assert (dropdown, field) == (form.column_dropdown, form.new_name_input)
    # Like the other forms, an Execute button runs the step (Enter in "To" does too).
    assert execute.description == "Execute"
    field.value = "years"
    execute.click()
    assert list(m.get_current_df().columns) == ["Name", "years", "City"] and m.transformations == [form]


# old name, new name, the names in the code, the columns afterwards
RENAMES = [
    ("Age", "age", "'Age': 'age'", ["Name", "age", "City"]),
    ("Name", "full name", "'Name': 'full name'", ["full name", "Age", "City"]),
    ("Name", "it's", "'Name': \"it's\"", ["it's", "Age", "City"]),
]


@pytest.mark.parametrize("old, new, mapping, columns", RENAMES)
def test_a_single_rename_in_place(old, new, mapping, columns):
    df = pd.DataFrame({"Name": ["Ann", "Bob"], "Age": [30, 40], "City": ["X", "Y"]})
    original = df.copy(deep=True)
    m = manager(df)
    form = RenameColumnTransformation(m, column=old, new_name=new)
    assert form.get_code() == f"{DF_OLD} = {DF_OLD}.rename(columns={{{mapping}}})"
    assert form.get_description() == f"<b>Rename column</b> '{old}' to '{new}'"
    assert form.execute() is True
    result = m.get_current_df()
    assert list(result.columns) == columns
    assert result[columns[list(original.columns).index(old)]].tolist() == original[old].tolist()
    assert m.transformations[-1].result["new_df_name"] == "df" and df.equals(original)
    m.undo()
    assert m.get_current_df().equals(original)


def taken(name):
    return (f"The dataframe already has a column named <b>{html.escape(name, quote=False)}</b>, and this step would "
            "add another.<br>Please type another name, or rename or drop the existing column first.")


def twice(name):
    return (f"This step would add more than one column named <b>{html.escape(name, quote=False)}</b>.<br>"
            "Please give every new column a name of its own.")


NO_NAME = "The new column has no name.<br>Please type a name for the new column."


def nothing(*names):
    if len(names) == 1:
        return (f"Nothing to rename: the column <b>{names[0]}</b> keeps its name.<br>"
                "Please type a new name for the column.")
    return (f"Nothing to rename: every chosen column keeps its name ({', '.join(f'<b>{n}</b>' for n in names)})."
            "<br>Please type a new name for at least one of them.")


def single_rename(m, rows):
    ((old, new),) = rows
    return RenameColumnTransformation(m, column=old, new_name=new)


def several_renames(m, rows):
    form = RenameMultipleColumnsTransformation(m)
    for position, row in enumerate(rows):
        if position:
            form.rename_section.add_selector_button.click()
        form.test_set_rename(*row)
    return form


# A rename onto a name that another column keeps would give two columns one name,
# and the manager would then rename the other column behind the user's back.
@pytest.mark.parametrize("make, rows, message", [
    (single_rename, [("Age", "City")], taken("City")),
    (single_rename, [("Age", "<b>x</b>")], None),  # a new name: accepted
    (several_renames, [("Age", "City")], taken("City")),
    (several_renames, [("Name", "n"), ("Age", "City")], taken("City")),
    (several_renames, [("Name", "x"), ("City", "x")], twice("x")),
    (several_renames, [("Name", "Age"), ("Age", "Name")], None),  # a swap in one step
    (several_renames, [("Name", "Age"), ("Age", "years")], None),  # the name is freed in the same step
    # A rename that changes nothing would record a step that does nothing.
    (several_renames, [("City", "City")], nothing("City")),
    (several_renames, [("City", "City"), ("Age", "Age")], nothing("City", "Age")),
    (several_renames, [("City", "City"), ("Age", "age")], None),  # one row renames: the step does something
    (single_rename, [("Age", "Age")], nothing("Age")),
    (single_rename, [("Age", "")], NO_NAME),  # a blank header that no form could pick again
    (several_renames, [("Name", "n"), ("City", "")], NO_NAME),
    (single_rename, [("Age", "   ")], NO_NAME),  # blanks only: as blank a header
    (several_renames, [("Name", "n"), ("City", "\t ")], NO_NAME),
], ids=["onto another", "new name", "several onto another", "one of several onto another", "two onto one",
        "swap", "freed in the same step", "own name", "own names", "own name beside a rename", "single own name",
        "no name", "one of several without a name", "blanks", "one of several of blanks"])
def test_a_rename_onto_a_name_another_column_keeps_is_refused(make, rows, message):
    df = pd.DataFrame({"Name": ["Ann"], "Age": [30], "City": ["X"]})
    m = manager(df)
    form = make(m, rows)
    outlet = FakeOutlet(overlays=True)
    form.render_in(outlet)
    if message is None:
        assert form.execute() is True
        mapping = dict(rows)
        assert list(m.get_current_df().columns) == [mapping.get(c, c) for c in df.columns]
        assert m.get_current_df().iloc[0].tolist() == ["Ann", 30, "X"]
        return
    with pytest.raises(ZandoroError) as refused:
        form.get_code()
    assert str(refused.value) == message
    assert form.execute() is False
    assert message in outlet.error.value
    assert m.transformations == [] and list(m.get_current_df().columns) == ["Name", "Age", "City"]


def test_the_quick_rename_onto_another_column_name_is_refused_in_the_parent_view():
    m = manager()
    parent = ParentView()
    box = RenameColumnQuickAccess(m, "Age", parent)
    box.new_name_input.value = "City"
    box.children[1].click()
    assert m.transformations == [] and taken("City") in parent.outlet.error.value


@pytest.mark.parametrize("how, message", [
    ("no column", "No column is chosen to rename"),
    ("unknown column", "The column 'gone' is not a column"),
    ("column renamed meanwhile", "The column 'Name' is not a column"),
])
def test_a_rename_without_an_existing_old_column_is_refused(how, message):
    m = manager()
    kwargs = {"no column": {}, "unknown column": {"column": "gone"}, "column renamed meanwhile": {"column": "Name"}}
    form = RenameColumnTransformation(m, new_name="x", **kwargs[how])
    if how == "column renamed meanwhile":
        RenameColumnTransformation(m, column="Name", new_name="n").execute()
    steps = list(m.transformations)
    for request in (form.get_code, form.get_description):
        with pytest.raises(ZandoroError, match=message):
            request()
    outlet = FakeOutlet(overlays=True)
    form.render_in(outlet)
    assert form.execute() is False
    assert message in outlet.error.value and m.transformations == steps


def test_enter_in_the_new_name_field_executes():
    m = manager()
    form = RenameColumnTransformation(m, column="Age", new_name="years")
    press_enter(form.new_name_input)
    assert list(m.get_current_df().columns) == ["Name", "years", "City"]


@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_names_rename_exactly_that_column(text):
    df = pd.DataFrame({text: [1], "other": [2]})
    m = manager(df)
    form = RenameColumnTransformation(m, column=text, new_name=text + "!")
    assert html.escape(text, quote=False) in form.get_description()
    assert "<b>bold" not in form.get_description()
    form.execute()
    assert list(m.get_current_df().columns) == [text + "!", "other"]
    form = RenameColumnTransformation(m, column="other", new_name=text)
    form.execute()
    assert list(m.get_current_df().columns) == [text + "!", text]
    assert run_export(m.get_transformations_code(), "df", df)["df"].equals(m.get_current_df())


# ---------------------------------------------------------------- quick access


class ParentView:
    def __init__(self):
        self.outlet = FakeOutlet(overlays=True)


@pytest.mark.parametrize("how", ["enter", "click"])
def test_quick_rename_one_step_per_changed_enter_and_a_second_one_refused(how):
    m = manager()
    parent = ParentView()
    box = RenameColumnQuickAccess(m, "Age", parent)
    field, button = box.children
    assert field is box.new_name_input and field.value == "Age" and button.description == "Rename"
    act = (lambda: press_enter(field)) if how == "enter" else button.click

    act()  # unchanged text: nothing happens
    assert m.transformations == [] and parent.outlet.events == []

    field.value = "age"
    act()
    assert len(m.transformations) == 1 and list(m.get_current_df().columns) == ["Name", "age", "City"]
    assert m.transformations[0].outlet is parent.outlet and ("outlet", "hide") in parent.outlet.events
    assert parent.outlet.error is None

    act()  # the box still names "Age", which is gone now
    assert len(m.transformations) == 1 and "The column 'Age' is not a column" in parent.outlet.error.value
    assert list(m.get_current_df().columns) == ["Name", "age", "City"]


def test_quick_rename_counts_a_change_of_case():
    m = manager()
    box = RenameColumnQuickAccess(m, "Age", ParentView())
    box.new_name_input.value = "AGE"
    box.children[1].click()
    assert list(m.get_current_df().columns) == ["Name", "AGE", "City"]


# ---------------------------------------------------------------- several columns


def test_the_several_column_form_starts_with_one_row_on_the_first_column():
    outlet = FakeOutlet(overlays=True)
    form = RenameMultipleColumnsTransformation(framekeeper=manager(), column="Age")
    form.render_in(outlet)
    assert outlet.title == "Rename column(s)"
    assert list(outlet.content.children) == [form.rename_section, form.rename_df_group]
    (row,) = form.rename_section.get_selectors()
    dropdown, to, field, delete = row.children
    assert (dropdown.value, field.value, to.value) == ("Name", "Name", "&nbsp;to&nbsp;")
    assert values(dropdown) == ["Name", "Age", "City"] and dropdown.focus_after_init
    assert delete.value == "" and form.rename_section.add_selector_button.description == "add column"
    # Enter on the form as it opened renames nothing: refused, not recorded as a step.
    press_enter(field)
    assert form.framekeeper.transformations == [] and outlet.error is not None
    assert nothing("Name") in outlet.error.value


def test_rows_added_removed_and_their_column_choice_overwrites_the_typed_name():
    form = RenameMultipleColumnsTransformation(framekeeper=manager())
    section = form.rename_section
    section.add_selector_button.click()
    first, second = section.get_selectors()
    assert (second.column_dropdown.value, second.new_name.value) == ("Name", "Name")
    assert first.delete_selector_button.value == "" and "zandoro-close-button-cypress-id" in (
        second.delete_selector_button._dom_classes)
    first.new_name.value = "typed"
    first.column_dropdown.value = "City"
    assert first.new_name.value == "City"
    second.delete_selector_button.click()
    assert list(section.get_selectors()) == [first]


@pytest.mark.parametrize("rows, mapping", [
    ([("Name", "name"), ("Age", "age")], {"Name": "name", "Age": "age"}),
    ([("Age", "a"), ("Name", "n"), ("Age", "b")], {"Age": "b", "Name": "n"}),
    ([("Name", "n"), None], {"Name": "Name"}),  # an untouched new row cancels the rename of the first column
])
def test_the_rename_mapping_last_row_wins_at_the_first_position(rows, mapping):
    m = manager()
    form = RenameMultipleColumnsTransformation(m)
    for position, row in enumerate(rows):
        if position:
            form.rename_section.add_selector_button.click()
        if row is not None:
            form.test_set_rename(*row)
    assert form.rename_section.get_rename_dict() == mapping
    assert list(form.rename_section.get_rename_dict()) == list(mapping)
    if all(old == new for old, new in mapping.items()):
        for request in (form.get_code, form.execute):
            with pytest.raises(ZandoroError, match="^Nothing to rename"):
                request()
        assert m.transformations == []
        return
    assert form.get_code() == f"{DF_NEW} = {DF_OLD}.rename(columns={mapping!r})"
    assert form.execute() is True
    assert list(m.get_current_df().columns) == [mapping.get(c, c) for c in ["Name", "Age", "City"]]


def test_the_result_goes_to_the_new_frame_name_and_undo_redo():
    df = pd.DataFrame({"Name": ["Ann"], "Age": [30]})
    original = df.copy(deep=True)
    m = manager(df)
    form = RenameMultipleColumnsTransformation(m)
    form.test_set_rename("Age", "age")
    form.new_df_name_input.value = "renamed"
    form.execute()
    assert m.get_current_df_name() == "renamed" and list(m.get_current_df().columns) == ["Name", "age"]
    assert df.equals(original) and list(m.symbols["renamed"].columns) == ["Name", "age"]
    m.undo()
    assert list(m.get_current_df().columns) == ["Name", "Age"]
    m.redo()
    assert list(m.get_current_df().columns) == ["Name", "age"]
    assert list(run_export(m.get_transformations_code(), "df", original)["renamed"].columns) == ["Name", "age"]


def test_enter_in_any_row_executes():
    m = manager()
    form = RenameMultipleColumnsTransformation(m)
    form.rename_section.add_selector_button.click()
    form.test_set_rename("City", "town")
    press_enter(form.rename_section.get_selectors()[-1].new_name)
    assert list(m.get_current_df().columns) == ["Name", "Age", "town"]


def test_an_old_column_that_is_gone_is_refused():
    m = manager()
    form = RenameMultipleColumnsTransformation(m)
    RenameColumnTransformation(m, column="Name", new_name="n").execute()
    with pytest.raises(ZandoroError, match="'Name' is not a column"):
        form.get_code()


@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_names_in_the_rename_mapping(text):
    df = pd.DataFrame({text: [1], "other": [2]})
    m = manager(df)
    form = RenameMultipleColumnsTransformation(m)
    form.test_set_rename(text, "plain")
    form.rename_section.add_selector_button.click()
    form.test_set_rename("other", text)
    assert form.get_code() == f"{DF_NEW} = {DF_OLD}.rename(columns={ {text: 'plain', 'other': text}!r})"
    form.execute()
    assert list(m.get_current_df().columns) == ["plain", text]
    assert m.get_current_df()[text].tolist() == [2]


def test_a_row_built_without_a_group_starts_on_its_first_column():
    row = RenameEntry(["a", "b"])
    assert row.column_dropdown.value == "a" and row.new_name.value == "a"


def test_the_catalogue_opens_both_renames():
    rows = {row[2].rsplit(".", 1)[1]: row for row in TRANSFORMATIONS if ".relabeler." in row[2]}
    assert set(rows) == {"RenameColumnTransformation", "RenameMultipleColumnsTransformation"}
    for cls in (RenameColumnTransformation, RenameMultipleColumnsTransformation):
        name, _, _, kwargs = rows[cls.__name__]
        outlet = FakeOutlet()
        cls(framekeeper=manager(), **kwargs).render_in(outlet)
        assert outlet.title in ("Rename column", "Rename column(s)")
