"""A text field that offers the frame's column names while the user types.

``ZdoAutocompleteTextV1`` (view "ZdoAutocompleteTextView" of the front-end module
"zandoro") holds the typed text in ``value``. While the user types, the browser
view lists the names of ``column_names`` that begin with the word being typed
(a name with blanks in it matches across the blanks); arrow keys move through
the list, Enter, Tab or a click put the chosen name in place of the typed part.
Enter with no list open submits the text: the callbacks registered with
``on_submit`` are called with the widget.  The page writes only ``value`` (and
that the field took its focus once); a state update from it that writes another
trait is not taken (``zandoro._messages.KernelOwned``).
"""

from __future__ import annotations

import ipywidgets
from traitlets import Bool, Int, List, Unicode

from zandoro._version import __widgets_version__
from zandoro._messages import KernelOwned, message_type


class ZdoAutocompleteTextV1(KernelOwned, ipywidgets.DOMWidget):
    """A text field with completion of column names.

    Keywords: ``value`` (the text), ``placeholder`` (shown while the field is
    empty), ``column_names`` (the names offered, in this order; each is offered
    as its text), ``focus_after_init`` (take the keyboard focus once when first
    shown), ``margin_top`` (space above the field, in pixels), ``nrows`` (lines of
    text; with more than one, Shift+Enter starts a new line), ``css_classes``
    (classes of the field), ``on_submit`` (a first submit callback); any other
    keyword goes to the widget library.
    """

    _model_name = Unicode("ZdoAutocompleteTextModel").tag(sync=True)
    _view_name = Unicode("ZdoAutocompleteTextView").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _view_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode(__widgets_version__).tag(sync=True)
    _view_module_version = Unicode(__widgets_version__).tag(sync=True)

    value = Unicode("").tag(sync=True)
    placeholder = Unicode("").tag(sync=True)
    column_names = List(Unicode()).tag(sync=True)
    focus_after_init = Bool(False).tag(sync=True)
    _did_focus_after_init = Bool(False).tag(sync=True)
    margin_top = Int(0, min=0).tag(sync=True)
    nrows = Int(1, min=1).tag(sync=True)
    # The page writes the typed text and that the field took its focus once.
    _kernel_owned = ("placeholder", "column_names", "focus_after_init", "margin_top", "nrows")

    def __init__(self, value="", placeholder="", column_names=(), focus_after_init=False, margin_top=0, nrows=1,
                 css_classes=(), on_submit=None, **kwargs):
        super().__init__(value=value, placeholder=placeholder, column_names=[str(name) for name in column_names],
                         focus_after_init=focus_after_init, margin_top=margin_top, nrows=nrows, **kwargs)
        self._submission_callbacks = ipywidgets.CallbackDispatcher()
        self.on_msg(self._handle_message_from_js)
        self.add_class("zandoro-autocomplete")
        for css_class in css_classes:
            self.add_class(css_class)
        if on_submit is not None:
            self.on_submit(on_submit)

    def on_submit(self, callback, remove=False):
        """Register ``callback(widget)`` to run when the user presses Enter (``remove=True`` unregisters it)."""
        self._submission_callbacks.register_callback(callback, remove=remove)

    def _handle_message_from_js(self, _widget, content, _buffers):
        if message_type(content) == "on_press_enter":
            self._submission_callbacks(self)
