"""One-hot encoding: the chosen columns are replaced by boolean dummy columns."""

import html

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import OneHotEncoderTransformation
from zandoro.widgets import Multiselect
from conftest import HOSTILE_TEXTS
from manager_fakes import FakeOutlet
from step_support import Session, refused_as

P = DF_OLD
TITLE = "<b>OneHotEncode column(s)</b> "


def encoder(df, columns=(), drop_first=False, dummy_na=False, **kwargs):
    session = Session(df)
    form = session.open(OneHotEncoderTransformation, **kwargs)
    form.fieldpicker.value = list(columns)
    form.drop_first_dummy_checkbox.value = drop_first
    form.create_na_dummy_checkbox.value = dummy_na
    return session, form


@pytest.mark.parametrize(
    "drop_first,dummy_na,tail",
    [(False, False, "drop_first=False, dummy_na=False)"), (True, True, "drop_first=True, dummy_na=True)"),
     (False, True, "drop_first=False, dummy_na=True)"), (True, False, "drop_first=True, dummy_na=False)")],
)
def test_code_and_description(drop_first, dummy_na, tail):
    _, form = encoder(pd.DataFrame({"b": [1], "a": [2]}), ["a", "b"], drop_first, dummy_na)
    assert form.get_code() == f"{P} = pd.get_dummies({P}, columns=['a', 'b'], {tail}"
    assert form.get_description() == TITLE + "a, b" + (", without the first dummy" if drop_first else "") + (
        ", with a dummy for missing values" if dummy_na else "")


stamp = pd.Timestamp


# (column, values (second, first, missing), names of the dummies of first, second and missing)
KINDS = [
    ("Int64", pd.array([2, 1, None], dtype="Int64"), ["Int64_1", "Int64_2", "Int64_<NA>"]),
    ("float", [2.5, 1.5, np.nan], ["float_1.5", "float_2.5", "float_nan"]),
    ("boolean", pd.array([True, False, None], dtype="boolean"), ["boolean_False", "boolean_True", "boolean_<NA>"]),
    ("str", ["b", "a", None], ["str_a", "str_b", "str_nan"]),
    ("string", pd.array(["b", "a", None], dtype="string"), ["string_a", "string_b", "string_<NA>"]),
    ("category", pd.Categorical(["b", "a", None]), ["category_a", "category_b", "category_nan"]),
    ("tz", pd.Series([stamp("2021-06-01"), stamp("2021-01-01"), None]).dt.tz_localize("Europe/Berlin"),
     ["tz_2021-01-01 00:00:00+01:00", "tz_2021-06-01 00:00:00+02:00", "tz_NaT"]),
    ("tz_us", pd.Series([stamp("2021-06-01"), stamp("2021-01-01"), None], dtype="datetime64[us]")
     .dt.tz_localize("UTC"), ["tz_us_2021-01-01 00:00:00+00:00", "tz_us_2021-06-01 00:00:00+00:00", "tz_us_NaT"]),
]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("drop_first", [False, True])
@pytest.mark.parametrize("dummy_na", [False, True])
@pytest.mark.parametrize("kind", KINDS, ids=[k[0] for k in KINDS])
def test_dummies_of_every_kind(kind, drop_first, dummy_na):
    column, values, (first, second, missing) = kind
    df = pd.DataFrame({"key": [1, 2, 3], column: values})
    session, form = encoder(df, [column], drop_first, dummy_na)
    result = session.apply(form)

    expected = {first: [False, True, False], second: [True, False, False], missing: [False, False, True]}
    names = ([] if drop_first else [first]) + [second] + ([missing] if dummy_na else [])
    assert list(result.columns) == ["key"] + names
    for name in names:
        assert pd.api.types.is_bool_dtype(result[name]) and result[name].tolist() == expected[name], name


def dummy_clash(*names):
    listed = ", ".join(f"<b>{html.escape(name, quote=False)}</b>" for name in names)
    return (f"The dataframe already has a column named {listed}, and this step would add another.<br>"
            "The dummies are named after the column and the value. Please rename or drop the existing column first.")


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("drop_first", [False, True])
@pytest.mark.parametrize("dummy_na", [False, True])
@pytest.mark.parametrize("kind", KINDS, ids=[k[0] for k in KINDS])
def test_a_dummy_never_takes_the_name_of_a_column_of_the_frame(kind, drop_first, dummy_na):
    # pandas would keep both columns, and the frame's names would be made unique by renaming.
    column, values, (first, second, missing) = kind
    made = ([] if drop_first else [first]) + [second] + ([missing] if dummy_na else [])
    for taken in (first, second, missing):
        df = pd.DataFrame({"key": [1, 2, 3], column: values, taken: ["kept"] * 3})
        session, form = encoder(df, [column], drop_first, dummy_na)
        if not refused_as(form, dummy_clash(taken) if taken in made else None):
            result = session.apply(form)
            assert list(result.columns) == ["key", taken, *made]


