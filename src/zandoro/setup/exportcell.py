"""The export cell: the notebook cell below a window that holds the window's code.

The browser writes the code of a window's history into the cell below the
window (the live code export).  That cell must give the window's current frame
however often it runs.  A window loaded from a file starts its code with the
loading code, so each run reads its input again.  A window on a displayed frame
starts from a frame that only the notebook has; its code reads that name
(``df = df.head(3)``), and after one run the name holds the result.  Two things
make such a cell safe to run again:

- its first line is a comment that says what the cell is and carries the
  window's export id and the starting frame's name (``marker_line``);
- the kernel recognises the cell by that line when it runs (an IPython
  ``pre_run_cell`` callback, ``install``) and, before its code runs, binds the
  starting frame's name to a copy-on-write shallow copy (no data copied) of
  the frame the cell starts from.

What a cell starts from, in this order:

- while the name holds what the cell's own last run left there: the frame that
  run started from;
- a frame the user bound under the name with their own code: that frame (one
  the user bound on purpose is never overridden);
- otherwise (the name holds what a window or an export cell bound there, the
  very frame the window was displayed from, changed in place or not, or
  nothing at all) the frame the window was displayed from, as the display took
  it: its own window's while that window is open; once it is gone (closed, or
  the kernel restarted), the newest open window that a cell other than an
  export cell displayed on that name in this kernel (after Run All, the display
  above the cell);
- with none of these, the frame the name holds.

Running on a copy, the cell's assignments in place never reach the frame it
starts from.  The check acts on data frames only: anything else under the name
is left alone.

What the check keeps is weak: the windows and the frames of displays are held
through weak references, so a closed window's frames go with it; what a cell's
last run started from is dropped as soon as the name no longer holds that run's
result.

A cell without the comment line (the user removed it or wrote above it) is a
plain cell.  The browser writes only into the export cell its window wrote; a
cell the user changed, or one an earlier window wrote (in this kernel or before
a restart), stays as it is, and keeps its comment line, so it still starts from
the frame its window was displayed from.
"""

from __future__ import annotations

import re
import secrets
import threading
import weakref

import pandas as pd

# "# zandoro export <id> of the window above: ..." on the first line of the cell.
_MARKER = re.compile(r"#\s*zandoro export (?P<id>[0-9a-f]{6,32})\b(?:.*?\bstarts again from (?P<name>[^\W\d]\w*) )?")

_lock = threading.Lock()
_windows = weakref.WeakValueDictionary()  # export id -> data-frame manager
_MISSING = object()


def export_id(framekeeper):
    """The export id of a data-frame manager, made on first use."""
    with _lock:
        found = framekeeper.__dict__.get("_export_id")
        if found is None:
            found = secrets.token_hex(5)
            framekeeper._export_id = found
            _windows[found] = framekeeper
        return found


def marker_line(framekeeper):
    """The first line of the manager's export cell: a comment that says what the cell is."""
    head = f"# zandoro export {export_id(framekeeper)} of the window above:"
    if framekeeper._setup_code:
        return f"{head} its code loads the data again on each run"
    return f"{head} each run starts again from {framekeeper._original_df_name} as the window got it"


def parse_marker(cell_text):
    """(export id, starting frame's name or None) of a cell whose first line is the marker, else None."""
    first = cell_text.lstrip("\r\n").split("\n", 1)[0]
    match = _MARKER.match(first.strip())
    if match is None:
        return None
    return match.group("id"), match.group("name")


def _shallow(frame):
    """A copy-on-write shallow copy of a data frame (no data copied); None for anything else."""
    if not isinstance(frame, pd.DataFrame):
        return None
    return frame.copy(deep=False)


def _weak(obj):
    """A weak reference to ``obj``, or None."""
    if obj is None:
        return None
    try:
        return weakref.ref(obj)
    except TypeError:
        return None


def _deref(ref):
    return None if ref is None else ref()


def _is_gone(framekeeper):
    """Whether a window is gone: its manager was freed, or the grid of its main window
    (which carries its code to the cell) was closed with the window."""
    if framekeeper is None:
        return True
    from zandoro.helper.closing import is_closed

    return is_closed(getattr(getattr(framekeeper, "wrangler", None), "grid", None))


class _Shown:
    """One window on a frame: the object shown, the name it was shown under, and the
    window's starting frame (the display's copy until the window is built)."""

    __slots__ = ("name", "source", "start", "window", "plain")

    def __init__(self, name, source, start, plain):
        self.name = name
        self.source = _weak(source)  # what the cell showed, changed in place or not
        self.start = _weak(start)  # the frame as the display took it, until the window is there
        self.window = None  # the window's data-frame manager, once built
        self.plain = plain  # shown by a cell other than an export cell

    def starting_frame(self):
        """The window's starting frame, or None once the window is gone."""
        if self.window is None:
            return _deref(self.start)
        framekeeper = self.window()
        if _is_gone(framekeeper):
            return None
        return framekeeper._original_df

    def framekeeper(self):
        return _deref(self.window)


