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
window's history and the frames kept beside them (the export cells' latest results,
which the export cell registers with ``count_kept``) are counted together, and when
they do not fit, the oldest saved frames of any window are released.  The budget is
the option "global.undo_memory_budget" as it is at each check.  It is checked whenever
what is kept changes: a window's opening, a step, an undo, a redo, an edited last
step, an export cell's run (``kept_changed``) and a window's closing.
What a window needs stays whatever its size: its starting frame, its current
frame, the input of its last step (which "Edit last step" runs on again) and the
frames of the steps it undid (which redo brings back); so do the kept results.
When these alone are above the budget, no release can help: ``held_over_budget``
says how much they hold, and the windows' history panels say so.

What a step bound under a name in the notebook is noted in ``NameBindings``, held
weakly: the note never keeps a frame alive that the history let go, nor the copy
the name held once the user bound the name to something else.
"""

from __future__ import annotations

import itertools
import sys
import threading
import weakref

import numpy as np

__all__ = ["NameBindings", "buffers_of", "count_kept", "counted", "enter", "frames_to_release", "held_over_budget",
           "kept_changed", "release_over_budget", "size_text"]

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
    return _plan(kept, saved, budget, kept_saved)[0]


def _plan(kept, saved, budget, kept_saved=()):
    """(``frames_to_release``'s count, the bytes the frames always held hold together)."""
    held = {}
    for frame in kept:
        buffers_of(frame, held)
    for frame in kept_saved:
        for key, size in _buffers_remembered(frame).items():
            _add(held, key, size)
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


# ---------------------------------------------------------------- the kernel's ledger

_histories = weakref.WeakSet()  # every editing history of the kernel
# id(frame) -> (weak reference to it, its number): the order in which the histories
# recorded their frames, so that the oldest saved frame of any window goes first.
_recorded = {}
_numbers = itertools.count(1)
_ledger_lock = threading.RLock()
# Callables that return frames the kernel keeps beside the histories (``count_kept``).
_kept_sources = []
# (bytes no budget can release, the budget) at the last check, when those are above it.
_held_over = None


def enter(history):
    """Count the frames of ``history`` (a data-frame manager, made for a window) in the
    kernel's budget, and check the budget at once: a new window holds its frames from
    its opening on."""
    with _ledger_lock:
        _histories.add(history)
    release_over_budget(history)


def count_kept(source):
    """Count the frames ``source()`` returns (frames the kernel keeps beside the
    histories, as the export cells keep their latest results) in the budget; the one
    that keeps them calls ``kept_changed`` whenever they change."""
    with _ledger_lock:
        if source not in _kept_sources:
            _kept_sources.append(source)


def kept_changed():
    """What a source registered with ``count_kept`` keeps changed: the budget is
    checked again."""
    release_over_budget()


def held_over_budget():
    """(bytes, budget) when what no budget can release (each open window's starting,
    current and last step's input frames and the frames of the steps it undid, and what
    the registered sources keep) was above the budget at the last check; else None."""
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


def _kept_frames():
    frames = []
    for source in list(_kept_sources):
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
    fresh = [history._original_df, history.df]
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
    from zandoro import config

    return config.get_option("global.undo_memory_budget")


def _note_held(always, budget):
    """Remember what no budget can release when it is above ``budget``; True when what
    the windows say of it changes."""
    global _held_over
    before = _held_over
    _held_over = (always, budget) if always > budget else None

    def said(held):
        return None if held is None else (size_text(held[0]), size_text(held[1]))

    return said(before) != said(_held_over)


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
    """(the histories counted, frames measured afresh, history-owned frames kept,
    [(number, history, record, frame)] of the saved frames, oldest first)."""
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
    fresh += _kept_frames()
    saved.sort(key=lambda entry: entry[0])
    return histories, fresh, kept, saved


def counted():
    """What the budget counts now, releasing nothing: {"held": bytes of every frame it
    counts, "always": bytes of those no budget can release, "budget": the budget}."""
    budget = _kernel_budget()
    with _ledger_lock:
        _histories_, fresh, kept, saved = _gather()
        _count, always = _plan(fresh, [], budget, kept)
        held = {}
        for frame in fresh:
            buffers_of(frame, held)
        for frame in kept + [entry[3] for entry in saved]:
            for key, size in _buffers_remembered(frame).items():
                _add(held, key, size)
    return {"held": sum(held.values()), "always": always, "budget": budget}


def release_over_budget(history=None):
    """After what the kernel keeps changed: release the oldest saved frames of any
    history until every history's frames and the frames kept beside them fit in the
    budget together (see the module's text).  ``history`` is the one that changed (a
    window opened, a step, an undo, a redo, an edited last step; its window follows it
    itself); None: what changed is kept beside the histories (an export cell ran, a
    window closed).  Each history that lost frames says so (``released_for_memory``);
    a window other than ``history``'s own is told, so that its undo follows, and every
    window follows what no budget can release when what they say of it changes."""
    budget = _kernel_budget()
    with _ledger_lock:
        if history is not None:
            _histories.add(history)
        histories, fresh, kept, saved = _gather(history)
        count, always = _plan(fresh, [entry[3] for entry in saved], budget, kept)
        losers = []
        for _number, owner, record, _frame_ in saved[:count]:
            if not _still_saved(owner, record):
                continue
            record["result_df"] = None
            if owner not in losers:
                losers.append(owner)
        for owner in losers:
            owner.released_for_memory = True
        held_changed = _note_held(always, budget)
    for owner in losers:
        # A step whose frame went keeps its record only; a form open on that frame says so.
        from zandoro.helper.transformation import let_go_of_forms

        let_go_of_forms(owner)
        wrangler = getattr(owner, "wrangler", None)
        if owner is not history and wrangler is not None:
            wrangler.df_did_change()
    if held_changed:
        _say_held(histories, [history, *losers])
