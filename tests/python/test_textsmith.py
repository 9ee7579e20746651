"""String manipulations: the form, the registry and its sections, run on real frames."""

import copy
import html
import io
import re

import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import StringTransformer
from zandoro.transformations import textsmith
from zandoro.transformations.textsmith import (
    FIND_AND_REPLACE_SUBSTRING,
    SPLIT_STRING,
    STRING_MANIPULATIONS,
    FindReplaceStringManipulation,
    SimpleStringManipulation,
    SliceStringManipulation,
    SplitStringManipulation,
)
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import HOSTILE_TEXTS, every_dtype_frame
from manager_fakes import FakeOutlet, run_export
from step_support import Session, refused_as

# pandas warns about what changes in its next version; none of that may show up here.
pytestmark = pytest.mark.filterwarnings("error")

START = "<b>Manipulate strings</b> of '"


def manager(df, name="df"):
    return DfManager(df, {name: df}, df_name=name)


def applied(form):
    """Execute the form as the user does and return the frame it produced."""
    assert form.execute() is True
    return form.framekeeper.get_current_df()


def values(box):
    """The option values a choice box offers."""
    return [option["value"] for option in box.options]


def cells(series):
    """The values of a column with every kind of missing value as None."""
    return [None if v is None or v is pd.NA or (isinstance(v, float) and np.isnan(v)) else v for v in series]


# ---------------------------------------------------------------- text columns of every storage

TEXT_KINDS = ["str", "string", "string[pyarrow]", "arrow", "arrow large_string", "arrow dictionary", "object",
              "object with NaN and NA"]


def text_series(kind, values):
    """``values`` (texts and None) as a column of that kind; the last kind also holds NaN and NA, missing as None."""
    if kind == "str":
        return pd.Series(values)
    if kind == "string":
        return pd.Series(values, dtype="string")
    if kind == "string[pyarrow]":
        pytest.importorskip("pyarrow")
        return pd.Series(values, dtype="string[pyarrow]")
    if kind.startswith("arrow"):
        pa = pytest.importorskip("pyarrow")
        if kind == "arrow dictionary":
            return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, pa.string()).dictionary_encode()))
        return pd.Series(values, dtype=pd.ArrowDtype(pa.large_string() if "large" in kind else pa.string()))
    if kind == "object":
        return pd.Series(values, dtype=object)
    return pd.Series([*values, np.nan, pd.NA], dtype=object)


def expected(kind, values):
    """What the column holds afterwards: the missing values stay missing."""
    return [*values, None, None] if kind == "object with NaN and NA" else list(values)


def text_frame(kind, values, name="text"):
    return pd.DataFrame({name: text_series(kind, values), "other": range(len(text_series(kind, values)))})


# ---------------------------------------------------------------- which columns are offered


def test_text_columns_are_the_string_dtypes_and_object_columns_without_categoricals():
    df = every_dtype_frame()
    form = StringTransformer(framekeeper=manager(df))
    assert form.string_columns == ["str", "string", "object"]
    assert form.column == "str" and form.has_string_columns()


def test_pyarrow_backed_text_columns_are_offered():
    pa = pytest.importorskip("pyarrow")
    df = pd.DataFrame({"n": [1], "p": pd.Series(["x"], dtype="string[pyarrow]"),
                       "a": pd.Series(["x"], dtype=pd.ArrowDtype(pa.string())),
                       "i": pd.Series([1], dtype=pd.ArrowDtype(pa.int64()))})
    assert StringTransformer(framekeeper=manager(df)).string_columns == ["p", "a"]


@pytest.mark.parametrize("df", [
    pd.DataFrame({"n": [1, 2], "f": [0.5, np.nan], "b": [True, False]}),
    pd.DataFrame({"cat": pd.Categorical(["x", "y"]), "n": [1, 2]}),
    pd.DataFrame({"when": pd.to_datetime(["2021-01-01", None])}),
], ids=["numeric", "categorical text", "datetime"])
def test_a_frame_without_text_columns_shows_only_the_error(df):
    outlet = FakeOutlet()
    form = StringTransformer(framekeeper=manager(df))
    form.render_in(outlet)
    assert not form.has_string_columns()
    assert form.string_columns == [] and form.column is None
    assert not hasattr(form, "header") and not hasattr(form, "column_selector")
    assert outlet.title == "String manipulations"
    assert "<b>Error:</b> Currently, the dataframe contains no columns with data type string." in outlet.content.value
    assert "zandoro-notification-error" in outlet.content.value
    # Executed anyway (Enter, or through code), it says the same instead of writing code for no column.
    form.outlet = None
    assert refused_as(form, "<b>Error:</b> Currently, the dataframe contains no columns with data type string.")


@pytest.mark.parametrize("column, values", [
    ("o", pd.Series([1, None, 2.5], dtype=object)),  # an object column of numbers: offered, but without texts
    ("o", pd.Series([1, pd.NA, 3], dtype="Int64").astype(object)),
    ("n", pd.Series([1, 2, 3])),  # a number column given by the caller
], ids=["object numbers", "nullable made object", "given number column"])
def test_a_column_without_texts_is_refused_with_a_message(column, values):
    df = pd.DataFrame({column: values, "t": ["a", "b", "c"]})
    form = StringTransformer(framekeeper=manager(df), column=column)
    select_simple = form.manipulation_dropdown
    select_simple.value = "to lowercase"
    assert refused_as(form, f"The column <b>{column}</b> holds no texts, so there are no strings to manipulate.<br>"
                            "Please choose a column of texts, or change the type of this one to String first.")


def bytes_refusal(column, literal, arrow=False):
    access = f"df[{literal}]"
    decoding = f"{access} = {access}{'.astype(object)' if arrow else ''}.str.decode({'utf-8'!r})"
    return (f"The column <b>{html.escape(column, quote=False)}</b> holds bytes, not texts, so this manipulation "
            "cannot work on it.<br>Please decode the bytes into texts first, in your own code, such as <code>"
            f"{html.escape(decoding, quote=False)}</code>, or choose a column of texts.")


# A column of bytes has string methods for slicing, length and decoding only; pandas refuses the others with a
# bare TypeError ("Cannot use .str.lower with values of inferred dtype 'bytes'"). Arrow bytes are bytes too: pandas
# slices and counts them only as Python bytes, and decodes them so.
@pytest.mark.parametrize("key, fields, after", [
    (SPLIT_STRING, {"pattern_input": ","}, None),
    (FIND_AND_REPLACE_SUBSTRING, {"find_input": "a", "replace_input": "b"}, None),
    ("strip/trim whitespace", {}, None),
    ("to lowercase", {}, None),
    ("to uppercase", {}, None),
    ("extract substring based on position", {"start_position": "1"}, [b"b", None, b"\xa9"]),
    ("length of string", {}, [2, None, 2]),
])
@pytest.mark.parametrize("column", ["raw", "it's <b>"])
@pytest.mark.parametrize("arrow", [False, True], ids=["object", "arrow binary"])
def test_a_column_of_bytes_is_refused_with_the_decoding_to_run_first_where_pandas_refuses_it(key, fields, after,
                                                                                            column, arrow):
    raw = pd.Series([b"ab", None, b"\xc3\xa9"], dtype=object)
    if arrow:
        pa = pytest.importorskip("pyarrow")
        raw = raw.astype(pd.ArrowDtype(pa.binary()))
    df = pd.DataFrame({column: raw, "t": ["a", "b", "c"]})
    session = Session(df)
    form = session.open(StringTransformer, column=column)
    form.manipulation_dropdown.value = key
    for name, value in fields.items():
        getattr(form.manipulator, name).value = value
    if after is None:
        message = bytes_refusal(column, repr(column), arrow)
        assert refused_as(form, message)
        # The decoding it gives runs on the column and gives its texts.
        scope = {"df": df.copy()}
        exec(re.search("<code>(.*)</code>", html.unescape(message)).group(1), scope)
        assert cells(scope["df"][column]) == ["ab", None, "é"]
    else:
        result = session.apply(form)[column]
        assert cells(result) == after
        if key.startswith("extract"):
            assert result.dtype == df[column].dtype  # bytes stay bytes of their own storage


