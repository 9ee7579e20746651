"""The choice boxes and the text field of zandoro in JupyterLab: what the user picks and
types reaches the kernel (values, callbacks, the execute target), what the kernel
changes shows in the page, labels of any JSON kind travel back exactly, and every
label is shown as text."""

import re
import time

import pytest
from playwright.sync_api import expect

from view_helpers import eventually
from waiting import wait_for

OPEN_LIST = ".zandoro-choicebox-dropdown:visible"


def control(notebook, cell, css):
    """The Tom Select control of the choice box that carries the class ``css``."""
    return notebook.widget(cell, f".{css} .ts-control")


def chosen(ctl):
    """The entries a choice box shows as chosen (their texts, without the remove keys)."""
    return ctl.locator(".item .zandoro-choicebox-item-text")


def shown_options(page):
    return page.locator(f"{OPEN_LIST} .option")


def focused_in(page, css) -> bool:
    return page.evaluate("css => !!document.activeElement?.closest(css)", css)


CHOICES = """\
import ipywidgets
from zandoro.widgets import Multiselect, Singleselect
changes = []
fruit = Singleselect([{'label': 'Apple', 'value': 'a'}, {'label': 'Banana', 'value': 'b'},
                      {'label': 'Cherry', 'value': 'c', 'description': 'red & round'}],
                     placeholder='Pick a fruit', css_classes=['fruit'],
                     on_change=lambda w: changes.append(('fruit', w.value)))
level = Singleselect(['low', 'mid', 'high'], set_soft_value=True, css_classes=['level'],
                     on_change=lambda w: changes.append(('level', w.value)))
letters = Multiselect(['x', 'y', 'z', 'w'], value=['y'], css_classes=['letters'],
                      on_change=lambda w: changes.append(('letters', list(w.value))))
ipywidgets.VBox([fruit, level, letters])
"""


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_single_and_multiple_choice_search_pick_and_report(notebook):
    page = notebook.page
    cell = notebook.run_cell(CHOICES)
    fruit = control(notebook, cell, "fruit")
    expect(fruit.locator("input")).to_have_attribute("placeholder", "Pick a fruit")

    # Open: every option, the description under its entry; a typed prefix narrows.
    fruit.click()
    expect(shown_options(page)).to_have_count(3)
    cherry = shown_options(page).filter(has_text="Cherry")
    expect(cherry.locator(".zandoro-choicebox-option-description")).to_have_text("red & round")
    page.keyboard.type("ch")
    expect(shown_options(page)).to_have_count(1)
    page.keyboard.press("Enter")
    expect(chosen(fruit)).to_have_text("Cherry")
    assert notebook.kernel_value("(fruit.value, fruit.label)") == "('c', 'Cherry')"

    # A plain single choice can be cleared.
    fruit.hover()
    fruit.locator(".clear-button").click()
    expect(chosen(fruit)).to_have_count(0)
    assert notebook.kernel_value("fruit.value") == "None"

    # A soft value offers no clear key, and Backspace does not clear it either.
    cells_before = notebook.cells.count()
    level = control(notebook, cell, "level")
    expect(chosen(level)).to_have_text("low")
    assert level.locator(".clear-button").count() == 0
    # The list opens a moment after the click: keys pressed before that would reach a
    # closed box, and the list would open after the Escape meant to close it.
    level.click()
    expect(page.locator(OPEN_LIST)).to_have_count(1)
    page.keyboard.press("Backspace")
    page.keyboard.press("Escape")
    expect(page.locator(OPEN_LIST)).to_have_count(0)
    expect(chosen(level)).to_have_text("low")
    level.click()
    shown_options(page).filter(has_text="high").click()
    expect(chosen(level)).to_have_text("high")

    # Multiple choice: a click and a search add entries, the remove key takes one out.
    letters = control(notebook, cell, "letters")
    expect(chosen(letters)).to_have_text(["y"])
    letters.click()
    shown_options(page).filter(has_text="w").click()
    # Letters that are notebook shortcuts in command mode (a, b: new cell; d d: delete).
    page.keyboard.type("abdd")
    expect(page.locator(f"{OPEN_LIST} .no-results")).to_have_text("No matches")
    for _ in range(4):
        page.keyboard.press("Backspace")
    page.keyboard.type("x")
    page.keyboard.press("Enter")
    expect(chosen(letters)).to_have_text(["y", "w", "x"])
    letters.locator(".item", has_text="y").locator(".remove").click()
    expect(chosen(letters)).to_have_text(["w", "x"])
    page.keyboard.press("Escape")

    # Typing in the boxes ran no notebook shortcut (no cell added or removed).
    assert notebook.cells.count() == cells_before
    assert notebook.kernel_value("(letters.value, level.value)") == "(['w', 'x'], 'high')"
    assert notebook.kernel_value("changes") == repr([
        ("fruit", "c"), ("fruit", None), ("level", "high"),
        ("letters", ["y", "w"]), ("letters", ["y", "w", "x"]), ("letters", ["w", "x"])])
    notebook.assert_no_widget_errors()


