"""The grid widget: a data frame of any length shown page by page in the browser.

The kernel keeps the frame (its own shallow copy) and the display order, an
array of row positions after the user's filters and sort. The browser asks for
the rows and the columns it shows by custom messages and receives the texts of
those cells only, so neither the length nor the width of the frame reaches it.
The fields (index levels first, then the data columns) are numbered; the
browser learns how many there are from ``index_levels`` and ``column_count``,
and what each is (name, dtype, kind, filter) with its cells.

Messages from the browser (``type``):

- "page" {start, stop, fields}: the rows [start, stop) of the fields
  [first, last) (``fields`` = [first, last]; without it the first fields, at most
  MAX_PAGE_FIELDS of them); answered by "page" {version, start, stop, first,
  fields, columns}: ``fields`` describes each field sent and ``columns`` holds
  its cells (``texts``, ``missing`` and ``cut``);
- "sort" {field, ascending}: sorts (field None: back to frame order);
- "filter" {field, rule}: sets (rule None: removes) the filter of a field;
  "clear_filters"; a filter that cannot be applied is answered by "filter_failed";
- "values" {field}: answered by "values" {version, field, values, missing_count,
  truncated}, the choices of a value-list filter;
- "selection" {version, ranges}: the selected rows as inclusive [first, last]
  ranges of display positions, in the order the user selected them;
- "edit" {version, row, field, text}: answered by "edit_done" or "edit_failed";
- "cell_text" {version, row, field}: answered by "cell_text" {text}, the whole
  text of a cut cell;
- "text_selected" {version, row, field, text}: the user selected ``text`` in the
  whole text of a data cell (grid option "textSelection": a double-click shows
  a cell's text, whose "Suggestions" button reports the selected part); raises
  the event "text_selected" when the text is part of that cell's text.

A "page", "values" or "cell_text" request may carry a whole number ``request``;
its answer (also a "filter_failed" answer to "values") repeats it, so that the
view that asked, among the views of the grid, knows its answer.

Messages are read as every widget of the package reads them (zandoro._messages):
positions, fields and versions are whole numbers, flags are True or False, texts
are texts. A malformed request is refused where its answer can say no ("filter"
and "values" by "filter_failed", "edit" by "edit_failed") and ignored otherwise;
no handler raises.

The page writes none of the grid's traits: they describe the kernel's frame and
rows (counts, versions, sort, filters, options), and a state update from the page
that writes one is not taken (``zandoro._messages.KernelOwned``), so the rows a
request may name are always the kernel's.

Messages of other types are not the grid's: the grid ignores them here, and other
code may send its own through ``grid.send(...)``; the browser side passes types it
does not know to the handlers registered for them (see frontend/README.md).

The frame may be replaced on another thread (a step runs on a timer thread) while
the kernel's thread answers the browser: the frame, its display order, the
selection and ``data_version`` change together under one lock, and every answer
is made under it, so its cells belong to the version it names. Handlers of the
grid's events are called after the lock is released.

In the browser (frontend/src/grid/answers.ts) a request for rows, a value list or a
cell's text left without an answer for 15 s is said over the grid.  Nothing is sent
again, except the rows still awaited once the server dropped messages to the page and
the kernel is idle again.
"""

from __future__ import annotations

import threading

import ipywidgets
import numpy as np
import pandas as pd
from traitlets import Bool, Dict, Int, Unicode

from zandoro._version import __widgets_version__
from zandoro._messages import (KernelOwned, Malformed, echo, flag, is_whole, message_type, text, whole, whole_pair,
                               whole_pairs)
from zandoro._messages import field as read_field

from zandoro.arrow import dictionaries as arrow_dictionaries
from zandoro.arrow import kinds as arrow_kinds
from zandoro.arrow import shown as arrow_shown

from ._cells import FILTER_OF_KIND, column_kind, error_cells, full_text, header_text, missing_text, page_cells
from ._rows import FilterError, filter_mask, parse_bound, sorted_rows, value_choices
from ._selection import EMPTY, SelectedRows

# What the grid does when an option is not given.
DEFAULT_GRID_OPTIONS = {
    "forceFitColumns": True,
    "defaultColumnWidth": 150,
    "rowHeight": 28,
    "enableColumnReorder": False,
    "editable": True,
    "sortable": True,
    "filterable": True,
    "minVisibleRows": 8,
    "maxVisibleRows": 15,
    "textSelection": False,
}
MAX_PAGE_ROWS = 1000
MAX_PAGE_FIELDS = 200
EVENTS = ("selection_changed", "text_selected")


