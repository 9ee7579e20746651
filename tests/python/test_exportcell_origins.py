"""Where an export cell starts: its window's origin, found exactly or not at all, with
the cells' ids, without them (nbclient) and with new ones (a file opened again): a
window on an export cell's result, a result changed in place, two cells with one
export id, cells rewritten, deleted, moved, and cells that share a text."""

import pandas as pd
import pytest

from zandoro.helper import closing
from zandoro.setup import exportcell, origins
from zandoro.wrangler import create_ui_for_shellshow
from exportcell_support import (ABOVE_20, ADD_ONE, EDITS, FIRST_TWO, IMPORTING, KEEP_ABOVE_1, KEEP_ABOVE_3,
                                MOVED_PLACES, PLUS_100, SENT_IDS, START, TIMES_10, DeletedCells, by_hand, not_found,
                                on_page, page_wrote, reordered, repeated_first_windows, replayed, run_all,
                                run_all_on_page, said, start_frame, three_windows, windows_in, written)
from exportcell_support import kernel  # noqa: F401 - a fixture


@pytest.mark.parametrize("second", ["the window of the first export cell's output", "a cell showing df below it"])
def test_a_window_on_an_export_cells_result_starts_from_that_cells_latest_result(kernel, second):
    kernel.run(START, "load")
    first_window = kernel.show("df", "show")
    e1 = kernel.step(first_window, TIMES_10)
    notebook = [("load", START), ("show", "df"), ("e1", e1)]
    if second.startswith("the window"):
        window = kernel.show(e1, "e1")
    else:
        kernel.run(e1, "e1")
        window = kernel.show("df", "again")
        notebook.append(("again", "df"))
    e2 = kernel.step(window, ABOVE_20)
    notebook.append(("e2", e2))
    tens = replayed(start_frame(), TIMES_10)
    expected = {"e1": tens, "e2": replayed(tens, ABOVE_20)}
    runs = ["e2", "e1", "e2", "e2", "e1", "e1", "e2"]
    code = dict(written(notebook))

    def run_again():
        for cell_id in runs:
            kernel.run(code[cell_id], cell_id)
            kernel.build()
            pd.testing.assert_frame_equal(kernel.frame(), expected[cell_id])
            assert not not_found(kernel, cell_id)

    run_again()
    for restart in (True, False):
        left = run_all(kernel, notebook, restart)
        for cell_id in expected:
            pd.testing.assert_frame_equal(left[cell_id], expected[cell_id])
        run_again()


CHANGES_IN_PLACE = {"a new column": ("df['c'] = df['a'] * 2", lambda df: df.assign(c=df["a"] * 2)),
                    "a value set": ("df.loc[0, 'a'] = 99", lambda df: df.assign(a=[99, *df["a"].iloc[1:]])),
                    "a column dropped": ("del df['b']", lambda df: df.drop(columns="b")),
                    "new column labels": ("df.columns = ['a', 'B']", lambda df: df.set_axis(["a", "B"], axis=1))}


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("change", CHANGES_IN_PLACE)
def test_a_result_changed_in_place_and_shown_again_is_replayed_from_its_display(kernel, change, ids):
    change_code, by_hand_change = CHANGES_IN_PLACE[change]
    kernel.run(START, "load")
    e1 = kernel.step(kernel.show("df", "show"), TIMES_10)
    kernel.run(e1, "e1")
    kernel.run(change_code, "change")
    e2 = kernel.step(kernel.show("df", "again"), ABOVE_20)
    notebook = [("load", START), ("show", "df"), ("e1", e1), ("change", change_code), ("again", "df"), ("e2", e2)]
    expected = replayed(by_hand_change(replayed(start_frame(), TIMES_10)), ABOVE_20)
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        pd.testing.assert_frame_equal(left["e2"], expected)
        assert not not_found(kernel, "e2")


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("edit", EDITS)
def test_two_cells_with_one_export_id_each_give_a_window_on_their_own_result(kernel, edit, ids):
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    above = [("load", START), ("show", "df")]
    e1 = EDITS[edit](page_wrote(kernel.step(window, TIMES_10), "e1", *above))
    above.append(("e1", e1))
    e1_new = page_wrote(kernel.step(window, FIRST_TWO), "e1 new", *above)  # the window's own cell now
    above.append(("e1 new", e1_new))
    on_e1 = kernel.show(e1, "e1")
    kernel.run(e1_new, "e1 new")
    e2 = page_wrote(kernel.step(on_e1, ABOVE_20), "e2", *above)
    notebook = [*above, ("e2", e2)]
    tens = replayed(start_frame(), TIMES_10)
    if edit == "a line added":
        tens = tens.assign(c=1)
    expected = {"e1": tens, "e1 new": replayed(start_frame(), TIMES_10, FIRST_TWO), "e2": replayed(tens, ABOVE_20)}
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        for cell_id, frame in expected.items():
            pd.testing.assert_frame_equal(left[cell_id], frame, obj=cell_id)
            assert not not_found(kernel, cell_id)
    # In the session: each cell again, in any order.
    for cell_id in ["e2", "e1 new", "e2", "e1", "e2"]:
        kernel.run(dict(written(notebook))[cell_id], cell_id, sent_id=SENT_IDS[ids](cell_id))
        pd.testing.assert_frame_equal(kernel.frame(), expected[cell_id], obj=cell_id)


