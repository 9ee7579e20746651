/**
 * The JupyterLab (and Notebook 7) extension "zandoro": registers the widget
 * module "zandoro" with the widget manager and the handler of the live code
 * export (src/liveexport.ts), which writes the code of a main window's history
 * into the notebook. The style sheet (style/index.css) is loaded by JupyterLab
 * itself through package.json's "style" entry. A kernel's theme watch starts
 * loading plotly's figure widget module when the kernel's figures use the
 * extension's copy of it (src/figuretheme.ts, src/plotlywidget.ts). The
 * kernel connection of every notebook and console is watched from its start
 * for restarts the page did not make (src/kernelwatch.ts), and every run
 * request of a notebook names the notebook, so that two notebooks on one
 * kernel keep apart what the kernel keeps of their cells, and the page that
 * goes tells its kernels, which close the windows only it showed
 * (src/notebookname.ts).
 * A notebook's output whose window the kernel closed (a deleted cell brought
 * back) says so in words (src/closedwindows.ts).
 */
import type { Application } from '@lumino/application';
import type { IPlugin } from '@lumino/coreutils';
import type { Widget } from '@lumino/widgets';
import { ExportMap, IJupyterWidgetRegistry } from '@jupyter-widgets/base';
import { IConsoleTracker } from '@jupyterlab/console';
import { INotebookTracker } from '@jupyterlab/notebook';

import {
  type INotebookTrackerLike as IOutputsTrackerLike,
  speakForClosedWindowsOf
} from './closedwindows';
import { IPanelTrackerLike, watchKernelsOf } from './kernelwatch';
import { registerLiveCodeExport } from './liveexport';
import { INotebookTrackerLike, nameNotebooksOf } from './notebookname';
import { MODULE_NAME, MODULE_VERSION } from './version';
import * as widgets from './widgets';

const plugin: IPlugin<Application<Widget>, void> = {
  id: 'zandoro:widgets',
  description:
    'The widget module "zandoro": models and views of zandoro\'s widgets, and the live code export into the notebook.',
  requires: [IJupyterWidgetRegistry],
  optional: [INotebookTracker, IConsoleTracker],
  autoStart: true,
  activate: (
    app: Application<Widget>,
    registry: IJupyterWidgetRegistry,
    notebooks: INotebookTracker | null,
    consoles: IConsoleTracker | null
  ): void => {
    // Before any widget: a kernel restarted elsewhere is noticed by comparing
    // with what the page heard from the kernel before, widgets or not.
    for (const tracker of [notebooks, consoles]) {
      if (tracker) {
        watchKernelsOf(tracker as unknown as IPanelTrackerLike);
      }
    }
    if (notebooks) {
      nameNotebooksOf(notebooks as unknown as INotebookTrackerLike);
      speakForClosedWindowsOf(notebooks as unknown as IOutputsTrackerLike);
    }
    // The module's exports hold a few helper functions beside the models and
    // views; the manager only ever looks up models and views by name.
    const exports = async (): Promise<ExportMap> =>
      widgets as unknown as ExportMap;
    registry.registerWidget({
      name: MODULE_NAME,
      version: MODULE_VERSION,
      exports
    });
    registerLiveCodeExport(app);
  }
};

export default plugin;
export { MODULE_NAME, MODULE_VERSION };
