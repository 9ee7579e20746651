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
 * id of the kernel's messages changes with every new process. A new process is
 * believed only on its own word: a status it sends of itself ("starting",
 * "busy", "idle": the kernel wraps everything it does in them), or the answer
 * to the page's own ask for the kernel's info, whose session is that of the
 * process that answered. The server sends messages in a session of its own
 * too: its "restarting" and "dead" statuses, and the note that it stops
 * sending output for a while ("IOPub data rate exceeded", "IOPub message rate
 * exceeded"); a message of another session that is no status is only a
 * candidate, which the page asks the kernel about (once per session), and a
 * session whose ask a known process answered is never asked about again.
 * When the kernel's process changed without a restart the page saw, the comms
 * of every connection to the kernel are moved to a new subshell (each
 * connection's own setting is turned off together, which drops the cached
 * one, and on again together) and the zandoro models of the old process are
 * marked disconnected, as the widget manager marks every model on a restart of
 * the page's own. (Its own disconnect is not used: it would leave the manager
 * waiting for a restore that never comes.) The models are also marked when the
 * kernel dies or their connection goes (another kernel for the notebook). A
 * new process that has nothing to say (no cell runs, no widget speaks) is
 * heard once a click waits long for the kernel: the wait asks the kernel for
 * its info (sendafterupdates.ts). The updates the models of the old process
 * still hold back are not waited for any more (they would never go).
 *
 * The server's note that it stops sending output means that it dropped
 * messages of the kernel to that connection, widget messages among them, until
 * the kernel is idle again. Then the page catches up on that connection
 * (catchup.ts): the kernel is asked for the whole state of every model of
 * zandoro's views, a batch at a time in one message, and those the kernel
 * closed meanwhile are closed;
 * a model that follows the kernel by more than its state (the grid: its rows
 * and the live export) asks to be told too (`afterDroppedMessages`). A state
 * update that names a model whose opening the page never got (dropped while
 * the update was not) is taken without that name as it arrives, and the page
 * catches up at the next idle too: the widget library would fail it, and
 * every later update and new view of its model. Nothing of this runs while
 * the page misses nothing. A restart, a dead kernel or the
 * end of the connection stops a catch-up under way: it asks nothing more, and
 * a model of the old process is not told.
 *
 * A zandoro model marked disconnected, by this watch or by the widget manager,
 * makes its views say so: they are dimmed, take no input (`inert`) and carry
 * `DISCONNECTED` as their tooltip, and so does a view drawn after the model
 * was marked; the grid also says so over its rows, and the box at the top of
 * every view (viewbox.ts) in a line above its content, for the widget
 * library's boxes, tabs and sliders inside it too.
 * Every loader inside that box (a window's or side panel's veil, each
 * "Loading ...") is hidden then. Widgets of other libraries shown on their
 * own are left to their own.
 *
 * A limit of the host: a restart during a flood of small messages (a print
 * loop, tqdm with `mininterval=0`, logging in a loop) reaches the page only
 * once the page has drawn the output the kernel sent before it, which may
 * take minutes (JupyterLab's own kernel status lags the same way, with or
 * without zandoro's widgets). Until then the views of the old process look
 * live, and a click on one of them goes to the new process, which has no
 * widget of that id and leaves it: it never acts on the new process's
 * widgets, a window run there anew by another client among them. The view
 * says it is disconnected once the page has heard of the restart.
 */
import type { ObjectHash } from 'backbone';
import type {
  IBackboneModelOptions,
  WidgetModel,
  WidgetView
} from '@jupyter-widgets/base';

import {
  catchUpModels,
  heardFromKernel,
  keepNewerInput,
  leaveOutMissing
} from './catchup';
import { managerOf } from './catchupmodels';
import type { IModelLike } from './catchupmodels';
import { OPENINGS } from './openings';
import {
  forgetHeldBack,
  registerModel,
  whenNothingHeldBack
} from './sendafterupdates';

/** What a zandoro view of a model without its kernel says. */
export const DISCONNECTED =
  'Disconnected from the kernel (it was restarted or stopped).';

/** The part of a lumino signal used here. */
interface ISignalLike<S, A> {
  connect(slot: (sender: S, args: A) => void, thisArg?: unknown): boolean;
  disconnect(slot: (sender: S, args: A) => void, thisArg?: unknown): boolean;
}

interface IMessageLike {
  channel?: string;
  header?: { session?: string; msg_type?: string };
  content?: {
    execution_state?: string;
    comm_id?: unknown;
    data?: { method?: unknown; state?: unknown; content?: unknown };
  };
  buffers?: unknown[];
}

/** The part of the kernel's answer to an ask for its comm info used here. */
interface ICommInfoLike {
  content?: { status?: string; comms?: unknown };
}

/** The part of the kernel's answer to an ask for its info used here. */
interface IReplyLike {
  header?: { session?: string };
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
  /** Every message, as the page receives it (before it takes any). */
  readonly anyMessage?: ISignalLike<
    IKernelLike,
    { msg: IMessageLike; direction: string }
  >;
  readonly disposed: ISignalLike<IKernelLike, void>;
  /** The page's own restart (a method of JupyterLab's connections). */
  restart?: () => Promise<void>;
  /** Asks the kernel for its info (a method of JupyterLab's connections). */
  requestKernelInfo?: () => Promise<IReplyLike | undefined>;
  /** Asks the kernel for its comms (a method of JupyterLab's connections). */
  requestCommInfo?: (content: {
    target_name?: string;
  }) => Promise<ICommInfoLike | undefined>;
}

interface IManagerLike {
  readonly kernel?: IKernelLike | null;
}

/** Statuses of a restart the page knows of (its own, or the server's of a dead kernel). */
const RESTARTS = new Set(['restarting', 'autorestarting']);
/**
 * Statuses a kernel process sends of itself, in its own session (the server
 * sends "restarting" and "dead" in its own).
 */
const KERNEL_STATUSES = new Set(['starting', 'busy', 'idle']);

/** The watch of one kernel, over every connection of the page to it. */
class KernelWatch {
  /** The session of the kernel process last heard from ('' before any). */
  private session = '';
  /** Whether the page saw a restart since that process was last heard from. */
  private restartSeen = false;
  /** The connections to the kernel, each with the models of the old process on it. */
  private connections = new Map<IKernelLike, Set<WidgetModel>>();
  /** Sessions of messages that no kernel process sent (the server's). */
  private notKernel = new Set<string>();
  /** Sessions the kernel was asked about, until it answers. */
  private asked = new Set<string>();
  /** What each connection's models do once the kernel is idle after the server dropped messages. */
  private catchUps = new Map<IKernelLike, Map<WidgetModel, () => void>>();
  /** The connections to which the server dropped messages since the kernel was last idle. */
  private dropped = new Set<IKernelLike>();
  /** The number of each connection's latest catch-up (an earlier one stops). */
  private rounds = new Map<IKernelLike, number>();
  /** Stops each connection's running catch-up. */
  private stops = new Map<IKernelLike, () => void>();
  /**
   * The models each connection received the opening of (the kernel's, or a
   * view box's answer to an ask for openings) and has not taken yet.
   */
  private coming = new Map<IKernelLike, Set<string>>();

  constructor(private done: () => void) {}

  /** Watches `kernel` (once). */
  connect(kernel: IKernelLike): Set<WidgetModel> {
    let models = this.connections.get(kernel);
    if (!models) {
      models = new Set<WidgetModel>();
      this.connections.set(kernel, models);
      kernel.statusChanged.connect(this.onStatus, this);
      kernel.iopubMessage.connect(this.onMessage, this);
      kernel.anyMessage?.connect(this.onReceived, this);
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

  /**
   * Stops the catch-up of every connection, or of `kernel`: its kernel process
   * is gone (what the server dropped of it no longer matters), or a newer
   * catch-up begins.
   */
  private stopCatchingUp(kernel?: IKernelLike): void {
    for (const connection of kernel ? [kernel] : [...this.connections.keys()]) {
      this.dropped.delete(connection);
      this.rounds.set(connection, (this.rounds.get(connection) ?? 0) + 1);
      this.stops.get(connection)?.();
      this.stops.delete(connection);
    }
  }

  /**
   * A message of the kernel as the page receives it, before the page takes it
   * (and the messages received before it). A state update that names a model
   * the page will not have by then (its opening was dropped) is taken without
   * those names, and the page catches up at the kernel's next idle: the widget
   * library would fail the update, and every later one of the model and every
   * view of it drawn meanwhile (catchup.ts, `leaveOutMissing`).
   */
  private onReceived(
    kernel: IKernelLike,
    args: { msg: IMessageLike; direction: string }
  ): void {
    const message = args.msg;
    if (args.direction !== 'recv' || message?.channel !== 'iopub') {
      return;
    }
    const opened = openedBy(message);
    if (opened.length > 0) {
      const coming = this.coming.get(kernel) ?? new Set<string>();
      opened.forEach(id => coming.add(id));
      this.coming.set(kernel, coming);
      return;
    }
    const data = message.content?.data;
    const id = message.content?.comm_id;
    if (
      message.header?.msg_type !== 'comm_msg' ||
      (data?.method !== 'update' && data?.method !== 'echo_update') ||
      typeof id !== 'string'
    ) {
      return;
    }
    // (Every zandoro model of the connection has the page's one manager.)
    const [root] = this.connections.get(kernel) ?? [];
    if (!root) {
      return;
    }
    const { missed, asked } = leaveOutMissing(
      managerOf(root as unknown as IModelLike),
      id,
      data,
      message.buffers,
      this.coming.get(kernel) ?? new Set<string>()
    );
    if (missed && !asked) {
      this.dropped.add(kernel);
    }
  }

  private onMessage(kernel: IKernelLike, message: IMessageLike): void {
    // (Taken now: the models it opened are the page's.)
    const opened = openedBy(message);
    if (opened.length > 0) {
      const coming = this.coming.get(kernel);
      opened.forEach(id => coming?.delete(id));
    }
    const session = message.header?.session;
    const type = message.header?.msg_type;
    const state = message.content?.execution_state ?? '';
    if (!session) {
      return;
    }
    if (session === this.session) {
      heardFromKernel(message);
      // (The last messages of a process the page restarted: nothing to catch up with.)
      if (
        type === 'status' &&
        state === 'idle' &&
        this.dropped.delete(kernel) &&
        !this.restartSeen
      ) {
        this.catchUp(kernel);
      }
      return;
    }
    if (type === 'status') {
      // The kernel's word; the server's own statuses are no process.
      if (KERNEL_STATUSES.has(state)) {
        this.heard(session);
      }
      return;
    }
    if (type === 'stream' && this.session !== '') {
      // Text in a session of its own: the server says it drops output.
      this.dropped.add(kernel);
    }
    this.confirm(kernel, session);
  }

  /** Asks the kernel which process it is, once a message of `session` came. */
  private confirm(kernel: IKernelLike, session: string): void {
    if (
      this.notKernel.has(session) ||
      this.asked.has(session) ||
      kernel.isDisposed ||
      typeof kernel.requestKernelInfo !== 'function'
    ) {
      return;
    }
    this.asked.add(session);
    const before = this.session;
    const answered = (reply: IReplyLike | undefined) => {
      this.asked.delete(session);
      const process = reply?.header?.session;
      if (!process) {
        return;
      }
      if (process !== session) {
        this.notKernel.add(session);
      }
      // A word of a process heard meanwhile is newer than this answer.
      if (this.session === before && process !== before) {
        this.heard(process);
      }
    };
    try {
      void Promise.resolve(kernel.requestKernelInfo()).then(answered, () =>
        this.asked.delete(session)
      );
    } catch {
      // A dead kernel refuses at once: its views learn that from its status.
      this.asked.delete(session);
    }
  }

  /** The kernel process `session` spoke: a new one the page did not start is a restart made elsewhere. */
  private heard(session: string): void {
    const unseen = this.session !== '' && !this.restartSeen;
    this.session = session;
    this.restartSeen = false;
    this.dropped.clear();
    if (unseen) {
      this.restartedElsewhere();
    }
  }

  /** `catchUp` runs whenever the server dropped messages to `kernel` and the kernel is idle again. */
  afterDropped(
    kernel: IKernelLike,
    model: WidgetModel,
    catchUp: () => void
  ): void {
    this.connect(kernel);
    let waiting = this.catchUps.get(kernel);
    if (!waiting) {
      waiting = new Map<WidgetModel, () => void>();
      this.catchUps.set(kernel, waiting);
    }
    const models = waiting;
    models.set(model, catchUp);
    model.once('destroy', () => models.delete(model));
  }

  private catchUp(kernel: IKernelLike): void {
    for (const [model, catchUp] of [...(this.catchUps.get(kernel) ?? [])]) {
      if (isLive(model)) {
        catchUp();
      }
    }
    this.stopCatchingUp(kernel);
    const round = this.rounds.get(kernel)!;
    const stopped = new Promise<void>(resolve =>
      this.stops.set(kernel, resolve)
    );
    const roots = () => this.connections.get(kernel) ?? new Set<WidgetModel>();
    const ask = kernel.requestCommInfo;
    void catchUpModels({
      roots,
      nothingHeldBack: () => {
        const managers = new Set<object>();
        for (const model of roots()) {
          if (model.widget_manager) {
            managers.add(model.widget_manager);
          }
        }
        return whenNothingHeldBack(managers);
      },
      requestCommInfo:
        typeof ask === 'function'
          ? content => ask.call(kernel, content)
          : undefined,
      superseded: () =>
        this.rounds.get(kernel) !== round || !this.connections.has(kernel),
      stopped
    }).catch(error =>
      console.error('zandoro: catching up with the kernel failed', error)
    );
  }

  /** A connection that goes leaves its models without a kernel. */
  private onDisposed(kernel: IKernelLike): void {
    kernel.statusChanged.disconnect(this.onStatus, this);
    kernel.iopubMessage.disconnect(this.onMessage, this);
    kernel.anyMessage?.disconnect(this.onReceived, this);
    kernel.disposed.disconnect(this.onDisposed, this);
    this.coming.delete(kernel);
    const models = this.connections.get(kernel);
    this.connections.delete(kernel);
    this.catchUps.delete(kernel);
    this.stopCatchingUp(kernel);
    this.rounds.delete(kernel);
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

  /**
   * Marks the models of every connection disconnected (their views say so);
   * their catch-up stops.
   */
  private disconnectModels(): void {
    this.stopCatchingUp();
    for (const models of this.connections.values()) {
      disconnect(models);
    }
  }
}

function isLive(model: WidgetModel): boolean {
  return model.comm_live !== false;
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

/** The watchable kernel connection of `model`'s widget manager, if any. */
function kernelOf(model: WidgetModel): IKernelLike | null {
  const manager = model.widget_manager as unknown as IManagerLike;
  const kernel = manager?.kernel;
  return kernel && isWatchable(kernel) ? kernel : null;
}

/** Watches the kernel connection of `model`'s widget manager, with `model` on it. */
export function watchKernelOf(model: WidgetModel): void {
  const kernel = kernelOf(model);
  if (kernel) {
    watchOf(kernel).add(kernel, model);
  }
}

/**
 * Runs `catchUp` whenever the server dropped messages of the kernel to the
 * connection of `model`'s widget manager (it says so when the kernel sends
 * more than its rate limits let through) and the kernel is idle again, until
 * `model` is destroyed: the messages to `model` may have been among them.
 * (The model's state is asked for anyway, with every model of zandoro's
 * views: `catchUp` does what the state does not hold.)
 */
export function afterDroppedMessages(
  model: WidgetModel,
  catchUp: () => void
): void {
  const kernel = kernelOf(model);
  if (kernel) {
    watchOf(kernel).afterDropped(kernel, model, catchUp);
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

/**
 * The models a message of the kernel opens: a widget's opening, or a view
 * box's answer to an ask for openings (openings.ts).
 */
function openedBy(message: IMessageLike): string[] {
  const type = message.header?.msg_type;
  const content = message.content;
  if (type === 'comm_open') {
    return typeof content?.comm_id === 'string' ? [content.comm_id] : [];
  }
  const data = content?.data;
  const answer = data?.content as
    { type?: unknown; states?: unknown } | undefined;
  if (
    type !== 'comm_msg' ||
    data?.method !== 'custom' ||
    answer?.type !== OPENINGS ||
    !answer.states ||
    typeof answer.states !== 'object'
  ) {
    return [];
  }
  return Object.keys(answer.states);
}

/** A widget model class (the constructor's arguments are Backbone's). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type ModelClass = new (...args: any[]) => WidgetModel;

/** The part of a comm message of the kernel read here. */
interface ICommMsgLike {
  content?: { data?: unknown };
  buffers?: unknown[];
}

/**
 * `Base` whose models are watched with their kernel: a model of a kernel that
 * is gone is marked disconnected and its views say so. The model also counts
 * among the models whose held-back updates the page's clicks and Enter wait
 * for (sendafterupdates.ts), and the kernel's answer to its ask for its state
 * (a catch-up) leaves the input the user made after the ask as it is
 * (catchup.ts).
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

    _handle_comm_msg(
      msg: Parameters<WidgetModel['_handle_comm_msg']>[0]
    ): Promise<void> {
      const message = msg as unknown as ICommMsgLike | undefined;
      keepNewerInput(this, message?.content?.data, message?.buffers);
      return super._handle_comm_msg(msg);
    }
  };
}