def test_opened_from_the_menu_the_chooser_starts_on_the_first_text_column_and_has_the_focus():
    df = pd.DataFrame({"n": [1], "city": ["x"], "name": ["y"]})
    outlet = FakeOutlet()
    form = StringTransformer(framekeeper=manager(df))
    form.render_in(outlet)
    first, chooser, last = form.header.children
    assert (first.value, last.value) == ("On column", "perform")
    assert chooser is form.column_selector and values(chooser) == ["city", "name"] and chooser.value == "city"
    assert chooser.focus_after_init and not form.manipulation_dropdown.focus_after_init
    assert form.manipulation_dropdown.value == SPLIT_STRING
    assert values(form.manipulation_dropdown) == list(STRING_MANIPULATIONS)
    assert isinstance(form.manipulator, SplitStringManipulation) and form.manipulator.column == "city"
    assert list(form.manipulation_section.children) == [form.manipulation_dropdown, form.manipulator]
    assert outlet.title == "String manipulations"
    header, section, execute = outlet.content.children
    assert (header, section) == (form.header, form.manipulation_section)
    assert execute.description == "Execute"


@pytest.mark.parametrize("key, after", [("to lowercase", ["ab", None]), ("split string", None)])
def test_the_execute_button_applies_a_manipulation_with_no_text_field_too(key, after):
    # The simple manipulations have no field whose Enter would execute them.
    df = pd.DataFrame({"n": [1, 2], "name": ["Ab", None]})
    form = StringTransformer(framekeeper=manager(df))
    outlet = FakeOutlet()
    form.render_in(outlet)
    form.manipulation_dropdown.value = key
    if key == "split string":
        form.manipulator.pattern_input.value = "b"
    outlet.content.children[-1].click()
    assert form.framekeeper.transformations == [form]
    result = form.framekeeper.get_current_df()
    if after is None:
        assert cells(result["name_0"]) == ["A", None] and cells(result["name_1"]) == ["", None]
    else:
        assert cells(result["name"]) == after


def test_choosing_another_column_builds_a_fresh_section_for_it():
    df = pd.DataFrame({"city": ["a.b"], "name": ["c.d"]})
    form = StringTransformer(framekeeper=manager(df))
    form.manipulator.pattern_input.value = "."
    form.column_selector.value = "name"
    assert form.column == "name" and form.manipulator.column == "name"
    assert form.manipulator.pattern_input.value == ""
    form.manipulator.pattern_input.value = "."
    assert list(applied(form).columns) == ["city", "name", "name_0", "name_1"]


@pytest.mark.parametrize("column", ["city", "not a column", "n"])
def test_a_given_column_is_named_in_the_header_and_not_checked(column):
    df = pd.DataFrame({"city": ["x"], "n": [1]})
    form = StringTransformer(framekeeper=manager(df), column=column)
    assert form.header.value == f"On '{column}' perform"
    assert form.has_string_columns() and form.manipulator.column == column
    assert form.manipulation_dropdown.value == SPLIT_STRING and form.manipulation_dropdown.focus_after_init
    assert not hasattr(form, "column_selector") and not hasattr(form, "string_columns")


def test_the_header_escapes_the_column_name():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"x": ["y"]})), column="<b>a & b</b>")
    assert form.header.value == "On '&lt;b&gt;a &amp; b&lt;/b&gt;' perform"


# ---------------------------------------------------------------- presets and the registry


@pytest.mark.parametrize("key, options, field", [
    (SPLIT_STRING, {"pattern": ";"}, "pattern_input"),
    (FIND_AND_REPLACE_SUBSTRING, {"find": "x y"}, "find_input"),
])
def test_a_preset_applies_whenever_its_manipulation_is_shown_and_never_changes_the_registry(key, options, field):
    registry = copy.deepcopy({k: v["embeddable_kwargs"] for k, v in STRING_MANIPULATIONS.items()})
    df = pd.DataFrame({"city": ["a;b x y"], "name": ["n"]})
    form = StringTransformer(framekeeper=manager(df), column="city", default_manipulation=key,
                             default_manipulation_options=options)
    assert form.manipulation_dropdown.value == key and not form.manipulation_dropdown.focus_after_init
    assert getattr(form.manipulator, field).value == next(iter(options.values()))
    if key == FIND_AND_REPLACE_SUBSTRING:
        assert form.manipulator.replace_input.value == ""
    form.manipulation_dropdown.value = "to lowercase"
    assert isinstance(form.manipulator, SimpleStringManipulation)
    form.manipulation_dropdown.value = key
    assert getattr(form.manipulator, field).value == next(iter(options.values()))

    # Another form, from the menu, starts from the registry's own values.
    other = StringTransformer(framekeeper=manager(df))
    other.manipulation_dropdown.value = key
    assert getattr(other.manipulator, field).value == ""
    assert {k: v["embeddable_kwargs"] for k, v in STRING_MANIPULATIONS.items()} == registry
    assert form.default_manipulation_options == options


def test_the_registry_entries_in_dropdown_order():
    assert [(key, entry["embeddable_class"]) for key, entry in STRING_MANIPULATIONS.items()] == [
        ("split string", SplitStringManipulation),
        ("find and replace substring", FindReplaceStringManipulation),
        ("extract substring based on position", SliceStringManipulation),
        ("strip/trim whitespace", SimpleStringManipulation),
        ("to lowercase", SimpleStringManipulation),
        ("to uppercase", SimpleStringManipulation),
        ("length of string", SimpleStringManipulation),
    ]
    assert (SPLIT_STRING, FIND_AND_REPLACE_SUBSTRING) == ("split string", "find and replace substring")


@pytest.mark.parametrize("default", [SPLIT_STRING, "no such manipulation"])
def test_an_empty_manipulation_dropdown_shows_no_section_and_refuses_to_execute(default):
    df = pd.DataFrame({"city": ["x"]})
    m = manager(df)
    outlet = FakeOutlet(overlays=True)
    form = StringTransformer(framekeeper=m, column="city", default_manipulation=default)
    form.manipulation_dropdown.value = None  # the user empties the box (no soft value here)
    assert form.manipulation_dropdown.value is None
    assert form.manipulator is None
    assert list(form.manipulation_section.children) == [form.manipulation_dropdown]
    with pytest.raises(ZandoroError, match="choose a manipulation"):
        form.get_code()
    form.render_in(outlet)
    assert form.execute() is False
    assert outlet.error is not None and m.transformations == []


