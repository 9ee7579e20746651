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
