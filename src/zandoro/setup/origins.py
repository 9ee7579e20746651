"""Where an export cell's window's frame came from: the runs of cells this kernel
remembers, and the lookup of a window's origin among them (zandoro.setup.exportcell
keeps the records of the windows and results, and binds what the lookup finds).

An origin names one cell: a display, ``d:<key of the cell>/<place>~<key of its
text>``, or an export cell's result, ``e:<export id>@<key of the cell>~<key of its
text>``.  It is found exactly or not at all, never guessed:

- With cell ids, by the id, wherever that cell stands in the notebook now: the
  cell's latest run in this kernel.  One that has not run when the export cell runs
  is not replaced by another cell (it may stand below the export cell now).  The
  page that runs the export cell names the display's cell as it finds it in the
  notebook (``zandoroOrigin``): by its id anywhere, else, when no cell has that id
  any more (the file was opened again with new ids), by the checked place below.
  Without the page, the ids are taken for new only when the export cell itself runs
  under an id other than the one its first line records and no cell ran here under
  that one, nor under the origin's: the file was given new ids.
- A display's cell that ran here under its id is no longer the window's once its
  text ran again in the same notebook under another id or none, unless the export
  cell runs under its own id (the notebook's ids are the page's): the notebook was
  opened again, or run by another client, and the newer run is found by the checked
  place or the cell says so.
- Without ids (nbclient, which nbconvert and papermill use), and with ids known to
  be new: a display's cell by its place, checked.  The page records with the origin
  the place of the window's cell among the cells with its text above the export cell
  (``#<p>/<m>``: the p-th of m; p = 0 when that cell has other text now) and the
  check of that place (``^<n>:<digest>``): how many code cells there are from the
  notebook's top down to the last cell with that text above the export cell, and a
  digest of what each is: the key of its text, or, for an export cell, its kind alone
  (its window rewrites its text, and what it leaves under the name changes what the
  cells below show).  Blank cells, which no client runs, do not count, nor export
  cells above every other cell.  These decide which cell with the text is the p-th,
  and what it shows: a cell with the text that stands p-th now after being q-th, or
  one put in the place of a deleted one, changes them; so does any cell above it
  changed since (the loading of the data changed looks the same as a cell deleted
  and another put there); the cells below the last one decide nothing of it.  The
  window's cell is the p-th of the m cells with its text, with that check: in the
  page's notebook as it is now, or in the runs of this kernel, walked back from the
  export cell's run, in this run from the top (which began after the export cell's
  previous run, when a run from the top on a live kernel ran it, else when the kernel
  started: a kernel of its own, as nbclient starts, or after a restart).  When the
  cells that ran there are others (a cell moved, added, removed or changed there, or
  one that did not run: a client skips cells tagged ``skip-execution``), nothing tells
  which cell showed the frame.  A place recorded without this check (an earlier
  version wrote none, or one of fewer cells) is not taken.
- An export cell's result: the latest result of the cell with that export id, by its
  id; without ids, or ids known to be new, a cell whose first line carries the key of
  that cell's id (the page writes it: the cell itself, or a copy of it) with the text
  the window saw, else a cell with that text (the same code gives the same result),
  else the one cell that carries the key (the cell rewritten by its window since).
  A result is taken only when the run that left it found its own window's frame: one
  that gave its notice (and ran on what its name held) makes the cell on it say so too.

What the log keeps is small: the order, notebook, id key and text of the latest
``LOG_SIZE`` runs.
"""

from __future__ import annotations

import collections
import itertools
import re
from typing import NamedTuple

from zandoro.helper.closing import same_notebook
from zandoro.helper.keys import short_key

_KEY = r"[0-9a-f]{6,32}"
# How an origin reads: "d:<cell>/<place>~<text>" or "e:<export id>@<cell>~<text>"; cells
# written before origins named one cell carry "d:<cell>/<place>" or "e:<export id>".  The
# page adds to a display's origin its place among the cells with its text above the export
# cell, "#<p>/<m>", and the check of that place, "^<n>:<digest>".  Earlier versions wrote the
# place alone, or with a check of fewer cells, ">k:<digest>" or ">k": read, and not taken.
ORIGIN_TEXT = (rf"[de]:{_KEY}(?:/[1-9]\d*)?(?:@{_KEY})?(?:~{_KEY})?(?:#\d{{1,6}}/\d{{1,6}})?"
               r"(?:>\d{1,6}(?::[0-9a-f]{10})?|\^\d{1,6}:[0-9a-f]{10})?")
