"""The export cell: the notebook cell below a window that holds the window's code.

The browser writes the code of a window's history into an export cell below the
window (the live code export).  That cell must give the window's frame however
often it runs, in the session and after Restart & Run All.  A window loaded from
a file starts its code with the loading code, so each run reads its input again.
A window on a displayed frame starts from a frame that only the notebook has;
its code reads that name (``df = df.head(3)``), and after one run the name holds
the result.

Every window knows where its frame came from, its origin, decided when the frame
is displayed (the window itself is built a moment later on a timer, when later
cells may have run already).  An origin names one cell:

- the display: the notebook cell that displayed the frame and the display's
  place in that cell's output (first, second ... display of that run), written
  as ``d:<key of the cell>/<place>~<key of the cell's text>``; or
- an export cell's result, ``e:<export id>@<key of the cell>~<key of its text>``:
  the displayed frame is the very object that export cell's last run left, and
  unchanged since (its own output window, or a later cell showing that result).
  A frame changed in place after that run is no longer the cell's result: its
  origin is the display.  Two cells may carry one export id (a cell the user
  edited keeps its marker line while the window writes a new one; a duplicate
  copies it): each cell's result is its own.

The key of a cell is made from the id the notebook sends with each run.  An
origin is found exactly or not at all, never guessed: by the cell's id wherever it
stands, and without ids (or with ids known to be new) by what the page records in
the export cell's first line when it writes it, the key of the export cell's own id
and, for a display, what tells the window's cell apart from other cells with its
text (its place among them, and the cells from the notebook's top down to the last of
them).  A cell that runs its body as a cell (``%%capture``) is one run here, as the
notebook shows one cell.  The runs of cells this kernel remembers and the lookup among
them are ``zandoro.setup.origins``.

The check is installed when the package is imported, most often by the cell that
imports it and shows the frame: it reads that run (its text, its notebook) as it
joins it, and what ran before it from the shell's input history.

The export cell's first line is a comment (``marker_line``) that says what the
cell is and carries the window's export id, the origin and the starting frame's
name, so that a new kernel finds the origin too.  The kernel recognises the cell
by that line when it runs (an IPython ``pre_run_cell`` callback, ``install``)
and, before its code runs, binds the starting frame's name to a copy-on-write
shallow copy (no data copied) of the frame the cell starts from, in this order:

- while the cell's result name holds what its own last run left there: the
  frame that run started from (running it twice changes nothing, and a run that
  said it could not find its window's frame says so again);
- while its own window is open: that window's frame as displayed;
- its origin in this kernel: the origin export cell's latest result, or the
  frame the origin display last showed (a result only when that run found its own
  window's frame: one that ran on what its name held, saying so, is not the frame this
  window showed, and this cell says so too, naming that cell);
- otherwise what the name holds, and the cell says in one line of output that
  it could not find where its window's frame came from, and why.

A frame bound under the name by other code does not change this: the cell gives
its window's frame (to run the steps on another frame, edit the cell).  When the
code does not assign the starting frame's name and its result has another name, or
it ends with no name (code of the user's own under the cell's first line) and did
not change the frame, the name is put back as it was after the run.  Running on a copy, the cell's assignments in place never reach
the frame it starts from.  The check acts on data frames only: anything else
under the name is left alone.

Cells written before windows carried an origin (their comment says "starts again
from") keep their rules: a frame the user bound under the name wins; else the
window's frame while it is open, else the newest window a plain cell displayed
on that name.

Two notebooks on one kernel (a file and its copy, with the same cell ids) never
meet: what the kernel keeps of a cell is kept under the cell's notebook, as the
page names it with each run, and an origin is looked for among the runs of the
notebook that runs the export cell.  The origin written into the marker names the
cell alone, so that it holds in the notebook's copy and after a rename (which the
page reports: what is kept moves to the new path, ``closing.current_notebook``).
A client that names no notebook (nbclient, a console) runs as one notebook of its
own.  A page lists its notebook's cell ids when it opens the notebook, or finds
cells it listed gone: the cells that listing says are gone (``closing.on_cells_gone``)
close their windows and what the kernel keeps of them goes, and a window of theirs
is no export cell's own window any more; the cells of a file opened again with
other ids are met by the page's records, as above.  Request metadata the
check cannot use (an id that is no text, a path that is no UTF-8) never stops a
cell: an id that is no text counts as none, and a text is hashed as it is.

What the check keeps is small: the windows and the frames of displays are held
through weak references, so a closed window's frames go with it; what a cell's
last run started from is dropped as soon as the name no longer holds that run's
result (it is counted in the kernel's memory budget while it is kept, ``kept_starts``,
also once the window whose frame it was closed); of each export cell's latest result a shallow copy is kept while the
cell is still that export cell (``kept_results``, counted in the kernel's memory
budget, with which it is registered): it goes when the cell runs other code or is
deleted.  IPython's output cache (``Out[n]``, ``_n``) keeps the
result of an export cell's latest run only: an earlier run's entries go when the
cell runs again.  A window on an expression binds its frame under a
free name (``YOUR_DF``, else ``YOUR_DF_2`` ...) until the window is gone: a name
is free when it is unbound, or holds what an earlier run of the same cell bound
there; what the user bound, an export cell's result or a window's frame is kept.

The windows are built on a timer thread while cells run on the main thread:
every map both read is read and written under its lock.

What crosses to the page: the display hook (zandoro.setup.shellshow) records each
window's origin, naming the one cell by its id and its text.  The browser
(frontend/src/liveexport.ts, frontend/src/cellkeys.ts) writes the window's code into
the cell below the window and, into its first line, the key of that cell's own id and
the place of the window's cell among the cells with its text above it, with a check of
the cells around them; these keys are the kernel's keys, made in the page.  An origin
without ids (or with new ids) is checked against the runs since the notebook's run from
the top began or, from a page, against the cell the page names for it now, or not found
at all (the cell's one line of notice); a display's code run again under other ids or
none is no longer the old window's (zandoro.setup.origins).  Each export message
carries the number of the kernel's last change (``revision``, made and sent under the
manager's lock, zandoro.framekeeper), and the browser writes one only when it is
newer than the one it wrote last for that window.  A page the server dropped messages
to asks each window's grid for its current export (``send_live_code_export``) once the
kernel is idle again, and writes it only when it missed that change.
"""

