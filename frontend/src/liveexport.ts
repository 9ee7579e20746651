/**
 * Live code export: the pandas code of a main window's history, written into
 * the window's own export cell below the notebook cell whose output shows the
 * window.
 *
 * The kernel sends {"type": "zdo_live_code_export", "code_export": <code>,
 * "initial_user_code": <code or null>, "cell_marker": <the marker line>,
 * "has_steps": <whether the history has steps>} through the main window's grid
 * after every step, undo and redo. The handler
 *
 * - finds the notebook cell whose output holds a view of that grid, and which
 *   of that cell's outputs it is (a window whose grid is not on the page,
 *   because another tab of it is selected, uses the place its last export
 *   found);
 * - writes into the window's own export cell, wherever below the window's cell
 *   it stands: a code cell marked in its metadata as {"zandoro":
 *   {"live_code_export": true, "source_hash": <hash of the text written last>,
 *   "export_id": <the window's export id>, "cell_id": <the cell's own id>,
 *   "has_steps": ..., "window_cell": <id of the window's cell>,
 *   "window_output": <index of the window's output in it>}} whose export id
 *   (of the mark, or of its marker line for a mark that has none) is the
 *   window's;
 * - a window without a cell of its own adds one after the export cells below
 *   its cell (the contiguous cells that carry a marker line, and any cell
 *   marked as written by a window of the same cell), so that the newest work
 *   runs last and decides what later cells get; two windows in one output
 *   thus keep one cell each;
 * - a window that takes the place of an earlier one in the same output (a
 *   loader's tab read its data again) writes into that window's cell instead,
 *   when it is the last of those cells, has no steps, was not edited and ends
 *   with the same frame name: the reloads do not pile up cells (an empty
 *   export cell there is taken as well);
 * - puts in the cell its marker line (a comment that says what the cell is;
 *   the kernel recognises the cell by it when it runs), the initial user code
 *   (when there is one) and the exported code (a window whose steps were all
 *   undone sends its frame's name), or nothing when the exported code is empty;
 *   the marker line also carries the key of the cell's own id and, where the
 *   window's frame came from a display, the place of the window's cell among
 *   the cells with its text above the export cell (`stampedFirstLine`): with
 *   them the kernel finds where each cell starts when the notebook runs
 *   without cell ids, or with new ones;
 * - never writes into an export cell whose text the user changed: that cell
 *   loses its mark and stays as the user left it, and the window's code goes
 *   into a new export cell placed as above (after it);
 * - treats a copy of an export cell (copy and paste, duplicate, a cell copied
 *   from another notebook: a cell whose id is not the one its mark recorded)
 *   as a plain cell: it is never written into, and the window's own cell is
 *   still the original;
 * - never changes any other cell.
 *
 * With the option "global.show_live_code_export" off, the kernel's main window
 * sends no export message at all.
 *
 * Each message carries the number of the kernel's last change (`revision`). A
 * page the server dropped messages to (kernelwatch.ts) asks every grid for its
 * window's current export once the kernel is idle again ({"type":
 * "send_live_code_export"}); the kernel answers with the export message as it
 * is now, numbered with its last change. A message is written only when its
 * number is greater than the one written last for that grid: an answer is
 * written only when the page missed that change, and never an older export
 * over a newer one.
 *
 * Notebooks are found through the application shell's main area, where both
 * JupyterLab 4 and Notebook 7 keep their notebook panels; the panels and cells
 * are used through the few members below, which both applications share.
 */
import type { Application } from '@lumino/application';
import type { Widget } from '@lumino/widgets';

import { stampedFirstLine } from './cellkeys';
import { registerGridCatchUp, registerGridMessageHandler } from './grid';

/** The marker of the export cell in its metadata. */
export const EXPORT_METADATA_KEY = 'zandoro';

export const LIVE_CODE_EXPORT = 'zdo_live_code_export';

/** What the page sends through a grid to get its window's current export. */
export const LIVE_CODE_EXPORT_ASK = 'send_live_code_export';

// ------------------------------------------------------------------ what is used of the notebook

