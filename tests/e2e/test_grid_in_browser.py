"""The data grid in JupyterLab: a million rows show at once and scroll to the end,
a header click sorts, the filter box filters, selections reach the kernel's handler
with their positions in the displayed order, and edits reach the grid's own frame.
A window shown again after a restart of the kernel (by the page or through the
server, after a window or after another library's widget) paints its rows, and the
window left from before the restart says it is disconnected and takes no input. A
request for rows that the kernel never answers is said over the grid.

The cells are drawn on a canvas, so the tests find a column's header by hovering
along the header row (its tooltip names the column) and read what a row holds
through the kernel: the rows the user selects, as the grid reports them."""

import re

import pytest
from playwright.sync_api import TimeoutError as PlaywrightTimeoutError
from playwright.sync_api import expect

from restarts import RUN_ALL, restart_kernel, wait_until_heard_of
from waiting import eventually

HEADER_Y = 15      # middle of the header row (30 px)
ROW_HEIGHT = 28
VISIBLE_ROWS = 12

MILLION = f"""\
import numpy as np, pandas as pd
from zandoro.grid import show_grid
n = 1_000_000
labels = pd.Categorical.from_codes(np.arange(n) % 1000, [f"item {{k}} " + "z" * 600 for k in range(1000)])
df = pd.DataFrame({{"x": (np.arange(n) * 7919) % n, "label": labels}})
seen = []
g = show_grid(df, grid_options={{"minVisibleRows": {VISIBLE_ROWS}, "maxVisibleRows": {VISIBLE_ROWS}}})
g.on("selection_changed", lambda event, grid: seen.append(event["new"]))
g
"""


class Grid:
    """The canvas grid of one output, driven by the mouse."""

    def __init__(self, notebook, cell, nth=0):
        """The grid of ``cell``'s output (``nth``: of its views shown there, from 0)."""
        self.notebook, self.page = notebook, notebook.page
        self.root = cell.locator(".jp-OutputArea-output").locator(".zandoro-grid").nth(nth)
        self.root.wait_for(state="visible")
        self.canvas = self.root.locator(".lm-DataGrid").first
        self.status = self.root.locator(".zandoro-grid-status-text")
        self.range = self.root.locator(".zandoro-grid-range")

    def box(self):
        # Running a cell scrolls the notebook; the mouse needs the grid in view.
        self.canvas.scroll_into_view_if_needed()
        return self.canvas.bounding_box()

    def tooltip(self):
        return self.canvas.get_attribute("title") or ""

    def header_span(self, name):
        """Left and right x (page coordinates) of the header of column ``name``."""
        box = self.box()
        xs = []
        for x in range(int(box["x"]) + 2, int(box["x"] + box["width"]) - 20, 4):
            self.page.mouse.move(x, box["y"] + HEADER_Y)
            if self.tooltip().startswith(f"{name} ("):
                xs.append(x)
            elif xs:
                break
        assert xs, f"no header {name!r}"
        return xs[0], xs[-1]

    def click_header(self, name):
        left, right = self.header_span(name)
        self.page.mouse.click((left + right) / 2 - 20, self.box()["y"] + HEADER_Y)

    def open_filter(self, name):
        _left, right = self.header_span(name)
        self.page.mouse.click(right - 10, self.box()["y"] + HEADER_Y)
        return self.root.locator(".zandoro-grid-filter")

    def row_y(self, visible_row):
        return self.box()["y"] + 30 + visible_row * ROW_HEIGHT + ROW_HEIGHT / 2

    def click_row(self, visible_row, modifiers=None):
        self.page.mouse.move(self.box()["x"] + 200, self.row_y(visible_row))
        if modifiers:
            self.page.keyboard.down(modifiers)
        self.page.mouse.down()
        self.page.mouse.up()
        if modifiers:
            self.page.keyboard.up(modifiers)


