// Plays what a notebook page sees of the live code export against the front end's
// src/liveexport.ts, in Node: for each story, a list of actions on a notebook of its
// own, prints the notebook's cells after each action:
//
//   node live_export.js <typescript.js> <frontend folder> < {"<story>": [actions], ...}
//
// The notebook is a stand-in with the members of the shared notebook model the
// export uses (cells with an id, a type, a text and metadata; insertCell, which
// keeps an id it is given and makes one otherwise, as JupyterLab does). Actions, one
// JSON object each:
//   {"cells": [{"id", "source", "metadata"?, "cell_type"?}, ...]}  the notebook's cells (a mark's
//                                                               "source_hash": true stands for the
//                                                               fingerprint of the cell's text)
//   {"export": {"cell": <id or index of the window's cell>, "output": <index>|null,
//               "id": <export id>, "code": <code_export>, "has_steps"?: <bool>,
//               "marker"?: <the marker line the kernel sent>}}  a window's export message
//   {"type": {"index": <index>, "text": <text>}}                the user types at a cell's end
//   {"insert": {"at": <index>, "id": <id>, "source": <text>}}    the user inserts a plain cell
//   {"copy": {"index": <index>, "at": <index>, "id": <new id>}}  copy and paste, or duplicate
//   {"move": {"index": <index>, "at": <index>}}                  cut and paste (the id stays)
//   {"set": {"index": <index>, "text": <text>}}                  the user rewrites a cell's text
// Printed: {"<story>": [[{"id", "source", "zandoro": <mark or null>}, ...] after each action]}.
'use strict';

const fs = require('fs');
const path = require('path');

const [typescriptPath, frontend] = process.argv.slice(2);
const { load } = require('./frontend_sources.js')(typescriptPath);
const live = load(path.join(frontend, 'src', 'liveexport.ts'));

const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

class Cell {
  constructor({ id, cell_type = 'code', source = '', metadata = {} }) {
    this.id = id;
    this.cell_type = cell_type;
    this.source = source;
    this.metadata = copy(metadata);
  }
  getSource() {
    return this.source;
  }
  setSource(source) {
    this.source = source;
  }
  getMetadata(key) {
    return copy(key === undefined ? this.metadata : this.metadata[key]);
  }
  setMetadata(key, value) {
    this.metadata[key] = copy(value);
  }
  deleteMetadata(key) {
    delete this.metadata[key];
  }
}

let made = 0;

/** The notebook's cells after each of `actions`. */
function play(actions) {
  const shared = {
    cells: [],
    insertCell(index, cell) {
      made += 1;
      this.cells.splice(index, 0, new Cell({ ...cell, id: cell.id ?? `made-${made}` }));
    },
  };
  const panel = { node: null, content: { widgets: [], model: { sharedModel: shared } } };
  const find = (key) => {
    const cell = typeof key === 'number' ? shared.cells[key] : shared.cells.find((candidate) => candidate.id === key);
    if (!cell) throw new Error(`no cell ${key}`);
    return cell;
  };
  const snapshots = [];
  for (const action of actions) {
    const [[kind, what]] = Object.entries(action);
    if (kind === 'cells') {
      shared.cells = what.map((cell) => new Cell(cell));
      for (const cell of shared.cells) {
        // A mark as an earlier page wrote it, with the fingerprint of the text it wrote.
        if (cell.metadata.zandoro?.source_hash === true) cell.metadata.zandoro.source_hash = live.sourceHash(cell.source);
      }
    } else if (kind === 'export') {
      const message = {
        type: live.LIVE_CODE_EXPORT,
        code_export: what.code,
        initial_user_code: null,
        cell_marker: what.marker ?? `# zandoro export ${what.id} of the window above: each run starts again`,
      };
      if (what.has_steps !== undefined) message.has_steps = what.has_steps;
      live.writeExport({ panel, cell: find(what.cell), output: what.output ?? undefined }, message);
    } else if (kind === 'type') {
      const cell = find(what.index);
      cell.setSource(cell.getSource() + what.text);
    } else if (kind === 'insert') {
      shared.cells.splice(what.at, 0, new Cell({ id: what.id, source: what.source }));
    } else if (kind === 'copy') {
      shared.cells.splice(what.at, 0, new Cell({ ...find(what.index), id: what.id }));
    } else if (kind === 'set') {
      find(what.index).setSource(what.text);
    } else if (kind === 'move') {
      const [cell] = shared.cells.splice(what.index, 1);
      shared.cells.splice(what.at, 0, cell);
    } else {
      throw new Error(`unknown action ${kind}`);
    }
    snapshots.push(
      shared.cells.map((cell) => ({ id: cell.id, source: cell.source, zandoro: cell.getMetadata('zandoro') ?? null })),
    );
  }
  return snapshots;
}

const stories = JSON.parse(fs.readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(Object.fromEntries(Object.entries(stories).map(([name, actions]) => [name, play(actions)]))));