LOAD_AND_SHOW = [("load", START), ("show", "df")]


def rewritten_first_cell(kernel):
    # The window on the first cell's result records that cell's text of then; the cell
    # is rewritten, edited, and the window's next cell (same export id) comes after it.
    window = kernel.show("df", "show")
    seen = page_wrote(kernel.step(window, TIMES_10), "e1", *LOAD_AND_SHOW)
    on_e1 = kernel.show(seen, "e1")
    e1 = page_wrote(kernel.step(window, FIRST_TWO), "e1", *LOAD_AND_SHOW) + "\n"  # then a newline typed at its end
    e1_new = page_wrote(kernel.step(window, ABOVE_20), "e1 new", *LOAD_AND_SHOW, ("e1", e1))
    e2 = page_wrote(kernel.step(on_e1, ADD_ONE), "e2", *LOAD_AND_SHOW, ("e1", e1), ("e1 new", e1_new))
    return e1, e1_new, e2, ADD_ONE, [TIMES_10, FIRST_TWO, ADD_ONE], ("e1", seen, [TIMES_10])


def rewritten_next_cell(kernel):
    # The user edits the first cell; the window's next step goes into a new cell with the
    # same export id, whose result a window shows; the window then rewrites that cell.
    window = kernel.show("df", "show")
    e1 = EDITS["a line added"](page_wrote(kernel.step(window, TIMES_10), "e1", *LOAD_AND_SHOW))
    seen = page_wrote(kernel.step(window, FIRST_TWO), "e1 new", *LOAD_AND_SHOW, ("e1", e1))
    on_new = kernel.show(seen, "e1 new")
    e1_new = page_wrote(kernel.step(window, ADD_ONE), "e1 new", *LOAD_AND_SHOW, ("e1", e1))
    e2 = page_wrote(kernel.step(on_new, KEEP_ABOVE_3), "e2", *LOAD_AND_SHOW, ("e1", e1), ("e1 new", e1_new))
    return (e1, e1_new, e2, KEEP_ABOVE_3, [TIMES_10, FIRST_TWO, ADD_ONE, KEEP_ABOVE_3],
            ("e1 new", seen, [TIMES_10, FIRST_TWO]))


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("copy", [False, True], ids=["alone", "with a copy of the cell as the window saw it"])
@pytest.mark.parametrize("make", [rewritten_first_cell, rewritten_next_cell], ids=["first cell", "next cell"])
def test_a_window_on_a_cell_rewritten_since_starts_from_that_cell_or_says_it_cannot_tell_it(kernel, make, copy, ids):
    # Two cells carry one export id, and the one whose result the window showed was
    # rewritten since.  With the cells' ids it is found: its latest result.  Without them
    # (or with new ones) the key of its own id, which the page writes into its first
    # line, finds the cells that carry it with the text the window saw: a copy of it
    # ("Duplicate below") made before the rewrite gives the frame the window showed.  The
    # one cell that carries the key, with other text, is that cell rewritten since: its
    # latest result, as with ids (the other cell with the export id carries its own key).
    kernel.run(START, "load")
    e1, e1_new, e2, step, with_ids, (origin, seen, seen_steps) = make(kernel)
    notebook = [*LOAD_AND_SHOW, ("e1", e1), ("e1 new", e1_new), ("e2", e2)]
    if copy:
        notebook.insert([cell_id for cell_id, _code in notebook].index(origin) + 1, ("copy", seen))
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        said = [text for ran, text in kernel.outputs if ran == "e2"][-1]
        if ids == "ids" or not copy:
            pd.testing.assert_frame_equal(left["e2"], replayed(start_frame(), *with_ids))
        else:
            pd.testing.assert_frame_equal(left["e2"], replayed(start_frame(), *seen_steps, step))
        assert not not_found(kernel, "e2"), said


