/**
 * Messages by which the kernel acts on what the user typed or picked (a click
 * of a button, Enter in a text field) go out only after every state update of
 * the page's widgets has gone to the kernel.
 *
 * The widget library holds back a model's state updates while an earlier
 * message of that model is still being handled by the kernel and sends them,
 * merged, when the kernel is idle again; custom messages are never held back.
 * Both travel on the same channel and the kernel handles them in order, so a
 * click sent at once could reach the kernel before the text typed just before
 * it into another field, and the kernel would act on the older text.
 *
 * Such a message therefore waits until no model of its widget manager holds
 * back an update, looking every SEND_POLL_MS. The messages of one manager wait
 * in one queue and go out in the order they were made (two clicks stay two, in
 * order). A message waits as long as that takes: on a host whose comms do not
 * talk to the kernel beside the running cell, an update made while a cell runs
 * goes out only when the cell ends, however long it runs. A message that has
 * waited SEND_NOTE_AFTER_MS makes its view say so (`WAITING`) until it goes.
 * From then on, while it waits, the kernel is asked for its info now and then
 * (at SEND_NOTE_AFTER_MS, then ever more rarely, at least every
 * SEND_ASK_MAX_MS): an update held back for a kernel process that was
 * replaced elsewhere (restarted through the server while a cell ran) never
 * goes, and the new process, which is otherwise silent, answers the ask, so
 * that the restart watch (kernelwatch.ts) hears of it, the view's model is
 * marked disconnected and the view says why its message was not sent. The
 * updates the models of the replaced process hold back are not waited for
 * after that (`forgetHeldBack`), so that a click of a view of the new process
 * goes.
 * A message is never dropped without a word: one whose view lost its kernel
 * is not sent and its view says so (`NOT_SENT`); only a message of a removed
 * view, which has no one left to tell, is dropped quietly.
 *
 * The models looked at: every zandoro model (`watched()` registers them here)
 * and every model the widget manager keeps at hand (JupyterLab's and Notebook's
 * manager keep them in a private map, read with care), except those without
 * their kernel, which never send what they hold. Both private fields read
 * (`_msg_buffer` of a model, `_modelsSync` of the manager) are checked once:
 * the console says when they are missing (the wait then sees less).
 */
import type { JSONObject } from '@lumino/coreutils';
import type { WidgetModel, WidgetView } from '@jupyter-widgets/base';

/** How often a waiting message looks whether the updates have gone out, in ms. */
export const SEND_POLL_MS = 10;
/** How long a message waits before its view says that it waits, in ms. */
export const SEND_NOTE_AFTER_MS = 3_000;

/**
 * The longest time between two asks for the kernel's info while a message
 * waits, in ms: the asks go at SEND_NOTE_AFTER_MS and then at twice the time
 * between the last two, up to this (a long cell answers them all at its end).
 */
export const SEND_ASK_MAX_MS = 30_000;

/** What the view of a waiting message says. */
export const WAITING =
  'Waiting to send: the kernel has not yet taken the input made before this ' +
  '(it is busy, for example running a cell). It is sent once the kernel has it.';
/** What the view of a message says that was not sent. */
export const NOT_SENT =
  'Not sent: the kernel is gone (it was restarted or stopped). ' +
  'Run the cell again to get a working view.';

/** The clock the wait runs on: the browser's, or a test's. */
export interface ISendClock {
  now(): number;
  later(callback: () => void, ms: number): void;
}

const browserClock: ISendClock = {
  now: () => Date.now(),
  later: (callback, ms) => {
    window.setTimeout(callback, ms);
  }
};

/** A message that waits, and what its view says about it. */
export interface ISendMessage {
  /** Whether its view is gone: the message is dropped. */
  removed(): boolean;
  /** Whether its view lost its kernel: the message is not sent. */
  disconnected(): boolean;
  send(): void;
  /** Shows `text` in the view (null: takes it away). */
  say(text: string | null): void;
}

interface IWaiting {
  message: ISendMessage;
  since: number;
  said: boolean;
}

/**
 * Messages that wait, in order, until `heldBack()` is false. A message added
 * while nothing is held back and nothing waits goes out at once.
 */
export class SendQueue {
  /**
   * `askKernel` asks the kernel for its info (see above): called while a
   * message has waited SEND_NOTE_AFTER_MS or longer.
   */
  constructor(
    private heldBack: () => boolean,
    private clock: ISendClock = browserClock,
    private askKernel: () => void = () => undefined
  ) {}