_ORIGIN = re.compile(
    rf"(?P<kind>[de]):(?P<first>{_KEY})(?:/(?P<place>[1-9]\d*))?(?:@(?P<cell>{_KEY}))?(?:~(?P<text>{_KEY}))?"
    r"(?:#(?P<among>\d{1,6})/(?P<above>\d{1,6}))?"
    r"(?:>\d{1,6}(?::[0-9a-f]{10})?|\^(?P<count>\d{1,6}):(?P<digest>[0-9a-f]{10}))?"
)
# The first line of an export cell, as the check of a place tells it (the same in the page).
_MARKED = re.compile(r"#[ \t]*zandoro export [0-9a-f]{6,32}(?:[/ ]|$)")
_FIRST_LINE = re.compile(r"[\r\n]*([^\n]*)")

# The runs of cells the log remembers: enough for a notebook run from the top.
LOG_SIZE = 10_000

# Why an export cell did not find where its window's frame came from, said in its notice.
WHY = {
    "d": "no cell run in this kernel showed it: the cell that showed the frame has not run, or ran with other code",
    "d apart": ("the cells above this one, around those with the code of the cell that showed the frame, are not "
                "those this cell's first line records: a cell there was moved, added, removed or changed since the "
                "line was written, or did not run, and nothing tells which one showed it"),
    "d again": ("the code of the cell that showed the frame ran again since under another cell id or none (the "
                "notebook opened again, or run by another program), and nothing tells which run is that cell's"),
    "d unchecked": ("this cell's first line does not record what tells the cell that showed the frame apart from "
                    "other cells with its code (the page records it when a step in the window writes the line: a line "
                    "written by hand or by an earlier version has none)"),
    "d gone": ("the cell that showed the frame was deleted, and its window closed with it (a deleted cell brought "
               "back shows the frame again once it runs: run it, then this cell)"),
    "e": "the export cell whose result the window showed has not run in this kernel",
    "e other": "the export cell whose result the window showed ran with other code since, or was deleted",
    "e changed": ("the export cell whose result the window showed ran with other code since, and without its "
                  "cell id nothing tells it from a copy of it"),
    # (formatted with the export id of the cell whose result the window showed)
    "e noticed": ("the export cell whose result the window showed (the cell marked \"zandoro export {export_id}\") "
                  "could not find its own window's frame when it last ran and ran on what its name held instead: "
                  "its result may not be the frame this window was made on"),
    None: "the window's frame was not shown by a notebook cell",
}

MISSING = object()
_UNKNOWN = object()


def cell_key(cell_id):
    """A short key of a notebook cell id (the same in every kernel, and in the page)."""
    return short_key("", str(cell_id), 5)


def text_key(text):
    """A short key of a cell's text (its code without the blank space around it)."""
    return short_key("text\n", text.strip(), 5)


def is_marked(text):
    """Whether the cell text ``text`` starts with an export cell's first line."""
    return _MARKED.match(_FIRST_LINE.match(text).group(1).strip()) is not None


# What an export cell counts as in the check of a place: its kind, not its text.
EXPORT_KIND = "export cell"


def place_check(kinds):
    """The check of a window's cell's place among the cells with its text above the export
    cell, of what the cells from the notebook's top down to the last of them count as
    (``kinds``, in the notebook's order: ``kind_of``): ``"<n>:<digest>"``, of the n that
    count.  Blank cells do not count, nor export cells above every other cell (their
    place in a run from the top on a live kernel is that of the cells that ran after the
    export cell's previous run)."""
    kinds = list(itertools.dropwhile(lambda kind: kind == EXPORT_KIND, (kind for kind in kinds if kind is not None)))
    return f"{len(kinds)}:" + short_key("place\n", "\n".join(kinds), 5)


def kind_of(text):
    """What a cell with the text ``text`` counts as in the check of a place: the key of its
    text, ``EXPORT_KIND`` for an export cell, None for a blank cell (no client runs it)."""
    if not text.strip():
        return None
    return EXPORT_KIND if is_marked(text) else text_key(text)


