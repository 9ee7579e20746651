"""The notebook integration in JupyterLab: `import zandoro as zdo`, a displayed frame
with its toggle row between the static table and the interactive window, the saved
notebook that keeps the static table, and the start view that reads a CSV file.
Restart & Run All (in JupyterLab and Notebook 7) replays a notebook: the cell below a
window gives the frame of its steps, and the window starts from the frame as it was
displayed; a step in the new window goes into a cell of its own, the earlier window's
cell is kept, and each cell replays its own steps on the frame as displayed."""

import json
import re
import uuid

import pandas as pd
import pytest
from playwright.sync_api import expect

from conftest import Notebook
from test_wrangler_in_browser import (
    NO_WIND, RAINY, START, SUNNY, WEATHER, DisplayedWindow, cells_of, code_with, replay, run_fresh, wait_for_cell)
from view_helpers import expect_no_error_output
from waiting import eventually, wait_for

LOADING = "zandoro is loading ..."
STATIC_TABLE = "table.dataframe"
# The interactive window: the tab section of the frame, whose main window tells
# the frame's name and size in its status line.
MAIN_WINDOW = ".zandoro-tab-section"
STATUS = ".zandoro-wrangler-status"


# The window is built on a timer thread right after the display; a slower build
# leaves the loading state on screen long enough to be seen.
DISPLAY_WITH_SLOW_BUILD = """\
import threading
import pandas as pd
import zandoro as zdo
import zandoro.wrangler as main_window

# The window is built once the test has seen the loading phase and sets this.
go_on = threading.Event()
build = main_window.create_ui_for_shellshow
def slow_build(df, symbols, df_name):
    go_on.wait(120)
    return build(df, symbols=symbols, df_name=df_name)
main_window.create_ui_for_shellshow = slow_build

zdo.config.SHOW_ZANDORO_UI = False
df = pd.DataFrame({"city": ["Oslo", "<b>Rome</b>", "Lima"], "size": [1.5, 2.25, 3.0]})
df
"""


def test_the_static_table_turns_into_the_toggle_row_and_the_window_and_back(notebook):
    cell = notebook.run_cell(DISPLAY_WITH_SLOW_BUILD)
    output = cell.locator(".jp-OutputArea-output")
    table = output.locator(STATIC_TABLE)
    window = output.locator(MAIN_WINDOW)

    # First the static table under the loading text, then the button that opens the window.
    expect(table).to_be_visible()
    expect(table).to_contain_text("<b>Rome</b>")
    expect(output.get_by_text(LOADING).first).to_be_visible()  # the header; the window area holds one too
    notebook.run_cell("go_on.set()")
    show_ui = output.locator("button.zandoro-show-ui-button")
    expect(show_ui).to_have_text("Show zandoro UI", timeout=30_000)
    expect(output.get_by_text(LOADING)).to_have_count(0)
    expect(table).to_be_visible()
    expect(window).to_be_hidden()

    show_ui.click()
    expect(window).to_be_visible()
    expect(window.locator(STATUS)).to_contain_text("df · 3 rows × 2 columns")
    expect(table).to_be_hidden()
    show_static = output.locator("button.zandoro-button-secondary-outline")
    expect(show_static).to_have_text("Show static HTML")
    assert notebook.kernel_value("zdo.config.SHOW_ZANDORO_UI") == "True"

    show_static.click()
    expect(table).to_be_visible()
    expect(window).to_be_hidden()
    expect(show_ui).to_be_visible()
    assert notebook.kernel_value("zdo.config.SHOW_ZANDORO_UI") == "False"

    # The choice holds for the next frame: it opens on the static table.
    again = notebook.run_cell("df.head(2)")
    expect(again.locator(STATIC_TABLE)).to_be_visible()
    expect(again.locator("button.zandoro-show-ui-button")).to_be_visible(timeout=30_000)
    notebook.assert_no_widget_errors()


