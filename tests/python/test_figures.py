"""The figures of the analysis views carry a few lines that load plotly's browser
module from the copy the JupyterLab extension serves, not the module itself; when
their plotly has no copy there, or the page cannot load it, the page asks the
kernel, which sends plotly's module in a message. The loader is ready at once and
gives plotly's widget, once the module is there, every update sent meanwhile."""

import hashlib
import json
import shutil
import subprocess
import sys
from pathlib import Path

import ipywidgets
import plotly.graph_objects as go
import pytest

from conftest import browser_message
from zandoro.helper import figures
from frontend_node import unavailable as _unavailable

INSTALLED = Path(sys.prefix) / "share" / "jupyter" / "labextensions" / "zandoro"


@pytest.fixture
def plotly_module():
    return figures.plotly_module_path().read_text(encoding="utf-8")


@pytest.mark.skipif(not INSTALLED.exists(), reason="installed without the front end")
def test_figures_carry_the_loader_of_the_extensions_copy_of_plotlys_module(plotly_module):
    served = figures.served_module_file()
    assert served is not None, "the installed extension has no copy of the installed plotly's module"
    assert (INSTALLED.parent / served).read_text(encoding="utf-8") == plotly_module  # byte for byte

    figure = figures.figure_widget(data=[go.Bar(y=[1, 3, 2])])
    state = figure.get_state()  # what the browser receives
    assert state["_esm"] == figures.loader(served, figures.module_digest()) and json.dumps(served) in state["_esm"]
    assert len(json.dumps(state)) < 20_000 < len(plotly_module)  # the loader and the layout: no module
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


@pytest.fixture
def sent_with_buffers(monkeypatch):
    """What widgets send: a list of (widget, content, buffers)."""
    record = []
    monkeypatch.setattr(ipywidgets.Widget, "send",
                        lambda self, content, buffers=None: record.append((self, content, buffers)))
    return record


def test_a_page_that_asks_gets_plotlys_module_in_a_message(sent_with_buffers, plotly_module):
    asking, other = figures.figure_widget(), figures.figure_widget()
    loader = asking._esm
    browser_message(asking, {"type": "something else"})
    assert sent_with_buffers == []
    browser_message(asking, {"type": figures.MODULE_WANTED})
    [(to, content, buffers)] = sent_with_buffers
    assert to is asking and content == {"type": figures.MODULE_SENT}
    assert bytes(buffers[0]).decode("utf-8") == plotly_module
    # Every figure keeps its few lines: the page keeps the module for the later ones.
    assert asking._esm == other._esm == figures.figure_widget()._esm == loader


def test_the_loader_is_the_front_ends_file_installed_with_the_package():
    # The kernel sends the file the front end's lint checks, as the package installed it.
    source = Path(__file__).resolve().parents[2] / "frontend" / "src" / figures.LOADER_FILE
    installed = Path(figures.__file__).with_name(figures.LOADER_FILE)
    assert installed.read_text(encoding="utf-8") == source.read_text(encoding="utf-8") == figures.loader_source()
    assert figures.loader(None, "0123456789abcdef").startswith(figures.loader_source())


def test_without_a_copy_figures_carry_the_loader_that_asks_the_kernel(monkeypatch):
    monkeypatch.setattr(figures, "served_module_file", lambda module=None: None)
    assert figures._first_module() == figures.loader(None, figures.module_digest())


# A stand-in for plotly's module: its widget records what its listeners see, and
# uses every other method of the model (plotly's widget sets and saves attributes).
PLOTLY_STAND_IN = """\
export default () => ({
  initialize({ model }) {
    const id = model.get("id");
    globalThis.seen.push([id, "initialize", model.get("edit")]);
    model.on("change:edit", () => globalThis.seen.push([id, "edit", model.get("edit")]));
    const never = () => globalThis.seen.push([id, "removed listener", null]);
    model.on("change:drawn", never);
    model.off("change:drawn", never);
  },
  render({ el, model }) {
    globalThis.seen.push([el.id, "render", null]);
    model.set("drawn", true);
    model.save_changes();
    model.send({ type: "drawn" });
  },
});
"""


