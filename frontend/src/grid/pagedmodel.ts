/**
 * The grid's data model: the tiles of rows and columns the view asks the
 * kernel for as they come into view.
 */
import { DataModel, MutableDataModel } from '@lumino/datagrid';

import type { IField, IGridHost, IPageColumn, IPageMessage } from './model';

const PAGE_ROWS = 100;
/** Data columns in a block: the browser asks for the cells of one or more blocks. */
const BLOCK_FIELDS = 40;
/** The most tiles (PAGE_ROWS rows of one block) kept. */
const MAX_TILES = 120;
/** The most blocks asked for in one request (the kernel sends at most 200 fields a page). */
const MAX_ASKED_BLOCKS = 4;

/** The cells of PAGE_ROWS rows of one block of fields. */
interface ITile {
  columns: IPageColumn[];
  missing: Set<number>[];
  cut: Set<number>[];
}

/** The key of the tile of rows `page` and columns `block` (parsed back in `evict`). */
function tileKey(page: number, block: number): string {
  return `${page}:${block}`;
}

/**
 * The rows of the frame as the grid asks for them: tiles of PAGE_ROWS rows and
 * one block of fields, fetched from the kernel on demand, so neither the length
 * nor the width of the frame reaches the page. The index levels are block -1,
 * the data columns blocks of BLOCK_FIELDS from 0 on. What each field is (name,
 * kind, filter) comes with its first tile. Body columns are the data fields in
 * the user's column order; the row header holds the index levels.
 */
export class PagedModel extends MutableDataModel {
  constructor(private host: Pick<IGridHost, 'send'>) {
    super();
  }

  /** The fields described so far (field number -> description). */
  fields: (IField | undefined)[] = [];
  fieldCount = 0;
  indexLevels = 0;
  /** Body column -> field number (the user may drag columns into another order). */
  order: number[] = [];
  rows = 0;
  version = -1;
  tiles = new Map<string, ITile>();
  pending = new Set<string>();
  /** Tiles to ask for once the paint that wants them is over: row page -> blocks. */
  private wanted = new Map<number, Set<number>>();
  private asking = false;

  reset(
    fieldCount: number,
    indexLevels: number,
    rows: number,
    version: number,
    sameColumns: boolean
  ): void {
    const keep =
      sameColumns &&
      fieldCount === this.fieldCount &&
      indexLevels === this.indexLevels;
    if (!keep) {
      this.fields = [];
      this.order = Array.from(
        { length: Math.max(0, fieldCount - indexLevels) },
        (_v, i) => i + indexLevels
      );
    }
    this.fieldCount = fieldCount;
    this.indexLevels = indexLevels;
    this.rows = rows;
    this.version = version;
    this.dropTiles();
    this.emitChanged({ type: 'model-reset' });
  }

  /**
   * Asks the kernel again for the tiles asked for and not received (their
   * answers may be lost: the server drops messages beyond its rate limits).
   */
  askAgain(): void {
    for (const key of this.pending) {
      const [page, block] = key.split(':').map(Number);
      let blocks = this.wanted.get(page);
      if (!blocks) {
        blocks = new Set<number>();
        this.wanted.set(page, blocks);
      }
      blocks.add(block);
    }
    if (this.wanted.size > 0 && !this.asking) {
      this.asking = true;
      Promise.resolve().then(() => this.ask());
    }
  }

  /** Forgets every tile (the rows shown ask for theirs again). */
  dropTiles(): void {
    this.tiles.clear();
    this.pending.clear();
    this.wanted.clear();
  }

  rowCount(region: DataModel.RowRegion): number {
    return region === 'body' ? this.rows : 1;
  }

  columnCount(region: DataModel.ColumnRegion): number {
    return region === 'body' ? this.order.length : this.indexLevels;
  }

  field(region: DataModel.CellRegion, column: number): number {
    return region === 'body' || region === 'column-header'
      ? this.order[column]
      : column;
  }

  /** The block of a field: -1 for the index levels. */
  block(field: number): number {
    return field < this.indexLevels
      ? -1
      : Math.floor((field - this.indexLevels) / BLOCK_FIELDS);
  }

