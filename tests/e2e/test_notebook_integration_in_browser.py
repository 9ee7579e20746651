"""The notebook integration in JupyterLab: `import zandoro as zdo`, a displayed frame
with its toggle row between the static table and the interactive window, the saved
notebook that keeps the static table, and the start view that reads a CSV file.
Restart & Run All (in JupyterLab and Notebook 7) replays a notebook: the cell below a
window gives the frame of its steps, and the window starts from the frame as it was
displayed; a step in the new window goes into a cell of its own after the earlier
window's cell, which is kept, each cell replays its own steps on the frame as displayed,
and the newest work, which runs last, is what the name and the later cells get."""

import ast
import json
import re
import uuid

import pandas as pd
import pytest
from playwright.sync_api import expect

from conftest import Notebook
from test_wrangler_in_browser import (
    FOGGY, NO_WIND, RAINY, START, SUNNY, WEATHER, WET, DisplayedWindow, cells_of, code_with, replay, run_fresh,
    wait_for_cell)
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
    # under the version, the package module's text form, its angle brackets shown as such
    expect(notebook.widget(cell, ".zandoro-ui")).to_contain_text("<module 'zandoro' from ")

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
    expect(window.history).to_contain_text("Drop columns ['victims']")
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
    return re.match(r"# zandoro export ([0-9a-f]+)[/ ]", cell["source"]).group(1)


def cell_result(notebook, window, index):
    """The frame the notebook's cell ``index`` gave as its result in its last run (the
    kernel's ``Out`` of its execution count), as a dict of lists."""
    prompt = notebook.cells.nth(index).locator(".jp-InputArea-prompt").inner_text()
    count = int(re.search(r"\[(\d+)\]", prompt).group(1))
    return window.kernel_json(f"Out[{count}].to_dict('list')")


def keeps_the_users_cells(before, after):
    """Whether the cells that are no export cells (the user's own) in ``before`` are
    all in ``after``, in their order and as they were."""
    def plain(cells):
        return [cell["source"] for cell in cells if not cell["source"].startswith("# zandoro export ")]

    remaining = iter(plain(after))
    return all(source in remaining for source in plain(before))


def save_all_and_wait(notebook):
    """Saves the notebook and waits until the saved file holds the cells the page shows."""
    save_and_wait(notebook, 0, [cell["source"] for cell in cells_of(notebook)])


def test_after_a_restart_a_new_windows_cell_comes_after_the_earlier_one_and_its_work_is_what_later_cells_get(
        notebook):
    # The notebook: the frame, its display, the cells the windows write below it and a
    # cell of the user's after them that reads the name (reading the kernel's state
    # adds cells after it).
    notebook.run_cell(WEATHER.removesuffix("df"))
    shown = notebook.run_cell("df")
    window = DisplayedWindow(notebook, shown, 0)
    window.find_and_replace("weather", "sun", "sunny")
    window.drop_column("wind")
    first_code = code_with(window, "wind")
    wait_for_cell(notebook, 2, first_code)
    later = "later = df.to_dict('list')"
    notebook.run_cell(later)
    before = cells_of(notebook)
    first_cell = before[2]
    save_all_and_wait(notebook)

    restart_and_run_all(notebook)
    expect_no_error_output(notebook.cells.nth(2))
    assert window.kernel_json("[df.to_dict('list'), later]") == [replay(SUNNY, NO_WIND)] * 2
    # The new window starts with an empty history; its step goes into a new cell after
    # the earlier window's, which stays as it was.
    window = DisplayedWindow(notebook, notebook.cells.nth(1), 0)
    window.expect_rows(6, 3)
    window.find_and_replace("weather", "rain", "rainy")
    second_code = code_with(window, "rainy")
    wait_for_cell(notebook, 3, second_code)
    cells = cells_of(notebook)
    assert "sunny" not in second_code and "wind" not in second_code
    assert cells[2] == first_cell and keeps_the_users_cells(before, cells)
    assert export_id(cells[3]) != export_id(first_cell) and cells[3]["zandoro"]["export_id"] == export_id(cells[3])
    save_all_and_wait(notebook)

    # Each cell gives its own steps applied once to the frame as displayed, and the
    # newest work runs last: the name, and the user's cell after the export cells, hold it.
    restart_and_run_all(notebook)
    sources = [cell["source"] for cell in cells_of(notebook)]
    for index in (2, 3, sources.index(later)):
        expect_no_error_output(notebook.cells.nth(index))
    assert cells_of(notebook)[:len(cells)] == cells
    assert window.kernel_json("[df.to_dict('list'), later]") == [replay(RAINY)] * 2
    assert [cell_result(notebook, window, index) for index in (1, 2, 3)] == [
        replay(), replay(SUNNY, NO_WIND), replay(RAINY)]
    shown_frames = window.kernel_json("[m.get_current_df().to_dict('list') for m in windows()]")
    # The window of the display, and the windows that the two cells show of their results.
    assert sorted(shown_frames, key=json.dumps) == sorted([replay(), replay(RAINY), replay(SUNNY, NO_WIND)],
                                                          key=json.dumps)
    # Each cell's text, run in a new interpreter on the frame, gives its own window's frame.
    frame = f"import pandas as pd\ndf = pd.DataFrame({START!r})\n"
    for cell, steps in [(cells[2], [SUNNY, NO_WIND]), (cells[3], [RAINY])]:
        assert json.loads(run_fresh(frame + cell["source"])) == json.loads(pd.DataFrame(replay(*steps)).to_json())
    notebook.assert_no_widget_errors()


