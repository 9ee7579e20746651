"""Changing the data type of a column: option sections, handlers, the target-type
chooser, the form and its presets, and what the generated code does to every dtype."""

import ast
import datetime
import decimal
import html
import re
import warnings
from fractions import Fraction

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import kindshift as ks
from zandoro.widgets import Singleselect, Text
from conftest import HOSTILE_TEXTS, FakeTransformation, browser_message, every_dtype_frame
from manager_fakes import FakeOutlet, run_export
from step_support import Session, plain, refused_as

P = DF_OLD

# Deprecated pandas calls (a removed keyword, an old alias) must not creep into the code.
pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")


def manager(df):
    return DfManager(df, {"df": df}, df_name="df")


def pick(box, *labels):
    """The user picks options of a choice box in the browser."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def enter(text_widget):
    browser_message(text_widget._input, {"type": "on_press_enter"})


class Section:
    """An option section that answers a fixed keyword map."""

    def __init__(self, **kwargs):
        self.kwargs = kwargs

    def get_kwargs(self):
        return dict(self.kwargs)


def options(box):
    return [(option["label"], option["value"]) for option in box.options]


def selector(df, column, target=None, transformation=None):
    transformation = transformation or FakeTransformation(df)
    return ks.DtypeSelector(transformation, df, column, target_dtype=target, focus_after_init=False)


PRESETS = [
    # class, target key, window title, bold target label
    (ks.ToIntegerTransformer, "int64", "To Integer", "Integer"),
    (ks.ToInteger32Transformer, "int32", "To Integer (32-bit)", "Integer (32-bit)"),
    (ks.ToInteger16Transformer, "int16", "To Integer (16-bit)", "Integer (16-bit)"),
    (ks.ToInteger8Transformer, "int8", "To Integer (8-bit)", "Integer (8-bit)"),
    (ks.ToUnsignedIntegerTransformer, "uint64", "To Unsigned Integer", "Unsigned integer (64-bit)"),
    (ks.ToUnsignedInteger32Transformer, "uint32", "To Unsigned Integer (32-bit)", "Unsigned integer (32-bit)"),
    (ks.ToUnsignedInteger16Transformer, "uint16", "To Unsigned Integer (16-bit)", "Unsigned integer (16-bit)"),
    (ks.ToUnsignedInteger8Transformer, "uint8", "To Unsigned Integer (8-bit)", "Unsigned integer (8-bit)"),
    (ks.ToFloatTransformer, "float64", "To Float", "Float"),
    (ks.ToFloat32Transformer, "float32", "To Float (32-bit)", "Float (32-bit)"),
    (ks.ToFloat16Transformer, "float16", "To Float (16-bit)", "Float (16-bit)"),
    (ks.ToBoolTransformer, "bool", "To Boolean", "Boolean"),
    (ks.ToCategoryTransformer, "category", "To Category", "Categorical/Factor"),
    (ks.ToStringTransformer, "string", "To String", "String/Text"),
    (ks.ToObjectTransformer, "object", "To Object", "Object"),
    (ks.ToDatetimeTransformer, "datetime64[ns]", "To Datetime", "Datetime"),
    (ks.ToTimedeltaTransformer, "timedelta64[ns]", "To Timedelta", "Timedelta"),
]
PRESET_OF = {key: cls for cls, key, _, _ in PRESETS}


# ---------------------------------------------------------------- registry


def test_registry_rows_in_dropdown_order_with_the_separator_between_main_and_advanced_types():
    assert list(ks.DTYPE_TRANSFORMATION) == [
        "string", "int64", "float64", "bool", "category", "datetime64[ns]", "timedelta64[ns]",
        ks.ADVANCED_SECTION_SEPARATOR,
        "object", "int32", "int16", "int8", "float32", "float16", "uint64", "uint32", "uint16", "uint8"]
    assert ks.ADVANCED_SECTION_SEPARATOR == "advanced section separator"
    assert ks.DTYPE_CHOICES == [(row["name"], key) for key, row in ks.DTYPE_TRANSFORMATION.items()]
    assert ks.DTYPE_CHOICES[0] == ("String/Text", "string")
    assert ks.DTYPE_CHOICES[7] == ("---- advanced options ----", "advanced section separator")
    assert ks.DTYPE_CHOICES[-1] == ("Unsigned integer (8-bit)", "uint8")
    assert ks.DTYPE_TRANSFORMATION["category"]["name"] == "Categorical/Factor"
    assert ks.DTYPE_TRANSFORMATION[ks.ADVANCED_SECTION_SEPARATOR]["handler"] is ks.AdvancedSection
    for row in ks.DTYPE_TRANSFORMATION.values():
        assert list(row) == ["name", "handler"] and issubclass(row["handler"], ks.DefaultHandler)


@pytest.mark.parametrize("key", [key for key in ks.DTYPE_TRANSFORMATION if key != ks.ADVANCED_SECTION_SEPARATOR])
def test_every_target_key_is_the_text_pandas_gives_for_that_dtype(key):
    assert str(pd.Series([], dtype=key).dtype) == key
    assert key in PRESET_OF  # and has its preset form


# ---------------------------------------------------------------- option sections


def test_error_behaviour_section():
    section = ks.StandardOptionsEmbeddable(transformation=object(), focus_after_init=True)
    label, dropdown = section.children
    assert isinstance(label, ipywidgets.HTML) and label.value == "and"
    assert dropdown is section.error_dropdown and isinstance(dropdown, Singleselect)
    assert options(dropdown) == [("Raise errors", "raise"), ("Ignore errors", "ignore")]
    assert (dropdown.placeholder, dropdown.focus_after_init) == ("Error behavior", True)
    assert "choicebox-sm" in dropdown._dom_classes
    assert section.get_kwargs() == {"errors": "raise"}
    pick(dropdown, "Ignore errors")
    assert section.get_kwargs() == {"errors": "ignore"}
    pick(dropdown)  # the choice cannot be emptied
    assert section.get_kwargs() == {"errors": "ignore"}

    coerce_first = ks.StandardOptionsEmbeddable(error_options=[ks.COERCE_ERRORS, ks.RAISE_ERRORS, ks.IGNORE_ERRORS])
    assert coerce_first.get_kwargs() == {"errors": "coerce"}
    assert (ks.COERCE_ERRORS, ks.RAISE_ERRORS, ks.IGNORE_ERRORS) == (
        ("Coerce type", "coerce"), ("Raise errors", "raise"), ("Ignore errors", "ignore"))
    with pytest.raises(ValueError, match="set_soft_value"):
        ks.StandardOptionsEmbeddable(error_options=[])


@pytest.mark.parametrize("cls,keyword", [
    (ks.DatetimeOptionsEmbeddable, "format"),
    (ks.DatetimeToStringOptionsEmbeddable, "date_format"),
])
def test_datetime_format_sections(cls, keyword):
    form = FakeTransformation(None)
    section = cls(transformation=form, focus_after_init=True)
    field, help_text = section.children
    assert field is section.string_format_text and isinstance(field, Text)
    assert field.value == "" and field._input.placeholder == "Format string (optional)"
    assert field._input.focus_after_init and "zandoro-width-lg" in field._input._dom_classes
    # An empty field gives no keyword: pandas infers the format (the old keyword that asked for it is gone).
    assert section.get_kwargs() == {}
    for typed in ["%d.%m.%Y", " ", "it's %Y"]:
        field.value = typed
        assert section.get_kwargs() == {keyword: typed}  # as typed, not trimmed
    field.value = ""
    assert section.get_kwargs() == {}

    assert help_text.value.startswith("<u>Format string examples:</u> <a href='https://docs.python.org/")
    assert "' target='_blank' class='zandoro-link'>(see full documentation)</a><br>" in help_text.value
    assert "\n            2020-12-30 23:59:59 - %Y-%m-%d %H:%M:%S<br>" in help_text.value
    assert help_text.value.endswith("%a %d %b %y, %I %p, %z<br>\n            ")

    enter(field)
    enter(field)
    assert form.executed == 2
    enter(cls().string_format_text)  # no transformation: Enter does nothing


def test_notice_and_empty_sections_accept_the_chooser_keywords_without_warnings():
    notice = ks.HTMLEmbeddable(html="<i>note</i>", transformation=object(), focus_after_init=True)
    assert [child.value for child in notice.children] == ["<i>note</i>"]
    assert notice.get_kwargs() == {"html": "<i>note</i>"}
    assert ks.HTMLEmbeddable().get_kwargs() == {"html": ""}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        empty = ks.NoOptionsEmbeddable(transformation=object(), focus_after_init=True)
    assert empty.children == () and empty.get_kwargs() == {}


# ---------------------------------------------------------------- handlers

INT = np.dtype("int64")
FLOAT = np.dtype("float64")
BOOL = np.dtype("bool")
OBJECT = np.dtype("object")
STR = pd.Series(["a"]).dtype
CATEGORY = pd.CategoricalDtype(["x", "y"])
DATETIME_NS = np.dtype("datetime64[ns]")
DATETIME_US = np.dtype("datetime64[us]")
DATETIME_TZ = pd.DatetimeTZDtype("us", "Europe/Berlin")
TIMEDELTA = np.dtype("timedelta64[us]")


@pytest.mark.parametrize("handler,source,has_na,kwargs,code", [
    # the template handlers close the call right after the type when the section gives nothing
    (ks.ToUnsignedInt8, INT, False, {}, f"{P}['c'].astype('uint8')"),
    (ks.ToUnsignedInt16, FLOAT, True, {}, f"{P}['c'].astype('uint16')"),
    (ks.ToUnsignedInt32, STR, False, {}, f"{P}['c'].astype('uint32')"),
    (ks.ToUnsignedInt64, INT, True, {}, f"{P}['c'].astype('uint64')"),
    (ks.ToFloat64, STR, True, {}, f"pd.to_numeric({P}['c'], errors='coerce').astype('float64')"),
    (ks.ToFloat64, pd.Int64Dtype(), True, {}, f"pd.to_numeric({P}['c'], errors='coerce').astype('float64')"),
    (ks.ToFloat64, DATETIME_TZ, False, {}, f"{P}['c'].astype('float64')"),
    (ks.ToFloat64, TIMEDELTA, True, {}, f"{P}['c'].astype('float64')"),
    (ks.ToFloat32, INT, False, {}, f"{P}['c'].astype('float32')"),
    (ks.ToFloat16, INT, True, {}, f"{P}['c'].astype('float16')"),
    (ks.ToFloat16, STR, True, {}, f"{P}['c'].astype('float16')"),
    # objects are read as numbers as Float reads them: their cast fails on pd.NA
    (ks.ToFloat32, OBJECT, True, {}, f"pd.to_numeric({P}['c'], errors='coerce').astype('float32')"),
    (ks.ToFloat16, OBJECT, False, {}, f"pd.to_numeric({P}['c'], errors='coerce').astype('float16')"),
    (ks.ToCategory, STR, True, {}, f"{P}['c'].astype('category')"),
    (ks.ToObject, DATETIME_TZ, True, {}, f"{P}['c'].astype('object')"),
    (ks.ToTimedelta, STR, True, {}, f"pd.to_timedelta({P}['c'])"),
    (ks.ToBool, FLOAT, True, {}, f"{P}['c'].astype(bool)"),
    (ks.ToBool, CATEGORY, False, {}, f"{P}['c'].astype(bool)"),
    # a categorical column with missing values would stay object when cast directly
    (ks.ToBool, CATEGORY, True, {}, f"{P}['c'].astype(object).astype(bool)"),
    # datetime: the format when one is typed, else pandas infers it
    (ks.ToDatetime, STR, False, {}, f"pd.to_datetime({P}['c'])"),
    (ks.ToDatetime, STR, True, {"format": "%Y-%m-%d %H:%M:%S"}, f"pd.to_datetime({P}['c'], format='%Y-%m-%d %H:%M:%S')"),
    # string: strftime only for a datetime column with a format
    (ks.ToString, INT, True, {}, f"{P}['c'].astype('string')"),
    (ks.ToString, STR, False, {"date_format": "%Y"}, f"{P}['c'].astype('string')"),
    (ks.ToString, DATETIME_NS, True, {}, f"{P}['c'].astype('string')"),
    (ks.ToString, DATETIME_NS, False, {"date_format": ""}, f"{P}['c'].astype('string')"),
    (ks.ToString, DATETIME_NS, False, {"date_format": "%A %d %B %Y"}, f"{P}['c'].dt.strftime('%A %d %B %Y')"),
    (ks.ToString, DATETIME_US, True, {"date_format": "%Y"}, f"{P}['c'].dt.strftime('%Y')"),
    (ks.ToString, DATETIME_TZ, True, {"date_format": "%H:%M %z"}, f"{P}['c'].dt.strftime('%H:%M %z')"),
    # sized signed integers: the nullable type when values are missing
    (ks.ToInt32, FLOAT, True, {}, f"{P}['c'].astype('Int32')"),
    (ks.ToInt32, FLOAT, False, {}, f"{P}['c'].astype('int32')"),
    (ks.ToInt16, STR, True, {}, f"{P}['c'].astype('Int16')"),
    (ks.ToInt16, STR, False, {}, f"{P}['c'].astype('int16')"),
    (ks.ToInt8, INT, True, {}, f"{P}['c'].astype('Int8')"),
    (ks.ToInt8, BOOL, False, {}, f"{P}['c'].astype('int8')"),
    # int64: missing values first, then booleans, then the numeric conversion
    (ks.ToInt64, BOOL, True, {}, f"{P}['c'].astype('Int64')"),
    (ks.ToInt64, FLOAT, True, {}, f"{P}['c'].astype('Int64')"),
    (ks.ToInt64, BOOL, False, {}, f"{P}['c'].astype(int)"),
    (ks.ToInt64, pd.BooleanDtype(), False, {}, f"{P}['c'].astype(int)"),
    (ks.ToInt64, FLOAT, False, {}, f"pd.to_numeric({P}['c'], errors='coerce').astype('int64')"),
    (ks.ToInt64, STR, False, {}, f"pd.to_numeric({P}['c'], errors='coerce').astype('int64')"),
])
def test_handler_code_for_each_source_branch(handler, source, has_na, kwargs, code):
    assert handler(column="c", source_dtype=source, has_na=has_na).get_code(Section(**kwargs)) == code


@pytest.mark.parametrize("handler,source,section", [
    (ks.ToString, DATETIME_NS, ks.DatetimeToStringOptionsEmbeddable),
    (ks.ToString, DATETIME_US, ks.DatetimeToStringOptionsEmbeddable),
    (ks.ToString, DATETIME_TZ, ks.DatetimeToStringOptionsEmbeddable),
    (ks.ToString, STR, ks.NoOptionsEmbeddable),
    (ks.ToString, TIMEDELTA, ks.NoOptionsEmbeddable),
    (ks.ToDatetime, STR, ks.DatetimeOptionsEmbeddable),
    (ks.ToDatetime, DATETIME_NS, ks.DatetimeOptionsEmbeddable),
    (ks.ToInt64, STR, ks.NoOptionsEmbeddable),
    (ks.ToInt8, STR, ks.NoOptionsEmbeddable),
    (ks.ToTimedelta, STR, ks.NoOptionsEmbeddable),
    (ks.ToUnsignedInt8, INT, ks.NoOptionsEmbeddable),
    (ks.AdvancedSection, INT, ks.HTMLEmbeddable),
])
def test_each_handler_names_its_option_section(handler, source, section):
    made = handler(column="c", source_dtype=source, has_na=False)
    assert made.get_options_embeddable() is section
    expected = {"html": "This is a separator. Please select another data type"} if handler is ks.AdvancedSection else {}
    assert made.embeddable_kwargs == expected


def test_handler_fields_and_the_separator_that_writes_no_code():
    made = ks.ToFloat32(column="c", source_dtype=INT, has_na=True)
    assert (made.column, made.source_dtype, made.has_na, made.embeddable_kwargs) == ("c", INT, True, {})
    assert made.embeddable_kwargs is not ks.ToFloat32(column="c", source_dtype=INT, has_na=True).embeddable_kwargs
    with pytest.raises(TypeError):
        ks.ToFloat32("c", INT)
    separator = ks.AdvancedSection(column="c", source_dtype=INT, has_na=False)
    assert (separator.column, separator.source_dtype, separator.has_na) == ("c", INT, False)
    with pytest.raises(ZandoroError, match="This is a separator"):
        separator.get_code(ks.HTMLEmbeddable(html="x"))


@pytest.mark.parametrize("kwargs,text", [
    ({}, ""),
    ({"infer": True}, "infer=True"),
    ({"exact": False}, "exact=False"),
    ({"format": "%Y-%m-%d"}, "format='%Y-%m-%d'"),
    ({"format": ""}, "format=''"),
    ({"format": "it's"}, "format=\"it's\""),  # a literal that evaluates to the text, whatever it holds
    ({"format": "a\\b\n"}, "format='a\\\\b\\n'"),
    ({"n": 3, "x": 1.5, "none": None, "items": ["a"]}, ""),  # only booleans and texts are written
    ({"errors": "coerce", "n": 3, "exact": True}, "errors='coerce', exact=True"),
])
def test_kwargs_to_string(kwargs, text):
    assert ks.DefaultHandler(column="c", source_dtype=INT, has_na=False).kwargs_to_string(kwargs) == text


def test_keyword_arguments_of_a_section_follow_the_last_argument_of_the_call():
    # A handler shown with the error-behaviour section writes a call that parses.
    code = ks.ToFloat32(column="c", source_dtype=INT, has_na=False).get_code(ks.StandardOptionsEmbeddable())
    assert code == f"{P}['c'].astype('float32', errors='raise')"


@pytest.mark.parametrize("name", ["100%", "%s", "%(x)s %d", *HOSTILE_TEXTS])
def test_any_column_name_and_format_enter_the_code_as_literals(name):
    """The code parses, and the column and format it names are exactly the texts given."""
    for handler, source, kwargs in [
        (ks.ToDatetime, STR, {"format": name}),
        (ks.ToString, DATETIME_NS, {"date_format": name}),
        (ks.ToInt64, FLOAT, {}),
        (ks.ToInt16, FLOAT, {}),
        (ks.ToBool, CATEGORY, {}),
        (ks.ToUnsignedInt8, INT, {}),
    ]:
        for has_na in (True, False):
            code = handler(column=name, source_dtype=source, has_na=has_na).get_code(Section(**kwargs))
            tree = ast.parse(code, mode="eval")
            subscripts = [node for node in ast.walk(tree) if isinstance(node, ast.Subscript)]
            assert [node.slice.value for node in subscripts] == [name]
            assert [node.value.id for node in subscripts] == [P]
            texts = [node.value for node in ast.walk(tree) if isinstance(node, ast.Constant)]
            if kwargs:
                assert list(kwargs.values())[0] in texts


# ---------------------------------------------------------------- target type chooser


@pytest.mark.parametrize("values,expected", [
    ([1, 2], False),
    ([], False),
    ([1.0, np.nan], True),
    (pd.array([1, None], dtype="Int64"), True),
    (pd.array(["a", None], dtype="string"), True),
    (pd.Series(["a", None]), True),  # pandas 3 str: NaN
    (pd.Series(["a", None], dtype=object), True),
    (pd.Categorical(["x", None]), True),
    (pd.to_datetime(["2021-01-01", None]), True),
    (pd.to_timedelta(["1 day", None]), True),
    (["", "None", "nan"], False),  # texts that look missing are values
])
def test_has_na(values, expected):
    assert ks.has_na(pd.Series(values)) is expected


def test_plain_chooser_offers_every_row_and_starts_on_text():
    df = pd.DataFrame({"c": [1, 2]})
    chooser = selector(df, "c")
    dropdown, section = chooser.children
    assert dropdown is chooser.dropdown and section is chooser.option_section
    assert options(dropdown) == ks.DTYPE_CHOICES and dropdown.value == "string"
    assert "choicebox-md" in dropdown._dom_classes and dropdown.focus_after_init is False
    assert isinstance(chooser.dtype_change_handler, ks.ToString)
    assert type(section) is ks.NoOptionsEmbeddable
    assert (chooser.has_na, chooser.old_column_dtype) == (False, np.dtype("int64"))
    assert chooser.get_description() == "<b>Change data type</b> of c to String/Text"
    assert chooser.get_code() == f"{P}['c'].astype('string')"
    pick(dropdown)  # cannot be emptied
    assert dropdown.value == "string"


def test_choosing_rows_replaces_handler_and_section_and_drops_what_was_typed():
    df = pd.DataFrame({"when": pd.to_datetime(["2021-01-02", None])})
    form = FakeTransformation(df)
    chooser = selector(df, "when", transformation=form)
    assert type(chooser.option_section) is ks.DatetimeToStringOptionsEmbeddable
    assert chooser.option_section.string_format_text._input.focus_after_init is False  # built with the chooser

    pick(chooser.dropdown, "Datetime")
    section = chooser.option_section
    assert type(section) is ks.DatetimeOptionsEmbeddable and chooser.children == (chooser.dropdown, section)
    assert section.string_format_text._input.focus_after_init is True  # the user moved on to it
    section.string_format_text.value = "%Y-%m-%d"
    assert chooser.get_code() == f"pd.to_datetime({P}['when'], format='%Y-%m-%d')"
    enter(section.string_format_text)
    assert form.executed == 1

    pick(chooser.dropdown, "---- advanced options ----")
    assert isinstance(chooser.dtype_change_handler, ks.AdvancedSection)
    assert [child.value for child in chooser.option_section.children] == [
        "This is a separator. Please select another data type"]

    pick(chooser.dropdown, "Datetime")
    assert chooser.option_section is not section and chooser.option_section.string_format_text.value == ""
    assert chooser.get_code() == f"pd.to_datetime({P}['when'])"
    assert chooser.get_description() == "<b>Change data type</b> of when to Datetime"
    assert chooser.get_metainfos() == {
        "dtype_change_from_datetime64[us]": True,
        "dtype_change_to_datetime64[ns]": True,
        "dtype_change_pair": "datetime64[us] to datetime64[ns]",
    }


@pytest.mark.parametrize("target,sections", [("string", 1), ("int32", 2), (None, 1)])
def test_preset_chooser_shows_its_label_and_keeps_only_the_section_built_last(monkeypatch, target, sections):
    built = []

    class Counted(ks.NoOptionsEmbeddable):
        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            built.append(kwargs)

    monkeypatch.setattr(ks, "NoOptionsEmbeddable", Counted)
    chooser = selector(pd.DataFrame({"c": [1, 2]}), "c", target=target)
    assert len(built) == sections
    assert built[-1]["focus_after_init"] is False and chooser.option_section.__class__ is Counted
    label, section = chooser.children
    if target is None:
        assert label is chooser.dropdown
    else:
        name = ks.DTYPE_TRANSFORMATION[target]["name"]
        assert isinstance(label, ipywidgets.HTML) and label.value == f"<b>{name}</b>"
        assert chooser.dropdown.value == target
    if target == "int32":
        assert chooser.get_metainfos() == {
            "dtype_change_from_int64": True, "dtype_change_to_int32": True, "dtype_change_pair": "int64 to int32"}


def test_chooser_reports_only_data_types_without_a_row(monkeypatch):
    """pandas 3 text, datetime units and the nullable types find their rows; others are reported once."""
    logged = []
    monkeypatch.setattr(ks, "log_error", lambda *args: logged.append(args))
    df = every_dtype_frame().assign(
        Float64=pd.array([1.5, None, 2.0], dtype="Float64"),
        UInt8=pd.array([1, None, 2], dtype="UInt8"),
        boolean=pd.array([True, None, False], dtype="boolean"),
        datetime_ns=pd.to_datetime(["2021-01-01", None, "2021-01-03"]).as_unit("ns"),
        datetime_s=pd.to_datetime(["2021-01-01", None, "2021-01-03"]).as_unit("s"),
        complex=[1 + 2j, 0j, 1j],
        period=pd.period_range("2021-01", periods=3, freq="M"),
    )
    for column in df.columns:
        chooser = selector(df, column)
        assert chooser.get_code() == f"{P}[{column!r}].astype('string')"  # works the same for every column
    reported = {args[1].column: args for args in logged}
    assert sorted(reported) == ["complex", "datetime_tz", "period"]
    category, chooser, message = reported["datetime_tz"]
    assert (category, message) == ("missing feature", "unavailable column dtype: datetime64[us, Europe/Berlin]")
    assert isinstance(chooser, ks.DtypeSelector) and len(logged) == 3


# ---------------------------------------------------------------- the form


def texts_of(box):
    return [child.value if isinstance(child, ipywidgets.HTML) else child for child in box.children]


def test_form_without_a_column_asks_for_one():
    df = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    form = ks.DtypeTransformer(manager(df))
    form.render_in(FakeOutlet())
    assert form.column == "a" and form.new_column_name_input.value == "a"
    chooser = form.column_selector
    assert texts_of(form.column_header) == ["Change data type of column", chooser, "to"]
    assert options(chooser) == [("a", "a"), ("b", "b")] and chooser.value == "a"
    assert (chooser.placeholder, chooser.focus_after_init) == ("Choose column", True)
    assert "choicebox-lg" in chooser._dom_classes
    assert form.dtype_selector.dropdown.focus_after_init is False
    assert form.dtype_selector_wrapper.children == (form.dtype_selector,)
    assert form.outlet.title == "Change data type"
    assert form.outlet.content.children == (form.column_header, form.dtype_selector_wrapper, form.relabeler_group)
    pick(chooser)  # the column cannot be emptied
    form.test_set_column_name("not a column")
    assert form.column == "a" and form.dtype_selector.column == "a"

    first = form.dtype_selector
    first.dropdown.value = "float64"
    pick(chooser, "b")
    assert form.column == "b" and form.new_column_name_input.value == "b"
    assert form.old_dtype_output.value == "Old data type: <b>str</b>"
    assert form.dtype_selector is not first and form.dtype_selector_wrapper.children == (form.dtype_selector,)
    # The target chosen stays chosen for the new column.
    assert form.dtype_selector.column == "b" and form.dtype_selector.dropdown.value == "float64"
    assert form.dtype_selector.dropdown.focus_after_init is True
    assert form.get_code() == f"{P}['b'] = pd.to_numeric({P}['b'], errors='coerce').astype('float64')"


def test_the_target_and_the_format_typed_stay_when_another_column_is_chosen():
    df = pd.DataFrame({"a": ["01.02.2021"], "b": ["03.04.2021"], "c": [19580329]})
    form = ks.DtypeTransformer(manager(df))
    form.test_set_target_dtype("datetime64[ns]")
    form.test_set_string_format("%d.%m.%Y")
    pick(form.column_selector, "b")
    assert form.dtype_selector.dropdown.value == "datetime64[ns]"
    assert form.get_code() == f"{P}['b'] = pd.to_datetime({P}['b'], format='%d.%m.%Y')"
    form.test_set_string_format("%Y%m%d")
    pick(form.column_selector, "c")
    assert form.get_code() == f"{P}['c'] = pd.to_datetime({P}['c'].astype('string'), format='%Y%m%d')"
    assert form.execute()
    assert form.framekeeper.get_current_df()["c"].tolist() == [pd.Timestamp("1958-03-29")]


def test_form_with_a_column_shows_its_old_type():
    df = pd.DataFrame({"a": [1, 2], "b": [1.5, 2.5]})
    form = ks.DtypeTransformer(manager(df), column="b")
    assert not hasattr(form, "column_selector")
    assert texts_of(form.column_header) == ["Old data type: <b>float64</b>", "Change 'b' to"]
    assert form.column_header.children[0] is form.old_dtype_output
    assert form.new_column_name_input.value == "b"
    assert form.dtype_selector.dropdown.focus_after_init is True
    with pytest.raises(AttributeError):
        form.test_set_column_name("a")
    with pytest.raises(AttributeError):  # the text section has no format field
        form.test_set_string_format("%Y")


def test_names_and_types_are_escaped_in_the_form_and_the_description():
    df = pd.DataFrame({"<b>a & b</b>": pd.to_datetime(["2021-01-01"]).tz_localize("Europe/Berlin")})
    form = ks.DtypeTransformer(manager(df), column="<b>a & b</b>")
    assert texts_of(form.column_header) == [
        "Old data type: <b>datetime64[us, Europe/Berlin]</b>", "Change '&lt;b&gt;a &amp; b&lt;/b&gt;' to"]
    assert form.get_description() == "<b>Change data type</b> of &lt;b&gt;a &amp; b&lt;/b&gt; to String/Text"


def test_a_frame_without_columns_has_nothing_to_convert():
    with pytest.raises(ZandoroError, match="no columns"):
        ks.DtypeTransformer(manager(pd.DataFrame(index=[0, 1])))


def test_step_code_description_and_usage_facts_with_undo_and_redo():
    df = pd.DataFrame({"day": ["30.12.2020", "31.12.2020", None], "n": [1, 2, 3]})
    m = manager(df)
    form = ks.DtypeTransformer(m, column="day")
    form.test_set_target_dtype("datetime64[ns]")
    form.test_set_string_format("%d.%m.%Y")
    form.new_column_name_input.value = "first day"
    assert form.is_valid_transformation()
    assert form.get_code() == f"{P}['first day'] = pd.to_datetime({P}['day'], format='%d.%m.%Y')"
    assert form.get_description() == "<b>Change data type</b> of day to Datetime"
    assert form.get_metainfos() == {
        "dtype_change_from_str": True, "dtype_change_to_datetime64[ns]": True,
        "dtype_change_pair": "str to datetime64[ns]"}

    assert form.execute()
    result = m.get_current_df()
    expected = df.assign(**{"first day": pd.to_datetime(df["day"], format="%d.%m.%Y")})
    pd.testing.assert_frame_equal(result, expected)
    assert m.get_transformations_code() == "df['first day'] = pd.to_datetime(df['day'], format='%d.%m.%Y')\n"
    pd.testing.assert_frame_equal(df, pd.DataFrame({"day": ["30.12.2020", "31.12.2020", None], "n": [1, 2, 3]}))
    m.undo()
    pd.testing.assert_frame_equal(m.get_current_df(), df)
    m.redo()
    pd.testing.assert_frame_equal(m.get_current_df(), expected)


def test_the_separator_row_is_never_applied():
    m = manager(pd.DataFrame({"a": [1, 2]}))
    form = ks.DtypeTransformer(m)
    for key in ks.DTYPE_TRANSFORMATION:
        form.test_set_target_dtype(key)
        if key == "datetime64[ns]":
            form.test_set_string_format("%d")  # whole numbers become dates only with a format
        if key == "timedelta64[ns]":  # numbers become durations only with a unit, in the user's own code
            with pytest.raises(ZandoroError, match="holds numbers, e.g. 1, 2"):
                form.is_valid_transformation()
            continue
        assert form.is_valid_transformation() is (key != ks.ADVANCED_SECTION_SEPARATOR)
    form.test_set_target_dtype(ks.ADVANCED_SECTION_SEPARATOR)
    form.outlet = FakeOutlet()
    assert form.execute() is False and m.transformations == []


@pytest.mark.parametrize("name", HOSTILE_TEXTS + ["first name", "100%"])
def test_any_column_and_result_name_is_converted_as_named(name):
    df = pd.DataFrame({name: ["1", "2"], "other": [0, 0]})
    m = manager(df)
    form = ks.ToFloatTransformer(m, column=name)
    form.new_column_name_input.value = name + " as float"
    assert form.get_code().startswith(f"{P}[{name + ' as float'!r}] = ")
    assert form.execute()
    pd.testing.assert_frame_equal(m.get_current_df(), df.assign(**{name + " as float": [1.0, 2.0]}))


def test_a_format_with_quotes_reaches_pandas_as_typed():
    df = pd.DataFrame({"when": pd.to_datetime(["2021-12-30 23:59"])})
    m = manager(df)
    form = ks.ToStringTransformer(m, column="when")
    form.test_set_string_format("it's %Y \"%H\"\\")
    assert form.execute()
    assert m.get_current_df()["when"].tolist() == ["it's 2021 \"23\"\\"]


# ---------------------------------------------------------------- presets


@pytest.mark.parametrize("cls,target,title,label", PRESETS)
def test_preset_forms(cls, target, title, label):
    df = pd.DataFrame({"a": [1, 2], "b": [3, None]})
    m = manager(df)
    preset = cls(m)
    preset.render_in(FakeOutlet())
    assert issubclass(cls, ks.DtypeTransformer) and cls.__doc__ is None
    assert (cls.target_dtype, cls.modal_title) == (target, title)
    assert preset.outlet.title == title
    assert preset.dtype_selector.dropdown.value == target
    assert texts_of(preset.dtype_selector)[0] == f"<b>{label}</b>"
    pick(preset.column_selector, "b")  # a new chooser keeps the preset's target
    assert preset.dtype_selector.dropdown.value == target and preset.dtype_selector.column == "b"

    plain = ks.DtypeTransformer(m, column="b")
    plain.test_set_target_dtype(target)
    assert preset.get_code() == plain.get_code()
    assert preset.get_description() == plain.get_description()
    assert preset.get_metainfos() == plain.get_metainfos()
    if target.startswith("uint") or target == "bool":  # "b" holds a missing value, which these types do not hold
        with pytest.raises(ZandoroError, match="holds missing values, e.g. in row 1"):
            preset.is_valid_transformation()
    elif target == "datetime64[ns]":  # whole numbers become dates only with a format
        with pytest.raises(ZandoroError, match="holds whole numbers, e.g. 3.0"):
            preset.is_valid_transformation()
    elif target == "timedelta64[ns]":  # and durations only with a unit
        with pytest.raises(ZandoroError, match="holds numbers, e.g. 3.0"):
            preset.is_valid_transformation()
    else:
        assert preset.is_valid_transformation()


def test_string_preset_as_the_row_filter_opens_it():
    df = pd.DataFrame({"mixed": pd.Series([1, "a", None], dtype=object),
                       "when": pd.to_datetime(["2021-01-02", None, "2021-01-04"])})
    m = manager(df)
    side = FakeOutlet(name="side")
    preset = ks.ToStringTransformer(column="mixed", framekeeper=m, parent_tabs=object())
    preset.add_to(side)
    assert side.title == "To String"
    assert type(preset.dtype_selector.option_section) is ks.NoOptionsEmbeddable
    assert preset.execute()
    assert m.get_current_df()["mixed"].tolist() == ["1", "a", pd.NA]

    on_datetime = ks.ToStringTransformer(column="when", framekeeper=m)
    label, section = on_datetime.dtype_selector.children
    assert label.value == "<b>String/Text</b>" and type(section) is ks.DatetimeToStringOptionsEmbeddable


# ---------------------------------------------------------------- what the code does to every dtype


def conversion_frame():
    """Every common dtype, plus texts that hold numbers, dates and durations."""
    return every_dtype_frame().assign(
        category_na=pd.Categorical(["x", None, "y"]),
        whole_float=[1.0, np.nan, 3.0],
        digits=["1", "2", "3"],
        digits_na=["1", "2", None],
        digits_string=pd.array(["1", None, "3"], dtype="string"),
        dates=["2021-01-01", "2021-02-01", None],
        durations=["1 day", "2 hours", None],
    )


TEXT_LIKE = {"str", "string", "object", "category", "category_na", "dates", "durations"}
DATETIMES = {"datetime", "datetime_tz"}
TIMES = DATETIMES | {"timedelta"}
NOT_WHOLE = {"float"}  # 1.5 is no integer
# The pairs refused: the step fails with a message and records nothing.
REFUSED = {
    "string": set(),
    "object": set(),
    "category": set(),
    "float64": TIMES,  # as for the other float types (no epoch numbers with NaT as -9223372036854775808)
    "int64": TEXT_LIKE | TIMES | NOT_WHOLE,
    "int32": TEXT_LIKE | TIMES | NOT_WHOLE,
    "int16": TEXT_LIKE | TIMES | NOT_WHOLE,
    "int8": TEXT_LIKE | TIMES | NOT_WHOLE,
    "float32": TEXT_LIKE | TIMES,
    "float16": TEXT_LIKE | TIMES,
    # unsigned types have no missing values
    "uint64": TEXT_LIKE | TIMES | {"Int64", "float", "whole_float", "digits_na", "digits_string"},
    "uint32": TEXT_LIKE | TIMES | {"Int64", "float", "whole_float", "digits_na", "digits_string"},
    "uint16": TEXT_LIKE | TIMES | {"Int64", "float", "whole_float", "digits_na", "digits_string"},
    "uint8": TEXT_LIKE | TIMES | {"Int64", "float", "whole_float", "digits_na", "digits_string"},
    # texts and missing values: Boolean would turn them into True
    "bool": TEXT_LIKE | TIMES | {"Int64", "float", "whole_float", "digits", "digits_na", "digits_string"},
    # whole numbers need a format
    # numbers need a format (F13) and a unit (F14), whatever holds them
    "datetime64[ns]": {"bool", "str", "string", "object", "category", "category_na", "timedelta", "digits",
                       "digits_na", "digits_string", "durations", "int", "Int64", "float", "whole_float"},
    "timedelta64[ns]": {"bool", "str", "string", "object", "category", "category_na", "dates", "int", "Int64",
                        "float", "whole_float", "digits", "digits_na", "digits_string"} | DATETIMES,
}


def is_target_dtype(dtype, target, had_na):
    if target == "string":
        return isinstance(dtype, pd.StringDtype)
    if target == "datetime64[ns]":
        return pd.api.types.is_datetime64_any_dtype(dtype)  # any unit; a time zone stays
    if target == "timedelta64[ns]":
        return dtype.kind == "m"
    if target in ("int64", "int32", "int16", "int8") and had_na:
        return str(dtype) == target.capitalize()  # the nullable integer type
    return str(dtype) == target


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("target", [key for key in ks.DTYPE_TRANSFORMATION if key != ks.ADVANCED_SECTION_SEPARATOR])
def test_every_generated_line_gives_the_dtype_its_target_names(target):
    df = conversion_frame()
    outcome = {}
    for column in df.columns:
        m = manager(df)
        form = PRESET_OF[target](m, column=column)
        try:
            form.execute()
        except (TypeError, ValueError, ZandoroError) as error:
            assert m.transformations == [] and form.result is None
            # Every target refuses with the form's own message, never with pandas' error.
            assert isinstance(error, ZandoroError), (column, error)
            outcome[column] = f"refused: {error}"
            continue
        result = m.get_current_df()
        assert list(result.columns) == list(df.columns)
        others = [c for c in df.columns if c != column]
        pd.testing.assert_frame_equal(result[others], df[others])
        converted = result[column]
        had_na = bool(df[column].isna().any())
        assert is_target_dtype(converted.dtype, target, had_na), (column, converted.dtype)
        assert converted.isna().sum() >= (df[column].isna().sum() if target not in ("bool",) else 0)
        outcome[column] = "converted"
    refused = {column for column, result in outcome.items() if result != "converted"}
    assert refused == REFUSED[target], outcome


@pytest.mark.parametrize("column,target,values", [
    ("digits", "int64", [1, 2, 3]),
    ("digits_na", "int64", [1, 2, pd.NA]),
    ("bool", "int64", [1, 0, 1]),
    ("whole_float", "int16", [1, pd.NA, 3]),
    ("Int64", "int8", [1, pd.NA, 3]),
    ("digits_string", "float64", [1.0, np.nan, 3.0]),
    ("str", "float64", [np.nan, np.nan, np.nan]),  # texts that are no numbers become missing
    ("bool", "bool", [True, False, True]),
    ("int", "bool", [True, True, True]),
    ("dates", "datetime64[ns]", [pd.Timestamp("2021-01-01"), pd.Timestamp("2021-02-01"), pd.NaT]),
    ("durations", "timedelta64[ns]", [pd.Timedelta(days=1), pd.Timedelta(hours=2), pd.NaT]),
    ("float", "string", ["1.5", pd.NA, "3.0"]),
])
def test_converted_values(column, target, values):
    m = manager(conversion_frame())
    assert PRESET_OF[target](m, column=column).execute()
    missing_as_none = [None if pd.isna(value) else value for value in m.get_current_df()[column]]
    assert missing_as_none == [None if pd.isna(value) else value for value in values]


def test_whole_texts_and_floats_become_the_integer_type_chosen():
    # Without a downcast the integer target stays int64, and whole floats become integers too.
    df = pd.DataFrame({"small": ["1", "2"], "float": [1.0, 2.0]})
    m = manager(df)
    assert ks.ToIntegerTransformer(m, column="small").execute()
    assert ks.ToIntegerTransformer(m, column="float").execute()
    assert m.get_current_df().dtypes.astype(str).tolist() == ["int64", "int64"]
    assert m.get_current_df()["float"].tolist() == [1, 2]
    failing = ks.ToIntegerTransformer(manager(pd.DataFrame({"t": ["1", "x"]})), column="t")
    with pytest.raises(ZandoroError, match="holds values that are not numbers, e.g. 'x'"):
        failing.execute()
    cut = ks.ToIntegerTransformer(manager(pd.DataFrame({"f": [1.0, 2.7]})), column="f")
    with pytest.raises(ZandoroError, match="holds numbers with a fractional part, e.g. 2.7"):
        cut.execute()


def range_message(column, target, bounds, examples):
    return (f"Column <b>{column}</b> holds values outside the range of {target} ({bounds}), e.g. {examples}.<br>"
            "Converting them would change their values. Please choose a data type that holds them.")


def words_message(column, target, examples):
    return (f"Column <b>{column}</b> holds values that are not numbers, e.g. {examples}.<br>"
            f"Only numbers can be converted to {target}.")


def fraction_message(column, target, examples):
    return (f"Column <b>{column}</b> holds numbers with a fractional part, e.g. {examples}.<br>"
            f"They cannot be converted to {target} as they are. Please round them first, or choose Float, which "
            "keeps the fractions.")


def whole_message(column, target, examples):
    return (f"Column <b>{column}</b> holds whole numbers that {target} cannot hold exactly, e.g. {examples}.<br>"
            "Converting them would change their values. Please choose Float, which holds every whole number of up "
            "to 15 digits exactly.")


def integer_kept_message(column, target, examples):
    """Float rounds these whole numbers too: the advice is an integer type."""
    return (f"Column <b>{column}</b> holds whole numbers that {target} cannot hold exactly, e.g. {examples}.<br>"
            "Converting them would change their values. Float cannot hold all of them exactly either (it rounds "
            "whole numbers beyond 9007199254740992). Please keep them in an integer type.")


def tiny_message(column, target, examples):
    return (f"Column <b>{column}</b> holds numbers too close to 0 for {target}, e.g. {examples}.<br>Converting them "
            "would turn them into 0 or change them by more than 1 %. Please choose Float, which holds them.")


def missing_message(column, target, rows):
    return (f"Column <b>{column}</b> holds missing values, e.g. in {rows}.<br>{target} cannot hold missing "
            "values. Please drop or fill them first, or choose Integer, which keeps them.")


def written_message(column, target, examples):
    return (f"Column <b>{column}</b> holds whole numbers in a written form that {target} cannot read, e.g. "
            f"{examples}.<br>Please convert the column to Float first.")


def times_message(column, kind, target, examples):
    return (f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>They cannot be converted to {target}. "
            "Please choose Integer, which gives their whole numbers.")


def missing_times_message(column, kind, target, rows):
    return (f"Column <b>{column}</b> holds missing {kind}, e.g. in {rows}.<br>{target} cannot hold them. "
            "Please drop or fill them first.")


INT8, UINT8 = "Integer (8-bit)", "Unsigned integer (8-bit)"
DAYS = pd.to_datetime(["2021-01-01", "2021-01-02"])
DAY = "Timestamp('2021-01-01 00:00:00')"
INT64_BOUNDS = "-9223372036854775808 to 9223372036854775807"
# A cast pandas would carry out wrongly (wrap around, overflow to infinity) or fail
# on is refused before the step runs, naming the column, the target and the first
# values it cannot hold; what the target holds converts, up to its limits.
# column values, target, converted values or the message
NARROW = [
    ([300, 1, -200, 400, 500], "int8", range_message("n", INT8, "-128 to 127", "300, -200, 400")),
    ([-128, 127], "int8", [-128, 127]),
    ([127.0, -128.0], "int8", [127, -128]),
    ([127.9, -128.9], "int8", fraction_message("n", INT8, "127.9, -128.9")),  # the cast would cut them off
    ([np.inf, 1.0], "int8", range_message("n", INT8, "-128 to 127", "inf")),
    (pd.array([300, None], dtype="Int64"), "int8", range_message("n", INT8, "-128 to 127", "300")),
    (pd.Categorical([300, 1]), "int8", range_message("n", INT8, "-128 to 127", "300")),
    (["300", "1"], "int8", range_message("n", INT8, "-128 to 127", "'300'")),
    (pd.array([1, 2], dtype="int64[pyarrow]"), "uint64", [1, 2]),
    (pd.array([-1, 2], dtype="int64[pyarrow]"), "uint64", range_message(
        "n", "Unsigned integer (64-bit)", "0 to 18446744073709551615", "-1")),
    (pd.array([2 ** 64 - 1, 1], dtype="uint64[pyarrow]"), "int64", range_message("n", "Integer", INT64_BOUNDS,
                                                                                   "18446744073709551615")),
    # Examples are quoted as the user wrote them, not as numpy's scalars.
    (pd.Series([np.int64(5), np.int64(300)], dtype=object), "int8", range_message("n", INT8, "-128 to 127", "300")),
    (np.array([0.1, 1e-9], dtype="float32"), "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    (pd.Categorical(np.array([0.1, 1e-9], dtype="float32")), "float16", tiny_message("n", "Float (16-bit)",
                                                                                    "1e-09")),
    ([-2, 1], "uint8", range_message("n", UINT8, "0 to 255", "-2")),
    ([0, 255], "uint8", [0, 255]),
    ([3e10, 1.0], "int32", range_message("n", "Integer (32-bit)", "-2147483648 to 2147483647", "30000000000.0")),
    ([1e20, 1.0], "int64", range_message("n", "Integer", INT64_BOUNDS, "1e+20")),
    ([2.0 ** 63], "int64", range_message("n", "Integer", INT64_BOUNDS, "9.223372036854776e+18")),
    ([-2.0 ** 63], "int64", [-2 ** 63]),
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "int64", range_message("n", "Integer", INT64_BOUNDS,
                                                                       "18446744073709551615")),
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "uint64", [2 ** 64 - 1]),
    ([70000.0, 1.0], "float16", range_message("n", "Float (16-bit)", "-65504 to 65504", "70000.0")),
    ([65504.0, -65504.0, np.inf], "float16", [65504.0, -65504.0, np.inf]),
    ([1e39], "float32", range_message("n", "Float (32-bit)", "-3.40282e+38 to 3.40282e+38", "1e+39")),
    # Whole numbers the narrow floats would round to another number: their significant
    # bits (11 for float16, 24 for float32) are counted exactly, whatever the source.
    ([2049, 4097, 12345, 2049], "float16", whole_message("n", "Float (16-bit)", "2049, 4097, 12345")),
    ([2048, -2048, 65504, 0], "float16", [2048, -2048, 65504, 0]),
    ([0.1, 1.5], "float16", [0.0999755859375, 1.5]),  # fractions keep fewer digits by design
    ([16_777_217, 16_777_216], "float32", whole_message("n", "Float (32-bit)", "16777217")),
    ([-16_777_217, 5], "float32", whole_message("n", "Float (32-bit)", "-16777217")),
    ([16_777_216, -16_777_216, 0], "float32", [16_777_216, -16_777_216, 0]),  # the edge of the one-pass check
    (pd.array([16_777_217, None], dtype="Int64"), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    (pd.array([None, None], dtype="Int64"), "float16", [None, None]),
    (pd.Series([2 ** 24 + 1], dtype="uint32"), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    # Floats that are all whole within +-2^53 are a count or a code stored as
    # floats: judged like integers.  With a fraction, or beyond 2^53, floats are
    # judged as floats: rounding to the nearest float of the target is accepted (as
    # for 0.1), also for large ones, which are no counted whole numbers.
    ([2049.0, 1.0], "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    ([2049.5, 1.0], "float16", [2050.0, 1.0]),
    ([1_600_000_001.0], "float32", whole_message("n", "Float (32-bit)", "1600000001.0")),
    ([20210105.0, np.nan], "float32", whole_message("n", "Float (32-bit)", "20210105.0")),
    (pd.array([1.0, None, 16_777_217.0], dtype="Float64"), "float32", whole_message("n", "Float (32-bit)",
                                                                                     "16777217.0")),
    (pd.Categorical([2049.0, None, 1.0]), "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    (pd.Series([2049.0, None], dtype=object), "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    (["2049.0", "1"], "float16", whole_message("n", "Float (16-bit)", "'2049.0'")),
    (np.array([2049.0, 1.0], dtype="float32"), "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    (pd.array([2049, 2], dtype="int64[pyarrow]"), "float16", whole_message("n", "Float (16-bit)", "2049")),
    ([6.02214076e23, 1.5], "float32", [float(np.float32(6.02214076e23)), 1.5]),
    ([1e20], "float32", [float(np.float32(1e20))]),
    ([3.4e38, -3.4e38], "float32", [float(np.float32(3.4e38)), float(np.float32(-3.4e38))]),
    (["1e20", "2.5"], "float32", [float(np.float32(1e20)), 2.5]),
    (pd.Series([1e20, 7], dtype=object), "float32", [float(np.float32(1e20)), 7.0]),
    ([1e20, 1.5], "float16", range_message("n", "Float (16-bit)", "-65504 to 65504", "1e+20")),
    (np.array([2049, 0.1], dtype="float32"), "float16", [2048.0, float(np.float16(np.float32(0.1)))]),
    (np.array([2048, 0.5], dtype="float16"), "float32", [2048.0, 0.5]),
    # Whole numbers beyond what Float holds exactly (2^53): read exactly from
    # every source, refused with the advice to keep an integer type.
    (pd.Series([2 ** 63 - 1], dtype="int64"), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                              "9223372036854775807")),
    (pd.Series([-2 ** 63, 2 ** 40], dtype="int64"), "float32", [-2 ** 63, 2 ** 40]),  # powers of two are exact
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                               "18446744073709551615")),
    (pd.Series([9007199254740993, 5], dtype=object), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                                    "9007199254740993")),
    (["9007199254740993", "5"], "float32", integer_kept_message("n", "Float (32-bit)", "'9007199254740993'")),
    (pd.array([" -9007199254740993", None], dtype="string"), "float32", integer_kept_message(
        "n", "Float (32-bit)", "' -9007199254740993'")),
    (pd.Series([2 ** 70 + 1, 1.5], dtype=object), "float32", integer_kept_message("n", "Float (32-bit)",
                                                                                  "1180591620717411303425")),
    (pd.Series([2 ** 70, 1], dtype=object), "float32", [2.0 ** 70, 1.0]),
    (pd.Series([16_777_217, 9007199254740993], dtype=object), "float32", integer_kept_message(
        "n", "Float (32-bit)", "16777217, 9007199254740993")),
    (["9007199254740993"], "float64", [9007199254740992.0]),  # Float is the user's choice of an approximate type
    (["16777217", "1.5"], "float32", whole_message("n", "Float (32-bit)", "'16777217'")),
    (pd.Series([16_777_217, 1.5], dtype=object), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    (pd.Categorical([4097, 1]), "float16", whole_message("n", "Float (16-bit)", "4097")),
    (pd.Categorical(["4097", "1", None]), "float16", whole_message("n", "Float (16-bit)", "'4097'")),
    (pd.Categorical(["4097.0", "1e-9"]), "float16", tiny_message("n", "Float (16-bit)", "'1e-9'")),
    # A nonzero number the narrow floats turn into 0, or into a far-off subnormal
    # number, is refused; a subnormal number within 1 % converts.
    ([1e-9, 1.0, 0.0], "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    ([1e-7, -1e-7, 1.0], "float16", tiny_message("n", "Float (16-bit)", "1e-07, -1e-07")),
    ([3e-5, 0.0, -0.0, np.nan, np.inf], "float16", [float(np.float16(3e-5)), 0.0, 0.0, None, np.inf]),
    ([1e-50, 1.0], "float32", tiny_message("n", "Float (32-bit)", "1e-50")),
    ([1e-40, 1.0], "float32", [float(np.float32(1e-40)), 1.0]),  # subnormal, 0.0004 % off
    ([1e-45, -1.0], "float32", tiny_message("n", "Float (32-bit)", "1e-45")),  # the least subnormal is 1.4e-45
    ([6e-5, -6e-5], "float16", [float(np.float16(6e-5)), float(np.float16(-6e-5))]),  # just below the normals
    (["1e-50", "2"], "float32", tiny_message("n", "Float (32-bit)", "'1e-50'")),
    (pd.array([1e-9, None], dtype="Float64"), "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    # Texts the float casts read as missing values are missing values for every float type.
    (["nan", "1"], "float32", [None, 1.0]),
    (pd.Series([1, pd.NA, "2.5", None, "nan"], dtype=object), "float32", [1.0, None, 2.5, None, None]),
    (pd.Series([pd.NA, 1], dtype=object), "float16", [None, 1.0]),
    (["nan", "1"], "float64", [None, 1.0]),
    ([" NaN", "-nan", "2.5", None], "float16", [None, None, 2.5, None]),
    (pd.Series(["nan", 1.5], dtype=object), "float32", [None, 1.5]),
    (pd.array(["NAN", "3"], dtype="string"), "float16", [None, 3.0]),
    (pd.Series(["nan", "x", "nan", "y"], dtype=object), "float16", words_message("n", "Float (16-bit)", "'x', 'y'")),
    # Number texts have one reading for every target, pandas' own: what it does not
    # read as a number (an underscore, digits of another script) is none for any.
    (["1_000", "2"], "int64", words_message("n", "Integer", "'1_000'")),
    (["1_000", None], "int32", words_message("n", "Integer (32-bit)", "'1_000'")),
    (["1_000", "2"], "float32", words_message("n", "Float (32-bit)", "'1_000'")),
    (pd.Categorical(["1_000", "2"]), "float16", words_message("n", "Float (16-bit)", "'1_000'")),
    (["1_000", "2"], "float64", [None, 2.0]),  # Float coerces what is no number, by design
    (["\u0661\u0662", "2"], "int64", words_message("n", "Integer", "'\u0661\u0662'")),
    (pd.Series(["\uff11\uff12", 2], dtype=object), "float32", words_message("n", "Float (32-bit)",
                                                                             "'\uff11\uff12'")),
    (pd.array(["\u0661\u0662", None], dtype="string"), "int16", words_message("n", "Integer (16-bit)",
                                                                               "'\u0661\u0662'")),
    (["a", "1", None, "b", "c", "d"], "int64", words_message("n", "Integer", "'a', 'b', 'c'")),
    # Each value is named once.
    (["Male", "Male", "Male", "Male", "Female"], "int64", words_message("n", "Integer", "'Male', 'Female'")),
    ([300, 300, 300, -200, 300], "int8", range_message("n", INT8, "-128 to 127", "300, -200")),
    (["x", "2"], "int16", words_message("n", "Integer (16-bit)", "'x'")),
    (pd.Series(["1", "seven"], dtype=object), "uint32", words_message("n", "Unsigned integer (32-bit)", "'seven'")),
    (["x", None], "float32", words_message("n", "Float (32-bit)", "'x'")),
    (["1", None, "3"], "int8", [1, None, 3]),
    (["nan", "1"], "int8", words_message("n", INT8, "'nan'")),  # read as a missing float, yet the cast fails on it
    (["9223372036854775807", "-9223372036854775808"], "int64", [2 ** 63 - 1, -2 ** 63]),  # beyond a float's precision
    # No integer type takes a fraction as it is, from any source: the casts would
    # cut it off (plain floats, the nullable float types, texts that Integer reads
    # as numbers) or fail on it.
    ([1.5, np.nan, 2.0], "int8", fraction_message("n", INT8, "1.5")),
    ([1.5, np.nan, 2.25, 3.75, 4.5], "int64", fraction_message("n", "Integer", "1.5, 2.25, 3.75")),
    (np.array([0.5, np.nan], dtype="float32"), "int16", fraction_message("n", "Integer (16-bit)", "0.5")),
    (pd.Series([1, None, 2.5], dtype=object), "int32", fraction_message("n", "Integer (32-bit)", "2.5")),
    (pd.Categorical([1.5, None, 2.0]), "int8", fraction_message("n", INT8, "1.5")),
    (["1.5", None, "2"], "int8", fraction_message("n", INT8, "'1.5'")),
    (["1.5", "2"], "uint16", fraction_message("n", "Unsigned integer (16-bit)", "'1.5'")),
    (pd.Series([2, "2.5"], dtype=object), "int8", fraction_message("n", INT8, "'2.5'")),
    ([1.0, np.nan, 2.0], "int8", [1, None, 2]),
    (pd.array([1.5, None, 2.0], dtype="Float64"), "int8", fraction_message("n", INT8, "1.5")),
    (pd.array([1.0, None, 2.5], dtype="Float64"), "int64", fraction_message("n", "Integer", "2.5")),
    (pd.array([1.0, None, 2.5], dtype="Float64"), "int32", fraction_message("n", "Integer (32-bit)", "2.5")),
    (pd.array([1.0, None, 2.5], dtype="Float64"), "int16", fraction_message("n", "Integer (16-bit)", "2.5")),
    (pd.array([1.0, None, 2.0], dtype="Float64"), "int64", [1, None, 2]),
    ([1.5, 2.75], "int8", fraction_message("n", INT8, "1.5, 2.75")),
    ([1.5, 2.75], "int64", fraction_message("n", "Integer", "1.5, 2.75")),
    (pd.Series([1, 2.5], dtype=object), "int16", fraction_message("n", "Integer (16-bit)", "2.5")),
    (["2.5", "3"], "int64", fraction_message("n", "Integer", "'2.5'")),
    (["1.5"], "int64", fraction_message("n", "Integer", "'1.5'")),
    (pd.array(["1", "1.5"], dtype="string"), "int64", fraction_message("n", "Integer", "'1.5'")),
    # Unsigned types hold no missing value: the rows are named.
    ([1.0, np.nan, 2.0], "uint8", missing_message("n", UINT8, "row 1")),
    (pd.array([1, None, None, None, 5], dtype="Int64"), "uint32",
     missing_message("n", "Unsigned integer (32-bit)", "rows 1, 2, 3")),
    (pd.array([True, None], dtype="boolean"), "uint8", missing_message("n", UINT8, "row 1")),
    (pd.Series([None, None], dtype=object), "uint64", missing_message("n", "Unsigned integer (64-bit)", "rows 0, 1")),
    (["1", None], "uint16", missing_message("n", "Unsigned integer (16-bit)", "row 1")),
    ([1.5, 2.75], "uint8", fraction_message("n", UINT8, "1.5, 2.75")),
    # Texts the integer cast cannot read although they are whole numbers; with
    # missing values the nullable types read text columns more strictly.
    (["1.0", None, "1e3"], "int64", written_message("n", "Integer", "'1.0', '1e3'")),
    (pd.array(["1.0", None], dtype="string"), "int16", written_message("n", "Integer (16-bit)", "'1.0'")),
    (["1e2", "2"], "int16", written_message("n", "Integer (16-bit)", "'1e2'")),
    (["+1", None], "int8", written_message("n", INT8, "'+1'")),
    (pd.Categorical(["1.0", "2", None]), "int8", written_message("n", INT8, "'1.0'")),
    (pd.Series(["1.0", 2, None], dtype=object), "int32", written_message("n", "Integer (32-bit)", "'1.0'")),
    (["1e2", "2"], "uint8", written_message("n", UINT8, "'1e2'")),
    (["-1", None, "01"], "int8", [-1, None, 1]),
    ([" 1", "+2"], "int8", [1, 2]),
    (pd.Series([" 1", "+2", None], dtype=object), "int8", [1, 2, None]),
    # Dates, times and durations become numbers as Integer only, and only without missing values.
    (DAYS, "int64", [1609459200000000, 1609545600000000]),
    (DAYS, "int32", times_message("n", "dates and times", "Integer (32-bit)", f"{DAY}, "
                                  "Timestamp('2021-01-02 00:00:00')")),
    (DAYS.tz_localize("UTC"), "int16", times_message(
        "n", "dates and times", "Integer (16-bit)",
        "Timestamp('2021-01-01 00:00:00+0000', tz='UTC'), "
        "Timestamp('2021-01-02 00:00:00+0000', tz='UTC')")),
    (DAYS[:1], "uint64", times_message("n", "dates and times", "Unsigned integer (64-bit)", DAY)),
    (DAYS[:1], "float32", times_message("n", "dates and times", "Float (32-bit)", DAY)),
    (pd.to_timedelta(["1D", None]), "float64", times_message("n", "durations", "Float",
                                                            "Timedelta('1 days 00:00:00')")),
    (pd.to_timedelta([None]), "float16", times_message("n", "durations", "Float (16-bit)", "NaT")),
    (pd.to_datetime(["2021-01-01", None]), "int64", missing_times_message("n", "dates and times", "Integer", "row 1")),
    (pd.to_timedelta([None, "1D"]), "uint8", missing_times_message("n", "durations", UINT8, "row 0")),
]


@pytest.mark.parametrize("values, target, outcome", NARROW)
def test_values_a_narrow_type_cannot_hold_are_refused_before_the_step_runs(values, target, outcome):
    df = pd.DataFrame({"n": values, "other": range(len(values))})
    m = manager(df)
    form = PRESET_OF[target](m, column="n")
    result = converted_or_refused(form, outcome)
    if result is not None:
        assert str(result["n"].dtype).lower() == target
        pd.testing.assert_series_equal(result["other"], df["other"])


# Float columns for the narrow float types: all whole within +-2^53 (with a
# missing value or not) they are judged like integers, and a whole number the
# target would change is refused; with a fraction, or beyond 2^53, they are judged
# as floats, and the cast's rounding is accepted.  "pandas" stands for the cast's
# own result, which the step must give.
NARROW_FLOAT_COLUMNS = [
    # values, target, outcome
    ([2049.0, 3.0], "float16", whole_message("n", "Float (16-bit)", "2049.0")),
    ([2049.0, np.nan, -4097.0], "float16", whole_message("n", "Float (16-bit)", "2049.0, -4097.0")),
    ([2048.0, np.nan, -65504.0], "float16", "pandas"),
    ([2049.0, 0.5], "float16", "pandas"),
    ([2049.0, 2.0 ** 60], "float16", range_message("n", "Float (16-bit)", "-65504 to 65504", "1.152921504606847e+18")),
    ([16_777_217.0, 3.0], "float32", whole_message("n", "Float (32-bit)", "16777217.0")),
    ([16_777_217.0, np.nan], "float32", whole_message("n", "Float (32-bit)", "16777217.0")),
    ([16_777_217.0, 2.0 ** 53, -(2.0 ** 53)], "float32", whole_message("n", "Float (32-bit)", "16777217.0")),
    ([16_777_216.0, np.nan, 2.0 ** 53], "float32", "pandas"),
    ([16_777_217.0, 0.5], "float32", "pandas"),
    ([16_777_217.0, 2.0 ** 54], "float32", "pandas"),
    ([16_777_217.0, np.inf], "float32", "pandas"),
    ([1e20, 6.02214076e23], "float32", "pandas"),
]


@pytest.mark.parametrize("values, target, outcome", NARROW_FLOAT_COLUMNS)
def test_float_columns_of_whole_numbers_are_judged_like_integers(values, target, outcome):
    df = pd.DataFrame({"n": values})
    expected = df["n"].astype(target) if outcome == "pandas" else None
    if expected is not None:
        outcome = [None if pd.isna(v) else float(v) for v in expected]
    result = converted_or_refused(PRESET_OF[target](manager(df), column="n"), outcome)
    if result is not None:
        pd.testing.assert_series_equal(result["n"], expected)


@pytest.mark.parametrize("block, target, outcome", [
    (np.array([[1.0, 1e-9], [2.0, 3.0], [1e-9, 4.0]]), "float16", tiny_message("n", "Float (16-bit)", "1e-09")),
    (np.array([[1.0, 1e20], [2.0, 3.0], [1e20, 4.0]]), "float16",
     range_message("n", "Float (16-bit)", "-65504 to 65504", "1e+20")),
    (np.array([[1, 16_777_217], [2, 3], [16_777_217, 4]]), "float32", whole_message("n", "Float (32-bit)",
                                                                                     "16777217")),
    (np.array([[1, 16_777_217], [2, 3], [-4, 4]]), "float32", [1.0, 2.0, -4.0]),
])
def test_a_column_inside_a_block_of_the_frame_is_judged_by_its_own_values(block, target, outcome):
    # The column is a strided view of one block that holds both columns.
    df = pd.DataFrame(block, columns=["n", "other"], copy=False)
    assert not df["n"].to_numpy().flags.c_contiguous
    converted_or_refused(PRESET_OF[target](manager(df), column="n"), outcome)


# Long columns are judged block by block on their buffer, and a refusal names
# the first refused rows without a mask over the column: the examples are the
# first rows concerned, in order, wherever the blocks begin and end; the advice
# still sees a value far down the column.
LONG = 3 * 4096 + 100


def long_column(fill, at, dtype=None):
    """A column of LONG values ``fill`` with the values of ``at`` (row: value) set."""
    values = np.full(LONG, fill, dtype=dtype or np.asarray([fill]).dtype)
    values = values.astype(object) if dtype == object else values
    for row, value in at.items():
        values[row] = value
    return values


@pytest.mark.parametrize("values, target, outcome", [
    # whole numbers as int64: the first refused rows sit at the end of a block and the start of the next
    (long_column(3, {4095: 16_777_219, 4096: 16_777_217, 9000: 16_777_221}), "float32",
     whole_message("n", "Float (32-bit)", "16777219, 16777217, 16777221")),
    (long_column(3, {LONG - 1: 16_777_217}), "float32", whole_message("n", "Float (32-bit)", "16777217")),
    (long_column(3, {5: 2049, 4100: 2049, 8191: 4097, 8192: 2049, 12000: 8193}), "float16",
     whole_message("n", "Float (16-bit)", "2049, 4097, 8193")),
    # more than a thousand refused rows before the one that Float cannot hold either
    (long_column(16_777_217, {LONG - 1: 2 ** 60 + 1}), "float32",
     integer_kept_message("n", "Float (32-bit)", "16777217")),
    (long_column(16_777_217, {LONG - 1: -2 ** 63, 7: 5}), "float32",
     whole_message("n", "Float (32-bit)", "16777217")),  # -2^63 is a power of two: exact in every float type
    (long_column(2 ** 64 - 1, {0: 1}, dtype="uint64"), "float32",
     integer_kept_message("n", "Float (32-bit)", "18446744073709551615")),
    (pd.array(long_column(None, {4097: 16_777_217, 6000: 3}, dtype=object), dtype="Int64"), "float32",
     whole_message("n", "Float (32-bit)", "16777217")),
    (long_column(-16_777_216, {}), "float32", [-16_777_216.0] * LONG),
    # whole numbers stored as floats (with missing values)
    (long_column(np.nan, {0: 3.0, 4095: 16_777_217.0, 4096: -16_777_219.0, 12287: 16_777_221.0}), "float32",
     whole_message("n", "Float (32-bit)", "16777217.0, -16777219.0, 16777221.0")),
    (long_column(2.0, {9000: 4097.0}), "float16", whole_message("n", "Float (16-bit)", "4097.0")),
    (long_column(2.0, {9000: 4097.0, 12000: 0.5}), "float16", "pandas"),  # a fraction: judged as floats
    (long_column(2.0, {9000: 70000.0}), "float16", range_message("n", "Float (16-bit)", "-65504 to 65504",
                                                                  "70000.0")),
    (long_column(2.0, {3: 4096.0, 9000: 65504.0, 9001: np.inf}), "float16", "pandas"),
])
def test_a_refusal_names_the_first_refused_rows_of_a_long_column(values, target, outcome):
    df = pd.DataFrame({"n": values})
    expected = df["n"].astype(target) if outcome == "pandas" else None
    if expected is not None:
        outcome = [None if pd.isna(v) else float(v) for v in expected]
    result = converted_or_refused(PRESET_OF[target](manager(df), column="n"), outcome)
    if expected is not None:
        pd.testing.assert_series_equal(result["n"], expected)


@pytest.mark.parametrize("column, outcome", [
    ([1.0, 16_777_217.0], whole_message("n", "Float (32-bit)", "16777217.0")),
    ([1, 16_777_219], whole_message("n", "Float (32-bit)", "16777219")),
])
def test_a_long_column_inside_a_block_of_the_frame_names_its_own_first_refused_rows(column, outcome):
    # The column is a strided view of one block that holds both columns.
    block = np.zeros((LONG, 2), dtype=np.asarray(column).dtype)
    block[:, 1] = column[1]  # the other column is refused everywhere
    block[[4095, 4096, 9000], 0] = column[1]
    df = pd.DataFrame(block, columns=["n", "other"], copy=False)
    assert not df["n"].to_numpy().flags.c_contiguous
    form = ks.ToFloat32Transformer(manager(df), column="n")
    with pytest.raises(ZandoroError) as refused:
        form.is_valid_transformation()
    assert str(refused.value) == outcome
    assert ks.ToFloat32Transformer(manager(df.assign(n=0 * df["n"])), column="n").is_valid_transformation()


def converted_or_refused(form, outcome):
    """The frame after the form converted column ``n`` to the values ``outcome``; or,
    where ``outcome`` is a message, None once the form refused with it, raised and
    shown, recording nothing."""
    m = form.framekeeper
    if refused_as(form, outcome):
        assert form.result is None
        form.outlet = FakeOutlet()
        assert form.execute() is False and m.transformations == []
        return None
    assert form.execute()
    result = m.get_current_df()
    assert [None if pd.isna(v) else v for v in result["n"]] == outcome
    return result


def unread_dates_message(column, examples):
    return (f"Column <b>{column}</b> holds values that cannot be read as dates and times, e.g. {examples}.<br>"
            "Without a format, every value is read in the format of the first one. Please type the format of the "
            "dates, or drop or fix these values first.")


def format_message(column, form, examples):
    return (f"Column <b>{column}</b> holds values that do not match the format <b>{form}</b>, e.g. {examples}.<br>"
            "Please type the format of the dates, or drop or fix these values first.")


def unread_durations_message(column, examples):
    return (f"Column <b>{column}</b> holds values that cannot be read as durations, e.g. {examples}.<br>"
            "Only durations such as '1 day' or '02:30:00' can be converted to Timedelta.")


def kind_message(column, kind, target, examples):
    return f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>They cannot be converted to {target}."


def failed_message(column, target, reason):
    return f"Column <b>{column}</b> cannot be converted to {target}: {reason}"


def whole_dates_message(column, examples, yyyymmdd, kind="whole numbers"):
    """``yyyymmdd``: True offers the format, "Integer" first a conversion to Integer, False asks for a format."""
    advice = {
        True: "They read as dates written yyyymmdd: please type the format <b>%Y%m%d</b>.",
        "Integer": "They read as dates written yyyymmdd: please convert the column to Integer first, then to "
                   "Datetime with the format <b>%Y%m%d</b>.",
        False: "Please type the format of the dates they write (such as <b>%Y%m%d</b> or <b>%Y</b>); numbers of "
               "seconds or days since a date need pd.to_datetime with their unit, in your own code.",
    }[yyyymmdd]
    return (f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>Without a format, Datetime would read "
            f"them as nanoseconds since 1970-01-01. {advice}")


def numbers_timed_message(column, examples, code=None):
    """``code``: the advised code, by default the one for a column of numbers; "" where none runs."""
    head = (f"Column <b>{column}</b> holds numbers, e.g. {examples}.<br>Timedelta would read them as nanoseconds, "
            "and this form has no unit. Please convert them in your own code with ")
    if code == "":
        return head + "pd.to_timedelta and their unit (unit='s', 'min', 'h' or 'D')."
    code = code or f"pd.to_timedelta(df[{column!r}], unit='s')"
    return head + f"their unit, such as <b>{code}</b> (or 'min', 'h', 'D')."


def float16_categories_message(column, examples):
    return (f"Column <b>{column}</b> holds Float (16-bit) numbers, e.g. {examples}.<br>They cannot be converted to "
            "Categorical/Factor directly. Please convert the column to Float (32-bit) first, which holds them "
            "exactly.")


DAYS_1958 = [pd.Timestamp("1958-03-29"), pd.Timestamp("1958-04-05")]


# The other targets refuse what pandas cannot convert (or would silently make
# missing) with the form's own message too, naming the first values or rows.
# column values, target, format typed, converted values or the message
NOT_READABLE = [
    (["a", "2021-01-01", "b"], "datetime64[ns]", "", unread_dates_message("n", "'a', 'b'")),
    (["2021-01-01", "01/02/2021", None], "datetime64[ns]", "", unread_dates_message("n", "'01/02/2021'")),
    (pd.Categorical(["2021-01-01", "x"]), "datetime64[ns]", "", unread_dates_message("n", "'x'")),
    (pd.Series([[1], "2021-01-01"], dtype=object), "datetime64[ns]", "", unread_dates_message("n", "[1]")),
    (["01.02.2021", "2021-01-01"], "datetime64[ns]", "%d.%m.%Y", format_message("n", "%d.%m.%Y", "'2021-01-01'")),
    (["<b>1</b>"], "datetime64[ns]", "<%d>", format_message("n", "&lt;%d&gt;", "'&lt;b&gt;1&lt;/b&gt;'")),
    (["01.02.2021", "NaT", "", None], "datetime64[ns]", "%d.%m.%Y", [pd.Timestamp("2021-02-01"), None, None, None]),
    (["2021-01-01", "nan"], "datetime64[ns]", "", [pd.Timestamp("2021-01-01"), None]),
    # Numbers become dates only with a format, whatever holds them, whole or not:
    # without one they would be nanoseconds since 1970.
    ([1e20, 1.0], "datetime64[ns]", "", whole_dates_message("n", "1e+20, 1.0", yyyymmdd=False)),
    ([np.inf, np.nan, 1.0], "datetime64[ns]", "", whole_dates_message("n", "inf, 1.0", False, kind="numbers")),
    ([1.5, 2.0], "datetime64[ns]", "", whole_dates_message("n", "1.5, 2.0", yyyymmdd=False, kind="numbers")),
    ([20210105.0, 20221231.5], "datetime64[ns]", "", whole_dates_message("n", "20210105.0, 20221231.5", False,
                                                                        kind="numbers")),
    ([20210105.0, 20221231.5], "datetime64[ns]", "%Y%m%d", (
        "Column <b>n</b> holds numbers that are not whole, e.g. 20221231.5.<br>A format reads the dates that "
        "whole numbers write (19580329 with %Y%m%d). Please round them first.")),
    (pd.Series([19310101.0, 19320101.0], dtype=object), "datetime64[ns]", "", whole_dates_message(
        "n", "19310101.0, 19320101.0", yyyymmdd="Integer")),
    (pd.Series([19310101, None, 19320101], dtype=object), "datetime64[ns]", "", whole_dates_message(
        "n", "19310101, 19320101", yyyymmdd=True)),
    (pd.Categorical([20210105.0, None, 20221231.0]), "datetime64[ns]", "", whole_dates_message(
        "n", "20210105.0, 20221231.0", yyyymmdd=True)),
    (pd.Categorical([20210105.0, None, 20221231.0]), "datetime64[ns]", "%Y%m%d",
     [pd.Timestamp("2021-01-05"), None, pd.Timestamp("2022-12-31")]),
    (pd.Categorical([20210105.5, 20221231.0]), "datetime64[ns]", "%Y%m%d", (
        "Column <b>n</b> holds numbers that are not whole, e.g. 20210105.5.<br>A format reads the dates that "
        "whole numbers write (19580329 with %Y%m%d). Please round them first.")),
    (pd.Series([True, 20210105], dtype=object), "datetime64[ns]", "", whole_dates_message(
        "n", "20210105", yyyymmdd=False)),  # %Y%m%d cannot read True
    # Whole numbers become dates only with a format: without one they would be
    # nanoseconds since 1970 (19580329 as 1970-01-01 00:00:00.019580329).
    ([19580329, 19580405, 19580412, 19580329], "datetime64[ns]", "", whole_dates_message(
        "n", "19580329, 19580405, 19580412", yyyymmdd=True)),
    ([19580329.0, np.nan, 20000229.0], "datetime64[ns]", "", whole_dates_message("n", "19580329.0, 20000229.0",
                                                                                yyyymmdd=True)),
    (pd.array([19580329, None], dtype="Int64"), "datetime64[ns]", "", whole_dates_message("n", "19580329",
                                                                                          yyyymmdd=True)),
    ([19580229, 19580329], "datetime64[ns]", "", whole_dates_message("n", "19580229, 19580329", yyyymmdd=False)),
    ([1, 2], "datetime64[ns]", "", whole_dates_message("n", "1, 2", yyyymmdd=False)),
    (pd.Series([2 ** 64 - 1], dtype="uint64"), "datetime64[ns]", "", whole_dates_message(
        "n", "18446744073709551615", yyyymmdd=False)),
    ([19580329, 19580405], "datetime64[ns]", "%Y%m%d", DAYS_1958),
    (pd.array([19580329, None, 19580405], dtype="Int64"), "datetime64[ns]", "%Y%m%d",
     [DAYS_1958[0], None, DAYS_1958[1]]),
    ([19580329.0, np.nan, 19580405.0], "datetime64[ns]", "%Y%m%d", [DAYS_1958[0], None, DAYS_1958[1]]),
    ([2021, 1958], "datetime64[ns]", "%Y", [pd.Timestamp("2021-01-01"), pd.Timestamp("1958-01-01")]),
    ([19580329, 1958], "datetime64[ns]", "%Y%m%d", format_message("n", "%Y%m%d", "1958")),
    ([19580329.5, np.nan, 1e20], "datetime64[ns]", "%Y%m%d", (
        "Column <b>n</b> holds numbers that are not whole, e.g. 19580329.5, 1e+20.<br>A format reads the dates that "
        "whole numbers write (19580329 with %Y%m%d). Please round them first.")),
    (pd.array([None, None], dtype="Int64"), "datetime64[ns]", "", [None, None]),
    (pd.Categorical([19580329, None, 19580405]), "datetime64[ns]", "", whole_dates_message(
        "n", "19580329, 19580405", yyyymmdd=True)),
    (pd.Categorical([19580329, None, 19580405]), "datetime64[ns]", "%Y%m%d", [DAYS_1958[0], None, DAYS_1958[1]]),
    (pd.Series([19580329, None, 3], dtype=object), "datetime64[ns]", "", whole_dates_message("n", "19580329, 3",
                                                                                           yyyymmdd=False)),
    (pd.Series(["1958-04-05", 19580329, None], dtype=object), "datetime64[ns]", "",
     whole_dates_message("n", "19580329", yyyymmdd=False)),  # %Y%m%d cannot read the text
    (pd.Series(["1958-04-05", True, None], dtype=object), "datetime64[ns]", "",
     unread_dates_message("n", "True")),  # a boolean is no whole number
    ([True, False], "datetime64[ns]", "", kind_message("n", "booleans", "Datetime", "True, False")),
    (pd.to_timedelta(["1D"]), "datetime64[ns]", "", kind_message("n", "durations", "Datetime",
                                                                 "Timedelta('1 days 00:00:00')")),
    (["2021-01-01 00:00+01:00", "2021-01-01 00:00+02:00"], "datetime64[ns]", "", failed_message(
        "n", "Datetime", "Mixed timezones detected. Pass utc=True in to_datetime or tz='UTC' in DatetimeIndex to "
        "convert to a common timezone.")),
    (["01.02.2021"], "datetime64[ns]", "%Q", failed_message("n", "Datetime", "'Q' is a bad directive in format "
                                                                            "'%Q'")),
    (["1 day", "abc", "2021-01-01"], "timedelta64[ns]", "", unread_durations_message("n", "'abc', '2021-01-01'")),
    (pd.Categorical(["1 day", "x"]), "timedelta64[ns]", "", unread_durations_message("n", "'x'")),
    # Numbers, and texts of plain numbers, become durations only with a unit; the
    # code advised runs on the column (texts through pandas' reading of numbers),
    # and where none does (too large for any duration, a mix with durations) the
    # message names the call and the units only.
    ([1e20, 1.0], "timedelta64[ns]", "", numbers_timed_message("n", "1e+20, 1.0", code="")),
    ([90, 120], "timedelta64[ns]", "", numbers_timed_message("n", "90, 120")),
    ([90.5, np.nan], "timedelta64[ns]", "", numbers_timed_message("n", "90.5")),
    (pd.array([90, None], dtype="Int64"), "timedelta64[ns]", "", numbers_timed_message("n", "90")),
    (["90", "120", None], "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90', '120'", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (pd.array(["90", None], dtype="string"), "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90'", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (pd.Series(["90", 120, None], dtype=object), "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90', 120", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (["1,000", "2,500", None], "timedelta64[ns]", "", numbers_timed_message(
        "n", "'1,000', '2,500'",
        code="pd.to_timedelta(pd.to_numeric(df['n'].str.replace(',', '', regex=False)), unit='s')")),
    (pd.Series(["1,000", 90], dtype=object), "timedelta64[ns]", "", numbers_timed_message("n", "'1,000', 90",
                                                                                         code="")),
    (pd.Series(["1 day", 90, "2.5"], dtype=object), "timedelta64[ns]", "", numbers_timed_message("n", "90, '2.5'",
                                                                                               code="")),
    (pd.Categorical([90, 120]), "timedelta64[ns]", "", numbers_timed_message(
        "n", "90, 120", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (pd.Categorical(["90", None]), "timedelta64[ns]", "", numbers_timed_message(
        "n", "'90'", code="pd.to_timedelta(pd.to_numeric(df['n']), unit='s')")),
    (["90s", "02:30:00", "1 days 02:00:00"], "timedelta64[ns]", "",
     [pd.Timedelta(seconds=90), pd.Timedelta(minutes=150), pd.Timedelta(hours=26)]),
    (["1 day", None, "NaT"], "timedelta64[ns]", "", [pd.Timedelta(days=1), None, None]),
    (pd.to_datetime(["2021-01-01"]), "timedelta64[ns]", "", kind_message("n", "dates and times", "Timedelta",
                                                                          "Timestamp('2021-01-01 00:00:00')")),
    (pd.array([True, None], dtype="boolean"), "timedelta64[ns]", "", kind_message("n", "booleans", "Timedelta",
                                                                                   "True")),
    # categories must be hashable
    (pd.Series([[1, 2], "a", {"k": 1}], dtype=object), "category", "", (
        "Column <b>n</b> holds values that cannot be categories, e.g. [1, 2], {'k': 1}.<br>Lists, sets and "
        "dictionaries cannot be converted to Categorical/Factor. Please convert the column to String/Text first.")),
    (pd.Series([1, "a", None], dtype=object), "category", "", [1, "a", None]),
    (np.array([1.5, 2.0, 1.5, np.nan], dtype="float16"), "category", "", float16_categories_message("n", "1.5, 2.0")),
    (np.array([np.nan], dtype="float16"), "category", "", float16_categories_message("n", "nan")),
    (pd.Series([np.float16(1.5), np.float16(2.0), None], dtype=object), "category", "",
     float16_categories_message("n", "1.5, 2.0")),
    (np.array([1.5, np.nan], dtype="float32"), "category", "", [1.5, None]),
    (pd.Series([[1], [1], [1], "a", [2]], dtype=object), "category", "", (  # each list named once
        "Column <b>n</b> holds values that cannot be categories, e.g. [1], [2].<br>Lists, sets and "
        "dictionaries cannot be converted to Categorical/Factor. Please convert the column to String/Text first.")),
]


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("values, target, string_format, outcome", NOT_READABLE)
def test_values_the_other_targets_cannot_convert_are_refused_before_the_step_runs(values, target, string_format,
                                                                                   outcome):
    df = pd.DataFrame({"n": values, "other": range(len(values))})
    m = manager(df)
    form = PRESET_OF[target](m, column="n")
    if string_format:
        form.test_set_string_format(string_format)
    result = converted_or_refused(form, outcome)
    if result is not None:
        assert is_target_dtype(result["n"].dtype, target, False)
        pd.testing.assert_series_equal(result["other"], df["other"])


# A Datetime or Timedelta step reads its column once: its check runs the step's
# own code, and the step takes that run.  Its frame is what the code the user
# keeps gives; its warnings are those of its code, from its code's line, and go
# through the user's filters; a refused step warns of nothing and keeps nothing.
@pytest.mark.parametrize("values, target, string_format, outcome", [
    (["1 day", "02:30:00", None], "timedelta64[ns]", "", "converted"),
    ([19580329, 19580405], "datetime64[ns]", "%Y%m%d", "converted"),
    (pd.Categorical([20210105.0, None]), "datetime64[ns]", "%Y%m%d", "converted"),
    (["01.02.2021", "NaT"], "datetime64[ns]", "%d.%m.%Y", "converted"),
    (["2021-01-01", "x"], "datetime64[ns]", "", unread_dates_message("n", "'x'")),
    (["01.02.2021", "2021-01-01"], "datetime64[ns]", "%d.%m.%Y", format_message("n", "%d.%m.%Y", "'2021-01-01'")),
    (["1 day", "abc"], "timedelta64[ns]", "", unread_durations_message("n", "'abc'")),
    (["1 day", "90"], "timedelta64[ns]", "", numbers_timed_message("n", "'90'", code="")),
])
@pytest.mark.parametrize("user_filter", ["always", "error"])
def test_a_time_step_reads_its_column_once_and_warns_as_its_code_does(monkeypatch, values, target, string_format,
                                                                      outcome, user_filter):
    name = "to_datetime" if target == "datetime64[ns]" else "to_timedelta"
    original = getattr(pd, name)
    calls = []

    def reading(*args, **kwargs):
        calls.append(args)
        warnings.warn("read once", UserWarning, stacklevel=2)
        return original(*args, **kwargs)

    monkeypatch.setattr(pd, name, reading)
    df = pd.DataFrame({"n": values})
    m = manager(df)
    form = PRESET_OF[target](m, column="n")
    if string_format:
        form.test_set_string_format(string_format)
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter(user_filter)
        if outcome != "converted":
            with pytest.raises(ZandoroError) as refused:
                form.execute()
            assert str(refused.value) == outcome
        elif user_filter == "error":
            with pytest.raises(UserWarning, match="read once"):  # as the step's code raises it
                form.execute()
        else:
            assert form.execute()
    assert form._step_trial is None
    if outcome != "converted" or user_filter == "error":
        assert shown == [] and m.transformations == []
        return
    assert len(calls) == 1
    assert [(str(w.message), w.category, w.filename, w.lineno) for w in shown] == [
        ("read once", UserWarning, "<zandoro step>", 1)]
    monkeypatch.undo()
    scope = run_export(m.get_code_export(), "df", df)
    pd.testing.assert_frame_equal(scope["df"], m.get_current_df())


@pytest.mark.parametrize("storage", ["pyarrow", "python"])
@pytest.mark.parametrize("values, outcome", [
    (long_column("02:30:00", {5000: "90", 6000: "7"}, dtype=object), numbers_timed_message("n", "'90', '7'", code="")),
    (["1 day", " 1_000 ", None], numbers_timed_message("n", "' 1_000 '", code="")),
    (["1 day", "\t+2.5\n", "-.5"], numbers_timed_message("n", "'\\t+2.5\\n', '-.5'", code="")),
    (["02:30:00", "1 days", "90s", None], [pd.Timedelta(minutes=150), pd.Timedelta(days=1), pd.Timedelta(seconds=90),
                                          None]),
])
def test_texts_of_plain_numbers_are_found_among_durations_in_any_text_storage(storage, values, outcome):
    df = pd.DataFrame({"n": pd.array(values, dtype=pd.StringDtype(storage))})
    form = ks.ToTimedeltaTransformer(manager(df), column="n")
    converted_or_refused(form, outcome)


# ---------------------------------------------------------------- kinds no cast keeps


def texts_truth_message(column, examples, code=None, partial=False):
    """``code``: the mapping advised, None where none is offered."""
    advice = "Please map its values to True and False in your own code"
    if code is not None:
        advice += f", such as <b>{code}</b>" + (", with its other values too" if partial else "")
    return (f"Column <b>{column}</b> holds texts, e.g. {examples}.<br>Boolean would turn every text that is not "
            f"empty into True. {advice}.")


def missing_truth_message(column, rows, becomes, code=None):
    """``becomes``: what the cast makes of them, None where they have no truth value."""
    outcome = ("They have no truth value and cannot be converted to Boolean." if becomes is None
               else f"Boolean has no missing values: they would become {becomes}.")
    advice = "Please drop or fill them first"
    if code is not None:
        numbers = " (0 as False, other numbers as True)" if code.endswith(".ne(0)") else ""
        advice += f", or keep them missing{numbers} with <b>{code}</b> in your own code"
    return f"Column <b>{column}</b> holds missing values, e.g. in {rows}.<br>{outcome} {advice}."


KEEP_NUMBERS = "df['n'].astype('Float64').ne(0)"
KEEP_BOOLEANS = "df['n'].astype('boolean')"

# Boolean keeps booleans and numbers without missing values (0 is False, every
# other number True); texts and missing values, which the cast would turn into
# True (or False, or fail on), are refused with code that runs on the column.
# values, converted values or the message
TRUTHS = [
    ([True, False], [True, False]),
    (pd.array([True, False], dtype="boolean"), [True, False]),
    ([0, 1, -2], [False, True, True]),
    ([0.0, 2.5, np.inf], [False, True, True]),
    (pd.array([0, 3], dtype="Int64"), [False, True]),
    (pd.array([0.0, 0.5], dtype="Float64"), [False, True]),
    (pd.Series([0, 1.5, True], dtype=object), [False, True, True]),
    (pd.Categorical([0, 1, 0]), [False, True, False]),
    # A CSV column True, (blank), False, True; yes/no with a blank; one text only.
    (["True", None, "False", "True"], texts_truth_message("n", "'True', 'False'",
                                                          "df['n'].map({'True': True, 'False': False})")),
    (["yes", "no", None], texts_truth_message("n", "'yes', 'no'", "df['n'].map({'yes': True, 'no': False})")),
    ([" Y", "n", "", "OFF"], texts_truth_message("n", "' Y', 'n', ''",
                                                 "df['n'].map({' Y': True, 'n': False, '': False, 'OFF': False})")),
    (pd.array(["1", "0", None], dtype="string"), texts_truth_message("n", "'1', '0'",
                                                                    "df['n'].map({'1': True, '0': False})")),
    (pd.Categorical(["t", "f", None]), texts_truth_message("n", "'t', 'f'", "df['n'].map({'t': True, 'f': False})")),
    # Texts that say neither: the first stands for True, for the user to change.
    (["Male", "Female", "Male"], texts_truth_message("n", "'Male', 'Female'",
                                                     "df['n'].map({'Male': True, 'Female': False})")),
    (["a", "b", "c", "d", "e", "f", "g"], texts_truth_message(
        "n", "'a', 'b', 'c'", "df['n'].map({'a': True, 'b': False, 'c': False, 'd': False, 'e': False, 'f': False})",
        partial=True)),
    # Texts among objects: every value is a key of the mapping, written as Python reads it.
    (pd.Series(["no", 0, 2.5, True, None], dtype=object), texts_truth_message(
        "n", "'no'", "df['n'].map({'no': False, 0: False, 2.5: True, True: True})")),
    (pd.Series([b"yes", b"no"], dtype=object), texts_truth_message(
        "n", "b'yes', b'no'", "df['n'].map({b'yes': True, b'no': False})")),
    (["it's", 'say "hi"', "<b>"], texts_truth_message(
        "n", "\"it's\", 'say \"hi\"', '&lt;b&gt;'",
        "df['n'].map({\"it's\": True, 'say \"hi\"': False, '&lt;b&gt;': False})")),
    (pd.Series(["x", [1]], dtype=object), texts_truth_message("n", "'x'")),  # a list is no key
    # Missing values: scores 5.0, 7.0, NaN, 9.0 would all be True.
    ([5.0, 7.0, np.nan, 9.0], missing_truth_message("n", "row 2", "True", KEEP_NUMBERS)),
    ([1.5, np.nan, 0.0], missing_truth_message("n", "row 1", "True", KEEP_NUMBERS)),
    (pd.array([1, None, None], dtype="Int64"), missing_truth_message("n", "rows 1, 2", None, KEEP_NUMBERS)),
    (pd.Series([1, pd.NA], dtype=object), missing_truth_message("n", "row 1", None, KEEP_NUMBERS)),
    (pd.Series([1, None], dtype=object), missing_truth_message("n", "row 1", "False", KEEP_NUMBERS)),
    (pd.Series([1, None, np.nan], dtype=object), missing_truth_message("n", "rows 1, 2", "True or False",
                                                                       KEEP_NUMBERS)),
    (pd.Categorical([0, None, 2]), missing_truth_message("n", "row 1", "True", KEEP_NUMBERS)),
    (pd.array([True, None], dtype="boolean"), missing_truth_message("n", "row 1", None, KEEP_BOOLEANS)),
    (pd.Series([True, None, False], dtype=object), missing_truth_message("n", "row 1", "False", KEEP_BOOLEANS)),
    (pd.to_datetime(["2021-01-01", None]), missing_truth_message("n", "row 1", "True")),
    (pd.Series([None, None], dtype=object), missing_truth_message("n", "rows 0, 1", "False")),
]


@pytest.mark.parametrize("values, outcome", TRUTHS)
def test_boolean_keeps_booleans_and_numbers_and_refuses_texts_and_missing_values(values, outcome):
    applied_or_refused(values, "bool", outcome)


def applied_or_refused(values, target, outcome):
    """Converts column ``n`` of a frame with ``values`` to ``target``: refused with the
    message ``outcome``, or applied to the values ``outcome`` with the exported code,
    run on the original frame, giving the window's frame."""
    df = pd.DataFrame({"n": values, "other": range(len(values))})
    session = Session(df)
    form = session.open(PRESET_OF[target], column="n")
    if refused_as(form, outcome):
        return
    result = session.apply(form)
    assert plain(result["n"]) == outcome
    pd.testing.assert_series_equal(result["other"], df["other"])


