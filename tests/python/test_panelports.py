"""Outlets: windows with a view stack, the loader and error overlays, full modals,
side windows, tab outlets, and view actions run behind the loader."""

import threading
import time

import ipywidgets
import pytest

import zandoro._environment
import zandoro.helper.utils
from zandoro.helper import (ErrorModal, FullParentModal, LoaderModal, SideWindow, TabWindow, Window,
                            WindowToBeOverriden, WindowWithLoaderAndErrorModal, ZandoroError,
                            show_loader_and_maybe_error_modal)
from zandoro.widgets import BackButton, CloseButton

ACTIVE = ("zandoro-active-modal", "zandoro-active-window")
MIN_HEIGHT = "zandoro-min-height-for-error-modal"
DASHES = "-" * 29 + "\n"


# ---------------------------------------------------------------- fakes and helpers


class FakeView:
    """What an outlet and the action decorator need of a view."""

    def __init__(self, name="view", outlet=None, message=None):
        self.name, self.message = name, message
        if outlet is not None:
            self.outlet = outlet
        self.asked_for_message = []
        self.changes = self.selections = 0

    def __repr__(self):
        return f"<FakeView {self.name}>"

    def get_exception_message(self, exception):
        self.asked_for_message.append(exception)
        return self.message

    def render(self):
        pass

    def df_did_change(self):
        self.changes += 1

    def tab_got_selected(self):
        self.selections += 1


class FakeTabSection:
    def __init__(self):
        self.calls = []

    def activate_tab(self, window):
        self.calls.append(("activate_tab", window))

    def remove_tab(self, window):
        self.calls.append(("remove_tab", window))

    def register_window(self, window):
        self.calls.append(("register_window", window))


class FakeTabHeader:
    title = "untitled"


def header(window):
    return window.children[0]


def title_of(window):
    return header(window).children[1].value


def start_of(window):
    return header(window).children[0]


def close_button(window):
    return header(window).children[2]


@pytest.fixture
def view_log(monkeypatch):
    """Calls of log_view, as (category, view, action)."""
    calls = []
    monkeypatch.setattr(zandoro.helper.utils, "log_view", lambda *args: calls.append(args))
    return calls


@pytest.fixture
def sleeps(monkeypatch):
    """time.sleep replaced by a recorder: each call records the seconds and what the
    ``at_sleep`` hook returns at that moment (the error panel's pause costs nothing)."""
    class Sleeps(list):
        at_sleep = staticmethod(lambda: None)

    record = Sleeps()

    def fake_sleep(seconds):
        record.append((seconds, record.at_sleep()))

    monkeypatch.setattr(time, "sleep", fake_sleep)
    return record


@pytest.fixture
def timers(started_timers):
    """Every threading.Timer started through the decorator; the pauses stay as they are
    (``sleeps`` records them)."""
    return started_timers


# ---------------------------------------------------------------- Window: the view stack


@pytest.mark.parametrize("show_header", [True, False])
def test_set_content_on_a_new_window_renders_one_default_entry(show_header):
    window = Window(show_header=show_header)
    modal = ipywidgets.Label("modal")
    window.register_modal(modal)
    content = ipywidgets.Label("content")
    window.set_content(content)

    assert len(window._view_stack) == 1
    entry = window._view_stack[0]
    assert list(entry) == ["view", "title", "content"]
    assert entry["view"] is None and entry["title"] == "" and entry["content"] is content
    if show_header:
        assert window.children[1:] == (content, modal)
        assert title_of(window) == "<h4></h4>"
        assert isinstance(start_of(window), ipywidgets.HTML) and start_of(window).value == ""
        assert isinstance(close_button(window), CloseButton)
        assert header(window).layout.justify_content == "space-between"
    else:
        assert window.children == (content, modal)


