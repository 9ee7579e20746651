/**
 * "ZdoCodeTextModel"/"ZdoCodeTextView" of the module "zandoro" (kernel side:
 * CodeText of zandoro.wrangler._code).
 *
 * The code of the main window's history in its Code panel. `lines` holds the
 * code's lines (none: no code yet, `empty_text` is shown instead): a view made
 * from the model's state draws them all. The kernel sends a change as
 * {"type": "code_lines", "revision": n, "edits": [[start, stop, [...]], ...]}:
 * edit by edit, the lines start to stop are replaced by the given ones; the
 * others stay as they are. A step thus costs the page its own lines (and a
 * changed import), however long the history is.
 *
 * `revision` counts the changes the kernel made: a change applies to the
 * lines of the revision before its own, and one the page cannot apply (it
 * missed one before it, an edit reaches past its lines, or the message is
 * malformed) makes the page ask the kernel for the whole state (the revisioned
 * list of revisioned.ts).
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
import { followChanges, isIndex, nextChange } from './revisioned';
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

/** The edits a change of the lines names, or null when they are not well formed. */
function lineEdits(message: Record<string, unknown>): ILinesEdit[] | null {
  if (!Array.isArray(message.edits)) {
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

/**
 * What the page does with the message `content` of the kernel, holding `lines`
 * of revision `revision`: null when it is no change of the lines (left to
 * others), "ask" when the page must ask the kernel for the whole state (a
 * change it cannot apply), else the lines and revision the change makes.
 */
export function nextLines(
  lines: string[],
  revision: number,
  content: unknown
): { lines: string[]; revision: number } | 'ask' | null {
  return nextChange(LINES_MESSAGE, revision, content, message => {
    const edits = lineEdits(message);
    const edited = edits === null ? null : editedLines(lines, edits);
    return edited === null ? null : { lines: edited };
  });
}

export class ZdoCodeTextModel extends watched(DOMWidgetModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoCodeTextModel', 'ZdoCodeTextView'),
      lines: [],
      revision: 0,
      empty_text: ''
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    followChanges(
      this,
      (content, revision) =>
        nextLines(this.get('lines') as string[], revision, content),
      next => {
        // The lines are changed in place (the views draw them on the event).
        const lines = this.get('lines') as string[];
        lines.length = next.lines.length;
        next.lines.forEach((line, at) => {
          lines[at] = line;
        });
        this.trigger(LINES_CHANGED);
      }
    );
  }

  /** The code as the kernel holds it (the empty text: none). */
  text(): string {
    return (this.get('lines') as string[]).join('\n');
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