def export_cells(notebook):
    """The indexes of the notebook's cells headed by a marker line."""
    return [i for i, cell in enumerate(cells_of(notebook)) if cell["source"].startswith("# zandoro export ")]


def select_cell(notebook, index):
    notebook.page.evaluate("i => { window.jupyterapp.shell.currentWidget.content.activeCellIndex = i; }", index)


def display_with_a_step(notebook):
    """The frame displayed by cell 1, and its window, whose step sun → sunny is written
    into cell 2."""
    notebook.run_cell(WEATHER.removesuffix("df"))
    window = DisplayedWindow(notebook, notebook.run_cell("df"), 0)
    window.find_and_replace("weather", "sun", "sunny")
    wait_for_cell(notebook, 2, code_with(window, "sunny"))
    return window


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_a_window_writes_into_its_cell_below_a_cell_put_between_and_never_into_a_copy_of_it(notebook):
    window = display_with_a_step(notebook)
    # The user inserts a cell of their own between the window and its cell, and pastes
    # a copy of the export cell above it.
    select_cell(notebook, 1)
    notebook.command("notebook:insert-cell-below")
    between = "between = df.to_dict('list')"
    notebook.page.evaluate(
        "s => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells[2].setSource(s)", between)
    select_cell(notebook, 3)
    notebook.command("notebook:copy-cell")
    notebook.command("notebook:paste-cell-above")
    wait_for(lambda: export_cells(notebook), lambda found: found == [3, 4], what="the copy above the export cell")
    copied = cells_of(notebook)[3]
    ids = notebook.page.evaluate(
        "() => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells.map((c) => c.id)")
    assert copied["zandoro"]["cell_id"] == ids[4] != ids[3]  # the copy has an id of its own

    window.drop_column("wind")
    wait_for_cell(notebook, 4, code_with(window, "wind"))
    cells = cells_of(notebook)
    assert export_cells(notebook) == [3, 4] and cells[3] == copied and cells[2]["source"] == between
    save_all_and_wait(notebook)

    # The copy runs first with the steps it holds, the window's cell after it with all of them.
    restart_and_run_all(notebook)
    for index in (2, 3, 4):
        expect_no_error_output(notebook.cells.nth(index))
    assert cells_of(notebook)[:len(cells)] == cells
    assert window.kernel_json("[df.to_dict('list'), between]") == [replay(SUNNY, NO_WIND), replay()]
    assert [cell_result(notebook, window, index) for index in (3, 4)] == [replay(SUNNY), replay(SUNNY, NO_WIND)]
    notebook.assert_no_widget_errors()