LABELS = """\
from zandoro.widgets import Multiselect, Singleselect
MARKUP = '<b>bold</b> & <img src=x onerror="window.injected=1">'
kinds = Multiselect([(7, 'seven'), (2**60, 'big'), (('Sales', 2024), 'pair'), (True, 'yes'),
                     (None, 'nothing'), (2.5, 'half'), (MARKUP, 'markup')],
                    css_classes=['kinds'])
described = Singleselect([{'label': 'plain', 'value': 1, 'description': '<i>not italic</i>'}],
                         css_classes=['described'])
many = Singleselect([f'value {i:06d}' for i in range(50_000)], css_classes=['many'])
ipywidgets_box = __import__('ipywidgets').VBox([kinds, described, many])
ipywidgets_box
"""


def test_labels_of_any_kind_travel_back_exactly_and_show_as_text(notebook):
    page = notebook.page
    cell = notebook.run_cell(LABELS)
    kinds = control(notebook, cell, "kinds")
    kinds.click()
    expect(shown_options(page)).to_have_text([
        "7", "1152921504606846976", "(Sales, 2024)", "True", "None", "2.5",
        '<b>bold</b> & <img src=x onerror="window.injected=1">'])
    # Labels are text, never markup.
    assert page.locator(f"{OPEN_LIST} b, {OPEN_LIST} img").count() == 0
    for picked, text in enumerate(["7", "1152921504606846976", "(Sales, 2024)", "True", "None", "2.5", "<b>bold"]):
        shown_options(page).filter(has_text=text).first.click()
        # The list draws itself again after a pick: the next click waits for this one to show.
        expect(chosen(kinds)).to_have_count(picked + 1)
    page.keyboard.press("Escape")
    assert notebook.kernel_value("kinds.value") == repr(
        ["seven", "big", "pair", "yes", "nothing", "half", "markup"])
    assert notebook.kernel_value("kinds.label") == repr(
        [7, 2**60, ("Sales", 2024), True, None, 2.5,
         '<b>bold</b> & <img src=x onerror="window.injected=1">'])
    expect(chosen(kinds).last).to_contain_text("<b>bold</b>")
    assert kinds.locator("b, img").count() == 0
    assert page.evaluate("window.injected") is None

    described = control(notebook, cell, "described")
    described.click()
    expect(page.locator(f"{OPEN_LIST} .zandoro-choicebox-option-description")).to_have_text(
        "<i>not italic</i>")
    assert page.locator(f"{OPEN_LIST} i").count() == 0
    page.keyboard.press("Escape")

    # A long list draws a part of itself and says so; a typed prefix finds any entry.
    many = control(notebook, cell, "many")
    many.click()
    expect(page.locator(f"{OPEN_LIST} .zandoro-choicebox-more")).to_contain_text("of 50,000")
    assert 0 < shown_options(page).count() < 50_000
    page.keyboard.type("value 049")
    expect(shown_options(page)).to_have_count(200)
    page.keyboard.type("999")
    expect(shown_options(page)).to_have_text(["value 049999"])
    expect(page.locator(f"{OPEN_LIST} .zandoro-choicebox-more")).to_have_count(0)
    page.keyboard.press("Enter")
    expect(chosen(many)).to_have_text("value 049999")
    assert notebook.kernel_value("many.value") == "'value 049999'"
    notebook.assert_no_widget_errors()


