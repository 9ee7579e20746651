"""The copy button, the tab header, the glimpse table, the clickable box and the focus
helpers in JupyterLab: what they draw, and that their clicks and focus requests travel
between the page and the kernel."""

import re

from playwright.sync_api import expect

CODE = "df.pivot_table(index='a <b>', values=\"c\")\n# second line"
HINT = "zandoro.show(df)  # <i>hint</i>"

COPY_BUTTONS = f"""\
import ipywidgets
from zandoro.widgets import CopyButton
seen = []
copy = CopyButton(copy_string={CODE!r}, style="primary",
                  on_click=lambda b: seen.append(("copy", b.description)))
hint = CopyButton(description={HINT!r}, copy_string={HINT!r}, style=None,
                  css_classes=["zandoro-button-function-hint"],
                  on_click=lambda b: seen.append(("hint", b.description)))
ipywidgets.VBox([copy, hint])
"""

# Records every text a button shows, in order, so the short "Copied!" cannot be missed.
RECORD_LABELS = """button => {
    window.labelsSeen = [];
    new MutationObserver(() => {
        const text = button.textContent;
        if (window.labelsSeen[window.labelsSeen.length - 1] !== text) window.labelsSeen.push(text);
    }).observe(button, {childList: true, characterData: true, subtree: true});
}"""


def clipboard(page) -> str:
    return page.evaluate("() => navigator.clipboard.readText()")


def clear_clipboard(page):
    page.evaluate("() => navigator.clipboard.writeText('(empty)')")


def click_and_see_the_confirmation(page, button, label):
    button.evaluate(RECORD_LABELS)
    button.click()
    page.wait_for_function("() => window.labelsSeen.includes('Copied!')")
    expect(button).to_have_text(label)
    assert page.evaluate("() => window.labelsSeen") == ["Copied!", label]


def test_copy_buttons_put_their_text_on_the_clipboard_and_confirm(notebook, jupyter):
    page = notebook.page
    page.context.grant_permissions(["clipboard-read", "clipboard-write"], origin=jupyter.base_url)
    cell = notebook.run_cell(COPY_BUTTONS)
    copy = notebook.widget(cell, "button.zandoro-copy-button.zandoro-button-primary")
    hint = notebook.widget(cell, "button.zandoro-copy-button.zandoro-button-function-hint")
    assert copy.inner_text() == "Copy code" and hint.inner_text() == HINT  # text, never markup

    clear_clipboard(page)
    click_and_see_the_confirmation(page, copy, "Copy code")
    assert clipboard(page) == CODE

    clear_clipboard(page)
    click_and_see_the_confirmation(page, hint, HINT)
    assert clipboard(page) == HINT

    # Where the clipboard API refuses the write, the text is copied all the same.
    page.evaluate("() => { window.refused = 0; navigator.clipboard.writeText = () =>"
                  " { window.refused++; return Promise.reject(new DOMException('no', 'NotAllowedError')); }; }")
    click_and_see_the_confirmation(page, copy, "Copy code")
    page.evaluate("() => { delete navigator.clipboard.writeText; }")
    assert page.evaluate("() => window.refused") == 1
    assert clipboard(page) == CODE

    # Where neither way of copying works, the button says so and the kernel is
    # not told of a copy that did not happen (no "Copied!").
    page.evaluate("() => { navigator.clipboard.writeText = () => Promise.reject(new Error('no'));"
                  " window.realExecCommand = document.execCommand;"
                  " document.execCommand = () => false; }")
    hint.evaluate(RECORD_LABELS)
    hint.click()
    expect(hint).to_have_class(re.compile("zandoro-copy-failed"))
    assert "copy it yourself" in hint.get_attribute("title")
    page.evaluate("() => { delete navigator.clipboard.writeText;"
                  " document.execCommand = window.realExecCommand; }")
    assert "Copied!" not in page.evaluate("() => window.labelsSeen")

    # Every successful click reached the kernel, its own callback running before the confirmation.
    assert notebook.kernel_value("seen") == repr(
        [("copy", "Copy code"), ("hint", HINT), ("copy", "Copy code")])
    notebook.assert_no_widget_errors()


