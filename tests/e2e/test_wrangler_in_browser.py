"""The main window in JupyterLab and Notebook 7: a step chosen in the search box
changes the grid and writes its code into the cell below the window; undo and redo
take both back and forth; the exported cell, run in a fresh interpreter on the same
starting frame, gives the frame the window shows, and run in the notebook as often as
the user likes it gives the window's frame again. Screenshots of the window in the
light and the dark theme go to test-results/ for a look by eye."""

import ast
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest
from playwright.sync_api import expect

from conftest import RESULTS, SUBSHELLS_ON, SUFFIX, Notebook
from zandoro.setup import origins
from view_helpers import expect_no_error_output
from wrangler_forms import MainWindow, box_after, field_after, pick

TESTS = Path(__file__).resolve().parents[1] / "python"

SETUP = f"""\
import sys
sys.path.insert(0, {str(TESTS)!r})
import wrangler_steps
wrangler_steps.register()
"""

FRAME = """\
import pandas as pd
df = pd.DataFrame({"city": ["Oslo", "Rome", "Lima", "Pune", "Kobe"], "n": [3, 1, 4, 1, 5]})
"""

SHOW = "from zandoro.wrangler import create_ui_for_shellshow\ncreate_ui_for_shellshow(df)"

READ_CELLS = """() => {
    const cells = window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells;
    return cells.map((c) => ({type: c.cell_type, source: c.getSource(),
                              zandoro: c.getMetadata('zandoro') ?? null}));
}"""


def cells_of(notebook):
    return notebook.page.evaluate(READ_CELLS)


def wait_for_cell(notebook, index, source):
    """Waits until the notebook's cell ``index``, marked as the export cell, holds
    ``source`` under its marker line (an empty ``source``: an empty cell)."""
    notebook.page.wait_for_function(
        """([index, source]) => {
            const cells = window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells;
            const cell = cells[index];
            if (!cell || (cell.getMetadata('zandoro') ?? {}).live_code_export !== true) {
                return false;
            }
            const text = cell.getSource();
            if (source === '') {
                return text === '';
            }
            const [first, ...rest] = text.split('\\n');
            return first.startsWith('# zandoro export ') && rest.join('\\n') === source;
        }""", arg=[index, source])


