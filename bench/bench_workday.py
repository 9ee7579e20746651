"""A working day in a fresh Jupyter kernel, through the forms' own widgets: does anything grow?

    python bench/bench_workday.py [--rows 10000000] [--steps 100] [--budget-gib G] [--windows 3]
                                  [--no-export-cells] [--log FILE] [--plant-copies]

A fresh kernel (started through jupyter_client, as a notebook starts one) gets a frame
``df`` of R rows (a float column "a" and whole-number columns "b" and "c") and shows it
in three cells: three windows. The benchmark then plays the page: every action is a
message to a widget as the browser sends it (the search box's pick, a choice box's
pick, the text typed into a field, a button's click), delivered through the widget's
comm in a cell of its own, so the kernel handles it as it handles the page's messages.

Each step opens a form from the window's search box, sets its fields and clicks
Execute. The forms go round a list of sixteen (Sort, Filter, To Float, To Integer, To
Float (32-bit), Rename column, To Category, Bin column, Select or drop columns, Change
column order, Drop missing values, Drop duplicates, Unpivot / Melt ...); a frame a Melt
left long is pivoted back to wide at the window's next step (Pivot long to wide format,
on the melted column names and values; "a" keeps every row apart). Every Filter step
binds its result under a name of its own, typed into "New dataframe name" ("f2",
"f18", ...): the steps after it keep that name, so each such name holds a frame for the
rest of the day, as a user's names do. Every fifth step is an Undo first (the step
then discards the step undone); after the third step of every ten Undo and Redo are
clicked, after the seventh "Edit last step" reopens the last step's form, which is
executed again (with a field changed where the benchmark knows one). The windows take
turns, ten steps each; after each window's turn its export cell is run (unless
``--no-export-cells``): the text the page writes into it (the marker line and the code
of the window's history, as the live export sends them), run as the page runs a cell,
under that cell's id (its result shows a window in the cell's output, as it would; its
run binds every name of the window's steps again). The bytes of that run are not
counted in any step's.

Each action (a step, an undo, a redo, an edit, an export cell's run) is judged on what it
alone needs: its peak resident memory (the kernel's high-water mark, reset before it)
against its limit (``action_limit``), which is what the kernel held before it + its own
working set, measured once: the most that the allocations it made held at once (numpy's
buffers and Python's objects traced by tracemalloc: its result is among them, its input
among what the kernel held) + every Arrow buffer it allocated (counted by an Arrow memory
pool of the action's own, through which the kernel's pool serves it while it runs: Arrow's
pool, mimalloc, keeps the pages it freed resident for a while before it gives them back,
so within an action all of them may be there at once) + what the C library's heaps kept
of what it freed (their free chunks grew by that: the C library serves buffers below its
mmap threshold, which it raises up to 32 MiB as it frees larger ones, from its heaps, and
a step runs on a thread of its own, whose heap another thread does not use) + the
allocators' grain (``GRAIN``, 32 MiB: what they hold beyond the bytes they hand out, which
no tracer sees).  The budget's unused room is no part of an action's limit.  Memory that a
library allocates without telling tracemalloc is not in the working set, so an action
that does so goes above its limit.

Separately, what the kernel holds between actions (its resident memory before each
action, after a collection) is judged against the budget's bound (``hold_bound``): what
it held besides the frames before the first step (the base) + the frames the budget
counts, up to the larger of the budget and what no budget can release + what the C
library's heaps keep free beyond what they kept then + the grain.  A frame kept where no
ledger counts it, or pages an allocator did not give back, go over it; so do frames the
budget counted beyond what it allows.  ``--plant-copies`` plants such a regression on
purpose (every step keeps a copy of its window's frame): the verdict must fail, at any
budget and any number of rows; the day stops after the first row that fails.

Every ten steps it prints a row: the kernel's resident memory, what the memory budget
counts then (every window's frames, the export cells' kept results and what the names
zandoro bound hold, each buffer once), the part of it no budget can release (each
window's starting, current and last step's input frames and the frames of the steps it
undid, the kept results, what the names hold beyond them), the frames alive in the
kernel outside the ledger (every data frame and series the garbage collector knows,
each buffer the ledger does not count), how far the resident memory is above what the
kernel held besides the frames before the first step plus what the budget counts, and
the test of the ten steps' actions: the action that came closest to its limit (its peak
and its limit), the action before which the kernel came closest to the budget's bound
(what it held and the bound) and the verdict: within, or ABOVE with how many of them
went above their limit, HELD ABOVE with how many the kernel held above the bound before. It
also prints the widgets open in the kernel (the widget library's registry): in the three
windows, in the windows the export cells' results show (how many such windows), and
elsewhere; the bytes sent to the page a step over those ten steps (every comm message of
the kernel: opens, updates, custom messages, closes; JSON text and buffers), and the
largest one. The last lines hold, for each kind of action, how many there were, how many
went above their limit, the highest peak and the action closest to its limit; then the
whole day's highest peak, what the limit of the action closest to it is made of, what
the bound closest to what the kernel held is made of, every action above its limit and
every hold above its bound with the same, and the verdict line: "verdict: within" when
every action peaked within its limit and the kernel held within the bound before each,
else "verdict: ABOVE" (and the benchmark exits with 1).
The load average is printed at the start and the end. The budget is the option
"global.undo_memory_budget" (``--budget-gib``; by default a quarter of the machine's
memory). At 10^7 rows the frame is 0.22 GiB.
"""

