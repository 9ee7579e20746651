"""Helpers for the browser tests that apply transformations in the main window.

``MainWindow(notebook, frame)`` runs ``frame`` (code that binds ``df``), shows the
main window of ``df`` and keeps the kernel's handle on it as ``ui``. Its methods
open a form from the search box, read the grid (row count from the status line,
column headers from the header tooltips of the canvas), undo and redo, wait for
the live-export cell below the window and run that cell's code in a fresh
interpreter on the same starting frame, comparing the result with the frame the
data-frame manager holds (``pandas.testing.assert_frame_equal``: values, dtypes,
index and column labels).

The forms' choice boxes are found by the text the form shows right before them
(``box_after(side, "to")``), as a user reads the form's sentence; text fields by
their label or placeholder.
"""

from __future__ import annotations

import ast
import json
import subprocess
import sys
import uuid

from playwright.sync_api import TimeoutError as PlaywrightTimeout
from playwright.sync_api import expect

from waiting import eventually, wait_for

SHOW = "from zandoro.wrangler import create_ui_for_shellshow\nui = create_ui_for_shellshow(df)\nui"
MANAGER = "ui.wrangler.framekeeper"
OPEN_LIST = ".zandoro-choicebox-dropdown:visible"
HEADER_Y = 15  # middle of the grid's header row

# Moves the pointer along the header row of a canvas grid in steps of 4 px and
# collects the tooltips it shows, in order.
SCAN_HEADERS = """(grid, headerY) => {
    const viewport = grid.querySelector('.lm-DataGrid-viewport');
    const box = grid.getBoundingClientRect();
    const seen = [];
    for (let x = box.left + 2; x < box.right - 2; x += 4) {
        viewport.dispatchEvent(new MouseEvent('mousemove', {clientX: x, clientY: box.top + headerY, bubbles: true}));
        const title = grid.getAttribute('title') || '';
        if (title && seen[seen.length - 1] !== title) {
            seen.push(title);
        }
    }
    grid.removeAttribute('title');
    return seen;
}"""

READ_CELLS = """() => {
    const cells = window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells;
    return cells.map((c) => ({type: c.cell_type, source: c.getSource(),
                              zandoro: c.getMetadata('zandoro') ?? null}));
}"""

# The export cell holds ``source`` (the steps' code and the frame's name) under its
# marker line and the imports the code needs; an empty ``source``: an empty cell.
WAIT_FOR_CELL = """([index, source]) => {
    const cells = window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells;
    const cell = cells[index];
    if (!cell || (cell.getMetadata('zandoro') ?? {}).live_code_export !== true) {
        return false;
    }
    const text = cell.getSource();
    const lines = text.split('\\n');
    if (!/^# zandoro export [0-9a-f]+(\\/[0-9a-f]+)? /.test(lines[0])) {
        return false;
    }
    let body = 1;
    while (body < lines.length && /^import \\w+ as \\w+$/.test(lines[body])) {
        body++;
    }
    return lines.slice(body).join('\\n') === source;
}"""


_BOX = "div[contains(concat(' ', @class, ' '), ' zandoro-choicebox ')]"


def _xpath_text(text: str) -> str:
    """``text`` as an XPath string literal (XPath 1 has no escapes)."""
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    parts = text.split("'")
    return "concat(" + ", \"'\", ".join(f"'{p}'" for p in parts) + ")"


def box_after(scope, label: str, nth: int = 1):
    """The ``nth`` choice box that follows the form's text ``label`` (the whole
    text of an HTML widget or a label), inside ``scope``."""
    return scope.locator(
        f"xpath=.//*[contains(concat(' ', @class, ' '), ' widget-html ')][normalize-space(.)={_xpath_text(label)}]"
        f"/following::{_BOX}[{nth}]")


