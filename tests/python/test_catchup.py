"""The page's catch-up after the server dropped messages of the kernel to it
(frontend/src/catchup.ts, started by the kernel watch of frontend/src/kernelwatch.ts),
run in Node against stand-ins of a kernel connection, the kernel and widget models by
tests/python/catchup_runs.js; the kernel side of the ask for many states
(zandoro.helper.viewbox) in the interpreter.

Once the kernel is idle after the server's note that it dropped output, every model of
zandoro's views on that connection (the zandoro models and the widget library's models
their states name, a child an answer adds among them) asks the kernel for its whole
state once, a batch at a time, in one message through a view box of the connection
(each model on its own where there is none, or the box does not answer); models of
other libraries and of other connections are left alone, and the models the kernel
closed meanwhile are closed in the page. Nothing is asked while the server drops
nothing. A state that names a model the page never got (its opening was dropped)
makes the page ask the view box that holds it for the opening again, make the models
of the answer and take the state again; the kernel answers only for widgets of that
box's view, and reads the ask strictly. A restart stops the catch-up: nothing more is
asked, nothing is logged.
"""

from pathlib import Path

import ipywidgets
import numpy as np
import pytest
import traitlets

from frontend_node import run_on_sources
from zandoro.helper.viewbox import MOST_STATES, ViewBox
from zandoro.widgets import Button

RUNS = Path(__file__).with_name("catchup_runs.js")


@pytest.fixture(scope="module")
def stories():
    return run_on_sources(RUNS, "the page's catch-up")


def test_every_model_of_the_views_on_that_connection_asks_for_its_state_once_a_batch_at_a_time(stories):
    got = stories["a window on a connection the server dropped messages to"]
    assert got["quiet"] == {"asked": 0, "commInfo": 0}
    # 257 models (a zandoro view, its boxes, texts and layout, a grid, a Code panel, a
    # closed form) and the child an answer added, by batches of at most 100: the next
    # batch goes once the kernel answered the one before.
    assert got["batches"] == [100, 100, 58]
    assert got["askedTwice"] == [] and got["addedAfterBox"]
    assert sorted(got["notAsked"]) == ["console code", "figure"]
    assert got["closed"] == ["form"] and got["commInfo"] == 1
    assert (got["grid"], got["added"]) == (2, "an added text")


def test_a_view_box_asks_for_its_models_a_batch_in_one_message(stories):
    got = stories["a window whose view box asks for its models"]
    # The same models as without a view box, in three messages, each once the kernel
    # answered the one before; none asks for itself, and the box listens no longer.
    # (Beside the first, the ask for the openings of what the kernel lists and the page
    # lacks: the console's model, which no view box of the notebook holds.)
    assert got["quiet"] == 0 and got["waiting"] == [2, 1, 1]
    assert got["openings"] == [["view", ["console code"]]] and got["made"] == []
    assert got["many"] == [100, 100, 58] and got["own"] == [] and got["listening"] == 0
    assert got["askedTwice"] == [] and got["addedAfterBox"]
    assert sorted(got["notAsked"]) == ["console code", "figure"]
    assert got["closed"] == ["form"] and got["commInfo"] == 1
    assert (got["grid"], got["added"]) == (2, "an added text")


def test_the_models_of_a_view_box_the_kernel_closed_ask_for_themselves(stories):
    got = stories["a view box the kernel closed"]
    # The first batch went through the closed box: unanswered, its models asked for
    # themselves; the rest (the closed box among them) went through the open box, whose
    # answer left the closed box out: it asked for itself. Every text holds the kernel's.
    assert got["through"] == [[100, False], [52, True]]
    assert got["own"] == [100, 1] and got["values"] == []


def test_an_answer_through_a_view_box_leaves_what_is_newer(stories):
    got = stories["an answer through a view box after changes since the ask"]
    # Another page's answer changed nothing.
    assert got["afterOther"] == {"value": "page", "image": None}
    # Typed and held back since the ask: the page's; updated by the kernel since the
    # ask: the update's; an echo lost before the ask: the kernel's answer.
    assert got["text"] == {"value": "typed", "description": "held back", "placeholder": "kernel",
                           "disabled": False}
    assert got["textParts"] == {"placeholder": "placeholder bytes"}
    assert got["imageParts"] == {"value": "image bytes"}
    assert got["listening"] == 0


