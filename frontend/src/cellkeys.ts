/**
 * The keys the kernel gives a notebook cell and its text (zandoro.setup.exportcell),
 * made here the same way: the first line of an export cell names cells by them.
 *
 * A key is the BLAKE2s digest (5 bytes, in hexadecimal) of the cell's id, or of
 * "text\n" and the cell's text without the blank space around it, as Python's
 * str.strip() has it; the text is encoded in UTF-8, a lone surrogate as its own
 * code point (Python's "surrogatepass", as the kernel hashes what it was sent).
 */

// Python's str.isspace(): what str.strip() takes off both ends.
const BLANK =
  '[\\t\\n\\x0b\\x0c\\r\\x1c-\\x1f \\x85\\xa0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const AROUND = new RegExp(`^${BLANK}+|${BLANK}+$`, 'g');

/** `text` without the blank space around it, as Python's `str.strip()`. */
export function pyStrip(text: string): string {
  return text.replace(AROUND, '');
}

/** The UTF-8 bytes of `text`, a lone surrogate written as its own code point. */
export function utf8(text: string): Uint8Array {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    let code = text.charCodeAt(i);
    if (code >= 0xd800 && code < 0xdc00 && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low < 0xe000) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        i++;
      }
    }
    if (code < 0x80) {
      bytes.push(code);
    } else if (code < 0x800) {
      bytes.push(0xc0 | (code >> 6), 0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      bytes.push(
        0xe0 | (code >> 12),
        0x80 | ((code >> 6) & 0x3f),
        0x80 | (code & 0x3f)
      );
    } else {
      bytes.push(
        0xf0 | (code >> 18),
        0x80 | ((code >> 12) & 0x3f),
        0x80 | ((code >> 6) & 0x3f),
        0x80 | (code & 0x3f)
      );
    }
  }
  return Uint8Array.from(bytes);
}

