"""Views whose kernel is gone, in JupyterLab and Notebook 7. After the server (or the
page) restarted the kernel, an analysis view (``zdo.plot(df, col)``), the start
view (``zdo``), both made of the widget library's own boxes, tabs and buttons, and
the window of a displayed frame with a form open beside its grid each say so once,
in a line that reads in the light and in the dark theme, without the widget
library's broken-link icons. Every other part of them is dimmed alike in both
themes: every button, tab, text, field and the grid, faded as much as the others and
without colour, none looking usable. They take no click: a tab clicked stays
unselected, no "Loading ..." appears, and nothing goes to the kernel, nor does the
old process's theme watch tell it of a new theme. Another view of the analysis
view's output, made after the restart ("Create New View for Output"), is drawn that
way too."""

import re

import pytest
from playwright.sync_api import expect

from restarts import RUN_ALL, restart_kernel, wait_until_heard_of
from view_helpers import THEMES, UNREADABLE, set_theme, tab
from wrangler_forms import OPEN_LIST

DISCONNECTED = "Disconnected from the kernel (it was restarted or stopped)."
NOTE = ".zandoro-viewbox-disconnected"
SOURCES = [
    "import numpy as np, pandas as pd, zandoro as zdo\n"
    "rng = np.random.default_rng(0)\n"
    "cars = pd.DataFrame({'Horsepower': rng.normal(100, 30, 400), 'Origin': rng.choice(['US', 'EU', 'JP'], 400)})\n"
    "zdo.plot(cars, 'Horsepower')",
    "zdo",
    "trips = pd.DataFrame({'city': ['Oslo', 'Lima', 'Oslo'], 'n': [3, 1, 4]})\ntrips",
    "",
]

# How many widgets of a view show the widget library's own mark of a widget without
# its kernel (a broken-link icon before it).
MARKED = """root => [root, ...root.querySelectorAll('*')].filter(
    (el) => el.matches('.jupyter-widgets-disconnected') && getComputedStyle(el, '::before').content !== 'none').length"""
# Records, in the page, every message of a widget to the kernel: a state update or a
# message of its own (a click, say).
RECORD_COMM_MESSAGES = """() => {
  window.zdoCommSent = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
    if (text.includes('"comm_msg"') && /"method":"(update|custom)"/.test(text)) {
      window.zdoCommSent.push(text.slice(0, 400));
    }
    return send.call(this, data);
  };
}"""


# Every part of a view that a user reads or uses (an element with a text of its own, a
# button, a tab, a field, a canvas, a figure), except the line that says the kernel is
# gone, with how it is drawn: the opacity it is drawn with (its own and its ancestors'
# together) and the filters on the way. A part drawn fully transparent is not shown.
PARTS_DRAWN = """root => {
    const parts = [];
    const controls = 'button, input, select, textarea, [role="tab"], .lm-TabBar-tab, canvas, .js-plotly-plot';
    for (const el of root.querySelectorAll('*')) {
        if (el.closest('.zandoro-viewbox-disconnected, style, script')) continue;
        if (el.parentElement?.closest('.js-plotly-plot')) continue;
        if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
        const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
        if (!own && !el.matches(controls)) continue;
        let opacity = 1;
        const filters = [];
        for (let e = el; e; e = e.parentElement) {
            const style = getComputedStyle(e);
            opacity *= Number(style.opacity);
            if (style.filter !== 'none') filters.push(style.filter);
        }
        if (opacity > 0.001) {
            parts.push([el.tagName.toLowerCase(), (own || el.value || el.title || '').slice(0, 30),
                        Math.round(opacity * 1000) / 1000, filters.join(' ')]);
        }
    }
    return parts;
}"""


def assert_dimmed_alike(view, theme):
    """Every part of ``view`` but its line is faded as much as every other, by half or
    more, and without colour (a grey scale on the way)."""
    parts = view.locator(".zandoro-viewbox").first.evaluate(PARTS_DRAWN)
    assert len(parts) >= 4, (theme, parts)  # the start view: its two buttons, its version and module lines
    looks = {(opacity, filters) for _what, _text, opacity, filters in parts}
    assert len(looks) == 1, (theme, sorted(looks), parts)
    ((opacity, filters),) = looks
    assert opacity <= 0.5 and "grayscale(1)" in filters, (theme, parts)


