// Prints, as JSON, the names the widget module "zandoro" exports and what
// defaults() of each of its model classes returns:
//   {"exports": ["ButtonModel", "ButtonView", ...],
//    "defaults": {"<model export name>": {<trait>: <default>, ...}, ...}}
//
//   node frontend_defaults.js <typescript.js> <frontend folder>
//
// The sources under <frontend folder>/src run in Node (frontend_sources.js), starting
// from src/widgets.ts, the module's exports. Every name imported from a package is a
// class whose defaults() is {}, so a model's defaults() returns exactly what our own
// sources add to its base class's.
'use strict';

const path = require('path');

const [typescriptPath, frontend] = process.argv.slice(2);
if (!typescriptPath || !frontend) {
  console.error('usage: node frontend_defaults.js <typescript.js> <frontend folder>');
  process.exit(2);
}
const { load } = require('./frontend_sources.js')(typescriptPath);
const sources = path.resolve(frontend, 'src');

const exported = load(path.join(sources, 'widgets.ts'));
const defaults = {};
for (const [name, value] of Object.entries(exported)) {
  if (!name.endsWith('Model') || typeof value !== 'function') continue;
  const method = value.prototype.defaults;
  if (typeof method !== 'function') {
    throw new Error(`${name} has no defaults()`);
  }
  defaults[name] = method.call(Object.create(value.prototype));
}
// A default of undefined would vanish from JSON: name it instead.
process.stdout.write(
  JSON.stringify({ exports: Object.keys(exported), defaults }, (_key, value) =>
    value === undefined ? '<undefined>' : value,
  ),
);