def test_a_saved_notebook_keeps_the_static_table(notebook):
    marker = f"city-{uuid.uuid4().hex[:8]}"
    cell = notebook.run_cell(
        "import pandas as pd\nimport zandoro as zdo\n"
        f"pd.DataFrame({{'city': ['{marker}', 'Lima']}})")
    expect(cell.locator(".jp-OutputArea-output").locator(STATIC_TABLE)).to_have_count(1)
    notebook.command("docmanager:save")

    def saved_output():
        try:
            saved = json.loads(notebook.path.read_text())
        except json.JSONDecodeError:  # caught while being written
            return None
        outputs = saved["cells"][0].get("outputs", [])
        return outputs[-1]["data"] if outputs and "data" in outputs[-1] else None

    data = wait_for(saved_output, lambda data: data is not None, what="the notebook saved with the output")
    assert marker in "".join(data["text/html"]) and "<table" in "".join(data["text/html"])
    assert marker in "".join(data["text/plain"])
    assert set(data["application/vnd.jupyter.widget-view+json"]) == {"model_id"}
    notebook.assert_no_widget_errors()


def test_a_window_that_cannot_be_built_says_so_in_its_place(notebook):
    cell = notebook.run_cell(
        "import pandas as pd\nimport zandoro as zdo\nimport zandoro.wrangler as main_window\n"
        "def broken(df, symbols, df_name):\n    raise ValueError('no <window> today')\n"
        "main_window.create_ui_for_shellshow = broken\n"
        "zdo.config.SHOW_ZANDORO_UI = True\n"
        "pd.DataFrame({'a': [1]})")
    output = cell.locator(".jp-OutputArea-output")
    message = notebook.widget(cell, ".zandoro-load-error")
    expect(message).to_contain_text("ValueError: no <window> today")
    expect(output.get_by_text(LOADING)).to_have_count(0)
    expect(output.locator(STATIC_TABLE)).to_be_hidden()
    assert "no <window> today" in notebook.output_text(notebook.run_cell(
        "from zandoro.setup.journaler import print_log_contents\nprint_log_contents()"))
    notebook.assert_no_widget_errors()


def test_the_start_view_reads_a_csv_file_into_the_window(notebook, jupyter):
    csv = jupyter.root / f"e2e-sales-{uuid.uuid4().hex[:8]}.csv"
    csv.write_text("region;amount\nnorth;10\nsouth;20\n")
    cell = notebook.run_cell("import zandoro as zdo\nzdo")
    read_csv = notebook.widget(cell, "button.zandoro-button-primary")
    expect(read_csv).to_have_text("Read CSV file")
    expect(notebook.widget(cell, ".zandoro-ui")).to_contain_text("zandoro version ")

    read_csv.click()
    modal = notebook.widget(cell, ".zandoro-window.zandoro-active-window")
    expect(modal.locator("h4")).to_have_text("Read CSV")
    expect(read_csv).to_be_hidden()
    modal.locator(".zandoro-csv-path-cypress-id input, input.zandoro-csv-path-cypress-id").first.fill(csv.name)
    modal.locator(".zandoro-csv-separator-cypress-id input, input.zandoro-csv-separator-cypress-id").first.fill(";")
    name = modal.locator(".zandoro-csv-df-name-cypress-id input, input.zandoro-csv-df-name-cypress-id").first
    name.fill("sales")
    modal.locator("button.zandoro-csv-open-cypress-id").click()

    window = notebook.widget(cell, MAIN_WINDOW)
    expect(window).to_contain_text("Read CSV")  # the reader's tab, beside the main window's
    expect(window.locator(STATUS)).to_contain_text("sales · 2 rows × 2 columns")
    expect(modal).to_have_count(0)
    eventually(lambda: notebook.kernel_value("sales.shape"), "(2, 2)")
    assert notebook.kernel_value("list(sales.columns)") == "['region', 'amount']"
    notebook.assert_no_widget_errors()