@pytest.mark.parametrize("ids", SENT_IDS)
def test_a_display_is_found_when_the_notebook_runs_without_its_cell_ids(kernel, ids):
    shown = "display(df)\ndf = df.tail(2)"
    kernel.run(START, "load")
    e = kernel.step(kernel.show(shown, "show"), KEEP_ABOVE_1)
    notebook = [("load", START), ("show", shown), ("e", e)]
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
        assert not not_found(kernel, "e")
    # The display cell not run in a new kernel: the notice says so, truly.
    left = run_all(kernel, [("load", START), written(notebook)[2]], True, ids)
    pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
    said = [text for ran, text in kernel.outputs if ran == "e"][-1]
    assert "could not find where its window's frame came from" in said and "has not run" in said


def test_a_notice_names_what_was_not_found(kernel):
    kernel.run(START, "load")
    e1 = kernel.step(kernel.show("df", "show"), TIMES_10)
    e2 = kernel.step(kernel.show(e1, "e1"), ABOVE_20)
    kernel.restart()
    kernel.run(START, "load")
    kernel.run(e2, "e2")
    said = [text for ran, text in kernel.outputs if ran == "e2"][-1]
    assert "the export cell whose result the window showed has not run in this kernel" in said


@pytest.mark.parametrize("notebook_run, expected_start", [
    # a new kernel: the cell runs before the cell that displayed its window's frame
    (["load", "e"], start_frame),
    (["load", "other", "e"], lambda: start_frame().head(1)),
    # a window that was never displayed by a cell
    (["load", "direct"], start_frame),
], ids=["display not run", "display not run, name rebound", "no display"])
def test_a_cell_that_cannot_find_its_origin_says_so_and_runs_on_the_name(kernel, notebook_run, expected_start):
    kernel.run(START, "load")
    cell = kernel.step(kernel.show("df", "show"), KEEP_ABOVE_1)
    window = create_ui_for_shellshow(kernel.frame(), symbols=kernel.shell.user_ns).wrangler
    direct = kernel.step(window, ADD_ONE)
    closing.close_widgets([window], whole_windows=True)  # gone with the kernel
    code = {"load": START, "e": cell, "other": "df = df.head(1)", "direct": direct}
    kernel.restart()
    for cell_id in notebook_run:
        kernel.run(code[cell_id], cell_id)
    ran = notebook_run[-1]
    step = ADD_ONE if ran == "direct" else KEEP_ABOVE_1
    assert not_found(kernel, ran)
    pd.testing.assert_frame_equal(kernel.frame(), replayed(expected_start(), step))
    kernel.run(code[ran], ran)  # again: its own result, it starts where it did, and says so again
    pd.testing.assert_frame_equal(kernel.frame(), replayed(expected_start(), step))
    assert not_found(kernel, ran)
    # Once the display above it ran, the cell finds its origin.
    if ran == "e":
        for cell_id, code in [("load", START), ("show", "df"), ("other", "df = df.head(1)"), ("e", cell)]:
            kernel.run(code, cell_id)
        assert not not_found(kernel, "e")
        pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), KEEP_ABOVE_1))