// BLAKE2s (RFC 7693): its initial values (those of SHA-256) and message schedule.
const IV = Uint32Array.from([
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c,
  0x1f83d9ab, 0x5be0cd19
]);
const SIGMA = [
  [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
  [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
  [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4],
  [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
  [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13],
  [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
  [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11],
  [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
  [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5],
  [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0]
];

/** The BLAKE2s digest of `data` (`size` bytes, no key), in hexadecimal. */
export function blake2sHex(data: Uint8Array, size: number): string {
  const h = IV.slice();
  h[0] ^= 0x01010000 ^ size;
  const v = new Uint32Array(16);
  const m = new Uint32Array(16);
  const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));
  const mix = (
    a: number,
    b: number,
    c: number,
    d: number,
    x: number,
    y: number
  ) => {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
  };
  const blocks = Math.max(1, Math.ceil(data.length / 64));
  for (let block = 0; block < blocks; block++) {
    const offset = block * 64;
    for (let i = 0; i < 16; i++) {
      let word = 0;
      for (let j = 3; j >= 0; j--) {
        const at = offset + 4 * i + j;
        word = (word << 8) | (at < data.length ? data[at] : 0);
      }
      m[i] = word;
    }
    const last = block === blocks - 1;
    const counted = last ? data.length : offset + 64;
    v.set(h, 0);
    v.set(IV, 8);
    v[12] ^= counted;
    v[13] ^= Math.floor(counted / 0x100000000);
    if (last) {
      v[14] ^= 0xffffffff;
    }
    for (const s of SIGMA) {
      mix(0, 4, 8, 12, m[s[0]], m[s[1]]);
      mix(1, 5, 9, 13, m[s[2]], m[s[3]]);
      mix(2, 6, 10, 14, m[s[4]], m[s[5]]);
      mix(3, 7, 11, 15, m[s[6]], m[s[7]]);
      mix(0, 5, 10, 15, m[s[8]], m[s[9]]);
      mix(1, 6, 11, 12, m[s[10]], m[s[11]]);
      mix(2, 7, 8, 13, m[s[12]], m[s[13]]);
      mix(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (let i = 0; i < 8; i++) {
      h[i] ^= v[i] ^ v[i + 8];
    }
  }
  let hex = '';
  for (let i = 0; i < size; i++) {
    hex += ((h[i >> 2] >>> (8 * (i & 3))) & 0xff).toString(16).padStart(2, '0');
  }
  return hex;
}

const keyOfId = new Map<string, string>();

/** The kernel's key of a cell id. */
export function cellKey(id: string): string {
  let key = keyOfId.get(id);
  if (key === undefined) {
    if (keyOfId.size >= 100000) {
      keyOfId.clear();
    }
    key = blake2sHex(utf8(id), 5);
    keyOfId.set(id, key);
  }
  return key;
}

/** The kernel's key of a cell's text. */
export function textKey(source: string): string {
  return blake2sHex(utf8(`text\n${pyStrip(source)}`), 5);
}

// ------------------------------------------------------------------ the page's records in an export cell

/** The part of a notebook cell used here. */
export interface ICodeCellLike {
  readonly id?: string;
  cell_type: string;
  getSource(): string;
}

/**
 * A display's origin in an export cell's first line, as the kernel writes it
 * ("[d:<cell>/<place>~<text>]": the keys of the cell that showed the window's
 * frame and of its text, and which of its displays it was) and the page adds
 * to it ("#<p>/<m>": that cell is the p-th of the m cells with its text above
 * the export cell, p = 0 when it has other text now; "^<n>:<digest>": the
 * check of that place, see `placeCheck`), with where it stands. Earlier
 * versions wrote the place without its check, or with a check of fewer cells
 * (">k:<digest>", ">k"): it is read, and not taken.
 */
export interface IDisplayOrigin {
  cell: string;
  place: string;
  text: string;
  among?: number;
  above?: number;
  check?: string;
  start: number;
  end: number;
}

const DISPLAY_ORIGIN =
  /\[d:([0-9a-f]{6,32})\/([1-9]\d*)~([0-9a-f]{6,32})(?:#(\d{1,6})\/(\d{1,6}))?(?:>\d{1,6}(?::[0-9a-f]{10})?|\^(\d{1,6}):([0-9a-f]{10}))?\]/;

/** The display origin that the export cell's first line `line` names, if any. */
export function displayOrigin(line: string): IDisplayOrigin | undefined {
  const found = DISPLAY_ORIGIN.exec(line);
  if (!found) {
    return undefined;
  }
  return {
    cell: found[1],
    place: found[2],
    text: found[3],
    among: found[4] === undefined ? undefined : Number(found[4]),
    above: found[5] === undefined ? undefined : Number(found[5]),
    check:
      found[6] === undefined ? undefined : `${Number(found[6])}:${found[7]}`,
    start: found.index,
    end: found.index + found[0].length
  };
}

const keyOfText = new WeakMap<object, [string, string]>();

/** The key of a cell's text, made again only when the text changed. */
function cellTextKey(cell: ICodeCellLike): string {
  const source = cell.getSource();
  const known = keyOfText.get(cell);
  if (known && known[0] === source) {
    return known[1];
  }
  const key = textKey(source);
  keyOfText.set(cell, [source, key]);
  return key;
}

// The first line of an export cell, as the check of a place tells it (as the kernel does).
const MARKED = /^#[ \t]*zandoro export [0-9a-f]{6,32}(?:[/ ]|$)/;

/** Whether the cell text `source` starts with an export cell's first line. */
export function isMarked(source: string): boolean {
  return MARKED.test(pyStrip(source.replace(/^[\r\n]+/, '').split('\n')[0]));
}

const BLANK_TEXT = textKey('');

/** What an export cell counts as in the check of a place: its kind alone. */
const EXPORT_KIND = 'export cell';

/**
 * What `cell` counts as in the check of a place: the key of its text; for an
 * export cell its kind alone (its window rewrites its text, and what it leaves
 * under the name changes what the cells below show); undefined for a cell no
 * client runs (a blank one, or no code cell).
 */
function kindOf(cell: ICodeCellLike): string | undefined {
  if (cell.cell_type !== 'code') {
    return undefined;
  }
  const key = cellTextKey(cell);
  if (key === BLANK_TEXT) {
    return undefined;
  }
  return isMarked(cell.getSource()) ? EXPORT_KIND : key;
}

/**
 * The check of the place of a cell among the cells with its text at the
 * indexes `same` (in order, above the export cell), `<n>:<digest>`: of the n
 * cells that count from the notebook's top down to the last of them, the
 * digest of what each is (`kindOf`); export cells above every other cell do
 * not count (in a run from the top on a live kernel, the cells that ran after
 * the export cell's previous run stand there). These decide which cell with
 * the text is the p-th, and what it shows: a cell with the text that stands
 * p-th now after being q-th, or one put in the place of a deleted one,
 * changes them; so does any cell above it changed since (the loading of the
 * data changed looks the same as a cell deleted and another put there). The
 * cells below the last one decide nothing of it.
 */
export function placeCheck(
  cells: readonly ICodeCellLike[],
  same: readonly number[]
): string {
  const kinds: string[] = [];
  const last = same.length > 0 ? same[same.length - 1] : -1;
  for (let i = 0; i <= Math.min(last, cells.length - 1); i++) {
    const kind = kindOf(cells[i]);
    if (kind !== undefined && (kinds.length > 0 || kind !== EXPORT_KIND)) {
      kinds.push(kind);
    }
  }
  return `${kinds.length}:${blake2sHex(utf8(`place\n${kinds.join('\n')}`), 5)}`;
}

/** The indexes of the code cells before `index` whose text has the key `text`. */
export function sameTextAbove(
  cells: readonly ICodeCellLike[],
  index: number,
  text: string
): number[] {
  const found: number[] = [];
  for (let i = 0; i < Math.min(index, cells.length); i++) {
    if (cells[i].cell_type === 'code' && cellTextKey(cells[i]) === text) {
      found.push(i);
    }
  }
  return found;
}

const HEAD = /^(#\s*zandoro export [0-9a-f]{6,32})(?:\/([0-9a-f]{6,32}))?\b/;

/**
 * The first line `line` of the export cell that the page writes at `index` of
 * `cells`, as the page writes it: with the key of the cell's own id `cellId`
 * after the export id (by it the kernel finds the cell when the notebook runs
 * without ids, or with new ones), and, to a display's origin, the place of
 * the window's cell (at `windowIndex`) among the cells with its text above the
 * export cell, and its check.
 */
export function stampedFirstLine(
  line: string,
  cellId: string | undefined,
  cells: readonly ICodeCellLike[],
  index: number,
  windowIndex: number
): string {
  const head = HEAD.exec(line);
  if (!head) {
    return line;
  }
  let stamped =
    cellId === undefined
      ? line
      : `${head[1]}/${cellKey(cellId)}${line.slice(head[0].length)}`;
  const origin = displayOrigin(stamped);
  if (origin) {
    const same = sameTextAbove(cells, index, origin.text);
    const among = same.indexOf(windowIndex) + 1;
    const check = placeCheck(cells, same);
    stamped =
      stamped.slice(0, origin.start) +
      `[d:${origin.cell}/${origin.place}~${origin.text}#${among}/${same.length}^${check}]` +
      stamped.slice(origin.end);
  }
  return stamped;
}

/**
 * The cell that showed the frame of the export cell `cellId`, whose text is
 * `code`, as the page finds it now: the id of the cell that the origin names
 * by its key, wherever it stands in the notebook (one below the export cell
 * has not run when the export cell runs in a run from the top: the kernel
 * says so); when no cell has that id and the ids are new (no cell has the id
 * whose key the export cell's first line carries as its own: the file was
 * opened again with new ids), the id of the cell at the recorded place among
 * the cells with the origin's text above the export cell, while there are as
 * many as then and the cells from the top down to the last of them are the
 * ones the check describes; null when the page cannot tell (the cell was
 * deleted, or the cell records no check); undefined when the cell names no
 * display's origin (or is not in the notebook).
 */
export function pageOrigin(
  cells: readonly ICodeCellLike[],
  cellId: string,
  code: string
): string | null | undefined {
  const first = code
    .replace(/^[\r\n]+/, '')
    .split('\n')[0]
    .trim();
  const head = HEAD.exec(first);
  if (!head) {
    return undefined;
  }
  const origin = displayOrigin(first);
  const index = cells.findIndex(cell => cell.id === cellId);
  if (!origin || index < 0) {
    return undefined;
  }
  const keys = cells.map(cell =>
    cell.id === undefined ? undefined : cellKey(cell.id)
  );
  const named = keys.indexOf(origin.cell);
  if (named >= 0) {
    return cells[named].id;
  }
  if (head[2] !== undefined && keys.includes(head[2])) {
    return null; // the ids are those the page wrote the cell with: the cell was deleted
  }
  const { among, above, check } = origin;
  if (among === undefined || above === undefined || check === undefined) {
    return null;
  }
  const same = sameTextAbove(cells, index, origin.text);
  if (among < 1 || among > same.length || same.length !== above) {
    return null;
  }
  if (placeCheck(cells, same) !== check) {
    return null;
  }
  return cells[same[among - 1]].id ?? null;
}