def complex_message(column, target, examples):
    return (f"Column <b>{column}</b> holds complex numbers, e.g. {examples}.<br>{target} would keep only their real "
            "parts. Please keep them as they are, or take the part you need in your own code first.")


def fractions_message(column, target, examples, advised=True):
    advice = ("Please turn them into floats in your own code first"
              + (f", such as <b>pd.to_numeric(df[{column!r}].map(float, na_action='ignore'))</b>." if advised
                 else "."))
    return (f"Column <b>{column}</b> holds fractions, e.g. {examples}.<br>{target} does not read them as numbers. "
            + advice)


def bytes_message(column, target, examples):
    return (f"Column <b>{column}</b> holds bytes, e.g. {examples}.<br>Only numbers and texts can be converted to "
            f"{target}. Please convert the column to String/Text first, which reads them as texts.")


def no_numbers_message(column, kind, target, examples, advice=""):
    return (f"Column <b>{column}</b> holds {kind}, e.g. {examples}.<br>They are no numbers and cannot be converted "
            f"to {target}.{advice}")


def objects(*values):
    return pd.Series(list(values), dtype=object)


F32, F16 = "Float (32-bit)", "Float (16-bit)"
STAMP = "Timestamp('2021-01-01 00:00:00')"
AS_DATETIME = " Please convert the column to Datetime first."