def _run_loader(tmp_path, script, *arguments):
    node = shutil.which("node")
    if node is None:
        _unavailable("node is not on the PATH", what="the figures' loader")
    (tmp_path / "plotly.mjs").write_text(PLOTLY_STAND_IN)
    run = subprocess.run([node, str(Path(__file__).with_name(script)), *arguments,
                          str(tmp_path / "loader.mjs"), str(tmp_path / "plotly.mjs")],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


@pytest.mark.parametrize("file", [None, "zandoro/static/plotly-widget-missing.js"],
                         ids=["no copy", "a copy the page cannot load"])
def test_the_loader_asks_once_a_page_and_hands_every_update_over(tmp_path, file):
    """The loader in Node (tests/python/figure_loader.js tells the story): of two
    waiting figures one asks the kernel; when it goes, the other asks; plotly's
    widget then sees every edit that came meanwhile, each with its value, before
    its view is drawn, and the live ones after; a later figure asks nothing."""
    (tmp_path / "loader.mjs").write_text(figures.loader(file, "0123456789abcdef"))
    result = _run_loader(tmp_path, "figure_loader.js")
    assert result["asked"] == {"a": 1, "b": 1, "c": 0}
    # The drawn figures' models were reached through their named methods (a copy of
    # the model's own properties would have none of them); a, closed, never drawn.
    assert result["handed"] == {"a": [[], 0, None], "b": [["drawn"], 1, True], "c": [["drawn"], 1, True]}
    assert result["seen"] == [
        ["b", "initialize", None],
        ["b", "edit", "first"], ["b", "edit", None], ["b", "edit", "second"], ["b", "edit", None],
        ["b", "render", None],
        ["b", "edit", "third"],
        ["c", "initialize", None], ["c", "render", None],
    ]


@pytest.mark.parametrize("story, drawn", [
    # The module the kernel sent for a failed to load: a's figure fails, and the
    # next figure of the page asks again instead of failing with it until reload.
    ("a failed load", {"a": "failed", "b": "drawn"}),
    # a's kernel never answers: past a's deadline b asks its own kernel, whose
    # module draws both.
    ("a kernel gone", {"a": "drawn", "b": "drawn"}),
])
def test_the_loader_recovers_from_a_failed_load_and_a_kernel_that_never_answers(tmp_path, story, drawn):
    """tests/python/figure_loader_recovery.js tells the stories; the deadline is
    the settings' (short here: the story waits for b to ask, not for a time)."""
    settings = {"file": None, "key": "0123456789abcdef", "wanted": figures.MODULE_WANTED,
                "sent": figures.MODULE_SENT, "deadline": 50}
    (tmp_path / "loader.mjs").write_text(
        f"{figures.loader_source()}\nexport default figureLoader({json.dumps(settings)});\n")
    result = _run_loader(tmp_path, "figure_loader_recovery.js", story)
    assert result == {"asked": {"a": 1, "b": 1}, "drawn": drawn}


# ---------------------------------------------------------------- texts drawn as HTML


def test_names_labels_and_tick_texts_are_escaped_and_numbers_left_alone():
    import numpy as np

    numbers = np.array([1.0, np.nan, 3.0])
    figure = figures.figure_widget(
        data=[go.Bar(name="y<b>", x=["<i>a</i>", "b&c", "<i>a</i>", None, 2], y=numbers),
              {"type": "scatter", "name": "plain", "x": numbers, "y": ("a", "b")},
              go.Heatmap(x=["<u>"], y=[1], z=[[1]])],
        layout=go.Layout(xaxis={"ticktext": ["<s>", "t"], "tickvals": [0, 1], "title": {"text": "kept"}}))
    bar, scatter, heatmap = figure.data
    assert bar.name == "y&lt;b&gt;"
    assert list(bar.x) == ["&lt;i&gt;a&lt;/i&gt;", "b&amp;c", "&lt;i&gt;a&lt;/i&gt;", None, 2]
    np.testing.assert_array_equal(bar.y, numbers)
    assert scatter.name == "plain" and list(scatter.y) == ["a", "b"]
    np.testing.assert_array_equal(scatter.x, numbers)
    assert list(heatmap.x) == ["&lt;u&gt;"] and list(heatmap.y) == [1]
    assert list(figure.layout.xaxis.ticktext) == ["&lt;s&gt;", "t"] and figure.layout.xaxis.title.text == "kept"
