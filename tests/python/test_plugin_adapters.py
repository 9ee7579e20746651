"""The widgets offered to plug-in authors: short constructors over zandoro's own
widgets, their defaults, errors and documentation, and the empty boot module."""

import importlib
import inspect
import typing

import ipywidgets
import pytest

import zandoro.plugins
from zandoro.plugins import Button, CloseButton, Multiselect, Singleselect, Text
from zandoro.plugins import _adapters
from conftest import browser_message

FRUITS = [("Apple", "a"), ("Banana", "b"), ("Peach", "p")]


def classes(widget):
    return list(widget._dom_classes)


def label_and_field(text):
    """The description label's text (None without one) and the inner input field."""
    *label, field = text.children
    return (label[0].value if label else None), field


class TextLike(str):
    pass


# What each case builds, read back as a few plain values.
def button_state(b):
    return {"description": b.description, "classes": classes(b)}


def box_state(box):
    return {"options": [o["value"] for o in box.options], "value": box.value, "placeholder": box.placeholder,
            "classes": classes(box)}


# Classes that every input field carries, whatever it is given.
FIELD_CLASSES = ["jupyter-widgets", "widget-inline-hbox", "widget-text"]


def text_state(t):
    label, field = label_and_field(t)
    assert classes(field)[:3] == FIELD_CLASSES
    return {"label": label, "value": field.value, "placeholder": field.placeholder, "classes": classes(field)[3:]}


CASES = [
    # Button: style is the only positional parameter; the text goes by keyword
    ("no arguments", lambda: button_state(Button()),
     {"description": "", "classes": ["zandoro-button-secondary"]}),
    ("style by keyword", lambda: button_state(Button(style="primary")),
     {"description": "", "classes": ["zandoro-button-primary"]}),
    ("style by position", lambda: button_state(Button("primary")),
     {"description": "", "classes": ["zandoro-button-primary"]}),
    # None passes the adapter's check; the button family builds it without a style class
    ("style None", lambda: button_state(Button(None)), {"description": "", "classes": []}),
    ("description by keyword", lambda: button_state(Button(description="Hello")),
     {"description": "Hello", "classes": ["zandoro-button-secondary"]}),
    ("further keywords reach the base",
     lambda: button_state(Button("primary", description="Go", icon="pencil", css_classes=["mine"])),
     {"description": "Go", "classes": ["mine", "zandoro-icon-button", "zandoro-button-primary"]}),
    # Multiselect
    ("multi, no arguments", lambda: box_state(Multiselect()),
     {"options": [], "value": [], "placeholder": "", "classes": ["zandoro-overflow-visible"]}),
    ("multi, preset value that is no option", lambda: box_state(Multiselect(["A", "B"], ["C"])),
     {"options": ["A", "B"], "value": [], "placeholder": "", "classes": ["zandoro-overflow-visible"]}),
    ("multi, pairs with preset values", lambda: box_state(Multiselect(options=FRUITS, value=["a", "b"])),
     {"options": ["a", "b", "p"], "value": ["a", "b"], "placeholder": "", "classes": ["zandoro-overflow-visible"]}),
    ("multi, positional order options value placeholder max_items width",
     lambda: box_state(Multiselect(FRUITS, ["a", "b", "p"], "Fruits", 2, "xl")),
     {"options": ["a", "b", "p"], "value": ["a", "b"], "placeholder": "Fruits",
      "classes": ["zandoro-overflow-visible", "choicebox-xl"]}),
    ("multi, width outside the documented sizes", lambda: box_state(Multiselect(width="huge")),
     {"options": [], "value": [], "placeholder": "", "classes": ["zandoro-overflow-visible", "choicebox-huge"]}),
    ("multi, further keywords reach the base", lambda: box_state(Multiselect(["A"], css_classes=["mine"])),
     {"options": ["A"], "value": [], "placeholder": "", "classes": ["zandoro-overflow-visible", "mine"]}),
    # Singleselect
    ("single, no arguments", lambda: box_state(Singleselect()),
     {"options": [], "value": None, "placeholder": "", "classes": ["zandoro-overflow-visible"]}),
    ("single, pairs with preset value", lambda: box_state(Singleselect(FRUITS[:2], "a")),
     {"options": ["a", "b"], "value": "a", "placeholder": "", "classes": ["zandoro-overflow-visible"]}),
    ("single, preset value that is no option", lambda: box_state(Singleselect(FRUITS[:2], "z")),
     {"options": ["a", "b"], "value": None, "placeholder": "", "classes": ["zandoro-overflow-visible"]}),
    ("single, positional order options value placeholder width",
     lambda: box_state(Singleselect(FRUITS, "p", "Fruit", "sm")),
     {"options": ["a", "b", "p"], "value": "p", "placeholder": "Fruit",
      "classes": ["zandoro-overflow-visible", "choicebox-sm"]}),
    ("single, soft value keyword reaches the base", lambda: box_state(Singleselect(FRUITS, set_soft_value=True)),
     {"options": ["a", "b", "p"], "value": "a", "placeholder": "", "classes": ["zandoro-overflow-visible"]}),
    # Text: an empty label unless the description is None
    ("text, no arguments", lambda: text_state(Text()),
     {"label": "", "value": "", "placeholder": "", "classes": ["zandoro-input"]}),
    ("text, description None", lambda: text_state(Text(description=None)),
     {"label": None, "value": "", "placeholder": "", "classes": ["zandoro-input"]}),
    ("text, description is the placeholder", lambda: text_state(Text("Name")),
     {"label": "Name", "value": "", "placeholder": "Name", "classes": ["zandoro-input"]}),
    ("text, own placeholder", lambda: text_state(Text("Name", placeholder="Add name ...")),
     {"label": "Name", "value": "", "placeholder": "Add name ...", "classes": ["zandoro-input"]}),
    ("text, positional order description value placeholder width",
     lambda: text_state(Text("Name", "Ada", "Add name ...", "md")),
     {"label": "Name", "value": "Ada", "placeholder": "Add name ...", "classes": ["zandoro-input", "zandoro-width-md"]}),
    ("text, width outside the documented sizes", lambda: text_state(Text(width="huge")),
     {"label": "", "value": "", "placeholder": "", "classes": ["zandoro-input", "zandoro-width-huge"]}),
    ("text, further keywords reach the field", lambda: text_state(Text(css_classes=["mine"])),
     {"label": "", "value": "", "placeholder": "", "classes": ["zandoro-input", "mine"]}),
]


