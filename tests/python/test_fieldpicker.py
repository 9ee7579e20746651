"""The column picker of the transformation forms: its options, the names and special
states, the code of every special entry and what that code selects on pandas 3."""

import ast
import re

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import ColumnsSelector, fieldpicker
from zandoro.widgets import Multiselect, Singleselect, Text
from conftest import HOSTILE_TEXTS, FakeTransformation, browser_message, every_dtype_frame

P = DF_OLD
NO_COLUMNS = "No columns are selected.<br>Please select one or multiple columns"
SPECIAL_CLASS = "zandoro-columns-selector-special"
ALL = "[All columns]"
TOP = ["[Columns with data type]", "[Columns that match regex]"]
BOTTOM = ["[Numeric columns]", "[String/Text or Object columns]", "[String-only columns]", "[Object-only columns]",
          "[Categoric/Factor columns]", "[Integer columns]", "[Float columns]", "[Boolean columns]",
          "[Datetime columns]", "[Timedelta columns]", "[Columns that start with]", "[Columns that end with]",
          "[Columns that contain]"]
EVERY = list(every_dtype_frame().columns)


def report(box, labels):
    """The user's pick in the browser view of a choice box."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": labels})


def picker_on(df, **kwargs):
    t = FakeTransformation(df)
    return t, ColumnsSelector(t, **kwargs)


def labels_of(box):
    return [o["label"] for o in box.options]


@pytest.fixture
def ab():
    return picker_on(pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}))


# ---------------------------------------------------------------- options and the names state


@pytest.mark.parametrize(
    "kwargs,head,special",
    [
        ({}, [ALL], False),
        ({"show_all_columns": False}, [], False),
        ({"show_all_columns": False, "set_all_columns_as_default": True}, [ALL], True),
        ({"set_all_columns_as_default": True}, [ALL], True),
    ],
)
def test_options_frame_the_column_names_with_the_special_labels(kwargs, head, special):
    _, picker = picker_on(pd.DataFrame({"a": [1], "b": [2]}), **kwargs)
    assert labels_of(picker._main_selector) == head + TOP + ["a", "b"] + BOTTOM
    assert picker.has_special_selector() is special and picker.has_column_names() is not special
    # every label offered is a special entry, and every entry is offered
    assert set(fieldpicker.SELECTOR_OPTIONS) == {ALL, *TOP, *BOTTOM}


def test_a_new_picker_holds_no_names_and_renders_no_frame(ab):
    _, picker = ab
    assert type(picker._main_selector) is Multiselect and picker.children == (picker._main_selector,)
    assert picker._main_selector.placeholder == "Choose column(s)"
    assert (picker.value, picker.get_columns_code()) == ([], "[]")
    with pytest.raises(ZandoroError) as info:
        picker.get_df_code()
    assert str(info.value) == NO_COLUMNS


def test_names_are_written_as_a_list_literal_that_selects_them(ab):
    t, picker = ab
    box = picker._main_selector
    picker.value = ["b", "no such column", "a", "b"]
    assert picker._main_selector is box  # names only: nothing is rebuilt
    assert picker.value == ["b", "a"] and picker.has_column_names()
    assert (picker.get_df_code(), picker.get_columns_code()) == (f"{P}[['b', 'a']]", "['b', 'a']")
    assert list(t.eval_code(picker.get_df_code()).columns) == ["b", "a"]
    picker.value = ["b", "a"]  # the same list: no change
    assert picker._main_selector is box


def test_a_name_with_a_single_quote_is_written_in_double_quotes():
    _, picker = picker_on(pd.DataFrame({"it's": [1]}))
    picker.value = ["it's"]
    assert (picker.get_df_code(), picker.get_columns_code()) == (f'{P}[["it\'s"]]', '["it\'s"]')


@pytest.mark.filterwarnings("error")
def test_hostile_names_come_out_as_literals_that_select_exactly_them():
    t, picker = picker_on(pd.DataFrame({name: [i] for i, name in enumerate(HOSTILE_TEXTS + ["plain"])}))
    picker.value = HOSTILE_TEXTS
    code = picker.get_df_code()
    assert code.startswith(P + "[") and code.endswith("]")
    assert ast.literal_eval(code[len(P) + 1:-1]) == HOSTILE_TEXTS == ast.literal_eval(picker.get_columns_code())
    assert list(t.eval_code(code).columns) == HOSTILE_TEXTS


# ---------------------------------------------------------------- the special state


ENTRIES = [
    # label, code after DF_OLD, what it selects on the frame with every kind of column
    (ALL, "", EVERY),
    ("[Numeric columns]", ".select_dtypes('number')", ["int", "Int64", "float", "timedelta"]),
    ("[String/Text or Object columns]", ".select_dtypes(['string', 'object'])", ["str", "string", "object"]),
    ("[String-only columns]", ".select_dtypes('string')", ["str", "string"]),
    ("[Object-only columns]", ".select_dtypes('object', exclude='str')", ["object"]),
    ("[Categoric/Factor columns]", ".select_dtypes('category')", ["category"]),
    ("[Integer columns]", ".select_dtypes('integer', exclude='timedelta')", ["int", "Int64"]),
    ("[Float columns]", ".select_dtypes('float')", ["float"]),
    ("[Boolean columns]", ".select_dtypes('bool')", ["bool"]),
    ("[Datetime columns]", ".select_dtypes(['datetime', 'datetimetz'])", ["datetime", "datetime_tz"]),
    ("[Timedelta columns]", ".select_dtypes('timedelta')", ["timedelta"]),
]


@pytest.mark.filterwarnings("error")  # pandas' deprecation warnings too
@pytest.mark.parametrize("label,suffix,selected", ENTRIES, ids=[e[0] for e in ENTRIES])
def test_special_entries_render_code_that_selects_what_their_label_says(label, suffix, selected):
    t, picker = picker_on(every_dtype_frame())
    picker.value = ["int", label, "float"]  # names chosen beside a label are dropped
    dropdown, entry = picker.children
    assert type(dropdown) is Singleselect and dropdown.value == label
    assert entry is picker._special_selector and type(entry) is fieldpicker.SELECTOR_OPTIONS[label]
    assert entry.children == () and entry.focus_dropdown() is True and dropdown.focus_after_init is True
    assert SPECIAL_CLASS in dropdown._dom_classes and not picker.has_column_names()
    assert picker.get_df_code() == P + suffix
    assert picker.get_columns_code() == P + suffix + ".columns"
    assert list(picker.value) == selected
    assert list(t.eval_code(picker.get_df_code()).columns) == selected
    # a frame without such columns: the same code, nothing selected, no error
    t.df = pd.DataFrame({"n": [1]} if "Categoric" in label else {"c": pd.Categorical(["x"])})
    assert picker.get_df_code() == P + suffix
    assert list(picker.value) == (list(t.df.columns) if label == ALL else [])


DATA_TYPES = [
    # display label, code after DF_OLD, what it selects on the frame with every kind of column
    ("Numeric", ".select_dtypes(['number'])", ["int", "Int64", "float", "timedelta"]),
    ("String/Text or Object", ".select_dtypes(['string', 'object'])", ["str", "string", "object"]),
    ("String only", ".select_dtypes(['string'])", ["str", "string"]),
    ("Object only", ".select_dtypes(['object'], exclude=['str'])", ["object"]),
    ("Categoric/Factor", ".select_dtypes(['category'])", ["category"]),
    ("Integer", ".select_dtypes(['integer'], exclude=['timedelta'])", ["int", "Int64"]),
    ("Float", ".select_dtypes(['float'])", ["float"]),
    ("Boolean", ".select_dtypes(['bool'])", ["bool"]),
    ("Datetime", ".select_dtypes(['datetime', 'datetimetz'])", ["datetime", "datetime_tz"]),
    ("Timedelta", ".select_dtypes(['timedelta'])", ["timedelta"]),
]


def test_the_data_type_entry_offers_the_ten_types_and_starts_on_numeric():
    _, picker = picker_on(every_dtype_frame())
    picker.value = ["[Columns with data type]"]
    entry = picker._special_selector
    box = entry.data_type
    assert entry.children == (box,) and type(box) is Singleselect
    assert labels_of(box) == [label for label, _, _ in DATA_TYPES] == [d[0] for d in fieldpicker.DTYPE_OPTIONS]
    assert (box.value, box.placeholder, box.focus_after_init, box.set_soft_value) == ("Numeric", "Data type", True, True)
    assert "zandoro-select-data-type-cypress-id" in box._dom_classes and "choicebox-md" in box._dom_classes
    assert entry.focus_dropdown() is False and picker._main_selector.focus_after_init is False
    assert picker.get_df_code() == P + ".select_dtypes(['number'])"
    report(box, [])  # the type cannot be emptied
    assert box.value == "Numeric"


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("label,suffix,selected", DATA_TYPES, ids=[d[0] for d in DATA_TYPES])
def test_each_data_type_renders_a_list_of_type_names_that_selects_them(label, suffix, selected):
    t, picker = picker_on(every_dtype_frame())
    picker.value = ["[Columns with data type]"]
    report(picker._special_selector.data_type, [label])
    assert picker.get_df_code() == P + suffix and picker.get_columns_code() == P + suffix + ".columns"
    assert list(picker.value) == selected


def widths_and_zones_frame():
    """Integers of every width and signedness, nullable too, and datetimes with and without a zone."""
    day = pd.DatetimeIndex(["2021-01-01"])
    return pd.DataFrame({
        "int8": np.array([1], dtype="int8"),
        "uint8": np.array([1], dtype="uint8"),
        "uint64": np.array([1], dtype="uint64"),
        "int32": np.array([1], dtype="int32"),
        "UInt16": pd.array([1], dtype="UInt16"),
        "Int64": pd.array([None], dtype="Int64"),
        "float32": np.array([1.0], dtype="float32"),
        "timedelta": pd.to_timedelta(["1 day"]),
        "naive_s": day.as_unit("s"),
        "utc": day.tz_localize("UTC"),
        "tokyo_us": day.as_unit("us").tz_localize("Asia/Tokyo"),
        "bool": [True],
    })


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize(
    "choose,selected",
    [
        (["[Integer columns]"], ["int8", "uint8", "uint64", "int32", "UInt16", "Int64"]),
        (["[Datetime columns]"], ["naive_s", "utc", "tokyo_us"]),
        (["[Columns with data type]", "Integer"], ["int8", "uint8", "uint64", "int32", "UInt16", "Int64"]),
        (["[Columns with data type]", "Datetime"], ["naive_s", "utc", "tokyo_us"]),
    ],
)
def test_integer_and_datetime_entries_take_every_width_sign_and_zone(choose, selected):
    t, picker = picker_on(widths_and_zones_frame())
    picker.value = choose[:1]
    if len(choose) > 1:
        report(picker._special_selector.data_type, choose[1:])
    assert list(picker.value) == selected
    assert list(t.eval_code(picker.get_df_code()).columns) == selected


NAMES = ["price", "price_eur", "net_price", "abc", "a.c"]
TEXT_ENTRIES = [
    # label, typed text, code, selected names
    ("[Columns that match regex]", "e$", f"{P}.filter(regex='e$')", ["price", "net_price"]),
    ("[Columns that match regex]", r"^\w+_", f"{P}.filter(regex='^\\\\w+_')", ["price_eur", "net_price"]),
    ("[Columns that match regex]", "", f"{P}.filter(regex='.*')", NAMES),
    ("[Columns that start with]", "price", f"{P}.loc[:, {P}.columns.str.startswith('price')]", ["price", "price_eur"]),
    ("[Columns that end with]", "price", f"{P}.loc[:, {P}.columns.str.endswith('price')]", ["price", "net_price"]),
    # pandas reads the text of contains as a regular expression
    ("[Columns that contain]", "a.c", f"{P}.loc[:, {P}.columns.str.contains('a.c')]", ["abc", "a.c"]),
    ("[Columns that start with]", "", f"{P}.loc[:, {P}.columns.str.startswith('')]", NAMES),
    ("[Columns that end with]", "", f"{P}.loc[:, {P}.columns.str.endswith('')]", NAMES),
    ("[Columns that contain]", "", f"{P}.loc[:, {P}.columns.str.contains('')]", NAMES),
]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("label,typed,code,selected", TEXT_ENTRIES)
def test_text_entries_render_the_typed_text_as_a_literal(label, typed, code, selected):
    t, picker = picker_on(pd.DataFrame({n: [1] for n in NAMES}))
    picker.value = [label]
    entry = picker._special_selector
    field = entry.text
    assert entry.children == (field,) and type(field) is Text and field.value == ""
    assert field._input.focus_after_init is True and "zandoro-width-sm" in field._input._dom_classes
    assert entry.focus_dropdown() is False and picker._main_selector.focus_after_init is False
    field.value = typed
    assert picker.get_df_code() == code and picker.get_columns_code() == code + ".columns"
    assert list(picker.value) == selected
    browser_message(field._input, {"type": "on_press_enter"})  # Enter runs the form
    assert t.executed == 1


@pytest.mark.parametrize("text", HOSTILE_TEXTS, ids=repr)
def test_hostile_texts_of_the_text_entries_stay_literals(text):
    t, picker = picker_on(pd.DataFrame({text: [1], "zz": [2]}))
    cases = [("[Columns that match regex]", f"{P}.filter(regex=", ")")] + [
        (label, f"{P}.loc[:, {P}.columns.str.{operation}(", ")]")
        for label, operation in [("[Columns that start with]", "startswith"), ("[Columns that end with]", "endswith"),
                                 ("[Columns that contain]", "contains")]]
    for label, head, tail in cases:
        picker.value = [label]
        picker._special_selector.text.value = text
        if ("regex" in label or "contain" in label) and not compiles(text):
            with pytest.raises(ZandoroError):  # refused as a regular expression (see below)
                picker.get_df_code()
            continue
        code = picker.get_df_code()
        assert code.startswith(head) and code.endswith(tail)
        assert ast.literal_eval(code[len(head):-len(tail)]) == text
        if "start" in label or "end" in label:
            assert list(t.eval_code(code).columns) == [text]


def compiles(pattern):
    try:
        re.compile(pattern)
    except re.error:
        return False
    return True


def test_placeholders_and_descriptions_of_the_text_entries_and_their_base():
    _, picker = picker_on(pd.DataFrame({"a": [1]}))
    picker.value = ["[Columns that match regex]"]
    assert picker._special_selector.text._input.placeholder == "Regex, e.g. e$"
    for label in ["[Columns that start with]", "[Columns that end with]"]:
        picker.value = [label]
        assert picker._special_selector.text._input.placeholder == "String, e.g. foo"
    # pandas reads the text of "contains" as a regular expression: the field says so.
    picker.value = ["[Columns that contain]"]
    field = picker._special_selector.text
    assert (field.description, field._input.placeholder) == ("Regular expression", "Regex, e.g. foo|bar")
    assert fieldpicker.ColumnsByStringOperation.string_operation == "TO BE OVERRIDEN"


@pytest.mark.parametrize(
    "label,typed,reason",
    [
        ("[Columns that contain]", "(", "missing ), unterminated subpattern at position 0"),
        ("[Columns that contain]", "price[", "unterminated character set at position 5"),
        ("[Columns that match regex]", "*a", "nothing to repeat at position 0"),
        ("[Columns that match regex]", "<b>(</b>", "missing ), unterminated subpattern at position 3"),
    ],
)
def test_an_invalid_regular_expression_is_refused_with_a_message(label, typed, reason):
    t, picker = picker_on(pd.DataFrame({"price": [1], "(": [2]}))
    picker.value = [label]
    picker._special_selector.text.value = typed
    shown = typed.replace("<", "&lt;").replace(">", "&gt;")
    message = (f"'{shown}' is not a valid regular expression ({reason}).<br>Please correct it; to find a character "
               "such as ( or . itself, put a backslash before it: \\( or \\.")
    for read in (picker.get_df_code, lambda: picker.value):
        with pytest.raises(ZandoroError) as error:
            read()
        assert str(error.value) == message
    # Escaped as the message says, the character is found.
    picker._special_selector.text.value = "\\("
    assert list(picker.value) == ["("]


# ---------------------------------------------------------------- switching states


def test_special_state_back_to_names_by_a_pick_or_by_emptying():
    _, picker = picker_on(pd.DataFrame({"a": [1], "b": [2], "c": [3]}), css_classes=["mine"])
    picker.value = ["a", "b"]
    report(picker._main_selector, ["a", "[Numeric columns]"])  # the user adds a label in the browser
    assert picker.has_special_selector() and picker.get_df_code() == P + ".select_dtypes('number')"
    report(picker._main_selector, ["c"])  # a column picked in the single-choice box
    box = picker._main_selector
    assert type(box) is Multiselect and picker.children == (box,) and picker.value == ["c"]
    assert box.focus_after_init is True and "mine" not in box._dom_classes
    report(box, ["c", "[Float columns]"])
    report(picker._main_selector, [])  # emptied
    assert type(picker._main_selector) is Multiselect and picker.value == []


def test_starting_on_all_columns(ab):
    t, _ = ab
    classes = ["mine", "yours"]
    picker = ColumnsSelector(t, show_all_columns=False, set_all_columns_as_default=True, css_classes=classes)
    dropdown = picker._main_selector
    assert len(picker.children) == 2 and dropdown.value == ALL and dropdown.focus_after_init is True
    assert list(dropdown._dom_classes[-3:]) == [SPECIAL_CLASS, "mine", "yours"] and classes == ["mine", "yours"]
    assert (picker.get_df_code(), picker.get_columns_code()) == (P, P + ".columns")
    report(dropdown, [])  # it cannot be emptied
    assert picker._main_selector is dropdown and list(picker.value) == ["a", "b"]
    t.df = t.df.assign(c=0)  # columns added later: not offered, but part of the current frame
    assert list(picker.value) == ["a", "b", "c"] and "c" not in labels_of(picker._main_selector)
    report(dropdown, ["[Numeric columns]"])
    report(picker._main_selector, [])  # a dropdown built later can be emptied
    assert picker.has_column_names() and picker.value == []


def test_writing_value_in_the_special_state_rebuilds_or_leaves_it(ab):
    _, picker = ab
    picker.value = ["[Columns that contain]"]
    first = picker._special_selector
    first.text.value = "x"
    for written in ("[Columns that contain]", "no such option"):
        picker.value = written  # the entry is built anew, its input starts empty
        assert picker._special_selector is not first and picker._special_selector.text.value == ""
        first = picker._special_selector
    picker.value = "[Float columns]"
    assert type(picker._special_selector) is fieldpicker.FloatColumns
    picker.value = "b"
    assert picker.value == ["b"] and type(picker._main_selector) is Multiselect
    picker.value = ["[Float columns]"]
    picker.value = ["a", "zz", "b"]  # a list of names in the special state chooses them
    assert picker.value == ["a", "b"] and picker.has_column_names()
    picker.value = ["[Float columns]"]
    picker.value = ["a", "[Boolean columns]"]
    assert type(picker._special_selector) is fieldpicker.BooleanColumns


def test_a_column_named_like_a_label_is_taken_for_the_entry():
    _, picker = picker_on(pd.DataFrame({"[Numeric columns]": ["x"], "n": [1]}))
    picker.value = ["[Numeric columns]"]
    assert picker.has_special_selector() and list(picker.value) == ["n"]


def test_a_column_named_like_an_entry_the_picker_does_not_offer_is_a_column():
    # Without "[All columns]" among the options, such a column is only a column:
    # taking it for the entry would select (or drop) every column.
    t, picker = picker_on(pd.DataFrame({"[All columns]": [1], "n": [2]}), show_all_columns=False)
    picker.value = ["[All columns]"]
    assert picker.has_column_names() and picker.value == ["[All columns]"]
    assert list(t.eval_code(picker.get_df_code()).columns) == ["[All columns]"]
    assert picker.get_columns_code() == "['[All columns]']"


def test_width_reaches_every_dropdown(ab):
    t, picker = ab
    assert "choicebox-md" in picker._main_selector._dom_classes
    bare = ColumnsSelector(t, width=None)
    bare.value = ["[All columns]"]
    assert not [c for c in bare._main_selector._dom_classes if c.startswith("choicebox-")]
    first = ColumnsSelector(t, focus_after_init=True)
    assert first._main_selector.focus_after_init is True and picker._main_selector.focus_after_init is False


def test_construction_fails_when_the_form_has_no_frame():
    class Broken:
        def get_df(self):
            raise RuntimeError("no frame")

    with pytest.raises(RuntimeError, match="no frame"):
        ColumnsSelector(Broken())
    with pytest.raises(AttributeError):
        ColumnsSelector()


# ---------------------------------------------------------------- entries on their own


class FakePicker:
    def __init__(self, df):
        self.transformation = FakeTransformation(df)


def test_the_entry_base_is_abstract_and_entries_need_a_picker_only_for_columns():
    base = fieldpicker.SpecialSelector(manager=FakePicker(pd.DataFrame({"a": [1]})))
    assert base.focus_dropdown() is False and isinstance(base, ipywidgets.VBox)
    for read in (base.get_df_code, base.get_columns_code, lambda: base.columns):
        with pytest.raises(NotImplementedError):
            read()
    alone = fieldpicker.NumericColumns(layout=ipywidgets.Layout(width="10px"))
    assert alone.manager is None and alone.layout.width == "10px"
    assert alone.get_columns_code() == P + ".select_dtypes('number').columns"
    with pytest.raises(AttributeError):
        alone.columns
    regex = fieldpicker.ColumnsByRegex()  # no picker: no execute target, code still rendered
    regex.text.value = "x"
    assert regex.get_df_code() == P + ".filter(regex='x')"
    browser_message(regex.text._input, {"type": "on_press_enter"})


def test_entries_read_the_placeholder_when_they_render(monkeypatch):
    entry = fieldpicker.AllColumns()
    monkeypatch.setattr(fieldpicker, "DF_OLD", "frame")
    assert (entry.get_df_code(), entry.get_columns_code()) == ("frame", "frame.columns")