# No number target keeps part of a value or makes a missing value of it:
# complex numbers (the casts keep the real part), Fractions (pandas' reading of
# numbers makes them NaN), bytes (the text judges fail on them), and dates,
# durations, periods and intervals held as objects or in their own types.
# values, target, converted values or the message
NUMBER_KINDS = [
    (objects(1 + 2j, 3), "int64", complex_message("n", "Integer", "(1+2j)")),
    ([1 + 2j, 3], "float64", complex_message("n", "Float", "(1+2j), (3+0j)")),
    ([1 + 2j, 3], "float32", complex_message("n", F32, "(1+2j), (3+0j)")),
    ([1 + 2j, np.nan], "int8", complex_message("n", INT8, "(1+2j)")),
    ([1 + 2j, 3], "uint8", complex_message("n", UINT8, "(1+2j), (3+0j)")),
    (pd.Categorical([1 + 2j, 3]), "int16", complex_message("n", "Integer (16-bit)", "(1+2j), (3+0j)")),
    (objects(np.complex64(1j), None), "float16", complex_message("n", F16, "1j")),
    (objects(Fraction(1, 3), Fraction(5, 1)), "float64", fractions_message("n", "Float",
                                                                         "Fraction(1, 3), Fraction(5, 1)")),
    (objects(Fraction(5, 1), None, 2.5), "float32", fractions_message("n", F32, "Fraction(5, 1)")),
    (objects(Fraction(5, 1), pd.NA), "float16", fractions_message("n", F16, "Fraction(5, 1)")),
    (objects(Fraction(5, 1), 2), "int64", fractions_message("n", "Integer", "Fraction(5, 1)")),
    (objects(Fraction(5, 1), None), "int8", fractions_message("n", INT8, "Fraction(5, 1)")),
    (objects(Fraction(5, 1)), "uint32", fractions_message("n", "Unsigned integer (32-bit)", "Fraction(5, 1)")),
    (pd.Categorical([Fraction(1, 2), Fraction(3, 2)]), "float64", fractions_message(
        "n", "Float", "Fraction(1, 2), Fraction(3, 2)")),
    (objects(Fraction(1, 2), "x"), "float64", fractions_message("n", "Float", "Fraction(1, 2)", advised=False)),
    (objects(b"1", b"2"), "int64", bytes_message("n", "Integer", "b'1', b'2'")),
    (objects(b"1", None), "int32", bytes_message("n", "Integer (32-bit)", "b'1'")),
    (objects(b"1", 2), "uint16", bytes_message("n", "Unsigned integer (16-bit)", "b'1'")),
    (objects(b"1", b"2"), "uint8", bytes_message("n", UINT8, "b'1', b'2'")),
    (objects(b"1.5", "2"), "float32", bytes_message("n", F32, "b'1.5'")),
    (objects(b"1", b"2"), "float16", bytes_message("n", F16, "b'1', b'2'")),
    (objects(b"1", b"x", None), "float64", [1.0, None, None]),  # Float reads them as pandas does, as texts
    (objects(pd.Timestamp("2021-01-01"), None), "float64", no_numbers_message("n", "dates and times", "Float", STAMP,
                                                                           AS_DATETIME)),
    (objects(pd.Timestamp("2021-01-01"), 1), "int64", no_numbers_message("n", "dates and times", "Integer", STAMP,
                                                                        AS_DATETIME)),
    (objects(datetime.date(2021, 1, 1)), "float32", no_numbers_message("n", "dates and times", F32,
                                                                       "datetime.date(2021, 1, 1)", AS_DATETIME)),
    (objects(pd.Timedelta("1D"), None), "float64", no_numbers_message(
        "n", "durations", "Float", "Timedelta('1 days 00:00:00')", " Please convert the column to Timedelta first.")),
    (objects(pd.Interval(0, 1), None), "float64", no_numbers_message("n", "intervals", "Float",
                                                                     "Interval(0, 1, closed='right')")),
    (pd.interval_range(0, 2), "float64", no_numbers_message(
        "n", "intervals", "Float", "Interval(0, 1, closed='right'), Interval(1, 2, closed='right')")),
    (objects(pd.Period("2021-01", "M"), None), "float64", no_numbers_message("n", "periods", "Float",
                                                                             "Period('2021-01', 'M')")),
    (pd.period_range("2021-01", periods=2, freq="M"), "int64", no_numbers_message(
        "n", "periods", "Integer", "Period('2021-01', 'M'), Period('2021-02', 'M')")),
    (pd.period_range("2021-01", periods=2, freq="M"), "float64", no_numbers_message(
        "n", "periods", "Float", "Period('2021-01', 'M'), Period('2021-02', 'M')")),
    # Numbers among objects convert as before.
    (objects(1, 2.5, None), "float64", [1.0, 2.5, None]),
    (objects(1, 2.5, None), "float32", [1.0, 2.5, None]),
    (objects(1, None, 3), "int16", [1, None, 3]),
    (objects(decimal.Decimal("1.5"), None), "float64", [1.5, None]),
]