import argparse
import json
import queue
import re
import sys
import time
from pathlib import Path

GIB = 1024**3
# The allocators' grain: what they hold beyond the bytes they hand out, which no tracer sees
# (the pages of their pools and arenas as they commit them, their bookkeeping, a thread's
# stack). Up to 17 MiB of it was seen above the traced working set of an action at 10^7
# rows; the C library serves buffers of up to 32 MiB from its heaps.
GRAIN = 32 * 1024**2
HERE = Path(__file__).resolve().parent

# ---------------------------------------------------------------- in the kernel

_day = None


def _status(field):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def _rss():
    return _status("VmRSS")


def _heap_free():
    """Bytes in the free chunks of the C library's heaps (glibc's mallinfo2), or 0 where
    that cannot be read: what it freed and keeps for its next allocations."""
    import ctypes

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
            "keepcost")]

    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (AttributeError, OSError):
        return 0
    mallinfo2.restype = MallInfo2
    return mallinfo2().fordblks


def _reset_peak():
    """The kernel's high-water mark starts again from its resident memory now (Linux's
    clear_refs); False when the system does not allow it."""
    try:
        with open("/proc/self/clear_refs", "w", encoding="ascii") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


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


def _refusal(outlet):
    """What the outlet's error panel says (its words without markup, or a stack trace) while it
    shows, else ""."""
    import ipywidgets

    modal = getattr(outlet, "__error_modal__", None)
    if modal is None or not modal.is_visible():
        return ""
    texts = []
    for widget in _tree(modal):
        if isinstance(widget, ipywidgets.Output):  # a stack-trace panel
            texts += [output.get("text", "") for output in widget.outputs]
        elif isinstance(widget, (ipywidgets.HTML, ipywidgets.Label)) and widget.value:
            texts.append(widget.value)
    return re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", " ".join(texts))).strip()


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
    def __init__(self, rows, budget_gib, planted=False):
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
        self._action = None  # what the budget counted before the action that runs now
        self._pools = []  # the Arrow pools of the actions (``begin``)
        self.peaks_reset = False
        # A regression planted on purpose (``--plant-copies``): every step keeps a copy of
        # the window's frame that nothing counts, as a leak would; the verdict must fail.
        self.planted = [] if planted else None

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

        import pyarrow

        from zandoro.helper import framesize

        gc.collect()
        self.before = _rss()
        ledger = framesize.counted()
        # What the kernel holds besides the frames the budget counts, and the free chunks the
        # C library's heaps keep then.
        self.base = self.before - ledger["held"]
        self.heap_base = _heap_free()
        self.pool = pyarrow.default_memory_pool()
        return {"before": self.before, "budget": ledger["budget"], "frame": self.frame_bytes,
                "counted": ledger["held"], "base": self.base}

    # ------------------------------------------------------------ an action's working set

    def begin(self, kind):
        """Before an action of ``kind`` ("step", "edit", "undo", "redo", "export"): what the
        budget counts now, and the peak and the traced allocations (numpy's and Python's
        through tracemalloc, Arrow's through a pool of the action's own) start from now."""
        import gc
        import tracemalloc

        import pyarrow

        from zandoro.helper import framesize

        gc.collect()
        ledger = framesize.counted()
        # Every Arrow buffer the action allocates comes from this pool, which counts them and
        # frees them through the kernel's own; a buffer names the pool it came from, so the
        # pool lives as long as the day.
        pool = pyarrow.proxy_memory_pool(self.pool)
        self._pools.append(pool)
        self._action = {"kind": kind, "counted": ledger["held"], "always": ledger["always"],
                        "budget": ledger["budget"], "rss": _rss(), "pool": pool, "heap_free": _heap_free()}
        # What the kernel holds between actions (after a collection), judged against the
        # budget's bound (``hold_bound``).
        self._action["hold"] = {"held": self._action["rss"], "base": self.base,
                                "heaps": max(0, self._action["heap_free"] - self.heap_base)}
        self.peaks_reset = _reset_peak()
        pyarrow.set_memory_pool(pool)
        tracemalloc.start()

    def end(self):
        """After the action: its peak, its working set (the most its allocations held at once,
        and what the C library's heaps kept of what it freed) and its limit (``action_limit``)."""
        import resource
        import tracemalloc

        import pyarrow

        _traced, traced_peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        peak = _status("VmHWM") if self.peaks_reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        action, self._action = self._action, None
        pool = action["pool"]
        pyarrow.set_memory_pool(self.pool)
        # The C library serves buffers below its mmap threshold (which it raises, up to 32 MiB,
        # as it frees larger ones: a mask of 10^7 rows) from its heaps, and keeps what it freed
        # there for its next allocations, resident: another thread's heap cannot use it.
        kept = max(0, _heap_free() - action["heap_free"])
        # Arrow's pool (mimalloc) keeps the pages it freed resident a while before it gives them
        # back (its purge delay, 10 ms): within an action, every buffer it served may be there at
        # once, its total rather than its peak.
        figures = {"peak": peak, "rss_before": action["rss"], "rss": _rss(), "traced": traced_peak,
                   "arrow": pool.total_bytes_allocated(), "arrow_peak": pool.max_memory(), "kept": kept,
                   "budget": action["budget"], "always": action["always"], "counted": action["counted"]}
        figures["working_set"] = traced_peak + figures["arrow"] + kept
        figures["limit"] = action_limit(figures)
        figures.update(action["hold"])
        figures["bound"] = hold_bound(figures)
        return figures

    # ------------------------------------------------------------ actions

    def columns(self, window):
        """The current frame's columns by their part in the day: "float" ("a"), "whole"
        ("b"), "third" (the column renamed now and then) and "added" (the bins, "a_bins9", ...)."""
        names = [str(label) for label in self.windows[window].framekeeper.get_current_df().columns]
        added = [name for name in names if re.fullmatch(r"a_bins\d+", name)]
        third = [name for name in names if name not in ("a", "b", *added)]
        return {"float": "a", "whole": "b", "third": third[0] if third else None, "added": added, "all": names,
                "melted": "variable" in names and "value" in names}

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
            refusal = _refusal(form.outlet)
            if refusal:
                raise RuntimeError(f"{type(form.form).__name__} refused: {refusal[:400]}")
            return False

        _wait(done, f"{type(form.form).__name__} runs")

    def step(self, window, number):
        """The step ``number``'s form, its fields set, executed; a frame a Melt left long is
        pivoted back first."""
        columns = self.columns(window)
        name, fill = PIVOT if columns["melted"] else RECIPES[(number - 1) % len(RECIPES)]
        form = self.open(window, name)
        fill(form, columns, number)
        self.run(form)
        if self.planted is not None:
            self.planted.append(self.windows[window].framekeeper.get_current_df().copy())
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

    def export_code(self, window, cell_id):
        """The text of the window's export cell ``cell_id``, as the page writes it: its first
        line carries the key of the cell's own id (the display cells all show ``df``, so the
        window's cell is told from the others by its id, as in the page's notebook)."""
        fk = self.windows[window].framekeeper
        from zandoro.setup.exportcell import marker_line
        from zandoro.setup.origins import cell_key

        head, _, rest = marker_line(fk).partition(" ")
        marker = re.sub(r"^(zandoro export [0-9a-f]+)", rf"\1/{cell_key(cell_id)}", rest, count=1)
        code = fk.get_code_export()
        return "\n".join(part for part in (f"{head} {marker}", code) if part)

    def widgets(self):
        """The widgets open in the kernel: in the windows the benchmark's cells show, in the
        windows the export cells' results show (and how many such windows), elsewhere."""
        from ipywidgets.widgets.widget import _instances

        from zandoro.helper import closing

        open_ = {id(widget) for widget in list(_instances.values())}
        with closing._lock:
            displays = [(cell, list(roots)) for (_notebook, cell), roots in closing._displays.items()]
        found = {"windows": set(), "exports": set()}
        export_windows = 0
        for cell, roots in displays:
            part = "exports" if str(cell).startswith("export-") else "windows"
            export_windows += len(roots) if part == "exports" else 0
            for root in roots:
                found[part].update(id(widget) for widget in _tree(root) if id(widget) in open_)
        exports = found["exports"] - found["windows"]
        return {"all": len(open_), "windows": len(found["windows"]), "exports": len(exports),
                "export_windows": export_windows, "elsewhere": len(open_ - found["windows"] - exports)}

    def outside_ledger(self, ledger):
        """Bytes of the frames alive in the kernel (every data frame and series the garbage
        collector knows) that the ledger does not count."""
        import gc

        import pandas as pd

        from zandoro.helper.framesize import buffers_of

        counted = ledger["buffers"]
        alive = {}
        for obj in gc.get_objects():
            if isinstance(obj, (pd.DataFrame, pd.Series)):
                try:
                    buffers_of(obj, alive)
                except Exception:  # noqa: BLE001 - a half-made object the collector still lists
                    continue
        return sum(max(0, size - counted.get(key, 0)) for key, size in alive.items())

    def figures(self):
        """A row's figures: the kernel's memory after the ten steps' actions, and what the
        budget counts then."""
        import gc

        from zandoro.helper import framesize

        gc.collect()
        held = sum(1 for wrangler in self.windows for step in wrangler.framekeeper.transformations[:-1]
                   if step.result and step.result.get("result_df") is not None)
        ledger = framesize.counted()
        return {"rss": _rss(), "widgets": self.widgets(), "held": held, "counted": ledger["held"],
                "always": ledger["always"], "outside": self.outside_ledger(ledger), "base": self.base,
                "steps": [len(w.framekeeper.transformations) for w in self.windows]}


