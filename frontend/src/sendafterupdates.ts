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
 * order). A message gives up after SEND_WAIT_LIMIT_MS: a kernel that is gone,
 * or stays busy that long, never gets it (it would act on older input; the
 * user clicks again), and the page does not keep polling for it. A message of
 * a removed view is dropped.
 *
 * The models looked at: every zandoro model (`watched()` registers them here)
 * and every model the widget manager keeps at hand (JupyterLab's and Notebook's
 * manager keep them in a private map, read with care), except those without
 * their kernel, which never send what they hold.
 */
import type { JSONObject } from '@lumino/coreutils';
import type { WidgetModel, WidgetView } from '@jupyter-widgets/base';

/** How often a waiting message looks whether the updates have gone out, in ms. */
export const SEND_POLL_MS = 10;
/** How long a message waits for the held-back updates at most, in ms. */
export const SEND_WAIT_LIMIT_MS = 60_000;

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

interface IWaiting {
  removed: () => boolean;
  send: () => void;
  deadline: number;
}

/**
 * Messages that wait, in order, until `heldBack()` is false. A message added
 * while nothing is held back and nothing waits goes out at once.
 */
export class SendQueue {
  constructor(
    private heldBack: () => boolean,
    private clock: ISendClock = browserClock
  ) {}

  /** Sends with `send()` once nothing is held back, unless `removed()` first. */
  add(removed: () => boolean, send: () => void): void {
    if (removed()) {
      return;
    }
    if (this.waiting.length === 0 && !this.heldBack()) {
      send();
      return;
    }
    const deadline = this.clock.now() + SEND_WAIT_LIMIT_MS;
    this.waiting.push({ removed, send, deadline });
    if (this.waiting.length === 1) {
      this.clock.later(this.look, SEND_POLL_MS);
    }
  }

  private look = (): void => {
    this.waiting = this.waiting.filter(message => !message.removed());
    if (this.waiting.length === 0) {
      return;
    }
    if (!this.heldBack()) {
      const ready = this.waiting;
      this.waiting = [];
      for (const message of ready) {
        if (!message.removed()) {
          message.send();
        }
      }
      return;
    }
    const now = this.clock.now();
    const late = this.waiting.filter(message => now >= message.deadline);
    if (late.length > 0) {
      console.warn(
        `zandoro: ${late.length} message(s) of the page not sent: ` +
          'the kernel did not take the earlier input within the wait limit'
      );
      this.waiting = this.waiting.filter(message => now < message.deadline);
      if (this.waiting.length === 0) {
        return;
      }
    }
    this.clock.later(this.look, SEND_POLL_MS);
  };

  private waiting: IWaiting[] = [];
}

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
    model.comm_live !== false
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

const queues = new WeakMap<object, SendQueue>();
const removedViews = new WeakSet<WidgetView>();
const followedViews = new WeakSet<WidgetView>();

/**
 * Sends the custom message `content` of `view` once no model of its widget
 * manager holds back a state update (see above). Returns at once.
 */
export function sendAfterUpdates(view: WidgetView, content: JSONObject): void {
  if (!followedViews.has(view)) {
    followedViews.add(view);
    view.once('remove', () => removedViews.add(view));
  }
  const manager = view.model.widget_manager as unknown as object;
  let queue = queues.get(manager);
  if (!queue) {
    queue = new SendQueue(() => heldBackIn(manager));
    queues.set(manager, queue);
  }
  queue.add(
    () => removedViews.has(view),
    () => view.send(content)
  );
}
