"""The text field with completion of column names in JupyterLab: typing the beginning
of a name offers the names that begin so, picking one puts the whole name in place of
what was typed, names show as text, and Enter submits the text to the kernel."""

from playwright.sync_api import expect

from view_helpers import eventually

FIELD = """\
from zandoro.grid import ZdoAutocompleteTextV1
submitted = []
field = ZdoAutocompleteTextV1(placeholder='Value', margin_top=2, css_classes=['formula'],
                              column_names=['price', 'unit price', 'Prize <b>x</b>', 'other'],
                              on_submit=lambda w: submitted.append(w.value))
field
"""


def test_typing_a_beginning_offers_column_names_and_picking_inserts_the_name(notebook):
    page = notebook.page
    cell = notebook.run_cell(FIELD)
    field = notebook.widget(cell, ".formula .zandoro-autocomplete-input")
    expect(field).to_have_attribute("placeholder", "Value")
    assert field.evaluate("el => getComputedStyle(el).marginTop") == "2px"
    listed = cell.locator(".zandoro-autocomplete-option")

    # "pr" begins two names, in any letter case; a name's markup is shown as text.
    field.click()
    page.keyboard.type("pr")
    expect(listed).to_have_text(["price", "Prize <b>x</b>"])
    expect(cell.locator(".zandoro-autocomplete-list b")).to_have_count(0)
    expect(cell.locator(".zandoro-autocomplete-option-active")).to_have_text("price")

    # The arrow key moves to the second name; Enter picks it (and does not submit).
    page.keyboard.press("ArrowDown")
    page.keyboard.press("Enter")
    expect(field).to_have_value("Prize <b>x</b>")
    expect(listed).to_have_count(0)
    eventually(lambda: notebook.kernel_value("field.value"), "'Prize <b>x</b>'")
    assert notebook.kernel_value("submitted") == "[]"

    # A name with a blank is offered while its words are typed; a click picks it.
    field.press("End")  # back in the field (reading the kernel ran a cell)
    page.keyboard.type(" * unit p")
    expect(listed).to_have_text(["price", "unit price", "Prize <b>x</b>"])
    listed.filter(has_text="unit price").click()
    expect(field).to_have_value("Prize <b>x</b> * unit price")

    # Inside a word nothing is offered; Escape closes the list; Enter then submits.
    page.keyboard.type(" + xo")
    expect(listed).to_have_count(0)
    page.keyboard.type(" + o")
    expect(listed).to_have_text(["other"])
    page.keyboard.press("Escape")
    expect(listed).to_have_count(0)
    page.keyboard.press("Enter")
    eventually(lambda: notebook.kernel_value("submitted"), "['Prize <b>x</b> * unit price + xo + o']")

    # Text set by the kernel shows in the field.
    notebook.run_cell("field.value = 'price > 1'")
    expect(field).to_have_value("price > 1")
    notebook.assert_no_widget_errors()
