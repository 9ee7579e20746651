/**
 * Notices a kernel that started anew without the page having restarted it.
 *
 * A restart made through the server by someone else (its REST call, another
 * client, a script) reaches the page only as messages of a new kernel process:
 * the page never sees the "restarting" status that its own restarts (and the
 * server's restarts of a dead kernel) give. JupyterLab then keeps what belongs
 * to the old process:
 *
 * - the subshell its comms talk through: comms share one subshell per comm
 *   target, cached by kernel id (for every connection of the page to that
 *   kernel alike), which a restart keeps. The new kernel's widgets send their
 *   messages to that subshell, which the new process does not have ("Unknown
 *   subshell_id"), so none of them reaches the kernel: a grid asks for its
 *   first rows and never gets them. (Not so for a widget that spoke while a
 *   cell ran: the kernel takes the messages to it on the main shell then,
 *   whatever subshell they name.)
 * - the old process's widget models, which still look connected.
 *
 * Every kernel connection of the page is watched from its start: the plugin
 * hands over the connections of every notebook and console (`watchKernelsOf`),
 * and each zandoro model hands over the connection of its widget manager (for
 * hosts without those trackers). There is one watch per kernel, shared by all
 * the connections to it (a notebook and a console on one kernel). The session
 * id of the kernel's messages changes with every new process; when it changes
 * without a restart the page saw, the comms of every connection to the kernel
 * are moved to a new subshell (each connection's own setting is turned off
 * together, which drops the cached one, and on again together) and the zandoro
 * models of the old process are marked disconnected, as the widget manager
 * marks every model on a restart of the page's own. (Its own disconnect is not
 * used: it would leave the manager waiting for a restore that never comes.)
 * The models are also marked when the kernel dies or their connection goes
 * (another kernel for the notebook). A new process that has nothing to say
 * (no cell runs, no widget speaks) is heard once a click waits long for the
 * kernel: the wait asks the kernel for its info (sendafterupdates.ts). The
 * updates the models of the old process still hold back are not waited for
 * any more (they would never go).
 *
 * A zandoro model marked disconnected, by this watch or by the widget manager,
 * makes its views say so: they are dimmed, take no input (`inert`) and carry
 * `DISCONNECTED` as their tooltip, and so does a view drawn after the model
 * was marked; the grid also says so over its rows, and the box at the top of
 * every view (viewbox.ts) in a line above its content, for the widget
 * library's boxes, tabs and sliders inside it too.
 */
import type { ObjectHash } from 'backbone';
import type {
  IBackboneModelOptions,
  WidgetModel,
  WidgetView
} from '@jupyter-widgets/base';

import { forgetHeldBack, registerModel } from './sendafterupdates';

/** What a zandoro view of a model without its kernel says. */
export const DISCONNECTED =
  'Disconnected from the kernel (it was restarted or stopped).';

/** The part of a lumino signal used here. */
interface ISignalLike<S, A> {
  connect(slot: (sender: S, args: A) => void, thisArg?: unknown): boolean;
  disconnect(slot: (sender: S, args: A) => void, thisArg?: unknown): boolean;
}

interface IMessageLike {
  header?: { session?: string; msg_type?: string };
  content?: { execution_state?: string };
}

/** The part of JupyterLab's kernel connection used here. */
export interface IKernelLike {
  readonly id: string;
  readonly isDisposed: boolean;
  readonly supportsSubshells?: boolean;
  /** "disabled", "perComm" or "perCommTarget" (JupyterLab 4.4 on). */
  commsOverSubshells?: string;
  readonly statusChanged: ISignalLike<IKernelLike, string>;
  readonly iopubMessage: ISignalLike<IKernelLike, IMessageLike>;
  readonly disposed: ISignalLike<IKernelLike, void>;
  /** The page's own restart (a method of JupyterLab's connections). */
  restart?: () => Promise<void>;
}

interface IManagerLike {
  readonly kernel?: IKernelLike | null;
}

/** Statuses of a restart the page knows of (its own, or the server's of a dead kernel). */
const RESTARTS = new Set(['restarting', 'autorestarting']);
/** Statuses the server itself sends, in its own session. */
const SERVER_STATUSES = new Set(['restarting', 'dead']);

/** The watch of one kernel, over every connection of the page to it. */
class KernelWatch {
  /** The session of the kernel process last heard from ('' before any). */
  private session = '';
  /** Whether the page saw a restart since that process was last heard from. */
  private restartSeen = false;
  /** The connections to the kernel, each with the models of the old process on it. */
  private connections = new Map<IKernelLike, Set<WidgetModel>>();

