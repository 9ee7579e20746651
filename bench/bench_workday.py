"""A working day in a fresh Jupyter kernel, through the forms' own widgets: does anything grow?

    python bench/bench_workday.py [--rows 10000000] [--steps 100] [--budget-gib G] [--log FILE]

A fresh kernel (started through jupyter_client, as a notebook starts one) gets a frame
``df`` of R rows (a float column "a" and whole-number columns "b" and "c") and shows it
in three cells: three windows. The benchmark then plays the page: every action is a
message to a widget as the browser sends it (the search box's pick, a choice box's
pick, the text typed into a field, a button's click), delivered through the widget's
comm in a cell of its own, so the kernel handles it as it handles the page's messages.

Each step opens a form from the window's search box, sets its fields and clicks
Execute. The forms go round a list of more than ten (Sort, Filter, To Float, To
Integer, To Float (32-bit), To Category, Rename column, Bin column, Select or drop
columns, Change column order, Drop missing values, Drop duplicates). Every fifth step
is an Undo first (the step then discards the step undone); after the third step of
every ten Undo and Redo are clicked, after the seventh "Edit last step" reopens the
last step's form, which is executed again (with a field changed where the benchmark
knows one). The windows take turns, ten steps each; after each window's turn its
export cell is run: the text the page writes into it (the marker line and the code of
the window's history, as the live export sends them), run as the page runs a cell,
under that cell's id (its result shows a window in the cell's output, as it would).
The bytes of that run are not counted in any step's.

Every ten steps it prints the kernel's resident memory, what the memory budget counts
then (every window's frames and the export cells' kept results, each buffer once) and
the part of it no budget can release (each window's starting, current and last step's
input frames and the frames of the steps it undid, and the kept results), and the
row's limit with its verdict: within or ABOVE. The limit is what the kernel holds
besides the counted frames (the memory before the first step less what the budget
counted then) + the larger of the budget and what no budget can release (the budget
releases saved frames down to that, never below) + one step's working set, taken as
three frames of the starting size. It also prints the widgets open in the kernel (the
widget library's registry) and the bytes sent to the page a step over those ten steps
(every comm message of the kernel: opens, updates, custom messages, closes; JSON text
and buffers), and the largest one. The last line holds the peak resident memory, the
action in which it was reached (a step, an undo, a redo, an edit, an export cell's
run) and its verdict against the limit then (the larger of the limits before and after
that action). The budget is the option
"global.undo_memory_budget" (``--budget-gib``; by default a quarter of the machine's
memory). At 10^7 rows the frame is 0.22 GiB.
"""

import argparse
import json
import queue
import sys
import time
from pathlib import Path

GIB = 1024**3
HERE = Path(__file__).resolve().parent

# ---------------------------------------------------------------- in the kernel

_day = None


def _rss():
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def _wait(condition, what, timeout=300):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"{what}: not reached in {timeout} s")
        time.sleep(0.005)


def _tree(root):
    """Every widget under ``root`` through its traits, in order."""
    import ipywidgets

    found, stack, seen = [], [root], set()
    while stack:
        widget = stack.pop(0)
        if id(widget) in seen:
            continue
        seen.add(id(widget))
        found.append(widget)
        for value in list(widget._trait_values.values()):
            items = value if isinstance(value, (list, tuple)) else (value,)
            stack.extend(item for item in items if isinstance(item, ipywidgets.Widget))
    return found


def _deliver(widget, data):
    """``data`` as the page's message to ``widget`` (through its comm, as the kernel gets it)."""
    message = {"header": {"msg_type": "comm_msg"}, "parent_header": {}, "metadata": {},
               "content": {"comm_id": getattr(widget.comm, "comm_id", None), "data": data}, "buffers": []}
    if widget.comm is not None:
        widget.comm.handle_msg(message)
    else:
        widget._handle_msg(message)