class ZdoGrid(KernelOwned, ipywidgets.DOMWidget):
    """An interactive, paged grid of a data frame (made by ``show_grid``).

    ``on("selection_changed", handler)`` calls ``handler(event, grid)``, where
    ``event["new"]`` and ``event["old"]`` are the selected row positions in the
    order currently displayed (``SelectedRows``: a sequence that compares equal to
    the list of positions, kept as ranges however many rows are selected);
    ``on("text_selected", handler)`` calls it with ``event["column"]`` (the
    column's label), ``event["text"]`` (the part of the cell's text the user
    selected) and ``event["row"]`` (the displayed position); ``get_changed_df()``
    is the frame as displayed (filtered, sorted and edited); assigning ``df``
    shows a new frame.
    """

    _model_name = Unicode("ZdoGridModel").tag(sync=True)
    _view_name = Unicode("ZdoGridView").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _view_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode(__widgets_version__).tag(sync=True)
    _view_module_version = Unicode(__widgets_version__).tag(sync=True)

    grid_options = Dict().tag(sync=True)
    show_toolbar = Bool(False).tag(sync=True)
    # The fields: the index levels, then the data columns (described with the pages).
    index_levels = Int(1).tag(sync=True)
    column_count = Int(0).tag(sync=True)
    # Raised whenever the grid shows a new frame (its columns may differ).
    frame_version = Int(0).tag(sync=True)
    row_count = Int(0).tag(sync=True)
    total_row_count = Int(0).tag(sync=True)
    # Raised whenever the rows shown change (sort, filter, new frame): pages of
    # an older version are dropped by the browser.
    data_version = Int(0).tag(sync=True)
    sort_by = Dict(allow_none=True, default_value=None).tag(sync=True)
    filters = Dict().tag(sync=True)
    # The names of the sorted and filtered fields, for the status line.
    field_names = Dict().tag(sync=True)
    _kernel_owned = ("grid_options", "show_toolbar", "index_levels", "column_count", "frame_version", "row_count",
                     "total_row_count", "data_version", "sort_by", "filters", "field_names")

    def __init__(self, df=None, grid_options=None, show_toolbar=False, **kwargs):
        options = dict(DEFAULT_GRID_OPTIONS)
        options.update(grid_options or {})
        for key in ("minVisibleRows", "maxVisibleRows"):
            if not isinstance(options[key], (int, np.integer)) or isinstance(options[key], bool) \
                    or options[key] < 0:
                raise ValueError(f"grid option {key!r} must be a whole number of rows, not {options[key]!r}")
            options[key] = int(options[key])
        super().__init__(grid_options=options, show_toolbar=bool(show_toolbar), **kwargs)
        self._handlers = {name: [] for name in EVENTS}
        self._lock = threading.RLock()
        self._selected = EMPTY
        self._df = None
        self._set_frame(pd.DataFrame() if df is None else df)
        self.on_msg(self._on_browser_message)

    # ------------------------------------------------------------ the data

    @property
    def df(self) -> pd.DataFrame:
        """The grid's own frame in frame order (with the user's edits)."""
        return self._df

    @df.setter
    def df(self, value):
        self._set_frame(value)

    def _set_frame(self, df):
        if isinstance(df, pd.Series):
            df = df.to_frame()
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"the grid shows a pandas DataFrame, not {type(df).__name__}")
        # Under copy-on-write a shallow copy is enough: an edit copies the column
        # it changes, so the caller's frame never sees it.
        own = df.copy(deep=False)
        with self._lock:
            self._df = own
            self._rows = None  # display position -> frame position; None: all rows in frame order
            self._sort = None
            self._filter_rules: dict[int, dict] = {}
            self._masks: dict[int, np.ndarray] = {}
            self._choices: dict[int, list] = {}
            # Columns read through another of the same values (arrow.shown.shown_values),
            # read when the browser first needs them.
            self._shown: dict[int, pd.Series] = {}
            self._read_otherwise: set[int] = set()  # the fields described so far that are read so
            self._index_levels = own.index.nlevels
            # Described when the browser first asks for a field: nothing here grows
            # with the number of columns.
            self._descriptions: dict[int, dict] = {}
            old, self._selected = self._selected, EMPTY
            with self.hold_sync():
                # Set where they change only: a step's new frame most often keeps its shape.
                for name, value in (("index_levels", self._index_levels), ("column_count", own.shape[1]),
                                    ("total_row_count", len(own)), ("row_count", len(own)), ("sort_by", None),
                                    ("filters", {}), ("field_names", {})):
                    if getattr(self, name) != value:
                        setattr(self, name, value)
                self.frame_version += 1
                self.data_version += 1
        self._selection_changed(old, EMPTY)

    @property
    def fields(self) -> list[dict]:
        """What each field is, index levels first: name, dtype, kind, index, align, filter."""
        with self._lock:
            return self._field_descriptions(0, self._field_count())

    def _field_count(self) -> int:
        return self._index_levels + self._df.shape[1]

    def _description(self, field: int) -> dict:
        return self._field_descriptions(field, field + 1)[0]

    def _field_descriptions(self, first: int, last: int) -> list[dict]:
        """What the fields [first, last) are, described once per frame (the dtypes
        of the data columns among them are read in one call)."""
        levels, known = self._index_levels, self._descriptions
        index = self._df.index
        for level in range(first, min(last, levels)):
            if level not in known:
                dtype = index.levels[level].dtype if isinstance(index, pd.MultiIndex) else index.dtype
                known[level] = self._describe(header_text(index.names[level]), dtype, True)
        unknown = [field for field in range(max(first, levels), last) if field not in known]
        if unknown:
            low = unknown[0] - levels
            dtypes = self._df.iloc[:0, low:unknown[-1] + 1 - levels].dtypes
            for field in unknown:
                position = field - levels
                dtype = dtypes.iloc[position - low]
                known[field] = self._describe(header_text(self._df.columns[position]), dtype, False)
                if arrow_shown.shown_by_counterpart(dtype):
                    self._read_otherwise.add(field)
        return [known[field] for field in range(first, last)]

    def _kind(self, field: int) -> str:
        return self._description(field)["kind"]

    @staticmethod
    def _describe(name, dtype, is_index):
        # A column pandas cannot compute on, or an Arrow dictionary, is of the kind of
        # the column the grid reads in its place (its values' counterpart).
        kind = column_kind(arrow_shown.shown_values_dtype(dtype))
        return {
            "name": name,
            "dtype": str(dtype),
            "kind": kind,
            "index": is_index,
            "align": "right" if kind in ("integer", "float", "timedelta") else "left",
            "filter": FILTER_OF_KIND[kind],
        }

    def _values(self, field: int) -> pd.Series:
        """The whole column of a field (an index level or a data column), by position; a
        column pandas cannot compute on, or an Arrow dictionary, as the grid reads it."""
        if field < self._index_levels:
            return pd.Series(self._df.index.get_level_values(field).array, copy=False)
        if field in self._shown:
            return self._shown[field]
        column = self._df.iloc[:, field - self._index_levels].reset_index(drop=True)
        if arrow_shown.shown_by_counterpart(column.dtype):
            column = self._shown[field] = arrow_shown.shown_values(column)
        return column

    def _frame_positions(self, display: np.ndarray) -> np.ndarray:
        return display if self._rows is None else self._rows[display]

    def get_changed_df(self) -> pd.DataFrame:
        """The frame as the grid displays it: filtered, sorted, edited, in display order."""
        with self._lock:
            if self._rows is None:
                return self._df.copy(deep=False)
            return self._df.iloc[self._rows]

    def get_selected_rows(self) -> list[int]:
        """The selected rows as positions in the display order (a new list; the
        selection events carry the same positions as ``SelectedRows``)."""
        return self._selected.tolist()

    def get_selected_df(self) -> pd.DataFrame:
        """The selected rows of the displayed frame, in the order they were selected."""
        with self._lock:
            selected = self._selected
            block = selected.first_run()
            if block is not None and self._rows is None:
                return self._df.iloc[block[0]:block[1]]
            return self._df.iloc[self._frame_positions(selected.positions())]

    # ------------------------------------------------------------ events

    def on(self, names, handler):
        """Calls ``handler(event, grid)`` on each of the events ``names`` (a name or a list)."""
        for name in self._event_names(names):
            self._handlers[name].append(handler)

    def off(self, names, handler=None):
        """Stops calling ``handler`` (every handler when None) on the events ``names``."""
        for name in self._event_names(names):
            self._handlers[name] = [] if handler is None else [h for h in self._handlers[name] if h != handler]

    @staticmethod
    def _event_names(names):
        names = [names] if isinstance(names, str) else list(names)
        for name in names:
            if name not in EVENTS:
                raise ValueError(f"the grid has no event {name!r}; its events are: {', '.join(EVENTS)}")
        return names

    def _selection_changed(self, old, new):
        """Tells the handlers; called without the lock held."""
        if old == new:
            return
        event = {"name": "selection_changed", "old": old, "new": new, "source": "gui"}
        for handler in list(self._handlers["selection_changed"]):
            handler(event, self)

    # ------------------------------------------------------------ the rows shown

    def _mask(self, field: int) -> np.ndarray:
        if field not in self._masks:
            self._masks[field] = filter_mask(self._values(field), self._filter_rules[field],
                                             self._choices.get(field))
        return self._masks[field]

    def _rebuild(self):
        """Display order from the filters and the sort; the selection is cleared.
        Called with the lock held; returns the selection before, for the event."""
        mask = None
        for field in self._filter_rules:
            mask = self._mask(field) if mask is None else mask & self._mask(field)
        rows = None if mask is None else np.flatnonzero(mask)
        if self._sort is not None:
            field, ascending = self._sort
            rows = sorted_rows(self._values(field), rows, ascending)
        self._rows = rows
        old, self._selected = self._selected, EMPTY
        named = list(self._filter_rules) + ([] if self._sort is None else [self._sort[0]])
        with self.hold_sync():
            self.row_count = len(self._df) if rows is None else len(rows)
            self.sort_by = None if self._sort is None else {"field": self._sort[0], "ascending": self._sort[1]}
            self.filters = {str(f): rule for f, rule in self._filter_rules.items()}
            self.field_names = {str(f): self._description(f)["name"] for f in named}
            self.data_version += 1
        return old

    def _field(self, content) -> int:
        field = content.get("field")
        if not is_whole(field) or not 0 <= field < self._field_count():
            raise Malformed(f"no column {field!r}")
        return int(field)

    def _row(self, content) -> int:
        row = content.get("row")
        if not is_whole(row) or not 0 <= row < self.row_count:
            raise Malformed(f"no row {row!r}")
        return int(row)

    # ------------------------------------------------------------ the browser

    def _on_browser_message(self, _widget, content, _buffers):
        kind = message_type(content)
        handler = None if kind is None else getattr(self, "_msg_" + kind, None)
        if handler is None:
            return
        try:
            handler(content)
        except Malformed:
            pass  # a request whose answer cannot say no: ignored

    def _current(self, content) -> bool:
        version = content.get("version")
        return is_whole(version) and version == self.data_version

    def _msg_page(self, content):
        start = read_field(content, "start", whole, 0)
        stop = read_field(content, "stop", whole, start)
        fields = read_field(content, "fields", whole_pair, None)
        with self._lock:
            reply = self._page(start, stop, fields)
        self.send(_answering(content, reply))

    def _page(self, start, stop, fields) -> dict:
        """The answer to a page request, made under the lock: every cell is of the
        frame and the display order of the version it names. A column whose texts
        cannot be made shows why in its cells: a page is always answered."""
        count, levels, total = self.row_count, self._index_levels, self._field_count()
        start = max(0, min(start, count))
        stop = max(start, min(stop, count, start + MAX_PAGE_ROWS))
        first, last = (0, MAX_PAGE_FIELDS) if fields is None else fields
        first = max(0, min(first, total))
        last = max(first, min(last, total, first + MAX_PAGE_FIELDS))
        rows = slice(start, stop) if self._rows is None else self._rows[start:stop]
        described = self._field_descriptions(first, last)
        columns = []
        if first < levels:
            index = self._df.index[rows]
            columns += [_cells(pd.Series(index.get_level_values(level).array), described[level - first]["kind"])
                        for level in range(first, min(last, levels))]
        if last > levels:
            low = max(first, levels) - levels
            if not any(levels + low <= field < last for field in self._read_otherwise):
                part = self._df.iloc[rows, low:last - levels]
                columns += [_cells(part.iloc[:, j], described[levels + low + j - first]["kind"])
                            for j in range(part.shape[1])]
            else:  # column by column: pandas takes no rows of some of them
                for field in range(levels + low, last):
                    if field in self._read_otherwise:
                        # A missing value of an Arrow dictionary reads as pandas prints it (<NA>), not as the
                        # NaN of the categorical it is read through.
                        dtype = self._df.dtypes.iloc[field - levels]
                        cells = _cells(self._values(field).iloc[rows], described[field - first]["kind"],
                                       missing_text(dtype) if arrow_kinds.is_arrow_dictionary(dtype) else None)
                    else:
                        cells = _cells(self._df.iloc[:, field - levels].iloc[rows], described[field - first]["kind"])
                    columns.append(cells)
        return {"type": "page", "version": self.data_version, "start": start, "stop": stop, "first": first,
                "fields": described, "columns": columns}

    def _msg_sort(self, content):
        with self._lock:
            if content.get("field") is None:
                self._sort = None
            else:
                self._sort = (self._field(content), read_field(content, "ascending", flag, True))
            old = self._rebuild()
        self._selection_changed(old, EMPTY)

    def _msg_filter(self, content):
        with self._lock:
            try:
                field = self._field(content)
                rule = content.get("rule")
                if rule is not None:
                    if not isinstance(rule, dict):
                        raise FilterError("a filter is a map")
                    mask = filter_mask(self._values(field), rule, self._choices.get(field))
            except (FilterError, ValueError, TypeError) as exc:
                failure = str(exc)
            else:
                failure = None
                if rule is None:
                    self._filter_rules.pop(field, None)
                    self._masks.pop(field, None)
                else:
                    self._filter_rules[field] = rule
                    self._masks[field] = mask
                old = self._rebuild()
        if failure is not None:
            self.send({"type": "filter_failed", "field": echo(content.get("field")), "message": failure})
            return
        self._selection_changed(old, EMPTY)

    def _msg_clear_filters(self, _content):
        with self._lock:
            self._filter_rules.clear()
            self._masks.clear()
            old = self._rebuild()
        self._selection_changed(old, EMPTY)

    def _msg_values(self, content):
        try:
            with self._lock:
                field = self._field(content)
                if self._description(field)["filter"] != "values":
                    raise FilterError("this column has no list of values")
                values, message = value_choices(self._values(field))
                self._choices[field] = values
                reply = {"type": "values", "version": self.data_version, "field": field, **message}
        except (FilterError, ValueError, TypeError) as exc:
            self.send(_answering(content, {"type": "filter_failed", "field": echo(content.get("field")),
                                           "message": str(exc)}))
            return
        self.send(_answering(content, reply))

    def _msg_selection(self, content):
        ranges = read_field(content, "ranges", whole_pairs, [])
        with self._lock:
            if not self._current(content):
                return
            new = SelectedRows.from_ranges(ranges, self.row_count)
            old, self._selected = self._selected, new
        self._selection_changed(old, new)

    def _msg_edit(self, content):
        answer = {"row": echo(content.get("row")), "field": echo(content.get("field"))}
        try:
            with self._lock:
                answer["version"] = self.data_version
                if not self.grid_options.get("editable", True):
                    raise ValueError("this grid is not editable")
                if not self._current(content):
                    raise ValueError("the rows changed while you were editing; edit the cell again")
                field = self._field(content)
                if field < self._index_levels:
                    raise ValueError("the index cannot be edited")
                row = self._row(content)
                typed = read_field(content, "text", text)
                column = field - self._index_levels
                dtype = self._df.dtypes.iloc[column]
                if not arrow_dictionaries.writes_values(dtype):
                    raise ValueError(f"pandas cannot write a value into this column of the Arrow type "
                                     f"{arrow_kinds.arrow_type(dtype)}")
                # An Arrow dictionary takes a value of its own type, not one of the categorical it is shown as.
                kind = column_kind(dtype) if arrow_kinds.is_arrow_dictionary(dtype) else self._kind(field)
                value = _parse_cell(typed, kind, dtype)
                position = int(self._frame_positions(np.array([row]))[0])
                self._df.iloc[position, column] = value
                self._masks.pop(field, None)
                self._choices.pop(field, None)
                self._descriptions.pop(field, None)
                self._shown.pop(field, None)
                self._read_otherwise.discard(field)
                cell = _cells(self._df.iloc[[position], column], self._kind(field))
        except (ValueError, TypeError, OverflowError) as exc:
            self.send({"type": "edit_failed", **answer, "message": str(exc)})
            return
        self.send({"type": "edit_done", **answer, "cell": cell})

    def _msg_cell_text(self, content):
        with self._lock:
            if not self._current(content):
                return
            field, row = self._field(content), self._row(content)
            position = int(self._frame_positions(np.array([row]))[0])
            value = self._values(field).iloc[position]
            try:
                whole_text = full_text(value)
            except Exception as exc:  # noqa: BLE001 - a value whose str() fails shows why
                whole_text = error_cells(1, exc)["texts"][0]
            reply = {"type": "cell_text", "version": self.data_version, "row": row, "field": field,
                     "text": whole_text}
        self.send(_answering(content, reply))

    def _msg_text_selected(self, content):
        with self._lock:
            if not self._current(content):
                return
            field, row = self._field(content), self._row(content)
            selected = content.get("text")
            if field < self._index_levels or not isinstance(selected, str) or not selected:
                return
            position = int(self._frame_positions(np.array([row]))[0])
            value = self._values(field).iloc[position]
            missing = pd.isna(value)
            if isinstance(missing, (bool, np.bool_)) and missing:
                return
            try:
                if selected not in full_text(value):
                    return
            except Exception:  # noqa: BLE001 - a value without a text has nothing to select
                return
            event = {"name": "text_selected", "column": self._df.columns[field - self._index_levels],
                     "text": selected, "row": row, "source": "gui"}
        for handler in list(self._handlers["text_selected"]):
            handler(event, self)


