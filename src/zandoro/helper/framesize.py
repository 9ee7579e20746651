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
window's history and the results the export cells keep are counted together, and
when they do not fit, the oldest saved frames of any window are released.  It is
checked whenever what is kept changes: after a step, an undo, a redo, an edited last
step, an export cell's run and a window's closing.
What a window needs stays whatever its size: its starting frame, its current
frame, the input of its last step (which "Edit last step" runs on again) and the
frames of the steps it undid (which redo brings back).
"""

from __future__ import annotations

import itertools
import sys
import threading
import weakref

import numpy as np

__all__ = ["buffers_of", "enter", "frames_to_release", "release_over_budget"]

SAMPLED_OBJECTS = 64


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
    held = {}
    for frame in kept:
        buffers_of(frame, held)
    for frame in kept_saved:
        for key, size in _buffers_remembered(frame).items():
            _add(held, key, size)
    total = sum(held.values())
    for newer, frame in enumerate(reversed(saved)):
        own = _buffers_remembered(frame)
        added = sum(max(0, size - held.get(key, 0)) for key, size in own.items())
        if total + added > budget:
            return len(saved) - newer
        for key, size in own.items():
            _add(held, key, size)
        total += added
    return 0


# ---------------------------------------------------------------- the kernel's ledger

_histories = weakref.WeakSet()  # every editing history of the kernel
# id(frame) -> (weak reference to it, its number): the order in which the histories
# recorded their frames, so that the oldest saved frame of any window goes first.
_recorded = {}
_numbers = itertools.count(1)
_ledger_lock = threading.RLock()


def enter(history):
    """Count the frames of ``history`` (a data-frame manager) in the kernel's budget."""
    with _ledger_lock:
        _histories.add(history)
    _hear_of_export_cells()


def _hear_of_export_cells():
    """An export cell's run may change what the kernel keeps: the budget is checked
    after it (once there is a history whose frames it may release)."""
    from zandoro.setup import exportcell

    listeners = getattr(exportcell, "kept_changed", None)
    if listeners is not None and release_over_budget not in listeners:
        listeners.append(release_over_budget)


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


def _export_cell_results():
    from zandoro.setup import exportcell

    try:
        results = getattr(exportcell, "kept_results", lambda: [])()
    except Exception:  # noqa: BLE001 - an export cell that cannot say what it keeps counts nothing
        return []
    return [result for result in results if _is_frame(result)]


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
    fresh = [history._original_df, history.df]
    kept = [_frame(step) for step in list(recent[-2:]) + list(history.redo_transformations)]
    saved = [(step.result, _frame(step)) for step in recent[:-2]]
    return fresh, [frame for frame in kept if frame is not None], [pair for pair in saved if pair[1] is not None]


def _window_closed(history):
    from zandoro.helper import closing

    wrangler = getattr(history, "wrangler", None)
    return wrangler is not None and closing.is_closed(getattr(wrangler, "grid", None))


def _kernel_budget():
    from zandoro import config

    return config.get_option("global.undo_memory_budget")


def release_over_budget(history=None):
    """After what the kernel keeps changed: release the oldest saved frames of any
    history until every history's frames and the export cells' kept results fit in
    the budget together (see the module's text).  ``history`` is the one that changed
    (a step, an undo, a redo, an edited last step), and its budget holds; None: what
    changed is kept beside the histories (an export cell ran, a window closed), and
    the option's budget holds.  Each history that lost frames says so
    (``released_for_memory``); a window other than ``history``'s own is told, so
    that its undo follows."""
    budget = history.undo_memory_budget if history is not None else _kernel_budget()
    with _ledger_lock:
        if history is not None:
            _histories.add(history)
        # A closed window's history is on its way out: what it holds goes with it.
        histories = [owner for owner in _histories if owner is history or not _window_closed(owner)]
        fresh, kept, saved = [], [], []
        for owner in histories:
            owner_fresh, owner_kept, owner_saved = _parts(owner)
            fresh += owner_fresh
            kept += owner_kept
            for frame in owner_kept:
                _number_of(frame)
            saved += [(_number_of(frame), owner, record, frame) for record, frame in owner_saved]
        fresh += _export_cell_results()
        saved.sort(key=lambda entry: entry[0])
        count = frames_to_release(fresh, [entry[3] for entry in saved], budget, kept)
        losers = []
        for _number, owner, record, _frame_ in saved[:count]:
            record["result_df"] = None
            if owner not in losers:
                losers.append(owner)
        for owner in losers:
            owner.released_for_memory = True
    for owner in losers:
        # A step whose frame went keeps its record only; a form open on that frame says so.
        from zandoro.helper.transformation import let_go_of_forms

        let_go_of_forms(owner)
        wrangler = getattr(owner, "wrangler", None)
        if owner is not history and wrangler is not None:
            wrangler.df_did_change()
