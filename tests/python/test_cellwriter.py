"""The set-values form: its widgets, the value inputs rebuilt for each target column, the
else value shown, hidden and kept, the one-line and three-line .loc code and what it does
on every common column kind (or, where pandas refuses the value, that nothing changes),
descriptions, hostile names and values, and the in-place step on a real manager."""

import ast
import html

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, ZandoroError
from zandoro.transformations import cellwriter, sievework
from zandoro.transformations.cellwriter import SetValuesTransformation
from zandoro.transformations.groundparts import SingleColumnSelector, ValueSelector
from zandoro.transformations.rankorder import SortTransformer
from zandoro.widgets import Button, Singleselect, Text
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import HOSTILE_TEXTS, browser_message
from manager_fakes import FakeOutlet, run_export

P = DF_OLD

pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")

BERLIN = "Europe/Berlin"


def pick(box, *labels):
    """The user picks options of a choice box in the browser."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def manager(df):
    return DfManager(df, {"df": df}, df_name="df")


def condition(form, column, label, value=None, row=0):
    """The user sets a condition row: column, condition, and the condition's text (if any)."""
    row = form.condition_section.get_selectors()[row]
    if row.column_dropdown.value != column:
        pick(row.column_dropdown, column)
    if row.condition_dropdown.value != label:
        pick(row.condition_dropdown, label)
    if value is not None:
        field = row.condition.formula_input if isinstance(row.condition, sievework.FormulaCondition) else \
            row.condition.textfield
        field.value = value


def give(selector, value_type, value=None):
    """The user chooses a value type and enters the value: a text, a category, a column."""
    if selector.type_dropdown.value != value_type:
        pick(selector.type_dropdown, value_type)
    field = selector.value_input
    if value is None:
        return
    if isinstance(field, Text):
        field.value = value
    else:
        labels = {option["value"]: option["label"] for option in field.options}
        pick(field, labels[value])


def target(form, column):
    if form.target_column_dropdown.value != column:
        pick(form.target_column_dropdown, column)


def run(code, df):
    scope = {"pd": pd, "np": np, P: df.copy(deep=False)}
    exec(compile(code, "<step>", "exec"), scope)  # noqa: S102 - the generated code under test
    assert DF_NEW not in scope
    return scope[P]


def stamp(text):
    return pd.Timestamp(text, tz=BERLIN)


def every_kind_frame():
    """Four rows; the condition key > 2 holds on the last two."""
    return pd.DataFrame({
        "key": [1, 2, 3, 4],
        "int": [10, 20, 30, 40],
        "Int64": pd.array([1, None, 3, None], dtype="Int64"),
        "float": [0.5, np.nan, 1.5, 2.5],
        "bool": [True, False, True, False],
        "str": ["a", None, "c", "d"],
        "string": pd.array(["a", None, "c", "d"], dtype="string"),
        "category": pd.Categorical(["x", "y", None, "x"], categories=["x", "y", "z"]),
        "when": pd.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-04"]).tz_localize(BERLIN).as_unit("ns"),
        "word": ["p", "q", "r", "s"],
        "later": pd.to_datetime(["2022-01-01", "2022-01-02", "2022-01-03", "2022-01-04"]).tz_localize(BERLIN),
        "object": pd.Series([1, "a", None, 2.5], dtype=object),
        "naive": pd.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-04"]).as_unit("us"),
        "span": pd.to_timedelta(["1 day", None, "2 hours", "3h"]),
        "size": ["y", "x", "z", "y"],  # only texts that are categories of "category"
    })


class From:
    """The expected new values are those of another column, row by row."""

    def __init__(self, column):
        self.column = column


class Refused:
    """pandas refuses the value; its message contains ``text``."""

    def __init__(self, text):
        self.text = text


# (target column, value type, what the user enters, the new value or why pandas refuses it, dtype after)
CASES = [
    ("int", "string value", "x", Refused("Invalid value 'x' for dtype 'int64'"), None),
    ("int", "non-string value", "7", 7, None),
    ("int", "non-string value", "2.5", Refused("Invalid value '2.5' for dtype 'int64'"), None),
    ("int", "missing value", None, np.nan, "float64"),  # the one upcast pandas still makes
    ("int", "value of column", "key", From("key"), None),
    ("int", "value of column", "float", Refused("for dtype 'int64'"), None),
    ("Int64", "string value", "7", Refused("Invalid value '7' for dtype 'Int64'"), None),
    ("Int64", "non-string value", "7", 7, None),
    ("Int64", "missing value", None, pd.NA, None),
    ("Int64", "value of column", "int", From("int"), None),
    ("Int64", "value of column", "float", Refused("holds values of type <b>Int64</b>, which cannot hold it (cannot "
                                                  "safely cast non-equivalent"), None),
    ("float", "string value", "1.5", Refused("Invalid value '1.5' for dtype 'float64'"), None),
    ("float", "non-string value", "2.5", 2.5, None),
    ("float", "missing value", None, np.nan, None),
    ("float", "value of column", "int", From("int"), None),
    ("bool", "string value", "True", Refused("Invalid value 'True' for dtype 'bool'"), None),
    ("bool", "non-string value", "False", False, None),
    ("bool", "non-string value", "1", Refused("Invalid value '1' for dtype 'bool'"), None),
    ("bool", "missing value", None, Refused("Invalid value 'nan' for dtype 'bool'"), None),
    ("bool", "value of column", "key", Refused("for dtype 'bool'"), None),
    ("str", "string value", "new", "new", None),
    ("str", "string value", "", "", None),
    ("str", "non-string value", "5", Refused("Invalid value '5' for dtype 'str'"), None),
    ("str", "non-string value", "'ab' * 2", "abab", None),
    ("str", "missing value", None, np.nan, None),
    ("str", "value of column", "word", From("word"), None),
    ("str", "value of column", "int", Refused("Invalid value for dtype 'str'"), None),
    ("string", "string value", "new", "new", None),
    ("string", "non-string value", "5", Refused("Invalid value '5' for dtype 'str'"), None),
    ("string", "missing value", None, pd.NA, None),
    ("string", "value of column", "word", From("word"), None),
    ("category", "value", "z", "z", None),  # a category no row had
    ("category", "value", "y", "y", None),
    ("category", "missing value", None, np.nan, None),
    # (named by the first value written that is no category: r where key > 2, p on the other rows)
    ("category", "value of column", "word", Refused("is categorical, and <b>"), None),
    ("category", "value of column", "word", Refused("</b> is none of its categories (its categories are 'x', 'y', "
                                                    "'z'): a categorical holds only its categories"), None),
    ("category", "value of column", "size", From("size"), None),
    ("when", "string value", "2020-02-02", stamp("2020-02-02"), None),  # pandas reads the date text
    # A text that reads as no date or duration: refused naming the column, what it holds and the text.
    ("when", "string value", "soon", Refused("the column <b>when</b> holds dates and times (<b>datetime64[ns, "
                                             "Europe/Berlin]</b>), and the text <b>soon</b> is no date.<br>Please set "
                                             "a date such as '2021-01-31'"), None),
    ("when", "non-string value", "pd.Timestamp('2020-02-02', tz='Europe/Berlin')", stamp("2020-02-02"), None),
    ("when", "non-string value", "pd.Timestamp('2020-02-02')", Refused("Invalid value '2020-02-02 00:00:00'"), None),
    ("when", "missing value", None, pd.NaT, None),
    ("when", "value of column", "later", From("later"), None),
    ("when", "value of column", "int", Refused("for dtype 'datetime64[ns, Europe/Berlin]'"), None),
    ("naive", "string value", "2020-02-02", pd.Timestamp("2020-02-02"), None),
    ("naive", "non-string value", "pd.Timestamp('2020-02-02')", pd.Timestamp("2020-02-02"), None),
    ("naive", "non-string value", "pd.Timestamp('2020-02-02', tz='UTC')",
     Refused("Invalid value '2020-02-02 00:00:00+00:00' for dtype 'datetime64[us]'"), None),
    ("naive", "missing value", None, pd.NaT, None),
    ("span", "string value", "1h", pd.Timedelta("1h"), None),
    ("span", "non-string value", "pd.Timedelta('1h')", pd.Timedelta("1h"), None),
    ("span", "string value", "soon", Refused("the column <b>span</b> holds durations (<b>timedelta64[us]</b>), and the "
                                             "text <b>soon</b> is no duration.<br>Please set a duration such as "
                                             "'1 day'"), None),
    ("span", "non-string value", "5", Refused("Invalid value '5' for dtype 'timedelta64[us]'"), None),
    ("span", "missing value", None, pd.NaT, None),
    # A column of mixed values takes any value.
    ("object", "string value", "t", "t", None),
    ("object", "non-string value", "5", 5, None),
    ("object", "missing value", None, np.nan, None),
    ("object", "value of column", "key", From("key"), None),
]


