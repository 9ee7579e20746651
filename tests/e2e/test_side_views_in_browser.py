"""The side views in JupyterLab, reached from the main window: the current frame
exported to a CSV file (read back in the kernel) and to a variable (used in the
next cell, after a name that cannot be a variable was refused in the view); the
Exploration tab; and text selected in a grid cell opening the suggestions, whose
"Split string" opens with the selected separator filled in."""

import ast

from playwright.sync_api import expect

FRAME = """\
import pandas as pd
from zandoro.wrangler import create_ui_for_shellshow
df = pd.DataFrame({"city": ["Oslo, NO", "Rome, IT", "Lima, PE"], "n": [3, 1, 4]})
"""

SHOW = "create_ui_for_shellshow(df)"

ROW_HEADER = 64   # width of the index column of the main grid
HEADER = 30       # height of the header row
ROW = 28


def side_window(window):
    return window.locator(".zandoro-side-window.zandoro-active-side-window")


def test_export_to_csv_and_to_a_variable_from_the_main_window(notebook):
    notebook.run_cell(FRAME)
    window = notebook.widget(notebook.run_cell(SHOW), ".zandoro-wrangler")
    side = side_window(window)

    # CSV: the path typed into the form; the file holds the frame without its index.
    window.get_by_role("button", name="Export to CSV").click()
    expect(side.locator("h4")).to_have_text("Export to CSV")
    path = side.locator("input").first
    expect(path).to_have_value("df.csv")
    path.fill("exported.csv")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    back = notebook.kernel_value("open('exported.csv').read()")
    assert ast.literal_eval(back) == "city,n\n\"Oslo, NO\",3\n\"Rome, IT\",1\n\"Lima, PE\",4\n"

    # A variable: a keyword is refused in the view, which stays open; a name is bound.
    window.get_by_role("button", name="Export to variable").click()
    expect(side.locator("h4")).to_have_text("Export to variable")
    name = side.get_by_placeholder("Variable name")
    name.fill("class")
    name.press("Enter")
    expect(side.locator(".zandoro-notification-error")).to_contain_text(
        "'class' cannot be used as a variable name")
    expect(side).to_have_count(1)
    assert notebook.kernel_value("'class' in globals()") == "False"
    name.fill("exported_df")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    used = notebook.run_cell("print(exported_df['n'].sum(), exported_df is df)")
    expect(used.locator(".jp-OutputArea-output")).to_contain_text("8 False")
    notebook.assert_no_widget_errors()


def test_exploration_tab_and_suggestions_from_a_grid_cell(notebook):
    page = notebook.page
    notebook.run_cell(FRAME)
    cell = notebook.run_cell(SHOW)
    window = notebook.widget(cell, ".zandoro-wrangler")
    section = cell.locator(".zandoro-tab-section")

    # The exploration tab opens beside the main window and leaves its loading state.
    window.get_by_role("button", name="Exploration").click()
    expect(section.locator(".zandoro-tab-title")).to_have_text(["Data", "Exploration"])
    content = section.locator(".zandoro-tab-content")
    # (the overview's own later tabs keep their loading indicators until selected)
    expect(content.locator("h4", has_text="rows and")).to_have_text("3 rows and 2 columns", timeout=60_000)
    expect(content.locator(".zandoro-glimpse-row .zandoro-glimpse-name")).to_have_text(["city", "n"])
    expect(content.locator(".zandoro-notification-error")).to_have_count(0)
    section.locator(".zandoro-tab-title", has_text="Data").click()

    # A double-click shows the whole text of a cell; the selected part opens the suggestions.
    canvas = window.locator(".lm-DataGrid").first
    canvas.scroll_into_view_if_needed()
    box = canvas.bounding_box()
    page.mouse.dblclick(box["x"] + ROW_HEADER + 25, box["y"] + HEADER + ROW / 2)
    popup = window.locator(".zandoro-grid-cell-popup")
    text = popup.locator(".zandoro-grid-cell-text")
    expect(text).to_have_text("Oslo, NO")
    suggest = popup.get_by_role("button", name="Suggestions")
    expect(suggest).to_be_disabled()
    text.evaluate("""(el) => {
        const range = document.createRange();
        range.setStart(el.firstChild, 4);
        range.setEnd(el.firstChild, 6);
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
    }""")
    expect(suggest).to_be_enabled()
    suggest.click()
    expect(popup).to_have_count(0)

    side = side_window(window)
    expect(side.locator("h4")).to_have_text("Suggestions")
    expect(side).to_contain_text("Split string in 'city' based on the separator ', '")
    side.get_by_role("button", name="Split string").click()
    expect(side.locator("h4")).to_have_text("String manipulations")
    separator = side.locator("xpath=.//*[normalize-space(text())='Separator']/following::input[1]")
    expect(separator).to_have_value(", ")
    separator.press("Enter")
    expect(side).to_have_count(0)
    expect(window.locator(".zandoro-wrangler-status")).to_contain_text("3 rows × 4 columns")
    notebook.assert_no_widget_errors()
