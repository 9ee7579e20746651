"""Plug-ins of zandoro: data loaders that the start view lists beside "Read CSV file".

A loader plug-in is a subclass of ``LoaderPlugin`` with a class attribute ``name``,
the label of its button in the start view (displaying the package module shows
it). Defining the subclass registers it; ``LoaderPlugin.get_plugins()`` lists the
registered classes in the order they were defined. The start view builds the
chosen plug-in with the keywords ``symbols`` (the notebook namespace) and
``parent_outlet`` (the start view's window) and shows it with
``render_in(outlet)``, which calls the plug-in's ``render()``::

    import ipywidgets as widgets
    from zandoro.plugins import LoaderPlugin

    class ClipboardLoader(LoaderPlugin):
        name = "Read from the clipboard"

        def render(self):
            self.set_title("Read from the clipboard")
            self.set_content(widgets.HTML("..."))

A plug-in that creates a data frame from code returns that code from
``get_code()``, with the placeholder ``DF_NEW`` where the new frame's name
belongs, and shows ``new_df_name_group`` (the name field, prefilled with the
class attribute ``new_df_name_placeholder``) and ``execute_button``::

    from zandoro.plugins import DF_NEW, LoaderPlugin, Singleselect

    class Numbers(LoaderPlugin):
        name = "Create numbers"

        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            self.size = Singleselect(options=["10", "1000"], value="10")

        def render(self):
            self.set_title("Create numbers")
            self.set_content(self.size, self.new_df_name_group, self.execute_button)

        def get_code(self):
            return f"{DF_NEW} = pd.DataFrame({{'x': range({self.size.value})}})"

"Execute" (or Enter in the name field) checks the name, puts it in place of
``DF_NEW``, removes the indentation the code's lines share, runs the code in a
copy of the notebook namespace with ``pd`` and ``zdo`` available, binds the new
frame in the notebook and opens the interactive window on it; the code then
heads the pandas code that the window exports into the cell below it.

The documented widgets for plug-in forms are offered here too: ``Button``,
``CloseButton``, ``Multiselect``, ``Singleselect`` and ``Text``.
"""

from __future__ import annotations

import html
import importlib
import textwrap
import threading

from zandoro.helper import DF_NEW, ZandoroError, replace_code_placeholder, show_loader_and_maybe_error_modal
from zandoro.helper.names import check_result_name
from zandoro.helper.viewable import TabViewable
from zandoro.plugins._adapters import Button, CloseButton, Multiselect, Singleselect, Text

# The registered loader classes, in the order they were defined.
_PLUGINS: list[type] = []


def _identity(cls):
    return cls.__module__, cls.__qualname__


def _label(cls):
    """The button label a class defines itself, or None."""
    name = cls.__dict__.get("name")
    return name if isinstance(name, str) else None


def _same_plugin(registered, cls):
    # One button per label: a second class under a label already listed (the
    # example-data loader is built under two module names) takes its place.
    label = _label(cls)
    return _identity(registered) == _identity(cls) or (label is not None and _label(registered) == label)


def _strip_code(code):
    """``code`` without the indentation its lines share and without the blank
    lines around it, ending with one line break."""
    return textwrap.dedent(str(code)).strip("\n") + "\n"


