"""Options of zandoro, read by name with ``get_option``.

The flags below remember the user's choices for the life of the kernel; none of
them causes any network access.
"""

from __future__ import annotations

SHOW_ZANDORO_UI = True
SHOW_NEW_VERSION_NOTIFICATION = False

_DEFAULTS = {
    "global.undo_levels": 10,
    "global.show_live_code_export": True,
    "global.random_seed": 42,
    "plotly.row_limit": 10_000,
}
_options = dict(_DEFAULTS)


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


def reset_option(key):
    """Restore the default value of the option ``key``."""
    _check_key(key)
    _options[key] = _DEFAULTS[key]