  constructor(private done: () => void) {}

  /** Watches `kernel` (once). */
  connect(kernel: IKernelLike): Set<WidgetModel> {
    let models = this.connections.get(kernel);
    if (!models) {
      models = new Set<WidgetModel>();
      this.connections.set(kernel, models);
      kernel.statusChanged.connect(this.onStatus, this);
      kernel.iopubMessage.connect(this.onMessage, this);
      kernel.disposed.connect(this.onDisposed, this);
      this.followRestarts(kernel);
    }
    return models;
  }

  /**
   * A restart of the page's own through `kernel` that fails starts no new
   * process: the restart it announced is forgotten once it failed, unless a
   * new process spoke meanwhile, so that the next new process (a restart made
   * elsewhere) is not taken for the page's own.
   */
  private followRestarts(kernel: IKernelLike): void {
    const restart = kernel.restart;
    if (typeof restart !== 'function') {
      return;
    }
    kernel.restart = async () => {
      const session = this.session;
      try {
        await restart.call(kernel);
      } catch (error) {
        if (this.session === session) {
          this.restartSeen = false;
        }
        throw error;
      }
    };
  }

  add(kernel: IKernelLike, model: WidgetModel): void {
    const models = this.connect(kernel);
    models.add(model);
    model.once('destroy', () => models.delete(model));
  }

  private onStatus(_kernel: IKernelLike, status: string): void {
    if (RESTARTS.has(status)) {
      // (The widget manager marks every model disconnected itself.)
      this.restartSeen = true;
      this.disconnectModels();
    } else if (status === 'dead') {
      this.disconnectModels();
    }
  }

  private onMessage(_kernel: IKernelLike, message: IMessageLike): void {
    const session = message.header?.session;
    if (
      !session ||
      session === this.session ||
      (message.header?.msg_type === 'status' &&
        SERVER_STATUSES.has(message.content?.execution_state ?? ''))
    ) {
      return;
    }
    const unseen = this.session !== '' && !this.restartSeen;
    this.session = session;
    this.restartSeen = false;
    if (unseen) {
      this.restartedElsewhere();
    }
  }

  /** A connection that goes leaves its models without a kernel. */
  private onDisposed(kernel: IKernelLike): void {
    kernel.statusChanged.disconnect(this.onStatus, this);
    kernel.iopubMessage.disconnect(this.onMessage, this);
    kernel.disposed.disconnect(this.onDisposed, this);
    const models = this.connections.get(kernel);
    this.connections.delete(kernel);
    if (models) {
      disconnect(models);
    }
    if (this.connections.size === 0) {
      this.done();
    }
  }

  private restartedElsewhere(): void {
    // Off on every connection: every comm gives up the cached subshell (the
    // last one drops it). On again once that is done: the comms share a new
    // subshell of the new process.
    const modes = new Map<IKernelLike, string>();
    for (const kernel of this.connections.keys()) {
      const mode = kernel.commsOverSubshells;
      if (kernel.supportsSubshells && mode && mode !== 'disabled') {
        modes.set(kernel, mode);
        kernel.commsOverSubshells = 'disabled';
      }
    }
    if (modes.size > 0) {
      window.setTimeout(() => {
        for (const [kernel, mode] of modes) {
          if (!kernel.isDisposed && kernel.commsOverSubshells === 'disabled') {
            kernel.commsOverSubshells = mode;
          }
        }
      });
    }
    // Their widget managers' models are all of the old process.
    const managers = new Set<object>();
    for (const models of this.connections.values()) {
      for (const model of models) {
        if (model.widget_manager) {
          managers.add(model.widget_manager);
        }
      }
    }
    for (const manager of managers) {
      forgetHeldBack(manager);
    }
    this.disconnectModels();
  }

  /** Marks the models of every connection disconnected (their views say so). */
  private disconnectModels(): void {
    for (const models of this.connections.values()) {
      disconnect(models);
    }
  }
}

function disconnect(models: Set<WidgetModel>): void {
  for (const model of models) {
    model.comm_live = false;
  }
  models.clear();
}

/** The watches by kernel id. */
const watches = new Map<string, KernelWatch>();

