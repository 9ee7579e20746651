"""What the copy button, tab, glimpse, clickable and focus widgets share:
front-end names, declared traits, signatures, click dispatching, collection."""

import inspect

import ipywidgets
import pytest
import traitlets

import zandoro
import zandoro.widgets
from zandoro._types import CyFunctionType
from zandoro.widgets import (BaseCopyButton, ClickableWidget, CopyButton, FocusBox, FocusPoint, GlimpseHeader,
                             GlimpseRow, Tab)
from conftest import assert_collected, browser_message

WIRE = ["_view_name", "_model_name", "_view_module", "_model_module", "_view_module_version",
        "_model_module_version"]

# class, its module, the registered class it travels under, model name, view name
FRONT_END = [
    (BaseCopyButton, "zandoro.widgets.clipkey", BaseCopyButton, "ZdoCopyButtonModel", "ZdoCopyButtonView"),
    (CopyButton, "zandoro.widgets.clipkey", BaseCopyButton, "ZdoCopyButtonModel", "ZdoCopyButtonView"),
    (Tab, "zandoro.widgets.tabs", Tab, "ZdoTabModel", "ZdoTabView"),
    (GlimpseRow, "zandoro.widgets.glimpse", GlimpseRow, "ZdoGlimpseRowModel", "ZdoGlimpseRowView"),
    (GlimpseHeader, "zandoro.widgets.glimpse", GlimpseHeader, "ZdoGlimpseHeaderModel", "ZdoGlimpseHeaderView"),
    (ClickableWidget, "zandoro.widgets.clickable", ClickableWidget, "ZdoClickableModel", "ZdoClickableView"),
    (FocusPoint, "zandoro.widgets.spotlight", FocusPoint, "ZdoFocusPointModel", "ZdoFocusPointView"),
    (FocusBox, "zandoro.widgets.spotframe", FocusBox, "ZdoFocusBoxModel", "ZdoFocusBoxView"),
]


@pytest.mark.parametrize("cls,module,registered,model,view", FRONT_END, ids=lambda v: getattr(v, "__name__", None))
def test_front_end_names_version_and_registration(cls, module, registered, model, view):
    w = cls()
    version = zandoro.__widgets_version__
    assert (w._model_name, w._view_name, w._model_module, w._view_module) == (model, view, "zandoro", "zandoro")
    assert w._model_module_version == w._view_module_version == version
    registry = ipywidgets.widgets.widget._registry
    assert registry.get("zandoro", version, model, "zandoro", version, view) is registered
    assert (cls.__module__, cls.__qualname__, cls.__doc__) == (module, cls.__name__, None)
    assert getattr(zandoro.widgets, cls.__name__) is cls
    mod = __import__(module, fromlist=["_"])
    assert getattr(mod, cls.__name__) is cls and mod.__widgets_version__ == version


U, B = "Unicode", "Bool"
# class, its own traits in declaration order after the six wire traits: (name, type, default)
OWN_TRAITS = [
    (BaseCopyButton, [("copy_string", U, "")]),
    (Tab, [("title", U, ""), ("closable", B, True)]),
    (GlimpseRow, [("name", U, ""), ("dtype", U, ""), ("unique_count", U, ""), ("unique_percent", U, ""),
                  ("missings_count", U, ""), ("missings_percent", U, ""), ("loading", B, False),
                  ("sample_size", U, "")]),
    (GlimpseHeader, []),
    (ClickableWidget, []),
    (FocusPoint, []),
    (FocusBox, []),
]


@pytest.mark.parametrize("cls,extra", OWN_TRAITS, ids=lambda v: getattr(v, "__name__", None))
def test_declared_traits_in_order(cls, extra):
    own = cls.class_own_traits()
    assert [n for n in vars(cls) if n in own] == WIRE + [name for name, _, _ in extra]
    for name, trait in own.items():
        assert trait.metadata.get("sync") is True and not trait.allow_none and not trait.help, name
    for name, kind, default in extra:
        assert type(own[name]).__name__ == kind and own[name].default_value == default
    assert isinstance(own["_view_module_version"], traitlets.Unicode)