class Origin(NamedTuple):
    """An origin read back: a display (``kind`` "d") or an export cell's result ("e")."""

    kind: str
    cell: str | None  # the key of the cell (None: an origin that named no cell)
    place: int | None  # a display's place in its cell's output
    text: str | None  # the key of the cell's text, when recorded
    export_id: str | None  # an export cell's export id
    among: int | None = None  # a display's cell is the among-th of the cells with its text ...
    above: int | None = None  # ... of which there were ``above`` above the export cell (the page's record)
    check: str | None = None  # the check of that place, "<n>:<digest>" (the page's record; None: none, or an
    # earlier version's)


def parse_origin(origin):
    """The ``Origin`` of an origin's text, or None."""
    match = _ORIGIN.fullmatch(origin or "")
    if match is None:
        return None
    place = match.group("place")
    if match.group("kind") == "d":
        among, above, count = match.group("among"), match.group("above"), match.group("count")
        return Origin("d", match.group("first"), None if place is None else int(place), match.group("text"), None,
                      None if among is None else int(among), None if above is None else int(above),
                      None if count is None else f"{int(count)}:{match.group('digest')}")
    return Origin("e", match.group("cell"), None, match.group("text"), match.group("first"))


class Result(NamedTuple):
    """What an export cell's latest run left: the frame itself (weakly) and a shallow copy."""

    export_id: str
    notebook: str | None  # the key of the cell's notebook (None: none named)
    cell: str  # the key of the cell that ran
    text: str  # the key of its text
    left: object  # weak reference to the frame under the result name
    copy: object  # a shallow copy of it, taken then
    own: str | None = None  # the key of the cell's own id that its first line carries (the page's)
    named: str | None = None  # the key of the cell a window on the result names (by default ``cell``)
    run: int = 0  # the kernel's run that left it
    why: str | None = None  # why that run did not find its own window's frame (None: it found it)

    @property
    def origin(self):
        return f"e:{self.export_id}@{self.named or self.cell}~{self.text}"


class Asking(NamedTuple):
    """The export cell that looks for its window's origin, as it runs now."""

    notebook: str | None  # the key of its notebook
    run: int  # the kernel's run it is
    key: str | None  # the key of the id the client sent with it (None: none)
    own: str | None  # the key of its own id its first line carries, as the page wrote it
    page: object  # the key of the cell the page names as its display's origin; None: the page
    # could not tell; MISSING: the page said nothing
    since: int  # the run of its previous run (0: none)
    ran: tuple  # (notebook, cell, export id): the cell, for what the lookup remembers of it

    @property
    def own_id(self):
        """Whether the cell runs under the id its first line records: the notebook's ids are
        the ones the page saw when it wrote the cell."""
        return self.key is not None and self.key == self.own