interface ISharedCellLike {
  readonly id?: string;
  cell_type: string;
  getSource(): string;
  setSource(source: string): void;
  getMetadata(key?: string): unknown;
  setMetadata(key: string, value: unknown): void;
  deleteMetadata(key: string): void;
}

interface ICellLike {
  node: HTMLElement;
  model: { sharedModel: ISharedCellLike };
}

interface INotebookLike {
  widgets: readonly ICellLike[];
  model: {
    sharedModel: {
      cells: readonly ISharedCellLike[];
      insertCell(index: number, cell: Record<string, unknown>): unknown;
    };
  } | null;
}

interface INotebookPanelLike {
  node: HTMLElement;
  content: INotebookLike;
}

interface IShellLike {
  widgets(area?: string): Iterable<Widget>;
}

interface IExportMessage {
  revision?: unknown;
  code_export?: unknown;
  initial_user_code?: unknown;
  cell_marker?: unknown;
  has_steps?: unknown;
}

interface IExportMark {
  live_code_export?: unknown;
  source_hash?: unknown;
  export_id?: unknown;
  cell_id?: unknown;
  has_steps?: unknown;
  window_cell?: unknown;
  window_output?: unknown;
}

function isNotebookPanel(widget: unknown): widget is INotebookPanelLike {
  const content = (widget as { content?: Partial<INotebookLike> } | null)
    ?.content;
  return (
    !!content &&
    Array.isArray(content.widgets) &&
    !!content.model &&
    'sharedModel' in content.model
  );
}

/**
 * The mark of an export cell, when the cell is live: a code cell marked as an
 * export cell, and not a copy of one (its mark recorded another cell's id).
 * Marks written before the cell's id was kept count as the cell's own.
 */
function liveMark(cell: ISharedCellLike | undefined): IExportMark | undefined {
  if (!cell || cell.cell_type !== 'code') {
    return undefined;
  }
  const mark = cell.getMetadata(EXPORT_METADATA_KEY) as IExportMark | undefined;
  if (!mark || mark.live_code_export !== true) {
    return undefined;
  }
  if (typeof mark.cell_id === 'string' && mark.cell_id !== cell.id) {
    return undefined; // a copy: the original is the window's cell
  }
  return mark;
}

/** Whether `cell` (a shared cell) is a live export cell. */
export function isExportCell(cell: ISharedCellLike | undefined): boolean {
  return liveMark(cell) !== undefined;
}