def test_running_the_cell_again_frees_the_window_it_showed(open_notebook):
    # The notebook sends the cell's id with every run: when the cell that displayed a
    # frame runs again, its output and the window in it are gone, and the kernel
    # closes that window's widgets (their models in the page go with them).
    notebook = open_notebook([
        "import pandas as pd\nimport zandoro as zdo\nfrom zandoro.helper import closing\n"
        "df = pd.DataFrame({'city': ['Oslo', 'Rome', 'Lima'], 'size': [1.5, 2.25, 3.0]})",
        "df",
        "'the last cell'",
    ])
    notebook.wait_for_kernel()
    shown = notebook.cells.nth(1)
    prompt = shown.locator(".jp-InputArea-prompt")
    counts, before = [], prompt.inner_text()
    for _ in range(3):
        notebook.command("notebook:run-all-cells")
        # The cell ran again: its count changed and is a number, not the running mark.
        expect(prompt).not_to_have_text(before, timeout=60_000)
        expect(prompt).to_have_text(re.compile(r"\[\d+\]"), timeout=60_000)
        before = prompt.inner_text()
        window = shown.locator(".jp-OutputArea-output").locator(MAIN_WINDOW)
        expect(shown.locator("button.zandoro-button-secondary-outline")).to_be_visible(timeout=30_000)
        expect(window.locator(STATUS)).to_contain_text("df · 3 rows × 2 columns")
        counts.append(int(notebook.kernel_value("closing.widget_count()")))
    assert counts[0] == counts[1] == counts[2] and counts[0] > 0
    # The window shown now is whole and works.
    window.locator(".zandoro-wrangler-exploration").click()
    expect(window.locator(".zandoro-tab-bar")).to_contain_text("Exploration")
    notebook.assert_no_widget_errors()


# ---------------------------------------------------------------- Restart & Run All


def restart_and_run_all(notebook):
    """Restart & Run All, as from the Kernel menu; waits until every code cell has run.
    (The outputs and counts are cleared first, so the wait sees the new run.)"""
    notebook.command("notebook:clear-all-cell-outputs")
    code = notebook.panel.locator(".jp-CodeCell .jp-InputArea-prompt")
    for i in range(code.count()):
        expect(code.nth(i)).not_to_have_text(re.compile(r"\[\d+\]"))
    # The command ends once its dialog is answered: it is started, not awaited.
    notebook.page.evaluate("() => { window.jupyterapp.commands.execute('notebook:restart-run-all'); }")
    notebook.page.locator(".jp-Dialog .jp-mod-accept").click()
    sources = notebook.page.evaluate(
        "() => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells"
        ".filter((c) => c.cell_type === 'code').map((c) => c.getSource())")
    for i, source in enumerate(sources):
        if source.strip():  # an empty cell is not sent to the kernel
            expect(code.nth(i)).to_have_text(re.compile(r"\[\d+\]"), timeout=Notebook.RUN_TIMEOUT)


