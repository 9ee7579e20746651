/**
 * The box over the grid: a column's filter box under its header, or the box
 * under a text cell that shows its whole text. One is open at a time; a press
 * outside it closes it.
 */
import type { DataGrid } from '@lumino/datagrid';

import { HEADER_HEIGHT } from './look';
import type { FilterRule, IGridHost, IValuesMessage } from './model';
import { SELECTABLE_KINDS } from './model';
import type { PagedModel } from './pagedmodel';

const POPUP_WIDTH = 240;

/** A button of the grid's status line and boxes. */
export function keyButton(
  label: string,
  action: () => void
): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'zandoro-grid-status-key';
  button.textContent = label;
  button.addEventListener('click', action);
  return button;
}

export class FilterBox {
  /**
   * `texts` holds the whole texts of cut cells that the kernel sent ("row:field"
   * -> text); `host` is the element over the grid the box is put into.
   */
  constructor(
    private owner: Pick<IGridHost, 'model' | 'send'>,
    private grid: DataGrid,
    private data: PagedModel,
    private host: HTMLElement,
    private texts: ReadonlyMap<string, string>
  ) {}

  private popup: HTMLDivElement | null = null;
  private popupField = -1;
  /**
   * Whether the user changed the open filter box since it opened or since
   * Apply or Clear: new rows (the answer to an earlier sort or filter of a
   * busy kernel) then keep the box open with what the user typed or ticked.
   */
  private popupEdited = false;
  /** "row:field" of the cell whose text the open text box shows, else ''. */
  private popupCell = '';
  private onSelectionChange: (() => void) | null = null;
  private onDocumentDown = (event: MouseEvent) => {
    if (this.popup && !this.popup.contains(event.target as Node)) {
      this.close();
    }
  };

  /** Whether the open filter box holds what the user typed or ticked and has not applied. */
  get edited(): boolean {
    return this.popupEdited;
  }

  /** Opens the filter box of body column `column` under its header (`hit`). */
  openFilter(column: number, hit: DataGrid.HitTestResult): void {
    this.close();
    const field = this.data.order[column];
    const info = this.data.fields[field];
    if (!info) {
      return;
    }
    const current =
      (this.owner.model.get('filters') || {})[String(field)] || null;
    const popup = document.createElement('div');
    popup.className = 'zandoro-grid-filter';
    popup.dataset.field = String(field);
    const title = document.createElement('div');
    title.className = 'zandoro-grid-filter-title';
    title.textContent =
      info.name === '' ? `Filter column ${field}` : `Filter ${info.name}`;
    popup.appendChild(title);
    const content = document.createElement('div');
    content.className = 'zandoro-grid-filter-content';
    popup.appendChild(content);
    let read: () => FilterRule | null;
    if (info.filter === 'text') {
      const input = this.filterInput('Contains', current?.text ?? '');
      content.appendChild(input);
      read = () =>
        input.value === '' ? null : { kind: 'text', text: input.value };
    } else if (info.filter === 'range') {
      const low = this.filterInput('From', current?.min ?? '');
      const high = this.filterInput('To', current?.max ?? '');
      content.append(low, high);
      read = () =>
        low.value.trim() === '' && high.value.trim() === ''
          ? null
          : { kind: 'range', min: low.value, max: high.value };
    } else {
      const list = document.createElement('div');
      list.className = 'zandoro-grid-filter-values';
      list.textContent = 'Loading\u2026';
      content.appendChild(list);
      this.owner.send({ type: 'values', field });
      read = () => {
        const boxes = Array.from(
          list.querySelectorAll<HTMLInputElement>('input[type=checkbox]')
        );
        const ids = boxes
          .filter(b => b.checked && b.dataset.id !== undefined)
          .map(b => Number(b.dataset.id));
        const missing = boxes.some(
          b => b.checked && b.dataset.missing !== undefined
        );
        return ids.length === 0 && !missing
          ? null
          : { kind: 'values', ids, missing };
      };
    }
    const error = document.createElement('div');
    error.className = 'zandoro-grid-filter-error';
    popup.appendChild(error);
    const keys = document.createElement('div');
    keys.className = 'zandoro-grid-filter-keys';
    // Applied or cleared, the box closes with the new rows it asked for.
    const apply = keyButton('Apply', () => {
      this.popupEdited = false;
      this.owner.send({ type: 'filter', field, rule: read() });
    });
    apply.classList.add('zandoro-grid-filter-apply');
    const clear = keyButton('Clear', () => {
      this.popupEdited = false;
      this.owner.send({ type: 'filter', field, rule: null });
    });
    popup.addEventListener('input', () => {
      this.popupEdited = true;
    });
    keys.append(apply, clear);
    popup.appendChild(keys);
    popup.addEventListener('keydown', event => {
      if (event.key === 'Enter') {
        event.preventDefault();
        apply.click();
      } else if (event.key === 'Escape') {
        this.close();
      }
    });
    // Under the header, right-aligned with the column when there is room.
    const right =
      this.grid.headerWidth +
      this.grid.columnOffset('body', column) -
      this.grid.scrollX +
      hit.width;
    const room = this.host.clientWidth - POPUP_WIDTH;
    popup.style.left = `${Math.max(0, Math.min(right - POPUP_WIDTH, room))}px`;
    popup.style.top = `${HEADER_HEIGHT}px`;
    this.host.appendChild(popup);
    this.popup = popup;
    this.popupField = field;
    document.addEventListener('mousedown', this.onDocumentDown, true);
    popup.querySelector<HTMLInputElement>('input')?.focus();
  }

