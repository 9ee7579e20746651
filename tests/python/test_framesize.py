"""The size of the frames a history holds, counted by distinct buffer
(zandoro.helper.framesize): shared columns count once, copies count again, and every
kind of column counts about what it holds."""

import numpy as np
import pandas as pd
import pytest

from zandoro.helper.framesize import buffers_of, frames_to_release

ROWS = 5000

COLUMNS = {
    "int64": lambda: np.arange(ROWS),
    "float32": lambda: np.arange(ROWS, dtype=np.float32),
    "str": lambda: pd.array([f"text {i}" for i in range(ROWS)], dtype="str"),
    "object": lambda: pd.Series([f"text {i}" for i in range(ROWS)], dtype=object),
    "Int64": lambda: pd.array(range(ROWS), dtype="Int64"),
    "category": lambda: pd.Categorical([f"c{i % 7}" for i in range(ROWS)]),
    "datetime": lambda: pd.date_range("2020-01-01", periods=ROWS, freq="min"),
    "bool": lambda: np.arange(ROWS) % 2 == 0,
    "arrow int": lambda: pd.array(range(ROWS), dtype="int64[pyarrow]"),
}


def total(found):
    return sum(found.values())


@pytest.mark.parametrize("kind", COLUMNS)
def test_each_kind_of_column_counts_what_it_holds_and_copies_count_again(kind):
    df = pd.DataFrame({"x": COLUMNS[kind](), "y": np.arange(ROWS, dtype=float)})
    own = buffers_of(df)
    # about what pandas reports for the frame (object text: at least that)
    reported = df.memory_usage(deep=True, index=True).sum()
    assert 0.8 * reported <= total(own) <= 2.5 * reported
    # a shallow copy and a frame that adds a column share every buffer
    assert buffers_of(df.copy(deep=False)) == own
    wider = df.assign(z=1.0)
    assert own.items() <= buffers_of(wider).items()
    # a sorted copy holds its own (a deep copy may share Arrow's immutable buffers)
    copy = df.sort_values("y", ascending=False)
    assert not set(buffers_of(copy)) & {key for key, size in own.items() if size > 100}


def test_a_slice_counts_the_whole_buffer_it_keeps_alive():
    df = pd.DataFrame({"a": np.arange(ROWS, dtype=float)})
    assert total(buffers_of(df.iloc[:10])) >= ROWS * 8


def test_indexes_count_like_columns():
    values = np.arange(ROWS, dtype=float)
    ranged = pd.DataFrame({"a": values})
    assert total(buffers_of(ranged.set_axis(np.arange(ROWS)[::-1].copy()))) >= total(buffers_of(ranged)) + ROWS * 8
    multi = ranged.set_axis(pd.MultiIndex.from_arrays([np.arange(ROWS) % 3, np.arange(ROWS)]))
    assert total(buffers_of(multi)) >= total(buffers_of(ranged)) + ROWS


def test_series_are_measured_too():
    series = pd.Series(np.arange(ROWS, dtype=float))
    assert total(buffers_of(series)) == ROWS * 8


@pytest.mark.parametrize("budget, expected", [
    (10**9, 0),
    # kept: 2 columns; each saved frame one column of its own
    (5 * ROWS * 8 + 100, 0),
    (4 * ROWS * 8 + 100, 1),
    (2 * ROWS * 8 + 100, 3),
    (ROWS * 8, 3),
])
def test_frames_to_release_keeps_the_newest_that_fit(budget, expected):
    def one():
        return pd.DataFrame({"a": np.random.default_rng(0).random(ROWS)})

    kept = [one(), one()]
    assert frames_to_release(kept, [one(), one(), one()], budget) == expected
    # a saved frame sharing its buffers with a kept one costs nothing
    assert frames_to_release(kept, [kept[0].copy(deep=False)], 2 * ROWS * 8 + 100) == 0
