"""The grid's selection: the positions of the selected rows, kept as ranges.

The browser reports a selection as inclusive [first, last] ranges of display
positions in the order the user made them; a range may overlap earlier ones.
``SelectedRows`` holds the positions each range adds (the parts of it no earlier
range covers) as half-open runs, so selecting every row of ten million rows, or
twenty overlapping ranges of them, holds a few numbers and takes microseconds.
Read as a sequence it is the list of positions in selection order, each once:
it compares equal to that list, indexes, slices and iterates like it, and turns
into a numpy array of them with ``np.asarray``.
"""

from __future__ import annotations

import itertools
import operator
from bisect import bisect_right
from collections.abc import Sequence

import numpy as np


class SelectedRows(Sequence):
    """Positions of selected rows in selection order, each once (an immutable
    sequence of ints). ``ranges`` gives them as inclusive [first, last] pairs."""

    __slots__ = ("_runs", "_ends")

    def __init__(self, runs=()):
        # Half-open [start, stop) runs, non-empty, disjoint; a run that continues
        # the previous one is merged into it, so equal selections have equal runs.
        merged: list[tuple[int, int]] = []
        for start, stop in runs:
            if start >= stop:
                continue
            if merged and merged[-1][1] == start:
                merged[-1] = (merged[-1][0], stop)
            else:
                merged.append((start, stop))
        self._runs = tuple(merged)
        self._ends = list(itertools.accumulate(stop - start for start, stop in merged))

    @classmethod
    def from_ranges(cls, ranges, count: int) -> SelectedRows:
        """The rows of inclusive (first, last) ranges, in their order, clipped to
        the ``count`` rows there are; a row an earlier range selected is not
        repeated. The cost grows with the number of ranges, not of rows."""
        runs = []
        starts: list[int] = []  # the rows covered so far: disjoint, sorted runs
        stops: list[int] = []
        for first, last in ranges:
            if first > last:
                first, last = last, first
            low, high = max(first, 0), min(last, count - 1) + 1
            if low >= high:
                continue
            i = bisect_right(stops, low)
            j, cursor = i, low
            while j < len(starts) and starts[j] < high:
                if starts[j] > cursor:
                    runs.append((cursor, starts[j]))
                cursor = max(cursor, stops[j])
                j += 1
            if cursor < high:
                runs.append((cursor, high))
            new_start = min(low, starts[i]) if j > i else low
            new_stop = max(high, stops[j - 1]) if j > i else high
            starts[i:j], stops[i:j] = [new_start], [new_stop]
        return cls(runs)

    @property
    def ranges(self) -> list[tuple[int, int]]:
        """The positions as inclusive (first, last) ranges, in selection order."""
        return [(start, stop - 1) for start, stop in self._runs]

    def __len__(self) -> int:
        return self._ends[-1] if self._ends else 0

    def __getitem__(self, index):
        if isinstance(index, slice):
            start, stop, step = index.indices(len(self))
            if step > 0:
                return list(itertools.islice(self, start, stop, step))
            return [self[i] for i in range(start, stop, step)]
        index = operator.index(index)
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError("selected row index out of range")
        run = bisect_right(self._ends, index)
        before = self._ends[run - 1] if run else 0
        return self._runs[run][0] + index - before

    def __iter__(self):
        return itertools.chain.from_iterable(range(start, stop) for start, stop in self._runs)

    def __contains__(self, value) -> bool:
        return isinstance(value, (int, np.integer)) and any(start <= value < stop for start, stop in self._runs)

    def __eq__(self, other):
        if isinstance(other, SelectedRows):
            return self._runs == other._runs
        if isinstance(other, (list, tuple)):
            return len(other) == len(self) and all(a == b for a, b in zip(self, other))
        return NotImplemented

    __hash__ = None  # like the list it stands for

    def __repr__(self) -> str:
        return repr(self.tolist())

    def __array__(self, dtype=None, copy=None):
        positions = self.positions()
        return positions if dtype is None else positions.astype(dtype)

    def positions(self) -> np.ndarray:
        """The positions as an int64 array."""
        if not self._runs:
            return np.empty(0, dtype=np.int64)
        return np.concatenate([np.arange(start, stop, dtype=np.int64) for start, stop in self._runs])

    def tolist(self) -> list[int]:
        return list(self)

    def first_run(self) -> tuple[int, int] | None:
        """The only run, as a half-open (start, stop), when the selection is one
        block of consecutive rows in ascending order; None otherwise."""
        return self._runs[0] if len(self._runs) == 1 else None


EMPTY = SelectedRows()