def run_fresh(code):
    """Runs ``code`` in a new interpreter and returns the frame ``df`` it leaves, as JSON."""
    program = code + "\nimport sys\nsys.stdout.write(df.to_json())\n"
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_a_step_from_the_search_box_reaches_the_grid_and_the_cell_below(notebook):
    page = notebook.page
    notebook.run_cell(SETUP + FRAME)
    window_cell = notebook.run_cell(SHOW)
    window = notebook.widget(window_cell, ".zandoro-wrangler")
    status = window.locator(".zandoro-wrangler-status")
    expect(status).to_contain_text("df · 5 rows × 2 columns")
    expect(window.locator(".zandoro-grid-status-text")).to_have_text("5 rows")
    expect(window.locator(".zandoro-wrangler-undo")).to_be_disabled()
    before = cells_of(notebook)
    position = len(before) - 2  # the window's cell; an empty cell follows it
    assert before[position]["source"] == SHOW

    # A synonym finds the step; Enter opens its form beside the grid.
    window.locator(".zandoro-wrangler-search .ts-control").click()
    page.keyboard.type("top rows")
    option = page.locator(".zandoro-choicebox-dropdown .option", has_text="Keep first rows")
    expect(option).to_be_visible()
    expect(option.locator(".zandoro-choicebox-option-description .highlight")).to_have_count(3)
    page.keyboard.press("Enter")
    side = window.locator(".zandoro-side-window.zandoro-active-side-window")
    expect(side.locator("h4")).to_have_text("Keep first rows")
    expect(window.locator(".zandoro-wrangler-search .ts-control input")).to_have_value("")

    side.locator(".keep-first-rows-count input").fill("3")
    side.get_by_role("button", name="Execute").click()

    # The grid, the status line, the history and the code follow the step ...
    expect(side).to_have_count(0)
    expect(status).to_contain_text("df · 3 rows × 2 columns")
    expect(window.locator(".zandoro-grid-status-text")).to_have_text("3 rows")
    expect(window.locator(".zandoro-wrangler-history")).to_contain_text("Keep the first 3 rows")
    expect(window.locator(".zandoro-wrangler-code pre")).to_have_text("df = df.head(3)\ndf")
    # ... and the code stands in a new cell right below the window's cell.
    exported = "df = df.head(3)\ndf"
    wait_for_cell(notebook, position + 1, exported)
    after = cells_of(notebook)
    assert len(after) == len(before) + 1
    assert after[:position + 1] == before[:position + 1] and after[position + 2:] == before[position + 1:]
    export = after[position + 1]
    assert export["type"] == "code" and export["zandoro"]["live_code_export"] is True
    marker, code = export["source"].split("\n", 1)
    assert code == exported
    # It names the window (built here by a call, not by a display: no origin to name),
    # and carries the key of the cell's own id.
    cell_id = notebook.page.evaluate(
        "i => window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells[i].id", position + 1)
    assert re.fullmatch(rf"# zandoro export [0-9a-f]+/{origins.cell_key(cell_id)} of the window above: "
                        r"each run gives the window's frame, made from df .*", marker)
    expect(notebook.cells.nth(position + 1).locator(".cm-content")).to_contain_text("df = df.head(3)")

    # Undo takes both back; the export cell stays, with the window's code without steps (its
    # frame's name: running it gives the frame the window shows); redo brings the step back into it.
    window.locator(".zandoro-wrangler-undo").click()
    expect(status).to_contain_text("df · 5 rows × 2 columns")
    expect(window.locator(".zandoro-grid-status-text")).to_have_text("5 rows")
    expect(window.locator(".zandoro-wrangler-redo")).to_be_enabled()
    wait_for_cell(notebook, position + 1, "df")
    undone = cells_of(notebook)[position + 1]["source"]
    assert json.loads(run_fresh(FRAME + undone)) == json.loads(run_fresh(FRAME + "df"))
    window.locator(".zandoro-wrangler-redo").click()
    expect(status).to_contain_text("df · 3 rows × 2 columns")
    wait_for_cell(notebook, position + 1, exported)
    assert len(cells_of(notebook)) == len(before) + 1  # one export cell, written again

    # The kernel's frame is the step's result; the exported cell gives it again from scratch.
    expected = json.loads(ast.literal_eval(notebook.kernel_value("df.to_json()")))
    assert expected["city"] == {"0": "Oslo", "1": "Rome", "2": "Lima"}
    assert json.loads(run_fresh(FRAME + cells_of(notebook)[position + 1]["source"])) == expected
    notebook.assert_no_widget_errors()


# Marks the grid's view and its canvas, and notes whether the view ever leaves the page.
WATCH_GRID = """root => {
    const view = root.querySelector('.zandoro-grid');
    view.zdoMark = 'the grid view';
    view.querySelector('.lm-DataGrid').zdoMark = 'the grid canvas';
    window.zdoGridViewLeft = false;
    new MutationObserver(() => {
        if (!view.isConnected) {
            window.zdoGridViewLeft = true;
        }
    }).observe(document.body, {childList: true, subtree: true});
}"""


def test_a_step_and_its_undo_keep_the_grids_view(notebook):
    """The window follows a step and its undo in the views it has: the grid's view stays
    on the page, and its canvas, which is off the page only while a new frame's first
    rows are sized, comes back as the same node."""
    page = notebook.page
    notebook.run_cell(SETUP + "from zandoro import config\n"
                      "config.set_option('global.show_live_code_export', False)\n"
                      "import pandas as pd\n"
                      "df = pd.DataFrame({'n': range(300), 'c': [f'c{i}' for i in range(300)]})")
    window = notebook.widget(notebook.run_cell(SHOW), ".zandoro-wrangler")
    rows = window.locator(".zandoro-grid-status-text")
    shown = window.locator(".zandoro-grid-range")
    canvas = window.locator(".zandoro-grid .lm-DataGrid")
    expect(rows).to_have_text("300 rows")
    expect(shown).to_have_text("showing 1\u201315")
    window.evaluate(WATCH_GRID)

    # The user scrolls the grid down, then applies a step and takes it back.
    canvas.hover()
    page.mouse.wheel(0, 1200)
    expect(shown).not_to_have_text("showing 1\u201315")
    window.locator(".zandoro-wrangler-search .ts-control").click()
    page.keyboard.type("top rows")
    expect(page.locator(".zandoro-choicebox-dropdown .option", has_text="Keep first rows")).to_be_visible()
    page.keyboard.press("Enter")
    side = window.locator(".zandoro-side-window.zandoro-active-side-window")
    side.locator(".keep-first-rows-count input").fill("50")
    side.get_by_role("button", name="Execute").click()
    expect(rows).to_have_text("50 rows")
    expect(window.locator(".zandoro-wrangler-history")).to_contain_text("Keep the first 50 rows")
    window.locator(".zandoro-wrangler-undo").click()
    expect(rows).to_have_text("300 rows")
    expect(window.locator(".zandoro-wrangler-history")).not_to_contain_text("Keep the first")
    expect(canvas).to_be_visible()

    # The same view and canvas, found again, and the view never left the page.
    expect(window.locator(".zandoro-grid")).to_have_count(1)
    assert window.locator(".zandoro-grid").evaluate("node => node.zdoMark") == "the grid view"
    assert canvas.evaluate("node => node.zdoMark") == "the grid canvas"
    assert page.evaluate("() => window.zdoGridViewLeft") is False
    notebook.assert_no_widget_errors()


