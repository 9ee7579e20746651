"""The notebooks an export cell belongs to: two notebooks on one kernel, renames, a
notebook opened again on its kernel, what a page lists of its cells, request metadata
the check cannot use, and saved notebooks run headless (nbconvert, nbclient,
papermill)."""

import pandas as pd
import pytest

from zandoro.helper import closing
from exportcell_support import (ABOVE_20, EDITS, FIRST_TWO, IMPORTING, KEEP_ABOVE_1, MOVED_PLACES, PLUS_100, SIX,
                                START, TIMES_10, Page, buffers_of, by_hand, not_found, on_page, page_wrote,
                                renamed_on_page, reordered, repeated_first_windows, replayed, run_all, run_all_on_page,
                                run_by_nbclient, said, six_frame, start_frame, three_windows, windows_in)
from exportcell_support import kernel  # noqa: F401 - a fixture


MORE = "df = df.assign(c=df['a'] * 2)"


@pytest.mark.parametrize("later", ["reloaded", "renamed"])
def test_two_notebooks_with_the_same_cell_ids_on_one_kernel_never_meet(kernel, later):
    # A notebook and its copy, both on one kernel: the copy has the original's cell
    # ids, and its own window's export cell went into the cell "e" of its own.
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.run(START, "load")
    original = kernel.show("df", "show")
    e = kernel.step(original, KEEP_ABOVE_1)
    on_page(kernel, "page-2", "work/a-Copy1.ipynb")
    kernel.run(START, "load")
    kernel.run(MORE, "more")
    copy = kernel.show("df", "show")
    copy_e = kernel.step(copy, FIRST_TWO)
    assert not closing.is_closed(original.grid)
    more = start_frame().assign(c=start_frame()["a"] * 2)
    expected = {"work/a.ipynb": (e, by_hand(start_frame(), KEEP_ABOVE_1)),
                "work/a-Copy1.ipynb": (copy_e, by_hand(more, FIRST_TWO))}
    sessions = {"work/a.ipynb": "page-1", "work/a-Copy1.ipynb": "page-2"}

    # Each notebook's export cell, both run as the cell "e", gives its own window's
    # frame, in turn and again; both windows stay open.
    for path in [*expected, *expected, "work/a.ipynb"]:
        on_page(kernel, sessions[path], path)
        kernel.run(expected[path][0], "e")
        pd.testing.assert_frame_equal(kernel.frame(), expected[path][1])
        assert not not_found(kernel, "e")
    assert not closing.is_closed(original.grid) and not closing.is_closed(copy.grid)

    # The original page reloaded (a new connection), or the notebook renamed: its
    # display cell run again closes its own window, and only that.
    if later == "reloaded":
        on_page(kernel, "page-3", "work/a.ipynb")
    else:
        renamed_on_page(kernel, "page-1", "work/a.ipynb", "work/b.ipynb")
        sessions["work/b.ipynb"] = "page-1"
        expected["work/b.ipynb"] = expected.pop("work/a.ipynb")
    kernel.run("x = 1", "show")
    assert closing.is_closed(original.grid) and not closing.is_closed(copy.grid)

    # After a restart both notebooks run, their cells in turn, the windows built
    # afterwards: each export cell starts from its own notebook's display.
    kernel.restart()
    original_path = "work/a.ipynb" if later == "reloaded" else "work/b.ipynb"
    original_cells = iter([("load", START), ("show", "df"), ("e", e)])
    copy_cells = iter([("load", START), ("more", MORE), ("show", "df"), ("e", copy_e)])
    left = {}
    for path, cells, count in [(original_path, original_cells, 2), ("work/a-Copy1.ipynb", copy_cells, 3),
                               (original_path, original_cells, 1), ("work/a-Copy1.ipynb", copy_cells, 1)]:
        on_page(kernel, f"{path} after the restart", path)
        for _ in range(count):
            cell_id, code = next(cells)
            kernel.run(code, cell_id)
            left[path] = kernel.frame()
    kernel.build()
    for path, (_code, frame) in expected.items():
        pd.testing.assert_frame_equal(left[path], frame)
        on_page(kernel, f"{path} after the restart", path)
        kernel.run(expected[path][0], "e")
        pd.testing.assert_frame_equal(kernel.frame(), frame)


DUPLICATE = "import pandas as pd\ndf = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})"


@pytest.mark.parametrize("rename", ["reported by the page", "named by its connection"])
def test_a_renamed_notebook_and_one_opened_later_at_its_old_path_never_meet(kernel, rename):
    # a.ipynb shows df and its window's export cell runs; the notebook is renamed to
    # v1.ipynb while open; a duplicate kept at a.ipynb (the same cell ids, other data) is
    # opened on the same kernel by another connection and runs its cells.
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.run(START, "load")
    renamed = kernel.show("df", "show")
    e = kernel.step(renamed, TIMES_10)
    kernel.run(e, "e")
    if rename == "reported by the page":
        renamed_on_page(kernel, "page-1", "work/a.ipynb", "work/v1.ipynb")
    else:  # no report: the connection names the new path with its next run
        on_page(kernel, "page-1", "work/v1.ipynb")
        kernel.run("x = 1", "other")
    on_page(kernel, "page-2", "work/a.ipynb")
    kernel.run(DUPLICATE, "load")
    duplicate = kernel.show("df", "show")
    assert not closing.is_closed(renamed.grid)

    # Each notebook's export cell (the duplicate's is a copy of the same text) gives its
    # own window's frame, in turns.
    duplicate_frame = pd.DataFrame({"a": [70, 80], "b": ["p", "q"]})
    for session, path, expected in [("page-2", "work/a.ipynb", duplicate_frame),
                                    ("page-1", "work/v1.ipynb", by_hand(start_frame(), TIMES_10))] * 2:
        on_page(kernel, session, path)
        kernel.run(e, "e")
        pd.testing.assert_frame_equal(kernel.frame(), expected)
        assert not not_found(kernel, "e")
    assert not closing.is_closed(renamed.grid) and not closing.is_closed(duplicate.grid)
    # The renamed notebook's display cell run again closes its own window, and only that.
    kernel.run("y = 1", "show")
    assert closing.is_closed(renamed.grid) and not closing.is_closed(duplicate.grid)


