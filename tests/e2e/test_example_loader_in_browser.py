"""The example-data loader in JupyterLab: displaying the package shows "Load dummy
data" once, after "Read CSV file"; loading the sales dataset under a name opens
the interactive window on the new frame and writes the loading code into the cell
below."""

from playwright.sync_api import expect

LOADING_CODE = "sales = pd.read_csv(zdo.sales_csv)"
OPEN_LIST = ".zandoro-choicebox-dropdown:visible"


def test_load_the_sales_dataset_from_the_start_view(notebook):
    page = notebook.page
    cell = notebook.run_cell("import zandoro as zdo\nzdo")
    notebook.widget(cell, "button:has-text('Read CSV file')")
    labels = [t.strip() for t in cell.locator(".jp-OutputArea-output button").all_inner_texts()]
    assert labels.count("Load dummy data") == 1
    assert labels.index("Read CSV file") < labels.index("Load dummy data")

    notebook.widget(cell, "button:has-text('Load dummy data')").click()
    dataset = notebook.widget(cell, ".choicebox-xl .ts-control")
    expect(dataset.locator(".item")).to_contain_text("Titanic dataset")
    expect(notebook.widget(cell, "text=Load a dummy data set for testing zandoro")).to_be_visible()
    dataset.click()
    page.locator(f"{OPEN_LIST} .option").filter(has_text="Sales dataset").click()
    expect(dataset.locator(".item")).to_contain_text("Sales dataset")

    name = notebook.widget(cell, ".zandoro-input input")
    expect(name).to_have_value("df")
    name.fill("sales")
    notebook.widget(cell, "button:has-text('Execute')").click()

    # The main window on the new frame, beside the loader's own tab.
    section = notebook.widget(cell, ".zandoro-tab-section")
    expect(section.locator(".zandoro-tab-bar > *")).to_have_count(2)
    # The loading code in the cell below.
    expect(notebook.cells.nth(1)).to_contain_text(LOADING_CODE, timeout=20_000)
    expect(notebook.cells.nth(1)).to_contain_text("import pandas as pd")
    assert notebook.kernel_value("(type(sales).__name__, sales.shape)") == "('DataFrame', (300, 4))"
    notebook.assert_no_widget_errors()


# The loader's form on its own, in a window of its own and with a stand-in for
# the main window: a refused name shows in the error panel and binds nothing.
FORM = """\
import ipywidgets
import zandoro.wrangler
from zandoro.helper import TabViewable, WindowWithLoaderAndErrorModal
from zandoro.loaders.mocksource import DummyData

class StandIn(TabViewable):
    def render(self):
        self.set_title('main window')
        self.set_content(ipywidgets.HTML('<span class="stand-in">main window on '
                                         + self.framekeeper.get_current_df_name() + '</span>'))

zandoro.wrangler.Wrangler = StandIn
names = {}
place = ipywidgets.VBox()
window = WindowWithLoaderAndErrorModal()
place.children = [window]
loader = DummyData(symbols=names, parent_outlet=place)
loader.render_in(window)
place
"""


def test_the_loader_form_picks_a_dataset_and_refuses_a_keyword_name(notebook):
    page = notebook.page
    cell = notebook.run_cell(FORM)
    expect(notebook.widget(cell, ".zandoro-window")).to_contain_text("Load dummy data")
    dataset = notebook.widget(cell, ".choicebox-xl .ts-control")
    dataset.click()
    sales = page.locator(f"{OPEN_LIST} .option").filter(has_text="Sales dataset")
    expect(sales).to_contain_text("Timeseries dataset - each row is a monthly sales figure for various products")
    sales.click()

    name = notebook.widget(cell, ".zandoro-input input")
    name.fill("class")
    name.press("Enter")
    expect(notebook.widget(cell, ".zandoro-window")).to_contain_text("cannot be used as a dataframe name")
    assert notebook.kernel_value("names") == "{}"

    # the error panel closes with its own button; then a valid name loads the frame
    notebook.widget(cell, ".zandoro-active-modal .zandoro-close-button-cypress-id").click()
    name.fill("sales")
    notebook.widget(cell, "button:has-text('Execute')").click()
    expect(notebook.widget(cell, ".stand-in")).to_have_text("main window on sales")
    assert notebook.kernel_value("(list(names), names['sales'].shape)") == "(['sales'], (300, 4))"
    notebook.assert_no_widget_errors()
