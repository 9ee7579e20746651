// Runs the page's catch-up after the server dropped messages (frontend/src/catchup.ts and
// openings.ts, started by the kernel watch of frontend/src/kernelwatch.ts) against stand-ins of a
// JupyterLab kernel connection, the kernel behind it and widget models, and prints,
// as JSON, what each story ends with:
//   {"<story>": {...what the story reports...}, ...}
//
//   node catchup_runs.js <typescript.js> <frontend folder>
//
// Each story loads the sources afresh (no story sees another's watches), with a page
// clock of its own: timers run in the order of their times when the story lets the
// clock go on. The stand-in kernel answers the page's asks for a model's state when
// the story lets it (`kernel.answer()`): an open widget's state as an update on its
// comm, then the idle status of the ask; a widget it closed gets no answer, only the
// idle status. An ask for many models' states through a view box it answers, when the
// box is open, with one message on the box's comm holding the state of each asked
// widget it has (binary parts apart, at their paths), then the idle status. It
// answers an ask for its comm info with the widgets it has. An ask for openings
// through a view box it answers with the states of the asked widgets of that box's
// view (those it reaches from the box through the states, and those the view holds
// for later) and of every widget below them; the page makes its models through the stand-in widget manager (`made`), which
// takes a state as the widget library does: a state that names a model the page
// does not have fails ("widget model not found"). A widget `kernel.only()` made is
// open in the kernel, and the page never got its opening. What the page logs as an
// error is kept in `errors`.
'use strict';

const path = require('path');

const [typescriptPath, frontend] = process.argv.slice(2);
if (!typescriptPath || !frontend) {
  console.error('usage: node catchup_runs.js <typescript.js> <frontend folder>');
  process.exit(2);
}

class Signal {
  constructor() {
    this.slots = [];
  }
  connect(slot, thisArg) {
    this.slots.push([slot, thisArg]);
    return true;
  }
  disconnect(slot, thisArg) {
    this.slots = this.slots.filter(([s, t]) => s !== slot || t !== thisArg);
    return true;
  }
  emit(sender, args) {
    for (const [slot, thisArg] of [...this.slots]) slot.call(thisArg, sender, args);
  }
}

const settled = () => new Promise((resolve) => setImmediate(resolve));

