"""Sorting and setting values from the main window in JupyterLab: both forms are found in
the search box and filled in by clicking and typing; the grid shows the sorted rows and
then the values set where the condition holds and elsewhere, the cell below the window
holds the code of both steps, and undo takes the second step back.

The grid draws on a canvas: the tests read what it shows by selecting all its rows and
copying them (the grid's own Ctrl+C), catching the copied text on its way to the clipboard."""

import ast
import contextlib
import json
import subprocess
import sys

from playwright.sync_api import expect
from waiting import NotThereYet, eventually
from wrangler_forms import READ_CELLS, WAIT_FOR_CELL

OPEN_LIST = ".zandoro-choicebox-dropdown:visible"

FRAME = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Rome", "Lima", "Pune", "Kobe"],
                   "region": ["north", "south", "south", "east", "east"],
                   "n": [3, 1, 4, 1, 5]})
"""

SHOW = "from zandoro.wrangler import create_ui_for_shellshow\ncreate_ui_for_shellshow(df)"

# Every text the page puts on a clipboard, in order.
CATCH_COPIES = """() => {
    if (window.zdoCopied) return;
    window.zdoCopied = [];
    const setData = DataTransfer.prototype.setData;
    DataTransfer.prototype.setData = function (type, data) {
        window.zdoCopied.push(data);
        return setData.call(this, type, data);
    };
}"""

HEADER_HEIGHT = 30
ROW_HEIGHT = 28
ROW_HEADER_WIDTH = 64

SORTED = "df = df.sort_values(by=['region', 'n'], ascending=[True, False])\n"
SET = ("tmp_condition = (df['n'] > 2).fillna(False)\n"
       "df.loc[tmp_condition, 'region'] = 'busy'\n"
       "df.loc[~tmp_condition, 'region'] = 'quiet'\n")


def grid_rows(page, window, count):
    """The rows the main window's grid shows, as lists of cell texts. Each call finds
    the grid anew: the page may have replaced it since the last one."""
    canvas = window.locator(".zandoro-grid .lm-DataGrid").first
    canvas.scroll_into_view_if_needed()
    box = canvas.bounding_box()
    if box is None:
        raise NotThereYet("the grid has no box (it is being replaced)")
    x = box["x"] + ROW_HEADER_WIDTH + 20
    # A copy that does not happen (the click missed the grid) must not read as the last one.
    page.evaluate("() => { window.zdoCopied.length = 0; }")
    page.mouse.click(x, box["y"] + HEADER_HEIGHT + ROW_HEIGHT // 2)
    page.keyboard.down("Shift")
    try:
        page.mouse.click(x, box["y"] + HEADER_HEIGHT + ROW_HEIGHT * (count - 1) + ROW_HEIGHT // 2)
    finally:  # the next read starts without it
        page.keyboard.up("Shift")
    page.keyboard.press("Control+c")
    copied = page.evaluate("() => window.zdoCopied.at(-1) ?? ''")
    return [line.split("\t") for line in copied.splitlines()]


def expect_grid(page, window, rows, timeout=20.0):
    """Waits until the grid shows ``rows`` (the grid fetches its rows after a change)."""
    eventually(lambda: grid_rows(page, window, len(rows)), rows, timeout=timeout, what=f"the grid's rows {rows}")


def choose(page, box, text):
    """Opens a choice box and picks the option whose text is ``text``. The box's field
    is given the focus, which opens its list: a click would close the list of a box that
    took the focus when it was shown, and that box opens its list a moment after it shows."""
    box.locator(".ts-control input").focus()
    page.locator(OPEN_LIST).get_by_text(text, exact=True).click()
    expect(box.locator(".ts-control .item")).to_have_text(text)


@contextlib.contextmanager
def replaced(page, locator):
    """Waits, after the block, until the element ``locator`` finds now has left the page: the
    kernel answers a choice by building new widgets, and input typed into the old ones is lost."""
    old = locator.element_handle()
    yield
    page.wait_for_function("element => !element.isConnected", arg=old)


def open_form(page, window, typed, name, title):
    window.locator(".zandoro-wrangler-search .ts-control").click()
    page.keyboard.type(typed)
    expect(page.locator(f"{OPEN_LIST} .option", has_text=name).first).to_be_visible()
    page.keyboard.press("Enter")
    side = window.locator(".zandoro-side-window.zandoro-active-side-window")
    expect(side.locator("h4").first).to_have_text(title)
    # Both forms give the focus to their first choice box once it shows.
    page.wait_for_function("side => side.contains(document.activeElement)", arg=side.element_handle())
    return side


def wait_for_export(notebook, index, source):
    """Waits until the export cell at ``index`` holds ``source`` under its marker line
    and imports, and returns the cell's whole text."""
    notebook.page.wait_for_function(WAIT_FOR_CELL, arg=[index, source])
    return notebook.page.evaluate(READ_CELLS)[index]["source"]


