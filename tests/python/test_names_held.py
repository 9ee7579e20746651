"""What the notebook holds under a result's name stays the user's: a module imported under the name (its own or an
alias) and any of Python's built-ins are refused in words; a frame or a function of the user's under it is named in
the form as the name is typed, Execute then replaces it, and Undo of the step gives the name back what it held (Redo
binds the step's frame again).  The names the window binds itself (the name of the frame it shows, its steps' names)
are written again without a word.  Driven through the forms' widgets as the page drives them, on a namespace as a
notebook leaves it after its imports and definitions."""

import builtins
import os

import numpy
import numpy as np
import pandas
import pandas as pd
import pytest

from exportcell_support import KEEP_ABOVE_1, START, by_hand, start_frame
from exportcell_support import kernel  # noqa: F401 - a fixture
from manager_fakes import CodeStep
from test_result_names import window  # noqa: F401 - a fixture
from window_support import execute_button, open_offer, page_click, shown_texts
from zandoro.helper import ZandoroError, framesize
from zandoro.helper.names import replaced_value_note


def user_function(x):
    return x


def notebook():
    """A notebook's names after ``import numpy``, ``import os``, ``import pandas as pandas_lib``, the usual
    ``pd``/``np``, a frame of the user's (``other``) and a function of theirs (``f``)."""
    df = pd.DataFrame({"n": [3, 1, 2], "t": ["a", "b", "c"]})
    return {"df": df, "pd": pd, "np": np, "numpy": numpy, "os": os, "pandas_lib": pandas,
            "other": pd.DataFrame({"x": [7, 8, 9]}), "f": user_function, "In": [""], "Out": {}}


def sort_form(wrangler, timers, name):
    """Sort rows opened from the search, ``name`` typed as its result's name: the form."""
    form = open_offer(wrangler, "Sort rows", timers)
    form.test_select_column("n")
    form.new_df_name_input.value = name
    return form


def side_panel(wrangler):
    return " ".join(shown_texts(wrangler.side_window_outlet))


def click_execute(wrangler, timers):
    page_click(execute_button(wrangler.side_window_outlet))
    timers()
    return side_panel(wrangler)


def click(button, timers):
    page_click(button)
    timers()


# name: the words that refuse it
REFUSED = {
    "numpy": "your notebook holds the module <code>numpy</code> under it, which a frame bound under it would take "
             "away",
    "os": "your notebook holds the module <code>os</code> under it",
    "pandas_lib": "your notebook holds the module <code>pandas</code> under it",
    "print": "it is Python's built-in <code>print</code>, which a frame bound under it would hide in your notebook",
    "list": "it is Python's built-in <code>list</code>",
    "sum": "it is Python's built-in <code>sum</code>",
    "max": "it is Python's built-in <code>max</code>",
    "dict": "it is Python's built-in <code>dict</code>",
    "open": "it is Python's built-in <code>open</code>",
}


@pytest.mark.parametrize("name", REFUSED)
def test_a_module_or_a_builtin_under_the_name_is_refused_in_words_and_nothing_is_bound(name, window, timers):
    symbols = notebook()
    before = dict(symbols)
    wrangler = window(symbols)
    sort_form(wrangler, timers, name)
    shown = click_execute(wrangler, timers)
    assert f"<b>{name}</b> cannot be used as a dataframe name: {REFUSED[name]}" in shown
    assert f"such as <b>{name}_df</b>." in shown
    assert wrangler.framekeeper.transformations == []
    assert symbols.keys() == before.keys() and all(symbols[key] is before[key] for key in before)
    assert name in symbols or hasattr(builtins, name)


@pytest.mark.parametrize("name", ["numpy", "pandas_lib", "print", "open"])
def test_export_to_a_variable_refuses_a_module_or_a_builtin(name, window, timers):
    symbols = notebook()
    before = dict(symbols)
    wrangler = window(symbols)
    click(wrangler.export_variable_button, timers)
    view = wrangler.side_window_outlet._last_viewable
    view.variable_input.value = name
    click(view.execute_button, timers)
    shown = " ".join(shown_texts(view.warning))
    assert f"<b>{name}</b> cannot be used as a variable name: {REFUSED[name]}" in shown
    assert symbols.keys() == before.keys() and all(symbols[key] is before[key] for key in before)


# name: what the form says it holds
USERS = {"other": "a DataFrame of 3 × 1", "f": "a function"}


