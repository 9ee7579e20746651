/**
 * Catching up with the kernel after the server dropped messages to the page.
 *
 * The server drops the kernel's messages to a connection while they go over
 * its IOPub rate limits (by default 1 MB/s of output and 1,000 messages/s,
 * averaged over 3 s; dropped until the kernel is idle) and says so
 * ("IOPub data/message rate exceeded"), widget
 * messages among them: a state update (a button's `disabled`, a box's
 * children, a note's text, the grid's frame version), a change sent as a
 * custom message (a line of the Code panel, a row of the history) or the
 * closing of a widget. Once the kernel is idle again (kernelwatch.ts) the page
 * catches up:
 *
 * - it asks the kernel for the whole state of every model of zandoro's views
 *   on that connection (`catchUpModels`): the zandoro models, and the models
 *   of the widget library's boxes, texts, buttons, layouts and outputs they hold
 *   (found through the models their state names, again after each answer, so
 *   a child that a dropped update added is asked too). Widgets of other
 *   libraries are left to their own (a plotly figure's state holds its last
 *   commands, not what it shows). CATCH_UP_BATCH models are asked at once, in
 *   one message to a view box of the connection (`askForStates`: its kernel
 *   side, zandoro.helper.viewbox, answers with their states in one message),
 *   the next ones once the kernel answered those. So the catch-up of ten
 *   windows is about ten asks, not thousands: the kernel handles each
 *   ask in a moment, a cell the user runs meanwhile waits for one ask at most,
 *   and the page is not kept busy with the kernel's statuses. Where the
 *   connection shows no view box (zandoro's widgets shown on their own), or a
 *   view box's answer leaves a model out, each model asks for itself
 *   (`askForState`). The asks start once no model holds back an update of the
 *   user's (it reaches the kernel first, so the answers hold it);
 * - a state that names a model the page does not have (the server dropped the
 *   message that opened it: a step made during a flood opens the widgets it
 *   shows then) is taken without what names it, and the page asks the view box
 *   whose view holds the model that named it for the missing model's opening
 *   again (openings.ts: its kernel side answers, for the widgets of that
 *   view only, with the whole state of each and of every widget below it). The
 *   page makes the models from those states, all at once (a state names the
 *   models made with it), before it takes the kernel's next message, so none
 *   of their updates is lost; then it asks again for the states that named
 *   them, and the views that hold them draw them. A few rounds at most: a
 *   model the kernel does not answer for stays missing, and its state is taken
 *   without it;
 * - it asks the kernel which widgets it still has (its comm info) and closes
 *   in the page the models of those views it no longer has (their closing was
 *   dropped), as the kernel's closing would have; the widgets it lists that the
 *   page lacks, every outermost view box is asked for the openings of (each
 *   answers for those its view holds, shown already or only later: a side
 *   window's panels; openings.ts), so that no later state names a model the
 *   page lacks;
 * - models that follow the kernel by more than their state (the live export,
 *   the grid's rows) do their own part (`afterDroppedMessages` in
 *   kernelwatch.ts): each window's grid asks for its current export, and its
 *   views ask again for the rows they still await.
 *
 * The widget library takes a model's updates one after the other, and an
 * update it could not take (one that named a model the page lacked) stops it
 * from taking any later one: a model the catch-up asks for takes the answer
 * all the same (`takeUpdatesAgain`; the failure was reported when it came).
 *
 * A model's own ask is the widget library's "request_state", which the kernel
 * answers with the model's whole state. A model is asked once until the answer
 * came: a change the page cannot apply while an ask is out waits for that
 * answer. Input the user makes into a zandoro model after its ask (text typed,
 * a pick) is newer than the kernel's answer, which leaves it as it is
 * (`keepNewerInput`): the input reaches the kernel after the ask and comes
 * back in its echo. The widget library's own models follow the library's
 * rules there. An answer of a view box leaves out, too, what the kernel
 * updated in a model between the ask and the answer: that update is at least
 * as new as the answer (a cell that runs beside the catch-up may change a
 * view while the kernel gathers the states).
 *
 * A restart, a dead kernel or a closed connection stops the catch-up of that
 * connection where it is: nothing more is asked, and nothing waits on an ask
 * the kernel that went will never answer.
 */
