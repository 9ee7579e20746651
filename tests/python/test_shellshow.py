"""The display of data frames: the published bundle, the deferred build of the
interactive window, the toggle row between the static table and the window."""

import logging
import threading

import ipywidgets
import pandas as pd
import pytest

import zandoro.config as config
import zandoro.helper
import zandoro.setup.nameshelf
import zandoro.wrangler
from zandoro._types import CyFunctionType
from zandoro.helper.viewbox import ViewBox
from zandoro.setup import shellshow
from zandoro.setup.shellshow import ToggleRow
from manager_fakes import is_bound_copy

LOADING = "zandoro is loading ..."
BUILD_WINDOW = zandoro.wrangler.create_ui_for_shellshow
HIDDEN = "zandoro-hidden"
WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"


def live_widgets():
    """The kernel's widgets by model id (``Widget.widgets`` is deprecated in ipywidgets 8)."""
    return ipywidgets.widgets.widget._instances


def classes(widget):
    return list(widget._dom_classes)


def header_text(row):
    """What the row's one header widget says: a button's label or the HTML text."""
    (header,) = row.children
    return header.description if isinstance(header, ipywidgets.Button) else header.value


def shown(widget):
    return HIDDEN not in classes(widget)


class FakeWindow(ipywidgets.VBox):
    """The interactive window: a widget that counts its show_ui() calls."""

    def __init__(self, df=None, symbols=None, df_name=None):
        super().__init__()
        self.df, self.symbols, self.df_name = df, symbols, df_name
        self.shown = 0

    def show_ui(self):
        self.shown += 1


@pytest.fixture
def flags(monkeypatch):
    """The configuration flags, restored after the test."""
    monkeypatch.setattr(config, "SHOW_ZANDORO_UI", config.SHOW_ZANDORO_UI)
    monkeypatch.setattr(config, "SHOW_NEW_VERSION_NOTIFICATION", config.SHOW_NEW_VERSION_NOTIFICATION)
    return config


@pytest.fixture
def logs(monkeypatch):
    """Usage-log calls of the module: (function, category, view, action)."""
    record = []
    monkeypatch.setattr(shellshow, "log_action", lambda *a: record.append(("log_action", *a)))
    monkeypatch.setattr(shellshow, "log_jupyter_action", lambda *a: record.append(("log_jupyter_action", *a)))
    return record


class Kernel:
    """What a display touches outside the module, recorded: published bundles, the
    namespace handed out, deferred calls (run by hand with ``run_deferred``), and
    the interactive windows built."""

    def __init__(self, monkeypatch):
        self.published, self.deferred, self.windows = [], [], []
        self.namespace = {"answer": 42}
        self.namespace_reads = 0
        monkeypatch.setattr(shellshow, "display", self._display)
        monkeypatch.setattr(zandoro.helper, "execute_async_after_10ms", self.deferred.append)
        monkeypatch.setattr(zandoro.setup.nameshelf, "get_nameshelf", self._get_nameshelf)
        monkeypatch.setattr(zandoro.wrangler, "create_ui_for_shellshow", self._create_ui, raising=False)

    def _display(self, bundle, raw=False):
        assert raw is True
        self.published.append(bundle)

    def _get_nameshelf(self):
        self.namespace_reads += 1
        return self.namespace

    def _create_ui(self, df, symbols, df_name):
        window = FakeWindow(df, symbols, df_name)
        self.windows.append(window)
        return window

    def run_deferred(self):
        calls, self.deferred[:] = list(self.deferred), []
        for call in calls:
            call()

    @staticmethod
    def app_outlet(bundle):
        return live_widgets()[bundle[WIDGET_VIEW]["model_id"]]


@pytest.fixture
def kernel(monkeypatch, flags, logs):
    return Kernel(monkeypatch)


@pytest.fixture
def hooked():
    """The display hook switched on for the test, and restored after it."""
    before = pd.DataFrame.__dict__.get("_ipython_display_")
    shellshow.extend_pandas_shellshow()
    yield
    if before is None:
        del pd.DataFrame._ipython_display_
    else:
        pd.DataFrame._ipython_display_ = before


