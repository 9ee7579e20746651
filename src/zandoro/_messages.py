"""How the kernel reads the custom messages of its browser views.

Every widget with a message handler reads its messages the same way:

- a message is a map whose "type" is a text; anything else (a list, a text, a map
  without a type) is no message of the widget's and is ignored;
- a field is read strictly, by the readers below: a position or a count is a
  whole number (not a bool, not a float, not inf, not a text of digits), a flag
  is True or False, a text is a text, a range is a pair of whole numbers.  A field
  that is not of its kind makes the message ``Malformed``;
- a handler never lets ``Malformed`` out: it ignores the request, or, where the
  browser waits for an answer that can say no (a filter, an edit, a value list),
  refuses it with the reason.

Nothing is read loosely: "no" is no flag, None is no text, -1 is no row.

The page's run requests carry what it says of its notebook in their metadata
(zandoro.helper.closing), read the same way; among them the last request of a page
that goes (its tab closed, the browser taken to another address, the page loaded
again): ``{"zandoroPageGone": true}`` with the page's name, a flag that only True
sets (anything else says nothing).

A state update from the page ("update") is read the same way: it may write only
what the widget's views write.  A trait only the kernel sets (the rows of the
history, the lines of the Code panel, whether a button is disabled, the grid's
counts and versions, a choice box's options) is named in the ``_kernel_owned`` of
the class that declares it, and a widget with ``KernelOwned`` among its bases
takes no page write to a trait named so by its class or any class it derives
from: the write is dropped, and the kernel's value is sent back, so the page's
copy agrees with the kernel's again.  What the kernel sets still goes to the page
as before.  Every synced trait a widget class of the package declares is either
written by its views (a typed text, the theme, a field's one-time focus) or owned
so.

The traits owned so: the history's rows and revision, the Code panel's lines,
revision and empty text, whether a button is disabled, the grid's counts, versions,
sort and filters, a choice box's options and selection.  Every widget of the module
"zandoro" has ``KernelOwned`` among its bases, and the names of its model and view
(``IDENTITY``: ``_model_name``, ``_model_module`` and their versions, the same of
the view) are the kernel's too: a page that wrote them would take the widget for
another one (the catch-up after dropped messages would pass it by).  A state update
that is no map is ignored.  The C++ widgets read their messages the same way, through the
glue's ``message_type``, ``message_handler`` and ``kernel_owned``
(src/native/zdo/widgets.hpp).
"""

from __future__ import annotations

import sys

import numpy as np

_ABSENT = object()
# The names of a widget's model and view, which only the kernel sets for every widget
# with ``KernelOwned`` among its bases.
IDENTITY = frozenset({"_model_name", "_model_module", "_model_module_version",
                      "_view_name", "_view_module", "_view_module_version"})
# The traits each widget class with ``KernelOwned`` among its bases owns, once read.
_OWNED_BY_CLASS: dict[type, frozenset[str]] = {}


class KernelOwned:
    """Mixin (before the widget class) of a widget whose traits named in
    ``_kernel_owned`` only the kernel sets: a state update from the page leaves
    them as the kernel has them (see the module's text).  Each class names the
    traits it declares; those its bases named stay owned, and so do the names of
    the widget's model and view (``IDENTITY``)."""

    _kernel_owned: tuple[str, ...] = ()

    @classmethod
    def kernel_owned_traits(cls) -> frozenset[str]:
        """The traits of the class that only the kernel sets: what it and its bases name,
        and the names of its model and view."""
        owned = _OWNED_BY_CLASS.get(cls)
        if owned is None:
            named = (name for klass in cls.__mro__ for name in vars(klass).get("_kernel_owned", ()))
            owned = IDENTITY.union(named)
            _OWNED_BY_CLASS[cls] = owned
        return owned

    def set_state(self, sync_data):
        if not isinstance(sync_data, dict):  # no state: ignored, as a message that is no map
            return
        kernel_owned = self.kernel_owned_traits()
        owned = [name for name in sync_data if name in kernel_owned]
        if owned:
            sync_data = {name: value for name, value in sync_data.items() if name not in owned}
        try:
            if sync_data:
                super().set_state(sync_data)
        finally:
            if owned and self.comm is not None:
                # The page's copy took the write: it gets the kernel's value again.
                self.send_state(key=owned)


class Malformed(ValueError):
    """A message of a known type whose fields are not of the kinds that type has;
    the text says which field, for a refusal."""


def message_type(content) -> str | None:
    """The "type" of a browser message, or None when ``content`` is no message
    (not a map, or its type is not a text)."""
    # A view's message may run the user's callbacks, which may write into memory an Arrow
    # array holds without a copy: what was learnt of its values before is not known any more.
    memo = sys.modules.get("zandoro.arrow.memo")
    if memo is not None:
        memo.user_code_may_run()
    if not isinstance(content, dict):
        return None
    kind = content.get("type")
    return kind if isinstance(kind, str) else None


def is_whole(value) -> bool:
    return isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_))


def whole(value, name: str) -> int:
    if not is_whole(value):
        raise Malformed(f"{name!r} must be a whole number, not {value!r}")
    return int(value)


def flag(value, name: str) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise Malformed(f"{name!r} must be True or False, not {value!r}")
    return bool(value)


def text(value, name: str) -> str:
    if not isinstance(value, str):
        raise Malformed(f"{name!r} must be a text, not {value!r}")
    return value


def whole_pair(value, name: str) -> tuple[int, int]:
    """Two whole numbers, sent as a list of two (a JSON array)."""
    if not isinstance(value, (list, tuple)) or len(value) != 2:
        raise Malformed(f"{name!r} must be a pair of whole numbers, not {value!r}")
    return whole(value[0], name), whole(value[1], name)


def whole_pairs(value, name: str) -> list[tuple[int, int]]:
    """A list of pairs of whole numbers."""
    if not isinstance(value, (list, tuple)):
        raise Malformed(f"{name!r} must be a list of pairs of whole numbers, not {value!r}")
    return [whole_pair(item, name) for item in value]


def wholes(value, name: str) -> list[int]:
    """A list of whole numbers."""
    if not isinstance(value, (list, tuple)):
        raise Malformed(f"{name!r} must be a list of whole numbers, not {value!r}")
    return [whole(item, name) for item in value]


def texts(value, name: str) -> list[str]:
    """A list of texts."""
    if not isinstance(value, (list, tuple)):
        raise Malformed(f"{name!r} must be a list of texts, not {value!r}")
    return [text(item, name) for item in value]


def echo(value):
    """A field of a request repeated in its answer: a whole number as it came,
    anything else as None (the answer must travel as JSON, which has no inf)."""
    return int(value) if is_whole(value) else None


def field(content: dict, key: str, read, default=_ABSENT):
    """``read(content[key], key)``; an absent field gives ``default``, and makes
    the message malformed when the field has none.  A field sent as None (JSON's
    null) is read like any other value: None is no whole number, flag or text."""
    if key not in content:
        if default is _ABSENT:
            raise Malformed(f"the message has no {key!r}")
        return default
    return read(content[key], key)
