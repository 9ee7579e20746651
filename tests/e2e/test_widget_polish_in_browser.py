"""The look of the small widgets where they meet: a pick clears the typed search,
icon buttons stand as high as the buttons beside them with their drawing on the
middle line, a code line sits on the middle line of its copy button, two choice
boxes side by side keep a gap, the toggle-row buttons have a look of their own,
"Copied!" stays readable on a hovered primary button in both themes, and the
selected tab stands out."""

import re

from playwright.sync_api import expect
from waiting import eventually

WIDGETS = """\
import ipywidgets as widgets
from zandoro.widgets import BackButton, Button, CloseButton, CopyButton, Multiselect, Tab

fruits = Multiselect(options=["apple", "apricot", "banana", "cherry"], width="sm")
other = Multiselect(options=["x", "y"], width="sm", css_classes=["second-box"])
copy = CopyButton(style="primary", copy_string="df.head()")
code = widgets.HTML("<pre>df = df.head(3)</pre>")
selected, plain = Tab("Data", closable=False), Tab("Explore")
selected.add_class("zandoro-active-tab")
widgets.VBox([
    widgets.HBox([Button("Execute", style="primary", css_classes=["plain-primary"]),
                  BackButton(), CloseButton()]),
    widgets.HBox([fruits, other]),
    widgets.HBox([code, copy], layout=widgets.Layout(width="600px")),
    widgets.HBox([Button("Show static HTML", css_classes=["zandoro-button-secondary-outline"]),
                  Button("Show zandoro UI", style="primary", css_classes=["zandoro-show-ui-button"])]),
    widgets.HBox([selected, plain]),
])
"""


def box(locator):
    found = locator.bounding_box()
    assert found is not None, "not displayed"
    return found


def middle(locator):
    b = box(locator)
    return b["y"] + b["height"] / 2


def rgb(colour):
    """(r, g, b, alpha) in 0..255 of a computed colour ("rgb(...)", "rgba(...)" or "color(srgb ...)")."""
    numbers = [float(n) for n in re.findall(r"[\d.]+", colour)]
    if colour.startswith("color("):
        r, g, b = (n * 255 for n in numbers[:3])
        return r, g, b, numbers[3] if len(numbers) > 3 else 1.0
    return (*numbers[:3], numbers[3] if len(numbers) > 3 else 1.0)


def contrast(foreground, background):
    def luminance(colour):
        channels = []
        for value in colour[:3]:
            c = value / 255
            channels.append(c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4)
        return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2]

    lighter, darker = sorted((luminance(foreground), luminance(background)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def theme_colour(page, variable, prop="backgroundColor"):
    return page.evaluate(
        """([v, prop]) => { const e = document.createElement('div');
                  e.style[prop] = `var(${v})`; document.body.appendChild(e);
                  const c = getComputedStyle(e)[prop]; e.remove(); return c; }""",
        [variable, prop])


def test_the_small_widgets_where_they_meet(notebook):
    page = notebook.page
    cell = notebook.run_cell(WIDGETS)
    output = notebook.widget(cell, ".widget-vbox")

    # Icon buttons: as high as the button beside them, the drawings on the middle line.
    primary = output.locator(".plain-primary")
    back = output.locator(".zandoro-svg-button:not(.zandoro-close-button-cypress-id)")
    close = output.locator(".zandoro-close-button-cypress-id")
    for icon_button in (back, close):
        assert abs(box(icon_button)["height"] - box(primary)["height"]) < 0.5
        assert abs(middle(icon_button.locator("path")) - middle(icon_button)) <= 1.0

    # Two choice boxes side by side keep a gap between their borders.
    first, second = output.locator(".zandoro-choicebox .ts-control").nth(0), \
        output.locator(".second-box .ts-control")
    assert box(second)["x"] - (box(first)["x"] + box(first)["width"]) >= 2

    # A pick clears what was typed, so the next search starts afresh.
    first.click()
    page.keyboard.type("apr")
    page.keyboard.press("Enter")
    expect(first.locator(".item .zandoro-choicebox-item-text")).to_have_text(["apricot"])
    expect(first.locator("input")).to_have_value("")
    page.keyboard.type("ban")
    page.keyboard.press("Enter")
    expect(first.locator(".item .zandoro-choicebox-item-text")).to_have_text(["apricot", "banana"])
    # The page holds a widget's next change back until the kernel answered the one before
    # (ipywidgets' own throttle), so a cell run at once may be answered before the second pick.
    eventually(lambda: notebook.kernel_value("fruits.value"), "['apricot', 'banana']")

    # A line of code stands on the middle line of its copy button.
    copy = output.locator(".zandoro-copy-button")
    assert abs(middle(output.locator("pre")) - middle(copy)) <= 1.0

    # The toggle-row buttons: an outlined one in the brand colour, a stressed primary one.
    outline = output.locator(".zandoro-button-secondary-outline")
    show_ui = output.locator(".zandoro-show-ui-button")
    tab, other_tab = output.locator(".zandoro-active-tab"), output.locator(".zandoro-tab:not(.zandoro-active-tab)")
    for theme in ("JupyterLab Light", "JupyterLab Dark"):
        notebook.command("apputils:change-theme", {"theme": theme})
        page.wait_for_function("t => document.body.dataset.jpThemeName === t", arg=theme)
        brand = theme_colour(page, "--jp-brand-color1")
        expect(outline).to_have_css("border-top-color", brand)
        expect(outline).to_have_css("color", brand)
        expect(outline).to_have_css("background-color", "rgba(0, 0, 0, 0)")
        expect(show_ui).to_have_css("font-weight", "600")
        # The selected tab: a brand-coloured line on top and a face of its own.
        assert brand.replace(" ", "") in tab.evaluate("e => getComputedStyle(e).boxShadow").replace(" ", "")
        assert tab.evaluate("e => getComputedStyle(e).fontWeight") == "600"
        assert other_tab.evaluate("e => getComputedStyle(e).boxShadow") == "none"

        # "Copied!" on the hovered primary button reads well.
        copy.hover()
        copy.evaluate("e => e.textContent = 'Copied!'")  # the kernel's confirmation text, held
        copy.evaluate("e => Promise.all(e.getAnimations().map(a => a.finished))")  # the colour transition
        colours = copy.evaluate("e => [getComputedStyle(e).color, getComputedStyle(e).backgroundColor]")
        assert contrast(rgb(colours[0]), rgb(colours[1])) >= 4.5, (theme, colours)
        page.mouse.move(0, 0)
    notebook.command("apputils:change-theme", {"theme": "JupyterLab Light"})
    notebook.assert_no_widget_errors()