def test_copy_button_declares_no_traits_of_its_own():
    assert CopyButton.class_own_traits() == {}
    assert ipywidgets.widgets.widget._registry.get(
        "zandoro", zandoro.__widgets_version__, "ZdoCopyButtonModel",
        "zandoro", zandoro.__widgets_version__, "ZdoCopyButtonView") is not CopyButton


SIGNATURES = [
    (BaseCopyButton, "(**kwargs)"),
    (CopyButton, "(description='Copy code', **kwargs)"),
    (CopyButton._on_click, "(self)"),
    (Tab, "(title='', closable=True, **kwargs)"),
    (Tab.on_click, "(self, callback, remove=False)"),
    (Tab.on_close, "(self, callback, remove=False)"),
    (Tab._handle_message_from_js, "(self, widget, content, buffers=None)"),
    (GlimpseRow, "(name='', dtype='', unique_count=0, unique_percent=0, missings_count=0, missings_percent=0, "
                 "loading=False, sample_size=0, **kwargs)"),
    (GlimpseRow.set_unique_and_missings, "(self, unique_count=0, unique_percent=0, missings_count=0, "
                                         "missings_percent=0)"),
    (GlimpseRow.on_click, "(self, callback, remove=False)"),
    (GlimpseRow._handle_message_from_js, "(self, widget, content, buffers=None)"),
    (GlimpseHeader, "(**kwargs)"),
    (ClickableWidget, "(*args, **kwargs)"),
    (ClickableWidget.on_click, "(self, callback, remove=False)"),
    (ClickableWidget._handle_message_from_js, "(self, widget, content, buffers=None)"),
    (FocusPoint, "(*args, **kwargs)"),
    (FocusPoint.focus, "(self)"),
    (FocusBox, "(*args, **kwargs)"),
]


@pytest.mark.parametrize("fn,expected", SIGNATURES, ids=[s for _, s in SIGNATURES])
def test_true_signatures_of_the_package_function_type(fn, expected):
    assert str(inspect.signature(fn)) == expected
    if not isinstance(fn, type):
        assert type(fn) is CyFunctionType
    else:
        assert type(vars(fn)["__init__"]) is CyFunctionType


def test_copy_button_confirmation_is_a_function_of_the_package_type():
    (confirm,) = CopyButton()._click_handlers.callbacks
    assert type(confirm) is CyFunctionType and str(inspect.signature(confirm)) == "(button)"
    assert confirm.__module__ == "zandoro.widgets.clipkey"


# ---------------------------------------------------------------- click dispatching

CLICKABLE = [Tab, GlimpseRow, ClickableWidget]


@pytest.mark.parametrize("cls", CLICKABLE)
def test_click_calls_callbacks_in_order_once_each_with_the_widget(cls):
    w = cls()
    calls = []
    first, second, third = (lambda x, n=n: calls.append((n, x)) for n in ("first", "second", "third"))
    for cb in (first, second, first, third):  # registering twice keeps one entry
        assert w.on_click(cb) is None
    w.on_click(second, remove=True)
    w.on_click(lambda x: None, remove=True)  # never registered: nothing happens
    browser_message(w, {"type": "on_click"})
    assert calls == [("first", w), ("third", w)]


@pytest.mark.parametrize("cls", CLICKABLE)
@pytest.mark.parametrize("content", [
    {"type": "on_click", "extra": 1, "event": "click"},
    {"type": "on_click", "widget": "other", "buffers": [1]},
])
def test_extra_keys_and_buffers_change_nothing(cls, content):
    w = cls()
    calls = []
    w.on_click(calls.append)
    w._handle_custom_msg(content, [memoryview(b"raw")])
    assert calls == [w]


@pytest.mark.parametrize("cls", CLICKABLE)
@pytest.mark.parametrize("content", [{}, {"type": ""}, {"type": "click"}, {"type": "On_Click"},
                                     {"type": "on_click "}, {"type": None}, {"event": "click"},
                                     {"kind": "on_click"}, {"type": ["on_click"]}])
def test_unknown_or_missing_type_is_ignored(cls, content, sent):
    w = cls()
    calls = []
    w.on_click(calls.append)
    state = w.get_state()
    browser_message(w, content)
    assert calls == [] and sent == [] and w.get_state() == state


