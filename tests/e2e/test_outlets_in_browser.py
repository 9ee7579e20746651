"""Outlets in JupyterLab: a window with a stack of views, its back and close buttons,
the loading overlay and the error panel of a failing action, and where the overlays
and a side window sit on the page, in the light and the dark theme."""

from playwright.sync_api import expect

from view_helpers import WINDOW_WITH_TWO_VIEWS
from waiting import wait_for

# Records, in the page, the text of every loader overlay of the window that shows.
RECORD_LOADER = """element => {
    window.loaderSeen = [];
    const look = () => {
        for (const loader of element.querySelectorAll('.zandoro-loader-modal')) {
            if (loader.offsetParent !== null) window.loaderSeen.push(loader.innerText.trim());
        }
    };
    new MutationObserver(look).observe(element, {childList: true, attributes: true, characterData: true,
                                                 subtree: true});
}"""


def box(locator):
    found = locator.bounding_box()
    assert found is not None, "not displayed"
    return found


def covers(outer, inner, slack=2.0):
    """Whether the box ``inner`` fills ``outer`` (inside its border of a pixel or so)."""
    return all(abs(outer[k] - inner[k]) <= slack for k in ("x", "y", "width", "height"))


def test_views_back_close_and_the_error_panel_of_a_failing_action(notebook):
    cell = notebook.run_cell(WINDOW_WITH_TWO_VIEWS)
    window = notebook.widget(cell, ".zandoro-window.zandoro-active-window")
    heading = window.locator("h4").first
    expect(heading).to_have_text("Second view")
    back = window.locator("button.zandoro-svg-button:not(.zandoro-close-button-cypress-id)")
    expect(back).to_be_visible()

    # A failing action: the loader covers the window, then the error panel shows the
    # stack trace, with the exception's text as text (never as markup).
    loader, panel = window.locator(".zandoro-loader-modal"), window.locator(".zandoro-full-modal")
    window.evaluate(RECORD_LOADER)
    window.locator("button.fail-button").click()
    expect(panel).to_be_visible()
    # The loader shows for the action's run and a second after; a busy page may paint
    # it between two looks of a test, so the page records every text it showed.
    wait_for(lambda: notebook.page.evaluate("() => window.loaderSeen"), lambda seen: "Loading ..." in seen)
    expect(panel).to_contain_text("ValueError: bad <b>value</b>")
    expect(panel).to_contain_text("Code that produced the error:")
    expect(panel).to_contain_text("df.explode('<col>')")
    expect(panel).to_contain_text("Full stack trace:")
    expect(panel).to_contain_text("Traceback (most recent call last)")
    assert panel.locator("b").count() == 0
    expect(loader).to_be_hidden()  # one second after the panel opened
    assert covers(box(window), box(panel))
    # the panel's header is whole: its close button lies inside the panel
    panel_close = panel.locator(".zandoro-close-button-cypress-id")
    assert box(panel_close)["y"] >= box(panel)["y"]
    assert box(window)["height"] >= 300  # room for the panel

    # Closing the panel shows the view again; the window keeps its place.
    panel_close.click()
    expect(panel).to_be_hidden()
    expect(window.locator("button.fail-button")).to_be_visible()
    assert notebook.kernel_value("'zandoro-min-height-for-error-modal' in window._dom_classes") == "False"

    # Back to the first view: its title (with its markup) and content, no back button.
    back.click()
    expect(heading).to_have_text("First view")
    assert window.locator("h4 i").inner_text() == "view"
    expect(window.get_by_text("content of the first view")).to_be_visible()
    expect(back).to_have_count(0)
    assert notebook.kernel_value("window._last_viewable is first") == "True"

    # The close button hides the window.
    window.locator(".zandoro-close-button-cypress-id").first.click()
    expect(cell.locator(".zandoro-window").first).to_be_hidden()
    assert notebook.kernel_value("window.is_visible()") == "False"
    notebook.assert_no_widget_errors()


OUTLETS_SIDE_BY_SIDE = """\
import ipywidgets
from zandoro.helper import SideWindow, Window, notification

main = Window(show_header=False)
main.set_content(ipywidgets.Label("main content"))
main.show()
side = SideWindow()
side.set_title("Side")
side.set_content(ipywidgets.Label("side content"))
side.show()
ipywidgets.HBox([main, side], layout=ipywidgets.Layout(width="900px"))
"""


def colour(locator, prop="backgroundColor"):
    return locator.evaluate(f"e => getComputedStyle(e).{prop}")


def theme_colour(page, variable):
    return page.evaluate(
        """v => { const e = document.createElement('div');
                  e.style.backgroundColor = `var(${v})`; document.body.appendChild(e);
                  const c = getComputedStyle(e).backgroundColor; e.remove(); return c; }""",
        variable)


def test_side_window_stands_beside_the_content_and_overlays_follow_the_theme(notebook):
    cell = notebook.run_cell(OUTLETS_SIDE_BY_SIDE)
    main = notebook.widget(cell, ".zandoro-window:not(.zandoro-side-window)")
    side = notebook.widget(cell, ".zandoro-side-window")
    main_box, side_box = box(main), box(side)
    assert side_box["x"] >= main_box["x"] + main_box["width"]  # beside, not over it
    assert abs(side_box["y"] - main_box["y"]) <= 1
    assert 240 <= side_box["width"] <= 420

    # The side window's overlays cover the side window only.
    notebook.run_cell("side.show_loader()")
    loader = side.locator(".zandoro-loader-modal")
    expect(loader).to_be_visible()
    assert covers(box(side), box(loader))
    notebook.run_cell("side.hide_loader()\n"
                      "side.__error_modal__.set_content(notification('Column <b>age</b> is empty'))\n"
                      "side.__error_modal__.show()")
    panel = side.locator(".zandoro-full-modal")
    expect(panel).to_be_visible()
    assert covers(box(side), box(panel))

    page = notebook.page
    message = panel.locator(".zandoro-notification-error")
    for theme in ("JupyterLab Light", "JupyterLab Dark"):
        notebook.command("apputils:change-theme", {"theme": theme})
        page.wait_for_function("t => document.body.dataset.jpThemeName === t", arg=theme)
        # the panel is opaque in the theme's own colours and its text readable
        expect(panel).to_have_css("background-color", theme_colour(page, "--jp-layout-color1"))
        expect(message).to_have_css("border-left-color", theme_colour(page, "--jp-error-color1"))
        expect(message).to_have_css("color", theme_colour(page, "--jp-ui-font-color1"))
    notebook.command("apputils:change-theme", {"theme": "JupyterLab Light"})

    # Hidden outlets take no room.
    notebook.run_cell("side.hide()")
    expect(side).to_be_hidden()
    notebook.assert_no_widget_errors()