@pytest.mark.parametrize("values, target, outcome", NUMBER_KINDS)
def test_no_number_target_keeps_part_of_a_value_or_empties_it(values, target, outcome):
    applied_or_refused(values, target, outcome)


@pytest.mark.parametrize("values, target, via, converted", [
    (objects(b"1", b"20", None), ks.ToInteger16Transformer, ks.ToStringTransformer, [1, 20, None]),
    (objects(pd.Timestamp("1970-01-01 00:00:00.000001"), datetime.datetime(1970, 1, 1)), ks.ToIntegerTransformer,
     ks.ToDatetimeTransformer, [1, 0]),
    (objects(pd.Timedelta("1us"), datetime.timedelta(0)), ks.ToIntegerTransformer, ks.ToTimedeltaTransformer, [1, 0]),
])
def test_values_held_as_objects_become_numbers_through_the_form_the_message_names(values, target, via, converted):
    session = Session(pd.DataFrame({"n": values}))
    with pytest.raises(ZandoroError) as refused:
        session.open(target, column="n").is_valid_transformation()
    name = ks.DTYPE_TRANSFORMATION[via.target_dtype]["name"]
    assert f"Please convert the column to {name} first" in str(refused.value)
    session.apply(session.open(via, column="n"))
    assert plain(session.apply(session.open(target, column="n"))["n"]) == converted


