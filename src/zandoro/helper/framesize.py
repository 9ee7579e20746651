"""What the frames of an editing history hold in memory (the budget "global.undo_memory_budget").

Frames share their column buffers (copy-on-write): a step that adds a column keeps
every other column of the frame before it, a shallow copy shares all of them.  So a
frame's size is counted by its buffers, each distinct buffer once, however many
frames hold it:

- a numpy array counts as the whole allocation it views (the array at the end of
  its chain of ``base`` arrays), named by that allocation's address;
- an Arrow-backed column counts as its Arrow buffers, each named by its address;
- the other extension arrays count as the numpy arrays they are made of (masked
  numbers: values and mask; categoricals: codes and categories; datetimes: their
  values), or, when they are of an unknown kind, as their ``nbytes``;
- the row index counts like a column (a range index holds nothing).

Python objects in an object column are not walked: the column counts its pointers
plus its length times the mean size of up to ``SAMPLED_OBJECTS`` values taken
evenly over it.  Objects that a sorted copy shares with its original are then
counted twice, so text held in object columns is overestimated, never under.
Everything is read from the frames' block structure: no pass over the rows; the
saved frames of a history do not change, so each is measured once.

One budget holds for the whole kernel (``release_over_budget``): the frames of every
window's history and the frames kept beside them (the export cells' latest results and
what their last runs started from, which the export cell registers with ``count_kept``)
are counted together, and when
they do not fit, the oldest saved frames of any window are released.  The budget is
the option "global.undo_memory_budget" as it is at each check.  It is checked whenever
what is kept changes: a window's opening, a step, an undo, a redo, an edited last
step, an export cell's run (``kept_changed``), a window's closing, a change of the
option, and the end of a cell that deleted or rebound a name zandoro bound.
What a window needs stays whatever its size: its starting frame, its current
frame, the input of its last step (which "Edit last step" runs on again) and the
frames of the steps it undid (which redo brings back); so do the kept results.

The names zandoro binds in the notebook hold frames too: each step's result is bound
under the step's name (a shallow copy, sharing the history's buffers while the
history keeps that frame), and each export cell's run binds every name its code
assigns (the named intermediates, frames of their own).  Once the history lets such
a frame go, or the export cell's run made it, only the name holds it.  Every such
name is noted (``note_name``, the export cell's run through ``cell_ran``), held
weakly, and what the names hold beyond the windows' frames and the kept results is
counted with them, also after their window closed: no budget can release it.  A name
deleted or bound to something else frees it: the budget is checked after the cell
that did so (``cell_ran``).  An export cell's next run binds its names again.  A
step's check sees the names as its live export binds them right after it
(``_bound_anew``), and is made again after the binding when it let go of a frame a
name was to be bound to (``names_bound``).

When what no budget can release (each window's starting, current and last step's
input frames and its undone steps, the kept results, what the names hold) is above
the budget, no release can help: ``held_over_budget`` says how much, in which of the
parts and under which names, and the windows' history panels say so: the windows'
part (closing windows frees it), the windows that a page that is gone showed and that
stay open because another open page of their notebook may show them
(``zandoro.helper.closing.windows_of_gone_pages``: running their cells in that page,
or closing it, frees it), the export cells' results (running those cells with other
code or deleting them frees it) and the names' part, with the names (deleting them
frees it; an export cell's next run binds them again).

What a step bound under a name in the notebook is noted in ``NameBindings`` too, held
weakly: the note never keeps a frame alive that the history let go, nor the copy
the name held once the user bound the name to something else.

What the frames let go of goes back to the system (``give_back``) wherever the budget is
checked (after a step, an undo or a redo once its names are bound), and when the frames of
the steps a step discarded go, a moment after the step, on a thread of their own
(``drop_soon``): numpy's large buffers go back as they are freed, but Arrow's memory pool
(the texts of pandas' ``str`` columns and every Arrow-backed column are its buffers) keeps
the pages it freed for its next buffers until it is asked to let them go.  A closed
window's history is held in reference cycles among its widgets, which the collector breaks
at its next full pass, however late; the end of the cell that closed a window
(``cell_ran``) collects them at once when the window's frames still hold
``COLLECT_CLOSED_AT`` or more, so that what the window held goes back then (a full
collection walks every object of the kernel: for less, Python's own collector takes them
in its time).
"""

from __future__ import annotations

import ast
import gc
import itertools
import sys
import threading
import weakref
from typing import NamedTuple

import numpy as np

from zandoro import _background, config

__all__ = ["Held", "NameBindings", "buffers_of", "cell_ran", "cell_starts", "count_kept", "counted", "drop_soon",
           "enter", "frames_to_release", "give_back", "held_over_budget", "kept_changed", "name_given_back",
           "names_bound", "note_name", "release_over_budget", "size_text", "window_closed"]