from __future__ import annotations

import ast
import re
import secrets
import sys
import threading
import weakref
from typing import NamedTuple

import numpy as np
import pandas as pd

from zandoro.arrow import memo as arrow_memo
from zandoro.helper import framesize
from zandoro.helper.closing import (cell_id_of, current_cell_id, current_notebook, current_request, hear_requests,
                                    on_cells_gone, on_notebook_moved, same_notebook)
from zandoro.setup.origins import (LOG_SIZE, MISSING, ORIGIN_TEXT, WHY, Asking, Lookup, Result, RunLog, cell_key,
                                   text_key)

try:
    # Asked at every check of the memory budget (what the export cells keep): looked up once.
    from IPython import get_ipython as _get_ipython
except ImportError:  # pragma: no cover - IPython is a dependency
    _get_ipython = None

_KEY = r"[0-9a-f]{6,32}"
# "# zandoro export <id>[/<own>] [<origin>] of the window above: ..." on the first line of
# the cell; "/<own>" is the key of the cell's own id, as the page writes it.
_MARKER = re.compile(
    rf"#\s*zandoro export (?P<id>{_KEY})(?:/(?P<own>{_KEY}))?\b"
    rf"(?: \[(?P<origin>{ORIGIN_TEXT})\])?"
    r"(?:.*?\b(?:(?P<old>starts again)|made) from (?P<name>[^\W\d]\w*) )?"
)

# The name a window on an expression (``df.head(3)``) gives its frame, when it is free;
# else the first free one of YOUR_DF_2, YOUR_DF_3 ...
EXPRESSION_NAME = "YOUR_DF"

_NOT_FOUND = ("zandoro: this export cell could not find where its window's frame came from in this kernel "
              "({why}), so it runs on what {name} holds now.")
# What the page says, with an export cell's run request, of the cell its window's frame
# came from (frontend/src/notebookname.ts).
_ORIGIN_KEY = "zandoroOrigin"
# The notice of a cell whose origin is a display (the most common case).
NOT_FOUND = _NOT_FOUND.replace("{why}", WHY["d"])

_lock = threading.Lock()
_windows = weakref.WeakValueDictionary()  # export id -> data-frame manager
_MISSING = MISSING


class Marker(NamedTuple):
    """What the first line of an export cell says."""

    export_id: str
    name: str | None  # the starting frame's name; None for a loader's cell
    origin: str | None  # where the window's frame came from, when the window knew
    old: bool  # written before windows carried an origin
    own: str | None = None  # the key of the cell's own id, as the page wrote it


def export_id(framekeeper):
    """The export id of a data-frame manager, made on first use."""
    with _lock:
        found = framekeeper.__dict__.get("_export_id")
        if found is None:
            found = secrets.token_hex(5)
            framekeeper._export_id = found
            _windows[found] = framekeeper
        return found


def _window(cell_id):
    with _lock:
        return _windows.get(cell_id)


def _all_windows():
    with _lock:
        return list(_windows.values())


