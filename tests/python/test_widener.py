"""The pivot form: choosers and their defaults, both code forms run on every column
kind, the warning for narrow frames, failures kept for the error panel, hostile names."""

import html
from pathlib import Path

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro
from zandoro.transformations.groundparts import SingleColumnSelector
from zandoro.transformations.widener import PivotTransformation
from zandoro.helper import ZandoroError, notification
from conftest import HOSTILE_TEXTS
from reshape_support import (assert_nothing_recorded, assert_step_recorded, content_of, open_form, readable, run,
                             stamps)

HOSTILE_NAMES = HOSTILE_TEXTS + ["<img src=x onerror=alert(1)>", "[All columns]"]
PICTURE = Path(zandoro.__file__).parent / "assets" / "img" / "long_to_wide.png"
SECOND_LINE = "\nDF_NEW.columns.name = None"
MONTHS = ["jan", "feb", "jan", "feb"]


def frame_of(*names):
    return pd.DataFrame({name: [i] for i, name in enumerate(names)})


def wide(**columns):
    return pd.DataFrame(columns)  # column labels without a name, as pandas makes them


def test_three_columns_pivot_on_the_last_two():
    _, form, outlet = open_form(PivotTransformation, frame_of("a", "b", "c"))
    assert outlet.title == "Pivot long to wide format"
    image, text, variable, value, group = content_of(outlet)
    assert (image, variable, value, group) == (
        form.explanation_image, form.variable_dropdown, form.value_dropdown, form.rename_df_group)
    assert text.value == "Pivot the variable and value columns."
    assert isinstance(image, ipywidgets.Image) and image.format == "png"
    assert image.value == PICTURE.read_bytes() and "zandoro-hint-img" in image._dom_classes

    for box, placeholder, chosen, focus in [(variable, "Variable column", "b", True),
                                            (value, "Value column", "c", False)]:
        assert isinstance(box, SingleColumnSelector) and box.placeholder == placeholder
        assert [o["label"] for o in box.options] == ["a", "b", "c"]
        assert box.value == chosen and box.focus_after_init is focus and "choicebox-md" in box._dom_classes
        box.value = None  # a soft value cannot be cleared
        assert box.value == chosen

    assert form._remaining_columns() == ["a"]
    assert readable(form.get_code()) == (
        "DF_NEW = DF_OLD.pivot(index='a', columns='b', values='c').reset_index()" + SECOND_LINE)
    assert form.get_description() == (
        "<b>Pivot dataframe</b> from long to wide format using the variable column 'b' and the value column 'c'")


@pytest.mark.parametrize("variable,value,index,selection", [
    (None, None, "['a', 'b', 'c']", "'d'"),  # the defaults: the last two columns
    ("a", "d", "['b', 'c', 'a']", "'d'"),
    ("d", "a", "['b', 'c', 'd']", "'a'"),
])
def test_more_columns_set_the_index_and_unstack_the_variable(variable, value, index, selection):
    _, form, _ = open_form(PivotTransformation, frame_of("a", "b", "c", "d"))
    if variable is not None:
        form.variable_dropdown.value, form.value_dropdown.value = variable, value
    assert readable(form.get_code()) == (
        f"DF_NEW = DF_OLD.set_index({index})[{selection}].unstack(-1).reset_index()" + SECOND_LINE)


@pytest.mark.parametrize("names", [("a",), ("a", "b")])  # none: the form says the frame has no columns
def test_fewer_than_three_columns_get_the_warning_instead_of_the_form(names):
    df = pd.DataFrame({name: [1] for name in names})
    m, form, outlet = open_form(PivotTransformation, df)
    assert outlet.title == "Pivot long to wide format"
    assert isinstance(outlet.content, ipywidgets.VBox)
    image, warning = outlet.content.children
    assert image is form.explanation_image
    assert warning.value == (
        '<div class="zandoro-notification zandoro-notification-warning">Pivoting is only possible if the dataframe '
        f"has <b>at least 3 columns</b>. Currently, the dataframe has only {len(names)} columns.</div>")
    assert not hasattr(form, "variable_dropdown") and not hasattr(form, "value_dropdown")
    # Executed anyway (through code), it says the same and records nothing.
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)
    assert outlet.error.value == warning.value.replace("warning", "error")


