"""Memory that a window's steps let go of goes back to the system.

Resident memory is read in a kernel of its own (a fresh one, started through
jupyter_client as a notebook starts one), never in the test process, which the other
tests of its worker fill and empty as they please.  The window is driven as the page
drives it: the benchmark of the working day sends the widgets' messages through their
comms, so this test uses its kernel and its page."""

import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))

from bench_workday import GIB, Kernel  # noqa: E402 - the benchmarks' folder is put on the path first

ROWS = 10**7
DAY = "bench_workday.day()"


@pytest.fixture
def kernel():
    started = Kernel()
    try:
        started.run(f"import sys\nsys.path.insert(0, {str(BENCH)!r})\nimport zandoro, bench_workday")
        yield started
    finally:
        started.close()


def rss(kernel):
    # Read as it is: no collection first, what is left to the collector counts.
    return kernel.run("", expression="bench_workday._rss()")


def melt_undo_close_delete(kernel, cell, rows):
    """A frame ``df`` of ``rows`` rows shown by the cell ``cell``; a Melt through its window
    (its text column in Arrow buffers), undone; the window closed as its cell runs again;
    the name deleted.  Returns what Arrow's pool held after the Melt."""
    kernel.run(f"bench_workday.setup({rows}, None)")
    kernel.run("display(df)", cell_id=cell)
    kernel.run(f"{DAY}.window_shown()")
    kernel.settle()
    kernel.run(f"{DAY}.step(0, 11)")  # the benchmark's Melt: "b" and "c" melted beside "a"
    kernel.settle()
    assert kernel.run("", expression=f"list({DAY}.windows[0].framekeeper.get_current_df().columns)") == [
        "a", "variable", "value"]
    melted = kernel.run("", expression="__import__('pyarrow').default_memory_pool().bytes_allocated()")
    kernel.run(f"{DAY}.undo(0)")
    kernel.settle()
    kernel.run(f"{DAY}.windows.clear()\nbench_workday._day = None")  # the benchmark's own hold on the window
    kernel.run("pass", cell_id=cell)  # the user runs the window's cell with other code: the window closes
    kernel.settle()
    kernel.run("del df")
    return melted


def test_a_melt_undone_in_a_window_closed_and_its_name_deleted_leave_the_kernel_where_it_started(kernel):
    # A small window first: what the window, the forms and Arrow load once stays loaded.
    melt_undo_close_delete(kernel, "warm-up", 1000)
    start = rss(kernel)
    melted = melt_undo_close_delete(kernel, "window", ROWS)
    assert melted > 0.1 * GIB  # the melted frame's text column alone
    assert rss(kernel) - start < 0.1 * GIB


@pytest.fixture(scope="module")
def parquet_files(tmp_path_factory):
    """A parquet file of ``ROWS`` rows (numbers and texts), and one of a thousand rows."""
    folder = tmp_path_factory.mktemp("arrow")
    rng = np.random.default_rng(0)
    files = {}
    for name, rows in (("small", 1000), ("large", ROWS)):
        frame = pd.DataFrame({"a": rng.random(rows), "b": rng.integers(0, 1000, rows),
                              "city": rng.choice(np.array(["Oslo", "Lima", "Rome", "Kyoto"], dtype=object), rows)})
        files[name] = folder / f"{name}.parquet"
        frame.to_parquet(files[name])
    return files


# Frames whose columns are Arrow's buffers, in the pool that keeps freed pages for itself.
ARROW_FRAMES = {
    "read with Arrow's types": "__import__('pandas').read_parquet({path!r}, dtype_backend='pyarrow')",
    "polars' frame": "__import__('polars').read_parquet({path!r}).to_pandas()",
}


@pytest.mark.parametrize("read", list(ARROW_FRAMES.values()), ids=list(ARROW_FRAMES))
def test_the_users_own_del_of_an_arrow_backed_frame_gives_its_memory_back(kernel, parquet_files, read):
    # Once small first: what the readers load once stays loaded.
    kernel.run(f"df = {read.format(path=str(parquet_files['small']))}")
    kernel.run("del df")
    kernel.run(f"df = {read.format(path=str(parquet_files['large']))}")
    pool = "__import__('pyarrow').default_memory_pool().bytes_allocated()"
    frame = kernel.run("", expression=pool)
    assert frame > 0.1 * GIB  # the frame is Arrow's
    held = rss(kernel)
    kernel.run("del df")  # no window was shown: nothing of zandoro's held it
    assert kernel.run("", expression=pool) < 0.01 * GIB
    # What the frame held went back to the system (a reader's own allocator may keep what
    # the reading needed besides: that is not the frame's).
    assert held - rss(kernel) > frame - 0.05 * GIB