def answer_of(box, content):
    """What ``box`` sends in answer to the custom message ``content``."""
    sent = []
    box.send = lambda message, buffers=None: sent.append((message, buffers))
    box._handle_custom_msg(content, [])
    return sent


def test_a_view_box_answers_with_the_states_of_the_widgets_the_kernel_has():
    image = ipywidgets.Image(value=b"\x89PNG", format="png")
    text = ipywidgets.Text(value="kernel")
    closed = ipywidgets.HTML("gone")
    gone = closed.model_id
    closed.close()
    box = ViewBox([text, image])
    ids = [box.model_id, text.model_id, image.model_id, gone, "no such widget", 3]
    [(message, buffers)] = answer_of(box, {"type": "states", "ask": "page-1", "ids": ids})
    assert message["type"] == "states" and message["ask"] == "page-1"
    # Each widget the kernel has, as its own answer holds it; the binary parts apart.
    assert list(message["states"]) == [box.model_id, text.model_id, image.model_id]
    assert message["states"][text.model_id] == text.get_state()
    assert message["states"][box.model_id]["children"] == [f"IPY_MODEL_{text.model_id}", f"IPY_MODEL_{image.model_id}"]
    assert message["buffer_paths"] == [[image.model_id, "value"]] and bytes(buffers[0]) == b"\x89PNG"
    assert "value" not in message["states"][image.model_id]


@pytest.mark.parametrize("content", [
    {"type": "states", "ids": []},
    {"type": "states", "ask": 1, "ids": []},
    {"type": "states", "ask": "k", "ids": "all"},
    {"type": "states", "ask": "k", "ids": ["x"] * (MOST_STATES + 1)},
])
def test_a_view_box_leaves_an_ask_that_is_not_well_formed(content):
    assert answer_of(ViewBox(), content) == []


class OtherLibrarysBox(ipywidgets.Box):
    """A box of another library: the widgets in it are no part of a zandoro view's tree."""

    _model_module = traitlets.Unicode("other-library").tag(sync=True)
    _view_module = traitlets.Unicode("other-library").tag(sync=True)


def test_a_view_box_answers_an_ask_for_openings_with_the_asked_widgets_of_its_view_and_those_below():
    image = ipywidgets.Image(value=b"\x89PNG", format="png")
    button = Button(description="Edit last step")
    rows = ipywidgets.VBox([ipywidgets.HTML("a step"), button])
    figure = OtherLibrarysBox([ipywidgets.HTML("inside another library's box")])
    box = ViewBox([ipywidgets.VBox([rows, image]), figure])
    elsewhere = ipywidgets.HTML("in no view")
    other_view = ViewBox([ipywidgets.HTML("in another view")])
    # Held by the view for later (as a side window holds its panels), and by another view.
    box.held = ipywidgets.VBox([ipywidgets.HTML("shown later")])
    other_view.held = ipywidgets.HTML("another view's")
    closed = ipywidgets.HTML("closed")
    box.children = (*box.children, closed)
    gone = closed.model_id
    closed.close()
    ids = [rows.model_id, image.model_id, figure.model_id, elsewhere.model_id,
           other_view.children[0].model_id, other_view.model_id, gone, "no such widget", box.held.model_id,
           other_view.held.model_id]
    [(message, buffers)] = answer_of(box, {"type": "openings", "ask": "page-2", "ids": ids})
    assert message["type"] == "openings" and message["ask"] == "page-2"
    states = message["states"]
    # The asked widgets of the view and every widget below them, each as its own answer
    # holds it: the names of its model and view among it.
    below = [rows, *rows.children, button.layout, button.style, rows.layout, rows.children[0].layout,
             rows.children[0].style, image, image.layout, figure, box.held, box.held.layout,
             *box.held.children, box.held.children[0].layout, box.held.children[0].style]
    assert set(states) == {widget.model_id for widget in below}
    assert states[rows.model_id] == rows.get_state()
    assert states[button.model_id]["_model_module"] == "zandoro"
    assert {states[button.model_id][name] for name in ("_model_name", "_view_name")} == {
        button._model_name, button._view_name}
    # Left out: what another library's box holds (its own to draw), a widget in no view,
    # another view and the widgets it shows or holds, a closed widget, an id the kernel
    # never had.
    assert message["buffer_paths"] == [[image.model_id, "value"]] and bytes(buffers[0]) == b"\x89PNG"


