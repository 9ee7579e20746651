"""Reshaping in the main window: a wide frame melted to long format, pivoted back
to wide, then a column moved to the start. After each step the grid shows the new
shape and the cell below the window the code of every step so far; undo takes the
steps back one by one. The exported code of all three steps, run anew on the
wide frame, gives the frame the window holds. A pivot of rows that repeat their
index and variable values names one such row in the form and records nothing."""

from playwright.sync_api import expect

from wrangler_forms import MainWindow, box_after, chosen, next_box, pick

FRAME = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Rome"], "2023": [1.5, 2.0], "2024": [3.0, 4.5]})
"""

MELT = "df = df.melt(id_vars=['city'])"
PIVOT = "df = df.pivot(index='city', columns='variable', values='value').reset_index()\ndf.columns.name = None"
MOVE = "df = df[['2024'] + ['city', '2023']]"


def test_melt_pivot_back_and_move_a_column_to_the_start(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    wide = ["city (str)", "2023 (float64)", "2024 (float64)"]
    window.expect_headers(wide)

    side = window.open_form("melt", "Unpivot / Melt wide to long format")
    pick(page, box_after(side, "Select index column(s):"), "city")
    window.execute()
    window.expect_export(MELT)
    window.expect_rows(4, 3)
    window.expect_headers(["city (str)", "variable (str)", "value (float64)"])
    expect(window.history).to_contain_text("Melt columns based on the index columns city")

    side = window.open_form("pivot", "Pivot long to wide format")
    variable = box_after(side, "Pivot the variable and value columns.")
    pick(page, variable, "variable")
    pick(page, next_box(variable), "value")
    window.execute()
    window.expect_export(f"{MELT}\n{PIVOT}")
    window.expect_rows(2, 3)
    window.expect_headers(wide)
    expect(window.history).to_contain_text(
        "Pivot dataframe from long to wide format using the variable column 'variable' and the value column 'value'")

    side = window.open_form("reorder", "Change column order")
    pick(page, box_after(side, "Move the columns"), "2024")
    expect(chosen(box_after(side, "to the position"))).to_have_text("Start of dataframe")
    window.execute()
    window.expect_export(f"{MELT}\n{PIVOT}\n{MOVE}")
    window.expect_rows(2, 3)
    window.expect_headers(["2024 (float64)", "city (str)", "2023 (float64)"])
    expect(window.history).to_contain_text(
        "Rearranged the order of the columns: moved ['2024'] to the start of the dataframe")
    assert window.kernel_json(f"{window.manager}.get_current_df().values.tolist()") == [
        [3.0, "Oslo", 1.5], [4.5, "Rome", 2.0]]
    window.check_export_gives_the_managers_frame()

    window.undo()
    window.expect_export(f"{MELT}\n{PIVOT}")
    window.expect_headers(wide)
    window.undo()
    window.expect_export(MELT)
    window.expect_rows(4, 3)
    window.undo()
    window.expect_export("")
    window.expect_rows(2, 3)
    window.expect_headers(wide)
    notebook.assert_no_widget_errors()


LONG = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Oslo", "Rome", "Rome"], "year": ["2023", "2024", "2023", "2024"],
                   "rain": [1.5, 3.0, 2.0, 4.5]})
"""


def test_a_pivoted_frame_melts_back_with_every_column_named(notebook):
    page = notebook.page
    window = MainWindow(notebook, LONG)
    window.expect_headers(["city (str)", "year (str)", "rain (float64)"])

    window.open_form("pivot", "Pivot long to wide format")
    window.execute()  # the last two columns: variable year, value rain
    window.expect_headers(["city (str)", "2023 (float64)", "2024 (float64)"])

    side = window.open_form("melt", "Unpivot / Melt wide to long format")
    pick(page, box_after(side, "Select index column(s):"), "city")
    window.execute()
    window.expect_export(
        "df = df.pivot(index='city', columns='year', values='rain').reset_index()\ndf.columns.name = None\n"
        "df = df.melt(id_vars=['city'])")
    window.expect_rows(4, 3)
    window.expect_headers(["city (str)", "variable (str)", "value (float64)"])
    assert window.kernel_json(f"list(map(str, {window.manager}.get_current_df().columns))") == [
        "city", "variable", "value"]
    window.check_export_gives_the_managers_frame()
    notebook.assert_no_widget_errors()


REPEATED = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Oslo", "Rome"], "year": ["2023", "2023", "2023"], "rain": [1.5, 3.0, 2.0]})
"""


def test_a_pivot_of_repeated_rows_names_one_and_records_nothing(notebook):
    window = MainWindow(notebook, REPEATED)
    side = window.open_form("pivot", "Pivot long to wide format")
    side.get_by_role("button", name="Execute", exact=True).click()  # the defaults: variable year, value rain

    panel = notebook.page.locator(".zandoro-notification-error", has_text="Pivoting needs one row")
    expect(panel).to_contain_text("more than one row has city = 'Oslo', year = '2023'.")
    expect(panel).to_contain_text("Pivoting cannot choose between their values of rain")
    expect(panel).not_to_contain_text("ValueError")
    assert window.kernel_json(f"len({window.manager}.transformations)") == 0
    notebook.assert_no_widget_errors()