def test_a_million_rows_scroll_sort_filter_and_select(notebook):
    page = notebook.page
    cell = notebook.run_cell(MILLION)
    grid = Grid(notebook, cell)
    expect(grid.status).to_have_text("1,000,000 rows")
    expect(grid.range).to_have_text(f"showing 1\u2013{VISIBLE_ROWS}")
    height = grid.box()["height"]
    assert 30 + VISIBLE_ROWS * ROW_HEIGHT <= height <= 30 + VISIBLE_ROWS * ROW_HEIGHT + 20

    # A click selects a row; Ctrl+Down goes to the last one, a million rows down.
    grid.click_row(2)
    eventually(lambda: notebook.kernel_value("seen[-1:]"), "[[2]]")
    grid.click_row(0)
    page.keyboard.press("ControlOrMeta+ArrowDown")
    expect(grid.range).to_have_text(re.compile(r"showing .*\u20131,000,000$"))
    eventually(lambda: notebook.kernel_value("seen[-1]"), "[999999]")
    # The last row's cut text shows whole on hover, fetched from the kernel.
    page.mouse.move(grid.box()["x"] + grid.box()["width"] - 60, grid.row_y(VISIBLE_ROWS - 1))
    expect(grid.canvas).to_have_attribute("title", re.compile(r"^item 999 z{600}$"))

    # A header click sorts ascending, a second one descending; the selection starts over.
    grid.click_header("x")
    expect(grid.status).to_have_text("1,000,000 rows \u00b7 sorted by x ascending")
    eventually(lambda: notebook.kernel_value("seen[-1]"), "[]")
    grid.click_header("x")
    expect(grid.status).to_have_text("1,000,000 rows \u00b7 sorted by x descending")
    expect(grid.range).to_have_text(f"showing 1\u2013{VISIBLE_ROWS}")
    grid.click_row(0)
    eventually(lambda: notebook.kernel_value("g.get_selected_df()['x'].tolist()"), "[999999]")

    # The filter box of x: a range, typed and applied with Enter.
    box = grid.open_filter("x")
    box.get_by_placeholder("From").fill("10")
    box.get_by_placeholder("To").fill("19")
    box.get_by_placeholder("To").press("Enter")
    expect(grid.status).to_have_text(
        "10 of 1,000,000 rows \u00b7 sorted by x descending \u00b7 filtered by x")
    # A typing error is shown in the box, and changes nothing.
    box = grid.open_filter("x")
    box.get_by_placeholder("From").fill("ten")
    box.get_by_role("button", name="Apply").click()
    expect(box.locator(".zandoro-grid-filter-error")).to_have_text("'ten' is not a number")
    page.keyboard.press("Escape")
    expect(box).to_have_count(0)

    # Rows selected with Shift and Ctrl reach the handler in display positions,
    # in the order the user picked them.
    grid.click_row(1)
    grid.click_row(3, "Shift")
    eventually(lambda: notebook.kernel_value("seen[-1]"), "[1, 2, 3]")
    assert notebook.kernel_value("g.get_selected_df()['x'].tolist()") == "[18, 17, 16]"
    grid.click_row(7)
    grid.click_row(5, "ControlOrMeta")
    eventually(lambda: notebook.kernel_value("seen[-1]"), "[7, 5]")
    assert notebook.kernel_value("g.get_changed_df()['x'].tolist()") == repr(list(range(19, 9, -1)))

    # Clearing the filters from the status line.
    grid.root.get_by_role("button", name="Clear filters").click()
    expect(grid.status).to_have_text("1,000,000 rows \u00b7 sorted by x descending")
    eventually(lambda: notebook.kernel_value("seen[-1]"), "[]")

    # A message of another type through the grid does not disturb its view.
    notebook.run_cell("g.send({'type': 'zdo_live_code_export', 'code_export': 'df', 'initial_user_code': None})")
    expect(grid.status).to_have_text("1,000,000 rows \u00b7 sorted by x descending")
    notebook.assert_no_widget_errors()