SHARED_TEXT = """\
import numpy as np, pandas as pd
from zandoro.widgets import Multiselect
stamp = pd.Timestamp('2021-03-04 05:06:07')
shared = Multiselect([(np.nan, 'missing'), ('nan', 'text'), (stamp, 'when'), (str(stamp), 'when-text')],
                     css_classes=['shared'])
shared
"""


def test_options_that_show_the_same_text_are_picked_apart(notebook):
    """NaN beside the text "nan" and a Timestamp beside its own text show alike,
    yet each can be picked and each is shown as chosen when the kernel chooses it."""
    page = notebook.page
    cell = notebook.run_cell(SHARED_TEXT)
    shared = control(notebook, cell, "shared")

    def chosen_keys():  # the positions of the chosen entries, which tell the look-alikes apart
        return shared.locator(".item").evaluate_all("items => items.map(i => i.dataset.value)")

    shared.click()
    expect(shown_options(page)).to_have_text(["nan", "nan", "2021-03-04 05:06:07", "2021-03-04 05:06:07"])
    # Picked one at a time (a chosen entry leaves the list): the second "nan", then
    # the first, then the second of the two timestamps.
    shown_options(page).nth(1).click()
    eventually(chosen_keys, ["1"])
    shown_options(page).nth(0).click()
    eventually(chosen_keys, ["1", "0"])
    expect(shown_options(page)).to_have_count(2)
    shown_options(page).nth(1).click()
    eventually(chosen_keys, ["1", "0", "3"])
    page.keyboard.press("Escape")
    # A pick made while the kernel still handles the one before reaches it once the kernel
    # is idle again (the widget library holds it back): a cell run at once may come first.
    eventually(lambda: notebook.kernel_value("shared.value"), "['text', 'missing', 'when-text']")

    notebook.run_cell("shared.value = ['when', 'missing']")
    eventually(chosen_keys, ["2", "0"])
    shared.click()
    expect(shown_options(page)).to_have_text(["nan", "2021-03-04 05:06:07"])
    shown_options(page).nth(1).click()
    eventually(chosen_keys, ["2", "0", "3"])
    page.keyboard.press("Escape")
    eventually(lambda: notebook.kernel_value("shared.value"), "['when', 'missing', 'when-text']")
    notebook.assert_no_widget_errors()


KERNEL_SIDE = """\
import ipywidgets
from zandoro.widgets import Multiselect, Singleselect
changes = []
box = Multiselect(['a', 'b', 'c'], css_classes=['box'], width='md',
                  on_change=lambda w: changes.append(list(w.value)))
single = Singleselect(['p', 'q'], select_on_tab=True, css_classes=['single'])
# A box that clips what overflows it: the open lists must still show in full.
ipywidgets.VBox([box, single], layout=ipywidgets.Layout(height='80px', overflow='hidden'))
"""


