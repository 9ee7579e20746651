/**
 * "ZdoHistoryListModel"/"ZdoHistoryListView" of the module "zandoro" (kernel
 * side: HistoryList of zandoro.wrangler._history).
 *
 * The rows of the steps in the main window's history panel, one element per
 * step in one widget. `rows` holds every step's description (oldest first):
 * a view made from the model's state draws them all. The kernel sends a change
 * as {"type": "history_rows", "revision": n, "keep": k, "rows": [...]}: the
 * first k rows stay (in the model and on the page, untouched), the rows after
 * them go and the given ones follow. A step, an undo or an edited last step
 * thus costs the page one row, however long the history is.
 *
 * `revision` counts the changes the kernel made: a change applies to the rows
 * of the revision before its own, and one the page cannot apply (it missed
 * one before it, it keeps more rows than the page has, or the message is
 * malformed) makes the page ask the kernel for the whole state (the
 * revisioned list of revisioned.ts).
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
import { followChanges, isIndex, nextChange } from './revisioned';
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

/** A change of the rows: the revision it makes, the rows kept and the rows added. */
export interface IRowsChange {
  revision: number;
  keep: number;
  rows: string[];
}

/**
 * What the page does with the message `content` of the kernel, holding
 * `count` rows of revision `revision`: null when it is no change of the rows
 * (left to others), "ask" when the page must ask the kernel for the whole
 * state (a change it cannot apply), else the change.
 */
export function nextRows(
  count: number,
  revision: number,
  content: unknown
): IRowsChange | 'ask' | null {
  return nextChange(ROWS_MESSAGE, revision, content, ({ keep, rows }) =>
    isIndex(keep) &&
    keep <= count &&
    Array.isArray(rows) &&
    rows.every(row => typeof row === 'string')
      ? { keep, rows: rows as string[] }
      : null
  );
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
      rows: [],
      revision: 0
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    followChanges(
      this,
      (content, revision) =>
        nextRows((this.get('rows') as string[]).length, revision, content),
      change => {
        // In place, without a change event that would draw every row again.
        const rows = this.get('rows') as string[];
        rows.splice(change.keep, rows.length - change.keep, ...change.rows);
        this.trigger(ROWS_CHANGED, change.keep, change.rows);
      }
    );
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
