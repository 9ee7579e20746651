"""The windows of a notebook open in several browser pages on one kernel, as the pages feed
the kernel: a cell's run closes the earlier windows of that cell that its own page showed
(or a page it replaced, loaded again), never another live page's; a page that goes says
so, and the windows that no live page may show close."""

import pandas as pd
import pytest

from zandoro.helper import closing
from exportcell_support import (KEEP_ABOVE_1, START, TIMES_10, not_found, on_page, page_wrote, replayed, said,
                                start_frame)
from exportcell_support import kernel  # noqa: F401 - a fixture

PATH = "work/a.ipynb"
CELLS = ["load", "show", "e", "head"]  # the ids the file was saved with: every tab has them
OTHER_LOAD = START.replace("[1, 2, 3, 4, 5]", "[6, 7, 8, 9, 10]")


def run_on(kernel, session, page, code, cell_id, listing=None, **more):
    """Runs ``code`` as the cell ``cell_id`` of a.ipynb, sent over the connection ``session``
    of the browser page ``page``; ``listing``: the cell ids the request lists."""
    on_page(kernel, session, PATH, page)
    if listing is not None:
        kernel.shell.kernel.more["zandoroCells"] = listing
    kernel.shell.kernel.more.update(more)
    return kernel.run(code, cell_id)


def show_on(kernel, session, page, code, cell_id, listing=None):
    run_on(kernel, session, page, code, cell_id, listing)
    kernel.build()
    return kernel.windows[-1]


def page_goes(kernel, session, page, value=True):
    """The page says it goes, as the browser's last request over its connection: a silent
    request of its own, which runs no cell."""
    on_page(kernel, session, PATH, page)
    kernel.shell.kernel.more = {"zandoroPageGone": value}
    kernel.shell.run_cell("pass", silent=True, store_history=False)
    kernel.shell.kernel.more = {}


@pytest.fixture
def at_once(monkeypatch):
    """A page that says it goes is gone at once (no time to come back)."""
    monkeypatch.setattr(closing, "GONE_AFTER", 0)


@pytest.mark.parametrize("second_load", [START, OTHER_LOAD], ids=["the same data", "other data"])
def test_a_second_tab_of_a_notebook_with_ids_keeps_the_first_tabs_window(kernel, second_load):
    # a.ipynb saved with cell ids, open in tab A and tab B on one kernel.  A shows a window
    # on df and a step writes its export cell; B runs the load and `df` cells, the same ids.
    # A's window stays open and takes a step; A's export cell gives A's window's frame.  B
    # running `show` again closes B's own earlier window only; A loaded again (a new
    # connection of the same page) running `show` closes A's.
    run_on(kernel, "a-1", "tab-A", START, "load", listing=CELLS)
    first = show_on(kernel, "a-1", "tab-A", "df", "show")
    e = page_wrote(kernel.step(first, TIMES_10), "e", ("load", START), ("show", "df"))
    run_on(kernel, "b-1", "tab-B", second_load, "load", listing=CELLS)
    second = show_on(kernel, "b-1", "tab-B", "df", "show")
    assert not closing.is_closed(first.grid) and not closing.is_closed(second.grid)

    run_on(kernel, "a-1", "tab-A", e, "e", zandoroOrigin="show")
    assert not not_found(kernel, "e"), said(kernel, "e")
    pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10))
    e = page_wrote(kernel.step(first, KEEP_ABOVE_1), "e", ("load", START), ("show", "df"))
    run_on(kernel, "a-1", "tab-A", e, "e", zandoroOrigin="show")
    pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10, KEEP_ABOVE_1))

    third = show_on(kernel, "b-1", "tab-B", "df", "show")
    assert closing.is_closed(second.grid) and not closing.is_closed(first.grid)
    run_on(kernel, "a-2", "tab-A", "x = 1", "show", listing=CELLS)
    assert closing.is_closed(first.grid) and not closing.is_closed(third.grid)


