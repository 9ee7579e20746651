"""The melt form: layout and picture, preset column, code run on every column kind,
descriptions, failures and hostile names."""

from pathlib import Path

import ipywidgets
import pandas as pd
import pytest

import zandoro
from zandoro.transformations import longifier
from zandoro.transformations.longifier import MeltTransformation
from zandoro.transformations.widener import PivotTransformation
from zandoro.widgets import Multiselect
from conftest import HOSTILE_TEXTS
from manager_fakes import FakeOutlet
from reshape_support import (MIXED_COLUMNS, assert_nothing_recorded, assert_step_recorded, content_of, html_tail,
                             mixed_frame, open_form, readable, run)

HOSTILE_NAMES = HOSTILE_TEXTS + ["<img src=x onerror=alert(1)>", "[All columns]"]
OPENING = "<b>Melt columns</b> based on the index columns "
PICTURE = Path(zandoro.__file__).parent / "assets" / "img" / "wide_to_long.png"


def melted(df, ids):
    """Every column but the index columns, stacked one after the other as variable and value."""
    parts = [pd.DataFrame({**{i: df[i] for i in ids}, "variable": name, "value": df[name]})
             for name in df.columns if name not in ids]
    return pd.concat(parts, ignore_index=True)


def test_a_new_form_shows_the_picture_and_the_index_chooser():
    _, form, outlet = open_form(MeltTransformation, mixed_frame())
    assert outlet.title == "Unpivot / Melt wide to long format"
    image, text, heading, box, group = content_of(outlet)
    assert (image, box, group) == (form.explanation_image, form.fieldpicker, form.rename_df_group)
    assert text.value == "Melts all columns except the index column(s)."
    assert heading.value == "<h4>Select index column(s):</h4>"

    assert isinstance(image, ipywidgets.Image) and image.format == "png"
    assert image.value == PICTURE.read_bytes() and "zandoro-hint-img" in image._dom_classes

    assert isinstance(box, Multiselect) and box.placeholder == "Choose column(s)" and box.focus_after_init
    assert [o["label"] for o in box.options] == MIXED_COLUMNS
    assert not [c for c in box._dom_classes if c.startswith("choicebox-")]


@pytest.mark.parametrize("column,chosen", [(None, []), ("no such column", []), ("str", ["str"])])
def test_the_preset_column_is_chosen_when_the_frame_has_it(column, chosen):
    _, form, _ = open_form(MeltTransformation, mixed_frame(), column=column)
    assert form.fieldpicker.value == chosen


# (index columns chosen in this order, code argument, described names)
CASES = [
    (["int", "str"], "['int', 'str']", "int, str"),
    (["str", "int"], "['str', 'int']", "str, int"),
    (["tz_us", "category", "Int64"], "['tz_us', 'category', 'Int64']", "tz_us, category, Int64"),
    (["tz_ns", "object", "bool", "float", "string"], "['tz_ns', 'object', 'bool', 'float', 'string']",
     "tz_ns, object, bool, float, string"),
    ([], "[]", None),
]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("ids,argument,described", CASES)
def test_code_melts_every_column_but_the_index_columns(ids, argument, described):
    df = mixed_frame()
    _, form, _ = open_form(MeltTransformation, df)
    form.fieldpicker.value = ids
    assert readable(form.get_code()) == f"DF_NEW = DF_OLD.melt(id_vars={argument})"
    pd.testing.assert_frame_equal(run(form.get_code(), df), melted(df, ids))
    assert form.get_description() == (
        OPENING + described if described is not None else "<b>Melt columns</b> without index columns")


def test_every_column_an_index_column_melts_nothing():
    df = mixed_frame()
    _, form, _ = open_form(MeltTransformation, df)
    form.fieldpicker.value = MIXED_COLUMNS
    result = run(form.get_code(), df)
    assert list(result.columns) == MIXED_COLUMNS + ["variable", "value"] and len(result) == 0


def test_executed_step_is_recorded_undone_redone_and_exported():
    df = mixed_frame()
    m, form, _ = open_form(MeltTransformation, df, column="str")
    assert form.execute() is True
    assert_step_recorded(m, melted(df, ["str"]), df)


