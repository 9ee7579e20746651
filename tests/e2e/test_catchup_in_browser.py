"""Widgets opened while the server dropped the kernel's messages to the page, in
JupyterLab: the page never got their opening, and a state it catches up with names
them. It asks the view box that holds them for their opening again and draws them.

- A window's first step made during a flood opens "Edit last step" (with its layout and
  style) in the History panel: afterwards the panel shows the step's row and the
  button, as the kernel has them; so it does when the page missed only the step's
  openings, and the update that shows them reached it.
- A frame loaded from the start view during a flood opens a whole window (its grid, Code
  panel and History panel among it) in place of the loader's form: afterwards the
  window is there, its grid shows the frame's rows, its Code panel the loading code,
  and a step made in it reaches every view.
- The kernel restarted while the page catches up (an ask of the catch-up out), or
  while a catch-up is due (the server said it dropped output of a cell that still runs;
  the old process's last idle reaches the page after the restart began): the catch-up
  stops, or never starts, without an error in the console ("Cannot send"), and the
  views say they are disconnected.

The page drops every widget opening the kernel sends while the server drops its output
(the server itself lets openings through), so the page surely lacks them; a flood during
which no opening came skips the test in words. The floods
of small messages run on a server whose message rate limit is low
(``low_limit_jupyter``), which a kernel goes over on any machine.
"""

import re

import pytest
from playwright.sync_api import expect

from restarts import restart_kernel, wait_until_heard_of
from server_notes import expect_dropped
from test_disconnected_views_in_browser import DISCONNECTED, notes
from test_live_kernel_in_browser import (
    AFTER_THE_FLOOD,
    FLOOD_WHEN_THE_STEP_BEGINS,
    FRAME,
    HOLD_THE_NEXT_STEP,
    KERNEL,
    OVER_DATA,
    OVER_MESSAGES,
    OVER_MESSAGES_UNTIL_HIDDEN,
    SERVER_NOTES,
    expect_every_view_follows_the_kernel,
    start_cell,
)
from test_code_panel_in_browser import TESTS, keep_first_rows
from wrangler_forms import OPEN_LIST, MainWindow

# Drops, in the page, the widget openings of the kernel that come while the server
# drops its output, while window.zdoDropOpenings is true, and counts them. The server
# drops from its note ("IOPub message rate exceeded") until the next idle status of the
# kernel, whatever that status answers (it never drops openings, statuses or inputs
# itself): the page drops the openings of that stretch as it would drop the rest, and
# none outside it, which no catch-up would cover.
def drop_openings(every=False):
    """The page script that drops the widget openings the kernel sends while
    window.zdoDropOpenings is true, and counts them in window.zdoDropped: with
    ``every``, all of them; else only those the server's own drop covers."""
    return f"""() => {{
    const socket = {KERNEL}._ws;
    const receive = socket.onmessage;
    const every = {'true' if every else 'false'};
    window.zdoDropOpenings = false;
    window.zdoDropped = 0;
    let serverDrops = false;
    socket.onmessage = function (event) {{
        if (window.zdoDropOpenings) {{
            const data = event.data;
            const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
            if (/"msg_type":\\s*"status"/.test(text) && /"execution_state":\\s*"idle"/.test(text)) {{
                serverDrops = false;
            }} else if (/"msg_type":\\s*"stream"/.test(text) && /IOPub (message|data) rate exceeded/.test(text)) {{
                serverDrops = true;
            }} else if ((every || serverDrops) && /"msg_type":\\s*"comm_open"/.test(text)
                       && text.includes('"jupyter.widget"')) {{
                window.zdoDropped += 1;
                return undefined;
            }}
        }}
        return receive.call(this, event);
    }};
}}"""


DROP_OPENINGS = drop_openings()

# What the page logs when a state it catches up with names a model it does not have,
# when a view cannot draw a child, when the catch-up asks a connection that is gone, and
# when the widget library fails an update that names a model the page does not have.
CATCH_UP_ERRORS = ("could not be set", "Could not create child view", "Cannot send",
                   "catching up with the kernel failed", "could not be made",
                   "Could not process update msg")


def console_errors(page):
    return [m for m in page.console_messages_seen if any(e in m for e in CATCH_UP_ERRORS)]


