"""Plotly's figure widget loads on a background thread when the package is
imported in a kernel: each case runs in a fresh interpreter, since an import
happens once per process.  A deadlock of the import locks shows as a child that
does not end."""

import subprocess
import sys
import textwrap

import pytest


def run(code, tmp_path, in_kernel=False, timeout=300):
    """Runs `code` in a fresh interpreter (with a kernel's shell first); its last output line."""
    code = (textwrap.dedent(KERNEL) if in_kernel else "") + textwrap.dedent(code)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=timeout, cwd=tmp_path, env={"ZANDORO_CONFIG_PATH": str(tmp_path),
                                                               "PATH": "/usr/bin:/bin", "PYTHONPATH": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    return done.stdout.strip().splitlines()[-1]


KERNEL = """
import IPython
from IPython.core.interactiveshell import InteractiveShell
InteractiveShell.instance().kernel = object()  # what a kernel's shell has
"""


@pytest.mark.parametrize("in_kernel, expected", [(True, "True True"), (False, "False False")],
                         ids=["in a kernel", "outside a kernel"])
def test_the_figure_widget_loads_in_the_background_in_a_kernel_only(tmp_path, in_kernel, expected):
    code = """
    import sys
    import zandoro
    from zandoro import _figurewarm
    started = _figurewarm._thread is not None
    _figurewarm.wait()
    print(started, _figurewarm.FIGURE_MODULE in sys.modules)
    """
    assert run(code, tmp_path, in_kernel) == expected


@pytest.mark.parametrize("in_kernel, expected", [(True, "True"), (False, "False")],
                         ids=["in a kernel", "outside a kernel"])
def test_the_import_in_a_kernel_makes_the_theme_watch(tmp_path, in_kernel, expected):
    # The page hears of zandoro at the import: it reports its theme and starts
    # loading plotly's browser module before the first figure.
    code = """
    import sys
    import zandoro
    theme = sys.modules.get("zandoro.helper.figuretheme")
    print(theme is not None and theme._watch is not None and theme._watch.comm is not None)
    """
    assert run(code, tmp_path, in_kernel) == expected


@pytest.mark.parametrize("beside", [
    "import plotly.express",
    "import plotly.graph_objects as go; go.FigureWidget()",
    "import nbformat, jsonschema",
    "import zandoro.lumaro.corpus",
], ids=["plotly express", "a figure widget", "nbformat", "the analysis module"])
def test_imports_beside_the_background_load_finish_with_everything_loaded(tmp_path, beside):
    # The main thread imports while the background thread is loading; neither
    # waits for the other forever, and plotly ends up whole: its renderers found
    # nbformat (a failed optional import would leave them without it for good).
    code = f"""
    import sys
    import zandoro
    from zandoro import _figurewarm
    {beside}
    _figurewarm.wait()
    import plotly.io._renderers as renderers
    import plotly.graph_objects as go
    go.FigureWidget(data=[go.Bar(y=[1, 2])])
    print(renderers.nbformat is not None, _figurewarm.FIGURE_MODULE in sys.modules)
    """
    assert run(code, tmp_path, in_kernel=True) == "True True"


@pytest.mark.parametrize("nbformat, shown", [
    ("installed", "shown"),
    ("not installed", "ValueError: Mime type rendering requires nbformat>=4.2.0 but it is not installed"),
    ("failing at its import", "ValueError: Mime type rendering requires nbformat>=4.2.0 but it is not installed"),
])
def test_the_background_load_leaves_nbformat_to_the_first_figure_shown_through_a_renderer(tmp_path, nbformat,
                                                                                         shown):
    # nbformat (with jsonschema and the URI grammar it builds at import: most of the
    # load's second) is loaded only when plotly shows a figure through a notebook's
    # renderer, which tells a missing or broken nbformat as plotly does.
    if nbformat == "failing at its import":
        (tmp_path / "nbformat.py").write_text("raise RuntimeError('broken')\n")
    code = f"""
    import sys
    if {nbformat == "not installed"}:
        sys.modules["nbformat"] = None
    import zandoro
    from zandoro import _figurewarm
    _figurewarm.wait()
    loaded = [name for name in ("nbformat", "jsonschema") if sys.modules.get(name) is not None]
    import plotly.graph_objects as go
    import plotly.io as pio
    try:
        pio.show(go.Figure(data=[go.Bar(y=[1, 2])]), renderer="json")
        shown = "shown"
    except ValueError as error:
        shown = f"ValueError: {{error}}"
    print(loaded, _figurewarm.FIGURE_MODULE in sys.modules, shown)
    """
    assert run(code, tmp_path, in_kernel=True) == f"[] True {shown}"


def test_a_failed_background_load_leaves_nothing_behind(tmp_path):
    (tmp_path / "broken_figures.py").write_text("import json\nraise RuntimeError('cannot load')\n")
    code = """
    import sys
    from zandoro import _figurewarm
    _figurewarm.FIGURE_MODULE = "broken_figures"
    _figurewarm.start(anywhere=True)
    _figurewarm.wait()
    try:
        import broken_figures
    except RuntimeError as error:
        print("broken_figures" in sys.modules, error)
    """
    assert run(code, tmp_path) == "False cannot load"


@pytest.mark.parametrize("in_kernel", [True, False], ids=["in a kernel", "outside a kernel"])
def test_a_glimpse_is_drawn_while_the_figure_widget_is_still_loading(tmp_path, in_kernel):
    # The background import of the figure widget is held until the glimpse is
    # built (for a minute at most: a glimpse that waits for it is built only
    # then, with the figure widget loaded). The first figure afterwards has it.
    code = """
    import importlib.machinery, sys, threading
    held, release = threading.Event(), threading.Event()
    timer = threading.Timer(60, release.set)
    timer.daemon = True
    timer.start()

    class Hold:
        # Holds the figure widget's module before it runs (the other imports go on).
        def find_spec(self, name, path=None, target=None):
            if name != "plotly.graph_objs._figurewidget" or threading.current_thread().name != "zandoro-figure-warmup":
                return None
            spec = importlib.machinery.PathFinder.find_spec(name, path)
            run_module = spec.loader.exec_module

            def exec_module(module):
                held.set()
                release.wait()
                run_module(module)

            spec.loader.exec_module = exec_module
            return spec

    sys.meta_path.insert(0, Hold())
    import numpy as np, pandas as pd
    import zandoro as zdo
    from zandoro import _figurewarm
    _figurewarm.start(anywhere=True)
    held.wait()
    df = pd.DataFrame({"a": np.arange(50), "b": np.arange(50.0) / 3})
    zdo.glimpse(df)
    waited_for_the_figure_widget = release.is_set()
    release.set()
    figure = zdo.plot(df, "b")
    print(waited_for_the_figure_widget, type(figure).__name__)
    """
    assert run(code, tmp_path, in_kernel).startswith("False ")