/** A page of its own: the sources, a clock, a kernel and its connections. */
function page() {
  let now = 0;
  let order = 0;
  const timers = [];
  global.window = {
    setTimeout: (fn, ms) => timers.push({ at: now + (ms || 0), order: order++, fn }),
    clearTimeout: () => {},
  };
  global.document = { createElement: () => ({ setAttribute: () => {}, remove: () => {} }) };
  const errors = [];
  console.error = (...args) => errors.push(args.map(String).join(' '));
  const { load } = require('./frontend_sources.js')(typescriptPath);
  const watch = load(path.resolve(frontend, 'src', 'kernelwatch.ts'));
  const catchup = load(path.resolve(frontend, 'src', 'catchup.ts'));
  const openings = load(path.resolve(frontend, 'src', 'openings.ts'));

  // The kernel: the widgets it has (comm id -> state) and the asks it has not answered.
  const kernel = {
    widgets: new Map(),
    asks: [],
    /** The batches of asks, by model name, in the order the page sent them. */
    batches: [],
    /** The asks for many models' states, each the names of the models it asked for. */
    many: [],
    /** Binary parts of widgets' states: comm id -> {name: bytes}. */
    buffers: new Map(),
    commInfoAsks: 0,
    /** Comm id by name of every widget the kernel opened, and the names of its model. */
    ids: new Map(),
    kinds: new Map(),
    /** The asks for openings: [the view box's name, the asked names]. */
    openings: [],
    /** Widgets whose openings the kernel leaves out of its answers (closed meanwhile). */
    refused: new Set(),
    /** The ids of the widgets a view box's view holds for later (no state names them), by the box's id. */
    held: new Map(),
    /** The models the page made from the kernel's answers: [name, model name]. */
    made: [],
  };
  const models = {};
  const connections = {};
  let commIds = 0;

  const p = {
    watch,
    catchup,
    openings,
    kernel,
    models,
    connection(name) {
      const connection = {
        id: 'k1',
        isDisposed: false,
        statusChanged: new Signal(),
        iopubMessage: new Signal(),
        disposed: new Signal(),
        requestKernelInfo: () => Promise.resolve({ header: { session: 'kernel' } }),
        requestCommInfo(content) {
          kernel.commInfoAsks += 1;
          const comms = {};
          if (content?.target_name === 'jupyter.widget') {
            for (const id of kernel.widgets.keys()) comms[id] = { target_name: 'jupyter.widget' };
          }
          return Promise.resolve({ content: { status: 'ok', comms } });
        },
      };
      connections[name] = connection;
      watch.watchKernel(connection);
      return connection;
    },
    /**
     * A model `name` of `module` on `connection`, open in the kernel with `state`
     * (names of other models stand for those models); a zandoro model is watched as
     * zandoro's models are.
     */
    model(name, connection, module, state = {}, modelName = undefined) {
      const id = p.open(name, module, state, modelName);
      return p.pageModel(name, id, connection, module, modelName);
    },
    /** A widget the kernel opens (with `state`): its comm id. */
    open(name, module, state = {}, modelName = undefined) {
      const id = `comm-${++commIds}`;
      kernel.widgets.set(id, state);
      kernel.ids.set(name, id);
      kernel.kinds.set(id, { name, module, modelName });
      return id;
    },
    /** The page's model of the kernel's widget `id`. */
    pageModel(name, id, connection, module, modelName) {
      const listeners = [];
      const model = {
        name,
        model_id: id,
        comm_live: true,
        attributes: { _model_module: module, _model_name: modelName },
        widget_manager: p.manager(connection),
        _msg_buffer: null,
        _expectedEchoMsgIds: new Map(),
        closed: false,
        /** The binary parts each state update gave the model, by name. */
        received: {},
        get(key) {
          return this.attributes[key];
        },
        once: () => {},
        on(event, callback) {
          listeners.push([event, callback]);
        },
        off(event, callback) {
          const i = listeners.findIndex(([e, c]) => e === event && c === callback);
          if (i >= 0) listeners.splice(i, 1);
        },
        trigger(event, ...args) {
          for (const [e, c] of [...listeners]) if (e === event) c(...args);
        },
        listening: () => listeners.length,
        _handle_comm_closed() {
          this.closed = true;
          this.comm_live = false;
        },
        // As the widget library's model takes a state update (a zandoro model first
        // leaves out the input made since its ask, as kernelwatch.ts's watched() does):
        // one after the other, and one that fails fails every later one.
        state_change: Promise.resolve(),
        _handle_comm_msg(msg) {
          const data = msg.content.data;
          if (module === 'zandoro') p.catchup.keepNewerInput(this, data, msg.buffers);
          this.state_change = this.state_change.then(() => {
            p.apply(this, data.state);
            (data.buffer_paths || []).forEach((path, i) => {
              this.received[path.join('.')] = msg.buffers[i];
            });
          });
          return this.state_change;
        },
      };
      model.comm = {
        comm_id: id,
        send(data, callbacks) {
          // (A restart disposes the page's comms: they refuse to send.)
          if (kernel.restarted) throw new Error('Cannot send');
          if (data?.method === 'custom' && data.content?.type === 'openings') {
            const names = data.content.ids.map((asked) => kernel.kinds.get(asked)?.name ?? asked);
            kernel.openings.push([name, names]);
            kernel.asks.push({ model, connection, callbacks, openings: data.content });
            return `ask-${kernel.asks.length}`;
          }
          if (data?.method === 'custom' && data.content?.type === 'states') {
            const names = data.content.ids.map((asked) => p.byId(asked)?.name ?? asked);
            kernel.many.push(names);
            kernel.asks.push({ model, connection, callbacks, many: data.content });
            return `ask-${kernel.asks.length}`;
          }
          if (data?.method !== 'request_state') return '';
          const batch = kernel.batches[kernel.batches.length - 1];
          if (kernel.asks.length === 0 && (!batch || batch.open === false)) {
            kernel.batches.push({ open: true, names: [name] });
          } else {
            kernel.batches[kernel.batches.length - 1].names.push(name);
          }
          kernel.asks.push({ model, connection, callbacks });
          return `ask-${kernel.asks.length}`;
        },
      };
      models[name] = model;
      // (The widget manager keeps every model at hand, as JupyterLab's does.)
      model.widget_manager._modelsSync.set(id, model);
      if (module === 'zandoro') watch.watchKernelOf(model);
      return model;
    },
    /**
     * Sets the page's state of `name` to `state` (as an answer does): names of other
     * models, and their references as the kernel sends them, stand for those models;
     * a reference to a model the page does not have fails, as in the widget library.
     */
    apply(model, state) {
      const named = (v) => {
        if (typeof v === 'string' && v.startsWith('IPY_MODEL_')) {
          const found = model.widget_manager._modelsSync.get(v.slice('IPY_MODEL_'.length));
          if (!found) throw new Error('widget model not found');
          return found;
        }
        return typeof v === 'string' && models[v] ? models[v] : v;
      };
      const values = Object.entries(state).map(([key, value]) => [
        key,
        Array.isArray(value) ? value.map(named) : named(value),
      ]);
      for (const [key, value] of values) model.attributes[key] = value;
    },
    /** `state` as the kernel sends it: the names of the widgets it has as their references. */
    wire(state) {
      const ref = (v) => (typeof v === 'string' && kernel.ids.has(v) ? `IPY_MODEL_${kernel.ids.get(v)}` : v);
      return Object.fromEntries(
        Object.entries(state).map(([key, value]) => [key, Array.isArray(value) ? value.map(ref) : ref(value)]),
      );
    },
    /** The ids of the widgets the kernel's state of `id` names. */
    namedBy(id) {
      const found = [];
      for (const value of Object.values(kernel.widgets.get(id) ?? {})) {
        for (const v of Array.isArray(value) ? value : [value]) {
          if (typeof v === 'string' && kernel.ids.has(v)) found.push(kernel.ids.get(v));
        }
      }
      return found;
    },
    /** The open widgets `ids` and those below them in the kernel. */
    below(ids) {
      const found = new Set();
      const stack = [...ids];
      while (stack.length) {
        const id = stack.pop();
        if (found.has(id) || !kernel.widgets.has(id)) continue;
        found.add(id);
        stack.push(...p.namedBy(id));
      }
      return found;
    },
    /** The kernel's answer to an ask for openings through the view box `box`. */
    async answerOpenings(box, ask) {
      const view = p.below([box.comm.comm_id, ...(kernel.held.get(box.comm.comm_id) ?? [])]);
      const asked = ask.ids.filter((id) => view.has(id) && !kernel.refused.has(kernel.kinds.get(id)?.name));
      const states = {};
      for (const id of p.below(asked)) {
        const { module, modelName } = kernel.kinds.get(id);
        states[id] = {
          ...p.wire(kernel.widgets.get(id)),
          _model_module: module,
          _model_name: modelName ?? 'Model',
          _model_module_version: '1',
        };
      }
      const content = { type: 'openings', ask: ask.ask, states, buffer_paths: [] };
      // (The view box's handling, which the kernel's next message waits for.)
      const made = p.openings.takeOpenings(box, content, []);
      if (made) await made;
    },
    /** A view box (the model whose kernel side answers an ask for many states). */
    box(name, connection, state = {}) {
      return p.model(name, connection, 'zandoro', state, 'ZdoViewBoxModel');
    },
    byId: (id) => Object.values(models).find((model) => model.comm.comm_id === id),
    /** The kernel sends an update of `model`'s `state` on its comm (as a cell's change does). */
    update(connection, model, state) {
      Object.assign(kernel.widgets.get(model.comm.comm_id), state);
      model._handle_comm_msg({ content: { data: { method: 'update', state: { ...state } } }, buffers: [] });
      connection.iopubMessage.emit(connection, {
        header: { session: 'kernel', msg_type: 'comm_msg' },
        content: { comm_id: model.comm.comm_id, data: { method: 'update', state } },
      });
    },
    /** The kernel's answer to an ask for many states through the view box `box`. */
    answerMany(box, connection, ask, { key = ask.ask } = {}) {
      const states = {};
      const buffer_paths = [];
      const buffers = [];
      for (const id of ask.ids) {
        const state = kernel.widgets.get(id);
        if (state === undefined) continue;
        states[id] = p.wire(state);
        for (const [name, bytes] of Object.entries(kernel.buffers.get(id) ?? {})) {
          buffer_paths.push([id, name]);
          buffers.push(bytes);
        }
      }
      const content = { type: 'states', ask: key, states, buffer_paths };
      box.trigger('msg:custom', content, buffers);
      connection.iopubMessage.emit(connection, {
        header: { session: 'kernel', msg_type: 'comm_msg' },
        content: { comm_id: box.comm.comm_id, data: { method: 'custom', content } },
      });
    },
    /** The kernel answers every ask it has, in order. */
    async answer() {
      const asks = kernel.asks.splice(0);
      const batch = kernel.batches[kernel.batches.length - 1];
      if (batch) batch.open = false;
      for (const { model, connection, callbacks, many, openings } of asks) {
        if (openings) {
          if (kernel.widgets.has(model.comm.comm_id)) await p.answerOpenings(model, openings);
          callbacks?.iopub?.status?.({ content: { execution_state: 'idle' } });
          continue;
        }
        if (many) {
          if (kernel.widgets.has(model.comm.comm_id)) p.answerMany(model, connection, many);
          callbacks?.iopub?.status?.({ content: { execution_state: 'idle' } });
          continue;
        }
        const state = kernel.widgets.get(model.comm.comm_id);
        if (state !== undefined) {
          const message = {
            header: { session: 'kernel', msg_type: 'comm_msg' },
            content: { comm_id: model.comm.comm_id, data: { method: 'update', state } },
          };
          p.apply(model, state);
          connection.iopubMessage.emit(connection, message);
        }
        callbacks?.iopub?.status?.({ content: { execution_state: 'idle' } });
      }
      await settled();
    },
    /**
     * The widget manager of `connection`: it makes a model on a comm to the kernel's
     * widget, from the state the kernel sent (as the widget library's does).
     */
    manager(connection) {
      if (!connection.manager) {
        const manager = {
          kernel: connection,
          _modelsSync: new Map(),
          has_model: (id) => manager._modelsSync.has(id),
          _create_comm: (target, id) => Promise.resolve({ target, comm_id: id }),
          async new_model(options, state) {
            const { name, module } = kernel.kinds.get(options.model_id);
            const model = p.pageModel(name, options.model_id, connection, module, options.model_name);
            // (Every model made at once is known before any takes its state.)
            await settled();
            const { _model_module, _model_name, _model_module_version, ...rest } = state;
            p.apply(model, rest);
            kernel.made.push([name, options.model_name]);
            return model;
          },
        };
        connection.manager = manager;
      }
      return connection.manager;
    },
    /** A status of the kernel on `connection`. */
    hear(connection, state) {
      connection.iopubMessage.emit(connection, {
        header: { session: 'kernel', msg_type: 'status' },
        content: { execution_state: state },
      });
    },
    /** The server's note that it drops output, in a session of its own. */
    note(connection) {
      connection.iopubMessage.emit(connection, {
        header: { session: 'server', msg_type: 'stream' },
        content: { name: 'stderr', text: 'IOPub message rate exceeded.\n' },
      });
    },
    /** Lets the clock go on to `until`, running the timers due on the way. */
    async runUntil(until) {
      for (;;) {
        timers.sort((a, b) => a.at - b.at || a.order - b.order);
        if (!timers.length || timers[0].at > until) break;
        const next = timers.shift();
        now = next.at;
        next.fn();
        await settled();
      }
      now = until;
      await settled();
    },
    batches: () => kernel.batches.map((batch) => batch.names),
    errors,
  };
  return p;
}

