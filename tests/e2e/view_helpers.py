"""Helpers shared by the browser tests of the analysis views and of the widgets that
talk back to the kernel.

Kernel code (prepend it to a cell's code):

- ``STAND_IN`` defines ``stand_in(**objects)``, which sets each name on the analysis
  module ``corpus`` unless the installed module has it already. Views built beside
  the one under test get a small stand-in that does what they promise.
- ``ANALYSIS_STAND_INS`` (it includes ``STAND_IN``) sets the stand-ins the relation,
  class and score views need (the column summary, the overview's row sampler, the
  column-class predicates) and defines ``figures(widget)``, the plotly
  ``FigureWidget``s inside a widget tree, depth first.

Browser side: ``DRAWN`` (keyword arguments of an expectation that waits for plotly,
which draws slowly on a busy machine), ``expect_no_error_output(cell)``,
``tab(cell, title)``, ``glimpse_row(cell, column)`` and ``eventually(read, expected)``
(of waiting.py).

Themes: ``UNREADABLE`` is a script that, run on an element, lists the texts in it
that do not read against what lies behind them (a contrast below 4.5:1).
``set_theme(notebook, theme)`` switches JupyterLab (or Notebook 7) to one of
``THEMES`` and waits until the page wears it; ``both_themes_on_failure(notebook, view,
request)`` is a block that, when it fails, keeps screenshots of ``view`` in the light and
the dark theme (``test-results/<test>-light[-gwN].png`` and ``-dark``, named in the
failure). A test that changes the theme leaves the page in the light theme: the choice
is a user setting, which the next test on the same server would inherit.
"""

import contextlib
import re

from playwright.sync_api import expect

from conftest import RESULTS, SUFFIX
from waiting import eventually  # noqa: F401 - the views' tests take it from here

STAND_IN = """\
import zandoro.lumaro.corpus as corpus

def stand_in(**objects):
    for name, value in objects.items():
        if not hasattr(corpus, name):
            setattr(corpus, name, value)

"""

ANALYSIS_STAND_INS = STAND_IN + """\
import ipywidgets
import pandas as pd
import plotly.graph_objects as go

stand_in(
    category_count=lambda series, **kwargs: series.value_counts().count(),
    is_numeric=lambda series, **kwargs: series.dtype.kind in "if",
    is_dtype_datetime=lambda series, **kwargs: pd.api.types.is_datetime64_any_dtype(series),
    columns_do_not_exist=lambda df, columns: not set(columns) <= set(df.columns),
    RowsSampler=lambda df=None, max_rows=None, on_render=None, **kwargs: ipywidgets.VBox([on_render(df)]),
    _column_summary=lambda df, column, **kwargs: ipywidgets.HTML(f"summary of {column}"),
)

def figures(widget):
    found = [widget] if isinstance(widget, go.FigureWidget) else []
    for child in getattr(widget, "children", ()):
        found += figures(child)
    return found

"""

# Figures are drawn by the browser after the kernel sends them; on a busy machine that
# takes longer than the default wait of an expectation.
DRAWN = {"timeout": 30_000}


def expect_no_error_output(cell):
    """The cell printed nothing to stderr (a traceback, a warning)."""
    expect(cell.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']")).to_have_count(0)


def tab(cell, title):
    """The tab of a tab bar in the cell's output whose title is exactly ``title``."""
    return cell.locator(".lm-TabBar-tab", has_text=re.compile(f"^{re.escape(title)}$"))


def glimpse_row(cell, column):
    """The glimpse's row of ``column``."""
    return cell.locator(".zandoro-glimpse-row", has=cell.page.locator(".zandoro-glimpse-name", has_text=column))


THEMES = ("JupyterLab Light", "JupyterLab Dark")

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



def set_theme(notebook, theme):
    """Switches the application to ``theme`` and waits until the page wears it."""
    notebook.command("apputils:change-theme", {"theme": theme})
    notebook.page.wait_for_function("t => document.body.dataset.jpThemeName === t", arg=theme)


@contextlib.contextmanager
def both_themes_on_failure(notebook, view, request):
    """Runs the block; when it fails, screenshots of ``view`` in both themes are kept
    and named in the failure. The page is in the light theme afterwards."""
    try:
        yield
    except Exception as failure:
        test = request.node.nodeid.rsplit("/", 1)[-1].replace(".py::", "__")
        name = re.sub(r"[^\w.-]+", "_", test).strip("_")
        kept = []
        for theme in ("JupyterLab Dark", "JupyterLab Light"):  # the light one last, to stay in
            path = RESULTS / f"{name}-{theme.split()[-1].lower()}{SUFFIX}.png"
            try:
                set_theme(notebook, theme)
                RESULTS.mkdir(exist_ok=True)
                view.screenshot(path=str(path))
                kept.append(str(path))
            except Exception as exc:  # the page may be gone; the failure itself matters more
                kept.append(f"{theme}: no screenshot ({exc})")
        failure.add_note("screenshots of both themes: " + ", ".join(kept))
        raise
    set_theme(notebook, "JupyterLab Light")


# A window with two views, the second of which fails on a click: its error panel,
# back and close buttons (HTML in the first title, and in the error's text, which
# must show as text).
WINDOW_WITH_TWO_VIEWS = """\
import ipywidgets
from zandoro.helper import WindowWithLoaderAndErrorModal, show_loader_and_maybe_error_modal
from zandoro.widgets import Button

class View:
    def __init__(self, outlet):
        self.outlet = outlet
    def get_exception_message(self, exception):
        return None
    def get_final_code(self):
        return "df.explode('<col>')"
    @show_loader_and_maybe_error_modal
    def fail(self):
        raise ValueError("bad <b>value</b>")

window = WindowWithLoaderAndErrorModal()
first, second = View(window), View(window)
window.show_view(first)
window.set_title("First <i>view</i>")
window.set_content(ipywidgets.Label("content of the first view"))
window.push_view(second)
window.set_title("Second view")
window.set_content(Button(description="Fail", css_classes=["fail-button"], on_click=lambda b: second.fail()))
window.show()
window
"""