def paths_held(roots, paths):
    """The notebook paths of ``paths`` found anywhere in ``roots`` (containers and objects walked through, keys
    and values), as they are or as the key the kernel keeps a notebook under."""
    import collections

    wanted = {text: path for path in paths for text in (path, closing.notebook_key(path))}
    found, seen, read, stack = set(), set(), set(), list(roots)
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            if item not in read:  # each text looked into once, however often it is held
                read.add(item)
                found.update(path for text, path in wanted.items() if text in item)
            continue
        if id(item) in seen:
            continue
        seen.add(id(item))
        if isinstance(item, dict):
            stack.extend(item.keys())
            stack.extend(item.values())
        elif isinstance(item, (list, tuple, set, frozenset, collections.deque)):
            stack.extend(item)
        elif hasattr(item, "__dict__") and not isinstance(item, type) and not callable(item) \
                and type(item).__module__.startswith("zandoro"):
            stack.extend(vars(item).values())
    return found


def test_what_tells_notebooks_apart_stays_small(kernel):
    # One connection renamed again and again, many connections: the kernel remembers a
    # bounded number of them, and a name a renamed notebook had before is nothing it
    # holds on to (what it kept under it went to the new name).
    from zandoro.setup import exportcell, origins

    for number in range(300):
        on_page(kernel, "page-1", f"work/a{number}.ipynb", "tab-1")
        kernel.shell.kernel.more = {"zandoroCells": ["cell"]}
        kernel.run("x = 1", "cell")
        on_page(kernel, f"page-{number + 2}", f"work/b{number}.ipynb", f"tab-{number + 2}")
        kernel.shell.kernel.more = {"zandoroCells": ["cell"]}
        kernel.run("x = 1", "cell")
    assert all(len(kept) <= 64 for kept in (closing._session_notebooks, closing._session_pages,
                                            closing._page_sessions, closing._listings))
    kept = [value for module in (closing, exportcell, origins) for value in vars(module).values()
            if not isinstance(value, type(closing))]
    assert paths_held(kept, {f"work/a{number}.ipynb" for number in range(299)}) == set()
    assert paths_held(kept, {"work/a299.ipynb"}) == {"work/a299.ipynb"}  # its name now, where its cell's run is


def test_a_rename_moves_what_the_kernel_keeps_while_a_second_tab_still_names_the_old_path(kernel):
    # a.ipynb is open in two tabs, each its own connection; the first renames the notebook
    # to b.ipynb (the page reports it at once) while the second still names a.ipynb, so
    # only the report says the first tab's notebook is the one under a.ipynb.
    on_page(kernel, "tab-1", "work/a.ipynb")
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    e = kernel.step(window, TIMES_10)
    kernel.run(e, "e")
    on_page(kernel, "tab-2", "work/a.ipynb")
    kernel.run("x = 1", "other")
    renamed_on_page(kernel, "tab-1", "work/a.ipynb", "work/b.ipynb")
    on_page(kernel, "tab-1", "work/b.ipynb")
    kernel.run("df = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})", "user")
    kernel.run(e, "e")  # its window's frame
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), TIMES_10))
    assert not not_found(kernel, "e") and not closing.is_closed(window.grid)
    kernel.run("x = 2", "show")  # the display cell run again closes its window
    assert closing.is_closed(window.grid)


def test_a_rename_report_naming_a_path_its_connection_did_not_name_moves_nothing(kernel):
    # The connection of tab-1 last named y.ipynb; its report says a notebook was renamed
    # from x.ipynb, which another tab has open: neither notebook moves.
    on_page(kernel, "tab-2", "work/x.ipynb")
    kernel.run(START, "load")
    x_window = kernel.show("df", "show")
    x_cell = kernel.step(x_window, KEEP_ABOVE_1)
    on_page(kernel, "tab-1", "work/y.ipynb")
    kernel.run(START, "load")
    y_window = kernel.show("df.head(3)", "show")
    renamed_on_page(kernel, "tab-1", "work/x.ipynb", "work/n.ipynb")
    on_page(kernel, "tab-2", "work/x.ipynb")
    kernel.run(x_cell, "e")
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_1))
    assert not not_found(kernel, "e")
    # Each notebook's display cell run again closes its own window, under its own path.
    on_page(kernel, "tab-3", "work/y.ipynb")
    kernel.run("x = 1", "show")
    assert closing.is_closed(y_window.grid) and not closing.is_closed(x_window.grid)
    on_page(kernel, "tab-2", "work/x.ipynb")
    kernel.run("x = 1", "show")
    assert closing.is_closed(x_window.grid)


# ---------------------------------------------------------------- opened again; what a page says of its notebook


