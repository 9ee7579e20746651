// The page of the figures' loader in Node, for the scripts that run the loader
// (figure_loader.js, figure_loader_recovery.js): the browser globals the loader
// uses, stand-ins of the widget models, and a figure made by the loader.
'use strict';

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

module.exports = { Model, figure };
