/**
 * Says in words, in a notebook's output, that the window shown there was
 * closed in the kernel.
 *
 * The kernel closes the window a cell's output shows when the cell runs
 * again, and when the cell is gone from the notebook (deleted, once the page
 * says so with its next run request). A deleted cell brought back (Edit >
 * Undo, `z`, a cut cell pasted) comes back with its outputs, which name the
 * window's model: the widget library then shows "Loading widget..." for good,
 * as that model is gone. So every zandoro view box the kernel closes is
 * noted (`windowClosed`, from viewbox.ts), and an output of a notebook that
 * names one -- a cell brought back, or a cell still in the notebook when the
 * close comes (the deletion undone while the page's request was on its way)
 * -- says `WINDOW_CLOSED` instead, above what the display gave besides the
 * window (the frame's static table); the cell's next run shows a new window. A
 * window the page closes itself (a restart: the models of the old kernel)
 * is not the kernel's close, and a cell that runs clears its output first, so
 * neither is touched.
 */

/** What an output says in place of a window the kernel closed. */
export const WINDOW_CLOSED =
  "This cell's window was closed in the kernel: run the cell to show it again.";

/** The widget library's MIME type of a widget's view in an output. */
const WIDGET_VIEW = 'application/vnd.jupyter.widget-view+json';

/** How many closed models are kept in mind (the latest ones). */
export const CLOSED_KEPT = 10_000;

type OutputJSON = { output_type?: string; data?: Record<string, unknown> } & {
  [key: string]: unknown;
};

/** The part of a cell's output area model used here. */
interface IOutputsLike {
  readonly length: number;
  get(index: number): { readonly data?: Record<string, unknown> } | undefined;
  toJSON(): OutputJSON[];
  clear(wait?: boolean): void;
  fromJSON(values: OutputJSON[]): void;
}

/** The part of a cell model used here. */
export interface ICellModelLike {
  readonly type?: string;
  readonly isDisposed?: boolean;
  readonly outputs?: IOutputsLike;
}

interface ISignalLike<A> {
  connect(slot: (sender: unknown, args: A) => void): boolean;
}

/** The part of a notebook model used here. */
interface INotebookModelLike {
  readonly cells: {
    readonly length: number;
    get(index: number): ICellModelLike | undefined;
    readonly changed: ISignalLike<{
      type: string;
      newValues: readonly (ICellModelLike | undefined)[];
    }>;
  };
}

/** The part of a notebook panel used here. */
interface INotebookPanelLike {
  readonly content?: {
    readonly model?: INotebookModelLike | null;
    readonly modelChanged?: ISignalLike<void>;
  };
}

/** The part of the notebook tracker used here. */
export interface INotebookTrackerLike {
  readonly widgetAdded: ISignalLike<INotebookPanelLike>;
  forEach(fn: (panel: INotebookPanelLike) => void): void;
}

/** The models of view boxes the kernel closed, oldest first. */
const closed = new Set<string>();

/** Those closed since the notebooks were last looked through. */
const fresh = new Set<string>();

const trackers: INotebookTrackerLike[] = [];

let scheduled = false;

/** The id of the model the output names as a widget's view, if any. */
function modelOf(data: Record<string, unknown> | undefined): unknown {
  const view = data?.[WIDGET_VIEW] as { model_id?: unknown } | undefined;
  return view?.model_id;
}

/**
 * Puts the words in place of the outputs of `cell` that show one of the
 * models `ids`. Returns whether it changed the outputs.
 */
export function speakFor(cell: ICellModelLike, ids: ReadonlySet<string>) {
  const outputs = cell.outputs;
  if (!outputs || cell.type !== 'code' || cell.isDisposed) {
    return false;
  }
  let found = false;
  for (let index = 0; index < outputs.length && !found; index++) {
    const model = modelOf(outputs.get(index)?.data);
    found = typeof model === 'string' && ids.has(model);
  }
  if (!found) {
    return false;
  }
  const now: OutputJSON[] = [];
  for (const output of outputs.toJSON()) {
    const model = modelOf(output.data);
    if (typeof model !== 'string' || !ids.has(model)) {
      now.push(output);
      continue;
    }
    now.push({
      output_type: 'display_data',
      data: { 'text/plain': WINDOW_CLOSED },
      metadata: {}
    });
    // What the display gave besides the window (the static table of a
    // frame); a text form alone names the window only.
    const rest = { ...output.data };
    delete rest[WIDGET_VIEW];
    if (Object.keys(rest).some(kind => kind !== 'text/plain')) {
      now.push({ ...output, data: rest });
    }
  }
  outputs.clear();
  outputs.fromJSON(now);
  return true;
}

function cellsOf(
  panel: INotebookPanelLike,
  fn: (cell: ICellModelLike) => void
): void {
  const cells = panel.content?.model?.cells;
  for (let index = 0; cells && index < cells.length; index++) {
    const cell = cells.get(index);
    if (cell) {
      fn(cell);
    }
  }
}

function lookThrough(): void {
  scheduled = false;
  const ids = new Set(fresh);
  fresh.clear();
  for (const tracker of trackers) {
    tracker.forEach(panel => cellsOf(panel, cell => speakFor(cell, ids)));
  }
}

/** The kernel closed the view box of model `modelId`. */
export function windowClosed(modelId: unknown): void {
  if (typeof modelId !== 'string' || !modelId) {
    return;
  }
  closed.delete(modelId);
  closed.add(modelId);
  while (closed.size > CLOSED_KEPT) {
    closed.delete(closed.values().next().value as string);
  }
  if (trackers.length === 0) {
    return;
  }
  fresh.add(modelId);
  if (!scheduled) {
    // After the widget library has done with the close.
    scheduled = true;
    setTimeout(lookThrough, 0);
  }
}

/**
 * The notebooks of `tracker`, open now or opened later, say so in place of a
 * window the kernel closed (see the module's text).
 */
export function speakForClosedWindowsOf(tracker: INotebookTrackerLike): void {
  trackers.push(tracker);
  const follow = (panel: INotebookPanelLike) => {
    const followed = new WeakSet<object>();
    const followModel = () => {
      const model = panel.content?.model;
      if (!model || followed.has(model)) {
        return;
      }
      followed.add(model);
      model.cells.changed.connect((_cells, change) => {
        if (change.type === 'add') {
          // Once the notebook has done with the change.
          const added = change.newValues.filter(cell => !!cell);
          setTimeout(() => added.forEach(cell => speakFor(cell!, closed)), 0);
        }
      });
    };
    followModel();
    panel.content?.modelChanged?.connect(followModel);
  };
  tracker.forEach(follow);
  tracker.widgetAdded.connect((_tracker, panel) => follow(panel));
}
