/**
 * The grid's model: the custom messages that the kernel and the view exchange,
 * the handlers registered for messages of other types, and "ZdoGridModel".
 */
import type { ObjectHash } from 'backbone';
import { DOMWidgetModel, IBackboneModelOptions } from '@jupyter-widgets/base';
import type { DataGrid } from '@lumino/datagrid';

import { afterDroppedMessages, watched } from '../kernelwatch';
import { moduleDefaults } from '../version';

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

/** What is done for a grid whose kernel's messages the server may have dropped. */
export type GridCatchUp = (model: ZdoGridModel) => void;

const catchUps = new Set<GridCatchUp>();

/**
 * Runs `catchUp` for every grid once the server dropped messages of its
 * kernel to the page and the kernel is idle again (kernelwatch.ts): the
 * messages of other types sent through the grid may have been among them.
 * Returns a function that removes it again.
 */
export function registerGridCatchUp(catchUp: GridCatchUp): () => void {
  catchUps.add(catchUp);
  return () => {
    catchUps.delete(catchUp);
  };
}

/**
 * The event a grid model triggers once the server dropped messages of its
 * kernel (the answers to its views' requests for rows may have been among
 * them) and the kernel is idle again.
 */
export const MESSAGES_DROPPED = 'grid:messages-dropped';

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

export interface IField {
  name: string;
  dtype: string;
  kind: string;
  index: boolean;
  align: 'left' | 'right';
  filter: 'text' | 'range' | 'values';
}

export interface IPageColumn {
  texts: string[];
  missing: number[];
  cut: number[];
}

export interface IGridOptions {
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
export type FilterRule =
  | { kind: 'text'; text: string }
  | { kind: 'range'; min: string; max: string }
  | { kind: 'values'; ids: number[]; missing: boolean };

// The kernel's answers to the views' requests.

/** The cells of the rows [start, stop) of the fields from `first` on. */
export interface IPageMessage {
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
export interface IValuesMessage {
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

export type GridViewMessage =
  | IPageMessage
  | IValuesMessage
  | IFilterFailedMessage
  | IEditDoneMessage
  | IEditFailedMessage
  | ICellTextMessage;

// ------------------------------------------------------------------ the view, as its helpers see it

/** The theme's colours the grid paints with. */
export interface IColors {
  font: string;
  text: string;
  muted: string;
  brand: string;
  background: string;
  header: string;
  border: string;
  selection: string;
}

/**
 * What the grid's helpers (header renderer, mouse, tiles, filter box) need of
 * the view that holds them. The view implements it; the helpers know the view
 * only through it.
 */
export interface IGridHost {
  /** The colours in use (updated in place when the theme changes). */
  readonly colors: IColors;
  /** The grid's model: `sort_by`, `filters` and the other state the kernel reports. */
  readonly model: DOMWidgetModel;
  gridOptions(): IGridOptions;
  /** Sends a request to the kernel, noted as awaiting its answer. */
  send(content: object): void;
  /** Asks the kernel to sort by the field in body column `column` (toggling its direction). */
  sortBy(column: number): void;
  /** Moves body column `from` to `to` (in this view only). */
  moveColumn(from: number, to: number): void;
  /** Shows the mark where a dragged column would land (x in the grid), or hides it (null). */
  showDropMark(x: number | null): void;
  /** Opens the filter box of body column `column` under its header. */
  openFilter(column: number, hit: DataGrid.HitTestResult): void;
  /** Opens the whole text of a body cell; false when it has none to select. */
  openCellText(hit: DataGrid.HitTestResult): boolean;
  /** The pointer is over `hit`: the tooltip shows its whole text. */
  hover(hit: DataGrid.HitTestResult): void;
}

/** The kinds of fields whose cells open their text for selection. */
export const SELECTABLE_KINDS = new Set(['text', 'object']);

export class ZdoGridModel extends watched(DOMWidgetModel) {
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
    afterDroppedMessages(this, () => {
      this.trigger(MESSAGES_DROPPED);
      for (const catchUp of [...catchUps]) {
        catchUp(this);
      }
    });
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