def expected_frame(df, column, rows, new, dtype):
    values = list(df[column])
    for row in rows:
        values[row] = df[new.column][row] if isinstance(new, From) else new
    expected = df.copy()
    expected[column] = pd.Series(values, dtype=dtype or df[column].dtype)
    return expected


@pytest.mark.parametrize("where", ["then", "else"])
@pytest.mark.parametrize("column, value_type, entered, new, dtype", CASES,
                         ids=[f"{c[0]} {c[1]} {c[2]!r}" for c in CASES])
def test_each_value_type_on_each_column_kind_sets_exactly_its_rows_or_changes_nothing(
        column, value_type, entered, new, dtype, where):
    df = every_kind_frame()
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "key", ">", "2")
    target(form, column)
    if where == "then":
        give(form.positive_value_selector, value_type, entered)
        rows = [2, 3]
    else:
        # The rows where the condition holds keep their own values; the others get the else value.
        give(form.positive_value_selector, "value of column", column)
        form.add_else_checkbox.value = True
        give(form.negative_value_selector, value_type, entered)
        rows = [0, 1]
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    code_before = m.get_transformations_code()

    if isinstance(new, Refused):
        assert form.execute() is False
        shown = outlet.error.value  # a sentence, naming the column and pandas' reason
        assert "The value cannot be set: the column <b>" in shown and new.text in shown
        assert m.transformations == [] and m.get_current_df() is df
        pd.testing.assert_frame_equal(df, every_kind_frame())
        assert m.get_transformations_code() == code_before
        return
    assert form.execute() is True
    expected = expected_frame(every_kind_frame(), column, rows, new, dtype)
    pd.testing.assert_frame_equal(m.get_current_df(), expected)
    pd.testing.assert_frame_equal(run_export(m.get_transformations_code(), "df", every_kind_frame())["df"], expected)
    pd.testing.assert_frame_equal(df, every_kind_frame())  # the user's frame is left alone


# ---------------------------------------------------------------- code and description


@pytest.mark.parametrize("value_type, entered, code, description", [
    ("string value", "new", "'new'", "new"),
    ("string value", "", "''", ""),
    ("non-string value", " len('abc') ", "len('abc')", " len('abc') "),
    ("missing value", None, "np.nan", "missing value"),
    ("value of column", "word", f"{P}['word']", "value of column 'word'"),
])
def test_the_code_and_description_of_each_value_with_and_without_else(value_type, entered, code, description):
    df = every_kind_frame()
    form = SetValuesTransformation(manager(df))
    condition(form, "key", ">", "2")
    target(form, "str")
    give(form.positive_value_selector, value_type, entered)
    assert form.get_code() == f"{P}.loc[{P}['key'] > 2, 'str'] = {code}"
    assert form.get_description() == f"<b>Set values</b> of str to {description} where key > 2"

    form.add_else_checkbox.value = True
    give(form.negative_value_selector, "string value", "other")
    assert form.get_code() == (f"tmp_condition = ({P}['key'] > 2).fillna(False)\n"
                               f"{P}.loc[tmp_condition, 'str'] = {code}\n"
                               f"{P}.loc[~tmp_condition, 'str'] = 'other'")
    assert form.get_description() == (f"<b>Set values</b> of str to {description} where key > 2"
                                      " and otherwise to other")
    form.add_else_checkbox.value = False
    assert "tmp_condition" not in form.get_code() and "otherwise" not in form.get_description()


def test_a_category_value_is_written_as_its_literal_and_described_by_its_text():
    df = pd.DataFrame({"n": [1, 5], "size": pd.Categorical([1, 2], categories=[2, 1, 3]),
                       "tag": pd.Categorical(["it's", "b"])})
    form = SetValuesTransformation(manager(df))
    condition(form, "n", ">", "2")
    target(form, "size")
    give(form.positive_value_selector, "value", 3)
    assert form.get_code() == f"{P}.loc[{P}['n'] > 2, 'size'] = 3"
    assert form.get_description() == "<b>Set values</b> of size to 3 where n > 2"
    target(form, "tag")
    give(form.positive_value_selector, "value", "it's")
    assert form.get_code() == f"""{P}.loc[{P}['n'] > 2, 'tag'] = "it's\""""
    assert run(form.get_code(), df)["tag"].tolist() == ["it's", "it's"]


def test_a_chain_of_conditions_decides_the_rows_and_the_description_joins_it():
    df = pd.DataFrame({"n": [1, 5, 9, 3], "t": ["ab", "b", "ax", "a"], "out": ["-", "-", "-", "-"]})
    form = SetValuesTransformation(manager(df))
    condition(form, "n", ">", "2")
    form.condition_section.add_selector_button.click()
    row = form.condition_section.get_selectors()[1]
    pick(row.connector, "and")
    condition(form, "t", "starts with", "a", row=1)
    target(form, "out")
    give(form.positive_value_selector, "string value", "yes")
    form.add_else_checkbox.value = True
    give(form.negative_value_selector, "string value", "no")
    assert run(form.get_code(), df)["out"].tolist() == ["no", "no", "yes", "yes"]
    assert form.get_description() == ("<b>Set values</b> of out to yes where (n > 2) <b>and</b> (t starts with a)"
                                      " and otherwise to no")