TABS_ROWS_BOXES = """\
import ipywidgets
from zandoro.widgets import ClickableWidget, GlimpseRow, Tab
events = []
def record(name):
    return lambda widget: events.append((name, widget is globals()[name]))
sales = Tab("Sales <i>2024</i>", children=[ipywidgets.Label("child of sales")])
sales.on_click(record("sales")); sales.on_close(lambda t: events.append(("close sales", t is sales)))
costs = Tab("Costs", False)
costs.on_click(record("costs")); costs.on_close(lambda t: events.append(("close costs", t is costs)))
row = GlimpseRow(name="age", dtype="int64", unique_count=3, unique_percent=30, missings_count=1,
                 missings_percent=10, sample_size=10000)
row.on_click(record("row"))
box = ClickableWidget([ipywidgets.Label("inside the box"), ipywidgets.Label("also inside")])
box.on_click(record("box"))
ipywidgets.VBox([ipywidgets.HBox([sales, costs]), row, box])
"""


def test_clicks_on_tabs_rows_and_clickable_boxes_reach_only_their_callbacks(notebook):
    cell = notebook.run_cell(TABS_ROWS_BOXES)
    sales = notebook.widget(cell, ".zandoro-tab:has-text('Sales')")
    costs = notebook.widget(cell, ".zandoro-tab:has-text('Costs')")
    title = sales.locator(".zandoro-tab-title")
    child = sales.get_by_text("child of sales")
    close = sales.locator(".zandoro-tab-close")
    assert title.inner_text() == "Sales <i>2024</i>"  # text, never markup
    # The title first, the children next, the close control last; none on a tab
    # that is not closable.
    assert title.bounding_box()["x"] < child.bounding_box()["x"] < close.bounding_box()["x"]
    expect(close).to_be_visible()
    expect(costs.locator(".zandoro-tab-close")).to_be_hidden()

    close.click()
    title.click()
    child.click()
    costs.click()
    notebook.widget(cell, ".zandoro-glimpse-row .zandoro-glimpse-dtype").click()
    notebook.widget(cell, ".zandoro-clickable").get_by_text("also inside").click()
    assert notebook.kernel_value("events") == repr([
        ("close sales", True), ("sales", True), ("sales", True), ("costs", True),
        ("row", True), ("box", True)])

    # Title and closable follow the kernel.
    notebook.run_cell("sales.closable = False; costs.closable = True; costs.title = 'Costs & fees'")
    expect(close).to_be_hidden()
    expect(costs.locator(".zandoro-tab-title")).to_have_text("Costs & fees")
    costs.locator(".zandoro-tab-close").click()
    assert notebook.kernel_value("events[-1]") == repr(("close costs", True))
    notebook.assert_no_widget_errors()


GLIMPSE = """\
import ipywidgets
from zandoro.widgets import GlimpseHeader, GlimpseRow
rows = [GlimpseRow(name="<b>age</b>", dtype="int64", unique_count=1000000, unique_percent=12.345,
                   missings_count=0, missings_percent=0.0, loading=True, sample_size=10000),
        GlimpseRow(name="a rather long column name " * 4, dtype="datetime64[ns, Europe/Amsterdam]",
                   unique_count=12, unique_percent=0.05, missings_count=123456,
                   missings_percent=99.96, sample_size=10000)]
ipywidgets.VBox([GlimpseHeader()] + rows, layout=ipywidgets.Layout(width="760px"))
"""
ROW_CELLS = ".zandoro-glimpse-cell"


def texts(locator):
    return locator.locator(ROW_CELLS).all_inner_texts()