def test_kernel_side_changes_and_focus_requests_show_in_the_view(notebook):
    page = notebook.page
    cell = notebook.run_cell(KERNEL_SIDE)
    box = control(notebook, cell, "box")
    single = control(notebook, cell, "single")
    # A box with a width class is that wide; one without fills its parent.
    assert round(notebook.widget(cell, ".box").bounding_box()["width"]) == 300
    assert notebook.widget(cell, ".single").bounding_box()["width"] > 600

    notebook.run_cell("box.value = ['c', 'a']")
    expect(chosen(box)).to_have_text(["c", "a"])
    notebook.run_cell("box.options = ['a', 'b', 'c', 'd']")
    box.click()
    expect(shown_options(page)).to_have_text(["b", "d"])  # chosen entries leave the list
    # The list lives in the page's body, so the clipping box around the widget cannot cut it.
    expect(page.locator(f"body > {OPEN_LIST}")).to_have_count(1)
    page.keyboard.press("Escape")

    # A cap of one turns the box into a single choice that keeps the first value.
    notebook.run_cell("box.max_items = 1")
    expect(notebook.widget(cell, ".box .ts-wrapper")).to_have_class(re.compile(r"\bsingle\b"))
    expect(chosen(box)).to_have_text(["c"])
    box.click()
    shown_options(page).filter(has_text="d").click()
    expect(chosen(box)).to_have_text(["d"])
    assert notebook.kernel_value("box.value") == "['d']"
    notebook.run_cell("box.max_items = None")
    expect(notebook.widget(cell, ".box .ts-wrapper")).not_to_have_class(re.compile(r"\bsingle\b"))

    notebook.run_cell("single.value = 'q'")
    expect(chosen(single)).to_have_text("q")
    notebook.run_cell("box.value = []; box.placeholder = 'Nothing yet'; box.enabled = False")
    expect(box.locator("input")).to_have_attribute("placeholder", "Nothing yet")
    expect(notebook.widget(cell, ".box .ts-wrapper")).to_have_class(re.compile(r"\bdisabled\b"))
    box.click(force=True)
    expect(page.locator(OPEN_LIST)).to_have_count(0)
    notebook.run_cell("box.enabled = True")
    expect(notebook.widget(cell, ".box .ts-wrapper")).not_to_have_class(re.compile(r"\bdisabled\b"))

    # focus() gives the box the keyboard focus; typing then searches it, and with
    # select_on_tab Tab picks the highlighted entry.
    notebook.run_cell("single.focus()")
    page.wait_for_function("() => !!document.activeElement?.closest('.single')")
    page.keyboard.type("p")
    page.keyboard.press("Tab")
    expect(chosen(single)).to_have_text("p")
    assert notebook.kernel_value("(single.value, changes)") == "('p', [['c', 'a'], ['d'], []])"
    notebook.assert_no_widget_errors()


GROWING = """\
from zandoro.widgets import Singleselect
fruit = Singleselect(['Apple', 'Banana'], css_classes=['fruit'])
fruit
"""
# Sent to the kernel without a cell (the box keeps the keyboard focus), as a form's box
# gets new options from an earlier pick while the user types in it.
SEND = "code => { window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.requestExecute({code}); }"


def test_a_search_typed_as_new_options_arrive_goes_on_over_them(notebook):
    page = notebook.page
    cell = notebook.run_cell(GROWING)
    box = control(notebook, cell, "fruit")
    box.click()
    page.keyboard.type("an")
    expect(shown_options(page)).to_have_text(["Banana"])

    page.evaluate(SEND, "fruit.options = ['Apple', 'Banana', 'Mango', 'Orange']")
    # What was typed stays, and searches the new options; the list stays open.
    eventually(lambda: sorted(shown_options(page).all_inner_texts()), ["Banana", "Mango", "Orange"])
    expect(box.locator("input")).to_have_value("an")
    page.keyboard.type("g")
    eventually(lambda: sorted(shown_options(page).all_inner_texts()), ["Mango", "Orange"])
    shown_options(page).filter(has_text="Mango").click()
    expect(chosen(box)).to_have_text("Mango")
    eventually(lambda: notebook.kernel_value("fruit.value"), "'Mango'")
    notebook.assert_no_widget_errors()


TEXT = """\
import time
import ipywidgets
from zandoro.widgets import Singleselect, Text

class Target:
    def __init__(self):
        self.seen = []
    def execute(self):
        self.seen.append(name.value)

target = Target()
typed = []
def slow_change(text):  # keeps the kernel busy, so the browser holds back updates
    typed.append(text.value)
    time.sleep(0.15)

name = Text(description='Name', placeholder='Your name', execute=target,
            on_change=slow_change, width='sm', css_classes=['name'])
first = Text(focus_after_init=True, css_classes=['first'])
ipywidgets.VBox([name, first])
"""