def test_pushed_view_shows_its_title_and_back_button_and_going_back_restores_the_view_below(view_log):
    window = Window()
    a, b = FakeView("a"), FakeView("b")
    content_a, content_b = ipywidgets.Label("A"), ipywidgets.Label("B")
    window.show_view(a)
    window.set_title("Title A")
    window.set_content(content_a)
    assert not isinstance(start_of(window), BackButton)

    shown_before_push = window.children
    window.push_view(b)
    assert window.children == shown_before_push  # nothing renders before the view fills its entry
    assert window._last_viewable is b and window.does_display(b) and not window.does_display(a)
    window.set_title("Title <b>B</b>")
    window.set_content(content_b)
    assert title_of(window) == "<h4>Title <b>B</b></h4>"  # the title is the view's markup
    assert window.children[1] is content_b
    assert isinstance(start_of(window), BackButton)

    start_of(window).click()
    assert view_log == [("views", b, "click back button")]
    assert title_of(window) == "<h4>Title A</h4>"
    assert window.children[1] is content_a
    assert not isinstance(start_of(window), BackButton)
    assert window._last_viewable is a and window.does_display(a)

    # going back from the last entry changes nothing and renders nothing
    shown = window.children
    window._go_back()
    assert window.children is shown and len(window._view_stack) == 1 and window._last_viewable is a


def test_show_view_starts_a_new_stack():
    window = Window()
    window.show_view(FakeView("a"))
    window.push_view(FakeView("b"))
    c = FakeView("c")
    window.show_view(c)
    assert [entry["view"] for entry in window._view_stack] == [c]
    assert window._view_stack[0]["title"] == ""


def test_close_button_logs_the_current_view_then_hides_the_window(monkeypatch):
    events = []
    monkeypatch.setattr(zandoro.helper.utils, "log_view", lambda *args: events.append(args))
    window = Window(on_show=lambda: events.append("on_show"), on_hide=lambda: events.append("on_hide"))
    a = FakeView("a")
    window.show_view(a)
    window.set_content(ipywidgets.Label("A"))
    window.show()
    assert window._dom_classes == ("zandoro-window", "zandoro-active-window") and window.is_visible()
    shown = window.children

    close_button(window).click()
    assert events == ["on_show", ("views", a, "click close button"), "on_hide"]
    assert window._dom_classes == ("zandoro-window",)
    assert not window.is_visible()
    assert not window.does_display(a) and not window.does_display(None)
    assert window.children == shown  # the last display stays; the style sheet hides the window


def test_show_and_hide_call_their_callbacks_every_time_and_hide_empties_the_stack():
    calls = []
    window = Window(on_show=lambda: calls.append("show"), on_hide=lambda: calls.append("hide"))
    window.show()
    window.show()
    assert window._dom_classes.count("zandoro-active-window") == 1
    window.push_view(FakeView())
    window.hide()
    window.hide()
    assert calls == ["show", "show", "hide", "hide"]
    assert window._view_stack == []

    # a title set after hide, without a new view, starts from a default entry
    window.set_title("again")
    assert len(window._view_stack) == 1 and window._view_stack[0]["view"] is None
    assert not isinstance(start_of(window), BackButton)


def test_a_failing_callback_reaches_the_caller_with_the_state_already_changed():
    def fail():
        raise RuntimeError("callback failed")

    window = Window(on_show=fail, on_hide=fail)
    with pytest.raises(RuntimeError):
        window.show()
    assert window.is_visible() and "zandoro-active-window" in window._dom_classes
    window.push_view(FakeView())
    with pytest.raises(RuntimeError):
        window.hide()
    assert not window.is_visible() and window._view_stack == []


@pytest.mark.parametrize("kwargs,classes", [
    ({}, ("zandoro-window",)),
    ({"css_classes": []}, ()),
    ({"css_classes": ["zandoro-window-without-border"]}, ("zandoro-window-without-border",)),
    ({"css_classes": ["a", "b"]}, ("a", "b")),
])
def test_css_classes_replace_the_default(kwargs, classes):
    assert Window(**kwargs)._dom_classes == classes


def test_constructor_takes_six_optional_arguments_by_position_and_ignores_content_and_title():
    events = []
    window = Window(ipywidgets.Label("ignored"), lambda: events.append("show"), lambda: events.append("hide"),
                    "Ignored title", False, ["mine"])
    assert window.children == () and window._view_stack == []
    assert window._dom_classes == ("mine",) and window.show_header is False and not window.is_visible()
    window.show()
    window.hide()
    assert events == ["show", "hide"]

    titled = Window(title="Ignored title")
    titled.set_content(ipywidgets.Label("x"))
    assert title_of(titled) == "<h4></h4>"

    with pytest.raises(TypeError):
        Window(None, None, None, "", True, [], "seventh")
    with pytest.raises(TypeError):
        Window(layout=ipywidgets.Layout())