AGAIN = ["reloaded, the same ids", "opened again with new ids", "opened again, not listed yet",
         "new ids from a client without a page", "no ids, on the same kernel", "run headless"]


# (where the page finds the cells, and in a kernel of its own): by their ids, or, the ids
# new, by their places while the cells above are the same (a loading cell whose code changed
# looks the same as a cell deleted and another put there)
FOUND_AGAIN = {"the loading cell changed": {"reloaded, the same ids"},
               "the file it reads changed": {"reloaded, the same ids", "opened again with new ids",
                                             "opened again, not listed yet", "run headless"}}


# A first line without the page's record: a display is found by its cell's id alone; an
# export cell's result by the cell that ran with the text the window saw, and only where
# that cell's run found its own window's frame (E1 here: where it did not, it said so, and
# so does E2).
BARE_FOUND_AGAIN = {"e1": {"reloaded, the same ids"}, "e2": {"reloaded, the same ids"}}


def csv_load(path, frame):
    """The cell that loads ``frame``, written to the file ``path`` now."""
    frame.to_csv(path, index=False)
    return f"import pandas as pd\ndf = pd.read_csv({str(path)!r})"


@pytest.mark.parametrize("stamped", [True, False], ids=["as the page writes them", "the kernel's bare markers"])
@pytest.mark.parametrize("change", FOUND_AGAIN)
@pytest.mark.parametrize("again", AGAIN)
def test_a_notebook_run_again_on_a_live_kernel_never_gives_the_old_windows_frames(kernel, sent, tmp_path, again,
                                                                                   change, stamped):
    # `df`; S1 -> E1, run; in the window of E1's output S2 -> E2, run.  The notebook is
    # then run again on the same kernel with 6 rows loaded (the loading cell changed, or the
    # file it reads): its page reloaded (the same cell ids), or the file opened again with
    # new ids (its page lists the new ones, or has not listed them yet); by a client that
    # sends new ids and names no notebook, or none at all; or run by nbclient.  E1 and E2
    # give the new display's frame and E1's new result, or say they cannot find them; never
    # the old windows' frames.  A page finds them where the cells above tell.  The same with
    # export cells whose first line is the kernel's alone (written by hand, or by an earlier
    # version), which record no place: they tell nothing that finds the display again.
    import gc

    def as_written(code, cell_id, *above):
        return page_wrote(code, cell_id, *above) if stamped else code

    on_page(kernel, "page-1", "work/a.ipynb", "the browser page")
    load = START if change == "the loading cell changed" else csv_load(tmp_path / "data.csv", start_frame())
    kernel.run(load, "load")
    old = buffers_of(kernel.frame())
    w1 = kernel.show("df", "show")
    cells = [("load", load), ("show", "df")]
    e1 = as_written(kernel.step(w1, TIMES_10), "e1", *cells)
    on_e1 = kernel.show(e1, "e1")
    cells.append(("e1", e1))
    cells.append(("e2", as_written(kernel.step(on_e1, ABOVE_20), "e2", *cells)))
    kernel.run(cells[-1][1], "e2")
    pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10, ABOVE_20))
    cells[0] = ("load", SIX if change == "the loading cell changed" else csv_load(tmp_path / "data.csv", six_frame()))
    new_ids = {cell_id: f"new-{cell_id}" for cell_id, _code in cells}
    if again == "run headless":
        left = run_all(kernel, cells, True, "no ids", stamped)
    elif again in ("new ids from a client without a page", "no ids, on the same kernel"):
        kernel.shell.kernel = None
        left = run_all(kernel, cells, False, "new ids" if again.startswith("new ids") else "no ids", stamped)
    else:
        left = run_all_on_page(kernel, cells, "page-2", "work/a.ipynb", listing=again != "opened again, not listed yet",
                               page_ids=None if again == "reloaded, the same ids" else new_ids, page="the browser page",
                               stamped=stamped)
    expected = {"e1": replayed(six_frame(), TIMES_10), "e2": replayed(six_frame(), TIMES_10, ABOVE_20)}
    old_frames = {"e1": replayed(start_frame(), TIMES_10), "e2": replayed(start_frame(), TIMES_10, ABOVE_20)}
    for cell_id, frame in expected.items():
        if not_found(kernel, cell_id):
            assert again not in (FOUND_AGAIN[change] if stamped else BARE_FOUND_AGAIN[cell_id]), (
                cell_id, said(kernel, cell_id))
            assert not left[cell_id].equals(old_frames[cell_id])
        else:
            pd.testing.assert_frame_equal(left[cell_id], frame, obj=cell_id)
    if again in ("reloaded, the same ids", "opened again with new ids"):
        # The old windows close: their cells ran again, or are gone from the new page's list.
        assert closing.is_closed(w1.grid) and closing.is_closed(on_e1.grid)
        del w1, on_e1
        kernel.windows.clear()
        sent.clear()
        gc.collect()
        assert [ref for ref in old if ref() is not None] == []


