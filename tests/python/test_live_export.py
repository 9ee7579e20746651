"""Where a window's code goes in the notebook: the rules of the browser's live code
export (frontend/src/liveexport.ts), played in Node against a stand-in notebook
(tests/python/live_export.js) with the TypeScript of the front-end build.

A cell is written down here as ``"<cell>"`` for a cell of the test's own, ``"+"``
for one the export inserted, followed by ``" = <export id>:<first code line>"`` for a
live export cell (the window's own, written into on its next export) or
``" ~ <export id>:<first code line>"`` for a cell that carries a marker line but is
no window's live cell any more (edited, or a copy)."""

import json
import shutil
import subprocess
from pathlib import Path

import pytest

from frontend_node import FRONTEND, find_typescript, unavailable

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
        return f"{label} {'=' if live else '~'} {first.split()[3]}:{body.splitlines()[0]}"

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
        assert len(loads) == 2 and loads[0] == after[1] and f"{W} " in loads[0]["source"]
        assert "a.csv" in loads[0]["source"] and loads[1]["source"].endswith(last) and after[-2] == loads[1]
    assert after[-1]["id"] == "X"


@pytest.fixture(scope="module")
def played():
    stories = {name: actions for name, (actions, _expected) in PLACEMENTS.items()}
    stories["marks"] = MARKS
    stories.update({f"reload: {name}": reload_story(between, reloads)
                    for name, (between, reloads, _taken_by) in RELOADS.items()})
    return play(stories)