# ---------------------------------------------------------------- split


def split_code(column, separator_literal, limit="", join=None):
    join = join or f'{DF_OLD} = pd.merge({DF_OLD}, split_df, how="left", left_index=True, right_index=True)'
    return (f'split_df = {DF_OLD}["{column}"].str.split({separator_literal}{limit}, expand=True)\n'
            f'split_df.columns = [f"{column}_{{id_}}" for id_ in range(len(split_df.columns))]\n'
            f"{join}")


def test_a_fresh_split_section_and_its_code():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"name": ["ab"]})))
    section = form.manipulator
    assert (section.pattern_input.value, section.use_regular_expression.value,
            section.max_number_of_splits.value) == ("", False, "")
    assert section.max_number_of_splits._input.placeholder == "Max number of splits, optional"
    assert "zandoro-checkbox" in section.use_regular_expression._dom_classes
    assert form.get_code() == split_code("name", "''")
    assert form.get_description() == START + "name' and perform a split on ''"


# separator typed, regex box, max field, the literal in the code, values, parts afterwards
SPLITS = [
    (",", False, "", "','", "a,b,c", ["a", "b", "c"]),
    (".", False, "", r"'\\.'", "a.b.c", ["a", "b", "c"]),
    ("a.b", True, "", "'a.b'", "1axb2", ["1", "2"]),
    (r"\d+", True, "", r"'\\d+'", "a12b3c", ["a", "b", "c"]),
    ("|", False, "", r"'\\|'", "a|b", ["a", "b"]),
    ("\\", False, "", r"'\\\\'", "a\\b", ["a", "b"]),
    (" ", False, "", r"'\\ '", "a b", ["a", "b"]),
    ("\t", False, "", r"'\\\t'", "a\tb", ["a", "b"]),
    ("\n", False, "", r"'\\\n'", "a\nb", ["a", "b"]),
    ("it's", False, "", '"it\'s"', "xit'sy", ["x", "y"]),
    ("it's", True, "", '"it\'s"', "xit'sy", ["x", "y"]),
    ("\\n", True, "", r"'\\n'", "a\nb", ["a", "b"]),  # a regular expression for a line break
    ("\\n", False, "", r"'\\\\n'", "a\\nb\nc", ["a", "b\nc"]),  # a backslash and an n
    ("[,;]", True, "", "'[,;]'", "a,b;c", ["a", "b", "c"]),
    ("(x)", False, "", r"'\\(x\\)'", "a(x)b", ["a", "b"]),
    (" ", False, "2", r"'\\ '", "a b c d", ["a", "b", "c d"]),
    (" ", False, " 1 ", r"'\\ '", "a b c", ["a", "b c"]),
    (" ", False, "0", r"'\\ '", "a b c", ["a", "b", "c"]),
    (" ", False, "-1", r"'\\ '", "a b c", ["a", "b", "c"]),
    (" ", False, "two", r"'\\ '", "a b c", ["a", "b", "c"]),
    (" ", False, "1.5", r"'\\ '", "a b c", ["a", "b", "c"]),
]


@pytest.mark.parametrize("separator, regex, maximum, literal, value, parts", SPLITS)
def test_split_code_and_result(separator, regex, maximum, literal, value, parts):
    df = pd.DataFrame({"name": [value]})
    form = StringTransformer(framekeeper=manager(df))
    form.test_set_split_string_input(separator, regex, maximum)
    limit = ""
    if maximum.strip() in ("1", "2"):
        limit = f", n={maximum.strip()}"
    assert form.get_code() == split_code("name", literal, limit)
    result = applied(form)
    assert list(result.columns) == ["name"] + [f"name_{i}" for i in range(len(parts))]
    assert [result.at[0, f"name_{i}"] for i in range(len(parts))] == parts
    assert result.at[0, "name"] == value


# Python's int reads "1_0" as 10 and digits of other scripts as theirs; the field shows neither as a number.
@pytest.mark.parametrize("typed, outcome", [
    ("1_0", "not"), ("0_1", "not"), ("\u0661", "not"), ("\uff12", "not"),
    (str(2 ** 63), "large"), ("12345678901234567890", "large"),
    (str(2 ** 63 - 1), ["a", "b", "c"]), ("+1", ["a", "b c"]), (" 002 ", ["a", "b", "c"]),
])
@pytest.mark.parametrize("writer", ["pandas", "object", "pyarrow"])
def test_a_split_maximum_is_read_as_typed(writer, typed, outcome):
    session = Session(written(writer, ["a b c", None]))
    form = session.open(StringTransformer, column="t")
    form.test_set_split_string_input(" ", False, typed)
    if outcome == "not":
        assert refused_as(form, f"Max number of splits <b>{typed}</b> is not a whole number.<br>Please type a whole "
                                "number, such as 2, or leave the field empty for no limit.")
    elif outcome == "large":
        assert refused_as(form, f"Max number of splits <b>{typed}</b> is more than the split can take.<br>Please type "
                                f"a whole number up to {2 ** 63 - 1}, or leave the field empty for no limit.")
    else:
        result = session.apply(form)
        assert [cells(result[f"t_{i}"]) for i in range(len(outcome))] == [[part, None] for part in outcome]


@pytest.mark.parametrize("separator, regex", [(".", False), ("a.b", True), ("\\", False), ("<b>&", False)])
def test_the_split_description_shows_the_separator_as_typed(separator, regex):
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"name": ["x"]})))
    form.test_set_split_string_input(separator, regex)
    assert form.get_description() == (START + "name' and perform a split on '" + html.escape(separator, quote=False)
                                      + "'" + (" (regular expression)" if regex else ""))


@pytest.mark.parametrize("kind", TEXT_KINDS)
def test_split_on_every_kind_of_text_column(kind):
    df = text_frame(kind, ["a,b", None, "c", "d,e,f"])
    form = StringTransformer(framekeeper=manager(df), column="text")
    form.test_set_split_string_input(",")
    result = applied(form)
    assert list(result.columns) == ["text", "other", "text_0", "text_1", "text_2"]
    assert cells(result["text_0"]) == expected(kind, ["a", None, "c", "d"])
    assert cells(result["text_1"]) == expected(kind, ["b", None, None, "e"])
    assert cells(result["text_2"]) == expected(kind, [None, None, None, "f"])
    assert cells(result["text"]) == cells(df["text"])


def test_a_split_keeps_each_row_once_on_an_index_with_repeated_labels():
    df = pd.DataFrame({"name": ["a,b", "c", "d,e"], "n": [1, 2, 3]}, index=[5, 5, 1])
    m = manager(df)
    form = StringTransformer(framekeeper=m)
    form.test_set_split_string_input(",")
    result = applied(form)
    assert len(result) == 3 and list(result.index) == [5, 5, 1]
    assert cells(result["name_0"]) == ["a", "c", "d"] and cells(result["name_1"]) == ["b", None, "e"]
    assert list(result["n"]) == [1, 2, 3]
    assert run_export(m.get_transformations_code(), "df", df)["df"].equals(result)