VALUE_CLASH = ("The dataframe has a column named <b>value</b>, the name melting gives the column of the values.<br>"
               "Please rename that column first.")
VARIABLE_CLASH = ("The index column <b>variable</b> has the name melting gives the column of the melted column "
                  "names.<br>Please rename that column first.")


@pytest.mark.parametrize("columns,ids,message", [
    (["id", "value", "x"], ["id"], VALUE_CLASH),  # melted, yet pandas refuses the name
    (["value", "x"], ["value"], VALUE_CLASH),
    (["variable", "x"], ["variable"], VARIABLE_CLASH),
])
def test_a_column_whose_name_the_melt_gives_its_own_columns_is_refused_with_a_clear_message(columns, ids, message):
    df = pd.DataFrame({name: [i] for i, name in enumerate(columns)})
    m, form, outlet = open_form(MeltTransformation, df)
    form.fieldpicker.value = ids
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)
    assert message in outlet.error.value


def test_a_melted_column_named_variable_is_melted_as_any_other():
    df = pd.DataFrame({"id": [1], "variable": [2], "x": [3]})
    m, form, _ = open_form(MeltTransformation, df, column="id")
    assert form.execute() is True
    assert_step_recorded(m, melted(df, ["id"]), df)


@pytest.mark.parametrize("labels_name,variable", [
    (None, "variable"),
    ("", "variable"),  # pandas would call the column of the melted names ''
    ("  ", "variable"),  # ... or '  ', as blank a header
    ("value", "variable"),  # ... or "value", the name of the column of the values, which pandas refuses
    ("month", "month"),
])
def test_the_column_of_the_melted_names_always_has_a_name(labels_name, variable):
    df = pd.DataFrame({"id": [1, 2], "jan": [1.0, 3.0], "feb": [2.0, 4.0]}).rename_axis(columns=labels_name)
    m, form, _ = open_form(MeltTransformation, df, column="id")
    assert form.execute() is True
    expected = df.melt(id_vars=["id"], var_name=variable)
    assert list(expected.columns) == ["id", variable, "value"]
    assert_step_recorded(m, expected, df)


def test_a_pivoted_frame_melts_back_into_named_columns():
    long = pd.DataFrame({"id": [1, 1, 2, 2], "month": ["jan", "feb", "jan", "feb"], "value": [1.0, 2.0, 3.0, 4.0]})
    m, pivot, _ = open_form(PivotTransformation, long)
    assert pivot.execute() is True
    assert m.get_current_df().columns.name is None
    melt = MeltTransformation(framekeeper=m, column="id")
    melt.add_to(FakeOutlet(overlays=True))
    assert melt.execute() is True
    expected = long.pivot(index="id", columns="month", values="value").reset_index().melt(
        id_vars=["id"], var_name="variable")
    pd.testing.assert_frame_equal(m.get_current_df(), expected)
    assert list(m.get_current_df().columns) == ["id", "variable", "value"]


@pytest.mark.parametrize("labels_name", ["", "value"])
def test_labels_named_empty_still_refuse_an_index_column_named_variable(labels_name):
    df = pd.DataFrame({"variable": [1], "x": [2]}).rename_axis(columns=labels_name)
    m, form, outlet = open_form(MeltTransformation, df, column="variable")
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)
    assert VARIABLE_CLASH in outlet.error.value


def test_a_missing_picture_stops_the_form(monkeypatch, tmp_path):
    monkeypatch.setattr(longifier, "ZANDORO_LIBRARY_ROOT_PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError):
        open_form(MeltTransformation, mixed_frame())


@pytest.mark.parametrize("name", HOSTILE_NAMES)
def test_hostile_names_are_index_columns_by_name_and_described_as_text(name):
    df = pd.DataFrame({name: [1, 2], "v": ["x", "y"]})
    _, form, _ = open_form(MeltTransformation, df, column=name)
    pd.testing.assert_frame_equal(run(form.get_code(), df), melted(df, [name]))
    assert html_tail(form.get_description(), OPENING) == name