def setup(rows, budget_gib, planted=False):
    global _day
    _day = _Day(rows, budget_gib, planted)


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
    form.type("New dataframe name", f"f{number}")  # a name of its own: the steps after it keep it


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
    # A name of its own: the bins of an earlier step may still be there (an Undo first
    # can take back the step that dropped them), and the form refuses a name in use.
    form.type("New column name", f"a_bins{number}")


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


def _melt(form, columns, number):
    # Every column but the whole numbers and the third one stays; those two are melted.
    kept = [name for name in columns["all"] if name not in (columns["whole"], columns["third"])]
    form.pick("Multiselect", "Choose column(s)", *kept)


def _pivot(form, columns, number):
    form.pick("SingleColumnSelector", "Variable column", "variable")
    form.pick("SingleColumnSelector", "Value column", "value")


# "a" keeps its 64 bits all day: its values tell every row apart, so a melted frame
# pivots back (the 32-bit conversion goes to the whole numbers).
RECIPES = [
    ("Sort rows", _sort),
    ("Filter rows", _filter),
    ("To Float", _retype("whole")),
    ("To Integer", _retype("whole")),
    ("To Float (32-bit)", _retype("whole")),
    ("To Float", _retype("float")),
    ("Rename column", _rename),
    ("To Category", _retype("third")),
    ("Bin column", _bin),
    ("Select or drop columns", _drop_added),
    ("Unpivot / Melt wide to long format", _melt),
    ("Change column order", _move),
    ("Drop missing values", _nothing),
    ("Sort rows", _sort),
    ("Drop duplicates", _nothing),
    ("To Float", _retype("third")),
]
# The step after a Melt, on the window's melted frame.
PIVOT = ("Pivot long to wide format", _pivot)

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
            # the kernel's traceback, without its colours
            raise RuntimeError(re.sub(r"\x1b\[[0-9;]*m", "", "\n".join(value.get("traceback", []))))
        return ast.literal_eval(value["data"]["text/plain"])

    def settle(self):
        """Waits until the kernel's background work (builds, deferred calls) has ended."""
        self.run("from zandoro import _background as _bg\n_bg.wait_for_background_work(300)")

    def close(self):
        self.client.stop_channels()
        self.manager.shutdown_kernel(now=True)


