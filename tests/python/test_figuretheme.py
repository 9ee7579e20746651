"""The plotly figures of the analysis views follow the notebook's theme: the browser
reports it to the kernel's theme watch, and every figure that follows it takes the
light or the dark plotly template, at once and after every change."""

import hashlib
import threading
import weakref

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import plotly.io as pio
import pytest

import zandoro
import zandoro.lumaro.corpus as corpus
from relation_support import only
from zandoro.helper import figures, figuretheme
from zandoro.lumaro.binscope import InteractiveHistogram

TEMPLATES = ("plotly", "plotly_white", "plotly_dark")


def template(figure):
    """The name of the figure's template among TEMPLATES."""
    names = [name for name in TEMPLATES if figure.layout.template == pio.templates[name]]
    assert len(names) == 1, names
    return names[0]


@pytest.fixture
def watch(monkeypatch):
    """A new watch that has no report from a browser yet, and no figures."""
    monkeypatch.setattr(figuretheme, "_watch", None)
    monkeypatch.setattr(figuretheme, "_figures", weakref.WeakValueDictionary())
    return figuretheme.theme_watch()


def test_the_watch_is_a_model_of_the_browser_module_without_a_view(watch):
    assert (watch._model_name, watch._model_module, watch._model_module_version) == (
        "ZdoThemeWatchModel", "zandoro", zandoro.__widgets_version__)
    assert watch._view_name is None and watch.dark is None
    assert figuretheme.theme_watch() is watch  # one per kernel
    # The page compares it with the name of the extension's copy before loading that.
    digest = hashlib.sha256(figures.plotly_module_path().read_bytes()).hexdigest()[:16]
    assert watch.get_state()["plotly_module"] == digest


def test_figures_follow_every_theme_the_browser_reports(watch):
    before = figuretheme.follow_theme(go.FigureWidget(layout={"paper_bgcolor": "rgba(0,0,0,0)"}))
    assert template(before) == "plotly"  # no word from the browser: as made
    watch.dark = True
    after = figuretheme.follow_theme(go.FigureWidget())
    assert template(before) == template(after) == "plotly_dark"
    watch.dark = False
    assert template(before) == template(after) == "plotly_white"
    assert before.layout.paper_bgcolor == "rgba(0,0,0,0)"  # the figure's own settings stay
    watch.dark = True
    assert template(before) == template(after) == "plotly_dark"


def test_a_closed_figure_is_no_obstacle(watch):
    closed, open_ = go.FigureWidget(), go.FigureWidget()
    for figure in (closed, open_):
        figuretheme.follow_theme(figure)
    closed.close()
    watch.dark = True
    assert template(open_) == "plotly_dark"


def test_figures_made_on_other_threads_follow(watch):
    watch.dark = True
    made = []
    threads = [threading.Thread(target=lambda: made.append(figuretheme.follow_theme(go.FigureWidget())))
               for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    watch.dark = False
    assert [template(figure) for figure in made] == ["plotly_white"] * 4


@pytest.mark.parametrize("layout", [None, {"height": 300}, go.Layout(height=300)], ids=["none", "dict", "Layout"])
@pytest.mark.parametrize("dark, made_in", [(None, "plotly"), (True, "plotly_dark"), (False, "plotly_white")],
                         ids=["no report", "dark", "light"])
def test_figures_are_made_in_the_template_of_the_reported_theme(watch, layout, dark, made_in):
    watch.dark = dark
    given = layout.to_plotly_json() if isinstance(layout, go.Layout) else layout
    figure = figures.figure_widget(data=[go.Bar(y=[1, 2])], layout=layout)
    assert template(figure) == made_in
    if layout is not None:
        assert figure.layout.height == 300
        assert (layout.to_plotly_json() if isinstance(layout, go.Layout) else layout) == given  # left as given
    watch.dark = not dark
    assert template(figure) == ("plotly_white" if dark else "plotly_dark")


@pytest.fixture
def frame():
    rng = np.random.default_rng(0)
    return pd.DataFrame({"v": rng.normal(size=300), "w": rng.normal(size=300),
                         "k": rng.choice(["a", "b", "c"], 300)})


@pytest.mark.parametrize("make", [
    lambda df: InteractiveHistogram(df, "v").figure,
    lambda df: only(corpus.numeric_to_cat10_ovplot(df, "v", "k"), go.FigureWidget),
    lambda df: only(corpus.numeric_to_cat2_ovplot(df.assign(k=df["k"] == "a"), "v", "k"), go.FigureWidget),
], ids=["histogram", "numeric to class", "class shares"])
def test_the_figures_of_the_analysis_views_follow_the_theme(watch, frame, make):
    shown = make(frame)
    watch.dark = True
    assert template(shown) == template(make(frame)) == "plotly_dark"
    watch.dark = False
    assert template(shown) == "plotly_white"
