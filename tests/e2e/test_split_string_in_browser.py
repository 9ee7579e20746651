"""String manipulations in the main window: a text column split on "," gives one
new column per part; the grid shows them, the cell below the window the code, and
undo takes the step back. The form is executed with its button."""

from playwright.sync_api import expect

from wrangler_forms import MainWindow, box_after, chosen, field_after, pick

FRAME = """\
import pandas as pd
df = pd.DataFrame({"name": ["Ann", "Bob", "Cy", "Dee"],
                   "tags": ["red,green", "blue", None, "a,b,c"]})
"""


def test_splitting_a_column_adds_its_parts_as_columns(notebook):
    page = notebook.page
    window = MainWindow(notebook, FRAME)
    window.expect_headers(["name (str)", "tags (str)"])

    side = window.open_form("split", "String manipulations")
    pick(page, box_after(side, "On column"), "tags")
    window.settle()  # the section is built again for the column
    expect(chosen(box_after(side, "perform"))).to_have_text("split string")
    field_after(side, "Separator").fill(",")
    window.execute()

    window.expect_export(
        "split_df = df[\"tags\"].str.split(',', expand=True)\n"
        'split_df.columns = [f"tags_{id_}" for id_ in range(len(split_df.columns))]\n'
        "df = pd.merge(df, split_df, how=\"left\", left_index=True, right_index=True)")
    expect(window.history).to_contain_text("Manipulate strings of 'tags' and perform a split on ','")
    window.expect_rows(4, 5)
    window.expect_headers(["name (str)", "tags (str)", "tags_0 (str)", "tags_1 (str)", "tags_2 (str)"])
    parts = window.kernel_json(f"{window.manager}.get_current_df()[['tags_0', 'tags_1', 'tags_2']]"
                               ".astype(object).where(lambda f: f.notna(), None).values.tolist()")
    assert parts == [["red", "green", None], ["blue", None, None], [None, None, None], ["a", "b", "c"]]
    window.check_export_gives_the_managers_frame()

    window.undo()
    window.expect_export("")
    window.expect_rows(4, 2)
    window.expect_headers(["name (str)", "tags (str)"])
    notebook.assert_no_widget_errors()
