/**
 * "ZdoGridModel"/"ZdoGridView" of the module "zandoro" (kernel side: ZdoGrid of
 * zandoro.grid, made by show_grid).
 *
 * The grid is JupyterLab's own canvas data grid (@lumino/datagrid, shared with
 * the host application, so the extension does not ship a grid of its own). The
 * view never holds the whole frame: its data model asks the kernel for tiles of
 * PAGE_ROWS rows and BLOCK_FIELDS columns as they come into view, keeps at most
 * MAX_TILES of them, and drops every tile when the kernel's `data_version`
 * changes (sort, filter, new frame). The grid paints its cells itself (see
 * paintCellsDirectly). Sorting, filtering and edits are done by the kernel; the
 * view sends the user's clicks and shows the state the kernel reports
 * (`sort_by`, `filters`, `field_names`, `row_count`).
 *
 * Every cell and header text is drawn as text on the canvas or put into the
 * page with textContent: nothing of the data is ever parsed as HTML.
 *
 * With the grid option `textSelection`, a double-click on a text cell opens its
 * whole text in a box where part of it can be selected; the box's "Suggestions"
 * button sends the selected part to the kernel ("text_selected").
 *
 * Custom messages of other types than the grid's own reach the handler
 * registered for their type with registerGridMessageHandler (once per model,
 * whatever the number of views); messages of unknown types are ignored.
 */
import type { ObjectHash } from 'backbone';
import {
  DOMWidgetModel,
  DOMWidgetView,
  IBackboneModelOptions
} from '@jupyter-widgets/base';
import {
  BasicKeyHandler,
  BasicMouseHandler,
  BasicSelectionModel,
  CellEditorController,
  CellRenderer,
  DataGrid,
  DataModel,
  GraphicsContext,
  MutableDataModel,
  TextRenderer
} from '@lumino/datagrid';
import { MessageLoop } from '@lumino/messaging';
import { Widget } from '@lumino/widgets';

import { watchKernelOf } from './kernelwatch';
import { moduleDefaults } from './version';

// ------------------------------------------------------------------ custom messages

/** A custom message that the kernel sent through a grid: a JSON object with its type. */
export interface IGridMessage {
  type: string;
  [key: string]: unknown;
}

/** Handles a custom message of one type that the kernel sent through a grid. */
export type GridMessageHandler = (
  content: IGridMessage,
  model: ZdoGridModel,
  buffers: DataView[]
) => void;

const messageHandlers = new Map<string, GridMessageHandler>();

/**
 * Acts on custom messages of `type` sent through any grid (`grid.send({type, ...})`
 * in the kernel). Returns a function that removes the handler again.
 */
export function registerGridMessageHandler(
  type: string,
  handler: GridMessageHandler
): () => void {
  messageHandlers.set(type, handler);
  return () => {
    if (messageHandlers.get(type) === handler) {
      messageHandlers.delete(type);
    }
  };
}

/** The message types the grid's own views answer to. */
const GRID_MESSAGES = new Set([
  'page',
  'values',
  'filter_failed',
  'edit_done',
  'edit_failed',
  'cell_text'
]);

// ------------------------------------------------------------------ model

interface IField {
  name: string;
  dtype: string;
  kind: string;
  index: boolean;
  align: 'left' | 'right';
  filter: 'text' | 'range' | 'values';
}

interface IPageColumn {
  texts: string[];
  missing: number[];
  cut: number[];
}

interface IGridOptions {
  forceFitColumns?: boolean;
  defaultColumnWidth?: number;
  rowHeight?: number;
  enableColumnReorder?: boolean;
  editable?: boolean;
  sortable?: boolean;
  filterable?: boolean;
  minVisibleRows?: number;
  maxVisibleRows?: number;
  textSelection?: boolean;
}

/** A column's filter, as the browser sends it ("filter" {field, rule}). */
type FilterRule =
  | { kind: 'text'; text: string }
  | { kind: 'range'; min: string; max: string }
  | { kind: 'values'; ids: number[]; missing: boolean };

// The kernel's answers to the views' requests.

/** The cells of the rows [start, stop) of the fields from `first` on. */
interface IPageMessage {
  type: 'page';
  version: number;
  start: number;
  stop: number;
  first?: number;
  /** What each field sent is. */
  fields?: IField[];
  columns: IPageColumn[];
}

/** The choices of a value-list filter. */
interface IValuesMessage {
  type: 'values';
  version: number;
  field: number;
  values: { id: number; text: string; count: number }[];
  missing_count: number;
  truncated: boolean;
}

interface IFilterFailedMessage {
  type: 'filter_failed';
  field: number;
  message: string;
}

interface IEditDoneMessage {
  type: 'edit_done';
  version: number;
  row: number;
  field: number;
  /** The edited cell's text and flags, as a column of one row. */
  cell: IPageColumn;
}

interface IEditFailedMessage {
  type: 'edit_failed';
  version: number;
  row: number;
  field: number;
  message: string;
}

/** The whole text of a cut cell. */
interface ICellTextMessage {
  type: 'cell_text';
  version: number;
  row: number;
  field: number;
  text: string;
}

type GridViewMessage =
  | IPageMessage
  | IValuesMessage
  | IFilterFailedMessage
  | IEditDoneMessage
  | IEditFailedMessage
  | ICellTextMessage;

/** The kinds of fields whose cells open their text for selection. */
const SELECTABLE_KINDS = new Set(['text', 'object']);

export class ZdoGridModel extends DOMWidgetModel {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoGridModel', 'ZdoGridView'),
      grid_options: {},
      show_toolbar: false,
      index_levels: 1,
      column_count: 0,
      frame_version: 0,
      row_count: 0,
      total_row_count: 0,
      data_version: 0,
      sort_by: null,
      filters: {},
      field_names: {}
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    this.on('msg:custom', this.dispatchMessage, this);
    // A kernel restarted behind the page's back leaves this model disconnected
    // and would leave the comms of the new kernel's grids unheard.
    watchKernelOf(this);
  }

  /** Messages that are not the grid's own go to the handler of their type. */
  private dispatchMessage(content: unknown, buffers: DataView[]): void {
    const type = (content as { type?: unknown } | null | undefined)?.type;
    if (typeof type !== 'string' || GRID_MESSAGES.has(type)) {
      return;
    }
    const handler = messageHandlers.get(type);
    if (handler) {
      handler(content as IGridMessage, this, buffers);
    } else {
      console.debug(
        `zandoro grid: no handler for messages of type ${JSON.stringify(type)}`
      );
    }
  }
}

// ------------------------------------------------------------------ data model

const PAGE_ROWS = 100;
/** Data columns in a block: the browser asks for the cells of one or more blocks. */
const BLOCK_FIELDS = 40;
/** The most tiles (PAGE_ROWS rows of one block) kept. */
const MAX_TILES = 120;
/** The most blocks asked for in one request (the kernel sends at most 200 fields a page). */
const MAX_ASKED_BLOCKS = 4;

/** The cells of PAGE_ROWS rows of one block of fields. */
interface ITile {
  columns: IPageColumn[];
  missing: Set<number>[];
  cut: Set<number>[];
}

/** The key of the tile of rows `page` and columns `block` (parsed back in `evict`). */
function tileKey(page: number, block: number): string {
  return `${page}:${block}`;
}

