"""What the tests of the export cell share: a kernel whose frames are shown by the real
display hook and whose windows are built when a test says so, the steps and their
replays by hand, the notebook page as the kernel hears it (the notebook's path, its
cells, the cell an export cell's frame came from), the page's records in an export
cell's first line as the page writes them, and a saved notebook run headless."""

import contextlib
import io
import re
import weakref

import pandas as pd
import pytest
from IPython.core.interactiveshell import InteractiveShell
from traitlets.config import Config

from zandoro.helper import DF_NEW, DF_OLD, closing
from zandoro.setup import exportcell, origins
from manager_fakes import CodeStep

O, N = DF_OLD, DF_NEW


START = "import pandas as pd\ndf = pd.DataFrame({'a': [1, 2, 3, 4, 5], 'b': list('vwxyz')})"


def start_frame():
    return pd.DataFrame({"a": [1, 2, 3, 4, 5], "b": list("vwxyz")})


_SAME = object()


class Kernel:
    """A kernel whose frames are shown by the real display hook.  The window of a
    display is built when the test says so (``build``), as the timer thread does a
    moment after the display: in Run All the cells below run before it."""

    def __init__(self, monkeypatch, sent):
        import zandoro.helper
        import zandoro.wrangler

        self.sent, self.builds, self.windows = sent, [], []
        self.cell = None  # the cell that runs now
        self.window_cells = weakref.WeakKeyDictionary()  # window -> the cell whose output shows it
        self.outputs = []  # (cell id, what the cell printed)
        monkeypatch.setattr(zandoro.helper, "execute_async_after_10ms",
                            lambda load: self.builds.append((self.cell, load)))
        real = zandoro.wrangler.create_ui_for_shellshow

        def create_ui_for_shellshow(df, symbols=None, df_name=None):
            tabs = real(df, symbols=symbols, df_name=df_name)
            self.windows.append(tabs.wrangler)
            return tabs

        monkeypatch.setattr(zandoro.wrangler, "create_ui_for_shellshow", create_ui_for_shellshow)
        self.restart()

    def restart(self, install=True):
        """A new kernel; ``install=False``: the package is not imported yet (a cell will)."""
        closing.close_widgets(self.windows, whole_windows=True)  # gone with the kernel before
        InteractiveShell.clear_instance()
        config = Config()
        config.HistoryManager.enabled = False
        config.InteractiveShell.cache_size = 0  # no Out[] history holding the frames
        self.shell = InteractiveShell.instance(config=config)
        # A new kernel has heard of no page yet, nor of any cell run.
        for kept in (closing._session_notebooks, closing._session_pages, closing._page_sessions, closing._listings,
                     closing._ran_by, closing._runs, closing._leaving, closing._gone_pages):
            kept.clear()
        closing._requests[0] = 0
        closing._displays.clear()
        if install:
            exportcell.install(self.shell)
        self.builds.clear()
        self.windows.clear()

    def run(self, code, cell_id=None, check=True, sent_id=_SAME):
        """Runs ``code`` as the cell ``cell_id``; the client sends ``sent_id`` as the
        cell's id (by default ``cell_id``; None: no id, as nbclient sends)."""
        self.cell = cell_id
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            result = self.shell.run_cell(code, cell_id=cell_id if sent_id is _SAME else sent_id)
        self.outputs.append((cell_id, printed.getvalue()))
        if check:
            result.raise_error()
        return result

    def build(self):
        """The windows of the displays so far are built."""
        while self.builds:
            cell_id, load = self.builds.pop(0)
            made = len(self.windows)
            load()
            if len(self.windows) > made:  # a display whose cell ran again since gets no window
                self.window_cells[self.windows[-1]] = cell_id

    def show(self, code="df", cell_id=None):
        """Runs a cell that displays a frame; returns the window built for it."""
        self.run(code, cell_id)
        self.build()
        return self.windows[-1]

    def step(self, window, code, new_name=None):
        assert CodeStep(window.framekeeper, code, new_name=new_name).execute()
        return self.export_cell(window)

    def export_cell(self, window):
        """The export cell of ``window`` as the browser writes it from its last message."""
        message = [content for widget, content in self.sent
                   if widget is window.grid and content.get("type") == "zdo_live_code_export"][-1]
        return f"{message['cell_marker']}\n{message['code_export']}"

    def frame(self, name="df"):
        return self.shell.user_ns[name]


