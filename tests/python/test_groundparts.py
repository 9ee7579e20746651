"""Parts the transformation forms share: growable lists of rows, the column dropdown
and the value selector with its code and descriptions."""

import ast

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import (SelectorGroupMixin, SelectorMixin, SingleColumnSelector, ValueSelector,
                                     groundparts)
from zandoro.widgets import Button, CloseButton, Singleselect, Text
from conftest import HOSTILE_TEXTS, FakeTransformation, browser_message, every_dtype_frame

P = DF_OLD


def report(box, labels):
    browser_message(box, {"type": "on_change", "itemsChoicebox": labels})


# ---------------------------------------------------------------- rows and groups


class Row(SelectorMixin, ipywidgets.HBox):
    def __init__(self, text="", **kwargs):
        super().__init__(**kwargs)
        self.text = text
        self.children = [ipywidgets.HTML(text), self.delete_selector_button]


class Rows(SelectorGroupMixin, ipywidgets.VBox):
    """A form's list of rows; records how each row was asked for."""

    def __init__(self, add_first_selector=True, **kwargs):
        super().__init__(**kwargs)
        self.asked = []
        self.init_selector_group("add row", add_first_selector)
        self.children = [self.selector_group, self.add_selector_button]

    def create_selector(self, show_delete_button=True, **kwargs):
        self.asked.append(show_delete_button)
        return Row(f"row {len(self.asked)}", selector_group=self, show_delete_button=show_delete_button, **kwargs)


def texts(group):
    return [row.text for row in group.get_selectors()]


@pytest.mark.parametrize("show", [None, False, 0, ""])
def test_a_row_without_delete_button_holds_an_empty_placeholder(show):
    row = Row("x", show_delete_button=show, layout=ipywidgets.Layout(width="50px"))
    assert row.selector_group is None and row.layout.width == "50px"  # other keywords reach the box
    assert type(row.delete_selector_button) is ipywidgets.HTML and row.delete_selector_button.value == ""


def test_a_delete_button_needs_a_group():
    with pytest.raises(NotImplementedError):
        Row(show_delete_button=True)
    row = Row(show_delete_button="yes", selector_group=Rows(add_first_selector=False))
    assert isinstance(row.delete_selector_button, CloseButton)


def test_a_group_grows_by_its_add_button_and_shrinks_by_the_rows_crosses():
    group = Rows()
    assert texts(group) == ["row 1"] and group.asked == [False]
    assert isinstance(group.add_selector_button, Button) and group.add_selector_button.description == "add row"
    assert "zandoro-button-secondary" in group.add_selector_button._dom_classes
    first = group.get_selectors()[0]
    assert type(first.delete_selector_button) is ipywidgets.HTML  # the first row cannot be removed
    group.add_selector_button.click()
    group.add_selector_button.click()
    assert texts(group) == ["row 1", "row 2", "row 3"] and group.asked == [False, True, True]
    second, third = group.get_selectors()[1:]
    assert second.selector_group is group and isinstance(second.delete_selector_button, CloseButton)
    second.delete_selector_button.click()
    assert group.get_selectors() == (first, third) and isinstance(group.get_selectors(), tuple)
    third.delete_selector_button.click()
    group.add_selector_button.click()
    assert texts(group) == ["row 1", "row 4"]
    assert second.selector_group is group  # a removed row keeps its group


def test_removing_a_row_the_group_does_not_hold_changes_nothing():
    group, other = Rows(), Rows()
    before = group.get_selectors()
    with pytest.raises(ValueError):
        group.remove_selector(other.get_selectors()[0])
    assert group.get_selectors() == before


def test_defaults_of_the_group_and_the_empty_start():
    class Plain(SelectorGroupMixin, ipywidgets.VBox):
        def create_selector(self, show_delete_button=True, **kwargs):
            return Row(selector_group=self, show_delete_button=show_delete_button)

    plain = Plain(layout=ipywidgets.Layout(width="30px"))  # keywords reach the box
    assert plain.layout.width == "30px"
    with pytest.raises(AttributeError):
        plain.get_selectors()  # nothing exists before the group is set up
    plain.init_selector_group()
    assert plain.add_selector_button.description == "add" and len(plain.get_selectors()) == 1
    empty = Rows(add_first_selector=False)
    assert empty.get_selectors() == () and empty.asked == []
    empty.add_selector_button.click()
    row = empty.get_selectors()[0]
    row.delete_selector_button.click()  # a group started empty can become empty again
    assert empty.get_selectors() == ()


