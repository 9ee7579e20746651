"""What the export-cell check costs each cell a kernel runs.

    python bench/bench_exportcell_check.py [--cells N]

Runs the hooks the package registers with an IPython shell (before each request,
before and after each cell) for a plain cell ``x = i``, as ipykernel calls them:
from a notebook page (the request names its notebook and sends the cell's id, one
of 200 cells), and from a client that sends neither (nbclient).  Reports the median
time a cell over the last three quarters of the runs; compare it with the same
script on another checkout to see what a change costs.
"""

import argparse
import statistics
import time

from IPython.core.interactiveshell import ExecutionInfo, ExecutionResult, InteractiveShell
from traitlets.config import Config

from zandoro.setup import exportcell


class Page:
    """What ipykernel tells of the request it handles: one parent for the whole request."""

    def __init__(self):
        self.parent = {}

    def request(self, cell_id):
        self.parent = {"header": {"msg_id": f"request {cell_id}", "session": "page-1"},
                       "metadata": {"zandoroNotebook": "work/a.ipynb", "cellId": cell_id}}

    def get_parent(self):
        return self.parent


def per_cell(shell, page, cells):
    shell.kernel = page
    taken = []
    for number in range(cells):
        cell_id = f"cell-{number % 200}" if page is not None else None
        if page is not None:
            page.request(cell_id)
        info = ExecutionInfo(f"x = {number}", False, False, True, cell_id)
        result = ExecutionResult(info)
        start = time.perf_counter_ns()
        shell.events.trigger("pre_execute")
        shell.events.trigger("pre_run_cell", info)
        shell.events.trigger("post_run_cell", result)
        taken.append(time.perf_counter_ns() - start)
    return statistics.median(taken[cells // 4:]) / 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cells", type=int, default=20_000)
    cells = parser.parse_args().cells
    config = Config()
    config.HistoryManager.enabled = False
    config.InteractiveShell.cache_size = 0
    shell = InteractiveShell.instance(config=config)
    exportcell.install(shell)
    print(f"a page's cell: {per_cell(shell, Page(), cells):.1f} µs")
    print(f"a cell without ids: {per_cell(shell, None, cells):.1f} µs")


if __name__ == "__main__":
    main()
