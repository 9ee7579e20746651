"""A live kernel is never taken for a restarted one, in JupyterLab with the server's
default limits. A cell whose output goes over the server's IOPub limits (the data rate:
one long print; the message rate: many small ones) makes the server drop output and say
so in a session of its own: every view stays live (none ever says "Disconnected"), the
next cell prints, and a step and its Undo made in the window work, with comms over
subshells and without. A restart made through the server right after such a cell is
still noticed. A form whose kernel is killed through the server mid-step drops its
loader for the line that says the kernel is gone."""

import json

import pytest
from playwright.sync_api import expect

from conftest import _log_since, _log_size
from restarts import restart_kernel, wait_until_heard_of
from test_code_panel_in_browser import TESTS, keep_first_rows
from test_disconnected_views_in_browser import DISCONNECTED, notes
from test_send_wait_in_browser import KERNELS_SETTINGS, put_settings
from view_helpers import tab
from wrangler_forms import MainWindow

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
# 8 MB in one message: over the data rate limit (1 MB/s over 3 s).
OVER_DATA = "print('0123456789' * 800_000)"
# Thousands of small messages: over the message rate limit (1000/s over 3 s).
OVER_MESSAGES = "for i in range(20_000):\n    print(i, flush=True)"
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
    put_settings(jupyter, KERNELS_SETTINGS, "{}" if subshells == "on" else json.dumps(
        {"commsOverSubshells": "disabled"}))


def step_and_undo(window):
    keep_first_rows(window, 5)
    window.expect_rows(5, 2)
    window.undo()
    window.expect_rows(20, 2)


@pytest.mark.parametrize("subshells", ["on", "off"])
def test_output_over_the_servers_rate_limits_leaves_every_view_live(jupyter, open_notebook, subshells):
    subshells_set(jupyter, subshells)
    try:
        notebook = open_notebook()
        page = notebook.page
        assert page.evaluate(f"() => {KERNEL}.commsOverSubshells") == (
            "perCommTarget" if subshells == "on" else "disabled")
        window = MainWindow(notebook, FRAME)
        notebook.run_cell(PLOT)
        # (Found by what they show: the export cell goes in below the window.)
        plot = notebook.cells.filter(has=page.locator(".cm-content", has_text=PLOT)).locator(".jp-OutputArea-output")
        shown = notebook.panel.locator(".jp-OutputArea-output", has=page.locator(".zandoro-wrangler"))
        expect(tab(plot, "Bivariate plots")).to_be_visible(timeout=60_000)
        page.evaluate(RECORD_MARKS)
        log_start = _log_size()

        for code in (OVER_DATA, OVER_MESSAGES):
            cell = notebook.run_cell(code)
            # The server dropped output and said so (its default limits hold).
            expect(cell.locator(".jp-OutputArea-output", has_text=SERVER_NOTES[code]).first).to_be_visible()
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
    finally:
        subshells_set(jupyter, "on")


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
