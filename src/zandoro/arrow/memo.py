"""Answers about an Arrow column's values, learnt once and kept while its buffers live.

Arrow's buffers never change once made, so a question about the values an Arrow
array holds (does a float column hold a NaN as a value?) has one answer for as long
as the buffers live.  Every step and view asks it again of the same column (the
frame before a step, the frame a view reads): ``BufferMemo`` reads the values the
first time and answers from memory afterwards.

An answer is kept under the layout of the array: for every chunk its type, offset,
length, null count and the address and size of each of its buffers (and those of a
dictionary's values).  The same buffers seen through another array (another frame's
column, a copy of the frame) have that layout and share the answer; a slice, or a
chunk at another offset, has another.  An address says which memory, not for how
long: once a buffer is freed, the memory at its address can hold the buffers of
another column.  So every answer is tied to the arrays it was learnt or given for
(a weak reference to each; an array keeps its buffers alive), and is given only while
one of them lives: then the buffers at those addresses are still that array's own,
and hold the same values.  An answer whose arrays are all gone is dropped.

Arrow itself never writes into a buffer it made, but an array made over another
library's memory without a copy (``pa.array`` of a numpy array, what
``pd.array(values, dtype="float64[pyarrow]")`` gives) changes when that memory is
written, and only the user's code writes it.  So every answer is forgotten once the
user's code may have run since it was learnt (``user_code_may_run``: a cell starts, or
the kernel handles a message of a page's view, which may run the user's callbacks):
an answer is kept for the questions of one step or one view, asked again and again of
the same columns, never across the user's code.
"""

from __future__ import annotations

import threading
import weakref


def layout(chunked) -> tuple | None:
    """Where ``chunked`` (a pyarrow ChunkedArray or Array) holds its values: for each chunk its type, offset,
    length, null count and buffers (address and size; None for a buffer left out), with a dictionary's values
    too.  Two arrays alive at once with the same layout hold the same values.  None for an array of a type
    with child arrays (lists, structs, run-end encoded values): their own offsets are not in its buffers."""
    chunks = chunked.chunks if hasattr(chunked, "chunks") else [chunked]
    places = []
    for chunk in chunks:
        place = _chunk_layout(chunk)
        if place is None:
            return None
        places.append(place)
    return tuple(places)


def _chunk_layout(array) -> tuple | None:
    if array.type.num_fields:
        return None
    buffers = tuple(None if buffer is None else (buffer.address, buffer.size) for buffer in array.buffers())
    place = (array.type, array.offset, len(array), array.null_count, buffers)
    dictionary = getattr(array, "dictionary", None)
    if dictionary is None:
        return place
    values = _chunk_layout(dictionary)
    return None if values is None else (*place, values)


# The number of times the user's code may have run: an answer learnt before the last one is not given.
_era = [0]


def user_code_may_run(*_args) -> None:
    """Forgets every answer of every memo (an IPython callback: a cell starts; and each message of a view)."""
    _era[0] += 1


class _Answer:
    """One answer, and the arrays (weak references) it holds for."""

    __slots__ = ("value", "arrays")

    def __init__(self, value):
        self.value = value
        self.arrays: list[weakref.ref] = []

    def alive(self) -> bool:
        return any(ref() is not None for ref in self.arrays)


class BufferMemo:
    """``memo(chunked)``: ``learn(chunked)`` for a pyarrow array, computed once for its buffers and given again
    while an array it was given for lives."""

    def __init__(self, learn):
        self._learn = learn
        self._lock = threading.Lock()
        self._answers: dict[tuple, _Answer] = {}  # by layout
        self._seen: dict[int, tuple[weakref.ref, tuple]] = {}  # id of an array -> (a reference to it, its layout)
        # Arrays gone since the last question: (reference, layout, id).  A reference's callback runs whenever
        # the array goes (a collection can start anywhere, inside the lock too), so it only notes it here.
        self._gone: list[tuple] = []
        self._era = _era[0]

    def __call__(self, chunked):
        if self._era != _era[0]:
            self._forget()
        seen = self._seen.get(id(chunked))
        if seen is not None and seen[0]() is chunked:
            answer = self._answers.get(seen[1])
            if answer is not None:
                return answer.value
        key = layout(chunked)
        if key is None:
            return self._learn(chunked)
        with self._lock:
            self._drop_gone()
            answer = self._answers.get(key)
            if answer is not None and answer.alive():
                self._tie(answer, key, chunked)
                return answer.value
        value = self._learn(chunked)  # outside the lock: a long read holds no other question up
        with self._lock:
            answer = self._answers.get(key)
            if answer is None or not answer.alive():
                answer = self._answers[key] = _Answer(value)
            self._tie(answer, key, chunked)
            return answer.value

    def _forget(self) -> None:
        """Forgets every answer: the user's code may have written into the memory of an array since."""
        with self._lock:
            self._answers.clear()
            self._seen.clear()
            self._gone.clear()
            self._era = _era[0]

    def _tie(self, answer: _Answer, key: tuple, chunked) -> None:
        """Keeps ``answer`` (under ``key``) while ``chunked`` lives (the lock held)."""
        ref = next((kept for kept in answer.arrays if kept() is chunked), None)
        if ref is None:
            ref = weakref.ref(chunked, lambda ref, key=key, at=id(chunked): self._gone.append((ref, key, at)))
            answer.arrays.append(ref)
        self._seen[id(chunked)] = (ref, key)

    def _drop_gone(self) -> None:
        """Forgets the arrays gone, and each answer none of whose arrays is left (the lock held)."""
        while self._gone:
            ref, key, at = self._gone.pop()
            seen = self._seen.get(at)
            if seen is not None and seen[0] is ref:
                del self._seen[at]
            answer = self._answers.get(key)
            if answer is None:
                continue
            answer.arrays = [kept for kept in answer.arrays if kept is not ref and kept() is not None]
            if not answer.arrays:
                del self._answers[key]

    def __len__(self) -> int:
        """The answers kept (for tests: none once their arrays are gone and a question was asked since)."""
        with self._lock:
            self._drop_gone()
            return len(self._answers)