def test_text_field_typing_enter_and_initial_focus(notebook):
    page = notebook.page
    cell = notebook.run_cell(TEXT)
    # The field asked for the focus when first shown, took it and said so.
    page.wait_for_function("() => !!document.activeElement?.closest('.first')")
    eventually(lambda: notebook.kernel_value("first._input._did_focus_after_init"), "True")

    name = notebook.widget(cell, ".name input")
    expect(name).to_have_attribute("placeholder", "Your name")
    expect(notebook.widget(cell, ".zandoro-text-label")).to_have_text("Name")
    assert round(notebook.widget(cell, ".name").bounding_box()["width"]) == 200

    # Enter right after typing: the execute target reads the text as typed.
    name.click()
    page.keyboard.type("hello world")
    page.keyboard.press("Enter")
    eventually(lambda: notebook.kernel_value("target.seen"), "['hello world']")
    assert notebook.kernel_value("(name.value, typed[-1])") == "('hello world', 'hello world')"

    # The kernel's text shows in the field; Enter again runs the target again.
    notebook.run_cell("name.value = 'from the kernel'")
    expect(name).to_have_value("from the kernel")
    name.press("End")
    name.press("!")
    name.press("Enter")
    eventually(lambda: notebook.kernel_value("target.seen[-1]"), "'from the kernel!'")

    # A widget shown again does not take the focus a second time; a choice box
    # that asks for it takes it once, too.
    again = notebook.run_cell("first")
    notebook.widget(again, ".first input")
    # A wrong second focus would happen when the view is first laid out: two frames later
    # the browser has run every resize observer of that layout.
    page.evaluate("() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")
    assert not focused_in(page, ".first")
    chooser = notebook.run_cell(
        "chooser = Singleselect(['a', 'b'], focus_after_init=True, css_classes=['chooser'])\n"
        "chooser")
    notebook.widget(chooser, ".chooser .ts-control")
    page.wait_for_function("() => !!document.activeElement?.closest('.chooser')")
    eventually(lambda: notebook.kernel_value("chooser._did_focus_after_init"), "True")
    notebook.assert_no_widget_errors()


LATE_FIELD = """\
import ipywidgets
from zandoro.widgets import Text
box = ipywidgets.VBox([])
ask = ipywidgets.Button(description='ask')
def add_field(_button):  # as a form shows its next field once the kernel answered a pick
    box.children = [Text(focus_after_init=True, css_classes=['late'])]
ask.on_click(add_field)
ipywidgets.VBox([ask, box])
"""


def test_a_field_shown_late_leaves_the_focus_in_the_cell_the_user_went_on_to(notebook, tmp_path):
    page = notebook.page
    cell = notebook.run_cell(LATE_FIELD)
    other = notebook.last_cell()  # the empty cell below, where the user goes on
    # The kernel is busy (until the test opens the gate), so the click's answer waits.
    gate = notebook.path.parent / f"gate-{tmp_path.name}"
    page.evaluate(SEND, f"import os, time\nwhile not os.path.exists({str(gate)!r}): time.sleep(0.02)")
    notebook.widget(cell, "button:has-text('ask')").click()
    other.locator(".jp-InputArea-editor").click()
    page.keyboard.type("x = 1")
    gate.touch()

    field = notebook.widget(cell, ".late input")
    gate.unlink()
    # A focus taken as the field is laid out happens within two frames of it.
    page.evaluate("() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")
    assert other.evaluate("node => node.contains(document.activeElement)")
    page.keyboard.type(" + 1")
    expect(other.locator(".cm-content")).to_have_text("x = 1 + 1")
    expect(field).to_have_value("")

    # Asked from the field's own cell, the next field takes the focus as it shows.
    notebook.widget(cell, "button:has-text('ask')").click()
    page.wait_for_function("() => !!document.activeElement?.closest('.late')")
    eventually(lambda: notebook.kernel_value("box.children[0]._input._did_focus_after_init"), "True")
    notebook.assert_no_widget_errors()