SAMPLED_OBJECTS = 64
# A closed window whose frames still hold this much is collected at once at the end of
# the cell that closed it (``cell_ran``).
COLLECT_CLOSED_AT = 32 * 2**20
# What Arrow's pool held at the start of the cell that runs now (``cell_starts``).
_pool_at_start = None


def _root(array):
    while isinstance(array.base, np.ndarray):
        array = array.base
    return array


def _add(found, key, size):
    if size > found.get(key, -1):
        found[key] = size


def _object_bytes(array):
    n = array.size
    if n == 0:
        return 0
    positions = np.linspace(0, n - 1, num=min(n, SAMPLED_OBJECTS)).astype(np.intp)
    sampled = array.flat[positions]
    return int(sum(sys.getsizeof(value) for value in sampled) / len(sampled) * n)


def _ndarray(array, found):
    root = _root(array)
    address = root.__array_interface__["data"][0]
    _add(found, ("memory", address), root.nbytes)
    if array.dtype == object:
        _add(found, ("objects", address), _object_bytes(root))


def _arrow(chunked, found):
    for chunk in getattr(chunked, "chunks", (chunked,)):
        for buffer in chunk.buffers():
            if buffer is not None:
                _add(found, ("memory", buffer.address), buffer.size)


def _values(values, found):
    if values is None:
        return
    if isinstance(values, np.ndarray):
        _ndarray(values, found)
        return
    arrow = getattr(values, "_pa_array", None)
    if arrow is not None:
        _arrow(arrow, found)
        return
    categories = getattr(values, "categories", None)
    if categories is not None and hasattr(values, "codes"):
        _ndarray(np.asarray(values.codes), found)
        _index(categories, found)
        return
    inner = getattr(values, "_ndarray", None)
    if isinstance(inner, np.ndarray):
        _ndarray(inner, found)
        return
    data, mask = getattr(values, "_data", None), getattr(values, "_mask", None)
    if isinstance(data, np.ndarray) and isinstance(mask, np.ndarray):
        _ndarray(data, found)
        _ndarray(mask, found)
        return
    _add(found, ("object", id(values)), int(getattr(values, "nbytes", 0) or 0))


def _index(index, found):
    import pandas as pd

    if isinstance(index, pd.RangeIndex):
        return
    if isinstance(index, pd.MultiIndex):
        for level in index.levels:
            _index(level, found)
        for codes in index.codes:
            _ndarray(np.asarray(codes), found)
        return
    _values(index._values, found)


def buffers_of(frame, found=None):
    """{buffer: bytes} of a frame or series (see the module's text), added to ``found``."""
    found = {} if found is None else found
    manager = getattr(frame, "_mgr", None)
    blocks = getattr(manager, "blocks", None)
    if blocks is not None:
        for block in blocks:
            _values(block.values, found)
    else:  # not the block structure this was written for: every column's array
        for _label, column in frame.items():
            _values(column.array, found)
    _index(frame.index, found)
    if hasattr(frame, "columns"):
        _index(frame.columns, found)
    return found


# id(frame) -> (weak reference to the frame, its buffers): the saved frames of a history
# do not change, so each is measured once, not again at every step.
_measured = {}
_measured_lock = threading.Lock()


def _forget(key):
    def forget(_reference):
        with _measured_lock:
            _measured.pop(key, None)

    return forget


def _buffers_remembered(frame):
    key = id(frame)
    with _measured_lock:
        entry = _measured.get(key)
    if entry is not None and entry[0]() is frame:
        return entry[1]
    found = buffers_of(frame)
    try:
        reference = weakref.ref(frame, _forget(key))
    except TypeError:
        return found
    with _measured_lock:
        _measured[key] = (reference, found)
    return found


def frames_to_release(kept, saved, budget, kept_saved=()):
    """How many of the oldest ``saved`` frames (oldest first) to release so that they
    and the frames ``kept`` and ``kept_saved`` (always held) hold at most ``budget``
    bytes, counted by distinct buffer.  ``kept`` are measured afresh (the starting
    frame may be the user's own, which a cell may change), ``kept_saved`` like the
    saved frames, once.  The newest saved frames stay as long as they fit, so that
    undo goes back through them; the first that does not fit goes, with all before it."""
    return _plan(kept, saved, budget, kept_saved)[0]


def _buffers_held(measured=(), remembered=()):
    """{buffer: bytes} of the frames ``measured`` (measured afresh) and ``remembered``
    (measured once: the saved frames of a history)."""
    held = {}
    for frame in measured:
        buffers_of(frame, held)
    for frame in remembered:
        for key, size in _buffers_remembered(frame).items():
            _add(held, key, size)
    return held


