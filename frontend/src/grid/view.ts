/**
 * "ZdoGridView": the canvas grid and its status line (the filter box and the
 * box that shows a text cell's whole text are filterbox.ts's); paints the
 * cells straight onto the canvas.
 *
 * On a busy kernel a header click turns the sort this view asked for last,
 * not the one the kernel still shows, and a filter box the user typed into
 * stays open over the new rows of an earlier request (filterbox.ts).
 */
import { DOMWidgetView } from '@jupyter-widgets/base';
import {
  BasicKeyHandler,
  BasicSelectionModel,
  CellEditorController,
  CellRenderer,
  DataGrid,
  DataModel,
  GraphicsContext,
  TextRenderer
} from '@lumino/datagrid';
import { MessageLoop } from '@lumino/messaging';
import { Widget } from '@lumino/widgets';

import { DISCONNECTED as KERNEL_GONE } from '../kernelwatch';
import { AwaitedAnswers, NO_ANSWER } from './answers';
import { FilterBox, keyButton } from './filterbox';
import {
  FILTER_ZONE,
  HEADER_HEIGHT,
  HeaderRenderer,
  gridStyle,
  themeColors
} from './look';
import {
  type GridViewMessage,
  type IColors,
  type IGridHost,
  type IGridOptions,
  MESSAGES_DROPPED
} from './model';
import { GridMouse } from './mouse';
import { PagedModel } from './pagedmodel';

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

const SCROLLBAR = 16;
const MIN_WIDTH = 60;
const MAX_WIDTH = 400;
const DISCONNECTED = `${KERNEL_GONE} Run the cell again to see the rows.`;

/** A sort as `sort_by` holds it (null there: frame order). */
interface ISortState {
  field: number;
  ascending: boolean;
}

function sameSort(a: ISortState | null, b: ISortState | null): boolean {
  return a === null || b === null
    ? a === b
    : a.field === b.field && a.ascending === b.ascending;
}

export class ZdoGridView extends DOMWidgetView implements IGridHost {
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
  /** Over the top of the grid while a request has waited too long for its answer. */
  private noAnswer: HTMLDivElement;
  private awaited = new AwaitedAnswers(
    () => this.showNoAnswer(true),
    () => this.showNoAnswer(false)
  );
  private dropMark: HTMLDivElement;
  /** The filter box or the box of a cell's whole text. */
  private box: FilterBox;
  private widths = new Map<number, number>();
  private measured = false;
  private shown = false;
  private observer: ResizeObserver | null = null;
  private themeObserver: MutationObserver | null = null;
  private selectionTimer = 0;
  /**
   * The sort this view asked for last (null: none), until `sort_by` shows it or
   * the frame changes; undefined when nothing is asked. A header click toggles
   * from it, so a second click before a busy kernel has answered the first
   * turns the sort the first click asked for.
   */
  private askedSort: ISortState | null | undefined = undefined;
  private lastSelection = '[]';
  private fullTexts = new Map<string, string>();
  private hovered = '';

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
    this.noAnswer = document.createElement('div');
    this.noAnswer.className = 'zandoro-grid-no-answer zandoro-hidden';
    this.noAnswer.setAttribute('role', 'status');
    this.noAnswer.textContent = NO_ANSWER;
    this.host.append(this.dropMark, this.disconnected, this.noAnswer);

    this.status = document.createElement('div');
    this.status.className = 'zandoro-grid-status';
    this.statusText = document.createElement('span');
    this.statusText.className = 'zandoro-grid-status-text';
    this.clearSort = keyButton('Clear sort', () => this.askSort(null));
    this.clearFilters = keyButton('Clear filters', () =>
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
    this.box = new FilterBox(
      this,
      this.grid,
      this.data,
      this.host,
      this.fullTexts
    );
    // A change of JupyterLab's theme repaints the canvas in the new colours.
    this.themeObserver = new MutationObserver(() => this.followTheme());
    this.themeObserver.observe(document.body, {
      attributes: true,
      attributeFilter: ['data-jp-theme-name']
    });

    this.listenTo(this.model, 'msg:custom', this.onMessage);
    this.listenTo(this.model, MESSAGES_DROPPED, () => this.data.askAgain());
    this.listenTo(
      this.model,
      'change:frame_version change:index_levels change:column_count',
      () => this.reload(false)
    );
    this.listenTo(this.model, 'change:data_version change:row_count', () =>
      this.reload(true)
    );
    this.listenTo(this.model, 'change:data_version', () =>
      this.awaited.newVersion(this.model.get('data_version'))
    );
    this.listenTo(this.model, 'change:sort_by', () => {
      const sort = this.model.get('sort_by') ?? null;
      if (this.askedSort !== undefined && sameSort(sort, this.askedSort)) {
        this.askedSort = undefined;
      }
    });
    this.listenTo(this.model, 'change:frame_version', () => {
      this.askedSort = undefined;
    });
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
      this.awaited.clear();
      this.showNoAnswer(false);
    }
  }

  /** Says so over the grid while a request waits too long for the kernel's answer. */
  private showNoAnswer(late: boolean): void {
    this.noAnswer.classList.toggle(
      'zandoro-hidden',
      !late || !this.model.comm_live
    );
  }

  /** Sends `content` to the kernel, noting a request that awaits an answer. */
  send(content: object, buffers?: ArrayBuffer[] | ArrayBufferView[]): void {
    const { type, version } = content as { type?: unknown; version?: unknown };
    if (typeof type === 'string' && this.model.comm_live) {
      const request = this.awaited.ask(
        type,
        typeof version === 'number' ? version : -1
      );
      if (request !== null) {
        content = { ...content, request };
      }
    }
    super.send(content, buffers);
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
    if (!sameColumns || !this.box.edited) {
      this.closeFilter();
    }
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
    if (typeof content?.type === 'string') {
      this.awaited.heard(
        content.type,
        (content as { request?: unknown }).request
      );
    }
    switch (content?.type) {
      case 'page': {
        const got = this.data.receive(content);
        if (got) {
          this.measureFields(got[0], got[1], content.start);
        }
        break;
      }
      case 'values':
        this.box.fillValueList(content);
        break;
      case 'filter_failed':
        if (!this.box.showError(content.message)) {
          this.showNotice(content.message);
        }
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
          this.box.cellText(key, content.text);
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
    const sort =
      this.askedSort === undefined ? this.model.get('sort_by') : this.askedSort;
    const ascending = !(sort && sort.field === field && sort.ascending);
    this.askSort({ field, ascending });
  }

  private askSort(sort: ISortState | null): void {
    this.askedSort = sort;
    this.send(
      sort === null
        ? { type: 'sort', field: null }
        : { type: 'sort', field: sort.field, ascending: sort.ascending }
    );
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
    this.box.openFilter(column, hit);
  }

  openCellText(hit: DataGrid.HitTestResult): boolean {
    return this.box.openCellText(hit);
  }

  private closeFilter(): void {
    this.box?.close();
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
      if (!view) {
        // Not laid out at this frame (a theme's style sheet swapping in, say):
        // the line stays as it was until a paint of the laid-out grid.
        return;
      }
      if (rows === 0 || view.lastRow < view.firstRow) {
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
    this.awaited.clear();
    this.grid?.dispose();
    return super.remove();
  }
}
