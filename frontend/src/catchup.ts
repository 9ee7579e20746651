/**
 * Catching up with the kernel after the server dropped messages to the page.
 *
 * The server drops the kernel's messages to a connection while they go over
 * its rate limits (it says so: "IOPub data/message rate exceeded"), widget
 * messages among them: a state update (a button's `disabled`, a box's
 * children, a note's text, the grid's frame version), a change sent as a
 * custom message (a line of the Code panel, a row of the history) or the
 * closing of a widget. Once the kernel is idle again (kernelwatch.ts) the page
 * catches up:
 *
 * - it asks the kernel for the whole state of every model of zandoro's views
 *   on that connection (`catchUpModels`): the zandoro models, and the models
 *   of the widget library's boxes, texts, layouts and outputs they hold
 *   (found through the models their state names, again after each answer, so
 *   a child that a dropped update added is asked too). Widgets of other
 *   libraries are left to their own (a plotly figure's state holds its last
 *   commands, not what it shows). The asks go CATCH_UP_BATCH at a time, the
 *   next ones once the kernel answered all of those, so the catch-up itself
 *   never sends the kernel a flood of requests nor makes it answer one; they
 *   start once no model holds back an update of the user's (it reaches the
 *   kernel first, so the answers hold it);
 * - it asks the kernel which widgets it still has (its comm info) and closes
 *   in the page the models of those views it no longer has (their closing was
 *   dropped), as the kernel's closing would have;
 * - models that follow the kernel by more than their state (the live export,
 *   the grid's rows) do their own part (`afterDroppedMessages` in
 *   kernelwatch.ts).
 *
 * An ask is the widget library's "request_state", which the kernel answers
 * with the model's whole state. A model is asked once until the answer came
 * (`askForState`): a change the page cannot apply while an ask is out waits
 * for that answer. Input the user makes into a zandoro model after its ask
 * (text typed, a pick) is newer than the kernel's answer, which leaves it as
 * it is (`keepNewerInput`): the input reaches the kernel after the ask and
 * comes back in its echo. The widget library's own models follow the
 * library's rules there.
 */
import type { WidgetModel } from '@jupyter-widgets/base';

/** The modules whose models a catch-up asks for their state. */
export const CAUGHT_UP_MODULES = new Set([
  'zandoro',
  '@jupyter-widgets/base',
  '@jupyter-widgets/controls',
  '@jupyter-widgets/output'
]);

/** How many models are asked at once. */
export const CATCH_UP_BATCH = 100;

/** The comm target of the widget library's models. */
const WIDGET_TARGET = 'jupyter.widget';

/** The parts of a widget model used here. */
interface IModelLike {
  comm?: {
    comm_id?: string;
    send?: (
      data: unknown,
      callbacks?: unknown,
      metadata?: unknown,
      buffers?: unknown
    ) => string;
  };
  comm_live?: boolean;
  attributes?: Record<string, unknown>;
  get?: (name: string) => unknown;
  _expectedEchoMsgIds?: Map<string, string>;
  _msg_buffer?: Record<string, unknown> | null;
  _handle_comm_closed?: (msg: unknown) => void;
}

/** An ask for a model's state, from its sending to the kernel's idle after it. */
interface IAsk {
  commId: string;
  /** Whether the kernel sent the model's state since the ask. */
  answered: boolean;
  /** Whether the kernel is idle again after it. */
  over: boolean;
  /** The updates of the page's own that awaited the kernel's echo at the ask. */
  echoes: Set<string>;
  done: Promise<void>;
}

/** The ask of each model, while it is out. */
const asks = new WeakMap<object, IAsk>();
/** The asks that wait for their answer, by the model's comm id. */
const unanswered = new Map<string, IAsk>();

function live(model: IModelLike): boolean {
  return model.comm_live !== false && typeof model.comm?.send === 'function';
}

/**
 * Asks the kernel for the whole state of `model` ("request_state"), unless an
 * ask of it is out and not answered yet. The promise settles once the kernel
 * is idle after the ask (never, when its process went: its models are marked
 * disconnected then).
 */
