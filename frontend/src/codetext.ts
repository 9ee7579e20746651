/**
 * "ZdoCodeTextModel"/"ZdoCodeTextView" of the module "zandoro" (kernel side:
 * CodeText of zandoro.wrangler._code).
 *
 * The code of the main window's history in its Code panel. `lines` holds the
 * code's lines (none: no code yet, `empty_text` is shown instead): a view made
 * from the model's state draws them all. The kernel sends a change as
 * {"type": "code_lines", "edits": [[start, stop, [...]], ...]}: edit by
 * edit, the lines start to stop are replaced by the given ones; the others
 * stay as they are. A step thus costs the page its own lines (and a changed
 * import), however long the history is.
 *
 * The code is shown as text (never read as markup).
 *
 * "ZdoCodeCopyButtonModel" (kernel side: CodeCopyButton of the same module) is
 * the Code panel's "Copy code": the copy button of clipkey.ts whose click
 * copies the `text()` of its `code_source`, a model of the code, as the page
 * holds it: the code is sent to the page once, for the Code panel, and not
 * again for its button.
 */
import type { ObjectHash } from 'backbone';

import {
  DOMWidgetModel,
  DOMWidgetView,
  type IBackboneModelOptions,
  unpack_models
} from '@jupyter-widgets/base';

import { ZdoCopyButtonModel } from './clipkey';
import { watched } from './kernelwatch';
import { moduleDefaults } from './version';

export const LINES_MESSAGE = 'code_lines';

/** The event a model triggers once a change the kernel sent is applied. */
const LINES_CHANGED = 'code:lines';

/** One edit: the lines `start` to `stop` are replaced by `lines`. */
interface ILinesEdit {
  start: number;
  stop: number;
  lines: string[];
}

function isIndex(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

function lineEdit(value: unknown): ILinesEdit | null {
  if (!Array.isArray(value) || value.length !== 3) {
    return null;
  }
  const [start, stop, lines] = value as unknown[];
  if (
    !isIndex(start) ||
    !isIndex(stop) ||
    stop < start ||
    !Array.isArray(lines) ||
    !lines.every(line => typeof line === 'string')
  ) {
    return null;
  }
  return { start, stop, lines: lines as string[] };
}

/** The edits a message of the kernel names, or null when it is no such change. */
export function linesChange(content: unknown): ILinesEdit[] | null {
  if (typeof content !== 'object' || content === null) {
    return null;
  }
  const message = content as Record<string, unknown>;
  if (message.type !== LINES_MESSAGE || !Array.isArray(message.edits)) {
    return null;
  }
  const edits = message.edits.map(lineEdit);
  return edits.every(edit => edit !== null) ? (edits as ILinesEdit[]) : null;
}

/**
 * `lines` after the edits, applied in order (each on the positions the
 * edits before it left), or null when an edit reaches past the lines.
 */
export function editedLines(
  lines: string[],
  edits: ILinesEdit[]
): string[] | null {
  let result = lines;
  for (const edit of edits) {
    if (edit.stop > result.length) {
      return null;
    }
    result = result
      .slice(0, edit.start)
      .concat(edit.lines, result.slice(edit.stop));
  }
  return result;
}

export class ZdoCodeTextModel extends watched(DOMWidgetModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoCodeTextModel', 'ZdoCodeTextView'),
      lines: [],
      empty_text: ''
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    this.on('msg:custom', (content: unknown) => this.changeLines(content));
  }

  /** The code as the kernel holds it (the empty text: none). */
  text(): string {
    return (this.get('lines') as string[]).join('\n');
  }

  private changeLines(content: unknown): void {
    const edits = linesChange(content);
    if (edits === null) {
      return;
    }
    const lines = this.get('lines') as string[];
    const edited = editedLines(lines, edits);
    if (edited === null) {
      return;
    }
    // The kernel holds the lines already: they are changed here in place,
    // without a change event of the widget library.
    lines.length = edited.length;
    edited.forEach((line, at) => {
      lines[at] = line;
    });
    this.trigger(LINES_CHANGED);
  }
}

export class ZdoCodeTextView extends DOMWidgetView {
  render(): void {
    this.draw();
    this.listenTo(this.model, 'change:lines change:empty_text', this.draw);
    this.listenTo(this.model, LINES_CHANGED, this.draw);
  }

  private draw(): void {
    const lines = this.model.get('lines') as string[];
    if (lines.length === 0) {
      const empty = document.createElement('div');
      empty.classList.add('zandoro-wrangler-empty');
      empty.textContent = String(this.model.get('empty_text') ?? '');
      this.el.replaceChildren(empty);
      return;
    }
    // The same element keeps its place in the page (and its scrolling).
    let pre = this.el.firstElementChild;
    if (!(pre instanceof HTMLPreElement)) {
      pre = document.createElement('pre');
      this.el.replaceChildren(pre);
    }
    pre.textContent = lines.join('\n');
  }
}

export class ZdoCodeCopyButtonModel extends ZdoCopyButtonModel {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoCodeCopyButtonModel', 'ZdoCopyButtonView'),
      code_source: null
    };
  }

  static serializers = {
    ...ZdoCopyButtonModel.serializers,
    code_source: { deserialize: unpack_models }
  };

  /** The text of the code as the page holds it (no code: the empty text). */
  textToCopy(): string {
    const source = this.get('code_source') as unknown;
    return source instanceof ZdoCodeTextModel ? source.text() : '';
  }
}