def test_rows_where_the_condition_is_missing_get_the_else_value():
    # A comparison on a nullable column gives <NA> there; such a row does not meet the
    # condition, so the else value is its value, as for every other such row.
    df = pd.DataFrame({"n": pd.array([1, None, 5], dtype="Int64"), "out": ["-", "-", "-"]})
    form = SetValuesTransformation(manager(df))
    condition(form, "n", ">", "2")
    target(form, "out")
    give(form.positive_value_selector, "string value", "big")
    assert run(form.get_code(), df)["out"].tolist() == ["-", "-", "big"]
    form.add_else_checkbox.value = True
    give(form.negative_value_selector, "string value", "small")
    assert run(form.get_code(), df)["out"].tolist() == ["small", "small", "big"]


# ---------------------------------------------------------------- the widgets


def test_a_new_form_starts_on_the_first_column_with_the_else_value_hidden():
    df = pd.DataFrame({"a": [1], "b": ["x"], "c": pd.Categorical(["u"], categories=["u", "v"])})
    form = SetValuesTransformation(manager(df), column="b")
    assert form.column is None and form.df is df
    first_row = form.condition_section.get_selectors()[0]
    assert first_row.column_dropdown.value == "a" and first_row.column_dropdown.focus_after_init is True
    assert form.condition_section.transformation is form
    dropdown = form.target_column_dropdown
    assert isinstance(dropdown, SingleColumnSelector) and dropdown.set_soft_value
    assert [o["label"] for o in dropdown.options] == ["a", "b", "c"] and dropdown.value == "a"
    assert "choicebox-md" in dropdown._dom_classes
    for box, name in ((form.positive_value_box, "positive_value_selector"),
                      (form.negative_value_box, "negative_value_selector")):
        (selector,) = box.children
        assert selector is getattr(form, name) and isinstance(selector, ValueSelector)
        # the selector keeps the column's name and type, not its data
        assert selector.transformation is form and selector.columns == ["a", "b", "c"]
        assert (selector.series.name, selector.series.dtype, len(selector.series)) == ("a", df["a"].dtype, 0)
        assert [o["label"] for o in selector.type_dropdown.options] == [
            "string value", "non-string value", "missing value", "value of column"]
        assert selector.type_dropdown.value == "string value"
    box = form.add_else_checkbox
    assert isinstance(box, ipywidgets.Checkbox) and box.value is False and box.description == "add 'else' value"
    assert "zandoro-checkbox" in box._dom_classes
    assert form.else_section.children == ()


def test_a_category_first_column_offers_its_categories_at_once():
    df = pd.DataFrame({"c": pd.Categorical(["u"], categories=["v", "u"]), "a": [1]})
    form = SetValuesTransformation(manager(df))
    for selector in (form.positive_value_selector, form.negative_value_selector):
        assert [o["label"] for o in selector.type_dropdown.options] == ["value", "missing value", "value of column"]
        assert isinstance(selector.value_input, Singleselect)
        assert [o["label"] for o in selector.value_input.options] == ["v", "u"] and selector.value_input.value == "v"


def test_the_form_shows_its_widgets_in_order_with_an_execute_button():
    df = pd.DataFrame({"a": [1]})
    form = SetValuesTransformation(manager(df))
    outlet = FakeOutlet()
    form.add_to(outlet)
    assert outlet.title == "Set values by conditions"
    children = outlet.content.children
    heads = [children[i].value for i in (0, 2, 4)]
    assert heads == ["<h4>If</h4>", "<h4>Set value of column</h4>", "<h4>To</h4>"]
    assert children[1::2][:4] == (form.condition_section, form.target_column_dropdown, form.positive_value_box,
                                  form.else_section)
    assert children[6] is form.add_else_checkbox
    # The step has no result name to type, so the form brings its own button.
    button = children[8]
    assert isinstance(button, Button) and button.description == "Execute" and len(children) == 9
    form.add_to(outlet)
    again = outlet.content.children
    assert again[1] is children[1] and again[0] is not children[0]  # same widgets, new headings


def test_choosing_another_target_rebuilds_both_value_inputs_and_keeps_the_rest():
    df = pd.DataFrame({"a": [1, 2], "b": ["x", "y"], "c": pd.Categorical(["u", "v"])})
    form = SetValuesTransformation(manager(df))
    condition(form, "a", ">", "1")
    form.add_else_checkbox.value = True
    give(form.positive_value_selector, "non-string value", "5")
    give(form.negative_value_selector, "missing value")
    form.add_else_checkbox.value = False  # the else value is hidden, and still rebuilt
    old_positive, old_negative = form.positive_value_selector, form.negative_value_selector

    target(form, "c")
    positive, negative = form.positive_value_selector, form.negative_value_selector
    assert positive is not old_positive and negative is not old_negative
    assert form.positive_value_box.children == (positive,) and form.negative_value_box.children == (negative,)
    assert all((selector.series.name, selector.series.dtype, len(selector.series)) == ("c", df["c"].dtype, 0)
               for selector in (positive, negative))
    assert positive.type_dropdown.value == negative.type_dropdown.value == "value"
    assert form.condition_section.get_selectors()[0].condition.formula_input.value == "1"
    assert form.add_else_checkbox.value is False and form.else_section.children == ()
    target(form, "b")
    assert form.positive_value_selector.type_dropdown.value == "string value"
    assert form.positive_value_selector.value_input.value == ""
    form.add_else_checkbox.value = True
    assert form.else_section.children[1] is form.negative_value_box
    assert form.negative_value_selector.type_dropdown.value == "string value"


def test_the_else_value_is_hidden_shown_and_comes_back_as_it_was_left():
    df = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    form = SetValuesTransformation(manager(df))
    condition(form, "a", ">", "1")
    target(form, "b")
    form.add_else_checkbox.value = True
    heading, box = form.else_section.children
    assert heading.value == "<h4>and otherwise to</h4>" and box is form.negative_value_box
    give(form.negative_value_selector, "string value", "kept")
    form.add_else_checkbox.value = False
    assert form.else_section.children == ()
    assert form.get_code().count("\n") == 0
    form.add_else_checkbox.value = True
    assert form.else_section.children[1] is box and form.negative_value_selector.value_input.value == "kept"
    assert form.else_section.children[0] is not heading  # a new heading on each tick
    assert form.get_code().splitlines()[2] == f"{P}.loc[~tmp_condition, 'b'] = 'kept'"
    form._update_value_selectors("called", "as", a="callback")  # any arguments are ignored
    form._update_else_section()
    assert form.else_section.children[1] is box


# ---------------------------------------------------------------- validation


def test_validation_asks_the_conditions_only():
    df = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    form = SetValuesTransformation(manager(df))
    condition(form, "a", ">", "1")
    give(form.positive_value_selector, "non-string value", "")  # the values are not checked here
    assert form.is_valid_transformation() is True
    condition(form, "b", "starts with", "")
    with pytest.raises(ZandoroError, match="The textfield is empty.<br>Please insert a value"):
        form.is_valid_transformation()