BUSY_GRID = """\
import time
import pandas as pd
from zandoro.grid import show_grid
g = show_grid(pd.DataFrame({"x": [3, 1, 2], "y": ["c", "a", "b"]}))
g._msg_callbacks.callbacks.insert(0, lambda *args, **kwargs: time.sleep(0.5))  # as while a view computes
sorts = []  # the sorts the page asked for, in order
g._msg_callbacks.callbacks.append(
    lambda grid, content, buffers: content.get("type") == "sort"
    and sorts.append((content.get("field"), content.get("ascending"))))
g
"""


def test_header_clicks_and_a_filter_box_on_a_busy_kernel_lose_nothing(notebook):
    """The kernel answers every message 0.5 s late. A second header click before the
    answer to the first still turns the sort the first one asked for; a filter box
    opened and typed into before a sort's answer keeps what was typed."""
    page = notebook.page
    cell = notebook.run_cell(BUSY_GRID)
    grid = Grid(notebook, cell)
    expect(grid.status).to_have_text("3 rows")
    x_left, x_right = grid.header_span("x")
    _y_left, y_right = grid.header_span("y")
    top = grid.box()["y"] + HEADER_Y
    for _ in range(2):
        page.mouse.click((x_left + x_right) / 2 - 20, top)
    expect(grid.status).to_have_text("3 rows \u00b7 sorted by x descending")
    assert notebook.kernel_value("g.get_changed_df()['x'].tolist()") == "[3, 2, 1]"

    page.mouse.click((x_left + x_right) / 2 - 20, top)  # ascending, answered late
    page.mouse.click(y_right - 10, top)
    box = grid.root.locator(".zandoro-grid-filter")
    box.get_by_placeholder("Contains").fill("a")
    expect(grid.status).to_have_text("3 rows \u00b7 sorted by x ascending")
    expect(box.get_by_placeholder("Contains")).to_have_value("a")  # the new rows kept the box
    box.get_by_placeholder("Contains").press("Enter")
    expect(grid.status).to_have_text("1 of 3 rows \u00b7 sorted by x ascending \u00b7 filtered by y")
    expect(box).to_have_count(0)  # applied: it closes with the rows it asked for

    # Clear sort and a header click at once: the click sorts ascending.
    grid.root.get_by_role("button", name="Clear sort").click()
    page.mouse.click((x_left + x_right) / 2 - 20, top)
    eventually(lambda: notebook.kernel_value("sorts"),
               repr([(1, True), (1, False), (1, True), (None, None), (1, True)]))
    expect(grid.status).to_have_text("1 of 3 rows \u00b7 sorted by x ascending \u00b7 filtered by y")
    notebook.assert_no_widget_errors()


EDITS = """\
import pandas as pd
from zandoro.grid import show_grid
df = pd.DataFrame({"city": ["Oslo", "<b>Rome</b>", "Lima"], "size": [1.5, 2.25, None]})
g = show_grid(df, grid_options={"forceFitColumns": False, "minVisibleRows": 3, "maxVisibleRows": 3})
g
"""


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_cell_edits_and_value_filters(notebook):
    page = notebook.page
    cell = notebook.run_cell(EDITS)
    grid = Grid(notebook, cell)
    expect(grid.status).to_have_text("3 rows")

    # Double-click, type, Enter: the grid's frame changes, the caller's does not.
    left, right = grid.header_span("size")
    page.mouse.dblclick((left + right) / 2, grid.row_y(0))
    editor = grid.root.locator("input").first
    expect(editor).to_be_visible()
    editor.fill("7.75")
    editor.press("Enter")
    eventually(lambda: notebook.kernel_value("(g.df['size'].tolist(), df['size'].tolist())"),
               "([7.75, 2.25, nan], [1.5, 2.25, nan])")

    # A value the column cannot hold is refused and said so.
    page.mouse.dblclick((left + right) / 2, grid.row_y(1))
    editor = grid.root.locator("input").first
    editor.fill("big")
    editor.press("Enter")
    expect(grid.root.locator(".zandoro-grid-notice")).to_have_text("Edit not saved: 'big' is not a number")
    assert notebook.kernel_value("g.df['size'].tolist()") == "[7.75, 2.25, nan]"

    # The text filter of a text column; markup in the data is plain text.
    box = grid.open_filter("city")
    box.get_by_placeholder("Contains").fill("<B>")
    box.get_by_placeholder("Contains").press("Enter")
    expect(grid.status).to_have_text("1 of 3 rows \u00b7 filtered by city")
    assert notebook.kernel_value("g.get_changed_df()['city'].tolist()") == "['<b>Rome</b>']"
    assert grid.root.locator("b").count() == 0
    notebook.assert_no_widget_errors()


