"""The look of the main window where it fell apart: a long history keeps "Edit last
step" whole and clickable below its rows, which scroll on their own and show a long
description whole; the grid's status line reads well and the corner between its
scrollbars wears the theme; the side panel shows a checkbox's label whole and keeps
its choice boxes, borders and all, inside. Measured from geometry and computed
styles, in the light and the dark theme."""

from playwright.sync_api import expect

from view_helpers import THEMES, UNREADABLE, both_themes_on_failure, set_theme
from waiting import wait_for
from wrangler_forms import MainWindow, box_after, close_list, pick

# Live export off: the window's own look is under test, not the notebook's cells.
WINDOW = """\
import pandas as pd
from zandoro import config
from zandoro.wrangler import create_ui_for_shellshow
config.set_option("global.show_live_code_export", False)
df = pd.DataFrame({"a": [3, 1, 2], "b": [1.5, 2.25, 3.0], "c": ["x", "y", "z"]})
ui = create_ui_for_shellshow(df)
ui
"""

# New names with and without spaces: a description with a long word cannot wrap at a space.
LONG_NAMES = {
    "a": "a_name_without_a_single_space_" * 4,
    "b": " ".join(["b long words"] * 12),
    "c": "c" * 90,
}

# Seven sorts, then three renames to long names: more rows than the history shows at once.
STEPS = f"""\
from zandoro.transformations.rankorder import SortTransformer
from zandoro.transformations.relabeler import RenameColumnTransformation
fk = ui.wrangler.framekeeper
for k in range(7):
    assert SortTransformer(fk, column="ab"[k % 2]).execute()
for old, new in {LONG_NAMES!r}.items():
    assert RenameColumnTransformation(fk, column=old, new_name=new).execute()
"""

# The history panel's parts: the box, the list of the rows, each row and the button.
HISTORY = """(history) => {
    const box = (e) => { const r = e.getBoundingClientRect();
                         return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height}; };
    const list = history.querySelector('.zandoro-history-list');
    const button = [...history.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Edit last step');
    return {
        history: {scrollHeight: history.scrollHeight, clientHeight: history.clientHeight},
        list: {...box(list), scrollHeight: list.scrollHeight, clientHeight: list.clientHeight,
               inner: list.getBoundingClientRect().left + list.clientLeft + list.clientWidth},
        rows: [...list.querySelectorAll('.zandoro-history-row')].map((row) => ({
            ...box(row), text: row.textContent, scrollWidth: row.scrollWidth, clientWidth: row.clientWidth})),
        button: button ? box(button) : null,
    };
}"""


def test_a_long_history_scrolls_its_rows_above_a_whole_edit_button(notebook, request):
    window = notebook.widget(notebook.run_cell(WINDOW), ".zandoro-wrangler")
    notebook.run_cell(STEPS)
    history = window.locator(".zandoro-wrangler-history")
    rows = history.locator(".zandoro-history-row")
    expect(rows).to_have_count(10)
    expect(rows.nth(9)).to_contain_text(LONG_NAMES["c"])
    undo = window.locator(".zandoro-wrangler-undo")
    side = window.locator(".zandoro-side-window.zandoro-active-side-window")

    # After the steps the newest row is in view.
    seen = history.evaluate(HISTORY)
    last, rows_box = seen["rows"][-1], seen["list"]
    assert rows_box["top"] - 1 <= last["top"] and last["bottom"] <= rows_box["bottom"] + 1, seen

    with both_themes_on_failure(notebook, window, request):
        for theme in THEMES:
            set_theme(notebook, theme)
            edit = history.get_by_role("button", name="Edit last step")
            seen = history.evaluate(HISTORY)
            button, rows_box = seen["button"], seen["list"]

            # The button has the height of the toolbar's buttons and stands below the rows.
            assert abs(button["height"] - undo.bounding_box()["height"]) < 0.5, (theme, seen)
            assert button["top"] >= rows_box["bottom"], (theme, seen)
            # The rows scroll on their own; the history box around them does not.
            assert rows_box["scrollHeight"] > rows_box["clientHeight"] + 1, (theme, seen)
            assert seen["history"]["scrollHeight"] <= seen["history"]["clientHeight"] + 1, (theme, seen)
            # Every description shows whole: wrapped within the list, nothing cut at the right.
            for row in seen["rows"]:
                assert row["scrollWidth"] <= row["clientWidth"] and row["right"] <= rows_box["inner"] + 0.5, \
                    (theme, row)
            for old, new in LONG_NAMES.items():
                assert any(f"'{old}'" in row["text"] and new in row["text"] for row in seen["rows"]), (theme, new)

            # Scrolling the rows back to the first leaves the button where it stands.
            history.locator(".zandoro-history-list").evaluate("list => { list.scrollTop = 0; }")
            expect(rows.first).to_be_in_viewport()
            after = history.evaluate(HISTORY)["button"]
            assert abs(after["top"] - button["top"]) < 0.5 and after["height"] == button["height"], (theme, after)

            # And a click reaches it (the click waits until nothing else would take it):
            # the last step's form opens beside the grid.
            edit.click()
            expect(side.locator("h4")).to_have_text("Rename column")
            side.locator(".zandoro-close-button-cypress-id").click()
            expect(side).to_have_count(0)
    assert notebook.kernel_value("len(ui.wrangler.framekeeper.transformations)") == "10"
    notebook.assert_no_widget_errors()