def marker_line(framekeeper):
    """The first line of the manager's export cell: a comment that says what the cell is."""
    head = f"# zandoro export {export_id(framekeeper)}"
    if framekeeper._setup_code:
        return f"{head} of the window above: its code loads the data again on each run"
    guard = _guard()
    origin = None if guard is None else guard.origin_of(framekeeper)
    if origin is not None:
        head = f"{head} [{origin}]"
    return (f"{head} of the window above: each run gives the window's frame, made from "
            f"{framekeeper._original_df_name} as the window got it")


def parse(cell_text):
    """The ``Marker`` of a cell whose first line is the marker, else None."""
    first = cell_text.lstrip("\r\n").split("\n", 1)[0]
    match = _MARKER.match(first.strip())
    if match is None:
        return None
    return Marker(match.group("id"), match.group("name"), match.group("origin"), match.group("old") is not None,
                  match.group("own"))


def parse_marker(cell_text):
    """(export id, starting frame's name or None) of a cell whose first line is the marker, else None."""
    marker = parse(cell_text)
    return None if marker is None else (marker.export_id, marker.name)


def _result_name(cell_text):
    """The name on the cell's last line (the code ends with its result's name), or None."""
    lines = [line.strip() for line in cell_text.splitlines() if line.strip()]
    if lines and lines[-1].isidentifier():
        return lines[-1]
    return None


def _shallow(frame):
    """A copy-on-write shallow copy of a data frame (no data copied); None for anything else."""
    if not isinstance(frame, pd.DataFrame):
        return None
    return frame.copy(deep=False)


def _unchanged(frame, kept):
    """Whether ``frame`` still holds what its shallow copy ``kept`` got: the same labels
    and the same column buffers (a change in place gives the frame a buffer of its own,
    copy on write).  Read from the frames' structure, never from their values."""
    if not (isinstance(frame, pd.DataFrame) and isinstance(kept, pd.DataFrame)):
        return False
    try:
        if not (frame.shape == kept.shape and frame.index.is_(kept.index) and frame.columns.is_(kept.columns)
                and frame.index.names == kept.index.names and frame.columns.names == kept.columns.names):
            return False
        blocks, kept_blocks = frame._mgr.blocks, kept._mgr.blocks
        return len(blocks) == len(kept_blocks) and all(
            block.refs is other.refs and block.dtype == other.dtype
            and np.array_equal(block.mgr_locs.as_array, other.mgr_locs.as_array)
            for block, other in zip(blocks, kept_blocks))
    except Exception:  # noqa: BLE001 - a frame that cannot be compared counts as changed
        return False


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
    """One window on a frame: the object shown, the name it was shown under, where it
    came from, and the window's starting frame (the display's copy until the window is
    built)."""

    __slots__ = ("name", "source", "start", "window", "plain", "key", "cell", "place", "text", "origin",
                 "bound", "notebook", "run")

    def __init__(self, name, source, start, plain, cell=None, place=None, text=None, notebook=None, run=None):
        self.name = name
        self.source = _weak(source)  # what the cell showed, changed in place or not
        self.start = _weak(start)  # the frame as the display took it, until the window is there
        self.window = None  # the window's data-frame manager, once built
        self.plain = plain  # shown by a cell other than an export cell
        self.cell, self.place, self.text = cell, place, text  # the display's cell, place and text
        # The display's place: "d:<cell>/<place>~<text>"; None for a window without a display.
        self.key = None if cell is None else f"d:{cell}/{place}~{text}"
        self.origin = self.key  # the display, or "e:..." for an export cell's result
        self.bound = None  # what the display bound under the free name of an expression
        self.notebook = notebook  # the key of the display's notebook (None: none named)
        self.run = run  # the number of the kernel's run that displayed it

    def starting_frame(self, window=None, start=None):
        """The window's starting frame, or None once the window is gone (``window`` and
        ``start``: the record's two fields as read together)."""
        if window is None and start is None:
            window, start = self.window, self.start
        if window is None:
            return _deref(start)
        framekeeper = window()
        if _is_gone(framekeeper):
            return None
        return framekeeper._original_df

    def framekeeper(self):
        return _deref(self.window)


class _Running(NamedTuple):
    """The export cell that runs now."""

    export_id: str
    name: str | None  # the starting frame's name (None: a loader's cell)
    result_name: str | None  # the name on the cell's last line (None: its last line is no name)
    start: object  # the frame the run starts from (None: nothing bound)
    copy: object  # the copy of it bound under the name
    held: object  # what the name held before
    own: str | None = None  # the key of the cell's own id that its first line carries
    why: str | None = None  # why it did not find where its window's frame came from (None: it found it)


class _LastRun(NamedTuple):
    """What an export cell's last run started from, and what it left under its result name."""

    name: str
    result_name: str
    start: object
    left: object
    why: str | None = None  # why it did not find where its window's frame came from (None: it found it)


