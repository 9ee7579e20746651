"""The row filter in the main window: a chain of two conditions (a comparison on a
number column, and a list of values of a text column joined with "and") keeps the
rows where both hold; the grid shrinks, the cell below the window gets the .loc
code, undo takes the step back. Opened after a step the side window refused, the
form stands over no error panel and takes clicks, and its condition box shows the
chosen condition whole beside the values box."""

from playwright.sync_api import expect

from waiting import wait_for
from wrangler_forms import MainWindow, box_after, chosen, next_box, pick, previous_box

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


def test_a_value_typed_while_the_kernel_answers_a_condition_late_is_the_conditions_value(notebook):
    """The kernel answers the choice of a condition late (as while it computes): the user
    types the value into the field the page shows meanwhile, the field of the condition the
    row had. The new condition of the same kind keeps that field, and with it the value:
    the step keeps the rows the value says."""
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    window.expect_rows(6, 2)
    side = window.open_form("where", "Filter rows")
    pick(page, side.locator(".zandoro-filter-column-cypress-id").nth(0), "n")
    window.settle()
    row = f"{window.manager}.wrangler.side_window_outlet._last_viewable.condition_section.get_selectors()[0]"
    notebook.kernel_value(f"{row}.condition_dropdown._msg_callbacks.callbacks.insert("
                          "0, lambda *args, **kwargs: __import__('time').sleep(2)) or 'late'")
    pick(page, side.locator(".zandoro-filter-condition-cypress-id").nth(0), ">=")
    value = side.locator(".zandoro-filter-value-cypress-id .zandoro-autocomplete-input")
    value.click()
    page.keyboard.type("3")
    window.settle()  # the kernel has answered the choice
    expect(value).to_have_value("3")
    window.execute()
    window.expect_export("df = df.loc[df['n'] >= 3]")
    window.expect_rows(4, 2)
    notebook.assert_no_widget_errors()


# Whether a box's chosen entry shows whole: neither the entry nor its text is cut.
READS_WHOLE = """item => [item, item.querySelector('.zandoro-choicebox-item-text') ?? item]
    .every(node => node.scrollWidth <= node.clientWidth)"""
# The longest column name (14 letters) makes the column box just so wide that, in a
# side window at its full width, the values box fits beside a condition box of
# less than "has value(s)" needs.
TRIPS = """\
import pandas as pd
df = pd.DataFrame({"departure city": ["Oslo", "Rome", "Lima", "Oslo"], "n": [3, 1, 4, 1]})
"""


def test_after_a_refused_step_the_filter_form_takes_clicks_and_its_condition_reads_whole(notebook):
    page = notebook.page
    page.set_viewport_size({"width": 1920, "height": 900})
    window = MainWindow(notebook, TRIPS)
    side = window.open_form("to integer", "Change column type", title="Change data type")
    pick(page, box_after(side, "Change data type of column"), "departure city")
    window.settle()  # the target type box is rebuilt for the column
    pick(page, box_after(side, "to"), "Integer")
    side.get_by_role("button", name="Execute", exact=True).click()
    error_panel = side.locator(".zandoro-full-modal")
    expect(error_panel.locator(".zandoro-notification-error")).to_be_visible()

    # Picked next from the search box, the filter form closes the refused step's error.
    side = window.open_form("where", "Filter rows")
    expect(side.locator(".zandoro-full-modal")).to_be_hidden()
    columns = side.locator(".zandoro-filter-column-cypress-id")
    conditions = side.locator(".zandoro-filter-condition-cypress-id")
    pick(page, columns.nth(0), "departure city")  # a click that a panel over the form would take
    window.settle()
    pick(page, conditions.nth(0), "has value(s)")
    window.settle()
    values = next_box(conditions.nth(0))
    expect(values).to_be_visible()
    item = conditions.nth(0).locator(".ts-control > .item")
    expect(item).to_have_text("has value(s)")
    wait_for(lambda: item.evaluate(READS_WHOLE), bool, what='"has value(s)" shown whole')
    pick(page, values, "Rome")
    wait_for(lambda: item.evaluate(READS_WHOLE), bool, what='"has value(s)" shown whole beside a value')
    window.execute()
    window.expect_export("df = df.loc[df['departure city'].isin(['Rome'])]")
    window.expect_rows(1, 2)
    notebook.assert_no_widget_errors()
