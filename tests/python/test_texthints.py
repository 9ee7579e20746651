"""String suggestions (zandoro.views.texthints): the three suggestions for a piece of
text of a text column, their texts, the forms their buttons open with the text
preset, and when the suggestions' own outlet closes."""

import html
import time

import ipywidgets as widgets
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.transformations.sievework import FilterTransformer
from zandoro.transformations.textsmith import StringTransformer
from zandoro.views import texthints
from zandoro.views.texthints import SuggestStringManipulation
from conftest import HOSTILE_TEXTS


class Outlet:
    """An outlet that keeps the views shown in it and counts how often it was hidden."""

    def __init__(self, name):
        self.name = name
        self.views = []
        self.title = None
        self.content = None
        self.hidden = 0

    def show_view(self, view):
        self.views.append(view)

    def set_title(self, title):
        self.title = title

    def set_content(self, content):
        self.content = content

    def show(self):
        pass

    def hide(self):
        self.hidden += 1


@pytest.fixture
def sleeps(monkeypatch):
    """The pauses the click handler takes, instead of taking them."""
    record = []
    monkeypatch.setattr(time, "sleep", record.append)
    return record


def manager(df):
    return DfManager(df, {"df": df}, df_name="df")


def suggestions(text, column="city", values=None, shown_in=None):
    df = pd.DataFrame({column: values or [f"a{text}b", "plain"]})
    side = Outlet("side")
    view = SuggestStringManipulation(side, column, text, framekeeper=manager(df))
    view.render_in(shown_in or side)
    return view, side


def click(block):
    button, _line = block.children
    button.click()


def handler(button):
    """The button's click handler itself (the widget library's dispatch only logs failures)."""
    [callback] = button._click_handlers.callbacks
    return callback


def shown(view):
    """What the view shows, top to bottom: "<br>", or (button text, line of text) of a block."""
    rows = []
    for child in view.outlet.content.children:
        if isinstance(child, widgets.HTML):
            rows.append(child.value)
        else:
            button, line = child.children
            rows.append((button.description, line.value))
    return rows


def test_content_reads_replace_then_split_then_filter_between_line_breaks():
    view, side = suggestions("x")
    assert side.title == "Suggestions"
    assert shown(view) == [
        "<br>",
        ("Replace substring", "Replace substring 'x' in 'city'"),
        "<br>",
        ("Split string", "Split string in 'city' based on the separator 'x'"),
        "<br>",
        ("Filter rows", "Filter rows that contain 'x' in 'city'"),
        "<br>",
    ]
    # Showing the view again shows the same blocks, with new line breaks.
    first = view.outlet.content.children
    view.render()
    again = view.outlet.content.children
    assert [again[i] for i in (1, 3, 5)] == [first[i] for i in (1, 3, 5)]
    assert again[0] is not first[0]


@pytest.mark.parametrize("column, text", [
    ("city", "<b>bold</b>"),
    ("<img src=x onerror=alert(1)>", "x"),
    ("a & b", "it's"),
    ("q", "</div><script>alert(1)</script>"),
    (7, "&amp;"),
])
def test_column_and_text_are_shown_as_plain_text(column, text):
    view, _side = suggestions(text, column=column, values=[f"a{text}b"])
    c, t = html.escape(str(column), quote=False), html.escape(text, quote=False)
    assert [row for row in shown(view) if row != "<br>"] == [
        ("Replace substring", f"Replace substring '{t}' in '{c}'"),
        ("Split string", f"Split string in '{c}' based on the separator '{t}'"),
        ("Filter rows", f"Filter rows that contain '{t}' in '{c}'"),
    ]