WIDE = """\
import numpy as np, pandas as pd
from zandoro.grid import show_grid
values = (np.arange(60)[:, None] * 7 + np.arange(300)[None, :]) % 101
df = pd.DataFrame(values, columns=[f"c{j}" for j in range(300)])
df["c298"] = [f"row {r} " + "x" * 120 for r in range(60)]
g = show_grid(df, grid_options={"forceFitColumns": False, "minVisibleRows": 5, "maxVisibleRows": 5})
g
"""


def shows_header(grid, name):
    try:
        grid.header_span(name)
    except AssertionError:
        return False
    return True


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_a_wide_frame_shows_its_far_columns_to_sort_and_filter(notebook):
    """The browser asks for the columns it shows: the last of 300 columns get their
    headers and cells once scrolled to, and sorting and filtering by them work as
    by the first."""
    page = notebook.page
    cell = notebook.run_cell(WIDE)
    grid = Grid(notebook, cell)
    expect(grid.status).to_have_text("60 rows")
    expect(grid.range).to_have_text("showing 1\u20135")
    box = grid.box()
    page.mouse.move(box["x"] + box["width"] / 2, box["y"] + 60)
    page.mouse.wheel(10**6, 0)  # to the right end
    eventually(lambda: shows_header(grid, "c299"), True)
    # A cell of the text column c298 (too long for it) shows its whole text on hover.
    left, right = grid.header_span("c298")
    page.mouse.move((left + right) / 2, grid.row_y(2))
    expect(grid.canvas).to_have_attribute("title", "row 2 " + "x" * 120)

    grid.click_header("c299")
    expect(grid.status).to_have_text("60 rows \u00b7 sorted by c299 ascending")
    grid.click_header("c299")
    expect(grid.status).to_have_text("60 rows \u00b7 sorted by c299 descending")
    box = grid.open_filter("c299")
    box.get_by_placeholder("To").fill("50")
    box.get_by_placeholder("To").press("Enter")
    shown = [r for r in sorted(range(60), key=lambda r: -((r * 7 + 299) % 101)) if (r * 7 + 299) % 101 <= 50]
    expect(grid.status).to_have_text(
        f"{len(shown)} of 60 rows \u00b7 sorted by c299 descending \u00b7 filtered by c299")
    # The far columns' cells follow the new order.
    left, right = grid.header_span("c298")
    page.mouse.move((left + right) / 2, grid.row_y(0))
    expect(grid.canvas).to_have_attribute("title", f"row {shown[0]} " + "x" * 120)
    grid.click_row(0)
    eventually(lambda: notebook.kernel_value("g.get_selected_df().index.tolist()"), f"[{shown[0]}]")
    notebook.assert_no_widget_errors()


