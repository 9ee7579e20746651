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
"""

from __future__ import annotations

from zandoro.helper.viewable import TabViewable

# The registered loader classes, in the order they were defined.
_PLUGINS: list[type] = []


def _identity(cls):
    return cls.__module__, cls.__qualname__


class LoaderPlugin(TabViewable):
    """Base class of the data loaders that the start view offers.

    Subclasses set ``name`` (the label of their button) and implement ``render()``
    with ``set_title`` and ``set_content``. Defining a subclass registers it; a
    class defined again under the same module and name (a notebook cell run a
    second time) takes the place of the earlier one.
    """

    name = None

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        identity = _identity(cls)
        for position, registered in enumerate(_PLUGINS):
            if _identity(registered) == identity:
                _PLUGINS[position] = cls
                return
        _PLUGINS.append(cls)

    def __init__(self, symbols=None, parent_outlet=None, **kwargs):
        super().__init__(**kwargs)
        # The notebook namespace, into which the loader puts the frames it reads.
        self.symbols = symbols
        # The window the start view shows; a loader may replace its content.
        self._parent_outlet = parent_outlet

    @classmethod
    def get_plugins(cls):
        """The registered loader classes, in the order they were defined (a new list)."""
        return list(_PLUGINS)


__all__ = ["LoaderPlugin"]
