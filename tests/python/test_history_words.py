"""The history row of every form of the catalogue says what the user chose, in words: the
columns by name (never a pandas repr such as Index([...], dtype='str')), the values typed
and the options ticked, with the user's text escaped for the history panel.

Each form is opened from the window's search, set as a user sets it and executed by a
click on its Execute button as the page sends it; the row is read from the history panel.
Drop duplicates, Bin column, Group by and aggregate and Change datetime frequency have
their table in test_forms_in_words.py."""

import pandas as pd
import pytest

from test_forms_in_words import pick, window_on  # noqa: F401 - window_on is a fixture
from window_support import execute_button, page_click, shown_texts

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


# (form, how it is set, the history row it gives).  The rows of Label encoding, Select or drop
# columns and Rename multiple columns named no column at all ("LabelEncoder", "Drop columns", ...).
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
]


@pytest.mark.parametrize("name, choose, row", ROWS)
def test_the_history_row_of_a_step_says_what_the_user_chose(name, choose, row, window_on):
    session = window_on(sales())
    form = session.open(name)
    choose(form)
    page_click(execute_button(session.side))
    session.timers()
    assert session.wrangler.history_panel._rows.rows == [row], session.problems or shown_texts(session.side)