def split_clash(*names):
    listed = ", ".join(f"<b>{name}</b>" for name in names)
    start = (f"The dataframe already has a column named {listed}, and this step would add another." if len(names) == 1
             else f"The dataframe already has columns named {listed}, and this step would add them again.")
    return (start + "<br>The split names its new columns after the column and the position of the part. "
            "Please rename or drop the existing column first.")


# the frame's other columns, the index, the columns afterwards or the message
SPLIT_NAME_CLASHES = [
    (["name_0"], [0, 1], split_clash("name_0")),
    (["name_2", "name_1"], [0, 1], split_clash("name_1")),
    (["name_0", "name_1"], [0, 1], split_clash("name_0", "name_1")),
    (["name_0"], [3, 3], split_clash("name_0")),  # joined by position on a repeated index
    (["name_2"], [0, 1], ["name", "name_2", "name_0", "name_1"]),  # the split makes two parts only
    (["name_00", "name_x", "name_", "Name_0", "name_-1"], [0, 1],
     ["name", "name_00", "name_x", "name_", "Name_0", "name_-1", "name_0", "name_1"]),
]


@pytest.mark.parametrize("others, index, outcome", SPLIT_NAME_CLASHES)
def test_a_split_never_renames_a_column_of_the_frame(others, index, outcome):
    df = pd.DataFrame({"name": ["a,b", "c"], **{other: ["kept", "kept"] for other in others}}, index=index)
    m = manager(df)
    form = StringTransformer(framekeeper=m, column="name")
    form.test_set_split_string_input(",")
    if refused_as(form, outcome):
        return
    result = applied(form)
    assert list(result.columns) == outcome
    assert all(result[other].tolist() == ["kept", "kept"] for other in others)
    assert cells(result["name_0"]) == ["a", "c"] and cells(result["name_1"]) == ["b", None]


def test_split_hook_type_errors_name_the_argument_and_change_nothing():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"name": ["x"]})))
    form.manipulation_dropdown.value = "to lowercase"
    lower = form.manipulator
    with pytest.raises(TypeError, match="separator"):
        form.test_set_split_string_input(1)
    with pytest.raises(TypeError, match="max_number_of_splits"):
        form.test_set_split_string_input(",", False, 0)
    with pytest.raises(TypeError, match="string"):
        SplitStringManipulation._escape(None, 1)
    assert form.manipulator is lower


def test_the_split_hook_with_a_separator_only_switches_to_split_without_limit():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"name": ["a;b;c"]})))
    form.manipulation_dropdown.value = "to uppercase"
    form.test_set_split_string_input(";")
    section = form.manipulator
    assert form.manipulation_dropdown.value == SPLIT_STRING and isinstance(section, SplitStringManipulation)
    assert (section.pattern_input.value, section.use_regular_expression.value,
            section.max_number_of_splits.value) == (";", False, "0")
    assert ", n=" not in form.get_code()


def test_escape_marks_every_regex_special_character_and_whitespace_control():
    special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f"
    escaped = SplitStringManipulation._escape(None, "a" + special + "z,/")
    assert escaped == "a" + "".join("\\" + c for c in special) + "z,/"


# ---------------------------------------------------------------- find and replace


def replace_code(find_literal, replace_literal, regex, column="name"):
    access = f'{DF_OLD}["{column}"]'
    return f"{access} = {access}.str.replace({find_literal}, {replace_literal}, regex={regex})"


# find, replacement, regex box, literals in the code, value before, value after
REPLACEMENTS = [
    ("a", "b", False, ("'a'", "'b'"), "banana", "bbnbnb"),
    ("O'Neil", "O'Neal", False, ('"O\'Neil"', '"O\'Neal"'), "Mr O'Neil", "Mr O'Neal"),
    (".", "!", False, ("'.'", "'!'"), "a.b", "a!b"),
    (".", "!", True, ("'.'", "'!'"), "ab", "!!"),
    (r"a\d", "X", True, (r"'a\\d'", "'X'"), "a1a", "Xa"),
    (r"(\w+)@(\w+)", r"\2 at \1", True, (r"'(\\w+)@(\\w+)'", r"'\\2 at \\1'"), "me@home", "home at me"),
    ("\\", "/", False, (r"'\\'", "'/'"), "a\\b", "a/b"),
    ("x\\", "", False, (r"'x\\'", "''"), "x\\y", "y"),
    ("\\n", " ", False, (r"'\\n'", "' '"), "a\\nb\nc", "a b\nc"),  # a backslash and an n
    ("\n", "|", False, (r"'\n'", "'|'"), "a\nb", "a|b"),  # a typed line break
    ("\t", "\\t", False, (r"'\t'", r"'\\t'"), "a\tb", "a\\tb"),
]


@pytest.mark.parametrize("find, replacement, regex, literals, before, after", REPLACEMENTS)
def test_find_and_replace_code_and_result(find, replacement, regex, literals, before, after):
    df = pd.DataFrame({"name": [before], "other": [before]})
    form = StringTransformer(framekeeper=manager(df))
    form.test_set_find_replace_input(find, replacement, regex)
    assert form.get_code() == replace_code(*literals, regex)
    assert form.get_description() == (START + "name' via Find '" + html.escape(find, quote=False) + "'"
                                      + (" (regular expression)" if regex else "")
                                      + " and Replace with '" + html.escape(replacement, quote=False) + "'")
    result = applied(form)
    assert result.at[0, "name"] == after and result.at[0, "other"] == before


def test_a_fresh_find_and_replace_section():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"name": ["x"]})))
    form.manipulation_dropdown.value = FIND_AND_REPLACE_SUBSTRING
    section = form.manipulator
    assert [w.value for w in section.children] == ["", "", False]
    assert section.use_regular_expression.description == "Use regular expression in Find"
    assert form.get_code() == replace_code("''", "''", False)


EMPTY_SEPARATOR = ("The separator is empty, so there is nothing to split at.<br>Please type the text that separates "
                   "the parts, such as a comma or a blank.")
EMPTY_FIND = "The text to find is empty, so there is nothing to replace.<br>Please type the text to find in Find."