def export_cell_body(notebook, index, containing=""):
    """The code of the export cell ``index``, once written (and holding ``containing``,
    the code of the last step: the cell is written a moment after the window shows the
    step): the text under its marker line."""
    notebook.page.wait_for_function(
        """([index, containing]) => {
            const cell = window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells[index];
            return !!cell && (cell.getMetadata('zandoro') ?? {}).live_code_export === true
                && cell.getSource().startsWith('# zandoro export ') && cell.getSource().includes('\\n')
                && cell.getSource().includes(containing);
        }""", arg=[index, containing])
    return notebook.page.evaluate(
        "i => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells[i].getSource()",
        index).split("\n", 1)[1]


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_restart_and_run_all_replays_a_frame_read_by_the_start_view(notebook, jupyter):
    csv = jupyter.root / f"e2e-riots-{uuid.uuid4().hex[:8]}.csv"
    csv.write_text("area;status;victims\nsouth;arson;2\nwest;looting;0\nsouth;arson;5\neast;assault;1\n")
    cell = notebook.run_cell("import zandoro as zdo\nzdo")
    notebook.widget(cell, "button.zandoro-button-primary").click()
    modal = notebook.widget(cell, ".zandoro-window.zandoro-active-window")
    modal.locator(".zandoro-csv-path-cypress-id input, input.zandoro-csv-path-cypress-id").first.fill(csv.name)
    modal.locator(".zandoro-csv-separator-cypress-id input, input.zandoro-csv-separator-cypress-id").first.fill(";")
    modal.locator(".zandoro-csv-df-name-cypress-id input, input.zandoro-csv-df-name-cypress-id").first.fill("riots")
    modal.locator("button.zandoro-csv-open-cypress-id").click()

    window = DisplayedWindow(notebook, cell, 0)
    expect(window.status).to_contain_text("riots · 4 rows × 3 columns")
    window.find_and_replace("status", "arson", "fire")
    window.drop_column("victims")
    expect(window.history).to_contain_text("Drop columns")
    code = export_cell_body(notebook, 1, containing="victims")
    assert code.startswith(f"import pandas as pd\nriots = pd.read_csv({csv.name!r}, sep=';')\n")
    expected = {"area": ["south", "west", "south", "east"], "status": ["fire", "looting", "fire", "assault"]}
    eventually(lambda: window.kernel_json("riots.to_dict('list')"), expected)

    restart_and_run_all(notebook)
    expect_no_error_output(notebook.cells.nth(1))
    assert window.kernel_json("riots.to_dict('list')") == expected
    notebook.assert_no_widget_errors()


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_after_restart_and_run_all_the_window_shows_the_frame_as_displayed(notebook):
    cell = notebook.run_cell(WEATHER)
    window = DisplayedWindow(notebook, cell, 0)
    window.find_and_replace("weather", "sun", "sunny")  # assigns into the frame: df['weather'] = ...
    export_cell_body(notebook, 1)

    restart_and_run_all(notebook)
    expect_no_error_output(notebook.cells.nth(1))
    # The export cell below ran right after the display; the window started from the frame as displayed.
    window = DisplayedWindow(notebook, notebook.cells.nth(0), 0)
    window.expect_rows(6, 3)
    expect(window.history).to_have_text("Currently, there is nothing to show. Please add some transformations")
    # Two windows, both without steps: the first cell's on the frame as displayed,
    # and the export cell's, whose last line displays its result.
    got = window.kernel_json("[(m.get_current_df().to_dict('list'), len(m.transformations)) for m in windows()]")
    assert sorted(got, key=json.dumps) == sorted([[replay(), 0], [replay(SUNNY), 0]], key=json.dumps)
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY)
    notebook.assert_no_widget_errors()


def save_and_wait(notebook, index, sources):
    """Saves the notebook and waits until the saved file holds ``sources`` from cell ``index`` on."""
    notebook.command("docmanager:save")

    def saved():
        try:
            cells = json.loads(notebook.path.read_text())["cells"]
        except json.JSONDecodeError:  # caught while being written
            return []
        return ["".join(cell["source"]) for cell in cells]

    wait_for(saved, lambda cells: cells[index:index + len(sources)] == sources,
             what="the notebook saved with the export cells")


def export_id(cell):
    return re.match(r"# zandoro export ([0-9a-f]+) ", cell["source"]).group(1)


