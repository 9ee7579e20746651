"""The Code panel of the main window in JupyterLab: after several steps and an undo it
shows the code of the history as text (markup in column names stays text), its "Copy
code" button puts that code on the clipboard, and the cell below the window holds the
same code. The page gets each step's lines only; the code it shows and copies is the
one it holds, changed line by line. A page that missed a change (lost on the way, or
dropped by the server beyond its rate limits) catches up with the kernel's code."""

from pathlib import Path

import pytest
from playwright.sync_api import expect

from server_notes import expect_dropped
from wrangler_forms import MainWindow

TESTS = Path(__file__).resolve().parents[1] / "python"

# Two columns of one long name, with markup in it: the window renames the second and
# writes the names into the code, on a line longer than the panel is wide.
NAME = "<b>n</b> & m" + " and more" * 30
FRAME = f"""\
import sys
sys.path.insert(0, {str(TESTS)!r})
import wrangler_steps
wrangler_steps.register()
import pandas as pd
df = pd.DataFrame([[i, i * 2] for i in range(6)], columns=[{NAME!r}, {NAME!r}])
"""

NAMES = f"df.columns = [{NAME!r}, {NAME + '_2'!r}]"

# Whether the code scrolls inside the panel: its text is wider than it, and it ends
# within the panel.
SCROLLS_INSIDE = """pre => {
    const panel = pre.closest('.zandoro-wrangler-code-panel').getBoundingClientRect();
    const box = pre.getBoundingClientRect();
    return pre.scrollWidth > pre.clientWidth && box.right <= panel.right + 1 && box.left >= panel.left - 1;
}"""


def clipboard(page) -> str:
    return page.evaluate("() => navigator.clipboard.readText()")


def keep_first_rows(window, rows):
    side = window.open_form("Keep first", "Keep first rows")
    side.locator(".keep-first-rows-count input").fill(str(rows))
    window.execute()


def copy_code(window):
    page = window.page
    page.evaluate("() => navigator.clipboard.writeText('(empty)')")
    window.root.locator("button.zandoro-wrangler-copy").click()
    page.wait_for_function("() => navigator.clipboard.readText().then((text) => text !== '(empty)')")
    return clipboard(page)


def test_the_code_panel_and_its_copy_button_show_and_copy_the_current_code(notebook, jupyter):
    page = notebook.page
    page.context.grant_permissions(["clipboard-read", "clipboard-write"], origin=jupyter.base_url)
    window = MainWindow(notebook, FRAME)
    # Before any step: the renaming of the window's own, shown as text.
    expect(window.code).to_have_text(f"{NAMES}\ndf")
    expect(window.code.locator("b")).to_have_count(0)
    assert window.code.evaluate(SCROLLS_INSIDE)

    for rows in (5, 4, 3):
        keep_first_rows(window, rows)
    window.expect_export(f"{NAMES}\ndf = df.head(5)\ndf = df.head(4)\ndf = df.head(3)")
    window.undo()
    window.expect_rows(4, 2)
    code = f"{NAMES}\ndf = df.head(5)\ndf = df.head(4)\ndf"
    window.expect_export(code[:-len("\ndf")])
    expect(window.code).to_have_text(code)
    expect(window.code.locator("b")).to_have_count(0)
    assert copy_code(window) == code
    # The cell below the window: its marker line, then the same code.
    assert window.exported().split("\n", 1)[1] == code

    # A step after the undo: the panel, the clipboard and the cell follow again.
    keep_first_rows(window, 2)
    code = f"{NAMES}\ndf = df.head(5)\ndf = df.head(4)\ndf = df.head(2)\ndf"
    window.expect_export(code[:-len("\ndf")])
    expect(window.code).to_have_text(code)
    assert copy_code(window) == code


# Drops, in the page, the next message of the kernel that changes the Code panel's lines,
# as a message lost on the way would be.
DROP_NEXT_CODE_CHANGE = """() => {
    const kernel = window.jupyterapp.shell.currentWidget.sessionContext.session.kernel;
    const socket = kernel._ws;
    const receive = socket.onmessage;
    window.zdoDropped = 0;
    socket.onmessage = function (event) {
        const data = event.data;
        const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
        if (window.zdoDropped === 0 && text.includes('"code_lines"')) {
            window.zdoDropped = 1;
            return undefined;
        }
        return receive.call(this, event);
    };
}"""
# A step made in a cell right after output over the message rate limit of
# ``low_limit_jupyter``: the server drops the step's messages to the page.
STEP_AFTER_MUCH_OUTPUT = """\
for i in range(5_000):
    print(i, flush=True)
wrangler_steps.KeepFirstRows(framekeeper=ui.wrangler.framekeeper, rows=4).execute()"""


@pytest.mark.parametrize("lost", ["in the page", "by the server"])
def test_a_code_panel_that_missed_a_change_catches_up_with_the_kernels_code(low_limit_notebook, low_limit_jupyter,
                                                                          lost):
    notebook, jupyter = low_limit_notebook, low_limit_jupyter
    page = notebook.page
    page.context.grant_permissions(["clipboard-read", "clipboard-write"], origin=jupyter.base_url)
    window = MainWindow(notebook, FRAME)
    keep_first_rows(window, 5)
    expect(window.code).to_have_text(f"{NAMES}\ndf = df.head(5)\ndf")
    code = f"{NAMES}\ndf = df.head(5)\ndf = df.head(4)\ndf"
    if lost == "in the page":
        page.evaluate(DROP_NEXT_CODE_CHANGE)
        keep_first_rows(window, 4)
        window.expect_rows(4, 2)
        assert page.evaluate("() => window.zdoDropped") == 1
        # The next change does not apply to the lines the page holds: it asks for them all.
        keep_first_rows(window, 3)
        code = f"{NAMES}\ndf = df.head(5)\ndf = df.head(4)\ndf = df.head(3)\ndf"
    else:
        cell = notebook.run_cell(STEP_AFTER_MUCH_OUTPUT)
        expect_dropped(cell, "IOPub message rate exceeded")
        # Nothing changes the code after the cell: the page catches up once the kernel is idle.
    assert notebook.kernel_value("ui.wrangler.code.text") == repr(code)
    expect(window.code).to_have_text(code)
    assert copy_code(window) == code
