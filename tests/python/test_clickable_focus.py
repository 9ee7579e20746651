"""The clickable box and the two focus helpers: box options, classes, focus requests."""

import ipywidgets
import pytest

from zandoro.widgets import ClickableWidget, FocusBox, FocusPoint
from conftest import browser_message

BOXES = [(ClickableWidget, "zandoro-clickable"), (FocusPoint, "zandoro-focuspoint"),
         (FocusBox, "zandoro-focusbox")]


@pytest.mark.parametrize("cls,css_class", BOXES)
def test_an_empty_box_with_its_one_class(cls, css_class):
    w = cls()
    assert w.children == () and list(w._dom_classes) == [css_class]
    assert isinstance(w, ipywidgets.Box)


@pytest.mark.parametrize("cls,css_class", BOXES)
@pytest.mark.parametrize("by_position", [True, False])
def test_box_arguments_pass_through_unchanged(cls, css_class, by_position):
    kids = [ipywidgets.Label("a"), ipywidgets.Label("b")]
    layout = ipywidgets.Layout(width="300px")
    w = cls(kids, layout=layout) if by_position else cls(children=kids, layout=layout, box_style="info")
    assert list(w.children) == kids and w.layout is layout
    assert css_class in w._dom_classes
    if not by_position:
        assert w.box_style == "info"
    with pytest.raises(TypeError):
        cls(kids, children=kids)  # the box refuses the children twice, as it would for a plain box


@pytest.mark.parametrize("cls,css_class", BOXES)
def test_user_classes_are_kept(cls, css_class):
    w = cls()
    w.add_class("mine")
    w.add_class(css_class)  # present already: not added twice
    assert list(w._dom_classes) == [css_class, "mine"]


def test_clicking_with_no_callbacks_does_nothing(sent):
    w = ClickableWidget([ipywidgets.Label("x")])
    browser_message(w, {"type": "on_click"})
    assert sent == []


def test_every_focus_call_sends_an_empty_request(sent):
    p = FocusPoint()
    assert p.focus() is None
    p.focus()
    assert sent == [(p, {}), (p, {})]
    assert sent[0][1] is not sent[1][1]


def test_focus_requests_reach_the_comm_without_buffers(monkeypatch):
    p = FocusPoint()
    sent = []
    monkeypatch.setattr(p.comm, "send", lambda data=None, buffers=None, **kw: sent.append((data, buffers)))
    p.focus()
    assert sent == [({"method": "custom", "content": {}}, None)]


@pytest.mark.parametrize("cls", [FocusPoint, FocusBox])
@pytest.mark.parametrize("content", [{}, {"type": "focus"}, {"type": "on_click"}])
def test_messages_from_the_focus_views_change_nothing(cls, content, sent):
    w = cls([ipywidgets.Label("x")])
    state = w.get_state()
    browser_message(w, content)
    assert w.get_state() == state and sent == []
