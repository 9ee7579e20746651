"""Random notebook sessions under one oracle: each export cell gives its window's frame
or says in one line that it cannot find where it came from, and says so only where the
origin is uncertain."""

import pandas as pd
import pytest

from zandoro.helper import closing
from zandoro.setup import exportcell, origins
from exportcell_support import (ADD_ONE, IMPORTING, KEEP_ABOVE_3, START, TAIL_4, TIMES_10, UNSAID, as_the_page_writes,
                                not_found, on_page, page_origin, place_check, replayed, said, start_frame)
from exportcell_support import kernel  # noqa: F401 - a fixture


REPEATED = "import numpy as np"

# Changes in place a session makes between cells, with their hand-written replay.
IN_PLACE = {"df['a'] = df['a'] + 5": lambda df: df.assign(a=df["a"] + 5),
            "df['a'] = df['a'] + 100": lambda df: df.assign(a=df["a"] + 100),
            "df['d'] = df['a'] * 2": lambda df: df.assign(d=df["a"] * 2),
            "df.loc[df.index[0], 'b'] = 'changed'": lambda df: df.assign(b=["changed", *df["b"].iloc[1:]]),
            # a cell magic that runs its body as a cell: one cell, as the page counts it
            "%%capture\ndf['a'] = df['a'] + 100\nprint(len(df))": lambda df: df.assign(a=df["a"] + 100)}


