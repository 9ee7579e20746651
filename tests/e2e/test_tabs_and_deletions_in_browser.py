"""A notebook's windows across its pages and its cells' deletions, in JupyterLab: two tabs
of a file without cell ids, or with them, on one kernel keep each other's windows; a tab
closed closes its own windows in the kernel; a page loaded again
closes the windows of the cells gone that ran over its earlier connection; a display
cell deleted, another cell run and the deletion undone says in words that its window was
closed, and its export cell's notice names the deletion."""

import json
import re

from playwright.sync_api import expect

from conftest import Notebook
from test_notebook_integration_in_browser import MAIN_WINDOW, display_with_a_step, run_cell_at, save_all_and_wait
from test_wrangler_in_browser import (NO_WIND, SUNNY, WEATHER, DisplayedWindow, cells_of, code_with, replay,
                                      wait_for_cell)
from view_helpers import expect_no_error_output
from waiting import eventually

WINDOWS = "len(windows())"  # the main windows open in the kernel
NOTICE = "could not find where its window's frame came from"
# What the page says in place of a window the kernel closed (frontend/src/closedwindows.ts).
WINDOW_CLOSED = "This cell's window was closed in the kernel: run the cell to show it again."


def kernel_id(notebook):
    return notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.id")


def cell_ids(notebook):
    return notebook.page.evaluate(
        "() => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells.map((c) => c.id)")


def write_without_ids(path, sources):
    """A notebook of nbformat 4.4, whose cells have no ids (as older tools write it)."""
    path.write_text(json.dumps({
        "cells": [{"cell_type": "code", "execution_count": None, "metadata": {}, "outputs": [], "source": source}
                  for source in sources],
        "metadata": {"kernelspec": {"display_name": "Python 3 (ipykernel)", "language": "python", "name": "python3"},
                     "language_info": {"name": "python"}},
        "nbformat": 4, "nbformat_minor": 4,
    }, indent=1))


def reload(notebook):
    """Loads the notebook's page again (a new connection to the same kernel); the notebook
    is saved first."""
    save_all_and_wait(notebook)
    notebook.page.once("dialog", lambda dialog: dialog.accept())  # (a page that still asks before it goes)
    notebook.page.reload()
    again = Notebook(notebook.page, notebook.path)
    again.cells.first.wait_for(timeout=Notebook.RUN_TIMEOUT)
    again.wait_for_kernel()
    return again


def delete_cell(notebook, index):
    """Deletes the cell ``index`` as the user does (Edit > Delete Cell, `dd`)."""
    source = notebook.page.evaluate(
        "i => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells[i].getSource()", index)
    count = notebook.cells.count()
    # The notebook's undo takes the changes of half a second as one: the test's quick
    # changes before the deletion (a cell the test ran and added) end there, as a user's
    # pause ends them.
    notebook.page.evaluate(
        """i => {
            const notebook = window.jupyterapp.shell.currentWidget.content;
            notebook.model.sharedModel.undoManager.stopCapturing();
            notebook.activeCellIndex = i;
            return window.jupyterapp.commands.execute('notebook:delete-cell');
        }""", index)
    expect(notebook.cells).to_have_count(count - 1)
    assert source not in [cell["source"] for cell in cells_of(notebook)]


def test_two_tabs_of_a_file_without_ids_on_one_kernel_keep_each_others_windows(open_notebook, jupyter):
    # A file without cell ids open in tab A, which shows a window on df and makes a step
    # (its export cell), and saves it (without ids).  The file opened in tab B joins the
    # same kernel; JupyterLab gives each tab's cells ids of its own.  B's first run lists
    # B's cells: A's window stays open and A's export cell gives its frame with no notice.
    # A loaded again (its cells get new ids once more) closes A's earlier window.
    path = jupyter.root / "two-tabs.ipynb"
    write_without_ids(path, [""])
    tab_a = open_notebook(path=path)
    window = display_with_a_step(tab_a)
    assert tab_a.kernel_value(WINDOWS) == "1"
    save_all_and_wait(tab_a)
    assert all("id" not in cell for cell in json.loads(path.read_text())["cells"])

    page_b = tab_a.page.context.new_page()
    page_b.console_messages_seen = []
    page_b.on("console", lambda message: page_b.console_messages_seen.append(f"[{message.type}] {message.text}"))
    page_b.goto(jupyter.url(f"lab/workspaces/tab-b/tree/{path.name}", reset=None))
    tab_b = Notebook(page_b, path)
    tab_b.cells.first.wait_for(timeout=Notebook.RUN_TIMEOUT)
    tab_b.wait_for_kernel()
    assert kernel_id(tab_b) == kernel_id(tab_a)
    assert not set(cell_ids(tab_b)) & set(cell_ids(tab_a))  # ids of each tab's own
    run_cell_at(tab_b, 0)  # its first request lists its cells

    expect(tab_a.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    assert tab_a.kernel_value(WINDOWS) == "1"
    run_cell_at(tab_a, 2)
    assert NOTICE not in tab_a.output_text(tab_a.cells.nth(2))
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY)
    tab_a.assert_no_widget_errors()
    tab_b.assert_no_widget_errors()

    again = reload(tab_a)
    run_cell_at(again, 0)
    eventually(lambda: again.kernel_value(WINDOWS), "0")
    page_b.close()