  /** Sends `message` once nothing is held back (see above). */
  add(message: ISendMessage): void {
    if (message.removed()) {
      return;
    }
    if (this.waiting.length === 0 && !this.heldBack()) {
      this.deliver(message);
      return;
    }
    this.waiting.push({ message, since: this.clock.now(), said: false });
    if (this.waiting.length === 1) {
      this.nextAsk = null;
      this.askEvery = SEND_NOTE_AFTER_MS;
      this.clock.later(this.look, SEND_POLL_MS);
    }
  }

  private deliver(message: ISendMessage): void {
    if (message.disconnected()) {
      message.say(NOT_SENT);
    } else {
      message.send();
    }
  }

  private look = (): void => {
    this.waiting = this.waiting.filter(({ message, said }) => {
      if (message.removed()) {
        if (said) {
          message.say(null);
        }
        return false;
      }
      if (message.disconnected()) {
        message.say(NOT_SENT);
        return false;
      }
      return true;
    });
    if (this.waiting.length === 0) {
      return;
    }
    if (!this.heldBack()) {
      const ready = this.waiting;
      this.waiting = [];
      for (const { message, said } of ready) {
        if (said) {
          message.say(null);
        }
        if (!message.removed()) {
          this.deliver(message);
        }
      }
      return;
    }
    const now = this.clock.now();
    for (const waiting of this.waiting) {
      if (!waiting.said && now - waiting.since >= SEND_NOTE_AFTER_MS) {
        waiting.said = true;
        waiting.message.say(WAITING);
      }
    }
    // The first message waits longest (they wait in the order they came).
    if (
      now - this.waiting[0].since >= SEND_NOTE_AFTER_MS &&
      (this.nextAsk === null || now >= this.nextAsk)
    ) {
      this.nextAsk = now + this.askEvery;
      this.askEvery = Math.min(this.askEvery * 2, SEND_ASK_MAX_MS);
      this.askKernel();
    }
    this.clock.later(this.look, SEND_POLL_MS);
  };

  private waiting: IWaiting[] = [];
  /** When the kernel is next asked for its info (null: once a message waited long enough). */
  private nextAsk: number | null = null;
  /** The time between the next two asks. */
  private askEvery = SEND_NOTE_AFTER_MS;
}

/** Models of a kernel process that was replaced: what they hold back never goes. */
const forgotten = new WeakSet<object>();

/**
 * Whether the widget library holds back a state update of `model` that will
 * still go out: a model without its kernel (closed, or marked disconnected)
 * never sends what it holds, and is not waited for.
 */
function holdsBackUpdate(model: WidgetModel): boolean {
  // The library's own throttle buffer (a private field of its model).
  const buffer = (model as unknown as { _msg_buffer?: unknown })._msg_buffer;
  return (
    buffer !== null &&
    buffer !== undefined &&
    model.comm !== undefined &&
    model.comm_live !== false &&
    !forgotten.has(model)
  );
}

/** The zandoro models of each widget manager. */
const registered = new WeakMap<object, Set<WidgetModel>>();

/** Counts `model` among the models of its widget manager (until destroyed). */
export function registerModel(model: WidgetModel): void {
  const manager = model.widget_manager as unknown as object | undefined;
  if (!manager) {
    return;
  }
  let models = registered.get(manager);
  if (!models) {
    models = new Set<WidgetModel>();
    registered.set(manager, models);
  }
  const known = models;
  known.add(model);
  model.once('destroy', () => known.delete(model));
}

/** The models the manager keeps at hand, if it keeps them in a map of models. */
function managerModels(manager: object): Iterable<unknown> {
  const kept = (manager as { _modelsSync?: unknown })._modelsSync;
  return kept instanceof Map ? kept.values() : [];
}

let fieldsChecked = false;

/**
 * Says once in the console when the widget library lacks a private field the
 * wait reads: a model's throttle buffer (`model`, a model of `manager`) or the
 * manager's map of models.
 */