def test_the_window_in_both_themes_and_without_live_export(notebook):
    page = notebook.page
    notebook.run_cell(SETUP + FRAME + "from zandoro import config\n"
                      "config.set_option('global.show_live_code_export', False)")
    window_cell = notebook.run_cell("from zandoro.wrangler import create_ui_for_shellshow\n"
                                    "ui = create_ui_for_shellshow(df)\nui")
    window = notebook.widget(window_cell, ".zandoro-wrangler")
    before = cells_of(notebook)

    # A step with the live export off: the window follows, the notebook is not touched.
    notebook.run_cell("from wrangler_steps import KeepFirstRows\n"
                      "KeepFirstRows(framekeeper=ui.wrangler.framekeeper, rows=2).execute()\n"
                      "ui.wrangler.grid.add_class('zandoro-test-after-step')")
    expect(window.locator(".zandoro-wrangler-status")).to_contain_text("2 rows")
    # The browser handles the grid's messages in the order they come: once the class
    # set after the step is on the grid, an export message of the step was handled.
    expect(window.locator(".zandoro-test-after-step")).to_have_count(1)
    after = cells_of(notebook)
    # Only the cell just run was typed into; no cell was inserted or marked.
    assert [c["source"] for c in after[:len(before) - 1]] == [c["source"] for c in before[:-1]]
    assert len(after) == len(before) + 1 and not any(c["zandoro"] for c in after)

    window.locator(".zandoro-wrangler-search .ts-control").click()
    page.keyboard.type("head")
    page.keyboard.press("Enter")
    expect(window.locator(".zandoro-side-window.zandoro-active-side-window h4")).to_have_text("Keep first rows")
    header = window.locator(".zandoro-wrangler-panel-header").first
    code = window.locator(".zandoro-wrangler-code pre")
    for theme in ("JupyterLab Light", "JupyterLab Dark"):
        notebook.command("apputils:change-theme", {"theme": theme})
        page.wait_for_function("t => document.body.dataset.jpThemeName === t", arg=theme)
        expect(header).to_have_css("background-color", theme_colour(page, "--jp-layout-color2"))
        expect(code).to_have_css("color", theme_colour(page, "--jp-content-font-color1", "color"))
        expect(code).to_have_css("background-color", theme_colour(page, "--jp-cell-editor-background"))
        # The grid takes the theme's colours when the page wears it, and paints them on the next frame.
        page.evaluate("() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")
        RESULTS.mkdir(exist_ok=True)
        window_cell.locator(".jp-OutputArea").screenshot(
            path=str(RESULTS / f"wrangler-{theme.split()[-1].lower()}{SUFFIX}.png"))
    notebook.command("apputils:change-theme", {"theme": "JupyterLab Light"})
    notebook.assert_no_widget_errors()


def theme_colour(page, variable, prop="backgroundColor"):
    return page.evaluate(
        """([v, prop]) => { const e = document.createElement('div');
                  e.style[prop] = `var(${v})`; document.body.appendChild(e);
                  const c = getComputedStyle(e)[prop]; e.remove(); return c; }""",
        [variable, prop])


# ---------------------------------------------------------------- the code the user keeps

