"""The row filter: the catalogue each column kind gets, what every condition's code keeps
and drops when it runs, chains joined strictly left to right, the rows' and the form's
outputs, every message, and hostile names and values that stay literals."""

import ast
import html
import logging
import re

import ipywidgets
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from zandoro._literals import code_literal
from zandoro.framekeeper import DfManager
from zandoro.grid import ZdoAutocompleteTextV1
from zandoro.helper import DF_NEW, DF_OLD, ZandoroError
from zandoro.transformations import sievework as sw
from zandoro.transformations import kindshift
from zandoro.transformations.exprforge import FORMULA_MESSAGE
from zandoro.widgets import Button, CloseButton, Multiselect, Singleselect, Text
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import HOSTILE_TEXTS, FakeTransformation, browser_message
from manager_fakes import FakeOutlet, FakeWrangler

P = DF_OLD
N = DF_NEW

# The generated code must not use anything pandas deprecates.
pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")

EMPTY_TEXTFIELD = "The textfield is empty.<br>Please insert a value"
EMPTY_VALUES = "The multiselect input is empty.<br>Please select at least one value"


def manager(df):
    return DfManager(df, {"df": df}, df_name="df")


def pick(box, *labels):
    """The user picks options of a choice box in the browser."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def enter(field):
    """The user presses Enter in a text field (a Text, or the formula field)."""
    target = field._input if isinstance(field, Text) else field
    browser_message(target, {"type": "on_press_enter"})


def rows_of(form):
    return list(form.condition_section.get_selectors())


def add_row(form):
    form.condition_section.add_selector_button.click()
    return rows_of(form)[-1]


def choose(row, column, label):
    """The user chooses a column, then a condition of its catalogue."""
    if row.column_dropdown.value != column:
        pick(row.column_dropdown, column)
    if row.condition_dropdown.value != label:
        pick(row.condition_dropdown, label)
    return row.condition


def fill_in(condition, value):
    """The user fills in a condition's input: nothing, a text or formula, (text, case, regex)
    for contains, or a list of values (picked in the box, typed in the text fields)."""
    if value is None:
        return
    if isinstance(condition, sw.FormulaCondition):
        condition.formula_input.value = value
    elif isinstance(condition, sw.ContainsFilterTextfieldCondition):
        text, case, regex = value
        condition.textfield.value = text
        condition.case_sensitive_checkbox.value = case
        condition.regexp_checkbox.value = regex
    elif isinstance(condition, sw.MultiColumnValuesCondition):
        group = condition.selector_group
        if isinstance(group, sw.ChoiceboxValueSelector):
            labels = {option["value"]: option["label"] for option in group.options}
            pick(group, *[labels[v] for v in value])
        else:
            for _ in value[1:]:
                group.add_selector_button.click()
            for row, text in zip(group.get_selectors(), value):
                row.text_input.value = text
    else:
        condition.textfield.value = value


def run(code, df):
    """The frame the step's code makes from ``df``."""
    scope = {"pd": pd, "np": np, DF_OLD: df.copy(deep=False)}
    exec(compile(code, "<step>", "exec"), scope)  # noqa: S102 - the generated code under test
    return scope[DF_NEW]


def positions(result, df):
    return [df.index.get_loc(label) for label in result.index]


TEXTS = ["apple", "Banana", None, "cherry pie", "apple pie", "O'Neil"]
WHEN = pd.to_datetime(["2021-01-01 00:00", "2021-06-30 12:00", None, "2022-01-01 00:00", "2021-06-30 12:00",
                       "2020-12-31 00:00"])


def filter_frame():
    """Six rows of every column kind the filter meets on pandas 3."""
    return pd.DataFrame({
        "str": TEXTS,
        "string": pd.array(TEXTS, dtype="string"),
        "object": pd.Series(TEXTS, dtype=object),
        "category": pd.Categorical(TEXTS),
        "arrow": pd.Series(TEXTS, dtype=pd.ArrowDtype(pa.string())),
        "cat_int": pd.Categorical([1, 2, None, 3, 1, 2]),
        "cat_dates": pd.Categorical(WHEN),
        "int": [1, 5, 3, 9, -2, 5],
        "Int64": pd.array([1, 5, None, 9, -2, 5], dtype="Int64"),
        "float": [1.5, 5.0, np.nan, 9.0, -2.0, 5.0],
        "Float64": pd.array([1.5, 5.0, None, 9.0, -2.0, 5.0], dtype="Float64"),
        "bool": [True, False, True, False, True, True],
        "boolean": pd.array([True, False, None, False, True, None], dtype="boolean"),
        "datetime_ns": WHEN.as_unit("ns"),
        "datetime_us": WHEN.as_unit("us"),
        "datetime_tz_ns": WHEN.tz_localize("Europe/Berlin").as_unit("ns"),
        "datetime_tz_us": WHEN.tz_localize("America/New_York").as_unit("us"),
        "timedelta": pd.to_timedelta(["1h", "2h", None, "3h", "4h", "5h"]),
        "period": pd.period_range("2021-01", periods=6, freq="M"),
        "mixed": pd.Series([1, "a", None, 2.5, "b", True], dtype=object),
        "nothing": pd.Series([None] * 6, dtype=object),
    })


TEXT_COLUMNS = ["str", "string", "object", "category", "arrow"]
DATETIME_COLUMNS = ["datetime_ns", "datetime_us", "datetime_tz_ns", "datetime_tz_us"]


# ---------------------------------------------------------------- catalogues


@pytest.mark.parametrize("column, catalogue", [
    *[(c, "STRING_DROPDOWN_OPTIONS") for c in TEXT_COLUMNS],
    ("cat_int", "CATEGORICAL_DROPDOWN_OPTIONS"),
    ("cat_dates", "CATEGORICAL_DROPDOWN_OPTIONS"),
    ("int", "NUMERIC_DROPDOWN_OPTIONS"),
    ("Int64", "NUMERIC_DROPDOWN_OPTIONS"),
    ("float", "NUMERIC_DROPDOWN_OPTIONS"),
    ("Float64", "NUMERIC_DROPDOWN_OPTIONS"),
    ("bool", "BOOLEAN_DROPDOWN_OPTIONS"),  # not the numeric one
    ("boolean", "BOOLEAN_DROPDOWN_OPTIONS"),
    *[(c, "DATETIME_DROPDOWN_OPTIONS") for c in DATETIME_COLUMNS],
    ("timedelta", "SHOW_UNSUPPORTED_DTYPE_WARNING"),
    ("period", "SHOW_UNSUPPORTED_DTYPE_WARNING"),
    ("mixed", "SHOW_MIXED_OBJECT_COLUMN_WARNING"),
    ("nothing", "STRING_DROPDOWN_OPTIONS"),  # only missing values: filtered like text
])
def test_each_column_kind_gets_its_catalogue(column, catalogue):
    df = filter_frame()
    row = sw.ConditionSection(FakeTransformation(df), df, column).get_selectors()[0]
    assert row.column == column and row.column_dtype == df[column].dtype
    assert row.dropdown_options is getattr(sw, catalogue)
    if isinstance(row.dropdown_options, dict):
        # the first entry of the catalogue is the condition a new row shows
        assert row.condition_dropdown.value == next(iter(row.dropdown_options))
        assert type(row.condition) is row.dropdown_options[row.condition_dropdown.value]["embeddable_class"]


def test_an_object_column_is_judged_by_its_first_10000_values():
    late_number = pd.Series(["t"] * 10_000 + [5], dtype=object)
    early_number = pd.Series(["t"] * 9_999 + [5, "u"], dtype=object)
    df = pd.DataFrame({"late": late_number, "early": early_number, "none": pd.Series([None, None], dtype=object)
                       .reindex(range(10_001))})
    kinds = {c: sw.ConditionSection(FakeTransformation(df), df, c).get_selectors()[0].dropdown_options
             for c in df.columns}
    assert kinds == {"late": sw.STRING_DROPDOWN_OPTIONS, "early": sw.SHOW_MIXED_OBJECT_COLUMN_WARNING,
                     "none": sw.STRING_DROPDOWN_OPTIONS}


