"""Closed tabs, replaced views and windows whose display is gone free their widgets
(zandoro.helper.closing): in the kernel, and with that in the browser, nothing of them
stays open, while everything still shown keeps working.

A notebook is played by an IPython shell that runs cells with the ids a notebook front
end sends; running a cell again is what replaces its output.
"""

import gc
import multiprocessing
import pkgutil
import threading
import weakref

import ipywidgets
import numpy as np
import pandas as pd
import pytest
from ipywidgets.widgets.widget import _instances

import wrangler_steps
import zandoro.lumaro.base as base
import zandoro.lumaro.corpus as corpus
import zandoro.views.crosstabber as ct
from conftest import browser_message, wait_until
from zandoro.helper import closing
from zandoro.helper.figuretheme import theme_watch
from zandoro.helper.viewable import Viewable
from zandoro.setup.shellshow import extend_pandas_shellshow


def frame(rows=120):
    return pd.DataFrame({"a": np.arange(rows), "b": np.arange(rows) * 1.5, "c": ["x", "y", "z"] * (rows // 3)})


@pytest.fixture
def notebook():
    """An IPython shell showing frames as a notebook does; ``display(name, cell)``
    runs a cell that displays the frame bound to ``name`` and returns its window."""
    from IPython.core.interactiveshell import InteractiveShell

    shell = InteractiveShell.instance()
    shell.display_pub.publish = lambda *args, **kwargs: None  # no front end to show it
    extend_pandas_shellshow()
    return shell


def display(shell, background, name, cell):
    shell.run_cell(f"display({name})", cell_id=cell)
    root = closing.displayed_roots()[-1]
    background.join()  # the window is built on a timer thread
    tabs = root.children[0].zandoro_ui
    return root, tabs


def use_window(tabs, background, timers):
    """What the benchmark does with each window: a filter form in the side window,
    a pivot table tab and the exploration tab."""
    wrangler = tabs.wrangler
    wrangler.open_transformation(next(offer for offer in wrangler.offers if offer.name == "Filter rows"))
    pivot = tabs.add_tab(ct.PivotTable(framekeeper=tabs.framekeeper, parent_tabs=tabs))
    wrangler.open_exploration()
    timers()  # the form opens on a timer thread
    background.join()
    return pivot


def tree(root):
    """Every widget shown under ``root``: its traits, down to the leaves."""
    found, stack = [], [root]
    while stack:
        widget = stack.pop()
        found.append(widget)
        for value in widget._trait_values.values():
            items = value if isinstance(value, (list, tuple)) else (value,)
            stack.extend(item for item in items if isinstance(item, ipywidgets.Widget))
    return found


def still_open(since):
    """The widgets made after the snapshot ``since`` that are still open."""
    return [widget for key, widget in list(_instances.items()) if key not in since]


def test_a_cell_run_again_frees_the_widgets_of_the_window_it_showed(notebook, background, started_timers):
    notebook.user_ns["df"] = frame()
    start, count = set(_instances), closing.widget_count()
    _root, tabs = display(notebook, background, "df", "cell-1")
    use_window(tabs, background, started_timers)
    assert closing.widget_count() > count + 300

    notebook.run_cell("x = 1", cell_id="cell-1")  # the cell's output, the window, is gone
    background.join()
    assert still_open(start) == [] and closing.widget_count() <= count


def test_other_windows_stay_whole_and_keep_working(notebook, background, started_timers):
    notebook.user_ns.update(first=frame(), second=frame(60))
    _first_root, first = display(notebook, background, "first", "cell-1")
    second_root, second = display(notebook, background, "second", "cell-2")
    use_window(first, background, started_timers)
    use_window(second, background, started_timers)

    notebook.run_cell("display(first)", cell_id="cell-1")  # a new window in place of the first
    _new_root, new = display(notebook, background, "first", "cell-1")
    for root in (second_root, new):
        assert not any(closing.is_closed(widget) for widget in tree(root))
    # The second window still works: a step updates it, a tab opens in it.
    assert wrangler_steps.KeepFirstRows(framekeeper=second.framekeeper, rows="5").execute()
    assert second.wrangler.grid.row_count == 5
    second.wrangler.open_exploration()
    background.join()
    assert not any(closing.is_closed(widget) for widget in tree(second_root))


class HeldWindow:
    """Holds the build of a frame's window (on its timer thread) at ``point`` until
    ``release()``; ``reached`` is set once the build got there."""

    POINTS = {
        "before the window is made": ("zandoro.wrangler", "create_ui_for_shellshow", False),
        "while the window is made": ("zandoro.wrangler._window:Wrangler", "_build_layout", False),
        "after it is made, before the row shows it": ("zandoro.wrangler", "create_ui_for_shellshow", True),
    }

    def __init__(self, monkeypatch, point):
        self.reached, self.gate = threading.Event(), threading.Event()
        owner, name, after = self.POINTS[point]
        owner = pkgutil.resolve_name(owner)
        original = getattr(owner, name)

        def held_there(*args, **kwargs):
            if not after:
                self.hold()
            result = original(*args, **kwargs)
            if after:
                self.hold()
            return result

        monkeypatch.setattr(owner, name, held_there)

    def hold(self):
        if not self.gate.is_set():  # the first build only
            self.reached.set()
            assert self.gate.wait(60), "the build was never released"

    def release(self):
        self.gate.set()


@pytest.fixture
def made_data_frame_managers():
    """Calling it gives the data-frame managers made since the fixture started that are still
    alive once the cycle collector ran.  What the process held before is frozen out of the
    collector's sight meanwhile, so that the look goes through this test's objects, not through
    all that the earlier tests of the process left; a manager found there may be held by garbage
    made before (which the collector did not look at): a full collection has the last word."""
    from zandoro.framekeeper import DfManager

    gc.freeze()

    def made():
        gc.collect()
        found = [weakref.ref(obj) for obj in gc.get_objects() if isinstance(obj, DfManager)]
        if found:
            gc.unfreeze()
            gc.collect()
        return [manager for manager in (ref() for ref in found) if manager is not None]

    try:
        yield made
    finally:
        gc.unfreeze()


@pytest.mark.parametrize("point", list(HeldWindow.POINTS))
@pytest.mark.parametrize("next_run", ["x = 1", "display(df)"])
def test_a_cell_run_again_while_its_frames_window_builds_leaves_no_window_open(notebook, background, monkeypatch,
                                                                              caplog, point, next_run,
                                                                              made_data_frame_managers):
    """The cell runs again (Shift+Enter twice, Run All over a cell already run) while the
    window of its earlier display is still being built: what that build makes is closed
    when it ends, the window lets go of its frame, nothing is logged as a failure, and
    the new run's window stays whole."""
    notebook.user_ns["df"] = frame()
    start = set(_instances)
    held = HeldWindow(monkeypatch, point)
    try:
        notebook.run_cell("display(df)", cell_id="cell-1")
        assert held.reached.wait(60), "the window's build never started"
        notebook.run_cell(next_run, cell_id="cell-1")  # closes the first display's row while it builds
    finally:
        held.release()
    background.join()
    if next_run == "display(df)":
        root = closing.displayed_roots()[-1]
        assert root.children[0].zandoro_ui.wrangler is not None  # the new window is there
        assert not any(closing.is_closed(widget) for widget in tree(root))
        notebook.run_cell("x = 1", cell_id="cell-1")
        background.join()
        del root
    assert still_open(start) == []
    assert not [record for record in caplog.records if record.name == "zandoro.journaler"]
    background.clear()  # an ended timer thread still refers to what it ran
    assert made_data_frame_managers() == [], "a closed window's frame is held"


ANALYSIS_VIEWS = [
    "zdo.glimpse(df)", "zdo.columns(df)", "zdo.columns(df.T)", "display(zdo.plot(df))",
    "zdo.plot(dated, 'when')", "zdo.plot(dated, 'when', 'a')", "zdo.predictors(df, 'a')", "zdo.patterns(df)",
    "zdo.correlations(df)",
]


def analysis_namespace(notebook):
    import zandoro

    dated = frame().assign(when=pd.date_range("2021-01-01", periods=120, freq="D"))
    notebook.user_ns.update(df=frame(), dated=dated, zdo=zandoro)


@pytest.mark.parametrize("shown", ANALYSIS_VIEWS)
def test_a_cell_run_again_frees_the_analysis_view_it_showed_as_its_result(notebook, background, shown):
    analysis_namespace(notebook)
    theme_watch()  # the kernel's one theme watch, which every figure shares, stays
    start = set(_instances)
    notebook.run_cell(shown, cell_id="cell-1")
    background.join()
    view = closing.displayed_roots()[-1]
    assert isinstance(view, base._View) and not closing.is_closed(view)
    assert len(still_open(start)) > 20

    notebook.run_cell("x = 1", cell_id="cell-1")
    background.join()
    assert still_open(start) == []


class HeldBuilds:
    """Holds the background builds of views (threads named "zandoro-background") until
    ``release()`` starts them; threads those builds start run at once."""

    def __init__(self):
        self.held = []

    def release(self):
        held, self.held = self.held, []
        for thread in held:
            thread.start_now()


@pytest.fixture
def held_builds(monkeypatch):
    held = HeldBuilds()

    class Thread(threading.Thread):
        def start(self):
            if self.name == "zandoro-background" and threading.current_thread() is threading.main_thread():
                held.held.append(self)
            else:
                super().start()

        def start_now(self):
            super().start()

    monkeypatch.setattr(threading, "Thread", Thread)
    return held


RERUNS = 12


@pytest.mark.parametrize("pace", ["at a user's pace", "quickly"])
@pytest.mark.parametrize("shown", [*ANALYSIS_VIEWS, "zdo.plot(df, 'a', 'b')", "zdo.plot(df, 'c')"])
def test_a_cell_run_again_while_its_view_builds_leaves_no_widget_open(notebook, background, held_builds, shown,
                                                                      pace):
    """Shift+Enter pressed again and again on a cell that shows a view: at a user's pace
    each build ends before the next run; quickly, every run but the last comes while
    its view builds (the builds go on after the next run has closed their views)."""
    rerun_leaves_nothing_open(notebook, background, held_builds, shown, RERUNS, pace == "at a user's pace")


def rerun_leaves_nothing_open(notebook, background, held_builds, shown, runs, each_build_ends):
    """Runs the cell showing ``shown`` ``runs`` times (``each_build_ends``: its builds end
    before the next run), checks that the last run's view is whole and that nothing is
    left open once the cell shows something else; returns the last view."""
    analysis_namespace(notebook)
    theme_watch()
    start = set(_instances)
    for _run in range(runs):
        notebook.run_cell(shown, cell_id="cell-1")
        if each_build_ends:
            held_builds.release()
            background.join()
    held_builds.release()
    background.join()
    # The view of the last run is whole.
    view = closing.displayed_roots()[-1]
    assert not any(closing.is_closed(widget) for widget in tree(view))

    notebook.run_cell("x = 1", cell_id="cell-1")
    background.join()
    left = still_open(start)
    assert len(left) == 0, sorted(type(widget).__name__ for widget in left)
    return view


@pytest.mark.parametrize("chains", [False, True], ids=["replaces the callback", "chains to the callback"])
def test_a_construction_callback_set_after_the_package_keeps_builds_recorded(notebook, background, held_builds,
                                                                             monkeypatch, chains):
    """Another widget library (or user code) sets the widget library's one construction
    callback after the package: quick re-runs of a glimpse cell still leave nothing open,
    and the other callback still hears of every widget."""
    monkeypatch.setattr(ipywidgets.Widget, "_widget_construction_callback",
                        ipywidgets.Widget._widget_construction_callback)
    heard = []
    before = ipywidgets.Widget._widget_construction_callback

    def other_library(widget):
        heard.append(widget)
        if chains and callable(before):
            before(widget)

    ipywidgets.Widget.on_widget_constructed(other_library)
    view = rerun_leaves_nothing_open(notebook, background, held_builds, "zdo.glimpse(df)", 20, False)
    assert view in heard and all(widget in heard for widget in tree(view))


def test_a_view_shown_by_two_cells_stays_open_while_one_still_shows_it(notebook, background):
    import zandoro

    notebook.user_ns.update(df=frame(), zdo=zandoro)
    notebook.run_cell("view = zdo.glimpse(df)\nview", cell_id="cell-1")
    notebook.run_cell("view", cell_id="cell-2")
    background.join()
    view = notebook.user_ns["view"]
    notebook.run_cell("x = 1", cell_id="cell-1")
    assert not any(closing.is_closed(widget) for widget in tree(view))
    notebook.run_cell("x = 1", cell_id="cell-2")
    assert closing.is_closed(view)


def test_a_closed_tab_frees_its_widgets_and_the_window_goes_on(notebook, background):
    notebook.user_ns["df"] = frame()
    root, tabs = display(notebook, background, "df", "cell-1")
    before_pivot = set(_instances)
    pivot = tabs.add_tab(ct.PivotTable(framekeeper=tabs.framekeeper, parent_tabs=tabs))
    background.join()
    assert still_open(before_pivot)

    browser_message(pivot.tab, {"type": "on_close"})
    assert still_open(before_pivot) == []
    assert [window.tab.title for window in tabs.windows] == ["Data"]
    assert not any(closing.is_closed(widget) for widget in tree(root))
    assert wrangler_steps.KeepFirstRows(framekeeper=tabs.framekeeper, rows="7").execute()
    assert tabs.wrangler.grid.row_count == 7


def test_a_form_that_the_history_keeps_survives_its_side_window(notebook, background, started_timers):
    notebook.user_ns["df"] = frame()
    _root, tabs = display(notebook, background, "df", "cell-1")
    wrangler = tabs.wrangler
    side = wrangler.side_window_outlet
    form = wrangler_steps.KeepFirstRows(framekeeper=tabs.framekeeper, rows="9")
    form.add_to(side)
    assert form.execute()  # a step now: the history holds the form

    # Another form replaces it in the side window, whose content box is closed ...
    wrangler.open_transformation(next(offer for offer in wrangler.offers if offer.name == "Filter rows"))
    started_timers()  # the form opens on a timer thread
    # ... but "Edit last step" shows the step's own form again, whole and working.
    edit = wrangler.history.children[0].children[-1]
    assert edit.description == "Edit last step"
    edit.click()
    assert side._last_viewable is form
    assert not any(closing.is_closed(widget) for widget in tree(side))
    form.rows_input.value = "4"
    assert form.execute() and wrangler.grid.row_count == 4


def test_views_replaced_in_an_outlet_close_only_what_no_one_holds(notebook, background):
    notebook.user_ns["df"] = frame()
    _root, tabs = display(notebook, background, "df", "cell-1")
    exploration = tabs.wrangler.open_exploration()
    background.join()
    view = exploration.tab_viewable
    shown = tree(exploration.outlet)
    view.render()  # drawn again, as after a step
    background.join()
    # The overview drawn before is gone; what the tab shows now is open.
    now = tree(exploration.outlet)
    replaced = [widget for widget in shown if not any(widget is other for other in now)]
    assert replaced and all(closing.is_closed(widget) for widget in replaced)
    assert not any(closing.is_closed(widget) for widget in now)


class Unseen(closing.OpenedWhenShown, ipywidgets.HTML):
    """A widget that reaches the browser once something shows it."""


def shown_in_a_box(widget):
    return ipywidgets.VBox([widget]).get_state()["children"][0].removeprefix("IPY_MODEL_")


def shown_as_a_cell_result(widget):
    return widget._repr_mimebundle_()["application/vnd.jupyter.widget-view+json"]["model_id"]


@pytest.mark.parametrize("show", [shown_in_a_box, shown_as_a_cell_result])
def test_a_widget_opened_when_shown_opens_when_something_shows_it(show):
    start = set(_instances)
    unseen = Unseen("first")
    unseen.value = "changed"
    assert still_open(start) == [] and not closing.is_closed(unseen)
    model_id = show(unseen)
    assert _instances.get(model_id) is unseen and unseen.get_state()["value"] == "changed"


def test_a_widget_opened_when_shown_and_closed_before_never_opens():
    start = set(_instances)
    unseen = Unseen("never shown")
    assert closing.close_widgets([unseen]) == 1 and closing.is_closed(unseen)
    with pytest.raises(AttributeError):
        unseen.model_id
    assert still_open(start) == []


class Slow(base.AsyncEmbeddable):
    """A view whose content is built after the test lets it."""

    def init_embeddable(self, gate):
        gate.wait(60)
        self.set_content(ipywidgets.VBox([ipywidgets.HTML("late"), ipywidgets.Button(description="late")]))


def slow_view(gate):
    return Slow(gate)


def slow_sampler(gate):
    def on_render(frame_):
        gate.wait(60)
        return ipywidgets.VBox([ipywidgets.HTML(f"{len(frame_)} rows")])

    return corpus.RowsSampler(df=frame(30), on_render=on_render)


@pytest.mark.parametrize("make", [slow_view, slow_sampler])
def test_a_view_closed_while_it_builds_shows_nothing_afterwards(background, caplog, make):
    gate = threading.Event()
    start = set(_instances)
    view = make(gate)
    closing.close_widgets([view])
    gate.set()
    background.join()
    assert still_open(start) == []
    assert not [record for record in caplog.records if record.name == "zandoro.journaler"]


class CloseMeanwhile:
    """The comm of a widget whose id, read by a closing of the widget, lets another
    closing of it (a build's own tidying, the collector's) run to its end first, as
    another thread would at that moment."""

    def __init__(self, widget):
        self.widget, self.comm = widget, widget.comm

    @property
    def comm_id(self):
        self.widget.comm = self.comm
        ipywidgets.Widget.close(self.widget)
        return self.comm.comm_id

    def close(self, *args, **kwargs):
        self.comm.close(*args, **kwargs)


@pytest.mark.parametrize("closes", [
    lambda box: closing.close_widgets([box]), lambda box: closing.close_trees([box])])
@pytest.mark.parametrize("raced", ["the view", "a part of it"])
def test_a_widget_closed_on_another_thread_meanwhile_leaves_no_part_of_its_view_open(closes, raced):
    start = set(_instances)
    parts = [ipywidgets.HTML("a"), ipywidgets.Button(description="b"), Unseen("c")]
    parts[2].model_id  # noqa: B018 - shown
    view = base._View([ipywidgets.VBox(parts)])
    target = view if raced == "the view" else parts[0]
    target._trait_values["comm"] = CloseMeanwhile(target)
    closes(view)
    assert still_open(start) == []


def sleeping(index, results, args):
    index.value = 1
    threading.Event().wait(60)


def test_closing_a_calculation_ends_its_process(background):
    outlet = corpus.create_abortable(2, sleeping, None, lambda outlet, results: None)
    wait_until(lambda: outlet.children[0].value == 0.5)
    closing.close_widgets([outlet])
    background.join()  # the monitoring thread ended the process and then itself
    assert not [process for process in multiprocessing.active_children() if process.name.startswith("ForkProcess")]


class OpeningLock:
    """The lock under which widgets opened when shown open and close; ``waiting`` is set
    when a thread other than ``opener`` asks for it (a closing that waits for an opening)."""

    def __init__(self, lock, opener):
        self.lock, self.opener, self.waiting = lock, opener, threading.Event()

    def __enter__(self):
        if threading.current_thread() is not self.opener:
            self.waiting.set()
        return self.lock.__enter__()

    def __exit__(self, *exc):
        return self.lock.__exit__(*exc)


def test_a_view_closed_while_its_loading_widget_opens_closes_that_widget_and_its_parts(monkeypatch):
    """The view's build shows its loading widget (which opens then, with its layout and
    style) at the moment the view's cell runs again: the closing meets the widget half
    opened, and must not take it for closed."""
    from ipywidgets.widgets import widget as widget_module

    start = set(_instances)
    view = base._View([])
    loading = base.get_loading_widget()
    build = threading.Thread(target=lambda: view.set_content(loading), name="a view's build")
    closer = threading.Thread(target=lambda: closing.close_widgets([view]), name="the cell's next run")
    lock = OpeningLock(closing._opening_lock, build)
    monkeypatch.setattr(closing, "_opening_lock", lock)
    create_comm = widget_module.comm.create_comm

    def opening(*args, **kwargs):
        if threading.current_thread() is build and not closer.is_alive() and closer.ident is None:
            # Half opened: the closing runs now, up to its end or until it waits for this opening.
            closer.start()
            while closer.is_alive() and not lock.waiting.is_set():
                lock.waiting.wait(0.01)
        return create_comm(*args, **kwargs)

    monkeypatch.setattr(widget_module.comm, "create_comm", opening)
    build.start()
    build.join()
    closer.join()
    assert closer.ident is not None  # the closing did meet the opening
    left = still_open(start)
    assert left == [], sorted(type(widget).__name__ for widget in left)
    assert closing.is_closed(loading) and closing.is_closed(view)


class RegisteredLate:
    """The comm of a widget that the widget library registers as open only after the comm
    is set: the second read of its id (the registration's key) lets a closing of the view
    run first, as another thread would at that moment."""

    def __init__(self, comm, close_meanwhile):
        self.comm, self.close_meanwhile, self.reads = comm, close_meanwhile, 0

    @property
    def comm_id(self):
        self.reads += 1
        if self.reads == 2:
            self.close_meanwhile()
        return self.comm.comm_id

    def __getattr__(self, name):
        return getattr(self.comm, name)


def test_a_widget_closed_while_it_is_registered_does_not_stay_registered(monkeypatch):
    """A build makes a widget; the view's cell runs again between the widget's comm being
    set and its registration among the open widgets."""
    from ipywidgets.widgets import widget as widget_module

    start = set(_instances)
    view = base._View([])
    create_comm = widget_module.comm.create_comm
    made = []

    def comm_of_a_new_widget(*args, **kwargs):
        comm = create_comm(*args, **kwargs)
        if (kwargs.get("data") or {}).get("state", {}).get("description") == "made by the build" and not made:
            made.append(comm)
            return RegisteredLate(comm, lambda: closing.close_widgets([view]))
        return comm

    monkeypatch.setattr(widget_module.comm, "create_comm", comm_of_a_new_widget)
    with closing.building(view):
        button = ipywidgets.Button(description="made by the build")
    assert made and closing.is_closed(view) and closing.is_closed(button)
    left = still_open(start)
    assert left == [], sorted(type(widget).__name__ for widget in left)


# ---------------------------------------------------------------- what the walk reaches

class Part(Viewable):
    """A view of a plug-in: an object of a class derived from the package's, walked through its attributes."""


class NotOurs:
    """An object of another library: the walk never goes into it."""

    def __init__(self, held):
        self.held = held


def _empty_cell():
    def inner():
        return later  # noqa: F821 - bound after inner is made, never here

    if False:
        later = None
    return inner


def walk_cases():
    """(case, roots, walk's options, what it must reach, what it must not reach) over one graph of every kind of
    holder the walk knows."""
    target = ipywidgets.HTML("reached")
    import collections as _collections
    import functools as _functools

    from zandoro.helper import panelports

    def holding(widget):
        def held():
            return widget
        return held

    part = Part()
    part.layout_values = {"key": target}
    keyed = {ipywidgets.HTML("a key"): 1}
    namespace = {"__builtins__": {}, "w": ipywidgets.HTML("in a namespace")}
    module_globals = {"__name__": "m", "__loader__": None, "w": ipywidgets.HTML("in a module's globals")}
    builds = closing._Builds(part)
    builds.made.append(ipywidgets.HTML("made by a build"))
    stopper = closing.WindowPart.__new__(type("Stopper", (closing.WindowPart, Part), {}))
    stopper.__dict__["inside"] = ipywidgets.HTML("behind a stop")
    observed = ipywidgets.IntText()
    watcher = ipywidgets.HTML("watches a value")
    observed.observe(lambda change: watcher, "value")
    observed.observe(holding(watcher), "value")
    bound = panelports.show_loader_and_maybe_error_modal(holding(ipywidgets.HTML("bound in the package's function")))
    cases = [
        ("an attribute of a view", [part], {}, [target], []),
        ("a dictionary's values and its keys that are not atoms", [keyed, {"k": target}], {}, [*keyed, target], []),
        ("neither a namespace nor a module's globals", [namespace, module_globals], {},
         [], [namespace["w"], module_globals["w"]]),
        ("items of lists, tuples, sets, deques", [[(_collections.deque([frozenset([target])]),)]], {}, [target], []),
        ("a method's object", [part.__init__], {}, [target], []),
        ("a partial's function, arguments and keywords",
         [_functools.partial(print, ipywidgets.HTML("arg"), sep=ipywidgets.HTML("keyword"))], {}, 2, []),
        ("a function's closure, an empty cell skipped", [holding(target), _empty_cell()], {}, [target], []),
        ("the observers of a widget's traits", [observed], {}, [watcher], []),
        ("what the package's functions are bound to", [bound], {}, 1, []),
        ("an object of another library is not gone into", [NotOurs(target)], {}, [], [target]),
        ("a build's widgets only when asked", [builds], {}, [], builds.made),
        ("a build's widgets when asked", [builds], {"builds": True}, builds.made, []),
        ("a stop class is not gone into", [[stopper]], {"stop": (closing.WindowPart,)}, [], [stopper.inside]),
        ("but a root of a stop class is", [stopper], {"stop": (closing.WindowPart,)}, [stopper.inside], []),
        ("a fence is not gone into", [[part]], {"fence": {id(part)}}, [], [target]),
    ]
    return cases


WALK_CASES = [
    "an attribute of a view", "a dictionary's values and its keys that are not atoms",
    "neither a namespace nor a module's globals", "items of lists, tuples, sets, deques", "a method's object",
    "a partial's function, arguments and keywords", "a function's closure, an empty cell skipped",
    "the observers of a widget's traits", "what the package's functions are bound to",
    "an object of another library is not gone into", "a build's widgets only when asked",
    "a build's widgets when asked", "a stop class is not gone into", "but a root of a stop class is",
    "a fence is not gone into",
]


@pytest.mark.parametrize("case", WALK_CASES)
def test_the_walk_reaches_what_each_kind_of_holder_holds(case):
    cases = {entry[0]: entry for entry in walk_cases()}
    assert list(cases) == WALK_CASES
    _case, roots, options, reached, unreached = cases[case]
    seen = closing._reachable(roots, **options)
    widgets = [obj for obj in seen.values() if isinstance(obj, ipywidgets.Widget)]
    if isinstance(reached, int):  # widgets made inside the case
        assert len([w for w in widgets if isinstance(w, ipywidgets.HTML)]) == reached, case
    else:
        for widget in reached:
            assert id(widget) in seen and seen[id(widget)] is widget, case
    for widget in unreached:
        assert id(widget) not in seen, case
    assert all(seen[key] is obj and key == id(obj) for key, obj in seen.items()), case


def test_the_walk_reaches_a_window_as_often_as_asked_and_the_same_way(notebook, background, started_timers):
    # The same window, with a form open, walked twice gives the same objects in the same
    # order; each is held by the result (the ids stay valid while it is kept).
    notebook.user_ns["df"] = frame()
    root, tabs = display(notebook, background, "df", "walked")
    use_window(tabs, background, started_timers)
    roots = [root]
    first, second = closing._reachable(roots), closing._reachable(roots)
    assert list(first) == list(second) and len(first) > 100
    assert all(first[key] is second[key] for key in first)