# pandas splits at an empty separator between every two letters ("ab" into "a" and "b") and finds an
# empty text around every letter ("ab" with "-" becomes "-a-b-"): the form refuses both.
@pytest.mark.parametrize("key, fields, message", [
    (SPLIT_STRING, {}, EMPTY_SEPARATOR),  # the form as it opens
    (SPLIT_STRING, {"use_regular_expression": True}, EMPTY_SEPARATOR),
    (SPLIT_STRING, {"max_number_of_splits": "2"}, EMPTY_SEPARATOR),
    (FIND_AND_REPLACE_SUBSTRING, {"replace_input": "-"}, EMPTY_FIND),
    (FIND_AND_REPLACE_SUBSTRING, {"replace_input": "-", "use_regular_expression": True}, EMPTY_FIND),
    (FIND_AND_REPLACE_SUBSTRING, {}, EMPTY_FIND),  # the form as it opens: nothing for nothing
])
def test_an_empty_separator_or_find_is_refused_in_the_form_and_records_nothing(key, fields, message):
    df = pd.DataFrame({"name": ["ab", None, ""]})
    form = StringTransformer(framekeeper=manager(df))
    form.manipulation_dropdown.value = key
    for name, value in fields.items():
        getattr(form.manipulator, name).value = value
    assert refused_as(form, message)
    outlet = FakeOutlet(overlays=True)
    form.render_in(outlet)
    outlet.content.children[-1].click()  # Execute, as the user clicks it
    assert outlet.error.value == f'<div class="zandoro-notification zandoro-notification-error">{message}</div>'
    assert form.framekeeper.transformations == []
    pd.testing.assert_frame_equal(form.framekeeper.get_current_df(), df)
    # The form keeps what it shows: a separator typed now splits.
    if key == SPLIT_STRING:
        form.manipulator.pattern_input.value = "a"
        assert cells(applied(form)["name_1"]) == ["b", None, None]


@pytest.mark.parametrize("kind", TEXT_KINDS)
@pytest.mark.parametrize("regex", [False, True])
def test_find_and_replace_on_every_kind_of_text_column(kind, regex):
    df = text_frame(kind, ["a.b", None, "c"])
    form = StringTransformer(framekeeper=manager(df), column="text")
    form.test_set_find_replace_input(".", "_", regex)
    result = applied(form)
    assert cells(result["text"]) == expected(kind, ["___", None, "_"] if regex else ["a_b", None, "c"])


# A regular expression that matches the empty text between two characters makes pandas split between every two
# characters ("other" into five columns) or put the replacement there ("other" becomes "-o-t-h-e-r-").
EMPTY_MATCHES = ["a*", "x?", "\\s*", "(?:)", "[a-z]*", "b|", "(?i)q{0,3}"]


def empty_match_refusal(pattern, field):
    consequence = ("the split would cut the texts between every two characters" if field == "Separator" else
                   "the replacement would be put between every two characters")
    return (f"The regular expression <b>{html.escape(pattern, quote=False)}</b> in {field} matches the empty text "
            f"between two characters, so {consequence}.<br>Please type a pattern that matches at least one "
            "character, such as <b>a+</b> rather than <b>a*</b>; anchors such as ^, $ and \\b can stay.")


@pytest.mark.parametrize("pattern", EMPTY_MATCHES)
@pytest.mark.parametrize("key, field", [(SPLIT_STRING, "Separator"), (FIND_AND_REPLACE_SUBSTRING, "Find")])
@pytest.mark.parametrize("kind", ["str", "arrow"])
def test_a_regular_expression_that_matches_the_empty_text_between_characters_is_refused(pattern, key, field, kind):
    df = text_frame(kind, ["other", None, "a b"])
    form = StringTransformer(framekeeper=manager(df), column="text")
    if key == SPLIT_STRING:
        form.test_set_split_string_input(pattern, True)
    else:
        form.test_set_find_replace_input(pattern, "-", True)
    assert refused_as(form, empty_match_refusal(pattern, field))
    # The same text without the regular-expression box is a literal text to look for: it runs.
    form.manipulator.use_regular_expression.value = False
    assert applied(form) is not None


# Anchors match the empty text only at the ends of a text or a word, and a lookaround only next to what it looks
# for: they work, on every kind of text column (Arrow texts read with Python's rules, as their counterpart has them).
ANCHORED = [
    ("^", "> ", ["> other", None, "> café au"]),
    ("$", "!", ["other!", None, "café au!"]),
    ("\\b", "|", ["|other|", None, "|café| |au|"]),
    ("(?<=a)", "-", ["other", None, "ca-fé a-u"]),
    ("(?=[A-Z])", "_", ["other", None, "café au"]),
    ("e$|^o", "#", ["#ther", None, "café au"]),
]


@pytest.mark.parametrize("kind", TEXT_KINDS)
@pytest.mark.parametrize("pattern, replacement, after", ANCHORED)
def test_anchors_and_lookarounds_in_find_apply_where_they_match(kind, pattern, replacement, after):
    df = text_frame(kind, ["other", None, "café au"])
    session = Session(df)
    form = session.open(StringTransformer, column="text")
    form.test_set_find_replace_input(pattern, replacement, True)
    result = session.apply(form)["text"]
    assert cells(result) == expected(kind, after)
    assert result.dtype == df["text"].dtype


@pytest.mark.parametrize("kind", TEXT_KINDS)
@pytest.mark.parametrize("pattern, parts", [
    ("\\b", [["", "other", ""], None, ["", "café", " ", "au", ""]]),
    ("^", [["", "other"], None, ["", "café au"]]),
    ("(?=[A-Z])", [["split", "Camel"], None, ["café au"]]),
])
def test_anchors_and_lookarounds_as_a_separator_split_where_they_match(kind, pattern, parts):
    # pyarrow's own split never ends at a pattern that matches the empty text (it fills the memory): Arrow
    # texts are split as pandas' text dtype splits them.
    texts = ["splitCamel" if pattern.startswith("(?=") else "other", None, "café au"]
    df = text_frame(kind, texts)
    session = Session(df)
    form = session.open(StringTransformer, column="text")
    form.test_set_split_string_input(pattern, True)
    result = session.apply(form)
    width = max(len(row) for row in parts if row)
    rows = [[None] * width if row is None else row + [None] * (width - len(row)) for row in parts]
    for position in range(width):
        assert cells(result[f"text_{position}"]) == expected(kind, [row[position] for row in rows])


# ---------------------------------------------------------------- patterns the column's regular expressions cannot read

WRITERS = ["pandas", "object", "pyarrow", "parquet", "polars", "duckdb"]


def written(writer, texts):
    """A frame with the text column ``t`` holding ``texts`` (None where missing), as a user gets it from
    ``writer``: pandas' own reading, an object column, pyarrow's table, a parquet file read with Arrow, polars and
    duckdb handing over their Arrow data."""
    if writer == "pandas":
        return pd.DataFrame({"t": texts})
    if writer == "object":
        return pd.DataFrame({"t": pd.Series(texts, dtype=object)})
    pa = pytest.importorskip("pyarrow")
    if writer == "pyarrow":
        return pa.table({"t": pa.array(texts, pa.string())}).to_pandas(types_mapper=pd.ArrowDtype)
    if writer == "parquet":
        pq = pytest.importorskip("pyarrow.parquet")
        buffer = io.BytesIO()
        pq.write_table(pa.table({"t": pa.array(texts, pa.string())}), buffer)
        buffer.seek(0)
        return pd.read_parquet(buffer, dtype_backend="pyarrow")
    if writer == "polars":
        pl = pytest.importorskip("polars")
        return pl.DataFrame({"t": texts}).to_pandas(use_pyarrow_extension_array=True)
    duckdb = pytest.importorskip("duckdb")
    connection = duckdb.connect()
    connection.execute("CREATE TABLE texts (t VARCHAR)")
    connection.executemany("INSERT INTO texts VALUES (?)", [[text] for text in texts])
    table = connection.sql("SELECT t FROM texts ORDER BY rowid").arrow()
    table = table.read_all() if hasattr(table, "read_all") else table
    return table.to_pandas(types_mapper=pd.ArrowDtype)