def test_the_catalogues_offer_their_conditions_in_order():
    compare = ["<", "<=", "==", "!=", ">", ">="]
    missing = ["is missing", "is not missing"]
    expected = {
        "STRING_DROPDOWN_OPTIONS": (["has value(s)", "starts with", "contains", "ends with", *missing],
                                    ["MultiColumnValuesCondition", "SimpleTextfieldCondition",
                                     "ContainsFilterTextfieldCondition", "SimpleTextfieldCondition"]),
        "DATETIME_DROPDOWN_OPTIONS": (compare + missing, ["DatetimeTextfieldCondition"] * 6),
        "NUMERIC_DROPDOWN_OPTIONS": (compare + missing, ["FormulaCondition"] * 6),
        "BOOLEAN_DROPDOWN_OPTIONS": (["is True", "is False", *missing], ["SimpleDropdownDefaultCondition"] * 2),
        "CATEGORICAL_DROPDOWN_OPTIONS": (["has value(s)", *missing], ["MultiColumnValuesCondition"]),
    }
    for name, (labels, classes) in expected.items():
        catalogue = getattr(sw, name)
        assert list(catalogue) == labels, name
        classes = classes + ["SimpleDropdownDefaultCondition"] * 2
        assert [entry["embeddable_class"].__name__ for entry in catalogue.values()] == classes, name
        for entry in catalogue.values():
            assert list(entry) == ["embeddable_class", "embeddable_kwargs"]
            assert list(entry["embeddable_kwargs"]) == ["description_template", "code_template"]
            assert entry["embeddable_kwargs"]["code_template"].startswith(P + "[%s]")
    assert sw.STRING_DROPDOWN_OPTIONS["has value(s)"] == sw.CATEGORICAL_DROPDOWN_OPTIONS["has value(s)"]
    assert (sw.CONTAINS, sw.STARTS_WITH_LABEL, sw.GREATER_THAN_LABEL) == ("contains", "starts with", ">")
    assert (sw.AND_CONNECTOR_STRING, sw.OR_CONNECTOR_STRING) == ("&", "|")
    assert sw.MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN == 100_000
    for sentinel in ("SHOW_UNSUPPORTED_DTYPE_WARNING", "SHOW_MIXED_OBJECT_COLUMN_WARNING"):
        assert getattr(sw, sentinel) == sentinel


# ---------------------------------------------------------------- every condition, run

# (column, condition, input, rows kept); dropping keeps exactly the other rows.
CASES = [
    *[case for column in TEXT_COLUMNS for case in [
        (column, "has value(s)", ["apple", "O'Neil"], [0, 5]),
        (column, "starts with", "apple", [0, 4]),
        (column, "starts with", "Apple", []),
        (column, "contains", ("PIE", False, False), [3, 4]),
        (column, "contains", ("PIE", True, False), []),
        (column, "contains", ("^a.*e$", False, True), [0, 4]),
        (column, "contains", ("^A", True, True), []),
        (column, "contains", ("a.", False, False), []),  # no regex: the dot is a dot
        (column, "ends with", "pie", [3, 4]),
        (column, "is missing", None, [2]),
        (column, "is not missing", None, [0, 1, 3, 4, 5]),
    ]],
    # An object column of nothing but None: its missing rows can be kept or dropped.
    ("nothing", "is missing", None, [0, 1, 2, 3, 4, 5]),
    ("nothing", "is not missing", None, []),
    ("nothing", "starts with", "a", []),
    ("nothing", "contains", ("a", False, True), []),
    ("cat_int", "has value(s)", [1, 3], [0, 3, 4]),
    ("cat_int", "is missing", None, [2]),
    ("cat_int", "is not missing", None, [0, 1, 3, 4, 5]),
    ("cat_dates", "has value(s)", [pd.Timestamp("2021-06-30 12:00")], [1, 4]),
    ("cat_dates", "is not missing", None, [0, 1, 3, 4, 5]),
    # Every numeric entry on every numeric kind: 1 or 1.5, 5, missing (3 for int), 9, -2, 5.
    *[(column, label, formula, kept[column == "int"])
      for column in ["int", "Int64", "float", "Float64"]
      for label, formula, kept in [
          ("<", "5", ([0, 4], [0, 2, 4])),
          ("<=", "5", ([0, 1, 4, 5], [0, 1, 2, 4, 5])),
          ("==", "5", ([1, 5], [1, 5])),
          # NaN != 5 holds; <NA> != 5 is <NA>, so such a row is neither kept nor dropped for it
          ("!=", "5", ([0, 2, 3, 4] if column == "float" else [0, 3, 4], [0, 2, 3, 4])),
          (">", "4", ([1, 3, 5], [1, 3, 5])),
          (">=", "5", ([1, 3, 5], [1, 3, 5])),
          ("is missing", None, ([2], [])),
          ("is not missing", None, ([0, 1, 3, 4, 5], [0, 1, 2, 3, 4, 5])),
      ]],
    # formulas over other columns of the frame
    ("int", ">=", "float", [1, 3, 4, 5]),  # NaN compares false
    ("int", "<", "float.mean() - 1", [0, 4]),  # mean 3.7
    ("Int64", "<", "Int64 * 2", [0, 1, 3, 5]),
    ("float", "==", "1.5", [0]),
    ("bool", "is True", None, [0, 2, 4, 5]),
    ("bool", "is False", None, [1, 3]),
    ("bool", "is missing", None, []),
    ("bool", "is not missing", None, [0, 1, 2, 3, 4, 5]),
    ("boolean", "is True", None, [0, 4]),
    ("boolean", "is False", None, [1, 3]),
    ("boolean", "is missing", None, [2, 5]),
    ("boolean", "is not missing", None, [0, 1, 3, 4]),
    *[case for column in DATETIME_COLUMNS for case in [
        (column, "<", "2021-01-01", [5]),
        (column, "<=", "2021-01-01", [0, 5]),
        (column, "==", "2021-06-30 12:00", [1, 4]),
        (column, "!=", "2021-06-30 12:00", [0, 2, 3, 5]),
        (column, ">", "  2021-06-30 ", [1, 3, 4]),  # blanks around the date are dropped
        (column, ">=", "2022-01-01", [3]),
        (column, "is missing", None, [2]),
        (column, "is not missing", None, [0, 1, 3, 4, 5]),
    ]],
]


@pytest.mark.parametrize("column, label, value, kept", CASES, ids=[f"{c[0]} {c[1]} {c[2]!r}" for c in CASES])
def test_each_condition_keeps_and_drops_exactly_its_rows(column, label, value, kept):
    df = filter_frame()
    form = sw.FilterTransformer(manager(df))
    fill_in(choose(rows_of(form)[0], column, label), value)
    assert form.is_valid_transformation()
    keep_code = form.get_code()
    assert keep_code.startswith(f"{N} = {P}.loc[{P}[{code_literal(column)}]")
    assert positions(run(keep_code, df), df) == kept

    pick(form.filter_type, "Drop rows")
    assert positions(run(form.get_code(), df), df) == [i for i in range(len(df)) if i not in kept]


def typed_field(condition):
    return condition.formula_input if isinstance(condition, sw.FormulaCondition) else condition.textfield


@pytest.mark.parametrize("column, first, then, typed, kept", [
    ("int", "<", ">=", "5", [1, 3, 5]),  # a formula
    ("str", "starts with", "ends with", "pie", [3, 4]),  # a text
])
@pytest.mark.parametrize("when", ["before the change", "after the change, in the field the page still showed"])
def test_what_was_typed_stays_when_another_condition_of_its_kind_is_chosen(column, first, then, typed, kept, when):
    """Another condition of the same kind for the same column keeps the field the user types
    into: what was typed before the change, and what reaches the kernel after it (a busy kernel
    makes the page show the new condition late), is the condition's value.  The field the new
    condition made for itself is closed."""
    from ipywidgets.widgets.widget import _instances

    df = filter_frame()
    form = sw.FilterTransformer(manager(df))
    row = rows_of(form)[0]
    shown = typed_field(choose(row, column, first))
    if when == "before the change":
        shown.value = typed
    fields_open = sum(type(w) is type(shown) for w in list(_instances.values()))
    pick(row.condition_dropdown, then)
    if when != "before the change":
        shown.value = typed
    assert typed_field(row.condition) is shown and shown.comm is not None
    assert sum(type(w) is type(shown) for w in list(_instances.values())) == fields_open
    assert positions(run(form.get_code(), df), df) == kept


@pytest.mark.parametrize("values,placeholder", [
    (pd.to_datetime(["2021-06-30 12:00:00", None, "2019-03-01 08:15:30"]), "2019-03-01 08:15:30"),
    (pd.to_datetime(["2021-06-30", "2021-01-02"]).as_unit("s"), "2021-01-02 00:00:00"),
    (pd.to_datetime(["2021-06-30 12:00", "2021-01-02 00:00"]).tz_localize("Europe/Berlin"),
     "2021-01-02 00:00:00+01:00"),
    (pd.to_datetime([None, None]), "2020-12-31 22:58:10"),  # no timestamp: a fixed example
])
def test_the_date_field_shows_the_columns_earliest_timestamp_as_its_example(values, placeholder):
    df = pd.DataFrame({"n": range(len(values)), "when": values})
    form = sw.FilterTransformer(manager(df))
    condition = choose(rows_of(form)[0], "when", "<")
    assert condition.textfield._input.placeholder == placeholder
    # The example is as the column writes its values: typed in, it is accepted.
    if not df["when"].isna().all():
        condition.textfield.value = placeholder
        assert positions(run(form.get_code(), df), df) == []