  /** The fields [first, last) of a block. */
  blockFields(block: number): [number, number] {
    if (block < 0) {
      return [0, this.indexLevels];
    }
    const first = this.indexLevels + block * BLOCK_FIELDS;
    return [first, Math.min(first + BLOCK_FIELDS, this.fieldCount)];
  }

  /** The cells of `field` in the tile holding `row`, or null (asking the kernel for them). */
  cells(
    row: number,
    field: number,
    ask = true
  ): { column: IPageColumn; tile: ITile; offset: number } | null {
    const block = this.block(field);
    const tile = this.tile(
      Math.floor(row / PAGE_ROWS),
      block,
      ask && row < this.rows
    );
    if (!tile) {
      return null;
    }
    const offset = field - this.blockFields(block)[0];
    const column = tile.columns[offset];
    return column ? { column, tile, offset } : null;
  }

  data(region: DataModel.CellRegion, row: number, column: number): string {
    const field = this.field(region, column);
    if (region === 'column-header' || region === 'corner-header') {
      const info = this.fields[field];
      if (!info && this.rows === 0 && field < this.fieldCount) {
        // A field is described with its cells; without rows, by a tile of none.
        this.tile(0, this.block(field), true);
      }
      return info?.name ?? '';
    }
    const found = this.cells(row, field);
    return found?.column.texts[row % PAGE_ROWS] ?? '';
  }

  metadata(
    region: DataModel.CellRegion,
    row: number,
    column: number
  ): DataModel.Metadata {
    const field = this.field(region, column);
    if (region === 'column-header' || region === 'corner-header') {
      return { field };
    }
    const block = this.block(field);
    const tile = this.tiles.get(tileKey(Math.floor(row / PAGE_ROWS), block));
    const index = field - this.blockFields(block)[0];
    const offset = row % PAGE_ROWS;
    return {
      type: 'string',
      field,
      align: this.fields[field]?.align ?? 'left',
      missing: tile ? (tile.missing[index]?.has(offset) ?? false) : false,
      cut: tile ? (tile.cut[index]?.has(offset) ?? false) : false
    };
  }

  /** Whether the cells of `field` in the rows of `row` are here. */
  has(row: number, field: number): boolean {
    return this.tiles.has(
      tileKey(Math.floor(row / PAGE_ROWS), this.block(field))
    );
  }

  /** A tile, or null after asking the kernel for it (when `ask`). */
  tile(page: number, block: number, ask: boolean): ITile | null {
    const key = tileKey(page, block);
    const tile = this.tiles.get(key);
    if (tile) {
      return tile;
    }
    if (ask && !this.pending.has(key)) {
      this.pending.add(key);
      let blocks = this.wanted.get(page);
      if (!blocks) {
        blocks = new Set<number>();
        this.wanted.set(page, blocks);
      }
      blocks.add(block);
      if (!this.asking) {
        this.asking = true;
        // After the paint: the tiles it wants go in one request per row page and run of blocks.
        Promise.resolve().then(() => this.ask());
      }
    }
    return null;
  }

  private ask(): void {
    this.asking = false;
    for (const [page, blocks] of this.wanted) {
      const sorted = [...blocks].sort((a, b) => a - b);
      let first = 0;
      while (first < sorted.length) {
        let last = first;
        while (
          last + 1 < sorted.length &&
          sorted[last + 1] === sorted[last] + 1 &&
          last + 1 - first < MAX_ASKED_BLOCKS
        ) {
          last++;
        }
        const fields = [
          this.blockFields(sorted[first])[0],
          this.blockFields(sorted[last])[1]
        ];
        this.host.send({
          type: 'page',
          start: page * PAGE_ROWS,
          stop: (page + 1) * PAGE_ROWS,
          fields
        });
        first = last + 1;
      }
    }
    this.wanted.clear();
  }