def run_fresh(code):
    program = code + "\nimport sys\nsys.stdout.write(df.to_json())\n"
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_sort_by_two_columns_then_set_values_where_a_condition_holds_and_undo(notebook):
    page = notebook.page
    notebook.run_cell(FRAME)
    window_cell = notebook.run_cell(SHOW)
    window = notebook.widget(window_cell, ".zandoro-wrangler")
    page.evaluate(CATCH_COPIES)
    export_index = notebook.page.evaluate(
        "() => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells.length") - 1
    expect_grid(page, window, [["Oslo", "north", "3"], ["Rome", "south", "1"], ["Lima", "south", "4"],
                               ["Pune", "east", "1"], ["Kobe", "east", "5"]])

    # Sort: region ascending, then n descending.
    side = open_form(page, window, "order by", "Sort rows", "Sort column(s)")
    choose(page, side.locator(".zandoro-sort-column").first, "region")
    side.get_by_role("button", name="add column").click()
    expect(side.locator(".zandoro-sort-column").nth(1).locator(".ts-control input")).to_be_focused()  # the new row's box
    choose(page, side.locator(".zandoro-sort-column").nth(1), "n")
    choose(page, side.locator(".zandoro-sort-direction").nth(1), "descending (Z-A)")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    sorted_rows = [["Kobe", "east", "5"], ["Pune", "east", "1"], ["Oslo", "north", "3"], ["Lima", "south", "4"],
                   ["Rome", "south", "1"]]
    expect_grid(page, window, sorted_rows)
    expect(window.locator(".zandoro-wrangler-history")).to_contain_text(
        "Sort column(s) region ascending (A-Z), n descending (Z-A)")
    wait_for_export(notebook, export_index, SORTED + "df")

    # Set values: region is "busy" where n > 2 and "quiet" on every other row.
    side = open_form(page, window, "if else", "Set values", "Set values by conditions")
    condition_dropdown = side.locator(".zandoro-filter-condition-cypress-id").first
    formula = side.locator(".zandoro-autocomplete-input").first
    value = side.locator(".zandoro-set-values-value .zandoro-input input")
    with replaced(page, condition_dropdown):
        choose(page, side.locator(".zandoro-filter-column-cypress-id").first, "n")
    with replaced(page, formula):
        choose(page, condition_dropdown, ">")
    formula.fill("2")
    with replaced(page, value):  # new value inputs for the new target column
        choose(page, side.locator(".zandoro-set-values-target"), "region")
    value.fill("busy")
    expect(side.locator(".zandoro-set-values-else-value")).to_have_count(0)
    side.get_by_label("add 'else' value").check()
    expect(side.locator("h4", has_text="and otherwise to")).to_be_visible()
    side.locator(".zandoro-set-values-else-value .zandoro-input input").fill("quiet")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    expect_grid(page, window, [["Kobe", "busy", "5"], ["Pune", "quiet", "1"], ["Oslo", "busy", "3"],
                               ["Lima", "busy", "4"], ["Rome", "quiet", "1"]])
    expect(window.locator(".zandoro-wrangler-history")).to_contain_text(
        "Set values of region to busy where n > 2 and otherwise to quiet")
    exported = wait_for_export(notebook, export_index, SORTED + SET + "df")
    # The Code panel shows what the cell holds under its marker line.
    expect(window.locator(".zandoro-wrangler-code pre")).to_have_text(exported.split("\n", 1)[1])
    expect(notebook.cells.nth(export_index).locator(".cm-content")).to_contain_text("tmp_condition")
    # The exported cell, run from the starting frame, gives the frame the window shows.
    kernel = json.loads(ast.literal_eval(notebook.kernel_value("df.to_json()")))
    assert run_fresh(FRAME + SORTED + SET) == kernel
    assert kernel["region"] == {"4": "busy", "3": "quiet", "0": "busy", "2": "busy", "1": "quiet"}

    # Undo takes the second step back: the sorted rows with their own regions, and its code.
    window.locator(".zandoro-wrangler-undo").click()
    expect_grid(page, window, sorted_rows)
    wait_for_export(notebook, export_index, SORTED + "df")
    expect(window.locator(".zandoro-wrangler-redo")).to_be_enabled()
    notebook.assert_no_widget_errors()
