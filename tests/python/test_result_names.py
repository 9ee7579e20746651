"""A name given to a result (a step's "New dataframe name", an export to a variable) is bound in the notebook, where
the code of every step runs: a name that code or the notebook uses (the modules the code imports, the package's
names, the built-ins the code calls, the names the code binds for a while, IPython's names) is refused in words with
a name that works, and nothing is bound; the name it suggests (beside it in each case) is taken, and the code the
window exports, run in the notebook, still reaches what it uses."""

import builtins

import numpy as np
import pandas as pd
import pytest

from window_support import execute_button, open_offer, page_click, shown_texts
from zandoro.helper.names import name_in_use, suggested_name
from zandoro.wrangler import create_ui_for_shellshow

# name: (what takes it in the notebook or the code, the name the refusal suggests)
IN_USE = {
    "pd": ("for a module (<code>import pandas as pd</code>)", "pd_df"),
    "np": ("for a module (<code>import numpy as np</code>)", "np_df"),
    "pa": ("for a module (<code>import pyarrow as pa</code>)", "pa_df"),
    "zdo": ("for a module (<code>import zandoro as zdo</code>)", "zdo_df"),
    "zandoro": ("for a module (<code>import zandoro</code>)", "zandoro_df"),
    "datetime": ("for a module (<code>import datetime</code>)", "datetime_df"),  # typed dates: datetime.date(...)
    "Decimal": ("(<code>from decimal import Decimal</code>)", "Decimal_df"),
    "len": ("Python's built-in <code>len</code>, which the code of the steps calls", "len_df"),
    "range": ("Python's built-in <code>range</code>", "range_df"),
    "str": ("Python's built-in <code>str</code>", "str_df"),
    "float": ("Python's built-in <code>float</code>", "float_df"),
    "object": ("Python's built-in <code>object</code>", "object_df"),
    "tmp_condition": ("the code of the steps binds it for a while", "tmp_condition_df"),
    "tmp_categorical": ("the code of the steps binds it for a while", "tmp_categorical_df"),
    "split_df": ("the code of the steps binds it for a while", "split_df_df"),
    "In": ("IPython keeps the texts of the cells run under it", "In_df"),
    "Out": ("IPython keeps the outputs of the cells under it", "Out_df"),
    "_": ("IPython keeps the last output under it", "df_"),
    "_3": ("IPython keeps an output under it", "df_3"),
    "_i2": ("IPython keeps a cell's text under it", "df_i2"),
    "display": ("IPython keeps the function that shows outputs under it", "display_df"),
    "get_ipython": ("IPython keeps the function that reaches the notebook's shell under it", "get_ipython_df"),
}


def notebook():
    """A notebook's namespace as IPython and an ``import pandas as pd, numpy as np`` cell leave it."""
    df = pd.DataFrame({"n": [3, 1, 2], "t": ["a b", "c d", "e f"]})
    return {"df": df, "pd": pd, "np": np, "In": ["", "import pandas as pd"], "Out": {}, "_": "",
            "display": print, "get_ipython": lambda: None}


@pytest.fixture
def window(timers):
    made = []

    def open_window(symbols):
        made.append(create_ui_for_shellshow(symbols["df"], symbols=symbols).wrangler)
        return made[-1]

    yield open_window
    for wrangler in made:
        wrangler.grid.close()


def sort_into(wrangler, timers, name):
    """Sort rows, its result named ``name``, executed as the page clicks it: what the side panel shows."""
    form = open_offer(wrangler, "Sort rows", timers)
    form.test_select_column("n")
    form.new_df_name_input.value = name
    page_click(execute_button(wrangler.side_window_outlet))
    timers()
    return " ".join(shown_texts(wrangler.side_window_outlet))


@pytest.mark.parametrize("name", IN_USE)
def test_a_new_dataframe_name_the_code_or_the_notebook_uses_is_refused_and_the_suggested_one_is_taken(
        name, window, timers):
    symbols = notebook()
    before = dict(symbols)
    wrangler = window(symbols)
    what, suggested = IN_USE[name]
    shown = sort_into(wrangler, timers, name)
    assert f"<b>{name}</b> cannot be used as a dataframe name: " in shown and what in shown
    assert f"Please type another name, such as <b>{suggested}</b>." in shown
    assert wrangler.framekeeper.transformations == [] and symbols == before
    # The counterpart: the suggested name takes the step, and a later step's code (a split, which calls
    # range(len(...)) and pd) runs from the exported code in a notebook that still has what it uses.
    sort_into(wrangler, timers, suggested)
    assert wrangler.framekeeper.get_current_df_name() == suggested and suggested in symbols
    form = open_offer(wrangler, "String manipulations", timers)
    form.column_selector.value = "t"
    form.manipulation_dropdown.value = "split string"
    form.manipulator.pattern_input.value = " "
    page_click(execute_button(wrangler.side_window_outlet))
    timers()
    assert len(wrangler.framekeeper.transformations) == 2
    ran = dict(before, df=before["df"].copy())
    exec(wrangler.code.text, ran)  # noqa: S102 - the exported code, run in the notebook
    pd.testing.assert_frame_equal(ran[suggested], wrangler.framekeeper.get_current_df())
    assert ran["pd"] is pd and ran["np"] is np and ran["Out"] == {}


def export_to_variable(wrangler, timers, typed):
    """Export to variable under ``typed``, clicked as the page clicks: what its warning area shows."""
    page_click(wrangler.export_variable_button)
    view = wrangler.side_window_outlet._last_viewable
    view.variable_input.value = typed
    page_click(view.execute_button)
    timers()
    return " ".join(shown_texts(view.warning))


@pytest.mark.parametrize("name", ["pd", "len", "Out", "_", "split_df"])
def test_export_to_a_variable_refuses_a_name_in_use_and_binds_the_suggested_one(name, window, timers):
    symbols = notebook()
    wrangler = window(symbols)
    before = dict(symbols)
    what, suggested = IN_USE[name]
    shown = export_to_variable(wrangler, timers, name)
    assert f"<b>{name}</b> cannot be used as a variable name: " in shown and what in shown
    assert f"such as <b>{suggested}</b>." in shown and symbols == before
    assert export_to_variable(wrangler, timers, suggested) == ""
    pd.testing.assert_frame_equal(symbols[suggested], wrangler.framekeeper.get_current_df())
    assert symbols[name] is before[name] if name in before else name not in symbols


@pytest.mark.parametrize("name, taken, suggested", [
    ("pd", {}, "pd_df"), ("pd", {"pd_df": 1}, "pd_df2"), ("pd", {"pd_df": 1, "pd_df2": 2}, "pd_df3"),
    ("_", {}, "df_"), ("_i", {"df_i": 1}, "df_i2"),
])
def test_the_suggested_name_is_free_and_in_use_by_nothing(name, taken, suggested):
    assert suggested_name(name, taken) == suggested and name_in_use(suggested) is None


@pytest.mark.parametrize("name", ["df", "df2", "sales", "result", "x", "_df", "list", "print", "input", "Input",
                                  "pandas", "numpy", "tmp", "split", "in_", "out"])
def test_other_names_stay_free(name):
    """Only the names the code of the steps or IPython use, whatever the notebook holds: a builtin the code never
    calls (``list``, ``print``) or a module it never imports is not among them (what the notebook holds under such a
    name, a module or a builtin, is refused on its own: test_names_held)."""
    assert name_in_use(name) is None


def test_every_builtin_refused_is_one_python_has():
    from zandoro.helper.names import CODE_BUILTINS

    assert all(hasattr(builtins, name) for name in CODE_BUILTINS)
