"""A live kernel is never taken for a restarted one, in JupyterLab. A cell whose output
goes over the server's IOPub limits (the data rate: one long print, over the default
limit; the message rate: many small ones, over the low limit of a server of its own,
which a kernel goes over on any machine) makes the server drop output and say
so in a session of its own: every view stays live (none ever says "Disconnected"), the
next cell prints, and a step and its Undo made in the window work, with comms over
subshells and without. A restart made through the server right after such a cell is
still noticed. A form whose kernel is killed through the server mid-step drops its
loader for the line that says the kernel is gone. A step whose messages to the page the
server dropped (made in the window while a cell's output goes over the data or the
message rate limit, or made by a cell right after output over the data rate limit)
reaches every view once the
kernel is idle: the export cell holds the kernel's code, the history every step, Undo
and Redo are enabled as the kernel says and the grid shows the kernel's frame. A cell
run while the page catches up waits for one of the catch-up's asks at most. A click on
a view of the old process made before the page has heard of a restart (it comes after
the output of a flood the page still draws) leaves the new process's window as it is."""

import contextlib
import json
import re

import pytest
from playwright.sync_api import expect

from conftest import SUBSHELLS_ON, _log_since, _log_size
from restarts import restart_kernel, wait_until_heard_of
from server_notes import expect_dropped
from test_code_panel_in_browser import TESTS, keep_first_rows
from test_disconnected_views_in_browser import DISCONNECTED, notes
from test_send_wait_in_browser import KERNELS_SETTINGS, put_settings
from view_helpers import tab
from waiting import eventually
from wrangler_forms import SHOW, MainWindow

KERNEL = "window.jupyterapp.shell.currentWidget.sessionContext.session.kernel"
FRAME = f"""\
import sys
sys.path.insert(0, {str(TESTS)!r})
import wrangler_steps
wrangler_steps.register()
import numpy as np, pandas as pd, zandoro as zdo
df = pd.DataFrame({{'a': np.arange(20), 'b': np.arange(20) * 1.5}})
"""
PLOT = "zdo.plot(df, 'b')"
# 8 MB in one message: over the default data rate limit (1 MB/s over 3 s).
OVER_DATA = "print('0123456789' * 800_000)"
# Thousands of small messages: over the message rate limit of ``low_limit_jupyter``
# (LOW_MESSAGE_RATE over 3 s) on any machine, as long as the kernel prints more than
# that many a second (a loaded machine of two cores prints a few hundred); over the
# default one (1000/s) only where the kernel prints fast enough.
OVER_MESSAGES = "for i in range(5_000):\n    print(i, flush=True)"
SERVER_NOTES = {OVER_DATA: "IOPub data rate exceeded", OVER_MESSAGES: "IOPub message rate exceeded"}

# Records, from now on, every element of the page that is marked as a view without its
# kernel, also one drawn so.
RECORD_MARKS = """() => {
    window.zdoMarked = [];
    const note = (el) => {
        if (el.nodeType !== 1) return;
        for (const marked of [el, ...el.querySelectorAll('.zandoro-disconnected')]) {
            if (marked.classList.contains('zandoro-disconnected')) window.zdoMarked.push(marked.className);
        }
    };
    new MutationObserver((records) => {
        for (const record of records) {
            if (record.type === 'attributes') note(record.target);
            else record.addedNodes.forEach(note);
        }
    }).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['class']});
}"""


def subshells_set(jupyter, subshells):
    put_settings(jupyter, KERNELS_SETTINGS, SUBSHELLS_ON if subshells == "on" else json.dumps(
        {"commsOverSubshells": "disabled"}))


@contextlib.contextmanager
def window_with(jupyter, open_notebook, subshells):
    """A notebook opened with the page's comms over subshells "on" or "off", and its
    window on FRAME: (notebook, window). The setting is back on afterwards."""
    subshells_set(jupyter, subshells)
    try:
        notebook = open_notebook()
        yield notebook, MainWindow(notebook, FRAME)
    finally:
        subshells_set(jupyter, "on")


def step_and_undo(window):
    keep_first_rows(window, 5)
    window.expect_rows(5, 2)
    window.undo()
    window.expect_rows(20, 2)