@pytest.mark.parametrize("column, label, value, code, description", [
    ("price", "<", "5", f"{P}['price'] < 5", "price < 5"),
    ("price", ">", "10 * 2", f"{P}['price'] > 10 * 2", "price > 10 * 2"),
    ("date", "<", "2020-12-31 22:58:10", f"{P}['date'] < '2020-12-31 22:58:10'", "date < 2020-12-31 22:58:10"),
    ("date", "!=", " 2021-01-01\t", f"{P}['date'] != '2021-01-01'", "date != 2021-01-01"),
    ("flag", "is True", None, f"{P}['flag'] == True", "flag is True"),
    ("flag", "is False", None, f"{P}['flag'] == False", "flag is False"),
    ("city", "starts with", "O'Neil", f"{P}['city'].str.startswith(\"O'Neil\", na=False)", "city starts with O'Neil"),
    ("city", "ends with", " ", f"{P}['city'].str.endswith(' ', na=False)", "city ends with  "),
    ("city", "contains", ("abc", False, False), f"{P}['city'].str.contains('abc', case=False, regex=False, na=False)",
     "city contains abc (not case-sensitive)"),
    ("city", "contains", ("abc", True, False), f"{P}['city'].str.contains('abc', case=True, regex=False, na=False)",
     "city contains abc (case-sensitive)"),
    ("city", "contains", ("a+", False, True), f"{P}['city'].str.contains('a+', case=False, regex=True, na=False)",
     "city contains a+ (not case-sensitive, regular expression)"),
    ("city", "contains", ("a+", True, True), f"{P}['city'].str.contains('a+', case=True, regex=True, na=False)",
     "city contains a+ (case-sensitive, regular expression)"),
    ("city", "has value(s)", ["Berlin", "Paris"], f"{P}['city'].isin(['Berlin', 'Paris'])",
     "city is one of: Berlin, Paris"),
    ("n", "has value(s)", [3, 1], f"{P}['n'].isin([3, 1])", "n is one of: 3, 1"),
    ("city", "is missing", None, f"{P}['city'].isna()", "city is missing"),
    ("price", "is not missing", None, f"{P}['price'].notna()", "price is not missing"),
])
def test_code_and_description_of_each_kind_of_condition(column, label, value, code, description):
    df = pd.DataFrame({"price": [1.0, 2.0], "date": pd.to_datetime(["2021-01-01", "2021-01-02"]),
                       "flag": [True, False], "city": ["Berlin", "Paris"],
                       "n": pd.Categorical([1, 3], categories=[1, 2, 3])})
    form = sw.FilterTransformer(manager(df))
    row = rows_of(form)[0]
    fill_in(choose(row, column, label), value)
    assert row.get_code() == code and row.get_description() == description
    assert form.get_code() == f"{N} = {P}.loc[{code}]"
    assert form.get_description() == f"<b>Keep rows</b> where {description}"
    pick(form.filter_type, "Drop rows")
    assert form.get_code() == f"{N} = {P}.loc[~({code}).fillna(False)]"
    assert form.get_description() == f"<b>Drop rows</b> where {description}"


# ---------------------------------------------------------------- chains


def three_row_form(df, first, second, third):
    """A filter of three rows; each given as (connector, column, label, value)."""
    form = sw.FilterTransformer(manager(df))
    for index, (connector, column, label, value) in enumerate([first, second, third]):
        row = rows_of(form)[0] if index == 0 else add_row(form)
        if connector is not None:
            pick(row.connector, connector)
        fill_in(choose(row, column, label), value)
    return form


def test_a_chain_joins_left_to_right_whatever_the_mix_of_and_and_or():
    df = pd.DataFrame({"a": [1, 1, 0, 0, 1], "b": [1, 0, 1, 0, 0], "e": [0, 0, 0, 0, 1]})
    form = three_row_form(df, (None, "a", "==", "1"), ("or", "b", "==", "1"), ("and", "e", "==", "0"))
    A, B, E = (f"{P}['{c}'] == {v}" for c, v in [("a", 1), ("b", 1), ("e", 0)])
    assert form.condition_section.get_code() == f"(({A}) | ({B})) & ({E})"
    assert form.get_code() == f"{N} = {P}.loc[(({A}) | ({B})) & ({E})]"
    # (a or b) and e: row 4 has a but not e=0; Python's precedence would have kept it.
    assert positions(run(form.get_code(), df), df) == [0, 1, 2]
    assert form.get_description() == ("<b>Keep rows</b> where ((a == 1) <b>or</b> (b == 1)) <b>and</b> (e == 0)")
    assert form.condition_section._get_condition_metaconnections() == "or and"
    assert form.condition_section._get_condition_metaformula() == "int64 == or int64 == and int64 =="
    pick(form.filter_type, "Drop rows")
    assert positions(run(form.get_code(), df), df) == [3, 4]


def test_changing_a_connector_changes_only_the_first_character_of_its_rows_code():
    df = pd.DataFrame({"a": [1, 2]})
    form = sw.FilterTransformer(manager(df))
    row = add_row(form)
    fill_in(row.condition, "1")
    condition = row.condition
    before = row.get_code()
    pick(row.connector, "or")
    assert row.condition is condition
    assert before == f"& ({P}['a'] < 1)" and row.get_code() == f"| ({P}['a'] < 1)"
    assert row.get_description() == "<b>or</b> (a < 1)"
    with pytest.raises(Exception, match="^The condition has no connector$"):
        rows_of(form)[0]._get_connector_code()


def test_a_missing_value_is_dropped_only_when_the_condition_holds_for_it():
    df = pd.DataFrame({"n": pd.array([1, None, 7], dtype="Int64"), "t": pd.array(["a", None, "b"], dtype="string")})
    form = three_row_form(df, (None, "n", ">", "5"), ("or", "t", "starts with", "a"), ("and", "n", "is not missing", None))
    assert positions(run(form.get_code(), df), df) == [0, 2]
    pick(form.filter_type, "Drop rows")
    assert positions(run(form.get_code(), df), df) == [1]


# ---------------------------------------------------------------- usage facts


def test_usage_facts_of_the_form_its_section_and_its_rows():
    df = pd.DataFrame({"a": [1, 2], "t": ["x", "y"], "f": [True, False]})
    form = three_row_form(df, (None, "a", ">", "1"), ("or", "t", "starts with", "x"), ("and", "a", "is missing", None))
    assert list(form.get_metainfos().items()) == [
        ("filter_rows_type", "keep"),
        ("condition_section_count", 3),
        ("condition_metaformula", "int64 > or str starts with and int64 is missing"),
        ("condition_metaconnections", "or and"),
        ("condition_column_dtype_int64", True),
        ("condition_type_>", True),
        ("condition_column_dtype_str", True),
        ("condition_type_starts with", True),
        ("condition_connector_or", True),
        ("condition_type_is missing", True),
        ("condition_connector_and", True),
    ]
    first, second, _ = rows_of(form)
    assert first.get_metainfos() == {"condition_column_dtype_int64": True, "condition_type_>": True}
    assert (first.get_metadescription(), first.get_connector_description()) == ("int64 >", "")
    assert (second.get_metadescription(), second.get_connector_description()) == ("or str starts with", "or")
    pick(form.filter_type, "Drop rows")
    assert form.get_metainfos()["filter_rows_type"] == "drop"


def test_an_executed_filter_records_its_usage_facts():
    from zandoro.helper.utils import USAGE_LOG

    df = pd.DataFrame({"a": [1, 2, 3]})
    m = manager(df)
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], "a", ">"), "1")
    assert form.execute()
    assert m.get_current_df()["a"].tolist() == [2, 3]
    assert '"filter_rows_type": "keep"' in USAGE_LOG[-1][4] and '"condition_type_>": true' in USAGE_LOG[-1][4]


# ---------------------------------------------------------------- messages


@pytest.mark.parametrize("column, dtype_text", [("period", "period[M]"), ("timedelta", "timedelta64[us]")])
def test_an_unsupported_column_shows_why_logs_it_and_cannot_be_applied(column, dtype_text, caplog):
    df = filter_frame()
    form = sw.FilterTransformer(manager(df))
    row = rows_of(form)[0]
    old_condition = row.condition
    with caplog.at_level(logging.ERROR, logger="zandoro.journaler"):
        pick(row.column_dropdown, column)
    assert str(row.column_dtype) == dtype_text
    assert f"missing feature ConditionRow unsupported column dtype: {dtype_text}" in caplog.messages
    dropdown, message = row.condition_outlet.children
    assert dropdown is row.column_dropdown and isinstance(message, ipywidgets.HTML)
    assert message.value == (
        f"Sorry, columns with type <b>{dtype_text}</b> cannot be filtered yet. If you need this, please contact us "
        'via <a href="mailto:feature-requests@zandoro.dev">feature-requests@zandoro.dev</a>')
    assert row.condition is old_condition  # kept, but never used
    for check in (form.is_valid_transformation, form.get_code, form.get_description):
        with pytest.raises(ZandoroError) as error:
            check()
        assert str(error.value) == f"The column '{column}' cannot be filtered.<br>Please remove the column from the filter."


def main_window_for(m):
    wrangler = FakeWrangler()
    wrangler.parent_tabs = object()
    m.register_wrangler(wrangler)
    return wrangler


