"""The column picker of the transformation forms in JupyterLab: a special entry picked
in the dropdown brings its own input, which takes the focus and runs the form on Enter;
a column picked afterwards brings the names back."""

from playwright.sync_api import expect
from waiting import eventually

OPEN_LIST = ".zandoro-choicebox-dropdown:visible"

PICKER = """\
import ipywidgets
import pandas as pd
from zandoro.helper import DF_OLD
from zandoro.transformations import ColumnsSelector

class Form:
    def __init__(self, df):
        self.df = df
        self.runs = []
    def get_df(self):
        return self.df
    def eval_code(self, code):
        return eval(code, {'pd': pd, DF_OLD: self.df})
    def execute(self):
        self.runs.append(picker.get_df_code().replace(DF_OLD, 'df'))

form = Form(pd.DataFrame({'price': [1.5], 'price_eur': [2.0], 'name': ['x']}))
picker = ColumnsSelector(form)
host = ipywidgets.VBox([picker])
host.add_class('host')
host
"""


def test_column_picker_switches_between_names_and_an_entry_with_its_own_input(notebook):
    page = notebook.page
    cell = notebook.run_cell(PICKER)
    control = notebook.widget(cell, ".host .ts-control")
    chosen = control.locator(".item .zandoro-choicebox-item-text")

    control.click()
    page.locator(f"{OPEN_LIST} .option").filter(has_text="price_eur").click()
    expect(chosen).to_have_text(["price_eur"])
    page.keyboard.type("regex")
    page.keyboard.press("Enter")
    # The names are dropped; the entry's field is shown under the dropdown and takes the focus.
    expect(chosen).to_have_text(["[Columns that match regex]"])
    field = notebook.widget(cell, ".host .zandoro-width-sm input")
    expect(field).to_be_focused()
    page.keyboard.type("^price$")
    page.keyboard.press("Enter")
    # The field's keys and its Enter reach the kernel as messages of the widget, which a
    # cell run meanwhile may overtake (comms go over a subshell of their own): read again.
    eventually(lambda: notebook.kernel_value("(form.runs, list(picker.value))"),
               repr((["df.filter(regex='^price$')"], ["price"])))

    control.click()
    page.locator(f"{OPEN_LIST} .option").filter(has_text="name").click()
    expect(chosen).to_have_text(["name"])
    expect(cell.locator(".host .zandoro-width-sm")).to_have_count(0)  # the entry is gone
    eventually(lambda: notebook.kernel_value("(picker.value, picker.get_columns_code())"), repr((["name"], "['name']")))
    notebook.assert_no_widget_errors()
