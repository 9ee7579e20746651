"""Binning in the main window: a number column cut into 3 bins of equal width,
labelled with an ascending count, becomes a new column; the grid shows it, the
cell below the window the code, and undo takes the step back."""

from playwright.sync_api import expect

from wrangler_forms import MainWindow, box_after, box_before, chosen, pick

# The count labels are written with numpy, which the notebook is expected to hold as np.
FRAME = """\
import numpy as np
import pandas as pd
df = pd.DataFrame({"name": ["Ann", "Bob", "Cy", "Dee", "Eve", "Fay"],
                   "age": [1, 5, 12, 18, 29, 30]})
"""


def test_a_number_column_cut_into_three_counted_bins(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    window.expect_headers(["name (str)", "age (int64)"])

    side = window.open_form("bins", "Bin column")
    pick(page, box_before(side, "into"), "age")
    expect(chosen(box_after(side, "into"))).to_have_text("A fixed number of bins")
    side.get_by_placeholder("Number of bins, e.g. 10").fill("3")
    pick(page, box_after(side, "with"), "Ascending count, e.g. 1, 2, ...")
    window.settle()  # the label section shows the start of the count
    expect(side.get_by_placeholder("Min count")).to_have_value("1")
    name = side.get_by_placeholder("New column name")
    expect(name).to_have_value("age_binned")  # a new column, not the source column
    name.fill("age_group")
    window.execute()

    window.expect_export("df['age_group'] = pd.cut(df['age'], bins=3, labels=np.arange(1, 4, 1))")
    window.expect_rows(6, 3)
    expect(window.history).to_contain_text("Bin column 'age' into 3 bins of equal width as 'age_group'")
    window.expect_headers(["name (str)", "age (int64)", "age_group (category)"])
    assert window.kernel_json(f"{window.manager}.get_current_df()['age_group'].tolist()") == [1, 1, 2, 2, 3, 3]
    window.check_export_gives_the_managers_frame()

    window.undo()
    window.expect_export("")
    window.expect_rows(6, 2)
    window.expect_headers(["name (str)", "age (int64)"])
    notebook.assert_no_widget_errors()
