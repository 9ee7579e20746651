// Applies the Code panel's changes as the browser does (frontend/src/codetext.ts:
// linesChange reads a message of the kernel, editedLines applies its edits) and
// prints, as JSON, the lines each case ends with (null: the message was refused):
//   [<lines> | null, ...]
//
//   ZDO_CODE_LINES_CASES=<file> node code_lines.js <typescript.js> <frontend folder>
//
// The file holds [{"lines": [...], "message": {...}}, ...].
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
const { linesChange, editedLines } = load(path.resolve(frontend, 'src', 'codetext.ts'));

const cases = JSON.parse(fs.readFileSync(casesFile, 'utf8'));
const results = cases.map(({ lines, message }) => {
  const edits = linesChange(message);
  return edits === null ? null : editedLines(lines, edits);
});
process.stdout.write(JSON.stringify(results));
