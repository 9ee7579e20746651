/**
 * Loads plotly's figure widget module ahead of the first figure of a page, when
 * the page's figures will use this extension's copy of it.
 *
 * The extension ships a copy of the module plotly's figure widget runs in the
 * browser (about 5 MB, `static/plotly-widget-<digest>.js`, named by the build
 * in `plotly-widget.json`); the analysis views' figures import it from the
 * server (zandoro.helper.figures), once per page. Running it takes most of a
 * second the first time the browser sees it, which the first figure would wait
 * for, so the page imports it while it is idle instead.
 *
 * Whether the figures will use it depends on the kernel: a kernel whose plotly
 * has another module sends its own module to the page instead, and the copy
 * would be loaded for nothing. The kernel's theme watch (src/figuretheme.ts,
 * made when the package is imported in a kernel) carries the digest of the
 * kernel's module; `plotlyModuleOfKernel(digest)` compares it with the copy's
 * before the copy is loaded, and says once per page and kernel module in the
 * browser's console which module the figures use. A page that never uses
 * zandoro never loads the copy. A figure that comes while the copy is still
 * loading shares the same import (a module is loaded once per URL and page).
 */

// The bundler inlines the JSON file the build writes next to package.json.
declare function require(name: string): { file: string | null };

const SHIPPED: string | null = require('../plotly-widget.json').file;

/** The digest that names the shipped copy (`static/plotly-widget-<digest>.js`). */
export const SHIPPED_DIGEST: string | null =
  SHIPPED?.match(/plotly-widget-([0-9a-f]+)\.js$/)?.[1] ?? null;

let started = false;
// The kernel modules the console was told about.
const told = new Set<string>();

/** The URL of a file of the extensions' folder, as the figures' loader makes it. */
function extensionFileUrl(file: string): string {
  const config: { fullLabextensionsUrl?: unknown } = JSON.parse(
    document.getElementById('jupyter-config-data')?.textContent ?? '{}'
  );
  const base = String(config.fullLabextensionsUrl ?? '').replace(/\/+$/, '');
  return new URL(`${base}/${file}`, document.baseURI).href;
}

/**
 * Called with the digest of a kernel's plotly module (null: a kernel without
 * plotly): starts loading the shipped copy when it is that module's, and says
 * which module the kernel's figures use (once per page and module).
 */
export function plotlyModuleOfKernel(digest: string | null): void {
  if (digest === null || told.has(digest)) {
    return;
  }
  told.add(digest);
  if (SHIPPED !== null && digest === SHIPPED_DIGEST) {
    console.info(
      `zandoro: figures load plotly's module from this extension's copy (${SHIPPED})`
    );
    preloadPlotlyWidget();
  } else {
    console.warn(
      `zandoro: the kernel's plotly module (${digest}) is not the one this extension ships ` +
        `(${SHIPPED_DIGEST ?? 'none'}): figures get plotly's module from the kernel, ` +
        'about 5 MB once per page (install the same plotly for the kernel and the server)'
    );
  }
}

/** Starts importing the shipped copy of plotly's module at the next idle time (once a page). */
function preloadPlotlyWidget(): void {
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