class _Page:
    """What the page sends: picks, typed text, clicks."""

    reports = 0

    def pick(self, box, *labels):
        _Page.reports += 1
        _deliver(box, {"method": "custom", "content": {"type": "on_change", "itemsChoicebox": list(labels),
                                                         "report": f"bench-{_Page.reports}"}})

    def type(self, field, value):
        _deliver(field, {"method": "update", "state": {"value": value}})

    def click(self, button):
        _deliver(button, {"method": "custom", "content": {"event": "click"}})


page = _Page()


class _Form:
    """The form the side window shows, found through its widgets."""

    def __init__(self, wrangler):
        self.wrangler = wrangler
        self.outlet = wrangler.side_window_outlet
        self.form = self.outlet._last_viewable
        self.widgets = _tree(self.outlet)

    def find(self, kind, placeholder=None, description=None, index=0):
        found = [w for w in self.widgets if type(w).__name__ == kind
                 and (placeholder is None or getattr(w, "placeholder", None) == placeholder)
                 and (description is None or getattr(w, "description", None) == description)]
        if len(found) <= index:
            raise LookupError(f"{type(self.form).__name__}: no {kind} {placeholder or description or ''} "
                              f"(#{index}) in the form")
        return found[index]

    def pick(self, kind, placeholder, *values, index=0):
        """Picks the options of ``values`` (by their labels, as the page names them)."""
        box = self.find(kind, placeholder, index=index)
        labels = []
        for value in values:
            label = next((option["label"] for option in box.options if option["value"] == value), None)
            if label is None:
                raise LookupError(f"{type(self.form).__name__}: no option {value!r} in the {placeholder} box")
            labels.append(label)
        page.pick(box, *labels)
        self.widgets = _tree(self.outlet)  # a pick may change the form

    def type(self, placeholder, value):
        """Types ``value`` into the field that shows ``placeholder``."""
        fields = [w for w in self.widgets if type(w).__name__ in ("TextBaseWidget", "ZdoAutocompleteTextV1")
                  and getattr(w, "placeholder", None) == placeholder]
        if not fields:
            raise LookupError(f"{type(self.form).__name__}: no field {placeholder!r} in the form")
        page.type(fields[0], value)

    def execute(self):
        page.click(self.find("Button", description="Execute"))