BUSY_KERNEL = """\
import time
import ipywidgets
from zandoro.grid import ZdoAutocompleteTextV1
from zandoro.widgets import Multiselect, Singleselect, Text

counters = []
def counted(name):
    # A label that counts what the kernel has handled for one widget: the page shows
    # it after the widget's own answer, so the test can act while the next one waits.
    handled = ipywidgets.Label('0')
    handled.add_class(f'{name}-handled')
    counters.append(handled)
    return lambda *args, **kwargs: setattr(handled, 'value', str(int(handled.value) + 1))

def slow(*args, **kwargs):  # as while a view computes
    time.sleep(0.5)

def busy_box(box, name):  # every report of the view waits, then is counted
    box._msg_callbacks.callbacks.insert(0, slow)
    box._msg_callbacks.callbacks.append(counted(name))
    return box

def busy_field(field, name):  # every update of the text waits, then is counted
    field.observe(slow, names='value')
    field.observe(counted(name), names='value')
    return field

seven = busy_box(Multiselect([f'option {i}' for i in range(7)], css_classes=['seven']), 'seven')
one = busy_box(Singleselect(['red', 'green', 'blue'], css_classes=['one']), 'one')
name = Text(css_classes=['name'])
busy_field(name._input, 'name')
formula = busy_field(ZdoAutocompleteTextV1(column_names=['price'], css_classes=['formula']), 'formula')
ipywidgets.VBox([seven, one, name, formula, *counters])
"""

# Records, on the view's element, every selection the box draws (each once, in order).
RECORD_DRAWN = """el => {
  const read = () => Array.from(el.querySelectorAll('.ts-control .zandoro-choicebox-item-text'),
                                item => item.textContent);
  el.drawn = [];
  new MutationObserver(() => {
    const now = read();
    if (JSON.stringify(now) !== JSON.stringify(el.drawn[el.drawn.length - 1])) {
      el.drawn.push(now);
    }
  }).observe(el, { childList: true, subtree: true, characterData: true });
}"""


def test_a_busy_kernel_never_takes_back_a_pick_or_a_typed_text(notebook):
    """Every report waits 0.5 s in the kernel. Each pick after the second is made once
    the kernel has answered an older report while a newer one still waits: that answer
    must neither show nor make the next report leave a pick out."""
    page = notebook.page
    cell = notebook.run_cell(BUSY_KERNEL)

    def handled(name, at_least):
        counter = lambda: int(notebook.widget(cell, f".{name}-handled").inner_text())  # noqa: E731
        wait_for(counter, lambda n: n >= at_least, what=f"{at_least} handled by {name}")

    def pick_in_turn(name, picks, reopen):
        notebook.widget(cell, f".{name}").evaluate(RECORD_DRAWN)
        box = control(notebook, cell, name)
        box.click()
        for k, text in enumerate(picks):
            if reopen and k:
                box.click()
            shown_options(page).filter(has_text=text).click()
            if k:
                handled(name, k)  # the answer to the report before this pick has come
        handled(name, len(picks))
        page.keyboard.press("Escape")
        return notebook.widget(cell, f".{name}").evaluate("el => el.drawn")

    picks = ["option 3", "option 0", "option 5", "option 1", "option 6"]
    drawn = pick_in_turn("seven", picks, reopen=False)
    expect(chosen(control(notebook, cell, "seven"))).to_have_text(picks)
    assert notebook.kernel_value("seven.value") == repr(picks)
    assert drawn == [picks[:k] for k in range(1, len(picks) + 1)]  # never an older selection

    colours = ["red", "green", "blue", "red"]
    drawn = pick_in_turn("one", colours, reopen=True)
    expect(chosen(control(notebook, cell, "one"))).to_have_text("red")
    assert notebook.kernel_value("one.value") == "'red'"
    assert drawn == [[c] for c in colours]

    # The text fields: typed in bursts, each once the kernel has handled an update
    # while the next one waits; the field and the kernel keep every character.
    for name, css in (("name", ".name input"), ("formula", ".formula input")):
        field = notebook.widget(cell, css)
        field.click()
        typed = ""
        for k, burst in enumerate(["unit ", "pr", "ice * 2"], 1):
            page.keyboard.type(burst)
            typed += burst
            handled(name, k)
        if name == "formula":
            page.keyboard.press("Escape")  # closes an offered completion, keeps the text
        expect(field).to_have_value(typed)
        eventually(lambda: notebook.kernel_value(f"{name}.value"), repr(typed))
        expect(notebook.widget(cell, css)).to_have_value(typed)
    notebook.assert_no_widget_errors()
