"""The buttons of zandoro in JupyterLab and Notebook 7: drawn by the module "zandoro",
styled by its style sheet, and every click reaches the kernel."""

import os
import sys

import pytest
from playwright.sync_api import expect

from conftest import RESULTS, ROOT, copy_into_root
from waiting import wait_for

CLOSE_PATH = ("M-160.4 434.2l-37.2-37.2 37.1-37.1-7-7-37.1 37.1-37.1-37.1-7 7 37.1 37.1-37.2 37.2 "
              "7.1 7 37.1-37.2 37.2 37.2")

BUTTONS = """\
import ipywidgets
from zandoro.widgets import Button
clicks = []
primary = Button("Execute", style="primary", on_click=lambda b: clicks.append("primary"))
secondary = Button("Reset UI", on_click=lambda b: clicks.append("secondary"))
ipywidgets.HBox([primary, secondary])
"""

# A field whose every text update the kernel takes long over (as while a view computes),
# and a button whose click records the field's text as the kernel has it.
SLOW_FIELD = """\
import time
import ipywidgets
from zandoro.widgets import Button, Text
field = Text(css_classes=['field'])
def slow(change):
    time.sleep(1.5)
field._input.observe(slow, names='value')
got = []
shown = ipywidgets.Label()
shown.add_class('got')
def record(button):
    got.append(field.value)
    shown.value = repr(got)
go = Button('Go', on_click=record)
ipywidgets.VBox([field, go, shown])
"""

# Records, in the page, what goes to the kernel: each text update of a widget (its new
# value) and each click, in the order the page sends them.
RECORD_SENT = """() => {
  window.zdoSent = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
    const value = text.match(/"method":"update","state":\\{[^}]*?"value":("(?:[^"\\\\]|\\\\.)*")/);
    if (value) {
      window.zdoSent.push(JSON.parse(value[1]));
    } else if (text.includes('"event":"click"')) {
      window.zdoSent.push('click');
    }
    return send.call(this, data);
  };
}"""


def background(locator) -> str:
    return locator.evaluate("e => getComputedStyle(e).backgroundColor")


def theme_colour(page, variable) -> str:
    """The computed colour of a theme variable, in the same form as a computed style."""
    return page.evaluate(
        """v => { const e = document.createElement('div');
                  e.style.backgroundColor = `var(${v})`; document.body.appendChild(e);
                  const c = getComputedStyle(e).backgroundColor; e.remove(); return c; }""",
        variable)


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_clicks_reach_the_kernel_and_the_styles_apply(notebook):
    # The kernel of the notebook is this environment's interpreter: the same prefix and
    # program, compared as real paths (pytest may be started as ../.venv/bin/python).
    here = (os.path.realpath(sys.prefix), os.path.realpath(sys.executable))
    assert notebook.kernel_value(
        "tuple(__import__('os').path.realpath(p) for p in "
        "(__import__('sys').prefix, __import__('sys').executable))") == repr(here)

    cell = notebook.run_cell(BUTTONS)
    primary = notebook.widget(cell, "button.zandoro-button-primary")
    secondary = notebook.widget(cell, "button.zandoro-button-secondary")
    assert primary.inner_text() == "Execute" and secondary.inner_text() == "Reset UI"

    # The style sheet is loaded: the primary button wears the theme's brand colour,
    # the secondary one the plain layout colour.
    page = notebook.page
    assert background(primary) == theme_colour(page, "--jp-brand-color1")
    assert background(secondary) == theme_colour(page, "--jp-layout-color1")
    assert background(primary) != background(secondary)

    primary.click()
    secondary.click()
    primary.click()
    assert notebook.kernel_value("clicks") == repr(["primary", "secondary", "primary"])

    # State set by the kernel shows in the page; a disabled button sends no click.
    # (state updates and the cell's reply travel on different channels: wait for them)
    notebook.run_cell("primary.description = 'Run <b>now</b>'; primary.disabled = True")
    expect(primary).to_have_text("Run <b>now</b>")  # text, never markup
    expect(primary).to_be_disabled()
    primary.click(force=True)
    assert notebook.kernel_value("len(clicks)") == "3"
    notebook.assert_no_widget_errors()


def test_close_button_draws_its_svg_and_redraws_on_change(notebook):
    cell = notebook.run_cell(
        "from zandoro.widgets import CloseButton\n"
        "closed = []\n"
        "close = CloseButton(on_click=lambda b: closed.append(b is close))\n"
        "close")
    button = notebook.widget(cell, "button.zandoro-svg-button.zandoro-close-button-cypress-id")
    svg = button.locator("svg")
    assert svg.count() == 1
    assert [svg.get_attribute(a) for a in ("width", "height", "viewBox")] == \
        ["12", "12", "-255 340 100 100"]
    assert svg.locator("path").get_attribute("d") == CLOSE_PATH
    box = svg.bounding_box()
    assert (round(box["width"]), round(box["height"])) == (12, 12)

    button.click()
    assert notebook.kernel_value("closed") == "[True]"

    # A change of the drawing's traits redraws it, once.
    notebook.run_cell("close.svg_size = '20'; close.view_box = '0 -8 48 48'; close.path = 'M0 0L10 10z'")
    expect(button.locator("svg path[d='M0 0L10 10z']")).to_have_count(1)
    assert svg.count() == 1
    assert [svg.get_attribute(a) for a in ("width", "viewBox")] == ["20", "0 -8 48 48"]
    assert svg.locator("path").get_attribute("d") == "M0 0L10 10z"
    notebook.assert_no_widget_errors()