@pytest.mark.parametrize("text", HOSTILE_TEXTS + [" ", "."])
@pytest.mark.parametrize("block, form_class, expected", [
    ("split_string", StringTransformer, {"city": None, "city_0": ["a", "plain"], "city_1": ["b", None]}),
    ("replace", StringTransformer, {"city": ["ab", "plain"]}),
    ("contains", FilterTransformer, {"city": None}),
])
def test_each_button_opens_its_form_preset_with_the_text(sleeps, text, block, form_class, expected):
    view, side = suggestions(text)
    click(getattr(view, block))
    form = side.views[-1]
    assert type(form) is form_class and form.outlet is side
    assert side.hidden == 0 and sleeps == []  # shown in the side window: nothing closes
    # The text reaches the code as a literal, whatever it holds: the step does
    # exactly what the suggestion says on the frame.
    assert form.execute() is True
    result = form.framekeeper.get_current_df()
    original = [f"a{text}b", "plain"]
    wanted = {name: original if values is None else values for name, values in expected.items()}
    if block == "contains":
        wanted = {"city": [original[0]]}
    got = {name: [None if pd.isna(v) else v for v in result[name]] for name in result.columns}
    assert got == wanted


@pytest.mark.parametrize("block, options", [
    ("split_string", {"default_manipulation": "split string", "default_manipulation_options": {"pattern": "; "}}),
    ("replace", {"default_manipulation": "find and replace substring",
                 "default_manipulation_options": {"find": "; "}}),
    ("contains", {"default_filter": "contains", "default_filter_kwargs": {"value": "; "}}),
])
def test_click_hands_the_manager_the_column_and_the_presets(monkeypatch, block, options):
    calls = []

    class Form:
        def __init__(self, **kwargs):
            calls.append(kwargs)

        def add_to(self, outlet):
            calls.append(outlet)

    monkeypatch.setattr(texthints, "StringTransformer", Form)
    monkeypatch.setattr(texthints, "FilterTransformer", Form)
    view, side = suggestions("; ")
    click(getattr(view, block))
    assert calls == [{"framekeeper": view.framekeeper, "column": "city", **options}, side]


def test_shown_in_another_outlet_the_form_opens_in_the_side_window_and_the_other_closes(sleeps):
    other = Outlet("other")
    view, side = suggestions(",", shown_in=other)
    click(view.replace)
    assert isinstance(side.views[-1], StringTransformer) and other.views == [view]
    assert sleeps == [1] and other.hidden == 1 and side.hidden == 0


def test_later_changes_the_buttons_follow_and_do_not_follow(sleeps):
    view, side = suggestions(",", values=["a,b"])
    moved = Outlet("moved")
    view.side_window_outlet = moved  # the existing buttons keep their outlet ...
    view.column = "town"             # ... but read the column at each click
    view.framekeeper = manager(pd.DataFrame({"town": ["x,y"]}))
    click(view.split_string)
    form = side.views[-1]
    assert moved.views == [] and form.column == "town" and form.framekeeper is view.framekeeper


def test_a_failing_form_leaves_the_suggestions_open(monkeypatch, sleeps):
    def broken(**kwargs):
        raise RuntimeError("cannot build")

    monkeypatch.setattr(texthints, "FilterTransformer", broken)
    other = Outlet("other")
    view, side = suggestions(",", shown_in=other)
    button = view.contains.children[0]
    with pytest.raises(RuntimeError):
        handler(button)(button)
    assert other.hidden == 0 and sleeps == []


def test_presets_that_name_the_manager_or_the_column_are_refused_at_the_click():
    view, side = suggestions(",")
    button = view._make_button("Odd", StringTransformer, column="other")
    with pytest.raises(TypeError, match="multiple values for keyword argument 'column'"):
        handler(button)(button)
    assert side.views == [view]


def test_arguments():
    with pytest.raises(TypeError):
        SuggestStringManipulation(Outlet("side"), "city")
    with pytest.raises(TypeError):
        SuggestStringManipulation(Outlet("side"), "city", "x", "extra")
    view = SuggestStringManipulation(side_window_outlet=None, column="c", string_="x", framekeeper=None)
    assert view.framekeeper is None and not hasattr(view, "string_")
