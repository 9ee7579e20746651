"""The text input and the labelled text field: frame, classes, callbacks, Enter, GC."""

import inspect
import json

import ipywidgets
import pytest
import traitlets

import zandoro
from zandoro._types import CyFunctionType
from zandoro.widgets import Text, TextBaseWidget
from conftest import assert_collected, browser_message

ENTER = {"type": "on_press_enter"}
FIELD_CLASSES = ["jupyter-widgets", "widget-inline-hbox", "widget-text"]


class Target:
    def __init__(self, log):
        self.log = log

    def execute(self):
        self.log.append("execute")
        return "ignored"


# ---------------------------------------------------------------- TextBaseWidget


def test_field_frame_traits_and_registration():
    w = TextBaseWidget()
    assert (w._model_name, w._view_name, w._model_module, w._view_module) == (
        "ZdoTextModel", "ZdoTextView", "zandoro", "zandoro")
    assert w._model_module_version == w._view_module_version == zandoro.__widgets_version__
    v = zandoro.__widgets_version__
    registry = ipywidgets.widgets.widget._registry
    assert registry.get("zandoro", v, "ZdoTextModel", "zandoro", v, "ZdoTextView") is TextBaseWidget
    traits = TextBaseWidget.class_own_traits()
    declared = [(n, type(traits[n]), traits[n].default(), traits[n].allow_none)
                for n in vars(TextBaseWidget) if n in traits]
    assert declared[6:] == [("value", traitlets.Unicode, "", False), ("placeholder", traitlets.Unicode, "", False),
                            ("focus_after_init", traitlets.Bool, False, False),
                            ("_did_focus_after_init", traitlets.Bool, False, False)]
    assert [n for n, *_ in declared[:6]] == ["_view_name", "_model_name", "_view_module", "_model_module",
                                              "_view_module_version", "_model_module_version"]
    assert all(t.metadata.get("sync") is True for t in traits.values())
    assert TextBaseWidget.__doc__ is None and isinstance(w, ipywidgets.DOMWidget)
    assert str(inspect.signature(TextBaseWidget)) == "(value='', placeholder='', focus_after_init=False, **kwargs)"


def test_field_defaults_and_positional_arguments():
    w = TextBaseWidget()
    assert (w.value, w.placeholder, w.focus_after_init, w._did_focus_after_init) == ("", "", False, False)
    assert list(w._dom_classes) == FIELD_CLASSES
    assert isinstance(w._submission_callbacks, ipywidgets.CallbackDispatcher)
    w = TextBaseWidget("typed", "hint", True, layout=ipywidgets.Layout(width="3px"))
    assert (w.value, w.placeholder, w.focus_after_init, w.layout.width) == ("typed", "hint", True, "3px")
    assert json.dumps(w.get_state())


@pytest.mark.parametrize("kwargs", [{"value": None}, {"placeholder": 3}, {"focus_after_init": "yes"}])
def test_field_texts_are_validated(kwargs):
    with pytest.raises(traitlets.TraitError):
        TextBaseWidget(**kwargs)


def test_enter_calls_submission_callbacks_in_order_with_the_field():
    calls = []
    w, other = TextBaseWidget(value="v"), TextBaseWidget()
    first, second = (lambda f: calls.append(("first", f))), (lambda f: calls.append(("second", f)))
    other.on_submit(lambda f: calls.append(("other", f)))
    browser_message(w, ENTER)  # nothing registered: nothing happens
    w.on_submit(first)
    w.on_submit(second)
    w.on_submit(first)  # already held: not added again
    browser_message(w, {"type": "on_press_enter", "value": "ignored"})
    assert calls == [("first", w), ("second", w)] and w.value == "v"
    w.on_submit(first, remove=True)
    w.on_submit(print, remove=True)
    browser_message(w, ENTER)
    assert calls[2:] == [("second", w)]


