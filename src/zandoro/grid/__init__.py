"""The interactive grid of zandoro: ``show_grid(df)`` shows a data frame of any
length in a paged, sortable, filterable and editable grid (view "ZdoGridView" of
the front-end module "zandoro")."""

from zandoro.grid._widget import DEFAULT_GRID_OPTIONS, ZdoGrid, show_grid

__all__ = ["DEFAULT_GRID_OPTIONS", "ZdoGrid", "show_grid"]
