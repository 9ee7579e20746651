"""The code the user keeps: the export cell below a window gives the window's
current frame however often it runs (in the session, after more steps, after
undo and redo, and in a new kernel run from the top), it imports what it uses,
and nothing a cell does reaches the window's frames.

The kernel is a real IPython shell with the export-cell guard installed; the
export cell is what the browser writes from the window's last live export
message (marker line, then the code)."""

import contextlib
import io
import re
import weakref

import numpy as np
import pandas as pd
import pytest
from IPython.core.interactiveshell import InteractiveShell
from traitlets.config import Config

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, closing
from zandoro.helper.utils import code_with_imports, joined_code_with_imports
from zandoro.setup import exportcell
from zandoro.transformations import BinColumn, LabelEncoder, OneHotEncoderTransformation
from zandoro.transformations import bucketeer
from zandoro.transformations.cellwriter import SetValuesTransformation
from zandoro.transformations.kindshift import ToIntegerTransformer
from zandoro.transformations.textsmith import StringTransformer
from zandoro.wrangler import create_ui_for_shellshow
from conftest import browser_message
from manager_fakes import CodeStep, is_bound_copy

LOAD = """\
import pandas as pd
weather = pd.DataFrame({"weather": ["sun", "rain", "sun", "fog", "drizzle"],
                        "n": [1, 2, 3, 4, 5], "wind": [0.5, 1.5, 2.5, 3.5, 4.5]})
"""


def loaded():
    scope = {}
    exec(LOAD, scope)  # noqa: S102 - the loading code of the notebook
    return scope["weather"]


O, N = DF_OLD, DF_NEW
# The steps of the round trip, each with its hand-written pandas replay: a find
# and replace that assigns into its input (a second run on its own result gives
# "sunnyny"), a column selection (a second run fails with KeyError), a filter.
REPLACE = (f"{O}['weather'] = {O}['weather'].str.replace('sun', 'sunny', regex=False)",
           lambda df: df.assign(weather=df["weather"].str.replace("sun", "sunny", regex=False)))
SELECT = (f"{N} = {O}[['weather', 'n']]", lambda df: df[["weather", "n"]])
FILTER = (f"{N} = {O}.loc[{O}['n'] > 1]", lambda df: df.loc[df["n"] > 1])


def replay(*steps):
    df = loaded()
    for _code, by_hand in steps:
        df = by_hand(df)
    return df


@pytest.fixture
def shell():
    """A kernel: an IPython shell (no history file) with the guard installed."""
    config = Config()
    config.HistoryManager.enabled = False
    shell = InteractiveShell.instance(config=config)
    assert exportcell.install(shell) is exportcell.install(shell)  # once per shell
    return shell


def run(shell, code):
    result = shell.run_cell(code)
    result.raise_error()
    return result


class Session:
    """A notebook: the loading cell, the window on ``weather``, the export cell below it."""

    def __init__(self, shell, sent):
        self.shell, self.sent = shell, sent
        run(shell, LOAD)
        self.window = create_ui_for_shellshow(shell.user_ns["weather"], symbols=shell.user_ns).wrangler
        self.manager = self.window.framekeeper

    def apply(self, step):
        assert CodeStep(self.manager, step[0]).execute()

    def export_cell(self):
        """The export cell as the browser writes it from the last message."""
        message = [content for _widget, content in self.sent if content.get("type") == "zdo_live_code_export"][-1]
        return f"{message['cell_marker']}\n{message['code_export']}"

    def history(self):
        return [(step, step.result["result_df"].copy(deep=True)) for step in self.manager.transformations]

    def check(self, expected, history):
        """The kernel's frame and the window's frame both equal the replay by hand;
        the window's history is what it was."""
        pd.testing.assert_frame_equal(self.shell.user_ns["weather"], expected)
        pd.testing.assert_frame_equal(self.manager.get_current_df(), expected)
        assert [step for step, _frame in history] == self.manager.transformations
        for step, frame in history:
            pd.testing.assert_frame_equal(step.result["result_df"], frame)
        pd.testing.assert_frame_equal(self.manager.df, loaded())


def test_the_export_cell_gives_the_windows_frame_however_often_it_runs(shell, sent):
    session = Session(shell, sent)
    session.apply(REPLACE)
    session.apply(SELECT)
    history = session.history()
    cell = session.export_cell()
    assert cell.startswith("# zandoro export ") and "gives the window's frame, made from weather " in cell.split("\n")[0]
    for _run in range(2):
        run(shell, cell)
        session.check(replay(REPLACE, SELECT), history)

    # A third step, the new cell run twice.
    session.apply(FILTER)
    history = session.history()
    for _run in range(2):
        run(shell, session.export_cell())
        session.check(replay(REPLACE, SELECT, FILTER), history)

    # Undo and redo rewrite the cell; each version gives the window's frame.
    session.window.undo_button.click()
    run(shell, session.export_cell())
    session.check(replay(REPLACE, SELECT), history[:2])
    session.window.redo_button.click()
    run(shell, session.export_cell())
    run(shell, session.export_cell())
    session.check(replay(REPLACE, SELECT, FILTER), history)


def test_after_every_step_is_undone_the_export_cell_gives_the_frame_the_window_shows(shell, sent):
    """The cell was left empty: running it gave nothing, and the name kept whatever a later cell bound."""
    session = Session(shell, sent)
    session.apply(REPLACE)
    run(shell, session.export_cell())
    session.window.undo_button.click()
    cell = session.export_cell()
    assert cell.split("\n")[1:] == ["weather"]  # the window's code without steps
    run(shell, "weather = weather.head(1)")  # the user's own cell binds another frame under the name
    result = run(shell, cell)
    session.check(loaded(), [])
    pd.testing.assert_frame_equal(result.result, loaded())


def test_a_frame_the_user_bound_under_the_name_does_not_change_what_the_cell_gives(shell, sent):
    session = Session(shell, sent)
    session.apply(FILTER)
    cell = session.export_cell()
    run(shell, cell)
    run(shell, "weather = pd.DataFrame({'weather': ['hail'], 'n': [7], 'wind': [0.0]})")
    hail = shell.user_ns["weather"]
    for _run in range(2):  # the window's frame, then its own result: the same again
        run(shell, cell)
        pd.testing.assert_frame_equal(shell.user_ns["weather"], replay(FILTER))
    assert hail.to_dict("list") == {"weather": ["hail"], "n": [7], "wind": [0.0]}
    pd.testing.assert_frame_equal(session.manager.get_current_df(), replay(FILTER))


def test_an_edited_export_cell_still_starts_from_the_windows_starting_frame(shell, sent):
    session = Session(shell, sent)
    session.apply(REPLACE)
    edited = session.export_cell() + "\nweather['n'] = weather['n'] * 10"
    for _run in range(2):
        run(shell, edited)
        assert shell.user_ns["weather"]["n"].tolist() == [10, 20, 30, 40, 50]
        assert shell.user_ns["weather"]["weather"].tolist() == ["sunny", "rain", "sunny", "fog", "drizzle"]
    # Without its first line it is a plain cell, run on what the name holds.
    plain = edited.split("\n", 1)[1]
    run(shell, plain)
    assert shell.user_ns["weather"]["n"].tolist() == [100, 200, 300, 400, 500]


def test_in_a_new_kernel_the_cell_runs_from_the_top_and_again(sent):
    # The cell of an earlier session, whose window this kernel does not know.
    config = Config()
    config.HistoryManager.enabled = False
    first = InteractiveShell.instance(config=config)
    exportcell.install(first)
    session = Session(first, sent)
    session.apply(REPLACE)
    session.apply(SELECT)
    cell = session.export_cell()
    InteractiveShell.clear_instance()

    fresh = InteractiveShell.instance(config=config)
    exportcell.install(fresh)
    run(fresh, LOAD)
    user_frame = fresh.user_ns["weather"]
    for _run in range(3):
        run(fresh, cell)
        pd.testing.assert_frame_equal(fresh.user_ns["weather"], replay(REPLACE, SELECT))
    pd.testing.assert_frame_equal(user_frame, loaded())  # the loaded frame itself never changed


def test_nothing_a_cell_does_in_place_reaches_the_windows_frames(shell, sent):
    session = Session(shell, sent)
    session.apply(REPLACE)
    history = session.history()
    run(shell, session.export_cell())
    run(shell, "weather.loc[0, 'n'] = 99\nweather['wind'] = 0.0\ndel weather['weather']")
    pd.testing.assert_frame_equal(session.manager.get_current_df(), replay(REPLACE))
    for step, frame in history:
        pd.testing.assert_frame_equal(step.result["result_df"], frame)
    pd.testing.assert_frame_equal(session.manager.df, loaded())
    # What the window binds shares the window's data (nothing copied) and is its own object.
    session.window.undo_button.click()
    session.window.redo_button.click()
    assert is_bound_copy(shell.user_ns["weather"], session.manager.get_current_df())
    assert session.manager.user_imported(session.manager.get_current_df())
    run(shell, "weather = weather.head(1)")
    assert not session.manager.user_imported(session.manager.get_current_df())


@pytest.mark.parametrize("first_line, parsed", [
    ("# zandoro export 0123456789 of the window above: each run starts again from df as the window got it",
     ("0123456789", "df")),
    ("# zandoro export 0123456789 of the window above: its code loads the data again on each run",
     ("0123456789", None)),
    ("#zandoro export abcdef of the window above: each run starts again from größe as the window got it",
     ("abcdef", "größe")),
    ("# zandoro export 0123456789 [d:a1b2c3d4e5/2] of the window above: each run gives the window's frame, "
     "made from df as the window got it", ("0123456789", "df")),
    ("# zandoro export 0123456789 [e:abcdef0123] of the window above: each run gives the window's frame, "
     "made from YOUR_DF as the window got it", ("0123456789", "YOUR_DF")),
    ("x = 1  # zandoro export 0123456789", None),
    ("# zandoro export of the window above", None),
])
def test_the_marker_line(first_line, parsed):
    assert exportcell.parse_marker(f"{first_line}\nweather = weather.head(2)\nweather") == parsed
    assert exportcell.parse_marker(f"x = 1\n{first_line}") is None  # only the first line counts


def test_the_marker_names_the_window_and_what_a_run_starts_from():
    df = pd.DataFrame({"a": [1]})
    shown, read = DfManager(df, {"df": df}), DfManager(df, {"df": df}, setup_code="df = load()")
    before = exportcell.marker_line(shown)
    assert CodeStep(shown, f"{DF_NEW} = {DF_OLD}.head(1)").execute()
    assert exportcell.marker_line(shown) == before  # one window, one marker, however many steps
    assert exportcell.parse_marker(exportcell.marker_line(shown)) == (exportcell.export_id(shown), "df")
    assert exportcell.parse_marker(exportcell.marker_line(read)) == (exportcell.export_id(read), None)
    assert "its code loads the data again on each run" in exportcell.marker_line(read)
    assert exportcell.export_id(shown) != exportcell.export_id(read)


