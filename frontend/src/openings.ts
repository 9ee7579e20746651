/**
 * Asking a view box for the openings of widget models the page never got
 * (the server dropped the messages that opened them), and making the models
 * from its answer: part of the catch-up with the kernel (catchup.ts).
 *
 * A state the catch-up takes that names a model the page does not have makes
 * it ask the view box whose view holds the model that named it
 * (`openMissing`); the kernel's widgets the page lacks, every outermost view
 * box is asked for (`openUnlisted`). The kernel side (zandoro.helper.viewbox)
 * answers, for the widgets of that box's view only, with the whole state of
 * each and of every widget below it. The page makes the models from those
 * states, all at once (a state names the models made with it), before it
 * takes the kernel's next message (`takeOpenings`, called by the view box's
 * model), so none of their updates is lost.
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

/** The type of an ask for the openings of models the page does not have, and of its answer. */
export const OPENINGS = 'openings';

/** The keys of the asks for openings this page made that are not over. */
const openingAsks = new Set<string>();

/**
 * Asks the kernel, through the view box `carrier`, for the openings of the
 * models `ids` (models of its view the page does not have); the answer makes
 * them (`takeOpenings`). Settles once the kernel is idle after the ask.
 */
export function askForOpenings(
  carrier: WidgetModel,
  ids: string[]
): Promise<void> {
  const box = carrier as unknown as IModelLike;
  if (ids.length === 0 || !live(box)) {
    return Promise.resolve();
  }
  const key = nextAskKey();
  openingAsks.add(key);
  return new Promise<void>(resolve => {
    const over = () => {
      openingAsks.delete(key);
      resolve();
    };
    try {
      box.comm!.send!(
        { method: 'custom', content: { type: OPENINGS, ask: key, ids } },
        onIdle(over)
      );
    } catch {
      // (A kernel that is gone: the models are marked disconnected.)
      over();
    }
  });
}

/**
 * Takes a view box's custom message `content`: the answer to an ask for
 * openings this page made makes the models it holds that the page does not
 * have (the promise settles once they are made: the view box's handling of
 * the message, which the kernel's next messages wait for). Anything else
 * gives null.
 */
export function takeOpenings(
  carrier: WidgetModel,
  content: unknown,
  buffers: unknown[] | undefined
): Promise<void> | null {
  const answer = content as IStates | null | undefined;
  if (
    answer?.type !== OPENINGS ||
    typeof answer.ask !== 'string' ||
    !openingAsks.has(answer.ask)
  ) {
    return null;
  }
  const states = answer.states;
  const manager = managerOf(carrier as unknown as IModelLike);
  if (!states || typeof states !== 'object' || !manager) {
    return Promise.resolve();
  }
  const made = new Map<string, Record<string, unknown>>();
  for (const [id, state] of Object.entries(states)) {
    if (state && typeof state === 'object') {
      made.set(id, state as Record<string, unknown>);
    }
  }
  const paths = Array.isArray(answer.buffer_paths) ? answer.buffer_paths : [];
  paths.forEach((path: unknown, i: number) => {
    if (Array.isArray(path) && path.length >= 2 && Array.isArray(buffers)) {
      putBuffer(made.get(String(path[0])), path.slice(1), buffers[i]);
    }
  });
  return makeModels(manager, made).catch(error =>
    console.error('zandoro: a model caught up with could not be made', error)
  );
}

/** Puts the binary part `buffer` into `state` at `path` (as the widget library does). */
function putBuffer(
  state: Record<string, unknown> | undefined,
  path: unknown[],
  buffer: unknown
): void {
  let place: unknown = state;
  for (const key of path.slice(0, -1)) {
    place =
      typeof place === 'object' && place !== null
        ? (place as Record<string, unknown>)[String(key)]
        : undefined;
  }
  if (typeof place === 'object' && place !== null) {
    (place as Record<string, unknown>)[String(path[path.length - 1])] = buffer;
  }
}

/** The names of the model a state is made into, or null for a state without them. */
function modelNames(
  state: Record<string, unknown>
): { name: string; module: string; version: string } | null {
  const name = state._model_name;
  const module = state._model_module;
  const version = state._model_module_version;
  return typeof name === 'string' &&
    typeof module === 'string' &&
    typeof version === 'string'
    ? { name, module, version }
    : null;
}

/**
 * Makes, in `manager`, a model of each of `states` (by model id) that the page
 * does not have, on a comm to the kernel's widget (the kernel opened it: the
 * page opens nothing), all at once: each is known to the manager before any
 * reads its state, so the states may name one another. A model whose state
 * names a model the page neither has nor makes here is not made.
 */
