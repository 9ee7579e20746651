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

const { figure } = require('./figure_loader_page.js');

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