def test_a_window_after_a_restart_writes_a_cell_of_its_own_and_each_cell_replays_its_own_steps(notebook):
    # The notebook: the frame, its display, and the cells the windows write below it.
    notebook.run_cell(WEATHER.removesuffix("df"))
    shown = notebook.run_cell("df")
    window = DisplayedWindow(notebook, shown, 0)
    window.find_and_replace("weather", "sun", "sunny")
    window.drop_column("wind")
    first_code = code_with(window, "wind")
    wait_for_cell(notebook, 2, first_code)
    first_cell = cells_of(notebook)[2]
    save_and_wait(notebook, 2, [first_cell["source"]])

    restart_and_run_all(notebook)
    expect_no_error_output(notebook.cells.nth(2))
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY, NO_WIND)
    # The new window starts with an empty history; its step goes into a new cell
    # directly below it, and the earlier window's cell stays as it was.
    window = DisplayedWindow(notebook, notebook.cells.nth(1), 0)
    window.expect_rows(6, 3)
    window.find_and_replace("weather", "rain", "rainy")
    second_code = code_with(window, "rainy")
    wait_for_cell(notebook, 2, second_code)
    cells = cells_of(notebook)
    assert "sunny" not in second_code and "wind" not in second_code
    assert cells[3] == first_cell
    assert export_id(cells[2]) != export_id(first_cell) and cells[2]["zandoro"]["export_id"] == export_id(cells[2])
    save_and_wait(notebook, 2, [cells[2]["source"], first_cell["source"]])

    # Each cell gives its own steps applied once to the frame as displayed: the
    # lower one does not run on what the upper one left under the name.
    restart_and_run_all(notebook)
    for index in (2, 3):
        expect_no_error_output(notebook.cells.nth(index))
    assert cells_of(notebook)[2:4] == cells[2:4]
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY, NO_WIND)
    shown_frames = window.kernel_json("[m.get_current_df().to_dict('list') for m in windows()]")
    # The window of the display, and the windows that the two cells show of their results.
    assert sorted(shown_frames, key=json.dumps) == sorted([replay(), replay(RAINY), replay(SUNNY, NO_WIND)],
                                                          key=json.dumps)
    # Each cell's text, run in a new interpreter on the frame, gives its own window's frame.
    frame = f"import pandas as pd\ndf = pd.DataFrame({START!r})\n"
    for cell, steps in [(cells[2], [RAINY]), (cells[3], [SUNNY, NO_WIND])]:
        assert json.loads(run_fresh(frame + cell["source"])) == json.loads(pd.DataFrame(replay(*steps)).to_json())
    notebook.assert_no_widget_errors()


def run_cell_at(notebook, index):
    """Runs the notebook's cell ``index`` again, as Ctrl+Enter does, and waits until it ran."""
    prompt = notebook.cells.nth(index).locator(".jp-InputArea-prompt")
    before = prompt.inner_text()
    notebook.page.evaluate(
        """i => {
            window.jupyterapp.shell.currentWidget.content.activeCellIndex = i;
            window.jupyterapp.commands.execute('notebook:run-cell');
        }""", index)
    expect(prompt).not_to_have_text(before, timeout=Notebook.RUN_TIMEOUT)
    expect(prompt).to_have_text(re.compile(r"\[\d+\]"), timeout=Notebook.RUN_TIMEOUT)


def test_a_window_on_an_export_cells_result_replays_on_that_cells_latest_result(notebook):
    # The export cell's last line shows its result: a window of its own, and a step
    # there writes a second export cell, which starts from the first cell's result.
    notebook.run_cell(WEATHER.removesuffix("df"))
    shown = notebook.run_cell("df")
    window = DisplayedWindow(notebook, shown, 0)
    window.find_and_replace("weather", "sun", "sunny")
    wait_for_cell(notebook, 2, code_with(window, "sunny"))
    run_cell_at(notebook, 2)
    second = DisplayedWindow(notebook, notebook.cells.nth(2), 0)
    second.drop_column("wind")
    wait_for_cell(notebook, 3, code_with(second, "wind"))

    def run_again(*runs):
        for index, steps in runs:
            run_cell_at(notebook, index)
            expect_no_error_output(notebook.cells.nth(index))
            assert second.kernel_json("df.to_dict('list')") == replay(*steps)

    run_again((3, [SUNNY, NO_WIND]), (2, [SUNNY]), (3, [SUNNY, NO_WIND]), (3, [SUNNY, NO_WIND]))
    restart_and_run_all(notebook)
    for index in (2, 3):
        expect_no_error_output(notebook.cells.nth(index))
    assert second.kernel_json("df.to_dict('list')") == replay(SUNNY, NO_WIND)
    run_again((2, [SUNNY]), (3, [SUNNY, NO_WIND]))
    notebook.assert_no_widget_errors()