# ---------------------------------------------------------------- the verdicts

def action_limit(figures):
    """What an action may reach: what the kernel held before it (its resident memory then,
    whatever that was made of: what the kernel held is judged apart, ``hold_bound``) and the
    action's own working set, measured once: the most that its numpy and Python allocations
    held at once (its result among them; a step's input is among what the kernel held), every
    Arrow buffer it allocated and what the C library's heaps kept of what it freed; and the
    allocators' grain.  The budget's unused room is no part of it: an action needs what it
    allocates, however much room the budget leaves."""
    return figures["rss_before"] + figures["working_set"] + GRAIN


def hold_bound(figures):
    """What the kernel may hold between actions (before each, after a collection): what it
    held besides the frames before the first step (its base), the frames the budget counts
    up to what the budget allows (the larger of the budget and what no budget can release:
    frames counted beyond it are over the bound), what the C library's heaps keep free
    beyond what they kept before the first step, and the allocators' grain.  Memory that
    nothing counts (a frame kept outside the ledger, pages not given back) is over it."""
    allowed = min(figures["counted"], max(figures["budget"], figures["always"]))
    return figures["base"] + allowed + figures["heaps"] + GRAIN


def kind_of(label):
    """The kind of action a label names: "step", "undo", "redo", "edit", "export"."""
    for word, kind in (("undo", "undo"), ("redo", "redo"), ("edit", "edit"), ("export", "export")):
        if label.startswith(f"the {word}"):
            return kind
    return "step"