@pytest.mark.parametrize("change", FOUND_AGAIN)
@pytest.mark.parametrize("again", ["no ids", "new ids"])
def test_a_session_without_ids_run_again_on_its_kernel_never_gives_the_old_windows_frames(kernel, tmp_path, again,
                                                                                          change):
    # A client that sends no cell ids and names no notebook (nothing stamps the export cells:
    # their first lines are the kernel's alone): `df`; S1 -> E1, run; in the window of E1's
    # output S2 -> E2, run.  The notebook run again on the same kernel with 6 rows loaded,
    # by that client or one that sends ids new to the kernel: E1 and E2 give the newer run's
    # frames or say they cannot find them; never the old windows' frames, which stay open
    # (no cell id closes them).
    kernel.shell.kernel = None
    load = START if change == "the loading cell changed" else csv_load(tmp_path / "data.csv", start_frame())
    kernel.run(load, "load", sent_id=None)
    kernel.run("df", "show", sent_id=None)
    kernel.build()
    w1 = kernel.windows[-1]
    e1 = kernel.step(w1, TIMES_10)
    kernel.run(e1, "e1", sent_id=None)
    kernel.build()
    on_e1 = kernel.windows[-1]
    e2 = kernel.step(on_e1, ABOVE_20)
    kernel.run(e2, "e2", sent_id=None)
    pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10, ABOVE_20))
    load = SIX if change == "the loading cell changed" else csv_load(tmp_path / "data.csv", six_frame())
    left = run_all(kernel, [("load", load), ("show", "df"), ("e1", e1), ("e2", e2)], False, again, stamped=False)
    assert not closing.is_closed(w1.grid) and not closing.is_closed(on_e1.grid)
    # (with the notice, each runs on what df holds: the new rows, and E1's new result)
    expected = {"e1": replayed(six_frame(), TIMES_10), "e2": replayed(six_frame(), TIMES_10, ABOVE_20)}
    for cell_id, frame in expected.items():
        pd.testing.assert_frame_equal(left[cell_id], frame, obj=cell_id)


LISTINGS = {"numbers": [1, 2, 3], "nothing": [], "nested ids": [["load", "show", "e"]], "maps": [{"id": "load"}]}


@pytest.mark.parametrize("listing", LISTINGS)
def test_a_listing_without_one_cell_id_closes_no_window(kernel, listing):
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    e = page_wrote(kernel.step(window, TIMES_10), "e", ("load", START), ("show", "df"))
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.shell.kernel.more = {"zandoroCells": LISTINGS[listing]}
    kernel.run("df = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})", "user")
    assert not closing.is_closed(window.grid)
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.run(e, "e")
    pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10))


@pytest.mark.parametrize("second", ["a stale second tab", "the same tab, its file read again with new ids"])
def test_a_listing_closes_the_windows_its_own_tab_showed(kernel, second):
    # Two tabs of a.ipynb (ids saved with the file); the second was opened before the first
    # added a cell showing `df.head(2)`.  The second tab's first run lists the cells it has:
    # the first tab's new window stays open, and its export cell finds its frame.  The
    # first tab's own listing of new ids (the file read again) closes the windows it showed.
    on_page(kernel, "tab-1", "work/a.ipynb")
    kernel.run(START, "load")
    first = kernel.show("df", "show")
    head = kernel.show("df.head(2)", "head")
    e = page_wrote(kernel.step(head, TIMES_10), "e", ("load", START), ("show", "df"), ("head", "df.head(2)"))
    if second == "a stale second tab":
        on_page(kernel, "tab-2", "work/a.ipynb")
        kernel.shell.kernel.more = {"zandoroCells": ["load", "show"]}
        kernel.run("x = 1", "show")  # (its own run of `show` closes the window that cell showed)
        assert closing.is_closed(first.grid) and not closing.is_closed(head.grid)
        on_page(kernel, "tab-1", "work/a.ipynb")
        kernel.run(e, "e")
        pd.testing.assert_frame_equal(kernel.frame("YOUR_DF"), replayed(start_frame().head(2), TIMES_10))
        assert not not_found(kernel, "e")
    else:
        on_page(kernel, "tab-1", "work/a.ipynb")
        kernel.shell.kernel.more = {"zandoroCells": ["load-2", "show-2", "head-2", "e-2"]}
        kernel.run(START, "load-2")
        assert closing.is_closed(first.grid) and closing.is_closed(head.grid)


# The connections of a second page of the notebook at work/a.ipynb, which may still be
# open (another tab; a page that does not name itself, or whose name was not kept), or
# not (the page loaded again, or the notebook closed and opened again in it).
OTHER_PAGES = {"another tab": ("b-1", "tab-B", True), "a page that does not name itself": ("b-1", None, True),
               "the tab reloaded": ("a-2", "tab-A", False)}


@pytest.mark.parametrize("other", OTHER_PAGES)
def test_a_listing_of_another_page_of_a_file_without_ids_closes_none_of_the_first_pages_windows(kernel, other):
    # A file without ids (nbformat 4.4) in tab A: the page gives its cells ids of its own;
    # the user adds a cell showing `df` (its window) and a step writes the export cell.
    # Another page of the file lists its cells, ids of its own again, and runs its first
    # cell.  Tab A's window stays open while tab A may be open, and its export cell then
    # gives the window's frame with no notice; the tab loaded again, its earlier windows
    # close.
    session, page, stays = OTHER_PAGES[other]
    path, cells = "work/a.ipynb", [("a-load", START), ("a-show", "df")]
    on_page(kernel, "a-1", path, "tab-A")
    kernel.shell.kernel.more = {"zandoroCells": ["a-load"]}
    kernel.run(START, "a-load")
    on_page(kernel, "a-1", path, "tab-A")
    window = kernel.show("df", "a-show")
    e = page_wrote(kernel.step(window, TIMES_10), "a-e", *cells)
    on_page(kernel, session, path, page)
    kernel.shell.kernel.more = {"zandoroCells": ["b-load", "b-show", "b-e"]}
    kernel.run(START.replace("[1, 2, 3, 4, 5]", "[6, 7, 8, 9, 10]"), "b-load")
    assert closing.is_closed(window.grid) is not stays
    if stays:
        on_page(kernel, "a-1", path, "tab-A")
        kernel.shell.kernel.more = {"zandoroOrigin": "a-show"}
        kernel.run(e, "a-e")
        assert not not_found(kernel, "a-e"), said(kernel, "a-e")
        pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10))
    else:
        assert not closing._displays and not closing._ran_by.keys() - {(closing.notebook_key(path), "b-load")}