@pytest.fixture
def kernel(monkeypatch, sent):
    kernel = Kernel(monkeypatch, sent)
    yield kernel
    InteractiveShell.clear_instance()


KEEP_ABOVE_1 = f"{N} = {O}.loc[{O}['a'] > 1]"


KEEP_ABOVE_3 = f"{N} = {O}.loc[{O}['a'] > 3]"


TIMES_10 = f"{O}['a'] = {O}['a'] * 10"  # assigns into its input: a second run on its result gives * 100


FIRST_TWO = f"{N} = {O}.head(2)"


CHANGE_AND_SHOW = "df = df.assign(c=df['a'] + 100)\ndf"


def by_hand(df, *steps):
    """The hand-written pandas replay of the steps above."""
    for step in steps:
        if step == KEEP_ABOVE_1:
            df = df.loc[df["a"] > 1]
        elif step == KEEP_ABOVE_3:
            df = df.loc[df["a"] > 3]
        elif step == TIMES_10:
            df = df.assign(a=df["a"] * 10)
        elif step == FIRST_TWO:
            df = df.head(2)
        elif step == CHANGE_AND_SHOW:
            df = df.assign(c=df["a"] + 100)
    return df


def buffers_of(frame):
    """Weak references to the arrays that hold the frame's columns."""
    refs = []
    for block in frame._mgr.blocks:
        data = block.values
        while getattr(data, "base", None) is not None:
            data = data.base
        refs.append(weakref.ref(data))
    return refs


class DeletedCells:
    """What an ipykernel tells of the request it handles: the notebook's deleted cells."""

    def __init__(self):
        self.deleted = []

    def get_parent(self):
        return {"metadata": {"deletedCells": self.deleted}}


ABOVE_20 = f"{N} = {O}.loc[{O}['a'] > 20]"


ADD_ONE = f"{O}['a'] = {O}['a'] + 1"  # assigns into its input: each run on its own result adds one more


TAIL_4 = f"{N} = {O}.tail(4)"


BY_HAND = {KEEP_ABOVE_1: lambda df: df.loc[df["a"] > 1], KEEP_ABOVE_3: lambda df: df.loc[df["a"] > 3],
           TIMES_10: lambda df: df.assign(a=df["a"] * 10), FIRST_TWO: lambda df: df.head(2),
           ABOVE_20: lambda df: df.loc[df["a"] > 20], ADD_ONE: lambda df: df.assign(a=df["a"] + 1),
           TAIL_4: lambda df: df.tail(4)}


def replayed(df, *steps):
    """The hand-written pandas replay of ``steps`` on ``df``."""
    for step in steps:
        df = BY_HAND[step](df)
    return df


def result_name(code):
    return code.strip().split("\n")[-1].strip()


def not_found(kernel, cell_id):
    """Whether the last run of ``cell_id`` said it could not find where its window's frame came from."""
    printed = [text for ran, text in kernel.outputs if ran == cell_id][-1]
    return printed.count("could not find where its window's frame came from") == 1


def said(kernel, cell_id):
    return [text for ran, text in kernel.outputs if ran == cell_id][-1]


# The ids a client sends with a notebook's cells: the cells' own; none (nbclient, which
# nbconvert and papermill use); new ones (a file saved without ids, opened again).
SENT_IDS = {"ids": lambda cell_id: cell_id, "no ids": lambda cell_id: None,
            "new ids": lambda cell_id: None if cell_id is None else f"reopened-{cell_id}"}


_HEAD = re.compile(r"(# zandoro export [0-9a-f]+)(/[0-9a-f]+)?(.*)")
# A display's origin, as the kernel writes it and the page adds its place among the cells
# with its text, "#<p>/<m>", and the check of that place, "^<n>:<digest>" (earlier versions
# wrote ">k:<digest>" or ">k", read and not taken).
_DISPLAY = re.compile(r"\[d:(?P<cell>[0-9a-f]+)/(?P<place>\d+)~(?P<text>[0-9a-f]+)"
                      r"(?:#(?P<among>\d+)/(?P<above>\d+))?(?:>\d+(?::[0-9a-f]+)?|\^(?P<check>\d+:[0-9a-f]+))?\]")


