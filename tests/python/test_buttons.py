"""Styled buttons and icon buttons: classes, errors, click callbacks, wire names."""

import ipywidgets
import pytest
import traitlets

import zandoro
from zandoro.widgets import BackButton, BaseButton, Button, CloseButton, SVGButton
from conftest import assert_collected

CLOSE_PATH = ("M-160.4 434.2l-37.2-37.2 37.1-37.1-7-7-37.1 37.1-37.1-37.1-7 7 37.1 37.1-37.2 37.2 "
              "7.1 7 37.1-37.2 37.2 37.2")
BACK_PATH = "M30.83 32.67l-9.17-9.17 9.17-9.17L28 11.5l-12 12 12 12z"


def classes(widget):
    return list(widget._dom_classes)


@pytest.mark.parametrize(
    "kwargs,expected",
    [
        ({}, ["zandoro-button-secondary"]),
        ({"description": "Reset UI"}, ["zandoro-button-secondary"]),
        ({"icon": "pencil"}, ["zandoro-icon-button", "zandoro-button-secondary"]),
        # an icon beside a label marks the button too (the show/hide toggles of the views)
        ({"description": "Edit last step", "icon": "pencil", "style": "primary"},
         ["zandoro-icon-button", "zandoro-button-primary"]),
        ({"style": None}, []),
        ({"style": None, "css_classes": ["a", "b"]}, ["a", "b"]),
        ({"css_classes": ["x", "y"], "style": "primary"}, ["x", "y", "zandoro-button-primary"]),
        ({"css_classes": ("t1",), "icon": "pencil", "style": None}, ["t1", "zandoro-icon-button"]),
    ],
)
def test_button_classes_accumulate_in_order(kwargs, expected):
    assert classes(Button(**kwargs)) == expected


def test_button_label_icon_and_positional_arguments():
    b = Button()
    assert (b.description, b.icon) == ("", "")
    b = Button("Reset UI")
    assert b.description == "Reset UI" and classes(b) == ["zandoro-button-secondary"]
    b = Button("Go", "pencil", "primary")
    assert (b.description, b.icon, classes(b)) == ("Go", "pencil", ["zandoro-icon-button", "zandoro-button-primary"])
    b = Button(layout=ipywidgets.Layout(width="200px"))
    assert b.layout.width == "200px"
    with pytest.raises(TypeError, match="positional"):
        Button("a", "b", "primary", "extra")


@pytest.mark.parametrize("style", ["Primary", "", "tertiary", "SECONDARY"])
def test_unsupported_style_is_a_value_error(style):
    with pytest.raises(ValueError) as info:
        Button(style=style)
    assert str(info.value) == "The 'style' argument has to be one of ['primary', 'secondary']"


@pytest.mark.parametrize("name", ["description", "icon", "style"])
def test_wrong_types_are_type_errors_naming_the_argument(name, monkeypatch):
    built = []
    monkeypatch.setattr(ipywidgets.Button, "__init__",
                        lambda self, **kw: built.append(kw) or ipywidgets.DOMWidget.__init__(self))
    with pytest.raises(TypeError) as info:
        Button(**{name: 3})
    assert f"'{name}'" in str(info.value) and "str" in str(info.value) and "int" in str(info.value)
    assert built == []  # raised on entry, before anything was constructed


def test_css_classes_none_is_the_interpreters_iteration_error():
    with pytest.raises(TypeError, match="not iterable"):
        Button(css_classes=None)


def test_click_callbacks_run_in_order_with_the_button():
    calls = []
    b = Button(on_click=lambda w: calls.append(("first", w)))
    b.on_click(lambda w: calls.append(("later", w)))
    b.click()
    assert calls == [("first", b), ("later", b)]
    # a click from the browser arrives as the library's own button event
    b._handle_custom_msg({"event": "click"}, [])
    assert len(calls) == 4


@pytest.mark.parametrize("cls", [BaseButton, Button, SVGButton, BackButton])
@pytest.mark.parametrize("content", [None, "click", ["click"], 5, {}, {"event": None}, {"event": ["click"]},
                                     {"event": {"click": 1}}, {"event": "Click"}, {"type": "click"}])
def test_a_message_that_is_no_click_is_ignored_without_raising(cls, content):
    calls = []
    b = cls(on_click=calls.append)
    b._handle_button_msg(b, content, [])  # directly: the library's dispatcher would hide a raise
    assert calls == []
    b._handle_button_msg(b, {"event": "click", "extra": [1]}, [])
    assert calls == [b]
    assert b._msg_callbacks.callbacks == [b._handle_button_msg]  # the one registered handler is ours


