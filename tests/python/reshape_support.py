"""Frames and helpers shared by the tests of the reshaping and clean-up forms."""

import html

import numpy as np
import pandas as pd

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD
from manager_fakes import FakeOutlet, run_export

NO_COLUMNS = "No columns are selected.<br>Please select one or multiple columns"


def stamps(texts, tz, unit):
    return pd.to_datetime(texts, format="ISO8601").tz_localize(tz).as_unit(unit)


def mixed_frame():
    """Five rows of the column kinds the forms meet on pandas 3, with missing values.

    Rows 0 and 1 are equal in every column, row 4 equals them except in "int";
    row 2 misses values in Int64, float, str, the datetimes, row 3 in string,
    object and category.
    """
    texts = ["2021-01-01 10:00", "2021-01-01 10:00", None, "2021-03-01 00:00", "2021-01-01 10:00"]
    df = pd.DataFrame({
        "int": [1, 1, 2, 3, 9],
        "Int64": pd.array([1, 1, None, 3, 1], dtype="Int64"),
        "float": [1.5, 1.5, np.nan, 3.0, 1.5],
        "str": ["a", "a", None, "c", "a"],
        "string": pd.array(["a", "a", "b", None, "a"], dtype="string"),
        "object": pd.Series(["a", "a", 2, None, "a"], dtype=object),
        "category": pd.Categorical(["x", "x", "y", None, "x"]),
        "bool": [True, True, False, True, True],
        "tz_ns": stamps(texts, "Europe/Berlin", "ns"),
        "tz_us": stamps(texts, "UTC", "us"),
    })
    assert str(df["str"].dtype) == "str" and str(df["tz_ns"].dtype) == "datetime64[ns, Europe/Berlin]"
    assert str(df["tz_us"].dtype) == "datetime64[us, UTC]"
    return df


MIXED_COLUMNS = list(mixed_frame().columns)


def manager(df, name="df"):
    return DfManager(df, {name: df}, df_name=name)


def open_form(cls, df, **kwargs):
    """A form on ``df`` shown in an outlet with loader and error panel: (manager, form, outlet)."""
    m = manager(df)
    form = cls(framekeeper=m, **kwargs)
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    return m, form, outlet


def readable(code):
    return code.replace(DF_OLD, "DF_OLD").replace(DF_NEW, "DF_NEW")


def run(code, df):
    """The frame that ``code`` binds to DF_NEW when it runs on ``df``."""
    scope = {"pd": pd, "np": np, DF_OLD: df.copy(deep=False)}
    exec(code, scope)  # noqa: S102 - the generated code is what is under test
    return scope[DF_NEW]


def content_of(outlet):
    """The widgets the form shows, in order."""
    return list(outlet.content.children)


def html_tail(text, opening):
    """The part of an HTML description after its fixed opening, unescaped."""
    assert text.startswith(opening)
    tail = text[len(opening):]
    assert "<" not in tail and ">" not in tail
    return html.unescape(tail)


def assert_step_recorded(m, expected, original):
    """The form's step made ``expected`` current; undo, redo and the exported code agree."""
    pd.testing.assert_frame_equal(m.get_current_df(), expected)
    m.undo()
    assert m.get_current_df() is m.df
    m.redo()
    pd.testing.assert_frame_equal(m.get_current_df(), expected)
    step = m.transformations[-1]
    scope = run_export(m.get_transformations_code(), "df", original)
    pd.testing.assert_frame_equal(scope[step.result["new_df_name"]], expected)


def assert_nothing_recorded(m, outlet):
    """A failed execution showed the error panel and left the history as it was."""
    assert outlet.error is not None
    assert m.transformations == [] and m.get_current_df() is m.df