@pytest.mark.parametrize("second_tab", [False, True])
def test_a_page_loaded_again_closes_the_windows_of_the_cells_gone_that_ran_over_its_earlier_connection(
        kernel, second_tab):
    # a.ipynb (ids saved with it) in tab A: `load`, `show` (W1) and `gone` (W2) run.  The
    # user deletes `gone` and, without running a cell, loads the page again: the new
    # connection lists the cells left and runs one; W2 closes, W1 stays.  A second tab
    # opened before the deletion still lists `gone`: W2 stays open until no live listing
    # names it (the second tab loaded again too).
    path = "work/a.ipynb"

    def listed(session, page, cells, run="x = 1", cell_id="x"):
        on_page(kernel, session, path, page)
        kernel.shell.kernel.more = {"zandoroCells": cells}
        kernel.run(run, cell_id)

    listed("a-1", "tab-A", ["load", "show", "gone"], START, "load")
    on_page(kernel, "a-1", path, "tab-A")
    first = kernel.show("df", "show")
    on_page(kernel, "a-1", path, "tab-A")
    gone = kernel.show("df.head(2)", "gone")
    if second_tab:
        listed("b-1", "tab-B", ["load", "show", "gone", "x"])
    listed("a-2", "tab-A", ["load", "show", "x"])
    assert not closing.is_closed(first.grid)
    assert closing.is_closed(gone.grid) is not second_tab
    if second_tab:
        listed("b-2", "tab-B", ["load", "show", "x"])
        assert closing.is_closed(gone.grid) and not closing.is_closed(first.grid)
    assert (closing.notebook_key(path), "gone") not in closing._ran_by


@pytest.mark.parametrize("back", [True, False])
def test_a_deleted_display_cell_gives_its_export_cell_a_notice_that_names_the_deletion(kernel, back):
    # `load`; `show` (a window on df) and its export cell `e`.  The user deletes `show` and
    # runs another cell (the page says which cells were deleted, and lists the cells
    # left): the window closes.  `e` then says the cell that showed its frame was deleted
    # -- whether the deletion was undone (the page finds `show` by its id) or not (the
    # page finds no cell); brought back and run, `show` shows the frame again and `e`
    # gives the window's frame.
    path = "work/a.ipynb"
    on_page(kernel, "a-1", path, "tab-A")
    kernel.shell.kernel.more = {"zandoroCells": ["load", "show"]}
    kernel.run(START, "load")
    on_page(kernel, "a-1", path, "tab-A")
    window = kernel.show("df", "show")
    e = page_wrote(kernel.step(window, TIMES_10), "e", ("load", START), ("show", "df"))
    on_page(kernel, "a-1", path, "tab-A")
    kernel.shell.kernel.more = {"deletedCells": ["show"], "zandoroCells": ["load", "e", "x"]}
    kernel.run("x = 1", "x")
    assert closing.is_closed(window.grid)
    on_page(kernel, "a-1", path, "tab-A")
    kernel.shell.kernel.more = {"zandoroOrigin": "show" if back else None}
    kernel.run(e, "e")
    assert not_found(kernel, "e") and "was deleted" in said(kernel, "e") and "ran with other code" not in said(
        kernel, "e"), said(kernel, "e")
    if back:
        for cell_id, code in [("load", START), ("show", "df"), ("e", e)]:
            on_page(kernel, "a-1", path, "tab-A")
            kernel.shell.kernel.more = {"zandoroOrigin": "show"} if cell_id == "e" else {}
            kernel.run(code, cell_id)
        assert not not_found(kernel, "e"), said(kernel, "e")
        pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10))


class _GarbledPage(Page):
    """A page whose request carries ``garbled`` over what the browser sends."""

    def __init__(self, garbled):
        super().__init__()
        self.garbled = garbled

    def get_parent(self):
        parent = super().get_parent()
        for part, value in self.garbled.items():
            if isinstance(parent.get(part), dict) and isinstance(value, dict):
                parent[part] = {**parent[part], **value}
            else:
                parent[part] = value
        return parent


_OWN_IDS = object()  # the cell ids sent are the cells' own


GARBLED = {
    "a path that is no UTF-8": ({"metadata": {"zandoroNotebook": "work/caf\udce9-\udc80.ipynb"}}, _OWN_IDS),
    "a huge path": ({"metadata": {"zandoroNotebook": "work/" + "x" * 1_000_000}}, _OWN_IDS),
    "a path that is a list": ({"metadata": {"zandoroNotebook": ["work", "a.ipynb"]}}, _OWN_IDS),
    "a list as the cell id": ({}, lambda cell: [cell, 1]),
    "a map as the cell id": ({}, lambda cell: {"id": cell}),
    "a number as the cell id": ({}, lambda cell: len(cell)),
    "a cell id that is no UTF-8": ({}, lambda cell: f"{cell}-\udc80"),
    "metadata that is a list": ({"metadata": ["zandoroNotebook"]}, _OWN_IDS),
    "a session that is a map": ({"header": {"session": {"id": 1}}}, _OWN_IDS),
    "deleted cells that are no texts": ({"metadata": {"deletedCells": [["e"], 5, None, {}, "\udc80"]}}, _OWN_IDS),
    "deleted cells that are a map": ({"metadata": {"deletedCells": {"e": 1}}}, _OWN_IDS),
    "a renamed path that is a map": ({"metadata": {"zandoroRenamedFrom": {"path": "a"}}}, _OWN_IDS),
    "a renamed path that is no UTF-8": ({"metadata": {"zandoroRenamedFrom": "work/\udc80.ipynb"}}, _OWN_IDS),
}