@pytest.mark.parametrize("name", USERS)
def test_a_users_frame_or_function_is_named_as_typed_replaced_by_execute_and_given_back_by_undo(
        name, window, timers):
    symbols = notebook()
    held = symbols[name]
    wrangler = window(symbols)
    form = sort_form(wrangler, timers, "sorted")
    assert "holds" not in side_panel(wrangler)  # a free name: nothing to say
    form.new_df_name_input.value = name
    said = (f"<b>{name}</b> holds {USERS[name]} in the notebook; Execute replaces it, and Undo of the step gives "
            "it back.")
    assert said in side_panel(wrangler)
    assert symbols[name] is held  # typing binds nothing
    click_execute(wrangler, timers)
    fk = wrangler.framekeeper
    assert len(fk.transformations) == 1 and fk.get_current_df_name() == name
    pd.testing.assert_frame_equal(symbols[name], fk.get_current_df())
    for _round in range(2):
        click(wrangler.undo_button, timers)
        assert symbols[name] is held and fk.transformations == []
        click(wrangler.redo_button, timers)
        assert symbols[name] is not held
        pd.testing.assert_frame_equal(symbols[name], fk.get_current_df())
    # A later step under another name keeps the step that bound it: the name stays the window's,
    # and undoing both gives it back.
    sort_form(wrangler, timers, "later")
    click_execute(wrangler, timers)
    click(wrangler.undo_button, timers)
    pd.testing.assert_frame_equal(symbols[name], fk.get_current_df())
    click(wrangler.undo_button, timers)
    assert symbols[name] is held


def test_the_names_the_window_binds_itself_are_written_again_without_a_word(window, timers):
    symbols = notebook()
    user_df = symbols["df"]
    wrangler = window(symbols)
    fk = wrangler.framekeeper
    # The frame's own name, and a name a previous step of the window bound: no note, no refusal.
    frames = []
    for name in ["step1", "step1", "df", "df"]:
        sort_form(wrangler, timers, name)
        assert "holds" not in side_panel(wrangler), name
        click_execute(wrangler, timers)
        assert fk.get_current_df_name() == name
        frames.append(fk.get_current_df())
    # Undo: df holds the frame of the step that still writes it, then, once none does, the frame the
    # window started from.
    click(wrangler.undo_button, timers)
    pd.testing.assert_frame_equal(symbols["df"], frames[2])
    click(wrangler.undo_button, timers)
    assert fk.get_current_df_name() == "step1"
    pd.testing.assert_frame_equal(symbols["df"], user_df)
    pd.testing.assert_frame_equal(symbols["step1"], frames[1])
    click(wrangler.redo_button, timers)
    pd.testing.assert_frame_equal(symbols["df"], frames[2])


def test_a_value_changed_after_the_note_is_named_before_execute_replaces_it(window, timers):
    symbols = notebook()
    wrangler = window(symbols)
    sort_form(wrangler, timers, "other")
    assert "a DataFrame of 3 × 1" in side_panel(wrangler)
    symbols["other"] = newer = pd.DataFrame({"x": range(5), "y": range(5)})  # a cell ran meanwhile
    shown = click_execute(wrangler, timers)
    assert "<b>other</b> holds a DataFrame of 5 × 2 in the notebook; Execute replaces it" in shown
    assert wrangler.framekeeper.transformations == [] and symbols["other"] is newer
    click_execute(wrangler, timers)
    assert len(wrangler.framekeeper.transformations) == 1 and symbols["other"] is not newer
    click(wrangler.undo_button, timers)
    assert symbols["other"] is newer


def test_a_name_the_user_bound_again_after_the_step_stays_as_they_left_it(window, timers):
    symbols = notebook()
    wrangler = window(symbols)
    sort_form(wrangler, timers, "other")
    click_execute(wrangler, timers)
    symbols["other"] = mine = pd.DataFrame({"z": [1]})
    click(wrangler.undo_button, timers)
    assert symbols["other"] is mine


def test_an_edited_last_step_under_another_name_gives_the_first_name_back(window, timers):
    symbols = notebook()
    held = symbols["f"]
    wrangler = window(symbols)
    form = sort_form(wrangler, timers, "f")
    click_execute(wrangler, timers)
    click(wrangler.history_panel._edit_button, timers)
    assert wrangler.side_window_outlet._last_viewable is form
    assert "holds" not in side_panel(wrangler)  # its own step's name
    form.new_df_name_input.value = "sorted_df"
    click_execute(wrangler, timers)
    assert symbols["f"] is held and "sorted_df" in symbols
    assert wrangler.framekeeper.get_current_df_name() == "sorted_df"


