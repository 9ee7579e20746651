/**
 * Names the notebook of every cell a notebook runs in its kernel.
 *
 * Two notebooks may share one kernel, and a copy of a notebook carries the
 * cell ids of the file it was copied from. The kernel keeps what it knows of a
 * cell (the windows its output shows, what its export cell left) under the
 * cell's notebook and id, so every run request of a notebook's kernel
 * connection carries the notebook's path in its metadata (`zandoroNotebook`),
 * read when the request is sent, and a reloaded page sends the same path over
 * a new connection. A notebook renamed (or moved) while open tells its kernel
 * at once: a silent request of its own (code `pass`, which runs no cell) names
 * the new path and the path it had (`zandoroRenamedFrom`), and the kernel moves
 * what it keeps of the notebook to the new path; a notebook another connection
 * opens later at the old path is another notebook. A rename the page could not
 * tell at once (the kernel's language not known yet) goes with the notebook's
 * next run request. Consoles and other clients name no notebook. For the
 * kernel the path is only a key.
 */
import type { JSONObject } from '@lumino/coreutils';

/** The key of the notebook's path in a run request's metadata. */
export const NOTEBOOK_KEY = 'zandoroNotebook';

/** The key of the path a renamed notebook had, in the request that says so. */
export const RENAMED_KEY = 'zandoroRenamedFrom';

type RequestExecute = (
  content: unknown,
  disposeOnDone?: boolean,
  metadata?: JSONObject
) => unknown;

/** The part of JupyterLab's kernel connection used here. */
interface IExecutingKernelLike {
  requestExecute?: RequestExecute;
  readonly info?: Promise<{ language_info?: { name?: string } }>;
}

/** The part of a notebook panel used here. */
interface INotebookPanelLike {
  readonly context?: {
    readonly path?: string;
    readonly pathChanged?: {
      connect(slot: (sender: unknown, path: string) => void): boolean;
    };
  };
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

/**
 * Per connection, the path its notebook had before a rename that the kernel
 * has not heard of yet (the first of several renames in a row).
 */
const unreported = new WeakMap<object, string>();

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
    const renamedFrom = unreported.get(kernel);
    unreported.delete(kernel);
    return request.call(
      kernel,
      content,
      disposeOnDone,
      notebook
        ? {
            ...(metadata ?? {}),
            [NOTEBOOK_KEY]: notebook,
            ...(renamedFrom ? { [RENAMED_KEY]: renamedFrom } : {})
          }
        : metadata
    );
  };
}

/**
 * Tells the kernel behind `kernel` that its notebook, which had the path
 * `old`, was renamed: at once with a silent request when the kernel runs
 * Python, else with the notebook's next run request.
 */
export function reportRename(
  kernel: IExecutingKernelLike | null | undefined,
  old: string
): void {
  if (!kernel || !named.has(kernel) || !kernel.requestExecute) {
    return;
  }
  if (!unreported.has(kernel)) {
    unreported.set(kernel, old);
  }
  const tell = async () => {
    let python = false;
    try {
      python = (await kernel.info)?.language_info?.name === 'python';
    } catch {
      python = false;
    }
    if (python && unreported.has(kernel)) {
      // The wrapped request names the notebook and the path it had.
      const future = kernel.requestExecute?.(
        {
          code: 'pass',
          silent: true,
          store_history: false,
          allow_stdin: false,
          stop_on_error: false
        },
        true
      ) as { done?: Promise<unknown> } | undefined;
      // A kernel restarted or gone meanwhile cancels it: nothing is kept then.
      future?.done?.catch(() => undefined);
    }
  };
  void tell();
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
    let last = path();
    panel.context?.pathChanged?.connect((_context, now) => {
      const old = last;
      last = now;
      if (old && old !== now) {
        reportRename(context.session?.kernel, old);
      }
    });
  };
  tracker.forEach(follow);
  tracker.widgetAdded.connect((_tracker, panel) => follow(panel));
}