/**
 * The rows of the frame as the grid asks for them: tiles of PAGE_ROWS rows and
 * one block of fields, fetched from the kernel on demand, so neither the length
 * nor the width of the frame reaches the page. The index levels are block -1,
 * the data columns blocks of BLOCK_FIELDS from 0 on. What each field is (name,
 * kind, filter) comes with its first tile. Body columns are the data fields in
 * the user's column order; the row header holds the index levels.
 */
class PagedModel extends MutableDataModel {
  constructor(private view: ZdoGridView) {
    super();
  }

  /** The fields described so far (field number -> description). */
  fields: (IField | undefined)[] = [];
  fieldCount = 0;
  indexLevels = 0;
  /** Body column -> field number (the user may drag columns into another order). */
  order: number[] = [];
  rows = 0;
  version = -1;
  tiles = new Map<string, ITile>();
  pending = new Set<string>();
  /** Tiles to ask for once the paint that wants them is over: row page -> blocks. */
  private wanted = new Map<number, Set<number>>();
  private asking = false;

  reset(
    fieldCount: number,
    indexLevels: number,
    rows: number,
    version: number,
    sameColumns: boolean
  ): void {
    const keep =
      sameColumns &&
      fieldCount === this.fieldCount &&
      indexLevels === this.indexLevels;
    if (!keep) {
      this.fields = [];
      this.order = Array.from(
        { length: Math.max(0, fieldCount - indexLevels) },
        (_v, i) => i + indexLevels
      );
    }
    this.fieldCount = fieldCount;
    this.indexLevels = indexLevels;
    this.rows = rows;
    this.version = version;
    this.dropTiles();
    this.emitChanged({ type: 'model-reset' });
  }

  /** Forgets every tile (the rows shown ask for theirs again). */
  dropTiles(): void {
    this.tiles.clear();
    this.pending.clear();
    this.wanted.clear();
  }

  rowCount(region: DataModel.RowRegion): number {
    return region === 'body' ? this.rows : 1;
  }

  columnCount(region: DataModel.ColumnRegion): number {
    return region === 'body' ? this.order.length : this.indexLevels;
  }

  field(region: DataModel.CellRegion, column: number): number {
    return region === 'body' || region === 'column-header'
      ? this.order[column]
      : column;
  }

  /** The block of a field: -1 for the index levels. */
  block(field: number): number {
    return field < this.indexLevels
      ? -1
      : Math.floor((field - this.indexLevels) / BLOCK_FIELDS);
  }

  /** The fields [first, last) of a block. */
  blockFields(block: number): [number, number] {
    if (block < 0) {
      return [0, this.indexLevels];
    }
    const first = this.indexLevels + block * BLOCK_FIELDS;
    return [first, Math.min(first + BLOCK_FIELDS, this.fieldCount)];
  }

  /** The cells of `field` in the tile holding `row`, or null (asking the kernel for them). */
  cells(
    row: number,
    field: number,
    ask = true
  ): { column: IPageColumn; tile: ITile; offset: number } | null {
    const block = this.block(field);
    const tile = this.tile(
      Math.floor(row / PAGE_ROWS),
      block,
      ask && row < this.rows
    );
    if (!tile) {
      return null;
    }
    const offset = field - this.blockFields(block)[0];
    const column = tile.columns[offset];
    return column ? { column, tile, offset } : null;
  }

  data(region: DataModel.CellRegion, row: number, column: number): string {
    const field = this.field(region, column);
    if (region === 'column-header' || region === 'corner-header') {
      const info = this.fields[field];
      if (!info && this.rows === 0 && field < this.fieldCount) {
        // A field is described with its cells; without rows, by a tile of none.
        this.tile(0, this.block(field), true);
      }
      return info?.name ?? '';
    }
    const found = this.cells(row, field);
    return found?.column.texts[row % PAGE_ROWS] ?? '';
  }

  metadata(
    region: DataModel.CellRegion,
    row: number,
    column: number
  ): DataModel.Metadata {
    const field = this.field(region, column);
    if (region === 'column-header' || region === 'corner-header') {
      return { field };
    }
    const block = this.block(field);
    const tile = this.tiles.get(tileKey(Math.floor(row / PAGE_ROWS), block));
    const index = field - this.blockFields(block)[0];
    const offset = row % PAGE_ROWS;
    return {
      type: 'string',
      field,
      align: this.fields[field]?.align ?? 'left',
      missing: tile ? (tile.missing[index]?.has(offset) ?? false) : false,
      cut: tile ? (tile.cut[index]?.has(offset) ?? false) : false
    };
  }

  /** Whether the cells of `field` in the rows of `row` are here. */
  has(row: number, field: number): boolean {
    return this.tiles.has(
      tileKey(Math.floor(row / PAGE_ROWS), this.block(field))
    );
  }

  /** A tile, or null after asking the kernel for it (when `ask`). */
  tile(page: number, block: number, ask: boolean): ITile | null {
    const key = tileKey(page, block);
    const tile = this.tiles.get(key);
    if (tile) {
      return tile;
    }
    if (ask && !this.pending.has(key)) {
      this.pending.add(key);
      let blocks = this.wanted.get(page);
      if (!blocks) {
        blocks = new Set<number>();
        this.wanted.set(page, blocks);
      }
      blocks.add(block);
      if (!this.asking) {
        this.asking = true;
        // After the paint: the tiles it wants go in one request per row page and run of blocks.
        Promise.resolve().then(() => this.ask());
      }
    }
    return null;
  }

  private ask(): void {
    this.asking = false;
    for (const [page, blocks] of this.wanted) {
      const sorted = [...blocks].sort((a, b) => a - b);
      let first = 0;
      while (first < sorted.length) {
        let last = first;
        while (
          last + 1 < sorted.length &&
          sorted[last + 1] === sorted[last] + 1 &&
          last + 1 - first < MAX_ASKED_BLOCKS
        ) {
          last++;
        }
        const fields = [
          this.blockFields(sorted[first])[0],
          this.blockFields(sorted[last])[1]
        ];
        this.view.send({
          type: 'page',
          start: page * PAGE_ROWS,
          stop: (page + 1) * PAGE_ROWS,
          fields
        });
        first = last + 1;
      }
    }
    this.wanted.clear();
  }

  /**
   * Cells from the kernel, split into the tiles of their blocks; the fields they
   * describe are kept. Cells of an older version are dropped. Returns the fields
   * [first, last) received, or null.
   */
  receive(content: IPageMessage): [number, number] | null {
    if (content.version !== this.version) {
      return null;
    }
    const page = Math.floor(content.start / PAGE_ROWS);
    const first = content.first ?? 0;
    const columns = content.columns;
    const last = first + columns.length;
    let described = false;
    content.fields?.forEach((info, i) => {
      described = described || this.fields[first + i] === undefined;
      this.fields[first + i] = info;
    });
    for (
      let block = this.block(first);
      first < last && this.blockFields(block)[0] < last;
      block++
    ) {
      const [low, high] = this.blockFields(block);
      const part = columns.slice(
        Math.max(low, first) - first,
        Math.min(high, last) - first
      );
      this.tiles.set(tileKey(page, block), {
        columns: part,
        missing: part.map(c => new Set(c.missing)),
        cut: part.map(c => new Set(c.cut))
      });
      this.pending.delete(tileKey(page, block));
    }
    this.evict(page, this.block(first));
    if (described) {
      this.headersChanged();
    }
    const rows = content.stop - content.start;
    if (rows > 0) {
      if (last > this.indexLevels) {
        this.emitChanged({
          type: 'cells-changed',
          region: 'body',
          row: content.start,
          column: 0,
          rowSpan: rows,
          columnSpan: this.order.length
        });
      }
      if (first < this.indexLevels) {
        this.emitChanged({
          type: 'cells-changed',
          region: 'row-header',
          row: content.start,
          column: 0,
          rowSpan: rows,
          columnSpan: this.indexLevels
        });
      }
    }
    return [first, last];
  }