class _Day:
    def __init__(self, rows, budget_gib):
        import numpy as np
        import pandas as pd
        from IPython import get_ipython

        from zandoro import config
        from zandoro.helper.framesize import buffers_of

        if budget_gib is not None:
            config.set_option("global.undo_memory_budget", int(budget_gib * GIB))
        rng = np.random.default_rng(0)
        df = pd.DataFrame({"a": rng.random(rows), "b": rng.integers(0, 1000, rows),
                           "c": rng.integers(0, 9, rows)})
        get_ipython().user_ns["df"] = df
        self.frame_bytes = sum(buffers_of(df).values())
        self.windows = []
        self.before = None

    def window_shown(self):
        """The window the cell that just ran displayed, once built."""
        from zandoro.helper import closing

        root = closing.displayed_roots()[-1]

        def built():
            for child in root.children:
                wrangler = getattr(getattr(child, "zandoro_ui", None), "wrangler", None)
                if wrangler is not None:
                    return wrangler
            return None

        self.windows.append(_wait(built, "the window is built"))

    def start(self):
        import gc

        from zandoro.helper import framesize

        gc.collect()
        self.before = _rss()
        ledger = framesize.counted()
        # What the kernel holds besides the frames the budget counts.
        self.base = self.before - ledger["held"]
        return {"before": self.before, "budget": ledger["budget"], "frame": self.frame_bytes,
                "counted": ledger["held"], "base": self.base, "limit": self.limit(ledger)}

    def limit(self, ledger):
        """The memory the kernel may hold now: what it holds besides the counted frames, the
        larger of the budget and what no budget can release, and a step's working set."""
        return self.base + max(ledger["budget"], ledger["always"]) + 3 * self.frame_bytes

    # ------------------------------------------------------------ actions

    def columns(self, window):
        """The current frame's columns by their part in the day: "float" ("a"), "whole"
        ("b"), "third" (the column renamed now and then) and "added" (the bins)."""
        names = [str(label) for label in self.windows[window].framekeeper.get_current_df().columns]
        third = [name for name in names if name not in ("a", "b", "a_bins")]
        return {"float": "a", "whole": "b", "third": third[0] if third else None,
                "added": [name for name in names if name == "a_bins"], "all": names}

    def open(self, window, name):
        wrangler = self.windows[window]
        outlet = wrangler.side_window_outlet
        before = outlet._last_viewable
        page.pick(wrangler.search, name)

        def opened():
            view = outlet._last_viewable
            if view is None or view is before or type(view).__name__ == "_FormOpener":
                return None
            if not any(type(w).__name__ == "Button" and w.description == "Execute" for w in _tree(outlet)):
                return None
            return view

        _wait(opened, f"the form {name} opens")
        return _Form(wrangler)

    def run(self, form):
        """Clicks Execute; waits for the step (or fails with what the form shows)."""
        fk = form.wrangler.framekeeper
        steps = list(fk.transformations)
        last = steps[-1].result if steps else None
        form.execute()

        def done():
            now = fk.transformations
            if len(now) != len(steps) or (now and now[-1].result is not last):
                return True
            modal = getattr(form.outlet, "error_modal", None)
            if modal is not None and modal.is_visible():
                texts = [getattr(w, "value", "") for w in _tree(modal) if isinstance(getattr(w, "value", None), str)]
                raise RuntimeError(f"{type(form.form).__name__} refused: {' '.join(texts)[:400]}")
            return False

        _wait(done, f"{type(form.form).__name__} runs")

    def step(self, window, number):
        """The step ``number``'s form, its fields set, executed."""
        recipes = RECIPES
        name, fill = recipes[(number - 1) % len(recipes)]
        form = self.open(window, name)
        fill(form, self.columns(window), number)
        self.run(form)
        return name

    def undo(self, window):
        fk = self.windows[window].framekeeper
        count = len(fk.transformations)
        page.click(self.windows[window].undo_button)
        _wait(lambda: len(fk.transformations) == count - 1, "undo")

    def redo(self, window):
        fk = self.windows[window].framekeeper
        count = len(fk.transformations)
        page.click(self.windows[window].redo_button)
        _wait(lambda: len(fk.transformations) == count + 1, "redo")

    def edit_last(self, window, number):
        """"Edit last step": the last step's form again, a field changed, executed."""
        wrangler = self.windows[window]
        button = next(w for w in _tree(wrangler.history) if type(w).__name__ == "Button"
                      and w.description == "Edit last step")
        page.click(button)
        form = _wait(lambda: _Form(wrangler) if wrangler.side_window_outlet.is_visible() else None,
                     "the last step's form opens")
        name = type(form.form).__name__
        fill = EDITS.get(name)
        if fill is not None:
            fill(form, self.columns(window), number)
        self.run(form)
        return name

    def export_code(self, window):
        """The text of the window's export cell, as the page writes it."""
        fk = self.windows[window].framekeeper
        from zandoro.setup.exportcell import marker_line

        code = fk.get_code_export()
        return "\n".join(part for part in (marker_line(fk), code) if part)

    def peak(self):
        """The peak resident memory so far and the limit now."""
        import resource

        from zandoro.helper import framesize

        return {"peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
                "limit": self.limit(framesize.counted())}

    def figures(self):
        import gc

        from ipywidgets.widgets.widget import _instances

        gc.collect()
        held = sum(1 for wrangler in self.windows for step in wrangler.framekeeper.transformations[:-1]
                   if step.result and step.result.get("result_df") is not None)
        import resource

        from zandoro.helper import framesize

        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        ledger = framesize.counted()
        return {"rss": _rss(), "peak": peak, "widgets": len(_instances), "held": held,
                "counted": ledger["held"], "always": ledger["always"], "limit": self.limit(ledger),
                "steps": [len(w.framekeeper.transformations) for w in self.windows]}