def test_two_windows_in_one_output_keep_one_cell_each(notebook):
    notebook.run_cell(WEATHER.removesuffix("df") + "other = df.copy()")
    shown = notebook.run_cell("display(df)\ndisplay(other)")
    first, second = (DisplayedWindow(notebook, shown, 0, nth=nth) for nth in (0, 1))
    expect(second.status).to_contain_text("other · 6 rows × 3 columns")
    steps = [(first, "sun", "sunny"), (second, "rain", "rainy"), (first, "wind", None),
             (second, "fog", "foggy"), (first, "drizzle", "wet"), (second, "wind", None)]
    for window, find, replace in steps:
        if replace is None:
            window.drop_column(find)
        else:
            window.find_and_replace("weather", find, replace)
        code_with(window, replace or find)
    wait_for_cell(notebook, 2, code_with(first, "wet"))
    wait_for_cell(notebook, 3, code_with(second, "foggy"))
    cells = cells_of(notebook)
    assert export_cells(notebook) == [2, 3] and "other" not in cells[2]["source"].split("\n", 1)[1]
    save_all_and_wait(notebook)

    restart_and_run_all(notebook)
    for index in (2, 3):
        expect_no_error_output(notebook.cells.nth(index))
    assert cells_of(notebook)[:len(cells)] == cells
    first_frame, second_frame = replay(SUNNY, NO_WIND, WET), replay(RAINY, FOGGY, NO_WIND)
    assert first.kernel_json("[df.to_dict('list'), other.to_dict('list')]") == [first_frame, second_frame]
    assert [cell_result(notebook, first, index) for index in (2, 3)] == [first_frame, second_frame]
    frame = f"import pandas as pd\ndf = pd.DataFrame({START!r})\nother = df.copy()\n"
    assert json.loads(run_fresh(frame + cells[3]["source"] + "\ndf = other")) == json.loads(
        pd.DataFrame(second_frame).to_json())
    notebook.assert_no_widget_errors()


def test_a_loader_that_loads_again_writes_into_its_earlier_cell_while_that_has_no_steps(notebook):
    page = notebook.page
    cell = notebook.run_cell("import zandoro as zdo\nzdo")
    notebook.widget(cell, "button:has-text('Load dummy data')").click()

    def load(dataset, name):
        # The loader's form (in its tab beside the main window, after the first load).
        box = cell.locator(".choicebox-xl .ts-control").first
        box.click()
        page.locator(".zandoro-choicebox-dropdown:visible .option").filter(has_text=dataset).click()
        expect(box.locator(".item")).to_contain_text(dataset)
        cell.locator(".zandoro-input input").first.fill(name)
        cell.locator("button:has-text('Execute')").first.click()
        expect(DisplayedWindow(notebook, cell, 0).status).to_contain_text(f"{name} · ")

    load("Sales dataset", "data")
    export_cell_body(notebook, 1, containing="zdo.sales_csv")
    # Loading again from the loader's tab makes a new window in the same output.
    cell.locator(".zandoro-tab-title", has_text="Load dummy data").click()
    load("Titanic dataset", "data")
    export_cell_body(notebook, 1, containing="titanic")
    assert export_cells(notebook) == [1] and "sales_csv" not in cells_of(notebook)[1]["source"]
    # Under another name the earlier cell stays: the user's cells after it may read its name.
    cell.locator(".zandoro-tab-title", has_text="Load dummy data").click()
    load("Sales dataset", "sales")
    export_cell_body(notebook, 2, containing="zdo.sales_csv")
    cells = cells_of(notebook)
    assert export_cells(notebook) == [1, 2] and "titanic" in cells[1]["source"]

    restart_and_run_all(notebook)
    for index in (1, 2):
        expect_no_error_output(notebook.cells.nth(index))
    assert cells_of(notebook)[:len(cells)] == cells
    shapes = DisplayedWindow(notebook, notebook.cells.nth(1), 1).kernel_json("[data.shape, sales.shape]")
    assert shapes[1] == [300, 4] and shapes[0] != shapes[1]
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
    window = display_with_a_step(notebook)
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


