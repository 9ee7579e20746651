"""The page's watch of its kernels (frontend/src/kernelwatch.ts), run in Node against
stand-ins of JupyterLab's kernel connections by tests/python/kernelwatch_runs.js.

A kernel restarted through the server is noticed by the messages of its new process
on any connection of the page to it, watched from the connection's start (not from
the first zandoro model): the comms of every connection to that kernel turn their
subshells off together and on again once, and the zandoro models of the old process,
on every connection, are marked disconnected; models of the new process stay live.
A new process is believed on its own word only: what the server sends in a session of
its own (its note that it drops output over its rate limits, its statuses) never marks
a live kernel's models.
"""

from pathlib import Path

import pytest

from frontend_node import run_on_sources

RUNS = Path(__file__).with_name("kernelwatch_runs.js")
RENEWED = ["disabled", "perCommTarget"]  # a connection's subshells turned off and on once


@pytest.fixture(scope="module")
def stories():
    return run_on_sources(RUNS, "the kernel watch")


@pytest.mark.parametrize("story, modes, live", [
    ("restart elsewhere, two connections", {"notebook": RENEWED, "console": RENEWED},
     {"grid": False, "button": False, "new grid": True}),
    ("restart elsewhere, no model before", {"notebook": RENEWED}, {"new grid": True}),
    ("panels opened later", {"first": RENEWED, "second": RENEWED}, {}),
    ("restart the page saw", {"notebook": []}, {"grid": False, "new grid": True}),
    ("own restart", {"notebook": []}, {"grid": False, "new grid": True}),
    ("own restart failed", {"notebook": RENEWED}, {"grid": False}),
    ("first messages", {"notebook": []}, {"grid": True}),
    ("dead kernel", {"notebook": [], "console": []}, {"grid": False, "button": False}),
    ("connection gone", {"notebook": [], "console": [], "other": []},
     {"grid": False, "button": True, "other grid": True}),
    ("two kernels", {"one": RENEWED, "two": []}, {"grid one": False, "grid two": True}),
    ("an answer of the old process after the new one spoke", {"notebook": []},
     {"grid": False, "new grid": True}),
])
def test_what_the_watch_does_after_each_story(stories, story, modes, live):
    assert stories[story] == {"modes": modes, "live": live}


def test_a_click_behind_an_update_held_for_a_process_replaced_elsewhere_learns_why_it_is_not_sent(stories):
    # Restarted through the server while a cell ran, on a host without subshells: a
    # stock field's update was held back for the old process and a click waits behind
    # it. The wait asks the kernel for its info once the click has waited as long as
    # its note takes to show; the new process answers, the watch hears of it, and the
    # view says why its click was not sent instead of waiting for ever.
    got = stories["click behind a held-back update, restart unheard"]
    assert got["asked"] == [3_000]
    assert got["said"] == [["waiting", 3_000], ["not sent", 3_010]]
    assert got["live"] == {"button": False, "new button": True}
    # The update the old process's field holds back never goes: a click of a view of
    # the new process does not wait for it.
    assert got["sent"] == [["new button", 60_000]]


def test_a_kernel_that_never_answers_is_asked_ever_more_rarely_while_the_click_waits(stories):
    # (A long cell answers every ask at its end.) Nothing is taken for a restart
    # without a word of a new process: the click waits on and says so.
    got = stories["click behind a held-back update, no answer"]
    asked = got["asked"]
    assert asked[0] == 3_000 and len(asked) > 5
    gaps = [later - earlier for earlier, later in zip(asked, asked[1:])]
    assert gaps[:4] == [3_000, 6_000, 12_000, 24_000] and set(gaps[4:]) == {30_000}
    assert got["said"] == [["waiting", 3_000]] and got["sent"] == []
    assert got["live"] == {"button": True, "new button": True}


LIVE = {"grid": True, "code": True, "console code": True}
GONE = {"grid": False, "code": False, "console code": False}


@pytest.mark.parametrize("story, modes, live", [
    ("server's notes, live kernel", [], LIVE),
    ("server's notes, then a restart elsewhere", RENEWED, {**GONE, "new grid": True}),
    ("server's notes, then a new process's message", RENEWED, GONE),
])
def test_the_servers_own_messages_are_no_new_process_and_make_the_page_catch_up(stories, story, modes, live):
    # A live kernel's cells go over the server's rate limits twice: the server's notes
    # (and its statuses) come in a session of its own, among the kernel's messages.
    got = stories[story]
    assert got["modes"] == {"notebook": modes, "console": modes}
    assert got["live"] == live
    # The page asked the kernel once which process it is, on the connection the notes
    # came by, and never again for that session.
    assert got["asked"] == {"notebook": 1, "console": 0}
    # A model that keeps a copy of the kernel's state catches up once per cell whose
    # messages the server dropped, when the kernel is idle again; the console's
    # connection lost nothing.
    assert got["caughtUp"] == {"code": 2, "console code": 0}