# One column of each kind, with a missing value where the kind has one.
KINDS = {
    "int": pd.Series([1, 2, 3, 4]),
    "Int64": pd.Series([1, None, 3, 4], dtype="Int64"),
    "float": pd.Series([1.5, np.nan, 3.5, 4.5]),
    "str": pd.Series(["a", None, "c", "d"]),
    "object": pd.Series(["a", 2, None, "d"], dtype=object),
    "category": pd.Series(pd.Categorical(["x", None, "y", "x"], categories=["x", "y", "z"])),
    "bool": pd.Series([True, False, False, True]),
    "tz_ns": pd.Series(stamps(["2021-01-01 10:00", None, "2021-03-01", "2021-04-01"], "Europe/Berlin", "ns")),
    "tz_us": pd.Series(stamps(["2021-01-01 10:00", None, "2021-03-01", "2021-04-01"], "UTC", "us")),
}
# Two distinct keys of each kind, in sorted order.
KEYS = {
    "int": pd.Series([1, 2]),
    "Int64": pd.Series([1, 2], dtype="Int64"),
    "float": pd.Series([1.5, 2.5]),
    "str": pd.Series(["a", "b"]),
    "object": pd.Series(["a", "b"], dtype=object),
    "category": pd.Series(pd.Categorical(["x", "y"], categories=["x", "y", "z"])),
    "bool": pd.Series([False, True]),
    "tz_ns": pd.Series(stamps(["2021-01-01 10:00", "2021-03-01"], "Europe/Berlin", "ns")),
    "tz_us": pd.Series(stamps(["2021-01-01 10:00", "2021-03-01"], "UTC", "us")),
}


def at(series, positions):
    return series.iloc[positions].reset_index(drop=True)


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("kind", list(KINDS))
def test_pivot_form_spreads_values_of_every_kind(kind):
    values = KINDS[kind]
    df = pd.DataFrame({"id": [1, 1, 2, 2], "variable": MONTHS, "value": values})
    _, form, _ = open_form(PivotTransformation, df)
    assert readable(form.get_code()).startswith("DF_NEW = DF_OLD.pivot(index='id', columns='variable', values='value')")
    expected = wide(id=[1, 2], feb=at(values, [1, 3]), jan=at(values, [0, 2]))
    pd.testing.assert_frame_equal(run(form.get_code(), df), expected)


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("kind", list(KEYS))
def test_set_index_form_keeps_index_columns_of_every_kind(kind):
    keys = KEYS[kind]
    df = pd.DataFrame({"key": at(keys, [0, 0, 1, 1]), "n": [5, 5, 6, 6], "variable": MONTHS, "value": [1, 2, 3, 4]})
    _, form, _ = open_form(PivotTransformation, df)
    assert readable(form.get_code()).startswith(
        "DF_NEW = DF_OLD.set_index(['key', 'n', 'variable'])['value'].unstack(-1)")
    if kind == "object":
        keys = keys.astype("str")  # an index level of texts infers the text dtype
    expected = wide(key=keys, n=[5, 6], feb=[2, 4], jan=[1, 3])
    pd.testing.assert_frame_equal(run(form.get_code(), df), expected)


def test_executed_step_with_number_headers_is_normalized_recorded_and_exported():
    df = pd.DataFrame({"id": ["a", "a", "b"], "year": [2020, 2021, 2020], "value": [1.0, 2.0, 3.0]})
    m, form, _ = open_form(PivotTransformation, df)
    assert form.execute() is True
    # The year headers are numbers; the manager turns them into texts (which drops the axis name).
    expected = pd.DataFrame({"id": ["a", "b"], "2020": [1.0, 3.0], "2021": [2.0, np.nan]})
    assert_step_recorded(m, expected, df)


@pytest.mark.parametrize("df,variable,value", [
    (frame_of("a", "b", "c"), "c", "c"),  # one column in both choosers
])
def test_failures_show_in_the_error_panel_and_record_nothing(df, variable, value):
    m, form, outlet = open_form(PivotTransformation, df)
    form.variable_dropdown.value, form.value_dropdown.value = variable, value
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)
    assert "ValueError" in "".join(output["text"] for output in outlet.error.outputs)


