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
 *
 * The first run request of a connection lists the ids of all the notebook's
 * cells (`zandoroCells`), and so does a later one when cells it listed went
 * (deleted, or the notebook read again with new ids): the kernel lets go of
 * what it keeps of the notebook's other cells, whose windows no cell shows any
 * more (a file opened again with new ids on a running kernel) -- the cells that
 * ran over this connection, or over one it replaced, never those of another
 * tab's connection, which may still be open (a file without ids gets new ids in
 * each tab). So every run request also names the browser page it comes from
 * (`zandoroPage`, see `pageName`): a page loaded again names itself as before,
 * and a notebook closed and opened again in a page comes over a new connection
 * of the same page; either replaces the page's earlier connection. The run request
 * of an export cell whose window's frame came from a display names the cell
 * that showed it as the page finds it now (`zandoroOrigin`, see `pageOrigin`):
 * the kernel then needs no guess where that cell's id is not one it ran. The
 * cells JupyterLab says were deleted since its last run request
 * (`deletedCells`) are told without those that are back in the notebook (a
 * deletion undone before any cell ran).
 *
 * A page that goes (its tab closed, the browser taken to another address, the
 * page loaded again) tells the kernel of each notebook it has open, as it goes
 * (`pagehide`): a silent request of each connection that names the page
 * (`zandoroPageGone`), which may not reach the kernel (best effort). The
 * kernel closes its windows that no other live page may show, unless the page
 * names itself again within a while: a page loaded again, which took its
 * name over, says so at once with a silent request of each notebook's
 * connection, and so does a page shown again from the browser's cache (see
 * `sayWhenThePageGoes`).
 */
import type { JSONObject } from '@lumino/coreutils';

import { type ICodeCellLike, pageOrigin } from './cellkeys';

/** The key of the notebook's path in a run request's metadata. */
export const NOTEBOOK_KEY = 'zandoroNotebook';

/** The key of the path a renamed notebook had, in the request that says so. */
export const RENAMED_KEY = 'zandoroRenamedFrom';

/** The key of the ids of all the notebook's cells, in a run request. */
export const CELLS_KEY = 'zandoroCells';

/** The key of the id of the cell an export cell's window's frame came from. */
export const ORIGIN_KEY = 'zandoroOrigin';

/** JupyterLab's key of the cells deleted since the last run request. */
const DELETED_KEY = 'deletedCells';

/** The key of the browser page's name in a run request. */
export const PAGE_KEY = 'zandoroPage';

/** The key, in a page's last request, that says the page goes. */
export const GONE_KEY = 'zandoroPageGone';

/** Where a page leaves its name for the page loaded next in its browser tab. */
export const PAGE_STORAGE_KEY = 'zandoro-page';

/** The part of a session storage used here. */
interface IStorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The part of the page's window used here. */
export interface IPageScopeLike {
  readonly sessionStorage?: IStorageLike;
  addEventListener?(
    type: string,
    listener: (event: { persisted?: boolean }) => void
  ): void;
}

/** The names a page took over from the page before it in its tab. */
const takenOver = new Set<string>();

function newName(): string {
  const bytes = new Uint8Array(16);
  const random = globalThis.crypto;
  if (random?.getRandomValues) {
    random.getRandomValues(bytes);
  } else {
    bytes.forEach((_byte, at) => (bytes[at] = Math.floor(Math.random() * 256)));
  }
  return Array.from(bytes, byte => byte.toString(16).padStart(2, '0')).join('');
}

/**
 * The name of this browser page, which the page loaded next in its tab takes
 * over (a reload): a page leaves its name in the tab's session storage when it
 * goes (`pagehide`), and a page that finds one there takes it and takes it
 * away. While a page is shown its name is not in the storage, so a tab
 * duplicated from it (which copies the storage) gets a name of its own, and so
 * does every other tab. Without a storage (it may be turned off) every page
 * has a new name: its earlier connections then stay open for the kernel.
 */
