"""Options of zandoro, read by name with ``get_option``.

The flags below remember the user's choices for the life of the kernel; none of
them causes any network access.

An option is checked when it is set: a value it cannot take is refused there by a
``ValueError`` that names the option and what it takes, and the option keeps its
value (a budget of None would otherwise make every later step fail, far from the
line that set it).  A whole number is an ``int`` or a numpy integer (kept as an
``int``), never a bool nor a float.
"""

from __future__ import annotations

import logging
import numbers
import os
import reprlib

import numpy as np

SHOW_ZANDORO_UI = True
SHOW_NEW_VERSION_NOTIFICATION = False

# Share of the machine's memory that the frames of every window's history hold together.
UNDO_MEMORY_SHARE = 0.25
_UNKNOWN_MEMORY = 8 * 1024**3


def _machine_memory():
    """The machine's physical memory in bytes, or the memory limit of the container
    the kernel runs in when that is lower."""
    try:
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (AttributeError, ValueError, OSError):
        memory = _UNKNOWN_MEMORY
    for path in ("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"):
        try:
            with open(path, encoding="ascii") as limit:
                text = limit.read().strip()
        except OSError:
            continue
        if text.isdigit() and 0 < int(text) < memory:
            memory = int(text)
    return memory


_DEFAULTS = {
    "global.undo_levels": 10,
    # Bytes the frames of all windows' histories may hold (each buffer counted once); past it
    # the oldest saved frames of any window are released as the undo limit releases them.
    "global.undo_memory_budget": int(_machine_memory() * UNDO_MEMORY_SHARE),
    "global.show_live_code_export": True,
    "global.random_seed": 42,
    "plotly.row_limit": 10_000,
}
_options = dict(_DEFAULTS)
# key -> the callables called, with no argument, after the option was set or reset (``on_change``).
_listeners = {}

_REFUSED = object()
# The largest seed that every random generator the views hand it to takes.
MAX_RANDOM_SEED = 2**32 - 1


def _whole(least, most=None):
    """The check of a whole number from ``least`` to ``most``: the value as an int, or _REFUSED."""
    def check(value):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
            return _REFUSED
        value = int(value)
        return value if value >= least and (most is None or value <= most) else _REFUSED
    return check


def _flag(value):
    return bool(value) if isinstance(value, (bool, np.bool_)) else _REFUSED


def _none_or(check):
    return lambda value: None if value is None else check(value)


# What each option takes: the words that say it, and the check that gives the value kept.
_TAKES = {
    "global.undo_levels": ("a whole number of steps, 0 or more (0: no undo)", _whole(0)),
    "global.undo_memory_budget": ("a whole number of bytes, 0 or more (such as 4 * 1024**3 for 4 GiB)", _whole(0)),
    "global.show_live_code_export": ("True or False", _flag),
    "global.random_seed": (f"None (a fresh seed each time) or a whole number from 0 to {MAX_RANDOM_SEED}",
                           _none_or(_whole(0, MAX_RANDOM_SEED))),
    "plotly.row_limit": ("a whole number of rows, 1 or more", _whole(1)),
}


def _checked(key, value):
    words, check = _TAKES[key]
    kept = check(value)
    if kept is _REFUSED:
        raise ValueError(f"The option {key!r} takes {words}, not {reprlib.repr(value)}.")
    return kept


def _check_key(key):
    if key not in _options:
        raise KeyError(f"Unknown option {key!r}. Valid options are: {', '.join(sorted(_options))}")


def get_option(key):
    """Return the value of the option ``key``."""
    _check_key(key)
    return _options[key]


def set_option(key, value):
    """Set the option ``key`` to ``value``; a value the option cannot take is refused
    (``ValueError``) and the option keeps its value."""
    _check_key(key)
    _options[key] = _checked(key, value)
    _changed(key)


def reset_option(key):
    """Restore the default value of the option ``key``."""
    _check_key(key)
    _options[key] = _DEFAULTS[key]
    _changed(key)


def on_change(key, listener):
    """Call ``listener()`` after each time the option ``key`` is set or reset (the memory
    budget is checked again at once, for every window)."""
    _check_key(key)
    listeners = _listeners.setdefault(key, [])
    if listener not in listeners:
        listeners.append(listener)


def _changed(key):
    # The option holds its new value whatever a listener does: a listener that fails is
    # logged, and the others still run.
    for listener in list(_listeners.get(key, ())):
        try:
            listener()
        except Exception as error:  # noqa: BLE001
            # Straight to the error log's logger (as zandoro.helper.utils.log_error writes
            # it): the options import nothing of the package above them.
            logging.getLogger("zandoro.journaler").error("%s %s %s", "config", key,
                                                         "a listener of the option failed", exc_info=error)
