"""Small helpers used across zandoro: code placeholders, notifications, logging, deferral."""

from __future__ import annotations

import ast
import collections
import functools
import io
import logging
import re
import threading
import time
import tokenize

import ipywidgets as widgets

from zandoro import _background

# Placeholders for the input and the result frame in generated code.  They are
# identifiers (the code runs with them bound), neither contains the other, and
# they are unlikely to occur in user code.
DF_OLD = "zdo_df_old_9f3c1e"
DF_NEW = "zdo_df_new_9f3c1e"

# Where the code cannot be read as Python: a placeholder standing as a word of its own.
_PLACEHOLDER_WORDS = re.compile(rf"(?<!\w)(?:{DF_OLD}|{DF_NEW})(?!\w)")


def _name_spans(code, wanted):
    """(start, end, name) of every name token of ``code`` that is in ``wanted``;
    None when the code cannot be tokenized."""
    line_starts = [0]
    for line in io.StringIO(code).readlines():
        line_starts.append(line_starts[-1] + len(line))
    spans = []
    try:
        for token in tokenize.generate_tokens(io.StringIO(code).readline):
            if token.type == tokenize.NAME and token.string in wanted:
                (row, column), (end_row, end_column) = token.start, token.end
                spans.append((line_starts[row - 1] + column, line_starts[end_row - 1] + end_column, token.string))
    except (tokenize.TokenError, SyntaxError, IndentationError):
        return None
    return spans


# How many pieces of code the readers below remember: the code of a history is
# assembled again after every step, from the same pieces and one new one.
_REMEMBERED_PIECES = 4096


def replace_code_placeholder(code, old_df_name=None, new_df_name=None):
    """Put the real frame names in place of the placeholders.

    Only the placeholders that stand as names in the code are replaced: the same
    text inside a string literal (a filter on that text, a column of that name)
    or a comment stays as it is.  A placeholder whose name is not given stays as
    it is.  Both are replaced in one pass, so a name that happens to contain the
    other placeholder is safe.
    """
    try:
        return _remembered_replacement(code, old_df_name, new_df_name)
    except TypeError:  # an argument that cannot be remembered (or no text): worked out anew
        return _replace_code_placeholder(code, old_df_name, new_df_name)


def _replace_code_placeholder(code, old_df_name, new_df_name):
    names = {DF_OLD: old_df_name, DF_NEW: new_df_name}
    wanted = {placeholder for placeholder, name in names.items() if name is not None}
    if not wanted or not any(placeholder in code for placeholder in wanted):
        return code
    spans = _name_spans(code, wanted)
    if spans is None:
        # Not Python as a whole (a fragment): words that are exactly a placeholder.
        def name_of(match):
            name = names[match.group(0)]
            return match.group(0) if name is None else str(name)

        return _PLACEHOLDER_WORDS.sub(name_of, code)
    pieces, done = [], 0
    for start, end, placeholder in spans:
        pieces.append(code[done:start])
        pieces.append(str(names[placeholder]))
        done = end
    pieces.append(code[done:])
    return "".join(pieces)


_remembered_replacement = functools.lru_cache(maxsize=_REMEMBERED_PIECES, typed=True)(_replace_code_placeholder)


# The modules that the code of steps and loaders uses under their usual short
# names (the names the steps run with), in the order their imports are written.
# Python's own datetime and decimal are there for values typed as dates and exact numbers
# (``datetime.date(2021, 1, 5)``, ``decimal.Decimal('3.30')`` or ``Decimal('3.30')``, as
# Python writes a Decimal).
CODE_MODULES = {"pd": "import pandas as pd", "np": "import numpy as np", "pa": "import pyarrow as pa",
                "zdo": "import zandoro as zdo", "datetime": "import datetime", "decimal": "import decimal",
                "Decimal": "from decimal import Decimal"}


def code_with_imports(code, frame_names=()):
    """``code`` headed by the imports it needs, so that it runs on its own.

    A module of ``CODE_MODULES`` is imported when the code reads its short name,
    once, and not when the code imports that name itself or a frame of the code
    bears it (``frame_names``).  Such imports that open the code (a loader's code
    begins with ``import pandas as pd``) join the head, in the head's order.
    Code that is not valid Python comes back as it is.
    """
    if not code:
        return code
    names = _names_of(code)
    if names is None:
        return code
    imported, read, _future = names
    return _headed(code, imported, read, frame_names)


