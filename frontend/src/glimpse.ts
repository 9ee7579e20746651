/**
 * "ZdoGlimpseRowModel"/"ZdoGlimpseRowView" and
 * "ZdoGlimpseHeaderModel"/"ZdoGlimpseHeaderView" of the module "zandoro"
 * (kernel side: GlimpseRow and GlimpseHeader of zandoro.widgets.glimpse).
 *
 * The column glimpse is a table drawn one line per widget: the header's
 * titles above one row per column. Each line is a CSS grid with the same
 * column template (style/small-widgets.css), so the lines of separate widgets
 * line up as one table:
 *
 *   Column | Data type | Unique values (count, percent) | Missing values (count, percent)
 *
 * The row draws the texts the kernel formatted, unchanged. While `loading` is
 * true its figures are provisional (computed on a sample of `sample_size`
 * rows): the row then carries "zandoro-glimpse-loading" and says so in its
 * tooltip. A click on a row sends {"type": "on_click"} (after the page's
 * held-back updates, sendafterupdates.ts).
 */
import * as controls from '@jupyter-widgets/controls';

import { watched } from './kernelwatch';
import { sendAfterUpdates } from './sendafterupdates';
import { moduleDefaults } from './version';

/** The row's text traits, in the order of the table's columns. */
const ROW_FIELDS = [
  'name',
  'dtype',
  'unique_count',
  'unique_percent',
  'missings_count',
  'missings_percent'
] as const;

const FIGURES = new Set<string>([
  'unique_count',
  'unique_percent',
  'missings_count',
  'missings_percent'
]);

export class ZdoGlimpseRowModel extends watched(controls.BoxModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoGlimpseRowModel', 'ZdoGlimpseRowView'),
      name: '',
      dtype: '',
      unique_count: '',
      unique_percent: '',
      missings_count: '',
      missings_percent: '',
      loading: false,
      sample_size: ''
    };
  }
}

export class ZdoGlimpseRowView extends controls.BoxView {
  render(): void {
    super.render();
    this.cells = ROW_FIELDS.map(field => {
      const cell = document.createElement('span');
      cell.classList.add(
        'zandoro-glimpse-cell',
        `zandoro-glimpse-${field.replace('_', '-')}`
      );
      if (FIGURES.has(field)) {
        cell.classList.add('zandoro-glimpse-figure');
      }
      return cell;
    });
    this.el.prepend(...this.cells);
    this.el.addEventListener('click', () =>
      sendAfterUpdates(this, { type: 'on_click' })
    );
    this.listenTo(
      this.model,
      [...ROW_FIELDS, 'loading', 'sample_size']
        .map(f => `change:${f}`)
        .join(' '),
      this.drawRow
    );
    this.drawRow();
  }

  private drawRow(): void {
    ROW_FIELDS.forEach((field, i) => {
      const text = String(this.model.get(field) ?? '');
      this.cells[i].textContent = text;
      // the name and the type may be cut off: the full text is the cell's tooltip
      if (field === 'name' || field === 'dtype') {
        this.cells[i].setAttribute('title', text);
      }
    });
    const loading = !!this.model.get('loading');
    this.el.classList.toggle('zandoro-glimpse-loading', loading);
    if (loading) {
      const size = String(this.model.get('sample_size') ?? '');
      this.el.setAttribute(
        'title',
        `Provisional figures, computed on a sample of ${size} rows; the exact figures follow.`
      );
    } else {
      this.el.removeAttribute('title');
    }
  }

  private cells: HTMLSpanElement[];
}

export class ZdoGlimpseHeaderModel extends watched(controls.BoxModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoGlimpseHeaderModel', 'ZdoGlimpseHeaderView')
    };
  }
}

/** The titles of the glimpse table; each figure title spans its count and percent columns. */
const HEADER_TITLES: ReadonlyArray<[string, string]> = [
  ['Column', 'zandoro-glimpse-name'],
  ['Data type', 'zandoro-glimpse-dtype'],
  ['Unique values', 'zandoro-glimpse-unique'],
  ['Missing values', 'zandoro-glimpse-missings']
];

export class ZdoGlimpseHeaderView extends controls.BoxView {
  render(): void {
    super.render();
    const titles = HEADER_TITLES.map(([text, cls]) => {
      const cell = document.createElement('span');
      cell.classList.add('zandoro-glimpse-cell', cls);
      cell.textContent = text;
      return cell;
    });
    this.el.prepend(...titles);
  }
}
