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
  check of that place: the code cells between the cell with its text before it and
  the window's cell, how many there are and a digest of the keys of their texts
  (``>k:<digest>``), or, for the first cell with its text, how many there are above
  it (``>k``: the cells at the top, the loading of the data and its parameters,
  change their code without a cell moving); export cells, whose text their windows
  rewrite, and blank cells, which no client runs, do not count.  The window's cell
  is the p-th of the m cells with its text, with those k cells above it: in the
  page's notebook as it is now, or in the runs of this kernel, walked back from the
  export cell's run, in this run from the top (which began after the export cell's
  previous run, when a run from the top on a live kernel ran it, else when the kernel
  started: a kernel of its own, as nbclient starts, or after a restart).  When the
  cells around are others (a cell moved, added, removed or changed there), nothing
  tells which cell showed the frame.  A place recorded without the check (by an earlier version) is not taken.
- An export cell's result: the latest result of the cell with that export id, by its
  id; without ids, or ids known to be new, a cell whose first line carries the key of
  that cell's id (the page writes it: the cell itself, or a copy of it) with the text
  the window saw, else a cell with that text (the same code gives the same result),
  else the one cell that carries the key (the cell rewritten by its window since).

What the log keeps is small: the order, notebook, id key and text of the latest
``LOG_SIZE`` runs.
"""

from __future__ import annotations

import collections
import re
from typing import NamedTuple

from zandoro.helper.closing import _key, same_notebook

_KEY = r"[0-9a-f]{6,32}"
# How an origin reads: "d:<cell>/<place>~<text>" or "e:<export id>@<cell>~<text>"; cells
# written before origins named one cell carry "d:<cell>/<place>" or "e:<export id>".  The
# page adds to a display's origin its place among the cells with its text above the export
# cell, "#<p>/<m>", and the check of that place, ">k:<digest>" (an earlier version wrote the
# place alone).
ORIGIN_TEXT = (rf"[de]:{_KEY}(?:/[1-9]\d*)?(?:@{_KEY})?(?:~{_KEY})?(?:#\d{{1,6}}/\d{{1,6}})?"
               r"(?:>\d{1,6}(?::[0-9a-f]{10})?)?")
_ORIGIN = re.compile(
    rf"(?P<kind>[de]):(?P<first>{_KEY})(?:/(?P<place>[1-9]\d*))?(?:@(?P<cell>{_KEY}))?(?:~(?P<text>{_KEY}))?"
    r"(?:#(?P<among>\d{1,6})/(?P<above>\d{1,6}))?(?:>(?P<between>\d{1,6})(?::(?P<digest>[0-9a-f]{10}))?)?"
)
# The first line of an export cell, as the check of a place tells it (the same in the page).
_MARKED = re.compile(r"#[ \t]*zandoro export [0-9a-f]{6,32}(?:[/ ]|$)")
_FIRST_LINE = re.compile(r"[\r\n]*([^\n]*)")

# The runs of cells the log remembers: enough for a notebook run from the top.
LOG_SIZE = 10_000

# Why an export cell did not find where its window's frame came from, said in its notice.
WHY = {
    "d": "no cell run in this kernel showed it: the cell that showed the frame has not run, or ran with other code",
    "d apart": ("the cells around the cell that showed the frame were moved, added, removed or changed since this "
                "cell was written, and nothing tells which one showed it"),
    "d again": ("the code of the cell that showed the frame ran again since under another cell id or none (the "
                "notebook opened again, or run by another program), and nothing tells which run is that cell's"),
    "d unchecked": ("this cell's first line was written by an earlier version, which did not record what tells the "
                    "cell that showed the frame apart from others (a step in its window writes the line again)"),
    "d gone": ("the cell that showed the frame was deleted, and its window closed with it (a deleted cell brought "
               "back shows the frame again once it runs: run it, then this cell)"),
    "e": "the export cell whose result the window showed has not run in this kernel",
    "e other": "the export cell whose result the window showed ran with other code since, or was deleted",
    "e changed": ("the export cell whose result the window showed ran with other code since, and without its "
                  "cell id nothing tells it from a copy of it"),
    None: "the window's frame was not shown by a notebook cell",
}

MISSING = object()


def cell_key(cell_id):
    """A short key of a notebook cell id (the same in every kernel, and in the page)."""
    return _key("", str(cell_id), 5)


def text_key(text):
    """A short key of a cell's text (its code without the blank space around it)."""
    return _key("text\n", text.strip(), 5)