@pytest.fixture
def df():
    return pd.DataFrame({"a": [1, 2], "b": ["<x>", "y & z"]})


# ---------------------------------------------------------------- the hook


def test_importing_the_package_hooks_data_frames_only():
    import zandoro  # noqa: F401 - the package's import switches the hook on

    assert pd.DataFrame._ipython_display_ is shellshow.zandoro_display_df
    assert not hasattr(pd.Series, "_ipython_display_")


def test_a_displayed_frame_publishes_its_static_forms_and_the_view_of_the_toggle_box(kernel, hooked, df, flags):
    flags.SHOW_ZANDORO_UI = True
    df._ipython_display_()

    (published,) = kernel.published
    static = {"text/plain": repr(df), "text/html": df._repr_html_()}
    # The bundle of the cell, and the static table as the Output widget's own state (no
    # display captured into it while the cell runs): the same forms, built once.
    assert list(published) == ["text/plain", "text/html", WIDGET_VIEW]
    assert {k: published[k] for k in static} == static

    app_outlet = kernel.app_outlet(published)
    assert published[WIDGET_VIEW] == {"model_id": app_outlet.model_id}
    # The window's box says when the kernel is gone and then takes no input.
    assert isinstance(app_outlet, ViewBox)
    row, df_outlet = app_outlet.children
    assert isinstance(row, ToggleRow) and row.df is df
    (output, ui_outlet) = df_outlet.children
    assert isinstance(output, ipywidgets.Output)
    assert row.static_html is output and row.zandoro_ui_outlet is ui_outlet
    (table,) = output.outputs
    assert table == {"output_type": "display_data", "data": static, "metadata": {}} and not output.msg_id
    assert all(table["data"][k] is published[k] for k in static)

    # The window is not built during the display: one call is deferred.
    assert kernel.windows == [] and len(kernel.deferred) == 1 and row.loading
    assert kernel.namespace_reads == 1
    kernel.run_deferred()
    (window,) = kernel.windows
    # It gets the frame as it was displayed (a shallow copy), the namespace and
    # the frame's name (none: the namespace does not bind this frame).
    assert is_bound_copy(window.df, df) and window.symbols is kernel.namespace and window.df_name is None
    assert ui_outlet.children == (window,) and window.shown == 1 and not row.loading


@pytest.mark.parametrize("flag,action,static_first", [
    (True, "zandoro display(df) - UI", False),
    (False, "zandoro display(df) - static", True),
    # judged by its truth value, handed to the row unconverted
    ("", "zandoro display(df) - static", True),
    ([0], "zandoro display(df) - UI", False),
])
def test_the_flag_decides_the_log_entry_and_the_first_view_only(kernel, logs, flags, df, flag, action,
                                                                 static_first):
    flags.SHOW_ZANDORO_UI = flag
    shellshow.zandoro_display_df(df, "ignored", extra="ignored")
    assert logs == [("log_jupyter_action", "other", "JupyterCell", action)]
    row = kernel.app_outlet(kernel.published[-1]).children[0]
    assert row.show_zandoro_ui is flag
    assert shown(row.static_html) is static_first and shown(row.zandoro_ui_outlet) is not static_first
    # the window is built and registered whatever the flag says
    kernel.run_deferred()
    assert row.zandoro_ui is kernel.windows[0] and kernel.windows[0].shown == 1


def test_the_window_starts_from_the_frame_as_displayed_under_its_name_then(kernel, monkeypatch, df):
    monkeypatch.setattr(zandoro.wrangler, "create_ui_for_shellshow", BUILD_WINDOW)
    kernel.namespace["df"] = df
    shown = df.copy(deep=True)
    shellshow.zandoro_display_df(df)
    # The next cells run before the deferred build: one assigns into the frame,
    # the export cell below rebinds its name.
    df["a"] = 0
    kernel.namespace["df"] = df.head(1)
    kernel.run_deferred()

    manager = kernel.app_outlet(kernel.published[-1]).children[0].zandoro_ui.wrangler.framekeeper
    assert manager.get_current_df_name() == "df" and manager.transformations == []
    assert manager.symbols is kernel.namespace
    pd.testing.assert_frame_equal(manager.get_current_df(), shown)
    df["b"] = "changed later"
    pd.testing.assert_frame_equal(manager.get_current_df(), shown)