def set_cell_source(notebook, index, source):
    notebook.page.evaluate(
        "([i, s]) => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells[i].setSource(s)",
        [index, source])


def test_a_result_changed_in_place_and_shown_again_replays_from_that_display(notebook):
    # The export cell's result changed in place by a cell of the user's, then shown:
    # the second window's cell starts from the frame as that display showed it.
    window = display_with_a_step(notebook)
    run_cell_at(notebook, 2)
    notebook.run_cell("df['c'] = df['n'] * 2")
    again = DisplayedWindow(notebook, notebook.run_cell("df"), 0)
    again.drop_column("wind")
    code = code_with(again, "wind")
    # Cells are added at the end as the test reads the kernel: the new cell is found.
    second = wait_for(lambda: export_cells(notebook), lambda found: len(found) == 2, what="the second export cell")[1]
    wait_for_cell(notebook, second, code)
    expected = replay(SUNNY, lambda df: df.assign(c=df["n"] * 2), NO_WIND)
    assert again.kernel_json("df.to_dict('list')") == expected  # the window's frame

    restart_and_run_all(notebook)
    for index in (2, second):
        expect_no_error_output(notebook.cells.nth(index))
    assert window.kernel_json("df.to_dict('list')") == expected
    notebook.assert_no_widget_errors()


def test_an_edited_export_cell_and_the_windows_next_cell_each_give_their_own_result(notebook):
    # The user edits the export cell (it keeps its marker line); the window's next step
    # goes into a new cell with the same export id; a window on the edited cell's
    # result writes a third cell, which starts from the edited cell's result.
    window = display_with_a_step(notebook)
    edited = cells_of(notebook)[2]["source"].rsplit("\n", 1)[0] + "\ndf = df.assign(c=1)\ndf"
    set_cell_source(notebook, 2, edited)
    window.drop_column("wind")
    wait_for_cell(notebook, 3, code_with(window, "wind"))
    run_cell_at(notebook, 2)
    on_edited = DisplayedWindow(notebook, notebook.cells.nth(2), 0)
    on_edited.find_and_replace("weather", "rain", "rainy")
    wait_for_cell(notebook, 4, code_with(on_edited, "rainy"))
    assert export_cells(notebook) == [2, 3, 4] and cells_of(notebook)[2]["source"] == edited
    expected = replay(SUNNY, lambda df: df.assign(c=1), RAINY)

    restart_and_run_all(notebook)
    for index in (2, 3, 4):
        expect_no_error_output(notebook.cells.nth(index))
    assert on_edited.kernel_json("df.to_dict('list')") == expected
    assert [cell_result(notebook, window, index) for index in (3, 4)] == [replay(SUNNY, NO_WIND), expected]
    notebook.assert_no_widget_errors()


def activate(notebook, panel_id):
    """Brings the notebook tab ``panel_id`` to the front and waits until its kernel is idle."""
    notebook.page.evaluate("id => window.jupyterapp.shell.activateById(id)", panel_id)
    notebook.page.wait_for_function("id => window.jupyterapp.shell.currentWidget?.id === id", arg=panel_id)
    notebook.wait_for_kernel()