# Tab B of a.ipynb beside tab A, which shows a window on `df` (and B one on `df.head(2)`):
# B opened before A's window was shown; after (the file saved with the window in it: B may
# show it); after, and B ran `show` since (its own output replaced A's); a file without ids
# (B's cells have ids of its own, B never lists A's).
SECOND_TABS = {
    "opened before the window": (["list", "window"], CELLS, True),
    "opened after the window": (["window", "list"], CELLS, False),
    "opened after the window, then ran its cell": (["window", "list", "run show"], CELLS, True),
    "a file without ids": (["window", "list"], ["b-load", "b-show", "b-e", "b-head"], True),
}


@pytest.mark.parametrize("second", SECOND_TABS)
def test_a_page_that_goes_closes_the_windows_no_live_page_may_show(kernel, at_once, second):
    order, listing, closes = SECOND_TABS[second]
    head = "b-head" if listing[0] == "b-load" else "head"
    run_on(kernel, "a-1", "tab-A", START, "load", listing=CELLS)
    first = None
    for action in order:
        if action == "window":
            first = show_on(kernel, "a-1", "tab-A", "df", "show")
        elif action == "list":
            run_on(kernel, "b-1", "tab-B", START, listing[0], listing=listing)
        else:
            run_on(kernel, "b-1", "tab-B", "x = 1", "show")
    others = show_on(kernel, "b-1", "tab-B", "df.head(2)", head)
    assert not closing.is_closed(first.grid)

    page_goes(kernel, "a-1", "tab-A")
    assert closing.is_closed(first.grid) is closes
    assert not closing.is_closed(others.grid)
    # (what the memory note says apart: the windows a page that is gone showed, kept open)
    assert closing.reached_from_gone_pages([first.grid, others.grid]) == ([] if closes else [first.grid])
    if not closes:
        # The window B may show stays until B runs its cell (or goes too).
        run_on(kernel, "b-1", "tab-B", "y = 2", "show")
        assert closing.is_closed(first.grid) and closing.reached_from_gone_pages([first.grid]) == []
    page_goes(kernel, "b-1", "tab-B")
    assert closing.is_closed(others.grid) and not closing._displays


@pytest.mark.parametrize("value", ["yes", 1, None, [True]])
def test_a_request_that_says_a_page_goes_in_no_flag_closes_nothing(kernel, at_once, value):
    run_on(kernel, "a-1", "tab-A", START, "load", listing=CELLS)
    window = show_on(kernel, "a-1", "tab-A", "df", "show")
    page_goes(kernel, "a-1", "tab-A", value)
    assert not closing.is_closed(window.grid)
    page_goes(kernel, "a-1", "tab-A")
    assert closing.is_closed(window.grid)


class Timers:
    """The kernel's clock and timers, moved on by the test: the time a page has to come
    back passes when the test says so."""

    def __init__(self, monkeypatch):
        self.now, self.started = 1000.0, []
        monkeypatch.setattr(closing, "_clock", lambda: self.now)
        monkeypatch.setattr(closing, "_start_timer", self.started.append)

    def pass_time(self, running=False):
        """The timers started so far ring, the time they wait passed (``running``: while the
        kernel handles a request)."""
        self.now += max(self.started)
        self.started.clear()
        if running:
            closing._requests[0] += 1
        try:
            closing._time_is_up()
        finally:
            if running:
                closing._request_done(None)  # the request ends


@pytest.mark.parametrize("back", ["loaded again in time", "not back", "not back, the kernel busy",
                                  "not back, the kernel busy, nothing run after"])