@pytest.mark.parametrize("df, columns, outcome", [
    # two values that read alike would make two dummies of one name
    (pd.DataFrame({"c": pd.Series([1, "1"], dtype=object)}), ["c"],
     "This step would add more than one column named <b>c_1</b>.<br>Please give every new column a name of its own."),
    # a chosen column is replaced: a dummy may take its name
    (pd.DataFrame({"a": ["b", "c"], "a_b": ["x", "x"]}), ["a", "a_b"], ["a_b", "a_c", "a_b_x"]),
    (pd.DataFrame({"a": ["b", "c"], "a_b": ["x", "x"]}), ["a"], dummy_clash("a_b")),
])
def test_dummies_that_would_share_a_name_are_refused(df, columns, outcome):
    session, form = encoder(df, columns)
    if not refused_as(form, outcome):
        assert list(session.apply(form).columns) == outcome


def test_only_the_chosen_columns_change_and_bool_columns_get_dummies_too():
    df = pd.DataFrame({"flag": [True, False], "n": [1, 2], "t": ["x", "y"]})
    session, form = encoder(df, ["flag"])
    result = session.apply(form)
    assert list(result.columns) == ["n", "t", "flag_False", "flag_True"]
    assert result["flag_True"].tolist() == [True, False]
    pd.testing.assert_frame_equal(result[["n", "t"]], df[["n", "t"]])


def test_no_column_chosen_records_no_step():
    session, form = encoder(pd.DataFrame({"a": [1]}))
    assert form.get_description() == TITLE
    with pytest.raises(ZandoroError) as excinfo:
        form.execute()
    assert str(excinfo.value) == "No columns are selected.<br>Please select one or multiple columns"
    assert session.manager.transformations == []


@pytest.mark.parametrize("text", HOSTILE_TEXTS + ["<b>bold</b> & co"])
def test_hostile_names_are_literals_and_escaped_in_the_description(text):
    df = pd.DataFrame({text: ["u", "v"], "other": ["u", "v"]})
    session, form = encoder(df, [text])
    result = session.apply(form)
    assert list(result.columns) == ["other", f"{text}_u", f"{text}_v"]
    assert form.get_description() == TITLE + text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def test_a_name_with_a_single_quote_is_written_in_double_quotes():
    _, form = encoder(pd.DataFrame({"it's": [1]}), ["it's"])
    assert f"columns=[\"it's\"]" in form.get_code()
    assert form.get_description() == TITLE + "it's"


def test_undo_and_redo():
    df = pd.DataFrame({"a": ["x", "y"]})
    session, form = encoder(df, ["a"])
    session.apply(form)
    session.manager.undo()
    pd.testing.assert_frame_equal(session.current, df)
    session.manager.redo()
    assert list(session.current.columns) == ["a_x", "a_y"]


def test_the_form_and_its_widgets():
    session, form = encoder(pd.DataFrame({"b": [1], "a": [2]}), column="a")
    assert form.column is None
    picker = form.fieldpicker
    assert isinstance(picker, Multiselect) and picker.value == []
    assert [o["value"] for o in picker.options] == ["b", "a"]
    assert (picker.placeholder, picker.focus_after_init) == ("Choose column(s)", True)
    boxes = [form.drop_first_dummy_checkbox, form.create_na_dummy_checkbox]
    assert [(type(x), x.value, x.description, "zandoro-checkbox" in x._dom_classes) for x in boxes] == [
        (ipywidgets.Checkbox, False, "Remove the first dummy (k-1 instead of k dummies)", True),
        (ipywidgets.Checkbox, False, "Create dummy for missing values", True),
    ]

    outlet = FakeOutlet()
    form.render_in(outlet)
    chooser, gap, drop_first, dummy_na, execute = outlet.content.children
    assert outlet.title == "One Hot Encode column(s)"
    assert (chooser, drop_first, dummy_na, gap.value) == (form.fieldpicker, *boxes, "<br>")
    picker.value = ["a"]
    execute.click()
    assert session.manager.transformations == [form] and list(session.current.columns) == ["b", "a_2"]