def setup(rows, budget_gib):
    global _day
    _day = _Day(rows, budget_gib)


def day():
    return _day


# The forms of the day and how their fields are set: (offer name, fill(form, columns, step)).
def _sort(form, columns, number):
    form.pick("SingleColumnSelector", "Choose column", columns["float"])
    form.pick("Singleselect", "Choose", number % 2 == 0)


def _filter(form, columns, number):
    form.pick("SingleColumnSelector", "Choose column", columns["float"])
    form.pick("Singleselect", "Choose", ">", index=1)
    form.type("Value", str(0.0001 * (1 + number % 3)))


def _retype(role):
    def fill(form, columns, number):
        form.pick("Singleselect", "Choose column", columns[role])
    return fill


def _rename(form, columns, number):
    form.pick("SingleColumnSelector", "Choose column", columns["third"])
    form.type("", f"c{number}")


def _bin(form, columns, number):
    form.pick("Singleselect", "Choose column", columns["float"])
    form.type("Number of bins, e.g. 10", "10")
    form.type("New column name", "a_bins")


def _drop_added(form, columns, number):
    # The bins when a step made them; else every column is kept.
    if columns["added"]:
        form.pick("Singleselect", "Choose", "drop")
        form.pick("Multiselect", "Choose column(s)", *columns["added"])
    else:
        form.pick("Multiselect", "Choose column(s)", *columns["all"])


def _move(form, columns, number):
    form.pick("Multiselect", "Choose column(s)", columns["all"][-1])


def _nothing(form, columns, number):
    pass


RECIPES = [
    ("Sort rows", _sort),
    ("Filter rows", _filter),
    ("To Float", _retype("whole")),
    ("To Integer", _retype("whole")),
    ("To Float (32-bit)", _retype("float")),
    ("To Float", _retype("float")),
    ("Rename column", _rename),
    ("To Category", _retype("third")),
    ("Bin column", _bin),
    ("Select or drop columns", _drop_added),
    ("Change column order", _move),
    ("Drop missing values", _nothing),
    ("Sort rows", _sort),
    ("Drop duplicates", _nothing),
    ("To Float", _retype("third")),
]

# A field changed when the last step is edited, by form class.
EDITS = {
    "SortTransformer": lambda form, columns, number: form.pick("Singleselect", "Choose", number % 2 == 1),
    "FilterTransformer": lambda form, columns, number: form.type("Value", "0.0005"),
    "RenameColumnTransformation": lambda form, columns, number: form.type("", f"c{number}e"),
    "BinColumn": lambda form, columns, number: form.type("Number of bins, e.g. 10", "5"),
}


# ---------------------------------------------------------------- the driver

