/**
 * Loads plotly's figure widget module ahead of the first figure of a page.
 *
 * The extension ships a copy of the module plotly's figure widget runs in the
 * browser (about 5 MB, `static/plotly-widget-<digest>.js`, named by the build
 * in `plotly-widget.json`); the analysis views' figures import it from the
 * server (zandoro.helper.figures), once per page. Running it takes most of a
 * second the first time the browser sees it, which the first figure would wait
 * for. `preloadPlotlyWidget()` imports it while the page is idle instead: the
 * plugin calls it when the page makes its first model of the widget module
 * "zandoro" (importing the package in a kernel makes one), so a page that never
 * uses zandoro never loads it. A figure that comes while it is still loading
 * shares the same import (a module is loaded once per URL and page).
 */

// The bundler inlines the JSON file the build writes next to package.json.
declare function require(name: string): { file: string | null };

const SHIPPED: string | null = require('../plotly-widget.json').file;

let started = false;

/** The URL of a file of the extensions' folder, as the figures' loader makes it. */
function extensionFileUrl(file: string): string {
  const config: { fullLabextensionsUrl?: unknown } = JSON.parse(
    document.getElementById('jupyter-config-data')?.textContent ?? '{}'
  );
  const base = String(config.fullLabextensionsUrl ?? '').replace(/\/+$/, '');
  return new URL(`${base}/${file}`, document.baseURI).href;
}

/** Starts importing the shipped copy of plotly's module at the next idle time (once a page). */
export function preloadPlotlyWidget(): void {
  if (started || SHIPPED === null) {
    return;
  }
  started = true;
  const load = (): void => {
    // A failure is the figures' to report: they ask the kernel for the module then.
    import(
      /* webpackIgnore: true */ extensionFileUrl(`zandoro/${SHIPPED}`)
    ).catch(() => undefined);
  };
  // Only when the page is idle: a page that never is leaves the load to its first figure.
  if (typeof window.requestIdleCallback === 'function') {
    window.requestIdleCallback(load);
  } else {
    window.setTimeout(load, 0);
  }
}