@pytest.mark.parametrize("case", GARBLED)
def test_garbled_request_metadata_never_stops_a_cell_or_the_check(kernel, case):
    garbled, cell_id = GARBLED[case]
    page = kernel.shell.kernel = _GarbledPage(garbled)
    page.session, page.path = "page-1", "work/a.ipynb"

    def run(code, cell):
        sent = cell if cell_id is _OWN_IDS else cell_id(cell)
        if cell_id is not _OWN_IDS:
            page.garbled = {**garbled, "metadata": {**garbled.get("metadata", {}), "cellId": sent}}
        kernel.run(code, cell, sent_id=sent)
        said = [text for ran, text in kernel.outputs if ran == cell][-1]
        assert "Error in callback" not in said and "Traceback" not in said, said

    run(START, "load")
    run("df", "show")
    kernel.build()
    window = kernel.windows[-1]
    e = kernel.step(window, TIMES_10)
    for user in ["pass", "df = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})"]:
        run(user, "user")
        run(e, "e")  # the check stays on: the cell gives its window's frame
        pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), TIMES_10))
        assert not not_found(kernel, "e")


# ---------------------------------------------------------------- saved notebooks run headless


@pytest.mark.parametrize("written_again", [False, True], ids=["written before", "written again since"])
def test_two_display_cells_with_one_text_run_by_nbclient_are_told_apart_or_the_cell_says_it_cannot(
        kernel, tmp_path, written_again):
    # The notebook of the test above, saved and run headless by nbclient (no cell ids) in
    # a kernel of its own: E1 gives W1's frame when the page wrote it once the second `df`
    # cell was there, and else says it cannot tell; E2 gives W2's frame.
    load = START.replace("import pandas as pd", "import pandas as pd\nimport zandoro as zdo")
    kernel.run(load, "load")
    w1 = kernel.show("df", "show1")
    cells = [("load", load), ("show1", "df")]
    e1 = page_wrote(kernel.step(w1, TIMES_10), "e1", *cells)
    kernel.run(PLUS_100, "change")
    w2 = kernel.show("df", "show2")
    cells += [("change", PLUS_100), ("show2", "df")]
    if written_again:
        w1.undo_button.click()
        w1.redo_button.click()
        e1 = page_wrote(kernel.export_cell(w1), "e1", *cells)
    cells.append(("e1", e1))
    cells.append(("e2", page_wrote(kernel.step(w2, ABOVE_20), "e2", *cells)))
    plus_100 = start_frame().assign(a=start_frame()["a"] + 100)
    expected = {"e1": replayed(start_frame() if written_again else plus_100, TIMES_10),
                "e2": replayed(plus_100, ABOVE_20)}

    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "two_df_cells.ipynb", cells):
        if cell_id in expected:
            cannot_tell = cell_id == "e1" and not written_again
            assert ("could not find" in printed and "nothing tells which one showed it" in printed) is cannot_tell, (
                cell_id, printed)
            assert shown_frame == [repr(expected[cell_id])], cell_id


def test_a_saved_notebook_run_by_nbclient_gives_each_windows_frame(kernel, tmp_path):
    # The notebook made in a session (with cell ids), saved, then run headless by
    # nbclient, the library nbconvert and papermill run notebooks with: it sends no
    # cell ids.  Its export cells start from a display followed by a rebinding, from
    # an edited cell that shares its export id with the window's next cell, and from a
    # display of a result changed in place.
    load = START.replace("import pandas as pd", "import pandas as pd\nimport zandoro as zdo")
    kernel.run(load, "load")
    shown = "display(df)\ndf = df.tail(2)"
    first = kernel.show(shown, "show")
    cells = [("load", load), ("show", shown)]
    e1 = EDITS["a line added"](page_wrote(kernel.step(first, TIMES_10), "e1", *cells))  # edited by the user
    cells.append(("e1", e1))
    cells.append(("e1_new", page_wrote(kernel.step(first, FIRST_TWO), "e1_new", *cells)))
    on_e1 = kernel.show(e1, "e1")
    kernel.run(cells[-1][1], "e1_new")
    cells.append(("e2", page_wrote(kernel.step(on_e1, ABOVE_20), "e2", *cells)))
    kernel.run(cells[-1][1], "e2")
    change = "df['d'] = df['a'] * 2"
    kernel.run(change, "change")
    cells += [("change", change), ("again", "df")]
    cells.append(("e3", page_wrote(kernel.step(kernel.show("df", "again"), KEEP_ABOVE_1), "e3", *cells)))
    tens = replayed(start_frame(), TIMES_10).assign(c=1)
    changed = replayed(tens, ABOVE_20).assign(d=lambda df: df["a"] * 2)
    expected = {"e1": tens, "e1_new": replayed(start_frame(), TIMES_10, FIRST_TWO),
                "e2": replayed(tens, ABOVE_20), "e3": replayed(changed, KEEP_ABOVE_1)}

    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "saved.ipynb", cells):
        if cell_id in expected:
            assert "could not find" not in printed, cell_id
            assert shown_frame == [repr(expected[cell_id])], cell_id