RESTART_SOURCES = [
    "import pandas as pd, numpy as np, zandoro as zdo\n"
    "df = pd.DataFrame({'a': np.arange(100000), 'b': np.random.default_rng(0).normal(size=100000),"
    " 'c': ['x', 'y'] * 50000})",
    "df",
    "print('done')",
]
# Another library's widget, the only widget shown before the restart.
SLIDER_BEFORE = "import ipywidgets\nipywidgets.IntSlider(value=3)"
BEFORE_RESTART = "data-e2e-before-restart"
# The grid of the window, once the page holds one that was not there before the restart.
NEW_GRID = f".jp-NotebookPanel .zandoro-tab-section .zandoro-grid:not([{BEFORE_RESTART}])"
# How many dark (text) pixels the grid's canvas holds in its first body rows, right of
# the row headers (the index); 0 before the grid is attached, which it is once its
# first rows came from the kernel.
TEXT_IN_FIRST_ROWS = """selector => {
    const canvas = document.querySelector(selector)?.querySelector('.lm-DataGrid canvas');
    if (!canvas || canvas.width === 0 || canvas.clientWidth === 0) {
        return 0;
    }
    const ratio = canvas.width / canvas.clientWidth;
    const left = Math.round(100 * ratio), top = Math.round(34 * ratio);
    const width = canvas.width - left - Math.round(20 * ratio), height = Math.round(3 * 28 * ratio);
    const data = canvas.getContext('2d').getImageData(left, top, width, height).data;
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) {
        if (data[i] < 110 && data[i + 1] < 110 && data[i + 2] < 110 && data[i + 3] > 0) {
            dark += 1;
        }
    }
    return dark > 20;
}"""


# What the grid shows besides its rows, for the failure of a wait for them.
GRID_TEXTS = """selector => {
    const grid = document.querySelector(selector);
    if (!grid) return 'no grid';
    const canvas = grid.querySelector('.lm-DataGrid canvas');
    const size = canvas ? `${canvas.width}x${canvas.height} (shown ${canvas.clientWidth} wide)` : 'none';
    return `canvas ${size}; texts: ${JSON.stringify(grid.innerText)}`;
}"""


def wait_for_first_rows(page):
    """Waits until the grid of ``NEW_GRID`` painted its first rows; fails saying what it shows."""
    try:
        page.wait_for_function(TEXT_IN_FIRST_ROWS, arg=NEW_GRID, timeout=30_000)
    except PlaywrightTimeoutError:
        raise AssertionError("the grid painted no rows in 30 s: " + page.evaluate(GRID_TEXTS, NEW_GRID)) from None


def assert_takes_no_input(window):
    """The controls of a window whose kernel is gone take no input and say why."""
    for css in (".zandoro-wrangler-search", ".zandoro-wrangler-undo", ".zandoro-wrangler-redo"):
        control = window.locator(css)
        expect(control).to_have_js_property("inert", True)
        expect(control).to_have_attribute("title", re.compile(r"^Disconnected from the kernel"))
    # The search list of the forms cannot even take the focus.
    search = window.locator(".zandoro-wrangler-search input").first
    assert not search.evaluate("input => { input.focus(); return document.activeElement === input; }")


# With another widget before, the page must never have made a zandoro model: a page an
# earlier test left has made some (its code and what it keeps are loaded already).
@pytest.mark.parametrize("how, before, ui", [
    ("server", "window", "lab"), ("page", "window", "lab"),
    pytest.param("server", "slider", "lab", marks=pytest.mark.fresh_page),
    pytest.param("server", "slider", "notebook", marks=pytest.mark.fresh_page),
], ids=["server", "page", "server, another widget before", "server, another widget before, Notebook 7"])
def test_a_window_shown_after_a_kernel_restart_paints_its_rows(open_notebook, jupyter, how, before, ui):
    widget_before = before == "slider"
    notebook = open_notebook([SLIDER_BEFORE, *RESTART_SOURCES] if widget_before else RESTART_SOURCES, ui=ui)
    page = notebook.page
    output = notebook.cells.nth(2 if widget_before else 1).locator(".jp-OutputArea-output")
    status = output.locator(".zandoro-wrangler-status")

    if widget_before:
        # Only the slider is shown: no zandoro model has been made in the page yet.
        notebook.command("notebook:run-cell", {})
        expect(notebook.cells.nth(0).locator(".widget-slider")).to_be_visible(timeout=60_000)
        restart_kernel(notebook, jupyter, how)
    else:
        page.evaluate(RUN_ALL)
        expect(status).to_contain_text("df \u00b7 100,000 rows \u00d7 3 columns", timeout=60_000)
        wait_for_first_rows(page)
        old = output.locator(".zandoro-grid")
        expect(old.locator(".zandoro-grid-disconnected")).to_be_hidden()
        old.evaluate(f"node => node.setAttribute('{BEFORE_RESTART}', '')")

        restart_kernel(notebook, jupyter, how)
        # The window from before the restart says it has lost its kernel, over its rows,
        # and its other controls take no input.
        gone = page.locator(f"[{BEFORE_RESTART}] .zandoro-grid-disconnected")
        wait_until_heard_of(gone, how)
        expect(gone).to_contain_text("Disconnected from the kernel")
        assert_takes_no_input(output.locator(".zandoro-wrangler"))
        if how == "page":
            notebook.wait_for_kernel()

    page.evaluate(RUN_ALL)
    expect(page.locator(f"[{BEFORE_RESTART}]")).to_have_count(0, timeout=60_000)
    expect(status).to_contain_text("df \u00b7 100,000 rows \u00d7 3 columns", timeout=60_000)
    # The new window's grid got its first rows from the new kernel and painted them.
    wait_for_first_rows(page)
    grid = page.locator(NEW_GRID)
    expect(grid.locator(".zandoro-grid-range")).to_have_text(re.compile(r"^showing 1\u2013\d+$"))
    expect(grid.locator(".zandoro-grid-disconnected")).to_be_hidden()
    notebook.assert_no_widget_errors()