export function pageName(
  scope: IPageScopeLike | undefined = globalThis as IPageScopeLike
): string {
  let storage: IStorageLike | undefined;
  let name: string | null = null;
  try {
    storage = scope?.sessionStorage;
    name = storage?.getItem(PAGE_STORAGE_KEY) ?? null;
    storage?.removeItem(PAGE_STORAGE_KEY);
  } catch {
    storage = undefined;
  }
  const page = name || newName();
  if (name) {
    takenOver.add(page);
  }
  const keep = (left: boolean) => {
    try {
      if (left) {
        storage?.setItem(PAGE_STORAGE_KEY, page);
      } else {
        storage?.removeItem(PAGE_STORAGE_KEY);
      }
    } catch {
      // a storage that is full or turned off keeps nothing
    }
  };
  scope?.addEventListener?.('pagehide', () => keep(true));
  // A page shown again from the browser's cache is this page still.
  scope?.addEventListener?.('pageshow', event => {
    if (event.persisted) {
      keep(false);
    }
  });
  return page;
}

type RequestExecute = (
  content: unknown,
  disposeOnDone?: boolean,
  metadata?: JSONObject
) => unknown;

/** The part of JupyterLab's kernel connection used here. */
interface IExecutingKernelLike {
  requestExecute?: RequestExecute;
  readonly info?: Promise<{ language_info?: { name?: string } }>;
  readonly isDisposed?: boolean;
  readonly disposed?: { connect(slot: () => void): boolean };
}

