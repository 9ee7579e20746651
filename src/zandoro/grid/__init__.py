"""The interactive grid of zandoro: ``show_grid(df)`` shows a data frame of any
length in a paged, sortable, filterable and editable grid (view "ZdoGridView" of
the front-end module "zandoro"); ``ZdoAutocompleteTextV1`` is a text field that
offers the frame's column names while the user types."""

from zandoro.grid._widget import DEFAULT_GRID_OPTIONS, ZdoGrid, show_grid
from zandoro.grid.autocomplete import ZdoAutocompleteTextV1

__all__ = ["DEFAULT_GRID_OPTIONS", "ZdoAutocompleteTextV1", "ZdoGrid", "show_grid"]
