"""The history row of every form of the catalogue says what the user chose, in words: the
columns by name (never a pandas repr such as Index([...], dtype='str')), the values typed
and the options ticked, with the user's text escaped for the history panel.

Each form is opened from the window's search, set as a user sets it and executed by a
click on its Execute button as the page sends it; the row is read from the history panel.
Drop duplicates, Bin column, Group by and aggregate and Change datetime frequency have
their table in test_forms_in_words.py."""

import pandas as pd
import pytest

from test_forms_in_words import DESCRIBED, pick, rows_after_step, window_on  # noqa: F401 - window_on is a fixture
from window_support import shown_texts
from zandoro.wrangler.catalogue import TRANSFORMATIONS

NOTE = "<i>it's</i>"  # a column whose name is markup and holds a quote
NOTE_SHOWN = "&lt;i&gt;it's&lt;/i&gt;"


def sales():
    return pd.DataFrame({
        "when": pd.date_range("2024-01-01", periods=4, freq="D"),
        "region": ["north", "south", "north", None],
        "price": [1.0, 2.0, 1.0, 4.0],
        "qty": [3, 1, 3, 2],
        NOTE: ["a,b", "c", "a,b", "d,e"],
    })


# ---------------------------------------------------------------- what a user sets

def label_encode(columns, by_frequency=True, missing="-1", suffix="_label"):
    def choose(form):
        form.columns.value = columns
        form.sort_label_codes.value = by_frequency
        form.na_sentinel.value = missing
        form.new_column_suffix.value = suffix
    return choose


def select_columns(kind, columns):
    def choose(form):
        pick(form.select_type, kind)
        form.columns.value = columns
    return choose


def rename_several(renames):
    def choose(form):
        for position, (old, new) in enumerate(renames):
            if position:
                form.rename_section.add_selector_button.click()
            form.test_set_rename(old, new)
    return choose


def move(columns, position, anchor=None):
    def choose(form):
        pick(form.fieldpicker, columns)
        selector = form.position_selector
        pick(selector.type_dropdown, position)
        if anchor is not None:
            pick(selector.column_dropdown, anchor)
    return choose


def group_and_name(calculations):
    def choose(form):
        pick(form.groupby_columns, ["region"])
        for position, (function, column, name) in enumerate(calculations):
            if position:
                form.aggregation_section.add_selector_button.click()
            row = form.aggregation_section.get_selectors()[-1]
            pick(row.aggregation_dropdown, function)
            pick(row.column_dropdown, column)
            row.new_column_name.value = name
    return choose


def melt_on(columns):
    def choose(form):
        form.fieldpicker.value = columns
    return choose


def one_hot(drop_first, dummy_na):
    def choose(form):
        pick(form.fieldpicker, ["region"])
        form.drop_first_dummy_checkbox.value = drop_first
        form.create_na_dummy_checkbox.value = dummy_na
    return choose


def manipulate(manipulation, regex, **typed):
    """A string manipulation of the column NOTE, its pattern a regular expression or not, its fields typed."""
    def choose(form):
        pick(form.column_selector, NOTE)
        pick(form.manipulation_dropdown, manipulation)
        for field, text in typed.items():
            getattr(form.manipulator, field).value = text
        form.manipulator.use_regular_expression.value = regex
    return choose


def split(separator, regex, maximum):
    return manipulate("split string", regex, pattern_input=separator, max_number_of_splits=maximum)


def find_and_replace(find, replacement, regex):
    return manipulate("find and replace substring", regex, find_input=find, replace_input=replacement)


def change_type(column, dtype, result=None, date_format=None):
    def choose(form):
        pick(form.column_selector, column)
        form.dtype_selector.dropdown.value = dtype
        if date_format is not None:
            form.dtype_selector.option_section.string_format_text.value = date_format
        if result is not None:
            form.new_column_name_input.value = result
    return choose


def drop_duplicates(columns, keep):
    def choose(form):
        form.column_choicebox.value = columns
        pick(form.keep_dropdown, keep)
    return choose


def filter_rows(form):
    form.condition_section.test_select_column("qty")
    form.condition_section.test_filter(greater_than="1")


def sort_rows(form):
    form.test_select_column("price")
    form.test_select_sort_direction("descending")


def set_values(form):
    form.condition_section.test_select_column("qty")
    form.condition_section.test_filter(greater_than="2")
    pick(form.target_column_dropdown, NOTE)
    form.positive_value_selector.value_input.value = "<many>"


def rename_one(form):
    pick(form.column_dropdown, NOTE)
    form.new_name_input.value = "note"


def date_parts(form):
    pick(form.column_selector, "when")
    form.selected_attributes.value = ["year", "month_name"]


def pivot(form):
    pick(form.variable_dropdown, "region")
    pick(form.value_dropdown, "qty")


def drop_missing(form):
    form.column_choicebox.value = ["region", NOTE]


def nothing(form):
    """A form whose step has nothing to choose."""


