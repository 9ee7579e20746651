"""The example notebook that `./dev start` opens runs from top to bottom in JupyterLab."""

from playwright.sync_api import expect

from conftest import RESULTS, ROOT, copy_into_root


def test_the_passengers_notebook_runs_and_shows_the_window_and_the_analysis(open_notebook, jupyter):
    example = copy_into_root(jupyter, ROOT / "examples" / "passengers.ipynb")
    notebook = open_notebook(ui="lab", path=example)
    notebook.command("notebook:run-all-cells")
    notebook.wait_until_all_run()
    cells = notebook.panel.locator(".jp-CodeCell")

    # The displayed frame: the interactive window with the grid of all 891 passengers.
    frame = cells.nth(0).locator(".jp-Cell-outputArea")
    expect(frame.locator(".zandoro-tab-section").first).to_be_visible(timeout=60_000)
    expect(frame.locator(".zandoro-grid-status-text").first).to_have_text("891 rows", timeout=60_000)
    # As the notebook's first text says: the window is there without a click, under the
    # button that switches to the usual table.
    switch = frame.get_by_role("button", name="Show static HTML")
    expect(switch).to_be_visible()
    assert switch.bounding_box()["y"] < frame.locator(".zandoro-wrangler").first.bounding_box()["y"]

    # The overview's glimpse lists every column; each analysis view shows its own call.
    overview = cells.nth(1).locator(".jp-Cell-outputArea")
    expect(overview.locator(".zandoro-glimpse-row")).to_have_count(12, timeout=60_000)
    for index, call in [(1, "zdo.plot(df)"), (2, "zdo.plot(df, 'Age')"), (3, "zdo.plot(df, 'Sex', 'Survived')"),
                        (4, "zdo.predictors(df, target='Survived')"), (5, "zdo.patterns(df)")]:
        expect(cells.nth(index).locator(".jp-Cell-outputArea")).to_contain_text(call, timeout=60_000)

    # No cell ended in an error.
    expect(notebook.panel.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']")
           ).to_have_count(0)
    expect(notebook.panel.locator(".jp-RenderedText[data-mime-type='application/vnd.jupyter.error']")
           ).to_have_count(0)
    notebook.assert_no_widget_errors()
    notebook.page.screenshot(path=str(RESULTS / "passengers.png"), full_page=True)