def test_modals_join_the_display_at_the_next_render_in_registration_order():
    window = Window()
    content = ipywidgets.Label("content")
    window.set_content(content)
    first, second = ipywidgets.Label("1"), ipywidgets.Label("2")
    window.register_modal(first)
    window.register_modal(second)
    assert window.children[1:] == (content,)
    window.set_title("now")
    assert window.children[1:] == (content, first, second)


def test_does_display_uses_the_views_equality():
    class SameName(FakeView):
        def __eq__(self, other):
            return isinstance(other, SameName) and other.name == self.name

        __hash__ = object.__hash__

    window = Window()
    assert not window.does_display(None)
    window.show_view(SameName("x"))
    assert window.does_display(SameName("x"))
    assert not window.does_display(SameName("y"))


def test_window_to_be_overriden_is_a_plain_window():
    window = WindowToBeOverriden()
    assert isinstance(window, Window) and window._dom_classes == ("zandoro-window",)


# ---------------------------------------------------------------- overlays


def test_loader_modal_says_loading_and_shows_by_its_classes():
    loader = LoaderModal()
    assert [type(child) for child in loader.children] == [ipywidgets.HTML]
    assert loader.children[0].value == "Loading ..."
    assert loader._dom_classes == ("zandoro-loader-modal",)
    loader.show()
    loader.show()
    assert loader._dom_classes == ("zandoro-loader-modal",) + ACTIVE
    loader.hide()
    assert loader._dom_classes == ("zandoro-loader-modal",)
    with pytest.raises(TypeError):
        LoaderModal(children=[])


def test_window_with_overlays_owns_a_loader_and_an_error_panel():
    calls = []
    window = WindowWithLoaderAndErrorModal(show_header=False, on_show=lambda: calls.append("show"),
                                           on_hide=lambda: calls.append("hide"))
    loader, error = window.__loader_modal__, window.__error_modal__
    assert isinstance(loader, LoaderModal) and isinstance(error, ErrorModal)
    assert window._registered_modals == [loader, error]
    assert loader._dom_classes == ("zandoro-loader-modal",)
    assert error._dom_classes == ("zandoro-window", "zandoro-full-modal")
    assert error.show_header is True

    # keywords reach Window: no header, and the callbacks run
    content = ipywidgets.Label("content")
    window.set_content(content)
    assert window.children == (content, loader, error)
    window.show()
    window.hide()
    assert calls == ["show", "hide"]

    # before the window rendered anything, the loader still changes its classes
    fresh = WindowWithLoaderAndErrorModal()
    fresh.show_loader()
    assert fresh.__loader_modal__._dom_classes == ("zandoro-loader-modal",) + ACTIVE
    assert fresh.children == ()
    fresh.hide_loader()
    assert fresh.__loader_modal__._dom_classes == ("zandoro-loader-modal",)


@pytest.mark.parametrize("cls,own_class,active_classes", [
    (FullParentModal, "zandoro-full-modal", ("zandoro-active-modal", "zandoro-active-window")),
    (SideWindow, "zandoro-side-window", ("zandoro-active-side-window", "zandoro-active-window")),
])
def test_full_modal_and_side_window_classes(cls, own_class, active_classes):
    assert cls()._dom_classes == ("zandoro-window", own_class)
    assert cls(css_classes=["mine"])._dom_classes == ("mine", own_class)

    calls = []
    outlet = cls(on_show=lambda: calls.append("show"), on_hide=lambda: calls.append("hide"))
    outlet.show()
    assert outlet._dom_classes == ("zandoro-window", own_class) + active_classes
    assert outlet.is_visible()
    outlet.hide()
    assert outlet._dom_classes == ("zandoro-window", own_class)
    assert calls == ["show", "hide"]

    # the header's close button runs the outlet's own hide
    outlet.show()
    outlet.set_content(ipywidgets.Label("x"))
    close_button(outlet).click()
    assert outlet._dom_classes == ("zandoro-window", own_class)