# (form, how it is set, the history row it gives).  The rows of Label encoding, Select or drop
# columns, Rename multiple columns, Change column order and Group by with column rename named no
# column at all ("LabelEncoder", "Drop columns", ...); options such as a regular expression, a
# limit of splits, a format of dates, a result column, the dummies' options and keeping the last
# duplicate went unsaid.
ROWS = [
    ("Label encoding", label_encode(["region", NOTE]),
     f"<b>Label encoding</b> of ['region', \"{NOTE_SHOWN}\"] into columns with the suffix '_label', "
     "the most common value coded 0, missing values -1"),
    ("Label encoding", label_encode(["[Numeric columns]"], by_frequency=False, missing=" -9 ", suffix=""),
     "<b>Label encoding</b> of ['price', 'qty'] in place, values coded in the order they first appear, "
     "missing values -9"),
    ("Label encoding", label_encode(["qty"], suffix="<code>"),
     "<b>Label encoding</b> of ['qty'] into columns with the suffix '&lt;code&gt;', the most common value coded 0, "
     "missing values -1"),
    ("Select or drop columns", select_columns("keep", ["qty", NOTE]),
     f"<b>Select columns</b> ['qty', \"{NOTE_SHOWN}\"]"),
    ("Select or drop columns", select_columns("drop", ["[Numeric columns]"]), "<b>Drop columns</b> ['price', 'qty']"),
    ("Rename multiple columns", rename_several([("region", "area"), (NOTE, "<b>note</b>")]),
     f"<b>Rename multiple column(s)</b> 'region' to 'area', '{NOTE_SHOWN}' to '&lt;b&gt;note&lt;/b&gt;'"),
    ("Change column order", move(["qty", NOTE], "After the column", "when"),
     f"<b>Rearranged the order of the columns</b>: moved ['qty', \"{NOTE_SHOWN}\"] after the column 'when'"),
    ("Change column order", move(["when"], "End of dataframe"),
     "<b>Rearranged the order of the columns</b>: moved ['when'] to the end of the dataframe"),
    ("Group by with column rename", group_and_name([("count", "price", "n"), ("sum", "qty", "")]),
     "<b>Group by</b> region <b>and calculate new column(s)</b> count of price as 'n'; sum of qty as 'qty_sum'"),
    ("Unpivot / Melt wide to long format", melt_on([]), "<b>Melt columns</b> without index columns"),
    ("Unpivot / Melt wide to long format", melt_on(["when", NOTE]),
     f"<b>Melt columns</b> based on the index columns when, {NOTE_SHOWN}"),
    ("One-hot encoding", one_hot(False, False), "<b>OneHotEncode column(s)</b> region"),
    ("One-hot encoding", one_hot(True, True),
     "<b>OneHotEncode column(s)</b> region, without the first dummy, with a dummy for missing values"),
    ("String manipulations", split(",", False, ""),
     f"<b>Manipulate strings</b> of '{NOTE_SHOWN}' and perform a split on ','"),
    ("String manipulations", split("[,;]", True, "1"),
     f"<b>Manipulate strings</b> of '{NOTE_SHOWN}' and perform a split on '[,;]' (regular expression) at most once"),
    ("String manipulations", split(",", False, " 2 "),
     f"<b>Manipulate strings</b> of '{NOTE_SHOWN}' and perform a split on ',' at most 2 times"),
    ("String manipulations", find_and_replace("<", ">", False),
     f"<b>Manipulate strings</b> of '{NOTE_SHOWN}' via Find '&lt;' and Replace with '&gt;'"),
    ("String manipulations", find_and_replace(r"\w+", "x", True),
     f"<b>Manipulate strings</b> of '{NOTE_SHOWN}' via Find '\\w+' (regular expression) and Replace with 'x'"),
    ("Change column type", change_type("price", "string"), "<b>Change data type</b> of price to String/Text"),
    ("Change column type", change_type("qty", "float64", result="<qty>"),
     "<b>Change data type</b> of qty to Float as '&lt;qty&gt;'"),
    ("Change column type", change_type("when", "string", date_format="%d.%m.<%Y>"),
     "<b>Change data type</b> of when to String/Text with the format '%d.%m.&lt;%Y&gt;'"),
    ("Drop duplicates", drop_duplicates(["region"], "last"),
     "<b>Drop duplicates</b> based on ['region'], keeping the last"),
    ("Drop duplicates", drop_duplicates(["region"], "first"), "<b>Drop duplicates</b> based on ['region']"),
    # The rows that said what the user chose before: they stay as they were.
    ("Filter rows", filter_rows, "<b>Keep rows</b> where qty > 1"),
    ("Sort rows", sort_rows, "<b>Sort column(s)</b> price descending (Z-A)"),
    ("Set values", set_values, f"<b>Set values</b> of {NOTE_SHOWN} to &lt;many&gt; where qty > 2"),
    ("Rename column", rename_one, f"<b>Rename column</b> '{NOTE_SHOWN}' to 'note'"),
    ("Clean column names", nothing, "<b>Clean column names</b>"),
    ("Drop missing values", drop_missing, f"<b>Drop missing values</b> in ['region', \"{NOTE_SHOWN}\"]"),
    ("Pivot long to wide format", pivot,
     "<b>Pivot dataframe</b> from long to wide format using the variable column 'region' and the value column "
     "'qty' and, afterwards, normalized dataframe"),
    ("Datetime attributes", date_parts, "<b>Extract datetime attribute(s)</b> year, month name from 'when'"),
    ("To Float", lambda form: pick(form.column_selector, "qty"), "<b>Change data type</b> of qty to Float"),
]


@pytest.mark.parametrize("name, choose, row", ROWS)
def test_the_history_row_of_a_step_says_what_the_user_chose(name, choose, row, window_on):
    session = window_on(sales())
    assert rows_after_step(session, name, choose) == [row], session.problems or shown_texts(session.side)


def test_every_form_of_the_catalogue_has_a_row_in_a_table():
    """The presets of Change column type ("To Integer", ...) write their rows as that form does."""
    tabled = {name for name, _choose, _row in ROWS + DESCRIBED}
    untabled = [name for name, *_ in TRANSFORMATIONS if name not in tabled and not name.startswith("To ")]
    assert untabled == []