def _plan(kept, saved, budget, kept_saved=()):
    """(``frames_to_release``'s count, the bytes the frames always held hold together)."""
    held = _buffers_held(kept, kept_saved)
    total = always = sum(held.values())
    for newer, frame in enumerate(reversed(saved)):
        own = _buffers_remembered(frame)
        added = sum(max(0, size - held.get(key, 0)) for key, size in own.items())
        if total + added > budget:
            return len(saved) - newer, always
        for key, size in own.items():
            _add(held, key, size)
        total += added
    return 0, always


def size_text(size):
    """``size`` bytes as people read it: "2.31 GiB", "640.0 MiB", "12.5 KiB", "80 bytes"."""
    size = int(size)
    for unit, name, digits in ((1024**3, "GiB", 2), (1024**2, "MiB", 1), (1024, "KiB", 1)):
        if size >= unit:
            return f"{size / unit:,.{digits}f} {name}"
    return f"{size:,} byte{'' if size == 1 else 's'}"


# ---------------------------------------------------------------- names a step bound

class NameBindings:
    """What a history bound under each name in the notebook: name -> (the history's
    frame, the shallow copy of it the name was given), both held weakly.  The history
    holds its frame as long as it keeps it, the notebook's name the copy as long as the
    user leaves it there; this note keeps neither alive.  An entry whose copy is gone
    (the user bound the name to something else, or deleted it) is gone; one whose frame
    the history let go reads (None, copy) while the name still holds the copy."""

    __slots__ = ("_entries", "__weakref__")

    def __init__(self):
        self._entries = {}

    @staticmethod
    def _held(value):
        try:
            return weakref.ref(value)
        except TypeError:  # an object that cannot be referred to weakly is held
            return lambda: value

    def __setitem__(self, name, bound):
        frame, copy = bound
        self._entries[name] = (self._held(frame), self._held(copy))

    def _live(self, name):
        entry = self._entries.get(name)
        if entry is None:
            return None
        copy = entry[1]()
        if copy is None:
            self._entries.pop(name, None)
            return None
        return entry[0](), copy

    def get(self, name, default=None):
        bound = self._live(name)
        return default if bound is None else bound

    def __getitem__(self, name):
        bound = self._live(name)
        if bound is None:
            raise KeyError(name)
        return bound

    def __contains__(self, name):
        return self._live(name) is not None

    def __delitem__(self, name):
        del self._entries[name]

    def items(self):
        found = []
        for name in list(self._entries):
            bound = self._live(name)
            if bound is not None:
                found.append((name, bound))
        return found

    def keys(self):
        return [name for name, _bound in self.items()]

    def values(self):
        return [bound for _name, bound in self.items()]

    def __iter__(self):
        return iter(self.keys())

    def __len__(self):
        return len(self.items())

    def __repr__(self):
        return f"NameBindings({dict(self.items())!r})"


# ---------------------------------------------------------------- what the names zandoro bound hold

# (id of the namespace, name) -> weak reference to what zandoro bound under the name
# there: the copy of a step's result, a frame an export cell's code assigned.
_named = {}
# How many noted objects went (their name deleted, or bound to something else), and
# how many had gone at the last check: a cell that let one go is followed by a check.
_names_gone = 0
_names_gone_checked = 0
# The kept results at the last check (their identities).
_kept_checked = ()
# Whether a window closed since the last cell's end (``window_closed``).
_window_closed_since = False
# The histories whose last check let go of a frame their live export was to bind a name
# to (``names_bound``).
_stale_names = weakref.WeakSet()


def _name_gone(key):
    def gone(reference):
        global _names_gone
        if _named.get(key) is reference:
            _named.pop(key, None)
        _names_gone += 1

    return gone


def note_name(namespace, name, value):
    """zandoro bound ``value`` under ``name`` in ``namespace`` (a step's copy of its
    result, a frame an export cell's run assigned): what it holds counts in the budget
    while it is alive, never longer (it is held weakly)."""
    key = (id(namespace), name)
    try:
        reference = weakref.ref(value, _name_gone(key))
    except TypeError:  # not a frame: it holds nothing the budget counts
        return
    _named[key] = reference


def name_given_back(history, name):
    """``history`` gave ``name`` back what the notebook held there before one of its steps
    bound it (an undo): the copy it had bound there no longer counts under the name, and
    the check after the binding (``names_bound``) counts the names as they are then."""
    with _ledger_lock:
        _named.pop((id(getattr(history, "symbols", None)), name), None)
        _stale_names.add(history)