@pytest.mark.parametrize("ids", SENT_IDS)
def test_a_deleted_export_cell_is_never_replaced_by_another_cell_with_its_export_id(kernel, ids):
    # E1 edited by the user (it keeps its marker line); the window's next step writes E1'
    # with the same export id; E1 run, a step in the window of its output writes E2.  While
    # E1 is there, E2 starts from E1's result; once E1 is deleted, E2 says it cannot find
    # it -- in the session, and in a new kernel -- and never takes E1's result for E1'.
    kernel.shell.kernel = notebook_page = DeletedCells()
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    cells = [("load", START), ("show", "df")]
    e1 = EDITS["a line added"](page_wrote(kernel.step(window, TIMES_10), "e1", *cells))
    cells.append(("e1", e1))
    cells.append(("e1'", page_wrote(kernel.step(window, KEEP_ABOVE_1), "e1'", *cells)))
    on_e1 = kernel.show(e1, "e1")
    cells.append(("e2", page_wrote(kernel.step(on_e1, ABOVE_20), "e2", *cells)))
    kernel.run(cells[-1][1], "e2")
    expected = replayed(start_frame(), TIMES_10).assign(c=1).pipe(replayed, ABOVE_20)
    pd.testing.assert_frame_equal(kernel.frame(), expected)
    left = run_all(kernel, cells, True, ids)
    pd.testing.assert_frame_equal(left["e2"], expected)
    assert not not_found(kernel, "e2")

    # E1 deleted: the page says so with its next request.
    del cells[2]
    kernel.run(START, "load", sent_id=SENT_IDS[ids]("load"))
    kernel.run(cells[1][1], "show", sent_id=SENT_IDS[ids]("show"))
    kernel.shell.kernel = notebook_page
    notebook_page.deleted = [SENT_IDS[ids]("e1")] if ids != "no ids" else []
    kernel.run(cells[-2][1], "e1'", sent_id=SENT_IDS[ids]("e1'"))
    notebook_page.deleted = []
    kernel.run(cells[-1][1], "e2", sent_id=SENT_IDS[ids]("e2"))
    if ids == "ids":  # in the session
        assert not_found(kernel, "e2") and "ran with other code since, or was deleted" in said(kernel, "e2")
    for restart in (True, False):
        left = run_all(kernel, cells, restart, ids)
        assert not_found(kernel, "e2")
        e1_result = replayed(start_frame(), TIMES_10, KEEP_ABOVE_1)
        pd.testing.assert_frame_equal(left["e2"], replayed(e1_result, ABOVE_20))  # on what df holds, saying so


CHAINS = {"A deleted, a change added": ["load", "plus", "e1", "e2"],
          "A moved below the export cells": ["load", "plus", "e1", "e2", "A"]}


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("chain", CHAINS)
def test_a_cell_on_the_result_of_a_cell_that_gave_the_notice_gives_its_own_notice_naming_it(kernel, chain, ids):
    # `df` (A); S1 -> E1, run; in the window of E1's output S2 -> E2, run.  Then A is gone
    # from above E1 and `df['a'] = df['a'] + 100` added; Restart & Run All: E1 cannot find
    # its window's frame and runs on what df holds, saying so; E2's window showed E1's result
    # as E1's window made it, which this run of E1 did not give: E2 says so too, naming E1,
    # and runs on what df holds (never E1's fallback as if it were E1's window's).
    kernel.run(START, "load")
    cells = [("load", START), ("A", "df")]
    e1 = page_wrote(kernel.step(kernel.show("df", "A"), TIMES_10), "e1", *cells)
    cells.append(("e1", e1))
    e2 = page_wrote(kernel.step(kernel.show(e1, "e1"), ABOVE_20), "e2", *cells)
    cells.append(("e2", e2))
    kernel.run(e2, "e2")
    pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10, ABOVE_20))
    code = dict(cells, plus=PLUS_100)
    # (and Run All again on the live kernel, where A is gone: A moved shows a frame at the end)
    for restart in (True, False) if "A" not in CHAINS[chain] else (True,):
        left = run_all(kernel, [(cell_id, code[cell_id]) for cell_id in CHAINS[chain]], restart, ids)
        assert not_found(kernel, "e1") and not_found(kernel, "e2")
        e1_export = exportcell.parse(e1).export_id
        assert f'the cell marked "zandoro export {e1_export}"' in said(kernel, "e2")
        fallback = replayed(start_frame().assign(a=start_frame()["a"] + 100), TIMES_10)
        pd.testing.assert_frame_equal(left["e1"], fallback)
        pd.testing.assert_frame_equal(left["e2"], replayed(fallback, ABOVE_20))
        # E2 run again: it starts where it did, and says so again.
        kernel.run(code["e2"], "e2", sent_id=SENT_IDS[ids]("e2"))
        assert not_found(kernel, "e2")
        pd.testing.assert_frame_equal(kernel.frame(), replayed(fallback, ABOVE_20))


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("named", ["a page naming its notebook", "a client naming none"])
def test_the_importing_cells_display_is_found_again_by_its_text(kernel, named, ids):
    def new_kernel():
        kernel.restart(install=False)
        if named == "a page naming its notebook":
            on_page(kernel, "page-1", "work/a.ipynb")

    new_kernel()
    e = kernel.step(kernel.show(IMPORTING, "first"), KEEP_ABOVE_1)
    origin = origins.parse_origin(exportcell.parse(e).origin)
    assert origin.text != origin.cell  # the key of the cell's text, not of its id
    notebook = [("first", IMPORTING), ("e", e)]
    for restart in (True, False):  # Restart & Run All, then Run All in the same kernel
        if restart:
            new_kernel()
        for _ in range(2):  # Run All, then the export cell on its own
            left = run_all(kernel, notebook, restart=False, ids=ids)
            pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
            assert not not_found(kernel, "e")
            notebook_e = [written(notebook)[1]]  # (as the page wrote it, below the first cell)
            left = run_all(kernel, notebook_e, restart=False, ids=ids)
            pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
            assert not not_found(kernel, "e")


