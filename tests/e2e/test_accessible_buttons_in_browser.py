"""The buttons of zandoro as a screen reader and a pointer meet them, in JupyterLab:
a button that shows only an icon (the close crosses of forms and error panels, the
back chevron, the remove cross of a condition) has a name, given as its title and as
its accessible name, and the user reaches it by that name; every button that shows
an icon, with a label or without (the show/hide toggle of the analysis views among
them), has the class "zandoro-icon-button"."""

import re

from playwright.sync_api import expect

from view_helpers import DRAWN, both_themes_on_failure
from wrangler_forms import MainWindow, close_list

FRAME = """\
import numpy as np
import pandas as pd
df = pd.DataFrame({"temp_max": [21.5, np.nan, 25.5, 19.0], "city": ["Oslo", "Rome", "Lima", "Oslo"]})
"""

WINDOW_WITH_AN_ERROR_PANEL = """\
import ipywidgets
from zandoro.helper import WindowWithLoaderAndErrorModal, show_loader_and_maybe_error_modal
from zandoro.widgets import Button

class View:
    def __init__(self, outlet):
        self.outlet = outlet
    def get_exception_message(self, exception):
        return None
    def get_final_code(self):
        return "df.head()"
    @show_loader_and_maybe_error_modal
    def fail(self):
        raise ValueError("no such value")

window = WindowWithLoaderAndErrorModal()
first, second = View(window), View(window)
window.show_view(first)
window.set_title("First view")
window.set_content(ipywidgets.Label("content of the first view"))
window.push_view(second)
window.set_title("Second view")
window.set_content(Button(description="Fail", css_classes=["fail-button"], on_click=lambda b: second.fail()))
window.show()
window
"""

SUMMARY = """\
import zandoro.lumaro.corpus as corpus

class Manager:
    def get_current_df_name(self):
        return "df"

corpus.column_summary(df, "temp_max", framekeeper=Manager())
"""

# The buttons of the notebook's outputs that show no label, and those that break
# the rules, as [rule, button's classes, its text, its title, its aria-label].
UNNAMED_OR_UNMARKED = """(root) => {
    const broken = [];
    let unlabelled = 0;
    for (const button of root.querySelectorAll('.jp-OutputArea-output button.jupyter-button')) {
        if (!button.getClientRects().length) continue;
        const text = button.textContent.trim();
        const title = button.getAttribute('title') || '';
        const name = button.getAttribute('aria-label') || '';
        const row = [button.className, text, title, name];
        if (button.querySelector('i.fa, svg') && !button.classList.contains('zandoro-icon-button')) {
            broken.push(['an icon without the class zandoro-icon-button', ...row]);
        }
        unlabelled += text ? 0 : 1;
        if (!text && !(title.trim() && name.trim())) {
            broken.push(['no label, no title or no accessible name', ...row]);
        }
    }
    return {unlabelled, broken};
}"""


def expect_named_and_marked(notebook, unlabelled):
    """Every button is named and marked; ``unlabelled`` of them show no label."""
    found = notebook.panel.evaluate(UNNAMED_OR_UNMARKED)
    assert not found["broken"], "buttons:\n" + "\n".join(map(str, found["broken"]))
    assert found["unlabelled"] == unlabelled, found


def test_icon_buttons_are_named_and_marked(notebook, request):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    panel_cell = notebook.run_cell(WINDOW_WITH_AN_ERROR_PANEL)
    summary_cell = notebook.run_cell(SUMMARY)
    expect(summary_cell.locator(".js-plotly-plot").first).to_be_visible(**DRAWN)

    with both_themes_on_failure(notebook, notebook.panel, request):
        # A form with two conditions: its close cross and the second condition's remove cross.
        side = window.open_form("where", "Filter rows")
        close_list(page)
        side.get_by_role("button", name="add condition").click()
        expect(side.locator(".zandoro-filter-column-cypress-id")).to_have_count(2)

        # The error panel over a window with a back button.
        own_window = panel_cell.locator(".zandoro-window.zandoro-active-window")
        own_window.locator("button.fail-button").click()
        error_panel = own_window.locator(".zandoro-full-modal")
        expect(error_panel).to_contain_text("ValueError: no such value")

        # The column summary's toggle: an icon beside its label.
        toggle = summary_cell.get_by_role("button", name="show missing values")
        expect(toggle).to_be_visible()
        expect(toggle).to_have_class(re.compile(r"\bzandoro-icon-button\b"))

        # The form's close and remove crosses, the error panel's close cross, and the
        # window's close cross and back chevron beneath the panel.
        expect_named_and_marked(notebook, unlabelled=5)

        # Each reached by its name, as a screen reader user does.
        error_panel.get_by_role("button", name="Close", exact=True).click()
        expect(error_panel).to_be_hidden()
        own_window.get_by_role("button", name="Back", exact=True).click()
        expect(own_window.locator("h4").first).to_have_text("First view")
        side.get_by_role("button", name="Remove", exact=True).click()
        expect(side.locator(".zandoro-filter-column-cypress-id")).to_have_count(1)
        side.get_by_role("button", name="Close", exact=True).click()
        expect(window.side).to_have_count(0)
        expect_named_and_marked(notebook, unlabelled=1)  # the window's close cross
    notebook.assert_no_widget_errors()