def _assigned_names(code):
    """The names the statements at the top of ``code`` assign (``x = ...``), in order."""
    try:
        tree = ast.parse(code)
    except (SyntaxError, ValueError):  # not plain Python (a magic): it assigned nothing that can be told
        return []
    names = []
    for statement in tree.body:
        if isinstance(statement, ast.Assign):
            for target in statement.targets:
                if isinstance(target, ast.Name) and target.id not in names:
                    names.append(target.id)
    return names


def cell_starts(*_info):
    """Before a cell's run (an IPython ``pre_run_cell`` callback): what Arrow's pool holds
    now, which the cell's end (``cell_ran``) compares with.  A cell that another cell runs
    is part of it: the outer cell's start stands."""
    global _pool_at_start
    if _pool_at_start is None:
        _pool_at_start = _pool_bytes()


def _pool_bytes():
    """Bytes Arrow's pool holds in buffers (0 before anything imported pyarrow)."""
    pyarrow = sys.modules.get("pyarrow")
    return 0 if pyarrow is None else pyarrow.default_memory_pool().bytes_allocated()


def cell_ran(namespace, export_code=None):
    """After a cell's run (``_cell_ran``); then, when Arrow's pool holds fewer bytes than at
    the cell's start (``cell_starts``: the user deleted or rebound a frame whose columns are
    Arrow's buffers, whatever zandoro knows of it), the pages it freed go back to the system
    (``give_back``): the pool keeps them for its next buffers otherwise, however long."""
    global _pool_at_start
    try:
        _cell_ran(namespace, export_code)
    finally:
        start, _pool_at_start = _pool_at_start, None
        if start is not None and _pool_bytes() < start:
            give_back()


def _cell_ran(namespace, export_code=None):
    """After a cell's run.  ``export_code``: the cell was an export cell, with that text;
    every name its code assigns that holds a frame now is noted (``note_name``), and the
    budget is checked (what the export cells keep changed too).  Any other cell checks
    the budget only when something a noted name held went since the last check (the user
    deleted the name or bound it to something else, also while another name of theirs
    keeps what it held), or a kept result went (the cell was
    an export cell and ran other code, or the page deleted export cells): what no budget
    can release, and the windows' notes, follow at once.  When a window closed since the
    last cell's end, what it held is collected now and goes back to the system."""
    global _window_closed_since
    closed, _window_closed_since = _window_closed_since, False
    if closed and _closed_windows_hold(namespace) >= COLLECT_CLOSED_AT:
        # The closed window's widgets, its history and their frames refer to each other:
        # what they hold goes back only once the cycles are collected.  A full collection
        # walks every object of the kernel (long in a large session), so it runs only for
        # a window that still holds enough to matter; Python's own collector takes the rest.
        gc.collect()
    _forget_names_left(namespace)
    if export_code is not None:
        for name in _assigned_names(export_code):
            value = namespace.get(name)
            if _is_frame(value):
                note_name(namespace, name, value)
    elif _names_gone == _names_gone_checked and _identities(_kept_frames()) == _kept_checked:
        if closed:
            give_back()
        return
    release_over_budget()


def _closed_windows_hold(namespace=None):
    """Bytes of the buffers that only the closed windows' histories still alive hold (each
    buffer once): what collecting them gives back.  A buffer that something else holds
    stays whatever the collection does: the open windows' frames, the kept results, the
    frames under the names zandoro bound, and the frames the names of ``namespace`` (the
    user's) hold, also through IPython's output cache (a window's starting frame is most
    often the user's ``df`` itself)."""
    closed, elsewhere = {}, {}
    for owner in list(_histories) + list(_closed_histories):
        try:
            fresh, kept, saved = _parts(owner)
            frames = fresh + kept + [frame for _record, frame in saved]
            found = closed if _window_closed(owner) else elsewhere
            for frame in frames:
                buffers_of(frame, found)
        except Exception:  # noqa: BLE001 - a history changing on another thread: collect to be sure
            return COLLECT_CLOSED_AT
    if not closed:
        return 0
    others = _kept_frames() + [frame for _name, frame in _named_frames()]
    if namespace is not None:
        values = list(namespace.values())
        cache = namespace.get("_oh")
        if isinstance(cache, dict):
            values += list(cache.values())
        others += [value for value in values if _is_frame(value)]
    for frame in others:
        try:
            buffers_of(frame, elsewhere)
        except Exception:  # noqa: BLE001 - what cannot be measured holds nothing here
            continue
    return sum(size for key, size in closed.items() if key not in elsewhere)


def window_closed():
    """A window closed: what its history keeps no longer counts, the budget is checked
    again, and the end of the cell being run collects what the window held (``cell_ran``)."""
    global _window_closed_since
    _window_closed_since = True
    release_over_budget()