class LoaderPlugin(TabViewable):
    """Base class of the data loaders that the start view offers.

    Subclasses set ``name`` (the label of their button) and implement ``render()``
    with ``set_title`` and ``set_content``. Defining a subclass registers it; a
    class defined again under the same module and name (a notebook cell run a
    second time), or another class under the same label, takes the place of the
    earlier one.

    A loader that creates a frame from code implements ``get_code()`` and shows
    ``new_df_name_group`` and ``execute_button``; ``new_df_name_placeholder`` is
    the name the field suggests.
    """

    name = None
    new_df_name_placeholder = "df"

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for position, registered in enumerate(_PLUGINS):
            if _same_plugin(registered, cls):
                _PLUGINS[position] = cls
                return
        _PLUGINS.append(cls)

    def __init__(self, symbols=None, parent_outlet=None, **kwargs):
        super().__init__(**kwargs)
        # The notebook namespace, into which the loader puts the frames it reads.
        self.symbols = symbols
        # The window the start view shows; a loader may replace its content.
        self._parent_outlet = parent_outlet
        # Loads started while one runs wait for it: their updates never interleave.
        self._load_lock = threading.Lock()
        self.new_df_name_group = Text(
            description="Name of the new dataframe",
            value=self.new_df_name_placeholder,
            placeholder=self.new_df_name_placeholder,
            execute=self,
        )
        self.execute_button = Button(description="Execute", style="primary", on_click=lambda _button: self.execute())

    @classmethod
    def get_plugins(cls):
        """The registered loader classes, in the order they were defined (a new list)."""
        return list(_PLUGINS)

    @property
    def parent_outlet(self):
        """The window whose content the interactive window replaces once a frame is loaded."""
        return self._parent_outlet

    # ------------------------------------------------------------ hooks

    def render(self):
        """Show the name field and the button under the plug-in's name; plug-ins override it."""
        self.set_title(html.escape(str(self.name or ""), quote=False))
        self.set_content(self.new_df_name_group, self.execute_button)

    def get_code(self):
        """The pandas code that binds the new frame to ``DF_NEW``; plug-ins that load frames override it."""
        raise NotImplementedError(f"{type(self).__name__} does not implement get_code()")

    # ------------------------------------------------------------ loading

    def get_new_df_name(self):
        """The name typed for the new frame, without the blanks around it."""
        return str(self.new_df_name_group.value).strip()

    def get_final_code(self):
        """The code that runs: ``get_code()`` for the typed name, without its shared indentation.

        Raises ``ZandoroError`` when the name cannot be bound in the notebook:
        it must be an identifier, not a keyword and not a dunder name, and not a
        name the code or the notebook uses (``pd``, ``len``, ``Out``).
        """
        name = self.get_new_df_name()
        check_result_name(name, self.symbols or ())
        return replace_code_placeholder(_strip_code(self.get_code()), new_df_name=name)

    def create_df(self):
        """Run the code and bind the new frame in the notebook; returns ``(name, df, code)``.

        The code runs in a copy of the namespace with ``pd`` and ``zdo`` bound
        where it has no such names. Unless the code leaves a data frame under
        the new name, ``ZandoroError`` is raised and nothing is bound.
        """
        import pandas as pd

        code = self.get_final_code()
        name = self.get_new_df_name()
        symbols = self._namespace()
        scope = dict(symbols)
        scope.setdefault("pd", pd)
        scope.setdefault("zdo", importlib.import_module("zandoro"))
        exec(code, scope)  # noqa: S102 - running the loader's code is the job
        df = scope.get(name)
        if not isinstance(df, pd.DataFrame):
            raise ZandoroError(
                f"The loader did not create a dataframe: <b>{html.escape(name, quote=False)}</b> would be "
                f"of type <b>{html.escape(type(df).__name__, quote=False)}</b>. "
                "Please check the loader's settings and try again."
            )
        # The notebook's frame is a copy-on-write shallow copy (no data copied):
        # what a cell does to it in place never reaches the window's frame.
        symbols[name] = df.copy(deep=False)
        return name, df, code

    def _namespace(self):
        if self.symbols is None:
            from zandoro.setup.nameshelf import get_nameshelf

            self.symbols = get_nameshelf()
        return self.symbols

    def _load(self):
        with self._load_lock:
            name, df, code = self.create_df()
            self._open_interactive_window(name, df, code)

    # The button's action: it runs behind the outlet's loader, and a failure
    # shows in the outlet's error panel.
    execute = show_loader_and_maybe_error_modal(_load)

    def _open_interactive_window(self, name, df, code):
        # As the CSV reader does: a data-frame manager whose exported code starts
        # with the loader's code, then a tab section with this loader (to load
        # again) and the main window, in place of what the start view's window
        # showed. A later load from this loader's tab passes the initial user
        # code of the frame loaded before on to the new manager.
        from zandoro.framekeeper import DfManager
        from zandoro.helper import TabSection
        from zandoro.wrangler import Wrangler

        initial_user_code = None if self.framekeeper is None else self.framekeeper.get_initial_user_code()
        self.framekeeper = DfManager(df, self.symbols, setup_code=code, df_name=name,
                                     initial_user_code=initial_user_code)
        tab_section = TabSection(self.framekeeper)
        tab_section.add_tab(self, closable=False)
        main_window = Wrangler(framekeeper=self.framekeeper, parent_tabs=tab_section)
        tab_section.add_tab(main_window, closable=False)
        if self._parent_outlet is not None:
            self._parent_outlet.children = [tab_section]
        _export_code_once_shown(self.framekeeper, main_window)


def _export_code_once_shown(framekeeper, main_window):
    """Send the manager's code export (the loader's code) as soon as the main
    window's grid is on the page: the notebook writes it into the cell below
    the window, which it finds through the grid's view. The grid's first
    message from the browser (it asks for its first rows once it is shown)
    says that the view is there."""
    grid = getattr(main_window, "grid", None)
    if grid is None or not hasattr(grid, "on_msg"):
        framekeeper.update_live_code_export()
        return

    def export(_widget, _content, _buffers=None):
        grid.on_msg(export, remove=True)
        framekeeper.update_live_code_export()

    grid.on_msg(export)


__all__ = ["Button", "CloseButton", "DF_NEW", "LoaderPlugin", "Multiselect", "Singleselect", "Text"]
