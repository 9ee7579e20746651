"""Running the export views as the main window does: shown in an outlet with a
loader and an error panel, their action on the decorator's timer thread."""

import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from manager_fakes import FakeOutlet


@pytest.fixture
def logged(monkeypatch):
    """The usage-log entries (category, view, action) the export views write."""
    from zandoro.views import commafile, namestash

    record = []
    for module in (commafile, namestash):
        monkeypatch.setattr(module, "log_action", lambda *args: record.append(args))
    return record


def shown_in_outlet(view_class, df, symbols=None):
    """A view of ``view_class`` on a manager of ``df``, shown in an outlet with overlays."""
    manager = DfManager(df, {"df": df} if symbols is None else symbols, df_name="df")
    view = view_class(framekeeper=manager)
    outlet = FakeOutlet(overlays=True)
    view.render_in(outlet)
    outlet.events.clear()
    return view, outlet


def outlet_state(outlet):
    """How a request ended for the outlet: "hidden", "open" or "error"."""
    names = [event[1] for event in outlet.events]
    assert names[0] == "show_loader", names
    if "show_error_modal" in names:
        return "error"
    assert "hide_loader" in names, names
    return "hidden" if names[-1] == "hide" else "open"


def warnings_of(view):
    """The texts of the notifications in the view's warning area."""
    return [child.value for child in view.warning.children]


def frame():
    return pd.DataFrame({"city": ["Oslo", "Rome"], "n": [1, 2]})
