"""The condition rows of "Filter rows" and "Set values" in the main window's side
window: the column box shows a chosen column name whole (temp_max is not "te…"),
up to a limit beyond which the name is shortened and whole in its tooltip; the
boxes of a row wrap onto further lines and none runs past the window's edge."""

import pytest
from playwright.sync_api import expect

from view_helpers import both_themes_on_failure
from wrangler_forms import MainWindow, chosen, close_list, pick

LONG = "average_temperature_of_the_whole_day_in_degrees_celsius"
FRAME = f"""\
import pandas as pd
df = pd.DataFrame({{"temp_max": [21.5, 18.0, 25.5], "temp_min": [9.0, 7.5, 12.0],
                   "city": ["Oslo", "Rome", "Lima"], {LONG!r}: [15.0, 12.5, 18.5]}})
"""
LIMIT = 260  # px, the widest a column box grows

# The boxes of the form that stand out of its side window's content, as
# [class of the box, its right edge, the window's content's right edge].
OUT_OF_THE_WINDOW = """(side) => {
    const edge = side.getBoundingClientRect().right - parseFloat(getComputedStyle(side).paddingRight);
    const boxes = side.querySelectorAll(
        '.zandoro-condition-row .zandoro-choicebox, .zandoro-condition-row input,'
        + ' .zandoro-set-values-value .zandoro-choicebox, .zandoro-set-values-value input');
    return [...boxes].filter((b) => b.getClientRects().length)
        .map((b) => [b.className, b.getBoundingClientRect().right, edge])
        .filter(([, right, edge]) => right > edge + 0.5);
}"""


def shown_whole(box):
    """Whether the chosen entry of ``box`` shows its text whole (not shortened with "…")."""
    item = box.locator(".ts-control .item")
    return item.evaluate("e => e.clientWidth > 0 && e.scrollWidth <= e.clientWidth")


@pytest.mark.parametrize("query, entry, title", [
    ("where", "Filter rows", "Filter rows"),
    ("set values", "Set values", "Set values by conditions"),
])
def test_condition_rows_show_whole_column_names_and_wrap(notebook, request, query, entry, title):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    side = window.open_form(query, entry, title)
    close_list(page)
    columns = side.locator(".zandoro-filter-column-cypress-id")

    with both_themes_on_failure(notebook, side, request):
        # Two names that differ at their end only, each shown whole.
        for name in ("temp_max", "temp_min"):
            pick(page, columns.nth(0), name)
            window.settle()
            expect(chosen(columns.nth(0))).to_have_text(name)
            width = columns.nth(0).bounding_box()["width"]
            assert shown_whole(columns.nth(0)), f"{name!r} is cut in a box {width} px wide"
        expect(side.locator(".zandoro-filter-value-cypress-id input")).to_be_visible()
        assert side.evaluate(OUT_OF_THE_WINDOW) == []

        # A second row, on a name longer than the limit: shortened, whole in the tooltip.
        side.get_by_role("button", name="add condition").click()
        expect(columns).to_have_count(2)
        pick(page, columns.nth(1), LONG)
        window.settle()
        assert columns.nth(1).bounding_box()["width"] <= LIMIT + 1
        assert not shown_whole(columns.nth(1))
        expect(side.locator(".zandoro-choicebox-item", has_text=LONG)).to_have_attribute("title", LONG)
        # Every row's boxes stay inside the window, on as many lines as they need.
        assert side.evaluate(OUT_OF_THE_WINDOW) == []
        rows = side.locator(".zandoro-condition-row")
        expect(rows).to_have_count(2)
        for i in range(2):
            boxes = rows.nth(i).locator(":scope > *")
            assert boxes.count() == 3  # column, condition, value
            tops = {round(boxes.nth(b).bounding_box()["y"]) for b in range(3)}
            assert len(tops) >= 2, "the row's boxes share one line they do not fit on"
    notebook.assert_no_widget_errors()
