"""The exploration tab (zandoro.views.framepicture), the display output pane
(zandoro.views.outputpane) and the empty module zandoro.views.fieldpane."""

import html

import ipywidgets as widgets
import pandas as pd
import pytest
from IPython.display import HTML, Markdown

from zandoro.framekeeper import DfManager
from zandoro.lumaro import corpus
from zandoro.views import fieldpane, framepicture
from zandoro.views.framepicture import DfVisualization
from zandoro.views.outputpane import DisplayOutput
from manager_fakes import FakeOutlet
from wrangler_steps import KeepFirstRows

ELEVEN_BREAKS = "<br>" * 11


@pytest.fixture
def deferred(monkeypatch):
    """The deferred builds the tab schedules, run by the test with ``run(i)``."""
    class Deferred(list):
        def run(self, position=-1):
            self[position]()

    scheduled = Deferred()
    monkeypatch.setattr(framepicture, "execute_async_after_10ms", scheduled.append)
    return scheduled


@pytest.fixture
def plots(monkeypatch):
    """Calls of the analysis entry ``plot``; each returns a new labelled widget."""
    calls = []

    def plot(df, **kwargs):
        calls.append((df, kwargs))
        return widgets.HTML(f"overview {len(calls)}")

    monkeypatch.setattr(corpus, "plot", plot)
    return calls


@pytest.fixture
def errors(monkeypatch):
    record = []
    monkeypatch.setattr(framepicture, "log_error", lambda *args, **kwargs: record.append((args, kwargs)))
    return record


def opened_tab(df=None):
    df = pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]}) if df is None else df
    manager = DfManager(df, {"df": df}, df_name="df")
    tabs = object()
    view = DfVisualization(framekeeper=manager, parent_tabs=tabs)
    outlet = FakeOutlet()
    view.render_in(outlet)
    return view, outlet


def content(outlet):
    """The widgets the tab shows (the view wraps them in one box)."""
    return list(outlet.content.children)


def is_loading(outlet):
    [box] = content(outlet)
    return isinstance(box, widgets.VBox) and len(box.children) == 2 and box.children[1].value == ELEVEN_BREAKS \
        and "Loading" in box.children[0].value


def test_tab_shows_loading_first_then_the_overview(deferred, plots):
    view, outlet = opened_tab()
    assert outlet.title == "Exploration" and is_loading(outlet)
    assert plots == [] and len(deferred) == 1  # nothing of the analysis runs while drawing
    deferred.run()
    [(df, options)] = plots
    assert df is view.framekeeper.get_current_df() and df is view.df
    assert options == {"framekeeper": view.framekeeper, "parent_tabs": view.parent_tabs,
                       "preview_columns_selection": None}
    assert [w.value for w in content(outlet)] == ["overview 1"] and outlet.title == "Exploration"


def test_after_a_step_the_overview_is_of_the_steps_frame_and_selection(deferred, plots):
    view, outlet = opened_tab()
    manager = view.framekeeper
    manager.original_df_preview_columns_selection = {"type": "column_names", "value": ["b"]}
    KeepFirstRows(framekeeper=manager, rows=2).execute()
    view.render()
    deferred.run()
    df, options = plots[-1]
    assert df is manager.get_current_df() and len(df) == 2
    assert options["preview_columns_selection"] == {"type": "column_names", "value": ["b"]}


def test_only_the_newest_render_shows_and_plots(deferred, plots):
    view, outlet = opened_tab()
    view.render()
    assert len(deferred) == 2
    deferred.run(0)  # superseded: plots nothing, shows nothing
    assert plots == [] and is_loading(outlet)
    deferred.run(1)
    assert len(plots) == 1 and [w.value for w in content(outlet)] == ["overview 1"]


def test_a_result_that_arrives_after_a_newer_render_is_dropped(deferred, monkeypatch):
    view, outlet = opened_tab()

    def slow_plot(df, **kwargs):
        view.render()  # the frame changed while this build was running
        return widgets.HTML("stale")

    monkeypatch.setattr(corpus, "plot", slow_plot)
    deferred.run(0)
    assert is_loading(outlet)
    monkeypatch.setattr(corpus, "plot", lambda df, **kwargs: widgets.HTML("fresh"))
    deferred.run(1)
    assert [w.value for w in content(outlet)] == ["fresh"]


@pytest.mark.parametrize("failure", ["plot", "selection"])
def test_a_failing_build_shows_an_error_instead_of_loading_for_ever(deferred, errors, monkeypatch, failure):
    view, outlet = opened_tab()
    problem = ValueError("<b>no</b> overview")
    if failure == "plot":
        def plot(df, **kwargs):
            raise problem
        monkeypatch.setattr(corpus, "plot", plot)
    else:
        def selection():
            raise problem
        monkeypatch.setattr(view.framekeeper, "get_preview_columns_selection", selection)
    deferred.run()
    [notice] = content(outlet)
    assert "zandoro-notification-error" in notice.value
    assert html.escape("ValueError: <b>no</b> overview", quote=False) in notice.value
    assert [(args[0], args[1], args[2], kwargs["error"]) for args, kwargs in errors] == \
        [("catched error", view, "show exploration", problem)]


def test_the_analysis_module_as_it_is_now(monkeypatch):
    """With the real analysis module: the tab ends on the overview or an error, never the loader."""
    scheduled = []
    monkeypatch.setattr(framepicture, "execute_async_after_10ms", scheduled.append)
    view, outlet = opened_tab()
    scheduled[-1]()
    [shown] = content(outlet)
    assert not is_loading(outlet) and isinstance(shown, widgets.Widget)


def test_render_failures_reach_the_caller_and_schedule_nothing(deferred):
    view, outlet = opened_tab()
    view.framekeeper = None
    with pytest.raises(AttributeError):
        view.render()
    assert len(deferred) == 1


# ---------------------------------------------------------------- display output pane

def test_views_without_a_notification_share_one_empty_widget():
    first, second = DisplayOutput("a"), DisplayOutput("b")
    own = widgets.HTML("mine")
    assert first.notification is second.notification and first.notification.value == ""
    assert DisplayOutput("c", own).notification is own
    assert DisplayOutput(object_="d", notification=own, framekeeper="fk").framekeeper == "fk"


@pytest.mark.parametrize("obj, mime, expected", [
    (HTML("<b>bold</b>"), "text/html", "<b>bold</b>"),
    (Markdown("# Title"), "text/markdown", "# Title"),
    ("plain <b>text</b>", "text/plain", "'plain <b>text</b>'"),
    (pd.DataFrame({"a": ["<b>"]}), "text/html", pd.DataFrame({"a": ["<b>"]})._repr_html_()),
    (pd.DataFrame({"a": [1]}), "text/plain", repr(pd.DataFrame({"a": [1]}))),
])
def test_the_object_is_shown_once_as_the_notebook_shows_it(obj, mime, expected):
    view = DisplayOutput(obj)
    outlet = FakeOutlet()
    view.render_in(outlet)
    view.render()
    [output] = view.output.outputs
    assert output["output_type"] == "display_data" and output["data"][mime] == expected
    assert outlet.title == "Display output"
    assert content(outlet) == [view.notification, view.output]


def test_the_object_is_required():
    with pytest.raises(TypeError, match="object_"):
        DisplayOutput()
    with pytest.raises(TypeError):
        DisplayOutput("a", widgets.HTML(), "third")


def test_fieldpane_defines_no_public_names():
    assert [name for name in dir(fieldpane) if not name.startswith("_")] == []