export function askForState(model: WidgetModel): Promise<void> {
  const target = model as unknown as IModelLike;
  const out = asks.get(target);
  if (out && !out.answered && !out.over) {
    return out.done;
  }
  if (!live(target)) {
    return Promise.resolve();
  }
  let finish = () => undefined as void;
  const ask: IAsk = {
    commId: String(target.comm?.comm_id ?? ''),
    answered: false,
    over: false,
    echoes: new Set(target._expectedEchoMsgIds?.values() ?? []),
    done: new Promise<void>(resolve => (finish = resolve))
  };
  const end = () => {
    ask.over = true;
    if (unanswered.get(ask.commId) === ask) {
      unanswered.delete(ask.commId);
    }
    if (asks.get(target) === ask) {
      asks.delete(target);
    }
    finish();
  };
  const status = (msg: { content?: { execution_state?: unknown } }) => {
    if (msg?.content?.execution_state === 'idle') {
      end();
    }
  };
  asks.set(target, ask);
  if (ask.commId) {
    unanswered.set(ask.commId, ask);
  }
  try {
    target.comm!.send!({ method: 'request_state' }, { iopub: { status } });
  } catch {
    // (A kernel that is gone: the model is marked disconnected.)
    end();
  }
  return ask.done;
}

/** The parts of a kernel message read here. */
export interface ICommMessageLike {
  header?: { msg_type?: string };
  content?: { comm_id?: unknown; data?: { method?: unknown } };
}

/**
 * Notes a message of the kernel: a state update of a model whose ask is out
 * is its answer (or newer than it).
 */
export function heardFromKernel(message: ICommMessageLike): void {
  if (unanswered.size === 0 || message.header?.msg_type !== 'comm_msg') {
    return;
  }
  const id = message.content?.comm_id;
  if (typeof id !== 'string' || message.content?.data?.method !== 'update') {
    return;
  }
  const ask = unanswered.get(id);
  if (ask) {
    ask.answered = true;
    unanswered.delete(id);
  }
}

/**
 * Leaves out of a state update of the kernel (`data`, the content of a comm
 * message; `buffers`, its binary parts) what the user changed in `model`
 * since its ask for its state: that input is newer than the answer. Other
 * updates, and those of models without an ask out, stay as they are.
 */
export function keepNewerInput(
  model: WidgetModel,
  data: unknown,
  buffers?: unknown[]
): void {
  const target = model as unknown as IModelLike;
  const ask = asks.get(target);
  const update = data as
    { method?: unknown; state?: unknown; buffer_paths?: unknown } | undefined;
  if (!ask || ask.over || update?.method !== 'update') {
    return;
  }
  const state = update.state;
  if (!state || typeof state !== 'object') {
    return;
  }
  const held = target._msg_buffer ?? null;
  const newer = Object.keys(state).filter(name => {
    if (held !== null && Object.prototype.hasOwnProperty.call(held, name)) {
      return true;
    }
    const echo = target._expectedEchoMsgIds?.get(name);
    return echo !== undefined && !ask.echoes.has(echo);
  });
  if (newer.length === 0) {
    return;
  }
  for (const name of newer) {
    delete (state as Record<string, unknown>)[name];
  }
  // The binary parts of what was left out go too, with their paths.
  const paths = update.buffer_paths;
  if (Array.isArray(paths) && paths.length > 0) {
    const kept: number[] = [];
    paths.forEach((path, i) => {
      if (!(Array.isArray(path) && newer.includes(String(path[0])))) {
        kept.push(i);
      }
    });
    update.buffer_paths = kept.map(i => paths[i]);
    if (Array.isArray(buffers)) {
      const parts = kept.map(i => buffers[i]);
      buffers.splice(0, paths.length, ...parts);
    }
  }
}

function isModel(value: unknown): value is IModelLike {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { model_id?: unknown }).model_id === 'string' &&
    typeof (value as { get?: unknown }).get === 'function'
  );
}

function moduleOf(model: IModelLike): unknown {
  return model.get?.('_model_module');
}

