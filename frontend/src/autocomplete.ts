/**
 * "ZdoAutocompleteTextModel"/"ZdoAutocompleteTextView" of the module "zandoro"
 * (kernel side: ZdoAutocompleteTextV1 of zandoro.grid).
 *
 * A text field (an input, or a text area of `nrows` lines) that offers the
 * names of `column_names` while the user types: a name is offered when the
 * text before the caret ends with the beginning of the name (in any letter
 * case), and that beginning starts a word of the text, so that "pr" offers
 * "price" and "unit pr" offers "unit price". The list shows under the field;
 * ArrowDown/ArrowUp move through it, Enter or Tab (or a click) put the chosen
 * name in place of the typed beginning, Escape closes it. Names are shown as
 * text, never as markup.
 *
 * Every edit is written into `value` at once. Enter with no list open submits:
 * as in the text field (text.ts), it waits, within a bound, until no update of
 * the page's widgets is held back (sendafterupdates.ts), then sends
 * {"type": "on_press_enter"}, so the kernel's callbacks read the text as it
 * stands. With more than one line, Shift+Enter starts a new line.
 * `focus_after_init` takes the keyboard focus once, when first shown.
 */
import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { focusOnceShown } from './focusonce';
import { watched } from './kernelwatch';
import { sendAfterUpdates } from './sendafterupdates';
import { moduleDefaults } from './version';

/** The most names the list shows at once. */
const MAX_SHOWN = 20;

/** A character that belongs to a word (a name's letters, digits and "_"). */
const WORD_CHAR = /[\p{L}\p{N}_]/u;

export interface ICompletion {
  /** The offered name. */
  name: string;
  /** Where the typed beginning of the name starts in the text. */
  start: number;
}

/**
 * The names that complete the text before `caret`, in the order of `names`:
 * for each, the longest typed beginning that starts a word.
 */
export function completionsAt(
  text: string,
  caret: number,
  names: string[]
): ICompletion[] {
  const found: ICompletion[] = [];
  for (const name of names) {
    for (let k = Math.min(name.length, caret); k >= 1; k--) {
      const start = caret - k;
      const first = text[start];
      if (/\s/u.test(first)) {
        continue; // a typed beginning never starts with a blank
      }
      if (
        start > 0 &&
        WORD_CHAR.test(first) &&
        WORD_CHAR.test(text[start - 1])
      ) {
        continue; // in the middle of a word
      }
      const typed = text.slice(start, caret);
      if (typed.toLowerCase() === name.slice(0, k).toLowerCase()) {
        if (typed !== name) {
          found.push({ name, start });
        }
        break;
      }
    }
  }
  return found;
}

export class ZdoAutocompleteTextModel extends watched(DOMWidgetModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoAutocompleteTextModel', 'ZdoAutocompleteTextView'),
      value: '',
      placeholder: '',
      column_names: [],
      focus_after_init: false,
      _did_focus_after_init: false,
      margin_top: 0,
      nrows: 1
    };
  }
}

export class ZdoAutocompleteTextView extends DOMWidgetView {
  render(): void {
    super.render();
    this.el.classList.add('zandoro-autocomplete');
    this.buildField();
    this.list = document.createElement('div');
    this.list.className = 'zandoro-autocomplete-list';
    this.list.setAttribute('role', 'listbox');
    this.list.hidden = true;
    this.el.appendChild(this.list);
    this.update();
    focusOnceShown(this, () => this.field.focus());
  }

  update(options?: { updated_view?: unknown }): void {
    if (this.field.tagName !== (this.rows() > 1 ? 'TEXTAREA' : 'INPUT')) {
      this.buildField();
    }
    const value = String(this.model.get('value') ?? '');
    if (options?.updated_view !== this && this.field.value !== value) {
      this.field.value = value;
      this.closeList();
    }
    const placeholder = String(this.model.get('placeholder') ?? '');
    if (this.field.placeholder !== placeholder) {
      this.field.placeholder = placeholder;
    }
    if (this.field instanceof HTMLTextAreaElement) {
      this.field.rows = this.rows();
    }
    // On the field: the widget library owns the margin of the widget's own element (its layout).
    this.field.style.marginTop = `${Number(this.model.get('margin_top') ?? 0)}px`;
    super.update();
  }