class RunLog:
    """The runs of cells in this kernel, oldest first, each ``[run, notebook, key of the id
    the client sent (None: none), the cell's text, the key of the text, what it counts as in
    the check of a place (``kind_of``; both made when first asked)]``; and per cell that runs
    here under its id its latest run.  A cell that another cell's code runs (a cell magic
    such as ``%%capture`` runs its body as a cell) is part of that cell: it is no run here."""

    def __init__(self):
        self.entries = collections.deque(maxlen=LOG_SIZE)
        self.complete = True  # whether the entries reach back to the kernel's first run
        self.latest = {}  # (notebook, key of a cell id) -> the cell's latest run (a deleted or gone cell: none)
        self.deleted = set()  # (notebook, key of a cell id) of the cells the page deleted
        # (notebook, key of a cell id) of the cells that ran here and that a listing of the
        # notebook's cells no longer names (the file opened again with new ids, or read again)
        self.gone_cells = set()

    def ran(self, run, notebook, key, code):
        """The run ``run`` of a cell of ``notebook`` with the text ``code``, under the id of
        key ``key`` (None: the client sent none)."""
        if key is not None:
            self.latest[(notebook, key)] = run
            self.deleted.discard((notebook, key))
            self.gone_cells.discard((notebook, key))
        if len(self.entries) == self.entries.maxlen:
            self.complete = False
        self.entries.append([run, notebook, key, code, None, _UNKNOWN])

    def latest_run(self, notebook, key):
        """The latest run of the cell of key ``key`` under its id in ``notebook``, or None."""
        return self.latest.get((notebook, key))

    def delete(self, notebook, keys):
        """The page deleted the cells of keys ``keys``."""
        for key in keys:
            self.latest.pop((notebook, key), None)
            self.deleted.add((notebook, key))

    def gone(self, notebook, keys):
        """The cells of keys ``keys`` are no longer in the notebook under those ids."""
        for key in keys:
            if self.latest.pop((notebook, key), None) is not None:
                self.gone_cells.add((notebook, key))

    def moved(self, old, new):
        """The notebook ``old`` is ``new`` now."""
        self.latest = {((new, key) if owner == old else (owner, key)): run
                       for (owner, key), run in self.latest.items()}
        self.deleted = {(new, key) if owner == old else (owner, key) for owner, key in self.deleted}
        self.gone_cells = {(new, key) if owner == old else (owner, key) for owner, key in self.gone_cells}
        for entry in self.entries:
            if entry[1] == old:
                entry[1] = new

    @staticmethod
    def text_key_of(entry):
        if entry[4] is None:
            entry[4] = text_key(entry[3])
        return entry[4]

    @staticmethod
    def kind_of(entry):
        """What a run counts as in the check of a place (``kind_of``)."""
        if entry[5] is _UNKNOWN:
            entry[5] = kind_of(entry[3])
        return entry[5]

    def ran_since(self, notebook, text, after, before):
        """Whether a cell of ``notebook`` with the text of key ``text`` ran after the run
        ``after`` (and before the run ``before``)."""
        for entry in reversed(self.entries):
            if entry[0] <= after:
                return False
            if entry[0] < before and entry[1] == notebook and self.text_key_of(entry) == text:
                return True
        return False

    def window_run(self, notebook, before, text, among, above, check, since=0):
        """The run of the window's cell by its place, checked, walked back from the run
        ``before`` (the export cell's) over the runs of ``notebook`` in this run of the
        notebook from the top: the ``among``-th of the ``above`` runs of cells with the text
        of key ``text``, where the runs from the top down to the last of them are those the
        check ``"<n>:<digest>"`` describes (``place_check``).
        That run from the top began after the export cell's previous run ``since``, where
        that was before the window's cell ran (the notebook run again on its kernel), else
        when the kernel started.  None when the runs are others, or the log does not reach
        back that far."""
        entries = [entry for entry in self.entries if entry[0] < before and entry[1] == notebook]
        same = [at for at, entry in enumerate(entries) if self.text_key_of(entry) == text]
        if not 1 <= among <= above <= len(same):
            return None
        found = same[len(same) - (above - among) - 1]
        run = entries[found][0]
        since = since if since < run else 0
        if since == 0 and not self.complete:
            return None
        same = [at for at in same if entries[at][0] > since]
        if len(same) != above or same[among - 1] != found:
            return None
        kinds = [self.kind_of(entry) for entry in entries[:same[-1] + 1] if entry[0] > since]
        return run if place_check(kinds) == check else None