@pytest.mark.parametrize("make,shown", [
    (lambda: LoaderModal(), ("zandoro-loader-modal",) + ACTIVE),
    (lambda: FullParentModal(), ("zandoro-window", "zandoro-full-modal") + ACTIVE),
    (lambda: SideWindow(), ("zandoro-window", "zandoro-side-window", "zandoro-active-side-window",
                            "zandoro-active-window")),
    (lambda: ErrorModal(), ("zandoro-window", "zandoro-full-modal") + ACTIVE),
])
def test_the_page_hears_each_show_and_hide_as_one_change_of_classes(monkeypatch, make, shown):
    """The page never gets half of a shown or hidden state (a loader active as a modal but
    not as a window): each show and hide is one update of the classes, the whole of them."""
    outlet = make()
    hidden = outlet._dom_classes
    updates = []
    monkeypatch.setattr(ipywidgets.Widget, "_send",
                        lambda self, msg, buffers=None: updates.append(msg) if self is outlet else None)
    for act, classes in [(outlet.show, shown), (outlet.show, None), (outlet.hide, hidden), (outlet.hide, None),
                         (outlet.show, shown)]:
        updates.clear()
        act()
        assert outlet._dom_classes == (shown if act == outlet.show else hidden)
        class_updates = [msg["state"]["_dom_classes"] for msg in updates if "_dom_classes" in msg.get("state", {})]
        assert [tuple(update) for update in class_updates] == ([] if classes is None else [classes])


def test_show_error_modal_opens_the_panel_and_hides_the_loader_one_second_later(sleeps):
    window = WindowWithLoaderAndErrorModal()
    loader, panel = window.__loader_modal__, window.__error_modal__
    sleeps.at_sleep = lambda: (loader._dom_classes, panel._dom_classes, window._dom_classes)
    window.show_loader()
    first = ipywidgets.Label("first error")
    window.show_error_modal(first)

    # during the pause both overlays are shown and the window keeps room for the panel
    assert sleeps == [(1, (("zandoro-loader-modal",) + ACTIVE,
                           ("zandoro-window", "zandoro-full-modal", "zandoro-active-modal", "zandoro-active-window"),
                           ("zandoro-window", MIN_HEIGHT)))]
    assert loader._dom_classes == ("zandoro-loader-modal",)
    assert MIN_HEIGHT in window._dom_classes
    assert len(panel._view_stack) == 1 and panel._view_stack[0]["content"] is first
    assert panel.children[1] is first

    # a second error replaces the content; the panel still holds one view
    second = ipywidgets.Label("second error")
    window.show_error_modal(second)
    assert len(panel._view_stack) == 1 and panel.children[1] is second
    assert window._dom_classes.count(MIN_HEIGHT) == 1

    # hiding the owning window leaves the panel open
    window.hide()
    assert "zandoro-active-modal" in panel._dom_classes and MIN_HEIGHT in window._dom_classes

    # closing the panel with its close button gives the window its height back
    window.show_loader()
    close_button(panel).click()
    assert panel._dom_classes == ("zandoro-window", "zandoro-full-modal")
    assert MIN_HEIGHT not in window._dom_classes
    assert loader._dom_classes == ("zandoro-loader-modal",) + ACTIVE  # untouched by the panel


def test_closing_the_error_panel_runs_a_subclass_hide_error_modal(sleeps):
    class Recording(WindowWithLoaderAndErrorModal):
        hidden = 0

        def hide_error_modal(self):
            self.hidden += 1
            super().hide_error_modal()

    window = Recording()
    window.show_error_modal(ipywidgets.Label("e"))
    window.__error_modal__.hide()
    assert window.hidden == 1 and MIN_HEIGHT not in window._dom_classes


