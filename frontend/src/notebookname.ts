/**
 * Names the notebook of every cell a notebook runs in its kernel.
 *
 * Two notebooks may share one kernel, and a copy of a notebook carries the
 * cell ids of the file it was copied from. The kernel keeps what it knows of a
 * cell (the windows its output shows, what its export cell left) under the
 * cell's notebook and id, so every run request of a notebook's kernel
 * connection carries the notebook's path in its metadata (`zandoroNotebook`),
 * read when the request is sent: a renamed notebook sends its new path over
 * the same connection (the kernel takes it for the same notebook), and a
 * reloaded page sends the same path over a new connection. Consoles and other
 * clients name no notebook. For the kernel the path is only a key.
 */
import type { JSONObject } from '@lumino/coreutils';

/** The key of the notebook's path in a run request's metadata. */
export const NOTEBOOK_KEY = 'zandoroNotebook';

type RequestExecute = (
  content: unknown,
  disposeOnDone?: boolean,
  metadata?: JSONObject
) => unknown;

/** The part of JupyterLab's kernel connection used here. */
interface IExecutingKernelLike {
  requestExecute?: RequestExecute;
}

/** The part of a notebook panel used here. */
interface INotebookPanelLike {
  readonly context?: { readonly path?: string };
  readonly sessionContext: {
    readonly path?: string;
    readonly session: { readonly kernel: IExecutingKernelLike | null } | null;
    readonly kernelChanged: {
      connect(
        slot: (
          sender: unknown,
          change: { newValue: IExecutingKernelLike | null }
        ) => void
      ): boolean;
    };
  };
}

/** The part of the notebook tracker used here. */
export interface INotebookTrackerLike {
  readonly widgetAdded: {
    connect(
      slot: (sender: unknown, panel: INotebookPanelLike) => void
    ): boolean;
  };
  forEach(fn: (panel: INotebookPanelLike) => void): void;
}

/** The connections whose run requests already name their notebook. */
const named = new WeakSet<object>();

/** The run requests of `kernel` name the notebook at `path()` from now on (once). */
export function nameNotebookOn(
  kernel: IExecutingKernelLike | null | undefined,
  path: () => string | undefined
): void {
  if (
    !kernel ||
    named.has(kernel) ||
    typeof kernel.requestExecute !== 'function'
  ) {
    return;
  }
  named.add(kernel);
  const request = kernel.requestExecute;
  kernel.requestExecute = (content, disposeOnDone, metadata) => {
    const notebook = path();
    return request.call(
      kernel,
      content,
      disposeOnDone,
      notebook ? { ...(metadata ?? {}), [NOTEBOOK_KEY]: notebook } : metadata
    );
  };
}

/**
 * The kernel connection of every notebook of `tracker`, open now or opened
 * later, names the notebook with each run request, from the connection's start.
 */
export function nameNotebooksOf(tracker: INotebookTrackerLike): void {
  const follow = (panel: INotebookPanelLike) => {
    const context = panel.sessionContext;
    const path = () => panel.context?.path ?? context.path;
    nameNotebookOn(context.session?.kernel, path);
    context.kernelChanged.connect((_context, change) =>
      nameNotebookOn(change.newValue, path)
    );
  };
  tracker.forEach(follow);
  tracker.widgetAdded.connect((_tracker, panel) => follow(panel));
}