class Lookup:
    """The lookup of an origin: the displays and results it is looked for among are the
    guard's records, read through ``newest(accept)`` (the frame of the newest open window
    of the running notebook whose record ``accept`` takes, or None) and ``results()`` (the
    ``Result`` of each cell's latest run, newest first)."""

    def __init__(self, log, newest, results):
        self.log = log
        self._newest = newest
        self._results = results
        # (notebook, cell, export id) -> the run whose display an export cell found by its place
        self.found_by_place = {}

    def frame(self, origin, asking):
        """(the frame ``origin`` gives in this kernel or None, why it was not found)."""
        parsed = parse_origin(origin)
        if parsed is None:
            return None, WHY[None]
        if parsed.kind == "e":
            return self._result(parsed, asking)
        return self._display(parsed, asking)

    def superseded(self, record, origin, asking):
        """Whether the open window of ``record`` (the running export cell's own) is no longer
        the window of the cell its frame came from: the page finds that display's cell
        elsewhere (the ids are new), or, unless the export cell runs under its own id, the
        display's text ran again since in the notebook (under another id or none), or the
        export cell whose result it showed ran again since under another id or none (a cell
        that carries its key, or one the page did not write with the text it had then): the
        notebook was opened again, or run by another client, and the open window may be the
        earlier run's.  ``origin`` is the origin the export cell's first line records, with
        the page's place."""
        parsed = parse_origin(record.origin)
        if parsed is None or record.key is None:
            return False
        if parsed.kind == "d":
            if asking.page is not MISSING:
                return asking.page != record.cell
            recorded = parse_origin(origin)
            if (asking.key is None and record.cell == record.text
                    and (recorded is None or recorded.check is None)):
                # Without ids, its display shown without one too (its cell is known by its text
                # alone), and no place the page recorded: nothing tells a newer run of its text
                # from another cell's, and the open window stays the cell's own -- unless this
                # export cell ran after that display and its text showed a frame again since,
                # one that is no export cell's result (the notebook run again from the top, its
                # loading run again): the window may be the earlier run's, and nothing finds the
                # newer one.  Shown under an id, a run of its text under none since is the
                # notebook run again.
                return record.run < asking.since and self._newest(
                    lambda other: other.text == record.text and other.run > asking.since
                    and other.origin == other.key) is not None
            return not asking.own_id and self.log.ran_since(asking.notebook, record.text, record.run, asking.run)
        return not asking.own_id and any(
            (self._run_again(result, parsed) or self._text_run_again(result, parsed)) and result.run > record.run
            and same_notebook(result.notebook, asking.notebook) for result in self._results())

    @staticmethod
    def _text_run_again(result, parsed):
        """Whether ``result`` is of a newer run of the export cell that left the result the
        origin ``parsed`` names, where that cell ran without an id (it is known by its text,
        which carries its export id): with ids, its run closes the windows on its earlier
        output; without, the window stays open and is no longer on its latest result."""
        return result.cell == parsed.cell == parsed.text and result.export_id == parsed.export_id

    @staticmethod
    def _run_again(result, parsed):
        """Whether ``result`` is of a run of the export cell that left the result the origin
        ``parsed`` names, under another id or none: a cell that carries the key of that
        cell's id, or one whose first line the page did not write (it carries no key) with
        the text the window saw (the same code gives the same result)."""
        return (result.export_id == parsed.export_id and result.cell != parsed.cell
                and (result.own == parsed.cell or result.own is None and result.text == parsed.text))

    def _ids_new(self, parsed, asking):
        """Whether the cell ids the client sends are new ones (the file was given new ids):
        the export cell runs under an id other than the one its first line records, and no
        cell of the notebook ran here under that one, nor under the origin's."""
        notebook = asking.notebook
        return (asking.key is not None and asking.own is not None and asking.key != asking.own
                and self.log.latest_run(notebook, asking.own) is None
                and self.log.latest_run(notebook, parsed.cell) is None)

    def _result(self, parsed, asking):
        """(the result an export cell's origin names or None, why it was not found).  A result
        is the window's frame only when the run that left it found its own window's frame: one
        that ran on what its name held (its notice) says so in this cell's notice too."""
        found, why = self._result_of(parsed, asking)
        if found is None:
            return None, why
        if found.why is not None:
            return None, WHY["e noticed"].format(export_id=found.export_id)
        return found.copy, None

    def _result_of(self, parsed, asking):
        """(the ``Result`` an export cell's origin names or None, why it was not found)."""
        results = [result for result in self._results()
                   if result.export_id == parsed.export_id and same_notebook(result.notebook, asking.notebook)]
        if parsed.cell is None:
            # Written before origins named one cell: the one cell with that export id that ran.
            if len(results) == 1:
                return results[0], None
            return None, WHY["e changed" if results else "e"]
        found = next((result for result in results if result.cell == parsed.cell), None)
        if found is not None:
            newer = [result for result in results if result.run > found.run and self._run_again(result, parsed)]
            if asking.own_id or not newer:
                return found, None
            # The cell ran again since under another id or none: the notebook was opened
            # again or run by another client, and its run is among the newer ones.
            results = newer
        elif (self.log.latest_run(asking.notebook, parsed.cell) is not None
              or (asking.notebook, parsed.cell) in self.log.deleted):
            # That cell is no longer the export cell that left the result: nothing replaces it.
            return None, WHY["e other"]
        elif (asking.key is not None and not self._ids_new(parsed, asking)
              and (asking.notebook, parsed.cell) not in self.log.gone_cells):
            return None, WHY["e"]  # it has not run (it may stand below this cell now)
        # Without ids, or ids new (or the cell no longer in the notebook under its id, as a
        # listing said): a cell whose first line carries that cell's key (the cell itself,
        # or a copy of it) with the text it had then, else a cell with that text (the same
        # code gives the same result), else the one cell that carries the key: the cell
        # rewritten by its window since, whose latest result is the origin as it is with
        # ids.  Several that carry it with other texts: nothing tells them apart.
        carrying = [result for result in results if result.own == parsed.cell]
        same = next((result for result in carrying or results if result.text == parsed.text), None)
        if same is not None:
            return same, None
        if len(carrying) == 1:
            return carrying[0], None
        return None, WHY["e changed" if carrying else "e"]

    def _display(self, parsed, asking):
        """(the frame a display's origin names or None, why it was not found)."""
        def shown_by(accept):
            frame = self._newest(lambda record: record.place == parsed.place and accept(record))
            return frame, None if frame is not None else WHY["d"]

        def shown_by_cell(cell):
            return shown_by(lambda record: record.cell == cell and record.text == parsed.text)

        if parsed.text is None:  # written before origins carried the cell's text
            return shown_by(lambda record: record.cell == parsed.cell)
        notebook, log = asking.notebook, self.log
        if asking.page is not MISSING:
            # The page found the cell in the notebook as it is now: by its id wherever it
            # stands, else (no cell has that id, and the ids are new) by the checked place.  One
            # the page deleted since it ran (and may have brought back, its window closed) says so.
            if (notebook, asking.page or parsed.cell) in log.deleted:
                return None, WHY["d gone"]
            if asking.page is None:
                return None, WHY["d apart" if parsed.check else "d unchecked"]
            if log.latest_run(notebook, asking.page) is None:
                return None, WHY["d"]
            return shown_by_cell(asking.page)
        if (notebook, parsed.cell) in log.deleted:
            return None, WHY["d gone"]
        here = log.latest_run(notebook, parsed.cell)
        if asking.key is not None:
            if here is not None:
                if asking.own_id or not log.ran_since(notebook, parsed.text, here, asking.run):
                    return shown_by_cell(parsed.cell)
                return None, WHY["d again"]
            if not self._ids_new(parsed, asking):
                return None, WHY["d"]  # it has not run (it may stand below this cell now)
            return self._by_place(parsed, asking)
        # No ids: by its checked place; else by the id it ran under here, while its text
        # ran in no other run since.
        found = self._by_place(parsed, asking)
        if found[0] is None and here is not None:
            if not log.ran_since(notebook, parsed.text, here, asking.run):
                return shown_by_cell(parsed.cell)
            if parsed.check is None:
                return None, WHY["d again"]
        return found

    def _by_place(self, parsed, asking):
        """(the frame of the display found by its checked place or None, why it was not)."""
        if parsed.check is None or parsed.among is None:
            return None, WHY["d unchecked"]
        if parsed.among == 0:
            return None, WHY["d"]  # the window's cell had other code when the page wrote this cell
        run = self.log.window_run(asking.notebook, asking.run, parsed.text, parsed.among, parsed.above, parsed.check,
                                  asking.since)
        earlier = self.found_by_place.pop(asking.ran, None)
        if run is None:
            if earlier is None or self.log.ran_since(asking.notebook, parsed.text, asking.since, asking.run):
                ran = self.log.ran_since(asking.notebook, parsed.text, 0, asking.run)
                return None, WHY["d apart" if ran else "d"]
            run = earlier  # no cell with its text ran since this cell last found its display: it still is
        frame = self._newest(lambda record: record.place == parsed.place and record.run == run
                             and record.text == parsed.text)
        if frame is None:
            return None, WHY["d"]
        self.found_by_place[asking.ran] = run
        return frame, None

    def moved(self, old, new):
        self.found_by_place = {((new, *key[1:]) if key[0] == old else key): run
                               for key, run in self.found_by_place.items()}
