import atexit
import gc
import multiprocessing
import os
import sys
import tempfile
import time
import weakref

import pytest

# Importing zandoro sets up its error log in the configuration folder: the tests
# keep theirs in a folder of their own, never in the user's home.
os.environ["ZANDORO_CONFIG_PATH"] = tempfile.mkdtemp(prefix="zandoro-test-config-")


def _session_main():
    import sys

    from IPython.core.interactiveshell import InteractiveShell

    return sys.modules.get("__main__"), InteractiveShell.initialized()


_SESSION_MAIN, _SESSION_HAD_SHELL = _session_main()


def _drop_ipython_shell():
    """Forget an IPython shell made during the session, and give __main__ back."""
    import sys

    from IPython.core.interactiveshell import InteractiveShell

    if not _SESSION_HAD_SHELL and InteractiveShell.initialized():
        # Each shell registers its exit operations (history, a full reset with
        # garbage collections); hundreds of them made the interpreter's exit
        # take minutes.
        atexit.unregister(InteractiveShell.instance().atexit_operations)
        InteractiveShell.clear_instance()
    if not _SESSION_HAD_SHELL:
        sys.modules["__main__"] = _SESSION_MAIN


@pytest.fixture(autouse=True)
def _no_ipython_shell_left_behind():
    """Outside a kernel, ipywidgets' Output.append_display_data makes an IPython shell,
    which puts a module of its own in place of __main__; views that append display
    data in the background may do so after their test has ended.  Every test starts
    and ends without such a shell, so tests of the notebook namespace see __main__."""
    _drop_ipython_shell()
    yield
    _drop_ipython_shell()


@pytest.fixture(autouse=True, scope="module")
def _windows_of_other_modules_closed():
    """Each module starts with the windows of the modules before it closed, as a user's
    cleared outputs close theirs: every step checks the one memory budget over every
    open window of the kernel, and the thousands a worker's earlier modules leave open
    made each step of a later module pay for all of them.  What is still alive then is
    set aside from the cycle collector (``gc.freeze``): the widgets earlier modules left
    open stay alive, and every full collection of the worker walked all of them, more with
    each module (1.9 million objects after five modules, most of a second a collection).
    A test that needs a collection of everything unfreezes (``gc.unfreeze``)."""
    close_earlier_windows(then_freeze=True)
    yield


@pytest.fixture(autouse=True)
def _budget_counts_this_tests_sessions():
    """Each test's memory budget counts its own window-less sessions only."""
    forget_earlier_sessions()


_names_as_imported = {}


def pytest_collection_finish(session):
    """Takes the order in which the analysis module's import bound its names, before
    any test runs: a test that deletes a name and has it restored moves it to the end.
    (The tests that read the order import the module when they are collected.)"""
    corpus = sys.modules.get("zandoro.lumaro.corpus")
    if corpus is not None:
        _names_as_imported["corpus"] = list(vars(corpus))


def corpus_names_as_imported():
    """The analysis module's names in the order its import bound them."""
    return _names_as_imported["corpus"]


def pytest_sessionfinish(session, exitstatus):
    """Ends the processes the session forked (the data managers of cancellable
    calculations among them).  A pytest-xdist worker leaves with os._exit, which
    skips their shutdown: they would live on, holding the run's output pipe open."""
    for child in multiprocessing.active_children():
        child.terminate()
    for child in multiprocessing.active_children():
        child.join(5)


class SentMessages(list):
    """Custom messages a widget sent to its browser view."""


@pytest.fixture
def sent(monkeypatch):
    """Records what widgets send with ``send``: a list of (widget, content)."""
    import ipywidgets

    record = SentMessages()

    def fake_send(self, content, buffers=None):
        record.append((self, content))

    monkeypatch.setattr(ipywidgets.Widget, "send", fake_send)
    return record



class StartedTimers(list):
    """The ``threading.Timer`` threads started during a test, in order; calling it joins
    every one started so far and checks that it has ended."""

    def __call__(self, timeout=60):
        for timer in list(self):
            timer.join(timeout)
            assert not timer.is_alive()


@pytest.fixture
def started_timers(monkeypatch):
    """Records every ``threading.Timer`` started (the views' actions run on them)."""
    import threading

    started = StartedTimers()

    class Timer(threading.Timer):
        def start(self):
            started.append(self)
            super().start()

    monkeypatch.setattr(threading, "Timer", Timer)
    return started


@pytest.fixture
def timers(started_timers, monkeypatch):
    """``started_timers``, with the error panel's pause skipped."""
    monkeypatch.setattr("time.sleep", lambda seconds: None)
    return started_timers

# The real pause, also for tests that replace time.sleep.
_pause = time.sleep


@pytest.fixture
def widget_library_log(caplog, monkeypatch):
    """What only the widget library (its log) or a thread's hook caught: an exception that reached no
    view.  Calling it gives the messages caught so far."""
    import logging
    import threading

    caught = []
    monkeypatch.setattr(threading, "excepthook",
                        lambda args: caught.append(f"{args.exc_type.__name__}: {args.exc_value}"))
    caplog.set_level(logging.WARNING)
    return lambda: caught + [record.getMessage() for record in caplog.records if "Exception in" in record.getMessage()]