INTEGER_TARGETS = ["int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8"]
BEYOND_FLOATS = str(2**53 + 1)  # the first whole number that float64 rounds

# Objects mixing numbers, booleans and texts of whole numbers, with and without
# missing values (None, NaN, pd.NA): pandas' nullable integer cast refuses texts
# next to other values, so these once failed with a raw trace.  Every integer
# target converts them (booleans as 1 and 0); the unsigned ones refuse missing
# values as before.  values, converted values
MIXES = [
    (objects(1, None, "3"), [1, None, 3]),
    (objects(1, np.nan, "3"), [1, None, 3]),
    (objects(1, pd.NA, "3"), [1, None, 3]),
    (objects(1.0, None, "3"), [1, None, 3]),
    (objects(True, None, "3", False), [1, None, 3, 0]),
    (objects(np.int64(1), None, np.str_("30"), " 4 ", "+5"), [1, None, 30, 4, 5]),
    (objects(np.float32(2), decimal.Decimal(3), None, "4"), [2, 3, None, 4]),
    (objects("1", None, 2), [1, None, 2]),
    (objects(True, None, 2), [1, None, 2]),
    (objects(1, "3"), [1, 3]),
    (objects(1.0, "3"), [1, 3]),
    (objects(True, "3"), [1, 3]),
    (objects(True, 2), [1, 2]),
    (objects(False, 2.0, "3"), [0, 2, 3]),
]


