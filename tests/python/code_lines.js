// Applies the Code panel's changes as the browser does (frontend/src/codetext.ts:
// nextLines reads a message of the kernel and applies its edits to the lines of
// the revision the page holds) and prints, as JSON, what each case ends with:
//   [{"lines": [...], "revision": n} | "ask" | null, ...]
// ("ask": the page asks the kernel for the whole state; null: no change of the lines).
// A case of the history panel (frontend/src/historylist.ts: nextRows, for the page's
// count of rows of its revision) ends with the change it applies, "ask" or null.
//
//   ZDO_CODE_LINES_CASES=<file> node code_lines.js <typescript.js> <frontend folder>
//
// The file holds [{"lines": [...], "revision": n, "message": {...}}, ...], a case of
// the history panel {"rows": <count>, "revision": n, "message": {...}}.
'use strict';

const fs = require('fs');
const path = require('path');

const [typescriptPath, frontend] = process.argv.slice(2);
const casesFile = process.env.ZDO_CODE_LINES_CASES;
if (!typescriptPath || !frontend || !casesFile) {
  console.error('usage: ZDO_CODE_LINES_CASES=<file> node code_lines.js <typescript.js> <frontend folder>');
  process.exit(2);
}
const { load } = require('./frontend_sources.js')(typescriptPath);
const { nextLines } = load(path.resolve(frontend, 'src', 'codetext.ts'));
const { nextRows } = load(path.resolve(frontend, 'src', 'historylist.ts'));

const cases = JSON.parse(fs.readFileSync(casesFile, 'utf8'));
const results = cases.map(({ lines, rows, revision, message }) =>
  rows === undefined ? nextLines(lines, revision, message) : nextRows(rows, revision, message),
);
process.stdout.write(JSON.stringify(results));