@pytest.mark.parametrize("named", ["a page naming its notebook", "a client naming none"])
def test_a_frame_shown_by_the_cell_that_imports_the_package_is_found_by_its_export_cell(kernel, named):
    # Most notebooks import the package in the cell that shows the frame: the check is
    # installed while that cell runs and never saw it start.
    kernel.restart(install=False)
    if named == "a page naming its notebook":
        on_page(kernel, "page-1", "work/a.ipynb")
    first = START + "\nfrom zandoro.setup import exportcell\nexportcell.install(get_ipython())\ndf"
    window = kernel.show(first, "first")
    e = kernel.step(window, KEEP_ABOVE_1)
    for _ in range(2):  # its own window, then its last run's start
        kernel.run(e, "e")
        pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_1))
        assert not not_found(kernel, "e")
    kernel.run(first, "first")  # the cell run again closes the window it showed before
    assert closing.is_closed(window.grid)


# ---------------------------------------------------------------- never a guess: cells that share a text, or move


@pytest.mark.parametrize("written_again", [False, True], ids=["written before", "written again since"])
@pytest.mark.parametrize("ids", [*SENT_IDS, "new ids, by the page"])
def test_two_display_cells_with_one_text_are_told_apart_by_the_place_the_page_recorded(kernel, ids, written_again):
    # `df` (window W1), its export cell E1 below it; the user inserts below `df` a change
    # and `df` again (window W2), whose export cell E2 goes after E1.  Run without ids (or
    # with new ones) both `df` cells ran with one text: E1 takes the first by its place
    # among them as the page recorded it when it wrote E1.  Written before the second `df`
    # cell was there, that place no longer tells: E1 says so, and never starts from the
    # second `df`.
    kernel.run(START, "load")
    w1 = kernel.show("df", "show1")
    load, show1, change, show2 = ("load", START), ("show1", "df"), ("change", PLUS_100), ("show2", "df")
    e1 = page_wrote(kernel.step(w1, TIMES_10), "e1", load, show1)
    kernel.run(PLUS_100, "change")
    w2 = kernel.show("df", "show2")
    if written_again:  # a step undone and made again: the page writes E1 once more, in the new layout
        w1.undo_button.click()
        w1.redo_button.click()
        e1 = page_wrote(kernel.export_cell(w1), "e1", load, show1, change, show2)
    e2 = page_wrote(kernel.step(w2, ABOVE_20), "e2", load, show1, change, show2, ("e1", e1))
    notebook = [load, show1, change, show2, ("e1", e1), ("e2", e2)]
    # In the session each cell gives its window's frame.
    for cell_id, window in [("e1", w1), ("e2", w2), ("e1", w1)]:
        kernel.run(dict(notebook)[cell_id], cell_id)
        pd.testing.assert_frame_equal(kernel.frame(), window.framekeeper.get_current_df())
    # Run from the top, the windows' frames are those of the displays in that run.
    w1_frame = replayed(start_frame(), TIMES_10)
    w2_frame = replayed(start_frame().assign(a=start_frame()["a"] + 100), ABOVE_20)
    if ids == "new ids, by the page":  # the file opened again with new ids, Restart & Run All
        left = run_all_on_page(kernel, notebook, "page-2", "work/a.ipynb", restart=True,
                               page_ids={cell_id: f"new-{cell_id}" for cell_id, _code in notebook})
    else:
        left = run_all(kernel, notebook, True, ids)
    pd.testing.assert_frame_equal(left["e2"], w2_frame)
    assert not not_found(kernel, "e2")
    if ids == "ids" or written_again:
        pd.testing.assert_frame_equal(left["e1"], w1_frame)
        assert not not_found(kernel, "e1")
    else:
        assert not_found(kernel, "e1") and "nothing tells which one showed it" in said(kernel, "e1")
        pd.testing.assert_frame_equal(left["e1"], replayed(start_frame().assign(a=start_frame()["a"] + 100), TIMES_10))