WEATHER = """\
import pandas as pd
import zandoro as zdo
zdo.config.SHOW_ZANDORO_UI = True
df = pd.DataFrame({"weather": ["sun", "rain", "sun", "fog", "drizzle", "sun"],
                   "n": [1, 2, 3, 4, 5, 6], "wind": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5]})

def windows():
    \"\"\"The data-frame managers of the main windows in this kernel.\"\"\"
    import ipywidgets
    return [w._framekeeper for w in list(ipywidgets.widgets.widget._instances.values())
            if type(w).__name__ == "MainGrid"]

df"""

START = {"weather": ["sun", "rain", "sun", "fog", "drizzle", "sun"], "n": [1, 2, 3, 4, 5, 6],
         "wind": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5]}


def replace_in(column, find, replace):
    def step(df):
        df = df.copy()
        df[column] = df[column].str.replace(find, replace, regex=False)
        return df
    return step


# Hand-written pandas for each step the test applies in the window.
SUNNY = replace_in("weather", "sun", "sunny")
NO_WIND = lambda df: df.drop(columns=["wind"])  # noqa: E731
RAINY = replace_in("weather", "rain", "rainy")
FOGGY = replace_in("weather", "fog", "foggy")
WET = replace_in("weather", "drizzle", "wet")


def replay(*steps):
    import pandas as pd

    df = pd.DataFrame(START)
    for step in steps:
        df = step(df)
    return df.to_dict("list")


class DisplayedWindow(MainWindow):
    """The window of the frame a cell displayed (``cell`` at ``position``; ``nth``: the
    window of the cell's ``nth`` display)."""

    def __init__(self, notebook, cell, position, nth=0):
        self.notebook, self.page, self.frame, self.position = notebook, notebook.page, None, position
        root = cell.locator(".jp-OutputArea-output").locator(".zandoro-wrangler").nth(nth)
        root.wait_for(state="visible")
        self.find_parts(root)

    def find_and_replace(self, column, find, replace):
        side = self.open_form("find and replace", "String manipulations")
        pick(self.page, box_after(side, "On column"), column)
        self.settle()  # the section is built again for the column
        pick(self.page, box_after(side, "perform"), "find and replace substring")
        self.settle()
        field_after(side, "Find").fill(find)
        field_after(side, "Replace").fill(replace)
        self.execute()

    def drop_column(self, column):
        side = self.open_form("delete columns", "Select or drop columns")
        boxes = side.locator(".zandoro-choicebox")
        pick(self.page, boxes.nth(0), "Drop")
        self.settle()
        pick(self.page, boxes.nth(1), column)
        self.execute()


def code_with(window, text):
    """The Code panel's text once it holds ``text`` (it shows a new step's code a moment
    after the step: read at once, it may still show the code before the step)."""
    expect(window.code).to_contain_text(text)
    return window.code.inner_text()


def run_cell_at(notebook, index):
    """Runs the notebook's cell ``index`` as the user does (Ctrl+Enter) and waits until it is done."""
    cell = notebook.cells.nth(index)
    prompt = cell.locator(".jp-InputArea-prompt")
    before = prompt.inner_text()
    cell.locator(".jp-InputArea-editor").click()
    cell.locator(".cm-content").press("ControlOrMeta+Enter")
    expect(prompt).not_to_have_text(before, timeout=Notebook.RUN_TIMEOUT)
    expect(prompt).to_have_text(re.compile(r"\[\d+\]"), timeout=Notebook.RUN_TIMEOUT)
    expect_no_error_output(cell)
    return cell


def frames_of_the_window(window):
    """(current frame, frames of the history's steps, descriptions of the steps) of the window's manager."""
    return window.kernel_json(
        "[windows()[0].get_current_df().to_dict('list'),"
        " [s.result['result_df'].to_dict('list') for s in windows()[0].transformations],"
        " [s.result['description'] for s in windows()[0].transformations]]")


