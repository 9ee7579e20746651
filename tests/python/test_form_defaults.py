"""Every form of the main window's catalogue, opened on real data and executed
as it opens (its defaults), as a user who opens a form and presses Enter.

A form either records its step, and the code the user keeps then gives the
window's frame, or it says why not in a message: never a raw trace, and the
user's own frame never changes."""

import importlib

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from zandoro.datasets import specimens
from zandoro.framekeeper import DfManager
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import every_dtype_frame
from manager_fakes import FakeOutlet, run_export


def titanic():
    return pd.read_csv(specimens.titanic_csv)


# The frames of the tests: each kind of column the forms meet, and the public
# passenger list.
FRAMES = {
    "titanic": titanic,
    "numbers": lambda: pd.DataFrame({"a": [3, 1, 2, 2], "b": [0.5, np.nan, 2.25, 1.0], "c": [10, 20, 30, 40]}),
    "texts": lambda: pd.DataFrame({"name": ["Ann Lee", "bob", None, "Cid  "], "city": ["Oslo", "Rome", "Oslo", "Bern"],
                                   "code": ["a-1", "b-2", "c-3", "d-4"]}),
    "dates": lambda: pd.DataFrame({"when": pd.date_range("2024-01-01", periods=6, freq="D"),
                                   "amount": [1.5, 2.0, 3.25, 4.0, 5.5, 6.0], "shop": ["x", "y", "x", "y", "x", "y"]}),
    "dates only": lambda: pd.DataFrame({"when": pd.date_range("2024-01-01", periods=4, freq="h"),
                                        "n": [4, 3, 2, 1], "f": [0.1, 0.2, 0.3, 0.4]}),
    "category": lambda: pd.DataFrame({"grade": pd.Categorical(["b", "a", "b", None]), "score": [1.0, 2.0, 3.0, 4.0],
                                      "n": [1, 2, 3, 4]}),
    "integer labels": lambda: pd.DataFrame(np.arange(12).reshape(4, 3)),
    "every dtype": every_dtype_frame,
    "object numbers and nullables": lambda: pd.DataFrame({"o": pd.Series([1, None, 7, 2.5], dtype=object),
                                           "n": pd.array([1, None, 3, 4], dtype="Int64"),
                                           "t": pd.array(["a", None, "c", "d"], dtype="string[pyarrow]")}),
    "float32": lambda: pd.DataFrame({"x": np.array([0.2, 0.8, 1.5], dtype="float32"), "y": [1, 2, 3],
                                     "z": ["p", "q", "r"]}),
}

FORMS = [(row[0], row[2], row[3]) for row in TRANSFORMATIONS]


def form_class(path):
    module, _, name = path.rpartition(".")
    return getattr(importlib.import_module(module), name)


def shown_error(outlet):
    """What the outlet's error panel shows, as a text: a message, or the raw
    trace (an output panel) marked as such."""
    error = outlet.error
    if isinstance(error, widgets.Output):
        return "raw trace: " + "".join(part.get("text", "") for part in error.outputs)
    return getattr(error, "value", repr(error))


@pytest.mark.parametrize("frame_name", FRAMES)
@pytest.mark.parametrize("name, path, kwargs", FORMS, ids=[form[0] for form in FORMS])
def test_every_form_with_its_defaults_records_a_step_that_replays_or_says_why_not(name, path, kwargs, frame_name):
    df = FRAMES[frame_name]()
    original = df.copy(deep=True)
    manager = DfManager(df, {"df": df}, df_name="df")
    form = form_class(path)(framekeeper=manager, **kwargs)
    outlet = FakeOutlet(overlays=True)
    form.render_in(outlet)
    done = form.execute()
    if done:
        assert len(manager.transformations) == 1
        replayed = run_export(manager.get_code_export(), "df", original)[manager.get_current_df_name()]
        pd.testing.assert_frame_equal(replayed, manager.get_current_df())
    else:
        assert manager.transformations == []
        assert not shown_error(outlet).startswith("raw trace"), shown_error(outlet)
    pd.testing.assert_frame_equal(df, original)


@pytest.mark.parametrize("frame_name", FRAMES)
def test_every_form_in_turn_on_the_frame_the_steps_before_it_made(frame_name):
    # The catalogue in order on one window: each form opens on what the steps before it made (a melted
    # frame, converted columns, dropped rows), and the whole history replays to the window's frame.
    df = FRAMES[frame_name]()
    original = df.copy(deep=True)
    manager = DfManager(df, {"df": df}, df_name="df")
    for name, path, kwargs in FORMS:
        steps = len(manager.transformations)
        form = form_class(path)(framekeeper=manager, **kwargs)
        outlet = FakeOutlet(overlays=True)
        form.render_in(outlet)
        if form.execute():
            replayed = run_export(manager.get_code_export(), "df", original)[manager.get_current_df_name()]
            pd.testing.assert_frame_equal(replayed, manager.get_current_df(), obj=f"the frame after {name!r}")
        else:
            assert len(manager.transformations) == steps
            assert not shown_error(outlet).startswith("raw trace"), (name, shown_error(outlet))
    pd.testing.assert_frame_equal(df, original)