def box_before(scope, label: str):
    """The choice box right before the form's text ``label``, inside ``scope``."""
    return scope.locator(
        f"xpath=.//*[contains(concat(' ', @class, ' '), ' widget-html ')][normalize-space(.)={_xpath_text(label)}]"
        f"/preceding::{_BOX}[1]")


def field_after(scope, label: str):
    """The text field that follows the form's text ``label``."""
    return scope.locator(
        f"xpath=.//*[contains(concat(' ', @class, ' '), ' widget-html ')][normalize-space(.)={_xpath_text(label)}]"
        "/following::input[@type='text'][1]")


def next_box(box):
    """The choice box that comes right after ``box`` in the page."""
    return box.locator(f"xpath=following::{_BOX}[1]")


def previous_box(box):
    """The choice box that comes right before ``box`` in the page."""
    return box.locator(f"xpath=preceding::{_BOX}[1]")


def chosen(box):
    """The entries a choice box shows as chosen."""
    return box.locator(".ts-control .item .zandoro-choicebox-item-text")


def close_list(page):
    """Closes an open choice list (a form opens with its first box focused and its list open)."""
    lists = page.locator(OPEN_LIST)

    def closed():
        if lists.count():
            page.keyboard.press("Escape")
        return lists.count() == 0

    wait_for(closed, bool, timeout=15.0, interval=0.1, what="every choice list closed")


def pick(page, box, *labels):
    """Picks the options with these labels (exact texts) in ``box``, one after the
    other, and checks that the box shows each as chosen. A box that the kernel
    replaced under the click (a form rebuilds a part after a change) is opened again."""
    for label in labels:
        option = page.locator(OPEN_LIST).get_by_title(label, exact=True)

        def click_option():
            close_list(page)
            box.locator(".ts-control").click(timeout=5_000)
            option.wait_for(state="visible", timeout=3_000)
            option.click(timeout=5_000)
            return True

        wait_for(click_option, bool, what=f"a click on the box's option {label!r}")
        expect(chosen(box).filter(has_text=label).first).to_be_visible()
    close_list(page)