def test_a_group_must_say_how_rows_are_built():
    class Unfinished(SelectorGroupMixin, ipywidgets.VBox):
        pass

    with pytest.raises(NotImplementedError):
        Unfinished().init_selector_group()
    lazy = Unfinished()
    lazy.init_selector_group(add_first_selector=False)
    with pytest.raises(NotImplementedError):
        lazy.add_selector()  # what the add button calls (the widget library logs errors of clicks)


def test_a_failing_new_row_leaves_the_rows_and_overrides_are_looked_up_at_click_time():
    group = Rows()

    def fail(**kwargs):
        raise RuntimeError("cannot build")

    group.create_selector = fail
    with pytest.raises(RuntimeError):
        group.add_selector()
    group.add_selector_button.click()
    assert texts(group) == ["row 1"]
    del group.create_selector
    calls = []
    group.add_selector = lambda: calls.append("own add")
    group.add_selector_button.click()
    assert calls == ["own add"] and texts(group) == ["row 1"]
    del group.add_selector
    group.add_selector_button.click()
    row = group.get_selectors()[1]
    removed = []
    row.selector_group = type("Elsewhere", (), {"remove_selector": lambda self, r: removed.append(r)})()
    row.delete_selector_button.click()  # the row's group is read at click time
    assert removed == [row] and len(group.get_selectors()) == 2


# ---------------------------------------------------------------- column dropdown


def test_the_column_dropdown_is_a_single_choice_that_says_choose_column():
    box = SingleColumnSelector(options=["a", "b"])
    assert isinstance(box, Singleselect) and box.placeholder == "Choose column" and box.value is None
    assert SingleColumnSelector(["a", "b"], placeholder="Pick").placeholder == "Pick"
    assert SingleColumnSelector(["a", "b"], set_soft_value=True, width="md").value == "a"
    with pytest.raises(ValueError):
        SingleColumnSelector(options=[], set_soft_value=True)


# ---------------------------------------------------------------- value selector


TYPES = ["string value", "non-string value", "missing value", "value of column"]


@pytest.fixture
def form():
    return FakeTransformation(every_dtype_frame())


@pytest.mark.parametrize("column", list(every_dtype_frame().columns))
def test_value_types_offered_for_each_kind_of_column(form, column):
    selector = ValueSelector(form, series=form.df[column], columns=list(form.df.columns))
    expected = ["value", "missing value", "value of column"] if column == "category" else TYPES
    dropdown = selector.type_dropdown
    assert [o["label"] for o in dropdown.options] == expected and dropdown.value == expected[0]
    assert (dropdown.placeholder, dropdown.set_soft_value) == ("Value type", True)
    assert selector.children == (dropdown, selector.detail_outlet)
    assert selector.detail_outlet.children == (selector.value_input,)
    field = selector.value_input if column == "category" else selector.value_input._input
    assert field.focus_after_init is False  # a new form does not move the focus


@pytest.mark.parametrize(
    "kwargs,expected",
    [
        ({}, TYPES[:3]),  # no columns: no "value of column"
        ({"columns": ["a"], "show_column": False}, TYPES[:3]),
        ({"columns": ["a"], "show_missing_value": False}, [TYPES[0], TYPES[1], TYPES[3]]),
        ({"show_missing_value": False}, TYPES[:2]),
    ],
)
def test_the_flags_trim_the_value_types(form, kwargs, expected):
    assert [o["label"] for o in ValueSelector(form, **kwargs).type_dropdown.options] == expected


def choose(selector, value_type):
    report(selector.type_dropdown, [value_type])


def test_a_typed_text_and_an_expression(form):
    selector = ValueSelector(form, series=form.df["str"], columns=["a"])
    field = selector.value_input
    assert type(field) is Text and field.value == "" and field._input.placeholder == ""
    field.value = "abc"
    assert (selector.get_value_code(), selector.get_value_description()) == ("'abc'", "abc")
    assert selector.should_quote_value() is True
    browser_message(field._input, {"type": "on_press_enter"})  # Enter runs the form
    assert form.executed == 1
    choose(selector, "non-string value")
    assert selector.value_input is not field and selector.value_input.value == ""  # a new, empty field
    assert selector.value_input._input.focus_after_init is True  # a change of type moves the focus
    selector.value_input.value = "42"
    assert (selector.get_value_code(), selector.get_value_description()) == ("42", "42")
    assert selector.should_quote_value() is False


@pytest.mark.parametrize("text,value", [
    ("42", 42), (" 3.5 ", 3.5), ("True", True), ("pd.Timestamp('2021-01-31')", pd.Timestamp("2021-01-31")),
    ("(1,\n 2)", (1, 2)), ("np.nan", np.nan),
])
def test_a_non_string_value_is_one_expression(form, text, value):
    selector = ValueSelector(form)
    choose(selector, "non-string value")
    selector.value_input.value = text
    code = selector.get_value_code()
    result = eval(code, {"pd": pd, "np": np})  # noqa: S307 - the code under test
    assert result == value or (result != result and value != value)