class Kernel:
    """A fresh kernel and the page's side of it: run requests (with the cell's id, as
    JupyterLab sends them), and every comm message of the kernel counted."""

    def __init__(self, log=None):
        from jupyter_client.manager import start_new_kernel

        self.manager, self.client = start_new_kernel(kernel_name="python3")
        self.sent = 0  # bytes of comm messages heard so far
        self.largest = 0
        self.log = log

    def _size(self, message):
        content = message["content"]
        size = len(json.dumps(content, default=str).encode("utf-8"))
        size += sum(len(buffer) for buffer in message.get("buffers") or ())
        return size

    def _hear(self, message, request, outputs):
        kind = message["msg_type"]
        if kind in ("comm_open", "comm_msg", "comm_close"):
            size = self._size(message)
            self.sent += size
            self.largest = max(self.largest, size)
        elif message["parent_header"].get("msg_id") == request:
            if kind == "stream":
                outputs.append(message["content"]["text"])
            elif kind == "error":
                outputs.append("\n".join(message["content"]["traceback"]))

    def run(self, code, cell_id=None, expression=None):
        """Runs ``code`` as a cell; returns the value of ``expression`` (its repr read
        back as a literal), after the cell's output has all been heard."""
        import ast

        content = {"code": code, "silent": False, "store_history": True, "allow_stdin": False,
                   "stop_on_error": True, "user_expressions": {} if expression is None else {"value": expression}}
        message = self.client.session.msg("execute_request", content)
        if cell_id is not None:
            message["metadata"]["cellId"] = cell_id
        self.client.shell_channel.send(message)
        request = message["header"]["msg_id"]
        outputs, reply, idle = [], None, False
        while reply is None or not idle:
            if not self.manager.is_alive():
                raise RuntimeError("THE KERNEL DIED")
            try:
                heard = self.client.get_iopub_msg(timeout=0.2)
                self._hear(heard, request, outputs)
                if (heard["msg_type"] == "status" and heard["content"]["execution_state"] == "idle"
                        and heard["parent_header"].get("msg_id") == request):
                    idle = True
            except queue.Empty:
                pass
            if reply is None:
                try:
                    answer = self.client.get_shell_msg(timeout=0)
                except queue.Empty:
                    continue
                if answer["parent_header"].get("msg_id") == request:
                    reply = answer["content"]
        text = "".join(outputs)
        if text and self.log is not None:
            self.log.write(text)
        if reply["status"] != "ok":
            raise RuntimeError(f"{code[:200]!r} failed: {reply.get('ename')}: {reply.get('evalue')}\n{text}")
        if expression is None:
            return None
        value = reply["user_expressions"]["value"]
        if value.get("status") != "ok":
            raise RuntimeError("\n".join(value.get("traceback", [])))
        return ast.literal_eval(value["data"]["text/plain"])

    def settle(self):
        """Waits until the kernel's background work (builds, deferred calls) has ended."""
        self.run("from zandoro import _background as _bg\n_bg.wait_for_background_work(300)")

    def close(self):
        self.client.stop_channels()
        self.manager.shutdown_kernel(now=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--budget-gib", type=float, help="the history's memory budget (default: the option's)")
    parser.add_argument("--windows", type=int, default=3)
    parser.add_argument("--log", help="write the kernel's own output (prints, tracebacks) to this file")
    args = parser.parse_args()
    log = open(args.log, "w", encoding="utf-8") if args.log else None  # noqa: SIM115 - open for the run
    kernel = Kernel(log)
    d = "_bench_workday.day()"
    try:
        kernel.run("import zandoro\n"
                   f"import sys\nsys.path.insert(0, {str(HERE)!r})\nimport bench_workday as _bench_workday\n"
                   f"_bench_workday.setup({args.rows}, {args.budget_gib!r})")
        for window in range(args.windows):
            kernel.run("df", cell_id=f"window-{window + 1}")
            kernel.run(f"{d}.window_shown()")
        kernel.settle()
        start = kernel.run("", expression=f"{d}.start()")
        figures = kernel.run("", expression=f"{d}.figures()")
        print(f"budget {start['budget'] / GIB:.2f} GiB: {args.rows:,} rows (a frame {start['frame'] / GIB:.2f} GiB), "
              f"{args.windows} windows, {args.steps} steps; before the first step rss {start['before'] / GIB:.2f} GiB, "
              f"of which counted by the budget {start['counted'] / GIB:.2f} GiB, {figures['widgets']:,} widgets open",
              flush=True)
        print(f"a row's limit: {start['base'] / GIB:.2f} GiB (what the kernel held before the first step besides "
              f"the counted frames) + the larger of the budget and what no budget can release + "
              f"{3 * start['frame'] / GIB:.2f} GiB (a step's working set: three frames)", flush=True)
        print("| step | rss GiB | counted GiB | no budget can release GiB | limit GiB | verdict | open widgets | "
              "KiB sent a step (mean / largest step) | saved frames held | forms |", flush=True)
        print("|---|---|---|---|---|---|---|---|---|---|", flush=True)
        started = time.perf_counter()
        peak = start["before"]
        largest_limit = start["limit"]
        # Where the peak resident memory was reached: (peak, the action, the larger of the
        # limits before and after it).
        top = kernel.run("", expression=f"{d}.peak()")
        reached = [top["peak"], "before the first step", start["limit"]]

        def act(label, code, expression=None):
            limit_before = kernel.run("", expression=f"{d}.peak()")["limit"]
            value = kernel.run(code, expression=expression)
            now = kernel.run("", expression=f"{d}.peak()")
            if now["peak"] > reached[0]:
                reached[:] = [now["peak"], label, max(limit_before, now["limit"])]
            return value

        block_bytes, block_largest, block_forms = 0, 0, []
        for number in range(1, args.steps + 1):
            window = ((number - 1) // 10) % args.windows
            sent = kernel.sent
            if number % 5 == 0:
                act(f"the undo before step {number}", f"{d}.undo({window})")
            name = act(f"step {number}", "", expression=f"{d}.step({window}, {number})")
            block_forms.append(name)
            if number % 10 == 3:
                act(f"the undo after step {number}", f"{d}.undo({window})")
                act(f"the redo after step {number}", f"{d}.redo({window})")
            elif number % 10 == 7:
                act(f"the edit of step {number}", f"{d}.edit_last({window}, {number})")
            kernel.settle()
            step_bytes = kernel.sent - sent
            block_bytes += step_bytes
            block_largest = max(block_largest, step_bytes)
            if number % 10 == 0 or number == args.steps:
                # The window's export cell, run as the page runs it.
                code = kernel.run("", expression=f"{d}.export_code({window})")
                limit_before = kernel.run("", expression=f"{d}.peak()")["limit"]
                kernel.run(code, cell_id=f"export-{window + 1}")
                now = kernel.run("", expression=f"{d}.peak()")
                if now["peak"] > reached[0]:
                    reached[:] = [now["peak"], f"the export cell's run after step {number}",
                                  max(limit_before, now["limit"])]
                kernel.settle()
                figures = kernel.run("", expression=f"{d}.figures()")
                peak = max(peak, figures["rss"])
                steps_in_block = (number - 1) % 10 + 1
                largest_limit = max(largest_limit, figures["limit"])
                verdict = "within" if figures["rss"] <= figures["limit"] else "ABOVE"
                print(f"| {number} | {figures['rss'] / GIB:.2f} | {figures['counted'] / GIB:.2f} | "
                      f"{figures['always'] / GIB:.2f} | {figures['limit'] / GIB:.2f} | {verdict} | "
                      f"{figures['widgets']:,} | {block_bytes / steps_in_block / 1024:,.1f} / "
                      f"{block_largest / 1024:,.1f} | {figures['held']} | {len(set(block_forms))} |", flush=True)
                block_bytes, block_largest, block_forms = 0, 0, []
        verdict = "within" if reached[0] <= reached[2] else "ABOVE"
        print(f"done in {time.perf_counter() - started:.0f} s; rss seen at most {peak / GIB:.2f} GiB, peak "
              f"{reached[0] / GIB:.2f} GiB reached in {reached[1]}, {verdict} the limit then "
              f"{reached[2] / GIB:.2f} GiB (the largest row limit {largest_limit / GIB:.2f} GiB); "
              f"{kernel.sent / 1024**2:.1f} MiB sent to the page in all, "
              f"the largest message {kernel.largest / 1024:,.1f} KiB; steps per window {figures['steps']}",
              flush=True)
    finally:
        print("the kernel lives" if kernel.manager.is_alive() else "THE KERNEL DIED", flush=True)
        kernel.close()
        if log is not None:
            log.close()


if __name__ == "__main__":
    main()