def test_a_notebook_and_its_copy_on_one_kernel_keep_their_own_windows_and_frames(open_notebook, jupyter):
    # A notebook with a window and its export cell, saved and copied (the copy has the
    # same cell ids), the copy opened beside it on the same kernel.
    notebook = open_notebook()
    window = display_with_a_step(notebook)
    save_all_and_wait(notebook)
    copy_path = jupyter.root / f"{notebook.path.stem}-Copy1.ipynb"
    copy_path.write_text(notebook.path.read_text())
    original = notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.id")
    kernel = notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.id")
    notebook.page.evaluate(
        """async ([path, id]) => {
            const app = window.jupyterapp;
            await app.serviceManager.sessions.startNew({path, name: path, type: 'notebook', kernel: {id}});
            await app.commands.execute('docmanager:open', {path});
        }""", [copy_path.name, kernel])
    notebook.page.wait_for_function(
        "path => window.jupyterapp.shell.currentWidget?.context?.path === path", arg=copy_path.name)
    copy = Notebook(notebook.page, copy_path)
    copy.wait_for_kernel()
    assert copy.page.evaluate("() => window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.id") == kernel
    copied = notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.id")

    # The copy's first cell edited to show fewer rows; its display cell (the
    # original's cell id) shows a window of its own.
    set_cell_source(copy, 0, WEATHER.removesuffix("df") + "df = df.head(2)\n")
    run_cell_at(copy, 0)
    run_cell_at(copy, 1)
    copy_window = DisplayedWindow(copy, copy.cells.nth(1), 0)

    # The original's window is still open, and its export cell gives its frame.
    activate(notebook, original)
    expect(notebook.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    run_cell_at(notebook, 2)
    expect_no_error_output(notebook.cells.nth(2))
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY)
    # The copy's export cell (the original's code) starts from what the copy showed.
    activate(copy, copied)
    run_cell_at(copy, 2)
    expect_no_error_output(copy.cells.nth(2))
    assert copy_window.kernel_json("df.to_dict('list')") == replay(lambda df: df.head(2), SUNNY)
    windows = "len(windows())"  # the open windows: each notebook's display and export cell
    assert copy.kernel_value(windows) == "4"

    # The original renamed: its display cell run again closes its own earlier window
    # and leaves the copy's open.
    renamed = f"{notebook.path.stem}-renamed.ipynb"
    notebook.page.evaluate("([old, now]) => window.jupyterapp.serviceManager.contents.rename(old, now)",
                           [notebook.path.name, renamed])
    activate(notebook, original)
    notebook.page.wait_for_function("path => window.jupyterapp.shell.currentWidget.context.path === path",
                                    arg=renamed)
    run_cell_at(notebook, 1)
    DisplayedWindow(notebook, notebook.cells.nth(1), 0)
    assert notebook.kernel_value(windows) == "4"
    activate(copy, copied)
    expect(copy.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    notebook.assert_no_widget_errors()


def test_a_renamed_notebook_and_one_opened_later_at_its_old_path_keep_their_own_windows_and_frames(
        open_notebook, jupyter):
    # A notebook shows a frame and its window's export cell runs; the notebook is renamed
    # while open; a duplicate kept at the old path (the same cell ids, other data) is
    # opened on the same kernel and runs its cells before the renamed one runs any.
    notebook = open_notebook()
    window = display_with_a_step(notebook)
    run_cell_at(notebook, 2)
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY)
    save_all_and_wait(notebook)
    kept = json.loads(notebook.path.read_text())
    original = notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.id")
    kernel = notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.id")
    windows = "len(windows())"  # the open windows: the display's and the export cell's
    assert notebook.kernel_value(windows) == "2"

    renamed = f"{notebook.path.stem}-v1.ipynb"
    notebook.page.evaluate("([old, now]) => window.jupyterapp.serviceManager.contents.rename(old, now)",
                           [notebook.path.name, renamed])
    notebook.page.wait_for_function("path => window.jupyterapp.shell.currentWidget.context.path === path",
                                    arg=renamed)
    kept["cells"][0]["source"] = WEATHER.removesuffix("df") + "df = df.head(2)\n"
    for cell in kept["cells"]:
        if cell["cell_type"] == "code":
            cell["outputs"], cell["execution_count"] = [], None
    notebook.path.write_text(json.dumps(kept))
    notebook.page.evaluate(
        """async ([path, id]) => {
            const app = window.jupyterapp;
            await app.serviceManager.sessions.startNew({path, name: path, type: 'notebook', kernel: {id}});
            await app.commands.execute('docmanager:open', {path});
        }""", [notebook.path.name, kernel])
    notebook.page.wait_for_function(
        "path => window.jupyterapp.shell.currentWidget?.context?.path === path", arg=notebook.path.name)
    duplicate = Notebook(notebook.page, notebook.path)
    duplicate.wait_for_kernel()
    assert duplicate.page.evaluate(
        "() => window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.id") == kernel
    duplicated = notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.id")
    run_cell_at(duplicate, 0)
    run_cell_at(duplicate, 1)  # the renamed notebook's display cell id
    duplicate_window = DisplayedWindow(duplicate, duplicate.cells.nth(1), 0)
    assert duplicate.kernel_value(windows) == "3"

    # The renamed notebook's window is still open, and its export cell gives its frame.
    activate(notebook, original)
    expect(notebook.cells.nth(1).locator(".jp-OutputArea-output").locator(MAIN_WINDOW)).to_be_visible()
    run_cell_at(notebook, 2)
    expect_no_error_output(notebook.cells.nth(2))
    assert window.kernel_json("df.to_dict('list')") == replay(SUNNY)
    # The duplicate's export cell (the same code) starts from what the duplicate showed.
    activate(duplicate, duplicated)
    run_cell_at(duplicate, 2)
    expect_no_error_output(duplicate.cells.nth(2))
    assert duplicate_window.kernel_json("df.to_dict('list')") == replay(lambda df: df.head(2), SUNNY)
    notebook.assert_no_widget_errors()


