"""The pivot-table tab in JupyterLab: the user adds Rows, Columns, Values and the mean
through the "Add property" box and the rows' own boxes, sees the styled table (labels
from the data as text) and the code, hides the code, renames a used column in a step,
gets the banner and the explanation, and resets the tab."""

from playwright.sync_api import expect

from waiting import wait_for

OPEN_LIST = ".zandoro-choicebox-dropdown:visible"

PIVOT_TAB = """\
import pandas as pd
from zandoro.framekeeper import DfManager
from zandoro.helper import TabSection
from zandoro.views.crosstabber import PivotTable

df = pd.DataFrame({
    'region': ['north', 'south', 'north', '<img src=x onerror=window.pwned=1>'],
    'year': [2020, 2020, 2021, 2021],
    'price': [10.0, 4.0, 6.5, 1.25],
})
m = DfManager(df, globals(), df_name='df')
section = TabSection(m)
view = PivotTable(framekeeper=m, parent_tabs=section)
section.add_tab(view)
section
"""

CODE = "pd.pivot_table(df, index=['region'], columns=['year'], values='price', aggfunc='mean').style"


def pick(page, control, option):
    """Choose ``option`` in a choice box by typing into it (a new box may hold the focus, and its list is open).
    The text goes into the box itself, not wherever the focus is: the kernel may draw the box anew after the
    last choice, between a focus and the keys that follow it, which then reach the notebook. A box drawn anew
    under the typing or the click gets the text again."""
    offered = page.locator(f"{OPEN_LIST} .option").filter(has_text=option).first

    def chosen():
        control.locator("input").fill(option)
        offered.click(timeout=5_000)
        return True

    wait_for(chosen, bool, what=f"a click on the option {option!r}")
    page.keyboard.press("Escape")


def test_build_a_pivot_table_hide_its_code_and_reset_after_a_rename(notebook):
    page = notebook.page
    cell = notebook.run_cell(PIVOT_TAB)
    tab = notebook.widget(cell, ".zandoro-tab-section")
    expect(tab.locator(".zandoro-tab-bar")).to_contain_text("Pivot Table")
    result = tab.locator(".zandoro-pivot-html")
    expect(result).to_contain_text("Please add the property 'Columns' or 'Rows'")
    # A neutral hint is information, not a red error box.
    expect(result.locator(".zandoro-notification-info")).to_contain_text("Please add the property")
    expect(result.locator(".zandoro-notification-error")).to_have_count(0)
    search = tab.locator(".ts-control:has(input[placeholder='Add property'])")

    def add(title, option):
        pick(page, search, title)
        row = tab.locator(".zandoro-overflow-visible.widget-hbox").filter(
            has=page.locator(".widget-html", has_text=f"{title}:")).last
        pick(page, row.locator(".ts-control"), option)

    add("Rows", "region")
    add("Columns", "year")
    add("Values", "price")
    add("Aggregation function", "Mean/Average")

    table = result.locator("table")
    expect(table).to_be_visible()
    expect(table).to_contain_text("6.500000")  # the mean of north's 2021 price as pandas formats it
    expect(table.locator("th").filter(has_text="<img src=x onerror=window.pwned=1>")).to_have_count(1)
    assert page.evaluate("window.pwned") is None
    code_block = tab.locator(".output-wrap-text")
    expect(code_block).to_contain_text(CODE)
    assert notebook.kernel_value("view.get_code()") == repr(CODE)

    # Hide the code: only the buttons stay.
    tab.locator("button", has_text="Hide code").click()
    expect(code_block).to_have_count(0)
    expect(tab.locator("button", has_text="Show code")).to_be_visible()
    expect(tab.locator("button", has_text="Copy code")).to_be_visible()

    # A step renames a column the rows use: the tab renders again with the banner and the explanation.
    notebook.run_cell("from zandoro.transformations import RenameColumnTransformation\n"
                      "RenameColumnTransformation(m, column='region', new_name='area').execute()")
    expect(tab).to_contain_text("The columns of the dataframe did change. You might want to reset the UI:")
    expect(tab.locator(".zandoro-notification-info").filter(has_text="did change")).to_have_count(1)
    expect(result).to_contain_text("One of the columns that you use does not exist in the dataframe any more.")
    expect(tab.locator("button", has_text="Reset UI")).to_have_count(2)

    result.locator("button", has_text="Reset UI").click()
    expect(result).to_contain_text("Please add the property 'Columns' or 'Rows'")
    expect(tab).not_to_contain_text("The columns of the dataframe did change")
    assert notebook.kernel_value("(view.config_items, view.old_df_columns)") == repr(([], ["area", "year", "price"]))
    notebook.assert_no_widget_errors()