def run_flooded(notebook, flood, act):
    """Starts the cell ``flood``, does ``act()`` (which the kernel holds until the flood
    is on) with the page dropping the widget openings the server's drop covers, and
    waits for the cell's end."""
    page = notebook.page
    page.evaluate(DROP_OPENINGS)
    page.evaluate("() => { window.zdoDropOpenings = true; }")
    cell = start_cell(notebook, flood)
    act()
    cell.locator(".jp-InputArea-prompt").filter(has_text=re.compile(r"\[\d+\]")).wait_for(timeout=60_000)
    page.evaluate("() => { window.zdoDropOpenings = false; }")
    expect_dropped(cell, SERVER_NOTES[OVER_MESSAGES])
    if page.evaluate("() => window.zdoDropped") == 0:
        pytest.skip("no widget opening came while the server dropped the cell's output: the page missed "
                    "none, so what this test tests did not happen")
    return cell


def test_a_first_step_made_during_a_flood_shows_in_the_history(low_limit_notebook):
    notebook = low_limit_notebook
    window = MainWindow(notebook, FRAME)
    expect(window.history).to_contain_text("there is nothing to show")
    notebook.run_cell(HOLD_THE_NEXT_STEP)
    side = window.open_form("Keep first", "Keep first rows")
    side.locator(".keep-first-rows-count input").fill("5")
    # (The notebook follows the running cell: the click goes to the button wherever it
    # is scrolled to.)
    run_flooded(notebook, FLOOD_WHEN_THE_STEP_BEGINS[OVER_MESSAGES] + AFTER_THE_FLOOD,
                lambda: side.get_by_role("button", name="Execute", exact=True).dispatch_event("click"))
    kernel = expect_every_view_follows_the_kernel(window)
    assert kernel["steps"] == ["Keep the first 5 rows"] and kernel["shape"] == [5, 2]
    expect(window.history.get_by_role("button", name="Edit last step")).to_be_visible()
    # The button the page made works: it opens the step's form again.
    window.history.get_by_role("button", name="Edit last step").click()
    expect(window.side.locator("h4").first).to_have_text("Keep first rows")
    assert console_errors(notebook.page) == []
    notebook.assert_no_widget_errors()


# Every widget opening the kernel sends is dropped while the flag is set; the kernel's
# other messages reach the page.
DROP_EVERY_OPENING = drop_openings(every=True)
STEP = "wrangler_steps.KeepFirstRows(framekeeper=ui.wrangler.framekeeper, rows=5).execute()"


def test_a_step_whose_openings_alone_were_dropped_shows_in_the_history(notebook):
    """The server's drop ended between a step's openings and the updates that show them
    (any idle of the kernel ends it: a loaded machine met it as a first step made during
    a flood, and the history stayed empty). The update of the history's box that names
    the missing rows and "Edit last step" reaches the page: the page takes it without
    them, catches up at the kernel's idle and draws them; the widget library fails no
    update on the way."""
    window = MainWindow(notebook, FRAME)
    expect(window.history).to_contain_text("there is nothing to show")
    page = notebook.page
    page.evaluate(DROP_EVERY_OPENING)
    page.evaluate("() => { window.zdoDropOpenings = true; }")
    notebook.run_cell(STEP)
    page.evaluate("() => { window.zdoDropOpenings = false; }")
    assert page.evaluate("() => window.zdoDropped") > 0
    kernel = expect_every_view_follows_the_kernel(window)
    assert kernel["steps"] == ["Keep the first 5 rows"] and kernel["shape"] == [5, 2]
    window.history.get_by_role("button", name="Edit last step").click()
    expect(window.side.locator("h4").first).to_have_text("Keep first rows")
    assert console_errors(page) == []
    notebook.assert_no_widget_errors()


# The loader opens its window only once the flood is on, and the flood goes on until
# the window is there.
HOLD_THE_LOAD = """\
import threading
from zandoro.loaders.mocksource import DummyData
_begun, _flooded, _shown = threading.Event(), threading.Event(), threading.Event()
def _after_the_flood(self, *args, _open=DummyData._open_interactive_window):
    _begun.set()
    _flooded.wait(60)
    try:
        return _open(self, *args)
    finally:
        _shown.set()
DummyData._open_interactive_window = _after_the_flood"""
FLOOD_UNTIL_SHOWN = (f"assert _begun.wait(60)\n{OVER_MESSAGES_UNTIL_HIDDEN.replace('_hidden', '_shown')}"
                     "\ndel DummyData._open_interactive_window")
