/**
 * The widget models a catch-up with the kernel works on (catchup.ts,
 * openings.ts): the parts of a model used, whether it can still ask the
 * kernel, the call at the kernel's idle after an ask, the keys that tell this
 * page's asks apart, the models a state names and the models of zandoro's
 * views.
 */

/** The modules whose models a catch-up asks for their state. */
export const CAUGHT_UP_MODULES = new Set([
  'zandoro',
  '@jupyter-widgets/base',
  '@jupyter-widgets/controls',
  '@jupyter-widgets/output'
]);

/** How many models are asked at once. */
export const CATCH_UP_BATCH = 100;

/**
 * The model whose kernel side answers an ask for many models' states at once
 * (zandoro.helper.viewbox).
 */
export const STATES_CARRIER = 'ZdoViewBoxModel';

/** How a state names a model (the widget library's serialization). */
const MODEL_REFERENCE = 'IPY_MODEL_';

/** Tells this page's asks apart from those of other pages on the same kernel. */
const PAGE_KEY = Math.random().toString(36).slice(2);
let asksMade = 0;

/** A key of an ask of this page's own. */
export function nextAskKey(): string {
  return `${PAGE_KEY}-${++asksMade}`;
}

/** The parts of a widget model used here. */
export interface IModelLike {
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
  _handle_comm_msg?: (msg: unknown) => Promise<void>;
  state_change?: Promise<unknown>;
  widget_manager?: unknown;
  on?: (event: string, callback: (...args: unknown[]) => void) => void;
  off?: (event: string, callback: (...args: unknown[]) => void) => void;
}

export function live(model: IModelLike): boolean {
  return model.comm_live !== false && typeof model.comm?.send === 'function';
}

/** Calls `done` at the kernel's idle status after the message its callbacks go with. */
export function onIdle(done: () => void) {
  return {
    iopub: {
      status: (msg: { content?: { execution_state?: unknown } }) => {
        if (msg?.content?.execution_state === 'idle') {
          done();
        }
      }
    }
  };
}

/** The answer of a view box to an ask for many models' states. */
export interface IStates {
  type?: unknown;
  ask?: unknown;
  states?: unknown;
  buffer_paths?: unknown;
}

/** The parts of the widget manager used to make a model the page lacks. */
export interface IManagerLike {
  has_model?: (id: string) => boolean;
  new_model?: (
    options: {
      model_name: string;
      model_module: string;
      model_module_version: string;
      model_id: string;
      comm: unknown;
    },
    state: unknown
  ) => Promise<unknown>;
  _create_comm?: (target: string, id: string) => Promise<unknown>;
}

export function managerOf(model: IModelLike): IManagerLike | undefined {
  const manager = model.widget_manager;
  return typeof manager === 'object' && manager !== null
    ? (manager as IManagerLike)
    : undefined;
}

/** The ids of the models a state as the kernel sends it names (as `references` looks). */
export function namedIds(
  value: unknown,
  depth: number,
  found: string[]
): string[] {
  if (typeof value === 'string') {
    if (value.startsWith(MODEL_REFERENCE)) {
      found.push(value.slice(MODEL_REFERENCE.length));
    }
  } else if (depth > 0 && Array.isArray(value)) {
    for (const item of value) {
      namedIds(item, depth - 1, found);
    }
  } else if (
    depth > 0 &&
    typeof value === 'object' &&
    value !== null &&
    Object.getPrototypeOf(value) === Object.prototype
  ) {
    for (const item of Object.values(value)) {
      namedIds(item, depth - 1, found);
    }
  }
  return found;
}

export function isModel(value: unknown): value is IModelLike {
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
