/**
 * "ZdoHistoryListModel"/"ZdoHistoryListView" of the module "zandoro" (kernel
 * side: HistoryList of zandoro.wrangler._history).
 *
 * The rows of the steps in the main window's history panel, one element per
 * step in one widget. `rows` holds every step's description (oldest first):
 * a view made from the model's state draws them all. The kernel sends a change
 * as {"type": "history_rows", "keep": k, "rows": [...]}: the first k rows stay
 * (in the model and on the page, untouched), the rows after them go and the
 * given ones follow. A step, an undo or an edited last step thus costs the
 * page one row, however long the history is.
 *
 * A description is the system's own markup (a step's name in bold, its column
 * names escaped by the kernel). It is read with the browser's parser into a
 * document that is never shown, and only its text and a few formatting
 * elements (without their attributes) are copied into the page.
 */
import type { ObjectHash } from 'backbone';

import {
  DOMWidgetModel,
  DOMWidgetView,
  type IBackboneModelOptions
} from '@jupyter-widgets/base';

import { watched } from './kernelwatch';
import { moduleDefaults } from './version';

export const ROWS_MESSAGE = 'history_rows';

/** The event a model triggers for a change the kernel sent: (keep, rows). */
const ROWS_CHANGED = 'history:rows';

/** Elements of a description that are copied into the page (without attributes). */
const FORMATTING = new Set([
  'B',
  'STRONG',
  'I',
  'EM',
  'CODE',
  'BR',
  'SPAN',
  'U',
  'SUB',
  'SUP',
  'SMALL'
]);

interface IRowsChange {
  keep: number;
  rows: string[];
}

/** The change a message of the kernel names, or null when it is no such change. */
export function rowsChange(content: unknown): IRowsChange | null {
  if (typeof content !== 'object' || content === null) {
    return null;
  }
  const message = content as Record<string, unknown>;
  const { keep, rows } = message;
  if (
    message.type !== ROWS_MESSAGE ||
    typeof keep !== 'number' ||
    !Number.isInteger(keep) ||
    keep < 0 ||
    !Array.isArray(rows) ||
    !rows.every(row => typeof row === 'string')
  ) {
    return null;
  }
  return { keep, rows: rows as string[] };
}

/** The nodes of `markup` to show: its text and its formatting elements. */
export function formatted(markup: string): Node[] {
  const parsed = new DOMParser().parseFromString(markup, 'text/html');
  return copied(parsed.body.childNodes);
}

function copied(nodes: NodeListOf<ChildNode>): Node[] {
  const result: Node[] = [];
  nodes.forEach(node => {
    if (node.nodeType === Node.TEXT_NODE) {
      result.push(document.createTextNode(node.textContent ?? ''));
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const inner = copied(node.childNodes);
      const tag = (node as Element).tagName;
      if (FORMATTING.has(tag)) {
        const element = document.createElement(tag.toLowerCase());
        element.append(...inner);
        result.push(element);
      } else {
        result.push(...inner);
      }
    }
  });
  return result;
}

export class ZdoHistoryListModel extends watched(DOMWidgetModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoHistoryListModel', 'ZdoHistoryListView'),
      rows: []
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    this.on('msg:custom', (content: unknown) => this.changeRows(content));
  }

  private changeRows(content: unknown): void {
    const change = rowsChange(content);
    if (change === null) {
      return;
    }
    // The kernel holds the list already: it is changed here in place, without
    // a change event that would draw every row again.
    const rows = this.get('rows') as string[];
    if (change.keep > rows.length) {
      return;
    }
    rows.splice(change.keep, rows.length - change.keep, ...change.rows);
    this.trigger(ROWS_CHANGED, change.keep, change.rows);
  }
}

export class ZdoHistoryListView extends DOMWidgetView {
  render(): void {
    this.el.classList.add('zandoro-history-list');
    this.drawAll();
    this.listenTo(this.model, 'change:rows', this.drawAll);
    this.listenTo(this.model, ROWS_CHANGED, this.drawChange);
  }

  private drawAll(): void {
    const rows = this.model.get('rows') as string[];
    this.el.replaceChildren(...rows.map(row => rowElement(row)));
  }

  private drawChange(keep: number, rows: string[]): void {
    const shown = this.el.children;
    if (shown.length < keep) {
      this.drawAll();
      return;
    }
    while (shown.length > keep) {
      shown[shown.length - 1].remove();
    }
    this.el.append(...rows.map(row => rowElement(row)));
    // The rows scroll on their own (style/wrangler.css): a change is at the end
    // (a step, an undo, an edited last step), which is brought into view.
    this.el.scrollTop = this.el.scrollHeight;
  }
}

function rowElement(description: string): HTMLElement {
  const row = document.createElement('div');
  row.classList.add('zandoro-history-row');
  row.append(...formatted(description));
  return row;
}