  /** Keeps at most MAX_TILES tiles: the farthest from the one just received go. */
  private evict(page: number, block: number): void {
    if (this.tiles.size <= MAX_TILES) {
      return;
    }
    const distance = (key: string) => {
      const [p, b] = key.split(':').map(Number);
      return Math.abs(p - page) * 1000 + Math.abs(b - block);
    };
    const far = [...this.tiles.keys()].sort(
      (a, b) => distance(b) - distance(a)
    );
    for (const key of far.slice(0, this.tiles.size - MAX_TILES)) {
      this.tiles.delete(key);
    }
  }

  /** One cell's text and flags, as the kernel sent them after an edit. */
  setCell(row: number, field: number, cell: IPageColumn): void {
    const found = this.cells(row, field, false);
    if (!found) {
      return;
    }
    const offset = row % PAGE_ROWS;
    found.column.texts[offset] = cell.texts[0];
    found.tile.missing[found.offset][cell.missing.length ? 'add' : 'delete'](
      offset
    );
    found.tile.cut[found.offset][cell.cut.length ? 'add' : 'delete'](offset);
    this.changedCell(row, field);
  }

  changedCell(row: number, field: number): void {
    const column = this.order.indexOf(field);
    if (column >= 0) {
      this.emitChanged({
        type: 'cells-changed',
        region: 'body',
        row,
        column,
        rowSpan: 1,
        columnSpan: 1
      });
    }
  }

  /** An edit typed into a body cell: shown at once, checked and stored by the kernel. */
  setData(
    region: DataModel.CellRegion,
    row: number,
    column: number,
    value: unknown
  ): boolean {
    if (region !== 'body') {
      return false;
    }
    const field = this.order[column];
    const text = value === null || value === undefined ? '' : String(value);
    const found = this.cells(row, field, false);
    if (found) {
      found.column.texts[row % PAGE_ROWS] = text;
      this.changedCell(row, field);
    }
    this.view.send({ type: 'edit', version: this.version, row, field, text });
    return true;
  }

  /** Redraws the column headers. */
  private headersChanged(): void {
    this.emitChanged({
      type: 'cells-changed',
      region: 'column-header',
      row: 0,
      column: 0,
      rowSpan: 1,
      columnSpan: this.order.length
    });
  }

  /** Redraws the headers and the body (the rows shown ask for their tiles again). */
  repaint(): void {
    this.headersChanged();
    this.emitChanged({
      type: 'cells-changed',
      region: 'body',
      row: 0,
      column: 0,
      rowSpan: this.rows,
      columnSpan: this.order.length
    });
  }

  move(from: number, to: number): void {
    if (from === to) {
      return;
    }
    const [field] = this.order.splice(from, 1);
    this.order.splice(to, 0, field);
    this.emitChanged({
      type: 'columns-moved',
      region: 'body',
      index: from,
      span: 1,
      destination: to
    });
  }
}

// ------------------------------------------------------------------ look

interface IColors {
  font: string;
  text: string;
  muted: string;
  brand: string;
  background: string;
  header: string;
  border: string;
  selection: string;
}

function themeColors(el: HTMLElement): IColors {
  const style = getComputedStyle(el);
  const read = (name: string, fallback: string) =>
    style.getPropertyValue(name).trim() || fallback;
  const size = read('--jp-ui-font-size1', '13px');
  const family = read('--jp-ui-font-family', 'sans-serif');
  return {
    font: `${size} ${family}`,
    text: read('--jp-ui-font-color1', '#212121'),
    muted: read('--jp-ui-font-color3', '#9e9e9e'),
    brand: read('--jp-brand-color1', '#1976d2'),
    background: read('--jp-layout-color1', '#ffffff'),
    header: read('--jp-layout-color2', '#eeeeee'),
    border: read('--jp-border-color2', '#e0e0e0'),
    selection: 'rgba(33, 150, 243, 0.18)'
  };
}

/** The canvas colours of the grid in the theme whose colours are `colors`. */
function gridStyle(colors: IColors): DataGrid.Style {
  return {
    ...DataGrid.defaultStyle,
    voidColor: colors.background,
    backgroundColor: colors.background,
    headerBackgroundColor: colors.header,
    gridLineColor: colors.border,
    headerGridLineColor: colors.border,
    selectionFillColor: colors.selection,
    selectionBorderColor: 'transparent',
    headerSelectionFillColor: 'transparent',
    cursorBorderColor: colors.brand
  };
}

const FILTER_ZONE = 22; // px at the right end of a header cell: opens the filter
const SORT_ARROWS = { up: '\u25B2', down: '\u25BC' };
const FILTER_MARK = '\u25BE';