@pytest.mark.parametrize("subshells", ["on", "off"])
def test_output_over_the_servers_rate_limits_leaves_every_view_live(low_limit_jupyter, open_low_limit_notebook,
                                                                   subshells):
    jupyter = low_limit_jupyter
    with window_with(jupyter, open_low_limit_notebook, subshells) as (notebook, window):
        page = notebook.page
        assert page.evaluate(f"() => {KERNEL}.commsOverSubshells") == (
            "perCommTarget" if subshells == "on" else "disabled")
        notebook.run_cell(PLOT)
        # (Found by what they show: the export cell goes in below the window.)
        plot = notebook.cells.filter(has=page.locator(".cm-content", has_text=PLOT)).locator(".jp-OutputArea-output")
        shown = notebook.panel.locator(".jp-OutputArea-output", has=page.locator(".zandoro-wrangler"))
        expect(tab(plot, "Bivariate plots")).to_be_visible(timeout=60_000)
        page.evaluate(RECORD_MARKS)
        log_start = _log_size()

        for code in (OVER_DATA, OVER_MESSAGES):
            cell = notebook.run_cell(code)
            # The server dropped output and said so.
            expect_dropped(cell, SERVER_NOTES[code])
            assert notebook.kernel_value("'next'") == "'next'"
            step_and_undo(window)
            assert page.evaluate("() => window.zdoMarked") == [], code
            expect(notes(page)).to_have_count(0)
        assert "Unknown subshell" not in _log_since(log_start)

        # Restarted through the server right after such a cell: the page notices.
        notebook.run_cell(OVER_MESSAGES)
        restart_kernel(notebook, jupyter, "server")
        wait_until_heard_of(notes(plot).first, "server")
        notebook.wait_for_kernel()
        for view in (plot, shown):
            expect(notes(view)).to_have_text([DISCONNECTED])
        notebook.assert_no_widget_errors()


# A frame whose sort takes the kernel a few seconds.
BIG_FRAME = ("import numpy as np, pandas as pd\n"
             "rng = np.random.default_rng(0)\n"
             "df = pd.DataFrame({'name': rng.integers(0, 10**9, 3_200_000).astype(str),\n"
             "                   'n': rng.random(3_200_000)})")


def test_a_forms_loader_gives_way_when_its_kernel_is_killed_mid_step(jupyter, notebook):
    page = notebook.page
    window = MainWindow(notebook, BIG_FRAME)
    view = notebook.cells.nth(window.position).locator(".jp-OutputArea-output")
    side = window.open_form("sort", "Sort rows", "Sort column(s)")
    loader = window.root.locator(".zandoro-loader-modal")
    side.get_by_role("button", name="Execute", exact=True).click()
    expect(loader).to_be_visible()
    kernel = page.evaluate(f"() => {KERNEL}.id")
    status, _body = jupyter.request(f"api/kernels/{kernel}", method="DELETE", timeout=60)
    assert status == 204
    expect(notes(view)).to_have_text([DISCONNECTED])
    expect(loader).to_be_hidden()
    expect(view.locator("text=Loading >> visible=true")).to_have_count(0)
    expect(view.locator(".zandoro-viewbox").first).to_have_js_property("inert", True)
    notebook.assert_no_widget_errors()


# Output over the data rate limit (1 MB/s over 3 s) for a while: four messages of 900 kB.
# The server drops the fourth, and every message after it (widget messages too) while
# the output it let through in the last 3 s stays above 0.8 MB/s, or until the kernel is
# idle. (A single message far over the limit is dropped on its own: nothing else is.)
OVER_DATA_FOR_A_WHILE = "for _i in range(4):\n    print('0123456789' * 90_000, flush=True)"
# A cell that, once a step of the window has begun, puts out that much, lets the step
# go on only then and ends only once the step hid its form: the server drops what the
# step sends the page (the kernel is not idle in between).
HOLD_THE_NEXT_STEP = """\
import threading
_fk, _outlet = ui.wrangler.framekeeper, ui.wrangler.side_window_outlet
_begun, _flooded, _hidden = threading.Event(), threading.Event(), threading.Event()
def _after_the_output(step, record=_fk.update_transformation):
    _begun.set()
    _flooded.wait(60)
    return record(step)
def _hide(hide=_outlet.hide):
    hide()
    _hidden.set()
_fk.update_transformation, _outlet.hide = _after_the_output, _hide"""
# Over the message rate limit (LOW_MESSAGE_RATE over 3 s, on ``low_limit_jupyter``) at
# once, and on until the step hid its form: the server drops the messages past the first
# few hundred, the step's too.
OVER_MESSAGES_UNTIL_HIDDEN = ("for _i in range(5_000):\n    print(_i, flush=True)\n"
                              "_flooded.set()\n"
                              "while not _hidden.is_set():\n    print('.', flush=True)")
