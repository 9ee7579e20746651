/**
 * "ZdoClickableModel"/"ZdoClickableView" of the module "zandoro" (kernel side:
 * ClickableWidget of zandoro.widgets.clickable).
 *
 * A box like any other whose view reports every click inside it (on the box
 * or on any of its children) with {"type": "on_click"}, sent once the page's
 * held-back updates have gone to the kernel (sendafterupdates.ts).
 */
import * as controls from '@jupyter-widgets/controls';

import { watched } from './kernelwatch';
import { sendAfterUpdates } from './sendafterupdates';
import { moduleDefaults } from './version';

export class ZdoClickableModel extends watched(controls.BoxModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoClickableModel', 'ZdoClickableView')
    };
  }
}

export class ZdoClickableView extends controls.BoxView {
  render(): void {
    super.render();
    this.el.addEventListener('click', () =>
      sendAfterUpdates(this, { type: 'on_click' })
    );
  }
}
