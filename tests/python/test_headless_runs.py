"""Notebooks run headless -- nbclient, the library nbconvert and papermill run them
with -- never wait for a cell the kernel has finished.

The client keeps a stand-in of every Output widget: an output the kernel captures into
one (``with out: display(...)``, which names the running request as the widget's message
id) is copied into the stand-in, and the stand-in's new state is sent to the kernel on
the shell channel, the one the client is waiting on for the cell's reply.  That send is
a blocking send on the waiting socket: a reply that came in just before it is taken in
by the send, and the client is not told of it until its cell timeout (the cell then goes
on as if nothing happened), or never when it has none (papermill's default).  A
displayed frame's static table is therefore the Output widget's own state from its first
message, and a run of a notebook of windows makes the client send nothing but its cells.
"""

import json
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import headless_support
from exportcell_support import START, saved, three_windows
from exportcell_support import kernel  # noqa: F401 - a fixture

pytest.importorskip("nbclient")

LOAD = START.replace("import pandas as pd", "import pandas as pd\nimport zandoro as zdo")
DISPLAYS = ["A", "B", "C", "e1", "e2", "e3"]
WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"
# A client told of a reply at once takes it in within a fraction of a second, also on a
# busy machine; one that waited for its timeout (60 s here) waited most of it.
WAITED_AT_MOST = 10.0


@pytest.fixture
def notebook(kernel, tmp_path, monkeypatch):
    """The three-window notebook, made in a session and saved: a load cell, `df` shown in
    A, B and C with a change between each two, and each window's export cell below them
    as the page wrote it (six displayed frames in all)."""
    cells = three_windows(kernel, load=LOAD)
    monkeypatch.setenv("JUPYTER_PATH", headless_support.kernel_spec(tmp_path / "jupyter"))
    saved(tmp_path / "three_windows.ipynb", cells)
    return tmp_path / "three_windows.ipynb", [cell_id for cell_id, _code in cells]


def test_a_headless_run_of_windows_sends_the_kernel_nothing_but_its_cells_and_keeps_each_static_table(notebook):
    path, cell_ids = notebook
    ran, cells = headless_support.run(path, timeout=60)

    assert [(cell["id"], cell["sent"]) for cell in cells] == [(cell_id, ["execute_request"]) for cell_id in cell_ids]
    # Each export cell found its window's frame: none printed a notice.
    assert not [(cell.id, output.text) for cell in ran.cells for output in cell.outputs if "text" in output]
    # The saved notebook's widget state still holds each display's static table, as the
    # page and a reader of the file show it before the window is there.
    models = {model_id: model["state"]
              for model_id, model in ran.metadata.widgets["application/vnd.jupyter.widget-state+json"]["state"].items()}

    def children(model_id):
        return [child.removeprefix("IPY_MODEL_") for child in models[model_id]["children"]]

    tables = {}
    for cell in ran.cells:
        for output in cell.outputs:
            if WIDGET_VIEW in output.get("data", {}):
                _row, df_outlet = children(output.data[WIDGET_VIEW]["model_id"])
                static_html = models[children(df_outlet)[0]]
                assert static_html["_model_name"] == "OutputModel" and not static_html["msg_id"]
                (table,) = static_html["outputs"]
                assert table["output_type"] == "display_data"
                assert table["data"] == {form: output.data[form] for form in ("text/plain", "text/html")}
                tables[cell.id] = table["data"]["text/plain"]
    assert list(tables) == DISPLAYS
    assert tables["A"].split("\n")[1].split() == ["0", "1", "v"]  # the frame as loaded
    assert tables["C"].split("\n")[1].split() == ["0", "1101", "v"]  # after both changes


def test_the_notebook_run_headless_many_times_at_once_never_waits_for_a_reply_the_kernel_sent(notebook):
    path, cell_ids = notebook

    # Three clients at once, three runs each, one after another: the machine is busy, the
    # windows build in the background while the cells below run.
    def runs(_):
        done = subprocess.run([sys.executable, headless_support.__file__, str(path), "3"],
                              capture_output=True, text=True, cwd=path.parent, check=False)
        assert done.returncode == 0, done.stderr[-3000:]
        return [json.loads(line) for line in done.stdout.splitlines()]

    with ThreadPoolExecutor(3) as pool:
        ran = [run for client in pool.map(runs, range(3)) for run in client]

    assert len(ran) == 9
    for cells in ran:
        assert [cell["id"] for cell in cells] == cell_ids
        assert all(cell["sent"] == ["execute_request"] for cell in cells), cells
        waited = {cell["id"]: cell["waited"] for cell in cells if cell["waited"] > WAITED_AT_MOST}
        assert not waited, f"the client took these cells' replies in this many seconds after they came: {waited}"