def place_check(cells, same):
    """The check of a place (``placeCheck``) in the notebook ``cells`` ((cell id, text) each)
    among the cells with the window's cell's text at the indexes ``same``: of the cells
    from the top down to the last of them."""
    return origins.place_check([origins.kind_of(text) for _cell, text in cells[:same[-1] + 1]] if same else [])


def same_text_above(cells, index, text):
    """The indexes of the cells above ``index`` whose text has the key ``text``."""
    return [at for at, (_cell, other) in enumerate(cells[:index]) if origins.text_key(other) == text]


def as_the_page_writes(source, cell_id, cells, window_cell=None):
    """The text the page writes into the export cell ``cell_id`` of the notebook ``cells``
    ([(cell id, text)] with that cell among them), from ``source``, the cell the kernel's
    message makes (frontend/src/liveexport.ts): the marker line carries the key of the
    cell's own id, and a display's origin the place of the window's cell (the cell
    ``window_cell``, by default the one the origin names) among the cells with its text
    above the export cell ("#<p>/<m>", p = 0: it has other text now) and its check."""
    first, _, rest = source.partition("\n")
    head = _HEAD.fullmatch(first)
    if head is None:
        return source
    first = f"{head[1]}/{origins.cell_key(cell_id)}{head[3]}"
    origin = _DISPLAY.search(first)
    ids = [cell for cell, _text in cells]
    if origin is not None:
        window = (ids.index(window_cell) if window_cell is not None else
                  next((at for at, cell in enumerate(ids) if origins.cell_key(cell) == origin["cell"]), None))
        if window is not None:
            index = ids.index(cell_id)
            same = same_text_above(cells, index, origin["text"])
            among = same.index(window) + 1 if window in same else 0
            check = place_check(cells, same)
            first = (first[:origin.start()]
                     + f"[d:{origin['cell']}/{origin['place']}~{origin['text']}#{among}/{len(same)}^{check}]"
                     + first[origin.end():])
    return f"{first}\n{rest}" if rest or source.endswith("\n") else first


UNSAID = object()


def page_origin(cells, cell_id, code):
    """What the page says, with the run request of the cell ``cell_id`` of the notebook
    ``cells`` (whose text is ``code``), of the cell its window's frame came from
    (``pageOrigin`` of frontend/src/cellkeys.ts): the id of the cell the origin names by
    its key, wherever it stands, else, when the ids are new (no cell has the id whose key
    the cell's first line carries as its own), of the cell at the recorded place among the
    cells with the origin's text above it, while there are as many and its check holds;
    None when it cannot tell (the cell was deleted); UNSAID when the cell names no
    display."""
    first = code.lstrip("\r\n").partition("\n")[0].strip()
    origin = _DISPLAY.search(first) if _HEAD.fullmatch(first) else None
    ids = [cell for cell, _text in cells]
    if origin is None or cell_id not in ids:
        return UNSAID
    named = [cell for cell in ids if origins.cell_key(cell) == origin["cell"]]
    if named:
        return named[0]
    own = _HEAD.fullmatch(first)[2]
    if own is not None and own[1:] in {origins.cell_key(cell) for cell in ids}:
        return None  # the ids the page wrote the cell with: the cell was deleted
    if origin["check"] is None or origin["among"] is None:
        return None
    index, among, above = ids.index(cell_id), int(origin["among"]), int(origin["above"])
    same = same_text_above(cells, index, origin["text"])
    if not 1 <= among <= len(same) == above or place_check(cells, same) != origin["check"]:
        return None
    return ids[same[among - 1]]


def page_wrote(code, cell_id, *above):
    """The export cell ``code`` (as the kernel's message makes it) as the page writes it into
    the cell ``cell_id`` below the cells ``above`` ((cell id, text) each)."""
    return as_the_page_writes(code, cell_id, [*above, (cell_id, code)])