def test_a_window_run_while_the_kernel_restarts_paints_its_rows(open_notebook, jupyter):
    """Run All started at once after a restart from the page (before the new kernel is
    up): the window is built while the page's widget library restores its state from the
    new kernel over a subshell that it deletes when done; the grid's requests for rows
    reach the kernel all the same. Two rounds: the timing differs from one to the next."""
    notebook = open_notebook(RESTART_SOURCES)
    page = notebook.page
    status = notebook.cells.nth(1).locator(".jp-OutputArea-output .zandoro-wrangler-status")
    page.evaluate(RUN_ALL)
    expect(status).to_contain_text("df \u00b7 100,000 rows \u00d7 3 columns", timeout=60_000)
    wait_for_first_rows(page)
    for _round in range(2):
        page.locator(NEW_GRID).evaluate(f"node => node.setAttribute('{BEFORE_RESTART}', '')")
        restart_kernel(notebook, jupyter, "page")
        page.evaluate(RUN_ALL)
        expect(page.locator(f"[{BEFORE_RESTART}]")).to_have_count(0, timeout=60_000)
        expect(status).to_contain_text("df \u00b7 100,000 rows \u00d7 3 columns", timeout=60_000)
        wait_for_first_rows(page)
        expect(page.locator(NEW_GRID).locator(".zandoro-grid-disconnected")).to_be_hidden()
    notebook.assert_no_widget_errors()


ANSWER_DEADLINE = 15  # seconds a request waits before the grid says so (frontend/src/grid/answers.ts)
HUNDRED_THOUSAND = f"""\
import numpy as np, pandas as pd
from zandoro.grid import show_grid
g = show_grid(pd.DataFrame({{"x": np.arange(100_000)}}),
              grid_options={{"minVisibleRows": {VISIBLE_ROWS}, "maxVisibleRows": {VISIBLE_ROWS}}})
g
"""


def test_rows_the_kernel_never_sends_are_said_over_the_grid(notebook):
    page = notebook.page
    grid = Grid(notebook, notebook.run_cell(HUNDRED_THOUSAND))
    expect(grid.range).to_have_text(f"showing 1\u2013{VISIBLE_ROWS}")
    late = grid.root.locator(".zandoro-grid-no-answer")
    expect(late).to_be_hidden()

    # The kernel's grid drops every request for rows, as when a message is lost.
    notebook.run_cell("g._msg_page = lambda content: None")
    grid.click_row(0)
    page.keyboard.press("ControlOrMeta+ArrowDown")
    expect(grid.range).to_have_text(re.compile(r"\u2013100,000$"))
    expect(late).to_be_visible(timeout=(ANSWER_DEADLINE + 30) * 1000)
    expect(late).to_have_text(re.compile(r"^No answer from the kernel .* run the cell again\.$"))

    # Once the kernel answers again, the next rows asked for come and the notice goes.
    notebook.run_cell("del g._msg_page")
    grid.click_row(0)
    for _ in range(10):  # rows of another page than the last one
        page.keyboard.press("PageUp")
    expect(late).to_be_hidden()
    notebook.assert_no_widget_errors()