class Notebook:
    """A notebook as the browser keeps it, in a small stand-in: its cells in order, each
    known to the page by an id (new ones when the file is opened again), the windows open
    in their outputs, and the browser's rules of where a window writes: into its own live
    cell wherever below its output that is, unless the user edited it (the cell then
    loses its mark and the code goes after it); a window without a live cell adds one
    after the cells below its output that run as export cells (its own, edited ones,
    copies) and after any live cell of a window of the same output.  The page writes the
    cell as ``as_the_page_writes`` says, names the notebook with each run request, says
    which cells were deleted since the last one, and lists the notebook's cells with the
    first request of a connection.

    Beside it, the oracle: what each cell showed or left in this kernel, and for each
    export cell the window that wrote it, the window's origin and its steps.  An export
    cell gives its window's frame -- its steps on the frame its origin shows (what the
    display cell showed, the origin export cell's latest result or a copy's with the text
    the window saw, the window's starting frame while it is open, its own last start
    while df holds its result) -- or prints the one-line notice; never another frame.
    Where the origin is certain (the cell ids the page knew when the window was shown, or
    the page's record still true of the notebook) there is no notice."""

    PATH = "work/random.ipynb"
    PAGE = "the browser page"  # it opens the file again over a new connection, which replaces the earlier one

    def __init__(self, kernel, importing=False):
        self.kernel = kernel
        # The first cell loads the frame; one that imports the package (and so installs
        # the check while it runs) shows it too and rebinds the name after.  Else an import
        # comes first, whose text recurs below as the session repeats it.
        self.importing = importing
        self.cells = [["load", IMPORTING], ["show1", "df"]] if importing else \
            [["np", REPEATED], ["load", START], ["show1", "df"]]
        self.live = {}  # live export cell -> the window that writes it
        self.edited = set()  # live cells the user changed since their window wrote them
        self.window_cell = {}  # live export cell -> the cell whose output shows its window
        self.model = {}  # cell running as an export cell -> (its window, the window's origin, its steps)
        # export cell -> its window's cell's code and what the cells above it were, when it was written
        self.written_above = {}
        self.open = []  # the windows open now
        self.origin = {}  # window -> ("display", cell, None) or ("export", cell, its text then)
        self.steps = {}  # window -> its steps
        self.shown_by = {}  # cell id -> the origin of the window its last run shows
        self.ran = {}  # cell id -> the text of its last run in this kernel
        self.holder = None  # the export cell whose latest run left what df holds, unchanged since
        self.shown = {}  # display cell -> the frame its latest run in this kernel showed
        self.left = {}  # export cell -> the frame its latest run in this kernel left
        self.noticed = {}  # export cell -> whether its latest run in this kernel printed the notice
        self.same = None  # the export cell whose latest run left the very object df holds (changed or not)
        self.made = 1  # cells made so far (show1 is the first)
        self.generation = 0  # the page's cell ids: a file opened again gets new ones
        self.connection = 0  # the page's connection to the kernel
        self.listing = False  # the next run request lists the notebook's cells
        self.deleted = []  # the ids of the cells deleted since the last run request
        self.checked = {"frame": 0, "notice": 0}
        self.done = []  # the actions so far, for a failure's message

    def ids(self):
        return [cell_id for cell_id, _code in self.cells]

    def code(self, cell_id):
        return dict(self.cells)[cell_id]

    def is_export(self, cell_id):
        return cell_id in self.model

    def page_id(self, cell_id):
        """The id the page knows the cell by."""
        return cell_id if self.generation == 0 else f"{cell_id}~{self.generation}"

    def page_cells(self):
        return [(self.page_id(cell_id), code) for cell_id, code in self.cells]

    def forget(self):
        """A new kernel: nothing shown or left in it yet."""
        self.open, self.holder, self.shown, self.left, self.ran = [], None, {}, {}, {}
        self.same, self.noticed = None, {}

    def run(self, cell_id, ids="ids"):
        code = self.code(cell_id)
        if ids == "no ids":  # nbclient: no page, no ids
            self.kernel.shell.kernel = None
        else:
            more = {}
            if self.deleted:
                more["deletedCells"], self.deleted = self.deleted, []
            if self.listing:
                more["zandoroCells"], self.listing = [cell for cell, _code in self.page_cells()], False
            origin = page_origin(self.page_cells(), self.page_id(cell_id), code)
            if origin is not UNSAID:
                more["zandoroOrigin"] = origin
            on_page(self.kernel, f"page-{self.connection}", self.PATH, self.PAGE)
            self.kernel.shell.kernel.more = more
        self.kernel.run(code, cell_id, sent_id=None if ids == "no ids" else self.page_id(cell_id))
        self.ran[cell_id] = code.strip()
        if cell_id == "load":
            self.holder = self.same = None
            if self.importing:
                self.shown_by[cell_id], self.shown[cell_id] = ("display", cell_id, None), start_frame()
        elif code in IN_PLACE:
            self.holder = None
        elif code == REPEATED:
            pass  # an import: nothing shown, the frame untouched
        elif self.is_export(cell_id):
            self.holder = self.same = cell_id
            self.shown_by[cell_id] = ("export", cell_id, self.ran[cell_id])
            self.left[cell_id] = self.kernel.frame().copy(deep=True)
            self.noticed[cell_id] = not_found(self.kernel, cell_id)
        else:
            self.shown[cell_id] = self.kernel.frame().copy(deep=True)
            self.shown_by[cell_id] = (("display", cell_id, None) if self.holder is None
                                      else ("export", self.holder, self.ran[self.holder]))
        self.open = [window for window in self.open if not closing.is_closed(window.grid)]

    def build(self):
        before = len(self.kernel.windows)
        self.kernel.build()
        for window in self.kernel.windows[before:]:
            if not closing.is_closed(window.grid):
                self.open.append(window)
            self.origin[window] = self.shown_by[self.kernel.window_cells[window]]
            self.steps[window] = []

    def add(self, at, prefix, code):
        self.made += 1
        self.cells.insert(at, [f"{prefix}{self.made}", code])
        return self.cells[at][0]

    def show_at_end(self):
        self.run(self.add(len(self.cells), "show", "df"))
        self.build()

    def change_in_place(self, change):
        self.run(self.add(len(self.cells), "change", change))

    def insert(self, at, change):
        """The user inserts at ``at`` a change in place (when given) and a cell showing df,
        as the first `df` cell has, and runs them."""
        new = [self.add(at, "change", change)] if change else []
        new.append(self.add(at + len(new), "show", "df"))
        for cell_id in new:
            self.run(cell_id)
        self.build()

    def edit(self, cell_id):
        """The user adds a newline at the cell's end."""
        next(cell for cell in self.cells if cell[0] == cell_id)[1] += "\n"
        if cell_id in self.live:
            self.edited.add(cell_id)

    def top(self):
        """The first place below the cell that loads the frame."""
        return self.ids().index("load") + 1

    def move(self, cell_id, at):
        """The user drags the cell to ``at`` (below the cell that loads the frame; the
        notebook's length: to the end); its id stays."""
        cell = self.cells.pop(self.ids().index(cell_id))
        self.cells.insert(at, cell)

    def replace_display(self, cell_id, at):
        """The user deletes the cell ``cell_id`` that shows df, and inserts at ``at`` (in the
        notebook without it) a cell showing df, which runs: as many `df` cells as before."""
        self.cells = [cell for cell in self.cells if cell[0] != cell_id]
        self.deleted.append(self.page_id(cell_id))
        self.insert(at, None)

    def repeat(self, at):
        """The user inserts a cell at ``at`` with the text of an import the notebook has, and
        runs it."""
        self.run(self.add(at, "np", REPEATED))

    def duplicate(self, cell_id):
        """"Duplicate below": a copy that runs as an export cell and is no window's."""
        self.made += 1
        at = self.ids().index(cell_id) + 1
        self.cells.insert(at, [f"copy{self.made}", self.code(cell_id)])
        self.model[self.cells[at][0]] = self.model[cell_id]
        self.written_above[self.cells[at][0]] = self.written_above.get(cell_id)

    def delete(self, cell_id):
        """The user deletes the cell; the page says so with its next run request."""
        self.cells = [cell for cell in self.cells if cell[0] != cell_id]
        self.deleted.append(self.page_id(cell_id))
        for kept in (self.live, self.window_cell, self.model):
            kept.pop(cell_id, None)
        self.edited.discard(cell_id)
        if self.holder == cell_id:  # what it left is no export cell's result now: a display shows it
            self.holder = None

    def write(self, cell_id, code, window_cell):
        """The page writes the kernel's ``code`` into the cell, below the window's cell."""
        at = self.ids().index(cell_id)
        self.cells[at][1] = as_the_page_writes(code, self.page_id(cell_id), self.page_cells(),
                                               self.page_id(window_cell))
        self.written_above[cell_id] = (self.code(window_cell).strip(), self.above(window_cell))

    def above(self, cell_id):
        """What the cells above the cell ``cell_id`` are, as far as a notebook without cell ids
        tells: their code (an export cell's kind alone: its window rewrites it), blank cells
        and export cells above all others aside (a cell with the same cells above shows the
        same frame)."""
        codes = [("an export cell" if exportcell.parse(code) else code.strip())
                 for code in map(self.code, self.ids()[:self.ids().index(cell_id)]) if code.strip()]
        while codes and codes[0] == "an export cell":
            codes.pop(0)
        return codes

    def step(self, window, step):
        code = self.kernel.step(window, step)
        self.holder = self.same = None  # the window binds df to its result
        self.steps[window].append(step)
        ids = self.ids()
        shown_in = self.kernel.window_cells[window]
        if shown_in not in ids:
            return  # the cell that shows the window was deleted: the page writes nowhere
        at = ids.index(shown_in)
        own = next((cell_id for cell_id in ids[at + 1:] if self.live.get(cell_id) is window), None)
        if own in self.edited:  # the user's text stays; the cell is the user's from now on
            del self.live[own]
            self.edited.discard(own)
        elif own is not None:
            self.write(own, code, shown_in)
            self.model[own] = (window, self.origin[window], list(self.steps[window]))
            return
        last = at
        while last + 1 < len(ids) and self.is_export(ids[last + 1]):
            last += 1
        for index in range(len(ids) - 1, last, -1):
            if self.window_cell.get(ids[index]) == shown_in and ids[index] in self.live:
                last = index
                break
        if own is not None:
            last = max(last, ids.index(own))
        new = self.add(last + 1, "e", "")
        self.write(new, code, shown_in)
        self.live[new], self.window_cell[new] = window, shown_in
        self.model[new] = (window, self.origin[window], list(self.steps[window]))

    # ---------------------------------------------------------------- the oracle

    def acceptable(self, cell_id, ids):
        """The frames the export cell may give when it runs now: its window's frame."""
        window, (kind, origin, text), steps = self.model[cell_id]
        starts = []
        if kind == "display" and origin in self.shown:
            starts.append(self.shown[origin])
        own = exportcell.parse(self.code(cell_id)).own
        ids_new = ids == "no ids" or own not in {origins.cell_key(page_id) for page_id, _code in self.page_cells()}
        if kind == "display" and ids_new and self.written_above.get(cell_id) is not None:
            # Without the ids the page wrote this cell with, a cell with the origin's code whose
            # cells above are those the window's cell had then cannot be told from it (the
            # window's cell deleted, and that one put in its place), and shows its frame.
            above = self.ids()[:self.ids().index(cell_id)]
            starts += [self.shown[other] for other in above if other in self.shown
                       and (self.code(other).strip(), self.above(other)) == self.written_above[cell_id]]
        if kind == "export":
            # the origin's latest result, or a copy's with the text the window saw: only one
            # left by a run that found its own window's frame (not one that gave the notice)
            starts += [self.left[other] for other in self.ids()
                       if other in self.left and (other == origin or self.ran.get(other) == text)
                       and not self.noticed[other]]
        if not closing.is_closed(window.grid):  # its window is open: the window's starting frame
            starts.append(window.framekeeper._original_df)
        frames = [replayed(start, *steps) for start in starts]
        # While df holds what its last run left (changed in place or not), it starts from
        # where that run did, as that run found it (without ids a cell with the same text is
        # the same cell).
        same = self.same
        if same is not None and not self.noticed[same] and (
                same == cell_id or ids == "no ids" and self.ran.get(same) == self.code(cell_id).strip()):
            frames.append(self.left[same])
        return frames

    def must_find(self, cell_id, ids):
        """Whether the cell's origin is certain in a run from the top with ``ids``: the
        origin is in the notebook above it, and the cell names it by the id it has now, or
        the page's record in the cell is still true of the notebook (an export cell: the
        one that carries its key, with the text the window saw, and its own origin certain)."""
        _window, (kind, origin, text), _steps = self.model[cell_id]
        above = self.ids()[:self.ids().index(cell_id)]
        if origin not in above:
            return False
        parsed = origins.parse_origin(exportcell.parse(self.code(cell_id)).origin)
        named = ids != "no ids" and origins.cell_key(self.page_id(origin)) == parsed.cell
        if kind == "display":
            if named:
                return True
            # its place among the cells with its text, and the cells around them: the check
            same = [at for at, other in enumerate(above) if origins.text_key(self.code(other)) == parsed.text]
            window = above.index(origin)
            return parsed.among is not None and parsed.check is not None and window in same and (
                same.index(window) + 1, len(same)) == (parsed.among, parsed.above) and place_check(
                self.page_cells(), same) == parsed.check
        carrying = [other for other in above
                    if getattr(exportcell.parse(self.code(other)), "own", None) == parsed.cell]
        found = named or carrying == [origin] and self.code(origin).strip() == text
        # The origin's result is the window's frame only when its run found its own window's
        # frame (else it gives the notice, and so does this cell): certain where the origin's is.
        return found and origin in self.model and self.must_find(origin, ids)

    def check(self, cell_id, frames, must_find=False):
        noticed = not_found(self.kernel, cell_id)
        where = f"{cell_id} of {self.cells} after {self.done}"
        if noticed:
            assert not must_find, f"{where}: the notice, where its origin is certain: {said(self.kernel, cell_id)}"
            self.checked["notice"] += 1
            return
        frame = self.kernel.frame()
        assert any(_same_frame(frame, other) for other in frames), f"{where}: another frame\n{frame}"
        self.checked["frame"] += 1

    def run_export_cell(self, cell_id):
        frames = self.acceptable(cell_id, "ids")
        self.run(cell_id)
        self.check(cell_id, frames)
        window = self.live.get(cell_id)
        if (window is not None and not closing.is_closed(window.grid) and not self.noticed[cell_id]
                and self.model[cell_id][2] == self.steps[window]):  # its window is open, its code the cell's: its frame
            pd.testing.assert_frame_equal(self.kernel.frame(), window.framekeeper.get_current_df())
        self.build()

    def run_all(self, restart, ids="ids"):
        """(Restart &) Run All with ``ids`` ("ids", "no ids" as nbclient, or "new ids" as
        the page of a file opened again), each export cell checked as it runs."""
        if restart:
            self.kernel.restart(install=not self.importing)
            self.forget()
        certain = {cell_id: self.must_find(cell_id, ids) for cell_id in self.ids()
                   if self.is_export(cell_id) and (restart or ids == "new ids")}
        for cell_id in self.ids():
            frames = self.acceptable(cell_id, ids) if self.is_export(cell_id) else None
            self.run(cell_id, ids)
            if frames is not None:
                self.check(cell_id, frames, certain.get(cell_id, False))
        self.build()

    def opened_again(self, restart):
        """The file opened again with new cell ids (a new page, whose first request lists
        the cells), then Run All: on the live kernel, or after a restart."""
        self.generation += 1
        self.connection += 1
        self.listing, self.deleted = True, []
        self.run_all(restart, "new ids")