def give_back():
    """Memory that frames let go of goes back to the system: Arrow's memory pool releases
    the pages it no longer uses (a pool that holds nothing it freed returns at once; numpy
    gives its large buffers back by itself).  Nothing to do before anything imported pyarrow."""
    pyarrow = sys.modules.get("pyarrow")
    if pyarrow is not None:
        pyarrow.default_memory_pool().release_unused()


class _Dropper:
    """Drops the frames a step let go of on a thread of its own, a moment after the step
    (``drop_soon``): freeing a large buffer gives its pages back to the system, which takes
    a while (0.3 ms for 80 MB), and the user waits for the step's new frame, not for that.
    The thread waits ``DROP_AFTER_SECONDS`` first, by which time the step has shown its
    frame, drops them, and lets Arrow's pool give back what they held.  It lives on,
    waiting for the next frames (starting a thread costs about as much as what it saves),
    until the interpreter goes down: it then drops what it holds at once, and ends."""

    def __init__(self):
        self._ready = threading.Condition()
        self._queued = []  # lists of frames
        self._running = False  # a thread takes what is queued
        self._busy = False  # it holds frames it has not dropped yet
        self._stopping = False

    def add(self, frames):
        with self._ready:
            self._queued.append(frames)
            if not self._running:
                self._running, self._stopping = True, False
                thread = threading.Thread(target=self._run, name="zandoro frames let go", daemon=True)
                _background.register_worker(thread, self.stop)
                thread.start()
            elif not self._busy:
                self._ready.notify()

    def stop(self):
        """Drop what is held at once, and end."""
        with self._ready:
            self._stopping = True
            self._ready.notify_all()

    def _run(self):
        while True:
            with self._ready:
                self._ready.wait_for(lambda: self._queued or self._stopping)
                if not self._queued:
                    self._running = False
                    return
                self._busy = True
                # Frames handed over meanwhile go with these; a stop cuts the wait short.
                self._ready.wait_for(lambda: self._stopping, DROP_AFTER_SECONDS)
                queued, self._queued = self._queued, []
            try:
                queued.clear()  # the frames go here
                give_back()
            except Exception:  # noqa: BLE001 - pages kept now go at the next check
                pass
            finally:
                with self._ready:
                    self._busy = False

    def gives_back_later(self):
        """Whether the pool is asked to give back later, once frames handed over and not yet
        taken went: what goes before that goes back with them."""
        with self._ready:
            return bool(self._queued)


# How long after a step the frames it let go of are dropped (``drop_soon``).
DROP_AFTER_SECONDS = 0.01
_dropper = _Dropper()


def drop_soon(frames):
    """Hold the frames of the list ``frames`` (the last references to frames let go of, which
    the caller gives up) until a moment from now, then drop them on a thread of their own and
    give back what they held (``_Dropper``)."""
    if frames:
        _dropper.add(list(frames))


def _identities(frames):
    return tuple(id(frame) for frame in frames)


def _named_frames(skip=(), namespaces=()):
    """[(name, frame)] of the noted names whose frame is alive, but for the
    (namespace id, name) pairs in ``skip``.  In the ``namespaces`` (the histories'), a
    name counts only while it still holds its frame: one the user bound to something
    else or deleted while another name of theirs (``keep = f5``) keeps the frame alive
    holds nothing zandoro bound."""
    known = {id(namespace): namespace for namespace in namespaces}
    found = []
    for key, reference in list(_named.items()):
        if key in skip:
            continue
        value = reference()
        if value is None or not _is_frame(value):
            continue
        namespace = known.get(key[0])
        if namespace is not None and namespace.get(key[1]) is not value:
            continue
        found.append((key[1], value))
    return found


def _forget_names_left(namespace):
    """Forget the noted names of ``namespace`` that no longer hold what zandoro bound
    there, although it is alive (another name keeps it): each went, as a deleted one."""
    global _names_gone
    for key, reference in list(_named.items()):
        value = reference()
        if key[0] == id(namespace) and value is not None and namespace.get(key[1]) is not value:
            if _named.get(key) is reference:
                _named.pop(key, None)
                _names_gone += 1


def _bound_anew(history):
    """{(namespace id, name): frame} of the names ``history``'s live export binds to
    another frame than they hold right after this check (it binds each name of its steps
    to the newest frame it keeps under that name; the starting frame's name before any
    step): what they hold now goes then, and the copy of that frame comes instead."""
    if history is None or getattr(history, "symbols", None) is None:
        return {}
    symbols = history.symbols
    try:
        if history.show_live_code_export and history._user_added_transformations():
            steps = history.transformations
            levels = history.undo_levels
            recent = steps[-(levels + 2):] if isinstance(levels, int) and levels >= 0 else list(steps)
            newest = {}
            for step in recent:
                record = getattr(step, "result", None)
                if isinstance(record, dict) and record.get("result_df") is not None:
                    newest[record.get("new_df_name")] = record["result_df"]
        else:
            newest = {history._original_df_name: history._original_df}
        bindings = history._namespace_bindings
    except Exception:  # noqa: BLE001 - a history that cannot say binds nothing anew: every name counts
        return {}
    anew = {}
    for name, frame in newest.items():
        bound = bindings.get(name)
        if bound is None or bound[0] is not frame:
            anew[(id(symbols), name)] = frame
    return anew


