"""The analysis views' plotly figures in JupyterLab and Notebook 7: no figure's
state brings plotly's browser module along (plotly's own figure widget does); the
page loads the copy the zandoro extension serves, once for all its figures, and
starts loading it while idle once the page uses zandoro, when the kernel's plotly
module is the copy's, and says once in the console which module the figures use
(the extension's copy or the kernel's). A page that cannot load
the copy asks the kernel, which sends the module: the figure is drawn all the
same. A figure whose module comes late, after the widget runtime's deadline for a
model's code, still gets every update the kernel sends."""

import base64
import re

import pytest
from playwright.sync_api import expect

from view_helpers import DRAWN
from waiting import eventually

import zandoro
from zandoro.helper import figures

# What the page loads once, as it starts: each test watches a page that loads anew.
pytestmark = pytest.mark.fresh_page

FRAME = """\
import numpy as np, pandas as pd
import plotly.graph_objects as go
import zandoro as zdo
from zandoro.helper import figures
rng = np.random.default_rng(0)
df = pd.DataFrame({"x": rng.normal(size=500), "n": rng.integers(0, 9, 500)})
"""


def module_sample():
    """A run of plotly's module that JSON leaves as it is (no quote, backslash or
    other character it would escape): a message that carries the module holds it."""
    text = figures.plotly_module_path().read_text(encoding="utf-8")
    return re.search(r"[A-Za-z0-9_$.,;:=(){}\[\]+*/ -]{200}", text).group().encode()


class Received:
    """The websocket frames the page receives (the kernel's messages)."""

    def __init__(self, page):
        self.frames = []
        client = page.context.new_cdp_session(page)
        client.send("Network.enable")
        client.on("Network.webSocketFrameReceived", self._add)

    def _add(self, event):
        response = event["response"]
        data = response["payloadData"]
        self.frames.append(base64.b64decode(data) if response.get("opcode") == 2 else data.encode())

    def carry(self, sample):
        return any(sample in frame for frame in self.frames)


def painted(notebook, code):
    """Runs ``code`` and waits until the first figure of its output is drawn."""
    cell = notebook.run_cell(code)
    figure = cell.locator(".jp-OutputArea-output .js-plotly-plot").first
    expect(figure.locator(".main-svg").first).to_be_visible(**DRAWN)
    return figure


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_figures_load_plotlys_module_from_the_extension_once_per_page(notebook):
    sample = module_sample()
    received = Received(notebook.page)
    loads = []
    notebook.page.on("request", lambda r: loads.append(r.url) if "/zandoro/static/plotly-widget-" in r.url else None)
    notebook.run_cell(FRAME)

    painted(notebook, "zdo.plot(df, 'x')")
    painted(notebook, "zdo.plot(df, 'n')")
    assert not received.carry(sample)
    assert len(loads) == 1, loads

    # The check sees the module where it is: plotly's own figure widget carries it.
    painted(notebook, "go.FigureWidget(data=[go.Bar(y=[1, 3, 2])])")
    assert received.carry(sample)
    notebook.assert_no_widget_errors()


def test_a_page_without_the_copy_gets_plotlys_module_from_the_kernel_once(notebook):
    sample = module_sample()
    received = Received(notebook.page)
    notebook.run_cell(FRAME + "figures.FigureWidget._esm = figures.loader("
                              "'zandoro/static/plotly-widget-missing.js', 'missing')")
    bars = painted(notebook, "figures.figure_widget(data=[go.Bar(y=[1, 3, 2])])").locator(".barlayer .point")
    expect(bars).to_have_count(3, **DRAWN)
    assert sum(sample in frame for frame in received.frames) == 1
    bars = painted(notebook, "figures.figure_widget(data=[go.Bar(y=[2, 1])])").locator(".barlayer .point")
    expect(bars).to_have_count(2, **DRAWN)
    assert sum(sample in frame for frame in received.frames) == 1  # the page has it
    notebook.assert_no_widget_errors()


PLOTLY_MODULE = "**/zandoro/static/plotly-widget-*.js"


def test_the_page_starts_loading_plotlys_module_once_zandoro_is_in_use(notebook):
    loads = []
    notebook.page.on("request", lambda r: loads.append(r.url) if "/zandoro/static/plotly-widget-" in r.url else None)
    notebook.run_cell("import ipywidgets\nipywidgets.IntSlider()")
    notebook.page.evaluate(IDLE)
    assert loads == []  # JupyterLab's start and other widgets leave it alone

    with notebook.page.expect_request(PLOTLY_MODULE):
        notebook.run_cell("import zandoro")  # no figure yet
    painted(notebook, FRAME + "zdo.plot(df, 'x')")
    assert len(loads) == 1, loads
    notebook.assert_no_widget_errors()