def test_an_answer_to_one_view_of_a_grid_settles_no_request_of_another(notebook):
    # The kernel's answers reach both views of the grid: the rows the second view asked
    # for, dropped by the kernel, are said missing though the first view's come.
    page = notebook.page
    cell = notebook.run_cell(HUNDRED_THOUSAND.removesuffix("g\n") + "display(g)\ndisplay(g)\n")
    first, second = Grid(notebook, cell), Grid(notebook, cell, nth=1)
    for grid in (first, second):
        expect(grid.range).to_have_text(f"showing 1\u2013{VISIBLE_ROWS}")
    notebook.run_cell("g._msg_page = lambda content: None")
    second.click_row(0)
    page.keyboard.press("ControlOrMeta+ArrowDown")
    expect(second.range).to_have_text(re.compile(r"\u2013100,000$"))
    notebook.run_cell("del g._msg_page")
    first.click_row(0)
    page.keyboard.press("ControlOrMeta+ArrowDown")
    for _ in range(10):  # rows of several pages
        page.keyboard.press("PageUp")
    expect(second.root.locator(".zandoro-grid-no-answer")).to_be_visible(timeout=(ANSWER_DEADLINE + 30) * 1000)
    expect(first.root.locator(".zandoro-grid-no-answer")).to_be_hidden()
    notebook.assert_no_widget_errors()


# A frame read from a feather file that other tools wrote: texts as Arrow string views (which pandas itself cannot
# sort or take rows of) and a categorical of zoned points in time (an Arrow dictionary, which pandas writes in UTC
# without its zone).
ARROW_KINDS = """\
import io
import pandas as pd, pyarrow as pa, pyarrow.feather as feather
from zandoro.grid import show_grid
when = pd.Series(pd.to_datetime(["2021-01-05 10:00", "2021-02-01 05:30", None, "2021-01-05 10:00"]).tz_localize(
    "Asia/Kolkata")).astype("category")
table = pa.Table.from_pandas(pd.DataFrame({"when": when}), preserve_index=False).append_column(
    "city", pa.array(["Rome", None, "Oslo", "Lima"], pa.string_view()))
buffer = io.BytesIO()
feather.write_feather(table, buffer)
buffer.seek(0)
df = pd.read_feather(buffer, dtype_backend="pyarrow")
g = show_grid(df)
g
"""


def test_arrow_string_views_and_zoned_dictionaries_are_shown_sorted_and_filtered(notebook):
    cell = notebook.run_cell(ARROW_KINDS)
    grid = Grid(notebook, cell)
    expect(grid.status).to_have_text("4 rows")
    assert notebook.kernel_value("str(df['city'].dtype)") == "'string_view[pyarrow]'"
    grid.click_header("city")
    expect(grid.status).to_have_text("4 rows \u00b7 sorted by city ascending")
    box = grid.open_filter("city")
    box.get_by_placeholder("Contains").fill("o")
    box.get_by_placeholder("Contains").press("Enter")
    expect(grid.status).to_have_text("2 of 4 rows \u00b7 sorted by city ascending \u00b7 filtered by city")
    # The zoned points in time are offered with their zone and wall time.
    box = grid.open_filter("when")
    expect(box.locator(".zandoro-grid-filter-value")).to_have_text(
        ["2021-01-05 10:00:00+05:302", "2021-02-01 05:30:00+05:301", "(missing)1"])
    notebook.assert_no_widget_errors()
