"""Changing the data type of a column: option sections, handlers, the target-type
chooser, the form and its presets, and what the generated code does to every dtype.

The judges of each target family have their own files: test_kindshift_numbers.py,
test_kindshift_times.py and test_kindshift_truths.py."""

import ast
import html
import warnings
from fractions import Fraction

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.helper import ZandoroError
from zandoro.transformations import kindshift as ks
from zandoro.helper.utils import replace_code_placeholder
from zandoro.widgets import Singleselect, Text
from conftest import HOSTILE_TEXTS, FakeTransformation, every_dtype_frame
from manager_fakes import FakeOutlet
from step_support import Session, plain, refused_as

from kindshift_support import (
    P,
    manager,
    pick,
    enter,
    Section,
    options,
    selector,
    PRESETS,
    PRESET_OF,
    is_target_dtype,
    objects,
    ADVICE,
    check_advice,
)

# Deprecated pandas calls (a removed keyword, an old alias) must not creep into the code.
pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")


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


# A preset target other than the dropdown's first choice builds its section once too: the
# choice set while the chooser is made does not build one of its own first.
@pytest.mark.parametrize("target,sections", [("string", 1), ("int32", 1), (None, 1)])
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
    assert form.get_description() == (
        "<b>Change data type</b> of day to Datetime with the format '%d.%m.%Y' as 'first day'")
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


def number_categories(categories, codes, held):
    """A category of numbers: pandas' categorical, or an Arrow dictionary of the same entries
    (a code of -1 is a missing value; categories no row holds stay unused)."""
    if held == "categorical":
        return pd.Categorical.from_codes(codes, categories=categories)
    import pyarrow as pa

    indices = pa.array(codes, type=pa.int32(), mask=np.array(codes) < 0)
    return pd.array(pa.DictionaryArray.from_arrays(indices, pa.array(categories)),
                    dtype=pd.ArrowDtype(pa.dictionary(pa.int32(), pa.array(categories).type)))


# (categories, codes, the targets the values can take).
NUMBER_CATEGORIES = {
    "ints": ([1, 3, 7], [1, 0, 1, 2], ["float64", "int64"]),
    "ints with an unused category": ([1, 3, 99], [1, 0, 1], ["float64", "int64"]),
    "ints with missing values": ([1, 3], [1, -1, 0], ["float64"]),
    "int8 categories": (np.array([-5, 100], dtype="int8"), [0, 1, 1], ["float64", "int64"]),
    "ints beyond float64's whole numbers": ([2**53 + 1, 3], [0, 1], ["float64", "int64"]),
    "floats": ([0.5, 2.25], [0, 1, 0], ["float64"]),
    "floats with missing values and unused categories": ([0.5, 2.25, 1e300], [0, -1, 0], ["float64"]),
    "whole floats with an unused fraction": ([1.0, 3.0, 2.5], [0, 1, 0], ["float64", "int64"]),
}


@pytest.mark.parametrize("held", ["categorical", "dictionary"])
@pytest.mark.parametrize("case", list(NUMBER_CATEGORIES))
def test_a_category_of_numbers_converts_to_the_frame_pandas_reading_of_numbers_gave(case, held):
    categories, codes, targets = NUMBER_CATEGORIES[case]
    df = pd.DataFrame({"c": number_categories(categories, codes, held), "other": range(len(codes))})
    for target in targets:
        m = manager(df)
        assert PRESET_OF[target](m, column="c").execute()
        # What the code wrote before: pandas' reading of numbers (a Python object for every
        # row) of the categorical, which an Arrow dictionary was read as first.
        counterpart = pd.Series(pd.Categorical.from_codes(codes, categories=categories), name="c")
        expected = df.assign(c=pd.to_numeric(counterpart, errors="coerce").astype(target))
        pd.testing.assert_frame_equal(m.get_current_df(), expected)
        assert "to_numeric" not in m.transformations[-1].get_code()  # a cast of the categories instead


def arrow_column(values, kind):
    import pyarrow as pa

    return pd.array(values, dtype=pd.ArrowDtype(getattr(pa, kind)()))


# (column, the number targets its values take): numbers and truths that need no reading.
NUMBERS_AS_THEY_ARE = {
    "int64 beyond float64's whole numbers": (lambda: pd.array(np.array([2**53 + 1, -7, 2**63 - 1])), ["float64", "int64"]),
    "uint64 beyond int64": (lambda: pd.array(np.array([2**64 - 1, 3], dtype="uint64")), ["float64"]),
    "int8": (lambda: pd.array(np.array([-128, 127], dtype="int8")), ["float64", "int64"]),
    "float32 with NaN, infinities and minus zero": (
        lambda: pd.array(np.array([1.5, np.nan, np.inf, -0.0], dtype="float32")), ["float64"]),
    "whole float16": (lambda: pd.array(np.array([2048, -3], dtype="float16")), ["float64", "int64"]),
    "bool": (lambda: pd.array(np.array([True, False])), ["float64", "int64"]),
    "Int64 with a missing value": (lambda: pd.array([2**53 + 1, None], dtype="Int64"), ["float64"]),
    "Int64": (lambda: pd.array([2**53 + 1, -1], dtype="Int64"), ["float64", "int64"]),
    "Float64 with a missing value": (lambda: pd.array([0.1, None], dtype="Float64"), ["float64"]),
    "boolean with a missing value": (lambda: pd.array([True, None], dtype="boolean"), ["float64"]),
    "Arrow int64 with a null": (lambda: arrow_column([2**53 + 1, None], "int64"), ["float64"]),
    "Arrow uint64": (lambda: arrow_column([2**63 + 5, 1], "uint64"), ["float64"]),
    "Arrow int32": (lambda: arrow_column([-5, 1], "int32"), ["float64", "int64"]),
    "Arrow float32 with a null": (lambda: arrow_column([0.1, None], "float32"), ["float64"]),
    "Arrow bool with a null": (lambda: arrow_column([True, None], "bool_"), ["float64"]),
}


@pytest.mark.parametrize("case", list(NUMBERS_AS_THEY_ARE))
def test_numbers_and_truths_convert_by_a_cast_to_the_frame_pandas_reading_of_numbers_gave(case):
    column, targets = NUMBERS_AS_THEY_ARE[case]
    values = column()
    df = pd.DataFrame({"c": values, "other": range(len(values))})
    for target in targets:
        m = manager(df)
        assert PRESET_OF[target](m, column="c").execute()
        # What the code wrote before: pandas' reading of numbers, which copies the column first.
        expected = df.assign(c=pd.to_numeric(df["c"], errors="coerce").astype(target))
        pd.testing.assert_frame_equal(m.get_current_df(), expected)
        code = m.transformations[-1].get_code()
        assert "to_numeric" not in code
        kept = {"df": df.copy(), "pd": pd, "np": np}
        exec(replace_code_placeholder(code, old_df_name="df"), kept)  # noqa: S102 - the code the user keeps
        pd.testing.assert_frame_equal(kept["df"], expected)


def test_texts_among_numbers_keep_pandas_reading_of_numbers_for_float():
    df = pd.DataFrame({"c": pd.Series(["1.5", 2, None], dtype=object)})
    m = manager(df)
    assert PRESET_OF["float64"](m, column="c").execute()
    assert "pd.to_numeric(" in m.transformations[-1].get_code()
    assert m.get_current_df()["c"].tolist()[:2] == [1.5, 2.0]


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