def is_marked(text):
    """Whether the cell text ``text`` starts with an export cell's first line."""
    return _MARKED.match(_FIRST_LINE.match(text).group(1).strip()) is not None


def place_check(text_keys, counted=False):
    """The check of a window's cell's place, of the keys of the texts of the k cells above it
    back to the cell with its text before it (in the notebook's order): ``"<k>:<digest>"``;
    ``"<k>"`` alone (``counted``) of the cells back to the notebook's top, whose code (the
    loading of the data, its parameters) may change without moving a cell."""
    return place_check_text(len(text_keys), None if counted else _key("between\n", "\n".join(text_keys), 5))


def place_check_text(count, digest):
    return str(count) if digest is None else f"{count}:{digest}"


_BLANK = text_key("")


class Origin(NamedTuple):
    """An origin read back: a display (``kind`` "d") or an export cell's result ("e")."""

    kind: str
    cell: str | None  # the key of the cell (None: an origin that named no cell)
    place: int | None  # a display's place in its cell's output
    text: str | None  # the key of the cell's text, when recorded
    export_id: str | None  # an export cell's export id
    among: int | None = None  # a display's cell is the among-th of the cells with its text ...
    above: int | None = None  # ... of which there were ``above`` above the export cell (the page's record)
    check: str | None = None  # the check of that place, "<k>:<digest>" or "<k>" (the page's record)