def test_a_page_that_goes_has_time_to_come_back(kernel, monkeypatch, back):
    # Tab A says it goes as it is loaded again: the page loaded again names itself with its
    # first request, and its windows stay.  A page that does not come back loses its windows
    # once its time is over; when that time ends while a request is handled, at the start of
    # the next one (a page loaded again during a long cell names itself behind it), or a
    # moment after the request's end when no request follows.
    timers = Timers(monkeypatch)
    run_on(kernel, "a-1", "tab-A", START, "load", listing=CELLS)
    window = show_on(kernel, "a-1", "tab-A", "df", "show")
    page_goes(kernel, "a-1", "tab-A")
    assert timers.started == [closing.GONE_AFTER] and not closing.is_closed(window.grid)
    if back == "loaded again in time":
        on_page(kernel, "a-2", PATH, "tab-A")
        kernel.shell.run_cell("pass", silent=True, store_history=False)
    timers.pass_time(running=back.startswith("not back, the kernel busy"))
    assert closing.is_closed(window.grid) is (back == "not back")
    if back == "not back, the kernel busy":
        run_on(kernel, "b-1", "tab-B", "x = 1", "x")
        assert closing.is_closed(window.grid)
    elif back == "not back, the kernel busy, nothing run after":
        assert timers.started == [closing.AFTER_THE_REQUEST]
        timers.pass_time()
        assert closing.is_closed(window.grid)
    elif back == "loaded again in time":
        assert not closing.windows_of_gone_pages()
        run_on(kernel, "a-2", "tab-A", "y = 1", "show")
        assert closing.is_closed(window.grid)


def test_the_memory_note_says_what_the_windows_of_a_page_that_is_gone_hold(kernel, at_once, monkeypatch):
    # Over the budget: tab A shows a window on df; tab B, opened after it (it may show A's
    # window), shows one on its own frame.  A goes: its window stays open, and the note in
    # B's window says what it holds apart from what the open windows hold, until B runs
    # `show` again, which closes A's window.
    from conftest import close_earlier_windows
    from window_support import widgets_in
    from zandoro import config
    from zandoro.helper import framesize
    from zandoro.wrangler._window import HELD_IN_GONE_PAGES_TEXT

    def notes(window):
        return [w.value for w in widgets_in(window.history) if "no memory budget" in (getattr(w, "value", "") or "")]

    def frames_bytes(window):
        found = {}
        for frame in (window.framekeeper._original_df, window.framekeeper.df):
            framesize.buffers_of(frame, found)
        return sum(found.values())

    # The walk over the windows of gone pages takes the closing lock, which a window's close
    # holds while it checks the budget: it never runs under the ledger's lock (the two
    # threads, a page's timer and a step, would wait for each other for good).
    under_ledger = []
    reached = closing.reached_from_gone_pages

    def walk(objects):
        under_ledger.append(framesize._ledger_lock._is_owned())
        return reached(objects)

    monkeypatch.setattr(closing, "reached_from_gone_pages", walk)
    close_earlier_windows()
    run_on(kernel, "a-1", "tab-A", START, "load", listing=CELLS)
    first = show_on(kernel, "a-1", "tab-A", "df", "show")
    run_on(kernel, "b-1", "tab-B", OTHER_LOAD, "load", listing=CELLS)
    second = show_on(kernel, "b-1", "tab-B", "df", "head")
    config.set_option("global.undo_memory_budget", 1)
    try:
        before = framesize.held_over_budget()
        assert before.gone == 0
        page_goes(kernel, "a-1", "tab-A")
        held = framesize.held_over_budget()
        assert not closing.is_closed(first.grid)
        assert (held.gone, held.windows) == (frames_bytes(first), before.windows - frames_bytes(first))
        assert held.windows >= frames_bytes(second)
        said_apart = HELD_IN_GONE_PAGES_TEXT.format(size=framesize.size_text(held.gone))
        assert [said_apart in note for note in notes(second)] == [True], notes(second)
        run_on(kernel, "b-1", "tab-B", "x = 1", "show")
        assert closing.is_closed(first.grid)
        assert framesize.held_over_budget().gone == 0 and "a page that is gone" not in " ".join(notes(second))
        assert under_ledger and not any(under_ledger)
    finally:
        config.reset_option("global.undo_memory_budget")