def above(actions):
    """The actions [(label, figures)] whose peak went above their limit."""
    return [(label, figures) for label, figures in actions if figures["peak"] > figures["limit"]]


def held_above(actions):
    """The actions [(label, figures)] before which the kernel held more than the budget's bound."""
    return [(label, figures) for label, figures in actions if figures["held"] > figures["bound"]]


def tightest(actions):
    """The action [(label, figures)] whose peak came closest to its limit (or went furthest past it)."""
    return min(actions, key=lambda action: action[1]["limit"] - action[1]["peak"])


def tightest_hold(actions):
    """The action [(label, figures)] before which the kernel came closest to the budget's bound."""
    return min(actions, key=lambda action: action[1]["bound"] - action[1]["held"])


def judged(actions):
    """The verdict of a row of actions [(label, figures)]: "within", else "ABOVE (n of m)"
    for peaks above their limit and "HELD ABOVE (n of m)" for holds above the bound."""
    parts = [f"{word} ({len(found)} of {len(actions)})"
             for word, found in (("ABOVE", above(actions)), ("HELD ABOVE", held_above(actions))) if found]
    return "; ".join(parts) or "within"


def _gib(size):
    return f"{size / GIB:.2f}"


def explained(label, figures):
    """What an action's limit is made of, beside its peak and what the kernel held before it."""
    over = figures["peak"] - figures["limit"]
    return (f"{label}: peak {_gib(figures['peak'])} GiB against a limit of {_gib(figures['limit'])} GiB "
            f"({abs(over) / 1024**2:.0f} MiB {'above' if over > 0 else 'below'} it: "
            f"{_gib(figures['rss_before'])} held before it + {_gib(figures['working_set'])} working set: "
            f"{_gib(figures['traced'])} numpy's and Python's, {_gib(figures['arrow'])} Arrow's (at most "
            f"{_gib(figures['arrow_peak'])} at once), {_gib(figures['kept'])} kept in the C library's heaps) + "
            f"{GRAIN // 1024**2} MiB the allocators' grain; before it counted {_gib(figures['counted'])}, after it "
            f"rss {_gib(figures['rss'])}")