def test_outside_ipython_nothing_is_installed():
    assert not InteractiveShell.initialized()
    assert exportcell.install() is None


# ---------------------------------------------------------------- imports of the exported code


@pytest.mark.parametrize("code, expected", [
    ("df = df.head(3)\ndf", "df = df.head(3)\ndf"),
    ("df['x'] = pd.to_numeric(df['x'])\ndf", "import pandas as pd\ndf['x'] = pd.to_numeric(df['x'])\ndf"),
    ("df['x'] = np.where(df['x'].isna(), -1, pd.factorize(df['x'])[0])\ndf",
     "import pandas as pd\nimport numpy as np\ndf['x'] = np.where(df['x'].isna(), -1, pd.factorize(df['x'])[0])\ndf"),
    # a loader's code that imports pandas itself: each import once, at the head
    ("import pandas as pd\nsales = pd.read_csv(zdo.sales_csv)\nsales",
     "import pandas as pd\nimport zandoro as zdo\nsales = pd.read_csv(zdo.sales_csv)\nsales"),
    # names inside texts, attributes and keywords are no use of a module
    ("df = df.loc[df['c'].str.startswith('pd.x np.y')]\ndf.np = 1\ndf = df.assign(pd=1)\ndf",
     "df = df.loc[df['c'].str.startswith('pd.x np.y')]\ndf.np = 1\ndf = df.assign(pd=1)\ndf"),
    ("not python (", "not python ("),
    ("", ""),
])
def test_code_is_headed_by_the_imports_it_uses(code, expected):
    assert code_with_imports(code) == expected


def test_a_frame_named_like_a_module_is_not_imported_over():
    assert code_with_imports("np = np.head(2)\nnp", frame_names=["np"]) == "np = np.head(2)\nnp"


@pytest.mark.parametrize("pieces, frame_names", [
    (["", "df['x'] = pd.to_numeric(df['x'])\n", "df = df.head(3)\n", "df"], ()),
    (["import pandas as pd\nsales = pd.read_csv(zdo.sales_csv)\n", "sales = sales.head(np.int64(2))\n", "sales"], ()),
    (["np = np.head(2)\n", "np"], ["np"]),
    # a piece that is no Python on its own, in code that is
    (["x = pd.f(\n", "1)\n", "x"], ()),
    # a piece that does not end its line: the whole is no Python
    (["x = np.a", "y = 1\n", "x"], ()),
    (["not python (\n", "x"], ()),
    # a future import is allowed at the head of the code only
    (["from __future__ import annotations\n", "x = np.a\n", "x"], ()),
    (["x = 1\n", "from __future__ import annotations\n", "np.x"], ()),
    ([], ()),
    (["", ""], ()),
], ids=["steps", "loader", "frame named np", "split statement", "no line end", "not python", "future import",
        "late future import", "nothing", "empty pieces"])
def test_code_in_pieces_is_headed_as_the_whole_code(pieces, frame_names):
    expected = code_with_imports("".join(pieces), frame_names=frame_names)
    assert joined_code_with_imports(pieces, frame_names=frame_names) == expected
    # Read again (the pieces remembered): the same.
    assert joined_code_with_imports(pieces, frame_names=frame_names) == expected


# The pieces of a history's code after each change, as its window assembles them again:
# steps added, one taken back, the last edited, one in the middle that no longer reads
# alone, and the setup code changed in front of them.
HISTORY_OF_PIECES = [
    ["", "df = df.head(3)\n", "df"],
    ["", "df = df.head(3)\n", "df['x'] = pd.to_numeric(df['x'])\n", "df"],
    ["", "df = df.head(3)\n", "df['x'] = pd.to_numeric(df['x'])\n", "df['y'] = np.abs(df['x'])\n", "df"],
    ["", "df = df.head(3)\n", "df['x'] = pd.to_numeric(df['x'])\n", "df"],
    ["", "df = df.head(3)\n", "df['x'] = df['x'] + 1\n", "df"],
    ["", "df = df.head(3)\n", "df['x'] = df['x'] + 1\n", "np = df\n", "np"],
    ["", "df = (df\n", ".head(2))\n", "df['x'] = np.abs(df['x'])\n", "df"],
    ["import numpy as np\n", "df = df.head(3)\n", "df['x'] = np.abs(df['x'])\n", "df"],
    ["", "df = df.head(3)\n", "df['x'] = np.abs(df['x'])\n", "df"],
    ["", "df = df.head(3)\n", "df['x'] = np.abs(df['x'])\n", "df['z'] = pd.NA\n", "df"],
]


def test_the_code_of_a_history_changed_step_by_step_is_headed_as_the_whole_code():
    for pieces in HISTORY_OF_PIECES + HISTORY_OF_PIECES[::-1]:
        for frame_names in ((), ["np"]):
            expected = code_with_imports("".join(pieces), frame_names=frame_names)
            assert joined_code_with_imports(pieces, frame_names=frame_names) == expected, pieces


def test_histories_read_in_turn_each_with_its_memory_are_headed_as_their_whole_code():
    # Two windows' histories changed in turn, each remembering its own pieces, and
    # calls without a memory of their own in between.
    memories = [], []
    for pieces in HISTORY_OF_PIECES + HISTORY_OF_PIECES[::-1]:
        other = [piece.replace("pd.", "np.") for piece in pieces]
        for memory, code in zip(memories, (pieces, other)):
            expected = code_with_imports("".join(code))
            assert joined_code_with_imports(code, memory=memory) == expected, code
            assert joined_code_with_imports(code[:2] + code[-1:]) == code_with_imports("".join(code[:2] + code[-1:]))


def pick(box, *labels):
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def label_codes(m):
    form = LabelEncoder(m)
    form.columns.value = ["c"]
    return form


def bins(m):
    form = BinColumn(m)
    form.column_selector.value = "n"
    form.label_config.labels_type.value = bucketeer.ASCENDING_COUNT_LABELS
    form.binning_type.value = bucketeer.FIXED_NUMBER_OF_BINS
    form.bin_provider.number_of_bins.value = "2"
    form.new_column_name_input.value = "bins"
    return form


def one_hot(m):
    form = OneHotEncoderTransformation(m)
    form.fieldpicker.value = ["c"]
    return form


def missing_where(m):
    form = SetValuesTransformation(m)
    row = form.condition_section.get_selectors()[0]
    pick(row.column_dropdown, "n")
    pick(row.condition_dropdown, ">")
    row.condition.formula_input.value = "4"
    pick(form.target_column_dropdown, "n")
    pick(form.positive_value_selector.type_dropdown, "missing value")
    return form


def split(m):
    form = StringTransformer(framekeeper=m, column="c")
    pick(form.manipulation_dropdown, "split string")
    form.manipulator.pattern_input.value = "b"
    return form


def to_integer(m):
    return ToIntegerTransformer(m, column="w")


# The catalogue forms whose code names a module, with the imports that head their export.
MODULE_FORMS = [
    ("label encoding", label_codes, ["import numpy as np"]),
    ("bins with count labels", bins, ["import pandas as pd", "import numpy as np"]),
    ("one-hot encoding", one_hot, ["import pandas as pd"]),
    ("set values to missing", missing_where, ["import numpy as np"]),
    ("split string", split, ["import pandas as pd"]),
    ("to integer", to_integer, ["import pandas as pd"]),
]


@pytest.mark.parametrize("make", [case[1] for case in MODULE_FORMS], ids=[case[0] for case in MODULE_FORMS])
@pytest.mark.parametrize("setup", [None, "df = pd.read_csv(path)"], ids=["displayed", "read"])
def test_the_export_of_each_form_that_names_a_module_runs_in_a_namespace_of_its_own(make, setup, tmp_path):
    head = dict((case[1], case[2]) for case in MODULE_FORMS)[make]
    path = tmp_path / "frame.csv"
    pd.DataFrame({"n": [1, 5, 9, 3], "c": ["ab", "bc", None, "ab"], "w": [1.0, 2.0, 3.0, 4.0]}).to_csv(path, index=False)
    df = pd.read_csv(path)
    m = DfManager(df, {"df": df}, df_name="df",
                  setup_code=None if setup is None else f"df = pd.read_csv({str(path)!r})")
    assert make(m).execute()
    code = m.get_code_export()
    if setup is not None:
        head = sorted(set(head) | {"import pandas as pd"}, key=["import pandas as pd", "import numpy as np"].index)
    assert code.split("\n")[:len(head)] == head and code.count("import ") == len(head)
    # The export run after the loading code (or alone, when it reads the file itself).
    notebook = {} if setup is not None else {"df": pd.read_csv(path)}
    exec(code, notebook)  # noqa: S102 - the code the user keeps
    pd.testing.assert_frame_equal(notebook["df"], m.get_current_df())
    assert "pd" not in notebook or notebook["pd"] is pd


# ---------------------------------------------------------------- windows of displayed frames, restarts, several windows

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
        closing._session_notebooks.clear()  # a new kernel has heard of no page yet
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


@pytest.mark.parametrize("built", [False, True], ids=["run-all", "windows-built-first"])
def test_after_a_restart_each_export_cell_starts_from_its_own_display(kernel, built):
    # The notebook as the browser leaves it: the first window's cell, the cell that
    # changes the frame and shows it again, the second window's cell; after a
    # restart the first window took one more step, written into a new cell directly
    # below it (the earlier cell is kept as it was).
    kernel.run(START, "load")
    first = kernel.show("df", "show")
    cell_a = kernel.step(first, KEEP_ABOVE_1)
    cell_a = kernel.step(first, TIMES_10)
    kernel.run(cell_a, "a")
    second = kernel.show(CHANGE_AND_SHOW, "change")
    cell_b = kernel.step(second, FIRST_TWO)
    kernel.run(cell_b, "b")

    kernel.restart()
    kernel.run(START, "load")
    third = kernel.show("df", "show")
    cell_new = kernel.step(third, KEEP_ABOVE_3)
    notebook = [("load", START), ("show", "df"), ("new", cell_new), ("a", cell_a),
                ("change", CHANGE_AND_SHOW), ("b", cell_b)]
    expected = {"new": by_hand(start_frame(), KEEP_ABOVE_3),
                "a": by_hand(start_frame(), KEEP_ABOVE_1, TIMES_10)}
    expected["change"] = by_hand(expected["a"], CHANGE_AND_SHOW)
    expected["b"] = by_hand(expected["change"], FIRST_TWO)

    for restart in (True, False):  # Restart & Run All, then Run All in the same kernel
        if restart:
            kernel.restart()
        for cell_id, code in notebook:
            kernel.run(code, cell_id)
            if built:
                kernel.build()
            if cell_id in expected:
                pd.testing.assert_frame_equal(kernel.frame(), expected[cell_id])
        kernel.run(cell_b, "b")  # once more, on its own result
        pd.testing.assert_frame_equal(kernel.frame(), expected["b"])
        kernel.build()