def test_a_false_answer_of_the_conditions_applies_nothing():
    df = pd.DataFrame({"a": [1, 2]})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "a", ">", "1")
    form.condition_section.is_valid_condition = lambda: False
    assert form.is_valid_transformation() is False
    assert form.execute() is False and m.transformations == []


@pytest.mark.parametrize("value_type, entered, message", [
    ("non-string value", "", "The non-string value is not a valid Python expression"),
    ("non-string value", "   ", "The non-string value is not a valid Python expression"),
    ("non-string value", "1; import os", "The non-string value is not a valid Python expression"),
    ("non-string value", "x = 3", "The non-string value is not a valid Python expression"),
    ("value of column", None, "No column is selected for the value"),
])
@pytest.mark.parametrize("where", ["then", "else"])
def test_a_value_that_cannot_be_written_stops_the_step_with_a_message(value_type, entered, message, where):
    df = pd.DataFrame({"a": [1, 2]})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "a", ">", "1")
    selector = form.positive_value_selector
    if where == "else":
        form.add_else_checkbox.value = True
        selector = form.negative_value_selector
    give(selector, value_type, entered)
    with pytest.raises(ZandoroError, match=message):
        form.get_code()
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.execute() is False
    assert message in outlet.error.value and m.transformations == [] and m.get_current_df() is df


# ---------------------------------------------------------------- the step


def test_the_step_changes_a_copy_in_place_and_undo_redo_follow():
    df = pd.DataFrame({"n": [3, 1, 2], "t": ["a", "b", "c"]})
    m = manager(df)
    sort = SortTransformer(m)
    assert sort.execute()
    sorted_df = m.get_current_df()
    form = SetValuesTransformation(m)
    condition(form, "n", ">", "1")
    target(form, "t")
    give(form.positive_value_selector, "string value", "big")
    form.add_to(FakeOutlet())
    assert form.execute() is True
    step = m.transformations[-1]
    assert step is form and DF_NEW not in step.result["code"]
    assert (step.result["old_df_name"], step.result["new_df_name"]) == ("df", "df")
    assert step.result["description"] == "<b>Set values</b> of t to big where n > 1"
    assert m.get_current_df()["t"].tolist() == ["b", "big", "big"]
    # The earlier step's frame and the user's frame did not change.
    assert sorted_df["t"].tolist() == ["b", "c", "a"] and sort.result["result_df"] is sorted_df
    assert df["t"].tolist() == ["a", "b", "c"]
    code = m.get_transformations_code()
    assert code.splitlines()[-1] == "df.loc[df['n'] > 1, 't'] = 'big'"
    pd.testing.assert_frame_equal(run_export(code, "df", df)["df"], m.get_current_df())
    m.undo()
    assert m.get_current_df() is sorted_df
    m.redo()
    assert m.get_current_df()["t"].tolist() == ["b", "big", "big"]


def test_editing_the_applied_step_runs_it_again_on_the_frame_before_it():
    # Run on the frame it had changed, the narrower condition would keep the value
    # the first run set on the row n == 2.
    df = pd.DataFrame({"n": [3, 1, 2], "t": ["a", "b", "c"]})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "n", ">", "1")
    target(form, "t")
    give(form.positive_value_selector, "string value", "big")
    form.add_to(FakeOutlet())
    assert form.execute() is True
    condition(form, "n", ">", "2")
    assert form.execute() is True
    assert m.transformations == [form]
    assert m.get_current_df()["t"].tolist() == ["big", "b", "c"]
    assert m.get_transformations_code().splitlines()[-1] == "df.loc[df['n'] > 2, 't'] = 'big'"
    m.undo()
    pd.testing.assert_frame_equal(m.get_current_df(), df)


def test_a_refused_value_leaves_the_frame_the_history_and_the_namespace_as_they_were():
    df = pd.DataFrame({"n": [3, 1, 2], "t": ["a", "b", "c"]})
    namespace = {"df": df}
    m = DfManager(df, namespace, df_name="df")
    assert SortTransformer(m).execute()
    steps, current, code = list(m.transformations), m.get_current_df(), m.get_transformations_code()
    bound = namespace["df"]
    form = SetValuesTransformation(m)
    condition(form, "n", ">", "1")
    form.add_else_checkbox.value = True
    give(form.positive_value_selector, "non-string value", "0")  # this line alone would run
    give(form.negative_value_selector, "string value", "text")
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.execute() is False
    assert "holds values of type <b>int64</b>, which cannot hold it (Invalid value 'text' for dtype 'int64')" \
        in outlet.error.value
    assert m.transformations == steps and m.get_current_df() is current
    assert current["n"].tolist() == [1, 2, 3] and m.get_transformations_code() == code
    assert namespace["df"] is bound and df["n"].tolist() == [3, 1, 2]


@pytest.mark.parametrize("entered, outcome", [
    ("suv", "The non-string value <b>suv</b> is no value Python knows.<br>Please choose 'string value' to set it as a "
            "text, or type a value such as 42, 3.5, True or pd.Timestamp('2021-01-31')"),
    ("len('suv')", 3),
    ("abs(-2 ** 3)", 8),
])
def test_a_plain_word_typed_as_a_non_string_value_is_refused_in_words(entered, outcome):
    """It ran df.loc[..., 'n'] = suv: NameError with its trace."""
    df = pd.DataFrame({"n": [3, 1, 2]})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "n", ">", "2")
    target(form, "n")
    give(form.positive_value_selector, "non-string value", entered)
    if isinstance(outcome, str):
        with pytest.raises(ZandoroError) as refused:
            form.execute()
        assert str(refused.value) == outcome and m.transformations == []
        return
    assert form.execute() is True and m.get_current_df()["n"].tolist() == [outcome, 1, 2]


def test_enter_in_a_value_field_applies_the_step():
    df = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "a", ">", "1")
    target(form, "b")
    give(form.positive_value_selector, "string value", "z")
    form.add_to(FakeOutlet())
    browser_message(form.positive_value_selector.value_input._input, {"type": "on_press_enter"})
    assert m.get_current_df()["b"].tolist() == ["x", "z"]


# ---------------------------------------------------------------- hostile names and values


HOSTILE = HOSTILE_TEXTS + ["<script>alert(1)</script>", "<b>bold</b> & <i>", "a\\nb"]