def explained_hold(label, figures):
    """What the budget's bound before an action is made of, beside what the kernel held."""
    over = figures["held"] - figures["bound"]
    allowed = max(figures["budget"], figures["always"])
    return (f"before {label}: held {_gib(figures['held'])} GiB against the budget's bound of "
            f"{_gib(figures['bound'])} GiB ({abs(over) / 1024**2:.0f} MiB {'above' if over > 0 else 'below'} it: "
            f"{_gib(figures['base'])} the base + {_gib(min(figures['counted'], allowed))} counted frames "
            f"({_gib(figures['counted'])} counted, the budget allows {_gib(allowed)}) + {_gib(figures['heaps'])} "
            f"free in the C library's heaps beyond the base's + {GRAIN // 1024**2} MiB the allocators' grain)")


def summary(actions):
    """The closing lines: every kind of action, then the whole day, then the verdict line
    (which says ABOVE when any action went above its limit); and whether the day held."""
    lines = ["| action | count | above their limit | highest peak GiB (its limit) | closest to its limit: "
             "peak / limit GiB (working set) |", "|---|---|---|---|---|"]
    for kind in ("step", "edit", "undo", "redo", "export"):
        of_kind = [(label, figures) for label, figures in actions if kind_of(label) == kind]
        if not of_kind:
            continue
        _label, top = max(of_kind, key=lambda action: action[1]["peak"])
        label, close = tightest(of_kind)
        lines.append(f"| {kind} | {len(of_kind)} | {len(above(of_kind))} | {_gib(top['peak'])} "
                     f"({_gib(top['limit'])}) | {label}: {_gib(close['peak'])} / {_gib(close['limit'])} "
                     f"({_gib(close['working_set'])}) |")
    label, top = max(actions, key=lambda action: action[1]["peak"])
    lines.append(f"the whole day: {len(actions)} actions, the highest peak {_gib(top['peak'])} GiB in {label} "
                 f"(its limit {_gib(top['limit'])}), {'ABOVE it' if top['peak'] > top['limit'] else 'within'}; the closest to its limit: "
                 + explained(*tightest(actions)))
    lines.append("the kernel between actions: the closest to the budget's bound: " + explained_hold(*tightest_hold(actions)))
    over = above(actions)
    for label, figures in over[:10]:
        lines.append("above: " + explained(label, figures))
    held = held_above(actions)
    for label, figures in held[:10]:
        lines.append("held above: " + explained_hold(label, figures))
    if over or held:
        parts = ([f"{len(over)} of {len(actions)} actions peaked above their limit"] if over else []) + (
            [f"the kernel held above the budget's bound before {len(held)} of {len(actions)} actions"] if held else [])
        lines.append("verdict: ABOVE: " + "; ".join(parts))
    else:
        lines.append(f"verdict: within: each of the {len(actions)} actions peaked within its limit and the kernel "
                     "held within the budget's bound before each")
    return lines, not over and not held


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--budget-gib", type=float, help="the history's memory budget (default: the option's)")
    parser.add_argument("--windows", type=int, default=3)
    parser.add_argument("--no-export-cells", action="store_true", help="run no export cell between the turns")
    parser.add_argument("--log", help="write the kernel's own output (prints, tracebacks) to this file")
    parser.add_argument("--plant-copies", action="store_true",
                        help="a regression planted on purpose: every step keeps a copy of the window's frame that "
                             "nothing counts; the day stops after the first row whose verdict fails")
    args = parser.parse_args()
    log = open(args.log, "w", encoding="utf-8") if args.log else None  # noqa: SIM115 - open for the run
    kernel = Kernel(log)
    d = "_bench_workday.day()"
    held = False
    try:
        kernel.run("import zandoro\n"
                   f"import sys\nsys.path.insert(0, {str(HERE)!r})\nimport bench_workday as _bench_workday\n"
                   f"_bench_workday.setup({args.rows}, {args.budget_gib!r}, {args.plant_copies!r})")
        for window in range(args.windows):
            kernel.run("df", cell_id=f"window-{window + 1}")
            kernel.run(f"{d}.window_shown()")
        kernel.settle()
        start = kernel.run("", expression=f"{d}.start()")
        first = kernel.run("", expression=f"{d}.widgets()")
        print(f"budget {start['budget'] / GIB:.2f} GiB: {args.rows:,} rows (a frame {start['frame'] / GIB:.2f} GiB), "
              f"{args.windows} windows, {args.steps} steps"
              f"{', no export cells' if args.no_export_cells else ''}"
              f"{', PLANTED: every step keeps a copy of its frame' if args.plant_copies else ''}; before the first step rss "
              f"{start['before'] / GIB:.2f} GiB, of which counted by the budget {start['counted'] / GIB:.2f} GiB, "
              f"{first['all']:,} widgets open ({first['windows']:,} in the windows); load average "
              f"{' '.join(_load())}", flush=True)
        print("an action's limit: what the kernel held before it + the action's working set (the most its numpy and "
              "Python allocations held at once, every Arrow buffer it allocated, and what the C library's heaps kept "
              f"of what it freed) + the allocators' grain ({GRAIN // 1024**2} MiB); the budget's bound on what the "
              f"kernel holds between actions: the base ({start['base'] / GIB:.2f} GiB before the first step) + the "
              "counted frames up to the larger of the budget and what no budget can release + what the C library's "
              "heaps keep free beyond the base's + the grain; a row judges the actions of its ten steps", flush=True)
        print("| step | rss GiB | counted GiB | no budget can release GiB | outside the ledger GiB | rss beyond the "
              "base and the counted GiB | closest to its limit: peak / limit GiB | closest to the budget's bound: "
              "held / bound GiB | verdict | open widgets: windows / "
              "export cells' windows (n) / elsewhere | KiB sent a step (mean / largest step) | saved frames held | "
              "forms |", flush=True)
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|", flush=True)
        started = time.perf_counter()
        actions = []  # (label, the action's figures)
        widgets_seen = {"windows": [first["windows"]], "per_export_window": []}

        def act(label, window, kind, code=None, expression=None, cell_id=None):
            kernel.run("", expression=f"{d}.begin({kind!r})")
            try:
                value = kernel.run(code or "", cell_id=cell_id, expression=expression)
            except RuntimeError as error:  # the action named, then what stopped it
                raise RuntimeError(f"{label} (window {window + 1}): {error}") from None
            actions.append((label, kernel.run("", expression=f"{d}.end()")))
            return value

        block_bytes, block_largest, block_forms, block_start = 0, 0, [], 0
        for number in range(1, args.steps + 1):
            window = ((number - 1) // 10) % args.windows
            sent = kernel.sent
            if number % 5 == 0:
                act(f"the undo before step {number}", window, "undo", f"{d}.undo({window})")
            name = act(f"step {number}", window, "step", expression=f"{d}.step({window}, {number})")
            block_forms.append(name)
            if number % 10 == 3:
                act(f"the undo after step {number}", window, "undo", f"{d}.undo({window})")
                act(f"the redo after step {number}", window, "redo", f"{d}.redo({window})")
            elif number % 10 == 7:
                act(f"the edit of step {number}", window, "edit", f"{d}.edit_last({window}, {number})")
            kernel.settle()
            step_bytes = kernel.sent - sent
            block_bytes += step_bytes
            block_largest = max(block_largest, step_bytes)
            if number % 10 == 0 or number == args.steps:
                if not args.no_export_cells:
                    # The window's export cell, run as the page runs it.
                    cell = f"export-{window + 1}"
                    code = kernel.run("", expression=f"{d}.export_code({window}, {cell!r})")
                    act(f"the export cell's run after step {number}", window, "export", code, cell_id=cell)
                    kernel.settle()
                block = actions[block_start:]
                block_start = len(actions)
                row = kernel.run("", expression=f"{d}.figures()")
                steps_in_block = (number - 1) % 10 + 1
                widgets = row["widgets"]
                widgets_seen["windows"].append(widgets["windows"])
                if widgets["export_windows"]:
                    widgets_seen["per_export_window"].append(widgets["exports"] / widgets["export_windows"])
                label, close = tightest(block)
                hold_label, hold = tightest_hold(block)
                print(f"| {number} | {_gib(row['rss'])} | {_gib(row['counted'])} | {_gib(row['always'])} | "
                      f"{_gib(row['outside'])} | {_gib(row['rss'] - row['base'] - row['counted'])} | "
                      f"{label}: {_gib(close['peak'])} / {_gib(close['limit'])} | "
                      f"before {hold_label}: {_gib(hold['held'])} / {_gib(hold['bound'])} | {judged(block)} | "
                      f"{widgets['all']:,}: {widgets['windows']:,} / {widgets['exports']:,} "
                      f"({widgets['export_windows']}) / {widgets['elsewhere']:,} | "
                      f"{block_bytes / steps_in_block / 1024:,.1f} / {block_largest / 1024:,.1f} | {row['held']} | "
                      f"{len(set(block_forms))} |", flush=True)
                block_bytes, block_largest, block_forms = 0, 0, []
                if args.plant_copies and judged(block) != "within":
                    print(f"the planted regression failed the verdict at step {number}: the day stops here", flush=True)
                    break
        print(f"done in {time.perf_counter() - started:.0f} s; {kernel.sent / 1024**2:.1f} MiB sent to the page in "
              f"all, the largest message {kernel.largest / 1024:,.1f} KiB; steps per window {row['steps']}; load "
              f"average {' '.join(_load())}", flush=True)
        windows_range = widgets_seen["windows"]
        per_window = widgets_seen["per_export_window"]
        held_by = "the window holds" if args.windows == 1 else f"the {args.windows} windows hold"
        print(f"open widgets: {first['all']:,} before the first step, {widgets['all']:,} at the end: {held_by} "
              f"{min(windows_range):,} to {max(windows_range):,} over the day ({widgets['windows']:,} at the end), "
              f"the windows the export cells' results show {widgets['exports']:,} at the end ("
              f"{widgets['export_windows']} windows, about {sum(per_window) / max(1, len(per_window)):,.0f} each), "
              f"elsewhere {widgets['elsewhere']:,}", flush=True)
        lines, held = summary(actions)
        print("\n".join(lines), flush=True)
    finally:
        print("the kernel lives" if kernel.manager.is_alive() else "THE KERNEL DIED", flush=True)
        kernel.close()
        if log is not None:
            log.close()
    return 0 if held else 1


def _load():
    """The machine's load average over 1, 5 and 15 minutes."""
    try:
        with open("/proc/loadavg", encoding="ascii") as load:
            return load.read().split()[:3]
    except OSError:
        return ["?"] * 3


if __name__ == "__main__":
    sys.exit(main())
