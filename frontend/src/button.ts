/**
 * "ButtonModel"/"ButtonView" of the module "zandoro" (kernel side: BaseButton
 * and Button of zandoro.widgets.button).
 *
 * The stock button of the widget library, under our module name: it shows the
 * label, the icon, the tooltip, the disabled state, the CSS classes and the
 * layout, and reports a click with the library's own {"event": "click"}
 * message, once every update of the page's widgets has gone to the kernel
 * (sendafterupdates.ts): the click's callbacks read what the user typed or
 * picked just before. The look of "zandoro-button-primary", "zandoro-button-secondary"
 * and "zandoro-icon-button" is in style/base.css.
 *
 * A button without a label (an icon or a drawing only) is named by its
 * tooltip, or else by the name of its icon: the name is its title (shown
 * under the pointer) and its accessible name (aria-label), read out by
 * screen readers. A labelled button is named by its label.
 */
import * as controls from '@jupyter-widgets/controls';

import { watched } from './kernelwatch';
import { sendAfterUpdates } from './sendafterupdates';
import { moduleDefaults } from './version';

export class ButtonModel extends watched(controls.ButtonModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ButtonModel', 'ButtonView')
    };
  }
}

export class ButtonView extends controls.ButtonView {
  /** The click, sent after the updates the page holds back. */
  _handle_click(event: MouseEvent): void {
    event.preventDefault();
    sendAfterUpdates(this, { event: 'click' });
  }

  update(): void {
    super.update();
    this.name();
  }

  private name(): void {
    const label = String(this.model.get('description') ?? '').trim();
    if (label) {
      this.el.removeAttribute('aria-label');
      return;
    }
    const tooltip = String(this.model.get('tooltip') ?? '').trim();
    const name = tooltip || String(this.model.get('icon') ?? '').trim();
    if (name) {
      this.el.setAttribute('aria-label', name);
      this.el.setAttribute('title', name);
    } else {
      this.el.removeAttribute('aria-label');
    }
  }
}