  private rows(): number {
    return Math.max(1, Number(this.model.get('nrows') ?? 1));
  }

  /** Makes the input (one line) or the text area (several), in place of the one shown. */
  private buildField(): void {
    const field: HTMLInputElement | HTMLTextAreaElement =
      this.rows() > 1
        ? document.createElement('textarea')
        : document.createElement('input');
    if (field instanceof HTMLInputElement) {
      field.type = 'text';
    }
    field.className = 'zandoro-autocomplete-input';
    field.autocomplete = 'off';
    field.spellcheck = false;
    field.value = String(this.model.get('value') ?? '');
    field.addEventListener('input', () => {
      this.syncValue();
      this.refreshList();
    });
    field.addEventListener('keydown', event =>
      this.onKeyDown(event as KeyboardEvent)
    );
    field.addEventListener('keypress', event => event.stopPropagation());
    field.addEventListener('blur', () => this.closeList());
    if (this.field) {
      field.style.marginTop = this.field.style.marginTop;
      this.el.replaceChild(field, this.field);
    } else {
      this.el.insertBefore(field, this.el.firstChild);
    }
    this.field = field;
  }

  private syncValue(): void {
    if (this.model.get('value') !== this.field.value) {
      this.model.set('value', this.field.value, { updated_view: this });
      this.touch();
    }
  }

  private refreshList(): void {
    const caret = this.field.selectionStart ?? this.field.value.length;
    const names = (this.model.get('column_names') ?? []) as string[];
    this.completions = completionsAt(this.field.value, caret, names).slice(
      0,
      MAX_SHOWN
    );
    this.active = 0;
    this.drawList();
  }

  private drawList(): void {
    this.list.replaceChildren();
    this.completions.forEach((completion, index) => {
      const option = document.createElement('div');
      option.className = 'zandoro-autocomplete-option';
      option.setAttribute('role', 'option');
      if (index === this.active) {
        option.classList.add('zandoro-autocomplete-option-active');
        option.setAttribute('aria-selected', 'true');
      }
      option.textContent = completion.name;
      // mousedown, not click: the field keeps the focus (a blur would close the list first).
      option.addEventListener('mousedown', event => {
        event.preventDefault();
        this.pick(index);
      });
      this.list.appendChild(option);
    });
    this.list.hidden = this.completions.length === 0;
  }

  private closeList(): void {
    this.completions = [];
    this.list.hidden = true;
    this.list.replaceChildren();
  }

  private pick(index: number): void {
    const completion = this.completions[index];
    if (!completion) {
      return;
    }
    const text = this.field.value;
    const caret = this.field.selectionStart ?? text.length;
    this.field.value =
      text.slice(0, completion.start) + completion.name + text.slice(caret);
    const at = completion.start + completion.name.length;
    this.field.setSelectionRange(at, at);
    this.closeList();
    this.syncValue();
  }

  private onKeyDown(event: KeyboardEvent): void {
    event.stopPropagation();
    if (event.isComposing) {
      return;
    }
    const open = this.completions.length > 0;
    if (open && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      this.active =
        (this.active + step + this.completions.length) %
        this.completions.length;
      this.drawList();
      return;
    }
    if (open && (event.key === 'Enter' || event.key === 'Tab')) {
      event.preventDefault();
      this.pick(this.active);
      return;
    }
    if (open && event.key === 'Escape') {
      event.preventDefault();
      this.closeList();
      return;
    }
    if (event.key === 'Enter' && !(event.shiftKey && this.rows() > 1)) {
      event.preventDefault();
      this.syncValue();
      sendAfterUpdates(this, { type: 'on_press_enter' });
    }
  }

  private field: HTMLInputElement | HTMLTextAreaElement;
  private list: HTMLDivElement;
  private completions: ICompletion[] = [];
  private active = 0;
}