def repeated(pair, value):
    return ("Pivoting needs one row per combination of the index columns and the variable column, but more than one "
            f"row has {pair}.<br>Pivoting cannot choose between their values of <b>{value}</b>: please aggregate "
            "them, as a pivot table does, with \"Aggregate/Group by\" (grouped by those columns), or drop the "
            "duplicate rows first.")


def nameless(variable, shown):
    one = ", " not in shown
    return (f"The variable column <b>{variable}</b> holds {'the value' if one else 'the values'} {shown}, which would "
            f"become a column without a name.<br>Please replace {'that value' if one else 'those values'} first "
            "(for example with \"Find and replace\"), or drop the rows that hold "
            f"{'it' if one else 'them'}.")


def clashing(variable, value, column):
    return (f"The variable column <b>{variable}</b> holds the value {value}, which would become a second column "
            f"named like the index column <b>{column}</b>.<br>Please rename the column <b>{column}</b> first, or "
            "replace that value (for example with \"Find and replace\").")


def titanic_classes():
    """Passengers by class and sex: the form's defaults pivot "Embarked" with "Survived", and many
    passengers share class, sex and port."""
    return pd.read_csv(zandoro.titanic_csv)[["Pclass", "Sex", "Embarked", "Survived"]]


MANY_KEYS = pd.DataFrame({k: [1, 1] for k in "abcdefg"} | {"var": ["x", "x"], "val": [1, 2]})


# Pandas would stop with "Index contains duplicate entries" or make nameless columns: the form says
# which combination repeats, or which value would head a nameless column, and records nothing.
@pytest.mark.parametrize("df, choice, message", [
    (pd.DataFrame({"id": [1, 1], "variable": ["x", "x"], "value": [1, 2]}), None,
     repeated("<b>id</b> = 1, <b>variable</b> = 'x'", "value")),
    (pd.DataFrame({"a": [1, 1, 2], "b": ["p", "p", "p"], "var": ["x", "x", "x"], "val": [1.0, 2.0, 3.0]}), None,
     repeated("<b>a</b> = 1, <b>b</b> = 'p', <b>var</b> = 'x'", "val")),
    (pd.DataFrame({"id": [np.nan, np.nan, 1.0], "var": ["x", "x", "x"], "val": [1, 2, 3]}), None,
     repeated("<b>id</b> = nan, <b>var</b> = 'x'", "val")),  # missing keys repeat as well
    (pd.DataFrame({"id": [1, 1], "var": ["x", "x"], "val": [1, 2]}), ("id", "val"),
     repeated("<b>var</b> = 'x', <b>id</b> = 1", "val")),  # the variable column is the last key
    (MANY_KEYS, None, repeated("<b>a</b> = 1, <b>b</b> = 1, <b>c</b> = 1, <b>d</b> = 1, <b>e</b> = 1, <b>f</b> = 1 "
                               "(and 2 more columns)", "val")),
    (titanic_classes(), None, repeated("<b>Pclass</b> = 3, <b>Sex</b> = 'male', <b>Embarked</b> = 'S'",
                                       "Survived")),
    (pd.DataFrame({"id": [1, 2, 3], "var": ["", " ", "x"], "val": [1, 2, 3]}), None, nameless("var", "'', ' '")),
    (pd.DataFrame({"id": [1, 2], "var": pd.Categorical(["\t", "x"]), "val": [1, 2]}), None,
     nameless("var", "'\\t'")),
    (pd.DataFrame({"id": [1, 2], "var": pd.array(["x", ""], dtype="string"), "val": [1, 2]}), None,
     nameless("var", "''")),
    (pd.DataFrame({"id": [1, 2], "var": pd.Series([0, ""], dtype=object), "val": [1, 2]}), None,
     nameless("var", "''")),
    (pd.DataFrame({"id": [1, 2], "var": pd.Series([np.str_(" "), "x"], dtype=object), "val": [1, 2]}), None,
     nameless("var", "' '")),  # as the user wrote it, not as numpy's scalar
    # texts that show nothing head a column as nameless as an empty one; the message shows them escaped
    (pd.DataFrame({"id": [1, 2, 3], "var": ["\u200b", "\ufeff\u2800", "x"], "val": [1, 2, 3]}), None,
     nameless("var", "'\\u200b', '\\ufeff\\u2800'")),
    # a value named like an index column would head a second column of that name
    (pd.DataFrame({"id": [1, 2], "var": ["x", "id"], "val": [1, 2]}), None, clashing("var", "'id'", "id")),
    (pd.DataFrame({"a": [1, 2], "b": [3, 4], "var": ["b", "x"], "val": [1, 2]}), None,
     clashing("var", "'b'", "b")),
    (pd.DataFrame({"<i>": [1, 2], "var": pd.Categorical(["<i>", "y"]), "val": [1, 2]}), None,
     clashing("var", "'&lt;i&gt;'", "&lt;i&gt;")),
], ids=["one index column", "two index columns", "missing keys", "variable column first", "many keys", "titanic",
        "empty and blank texts", "blank category", "empty string", "empty among objects", "numpy text",
        "invisible texts", "value named like the index column", "value named like one of two index columns",
        "category named like a hostile column"])