import type { WidgetModel } from '@jupyter-widgets/base';

import {
  CATCH_UP_BATCH,
  STATES_CARRIER,
  isModel,
  live,
  managerOf,
  modelsOfViews,
  namedIds,
  nextAskKey,
  onIdle
} from './catchupmodels';
import type { IManagerLike, IModelLike, IStates } from './catchupmodels';
import { openMissing, openUnlisted } from './openings';

/** The comm target of the widget library's models. */
const WIDGET_TARGET = 'jupyter.widget';

/** The type of an ask for many models' states through a view box, and of its answer. */
export const STATES = 'states';

/** How many times at most one batch asks for openings and then for the states that named them. */
const OPENING_ROUNDS = 3;

/** An ask for a model's state, from its sending to the kernel's idle after it. */
interface IAsk {
  commId: string;
  /** Whether the kernel sent the model's state since the ask. */
  answered: boolean;
  /** Whether the kernel is idle again after it. */
  over: boolean;
  /** The updates of the page's own that awaited the kernel's echo at the ask. */
  echoes: Set<string>;
  /**
   * For an ask made through a view box: the names the kernel updated since
   * the ask (left out of the answer). Null for a model's own ask, which the
   * next update of the model answers.
   */
  updated: Set<string> | null;
  done: Promise<void>;
}

/** The ask of each model, while it is out. */
const asks = new WeakMap<object, IAsk>();
/** The asks that wait for their answer, by the model's comm id. */
const unanswered = new Map<string, IAsk>();

/**
 * Lets `model` take updates again after one it could not take: the widget
 * library chains a model's updates, and a failed one (reported when it came)
 * would fail every later one.
 */
function takeUpdatesAgain(model: IModelLike): void {
  if (model.state_change instanceof Promise) {
    model.state_change = model.state_change.catch(() => undefined);
  }
}

