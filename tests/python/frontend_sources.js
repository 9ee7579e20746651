// Runs the front end's TypeScript sources in Node, for the tests that read them:
//
//   const { load } = require('./frontend_sources.js')(<typescript.js>);
//   const exports = load('<frontend folder>/src/widgets.ts');
//
// Each source is compiled to CommonJS with the given TypeScript (transpiling only:
// the type checks are the build's) and evaluated in this process; its relative
// imports load the same way. Packages (@jupyter-widgets/*, @lumino/*, tom-select,
// ...) are not loaded: every name imported from one is a class of its own whose
// defaults() is {}. Style sheets load as nothing; JSON files (package.json) as
// their data, and the JSON file the build writes (plotly-widget.json) as a build
// without plotly does.
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');

module.exports = function frontendSources(typescriptPath) {
  const ts = require(path.resolve(typescriptPath));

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

  return { load: (file) => load(path.resolve(file)) };
};