def test_repeated_rows_and_nameless_headers_are_refused_with_their_values(df, choice, message):
    m, form, outlet = open_form(PivotTransformation, df)
    if choice is not None:
        form.variable_dropdown.value, form.value_dropdown.value = choice
    if "combination" in message:
        # pandas refuses these rows itself; the form tells its refusal with one repeated combination
        # (looking for them beforehand would cost as much as the pivot).
        assert form.is_valid_transformation() is True
        with pytest.raises(ValueError, match="duplicate entries"):
            run(form.get_code(), df)
    else:
        with pytest.raises(ZandoroError) as refused:
            form.is_valid_transformation()
        assert str(refused.value) == message
    assert form.execute() is False
    assert_nothing_recorded(m, outlet)
    assert outlet.error.value == notification(message, type="error").value


@pytest.mark.parametrize("df", [
    pd.DataFrame({"id": [1, 2, 1], "var": ["x", "x", "y"], "val": [1, 2, 3]}),
    pd.DataFrame({"id": [np.nan, 1.0], "var": ["x", "x"], "val": [1, 2]}),
    pd.DataFrame({"id": [1, 2], "var": [None, "x"], "val": [1, 2]}),  # a missing value heads no blank column
    pd.DataFrame({"id": [1, 2], "var": pd.Categorical(["x", "y"], categories=["", "x", "y"]), "val": [1, 2]}),
], ids=["distinct pairs", "one missing key", "missing variable", "unused blank category"])
def test_rows_with_distinct_keys_pivot_as_pandas_does(df):
    m, form, _ = open_form(PivotTransformation, df)
    assert form.execute() is True
    expected = df.pivot(index="id", columns="var", values="val").reset_index()
    expected.columns = [str(label) for label in expected.columns]  # as the manager names them
    pd.testing.assert_frame_equal(m.get_current_df(), expected)


@pytest.mark.parametrize("name", HOSTILE_NAMES)
@pytest.mark.parametrize("role", ["index", "variable", "value", "second index"])
def test_hostile_names_in_every_role_are_literals_and_described_as_text(name, role):
    # Both code forms: one index column (pivot) or two (set_index and unstack).
    index, second, variable, value = "i", None, "v", "x"
    if role == "second index":
        second = name
    else:
        index, variable, value = (name if role == r else default for r, default in
                                  [("index", index), ("variable", variable), ("value", value)])
    columns = {index: [1, 1, 2, 2], **({second: [5, 5, 6, 6]} if second else {}), variable: MONTHS,
               value: [1, 2, 3, 4]}
    df = pd.DataFrame(columns)
    _, form, _ = open_form(PivotTransformation, df)
    assert (form.variable_dropdown.value, form.value_dropdown.value) == (variable, value)

    expected = wide(**{index: [1, 2], **({second: [5, 6]} if second else {}), "feb": [2, 4], "jan": [1, 3]})
    pd.testing.assert_frame_equal(run(form.get_code(), df), expected)
    description = form.get_description()
    assert "<img" not in description and html.unescape(description) == (
        "<b>Pivot dataframe</b> from long to wide format using the variable column "
        f"'{variable}' and the value column '{value}'")