def test_two_windows_on_one_name_each_cell_starts_from_its_own_window(kernel):
    kernel.run(START)
    w1, w2 = kernel.show(), kernel.show()
    cell_1 = kernel.step(w1, KEEP_ABOVE_1)
    cell_2 = kernel.step(w2, KEEP_ABOVE_3)  # binds df to its result
    for cell, steps in [(cell_1, [KEEP_ABOVE_1]), (cell_1, [KEEP_ABOVE_1]), (cell_2, [KEEP_ABOVE_3]),
                        (cell_1, [KEEP_ABOVE_1]), (cell_2, [KEEP_ABOVE_3])]:
        kernel.run(cell)
        pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), *steps))
    cell_1 = kernel.step(w1, TIMES_10)  # w1 binds df; w2's cell still starts from w2's frame
    kernel.run(cell_2)
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_3))

    # A frame the user bound with their own code does not change what a cell gives.
    kernel.run("df = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})")
    for cell, steps in [(cell_1, [KEEP_ABOVE_1, TIMES_10]), (cell_1, [KEEP_ABOVE_1, TIMES_10]),
                        (cell_2, [KEEP_ABOVE_3])]:
        kernel.run(cell)
        pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), *steps))


def test_a_window_shown_on_another_windows_result_keeps_its_own_start(kernel):
    # Show df, a step, run its cell, show df again (the second window starts from
    # the first cell's result), a step there, run the first window's cell again.
    kernel.run(START)
    w1 = kernel.show()
    cell_1 = kernel.step(w1, KEEP_ABOVE_1)
    kernel.run(cell_1)
    w2 = kernel.show()
    cell_2 = kernel.step(w2, TIMES_10)
    kernel.run(cell_1)
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_1))
    kernel.run(cell_2)
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_1, TIMES_10))
    kernel.run(cell_1)
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_1))


@pytest.mark.parametrize("result_name", ["df", "df2"])
@pytest.mark.parametrize("after_display", ["df['a'] = 0", "del df"])
def test_the_cell_starts_from_the_frame_as_the_window_got_it(kernel, result_name, after_display):
    kernel.run(START)
    window = kernel.show()
    cell = kernel.step(window, KEEP_ABOVE_1, new_name=result_name)
    kernel.run(after_display)
    for _run in range(2):
        kernel.run(cell)
        pd.testing.assert_frame_equal(kernel.frame(result_name), by_hand(start_frame(), KEEP_ABOVE_1))
    pd.testing.assert_frame_equal(window.framekeeper.get_current_df(), by_hand(start_frame(), KEEP_ABOVE_1))


class CopyCounter:
    copies = 0

    def copy(self, deep=True):
        CopyCounter.copies += 1
        return self


@pytest.mark.parametrize("make", [lambda: pd.Series([1, 2, 3], name="a"), CopyCounter], ids=["series", "copy()"])
def test_anything_but_a_data_frame_under_the_name_is_left_alone(kernel, make):
    kernel.run(START)
    cell = kernel.step(kernel.show(), KEEP_ABOVE_1)
    kernel.shell.user_ns["df"] = held = make()
    assert kernel.run(cell, check=False).error_in_exec is not None  # the step's code fails on it
    assert kernel.frame() is held and CopyCounter.copies == 0


def test_the_check_holds_no_frame_once_its_window_is_gone_and_the_name_deleted(kernel, sent):
    import gc

    kernel.run("import numpy as np\nimport pandas as pd\ndf = pd.DataFrame({'a': np.arange(1_000_000)})")
    data = kernel.frame()._mgr.blocks[0].values
    while data.base is not None:
        data = data.base
    data = weakref.ref(data)
    window = kernel.show("df", "show")
    cell = kernel.step(window, TIMES_10)
    kernel.run(cell, "export")
    kernel.run(cell, "export")
    kernel.run("del df", "show")  # the display cell runs again: its window is closed
    kernel.build()
    del window
    kernel.windows.clear()
    sent.clear()
    gc.collect()
    assert data() is None


def buffers_of(frame):
    """Weak references to the arrays that hold the frame's columns."""
    refs = []
    for block in frame._mgr.blocks:
        data = block.values
        while getattr(data, "base", None) is not None:
            data = data.base
        refs.append(weakref.ref(data))
    return refs


class _Kernel:
    """What an ipykernel tells of the request it handles: the notebook's deleted cells."""

    def __init__(self):
        self.deleted = []

    def get_parent(self):
        return {"metadata": {"deletedCells": self.deleted}}


@pytest.mark.parametrize("gone", ["runs other code", "deleted"])
def test_nothing_is_kept_for_export_cells_that_are_gone(kernel, sent, gone):
    import gc

    kernel.shell.kernel = notebook = _Kernel()
    kernel.run("import numpy as np\nimport pandas as pd\n"
               "df = pd.DataFrame({'a': np.arange(200_000), 'b': np.arange(200_000) * 0.5, 'c': 'x'})", "load")
    held = buffers_of(kernel.frame())
    for window in range(4):
        cell = kernel.step(kernel.show("df", f"show{window}"), TIMES_10)
        kernel.run(cell, f"e{window}")  # its output shows a window on its result
        kernel.build()
        held += buffers_of(kernel.frame())
    assert len(exportcell.kept_results()) == 4
    for window in range(4):
        if gone == "deleted":
            notebook.deleted = [f"e{window}"]
        else:
            kernel.run("pass", f"e{window}")
        kernel.run("pass", f"show{window}")
        notebook.deleted = []
    assert exportcell.kept_results() == []
    if gone == "runs other code":  # every window closed (a deleted cell's window is not)
        kernel.run("del df", "end")
        kernel.windows.clear()
        sent.clear()
        gc.collect()
        assert [ref for ref in held if ref() is not None] == []


@pytest.mark.parametrize("users", ["", "YOUR_DF = 5"], ids=["free", "the user's own"])
def test_a_window_on_an_expression_binds_a_free_name_while_it_is_open(kernel, users):
    import gc

    load = f"{START}\n{users}"
    kernel.run(load, "load")
    window = kernel.show("df.head(2)", "show")
    name = "YOUR_DF_2" if users else "YOUR_DF"
    assert window.framekeeper._original_df_name == name
    pd.testing.assert_frame_equal(kernel.frame(name), start_frame().head(2))
    cell = kernel.step(window, KEEP_ABOVE_1)
    assert f"\n{name} = {name}.loc[" in cell
    notebook = [("load", load), ("show", "df.head(2)"), ("e", cell)]
    for restart in (True, False):
        left = run_all(kernel, notebook, restart)
        pd.testing.assert_frame_equal(left["e"], replayed(start_frame().head(2), KEEP_ABOVE_1))
        assert kernel.frame("YOUR_DF") == 5 if users else True
    # The name holds the export cell's result now: a window on another expression
    # takes the next free name.  Once that window goes (its cell runs other code), the
    # name it bound goes with it, and the export cell's result stays.
    result = kernel.frame(name)
    window = kernel.show("df.head(3)", "show")
    other = "YOUR_DF_3" if users else "YOUR_DF_2"
    assert window.framekeeper._original_df_name == other and kernel.frame(name) is result
    bound = weakref.ref(kernel.frame(other))
    kernel.run("pass", "show")
    del window
    kernel.windows.clear()
    gc.collect()
    assert other not in kernel.shell.user_ns and bound() is None
    assert kernel.frame(name) is result
    assert kernel.frame("YOUR_DF") == 5 if users else True


# ---------------------------------------------------------------- where a cell starts: its window's origin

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


# The ids a client sends with a notebook's cells: the cells' own; none (nbclient, which
# nbconvert and papermill use); new ones (a file saved without ids, opened again).
SENT_IDS = {"ids": lambda cell_id: cell_id, "no ids": lambda cell_id: None,
            "new ids": lambda cell_id: None if cell_id is None else f"reopened-{cell_id}"}


_HEAD = re.compile(r"(# zandoro export [0-9a-f]+)(/[0-9a-f]+)?(.*)")
_DISPLAY = re.compile(
    r"\[d:(?P<cell>[0-9a-f]+)/(?P<place>\d+)~(?P<text>[0-9a-f]+)(?:#(?P<among>\d+)/(?P<above>\d+))?\]")


def as_the_page_writes(source, cell_id, cells):
    """The text the page writes into the export cell ``cell_id`` of the notebook ``cells``
    ([(cell id, text)] with that cell among them), from ``source``, the cell the kernel's
    message makes (frontend/src/liveexport.ts): the marker line carries the key of the
    cell's own id, and a display's origin the place of the window's cell among the cells
    with its text above the export cell ("#<p>/<m>", p = 0: the window's cell has other
    text now)."""
    first, _, rest = source.partition("\n")
    head = _HEAD.fullmatch(first)
    if head is None:
        return source
    first = f"{head[1]}/{exportcell._cell_key(cell_id)}{head[3]}"
    origin = _DISPLAY.search(first)
    ids = [cell for cell, _text in cells]
    window = next((at for at, cell in enumerate(ids) if exportcell._cell_key(cell) == origin["cell"]), None) \
        if origin else None
    if window is not None:
        above = [at for at, (_cell, text) in enumerate(cells[:ids.index(cell_id)])
                 if exportcell._text_key(text) == origin["text"]]
        among = above.index(window) + 1 if window in above else 0
        first = (first[:origin.start()] + f"[d:{origin['cell']}/{origin['place']}~{origin['text']}#{among}/{len(above)}]"
                 + first[origin.end():])
    return f"{first}\n{rest}" if rest or source.endswith("\n") else first


UNSAID = object()


def page_origin(cells, cell_id, code):
    """What the page says, with the run request of the cell ``cell_id`` of the notebook
    ``cells`` (whose text is ``code``), of the cell its window's frame came from
    (``pageOrigin`` of frontend/src/cellkeys.ts): the id of the cell the origin names by
    its key, else of the cell at the recorded place among the cells with the origin's
    text above it, None when it cannot tell; UNSAID when the cell names no display."""
    first = code.lstrip("\r\n").partition("\n")[0].strip()
    origin = _DISPLAY.search(first) if _HEAD.fullmatch(first) else None
    ids = [cell for cell, _text in cells]
    if origin is None or cell_id not in ids:
        return UNSAID
    index = ids.index(cell_id)
    named = [cell for cell in ids[:index] if exportcell._cell_key(cell) == origin["cell"]]
    if named:
        return named[0]
    same = [ids[at] for at, (_cell, text) in enumerate(cells[:index]) if exportcell._text_key(text) == origin["text"]]
    if origin["among"] is None:
        return same[0] if len(same) == 1 else None
    among, above = int(origin["among"]), int(origin["above"])
    return same[among - 1] if 1 <= among <= len(same) == above else None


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