/** Elides `text` with an ellipsis so that it fits `width` pixels. */
function elide(gc: GraphicsContext, text: string, width: number): string {
  if (width <= 0) {
    return '';
  }
  if (gc.measureText(text).width <= width) {
    return text;
  }
  let low = 0;
  let high = text.length;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (gc.measureText(text.slice(0, mid) + '\u2026').width <= width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return text.slice(0, low) + '\u2026';
}

/** Column headers: the name, the sort arrow and the filter key. */
class HeaderRenderer extends CellRenderer {
  constructor(private view: ZdoGridView) {
    super();
  }

  paint(gc: GraphicsContext, config: CellRenderer.CellConfig): void {
    const colors = this.view.colors;
    gc.fillStyle = colors.header;
    gc.fillRect(config.x, config.y, config.width, config.height);
    const field: number = config.metadata.field;
    const sort = this.view.model.get('sort_by');
    const filtered = String(field) in (this.view.model.get('filters') || {});
    const options = this.view.gridOptions();
    const withFilter =
      config.region === 'column-header' && options.filterable !== false;
    gc.font = `bold ${colors.font}`;
    gc.textBaseline = 'middle';
    const middle = config.y + config.height / 2 + 1;
    let right = config.x + config.width - 6;
    if (withFilter) {
      gc.fillStyle = filtered ? colors.brand : colors.muted;
      gc.textAlign = 'center';
      gc.fillText(
        FILTER_MARK,
        config.x + config.width - FILTER_ZONE / 2,
        middle
      );
      right = config.x + config.width - FILTER_ZONE;
    }
    if (sort && sort.field === field) {
      gc.fillStyle = colors.brand;
      gc.textAlign = 'right';
      gc.fillText(
        sort.ascending ? SORT_ARROWS.up : SORT_ARROWS.down,
        right,
        middle
      );
      right -= 14;
    }
    gc.fillStyle = colors.text;
    gc.textAlign = 'left';
    const left = config.x + 8;
    gc.fillText(
      elide(gc, String(config.value ?? ''), right - left - 2),
      left,
      middle
    );
  }
}

// ------------------------------------------------------------------ mouse

type HeaderPress = {
  column: number;
  clientX: number;
  dragging: boolean;
  target: number;
};

/**
 * The grid's mouse: a click on a column header sorts (or opens the filter at
 * the header's right end), a drag moves the column when reordering is on; the
 * body selects rows as the stock handler does. Hovering a cell whose text does
 * not fit shows the whole text as the tooltip.
 */
class GridMouse extends BasicMouseHandler {
  constructor(private view: ZdoGridView) {
    super();
  }

  private header: HeaderPress | null = null;

  onMouseDown(grid: DataGrid, event: MouseEvent): void {
    const hit = grid.hitTest(event.clientX, event.clientY);
    if (hit.region === 'corner-header') {
      return;
    }
    if (hit.region === 'column-header' && event.button === 0) {
      // The outer few pixels of a header are the stock resize handles.
      const nearEdge = hit.x <= 5 || hit.width - hit.x <= 5;
      if (!nearEdge) {
        this.header = {
          column: hit.column,
          clientX: event.clientX,
          dragging: false,
          target: hit.column
        };
        event.preventDefault();
        return;
      }
    }
    super.onMouseDown(grid, event);
  }

  onMouseMove(grid: DataGrid, event: MouseEvent): void {
    const press = this.header;
    if (!press) {
      super.onMouseMove(grid, event);
      return;
    }
    if (
      !press.dragging &&
      this.view.gridOptions().enableColumnReorder &&
      Math.abs(event.clientX - press.clientX) > 6
    ) {
      press.dragging = true;
    }
    if (press.dragging) {
      const hit = grid.hitTest(event.clientX, event.clientY);
      const { lx } = grid.mapToLocal(event.clientX, event.clientY);
      let target = press.target;
      if (hit.region === 'column-header' || hit.region === 'body') {
        target = hit.x < hit.width / 2 ? hit.column : hit.column + 1;
        if (target > press.column) {
          target -= 1;
        }
      }
      press.target = Math.max(
        0,
        Math.min(target, grid.columnCount('body') - 1)
      );
      this.view.showDropMark(lx);
    }
  }

  onMouseUp(grid: DataGrid, event: MouseEvent): void {
    const press = this.header;
    if (!press) {
      super.onMouseUp(grid, event);
      return;
    }
    this.header = null;
    this.view.showDropMark(null);
    if (press.dragging) {
      this.view.moveColumn(press.column, press.target);
      return;
    }
    const hit = grid.hitTest(event.clientX, event.clientY);
    if (hit.region !== 'column-header' || hit.column !== press.column) {
      return;
    }
    if (
      hit.width - hit.x <= FILTER_ZONE &&
      this.view.gridOptions().filterable !== false
    ) {
      this.view.openFilter(hit.column, hit);
    } else {
      this.view.sortBy(hit.column);
    }
  }

  release(): void {
    this.header = null;
    this.view?.showDropMark(null);
    super.release();
  }

  onMouseHover(grid: DataGrid, event: MouseEvent): void {
    super.onMouseHover(grid, event);
    this.view.hover(grid.hitTest(event.clientX, event.clientY));
  }

  onMouseLeave(grid: DataGrid, event: MouseEvent): void {
    super.onMouseLeave(grid, event);
    grid.node.removeAttribute('title');
  }

  onMouseDoubleClick(grid: DataGrid, event: MouseEvent): void {
    if (this.view.gridOptions().textSelection) {
      const hit = grid.hitTest(event.clientX, event.clientY);
      if (hit.region === 'body' && this.view.openCellText(hit)) {
        return;
      }
    }
    super.onMouseDoubleClick(grid, event);
  }

  onContextMenu(_grid: DataGrid, _event: MouseEvent): void {
    // the browser's own menu
  }
}

// ------------------------------------------------------------------ view

/** The data grid, telling the view after each paint (which rows are in view). */
class PaintedGrid extends DataGrid {
  painted: (() => void) | null = null;

  protected paintContent(rx: number, ry: number, rw: number, rh: number): void {
    super.paintContent(rx, ry, rw, rh);
    this.painted?.();
  }
}

/** What the stock grid passes to its cell painting: the cells of one region in view. */
interface IPaintRegion {
  region: DataModel.CellRegion;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
  x: number;
  y: number;
  row: number;
  column: number;
  rowSizes: number[];
  columnSizes: number[];
}

/**
 * Paints the cells of `rgn` straight onto the grid's canvas, each clipped to
 * the part of it inside the region. The stock grid paints every cell into an
 * off-screen buffer and copies it onto the canvas one cell at a time; on a
 * canvas drawn in software (headless browsers, machines without graphics
 * acceleration) each of those copies first copies the whole buffer, about a
 * millisecond a cell, so a scroll of one screen of rows took 150-200 ms. The
 * pixels are the same: the copy laid the cell over what the canvas held, as
 * painting there does. False (nothing painted) when the grid is not built as
 * this expects; the stock painting runs then.
 */
function paintCellsDirectly(grid: DataGrid, rgn: IPaintRegion): boolean {
  const model = grid.dataModel;
  // The stock grid's own (private) context of its canvas.
  const canvas = (grid as unknown as { _canvasGC?: unknown })._canvasGC;
  if (
    !model ||
    !(canvas instanceof CanvasRenderingContext2D) ||
    !Array.isArray(rgn?.rowSizes) ||
    !Array.isArray(rgn?.columnSizes) ||
    (typeof model.groupCount === 'function' && model.groupCount(rgn.region) > 0)
  ) {
    return false;
  }
  const config: {
    -readonly [K in keyof CellRenderer.CellConfig]: CellRenderer.CellConfig[K];
  } = {
    x: 0,
    y: 0,
    width: 0,
    height: 0,
    region: rgn.region,
    row: 0,
    column: 0,
    value: null,
    metadata: DataModel.emptyMetadata
  };
  const gc = new GraphicsContext(canvas);
  gc.save();
  let x = rgn.x;
  for (let i = 0; i < rgn.columnSizes.length; ++i) {
    const width = rgn.columnSizes[i];
    if (width === 0) {
      continue;
    }
    const column = rgn.column + i;
    const x1 = Math.max(rgn.xMin, x);
    const x2 = Math.min(x + width - 1, rgn.xMax);
    let y = rgn.y;
    for (let j = 0; j < rgn.rowSizes.length; ++j) {
      const height = rgn.rowSizes[j];
      const y1 = Math.max(rgn.yMin, y);
      const y2 = Math.min(y + height - 1, rgn.yMax);
      if (height === 0 || x2 < x1 || y2 < y1) {
        y += height;
        continue;
      }
      const row = rgn.row + j;
      try {
        config.value = model.data(rgn.region, row, column);
      } catch (err) {
        console.error(err);
        config.value = null;
      }
      try {
        config.metadata = model.metadata(rgn.region, row, column);
      } catch (err) {
        console.error(err);
        config.metadata = DataModel.emptyMetadata;
      }
      config.x = x;
      config.y = y;
      config.width = width;
      config.height = height;
      config.row = row;
      config.column = column;
      const renderer = grid.cellRenderers.get(config);
      gc.save();
      gc.beginPath();
      gc.rect(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
      gc.clip();
      try {
        renderer.paint(gc, config);
      } catch (err) {
        console.error(err);
      }
      gc.restore();
      y += height;
    }
    x += width;
  }
  gc.restore();
  gc.dispose();
  return true;
}

/** The grid's (private) painting of the cells of one region. */
type DrawCells = (this: PaintedGrid, rgn: IPaintRegion) => void;

const stockDrawCells = (
  DataGrid.prototype as unknown as { _drawCells?: unknown }
)._drawCells;
if (typeof stockDrawCells === 'function') {
  (PaintedGrid.prototype as unknown as { _drawCells: DrawCells })._drawCells =
    function (this: PaintedGrid, rgn: IPaintRegion): void {
      if (!paintCellsDirectly(this, rgn)) {
        stockDrawCells.call(this, rgn);
      }
    };
}

const HEADER_HEIGHT = 30;
const SCROLLBAR = 16;
const MIN_WIDTH = 60;
const MAX_WIDTH = 400;
const POPUP_WIDTH = 240;
const DISCONNECTED =
  'Disconnected from the kernel (it was restarted or stopped). Run the cell again to see the rows.';

export class ZdoGridView extends DOMWidgetView {
  grid: DataGrid;
  data: PagedModel;
  colors: IColors;
  private host: HTMLDivElement;
  private status: HTMLDivElement;
  private statusText: HTMLSpanElement;
  private rangeText: HTMLSpanElement;
  private rangeFrame = 0;
  private clearSort: HTMLButtonElement;
  private clearFilters: HTMLButtonElement;
  private notice: HTMLSpanElement;
  /** Over the grid while the model has no kernel to ask for rows. */
  private disconnected: HTMLDivElement;
  private dropMark: HTMLDivElement;
  private popup: HTMLDivElement | null = null;
  private popupField = -1;
  /** "row:field" of the cell whose text the open text box shows, else ''. */
  private popupCell = '';
  private widths = new Map<number, number>();
  private measured = false;
  private shown = false;
  private observer: ResizeObserver | null = null;
  private themeObserver: MutationObserver | null = null;
  private selectionTimer = 0;
  private lastSelection = '[]';
  private fullTexts = new Map<string, string>();
  private hovered = '';
  private onDocumentDown = (event: MouseEvent) => {
    if (this.popup && !this.popup.contains(event.target as Node)) {
      this.closeFilter();
    }
  };

  gridOptions(): IGridOptions {
    return this.model.get('grid_options') || {};
  }

  render(): void {
    this.el.classList.add('zandoro-grid');
    // Keys typed in the grid (arrows, letters while editing) are the grid's,
    // never the notebook's shortcuts.
    this.el.addEventListener('keydown', event => event.stopPropagation());

    this.host = document.createElement('div');
    this.host.className = 'zandoro-grid-body';
    this.dropMark = document.createElement('div');
    this.dropMark.className = 'zandoro-grid-drop-mark zandoro-hidden';
    this.disconnected = document.createElement('div');
    this.disconnected.className = 'zandoro-grid-disconnected zandoro-hidden';
    this.disconnected.textContent = DISCONNECTED;
    this.host.append(this.dropMark, this.disconnected);

    this.status = document.createElement('div');
    this.status.className = 'zandoro-grid-status';
    this.statusText = document.createElement('span');
    this.statusText.className = 'zandoro-grid-status-text';
    this.clearSort = this.statusButton('Clear sort', () =>
      this.send({ type: 'sort', field: null })
    );
    this.clearFilters = this.statusButton('Clear filters', () =>
      this.send({ type: 'clear_filters' })
    );
    this.notice = document.createElement('span');
    this.notice.className = 'zandoro-grid-notice';
    this.rangeText = document.createElement('span');
    this.rangeText.className = 'zandoro-grid-range';
    this.status.append(
      this.statusText,
      this.rangeText,
      this.clearSort,
      this.clearFilters,
      this.notice
    );
    this.el.append(this.host, this.status);

    this.colors = themeColors(document.body);
    this.data = new PagedModel(this);
    this.grid = this.makeGrid();
    // A change of JupyterLab's theme repaints the canvas in the new colours.
    this.themeObserver = new MutationObserver(() => this.followTheme());
    this.themeObserver.observe(document.body, {
      attributes: true,
      attributeFilter: ['data-jp-theme-name']
    });

    this.listenTo(this.model, 'msg:custom', this.onMessage);
    this.listenTo(
      this.model,
      'change:frame_version change:index_levels change:column_count',
      () => this.reload(false)
    );
    this.listenTo(this.model, 'change:data_version change:row_count', () =>
      this.reload(true)
    );
    this.listenTo(this.model, 'change:sort_by change:filters', () => {
      this.data.repaint();
      this.updateStatus();
    });
    this.listenTo(this.model, 'change:grid_options', () => this.layout());
    this.listenTo(this.model, 'comm_live_update', () => this.showConnection());
    this.showConnection();

    // The grid is attached once the first page has arrived and the columns are
    // sized: resizing the columns of a shown grid repaints it once per column.
    this.displayed.then(() => {
      this.shown = true;
      this.observer = new ResizeObserver(() => this.layout());
      this.observer.observe(this.el);
      this.reload(false);
    });
  }

  /** Says so over the grid when the kernel behind it is gone (restarted, stopped). */
  private showConnection(): void {
    const gone = !this.model.comm_live;
    this.disconnected.classList.toggle('zandoro-hidden', !gone);
    if (gone) {
      this.closeFilter();
    }
  }

  private statusButton(label: string, action: () => void): HTMLButtonElement {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'zandoro-grid-status-key';
    button.textContent = label;
    button.addEventListener('click', action);
    return button;
  }

  private makeGrid(): DataGrid {
    const colors = this.colors;
    const rowHeight = this.gridOptions().rowHeight || 28;
    const grid = new PaintedGrid({
      defaultSizes: {
        rowHeight,
        columnWidth: this.gridOptions().defaultColumnWidth || 150,
        rowHeaderWidth: 64,
        columnHeaderHeight: HEADER_HEIGHT
      },
      style: gridStyle(colors)
    });
    grid.addClass('zandoro-grid-canvas');
    grid.painted = () => this.showRange();
    const body = new TextRenderer({
      font: config =>
        config.metadata.missing ? `italic ${colors.font}` : colors.font,
      textColor: config =>
        config.metadata.missing ? colors.muted : colors.text,
      horizontalAlignment: config =>
        config.metadata.align === 'right' ? 'right' : 'left',
      elideDirection: 'right',
      horizontalPadding: 8
    });
    const index = new TextRenderer({
      font: config =>
        config.metadata.missing
          ? `italic ${colors.font}`
          : `bold ${colors.font}`,
      textColor: config =>
        config.metadata.missing ? colors.muted : colors.text,
      backgroundColor: () => colors.header,
      horizontalAlignment: config =>
        config.metadata.align === 'right' ? 'right' : 'left',
      elideDirection: 'right',
      horizontalPadding: 8
    });
    const header = new HeaderRenderer(this);
    grid.cellRenderers.update({
      body: body,
      'row-header': index,
      'column-header': header,
      'corner-header': header
    });
    grid.dataModel = this.data;
    grid.keyHandler = new BasicKeyHandler();
    grid.mouseHandler = new GridMouse(this);
    const selection = new BasicSelectionModel({
      dataModel: this.data,
      selectionMode: 'row'
    });
    grid.selectionModel = selection;
    selection.changed.connect(() => this.selectionChanged());
    // Every cell is edited as text (metadata type "string"); the kernel reads
    // the text as a value of the column's dtype.
    grid.editorController = new CellEditorController();
    grid.editingEnabled = this.gridOptions().editable !== false;
    return grid;
  }

  /** New rows (sort, filter, edit of the frame) or new columns (a new frame). */
  private reload(sameColumns: boolean): void {
    const levels = this.model.get('index_levels') || 0;
    const fieldCount = levels + (this.model.get('column_count') || 0);
    if (!sameColumns) {
      this.widths.clear();
      this.measured = false;
      this.detachGrid();
    }
    this.closeFilter();
    this.fullTexts.clear();
    this.data.reset(
      fieldCount,
      levels,
      this.model.get('row_count') || 0,
      this.model.get('data_version'),
      sameColumns
    );
    this.grid.selectionModel?.clear();
    this.lastSelection = '[]';
    this.grid.editingEnabled = this.gridOptions().editable !== false;
    this.layout();
    // New rows start at the top (a sort or a filter shows its first rows); after
    // the layout, whose resize would put the old scroll position back.
    this.grid.scrollTo(this.grid.scrollX, 0);
    this.updateStatus();
    if (!this.measured && this.shown) {
      // The first rows of the first columns: the grid is sized and attached when they arrive.
      this.data.tile(0, -1, true);
      if (this.data.fieldCount > this.data.indexLevels) {
        this.data.tile(0, 0, true);
      }
    }
  }

  /** Acts on the kernel's answers; messages of other types match no case. */
  private onMessage(message: unknown): void {
    const content = message as GridViewMessage | null | undefined;
    switch (content?.type) {
      case 'page': {
        const got = this.data.receive(content);
        if (got) {
          this.measureFields(got[0], got[1], content.start);
        }
        break;
      }
      case 'values':
        this.fillValueList(content);
        break;
      case 'filter_failed':
        this.showFilterError(content.message);
        break;
      case 'edit_done':
        if (content.version === this.data.version) {
          this.data.setCell(content.row, content.field, content.cell);
        }
        break;
      case 'edit_failed':
        this.showNotice(`Edit not saved: ${content.message}`);
        this.data.dropTiles();
        this.data.repaint();
        break;
      case 'cell_text':
        if (content.version === this.data.version) {
          const key = `${content.row}:${content.field}`;
          this.fullTexts.set(key, content.text);
          if (this.hovered === key) {
            this.grid.node.title = content.text;
          }
          if (this.popupCell === key) {
            const text = this.popup?.querySelector('.zandoro-grid-cell-text');
            if (text) {
              text.textContent = content.text;
            }
          }
        }
        break;
    }
  }

  // -------------------------------------------------------------- size

  private measure: CanvasRenderingContext2D | null = null;

  /** A context for measuring texts in the grid's font. */
  private measuring(): CanvasRenderingContext2D | null {
    this.measure =
      this.measure ?? document.createElement('canvas').getContext('2d');
    if (this.measure) {
      this.measure.font = this.colors.font;
    }
    return this.measure;
  }

  /**
   * Widths of the fields [first, last) that have none yet, from their header and
   * the texts of the rows just received from `row` on; the grid is attached once
   * the first of them are sized (resizing the columns of a shown grid repaints it
   * once per column).
   */
  private measureFields(first: number, last: number, row: number): void {
    const canvas = this.measuring();
    if (!canvas) {
      return;
    }
    const data = this.data;
    let changed = !this.measured;
    for (let field = first; field < last; field++) {
      const info = data.fields[field];
      if (this.widths.has(field) || !info) {
        continue;
      }
      canvas.font = `bold ${this.colors.font}`;
      let width =
        canvas.measureText(info.name).width +
        (info.index ? 20 : 20 + FILTER_ZONE + 14);
      canvas.font = this.colors.font;
      for (const text of data
        .cells(row, field, false)
        ?.column.texts.slice(0, 50) ?? []) {
        width = Math.max(width, canvas.measureText(text).width + 20);
      }
      this.widths.set(
        field,
        Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.ceil(width)))
      );
      changed = true;
    }
    this.measured = true;
    if (changed) {
      this.keepPlace(() => this.layout());
    }
    if (!this.grid.isAttached && this.shown) {
      Widget.attach(this.grid, this.host);
      this.layout();
    }
  }

  /**
   * Runs `resize` (which changes column widths) keeping the columns in view in
   * place: a grid scrolled to its right end stays there, any other keeps its
   * first column in view where it was. Columns sized as they first come into
   * view would otherwise push the view sideways.
   */
  private keepPlace(resize: () => void): void {
    const grid = this.grid;
    const view =
      grid.isAttached && grid.scrollX > 0 ? grid.currentViewport : undefined;
    if (!view) {
      resize();
      return;
    }
    const atEnd = grid.scrollX >= grid.maxScrollX;
    const column = view.firstColumn;
    const within = grid.scrollX - grid.columnOffset('body', column);
    resize();
    // After the resize requests, which the grid handles in its message loop.
    Promise.resolve().then(() => {
      const x = atEnd
        ? grid.maxScrollX
        : grid.columnOffset('body', column) + within;
      grid.scrollTo(x, grid.scrollY);
    });
  }

  /**
   * Height in rows, column widths (fitted to the width or their own), scrollbar
   * room. Columns not measured yet take the grid's default width, so that only
   * the measured ones are resized one by one: a frame of thousands of columns
   * is laid out at once.
   */
  private layout(): void {
    const options = this.gridOptions();
    const rowHeight = options.rowHeight || 28;
    const data = this.data;
    const standard = options.defaultColumnWidth || 150;
    const own = (field: number) => this.widths.get(field) ?? standard;
    const available = this.host.clientWidth - this.grid.headerWidth - SCROLLBAR;
    let total = 0;
    for (const field of data.order) {
      total += own(field);
    }
    const fitting =
      Boolean(options.forceFitColumns) && available > 0 && total > 0;
    const scale = fitting ? available / total : 1;
    const fit = (width: number) =>
      fitting ? Math.max(40, Math.floor(width * scale)) : width;
    const sizes = this.grid.defaultSizes;
    if (sizes.columnWidth !== fit(standard)) {
      this.grid.defaultSizes = { ...sizes, columnWidth: fit(standard) };
    }
    const changes: [DataModel.ColumnRegion, number, number][] = [];
    for (let level = 0; level < data.indexLevels; level++) {
      const width = this.widths.get(level) ?? 64;
      if (this.grid.columnSize('row-header', level) !== width) {
        changes.push(['row-header', level, width]);
      }
    }
    let shown = 0;
    data.order.forEach((field, column) => {
      const width = fit(own(field));
      shown += width;
      if (this.grid.columnSize('body', column) !== width) {
        changes.push(['body', column, width]);
      }
    });
    for (const [region, column, width] of changes) {
      this.grid.resizeColumn(region, column, width);
    }
    const low = options.minVisibleRows ?? 8;
    const high = Math.max(low, options.maxVisibleRows ?? 15);
    const rows = Math.min(
      high,
      Math.max(low, this.model.get('total_row_count') || 0)
    );
    const sideways = shown > available + SCROLLBAR;
    const height =
      HEADER_HEIGHT + rows * rowHeight + (sideways ? SCROLLBAR : 0) + 2;
    this.host.style.height = `${height}px`;
    MessageLoop.sendMessage(this.grid, Widget.ResizeMessage.UnknownSize);
  }

  // -------------------------------------------------------------- sort, filter, columns

  sortBy(column: number): void {
    if (this.gridOptions().sortable === false) {
      return;
    }
    const field = this.data.order[column];
    const sort = this.model.get('sort_by');
    const ascending = !(sort && sort.field === field && sort.ascending);
    this.send({ type: 'sort', field, ascending });
  }

  moveColumn(from: number, to: number): void {
    this.data.move(from, to);
  }

  showDropMark(x: number | null): void {
    if (x === null) {
      this.dropMark.classList.add('zandoro-hidden');
    } else {
      this.dropMark.classList.remove('zandoro-hidden');
      this.dropMark.style.left = `${x}px`;
    }
  }

  openFilter(column: number, hit: DataGrid.HitTestResult): void {
    this.closeFilter();
    const field = this.data.order[column];
    const info = this.data.fields[field];
    if (!info) {
      return;
    }
    const current = (this.model.get('filters') || {})[String(field)] || null;
    const popup = document.createElement('div');
    popup.className = 'zandoro-grid-filter';
    popup.dataset.field = String(field);
    const title = document.createElement('div');
    title.className = 'zandoro-grid-filter-title';
    title.textContent =
      info.name === '' ? `Filter column ${field}` : `Filter ${info.name}`;
    popup.appendChild(title);
    const content = document.createElement('div');
    content.className = 'zandoro-grid-filter-content';
    popup.appendChild(content);
    let read: () => FilterRule | null;
    if (info.filter === 'text') {
      const input = this.filterInput('Contains', current?.text ?? '');
      content.appendChild(input);
      read = () =>
        input.value === '' ? null : { kind: 'text', text: input.value };
    } else if (info.filter === 'range') {
      const low = this.filterInput('From', current?.min ?? '');
      const high = this.filterInput('To', current?.max ?? '');
      content.append(low, high);
      read = () =>
        low.value.trim() === '' && high.value.trim() === ''
          ? null
          : { kind: 'range', min: low.value, max: high.value };
    } else {
      const list = document.createElement('div');
      list.className = 'zandoro-grid-filter-values';
      list.textContent = 'Loading\u2026';
      content.appendChild(list);
      this.send({ type: 'values', field });
      read = () => {
        const boxes = Array.from(
          list.querySelectorAll<HTMLInputElement>('input[type=checkbox]')
        );
        const ids = boxes
          .filter(b => b.checked && b.dataset.id !== undefined)
          .map(b => Number(b.dataset.id));
        const missing = boxes.some(
          b => b.checked && b.dataset.missing !== undefined
        );
        return ids.length === 0 && !missing
          ? null
          : { kind: 'values', ids, missing };
      };
    }
    const error = document.createElement('div');
    error.className = 'zandoro-grid-filter-error';
    popup.appendChild(error);
    const keys = document.createElement('div');
    keys.className = 'zandoro-grid-filter-keys';
    const apply = this.statusButton('Apply', () =>
      this.send({ type: 'filter', field, rule: read() })
    );
    apply.classList.add('zandoro-grid-filter-apply');
    const clear = this.statusButton('Clear', () =>
      this.send({ type: 'filter', field, rule: null })
    );
    keys.append(apply, clear);
    popup.appendChild(keys);
    popup.addEventListener('keydown', event => {
      if (event.key === 'Enter') {
        event.preventDefault();
        apply.click();
      } else if (event.key === 'Escape') {
        this.closeFilter();
      }
    });
    // Under the header, right-aligned with the column when there is room.
    const right =
      this.grid.headerWidth +
      this.grid.columnOffset('body', column) -
      this.grid.scrollX +
      hit.width;
    const room = this.host.clientWidth - POPUP_WIDTH;
    popup.style.left = `${Math.max(0, Math.min(right - POPUP_WIDTH, room))}px`;
    popup.style.top = `${HEADER_HEIGHT}px`;
    this.host.appendChild(popup);
    this.popup = popup;
    this.popupField = field;
    document.addEventListener('mousedown', this.onDocumentDown, true);
    popup.querySelector<HTMLInputElement>('input')?.focus();
  }

  private filterInput(placeholder: string, value: string): HTMLInputElement {
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'zandoro-grid-filter-input';
    input.placeholder = placeholder;
    input.setAttribute('aria-label', placeholder);
    input.value = String(value);
    return input;
  }

  private fillValueList(content: IValuesMessage): void {
    if (
      !this.popup ||
      content.field !== this.popupField ||
      content.version !== this.data.version
    ) {
      return;
    }
    const list = this.popup.querySelector('.zandoro-grid-filter-values');
    if (!list) {
      return;
    }
    const current = (this.model.get('filters') || {})[String(content.field)];
    const picked = new Set<number>(
      current?.kind === 'values' ? current.ids : []
    );
    list.textContent = '';
    const entry = (
      text: string,
      count: number,
      missing: boolean,
      checked: boolean,
      id?: number
    ) => {
      const label = document.createElement('label');
      label.className =
        'zandoro-grid-filter-value' + (missing ? ' zandoro-grid-missing' : '');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = checked;
      if (id !== undefined) {
        box.dataset.id = String(id);
      }
      if (missing) {
        box.dataset.missing = '';
      }
      const name = document.createElement('span');
      name.textContent = text;
      const number = document.createElement('span');
      number.className = 'zandoro-grid-filter-count';
      number.textContent = count.toLocaleString('en-US');
      label.append(box, name, number);
      list.appendChild(label);
    };
    for (const value of content.values) {
      entry(value.text, value.count, false, picked.has(value.id), value.id);
    }
    if (content.missing_count > 0) {
      entry(
        '(missing)',
        content.missing_count,
        true,
        Boolean(current?.missing)
      );
    }
    if (content.truncated) {
      const more = document.createElement('div');
      more.className = 'zandoro-grid-filter-more';
      more.textContent = `Only the first ${content.values.length} values are listed.`;
      list.appendChild(more);
    }
  }

  private showFilterError(message: string): void {
    const error = this.popup?.querySelector('.zandoro-grid-filter-error');
    if (error) {
      error.textContent = message;
    } else {
      this.showNotice(message);
    }
  }

  /**
   * The whole text of a body cell in a box under it, where part of it can be
   * selected and sent to the kernel with "Suggestions". False when the cell
   * has no text to select (a missing value, a column that is not text).
   */
  openCellText(hit: DataGrid.HitTestResult): boolean {
    const meta = this.data.metadata('body', hit.row, hit.column);
    const field = meta.field as number;
    const info = this.data.fields[field];
    if (
      !info ||
      !SELECTABLE_KINDS.has(info.kind) ||
      meta.missing ||
      !this.data.has(hit.row, field)
    ) {
      return false;
    }
    this.closeFilter();
    const row = hit.row;
    const version = this.data.version;
    const key = `${row}:${field}`;
    const popup = document.createElement('div');
    popup.className = 'zandoro-grid-filter zandoro-grid-cell-popup';
    const title = document.createElement('div');
    title.className = 'zandoro-grid-filter-title';
    title.textContent = info.name;
    const text = document.createElement('div');
    text.className = 'zandoro-grid-cell-text';
    const known = this.fullTexts.get(key);
    text.textContent =
      known ?? String(this.data.data('body', row, hit.column) ?? '');
    if (meta.cut && known === undefined) {
      this.send({ type: 'cell_text', version, row, field });
    }
    const hint = document.createElement('div');
    hint.className = 'zandoro-grid-filter-more';
    hint.textContent = 'Select a part of the text for suggestions.';
    const keys = document.createElement('div');
    keys.className = 'zandoro-grid-filter-keys';
    const selected = (): string => {
      const selection = window.getSelection();
      if (!selection || selection.rangeCount === 0) {
        return '';
      }
      const range = selection.getRangeAt(0);
      return text.contains(range.startContainer) &&
        text.contains(range.endContainer)
        ? range.toString()
        : '';
    };
    const suggest = this.statusButton('Suggestions', () => {
      const part = selected();
      if (part) {
        this.send({ type: 'text_selected', version, row, field, text: part });
        this.closeFilter();
      }
    });
    suggest.classList.add('zandoro-grid-filter-apply');
    suggest.disabled = true;
    // Pressing the button must not take the selection away before its click.
    suggest.addEventListener('mousedown', event => event.preventDefault());
    const close = this.statusButton('Close', () => this.closeFilter());
    keys.append(suggest, close);
    popup.append(title, text, hint, keys);
    popup.addEventListener('keydown', event => {
      if (event.key === 'Escape') {
        this.closeFilter();
      }
    });
    this.onSelectionChange = () => {
      suggest.disabled = selected() === '';
    };
    document.addEventListener('selectionchange', this.onSelectionChange);
    // Under the cell, inside the grid's width; above it when there is no room below.
    const left =
      this.grid.headerWidth +
      this.grid.columnOffset('body', hit.column) -
      this.grid.scrollX;
    popup.style.left = `${Math.max(0, Math.min(left, this.host.clientWidth - POPUP_WIDTH))}px`;
    const top =
      HEADER_HEIGHT + this.grid.rowOffset('body', row) - this.grid.scrollY;
    popup.style.top = `${top + hit.height}px`;
    this.host.appendChild(popup);
    if (
      top + hit.height + popup.offsetHeight > this.host.clientHeight &&
      top - popup.offsetHeight >= 0
    ) {
      popup.style.top = `${top - popup.offsetHeight}px`;
    }
    this.popup = popup;
    this.popupCell = key;
    document.addEventListener('mousedown', this.onDocumentDown, true);
    return true;
  }

  private onSelectionChange: (() => void) | null = null;

  closeFilter(): void {
    document.removeEventListener('mousedown', this.onDocumentDown, true);
    if (this.onSelectionChange) {
      document.removeEventListener('selectionchange', this.onSelectionChange);
      this.onSelectionChange = null;
    }
    this.popup?.remove();
    this.popup = null;
    this.popupField = -1;
    this.popupCell = '';
  }

  // -------------------------------------------------------------- selection, hover, status

  /** The selected rows as ranges, in the order the user selected them. */
  private selectionChanged(): void {
    window.clearTimeout(this.selectionTimer);
    this.selectionTimer = window.setTimeout(() => {
      const model = this.grid.selectionModel;
      const ranges: number[][] = [];
      if (model) {
        for (const s of model.selections()) {
          ranges.push([Math.min(s.r1, s.r2), Math.max(s.r1, s.r2)]);
        }
      }
      const text = JSON.stringify(ranges);
      if (text !== this.lastSelection) {
        this.lastSelection = text;
        this.send({ type: 'selection', version: this.data.version, ranges });
      }
    }, 30);
  }

  hover(hit: DataGrid.HitTestResult): void {
    const node = this.grid.node;
    if (hit.region === 'column-header') {
      const field = this.data.fields[this.data.order[hit.column]];
      this.hovered = '';
      if (field) {
        node.title = `${field.name} (${field.dtype})`;
      }
      return;
    }
    if (hit.region !== 'body' && hit.region !== 'row-header') {
      this.hovered = '';
      node.removeAttribute('title');
      return;
    }
    const meta = this.data.metadata(hit.region, hit.row, hit.column);
    const key = `${hit.row}:${meta.field}`;
    this.hovered = key;
    if (meta.cut) {
      const text = this.fullTexts.get(key);
      if (text !== undefined) {
        node.title = text;
      } else {
        node.title = String(this.data.data(hit.region, hit.row, hit.column));
        this.send({
          type: 'cell_text',
          version: this.data.version,
          row: hit.row,
          field: meta.field
        });
      }
      return;
    }
    const text = String(this.data.data(hit.region, hit.row, hit.column) ?? '');
    const gc = this.measuring();
    if (text && gc && gc.measureText(text).width > hit.width - 16) {
      node.title = text;
    } else {
      node.removeAttribute('title');
    }
  }

  private updateStatus(): void {
    const rows = this.model.get('row_count') || 0;
    const total = this.model.get('total_row_count') || 0;
    const names: { [field: string]: string } =
      this.model.get('field_names') || {};
    const name = (field: number) => {
      const text =
        names[String(field)] ?? this.data.fields[field]?.name ?? String(field);
      return text === '' ? '(index)' : text;
    };
    const parts: string[] = [];
    const count = (n: number) => n.toLocaleString('en-US');
    parts.push(
      rows === total
        ? `${count(total)} ${total === 1 ? 'row' : 'rows'}`
        : `${count(rows)} of ${count(total)} rows`
    );
    const sort = this.model.get('sort_by');
    if (sort) {
      parts.push(
        `sorted by ${name(sort.field)} ${sort.ascending ? 'ascending' : 'descending'}`
      );
    }
    const filtered = Object.keys(this.model.get('filters') || {}).map(Number);
    if (filtered.length) {
      parts.push(`filtered by ${filtered.map(name).join(', ')}`);
    }
    this.statusText.textContent = parts.join(' \u00B7 ');
    this.clearSort.classList.toggle('zandoro-hidden', !sort);
    this.clearFilters.classList.toggle('zandoro-hidden', filtered.length === 0);
  }

  /** "showing 1–12": the rows in view, once per frame after a paint. */
  private showRange(): void {
    if (this.rangeFrame) {
      return;
    }
    this.rangeFrame = window.requestAnimationFrame(() => {
      this.rangeFrame = 0;
      const view = this.grid.currentViewport;
      const rows = this.data.rows;
      if (!view || rows === 0 || view.lastRow < view.firstRow) {
        this.rangeText.textContent = '';
        return;
      }
      const count = (n: number) => n.toLocaleString('en-US');
      this.rangeText.textContent = `showing ${count(view.firstRow + 1)}\u2013${count(Math.min(view.lastRow + 1, rows))}`;
    });
  }

  private noticeTimer = 0;

  private showNotice(text: string): void {
    this.notice.textContent = text;
    window.clearTimeout(this.noticeTimer);
    this.noticeTimer = window.setTimeout(
      () => (this.notice.textContent = ''),
      6000
    );
  }

  /** Takes the colours of the theme now in use (the renderers read them when they paint). */
  private followTheme(): void {
    Object.assign(this.colors, themeColors(document.body));
    this.grid.style = gridStyle(this.colors);
  }

  /**
   * Takes the grid off the page. When the page took the view's element away
   * first (its tab or box was replaced), the grid is only told so: lumino's
   * detach (and dispose, which detaches) refuses a node that is off the page.
   */
  private detachGrid(): void {
    if (!this.grid.isAttached) {
      return;
    }
    if (this.grid.node.isConnected) {
      Widget.detach(this.grid);
      return;
    }
    MessageLoop.sendMessage(this.grid, Widget.Msg.BeforeDetach);
    this.grid.node.remove();
    MessageLoop.sendMessage(this.grid, Widget.Msg.AfterDetach);
  }

  remove(): this {
    this.closeFilter();
    if (this.grid) {
      this.detachGrid();
    }
    this.observer?.disconnect();
    this.themeObserver?.disconnect();
    window.clearTimeout(this.selectionTimer);
    window.clearTimeout(this.noticeTimer);
    window.cancelAnimationFrame(this.rangeFrame);
    this.grid?.dispose();
    return super.remove();
  }
}