def test_two_displays_share_nothing(kernel, df):
    shellshow.zandoro_display_df(df)
    shellshow.zandoro_display_df(df)
    kernel.run_deferred()
    first, second = (kernel.app_outlet(b) for b in kernel.published)
    assert first is not second
    assert first.children[0] is not second.children[0]
    assert first.children[0].static_html is not second.children[0].static_html
    assert len(kernel.windows) == 2 and kernel.windows[0] is not kernel.windows[1]


def test_reset_shows_the_plain_forms_and_builds_nothing(kernel, logs, hooked, df):
    shellshow.reset_pandas_shellshow()
    assert pd.DataFrame._ipython_display_ is shellshow.pandas_display_df
    models = len(live_widgets())
    df._ipython_display_("ignored", include=None)
    assert kernel.published == [{"text/plain": repr(df), "text/html": df._repr_html_()}]
    assert logs == [("log_jupyter_action", "other", "JupyterCell", "pandas display(df)")]
    assert len(live_widgets()) == models and kernel.deferred == []

    shellshow.extend_pandas_shellshow()
    df._ipython_display_()
    assert WIDGET_VIEW in kernel.published[-1] and len(kernel.deferred) == 1


def test_the_hook_functions_are_compiled_functions():
    for function in (shellshow.extend_pandas_shellshow, shellshow.zandoro_display_df, ToggleRow.render,
                     ToggleRow.register_ui):
        assert isinstance(function, CyFunctionType)


# ---------------------------------------------------------------- a window that cannot be built


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def failing_build(error):
    def create_ui_for_shellshow(df, symbols, df_name):
        raise error

    return create_ui_for_shellshow


@pytest.mark.parametrize("error,shown_text", [
    (ValueError("column <b> & co"), "ValueError</b>: column &lt;b&gt; &amp; co"),
    (Unprintable(), "Unprintable</b>"),
    # a ZandoroError carries HTML of our own
    (zandoro.helper.ZandoroError("<i>bad</i> input"), "ZandoroError</b>: <i>bad</i> input"),
])
@pytest.mark.parametrize("flag", [True, False])
def test_a_failed_build_is_logged_and_takes_the_windows_place(kernel, monkeypatch, flags, caplog, df, error,
                                                             shown_text, flag):
    flags.SHOW_ZANDORO_UI = flag
    monkeypatch.setattr(zandoro.wrangler, "create_ui_for_shellshow", failing_build(error))
    shellshow.zandoro_display_df(df)
    row = kernel.app_outlet(kernel.published[-1]).children[0]
    with caplog.at_level(logging.ERROR, logger="zandoro.journaler"):
        kernel.run_deferred()

    assert not row.loading
    (message,) = row.zandoro_ui_outlet.children
    assert "zandoro-load-error" in classes(message) and shown_text in message.value
    assert LOADING not in header_text(row)
    if not flag:  # the user chose the static table: the window's place opens with the button
        row.children[0].click()
    assert shown(row.zandoro_ui_outlet) and not shown(row.static_html)
    (record,) = [r for r in caplog.records if r.name == "zandoro.journaler"]
    assert record.exc_info[1] is error


@pytest.mark.parametrize("problem, shown_text, hidden_text", [
    (None, "The details are in the error log, which <code>from zandoro.setup.journaler import "
           "print_log_contents; print_log_contents()</code> prints.", "could not be written"),
    ("No space left on device <b>", "The details could not be written to the error log (No space left on "
                                    "device &lt;b&gt;).", "print_log_contents"),
])
def test_the_load_error_points_to_the_log_only_while_it_is_written(kernel, monkeypatch, df, problem, shown_text,
                                                                   hidden_text):
    from zandoro.setup import journaler

    monkeypatch.setattr(journaler, "error_log_problem", lambda: problem)
    monkeypatch.setattr(zandoro.wrangler, "create_ui_for_shellshow", failing_build(ValueError("broken")))
    shellshow.zandoro_display_df(df)
    row = kernel.app_outlet(kernel.published[-1]).children[0]
    kernel.run_deferred()
    (message,) = row.zandoro_ui_outlet.children
    assert "ValueError</b>: broken" in message.value
    assert shown_text in message.value and hidden_text not in message.value


