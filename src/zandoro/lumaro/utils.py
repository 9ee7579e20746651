"""Small views shared by the analysis module ``zandoro.lumaro.corpus``."""

from __future__ import annotations

import html

from zandoro.helper.utils import notification

__all__ = ["_user_info_when_one_column_is_id"]


def _user_info_when_one_column_is_id(column):
    """The note shown instead of a plot when ``column`` is an identifier column:
    every row holds a value of its own, so there is no pattern to draw."""
    name = html.escape(str(column), quote=False)
    return notification(
        f"<b>The column '{name}' is an ID column.</b> Every row holds a different value, "
        "so no plot can show a pattern. Below are the rows of the dataframe, with the ID column first.",
        type="info",
    )
