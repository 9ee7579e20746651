"""The figures of the analysis views carry a few lines that load plotly's browser
module from the copy the JupyterLab extension serves, not the module itself; a
kernel whose plotly has no copy there, or whose page asks for the module, sends
plotly's own."""

import hashlib
import json
import sys
from pathlib import Path

import plotly.graph_objects as go
import pytest

from conftest import browser_message
from zandoro.helper import figures

INSTALLED = Path(sys.prefix) / "share" / "jupyter" / "labextensions" / "zandoro"


@pytest.fixture
def plotly_module():
    return figures.plotly_module_path().read_text(encoding="utf-8")


@pytest.fixture
def class_module(monkeypatch):
    """Whatever a test makes the figure class carry is undone after it."""
    monkeypatch.setattr(figures.FigureWidget, "_esm", figures.FigureWidget._esm)


@pytest.mark.skipif(not INSTALLED.exists(), reason="installed without the front end")
def test_figures_carry_the_loader_of_the_extensions_copy_of_plotlys_module(plotly_module):
    served = figures.served_module_file()
    assert served is not None, "the installed extension has no copy of the installed plotly's module"
    assert (INSTALLED.parent / served).read_text(encoding="utf-8") == plotly_module  # byte for byte

    figure = figures.figure_widget(data=[go.Bar(y=[1, 3, 2])])
    state = figure.get_state()  # what the browser receives
    assert state["_esm"] == figures.loader(served) and json.dumps(served) in state["_esm"]
    assert len(json.dumps(state)) < 10_000 < len(plotly_module)
    assert len(go.FigureWidget().get_state()["_esm"]) == len(plotly_module)  # plotly's own carry it


@pytest.mark.parametrize("copy_name, found", [
    ("the module's digest", True),
    ("another digest", False),
    (None, False),
], ids=["a copy of the module", "a copy of another module", "no copy"])
def test_the_served_copy_is_found_by_the_digest_of_the_kernels_module(tmp_path, monkeypatch, copy_name, found):
    module = tmp_path / "widgetbundle.js"
    module.write_text("export default () => ({ render() {} });\n")
    digest = {"the module's digest": hashlib.sha256(module.read_bytes()).hexdigest()[:16],
              "another digest": "0123456789abcdef"}.get(copy_name)
    labextensions = tmp_path / "data" / "labextensions"
    (labextensions / "zandoro" / "static").mkdir(parents=True)
    if digest:
        (labextensions / "zandoro" / "static" / f"plotly-widget-{digest}.js").write_text(module.read_text())
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path / "data"))
    expected = f"zandoro/static/plotly-widget-{digest}.js" if found else None
    assert figures.served_module_file(module) == expected


def test_a_page_that_asks_gets_plotlys_module_and_so_do_the_later_figures(class_module, plotly_module):
    figures.FigureWidget._esm = figures.loader("zandoro/static/plotly-widget-0000000000000000.js")
    asking, other = figures.figure_widget(), figures.figure_widget()
    loader = asking._esm
    browser_message(asking, {"type": "something else"})
    assert asking._esm == loader
    browser_message(asking, {"type": figures.MODULE_WANTED})
    assert asking._esm == plotly_module
    assert other._esm == loader  # a figure whose page loaded the copy keeps its loader
    assert figures.figure_widget()._esm == plotly_module


def test_without_a_copy_figures_carry_plotlys_module(monkeypatch, plotly_module):
    monkeypatch.setattr(figures, "served_module_file", lambda module=None: None)
    assert figures._first_module() == plotly_module