@pytest.mark.parametrize("content", [{}, {"type": "on_change"}, {"type": "On_press_enter"}, {"x": 1}])
def test_other_field_messages_are_ignored(content):
    calls = []
    w = TextBaseWidget()
    w.on_submit(calls.append)
    w._handle_message_from_js(w, content)
    browser_message(w, content)
    assert calls == []


def test_the_handler_answers_for_its_own_field():
    calls = []
    w = TextBaseWidget()
    w.on_submit(calls.append)
    w._handle_message_from_js("some other widget", ENTER, ["buffer"])
    assert calls == [w] and w._msg_callbacks.callbacks == [w._handle_message_from_js]


# ---------------------------------------------------------------- Text


def test_text_frame():
    assert Text.class_own_traits() == {}
    assert Text.__doc__.splitlines() == ["Parameters", "----------",
                                         'width : str, one of {"xxs", "xs", "sm", "md", "lg", "xl"}']
    assert issubclass(Text, ipywidgets.VBox) and Text.__module__ == "zandoro.widgets.text"
    assert str(inspect.signature(Text)) == ("(description=None, placeholder=None, execute=None, on_change=None, "
                                            "on_submit=None, width=None, css_classes=[], **kwargs)")
    assert Text.__init__.__defaults__[-1] is Text.__init__.__defaults__[-1] == []
    for name in ("__init__", "on_change", "_maybe_add_execute_on_submit_callback"):
        assert type(vars(Text)[name]) is CyFunctionType
    for name, settable in [("value", True), ("description", True), ("on_submit", False)]:
        assert isinstance(vars(Text)[name], property) and (vars(Text)[name].fset is not None) == settable
    t = Text(description="x")
    assert t.get_state()["_view_name"] == "VBoxView" and json.dumps(t.get_state())


@pytest.mark.parametrize(
    "kwargs,label,placeholder",
    [
        ({}, None, ""),
        ({"description": "Name"}, "Name", "Name"),
        ({"description": "Name", "placeholder": ""}, "Name", ""),
        ({"description": "", "placeholder": None}, "", ""),
        ({"placeholder": "hint"}, None, "hint"),
        ({"description": "<b>Col</b>", "placeholder": "p"}, "<b>Col</b>", "p"),
    ],
)
def test_label_and_placeholder(kwargs, label, placeholder):
    t = Text(**kwargs)
    field = t._input
    assert isinstance(field, TextBaseWidget) and field.placeholder == placeholder
    if label is None:
        assert t.children == (field,) and not hasattr(t, "_description")
        with pytest.raises(AttributeError, match="_description"):
            t.description
        with pytest.raises(AttributeError, match="_description"):
            t.description = "x"
    else:
        assert t.children == (t._description, field)
        assert isinstance(t._description, ipywidgets.HTML) and t.description == label
        assert list(t._description._dom_classes) == ["zandoro-text-label"]


@pytest.mark.parametrize(
    "kwargs,extra",
    [
        ({}, []),
        ({"width": "lg"}, ["zandoro-width-lg"]),
        ({"width": 10}, ["zandoro-width-10"]),
        ({"width": None}, []),
        ({"width": "sm", "css_classes": ["a", "b"]}, ["zandoro-width-sm", "a", "b"]),
        ({"css_classes": ("zandoro-input", "c")}, ["c"]),  # a class already present is not added again
    ],
)
def test_field_classes_in_order_and_none_on_the_box(kwargs, extra):
    t = Text(description="d", **kwargs)
    assert list(t._input._dom_classes) == FIELD_CLASSES + ["zandoro-input"] + extra
    assert list(t._dom_classes) == []


def test_keywords_go_to_the_field_and_never_to_the_box():
    layout = ipywidgets.Layout(width="7px")
    t = Text(value="start", focus_after_init=True, layout=layout)
    assert (t._input.value, t._input.focus_after_init, t._input.layout) == ("start", True, layout)
    assert t.layout is not layout and t.value == "start"
    with pytest.raises(traitlets.TraitError):
        Text(value=None)
    with pytest.raises(TypeError, match="positional"):
        Text(None, None, None, None, None, None, [], "eighth")
    t = Text("Label", "hint", None, None, None, "xs", ["p"])
    assert (t.description, t._input.placeholder, list(t._input._dom_classes)[-2:]) == ("Label", "hint",
                                                                                        ["zandoro-width-xs", "p"])


