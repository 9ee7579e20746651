"""Memory that a window's steps let go of goes back to the system.

Resident memory is read in a kernel of its own (a fresh one, started through
jupyter_client as a notebook starts one), never in the test process, which the other
tests of its worker fill and empty as they please.  The window is driven as the page
drives it: the benchmark of the working day sends the widgets' messages through their
comms, so this test uses its kernel and its page."""

import sys
from pathlib import Path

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