def test_a_page_loaded_again_closes_the_windows_of_the_cells_deleted_before(open_notebook):
    # Two cells show windows; one is deleted and the notebook saved, with no cell run
    # since (the kernel has not heard of the deletion).  The page loaded again lists the
    # cells it has over its new connection: the deleted cell's window closes, the other's
    # stays.
    notebook = open_notebook([WEATHER.removesuffix("df"), "df", "df.head(3)", ""])
    notebook.wait_for_kernel()
    for index in (0, 1, 2):
        run_cell_at(notebook, index)
    for index in (1, 2):
        DisplayedWindow(notebook, notebook.cells.nth(index), 0)
    assert notebook.kernel_value(WINDOWS) == "2"
    delete_cell(notebook, 2)

    again = reload(notebook)
    assert again.kernel_value(WINDOWS) == "1"
    expect(again.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    again.assert_no_widget_errors()


def test_a_display_cell_deleted_and_brought_back_says_its_window_was_closed(open_notebook):
    # `df` with a window and a step (its export cell).  Deleted and brought back before any
    # cell runs, the cell shows its window still.  Deleted again, and another cell runs:
    # the kernel closes the window.  Undo brings the cell back with its output, which says
    # in words that its window was closed (never "Loading widget..." for good), and the
    # export cell's notice names the deletion.  The cell run again shows a window, and the
    # export cell gives its frame.
    notebook = open_notebook()
    display_with_a_step(notebook)
    delete_cell(notebook, 1)
    notebook.command("notebook:undo-cell-action")
    expect(notebook.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    assert notebook.kernel_value(WINDOWS) == "1"
    delete_cell(notebook, 1)
    run_cell_at(notebook, 0)
    notebook.command("notebook:undo-cell-action")
    shown = notebook.cells.nth(1)
    expect(shown.locator(".jp-InputArea-editor")).to_have_text("df")
    expect(shown.locator(".jp-OutputArea-output").first).to_have_text(WINDOW_CLOSED)
    expect(shown.locator(".jp-OutputArea-output table").first).to_be_visible()  # the frame's static table
    expect(shown).not_to_contain_text("Loading widget")

    assert notebook.kernel_value(WINDOWS) == "0"
    run_cell_at(notebook, 2)
    said = notebook.output_text(notebook.cells.nth(2))
    assert NOTICE in said and "was deleted" in said and "ran with other code" not in said, said

    run_cell_at(notebook, 0)
    run_cell_at(notebook, 1)
    window = DisplayedWindow(notebook, notebook.cells.nth(1), 0)
    run_cell_at(notebook, 2)
    expect_no_error_output(notebook.cells.nth(2))
    assert NOTICE not in notebook.output_text(notebook.cells.nth(2))
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY)
    assert re.match(r"# zandoro export ", cells_of(notebook)[2]["source"])
    notebook.assert_no_widget_errors()


def second_tab(notebook, jupyter, workspace):
    """The notebook opened in another browser tab (a page of its own) on the same kernel."""
    page = notebook.page.context.new_page()
    page.console_messages_seen = []
    page.on("console", lambda message: page.console_messages_seen.append(f"[{message.type}] {message.text}"))
    page.goto(jupyter.url(f"lab/workspaces/{workspace}/tree/{notebook.path.name}", reset=None))
    tab = Notebook(page, notebook.path)
    tab.cells.first.wait_for(timeout=Notebook.RUN_TIMEOUT)
    tab.wait_for_kernel()
    assert kernel_id(tab) == kernel_id(notebook)
    return tab


def test_two_tabs_of_a_file_with_ids_keep_each_others_windows_and_a_closed_tab_closes_its_own(open_notebook,
                                                                                             jupyter):
    # A file saved with cell ids (nbformat 4.5) in tab A: `df` shows a window and a step
    # writes its export cell; saved.  The file opened in tab B (the same cell ids) on the
    # same kernel, and Run All there: B's `df` cell (A's id) shows B's window, and A's
    # window stays open: it takes a step, and A's export cell gives its frame.  Tab B
    # closed: the page tells the kernel as it goes, and B's windows close in the kernel
    # (A opened before they were shown: A never shows them); A's stays and takes a step.
    tab_a = open_notebook()
    window = display_with_a_step(tab_a)
    save_all_and_wait(tab_a)
    assert json.loads(tab_a.path.read_text())["nbformat_minor"] >= 5
    tab_b = second_tab(tab_a, jupyter, "tab-b")
    assert cell_ids(tab_b) == cell_ids(tab_a)
    tab_b.command("notebook:run-all-cells")
    for index in range(3):
        expect(tab_b.cells.nth(index).locator(".jp-InputArea-prompt")).to_have_text(
            re.compile(r"\[\d+\]"), timeout=Notebook.RUN_TIMEOUT)
    DisplayedWindow(tab_b, tab_b.cells.nth(1), 0)
    assert tab_a.kernel_value(WINDOWS) == "3"  # A's, and B's two (of `df` and of the export cell's result)

    expect(tab_a.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    expect(tab_a.cells.nth(1)).not_to_contain_text(WINDOW_CLOSED)
    window.drop_column("wind")
    wait_for_cell(tab_a, 2, code_with(window, "wind"))
    run_cell_at(tab_a, 2)
    assert NOTICE not in tab_a.output_text(tab_a.cells.nth(2))
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY, NO_WIND)

    # (The page that goes has a while to come back, loaded again: a second here.)
    tab_a.kernel_value("__import__('zandoro.helper.closing').helper.closing.__setattr__('GONE_AFTER', 1)")
    tab_b.page.once("dialog", lambda dialog: dialog.accept())  # (a page that asks before it goes)
    assert tab_a.kernel_value(WINDOWS) == "4"  # A's export cell's result shows one too
    tab_b.page.close(run_before_unload=True)
    eventually(lambda: tab_a.kernel_value(WINDOWS), "2")
    expect(tab_a.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    window.find_and_replace("weather", "rain", "rainy")
    wait_for_cell(tab_a, 2, code_with(window, "rainy"))
    tab_a.assert_no_widget_errors()