def run_all(kernel, notebook, restart=True, ids="ids"):
    """(Restart &) Run All: every cell in order, the windows of the displays built
    only once every cell ran (the timer fires after the cells).  Returns what each
    cell left under its result name.  The export cells are as the page writes them."""
    if restart:
        kernel.restart()
    left = {}
    for cell_id, code in written(notebook):
        kernel.run(code, cell_id, sent_id=SENT_IDS[ids](cell_id))
        name = result_name(code)
        if name.isidentifier():
            left[cell_id] = kernel.frame(name).copy(deep=True)
    held = dict(kernel.shell.user_ns)
    kernel.build()
    # Building the windows afterwards binds nothing over the newest work.
    assert all(kernel.shell.user_ns.get(name) is value for name, value in held.items() if not name.startswith("_"))
    return left


@pytest.mark.parametrize("second", ["the window of the first export cell's output", "a cell showing df below it"])
def test_a_window_on_an_export_cells_result_starts_from_that_cells_latest_result(kernel, second):
    kernel.run(START, "load")
    first_window = kernel.show("df", "show")
    e1 = kernel.step(first_window, TIMES_10)
    notebook = [("load", START), ("show", "df"), ("e1", e1)]
    if second.startswith("the window"):
        window = kernel.show(e1, "e1")
    else:
        kernel.run(e1, "e1")
        window = kernel.show("df", "again")
        notebook.append(("again", "df"))
    e2 = kernel.step(window, ABOVE_20)
    notebook.append(("e2", e2))
    tens = replayed(start_frame(), TIMES_10)
    expected = {"e1": tens, "e2": replayed(tens, ABOVE_20)}
    runs = ["e2", "e1", "e2", "e2", "e1", "e1", "e2"]
    code = dict(written(notebook))

    def run_again():
        for cell_id in runs:
            kernel.run(code[cell_id], cell_id)
            kernel.build()
            pd.testing.assert_frame_equal(kernel.frame(), expected[cell_id])
            assert not not_found(kernel, cell_id)

    run_again()
    for restart in (True, False):
        left = run_all(kernel, notebook, restart)
        for cell_id in expected:
            pd.testing.assert_frame_equal(left[cell_id], expected[cell_id])
        run_again()


CHANGES_IN_PLACE = {"a new column": ("df['c'] = df['a'] * 2", lambda df: df.assign(c=df["a"] * 2)),
                    "a value set": ("df.loc[0, 'a'] = 99", lambda df: df.assign(a=[99, *df["a"].iloc[1:]])),
                    "a column dropped": ("del df['b']", lambda df: df.drop(columns="b")),
                    "new column labels": ("df.columns = ['a', 'B']", lambda df: df.set_axis(["a", "B"], axis=1))}


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("change", CHANGES_IN_PLACE)
def test_a_result_changed_in_place_and_shown_again_is_replayed_from_its_display(kernel, change, ids):
    change_code, by_hand_change = CHANGES_IN_PLACE[change]
    kernel.run(START, "load")
    e1 = kernel.step(kernel.show("df", "show"), TIMES_10)
    kernel.run(e1, "e1")
    kernel.run(change_code, "change")
    e2 = kernel.step(kernel.show("df", "again"), ABOVE_20)
    notebook = [("load", START), ("show", "df"), ("e1", e1), ("change", change_code), ("again", "df"), ("e2", e2)]
    expected = replayed(by_hand_change(replayed(start_frame(), TIMES_10)), ABOVE_20)
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        pd.testing.assert_frame_equal(left["e2"], expected)
        assert not not_found(kernel, "e2")


# An export cell the user edited keeps its marker line; the window then writes a new
# cell with the same export id after it.
EDITS = {"a line added": lambda cell: cell.rsplit("\n", 1)[0] + "\ndf = df.assign(c=1)\ndf",
         "a trailing newline": lambda cell: cell + "\n"}


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("edit", EDITS)
def test_two_cells_with_one_export_id_each_give_a_window_on_their_own_result(kernel, edit, ids):
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    above = [("load", START), ("show", "df")]
    e1 = EDITS[edit](page_wrote(kernel.step(window, TIMES_10), "e1", *above))
    above.append(("e1", e1))
    e1_new = page_wrote(kernel.step(window, FIRST_TWO), "e1 new", *above)  # the window's own cell now
    above.append(("e1 new", e1_new))
    on_e1 = kernel.show(e1, "e1")
    kernel.run(e1_new, "e1 new")
    e2 = page_wrote(kernel.step(on_e1, ABOVE_20), "e2", *above)
    notebook = [*above, ("e2", e2)]
    tens = replayed(start_frame(), TIMES_10)
    if edit == "a line added":
        tens = tens.assign(c=1)
    expected = {"e1": tens, "e1 new": replayed(start_frame(), TIMES_10, FIRST_TWO), "e2": replayed(tens, ABOVE_20)}
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        for cell_id, frame in expected.items():
            pd.testing.assert_frame_equal(left[cell_id], frame, obj=cell_id)
            assert not not_found(kernel, cell_id)
    # In the session: each cell again, in any order.
    for cell_id in ["e2", "e1 new", "e2", "e1", "e2"]:
        kernel.run(dict(written(notebook))[cell_id], cell_id, sent_id=SENT_IDS[ids](cell_id))
        pd.testing.assert_frame_equal(kernel.frame(), expected[cell_id], obj=cell_id)


LOAD_AND_SHOW = [("load", START), ("show", "df")]


def rewritten_first_cell(kernel):
    # The window on the first cell's result records that cell's text of then; the cell
    # is rewritten, edited, and the window's next cell (same export id) comes after it.
    window = kernel.show("df", "show")
    seen = page_wrote(kernel.step(window, TIMES_10), "e1", *LOAD_AND_SHOW)
    on_e1 = kernel.show(seen, "e1")
    e1 = page_wrote(kernel.step(window, FIRST_TWO), "e1", *LOAD_AND_SHOW) + "\n"  # then a newline typed at its end
    e1_new = page_wrote(kernel.step(window, ABOVE_20), "e1 new", *LOAD_AND_SHOW, ("e1", e1))
    e2 = page_wrote(kernel.step(on_e1, ADD_ONE), "e2", *LOAD_AND_SHOW, ("e1", e1), ("e1 new", e1_new))
    return e1, e1_new, e2, ADD_ONE, [TIMES_10, FIRST_TWO, ADD_ONE], ("e1", seen, [TIMES_10])


def rewritten_next_cell(kernel):
    # The user edits the first cell; the window's next step goes into a new cell with the
    # same export id, whose result a window shows; the window then rewrites that cell.
    window = kernel.show("df", "show")
    e1 = EDITS["a line added"](page_wrote(kernel.step(window, TIMES_10), "e1", *LOAD_AND_SHOW))
    seen = page_wrote(kernel.step(window, FIRST_TWO), "e1 new", *LOAD_AND_SHOW, ("e1", e1))
    on_new = kernel.show(seen, "e1 new")
    e1_new = page_wrote(kernel.step(window, ADD_ONE), "e1 new", *LOAD_AND_SHOW, ("e1", e1))
    e2 = page_wrote(kernel.step(on_new, KEEP_ABOVE_3), "e2", *LOAD_AND_SHOW, ("e1", e1), ("e1 new", e1_new))
    return (e1, e1_new, e2, KEEP_ABOVE_3, [TIMES_10, FIRST_TWO, ADD_ONE, KEEP_ABOVE_3],
            ("e1 new", seen, [TIMES_10, FIRST_TWO]))


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("copy", [False, True], ids=["alone", "with a copy of the cell as the window saw it"])
@pytest.mark.parametrize("make", [rewritten_first_cell, rewritten_next_cell], ids=["first cell", "next cell"])
def test_a_window_on_a_cell_rewritten_since_starts_from_that_cell_or_says_it_cannot_tell_it(kernel, make, copy, ids):
    # Two cells carry one export id, and the one whose result the window showed was
    # rewritten since.  With the cells' ids it is found: its latest result.  Without them
    # (or with new ones) the key of its own id, which the page writes into its first
    # line, finds the cells that carry it with the text the window saw: a copy of it
    # ("Duplicate below") made before the rewrite gives the frame the window showed.  The
    # one cell that carries the key, with other text, is that cell rewritten since: its
    # latest result, as with ids (the other cell with the export id carries its own key).
    kernel.run(START, "load")
    e1, e1_new, e2, step, with_ids, (origin, seen, seen_steps) = make(kernel)
    notebook = [*LOAD_AND_SHOW, ("e1", e1), ("e1 new", e1_new), ("e2", e2)]
    if copy:
        notebook.insert([cell_id for cell_id, _code in notebook].index(origin) + 1, ("copy", seen))
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        said = [text for ran, text in kernel.outputs if ran == "e2"][-1]
        if ids == "ids" or not copy:
            pd.testing.assert_frame_equal(left["e2"], replayed(start_frame(), *with_ids))
        else:
            pd.testing.assert_frame_equal(left["e2"], replayed(start_frame(), *seen_steps, step))
        assert not not_found(kernel, "e2"), said


@pytest.mark.parametrize("ids", SENT_IDS)
def test_a_display_is_found_when_the_notebook_runs_without_its_cell_ids(kernel, ids):
    shown = "display(df)\ndf = df.tail(2)"
    kernel.run(START, "load")
    e = kernel.step(kernel.show(shown, "show"), KEEP_ABOVE_1)
    notebook = [("load", START), ("show", shown), ("e", e)]
    for restart in (True, False):
        left = run_all(kernel, notebook, restart, ids)
        pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
        assert not not_found(kernel, "e")
    # The display cell not run in a new kernel: the notice says so, truly.
    left = run_all(kernel, [("load", START), ("e", e)], True, ids)
    pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
    said = [text for ran, text in kernel.outputs if ran == "e"][-1]
    assert "could not find where its window's frame came from" in said and "has not run" in said


def test_a_notice_names_what_was_not_found(kernel):
    kernel.run(START, "load")
    e1 = kernel.step(kernel.show("df", "show"), TIMES_10)
    e2 = kernel.step(kernel.show(e1, "e1"), ABOVE_20)
    kernel.restart()
    kernel.run(START, "load")
    kernel.run(e2, "e2")
    said = [text for ran, text in kernel.outputs if ran == "e2"][-1]
    assert "the export cell whose result the window showed has not run in this kernel" in said


@pytest.mark.parametrize("load, shown, by_hand_shown", [
    ("", "df.head(3)", lambda df: df.head(3)),
    ("", "df[['a']]", lambda df: df[["a"]]),
    ("d = {'x': df.copy()}", "d['x']", lambda df: df),
    ("import types\nbox = types.SimpleNamespace(df=df.copy())", "box.df", lambda df: df),
], ids=["head", "columns", "item", "attribute"])
def test_a_window_on_an_expression_gives_its_frame_after_restart_and_run_all(kernel, load, shown, by_hand_shown):
    kernel.run(START + "\n" + load, "load")
    window = kernel.show(shown, "show")
    cell = kernel.step(window, KEEP_ABOVE_1)
    assert "YOUR_DF = YOUR_DF.loc[" in cell
    notebook = [("load", START + "\n" + load), ("show", shown), ("e", cell)]
    expected = replayed(by_hand_shown(start_frame()), KEEP_ABOVE_1)
    for restart in (True, False, True):
        left = run_all(kernel, notebook, restart)
        pd.testing.assert_frame_equal(left["e"], expected)
        kernel.run(cell, "e")
        pd.testing.assert_frame_equal(kernel.frame("YOUR_DF"), expected)
        pd.testing.assert_frame_equal(kernel.frame("df"), start_frame())