class Held(NamedTuple):
    """What no budget can release, when it is above the budget, and where it is."""

    held: int  # bytes in all
    budget: int
    windows: int  # of them in the open windows' frames (beyond the export cells' results)
    results: int  # in what the export cells keep: their results, and what their last runs started from
    cells: int  # the export cells that keep a result
    names: int  # in what the names zandoro bound hold beyond both
    named: tuple  # those names
    gone: int = 0  # in the windows a page that is gone showed, which stay open (beyond the others)


def _where_held(held, budget, window_fresh, window_kept, results, named, gone_fresh=(), gone_kept=()):
    """``Held`` of what no budget can release: the export cells' results first (closing a
    window never frees them), then the windows' frames beyond them (closing the windows
    frees that), then the frames of the windows a page that is gone showed beyond both
    (``gone_fresh``, ``gone_kept``: another page may show them), then what the names hold
    beyond all (deleting the names frees that)."""
    in_results = _buffers_held(results)
    in_windows = _buffers_held(window_fresh, window_kept)
    in_gone = _buffers_held(gone_fresh, gone_kept)
    results_bytes = sum(in_results.values())
    windows = sum(max(0, size - in_results.get(key, 0)) for key, size in in_windows.items())
    gone = sum(max(0, size - in_results.get(key, 0)) for key, size in in_gone.items() if key not in in_windows)
    elsewhere = in_results  # the results' buffers, the windows' and the gone pages' windows'
    for key, size in [*in_windows.items(), *in_gone.items()]:
        _add(elsewhere, key, size)
    in_names, names = {}, []
    for name, frame in named:
        own = buffers_of(frame)
        if any(size > elsewhere.get(key, 0) for key, size in own.items()):
            if name not in names:
                names.append(name)
            for key, size in own.items():
                _add(in_names, key, size)
    beyond = sum(max(0, size - elsewhere.get(key, 0)) for key, size in in_names.items())
    return Held(held, budget, windows, results_bytes, len(_kept_frames(cells_only=True)), beyond, tuple(names), gone)


def _split_by_pages(histories):
    """(fresh, kept) frames of the windows of ``histories`` that live pages show, and
    (fresh, kept) of those that only a page that is gone showed (kept open: another page
    may show them, ``closing.windows_of_gone_pages``)."""
    from zandoro.helper import closing

    grids = [getattr(getattr(owner, "wrangler", None), "grid", None) for owner in histories]
    gone = {id(grid) for grid in closing.reached_from_gone_pages([grid for grid in grids if grid is not None])}
    parts = ([], [], [], [])
    for owner, grid in zip(histories, grids):
        fresh, kept, _saved = _parts(owner)
        at = 2 if id(grid) in gone else 0
        parts[at].extend(fresh)
        parts[at + 1].extend(kept)
    return parts


# ---------------------------------------------------------------- the kernel's ledger

_histories = weakref.WeakSet()  # every editing history of the kernel, but those below
# The histories of closed windows that are still alive (their cycles not yet collected),
# once a check saw them closed: they count for nothing, but collecting them gives back
# what only they hold (``_closed_windows_hold``).
_closed_histories = weakref.WeakSet()
# id(frame) -> (weak reference to it, its number): the order in which the histories
# recorded their frames, so that the oldest saved frame of any window goes first.
_recorded = {}
_numbers = itertools.count(1)
_ledger_lock = threading.RLock()
# (callable, whether each frame is a cell's) that return frames the kernel keeps beside the
# histories (``count_kept``).
_kept_sources = []
# ``Held`` at the last check, when what no budget can release was above the budget.
_held_over = None


def enter(history):
    """Count the frames of ``history`` (a data-frame manager, made for a window) in the
    kernel's budget, and check the budget at once: a new window holds its frames from
    its opening on."""
    with _ledger_lock:
        _histories.add(history)
    release_over_budget(history)


def count_kept(source, cells=True):
    """Count the frames ``source()`` returns (frames the kernel keeps beside the
    histories, as the export cells keep their latest results) in the budget; the one
    that keeps them calls ``kept_changed`` whenever they change.  ``cells``: each frame is
    one export cell's, as the note counts the cells; else the frames count in what the
    export cells keep without adding cells (what their last runs started from)."""
    with _ledger_lock:
        if all(source != kept for kept, _cells in _kept_sources):
            _kept_sources.append((source, cells))