@pytest.mark.parametrize("method", ["show_view", "push_view"])
def test_a_new_view_closes_the_error_panel_of_the_one_before(sleeps, method):
    class Recording(WindowWithLoaderAndErrorModal):
        hidden = 0

        def hide_error_modal(self):
            self.hidden += 1
            super().hide_error_modal()

    window = Recording(show_header=False)
    panel = window.__error_modal__
    # No panel open: nothing is closed.
    getattr(window, method)("first view")
    assert window.hidden == 0

    window.show_error_modal(ipywidgets.Label("refused"))
    getattr(window, method)("next view")
    assert panel._dom_classes == ("zandoro-window", "zandoro-full-modal")
    assert window.hidden == 1 and MIN_HEIGHT not in window._dom_classes
    assert window._view_stack[-1]["view"] == "next view"
    window.set_content(ipywidgets.Label("the next view's content"))
    assert window.children[0].value == "the next view's content"


def test_a_failing_error_content_leaves_the_minimum_height_and_the_overlays_as_they_were(monkeypatch):
    window = WindowWithLoaderAndErrorModal()
    window.show_loader()

    def broken_set_content(content):
        raise RuntimeError("cannot show")

    monkeypatch.setattr(window.__error_modal__, "set_content", broken_set_content)
    with pytest.raises(RuntimeError):
        window.show_error_modal(ipywidgets.Label("e"))
    assert MIN_HEIGHT in window._dom_classes
    assert window.__loader_modal__._dom_classes == ("zandoro-loader-modal",) + ACTIVE
    assert "zandoro-active-modal" not in window.__error_modal__._dom_classes


# ---------------------------------------------------------------- tab outlet


@pytest.fixture
def tab_parts():
    section, view, tab_header = FakeTabSection(), FakeView("tab view"), FakeTabHeader()
    container = ipywidgets.VBox([ipywidgets.Label("placeholder of the tab section")])
    return section, view, tab_header, container


def test_tab_window_construction(tab_parts):
    section, view, tab_header, container = tab_parts
    window = TabWindow(section, view, tab_header, outlet=container)
    assert (window.tab_section, window.tab_viewable, window.tab, window.outlet) == (section, view, tab_header,
                                                                                    container)
    assert window._registered_modals == [window.__loader_modal__, window.__error_modal__]
    assert window._dom_classes == ("zandoro-window",)
    assert window._view_stack == [] and window.children == ()
    assert container.children[0].value == "placeholder of the tab section"
    with pytest.raises(TypeError):
        TabWindow(section, view, tab_header)


def test_tab_window_content_title_and_modals_go_to_the_tab(tab_parts):
    section, view, tab_header, container = tab_parts
    window = TabWindow(section, view, tab_header, container)
    loader, panel = window.__loader_modal__, window.__error_modal__
    a, b, extra = ipywidgets.Label("a"), ipywidgets.Label("b"), ipywidgets.Label("extra")
    window.set_content(a)
    window.set_content(b)
    assert container.children == (b, loader, panel)
    window.register_modal(extra)
    assert container.children == (b, loader, panel)
    window.set_title("Sales <i>2024</i>")
    assert tab_header.title == "Sales <i>2024</i>"
    assert container.children == (b, loader, panel)
    window.set_content(a)
    assert container.children == (a, loader, panel, extra)
    assert window.children == ()  # the tab outlet's own box is never filled


def test_tab_window_maps_show_hide_and_views_onto_the_tab_section(tab_parts):
    section, view, tab_header, container = tab_parts
    window = TabWindow(section, view, tab_header, container)
    other = FakeView("other")
    window.show_view(other)
    window.push_view(other)
    window.show()
    assert section.calls == [("register_window", window), ("register_window", window), ("activate_tab", window)]
    with pytest.raises(NotImplementedError) as info:
        window.is_visible()
    assert str(info.value) == ""
    classes = window._dom_classes
    window.hide()
    assert section.calls[-1] == ("remove_tab", window)
    assert window._dom_classes == classes
    for anything in (view, other, None):
        assert window.does_display(anything) is True


def test_tab_window_passes_change_and_selection_notices_to_its_view(tab_parts):
    section, view, tab_header, container = tab_parts
    window = TabWindow(section, view, tab_header, container)
    window.df_did_change()
    window.df_did_change()
    window.tab_got_selected()
    assert (view.changes, view.selections) == (2, 1)
    assert section.calls == []