def plus(frame, amount):
    return frame.assign(a=frame["a"] + amount)


@pytest.mark.parametrize("client", ["a page", "a client without a page"])
def test_a_windows_cell_moved_below_its_export_cell_gives_the_notice_never_the_cell_now_in_its_place(kernel, client):
    # `df` (A), S1 -> E1 below it; the user adds `df['a'] += 100` and `df` (B) above E1 and
    # drags A below E1; Restart & Run All with the cells' ids.  When E1 runs, A has not
    # run: E1 says so and runs on what df holds; it never takes B's display for A's.
    kernel.run(START, "load")
    e1 = page_wrote(kernel.step(kernel.show("df", "A"), TIMES_10), "e1", ("load", START), ("A", "df"))
    notebook = [("load", START), ("plus", PLUS_100), ("B", "df"), ("e1", e1), ("A", "df")]
    for restart in (True, False):  # Restart & Run All, then Run All on the kernel as it is
        if client == "a page":
            left = run_all_on_page(kernel, notebook, "page-1", "work/a.ipynb", restart=restart)
        else:
            left = run_all(kernel, notebook, restart)
        if restart:
            assert not_found(kernel, "e1") and "has not run" in said(kernel, "e1")
            pd.testing.assert_frame_equal(left["e1"], replayed(plus(start_frame(), 100), TIMES_10))
        else:  # A ran below it in the run before (after E1): what it showed then is its frame
            pd.testing.assert_frame_equal(left["e1"], replayed(plus(start_frame(), 100), TIMES_10, TIMES_10))
            assert not not_found(kernel, "e1")


THREE_CHANGED = {
    "A moved below +1000": ["load", "plus", "B", "plus2", "A", "C"],
    "A deleted, a `df` cell inserted below +1000": ["load", "plus", "B", "plus2", "D", "C"],
}


@pytest.mark.parametrize("ids", ["no ids", "new ids", "new ids, by the page"])
@pytest.mark.parametrize("change", THREE_CHANGED)
def test_three_cells_with_one_text_one_moved_give_their_frames_or_the_notice_never_anothers(kernel, change, ids):
    # The place of the window's cell among the cells with its text is checked against the
    # cells above it (back to the cell with its text before it): E1 and E2 no longer check
    # (the first and the second `df` cells are other cells now) and say so, never giving
    # B's frame for A's or A's for B's; C, now below A, says so too, or gives its frame.
    cells = dict(three_windows(kernel))
    cells["D"] = "df"
    notebook = [(cell_id, cells[cell_id]) for cell_id in THREE_CHANGED[change]] + \
        [(f"e{number}", cells[f"e{number}"]) for number in (1, 2, 3)]
    if ids == "new ids, by the page":
        left = run_all_on_page(kernel, notebook, "page-2", "work/a.ipynb", restart=True,
                               page_ids={cell_id: f"new-{cell_id}" for cell_id, _code in notebook})
    else:
        left = run_all(kernel, notebook, True, ids)
    for cell_id in ("e1", "e2"):
        assert not_found(kernel, cell_id) and "nothing tells which one showed it" in said(kernel, cell_id)
    if not not_found(kernel, "e3"):
        pd.testing.assert_frame_equal(left["e3"], replayed(plus(start_frame(), 1100), TIMES_10))


@pytest.mark.parametrize("ids", SENT_IDS)
def test_a_first_cell_whose_text_recurs_below_is_no_new_run_from_the_top(kernel, ids):
    # `import numpy as np`; load; `df` (A); `import numpy as np`; +100; `df` (B); E1 from A,
    # E2 from B at the end.  The repeated first text starts no run from the top: each
    # display is found, no notice -- after a restart and in the same kernel again.
    cells = repeated_first_windows(kernel)
    for restart in (True, False):
        left = run_all(kernel, cells, restart, ids)
        pd.testing.assert_frame_equal(left["e1"], replayed(start_frame(), TIMES_10))
        pd.testing.assert_frame_equal(left["e2"], replayed(plus(start_frame(), 100), ABOVE_20))
        assert not not_found(kernel, "e1") and not not_found(kernel, "e2")


