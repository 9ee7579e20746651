"""A click waits for the text typed before it, also into the widget library's own fields,
and is never dropped without a word: on a host whose comms do not talk to the kernel
beside a running cell, a click made during a long cell goes once the cell ends, and its
view says meanwhile that it waits."""

import json
import urllib.request

import pytest
from playwright.sync_api import expect

from conftest import SUBSHELLS_ON
from test_buttons_in_browser import RECORD_SENT
from waiting import eventually, wait_for

# A stock text field and a zandoro button whose click records the field's text as the
# kernel has it.
FIELD_AND_BUTTON = """\
import time
import ipywidgets
from zandoro.widgets import Button
field = ipywidgets.Text()
field.add_class('stock-field')
got = []
shown = ipywidgets.Label()
shown.add_class('got')
def record(button):
    got.append(field.value)
    shown.value = repr(got)
go = Button('Open', on_click=record)
view = ipywidgets.VBox([field, go, shown])
"""

KERNELS_SETTINGS = "lab/api/settings/@jupyterlab/apputils-extension:kernels-settings"


def put_settings(jupyter, path, raw):
    jupyter.changed()  # a page reads its settings as it loads
    request = urllib.request.Request(
        f"{jupyter.base_url}/{path}", method="PUT", data=json.dumps({"raw": raw}).encode(),
        headers={"Authorization": f"token {jupyter.token}", "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as response:
        assert response.status in (200, 204)


# Keeps what the page's send notes said and when they went, in window.zdoNotes: a note that
# is missing at the end is told apart from one that never came.
RECORD_NOTES = """() => {
  window.zdoNotes = [];
  const start = Date.now();
  const seen = node => node.nodeType === 1 && node.classList.contains('zandoro-send-note');
  new MutationObserver(records => {
    for (const record of records) {
      const at = Date.now() - start;
      for (const node of record.addedNodes) {
        if (seen(node)) window.zdoNotes.push([at, 'shown', node.textContent.slice(0, 24)]);
      }
      for (const node of record.removedNodes) {
        if (seen(node)) window.zdoNotes.push([at, 'gone', node.textContent.slice(0, 24)]);
      }
      if (record.type === 'characterData' || seen(record.target)) {
        const note = record.target.nodeType === 1 ? record.target : record.target.parentElement;
        if (note && seen(note)) window.zdoNotes.push([at, 'says', note.textContent.slice(0, 24)]);
      }
    }
  }).observe(document.body, {childList: true, subtree: true, characterData: true});
}"""


def start_cell(notebook, code):
    """Puts ``code`` into the last cell and runs it, without waiting for its end."""
    cell = notebook.last_cell()
    cell.locator(".jp-InputArea-editor").click()
    editor = cell.locator(".cm-content")
    editor.press("ControlOrMeta+a")
    notebook.page.keyboard.insert_text(code)
    editor.press("Shift+Enter")
    cell.locator(".jp-InputArea-prompt").filter(has_text="[*]").wait_for(timeout=notebook.RUN_TIMEOUT)
    return cell


def test_a_click_after_typing_into_a_stock_field_reads_that_text(notebook):
    # The kernel takes long over every text update: the widget library holds the second
    # one back, in a model zandoro knows only from the widget manager.
    cell = notebook.run_cell(FIELD_AND_BUTTON + "field.observe(lambda change: time.sleep(1.5), names='value')\nview")
    text = notebook.widget(cell, ".stock-field input")
    go = notebook.widget(cell, ".zandoro-button-secondary")
    notebook.page.evaluate(RECORD_SENT)
    text.fill("first")
    text.fill("data.csv")
    go.click()
    # The page sends the held-back text before the click. (Which of the two the kernel
    # handles first is the kernel's: with comms over subshells it may take a click on
    # another thread than a text update, so the order is read where the page sends.)
    sent = wait_for(lambda: notebook.page.evaluate("() => window.zdoSent"), lambda s: len(s) >= 3,
                    what="the text and the click sent")
    assert sent == ["first", "data.csv", "click"]
    expect(notebook.widget(cell, ".got")).to_contain_text("['", timeout=30_000)  # the click arrived
    notebook.assert_no_widget_errors()


@pytest.mark.parametrize("ending", ["the cell ends", "the kernel is restarted"])
def test_without_subshells_a_click_during_a_long_cell_says_it_waits_then_goes_or_why_not(page, jupyter, open_notebook,
                                                                                       tmp_path, ending):
    put_settings(jupyter, KERNELS_SETTINGS, json.dumps({"commsOverSubshells": "disabled"}))
    try:
        notebook = open_notebook()
        kernel = "window.jupyterapp.shell.currentWidget.sessionContext.session.kernel"
        assert page.evaluate(f"() => {kernel}.commsOverSubshells") == "disabled"
        cell = notebook.run_cell(FIELD_AND_BUTTON + "view")
        text = notebook.widget(cell, ".stock-field input")
        go = notebook.widget(cell, ".zandoro-button-secondary")
        # A cell that runs until the test lets it end: longer than any bound of the page.
        flag = tmp_path / "end-the-cell"
        start_cell(notebook, f"import os, time\nwhile not os.path.exists({str(flag)!r}):\n    time.sleep(0.05)\n")
        page.evaluate(RECORD_SENT)
        page.evaluate(RECORD_NOTES)
        text.fill("first")
        text.fill("data.csv")
        go.click()
        note = cell.locator(".zandoro-send-note")
        expect(note).to_be_visible(timeout=30_000)
        expect(note).to_contain_text("Waiting to send")
        if ending == "the cell ends":
            flag.write_text("")
            expect(cell.locator(".got")).to_have_text("['data.csv']", timeout=30_000)
            expect(note).to_have_count(0)
            eventually(lambda: notebook.kernel_value("got"), "['data.csv']")
        else:
            # Restarted through the server, which the page hears nothing of: the new
            # process says nothing until it is asked, which the waiting click does.
            kernel_id = page.evaluate(f"() => {kernel}.id")
            jupyter.request(f"api/kernels/{kernel_id}/restart", method="POST", timeout=60)
            try:
                # (a busy machine may start the new process slowly)
                expect(note).to_contain_text("Not sent: the kernel is gone", timeout=notebook.RUN_TIMEOUT)
                said_by_itself = None
            except AssertionError as failure:
                said_by_itself = failure
            # First, whatever the view said by itself: nothing of the click nor the text
            # held back for the old process reaches the new one, also once the page has
            # surely heard of it (a cell run in the new process).
            assert notebook.kernel_value("'got' in dir()") == "False"
            try:
                expect(note).to_contain_text("Not sent: the kernel is gone")
            except AssertionError as failure:
                said = page.evaluate("() => [window.zdoNotes, window.zdoSent]")
                raise AssertionError(f"the view does not say that its click was not sent; its notes (ms, what, "
                                     f"text): {said[0]}; sent: {said[1]}; the button "
                                     f"{'is' if go.evaluate('el => el.inert') else 'is not'} marked without its "
                                     f"kernel") from failure
            expect(note).to_be_visible()
            assert page.evaluate("() => window.zdoSent") == ["first"]
            expect(cell.locator(".got")).to_have_text("")
            # Then: the view said why by itself, while the new process had nothing to say.
            assert said_by_itself is None, f"the view kept waiting: {said_by_itself}"
        notebook.assert_no_widget_errors()
    finally:
        put_settings(jupyter, KERNELS_SETTINGS, SUBSHELLS_ON)