def test_a_mixed_object_column_offers_the_conversion_to_text_of_that_column_in_the_side_window(monkeypatch):
    df = filter_frame()
    m = manager(df)
    wrangler = main_window_for(m)
    form = sw.FilterTransformer(m, column="mixed")
    row = rows_of(form)[0]
    dropdown, box = row.condition_outlet.children
    message, button = box.children
    assert message.value == (
        "The column 'mixed' cannot be filtered because it has the dtype 'object' and contains values with "
        "multiple types.<br>\n" + " " * 20 + "If you want to filter this column, <b>please convert the column into "
        'a string</b> by using the <b>"To String"</b> transformation.')
    assert isinstance(button, Button) and button.description == "Convert To String"
    assert "zandoro-button-primary" in button._dom_classes
    with pytest.raises(ZandoroError) as error:
        form.is_valid_transformation()
    assert str(error.value) == "The column 'mixed' cannot be filtered.<br>Please remove the column from the filter."

    opened = []
    original = kindshift.ToStringTransformer.add_to
    monkeypatch.setattr(kindshift.ToStringTransformer, "add_to",
                        lambda self, outlet: (opened.append((self, outlet)), original(self, outlet)))
    button.click()
    (conversion, outlet), = opened
    assert outlet is wrangler.side_window_outlet and outlet.title == "To String"
    assert (conversion.column, conversion.framekeeper, conversion.parent_tabs) == ("mixed", m, wrangler.parent_tabs)
    assert row.condition_outlet.children == (dropdown, box)  # the filter stays as it was
    assert conversion.execute()
    assert rows_of(sw.FilterTransformer(m, column="mixed"))[0].dropdown_options is sw.STRING_DROPDOWN_OPTIONS


CONVERT_ADVICE = ("<br>\n" + " " * 20 + "If you want to filter this column, <b>please convert the column into a "
                  'string</b> by using the <b>"To String"</b> transformation.')


@pytest.mark.parametrize("values, reason", [
    ([[1, 2], ["a"], None, [1, 2]], "holds lists, which cannot be filtered."),
    ([{"k": 1}, {"k": 2}], "holds dictionaries, which cannot be filtered."),
    ([{1}, frozenset([2])], "holds sets, which cannot be filtered."),
    ([{1}, "a", [1], 2], "holds lists and sets, which cannot be filtered."),
    ([{"k": 1}, "a", {2}, [1]], "holds lists, dictionaries and sets, which cannot be filtered."),
    ([1, "a", 2.5, (1, 2)], "cannot be filtered because it has the dtype 'object' and contains values with multiple "
                            "types."),
])
def test_the_warning_names_the_lists_dictionaries_and_sets_a_column_holds(values, reason):
    df = pd.DataFrame({"c": pd.Series(values, dtype=object)})
    form = sw.FilterTransformer(manager(df), column="c")
    row = rows_of(form)[0]
    assert row.dropdown_options is sw.SHOW_MIXED_OBJECT_COLUMN_WARNING
    message, button = row.condition_outlet.children[1].children
    assert message.value == f"The column 'c' {reason}{CONVERT_ADVICE}"
    assert button.description == "Convert To String"
    with pytest.raises(ZandoroError, match="cannot be filtered"):
        form.is_valid_transformation()


def test_without_a_main_window_the_convert_button_opens_nothing_and_logs_it(caplog):
    df = pd.DataFrame({"mixed": pd.Series([1, "a"], dtype=object)})
    row = rows_of(sw.FilterTransformer(manager(df)))[0]
    with caplog.at_level(logging.ERROR, logger="zandoro.journaler"):
        row.condition_outlet.children[1].children[1].click()
    assert "missing feature ConditionRow no main window to show the conversion to text in" in caplog.messages


@pytest.mark.parametrize("column, label, value", [
    ("t", "starts with", ""),
    ("t", "ends with", ""),
    ("t", "contains", ("", True, True)),
    ("d", "<", ""),
    ("d", ">=", "   "),  # blanks are no date: pandas would compare with NaT and find nothing
    ("n", "==", ""),
])
def test_an_empty_text_field_stops_the_step_with_the_emptiness_message(column, label, value):
    df = pd.DataFrame({"t": ["a"], "d": pd.to_datetime(["2021-01-01"]), "n": [1]})
    m = manager(df)
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], column, label), value)
    for check in (form.is_valid_transformation, form.get_code):
        with pytest.raises(ZandoroError) as error:
            check()
        assert str(error.value) == EMPTY_TEXTFIELD
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.execute() is False and m.transformations == []
    assert EMPTY_TEXTFIELD in outlet.error.value


@pytest.mark.parametrize("label, value, holds", [
    ("starts with", " ", lambda t: t.startswith(" ")),
    ("ends with", "x ", lambda t: t.endswith("x ")),
    ("contains", ("  ", True, False), lambda t: "  " in t),
])
def test_blank_texts_are_texts_for_the_text_conditions(label, value, holds):
    df = pd.DataFrame({"t": ["a", " ", "  x ", "x"]})
    form = sw.FilterTransformer(manager(df))
    fill_in(choose(rows_of(form)[0], "t", label), value)
    assert form.is_valid_transformation()
    assert run(form.get_code(), df)["t"].tolist() == [t for t in df["t"] if holds(t)]


@pytest.mark.parametrize("text_fields", [False, True])
def test_an_empty_value_list_stops_the_step(text_fields, monkeypatch):
    if text_fields:
        monkeypatch.setattr(sw, "MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN", 1)
    df = pd.DataFrame({"t": ["a", "b"]})
    form = sw.FilterTransformer(manager(df))
    condition = rows_of(form)[0].condition
    assert isinstance(condition.selector_group, sw.TextfieldSelectorGroup if text_fields else sw.ChoiceboxValueSelector)
    if text_fields:
        condition.selector_group.add_selector_button.click()  # two empty fields
    for check in (form.is_valid_transformation, form.get_code, form.get_description):
        with pytest.raises(ZandoroError) as error:
            check()
        assert str(error.value) == EMPTY_VALUES


@pytest.mark.parametrize("formula", ["1); import os; (", "price = 3", "5 5", "a\nb", "   "])
def test_a_formula_that_is_not_one_expression_stops_the_step(formula):
    df = pd.DataFrame({"price": [1, 2]})
    form = sw.FilterTransformer(manager(df))
    fill_in(choose(rows_of(form)[0], "price", ">"), formula)
    for check in (form.is_valid_transformation, form.get_code):
        with pytest.raises(ZandoroError) as error:
            check()
        assert str(error.value) == FORMULA_MESSAGE


WORD = ("The column <b>rownames</b> holds numbers, and <b>suv</b> is not a number, nor a column of this dataframe.<br>"
        "Please type a number, such as 5, or an expression of the dataframe's columns, such as other_column * 2")


@pytest.mark.parametrize("formula, outcome", [
    ("suv", WORD),  # it ran mpg.loc[mpg['rownames'] == suv]: NameError with its trace
    (" suv ", WORD),
    ("'suv'", [False, False]),  # a text in quotes is a value: no row holds it
    ("hwy", [False, True]),  # a column of the frame
    ("max(hwy) - 28", [True, False]),  # builtins, as Python reads them
    ("np.int64(2)", [False, True]),
])
def test_a_plain_word_typed_as_a_number_is_refused_in_words(formula, outcome):
    mpg = pd.DataFrame({"rownames": [1, 2], "hwy": [29, 2], "class": ["suv", "compact"]})
    m = DfManager(mpg, {"mpg": mpg}, df_name="mpg")
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], "rownames", "=="), formula)
    if isinstance(outcome, str):
        with pytest.raises(ZandoroError) as error:
            form.execute()
        assert str(error.value) == outcome and m.transformations == []
        return
    assert form.execute() is True
    assert m.get_current_df().index.tolist() == [i for i, kept in enumerate(outcome) if kept]


def refusal_shown(m, form):
    """What the form's outlet shows when its step is executed; nothing may be recorded."""
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.execute() is False and m.transformations == []
    assert isinstance(outlet.error, ipywidgets.HTML), f"not a sentence: {type(outlet.error).__name__}"
    said = re.fullmatch(r'<div class="zandoro-notification zandoro-notification-error">(.*)</div>', outlet.error.value,
                        re.S)
    assert said, outlet.error.value
    return said.group(1)


def arrow_dates():
    """Dates and timestamps as pyarrow writes them, read with pandas' Arrow types."""
    table = pa.table({"ts": pa.array([pd.Timestamp("2021-01-05"), pd.Timestamp("2022-03-01")], pa.timestamp("us")),
                      "day": pa.array([pd.Timestamp("2021-01-05").date(), None], pa.date32())})
    return table.to_pandas(types_mapper=pd.ArrowDtype)


NO_DATE = ("The column <b>{c}</b> holds dates and times, and pandas reads no date in <b>{t}</b>.<br>"
           "Please type a date and time, such as {e}")
MISSING_DATE = ("The column <b>{c}</b> holds dates and times, and pandas reads <b>{t}</b> as a missing date, which no "
                "comparison holds for.<br>Please type a date and time, such as {e}, or choose \"is missing\" or "
                "\"is not missing\"")
ZONED_DATE = ("The column <b>{c}</b> holds dates and times without a time zone, and <b>{t}</b> has one.<br>"
              "Please type the date and time without its offset, such as {e}")