@pytest.mark.parametrize("ending", ["", "\n\n"], ids=["", "ending with blank lines"])
def test_a_notebook_whose_first_cell_imports_shows_and_rebinds_run_by_nbclient_gives_each_windows_frame(
        kernel, tmp_path, ending):
    # The cell most notebooks start with imports the package, reads the data, shows it
    # (and here changes the name after); the notebook made in a session, saved, and run
    # headless by nbclient, which sends no cell ids.  (In this process the package is
    # imported already: the cell installs the check itself, as the import does in the
    # new kernel, where the same line finds it installed.)  The window on the first
    # export cell's result saw an earlier text of that cell: the one cell that carries its
    # key is that cell rewritten since, and its latest result is the origin, as with ids.
    # (The kernel's input history keeps the first cell without the line ends it ends with:
    # it is still the one cell above the others.)
    importing = IMPORTING + ending
    kernel.restart(install=False)
    on_page(kernel, "page-1", "work/a.ipynb")
    first = kernel.show(importing, "first")
    e1 = page_wrote(kernel.step(first, TIMES_10), "e1", ("first", importing))
    kernel.run(e1, "e1")
    e2 = page_wrote(kernel.step(kernel.show("df", "again"), ABOVE_20), "e2",
                    ("first", importing), ("e1", e1), ("again", "df"))
    kernel.run(e2, "e2")
    e1 = page_wrote(kernel.step(first, KEEP_ABOVE_1), "e1", ("first", importing))  # its cell rewritten
    cells = [("first", importing), ("e1", e1), ("again", "df"), ("e2", e2)]
    expected = {"e1": replayed(start_frame(), TIMES_10, KEEP_ABOVE_1),
                "e2": replayed(start_frame(), TIMES_10, KEEP_ABOVE_1, ABOVE_20)}

    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "first.ipynb", cells):
        assert "Error" not in printed, (cell_id, printed)
        assert "could not find" not in printed, (cell_id, printed)
        if cell_id in expected:
            assert shown_frame == [repr(expected[cell_id])], cell_id


HEADLESS_LOAD = START.replace("import pandas as pd", "import pandas as pd\nimport zandoro as zdo")


def moved_below(kernel):
    # `df` (A), S1 -> E1 below it; a change put above E1 and A dragged below E1.
    kernel.run(HEADLESS_LOAD, "load")
    e1 = page_wrote(kernel.step(kernel.show("df", "A"), TIMES_10), "e1", ("load", HEADLESS_LOAD), ("A", "df"))
    return [("load", HEADLESS_LOAD), ("plus", PLUS_100), ("e1", e1), ("A", "df")], {"e1": None}


def three_one_moved(kernel):
    # `L; A df; +100; B df; +1000; C df`, E1-E3 at the end; A dragged below +1000.
    cells = dict(three_windows(kernel, HEADLESS_LOAD))
    order = ["load", "plus", "B", "plus2", "A", "C", "e1", "e2", "e3"]
    return [(cell_id, cells[cell_id]) for cell_id in order], {"e1": None, "e2": None}


def repeated_first(kernel):
    # `import numpy as np`; load; `df` (A); `import numpy as np`; +100; `df` (B); E1, E2.
    cells = repeated_first_windows(kernel, HEADLESS_LOAD)
    return cells, {"e1": replayed(start_frame(), TIMES_10),
                   "e2": replayed(start_frame().assign(a=start_frame()["a"] + 100), ABOVE_20)}


# (the notebook as saved, how it is run, the form it is saved in)
HEADLESS = {"the window's cell moved below its export cell": (moved_below, "nbconvert", "4.4"),
            "three cells with one text, one moved": (three_one_moved, "papermill", "4.5"),
            "a repeated first cell": (repeated_first, "nbclient", "new ids")}


@pytest.mark.parametrize("story", HEADLESS)
def test_saved_notebooks_run_headless_give_each_windows_frame_or_the_notice(kernel, tmp_path, story):
    # Notebooks made in a session, saved, and run headless (nbconvert and papermill run them
    # through nbclient, which sends no cell ids): each export cell gives its window's frame,
    # or -- where the cells around its window's cell changed -- says it cannot find it.
    make, how, form = HEADLESS[story]
    cells, expected = make(kernel)
    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "saved.ipynb", cells, how, form):
        assert "Error" not in printed, (cell_id, printed)
        if cell_id not in expected:
            continue
        if expected[cell_id] is None:
            assert "could not find where its window's frame came from" in printed, (cell_id, printed)
        else:
            assert "could not find" not in printed, (cell_id, printed)
            assert shown_frame == [repr(expected[cell_id])], cell_id