@pytest.mark.parametrize("ids", ["no ids", "new ids", "new ids, by the page", "ids, by the page"])
@pytest.mark.parametrize("story", MOVED_PLACES)
def test_a_cell_with_the_text_of_the_windows_cell_now_at_its_place_is_never_taken_for_it(kernel, story, ids):
    # `L A X B X C X` (X: +100) with the windows of B and C, their export cells at the end,
    # and A or B dragged to the end; `import; L A X B X`, A deleted and a `df` cell put after
    # the last X; the export cells as the page writes them when steps are made bottom-up,
    # A dragged above them.  Run All as it feeds the kernel: each export cell gives the frame
    # its window's cell shows now, or says it cannot tell; never the frame of another `df`
    # cell that stands at its window's cell's place now.  Where nothing moved, no notice.
    made, order = MOVED_PLACES[story]
    notebook = reordered(windows_in(kernel, made), order)
    if ids.endswith("by the page"):
        new = {cell_id: f"new-{cell_id}" for cell_id, _code in notebook} if ids.startswith("new") else None
        left = run_all_on_page(kernel, notebook, "page-2", "work/a.ipynb", page_ids=new, restart=True)
    else:
        left = run_all(kernel, notebook, True, ids)
    for cell_id in [cell_id for cell_id, _code in notebook if cell_id.startswith("E_")]:
        if not_found(kernel, cell_id):
            assert not story.endswith("nothing moved"), (cell_id, said(kernel, cell_id))
        else:
            pd.testing.assert_frame_equal(left[cell_id], replayed(left[cell_id[2:]], TIMES_10), obj=cell_id)


CAPTURED = "%%capture\nprint('not shown')"
CAPTURED_CHANGE = "%%capture\nprint('not shown')\ndf['a'] = df['a'] + 100"


@pytest.mark.parametrize("ids", ["no ids", "new ids", "new ids, by the page"])
def test_a_cell_that_runs_its_body_as_a_cell_is_one_cell_in_the_check_of_a_place(kernel, ids):
    # A %%capture cell runs its body through the shell's run_cell: a cell inside the cell.
    # The kernel hears it as one run, as the page counts it: below it and between two `df`
    # cells, each export cell finds its display exactly, no notice.
    made = ([("K", CAPTURED), ("L", None), ("A", "df"), ("K2", CAPTURED_CHANGE), ("B", "df"), ("E_A", None),
             ("E_B", None)], {"A", "B"})
    notebook = windows_in(kernel, made)
    if ids.endswith("by the page"):
        left = run_all_on_page(kernel, notebook, "page-2", "work/a.ipynb", restart=True,
                               page_ids={cell_id: f"new-{cell_id}" for cell_id, _code in notebook})
    else:
        left = run_all(kernel, notebook, True, ids)
    for cell_id, shown in [("E_A", start_frame()), ("E_B", plus(start_frame(), 100))]:
        assert not not_found(kernel, cell_id), said(kernel, cell_id)
        pd.testing.assert_frame_equal(left[cell_id], replayed(shown, TIMES_10))


def test_a_deleted_cell_is_never_replaced_by_one_put_in_its_place_and_the_notice_says_it_was_deleted(kernel):
    # `L A X B X C X`, windows on B and C; B deleted and a `df` cell D put in its place, on
    # the page that wrote the export cells (their ids are the ones it wrote them with).  The
    # page names no cell for E_B, and E_B says its cell was deleted; E_C finds C by its id.
    made, _order = MOVED_PLACES["nothing moved"]
    notebook = [("D", code) if cell_id == "B" else (cell_id, code) for cell_id, code in windows_in(kernel, made)]
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.shell.kernel.more = {"deletedCells": ["B"]}
    kernel.run("df", "D")
    left = run_all_on_page(kernel, notebook, "page-1", "work/a.ipynb")
    assert not_found(kernel, "E_B") and "the cell that showed the frame was deleted" in said(kernel, "E_B")
    assert not not_found(kernel, "E_C")
    pd.testing.assert_frame_equal(left["E_C"], replayed(plus(start_frame(), 200), TIMES_10))