START = f"""\
import sys
sys.path.insert(0, {str(TESTS)!r})
import wrangler_steps
wrangler_steps.register()
import zandoro as zdo
zdo"""


def test_a_window_loaded_during_a_flood_shows_its_grid_code_and_history(low_limit_notebook):
    notebook = low_limit_notebook
    page = notebook.page
    cell = notebook.run_cell(START)
    notebook.widget(cell, "button:has-text('Load dummy data')").click()
    dataset = notebook.widget(cell, ".choicebox-xl .ts-control")
    dataset.click()
    page.locator(f"{OPEN_LIST} .option").filter(has_text="Sales dataset").click()
    expect(dataset.locator(".item")).to_contain_text("Sales dataset")
    notebook.run_cell(HOLD_THE_LOAD)
    execute = notebook.widget(cell, "button:has-text('Execute')")
    run_flooded(notebook, FLOOD_UNTIL_SHOWN, lambda: execute.dispatch_event("click"))
    # The window the page never got the openings of: every part of it.
    section = notebook.widget(cell, ".zandoro-tab-section")
    expect(section.locator(".zandoro-tab-bar > *")).to_have_count(2)
    window = MainWindow.__new__(MainWindow)
    window.notebook, window.page = notebook, page
    window.find_parts(notebook.widget(cell, ".zandoro-wrangler"))
    window.expect_rows(300, 4)
    expect(window.code).to_contain_text("df = pd.read_csv(zdo.sales_csv)")
    expect(window.history).to_contain_text("there is nothing to show")
    # The window lives: a step reaches the grid, the history and the code.
    keep_first_rows(window, 5)
    window.expect_rows(5, 4)
    expect(window.history.locator(".zandoro-history-row")).to_have_text(["Keep the first 5 rows"])
    expect(window.code).to_contain_text("df = df.head(5)")
    assert console_errors(page) == []
    notebook.assert_no_widget_errors()


# Holds the kernel's answer to the catch-up's asks (until the kernel process goes).
HOLD_THE_ANSWERS = """\
import threading
from zandoro.helper import viewbox
_never = threading.Event()
_answer = viewbox._states
viewbox._states = lambda ask: (_never.wait(600), _answer(ask))[1]"""
# Output over the data rate limit, then a cell that runs on.
FLOOD_AND_RUN_ON = f"{OVER_DATA}\nimport time\nwhile True:\n    time.sleep(0.05)"
# Records, in the page, the catch-up's asks it sends.
RECORD_ASKS = f"""() => {{
    window.zdoAsks = 0;
    {KERNEL}.anyMessage.connect((_kernel, {{msg, direction}}) => {{
        const data = msg.content?.data;
        if (direction === 'send' && msg.header.msg_type === 'comm_msg' &&
                (data?.method === 'request_state' || data?.content?.type === 'states')) {{
            window.zdoAsks += 1;
        }}
    }});
}}"""


@pytest.mark.parametrize("when, how", [
    ("the catch-up is due", "page"),
    ("the catch-up is due", "server"),
    ("an ask is out", "page"),
])
def test_a_restart_during_a_catch_up_stops_it_without_an_error(notebook, jupyter, when, how):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    keep_first_rows(window, 5)
    window.expect_rows(5, 2)
    if when == "an ask is out":
        notebook.run_cell(HOLD_THE_ANSWERS)
        page.evaluate(RECORD_ASKS)
        flood = notebook.run_cell(OVER_DATA)
        page.wait_for_function("() => window.zdoAsks > 0", timeout=60_000)
    else:
        flood = start_cell(notebook, FLOOD_AND_RUN_ON)
    expect_dropped(flood, SERVER_NOTES[OVER_DATA])
    restart_kernel(notebook, jupyter, how)
    view = notebook.cells.nth(window.position).locator(".jp-OutputArea-output")
    wait_until_heard_of(notes(view).first, how)
    notebook.wait_for_kernel()
    expect(notes(view)).to_have_text([DISCONNECTED])
    # The new process works, and nothing of the old catch-up is left to fail.
    assert notebook.kernel_value("1 + 1") == "2"
    assert console_errors(page) == []
    notebook.assert_no_widget_errors()
