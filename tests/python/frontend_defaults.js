// Prints, as JSON, the names the widget module "zandoro" exports and what
// defaults() of each of its model classes returns:
//   {"exports": ["ButtonModel", "ButtonView", ...],
//    "defaults": {"<model export name>": {<trait>: <default>, ...}, ...}}
//
//   node frontend_defaults.js <typescript.js> <frontend folder>
//
// The sources under <frontend folder>/src are compiled one by one to CommonJS
// with the given TypeScript (transpiling only: the type checks are the build's)
// and evaluated in this process, starting from src/widgets.ts, the module's
// exports. Packages (@jupyter-widgets/*, @lumino/*, tom-select, ...) are not
// loaded: every name imported from one is a class whose defaults() is {}, so a
// model's defaults() returns exactly what our own sources add to its base
// class's. Style sheets load as nothing; JSON files (package.json) as their data,
// and the JSON file the build writes (plotly-widget.json) as a build without plotly does.
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [typescriptPath, frontend] = process.argv.slice(2);
if (!typescriptPath || !frontend) {
  console.error('usage: node frontend_defaults.js <typescript.js> <frontend folder>');
  process.exit(2);
}
const ts = require(path.resolve(typescriptPath));
const sources = path.resolve(frontend, 'src');

/** A stand-in for a package: any name it is asked for is a class of its own. */
function packageStub(name) {
  const classes = new Map();
  return new Proxy(
    {},
    {
      get(_target, key) {
        if (key === '__esModule') return true;
        if (typeof key !== 'string') return undefined;
        if (!classes.has(key)) {
          classes.set(key, {
            [key]: class {
              defaults() {
                return {};
              }
            },
          }[key]);
        }
        return classes.get(key);
      },
      has: () => true,
    },
  );
}

const loaded = new Map();
const stubs = new Map();

// Files the package build writes next to package.json, which a source tree lacks:
// each loads as a build without plotly writes it.
const BUILD_WRITTEN = { 'plotly-widget.json': { file: null } };

function resolveLocal(request, fromDir) {
  const base = path.resolve(fromDir, request);
  if (!fs.existsSync(base) && Object.hasOwn(BUILD_WRITTEN, path.basename(base))) return base;
  for (const candidate of [base, `${base}.ts`, path.join(base, 'index.ts')]) {
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  throw new Error(`cannot resolve '${request}' from ${fromDir}`);
}

function load(file) {
  if (loaded.has(file)) return loaded.get(file).exports;
  const module = { exports: {} };
  loaded.set(file, module);
  if (file.endsWith('.json') && !fs.existsSync(file)) {
    module.exports = BUILD_WRITTEN[path.basename(file)];
  } else if (file.endsWith('.json')) {
    module.exports = JSON.parse(fs.readFileSync(file, 'utf8'));
  } else if (file.endsWith('.ts')) {
    const output = ts.transpileModule(fs.readFileSync(file, 'utf8'), {
      fileName: file,
      reportDiagnostics: false,
      compilerOptions: {
        module: ts.ModuleKind.CommonJS,
        target: ts.ScriptTarget.ES2020,
        esModuleInterop: true,
      },
    }).outputText;
    const run = vm.compileFunction(output, ['exports', 'require', 'module', '__filename', '__dirname'], {
      filename: file,
    });
    run(module.exports, makeRequire(path.dirname(file)), module, file, path.dirname(file));
  }
  // anything else (style sheets) loads as an empty module
  return module.exports;
}

function makeRequire(fromDir) {
  return (request) => {
    if (request.startsWith('.') || path.isAbsolute(request)) {
      return load(resolveLocal(request, fromDir));
    }
    if (!stubs.has(request)) stubs.set(request, packageStub(request));
    return stubs.get(request);
  };
}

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