@pytest.mark.parametrize("shown, name", [("b", "b"), ("first", "first"), ("df", "df"), ("display(b)", "b")])
def test_the_code_is_written_for_the_name_the_cell_showed(kernel, shown, name):
    notebook = [("load", START + "\nfirst = b = df"), ("show", shown)]
    for cell_id, code in notebook:
        kernel.run(code, cell_id)
    window = kernel.show(shown, "show")
    cell = kernel.step(window, KEEP_ABOVE_1)
    assert f"\n{name} = {name}.loc[{name}['a'] > 1]\n{name}" in cell
    assert all(other not in cell.split("\n", 1)[1] for other in {"df", "first", "b"} - {name})
    left = run_all(kernel, notebook + [("e", cell)])
    pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))


@pytest.mark.parametrize("result_name_", ["df", "df2"])
@pytest.mark.parametrize("user_code", [
    "df['a'] = 0", "del df", "df = df.copy()", "df = pd.DataFrame({'a': [7], 'b': ['q']})", "pass",
], ids=["changed in place", "deleted", "copied", "rebound", "untouched"])
def test_what_the_user_left_under_the_start_name_stays_and_the_cell_gives_its_windows_frame(
        kernel, result_name_, user_code):
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    cell = kernel.step(window, TIMES_10, new_name=result_name_)
    kernel.run(cell, "e")
    kernel.run(user_code, "user")
    held = kernel.shell.user_ns.get("df", "unbound")
    user_frame = None if isinstance(held, str) else held.copy(deep=True)
    for _run in range(2):
        kernel.run(cell, "e")
        pd.testing.assert_frame_equal(kernel.frame(result_name_), replayed(start_frame(), TIMES_10))
        if result_name_ != "df":  # the cell does not assign df: it holds what the user left there
            assert kernel.shell.user_ns.get("df", "unbound") is held
            if user_frame is not None:
                pd.testing.assert_frame_equal(held, user_frame)
    pd.testing.assert_frame_equal(window.framekeeper.get_current_df(), replayed(start_frame(), TIMES_10))


@pytest.mark.parametrize("notebook_run, expected_start", [
    # a new kernel: the cell runs before the cell that displayed its window's frame
    (["load", "e"], start_frame),
    (["load", "other", "e"], lambda: start_frame().head(1)),
    # a window that was never displayed by a cell
    (["load", "direct"], start_frame),
], ids=["display not run", "display not run, name rebound", "no display"])
def test_a_cell_that_cannot_find_its_origin_says_so_and_runs_on_the_name(kernel, notebook_run, expected_start):
    kernel.run(START, "load")
    cell = kernel.step(kernel.show("df", "show"), KEEP_ABOVE_1)
    window = create_ui_for_shellshow(kernel.frame(), symbols=kernel.shell.user_ns).wrangler
    direct = kernel.step(window, ADD_ONE)
    closing.close_widgets([window], whole_windows=True)  # gone with the kernel
    code = {"load": START, "e": cell, "other": "df = df.head(1)", "direct": direct}
    kernel.restart()
    for cell_id in notebook_run:
        kernel.run(code[cell_id], cell_id)
    ran = notebook_run[-1]
    step = ADD_ONE if ran == "direct" else KEEP_ABOVE_1
    assert not_found(kernel, ran)
    pd.testing.assert_frame_equal(kernel.frame(), replayed(expected_start(), step))
    kernel.run(code[ran], ran)  # again: its own result, it starts where it did, and says so again
    pd.testing.assert_frame_equal(kernel.frame(), replayed(expected_start(), step))
    assert not_found(kernel, ran)
    # Once the display above it ran, the cell finds its origin.
    if ran == "e":
        for cell_id, code in [("load", START), ("show", "df"), ("other", "df = df.head(1)"), ("e", cell)]:
            kernel.run(code, cell_id)
        assert not not_found(kernel, "e")
        pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), KEEP_ABOVE_1))


class _Page:
    """What an ipykernel tells of the request it handles, sent by a notebook's page: the
    page's connection (the request's session) and the notebook's path."""

    def __init__(self):
        self.session, self.path, self.more = None, None, {}

    def get_parent(self):
        return {"header": {"msg_id": "request", "session": self.session},
                "metadata": {"zandoroNotebook": self.path, **self.more}}


def on_page(kernel, session, path):
    """The cells run from now on are sent by the page ``session`` of the notebook ``path``."""
    page = kernel.shell.kernel = getattr(kernel.shell, "kernel", None) or _Page()
    page.session, page.path, page.more = session, path, {}


def renamed_on_page(kernel, session, old, new):
    """The page ``session`` reports its notebook renamed from ``old`` to ``new`` at once,
    as the browser does: a silent request of its own, which runs no cell."""
    on_page(kernel, session, new)
    kernel.shell.kernel.more = {"zandoroRenamedFrom": old}
    kernel.shell.run_cell("pass", silent=True, store_history=False)
    kernel.shell.kernel.more = {}


MORE = "df = df.assign(c=df['a'] * 2)"


@pytest.mark.parametrize("later", ["reloaded", "renamed"])
def test_two_notebooks_with_the_same_cell_ids_on_one_kernel_never_meet(kernel, later):
    # A notebook and its copy, both on one kernel: the copy has the original's cell
    # ids, and its own window's export cell went into the cell "e" of its own.
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.run(START, "load")
    original = kernel.show("df", "show")
    e = kernel.step(original, KEEP_ABOVE_1)
    on_page(kernel, "page-2", "work/a-Copy1.ipynb")
    kernel.run(START, "load")
    kernel.run(MORE, "more")
    copy = kernel.show("df", "show")
    copy_e = kernel.step(copy, FIRST_TWO)
    assert not closing.is_closed(original.grid)
    more = start_frame().assign(c=start_frame()["a"] * 2)
    expected = {"work/a.ipynb": (e, by_hand(start_frame(), KEEP_ABOVE_1)),
                "work/a-Copy1.ipynb": (copy_e, by_hand(more, FIRST_TWO))}
    sessions = {"work/a.ipynb": "page-1", "work/a-Copy1.ipynb": "page-2"}

    # Each notebook's export cell, both run as the cell "e", gives its own window's
    # frame, in turn and again; both windows stay open.
    for path in [*expected, *expected, "work/a.ipynb"]:
        on_page(kernel, sessions[path], path)
        kernel.run(expected[path][0], "e")
        pd.testing.assert_frame_equal(kernel.frame(), expected[path][1])
        assert not not_found(kernel, "e")
    assert not closing.is_closed(original.grid) and not closing.is_closed(copy.grid)

    # The original page reloaded (a new connection), or the notebook renamed: its
    # display cell run again closes its own window, and only that.
    if later == "reloaded":
        on_page(kernel, "page-3", "work/a.ipynb")
    else:
        renamed_on_page(kernel, "page-1", "work/a.ipynb", "work/b.ipynb")
        sessions["work/b.ipynb"] = "page-1"
        expected["work/b.ipynb"] = expected.pop("work/a.ipynb")
    kernel.run("x = 1", "show")
    assert closing.is_closed(original.grid) and not closing.is_closed(copy.grid)

    # After a restart both notebooks run, their cells in turn, the windows built
    # afterwards: each export cell starts from its own notebook's display.
    kernel.restart()
    original_path = "work/a.ipynb" if later == "reloaded" else "work/b.ipynb"
    original_cells = iter([("load", START), ("show", "df"), ("e", e)])
    copy_cells = iter([("load", START), ("more", MORE), ("show", "df"), ("e", copy_e)])
    left = {}
    for path, cells, count in [(original_path, original_cells, 2), ("work/a-Copy1.ipynb", copy_cells, 3),
                               (original_path, original_cells, 1), ("work/a-Copy1.ipynb", copy_cells, 1)]:
        on_page(kernel, f"{path} after the restart", path)
        for _ in range(count):
            cell_id, code = next(cells)
            kernel.run(code, cell_id)
            left[path] = kernel.frame()
    kernel.build()
    for path, (_code, frame) in expected.items():
        pd.testing.assert_frame_equal(left[path], frame)
        on_page(kernel, f"{path} after the restart", path)
        kernel.run(expected[path][0], "e")
        pd.testing.assert_frame_equal(kernel.frame(), frame)


DUPLICATE = "import pandas as pd\ndf = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})"


@pytest.mark.parametrize("rename", ["reported by the page", "named by its connection"])
def test_a_renamed_notebook_and_one_opened_later_at_its_old_path_never_meet(kernel, rename):
    # a.ipynb shows df and its window's export cell runs; the notebook is renamed to
    # v1.ipynb while open; a duplicate kept at a.ipynb (the same cell ids, other data) is
    # opened on the same kernel by another connection and runs its cells.
    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.run(START, "load")
    renamed = kernel.show("df", "show")
    e = kernel.step(renamed, TIMES_10)
    kernel.run(e, "e")
    if rename == "reported by the page":
        renamed_on_page(kernel, "page-1", "work/a.ipynb", "work/v1.ipynb")
    else:  # no report: the connection names the new path with its next run
        on_page(kernel, "page-1", "work/v1.ipynb")
        kernel.run("x = 1", "other")
    on_page(kernel, "page-2", "work/a.ipynb")
    kernel.run(DUPLICATE, "load")
    duplicate = kernel.show("df", "show")
    assert not closing.is_closed(renamed.grid)

    # Each notebook's export cell (the duplicate's is a copy of the same text) gives its
    # own window's frame, in turns.
    duplicate_frame = pd.DataFrame({"a": [70, 80], "b": ["p", "q"]})
    for session, path, expected in [("page-2", "work/a.ipynb", duplicate_frame),
                                    ("page-1", "work/v1.ipynb", by_hand(start_frame(), TIMES_10))] * 2:
        on_page(kernel, session, path)
        kernel.run(e, "e")
        pd.testing.assert_frame_equal(kernel.frame(), expected)
        assert not not_found(kernel, "e")
    assert not closing.is_closed(renamed.grid) and not closing.is_closed(duplicate.grid)
    # The renamed notebook's display cell run again closes its own window, and only that.
    kernel.run("y = 1", "show")
    assert closing.is_closed(renamed.grid) and not closing.is_closed(duplicate.grid)


def test_what_tells_notebooks_apart_stays_small(kernel):
    # One connection renamed again and again, many connections: the kernel remembers a
    # bounded number of them, and a path named once is nothing it holds on to.
    for number in range(300):
        on_page(kernel, "page-1", f"work/a{number}.ipynb")
        kernel.run("x = 1", "cell")
        on_page(kernel, f"page-{number + 2}", f"work/b{number}.ipynb")
        kernel.run("x = 1", "cell")
    assert len(closing._session_notebooks) <= 64
    assert not hasattr(closing, "_renamed")