function isWatchable(kernel: IKernelLike | null | undefined): boolean {
  return (
    !!kernel &&
    !kernel.isDisposed &&
    typeof kernel.id === 'string' &&
    typeof kernel.iopubMessage?.connect === 'function' &&
    typeof kernel.statusChanged?.connect === 'function' &&
    typeof kernel.disposed?.connect === 'function'
  );
}

function watchOf(kernel: IKernelLike): KernelWatch {
  const id = kernel.id;
  let watch = watches.get(id);
  if (!watch) {
    const made = new KernelWatch(() => {
      if (watches.get(id) === made) {
        watches.delete(id);
      }
    });
    watches.set(id, made);
    watch = made;
  }
  return watch;
}

/** Watches a kernel connection of the page (once per connection). */
export function watchKernel(kernel: IKernelLike | null | undefined): void {
  if (kernel && isWatchable(kernel)) {
    watchOf(kernel).connect(kernel);
  }
}

/** The part of a notebook or console panel used here. */
interface ISessionPanelLike {
  readonly sessionContext: {
    readonly session: { readonly kernel: IKernelLike | null } | null;
    readonly kernelChanged: ISignalLike<
      unknown,
      { newValue: IKernelLike | null }
    >;
  };
}

/** The part of the notebook and console trackers used here. */
export interface IPanelTrackerLike {
  readonly widgetAdded: ISignalLike<unknown, ISessionPanelLike>;
  forEach(fn: (panel: ISessionPanelLike) => void): void;
}

/**
 * Watches the kernel connection of every panel of `tracker`, of those open
 * now and those opened later, from the connection's start.
 */
export function watchKernelsOf(tracker: IPanelTrackerLike): void {
  const follow = (panel: ISessionPanelLike) => {
    const context = panel.sessionContext;
    watchKernel(context.session?.kernel);
    context.kernelChanged.connect((_context, change) =>
      watchKernel(change.newValue)
    );
  };
  tracker.forEach(follow);
  tracker.widgetAdded.connect((_tracker, panel) => follow(panel));
}

/** Watches the kernel connection of `model`'s widget manager, with `model` on it. */
export function watchKernelOf(model: WidgetModel): void {
  const manager = model.widget_manager as unknown as IManagerLike;
  const kernel = manager?.kernel;
  if (kernel && isWatchable(kernel)) {
    watchOf(kernel).add(kernel, model);
  }
}

/** Dims a view and takes its input while its model has no kernel. */
function showConnectionOf(view: WidgetView | undefined): void {
  const el = view?.el;
  if (!el) {
    return;
  }
  const gone = !view.model.comm_live;
  el.inert = gone;
  el.classList.toggle('zandoro-disconnected', gone);
  if (gone) {
    el.title = DISCONNECTED;
  }
}

/** Dims the views of `model` and takes their input while it has no kernel. */
function showConnection(model: WidgetModel): void {
  for (const view of Object.values(model.views ?? {})) {
    void Promise.resolve(view).then(showConnectionOf);
  }
}

type Views = Record<string, Promise<WidgetView>>;

/**
 * `model`'s views drawn from now on say at once whether the model has a kernel:
 * the widget manager puts each view it makes into `views`, as the promise of
 * the rendered view (another view of a cell's output, made after the kernel
 * went, is drawn without input).
 */
function showConnectionOfNewViews(model: WidgetModel): void {
  const views = model.views as Views | undefined;
  if (!views) {
    return;
  }
  model.views = new Proxy(views, {
    set(target: Views, id: string, view: Promise<WidgetView>): boolean {
      target[id] = view;
      // A view that fails to draw is the widget manager's to report.
      void Promise.resolve(view).then(
        shown => {
          if (shown?.model?.comm_live === false) {
            showConnectionOf(shown);
          }
        },
        () => undefined
      );
      return true;
    }
  });
}

/** A widget model class (the constructor's arguments are Backbone's). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type ModelClass = new (...args: any[]) => WidgetModel;

/**
 * `Base` whose models are watched with their kernel: a model of a kernel that
 * is gone is marked disconnected and its views say so. The model also counts
 * among the models whose held-back updates the page's clicks and Enter wait
 * for (sendafterupdates.ts).
 */
export function watched<B extends ModelClass>(Base: B): B {
  return class extends Base {
    initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
      super.initialize(attributes, options);
      watchKernelOf(this);
      registerModel(this);
      showConnectionOfNewViews(this);
      this.on('comm_live_update', () => showConnection(this));
    }
  };
}
