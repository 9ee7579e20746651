/**
 * Live code export: the pandas code of a main window's history, written into
 * the notebook cell directly below the cell whose output shows the window.
 *
 * The kernel sends {"type": "zdo_live_code_export", "code_export": <code>,
 * "initial_user_code": <code or null>} through the main window's grid after
 * every step, undo and redo. The handler
 *
 * - finds the notebook cell whose output holds a view of that grid (a window
 *   whose grid is not on the page, because another tab of it is selected, uses
 *   the cell its last export found);
 * - writes into the cell directly below it when that cell is the window's own
 *   export cell: a code cell marked in its metadata as {"zandoro":
 *   {"live_code_export": true, "source_hash": <hash of the text written last>,
 *   "export_id": <the window's export id>}}, written by this very window (the
 *   export id of its marker line); otherwise it inserts such a cell there, once
 *   there is code to export;
 * - puts in the cell's marker line (a comment that says what the cell is; the
 *   kernel recognises the cell by it when it runs), the initial user code (when
 *   there is one) and the exported code, or nothing when the exported code is
 *   empty (every step undone);
 * - never writes into an export cell whose text the user changed: that cell
 *   loses its mark and stays as the user left it, and a new export cell takes
 *   its place directly below the window's cell;
 * - never writes into an export cell that another window wrote (an earlier
 *   window of the same cell, in this kernel or before a restart): that cell
 *   stays as it is, mark and all, and the window's code goes into a new export
 *   cell directly below the window's cell;
 * - never changes any other cell.
 *
 * With the option "global.show_live_code_export" off, the kernel's main window
 * sends no export message at all.
 *
 * Notebooks are found through the application shell's main area, where both
 * JupyterLab 4 and Notebook 7 keep their notebook panels; the panels and cells
 * are used through the few members below, which both applications share.
 */
import type { Application } from '@lumino/application';
import type { Widget } from '@lumino/widgets';

import { registerGridMessageHandler } from './grid';

/** The marker of the export cell in its metadata. */
export const EXPORT_METADATA_KEY = 'zandoro';

export const LIVE_CODE_EXPORT = 'zdo_live_code_export';

// ------------------------------------------------------------------ what is used of the notebook

interface ISharedCellLike {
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
  code_export?: unknown;
  initial_user_code?: unknown;
  cell_marker?: unknown;
}

interface IExportMark {
  live_code_export?: unknown;
  source_hash?: unknown;
  export_id?: unknown;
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

/** Whether `cell` (a shared cell) is an export cell. */
export function isExportCell(cell: ISharedCellLike | undefined): boolean {
  if (!cell || cell.cell_type !== 'code') {
    return false;
  }
  const marker = cell.getMetadata(EXPORT_METADATA_KEY) as
    IExportMark | undefined;
  return !!marker && marker.live_code_export === true;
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

function exportMark(source: string, exportId: string | undefined): IExportMark {
  const mark: IExportMark = {
    live_code_export: true,
    source_hash: sourceHash(source)
  };
  if (exportId !== undefined) {
    mark.export_id = exportId;
  }
  return mark;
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
 * Whether the window with `exportId` may write into the export cell `cell`:
 * the window wrote it (or the message names no window, or the cell is empty,
 * with nothing to lose).
 */
export function isOwnExportCell(
  cell: ISharedCellLike,
  exportId: string | undefined
): boolean {
  if (exportId === undefined || cell.getSource() === '') {
    return true;
  }
  const written = cellExportId(cell);
  return written === undefined || written === exportId;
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

// ------------------------------------------------------------------ finding the window's cell

/** Where a window's output is: the notebook panel and the shared model of the cell. */
interface IPlace {
  panel: INotebookPanelLike;
  cell: ISharedCellLike;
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
      return { panel, cell: cell.model.sharedModel };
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
 * Writes `source` into the export cell below `place`, the export cell of the
 * window with `exportId`; returns whether a cell was written.
 */
export function writeBelow(
  place: IPlace,
  source: string,
  exportId?: string
): boolean {
  const shared = place.panel.content.model?.sharedModel;
  if (!shared) {
    return false;
  }
  const index = shared.cells.indexOf(place.cell);
  if (index < 0) {
    return false; // the window's cell was deleted
  }
  const below = shared.cells[index + 1];
  if (isExportCell(below) && isOwnExportCell(below, exportId)) {
    if (!wasEditedByUser(below)) {
      if (below.getSource() !== source) {
        below.setSource(source);
      }
      const mark = exportMark(source, exportId);
      const kept = below.getMetadata(EXPORT_METADATA_KEY) as
        IExportMark | undefined;
      if (
        kept?.source_hash !== mark.source_hash ||
        kept?.export_id !== mark.export_id
      ) {
        below.setMetadata(EXPORT_METADATA_KEY, mark);
      }
      return true;
    }
    // The user's text stays; the cell is the user's from now on.
    below.deleteMetadata(EXPORT_METADATA_KEY);
  }
  // An export cell of another window stays as it is: it gives that window's code.
  if (source === '') {
    return false; // no code yet: no cell for it
  }
  shared.insertCell(index + 1, {
    cell_type: 'code',
    source,
    metadata: { [EXPORT_METADATA_KEY]: exportMark(source, exportId) }
  });
  return true;
}

/**
 * Registers the handler of the live code export message with the grid. Returns
 * the function that removes it again.
 */
export function registerLiveCodeExport(app: Application<Widget>): () => void {
  const shell = app.shell as unknown as IShellLike;
  // The cell each grid's last export found, for windows whose grid is not on the page.
  const lastPlace = new WeakMap<object, IPlace>();
  // One export at a time per grid, in the order the kernel sent them.
  const queue = new WeakMap<object, Promise<void>>();

  const exportCode = async (
    message: IExportMessage,
    model: object
  ): Promise<void> => {
    if (typeof shell?.widgets !== 'function') {
      return;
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
    writeBelow(
      place,
      exportSource(message),
      markerExportId(message.cell_marker)
    );
  };

  return registerGridMessageHandler(LIVE_CODE_EXPORT, (content, model) => {
    const previous = queue.get(model) ?? Promise.resolve();
    const next = previous
      .then(() => exportCode(content as IExportMessage, model))
      .catch(error =>
        console.error('zandoro: the live code export failed', error)
      );
    queue.set(model, next);
  });
}