/** A short fingerprint of a cell's text (FNV-1a over its UTF-16 code units), kept in its metadata. */
export function sourceHash(source: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < source.length; i++) {
    hash ^= source.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

/** Whether the user changed the text of an export cell since the export wrote it. */
export function wasEditedByUser(cell: ISharedCellLike): boolean {
  const marker = cell.getMetadata(EXPORT_METADATA_KEY) as
    IExportMark | undefined;
  // A cell written before the fingerprints were kept counts as the export's own.
  if (!marker || typeof marker.source_hash !== 'string') {
    return false;
  }
  return sourceHash(cell.getSource()) !== marker.source_hash;
}

const MARKER_ID = /^#\s*zandoro export ([0-9a-f]{6,32})\b/;

/** The export id in the marker line that heads `text` (a cell's text or a marker line). */
export function markerExportId(text: unknown): string | undefined {
  if (typeof text !== 'string') {
    return undefined;
  }
  const first = text
    .replace(/^[\r\n]+/, '')
    .split('\n')[0]
    .trim();
  return MARKER_ID.exec(first)?.[1];
}

/**
 * The export id of the window that wrote an export cell: kept in its mark, or
 * else read from its marker line (a cell written before the mark kept it).
 */
export function cellExportId(cell: ISharedCellLike): string | undefined {
  const marker = cell.getMetadata(EXPORT_METADATA_KEY) as
    IExportMark | undefined;
  if (typeof marker?.export_id === 'string') {
    return marker.export_id;
  }
  return markerExportId(cell.getSource());
}

/**
 * Whether the kernel runs `cell` as an export cell: a code cell headed by a
 * marker line (a cell the user edited or copied among them), or a live export
 * cell (an empty one has no marker line).
 */
function runsAsExportCell(cell: ISharedCellLike): boolean {
  return (
    cell.cell_type === 'code' &&
    (markerExportId(cell.getSource()) !== undefined || isExportCell(cell))
  );
}

/** The source of the export cell for one message. */
export function exportSource(message: IExportMessage): string {
  const code =
    typeof message.code_export === 'string' ? message.code_export : '';
  if (code === '') {
    return '';
  }
  // One comment line, whatever the message holds.
  const marker =
    typeof message.cell_marker === 'string'
      ? message.cell_marker.split('\n')[0].trim()
      : '';
  const initial =
    typeof message.initial_user_code === 'string'
      ? message.initial_user_code.replace(/\s+$/, '')
      : '';
  return [marker.startsWith('#') ? marker : '', initial, code]
    .filter(part => part !== '')
    .join('\n');
}

/** The last line of a cell's text: the export's frame name. */
function lastLine(source: string): string {
  const lines = source.replace(/\s+$/, '').split('\n');
  return lines[lines.length - 1].trim();
}

// ------------------------------------------------------------------ finding the window's cell

/**
 * Where a window's output is: the notebook panel, the shared model of the
 * cell, and the index of the output (in that cell's output area) that holds
 * the window, when known.
 */
export interface IPlace {
  panel: INotebookPanelLike;
  cell: ISharedCellLike;
  output?: number;
}

function notebookPanels(shell: IShellLike): INotebookPanelLike[] {
  const panels: INotebookPanelLike[] = [];
  for (const area of ['main', 'down']) {
    let widgets: Iterable<Widget>;
    try {
      widgets = shell.widgets(area);
    } catch {
      continue; // an area this application does not have
    }
    for (const widget of widgets) {
      if (isNotebookPanel(widget)) {
        panels.push(widget);
      }
    }
  }
  return panels;
}

/** The index of the output of the cell `node` that holds `element`. */
function outputIndex(
  node: HTMLElement,
  element: HTMLElement
): number | undefined {
  // The first output area in the cell is its own; widgets may hold others.
  const area = node.querySelector('.jp-OutputArea');
  if (!area) {
    return undefined;
  }
  const index = Array.from(area.children).findIndex(child =>
    child.contains(element)
  );
  return index < 0 ? undefined : index;
}

/** The cell whose output holds `element`. */
function placeOf(shell: IShellLike, element: HTMLElement): IPlace | undefined {
  for (const panel of notebookPanels(shell)) {
    if (!panel.node.contains(element)) {
      continue;
    }
    const cell = panel.content.widgets.find(candidate =>
      candidate.node.contains(element)
    );
    if (cell) {
      return {
        panel,
        cell: cell.model.sharedModel,
        output: outputIndex(cell.node, element)
      };
    }
  }
  return undefined;
}

/** The elements of the model's views that are on the page. */
async function viewElements(model: {
  views?: { [key: string]: Promise<unknown> };
}): Promise<HTMLElement[]> {
  const views = await Promise.all(
    Object.values(model.views ?? {}).map(view => view.catch(() => undefined))
  );
  const elements: HTMLElement[] = [];
  for (const view of views) {
    const el = (view as { el?: unknown } | undefined)?.el;
    if (el instanceof HTMLElement && el.isConnected) {
      elements.push(el);
    }
  }
  return elements;
}

// ------------------------------------------------------------------ writing the export cell

/**
 * The index of the window's own export cell among the cells after
 * `windowIndex`, or -1: the nearest live export cell that carries the window's
 * export id. A cell that names no window (written before the cells carried
 * one) is the own cell of any window, when it stands directly below.
 */
function ownCellIndex(
  cells: readonly ISharedCellLike[],
  windowIndex: number,
  exportId: string | undefined
): number {
  if (exportId !== undefined) {
    for (let i = windowIndex + 1; i < cells.length; i++) {
      if (isExportCell(cells[i]) && cellExportId(cells[i]) === exportId) {
        return i;
      }
    }
  }
  const below = cells[windowIndex + 1];
  if (
    isExportCell(below) &&
    (exportId === undefined || cellExportId(below) === undefined)
  ) {
    return windowIndex + 1;
  }
  return -1;
}

/**
 * The index of the last export cell of the window's cell: the last of the
 * cells that run as export cells directly below it, or, further down, the
 * last live export cell written by a window of that cell; `windowIndex` when
 * there is none.
 */
function lastExportCellIndex(
  cells: readonly ISharedCellLike[],
  windowIndex: number
): number {
  let last = windowIndex;
  while (last + 1 < cells.length && runsAsExportCell(cells[last + 1])) {
    last++;
  }
  const windowCell = cells[windowIndex].id;
  if (windowCell === undefined) {
    return last;
  }
  for (let i = cells.length - 1; i > last; i--) {
    if (liveMark(cells[i])?.window_cell === windowCell) {
      return i;
    }
  }
  return last;
}

/**
 * Whether the window at `place` takes over the export cell `cell` of an
 * earlier window instead of adding one: an empty export cell (nothing to
 * lose), or the cell of an earlier window of the same output (the window
 * that a loader's tab replaced when it read its data again) that has no
 * steps, was not edited and gives the frame under the same name.
 */
function takesOver(
  cell: ISharedCellLike,
  place: IPlace,
  source: string
): boolean {
  const mark = liveMark(cell);
  if (!mark || wasEditedByUser(cell)) {
    return false;
  }
  const text = cell.getSource();
  if (source === '') {
    return false; // nothing to write: the cell stays its window's
  }
  if (text === '') {
    return true;
  }
  return (
    mark.has_steps === false &&
    place.cell.id !== undefined &&
    mark.window_cell === place.cell.id &&
    place.output !== undefined &&
    mark.window_output === place.output &&
    lastLine(text) === lastLine(source)
  );
}

/** A new notebook cell id (a random UUID, as the notebook makes them). */
function newCellId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, byte => byte.toString(16).padStart(2, '0'));
  return [0, 4, 6, 8, 10]
    .map((start, i, starts) => hex.slice(start, starts[i + 1]).join(''))
    .join('-');
}

