"""The code the user keeps: the export cell below a window gives the window's
current frame however often it runs (in the session, after more steps, after
undo and redo, and in a new kernel run from the top), it imports what it uses,
and nothing a cell does reaches the window's frames.

The kernel is a real IPython shell with the export-cell guard installed; the
export cell is what the browser writes from the window's last live export
message (marker line, then the code)."""

import contextlib
import io
import weakref

import pandas as pd
import pytest
from IPython.core.interactiveshell import InteractiveShell
from traitlets.config import Config

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, closing, framesize
from zandoro.helper.utils import code_with_imports, joined_code_with_imports
from zandoro.setup import exportcell
from zandoro.transformations import BinColumn, LabelEncoder, OneHotEncoderTransformation
from zandoro.transformations import bucketeer
from zandoro.transformations.cellwriter import SetValuesTransformation
from zandoro.transformations.kindshift import ToDatetimeTransformer
from zandoro.transformations.textsmith import StringTransformer
from zandoro.wrangler import create_ui_for_shellshow
from conftest import browser_message
from exportcell_support import (CHANGE_AND_SHOW, FIRST_TWO, KEEP_ABOVE_1, KEEP_ABOVE_3, START, TIMES_10, DeletedCells,
                                buffers_of, by_hand, start_frame)
from exportcell_support import kernel  # noqa: F401 - a fixture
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


def to_datetime(m):
    return ToDatetimeTransformer(m, column="d")


# The catalogue forms whose code names a module, with the imports that head their export.
MODULE_FORMS = [
    ("label encoding", label_codes, ["import numpy as np"]),
    ("bins with count labels", bins, ["import pandas as pd", "import numpy as np"]),
    ("one-hot encoding", one_hot, ["import pandas as pd"]),
    ("set values to missing", missing_where, ["import numpy as np"]),
    ("split string", split, ["import pandas as pd"]),
    ("to datetime", to_datetime, ["import pandas as pd"]),
]


@pytest.mark.parametrize("make", [case[1] for case in MODULE_FORMS], ids=[case[0] for case in MODULE_FORMS])
@pytest.mark.parametrize("setup", [None, "df = pd.read_csv(path)"], ids=["displayed", "read"])
def test_the_export_of_each_form_that_names_a_module_runs_in_a_namespace_of_its_own(make, setup, tmp_path):
    head = dict((case[1], case[2]) for case in MODULE_FORMS)[make]
    path = tmp_path / "frame.csv"
    pd.DataFrame({"n": [1, 5, 9, 3], "c": ["ab", "bc", None, "ab"], "w": [1.0, 2.0, 3.0, 4.0],
                  "d": ["2021-01-05", "2021-02-28", None, "2022-12-31"]}).to_csv(path, index=False)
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


@pytest.mark.parametrize("gone", ["runs other code", "deleted"])
def test_nothing_is_kept_for_export_cells_that_are_gone(kernel, sent, gone):
    import gc

    kernel.shell.kernel = notebook = DeletedCells()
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
        # Many windows in the kernel: the check has many to look through.  They stay out of
        # the memory budget: each manager counted there makes every later check of the budget
        # walk it (one per export cell's run and per window built, under the budget's lock),
        # and the 5000 managers made one by one cost minutes.  Worse, a window built on the timer
        # thread then took its export id just as it let go of that lock, while the export cell
        # waited for it rather than walking the windows: the walk went unlocked unnoticed.
        with monkeypatch.context() as uncounted:
            uncounted.setattr(framesize, "enter", lambda history: None)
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