# pandas runs a pattern with Python's re on object columns, and with pyarrow's RE2 on its Arrow-backed texts
# (unless the pattern needs Python's rules there, or the Replace names a group: then with Python's re too).
PYTHON_RE, RE2 = "Python's regular expressions", "pyarrow's regular expressions (RE2)"


def engine_of(writer):
    return PYTHON_RE if writer == "object" else RE2


def refused_in_words(form, start, end):
    """Executing ``form`` raises a message that begins and ends so (the middle is the engine's own reason), and
    records no step."""
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    message = str(refused.value)
    assert message.startswith(start) and message.endswith(end), message
    assert len(message) > len(start) + len(end) and "Traceback" not in message
    assert form.framekeeper.transformations == []


def unreadable_pattern(pattern, field, engine, verb):
    return ((f"The regular expression <b>{html.escape(pattern, quote=False)}</b> in {field} cannot be read: for "
             f"the column <b>t</b> pandas uses {engine}, which say: "),
            f".<br>Please correct the pattern, or untick <b>Use regular expression in {field}</b> to {verb} the text "
            "exactly as typed.")


def unfitting_replacement(find, replacement, engine):
    return ((f"The text <b>{html.escape(replacement, quote=False)}</b> in Replace does not fit the regular expression "
             f"<b>{html.escape(find, quote=False)}</b> in Find: for the column <b>t</b> pandas uses {engine}, which "
             "say: "),
            ".<br>Please refer only to groups that the pattern has, such as \\1 for its first pair of parentheses, "
            "and type a backslash as \\\\.")


# key, pattern, replacement (None: a split), which engine reads it there (None: that of the column), what is wrong
UNREADABLE = [
    (FIND_AND_REPLACE_SUBSTRING, "(", "x", None, "pattern"),
    (FIND_AND_REPLACE_SUBSTRING, "*", "x", None, "pattern"),
    (FIND_AND_REPLACE_SUBSTRING, "a(", "", None, "pattern"),
    (FIND_AND_REPLACE_SUBSTRING, "a", "\\1", None, "replacement"),
    (FIND_AND_REPLACE_SUBSTRING, "(a)", "\\2", None, "replacement"),
    (FIND_AND_REPLACE_SUBSTRING, "a", "\\g<x>", PYTHON_RE, "replacement"),
    (SPLIT_STRING, "(", None, PYTHON_RE, "pattern"),
    (SPLIT_STRING, "[a-", None, PYTHON_RE, "pattern"),
]


@pytest.mark.parametrize("key, pattern, replacement, engine, fault", UNREADABLE)
@pytest.mark.parametrize("writer", WRITERS)
def test_a_pattern_or_replace_the_columns_regular_expressions_cannot_read_is_refused_in_words(
        writer, key, pattern, replacement, engine, fault):
    session = Session(written(writer, ["a-b", None, "ca"]))
    form = session.open(StringTransformer, column="t")
    if key == SPLIT_STRING:
        form.test_set_split_string_input(pattern, True)
        refused_in_words(form, *unreadable_pattern(pattern, "Separator", engine or engine_of(writer), "split at"))
    else:
        form.test_set_find_replace_input(pattern, replacement, True)
        engine = engine or engine_of(writer)
        refused_in_words(form, *(unreadable_pattern(pattern, "Find", engine, "find") if fault == "pattern" else
                                 unfitting_replacement(pattern, replacement, engine)))
    # The form keeps what was typed; without the box the text is looked for as typed, and the step runs.
    form.manipulator.use_regular_expression.value = False
    session.apply(form)


# find, replacement, texts, the texts afterwards, the engine that cannot read it (None: every column takes it)
BY_ENGINE = [
    ("\\p{L}+", "X", ["a-b", None, "c"], ["X-X", None, "X"], PYTHON_RE),  # RE2 knows \p{L}, Python's re not
    ("\\w++", "X", ["a-b", None, "c"], ["X-X", None, "X"], RE2),  # a possessive repeat: Python's re only
    ("\\w++", "X", ["é-b", None, "c"], ["X-X", None, "X"], None),  # letters beyond ASCII: pandas runs Python's re
    ("-", "\\n", ["a-b", None, "c"], ["a\nb", None, "c"], RE2),  # RE2 takes only \1 ... \9 and \\ in Replace
]


@pytest.mark.parametrize("find, replacement, texts, after, refused_by", BY_ENGINE)
@pytest.mark.parametrize("writer", WRITERS)
def test_a_pattern_is_judged_by_the_engine_pandas_runs_on_the_column(writer, find, replacement, texts, after,
                                                                     refused_by):
    session = Session(written(writer, texts))
    form = session.open(StringTransformer, column="t")
    form.test_set_find_replace_input(find, replacement, True)
    if refused_by == engine_of(writer):
        refused = (unreadable_pattern(find, "Find", refused_by, "find") if replacement == "X" else
                   unfitting_replacement(find, replacement, refused_by))
        refused_in_words(form, *refused)
    else:
        assert cells(session.apply(form)["t"]) == after


@pytest.mark.parametrize("replacement", ["[\\g<0>]", "\\g<x>"])
@pytest.mark.parametrize("writer", WRITERS)
def test_a_plain_find_writes_a_replace_with_a_group_name_as_typed(writer, replacement):
    # pandas' Arrow arrays read \g<...> in Replace as a group of the Find even when the Find is plain text.
    session = Session(written(writer, ["a-b", None]))
    form = session.open(StringTransformer, column="t")
    form.test_set_find_replace_input("a", replacement, False)
    result = session.apply(form)["t"]
    assert cells(result) == [replacement + "-b", None] and result.dtype == session.original["t"].dtype


# ---------------------------------------------------------------- columns that mix texts with other values

MANIPULATIONS = [
    (SPLIT_STRING, {"pattern_input": "-"}),
    (FIND_AND_REPLACE_SUBSTRING, {"find_input": "A", "replace_input": "B"}),
    (FIND_AND_REPLACE_SUBSTRING, {"find_input": "A", "replace_input": "B", "use_regular_expression": True}),
    ("extract substring based on position", {"start_position": "1"}),
    ("strip/trim whitespace", {}),
    ("to lowercase", {}),
    ("to uppercase", {}),
    ("length of string", {}),
]


def choose(form, key, fields):
    form.manipulation_dropdown.value = key
    for name, value in fields.items():
        getattr(form.manipulator, name).value = value


def mixed_refusal(column, shown):
    return (f"The column <b>{column}</b> holds texts and other values, such as {shown}: the string manipulations work "
            "on texts only and would make every other value missing.<br>Please change the type of the column to "
            "String first, so that every value is a text, or choose a column of texts.")