/** The part of a notebook panel used here. */
interface INotebookPanelLike {
  readonly content?: {
    readonly model?: {
      readonly sharedModel?: { readonly cells?: readonly ICodeCellLike[] };
    } | null;
  };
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

/** Those connections, in the order they were named, while not disposed. */
const connections = new Set<IExecutingKernelLike>();

/** Those of them whose kernel runs Python, once it said so. */
const python = new WeakSet<object>();

/**
 * Per connection, the path its notebook had before a rename that the kernel
 * has not heard of yet (the first of several renames in a row).
 */
const unreported = new WeakMap<object, string>();

/** Per connection, the cell ids its requests listed, or met since. */
const listed = new WeakMap<object, Set<string>>();

/**
 * Whether a request of `kernel` lists the cells `ids`: its first one, and one
 * after cells it listed went.
 */
function listsCells(kernel: object, ids: readonly string[]): boolean {
  const before = listed.get(kernel);
  const now = new Set(ids);
  listed.set(kernel, now);
  return before === undefined || [...before].some(id => !now.has(id));
}

/**
 * What the run request of a notebook's cell says of the notebook: its path,
 * the path it had when renamed, its cells' ids when they are to be listed, and
 * the cell an export cell's frame came from.
 */
function aboutTheNotebook(
  kernel: object,
  notebook: string,
  content: unknown,
  metadata: JSONObject | undefined,
  cells: readonly ICodeCellLike[] | undefined,
  page: string | undefined
): JSONObject {
  const said: JSONObject = { [NOTEBOOK_KEY]: notebook };
  if (page) {
    said[PAGE_KEY] = page;
  }
  const renamedFrom = unreported.get(kernel);
  unreported.delete(kernel);
  if (renamedFrom) {
    said[RENAMED_KEY] = renamedFrom;
  }
  if (!cells) {
    return said;
  }
  const ids = cells
    .map(cell => cell.id)
    .filter((id): id is string => typeof id === 'string' && id !== '');
  if (listsCells(kernel, ids)) {
    said[CELLS_KEY] = ids;
  }
  // JupyterLab names a deleted cell until a run request has gone, also when
  // the deletion was undone meanwhile: the kernel hears of the cells gone.
  const deleted = metadata?.[DELETED_KEY];
  if (
    Array.isArray(deleted) &&
    deleted.some(id => ids.includes(id as string))
  ) {
    said[DELETED_KEY] = deleted.filter(id => !ids.includes(id as string));
  }
  const code = (content as { code?: unknown } | null)?.code;
  const cellId = metadata?.cellId;
  if (typeof code === 'string' && typeof cellId === 'string') {
    const origin = pageOrigin(cells, cellId, code);
    if (origin !== undefined) {
      said[ORIGIN_KEY] = origin;
    }
  }
  return said;
}

/**
 * The run requests of `kernel` name the notebook at `path()` from now on
 * (once), speak of its cells `cells()`, and name the browser page `page`.
 */
export function nameNotebookOn(
  kernel: IExecutingKernelLike | null | undefined,
  path: () => string | undefined,
  cells?: () => readonly ICodeCellLike[] | undefined,
  page?: string
): void {
  if (
    !kernel ||
    named.has(kernel) ||
    typeof kernel.requestExecute !== 'function'
  ) {
    return;
  }
  named.add(kernel);
  // (A connection that went is let go of: it holds its notebook through its requests.)
  for (const earlier of [...connections]) {
    if (earlier.isDisposed) {
      connections.delete(earlier);
    }
  }
  connections.add(kernel);
  kernel.disposed?.connect(() => {
    connections.delete(kernel);
  });
  const request = kernel.requestExecute;
  kernel.requestExecute = (content, disposeOnDone, metadata) => {
    const notebook = path();
    if (!notebook) {
      unreported.delete(kernel);
      return request.call(kernel, content, disposeOnDone, metadata);
    }
    const said = aboutTheNotebook(
      kernel,
      notebook,
      content,
      metadata,
      cells?.(),
      page
    );
    return request.call(kernel, content, disposeOnDone, {
      ...(metadata ?? {}),
      ...said
    });
  };
  void isPython(kernel).then(yes => {
    if (yes) {
      python.add(kernel);
      // A page loaded again names itself at once: the kernel heard that the page
      // before it in its tab goes, and keeps its windows for this one.
      if (page && takenOver.has(page)) {
        silently(kernel);
      }
    }
  });
}

/** Whether `kernel`'s kernel runs Python (which reads the silent requests). */
async function isPython(kernel: IExecutingKernelLike): Promise<boolean> {
  try {
    return (await kernel.info)?.language_info?.name === 'python';
  } catch {
    return false;
  }
}

/**
 * A silent request of `kernel` (code `pass`, which runs no cell), with
 * `metadata`: the wrapped request names the notebook and the page.
 */
function silently(kernel: IExecutingKernelLike, metadata?: JSONObject): void {
  let future: { done?: Promise<unknown> } | undefined;
  try {
    future = kernel.requestExecute?.(
      {
        code: 'pass',
        silent: true,
        store_history: false,
        allow_stdin: false,
        stop_on_error: false
      },
      true,
      metadata
    ) as { done?: Promise<unknown> } | undefined;
  } catch {
    // a kernel that is gone hears nothing
    return;
  }
  // A kernel restarted or gone meanwhile cancels it: nothing is kept then.
  future?.done?.catch(() => undefined);
}

/** Each named connection of the page whose kernel runs Python says `metadata`. */
function tellEveryKernel(metadata?: JSONObject): void {
  for (const kernel of [...connections]) {
    if (kernel.isDisposed) {
      connections.delete(kernel);
    } else if (python.has(kernel)) {
      silently(kernel, metadata);
    }
  }
}

/**
 * When the page goes (`pagehide`), each notebook's connection tells its kernel
 * (`GONE_KEY`); a page shown again from the browser's cache names itself at
 * once again (see the module's text).
 */
export function sayWhenThePageGoes(
  scope: IPageScopeLike | undefined = globalThis as IPageScopeLike
): void {
  scope?.addEventListener?.('pagehide', () =>
    tellEveryKernel({ [GONE_KEY]: true })
  );
  scope?.addEventListener?.('pageshow', event => {
    if (event.persisted) {
      tellEveryKernel();
    }
  });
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
    if ((await isPython(kernel)) && unreported.has(kernel)) {
      // The wrapped request names the notebook and the path it had.
      silently(kernel);
    }
  };
  void tell();
}

/**
 * The kernel connection of every notebook of `tracker`, open now or opened
 * later, names the notebook and the browser page `page` with each run request,
 * from the connection's start.
 */
export function nameNotebooksOf(
  tracker: INotebookTrackerLike,
  page: string = pageName()
): void {
  const follow = (panel: INotebookPanelLike) => {
    const context = panel.sessionContext;
    const path = () => panel.context?.path ?? context.path;
    const cells = () => panel.content?.model?.sharedModel?.cells;
    nameNotebookOn(context.session?.kernel, path, cells, page);
    context.kernelChanged.connect((_context, change) =>
      nameNotebookOn(change.newValue, path, cells, page)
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
  sayWhenThePageGoes();
}