@pytest.mark.parametrize("cls", CLICKABLE)
def test_each_widget_keeps_its_own_callback_list(cls):
    a, b = cls(), cls()
    calls = []
    a.on_click(lambda w: calls.append(("a", w)))
    b.on_click(lambda w: calls.append(("b", w)))
    browser_message(a, {"type": "on_click"})
    assert calls == [("a", a)]
    assert a._click_callbacks is not b._click_callbacks


@pytest.mark.parametrize("cls", CLICKABLE)
def test_callbacks_receive_the_owner_not_the_handlers_widget_argument(cls):
    w, other = cls(), cls()
    calls = []
    w.on_click(calls.append)
    w._handle_message_from_js(other, {"type": "on_click"})
    assert calls == [w]


@pytest.mark.parametrize("cls", CLICKABLE)
def test_a_failing_callback_does_not_stop_the_next(cls):
    w = cls()
    calls = []

    def boom(x):
        raise RuntimeError("boom")

    w.on_click(boom)
    w.on_click(calls.append)
    browser_message(w, {"type": "on_click"})
    assert calls == [w]


def test_one_message_handler_each():
    for w in (Tab(), GlimpseRow(), ClickableWidget()):
        assert len(w._msg_callbacks.callbacks) == 1
    for w in (GlimpseHeader(), FocusPoint(), FocusBox()):
        assert w._msg_callbacks.callbacks == []


# ---------------------------------------------------------------- lifetime

def _copy_button():
    b = CopyButton(on_click=lambda w: None, copy_string="x")
    b.click()  # runs the confirmation, which holds the button
    return b


def _tab():
    t = Tab("t", children=[ipywidgets.Label("x")])
    t.on_click(lambda w: None)
    t.on_close(lambda w: None)
    return t


def _row():
    r = GlimpseRow("a", "int64", 1, 2.0)
    r.on_click(lambda w: w)
    return r


@pytest.mark.parametrize("make", [_copy_button, CopyButton, BaseCopyButton, _tab, _row, GlimpseHeader,
                                  ClickableWidget, FocusPoint, FocusBox])
def test_closed_widgets_are_collected(make, monkeypatch):
    monkeypatch.setattr("time.sleep", lambda seconds: None)

    def closed():
        w = make()
        w.close()
        return w

    assert_collected(closed)


# ---------------------------------------------------------------- content that is no message


def _message_handlers():
    """Every small widget with a message handler, its handler and what an
    on-event registration looks like for it."""
    from zandoro.grid import ZdoAutocompleteTextV1
    from zandoro.widgets.choicebox import Multiselect, Singleselect
    from zandoro.widgets.text import TextBaseWidget

    return [
        (Tab, "_handle_message_from_js", "on_click"),
        (Tab, "_handle_message_from_js", "on_close"),
        (GlimpseRow, "_handle_message_from_js", "on_click"),
        (ClickableWidget, "_handle_message_from_js", "on_click"),
        (TextBaseWidget, "_handle_message_from_js", "on_submit"),
        (ZdoAutocompleteTextV1, "_handle_message_from_js", "on_submit"),
        (lambda: Multiselect(options=["a", "b"], value=["a"]), "handle_message_from_js", "on_change"),
        (lambda: Singleselect(options=["a", "b"], value="a"), "handle_message_from_js", "on_change"),
    ]


# Content the browser never sends: no map, a type that is no text, a report that is no list.
NO_MESSAGE = [["on_click"], "on_click", None, 7, ("type", "on_click"), {"type": 5}, {"type": None},
              {"type": ["on_press_enter"]}, {"type": "on_change", "itemsChoicebox": 5},
              {"type": "on_change", "itemsChoicebox": None}, {"type": "on_change", "itemsChoicebox": "a"}]


@pytest.mark.parametrize("make,handler,register", _message_handlers(),
                         ids=lambda v: v if isinstance(v, str) else getattr(v, "__name__", "box"))
@pytest.mark.parametrize("content", NO_MESSAGE, ids=repr)
def test_content_that_is_no_message_is_ignored_by_every_handler(make, handler, register, content, sent):
    w = make()
    calls = []
    getattr(w, register)(calls.append)
    state = w.get_state()
    getattr(w, handler)(w, content, [])  # called directly: the library's dispatcher would hide a raise
    assert calls == [] and sent == [] and w.get_state() == state