@pytest.mark.parametrize("build,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_what_an_adapter_builds(build, expected):
    assert build() == expected


ERRORS = [
    # the text given where the style belongs
    ("text as the positional style", lambda: Button("Hello"), ValueError,
     "The 'style' argument has to be one of ['primary', 'secondary']"),
    ("integer style", lambda: Button(1), TypeError,
     "The 'style' argument has to be of type 'str' or None, but it is of type 'int'"),
    ("style of a str subclass", lambda: Button(TextLike("primary")), TypeError,
     "The 'style' argument has to be of type 'str' or None, but it is of type 'TextLike'"),
    ("button, too many positionals", lambda: Button("primary", "Hello"), TypeError, "positional"),
    ("close button, any positional", lambda: CloseButton("x"), TypeError, "positional"),
    ("close button, own css classes", lambda: CloseButton(css_classes=["x"]), TypeError,
     "multiple values for keyword argument 'css_classes'"),
    ("multi, value None", lambda: Multiselect(["A"], None), TypeError, ""),
    ("multi, unhashable option", lambda: Multiselect([(["a"], "a")]), TypeError,
     "You did pass invalid options. The "),
    ("multi, too many positionals", lambda: Multiselect([], [], "", None, None, "x"), TypeError, "positional"),
    ("single, max_items", lambda: Singleselect(["A"], max_items=2), TypeError,
     "multiple values for keyword argument 'max_items'"),
    ("single, soft value without options", lambda: Singleselect(set_soft_value=True), ValueError,
     "You did not pass any options but set_soft_value to True."),
    ("text, too many positionals", lambda: Text("a", "b", "c", "d", "e"), TypeError, "positional"),
]


@pytest.mark.parametrize("build,error,message", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message) or message in str(info.value)


@pytest.mark.parametrize("style", [1, TextLike("primary")])
def test_button_refuses_a_wrong_style_before_any_widget_is_built(style, monkeypatch):
    built = []
    monkeypatch.setattr(ipywidgets.Button, "__init__",
                        lambda self, **kw: built.append(kw) or ipywidgets.DOMWidget.__init__(self))
    with pytest.raises(TypeError):
        Button(style)
    assert built == []


BASE_CALLS = [
    # adapter, base, call, what the base receives (in order)
    (Button, _adapters._Button, lambda: Button("primary", description="Go", icon="x"),
     [("style", "primary"), ("description", "Go"), ("icon", "x")]),
    (Multiselect, _adapters._Multiselect, lambda: Multiselect(["A"], ["A"], "ph", 3, "md", enabled=False),
     [("options", ["A"]), ("value", ["A"]), ("placeholder", "ph"), ("max_items", 3), ("width", "md"),
      ("enabled", False)]),
    (Singleselect, _adapters._Singleselect, lambda: Singleselect(["A"], "A", "ph", "md", select_on_tab=True),
     [("options", ["A"]), ("value", "A"), ("placeholder", "ph"), ("width", "md"), ("select_on_tab", True)]),
    (Text, _adapters._Text, lambda: Text("Name", "Ada", "ph", "md", execute=None),
     [("description", "Name"), ("placeholder", "ph"), ("value", "Ada"), ("width", "md"), ("execute", None)]),
]


class Stop(Exception):
    pass


@pytest.mark.parametrize("adapter,base,call,expected", BASE_CALLS, ids=[c[0].__name__ for c in BASE_CALLS])
def test_every_value_reaches_the_base_once_by_keyword_in_order(adapter, base, call, expected, monkeypatch):
    received = []

    def spy(self, *args, **kwargs):
        received.append((args, list(kwargs.items())))
        raise Stop

    monkeypatch.setattr(base, "__init__", spy)
    with pytest.raises(Stop):
        call()
    assert received == [((), expected)]


@pytest.mark.parametrize("make", [Multiselect, Singleselect], ids=["Multiselect", "Singleselect"])
def test_boxes_built_without_options_never_share_lists(make):
    first, second = make(), make()
    assert first.options is not second.options
    first.options.append({"label": "leak", "value": "leak", "description": ""})
    first.value  # noqa: B018 - reading is harmless
    assert second.options == [] and make().options == []
    # nor does anything reach the defaults that introspection shows
    defaults = inspect.signature(make).parameters
    assert defaults["options"].default == []
    if make is Multiselect:
        first.value.append("leak")
        assert make().value == [] and defaults["value"].default == []


def test_boxes_select_from_code_as_documented():
    fruits = Multiselect(options=FRUITS, value=["a", "b"])
    changes = []
    fruits.on_change(lambda box: changes.append(list(box.value)))
    fruits.value = ["b", "p"]
    assert fruits.value == ["b", "p"] and changes == [["b", "p"]]
    fruit = Singleselect(options=FRUITS[:2], value="a")
    fruit.value = "b"
    assert fruit.value == "b"
    fruit.value = "nope"
    assert fruit.value == "b"
    fruit.value = None
    assert fruit.value is None


def test_text_on_submit_receives_the_inner_field_with_the_submitted_text():
    submitted = []
    name = Text(description="Name", on_submit=lambda field: submitted.append((field, field.value)))
    _, field = label_and_field(name)
    field.value = "Ada Lovelace"  # typing alone submits nothing
    assert submitted == []
    browser_message(field, {"type": "on_press_enter"})
    assert submitted == [(field, "Ada Lovelace")]
    name.on_submit(lambda f: submitted.append("second"))
    browser_message(field, {"type": "on_press_enter"})
    assert submitted[1:] == [(field, "Ada Lovelace"), "second"]


def test_button_and_close_button_clicks_reach_their_callbacks():
    clicks = []
    b = Button(description="Go", on_click=lambda w: clicks.append(w))
    c = CloseButton(on_click=lambda w: clicks.append(w))
    b.click()
    c.click()
    assert clicks == [b, c]
    assert classes(c) == ["zandoro-svg-button", "zandoro-close-button-cypress-id", "zandoro-icon-button"]
    assert c.tooltip == "Close"


SIGNATURES = [
    (Button, "(style: str = 'secondary', **kwargs)"),
    (CloseButton, "(**kwargs)"),
    (Multiselect, "(options=[], value=[], placeholder='', max_items=None, width=None, **kwargs)"),
    (Singleselect, "(options=[], value=None, placeholder='', width=None, **kwargs)"),
    (Text, "(description='', value='', placeholder=None, width=None, **kwargs)"),
]


@pytest.mark.parametrize("adapter,signature", SIGNATURES, ids=[s[0].__name__ for s in SIGNATURES])
def test_signatures_and_bases(adapter, signature):
    assert str(inspect.signature(adapter)) == signature
    base = getattr(_adapters, "_" + adapter.__name__)
    assert adapter.__bases__ == (base,)
    assert base is getattr(importlib.import_module("zandoro.widgets"), adapter.__name__)


def test_button_style_annotation_is_visible_to_introspection():
    assert typing.get_type_hints(Button.__init__) == {"style": str}
    assert inspect.signature(Button).parameters["style"].annotation is str


DOCS = [
    (Button, "Button widget.", ["Parameters", "Raises", "Example", "description", "style", "ValueError", "on_click"]),
    (Multiselect, "Multi-select dropdown",
     ["Parameters", "Example", "options", "value", "placeholder", "max_items", "width"]),
    (Singleselect, "Single-select dropdown", ["Parameters", "Example", "options", "value", "placeholder", "width"]),
    (Text, "Text widget.", ["Parameters", "Example", "on_submit", "description", "placeholder", "value", "width"]),
]


@pytest.mark.parametrize("adapter,title,words", DOCS, ids=[d[0].__name__ for d in DOCS])
def test_documentation_titles_and_sections(adapter, title, words):
    doc = inspect.getdoc(adapter)
    assert doc.splitlines()[0] == title
    missing = [w for w in words if w not in doc]
    assert missing == []
    assert ("Raises" in doc) is (adapter is Button)


def test_close_button_documentation_is_one_title_line():
    doc = inspect.getdoc(CloseButton)
    assert len(doc.splitlines()) == 1 and "close button widget" in doc.lower()


def test_the_package_offers_the_adapters_under_their_names():
    for name in ["Button", "CloseButton", "Multiselect", "Singleselect", "Text"]:
        assert getattr(zandoro.plugins, name) is getattr(_adapters, name)


def test_the_boot_module_defines_nothing():
    module = importlib.import_module("zandoro.plugins.addonboot")
    own = set(vars(module)) - {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
    assert own == set()