def notes(scope):
    """The lines saying that the kernel is gone, shown in ``scope``."""
    return scope.locator(f"{NOTE}:visible")


def click_at(page, locator):
    """A user's click where ``locator`` shows, whatever takes it there."""
    locator.scroll_into_view_if_needed()
    box = locator.bounding_box()
    page.mouse.click(box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)


@pytest.mark.parametrize("how, ui", [("server", "lab"), ("server", "notebook"), ("page", "lab")],
                         ids=["server", "server, Notebook 7", "page"])
def test_views_whose_kernel_is_gone_say_so_and_take_no_click(open_notebook, jupyter, how, ui):
    notebook = open_notebook(SOURCES, ui=ui)
    page = notebook.page
    plot, start = (notebook.cells.nth(i).locator(".jp-OutputArea-output") for i in (0, 1))
    window = notebook.cells.nth(2).locator(".jp-OutputArea-output", has=page.locator(".zandoro-wrangler"))
    page.evaluate(RUN_ALL)
    bivariate = tab(plot, "Bivariate plots")
    expect(bivariate).to_be_visible(timeout=60_000)
    read_csv = start.locator("button", has_text="Read CSV file")
    expect(read_csv).to_be_visible(timeout=60_000)
    expect(window.locator(".zandoro-wrangler-status")).to_contain_text("3 rows", timeout=60_000)
    # A form open beside the grid, as a user leaves it.
    window.locator(".zandoro-wrangler-search .ts-control").click()
    page.keyboard.type("where")
    page.locator(OPEN_LIST).get_by_title("Filter rows", exact=True).click()
    execute = window.get_by_role("button", name="Execute", exact=True)
    expect(execute).to_be_visible()
    expect(notes(page)).to_have_count(0)

    restart_kernel(notebook, jupyter, how)
    wait_until_heard_of(notes(plot).first, how)
    notebook.wait_for_kernel()
    for view in (plot, start, window):
        # Once per view, however many of its boxes are zandoro's.
        expect(notes(view)).to_have_text([DISCONNECTED])
        expect(view.locator(".zandoro-viewbox").first).to_have_js_property("inert", True)
        assert view.locator(".zandoro-viewbox").first.evaluate(MARKED) == 0
    page.evaluate(RECORD_COMM_MESSAGES)
    # The theme changed: the old process's theme watch tells no kernel.
    for theme in (*reversed(THEMES), THEMES[0]):  # dark, then light again (the page's as it was)
        set_theme(notebook, theme)
        for view in (plot, start, window):
            found = view.locator(".zandoro-viewbox").first.evaluate(UNREADABLE)
            assert not [text for text in found["unreadable"] if text[1].startswith("Disconnected")], (
                theme, found["unreadable"])
            assert_dimmed_alike(view, theme)

    click_at(page, bivariate)
    click_at(page, read_csv)
    click_at(page, execute)
    # The kernel answers a cell run after the clicks: whatever they sent went before.
    assert notebook.kernel_value("1 + 1") == "2"
    assert page.evaluate("() => window.zdoCommSent") == []
    expect(bivariate).not_to_have_class(re.compile(r"\blm-mod-current\b"))
    expect(plot.locator(".zandoro-loading-widget:visible")).to_have_count(0)

    if ui == "lab":
        # Another view of the analysis view's output, drawn from the models of the old process.
        page.evaluate("() => { window.jupyterapp.shell.currentWidget.content.activeCellIndex = 0; }")
        notebook.command("notebook:create-output-view")
        copy = page.locator(".jp-LinkedOutputView")
        expect(notes(copy)).to_have_text([DISCONNECTED], timeout=30_000)
        expect(copy.locator(".zandoro-viewbox").first).to_have_js_property("inert", True)
        expect(tab(copy, "Bivariate plots")).to_be_visible()
    notebook.assert_no_widget_errors()
