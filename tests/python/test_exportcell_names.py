"""The names of the code the user keeps: the code is written for the name the cell
showed, a window on an expression binds a free name while it is open, and what the user
left under a name stays theirs."""

import weakref

import pandas as pd
import pytest

from zandoro.helper import closing
from exportcell_support import (KEEP_ABOVE_1, KEEP_ABOVE_3, START, TIMES_10, by_hand, replayed, run_all, start_frame)
from exportcell_support import kernel  # noqa: F401 - a fixture


class CopyCounter:
    copies = 0

    def copy(self, deep=True):
        CopyCounter.copies += 1
        return self


@pytest.mark.parametrize("make", [lambda: pd.Series([1, 2, 3], name="a"), CopyCounter], ids=["series", "copy()"])
def test_anything_but_a_data_frame_under_the_name_is_left_alone(kernel, make):
    kernel.run(START)
    cell = kernel.step(kernel.show(), KEEP_ABOVE_1)
    kernel.shell.user_ns["df"] = held = make()
    assert kernel.run(cell, check=False).error_in_exec is not None  # the step's code fails on it
    assert kernel.frame() is held and CopyCounter.copies == 0


@pytest.mark.parametrize("users", ["", "YOUR_DF = 5"], ids=["free", "the user's own"])
def test_a_window_on_an_expression_binds_a_free_name_while_it_is_open(kernel, users):
    import gc

    load = f"{START}\n{users}"
    kernel.run(load, "load")
    window = kernel.show("df.head(2)", "show")
    name = "YOUR_DF_2" if users else "YOUR_DF"
    assert window.framekeeper._original_df_name == name
    pd.testing.assert_frame_equal(kernel.frame(name), start_frame().head(2))
    cell = kernel.step(window, KEEP_ABOVE_1)
    assert f"\n{name} = {name}.loc[" in cell
    notebook = [("load", load), ("show", "df.head(2)"), ("e", cell)]
    for restart in (True, False):
        left = run_all(kernel, notebook, restart)
        pd.testing.assert_frame_equal(left["e"], replayed(start_frame().head(2), KEEP_ABOVE_1))
        assert kernel.frame("YOUR_DF") == 5 if users else True
    # The name holds the export cell's result now: a window on another expression
    # takes the next free name.  Once that window goes (its cell runs other code), the
    # name it bound goes with it, and the export cell's result stays.
    result = kernel.frame(name)
    window = kernel.show("df.head(3)", "show")
    other = "YOUR_DF_3" if users else "YOUR_DF_2"
    assert window.framekeeper._original_df_name == other and kernel.frame(name) is result
    bound = weakref.ref(kernel.frame(other))
    kernel.run("pass", "show")
    del window
    kernel.windows.clear()
    gc.collect()
    assert other not in kernel.shell.user_ns and bound() is None
    assert kernel.frame(name) is result
    assert kernel.frame("YOUR_DF") == 5 if users else True


@pytest.mark.parametrize("load, shown, by_hand_shown", [
    ("", "df.head(3)", lambda df: df.head(3)),
    ("", "df[['a']]", lambda df: df[["a"]]),
    ("d = {'x': df.copy()}", "d['x']", lambda df: df),
    ("import types\nbox = types.SimpleNamespace(df=df.copy())", "box.df", lambda df: df),
], ids=["head", "columns", "item", "attribute"])
def test_a_window_on_an_expression_gives_its_frame_after_restart_and_run_all(kernel, load, shown, by_hand_shown):
    kernel.run(START + "\n" + load, "load")
    window = kernel.show(shown, "show")
    cell = kernel.step(window, KEEP_ABOVE_1)
    assert "YOUR_DF = YOUR_DF.loc[" in cell
    notebook = [("load", START + "\n" + load), ("show", shown), ("e", cell)]
    expected = replayed(by_hand_shown(start_frame()), KEEP_ABOVE_1)
    for restart in (True, False, True):
        left = run_all(kernel, notebook, restart)
        pd.testing.assert_frame_equal(left["e"], expected)
        kernel.run(cell, "e")
        pd.testing.assert_frame_equal(kernel.frame("YOUR_DF"), expected)
        pd.testing.assert_frame_equal(kernel.frame("df"), start_frame())


@pytest.mark.parametrize("shown, name", [("b", "b"), ("first", "first"), ("df", "df"), ("display(b)", "b")])
def test_the_code_is_written_for_the_name_the_cell_showed(kernel, shown, name):
    notebook = [("load", START + "\nfirst = b = df"), ("show", shown)]
    for cell_id, code in notebook:
        kernel.run(code, cell_id)
    window = kernel.show(shown, "show")
    cell = kernel.step(window, KEEP_ABOVE_1)
    assert f"\n{name} = {name}.loc[{name}['a'] > 1]\n{name}" in cell
    assert all(other not in cell.split("\n", 1)[1] for other in {"df", "first", "b"} - {name})
    left = run_all(kernel, notebook + [("e", cell)])
    pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))


