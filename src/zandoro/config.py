"""Options of zandoro, read by name with ``get_option``.

The flags below remember the user's choices for the life of the kernel; none of
them causes any network access.
"""

from __future__ import annotations

import os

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


def _check_key(key):
    if key not in _options:
        raise KeyError(f"Unknown option {key!r}. Valid options are: {', '.join(sorted(_options))}")


def get_option(key):
    """Return the value of the option ``key``."""
    _check_key(key)
    return _options[key]


def set_option(key, value):
    """Set the option ``key`` to ``value``."""
    _check_key(key)
    _options[key] = value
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
            from zandoro.helper.utils import log_error

            log_error("config", key, "a listener of the option failed", error=error)