def test_tab_window_error_panel_marks_both_boxes(tab_parts, sleeps):
    section, view, tab_header, container = tab_parts
    window = TabWindow(section, view, tab_header, container)
    window.set_content(ipywidgets.Label("content"))
    window.show_loader()
    error = ipywidgets.Label("error")
    window.show_error_modal(error)
    assert [seconds for seconds, _ in sleeps] == [1]
    assert MIN_HEIGHT in container._dom_classes and MIN_HEIGHT in window._dom_classes
    assert window.__error_modal__.children[1] is error
    assert window.__loader_modal__._dom_classes == ("zandoro-loader-modal",)

    window.hide_error_modal()
    assert MIN_HEIGHT not in container._dom_classes and MIN_HEIGHT not in window._dom_classes
    assert "zandoro-active-modal" in window.__error_modal__._dom_classes  # the panel stays open

    # closing the panel itself clears both boxes too
    window.show_error_modal(error)
    close_button(window.__error_modal__).click()
    assert MIN_HEIGHT not in container._dom_classes and MIN_HEIGHT not in window._dom_classes


# ---------------------------------------------------------------- background view actions


class RecordingOutlet(WindowWithLoaderAndErrorModal):
    """An outlet with overlays that records the overlay calls, in order."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.calls = []

    def show_loader(self):
        self.calls.append("show_loader")
        super().show_loader()

    def hide_loader(self):
        self.calls.append("hide_loader")
        super().hide_loader()

    def hide(self):
        self.calls.append("hide")
        super().hide()

    def show_error_modal(self, embeddable):
        self.calls.append("show_error_modal")
        self.error_content = embeddable
        super().show_error_modal(embeddable)


class ActionView(FakeView):
    """A view whose action does what the test says, on the thread that runs it."""

    def __init__(self, action, **kwargs):
        super().__init__(outlet=kwargs.pop("outlet", RecordingOutlet()), **kwargs)
        self.action = action
        self.ran = []

    @show_loader_and_maybe_error_modal
    def execute(self, *args, **kwargs):
        self.ran.append((threading.current_thread(), args, kwargs))
        return self.action()


class WithFinalCode(ActionView):
    def get_final_code(self):
        return "df = df.explode('<col>')"


class WithFailingFinalCode(ActionView):
    def get_final_code(self):
        raise KeyError("no code")


def stderr_text(output):
    assert isinstance(output, ipywidgets.Output)
    assert all(item["output_type"] == "stream" and item["name"] == "stderr" for item in output.outputs)
    return "".join(item["text"] for item in output.outputs)


def raise_(error):
    def action():
        raise error
    return action


def test_the_call_returns_at_once_and_the_action_runs_on_a_timer_thread(timers, sleeps):
    release = threading.Event()

    def slow_action():
        release.wait(10)
        return True

    view = ActionView(slow_action)
    assert view.execute(1, "two", key=[3]) is None
    # the action is still waiting for the caller: the call did not wait for it
    assert view.outlet.calls in ([], ["show_loader"])
    release.set()
    timers()

    assert [timer.interval for timer in timers] == [0.01]
    (thread, args, kwargs), = view.ran
    assert thread is not threading.main_thread()
    assert args == (1, "two") and kwargs == {"key": [3]}
    assert view.outlet.calls == ["show_loader", "hide_loader", "hide"]


@pytest.mark.parametrize("result,outlet_hidden", [
    (True, True), ("yes", True), (1, True),
    (None, False), (False, False), (0, False), ("", False), ([], False),
])
def test_a_truthy_result_hides_the_outlet_after_the_loader(timers, result, outlet_hidden):
    view = ActionView(lambda: result)
    view.outlet.show()
    view.execute()
    timers()
    expected = ["show_loader", "hide_loader"] + (["hide"] if outlet_hidden else [])
    assert view.outlet.calls == expected
    assert view.outlet.is_visible() is not outlet_hidden
    assert view.outlet.__loader_modal__._dom_classes == ("zandoro-loader-modal",)


def test_the_decorated_method_keeps_neither_name_nor_documentation():
    def action(self):
        """The action's own documentation."""

    wrapper = show_loader_and_maybe_error_modal(action)
    assert wrapper.__name__ == "async_execution" and wrapper.__doc__ is None
    with pytest.raises(TypeError):
        show_loader_and_maybe_error_modal()
    with pytest.raises(TypeError):
        show_loader_and_maybe_error_modal(action, action)