@pytest.mark.parametrize("text", HOSTILE, ids=repr)
def test_hostile_names_and_values_are_literals_that_hit_exactly_that_column(text):
    columns = {text: ["a", "b", "c"], "n " + text: [1, 2, 3], "other " + text: ["x", "y", "z"],
               text[:-1] or "_": ["-", "-", "-"], "'" + text: ["-", "-", "-"]}
    df = pd.DataFrame(columns)
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "n " + text, ">", "1")
    target(form, text)
    give(form.positive_value_selector, "string value", text)
    form.add_else_checkbox.value = True
    give(form.negative_value_selector, "value of column", "other " + text)
    code = form.get_code()
    tree = ast.parse(code)
    assert len(tree.body) == 3 and all(isinstance(s, ast.Assign) for s in tree.body)
    for statement in tree.body[1:]:
        (subscript,) = statement.targets
        assert ast.literal_eval(subscript.slice.elts[1]) == text
    assert ast.literal_eval(tree.body[1].value) == text
    assert form.execute() is True
    expected = df.copy()
    expected[text] = ["x", text, text]
    pd.testing.assert_frame_equal(m.get_current_df(), expected)
    escaped = html.escape(text, quote=False)
    assert form.get_description() == (f"<b>Set values</b> of {escaped} to {escaped} where n {escaped} > 1"
                                      f" and otherwise to value of column 'other {escaped}'")
    assert "<script>" not in form.get_description() and "<i>" not in form.get_description()


@pytest.mark.parametrize("text", HOSTILE, ids=repr)
def test_a_hostile_category_is_a_literal_of_exactly_that_category(text):
    categories = [text, text[:-1] or "_", "'" + text, "plain"]
    df = pd.DataFrame({"n": [1, 5, 7], "c": pd.Categorical(["plain"] * 3, categories=categories)})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "n", ">", "2")
    target(form, "c")
    give(form.positive_value_selector, "value", text)
    (statement,) = ast.parse(form.get_code()).body
    assert ast.literal_eval(statement.value) == text
    assert form.execute() is True
    expected = df.copy()
    expected["c"] = pd.Categorical(["plain", text, text], categories=categories)
    pd.testing.assert_frame_equal(m.get_current_df(), expected)
    assert form.get_description() == f"<b>Set values</b> of c to {html.escape(text, quote=False)} where n > 2"


def test_a_hostile_expression_is_refused_not_run():
    df = pd.DataFrame({"a": [1, 2]})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "a", ">", "1")
    give(form.positive_value_selector, "non-string value", "1\nimport os")
    with pytest.raises(ZandoroError):
        form.get_code()


# ---------------------------------------------------------------- the main window


def test_the_main_window_catalogue_opens_the_form():
    (row,) = [r for r in TRANSFORMATIONS if r[2] == "zandoro.transformations.cellwriter.SetValuesTransformation"]
    assert row == ("Set values", ("set values", "assign", "replace values where", "conditional assignment", "if else"),
                   "zandoro.transformations.cellwriter.SetValuesTransformation", {})
    from zandoro import transformations

    assert transformations.SetValuesTransformation is SetValuesTransformation
    assert cellwriter.ConditionSection is sievework.ConditionSection


# ---------------------------------------------------------------- whole numbers of another column


@pytest.mark.parametrize("source, target_dtype, chosen, refused", [
    # pandas writes 2**63 of uint64 into int64 as -9223372036854775808 without a word
    (np.array([1, 2**63, 5], dtype="uint64"), "int64", ">", "9223372036854775808"),
    (np.array([1, 2**63, 5], dtype="uint64"), "Int64", ">", "9223372036854775808"),
    (np.array([1, -3, 300], dtype="int64"), "uint8", ">", "-3"),
    (np.array([1, 2, 300], dtype="int64"), "int8", ">", "300"),
    # only the chosen rows count: the value out of range sits on a row the condition leaves alone
    (np.array([2**63, 2, 5], dtype="uint64"), "int64", ">", None),
    (np.array([1, 2, 3], dtype="uint64"), "int64", ">", None),
], ids=["uint64 into int64", "uint64 into Int64", "negative into uint8", "300 into int8", "beyond on another row",
        "within"])
def test_a_value_of_a_column_of_whole_numbers_beyond_the_targets_range_is_refused_on_the_chosen_rows(
        source, target_dtype, chosen, refused):
    df = pd.DataFrame({"key": [1, 2, 3], "big": source, "small": pd.array([7, 8, 9], dtype=target_dtype)})
    m = manager(df)
    form = SetValuesTransformation(m)
    condition(form, "key", chosen, "1")
    target(form, "small")
    give(form.positive_value_selector, "value of column", "big")
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    if refused is not None:
        assert form.execute() is False
        shown = outlet.error.value
        assert f"cannot hold the value <b>{refused}</b> of <b>big</b>" in shown and "<b>small</b>" in shown
        assert m.transformations == [] and m.get_current_df() is df
        return
    assert form.execute() is True
    written = m.get_current_df()["small"]
    assert str(written.dtype) == target_dtype
    assert list(written) == [7] + [int(v) for v in source[1:]]


# ---------------------------------------------------------------- numbers a column of floats would change


def float_frame():
    """Floats of 64 and 32 bits, numpy's, pandas' nullable and Arrow's (as pyarrow's readers give them)."""
    import pyarrow as pa

    arrow = pa.table({"double[pyarrow]": pa.array([0.5, None, 1.5]),
                      "float[pyarrow]": pa.array([0.5, None, 1.5], pa.float32())}).to_pandas(types_mapper=pd.ArrowDtype)
    return pd.DataFrame({
        "key": [1, 2, 3],
        "float64": [0.5, np.nan, 1.5], "Float64": pd.array([0.5, None, 1.5], dtype="Float64"),
        "double[pyarrow]": arrow["double[pyarrow]"],
        "float32": np.array([0.5, np.nan, 1.5], dtype=np.float32),
        "Float32": pd.array([0.5, None, 1.5], dtype="Float32"), "float[pyarrow]": arrow["float[pyarrow]"]})


WIDE, NARROW = ["float64", "Float64", "double[pyarrow]"], ["float32", "Float32", "float[pyarrow]"]
# (columns, what the user types, the number written, or the refusal's words): pandas wrote the nearest float
FLOATS = [
    (WIDE, "12345678901234567890", "as 12345678901234567168 without a word.<br>Please change the column's type "
                                   "first (to a decimal type, String/Text or Object) to keep every digit, or type it "
                                   "as a float (1.2345678901234567e+19) to accept that rounding."),
    (WIDE, "-(2**53 + 1)", "it would hold the value <b>-9007199254740993</b> as -9007199254740992"),
    (WIDE, "10**400", "holds floats up to ±1.798e+308, so it cannot hold the value"),
    (WIDE[:2], "2**60", float(2**60)),
    # pyarrow takes no whole number beyond 2**53 for a double, held exactly or not: refused, with its reason
    (WIDE[2:], "2**60", "which cannot hold the value <b>1152921504606846976</b> (Integer value 1152921504606846976 "
                        "is outside of the range exactly representable by a IEEE 754 double precision value)."),
    (WIDE, "1.2345678901234567e19", 1.2345678901234567e19),
    (NARROW, "16777217", "every whole number only up to ±2**24, so it would hold the value <b>16777217</b> as "
                         "16777216 without a word.<br>Please change the column's type first (to float64)"),
    (NARROW, "16777217.0", "as 16777216 without a word"),
    (NARROW, "1e39", "holds floats up to ±3.403e+38, so it cannot hold the value <b>1e+39</b>."),
    (NARROW, "1e-50", "so it would hold the value <b>1e-50</b> as 0.0 without a word."),
    (NARROW, "16777216", 16777216.0),
    (NARROW, "0.1", float(np.float32(0.1))),
    (NARROW, "1e20", float(np.float32(1e20))),
]