def test_back_and_plain_svg_buttons_render(notebook):
    cell = notebook.run_cell(
        "import ipywidgets\n"
        "from zandoro.widgets import BackButton, SVGButton\n"
        "ipywidgets.HBox([BackButton(), SVGButton(description='Plain', css_classes=['mine'])])")
    back = notebook.widget(cell, "button.zandoro-svg-button")
    assert back.locator("svg").get_attribute("viewBox") == "0 -8 48 48"
    assert back.locator("svg").get_attribute("width") == "20"
    plain = notebook.widget(cell, "button.mine")
    assert plain.inner_text() == "Plain"
    # an SVGButton without a view box draws an svg without one (no "viewBox" attribute)
    assert plain.locator("svg").get_attribute("viewBox") is None
    notebook.assert_no_widget_errors()


# Which classes leave a widget visible: windows show only while active, overlays
# only while their own "active" class is present, "zandoro-hidden" always hides.
VISIBILITY = [
    ([], True),
    (["zandoro-hidden"], False),
    (["zandoro-button-primary", "zandoro-hidden"], False),
    (["zandoro-window"], False),
    (["zandoro-window", "zandoro-active-window"], True),
    (["zandoro-window", "zandoro-active-window", "zandoro-hidden"], False),
    (["zandoro-loader-modal"], False),
    (["zandoro-loader-modal", "zandoro-active-window"], False),
    (["zandoro-loader-modal", "zandoro-active-modal", "zandoro-active-window"], True),
    (["zandoro-window", "zandoro-full-modal", "zandoro-active-window"], False),
    (["zandoro-window", "zandoro-full-modal", "zandoro-active-modal", "zandoro-active-window"], True),
    (["zandoro-window", "zandoro-side-window", "zandoro-active-window"], False),
    (["zandoro-window", "zandoro-side-window", "zandoro-active-side-window",
      "zandoro-active-window"], True),
]


def test_window_and_overlay_classes_decide_visibility(notebook):
    cell = notebook.run_cell(
        "import ipywidgets\n"
        f"cases = {[classes for classes, _ in VISIBILITY]!r}\n"
        "boxes = []\n"
        "for i, classes in enumerate(cases):\n"
        "    box = ipywidgets.VBox([ipywidgets.Label(f'case {i}')])\n"
        "    for c in classes + [f'case-{i}']:\n"
        "        box.add_class(c)\n"
        "    boxes.append(box)\n"
        "frame = ipywidgets.VBox(boxes)\n"
        "frame.add_class('zandoro-window'); frame.add_class('zandoro-active-window')\n"
        "frame")
    notebook.widget(cell, ".case-0")
    for i in range(len(VISIBILITY)):  # the boxes' views are put in place one by one
        cell.locator(f".case-{i}").wait_for(state="attached")
    seen = [cell.locator(f".case-{i}").is_visible() for i in range(len(VISIBILITY))]
    assert seen == [visible for _, visible in VISIBILITY]

    # Showing and hiding from the kernel takes effect in the page.
    notebook.run_cell("boxes[3].add_class('zandoro-active-window'); boxes[1].remove_class('zandoro-hidden')")
    expect(cell.locator(".case-3")).to_be_visible()
    expect(cell.locator(".case-1")).to_be_visible()
    notebook.assert_no_widget_errors()


def test_the_tour_notebook_shows_styled_buttons_that_reach_the_kernel(open_notebook, jupyter):
    tour = copy_into_root(jupyter, ROOT / "examples" / "tour.ipynb")
    notebook = open_notebook(ui="lab", path=tour)
    notebook.command("notebook:run-all-cells")
    notebook.wait_until_all_run()
    output = notebook.panel.locator(".jp-OutputArea-output")
    primary = output.locator("button.zandoro-button-primary").first
    primary.wait_for()
    # The cells' widgets show one after the other, after their cells are reported done.
    expect(output.locator("button.zandoro-button-secondary").first).to_be_visible()
    expect(output.locator("button.zandoro-close-button-cypress-id svg path")).to_have_count(1)
    primary.click()
    output.locator(".tour-status").filter(has_text="Execute").wait_for()
    # the form and the glimpse further down render too
    output.locator(".zandoro-input").first.wait_for()
    expect(output.locator(".zandoro-glimpse-row")).to_have_count(4)
    expect(output.locator("pre").filter(has_text="df.groupby('Sex').agg(['mean'])")).to_be_visible()
    # and the data grid of a million rows, then the main window on the small frame
    expect(output.locator(".zandoro-grid-status-text").first).to_have_text("1,000,000 rows")
    expect(output.locator(".zandoro-wrangler .zandoro-grid-status-text")).to_have_text("4 rows")
    notebook.assert_no_widget_errors()
    notebook.page.screenshot(path=str(RESULTS / "tour.png"))


def test_a_click_never_overtakes_the_text_typed_before_it(notebook):
    """The first edit goes to the kernel, which takes 1.5 s over it; the widget library
    holds the second back until then. Two clicks made at once must reach the kernel
    after the held-back text, in their order, and read it."""
    cell = notebook.run_cell(SLOW_FIELD)
    text = notebook.widget(cell, ".field input")
    go = notebook.widget(cell, ".zandoro-button-secondary")
    notebook.page.evaluate(RECORD_SENT)
    text.fill("first")
    text.fill("data.csv")
    go.click()
    go.click()
    sent = wait_for(lambda: notebook.page.evaluate("() => window.zdoSent"), lambda s: len(s) >= 4,
                    what="the text and both clicks sent")
    assert sent == ["first", "data.csv", "click", "click"]
    # Both clicks reached the kernel (read in the page: no cell runs while they wait).
    expect(notebook.widget(cell, ".got")).to_contain_text("', '", timeout=20_000)
    notebook.assert_no_widget_errors()