  /**
   * Cells from the kernel, split into the tiles of their blocks; the fields they
   * describe are kept. Cells of an older version are dropped. Returns the fields
   * [first, last) received, or null.
   */
  receive(content: IPageMessage): [number, number] | null {
    if (content.version !== this.version) {
      return null;
    }
    const page = Math.floor(content.start / PAGE_ROWS);
    const first = content.first ?? 0;
    const columns = content.columns;
    const last = first + columns.length;
    let described = false;
    content.fields?.forEach((info, i) => {
      described = described || this.fields[first + i] === undefined;
      this.fields[first + i] = info;
    });
    for (
      let block = this.block(first);
      first < last && this.blockFields(block)[0] < last;
      block++
    ) {
      const [low, high] = this.blockFields(block);
      const part = columns.slice(
        Math.max(low, first) - first,
        Math.min(high, last) - first
      );
      this.tiles.set(tileKey(page, block), {
        columns: part,
        missing: part.map(c => new Set(c.missing)),
        cut: part.map(c => new Set(c.cut))
      });
      this.pending.delete(tileKey(page, block));
    }
    this.evict(page, this.block(first));
    if (described) {
      this.headersChanged();
    }
    const rows = content.stop - content.start;
    if (rows > 0) {
      if (last > this.indexLevels) {
        this.emitChanged({
          type: 'cells-changed',
          region: 'body',
          row: content.start,
          column: 0,
          rowSpan: rows,
          columnSpan: this.order.length
        });
      }
      if (first < this.indexLevels) {
        this.emitChanged({
          type: 'cells-changed',
          region: 'row-header',
          row: content.start,
          column: 0,
          rowSpan: rows,
          columnSpan: this.indexLevels
        });
      }
    }
    return [first, last];
  }

  /** Keeps at most MAX_TILES tiles: the farthest from the one just received go. */
  private evict(page: number, block: number): void {
    if (this.tiles.size <= MAX_TILES) {
      return;
    }
    const distance = (key: string) => {
      const [p, b] = key.split(':').map(Number);
      return Math.abs(p - page) * 1000 + Math.abs(b - block);
    };
    const far = [...this.tiles.keys()].sort(
      (a, b) => distance(b) - distance(a)
    );
    for (const key of far.slice(0, this.tiles.size - MAX_TILES)) {
      this.tiles.delete(key);
    }
  }

  /** One cell's text and flags, as the kernel sent them after an edit. */
  setCell(row: number, field: number, cell: IPageColumn): void {
    const found = this.cells(row, field, false);
    if (!found) {
      return;
    }
    const offset = row % PAGE_ROWS;
    found.column.texts[offset] = cell.texts[0];
    found.tile.missing[found.offset][cell.missing.length ? 'add' : 'delete'](
      offset
    );
    found.tile.cut[found.offset][cell.cut.length ? 'add' : 'delete'](offset);
    this.changedCell(row, field);
  }

  changedCell(row: number, field: number): void {
    const column = this.order.indexOf(field);
    if (column >= 0) {
      this.emitChanged({
        type: 'cells-changed',
        region: 'body',
        row,
        column,
        rowSpan: 1,
        columnSpan: 1
      });
    }
  }

  /** An edit typed into a body cell: shown at once, checked and stored by the kernel. */
  setData(
    region: DataModel.CellRegion,
    row: number,
    column: number,
    value: unknown
  ): boolean {
    if (region !== 'body') {
      return false;
    }
    const field = this.order[column];
    const text = value === null || value === undefined ? '' : String(value);
    const found = this.cells(row, field, false);
    if (found) {
      found.column.texts[row % PAGE_ROWS] = text;
      this.changedCell(row, field);
    }
    this.host.send({ type: 'edit', version: this.version, row, field, text });
    return true;
  }

  /** Redraws the column headers. */
  private headersChanged(): void {
    this.emitChanged({
      type: 'cells-changed',
      region: 'column-header',
      row: 0,
      column: 0,
      rowSpan: 1,
      columnSpan: this.order.length
    });
  }

  /** Redraws the headers and the body (the rows shown ask for their tiles again). */
  repaint(): void {
    this.headersChanged();
    this.emitChanged({
      type: 'cells-changed',
      region: 'body',
      row: 0,
      column: 0,
      rowSpan: this.rows,
      columnSpan: this.order.length
    });
  }

  move(from: number, to: number): void {
    if (from === to) {
      return;
    }
    const [field] = this.order.splice(from, 1);
    this.order.splice(to, 0, field);
    this.emitChanged({
      type: 'columns-moved',
      region: 'body',
      index: from,
      span: 1,
      destination: to
    });
  }
}