/** A connection on which the kernel was heard; a cell that went over the server's limits. */
async function cellOverTheLimits(p, connection) {
  p.hear(connection, 'busy');
  p.note(connection);
  p.hear(connection, 'idle');
  await settled();
}

/**
 * A window (a zandoro view holding the widget library's boxes, texts and layouts, a
 * grid, a figure of another library) and a Code panel on the notebook's connection; a
 * console's model on another connection to the kernel. The kernel had closed one of
 * the window's forms and had given the box a new child meanwhile. With `box`, the
 * view is a view box.
 */
function aWindow(p, notebook, console_, { box = false } = {}) {
  p.hear(notebook, 'idle');
  p.hear(console_, 'idle');
  p.model('layout', notebook, '@jupyter-widgets/base');
  const html = p.model('html', notebook, '@jupyter-widgets/controls', { value: 'new', layout: 'layout' });
  p.apply(html, { layout: 'layout' });
  p.model('figure', notebook, 'plotlywidget');
  const grid = p.model('grid', notebook, 'zandoro', { data_version: 2 });
  const many = [];
  for (let i = 0; i < 250; i++) {
    many.push(p.model(`text ${i}`, notebook, '@jupyter-widgets/controls', { value: `${i}` }).name);
  }
  const added = p.model('added', notebook, '@jupyter-widgets/controls', { value: 'an added text' });
  const inner = p.model('box', notebook, '@jupyter-widgets/controls', {
    children: ['html', 'grid', 'figure', ...many, 'added'],
  });
  p.apply(inner, { children: ['html', 'grid', 'figure', ...many] });
  const view = (box ? p.box : p.model)('view', notebook, ...(box ? [] : ['zandoro']), { children: ['box'] });
  p.apply(view, { children: ['box'] });
  p.model('code', notebook, 'zandoro', { revision: 3 });
  const form = p.model('form', notebook, 'zandoro');
  p.kernel.widgets.delete(form.comm.comm_id);
  p.model('console code', console_, 'zandoro');
  return { grid, added };
}