def test_a_rename_moves_what_the_kernel_keeps_while_a_second_tab_still_names_the_old_path(kernel):
    # a.ipynb is open in two tabs, each its own connection; the first renames the notebook
    # to b.ipynb (the page reports it at once) while the second still names a.ipynb, so
    # only the report says the first tab's notebook is the one under a.ipynb.
    on_page(kernel, "tab-1", "work/a.ipynb")
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    e = kernel.step(window, TIMES_10)
    kernel.run(e, "e")
    on_page(kernel, "tab-2", "work/a.ipynb")
    kernel.run("x = 1", "other")
    renamed_on_page(kernel, "tab-1", "work/a.ipynb", "work/b.ipynb")
    on_page(kernel, "tab-1", "work/b.ipynb")
    kernel.run("df = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})", "user")
    kernel.run(e, "e")  # its window's frame
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), TIMES_10))
    assert not not_found(kernel, "e") and not closing.is_closed(window.grid)
    kernel.run("x = 2", "show")  # the display cell run again closes its window
    assert closing.is_closed(window.grid)


def test_a_rename_report_naming_a_path_its_connection_did_not_name_moves_nothing(kernel):
    # The connection of tab-1 last named y.ipynb; its report says a notebook was renamed
    # from x.ipynb, which another tab has open: neither notebook moves.
    on_page(kernel, "tab-2", "work/x.ipynb")
    kernel.run(START, "load")
    x_window = kernel.show("df", "show")
    x_cell = kernel.step(x_window, KEEP_ABOVE_1)
    on_page(kernel, "tab-1", "work/y.ipynb")
    kernel.run(START, "load")
    y_window = kernel.show("df.head(3)", "show")
    renamed_on_page(kernel, "tab-1", "work/x.ipynb", "work/n.ipynb")
    on_page(kernel, "tab-2", "work/x.ipynb")
    kernel.run(x_cell, "e")
    pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_1))
    assert not not_found(kernel, "e")
    # Each notebook's display cell run again closes its own window, under its own path.
    on_page(kernel, "tab-3", "work/y.ipynb")
    kernel.run("x = 1", "show")
    assert closing.is_closed(y_window.grid) and not closing.is_closed(x_window.grid)
    on_page(kernel, "tab-2", "work/x.ipynb")
    kernel.run("x = 1", "show")
    assert closing.is_closed(x_window.grid)


# ---------------------------------------------------------------- never a guess: the worked examples

PLUS_100 = "df['a'] = df['a'] + 100"


def run_all_on_page(kernel, notebook, session, path, page_ids=None, listing=False, restart=False):
    """(Restart &) Run All from a notebook's page ``session``: each run request names the
    notebook, sends the cell's id as the page knows it (``page_ids``: cell -> that id, by
    default the cell's own), lists the cells with the first request when ``listing``, and
    names the cell each export cell's window's frame came from as the page finds it.
    Returns what each cell left under its result name."""
    if restart:
        kernel.restart()
    notebook = written(notebook)
    cells = [((page_ids or {}).get(cell_id, cell_id), code) for cell_id, code in notebook]
    left = {}
    for at, (cell_id, code) in enumerate(notebook):
        on_page(kernel, session, path)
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


def said(kernel, cell_id):
    return [text for ran, text in kernel.outputs if ran == cell_id][-1]


@pytest.mark.parametrize("written_again", [False, True], ids=["written before", "written again since"])
@pytest.mark.parametrize("ids", [*SENT_IDS, "new ids, by the page"])
def test_two_display_cells_with_one_text_are_told_apart_by_the_place_the_page_recorded(kernel, ids, written_again):
    # `df` (window W1), its export cell E1 below it; the user inserts below `df` a change
    # and `df` again (window W2), whose export cell E2 goes after E1.  Run without ids (or
    # with new ones) both `df` cells ran with one text: E1 takes the first by its place
    # among them as the page recorded it when it wrote E1.  Written before the second `df`
    # cell was there, that place no longer tells: E1 says so, and never starts from the
    # second `df`.
    kernel.run(START, "load")
    w1 = kernel.show("df", "show1")
    load, show1, change, show2 = ("load", START), ("show1", "df"), ("change", PLUS_100), ("show2", "df")
    e1 = page_wrote(kernel.step(w1, TIMES_10), "e1", load, show1)
    kernel.run(PLUS_100, "change")
    w2 = kernel.show("df", "show2")
    if written_again:  # a step undone and made again: the page writes E1 once more, in the new layout
        w1.undo_button.click()
        w1.redo_button.click()
        e1 = page_wrote(kernel.export_cell(w1), "e1", load, show1, change, show2)
    e2 = page_wrote(kernel.step(w2, ABOVE_20), "e2", load, show1, change, show2, ("e1", e1))
    notebook = [load, show1, change, show2, ("e1", e1), ("e2", e2)]
    # In the session each cell gives its window's frame.
    for cell_id, window in [("e1", w1), ("e2", w2), ("e1", w1)]:
        kernel.run(dict(notebook)[cell_id], cell_id)
        pd.testing.assert_frame_equal(kernel.frame(), window.framekeeper.get_current_df())
    # Run from the top, the windows' frames are those of the displays in that run.
    w1_frame = replayed(start_frame(), TIMES_10)
    w2_frame = replayed(start_frame().assign(a=start_frame()["a"] + 100), ABOVE_20)
    if ids == "new ids, by the page":  # the file opened again with new ids, Restart & Run All
        left = run_all_on_page(kernel, notebook, "page-2", "work/a.ipynb", restart=True,
                               page_ids={cell_id: f"new-{cell_id}" for cell_id, _code in notebook})
    else:
        left = run_all(kernel, notebook, True, ids)
    pd.testing.assert_frame_equal(left["e2"], w2_frame)
    assert not not_found(kernel, "e2")
    if ids == "ids" or written_again:
        pd.testing.assert_frame_equal(left["e1"], w1_frame)
        assert not not_found(kernel, "e1")
    else:
        assert not_found(kernel, "e1") and "nothing tells which one showed it" in said(kernel, "e1")
        pd.testing.assert_frame_equal(left["e1"], replayed(start_frame().assign(a=start_frame()["a"] + 100), TIMES_10))


def run_by_nbclient(path, cells):
    """Writes ``cells`` ((cell id, code) pairs) as a notebook at ``path`` and runs it as
    nbconvert and papermill do, through nbclient, which sends no cell ids; returns each
    cell's id, the text it printed and the frames it showed (their plain text)."""
    import nbclient
    import nbformat

    notebook = nbformat.v4.new_notebook()
    notebook.cells = [nbformat.v4.new_code_cell(code, id=cell_id) for cell_id, code in cells]
    nbformat.write(notebook, path)
    ran = nbclient.NotebookClient(nbformat.read(path, as_version=4), timeout=300, kernel_name="python3",
                                  resources={"metadata": {"path": str(path.parent)}}).execute()
    return [(cell.id,
             "".join(output.get("text", "") for output in cell.outputs if output.output_type == "stream"),
             [output.data["text/plain"] for output in cell.outputs if "data" in output])
            for cell in ran.cells]


@pytest.mark.parametrize("written_again", [False, True], ids=["written before", "written again since"])
def test_two_display_cells_with_one_text_run_by_nbclient_are_told_apart_or_the_cell_says_it_cannot(
        kernel, tmp_path, written_again):
    # The notebook of the test above, saved and run headless by nbclient (no cell ids) in
    # a kernel of its own: E1 gives W1's frame when the page wrote it once the second `df`
    # cell was there, and else says it cannot tell; E2 gives W2's frame.
    load = START.replace("import pandas as pd", "import pandas as pd\nimport zandoro as zdo")
    kernel.run(load, "load")
    w1 = kernel.show("df", "show1")
    cells = [("load", load), ("show1", "df")]
    e1 = page_wrote(kernel.step(w1, TIMES_10), "e1", *cells)
    kernel.run(PLUS_100, "change")
    w2 = kernel.show("df", "show2")
    cells += [("change", PLUS_100), ("show2", "df")]
    if written_again:
        w1.undo_button.click()
        w1.redo_button.click()
        e1 = page_wrote(kernel.export_cell(w1), "e1", *cells)
    cells.append(("e1", e1))
    cells.append(("e2", page_wrote(kernel.step(w2, ABOVE_20), "e2", *cells)))
    plus_100 = start_frame().assign(a=start_frame()["a"] + 100)
    expected = {"e1": replayed(start_frame() if written_again else plus_100, TIMES_10),
                "e2": replayed(plus_100, ABOVE_20)}

    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "two_df_cells.ipynb", cells):
        if cell_id in expected:
            cannot_tell = cell_id == "e1" and not written_again
            assert ("could not find" in printed and "nothing tells which one showed it" in printed) is cannot_tell, (
                cell_id, printed)
            assert shown_frame == [repr(expected[cell_id])], cell_id


@pytest.mark.parametrize("ids", SENT_IDS)
def test_a_deleted_export_cell_is_never_replaced_by_another_cell_with_its_export_id(kernel, ids):
    # E1 edited by the user (it keeps its marker line); the window's next step writes E1'
    # with the same export id; E1 run, a step in the window of its output writes E2.  While
    # E1 is there, E2 starts from E1's result; once E1 is deleted, E2 says it cannot find
    # it -- in the session, and in a new kernel -- and never takes E1's result for E1'.
    kernel.shell.kernel = notebook_page = _Kernel()
    kernel.run(START, "load")
    window = kernel.show("df", "show")
    cells = [("load", START), ("show", "df")]
    e1 = EDITS["a line added"](page_wrote(kernel.step(window, TIMES_10), "e1", *cells))
    cells.append(("e1", e1))
    cells.append(("e1'", page_wrote(kernel.step(window, KEEP_ABOVE_1), "e1'", *cells)))
    on_e1 = kernel.show(e1, "e1")
    cells.append(("e2", page_wrote(kernel.step(on_e1, ABOVE_20), "e2", *cells)))
    kernel.run(cells[-1][1], "e2")
    expected = replayed(start_frame(), TIMES_10).assign(c=1).pipe(replayed, ABOVE_20)
    pd.testing.assert_frame_equal(kernel.frame(), expected)
    left = run_all(kernel, cells, True, ids)
    pd.testing.assert_frame_equal(left["e2"], expected)
    assert not not_found(kernel, "e2")

    # E1 deleted: the page says so with its next request.
    del cells[2]
    kernel.run(START, "load", sent_id=SENT_IDS[ids]("load"))
    kernel.run(cells[1][1], "show", sent_id=SENT_IDS[ids]("show"))
    kernel.shell.kernel = notebook_page
    notebook_page.deleted = [SENT_IDS[ids]("e1")] if ids != "no ids" else []
    kernel.run(cells[-2][1], "e1'", sent_id=SENT_IDS[ids]("e1'"))
    notebook_page.deleted = []
    kernel.run(cells[-1][1], "e2", sent_id=SENT_IDS[ids]("e2"))
    if ids == "ids":  # in the session
        assert not_found(kernel, "e2") and "ran with other code since, or was deleted" in said(kernel, "e2")
    for restart in (True, False):
        left = run_all(kernel, cells, restart, ids)
        assert not_found(kernel, "e2")
        e1_result = replayed(start_frame(), TIMES_10, KEEP_ABOVE_1)
        pd.testing.assert_frame_equal(left["e2"], replayed(e1_result, ABOVE_20))  # on what df holds, saying so