function checkFields(manager: object, model: object): void {
  if (fieldsChecked) {
    return;
  }
  fieldsChecked = true;
  const missing: string[] = [];
  if (!('_msg_buffer' in model)) {
    missing.push('_msg_buffer of its widget models');
  }
  if (!((manager as { _modelsSync?: unknown })._modelsSync instanceof Map)) {
    missing.push('_modelsSync of its widget manager');
  }
  if (missing.length > 0) {
    console.warn(
      `zandoro: the widget library has no ${missing.join(' and no ')}: ` +
        'a click or Enter may reach the kernel before text typed just before it'
    );
  }
}

function heldBackIn(manager: object): boolean {
  for (const model of registered.get(manager) ?? []) {
    if (holdsBackUpdate(model)) {
      return true;
    }
  }
  for (const model of managerModels(manager)) {
    if (
      model &&
      typeof model === 'object' &&
      holdsBackUpdate(model as WidgetModel)
    ) {
      return true;
    }
  }
  return false;
}

/**
 * Settles once no model of `managers` holds back a state update (looking every
 * SEND_POLL_MS), so that what is sent then reaches the kernel after them.
 */
export function whenNothingHeldBack(
  managers: Iterable<object>,
  clock: ISendClock = browserClock
): Promise<void> {
  const looked = [...managers];
  return new Promise<void>(resolve => {
    const look = () => {
      if (looked.some(manager => heldBackIn(manager))) {
        clock.later(look, SEND_POLL_MS);
      } else {
        resolve();
      }
    };
    look();
  });
}

/**
 * The models `manager` has now belong to a kernel process that was replaced
 * (the restart watch heard a new one): the updates they hold back are not
 * waited for from now on. Models made later are waited for as before.
 */
export function forgetHeldBack(manager: object): void {
  for (const model of registered.get(manager) ?? []) {
    forgotten.add(model);
  }
  for (const model of managerModels(manager)) {
    if (model && typeof model === 'object') {
      forgotten.add(model);
    }
  }
}

/** The part of a kernel connection the ask for its info uses. */
interface IKernelInfoLike {
  readonly isDisposed?: boolean;
  requestKernelInfo?: () => Promise<unknown>;
}

/**
 * Asks the kernel of `manager` for its info; the answer is not waited for (a
 * process that was replaced never gives it).
 */
function askKernelOf(manager: object): void {
  const kernel = (manager as { kernel?: IKernelInfoLike | null }).kernel;
  if (
    !kernel ||
    kernel.isDisposed ||
    typeof kernel.requestKernelInfo !== 'function'
  ) {
    return;
  }
  try {
    void Promise.resolve(kernel.requestKernelInfo()).catch(() => undefined);
  } catch {
    // A dead kernel refuses at once: its views learn that from the watch.
  }
}

const queues = new WeakMap<object, SendQueue>();
const removedViews = new WeakSet<WidgetView>();
const followedViews = new WeakSet<WidgetView>();
/** The note each view shows about its messages. */
const notes = new WeakMap<WidgetView, HTMLElement>();

/**
 * Shows `text` beside `view` (null: takes the note away). The note goes after
 * the view's element, so it is read also where that element takes no input or
 * draws no text of its own (a disconnected view, an icon button).
 */
function say(view: WidgetView, text: string | null): void {
  let note = notes.get(view);
  if (text === null) {
    note?.remove();
    notes.delete(view);
    return;
  }
  if (!note) {
    note = document.createElement('div');
    note.className = 'zandoro-send-note';
    note.setAttribute('role', 'status');
    notes.set(view, note);
  }
  note.textContent = text;
  if (!note.isConnected) {
    if (view.el.parentElement) {
      view.el.after(note);
    } else {
      view.el.appendChild(note);
    }
  }
}

/**
 * Sends the custom message `content` of `view` once no model of its widget
 * manager holds back a state update (see above). Returns at once.
 */
export function sendAfterUpdates(view: WidgetView, content: JSONObject): void {
  if (!followedViews.has(view)) {
    followedViews.add(view);
    view.once('remove', () => {
      removedViews.add(view);
      say(view, null);
    });
  }
  const manager = view.model.widget_manager as unknown as object;
  checkFields(manager, view.model);
  let queue = queues.get(manager);
  if (!queue) {
    queue = new SendQueue(
      () => heldBackIn(manager),
      browserClock,
      () => askKernelOf(manager)
    );
    queues.set(manager, queue);
  }
  const model = view.model;
  queue.add({
    removed: () => removedViews.has(view),
    disconnected: () => !model.comm || model.comm_live === false,
    send: () => view.send(content),
    say: text => say(view, text)
  });
}
