"""Datetime steps in the main window: a daily frame resampled to weeks with the
sum shrinks to one row per week; then the year and the month name of each week
become new columns (the form is executed with its button). The grid and the cell
below the window follow each step; the exported code of both steps, run anew on
the daily frame, gives the frame the window holds; two undos bring the daily
frame back."""

from playwright.sync_api import expect

from wrangler_forms import MainWindow, box_after, chosen, next_box, pick

FRAME = """\
import pandas as pd
df = pd.DataFrame({"day": pd.date_range("2024-01-22", periods=21, freq="D"),
                   "sales": range(21)})
"""

RESAMPLE = "df = df.set_index('day').resample('1W').sum().reset_index()"
ATTRIBUTES = "df['day_year'] = df['day'].dt.year\ndf['day_month_name'] = df['day'].dt.month_name()"


def test_resample_to_weeks_then_extract_year_and_month_name(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    window.expect_rows(21, 2)
    window.expect_headers(["day (datetime64[us])", "sales (int64)"])

    side = window.open_form("resample", "Change datetime frequency")
    expect(chosen(box_after(side, "Change frequency of"))).to_have_text("day")
    amount = side.get_by_placeholder("Amount of frequency")
    expect(amount).to_have_value("1")
    pick(page, next_box(amount), "Week(s)")
    pick(page, box_after(side, "and calculate"), "Sum (AGG)")
    window.execute()

    window.expect_export(RESAMPLE)
    window.expect_rows(3, 2)
    expect(window.history).to_contain_text("Change datetime frequency of 'day' to 1 Week(s) with Sum (AGG)")
    assert window.kernel_json(
        f"{window.manager}.get_current_df().astype({{'day': str}}).to_dict('list')") == {
        "day": ["2024-01-28", "2024-02-04", "2024-02-11"], "sales": [21, 70, 119]}

    side = window.open_form("month", "Datetime attributes", title="Datetime attributes")
    expect(chosen(box_after(side, "From column"))).to_have_text("day")
    pick(page, box_after(side, "extract"), "Year, e.g. 2012", "Month name, e.g. January")
    window.execute()

    window.expect_export(f"{RESAMPLE}\n{ATTRIBUTES}")
    window.expect_rows(3, 4)
    expect(window.history).to_contain_text("Extract datetime attribute(s) year, month name from 'day'")
    window.expect_headers(["day (datetime64[us])", "sales (int64)", "day_year (int32)", "day_month_name (str)"])
    assert window.kernel_json(
        f"{window.manager}.get_current_df()[['day_year', 'day_month_name']].values.tolist()") == [
        [2024, "January"], [2024, "February"], [2024, "February"]]
    window.check_export_gives_the_managers_frame()

    window.undo()
    window.expect_export(RESAMPLE)
    window.expect_rows(3, 2)
    window.undo()
    window.expect_export("")
    window.expect_rows(21, 2)
    expect(window.root.locator(".zandoro-wrangler-undo")).to_be_disabled()
    notebook.assert_no_widget_errors()