@pytest.mark.parametrize("target", INTEGER_TARGETS)
@pytest.mark.parametrize("values, converted", MIXES)
def test_numbers_booleans_and_texts_among_objects_become_every_integer_type(values, converted, target):
    name = ks.DTYPE_TRANSFORMATION[target]["name"]
    missing = [row for row, value in enumerate(values) if pd.isna(value)]
    if missing and target.startswith("u"):
        applied_or_refused(values, target, missing_message("n", name, f"row {missing[0]}"))
        return
    session = Session(pd.DataFrame({"n": values, "other": range(len(values))}))
    result = session.apply(session.open(PRESET_OF[target], column="n"))
    assert plain(result["n"]) == converted
    assert str(result["n"].dtype).lower() == target


def beyond_floats_message(column, target, examples, among):
    return (f"Column <b>{column}</b> holds whole numbers beyond 9007199254740992, e.g. {examples}{among}.<br>{target} "
            "would read them all as floats here, which round such whole numbers. Please write every value as a whole "
            "number or a text of its digits first.")


def nat_message(column, target, rows, advised=True):
    advice = (f"such as <b>df[{column!r}].where(df[{column!r}].notna(), None)</b> in your own code." if advised
              else "(None) first.")
    return (f"Column <b>{column}</b> holds NaT, the missing value of dates and durations, e.g. in {rows}.<br>{target} "
            f"keeps only missing numbers. Please make them missing numbers {'first, ' if advised else ''}{advice}")


