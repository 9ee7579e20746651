// Runs the loader of zandoro.helper.figures in Node for a page whose figures ask
// their kernels for plotly's module, through one of two mishaps, and prints what
// happened as JSON: {"asked": {"a": n, "b": n}, "drawn": {"a": "drawn" | "failed", ...}}
//
//   node figure_loader_recovery.js <story> <loader.mjs> <plotly stand-in.mjs>
//
// Stories:
// - "a failed load": figure a asks; its kernel's module does not load (a message
//   cut short: not JavaScript); figure b, made afterwards, asks again and is drawn.
// - "a kernel gone": figure a asks a kernel that never answers; figure b, of
//   another kernel, asks its own once a's deadline is past; b's answer draws both.
// Each step waits for what it needs (a figure has asked), for at most 20 seconds.
'use strict';

const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

const { figure } = require('./figure_loader_page.js');

const [story, loaderPath, standInPath] = process.argv.slice(2);

function answer(model, text) {
  const bytes = Buffer.from(text);
  model.trigger('msg:custom', { type: 'zandoro_plotly_module' }, [
    new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  ]);
}

async function until(condition) {
  const end = Date.now() + 20_000;
  while (!condition() && Date.now() < end) {
    await new Promise((done) => setTimeout(done, 5));
  }
}

const outcome = (view) => view.then(() => 'drawn', () => 'failed');

async function main() {
  const loader = await import(pathToFileURL(path.resolve(loaderPath)).href);
  const module = fs.readFileSync(standInPath, 'utf8');
  const figures = {};
  const views = {};
  figures.a = figure(loader, 'a');
  views.a = outcome(figures.a.view());
  await until(() => figures.a.model.asked > 0);
  if (story === 'a failed load') {
    answer(figures.a.model, 'export default (;');
    await views.a;
    figures.b = figure(loader, 'b');
    views.b = outcome(figures.b.view());
    await until(() => figures.b.model.asked > 0);
    if (figures.b.model.asked > 0) answer(figures.b.model, module);
  } else if (story === 'a kernel gone') {
    figures.b = figure(loader, 'b');
    views.b = outcome(figures.b.view());
    await until(() => figures.b.model.asked > 0);
    if (figures.b.model.asked > 0) answer(figures.b.model, module);
  } else {
    throw new Error(`no story ${story}`);
  }
  const settled = await Promise.race([
    Promise.all(Object.values(views)).then(() => true),
    new Promise((done) => setTimeout(() => done(false), 20_000)),
  ]);
  const drawn = {};
  for (const [id, view] of Object.entries(views)) {
    drawn[id] = settled ? await view : 'waiting';
  }
  const asked = Object.fromEntries(Object.entries(figures).map(([id, f]) => [id, f.model.asked]));
  console.log(JSON.stringify({ asked, drawn }));
  process.exit(0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