  private filterInput(placeholder: string, value: string): HTMLInputElement {
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'zandoro-grid-filter-input';
    input.placeholder = placeholder;
    input.setAttribute('aria-label', placeholder);
    input.value = String(value);
    return input;
  }

  /** Lists the values the kernel sent for the open value-list filter. */
  fillValueList(content: IValuesMessage): void {
    if (
      !this.popup ||
      content.field !== this.popupField ||
      content.version !== this.data.version
    ) {
      return;
    }
    const list = this.popup.querySelector('.zandoro-grid-filter-values');
    if (!list) {
      return;
    }
    const current = (this.owner.model.get('filters') || {})[
      String(content.field)
    ];
    const picked = new Set<number>(
      current?.kind === 'values' ? current.ids : []
    );
    list.textContent = '';
    const entry = (
      text: string,
      count: number,
      missing: boolean,
      checked: boolean,
      id?: number
    ) => {
      const label = document.createElement('label');
      label.className =
        'zandoro-grid-filter-value' + (missing ? ' zandoro-grid-missing' : '');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = checked;
      if (id !== undefined) {
        box.dataset.id = String(id);
      }
      if (missing) {
        box.dataset.missing = '';
      }
      const name = document.createElement('span');
      name.textContent = text;
      const number = document.createElement('span');
      number.className = 'zandoro-grid-filter-count';
      number.textContent = count.toLocaleString('en-US');
      label.append(box, name, number);
      list.appendChild(label);
    };
    for (const value of content.values) {
      entry(value.text, value.count, false, picked.has(value.id), value.id);
    }
    if (content.missing_count > 0) {
      entry(
        '(missing)',
        content.missing_count,
        true,
        Boolean(current?.missing)
      );
    }
    if (content.truncated) {
      const more = document.createElement('div');
      more.className = 'zandoro-grid-filter-more';
      more.textContent = `Only the first ${content.values.length} values are listed.`;
      list.appendChild(more);
    }
  }

  /** Shows why a filter was refused in the open filter box; false when none is open. */
  showError(message: string): boolean {
    const error = this.popup?.querySelector('.zandoro-grid-filter-error');
    if (error) {
      error.textContent = message;
    }
    return Boolean(error);
  }

  /** The whole text of the cell "row:field" `key` arrived: the open cell box shows it. */
  cellText(key: string, text: string): void {
    if (this.popupCell === key) {
      const node = this.popup?.querySelector('.zandoro-grid-cell-text');
      if (node) {
        node.textContent = text;
      }
    }
  }