def test_a_saved_notebook_run_again_by_nbclient_on_its_kernel_gives_the_new_frames(kernel, tmp_path):
    # The notebook of a session run by nbclient in a kernel, then run again in that kernel
    # (no ids, no page) with 6 rows in the file it reads: the export cells give the new
    # frames.  Run again with its loading cell changed (back to 5 rows), E1 cannot tell its
    # `df` cell from one put in its place and may say so (and then E2, on E1's result, says
    # so too); E1 and E2 never give the frames of the run before.
    from jupyter_client.manager import KernelManager

    data = tmp_path / "data.csv"
    load = csv_load(data, start_frame()).replace("import pandas as pd", "import pandas as pd\nimport zandoro as zdo")
    kernel.run(load, "load")
    w1 = kernel.show("df", "show")
    cells = [("load", load), ("show", "df")]
    e1 = page_wrote(kernel.step(w1, TIMES_10), "e1", *cells)
    cells.append(("e1", e1))
    cells.append(("e2", page_wrote(kernel.step(kernel.show(e1, "e1"), ABOVE_20), "e2", *cells)))
    manager = KernelManager(kernel_name="python3")
    manager.start_kernel(cwd=str(tmp_path))
    try:
        for rows, changed in [(start_frame(), False), (six_frame(), False), (start_frame(), True)]:
            rows.to_csv(data, index=False)
            cells[0] = ("load", HEADLESS_LOAD if changed else load)
            ran = run_by_nbclient(tmp_path / "again.ipynb", cells, kernel_manager=manager)
            expected = {"e1": replayed(rows, TIMES_10), "e2": replayed(rows, TIMES_10, ABOVE_20)}
            for cell_id, printed, shown_frame in ran:
                if cell_id in expected:
                    assert "Error" not in printed, (cell_id, printed)
                    if not changed:
                        assert "could not find" not in printed, (cell_id, printed)
                    assert shown_frame == [repr(expected[cell_id])], (cell_id, printed)
    finally:
        manager.shutdown_kernel(now=True)


@pytest.mark.parametrize("form", ["4.4", "4.5", "new ids"])
@pytest.mark.parametrize("story", ["written bottom-up, nothing moved", "A dragged to the end", "B dragged to the end",
                                   "A deleted, a `df` cell put after the last X",
                                   "written bottom-up, A dragged above E_C"])
def test_saved_notebooks_whose_cells_moved_run_by_nbclient_never_give_another_cells_frame(kernel, tmp_path, story,
                                                                                           form):
    # The notebooks of test_a_cell_with_the_text_of_the_windows_cell_now_at_its_place_is_never_taken_for_it,
    # saved (with their ids, without, with new ones) and run by nbclient: each export cell
    # gives the frame its window's `df` cell shows (+100 for each X above it, then * 10), or
    # says it cannot tell; where nothing moved, no notice.
    made, order = MOVED_PLACES[story]
    cells = reordered(windows_in(kernel, made, HEADLESS_LOAD), order)
    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "moved.ipynb", cells, form=form):
        assert "Error" not in printed, (cell_id, printed)
        if not cell_id.startswith("E_"):
            continue
        if "could not find" in printed:
            assert not story.endswith("nothing moved"), (cell_id, printed)
            continue
        above = [other for other, _code in cells[:order.index(cell_id[2:])]]
        shown = start_frame().assign(a=start_frame()["a"] + 100 * sum(other.startswith("X") for other in above))
        assert shown_frame == [repr(replayed(shown, TIMES_10))], (cell_id, printed)


@pytest.mark.parametrize("skipped", ["X2", "X3"])
def test_a_cell_nbclient_skips_above_the_windows_cell_gives_the_notice_with_its_true_reason(kernel, tmp_path,
                                                                                         skipped):
    # `L A X B X C X` with the windows of B and C, run by nbclient with one X tagged
    # skip-execution.  Between B and C, the cells that ran are not those the export cells
    # record: each says so, naming a cell that did not run among the reasons (the kernel
    # hears nothing of a skipped cell), and gives no other frame.  Below the last `df`
    # cell it changes nothing of where the windows' frames came from.
    made, order = MOVED_PLACES["nothing moved"]
    cells = reordered(windows_in(kernel, made, HEADLESS_LOAD), order)
    ran = dict((cell_id, printed) for cell_id, printed, _shown in
               run_by_nbclient(tmp_path / "skipped.ipynb", cells, form="4.4", skipped={skipped}))
    for cell_id in ("E_B", "E_C"):
        assert "Error" not in ran[cell_id], ran[cell_id]
        if skipped == "X3":
            assert "could not find" not in ran[cell_id], (cell_id, ran[cell_id])
        else:
            assert "could not find" in ran[cell_id] and "or did not run" in ran[cell_id], (cell_id, ran[cell_id])


CAPTURED = "%%capture\nprint('not shown')"
CAPTURED_CHANGE = "%%capture\nprint('not shown')\ndf['a'] = df['a'] + 100"


@pytest.mark.parametrize("form", ["4.4", "new ids"])
def test_cells_that_run_their_body_as_a_cell_count_once_run_by_nbclient(kernel, tmp_path, form):
    # `import zandoro`; a %%capture cell; load; `df` (A); a %%capture cell that adds 100;
    # `df` (B); E_A, E_B, run by nbclient: the kernel hears each %%capture cell as one
    # cell, as the page counted it, and each export cell finds its display, no notice.
    made = ([("I", "import zandoro as zdo"), ("K", CAPTURED), ("L", None), ("A", "df"), ("K2", CAPTURED_CHANGE),
             ("B", "df"), ("E_A", None), ("E_B", None)], {"A", "B"})
    cells = windows_in(kernel, made)
    expected = {"E_A": replayed(start_frame(), TIMES_10),
                "E_B": replayed(start_frame().assign(a=start_frame()["a"] + 100), TIMES_10)}
    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "captured.ipynb", cells, form=form):
        assert "Error" not in printed, (cell_id, printed)
        if cell_id in expected:
            assert "could not find" not in printed, (cell_id, printed)
            assert shown_frame == [repr(expected[cell_id])], cell_id