def test_glimpse_rows_draw_their_texts_in_the_columns_of_the_header(notebook):
    cell = notebook.run_cell(GLIMPSE)
    header = notebook.widget(cell, ".zandoro-glimpse-header")
    first = notebook.widget(cell, ".zandoro-glimpse-row")
    second = cell.locator(".zandoro-glimpse-row").nth(1)
    assert texts(header) == ["Column", "Data type", "Unique values", "Missing values"]
    assert texts(first) == ["<b>age</b>", "int64", "1,000,000", "12.3%", "0", "0.0%"]
    assert texts(second)[2:] == ["12", "0.1%", "123,456", "100.0%"]

    # Provisional figures are marked, and say on how many rows they were computed.
    expect(first).to_have_class(re.compile(r"\bzandoro-glimpse-loading\b"))
    assert "10,000" in first.get_attribute("title")
    expect(second).not_to_have_class(re.compile(r"zandoro-glimpse-loading"))

    # Header and rows line up as one table: every title sits over its columns
    # (a figure title over both its count and its percent), however long the texts.
    def edges(row, css):
        box = row.locator(css).bounding_box()
        return round(box["x"]), round(box["x"] + box["width"])

    for row in (first, second):
        assert edges(header, ".zandoro-glimpse-name") == edges(row, ".zandoro-glimpse-name")
        assert edges(header, ".zandoro-glimpse-dtype") == edges(row, ".zandoro-glimpse-dtype")
        for figure in ("unique", "missings"):
            left = edges(row, f".zandoro-glimpse-{figure}-count")[0]
            right = edges(row, f".zandoro-glimpse-{figure}-percent")[1]
            assert edges(header, f".zandoro-glimpse-{figure}") == (left, right)

    # The exact figures replace the sampled ones, and the mark goes away.
    notebook.run_cell("rows[0].set_unique_and_missings(unique_count=2500, unique_percent=25,\n"
                      "                                missings_count=7, missings_percent=0.07)\n"
                      "rows[0].loading = False")
    expect(first).not_to_have_class(re.compile(r"zandoro-glimpse-loading"))
    assert texts(first)[2:] == ["2,500", "25.0%", "7", "0.1%"]
    assert first.get_attribute("title") is None
    notebook.assert_no_widget_errors()


FOCUS = """\
import ipywidgets
from zandoro.widgets import FocusBox, FocusPoint
point = FocusPoint([ipywidgets.Label("Name"), ipywidgets.Button(description="off", disabled=True),
                    ipywidgets.Text(placeholder="first"), ipywidgets.Text(placeholder="second")])
again = ipywidgets.Button(description="focus again")
again.on_click(lambda b: point.focus())
frame = FocusBox([ipywidgets.Text(placeholder="framed")])
ipywidgets.VBox([point, again, frame])
"""


def outline_colour(locator) -> str:
    return locator.evaluate("e => getComputedStyle(e).outlineColor")


def test_focus_point_focuses_its_first_input_and_focus_box_shows_focus_within(notebook):
    page = notebook.page
    cell = notebook.run_cell(FOCUS)
    first = notebook.widget(cell, "input[placeholder='first']")
    framed = notebook.widget(cell, "input[placeholder='framed']")
    frame = notebook.widget(cell, ".zandoro-focusbox")
    expect(first).not_to_be_focused()

    # A request from a cell, and one from a click callback in the kernel.
    notebook.run_cell("point.focus()")
    expect(first).to_be_focused()
    framed.click()
    expect(framed).to_be_focused()
    notebook.widget(cell, "button:has-text('focus again')").click()
    expect(first).to_be_focused()

    # The focus box is outlined only while something inside it has the focus.
    unfocused = outline_colour(frame)
    framed.click()
    expect(framed).to_be_focused()
    assert outline_colour(frame) != unfocused
    assert outline_colour(frame) == page.evaluate(
        """() => { const e = document.createElement('div');
                   e.style.color = 'var(--jp-brand-color2)'; document.body.appendChild(e);
                   const c = getComputedStyle(e).color; e.remove(); return c; }""")

    # A request sent before the box is shown (here: shown as the cell's result) is
    # served once its view and the view's children are in the page.
    later = notebook.run_cell(
        "late = FocusPoint([ipywidgets.Text(placeholder='late')])\n"
        "late.focus()\n"
        "late")
    expect(later.locator("input[placeholder='late']")).to_be_focused()
    notebook.assert_no_widget_errors()
