/**
 * Every model and view of the widget module "zandoro".
 *
 * The widget manager looks a model or view up by its name in this module's
 * exports, so each widget file exports its classes under the exact
 * _model_name/_view_name of its kernel-side class. A new widget is one file
 * in src/ plus one line here.
 */
export * from './autocomplete';
export * from './button';
export * from './iconkey';
export * from './choicebox';
export * from './clickable';
export * from './clipkey';
export * from './codetext';
export * from './figuretheme';
export * from './glimpse';
export * from './grid';
export * from './historylist';
export * from './spotframe';
export * from './spotlight';
export * from './tabs';
export * from './text';
export * from './viewbox';