/** The models the state of `model` names (in its attributes, and in lists and maps in them). */
function references(model: IModelLike): IModelLike[] {
  const found: IModelLike[] = [];
  const look = (value: unknown, depth: number) => {
    if (typeof value !== 'object' || value === null) {
      return;
    }
    if (isModel(value)) {
      found.push(value);
    } else if (depth > 0 && Array.isArray(value)) {
      for (const item of value) {
        look(item, depth - 1);
      }
    } else if (depth > 0 && Object.getPrototypeOf(value) === Object.prototype) {
      for (const item of Object.values(value)) {
        look(item, depth - 1);
      }
    }
  };
  for (const value of Object.values(model.attributes ?? {})) {
    look(value, 2);
  }
  return found;
}

/**
 * The models of the views of `roots` (zandoro models): the roots and the
 * models of CAUGHT_UP_MODULES their states name, and so on.
 */
export function modelsOfViews(roots: Iterable<unknown>): Set<IModelLike> {
  const seen = new Set<IModelLike>();
  const stack: IModelLike[] = [...roots] as IModelLike[];
  while (stack.length > 0) {
    const model = stack.pop()!;
    if (seen.has(model)) {
      continue;
    }
    seen.add(model);
    for (const named of references(model)) {
      if (!seen.has(named) && CAUGHT_UP_MODULES.has(String(moduleOf(named)))) {
        stack.push(named);
      }
    }
  }
  return seen;
}

/** What a catch-up works with: the connection's models, kernel and updates. */
export interface ICatchUpHost {
  /** The zandoro models on the connection now. */
  roots(): Iterable<unknown>;
  /** Settles once no model of the page holds back an update of the user's. */
  nothingHeldBack(): Promise<void>;
  /** Asks the kernel for its comm info (JupyterLab's `requestCommInfo`). */
  requestCommInfo?: (content: {
    target_name?: string;
  }) => Promise<{ content?: { status?: string; comms?: unknown } } | undefined>;
  /** Whether a newer catch-up of the connection began (this one stops). */
  superseded(): boolean;
}

/**
 * Catches the models of zandoro's views on one connection up with the kernel
 * (see the module's text). Settles once every model was asked and answered.
 */
export async function catchUpModels(host: ICatchUpHost): Promise<void> {
  await host.nothingHeldBack();
  if (host.superseded()) {
    return;
  }
  closeWhatTheKernelClosed(host, modelsOfViews(host.roots()));
  const asked = new Set<IModelLike>();
  for (;;) {
    if (host.superseded()) {
      return;
    }
    const batch: IModelLike[] = [];
    for (const model of modelsOfViews(host.roots())) {
      if (!asked.has(model) && live(model)) {
        batch.push(model);
        if (batch.length === CATCH_UP_BATCH) {
          break;
        }
      }
    }
    if (batch.length === 0) {
      return;
    }
    for (const model of batch) {
      asked.add(model);
    }
    await Promise.all(
      batch.map(model => askForState(model as unknown as WidgetModel))
    );
    await host.nothingHeldBack();
  }
}

/**
 * Asks the kernel which widgets it has and closes, in the page, those of
 * `models` (all there before the ask) it no longer has. An answer that names
 * none of them at all is not taken for their closing.
 */
function closeWhatTheKernelClosed(
  host: ICatchUpHost,
  models: Set<IModelLike>
): void {
  if (typeof host.requestCommInfo !== 'function') {
    return;
  }
  const closeGone = (
    reply: { content?: { status?: string; comms?: unknown } } | undefined
  ) => {
    const comms = reply?.content?.comms;
    if (
      reply?.content?.status !== 'ok' ||
      !comms ||
      typeof comms !== 'object'
    ) {
      return;
    }
    const open = (id: string | undefined) =>
      id !== undefined && Object.prototype.hasOwnProperty.call(comms, id);
    const known = [...models].filter(model => model.comm?.comm_id);
    if (!known.some(model => open(model.comm?.comm_id))) {
      return;
    }
    for (const model of known) {
      if (live(model) && !open(model.comm?.comm_id)) {
        model._handle_comm_closed?.({});
      }
    }
  };
  try {
    void Promise.resolve(
      host.requestCommInfo({ target_name: WIDGET_TARGET })
    ).then(closeGone, () => undefined);
  } catch {
    // A kernel that is gone: its models are marked disconnected.
  }
}