@pytest.mark.parametrize("column, typed, new", [(c, t, n) for columns, t, n in FLOATS for c in columns],
                         ids=[f"{c} {t}" for columns, t, _ in FLOATS for c in columns])
def test_a_number_a_float_column_would_hold_otherwise_is_refused_in_words(column, typed, new):
    from test_arrow_forms import Trace, outcome, set_values

    df = float_frame()
    result = outcome(df, lambda m: set_values("non-string value", typed)(m, column))  # replayed equal
    if isinstance(new, str):
        assert isinstance(result, str) and not isinstance(result, Trace), result
        assert f"The column <b>{html.escape(column)}</b>" in result and new in result, result
        return
    assert isinstance(result, pd.DataFrame), result
    assert result[column].dtype == df[column].dtype
    assert [float(v) for v in result[column].tolist()] == [0.5, new, new]


# ---------------------------------------------------------------- sentences, never a trace


def typed_kinds_frame():
    import pyarrow as pa

    arrow = pa.table({"stamp[pyarrow]": pa.array([pd.Timestamp("2021-01-01"), None, None], pa.timestamp("us")),
                      "int[pyarrow]": pa.array([1, None, 3])}).to_pandas(types_mapper=pd.ArrowDtype)
    return pd.DataFrame({
        "key": [1, 2, 3],
        "naive": pd.to_datetime(["2021-01-01", None, "2021-01-03"]).as_unit("us"),
        "zoned": pd.to_datetime(["2021-01-01", None, "2021-01-03"]).tz_localize(BERLIN),
        "span": pd.to_timedelta(["1 day", None, "2 hours"]),
        "stamp[pyarrow]": arrow["stamp[pyarrow]"], "int[pyarrow]": arrow["int[pyarrow]"],
        "object": pd.Series([1, "a", None], dtype=object)})


BEYOND_DATES = "is no date it can hold: pandas reads it as one beyond the range of its dates."
# (column, value type, typed, the words of the refusal, or the value written into rows 2 and 3)
IN_WORDS = [
    ("naive", "string value", "12345678901234567890", BEYOND_DATES),
    ("zoned", "string value", "12345678901234567890", BEYOND_DATES),
    ("stamp[pyarrow]", "string value", "12345678901234567890", BEYOND_DATES),
    ("span", "string value", "99999999999 days", "is no duration it can hold: pandas reads it as one beyond"),
    # Arrow's refusals name the column's own type and show the value whole (pandas' cut it at its line break)
    ("int[pyarrow]", "string value", "a\nb", "The column <b>int[pyarrow]</b> holds values of type "
                                             "<b>int64[pyarrow]</b>, which cannot hold the text <b>'a\\nb'</b>."),
    ("int[pyarrow]", "string value", "<i>5", "which cannot hold the text <b>'&lt;i&gt;5'</b>."),
    ("int[pyarrow]", "non-string value", "True", "which cannot hold the value <b>True</b>."),
    # a tuple typed without parentheses is one value, as typed with them (the brackets spread it before)
    ("object", "non-string value", "1,5", (1, 5)),
    ("object", "non-string value", "1,", (1,)),
    ("object", "non-string value", "(1, 5)", (1, 5)),
]


@pytest.mark.parametrize("column, value_type, typed, outcome_", IN_WORDS, ids=[f"{c[0]} {c[2]!r}" for c in IN_WORDS])
def test_a_typed_value_is_written_as_typed_or_refused_in_a_sentence(column, value_type, typed, outcome_):
    from test_arrow_forms import Trace, outcome, set_values

    df = typed_kinds_frame()
    result = outcome(df, lambda m: set_values(value_type, typed)(m, column))  # replayed equal
    if isinstance(outcome_, str):
        assert isinstance(result, str) and not isinstance(result, Trace), result
        assert outcome_ in result and "Invalid value" not in result, result
        return
    assert isinstance(result, pd.DataFrame), result
    assert result[column].tolist() == [1, outcome_, outcome_]


# ---------------------------------------------------------------- whole numbers a column of floats would round

BIG = 2**53 + 1  # the first whole number float64 does not hold: it becomes 2**53
ROUNDED = f"<b>{BIG} → {BIG - 1}</b> (row 1)"


def wide_numbers_frame():
    """64-bit whole numbers beyond 2**53 on row 1 as users get them (numpy's, nullable, parquet read with Arrow,
    polars, duckdb), floats of every kind to write them into, and floats with a missing value on row 2."""
    import io

    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    pl = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    buffer = io.BytesIO()
    pq.write_table(pa.table({"a_int": pa.array([1, BIG, 3], pa.int64()), "a_uint": pa.array([1, BIG, 3], pa.uint64()),
                             "ratio": pa.array([0.5, None, 1.5])}), buffer)
    buffer.seek(0)
    parquet = pd.read_parquet(buffer, dtype_backend="pyarrow")
    polars = pl.DataFrame({"p_int": [1, BIG, 3]}).to_pandas(use_pyarrow_extension_array=True)
    duck = duckdb.sql(f"SELECT * FROM (VALUES (1::BIGINT), ({BIG}::BIGINT), (3::BIGINT)) t(d_int)").df()
    frame = pd.DataFrame({
        "key": [1, 2, 3],
        "count": np.array([1, BIG, 3], dtype="int64"), "ids": np.array([1, BIG, 3], dtype="uint64"),
        "nullable": pd.array([1, BIG, None], dtype="Int64"), "object": pd.Series([1, BIG, 3], dtype=object),
        "small": np.array([1, 2, 3], dtype="int64"), "exact": np.array([1, 2**60, -2**63], dtype="int64"),
        "gap": [1.0, 2.0, np.nan],
        "score": [0.5, np.nan, 1.5], "score32": np.array([0.5, np.nan, 1.5], dtype="float32"),
        "Score": pd.array([0.5, None, 1.5], dtype="Float64")})
    return pd.concat([frame, parquet, polars, duck], axis=1)


NO_ELSE = object()


def set_from(column, value, chosen="1", otherwise=NO_ELSE):
    """The user sets ``column`` where key > ``chosen`` to ``value`` (a column's name, or None for a missing value)
    and, with ``otherwise``, the other rows likewise."""
    def choose(selector, given):
        if given is None:
            give(selector, "missing value")
        else:
            give(selector, "value of column", given)

    def drive(m):
        form = SetValuesTransformation(m)
        condition(form, "key", ">", chosen)
        target(form, column)
        choose(form.positive_value_selector, value)
        if otherwise is not NO_ELSE:
            form.add_else_checkbox.value = True
            choose(form.negative_value_selector, otherwise)
        return form
    return drive