def wait_until(condition, timeout=60.0, what="condition"):
    """Poll ``condition`` until it holds (background work finishing); fail naming ``what``
    after ``timeout`` seconds.

    The timeout only ends a test that would otherwise hang: a busy machine may take long."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"{what} not reached")
        _pause(0.01)


class BackgroundThreads(list):
    """The threads the package registered for its background work during a test, in order;
    ``join()`` waits until every one of them (also those started meanwhile) has ended."""

    def join(self, timeout=60.0):
        end = time.monotonic() + timeout
        joined = 0
        while joined < len(self):
            thread = self[joined]
            thread.join(max(0.0, end - time.monotonic()))
            assert not thread.is_alive(), f"the background thread {thread.name} did not end"
            joined += 1


@pytest.fixture
def background(monkeypatch):
    """Records every thread registered with ``zandoro._background`` (async views, deferred
    calls, exact counts, calculation monitors), so a test can wait for them to end."""
    from zandoro import _background

    threads = BackgroundThreads()
    register = _background.register

    def recording(thread, stop=None):
        threads.append(thread)
        return register(thread, stop)

    monkeypatch.setattr(_background, "register", recording)
    return threads


def browser_message(widget, content):
    """Deliver a custom message as the browser view would send it."""
    widget._handle_custom_msg(content, [])


def page_update(widget, state):
    """Deliver a state update as the page sends it: a message on the widget's comm with
    the method "update" (what the widget library does with it, the kernel's widget
    does; a failure inside is logged by the library, as in a kernel)."""
    widget.comm.handle_msg({"content": {"comm_id": widget.comm.comm_id,
                                        "data": {"method": "update", "state": state, "buffer_paths": []}},
                            "buffers": []})


def close_earlier_windows(then_freeze=False):
    """One memory budget holds for every window of the kernel: close the windows that
    earlier tests left open (as a cleared output closes them), so that a test's budget
    counts its own windows only.  With ``then_freeze``, the garbage is collected after the
    closing (the windows closed among it), not before, and what is still alive is frozen."""
    from zandoro import _background
    from zandoro.helper import framesize

    # A window whose build an earlier test left running on a background thread enters
    # the ledger when the build ends: the builds end first (bounded: a build that a test
    # left held forever is left to its thread), so none enters after the closing.
    deadline = time.monotonic() + 10
    for thread in _background._running()[0]:
        thread.join(max(0.0, deadline - time.monotonic()))
    if not then_freeze:
        gc.collect()
    framesize._named.clear()  # what earlier tests' names still hold is theirs
    # Out of the ledger first, closed then: each window's close checks the budget again,
    # over every window still open, which for the thousands that a run of the suite
    # leaves made this a check per window over all of them.  A closed window's history
    # counts for nothing in the ledger, so taking it out changes nothing of what counts.
    # A history that tests drive without a real window (none, or a stand-in), still
    # referenced by an earlier test's objects, just leaves: no window of a kernel is like it.
    with framesize._ledger_lock:
        earlier = list(framesize._histories)
        framesize._histories.clear()
        framesize._closed_histories.clear()
    for history in earlier:
        if _has_window(history):
            history.wrangler.grid.close()
    if then_freeze:
        earlier = history = None  # nothing of theirs stays held here
        gc.collect()
        gc.freeze()


def _has_window(history) -> bool:
    """Whether ``history`` belongs to a real window (a grid the kernel shows)."""
    import ipywidgets

    return isinstance(getattr(getattr(history, "wrangler", None), "grid", None), ipywidgets.Widget)


def forget_earlier_sessions():
    """The kernel's memory budget measures the frames of every history it counts at each
    window opened and each step.  The sessions earlier tests of the process left (a
    data-frame manager without a window, which nothing ever closes) are forgotten, so
    that a test's checks count its own sessions only, as they would in a kernel of its
    own, and do not slow down with every test run before it."""
    from zandoro.helper import framesize

    for history in list(framesize._histories):
        if not _has_window(history):
            framesize._histories.discard(history)


def assert_collected(make):
    """``make()`` returns an object; once it is dropped, the cycle collector frees it."""
    ref = weakref.ref(make())
    gc.collect()
    assert ref() is None


# ---------------------------------------------------------------- generated code

# Texts that break code they are pasted into raw: quotes, backslashes, control
# characters, brackets, format markers, an attempt to close the literal and run code.
HOSTILE_TEXTS = [
    "it's",
    'say "hi"',
    "both ' and \"",
    "back\\slash",
    "ends with \\",
    "\\'",
    "line\nbreak",
    "tab\tand\rreturn",
    "nul\x00byte",
    "[0]",
    "a]]['b",
    "')]; import os; x = ('",
    "{x} %s %(y)s",
    "ünïcödé ✓",
]


def every_dtype_frame():
    """One column of each kind a frame commonly holds on pandas 3, named by its kind."""
    import numpy as np
    import pandas as pd

    stamps = pd.to_datetime(["2021-01-01", None, "2021-01-03"])
    df = pd.DataFrame({
        "int": [1, 2, 3],
        "Int64": pd.array([1, None, 3], dtype="Int64"),
        "float": [1.5, np.nan, 3.0],
        "bool": [True, False, True],
        "str": ["a", "b", None],
        "string": pd.array(["a", None, "c"], dtype="string"),
        "object": pd.Series([1, "a", None], dtype=object),
        "category": pd.Categorical(["x", "y", "x"]),
        "datetime": stamps,
        "datetime_tz": stamps.tz_localize("Europe/Berlin"),
        "timedelta": pd.to_timedelta(["1 day", None, "2 hours"]),
    })
    assert str(df["str"].dtype) == "str" and str(df["string"].dtype) == "string"
    return df


class FakeTransformation:
    """Stands in for a transformation form: the frame it works on, code evaluated
    against that frame in the place of DF_OLD, and the count of executions (Enter)."""

    def __init__(self, df):
        self.df = df
        self.executed = 0

    def get_df(self):
        return self.df

    def eval_code(self, code):
        import numpy as np
        import pandas as pd

        from zandoro.helper import DF_OLD

        return eval(code, {"pd": pd, "np": np, DF_OLD: self.df})  # noqa: S307 - the code under test

    def execute(self):
        self.executed += 1