def joined_code_with_imports(pieces, frame_names=(), memory=None):
    """``code_with_imports("".join(pieces), frame_names)`` for code made of pieces
    that each end a line (the setup code, the code of each step, ...).  Each piece
    is read on its own and remembered, and so are the names the pieces of the last
    call gave together: the code of a long history, assembled again after every step
    from the pieces before and a new one, costs a reading of its new piece only.
    ``memory``, a list its caller keeps for one code (a window's history), holds what
    the calls for that code remembered; without it, the calls share one memory.
    Code with a piece that is no valid Python on its own is read as a whole."""
    code = "".join(pieces)
    if not code:
        return code
    pieces = list(pieces)
    last = len(pieces) - 1
    if memory is None:
        memory = _last_joined
    remembered, totals = memory if memory else ([], [])
    # The pieces before the last one that the last call read too (a history changes at
    # its end), and the names they gave together.
    kept = min(len(remembered), last)
    if remembered[:kept] != pieces[:kept]:
        kept = next(position for position, (old, new) in enumerate(zip(remembered, pieces)) if old != new)
    totals = totals[:kept]
    imported, read = totals[-1] if totals else (frozenset(), frozenset())
    for position in range(kept, last + 1):
        piece = pieces[position]
        if position < last and piece and not piece.endswith("\n"):
            return code_with_imports(code, frame_names)
        try:
            names = _remembered_names(piece)
        except TypeError:  # no text
            names = None
        # A future import is valid only at the head of the whole code.
        if names is None or names[2] and position:
            return code_with_imports(code, frame_names)
        if not names[0] <= imported:
            imported |= names[0]
        if not names[1] <= read:
            read |= names[1]
        if position < last:
            totals.append((imported, read))
    memory[:] = [pieces[:last], totals]
    return _headed(code, imported, read, frame_names)


# What the calls of joined_code_with_imports without a memory of their own remember:
# the pieces but the last of the latest call and, for each, the names imported and
# read by it and the pieces before it.
_last_joined = [[], []]


def _names_of(code):
    """(names imported at the top level, names read, whether it imports from __future__)
    of ``code``; None when it is no valid Python."""
    try:
        tree = ast.parse(code)
    except (SyntaxError, ValueError):
        return None
    imported = set()
    future = False
    for node in tree.body:
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            imported.update((alias.asname or alias.name).split(".")[0] for alias in node.names)
            future = future or isinstance(node, ast.ImportFrom) and node.module == "__future__"
    read = {node.id for node in ast.walk(tree) if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load)}
    return frozenset(imported), frozenset(read), future


_remembered_names = functools.lru_cache(maxsize=_REMEMBERED_PIECES)(_names_of)


def _headed(code, imported, read, frame_names):
    """``code`` headed by the imports of ``CODE_MODULES`` that it reads and does not import."""
    # The lines of such imports that open the code; the rest is left as it is.
    modules = CODE_MODULES.values()
    opening, rest = [], 0
    while rest is not None:
        end = code.find("\n", rest)
        line = code[rest:] if end < 0 else code[rest:end]
        if line not in modules:
            break
        opening.append(line)
        rest = None if end < 0 else end + 1
    # Only the few module names are looked up among the frame names (a long history has many).
    head = [line for name, line in CODE_MODULES.items()
            if line in opening or (name in read and name not in imported and name not in frame_names)]
    if head == opening:
        return code
    return "\n".join(head + ([] if rest is None else [code[rest:]]))


# ---------------------------------------------------------------- widgets

_NOTIFICATION_TYPES = ("error", "warning", "info")


def notification(message, type="error", **kwargs):
    """An HTML box of the type "error", "warning" or "info"; ``message`` is HTML."""
    if type not in _NOTIFICATION_TYPES:
        raise ValueError(f"type has to be one of {list(_NOTIFICATION_TYPES)}")
    classes = [*kwargs.pop("_dom_classes", ()), "zandoro-notification-box"]
    return widgets.HTML(f'<div class="zandoro-notification zandoro-notification-{type}">{message}</div>',
                        _dom_classes=classes, **kwargs)


def collapsible_notification(title, html, type="error"):
    """A notification whose HTML body opens and closes under its title."""
    return notification(f"<details><summary>{title}</summary>{html}</details>", type=type)


_VSPACE_HEIGHTS = {"xxs": 2, "xs": 4, "sm": 8, "md": 12, "lg": 16, "xl": 24, "xxl": 32, "xxxl": 48}