def kept_changed():
    """What a source registered with ``count_kept`` keeps changed: the budget is
    checked again."""
    release_over_budget()


def held_over_budget():
    """``Held`` (bytes, budget, and where they are) when what no budget can release (each
    open window's starting, current and last step's input frames and the frames of the
    steps it undid, what the registered sources keep, and what the names zandoro bound
    hold beyond them) was above the budget at the last check; else None."""
    return _held_over


def _forget_recorded(key):
    def forget(_reference):
        _recorded.pop(key, None)

    return forget


def _number_of(frame):
    """When ``frame`` was recorded: frames recorded later have larger numbers; a frame
    first seen now gets the next one."""
    key = id(frame)
    entry = _recorded.get(key)
    if entry is not None and entry[0]() is frame:
        return entry[1]
    number = next(_numbers)
    try:
        _recorded[key] = (weakref.ref(frame, _forget_recorded(key)), number)
    except TypeError:
        pass
    return number


def _is_frame(value):
    return getattr(value, "_mgr", None) is not None


def _kept_frames(cells_only=False):
    frames = []
    for source, cells in list(_kept_sources):
        if cells_only and not cells:
            continue
        try:
            found = list(source())
        except Exception:  # noqa: BLE001 - a source that cannot say what it keeps counts nothing
            continue
        frames += [frame for frame in found if _is_frame(frame)]
    return frames


def _frame(step):
    return step.result["result_df"]


def _parts(history):
    """(frames measured afresh, history-owned frames kept, [(record, frame)] of the
    saved frames that may be released, oldest first) of one history."""
    steps = history.transformations
    # Only the steps within the undo limit still hold a frame (older ones were released
    # as the history grew), so the search stops there, however long the history is.
    levels = history.undo_levels
    recent = steps[-(levels + 2):] if isinstance(levels, int) and levels >= 0 else list(steps)
    # Before any step (and when its frame needs no normalizing) the current frame is the
    # starting frame itself: measured once.
    fresh = [history._original_df] + ([] if history.df is history._original_df else [history.df])
    # What the user's names held before a step of the history bound them, which Undo gives back.
    fresh += [held for held in dict(getattr(history, "_names_held_before", None) or {}).values() if _is_frame(held)]
    kept = [_frame(step) for step in list(recent[-2:]) + list(history.redo_transformations)]
    saved = [(step.result, _frame(step)) for step in recent[:-2]]
    return fresh, [frame for frame in kept if frame is not None], [pair for pair in saved if pair[1] is not None]


def _still_saved(history, record):
    """Whether ``record`` is still a saved frame's of ``history``: not its last step's,
    nor its last step's input, nor an undone step's (a window built or closed on another
    thread checks the budget while this one may be changing)."""
    needed = list(history.transformations[-2:]) + list(history.redo_transformations)
    return not any(getattr(step, "result", None) is record for step in needed)


def _window_closed(history):
    from zandoro.helper import closing

    wrangler = getattr(history, "wrangler", None)
    return wrangler is not None and closing.is_closed(getattr(wrangler, "grid", None))


def _kernel_budget():
    return config.get_option("global.undo_memory_budget")


def _said(held):
    """What the windows say of ``held`` (a ``Held`` or None), as they say it."""
    if held is None:
        return None
    return (*(size_text(size) for size in (held.held, held.budget, held.windows, held.results, held.names,
                                           held.gone)), held.cells, held.named)


def _note_held(held):
    """Remember ``held`` (a ``Held`` or None); True when what the windows say of it changes."""
    global _held_over
    before, _held_over = _held_over, held
    return _said(before) != _said(held)


def _say_held(histories, told):
    """The windows of ``histories`` not in ``told`` follow what no budget can release."""
    for owner in histories:
        if any(owner is other for other in told):
            continue
        panel = getattr(getattr(owner, "wrangler", None), "history_panel", None)
        if panel is None:
            continue
        try:
            panel.update()
        except Exception as error:  # noqa: BLE001 - a note never undoes what the budget did
            from zandoro.helper.utils import log_error

            log_error("framesize", "release_over_budget", "a window's memory note could not follow", error=error)