/**
 * Writes `source` and its mark into `cell` (at `index` of `cells`, the window's
 * cell at `windowIndex`), changing only what differs: the source's first line
 * as the page writes it there, and the fingerprint of the text written.
 */
function writeInto(
  cell: ISharedCellLike,
  source: string,
  mark: IExportMark,
  cells: readonly ISharedCellLike[],
  index: number,
  windowIndex: number
): void {
  const [first, ...rest] = source.split('\n');
  const text = [
    stampedFirstLine(first, cell.id, cells, index, windowIndex),
    ...rest
  ].join('\n');
  if (cell.getSource() !== text) {
    cell.setSource(text);
  }
  const stamped: IExportMark = {
    ...mark,
    source_hash: sourceHash(text),
    cell_id: cell.id
  };
  const kept = cell.getMetadata(EXPORT_METADATA_KEY) as IExportMark | undefined;
  if (JSON.stringify(kept) !== JSON.stringify(stamped)) {
    cell.setMetadata(EXPORT_METADATA_KEY, stamped);
  }
}

/**
 * Writes the code of one export message of the window at `place` into the
 * window's own export cell (see the module's text); returns whether a cell
 * was written.
 */
export function writeExport(place: IPlace, message: IExportMessage): boolean {
  const shared = place.panel.content.model?.sharedModel;
  if (!shared) {
    return false;
  }
  const cells = shared.cells;
  const windowIndex = cells.indexOf(place.cell);
  if (windowIndex < 0) {
    return false; // the window's cell was deleted
  }
  const source = exportSource(message);
  const exportId = markerExportId(message.cell_marker);
  const mark: IExportMark = {
    live_code_export: true,
    source_hash: sourceHash(source)
  };
  if (exportId !== undefined) {
    mark.export_id = exportId;
  }
  if (typeof message.has_steps === 'boolean') {
    mark.has_steps = message.has_steps;
  }
  if (place.cell.id !== undefined) {
    mark.window_cell = place.cell.id;
  }
  if (place.output !== undefined) {
    mark.window_output = place.output;
  }

  const own = ownCellIndex(cells, windowIndex, exportId);
  if (own >= 0) {
    const cell = cells[own];
    if (!wasEditedByUser(cell)) {
      writeInto(cell, source, mark, cells, own, windowIndex);
      return true;
    }
    // The user's text stays; the cell is the user's from now on.
    cell.deleteMetadata(EXPORT_METADATA_KEY);
  }
  // Export cells of other windows stay as they are: each gives its window's code.
  const last = Math.max(lastExportCellIndex(cells, windowIndex), own);
  if (last > windowIndex && takesOver(cells[last], place, source)) {
    writeInto(cells[last], source, mark, cells, last, windowIndex);
    return true;
  }
  if (source === '') {
    return false; // no code yet: no cell for it
  }
  const id = newCellId();
  const [first, ...rest] = source.split('\n');
  const text = [
    stampedFirstLine(first, id, cells, last + 1, windowIndex),
    ...rest
  ].join('\n');
  shared.insertCell(last + 1, {
    cell_type: 'code',
    id,
    source: text,
    metadata: {
      [EXPORT_METADATA_KEY]: {
        ...mark,
        source_hash: sourceHash(text),
        cell_id: id
      }
    }
  });
  const inserted = shared.cells[last + 1];
  if (inserted && inserted.id !== id) {
    // The notebook gave the cell an id of its own.
    writeInto(inserted, source, mark, shared.cells, last + 1, windowIndex);
  }
  return true;
}