FLOOD_WHEN_THE_STEP_BEGINS = {
    OVER_DATA: f"assert _begun.wait(60)\n{OVER_DATA_FOR_A_WHILE}\n_flooded.set()\n",
    OVER_MESSAGES: f"assert _begun.wait(60)\n{OVER_MESSAGES_UNTIL_HIDDEN}\n",
}
AFTER_THE_FLOOD = "assert _hidden.wait(60)\ndel _fk.update_transformation, _outlet.hide"
# A step made by a cell right after output over the data rate limit, then an undo.
STEP_AFTER_MUCH_DATA = f"""\
{OVER_DATA_FOR_A_WHILE}
wrangler_steps.KeepFirstRows(framekeeper=ui.wrangler.framekeeper, rows=4).execute()"""
UNDO_AFTER_MUCH_DATA = f"{OVER_DATA_FOR_A_WHILE}\nui.wrangler.undo_button.click()"

# What the kernel holds of the window: the code, the steps, undo and redo, the frame.
KERNEL_SIDE = ("{'code': ui.wrangler.framekeeper.get_code_export(), "
               "'steps': [s.result['description'] for s in ui.wrangler.framekeeper.transformations], "
               "'undo': bool(ui.wrangler.framekeeper.undo_is_possible()), "
               "'redo': bool(ui.wrangler.framekeeper.redo_is_possible()), "
               "'shape': list(ui.wrangler.framekeeper.get_current_df().shape)}")


def start_cell(notebook, code):
    """Types ``code`` into the last cell and runs it, without waiting for its end; returns the cell."""
    cell = notebook.last_cell()
    cell.locator(".jp-InputArea-editor").click()
    editor = cell.locator(".cm-content")
    editor.press("ControlOrMeta+a")
    notebook.page.keyboard.insert_text(code)
    editor.press("Shift+Enter")
    return cell


def expect_every_view_follows_the_kernel(window):
    """The window shows what its kernel holds: the export cell, the Code panel, the
    history, Undo and Redo, the grid."""
    kernel = window.kernel_json(KERNEL_SIDE)
    # The export cell: its marker line, then the kernel's code.
    eventually(lambda: window.exported().split("\n", 1)[1], kernel["code"], what="the export cell's code")
    expect(window.code).to_have_text(kernel["code"])
    expect(window.history.locator(".zandoro-history-row")).to_have_text(kernel["steps"])
    for name in ("undo", "redo"):
        button = expect(window.root.locator(f".zandoro-wrangler-{name}"))
        button.to_be_enabled() if kernel[name] else button.to_be_disabled()
    window.expect_rows(*kernel["shape"])
    return kernel


@pytest.mark.parametrize("flood", [OVER_DATA, OVER_MESSAGES], ids=["data", "messages"])
def test_a_step_made_in_the_window_whose_messages_the_server_dropped_reaches_every_view(low_limit_notebook, flood):
    notebook = low_limit_notebook
    window = MainWindow(notebook, FRAME)
    keep_first_rows(window, 10)
    window.expect_rows(10, 2)
    # A step made in the window while the kernel's output goes over a rate limit
    # (comms over subshells run the step beside the cell).
    notebook.run_cell(HOLD_THE_NEXT_STEP)
    side = window.open_form("Keep first", "Keep first rows")
    side.locator(".keep-first-rows-count input").fill("5")
    cell = start_cell(notebook, FLOOD_WHEN_THE_STEP_BEGINS[flood] + AFTER_THE_FLOOD)
    # (The notebook follows the running cell: the click goes to the button wherever
    # it is scrolled to.)
    side.get_by_role("button", name="Execute", exact=True).dispatch_event("click")
    cell.locator(".jp-InputArea-prompt").filter(has_text=re.compile(r"\[\d+\]")).wait_for(timeout=60_000)
    expect_dropped(cell, SERVER_NOTES[flood])
    kernel = expect_every_view_follows_the_kernel(window)
    assert kernel["steps"] == ["Keep the first 10 rows", "Keep the first 5 rows"] and kernel["shape"] == [5, 2]
    # The form's side window closed, its loader gone.
    expect(side).to_have_count(0)
    expect(window.root.locator(".zandoro-loader-modal:visible")).to_have_count(0)
    expect(notes(notebook.page)).to_have_count(0)
    notebook.assert_no_widget_errors()