@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)
def test_the_export_cell_gives_the_windows_frame_however_often_it_runs(notebook):
    cell = notebook.run_cell(WEATHER)
    window = DisplayedWindow(notebook, cell, 0)
    window.expect_rows(6, 3)
    window.find_and_replace("weather", "sun", "sunny")
    window.drop_column("wind")
    expect(window.history).to_contain_text("Drop columns ['wind']")
    wait_for_cell(notebook, 1, code_with(window, "wind"))
    _current, _frames, steps = frames_of_the_window(window)

    for _run in range(2):
        run_cell_at(notebook, 1)
        assert window.kernel_json("df.to_dict('list')") == replay(SUNNY, NO_WIND)
        assert frames_of_the_window(window) == [replay(SUNNY, NO_WIND), [replay(SUNNY), replay(SUNNY, NO_WIND)],
                                                steps]

    window.find_and_replace("weather", "rain", "rainy")
    expect(window.history).to_contain_text("'rain'")
    expected = replay(SUNNY, NO_WIND, RAINY)
    wait_for_cell(notebook, 1, code_with(window, "rain"))
    run_cell_at(notebook, 1)
    assert window.kernel_json("df.to_dict('list')") == expected
    current, frames, third = frames_of_the_window(window)
    assert current == expected and frames[:2] == [replay(SUNNY), replay(SUNNY, NO_WIND)] and third[:2] == steps
    notebook.assert_no_widget_errors()


def test_a_cell_the_user_typed_into_is_left_alone_and_the_code_goes_to_a_new_cell(notebook):
    cell = notebook.run_cell(WEATHER)
    window = DisplayedWindow(notebook, cell, 0)
    window.find_and_replace("weather", "sun", "sunny")
    wait_for_cell(notebook, 1, code_with(window, "sunny"))

    export = notebook.cells.nth(1)
    export.locator(".jp-InputArea-editor").click()
    export.locator(".cm-content").press("ControlOrMeta+End")
    notebook.page.keyboard.insert_text("\nmine = df.shape")
    edited = cells_of(notebook)[1]["source"]
    assert edited.endswith("\nmine = df.shape")

    # The window's code goes into a new cell after the user's, so that the newest work runs last.
    window.drop_column("wind")
    wait_for_cell(notebook, 2, code_with(window, "wind"))
    cells = cells_of(notebook)
    assert "wind" in cells[2]["source"] and cells[1] == {"type": "code", "source": edited, "zandoro": None}
    # The user's cell still starts from the window's starting frame.
    run_cell_at(notebook, 1)
    assert window.kernel_json("[mine, df.to_dict('list')]") == [[6, 3], replay(SUNNY)]
    notebook.assert_no_widget_errors()


def window_of_large_frames(notebook):
    """The window ``tabs`` of a frame ``df`` of two columns of 10,000 floats, under a memory
    budget of 8.5 such columns, without the live export."""
    notebook.run_cell(SETUP + "from zandoro import config\n"
                      "config.set_option('global.show_live_code_export', False)\n"
                      "config.set_option('global.undo_memory_budget', 17 * 10_000 * 4)  # 8.5 columns\n"
                      "import numpy as np, pandas as pd\n"
                      "df = pd.DataFrame({'a': np.arange(10_000.0), 'b': np.arange(10_000.0)})")
    return notebook.widget(notebook.run_cell("from zandoro.wrangler import create_ui_for_shellshow\n"
                                             "tabs = create_ui_for_shellshow(df)\ntabs"), ".zandoro-wrangler")


def test_the_history_says_once_that_undo_reaches_fewer_steps_when_frames_are_large(notebook):
    """A history whose frames pass the memory budget lets the oldest go: the history
    panel says so in one line, and undo stops where the frames kept end."""
    window = window_of_large_frames(notebook)
    notebook.run_cell("from manager_fakes import CodeStep\nfrom zandoro.helper import DF_NEW, DF_OLD\n"
                      "for _ in range(6):\n"
                      "    assert CodeStep(tabs.framekeeper, f'{DF_NEW} = {DF_OLD} + 1').execute()")
    history = window.locator(".zandoro-wrangler-history")
    note = history.locator(".zandoro-wrangler-memory-note")
    expect(note).to_have_count(1)
    expect(note).to_contain_text("Undo reaches fewer steps than usual")
    undo = window.locator(".zandoro-wrangler-undo")
    for _ in range(2):
        expect(undo).to_be_enabled()
        undo.click()
    expect(undo).to_be_disabled()
    expect(note).to_have_count(1)
    window.screenshot(path=str(RESULTS / f"wrangler-memory-note{SUFFIX}.png"))
    notebook.assert_no_widget_errors()


