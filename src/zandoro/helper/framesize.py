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
"""

from __future__ import annotations

import sys
import threading
import weakref

import numpy as np

__all__ = ["buffers_of", "frames_to_release"]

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


def frames_to_release(kept, saved, budget):
    """How many of the oldest ``saved`` frames (oldest first) to release so that they
    and the frames ``kept`` (always held) hold at most ``budget`` bytes, counted by
    distinct buffer.  The newest saved frames stay as long as they fit, so that undo
    goes back through them; the first that does not fit goes, with all before it."""
    held = {}
    for frame in kept:  # the starting frame may be the user's own, which a cell may change
        buffers_of(frame, held)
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
