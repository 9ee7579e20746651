"""Group-by in the main window: grouping by one column with the mean of another
gives one row per group; the grid shows the grouped frame, the cell below the
window the code, and undo takes the step back."""

from playwright.sync_api import expect

from wrangler_forms import MainWindow, box_after, chosen, pick

FRAME = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Rome", "Oslo", "Lima", "Rome"],
                   "price": [10.0, 20.0, 30.0, 5.0, 41.0],
                   "qty": [1, 2, 3, 4, 5]})
"""


def test_grouping_by_a_column_with_the_mean_of_another(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    window.expect_rows(5, 3)

    side = window.open_form("group by", "Aggregate/Group by")
    pick(page, side.locator(".zandoro-groupby-columns-cypress-id"), "city")
    pick(page, side.locator(".zandoro-groupby-aggregation-functions-cypress-id"), "Mean/Average")
    pick(page, side.locator(".zandoro-groupby-aggregate-columns-cypress-id"), "price")
    expect(chosen(box_after(side, "and store result as"))).to_have_text("New Table")
    window.execute()

    window.expect_export("df = df.groupby(['city']).agg(price_mean=('price', 'mean')).reset_index()")
    expect(window.history).to_contain_text("Group by city and aggregate mean of price")
    window.expect_rows(3, 2)
    window.expect_headers(["city (str)", "price_mean (float64)"])
    assert window.kernel_json(f"{window.manager}.get_current_df().to_dict('list')") == {
        "city": ["Lima", "Oslo", "Rome"], "price_mean": [5.0, 20.0, 30.5]}
    window.check_export_gives_the_managers_frame()

    window.undo()
    window.expect_export("")
    window.expect_rows(5, 3)
    window.expect_headers(["city (str)", "price (float64)", "qty (int64)"])
    notebook.assert_no_widget_errors()