def test_css_classes_none_fails_after_the_field_was_built():
    with pytest.raises(TypeError, match="not iterable"):
        Text(css_classes=None)


def test_change_callbacks_get_the_text_once_per_real_change():
    calls = []
    t = Text(value="1", on_change=calls.append)
    assert calls == []
    t.value = "2"
    t.value = "2"
    assert calls == [t] and t._input.value == "2"
    t._input.value = "3"  # as the browser view syncs typing
    assert calls == [t, t] and t.value == "3"
    t.on_change(calls.append)  # already held
    t.value = "4"
    assert len(calls) == 3
    t.on_change(calls.append, remove=True)
    t.value = "5"
    assert len(calls) == 3


def test_enter_runs_on_submit_then_the_target_then_later_callbacks():
    log = []
    t = Text(on_submit=lambda f: log.append(("f", f)), execute=Target(log))
    g = lambda f: log.append(("g", f))  # noqa: E731
    t.on_submit(g)
    t.on_submit(g)
    browser_message(t._input, ENTER)
    assert log == [("f", t._input), "execute", ("g", t._input)]
    t.on_submit(g, remove=True)
    browser_message(t._input, ENTER)
    assert log[3:] == [("f", t._input), "execute"]
    browser_message(t, ENTER)  # the box itself handles no message
    assert len(log) == 5


def test_the_target_execute_is_read_at_each_enter():
    log = []
    target = Target(log)
    t = Text(execute=target)
    target.execute = lambda: log.append("replaced")
    browser_message(t._input, ENTER)
    assert log == ["replaced"]


class NoExecute:
    pass


class BrokenExecute:
    @property
    def execute(self):
        raise RuntimeError("cannot read")


@pytest.mark.parametrize("target", [None, NoExecute(), BrokenExecute(), 3])
def test_targets_without_a_readable_execute_add_nothing(target):
    t = Text(execute=target)
    assert t._input._submission_callbacks.callbacks == []
    browser_message(t._input, ENTER)


def test_a_failing_callback_does_not_stop_the_others():
    log = []

    def fails(field):
        raise ValueError("boom")

    t = Text(on_submit=fails, execute=Target(log))
    browser_message(t._input, ENTER)
    assert log == ["execute"]


def test_every_call_adds_one_execute_callback():
    log = []
    t = Text(execute=Target(log))
    t._maybe_add_execute_on_submit_callback(Target(log))
    callbacks = t._input._submission_callbacks.callbacks
    assert len(callbacks) == 2 and all(type(c) is CyFunctionType for c in callbacks)
    browser_message(t._input, ENTER)
    assert log == ["execute", "execute"]


def test_on_submit_hands_out_the_fields_method():
    t = Text()
    assert t.on_submit == t._input.on_submit
    with pytest.raises(AttributeError):
        t.on_submit = print


def test_assigning_the_description_keeps_the_placeholder():
    t = Text(description="Old")
    t.description = "New"
    assert (t._description.value, t._input.placeholder) == ("New", "Old")


def test_value_observer_is_a_package_function():
    t = Text()
    observers = t._input._trait_notifiers["value"]["change"]
    assert len(observers) == 1 and type(observers[0]) is CyFunctionType


def test_a_closed_text_with_target_and_callbacks_is_collected():
    def make():
        log = []
        target = Target(log)
        t = Text(description="d", execute=target, on_change=lambda w: log.append(w),
                 on_submit=lambda f: log.append(f))
        target.form = t  # the target refers back to the field, as a form does
        t.on_change(log.append)
        t.value = "typed"
        for child in t.children:
            child.close()
        t.close()
        return t

    assert_collected(make)
