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
 *   target, cached by kernel id, which a restart keeps. The new kernel's
 *   widgets send their messages to that subshell, which the new process does
 *   not have ("Unknown subshell_id"), so none of them reaches the kernel: a
 *   grid asks for its first rows and never gets them. (Not so for a widget
 *   that spoke while a cell ran: the kernel takes the messages to it on the
 *   main shell then, whatever subshell they name.)
 * - the old process's widget models, which still look connected.
 *
 * Each kernel connection that holds a model of ours is watched: the session id
 * of the kernel's messages changes with every new process, and when it changes
 * without a restart the page saw, the comms are moved to a new subshell (the
 * connection's own setting is turned off and on again, which drops the cached
 * one) and the watched models of the old process are marked disconnected, as
 * the widget manager marks every model on a restart of the page's own. The
 * watched models are also marked when the kernel dies or the connection goes
 * (another kernel for the notebook).
 */
import type { WidgetModel } from '@jupyter-widgets/base';

/** The part of a lumino signal used here. */
interface ISignalLike<A> {
  connect(slot: (sender: unknown, args: A) => void, thisArg?: unknown): boolean;
}

interface IMessageLike {
  header?: { session?: string; msg_type?: string };
  content?: { execution_state?: string };
}

/** The part of JupyterLab's kernel connection used here. */
interface IKernelLike {
  readonly isDisposed: boolean;
  readonly supportsSubshells?: boolean;
  /** "disabled", "perComm" or "perCommTarget" (JupyterLab 4.4 on). */
  commsOverSubshells?: string;
  readonly statusChanged: ISignalLike<string>;
  readonly iopubMessage: ISignalLike<IMessageLike>;
  readonly disposed: ISignalLike<void>;
}

interface IManagerLike {
  readonly kernel?: IKernelLike | null;
}

/** Statuses of a restart the page knows of (its own, or the server's of a dead kernel). */
const RESTARTS = new Set(['restarting', 'autorestarting']);
/** Statuses the server itself sends, in its own session. */
const SERVER_STATUSES = new Set(['restarting', 'dead']);

class KernelWatch {
  /** The session of the kernel process last heard from ('' before any). */
  private session = '';
  /** Whether the page saw a restart since that process was last heard from. */
  private restartSeen = false;
  private models = new Set<WidgetModel>();

  constructor(private kernel: IKernelLike) {
    kernel.statusChanged.connect(this.onStatus, this);
    kernel.iopubMessage.connect(this.onMessage, this);
    kernel.disposed.connect(() => this.disconnectModels(), this);
  }

  add(model: WidgetModel): void {
    this.models.add(model);
    model.once('destroy', () => this.models.delete(model));
  }

  private onStatus(_kernel: unknown, status: string): void {
    if (RESTARTS.has(status)) {
      // (The widget manager marks every model disconnected itself.)
      this.restartSeen = true;
      this.disconnectModels();
    } else if (status === 'dead') {
      this.disconnectModels();
    }
  }

  private onMessage(_kernel: unknown, message: IMessageLike): void {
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

  private restartedElsewhere(): void {
    const kernel = this.kernel;
    const mode = kernel.commsOverSubshells;
    if (kernel.supportsSubshells && mode && mode !== 'disabled') {
      // Off: every comm gives up the cached subshell (the last one drops it).
      // On again once that is done: the comms share a new subshell.
      kernel.commsOverSubshells = 'disabled';
      window.setTimeout(() => {
        if (!kernel.isDisposed && kernel.commsOverSubshells === 'disabled') {
          kernel.commsOverSubshells = mode;
        }
      });
    }
    this.disconnectModels();
  }

  /** Marks the watched models disconnected (their views say so). */
  private disconnectModels(): void {
    for (const model of this.models) {
      model.comm_live = false;
    }
    this.models.clear();
  }
}

const watches = new WeakMap<IKernelLike, KernelWatch>();

/** Watches the kernel connection of `model`'s widget manager (once per connection). */
export function watchKernelOf(model: WidgetModel): void {
  const manager = model.widget_manager as unknown as IManagerLike;
  const kernel = manager?.kernel;
  if (
    !kernel ||
    kernel.isDisposed ||
    typeof kernel.iopubMessage?.connect !== 'function' ||
    typeof kernel.statusChanged?.connect !== 'function' ||
    typeof kernel.disposed?.connect !== 'function'
  ) {
    return;
  }
  let watch = watches.get(kernel);
  if (!watch) {
    watch = new KernelWatch(kernel);
    watches.set(kernel, watch);
  }
  watch.add(model);
}
