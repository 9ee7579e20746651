// Runs the loader a figure of zandoro.helper.figures carries, in Node, for a page
// with three figures of one kernel, and prints what happened as JSON:
//   {"asked": {"a": n, "b": n, "c": n}, "seen": [[figure, what, value], ...],
//    "handed": {"a": [sent, saved, drawn], ...}}
//
//   node figure_loader.js <loader.mjs> <plotly stand-in.mjs>
//
// The figures' models are stand-ins with the events of the widget models
// (Backbone's "all" and "change:<name>" events, custom messages). Figures a and b
// are made first; a figure asks the kernel for plotly's module (the loader's FILE
// is null, or a copy Node cannot load); b receives edits while the module is on
// its way (each a value followed by a reset to null, as the kernel sends them); a
// goes before the kernel has answered, then the kernel answers the figure that
// asked last; b gets one more edit after the hand-over; c comes after the module.
// The plotly stand-in records what its widget's listeners see, and uses the other
// methods of the model it is handed (set, save_changes, send, off).
'use strict';

const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

const [loaderPath, standInPath] = process.argv.slice(2);

// The page: the copy's URL is one Node cannot import (a failed load), and the
// kernel's module comes as a buffer that the loader imports through an object URL.
globalThis.document = {
  baseURI: 'http://127.0.0.1:9/lab',
  getElementById: () => ({ textContent: JSON.stringify({ fullLabextensionsUrl: 'http://127.0.0.1:9/lab/extensions/' }) }),
};
globalThis.Blob = class {
  constructor(parts) {
    this.text = Buffer.concat(parts.map((part) => Buffer.from(part.buffer, part.byteOffset, part.byteLength)));
  }
};
URL.createObjectURL = (blob) => `data:text/javascript;base64,${blob.text.toString('base64')}`;
URL.revokeObjectURL = () => undefined;
console.warn = () => undefined; // the failed copy's notice

globalThis.seen = [];

// A class, as the widget runtime's models are: its methods are on its prototype, so a
// copy of its own properties ({ ...model }) has none of them.
class Model {
  constructor(id) {
    this.state = { id, edit: null };
    this.listeners = [];
    this.asked = 0;
    this.sent = [];
    this.saved = 0;
  }
  save_changes() {
    this.saved += 1;
  }
  get(name) {
    return this.state[name];
  }
  on(name, callback) {
    this.listeners.push([name, callback]);
  }
  off(name, callback) {
    this.listeners = this.listeners.filter(([n, c]) => !((name == null || n === name) && (callback == null || c === callback)));
  }
  send(content) {
    if (content.type === 'zandoro_plotly_module_wanted') this.asked += 1;
    else this.sent.push(content.type);
  }
  trigger(name, ...args) {
    for (const [n, callback] of [...this.listeners]) {
      if (n === name) callback(...args);
      else if (n === 'all') callback(name, ...args);
    }
  }
  set(name, value) {
    this.state[name] = value;
    this.trigger(`change:${name}`, this, value, {});
    this.trigger('change', this, {});
  }
}

function figure(loader, id) {
  const model = new Model(id);
  const controller = new AbortController();
  const widget = loader.default();
  const cleanup = widget.initialize({ model, signal: controller.signal, experimental: {} });
  const close = () => {
    controller.abort();
    cleanup();
  };
  const view = () => widget.render({ model, el: { id }, signal: new AbortController().signal });
  return { model, close, view };
}

async function main() {
  const loader = await import(pathToFileURL(path.resolve(loaderPath)).href);
  const a = figure(loader, 'a');
  const b = figure(loader, 'b');
  const drawnB = b.view();
  // Until a figure asks (after the copy's load has failed, when there is a copy).
  for (let turn = 0; a.model.asked + b.model.asked === 0 && turn < 10_000; turn += 1) {
    await new Promise((done) => setImmediate(done));
  }
  for (const value of ['first', 'second']) {
    b.model.set('edit', value);
    b.model.set('edit', null);
  }
  a.close();
  const module = fs.readFileSync(standInPath);
  b.model.trigger('msg:custom', { type: 'zandoro_plotly_module' }, [new DataView(module.buffer, module.byteOffset, module.byteLength)]);
  await drawnB;
  b.model.set('edit', 'third');
  const c = figure(loader, 'c');
  await c.view();
  const models = { a: a.model, b: b.model, c: c.model };
  const each = (read) => Object.fromEntries(Object.entries(models).map(([id, model]) => [id, read(model)]));
  console.log(JSON.stringify({
    asked: each((model) => model.asked),
    seen: globalThis.seen,
    // What plotly's widget did through the model it was handed: sent, saved, set.
    handed: each((model) => [model.sent, model.saved, model.state.drawn ?? null]),
  }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