@pytest.mark.parametrize("result_name_", ["df", "df2"])
@pytest.mark.parametrize("user_code", [
    "df['a'] = 0", "del df", "df = df.copy()", "df = pd.DataFrame({'a': [7], 'b': ['q']})", "pass",
], ids=["changed in place", "deleted", "copied", "rebound", "untouched"])
def test_what_the_user_left_under_the_start_name_stays_and_the_cell_gives_its_windows_frame(
        kernel, result_name_, user_code):
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    cell = kernel.step(window, TIMES_10, new_name=result_name_)
    kernel.run(cell, "e")
    kernel.run(user_code, "user")
    held = kernel.shell.user_ns.get("df", "unbound")
    user_frame = None if isinstance(held, str) else held.copy(deep=True)
    for _run in range(2):
        kernel.run(cell, "e")
        pd.testing.assert_frame_equal(kernel.frame(result_name_), replayed(start_frame(), TIMES_10))
        if result_name_ != "df":  # the cell does not assign df: it holds what the user left there
            assert kernel.shell.user_ns.get("df", "unbound") is held
            if user_frame is not None:
                pd.testing.assert_frame_equal(held, user_frame)
    pd.testing.assert_frame_equal(window.framekeeper.get_current_df(), replayed(start_frame(), TIMES_10))


@pytest.mark.parametrize("first_left, second_shown_by, name", [
    ("its export cell's result", "show 2", "YOUR_DF_2"),
    ("its window's frame", "show 2", "YOUR_DF_2"),
    ("its window's frame", "show 1", "YOUR_DF"),  # the cell run again: window 1 is gone
])
def test_a_window_on_an_expression_takes_a_name_that_holds_an_export_cells_result_or_an_open_windows_frame_never(
        kernel, first_left, second_shown_by, name):
    # Window 1 on df.head(2) is named YOUR_DF; its export cell runs (the name holds the
    # cell's result), or its window took a step (the name holds the window's frame).
    kernel.run(START, "load")
    first = kernel.show("df.head(2)", "show 1")
    e1 = kernel.step(first, TIMES_10)
    if first_left == "its export cell's result":
        kernel.run(e1, "e1")
    held = kernel.frame("YOUR_DF")
    second = kernel.show("df.tail(3)", second_shown_by)
    assert second.framekeeper._original_df_name == name
    pd.testing.assert_frame_equal(kernel.frame(name), start_frame().tail(3))
    if name == "YOUR_DF":
        assert closing.is_closed(first.grid)
        return
    # A later cell reading YOUR_DF gets window 1's work; each export cell writes its own name.
    assert kernel.frame("YOUR_DF") is held
    e2 = kernel.step(second, KEEP_ABOVE_3)
    kernel.run(e1, "e1")
    kernel.run(e2, "e2")
    pd.testing.assert_frame_equal(kernel.frame("YOUR_DF"), by_hand(start_frame().head(2), TIMES_10))
    pd.testing.assert_frame_equal(kernel.frame("YOUR_DF_2"), by_hand(start_frame().tail(3), KEEP_ABOVE_3))


@pytest.mark.parametrize("users", ["df = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})", "del df"],
                         ids=["bound", "unbound"])
@pytest.mark.parametrize("code, changed", [
    ("x = df['a'].sum()", False),
    ("print(len(df))\nx = df['a'].sum()", False),
    ("x = df['a'].sum()\ndf['c'] = 1", True),
], ids=["reads", "reads twice", "changes it in place"])
def test_code_of_the_users_own_under_an_export_cells_first_line_leaves_the_name_as_the_user_left_it(
        kernel, users, code, changed):
    # An export cell's first line copied onto code of the user's own: the code computes on
    # the window's frame, as an export cell does, and a name the code neither assigned nor
    # changed holds afterwards what the user left there, as when the result has another
    # name.  Code that changes the frame in place keeps its work under the name.
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    first_line = kernel.step(window, TIMES_10).split("\n", 1)[0]
    kernel.run(users, "user")
    held = kernel.shell.user_ns.get("df", "unbound")
    for _run in range(2):
        kernel.run(f"{first_line}\n{code}", "mine")
        assert kernel.frame("x") == start_frame()["a"].sum()
        if changed:
            pd.testing.assert_frame_equal(kernel.frame(), start_frame().assign(c=1))
        else:
            assert kernel.shell.user_ns.get("df", "unbound") is held
