"""The page's watch of its kernels (frontend/src/kernelwatch.ts), run in Node against
stand-ins of JupyterLab's kernel connections by tests/python/kernelwatch_runs.js.

A kernel restarted through the server is noticed by the messages of its new process
on any connection of the page to it, watched from the connection's start (not from
the first zandoro model): the comms of every connection to that kernel turn their
subshells off together and on again once, and the zandoro models of the old process,
on every connection, are marked disconnected; models of the new process stay live.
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