@pytest.mark.parametrize("label", ["==", "!=", ">="])
@pytest.mark.parametrize("text, message", [
    ("2021-13-45", NO_DATE),  # "==" held for no row and "!=" for every row, without a word
    ("None", NO_DATE),
    ("5", NO_DATE),
    ("12345678901234567890", NO_DATE),
    ("nan", MISSING_DATE),
    ("NaT", MISSING_DATE),
    ("2021-01-05T00:00+00:00", ZONED_DATE),
])
@pytest.mark.parametrize("column", ["datetime_us", "datetime_tz_ns", "arrow ts", "arrow day"])
def test_a_text_pandas_reads_as_no_date_is_refused_in_words_by_every_comparison(column, text, message, label):
    if column.startswith("arrow"):
        df, column = arrow_dates(), column.split()[1]
    else:
        df = filter_frame()
    m = manager(df)
    form = sw.FilterTransformer(m)
    condition = choose(rows_of(form)[0], column, label)
    fill_in(condition, f" {text} ")
    zoned = column == "datetime_tz_ns"
    if zoned and message is ZONED_DATE:  # a zoned column compares with a zoned text
        assert form.execute() is True
        assert run(form.get_code(), df).index.tolist() == m.get_current_df().index.tolist()
        return
    example = html.escape(str(df[column].min()), quote=False)
    assert refusal_shown(m, form) == message.format(c=column, t=text, e=example)


@pytest.mark.parametrize("text, kept", [("2021-01-05", [0]), ("2021-01-05 00:00", [0]), ("Jan 5 2021", [0]),
                                        ("2021", [])])
def test_a_date_pandas_reads_is_compared_as_before(text, kept):
    df = arrow_dates()
    m = manager(df)
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], "ts", "=="), text)
    assert form.execute() is True
    assert m.get_current_df().index.tolist() == kept == run(form.get_code(), df).index.tolist()


# ---------------------------------------------------------------- date texts compared as typed, or refused

BERLIN = "Europe/Berlin"
COMPARISONS = ["<", "<=", "==", "!=", ">", ">="]
MOMENTS = [pd.Timestamp("2020-12-31"), pd.Timestamp("2021-01-05"), pd.Timestamp("2021-01-05 10:30"),
           pd.Timestamp("2021-05-01"), None]


def date_kinds():
    """The same moments in date columns as users get them: numpy's (with and without a zone), pyarrow's and polars'
    Arrow columns (days hold the moments' dates)."""
    pl = pytest.importorskip("polars")
    days = [None if moment is None else moment.date() for moment in MOMENTS]
    stamps = [None if moment is None else moment.to_pydatetime() for moment in MOMENTS]
    arrow = pa.table({
        "date32": pa.array(days, pa.date32()),
        "stamp": pa.array(stamps, pa.timestamp("us")),
        "zoned stamp": pa.array([None if m is None else m.tz_localize(BERLIN) for m in MOMENTS],
                                pa.timestamp("us", tz=BERLIN)),
    }).to_pandas(types_mapper=pd.ArrowDtype)
    polars = pl.DataFrame({"polars date": days, "polars stamp": stamps}).to_pandas(use_pyarrow_extension_array=True)
    return pd.DataFrame({
        "naive": pd.to_datetime(MOMENTS).as_unit("us"),
        "zoned": pd.to_datetime(MOMENTS).tz_localize(BERLIN),
        **{name: arrow[name] for name in arrow}, **{name: polars[name] for name in polars},
    })


DATE_KINDS = ["naive", "zoned", "date32", "stamp", "zoned stamp", "polars date", "polars stamp"]
DAY_KINDS = {"date32", "polars date"}
ZONED_KINDS = {"zoned", "zoned stamp"}

# pandas reads each as a date the text does not hold: "==" held for no row, ">=" for every row, without a word.
NO_YEAR = ("The column <b>{c}</b> holds dates and times, and <b>{t}</b> holds no year: pandas reads it as <b>{r}</b>, "
           "filling in {filled}.<br>Please type the full date, such as {e}")
OTHER_DIGITS = ("The column <b>{c}</b> holds dates and times, and <b>{t}</b> holds digits other than 0-9: pandas "
                "reads it as <b>{r}</b>.<br>Please type the full date in the digits 0-9, such as {e}")
UNMEANT_DATES = [
    ("1,5", NO_YEAR, "0001-01-05"),
    ("Jan 5", NO_YEAR, "0001-01-05"),
    ("1/5", NO_YEAR, "0001-01-05"),
    ("10:30", NO_YEAR, "10:30"),  # today at 10:30
    ("\u0663", OTHER_DIGITS, "0001-01-03"),
    ("\u0662\u0660\u0662\u0661-\u0660\u0661-\u0660\u0665", OTHER_DIGITS, "2021-01-05"),
    ("\uff12\uff10\uff12\uff11-\uff10\uff11-\uff10\uff15", OTHER_DIGITS, "2021-01-05"),  # full-width
]


def reading_shown(read, column):
    return str(read.date()) if column in DAY_KINDS else str(read)


@pytest.mark.parametrize("label", COMPARISONS)
@pytest.mark.parametrize("column", DATE_KINDS)
@pytest.mark.parametrize("text, message, read", UNMEANT_DATES, ids=[repr(case[0]) for case in UNMEANT_DATES])
def test_a_date_text_pandas_reads_as_another_date_is_refused_in_words(text, message, read, column, label):
    from test_arrow_forms import Trace, filter_on, outcome

    df = date_kinds()
    readings = {pd.Timestamp(read)}
    result = outcome(df, lambda m: filter_on(label, f" {text} ")(m, column))
    readings.add(pd.Timestamp(read))  # "10:30" is today at 10:30: the day may turn while the form runs
    assert isinstance(result, str) and not isinstance(result, Trace), result  # nothing was filtered
    example = html.escape(str(df[column].min()), quote=False)
    filled = "today's date" if read == "10:30" else "the year 1"
    assert result in {message.format(c=html.escape(column), t=text, r=reading_shown(reading, column), filled=filled,
                                     e=example) for reading in readings}, result


# The texts that mean a date compare as pandas reads them, the window and the exported code alike; "today" and "now"
# stay the moment the step runs (a filter relative to now).
MEANT_DATES = ["2021-01-05", "2021-01-05 10:30", "05/01/2021", "05/01/21", "Jan 5 2021", "20210105", "2021", "today",
               "now"]
ZONED_TEXT = "2021-01-05 10:30+01:00"  # on zoned columns (refused on the others, above)


@pytest.mark.parametrize("label", COMPARISONS)
@pytest.mark.parametrize("text, column", [(text, column) for text in MEANT_DATES for column in DATE_KINDS] +
                         [(ZONED_TEXT, column) for column in sorted(ZONED_KINDS)])
def test_a_date_text_that_holds_its_year_compares_as_before(text, column, label):
    import operator

    from test_arrow_forms import filter_on, outcome

    df = date_kinds()
    meant = pd.Timestamp(text)
    if column in ZONED_KINDS and meant.tz is None:
        meant = meant.tz_localize(BERLIN)
    compare = {"<": operator.lt, "<=": operator.le, "==": operator.eq, "!=": operator.ne, ">": operator.gt,
               ">=": operator.ge}[label]
    held = [None if moment is None else pd.Timestamp(moment.date()) if column in DAY_KINDS else moment
            for moment in MOMENTS]
    if column in ZONED_KINDS:
        held = [None if moment is None else moment.tz_localize(BERLIN) for moment in held]
    # the exported code, run afresh on the input, gives the window's frame
    result = outcome(df, lambda m: filter_on(label, text)(m, column))
    assert isinstance(result, pd.DataFrame), result
    # a missing moment differs from every date, as pandas compares
    assert result.index.tolist() == [row for row, moment in enumerate(held)
                                     if (label == "!=" if moment is None else compare(moment, meant))]


@pytest.mark.parametrize("column", ["float", "Int64", "arrow int"])
@pytest.mark.parametrize("formula", ["1,5", "5,", "(1, 5)"])
def test_numbers_typed_with_a_comma_are_refused_as_several_values(column, formula):
    df = filter_frame()
    df["arrow int"] = pd.Series(pa.array([1, 5, None, 9, -2, 5]), dtype=pd.ArrowDtype(pa.int64()))
    m = manager(df)
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], column, "=="), formula)
    assert refusal_shown(m, form) == (
        f"The column <b>{column}</b> holds numbers, and <b>{html.escape(formula)}</b> is several values: a comma "
        "separates values.<br>Please type one number, with a point before its decimals, such as 1.5")


FAILED = ("The rows cannot be filtered: pandas could not evaluate the conditions (<b>{}</b>).<br>Please check what "
          "each condition compares its column with: a number such as 1.5 (with a point before its decimals), a text "
          "in quotes such as 'abc', an expression of the dataframe's columns, or a valid regular expression")


@pytest.mark.parametrize("column, label, value, reason", [
    ("float", "<", "'a'", "Invalid comparison between dtype=float64 and str"),
    ("Int64", "<", "None", "'&lt;' not supported between instances of 'int' and 'NoneType'"),
    ("float", ">", "float if float > 2 else 0", "The truth value of a Series is ambiguous"),
    ("object", "contains", ("(", True, True), "missing ), unterminated subpattern at position 0"),  # Python's re
    ("str", "contains", ("(", True, True), "Invalid regular expression: missing ): ("),  # Arrow's
])
def test_conditions_pandas_cannot_evaluate_are_told_in_words_with_pandas_reason(column, label, value, reason):
    df = filter_frame()
    m = manager(df)
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], column, label), value)
    shown = refusal_shown(m, form)
    said = re.fullmatch(re.escape(FAILED).replace(re.escape("{}"), "(.*)"), shown, re.S)
    assert said and reason in said.group(1), shown


