"""Quick re-runs of a cell that shows an analysis view, under load: does any widget stay open?

    python tools/rerun_series.py [--views glimpse,correlations] [--series 300] [--runs 30]
                                 [--gap-ms 10] [--load N] [--rows 3000]

A series is what a user does who presses Shift+Enter again and again on one cell:
the cell (``zdo.glimpse(df)``, ``zdo.correlations(df)``, ...) is sent ``--runs`` times,
``--gap-ms`` apart, to one fresh Jupyter kernel (started through jupyter_client, as a
notebook starts one), each run request naming the cell by its id as JupyterLab does.
Once every run has answered and the background builds have ended, the cell runs other
code (its output, the last view, is gone) and the kernel lists the widgets made during
the series that are still open: there must be none. The series go round the views in
turn, each in a cell of its own, in the one kernel.

``--load N`` starts N busy processes for the run (by default one per core, as
``./dev test --stress`` does; 0 runs without load). It prints every series that left
something open (the classes of the widgets left) and the count for each view.
"""

import argparse
import os
import queue
import signal
import sys
import time
from pathlib import Path

VIEWS = {
    "glimpse": "zdo.glimpse(df)",
    "correlations": "zdo.correlations(df)",
    "columns": "zdo.columns(df)",
    "plot": "zdo.plot(df, 'a')",
}

SETUP = """
import numpy as np, pandas as pd
import zandoro as zdo
from ipywidgets.widgets.widget import _instances as _rerun_instances
from zandoro import _background as _rerun_background
_rerun_rng = np.random.default_rng(0)
df = pd.DataFrame({{"a": _rerun_rng.random({rows}), "b": _rerun_rng.integers(0, 50, {rows}),
                   "c": _rerun_rng.choice(["x", "y", "z"], {rows}), "d": _rerun_rng.random({rows}) * 3}})

def _rerun_left(since):
    import gc
    _rerun_background.wait_for_background_work(120)
    gc.collect()
    left = [w for key, w in list(_rerun_instances.items()) if key not in since]
    return sorted(type(w).__name__ for w in left)
"""


SLOW_OPEN = """
import time as _rerun_time
from ipywidgets.widgets import widget as _rerun_widget
_rerun_create = _rerun_widget.comm.create_comm
def _rerun_slow_create(*args, **kwargs):
    _rerun_time.sleep({seconds})
    return _rerun_create(*args, **kwargs)
_rerun_widget.comm.create_comm = _rerun_slow_create
"""


def busy(count):
    """``count`` busy processes; returns their ids."""
    pids = []
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            parent = os.getppid()
            while os.getppid() == parent:
                for _ in range(200_000):
                    pass
            os._exit(0)
        pids.append(pid)
    return pids


class Kernel:
    def __init__(self):
        from jupyter_client.manager import start_new_kernel

        self.manager, self.client = start_new_kernel(kernel_name="python3")

    def send(self, code, cell_id=None):
        """Sends a run request as JupyterLab does (the cell's id in its metadata)."""
        client = self.client
        content = {"code": code, "silent": False, "store_history": True, "user_expressions": {},
                   "allow_stdin": False, "stop_on_error": False}
        message = client.session.msg("execute_request", content)
        if cell_id is not None:
            message["metadata"]["cellId"] = cell_id
        client.shell_channel.send(message)
        return message["header"]["msg_id"]

    def wait(self, ids, timeout=600):
        """Waits for the replies to ``ids``; returns {id: reply content}."""
        pending, replies = set(ids), {}
        deadline = time.monotonic() + timeout
        while pending:
            if not self.manager.is_alive():
                raise RuntimeError("the kernel died")
            try:
                reply = self.client.get_shell_msg(timeout=max(0.1, min(5, deadline - time.monotonic())))
            except queue.Empty:
                if time.monotonic() > deadline:
                    raise TimeoutError(f"{len(pending)} runs did not answer") from None
                continue
            msg_id = reply["parent_header"].get("msg_id")
            if msg_id in pending:
                pending.discard(msg_id)
                replies[msg_id] = reply["content"]
        return replies

    def evaluate(self, expression):
        """The value of ``expression`` (its repr read back as a literal)."""
        import ast

        content = {"code": "", "silent": False, "store_history": False,
                   "user_expressions": {"value": expression}, "allow_stdin": False}
        message = self.client.session.msg("execute_request", content)
        self.client.shell_channel.send(message)
        reply = self.wait([message["header"]["msg_id"]])[message["header"]["msg_id"]]
        value = reply["user_expressions"]["value"]
        if value.get("status") != "ok":
            raise RuntimeError("\n".join(value.get("traceback", [])) or str(value))
        return ast.literal_eval(value["data"]["text/plain"])

    def run(self, code):
        msg_id = self.send(code)
        reply = self.wait([msg_id])[msg_id]
        if reply["status"] != "ok":
            raise RuntimeError(f"{code!r} failed: {reply.get('ename')}: {reply.get('evalue')}")

    def close(self):
        self.client.stop_channels()
        self.manager.shutdown_kernel(now=True)


def drain(client):
    """Drops the output the kernel published (nothing reads it)."""
    while True:
        try:
            client.get_iopub_msg(timeout=0)
        except queue.Empty:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--views", default="glimpse,correlations")
    parser.add_argument("--series", type=int, default=300)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--gap-ms", type=float, default=10)
    parser.add_argument("--load", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--slow-open-ms", type=float, default=0,
                        help="make every widget's opening this much slower (widens the moments a race needs)")
    args = parser.parse_args()
    views = [name.strip() for name in args.views.split(",") if name.strip()]
    unknown = [name for name in views if name not in VIEWS]
    if unknown:
        parser.error(f"unknown views {unknown}; known: {sorted(VIEWS)}")

    load = busy(args.load)
    kernel = None
    try:
        kernel = Kernel()
        kernel.run(SETUP.format(rows=args.rows))
        if args.slow_open_ms:
            kernel.run(SLOW_OPEN.format(seconds=args.slow_open_ms / 1000))
        left_by_view = {name: 0 for name in views}
        done_by_view = {name: 0 for name in views}
        started = time.perf_counter()
        for series in range(args.series):
            name = views[series % len(views)]
            cell = f"rerun-{series}"
            kernel.run("_rerun_since = set(_rerun_instances)")
            ids = []
            for _ in range(args.runs):
                ids.append(kernel.send(VIEWS[name], cell_id=cell))
                time.sleep(args.gap_ms / 1000)
            failed = [reply for reply in kernel.wait(ids).values() if reply["status"] != "ok"]
            if failed:
                raise RuntimeError(f"series {series}: {failed[0].get('ename')}: {failed[0].get('evalue')}")
            kernel.run("_rerun_background.wait_for_background_work(120)")
            kernel.wait([kernel.send("_rerun_x = 1", cell_id=cell)])
            left = kernel.evaluate("_rerun_left(_rerun_since)")
            drain(kernel.client)
            done_by_view[name] += 1
            if left:
                left_by_view[name] += 1
                print(f"series {series + 1} ({name}): left open {left}", flush=True)
            if (series + 1) % 25 == 0:
                print(f"  {series + 1} series in {time.perf_counter() - started:.0f} s", flush=True)
        for name in views:
            print(f"{name}: {left_by_view[name]} of {done_by_view[name]} series left widgets open "
                  f"({args.runs} runs {args.gap_ms:g} ms apart, {args.load} busy processes)", flush=True)
        sys.exit(1 if any(left_by_view.values()) else 0)
    finally:
        if kernel is not None:
            kernel.close()
        for pid in load:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    main()