def test_a_main_window_module_that_cannot_be_imported_is_reported_the_same_way(kernel, monkeypatch, caplog, df):
    monkeypatch.delattr(zandoro.wrangler, "create_ui_for_shellshow", raising=False)
    shellshow.zandoro_display_df(df)  # the display itself goes through
    assert WIDGET_VIEW in kernel.published[-1]
    with caplog.at_level(logging.ERROR, logger="zandoro.journaler"):
        kernel.run_deferred()
    row = kernel.app_outlet(kernel.published[-1]).children[0]
    assert not row.loading
    assert "create_ui_for_shellshow" in row.zandoro_ui.value
    assert any(isinstance(r.exc_info[1], ImportError) for r in caplog.records)


def test_the_real_deferral_builds_the_window_on_a_timer_thread(monkeypatch, flags, logs, df):
    published = []
    monkeypatch.setattr(shellshow, "display", lambda bundle, raw: published.append(bundle))
    threads = []

    def create_ui_for_shellshow(df, symbols, df_name):
        threads.append(threading.current_thread())
        return FakeWindow(df, symbols, df_name)

    monkeypatch.setattr(zandoro.wrangler, "create_ui_for_shellshow", create_ui_for_shellshow, raising=False)
    timers = []
    real = zandoro.helper.execute_async_after_10ms
    monkeypatch.setattr(zandoro.helper, "execute_async_after_10ms", lambda f: timers.append(real(f)))
    shellshow.zandoro_display_df(df)
    (timer,) = timers
    timer.join(10)
    row = Kernel.app_outlet(published[-1]).children[0]
    assert threads[0] is not threading.main_thread()
    assert not row.loading and row.zandoro_ui.shown == 1


# ---------------------------------------------------------------- the toggle row


def new_row(show_zandoro_ui=False, **kwargs):
    static_html = ipywidgets.Output()
    df_outlet = ipywidgets.VBox([static_html])
    row = ToggleRow(pd.DataFrame({"a": [1]}), df_outlet, static_html, show_zandoro_ui=show_zandoro_ui, **kwargs)
    return row, df_outlet


def test_the_docstring():
    assert ToggleRow.__doc__ == (
        "Allows the user to switch from the static dataframe view to the zandoro UI and back\n\n"
        "    Attributes\n    ----------\n    show_zandoro_ui : bool\n"
        "        Whether the zandoro UI should automatically be opened once the zandoro ui is ready.\n"
        '        The user will activate this behaviour once she clicks on the "Show zandoro UI" button.\n    ')


@pytest.mark.parametrize("registered,show,header,static_shown", [
    (False, False, LOADING, True),
    (False, True, "Show static HTML", False),
    (True, False, "Show zandoro UI", True),
    (True, True, "Show static HTML", False),
])
def test_every_state_shows_one_header_and_one_of_table_and_window(registered, show, header, static_shown):
    row, df_outlet = new_row(show)
    assert df_outlet.children == (row.static_html, row.zandoro_ui_outlet)
    window = FakeWindow()
    if registered:
        row.register_ui(window)
    assert header_text(row) == header
    assert shown(row.static_html) is static_shown and shown(row.zandoro_ui_outlet) is not static_shown
    (content,) = row.zandoro_ui_outlet.children
    assert content is window if registered else content.value == LOADING


@pytest.mark.parametrize("show,description,expected", [
    (True, "Show static HTML", ["zandoro-button-secondary-outline", "zandoro-button-secondary"]),
    (False, "Show zandoro UI", ["zandoro-show-ui-button", "zandoro-button-primary"]),
])
def test_button_classes(show, description, expected):
    row, _ = new_row(show)
    row.register_ui(FakeWindow())
    (button,) = row.children
    assert button.description == description and classes(button) == expected