/** What a catch-up of aWindow() asked and ended with. */
function caughtUp(p, { grid, added }, asked) {
  return {
    // Each model once; the figure, the console's model and the closed form never.
    askedTwice: asked.filter((name, i) => asked.indexOf(name) !== i),
    notAsked: Object.keys(p.models).filter((name) => !asked.includes(name)),
    // The child an answer added is asked after its box.
    addedAfterBox: asked.indexOf('added') > asked.indexOf('box'),
    closed: Object.keys(p.models).filter((name) => p.models[name].closed),
    commInfo: p.kernel.commInfoAsks,
    grid: grid.attributes.data_version,
    added: added.attributes.value,
  };
}

const stories = {
  // The server drops messages on the notebook's connection of aWindow(), whose view is
  // no view box: each model asks for its own state.
  async 'a window on a connection the server dropped messages to'() {
    const p = page();
    const notebook = p.connection('notebook');
    const console_ = p.connection('console');
    const window_ = aWindow(p, notebook, console_);

    // Nothing is asked while the server drops nothing.
    p.hear(notebook, 'busy');
    p.hear(notebook, 'idle');
    await settled();
    const quiet = { asked: p.batches().length, commInfo: p.kernel.commInfoAsks };

    await cellOverTheLimits(p, notebook);
    for (let i = 0; i < 5 && p.kernel.asks.length; i++) await p.answer();
    return {
      quiet,
      batches: p.batches().map((names) => names.length),
      ...caughtUp(p, window_, p.batches().flat()),
    };
  },
  // The same with a view box at the top of the window: the models are asked through
  // it, a batch in one message, and none asks for itself.
  async 'a window whose view box asks for its models'() {
    const p = page();
    const notebook = p.connection('notebook');
    const console_ = p.connection('console');
    const window_ = aWindow(p, notebook, console_, { box: true });
    p.hear(notebook, 'busy');
    p.hear(notebook, 'idle');
    await settled();
    const quiet = p.kernel.many.length;
    await cellOverTheLimits(p, notebook);
    // Answered one at a time: the next ask goes only once the kernel answered.
    const waiting = [];
    for (let i = 0; i < 5 && p.kernel.asks.length; i++) {
      waiting.push(p.kernel.asks.length);
      await p.answer();
    }
    return {
      quiet,
      waiting,
      many: p.kernel.many.map((names) => names.length),
      openings: p.kernel.openings,
      made: p.kernel.made,
      own: p.batches().flat(),
      listening: p.models.view.listening(),
      ...caughtUp(p, window_, p.kernel.many.flat()),
    };
  },
  // The kernel closed the view box meanwhile (its closing was dropped): its ask gets
  // no answer, the models ask for themselves, and a later batch goes through another
  // view box.
  async 'a view box the kernel closed'() {
    const p = page();
    const notebook = p.connection('notebook');
    p.hear(notebook, 'idle');
    const gone = p.box('gone box', notebook, { children: [] });
    p.kernel.widgets.delete(gone.comm.comm_id);
    // The comm info answer comes after the first ask: the box is still open in the page then.
    notebook.requestCommInfo = () => new Promise(() => {});
    const texts = [];
    for (let i = 0; i < 150; i++) {
      texts.push(p.model(`text ${i}`, notebook, '@jupyter-widgets/controls', { value: `kernel ${i}` }).name);
    }
    p.apply(p.box('box', notebook, { children: texts }), { children: texts });
    await cellOverTheLimits(p, notebook);
    for (let i = 0; i < 6 && p.kernel.asks.length; i++) await p.answer();
    const through = p.kernel.many.map((names) => [names.length, names.includes('gone box')]);
    return {
      through,
      own: p.batches().map((names) => names.length),
      values: texts.filter((name) => p.models[name].attributes.value !== `kernel ${name.slice(5)}`),
    };
  },
  // What the kernel updated in a model between the ask through a view box and its
  // answer is at least as new as the answer; input made since the ask stays; the
  // binary parts go to their model; an answer to another page's ask is no answer.
  async 'an answer through a view box after changes since the ask'() {
    const p = page();
    const notebook = p.connection('notebook');
    p.hear(notebook, 'idle');
    const box = p.box('box', notebook, { children: ['text', 'image'] });
    const text = p.model('text', notebook, 'zandoro', {
      value: 'kernel', description: 'kernel', placeholder: 'kernel', disabled: true,
    });
    p.apply(text, { value: 'page', description: 'page', placeholder: 'page', disabled: true });
    const image = p.model('image', notebook, '@jupyter-widgets/controls', { format: 'png', value: null });
    p.kernel.buffers.set(image.comm.comm_id, { value: 'image bytes' });
    p.kernel.buffers.set(text.comm.comm_id, { placeholder: 'placeholder bytes', value: 'value bytes' });
    // An echo of an update sent before the ask never came (the server dropped it).
    text._expectedEchoMsgIds.set('placeholder', 'before the ask');
    void p.catchup.askForStates(box, [box, text, image]);
    const [ask] = p.kernel.asks;
    // Another page's ask is answered first: nothing of it is taken.
    p.answerMany(box, notebook, ask.many, { key: 'another page' });
    const afterOther = { value: text.attributes.value, image: image.received.value ?? null };
    // Typed after the ask: one update sent (its echo awaited), one held back.
    text._expectedEchoMsgIds.set('value', 'after the ask');
    text._msg_buffer = { description: 'held back' };
    // A cell changes the view beside the catch-up: the kernel updates `disabled` after
    // gathering the states but sends the update before its answer.
    text.attributes.disabled = true;
    const before = { ...p.kernel.widgets.get(text.comm.comm_id) };
    p.update(notebook, text, { disabled: false });
    Object.assign(p.kernel.widgets.get(text.comm.comm_id), before);
    p.kernel.widgets.get(text.comm.comm_id).value = 'old';
    p.kernel.widgets.get(text.comm.comm_id).description = 'old';
    text.attributes.value = 'typed';
    text.attributes.description = 'held back';
    await p.answer();
    return {
      afterOther,
      text: {
        value: text.attributes.value,
        description: text.attributes.description,
        placeholder: text.attributes.placeholder,
        disabled: text.attributes.disabled,
      },
      // The binary parts kept go to the model whose state held them.
      textParts: text.received,
      imageParts: image.received,
      listening: box.listening(),
    };
  },
  // The catch-up waits until no model holds back an update of the user's, so that
  // the kernel has it when it answers.
  async 'a catch-up behind a held-back update'() {
    const p = page();
    const notebook = p.connection('notebook');
    p.hear(notebook, 'idle');
    const text = p.model('text', notebook, 'zandoro', { value: 'typed' });
    text._msg_buffer = { value: 'typed' };
    await cellOverTheLimits(p, notebook);
    await p.runUntil(500);
    const before = p.batches().length;
    text._msg_buffer = null;
    await p.runUntil(600);
    return { before, after: p.batches() };
  },
  // Input made after the ask is newer than the answer: the answer leaves it.
  async 'an answer after input made since the ask'() {
    const p = page();
    const notebook = p.connection('notebook');
    const text = p.model('text', notebook, 'zandoro');
    // An echo of an update sent before the ask never came (the server dropped it).
    text._expectedEchoMsgIds.set('placeholder', 'before the ask');
    void p.catchup.askForState(text);
    // Typed after the ask: one update sent (its echo awaited), one held back.
    text._expectedEchoMsgIds.set('value', 'after the ask');
    text._msg_buffer = { description: 'held back' };
    const update = () => ({
      method: 'update',
      state: { value: 'old', description: 'old', placeholder: 'kernel', disabled: true },
      buffer_paths: [['value'], ['disabled', 'x']],
    });
    const data = update();
    const buffers = ['value bytes', 'disabled bytes'];
    p.catchup.keepNewerInput(text, data, buffers);
    const echo = { method: 'echo_update', state: { value: 'old' } };
    p.catchup.keepNewerInput(text, echo, []);
    await p.answer();
    // Once the kernel is idle after the ask, its updates are its own again.
    const later = update();
    p.catchup.keepNewerInput(text, later, ['a', 'b']);
    return { answer: data, buffers, echo: echo.state, later: later.state };
  },
  // A model is asked once until the kernel answered, then again.
  async 'asks of one model'() {
    const p = page();
    const notebook = p.connection('notebook');
    p.hear(notebook, 'idle');
    const code = p.model('code', notebook, 'zandoro', { revision: 1 });
    const first = p.catchup.askForState(code);
    const second = p.catchup.askForState(code);
    const same = first === second;
    const whileOut = p.kernel.asks.length;
    // The answer comes; the kernel is not idle yet after the ask.
    const ask = p.kernel.asks.shift();
    notebook.iopubMessage.emit(notebook, {
      header: { session: 'kernel', msg_type: 'comm_msg' },
      content: { comm_id: code.comm.comm_id, data: { method: 'update', state: {} } },
    });
    void p.catchup.askForState(code);
    const afterAnswer = p.kernel.asks.length;
    ask.callbacks.iopub.status({ content: { execution_state: 'idle' } });
    return { same, whileOut, afterAnswer };
  },
  // The history's list of a window whose step ran during a flood: the kernel added
  // the step's "Edit last step" (with its layout) to the list, and the page got
  // neither their openings nor the list's update. The list's state names a model the
  // page does not have: the page asks the view box that holds the list for its
  // opening (not another view's box), makes the models the answer holds, and takes
  // the list's state again (an update of the list the server let through failed,
  // which fails every later one in the widget library: the catch-up's answer is taken
  // all the same). With `refused`, the kernel leaves the button out of its
  // answer (it closed it meanwhile).
  async 'a state that names models the page never got'() {
    const run = async (refused) => {
      const p = page();
      const notebook = p.connection('notebook');
      p.hear(notebook, 'idle');
      p.apply(p.box('other view', notebook, { children: [] }), { children: [] });
      p.model('rows', notebook, 'zandoro', { rows: ['a step'] });
      p.open('edit layout', '@jupyter-widgets/base', { width: '10px' }, 'LayoutModel');
      p.open('edit', 'zandoro', { description: 'Edit last step', layout: 'edit layout' }, 'ZdoButtonModel');
      const list = p.model('list', notebook, '@jupyter-widgets/controls', { children: ['rows', 'edit'] });
      p.apply(list, { children: ['rows'] });
      // The list's update the server let through: it names the button, and fails.
      const failed = list._handle_comm_msg({ content: { data: { method: 'update', state: p.wire({ children: ['rows', 'edit'] }) } } });
      failed.catch(() => undefined);
      p.apply(p.box('view', notebook, { children: ['list'] }), { children: ['list'] });
      if (refused) p.kernel.refused.add('edit');
      // (The kernel's comm info is left out here: the story is the state's.)
      notebook.requestCommInfo = () => new Promise(() => {});
      await cellOverTheLimits(p, notebook);
      for (let i = 0; i < 20 && p.kernel.asks.length; i++) await p.answer();
      const edit = p.models.edit;
      return {
        openings: p.kernel.openings,
        made: p.kernel.made,
        children: list.attributes.children.map((model) => model.name),
        edit: edit && { description: edit.attributes.description, layout: edit.attributes.layout?.name },
        errors: p.errors,
      };
    };
    return { answered: await run(false), refused: await run(true) };
  },
  // A panel the view holds for later (a side window's, shown once a form opens) was
  // opened during a flood: no state names it yet, but the kernel's comm info lists it.
  // Every outermost view box is asked for the openings of what the page lacks; the
  // one whose view holds the panel answers, the page makes it, and the kernel's later
  // update that shows it is taken.
  async 'a widget the view shows only later'() {
    const p = page();
    const notebook = p.connection('notebook');
    const console_ = p.connection('console');
    p.hear(notebook, 'idle');
    p.hear(console_, 'idle');
    p.model('console code', console_, 'zandoro');
    p.apply(p.box('other view', notebook, { children: [] }), { children: [] });
    const outlet = p.model('outlet', notebook, '@jupyter-widgets/controls', { children: [] });
    p.apply(outlet, { children: [] });
    const inner = p.box('inner view', notebook, { children: ['outlet'] });
    p.apply(inner, { children: ['outlet'] });
    const view = p.box('view', notebook, { children: ['inner view'] });
    p.apply(view, { children: ['inner view'] });
    const panel = p.open('panel', '@jupyter-widgets/controls', { value: 'a form' }, 'HTMLModel');
    p.kernel.held.set(view.comm.comm_id, [panel]);
    await cellOverTheLimits(p, notebook);
    for (let i = 0; i < 10 && p.kernel.asks.length; i++) await p.answer();
    p.update(notebook, outlet, { children: ['panel'] });
    await settled();
    return {
      openings: p.kernel.openings,
      made: p.kernel.made,
      shown: outlet.attributes.children.map((model) => model.name),
      errors: p.errors,
    };
  },
  // The kernel restarts while the page catches up (the flood goes on: the server's
  // note came again): the catch-up asks nothing more, a model of the old process is
  // not told, and the old process's last idle starts no catch-up (the kernel's comm
  // info is not asked for again); nothing is logged.
  async 'a restart during a catch-up'() {
    const p = page();
    const notebook = p.connection('notebook');
    p.hear(notebook, 'idle');
    const grid = p.model('grid', notebook, 'zandoro', {});
    const told = [];
    p.watch.afterDroppedMessages(grid, () => {
      told.push(p.kernel.restarted ? 'after the restart' : 'before');
      // (As the grid's asks do: a comm the restart disposed refuses to send.)
      if (p.kernel.restarted) throw new Error('Cannot send');
    });
    const texts = [];
    for (let i = 0; i < 150; i++) texts.push(p.model(`text ${i}`, notebook, '@jupyter-widgets/controls').name);
    p.apply(p.box('view', notebook, { children: [...texts, 'grid'] }), { children: [...texts, 'grid'] });
    await cellOverTheLimits(p, notebook);
    const asked = p.kernel.asks.length;
    p.hear(notebook, 'busy');
    p.note(notebook);
    p.kernel.restarted = true;
    p.kernel.asks.splice(0); // (never answered: the process went)
    notebook.statusChanged.emit(notebook, 'restarting');
    // (The old process's messages the page takes after the restart began.)
    p.note(notebook);
    p.hear(notebook, 'idle');
    await p.runUntil(1000);
    return {
      asked,
      asksAfter: p.kernel.asks.length,
      many: p.kernel.many.length,
      commInfo: p.kernel.commInfoAsks,
      told,
      errors: p.errors,
    };
  },
  // A catch-up whose kernel went while an ask was out settles once it is stopped.
  async 'a catch-up stopped while an ask is out'() {
    const p = page();
    const notebook = p.connection('notebook');
    p.hear(notebook, 'idle');
    const box = p.box('view', notebook, { children: [] });
    let stop;
    let stopped = false;
    let over = false;
    void p.catchup
      .catchUpModels({
        roots: () => [box],
        nothingHeldBack: () => Promise.resolve(),
        superseded: () => stopped,
        stopped: new Promise((resolve) => (stop = resolve)),
      })
      .then(() => (over = true));
    await settled();
    const out = p.kernel.asks.length;
    stopped = true;
    stop();
    await settled();
    return { out, over, errors: p.errors };
  },
  // A comm info answer that names none of the page's widgets closes none of them.
  async 'a comm info answer without the widgets'() {
    const p = page();
    const notebook = p.connection('notebook');
    p.hear(notebook, 'idle');
    p.model('grid', notebook, 'zandoro');
    p.model('code', notebook, 'zandoro');
    notebook.requestCommInfo = () => Promise.resolve({ content: { status: 'ok', comms: {} } });
    await cellOverTheLimits(p, notebook);
    await p.answer();
    return { closed: Object.keys(p.models).filter((name) => p.models[name].closed) };
  },
};

(async () => {
  const results = {};
  for (const [name, story] of Object.entries(stories)) results[name] = await story();
  process.stdout.write(JSON.stringify(results));
})();
