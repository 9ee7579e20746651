"""The page's catch-up after the server dropped messages of the kernel to it
(frontend/src/catchup.ts, started by the kernel watch of frontend/src/kernelwatch.ts),
run in Node against stand-ins of a kernel connection, the kernel and widget models by
tests/python/catchup_runs.js.

Once the kernel is idle after the server's note that it dropped output, every model of
zandoro's views on that connection (the zandoro models and the widget library's models
their states name, a child an answer adds among them) asks the kernel for its whole
state once, a batch at a time; models of other libraries and of other connections are
left alone, and the models the kernel closed meanwhile are closed in the page. Nothing
is asked while the server drops nothing.
"""

from pathlib import Path

import pytest

from frontend_node import run_on_sources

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


def test_a_comm_info_answer_that_names_none_of_the_widgets_closes_none(stories):
    assert stories["a comm info answer without the widgets"] == {"closed": []}
