"""The column summary in the dark theme, in JupyterLab and Notebook 7: every text of
its tables (headings, labels, values, value counts) and of its figures' axes reads
against what lies behind it (a contrast of at least 4.5:1, from the computed colours),
whether the view was drawn before the theme changed or after; and back in the light
theme too. The headings of the summary's tables stand over their values."""

import pytest
from playwright.sync_api import TimeoutError as PlaywrightTimeout
from playwright.sync_api import expect

from view_helpers import DRAWN, UNREADABLE, both_themes_on_failure, set_theme, tab

FRAME = """\
import numpy as np
import pandas as pd
import zandoro.lumaro.corpus as corpus

class Manager:
    def get_current_df_name(self):
        return "df"

rng = np.random.default_rng(0)
df = pd.DataFrame({"temp_max": rng.normal(20, 5, 400), "city": rng.choice(["Oslo", "Rome", "Lima"], 400)})
df.loc[::20, "temp_max"] = np.nan  # a missing share: the red and green cell of the small summary
"""
SUMMARY = "corpus.column_summary(df, 'temp_max', framekeeper=Manager())"


def expect_readable(view, figures=0):
    """Waits until every text of ``view`` reads well (the kernel gives a figure the
    template of a new theme a moment after the page changed), then checks it; ``view``
    holds at least ``figures`` figures whose axis texts are checked too."""
    try:
        view.page.wait_for_function(
            f"([root, figures]) => {{ const r = ({UNREADABLE})(root);"
            " return r.unreadable.length === 0 && r.figureTexts >= figures; }",
            arg=[view.element_handle(), figures * 3], timeout=20_000)
    except PlaywrightTimeout:
        pass
    found = view.evaluate(UNREADABLE)
    assert found["texts"] > 10 and found["figureTexts"] >= figures * 3, found
    assert not found["unreadable"], "texts below a contrast of 4.5:1:\n" + "\n".join(map(str, found["unreadable"]))


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_the_column_summary_reads_well_in_the_dark_theme(notebook, request):
    notebook.run_cell(FRAME)
    drawn_light = notebook.run_cell(SUMMARY)
    first = drawn_light.locator(".jp-OutputArea-output").first
    expect(first.locator(".js-plotly-plot .xtick").first).to_be_visible(**DRAWN)
    expect(first.locator("td", has_text="Median")).to_be_visible()

    with both_themes_on_failure(notebook, first, request):
        # Drawn in the light theme, then the theme changes: tables and figure follow.
        set_theme(notebook, "JupyterLab Dark")
        expect_readable(first, figures=1)

        # A tab drawn in the dark theme: the value counts of the column.
        tab(drawn_light, "Categoric overview").click()
        expect(first.locator("th", has_text="values of column")).to_be_visible()
        expect_readable(first)

        # A new summary, drawn while the theme is dark.
        drawn_dark = notebook.run_cell(SUMMARY).locator(".jp-OutputArea-output").first
        expect(drawn_dark.locator(".js-plotly-plot .xtick").first).to_be_visible(**DRAWN)
        expect_readable(drawn_dark, figures=1)

        # And back: the light theme reads as well.
        set_theme(notebook, "JupyterLab Light")
        expect_readable(drawn_dark, figures=1)
    notebook.assert_no_widget_errors()


# The heading and the value cells of every column of the styled tables in a view:
# [table, heading, [(heading's text box, value's text box) per value cell]].
HEADINGS_AND_VALUES = """(root) => {
    const box = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const r = range.getBoundingClientRect();
        return {left: r.left, right: r.right, width: r.width};
    };
    const found = [];
    root.querySelectorAll('.zandoro-styled-table table').forEach((table, t) => {
        for (const heading of table.querySelectorAll('thead th.col_heading')) {
            const column = [...heading.classList].find((c) => /^col\\d+$/.test(c));
            if (!heading.textContent.trim() || !column) continue;
            const values = [...table.querySelectorAll(`tbody td.${column}`)].filter((td) => td.textContent.trim());
            found.push([t, heading.textContent.trim(), values.map((td) => [box(heading), box(td)])]);
        }
    });
    return found;
}"""


def test_the_headings_of_the_summary_tables_stand_over_their_values(notebook, request):
    notebook.run_cell(FRAME)
    view = notebook.run_cell(SUMMARY).locator(".jp-OutputArea-output").first
    expect(view.locator("th", has_text="Missing values")).to_be_visible()
    expect(view.locator("th", has_text="Value counts")).to_be_visible()
    with both_themes_on_failure(notebook, view, request):
        columns = view.evaluate(HEADINGS_AND_VALUES)
        # Pandas dtype, Valid, Uniques, Missing values; Statistics; Value counts.
        assert [name for _table, name, _pairs in columns] == [
            "Pandas dtype", "Valid", "Uniques", "Missing values", "Statistics", "Value counts"]
        for table, name, pairs in columns:
            assert pairs, f"no value under {name!r}"
            for heading, value in pairs:
                # Both at the right edge of their column (numbers, and the dtype beside them).
                assert abs(heading["right"] - value["right"]) <= 1.5, (table, name, heading, value)
    notebook.assert_no_widget_errors()