def test_the_history_says_why_undo_is_greyed_out_and_what_no_budget_can_release(notebook):
    """Undo greyed out by the undo limit with steps left: the history says why. Two
    windows whose frames alone are above the budget: both say how much they keep, that
    all of it is in the windows and that closing windows frees it; once one closes, the
    other's note goes."""
    window = window_of_large_frames(notebook)
    cell = notebook.run_cell("config.set_option('global.undo_levels', 1)\n"
                             "config.set_option('global.undo_memory_budget', 7 * 10_000 * 8)  # 7 columns\n"
                             "from manager_fakes import CodeStep\nfrom zandoro.helper import DF_NEW, DF_OLD\n"
                             "small = create_ui_for_shellshow(df * 1)\n"
                             "for _ in range(2):\n"
                             "    assert CodeStep(small.framekeeper, f'{DF_NEW} = {DF_OLD} + 1').execute()\n"
                             "small")
    second = notebook.widget(cell, ".zandoro-wrangler")
    history = second.locator(".zandoro-wrangler-history")
    undo = second.locator(".zandoro-wrangler-undo")
    expect(undo).to_be_enabled()
    undo.click()
    expect(undo).to_be_disabled()
    expect(history.locator(".zandoro-history-row")).to_have_count(1)
    limit_note = history.locator(".zandoro-wrangler-undo-limit-note")
    expect(limit_note).to_have_text('Undo goes back 1 step at most: the history keeps the frames of the last '
                                    '1 step only (option "global.undo_levels").')
    # The first window's start (2 columns), the second's start, current frame and undone
    # step (6 columns): 8 columns, nothing the budget could release.
    for shown in (window, second):
        held = shown.locator(".zandoro-wrangler-held-note")
        expect(held).to_contain_text("The windows and the notebook keep 625.0 KiB that no memory budget can "
                                     "release, more than the budget of 546.9 KiB.")
        expect(held).to_contain_text("625.0 KiB is in the open windows")
        expect(held).to_contain_text("closing the windows you no longer need frees it.")
        expect(held).not_to_contain_text("export cell")
    second.screenshot(path=str(RESULTS / f"wrangler-undo-limit-and-held-notes{SUFFIX}.png"))
    notebook.run_cell("tabs.wrangler.grid.close()")
    expect(second.locator(".zandoro-wrangler-held-note")).to_have_count(0)
    expect(limit_note).to_have_count(1)
    notebook.assert_no_widget_errors()


def test_the_history_list_follows_steps_undo_redo_and_an_edited_last_step(notebook):
    """The rows of the steps are one widget that the kernel tells what changed: every
    step, undo, redo and edit of the last step shows in it, the note that undo reaches
    fewer steps stays once below them, and a second display of the window draws the
    whole list from the widget's state."""
    window = window_of_large_frames(notebook)
    notebook.run_cell("from manager_fakes import CodeStep\nfrom zandoro.helper import DF_NEW, DF_OLD\n"
                      "for _ in range(5):\n"
                      "    assert CodeStep(tabs.framekeeper, f'{DF_NEW} = {DF_OLD} + 1').execute()\n"
                      "assert wrangler_steps.KeepFirstRows(framekeeper=tabs.framekeeper, rows='9000').execute()")
    history = window.locator(".zandoro-wrangler-history")
    rows = history.locator(".zandoro-history-row")
    note = history.locator(".zandoro-wrangler-memory-note")
    expect(rows).to_have_count(6)
    expect(rows.nth(5)).to_have_text("Keep the first 9000 rows")
    expect(note).to_have_count(1)

    history.get_by_role("button", name="Edit last step").click()
    side = window.locator(".zandoro-side-window.zandoro-active-side-window")
    side.locator(".keep-first-rows-count input").fill("8000")
    side.get_by_role("button", name="Execute").click()
    expect(rows.nth(5)).to_have_text("Keep the first 8000 rows")
    expect(rows).to_have_count(6)

    window.locator(".zandoro-wrangler-undo").click()
    expect(rows).to_have_count(5)
    expect(history).not_to_contain_text("Keep the first")
    window.locator(".zandoro-wrangler-redo").click()
    expect(rows).to_have_count(6)
    expect(rows.nth(5)).to_have_text("Keep the first 8000 rows")
    expect(note).to_have_count(1)

    # The window shown again: its list is drawn whole from the state the kernel holds.
    again = notebook.widget(notebook.run_cell("tabs"), ".zandoro-wrangler")
    again_rows = again.locator(".zandoro-history-row")
    expect(again_rows).to_have_count(6)
    expect(again_rows.nth(5)).to_have_text("Keep the first 8000 rows")
    expect(again.locator(".zandoro-wrangler-memory-note")).to_have_count(1)
    notebook.assert_no_widget_errors()