class ExportCellGuard:
    """The ``pre_run_cell``/``post_run_cell`` callbacks of one IPython shell."""

    def __init__(self, shell):
        self.shell = shell
        # export id -> {"name", "start": the frame the cell's last run started from,
        # "bound": what that run left under the name}; dropped once the name holds
        # something else
        self._cells = {}
        self._shown = []  # the windows shown in this kernel, oldest first
        self._shown_lock = threading.Lock()
        self._running = None  # (export id, name, start) of the export cell that runs now
        self._in_export_cell = False

    # ---------------------------------------------------------------- windows shown

    def displayed(self, source, start, name):
        """A cell displayed ``source`` under ``name``; ``start`` is the display's copy
        of it, from which its window is built."""
        with self._shown_lock:
            self._prune_shown()
            self._shown.append(_Shown(name, source, start, plain=not self._in_export_cell))

    def window_shown(self, framekeeper, shown_frame):
        """The window of ``framekeeper`` was built on ``shown_frame``: the copy a display
        took, or a frame handed to it directly."""
        with self._shown_lock:
            for record in reversed(self._shown):
                if record.window is None and _deref(record.start) is shown_frame:
                    break
            else:
                record = _Shown(framekeeper._original_df_name, shown_frame, None, plain=False)
                self._shown.append(record)
            record.name = framekeeper._original_df_name
            record.window = weakref.ref(framekeeper)
            record.start = None

    def _prune_shown(self):
        self._shown = [record for record in self._shown
                       if (record.window is None and _deref(record.start) is not None)
                       or (record.window is not None and record.window() is not None)]

    def _record_of(self, framekeeper):
        with self._shown_lock:
            return next((record for record in self._shown if record.framekeeper() is framekeeper), None)

    def _newest_display(self, name):
        """The newest open window a cell other than an export cell displayed on ``name``,
        with its starting frame."""
        with self._shown_lock:
            self._prune_shown()
            for record in reversed(self._shown):
                if record.plain and record.name == name:
                    frame = record.starting_frame()
                    if frame is not None:
                        return record, frame
        return None, None

    # ---------------------------------------------------------------- the check

    def _bound_by_zandoro(self, held, name, shown):
        """Whether ``held`` under ``name`` is not the user's own choice: the frame the
        window was shown from, what a window bound there, or what an export cell left."""
        if shown is not None and _deref(shown.source) is held:
            return True
        for framekeeper in list(_windows.values()):
            bound = getattr(framekeeper, "_namespace_bindings", {}).get(name)
            if bound is not None and bound[1] is held:
                return True
        return any(state["name"] == name and state["bound"] is held for state in self._cells.values())

    def before(self, info):
        self._running = None
        parsed = parse_marker(getattr(info, "raw_cell", None) or "")
        self._in_export_cell = parsed is not None
        if parsed is None or parsed[1] is None:
            return
        cell_id, name = parsed
        namespace = self.shell.user_ns
        held = namespace.get(name, _MISSING)
        if held is not _MISSING and not isinstance(held, pd.DataFrame):
            return  # not a data frame: the cell runs on it as it is
        own = _windows.get(cell_id)
        if own is not None and (own._original_df_name != name or _is_gone(own)):
            own = None
        if own is not None:
            shown, window_start = self._record_of(own), own._original_df
        else:
            shown, window_start = self._newest_display(name)
        state = self._cells.get(cell_id)
        if state is not None and state["name"] == name and held is state["bound"]:
            start = state["start"]  # its own result: it starts again from where it did
        elif held is not _MISSING and not self._bound_by_zandoro(held, name, shown):
            start = held  # a frame the user bound: the cell runs on it
        elif window_start is not None:
            start = window_start
        else:
            start = None if held is _MISSING else held
        copy = _shallow(start)
        if copy is not None:
            # The cell works on a copy: its assignments in place never reach the
            # frame it starts from.
            namespace[name] = copy
        self._running = (cell_id, name, start if copy is not None else None)

    def after(self, _result=None):
        running, self._running = self._running, None
        self._in_export_cell = False
        namespace = self.shell.user_ns
        if running is not None:
            cell_id, name, start = running
            self._cells[cell_id] = {"name": name, "start": start, "bound": namespace.get(name, _MISSING)}
        # What a run started from counts only while the name holds that run's result.
        for cell_id, state in list(self._cells.items()):
            if state["bound"] is _MISSING or namespace.get(state["name"], _MISSING) is not state["bound"]:
                del self._cells[cell_id]


def _running_shell():
    """The running IPython shell, or None."""
    try:
        from IPython import get_ipython
    except ImportError:  # pragma: no cover - IPython is a dependency
        return None
    return get_ipython()


def _guard_of(shell):
    """The guard registered with ``shell``, or None."""
    for callback in shell.events.callbacks.get("pre_run_cell", []):
        guard = getattr(callback, "__self__", None)
        if isinstance(guard, ExportCellGuard):
            return guard
    return None


def _guard():
    """The guard of the running IPython shell, or None."""
    shell = _running_shell()
    return None if shell is None else _guard_of(shell)


def displayed(source, start, name):
    """The display hook showed ``source`` under ``name`` (None: no name); ``start`` is
    the copy it took, from which the window is built."""
    guard = _guard()
    if guard is not None:
        guard.displayed(source, start, name)


def window_shown(framekeeper, shown_frame):
    """A window was built on ``shown_frame`` (a display's copy, or a frame handed over)."""
    export_id(framekeeper)
    guard = _guard()
    if guard is not None:
        guard.window_shown(framekeeper, shown_frame)


def install(shell=None):
    """Register the guard with ``shell`` (the running IPython shell by default) once;
    returns the guard, or None outside IPython."""
    if shell is None:
        shell = _running_shell()
        if shell is None:
            return None
    guard = _guard_of(shell)
    if guard is not None:
        return guard
    guard = ExportCellGuard(shell)
    shell.events.register("pre_run_cell", guard.before)
    shell.events.register("post_run_cell", guard.after)
    return guard