def test_a_window_given_at_construction_still_waits_for_registration():
    window = FakeWindow()
    row, _ = new_row(False, zandoro_ui=window)
    assert row.loading and header_text(row) == LOADING
    assert row.zandoro_ui_outlet.children == (window,) and window.shown == 0


def test_registration_notifies_the_window_even_behind_the_static_table():
    row, _ = new_row(False)
    window = FakeWindow()
    row.register_ui(window)
    assert window.shown == 1 and shown(row.static_html)
    # a second window replaces the first and is notified in turn
    other = FakeWindow()
    row.register_ui(other)
    assert row.zandoro_ui_outlet.children == (other,) and other.shown == 1 and window.shown == 1


def test_show_static_html_before_registration_brings_back_the_loading_header(flags, logs):
    flags.SHOW_ZANDORO_UI, flags.SHOW_NEW_VERSION_NOTIFICATION = True, True
    row, _ = new_row(True)
    row.children[0].click()
    assert row.show_zandoro_ui is False and header_text(row) == LOADING and shown(row.static_html)
    assert flags.SHOW_ZANDORO_UI is False and flags.SHOW_NEW_VERSION_NOTIFICATION is True
    assert logs == [("log_action", "general", "JupyterCell", "click 'Show static HTML' button")]
    row.register_ui(FakeWindow())
    assert header_text(row) == "Show zandoro UI"


def test_show_zandoro_ui_and_back(flags, logs):
    flags.SHOW_ZANDORO_UI, flags.SHOW_NEW_VERSION_NOTIFICATION = False, True
    row, _ = new_row(False)
    window = FakeWindow()
    row.register_ui(window)
    first_header = row.children[0]
    first_header.click()
    assert flags.SHOW_ZANDORO_UI is True and flags.SHOW_NEW_VERSION_NOTIFICATION is False
    assert window.shown == 2 and shown(row.zandoro_ui_outlet) and not shown(row.static_html)
    row.children[0].click()
    assert flags.SHOW_ZANDORO_UI is False and shown(row.static_html) and not shown(row.zandoro_ui_outlet)
    assert [entry[3] for entry in logs] == ["click 'Show zandoro UI' button", "click 'Show static HTML' button"]
    # every render makes a new header
    assert row.children[0] is not first_header


def test_a_failing_usage_log_is_dropped_on_show_static_html_only(flags, monkeypatch):
    def broken(*args):
        raise RuntimeError("log down")

    monkeypatch.setattr(shellshow, "log_action", broken)
    row, _ = new_row(False)
    window = FakeWindow()
    row.register_ui(window)
    (click,) = row.children[0]._click_handlers.callbacks
    with pytest.raises(RuntimeError, match="log down"):
        click(row.children[0])  # "Show zandoro UI": all its effects happened first
    assert flags.SHOW_ZANDORO_UI is True and window.shown == 2 and header_text(row) == "Show static HTML"
    row.children[0].click()
    assert flags.SHOW_ZANDORO_UI is False and header_text(row) == "Show zandoro UI"


class NoShowUI(ipywidgets.VBox):
    pass


class ShowUIRaises(ipywidgets.VBox):
    def __init__(self, error):
        super().__init__()
        self.error = error

    def show_ui(self):
        raise self.error


@pytest.mark.parametrize("window", [NoShowUI(), ShowUIRaises(AttributeError("inside show_ui"))])
def test_a_window_without_a_working_show_ui_is_accepted(window):
    row, _ = new_row(True)
    row.register_ui(window)
    assert row.zandoro_ui_outlet.children == (window,) and not row.loading


def test_another_failure_of_show_ui_leaves_registration_after_the_window_is_in_place():
    row, _ = new_row(True)
    window = ShowUIRaises(KeyError("show_ui"))
    with pytest.raises(KeyError):
        row.register_ui(window)
    assert row.zandoro_ui_outlet.children == (window,) and not row.loading
    assert header_text(row) == "Show static HTML"