def insert_cell(notebook, index, source):
    notebook.page.evaluate(
        """([i, s]) => window.jupyterapp.shell.currentWidget.content.model.sharedModel.insertCell(
               i, {cell_type: 'code', source: s})""", [index, source])


def cell_ids(notebook):
    return notebook.page.evaluate(
        "() => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells.map((c) => c.id)")


def run_headless(path, tmp_path):
    """The notebook at ``path`` run by nbclient (no cell ids) in a kernel of its own: per
    cell, what it printed and the text of the frame it showed."""
    import nbclient
    import nbformat

    ran = nbclient.NotebookClient(nbformat.read(path, as_version=4), timeout=300, kernel_name="python3",
                                  resources={"metadata": {"path": str(tmp_path)}}).execute()
    return [("".join(o.get("text", "") for o in cell.outputs if o.output_type == "stream"),
             [o.data["text/plain"] for o in cell.outputs if "text/plain" in o.get("data", {})])
            for cell in ran.cells]


def frame_text(*steps):
    return repr(pd.DataFrame(replay(*steps)))


def test_two_cells_showing_df_are_told_apart_by_the_place_the_page_writes_when_the_notebook_runs_headless(
        notebook, tmp_path):
    # `df` (W1) and its export cell E1; the user inserts below the `df` cell a change and
    # `df` again (W2), whose step goes into a cell after E1.  The page writes into each
    # export cell the key of its own id and the place of its window's cell among the
    # `df` cells above it; run headless (no cell ids), E2 gives W2's frame, and E1, which
    # the page wrote before the second `df` cell was there, says it cannot tell which
    # `df` cell showed its frame -- until its window writes it again.
    from zandoro.setup import origins

    window = display_with_a_step(notebook)
    insert_cell(notebook, 2, "df['n'] = df['n'] + 100")
    insert_cell(notebook, 3, "df")
    run_cell_at(notebook, 2)
    run_cell_at(notebook, 3)
    second = DisplayedWindow(notebook, notebook.cells.nth(3), 0)
    second.drop_column("wind")
    wait_for_cell(notebook, 5, code_with(second, "wind"))
    ids, cells = cell_ids(notebook), cells_of(notebook)
    df = origins.text_key("df")
    for index, place in [(4, "1/1"), (5, "2/2")]:
        first = cells[index]["source"].split("\n", 1)[0]
        window_cell = 1 if index == 4 else 3
        assert first.startswith(f"# zandoro export {export_id(cells[index])}/{origins.cell_key(ids[index])} "
                                f"[d:{origins.cell_key(ids[window_cell])}/1~{df}#{place}^"), first

    def headless():
        save_all_and_wait(notebook)
        copy = tmp_path / "headless.ipynb"
        copy.write_text(notebook.path.read_text())
        return run_headless(copy, tmp_path)

    plus_100 = lambda df: df.assign(n=df["n"] + 100)  # noqa: E731
    ran = headless()
    assert "nothing tells which one showed it" in ran[4][0] and ran[4][1] == [frame_text(plus_100, SUNNY)]
    assert "could not find" not in ran[5][0] and ran[5][1] == [frame_text(plus_100, NO_WIND)]

    window.drop_column("n")  # the window writes E1 again, among the two `df` cells now
    wait_for_cell(notebook, 4, code_with(window, "'n'"))
    assert "#1/2^" in cells_of(notebook)[4]["source"].split("\n", 1)[0]
    ran = headless()
    assert "could not find" not in ran[4][0] and ran[4][1] == [frame_text(SUNNY, lambda df: df.drop(columns=["n"]))]
    assert "could not find" not in ran[5][0] and ran[5][1] == [frame_text(plus_100, NO_WIND)]
    notebook.assert_no_widget_errors()