def written(notebook):
    """``notebook`` with each export cell as the page last wrote it, in this layout (a cell
    written by the page already stays as it is)."""
    written_ = list(notebook)
    for at, (cell_id, code) in enumerate(notebook):
        head = _HEAD.fullmatch(code.partition("\n")[0])
        if head is not None and head[2] is None:
            written_[at] = (cell_id, as_the_page_writes(code, cell_id, written_))
    return written_


def run_all(kernel, notebook, restart=True, ids="ids", stamped=True):
    """(Restart &) Run All: every cell in order, the windows of the displays built
    only once every cell ran (the timer fires after the cells).  Returns what each
    cell left under its result name.  The export cells are as the page writes them
    (``stamped``), or as given."""
    if restart:
        kernel.restart()
    left = {}
    for cell_id, code in written(notebook) if stamped else notebook:
        kernel.run(code, cell_id, sent_id=SENT_IDS[ids](cell_id))
        name = result_name(code)
        if name.isidentifier():
            left[cell_id] = kernel.frame(name).copy(deep=True)
    held = dict(kernel.shell.user_ns)
    kernel.build()
    # Building the windows afterwards binds nothing over the newest work.
    assert all(kernel.shell.user_ns.get(name) is value for name, value in held.items() if not name.startswith("_"))
    return left


# An export cell the user edited keeps its marker line; the window then writes a new
# cell with the same export id after it.
EDITS = {"a line added": lambda cell: cell.rsplit("\n", 1)[0] + "\ndf = df.assign(c=1)\ndf",
         "a trailing newline": lambda cell: cell + "\n"}


class Page:
    """What an ipykernel tells of the request it handles, sent by a notebook's page: the
    page's connection (the request's session), the notebook's path and the browser page
    the request came from (None: one that does not name itself)."""

    def __init__(self):
        self.session, self.path, self.page, self.more = None, None, None, {}

    def get_parent(self):
        page = {} if self.page is None else {"zandoroPage": self.page}
        return {"header": {"msg_id": "request", "session": self.session},
                "metadata": {"zandoroNotebook": self.path, **page, **self.more}}


def on_page(kernel, session, path, page=None):
    """The cells run from now on are sent over the connection ``session`` of the notebook
    ``path`` by the browser page ``page`` (by default one that does not name itself)."""
    shown = kernel.shell.kernel = getattr(kernel.shell, "kernel", None) or Page()
    shown.session, shown.path, shown.page, shown.more = session, path, page, {}


def renamed_on_page(kernel, session, old, new):
    """The page ``session`` reports its notebook renamed from ``old`` to ``new`` at once,
    as the browser does: a silent request of its own, which runs no cell."""
    on_page(kernel, session, new)
    kernel.shell.kernel.more = {"zandoroRenamedFrom": old}
    kernel.shell.run_cell("pass", silent=True, store_history=False)
    kernel.shell.kernel.more = {}


PLUS_100 = "df['a'] = df['a'] + 100"
PLUS_1000 = "df['a'] = df['a'] + 1000"


def run_all_on_page(kernel, notebook, session, path, page_ids=None, listing=False, restart=False, page=None,
                    stamped=True):
    """(Restart &) Run All over a notebook's connection ``session`` of the browser page
    ``page``: each run request names the notebook, sends the cell's id as the page knows it
    (``page_ids``: cell -> that id, by default the cell's own), lists the cells with the
    first request when ``listing``, and names the cell each export cell's window's frame
    came from as the page finds it.  Returns what each cell left under its result name.
    The export cells are as the page writes them (``stamped``), or as given."""
    if restart:
        kernel.restart()
    notebook = written(notebook) if stamped else notebook
    cells = [((page_ids or {}).get(cell_id, cell_id), code) for cell_id, code in notebook]
    left = {}
    for at, (cell_id, code) in enumerate(notebook):
        on_page(kernel, session, path, page)
        if listing and at == 0:
            kernel.shell.kernel.more["zandoroCells"] = [page_id for page_id, _code in cells]
        origin = page_origin(cells, cells[at][0], code)
        if origin is not UNSAID:
            kernel.shell.kernel.more["zandoroOrigin"] = origin
        kernel.run(code, cell_id, sent_id=cells[at][0])
        if result_name(code).isidentifier():
            left[cell_id] = kernel.frame(result_name(code)).copy(deep=True)
    kernel.build()
    return left