def test_the_users_frame_counts_as_the_windows_while_it_holds_it_and_the_given_back_name_no_more(
        window, timers):
    symbols = notebook()
    symbols["other"] = held = pd.DataFrame({"x": np.arange(200_000, dtype="int64")})
    wrangler = window(symbols)
    before = framesize.counted()["held"]
    sort_form(wrangler, timers, "other")
    click_execute(wrangler, timers)
    # While the window keeps the user's frame for Undo, the budget counts it.
    assert framesize.counted()["held"] >= before + held.memory_usage(index=False).sum()
    assert "other" in [name for name, _frame in framesize._named_frames()]
    symbols["kept"] = symbols["other"]  # another name of the user's keeps the step's copy alive
    click(wrangler.undo_button, timers)
    assert symbols["other"] is held
    assert "other" not in [name for name, _frame in framesize._named_frames()]
    assert "other" not in wrangler.framekeeper._namespace_bindings


def test_export_to_a_variable_names_the_users_value_as_typed_and_execute_replaces_it(window, timers):
    symbols = notebook()
    wrangler = window(symbols)
    sort_form(wrangler, timers, "step1")
    click_execute(wrangler, timers)
    click(wrangler.export_variable_button, timers)
    view = wrangler.side_window_outlet._last_viewable
    view.variable_input.value = "step1"  # the window's own copy: bound again without a word
    assert shown_texts(view.warning) == []
    view.variable_input.value = "df"  # the user's own frame, which no step of the window wrote
    assert "<b>df</b> holds a DataFrame of 3 × 2 in the notebook; Execute replaces it." in " ".join(
        shown_texts(view.warning))
    view.variable_input.value = "other"
    said = "<b>other</b> holds a DataFrame of 3 × 1 in the notebook; Execute replaces it."
    assert said in " ".join(shown_texts(view.warning))
    symbols["other"] = newer = pd.DataFrame({"x": [1, 2]})  # changed before the click: named first
    click(view.execute_button, timers)
    assert "a DataFrame of 2 × 1 in the notebook; Execute replaces it." in " ".join(shown_texts(view.warning))
    assert symbols["other"] is newer
    click(view.execute_button, timers)
    pd.testing.assert_frame_equal(symbols["other"], wrangler.framekeeper.get_current_df())


@pytest.mark.parametrize("value, words", [
    (pd.DataFrame({"a": range(1200)}), "a DataFrame of 1,200 × 1"),
    (pd.Series([1, 2, 3]), "a Series of 3 values"),
    (user_function, "a function"),
    (len, "a function"),
    (pd.DataFrame, "a class"),
    (5, "an <code>int</code>"),
    ([1], "a <code>list</code>"),
])
def test_what_a_name_holds_in_words(value, words):
    assert replaced_value_note("x", {"x": value}) == (
        f"<b>x</b> holds {words} in the notebook; Execute replaces it, and Undo of the step gives it back.")


LOAD = START + """
import numpy
import pandas as pandas_lib
other = pd.DataFrame({'x': [7, 8, 9]})
def f(v):
    return v
"""


def test_in_a_notebook_run_as_run_all_runs_it_the_imports_builtins_and_the_users_names_are_kept(kernel):
    kernel.run(LOAD, "load")
    window = kernel.show("df", "show")
    fk = window.framekeeper
    ns = kernel.shell.user_ns
    for name, words in [("numpy", "the module <code>numpy</code>"), ("pandas_lib", "the module <code>pandas</code>"),
                        ("print", "built-in <code>print</code>"), ("open", "built-in <code>open</code>")]:
        with pytest.raises(ZandoroError, match=words):
            CodeStep(fk, KEEP_ABOVE_1, new_name=name).execute()
    assert ns["numpy"] is numpy and ns["pandas_lib"] is pandas and "print" not in ns and fk.transformations == []
    held = {name: ns[name] for name in ("other", "f")}
    for name in held:
        cell = kernel.step(window, KEEP_ABOVE_1, new_name=name)
        pd.testing.assert_frame_equal(ns[name], by_hand(start_frame(), KEEP_ABOVE_1))
        fk.undo()
        assert ns[name] is held[name]
    # The export cell, run as Run All runs the notebook, binds what the window shows: the name was the user's
    # choice, said before Execute.
    fk.redo()
    kernel.run(LOAD, "load")
    kernel.run("df", "show")
    kernel.run(cell, "e")
    pd.testing.assert_frame_equal(ns["f"], by_hand(start_frame(), KEEP_ABOVE_1))
    assert ns["numpy"] is numpy and ns["pandas_lib"] is pandas
