"""Stand-ins for the main window, outlets and steps around the data-frame manager."""

import numpy as np
import pandas as pd

from zandoro.helper import DF_NEW, DF_OLD


class Events(list):
    """Calls recorded by the fakes below, in order: (who, what, *arguments)."""


class FakeGrid:
    def __init__(self, events):
        self.events = events
        self.messages = []

    def send(self, message):
        self.messages.append(message)
        self.events.append(("grid", "send"))


class FakeOutlet:
    """An outlet: title, content and visibility; ``overlays`` adds the loader and error panel."""

    def __init__(self, events=None, name="outlet", overlays=False):
        self.events = Events() if events is None else events
        self.name = name
        self.title = None
        self.content = None
        self.error = None
        if overlays:
            self.show_loader = lambda: self.events.append((name, "show_loader"))
            self.hide_loader = lambda: self.events.append((name, "hide_loader"))
            self.show_error_modal = self._show_error_modal

    def _show_error_modal(self, widget):
        self.error = widget
        self.events.append((self.name, "show_error_modal"))

    def set_title(self, title):
        self.title = title
        self.events.append((self.name, "set_title", title))

    def set_content(self, widget):
        self.content = widget
        self.events.append((self.name, "set_content"))

    def show_view(self, view):
        self.events.append((self.name, "show_view", view))

    def show(self):
        self.events.append((self.name, "show"))

    def hide(self):
        self.events.append((self.name, "hide"))


class FakeWrangler:
    """The main window as the manager uses it: change notice, grid, side outlet."""

    def __init__(self, events=None):
        self.events = Events() if events is None else events
        self.grid = FakeGrid(self.events)
        self.side_window_outlet = FakeOutlet(self.events, "side")

    def df_did_change(self):
        self.events.append(("wrangler", "df_did_change"))


class FakeTabSection:
    def __init__(self, events):
        self.events = events

    def df_did_change(self):
        self.events.append(("tab_section", "df_did_change"))


class Step:
    """A recorded step as the manager sees it: an object with a result record."""

    def __init__(self, result_df, code=None, old="df", new="df", description="step", selection=None):
        self.result = {
            "result_df": result_df,
            "code": f"{DF_NEW} = {DF_OLD}.copy()" if code is None else code,
            "description": description,
            "old_df_name": old,
            "new_df_name": new,
            "preview_columns_selection": selection,
        }
        self.opened_in = []

    def add_to(self, outlet):
        self.opened_in.append(outlet)


def frame(n_rows=4, **columns):
    columns = columns or {"a": range(n_rows), "b": [f"t{i}" for i in range(n_rows)]}
    return pd.DataFrame(columns)


def run_export(code, name, original):
    """Run exported code from (a copy of) the original frame bound under ``name``, in a
    namespace that holds nothing else, as a new notebook does; return the namespace.
    The code is headed by the imports the export writes (code that has them already
    gets no second one), so the code of a step must run with nothing but those."""
    from zandoro.helper.utils import code_with_imports

    scope = {name: original.copy(deep=True)}
    exec(code_with_imports(code, frame_names=[name]), scope)  # noqa: S102 - the exported code is under test
    return scope


def is_bound_copy(value, frame):
    """Whether ``value`` is what the namespace export binds for ``frame``: not the
    frame itself but a shallow copy of it, equal to it and sharing its data."""
    if value is frame or type(value) is not type(frame) or not value.equals(frame):
        return False
    if isinstance(frame, pd.DataFrame):
        numeric = [i for i, dtype in enumerate(frame.dtypes) if isinstance(dtype, np.dtype) and dtype.kind in "biufmM"]
        return all(np.shares_memory(value.iloc[:, i].to_numpy(), frame.iloc[:, i].to_numpy())
                   for i in numeric if len(frame))
    return True