# `L; A df; +100; B df; +1000; C df`, windows on A, B and C, their export cells E1-E3 at the
# end as the page wrote them there.
def three_windows(kernel, load=START):
    cells = []
    for cell_id, code in [("load", load), ("A", "df"), ("plus", PLUS_100), ("B", "df"), ("plus2", PLUS_1000),
                          ("C", "df")]:
        kernel.run(code, cell_id)
        cells.append((cell_id, code))
    kernel.build()
    windows = [window for window in kernel.windows if kernel.window_cells[window] in ("A", "B", "C")]
    for number, window in enumerate(windows, 1):
        cells.append((f"e{number}", page_wrote(kernel.step(window, TIMES_10), f"e{number}", *cells)))
    return cells


def repeated_first_windows(kernel, load=START):
    """`import numpy as np`; load; `df` (A); `import numpy as np`; +100; `df` (B): the cells
    run, and the export cells E1 of A's window and E2 of B's written at the end."""
    cells = [("np", "import numpy as np"), ("load", load), ("A", "df"), ("np2", "import numpy as np"),
             ("plus", PLUS_100), ("B", "df")]
    for cell_id, code in cells:
        kernel.run(code, cell_id)
    kernel.build()
    a, b = [window for window in kernel.windows if kernel.window_cells[window] in ("A", "B")]
    cells.append(("e1", page_wrote(kernel.step(a, TIMES_10), "e1", *cells)))
    cells.append(("e2", page_wrote(kernel.step(b, ABOVE_20), "e2", *cells)))
    return cells


def saved(path, cells, form="4.5", skipped=()):
    """Writes ``cells`` ((cell id, code) pairs) as a notebook at ``path``: with its cell ids
    (nbformat 4.5), without any (4.4, as older tools write it), or with new ones; the cells
    ``skipped`` tagged for nbclient to skip."""
    import uuid

    import nbformat

    notebook = nbformat.v4.new_notebook()
    if form == "4.4":
        notebook.nbformat_minor = 4
        notebook.cells = [nbformat.v4.new_code_cell(code) for _cell_id, code in cells]
        for cell in notebook.cells:
            cell.pop("id", None)
    else:
        notebook.cells = [nbformat.v4.new_code_cell(code, id=cell_id if form == "4.5" else uuid.uuid4().hex)
                          for cell_id, code in cells]
    for (cell_id, _code), cell in zip(cells, notebook.cells):
        if cell_id in skipped:
            cell.metadata["tags"] = ["skip-execution"]
    nbformat.write(notebook, path)


def run_by_nbclient(path, cells, how="nbclient", form="4.5", kernel_manager=None, skipped=()):
    """Writes ``cells`` ((cell id, code) pairs) as a notebook at ``path`` (see ``saved``) and
    runs it headless, ``how``: through nbclient, which sends no cell ids (in a kernel of its
    own, or in the running ``kernel_manager``'s), or as ``jupyter nbconvert --execute`` or
    ``papermill`` run it (both through nbclient); returns each cell's id, the text it
    printed and the frames it showed (their plain text).  The cells ``skipped`` are tagged for
    nbclient to skip."""
    import subprocess
    import sys

    import nbclient
    import nbformat

    saved(path, cells, form, skipped)
    out = path.with_name(f"{path.stem}-ran.ipynb")
    if how == "nbclient":
        ran = nbclient.NotebookClient(nbformat.read(path, as_version=4), timeout=300, kernel_name="python3",
                                      km=kernel_manager, resources={"metadata": {"path": str(path.parent)}}).execute()
    else:
        command = {"nbconvert": ["-m", "nbconvert", "--to", "notebook", "--execute", "--output", out.name, path.name],
                   "papermill": ["-m", "papermill", "--kernel", "python3", path.name, out.name]}[how]
        subprocess.run([sys.executable, *command], cwd=path.parent, check=True, capture_output=True, timeout=600)
        ran = nbformat.read(out, as_version=4)
    return [(cell_id,
             "".join(output.get("text", "") for output in cell.outputs if output.output_type == "stream"),
             [output.data["text/plain"] for output in cell.outputs if "data" in output])
            for (cell_id, _code), cell in zip(cells, ran.cells)]


