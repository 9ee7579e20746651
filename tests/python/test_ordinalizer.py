"""Label encoding: integer codes of the chosen columns, with a code of the user's
choice for missing values, on every kind of column pandas 3 holds."""

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import LabelEncoder
from conftest import HOSTILE_TEXTS, browser_message
from manager_fakes import FakeOutlet
from step_support import Session, refused_as

P = DF_OLD
ALL = "[All columns]"
NO_COLUMNS = "No columns are selected.<br>Please select one or multiple columns"


def line(column, code="-1", ticked=True, suffix="_label"):
    """The line of one column: codes by frequency while the box is ticked, else by first appearance."""
    source = f"{P}['{column}']"
    codes = f"{source}.value_counts().index.get_indexer({source})" if ticked else f"{source}.factorize(sort=False)[0]"
    return f"{P}['{column}{suffix}'] = np.where({source}.isna(), {code}, {codes})"


def code_message(typed):
    return ("The code for the missing values needs to be an integer (e.g. 0, 1, -1, etc).<br>\n"
            f"            It seems like the current value ({typed}) is not an integer.<br>\n"
            "            Please adjust the value")


def encoder(df, columns=None, **fields):
    session = Session(df)
    form = session.open(LabelEncoder)
    if columns is not None:
        form.columns.value = columns
    for name, value in fields.items():
        getattr(form, name).value = value
    return session, form


def stamps(*days, unit="ns"):
    return pd.Series([None if d is None else pd.Timestamp(f"2021-01-{d:02d}") for d in days],
                     dtype=f"datetime64[{unit}]").dt.tz_localize("Europe/Berlin")


def kinds_with_missing_values():
    """Columns whose values read (c, a, missing, b, b, b, c): b is the most common value, then c,
    then a; in order of appearance c, a, b; sorted a, b, c. Booleans: False twice, True four times."""
    return pd.DataFrame({
        "int": [3, 1, 4, 2, 2, 2, 3],  # no missing value: 4 is a fourth value, as common as 1
        "Int64": pd.array([3, 1, None, 2, 2, 2, 3], dtype="Int64"),
        "float": [3.5, 1.5, np.nan, 2.5, 2.5, 2.5, 3.5],
        "bool": [False, True, True, True, True, True, False],  # no missing value either
        "boolean": pd.array([False, True, None, True, True, True, False], dtype="boolean"),
        "str": ["c", "a", None, "b", "b", "b", "c"],
        "string": pd.array(["c", "a", None, "b", "b", "b", "c"], dtype="string"),
        "category": pd.Categorical(["c", "a", None, "b", "b", "b", "c"]),
        "datetime": stamps(3, 1, None, 2, 2, 2, 3).dt.tz_localize(None),
        "datetime_tz_ns": stamps(3, 1, None, 2, 2, 2, 3),
        "datetime_tz_us": stamps(3, 1, None, 2, 2, 2, 3, unit="us"),
        "timedelta": pd.to_timedelta(["3 days", "1 day", None, "2 days", "2 days", "2 days", "3 days"]),
    })


# The codes with the check box ticked (the most common value 0, equally common values
# in order of appearance) and cleared (order of appearance).
EXPECTED = {
    "int": ([1, 2, 3, 0, 0, 0, 1], [0, 1, 2, 3, 3, 3, 0]),
    "bool": ([1, 0, 0, 0, 0, 0, 1], [0, 1, 1, 1, 1, 1, 0]),
    "boolean": ([1, 0, 9, 0, 0, 0, 1], [0, 1, 9, 1, 1, 1, 0]),
}
PATTERN = ([1, 2, 9, 0, 0, 0, 1], [0, 1, 9, 2, 2, 2, 0])


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("ticked", [True, False])
def test_all_columns_of_every_kind_with_a_missing_value_code(ticked):
    df = kinds_with_missing_values()
    session, form = encoder(df, [ALL], na_sentinel="9", new_column_suffix="_code")
    form.sort_label_codes.value = ticked
    assert form.get_code() == "\n".join(line(c, "9", ticked, "_code") for c in df.columns)

    result = session.apply(form)
    assert list(result.columns) == list(df.columns) + [f"{c}_code" for c in df.columns]
    for column in df.columns:
        codes = EXPECTED.get(column, PATTERN)[0 if ticked else 1]
        assert result[f"{column}_code"].tolist() == codes, column
    pd.testing.assert_frame_equal(result[df.columns], df)


def test_equally_common_categories_are_ranked_in_category_order():
    df = pd.DataFrame({"c": pd.Categorical(["x", "z", "y", "z"], categories=["z", "y", "x"])})
    session, form = encoder(df, ["c"])
    assert session.apply(form)["c_label"].tolist() == [2, 0, 1, 0]


@pytest.mark.parametrize("ticked,codes", [(True, [1, 0, -1, 0]), (False, [0, 1, -1, 1])])
def test_mixed_object_column(ticked, codes):
    session, form = encoder(pd.DataFrame({"object": pd.Series(["a", 2, None, 2], dtype=object)}), ["object"])
    form.sort_label_codes.value = ticked
    assert session.apply(form)["object_label"].tolist() == codes


@pytest.mark.parametrize(
    "columns,fields,ticked,expected",
    [
        (["city"], {}, True, [line("city")]),
        (["a", "b"], {}, True, [line("a"), line("b")]),
        (["b", "a"], {}, False, [line("b", ticked=False), line("a", ticked=False)]),
        (["a"], {"na_sentinel": " 5"}, True, [line("a", "5")]),
        (["a"], {"na_sentinel": "+7 "}, True, [line("a", "7")]),
        (["a"], {"na_sentinel": "-1_000"}, True, [line("a", "-1000")]),
        (["a"], {"new_column_suffix": "_code"}, True, [line("a", suffix="_code")]),
        (["a"], {"new_column_suffix": ""}, True, [line("a", suffix="")]),
    ],
)
def test_code_lines(columns, fields, ticked, expected):
    _, form = encoder(pd.DataFrame({"city": ["x"], "a": ["y"], "b": ["z"]}), columns, **fields)
    form.sort_label_codes.value = ticked
    assert form.get_code() == "\n".join(expected)