def VSpace(size="md"):
    """A vertical spacer of a named size ("xxs" to "xxxl")."""
    if size not in _VSPACE_HEIGHTS:
        raise ValueError(f"size has to be one of {list(_VSPACE_HEIGHTS)}")
    return widgets.Box(layout=widgets.Layout(height=f"{_VSPACE_HEIGHTS[size]}px"), _dom_classes=[f"zandoro-vspace-{size}"])


def return_styled_df_as_widget(styler):
    """A widget that shows a pandas styled table (in the look the style sheet
    gives "zandoro-styled-table")."""
    return widgets.HTML(styler.to_html(), _dom_classes=["zandoro-styled-table"])


# The close and back buttons of window headers.  They come from the widget
# package on first use, so that widget modules can import this module without
# an import loop.
_HEADER_BUTTONS = ("CloseButton", "BackButton")


def __getattr__(name):
    if name in _HEADER_BUTTONS:
        from zandoro.widgets import iconkey

        button = getattr(iconkey, name)
        globals()[name] = button
        return button
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# ---------------------------------------------------------------- values

def list_to_string(items, quoted=False):
    """One text naming the items, separated by commas; ``quoted`` writes each as a Python literal."""
    return ", ".join(repr(item) if quoted else str(item) for item in items)


def safe_cast(value, type_, default=None):
    """``type_(value)``, or ``default`` when the value cannot be converted."""
    try:
        return type_(value)
    except (ValueError, TypeError):
        return default


def exec_code(code, symbols=None, result_name=None):
    """Run ``code`` in a copy of ``symbols`` (with ``pd`` and ``np`` available) and
    return the object bound under ``result_name`` afterwards (None without a name).
    Errors of the code propagate to the caller."""
    import numpy as np
    import pandas as pd

    scope = dict(symbols or {})
    scope.setdefault("pd", pd)
    scope.setdefault("np", np)
    exec(code, scope)  # noqa: S102 - running the generated step is the job
    if result_name is None:
        return None
    return scope[result_name]


# ---------------------------------------------------------------- deferral

def execute_async_after_10ms(function, *args):
    """Call ``function(*args)`` on a timer thread 10 ms from now; a failure is logged, not dropped.
    Once called, the timer holds neither: a thread that ended may be kept a while longer
    (the kernel's output machinery keeps the threads that printed until it sweeps them),
    and what the call worked on (a window's history) goes as soon as nothing else holds it."""

    def run():
        nonlocal function, args
        try:
            function(*args)
        except Exception as error:  # noqa: BLE001 - reported through the error log
            log_error("execute_async_after_10ms", getattr(function, "__qualname__", repr(function)),
                      "deferred call failed", error=error)
        finally:
            function = args = None

    timer = threading.Timer(0.01, _background.as_started_here(run))
    timer.daemon = True
    _background.register(timer)
    timer.start()
    return timer


# ---------------------------------------------------------------- logs

# The usage log is local: a bounded record of recent actions, kept in memory and
# passed to the standard logging at debug level.  Nothing leaves the machine.
USAGE_LOG = collections.deque(maxlen=1000)
_usage_logger = logging.getLogger("zandoro.usage")
_error_logger = logging.getLogger("zandoro.journaler")


def _record(kind, category, view, action, details=None):
    try:
        view_name = view if isinstance(view, str) else type(view).__name__
        USAGE_LOG.append((time.time(), kind, str(category), view_name, str(action), dict(details or {})))
        _usage_logger.debug("%s %s %s %s %s", kind, category, view_name, action, details or "")
    except Exception:  # noqa: BLE001 - logging never breaks the caller
        pass


def log_action(category, view, action, **details):
    """Record a user action in the usage log, with optional details (``function_hint=...``)."""
    _record("action", category, view, action, details)


def log_jupyter_action(category, view, action):
    """Record an action of the notebook integration in the usage log."""
    _record("jupyter", category, view, action)


def log_view(category, view, action):
    """Record the use of a view in the usage log."""
    _record("view", category, view, action)


def log_error(category, view, message, error=None):
    """Write an error to the error log ("zandoro.journaler"); never raises."""
    try:
        view_name = view if isinstance(view, str) else type(view).__name__
        _error_logger.error("%s %s %s", category, view_name, message, exc_info=error)
    except Exception:  # noqa: BLE001 - logging never breaks the caller
        pass
