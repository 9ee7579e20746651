"""The form that opens a CSV file: its path, an optional separator and the name of the new data frame.

``CSVLoader(on_open_csv=callback)`` checks what the user typed when the user
opens the file (the button "Open CSV file", or Enter in one of the fields): the
path must name an existing file and the name must be one that can be bound in
the notebook (an identifier, not a keyword, not a name with two leading and two
trailing underscores). Then it calls ``callback(df_name, code)`` with the name
and the pandas expression that reads the file, in which the path and the
separator are written as Python literals::

    pd.read_csv('sales.csv')
    pd.read_csv('data/export 2024.csv', sep=';')

A check that fails shows its message above the button and calls nothing.
"""

from __future__ import annotations

import html
import os

import ipywidgets as widgets

from zandoro._literals import code_literal
from zandoro.helper.error import ZandoroError
from zandoro.helper.names import check_result_name
from zandoro.helper.utils import notification
from zandoro.widgets import Button, Text

# What the user types for a tab, which a text field cannot hold itself.
_TYPED_TAB = "\\t"


def _escaped(text):
    return html.escape(str(text), quote=False)


def read_csv_code(path, separator=""):
    """The expression that reads the CSV file at ``path``; an empty separator leaves pandas' default."""
    if separator == _TYPED_TAB:
        separator = "\t"
    code = f"pd.read_csv({code_literal(path)}"
    if separator:
        code += f", sep={code_literal(separator)}"
    return code + ")"


def check_csv_path(path):
    """Raise ``ZandoroError`` unless ``path`` (after ``~`` is expanded, as pandas does) names an existing file."""
    if not path:
        raise ZandoroError("Please enter the path of the CSV file.")
    full_path = os.path.expanduser(path)
    if os.path.isdir(full_path):
        raise ZandoroError(f"<b>{_escaped(path)}</b> is a folder, not a file. Please enter the path of a CSV file.")
    if not os.path.isfile(full_path):
        raise ZandoroError(
            f"There is no file <b>{_escaped(path)}</b>. Please check the path; a relative path starts in "
            f"the folder <code>{_escaped(os.getcwd())}</code>."
        )


class CSVLoader(widgets.VBox):
    """The CSV form; ``on_open_csv(df_name, code)`` is called for a file that exists under a valid name."""

    def __init__(self, on_open_csv=None, **kwargs):
        super().__init__(**kwargs)
        self.add_class("zandoro-csv-loader")
        self.on_open_csv = on_open_csv
        self.path_input = Text(
            description="Path of the CSV file",
            placeholder="for example data/sales.csv",
            execute=self,
            width="xl",
            focus_after_init=True,
            css_classes=["zandoro-csv-path-cypress-id"],
        )
        self.separator_input = Text(
            description="Separator (optional)",
            placeholder="a comma when empty; type \\t for a tab",
            execute=self,
            width="md",
            css_classes=["zandoro-csv-separator-cypress-id"],
        )
        self.df_name_input = Text(
            description="Name of the new dataframe",
            value="df",
            execute=self,
            width="md",
            css_classes=["zandoro-csv-df-name-cypress-id"],
        )
        self.message_outlet = widgets.VBox()
        self.open_button = Button(
            description="Open CSV file",
            style="primary",
            on_click=lambda _button: self.execute(),
            css_classes=["zandoro-csv-open-cypress-id"],
        )
        self.children = [self.path_input, self.separator_input, self.df_name_input, self.message_outlet,
                         self.open_button]

    def get_df_name(self):
        """The name of the new frame, without surrounding blanks."""
        return self.df_name_input.value.strip()

    def get_code(self):
        """The expression that reads the file as the form stands; the checks are ``execute``'s."""
        return read_csv_code(self.path_input.value.strip(), self.separator_input.value)

    def execute(self):
        """Check the form, then hand the name and the reading expression to ``on_open_csv``."""
        self.message_outlet.children = []
        df_name = self.get_df_name()
        try:
            check_csv_path(self.path_input.value.strip())
            check_result_name(df_name)
        except ZandoroError as error:
            self.message_outlet.children = [notification(str(error), type="error")]
            return
        if self.on_open_csv is not None:
            self.on_open_csv(df_name, self.get_code())