/** Notes an ask of `target` as out; `end` notes that the kernel is idle after it. */
function openAsk(
  target: IModelLike,
  updated: Set<string> | null
): { ask: IAsk; end: () => void } {
  let finish = () => undefined as void;
  const ask: IAsk = {
    commId: String(target.comm?.comm_id ?? ''),
    answered: false,
    over: false,
    echoes: new Set(target._expectedEchoMsgIds?.values() ?? []),
    updated,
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
  asks.set(target, ask);
  if (ask.commId) {
    unanswered.set(ask.commId, ask);
  }
  return { ask, end };
}

function isOut(ask: IAsk | undefined): ask is IAsk {
  return !!ask && !ask.answered && !ask.over;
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
  if (isOut(out)) {
    return out.done;
  }
  if (!live(target)) {
    return Promise.resolve();
  }
  const { ask, end } = openAsk(target, null);
  takeUpdatesAgain(target);
  try {
    target.comm!.send!({ method: 'request_state' }, onIdle(end));
  } catch {
    // (A kernel that is gone: the model is marked disconnected.)
    end();
  }
  return ask.done;
}

/** An ask through a view box, for one of its models. */
interface IShared {
  model: IModelLike;
  ask: IAsk;
  end: () => void;
}

/**
 * Asks the kernel, through the view box `carrier`, for the whole state of
 * each of `models` (those with an ask of their own out are left to it), in
 * one message; the kernel answers in one message, which gives each model its
 * state as the model's own answer would (the input made since the ask, and
 * what the kernel updated since, left out). Settles once the kernel is idle
 * after the ask, with the live models the answer left out (a widget the
 * kernel closed, or no answer at all: a view box the kernel closed). A state
 * that names models the page does not have is taken without the names that
 * hold them; `lacking` gets the model and the ids of the models it lacks.
 */
export function askForStates(
  carrier: WidgetModel,
  models: Iterable<WidgetModel>,
  lacking?: Map<WidgetModel, Set<string>>
): Promise<WidgetModel[]> {
  const box = carrier as unknown as IModelLike;
  const shared = new Map<string, IShared>();
  for (const model of models) {
    const target = model as unknown as IModelLike;
    const id = target.comm?.comm_id;
    if (live(target) && id && !isOut(asks.get(target)) && !shared.has(id)) {
      shared.set(id, { model: target, ...openAsk(target, new Set()) });
    }
  }
  if (shared.size === 0) {
    return Promise.resolve([]);
  }
  const key = nextAskKey();
  return new Promise<WidgetModel[]>(resolve => {
    const received = (...args: unknown[]) => {
      const [content, buffers] = args as [IStates | undefined, unknown[]];
      if (content?.type === STATES && content.ask === key) {
        takeStates(shared, content, buffers, lacking);
      }
    };
    const over = () => {
      box.off?.('msg:custom', received);
      const missed: WidgetModel[] = [];
      for (const { model, ask, end } of shared.values()) {
        if (!ask.answered && live(model)) {
          missed.push(model as unknown as WidgetModel);
        }
        end();
      }
      resolve(missed);
    };
    box.on?.('msg:custom', received);
    try {
      box.comm!.send!(
        {
          method: 'custom',
          content: { type: STATES, ask: key, ids: [...shared.keys()] }
        },
        onIdle(over)
      );
    } catch {
      // (A kernel that is gone: the models are marked disconnected.)
      over();
    }
  });
}

/**
 * Gives each model asked in `shared` its state from the view box's answer
 * `content` (without what names models the page lacks: noted in `lacking`).
 */
function takeStates(
  shared: Map<string, IShared>,
  content: IStates,
  buffers: unknown[] | undefined,
  lacking?: Map<WidgetModel, Set<string>>
): void {
  const states = content.states;
  if (!states || typeof states !== 'object') {
    return;
  }
  // The binary parts of each model's state, at their paths inside it.
  const parts = new Map<string, { paths: unknown[][]; buffers: unknown[] }>();
  const paths = Array.isArray(content.buffer_paths) ? content.buffer_paths : [];
  paths.forEach((path: unknown, i: number) => {
    if (!Array.isArray(path) || path.length < 2 || !Array.isArray(buffers)) {
      return;
    }
    const id = String(path[0]);
    let own = parts.get(id);
    if (!own) {
      own = { paths: [], buffers: [] };
      parts.set(id, own);
    }
    own.paths.push(path.slice(1));
    own.buffers.push(buffers[i]);
  });
  for (const [id, state] of Object.entries(states)) {
    const asked = shared.get(id);
    if (
      !asked ||
      asked.ask.over ||
      asked.ask.answered ||
      !state ||
      typeof state !== 'object'
    ) {
      continue;
    }
    const own = parts.get(id) ?? { paths: [], buffers: [] };
    const data = { method: 'update', state, buffer_paths: own.paths };
    leaveOut(data, own.buffers, [...(asked.ask.updated ?? [])]);
    const missing = missingModels(
      asked.model,
      state as Record<string, unknown>
    );
    if (missing.size > 0) {
      leaveOut(data, own.buffers, [...missing.keys()]);
      const model = asked.model as unknown as WidgetModel;
      const ids = lacking?.get(model) ?? new Set<string>();
      for (const named of missing.values()) {
        named.forEach(id => ids.add(id));
      }
      lacking?.set(model, ids);
    }
    asked.ask.answered = true;
    if (unanswered.get(id) === asked.ask) {
      unanswered.delete(id);
    }
    const handle = asked.model._handle_comm_msg;
    if (typeof handle !== 'function') {
      continue;
    }
    takeUpdatesAgain(asked.model);
    Promise.resolve(
      handle.call(asked.model, {
        header: { msg_type: 'comm_msg' },
        parent_header: {},
        metadata: {},
        content: { comm_id: id, data },
        buffers: own.buffers
      })
    ).catch(error =>
      console.error('zandoro: a state caught up with could not be set', error)
    );
  }
}

/**
 * The names of `state` (a state of `model` as the kernel sends it) that name
 * models the page does not have, each with their ids.
 */
function missingModels(
  model: IModelLike,
  state: Record<string, unknown>
): Map<string, string[]> {
  return missingIn(managerOf(model), state);
}

/**
 * The names of `state` that name models `manager` does not have (nor makes
 * from a message the page holds already: `coming`), each with their ids.
 */
function missingIn(
  manager: IManagerLike | undefined,
  state: Record<string, unknown>,
  coming?: Set<string>
): Map<string, string[]> {
  const missing = new Map<string, string[]>();
  if (typeof manager?.has_model !== 'function') {
    return missing;
  }
  for (const [name, value] of Object.entries(state)) {
    const ids = namedIds(value, 2, []).filter(
      id => !manager.has_model!(id) && !coming?.has(id)
    );
    if (ids.length > 0) {
      missing.set(name, ids);
    }
  }
  return missing;
}

/** The parts of a kernel message read here. */
export interface ICommMessageLike {
  header?: { msg_type?: string };
  content?: {
    comm_id?: unknown;
    data?: { method?: unknown; state?: unknown };
  };
}

/**
 * Notes a message of the kernel: a state update of a model whose own ask is
 * out is its answer (or newer than it); one of a model asked through a view
 * box is newer than that answer for the names it holds.
 */
export function heardFromKernel(message: ICommMessageLike): void {
  if (unanswered.size === 0 || message.header?.msg_type !== 'comm_msg') {
    return;
  }
  const id = message.content?.comm_id;
  const method = message.content?.data?.method;
  if (
    typeof id !== 'string' ||
    (method !== 'update' && method !== 'echo_update')
  ) {
    return;
  }
  const ask = unanswered.get(id);
  if (!ask) {
    return;
  }
  if (ask.updated) {
    const state = message.content?.data?.state;
    if (state && typeof state === 'object') {
      for (const name of Object.keys(state)) {
        ask.updated.add(name);
      }
    }
  } else if (method === 'update') {
    ask.answered = true;
    unanswered.delete(id);
  }
}

/**
 * Takes out of a state update the kernel sent to the model of comm `commId`
 * (`data`, the content of a comm message; `buffers`, its binary parts), as
 * the page receives it, the names that name models the page (`manager`) does
 * not have and will not have by the time it takes the update (`coming`: the
 * models the messages received before it open). The widget library would
 * fail such an update, and every later one of the model, and every view of
 * the model drawn meanwhile: the box of a window's history that a step made
 * during a flood fills stayed empty after the catch-up. Taken without them,
 * the model goes on, and the catch-up that follows opens the missing models
 * and sets those names again (for the models of zandoro's views; a model of
 * another library keeps its earlier value of the name, where it would have
 * failed). Says whether any was taken out, and whether the update answers an
 * ask of the catch-up's (which sees to what it lacks itself).
 */
export function leaveOutMissing(
  manager: IManagerLike | undefined,
  commId: string,
  data: unknown,
  buffers: unknown[] | undefined,
  coming: Set<string>
): { missed: boolean; asked: boolean } {
  const update = data as
    { method?: unknown; state?: unknown; buffer_paths?: unknown } | undefined;
  const state = update?.state;
  if (
    (update?.method !== 'update' && update?.method !== 'echo_update') ||
    !state ||
    typeof state !== 'object'
  ) {
    return { missed: false, asked: false };
  }
  const missing = missingIn(manager, state as Record<string, unknown>, coming);
  if (missing.size === 0) {
    return { missed: false, asked: false };
  }
  leaveOut(update, buffers, [...missing.keys()]);
  return { missed: true, asked: unanswered.has(commId) };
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
  leaveOut(update, buffers, newer);
}

/**
 * Takes `names` out of the state update `update` (the content of a comm
 * message), with their binary parts (`buffers`, in the order of the update's
 * `buffer_paths`).
 */
function leaveOut(
  update: { state?: unknown; buffer_paths?: unknown },
  buffers: unknown[] | undefined,
  names: string[]
): void {
  const state = update.state as Record<string, unknown> | undefined;
  if (names.length === 0 || !state) {
    return;
  }
  for (const name of names) {
    delete state[name];
  }
  const paths = update.buffer_paths;
  if (Array.isArray(paths) && paths.length > 0) {
    const kept: number[] = [];
    paths.forEach((path, i) => {
      if (!(Array.isArray(path) && names.includes(String(path[0])))) {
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
  /**
   * Whether a newer catch-up of the connection began, or the connection's
   * kernel restarted, died or went (this one stops).
   */
  superseded(): boolean;
  /** Settles once `superseded()` holds (an ask a kernel that went never answers is not waited for). */
  stopped?: Promise<void>;
}

/** `promise`, or nothing once the catch-up of `host` stopped. */
function unlessStopped<T>(
  host: ICatchUpHost,
  promise: Promise<T>
): Promise<T | void> {
  return host.stopped ? Promise.race([promise, host.stopped]) : promise;
}

/**
 * Catches the models of zandoro's views on one connection up with the kernel
 * (see the module's text). Settles once every model was asked and answered.
 */
export async function catchUpModels(host: ICatchUpHost): Promise<void> {
  await unlessStopped(host, host.nothingHeldBack());
  if (host.superseded()) {
    return;
  }
  closeWhatTheKernelClosed(host, modelsOfViews(host.roots()));
  const asked = new Set<IModelLike>();
  // View boxes whose ask went unanswered (the kernel closed them meanwhile).
  const silent = new Set<IModelLike>();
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
    const lacking = new Map<WidgetModel, Set<string>>();
    const models = batch as unknown as WidgetModel[];
    await unlessStopped(host, askForBatch(host, models, silent, lacking));
    for (let round = 0; round < OPENING_ROUNDS && lacking.size > 0; round++) {
      const opened = await unlessStopped(
        host,
        openMissing(host.roots(), lacking)
      );
      if (host.superseded()) {
        return;
      }
      if (!opened) {
        break;
      }
      // The states that named them, again: the page has what they name now.
      const again = [...lacking.keys()];
      lacking.clear();
      await unlessStopped(host, askForBatch(host, again, silent, lacking));
    }
    await unlessStopped(host, host.nothingHeldBack());
  }
}

/**
 * Asks the kernel for the states of `models`, through a view box where there
 * is one (a box that leaves all of them out goes into `silent`), the rest
 * each on its own.
 */
async function askForBatch(
  host: ICatchUpHost,
  models: WidgetModel[],
  silent: Set<IModelLike>,
  lacking: Map<WidgetModel, Set<string>>
): Promise<void> {
  const carrier = carrierOf(host.roots(), silent);
  let own = models;
  if (carrier) {
    own = await askForStates(
      carrier as unknown as WidgetModel,
      models,
      lacking
    );
    if (own.length === models.length) {
      silent.add(carrier);
    }
  }
  if (!host.superseded()) {
    await Promise.all(own.map(model => askForState(model)));
  }
}

/** A live view box among `roots` (not one of `silent`), through which many models are asked at once. */
function carrierOf(
  roots: Iterable<unknown>,
  silent: Set<IModelLike>
): IModelLike | undefined {
  for (const root of roots) {
    const model = root as IModelLike;
    if (
      isModel(model) &&
      model.get?.('_model_name') === STATES_CARRIER &&
      live(model) &&
      !silent.has(model)
    ) {
      return model;
    }
  }
  return undefined;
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
    if (!host.superseded()) {
      openUnlisted(host.roots(), comms);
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
