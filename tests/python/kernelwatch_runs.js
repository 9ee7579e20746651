// Runs the kernel watch of the front end (frontend/src/kernelwatch.ts) against
// stand-ins of JupyterLab's kernel connections, notebook tracker and widget
// models, and prints, as JSON, what each story ends with:
//   {"<story>": {"modes": {"<connection>": [settings of commsOverSubshells]},
//                "live": {"<model>": comm_live}}, ...}
//
//   node kernelwatch_runs.js <typescript.js> <frontend folder>
//
// The file is compiled to CommonJS with the given TypeScript (transpiling only)
// and evaluated once per story, so that no story sees another's watches.
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [typescriptPath, frontend] = process.argv.slice(2);
if (!typescriptPath || !frontend) {
  console.error('usage: node kernelwatch_runs.js <typescript.js> <frontend folder>');
  process.exit(2);
}
const ts = require(path.resolve(typescriptPath));
const file = path.resolve(frontend, 'src', 'kernelwatch.ts');
const compiled = ts.transpileModule(fs.readFileSync(file, 'utf8'), {
  fileName: file,
  reportDiagnostics: false,
  compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
}).outputText;

class Signal {
  constructor() {
    this.slots = [];
  }
  connect(slot, thisArg) {
    this.slots.push([slot, thisArg]);
    return true;
  }
  disconnect(slot, thisArg) {
    const before = this.slots.length;
    this.slots = this.slots.filter(([s, t]) => s !== slot || t !== thisArg);
    return this.slots.length < before;
  }
  emit(sender, args) {
    for (const [slot, thisArg] of [...this.slots]) slot.call(thisArg, sender, args);
  }
}

/** A fresh copy of the watch, with a page of its own: connections, models, timers. */
function page() {
  const timers = [];
  const window = {
    setTimeout: (fn) => timers.push(fn),
    clearTimeout: () => {},
  };
  const module = { exports: {} };
  vm.compileFunction(compiled, ['exports', 'require', 'module', 'window'])(
    module.exports,
    () => ({}),
    module,
    window,
  );
  const watch = module.exports;
  const connections = {};
  const models = {};
  return {
    watch,
    /** A connection of the page to kernel `id` (a notebook's, a console's). */
    connection(name, id) {
      const connection = {
        id,
        isDisposed: false,
        supportsSubshells: true,
        mode: 'perCommTarget',
        modes: [],
        statusChanged: new Signal(),
        iopubMessage: new Signal(),
        disposed: new Signal(),
        /** Whether the page's own restart fails (the server refuses it). */
        failRestart: false,
        restart() {
          this.statusChanged.emit(this, 'restarting');
          return this.failRestart ? Promise.reject(new Error('refused')) : Promise.resolve();
        },
        get commsOverSubshells() {
          return this.mode;
        },
        set commsOverSubshells(value) {
          this.mode = value;
          this.modes.push(value);
        },
      };
      connections[name] = connection;
      return connection;
    },
    /** A zandoro model on `connection`, which registers with the watch as models do. */
    model(name, connection) {
      const model = {
        comm_live: true,
        widget_manager: { kernel: connection },
        once: () => {},
        on: () => {},
      };
      models[name] = model;
      watch.watchKernelOf(model);
      return model;
    },
    /** A message of the kernel process `session` on `connection`. */
    hear(connection, session, state = 'busy') {
      connection.iopubMessage.emit(connection, {
        header: { session, msg_type: 'status' },
        content: { execution_state: state },
      });
    },
    status(connection, status) {
      connection.statusChanged.emit(connection, status);
    },
    dispose(connection) {
      connection.isDisposed = true;
      connection.disposed.emit(connection, undefined);
    },
    /** Runs what the watch left for later (turning subshells on again). */
    settle() {
      while (timers.length) timers.shift()();
    },
    result() {
      const modes = {};
      for (const [name, c] of Object.entries(connections)) modes[name] = c.modes;
      const live = {};
      for (const [name, m] of Object.entries(models)) live[name] = m.comm_live;
      return { modes, live };
    },
  };
}

/** A tracker of notebook panels, as JupyterLab's. */
function tracker() {
  const panels = [];
  return {
    panels,
    widgetAdded: new Signal(),
    forEach(fn) {
      panels.forEach(fn);
    },
    add(panel) {
      panels.push(panel);
      this.widgetAdded.emit(this, panel);
    },
  };
}

function panel(kernel) {
  return {
    sessionContext: {
      session: kernel ? { kernel } : null,
      kernelChanged: new Signal(),
    },
  };
}

