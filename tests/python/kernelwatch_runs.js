// Runs the kernel watch of the front end (frontend/src/kernelwatch.ts), with the
// wait of clicks for held-back updates (frontend/src/sendafterupdates.ts) it
// works with, against stand-ins of JupyterLab's kernel connections, notebook
// tracker, widget manager and widget models, and prints, as JSON, what each
// story ends with:
//   {"<story>": {"modes": {"<connection>": [settings of commsOverSubshells]},
//                "live": {"<model>": comm_live}, ...}, ...}
// (a story of clicks also gives what was sent, what the views said and when
// the kernel was asked for its info; a story of the server's own messages how
// often the kernel was asked which process it is, and when each model caught
// up after the server dropped messages).
//
//   node kernelwatch_runs.js <typescript.js> <frontend folder>
//
// The files are compiled to CommonJS with the given TypeScript (transpiling
// only) and evaluated once per story, so that no story sees another's watches.
// Time is the page's own: timers run in the order of their times when a story
// lets the clock go on.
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
function compile(name) {
  const file = path.resolve(frontend, 'src', name);
  return ts.transpileModule(fs.readFileSync(file, 'utf8'), {
    fileName: file,
    reportDiagnostics: false,
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
  }).outputText;
}
const compiled = compile('kernelwatch.ts');
const compiledWait = compile('sendafterupdates.ts');
const compiledCatchUp = compile('catchup.ts');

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
  let now = 0;
  let order = 0;
  const timers = [];
  const window = {
    setTimeout: (fn, ms) => timers.push({ at: now + (ms || 0), order: order++, fn }),
    clearTimeout: () => {},
  };
  const clock = { now: () => now };
  // What the views of waiting clicks say: [what, time].
  const said = [];
  const document = {
    createElement: () => ({
      setAttribute: () => {},
      remove: () => {},
      isConnected: false,
      set textContent(text) {
        said.push([text, now]);
      },
    }),
  };
  const quiet = { warn: () => {} };
  const wait = { exports: {} };
  vm.compileFunction(compiledWait, ['exports', 'require', 'module', 'window', 'Date', 'document', 'console'])(
    wait.exports,
    () => ({}),
    wait,
    window,
    clock,
    document,
    quiet,
  );
  const catchUp = { exports: {} };
  vm.compileFunction(compiledCatchUp, ['exports', 'require', 'module'])(catchUp.exports, () => ({}), catchUp);
  const module = { exports: {} };
  const imports = { './sendafterupdates': wait.exports, './catchup': catchUp.exports };
  vm.compileFunction(compiled, ['exports', 'require', 'module', 'window'])(
    module.exports,
    (name) => imports[name] ?? {},
    module,
    window,
  );
  const watch = module.exports;
  const connections = {};
  const models = {};
  const sent = [];
  const words = new Map([
    [wait.exports.WAITING, 'waiting'],
    [wait.exports.NOT_SENT, 'not sent'],
  ]);
  return {
    watch,
    now: () => now,
    /** Lets the clock go on to `until`, running the timers due on the way. */
    runUntil(until) {
      for (;;) {
        timers.sort((a, b) => a.at - b.at || a.order - b.order);
        if (!timers.length || timers[0].at > until) break;
        const next = timers.shift();
        now = next.at;
        next.fn();
      }
      now = until;
    },
    /** A view of `model` that a click was made in: the message goes after the held-back updates. */
    click(name, model) {
      const view = {
        model,
        once: () => {},
        send: () => sent.push([name, now]),
        el: { parentElement: null, appendChild: () => {} },
      };
      wait.exports.sendAfterUpdates(view, { event: 'click' });
    },
    clicks() {
      return { sent, said: said.map(([text, at]) => [words.get(text) ?? text, at]) };
    },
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
    /**
     * A zandoro model on `connection` (of the widget manager `manager`), which
     * registers with the watch and with the wait as models do.
     */
    model(name, connection, manager = { kernel: connection }) {
      const model = {
        comm: {},
        comm_live: true,
        _msg_buffer: null,
        widget_manager: manager,
        once: () => {},
        on: () => {},
      };
      models[name] = model;
      watch.watchKernelOf(model);
      wait.exports.registerModel(model);
      return model;
    },
    /**
     * `connection` answers an ask for the kernel's info as the process
     * `process()` (null: never), and counts the asks.
     */
    answers(connection, process) {
      connection.asked = 0;
      connection.requestKernelInfo = function () {
        this.asked += 1;
        const session = process();
        return session === null ? new Promise(() => {}) : Promise.resolve({ header: { session } });
      };
    },
    /** A message other than a status, of `session` on `connection` (the server's note, say). */
    say(connection, session, type, content) {
      connection.iopubMessage.emit(connection, { header: { session, msg_type: type }, content });
    },
    /** The model `name` on `connection` notes when the watch tells it to catch up. */
    catchingUp(name, connection) {
      const model = this.model(name, connection);
      model.caughtUp = 0;
      model.once = (event, fn) => {
        if (event === 'destroy') model.destroy = fn;
      };
      watch.afterDroppedMessages(model, () => {
        model.caughtUp += 1;
      });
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
      while (timers.length) timers.shift().fn();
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

/**
 * A kernel restarted through the server while a cell ran, on a host without
 * subshells: a stock field's update was held back for the old process, and a
 * click made behind it waits. The new process says nothing until it is asked
 * (`asks`: whether the connection answers the ask for the kernel's info). A
 * view of the new process is clicked at `later`.
 */
function heldBackRestart(asks, later) {
  const p = page();
  const notebook = p.connection('notebook', 'k1');
  notebook.supportsSubshells = false;
  notebook.mode = 'disabled';
  notebook.asked = [];
  let process = 'old';
  notebook.requestKernelInfo = function () {
    this.asked.push(p.now());
    if (asks) p.hear(this, process);
    return new Promise(() => {});
  };
  p.watch.watchKernel(notebook);
  p.hear(notebook, 'old');
  const manager = { kernel: notebook, _modelsSync: new Map() };
  // The stock field, known to the wait only from the manager's map.
  manager._modelsSync.set('field', { comm: {}, comm_live: true, _msg_buffer: { value: 'data.csv' } });
  const button = p.model('button', notebook, manager);
  p.click('button', button);
  p.runUntil(1_000);
  process = 'new'; // restarted elsewhere: the page hears nothing of it
  p.runUntil(later);
  const again = p.model('new button', notebook, manager);
  manager._modelsSync.set('new field', { comm: {}, comm_live: true, _msg_buffer: null });
  p.click('new button', again);
  p.runUntil(later + 1_000);
  return { ...p.result(), ...p.clicks(), asked: notebook.asked };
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

/** The server's note that it stops sending output, in its own session. */
const RATE_NOTE = { name: 'stderr', text: 'IOPub data rate exceeded.\nThe Jupyter server will temporarily stop sending output\n' };

/**
 * A live kernel whose output goes over the server's rate limits, on a notebook
 * and a console: the server says so on the notebook's connection, in its own
 * session, before, between and after the kernel's messages; it also sends its
 * statuses of a restart it made of a dead kernel ("restarting") and of a
 * failed one ("dead") in that session. `then` goes on with the story.
 */
async function serverNotes(then) {
  const p = page();
  const notebook = p.connection('notebook', 'k1');
  const console_ = p.connection('console', 'k1');
  let process = 'old';
  p.answers(notebook, () => process);
  p.answers(console_, () => process);
  p.watch.watchKernel(notebook);
  p.watch.watchKernel(console_);
  p.hear(notebook, 'old');
  p.hear(console_, 'old');
  p.model('grid', notebook);
  const code = p.catchingUp('code', notebook);
  const other = p.catchingUp('console code', console_);
  for (let cell = 0; cell < 2; cell++) {
    p.hear(notebook, 'old', 'busy');
    p.say(notebook, 'server', 'stream', RATE_NOTE);
    await Promise.resolve();
    p.say(notebook, 'server', 'stream', { ...RATE_NOTE, text: 'IOPub message rate exceeded.\n' });
    p.hear(notebook, 'old', 'busy');
    await new Promise(resolve => setImmediate(resolve));
    p.hear(notebook, 'old', 'idle');
    p.hear(console_, 'old', 'idle');
    p.hear(notebook, 'old', 'idle');
  }
  p.say(notebook, 'server', 'status', { execution_state: 'dead' });
  p.say(notebook, 'server', 'status', { execution_state: 'restarting' });
  p.hear(notebook, 'old', 'idle');
  await new Promise(resolve => setImmediate(resolve));
  const story = { asked: { notebook: notebook.asked, console: console_.asked } };
  await then(p, { notebook, console_, code, other, setProcess: name => (process = name) });
  p.settle();
  await new Promise(resolve => setImmediate(resolve));
  return {
    ...p.result(),
    ...story,
    caughtUp: { code: code.caughtUp, 'console code': other.caughtUp },
  };
}

stories["server's notes, live kernel"] = () => serverNotes(async () => {});
// Restarted through the server after such a cell: the new process's first status says so.
stories["server's notes, then a restart elsewhere"] = () =>
  serverNotes(async (p, { notebook }) => {
    p.say(notebook, 'server', 'stream', RATE_NOTE);
    p.hear(notebook, 'new', 'busy');
    p.model('new grid', notebook);
  });
// A message of a new process that is no status: the page asks, the new process answers.
stories["server's notes, then a new process's message"] = () =>
  serverNotes(async (p, { notebook, setProcess }) => {
    setProcess('new');
    p.say(notebook, 'new', 'comm_msg', { comm_id: 'c', data: {} });
    await new Promise(resolve => setImmediate(resolve));
  });
// The kernel's answer comes after a new process spoke: the answer of the old
// one is no restart (the new process is the page's own restart).
stories['an answer of the old process after the new one spoke'] = async () => {
  const p = page();
  const notebook = p.connection('notebook', 'k1');
  p.watch.watchKernel(notebook);
  p.hear(notebook, 'old');
  let answer;
  notebook.requestKernelInfo = () => new Promise(resolve => (answer = resolve));
  p.model('grid', notebook);
  p.say(notebook, 'server', 'stream', RATE_NOTE);
  await notebook.restart();
  p.hear(notebook, 'new');
  p.model('new grid', notebook);
  answer({ header: { session: 'old' } });
  await new Promise(resolve => setImmediate(resolve));
  p.settle();
  return p.result();
};

stories['click behind a held-back update, restart unheard'] = () => heldBackRestart(true, 60_000);
stories['click behind a held-back update, no answer'] = () => heldBackRestart(false, 200_000);

(async () => {
  const results = {};
  for (const [name, story] of Object.entries(stories)) results[name] = await story();
  process.stdout.write(JSON.stringify(results));
})();
