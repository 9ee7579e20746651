"""The main window in JupyterLab and Notebook 7: a step chosen in the search box
changes the grid and writes its code into the cell below the window; undo and redo
take both back and forth; the exported cell, run in a fresh interpreter on the same
starting frame, gives the frame the window shows. Screenshots of the window in the
light and the dark theme go to test-results/ for a look by eye."""

import ast
import json
import subprocess
import sys
from pathlib import Path

import pytest
from playwright.sync_api import expect

from conftest import RESULTS, SUFFIX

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
    """Waits until the notebook's cell ``index`` holds ``source``, marked as the export cell."""
    notebook.page.wait_for_function(
        """([index, source]) => {
            const cells = window.jupyterapp.shell.currentWidget.content.model.sharedModel.cells;
            const cell = cells[index];
            return !!cell && cell.getSource() === source
                && (cell.getMetadata('zandoro') ?? {}).live_code_export === true;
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
    assert after[position + 1] == {"type": "code", "source": exported, "zandoro": {"live_code_export": True}}
    expect(notebook.cells.nth(position + 1).locator(".cm-content")).to_contain_text("df = df.head(3)")

    # Undo takes both back; the export cell stays, empty; redo brings the step back into it.
    window.locator(".zandoro-wrangler-undo").click()
    expect(status).to_contain_text("df · 5 rows × 2 columns")
    expect(window.locator(".zandoro-grid-status-text")).to_have_text("5 rows")
    expect(window.locator(".zandoro-wrangler-redo")).to_be_enabled()
    wait_for_cell(notebook, position + 1, "")
    window.locator(".zandoro-wrangler-redo").click()
    expect(status).to_contain_text("df · 3 rows × 2 columns")
    wait_for_cell(notebook, position + 1, exported)
    assert len(cells_of(notebook)) == len(before) + 1  # one export cell, written again

    # The kernel's frame is the step's result; the exported cell gives it again from scratch.
    expected = json.loads(ast.literal_eval(notebook.kernel_value("df.to_json()")))
    assert expected["city"] == {"0": "Oslo", "1": "Rome", "2": "Lima"}
    assert json.loads(run_fresh(FRAME + cells_of(notebook)[position + 1]["source"])) == expected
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
        page.wait_for_timeout(300)  # the grid repaints in the theme's colours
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