# The cell most notebooks start with: it imports the package (which installs the check
# while the cell runs), shows the frame and changes the name after.
IMPORTING = (START + "\nfrom zandoro.setup import exportcell\nexportcell.install(get_ipython())"
             "\ndisplay(df)\ndf = df.tail(2)")


SIX = START.replace("[1, 2, 3, 4, 5], 'b': list('vwxyz')", "[1, 2, 3, 4, 5, 6], 'b': list('uvwxyz')")


def six_frame():
    return pd.DataFrame({"a": [1, 2, 3, 4, 5, 6], "b": list("uvwxyz")})


def windows_in(kernel, made, load=START):
    """A session with cell ids: the cells of ``made`` ((cell id, code) pairs, "L" the loading
    cell, "E_<cell>" the export cell of the window of the cell <cell>, placed where it
    stands; and the cells whose windows make a step) run, the windows built, and in each of
    those windows the step TIMES_10.  Returns the notebook, each export cell as the page
    wrote it there."""
    cells, shown = made
    cells = [(cell_id, load if cell_id == "L" else code) for cell_id, code in cells]
    for cell_id, code in cells:
        if not cell_id.startswith("E_"):
            kernel.run(code, cell_id)
    kernel.build()
    code = {f"E_{kernel.window_cells[window]}": kernel.step(window, TIMES_10)
            for window in list(kernel.windows) if kernel.window_cells.get(window) in shown}
    return written([(cell_id, code.get(cell_id, text)) for cell_id, text in cells])


# The notebooks of the places that must not be taken (X: +100): `L A X B X C X` with the
# windows of B and C and their export cells at the end; `import; L A X B X` with B's; the
# cells as the page writes them when the steps are made bottom-up, `Z L A X B X C E_C E_B E_A X`.
_X = PLUS_100
ALTERNATING = ([("L", None), ("A", "df"), ("X1", _X), ("B", "df"), ("X2", _X), ("C", "df"), ("X3", _X),
                ("E_B", None), ("E_C", None)], {"B", "C"})
IMPORT_FIRST = ([("I", "import numpy as np"), ("L", None), ("A", "df"), ("X1", _X), ("B", "df"), ("X2", _X),
                 ("E_B", None)], {"B"})
BOTTOM_UP = ([("Z", "z = 0"), ("L", None), ("A", "df"), ("X1", _X), ("B", "df"), ("X2", _X), ("C", "df"),
              ("E_C", None), ("E_B", None), ("E_A", None), ("X3", _X)], {"A", "B", "C"})


def reordered(notebook, order):
    """``notebook`` with its cells in the order ``order`` (ids; "D": a `df` cell put in)."""
    cells = dict(notebook, D="df")
    return [(cell_id, cells[cell_id]) for cell_id in order]


# (the notebook, then the order of its cells): each export cell gives its window's frame or
# the notice; never the frame of the cell now at its window's cell's place.
MOVED_PLACES = {
    "nothing moved": (ALTERNATING, ["L", "A", "X1", "B", "X2", "C", "X3", "E_B", "E_C"]),
    "A dragged to the end": (ALTERNATING, ["L", "X1", "B", "X2", "C", "X3", "A", "E_B", "E_C"]),
    "A dragged below the export cells": (ALTERNATING, ["L", "X1", "B", "X2", "C", "X3", "E_B", "E_C", "A"]),
    "B dragged to the end": (ALTERNATING, ["L", "A", "X1", "X2", "C", "X3", "B", "E_B", "E_C"]),
    "A deleted, a `df` cell put after the last X": (IMPORT_FIRST, ["I", "L", "X1", "B", "X2", "D", "E_B"]),
    "written bottom-up, nothing moved": (BOTTOM_UP, ["Z", "L", "A", "X1", "B", "X2", "C", "E_C", "E_B", "E_A", "X3"]),
    "written bottom-up, A dragged above E_C": (BOTTOM_UP,
                                               ["Z", "L", "X1", "B", "X2", "C", "A", "E_C", "E_B", "E_A", "X3"]),
}