def test_edit_last_step_shows_a_form_whose_widgets_closed_whole_again(notebook):
    """A step's form closes its widgets once another form takes its place in the side
    panel; undo makes the step the last one again, and "Edit last step" shows its form
    with what it held:
    it takes input and runs again, and the page shows no widget error."""
    page = notebook.page
    notebook.run_cell(SETUP + FRAME)
    window = notebook.widget(notebook.run_cell("from zandoro.wrangler import create_ui_for_shellshow\n"
                                               "tabs = create_ui_for_shellshow(df)\ntabs"), ".zandoro-wrangler")
    side = window.locator(".zandoro-side-window.zandoro-active-side-window")
    history = window.locator(".zandoro-wrangler-history")
    rows = history.locator(".zandoro-history-row")

    def open_form(query, option_text, title):
        window.locator(".zandoro-wrangler-search .ts-control").click()
        page.keyboard.type(query)
        option = page.locator(".zandoro-choicebox-dropdown .option", has_text=option_text)
        expect(option).to_be_visible()
        page.keyboard.press("Enter")
        expect(side.locator("h4")).to_have_text(title)

    open_form("top rows", "Keep first rows", "Keep first rows")
    side.locator(".keep-first-rows-count input").fill("4")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    open_form("sort", "Sort rows", "Sort column(s)")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    expect(rows).to_have_count(2)
    closed = ("all(__import__('zandoro.helper.closing', fromlist=['closing']).is_closed(w) "
              "for w in tabs.framekeeper.transformations[0]._content_widgets)")
    assert notebook.kernel_value(closed) == "True"

    window.locator(".zandoro-wrangler-undo").click()
    expect(rows).to_have_count(1)
    history.get_by_role("button", name="Edit last step").click()
    expect(side.locator("h4")).to_have_text("Keep first rows")
    field = side.locator(".keep-first-rows-count input")
    expect(field).to_have_value("4")
    field.fill("2")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    expect(rows).to_have_count(1)
    expect(rows.nth(0)).to_have_text("Keep the first 2 rows")
    expect(window.locator(".zandoro-grid-status-text")).to_have_text("2 rows")
    assert notebook.kernel_value(closed.replace("all(", "any(")) == "False"

    # redo was cleared by the edit; a new step, undone, brings the sort form back through redo
    open_form("sort", "Sort rows", "Sort column(s)")
    side.get_by_role("button", name="Execute").click()
    expect(rows).to_have_count(2)
    window.locator(".zandoro-wrangler-undo").click()
    window.locator(".zandoro-wrangler-redo").click()
    expect(rows).to_have_count(2)
    history.get_by_role("button", name="Edit last step").click()
    expect(side.locator("h4")).to_have_text("Sort column(s)")
    expect(side.locator(".zandoro-sort-column")).to_contain_text("city")
    side.get_by_role("button", name="Execute").click()
    expect(side).to_have_count(0)
    expect(rows.nth(1)).to_contain_text("Sort column(s)")
    notebook.assert_no_widget_errors()


