"""The row filter in the main window: a chain of two conditions (a comparison on a
number column, and a list of values of a text column joined with "and") keeps the
rows where both hold; the grid shrinks, the cell below the window gets the .loc
code, undo takes the step back."""

from playwright.sync_api import expect

from wrangler_forms import MainWindow, chosen, next_box, pick, previous_box

FRAME = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Rome", "Lima", "Oslo", "Pune", "Lima"],
                   "n": [3, 1, 4, 1, 5, 9]})
"""


def test_a_two_condition_filter_shrinks_the_grid_and_is_undone(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    window.expect_rows(6, 2)

    side = window.open_form("where", "Filter rows")
    expect(chosen(side.locator(".zandoro-filter-type-cypress-id"))).to_have_text("Select rows")
    columns = side.locator(".zandoro-filter-column-cypress-id")
    conditions = side.locator(".zandoro-filter-condition-cypress-id")

    # First condition: n >= 3, the number typed into the formula field.
    pick(page, columns.nth(0), "n")
    window.settle()  # the row now offers the conditions of a number column
    pick(page, conditions.nth(0), ">=")
    value = side.locator(".zandoro-filter-value-cypress-id .zandoro-autocomplete-input")
    value.click()
    page.keyboard.type("3")
    expect(value).to_have_value("3")

    # Second condition, joined with "and": city is one of two values.
    side.get_by_role("button", name="add condition").click()
    expect(columns).to_have_count(2)
    expect(chosen(previous_box(columns.nth(1)))).to_have_text("and")
    pick(page, columns.nth(1), "city")
    window.settle()
    pick(page, conditions.nth(1), "has value(s)")
    window.settle()
    pick(page, next_box(conditions.nth(1)), "Oslo", "Lima")
    # Execute right after the last pick: the values box loses the focus under this
    # click and must keep its height, or the button moves away before the mouse is up.
    window.execute()

    window.expect_export("df = df.loc[(df['n'] >= 3) & (df['city'].isin(['Oslo', 'Lima']))]")
    window.expect_rows(3, 2)
    expect(window.history).to_contain_text("Keep rows where (n >= 3) and (city is one of: Oslo, Lima)")
    assert window.kernel_json(f"{window.manager}.get_current_df().reset_index().to_dict('list')") == {
        "index": [0, 2, 5], "city": ["Oslo", "Lima", "Lima"], "n": [3, 4, 9]}
    window.check_export_gives_the_managers_frame()

    window.undo()
    window.expect_export("")
    window.expect_rows(6, 2)
    expect(window.history).not_to_contain_text("Keep rows")
    notebook.assert_no_widget_errors()