def _gather(history=None):
    """(the histories counted, the windows' frames measured afresh, history-owned frames
    kept, [(number, history, record, frame)] of the saved frames, oldest first, the
    export cells' kept results, [(name, frame)] of what the names zandoro bound hold)."""
    # A closed window's history is on its way out: what it holds goes with it.  It moves
    # to the closed ones once seen closed (a window never opens again), so that a check
    # does not look again at every window closed since the last collection.
    histories = []
    for owner in list(_histories):
        if owner is not history and _window_closed(owner):
            _histories.discard(owner)
            _closed_histories.add(owner)
        else:
            histories.append(owner)
    fresh, kept, saved = [], [], []
    for owner in histories:
        owner_fresh, owner_kept, owner_saved = _parts(owner)
        fresh += owner_fresh
        kept += owner_kept
        for frame in owner_kept:
            _number_of(frame)
        saved += [(_number_of(frame), owner, record, frame) for record, frame in owner_saved]
    saved.sort(key=lambda entry: entry[0])
    anew = _bound_anew(history)
    namespaces = [owner.symbols for owner in histories if getattr(owner, "symbols", None) is not None]
    return histories, fresh, kept, saved, _kept_frames(), _named_frames(anew, namespaces), anew


def _always_measured(fresh, results, named):
    """The frames measured afresh at each check: the windows', the kept results, the
    names' (a cell may change any of them in place)."""
    return fresh + results + [frame for _name, frame in named]


def counted():
    """What the budget counts now, releasing nothing: {"held": bytes of every frame it
    counts, "always": bytes of those no budget can release (what the names zandoro bound
    hold among them), "budget": the budget, "buffers": {buffer: bytes} of them all}."""
    budget = _kernel_budget()
    with _ledger_lock:
        _histories_, fresh, kept, saved, results, named, _anew = _gather()
        measured = _always_measured(fresh, results, named)
        _count, always = _plan(measured, [], budget, kept)
        held = _buffers_held(measured, kept + [entry[3] for entry in saved])
    return {"held": sum(held.values()), "always": always, "budget": budget, "buffers": held}


def release_over_budget(history=None, give_back_now=True):
    """After what the kernel keeps changed: release the oldest saved frames of any
    history until every history's frames, the frames kept beside them and what the names
    zandoro bound hold fit in the budget together (see the module's text).  ``history``
    is the one that changed (a window opened, a step, an undo, a redo, an edited last
    step; its window follows it itself); None: what changed is kept beside the histories
    (an export cell ran, a window closed, a name went, the option changed).  Each history
    that lost frames says so (``released_for_memory``); a window other than ``history``'s
    own is told, so that its undo follows, and every window follows what no budget can
    release when what they say of it changes.  ``give_back_now`` False: the caller gives
    back what went itself, a moment later (a step, an undo or a redo, whose live export
    ends in ``names_bound``), so that the pool is asked once, when what went is gone."""
    global _names_gone_checked, _kept_checked
    budget = _kernel_budget()
    with _ledger_lock:
        _names_gone_checked = _names_gone
        if history is not None:
            _histories.add(history)
        histories, fresh, kept, saved, results, named, anew = _gather(history)
        _kept_checked = _identities(results)
        count, always = _plan(_always_measured(fresh, results, named), [entry[3] for entry in saved], budget, kept)
        losers = []
        rebound = {id(frame) for frame in anew.values()}
        for _number, owner, record, frame in saved[:count]:
            if not _still_saved(owner, record):
                continue
            record["result_df"] = None
            if owner not in losers:
                losers.append(owner)
            if id(frame) in rebound:
                # The name keeps what it holds now: the check after the binding counts it.
                _stale_names.add(history)
        for owner in losers:
            owner.released_for_memory = True
        over = always > budget
        if not over:
            held_changed = _note_held(None)
    if over:
        # Which windows only pages that are gone show is read outside the ledger's lock:
        # that walk takes the closing lock, which a window's close holds while it comes
        # here (the two locks are never taken the other way round).
        live_fresh, live_kept, gone_fresh, gone_kept = _split_by_pages(histories)
        with _ledger_lock:
            held = _where_held(always, budget, live_fresh, live_kept, results, named, gone_fresh, gone_kept)
            held_changed = _note_held(held)
    for owner in losers:
        # A step whose frame went keeps its record only; a form open on that frame says so.
        from zandoro.helper.transformation import let_go_of_forms

        let_go_of_forms(owner)
        wrangler = getattr(owner, "wrangler", None)
        if owner is not history and wrangler is not None:
            wrangler.df_did_change()
    if held_changed:
        _say_held(histories, [history, *losers])
    if give_back_now:
        give_back()


def names_bound(history):
    """``history``'s live export bound its names: when the check before it let go of a
    frame one of them was to hold, the name kept what it held, which is counted now."""
    with _ledger_lock:
        stale = history in _stale_names
        _stale_names.discard(history)
    if stale:
        release_over_budget()
    elif not _dropper.gives_back_later():
        # The step is over: what the names bound anew held before went.  The frames of the
        # steps it discarded go a moment after it, and the pool gives back then, this too
        # (drop_soon): asked now as well, it would give back nothing of theirs.
        give_back()


# A change of the option holds at once: every window follows it.
config.on_change("global.undo_memory_budget", release_over_budget)