@pytest.mark.parametrize("content", [
    {"type": "openings", "ids": []},
    {"type": "openings", "ask": None, "ids": []},
    {"type": "openings", "ask": "k", "ids": "all"},
    {"type": "openings", "ask": "k"},
    {"type": "openings", "ask": "k", "ids": ["x", 3]},
    {"type": "openings", "ask": "k", "ids": ["x"] * (MOST_STATES + 1)},
])
def test_a_view_box_leaves_an_ask_for_openings_that_is_not_well_formed(content):
    box = ViewBox([ipywidgets.HTML("x")])
    if content.get("ids") == ["x", 3]:
        content["ids"][0] = box.children[0].model_id
    assert answer_of(box, content) == []


def test_a_view_box_hands_other_custom_messages_on():
    box = ViewBox()
    heard = []
    box.on_msg(lambda widget, content, buffers: heard.append(content))
    box._handle_custom_msg({"type": "other"}, [])
    assert heard == [{"type": "other"}]


def test_the_catch_up_waits_for_the_users_held_back_updates(stories):
    got = stories["a catch-up behind a held-back update"]
    assert got == {"before": 0, "after": [["text"]]}


def test_an_answer_leaves_the_input_made_after_the_ask(stories):
    got = stories["an answer after input made since the ask"]
    # The value typed since the ask (its echo awaited) and the field held back stay the
    # page's; a field whose echo was lost before the ask takes the kernel's value.
    assert got["answer"] == {"method": "update", "state": {"placeholder": "kernel", "disabled": True},
                             "buffer_paths": [["disabled", "x"]]}
    assert got["buffers"] == ["disabled bytes"]
    assert got["echo"] == {"value": "old"}
    assert got["later"] == {"value": "old", "description": "old", "placeholder": "kernel", "disabled": True}


def test_a_model_is_asked_once_until_the_kernel_answered(stories):
    assert stories["asks of one model"] == {"same": True, "whileOut": 1, "afterAnswer": 1}


def test_a_state_that_names_a_model_the_page_never_got_brings_it_through_its_views_box(stories):
    got = stories["a state that names models the page never got"]["answered"]
    # Asked through the box whose view holds the list, once; the button made with the
    # layout its state names, from the kernel's names of their models. The list takes
    # its state though an update of it failed before (it named the button): the
    # widget library would fail every later update of the list.
    assert got["openings"] == [["view", ["edit"]]]
    assert sorted(got["made"]) == [["edit", "ZdoButtonModel"], ["edit layout", "LayoutModel"]]
    assert got["children"] == ["rows", "edit"]
    assert got["edit"] == {"description": "Edit last step", "layout": "edit layout"}
    assert got["errors"] == []


def test_a_model_the_kernel_does_not_open_again_stays_missing_without_an_error(stories):
    got = stories["a state that names models the page never got"]["refused"]
    # A few rounds at most; the list's state taken without the button.
    assert got["openings"] == [["view", ["edit"]]] * 3
    assert got["made"] == [] and got["children"] == ["rows"] and got["errors"] == []


def test_a_widget_the_kernel_lists_and_the_page_lacks_is_made_before_a_state_names_it(stories):
    got = stories["a widget the view shows only later"]
    # Every outermost view box asked (not the inner one) for what the page lacks; the
    # one whose view holds the panel answered, and none the console's model (another
    # connection's, which no view box of the notebook holds).
    assert sorted(got["openings"]) == [["other view", ["console code", "panel"]], ["view", ["console code", "panel"]]]
    assert got["made"] == [["panel", "HTMLModel"]]
    assert got["shown"] == ["panel"] and got["errors"] == []


def test_a_restart_stops_the_catch_up_without_an_error(stories):
    got = stories["a restart during a catch-up"]
    # One ask out when the kernel restarted; nothing asked after it, the grid told
    # before it only, and the old process's last idle starts nothing.
    assert (got["asked"], got["asksAfter"], got["many"], got["commInfo"]) == (1, 0, 1, 1)
    assert got["told"] == ["before"] and got["errors"] == []
    assert stories["a catch-up stopped while an ask is out"] == {"out": 1, "over": True, "errors": []}


def test_a_comm_info_answer_that_names_none_of_the_widgets_closes_none(stories):
    assert stories["a comm info answer without the widgets"] == {"closed": []}