def test_a_notebook_opened_again_with_new_cell_ids_on_its_kernel_gives_the_new_frames_and_closes_the_old_windows(
        notebook):
    # `df` (W1), its export cell E1 run, a step in the window of E1's output written into
    # E2, run.  The file is then given new cell ids (as a tool that writes none leaves
    # it), its first cell changed, and opened again on the same kernel: Run All without a
    # restart gives the new frames, and the earlier windows close.  (E1 may say it cannot
    # tell its `df` cell: with new ids, a first cell changed looks the same as a cell
    # deleted and another put there; it runs on what `df` holds, the new display's frame.)
    display_with_a_step(notebook)
    run_cell_at(notebook, 2)
    on_e1 = DisplayedWindow(notebook, notebook.cells.nth(2), 0)
    on_e1.drop_column("wind")
    wait_for_cell(notebook, 3, code_with(on_e1, "wind"))
    run_cell_at(notebook, 3)
    windows = "len(windows())"  # W1, the window of E1's output and that of E2's
    assert notebook.kernel_value(windows) == "3"
    save_all_and_wait(notebook)
    kernel = notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.id")

    saved = json.loads(notebook.path.read_text())
    saved["cells"] = [*saved["cells"][:4], {**saved["cells"][0], "source": ""}]  # and an empty cell to read the kernel
    saved["cells"][0]["source"] = "".join(saved["cells"][0]["source"]) + "\ndf = df.head(4)\n"
    for cell in saved["cells"]:
        cell["id"], cell["outputs"], cell["execution_count"] = uuid.uuid4().hex, [], None
    notebook.page.evaluate("() => window.jupyterapp.shell.currentWidget.close()")
    notebook.page.wait_for_function("() => !window.jupyterapp.shell.currentWidget?.context")
    notebook.path.write_text(json.dumps(saved))
    notebook.command("docmanager:open", {"path": notebook.path.name})
    notebook.page.wait_for_function("path => window.jupyterapp.shell.currentWidget?.context?.path === path",
                                    arg=notebook.path.name)
    again = Notebook(notebook.page, notebook.path)
    again.wait_for_kernel()
    assert again.page.evaluate("() => window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.id") == kernel
    again.command("notebook:run-all-cells")
    for index in range(4):  # (the empty cell is not run)
        expect(again.cells.nth(index).locator(".jp-InputArea-prompt")).to_have_text(
            re.compile(r"\[\d+\]"), timeout=Notebook.RUN_TIMEOUT)
    head = lambda df: df.head(4)  # noqa: E731
    e1_said = again.output_text(again.cells.nth(2))
    e1_noticed = "could not find" in e1_said
    assert not e1_noticed or "are not those this cell's first line records" in e1_said
    # E2 starts from E1's result: it says so in a notice of its own exactly when E1 ran on
    # what `df` held (its notice), and runs on what E1's result name holds either way.
    e2_said = again.output_text(again.cells.nth(3))
    assert ("could not find its own window's frame when it last ran" in e2_said) == e1_noticed, e2_said
    for index, steps in [(2, [head, SUNNY]), (3, [head, SUNNY, NO_WIND])]:
        count = int(re.search(r"\[(\d+)\]", again.cells.nth(index).locator(".jp-InputArea-prompt").inner_text())[1])
        assert json.loads(ast.literal_eval(again.kernel_value(
            f"__import__('json').dumps(Out[{count}].to_dict('list'))"))) == replay(*steps)
    assert again.kernel_value(windows) == "3"  # the earlier three closed
    again.assert_no_widget_errors()