class NoOutlet(FakeView):
    pass


class BrokenOutlet(FakeView):
    @property
    def outlet(self):
        raise RuntimeError("reading fails")


class OutletWithout:
    """An object with the overlay operations except ``missing``."""

    def __init__(self, missing):
        self.missing = missing

    def __getattr__(self, name):
        if name == self.missing or name not in ("show_loader", "hide_loader", "show_error_modal"):
            raise AttributeError(name)
        return lambda *args: None


@pytest.mark.parametrize("make_view,message", [
    (lambda: NoOutlet("lonely"), "<FakeView lonely> does not have an outlet"),
    (lambda: BrokenOutlet("broken"), "<FakeView broken> does not have an outlet"),
    (lambda: FakeView("plain", outlet=Window()),
     "The outlet of <FakeView plain> does not support showing loaders and error_modals"),
    (lambda: FakeView("no loader", outlet=OutletWithout("show_loader")),
     "The outlet of <FakeView no loader> does not support showing loaders and error_modals"),
    (lambda: FakeView("no hide", outlet=OutletWithout("hide_loader")),
     "The outlet of <FakeView no hide> does not support showing loaders and error_modals"),
    (lambda: FakeView("no panel", outlet=OutletWithout("show_error_modal")),
     "The outlet of <FakeView no panel> does not support showing loaders and error_modals"),
])
def test_outlet_checks_fail_in_the_callers_thread_and_schedule_nothing(timers, make_view, message):
    ran = []

    @show_loader_and_maybe_error_modal
    def action(self):
        ran.append(self)

    view = make_view()
    with pytest.raises(Exception) as info:
        action(view)
    assert type(info.value) is Exception
    assert str(info.value) == message
    assert timers == [] and ran == []


def test_an_outlet_without_hide_passes_the_check(timers):
    class OverlaysOnly:
        def __init__(self):
            self.calls = []

        def show_loader(self):
            self.calls.append("show_loader")

        def hide_loader(self):
            self.calls.append("hide_loader")

        def show_error_modal(self, content):
            self.calls.append("show_error_modal")

    view = ActionView(lambda: None, outlet=OverlaysOnly())
    view.execute()
    timers()
    assert view.outlet.calls == ["show_loader", "hide_loader"]


def test_a_zandoro_error_opens_a_notification_in_the_error_panel(timers, sleeps, monkeypatch):
    logged = []
    monkeypatch.setattr(zandoro.helper.utils, "log_error", lambda *args, **kwargs: logged.append((args, kwargs)))
    error = ZandoroError("Column <b>age</b> has no values")
    view = ActionView(raise_(error))
    view.outlet.show()
    view.execute()
    timers()

    assert view.outlet.calls == ["show_loader", "show_error_modal"]  # no hide_loader, no hide
    content = view.outlet.error_content
    assert isinstance(content, ipywidgets.HTML)
    assert "zandoro-notification-error" in content.value
    assert "Column <b>age</b> has no values" in content.value  # the message is the raiser's HTML
    assert logged == [(("catched error", view, "show error modal"), {"error": error})]
    assert view.asked_for_message == [error]
    assert [seconds for seconds, _ in sleeps] == [1]
    assert view.outlet.__loader_modal__._dom_classes == ("zandoro-loader-modal",)
    assert view.outlet.is_visible() and MIN_HEIGHT in view.outlet._dom_classes