def test_on_click_none_registers_nothing_and_a_false_value_is_registered():
    assert len(Button(on_click=None)._click_handlers.callbacks) == 0
    # only None is skipped: any other value, a false one too, is registered
    assert Button(on_click=0)._click_handlers.callbacks == [0]


@pytest.mark.parametrize("cls", [BaseButton, Button, SVGButton, CloseButton, BackButton])
def test_front_end_names_and_registration(cls):
    w = cls()
    expected = ("SVGButtonModel", "SVGButtonView") if issubclass(cls, SVGButton) else ("ButtonModel", "ButtonView")
    assert (w._model_name, w._view_name) == expected
    assert (w._model_module, w._view_module) == ("zandoro", "zandoro")
    assert w._model_module_version == w._view_module_version == zandoro.__widgets_version__
    assert isinstance(w, ipywidgets.Button)
    registry = ipywidgets.widgets.widget._registry
    assert registry.get("zandoro", zandoro.__widgets_version__, expected[0],
                        "zandoro", zandoro.__widgets_version__, expected[1]) in (BaseButton, SVGButton)


def test_synced_traits_are_declared_on_the_classes():
    own = [n for n in vars(BaseButton) if n in BaseButton.class_own_traits()]
    assert own == ["_view_name", "_model_name", "_view_module", "_model_module",
                   "_view_module_version", "_model_module_version"]
    assert Button.class_own_traits() == {}
    traits = SVGButton.class_own_traits()
    assert [n for n in vars(SVGButton) if n in traits][-3:] == ["svg_size", "view_box", "path"]
    assert all(t.metadata.get("sync") for t in traits.values())
    assert traits["svg_size"].help == "Size of the svg in pixes. e.g. '12'"
    assert Button.__doc__ == "This class will be exposed to plugin users via an adapter in zandoro.plugins"
    assert BaseButton.__doc__ is None
    assert Button.__module__ == "zandoro.widgets.button" and Button.__qualname__ == "Button"


def test_ready_made_icon_buttons():
    c = CloseButton()
    assert (c.svg_size, c.view_box, c.path, c.description) == ("12", "-255 340 100 100", CLOSE_PATH, "")
    assert classes(c) == ["zandoro-svg-button", "zandoro-close-button-cypress-id", "zandoro-icon-button"]
    assert len(c._click_handlers.callbacks) == 0
    b = BackButton()
    assert (b.svg_size, b.view_box, b.path) == ("20", "0 -8 48 48", BACK_PATH)
    assert classes(b) == ["zandoro-svg-button", "zandoro-icon-button"]
    s = SVGButton()
    assert (s.svg_size, s.view_box, s.path, classes(s)) == ("12", "", "", ["zandoro-icon-button"])
    assert classes(SVGButton(css_classes=["p", "q"])) == ["p", "q", "zandoro-icon-button"]


@pytest.mark.parametrize("make, name", [
    # A button without a label is named by its tooltip (title and accessible name in the browser).
    (CloseButton, "Close"),
    (BackButton, "Back"),
    (lambda: CloseButton(tooltip="Remove"), "Remove"),
    (lambda: BackButton(tooltip="Previous view"), "Previous view"),
    (SVGButton, None),
])
def test_icon_buttons_have_a_name(make, name):
    assert make().tooltip == name


@pytest.mark.parametrize("cls", [CloseButton, BackButton])
@pytest.mark.parametrize("keyword", ["css_classes", "svg_size", "path", "view_box"])
def test_fixed_keywords_cannot_be_given_twice(cls, keyword, monkeypatch):
    opened = []
    monkeypatch.setattr(ipywidgets.Widget, "open", lambda self: opened.append(self))
    with pytest.raises(TypeError, match=f"multiple values for keyword argument '{keyword}'"):
        cls(**{keyword: "x" if keyword != "css_classes" else ["x"]})
    assert opened == []  # no widget was created


def test_icon_buttons_take_keywords_only_and_validate_traits():
    with pytest.raises(TypeError, match="positional"):
        CloseButton(lambda b: None)
    with pytest.raises(traitlets.TraitError):
        SVGButton(svg_size=12)


def test_close_button_click_calls_back_with_the_button():
    calls = []
    c = CloseButton(on_click=calls.append)
    c.click()
    c.click()
    assert calls == [c, c]


def test_a_closed_button_with_callbacks_is_collected():
    def make():
        b = Button("x")
        b.on_click(lambda w: None)
        b.close()
        return b

    assert_collected(make)
