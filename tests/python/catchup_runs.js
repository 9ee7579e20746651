// Runs the page's catch-up after the server dropped messages (frontend/src/catchup.ts,
// started by the kernel watch of frontend/src/kernelwatch.ts) against stand-ins of a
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
// answers an ask for its comm info with the widgets it has.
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
  const { load } = require('./frontend_sources.js')(typescriptPath);
  const watch = load(path.resolve(frontend, 'src', 'kernelwatch.ts'));
  const catchup = load(path.resolve(frontend, 'src', 'catchup.ts'));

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
  };
  const models = {};
  const connections = {};
  let commIds = 0;

  const p = {
    watch,
    catchup,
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
      const id = `comm-${++commIds}`;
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
        // leaves out the input made since its ask, as kernelwatch.ts's watched() does).
        _handle_comm_msg(msg) {
          const data = msg.content.data;
          if (module === 'zandoro') p.catchup.keepNewerInput(this, data, msg.buffers);
          p.apply(this, data.state);
          (data.buffer_paths || []).forEach((path, i) => {
            this.received[path.join('.')] = msg.buffers[i];
          });
          return Promise.resolve();
        },
      };
      model.comm = {
        comm_id: id,
        send(data, callbacks) {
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
      kernel.widgets.set(id, state);
      if (module === 'zandoro') watch.watchKernelOf(model);
      return model;
    },
    /** Sets the page's state of `name` to what the kernel holds (as an answer does). */
    apply(model, state) {
      for (const [key, value] of Object.entries(state)) {
        const named = (v) => (typeof v === 'string' && models[v] ? models[v] : v);
        model.attributes[key] = Array.isArray(value) ? value.map(named) : named(value);
      }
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
        states[id] = { ...state };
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
      for (const { model, connection, callbacks, many } of asks) {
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
    manager(connection) {
      if (!connection.manager) connection.manager = { kernel: connection, _modelsSync: new Map() };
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