@pytest.mark.parametrize("text", ["", "   ", "1; import os", "x = 1", "import os", "1)\nprint(2", "(1"])
def test_anything_but_one_expression_is_refused(form, text):
    selector = ValueSelector(form)
    choose(selector, "non-string value")
    selector.value_input.value = text
    with pytest.raises(ZandoroError, match="non-string value"):
        selector.get_value_code()


def test_categories_are_offered_by_their_text_and_written_as_literals(form):
    selector = ValueSelector(form, series=pd.Series(pd.Categorical(["b", "a"], categories=["a", "b"])), columns=["x"])
    box = selector.value_input
    assert type(box) is Singleselect and box.value == "a" and box.placeholder == "Choose value"
    assert (selector.get_value_code(), selector.get_value_description()) == ("'a'", "a")
    numbers = ValueSelector(form, series=pd.Series([1, 2, 3], dtype="category"))
    assert [o["label"] for o in numbers.value_input.options] == ["1", "2", "3"]
    numbers.value_input.value = 2
    assert numbers.should_quote_value() is False
    assert (numbers.get_value_code(), numbers.get_value_description()) == ("2", "2")
    # The description is text for the history, escaped whatever the category's type.
    tags = ValueSelector(form, series=pd.Series([b"<b>x</b>"], dtype="category"))
    assert (tags.get_value_code(), tags.get_value_description()) == ("b'<b>x</b>'", "b'&lt;b&gt;x&lt;/b&gt;'")
    stamp = pd.Timestamp("2021-03-04 05:06")
    stamps = ValueSelector(form, series=pd.Series([stamp], dtype="category"))
    assert eval(stamps.get_value_code(), {"pd": pd}) == stamp  # noqa: S307
    # No category to choose from (To Category of a column of missing values only): an empty box, and words.
    empty = ValueSelector(form, series=pd.Series([None, None], dtype="category"))
    assert empty.value_input.options == [] and empty.value_input.value is None
    with pytest.raises(ZandoroError, match="The column has no categories, so no value can be chosen for it.<br>"
                                           "Please choose 'missing value'"):
        empty.get_value_code()


def test_value_of_a_column_and_a_missing_value(form):
    selector = ValueSelector(form, series=form.df["int"], columns=["price", "it's"])
    choose(selector, "value of column")
    box = selector.value_input
    assert type(box) is SingleColumnSelector and box.value is None and box.placeholder == "Choose column"
    for get in (selector.get_value_code, selector.get_value_description):
        with pytest.raises(ZandoroError):  # no column chosen
            get()
    box.value = "price"
    assert (selector.get_value_code(), selector.get_value_description()) == (
        f"{P}['price']", "value of column 'price'")
    box.value = "it's"
    assert selector.get_value_code() == f'{P}["it\'s"]'
    choose(selector, "missing value")
    assert type(selector.value_input) is ipywidgets.HTML and selector.value_input.value == ""
    assert (selector.get_value_code(), selector.get_value_description()) == ("np.nan", "missing value")


@pytest.mark.parametrize("text", HOSTILE_TEXTS, ids=repr)
def test_hostile_texts_come_out_as_literals_and_escaped_descriptions(form, text):
    selector = ValueSelector(form, columns=[text, "other"])
    selector.value_input.value = text
    assert ast.literal_eval(selector.get_value_code()) == text
    assert selector.get_value_description() == text  # no markup characters among them: shown as typed
    choose(selector, "value of column")
    selector.value_input.value = text
    code = selector.get_value_code()
    assert code.startswith(P + "[") and ast.literal_eval(code[len(P) + 1:-1]) == text
    form.df = pd.DataFrame({"other": [1], text: [2]})
    assert form.eval_code(code).tolist() == [2]
    categories = ValueSelector(form, series=pd.Series([text], dtype="category"))
    assert ast.literal_eval(categories.get_value_code()) == text


def test_descriptions_escape_markup(form):
    selector = ValueSelector(form, columns=["<b>&col"])
    selector.value_input.value = "<img src=x onerror=alert(1)> & 'q'"
    assert selector.get_value_description() == "&lt;img src=x onerror=alert(1)&gt; &amp; 'q'"
    choose(selector, "value of column")
    selector.value_input.value = "<b>&col"
    assert selector.get_value_description() == "value of column '&lt;b&gt;&amp;col'"