class ExportCellGuard:
    """The ``pre_run_cell``/``post_run_cell`` callbacks of one IPython shell, and the
    display hook's record of the windows shown in it."""

    def __init__(self, shell):
        self.shell = shell
        self._lock = threading.Lock()  # the records below: the timer thread builds windows
        # (notebook, cell, export id) -> _LastRun, while the result name holds what it left
        self._cells = {}
        self._results = {}  # (notebook, cell, export id) -> Result of the cell's latest run, newest last
        self._shown = []  # the windows shown in this kernel, oldest first
        self._running = None  # the export cell that runs now (_Running)
        self._marker = None  # the marker of the cell that runs now
        self._pending = []  # the displays of the running export cell: their origin is known once it ran
        self._token = secrets.token_hex(4)  # tells this kernel's runs of nothing known from any other's
        self._runs = 0
        self._places = 0  # the displays of the running cell so far
        self._code = ""  # the running cell's text
        self._cell = None  # the key of the running cell (None until read)
        self._notebook = None  # the key of the running cell's notebook (None: none named)
        self._last_names = None  # the names its code shows a frame under, once read
        # (notebook, cell) -> (prompt number, weak reference to the result) of the
        # export cell's latest run whose result IPython's output cache took
        self._cached = {}
        # The runs of cells in this kernel, and the lookup of an origin among them and
        # among the windows and results recorded here.
        self._log = RunLog()
        self._lookup = Lookup(self._log, self._newest_frame, self._newest_results)
        self._export_ran = {}  # (notebook, cell, export id) -> the run of the export cell's latest run
        self._ran = None  # (notebook, cell, export id) of the running export cell
        # The cell the page found the running export cell's display origin in: the key of
        # its id, or None when the page could not tell; _MISSING when the page said nothing.
        self._page_origin = _MISSING
        self._since = 0  # the run of the running export cell's previous run (0: none)
        self._sent = None  # the key of the id the client sent with the running cell (None: none)
        # The code of the shell's method that runs every cell and tells it starts (see
        # _cells_running): a shell that runs cells without it has none inside another.
        from IPython.core.interactiveshell import InteractiveShell

        self._run_code = getattr(getattr(InteractiveShell, "run_cell_async", None), "__code__", None)
        on_notebook_moved(self._notebook_moved)
        on_cells_gone(self._cells_gone)

    def _notebook_moved(self, old, new):
        """The page of the notebook ``old`` reported it renamed to ``new``: what is kept
        of its cells is the renamed notebook's."""
        def moved(key):
            return (new, *key[1:]) if key[0] == old else key

        with self._lock:
            self._cells = {moved(key): run for key, run in self._cells.items()}
            self._cached = {moved(key): cached for key, cached in self._cached.items()}
            self._results = {moved(key): result._replace(notebook=new) if result.notebook == old else result
                             for key, result in self._results.items()}
            self._export_ran = {moved(key): run for key, run in self._export_ran.items()}
            self._log.moved(old, new)
            self._lookup.moved(old, new)
            for record in self._shown:
                if record.notebook == old:
                    record.notebook = new
            if self._notebook == old:
                self._notebook = new

    def _cells_gone(self, notebook, cell_ids):
        """The page of ``notebook`` listed its cells without the cells ``cell_ids``, which
        ran here under those ids: they are gone from it (the file was opened again with new
        ids, or read again), and what the kernel keeps of them goes."""
        gone = {cell_key(cell_id) for cell_id in cell_ids}
        self._log.gone(notebook, gone)
        if gone:
            self._release(gone, notebook=notebook)

    def joined(self):
        """Installed while a cell runs (the cell that imports the package and shows a
        frame, as most notebooks start): that run is read as its start would have been,
        its text and notebook, so that its displays are found again by their place too.
        Nothing is bound for it: its code runs already."""
        info = getattr(getattr(getattr(self.shell, "displayhook", None), "exec_result", None), "info", None)
        if info is None:
            return
        self._running, self._pending, self._marker = None, [], None
        code = getattr(info, "raw_cell", None)
        self._code = code if isinstance(code, str) else ""
        self._last_names = None
        self._notebook = current_notebook(self.shell)
        self._remember_history()
        self._runs += 1
        self._places = 0
        self._cell = None
        self._log_run(self._cell_id())

    def _remember_history(self):
        """The cells that ran before the check was installed, from the shell's input history
        (the running cell's text is its last entry): they count among the runs walked back."""
        history = getattr(getattr(self.shell, "history_manager", None), "input_hist_raw", None)
        if not isinstance(history, list):
            return
        earlier = history[1:]
        # (the history keeps a cell's text without the line ends it ends with)
        if earlier and isinstance(earlier[-1], str) and earlier[-1].rstrip("\n") == self._code.rstrip("\n"):
            earlier = earlier[:-1]
        for code in earlier[-LOG_SIZE:]:
            if isinstance(code, str):
                self._runs += 1
                self._log.ran(self._runs, self._notebook, None, code)

    def _log_run(self, cell_id):
        """The running cell ran as ``cell_id`` (None: the client sent no id)."""
        self._log.ran(self._runs, self._notebook, self._running_cell_key() if cell_id else None, self._code)

    # ---------------------------------------------------------------- windows shown

    def _cell_id(self):
        return current_cell_id(self.shell)

    def _running_cell_key(self):
        """The key of the running cell: of its id, else of its text."""
        if self._cell is None:
            cell_id = self._cell_id()
            if cell_id:
                self._cell = cell_key(cell_id)
            elif self._code.strip():
                self._cell = text_key(self._code)
            else:  # a display outside a cell's run
                self._cell = cell_key(f"{self._token} {self._runs}")
        return self._cell

    def _shown_names(self):
        """The names the running cell shows a frame under, in the order of its code: the
        arguments of its ``display(...)`` calls and its last expression (``b`` for a
        cell ``first = b = df`` then ``b``)."""
        if self._last_names is None:
            try:
                body = ast.parse(self.shell.transform_cell(self._code)).body
            except Exception:  # noqa: BLE001 - code that is no Python shows no name
                body = []
            found = []
            for node in ast.walk(ast.Module(body=body, type_ignores=[])):
                if (isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "display"):
                    found += [arg for arg in node.args if isinstance(arg, ast.Name)]
            if body and isinstance(body[-1], ast.Expr) and isinstance(body[-1].value, ast.Name):
                found.append(body[-1].value)
            found.sort(key=lambda node: (node.lineno, node.col_offset))
            self._last_names = [node.id for node in found]
        return self._last_names

    def _is_free(self, name):
        """Whether a window on an expression may bind ``name``: unbound, or holding what
        a window bound there that is gone or that this run replaces (an earlier run of
        the running cell showed it).  Anything else under it (what the user bound, an
        export cell's result, an open window's frame) is someone's and stays."""
        held = self.shell.user_ns.get(name, _MISSING)
        if held is _MISSING:
            return True
        cell = self._running_cell_key()
        with self._lock:
            records = [(record, record.window, record.start) for record in self._shown
                       if _deref(record.bound) is held and record.run != self._runs]
        for record, window, start in records:
            if ((record.cell == cell and record.notebook == self._notebook)
                    or record.starting_frame(window, start) is None):
                return True
        for framekeeper in _all_windows():
            bound = getattr(framekeeper, "_namespace_bindings", {}).get(name)
            if bound is not None and bound[1] is held:
                return _is_gone(framekeeper)
        return False

    def display_name(self, source, names):
        """The name a window on ``source`` gets: the one the cell showed it under,
        else the first name that binds it, else, for an expression, a free name
        (``YOUR_DF``, else ``YOUR_DF_2`` ...), returned with the copy bound under it
        now (the cells below run before the window is built)."""
        shown = [name for name in self._shown_names() if name in names]
        if shown:
            return shown[0], None
        if names:
            return names[0], None
        number = 1
        name = EXPRESSION_NAME
        while not self._is_free(name):
            number += 1
            name = f"{EXPRESSION_NAME}_{number}"
        bound = _shallow(source) if isinstance(source, pd.DataFrame) else source
        self.shell.user_ns[name] = bound
        return name, bound

    def displayed(self, source, start, names):
        """A cell displayed ``source`` (bound under ``names``); ``start`` is the display's
        copy of it, from which its window is built.  Returns the window's name."""
        name, bound = self.display_name(source, list(names))
        self._places += 1
        cell = self._running_cell_key()
        record = _Shown(name, source, start, plain=self._marker is None, cell=cell, place=self._places,
                        text=text_key(self._code) if self._code.strip() else cell, notebook=self._notebook,
                        run=self._runs)
        record.bound = _weak(bound)
        with self._lock:
            left = self._left_by(source)
            if left is not None:
                record.origin = left.origin
            elif self._marker is not None:
                self._pending.append(record)
            self._prune_shown()
            self._shown.append(record)
        return name

    def _left_by(self, frame):
        """The ``Result`` of the running notebook's cell whose latest run left ``frame``,
        unchanged since; or None."""
        for result in reversed(self._results.values()):
            if result.left() is frame and same_notebook(result.notebook, self._notebook):
                return result if _unchanged(frame, result.copy) else None
        return None

    def window_shown(self, framekeeper, shown_frame):
        """The window of ``framekeeper`` was built on ``shown_frame``: the copy a display
        took, or a frame handed to it directly."""
        with self._lock:
            for record in reversed(self._shown):
                if record.window is None and _deref(record.start) is shown_frame:
                    break
            else:
                record = _Shown(framekeeper._original_df_name, shown_frame, None, plain=False)
                self._shown.append(record)
            record.name = framekeeper._original_df_name
            record.window = weakref.ref(framekeeper)
            record.start = None

    def origin_of(self, framekeeper):
        """Where the frame of ``framekeeper``'s window came from, or None."""
        record = self._record_of(framekeeper)
        if record is None:
            return None
        with self._lock:
            return record.origin

    def _prune_shown(self):
        self._shown = [record for record in self._shown
                       if (record.window is None and _deref(record.start) is not None)
                       or (record.window is not None and record.window() is not None)]

    def _record_of(self, framekeeper):
        with self._lock:
            return next((record for record in self._shown if record.framekeeper() is framekeeper), None)

    def _newest(self, accept):
        """The newest open window of the running notebook whose record ``accept`` takes,
        with its starting frame."""
        with self._lock:
            self._prune_shown()
            # A record's window and start are written together under the lock: read together.
            records = [(record, record.window, record.start) for record in reversed(self._shown)]
        for record, window, start in records:
            if same_notebook(record.notebook, self._notebook) and accept(record):
                frame = record.starting_frame(window, start)
                if frame is not None:
                    return record, frame
        return None, None

    def _newest_frame(self, accept):
        """The starting frame of the newest open window of the running notebook whose record
        ``accept`` takes, or None."""
        return self._newest(accept)[1]

    def _newest_results(self):
        """The ``Result`` of each export cell's latest run, newest first."""
        with self._lock:
            return list(reversed(self._results.values()))

    # ---------------------------------------------------------------- the check

    def _bound_by_zandoro(self, held, name, shown):
        """Whether ``held`` under ``name`` is not the user's own choice: the frame the
        window was shown from, what a window bound there, or what an export cell left."""
        if shown is not None and _deref(shown.source) is held:
            return True
        for framekeeper in _all_windows():
            bound = getattr(framekeeper, "_namespace_bindings", {}).get(name)
            if bound is not None and bound[1] is held:
                return True
        return any(run.result_name == name and run.left is held for run in list(self._cells.values()))

    def _own_window(self, cell_id, name):
        """The cell's own window while it is open, else None.  A copy of the notebook
        carries the same export ids: a window shown by another notebook is not its own."""
        own = _window(cell_id)
        if own is None or own._original_df_name != name or _is_gone(own):
            return None
        record = self._record_of(own)
        if record is not None and record.key is not None and not same_notebook(record.notebook, self._notebook):
            return None
        return own

    def _old_start(self, marker, held, last):
        """Where a cell written before windows carried an origin starts."""
        own = self._own_window(marker.export_id, marker.name)
        if own is not None:
            shown, window_start = self._record_of(own), own._original_df
        else:
            shown, window_start = self._newest(lambda record: record.plain and record.name == marker.name)
        if last is not None:
            return last.start  # its own result: it starts again from where it did
        if held is not _MISSING and not self._bound_by_zandoro(held, marker.name, shown):
            return held  # a frame the user bound: the cell runs on it
        if window_start is not None:
            return window_start
        return None if held is _MISSING else held

    def _start(self, marker, held, last):
        """Where a cell starts, and why it did not find where its window's frame came
        from (None: it found it)."""
        if last is not None:
            return last.start, last.why  # the same start, and the same notice when it had one
        asking = Asking(self._notebook, self._runs, self._sent, marker.own, self._page_origin, self._since, self._ran)
        own = self._own_window(marker.export_id, marker.name)
        if own is not None:
            record = self._record_of(own)
            if record is None or not self._lookup.superseded(record, marker.origin, asking):
                return own._original_df, None
        found, why = self._lookup.frame(marker.origin, asking)
        if found is not None:
            return found, None
        return (None if held is _MISSING else held), why

    def _release(self, cells, keep=None, notebook=_MISSING):
        """Lets go of what the cells ``cells`` (a set of keys) of ``notebook`` (by default
        the running one) keep, but for their export id ``keep``."""
        notebook = self._notebook if notebook is _MISSING else notebook

        def releases(key):
            return key[1] in cells and key[2] != keep and same_notebook(key[0], notebook)

        with self._lock:
            for key in [key for key in self._results if releases(key)]:
                del self._results[key]
        for key in [key for key in self._cells if releases(key)]:
            del self._cells[key]
        for found in (self._export_ran, self._lookup.found_by_place):
            for key in [key for key in found if releases(key)]:
                del found[key]

    def _origin_on_page(self):
        """The key of the cell the page found the running export cell's display origin in;
        None when it could not tell; _MISSING when it said nothing (or nothing it could)."""
        said = current_request(self.shell)[0].get(_ORIGIN_KEY, _MISSING)
        if said is None:
            return None
        cell_id = cell_id_of(said)
        return _MISSING if cell_id is None else cell_key(cell_id)

    def _deleted_cells(self):
        """The ids of the cells the notebook deleted since its last run request, as it says."""
        deleted = current_request(self.shell)[0].get("deletedCells")
        return [cell_id for cell_id in deleted if cell_id_of(cell_id)] if isinstance(deleted, list) else []

    def _cells_running(self):
        """How many cells run now, one inside another: a cell magic (``%%capture``) runs its
        body as a cell, through the shell's ``run_cell``, while the cell runs.  Read from the
        stack (the frames of IPython's ``run_cell_async``, which runs every cell), so that a
        callback another library triggers out of turn never leaves it wrong."""
        count, frame = 0, sys._getframe(1)
        while frame is not None:
            if frame.f_code is self._run_code:
                count += 1
            frame = frame.f_back
        return count

    def before(self, info):
        if self._cells_running() > 1:
            # A cell that the running cell runs is part of it, as the page counts it: the
            # same run, its displays the running cell's.
            return
        self._running, self._pending = None, []
        self._code = getattr(info, "raw_cell", None) or ""
        self._last_names = None
        self._runs += 1
        self._places = 0
        # The id the client sent with this run (None: it sent none).
        cell_id = cell_id_of(info.cell_id) if hasattr(info, "cell_id") else self._cell_id()
        self._notebook = current_notebook(self.shell)
        self._sent = cell_key(cell_id) if cell_id else None
        self._cell = self._sent or (text_key(self._code) if self._code.strip() else None)
        marker = self._marker = parse(self._code)
        deleted = {cell_key(cell_id) for cell_id in self._deleted_cells()}
        if deleted:
            self._release(deleted)
            self._log.delete(self._notebook, deleted)
        self._log_run(cell_id)
        if cell_id:
            # A cell that runs other code, or another window's code, is no longer that export cell.
            self._release({self._cell}, keep=None if marker is None else marker.export_id)
        if marker is None:
            return
        ran = self._ran = (self._notebook, self._running_cell_key(), marker.export_id)
        self._page_origin = self._origin_on_page() if cell_id else _MISSING
        self._since = self._export_ran.get(ran, 0)
        self._export_ran[ran] = self._runs
        result_name = _result_name(self._code)
        name = marker.name
        if name is None:  # a loader's cell: nothing to bind, what it leaves is recorded
            self._running = _Running(marker.export_id, None, result_name, None, None, _MISSING, marker.own)
            return
        namespace = self.shell.user_ns
        held = namespace.get(name, _MISSING)
        if held is not _MISSING and not isinstance(held, pd.DataFrame):
            return  # not a data frame: the cell runs on it as it is
        last = self._cells.get((self._notebook, self._running_cell_key(), marker.export_id))
        if last is not None and (last.name != name
                                 or namespace.get(last.result_name, _MISSING) is not last.left):
            last = None
        if marker.old:
            start, why = self._old_start(marker, held, last), None
        else:
            start, why = self._start(marker, held, last)
        if why is not None:
            print(_NOT_FOUND.format(why=why, name=name), file=sys.stdout, flush=True)
        copy = _shallow(start)
        if copy is not None:
            # The cell works on a copy: its assignments in place never reach the
            # frame it starts from.
            namespace[name] = copy
        self._running = _Running(marker.export_id, name, result_name,
                                 start if copy is not None else None, copy, held, marker.own, why)

    def after(self, result=None):
        if self._cells_running() > 0:
            return  # the end of a cell that the running cell ran: part of it
        running, self._running = self._running, None
        pending, self._pending = self._pending, []
        self._marker = None
        namespace = self.shell.user_ns
        if running is not None:
            self._record_run(running, namespace, pending, getattr(result, "success", True))
            self._uncache_earlier_result(result)
        # What a run started from counts only while the name holds that run's result.
        for key, run in list(self._cells.items()):
            if run.left is _MISSING or namespace.get(run.result_name, _MISSING) is not run.left:
                del self._cells[key]
        self._unbind_gone()
        # The memory budget: an export cell's run changed what the kernel keeps and bound
        # the names its code assigns; any other cell may have deleted or rebound a name
        # zandoro bound (zandoro.helper.framesize checks the budget when either happened).
        framesize.cell_ran(namespace, self._code if running is not None else None)

    def _uncache_earlier_result(self, result):
        """An export cell ends with its result's name, so IPython's output cache keeps
        each run's result (``Out[n]``, ``_n``) for the rest of the session: a whole frame
        for every run of the cell.  The cell's output on the page shows its latest run
        only, so the cache keeps that one: the entries of the cell's earlier run go when
        it runs again, and only while they still hold what that run left (a name the
        user bound to it keeps it; ``_``, ``__`` and ``___`` are left to IPython)."""
        count = getattr(result, "execution_count", None)
        value = getattr(result, "result", None)
        cache = self.shell.user_ns.get("_oh")
        if not isinstance(count, int) or not isinstance(cache, dict):
            return
        key = (self._notebook, self._running_cell_key())
        earlier = self._cached.pop(key, None)
        if earlier is not None and earlier[0] != count:
            earlier_count, earlier_value = earlier[0], earlier[1]()
            if earlier_value is not None:
                if cache.get(earlier_count) is earlier_value:
                    del cache[earlier_count]
                name = f"_{earlier_count}"
                for names in (self.shell.user_ns, getattr(self.shell, "user_ns_hidden", {})):
                    if names.get(name) is earlier_value:
                        del names[name]
        if isinstance(value, pd.DataFrame) and cache.get(count) is value:
            self._cached[key] = (count, weakref.ref(value))

    def _unbind_gone(self):
        """The free names bound for windows on expressions go with their windows."""
        with self._lock:
            records = [(record, record.window, record.start) for record in self._shown if record.bound is not None]
        for record, window, start in records:
            if record.starting_frame(window, start) is not None:
                continue
            bound = _deref(record.bound)
            if bound is not None and self.shell.user_ns.get(record.name, _MISSING) is bound:
                del self.shell.user_ns[record.name]
            record.bound = None

    def _record_run(self, running, namespace, pending, success):
        name, result_name = running.name, running.result_name
        if (name is not None and running.copy is not None and result_name != name
                and namespace.get(name, _MISSING) is running.copy
                and (result_name is not None or _unchanged(running.copy, running.start))):
            # The code did not assign the starting frame's name, and its result has another
            # name; or it ends with no name (code of the user's own under the first line) and
            # only read the frame: the name holds what it did before.
            if running.held is _MISSING:
                namespace.pop(name, None)
            else:
                namespace[name] = running.held
        left = _MISSING if result_name is None else namespace.get(result_name, _MISSING)
        key = (self._notebook, self._running_cell_key(), running.export_id)
        if name is not None and running.start is not None:
            self._cells[key] = _LastRun(name, result_name, running.start, left, running.why)
        if not (success and isinstance(left, pd.DataFrame)):
            return
        # A window on the result names the cell by its id; run without one, by the key of
        # the id its first line carries, as the page wrote it.
        own = running.own
        named = key[1] if self._sent is not None or own is None else own
        result = Result(running.export_id, key[0], key[1], text_key(self._code), weakref.ref(left),
                        left.copy(deep=False), own, named, self._runs, running.why)
        # The displays of the run that showed its result as it is now.
        shown = [record for record in pending
                 if _deref(record.source) is left and _unchanged(left, record.starting_frame())]
        with self._lock:
            self._results.pop(key, None)  # the newest last
            self._results[key] = result
            for record in shown:
                record.origin = result.origin


