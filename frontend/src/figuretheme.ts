/**
 * "ZdoThemeWatchModel" of the module "zandoro" (kernel side: ThemeWatch of
 * zandoro.helper.figuretheme), a model without a view.
 *
 * It tells the kernel whether the page's theme is dark: `dark` is set from
 * JupyterLab's `data-jp-theme-light` attribute of the page's body when the
 * model is made (a new watch, or one restored after a reload), and again
 * whenever that attribute changes. The kernel gives the plotly figures of the
 * analysis views the template of that theme.
 *
 * Watched with its kernel (kernelwatch.ts): once that kernel is gone, a theme
 * changed tells it nothing.
 *
 * `plotly_module` is the digest of the kernel's plotly module (null without
 * plotly): the page loads the extension's copy of plotly's module ahead of the
 * first figure only when it is the copy of that module (src/plotlywidget.ts).
 */
import type { ObjectHash } from 'backbone';
import { IBackboneModelOptions, WidgetModel } from '@jupyter-widgets/base';

import { watched } from './kernelwatch';
import { plotlyModuleOfKernel } from './plotlywidget';
import { MODULE_NAME, MODULE_VERSION } from './version';

export class ZdoThemeWatchModel extends watched(WidgetModel) {
  defaults() {
    return {
      ...super.defaults(),
      _model_name: 'ZdoThemeWatchModel',
      _model_module: MODULE_NAME,
      _model_module_version: MODULE_VERSION,
      dark: null,
      plotly_module: null
    };
  }

  initialize(attributes: ObjectHash, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    this.observer = new MutationObserver(() => this.report());
    this.observer.observe(document.body, {
      attributes: true,
      attributeFilter: ['data-jp-theme-light']
    });
    this.once('destroy', () => this.observer.disconnect());
    plotlyModuleOfKernel(this.get('plotly_module'));
    // After the widget manager has finished making the model.
    void Promise.resolve().then(() => this.report());
  }

  /** Sends the page's theme to the kernel when it differs from what the kernel holds. */
  private report(): void {
    const light = document.body.dataset.jpThemeLight;
    if (light === undefined || !this.comm_live) {
      return; // no theme applied yet (the observer reports it), or no kernel to tell
    }
    const dark = light === 'false';
    if (this.get('dark') !== dark) {
      this.set('dark', dark);
      this.save_changes();
    }
  }

  private observer: MutationObserver;
}