# pandas' .str makes every value that is not a text missing: ids read from a spreadsheet, numbers with one text
# among them, would all become missing. The first other values are named; missing values are not among them.
@pytest.mark.parametrize("values, shown", [
    ([1001, 1002, 1003, "A-7 ", 1005], "1001, 1002, 1003"),
    (["A-7", None, np.nan, pd.NA, 2.5, b"raw", 3], "2.5, b&#x27;raw&#x27;, 3".replace("&#x27;", "'")),
    ([pd.Timestamp("2021-01-05"), "A-7", pd.NaT], "Timestamp('2021-01-05 00:00:00')"),
    (["A-7", [1, 2], {"k": 1}], "[1, 2], {'k': 1}"),
    (["<b>", np.float32("nan"), True], "True"),
    # each value once: a column of 5s showed "such as 5, 5, 5"
    ([5, 5, 5, "x", 5.0, 5, True, 7], "5, 5.0, True"),
    ([[1], [1], "x", [1], {"k": 1}], "[1], {'k': 1}"),
], ids=["ids", "numbers and bytes among missing values", "dates", "lists and dicts", "a boolean", "repeated values",
        "repeated lists"])
@pytest.mark.parametrize("key, fields", MANIPULATIONS)
def test_a_column_mixing_texts_with_other_values_is_refused_by_every_manipulation(values, shown, key, fields):
    df = pd.DataFrame({"code": pd.Series(values, dtype=object), "n": range(len(values))})
    form = StringTransformer(framekeeper=manager(df), column="code")
    choose(form, key, fields)
    assert refused_as(form, mixed_refusal("code", html.escape(shown, quote=False)))
    pd.testing.assert_frame_equal(form.framekeeper.get_current_df(), df)


# Texts with every kind of missing value take each manipulation, and the missing values stay missing.
@pytest.mark.parametrize("key, fields", MANIPULATIONS)
def test_texts_and_missing_values_take_every_manipulation(key, fields):
    df = pd.DataFrame({"code": pd.Series(["A-7 ", None, np.nan, pd.NA, "b-1"], dtype=object)})
    session = Session(df)
    form = session.open(StringTransformer, column="code")
    choose(form, key, fields)
    result = session.apply(form)
    changed = result["code_0"] if key == SPLIT_STRING else result["code"]
    assert cells(changed)[1:4] == [None, None, None] and cells(changed)[0] is not None


# A list column read from parquet holds no texts, as the same lists in an object column: refused in the same words.
@pytest.mark.parametrize("key, fields", MANIPULATIONS)
def test_arrow_containers_hold_no_texts_as_their_object_counterparts(key, fields):
    pa = pytest.importorskip("pyarrow")
    from zandoro.arrow.counterparts import counterpart

    lists = pd.Series([[1, 2], None, [3]], dtype=pd.ArrowDtype(pa.list_(pa.int64())))
    messages = []
    for column in (lists, counterpart(lists)):
        form = StringTransformer(framekeeper=manager(pd.DataFrame({"items": column})), column="items")
        choose(form, key, fields)
        with pytest.raises(ZandoroError) as refused:
            form.execute()
        messages.append(str(refused.value))
    assert messages[0] == messages[1] == ("The column <b>items</b> holds no texts, so there are no strings to "
                                          "manipulate.<br>Please choose a column of texts, or change the type of this "
                                          "one to String first.")


def test_find_hook_type_errors_name_the_argument():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"name": ["x"]})))
    for args, name in [((1, ""), "find_string"), (("", None), "replace_string")]:
        with pytest.raises(TypeError, match=name):
            form.test_set_find_replace_input(*args)
    assert isinstance(form.manipulator, SplitStringManipulation)


# ---------------------------------------------------------------- substring by position


# start text, stop text, as written in the code, as named in the description, "abcdef" afterwards
POSITIONS = [
    ("", "", ("None", "None"), ("beginning", "end"), "abcdef"),
    ("2", "", ("2", "None"), ("2", "end"), "cdef"),
    (" 4 ", "", ("4", "None"), ("4", "end"), "ef"),
    ("+4", "", ("4", "None"), ("4", "end"), "ef"),
    ("004", "", ("4", "None"), ("4", "end"), "ef"),
    ("-3", "", ("-3", "None"), ("-3", "end"), "def"),
    ("1", "3", ("1", "3"), ("1", "3"), "bc"),
    ("", "-1", ("None", "-1"), ("beginning", "-1"), "abcde"),
    ("10", "", ("10", "None"), ("10", "end"), ""),
]


@pytest.mark.parametrize("start, stop, code, described, after", POSITIONS)
def test_substring_code_description_and_result(start, stop, code, described, after):
    df = pd.DataFrame({"name": ["abcdef"]})
    form = StringTransformer(framekeeper=manager(df))
    form.manipulation_dropdown.value = "extract substring based on position"
    section = form.manipulator
    section.start_position.value, section.stop_position.value = start, stop
    access = f'{DF_OLD}["name"]'
    assert form.get_code() == f"{access} = {access}.str.slice(start={code[0]}, stop={code[1]})"
    assert form.get_description() == (START + f"name' via extracting substrings from the position '{described[0]}'"
                                      f" until the position '{described[1]}'")
    assert applied(form).at[0, "name"] == after


# Python's int reads more than the field shows: "1_0" as 10, digits of other scripts as theirs.
@pytest.mark.parametrize("typed", ["2.5", "abc", "  ", "1e3", "0x10", "<b>", "1_0", "0_1", "\u0663", "\uff13",
                                   "\u22121", "- 1"])
@pytest.mark.parametrize("field, label", [("start_position", "Start position"), ("stop_position", "Stop position")])
def test_a_position_that_is_not_a_whole_number_is_refused_with_a_message(typed, field, label):
    m = manager(pd.DataFrame({"name": ["x"]}))
    form = StringTransformer(framekeeper=m)
    form.manipulation_dropdown.value = "extract substring based on position"
    getattr(form.manipulator, field).value = typed
    message = (f"{label} <b>{html.escape(typed, quote=False)}</b> is not a whole number.<br>"
               "Please type a whole number, such as 2 or -3, or leave the field empty.")
    for request in (form.get_code, form.get_description, form.execute):
        with pytest.raises(ZandoroError) as refused:
            request()
        assert str(refused.value) == message
    assert m.transformations == []


def test_the_position_fields():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"name": ["x"]})))
    form.manipulation_dropdown.value = "extract substring based on position"
    start, stop = form.manipulator.children
    assert (start._input.placeholder, stop._input.placeholder) == ("from the beginning", "until the end")
    assert (start.value, stop.value) == ("", "")


INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("field, label", [("start_position", "Start position"), ("stop_position", "Stop position")])
def test_a_position_beyond_64_bit_integers_is_refused_alike_on_every_column(writer, field, label):
    # pyarrow's string functions take 64-bit positions; Python's slicing on objects would take any.
    session = Session(written(writer, ["abc", None, "x"]))
    form = session.open(StringTransformer, column="t")
    form.manipulation_dropdown.value = "extract substring based on position"
    for typed in [str(INT64_MAX + 1), str(INT64_MIN - 1), "12345678901234567890", " -99999999999999999999 "]:
        getattr(form.manipulator, field).value = typed
        assert refused_as(form, f"{label} <b>{typed}</b> is beyond what the string functions take.<br>Please type a "
                                f"whole number from {INT64_MIN} to {INT64_MAX}, or leave the field empty.")
    getattr(form.manipulator, field).value = str(INT64_MAX)
    assert cells(session.apply(form)["t"]) == (["", None, ""] if field == "start_position" else ["abc", None, "x"])