async function makeModels(
  manager: IManagerLike,
  states: Map<string, Record<string, unknown>>
): Promise<void> {
  const { has_model: has, new_model: make, _create_comm: open } = manager;
  if (
    typeof has !== 'function' ||
    typeof make !== 'function' ||
    typeof open !== 'function'
  ) {
    return;
  }
  const making = new Map<string, Record<string, unknown>>();
  for (const [id, state] of states) {
    if (!has.call(manager, id) && modelNames(state)) {
      making.set(id, state);
    }
  }
  for (let dropped = true; dropped;) {
    dropped = false;
    for (const [id, state] of making) {
      const named = namedIds(state, 3, []);
      if (
        named.some(other => !making.has(other) && !has.call(manager, other))
      ) {
        making.delete(id);
        dropped = true;
      }
    }
  }
  const ids = [...making.keys()];
  const comms = await Promise.all(
    ids.map(id =>
      Promise.resolve()
        .then(() => open.call(manager, 'jupyter.widget', id))
        .catch(() => null)
    )
  );
  const models: Promise<unknown>[] = [];
  ids.forEach((id, i) => {
    const state = making.get(id)!;
    const names = modelNames(state)!;
    if (comms[i] === null || has.call(manager, id)) {
      return;
    }
    models.push(
      make.call(
        manager,
        {
          model_name: names.name,
          model_module: names.module,
          model_module_version: names.version,
          model_id: id,
          comm: comms[i]
        },
        state
      )
    );
  });
  const results = await Promise.allSettled(models);
  for (const result of results) {
    if (result.status === 'rejected') {
      console.error(
        'zandoro: a model caught up with could not be made',
        result.reason
      );
    }
  }
}

/**
 * Asks for the openings of the models the page lacks (`lacking`: by the
 * model whose state names them), each through a view box whose view holds the
 * model that names it (among the view boxes of `roots`). Settles, once the kernel answered, with whether any
 * was asked for.
 */
export async function openMissing(
  roots: Iterable<unknown>,
  lacking: Map<WidgetModel, Set<string>>
): Promise<boolean> {
  const boxes = viewBoxes(roots);
  const views = new Map<IModelLike, Set<IModelLike>>();
  const wanted = new Map<IModelLike, Set<string>>();
  for (const [model, ids] of lacking) {
    const box = boxes.find(candidate => {
      let view = views.get(candidate);
      if (!view) {
        view = modelsOfViews([candidate]);
        views.set(candidate, view);
      }
      return live(candidate) && view.has(model as unknown as IModelLike);
    });
    if (box) {
      const asked = wanted.get(box) ?? new Set<string>();
      ids.forEach(id => asked.add(id));
      wanted.set(box, asked);
    }
  }
  const asks: Promise<void>[] = [];
  for (const [box, ids] of wanted) {
    asks.push(...askForAllOpenings(box, [...ids]));
  }
  await Promise.all(asks);
  return asks.length > 0;
}

/** The asks for the openings of `ids` through `box`, a batch each. */
function askForAllOpenings(box: IModelLike, ids: string[]): Promise<void>[] {
  const asks: Promise<void>[] = [];
  for (let start = 0; start < ids.length; start += CATCH_UP_BATCH) {
    asks.push(
      askForOpenings(
        box as unknown as WidgetModel,
        ids.slice(start, start + CATCH_UP_BATCH)
      )
    );
  }
  return asks;
}

/** The view boxes among `roots`. */
function viewBoxes(roots: Iterable<unknown>): IModelLike[] {
  return [...roots].filter(
    (root): root is IModelLike =>
      isModel(root) && root.get?.('_model_name') === STATES_CARRIER
  );
}

/**
 * Asks every outermost live view box among `roots` for the openings of the
 * widgets the kernel lists in its comm info (`comms`) that the page lacks:
 * each box answers for those of its view, which it may show only later (a
 * side window's panels), so no later state names a model the page lacks.
 */
export function openUnlisted(roots: Iterable<unknown>, comms: object): void {
  const boxes = viewBoxes(roots).filter(live);
  const manager = boxes.length > 0 ? managerOf(boxes[0]) : undefined;
  if (typeof manager?.has_model !== 'function') {
    return;
  }
  const lacking = Object.keys(comms).filter(id => !manager.has_model!(id));
  if (lacking.length === 0) {
    return;
  }
  const views = new Map(boxes.map(box => [box, modelsOfViews([box])]));
  for (const box of boxes) {
    const inner = boxes.some(
      other => other !== box && views.get(other)!.has(box)
    );
    if (!inner) {
      void Promise.all(askForAllOpenings(box, lacking));
    }
  }
}
