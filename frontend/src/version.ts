/**
 * Name and version of the widget module. Every model of this package carries
 * them as its _model_module/_view_module and their versions, exactly as the
 * kernel-side classes announce them.
 *
 * The version is read from package.json, whose "version" must equal
 * zandoro.__widgets_version__ (a Python test checks that).
 */

// The bundler inlines package.json; only its "version" is used.
declare function require(name: string): { version: string };

export const MODULE_NAME = 'zandoro';
export const MODULE_VERSION: string = require('../package.json').version;

/**
 * The front-end identification every model of the module starts its defaults
 * with: spread it into defaults() and add _model_name/_view_name.
 */
export function moduleDefaults(modelName: string, viewName: string) {
  return {
    _model_name: modelName,
    _view_name: viewName,
    _model_module: MODULE_NAME,
    _view_module: MODULE_NAME,
    _model_module_version: MODULE_VERSION,
    _view_module_version: MODULE_VERSION
  };
}