def test_a_failure_outside_the_conditions_code_keeps_the_general_panel():
    form = sw.FilterTransformer(manager(filter_frame()))
    try:
        raise ValueError("not from the step's code")
    except ValueError as error:
        assert form.get_exception_message(error) is None
    assert form.get_exception_message(ZandoroError("said")) is None


def numbers_category(monkeypatch, categories):
    """A categorical of numbers with too many distinct values for the box: its values are typed."""
    monkeypatch.setattr(sw, "MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN", 2)
    return pd.DataFrame({"code": pd.Categorical(categories + [None]), "n": range(len(categories) + 1)})


@pytest.mark.parametrize("categories, typed, kept", [
    ([1, 2, 3, 2], ["3"], [2]),  # "3" held for no row: the categories are numbers
    ([1, 2, 3, 2], [" 2 ", "1"], [0, 1, 3]),
    ([1, 2, 3, 2], ["3.0"], [2]),
    ([1.5, 2.0, 3.25], ["2", "1.5"], [0, 1]),
    ([10**12, 7], ["1e12"], [0]),
])
def test_values_typed_for_a_categorical_of_numbers_are_read_as_its_numbers(monkeypatch, categories, typed, kept):
    df = numbers_category(monkeypatch, categories)
    m = manager(df)
    form = sw.FilterTransformer(m)
    condition = choose(rows_of(form)[0], "code", "has value(s)")
    assert isinstance(condition.selector_group, sw.TextfieldSelectorGroup)
    fill_in(condition, typed)
    assert form.execute() is True
    assert m.get_current_df()["n"].tolist() == kept == run(form.get_code(), df)["n"].tolist()


@pytest.mark.parametrize("categories, typed", [
    ([1, 2, 3], "3.5"), ([1, 2, 3], "x"), ([1, 2, 3], "nan"), ([1, 2, 3], "9223372036854775808"),
    ([1.5, 2.0], "'2'"),
])
def test_a_value_that_is_no_number_of_the_categories_type_is_refused(monkeypatch, categories, typed):
    df = numbers_category(monkeypatch, categories)
    m = manager(df)
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], "code", "has value(s)"), [typed])
    kind = df["code"].cat.categories.dtype
    assert refusal_shown(m, form) == (
        f"The column <b>code</b> holds numbers of type <b>{kind}</b>, and <b>{html.escape(typed, quote=False)}</b> is "
        "no such number.<br>Please type its values as numbers, such as 3, or choose \"is missing\" for the rows "
        "without one")


def test_a_pick_on_a_condition_box_the_row_no_longer_shows_chooses_nothing(caplog):
    """The page sent the pick before the kernel showed the warning of a mixed column in its place: the widget
    library logged "string indices must be integers"."""
    df = pd.DataFrame({"n": [1, 2], "mixed": pd.Series([1, "a"], dtype=object)})
    form = sw.FilterTransformer(manager(df))
    row = rows_of(form)[0]
    stale = row.condition_dropdown
    pick(row.column_dropdown, "mixed")
    assert stale not in row.condition_outlet.children
    pick(stale, "==")
    assert "Exception in" not in caplog.text
    with pytest.raises(ZandoroError, match="The column 'mixed' cannot be filtered"):
        form.execute()


def test_the_first_invalid_row_decides_the_message_and_later_rows_are_not_asked():
    df = pd.DataFrame({"a": [1], "t": ["x"], "p": pd.period_range("2021", periods=1, freq="D")})
    form = sw.FilterTransformer(manager(df))
    fill_in(choose(rows_of(form)[0], "a", ">"), "0")
    second = add_row(form)
    fill_in(choose(second, "t", "ends with"), "")
    third = add_row(form)
    pick(third.column_dropdown, "p")
    asked = []
    third.is_valid_condition = lambda: asked.append(True)
    with pytest.raises(ZandoroError) as error:
        form.condition_section.is_valid_condition()
    assert str(error.value) == EMPTY_TEXTFIELD and asked == []

    del third.is_valid_condition
    fill_in(second.condition, "x")
    with pytest.raises(ZandoroError) as error:
        form.is_valid_transformation()
    assert str(error.value).startswith("The column 'p' cannot be filtered")


def test_a_row_without_a_column_or_condition_asks_for_one():
    df = pd.DataFrame({"a": [1], "t": ["x"]})
    # A preset column that the frame lacks chooses nothing, and the box is no soft choice.
    section = sw.ConditionSection(FakeTransformation(df), df, "gone")
    row = section.get_selectors()[0]
    assert row.column is None and row.condition_outlet.children == (row.column_dropdown,)
    with pytest.raises(ZandoroError) as error:
        section.is_valid_condition()
    assert str(error.value) == "No column is selected for the condition.<br>Please choose a column"
    pick(row.column_dropdown, "t")
    assert isinstance(row.condition, sw.MultiColumnValuesCondition)
    pick(row.column_dropdown)  # emptied again in the browser
    with pytest.raises(ZandoroError, match="^No column is selected"):
        section.is_valid_condition()

    # A preset condition that the catalogue lacks chooses nothing either.
    row = sw.ConditionSection(FakeTransformation(df), df, "a", default_filter="contains").get_selectors()[0]
    assert row.condition_dropdown.value is None and row.condition_details_outlet.children == ()
    with pytest.raises(ZandoroError) as error:
        row.is_valid_condition()
    assert str(error.value) == "No condition is selected for the column 'a'.<br>Please choose a condition"
    pick(row.condition_dropdown, "<")
    assert isinstance(row.condition, sw.FormulaCondition)


def test_a_frame_without_columns_is_refused_when_the_form_opens():
    """It opened with an empty row and refused only at Execute ("No column is selected")."""
    df = pd.DataFrame(index=range(2))
    with pytest.raises(ZandoroError, match="^The dataframe has no columns.<br>There is no column to filter the rows by$"):
        sw.FilterTransformer(manager(df))


# ---------------------------------------------------------------- hostile names and values


def hostile_frame(text):
    return pd.DataFrame({text: [text, "zz", None], "n " + text: [1, 2, 3]})


HOSTILE = HOSTILE_TEXTS + ["<b>bold</b> & <i>", "a\\nb"]


@pytest.mark.parametrize("text", HOSTILE)
@pytest.mark.parametrize("label, value, kept", [
    ("has value(s)", "text", [0]),
    ("has value(s) in fields", "text", [0]),
    ("starts with", "text", [0]),
    ("ends with", "text", [0]),
    ("contains", "text", [0]),
    ("is missing", None, [2]),
])
def test_hostile_column_names_and_values_come_out_as_literals(text, label, value, kept, monkeypatch):
    if label == "has value(s) in fields":
        monkeypatch.setattr(sw, "MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN", 1)
        label = "has value(s)"
    df = hostile_frame(text)
    form = sw.FilterTransformer(manager(df))
    condition = choose(rows_of(form)[0], text, label)
    if value == "text":
        fill_in(condition, (text, True, False) if label == "contains" else [text] if label == "has value(s)" else text)
    code = form.get_code()
    tree = ast.parse(code)
    assert len(tree.body) == 1 and isinstance(tree.body[0], ast.Assign)
    assert positions(run(code, df), df) == kept
    assert html.escape(text, quote=False) in form.get_description()
    if "<" in text:
        assert "<b>bold" not in form.get_description()


@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_names_in_comparisons_and_dates_stay_literals(text):
    df = hostile_frame(text).assign(**{"d " + text: pd.to_datetime(["2021-01-01", "2022-01-01", None])})
    form = sw.FilterTransformer(manager(df))
    fill_in(choose(rows_of(form)[0], "n " + text, ">"), "1")
    row = add_row(form)
    fill_in(choose(row, "d " + text, "<"), "2021-06-01")
    code = form.get_code()
    assert len(ast.parse(code).body) == 1
    assert positions(run(code, df), df) == []  # n > 1 and d < mid-2021: no row has both
    pick(row.connector, "or")
    assert positions(run(form.get_code(), df), df) == [0, 1, 2]

    # A date text that is hostile is the text pandas is asked to read, nothing more.
    fill_in(row.condition, text)
    date_code = row.condition.get_code()
    compare = ast.parse(date_code, mode="eval").body
    assert isinstance(compare, ast.Compare) and ast.literal_eval(compare.comparators[0]) == text.strip()


# ---------------------------------------------------------------- value list