def _answering(content, reply: dict) -> dict:
    """``reply`` with the number of the request it answers, when the request has one."""
    request = echo(content.get("request"))
    if request is not None:
        reply["request"] = request
    return reply


def _cells(series: pd.Series, kind: str, missing_as: str | None = None) -> dict:
    """The cells of one column of a page (a missing value's text ``missing_as``, else as pandas prints it in
    ``series``); a column whose texts cannot be made (a value whose str() fails) shows the reason in every cell
    instead."""
    try:
        return page_cells(series, kind, missing_as)
    except Exception as exc:  # noqa: BLE001 - any failure of the values' own code
        return error_cells(len(series), exc)


_TRUE = {"true", "1", "yes", "y", "t"}
_FALSE = {"false", "0", "no", "n", "f"}


def _parse_cell(text: str, kind: str, dtype):
    """The value a typed text stands for in a column of ``dtype``; the empty text
    is a missing value. Raises ValueError with a message for the user."""
    stripped = text.strip()
    if stripped == "" and kind not in ("text", "object", "other"):
        if isinstance(dtype, np.dtype) and dtype.kind in "iub":
            raise ValueError(f"a column of dtype {dtype} cannot hold a missing value")
        return None if isinstance(dtype, pd.CategoricalDtype) else pd.NA if kind in ("bool", "integer") \
            else np.nan if kind == "float" else pd.NaT
    if kind in ("integer", "float"):
        try:
            return pd.to_numeric(stripped)
        except (ValueError, TypeError):
            raise ValueError(f"{text!r} is not a number") from None
    if kind == "bool":
        if stripped.lower() in _TRUE:
            return True
        if stripped.lower() in _FALSE:
            return False
        raise ValueError(f"{text!r} is not True or False")
    if kind in ("datetime", "timedelta"):
        return parse_bound(stripped, kind, dtype)
    if kind == "category":
        categories = dtype.categories
        texts = page_cells(pd.Series(categories), column_kind(categories.dtype))["texts"]
        if stripped in texts:
            return categories[texts.index(stripped)]
        raise ValueError(f"{text!r} is not one of the categories of this column")
    return text


def show_grid(df, show_toolbar=False, grid_options=None):
    """An interactive grid of ``df``: paged, sortable, filterable, editable.

    ``grid_options`` (keys not given keep their defaults, DEFAULT_GRID_OPTIONS):
    "forceFitColumns" (squeeze the columns into the grid's width), "editable",
    "enableColumnReorder" (columns can be dragged), "sortable", "filterable",
    "minVisibleRows"/"maxVisibleRows" (bounds of the grid's height in rows),
    "rowHeight" and "defaultColumnWidth" (pixels), "textSelection" (a double-click
    shows a cell's whole text, and selecting part of it raises "text_selected").
    """
    return ZdoGrid(df, grid_options=grid_options, show_toolbar=show_toolbar)