FLOATS_OF = "holds floats, which hold every whole number only up to ±2**"
MADE_FLOAT = "one of floats (float64) to hold "
# (target, value, key > what, else value, the words of the refusal or the values the column holds after the step,
# and its type): pandas held 2**53 + 1 as 2**53 without a word, in the window and in the code kept
ROUNDING = [
    # a column of 64-bit whole numbers written into floats, from every reader
    *[("score", source, "1", NO_ELSE, f"<b>score</b> (float64) {FLOATS_OF}53, so pandas would round the values of "
                                      f"<b>{source}</b> written into it without a word: {ROUNDED}.<br>Please change "
                                      "the type of <b>score</b> first")
      for source in ["count", "ids", "a_int", "a_uint", "p_int", "d_int"]],
    ("score32", "count", "1", NO_ELSE, f"<b>score32</b> (float32) {FLOATS_OF}24, so pandas would round"),
    ("Score", "nullable", "1", NO_ELSE, f"<b>Score</b> (Float64) {FLOATS_OF}53, so pandas would round"),
    ("Score", "a_int", "0", NO_ELSE, f"the values of <b>a_int</b> written into it without a word: {ROUNDED}"),
    ("Score", "object", "1", NO_ELSE, f"the values of <b>object</b> written into it without a word: {ROUNDED}"),
    ("score", "small", "2", "count", f"the values of <b>count</b> written into it without a word: {ROUNDED}"),
    # a missing value makes pandas hold a numpy column of 64-bit whole numbers as float64, its other rows too
    ("count", "gap", "2", NO_ELSE, f"the column <b>count</b> (int64) {MADE_FLOAT}the missing values of <b>gap</b> on "
                                   "the chosen rows, and float64 holds every whole number only up to ±2**53, so it "
                                   f"would round its own values without a word: {ROUNDED}.<br>Please change the type "
                                   "of <b>count</b> first to one that holds missing values and every whole number "
                                   "(Int64, or Object in \"Change column type\"), or choose rows where <b>gap</b> "
                                   "has a value."),
    ("ids", "gap", "2", NO_ELSE, f"so it would round its own values without a word: {ROUNDED}.<br>Please change the "
                                 "type of <b>ids</b> first to one that holds missing values and every whole number "
                                 "(UInt64"),
    ("count", None, "2", NO_ELSE, f"<b>count</b> (int64) {MADE_FLOAT}a missing value, and float64"),
    ("d_int", None, "2", NO_ELSE, f"<b>d_int</b> (int64) {MADE_FLOAT}a missing value, and float64"),
    ("count", "gap", "2", "count", f"the values of <b>count</b> written into it without a word: {ROUNDED}"),
    # never rounded: the step and its code as before
    ("score", "small", "1", NO_ELSE, ([0.5, 2.0, 3.0], "float64")),
    ("score", "count", "2", NO_ELSE, ([0.5, np.nan, 3.0], "float64")),  # 2**53 + 1 stays on a row left alone
    ("score", "exact", "0", NO_ELSE, ([1.0, 2.0**60, -2.0**63], "float64")),  # beyond 2**53, and held exactly
    ("Score", "a_int", "2", NO_ELSE, ([0.5, None, 3.0], "Float64")),
    ("count", "gap", "1", NO_ELSE, ([1.0, 2.0, np.nan], "float64")),  # every wide number written over
    ("count", None, "1", NO_ELSE, ([1.0, np.nan, np.nan], "float64")),
    ("count", "ids", "0", NO_ELSE, ([1, BIG, 3], "int64")),
    ("object", "count", "0", NO_ELSE, ([1, BIG, 3], "object")),
    ("a_int", "gap", "1", NO_ELSE, ([1, 2, None], "int64[pyarrow]")),
    ("small", "count", "2", None, ([np.nan, np.nan, 3.0], "float64")),
    # pyarrow itself takes no such number for a double: refused in its words, as before
    ("ratio", "count", "1", NO_ELSE, "which cannot hold the values of <b>count</b> on the chosen rows"),
]


@pytest.mark.parametrize("column, value, chosen, otherwise, expected", ROUNDING,
                         ids=[f"{c} <- {v} key>{k}" + ("" if o is NO_ELSE else f" else {o}")
                              for c, v, k, o, _ in ROUNDING])
def test_a_whole_number_pandas_would_hold_as_a_rounding_float_is_refused_in_words(
        column, value, chosen, otherwise, expected):
    from test_arrow_forms import Trace, outcome

    df = wide_numbers_frame()
    result = outcome(df, set_from(column, value, chosen, otherwise))  # the kept code replays the window's frame
    if isinstance(expected, str):
        assert isinstance(result, str) and not isinstance(result, Trace), result
        assert expected in result, result
        return
    assert isinstance(result, pd.DataFrame), result
    values, dtype = expected
    assert str(result[column].dtype) == dtype
    assert [None if pd.isna(v) else v for v in result[column].tolist()] == \
        [None if pd.isna(v) else v for v in values]
    assert all(type(a) is type(b) for a, b in zip(result[column].tolist(), values) if not pd.isna(a))
    pd.testing.assert_frame_equal(result.drop(columns=column), df.drop(columns=column))


# ---------------------------------------------------------------- date texts written as typed, or refused


def date_kinds_frame():
    """Date columns as users get them: numpy's (with and without a zone), pyarrow's and polars' Arrow columns."""
    import datetime

    import pyarrow as pa

    pl = pytest.importorskip("polars")
    day, stamp_ = datetime.date(2021, 1, 1), pd.Timestamp("2021-01-01")
    arrow = pa.table({
        "date32": pa.array([day, None, None], pa.date32()),
        "stamp": pa.array([stamp_, None, None], pa.timestamp("us")),
        "zoned stamp": pa.array([stamp_.tz_localize(BERLIN), None, None], pa.timestamp("us", tz=BERLIN)),
    }).to_pandas(types_mapper=pd.ArrowDtype)
    polars = pl.DataFrame({"polars date": [day, None, None], "polars stamp": [stamp_.to_pydatetime(), None, None]})
    polars = polars.to_pandas(use_pyarrow_extension_array=True)
    return pd.DataFrame({
        "key": [1, 2, 3],
        "naive": pd.to_datetime(["2021-01-01", None, "2021-01-03"]).as_unit("us"),
        "zoned": pd.to_datetime(["2021-01-01", None, "2021-01-03"]).tz_localize(BERLIN),
        **{name: arrow[name] for name in arrow}, **{name: polars[name] for name in polars},
        "span": pd.to_timedelta(["1 day", None, "2 hours"]),
    })


