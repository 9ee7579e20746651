"""Helpers of the column summary tests: walking widget trees, reading styled tables,
and stand-ins for the views of other parts of the analysis module."""

import re
import threading
import warnings

import ipywidgets
import pytest

import relation_support
from conftest import wait_until  # noqa: F401 - the tests of the summaries import it from here
import zandoro.lumaro.corpus as corpus


class NamedManager:
    """A data-frame manager as function hints use it: the current frame's name."""

    def __init__(self, name="df"):
        self.name = name
        self.asked = 0

    def get_current_df_name(self):
        self.asked += 1
        return self.name


def walk(widget):
    """The widget and every widget below it, depth first."""
    yield widget
    for child in getattr(widget, "children", ()) or ():
        yield from walk(child)


def of_type(widget, cls):
    return [w for w in walk(widget) if isinstance(w, cls)]


def texts(widget):
    """The values of every HTML widget in the tree, in order."""
    return [w.value for w in of_type(widget, ipywidgets.HTML)]


def outlet_of(view):
    """The outlet box an outlet view filled: the single child of the decorator's view."""
    (outlet,) = view.children
    return outlet


class Recorder(relation_support.Recorder):
    """A stand-in view: records each call and returns a marker widget naming itself."""

    def widget(self):
        return ipywidgets.HTML(f"[{self.name}]")


LATER_VIEWS = ("preview", "qgrid_widget", "compare", "bivariate_plot", "predictors", "plot", "RowsSampler",
               "UnivariateTimeseriesPlot", "InteractiveHistogram", "overview_with_preview")


@pytest.fixture
def views(monkeypatch):
    """Recorders in place of the views the summary shows from other parts of the module."""
    recorders = {name: Recorder(name) for name in LATER_VIEWS}
    for name, recorder in recorders.items():
        monkeypatch.setattr(corpus, name, recorder, raising=False)
    return recorders


@pytest.fixture
def styled(monkeypatch):
    """The styled tables the views show, in the order they were made into widgets."""
    made = []

    def as_widget(styler):
        made.append(styler)
        return ipywidgets.HTML(rendered(styler))

    monkeypatch.setattr(corpus, "return_styled_df_as_widget", as_widget)
    return made


# ---------------------------------------------------------------- styled tables

_BLOCK = re.compile(r"([^{}]+)\{([^{}]*)\}")


def rendered(styler):
    """The table's HTML (pandas warns while it draws bars over equal or missing values)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return styler.to_html()


def cell_styles(styler, row, column):
    """The CSS declarations (property, value) of one data cell of a styled table, in order."""
    html = rendered(styler)
    style = html[html.index("<style"):html.index("</style>")]
    uuid = re.search(r'id="T_([0-9a-f_]+?)_row', html).group(1)
    cell = f"#T_{uuid}_row{row}_col{column}"
    declarations = []
    for selectors, body in _BLOCK.findall(style.split(">", 1)[1]):
        if cell in [s.strip() for s in selectors.split(",")]:
            for line in body.split(";"):
                if ":" in line:
                    name, value = line.split(":", 1)
                    declarations.append((name.strip(), value.strip()))
    return declarations


def bar_width(styler, row, column):
    """The width in percent of the in-cell bar of a cell, or None without a bar."""
    for name, value in cell_styles(styler, row, column):
        if name == "background" and "linear-gradient" in value:
            return float(re.search(r"(#[0-9A-Fa-f]{6})\)? ([\d.]+)%, transparent", value).group(2))
    return None


def bar_colour(styler, row, column):
    """The colour of the in-cell bar of a cell (as the style sheet names it), or None."""
    for name, value in cell_styles(styler, row, column):
        if name == "background" and "linear-gradient" in value:
            return re.search(r"(var\(--[\w-]+, [^)]*\)|#[0-9A-Fa-f]{6}) [\d.]+%", value).group(1)
    return None


def background_color(styler, row, column):
    """The last background-color a cell gets."""
    colors = [value for name, value in cell_styles(styler, row, column) if name == "background-color"]
    return colors[-1] if colors else None


def shown_cells(styler):
    """The displayed texts of the body cells of a styled table, row by row."""
    html = rendered(styler)
    rows = re.findall(r"<tr>(.*?)</tr>", html, flags=re.S)
    out = []
    for row in rows:
        cells = re.findall(r'<td[^>]*class="data[^"]*"[^>]*>(.*?)</td>', row, flags=re.S)
        if cells:
            out.append([cell.strip() for cell in cells])
    return out


def header_cells(styler):
    html = rendered(styler)
    return [cell.strip() for cell in re.findall(r'<th[^>]*class="col_heading[^"]*"[^>]*>(.*?)</th>', html, flags=re.S)]


class Gate:
    """Blocks a stand-in until the test releases it."""

    def __init__(self):
        self.event = threading.Event()

    def wait(self):
        assert self.event.wait(15)

    def release(self):
        self.event.set()
