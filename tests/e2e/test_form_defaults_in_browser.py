"""What three forms start with, as a user meets them in the main window: "Bin column"
opens on the first number column and writes a new column; "Rename column" has an
Execute button like the other forms and refuses a name another column has, and the
several-column rename refuses Enter on the form as it opened (nothing renamed); the
date field of a filter shows an example taken from the column itself."""

from playwright.sync_api import expect

from wrangler_forms import MainWindow, box_before, chosen, field_after, pick

# A datetime column first: the bin form skips it (and the text) for the first number column.
FRAME = """\
import pandas as pd
df = pd.DataFrame({"when": pd.to_datetime(["2021-03-02 08:30:00", "2020-11-20 17:05:10", "2021-07-14 00:00:00",
                                           "2021-01-01 12:00:00"]),
                   "city": ["Oslo", "Rome", "Lima", "Pune"],
                   "age": [4, 15, 40, 70]})
"""


def test_bin_column_starts_on_the_first_number_column_and_adds_a_new_column(notebook):
    window = MainWindow(notebook, FRAME)
    side = window.open_form("bins", "Bin column")
    expect(chosen(box_before(side, "into"))).to_have_text("age")
    expect(side.get_by_placeholder("New column name")).to_have_value("age_binned")
    side.get_by_placeholder("Number of bins, e.g. 10").fill("2")
    window.execute()

    window.expect_export("df['age_binned'] = pd.cut(df['age'], bins=2)")
    window.expect_headers(["when (datetime64[us])", "city (str)", "age (int64)", "age_binned (category)"])
    assert window.kernel_json(f"{window.manager}.get_current_df()['age'].tolist()") == [4, 15, 40, 70]
    window.check_export_gives_the_managers_frame()
    notebook.assert_no_widget_errors()


def test_rename_column_runs_from_its_execute_button(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    side = window.open_form("rename", "Rename column")
    pick(page, box_before(side, "To"), "city")
    field_after(side, "To").fill("town")
    window.execute()  # the Execute button, not Enter

    window.expect_export("df = df.rename(columns={'city': 'town'})")
    window.expect_headers(["when (datetime64[us])", "town (str)", "age (int64)"])
    window.check_export_gives_the_managers_frame()
    notebook.assert_no_widget_errors()


def test_rename_column_onto_another_columns_name_is_refused_in_the_form(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    side = window.open_form("rename", "Rename column")
    pick(page, box_before(side, "To"), "city")
    field_after(side, "To").fill("age")
    side.get_by_role("button", name="Execute", exact=True).click()

    expect(side).to_have_count(1)  # the form stays open with the message
    expect(side.locator(".zandoro-notification-error")).to_contain_text(
        "The dataframe already has a column named age, and this step would add another.")
    assert window.kernel_json(f"len({window.manager}.transformations)") == 0
    window.expect_headers(["when (datetime64[us])", "city (str)", "age (int64)"])
    notebook.assert_no_widget_errors()


def test_enter_on_the_multiple_rename_as_it_opened_renames_nothing_and_records_no_step(notebook):
    window = MainWindow(notebook, FRAME)
    side = window.open_form("rename columns", "Rename multiple columns", title="Rename column(s)")
    field = field_after(side, "\u00a0to\u00a0")  # the row's new name, after its "&nbsp;to&nbsp;"
    expect(field).to_have_value("when")
    field.press("Enter")

    expect(side.locator(".zandoro-notification-error")).to_contain_text(
        "Nothing to rename: the column when keeps its name.")
    expect(side).to_have_count(1)  # the form stays open for a new name
    assert window.kernel_json(f"len({window.manager}.transformations)") == 0
    notebook.assert_no_widget_errors()


def test_the_date_field_of_a_filter_shows_the_columns_earliest_timestamp(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    side = window.open_form("where", "Filter rows")
    conditions = side.locator(".zandoro-filter-condition-cypress-id")
    pick(page, side.locator(".zandoro-filter-column-cypress-id").first, "when")
    window.settle()  # the row now offers the conditions of a datetime column
    pick(page, conditions.first, "<")
    field = side.get_by_placeholder("2020-11-20 17:05:10")
    expect(field).to_be_visible()
    field.fill("2021-01-01 12:00:00")
    window.execute()

    window.expect_export("df = df.loc[df['when'] < '2021-01-01 12:00:00']")
    window.expect_rows(1, 3)
    notebook.assert_no_widget_errors()