class MainWindow:
    """The main window of ``df`` in one notebook; see the module's docstring."""

    manager = MANAGER  # the kernel's expression for the window's data-frame manager

    def __init__(self, notebook, frame: str):
        self.notebook, self.page, self.frame = notebook, notebook.page, frame
        notebook.run_cell(frame)
        cell = notebook.run_cell(SHOW)
        self.find_parts(notebook.widget(cell, ".zandoro-wrangler"))
        cells = self.cells()
        self.position = len(cells) - 2  # the window's cell; an empty cell follows it
        if cells[self.position]["source"] != SHOW:
            raise AssertionError(f"the window's cell is not where expected: {cells}")

    # ------------------------------------------------------------ forms

    def open_form(self, query: str, name: str, title: str | None = None):
        """Types ``query`` into the search box, picks the entry ``name`` and waits
        for its form (titled ``title``, by default ``name``); returns the side window."""
        self.root.locator(".zandoro-wrangler-search .ts-control").click()
        self.page.keyboard.type(query)
        self.page.locator(OPEN_LIST).get_by_title(name, exact=True).click()
        expect(self.side.locator("h4").first).to_have_text(title or name)
        expect(self.side.locator(".zandoro-loader-modal")).to_be_hidden()
        # The form gives the focus to one of its widgets once it is shown; a click
        # before that would lose its effect when the focus arrives.
        try:
            self.page.wait_for_function(
                "side => side.contains(document.activeElement)", arg=self.side.element_handle(), timeout=5_000)
        except PlaywrightTimeout:
            pass
        return self.side

    def execute(self):
        """Clicks the form's Execute button; the side window closes on success."""
        self.side.get_by_role("button", name="Execute", exact=True).click()
        try:
            expect(self.side).to_have_count(0)
        except AssertionError:
            raise AssertionError(f"the form stayed open: {self.side.inner_text()}") from None

    def settle(self):
        """Waits until the kernel has handled every message of the page so far
        (and the page has the widgets the kernel changed in answer)."""
        self.notebook.kernel_round_trip()

    def undo(self):
        self.root.locator(".zandoro-wrangler-undo").click()

    # ------------------------------------------------------------ the grid

    def expect_rows(self, rows: int, columns: int):
        noun = "row" if rows == 1 else "rows"
        expect(self.grid_status).to_have_text(f"{rows:,} {noun}")
        expect(self.status).to_contain_text(
            f"df · {rows:,} {noun} × {columns:,} column{'' if columns == 1 else 's'}")

    def headers(self) -> list[str]:
        """The column headers the grid draws, left to right, as their tooltips
        read ("name (dtype)"): the pointer moves along the header row (the grid's
        own mouse handling, driven by mouse-move events in the page)."""
        return self.root.locator(".zandoro-grid .lm-DataGrid").first.evaluate(SCAN_HEADERS, HEADER_Y)

    def expect_headers(self, expected: list[str], timeout: float = 10.0):
        """Waits until the grid's headers are ``expected`` (a new frame is drawn
        after its data arrive)."""
        eventually(self.headers, expected, timeout=timeout, what=f"the grid's headers {expected}")

    # ------------------------------------------------------------ the notebook

    def find_parts(self, root):
        """The locators of the window whose root element is ``root``."""
        self.root = root
        self.status = root.locator(".zandoro-wrangler-status")
        self.grid_status = root.locator(".zandoro-grid-status-text")
        self.code = root.locator(".zandoro-wrangler-code pre")
        self.history = root.locator(".zandoro-wrangler-history")
        self.side = root.locator(".zandoro-side-window.zandoro-active-side-window")

    def cells(self):
        return self.page.evaluate(READ_CELLS)

    def expect_export(self, code: str):
        """Waits until the cell below the window holds ``code`` (followed by the
        frame's name) under its marker line and the imports the code needs, marked
        as the live export cell; and the Code panel shows the code with its imports.
        Without code (every step undone) the cell holds the frame's name alone."""
        source = f"{code}\ndf" if code else "df"
        try:
            self.page.wait_for_function(WAIT_FOR_CELL, arg=[self.position + 1, source], timeout=15_000)
        except PlaywrightTimeout:
            below = self.cells()[self.position + 1]
            raise AssertionError(f"the cell below the window holds {below['source']!r} "
                                 f"(metadata {below['zandoro']}), not {source!r}") from None
        if code:
            expect(self.code).to_have_text(self.exported().split("\n", 1)[1])

    def exported(self) -> str:
        cell = self.cells()[self.position + 1]
        if (cell["zandoro"] or {}).get("live_code_export") is not True:
            raise AssertionError(f"the cell below the window is no export cell: {cell}")
        return cell["source"]

    def check_export_gives_the_managers_frame(self):
        """Runs the frame's code and the export cell in a new interpreter and
        compares its ``df`` with the frame the manager holds."""
        path = self.notebook.path.parent / f"e2e-export-{uuid.uuid4().hex[:10]}.pkl"
        program = f"{self.frame}\n{self.exported()}\ndf.to_pickle({str(path)!r})\n"
        done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError(f"the exported code failed:\n{done.stderr}\n--- program ---\n{program}")
        check = (f"__import__('pandas').testing.assert_frame_equal("
                 f"__import__('pandas').read_pickle({str(path)!r}), {MANAGER}.get_current_df()) or 'same'")
        answer = self.notebook.kernel_value(check)
        if answer != "'same'":
            raise AssertionError(f"the exported code gives another frame:\n{answer}\n--- program ---\n{program}")
        path.unlink()

    def kernel_json(self, expression: str):
        """The JSON text of ``expression`` (evaluated in the kernel), decoded."""
        return json.loads(ast.literal_eval(self.notebook.kernel_value(f"__import__('json').dumps({expression})")))