@pytest.mark.parametrize("kind", TEXT_KINDS)
def test_substring_on_every_kind_of_text_column(kind):
    df = text_frame(kind, ["abc", None, "x"])
    form = StringTransformer(framekeeper=manager(df), column="text")
    form.manipulation_dropdown.value = "extract substring based on position"
    form.manipulator.start_position.value = "1"
    assert cells(applied(form)["text"]) == expected(kind, ["bc", None, ""])


# ---------------------------------------------------------------- simple methods

SIMPLE = [
    ("strip/trim whitespace", "strip()", "removing leading and trailing whitespace",
     "Remove leading and trailing whitespace", ["Ab", None, "c D", ""]),
    ("to lowercase", "lower()", "converting string to lowercase", "Converting strings to lowercase",
     ["  ab ", None, "c d", "\t"]),
    ("to uppercase", "upper()", "converting string to uppercase", "Converting strings to uppercase",
     ["  AB ", None, "C D", "\t"]),
    ("length of string", "len()", "printing the length of each string", "Counts the characters in each string",
     [5, None, 3, 1]),
]
SIMPLE_INPUT = ["  Ab ", None, "c D", "\t"]


@pytest.mark.parametrize("key, method, description, info, _after", SIMPLE)
def test_simple_manipulation_code_description_and_info(key, method, description, info, _after):
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"city": ["x"]})))
    form.manipulation_dropdown.value = key
    access = f'{DF_OLD}["city"]'
    assert form.get_code() == f"{access} = {access}.str.{method}"
    assert form.get_description() == START + "city' via " + description
    assert [w.value for w in form.manipulator.children] == [info]


@pytest.mark.parametrize("kind", TEXT_KINDS)
@pytest.mark.parametrize("key, after", [(row[0], row[4]) for row in SIMPLE])
def test_simple_manipulations_on_every_kind_of_text_column(kind, key, after):
    df = text_frame(kind, SIMPLE_INPUT)
    form = StringTransformer(framekeeper=manager(df), column="text")
    form.manipulation_dropdown.value = key
    assert cells(applied(form)["text"]) == expected(kind, after)


def test_the_base_section_has_no_code_of_its_own():
    form = StringTransformer(framekeeper=manager(pd.DataFrame({"city": ["x"]})))
    section = textsmith.StringManipulation(form, "city")
    assert (section.transformation, section.column) == (form, "city") and section.df is form.get_df()
    for request in (section.get_code, section.get_description):
        with pytest.raises(NotImplementedError):
            request()
    with pytest.raises(TypeError):
        SplitStringManipulation(form, "city")


# ---------------------------------------------------------------- hostile names and texts

HOSTILE = [*HOSTILE_TEXTS, "{id_}", "a{b}c}", "\\N{DASH}", "<b>bold</b> & co", "x\"y'z", "\x0bvt\x0cff"]


def hostile_form(text, values):
    df = pd.DataFrame({text: values, "other": values})
    return StringTransformer(framekeeper=manager(df), column=text), df


def check_escaped_description(form, *texts):
    description = form.get_description()
    for text in texts:
        assert html.escape(text, quote=False) in description
    assert "<b>" not in description.replace("<b>Manipulate strings</b>", "")


@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_column_and_separator_split_exactly_that_column_on_that_text(text):
    form, df = hostile_form(text, [f"L{text}R", "alone"])
    form.test_set_split_string_input(text)
    check_escaped_description(form, text)
    result = applied(form)
    assert list(result.columns) == [text, "other", f"{text}_0", f"{text}_1"]
    assert cells(result[f"{text}_0"]) == ["L", "alone"] and cells(result[f"{text}_1"]) == ["R", None]
    assert list(result[text]) == list(df[text]) and list(result["other"]) == list(df["other"])


@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_column_find_and_replacement_replace_exactly_that_text(text):
    form, df = hostile_form(text, [f"L{text}R", "none"])
    form.test_set_find_replace_input(text, f"<{text}>")
    check_escaped_description(form, text, f"<{text}>")
    result = applied(form)
    assert list(result[text]) == [f"L<{text}>R", "none"]
    assert list(result["other"]) == list(df["other"])


@pytest.mark.parametrize("text", HOSTILE)
@pytest.mark.parametrize("key", ["extract substring based on position", "to uppercase"])
def test_hostile_column_names_reach_exactly_that_column(text, key):
    form, df = hostile_form(text, ["abc", "de"])
    form.manipulation_dropdown.value = key
    if key.startswith("extract"):
        form.manipulator.start_position.value = "1"
    check_escaped_description(form, text)
    result = applied(form)
    assert list(result[text]) == (["bc", "e"] if key.startswith("extract") else ["ABC", "DE"])
    assert list(result.columns) == [text, "other"] and list(result["other"]) == ["abc", "de"]


@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_texts_reach_pandas_as_typed(text):
    # The replacement, taken literally.
    form, _ = hostile_form("name", ["a", "b"])
    form.test_set_find_replace_input("a", text, False)
    assert list(applied(form)["name"]) == [text, "b"]
    # A typed regular expression that matches the text itself.
    form, _ = hostile_form("name", [f"L{text}R"])
    form.test_set_find_replace_input(re.escape(text), "X", True)
    assert applied(form).at[0, "name"] == "LXR"


# ---------------------------------------------------------------- history


def test_steps_leave_earlier_frames_and_the_users_frame_unchanged_and_undo_redo():
    df = pd.DataFrame({"name": ["a,b", "c"], "city": ["Berlin", "Paris"]})
    original = df.copy(deep=True)
    m = manager(df)
    split = StringTransformer(framekeeper=m)
    split.test_set_split_string_input(",")
    after_split = applied(split).copy(deep=True)
    upper = StringTransformer(framekeeper=m, column="name_0", default_manipulation="to uppercase")
    after_upper = applied(upper)
    assert list(after_upper["name_0"]) == ["A", "C"]
    assert df.equals(original)
    assert m.transformations[0].result["result_df"].equals(after_split)

    m.undo()
    assert m.get_current_df().equals(after_split)
    m.undo()
    assert m.get_current_df().equals(original)
    m.redo()
    m.redo()
    assert m.get_current_df().equals(after_upper)
    assert run_export(m.get_transformations_code(), "df", original)["df"].equals(after_upper)


def test_the_catalogue_opens_the_string_form():
    rows = [row for row in TRANSFORMATIONS if row[2] == "zandoro.transformations.textsmith.StringTransformer"]
    assert len(rows) == 1
    name, synonyms, _, kwargs = rows[0]
    assert name == "String manipulations" and "split string" in synonyms
    outlet = FakeOutlet()
    StringTransformer(framekeeper=manager(pd.DataFrame({"t": ["x"]})), **kwargs).render_in(outlet)
    assert outlet.title == name