def taken(name):
    return (f"The dataframe already has a column named <b>{name}</b>, and this step would add another.<br>"
            "Please type another suffix for the new column names, or rename or drop the existing column first.")


# An empty suffix encodes a column in place; a code column never writes over
# another column of the frame (a chosen one included, before it is encoded).
# chosen columns, suffix, the columns and codes afterwards or the message
SUFFIXES = [
    (["a"], "", {"a": [0, 1, 0], "a_label": [7, 7, 7], "b": ["u", "u", "v"]}),
    (["a", "b"], "", {"a": [0, 1, 0], "a_label": [7, 7, 7], "b": [0, 0, 1]}),
    (["b"], "_label", {"a": ["x", "y", "x"], "a_label": [7, 7, 7], "b": ["u", "u", "v"], "b_label": [0, 0, 1]}),
    (["a"], "_label", taken("a_label")),
    (["b", "a"], "_label", taken("a_label")),
    (["a", "a_label"], "_label", taken("a_label")),
]


@pytest.mark.parametrize("columns, suffix, outcome", SUFFIXES)
def test_an_empty_suffix_replaces_the_column_and_a_taken_name_is_refused(columns, suffix, outcome):
    df = pd.DataFrame({"a": ["x", "y", "x"], "a_label": [7, 7, 7], "b": ["u", "u", "v"]})
    session, form = encoder(df, columns, new_column_suffix=suffix)
    if refused_as(form, outcome):
        return
    result = session.apply(form)
    assert {name: result[name].tolist() for name in result.columns} == outcome


@pytest.mark.parametrize("typed,shown", [("", ""), ("1.5", "1.5"), ("abc", "abc"), ("1e3", "1e3"),
                                         ("5; import os", "5; import os"), ("<b>1</b>", "&lt;b&gt;1&lt;/b&gt;"),
                                         ("__import__('os')", "__import__('os')")])
def test_the_missing_value_code_must_be_an_integer(typed, shown):
    session, form = encoder(pd.DataFrame({"a": ["x", None]}), ["a"], na_sentinel=typed)
    with pytest.raises(ZandoroError) as excinfo:
        form.is_valid_transformation()
    assert str(excinfo.value) == code_message(shown)
    with pytest.raises(ZandoroError):
        form.execute()
    assert session.manager.transformations == [] and form.na_sentinel.value == typed


@pytest.mark.parametrize("columns", [None, ["[Numeric columns]"]])
def test_no_column_chosen_records_no_step(columns):
    session, form = encoder(pd.DataFrame({"a": ["x", None]}), columns)
    assert form.is_valid_transformation() is True
    with pytest.raises(ZandoroError) as excinfo:
        form.execute()
    assert str(excinfo.value) == NO_COLUMNS and session.manager.transformations == []


@pytest.mark.parametrize("text", HOSTILE_TEXTS)
def test_hostile_column_names_and_suffixes_are_literals(text):
    df = pd.DataFrame({text: ["b", "a", None], "other": ["x", "y", "z"]})
    session, form = encoder(df, [text], new_column_suffix=text)
    result = session.apply(form)
    assert result[text + text].tolist() == [0, 1, -1]
    pd.testing.assert_frame_equal(result[[text, "other"]], df)


def test_undo_and_redo():
    df = pd.DataFrame({"a": ["x", "y"]})
    session, form = encoder(df, ["a"])
    session.apply(form)
    session.manager.undo()
    pd.testing.assert_frame_equal(session.current, df)
    session.manager.redo()
    assert session.current["a_label"].tolist() == [0, 1]


def test_the_form_and_its_widgets():
    session, form = encoder(pd.DataFrame({"a": [1], "b": [2]}))
    assert form.columns.value == [] and form.columns._main_selector.focus_after_init is True
    assert not any(c.startswith("choicebox-") for c in form.columns._main_selector._dom_classes)
    assert (form.na_sentinel.value, form.na_sentinel.description) == ("-1", "Code for missing values:")
    assert (form.new_column_suffix.value, form.new_column_suffix.description) == (
        "_label", "Suffix for new column name:")
    box = form.sort_label_codes
    assert isinstance(box, ipywidgets.Checkbox) and box.value is True
    assert box.description == "Sort label codes (most common value = 0)" and "zandoro-checkbox" in box._dom_classes

    outlet = FakeOutlet()
    form.render_in(outlet)
    heading, columns, gap, check, code, suffix, execute = outlet.content.children
    assert outlet.title == "LabelEncoder"
    assert (heading.value, gap.value) == ("Encode the columns", "<br>")
    assert (columns, check, code, suffix) == (form.columns, form.sort_label_codes, form.na_sentinel,
                                              form.new_column_suffix)
    form.columns.value = ["b"]
    execute.click()
    assert session.manager.transformations == [form] and form.get_description() == (
        "<b>Label encoding</b> of ['b'] into columns with the suffix '_label', the most common value coded 0, "
        "missing values -1")


@pytest.mark.parametrize("field", ["na_sentinel", "new_column_suffix"])
def test_enter_in_a_text_field_runs_the_step(field):
    session, form = encoder(pd.DataFrame({"a": ["x"]}), ["a"])
    browser_message(getattr(form, field)._input, {"type": "on_press_enter"})
    assert session.manager.transformations == [form]
