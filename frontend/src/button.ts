/**
 * "ButtonModel"/"ButtonView" of the module "zandoro" (kernel side: BaseButton
 * and Button of zandoro.widgets.button).
 *
 * The stock button of the widget library, under our module name: it shows the
 * label, the icon, the tooltip, the disabled state, the CSS classes and the
 * layout, and reports a click with the library's own {"event": "click"}
 * message. The look of "zandoro-button-primary", "zandoro-button-secondary"
 * and "zandoro-icon-button" is in style/base.css.
 */
import * as controls from '@jupyter-widgets/controls';

import { moduleDefaults } from './version';

export class ButtonModel extends controls.ButtonModel {
  defaults() {
    return { ...super.defaults(), ...moduleDefaults('ButtonModel', 'ButtonView') };
  }
}

export class ButtonView extends controls.ButtonView {}
