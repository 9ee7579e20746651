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
// idle status. It answers an ask for its comm info with the widgets it has.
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
    model(name, connection, module, state = {}) {
      const id = `comm-${++commIds}`;
      const model = {
        name,
        model_id: id,
        comm_live: true,
        attributes: { _model_module: module },
        widget_manager: p.manager(connection),
        _msg_buffer: null,
        _expectedEchoMsgIds: new Map(),
        closed: false,
        get(key) {
          return this.attributes[key];
        },
        once: () => {},
        on: () => {},
        _handle_comm_closed() {
          this.closed = true;
          this.comm_live = false;
        },
      };
      model.comm = {
        comm_id: id,
        send(data, callbacks) {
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
    /** The kernel answers every ask it has, in order. */
    async answer() {
      const asks = kernel.asks.splice(0);
      const batch = kernel.batches[kernel.batches.length - 1];
      if (batch) batch.open = false;
      for (const { model, connection, callbacks } of asks) {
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

const stories = {
  // A window (a zandoro box holding the widget library's boxes, texts and layouts, a
  // grid, a figure of another library) and a Code panel on the notebook's connection; a
  // console's model on another connection to the kernel. The server drops messages on
  // the notebook's connection; the kernel had closed one of the window's forms and had
  // given the box a new child meanwhile.
  async 'a window on a connection the server dropped messages to'() {
    const p = page();
    const notebook = p.connection('notebook');
    const console_ = p.connection('console');
    p.hear(notebook, 'idle');
    p.hear(console_, 'idle');
    const layout = p.model('layout', notebook, '@jupyter-widgets/base');
    const html = p.model('html', notebook, '@jupyter-widgets/controls', { value: 'new', layout: 'layout' });
    p.apply(html, { layout: 'layout' });
    const figure = p.model('figure', notebook, 'plotlywidget');
    const grid = p.model('grid', notebook, 'zandoro', { data_version: 2 });
    const many = [];
    for (let i = 0; i < 250; i++) {
      many.push(p.model(`text ${i}`, notebook, '@jupyter-widgets/controls', { value: `${i}` }).name);
    }
    const added = p.model('added', notebook, '@jupyter-widgets/controls', { value: 'an added text' });
    const box = p.model('box', notebook, '@jupyter-widgets/controls', {
      children: ['html', 'grid', 'figure', ...many, 'added'],
    });
    p.apply(box, { children: ['html', 'grid', 'figure', ...many] });
    const view = p.model('view', notebook, 'zandoro', { children: ['box'] });
    p.apply(view, { children: ['box'] });
    p.model('code', notebook, 'zandoro', { revision: 3 });
    const form = p.model('form', notebook, 'zandoro');
    p.kernel.widgets.delete(form.comm.comm_id);
    p.model('console code', console_, 'zandoro');

    // Nothing is asked while the server drops nothing.
    p.hear(notebook, 'busy');
    p.hear(notebook, 'idle');
    await settled();
    const quiet = { asked: p.batches().length, commInfo: p.kernel.commInfoAsks };

    await cellOverTheLimits(p, notebook);
    for (let i = 0; i < 5 && p.kernel.asks.length; i++) await p.answer();
    const asked = p.batches().flat();
    return {
      quiet,
      batches: p.batches().map((names) => names.length),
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
