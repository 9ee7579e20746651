"""A small transformation for the main window's tests: keep the first rows.

The main window finds transformations through the catalogue by dotted path;
tests register this one with ``register()`` (and take it out again with the
function it returns). The browser tests import this module in their kernel.
"""

from zandoro.helper import DF_NEW, DF_OLD, Transformation, ZandoroError
from zandoro.widgets import Text

ROW = ("Keep first rows", ("head", "top rows", "first n rows"), "wrangler_steps.KeepFirstRows", {})


class KeepFirstRows(Transformation):
    """Keeps the first n rows; n is typed into a field (Enter executes)."""

    def __init__(self, rows=2, **kwargs):
        super().__init__(**kwargs)
        self.rows_input = Text(description="Number of rows", value=str(rows), execute=self, width="xs",
                               css_classes=["keep-first-rows-count"])

    def render(self):
        self.set_title("Keep first rows")
        self.set_content(self.rows_input, self.rename_df_group)

    def _rows(self):
        text = self.rows_input.value.strip()
        if not text.isdigit():
            raise ZandoroError("Please enter a whole number of rows.")
        return int(text)

    def is_valid_transformation(self):
        self._rows()
        return True

    def get_code(self):
        return f"{DF_NEW} = {DF_OLD}.head({self._rows()})"

    def get_description(self):
        return f"Keep the first {self._rows()} rows"


def register(row=ROW):
    """Adds the row to the catalogue; returns the function that removes it."""
    from zandoro.wrangler import catalogue

    catalogue.TRANSFORMATIONS.append(row)

    def unregister():
        if row in catalogue.TRANSFORMATIONS:
            catalogue.TRANSFORMATIONS.remove(row)

    return unregister