def parse_origin(origin):
    """The ``Origin`` of an origin's text, or None."""
    match = _ORIGIN.fullmatch(origin or "")
    if match is None:
        return None
    place = match.group("place")
    if match.group("kind") == "d":
        among, above, between = match.group("among"), match.group("above"), match.group("between")
        return Origin("d", match.group("first"), None if place is None else int(place), match.group("text"), None,
                      None if among is None else int(among), None if above is None else int(above),
                      None if between is None else place_check_text(int(between), match.group("digest")))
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
    the client sent (None: none), the cell's text, the key of the text, whether it counts in
    the check of a place (both made when first asked)]``; and per cell that runs here under
    its id its latest run."""

    def __init__(self):
        self.entries = collections.deque(maxlen=LOG_SIZE)
        self.complete = True  # whether the entries reach back to the kernel's first run
        self.latest = {}  # (notebook, key of a cell id) -> the cell's latest run (a deleted or gone cell: none)
        self.deleted = set()  # (notebook, key of a cell id) of the cells the page deleted

    def ran(self, run, notebook, key, code):
        """The run ``run`` of a cell of ``notebook`` with the text ``code``, under the id of
        key ``key`` (None: the client sent none)."""
        if key is not None:
            self.latest[(notebook, key)] = run
            self.deleted.discard((notebook, key))
        if len(self.entries) == self.entries.maxlen:
            self.complete = False
        self.entries.append([run, notebook, key, code, None, None])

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
            self.latest.pop((notebook, key), None)

    def moved(self, old, new):
        """The notebook ``old`` is ``new`` now."""
        self.latest = {((new, key) if owner == old else (owner, key)): run
                       for (owner, key), run in self.latest.items()}
        self.deleted = {(new, key) if owner == old else (owner, key) for owner, key in self.deleted}
        for entry in self.entries:
            if entry[1] == old:
                entry[1] = new

    @staticmethod
    def text_key_of(entry):
        if entry[4] is None:
            entry[4] = text_key(entry[3])
        return entry[4]

    @classmethod
    def counts(cls, entry):
        """Whether a run counts among the cells a check of a place describes: not an export
        cell's, nor a blank cell's."""
        if entry[5] is None:
            entry[5] = cls.text_key_of(entry) != _BLANK and not is_marked(entry[3])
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
        of key ``text``, with the runs the check ``"<k>:<digest>"`` describes between it and
        the run with its text before it (or the top; export cells and blank cells aside).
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
        start = same[among - 2] if among > 1 else next(
            (at for at in range(found) if entries[at][0] > since), found) - 1
        keys = [self.text_key_of(entry) for entry in entries[start + 1:found] if self.counts(entry)]
        return run if place_check(keys, counted=among == 1) == check else None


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
        display's text ran again since in the notebook (under another id or none), or a cell
        that carries the key of the export cell whose result it showed ran under another id
        or none since: the notebook was opened again, or run by another client.  ``origin``
        is the origin the export cell's first line records, with the page's place."""
        parsed = parse_origin(record.origin)
        if parsed is None or record.key is None:
            return False
        if parsed.kind == "d":
            if asking.page is not MISSING:
                return asking.page != record.cell
            recorded = parse_origin(origin)
            if asking.key is None and (recorded is None or recorded.check is None):
                # Without ids, and no place the page recorded: nothing tells a newer run of
                # its text from another cell's, and the open window stays the cell's own.
                return False
            return not asking.own_id and self.log.ran_since(asking.notebook, record.text, record.run, asking.run)
        return not asking.own_id and any(
            result.export_id == parsed.export_id and result.own == parsed.cell and result.cell != parsed.cell
            and result.run > record.run and same_notebook(result.notebook, asking.notebook)
            for result in self._results())

    def _ids_new(self, parsed, asking):
        """Whether the cell ids the client sends are new ones (the file was given new ids):
        the export cell runs under an id other than the one its first line records, and no
        cell of the notebook ran here under that one, nor under the origin's."""
        notebook = asking.notebook
        return (asking.key is not None and asking.own is not None and asking.key != asking.own
                and self.log.latest_run(notebook, asking.own) is None
                and self.log.latest_run(notebook, parsed.cell) is None)

    def _result(self, parsed, asking):
        """(the result an export cell's origin names or None, why it was not found)."""
        results = [result for result in self._results()
                   if result.export_id == parsed.export_id and same_notebook(result.notebook, asking.notebook)]
        if parsed.cell is None:
            # Written before origins named one cell: the one cell with that export id that ran.
            if len(results) == 1:
                return results[0].copy, None
            return None, WHY["e changed" if results else "e"]
        found = next((result for result in results if result.cell == parsed.cell), None)
        if found is not None:
            newer = [result for result in results if result.run > found.run and result.own == parsed.cell]
            if asking.own_id or not newer:
                return found.copy, None
            # The cells that carry its key ran since under other ids or none: the notebook
            # was opened again or run by another client, and its run is among the newer ones.
            results = newer
        elif (self.log.latest_run(asking.notebook, parsed.cell) is not None
              or (asking.notebook, parsed.cell) in self.log.deleted):
            # That cell is no longer the export cell that left the result: nothing replaces it.
            return None, WHY["e other"]
        elif asking.key is not None and not self._ids_new(parsed, asking):
            return None, WHY["e"]  # it has not run (it may stand below this cell now)
        # Without ids, or ids new: a cell whose first line carries that cell's key (the cell
        # itself, or a copy of it) with the text it had then, else a cell with that text (the
        # same code gives the same result), else the one cell that carries the key: the
        # cell rewritten by its window since, whose latest result is the origin as it is
        # with ids.  Several that carry it with other texts: nothing tells them apart.
        carrying = [result for result in results if result.own == parsed.cell]
        same = next((result for result in carrying or results if result.text == parsed.text), None)
        if same is not None:
            return same.copy, None
        if len(carrying) == 1:
            return carrying[0].copy, None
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
            # stands, else (no cell has that id) by the checked place.  One the page deleted
            # since it ran (and may have brought back, its window closed) says so.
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
        if found[0] is None and here is not None and not log.ran_since(notebook, parsed.text, here, asking.run):
            return shown_by_cell(parsed.cell)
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