const stories = {
  // A notebook and a console on one kernel, watched from their start; the kernel
  // is restarted through the server and the console hears of it first.
  'restart elsewhere, two connections'() {
    const p = page();
    const notebook = p.connection('notebook', 'k1');
    const console_ = p.connection('console', 'k1');
    p.watch.watchKernel(notebook);
    p.watch.watchKernel(console_);
    p.hear(notebook, 'old');
    p.hear(console_, 'old');
    p.model('grid', notebook);
    p.model('button', console_);
    p.hear(console_, 'new');
    p.hear(notebook, 'new');
    p.settle();
    p.model('new grid', notebook);
    p.hear(notebook, 'new');
    return p.result();
  },
  // Only another library's widget spoke before the restart: no zandoro model
  // existed, the connection was watched from the tracker.
  'restart elsewhere, no model before'() {
    const p = page();
    const notebooks = tracker();
    const notebook = p.connection('notebook', 'k1');
    notebooks.panels.push(panel(notebook));
    p.watch.watchKernelsOf(notebooks);
    p.hear(notebook, 'old');
    p.hear(notebook, 'new');
    p.settle();
    p.model('new grid', notebook);
    return p.result();
  },
  // Panels opened after the plugin started, and a kernel given to a panel later.
  'panels opened later'() {
    const p = page();
    const notebooks = tracker();
    p.watch.watchKernelsOf(notebooks);
    const first = p.connection('first', 'k1');
    notebooks.add(panel(first));
    const later = panel(null);
    notebooks.add(later);
    const second = p.connection('second', 'k2');
    later.sessionContext.kernelChanged.emit(later.sessionContext, { newValue: second });
    for (const c of [first, second]) {
      p.hear(c, 'old');
      p.hear(c, 'new');
    }
    p.settle();
    return p.result();
  },
  // The page restarted the kernel itself: JupyterLab renews the subshells.
  'restart the page saw'() {
    const p = page();
    const notebook = p.connection('notebook', 'k1');
    p.hear(notebook, 'old');
    p.model('grid', notebook);
    p.status(notebook, 'restarting');
    p.hear(notebook, 'new');
    p.settle();
    p.model('new grid', notebook);
    return p.result();
  },
  // The page's own restart fails and no new process speaks: a restart made
  // elsewhere later is still noticed.
  async 'own restart failed'() {
    const p = page();
    const notebook = p.connection('notebook', 'k1');
    p.watch.watchKernel(notebook);
    p.hear(notebook, 'old');
    notebook.failRestart = true;
    await notebook.restart().catch(() => {});
    p.hear(notebook, 'old');
    p.model('grid', notebook);
    p.hear(notebook, 'new');
    p.settle();
    return p.result();
  },
  // The page's own restart that succeeds through the same way is its own.
  async 'own restart'() {
    const p = page();
    const notebook = p.connection('notebook', 'k1');
    p.watch.watchKernel(notebook);
    p.hear(notebook, 'old');
    p.model('grid', notebook);
    await notebook.restart();
    p.hear(notebook, 'new');
    p.settle();
    p.model('new grid', notebook);
    return p.result();
  },
  // The first process heard is the baseline; the server's own statuses are no process.
  'first messages'() {
    const p = page();
    const notebook = p.connection('notebook', 'k1');
    p.model('grid', notebook);
    p.hear(notebook, 'server', 'restarting');
    p.hear(notebook, 'first');
    p.hear(notebook, 'first');
    p.settle();
    return p.result();
  },
  // A kernel that dies leaves every connection's models without it.
  'dead kernel'() {
    const p = page();
    const notebook = p.connection('notebook', 'k1');
    const console_ = p.connection('console', 'k1');
    p.model('grid', notebook);
    p.model('button', console_);
    p.status(console_, 'dead');
    return p.result();
  },
  // A connection that goes (another kernel for the notebook) takes only its own models.
  'connection gone'() {
    const p = page();
    const notebook = p.connection('notebook', 'k1');
    const console_ = p.connection('console', 'k1');
    const other = p.connection('other', 'k2');
    p.model('grid', notebook);
    p.model('button', console_);
    p.model('other grid', other);
    p.dispose(notebook);
    return p.result();
  },
  // Two kernels are watched apart: a restart of one leaves the other alone.
  'two kernels'() {
    const p = page();
    const one = p.connection('one', 'k1');
    const two = p.connection('two', 'k2');
    p.model('grid one', one);
    p.model('grid two', two);
    p.hear(one, 'a');
    p.hear(two, 'b');
    p.hear(one, 'a2');
    p.settle();
    return p.result();
  },
};

(async () => {
  const results = {};
  for (const [name, story] of Object.entries(stories)) results[name] = await story();
  process.stdout.write(JSON.stringify(results));
})();