@pytest.mark.parametrize("view_class,code_section", [
    (ActionView, ""),
    (WithFailingFinalCode, ""),
    (WithFinalCode, "Code that produced the error:\n" + DASHES + "df = df.explode('<col>')" + "\n\n\n\n"),
])
def test_another_failure_opens_the_stack_trace_panel(timers, sleeps, view_class, code_section):
    def action():
        raise ValueError("bad <b>value</b>")

    view = view_class(action)
    view.execute()
    timers()

    panel = view.outlet.error_content
    assert "output-wrap-text" in panel._dom_classes
    text = stderr_text(panel)
    head = "ValueError: bad <b>value</b>" + "\n\n\n\n" + code_section + "Full stack trace:\n" + DASHES
    assert text.startswith(head)
    trace = text[len(head):]
    # the traceback of the action's failure, with its frames
    assert trace.startswith("Traceback (most recent call last):\n")
    assert 'raise ValueError("bad <b>value</b>")' in trace
    assert trace.endswith("ValueError: bad <b>value</b>\n")
    assert "KeyError" not in trace  # a failing get_final_code is swallowed without a trace


@pytest.mark.parametrize("error", [ZandoroError("user error"), ValueError("bug")])
def test_the_views_own_message_wins(timers, sleeps, error):
    own = ipywidgets.HTML("the view explains")
    view = ActionView(raise_(error), message=own)
    view.execute()
    timers()
    assert view.outlet.error_content is own
    assert view.asked_for_message == [error]


def test_raw_exceptions_show_the_stack_trace_without_asking_the_view(timers, sleeps, monkeypatch):
    monkeypatch.setattr(zandoro._environment, "SHOW_RAW_EXCEPTIONS", True)
    view = WithFinalCode(raise_(ZandoroError("user <i>error</i>")), message=ipywidgets.HTML("own"))
    view.execute()
    timers()
    text = stderr_text(view.outlet.error_content)
    assert text.startswith("ZandoroError: user <i>error</i>\n\n\n\nCode that produced the error:\n")
    assert view.asked_for_message == []


def test_the_failure_is_logged_before_the_error_content_is_built(timers, sleeps, monkeypatch):
    order = []
    monkeypatch.setattr(zandoro.helper.utils, "log_error", lambda *args, **kwargs: order.append("log"))

    class Ordered(ActionView):
        def get_exception_message(self, exception):
            order.append("message")

    view = Ordered(raise_(RuntimeError("x")))
    view.execute()
    timers()
    assert order == ["log", "message"]


def test_a_failing_loader_keeps_the_action_from_running(timers, sleeps):
    class LoaderFails(RecordingOutlet):
        def show_loader(self):
            raise RuntimeError("no loader today")

    view = ActionView(lambda: True, outlet=LoaderFails())
    view.execute()
    timers()
    assert view.ran == []
    assert view.outlet.calls == ["show_error_modal"]
    assert stderr_text(view.outlet.error_content).startswith("RuntimeError: no loader today\n")


def test_an_interrupt_is_not_caught_and_the_loader_stays(timers, monkeypatch):
    uncaught = []
    monkeypatch.setattr(threading, "excepthook", lambda args: uncaught.append(args.exc_type))
    view = ActionView(raise_(KeyboardInterrupt()))
    view.execute()
    timers()
    assert uncaught == [KeyboardInterrupt]
    assert view.outlet.calls == ["show_loader"]
    assert view.outlet.__loader_modal__._dom_classes == ("zandoro-loader-modal",) + ACTIVE


def test_a_true_result_in_a_tab_removes_the_tab(timers, tab_parts):
    section, _, tab_header, container = tab_parts
    view = ActionView(lambda: True, outlet=None)
    view.outlet = TabWindow(section, view, tab_header, container)
    view.execute()
    timers()
    assert section.calls == [("remove_tab", view.outlet)]


def test_two_quick_calls_run_on_two_threads(timers):
    both_running = threading.Barrier(2, timeout=10)

    def action():
        both_running.wait()
        return False

    view = ActionView(action)
    view.execute()
    view.execute()
    timers()
    assert len({thread for thread, _, _ in view.ran}) == 2


def test_importing_the_outlets_first_works_in_a_fresh_interpreter():
    import subprocess
    import sys

    for statement in ("import zandoro.helper.panelports as m; m.Window().set_content(m.widgets.Label('x'))",
                      "import zandoro.helper as h; h.TabWindow; h.show_loader_and_maybe_error_modal"):
        subprocess.run([sys.executable, "-c", statement], check=True)
