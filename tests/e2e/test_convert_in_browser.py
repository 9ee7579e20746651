"""Data type conversion in the main window: a text column becomes a datetime
column through the conversion form opened from the search box; the grid shows the
new type, the cell below the window the code, and undo takes it back."""

import pytest
from playwright.sync_api import expect

from wrangler_forms import MainWindow, box_after, chosen, pick

FRAME = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Rome", "Lima", "Pune"],
                   "when": ["2024-01-05", "2024-02-11", None, "2024-03-20"]})
"""


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_a_text_column_becomes_datetime(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    window.expect_rows(4, 2)
    window.expect_headers(["city (str)", "when (str)"])

    side = window.open_form("to datetime", "Change column type", title="Change data type")
    column = box_after(side, "Change data type of column")
    pick(page, column, "when")
    window.settle()  # the target type box is rebuilt for the column
    target = box_after(side, "to")
    pick(page, target, "Datetime")
    expect(chosen(target)).to_have_text("Datetime")
    side.get_by_placeholder("Format string (optional)").fill("%Y-%m-%d")
    expect(side.get_by_placeholder("New column name")).to_have_value("when")
    window.execute()

    code = "df['when'] = pd.to_datetime(df['when'], format='%Y-%m-%d')"
    window.expect_export(code)
    expect(window.history).to_contain_text("Change data type of when to Datetime")
    window.expect_rows(4, 2)
    window.expect_headers(["city (str)", "when (datetime64[us])"])
    assert window.kernel_json(
        f"list(map(str, {window.manager}.get_current_df()['when']))") == [
        "2024-01-05 00:00:00", "2024-02-11 00:00:00", "NaT", "2024-03-20 00:00:00"]
    window.check_export_gives_the_managers_frame()

    window.undo()
    window.expect_export("")
    window.expect_headers(["city (str)", "when (str)"])
    # The user's own frame was never changed.
    assert notebook.kernel_value("df['when'].dtype") == "<StringDtype(na_value=nan)>"
    notebook.assert_no_widget_errors()


def refused_with(window, side, *parts):
    """Execute is refused with a message holding ``parts``; nothing is recorded."""
    side.get_by_role("button", name="Execute", exact=True).click()
    error_panel = side.locator(".zandoro-full-modal")
    for part in parts:
        expect(error_panel.locator(".zandoro-notification-error")).to_contain_text(part)
    assert window.kernel_json(f"len({window.manager}.transformations)") == 0
    error_panel.get_by_role("button", name="Close", exact=True).click()
    expect(error_panel).to_be_hidden()


DATES_AS_NUMBERS = """\
import pandas as pd
df = pd.DataFrame({"co2": [315.71, 317.45, 317.5], "date": [19580329, 19580405, 19580412]})
"""


def test_whole_numbers_become_dates_only_with_the_format_offered_and_the_type_stays_for_another_column(notebook):
    page = notebook.page
    window = MainWindow(notebook, DATES_AS_NUMBERS)
    window.expect_rows(3, 2)

    side = window.open_form("to datetime", "Change column type", title="Change data type")
    pick(page, box_after(side, "to"), "Datetime")
    window.settle()  # the options of Datetime are shown
    pick(page, box_after(side, "Change data type of column"), "date")
    window.settle()  # the target type box is rebuilt for the column
    expect(chosen(box_after(side, "to"))).to_have_text("Datetime")  # the type chosen stays chosen

    # Without a format the numbers would be nanoseconds since 1970: refused, with the format to type.
    refused_with(window, side, "holds whole numbers, e.g. 19580329, 19580405, 19580412.",
                 "They read as dates written yyyymmdd: please type the format %Y%m%d.")

    side.get_by_placeholder("Format string (optional)").fill("%Y%m%d")
    window.execute()
    window.expect_export("df['date'] = pd.to_datetime(df['date'].astype('string'), format='%Y%m%d')")
    window.expect_headers(["co2 (float64)", "date (datetime64[us])"])
    assert window.kernel_json(f"list(map(str, {window.manager}.get_current_df()['date']))") == [
        "1958-03-29 00:00:00", "1958-04-05 00:00:00", "1958-04-12 00:00:00"]
    window.check_export_gives_the_managers_frame()
    notebook.assert_no_widget_errors()


COUNTS_AS_FLOATS = """\
import pandas as pd
df = pd.DataFrame({"code": [20210105.0, None, 20221231.0], "wait": [90, 120, 30]})
"""


def test_whole_numbers_stored_as_floats_keep_their_values_and_numbers_never_become_nanoseconds(notebook):
    page = notebook.page
    window = MainWindow(notebook, COUNTS_AS_FLOATS)
    window.expect_rows(3, 2)

    side = window.open_form("to datetime", "Change column type", title="Change data type")
    pick(page, box_after(side, "Change data type of column"), "code")
    window.settle()  # the target type box is rebuilt for the column
    # A code stored as floats (one value is missing) is judged as whole numbers:
    # Float (32-bit) would round 20210105 to 20210104.
    pick(page, box_after(side, "to"), "Float (32-bit)")
    expect(chosen(box_after(side, "to"))).to_have_text("Float (32-bit)")
    refused_with(window, side, "holds whole numbers that Float (32-bit) cannot hold exactly, e.g. 20210105.0, "
                               "20221231.0.", "Please choose Float")

    # Numbers are no durations without a unit: refused with the code that gives them one.
    pick(page, box_after(side, "Change data type of column"), "wait")
    window.settle()
    pick(page, box_after(side, "to"), "Timedelta")
    expect(chosen(box_after(side, "to"))).to_have_text("Timedelta")
    refused_with(window, side, "holds numbers, e.g. 90, 120, 30.", "pd.to_timedelta(df['wait'], unit='s')")

    pick(page, box_after(side, "Change data type of column"), "code")
    window.settle()
    pick(page, box_after(side, "to"), "Float")
    expect(chosen(box_after(side, "to"))).to_have_text("Float")
    window.execute()
    window.expect_export("df['code'] = df['code'].astype('float64')")
    assert window.kernel_json(f"{window.manager}.get_current_df()['code'].fillna(0).tolist()") == [
        20210105.0, 0.0, 20221231.0]
    window.check_export_gives_the_managers_frame()
    notebook.assert_no_widget_errors()
