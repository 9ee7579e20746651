"""Where a window's code goes in the notebook: the rules of the browser's live code
export (frontend/src/liveexport.ts), played in Node against a stand-in notebook
(tests/python/live_export.js) with the TypeScript of the front-end build.

A cell is written down here as ``"<cell>"`` for a cell of the test's own, ``"+"``
for one the export inserted, followed by ``" = <export id>:<first code line>"`` for a
live export cell (the window's own, written into on its next export) or
``" ~ <export id>:<first code line>"`` for a cell that carries a marker line but is
no window's live cell any more (edited, or a copy).

What the page records in an export cell's first line for the kernel (the key of the
cell's own id, the place of the window's cell among the cells with its text) and says
with a run request (the notebook's cells, the cell an export cell's frame came from:
frontend/src/cellkeys.ts, frontend/src/notebookname.ts) is checked against the
kernel's own keys."""

import json
import shutil
import subprocess
from pathlib import Path

import pytest

from frontend_node import FRONTEND, find_typescript, run_driver, unavailable
from zandoro.setup import origins

PLAYER = Path(__file__).with_name("live_export.js")


def play(stories):
    """{story: the notebook's cells after each of its actions} (see live_export.js)."""
    node = shutil.which("node")
    if node is None:
        unavailable("node is not on the PATH", "the live code export's rules")
    typescript = find_typescript()
    if typescript is None:
        unavailable("no front-end build (pip install . makes one)", "the live code export's rules")
    run = subprocess.run([node, str(PLAYER), str(typescript), str(FRONTEND)], input=json.dumps(stories),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"{PLAYER.name} failed:\n{run.stderr}"
    return json.loads(run.stdout)


def layout(cells, own_ids):
    def show(cell):
        label = cell["id"] if cell["id"] in own_ids else "+"
        first, _, body = cell["source"].partition("\n")
        if not first.startswith("# zandoro export "):
            return label
        mark = cell["zandoro"] or {}
        live = mark.get("live_code_export") is True and mark.get("cell_id", cell["id"]) == cell["id"]
        export_id = first.split()[3].split("/")[0]  # the marker line carries the key of the cell's id after it
        return f"{label} {'=' if live else '~'} {export_id}:{body.splitlines()[0]}"

    return [show(cell) for cell in cells]


def cells(*ids):
    return {"cells": [{"id": name, "source": f"# {name}"} for name in ids]}


def export(cell, export_id, step, output=0, has_steps=True):
    code = f"{step}\ndf" if step else ""
    return {"export": {"cell": cell, "output": output, "id": export_id, "code": code, "has_steps": has_steps}}


def marked(name, export_id, step, **mark):
    """An export cell as an earlier page wrote it, unedited since (``mark``: the metadata's other keys)."""
    source = f"# zandoro export {export_id} of the window above: each run starts again\n{step}\ndf"
    return {"id": name, "source": source,
            "metadata": {"zandoro": {"live_code_export": True, "source_hash": True, **mark}}}


OWN = {"C", "C2", "P", "X", "X2", "Z", "D", "E", "E2"}
W, W2 = "a1a1a1", "b2b2b2"  # export ids of two windows

PLACEMENTS = {
    "the own cell below a plain cell the user inserted": (
        [cells("C", "X"), export("C", W, "s1"), {"insert": {"at": 1, "id": "P", "source": "df.shape"}},
         export("C", W, "s2")],
        ["C", "P", f"+ = {W}:s2", "X"]),
    "a new window's cell after the earlier window's": (
        [cells("C", "X"), export("C", W, "s1"), export("C", W2, "t1"), export("C", W, "s2")],
        ["C", f"+ = {W}:s2", f"+ = {W2}:t1", "X"]),
    "a new window's cell after a cell written before the marks named cells": (
        [{"cells": [{"id": "C", "source": "df"}, marked("E", W, "s1"), {"id": "X", "source": "df.shape"}]},
         export("C", W2, "t1")],
        ["C", f"E = {W}:s1", f"+ = {W2}:t1", "X"]),
    "a new window's cell after the window cell's cells beyond a plain cell": (
        [cells("C", "X"), export("C", W, "s1"), {"insert": {"at": 1, "id": "P", "source": "df.shape"}},
         export("C", W2, "t1")],
        ["C", "P", f"+ = {W}:s1", f"+ = {W2}:t1", "X"]),
    "two windows in one output keep one cell each": (
        [cells("C", "X"), *[export("C", W if i % 2 == 0 else W2, f"s{i}") for i in range(6)]],
        ["C", f"+ = {W}:s4", f"+ = {W2}:s5", "X"]),
    "each window cell's cells stay below it": (
        [cells("C", "X", "C2", "X2"), export("C", W, "s1"), export("C2", W2, "t1"), export("C", "c3c3c3", "u1")],
        ["C", f"+ = {W}:s1", "+ = c3c3c3:u1", "X", "C2", f"+ = {W2}:t1", "X2"]),
    "a duplicate below the window's cell is not the window's": (
        [cells("C", "X"), export("C", W, "s1"), {"copy": {"index": 1, "at": 2, "id": "D"}}, export("C", W, "s2")],
        ["C", f"+ = {W}:s2", f"D ~ {W}:s1", "X"]),
    "a copy pasted above the window's cell is not the window's": (
        [cells("C", "X"), export("C", W, "s1"), {"copy": {"index": 1, "at": 1, "id": "D"}}, export("C", W, "s2")],
        ["C", f"D ~ {W}:s1", f"+ = {W}:s2", "X"]),
    "cut and paste keeps the cell the window's": (
        [cells("C", "X"), export("C", W, "s1"), {"move": {"index": 1, "at": 2}}, export("C", W, "s2")],
        ["C", "X", f"+ = {W}:s2"]),
    "of two copies written before the marks named cells, the nearest": (
        [{"cells": [{"id": "C", "source": "df"}, marked("E", W, "s1"), marked("E2", W, "s1")]},
         export("C", W, "s2")],
        ["C", f"E = {W}:s2", f"E2 = {W}:s1"]),
    "an edited cell keeps the user's text and the code goes after it": (
        [cells("C", "X"), export("C", W, "s1"), {"type": {"index": 1, "text": "\nmine = 1"}}, export("C", W, "s2")],
        ["C", f"+ ~ {W}:s1", f"+ = {W}:s2", "X"]),
    "a newline typed at a cell's end is an edit too": (
        [cells("C", "X"), export("C", W, "s1"), {"type": {"index": 1, "text": "\n"}}, export("C", W, "s2")],
        ["C", f"+ ~ {W}:s1", f"+ = {W}:s2", "X"]),
    "an edited cell written before the marks named cells keeps the user's text": (
        [{"cells": [{"id": "C", "source": "df"}, marked("E", W, "s1")]}, {"type": {"index": 1, "text": "\n"}},
         export("C", W, "s2")],
        ["C", f"E ~ {W}:s1", f"+ = {W}:s2"]),
    "an edited cell beyond a plain cell: the code goes after it": (
        [cells("C", "X"), export("C", W, "s1"), {"insert": {"at": 1, "id": "P", "source": "df.shape"}},
         {"type": {"index": 2, "text": "\nmine = 1"}}, export("C", W, "s2")],
        ["C", "P", f"+ ~ {W}:s1", f"+ = {W}:s2", "X"]),
    "an emptied cell stays the window's while another window has no code": (
        [cells("C", "X"), export("C", W, "s1"), export("C", W, ""), export("C", W2, ""), export("C", W, "s3")],
        ["C", f"+ = {W}:s3", "X"]),
    "an empty cell at the end is taken by a new window": (
        [cells("C", "X"), export("C", W, "s1"), export("C", W, ""), export("C", W2, "t1")],
        ["C", f"+ = {W2}:t1", "X"]),
    "a cell that names no window, directly below": (
        [{"cells": [{"id": "C", "source": "df"},
                    {"id": "E", "source": "s0\ndf", "metadata": {"zandoro": {"live_code_export": True}}}]},
         export("C", W, "s1")],
        ["C", f"E = {W}:s1"]),
}


@pytest.mark.parametrize("story", PLACEMENTS)
def test_a_window_writes_its_own_cell_and_adds_one_after_the_export_cells_of_its_cell(played, story):
    actions, expected = PLACEMENTS[story]
    *_before, after = played[story]
    assert layout(after, OWN) == expected
    # Cells of the test's own that no export wrote are never changed.
    plain = {cell["id"]: cell for action in actions for cell in action.get("cells", [])
             if not cell["source"].startswith(("# zandoro", "s0"))}
    assert [cell for cell in after if cell["id"] in plain] == [
        {**plain[cell["id"]], "zandoro": None} for cell in after if cell["id"] in plain]


MARKS = [cells("C", "X"), export("C", W, "s1", output=1), {"copy": {"index": 1, "at": 3, "id": "D"}},
         export("C", W, "s2")]


def test_a_new_cell_records_its_own_id_its_window_and_whether_it_has_steps(played):
    (_cells, first, copied, second) = played["marks"]
    new = first[1]
    assert new["id"] not in OWN and len(new["id"]) == 36
    assert {key: value for key, value in new["zandoro"].items() if key != "source_hash"} == {
        "live_code_export": True, "export_id": W, "has_steps": True, "window_cell": "C", "window_output": 1,
        "cell_id": new["id"]}
    # The copy carries the original's mark, which names the original; the next export
    # goes into the original (unedited: written again), and the window's output is
    # recorded as it is now.
    assert copied[3]["zandoro"] == new["zandoro"] and copied[3]["id"] == "D"
    assert second[1]["id"] == new["id"] and second[1]["zandoro"]["window_output"] == 0
    assert second[3] == copied[3]


def load(export_id, file, name="sales", output=0, step=None):
    """The export of a window that a loader made in the output of cell Z (with ``step``: and a step)."""
    action = export("Z", export_id, "", output=output, has_steps=step is not None)
    steps = f"{step}\n" if step else ""
    action["export"]["code"] = f"import pandas as pd\n{name} = pd.read_csv({file!r})\n{steps}{name}"
    return action


RELOADS = {
    "a reload writes into the earlier loader's cell": ([], [load("b2b2b2", "b.csv")], "b2b2b2"),
    "again and again": ([], [load("b2b2b2", "b.csv"), load("c3c3c3", "c.csv")], "c3c3c3"),
    "a load under another name adds a cell": ([], [load("b2b2b2", "b.csv", name="costs")], None),
    "a load in another output adds a cell": ([], [load("b2b2b2", "b.csv", output=1)], None),
    "a loader cell with steps stays": ([load(W, "a.csv", step="sales = sales.head(3)")], [load("b2b2b2", "b.csv")],
                                       None),
    "an edited loader cell stays": ([{"type": {"index": 1, "text": "\nsales.shape"}}], [load("b2b2b2", "b.csv")],
                                    None),
    "a loader cell with the cell of its own result's window after it stays": (
        [export(1, "c3c3c3", "sales = sales.head(2)")], [load("b2b2b2", "b.csv")], None),
    "a loader cell with a copy of it after it stays": (
        [{"copy": {"index": 1, "at": 2, "id": "D"}}], [load("b2b2b2", "b.csv")], None),
}


def reload_story(between, reloads):
    return [cells("Z", "X"), load(W, "a.csv"), *between, *reloads]


@pytest.mark.parametrize("story", RELOADS)
def test_a_loader_read_again_writes_into_its_earlier_cell_while_that_has_no_steps(played, story):
    _between, reloads, taken_by = RELOADS[story]
    after = played[f"reload: {story}"][-1]
    loads = [cell for cell in after if "read_csv" in cell["source"] and cell["id"] not in OWN]
    last = reloads[-1]["export"]["code"].split("\n", 1)[1]
    if taken_by is not None:
        assert len(loads) == 1 and loads[0]["zandoro"]["export_id"] == taken_by
        assert after[1] == loads[0]
        assert loads[0]["source"].endswith(last)
    else:
        # The earlier cell stays as it was; the reload's cell comes after the cells below it.
        assert len(loads) == 2 and loads[0] == after[1] and loads[0]["source"].startswith(f"# zandoro export {W}/")
        assert "a.csv" in loads[0]["source"] and loads[1]["source"].endswith(last) and after[-2] == loads[1]
    assert after[-1]["id"] == "X"


DF = origins.text_key("df")


def display_marker(export_id, window_cell, places=None, own=None, above=()):
    """The first line of an export cell whose window's frame a display of the cell
    ``window_cell`` showed, as the kernel sends it (``places``, ``own``: as the page adds,
    with the check of the place: the cells with the texts ``above``, from the top down to
    the last cell with the text of the window's cell above the export cell)."""
    head = f"# zandoro export {export_id}" + ("" if own is None else f"/{origins.cell_key(own)}")
    check = origins.place_check(map(origins.kind_of, above))
    origin = f"d:{origins.cell_key(window_cell)}/1~{DF}" + ("" if places is None else "#%d/%d^%s" % (*places, check))
    return (f"{head} [{origin}] of the window above: each run gives the window's frame, made from df as the "
            "window got it")


def display_export(cell, export_id, step):
    action = export(cell, export_id, step)
    action["export"]["marker"] = display_marker(export_id, cell)
    return action


# The window of the cell C writes its cell; the user inserts a change and a second `df`
# cell between; the window writes again; a `df` cell (with blanks around) goes in at the
# top; the window's cell gets other text; a window of the second `df` cell writes one.
PLACES = [
    {"cells": [{"id": "L", "source": "import pandas as pd"}, {"id": "C", "source": "df"},
               {"id": "X", "source": "df.shape"}]},
    display_export("C", W, "s1"),
    {"insert": {"at": 2, "id": "P", "source": "df['a'] = df['a'] + 100"}},
    {"insert": {"at": 3, "id": "Q", "source": "df"}},
    display_export("C", W, "s2"),
    {"insert": {"at": 0, "id": "A", "source": "  df\n"}},
    display_export("C", W, "s3"),
    {"set": {"index": 2, "text": "df.head()"}},
    display_export("C", W, "s4"),
    display_export("Q", W2, "t1"),
]


def test_the_marker_line_carries_the_cells_own_key_and_the_place_of_the_windows_cell_among_the_same_text(
        played):
    def first_lines(cells):
        return [cell["source"].split("\n")[0] for cell in cells if cell["id"] not in OWN | {"A", "L", "Q"}]

    snapshots = played["places"]
    new = next(cell["id"] for cell in snapshots[1] if cell["id"] not in OWN | {"L"})
    # C is the first `df` cell, below L; then the first of C and Q; then the second of A, C
    # and Q, A at the top; then C has other text.  The check: the cells from the top down to
    # the last `df` cell above the export cell.
    load, plus = "import pandas as pd", "df['a'] = df['a'] + 100"
    assert first_lines(snapshots[1]) == [display_marker(W, "C", (1, 1), own=new, above=[load, "df"])]
    # Cells put between do not change the cell until its window writes it again.
    assert first_lines(snapshots[3]) == first_lines(snapshots[1])
    assert first_lines(snapshots[4]) == [display_marker(W, "C", (1, 2), own=new, above=[load, "df", plus, "df"])]
    assert first_lines(snapshots[6]) == [
        display_marker(W, "C", (2, 3), own=new, above=["  df\n", load, "df", plus, "df"])]
    assert first_lines(snapshots[8]) == [
        display_marker(W, "C", (0, 2), own=new, above=["  df\n", load, "df.head()", plus, "df"])]
    # The second `df` cell's window adds its cell after the first window's.
    last = snapshots[9]
    assert [cell["id"] for cell in last][:5] == ["A", "L", "C", "P", "Q"] and last[5]["id"] == new
    assert last[6]["source"].split("\n")[0] == display_marker(
        W2, "Q", (2, 2), own=last[6]["id"], above=["  df\n", load, "df.head()", plus, "df"])
    # What the mark fingerprints is the text written.
    assert all(cell["zandoro"]["source_hash"] != "" for cell in last[5:7])


KEYS_DRIVER = f"""
const {{ load }} = require({json.dumps(str(Path(__file__).with_name("frontend_sources.js")))})(process.argv[1]);
const keys = load(process.argv[2]);
const [texts, origins, stamps] = JSON.parse(process.argv[3]);
const cell = ([id, source]) => ({{ id, cell_type: 'code', getSource: () => source }});
process.stdout.write(JSON.stringify({{
  keys: texts.map(text => [keys.cellKey(text), keys.textKey(text)]),
  origins: origins.map(([cells, cellId, code]) => {{
    const found = keys.pageOrigin(cells.map(cell), cellId, code);
    return found === undefined ? 'undefined' : found;
  }}),
  stamps: stamps.map(([line, cellId, cells, index, windowIndex]) =>
    keys.stampedFirstLine(line, cellId, cells.map(cell), index, windowIndex)),
}}));
"""

KEY_TEXTS = ["", "df", "  df \n", "\u3000df\x1c\x85", "\ufeffdf", "x" * 64, "y" * 65, "é" * 100, "a\U0001F600b",
             "lone \udc80 surrogate", "abc" * 1000]


def origin_code(window_cell, written=None):
    """An export cell whose window's frame a display of the cell ``window_cell`` showed, as
    the page wrote it, as the cell "E*", in the notebook ``written`` (its layout, "E" the
    export cell; None: as the kernel sends it, with no place)."""
    code = display_marker("0123456789", window_cell) + "\ndf = df.head(2)\ndf"
    if written is None:
        return code
    from exportcell_support import as_the_page_writes

    return as_the_page_writes(code, "E*", cells_of(["E*" if cell == "E" else cell for cell in written], code),
                              window_cell)


def cells_of(layout, code):
    """The cells of ``layout`` ("<id>=<text>" each; the export cell ``code``: "E*" under the id
    it was written in, "E" under a new one)."""
    return [(cell, code) if cell in ("E", "E*") else tuple(cell.split("=", 1)) for cell in layout]


def export_cell_id(layout):
    return "E*" if "E*" in layout else "E"


def renamed(layout, **changed):
    """``layout`` opened again with new ids (each id with a 2 after it), texts ``changed`` by id."""
    return [cell if cell == "E" else f"{cell.split('=')[0]}2={changed.get(cell.split('=')[0], cell.split('=', 1)[1])}"
            for cell in layout]


EXPORT = "# zandoro export 0a0a0a0a0a of it\ndf"
PLUS_100, PLUS_1000 = "df['a'] = df['a'] + 100", "df['a'] = df['a'] + 1000"
THREE = ["L=load", "A=df", f"P={PLUS_100}", "B=df", f"Q={PLUS_1000}", "C=df", "E"]
MOVED = ["L2=load", f"P2={PLUS_100}", "B2=df", f"Q2={PLUS_1000}", "A2=df", "C2=df", "E"]
# `L A X B X C X` (X: +100), the export cells at the end, written by the windows of B and C
ALTERNATING = ["L=load", "A=df", f"X1={PLUS_100}", "B=df", f"X2={PLUS_100}", "C=df", f"X3={PLUS_100}", "E"]
# the same with A dragged to the end, above the export cells, or below them
A_TO_THE_END = ["L2=load", f"X12={PLUS_100}", "B2=df", f"X22={PLUS_100}", "C2=df", f"X32={PLUS_100}", "A2=df", "E"]
A_BELOW = [*A_TO_THE_END[:6], "E", "A2=df"]
# `import; L A X B X`, then A deleted and a `df` cell D put after the last X
DELETED_INSERTED = (["I=import numpy as np", "L=load", "A=df", f"X1={PLUS_100}", "B=df", f"X2={PLUS_100}", "E"],
                    ["I2=import numpy as np", "L2=load", f"X12={PLUS_100}", "B2=df", f"X22={PLUS_100}", "D2=df", "E"])
# the cells as the page writes them when steps are made bottom-up: `Z L A X B X C E_C E_B E_A X`
# (E is E_B), then A dragged to just above E_C
BOTTOM_UP = (["Z=z = 0", "L=load", "A=df", f"X1={PLUS_100}", "B=df", f"X2={PLUS_100}", "C=df", f"EC={EXPORT}", "E",
              f"EA={EXPORT}", f"X3={PLUS_100}"],
             ["Z2=z = 0", "L2=load", f"X12={PLUS_100}", "B2=df", f"X22={PLUS_100}", "C2=df", "A2=df", f"EC2={EXPORT}",
              "E", f"EA2={EXPORT}", f"X32={PLUS_100}"])
# (the notebook's cells now, E among them: the export cell, whose window's frame the cell
# written first showed, as the page wrote it in the second layout, or as the code given)
# -> the cell the page names.
ORIGINS = {
    "by its key": (["L=load", "A=df", "C=df", "E", "Z=df"], origin_code("C", ["L=load", "C=df", "E"]), "C"),
    # the window's cell moved below the export cell: it has not run when the export cell
    # runs, and no other cell with its text stands for it
    "by its key, below": (["L=load", "P=x = 1", "B=df", "E", "C=df"], origin_code("C", ["L=load", "C=df", "E"]), "C"),
    "by its place, the ids new": (renamed(THREE), origin_code("B", THREE), "B2"),
    # the same in the notebook the page wrote it in: the cell was deleted
    "the second of three deleted, another in its place": (
        ["L=load", "A=df", f"P={PLUS_100}", "D=df", f"Q={PLUS_1000}", "C=df", "E*"], origin_code("B", THREE), None),
    # a loading cell changed looks the same as one deleted and another put there
    "the loading changed": (renamed(THREE, L="load 6 rows"), origin_code("C", THREE), None),
    "by its place, blank cells and export cells at the top": (
        [f"E0={EXPORT}", "X=  ", "L2=load", "Y=", "C2=df", "P2=x = 1", "E"],
        origin_code("C", ["L=load", "C=df", "P=x = 1", "E"]), "C2"),
    "an export cell put above it": (["L2=load", f"E0={EXPORT}", "C2=df", "P2=x = 1", "E"],
                                    origin_code("C", ["L=load", "C=df", "P=x = 1", "E"]), None),
    "by its place, an export cell and a blank cell between": (
        renamed(["L=load", "A=df", f"E0={EXPORT}", "X=  ", "C=df", "E"]),
        origin_code("C", ["L=load", "A=df", f"E0={EXPORT}", "X=  ", "C=df", "E"]), "C2"),
    "by its place, written bottom-up, nothing moved": (renamed(BOTTOM_UP[0]), origin_code("B", BOTTOM_UP[0]), "B2"),
    "an export cell between taken away": (["L2=load", "A2=df", "C2=df", "E"],
                                          origin_code("C", ["L=load", "A=df", f"E0={EXPORT}", "C=df", "E"]), None),
    "cells with its text added": (["C2=df", "Q2=df", "E"], origin_code("C", ["C=df", "E"]), None),
    # `L; A df; B ...`: A (written as C) dragged below E, and a `df` cell put above E
    "moved below, another in its place": (["L2=load", "P2=x = 1", "B2=df", "E", "A2=df"],
                                          origin_code("C", ["L=load", "C=df", "E"]), None),
    # `L; A df; +100; B df; +1000; C df` with the export cells of A, B and C at the end,
    # then A dragged below +1000: none checks
    "the first of three, moved": (MOVED, origin_code("A", THREE), None),
    "the second of three, moved": (MOVED, origin_code("B", THREE), None),
    "the third of three, one moved": (MOVED, origin_code("C", THREE), None),
    # A deleted and another `df` cell D inserted below +1000: there are three again
    "the first of three, deleted, another inserted": (
        ["L2=load", f"P2={PLUS_100}", "B2=df", f"Q2={PLUS_1000}", "D2=df", "C2=df", "E"], origin_code("A", THREE),
        None),
    "the second of three, A dragged to the end": (A_TO_THE_END, origin_code("B", ALTERNATING), None),
    "the third of three, A dragged to the end": (A_TO_THE_END, origin_code("C", ALTERNATING), None),
    "the second of three, A dragged below": (A_BELOW, origin_code("B", ALTERNATING), None),
    "the third of three, B dragged to the end": (
        ["L2=load", "A2=df", f"X12={PLUS_100}", f"X22={PLUS_100}", "C2=df", f"X32={PLUS_100}", "B2=df", "E"],
        origin_code("C", ALTERNATING), None),
    "the second of two, the first deleted, one inserted": (DELETED_INSERTED[1], origin_code("B", DELETED_INSERTED[0]),
                                                           None),
    "the second of three, written bottom-up, A dragged": (BOTTOM_UP[1], origin_code("B", BOTTOM_UP[0]), None),
    "the window's cell had other text": (["C2=df.head()", "Q2=df", "E"],
                                         origin_code("C", ["C=df.head()", "Q=df", "E"]), None),
    "no place recorded": (["C2= df ", "E"], origin_code("C"), None),
    # as an earlier version wrote them: no check, or one of the cells back to the `df` cell
    # before it (or the top) alone
    **{f"a place with an earlier version's check {check!r}": (
        ["L2=load", "C2=df", "E"], origin_code("C").replace(f"~{DF}]", f"~{DF}#1/1{check}]"), None)
       for check in ["", ">1", ">0:0123456789"]},
    "not a display's origin": (["C2=df", "E"],
                               "# zandoro export 0123456789 [e:abcdef0123@abcdef0123~abcdef0123] of the window above: "
                               "each run gives the window's frame, made from df as the window got it\ndf", "undefined"),
    "a plain cell": (["C2=df", "E"], "df", "undefined"),
}

# Notebooks in which the page writes an export cell: (its cells, the export cell's index,
# the window's cell's index); the first line the kernel sends names the cell C.
STAMPS = [(["L=load", "C=df", "E=", "Z=df"], 2, 1),
          (["A=  df\n", "L=load", "C=df", "P=df['a'] = df['a'] + 100", "Q=df", "X=", "E0=# zandoro export 0a0a0a0a0a",
            "M=x = '\u3000'", "E="], 8, 2),
          (["E0=# zandoro export 0a0a0a0a0a", "X= ", "L=load", "N=x = 1", "C=df", "Y=\n",
            "E1=# zandoro export 1b1b1b1b1b", "E="], 7, 4),
          (["C=df.head()", "Q=df", "E="], 2, 0)]


def test_the_page_makes_the_kernels_keys_and_finds_the_cell_an_export_cells_frame_came_from():
    from exportcell_support import UNSAID, as_the_page_writes, page_origin

    cases = [[cells_of(layout, code), export_cell_id(layout), code] for layout, code, _expected in ORIGINS.values()]
    stamps = []
    for layout, index, window in STAMPS:
        cells = [tuple(cell.split("=", 1)) for cell in layout]
        stamps.append([display_marker("0123456789", "C"), cells[index][0], cells, index, window])
    got = run_driver(KEYS_DRIVER, "src/cellkeys.ts", [KEY_TEXTS, cases, stamps], "the kernel's keys made by the page")
    assert got["keys"] == [[origins.cell_key(text), origins.text_key(text)] for text in KEY_TEXTS]
    assert dict(zip(ORIGINS, got["origins"])) == {name: case[2] for name, case in ORIGINS.items()}
    # The kernel's tests write and read the page's records as the page does.
    assert [page_origin(*case) for case in cases] == [UNSAID if found == "undefined" else found
                                                      for found in got["origins"]]
    assert got["stamps"] == [as_the_page_writes(line, cell_id, cells, cells[window][0])
                             for line, cell_id, cells, _index, window in stamps]


# A notebook page's kernel connection: run requests of cells (by index), cells deleted,
# inserted, the notebook read again with new ids.  Prints each request's metadata.
REQUESTS_DRIVER = f"""
const {{ load }} = require({json.dumps(str(Path(__file__).with_name("frontend_sources.js")))})(process.argv[1]);
const page = load(process.argv[2]);
const [first, actions] = JSON.parse(process.argv[3]);
const cell = ([id, source]) => ({{ id, cell_type: 'code', getSource: () => source }});
let cells = first.map(cell);
const sent = [];
const kernel = {{
  requestExecute: (content, dispose, metadata) => {{ sent.push(metadata ?? null); return {{}}; }},
  info: Promise.resolve({{ language_info: {{ name: 'python' }} }}),
}};
page.nameNotebookOn(kernel, () => 'work/a.ipynb', () => cells, 'page-1');
for (const [action, what, deleted] of actions) {{
  const jupyterlab = deleted === undefined ? {{}} : {{ deletedCells: deleted }};
  if (action === 'run')
    kernel.requestExecute({{ code: cells[what].getSource() }}, false, {{ cellId: cells[what].id, ...jupyterlab }});
  else if (action === 'cells') cells = what.map(cell);
}}
process.stdout.write(JSON.stringify(sent));
"""


def test_a_page_lists_its_cells_when_it_starts_and_when_cells_it_listed_went_and_names_an_export_cells_origin():
    e = origin_code("C", ["L=load", "C=df", "E"])
    first = [("L", "load"), ("C", "df"), ("E", e)]
    actions = [("run", 0), ("run", 1), ("cells", [*first, ("N", "x = 1")]), ("run", 2, ["N"]),
               ("cells", [("L", "load"), ("E", e)]), ("run", 1, ["C", "N"]),
               ("cells", [("L2", "load"), ("C2", "df"), ("E2", e)]), ("run", 2, [])]
    sent = run_driver(REQUESTS_DRIVER, "src/notebookname.ts", [first, actions], "what a page says of its cells")
    assert all(metadata["zandoroNotebook"] == "work/a.ipynb" and metadata["zandoroPage"] == "page-1"
               for metadata in sent)
    assert [metadata.get("zandoroCells") for metadata in sent] == [
        ["L", "C", "E"], None, None, ["L", "E"], ["L2", "C2", "E2"]]
    # The export cell's run names the cell its window's frame came from: by its key; gone;
    # by its place among the cells with its text, the ids new.
    assert [metadata.get("zandoroOrigin", "unsaid") for metadata in sent] == ["unsaid", "unsaid", "C", None, "C2"]
    assert [metadata["cellId"] for metadata in sent] == ["L", "C", "E", "E", "E2"]
    # A cell JupyterLab names as deleted that is back in the notebook (the deletion undone)
    # is not told as deleted.
    assert [metadata.get("deletedCells") for metadata in sent] == [None, None, [], ["C", "N"], []]


@pytest.fixture(scope="module")
def played():
    stories = {name: actions for name, (actions, _expected) in PLACEMENTS.items()}
    stories["places"] = PLACES
    stories["marks"] = MARKS
    stories.update({f"reload: {name}": reload_story(between, reloads)
                    for name, (between, reloads, _taken_by) in RELOADS.items()})
    return play(stories)


# Browser pages, each in a tab (a session storage of its own, which a duplicated tab
# copies), loaded, left and loaded again.  Prints each page's name as it takes it.
PAGES_DRIVER = f"""
const {{ load }} = require({json.dumps(str(Path(__file__).with_name("frontend_sources.js")))})(process.argv[1]);
const page = load(process.argv[2]);
const actions = JSON.parse(process.argv[3]);
const tabs = new Map();
const shown = new Map();
const names = [];
const storage = (items, broken) => ({{
  getItem: key => {{ if (broken) throw new Error('storage turned off'); return items.get(key) ?? null; }},
  setItem: (key, value) => {{ if (broken) throw new Error('storage turned off'); items.set(key, value); }},
  removeItem: key => {{ if (broken) throw new Error('storage turned off'); items.delete(key); }},
}});
const open = tab => {{
  const listeners = {{}};
  const scope = {{
    sessionStorage: storage(tabs.get(tab).items, tabs.get(tab).broken),
    addEventListener: (type, listener) => (listeners[type] ??= []).push(listener),
  }};
  shown.set(tab, listeners);
  names.push([tab, page.pageName(scope)]);
}};
const fire = (tab, type, event) => (shown.get(tab)[type] ?? []).forEach(listener => listener(event));
for (const [action, tab, from] of actions) {{
  if (action === 'open') {{ tabs.set(tab, {{ items: new Map(), broken: from === 'broken' }}); open(tab); }}
  else if (action === 'duplicate') {{ tabs.set(tab, {{ items: new Map(tabs.get(from).items) }}); open(tab); }}
  else if (action === 'reload') {{ fire(tab, 'pagehide', {{ persisted: false }}); open(tab); }}
  else if (action === 'cached') {{ fire(tab, 'pagehide', {{ persisted: true }}); fire(tab, 'pageshow', {{ persisted: true }}); }}
}}
names.push(['without a window', page.pageName(undefined)]);
process.stdout.write(JSON.stringify(names));
"""


def test_a_page_keeps_its_name_when_loaded_again_and_no_other_tab_has_it():
    # A reload keeps the page's name (its new connection replaces the earlier one for the
    # kernel); another tab, a tab duplicated from it (whose storage is a copy) and a page
    # whose storage is turned off have names of their own; a page shown again from the
    # browser's cache leaves no name behind for a duplicate.
    actions = [["open", "A"], ["open", "B"], ["reload", "A"], ["duplicate", "C", "A"], ["reload", "A"],
               ["cached", "B"], ["duplicate", "D", "B"], ["open", "E", "broken"], ["reload", "E"]]
    names = run_driver(PAGES_DRIVER, "src/notebookname.ts", actions, "the names of browser pages")
    taken = {}
    for tab, name in names:
        taken.setdefault(tab, []).append(name)
    assert taken["A"][0] == taken["A"][1] == taken["A"][2]
    firsts = [taken[tab][0] for tab in ("A", "B", "C", "D", "E")] + taken["E"][1:] + taken["without a window"]
    assert len(set(firsts)) == len(firsts) and all(len(name) == 32 for name in firsts)


# Browser pages that go and come back, each a fresh load of the page's code in a tab whose
# session storage stays: the kernel connections of its notebooks (Python, R, one disposed)
# and the requests each sends, (the page's name, what the request says) each.
GOING_DRIVER = f"""
const sources = require({json.dumps(str(Path(__file__).with_name("frontend_sources.js")))});
const fresh = () => sources(process.argv[1]).load(process.argv[2]);
const actions = JSON.parse(process.argv[3]);
const tabs = new Map();
const sent = [];
const settle = () => new Promise(resolve => setTimeout(resolve, 0));
const connection = (name, language) => {{
  const kernel = {{
    isDisposed: false,
    info: Promise.resolve({{ language_info: {{ name: language }} }}),
    requestExecute: (content, dispose, metadata) => {{
      sent.push([name, content.code, content.silent === true, metadata ?? null]);
      return {{ done: Promise.resolve() }};
    }},
  }};
  return kernel;
}};
const open = (tab, kernels) => {{
  const code = fresh();
  const listeners = {{}};
  const scope = {{
    sessionStorage: tabs.get(tab).storage,
    addEventListener: (type, listener) => (listeners[type] ??= []).push(listener),
  }};
  const page = code.pageName(scope);
  code.sayWhenThePageGoes(scope);
  for (const [name, language] of kernels) {{
    const kernel = connection(`${{tab}}:${{name}}`, language);
    tabs.get(tab).kernels.set(name, kernel);
    code.nameNotebookOn(kernel, () => 'work/' + name + '.ipynb', () => [], page);
  }}
  tabs.get(tab).listeners = listeners;
}};
const fire = (tab, type, persisted) => (tabs.get(tab).listeners[type] ?? []).forEach(listener => listener({{ persisted }}));
(async () => {{
  for (const [action, tab, what] of actions) {{
    if (action === 'open') {{
      const items = new Map();
      tabs.set(tab, {{ kernels: new Map(), storage: {{
        getItem: key => items.get(key) ?? null, setItem: (key, value) => items.set(key, value),
        removeItem: key => items.delete(key) }} }});
      open(tab, what);
    }}
    else if (action === 'load again') open(tab, what);
    else if (action === 'hide') fire(tab, 'pagehide', what);
    else if (action === 'show') fire(tab, 'pageshow', what);
    else if (action === 'dispose') tabs.get(tab).kernels.get(what).isDisposed = true;
    else if (action === 'run') tabs.get(tab).kernels.get(what).requestExecute({{ code: 'x = 1' }}, false, {{ cellId: 'x' }});
    await settle();
    sent.push(['after', action, tab]);
  }}
  process.stdout.write(JSON.stringify(sent));
}})();
"""


def test_a_page_tells_its_kernels_when_it_goes_and_names_itself_again_when_it_comes_back():
    # Tab A has notebooks on a Python kernel (two), an R kernel; one Python notebook is
    # closed.  Leaving (pagehide) each live Python connection says the page goes, in a
    # silent request naming its notebook and page; loaded again, the page (the same name)
    # names itself at once on each Python connection.  Tab B goes into the browser's cache
    # and comes back: it says it goes, then names itself again.  A page that was not loaded
    # again says nothing when it starts.
    python = [["a", "python"], ["b", "python"], ["r", "R"]]
    actions = [["open", "A", python], ["run", "A", "a"], ["dispose", "A", "b"], ["hide", "A", False],
               ["load again", "A", [["a", "python"], ["r", "R"]]], ["open", "B", [["c", "python"]]],
               ["hide", "B", True], ["show", "B", True]]
    sent = run_driver(GOING_DRIVER, "src/notebookname.ts", actions, "what a page tells its kernels as it goes")
    steps, step = [], []
    for entry in sent:
        if entry[0] == "after":
            steps.append((entry[1], entry[2], step))
            step = []
        else:
            step.append(entry)
    said = {(action, tab): [(kernel, code, silent, {key: value for key, value in metadata.items()
                                                    if key in ("zandoroPageGone", "zandoroNotebook")})
                            for kernel, code, silent, metadata in requests]
            for action, tab, requests in steps}
    pages = {(action, tab): {metadata.get("zandoroPage") for *_rest, metadata in requests}
             for action, tab, requests in steps}
    assert said[("open", "A")] == [] and said[("open", "B")] == []
    assert said[("run", "A")] == [("A:a", "x = 1", False, {"zandoroNotebook": "work/a.ipynb"})]
    assert said[("hide", "A")] == [("A:a", "pass", True, {"zandoroPageGone": True, "zandoroNotebook": "work/a.ipynb"})]
    assert said[("load again", "A")] == [("A:a", "pass", True, {"zandoroNotebook": "work/a.ipynb"})]
    assert pages[("hide", "A")] == pages[("load again", "A")] == pages[("run", "A")] and None not in pages[("run", "A")]
    assert said[("hide", "B")] == [("B:c", "pass", True, {"zandoroPageGone": True, "zandoroNotebook": "work/c.ipynb"})]
    assert said[("show", "B")] == [("B:c", "pass", True, {"zandoroNotebook": "work/c.ipynb"})]
    assert pages[("hide", "B")] == pages[("show", "B")] != pages[("hide", "A")]