def _running_shell():
    """The running IPython shell, or None."""
    return None if _get_ipython is None else _get_ipython()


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


def displayed(source, start, names):
    """The display hook showed ``source``, bound under ``names``; ``start`` is the copy
    it took, from which the window is built.  Returns the window's name (None: the
    window finds one)."""
    names = list(names)
    guard = _guard()
    if guard is not None:
        return guard.displayed(source, start, names)
    return names[0] if names else None


def kept_results():
    """The frames the kernel keeps for its export cells (the shallow copies of their
    latest results), for what counts the kernel's memory."""
    guard = _guard()
    if guard is None:
        return []
    with guard._lock:
        return [result.copy for result in guard._results.values()]


def kept_starts():
    """The frames the export cells' last runs started from, each kept while the cell's
    result name holds that run's result (running the cell again starts there): for what
    counts the kernel's memory, also once the window whose frame it was closed."""
    guard = _guard()
    if guard is None:
        return []
    return [run.start for run in list(guard._cells.values())]


def _kept_for_the_budget():
    return kept_results()


def _starts_for_the_budget():
    return kept_starts()


# What the export cells keep counts in the kernel's memory budget (the results, and what
# the last runs started from); each export cell's run tells it, and so does the end of a
# cell that let a start go (``framesize.cell_ran`` compares what is kept).
framesize.count_kept(_kept_for_the_budget)
framesize.count_kept(_starts_for_the_budget, cells=False)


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
    hear_requests(shell)  # what a page reports of its notebook is heard from now on
    guard = ExportCellGuard(shell)
    shell.events.register("pre_run_cell", guard.before)
    shell.events.register("post_run_cell", guard.after)
    shell.events.register("pre_run_cell", framesize.cell_starts)  # what Arrow's pool holds as a cell starts
    shell.events.register("pre_run_cell", arrow_memo.user_code_may_run)  # what was learnt of Arrow's values
    guard.joined()
    return guard