# Enough rows and columns for both scrollbars of the grid.
WIDE_FRAME = """\
import numpy as np
import pandas as pd
df = pd.DataFrame(np.arange(40 * 30).reshape(40, 30), columns=[f"column_{i}" for i in range(30)])
"""


def test_the_grid_status_reads_well_and_its_scrollbar_corner_wears_the_theme(notebook, request):
    window = MainWindow(notebook, WIDE_FRAME)
    grid = window.root.locator(".zandoro-grid")
    status = grid.locator(".zandoro-grid-status")
    expect(grid.locator(".zandoro-grid-range")).to_contain_text("showing 1–")
    corner = grid.locator(".lm-DataGrid-scrollCorner")
    expect(corner).to_be_visible()
    track = grid.locator(".lm-ScrollBar-track").first
    with both_themes_on_failure(notebook, grid, request):
        for theme in THEMES:
            set_theme(notebook, theme)
            # "40 rows" and "showing 1–15": every text of the status line at 4.5:1 at least.
            # (Read once the page lays the status out again after the new theme's style sheet;
            # the range must come back then, or stay as it was.)
            found = wait_for(lambda: status.evaluate(UNREADABLE), lambda found: found["texts"] >= 2,
                             what=f"the status line's texts shown in {theme}")
            assert not found["unreadable"], (theme, found)
            # The corner has the colour of the scrollbars' track beside it.
            colour = track.evaluate("e => getComputedStyle(e).backgroundColor")
            expect(corner).to_have_css("background-color", colour)
    notebook.assert_no_widget_errors()


SIDE_FRAME = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Rome", "Lima"] * 4, "n": range(12)})
"""

# What of the side panel runs past what holds it: each checkbox's label (its text
# outside the checkbox, or the checkbox outside a box that cuts it off) and each
# choice box (outside a box that cuts it off, borders included), as [text, [what]].
OVERRUN = """(side) => {
    const past = (inner, outer) => inner.left < outer.left - 0.5 || inner.right > outer.right + 0.5;
    // The boxes between el and the side window (and the side window) that cut off what runs past them.
    const cutting = (el) => {
        const found = [];
        for (let a = el.parentElement; a; a = a.parentElement) {
            if (getComputedStyle(a).overflowX !== 'visible') {
                const r = a.getBoundingClientRect();
                found.push([a, {left: r.left + a.clientLeft, right: r.left + a.clientLeft + a.clientWidth}]);
            }
            if (a === side) break;
        }
        return found;
    };
    const cutBy = (el) => cutting(el).filter(([, r]) => past(el.getBoundingClientRect(), r))
                                     .map(([a]) => a.className);
    const labels = [...side.querySelectorAll('.widget-checkbox')].map((checkbox) => {
        const text = checkbox.querySelector('.widget-label-basic span');
        const t = text.getBoundingClientRect(), c = checkbox.getBoundingClientRect();
        const outside = past(t, c) || t.top < c.top - 0.5 || t.bottom > c.bottom + 0.5;
        return [text.textContent, [...(outside ? ['its checkbox'] : []), ...cutBy(text), ...cutBy(checkbox)]];
    });
    const boxes = [...side.querySelectorAll('.zandoro-choicebox .ts-control')].map((b) => [b.textContent, cutBy(b)]);
    return {labels, boxes};
}"""


def expect_nothing_runs_over(side, checkboxes):
    found = side.evaluate(OVERRUN)
    assert len(found["labels"]) == checkboxes and found["boxes"], found
    assert not [label for label in found["labels"] if label[1]], found["labels"]
    assert not [box for box in found["boxes"] if box[1]], found["boxes"]


def test_the_side_panel_shows_checkbox_labels_whole_and_its_choice_boxes_inside(notebook):
    window = MainWindow(notebook, SIDE_FRAME)
    page = notebook.page
    side = window.open_form("find and replace", "String manipulations")
    for manipulation in ("find and replace substring", "split string"):
        pick(page, box_after(side, "perform"), manipulation)
        expect(side.locator(".widget-checkbox")).to_have_count(1)
        expect_nothing_runs_over(side, checkboxes=1)

    side = window.open_form("one hot", "One-hot encoding", "One Hot Encode column(s)")
    close_list(page)
    expect(side.locator(".widget-checkbox")).to_have_count(2)
    expect_nothing_runs_over(side, checkboxes=2)
    # A wrapped label still ticks its box.
    checkbox = side.locator(".widget-checkbox").first
    checkbox.locator(".widget-label-basic span").click()
    expect(checkbox.locator("input")).to_be_checked()
    notebook.assert_no_widget_errors()