  /**
   * The whole text of a body cell in a box under it, where part of it can be
   * selected and sent to the kernel with "Suggestions". False when the cell
   * has no text to select (a missing value, a column that is not text).
   */
  openCellText(hit: DataGrid.HitTestResult): boolean {
    const meta = this.data.metadata('body', hit.row, hit.column);
    const field = meta.field as number;
    const info = this.data.fields[field];
    if (
      !info ||
      !SELECTABLE_KINDS.has(info.kind) ||
      meta.missing ||
      !this.data.has(hit.row, field)
    ) {
      return false;
    }
    this.close();
    const row = hit.row;
    const version = this.data.version;
    const key = `${row}:${field}`;
    const popup = document.createElement('div');
    popup.className = 'zandoro-grid-filter zandoro-grid-cell-popup';
    const title = document.createElement('div');
    title.className = 'zandoro-grid-filter-title';
    title.textContent = info.name;
    const text = document.createElement('div');
    text.className = 'zandoro-grid-cell-text';
    const known = this.texts.get(key);
    text.textContent =
      known ?? String(this.data.data('body', row, hit.column) ?? '');
    if (meta.cut && known === undefined) {
      this.owner.send({ type: 'cell_text', version, row, field });
    }
    const hint = document.createElement('div');
    hint.className = 'zandoro-grid-filter-more';
    hint.textContent = 'Select a part of the text for suggestions.';
    const keys = document.createElement('div');
    keys.className = 'zandoro-grid-filter-keys';
    const selected = (): string => {
      const selection = window.getSelection();
      if (!selection || selection.rangeCount === 0) {
        return '';
      }
      const range = selection.getRangeAt(0);
      return text.contains(range.startContainer) &&
        text.contains(range.endContainer)
        ? range.toString()
        : '';
    };
    const suggest = keyButton('Suggestions', () => {
      const part = selected();
      if (part) {
        this.owner.send({
          type: 'text_selected',
          version,
          row,
          field,
          text: part
        });
        this.close();
      }
    });
    suggest.classList.add('zandoro-grid-filter-apply');
    suggest.disabled = true;
    // Pressing the button must not take the selection away before its click.
    suggest.addEventListener('mousedown', event => event.preventDefault());
    const close = keyButton('Close', () => this.close());
    keys.append(suggest, close);
    popup.append(title, text, hint, keys);
    popup.addEventListener('keydown', event => {
      if (event.key === 'Escape') {
        this.close();
      }
    });
    this.onSelectionChange = () => {
      suggest.disabled = selected() === '';
    };
    document.addEventListener('selectionchange', this.onSelectionChange);
    // Under the cell, inside the grid's width; above it when there is no room below.
    const left =
      this.grid.headerWidth +
      this.grid.columnOffset('body', hit.column) -
      this.grid.scrollX;
    popup.style.left = `${Math.max(0, Math.min(left, this.host.clientWidth - POPUP_WIDTH))}px`;
    const top =
      HEADER_HEIGHT + this.grid.rowOffset('body', row) - this.grid.scrollY;
    popup.style.top = `${top + hit.height}px`;
    this.host.appendChild(popup);
    if (
      top + hit.height + popup.offsetHeight > this.host.clientHeight &&
      top - popup.offsetHeight >= 0
    ) {
      popup.style.top = `${top - popup.offsetHeight}px`;
    }
    this.popup = popup;
    this.popupCell = key;
    document.addEventListener('mousedown', this.onDocumentDown, true);
    return true;
  }

  /** Closes the box open (the filter box or a cell's text), if any. */
  close(): void {
    document.removeEventListener('mousedown', this.onDocumentDown, true);
    if (this.onSelectionChange) {
      document.removeEventListener('selectionchange', this.onSelectionChange);
      this.onSelectionChange = null;
    }
    this.popup?.remove();
    this.popup = null;
    this.popupField = -1;
    this.popupCell = '';
    this.popupEdited = false;
  }
}