# Whole numbers are read exactly, never through float64: a float (or a Decimal)
# among the values makes pandas read them all as floats, so a whole number
# beyond 2^53 next to one is refused (a float there is what it is).  NaT among
# objects is no missing number for the nullable integer types.
# values, target, converted values or the message
MIXED_EDGES = [
    (objects(1, None, BEYOND_FLOATS), "int64", [1, None, 2**53 + 1]),
    (objects(2**62 + 1, np.nan, "3"), "int64", [2**62 + 1, None, 3]),
    (objects(True, BEYOND_FLOATS), "int64", [1, 2**53 + 1]),
    (objects(1, None, str(-2**63)), "int64", [1, None, -2**63]),
    (objects(2.0**60, None, "3"), "int64", [2**60, None, 3]),
    (objects(2.0**60, 3), "int64", [2**60, 3]),
    (objects(1.0, None, BEYOND_FLOATS), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS),
                                                                         " among 1.0")),
    (objects(1.0, BEYOND_FLOATS), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS), " among 1.0")),
    (objects(1.0, 2**53 + 1), "int64", beyond_floats_message("n", "Integer", BEYOND_FLOATS, " among 1.0")),
    (objects(decimal.Decimal(2**53 + 1), 1), "int64", beyond_floats_message(
        "n", "Integer", "Decimal('9007199254740993')", "")),
    (objects(1.0, BEYOND_FLOATS), "uint64", [1, 2**53 + 1]),  # cast value by value
    (pd.Categorical([1, "3", None]), "int16", [1, 3, None]),
    (pd.Categorical([True, BEYOND_FLOATS, None]), "int64", [1, 2**53 + 1, None]),
    (pd.Categorical([1.0, BEYOND_FLOATS]), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS),
                                                                            " among 1.0")),
    (objects(1, None, "300"), "int8", range_message("n", INT8, "-128 to 127", "'300'")),
    (objects(1, None, "1.0"), "int16", written_message("n", "Integer (16-bit)", "'1.0'")),
    (objects(1, pd.NaT, "3"), "int16", nat_message("n", "Integer (16-bit)", "row 1")),
    (objects(1, pd.NaT, 3), "int64", nat_message("n", "Integer", "row 1")),
    (objects("1", np.datetime64("NaT"), None), "int32", nat_message("n", "Integer (32-bit)", "row 1")),
    (objects(1, np.timedelta64("NaT"), 3), "uint8", missing_message("n", UINT8, "row 1")),
    (objects(1, pd.NaT, 3), "float64", [1.0, None, 3.0]),
]


