/**
 * "ZdoFocusBoxModel"/"ZdoFocusBoxView" of the module "zandoro" (kernel side:
 * FocusBox of zandoro.widgets.spotframe).
 *
 * A plain box; its class "zandoro-focusbox" gives it a subtle outline while
 * something inside it has the focus (style/small-widgets.css).
 */
import * as controls from '@jupyter-widgets/controls';

import { watched } from './kernelwatch';
import { moduleDefaults } from './version';

export class ZdoFocusBoxModel extends watched(controls.BoxModel) {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('ZdoFocusBoxModel', 'ZdoFocusBoxView')
    };
  }
}

export class ZdoFocusBoxView extends controls.BoxView {}