def test_the_value_box_offers_the_texts_of_the_column_once_in_order_of_appearance():
    series = pd.Series(["b", None, "a", np.nan, "b", "", "c", "a"], dtype=object)
    for column in (series, series.astype("str"), series.astype("string")):
        df = pd.DataFrame({"t": column})
        condition = sw.ConditionSection(FakeTransformation(df), df).get_selectors()[0].condition
        box = condition.selector_group
        assert isinstance(box, sw.ChoiceboxValueSelector) and isinstance(box, Multiselect)
        assert [option["value"] for option in box.options] == ["b", "a", "", "c"]
        assert box.placeholder == "Choose value(s)" and box.value == [] and box.max_items is None
        pick(box, "c", "")
        assert condition._get_value_list() == ["c", ""]
        assert condition.get_code() == f"{P}['t'].isin(['c', ''])"


def test_a_categorical_column_offers_every_category_in_category_order():
    df = pd.DataFrame({"c": pd.Categorical(["a", "a"], categories=["b", "a", "c"]),
                       "n": pd.Categorical([1, 3], categories=[1, 2, 3])})
    texts = sw.ConditionSection(FakeTransformation(df), df, "c").get_selectors()[0].condition
    assert [(o["label"], o["value"]) for o in texts.selector_group.options] == [("b", "b"), ("a", "a"), ("c", "c")]
    numbers = sw.ConditionSection(FakeTransformation(df), df, "n").get_selectors()[0].condition
    assert [(o["label"], o["value"]) for o in numbers.selector_group.options] == [("1", 1), ("2", 2), ("3", 3)]
    pick(numbers.selector_group, "1", "3")
    assert numbers.get_code() == f"{P}['n'].isin([1, 3])"
    assert numbers.get_description() == "n is one of: 1, 3"
    empty = pd.DataFrame({"e": pd.Categorical([None], categories=[])})
    condition = sw.ConditionSection(FakeTransformation(empty), empty).get_selectors()[0].condition
    assert condition.selector_group.options == [] and condition.selector_group.get_value_list() == []


@pytest.mark.parametrize("distinct, box", [(99_999, True), (100_000, False)])
def test_from_100000_distinct_values_on_the_values_are_typed(distinct, box):
    ids = [f"id{i}" for i in range(distinct)]
    df = pd.DataFrame({"id": ids + [None, ids[0]]})  # missing values and repeats do not count
    condition = sw.ConditionSection(FakeTransformation(df), df).get_selectors()[0].condition
    expected = sw.ChoiceboxValueSelector if box else sw.TextfieldSelectorGroup
    assert type(condition.selector_group) is expected and condition.children == (condition.selector_group,)
    if box:
        assert len(condition.selector_group.options) == distinct


def test_the_text_fields_list_their_values_in_order_and_enter_runs_nothing(monkeypatch):
    monkeypatch.setattr(sw, "MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN", 2)
    df = pd.DataFrame({"t": ["a", " ", "b", "a"]})
    transformation = FakeTransformation(df)
    condition = sw.ConditionSection(transformation, df).get_selectors()[0].condition
    group = condition.selector_group
    assert type(group) is sw.TextfieldSelectorGroup
    first = group.get_selectors()[0]
    assert isinstance(first, sw.TextfieldSelector) and type(first.delete_selector_button) is ipywidgets.HTML
    assert group.add_selector_button.description == "add value"
    assert group.children == (group.selector_group, group.add_selector_button)
    assert "zandoro-width-xs" in first.text_input._input._dom_classes
    for _ in range(3):
        group.add_selector_button.click()
    fields = group.get_selectors()
    assert isinstance(fields[1].delete_selector_button, CloseButton) and fields[1].text_input._input.focus_after_init
    for field, text in zip(fields, ["a", "", " ", "a"]):
        field.text_input.value = text
    assert condition._get_value_list() == ["a", " ", "a"]
    assert condition.get_code() == f"{P}['t'].isin(['a', ' ', 'a'])"
    assert run(f"{N} = {P}.loc[{condition.get_code()}]", df)["t"].tolist() == ["a", " ", "a"]
    fields[2].delete_selector_button.click()
    assert condition._get_value_list() == ["a", "a"]
    enter(fields[0].text_input)
    assert transformation.executed == 0


# ---------------------------------------------------------------- rows and their widgets


def test_the_first_row_has_no_connector_and_added_rows_have_and_or():
    df = pd.DataFrame({"a": [1], "t": ["x"]})
    form = sw.FilterTransformer(manager(df))
    first = rows_of(form)[0]
    line, outlet = first.children
    assert [type(w) for w in line.children] == [ipywidgets.HTML, ipywidgets.HTML]
    assert [w.value for w in line.children] == ["", ""] and not first.has_connector
    assert outlet is first.condition_outlet
    assert outlet.children == (first.column_dropdown, first.condition_dropdown, first.condition_details_outlet)
    assert first.condition_details_outlet.children == (first.condition,)
    assert first.condition_section is form.condition_section
    fill_in(first.condition, "0")
    assert first.get_connector_description() == "" and first.get_code() == first.condition.get_code()

    added = add_row(form)
    assert added.has_connector and added.is_added_item is True
    assert added.children[0].children == (added.connector, added.delete_selector_button)
    assert isinstance(added.connector, Singleselect) and isinstance(added.delete_selector_button, CloseButton)
    assert [(o["label"], o["value"]) for o in added.connector.options] == [("and", "&"), ("or", "|")]
    assert (added.connector.value, added.connector.label, added.connector.placeholder) == ("&", "and", "Logic")
    assert added.connector.focus_after_init and "choicebox-xs" in added.connector._dom_classes
    added.delete_selector_button.click()
    assert rows_of(form) == [first]


def test_choosing_a_connector_moves_the_focus_to_the_column(sent):
    df = pd.DataFrame({"a": [1]})
    added = add_row(sw.FilterTransformer(manager(df)))
    pick(added.connector, "or")
    assert (added.column_dropdown, {"type": "focus"}) in sent


def test_the_widgets_of_a_row_carry_the_settings_the_browser_tests_look_for():
    df = pd.DataFrame({"a": [1, 2], "b": [1, 2]})
    row = rows_of(sw.FilterTransformer(manager(df)))[0]
    column = row.column_dropdown
    assert isinstance(column, sw.SingleColumnSelector) and column.placeholder == "Choose column"
    assert [o["value"] for o in column.options] == ["a", "b"] and column.value == "a"
    assert {"choicebox-xs", "zandoro-filter-column-cypress-id"} <= set(column._dom_classes)
    assert "zandoro-filter-condition-cypress-id" in row.condition_dropdown._dom_classes
    field = row.condition.formula_input
    assert isinstance(field, ZdoAutocompleteTextV1) and row.condition.children == (field,)
    assert "zandoro-filter-value-cypress-id" in field._dom_classes
    assert (field.placeholder, field.margin_top, field.nrows, field.value) == ("Value", 2, 1, "")
    assert field.column_names == ["a", "b"] and row.condition.column_names == ["a", "b"]


def test_the_column_box_grows_with_the_longest_column_name_up_to_a_limit():
    def width(columns):
        row = rows_of(sw.FilterTransformer(manager(pd.DataFrame({c: [1] for c in columns}))))[0]
        found = re.fullmatch(r"clamp\((\d+)px, calc\(([\d.]+)ch \+ (\d+)px\), (\d+)px\)",
                             row.column_dropdown.layout.width)
        assert found, row.column_dropdown.layout.width
        least, letters, keys, most = map(float, found.groups())
        assert least < most
        return letters

    # labels of any type, measured as the text they are shown as
    assert width(["a"]) == width([7]) < width(["temp_max", "b"]) == width([12345678]) < width(["x" * 80])


def test_focus_follows_the_users_choices_along_a_row():
    df = pd.DataFrame({"a": [1], "t": ["x"]})
    form = sw.FilterTransformer(manager(df))
    row = rows_of(form)[0]
    # Shown with the form: nothing in the row takes the focus (the keep-or-drop box does).
    assert not row.column_dropdown.focus_after_init and not row.condition_dropdown.focus_after_init
    assert not row.condition.focus_after_init and not row.condition.formula_input.focus_after_init
    assert form.filter_type.focus_after_init
    # A new column: a new condition dropdown takes the focus, on the first label of the new catalogue.
    pick(row.column_dropdown, "t")
    assert row.condition_dropdown.focus_after_init and row.condition_dropdown.value == "has value(s)"
    assert not row.condition.focus_after_init
    # A new condition: its input takes the focus.
    pick(row.condition_dropdown, "starts with")
    assert row.condition.focus_after_init and row.condition.textfield._input.focus_after_init
    # Set-values asks the section's first row (only) to take the focus on its column.
    section = sw.ConditionSection(FakeTransformation(df), df, focus_after_init=True)
    section.add_selector_button.click()
    first, added = section.get_selectors()
    assert first.column_dropdown.focus_after_init and not added.column_dropdown.focus_after_init


def test_a_preset_column_starts_every_row_and_no_preset_starts_on_the_first_column():
    df = pd.DataFrame({"a": [1], "t": ["x"]})
    form = sw.FilterTransformer(manager(df), column="t")
    add_row(form)
    assert [row.column for row in rows_of(form)] == ["t", "t"]
    assert rows_of(form)[0].column_dropdown.set_soft_value is False
    plain = sw.FilterTransformer(manager(df))
    add_row(plain)
    assert [row.column for row in rows_of(plain)] == ["a", "a"]