SIX = START.replace("[1, 2, 3, 4, 5], 'b': list('vwxyz')", "[1, 2, 3, 4, 5, 6], 'b': list('uvwxyz')")


def six_frame():
    return pd.DataFrame({"a": [1, 2, 3, 4, 5, 6], "b": list("uvwxyz")})


@pytest.mark.parametrize("again", ["reloaded, the same ids", "opened again with new ids", "run headless"])
def test_a_notebook_run_again_on_a_live_kernel_never_gives_the_old_windows_frames(kernel, sent, again):
    # `df`; S1 -> E1, run; in the window of E1's output S2 -> E2, run.  The notebook is
    # then run again on the same kernel with 6 rows loaded: its page reloaded (the same cell
    # ids), or the file opened again with new ids (its page lists the new ones); or run by
    # nbclient.  E1 and E2 give the new display's frame and E1's new result; the old
    # windows close, and nothing holds the old frames.
    import gc

    on_page(kernel, "page-1", "work/a.ipynb")
    kernel.run(START, "load")
    old = buffers_of(kernel.frame())
    w1 = kernel.show("df", "show")
    cells = [("load", START), ("show", "df")]
    e1 = page_wrote(kernel.step(w1, TIMES_10), "e1", *cells)
    on_e1 = kernel.show(e1, "e1")
    cells.append(("e1", e1))
    cells.append(("e2", page_wrote(kernel.step(on_e1, ABOVE_20), "e2", *cells)))
    kernel.run(cells[-1][1], "e2")
    pd.testing.assert_frame_equal(kernel.frame(), replayed(start_frame(), TIMES_10, ABOVE_20))
    cells[0] = ("load", SIX)
    if again == "run headless":
        left = run_all(kernel, cells, True, "no ids")
    else:
        new = again == "opened again with new ids"
        left = run_all_on_page(kernel, cells, "page-2", "work/a.ipynb", listing=True,
                               page_ids={cell_id: f"new-{cell_id}" for cell_id, _code in cells} if new else None)
    expected = {"e1": replayed(six_frame(), TIMES_10), "e2": replayed(six_frame(), TIMES_10, ABOVE_20)}
    for cell_id, frame in expected.items():
        pd.testing.assert_frame_equal(left[cell_id], frame, obj=cell_id)
        assert not not_found(kernel, cell_id)
    assert closing.is_closed(w1.grid) and closing.is_closed(on_e1.grid)
    if again != "run headless":  # (a kernel of its own)
        del w1, on_e1
        kernel.windows.clear()
        sent.clear()
        gc.collect()
        assert [ref for ref in old if ref() is not None] == []


class _GarbledPage(_Page):
    """A page whose request carries ``garbled`` over what the browser sends."""

    def __init__(self, garbled):
        super().__init__()
        self.garbled = garbled

    def get_parent(self):
        parent = super().get_parent()
        for part, value in self.garbled.items():
            if isinstance(parent.get(part), dict) and isinstance(value, dict):
                parent[part] = {**parent[part], **value}
            else:
                parent[part] = value
        return parent


_OWN_IDS = object()  # the cell ids sent are the cells' own
GARBLED = {
    "a path that is no UTF-8": ({"metadata": {"zandoroNotebook": "work/caf\udce9-\udc80.ipynb"}}, _OWN_IDS),
    "a huge path": ({"metadata": {"zandoroNotebook": "work/" + "x" * 1_000_000}}, _OWN_IDS),
    "a path that is a list": ({"metadata": {"zandoroNotebook": ["work", "a.ipynb"]}}, _OWN_IDS),
    "a list as the cell id": ({}, lambda cell: [cell, 1]),
    "a map as the cell id": ({}, lambda cell: {"id": cell}),
    "a number as the cell id": ({}, lambda cell: len(cell)),
    "a cell id that is no UTF-8": ({}, lambda cell: f"{cell}-\udc80"),
    "metadata that is a list": ({"metadata": ["zandoroNotebook"]}, _OWN_IDS),
    "a session that is a map": ({"header": {"session": {"id": 1}}}, _OWN_IDS),
    "deleted cells that are no texts": ({"metadata": {"deletedCells": [["e"], 5, None, {}, "\udc80"]}}, _OWN_IDS),
    "deleted cells that are a map": ({"metadata": {"deletedCells": {"e": 1}}}, _OWN_IDS),
    "a renamed path that is a map": ({"metadata": {"zandoroRenamedFrom": {"path": "a"}}}, _OWN_IDS),
    "a renamed path that is no UTF-8": ({"metadata": {"zandoroRenamedFrom": "work/\udc80.ipynb"}}, _OWN_IDS),
}


@pytest.mark.parametrize("case", GARBLED)
def test_garbled_request_metadata_never_stops_a_cell_or_the_check(kernel, case):
    garbled, cell_id = GARBLED[case]
    page = kernel.shell.kernel = _GarbledPage(garbled)
    page.session, page.path = "page-1", "work/a.ipynb"

    def run(code, cell):
        sent = cell if cell_id is _OWN_IDS else cell_id(cell)
        if cell_id is not _OWN_IDS:
            page.garbled = {**garbled, "metadata": {**garbled.get("metadata", {}), "cellId": sent}}
        kernel.run(code, cell, sent_id=sent)
        said = [text for ran, text in kernel.outputs if ran == cell][-1]
        assert "Error in callback" not in said and "Traceback" not in said, said

    run(START, "load")
    run("df", "show")
    kernel.build()
    window = kernel.windows[-1]
    e = kernel.step(window, TIMES_10)
    for user in ["pass", "df = pd.DataFrame({'a': [7, 8], 'b': ['p', 'q']})"]:
        run(user, "user")
        run(e, "e")  # the check stays on: the cell gives its window's frame
        pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), TIMES_10))
        assert not not_found(kernel, "e")


@pytest.mark.parametrize("first_left, second_shown_by, name", [
    ("its export cell's result", "show 2", "YOUR_DF_2"),
    ("its window's frame", "show 2", "YOUR_DF_2"),
    ("its window's frame", "show 1", "YOUR_DF"),  # the cell run again: window 1 is gone
])
def test_a_window_on_an_expression_takes_a_name_that_holds_an_export_cells_result_or_an_open_windows_frame_never(
        kernel, first_left, second_shown_by, name):
    # Window 1 on df.head(2) is named YOUR_DF; its export cell runs (the name holds the
    # cell's result), or its window took a step (the name holds the window's frame).
    kernel.run(START, "load")
    first = kernel.show("df.head(2)", "show 1")
    e1 = kernel.step(first, TIMES_10)
    if first_left == "its export cell's result":
        kernel.run(e1, "e1")
    held = kernel.frame("YOUR_DF")
    second = kernel.show("df.tail(3)", second_shown_by)
    assert second.framekeeper._original_df_name == name
    pd.testing.assert_frame_equal(kernel.frame(name), start_frame().tail(3))
    if name == "YOUR_DF":
        assert closing.is_closed(first.grid)
        return
    # A later cell reading YOUR_DF gets window 1's work; each export cell writes its own name.
    assert kernel.frame("YOUR_DF") is held
    e2 = kernel.step(second, KEEP_ABOVE_3)
    kernel.run(e1, "e1")
    kernel.run(e2, "e2")
    pd.testing.assert_frame_equal(kernel.frame("YOUR_DF"), by_hand(start_frame().head(2), TIMES_10))
    pd.testing.assert_frame_equal(kernel.frame("YOUR_DF_2"), by_hand(start_frame().tail(3), KEEP_ABOVE_3))


# The cell most notebooks start with: it imports the package (which installs the check
# while the cell runs), shows the frame and changes the name after.
IMPORTING = (START + "\nfrom zandoro.setup import exportcell\nexportcell.install(get_ipython())"
             "\ndisplay(df)\ndf = df.tail(2)")


@pytest.mark.parametrize("ids", SENT_IDS)
@pytest.mark.parametrize("named", ["a page naming its notebook", "a client naming none"])
def test_the_importing_cells_display_is_found_again_by_its_text(kernel, named, ids):
    def new_kernel():
        kernel.restart(install=False)
        if named == "a page naming its notebook":
            on_page(kernel, "page-1", "work/a.ipynb")

    new_kernel()
    e = kernel.step(kernel.show(IMPORTING, "first"), KEEP_ABOVE_1)
    origin = exportcell.parse_origin(exportcell.parse(e).origin)
    assert origin.text != origin.cell  # the key of the cell's text, not of its id
    notebook = [("first", IMPORTING), ("e", e)]
    for restart in (True, False):  # Restart & Run All, then Run All in the same kernel
        if restart:
            new_kernel()
        for _ in range(2):  # Run All, then the export cell on its own
            left = run_all(kernel, notebook, restart=False, ids=ids)
            pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
            assert not not_found(kernel, "e")
            notebook_e = [("e", e)]
            left = run_all(kernel, notebook_e, restart=False, ids=ids)
            pd.testing.assert_frame_equal(left["e"], replayed(start_frame(), KEEP_ABOVE_1))
            assert not not_found(kernel, "e")


@pytest.mark.parametrize("named", ["a page naming its notebook", "a client naming none"])
def test_a_frame_shown_by_the_cell_that_imports_the_package_is_found_by_its_export_cell(kernel, named):
    # Most notebooks import the package in the cell that shows the frame: the check is
    # installed while that cell runs and never saw it start.
    kernel.restart(install=False)
    if named == "a page naming its notebook":
        on_page(kernel, "page-1", "work/a.ipynb")
    first = START + "\nfrom zandoro.setup import exportcell\nexportcell.install(get_ipython())\ndf"
    window = kernel.show(first, "first")
    e = kernel.step(window, KEEP_ABOVE_1)
    for _ in range(2):  # its own window, then its last run's start
        kernel.run(e, "e")
        pd.testing.assert_frame_equal(kernel.frame(), by_hand(start_frame(), KEEP_ABOVE_1))
        assert not not_found(kernel, "e")
    kernel.run(first, "first")  # the cell run again closes the window it showed before
    assert closing.is_closed(window.grid)


