/**
 * "ZdoTextModel"/"ZdoTextView" of the module "zandoro" (kernel side:
 * TextBaseWidget of zandoro.widgets.text, the field inside Text).
 *
 * A one-line input that shows `value` and `placeholder`. Every edit is written
 * into `value` at once; Enter first makes sure the kernel has the text as it
 * stands, then sends {"type": "on_press_enter"}, so the callbacks that Enter
 * runs (the form's execute target among them) read the fresh text. With
 * `focus_after_init` the input takes the keyboard focus once, when first shown.
 *
 * The widget library holds back state updates while the kernel is busy, but
 * never custom messages: Enter waits, within a bound, until no update of the
 * page's widgets is held back (sendafterupdates.ts).
 */
import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { focusOnceShown } from './focusonce';
import { watched } from './kernelwatch';
import { sendAfterUpdates } from './sendafterupdates';
import { moduleDefaults } from './version';

export class ZdoTextModel extends watched(DOMWidgetModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoTextModel', 'ZdoTextView'),
      value: '',
      placeholder: '',
      focus_after_init: false,
      _did_focus_after_init: false
    };
  }
}

export class ZdoTextView extends DOMWidgetView {
  render(): void {
    super.render();
    const input = document.createElement('input');
    input.type = 'text';
    input.autocomplete = 'off';
    input.spellcheck = false;
    this.input = input;
    this.el.appendChild(input);
    input.addEventListener('input', () => this.syncValue());
    input.addEventListener('keydown', event => this.onKeyDown(event));
    // Keys typed here are the field's own, never the notebook's shortcuts.
    input.addEventListener('keypress', event => event.stopPropagation());
    this.update();
    focusOnceShown(this, () => input.focus());
  }

  update(options?: { updated_view?: unknown }): void {
    const value = String(this.model.get('value') ?? '');
    if (options?.updated_view !== this && this.input.value !== value) {
      this.input.value = value;
    }
    const placeholder = String(this.model.get('placeholder') ?? '');
    if (this.input.placeholder !== placeholder) {
      this.input.placeholder = placeholder;
    }
    super.update();
  }

  private syncValue(): void {
    if (this.model.get('value') !== this.input.value) {
      this.model.set('value', this.input.value, { updated_view: this });
      this.touch();
    }
  }

  private onKeyDown(event: KeyboardEvent): void {
    event.stopPropagation();
    if (event.key !== 'Enter' || event.isComposing) {
      return;
    }
    event.preventDefault();
    this.syncValue();
    sendAfterUpdates(this, { type: 'on_press_enter' });
  }

  private input: HTMLInputElement;
}