def test_the_string_suggestion_view_opens_the_filter_on_contains_with_the_selected_text():
    df = pd.DataFrame({"a": [1, 2, 3], "name": ["Ann O'Neil", "Bob", "ann"]})
    form = sw.FilterTransformer(framekeeper=manager(df), column="name", default_filter=sw.CONTAINS,
                                default_filter_kwargs={"value": "ann"})
    row = rows_of(form)[0]
    assert (row.column, row.condition_dropdown.value) == ("name", "contains")
    assert row.condition_dropdown.set_soft_value is False
    assert row.condition.textfield.value == "ann" and not row.condition.focus_after_init
    assert positions(run(form.get_code(), df), df) == [0, 2]
    # Rows added later and a change of column forget the preset.
    assert add_row(form).condition_dropdown.value == "has value(s)"
    pick(row.column_dropdown, "a")
    pick(row.column_dropdown, "name")
    assert row.condition_dropdown.value == "has value(s)"


def test_a_preset_condition_gets_the_catalogue_keywords_the_presets_and_first_render_in_order(monkeypatch):
    received = []

    class Recorder(sw.SimpleTextfieldCondition):
        def __init__(self, *args, **kwargs):
            received.append((args, list(kwargs.items())))
            super().__init__(*args, **kwargs)

    entry = sw.STRING_DROPDOWN_OPTIONS[sw.CONTAINS]
    monkeypatch.setitem(entry, "embeddable_class", Recorder)
    presets = {"value": "x", "first_render": False, "code_template": P + "[%s].str.startswith(%s)"}
    df = pd.DataFrame({"t": ["x"]})
    row = sw.ConditionSection(FakeTransformation(df), df, default_filter=sw.CONTAINS,
                              default_filter_kwargs=presets).get_selectors()[0]
    ((args, keywords),) = received
    assert args == (row,)
    assert keywords == [("description_template", "%s contains %s %s"), ("code_template", presets["code_template"]),
                        ("value", "x"), ("first_render", True)]
    assert entry["embeddable_kwargs"]["code_template"].endswith("contains(%s, case=%s, regex=%s, na=False)")
    assert presets == {"value": "x", "first_render": False, "code_template": P + "[%s].str.startswith(%s)"}


@pytest.mark.parametrize("column, label, field", [("d", "<", "textfield"), ("n", ">", "formula_input"),
                                                ("f", "is True", None)])
def test_a_value_preset_is_ignored_by_conditions_without_a_value(column, label, field):
    df = pd.DataFrame({"d": pd.to_datetime(["2021-01-01"]), "n": [1], "f": [True]})
    row = sw.ConditionSection(FakeTransformation(df), df, column, default_filter=label,
                              default_filter_kwargs={"value": "7"}).get_selectors()[0]
    assert row.condition_dropdown.value == label
    if field is None:
        assert row.condition.is_valid_condition() is True
    else:
        assert getattr(row.condition, field).value == ""


def test_test_hooks_drive_the_last_row():
    df = pd.DataFrame({"n": [1, 8], "t": ["ab", "b"], "d": pd.to_datetime(["2021-01-01", "2022-01-01"])})
    form = sw.FilterTransformer(manager(df))
    form.test_select_column("n")
    form.test_filter(greater_than=5)
    row = rows_of(form)[0]
    assert row.condition_dropdown.value == ">" and row.condition.formula_input.value == "5"
    assert row.condition.get_description() == "n > 5"
    add_row(form)
    form.test_select_column("t")
    form.test_filter(starts_with="a")
    last = rows_of(form)[-1]
    assert last.condition_dropdown.value == "starts with" and last.condition.textfield.value == "a"
    assert positions(run(form.get_code(), df), df) == []
    form.test_select_column("d")
    with pytest.raises(NotImplementedError):
        form.test_filter(greater_than="2021-06-01")  # the date condition has no test hook
    assert last.condition_dropdown.value == ">"


def test_enter_in_any_condition_field_applies_the_whole_filter():
    df = pd.DataFrame({"n": [1, 8], "t": ["ab", "b"], "d": pd.to_datetime(["2021-01-01", "2022-01-01"])})
    transformation = FakeTransformation(df)
    section = sw.ConditionSection(transformation, df)
    row = section.get_selectors()[0]
    enter(row.condition.formula_input)
    for column, label in [("t", "starts with"), ("t", "contains"), ("d", "<")]:
        enter(choose(row, column, label).textfield)
    assert transformation.executed == 4


def test_conditions_read_their_row_once_and_keep_it():
    df = pd.DataFrame({"n": [1], "m": [2]})
    row = sw.ConditionSection(FakeTransformation(df), df).get_selectors()[0]
    condition = row.condition
    assert (condition.condition_row, condition.df, condition.column) == (row, df, "n")
    assert (condition.description_template, condition.code_template) == ("%s < %s", P + "[%s] < %s")
    pick(row.column_dropdown, "m")
    assert condition.column == "n" and row.condition is not condition


def test_the_condition_base_and_the_simple_condition_protocol():
    df = pd.DataFrame({"f": [True]})
    row = sw.ConditionSection(FakeTransformation(df), df).get_selectors()[0]
    base = sw.ConditionMixin(row)
    assert (base.description_template, base.code_template, base.focus_after_init) == ("", "", False)
    assert sw.ConditionMixin(row, first_render=False).focus_after_init is True
    assert base.is_valid_condition() is True
    for method in (base.get_code, base.get_description, lambda: base.test_set_value(1)):
        with pytest.raises(NotImplementedError):
            method()
    simple = sw.SimpleDropdownDefaultCondition(row, value="ignored", **sw.BOOLEAN_DROPDOWN_OPTIONS["is True"]
                                               ["embeddable_kwargs"])
    assert simple.children == () and simple.is_valid_condition() is True
    with pytest.raises(NotImplementedError):
        simple.test_set_value("x")
    assert base.value_is_not_empty(" ") is True and base.value_is_not_empty(None) is True
    with pytest.raises(ZandoroError, match="^The values is empty.<br>Please insert a value$"):
        base.value_is_not_empty("", value_name="values")
    with pytest.raises(TypeError):
        sw.ConditionMixin()


def test_test_set_value_puts_the_text_in_the_field():
    df = pd.DataFrame({"t": ["x"], "n": [1]})
    row = sw.ConditionSection(FakeTransformation(df), df).get_selectors()[0]
    text = choose(row, "t", "ends with")
    text.test_set_value("x")
    assert text.textfield.value == "x" and text.get_code() == f"{P}['t'].str.endswith('x', na=False)"
    formula = choose(row, "n", "==")
    formula.test_set_value(10)
    assert formula.formula_input.value == "10" and formula.get_description() == "n == 10"


# ---------------------------------------------------------------- the form


def test_the_form_shows_keep_or_drop_where_the_rows_and_the_result_name():
    df = pd.DataFrame({"a": [1, 2]})
    form = sw.FilterTransformer(manager(df))
    box = form.filter_type
    assert [(o["label"], o["value"]) for o in box.options] == [("Select rows", "keep"), ("Drop rows", "drop")]
    assert box.value == "keep" and box.set_soft_value and box.focus_after_init
    assert {"choicebox-sm", "zandoro-filter-type-cypress-id"} <= set(box._dom_classes)
    pick(box)  # cannot be emptied
    assert box.value == "keep"
    outlet = FakeOutlet()
    form.add_to(outlet)
    assert outlet.title == "Filter rows"
    kinds, where, section, name = outlet.content.children
    assert kinds is box and where.value == "where" and section is form.condition_section
    assert name is form.rename_df_group
    assert form.render(anything=1) is None


def test_a_filter_step_is_applied_undone_and_redone_and_leaves_the_users_frame_alone():
    df = pd.DataFrame({"a": [1, 5, 9], "t": ["x", "y", "z"]})
    m = manager(df)
    form = sw.FilterTransformer(m)
    fill_in(choose(rows_of(form)[0], "a", ">"), "a.mean() - 1")
    row = add_row(form)
    pick(row.connector, "or")
    fill_in(choose(row, "t", "has value(s)"), ["x"])
    pick(form.filter_type, "Drop rows")
    form.add_to(FakeOutlet())
    assert form.execute()
    assert m.get_current_df().to_dict("list") == {"a": [], "t": []}
    step_code = m.transformations[-1].result["code"]
    assert step_code == (f"{N} = {P}.loc[~(({P}['a'] > {P}['a'].mean() - 1) | ({P}['t'].isin(['x'])))"
                         ".fillna(False)]")
    m.undo()
    assert m.get_current_df().equals(df)
    m.redo()
    assert len(m.get_current_df()) == 0
    assert df.to_dict("list") == {"a": [1, 5, 9], "t": ["x", "y", "z"]}


def test_the_main_window_catalogue_opens_the_filter():
    (row,) = [r for r in TRANSFORMATIONS if r[0] == "Filter rows"]
    assert row[1:] == (("filter", "where", "drop rows", "keep rows", "query", "subset", "select rows"),
                       "zandoro.transformations.sievework.FilterTransformer", {})
    from zandoro import transformations

    assert transformations.FilterTransformer is sw.FilterTransformer
    assert transformations.ConditionSection is sw.ConditionSection