DATE_COLUMNS = ["naive", "zoned", "date32", "stamp", "zoned stamp", "polars date", "polars stamp"]
DAY_COLUMNS = {"date32", "polars date"}
ZONED_COLUMNS = {"zoned", "zoned stamp"}
MISSING_ADVICE = "To set a missing value, choose 'missing value'."
# (typed, words every refusal holds, its advice): pandas reads each text as a value the user did not type
UNMEANT = [
    ("nan", "pandas reads the text <b>nan</b> as a missing value, not as a date.", MISSING_ADVICE),
    ("NaT", "pandas reads the text <b>NaT</b> as a missing value, not as a date.", MISSING_ADVICE),
    ("", "pandas reads the empty text as a missing value, not as a date.", MISSING_ADVICE),
    ("None", "the text <b>None</b> is no date.", MISSING_ADVICE),
    ("  ", "a text of blanks only is no date.", MISSING_ADVICE),
    ("1,5", "the text <b>1,5</b> holds no year: pandas reads it as <b>0001-01-05", "Please type the full date, such"),
    ("Jan 5", "holds no year: pandas reads it as <b>0001-01-05", "filling in the year 1.<br>Please type the full date"),
    ("10:30", "the text <b>10:30</b> holds no year", "filling in today's date.<br>Please type the full date"),
    ("\u0663", "the text <b>\u0663</b> holds digits other than 0-9: pandas reads it as <b>0001-01-03",
     "Please type the full date in the digits 0-9, such as '2021-01-31'"),
    ("\u0662\u0660\u0662\u0661-\u0660\u0661-\u0660\u0665", "holds digits other than 0-9: pandas reads it as <b>2021-01-05",
     "Please type the full date in the digits 0-9"),
    ("now", "pandas reads the text <b>now</b> as the moment the step runs", "Please type the date itself"),
    ("today", "pandas reads the text <b>today</b> as the moment the step runs", "Please type the date itself"),
]


@pytest.mark.parametrize("value_type", ["string value", "non-string value"])
@pytest.mark.parametrize("column", DATE_COLUMNS)
@pytest.mark.parametrize("typed, words, advice", UNMEANT, ids=[repr(case[0]) for case in UNMEANT])
def test_a_date_text_pandas_reads_as_another_value_is_refused_in_words(typed, words, advice, column, value_type):
    from test_arrow_forms import Trace, outcome, set_values

    entered = typed if value_type == "string value" else repr(typed)  # a non-string value: the text in quotes
    result = outcome(date_kinds_frame(), lambda m: set_values(value_type, entered)(m, column))
    assert isinstance(result, str) and not isinstance(result, Trace), result  # nothing was written
    assert result.startswith(f"The value cannot be set: the column <b>{column}</b> holds dates"), result
    assert words in result and advice in result, result


@pytest.mark.parametrize("column", ["naive", "date32", "stamp", "polars stamp"])
def test_a_zoned_text_for_a_column_without_zones_is_refused_naming_the_column(column):
    from test_arrow_forms import Trace, outcome, set_values

    result = outcome(date_kinds_frame(), lambda m: set_values("string value", "2021-01-05 10:30+01:00")(m, column))
    assert isinstance(result, str) and not isinstance(result, Trace), result
    assert f"the column <b>{column}</b> holds dates" in result and " without a time zone (<b>" in result, result
    assert "and the text <b>2021-01-05 10:30+01:00</b> has one: pandas reads it as <b>2021-01-05 10:30:00+01:00</b>." \
        in result and "without its offset, such as '2021-01-31'" in result, result


@pytest.mark.parametrize("typed", ["nan", ""])
def test_a_duration_text_pandas_reads_as_missing_is_refused(typed):
    from test_arrow_forms import Trace, outcome, set_values

    result = outcome(date_kinds_frame(), lambda m: set_values("string value", typed)(m, "span"))
    assert isinstance(result, str) and not isinstance(result, Trace), result
    assert "the column <b>span</b> holds durations" in result and "as a missing value, not as a duration" in result
    assert MISSING_ADVICE in result, result


def test_the_else_value_typed_as_such_a_text_is_refused_and_missing_value_writes_missing():
    from test_arrow_forms import Trace, outcome, set_values

    def drive(text, else_type, else_text=None):
        def form_of(manager):
            form = set_values("string value", "2021-01-05")(manager, "stamp")
            form.add_else_checkbox.value = True
            give(form.negative_value_selector, else_type, else_text)
            return form
        return form_of

    refused = outcome(date_kinds_frame(), drive("2021-01-05", "string value", "nan"))
    assert isinstance(refused, str) and not isinstance(refused, Trace), refused
    assert "pandas reads the text <b>nan</b> as a missing value" in refused and MISSING_ADVICE in refused, refused
    # the way the refusal points to: the form's own missing value
    written = outcome(date_kinds_frame(), drive("2021-01-05", "missing value"))
    assert isinstance(written, pd.DataFrame), written
    assert written["stamp"].isna().tolist() == [True, False, False]
    assert written["stamp"].iloc[1:].tolist() == [pd.Timestamp("2021-01-05")] * 2


# (typed, the point in time it is written as on a column without zones, the point on a zoned column)
MEANT = [
    ("2021-01-05", "2021-01-05", "2021-01-05"),
    ("2021-01-05 10:30", "2021-01-05 10:30", "2021-01-05 10:30"),
    ("05/01/2021", "2021-05-01", "2021-05-01"),
    ("05/01/21", "2021-05-01", "2021-05-01"),
    ("Jan 5 2021", "2021-01-05", "2021-01-05"),
    ("20210105", "2021-01-05", "2021-01-05"),
    ("2021", "2021-01-01", "2021-01-01"),
    ("0001-01-05", "0001-01-05", "0001-01-05"),  # a year 1 the text holds
    ("1850-01-01", "1850-01-01", "1850-01-01"),  # before Berlin's standard time: an offset of seconds
    ("2021-01-05 10:30+01:00", None, "2021-01-05 10:30"),  # a zoned text, for zoned columns only
    ("2021-01-05 09:30+00:00", None, "2021-01-05 10:30"),
]


def meant_value(column, plain, zoned):
    """What a column holds of the point in time a text means; None where the column cannot hold it (a zoned text
    for a column without zones, a time of day for a column of days: refused)."""
    if column in ZONED_COLUMNS:
        return pd.Timestamp(zoned).tz_localize(BERLIN)
    if plain is None:
        return None
    new = pd.Timestamp(plain)
    if column in DAY_COLUMNS:
        return new.date() if new == new.normalize() else None
    return new


MEANT_CASES = [(typed, column, meant_value(column, plain, zoned))
               for typed, plain, zoned in MEANT for column in DATE_COLUMNS
               if meant_value(column, plain, zoned) is not None]


@pytest.mark.parametrize("value_type", ["string value", "non-string value"])
@pytest.mark.parametrize("typed, column, new", MEANT_CASES, ids=[f"{c[1]} {c[0]}" for c in MEANT_CASES])
def test_a_date_text_a_user_means_is_written_as_the_date_it_reads_as(typed, column, new, value_type):
    from test_arrow_forms import outcome, set_values

    entered = typed if value_type == "string value" else repr(typed)  # a non-string value: the text in quotes
    df = date_kinds_frame()
    result = outcome(df, lambda m: set_values(value_type, entered)(m, column))  # replayed equal
    assert isinstance(result, pd.DataFrame), result
    assert result[column].dtype == df[column].dtype
    assert result[column].tolist()[1:] == [new, new]