def test_the_check_runs_while_windows_are_built_on_the_timer_thread(monkeypatch, sent):
    # The windows of the displays are built on the real timer thread while the
    # export cells below run; a tiny switch interval lets the threads interleave
    # inside the check.
    import sys
    import threading

    import zandoro.wrangler

    windows, built = [], threading.Semaphore(0)
    real = zandoro.wrangler.create_ui_for_shellshow

    def create_ui_for_shellshow(df, symbols=None, df_name=None):
        try:
            tabs = real(df, symbols=symbols, df_name=df_name)
            windows.append(tabs.wrangler)
            return tabs
        finally:
            built.release()

    monkeypatch.setattr(zandoro.wrangler, "create_ui_for_shellshow", create_ui_for_shellshow)
    config = Config()
    config.HistoryManager.enabled = False
    config.InteractiveShell.cache_size = 0
    shell = InteractiveShell.instance(config=config)
    exportcell.install(shell)

    def run_cell(code, cell_id):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
            shell.run_cell(code, cell_id=cell_id).raise_error()
        assert "Error in callback" not in printed.getvalue()

    try:
        run_cell(START, "load")
        run_cell("df", "show")
        assert built.acquire(timeout=60)
        assert CodeStep(windows[0].framekeeper, KEEP_ABOVE_1).execute()
        cell = [content for widget, content in sent if widget is windows[0].grid][-1]
        # Without the last line that shows the frame: the cells run quickly, and build no window.
        cell = f"{cell['cell_marker']}\n{cell['code_export'].rsplit(chr(10), 1)[0]}"
        # The same cell as written before windows carried an origin.
        head, code = cell.split("\n", 1)
        old = head.split(" [")[0] + " of the window above: each run starts again from df as the window got it\n" + code
        expected = by_hand(start_frame(), KEEP_ABOVE_1)
        # Many windows in the kernel: the check has many to look through.
        others = [DfManager(start_frame(), {}, df_name="other") for _window in range(5000)]
        for other in others:
            exportcell.export_id(other)
        switch = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        try:
            for display in range(30):
                run_cell("df", f"show{display}")
                waiting = True
                while waiting:  # the cells run again and again until the window is built
                    for cell_id, code in [("new", cell), ("old", old)]:
                        run_cell("df = df.copy()", "user")  # the check looks at what df holds
                        run_cell(code, cell_id)
                        pd.testing.assert_frame_equal(shell.user_ns["df"], expected)
                    waiting = not built.acquire(blocking=False)
        finally:
            sys.setswitchinterval(switch)
    finally:
        closing.close_widgets(windows, whole_windows=True)
        InteractiveShell.clear_instance()


def test_a_saved_notebook_run_by_nbclient_gives_each_windows_frame(kernel, tmp_path):
    # The notebook made in a session (with cell ids), saved, then run headless by
    # nbclient, the library nbconvert and papermill run notebooks with: it sends no
    # cell ids.  Its export cells start from a display followed by a rebinding, from
    # an edited cell that shares its export id with the window's next cell, and from a
    # display of a result changed in place.
    load = START.replace("import pandas as pd", "import pandas as pd\nimport zandoro as zdo")
    kernel.run(load, "load")
    shown = "display(df)\ndf = df.tail(2)"
    first = kernel.show(shown, "show")
    cells = [("load", load), ("show", shown)]
    e1 = EDITS["a line added"](page_wrote(kernel.step(first, TIMES_10), "e1", *cells))  # edited by the user
    cells.append(("e1", e1))
    cells.append(("e1_new", page_wrote(kernel.step(first, FIRST_TWO), "e1_new", *cells)))
    on_e1 = kernel.show(e1, "e1")
    kernel.run(cells[-1][1], "e1_new")
    cells.append(("e2", page_wrote(kernel.step(on_e1, ABOVE_20), "e2", *cells)))
    kernel.run(cells[-1][1], "e2")
    change = "df['d'] = df['a'] * 2"
    kernel.run(change, "change")
    cells += [("change", change), ("again", "df")]
    cells.append(("e3", page_wrote(kernel.step(kernel.show("df", "again"), KEEP_ABOVE_1), "e3", *cells)))
    tens = replayed(start_frame(), TIMES_10).assign(c=1)
    changed = replayed(tens, ABOVE_20).assign(d=lambda df: df["a"] * 2)
    expected = {"e1": tens, "e1_new": replayed(start_frame(), TIMES_10, FIRST_TWO),
                "e2": replayed(tens, ABOVE_20), "e3": replayed(changed, KEEP_ABOVE_1)}

    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "saved.ipynb", cells):
        if cell_id in expected:
            assert "could not find" not in printed, cell_id
            assert shown_frame == [repr(expected[cell_id])], cell_id


def test_a_notebook_whose_first_cell_imports_shows_and_rebinds_run_by_nbclient_gives_each_windows_frame(
        kernel, tmp_path):
    # The cell most notebooks start with imports the package, reads the data, shows it
    # (and here changes the name after); the notebook made in a session, saved, and run
    # headless by nbclient, which sends no cell ids.  (In this process the package is
    # imported already: the cell installs the check itself, as the import does in the
    # new kernel, where the same line finds it installed.)  The window on the first
    # export cell's result saw an earlier text of that cell: the one cell that carries its
    # key is that cell rewritten since, and its latest result is the origin, as with ids.
    kernel.restart(install=False)
    on_page(kernel, "page-1", "work/a.ipynb")
    first = kernel.show(IMPORTING, "first")
    e1 = page_wrote(kernel.step(first, TIMES_10), "e1", ("first", IMPORTING))
    kernel.run(e1, "e1")
    e2 = page_wrote(kernel.step(kernel.show("df", "again"), ABOVE_20), "e2",
                    ("first", IMPORTING), ("e1", e1), ("again", "df"))
    kernel.run(e2, "e2")
    e1 = page_wrote(kernel.step(first, KEEP_ABOVE_1), "e1", ("first", IMPORTING))  # its cell rewritten
    cells = [("first", IMPORTING), ("e1", e1), ("again", "df"), ("e2", e2)]
    expected = {"e1": replayed(start_frame(), TIMES_10, KEEP_ABOVE_1),
                "e2": replayed(start_frame(), TIMES_10, KEEP_ABOVE_1, ABOVE_20)}

    for cell_id, printed, shown_frame in run_by_nbclient(tmp_path / "first.ipynb", cells):
        assert "Error" not in printed, (cell_id, printed)
        assert "could not find" not in printed, (cell_id, printed)
        if cell_id in expected:
            assert shown_frame == [repr(expected[cell_id])], cell_id


# Changes in place a session makes between cells, with their hand-written replay.
IN_PLACE = {"df['a'] = df['a'] + 5": lambda df: df.assign(a=df["a"] + 5),
            "df['a'] = df['a'] + 100": lambda df: df.assign(a=df["a"] + 100),
            "df['d'] = df['a'] * 2": lambda df: df.assign(d=df["a"] * 2),
            "df.loc[df.index[0], 'b'] = 'changed'": lambda df: df.assign(b=["changed", *df["b"].iloc[1:]])}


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

    def __init__(self, kernel, importing=False):
        self.kernel = kernel
        # The first cell loads the frame; one that imports the package (and so installs
        # the check while it runs) shows it too and rebinds the name after.
        self.importing = importing
        self.cells = [["load", IMPORTING if importing else START], ["show1", "df"]]
        self.live = {}  # live export cell -> the window that writes it
        self.edited = set()  # live cells the user changed since their window wrote them
        self.window_cell = {}  # live export cell -> the cell whose output shows its window
        self.model = {}  # cell running as an export cell -> (its window, the window's origin, its steps)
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
            on_page(self.kernel, f"page-{self.connection}", self.PATH)
            self.kernel.shell.kernel.more = more
        self.kernel.run(code, cell_id, sent_id=None if ids == "no ids" else self.page_id(cell_id))
        self.ran[cell_id] = code.strip()
        if cell_id == "load":
            self.holder = self.same = None
            if self.importing:
                self.shown_by[cell_id], self.shown[cell_id] = ("display", cell_id, None), start_frame()
        elif code in IN_PLACE:
            self.holder = None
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

    def duplicate(self, cell_id):
        """"Duplicate below": a copy that runs as an export cell and is no window's."""
        self.made += 1
        at = self.ids().index(cell_id) + 1
        self.cells.insert(at, [f"copy{self.made}", self.code(cell_id)])
        self.model[self.cells[at][0]] = self.model[cell_id]

    def delete(self, cell_id):
        """The user deletes the cell; the page says so with its next run request."""
        self.cells = [cell for cell in self.cells if cell[0] != cell_id]
        self.deleted.append(self.page_id(cell_id))
        for kept in (self.live, self.window_cell, self.model):
            kept.pop(cell_id, None)
        self.edited.discard(cell_id)
        if self.holder == cell_id:  # what it left is no export cell's result now: a display shows it
            self.holder = None

    def write(self, cell_id, code):
        """The page writes the kernel's ``code`` into the cell."""
        at = self.ids().index(cell_id)
        self.cells[at][1] = as_the_page_writes(code, self.page_id(cell_id), self.page_cells())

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
            self.write(own, code)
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
        self.write(new, code)
        self.live[new], self.window_cell[new] = window, shown_in
        self.model[new] = (window, self.origin[window], list(self.steps[window]))

    # ---------------------------------------------------------------- the oracle

    def acceptable(self, cell_id, ids):
        """The frames the export cell may give when it runs now: its window's frame."""
        window, (kind, origin, text), steps = self.model[cell_id]
        starts = []
        if kind == "display" and origin in self.shown:
            starts.append(self.shown[origin])
        if kind == "export":  # the origin's latest result, or a copy's with the text the window saw
            starts += [self.left[other] for other in self.ids()
                       if other in self.left and (other == origin or self.ran.get(other) == text)]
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
        one that carries its key, with the text the window saw)."""
        _window, (kind, origin, text), _steps = self.model[cell_id]
        above = self.ids()[:self.ids().index(cell_id)]
        if origin not in above:
            return False
        parsed = exportcell.parse_origin(exportcell.parse(self.code(cell_id)).origin)
        if ids != "no ids" and exportcell._cell_key(self.page_id(origin)) == parsed.cell:
            return True
        if kind == "display":
            same = [other for other in above if exportcell._text_key(self.code(other)) == parsed.text]
            return parsed.among is not None and origin in same and (
                same.index(origin) + 1, len(same)) == (parsed.among, parsed.above)
        carrying = [other for other in above
                    if getattr(exportcell.parse(self.code(other)), "own", None) == parsed.cell]
        return carrying == [origin] and self.code(origin).strip() == text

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
        if window is not None and not closing.is_closed(window.grid):  # its window is open: its frame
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
    notebook.run("load")
    notebook.run("show1")
    notebook.build()
    actions = [chance.choice(["show", "insert", "step", "step", "step", "run", "run", "run", "run all", "restart",
                              "opened again", "edit", "duplicate", "delete", "change"])
               for _action in range(50)] + ["restart"]
    for action in actions:
        exports = [cell_id for cell_id in notebook.ids() if notebook.is_export(cell_id)]
        if action == "show":
            notebook.done.append(action)
            notebook.show_at_end()
        elif action == "insert":
            at, change = chance.randrange(1, len(notebook.cells) + 1), chance.choice([None, *IN_PLACE])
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