BY_NAME = {ADD_ONE: "+1", KEEP_ABOVE_3: "a > 3", TAIL_4: "tail(4)", TIMES_10: "*10"}


def _same_frame(frame, other):
    try:
        pd.testing.assert_frame_equal(frame, other)
    except AssertionError:
        return False
    return True


@pytest.mark.parametrize("first", ["load", "import and show"])
@pytest.mark.parametrize("seed", [48, 4848, 5454, 131, 211])
def test_random_sessions_give_each_export_cell_its_windows_frame_or_the_notice(kernel, seed, first):
    import random

    chance = random.Random(seed)
    importing = first == "import and show"
    if importing:
        kernel.restart(install=False)
    notebook = Notebook(kernel, importing)
    for cell_id in notebook.ids():
        notebook.run(cell_id)
    notebook.build()
    actions = [chance.choice(["show", "insert", "step", "step", "step", "run", "run", "run", "run all", "restart",
                              "opened again", "edit", "duplicate", "delete", "change", "move", "move", "repeat",
                              "to the end", "replace a display"])
               for _action in range(50)] + ["restart"]
    for action in actions:
        exports = [cell_id for cell_id in notebook.ids() if notebook.is_export(cell_id)]
        if action == "show":
            notebook.done.append(action)
            notebook.show_at_end()
        elif action == "insert":
            at, change = chance.randrange(notebook.top(), len(notebook.cells) + 1), chance.choice([None, *IN_PLACE])
            notebook.done.append(f"insert at {at} after {change}")
            notebook.insert(at, change)
        elif action == "step" and notebook.open:
            window, step = chance.choice(notebook.open), chance.choice([ADD_ONE, KEEP_ABOVE_3, TAIL_4, TIMES_10])
            notebook.done.append(f"step {BY_NAME[step]} in the window of {kernel.window_cells[window]}")
            notebook.step(window, step)
        elif action in ("run", "edit", "duplicate", "delete") and exports:
            cell_id = chance.choice(exports)
            notebook.done.append(f"{action} {cell_id}")
            {"run": notebook.run_export_cell, "edit": notebook.edit, "duplicate": notebook.duplicate,
             "delete": notebook.delete}[action](cell_id)
        elif action == "move":
            # any cell below the load: a window's cell below its export cell, an export cell
            # above its window's cell, a change or a `df` cell between
            cell_id = chance.choice(notebook.ids()[notebook.top():])
            at = chance.randrange(notebook.top(), len(notebook.cells))
            notebook.done.append(f"move {cell_id} to {at}")
            notebook.move(cell_id, at)
        elif action == "to the end":
            cell_id = chance.choice(notebook.ids()[notebook.top():])
            notebook.done.append(f"drag {cell_id} to the end")
            notebook.move(cell_id, len(notebook.cells))
        elif action == "replace a display":
            shows = [cell_id for cell_id in notebook.ids()[notebook.top():] if notebook.code(cell_id).strip() == "df"]
            if shows:
                cell_id = chance.choice(shows)
                at = chance.randrange(notebook.top(), len(notebook.cells))
                notebook.done.append(f"delete {cell_id}, insert a `df` cell at {at}")
                notebook.replace_display(cell_id, at)
        elif action == "repeat":
            at = chance.randrange(notebook.top(), len(notebook.cells) + 1)
            notebook.done.append(f"repeat the import at {at}")
            notebook.repeat(at)
        elif action == "change":
            notebook.done.append(action)
            notebook.change_in_place(chance.choice(list(IN_PLACE)))
        elif action == "run all":
            notebook.done.append(action)
            notebook.run_all(restart=False)
        elif action == "opened again":
            restart = chance.random() < 0.5
            notebook.done.append(f"opened again, {'restart' if restart else 'live kernel'}")
            notebook.opened_again(restart)
        elif action == "restart":
            ids = chance.choice(["ids", "no ids", "new ids"])
            notebook.done.append(f"restart, {ids}")
            if ids == "new ids":
                notebook.opened_again(restart=True)
            else:
                notebook.run_all(restart=True, ids=ids)
            if ids == "no ids":  # run headless; the notebook opened in the page again after
                notebook.run_all(restart=True)
    assert notebook.checked["frame"]
