"""Running a transformation form as a user would: on a real data-frame manager,
checking that the exported code reproduces the recorded frame."""

import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import ZandoroError
from manager_fakes import run_export


class Session:
    """A frame under management as ``df``; forms are opened on it and applied."""

    def __init__(self, df):
        self.original = df.copy(deep=True)
        self.manager = DfManager(df, {"df": df}, df_name="df")

    def open(self, form_class, **kwargs):
        return form_class(self.manager, **kwargs)

    def apply(self, form):
        """Execute the form; the step is recorded and the code the user keeps (the
        exported code with its imports), run on the original frame in a namespace
        of its own, gives the frame the manager now holds, which is returned."""
        steps = len(self.manager.transformations)
        assert form.execute() is True
        assert len(self.manager.transformations) == steps + 1
        current = self.manager.get_current_df()
        scope = run_export(self.manager.get_code_export(), "df", self.original)
        pd.testing.assert_frame_equal(scope[self.manager.get_current_df_name()], current)
        return current

    @property
    def current(self):
        return self.manager.get_current_df()

    def close(self, *forms):
        close_session(self.manager, *forms)


def close_session(manager, *forms):
    """Close a session's window once what it gave was read, as the user closes it: the
    widgets of ``forms`` close, and the kernel's memory budget, which counts the
    histories of the open windows, no longer counts ``manager``'s (a session has no
    window the budget could see closing).  Tests that open many sessions keep the
    budget's check at each step to the session at hand."""
    from zandoro.helper import closing, framesize

    for form in forms:
        closing.close_widgets([form])
    framesize._histories.discard(manager)


def plain(values):
    """The values of a series as Python objects, None for missing values."""
    return [None if pd.isna(v) else v for v in values]


def refused_as(form, outcome):
    """Whether ``outcome`` is a refusal (a message): then executing ``form`` raises
    exactly that message and records no step."""
    if not isinstance(outcome, str):
        return False
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    assert str(refused.value) == outcome and form.framekeeper.transformations == []
    return True