def test_a_step_made_by_a_cell_whose_messages_the_server_dropped_reaches_every_view(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    keep_first_rows(window, 5)
    window.expect_rows(5, 2)
    # A step, then an undo, made by cells right after output over the data rate limit.
    for code, steps, shape in ((STEP_AFTER_MUCH_DATA, 2, [4, 2]), (UNDO_AFTER_MUCH_DATA, 1, [5, 2])):
        cell = notebook.run_cell(code)
        expect_dropped(cell, SERVER_NOTES[OVER_DATA])
        kernel = expect_every_view_follows_the_kernel(window)
        assert len(kernel["steps"]) == steps and kernel["shape"] == shape
    assert kernel["redo"]
    # The window takes clicks as before: Redo brings the undone step back everywhere.
    window.root.locator(".zandoro-wrangler-redo").click()
    window.expect_rows(4, 2)
    expect_every_view_follows_the_kernel(window)
    expect(notes(page)).to_have_count(0)
    notebook.assert_no_widget_errors()


# Records, in the order the page sends and takes them, the kernel messages of the
# catch-up's asks (a model's own "request_state", or many models' states asked through
# a view box), the run request of the cell "1 + 1", its reply and the idle statuses
# after each; at
# the first ask it runs the active cell, as a user who runs the next cell right after
# the flood does.
RUN_AT_THE_FIRST_ASK = """() => {
    const kernel = window.jupyterapp.shell.currentWidget.sessionContext.session.kernel;
    const events = window.zdoOrder = [];
    let armed = true;
    const isAsk = (msg) => msg.header.msg_type === 'comm_msg' &&
        (msg.content?.data?.method === 'request_state' || msg.content?.data?.content?.type === 'states');
    kernel.anyMessage.connect((_kernel, {msg, direction}) => {
        const type = msg.header.msg_type;
        if (direction === 'send' && isAsk(msg)) {
            events.push(['ask', msg.header.msg_id]);
            if (armed) {
                // (In a task of its own, as a key the user presses.)
                armed = false;
                setTimeout(() => window.jupyterapp.commands.execute('notebook:run-cell'));
            }
        } else if (direction === 'send' && type === 'execute_request' && msg.content.code === '1 + 1') {
            events.push(['cell', msg.header.msg_id]);
        } else if (direction === 'recv' && type === 'execute_reply') {
            events.push(['reply', msg.parent_header.msg_id]);
        } else if (direction === 'recv' && type === 'status' && msg.content.execution_state === 'idle') {
            events.push(['idle', msg.parent_header.msg_id]);
        }
    });
}"""


def test_a_cell_run_while_the_page_catches_up_waits_for_one_ask_at_most(jupyter, open_notebook, tmp_path):
    # Comms on the kernel's main shell: the catch-up's asks and the user's cells queue
    # in one line there.
    with window_with(jupyter, open_notebook, "off") as (notebook, window):
        page = notebook.page
        keep_first_rows(window, 10)
        window.expect_rows(10, 2)
        notebook.run_cell(PLOT)
        # (More models than one ask takes: the window's and a figure view's.)
        plot = notebook.cells.filter(has=page.locator(".cm-content", has_text=PLOT)).locator(".jp-OutputArea-output")
        expect(tab(plot, "Bivariate plots")).to_be_visible(timeout=60_000)
        # Output over the data rate limit; the cell ends once the next cell is typed.
        typed = tmp_path / "typed"
        flood = start_cell(notebook, f"{OVER_DATA}\nimport os, time\n"
                                     f"while not os.path.exists({str(typed)!r}):\n    time.sleep(0.01)")
        expect_dropped(flood, SERVER_NOTES[OVER_DATA])
        following = notebook.last_cell()
        following.locator(".jp-InputArea-editor").click()
        page.keyboard.insert_text("1 + 1")
        page.evaluate(RUN_AT_THE_FIRST_ASK)
        typed.touch()
        expect(following.locator(".jp-InputArea-prompt")).to_have_text(re.compile(r"\[\d+\]"), timeout=60_000)
        expect(following.locator(".jp-OutputArea-output")).to_have_text("2")
        # Every view ends current.
        expect_every_view_follows_the_kernel(window)
        events = page.evaluate("() => window.zdoOrder")
        [cell] = [msg_id for kind, msg_id in events if kind == "cell"]
        at = {(kind, msg_id): i for i, (kind, msg_id) in enumerate(events)}
        asks = [msg_id for kind, msg_id in events if kind == "ask"]
        before = [ask for ask in asks if at["ask", ask] < at["cell", cell]]
        # The kernel handled at most one ask of the catch-up before the cell (the one
        # out when the cell was run), and the catch-up went on after it.
        ahead = [ask for ask in before if at.get(("idle", ask), len(events)) < at["reply", cell]]
        assert len(before) == 1 and len(ahead) <= 1, (len(before), len(ahead))
        assert len(asks) > len(before)
        expect(notes(page)).to_have_count(0)
        notebook.assert_no_widget_errors()


# Holds the page's handling of the kernel's messages from now on (they wait, in order,
# until window.zdoOpenGate() is called), as a page still drawing the output of a flood
# holds every message that came after it.
HOLD_KERNEL_MESSAGES = f"""() => {{
    const kernel = {KERNEL};
    const gate = new Promise((open) => {{ window.zdoOpenGate = open; }});
    kernel._msgChain = kernel._msgChain.then(() => gate);
}}"""
# Small messages for as long as the kernel runs, below the server's rate limits: the
# page gets every one of them.
SMALL_MESSAGES = "import itertools, time\nfor _i in itertools.count():\n    print(_i, flush=True)\n    time.sleep(0.003)"


def run_elsewhere(jupyter, kernel_id, code):
    """Runs ``code`` in the kernel as another client does (its own connection)."""
    from jupyter_client import BlockingKernelClient

    client = BlockingKernelClient(connection_file=str(jupyter.data_dir.parent / "runtime" / f"kernel-{kernel_id}.json"))
    client.load_connection_file()
    client.start_channels()
    try:
        reply = client.execute_interactive(code, timeout=60, output_hook=lambda msg: None)
        assert reply["content"]["status"] == "ok", reply["content"]
    finally:
        client.stop_channels()


@pytest.mark.parametrize("subshells", ["on", "off"])
def test_a_click_on_a_view_before_the_page_hears_of_a_restart_acts_on_no_kernel(jupyter, open_notebook, subshells):
    # A restart made through the server during a flood of small messages reaches the
    # page only once the page has handled the output before it; a click on a view of the
    # old process meanwhile goes to the new process, which has a window of its own (run
    # by another client): that window is left as it is.
    with window_with(jupyter, open_notebook, subshells) as (notebook, window):
        page = notebook.page
        keep_first_rows(window, 10)
        window.expect_rows(10, 2)
        undo = window.root.locator(".zandoro-wrangler-undo")
        expect(undo).to_be_enabled()
        view = notebook.cells.nth(window.position).locator(".jp-OutputArea-output")
        kernel_id = page.evaluate(f"() => {KERNEL}.id")
        flood = start_cell(notebook, SMALL_MESSAGES)
        expect(flood.locator(".jp-OutputArea-output").first).to_be_visible()
        page.evaluate(HOLD_KERNEL_MESSAGES)
        restart_kernel(notebook, jupyter, "server")
        run_elsewhere(jupyter, kernel_id, f"{FRAME}{SHOW}\n{STEP_AFTER_MUCH_DATA.splitlines()[-1]}")
        # The old view still looks live: the click goes out.
        expect(notes(view)).to_have_count(0)
        undo.click()
        page.evaluate("() => window.zdoOpenGate()")
        expect(notes(view)).to_have_text([DISCONNECTED], timeout=60_000)
        # The new process's window keeps its step and frame.
        new = window.kernel_json(KERNEL_SIDE)
        assert new["steps"] == ["Keep the first 4 rows"] and new["shape"] == [4, 2], new
        notebook.assert_no_widget_errors()