/**
 * Whether the export message `message` is newer than the one of revision
 * `written` (undefined: none) written last for its grid. A message without a
 * revision is always.
 */
export function isNewerExport(
  message: IExportMessage,
  written: number | undefined
): boolean {
  const revision = message.revision;
  return (
    written === undefined ||
    typeof revision !== 'number' ||
    !Number.isInteger(revision) ||
    revision > written
  );
}

/**
 * Registers the handler of the live code export message with the grid, and
 * its ask for the current export once the server dropped messages. Returns
 * the function that removes both again.
 */
export function registerLiveCodeExport(app: Application<Widget>): () => void {
  const shell = app.shell as unknown as IShellLike;
  // The place each grid's last export found, for windows whose grid is not on the page.
  const lastPlace = new WeakMap<object, IPlace>();
  // One export at a time per grid, in the order the kernel sent them.
  const queue = new WeakMap<object, Promise<void>>();
  // The revision of the export written last for each grid.
  const written = new WeakMap<object, number>();

  const exportCode = async (
    message: IExportMessage,
    model: object
  ): Promise<void> => {
    if (typeof shell?.widgets !== 'function') {
      return;
    }
    if (!isNewerExport(message, written.get(model))) {
      return; // the page wrote it, or a newer one, already
    }
    let place: IPlace | undefined;
    for (const element of await viewElements(
      model as { views?: { [key: string]: Promise<unknown> } }
    )) {
      place = placeOf(shell, element);
      if (place) {
        break;
      }
    }
    place = place ?? lastPlace.get(model);
    if (!place) {
      console.warn(
        'zandoro: the live code export found no notebook cell that shows its window'
      );
      return;
    }
    lastPlace.set(model, place);
    writeExport(place, message);
    if (typeof message.revision === 'number') {
      written.set(model, message.revision);
    }
  };

  const removeHandler = registerGridMessageHandler(
    LIVE_CODE_EXPORT,
    (content, model) => {
      const previous = queue.get(model) ?? Promise.resolve();
      const next = previous
        .then(() => exportCode(content as IExportMessage, model))
        .catch(error =>
          console.error('zandoro: the live code export failed', error)
        );
      queue.set(model, next);
    }
  );
  // (A grid that is no main window's ignores the ask.)
  const removeCatchUp = registerGridCatchUp(model =>
    model.send({ type: LIVE_CODE_EXPORT_ASK })
  );
  return () => {
    removeHandler();
    removeCatchUp();
  };
}