@pytest.mark.parametrize("values, target, outcome", MIXED_EDGES)
def test_mixed_objects_become_integers_exactly_or_are_refused(values, target, outcome):
    applied_or_refused(values, target, outcome)


@pytest.mark.parametrize("values, target, code", [
    (objects(1, None, "3"), "int16", "pd.to_numeric(df['n'], dtype_backend='numpy_nullable').astype('Int16')"),
    (objects(True, np.nan, "3"), "int64", "pd.to_numeric(df['n'], dtype_backend='numpy_nullable').astype('Int64')"),
    (pd.Categorical([1, "3", None]), "int32", "pd.to_numeric(df['n'], dtype_backend='numpy_nullable').astype('Int32')"),
    # What converted before keeps its code.
    (objects(1, None, 3), "int16", "df['n'].astype('Int16')"),
    (objects("1", None, "3"), "int8", "df['n'].astype('Int8')"),
    (objects(True, None, 2), "int64", "df['n'].astype('Int64')"),
    (objects(1, "3"), "int32", "df['n'].astype('int32')"),
    (objects(1, "3"), "int64", "pd.to_numeric(df['n'], errors='coerce').astype('int64')"),
    (objects(1, "3"), "uint16", "df['n'].astype('uint16')"),
])
def test_only_texts_among_numbers_with_missing_values_change_the_code(values, target, code):
    session = Session(pd.DataFrame({"n": values}))
    session.apply(session.open(PRESET_OF[target], column="n"))
    assert f"df['n'] = {code}" in session.manager.get_code_export().splitlines()


def test_the_chooser_writes_the_reading_of_texts_among_numbers_for_each_integer_type_picked():
    session = Session(pd.DataFrame({"a": objects(1, None, "3"), "b": objects(1, None, 3)}))
    form = session.open(ks.DtypeTransformer)
    form.test_set_target_dtype("int32")
    pick(form.column_selector, "a")
    assert form.get_code() == f"{P}['a'] = pd.to_numeric({P}['a'], dtype_backend='numpy_nullable').astype('Int32')"
    form.test_set_target_dtype("float64")
    assert form.get_code() == f"{P}['a'] = pd.to_numeric({P}['a'], errors='coerce').astype('float64')"
    form.test_set_target_dtype("int8")
    assert form.get_code() == f"{P}['a'] = pd.to_numeric({P}['a'], dtype_backend='numpy_nullable').astype('Int8')"
    pick(form.column_selector, "b")
    assert form.get_code() == f"{P}['b'] = {P}['b'].astype('Int8')"
    pick(form.column_selector, "a")
    assert plain(session.apply(form)["a"]) == [1, None, 3]


@pytest.mark.parametrize("name", HOSTILE_TEXTS)
def test_texts_among_numbers_convert_under_any_column_name(name):
    session = Session(pd.DataFrame({name: objects(1, None, "3")}))
    result = session.apply(session.open(ks.ToInteger16Transformer, column=name))
    assert plain(result[name]) == [1, None, 3]
    assert f"pd.to_numeric(df[{name!r}], dtype_backend=" in session.manager.get_code_export()


@pytest.mark.parametrize("values, target, outcome", [
    (objects(1, pd.NaT, "3", None), "int16", nat_message("n", "Integer (16-bit)", "row 7")),
    (objects(1, pd.NaT, "3", None), "float64", [1.0, None, 3.0, None]),
    (objects(1, None, "3", True), "int16", [1, None, 3, 1]),
    (objects(1.0, None, BEYOND_FLOATS, "3"), "int64", beyond_floats_message("n", "Integer", repr(BEYOND_FLOATS),
                                                                            " among 1.0")),
])
def test_mixed_objects_are_judged_by_position_where_row_labels_repeat(values, target, outcome):
    df = pd.DataFrame({"n": values, "other": range(4)}).set_axis([5, 7, 5, 7])
    session = Session(df)
    form = session.open(PRESET_OF[target], column="n")
    if not refused_as(form, outcome):
        assert plain(session.apply(form)["n"]) == outcome


def test_nat_among_numbers_converts_once_the_advice_has_made_it_a_missing_number():
    df = pd.DataFrame({"n": objects(1, pd.NaT, "3")})
    with pytest.raises(ZandoroError) as refused:
        Session(df).open(ks.ToInteger16Transformer, column="n").is_valid_transformation()
    code = html.unescape(ADVICE.search(str(refused.value)).group(1))
    session = Session(df.assign(n=eval(code, {"df": df, "pd": pd, "np": np})))  # noqa: S307 - the advice under test
    assert plain(session.apply(session.open(ks.ToInteger16Transformer, column="n"))["n"]) == [1, None, 3]


ADVICE = re.compile(r"<b>((?:df\[|pd\.).*?)</b>")


def advised_cases():
    """Every refusal in the tables above whose message advises code, with that code."""
    cases = [(values, outcome) for values, _, outcome in NARROW]
    cases += [(values, outcome) for values, _, _, outcome in NOT_READABLE]
    cases += TRUTHS
    cases += [(values, outcome) for values, _, outcome in NUMBER_KINDS]
    cases += [(values, outcome) for values, _, outcome in MIXED_EDGES]
    advised = [(values, html.unescape(code.group(1)))
               for values, outcome in cases if isinstance(outcome, str) for code in [ADVICE.search(outcome)] if code]
    return advised


def check_advice(column, code):
    """Runs ``code`` on ``column`` (named "n") as the user's own cell would, with df
    bound, and checks that it gives what its message says."""
    df = pd.DataFrame({"n": column})
    original = df.copy(deep=True)
    result = eval(code, {"df": df, "pd": pd, "np": np})  # noqa: S307 - the advised code is under test
    pd.testing.assert_frame_equal(df, original)  # it leaves the frame as it is
    assert isinstance(result, pd.Series) and len(result) == len(column)
    values = list(df["n"])
    missing = [pd.isna(v) if not isinstance(v, list) else False for v in values]
    assert [bool(pd.isna(v)) for v in result] == missing or ".map({" in code  # missing values stay missing
    if ".map({" in code:
        mapping = ast.literal_eval(code[code.index(".map(") + 5:-1])
        for value, truth in zip(values, result):
            if isinstance(value, list):
                continue
            if pd.isna(value):
                assert pd.isna(truth)
            elif value in mapping:
                assert truth is mapping[value] or truth == mapping[value] and isinstance(truth, (bool, np.bool_))
            else:
                assert pd.isna(truth)
    elif code.endswith(".astype('boolean')") or code.endswith(".ne(0)"):
        assert str(result.dtype) == "boolean"
        assert [bool(t) for t, m in zip(result, missing) if not m] == [bool(v) for v, m in zip(values, missing)
                                                                       if not m]
    elif code.startswith("pd.to_timedelta("):
        assert result.dtype.kind == "m"
        assert [t for t, m in zip(result, missing) if not m] == [
            pd.Timedelta(seconds=float(str(v).replace(",", ""))) for v, m in zip(values, missing) if not m]
    elif ".where(" in code and code.endswith(".notna(), None)"):
        assert [t for t, m in zip(result, missing) if not m] == [v for v, m in zip(values, missing) if not m]
        assert all(t is None for t, m in zip(result, missing) if m)  # a missing number, no more NaT
    elif ".map(float" in code:
        assert result.dtype == "float64"
        assert [t for t, m in zip(result, missing) if not m] == [float(v) for v, m in zip(values, missing) if not m]
    else:
        raise AssertionError(f"advice not checked: {code}")


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("values, code", advised_cases())
def test_every_code_a_refusal_advises_runs_on_its_column_and_gives_what_it_says(values, code):
    check_advice(values, code)


@pytest.mark.parametrize("name", HOSTILE_TEXTS)
@pytest.mark.parametrize("values, target", [
    (["yes", "no", None], "bool"),
    ([5.0, np.nan], "bool"),
    (["90", None], "timedelta64[ns]"),
    (objects(Fraction(1, 3), None), "float64"),
])
def test_advice_names_any_column_as_python_reads_it(name, values, target):
    df = pd.DataFrame({name: values})
    with pytest.raises(ZandoroError) as refused:
        PRESET_OF[target](manager(df), column=name).is_valid_transformation()
    code = html.unescape(ADVICE.search(str(refused.value)).group(1))
    assert code.count(f"df[{name!r}]") == 1
    check_advice(values, code.replace(f"df[{name!r}]", "df['n']"))
    pd.testing.assert_series_equal(eval(code, {"df": df, "pd": pd, "np": np}),  # noqa: S307
                                   eval(code.replace(f"df[{name!r}]", "df['n']"),  # noqa: S307
                                        {"df": df.set_axis(["n"], axis=1), "pd": pd, "np": np}), check_names=False)


def awkward_columns():
    """Columns whose conversions once changed values silently or failed with a raw trace."""
    return pd.DataFrame({
        "code": [20210105.0, np.nan, 20221231.0],  # whole numbers stored as floats
        "stamp_objects": pd.Series([19310101.0, 19320101.0, None], dtype=object),
        "stamp_categories": pd.Categorical([20210105.0, 20221231.0, None]),
        "fraction": [20210105.0, 20221231.5, 1.0],
        "minutes": [90, 120, 30],
        "comma_texts": ["1,000", "2,500", None],
        "arrow": pd.array([1, 2, 3], dtype="int64[pyarrow]"),
        "underscores": ["1_000", "2", "3"],
        "other_digits": ["\u0661\u0662", "\uff11\uff12", "3"],
        "nullable_objects": pd.Series([1, pd.NA, 3], dtype=object),
        "half_objects": pd.Series([np.float16(1.5), np.float16(2.0), None], dtype=object),
        "csv_truths": ["True", None, "False"],
        "scores": [5.0, np.nan, 9.0],
        "complex": [1 + 2j, 3 + 0j, 0j],
        "fractions": pd.Series([Fraction(1, 3), Fraction(5, 1), None], dtype=object),
        "bytes": pd.Series([b"1", b"2", None], dtype=object),
        "stamp_values": pd.Series([pd.Timestamp("2021-01-01"), pd.Period("2021-01", "M"), pd.Interval(0, 1)],
                                  dtype=object),
        "texts_among_numbers": pd.Series([1, None, "3"], dtype=object),
        "truths_among_numbers": pd.Series([True, "2", 3.0], dtype=object),
        "nat_among_numbers": pd.Series([1, pd.NaT, "3"], dtype=object),
    })


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")
@pytest.mark.parametrize("frame", ["titanic", "awkward"])
@pytest.mark.parametrize("target", [key for key in ks.DTYPE_TRANSFORMATION if key != ks.ADVANCED_SECTION_SEPARATOR])
def test_every_column_of_real_data_converts_as_its_code_replays_or_is_refused_in_words(frame, target):
    import zandoro

    df = pd.read_csv(zandoro.titanic_csv) if frame == "titanic" else awkward_columns()
    for column in df.columns:
        session = Session(df)
        form = session.open(PRESET_OF[target], column=column)
        try:
            form.is_valid_transformation()
        except ZandoroError:
            continue  # refused in the form's own words; nothing else may be raised
        session.apply(form)  # the exported code, run on the original frame, gives the window's frame


def test_the_message_escapes_the_column_name():
    name = "<b>a & b</b>"
    form = ks.ToInteger8Transformer(manager(pd.DataFrame({name: [1000]})), column=name)
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    assert str(refused.value) == range_message("&lt;b&gt;a &amp; b&lt;/b&gt;", INT8, "-128 to 127", "1000")


@pytest.mark.parametrize("result_name, outcome", [
    ("n", [1, 2]),  # the column itself: converted in place
    ("n as int", [1, 2]),  # a new column
    ("other", "The dataframe already has a column named <b>other</b>, and this step would add another.<br>"
              "Please type another name for the new column, or the name of the converted column to replace it."),
    # An empty name would add a column without a name: refused, not taken for the column itself.
    ("", "The new column has no name.<br>Please type a name for the new column, or the name of the converted "
         "column to replace it."),
    (" \t ", "The new column has no name.<br>Please type a name for the new column, or the name of the converted "
              "column to replace it."),  # blanks only: a header no one can see
])
def test_a_result_name_of_another_column_is_refused(result_name, outcome):
    df = pd.DataFrame({"n": [1.0, 2.0], "other": ["x", "y"]})
    m = manager(df)
    form = ks.ToInteger8Transformer(m, column="n")
    form.new_column_name_input.value = result_name
    if refused_as(form, outcome):
        return
    assert form.execute()
    result = m.get_current_df()
    assert result[result_name].tolist() == outcome and result["other"].tolist() == ["x", "y"]


def test_a_column_whose_name_is_blank_is_still_converted_in_place():
    # The blank name is the column's own: writing back into it adds no blank header.
    df = pd.DataFrame({" ": [1.0, 2.0], "other": ["x", "y"]})
    m = manager(df)
    form = ks.ToInteger8Transformer(m, column=" ")
    assert form.new_column_name_input.value == " " and form.execute()
    assert list(m.get_current_df().columns) == [" ", "other"] and m.get_current_df()[" "].tolist() == [1, 2]


# ---------------------------------------------------------------- the main window's catalogue


def test_catalogue_offers_the_form_and_every_preset():
    import importlib

    from zandoro.wrangler.catalogue import TRANSFORMATIONS

    rows = {path: (name, synonyms, kwargs) for name, synonyms, path, kwargs in TRANSFORMATIONS
            if path.startswith("zandoro.transformations.kindshift.")}
    classes = {}
    for path in rows:
        module, _, cls = path.rpartition(".")
        classes[getattr(importlib.import_module(module), cls)] = rows[path]
    assert set(classes) == {ks.DtypeTransformer, *PRESET_OF.values()}
    name, synonyms, kwargs = classes[ks.DtypeTransformer]
    assert name == "Change column type" and kwargs == {}
    assert {"dtype", "convert", "cast", "astype", "to datetime", "to numeric"} <= set(synonyms)
    for cls, _, title, _ in PRESETS:
        assert classes[cls][0] == title
