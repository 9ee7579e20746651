"""The column summary in the dark theme, in JupyterLab and Notebook 7: every text of
its tables (headings, labels, values, value counts) and of its figures' axes reads
against what lies behind it (a contrast of at least 4.5:1, from the computed colours),
whether the view was drawn before the theme changed or after; and back in the light
theme too. The headings of the summary's tables stand over their values."""

import pytest
from playwright.sync_api import TimeoutError as PlaywrightTimeout
from playwright.sync_api import expect

from view_helpers import DRAWN, both_themes_on_failure, set_theme, tab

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

# Every text of a view that is hard to read: [what, text, contrast, colours]. A text
# is an element's own text (HTML) or a plotly axis text (tick labels, axis titles,
# legend); what lies behind it is the first background up its ancestors that is
# not transparent, and every colour of a gradient on the way (the in-cell bars).
UNREADABLE = """(root) => {
    const probe = document.createElement('div');
    document.body.appendChild(probe);
    const rgba = (colour) => {
        probe.style.color = '';
        probe.style.color = colour;
        const c = getComputedStyle(probe).color;
        const n = (c.match(/[\\d.]+(e-?\\d+)?/g) || []).map(Number);
        if (c.startsWith('color(')) {
            return [n[0] * 255, n[1] * 255, n[2] * 255, n.length > 3 ? n[3] : 1];
        }
        return [n[0], n[1], n[2], n.length > 3 ? n[3] : 1];
    };
    const over = (top, bottom) => top.slice(0, 3).map((v, i) => v * top[3] + bottom[i] * (1 - top[3])).concat([1]);
    const luminance = (c) => {
        const [r, g, b] = c.slice(0, 3).map((v) => {
            v /= 255;
            return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => {
        const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (hi + 0.05) / (lo + 0.05);
    };
    // The colour functions of a background image, outermost first.
    const stops = (image) => {
        const found = [];
        const re = /(rgba?|color|color-mix|hsla?|hwb|lab|lch|oklab|oklch)\\(/g;
        let m;
        while ((m = re.exec(image)) !== null) {
            let depth = 0, end = m.index + m[0].length - 1;
            for (; end < image.length; end++) {
                if (image[end] === '(') depth++;
                if (image[end] === ')' && --depth === 0) break;
            }
            found.push(image.slice(m.index, end + 1));
            re.lastIndex = end + 1;
        }
        return found;
    };
    const behind = (el) => {
        const layers = [];
        for (let e = el; e; e = e.parentElement) {
            const style = getComputedStyle(e);
            for (const stop of stops(style.backgroundImage)) layers.push(rgba(stop));
            const colour = rgba(style.backgroundColor);
            if (colour[3] > 0) {
                const base = over(colour, [255, 255, 255, 1]);
                return [base, ...layers.filter((c) => c[3] > 0).map((c) => over(c, base))];
            }
        }
        return [[255, 255, 255, 1]];
    };
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const texts = [];
    for (const el of root.querySelectorAll('*')) {
        if (el.closest('.js-plotly-plot, style, script') || !shown(el)) continue;
        const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
        if (own) texts.push(['text', el, own, getComputedStyle(el).color]);
    }
    const axes = '[class*="tick"] > text, text[class*="title"], text.legendtext';
    for (const el of root.querySelectorAll(`.js-plotly-plot :is(${axes})`)) {
        const own = el.textContent.trim();
        if (own && shown(el)) texts.push(['figure', el, own, getComputedStyle(el).fill]);
    }
    const unreadable = [];
    for (const [what, el, text, colour] of texts) {
        for (const background of behind(el)) {
            const foreground = over(rgba(colour), background);
            const ratio = contrast(foreground, background);
            if (ratio < 4.5) {
                unreadable.push([what, text.slice(0, 40), Math.round(ratio * 100) / 100,
                                 `${colour} on rgb(${background.slice(0, 3).map(Math.round).join(', ')})`]);
                break;
            }
        }
    }
    probe.remove();
    return {texts: texts.length, figureTexts: texts.filter((t) => t[0] === 'figure').length, unreadable};
}"""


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
