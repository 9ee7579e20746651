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
  the frame the cell starts from:

  - the window's starting frame, while the name holds what the window bound
    there;
  - the frame the cell started from on its last run, while the name holds
    what the cell bound on that run;
  - otherwise the frame the name holds: one the user bound on purpose is never
    overridden (the cell runs on it, and later runs start again from it), and
    in a new kernel (after a restart the id names no window) the frame the
    loading code made is where the first run and every later one start.

  Running on a copy, the cell's assignments in place never reach the frame it
  starts from.

A cell without the comment line (the user removed it or wrote above it) is a
plain cell.  The browser stops writing into an export cell whose text the user
changed; such a cell keeps its comment line, so it still starts from the
window's starting frame.
"""

from __future__ import annotations

import re
import secrets
import threading
import weakref

# "# zandoro export <id> of the window above: ..." on the first line of the cell.
_MARKER = re.compile(r"#\s*zandoro export (?P<id>[0-9a-f]{6,32})\b(?:.*?\bstarts again from (?P<name>[^\W\d]\w*) )?")

_lock = threading.Lock()
_windows = weakref.WeakValueDictionary()  # export id -> data-frame manager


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
    """A copy-on-write shallow copy of a frame (no data copied); None for anything else."""
    copy = getattr(frame, "copy", None)
    if frame is None or not callable(copy):
        return None
    try:
        return copy(deep=False)
    except TypeError:
        return None


class ExportCellGuard:
    """The ``pre_run_cell``/``post_run_cell`` callbacks of one IPython shell."""

    def __init__(self, shell):
        self.shell = shell
        self._cells = {}  # export id -> {"start": frame to start from, "bound": what the last run left}
        self._running = None  # (export id, name) of the export cell that runs now

    def before(self, info):
        self._running = None
        parsed = parse_marker(getattr(info, "raw_cell", None) or "")
        if parsed is None or parsed[1] is None:
            return
        cell_id, name = parsed
        namespace = self.shell.user_ns
        held = namespace.get(name)
        state = self._cells.setdefault(cell_id, {})
        window = _windows.get(cell_id)
        bound_by_window = None if window is None else window._namespace_bindings.get(name)
        if held is None:
            state.pop("start", None)
        elif bound_by_window is not None and window._original_df_name == name and held is bound_by_window[1]:
            # What the window bound there: the cell starts from the window's starting frame.
            state["start"] = window._original_df
        elif not ("bound" in state and held is state["bound"] and state.get("start") is not None):
            # A frame the user bound (or the cell's first run in this kernel): the
            # cell starts from it, now and while the name holds what the cell bound.
            state["start"] = _shallow(held)
        start = _shallow(state.get("start"))
        if start is not None:
            # The cell works on a copy: its assignments in place never reach the
            # frame it starts from.
            namespace[name] = start
        self._running = (cell_id, name)

    def after(self, _result=None):
        running, self._running = self._running, None
        if running is None:
            return
        cell_id, name = running
        self._cells.setdefault(cell_id, {})["bound"] = self.shell.user_ns.get(name)


def install(shell=None):
    """Register the guard with ``shell`` (the running IPython shell by default) once;
    returns the guard, or None outside IPython."""
    if shell is None:
        try:
            from IPython import get_ipython
        except ImportError:  # pragma: no cover - IPython is a dependency
            return None
        shell = get_ipython()
        if shell is None:
            return None
    for callback in shell.events.callbacks.get("pre_run_cell", []):
        guard = getattr(callback, "__self__", None)
        if isinstance(guard, ExportCellGuard):
            return guard
    guard = ExportCellGuard(shell)
    shell.events.register("pre_run_cell", guard.before)
    shell.events.register("post_run_cell", guard.after)
    return guard