# Theme watches of a kernel whose plotly has another module than the one the
# extension ships (made without the package's import, which makes the real one).
FOREIGN_WATCHES = """\
import ipywidgets
from traitlets import Unicode

class Watch(ipywidgets.Widget):
    _model_name = Unicode("ZdoThemeWatchModel").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode({version!r}).tag(sync=True)
    plotly_module = Unicode("0123456789abcdef").tag(sync=True)

watches = [Watch(), Watch()]
"""
KERNELS_MODULE = "zandoro: the kernel's plotly module (0123456789abcdef) is not the one this extension ships"
EXTENSIONS_COPY = "zandoro: figures load plotly's module from this extension's copy"


def said(page, text):
    """How many of the page's console messages hold ``text``."""
    return sum(text in message for message in page.console_messages_seen)


def test_the_page_loads_the_copy_only_for_the_kernels_module_and_says_once_which_it_uses(notebook):
    page = notebook.page
    loads = []
    page.on("request", lambda r: loads.append(r.url) if "/zandoro/static/plotly-widget-" in r.url else None)
    notebook.run_cell(FOREIGN_WATCHES.format(version=zandoro.__widgets_version__))
    eventually(lambda: said(page, KERNELS_MODULE), 1, what="the console's word on the kernel's module")
    page.evaluate(IDLE)
    assert loads == []  # the copy would be of no use to this kernel's figures

    with page.expect_request(PLOTLY_MODULE):
        notebook.run_cell("import zandoro")  # the kernel's real watch: its module is the copy's
    eventually(lambda: said(page, EXTENSIONS_COPY), 1, what="the console's word on the extension's copy")
    notebook.run_cell("watches.append(Watch())\nfrom zandoro.helper.figuretheme import ThemeWatch\n"
                      "watches.append(ThemeWatch(plotly_module=watches[0].plotly_module))")
    page.evaluate(IDLE)
    assert (said(page, KERNELS_MODULE), said(page, EXTENSIONS_COPY), len(loads)) == (1, 1, 1)
    notebook.assert_no_widget_errors()


# Two idle periods of the page: what was waiting for idle time has run.
IDLE = "() => new Promise((done) => requestIdleCallback(() => requestIdleCallback(done)))"

# Keeps every deadline the page's code arms with AbortSignal.timeout (the widget
# runtime gives a model's code one to be ready), so that a test can wait for them.
DEADLINES = """() => {
  window.zandoroTestDeadlines = [];
  const timeout = AbortSignal.timeout.bind(AbortSignal);
  AbortSignal.timeout = (ms) => {
    const signal = timeout(ms);
    window.zandoroTestDeadlines.push(signal);
    return signal;
  };
}"""
PASSED = "() => window.zandoroTestDeadlines.length > 0 && window.zandoroTestDeadlines.every((s) => s.aborted)"


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_a_figure_whose_module_comes_after_the_deadline_gets_every_update(notebook):
    page = notebook.page
    held = []
    page.route(PLOTLY_MODULE, lambda route: held.append(route))  # answered when the test says
    page.evaluate(DEADLINES)
    cell = notebook.run_cell(FRAME + "figure = figures.figure_widget(data=[go.Bar(y=[1, 3, 2])])\nfigure")
    page.wait_for_function(PASSED, timeout=60_000)  # the figure's code was not ready in time
    notebook.run_cell("figure.layout.title = 'while loading'")
    assert held, "the page did not ask for plotly's module"
    for route in held:
        route.continue_()

    figure = cell.locator(".jp-OutputArea-output .js-plotly-plot")
    expect(figure.locator(".gtitle")).to_have_text("while loading", **DRAWN)
    expect(figure.locator(".barlayer .point")).to_have_count(3, **DRAWN)
    notebook.run_cell("figure.data[0].y = [4, 1, 2, 3]\nfigure.layout.title = 'after loading'")
    expect(figure.locator(".barlayer .point")).to_have_count(4, **DRAWN)
    expect(figure.locator(".gtitle")).to_have_text("after loading", **DRAWN)
    notebook.assert_no_widget_errors()