def test_a_form_whose_frame_was_let_go_says_so_in_the_side_panel(notebook):
    """A Filter form stays open while steps made in its window let the frame it was
    opened on go (a memory budget of 1 byte): the side panel says so at once, the
    form's boxes are gone from the page (nothing to change half-way), nothing is
    recorded, and closing the note closes the side panel."""
    page = notebook.page
    notebook.run_cell(SETUP + "from zandoro import config\n"
                      "config.set_option('global.undo_memory_budget', 1)\n"
                      "config.set_option('global.show_live_code_export', False)\n"
                      "from manager_fakes import CodeStep\nfrom zandoro.helper import DF_NEW, DF_OLD\n"
                      "import numpy as np, pandas as pd\n"
                      "df = pd.DataFrame({'n': np.linspace(0, 1, 50)})")
    step = "assert CodeStep(tabs.framekeeper, f'{DF_NEW} = {DF_OLD} + 0').execute()"
    window = notebook.widget(notebook.run_cell("from zandoro.wrangler import create_ui_for_shellshow\n"
                                               f"tabs = create_ui_for_shellshow(df)\n{step}\ntabs"),
                             ".zandoro-wrangler")
    side = window.locator(".zandoro-side-window.zandoro-active-side-window")
    window.locator(".zandoro-wrangler-search .ts-control").click()
    page.keyboard.type("filter")
    expect(page.locator(".zandoro-choicebox-dropdown .option", has_text="Filter rows")).to_be_visible()
    page.keyboard.press("Enter")
    expect(side.locator("h4")).to_have_text("Filter rows")
    condition = side.locator(".zandoro-filter-condition-cypress-id")
    expect(condition).to_have_count(1)

    notebook.run_cell(f"for _ in range(2):\n    {step}")
    note = side.locator(".zandoro-active-modal")
    expect(note).to_contain_text("no longer kept in memory: open the form again")
    expect(condition).to_have_count(0)
    window.screenshot(path=str(RESULTS / f"wrangler-form-frame-let-go{SUFFIX}.png"))
    history = window.locator(".zandoro-wrangler-history .zandoro-history-row")
    expect(history).to_have_count(3)
    note.locator(".zandoro-close-button-cypress-id").click()
    expect(side).to_have_count(0)
    assert notebook.kernel_value("len(tabs.framekeeper.transformations)") == "3"
    notebook.assert_no_widget_errors()


@pytest.mark.parametrize("change", ["undo", "redo"])
def test_an_execute_clicked_after_undo_or_redo_while_the_kernel_is_busy_records_nothing(page, jupyter, open_notebook,
                                                                                       tmp_path, change):
    """The user clicks Undo (or Redo), then the Execute of the form still shown, while the
    kernel runs a cell: both clicks reach the kernel once the cell ends, in that order. The
    form was made for the frame before the change: it records nothing (it recorded a step
    on the frame after the change and emptied the redo list)."""
    from test_send_wait_in_browser import KERNELS_SETTINGS, put_settings, start_cell

    # Comms beside a running cell would let the clicks through at once: the kernel is made
    # to deliver them late, as a busy one does.
    put_settings(jupyter, KERNELS_SETTINGS, json.dumps({"commsOverSubshells": "disabled"}))
    try:
        notebook = open_notebook()
        notebook.run_cell(SETUP + FRAME)
        undone = "tabs.framekeeper.undo()\n" if change == "redo" else ""
        window = notebook.widget(notebook.run_cell(
            "from zandoro.wrangler import create_ui_for_shellshow\ntabs = create_ui_for_shellshow(df)\n"
            "assert wrangler_steps.KeepFirstRows(framekeeper=tabs.framekeeper, rows=4).execute()\n"
            f"{undone}tabs"), ".zandoro-wrangler")
        side = window.locator(".zandoro-side-window.zandoro-active-side-window")
        window.locator(".zandoro-wrangler-search .ts-control").click()
        page.keyboard.type("top rows")
        expect(page.locator(".zandoro-choicebox-dropdown .option", has_text="Keep first rows")).to_be_visible()
        page.keyboard.press("Enter")
        expect(side.locator("h4")).to_have_text("Keep first rows")
        execute = side.get_by_role("button", name="Execute")
        expect(execute).to_be_visible()

        flag = tmp_path / "end-the-cell"
        start_cell(notebook, f"import os, time\nwhile not os.path.exists({str(flag)!r}):\n    time.sleep(0.05)\n")
        window.locator(f".zandoro-wrangler-{change}").click()
        execute.click()
        flag.write_text("")
        expected = "(0, 1)" if change == "undo" else "(1, 0)"
        lengths = "(len(tabs.framekeeper.transformations), len(tabs.framekeeper.redo_transformations))"
        assert notebook.kernel_value(lengths) == expected
        expect(side).to_have_count(0)
        rows = window.locator(".zandoro-wrangler-history .zandoro-history-row")
        expect(rows).to_have_count(0 if change == "undo" else 1)
        expect(window.locator(".zandoro-grid-status-text")).to_have_text("5 rows" if change == "undo" else "4 rows")
        notebook.assert_no_widget_errors()
    finally:
        put_settings(jupyter, KERNELS_SETTINGS, SUBSHELLS_ON)
