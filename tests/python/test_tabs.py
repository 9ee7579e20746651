"""The tab header: title, closable flag, click and close events."""

import ipywidgets
import pytest
import traitlets

from zandoro.widgets import Tab
from conftest import browser_message


@pytest.mark.parametrize(
    "args,kwargs,title,closable",
    [
        ((), {}, "", True),
        (("Data", False), {}, "Data", False),
        (("Data",), {}, "Data", True),
        ((), {"closable": False, "title": "Plot"}, "Plot", False),
    ],
)
def test_title_closable_and_class(args, kwargs, title, closable):
    t = Tab(*args, **kwargs)
    assert (t.title, t.closable) == (title, closable)
    assert list(t._dom_classes) == ["zandoro-tab"]
    assert t.children == ()


def test_box_options_reach_the_box():
    kids = [ipywidgets.Label("a"), ipywidgets.Label("b")]
    t = Tab("T", children=kids, layout=ipywidgets.Layout(width="50%"))
    assert list(t.children) == kids and t.layout.width == "50%"
    assert isinstance(t, ipywidgets.Box)
    with pytest.raises(TypeError, match="positional"):
        Tab("T", True, kids)


@pytest.mark.parametrize("kwargs", [{"title": 3}, {"title": None}, {"closable": "yes"}, {"closable": None}])
def test_trait_validation(kwargs):
    with pytest.raises(traitlets.TraitError):
        Tab(**kwargs)


def test_non_default_title_and_flag_reach_the_browser_as_state_changes(monkeypatch):
    updates = []
    monkeypatch.setattr(ipywidgets.Widget, "send_state", lambda self, key=None: updates.append(key))
    Tab("Data", False)
    assert updates == ["_dom_classes", "title", "closable"]
    updates.clear()
    Tab()
    assert updates == ["_dom_classes"]


@pytest.mark.parametrize(
    "content,clicks,closes",
    [
        ({"type": "on_click"}, 1, 0),
        ({"type": "on_close"}, 0, 1),
        ({"type": "on_close", "closable": True, "extra": [1]}, 0, 1),
        ({"type": "close"}, 0, 0),
        ({}, 0, 0),
    ],
)
def test_events_go_to_their_own_list(content, clicks, closes):
    t = Tab("T")
    calls = []
    t.on_click(lambda w: calls.append(("click", w)))
    t.on_close(lambda w: calls.append(("close", w)))
    browser_message(t, content)
    assert calls == [("click", t)] * clicks + [("close", t)] * closes


def test_close_callbacks_run_whatever_closable_holds():
    t = Tab("T", closable=False)
    calls = []
    t.on_close(calls.append)
    browser_message(t, {"type": "on_close"})
    assert calls == [t]
    assert t.comm is not None  # a close request does not close the widget


def test_close_callbacks_register_remove_and_keep_order():
    t = Tab()
    calls = []
    a, b, c = (lambda w, n=n: calls.append(n) for n in "abc")
    for cb in (a, b, c, a):
        t.on_close(cb)
    t.on_close(b, remove=True)
    t.on_close(print, remove=True)  # never registered
    browser_message(t, {"type": "on_close"})
    assert calls == ["a", "c"]


def test_two_tabs_keep_separate_close_lists():
    one, two = Tab("1"), Tab("2")
    calls = []
    one.on_close(calls.append)
    two.on_click(calls.append)
    browser_message(two, {"type": "on_close"})
    browser_message(one, {"type": "on_click"})
    assert calls == []
    assert one._close_callbacks is not two._close_callbacks
